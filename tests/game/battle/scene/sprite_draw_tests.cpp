// Tests of the battle objects' sprite drawing (animation stepping, frame look-up, quads, projection, shadow)
// and of the sprite-set and texture-cache pools.
#include "game/battle/scene/sprite_draw.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/disc_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleProgramImage;
using kv::test::OnDemandImageRecipe;
using kv::test::ResidentImageRecipe;
using kv::test::SpriteCellRecipe;
using kv::test::SpriteDataBuilder;
using kv::test::SpriteFrameRecipe;
using kv::test::SpritePartRecipe;
using Words = std::vector<std::uint32_t>;

using kv::test::PackUv;
using kv::test::PackXy;

/// The nine GP0 words of a textured quad: corners (x, y) in the order left-top, right-top, left-bottom,
/// right-bottom, with their (u, v).
Words quad(std::uint32_t colour, std::array<std::array<int, 2>, 4> p, std::array<int, 4> u, std::array<int, 4> v,
           std::uint32_t palette, std::uint32_t tpage) {
  // The first corner's texture word also carries the palette in its upper 16 bits and the second
  // corner's carries the texture page, as the GPU expects; the other two leave that half empty.
  // The colour word holds the GP0 command in its top byte and red in its lowest byte.
  return {colour,
          PackXy(p[0][0], p[0][1]),
          PackUv(u[0], v[0], palette),
          PackXy(p[1][0], p[1][1]),
          PackUv(u[1], v[1], tpage),
          PackXy(p[2][0], p[2][1]),
          PackUv(u[2], v[2]),
          PackXy(p[3][0], p[3][1]),
          PackUv(u[3], v[3])};
}

// Fixture that owns everything a drawn object points at. A test fills a SpriteDataBuilder, hands
// it to use(), ties the result to an object with place(), and then reads back what draw_sprite()
// linked into the scene or overlay list. The game state behind it is global, so it is reset before
// and after each test.
class SpriteDrawTest : public ::testing::Test {
 protected:
  // Tests that loop over cases also call this by hand, so it has to give a fresh start each time:
  // empty draw lists, a zero packet counter and empty pools.
  void SetUp() override {
    reset();
    install(BattleProgramImage().math_tables());
    // The second argument is the number of ordering-table entries. The expected entries follow
    // from it: a scene object at depth d lands in entry 1559 - d, held at 0 or above, while the
    // overlay uses the depth itself, held at 11 or below.
    scene_ = kv::test::MakeBattleDrawList(62000, 1569);
    overlay_ = kv::test::MakeBattleDrawList(3200, 12);
    battle_globals().scene_list = scene_;
    battle_globals().overlay_list = overlay_;
    // 4096 is 1.0 in the fixed-point format used here, so a zoom of 8192 doubles a screen-space
    // sprite.
    view_globals().zoom = 4096;
  }
  // The globals outlive the fixture, while the table blocks and the sprite set die with it, so the
  // global state is cleared before they go.
  void TearDown() override { reset(); }
  void reset() {
    kv::test::ResetBattleScene();
    stage_globals_reset();
    sprite_set_pool_reset();
    tex_cache_pool_reset();
    sprite_draw_reset();
  }
  /// Makes the image the battle program (archive file 2129) of the current disc.
  void install(const BattleProgramImage& image) { disc_ = kv::test::InstallBattleProgramImage(image); }
  /// Copies each table of the builder into a block of exactly its size (reads past it are caught) and points
  /// the set at them.
  SpriteSet& use(const SpriteDataBuilder& b) {
    // An empty table becomes a null block of size zero, the form in which a set has no data for a
    // row. Other tables get their own heap array, so growing blocks_ moves the owning pointers but
    // not the bytes that earlier SpriteBlocks point at.
    const auto block = [this](const std::vector<std::uint8_t>& bytes) -> SpriteBlock {
      if (bytes.empty()) return {};
      blocks_.push_back(std::make_unique<std::uint8_t[]>(bytes.size()));
      std::copy(bytes.begin(), bytes.end(), blocks_.back().get());
      return {blocks_.back().get(), bytes.size()};
    };
    // There is one set per fixture. Clearing it wipes the texture page and palette that place()
    // wrote, so use() has to run before place(), and a later use() also changes what earlier
    // objects see.
    set_ = SpriteSet{};
    set_.animations = block(b.animations);
    set_.sequences = block(b.sequences);
    for (std::size_t r = 0; r < 8; ++r) {
      set_.images[r] = block(b.images[r]);
      set_.layouts[r] = block(b.layouts[r]);
    }
    return set_;
  }
  /// One 32 x 48 resident image (U 16..48, V 32..80, origin 16, 40) in cell 0 of row 0 (cell 40 x 50),
  /// animation 0 = one long frame.
  static SpriteDataBuilder one_frame(std::uint8_t cell_flags = 0, std::uint8_t anim_kind = 0) {
    // In a sequence entry the values are cell, row and duration; in a cell they are image, width,
    // height and flags. The image's leading 2 is added to the row's palette, so 0x7800 shows up as
    // 0x7802 in the expected quads.
    SpriteDataBuilder b;
    b.animation(0, anim_kind, 0).sequence(0, {{0, 0, 100}});
    b.resident_image(0, 0, {2, 0, 16, 32, 48, 80, 16, 40});
    b.cell(0, 0, {0, 40, 50, cell_flags});
    return b;
  }
  // Writes into the set as well as the object, for row 0 alone. A test that needs another palette
  // has to set it after this call.
  void place(BObj& o, SpriteSet& set, DrawList* list, int sx = 100, int sy = 80, int depth = 64) {
    o.sprite_set = &set;
    set.tpage[0] = 8;
    set.palette[0] = 0x7800;
    o.draw_list = list;
    o.screen_x = static_cast<std::int16_t>(sx);
    o.screen_y = static_cast<std::int16_t>(sy);
    o.depth = static_cast<std::uint16_t>(depth);
  }
  // Returns the packets of one ordering-table entry in drawing order, which is the reverse of the
  // order in which they were linked.
  static std::vector<Words> packets(const DrawList& list, int entry) {
    std::vector<Words> out;
    for (const auto& p : kv::test::ReadBattleOtEntry(list, entry)) out.push_back(p.words);
    return out;
  }

  std::unique_ptr<kv::test::BuiltDisc> disc_;
  // Backing store for the tables in set_. It grows with every use() and is not emptied by SetUp(),
  // so blocks from earlier loop cases stay valid until the fixture is destroyed.
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  SpriteSet set_;
  DrawList* scene_ = nullptr;
  DrawList* overlay_ = nullptr;
};

// ---- Animation stepping ----

TEST_F(SpriteDrawTest, LoopAndPingPongSequencesStepFrameByFrame) {
  // Each sequence has four frames of one tick, so one draw is one step. frames lists the frame
  // numbers that successive draws must return, and loops is the count after the last of them.
  struct Case {
    std::uint8_t bounce, loop_start;
    std::vector<int> frames;
    int loops;
  };
  // With bounce the loop count follows the turns at the last frame, not those at the start. The
  // final case leaves frame 3 twice and turns at frame 0 once, yet ends with 2 loops. Without
  // bounce, each jump from frame 3 back to the loop start counts: 3, 2, 3, 2 gives 2.
  for (const Case& c : {Case{1, 1, {0, 1, 2, 3, 2, 1, 2, 3, 2, 1}, 2}, Case{0, 2, {0, 1, 2, 3, 2, 3, 2, 3}, 2},
                        Case{0, 0, {0, 1, 2, 3, 0, 1}, 1}, Case{1, 0, {0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2}, 2}}) {
    SCOPED_TRACE(testing::Message() << "bounce " << int(c.bounce) << " loop start " << int(c.loop_start));
    SpriteDataBuilder b;
    b.animation(0, 0, 0).sequence(0, {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}}, c.bounce, c.loop_start);
    BObj o;
    place(o, use(b), scene_);
    // Leaves the frame number at 0xFF, the state before the first frame, so the first draw steps
    // to frame 0 and does not count as a loop.
    o.reset_animation();
    std::vector<int> seen;
    // The builder holds no cells or images, so the returned frame number comes from the stepping
    // alone and does not depend on a quad being drawn.
    for (std::size_t i = 0; i < c.frames.size(); ++i) seen.push_back(o.draw_sprite(0));
    EXPECT_EQ(seen, c.frames);
    EXPECT_EQ(o.loops, c.loops);
  }
}

TEST_F(SpriteDrawTest, DurationsCountTicksAndAPausedDrawHoldsTheFrame) {
  SpriteDataBuilder b;
  // Durations 2, 0 and 3. A duration of 0 still shows its frame for one tick, so the draws give 0,
  // 0, 1, 2, 2, 2 and the seventh starts over at frame 0.
  b.animation(0, 0, 0).sequence(0, {{0, 0, 2}, {1, 0, 0}, {2, 0, 3}});
  BObj o;
  place(o, use(b), scene_);
  o.reset_animation();
  std::vector<int> seen;
  for (int i = 0; i < 7; ++i) seen.push_back(o.draw_sprite(0));
  EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 2, 2, 2, 0}));
  // The tick count restarts with each new frame. The seventh draw has just entered frame 0 again,
  // so one tick has passed.
  EXPECT_EQ(o.frame_ticks, 1);
  // Bit 0 of the argument pauses the animation: the draw still returns the current frame, but
  // neither the timer nor the tick count moves.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(o.draw_sprite(1), 0) << "paused";
  EXPECT_EQ(o.frame_timer, 1);
  EXPECT_EQ(o.frame_ticks, 1);

  // anim_duration sums the same durations (0 counting as 1) over frames from..to-1.
  EXPECT_EQ(o.anim_duration(0, 3), 2 + 1 + 3);
  // An end far beyond the sequence is cut to its three frames, which leaves frames 1 and 2.
  EXPECT_EQ(o.anim_duration(1, 1000), 1 + 3);
  // A start behind the end is an empty range and sums to 0.
  EXPECT_EQ(o.anim_duration(2, 1), 0);
}

TEST_F(SpriteDrawTest, LoopLimitEndsTheAnimationWithoutDrawing) {
  SpriteDataBuilder b = one_frame();
  // Replaces the single 100-tick frame with two one-tick frames that both show cell 0, so the
  // sequence reaches its end on the third draw.
  b.sequence(0, {{0, 0, 1}, {0, 0, 1}});
  BObj o;
  place(o, use(b), scene_);
  o.reset_animation();
  // Has to follow reset_animation(), which clears the limit. Frames 0 and 1 are drawn, then the
  // step that would start over completes loop 1, meets the limit and returns -1.
  o.loop_limit = 1;
  EXPECT_EQ(o.draw_sprite(0), 0);
  EXPECT_EQ(o.draw_sprite(0), 1);
  EXPECT_EQ(packets(*scene_, 1495).size(), 2u);
  EXPECT_EQ(o.draw_sprite(0), -1);
  EXPECT_EQ(packets(*scene_, 1495).size(), 2u) << "the ended animation draws nothing";
}

// ---- Quads ----

