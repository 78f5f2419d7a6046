// Tests of the screen fade: the hold at creation and after a step, fades, waits, irises and wipes frame by frame
// (what each frame links into ordering-table entry 2080), the ring, the captured still and the dissolve on the
// emulated GPU, the tint hook, the clear colour at the end of a hold, and the flat rectangle routine.
#include "game/field/fx/screen_fade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/map_loading.h"
#include "game/field/text/msg_system.h"
#include "psyq/gpu.h"
#include "psyq/gpu_library.h"
#include "psyq/trig.h"
#include "runtime/base/log.h"
#include "tests/game/field/current_archive.h"
#include "tests/game/field/packet_words.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"

namespace kv::game::field {
namespace {

std::uint32_t grey(int v) { return static_cast<std::uint32_t>(v) * 0x010101u; }

class ScreenFadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    state_ = std::make_unique<FieldStateBlock>();
    bind_field_state_views(*state_);
    FieldRenderContext& render = field_render_context_create();
    render.init();
    new_frame();
  }
  void TearDown() override {
    fade_.reset();
    field_render_context_destroy();
    reset();
  }
  void reset() {
    runtime::warn_once_reset();
    field_context_reset_for_tests();
    field_tasks_reset();
    set_fade_tint_hook(nullptr);
    set_fade_actor_hook(nullptr);
    field_bg_tint() = BgTint{};
    field_map_data() = FieldMapData{};
    disc::file_image_reset();
    current_archive() = {};
    psyq::set_display_enabled(1);
  }

  /// A new frame: the other buffer with empty ordering tables.
  static void new_frame() {
    FieldRenderContext* render = field_render_context();
    render->flip();
    render->clear_ordering_tables();
  }
  /// One field frame of the fade: a fresh buffer, then its update.
  void frame() {
    new_frame();
    fade_->update();
  }
  /// The packets linked into an ordering-table entry, in drawing order.
  static std::vector<Packet> packets(int slot = kOtSlotFade) {
    const std::vector<psyq::GpuPacket>& table = field_render_context()->current_buffer->ot_main;
    std::vector<Packet> out;
    for (const psyq::GpuPacket* p = table[static_cast<std::size_t>(slot)].next;
         p != nullptr && p != &table[static_cast<std::size_t>(slot) + 1]; p = p->next) {
      const std::uint32_t* words = psyq::packet_words(p);
      out.emplace_back(words, words + p->count);
    }
    return out;
  }
  /// Installs the image as the field program (archive file 3100) of the current disc.
  void install(const kv::test::FieldProgramImage& image) {
    kv::test::DiscRecipe fixture;
    fixture.entries[3100] = image.entry();
    disc_ = kv::test::OpenBuiltDisc(fixture);
    current_archive() = {&disc_->archive, 1};
    disc::set_current_archive_source(current_archive_source);
  }

  std::unique_ptr<FieldStateBlock> state_;
  std::unique_ptr<ScreenFade> fade_ = std::make_unique<ScreenFade>();
  std::unique_ptr<kv::test::BuiltDisc> disc_;
};

/// The two packets of a full-screen tile: its draw mode, then its rectangle.
struct Tile {
  bool semi;
  std::uint32_t colour;
  int blend;
};

Tile tile_of(const std::vector<Packet>& list) {
  EXPECT_EQ(list.size(), 2u);
  if (list.size() != 2) return {};
  EXPECT_EQ(list[1][1], 0u);
  EXPECT_EQ(list[1][2], (240u << 16) | 320u);
  EXPECT_EQ(list[0][0] & ~0x60u, 0xE1000200u);
  return Tile{(list[1][0] >> 24) == 0x62, list[1][0] & 0xFFFFFF, static_cast<int>((list[0][0] >> 5) & 3)};
}

TEST_F(ScreenFadeTest, NewFieldHoldsBlackWithTheDisplayOffUntilTheFirstStep) {
  for (FieldRenderBuffer& b : field_render_context()->render_buffers) b.draw_env.bg_r = 9;
  frame();
  const Tile t = tile_of(packets());
  EXPECT_FALSE(t.semi);
  EXPECT_EQ(t.colour, 0u);
  EXPECT_FALSE(psyq::display_enabled());
  EXPECT_EQ(field_render_context()->render_buffers[1].draw_env.bg_r, 0) << "clear colour black";

  ASSERT_EQ(fade_->push(kFadeInFromBlack, 30, 0, 0), 1);
  frame();
  EXPECT_TRUE(psyq::display_enabled());
  EXPECT_EQ(fade_->hold, kFadeHoldNone);
}

TEST_F(ScreenFadeTest, FadesDrawTheirTileFrameByFrameAndLeaveTheirHold) {
  struct Step {
    int frame;
    int grey;
  };
  struct Case {
    int mode;
    int frames;
    std::vector<Step> steps;  // the tile's grey at these frames of the step
    int blend;
    int hold;  // the hold after the step
  };
  const Case cases[] = {
      {kFadeInFromBlack, 30, {{1, 247}, {15, 128}, {29, 9}, {30, 0}}, 2, kFadeHoldNone},
      {kFadeInFromWhite, 30, {{1, 247}, {30, 0}}, 1, kFadeHoldNone},
      {kFadeOutToBlack, 30, {{1, 8}, {15, 127}, {30, 255}}, 2, kFadeHoldBlack},
      {kFadeOutToWhite, 10, {{1, 25}, {10, 255}}, 1, kFadeHoldWhite},
      // A step of 0 frames ends in its first frame at full strength.
      {kFadeInFromBlack, 0, {{1, 255}}, 2, kFadeHoldNone},
      {kFadeOutToBlack, 0, {{1, 255}}, 2, kFadeHoldBlack},
  };
  for (const Case& c : cases) {
    fade_ = std::make_unique<ScreenFade>();
    fade_->push(c.mode, c.frames, 0, 0);
    std::size_t next = 0;
    const int last = std::max(c.frames, 1);
    for (int f = 1; f <= last; ++f) {
      frame();
      EXPECT_TRUE(fade_->busy(c.mode) == (f < last)) << c.mode << " frame " << f;
      if (next < c.steps.size() && c.steps[next].frame == f) {
        const Tile t = tile_of(packets());
        EXPECT_TRUE(t.semi) << c.mode;
        EXPECT_EQ(t.colour, grey(c.steps[next].grey)) << c.mode << " frame " << f;
        EXPECT_EQ(t.blend, c.blend) << c.mode;
        ++next;
      }
    }
    EXPECT_EQ(fade_->hold, c.hold) << c.mode;
    EXPECT_EQ(psyq::display_enabled(), c.hold != kFadeHoldBlack) << c.mode << ": a black hold switches off at once";
    frame();
    const std::vector<Packet> after = packets();
    if (c.hold == kFadeHoldNone) {
      EXPECT_TRUE(after.empty()) << c.mode;
    } else {
      const Tile t = tile_of(after);
      EXPECT_FALSE(t.semi);
      EXPECT_EQ(t.colour, c.hold == kFadeHoldWhite ? 0xFFFFFFu : 0u) << c.mode;
      EXPECT_EQ(t.blend, 0);
    }
  }
}

TEST_F(ScreenFadeTest, BusyTellsWhetherAModeIsQueued) {
  fade_->push(kFadeOutToBlack, 5, 0, 0);
  fade_->push(kFadeWait, 2, 0, 0);
  EXPECT_TRUE(fade_->busy(-1));
  EXPECT_TRUE(fade_->busy(kFadeOutToBlack));
  EXPECT_TRUE(fade_->busy(kFadeWait));
  EXPECT_FALSE(fade_->busy(kFadeInFromBlack));
  for (int f = 0; f < 5; ++f) frame();
  EXPECT_FALSE(fade_->busy(kFadeOutToBlack));
  EXPECT_TRUE(fade_->busy(-1));
  for (int f = 0; f < 2; ++f) frame();
  EXPECT_FALSE(fade_->busy(-1));
  EXPECT_EQ(fade_->hold, kFadeHoldNone) << "only the last step of the ring leaves a hold";
}

