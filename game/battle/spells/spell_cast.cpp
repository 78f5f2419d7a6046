// The spell cast task and its two cast slots.
#include "game/battle/spells/spell_cast.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "disc/code_module.h"
#include "disc/region_map.h"
#include "disc/release.h"
#include "disc/slz.h"
#include "game/battle/commands/info_windows.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "game/battle/enemies/enemy_bark.h"
#include "game/battle/enemies/enemy_sorvald.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handler_table.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"

namespace kv::game::battle {

// ---- Spell casts ----

namespace {

struct CastSlots {
  std::array<std::unique_ptr<SpellCast>, 2> slots;
  std::uint8_t running = 0;    // incremented by every start, decremented by every finish
  std::int32_t last_row = -1;  // handler row of the last cast started in slot 0
};

CastSlots& cast_slots() {
  static CastSlots slots;
  return slots;
}

// Stream words are little-endian; a word that does not lie wholly inside the stream reads 0.
using runtime::u32le_or_zero;

// The byte offset of the code module named by the stream's first command (6, or 5 followed by 6), if any.
std::optional<std::uint32_t> module_offset(const SpellBytes* data) {
  if (data == nullptr || data->size() < 4) return std::nullopt;
  const std::uint32_t first = u32le_or_zero(*data, 0);
  if (first == 6) return u32le_or_zero(*data, 4);
  if (first == 5 && data->size() >= 16 && u32le_or_zero(*data, 12) == 6) return u32le_or_zero(*data, 16);
  return std::nullopt;
}

void clear_filter_buffers(SpellCast* cast) {
  for (auto& buffer : cast->filter_pixels) std::vector<std::uint16_t>().swap(buffer);
}

// Unpacks, identifies and (on other releases) checks the module at `offset` and picks the cast's handler.
void bind_module(SpellCast* cast, std::uint32_t offset) {
  std::optional<SpellBytes> bytes = disc::slz_load_entry(*cast->data_commands, offset, 0);
  cast->module_bytes = bytes ? std::move(*bytes) : SpellBytes{};
  const std::uint64_t identity = disc::code_module_id(3, cast->module_bytes, &cast->module_mapping);
  cast->handler_row = find_spell_handler(identity);
  char key[32];
  std::snprintf(key, sizeof key, "spell.%016" PRIx64, identity);
  cast->module_key = key;
  if (disc::current_release().index != disc::kReleaseNorthAmerica) {
    if (cast->module_mapping == nullptr || !disc::region_fix_image(cast->module_mapping, cast->module_bytes)) {
      SpellBytes().swap(cast->module_bytes);
    }
  }
  cast->handler = spell_handler_at(cast->handler_row);
  if (cast->handler == nullptr) {
    cast->module_unported = 1;
    const std::string size = std::to_string(cast->module_bytes.size());
    const std::string kind = std::to_string(cast->kind);
    runtime::warn_once(
        "battle-spell-module-" + kind + "-" + size,
        "battle: spell code module of " + size + " bytes (SpellCast kind " + kind + ") not ported yet; the cast ends");
    cast->handler = spell_cast_end_at_once;
  }
}

// Read at each use (casts are few), so a trace switched on during a run takes effect at once.
bool spell_trace_enabled() { return runtime::getenv_utf8("KV_SPELL_TRACE").has_value(); }

}  // namespace

SpellCast::SpellCast() {
  own_sprite_set_ = sprite_set_alloc();
  anchor.sprite_set = own_sprite_set_;
  // The second effect object draws into the scene list from the start; the anchor gets its list with the sprite
  // set's tables (data command 4), so an anchor without sprite data draws nothing.
  anchor2.draw_list = battle_globals().scene_list;
}

SpellCast::~SpellCast() {
  // A shot, sprite or trail still drawing with this cast's images would read them once they are freed with it.
  spell_release_images(anchor.sprite_set);
  if (own_sprite_set_ != anchor.sprite_set) spell_release_images(own_sprite_set_);
  spell_release_followers(&anchor);  // screen sprites the cast does not wait for may still follow its objects
  spell_release_followers(&anchor2);
  if (own_sprite_set_ != nullptr) sprite_set_free(own_sprite_set_);
}

bool SpellCast::wait_step() {
  if (wait_frames == 0) return false;
  wait_frames = std::max(0, wait_frames - battle_globals().ticks);
  return true;
}

void SpellCast::update() {
  if (data_commands != nullptr) run_data_commands();
  if (done != 0) {
    if (wait_frames > 0) {
      wait_frames = std::max(0, wait_frames - battle_globals().ticks);
      return;
    }
    if (filter_state != 0) {
      filter_step();
      return;
    }
    finish();  // may destroy this cast: nothing after it
    return;
  }
  if (combo != 0 && spell_cast_in_slot(slot ^ 1) == nullptr) combo = 0;
  if (filter_state != 0) filter_step();
  if (handler != nullptr) {
    if (!spell_cast_over_bound(this)) handler(this);
  } else if (kind == 1) {
    run_bolt();
  } else if (kind == 2) {
    run_flash();
  } else if (kind == 54) {
    enemy_spell_routine_a(this);
  } else if (kind == 59) {
    enemy_spell_routine_b(this);
  } else if (SpellHandler reused = spell_handler_at(cast_slots().last_row); reused != nullptr) {
    if (!spell_cast_over_bound(this)) reused(this);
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
  if (spell_trace_enabled()) {
    runtime::log_printf("[spell] battle frame %d spellcast slot %d (spell 0x%x) finished\n", g.battle_frames,
                        static_cast<int>(slot), static_cast<unsigned>(spell_id));
  }
  task_remove(this);
  clear_filter_buffers(this);
  if (c.running > 0) --c.running;
  if (c.running > 0) return;  // the other cast still runs; this one stays in its slot, done
  g.flags = static_cast<std::uint8_t>(g.flags & ~kFlagSpellCast);
  if (SpellCast* other = c.slots[static_cast<std::size_t>((slot ^ 1) & 1)].get(); other != nullptr) {
    task_remove(other);  // it left the table when it finished; removing again is harmless
    c.slots[static_cast<std::size_t>((slot ^ 1) & 1)].reset();
  }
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
  cast->target = spell_retarget(cast, target);
  if (cast->target == nullptr) {
    c.slots[slot].reset();
    return nullptr;
  }
  task_add(cast, 3);
  cast->kind = static_cast<std::uint8_t>(kind);
  cast->phase = 0;
  clear_filter_buffers(cast);
  cast->filter_state = 0;
  cast->wait_frames = 0;
  g.flags = static_cast<std::uint8_t>(g.flags | kFlagSpellCast);
  cast->done = 0;
  ++c.running;
  camera_cancel_request();
  if (g.camera != nullptr) g.camera->clear_mode();
  cast->count_h = 0;
  cast->data_wait = 0;
  cast->data_count_a = 0;
  cast->data_count_b = 0;
  cast->data_flag = 0;
  cast->slot = static_cast<std::uint8_t>(slot);
  cast->combo = static_cast<std::uint8_t>(caster != nullptr ? caster->combo & 0xFF : 0);
  cast->power = power;
  cast->count_a = cast->count_b = cast->count_c = cast->count_d = 0;
  cast->count_e = cast->count_f = cast->count_g = 0;
  if (spell_trace_enabled()) {
    runtime::log_printf("[spell] battle frame %d spellcast slot %d kind %d combo %d\n", g.battle_frames,
                        static_cast<int>(slot), static_cast<int>(cast->kind), static_cast<int>(cast->combo));
  }
  cast->data_pos = 0;
  cast->handler = nullptr;
  if (std::optional<std::uint32_t> offset = module_offset(cast->data_commands.get()); offset.has_value()) {
    bind_module(cast, *offset);
    if (slot == 0) c.last_row = cast->handler_row;
  }
  if (slot == 1) open_spell_clash_window();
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
  c.last_row = -1;
  filter_layers_taken() = {0, 0};
  spell_handler_states_clear();  // no handler state may outlive the casts and shots it is keyed by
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
std::int32_t last_module_row() { return cast_slots().last_row; }
std::array<std::uint8_t, 2>& filter_layers_taken() {
  static std::array<std::uint8_t, 2> taken{};
  return taken;
}
void spell_cast_end_at_once(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle
