// Spell charging and casting of party members and enemies: costs, delays, release and cast.
#include "game/battle/spells/spell_charge.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/camera.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_clash.h"
#include "game/battle/spells/spell_shots.h"
#include "game/battle/spells/spell_test_hooks.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {
namespace {

// Takes a unit's spell from charge to effect. begin_spell_charge sets the delay and asks for the
// spell's data, charge_step counts the delay down, and spell_cast_step then drives cast_counter
// through build-up and release until finish_action calls cast_spell. That function checks and
// takes the MP, then starts either a shot effect or a SpellCast. The steps share the unit's spell,
// target and cast_counter, so these must stay valid until finish_action has cast. Costs, delays
// and kinds are read from byte tables in the battle image.
constexpr std::uint32_t kSpellCostTable = 0x8006B053u;
constexpr std::uint32_t kDelayTable = 0x8006B09Bu;
constexpr std::uint32_t kAllyTable = 0x8006B0E3u;
constexpr std::uint32_t kDataTable = 0x8006B12Bu;
constexpr std::uint32_t kSpellElementTable = 0x8006B173u;
constexpr std::uint32_t kKindTable = 0x8007002Fu;
constexpr std::uint32_t kListLengths = 0x8006B1ABu;
// Indexed by caster class minus 9, so class 9 uses the first address and class 12 the last.
constexpr std::array<std::uint32_t, 4> kSpellLists = {0x8006B1B8u, 0x8006B1D0u, 0x8006B1E4u, 0x8006B1FCu};
constexpr std::size_t kListScan = 32;  // positions a cast looks at in the class's list

constexpr std::uint8_t kChargeState = 14;
constexpr std::uint8_t kCastState = 15;
constexpr std::uint8_t kSpellAction = 6;
constexpr std::uint8_t kSpellOrder = 4;

bool spell_trace() {
  static const bool on = runtime::getenv_utf8("KV_SPELL_TRACE").has_value();
  return on;
}

// The index is not range-checked here; an address that does not map reads as 0, which callers
// treat as no cost, no kind or no list entry.
std::int32_t table_byte(std::uint32_t table, std::int32_t index) {
  const std::uint8_t* p = battle_image_ptr(table + static_cast<std::uint32_t>(index));
  return p != nullptr ? *p : 0;
}

// The i16 use counter at 140 + 2i of the member record; 0 without a record.
std::int32_t use_counter(const PartyUnit& m, std::size_t i) {
  if (m.member == nullptr) return 0;
  return runtime::s16le_or_zero(m.member->bytes, 140 + 2 * i);
}

// Stores the low byte first, matching the little-endian read in use_counter. Nothing is written
// unless both bytes fit in the record; counter 2, for example, occupies bytes 144 and 145.
void set_use_counter(PartyUnit& m, std::size_t i, std::int32_t value) {
  const std::size_t at = 140 + 2 * i;
  if (m.member == nullptr || at + 1 >= m.member->bytes.size()) return;
  m.member->bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  m.member->bytes[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

PartyUnit* as_party(Unit* unit) {
  return unit != nullptr && unit->is_enemy == 0 ? dynamic_cast<PartyUnit*>(unit) : nullptr;
}

std::int32_t mp_of(const Unit* unit) { return unit->stats != nullptr ? unit->stats->s16(kStatsMp) : 0; }

// The slot is checked against the array size before indexing. The unit itself must not be null.
bool is_controlled_member(const Unit* unit) {
  const auto& g = battle_globals();
  return unit->is_enemy == 0 && g.controlled_slot < g.party_units.size() && g.party_units[g.controlled_slot] == unit;
}

// The draw step of the charge and cast poses.
std::int32_t pose_draw(Unit* unit, std::uint16_t animation) {
  unit->anim = animation;
  if (auto* enemy = dynamic_cast<EnemyUnit*>(unit)) return enemy->draw();
  if (auto* member = dynamic_cast<PartyUnit*>(unit)) {
    member->use_main_sprite_set();
    const std::int32_t r = member->draw(0);
    member->camera_follow_member();
    return r;
  }
  return 0;
}

// The pose is drawn even while the battle flags hold the countdown. The delay falls by ticks, not
// by calls: a charge of 30 at 2 ticks per frame reaches begin_action on the 15th counted frame.
void charge_step(Unit* unit) {
  auto& g = battle_globals();
  pose_draw(unit, 9);
  if (g.flags != 0) return;
  unit->spell_charge = static_cast<std::int16_t>(unit->spell_charge - g.ticks);
  if (unit->spell_charge <= 0) unit->begin_action();
}

// Step 2 and 3 of the cast wait after Unit::spell_cast_step gave 0.
void cast_present_and_draw(Unit* unit) {
  auto& g = battle_globals();
  const bool self = is_controlled_member(unit);
  // The controlled member may claim the camera at any point of the cast; other units only for a
  // spell with a non-zero data byte, and only late in the release, once the counter is below -24
  // (it ends below -36).
  if (g.flags == 0 && (self || (spell_data_byte(unit->spell) != 0 && unit->cast_counter < -24))) {
    // Another unit of the same side that is also casting and not out blocks the request, so two
    // casters do not pull the camera from each other.
    bool other = false;
    if (unit->is_enemy == 0) {
      for (Unit* u : g.party_units)
        other = other || (u != unit && u != nullptr && u->state == kCastState && !unit_is_out(u));
    } else {
      for (Unit* u : g.enemy_units)
        other = other || (u != unit && u != nullptr && u->state == kCastState && !unit_is_out(u));
    }
    const bool header_keeps = unit->is_enemy == 0 && g.game_header != nullptr && g.game_header[74] != 0;
    if (!other && !header_keeps) {
      camera_cancel_request();
      // Mode 7 is ended again by spell_camera_to_target when the controlled member's spell turns
      // the view to its target.
      if (g.camera != nullptr) g.camera->request_mode(7, unit);
      g.camera_caster = unit;
      unit->presenting = 1;
    }
  }
  pose_draw(unit, 10);
}

}  // namespace

// ---- Tables ----

std::int32_t spell_cost_byte(std::int32_t spell) { return table_byte(kSpellCostTable, spell); }
std::int32_t spell_delay_byte(std::int32_t spell) { return table_byte(kDelayTable, spell); }
std::int32_t spell_ally_byte(std::int32_t spell) { return table_byte(kAllyTable, spell); }
std::int32_t spell_data_byte(std::int32_t spell) { return table_byte(kDataTable, spell); }
std::int32_t spell_element_byte(std::int32_t spell) { return table_byte(kSpellElementTable, spell); }
std::int32_t spell_kind_byte(std::int32_t spell) { return table_byte(kKindTable, spell); }

std::uint32_t spell_list(const PartyUnit* member) {
  const std::uint8_t caster_class =
      member != nullptr && member->stats != nullptr ? member->stats->u8(kStatsCasterClass) : 0;
  if (caster_class < 9 || caster_class > 12) return 0;
  return kSpellLists[static_cast<std::size_t>(caster_class - 9)];
}

std::int32_t spell_list_length(const PartyUnit* member) {
  // A non-zero list also proves that member and stats are not null, which the next line relies on.
  if (spell_list(member) == 0) return 0;
  return table_byte(kListLengths, member->stats->u8(kStatsCasterClass));
}

// The table base is one byte further on, so passing the spell id minus 1 lands on the same byte as
// spell_cost_byte: spell 5 gives id 4, and 0x8006B054 + 4 equals 0x8006B053 + 5.
std::int32_t spell_mp_cost(PartyUnit* member, std::int32_t id) {
  const std::int32_t cost = table_byte(kSpellCostTable + 1, id);
  return member != nullptr ? member->scale_by_flags(cost) : cost;
}

bool has_affordable_spell(PartyUnit* member, std::int32_t spell) {
  const std::uint32_t list = spell_list(member);
  if (list == 0 || member->member == nullptr) return false;
  const std::int32_t length = spell_list_length(member);
  for (std::int32_t i = 0; i < length; ++i) {
    const std::size_t learned = 60 + static_cast<std::size_t>(i);
    if (learned >= member->member->bytes.size()) break;
    // The byte is read as signed, so values from 0x80 up count as not learned, just like 0. The
    // search goes on, because the same spell may stand at a later position.
    if (static_cast<std::int8_t>(member->member->bytes[learned]) <= 0) continue;
    if (table_byte(list, i) != spell) continue;
    return mp_of(member) >= spell_mp_cost(member, spell - 1);
  }
  return false;
}

// ---- Permission, charge and release ----
// Shot fields of the charge visuals: the point in param0..2, the element in aux, the work values in work0..3.

bool PartyUnit::can_act_for_spell() {
  if (stats == nullptr || stats->u8(kStatsCasterClass) <= 8) return false;
  if (cast_locked != 0 || flag_test(2, 0x80000000u)) return false;
  return Unit::can_act_for_spell();
}

void Unit::request_spell_data(std::int32_t countdown) {
  if (spell_data_byte(spell) == 1) spell_cache_request(spell, countdown, this);
}

void Unit::begin_spell_charge() {
  std::int32_t charge = spell_delay_byte(spell);
  // Both shortenings belong to classes with their own flag test and data byte (party members); the base
  // answers false and 0, so the same calls serve every unit, and the draw is made either way.
  if (flag_test(1, 0x100000)) charge = charge * 3 / 4;
  const std::int32_t skill = data_byte(39);
  const auto roll = static_cast<std::int32_t>(runtime::rng_below(20));
  // The roll is 0..19, so a skill of 5 succeeds for 5 of 20 values and turns 37 into 37 * 10 / 15
  // = 24. A skill of 0 never succeeds.
  if (roll < skill) {
    charge = charge * 10 / (skill + 10);
    if (auto* member = as_party(this)) member->spawn_rising_mark(39);
  }
  spell_charge = static_cast<std::int16_t>(charge);
  // Requested only after both shortenings, so that the cache is given the countdown that will
  // really run.
  if (spell_data_byte(spell) == 1) spell_cache_request(spell, spell_charge, this);
  state = kChargeState;
  combo = 0;
  cast_counter = 0;
  action = kSpellAction;
}

void PartyUnit::wait_pose() { charge_step(this); }

void enemy_charge_step(EnemyUnit* enemy) {
  if (enemy != nullptr) charge_step(enemy);
}

// Returns 1 when the unit has left the cast and the caller must not draw the cast pose, 0 to carry
// on. cast_counter rises from 0 past 24, is set to -1 for the release, then falls from -2 until it
// is below -36 and the spell goes off.
std::int32_t Unit::spell_cast_step() {
  auto& g = battle_globals();
  // If the fight has ended, the action is dropped without casting, so no MP is spent.
  if (g.state != kStateFight) {
    action = 0;
    begin_action();
    return 1;
  }
  if (g.flags != 0) return 0;
  const std::int32_t c = cast_counter;
  if (c > 24) {
    // While the cache still reports state 1 for this spell, the counter stays above 24 and the
    // charge effects keep playing; the release waits for the data.
    if (!(spell_data_byte(spell) == 1 && spell_cache_state(spell, this) == 1)) cast_counter = -1;
  } else if (c < -1) {
    cast_counter = c - g.ticks;
    if (cast_counter < -36) {
      // Looked up before finish_action, which clears this unit's spell. The partner's cast then
      // goes off in the same step, after this one, without waiting for its own counter.
      Unit* partner = find_clash_partner();
      finish_action();
      if (partner != nullptr) partner->finish_action();
      g.camera_caster = nullptr;
      return 1;
    }
  }
  spell_charge_effects();
  return 0;
}

void Unit::spell_charge_effects() {
  auto& g = battle_globals();
  const std::int32_t e = spell_element_byte(spell);
  // The effect point lies on the side the unit faces, scaled by its half width, so it mirrors when
  // the unit turns.
  const std::int32_t px = facing[0] > 0 ? x + half_width * 0x6000 : x - half_width * 0x6000;
  const std::int32_t py = y - height * 8192;
  const std::int32_t pz = z - 0x4000;
  const bool special = e == 0 || e == 6 || e == 8 || e == 9;
  // The value -1 lasts for a single pass: moving on to -2 at once makes the release shot spawn
  // once and lets spell_cast_step start its downward count. This happens even if the shot pool has
  // nothing to give.
  if (cast_counter == -1) {
    cast_counter = -2;
    if (Shot* s = shot_spawn(5)) {
      s->x = px;
      s->y = py;
      s->z = pz;
      s->aux = static_cast<std::uint16_t>(e);
      s->owner = this;
    }
    return;
  }
  if (cast_counter < 0) return;
  if (cast_counter == 0) {
    if (Shot* s = shot_spawn(3)) {
      s->scale_x = 0;
      s->scale_y = 0;
      s->owner = this;
      s->work0 = special ? 1 : 0;
      s->aux = static_cast<std::uint16_t>(e);
    }
  }
  // Adding 4 instead of setting 4 carries any overshoot into the next interval: a timer of 1 less
  // 3 ticks is -2, and becomes 2 after the next spark. The random draws below are made only when a
  // shot was obtained.
  if (spark_timer <= 0) {
    if (Shot* s = shot_spawn(4)) {
      s->param0 = px;  // the target point
      s->param1 = py;
      s->param2 = pz;
      if (special) {
        s->work0 = 4 + static_cast<std::int32_t>(runtime::rng_below(4));
      } else {
        // Results 0, 1 and 2 give work0 values of 0, 6 and 7; the special elements above use 4 to
        // 7.
        const auto r = static_cast<std::int32_t>(runtime::rng_below(3));
        s->work0 = r != 0 ? r + 5 : 0;
      }
      s->work1 = 192;
      s->work2 = static_cast<std::int32_t>(runtime::rng_below(4096));
      s->work3 = static_cast<std::int32_t>(runtime::rng_below(4096));
      s->aux = static_cast<std::uint16_t>(e);
    }
    spark_timer += 4;
  }
  if (g.flags == 0) {
    cast_counter += g.ticks;
    spark_timer -= g.ticks;
  }
}

void PartyUnit::cast() {
  if (spell_cast_step() != 0) return;
  cast_present_and_draw(this);
}

void EnemyUnit::cast_wait() {
  if (spell_cast_step() != 0) return;
  cast_present_and_draw(this);
}

// ---- Finishing the action: the cast ----

void PartyUnit::finish_action() {
  const std::uint32_t list = spell_list(this);
  // Staying at kListScan means the spell was not found, and the counter is then not written back
  // below.
  std::size_t i = kListScan;
  if (list != 0) {
    for (std::size_t k = 0; k < kListScan; ++k) {
      if (table_byte(list, static_cast<std::int32_t>(k)) == spell) {
        i = k;
        break;
      }
    }
  }
  const std::int32_t uses = use_counter(*this, i);
  // Practice makes the spell stronger: the power is the number of earlier uses, plus 100 with the
  // flag, capped at 999. With 950 uses and the flag, 1050 becomes 999.
  std::int32_t power = uses;
  if (flag_test(2, 0x80000)) power += 100;
  power = std::min(power, 999);
  cast_spell(spell, this, target, power);
  spell_voice(spell);
  // Counts up to 999 at most. cast_spell reports no result, so a cast refused for lack of MP also
  // counts as a use.
  if (i < kListScan && member != nullptr && uses <= 998) set_use_counter(*this, i, uses + 1);
  action = 0;
  after_cast_time = 120;
  cooldown = 60;
  begin_action();
  spell = 0;
  target = nullptr;
}

void EnemyUnit::finish_action() {
  // An enemy's power comes straight from its stats, with no use counter. Unlike a party member, it
  // keeps its target afterwards.
  cast_spell(spell, this, target, stats != nullptr ? stats->s16(kStatsSpellPowerRecord) : 0);
  action = 0;
  cooldown = 60;
  begin_action();
  spell = 0;
}

void cast_spell(std::int32_t spell, Unit* caster, Unit* target, std::int32_t power) {
  if (spell > 71 || spell < 0 || caster == nullptr) return;
  auto& g = battle_globals();
  if (spell_trace()) {
    const bool has_target = target != nullptr;
    runtime::log_printf(
        "[spell] battle frame %d cast 0x%x by %s%d (type 0x%x) at %s%d power %d mp %d\n", g.battle_frames,
        static_cast<unsigned>(spell), caster->is_enemy != 0 ? "e" : "p", caster->slot,
        caster->stats != nullptr ? static_cast<unsigned>(static_cast<std::uint16_t>(caster->stats->s16(kStatsType)))
                                 : 0u,
        has_target ? (target->is_enemy != 0 ? "e" : "p") : "-", has_target ? target->slot : 0, power, mp_of(caster));
  }
  if (caster->is_enemy != 0) last_enemy_spell() = spell;
  // Taking the data hands ownership to this call, so each early return below also frees it.
  std::unique_ptr<SpellBytes> data = spell_cache_take(spell, caster);
  // A spell that has a data file but whose data did not arrive ends here, before any MP is taken.
  if (spell_data_byte(spell) == 1 && spell_file_table_get(spell, spell_variant(caster)) != 0 && data == nullptr) {
    return;
  }
  // Spells 64 to 71 skip the MP, status and shot steps and go straight to the kind table.
  if (spell < 64 || spell > 71) {
    PartyUnit* member = as_party(caster);
    const std::int32_t cost =
        member != nullptr ? member->scale_by_flags(spell_cost_byte(spell)) : spell_cost_byte(spell);
    // The refusals come before change_mp, so a refused cast costs nothing. Only party members get
    // the cost scaled by their flags.
    if (mp_of(caster) < cost) {
      show_battle_message(11);
      return;
    }
    if ((caster->timed_status & 0x2u) != 0) {
      show_battle_message(14);
      return;
    }
    if ((caster->timed_status & 0x4u) != 0) {
      show_battle_message(15);
      return;
    }
    caster->change_mp(cost);
    // A spell with a shot spawner never becomes a SpellCast; a missing target is replaced by the
    // null unit.
    if (ShotSpellSpawner spawner = shot_spell_spawner(spell)) {
      spawner(caster, target != nullptr ? target : null_unit(), power);
      return;
    }
    // This spell uses a fixed kind instead of the kind table. The cast may be null when no slot is
    // free, though the MP is already paid.
    if (spell == 46) {
      if (SpellCast* cast = start_spell_cast(7, caster, target, power, std::move(data))) {
        cast->spell_id = 46;
        cast->count_h = 1;
      }
      return;
    }
  }
  enemy_cast_flag() = 1;
  const std::int32_t kind = spell_kind_byte(spell);
  if (kind == 0 || spell == 0) return;
  if (SpellCast* cast = start_spell_cast(kind, caster, target, power, std::move(data))) {
    cast->spell_id = static_cast<std::uint8_t>(spell);
  }
}

void EnemyUnit::choose_spell() {
  auto& g = battle_globals();
  if (!can_act_for_spell() || g.state != kStateFight) return;
  // A forced target serves one decision and is used up even if no spell gets chosen below.
  if (forced_target_pending != 0) {
    target = forced_target;
    forced_target_pending = 0;
    forced_target = nullptr;
  } else {
    target = random_party_target();
  }
  std::int32_t slot_chosen = -1;
  // Each slot is taken on one random bit, so earlier slots are favoured: with even bits the
  // chances are 1/2, 1/4, 1/8 and 1/16, and in the remaining 1/16 no spell is cast.
  for (std::int32_t n = 0; n < 4; ++n) {
    if ((runtime::rng_next() & 0x4000u) == 0) {
      slot_chosen = n;
      break;
    }
  }
  if (slot_chosen < 0) return;
  const std::int32_t chosen = spell_slots[static_cast<std::size_t>(slot_chosen)];
  if (chosen == 0) return;
  if (spell_ally_byte(chosen) != 0) {
    Unit* ally = nullptr;
    // Random picks may keep hitting units that are out, so the search is limited to 200 tries.
    for (int tries = 0; tries < 200 && ally == nullptr; ++tries) {
      Unit* u = g.enemy_units[runtime::rng_below(8)];
      if (!unit_is_out(u)) ally = u;
    }
    if (ally == nullptr) return;
    target = ally;
    // Cast only on an ally at half its HP or less: with a maximum of 101, 50 HP qualifies and 51
    // does not. The target has already changed by then, but order and spell stay untouched.
    if (ally->stats == nullptr || ally->stats->s32(kStatsHpMax) / 2 < ally->stats->s32(kStatsHpNow)) return;
  }
  order = kSpellOrder;
  spell = static_cast<std::uint8_t>(chosen);
}

void spell_camera_to_target(Unit* caster, Unit* target) {
  auto& g = battle_globals();
  // Recorded for every caster, before the test that limits the camera move to the controlled
  // member.
  g.spell_target = target;
  if (caster == nullptr || !is_controlled_member(caster)) return;
  camera_cancel_request();
  if (g.camera != nullptr) {
    g.camera->end_mode(7, 0, caster);
    if (target != nullptr) g.camera->request_mode(5, target);
  }
}

}  // namespace kv::game::battle