TEST_F(SpriteDrawTest, MainQuadPositionFlipScaleColourAndDepth) {
  // The defaults describe the plain case: unscaled, untinted, unflipped and opaque. Each case
  // names just the inputs it changes, then gives the complete packet expected.
  struct Case {
    const char* name;
    std::uint8_t cell_flags = 0, anim_kind = 0, draw_flags = 0, tint_kind = 0, blend = 0, palette_override = 0;
    std::array<std::uint8_t, 3> tint{};
    std::int16_t screen_dx = 0, screen_dy = 0, angle = 0, view_roll = 0;
    std::int32_t scale_x = 4096, zoom = 4096, shake_x = 0, shake_y = 0;
    std::int8_t depth_bias = 0;
    // Depth 64 gives 1559 - 64 = 1495. A depth bias is added to the entry, so a bias of 3 moves
    // the quad to 1498, nearer to the viewer.
    int entry = 1495;
    Words words;
  };
  // GP0 command 0x2D is an opaque textured quad that shows its texels unchanged. Bit 0 set means
  // the colour is ignored, and bit 1 means semi-transparent. A tint therefore turns 0x2D into
  // 0x2C, and blending adds 2 to either.
  const std::uint32_t raw = 0x2D808080;
  // An edge reaches the full U1 or V1 when the quad measures exactly as much as the image on that
  // axis; a stretched or turned axis stops one texel short. In the fixed-scale case the width is
  // 64 for 32 texels, so U ends at 47, while the height stays 48 and V reaches 80.
  std::vector<Case> cases;
  // World object at depth 64: scale 4096 x (65536 / 64) / 4096 x 4096 / 1024 = 4096, one pixel per texel;
  // extents -16..16 x -40..8 around (100, 80); edges exactly the image's size reach U1 and V1.
  cases.push_back({.name = "plain",
                   .words = quad(raw, {{{84, 40}, {116, 40}, {84, 88}, {116, 88}}}, {16, 48, 16, 48}, {32, 32, 80, 80},
                                 0x7802, 8)});
  // Flip both ways (draw flag 0x20): left = 16 + 40, right = 40 - (32 - 16), top = 40 + 50, bottom = 50 - 8;
  // mirrored edges of the image's size start one texel before U0 and V0.
  cases.push_back({.name = "flip",
                   .draw_flags = 0x20,
                   .words = quad(raw, {{{156, 170}, {124, 170}, {156, 122}, {124, 122}}}, {15, 47, 15, 47},
                                 {31, 31, 79, 79}, 0x7802, 8)});
  // Directional animation facing right (|dx| > |dy|, dx > 0) mirrors horizontally only.
  cases.push_back({.name = "directional",
                   .anim_kind = 4,
                   .screen_dx = 10,
                   .screen_dy = 3,
                   .words = quad(raw, {{{156, 40}, {124, 40}, {156, 88}, {124, 88}}}, {15, 47, 15, 47},
                                 {32, 32, 80, 80}, 0x7802, 8)});
  // A cell flip cancels the directional mirror.
  cases.push_back({.name = "cell flip cancels",
                   .cell_flags = 1,
                   .anim_kind = 4,
                   .screen_dx = 10,
                   .screen_dy = 3,
                   .words = quad(raw, {{{84, 40}, {116, 40}, {84, 88}, {116, 88}}}, {16, 48, 16, 48}, {32, 32, 80, 80},
                                 0x7802, 8)});
  // Screen space: scale x zoom 8192 / 4096 = 2x around (100 + 3, 80 - 2); tint colour, command 0x2C.
  cases.push_back({.name = "screen space tinted",
                   .draw_flags = 0x01,
                   .tint_kind = 1,
                   .tint = {10, 20, 30},
                   .zoom = 8192,
                   .shake_x = 3,
                   .shake_y = -2,
                   .words = quad(0x2C1E140A, {{{71, -2}, {135, -2}, {71, 94}, {135, 94}}}, {16, 47, 16, 47},
                                 {32, 32, 79, 79}, 0x7802, 8)});
  // Fixed scales (x 2.0, y 1.0); grey tint 0x40 with blend 2: mode 1 in the page, palette 8 columns on, 0x2E.
  cases.push_back({.name = "fixed scale grey blend",
                   .draw_flags = 0x02,
                   .tint_kind = 2,
                   .blend = 2,
                   .tint = {0x40, 0, 0},
                   .scale_x = 8192,
                   .words = quad(0x2E404040, {{{68, 40}, {132, 40}, {68, 88}, {132, 88}}}, {16, 47, 16, 47},
                                 {32, 32, 80, 80}, 0x780A, 0x28)});
  // Semi-transparent cell with mode 2 (0x2F, page bits 5-6 = 2), palette override 5 (low bits 4), bias 3.
  cases.push_back({.name = "cell blend override bias",
                   .cell_flags = 0xC0,
                   .palette_override = 5,
                   .depth_bias = 3,
                   .entry = 1498,
                   .words = quad(0x2F808080, {{{84, 40}, {116, 40}, {84, 88}, {116, 88}}}, {16, 48, 16, 48},
                                 {32, 32, 80, 80}, 0x7804, 0x48)});
  // Angle 1536 less view roll 512 = a quarter turn: (cx, cy) -> (cy, -cx).
  cases.push_back({.name = "turned",
                   .angle = 1536,
                   .view_roll = 512,
                   .words = quad(raw, {{{60, 96}, {60, 64}, {108, 96}, {108, 64}}}, {16, 47, 16, 47}, {32, 32, 79, 79},
                                 0x7802, 8)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest calls SetUp() once per test, not once per loop pass. Without this call the quads
    // of earlier cases would still be in the list and the count of one below would fail.
    SetUp();
    BObj o;
    place(o, use(one_frame(c.cell_flags, c.anim_kind)), scene_);
    // Runs before the fields below are set, because it also clears depth_bias.
    o.reset_animation();
    o.draw_flags = c.draw_flags;
    o.tint_kind = c.tint_kind;
    o.tint = c.tint;
    o.blend = c.blend;
    o.palette_override = c.palette_override;
    o.screen_dx = c.screen_dx;
    o.screen_dy = c.screen_dy;
    o.angle = c.angle;
    o.scale_x = c.scale_x;
    o.depth_bias = c.depth_bias;
    view_globals().view_roll = c.view_roll;
    view_globals().zoom = c.zoom;
    view_globals().shake_x = c.shake_x;
    view_globals().shake_y = c.shake_y;
    EXPECT_EQ(o.draw_sprite(0), 0);
    // Reads the whole table instead of one entry, so a stray quad at another depth would be
    // noticed too.
    const auto all = kv::test::ReadBattleOt(*scene_);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].entry, c.entry);
    EXPECT_EQ(all[0].words, c.words);
    // One quad costs 40 bytes: a 4-byte link tag and nine 4-byte words.
    EXPECT_EQ(scene_packet_bytes(), 40);
  }
}

