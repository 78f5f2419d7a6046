// The battle stage: stage globals, the stage op list, the per-frame stage pass and the floor-height look-up.
#include "game/battle/scene/stage.h"

#include <algorithm>
#include <optional>
#include <string>

#include "disc/slz.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/units/party_loader.h"
#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

namespace {

using runtime::ByteSpan;
using runtime::s16le_or_zero;
using runtime::u16le_or_zero;
using runtime::u32le_or_zero;
using runtime::u8_or_zero;

// Stage op numbers.
constexpr std::uint32_t kOpEnd = 0;
constexpr std::uint32_t kOpImage = 1;
constexpr std::uint32_t kOpModel = 2;
constexpr std::uint32_t kOpBackdropImage = 3;
constexpr std::uint32_t kOpBackdropRects = 4;
constexpr std::uint32_t kOpFarColour = 5;
constexpr std::uint32_t kOpBackground = 6;
constexpr std::uint32_t kOpBackColour = 7;
constexpr std::uint32_t kOpLightVector = 8;
constexpr std::uint32_t kOpFloor = 9;
constexpr std::uint32_t kOpAnimation = 10;
constexpr std::uint32_t kOpVolume = 11;
constexpr std::uint32_t kOpPalette = 12;
constexpr std::uint32_t kOpSpriteSet = 13;
constexpr std::uint32_t kOpLightAngles = 14;
constexpr std::uint32_t kOpGlow = 15;
constexpr std::uint32_t kOpAltBackground = 16;
constexpr std::uint32_t kOpSlabVolume = 17;
// Sizes kRecordSize and bounds the op check in run_stage_ops, so a new op number has to raise it
// and add its record size to the table.
constexpr std::uint32_t kLastOp = kOpSlabVolume;

// Fixed record sizes by op (ops 4 and 10 have a fixed head followed by a list).
constexpr std::array<std::uint32_t, kLastOp + 1> kRecordSize = {4, 12, 8,  12, 12, 12, 20, 8, 16,
                                                                8, 8,  16, 8,  20, 12, 20, 8, 16};

// Compared as one 32-bit word, so a rectangle whose x and y are both 0xFFFF can't be stored: it
// would end the list.
constexpr std::uint32_t kListEndMarker = 0xFFFFFFFFu;
// A palette at a raw stage-data offset: its 256 entries start 20 bytes after the offset.
constexpr std::size_t kPaletteSkip = 20;
// The view globals hold three lights; a stage asking for more is refused.
constexpr std::int32_t kViewLights = 3;
// Sane stage data ends an animation advance within one pass over its (at most 256) frame indexes; far more
// steps mean frames that never add up to a positive length.
constexpr int kAnimStepLimit = 4096;

// Takes the offset of the record's start, not of the list entry that failed, so the message leads
// to the op itself.
void report_bounds(std::uint32_t op, std::size_t offset) {
  runtime::warn_once("battle-stage-op-bounds", "battle: stage op " + std::to_string(op) + " at offset " +
                                                   std::to_string(offset) + " reaches past the end of the stage data");
}

// Ops 1 and 3: an image with its palette from the block at the record's offset.
void image_op(StageOpState& state, ByteSpan data, std::size_t at, bool backdrop) {
  StageGlobals& g = stage_globals();
  const std::uint16_t x = u16le_or_zero(data, at + 4);
  const std::uint16_t y = u16le_or_zero(data, at + 6);
  const std::vector<std::uint8_t> block = stage_data_block(data, u32le_or_zero(data, at + 8));
  // Four bytes hold the mode and the palette count. A shorter block, including the empty one of a
  // failed unpack, leaves globals and op state as they were, so the palette row and the image
  // count don't advance.
  if (block.size() < 4) return;
  const ByteSpan b(block);
  const int mode = u16le_or_zero(b, 0) & 3;
  const std::uint16_t n = u16le_or_zero(b, 2);
  if (n != 0) {
    const auto clut = static_cast<std::uint16_t>(span_upload_clut(b, 4, state.palette_x, state.palette_y));
    if (backdrop) {
      g.backdrop_clut = clut;
    } else {
      // Indexed by the count before this image is added, so the first op 1 fills word 0, the one
      // draw_stage passes with the stage model. The mask wraps the 17th image back to word 0.
      g.palette_words[g.image_count & (kStagePaletteWords - 1)] = clut;
    }
    // Moves on only when a palette was uploaded. Ops 1, 3 and 12 share this row, so their order in
    // the list decides where each palette lands.
    state.palette_y = static_cast<std::int16_t>(state.palette_y + 1);
  }
  if (backdrop) {
    // Kept for op 4, which adds this position to its rectangles; op 3 therefore has to come before
    // op 4 in the list.
    state.image_x = x;
    state.image_y = y;
    g.backdrop_flag = 1;
  } else {
    // Counts images without a palette too, so such an image leaves its palette word unchanged and
    // the next one uses the following word.
    g.image_count = static_cast<std::uint16_t>(g.image_count + 1);
    g.texture_page_offset = kStageTexturePageOffset;
  }
  // The image's width and height follow the n two-byte palette entries. With n = 16 they sit at
  // bytes 36 and 38, and the pixels start at 40.
  const std::size_t header = 2 * static_cast<std::size_t>(n) + 4;
  if (runtime::range_fits(block.size(), header, 4)) {
    // A 16-bit video-memory word holds four 4-bit, two 8-bit or one 16-bit pixel. A stored width
    // of 64 becomes 256 pixels in mode 0 and 128 in mode 1.
    const std::int32_t mult = mode == 0 ? 4 : (mode == 1 ? 2 : 1);
    span_upload_image(b, header + 4, mode, 0, x, y, u16le_or_zero(b, header) * mult, u16le_or_zero(b, header + 2));
  }
  psyq::gpu_sync(0);
}

// Ops 8 and 14: one light into the next slot of the view globals.
void light_op(StageOpState& state, const psyq::GteVec16& dir, const Rgb16& colour) {
  if (state.light_count >= kViewLights) {
    // The view globals keep three lights; a fourth would land beyond them.
    runtime::warn_once("battle-stage-light", "battle: stage light op beyond the third light refused");
    return;
  }
  ViewGlobals& v = view_globals();
  const int n = state.light_count;
  // Bit n marks light n as set: the third light has n = 2 and adds 0x04. Bits that are already set
  // stay set.
  v.light_flags = static_cast<std::uint8_t>(v.light_flags | (1u << n));
  v.light_dir[static_cast<std::size_t>(n)] = dir;
  v.light_colour[static_cast<std::size_t>(n)] = colour;
  state.light_count += 1;
  stage_globals().lights_changed = 1;
}

// Ops 11 and 17 share this record layout and differ only in the kind stored. The corners are kept
// in the order the record gives them, without sorting minimum and maximum.
void volume_op(ByteSpan data, std::size_t at, std::uint8_t kind) {
  StageGlobals& g = stage_globals();
  if (g.volume_count >= kStageVolumes) return;  // further volumes are ignored, their records consumed
  StageVolume& v = g.volumes[g.volume_count];
  // Whole units become world units x 4096: 10 is stored as 40960. The largest 16-bit value times
  // 4096 still fits in 32 bits.
  v.x0 = s16le_or_zero(data, at + 4) * 4096;
  v.y0 = s16le_or_zero(data, at + 6) * 4096;
  v.z0 = s16le_or_zero(data, at + 8) * 4096;
  v.x1 = s16le_or_zero(data, at + 10) * 4096;
  v.y1 = s16le_or_zero(data, at + 12) * 4096;
  v.z1 = s16le_or_zero(data, at + 14) * 4096;
  v.kind = kind;
  g.volume_count = static_cast<std::uint8_t>(g.volume_count + 1);
}

void sprite_set_op(ByteSpan data, std::size_t at) {
  StageGlobals& g = stage_globals();
  g.set_flag = 1;
  const std::uint32_t start = u32le_or_zero(data, at + 4);
  // Serves twice: it ends the raw bytes that begin at start, and it is the offset of the first
  // compressed block.
  const std::uint32_t end = u32le_or_zero(data, at + 8);
  // A range that is reversed or leaves the data keeps the old set_bytes, while the three blocks
  // below are still replaced.
  if (end <= data.size() && end >= start) g.set_bytes.assign(data.begin() + start, data.begin() + end);
  g.set_blocks[0] = stage_data_block(data, end);
  g.set_blocks[1] = stage_data_block(data, u32le_or_zero(data, at + 12));
  g.set_blocks[2] = stage_data_block(data, u32le_or_zero(data, at + 16));
  const std::vector<std::uint8_t>& table = g.set_blocks[2];
  if (table.size() >= 8) {
    const ByteSpan t(table);
    const std::uint32_t pal = u32le_or_zero(t, 0);
    const std::uint32_t img = u32le_or_zero(t, 4);
    // Uses a fixed row, not the op state's. That counter starts at 480, so it can hand out eight
    // rows, 480 to 487, before it reaches this one.
    span_upload_clut(t, 4 + static_cast<std::size_t>(pal), 0, kStageSetPaletteY);
    if (runtime::range_fits(table.size(), img, 4)) {
      // Width and height go in as stored, without the factor of 4 that image_op applies in mode 0.
      span_upload_image(t, static_cast<std::size_t>(img) + 4, 0, 0, kStageSetImageX, 0, u16le_or_zero(t, img),
                        u16le_or_zero(t, img + 2));
    }
    psyq::gpu_sync(0);
  }
}

}  // namespace

StageGlobals& stage_globals() {
  static StageGlobals globals;
  return globals;
}

void stage_globals_reset() {
  StageGlobals& g = stage_globals();
  g = StageGlobals{};
  // A zeroed start would mean a slot whose list begins at frame 0, and draw_stage would try to
  // play it. 255 makes it skip the slot until op 10 fills it.
  g.anim_start.fill(kStageAnimUnused);
}

void stage_op_state_reset(StageOpState& state) {
  state = StageOpState{};
  // Only the count is cleared. Old volume records keep their contents, kind included, until
  // volume_op overwrites them, so readers have to stop at the count.
  stage_globals().volume_count = 0;
}

std::vector<std::uint8_t> stage_data_block(std::span<const std::uint8_t> data, std::uint32_t offset) {
  if (offset >= data.size()) return {};
  auto block = disc::slz_load_entry(data, offset, 0);
  if (!block) return {};
  // The explicit move hands over the unpacked bytes; returning *block alone would copy them.
  return std::move(*block);
}

// Walks records that each start with a 32-bit op number. Results go straight into the stage and
// view globals, so a list that fails midway leaves the effects of its earlier ops in place. The
// return value 0 can't be mistaken for success, because even a list with nothing but the end op
// returns 4.
std::uint32_t run_stage_ops(StageOpState& state, std::span<const std::uint8_t> data) {
  StageGlobals& g = stage_globals();
  ViewGlobals& v = view_globals();
  const std::size_t size = data.size();
  std::size_t at = 0;
  while (runtime::range_fits(size, at, 4)) {
    const std::uint32_t op = u32le_or_zero(data, at);
    // Has to come before the size look-up below, which uses op as an index into kRecordSize.
    if (op > kLastOp) {
      runtime::warn_once("battle-stage-op", "battle: unknown stage op " + std::to_string(op));
      return 0;
    }
    // Every record's fixed fields must lie inside the stage data.
    if (!runtime::range_fits(size, at, kRecordSize[op])) {
      report_bounds(op, at);
      return 0;
    }
    // Starts just past the fixed part of the record; ops 4 and 10 push it on past their lists.
    std::size_t next = at + kRecordSize[op];
    switch (op) {
      case kOpEnd:
        return static_cast<std::uint32_t>(next);
      case kOpImage:
        image_op(state, data, at, false);
        break;
      case kOpModel:
        // An empty block is appended as well, so a model's index matches the order of the op 2
        // records. Since models are only ever appended here, a list run without
        // stage_globals_reset would leave the previous stage as model 0.
        g.models.push_back(stage_data_block(data, u32le_or_zero(data, at + 4)));
        break;
      case kOpBackdropImage:
        image_op(state, data, at, true);
        break;
      case kOpBackdropRects: {
        g.backdrop_mode = static_cast<std::uint8_t>(u16le_or_zero(data, at + 4));
        g.backdrop_settings = {u16le_or_zero(data, at + 6), u16le_or_zero(data, at + 8), u16le_or_zero(data, at + 10)};
        // A later op 4 replaces the rectangles of an earlier one; it doesn't add to them.
        g.backdrop_rects.clear();
        for (;;) {
          // A list without its end marker ends the op list with the data.
          if (!runtime::range_fits(size, next, 4)) return 0;
          if (u32le_or_zero(data, next) == kListEndMarker) {
            next += 4;
            break;
          }
          if (!runtime::range_fits(size, next, 8)) {
            report_bounds(op, at);
            return 0;
          }
          // Positions in the list are relative to the op 3 image: x 16 with image_x 320 is stored
          // as 336. Width and height are taken unchanged.
          g.backdrop_rects.push_back({static_cast<std::uint16_t>(u16le_or_zero(data, next) + state.image_x),
                                      static_cast<std::uint16_t>(u16le_or_zero(data, next + 2) + state.image_y),
                                      u16le_or_zero(data, next + 4), u16le_or_zero(data, next + 6)});
          next += 8;
        }
        break;
      }
      case kOpFarColour:
        v.far_colour = {u8_or_zero(data, at + 4), u8_or_zero(data, at + 5), u8_or_zero(data, at + 6)};
        v.depth_cue_distance = u16le_or_zero(data, at + 8);
        v.depth_cue_flag = 1;
        break;
      case kOpBackground:
        v.background_colour = {u8_or_zero(data, at + 4), u8_or_zero(data, at + 5), u8_or_zero(data, at + 6)};
        v.cull_tolerance = u16le_or_zero(data, at + 8);
        // Four values at bytes 12 to 18 in the order of the kArea indexes: x min, z min, x max, z
        // max.
        for (int i = 0; i < 4; ++i) g.area[static_cast<std::size_t>(i)] = s16le_or_zero(data, at + 12 + 2 * i) * 4096;
        break;
      case kOpBackColour:
        v.back_colour = {u8_or_zero(data, at + 4), u8_or_zero(data, at + 5), u8_or_zero(data, at + 6)};
        break;
      case kOpLightVector: {
        const psyq::GteVec16 dir{s16le_or_zero(data, at + 4), s16le_or_zero(data, at + 6), s16le_or_zero(data, at + 8)};
        // Scaled by 4, so a full byte gives 1020; op 14 scales by 16 and reaches 4080.
        const Rgb16 colour{static_cast<std::int16_t>(u8_or_zero(data, at + 12) * 4),
                           static_cast<std::int16_t>(u8_or_zero(data, at + 13) * 4),
                           static_cast<std::int16_t>(u8_or_zero(data, at + 14) * 4)};
        light_op(state, dir, colour);
        break;
      }
      case kOpFloor:
        g.floor_grid = stage_data_block(data, u32le_or_zero(data, at + 4));
        // Set even when the block came back empty, which is why stage_floor_height also checks the
        // grid's size.
        g.floor_present = 1;
        break;
      case kOpAnimation: {
        // The mask wraps the slot number, so a fifth animation op takes over slot 0.
        const std::size_t slot = static_cast<std::size_t>(state.slot_counter & (kStageAnimSlots - 1));
        g.anim_start[slot] = g.anim_current[slot] = static_cast<std::uint8_t>(state.frame_counter);
        g.anim_targets[slot] = {s16le_or_zero(data, at + 4), s16le_or_zero(data, at + 6)};
        for (;;) {
          if (!runtime::range_fits(size, next, 4)) break;  // the frame list ends with the data
          const std::uint32_t duration = u32le_or_zero(data, next);
          // A duration of 0 ends the list and takes only its own four bytes, so this test comes
          // before the check for a full 12-byte frame.
          if (duration == 0) {
            next += 4;
            break;
          }
          if (!runtime::range_fits(size, next, 12)) {
            report_bounds(op, at);
            return 0;
          }
          // All slots share one pool of 32 frames. The counter keeps running and is masked only on
          // access, so a 33rd frame overwrites frame 0.
          const std::size_t i = static_cast<std::size_t>(state.frame_counter & (kStageAnimFrames - 1));
          g.anim_durations[i] = static_cast<std::int16_t>(duration);
          const std::int16_t x0 = s16le_or_zero(data, next + 4), y0 = s16le_or_zero(data, next + 6);
          const std::int16_t x1 = s16le_or_zero(data, next + 8), y1 = s16le_or_zero(data, next + 10);
          // The record gives two corners, while the copy in draw_stage needs a size: x 640 to 672
          // becomes a width of 32.
          g.anim_frames[i] = {x0, y0, static_cast<std::int16_t>(x1 - x0), static_cast<std::int16_t>(y1 - y0)};
          state.frame_counter += 1;
          next += 12;
        }
        // Makes the first draw_stage pass advance at once. That pass steps before it copies, so
        // with two or more frames of positive length the second is shown first.
        g.anim_countdown[slot] = 0;
        // Exclusive end, one past the slot's last frame: three frames starting at 4 give an end of
        // 7.
        g.anim_end[slot] = static_cast<std::uint8_t>(state.frame_counter);
        state.slot_counter += 1;
        break;
      }
      case kOpVolume:
        volume_op(data, at, kVolumeSolid);
        break;
      case kOpPalette: {
        // Added in 64 bits, so an offset near the 32-bit limit can't wrap round and pass the size
        // check.
        const std::uint64_t pal = static_cast<std::uint64_t>(u32le_or_zero(data, at + 4)) + kPaletteSkip;
        if (pal < size) span_upload_clut(data, static_cast<std::size_t>(pal), state.palette_x, state.palette_y);
        // Moves on even when the offset was outside the data and nothing was uploaded, so later
        // palettes keep their rows.
        state.palette_y = static_cast<std::int16_t>(state.palette_y + 1);
        break;
      }
      case kOpSpriteSet:
        sprite_set_op(data, at);
        break;
      case kOpLightAngles: {
        // Degrees to 12-bit angles.
        const std::int32_t yaw = u16le_or_zero(data, at + 4) * 512 / 45;
        const std::int32_t pitch = u16le_or_zero(data, at + 6) * 512 / 45;
        const std::int32_t cp = battle_cos(pitch);
        // Each product of two 1.12 values has 24 fraction bits, and the shift by 12 brings it back
        // to 1.12. With yaw and pitch 0 the direction is (4096, 0, 0).
        const psyq::GteVec16 dir{static_cast<std::int16_t>(runtime::sra(cp * battle_cos(yaw), 12)),
                                 static_cast<std::int16_t>(battle_sin(pitch)),
                                 static_cast<std::int16_t>(runtime::sra(cp * battle_sin(yaw), 12))};
        const Rgb16 colour{static_cast<std::int16_t>(u8_or_zero(data, at + 8) * 16),
                           static_cast<std::int16_t>(u8_or_zero(data, at + 9) * 16),
                           static_cast<std::int16_t>(u8_or_zero(data, at + 10) * 16)};
        light_op(state, dir, colour);
        break;
      }
      case kOpGlow:
        g.glow_position = {s16le_or_zero(data, at + 4) * 4096, s16le_or_zero(data, at + 6) * 4096,
                           s16le_or_zero(data, at + 8) * 4096};
        g.glow_size = u16le_or_zero(data, at + 10);
        g.glow_colour = u32le_or_zero(data, at + 12);
        g.glow_strength = u8_or_zero(data, at + 16);
        // Converts whole degrees to a 12-bit angle, dropping the fraction (60 becomes 682), and
        // keeps only its cosine.
        g.glow_cosine = static_cast<std::int16_t>(battle_cos(s16le_or_zero(data, at + 18) * 4096 / 360));
        g.glow_flag = 1;
        break;
      case kOpAltBackground:
        v.alt_background_colour = {u8_or_zero(data, at + 4), u8_or_zero(data, at + 5), u8_or_zero(data, at + 6)};
        v.alt_background_flag = 1;
        break;
      case kOpSlabVolume:
        volume_op(data, at, kVolumeSlab);
        break;
      default:
        break;
    }
    at = next;
  }
  return 0;
}

runtime::Fx12 stage_floor_under(runtime::Fx12 x, runtime::Fx12 z) {
  // The fraction is dropped before the look-up, so every point within one whole unit gets the same
  // height: x = 10.75 is read as 10.
  return stage_floor_height(runtime::to_whole(x), runtime::to_whole(z));
}

runtime::Fx12 stage_floor_height(runtime::Whole whole_x, runtime::Whole whole_z) {
  const std::int32_t x = whole_x.value, z = whole_z.value;
  const StageGlobals& g = stage_globals();
  if (!g.floor_present || g.floor_grid.size() < 16) return runtime::Fx12{};
  const ByteSpan grid(g.floor_grid);
  // The grid's header holds the start corner, the end corner, the cell width and depth and the
  // number of heights per row. The 16-bit heights start at byte 16.
  const std::int32_t x0 = s16le_or_zero(grid, 0), z0 = s16le_or_zero(grid, 2);
  const std::int32_t x_end = s16le_or_zero(grid, 4), z_end = s16le_or_zero(grid, 6);
  const std::int32_t cw = u16le_or_zero(grid, 8), cd = u16le_or_zero(grid, 10);
  const std::int32_t row = s16le_or_zero(grid, 12);
  // The end edges are exclusive. Past this test dx and dz can't be negative, which the division
  // and remainder below rely on.
  if (x < x0 || x >= x_end || z < z0 || z >= z_end) return runtime::Fx12{};
  // A cell of width or depth 0 has no area to interpolate over.
  if (cw == 0 || cd == 0) {
    runtime::warn_once("battle-stage-floor-cell", "battle: stage floor grid with a cell width or depth of 0");
    return runtime::Fx12{};
  }
  const std::int32_t dx = x - x0, dz = z - z0;
  // Splits the distance into a cell number and a position inside that cell: dx = 130 with cells 64
  // wide gives cell 2, offset 2.
  const std::int32_t cx = dx / cw, fx = dx % cw;
  const std::int32_t cz = dz / cd, fz = dz % cd;
  const std::int64_t i = static_cast<std::int64_t>(cz) * row + cx;
  auto height = [&](std::int64_t k) -> std::int32_t {
    // Without this, index -1 would read byte 14, inside the header, and lower ones would turn into
    // huge offsets in the cast.
    if (k < 0) return 0;
    const std::int64_t off = 16 + 2 * k;
    return s16le_or_zero(grid, static_cast<std::size_t>(off));
  };
  const std::int32_t h00 = height(i), h01 = height(i + 1), h10 = height(i + row), h11 = height(i + row + 1);
  // Flat ground at 0 skips the arithmetic, which would give 0 too.
  if (h00 == 0 && h01 == 0 && h10 == 0 && h11 == 0) return runtime::Fx12{};
  using runtime::wrap_add;
  using runtime::wrap_mul;
  // Bilinear blend that stays multiplied by cell width and depth until the single division at the
  // end, so it rounds once. With cw = 64, fx = 16 and heights 10 and 18, near_row is 48 * 10 + 16
  // * 18 = 768, which is 12 * 64. If far_row is 1280 (20 * 64), cd = 32 and fz = 8, the sum is
  // 28672, and dividing by 2048 gives 14.
  const std::int32_t near_row = wrap_add(wrap_mul(cw - fx, h00), wrap_mul(fx, h01));
  const std::int32_t far_row = wrap_add(wrap_mul(cw - fx, h10), wrap_mul(fx, h11));
  const std::int32_t sum = wrap_add(wrap_mul(near_row, cd - fz), wrap_mul(far_row, fz));
  // The interpolated height is in whole units; the caller gets it in 1.12.
  return runtime::from_whole(runtime::Whole{runtime::console_div(sum, wrap_mul(cw, cd))});
}

void draw_stage() {
  StageGlobals& g = stage_globals();
  ViewGlobals& v = view_globals();
  BattleGlobals& bg = battle_globals();
  set_lights_default(v.stage_angles);
  psyq::LongVector position{};
  psyq::LongVector angles = v.stage_angles;
  const psyq::LongVector scale{4096, 4096, 4096};
  set_model_transform(position, angles, scale);
  // The list may have had no op 2, or its block may have failed to unpack; either way the
  // animation slots below still run.
  if (!g.models.empty() && !g.models[0].empty()) {
    render_model(bg.scene_list, g.models[0], g.palette_words[0], static_cast<std::uint16_t>(g.texture_page_offset),
                 v.depth_cue_flag != 0, 0);
  }
  for (std::size_t s = 0; s < kStageAnimSlots; ++s) {
    if (g.anim_start[s] == kStageAnimUnused) continue;
    if (g.anim_countdown[s] <= 0) {
      // The advance ends only on a frame of positive length; an empty frame list or frames that all last 0
      // (or less) would never end it, so such a slot is given up with a report.
      std::int32_t countdown = g.anim_countdown[s];
      int steps = 0;
      do {
        g.anim_current[s] = static_cast<std::uint8_t>(g.anim_current[s] + 1);
        // Wraps to the slot's own first frame, so it never plays frames belonging to another slot.
        if (g.anim_current[s] >= g.anim_end[s]) g.anim_current[s] = g.anim_start[s];
        countdown += g.anim_durations[g.anim_current[s] & 31];
      } while (countdown <= 0 && ++steps < kAnimStepLimit);
      if (countdown <= 0) {
        runtime::warn_once("battle-stage-anim", "battle: stage texture animation slot " + std::to_string(s) +
                                                    " has no frame of non-zero length; slot skipped");
        // Stays in force on later frames, so the long search isn't repeated; op 10 or
        // stage_globals_reset sets the slot anew.
        g.anim_start[s] = kStageAnimUnused;
        continue;
      }
      g.anim_countdown[s] = static_cast<std::int16_t>(countdown);
      // When a large tick count passes several frames at once, only the one finally reached is
      // copied.
      const StageFrame& f = g.anim_frames[g.anim_current[s] & 31];
      const psyq::GpuRect rect{f.x, f.y, f.w, f.h};
      psyq::copy_vram_rect(&rect, g.anim_targets[s].x, g.anim_targets[s].y);
    }
    // Also runs in the pass that just copied a frame. With a duration of 4 and 2 ticks per pass
    // the countdown goes 4, 2, 0, and the third pass advances.
    g.anim_countdown[s] = static_cast<std::int16_t>(g.anim_countdown[s] - bg.ticks);
  }
}

}  // namespace kv::game::battle
