// The world-map background task and its shared data: the WorldBg task (streamed terrain blocks around the view,
// zone lighting, the world section read from the disc), the world-map state record every world-map unit shares,
// the height-query result record, and the world entries kept over a battle (handoff block 16).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "game/field/core/field_tasks.h"
#include "game/field/world/field_world_types.h"
#include "psyq/gte_library.h"
#include "runtime/host/game_context.h"

namespace kv::game::field {

// ---- World geometry and entries ----

/// One terrain block is 12,288 units square; a block is cut into 4 x 4 cells of 3,072 units.
inline constexpr std::int32_t kWorldBlockUnits = 0x3000;
inline constexpr std::int32_t kWorldCellUnits3072 = 3072;
/// A world map is 9 blocks wide (x) and 7 deep (z).
inline constexpr int kWorldBlockColumns = 9;
inline constexpr int kWorldBlockRows = 7;
/// The block cache: nine slots of 53,248 bytes.
inline constexpr int kWorldBlockSlots = 9;
inline constexpr std::size_t kWorldBlockBytes = 53248;
/// First archive entry of the block grid of world maps 1 and 2; world map 3 has only two blocks.
inline constexpr std::int32_t kWorld1BlockBase = 4052;
inline constexpr std::int32_t kWorld2BlockBase = 4192;
inline constexpr std::int32_t kWorld3BlockBase = 4318;
/// On world map 1, while the progress value lies in 15..60, entry 4100 is replaced by 4115.
inline constexpr std::int32_t kWorld1SwappedEntry = 4100;
inline constexpr std::int32_t kWorld1SwapEntry = 4115;
inline constexpr std::int32_t kSwapProgressLow = 15;
inline constexpr std::int32_t kSwapProgressHigh = 60;
/// Animated-texture tracks and frames the state record holds.
inline constexpr int kWorldAnimTracks = 24;
inline constexpr int kWorldAnimFrames = 131;
inline constexpr std::uint8_t kWorldAnimUnused = 0xFF;
/// The world entries: at most 16, each 32 bytes (x, z, twelve values) in the saved list.
inline constexpr int kWorldEntryMax = 16;
inline constexpr int kWorldEntryValues = 12;
inline constexpr std::size_t kWorldEntryBytes = 32;
/// The scheduler priority of the task.
inline constexpr int kWorldBgPriority = 3;

/// Points on a side of the task's grid (13 x 13 points, 12 x 12 cells).
inline constexpr int kWorldGridSide = 13;
/// A grid point of the task's 13 x 13 grid (block-relative units).
struct WorldGridPoint {
  std::int16_t x = 0, y = 0, z = 0, pad = 0;
};

/// The result record of a height query (filled by `world_ground_at`).
struct GroundRecord {
  static constexpr std::int16_t kNone = 0;
  static constexpr std::int16_t kTriangle = 3;
  static constexpr std::int16_t kQuad = 4;
  std::uint8_t attribute = 0;
  std::uint8_t missing = 0;  // 1 when a searched block was not loaded
  std::int16_t kind = kNone;
  /// The polygon's vertices (8-byte records {i16 x, y, z, x} in the block cache), in outline order: a, b, c for a
  /// triangle, a, b, d, c for a quad; the fourth null for a triangle.
  std::array<const std::uint8_t*, 4> vertices{};
  std::int32_t origin_x = 0;  // block origin (units)
  std::int32_t origin_z = 0;
};

/// A terrain vertex as the block stores it (x and z block-relative minus 6,144, y the height, negative up).
struct WorldVertex {
  std::int16_t x = 0, y = 0, z = 0;
};
/// Reads the vertex record at `p` (null gives a zero vertex).
WorldVertex world_vertex_at(const std::uint8_t* p);

/// One animation frame's source rectangle in video memory.
struct WorldAnimFrame {
  std::uint16_t x = 0, y = 0, w = 0, h = 0;
};

/// A world entry's centre (units).
struct WorldEntryPos {
  std::int32_t x = 0, z = 0;
};

/// A failed terrain-block read waiting before it is asked again.
struct WorldBlockRetry {
  std::int16_t entry = -1;
  std::int16_t wait = 0;  // updates left before the entry may be requested again
};

/// The world-map values every world-map unit shares (one static record, `world_map_state`). Field order and
/// initial values follow the console record.
struct WorldMapState {
  std::array<std::array<std::int32_t, 2>, kWorldAnimTracks> anim_dest{};  // VRAM destination (x, y) per track
  std::array<WorldAnimFrame, kWorldAnimFrames> anim_frames{};
  std::array<std::uint8_t, kWorldAnimFrames> anim_frame_time{};
  std::array<std::uint8_t, kWorldAnimTracks> anim_end{};  // one past the track's last frame
  std::array<std::uint8_t, kWorldAnimTracks> anim_first = filled_u8(kWorldAnimUnused);
  std::array<std::uint8_t, kWorldAnimTracks> anim_current{};
  std::array<std::int8_t, kWorldAnimTracks> anim_countdown{};
  /// The 3 x 3 blocks around the view in row-major order (top-left first); -1 none.
  std::array<std::int16_t, kWorldBlockSlots> wanted_blocks = filled_i16(-1);
  /// The entry each cache slot holds; -1 empty.
  std::array<std::int16_t, kWorldBlockSlots> loaded_blocks = filled_i16(-1);
  std::vector<std::uint8_t> block_buffer;  // 9 x 53,248 bytes, slot k at k * 53,248
  std::vector<std::uint8_t> curve_table;   // the curvature table (tag 4)
  std::int16_t pending_entry = -1;
  std::int16_t pending_slot = 0;
  std::uint8_t pending_done = 0;  // the LoadQueue's done byte of the pending read
  std::int32_t horizon_drop = 0;
  std::uint32_t pitch_angle = 0;
  std::int16_t tilt_degrees = 21;
  std::int16_t move_frames = 0;
  std::int16_t entry_count = 0;  // 0-16
  std::array<WorldEntryPos, kWorldEntryMax> entry_pos{};
  std::array<std::array<std::int16_t, kWorldEntryValues>, kWorldEntryMax> entry_data{};
  std::uint8_t zone_state = 0;  // 0 outside, 1 inside an outer radius, 2 in a core
  std::uint8_t encounter_zone_cache = 0xFF;
  std::uint32_t encounter_kind_cache = 0xFFFFFFFFu;
  GroundRecord last_ground{};
  std::array<std::int32_t, 3> last_normal{};
  std::int32_t last_normal_pad = 0;
  std::int32_t view_dirty = 0;
  std::array<std::int32_t, 3> eye{};
  std::array<std::int32_t, 3> target{};
  std::array<std::int32_t, 3> goal_eye{};
  std::array<std::int32_t, 3> goal_target{};
  std::int32_t zoom = 4096;
  std::int16_t roll = 0;
  std::array<std::int16_t, 3> tint{128, 128, 128};
  std::int16_t view_yaw = 0;
  std::int16_t view_pitch = 0;
  std::int16_t view_pitch_copy = 0;
  std::int16_t view_yaw_copy = 0;
  std::int16_t view_angle_zero = 0;
  std::int16_t view_roll = 0;
  psyq::GteMatrix view_matrix{};
  psyq::GteMatrix near_matrix{};
  psyq::GteMatrix far_matrix{};
  psyq::GteMatrix colour_matrix{};  // 3 x 3 part used
  psyq::GteMatrix light_matrix{};   // 3 x 3 part used
  std::array<std::uint8_t, 3> model_ambient{};
  std::array<std::uint8_t, 3> fog_colour{};
  std::array<std::uint8_t, 3> base_fog_colour{};
  std::array<std::uint8_t, 6> base_sky_colours{};
  /// Top red, horizon red, top green, horizon green, top blue, horizon blue.
  std::array<std::uint8_t, 6> sky_colours{};
  std::int32_t screen_dx = 0;
  std::int32_t screen_dy = 0;
  /// Cleared while the camp menu runs over a world map (its resident entry is let go as the menu opens) and set
  /// again as the menu closes.
  std::uint8_t entry_held = 0;
  /// Not in the console record: failed block reads waiting to be asked again.
  std::array<WorldBlockRetry, kWorldBlockSlots> block_retry{};