TEST_F(SpriteDrawTest, VisibilityRulesAndTheOtherListsDepthOrder) {
  struct Case {
    const char* name;
    bool overlay;
    int sx, sy, depth;
    int entry;  // -1: nothing drawn
  };
  // The scene list drops objects at depth 8 or less, while the overlay has no such limit and draws
  // depth 5. The limits 640 and 480 are themselves still visible; one pixel more is not. Depth
  // 1560 would give entry -1 and is held at 0, and overlay depth 12 is held at 11.
  for (const Case& c : {Case{"near scene", false, 100, 80, 8, -1}, Case{"just deep enough", false, 100, 80, 9, 1550},
                        Case{"right of the screen", false, 641, 80, 64, -1}, Case{"edge", false, 640, 480, 64, 1495},
                        Case{"below", false, -320, 481, 64, -1}, Case{"overlay near", true, 100, 80, 5, 5},
                        Case{"past the far end of the table: drawn behind everything", false, 100, 80, 1560, 0},
                        Case{"past the overlay's table: its last entry", true, 100, 80, 12, 11}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    BObj o;
    DrawList* list = c.overlay ? overlay_ : scene_;
    place(o, use(one_frame()), list, c.sx, c.sy, c.depth);
    o.draw_flags = 0x02;  // fixed scale: depth only orders
    o.reset_animation();
    o.draw_sprite(0);
    const auto all = kv::test::ReadBattleOt(*list);
    if (c.entry < 0) {
      EXPECT_TRUE(all.empty());
    } else {
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(all[0].entry, c.entry);
    }
    // The counter covers the scene list alone: a quad linked into the overlay leaves it at 0.
    EXPECT_EQ(scene_packet_bytes(), c.entry >= 0 && !c.overlay ? 40 : 0);
  }
}

TEST_F(SpriteDrawTest, MeasuringDrawStoresTheFrameRectAndDrawsNothing) {
  BObj o;
  place(o, use(one_frame()), scene_, 2000, 2000, 0);  // off screen and too near: measuring ignores both
  o.reset_animation();
  // The high bits ask for a measurement. The low bit is the pause bit, yet an object that was just
  // reset still reports frame 0.
  EXPECT_EQ(o.draw_sprite(0x9801), 0);
  const FrameRect& r = last_frame_rect();
  // The measured rectangle is inclusive: it ends at texels 47 and 79, while the image's own end
  // values are 48 and 80.
  EXPECT_EQ((std::array<std::int32_t, 4>{r.u0, r.v0, r.u1, r.v1}), (std::array<std::int32_t, 4>{16, 32, 47, 79}));
  EXPECT_EQ(r.tpage, 8u);
  EXPECT_EQ(r.palette, 0x7802u);
  EXPECT_TRUE(kv::test::ReadBattleOt(*scene_).empty());
}

TEST_F(SpriteDrawTest, PartsDrawAroundTheMainQuadInTheirOrder) {
  // Back, middle, front parts: 8 x 8 image 1 of row 0, coloured (bit 2) with distinct reds.
  const auto with_parts = [](std::uint8_t middle_after) {
    SpriteDataBuilder b = one_frame();
    b.resident_image(0, 1, {0, 0, 0, 0, 8, 8, 0, 0});
    // The fifth to seventh cell values give one part to each of the three groups, and the eighth
    // asks for no hit boxes.
    b.cell(0, 0, {0, 40, 50, 0, 1, 1, 1, 0});
    const auto part = [](std::uint8_t red, std::int8_t step, std::uint8_t after) {
      // The offset of -4, -4 centres the 8 x 8 corners on the object, giving 96..104 and 76..84
      // around (100, 80). step is added to the colour for every tick the frame has been shown, and
      // after chooses on which side of the main quad a middle part is linked.
      return SpritePartRecipe{{{{0, 0}, {8, 0}, {0, 8}, {8, 8}}}, -4, -4, 0, 1, 0x04, red, 50, 200, step, after};
    };
    b.part(0, 0, 1, part(1, 0, 0));
    b.part(0, 1, 1, part(2, 0, 0));
    b.part(0, 2, 1, part(100, 2, middle_after));
    return b;
  };
  const auto reds = [this]() {
    std::vector<std::uint32_t> out;
    // The lowest byte of the first word is red, which identifies each quad: 0x80 is the untinted
    // main quad, and the others carry the red of their part.
    for (const auto& w : packets(*scene_, 1495)) out.push_back(w[0] & 0xFF);
    return out;
  };
  // Draw order is the reverse of the linking order: front first, back last.
  BObj o;
  place(o, use(with_parts(0)), scene_);
  o.reset_animation();
  o.draw_sprite(0);
  EXPECT_EQ(reds(), (std::vector<std::uint32_t>{2, 0x80, 102, 1}));
  // Four quads of 40 bytes: parts are charged to the scene counter just like the main quad.
  EXPECT_EQ(scene_packet_bytes(), 160);

  // The middle part's colour: 100 x 128 / 128 + 2 x frame ticks 1; corners (-4, -4)..(4, 4) around (100, 80).
  const auto all = packets(*scene_, 1495);
  // The step is added to all three channels: 100 + 2 = 0x66, 50 + 2 = 0x34 and 200 + 2 = 0xCA. The
  // palette is the row's plain 0x7800, since image 1 adds 0.
  EXPECT_EQ(all[2],
            quad(0x2CCA3466, {{{96, 76}, {104, 76}, {96, 84}, {104, 84}}}, {0, 8, 0, 8}, {0, 0, 8, 8}, 0x7800, 8));

  SetUp();
  BObj late;
  place(late, use(with_parts(1)), scene_);
  late.reset_animation();
  late.tint_kind = 1;
  late.tint = {64, 255, 128};
  late.draw_sprite(0);
  // Middle after the main quad; tinted part colour 100 x 64 / 128 + 2, 50 x 255 / 128 + 2, 200 + 2.
  const auto tinted = packets(*scene_, 1495);
  ASSERT_EQ(tinted.size(), 4u);
  // The scaling drops fractions before the step is added: 50 x 255 / 128 is 99, plus 2 is 101 =
  // 0x65. Red is 50 + 2 = 0x34, and blue 200 x 128 / 128 + 2 = 0xCA.
  EXPECT_EQ(tinted[1][0], 0x2CCA6534u);
  EXPECT_EQ(tinted[2][0], 0x2C80FF40u) << "the main quad carries the tint";
}

TEST_F(SpriteDrawTest, HitBoxesFollowTheFrameAndItsFlip) {
  for (const bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "plain");
    SetUp();
    SpriteDataBuilder b = one_frame();
    // The flip comes from the cell flag here, not from the object's draw flags, and it has to
    // mirror the boxes along with the image. The last value selects the hit boxes set up on the
    // next line.
    b.cell(0, 0, {0, 40, 50, static_cast<std::uint8_t>(mirrored ? 1 : 0), 0, 0, 0, 1});
    // The second box has a height but no width: with both x values 0 it counts as absent, whatever
    // its y values are.
    b.hit_boxes(0, 1, {{{-10, -20, 10, 0}, {0, 5, 0, 9}, {5, 0, 20, 6}, {0, 0, 0, 0}}});
    Collider o;
    place(o, use(b), scene_);
    o.reset_animation();
    o.x = 1000;
    o.y = 2000;
    o.z = 3000;
    o.half_depth = 4;
    o.draw_sprite(0);
    // One bit per box, in box order: boxes 0 and 2 are usable.
    EXPECT_EQ(o.box_valid, 0b0101) << "boxes with both x 0 stay empty";
    // The depth comes from the object rather than the frame: a half_depth of 4 gives 4 x 8192 =
    // 32768 to either side of z.
    const std::int32_t zl = 3000 - 32768, zh = 3000 + 32768;
    // Box values are scaled by 16384, so 10 becomes 163840. The first box is symmetric in x and
    // therefore the same in both passes.
    EXPECT_EQ(o.boxes[0][0], (Vec4{1000 - 163840, 2000, zl, 0}));
    // Box y runs against world y: the value -20 ends up at 2000 + 20 x 16384. Corner 0 holds the
    // lower and corner 1 the higher value on each axis.
    EXPECT_EQ(o.boxes[0][1], (Vec4{1000 + 163840, 2000 + 327680, zh, 0}));
    // Mirroring negates x and swaps the two ends, so 5..20 becomes -20..-5 and the corners stay in
    // low, high order. The y value 6 gives 2000 - 98304 either way.
    const Vec4 lo2 = mirrored ? Vec4{1000 - 327680, 2000 - 98304, zl, 0} : Vec4{1000 + 81920, 2000 - 98304, zl, 0};
    const Vec4 hi2 = mirrored ? Vec4{1000 - 81920, 2000, zh, 0} : Vec4{1000 + 327680, 2000, zh, 0};
    EXPECT_EQ(o.boxes[2][0], lo2);
    EXPECT_EQ(o.boxes[2][1], hi2);
  }
}

TEST_F(SpriteDrawTest, OnDemandFramesAreLoadedIntoTheCacheOnce) {
  SpriteDataBuilder b;
  b.animation(0, 0, 0).sequence(0, {{0, 0, 100}});
  b.on_demand_image(0, 0, {3, 16, 8, 8, 8, 0x21});
  b.cell(0, 0, {0, 16, 8, 0});
  BObj o;
  SpriteSet& set = use(b);
  place(o, set, scene_);
  // Replaces the 0x7800 that place() wrote; the image's own 3 is then added to it.
  set.palette[0] = 0x7000;
  o.draw_flags = 0x02;
  o.reset_animation();

  o.draw_sprite(0);
  EXPECT_TRUE(kv::test::ReadBattleOt(*scene_).empty()) << "no cache record: on-demand rows draw nothing";

  // The area is given in VRAM units of 16 bits: x 640..704 and y 256..512. The object was reset
  // earlier and its frame lasts 100 ticks, so both draws below show the same image.
  o.tex_cache = tex_cache_alloc(640, 256, 704, 512);
  o.draw_sprite(0);
  o.draw_sprite(0);
  // Page of (640, 256): x 640 / 64 = 10, bit 4 for y 256; 4-bit image. Palette 0x7000 + 3.
  const auto all = packets(*scene_, 1495);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0],
            quad(0x2D808080, {{{92, 72}, {108, 72}, {92, 80}, {108, 80}}}, {0, 16, 0, 16}, {0, 0, 8, 8}, 0x7003, 0x1A));
  const auto& vram = psyq::gpu_state().vram;
  for (int y = 256; y < 264; ++y) {
    // Sixteen 4-bit pixels take four 16-bit units, x 640..643, and a unit filled with byte 0x21
    // reads 0x2121.
    for (int x = 640; x < 644; ++x) EXPECT_EQ(vram[y * 1024 + x], 0x2121) << x << "," << y;
  }
  // The first unit to the right of the image must stay untouched, which shows that the upload
  // width was converted from pixels to units.
  EXPECT_EQ(vram[256 * 1024 + 644], 0);
  EXPECT_EQ(o.tex_cache->cursor_x, 644) << "the second draw found the image cached";
  EXPECT_EQ(o.tex_cache->in_use[0], 1);
}

