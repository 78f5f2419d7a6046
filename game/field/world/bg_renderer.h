// The field background renderer: the per-map task that animates the background's cells and colour cycles,
// owns the scroll rule and the background tint, and keeps the animated cells over a battle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/field_world_types.h"

namespace kv::game::field {

// ---- The background record (the head of the map data) ----

/// Byte offsets of the background fields in the map data's header.
namespace bg_head {
inline constexpr std::size_t kWidth = 4;           // u16, pixels
inline constexpr std::size_t kHeight = 6;          // u16, lines
inline constexpr std::size_t kOriginX = 40;        // s32: map x of the background's left edge
inline constexpr std::size_t kOriginY = 44;        // s32
inline constexpr std::size_t kCentreWidth = 52;    // u16: 3D centre width (parallax centring)
inline constexpr std::size_t kCentreHeight = 54;   // u16
inline constexpr std::size_t kFollowHeight = 88;   // s16: initial follow height
inline constexpr std::size_t kPlainCount = 92;     // u16: group 1
inline constexpr std::size_t kParallaxCount = 94;  // u16: group 2
inline constexpr std::size_t kWindowCount = 96;    // u16: group 3 (window pieces)
inline constexpr std::size_t kCellCount = 100;     // u16
inline constexpr std::size_t kClearFactors = 111;  // u8 x 3, 128 = 1.0
inline constexpr std::size_t kCycleCount = 114;    // u16
inline constexpr std::size_t kPlaneCount = 116;    // u16
inline constexpr std::size_t kWrapCount = 118;     // u16
inline constexpr std::size_t kTiles = 120;         // s32 offset of the 8-byte tiles
inline constexpr std::size_t kPieces = 124;        // s32 offset of the 20-byte pieces
inline constexpr std::size_t kCells = 136;         // s32 offset of the 160-byte cells
inline constexpr std::size_t kCycles = 140;        // s32 offset of the 332-byte colour cycles
inline constexpr std::size_t kPlanes = 144;        // s32 offset of the 16-byte parallax planes
inline constexpr std::size_t kWraps = 148;         // s32 offset of the 36-byte wrap windows
inline constexpr std::size_t kLayerPresent = 236;  // u8 at 236 + 4 i
inline constexpr std::size_t kLayerDepth = 237;    // u8 at 237 + 4 i, low two bits
inline constexpr std::size_t kLayerStride = 4;
}  // namespace bg_head

/// An animated cell (160 bytes): a 16-byte live head, then up to 12 frames of 12 bytes.
namespace bg_cell {
inline constexpr std::size_t kBytes = 160;
inline constexpr std::size_t kHeadBytes = 16;
inline constexpr std::size_t kTimer = 0;     // u16
inline constexpr std::size_t kTile = 2;      // u16
inline constexpr std::size_t kFrames = 4;    // u8
inline constexpr std::size_t kFlags = 5;     // u8
inline constexpr std::size_t kLayer = 6;     // u16
inline constexpr std::size_t kColour = 8;    // u8 x 3
inline constexpr std::size_t kId = 11;       // s8
inline constexpr std::size_t kOffsetX = 12;  // s16
inline constexpr std::size_t kOffsetY = 14;  // s16
inline constexpr std::size_t kFrameTable = 16;
inline constexpr std::size_t kFrameBytes = 12;
inline constexpr int kMaxFrames = 12;
// Inside a frame.
inline constexpr std::size_t kFrameTile = 0;      // u16
inline constexpr std::size_t kFrameDuration = 2;  // u16
inline constexpr std::size_t kFrameColour = 4;    // u8 x 3
inline constexpr std::size_t kFrameLayer = 7;     // u8
inline constexpr std::size_t kFrameOffsetX = 8;   // s16
inline constexpr std::size_t kFrameOffsetY = 10;  // s16
// Flag bits.
inline constexpr std::uint8_t kFlagPingPong = 0x01;
inline constexpr std::uint8_t kFlagPlayOnce = 0x02;
inline constexpr std::uint8_t kFlagToEnd = 0x10;  // set by the two plays that jump to the end
inline constexpr std::uint8_t kFlagHeld = 0x80;   // the low seven bits then hold the frame
inline constexpr std::uint8_t kHeldFrameMask = 0x7F;
}  // namespace bg_cell

/// A colour cycle (332 bytes).
namespace bg_cycle {
inline constexpr std::size_t kBytes = 332;
inline constexpr std::size_t kFrames = 2;  // u16
inline constexpr std::size_t kTimer = 4;   // u16
inline constexpr std::size_t kFrameTable = 136;
inline constexpr std::size_t kFrameBytes = 8;
inline constexpr int kMaxFrames = 24;
inline constexpr std::size_t kFrameDuration = 0;  // u16
inline constexpr std::size_t kFrameColour = 2;    // u8 x 3
inline constexpr std::size_t kCurrent = 328;      // u8 x 3
inline constexpr std::size_t kPingPong = 331;     // u8: exactly 1 means ping-pong
}  // namespace bg_cycle

inline constexpr int kBgLayers = 16;
inline constexpr int kBgBlendModes = 4;
/// An override or parallax value that means "none".
inline constexpr std::int16_t kBgNoOverride = 30000;
/// The scheduler priority of the renderer (after the actors).
inline constexpr int kBgRendererPriority = 3;
/// The screen the background scrolls under.
inline constexpr int kBgScreenWidth = 320;
inline constexpr int kBgScreenHeight = 240;
inline constexpr int kBgView224Height = 224;

/// The colour cycles' speed at 100 percent.
inline constexpr std::int32_t kColourRateFull = 100;

/// Byte offsets of the background state in the script globals (written by save_state).
namespace bg_saved {
inline constexpr std::size_t kOverrideX = 10;  // s16
inline constexpr std::size_t kOverrideY = 22;  // s16
inline constexpr std::size_t kView224 = 105;   // u8
inline constexpr std::size_t kTargetX = 116;   // u16
inline constexpr std::size_t kTargetY = 118;   // u16
inline constexpr std::size_t kFollow = 120;    // s32
inline constexpr std::size_t kPropX = 124;     // u8
inline constexpr std::size_t kPropY = 125;     // u8
inline constexpr std::size_t kMultiply = 133;  // u8
inline constexpr std::size_t kTint = 134;      // u8 x 3
inline constexpr std::size_t kTintOn = 148;    // u8: the field's background-tint-active flag
}  // namespace bg_saved

// ---- Background renderer ----

/// The field background renderer: one per field map, made by map loading, run by the scheduler at priority 3.
class BgRenderer : public Task {
 public:
  /// Fields at their creation values; the caller (bg_renderer_create) schedules and installs it.
  BgRenderer();
  /// Leaves the scheduler and stops being the current renderer.
  ~BgRenderer() override;
  /// One frame: steps the cells and colour cycles by the frames of this tick, then draws the pieces.
  void update() override;
  /// After the map data has loaded: the layers' draw-mode words, the shake off, the initial follow height.
  void setup_layers();
  /// The scroll rule: scroll and margins from the target, the proportional switches, the overrides and the
  /// shake (which draws from the random generator in frames that have ticks).
  void apply_scroll();
  /// The map position at the screen's top-left corner (each wrapped to 16 bits); (0, 0) without map data.
  void screen_origin(int& x, int& y) const;
  /// Tint mode 0 (none) or else applied.
  void set_tint_mode(int mode);
  /// The tint and the field's clear colour (each value times the header's factor / 128, limited to 0-255).
  void set_tint_colour(int red, int green, int blue);
  /// The state into the script globals, and the cells' live heads into a new saved-cells buffer.
  void save_state();
  /// The state back from the script globals (tint mode 0), the scroll rule run, then the cells' heads from
  /// handoff block 16 when it exists (the block is freed and released either way).
  void restore_state();

