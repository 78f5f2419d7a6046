#include "game/battle/enemies/enemy_contract.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/camera.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"

namespace kv::game::battle {

namespace {

using runtime::format_text;

// The run-wide state of the two diagnostics; the variables are read once, on first use.
struct EnemyDiagnostics {
  bool read = false;
  std::optional<std::string> hp_value;    // KV_ENEMY_HP when set
  bool trace_on = false;                  // KV_ENEMY_TRACE present
  char trace_mode = '\0';                 // first character of its value
  std::optional<std::uint64_t> hp_start;  // vblank at which the run's first fight was seen
  bool hp_done = false;
};

EnemyDiagnostics& diagnostics() {
  static EnemyDiagnostics d;
  return d;
}

void read_enemy_variables(EnemyDiagnostics& d) {
  if (d.read) return;
  d.read = true;
  d.hp_value = runtime::getenv_utf8("KV_ENEMY_HP");
  if (const std::optional<std::string> v = runtime::getenv_utf8("KV_ENEMY_TRACE")) {
    d.trace_on = true;
    // The first character, or '\0' for an empty value (as the C text's terminator read before).
    d.trace_mode = v->empty() ? '\0' : v->front();
  }
}

// One "%d" field at `pos` as the C library reads it (blanks skipped, optional sign, digits); values beyond
// the int range are held at its limits. Advances `pos` past the field; none when no digit follows.
std::optional<int> scan_int(const std::string& text, std::size_t& pos) {
  const char* start = text.c_str() + pos;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(start, &end, 10);
  if (end == start) return std::nullopt;
  pos += static_cast<std::size_t>(end - start);
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// "%d:%d:%d": frames, enemy index and HP; none unless all three parse.
struct HpPoke {
  int frames;
  int index;
  int hp;
};
std::optional<HpPoke> parse_hp(const std::string& text) {
  std::size_t pos = 0;
  const std::optional<int> frames = scan_int(text, pos);
  if (!frames || pos >= text.size() || text[pos] != ':') return std::nullopt;
  ++pos;
  const std::optional<int> index = scan_int(text, pos);
  if (!index || pos >= text.size() || text[pos] != ':') return std::nullopt;
  ++pos;
  const std::optional<int> hp = scan_int(text, pos);
  if (!hp) return std::nullopt;
  return HpPoke{*frames, *index, *hp};
}

void hp_step(EnemyDiagnostics& d) {
  const BattleGlobals& g = battle_globals();
  const std::uint64_t now = runtime::runtime_instance().vblank_count;
  if (!d.hp_start && g.state == kStateFight) d.hp_start = now;
  if (d.hp_done || !d.hp_start) return;
  const std::optional<HpPoke> poke = parse_hp(*d.hp_value);
  if (!poke) return;
  // The frame count is compared as the signed sum the console makes: a negative count is due at once.
  const std::int64_t due = static_cast<std::int64_t>(*d.hp_start) + poke->frames;
  if (static_cast<std::int64_t>(now) < due) return;
  d.hp_done = true;
  if (poke->index >= 0 && poke->index < 8) {
    Unit* u = g.enemy_units[static_cast<std::size_t>(poke->index)];
    if (u != nullptr && u->stats != nullptr) u->stats->set_s32(kStatsHpNow, poke->hp);
  }
  runtime::log_printf("[enemy] hp of %d poked to %d at vblank %lld\n", poke->index, poke->hp,
                      static_cast<long long>(now));
}

int monster_type_of(const Unit* u) {
  return u->stats != nullptr ? static_cast<std::uint16_t>(u->stats->s16(kStatsType)) : 0;
}

// The enemy slot 0..7 of a shot's owner: -1 for an owner that is not an enemy, 255 for none.
int owner_slot(const Unit* owner) {
  if (owner == nullptr) return 255;
  const auto& e = battle_globals().enemy_units;
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (e[i] == owner) return static_cast<int>(i);
  }
  return -1;
}

// The enemy that writes the trace line this frame: the first present and not removed, null when none.
const Unit* trace_writer() {
  for (const Unit* u : battle_globals().enemy_units) {
    if (u != nullptr && u->removed == 0) return u;
  }
  return nullptr;
}

}  // namespace

EnemyStateSlot enemy_state_slot(std::uint8_t state) {
  switch (state) {
    case 1:
      return EnemyStateSlot::Walk;
    case 2:
      return EnemyStateSlot::Slide;
    case 3:
    case 4:
      return EnemyStateSlot::HitReaction;
    case 5:
      return EnemyStateSlot::DeathFade;
    case 6:
      return EnemyStateSlot::FlyOff;
    case 9:
      return EnemyStateSlot::Attack1;
    case 10:
      return EnemyStateSlot::Attack2;
    case 11:
      return EnemyStateSlot::Attack3;
    case 12:
      return EnemyStateSlot::Attack4;
    case 13:
      return EnemyStateSlot::Attack5;
    case 14:
      return EnemyStateSlot::Charge;
    case 15:
      return EnemyStateSlot::CastWait;
    default:
      return EnemyStateSlot::Idle;
  }
}

std::string enemy_trace_line(const EnemyUnit* enemy, char mode) {
  const BattleGlobals& g = battle_globals();
  const Unit* writer = trace_writer();
  if (writer != nullptr && writer != enemy) return {};
  std::string line;
  bool first = true;
  const auto segment = [&line, &first](const std::string& text) {
    if (!first) line += " | ";
    first = false;
    line += text;
  };
  for (std::size_t i = 0; i < g.enemy_units.size(); ++i) {
    const Unit* u = g.enemy_units[i];
    if (u == nullptr) continue;
    const auto* e = dynamic_cast<const EnemyUnit*>(u);
    const std::int32_t b = e != nullptr ? e->action_counter_b : 0;
    const std::int32_t c = e != nullptr ? e->action_counter_c : 0;
    const std::int32_t d = e != nullptr ? e->action_counter_d : 0;
    segment(format_text("e%d t%x s%d k%d r%d d%d x%d y%d z%d hp%d c%d,%d,%d,%d", static_cast<int>(i),
                        static_cast<unsigned>(monster_type_of(u)), u->state, u->action, u->removed, u->pending_state,
                        whole(u->x), whole(u->y), whole(u->z), hp_of(u), u->state_timer, b, c, d));
  }
  for (std::size_t i = 0; i < g.party_units.size(); ++i) {
    const Unit* u = g.party_units[i];
    if (u == nullptr) continue;
    segment(format_text("p%d s%d x%d z%d hp%d", static_cast<int>(i), u->state, whole(u->x), whole(u->z), hp_of(u)));
  }
  if (mode == '2') {
    segment(format_text("st%d fl%d ai", g.state, g.flags));
    for (const Unit* u : g.enemy_units) {
      if (u == nullptr) continue;
      const auto* e = dynamic_cast<const EnemyUnit*>(u);
      line += format_text(" %d", e != nullptr ? static_cast<int>(static_cast<std::int8_t>(e->think_counter)) : 0);
    }
    if (const Unit* p = g.party_units[0]; p != nullptr) {
      // "pa": the member's unit class byte (0 for every party unit).
      line += format_text(" pc %d pa %d gate %d vset %d frames %d", p->state_timer, p->is_enemy, g.voice_gate,
                          g.voice_sets_left, g.battle_frames);
      const Unit* w = enemy;
      line += format_text(" e %d %d %d p %d %d", w->state, w->x, w->z, p->x, p->z);
      if (g.camera != nullptr) {
        line += format_text(" cam %d %d %d", g.camera->mode, g.camera->step, g.camera->mode_ticks);
      }
    }
  } else if (mode == '3') {
    segment("shots");
    for (unsigned i = 0; i < static_cast<unsigned>(kShotPoolSize); ++i) {
      const Shot* s = shot_at(i);
      if (s == nullptr || s->kind == 0) continue;
      line += format_text(" k%x/e%d/%d,%d,%d/a%d/h%d", static_cast<unsigned>(s->kind), owner_slot(s->owner),
                          whole(s->x), whole(s->y), whole(s->z), s->anim, s->hit_landed);
    }
  }
  return line;
}

void enemy_common_update(EnemyUnit* enemy) {
  EnemyDiagnostics& d = diagnostics();
  read_enemy_variables(d);
  if (d.hp_value) hp_step(d);
  if (!d.trace_on || enemy == nullptr) return;
  const Unit* writer = trace_writer();
  if (writer != nullptr && writer != enemy) return;
  const std::string line = enemy_trace_line(enemy, d.trace_mode);
  runtime::log_printf("[enemy] vblank %llu rng %u %s\n",
                      static_cast<unsigned long long>(runtime::runtime_instance().vblank_count),
                      runtime::rng_draw_count(), line.c_str());
}

void enemy_diagnostics_reset() { diagnostics() = EnemyDiagnostics{}; }

}  // namespace kv::game::battle