TEST_F(ScreenFadeTest, WaitStepDelaysTheNextStep) {
  fade_->push(kFadeWait, 20, 0, 0);
  fade_->push(kFadeInFromBlack, 10, 0, 0);
  for (int f = 1; f <= 20; ++f) {
    frame();
    EXPECT_TRUE(packets().empty()) << f;
    EXPECT_TRUE(psyq::display_enabled()) << f;
  }
  frame();
  EXPECT_EQ(tile_of(packets()).colour, grey(230));
}

TEST_F(ScreenFadeTest, RingTakesSevenSteps) {
  for (int i = 0; i < 7; ++i) EXPECT_EQ(fade_->push(kFadeWait, 1, 0, 0), 1) << i;
  EXPECT_EQ(fade_->push(kFadeWait, 1, 0, 0), 0);
  frame();
  EXPECT_EQ(fade_->push(kFadeWait, 1, 0, 0), 1) << "a finished step makes room";
}

TEST_F(ScreenFadeTest, StepsAdvanceByTheTicksFramesAndPauseWhileTheMenuCloses) {
  frame();  // the start's black hold
  fade_->push(kFadeOutToBlack, 10, 0, 0);
  field_context().menu_closed = 1;
  frame();
  EXPECT_TRUE(packets().empty());
  EXPECT_EQ(fade_->steps[0].progress, 0);
  EXPECT_FALSE(psyq::display_enabled()) << "the start's black hold is still on";
  field_context().menu_closed = 0;
  field_context().frames_this_tick = 3;
  const int greys[] = {76, 153, 229, 255};  // progress 3, 6, 9, 10
  for (int g : greys) {
    frame();
    EXPECT_EQ(tile_of(packets()).colour, grey(g));
  }
  EXPECT_FALSE(fade_->busy(-1));
}

// ---- Irises ----

TEST_F(ScreenFadeTest, IrisesShrinkAndGrowFrameByFrame) {
  struct Step {
    int frame;
    int radius;
    int rim;
  };
  struct Case {
    int mode;
    std::vector<Step> steps;
  };
  // 8 frames: o = 120 per frame.
  const Case cases[] = {
      {kFadeIrisUncoverFirst, {{1, 480, 191}, {3, 480, 63}, {4, 480, 0}, {6, 240, 0}, {8, 0, 0}}},
      {kFadeIrisUncoverLast, {{2, 480, 127}, {7, 120, 0}}},
      {kFadeIrisCoverFirst, {{1, 120, 0}, {4, 480, 0}, {6, 480, 127}, {8, 480, 255}}},
      {kFadeIrisCoverLast, {{3, 360, 0}, {5, 480, 63}}},
  };
  const int cx = 100;
  const int cy = 80;
  for (const Case& c : cases) {
    fade_ = std::make_unique<ScreenFade>();
    fade_->push(c.mode, 8, cx, cy);
    std::size_t next = 0;
    for (int f = 1; f <= 8; ++f) {
      frame();
      if (next >= c.steps.size() || c.steps[next].frame != f) continue;
      const Step& s = c.steps[next++];
      const std::vector<Packet> list = packets();
      ASSERT_EQ(list.size(), 33u) << c.mode;
      EXPECT_EQ(list[0][0], 0xE1000200u | ((c.mode & 1) != 0 ? 2u : 1u) << 5) << c.mode;
      // The first triangle (drawn last): white centre, rim point 0 straight below it, rim point 1.
      const Packet& first = list.back();
      EXPECT_EQ(first[0], 0x32FFFFFFu);
      EXPECT_EQ(first[1], (static_cast<std::uint32_t>(cy) << 16) | static_cast<std::uint32_t>(cx));
      EXPECT_EQ(first[2], grey(s.rim)) << c.mode << " frame " << f;
      EXPECT_EQ(lo16(first[3]), cx) << c.mode << " frame " << f;
      EXPECT_EQ(hi16(first[3]), cy + s.radius) << c.mode << " frame " << f;
      const int a = 4096 / 32 + 1024;
      EXPECT_EQ(lo16(first[5]), cx + ((s.radius * psyq::fixed_cos(a)) >> 12));
      EXPECT_EQ(hi16(first[5]), cy + ((s.radius * psyq::fixed_sin(a)) >> 12));
      // The last triangle closes the disc at rim point 32 = point 0.
      EXPECT_EQ(list[1][5], first[3]);
    }
    EXPECT_EQ(next, c.steps.size());
    EXPECT_FALSE(fade_->busy(-1));
  }
}