TEST_F(SpriteDrawTest, EightBitImagesSelectTheirPageMode) {
  SpriteDataBuilder b;
  b.animation(0, 0, 0).sequence(0, {{0, 0, 100}});
  b.on_demand_image(0, 0, {0, 8, 4, 0, 0, 0x33}, true);
  b.cell(0, 0, {0, 8, 4, 0});
  BObj o;
  place(o, use(b), scene_);
  o.tex_cache = tex_cache_alloc(512, 0, 576, 256);
  o.reset_animation();
  // A measuring draw is enough to check the page, because it resolves the image through the cache
  // in the same way as a visible one.
  o.draw_sprite(0x9800);
  // Page x 512 / 64 = 8, mode 1 (8-bit); 8 pixels are 4 units: U 0..8.
  EXPECT_EQ(last_frame_rect().tpage, 0x88u);
  EXPECT_EQ(last_frame_rect().u1, 7);
  // The last of the image's four units is filled, so measuring also uploads an image that was not
  // yet cached.
  EXPECT_EQ(psyq::gpu_state().vram[512 + 3], 0x3333);
}

TEST_F(SpriteDrawTest, DamagedSequenceDataIsRefusedNotReadPast) {
  // damage changes a valid one-frame builder before its tables are copied. quads is the number
  // still drawn per draw call, since some damage costs a part or the hit boxes but not the main
  // quad.
  struct Case {
    const char* name;
    std::function<void(SpriteDataBuilder&)> damage;
    std::uint16_t anim;
    std::size_t quads;  // still drawn
    const char* report;
  };
  const std::vector<Case> cases = {
      {"animation past its table", [](SpriteDataBuilder&) {}, 5, 0, "battle: sprite animation index past its data"},
      {"sequence past the offsets",
       [](SpriteDataBuilder& b) {
         // Points animation 1 at sequence 7, then shortens the table so that no offset for that
         // sequence is left to read.
         b.animation(1, 0, 7);
         b.sequences.resize(20);
       },
       1, 0, "battle: sprite sequence index past its data"},
      {"frames cut short",
       [](SpriteDataBuilder& b) {
         b.sequences.resize(36);
         b.sequence(0, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
         // Cutting after the sequence has been written leaves fewer bytes than its three frames
         // need.
         b.sequences.resize(b.sequences.size() - 10);
       },
       0, 0, "battle: sprite frame index past its data"},
      {"cell past the layout",
       [](SpriteDataBuilder& b) {
         b.sequence(0, {{9, 0, 100}});
       },
       0, 0, "battle: sprite cell index past its data"},
      {"row past 7",
       [](SpriteDataBuilder& b) {
         b.sequence(0, {{0, 9, 100}});
       },
       0, 0, "battle: sprite row index past its data"},
      {"part past the layout",
       [](SpriteDataBuilder& b) {
         // Asks for five parts in the second group where none were written. The parts are dropped,
         // but the main quad is still drawn.
         b.cell(0, 0, {0, 40, 50, 0, 0, 5, 0, 0});
       },
       0, 1, "battle: sprite part index past its data"},
      {"hit boxes past the layout",
       [](SpriteDataBuilder& b) {
         b.cell(0, 0, {0, 40, 50, 0, 0, 0, 0, 3});
       },
       0, 1, "battle: sprite hit-box index past its data"},
      {"image past its table",
       [](SpriteDataBuilder& b) {
         b.cell(0, 0, {4, 40, 50, 0});
       },
       0, 0, "battle: sprite image index past its data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SpriteDataBuilder b = one_frame();
    c.damage(b);
    BObj o;
    place(o, use(b), scene_);
    o.reset_animation();
    // Choosing the animation after the reset is not essential, as the reset keeps the number; the
    // stepping starts from the first frame either way.
    o.anim = c.anim;
    kv::test::LogCapture log;
    o.draw_sprite(0);
    // The second draw meets the same damage again, which is what shows that the report is not
    // repeated.
    o.draw_sprite(0);
    EXPECT_EQ(kv::test::ReadBattleOt(*scene_).size(), c.quads * 2);
    const std::string text = log.text();
    const auto first = text.find(c.report);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(c.report, first + 1), std::string::npos) << "reported once";
  }
}

// ---- Texture cache ----

class TexCacheTest : public SpriteDrawTest {
 protected:
  /// Places a 4-bit 16 x 8 image (4 units wide) keyed by pixel block k.
  bool put(TexCacheRecord* r, int k, TexCoords& out, int h = 8) {
    // The address of the pixel data is the cache key, so the same k means the same image. The size
    // passed is 640 bytes, while a 16 x 8 image at 4 bits needs 64, so the default size cannot
    // fail for lack of data.
    return tex_cache_place(r, pixels_[static_cast<std::size_t>(k)].data(), pixels_[0].size(), 16, h, 0, out);
  }
  static std::array<std::uint16_t, 4> at(const TexCoords& c) { return {c.u0, c.v0, c.u1, c.v1}; }

  std::array<std::vector<std::uint8_t>, 20> pixels_ = [] {
    std::array<std::vector<std::uint8_t>, 20> p;
    // Block k is filled with k + 1, so its units read as that byte twice (block 3 gives 0x0404)
    // and differ from one another and from zeroed VRAM. 640 bytes are enough for a 16 x 40 image
    // at 8 bits.
    for (std::size_t k = 0; k < p.size(); ++k) p[k].assign(16 * 40, static_cast<std::uint8_t>(k + 1));
    return p;
  }();
};

TEST_F(TexCacheTest, PoolsHandOutInOrderAndResetTogether) {
  std::vector<TexCacheRecord*> got;
  for (int i = 0; i < kTexCachePool; ++i) got.push_back(tex_cache_alloc(i * 64, 0, i * 64 + 32, 64));
  // An exhausted pool returns null instead of reusing a record that is still taken.
  EXPECT_EQ(tex_cache_alloc(0, 0, 8, 8), nullptr);
  EXPECT_EQ(got[3]->x0, 192);
  // A new record's cursor starts at the corner of its area, not at VRAM 0.
  EXPECT_EQ(got[3]->cursor_x, 192);
  EXPECT_EQ(got[3]->keys[15], kTexKeyEmpty);
  tex_cache_pool_reset();
  TexCacheRecord* again = tex_cache_alloc(8, 16, 24, 32);
  EXPECT_EQ(again, got[0]);
  EXPECT_EQ(again->cursor_y, 16);

  std::vector<SpriteSet*> sets;
  for (int i = 0; i < kSpriteSetPool; ++i) sets.push_back(sprite_set_alloc());
  EXPECT_EQ(sprite_set_alloc(), nullptr);
  sets[7]->palette[2] = 99;
  // With the whole pool taken, this is the single free record, so the next allocation must return
  // it.
  sprite_set_free(sets[7]);
  SpriteSet* reused = sprite_set_alloc();
  EXPECT_EQ(reused, sets[7]);
  EXPECT_EQ(reused->palette[2], 0) << "taken records are cleared";
  sprite_set_pool_reset();
  EXPECT_EQ(sprite_set_alloc(), sets[0]);
}

TEST_F(TexCacheTest, ImagesFillRowsAndHitsUploadNothing) {
  TexCacheRecord* r = tex_cache_alloc(0, 0, 12, 32);  // 12 units wide: three 4-unit images, then >= 12 wraps
  std::vector<std::array<std::uint16_t, 4>> seen;
  for (int k = 0; k < 4; ++k) {
    TexCoords c;
    ASSERT_TRUE(put(r, k, c));
    seen.push_back(at(c));
  }
  // The third image would end exactly at the area's end: it starts a new row below the first (height 8).
  EXPECT_EQ(seen, (std::vector<std::array<std::uint16_t, 4>>{
                      {0, 0, 16, 8}, {16, 0, 32, 8}, {0, 8, 16, 16}, {16, 8, 32, 16}}));
  const auto cursor = std::make_pair(r->cursor_x, r->cursor_y);
  // Marks the first unit of the cached area, so that a repeated upload of the first image would
  // show.
  psyq::gpu_state().vram[0] = 0xBEEF;
  TexCoords hit;
  // Block 1 went in second, so its U starts at 4 units x 4 pixels = 16.
  ASSERT_TRUE(put(r, 1, hit));
  EXPECT_EQ(at(hit), (std::array<std::uint16_t, 4>{16, 0, 32, 8}));
  EXPECT_EQ(std::make_pair(r->cursor_x, r->cursor_y), cursor);
  EXPECT_EQ(psyq::gpu_state().vram[0], 0xBEEF) << "a hit uploads nothing";
  EXPECT_EQ(psyq::gpu_state().vram[8 * 1024 + 4], 0x0404) << "block 3 at (4, 8)";

  TexCoords tall;
  // The area is 32 lines high. The 264 bytes that 33 lines need are available, so the height alone
  // causes the refusal.
  EXPECT_FALSE(put(r, 9, tall, 33)) << "taller than the area";
  {
    kv::test::LogCapture log;
    TexCoords shortc;
    for (int i = 0; i < 2; ++i) {
      // Block 10 has not been placed before, so this cannot be a cache hit, and the size check
      // runs before anything is uploaded.
      EXPECT_FALSE(tex_cache_place(r, pixels_[10].data(), 63, 16, 8, 0, shortc)) << "63 of 64 pixel bytes";
    }
    const std::string report = "[port] battle: sprite image runs past its data; not drawn";
    ASSERT_NE(log.text().find(report), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find(report, log.text().find(report) + 1), std::string::npos) << "reported once";
  }
  TexCoords empty{1, 1, 1, 1};
  // An image without pixels succeeds even with a null pointer. It overwrites the preset ones with
  // zero coordinates, so the caller gets an empty rectangle, not a failure.
  EXPECT_TRUE(tex_cache_place(r, nullptr, 0, 0, 0, 0, empty));
  EXPECT_EQ(at(empty), (std::array<std::uint16_t, 4>{0, 0, 0, 0}));
  EXPECT_FALSE(tex_cache_place(nullptr, pixels_[0].data(), 640, 16, 8, 0, empty)) << "no record";
}

TEST_F(TexCacheTest, UnusedImagesAreEvictedAndImagesInUseAreKept) {
  // 9 units wide, 17 high: two 4-unit images per row, two rows; a fifth image wraps to the origin.
  const auto fill = [this](TexCacheRecord* r) {
    for (int k = 0; k < 4; ++k) {
      TexCoords c;
      ASSERT_TRUE(put(r, k, c));
    }
  };
  {
    TexCacheRecord* r = tex_cache_alloc(0, 0, 9, 17);
    fill(r);
    // Placing an image marks it as in use. Without clearing the marks all four would be protected
    // and the next placement would find no room.
    tex_cache_clear_marks(r);
    TexCoords e;
    ASSERT_TRUE(put(r, 4, e));
    EXPECT_EQ(at(e), (std::array<std::uint16_t, 4>{0, 0, 16, 8})) << "over the unused first image";
    // Eviction empties the old image's key slot, but the new image takes the next slot, 4, and not
    // the one just freed.
    EXPECT_EQ(r->keys[0], kTexKeyEmpty);
    EXPECT_EQ(r->keys[4], reinterpret_cast<std::uintptr_t>(pixels_[4].data()));
    EXPECT_EQ(psyq::gpu_state().vram[0], 0x0505);
  }
  {
    tex_cache_pool_reset();
    TexCacheRecord* r = tex_cache_alloc(0, 0, 9, 17);
    fill(r);
    tex_cache_clear_marks(r);
    TexCoords a;
    // A hit sets the mark again without moving the image, which is what protects it from the next
    // placement.
    ASSERT_TRUE(put(r, 0, a));  // image 0 drawn again this frame: in use
    TexCoords e;
    ASSERT_TRUE(put(r, 4, e));
    EXPECT_EQ(at(e), (std::array<std::uint16_t, 4>{16, 0, 32, 8})) << "the in-use image blocks, the next is taken";
    EXPECT_NE(r->keys[0], kTexKeyEmpty);
    // Image 1, whose place was taken, is the one forgotten; image 0 keeps its key.
    EXPECT_EQ(r->keys[1], kTexKeyEmpty);
  }
}

TEST_F(TexCacheTest, FullAndCrowdedCachesReportOnceAndDrawNothing) {
  kv::test::LogCapture log;
  TexCacheRecord* big = tex_cache_alloc(0, 0, 64, 256);
  // The area has space for many more 4 x 8 images, so the seventeenth fails for want of a key
  // slot, of which a record has 16.
  for (int k = 0; k < 16; ++k) {
    TexCoords c;
    ASSERT_TRUE(put(big, k, c)) << k;
  }
  TexCoords c;
  EXPECT_FALSE(put(big, 16, c));
  EXPECT_FALSE(put(big, 17, c));

  // Room for four images, all in use: every one of the 60 attempts is blocked.
  TexCacheRecord* small = tex_cache_alloc(128, 0, 137, 17);
  // The area is 9 units wide and 17 high, as in the eviction test, but the marks are left set, so
  // none of the four images may be replaced.
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(put(small, k, c));
  EXPECT_FALSE(put(small, 4, c));
  // Repeats the failure so that the log check below can tell one report from two.
  EXPECT_FALSE(put(small, 5, c));
  for (int k = 0; k < 4; ++k) EXPECT_NE(small->keys[k], kTexKeyEmpty) << "failed attempts evict nothing";

  const std::string& text = log.text();
  for (const char* report : {"[port] battle: sprite texture cache full (CASH FULL)",
                             "[port] battle: sprite texture cache: no room (NO CASH)"}) {
    const auto first = text.find(report);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(report, first + 1), std::string::npos);
  }
}

