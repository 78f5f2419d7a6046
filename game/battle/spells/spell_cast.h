// The task that runs one spell cast, its two cast slots, and the table of native spell handlers that take the
// place of the console game's spell code modules.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/core/battle_objects.h"

namespace kv::disc {
struct ImageMapping;
}

namespace kv::game::battle {

struct SpriteSet;
class SpellCast;

/// A cast's per-frame handler: called once per battle frame while the cast's `done` is 0.
using SpellHandler = void (*)(SpellCast* cast);
/// A byte buffer a cast owns (spell data, sub-files, the code module).
using SpellBytes = std::vector<std::uint8_t>;

/// One running spell effect: a layer-3 battle task that runs its data commands, its palette filter and its
/// handler (or the built-in kind, or the enemy routine of its kind) once per frame until `done`, then waits
/// `wait_frames` ticks and the filter's fade-out and finishes. Lives in one of two cast slots.
class SpellCast : public Task {
 public:
  /// Every field zero except `handler_row` -1; `anchor` takes a sprite set from the pool (none when it is
  /// empty); `anchor` and `anchor2` draw into the battle's scene list.
  SpellCast();
  /// Returns the sprite set `anchor` took to the pool (even when a handler shared another set into `anchor`).
  ~SpellCast() override;
  SpellCast(const SpellCast&) = delete;
  SpellCast& operator=(const SpellCast&) = delete;

  /// Once per battle frame: the data-command step, then (after `done`) the tail wait, the filter fade and the
  /// finish, or (before) the filter step and the handler dispatch.
  void update() override;
  /// Ends the cast (called only by update): leaves the task table; the last running cast clears the battle's
  /// flag 0x40, destroys the other slot's finished cast and then itself. A cast that finishes while the other
  /// still runs stays in its slot (`done` set) until that one finishes.
  void finish();
  /// False when `wait_frames` is 0; else `wait_frames` falls by the frame's ticks (not below 0): true.
  bool wait_step();
  /// One command (or one pause step) of the spell data's command stream.
  void run_data_commands();
  /// One frame of the palette filter (toning half of the filter rows toward sepia, or back).
  void filter_step();
  /// filter_step while `filter_state` is non-zero.
  void filter_step_if_active();
  /// One frame of the built-in bolt cast (kind 1).
  void run_bolt();
  /// One frame of the built-in flash cast (kind 2).
  void run_flash();

  std::uint8_t kind = 0;
  std::uint8_t filter_state = 0;  // 0 off, 1 rising, 2 falling
  std::uint8_t filter_layer = 0;  // the layer argument given at begin (non-zero: layer 1)
  std::uint8_t filter_half = 0;   // the half processed this frame
  std::uint8_t slot = 0;
  std::uint8_t combo = 0;  // clash role at creation: 0 none, 1..4
  std::uint8_t done = 0;
  std::uint8_t data_flag = 0;
  std::uint8_t signal = 0;
  std::uint8_t spell_id = 0;
  Unit* caster = nullptr;
  Unit* target = nullptr;
  std::int32_t power = 0;
  std::int32_t count_a = 0, count_b = 0, count_c = 0, count_d = 0;
  std::int32_t count_e = 0, count_f = 0, count_g = 0, count_h = 0;
  std::int32_t phase = 0;
  std::int32_t wait_frames = 0;
  std::int32_t strength = 0;
  std::int16_t data_wait = 0;      // 0 ready; 1 pause then move the bank to video memory; 2 pause only
  std::int16_t data_count_a = 0;   // op 3 commands so far (model slot)
  std::uint16_t data_count_b = 0;  // bank counter of ops 7 and 9
  std::int16_t uploaded_images = 0;
  std::unique_ptr<SpellBytes> data_commands;  // the command stream; run each frame while present
  std::unique_ptr<SpellBytes> data_extra;     // the finished command stream
  std::uint64_t data_pos = 0;
  SpellBytes sprite_data;
  SpellBytes sprite_frames;
  std::array<SpellBytes, 8> anim_files;
  std::array<SpellBytes, 8> image_files;
  std::array<SpellBytes, 8> model_files;
  SpellBytes stored_commands;
  std::int32_t transfer_left = 0;
  // Palette filter: source 0, source 1, result 0, result 1 (rows x 256 pixels each); rectangles {x, y, w, h}
  // of the halves; rows of half 0, rows of half 1, y of half 0, y of half 1; the amount 0..32.
  std::array<std::vector<std::uint16_t>, 4> filter_pixels;
  std::array<std::array<std::int16_t, 4>, 2> filter_rects{};
  std::array<std::int16_t, 4> filter_rows{};
  std::int16_t filter_amount = 0;
  Vec4 aim_point{};
  Vec4 second_point{};
  BObj anchor;
  BObj anchor2;
  SpellHandler handler = nullptr;
  std::int32_t handler_row = -1;
  std::uint8_t module_unported = 0;
  std::int32_t handler_calls = 0;  // handler calls so far (the lifetime bound of spell_handler_kit.h)
  SpellBytes module_bytes;
  const disc::ImageMapping* module_mapping = nullptr;
  std::string module_key;
  SpriteSet* alt_sprite_set = nullptr;  // the built-in flash's particles draw from it when count_h is set

 private:
  SpriteSet* own_sprite_set_ = nullptr;  // the pool set anchor took at construction
};

/// Creates a cast of the kind for the caster on the (re-targeted) target with the power in the first free cast
/// slot and takes over the command stream (may be null); null when the fight is over, both slots are busy or
/// no target is left. Identifies the stream's code module and picks its handler.
SpellCast* start_spell_cast(std::int32_t kind, Unit* caster, Unit* target, std::int32_t power,
                            std::unique_ptr<SpellBytes> data);
/// Destroys the casts of both slots (battle start and end, through spell_cache_reset).
void spell_cast_reset();
/// The spell cast in cast slot 0 or 1 (a finished one stays there while the other slot's cast runs), or null.
SpellCast* spell_cast_in_slot(std::int32_t slot);
/// The kind byte and the progress word (its phase) of a cast; 0 for null.
std::int32_t spell_cast_kind(const SpellCast* cast);
std::int32_t spell_cast_progress(const SpellCast* cast);
/// The number of casts started and not yet finished.
std::uint8_t casts_running();
/// The handler-table row of the last cast started in slot 0 (-1 at start, after a reset and after an unported
/// slot-0 module).
std::int32_t last_module_row();
/// The palette-filter layer owner bytes (layer 0 and 1), cleared by spell_cast_reset.
std::array<std::uint8_t, 2>& filter_layers_taken();
/// The handler given to a cast whose module has no native handler: sets `done`.
void spell_cast_end_at_once(SpellCast* cast);
/// The battle signal byte set when an enemy's special cast starts (cleared by spell_cache_reset).
std::uint8_t& enemy_cast_flag();

}  // namespace kv::game::battle