TEST_F(ScreenFadeTest, IrisAroundAPointOffTheScreenDrawsNothingButRunsItsFrames) {
  fade_->push(kFadeIrisCoverFirst, 4, 561, 100);
  fade_->push(kFadeIrisCoverFirst, 4, 100, -241);
  for (int f = 0; f < 8; ++f) {
    frame();
    EXPECT_TRUE(packets().empty()) << f;
  }
  EXPECT_FALSE(fade_->busy(-1));
  EXPECT_EQ(fade_->hold, kFadeHoldBlack);
}

// ---- Wipes ----

TEST_F(ScreenFadeTest, WipesMoveTheirEdgeFrameByFrame) {
  // Wipe kinds: index 0 (modes 5, 6) kind 0, index 1 (modes 7, 8) kind 0, index 2 (modes 9, 10) kind 3,
  // index 3 (modes 11, 12) kind 5.
  install(kv::test::FieldProgramImage().wipe_kind(0, 0).wipe_kind(1, 0).wipe_kind(2, 3).wipe_kind(3, 5));
  struct Case {
    int mode;
    int frame;  // of a 64-frame step: p = 10 x frame
    int q;      // the position drawn
    int strips;
    int lead_ax, lead_ay, lead_bx, lead_by;  // the leading edge
    std::uint32_t covered;
  };
  const Case cases[] = {
      {7, 40, 400, 2, 0, 400, 320, 400, 0},         // grows from the top, black
      {8, 40, 400, 2, 0, 400, 320, 400, 0xFFFFFF},  // the white one
      {5, 40, 240, 0, 0, 240, 320, 240, 0},         // shrinks: 640 - 400
      {5, 10, 540, 3, 0, 540, 320, 540, 0},
      {10, 30, 340, 1, -20, 0, -20, 240, 0xFFFFFF},  // kind 3, shrinking (index 2): 640 - 300
      {11, 20, 200, 0, 80, -80, 360, 200, 0},        // kind 5 from the bottom-left, growing (index 3)
  };
  for (const Case& c : cases) {
    fade_ = std::make_unique<ScreenFade>();
    fade_->push(c.mode, 64, 0, 0);
    for (int f = 0; f < c.frame; ++f) frame();
    const std::vector<Packet> list = packets();
    ASSERT_EQ(list.size(), static_cast<std::size_t>(c.strips + 3)) << c.mode << " at " << c.frame;
    EXPECT_EQ(list[0][0], 0xE1000200u | ((c.mode & 1) != 0 ? 2u : 1u) << 5);
    // Drawing order: draw mode, the far band (127 to 255), the near band (0 at the leading edge to 127), then the
    // solid strips.
    const Packet& near = list[2];
    EXPECT_EQ(near[0], 0x3A000000u) << "semi-transparent shaded quad, 0 at the leading edge";
    EXPECT_EQ(lo16(near[1]), c.lead_ax) << c.mode;
    EXPECT_EQ(hi16(near[1]), c.lead_ay) << c.mode;
    EXPECT_EQ(lo16(near[3]), c.lead_bx) << c.mode;
    EXPECT_EQ(hi16(near[3]), c.lead_by) << c.mode;
    EXPECT_EQ(near[4], grey(127));
    const Packet& far = list[1];
    EXPECT_EQ(far[0], 0x3A000000u | grey(127));
    EXPECT_EQ(far[4], grey(255));
    EXPECT_EQ(far[1], near[5]) << "the bands meet";
    for (int s = 0; s < c.strips; ++s) {
      const Packet& strip = list[3 + static_cast<std::size_t>(s)];
      EXPECT_EQ(strip[0], 0x28000000u | c.covered) << c.mode;
    }
  }
}