TEST_F(TexCacheTest, ObjectCacheOperations) {
  BObj owner, child;
  owner.sprite_set = sprite_set_alloc();
  owner.tex_cache = tex_cache_alloc(0, 0, 64, 64);
  owner.share_sprite_set(&child);
  // A null receiver is accepted and has no effect.
  owner.share_sprite_set(nullptr);
  EXPECT_EQ(child.sprite_set, owner.sprite_set);
  EXPECT_EQ(child.tex_cache, owner.tex_cache);
  // The child is flagged as a user of the owner's cache record.
  EXPECT_EQ(child.shared_cache, 1);

  TexCoords c;
  ASSERT_TRUE(put(owner.tex_cache, 0, c));
  ASSERT_TRUE(put(owner.tex_cache, 1, c));
  // Works on the shared record through the child: the in-use marks are cleared, so the images
  // become replaceable, but their keys stay and a later draw can still hit them.
  child.invalidate_frame_cache();
  EXPECT_EQ(owner.tex_cache->in_use[0] + owner.tex_cache->in_use[1], 0);
  EXPECT_NE(owner.tex_cache->keys[1], kTexKeyEmpty);
  owner.tex_cache->round_robin = 5;
  // Goes further than clearing the marks: the keys are dropped and the cursor returns to the
  // area's origin, so images have to be uploaded again.
  owner.reset_texture_entry();
  EXPECT_EQ(owner.tex_cache->keys[1], kTexKeyEmpty);
  EXPECT_EQ(owner.tex_cache->cursor_x, 0);
  EXPECT_EQ(owner.tex_cache->row_height, 0);
  EXPECT_EQ(owner.tex_cache->round_robin, 0);
  BObj bare;
  // An object without a cache record must get through both calls without touching the null
  // pointer, so there is no value to check here.
  bare.invalidate_frame_cache();
  bare.reset_texture_entry();
}