  std::uint16_t target_x = 0;  // camera target in map pixels
  std::uint16_t target_y = 0;
  std::int16_t scroll_x = 0;  // background pixel at the screen's left edge
  std::int16_t scroll_y = 0;
  std::int16_t margin_x = 0;  // centring margin of a background smaller than the screen
  std::int16_t margin_y = 0;
  /// Draw-mode (texture page) word per blend mode and layer.
  std::array<std::array<std::uint32_t, kBgLayers>, kBgBlendModes> mode_words{};
  std::uint16_t proportional_x = 1;  // 0: the target stays centred
  std::uint16_t proportional_y = 1;
  std::int32_t follow_height = 0;  // 1.12 y of what the camera follows (kept for the scripts)
  std::uint8_t tint_mode = 0;
  std::uint8_t tint_multiply = 1;  // 0: the tint replaces the colour
  std::array<std::uint8_t, 3> tint{};
  std::uint8_t shake = 0;     // amplitude in pixels
  std::uint8_t view_224 = 1;  // the vertical scroll uses a 224-line view (else 240)
  std::int16_t override_x = kBgNoOverride;
  std::int16_t override_y = kBgNoOverride;
};

/// The current renderer, or null.
BgRenderer* bg_renderer();
/// Makes a new renderer (deleting the previous one), schedules it at priority 3, resets the scene flags to
/// their creation values and installs the renderer's screen hooks.
BgRenderer* bg_renderer_create();
/// Unschedules and deletes the current renderer; nothing when there is none.
void bg_renderer_destroy();

/// The view-origin hook: the current renderer's screen origin; out unchanged without a renderer or map data.
void bg_view_origin_hook(std::int16_t& x, std::int16_t& y);
/// The tint-mode hook: set_tint_mode on the current renderer.
void bg_tint_mode_hook(int mode);
/// The tint-colour hook: set_tint_colour on the current renderer.
void bg_tint_colour_hook(int red, int green, int blue);
/// The screen fade's tint hook (installed by bg_renderer_create): the tint mode follows `on`, and while it
/// is on the tint colour follows (r, g, b).
void bg_fade_tint_hook(std::int16_t r, std::int16_t g, std::int16_t b, bool on);

// ---- Animation services (the cells whose id byte equals `id`) ----

/// The first such cell's frame (flags & 0x7F); -1 when no cell has the id or there is no map data; 0 without a
/// renderer.
int bg_anim_frame(const BgRenderer* renderer, int id);
/// Every such cell: flags = f | 0x80 for f > 0, else the complement of f as a byte; for a frame f of the cell
/// its live fields are copied from that frame.
void bg_anim_set_frame_body(BgRenderer* renderer, int id, int f);
/// Every such cell starts a play of kind 0-3 (other kinds change nothing).
void bg_anim_start(BgRenderer* renderer, int id, int kind);
/// The first such cell's state: the kind it was last started with; -1 when no cell has the id; 0 without a
/// renderer.
int bg_anim_state(const BgRenderer* renderer, int id);

// ---- Saved cells (handoff block 16) ----

/// The cells' live heads kept across a battle: u32 total size (16 x cells + 4), then the 16-byte heads.
struct BgSavedCells {
  std::vector<std::uint8_t> bytes;
};
/// Hands the saved cells over and forgets them (null when none are kept).
std::unique_ptr<BgSavedCells> bg_take_saved_cells();
/// The saved cells that save_state made and nobody took yet (null when none; tests).
const BgSavedCells* bg_saved_cells();
/// Puts saved cells into the handoff store under id 16 with their free function; false (the cells are
/// freed) when the store is full.
bool bg_saved_cells_hand_off(HandoffStore& store, std::unique_ptr<BgSavedCells> cells);
/// The free function the saved cells are stored with.
void bg_saved_cells_free(void* block);

// ---- Pieces of the per-frame work (tests) ----

/// Steps every cell by `frames`, in table order (held cells skipped).
void bg_step_cells(BlockView map, int frames);
/// Steps every colour cycle by `frames` at `rate` percent.
void bg_step_colour_cycles(BlockView map, int frames, std::int32_t rate);

/// The renderer, the saved cells and the scene flags back to their start state (tests).
void bg_renderer_reset_for_tests();

}  // namespace kv::game::field