TEST_F(ScreenFadeTest, SolidStripsOfATopWipeCoverUpToTheSoftEdge) {
  install(kv::test::FieldProgramImage().wipe_kind(1, 0));
  fade_->push(7, 64, 0, 0);
  for (int f = 0; f < 40; ++f) frame();  // q = 400: 160 solid lines
  const std::vector<Packet> list = packets();
  ASSERT_EQ(list.size(), 5u);
  // Strips are linked first from the top, so the last packet is the top strip.
  const Packet& top = list[4];
  const Packet& second = list[3];
  EXPECT_EQ(top[1], 0u);
  EXPECT_EQ(top[2], 320u);
  EXPECT_EQ(top[3], 120u << 16);
  EXPECT_EQ(top[4], (120u << 16) | 320u);
  EXPECT_EQ(second[1], 120u << 16);
  EXPECT_EQ(second[4], (160u << 16) | 320u);
  EXPECT_EQ(hi16(list[1][5]), 160) << "the far band ends where the solid part does";
}

TEST_F(ScreenFadeTest, WipeWithoutItsKindTableDrawsNothingAndReportsOnce) {
  fade_->push(7, 4, 0, 0);
  fade_->push(9, 4, 0, 0);
  for (int f = 0; f < 8; ++f) {
    frame();
    EXPECT_TRUE(packets().empty());
  }
  EXPECT_FALSE(fade_->busy(-1));
  EXPECT_EQ(runtime::warned_keys().count("fade_wipe_kinds"), 1u);
}

TEST_F(ScreenFadeTest, WipeKindsPastSevenDrawNothing) {
  ScreenFade::draw_wipe(400, 8, 1);
  ScreenFade::draw_wipe(400, -1, 1);
  EXPECT_TRUE(packets().empty());
  ScreenFade::draw_wipe(100, 2, 1);
  EXPECT_EQ(packets().size(), 3u) << "no solid part below 240";
}

// ---- Capture and dissolve ----

class ScreenFadeCaptureTest : public ScreenFadeTest {
 protected:
  void SetUp() override {
    ScreenFadeTest::SetUp();
    psyq::gpu_state_reset();
    psyq::gpu_state().dither_allowed = 0;
    psyq::DrawEnv env;
    psyq::make_draw_env(&env, 0, 0, 320, 224);
    psyq::apply_draw_env(&env);
    // The buffer on display lies at y 224: fill it with a pattern.
    field_render_context()->current_buffer->display_env.disp.y = 224;
    std::vector<std::uint16_t> shown(320 * 224);
    for (int y = 0; y < 224; ++y) {
      for (int x = 0; x < 320; ++x) shown[static_cast<std::size_t>(y * 320 + x)] = pattern(x, y);
    }
    const psyq::GpuRect rect{0, 224, 320, 224};
    psyq::upload_vram_rect(&rect, shown.data());
  }
  void TearDown() override {
    msg_.reset();
    psyq::gpu_state_reset();
    ScreenFadeTest::TearDown();
  }
  static std::uint16_t pattern(int x, int y) {
    return static_cast<std::uint16_t>(((x / 4) & 31) | ((y / 4 & 31) << 5) | (((x + y) & 31) << 10));
  }
  static std::uint16_t vram(int x, int y) {
    return psyq::gpu_state().vram[static_cast<std::size_t>(y) * 1024 + static_cast<std::size_t>(x)];
  }
  static void clear_draw_area() {
    const psyq::GpuRect area{0, 0, 320, 224};
    psyq::fill_vram_rect(&area, 0, 0, 0);
  }
  /// Frame of the fade without flipping: the captured tiles are drawn at once into the draw area.
  void capture_frame() {
    field_render_context()->clear_ordering_tables();
    field_render_context()->prim_used = 0;
    fade_->update();
  }

  std::unique_ptr<MsgSystem> msg_ = std::make_unique<MsgSystem>();
};

TEST_F(ScreenFadeCaptureTest, CaptureCopiesTheShownPictureWithTheMaskBit) {
  fade_->capture();
  EXPECT_EQ(fade_->capture_state, kFadeCaptureJust);
  for (int i : {0, 4, 7, 9}) {
    const std::vector<std::uint16_t>& tile = fade_->capture_tiles[static_cast<std::size_t>(i)];
    ASSERT_EQ(tile.size(), 64u * 112u);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{63, 111}, std::pair{17, 40}}) {
      EXPECT_EQ(tile[static_cast<std::size_t>(y * 64 + x)], pattern(64 * (i % 5) + x, 112 * (i / 5) + y) | 0x8000u)
          << "tile " << i;
    }
  }
}