// Texture coordinates count from the texture page that holds the area's origin: an area from (72, 260) lies in the
// page at (64, 256), so its first image starts at U = (72 - 64) x 4 = 32 for 4-bit pixels (x 2 = 16 for 8-bit)
// and V = 260 - 256 = 4; the pixels go to the area's origin.
TEST_F(TexCacheTest, CoordinatesCountFromTheTexturePageOfTheAreaOrigin) {
  struct Case {
    int depth;
    std::array<std::uint16_t, 4> coords;
  };
  // A 16-bit unit holds four pixels at depth 0 and two at depth 1. The 8 units from the page edge
  // to the area therefore give U 32 or 16, and the image's 16 texels are added to either.
  for (const Case& c : {Case{0, {32, 4, 48, 12}}, Case{1, {16, 4, 32, 12}}}) {
    SCOPED_TRACE(c.depth);
    tex_cache_pool_reset();
    TexCacheRecord* r = tex_cache_alloc(72, 260, 136, 400);
    TexCoords got;
    ASSERT_TRUE(tex_cache_place(r, pixels_[2].data(), pixels_[2].size(), 16, 8, c.depth, got));
    EXPECT_EQ(at(got), c.coords);
    EXPECT_EQ(psyq::gpu_state().vram[260 * 1024 + 72], 0x0303) << "block 2's bytes at the area's origin";
  }
}

// A texture-cache record belongs to the battle, not to the object that took it: destroying an object (or a sprite
// sharing its record, as the halves of a splitting enemy do) leaves the record and its cached images alone, and
// the pool hands out the next record (they come back only together, at the next battle start).
TEST_F(TexCacheTest, DestroyingAnObjectLeavesItsRecordToTheBattle) {
  // Held by pointer so that the test can destroy one object while the other and the record are
  // still in use.
  auto owner = std::make_unique<BObj>();
  auto child = std::make_unique<BObj>();
  owner->tex_cache = tex_cache_alloc(0, 0, 64, 64);
  TexCacheRecord* first = owner->tex_cache;
  owner->share_sprite_set(child.get());
  TexCoords c;
  ASSERT_TRUE(put(first, 0, c));
  const std::array<std::uint16_t, 4> placed = at(c);

  child.reset();
  EXPECT_EQ(first->keys[0], reinterpret_cast<std::uintptr_t>(pixels_[0].data())) << "the owner keeps its image";
  // If the image had been lost, placing it again would overwrite this marker with 0x0101.
  psyq::gpu_state().vram[0] = 0xBEEF;
  TexCoords again;
  ASSERT_TRUE(put(first, 0, again));
  EXPECT_EQ(at(again), placed);
  EXPECT_EQ(psyq::gpu_state().vram[0], 0xBEEF) << "still cached: nothing uploaded again";

  owner.reset();
  TexCacheRecord* next = tex_cache_alloc(64, 0, 128, 64);
  EXPECT_NE(next, first) << "no single release: the next object gets the next record";
  EXPECT_EQ(first->keys[0], reinterpret_cast<std::uintptr_t>(pixels_[0].data()));
}

// ---- Projection, shadow and position operations ----

TEST_F(SpriteDrawTest, ProjectionGivesScreenPointDepthAndDirection) {
  // lift, sx, sy and depth are the values that project() must store. x, y, z and the eye are in
  // fixed point, with 4096 to the unit.
  struct Case {
    std::int16_t pitch;
    std::int32_t eye_x, x, y, z;
    std::int32_t lift, sx, sy, depth;
  };
  // H 512 at distance 1024 halves, at 512 keeps whole units; lift 16.0 (+16 x the sine of a downward pitch) is
  // taken off y before the eye.
  const std::int32_t u = 4096;
  // First case: x is 160 + 10 x 512 / 1024 = 165, y is 16 - 16 = 0 and so the screen centre 120,
  // and depth is 1024 / 32 = 32. Pitch 1024 is a quarter turn with sine 1, which raises the lift
  // to 16 + 16 = 32, while pitch -1024 adds nothing.
  for (const Case& c : {Case{0, 0, 10 * u, 16 * u, 1024 * u, 16 * u, 165, 120, 32},
                        Case{1024, 0, 10 * u, 32 * u, 1024 * u, 32 * u, 165, 120, 32},
                        Case{-1024, 0, 10 * u, 16 * u, 1024 * u, 16 * u, 165, 120, 32},
                        Case{0, 10 * u, 30 * u, 80 * u, 512 * u, 16 * u, 180, 184, 16},
                        Case{0, 0, -10 * u, 16 * u, 512 * u, 16 * u, 150, 120, 16}}) {
    SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " z " << c.z);
    ViewGlobals& view = view_globals();
    view.pitch = c.pitch;
    // An identity matrix, with 4096 as 1.0, so the numbers depend on the eye and the projection
    // alone.
    view.rolled_view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
    view.frame_eye = {c.eye_x, 0, 0};
    psyq::gte_set_projection(512);
    psyq::gte_set_screen_offset(160, 120);
    BObj o;
    o.x = c.x;
    o.y = c.y;
    o.z = c.z;
    o.facing = {3 * u, 5 * u, 0};
    o.project();
    EXPECT_EQ(o.lift, c.lift);
    EXPECT_EQ(o.screen_x, c.sx);
    EXPECT_EQ(o.screen_y, c.sy);
    EXPECT_EQ(o.depth, c.depth);
    EXPECT_EQ(o.screen_dx, 3);
    // The second component changes sign on its way to the screen. A directional animation picks
    // its mirroring from these two values.
    EXPECT_EQ(o.screen_dy, -5);
  }
}