 private:
  static constexpr std::array<std::uint8_t, kWorldAnimTracks> filled_u8(std::uint8_t v) {
    std::array<std::uint8_t, kWorldAnimTracks> a{};
    for (auto& e : a) e = v;
    return a;
  }
  static constexpr std::array<std::int16_t, kWorldBlockSlots> filled_i16(std::int16_t v) {
    std::array<std::int16_t, kWorldBlockSlots> a{};
    for (auto& e : a) e = v;
    return a;
  }
};

/// The one world-map state record.
WorldMapState& world_map_state();

// ---- The task ----

/// The world-map background task (scheduler priority 3; one instance, `world_bg`).
class WorldBg : public Task {
 public:
  WorldBg();
  ~WorldBg() override;
  /// One frame: KV_WORLD_TICKS, zone lighting, the free camera, the overview map, the camera intro, block
  /// selection and streaming, then the drawing.
  void update() override;

  /// Stores a 12-bit camera heading (kept as angle << 12).
  void set_heading(int angle);
  /// Sets the point the world is drawn around (units).
  void set_position(std::int32_t x, std::int32_t z);
  /// The origin of the view's block: (view_x / 0x3000 * 0x3000, view_z / 0x3000 * 0x3000).
  void block_origin(std::int16_t& x, std::int16_t& z) const;

