// Script triggers: the regions a map script places on the ground, tested against the leader each frame to
// start the script code they name; the door guard that keeps the leader out of a locked door's region; and
// the talk and pickpocket search that starts an actor's script in front of the player.
// (ScriptCtx::check_triggers, find_talk_target and start_talk are declared with the ScriptCtx.)
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/script/script_vm.h"

namespace kv::game::field {

/// A trigger's button mask that means "walk in" rather than a button.
inline constexpr std::uint32_t kWalkInMask = 0xFFFFFFFFu;
/// The alternate entry that means "none".
inline constexpr std::uint16_t kNoAlternateEntry = 0xFFFF;
/// Actor slots the talk search walks.
inline constexpr int kTalkActorSlots = 194;
/// The talk search moves its probe across zone shapes at most this many steps (a probe step of 0, or a
/// zone that contains every point, would otherwise never end the walk).
inline constexpr int kTalkProbeMaxSteps = 64;

/// Which adding operation made a trigger (it decides the trace line).
enum class TriggerKind {
  kField,   // "trigger %d added ..."
  kWorld,   // "world trigger %d added ..."
  kButton,  // no trace
};

/// The door guard: what the trigger check remembers between frames about a locked door's region.
struct DoorGuard {
  const ScriptCtx* last_ctx = nullptr;
  std::int32_t last_map = -1;
  std::uint64_t last_vblank = 0;
  std::array<std::int32_t, 3> last_pos{};
  std::int32_t shut_region = -1;
  std::array<std::int32_t, 3> good_pos{};
  std::array<std::int32_t, 2> entry_point{};
  std::array<std::int32_t, 2> entry_dir{};
};
/// The one door guard (process-wide; it survives map loads and re-arms itself).
DoorGuard& door_guard();
/// Back to the start state (tests).
void door_guard_reset();

/// Whether (x, z) lies inside the entry's quadrilateral (corners clockwise with x right and z up).
bool trigger_region_contains(const TriggerEntry& entry, std::int32_t x, std::int32_t z);
/// The entry's box from its four corners.
void trigger_compute_box(TriggerEntry& entry);
/// The first inactive entry, or 58 (one past the table) when all 58 are active.
int trigger_first_free(const ScriptCtx& ctx);
/// Clears entry n (n outside 0-57 is ignored).
void trigger_clear(ScriptCtx& ctx, int n);
/// Entry n active, the leader exists and stands inside its box and quadrilateral (no height test).
bool trigger_contains_leader(const ScriptCtx& ctx, int n);

/// Adds a trigger for the adding operations: the first free entry gets the code position of code word
/// `code_word` (low 23 bits), the corners, the height range and the button mask (kWalkInMask for walk-in
/// triggers); the entry's index goes to the accumulator. With all 58 entries active nothing is written, the
/// accumulator gets 58 and one report is made. Returns the index or -1.
int trigger_add(ScriptCtx& ctx, TriggerKind kind, const std::array<std::int32_t, 8>& corners, std::uint32_t code_word,
                std::int32_t height_low, std::int32_t height_high, std::uint32_t button_mask);
/// Makes entry n a hold trigger with the threshold given (n outside 0-57 is ignored).
void trigger_set_hold(ScriptCtx& ctx, int n, int threshold);
/// Lets entry n fire while flag bit 12 or 14 is set.
void trigger_set_always(ScriptCtx& ctx, int n);
/// Sets entry n's alternate entry (code word index; 0xFFFF none).
void trigger_set_alternate(ScriptCtx& ctx, int n, int entry);

/// The pressed-button word of button triggers: the newly pressed buttons of port 0 plus 0x10000, 0x20000,
/// 0x40000 and 0x80000 when they hit button-map words 0, 1, 2 and 3.
std::uint32_t trigger_button_word();

/// The zone queries of the talk search's probe walk: the map's walk data (walk_regions.h) by default; tests
/// install their own.
struct TalkZoneQueries {
  /// The zone cell at a background point, -1 outside (`zone_cell_at`).
  int (*cell_at)(int slot, int x, int y) = nullptr;
  /// The number of shapes of a zone cell.
  int (*shape_count)(int cell) = nullptr;
  /// Whether a cell's shape contains the point at that height (`zone_test_point`).
  int (*test_point)(int slot, int shape, int x, int y, int height) = nullptr;
};
TalkZoneQueries& talk_zone_queries();
/// Puts the walk data's queries back as the zone queries.
void talk_zone_queries_reset();
/// The shape count of a zone cell of the current map (u16 at the start of the cell's 96-byte record after the
/// zone data's 4-byte head), at most kZoneCellMaxShapes; 0 outside the map data.
int zone_cell_shape_count(int cell);
inline constexpr int kZoneCellMaxShapes = 32;

/// Projects a world point onto the map's background plane with the current rotation; false (outputs
/// unchanged) when the point's depth is 0 or the header is too short.
bool field_project_point(std::span<const std::uint8_t> map_header, const std::array<std::int32_t, 3>& point,
                         std::int32_t& out_x, std::int32_t& out_y);

}  // namespace kv::game::field