TEST_F(SpriteDrawTest, FloorShadowOnlyForObjectsAtOrAboveTheFloor) {
  struct Case {
    const char* name;
    std::int32_t y;
    std::uint32_t colour;
    std::uint8_t tint_kind;
    std::array<std::uint8_t, 3> tint;
    std::int32_t counter_before;
    std::uint32_t word0;  // 0: nothing drawn
    std::uint32_t tpage;
  };
  // World y grows downwards, so -4096 is above the floor and 1 is already below it. In the tinted
  // case red is 0xF0 x 255 / 128 = 478, held at 0xFF, and green is 0x20 x 64 / 128 = 0x10. In the
  // last case 159 bytes are left for 160 bytes of quads, so none is linked.
  for (const Case& c : {Case{"on the floor", 0, 0xFF000000u, 0, {}, 0, 0x2F808080u, 0x4F},
                        Case{"above", -4096, 0xFF000000u, 2, {0x40, 0, 0}, 0, 0x2E404040u, 0x4F},
                        Case{"below", 1, 0xFF000000u, 0, {}, 0, 0, 0},
                        Case{"own colour tinted", 0, 0x551020F0u, 1, {255, 64, 128}, 0, 0x2E1010FFu, 0x5F},
                        Case{"no room", 0, 0xFF000000u, 0, {}, 61744 - 159, 0, 0}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    ViewGlobals& view = view_globals();
    view.rolled_view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
    view.frame_eye = {0, -200 * 4096, -400 * 4096};
    psyq::gte_set_projection(512);
    psyq::gte_set_screen_offset(160, 120);
    // Set after SetUp(), which returns the counter to zero.
    scene_packet_bytes() = c.counter_before;
    BObj o;
    o.draw_list = scene_;
    o.y = c.y;
    o.lift = 16 * 4096;
    o.tint_kind = c.tint_kind;
    o.tint = c.tint;
    o.draw_shadow(-64, 64, -64, 64, c.colour);  // size 128: a 2 x 2 grid
    const auto all = packets(*scene_, 1557);
    if (c.word0 == 0) {
      EXPECT_TRUE(kv::test::ReadBattleOt(*scene_).empty());
      // A refused shadow must not charge the counter, not even for the quads that would still have
      // fitted.
      EXPECT_EQ(scene_packet_bytes(), c.counter_before);
      continue;
    }
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(scene_packet_bytes(), 160);
    // The palette sits above the first corner's texture coordinates and the page above the
    // second's, as in quad(); all cells of the shadow share both.
    for (const auto& w : all) {
      EXPECT_EQ(w[0], c.word0);
      EXPECT_EQ(w[2] >> 16, 0x7F82u);
      EXPECT_EQ(w[4] >> 16, c.tpage);
    }
    // The first cell, linked first and drawn last: the quarter shadow's texels 48..79 both ways.
    EXPECT_EQ((std::array<std::uint32_t, 4>{all[3][2] & 0xFFFF, all[3][4] & 0xFFFF, all[3][6], all[3][8]}),
              (std::array<std::uint32_t, 4>{PackUv(48, 48), PackUv(79, 48), PackUv(48, 79), PackUv(79, 79)}));
    // The last cell mirrors it.
    EXPECT_EQ((std::array<std::uint32_t, 4>{all[0][2] & 0xFFFF, all[0][4] & 0xFFFF, all[0][6], all[0][8]}),
              (std::array<std::uint32_t, 4>{PackUv(79, 79), PackUv(48, 79), PackUv(79, 48), PackUv(48, 48)}));
  }
}

TEST_F(SpriteDrawTest, PositionOperations) {
  const std::int32_t u = 4096;
  BObj o;
  o.x = 10 * u;
  o.y = -3 * u;
  o.z = 7 * u;
  struct Near {
    Vec4 point;
    bool near;
  };
  // The first point is 8191 off on two axes at once, more than 8192 in a straight line, and still
  // counts as near. So each axis is compared by itself, and a difference of exactly 2 units is
  // already too far.
  for (const Near& c :
       {Near{{10 * u + 8191, -3 * u - 8191, 7 * u, 0}, true}, Near{{10 * u + 8192, -3 * u, 7 * u, 0}, false},
        Near{{10 * u, -3 * u, 7 * u - 8192, 0}, false}}) {
    EXPECT_EQ(o.near_point(c.point, runtime::Whole{2}), c.near) << c.point[0] << "," << c.point[1] << "," << c.point[2];
  }

  // The step is multiplied by the ticks of the frame: 10 x 3 = 30, in raw fixed-point units.
  battle_globals().ticks = 3;
  o.move_by({10, -20, 5});
  EXPECT_EQ(o.x, 10 * u + 30);
  EXPECT_EQ(o.y, -3 * u - 60);
  EXPECT_EQ(o.z, 7 * u + 15);

  // The order is low x, low z, high x, high z. The border belongs to the stage, and one raw unit
  // beyond it is outside.
  stage_globals().area = {-100 * u, -50 * u, 100 * u, 50 * u};
  struct Out {
    std::int32_t x, z;
    bool outside;
  };
  for (const Out& c : {Out{0, 0, false}, Out{100 * u, -50 * u, false}, Out{100 * u + 1, 0, true},
                       Out{0, -50 * u - 1, true}, Out{-100 * u - 1, 0, true}, Out{0, 50 * u + 1, true}}) {
    o.x = c.x;
    o.z = c.z;
    EXPECT_EQ(o.outside_stage(), c.outside) << c.x << "," << c.z;
  }
  EXPECT_EQ(o.floor_below().raw, 0) << "no floor grid";

  struct Screen {
    std::int16_t x, y;
    bool on;
  };
  // The limits are exclusive: x must lie between -24 and 352 and y between 24 and 272, so a sprite
  // slightly off the sides still counts as on screen.
  for (const Screen& c : {Screen{-23, 25, true}, Screen{351, 271, true}, Screen{-24, 100, false},
                          Screen{352, 100, false}, Screen{100, 24, false}, Screen{100, 272, false}}) {
    o.screen_x = c.x;
    o.screen_y = c.y;
    EXPECT_EQ(PartyUnit::on_screen(&o), c.on) << c.x << "," << c.y;
  }
  EXPECT_FALSE(PartyUnit::on_screen(nullptr));

  // Every field gets a non-zero value first, so that a field the reset clears can be told from one
  // that was zero anyway.
  o.frame = 3;
  o.reverse = 1;
  o.anim_word = 9;
  o.anim = 4;
  o.frame_timer = 5;
  o.frame_ticks = 6;
  o.loops = 2;
  o.loop_limit = 3;
  o.box_valid = 15;
  o.depth_bias = -2;
  o.hit_landed = 1;
  o.reset_animation();
  // The reset leaves 0xFF and not 0, because the next draw steps forward before it shows a frame.
  EXPECT_EQ(o.frame, 0xFF);
  EXPECT_EQ(o.anim, 4) << "the animation number stays";
  EXPECT_EQ(o.reverse + o.anim_word + o.frame_timer + o.frame_ticks + o.loops + o.loop_limit + o.box_valid +
                o.depth_bias + o.hit_landed,
            0);
}

}  // namespace
}  // namespace kv::game::battle