  /// The free camera follow (no leader actor).
  void free_follow();
  /// The steered camera follow of the controller with the leader's or vehicle's position.
  void follow_leader(const FxPoint& position, std::int32_t yaw_input, std::int32_t yaw_damp,
                     int keep_yaw);
  /// The frame's drawing (terrain, barrier, sky, animated textures).
  void draw();
  /// Fills the nine visible-cell masks (row-major; bit 15 - cell marks a visible cell).
  void visible_cells(std::array<std::uint16_t, kWorldBlockSlots>& masks) const;
  /// Draws the overview map in mode 1 or 2.
  void draw_overview_map(int mode);

  std::int32_t view_x = -1;  // units; -1 after creation
  std::int32_t view_z = 0;
  std::int32_t local_x = 0;  // block-relative point of the last height query
  std::int32_t local_z = 0;
  std::array<std::int32_t, 3> focus{};  // 20.12
  std::int32_t heading = 0;             // 12-bit angle in 20.12
  std::int32_t pitch = 0xEE000;         // 20.12 angle
  std::int32_t yaw_input = 0;
  std::int32_t yaw_damp = 0;
  std::int32_t yaw_speed = 0;
  std::int32_t pitch_step = 0;
  std::array<WorldGridPoint, 169> grid{};
  std::array<std::uint8_t, 3> tint_before_fade{128, 128, 128};
  std::uint8_t intro_camera = 0;
};

/// The task, or null when no world map is loaded.
WorldBg* world_bg();
/// Destroys an existing task, then makes a fresh one at priority 3 with the world camera and the fade hooks.
WorldBg* world_bg_create();
/// Frees the world data, removes and deletes the task and the world camera (nothing without a task).
void world_bg_destroy();
/// Cancels the pending block read, frees the block buffer and empties the curvature table.
void world_map_free_data(WorldBg* bg);
/// Cancels a block read that is pending and not done (`pending_entry` becomes -1).
void world_map_release_entry();
/// Reads a world section (textures, palettes, animated-texture tracks, curvature table, first terrain blocks).
void world_map_load(WorldBg& bg, std::span<const std::uint8_t> section);
/// Unpacks the party's world sprites from a table of i32 offsets of sprite packs (relative to the table).
void world_load_party_sprites(std::span<const std::uint8_t> table);
/// The overview-map mode (0 off, 1 and 2 the two views), cycled by the start button.
std::uint8_t& world_overview_mode();

// ---- Pieces of the update (tests) ----

/// The archive entry of world block (column, row) on the current world map, with the 4100 -> 4115 rule.
std::int32_t world_block_entry(int column, int row);
/// Applies the 4100 -> 4115 rule of world map 1 to an entry.
std::int32_t world_block_swap(std::int32_t entry);
/// Block selection: fills `wanted_blocks` and the streaming order (nearest first) for the view.
void world_select_blocks(const WorldBg& bg, std::array<std::int16_t, kWorldBlockSlots>& order);
/// One streaming step with the streaming order.
void world_stream_blocks(const std::array<std::int16_t, kWorldBlockSlots>& order);
/// Zone lighting of the frame: tint, zone state, fog and sky colours (before the fade levels).
void world_zone_lighting(const WorldBg& bg);
/// The KV_WORLD_TICKS replay of one update: the field context's vblank wait from the next listed value.
void world_ticks_apply();
/// Advances the animated-texture tracks by `frames` and copies the frames that changed.
void world_anim_textures_step(int frames);

// ---- World entries ----

/// Count 0, `last_ground` cleared and the model slots reset.
void world_entries_clear();
/// Appends an entry (x, z and twelve values; missing values read 0); a seventeenth is ignored.
void world_add_entry(std::span<const std::int32_t> entry);
/// Keeps the heading in the field state and the entries in a new saved list (the old one freed).
void world_entries_save();
/// The saved list (handoff-block-16 layout) handed over and forgotten; null when none.
std::unique_ptr<std::vector<std::uint8_t>> world_entries_take();
/// Puts a saved list into the handoff store under id 16 with its free function; false (freed) when full.
bool world_entries_hand_off(HandoffStore& store, std::unique_ptr<std::vector<std::uint8_t>> list);
/// The free function the saved list is stored with.
void world_entries_free(void* block);
/// When handoff block 16 exists: takes up to 16 entries from it, frees the block and releases id 16.
void world_entries_restore();

/// The task, the state record, the saved list and the KV_WORLD_TICKS replay back to their start (tests).
void world_bg_reset_for_tests();

}  // namespace kv::game::field
