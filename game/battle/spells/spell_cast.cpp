// The spell cast task and its two cast slots.
#include "game/battle/spells/spell_cast.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "game/battle/battle_globals.h"
#include "game/battle/camera.h"
#include "game/battle/enemy_bark.h"
#include "game/battle/enemy_sorvald.h"
#include "game/battle/task_table.h"
#include "game/battle/tex_cache.h"
#include "runtime/base/log.h"

namespace kv::game::battle {

// ---- Spell casts ----

namespace {

struct CastSlots {
  std::array<std::unique_ptr<SpellCast>, 2> slots;
  std::uint8_t running = 0;  // incremented by every start, decremented by every finish
};

CastSlots& cast_slots() {
  static CastSlots slots;
  return slots;
}

}  // namespace

SpellCast::SpellCast() {
  own_sprite_set_ = sprite_set_alloc();
  anchor.sprite_set = own_sprite_set_;
  // Both effect objects draw into the scene list (an object without a list draws nothing).
  anchor.draw_list = battle_globals().scene_list;
  anchor2.draw_list = battle_globals().scene_list;
}

SpellCast::~SpellCast() {
  if (own_sprite_set_ != nullptr) sprite_set_free(own_sprite_set_);
}

bool SpellCast::wait_step() {
  if (wait_frames == 0) return false;
  wait_frames = std::max(0, wait_frames - battle_globals().ticks);
  return true;
}

void SpellCast::update() {
  if (done != 0) {
    if (wait_frames > 0) {
      wait_frames = std::max(0, wait_frames - battle_globals().ticks);
      return;
    }
    finish();  // may destroy this cast: nothing after it
    return;
  }
  if (handler != nullptr) {
    handler(this);
  } else if (kind == 54) {
    enemy_spell_routine_a(this);
  } else if (kind == 59) {
    enemy_spell_routine_b(this);
  } else {
    runtime::warn_once("battle-spellcast-kind-" + std::to_string(kind),
                       "battle: SpellCast kind " + std::to_string(kind) + " (spell " + std::to_string(spell_id) +
                           ") has no handler: not ported yet; the cast ends");
    done = 1;
  }
}

void SpellCast::finish() {
  BattleGlobals& g = battle_globals();
  CastSlots& c = cast_slots();
  task_remove(this);
  if (c.running > 0) --c.running;
  if (c.running > 0) return;  // the other cast still runs; this one stays in its slot, done
  g.flags = static_cast<std::uint8_t>(g.flags & ~kFlagSpellCast);
  c.slots[static_cast<std::size_t>(slot ^ 1)].reset();
  if (g.camera != nullptr) g.camera->clear_mode();
  g.camera_idle_ticks = 120;
  // Moving the slot's pointer out first keeps the slot empty while this cast is destroyed.
  std::unique_ptr<SpellCast> self = std::move(c.slots[slot & 1]);
}

SpellCast* start_spell_cast(std::int32_t kind, Unit* caster, Unit* target, std::int32_t power,
                            std::unique_ptr<SpellBytes> data) {
  BattleGlobals& g = battle_globals();
  if (g.state > kStateFight) return nullptr;
  CastSlots& c = cast_slots();
  std::size_t slot = 0;
  if (c.slots[0] != nullptr) {
    if (c.slots[1] != nullptr) return nullptr;
    slot = 1;
  }
  c.slots[slot] = std::make_unique<SpellCast>();
  SpellCast* cast = c.slots[slot].get();
  cast->data_commands = std::move(data);
  cast->caster = caster;
  cast->target = target;
  task_add(cast, 3);
  cast->kind = static_cast<std::uint8_t>(kind);
  cast->phase = 0;
  cast->wait_frames = 0;
  g.flags = static_cast<std::uint8_t>(g.flags | kFlagSpellCast);
  cast->done = 0;
  ++c.running;
  camera_cancel_request();
  if (g.camera != nullptr) g.camera->clear_mode();
  cast->count_h = 0;
  cast->slot = static_cast<std::uint8_t>(slot);
  cast->power = power;
  return cast;
}


void spell_cast_reset() {
  CastSlots& c = cast_slots();
  for (auto& cast : c.slots) {
    if (cast == nullptr) continue;
    task_remove(cast.get());
    cast.reset();
  }
  c.running = 0;
  filter_layers_taken() = {0, 0};
}

std::uint8_t& enemy_cast_flag() {
  static std::uint8_t flag = 0;
  return flag;
}

SpellCast* spell_cast_in_slot(std::int32_t slot) {
  if (slot < 0 || slot > 1) return nullptr;
  return cast_slots().slots[static_cast<std::size_t>(slot)].get();
}

std::int32_t spell_cast_kind(const SpellCast* cast) { return cast != nullptr ? cast->kind : 0; }

std::int32_t spell_cast_progress(const SpellCast* cast) { return cast != nullptr ? cast->phase : 0; }

std::uint8_t casts_running() { return cast_slots().running; }
std::int32_t last_module_row() { return -1; }
std::array<std::uint8_t, 2>& filter_layers_taken() {
  static std::array<std::uint8_t, 2> taken{};
  return taken;
}
void spell_cast_end_at_once(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle
