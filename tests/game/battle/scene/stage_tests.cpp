// Tests of the battle stage: the stage op list, the floor-height look-up and the per-frame texture animation.
#include "game/battle/scene/stage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_model_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/report_checks.h"
#include "tests/support/byte_writer.h"
#include "tests/support/disc_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleProgramImage;
using kv::test::DataBytes;
using kv::test::StageOpListBuilder;
using Bytes = std::vector<std::uint8_t>;
using runtime::Fx12;
using runtime::Whole;

/// The fields of one op record after its op number, little-endian.
class Fields {
 public:
  Fields& u8(std::uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Fields& u16(std::uint16_t v) {
    kv::test::bytes::append16(b_, v);
    return *this;
  }
  Fields& s16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
  Fields& u32(std::uint32_t v) {
    kv::test::bytes::put32(b_, b_.size(), v);
    return *this;
  }
  /// r, g, b and a pad byte.
  Fields& rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return u8(r).u8(g).u8(b).u8(0); }
  /// An op-4 rectangle entry.
  Fields& rect(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
    return u16(x).u16(y).u16(w).u16(h);
  }
  /// An op-10 frame record.
  Fields& frame(std::uint32_t duration, std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1) {
    return u32(duration).u16(x0).u16(y0).u16(x1).u16(y1);
  }
  operator DataBytes() const { return b_; }  // NOLINT: used where the builder takes the fields

 private:
  DataBytes b_;
};

using kv::test::Occurrences;

std::uint16_t& vram(int x, int y) { return psyq::gpu_state().vram[static_cast<std::size_t>(y) * 1024 + x]; }

class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    disc_ = kv::test::InstallBattleProgramImage(BattleProgramImage().math_tables());
  }
  void TearDown() override { reset(); }
  void reset() {
    runtime::warn_once_reset();
    kv::test::ClearBattleProgramImage();
    view_globals_reset();
    view_globals().zoom = 4096;
    stage_globals_reset();
    battle_globals_clear();
    std::fill(psyq::gpu_state().vram.begin(), psyq::gpu_state().vram.end(), std::uint16_t{0});
    psyq::frame_buffers_reset();
    psyq::gte_reset(psyq::gte_state());
  }
  /// Runs the list from a fresh op state; the return value of run_stage_ops.
  std::uint32_t run(const Bytes& data) {
    stage_op_state_reset(state_);
    return run_stage_ops(state_, data);
  }

  StageOpState state_;
  std::unique_ptr<kv::test::BuiltDisc> disc_;
};

/// Appends bytes at the end of the data and returns their offset.
std::uint32_t append(Bytes& data, const Bytes& bytes) {
  const auto at = static_cast<std::uint32_t>(data.size());
  data.insert(data.end(), bytes.begin(), bytes.end());
  return at;
}

// ---- Op list ----

TEST_F(StageTest, ColourAreaAndGlowOpsFillViewAndStageGlobals) {
  const Bytes data = StageOpListBuilder()
                         .op(5, Fields().rgb(10, 20, 30).u32(0x12345678))
                         .area(1, 2, 3, 0xABCD0102, -100, -200, 300, 400)
                         .op(7, Fields().rgb(7, 8, 9))
                         .op(16, Fields().rgb(4, 5, 6))
                         .op(15, Fields().s16(-2).s16(3).s16(4).u16(50).u32(0x00FFEEDD).u8(9).u8(0).s16(-60))
                         .build();
  EXPECT_EQ(run(data), 12u + 20 + 8 + 8 + 20 + 4);
  const ViewGlobals& v = view_globals();
  EXPECT_EQ((std::array{v.far_colour.r, v.far_colour.g, v.far_colour.b}), (std::array<std::uint8_t, 3>{10, 20, 30}));
  EXPECT_EQ(v.depth_cue_distance, 0x5678);
  EXPECT_EQ(v.depth_cue_flag, 1);
  EXPECT_EQ((std::array{v.background_colour.r, v.background_colour.g, v.background_colour.b}),
            (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(v.cull_tolerance, 0x0102);
  EXPECT_EQ((std::array{v.back_colour.r, v.back_colour.g, v.back_colour.b}), (std::array<std::uint8_t, 3>{7, 8, 9}));
  EXPECT_EQ((std::array{v.alt_background_colour.r, v.alt_background_colour.g, v.alt_background_colour.b}),
            (std::array<std::uint8_t, 3>{4, 5, 6}));
  EXPECT_EQ(v.alt_background_flag, 1);
  const StageGlobals& g = stage_globals();
  EXPECT_EQ(g.area, (std::array<std::int32_t, 4>{-100 * 4096, -200 * 4096, 300 * 4096, 400 * 4096}));
  EXPECT_EQ(g.glow_flag, 1);
  EXPECT_EQ(g.glow_position, (std::array<std::int32_t, 3>{-2 * 4096, 3 * 4096, 4 * 4096}));
  EXPECT_EQ(g.glow_size, 50);
  EXPECT_EQ(g.glow_colour, 0x00FFEEDDu);
  EXPECT_EQ(g.glow_strength, 9);
  // -60 degrees: -245760 / 360 = -682.67, truncated to -682; cos(-682) = sin(342) (floor would give sin(341)).
  EXPECT_EQ(g.glow_cosine, BattleProgramImage::sine_value(342));
}

TEST_F(StageTest, LightOpsFillThreeSlotsAndRefuseAFourth) {
  const auto s512 = static_cast<std::int16_t>(BattleProgramImage::sine_value(512));  // cos 45 = sin 45 degrees
  using V3 = std::array<std::int16_t, 3>;
  // Op 8 (-1, 2, -3) colour (1, 2, 3) x 4; op 14 yaw 45, pitch 0: (cos 0 cos 45 >> 12, sin 0, cos 0 sin 45 >> 12),
  // colour x 16; op 14 yaw 0, pitch 90: (cos 90 cos 0 >> 12, sin 90, cos 90 sin 0 >> 12) = (0, 4096, 0).
  const std::array<V3, 3> dirs = {V3{-1, 2, -3}, V3{s512, 0, s512}, V3{0, 4096, 0}};
  const std::array<V3, 3> colours = {V3{4, 8, 12}, V3{16, 32, 48}, V3{16, 32, 48}};
  struct Case {
    int lights;
    std::uint8_t flags;
    std::size_t reports;
  };
  for (const Case& c : {Case{1, 0x1, 0}, Case{3, 0x7, 0}, Case{5, 0x7, 1}}) {
    SCOPED_TRACE(c.lights);
    view_globals_reset();
    runtime::warn_once_reset();
    StageOpListBuilder b;
    for (int i = 0; i < c.lights; ++i) {
      if (i == 0)
        b.light(-1, 2, -3, 1, 2, 3);
      else if (i == 1)
        b.op(14, Fields().u16(45).u16(0).rgb(1, 2, 3));
      else if (i == 2)
        b.op(14, Fields().u16(0).u16(90).rgb(1, 2, 3));
      else
        b.light(100, 100, 100, 60, 60, 60);  // a fourth and a fifth light
    }
    kv::test::LogCapture log;
    run(b.build());
    const ViewGlobals& v = view_globals();
    EXPECT_EQ(v.light_flags, c.flags);
    for (std::size_t i = 0; i < 3; ++i) {
      const bool set = static_cast<int>(i) < c.lights;
      EXPECT_EQ((V3{v.light_dir[i].x, v.light_dir[i].y, v.light_dir[i].z}), set ? dirs[i] : V3{}) << "light " << i;
      EXPECT_EQ((V3{v.light_colour[i].r, v.light_colour[i].g, v.light_colour[i].b}), set ? colours[i] : V3{})
          << "light " << i;
    }
    EXPECT_EQ(stage_globals().lights_changed, 1);
    EXPECT_EQ(Occurrences(log.text(), "beyond the third light"), c.reports);
  }
}

TEST_F(StageTest, VolumesStopAtTwentyFourAndTheirRecordsAreConsumed) {
  StageOpListBuilder b;
  b.volume(11, -1, -2, -3, 4, 5, 6).volume(17, 10, 20, 30, 40, 50, 60);
  for (int i = 0; i < 23; ++i) b.volume(11, 1, 1, 1, 2, 2, 2);
  const Bytes data = b.op(7, Fields().rgb(1, 1, 1)).build();
  EXPECT_EQ(run(data), static_cast<std::uint32_t>(data.size()));
  const StageGlobals& g = stage_globals();
  EXPECT_EQ(g.volume_count, 24);
  const StageVolume& v0 = g.volumes[0];
  EXPECT_EQ((std::array{v0.x0, v0.y0, v0.z0, v0.x1, v0.y1, v0.z1}),
            (std::array<std::int32_t, 6>{-4096, -8192, -12288, 16384, 20480, 24576}));
  EXPECT_EQ(v0.kind, kVolumeSolid);
  EXPECT_EQ(g.volumes[1].kind, kVolumeSlab);
  EXPECT_EQ(g.volumes[1].z1, 60 * 4096);
  EXPECT_EQ(g.volumes[23].kind, kVolumeSolid);
  EXPECT_EQ(view_globals().back_colour.r, 1);  // the op after the ignored volume still ran
  // The op state's reset also empties the volume count.
  stage_op_state_reset(state_);
  EXPECT_EQ(g.volume_count, 0);
}

TEST_F(StageTest, ImageOpsUploadPalettesAndPixelsAndRememberTheBackdropPosition) {
  // Image 1: 4-bit, 2 palette entries, 1 word (4 pixels) wide, 2 rows, at (320, 10).
  // Backdrop image: 16-bit, no palette, 2 words wide, 1 row, at (500, 20); its rectangles move by (500, 20).
  // Image 2: 8-bit, 1 palette entry, 1 word (2 pixels) wide, 1 row, at (330, 10).
  const Bytes data =
      StageOpListBuilder()
          .image(1, 320, 10, 0, {0x1111, 0x2222}, 1, 2, 0xAB)
          .image(3, 500, 20, 2, {}, 2, 1, 0x12)
          .op(4, Fields().u16(0x1207).u16(1).u16(2).u16(3).rect(1, 2, 30, 40).rect(5, 6, 7, 8).u32(0xFFFFFFFF))
          .image(1, 330, 10, 1, {0x3333}, 1, 1, 0xCD)
          .build();
  EXPECT_EQ(run(data), 12u + 12 + 32 + 12 + 4);
  const StageGlobals& g = stage_globals();
  // Palette rows from 480 on: CLUT word = (x >> 4) | (y << 6).
  EXPECT_EQ(g.palette_words[0], 480 << 6);
  EXPECT_EQ(g.palette_words[1], 481 << 6);
  EXPECT_EQ(g.image_count, 2);
  EXPECT_EQ(g.texture_page_offset, 5);
  EXPECT_EQ(g.backdrop_clut, 0);  // no palette: no row taken
  EXPECT_EQ(g.backdrop_flag, 1);
  // The palette upload takes 512 bytes from byte 4 whatever n is: entry 2 is the image header's width (1).
  EXPECT_EQ((std::array{vram(0, 480), vram(1, 480), vram(2, 480)}), (std::array<std::uint16_t, 3>{0x1111, 0x2222, 1}));
  EXPECT_EQ(vram(0, 481), 0x3333);
  EXPECT_EQ((std::array{vram(320, 10), vram(320, 11), vram(321, 10)}),
            (std::array<std::uint16_t, 3>{0xABAB, 0xABAB, 0}));
  EXPECT_EQ((std::array{vram(500, 20), vram(501, 20), vram(502, 20)}),
            (std::array<std::uint16_t, 3>{0x1212, 0x1212, 0}));
  EXPECT_EQ((std::array{vram(330, 10), vram(331, 10)}), (std::array<std::uint16_t, 2>{0xCDCD, 0}));
  EXPECT_EQ(g.backdrop_mode, 0x07);
  EXPECT_EQ(g.backdrop_settings, (std::array<std::uint16_t, 3>{1, 2, 3}));
  ASSERT_EQ(g.backdrop_rects.size(), 2u);
  EXPECT_EQ((std::array{g.backdrop_rects[0].x, g.backdrop_rects[0].y, g.backdrop_rects[0].w, g.backdrop_rects[0].h}),
            (std::array<std::uint16_t, 4>{501, 22, 30, 40}));
  EXPECT_EQ((std::array{g.backdrop_rects[1].x, g.backdrop_rects[1].y}), (std::array<std::uint16_t, 2>{505, 26}));
}

TEST_F(StageTest, ShortOrMissingImageBlocksAreSkippedButTheirRecordsConsumed) {
  // A 2-byte block, an offset far past the data, and a block cut after its palette (no room for the pixels'
  // start): only the last counts, with its palette uploaded.
  const Bytes data = StageOpListBuilder()
                         .op(1, Fields().u16(320).u16(0).u32(0), 8, Bytes{1, 0})
                         .op(1, Fields().u16(320).u16(0).u32(0x7FFFFFF0))
                         .op(1, Fields().u16(320).u16(0).u32(0), 8, Fields().u16(0).u16(1).u16(0x4444).u16(4))
                         .op(7, Fields().rgb(9, 9, 9))
                         .build();
  EXPECT_NE(run(data), 0u);
  const StageGlobals& g = stage_globals();
  EXPECT_EQ(g.image_count, 1);
  EXPECT_EQ(vram(0, 480), 0x4444);
  EXPECT_EQ(vram(320, 0), 0);
  EXPECT_EQ(view_globals().back_colour.r, 9);
}

TEST_F(StageTest, PaletteOpUploadsOnlyInsideTheDataButAlwaysAdvancesTheRow) {
  Bytes data = StageOpListBuilder()
                   .op(12, Fields().u32(0))
                   .op(12, Fields().u32(0))
                   .image(1, 320, 0, 0, {0x7777}, 1, 1, 1)
                   .build();
  // The first palette 20 bytes after its offset; the second op's offset + 20 is exactly the data size.
  Bytes palette(20, 0);
  kv::test::bytes::append16(palette, 0x5555);
  kv::test::bytes::append16(palette, 0x6666);
  kv::test::bytes::put32(data, 4, append(data, palette));
  kv::test::bytes::put32(data, 12, static_cast<std::uint32_t>(data.size() - 20));
  vram(0, 481) = 0x0F0F;  // an upload there would overwrite it
  run(data);
  EXPECT_EQ((std::array{vram(0, 480), vram(1, 480), vram(2, 480)}), (std::array<std::uint16_t, 3>{0x5555, 0x6666, 0}));
  EXPECT_EQ(vram(0, 481), 0x0F0F);
  EXPECT_EQ(vram(0, 482), 0x7777);
  EXPECT_EQ(stage_globals().palette_words[0], 482 << 6);
}

TEST_F(StageTest, ModelFloorAnimationAndSpriteSetOps) {
  const Bytes model0{1, 2, 3, 4}, model1{9, 9};
  const Bytes floor = kv::test::BuildStageFloorGrid(0, 0, 10, 10, 5, 5, 2, {1, 2, 3, 4});
  const Bytes table = kv::test::BuildBattleImageTable({{0x0ABC}, 4, 1, 0x21, false});
  Bytes data = StageOpListBuilder()
                   .op(13, Fields().u32(0).u32(0).u32(0).u32(0))
                   .model(model0)
                   .model(model1)
                   .op(9, Fields().u32(0), 4, floor)
                   .op(10, Fields().s16(100).s16(200).frame(3, 0, 0, 4, 2).frame(5, 8, 0, 12, 4).u32(0))
                   .op(10, Fields().s16(-1).s16(7).frame(2, 1, 1, 2, 2).u32(0))
                   .build();
  // Op 13: raw bytes [start, end), then blocks at end and at the two offsets.
  kv::test::bytes::put32(data, 4, append(data, {0xDE, 0xAD, 0xBE}));
  kv::test::bytes::put32(data, 8, append(data, kv::test::PackBlock({1, 2, 3, 4, 5})));
  kv::test::bytes::put32(data, 12, append(data, kv::test::PackBlock({6, 7})));
  kv::test::bytes::put32(data, 16, append(data, kv::test::PackBlock(table)));
  EXPECT_NE(run(data), 0u);
  const StageGlobals& g = stage_globals();
  ASSERT_EQ(g.models.size(), 2u);
  EXPECT_EQ(g.models[0], model0);
  EXPECT_EQ(g.models[1], model1);
  EXPECT_EQ(g.floor_grid, floor);
  EXPECT_EQ(g.floor_present, 1);
  EXPECT_EQ((std::array{g.anim_start[0], g.anim_current[0], g.anim_end[0]}), (std::array<std::uint8_t, 3>{0, 0, 2}));
  EXPECT_EQ((std::array{g.anim_start[1], g.anim_current[1], g.anim_end[1]}), (std::array<std::uint8_t, 3>{2, 2, 3}));
  EXPECT_EQ(g.anim_start[2], kStageAnimUnused);
  EXPECT_EQ((std::array{g.anim_targets[0].x, g.anim_targets[0].y, g.anim_targets[1].x, g.anim_targets[1].y}),
            (std::array<std::int32_t, 4>{100, 200, -1, 7}));
  EXPECT_EQ((std::array{g.anim_durations[0], g.anim_durations[1], g.anim_durations[2]}),
            (std::array<std::int16_t, 3>{3, 5, 2}));
  EXPECT_EQ((std::array{g.anim_frames[1].x, g.anim_frames[1].y, g.anim_frames[1].w, g.anim_frames[1].h}),
            (std::array<std::int16_t, 4>{8, 0, 4, 4}));
  EXPECT_EQ(state_.frame_counter, 3);
  EXPECT_EQ(state_.slot_counter, 2);
  EXPECT_EQ(g.set_flag, 1);
  EXPECT_EQ(g.set_bytes, (Bytes{0xDE, 0xAD, 0xBE}));
  EXPECT_EQ(g.set_blocks[0], (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(g.set_blocks[1], (Bytes{6, 7}));
  EXPECT_EQ(g.set_blocks[2], table);
  EXPECT_EQ((std::array{vram(0, 488), vram(1, 488)}), (std::array<std::uint16_t, 2>{0x0ABC, 0}));
  EXPECT_EQ((std::array{vram(640, 0), vram(641, 0)}), (std::array<std::uint16_t, 2>{0x2121, 0}));
}

TEST_F(StageTest, SpriteSetRawBytesAreTakenOnlyForAnOrderedRangeInsideTheData) {
  struct Case {
    const char* what;
    std::uint32_t start, end;  // as offsets; kEndOfData stands for the data size
    bool taken;
  };
  constexpr std::uint32_t kEndOfData = 0xFFFFFFFF;
  for (const Case& c : {Case{"ordered", 4, 8, true}, Case{"empty range", 8, 8, true}, Case{"reversed", 8, 4, false},
                        Case{"up to the end", 16, kEndOfData, true}, Case{"past the end", 16, 0x10000, false}}) {
    SCOPED_TRACE(c.what);
    stage_globals_reset();
    stage_globals().set_bytes = {7};
    Bytes data = StageOpListBuilder().op(13, Fields().u32(c.start).u32(0).u32(0x7FFFFFFF).u32(0x7FFFFFFF)).build();
    const std::uint32_t end = c.end == kEndOfData ? static_cast<std::uint32_t>(data.size()) : c.end;
    kv::test::bytes::put32(data, 8, end);
    EXPECT_NE(run(data), 0u);
    const StageGlobals& g = stage_globals();
    EXPECT_EQ(g.set_flag, 1);
    if (c.taken) {
      EXPECT_EQ(g.set_bytes, Bytes(data.begin() + c.start, data.begin() + end));
    } else {
      EXPECT_EQ(g.set_bytes, Bytes{7});
    }
    // No block at the end offset or at the two far offsets: all three blocks empty, nothing uploaded.
    EXPECT_TRUE(g.set_blocks[0].empty() && g.set_blocks[1].empty() && g.set_blocks[2].empty());
  }
}

TEST_F(StageTest, AFifthAnimationReusesSlotZeroAndAThirtyThirdFrameReusesEntryZero) {
  StageOpListBuilder b;
  for (int i = 0; i < 4; ++i) b.op(10, Fields().s16(static_cast<std::int16_t>(i)).s16(0).frame(1, 0, 0, 1, 1).u32(0));
  Fields many;
  many.s16(77).s16(0);
  for (int i = 0; i < 29; ++i) many.frame(static_cast<std::uint32_t>(10 + i), 0, 0, 1, 1);
  b.op(10, many.u32(0));
  run(b.build());
  const StageGlobals& g = stage_globals();
  EXPECT_EQ(g.anim_targets[0].x, 77);
  EXPECT_EQ((std::array{g.anim_start[0], g.anim_end[0]}), (std::array<std::uint8_t, 2>{4, 33}));
  EXPECT_EQ(g.anim_durations[0], 10 + 28);  // frame 32 landed on entry 0
  EXPECT_EQ(g.anim_durations[4], 10);
}

TEST_F(StageTest, ListEndsAndBoundsTable) {
  struct Case {
    const char* what;
    Bytes data;
    bool returns_zero;
    const char* report;  // text reported once, or empty
  };
  const DataBytes back = Fields().rgb(1, 1, 1);
  Bytes cut = StageOpListBuilder().op(7, back).build(false);
  kv::test::bytes::put32(cut, cut.size(), 6);  // op 6 needs 20 bytes, only 8 are there
  kv::test::bytes::put32(cut, cut.size(), 0);
  Bytes frame_cut = StageOpListBuilder().op(7, back).op(10, Fields().s16(0).s16(0).frame(1, 0, 0, 1, 1)).build(false);
  frame_cut.resize(frame_cut.size() - 4);
  const std::vector<Case> cases = {
      {"end op", StageOpListBuilder().op(7, back).build(), false, ""},
      {"shorter than 4 bytes", Bytes{0, 0}, true, ""},
      {"no end op", StageOpListBuilder().op(7, back).build(false), true, ""},
      {"unknown op", StageOpListBuilder().op(7, back).op(18, {}).build(), true, "battle: unknown stage op 18"},
      {"record past the end", cut, true, "battle: stage op 6 at offset 8 reaches past the end"},
      {"rectangle list without its marker",
       StageOpListBuilder().op(7, back).op(4, Fields().u16(0).u16(0).u16(0).u16(0).rect(1, 2, 3, 4)).build(false), true,
       ""},
      {"animation frame cut short", frame_cut, true, "battle: stage op 10 at offset 8 reaches past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runtime::warn_once_reset();
    view_globals_reset();
    kv::test::LogCapture log;
    const std::uint32_t r = run(c.data);
    EXPECT_EQ(r, c.returns_zero ? 0u : static_cast<std::uint32_t>(c.data.size()));
    if (c.data.size() >= 8) {
      EXPECT_EQ(view_globals().back_colour.r, 1);  // the ops before the end still ran
    }
    if (*c.report) {
      EXPECT_EQ(Occurrences(log.text(), c.report), 1u) << log.text();
      run(c.data);
      EXPECT_EQ(Occurrences(log.text(), c.report), 1u) << "reported once";
    } else {
      EXPECT_EQ(log.text(), "");
    }
  }
  EXPECT_EQ(stage_globals().backdrop_rects.size(), 1u);  // kept from the list without its marker
}

// ---- Floor height ----

TEST_F(StageTest, FloorHeightInterpolatesInsideTheGridAndIsZeroOutside) {
  // Grid from (10, 20) to (30, 40) exclusive, cells 10 x 8, 2 per row; heights row by row:
  //   row 0: 100, 200   row 1: 300, -400   (6 heights: the last row reads past the block for some cells)
  StageGlobals& g = stage_globals();
  g.floor_grid = kv::test::BuildStageFloorGrid(10, 20, 30, 40, 10, 8, 2, {100, 200, 300, -400});
  g.floor_present = 1;
  struct Case {
    std::int32_t x, z, height;
  };
  // Interpolation ((cw - fx) h00 + fx h01)(cd - fz) + ((cw - fx) h10 + fx h11) fz) / (cw cd) x 4096, by hand:
  for (const Case& c : {
           Case{10, 20, 100 * 4096},  // cell corner
           // fx 5, fz 0: (5*100 + 5*200) * 8 / 80 = 150
           Case{15, 20, 150 * 4096},
           // fx 0, fz 4: (10*100*4 + 10*300*4) / 80 = 200
           Case{10, 24, 200 * 4096},
           // fx 3, fz 2: ((7*100 + 3*200)*6 + (7*300 + 3*-400)*2) / 80 = (7800 + 1800) / 80 = 120
           Case{13, 22, 120 * 4096},
           // fx 9, fz 7: ((1*100 + 9*200)*1 + (1*300 + 9*-400)*7) / 80 = (1900 - 23100) / 80 = -265 (trunc)
           Case{19, 27, -265 * 4096},
           // cell (1, 0): h00 200, h01 300 (next row's first), h10 -400, h11 past the block = 0;
           // fx 1, fz 1: ((9*200 + 300)*7 + (9*-400)*1) / 80 = (14700 - 3600) / 80 = 138
           Case{21, 21, 138 * 4096},
           // cell (0, 1): h00 300, h01 -400, h10 and h11 past the block; fx 0, fz 0: 300
           Case{10, 28, 300 * 4096}, Case{9, 20, 0},  // left of the grid
           Case{30, 20, 0},                           // x = x end
           Case{10, 40, 0},                           // z = z end
           Case{10, 19, 0},                           // before z0
       }) {
    EXPECT_EQ(stage_floor_height(Whole{c.x}, Whole{c.z}), Fx12{c.height}) << c.x << ", " << c.z;
  }
  // All four neighbours 0 gives 0, without the grid or flag too.
  g.floor_grid = kv::test::BuildStageFloorGrid(0, 0, 20, 20, 10, 10, 2, {0, 0, 0, 0, 5});
  EXPECT_EQ(stage_floor_height(Whole{1}, Whole{1}), Fx12{});
  g.floor_present = 0;
  g.floor_grid = kv::test::BuildStageFloorGrid(0, 0, 20, 20, 10, 10, 2, {7, 7, 7, 7});
  EXPECT_EQ(stage_floor_height(Whole{1}, Whole{1}), Fx12{});
  g.floor_present = 1;
  g.floor_grid.resize(15);
  EXPECT_EQ(stage_floor_height(Whole{1}, Whole{1}), Fx12{});
}

TEST_F(StageTest, FloorCellOfZeroWidthOrDepthGivesZeroWithOneReport) {
  StageGlobals& g = stage_globals();
  g.floor_present = 1;
  kv::test::LogCapture log;
  for (const auto& [cw, cd] : {std::pair{0, 10}, std::pair{10, 0}}) {
    g.floor_grid = kv::test::BuildStageFloorGrid(0, 0, 20, 20, static_cast<std::uint16_t>(cw),
                                                 static_cast<std::uint16_t>(cd), 2, {5, 5, 5, 5});
    EXPECT_EQ(stage_floor_height(Whole{3}, Whole{3}), Fx12{});
  }
  EXPECT_EQ(Occurrences(log.text(), "cell width or depth of 0"), 1u);
}

// ---- Texture animation ----

TEST_F(StageTest, DrawStageRendersStageModelZeroWithTheStageOffsets) {
  // A textured triangle (CLUT 0x7C00, page 0x10) seen straight on from 1,024 units: H 512 halves model units
  // around the centre (160, 120).
  auto tri = kv::test::ModelRecord(4);
  tri[0] = kv::test::ModelTex0(1, 2, 0x7C00);
  tri[1] = kv::test::ModelTex1(3, 4, 0x0010);
  tri[2] = kv::test::ModelTex2(5, 6);
  kv::test::PutModelVertex(tri, 3, {0, 4096, 0});
  kv::test::PutModelVertex(tri, 5, {-50, -40, 0});
  kv::test::PutModelVertex(tri, 7, {50, -40, 0});
  kv::test::PutModelVertex(tri, 9, {0, 40, 0});
  kv::test::BattleModelObject object;
  object.groups[4].push_back(tri);
  ViewGlobals& v = view_globals();
  v.view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  v.frame_eye = {0, 0, -1024 * 4096};
  psyq::gte_set_screen_offset(160, 120);
  DrawList* list = kv::test::MakeBattleDrawList(4096, 1569);
  battle_globals().scene_list = list;
  StageGlobals& g = stage_globals();
  g.palette_words[0] = 0x40;
  g.texture_page_offset = 5;

  draw_stage();  // no stage model: nothing drawn
  EXPECT_TRUE(kv::test::ReadBattleOt(*list).empty());
  g.models = {kv::test::BuildBattleModel({object}), Bytes{1, 2, 3}};
  draw_stage();
  const auto packets = kv::test::ReadBattleOt(*list);
  ASSERT_EQ(packets.size(), 1u);
  const std::vector<std::uint32_t>& w = packets[0].words;
  ASSERT_EQ(w.size(), 7u);
  auto xy = [](std::uint32_t x, std::uint32_t y) { return x | (y << 16); };
  EXPECT_EQ((std::array{w[1], w[3], w[5]}), (std::array{xy(135, 100), xy(185, 100), xy(160, 140)}));
  // CLUT + palette word 0, texture page + the stage's offset.
  EXPECT_EQ(w[2], 0x0201u | (0x7C40u << 16));
  EXPECT_EQ(w[4], 0x0403u | (0x15u << 16));
}

TEST_F(StageTest, DrawStageStepsAnimationSlotsAndCopiesTheCurrentFrame) {
  // Slot 0: frames 0 (3 ticks, source (0, 300)) and 1 (2 ticks, source (1, 300)), target (50, 60).
  StageGlobals& g = stage_globals();
  g.anim_frames[0] = {0, 300, 1, 1};
  g.anim_frames[1] = {1, 300, 1, 1};
  g.anim_durations[0] = 3;
  g.anim_durations[1] = 2;
  g.anim_targets[0] = {50, 60};
  g.anim_start[0] = g.anim_current[0] = 0;
  g.anim_end[0] = 2;
  g.anim_countdown[0] = 0;
  psyq::gpu_state().vram[300 * 1024 + 0] = 0x0AAA;
  psyq::gpu_state().vram[300 * 1024 + 1] = 0x0BBB;
  battle_globals().ticks = 2;
  struct Step {
    std::uint8_t current;
    std::int16_t countdown;
    std::uint16_t target;
  };
  // Frame 1: countdown 0 -> current 1 (2 ticks) -> copy frame 1 -> 2 - 2 = 0.
  // Frame 2: countdown 0 -> current 2 >= end -> 0 (3 ticks) -> copy frame 0 -> 1.
  // Frame 3: countdown 1 > 0, no change -> -1.
  // Frame 4: countdown -1 -> current 1: -1 + 2 = 1 -> copy frame 1 -> -1.
  // Frame 5: countdown -1 -> current 0: -1 + 3 = 2 -> copy frame 0 -> 0.
  for (const Step& s :
       {Step{1, 0, 0x0BBB}, Step{0, 1, 0x0AAA}, Step{0, -1, 0x0AAA}, Step{1, -1, 0x0BBB}, Step{0, 0, 0x0AAA}}) {
    draw_stage();
    EXPECT_EQ(g.anim_current[0], s.current);
    EXPECT_EQ(g.anim_countdown[0], s.countdown);
    EXPECT_EQ(vram(50, 60), s.target);
  }
}

TEST_F(StageTest, ASecondAnimationWrapsToItsOwnFirstFrame) {
  // Two op-10 records share the frame entries: slot 0 takes frames 0 and 1, slot 1 takes frame 2 alone (start 2,
  // end 3). With 2 ticks a frame, slot 1 goes 0 -> frame 3 = end -> back to its start 2 (+4) -> 2, then 0, then
  // round again; slot 0 steps frame 1 (+5) -> 3, 1, -1, then wraps to its start 0 (+3) -> 0.
  const Bytes data = StageOpListBuilder()
                         .op(10, Fields().s16(512).s16(100).frame(3, 600, 10, 602, 12).frame(5, 610, 10, 612, 12).u32(0))
                         .op(10, Fields().s16(700).s16(200).frame(4, 620, 20, 621, 21).u32(0))
                         .build();
  run(data);
  StageGlobals& g = stage_globals();
  ASSERT_EQ(g.anim_start[1], 2);
  ASSERT_EQ(g.anim_end[1], 3);
  battle_globals().ticks = 2;
  struct Step {
    std::uint8_t current0;
    std::int16_t countdown0;
    std::uint8_t current1;
    std::int16_t countdown1;
  };
  for (const Step& s : {Step{1, 3, 2, 2}, Step{1, 1, 2, 0}, Step{1, -1, 2, 2}, Step{0, 0, 2, 0}, Step{1, 3, 2, 2}}) {
    draw_stage();
    EXPECT_EQ(g.anim_current[0], s.current0);
    EXPECT_EQ(g.anim_countdown[0], s.countdown0);
    EXPECT_EQ(g.anim_current[1], s.current1);
    EXPECT_EQ(g.anim_countdown[1], s.countdown1);
  }
}

TEST_F(StageTest, LightAnglesInDegreesAreTruncatedToTwelveBitAngles) {
  // Yaw and pitch 30 degrees: floor(30 x 512 / 45) = 341 (341.33); cos 341 = sin 1365 = sin 683 = 3548,
  // sin 341 = 2046: direction (3548 x 3548 >> 12, 2046, 3548 x 2046 >> 12) = (3073, 2046, 1772).
  run(StageOpListBuilder().op(14, Fields().u16(30).u16(30).rgb(15, 0, 4)).build());
  const ViewGlobals& v = view_globals();
  ASSERT_EQ(BattleProgramImage::sine_value(683), 3548);
  ASSERT_EQ(BattleProgramImage::sine_value(341), 2046);
  EXPECT_EQ(v.light_dir[0].x, 3073);
  EXPECT_EQ(v.light_dir[0].y, 2046);
  EXPECT_EQ(v.light_dir[0].z, 1772);
  EXPECT_EQ(v.light_colour[0].r, 240);
  EXPECT_EQ(v.light_colour[0].b, 64);
}

TEST_F(StageTest, DrawStageGivesUpASlotWithoutAFrameOfLength) {
  struct Case {
    const char* what;
    std::uint8_t start, end;
    std::array<std::int16_t, 2> durations;
  };
  for (const Case& c : {Case{"empty frame list", 3, 3, {0, 0}}, Case{"frames of length 0", 0, 2, {0, 0}}}) {
    SCOPED_TRACE(c.what);
    runtime::warn_once_reset();
    stage_globals_reset();
    StageGlobals& g = stage_globals();
    g.anim_start[1] = g.anim_current[1] = c.start;
    g.anim_end[1] = c.end;
    g.anim_durations[0] = c.durations[0];
    g.anim_durations[1] = c.durations[1];
    g.anim_frames[0] = {0, 300, 1, 1};
    g.anim_targets[1] = {50, 60};
    psyq::gpu_state().vram[300 * 1024] = 0x0CCC;
    // A working slot beside it keeps stepping.
    g.anim_start[2] = g.anim_current[2] = 4;
    g.anim_end[2] = 5;
    g.anim_durations[4] = 9;
    kv::test::LogCapture log;
    draw_stage();
    draw_stage();
    EXPECT_EQ(g.anim_start[1], kStageAnimUnused);
    EXPECT_EQ(vram(50, 60), 0);
    EXPECT_EQ(g.anim_countdown[2], 9 - 2);
    EXPECT_EQ(Occurrences(log.text(), "no frame of non-zero length"), 1u);
  }
}

TEST_F(StageTest, ResetMarksSlotsUnusedAndOpStateStartsAtThePaletteRow) {
  StageGlobals& g = stage_globals();
  g.models.push_back({1});
  g.glow_flag = 1;
  stage_globals_reset();
  EXPECT_TRUE(g.models.empty());
  EXPECT_EQ(g.glow_flag, 0);
  EXPECT_EQ(g.anim_start, (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  StageOpState s;
  s.palette_y = 3;
  s.light_count = 2;
  stage_op_state_reset(s);
  EXPECT_EQ((std::array<std::int32_t, 7>{s.palette_x, s.palette_y, s.image_x, s.image_y, s.light_count, s.frame_counter,
                                         s.slot_counter}),
            (std::array<std::int32_t, 7>{0, 480, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace kv::game::battle
