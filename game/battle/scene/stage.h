// The battle stage: its globals (models, palettes, lights, floor grid, obstacle volumes, texture animation,
// stage sprite set, glow), the stage op list that fills them at battle start, the per-frame stage pass and the
// floor-height look-up.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/base/fixed_units.h"

namespace kv::game::battle {

/// One backdrop rectangle of op 4 (video-memory words, image position already added).
struct StageRect {
  std::uint16_t x = 0, y = 0, w = 0, h = 0;
};

/// One texture-animation source rectangle of op 10.
struct StageFrame {
  std::int16_t x = 0, y = 0, w = 0, h = 0;
};

/// The video-memory destination of one animation slot.
struct StageTarget {
  std::int32_t x = 0, y = 0;
};

/// Obstacle volume kinds.
inline constexpr std::uint8_t kVolumeUnused = 0;
inline constexpr std::uint8_t kVolumeSolid = 1;  // op 11, also the hazards' boxes
inline constexpr std::uint8_t kVolumeSlab = 2;   // op 17, also the hazards' slabs

/// One obstacle volume: its two corners (world units x 4096) and its kind.
struct StageVolume {
  std::int32_t x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
  std::uint8_t kind = kVolumeUnused;
};

inline constexpr int kStageVolumes = 24;
inline constexpr int kStageAnimFrames = 32;
inline constexpr int kStageAnimSlots = 4;
inline constexpr std::uint8_t kStageAnimUnused = 255;
inline constexpr int kStagePaletteWords = 16;
/// Texture-page offset set once an op-1 image is loaded.
inline constexpr std::int16_t kStageTexturePageOffset = 5;
/// First free palette row of the op state.
inline constexpr std::int16_t kStagePaletteRow = 480;
/// Palette row and image position of the stage sprite set's image table (op 13).
inline constexpr int kStageSetPaletteY = 488;
inline constexpr int kStageSetImageX = 640;

/// Indexes into `StageGlobals::area`.
inline constexpr int kAreaXMin = 0;
inline constexpr int kAreaZMin = 1;
inline constexpr int kAreaXMax = 2;
inline constexpr int kAreaZMax = 3;

/// The stage of the current battle; one instance (stage_globals). Fields in the order the stage uses them.
struct StageGlobals {
  std::array<std::uint16_t, kStagePaletteWords> palette_words{};  // [0] is every stage model's CLUT offset
  std::uint16_t image_count = 0;
  std::int16_t texture_page_offset = 0;
  std::vector<std::vector<std::uint8_t>> models;  // model 0 is the stage, later ones are props of stage shots
  std::uint16_t backdrop_clut = 0;
  std::uint8_t backdrop_flag = 0;
  std::uint8_t backdrop_mode = 0;  // op 4: low byte of its first u16
  std::array<std::uint16_t, 3> backdrop_settings{};
  std::vector<StageRect> backdrop_rects;
  std::uint8_t lights_changed = 0;
  std::vector<std::uint8_t> floor_grid;
  std::uint8_t floor_present = 0;
  std::array<std::int32_t, 4> area{};  // x min, z min, x max, z max (world units x 4096)
  std::array<StageFrame, kStageAnimFrames> anim_frames{};
  std::array<std::int16_t, kStageAnimFrames> anim_durations{};
  std::array<StageTarget, kStageAnimSlots> anim_targets{};
  std::array<std::uint8_t, kStageAnimSlots> anim_start{};
  std::array<std::uint8_t, kStageAnimSlots> anim_current{};
  std::array<std::uint8_t, kStageAnimSlots> anim_end{};
  std::array<std::int16_t, kStageAnimSlots> anim_countdown{};
  std::array<StageVolume, kStageVolumes> volumes{};
  std::uint8_t volume_count = 0;
  std::vector<std::uint8_t> set_bytes;
  std::array<std::vector<std::uint8_t>, 3> set_blocks;
  std::uint8_t set_flag = 0;
  std::uint8_t glow_flag = 0;
  std::array<std::int32_t, 3> glow_position{};
  std::uint16_t glow_size = 0;
  std::uint32_t glow_colour = 0;
  std::uint8_t glow_strength = 0;
  std::int16_t glow_cosine = 0;  // 1.12
};

/// The stage op state that the load keeps between ops.
struct StageOpState {
  std::int16_t palette_x = 0;
  std::int16_t palette_y = kStagePaletteRow;
  std::uint16_t image_x = 0;
  std::uint16_t image_y = 0;
  std::int32_t light_count = 0;
  std::int32_t frame_counter = 0;
  std::int32_t slot_counter = 0;
};

/// The one StageGlobals record.
StageGlobals& stage_globals();

/// Battle start: clears the stage globals to zero (vectors emptied) and marks the four animation slots unused
/// (start 255).
void stage_globals_reset();

/// Resets the op state (palette row (0, 480), image position 0, counters 0) and the stage's volume count to 0.
void stage_op_state_reset(StageOpState& state);

/// Runs the stage op list of `data`; the offset just past the end op, or 0 when the list ran off the data, met
/// an unknown op or an op whose record reaches past the data (each reported once).
std::uint32_t run_stage_ops(StageOpState& state, std::span<const std::uint8_t> data);

/// Block 0 of the compressed data starting at `offset` of `data`; empty when the offset is outside the data or
/// no block can be unpacked there.
std::vector<std::uint8_t> stage_data_block(std::span<const std::uint8_t> data, std::uint32_t offset);

/// Floor height (1.12) under whole-unit (x, z) from the floor grid; 0 outside the grid, without a grid, or for a
/// grid with a cell width or depth of 0.
runtime::Fx12 stage_floor_height(runtime::Whole x, runtime::Whole z);
/// Floor height (1.12) under a 1.12 point: its x and z taken to whole units (floored), then the floor grid.
runtime::Fx12 stage_floor_under(runtime::Fx12 x, runtime::Fx12 z);

/// Per-frame stage pass: stage model 0 into the scene list, then the texture-animation slots step by the
/// frame's ticks; a slot whose frames never add up to a positive length is marked unused (reported once).
void draw_stage();

}  // namespace kv::game::battle