TEST_F(ScreenFadeCaptureTest, HeldCaptureShowsTheStillWithBlackWindows) {
  fade_->capture();
  clear_draw_area();
  capture_frame();
  EXPECT_EQ(fade_->capture_state, kFadeCaptureHeld);
  EXPECT_EQ(msg_->tint_on, 1);
  EXPECT_EQ(msg_->tint, (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(vram(10, 10), 0) << "nothing drawn in the capture's own frame";
  capture_frame();
  for (auto [x, y] : {std::pair{0, 0}, std::pair{131, 117}, std::pair{319, 223}}) {
    EXPECT_EQ(vram(x, y), pattern(x, y) | 0x8000u) << x << "," << y;
  }
}

TEST_F(ScreenFadeCaptureTest, DissolveAfterACaptureFadesTheStillOut) {
  fade_->capture();
  fade_->push(kFadeDissolve, 8, 0, 0);
  clear_draw_area();
  capture_frame();
  EXPECT_EQ(vram(131, 117), 0) << "the first frame shows the live picture";
  EXPECT_EQ(msg_->tint, (std::array<std::uint8_t, 3>{16, 16, 16}));
  EXPECT_EQ(fade_->capture_state, kFadeCaptureNone);
  // Frame 2: the still at brightness 128 - 32 added to the picture.
  capture_frame();
  EXPECT_EQ(msg_->tint, (std::array<std::uint8_t, 3>{32, 32, 32}));
  const std::uint16_t p = pattern(131, 117);
  const auto scaled = [](int c) { return (c * 96) >> 7; };
  const std::uint16_t expected = static_cast<std::uint16_t>(scaled(p & 31) | (scaled((p >> 5) & 31) << 5) |
                                                            (scaled((p >> 10) & 31) << 10) | 0x8000);
  EXPECT_EQ(vram(131, 117), expected);
  for (int f = 3; f <= 8; ++f) capture_frame();
  EXPECT_EQ(msg_->tint, (std::array<std::uint8_t, 3>{128, 128, 128})) << "the windows are back to normal";
  EXPECT_FALSE(fade_->busy(-1));
  EXPECT_TRUE(fade_->capture_tiles[0].empty()) << "the still is freed with its step";
}

// ---- Hooks and the field's own uses ----

std::vector<std::array<int, 4>>& tint_calls() {
  static std::vector<std::array<int, 4>> calls;
  return calls;
}
void record_tint(std::int16_t r, std::int16_t g, std::int16_t b, bool on) { tint_calls().push_back({r, g, b, on}); }

TEST_F(ScreenFadeTest, TintHookGetsTheBackgroundTintEveryFrame) {
  tint_calls().clear();
  set_fade_tint_hook(record_tint);
  field_bg_tint() = BgTint{100, 50, 25, true};
  frame();
  fade_->push(kFadeWait, 1, 0, 0);
  field_bg_tint().on = false;
  frame();
  ASSERT_EQ(tint_calls().size(), 2u);
  EXPECT_EQ(tint_calls()[0], (std::array<int, 4>{100, 50, 25, 1}));
  EXPECT_EQ(tint_calls()[1], (std::array<int, 4>{100, 50, 25, 0}));
  set_fade_tint_hook(nullptr);
}

std::vector<int>& actor_calls() {
  static std::vector<int> calls;
  return calls;
}
void record_actor_level(int level) { actor_calls().push_back(level); }

// Under a background tinted (100, 50, 25) every frame of a step hands the actors the step's own level: a
// dissolve of 4 frames brings them up from black as u = progress x 128 / 4 (32, 64, 96, then 128 at its end),
// one without frames leaves them as drawn (128) at once, and the steps that darken the picture with their own
// primitives (fades, wipes, irises, a wait) give 128 at each of their frames. The tint hook gets the
// background's colour every frame.
TEST_F(ScreenFadeTest, ActorHookTakesEachStepsOwnLevelEveryFrameNotTheBackgroundTint) {
  struct Case {
    const char* name;
    int mode;
    int frames;
    std::vector<int> levels;
  };
  const std::vector<Case> cases = {
      {"a dissolve of 4 frames", kFadeDissolve, 4, {32, 64, 96, 128}},
      {"a dissolve of no frames", kFadeDissolve, 0, {128}},
      {"a fade out to black", kFadeOutToBlack, 4, {128, 128, 128, 128}},
      {"a fade in from white", kFadeInFromWhite, 3, {128, 128, 128}},
      {"a wipe", kFadeFirstWipe, 4, {128, 128, 128, 128}},
      {"an iris", kFadeIrisUncoverFirst, 4, {128, 128, 128, 128}},
      {"a wait", kFadeWait, 2, {128, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fade_ = std::make_unique<ScreenFade>();
    actor_calls().clear();
    tint_calls().clear();
    set_fade_actor_hook(record_actor_level);
    set_fade_tint_hook(record_tint);
    field_bg_tint() = BgTint{100, 50, 25, true};
    fade_->push(c.mode, c.frames, 0, 0);
    for (int f = 0; f < std::max(c.frames, 1); ++f) frame();
    EXPECT_FALSE(fade_->busy(-1));
    EXPECT_EQ(actor_calls(), c.levels);
    ASSERT_EQ(tint_calls().size(), static_cast<std::size_t>(std::max(c.frames, 1)));
    for (const auto& call : tint_calls()) EXPECT_EQ(call, (std::array<int, 4>{100, 50, 25, 1}));
  }
  set_fade_actor_hook(nullptr);
  set_fade_tint_hook(nullptr);
}

TEST_F(ScreenFadeTest, EndOfAHoldRestoresTheLoadedMapsClearColour) {
  FieldMapData& data = field_map_data();
  data.map_data.assign(0x80, 0);
  data.map_data[map_head::kClearRed] = 10;
  data.map_data[map_head::kClearGreen] = 20;
  data.map_data[map_head::kClearBlue] = 30;
  fade_->map_flag = 1;
  fade_->map_data = data.map_data;
  frame();  // the black hold sets the clear colour black
  EXPECT_EQ(field_render_context()->render_buffers[0].draw_env.bg_g, 0);
  fade_->push(kFadeInFromBlack, 2, 0, 0);
  frame();
  for (const FieldRenderBuffer& b : field_render_context()->render_buffers) {
    EXPECT_EQ(b.draw_env.bg_r, 10);
    EXPECT_EQ(b.draw_env.bg_g, 20);
    EXPECT_EQ(b.draw_env.bg_b, 30);
  }

  // Without the flag, or with data of a map that is no longer loaded, the colour stays.
  struct Case {
    std::uint8_t flag;
    bool stale;
  };
  for (const Case c : {Case{0, false}, Case{1, true}}) {
    fade_ = std::make_unique<ScreenFade>();
    std::vector<std::uint8_t> old_map(0x80, 99);
    fade_->map_flag = c.flag;
    fade_->map_data = c.stale ? std::span<const std::uint8_t>(old_map) : std::span<const std::uint8_t>(data.map_data);
    frame();
    fade_->push(kFadeInFromBlack, 2, 0, 0);
    frame();
    EXPECT_EQ(field_render_context()->render_buffers[0].draw_env.bg_r, 0) << static_cast<int>(c.flag);
  }
}

TEST_F(ScreenFadeTest, ColourTileIsOneFullScreenRectangleWithItsDrawMode) {
  ScreenFade::draw_colour_tile(0, 128, 0, true, 1, kOtSlotFieldRect);
  const std::vector<Packet> list = packets(kOtSlotFieldRect);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], Packet{0xE1000220u});
  EXPECT_EQ(list[1], (Packet{0x62008000u, 0u, (240u << 16) | 320u}));
  ScreenFade::draw_tile(48, true, 2, kOtSlotFieldRect);
  EXPECT_EQ(packets(kOtSlotFieldRect)[1], (Packet{0x62303030u, 0u, (240u << 16) | 320u}));
  field_render_context_destroy();
  ScreenFade::draw_tile(48, true, 2, kOtSlotFieldRect);  // nothing without the render context
  field_render_context_create().init();
}

}  // namespace
}  // namespace kv::game::field
