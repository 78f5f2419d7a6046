// Tests of the screen glow: the colour ramp per draw, the ring's 24 shaded quads and the draw mode linked before
// them, replacing and removing the one glow, the frames without a render context or primitive room, and a whole
// korvane run whose captured frames show the glow ramping up and then holding.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/fx/glow_fx.h"
#include "game/field/fx/screen_fade.h"
#include "runtime/host/capture.h"
#include "tests/game/field/fixture_map.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"

namespace kv::game::field {
namespace {

using kv::test::ActorHarness;
using kv::test::LinkedPacket;

/// The words of the glow entry's packets in draw order.
std::vector<std::vector<std::uint32_t>> glow_packets(const ActorHarness& h) {
  std::vector<std::vector<std::uint32_t>> out;
  for (const LinkedPacket& p : h.entry_packets(kOtSlotGlow)) out.emplace_back(p.words.begin(), p.words.end());
  return out;
}

/// The outer-edge colour word of the glow drawn in the last frame (word 4 of a segment), or -1 without one.
std::int64_t drawn_colour(const ActorHarness& h) {
  const auto packets = glow_packets(h);
  if (packets.size() < 2 || packets[1].size() != static_cast<std::size_t>(kGlowQuadWords)) return -1;
  return packets[1][4];
}

// ---- Ramp ----

struct GlowRampCase {
  const char* name;
  int red, green, blue, frames;
  int frame_step;
  int draw;  // 1 = the first draw after glow_create
  std::uint32_t colour;
};

// Colours worked out from the ramp: elapsed x channel / F, 255 from 256 on. Elapsed is 0 at the first draw and
// grows by the frame step after every draw, never past the ramp's frames.
const GlowRampCase kRampCases[] = {
    {"red30_first_draw_black", 255, 0, 0, 30, 1, 1, 0x000000},
    {"red30_sixteenth_draw_127", 255, 0, 0, 30, 1, 16, 0x00007F},  // 15 x 255 / 30 = 127.5
    {"red30_thirty_first_draw_full", 255, 0, 0, 30, 1, 31, 0x0000FF},
    {"red30_holds_after_the_ramp", 255, 0, 0, 30, 1, 45, 0x0000FF},
    {"three_channels_mid_ramp", 0x40, 0x80, 0xFF, 4, 1, 3, 0x7F4020},  // elapsed 2 of 4: 32, 64, 127
    {"frame_step_three", 255, 0, 0, 30, 3, 2, 0x000019},               // elapsed 3: 25.5
    {"frame_step_three_limited_to_frames", 255, 0, 0, 30, 3, 12, 0x0000FF},
    {"frames_zero_stays_black", 255, 255, 255, 0, 1, 5, 0x000000},
    {"negative_frames_first_draw_black", 10, 20, 30, -5, 1, 1, 0x000000},
    {"negative_frames_second_draw_full", 10, 20, 30, -5, 1, 2, 0x1E140A},
    {"value_300_below_256", 300, 0, 0, 30, 1, 26, 0x0000FA},         // elapsed 25: 250
    {"value_300_clamped_from_256", 300, 0, 0, 30, 1, 27, 0x0000FF},  // elapsed 26: 260 -> 255
    {"value_300_clamped_at_the_end", 0, 0, 300, 30, 1, 31, 0xFF0000},
    {"value_256_exactly_is_255", 256, 0, 0, 1, 1, 2, 0x0000FF},  // 256 or more is 255, not its low byte 0
};

TEST(GlowFx, RampsTheOuterColourFromBlackAndHolds) {
  for (const GlowRampCase& c : kRampCases) {
    SCOPED_TRACE(c.name);
    ActorHarness h;
    h.set_frames_per_tick(c.frame_step);
    glow_fx_create(c.red, c.green, c.blue, c.frames);
    h.run_frames(c.draw);
    EXPECT_EQ(drawn_colour(h), static_cast<std::int64_t>(c.colour));
    glow_fx_destroy();
  }
}

// ---- The ring ----

/// Slow reference of the field cosine and sine: round(4,096 x cos or sin) of the 12-bit angle.
int ref_cos(int a) { return static_cast<int>(std::lround(4096.0 * std::cos(a * 2.0 * std::numbers::pi / 4096.0))); }
int ref_sin(int a) { return static_cast<int>(std::lround(4096.0 * std::sin(a * 2.0 * std::numbers::pi / 4096.0))); }

/// A vertex word of the point at angle a on the ellipse (rx, ry) around (160, 120); >> 12 rounds down.
std::uint32_t ref_point(int a, int rx, int ry) {
  const int x = 160 + static_cast<int>(std::floor(ref_cos(a) * rx / 4096.0));
  const int y = 120 + static_cast<int>(std::floor(ref_sin(a) * ry / 4096.0));
  return (static_cast<std::uint32_t>(y & 0xFFFF) << 16) | static_cast<std::uint32_t>(x & 0xFFFF);
}

// The draw mode comes first, then the 24 segments from the last linked (segment 23) to the first: black on the
// inner ellipse (118 x 75), the colour on the outer one (236 x 150).
TEST(GlowFx, DrawsTwentyFourShadedQuadsBetweenTheEllipsesAfterTheDrawMode) {
  ActorHarness h;
  glow_fx_create(255, 255, 255, 1);
  h.run_frames(2);  // the second draw has the full colour
  const auto packets = glow_packets(h);
  ASSERT_EQ(packets.size(), 25u);
  EXPECT_EQ(packets[0], (std::vector<std::uint32_t>{0xE1000220, 0}));

  // Two segments by hand. Segment 0 runs from angle 0 (cos 1, sin 0) to 170; segment 6 starts at angle 1,024
  // (cos 0, sin 1): inner (160, 195), outer (160, 270).
  const std::vector<std::uint32_t>& seg0 = packets[24];
  EXPECT_EQ(seg0[1], 120u << 16 | 278u);
  EXPECT_EQ(seg0[5], 120u << 16 | 396u);
  const std::vector<std::uint32_t>& seg6 = packets[24 - 6];
  EXPECT_EQ(seg6[1], 195u << 16 | 160u);
  EXPECT_EQ(seg6[5], 270u << 16 | 160u);

  for (int k = 0; k < kGlowSegments; ++k) {
    SCOPED_TRACE(testing::Message() << "segment " << k);
    const int a0 = k * 4096 / 24;
    const int a1 = (k + 1) * 4096 / 24;
    const std::vector<std::uint32_t> expected{0x3A000000, ref_point(a0, 118, 75),  0,        ref_point(a1, 118, 75),
                                              0xFFFFFF,   ref_point(a0, 236, 150), 0xFFFFFF, ref_point(a1, 236, 150)};
    EXPECT_EQ(packets[static_cast<std::size_t>(kGlowSegments - k)], expected);
  }
}

// ---- Lifecycle ----

TEST(GlowFx, CreateReplacesTheGlowAndDestroyUnschedulesIt) {
  ActorHarness h;
  auto scheduled = [] {
    int n = 0;
    for (int slot = 0; slot < kTaskSlots; ++slot) {
      if (dynamic_cast<GlowFx*>(field_task_at(slot)) != nullptr) {
        ++n;
        EXPECT_EQ(field_task_priority_at(slot), kGlowFxPriority);
      }
    }
    return n;
  };

  GlowFx* first = glow_fx_create(255, 0, 0, 4);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(glow_fx_instance(), first);
  EXPECT_EQ(first->frames, 4);
  h.run_frames(4);
  EXPECT_EQ(drawn_colour(h), 0x0000BF);  // elapsed 3: 3 x 255 / 4

  // A second glow restarts the ramp from black with its own colour; the first one is gone.
  GlowFx* second = glow_fx_create(0, 0, 255, -5);
  EXPECT_EQ(glow_fx_instance(), second);
  EXPECT_EQ(second->frames, 1);
  EXPECT_EQ(second->elapsed, 0);
  EXPECT_EQ(scheduled(), 1);
  h.run_frames(1);
  EXPECT_EQ(drawn_colour(h), 0);
  h.run_frames(1);
  EXPECT_EQ(drawn_colour(h), 0xFF0000);

  glow_fx_destroy();
  EXPECT_EQ(glow_fx_instance(), nullptr);
  EXPECT_EQ(scheduled(), 0);
  h.run_frames(1);
  EXPECT_TRUE(glow_packets(h).empty());
  glow_fx_destroy();  // none: nothing happens

  glow_fx_create(1, 2, 3, 4);
  glow_fx_clear();
  EXPECT_EQ(glow_fx_instance(), nullptr);
  EXPECT_EQ(scheduled(), 0);
}

// Without the render context the glow neither draws nor advances; with too little primitive room the rest of the
// frame's ring is dropped, the draw mode with it.
TEST(GlowFx, FramesWithoutTheRenderContextOrRoomDrawNothingFurther) {
  {
    kv::test::FieldHarnessOptions options;
    options.render = false;
    kv::test::FieldHarness h(options);
    ASSERT_EQ(field_render_context(), nullptr);
    GlowFx* glow = glow_fx_create(255, 0, 0, 30);
    h.run_frames(3);
    EXPECT_EQ(glow->elapsed, 0);
    glow_fx_destroy();
  }
  {
    ActorHarness h;
    glow_fx_create(255, 0, 0, 30);
    h.run_frames(1);
    FieldRenderContext* render = field_render_context();
    ASSERT_NE(render, nullptr);
    // The next frame starts on the other buffer with the area empty; room for ten segments is left when the glow
    // draws (the actor system draws nothing without actors).
    constexpr std::uint64_t kSegmentBytes = sizeof(psyq::GpuPacketOf<kGlowQuadWords>);
    GlowFx* glow = glow_fx_instance();
    ASSERT_NE(glow, nullptr);
    field_task_remove(glow);
    h.run_frames(1);
    // The area's usable size is twice the frame's limit, at most the whole area.
    const std::uint64_t usable = std::min<std::uint64_t>(2 * render->prim_limit, FieldRenderBuffer::kPrimAreaBytes);
    render->prim_used = usable - 10 * kSegmentBytes;
    glow->update();
    const auto packets = glow_packets(h);
    EXPECT_EQ(packets.size(), 10u);
    for (const auto& words : packets) EXPECT_EQ(words[0], kGlowQuadCommand);
    EXPECT_EQ(glow->elapsed, 2);  // the ramp still advanced
    glow_fx_destroy();
  }
}

// ---- Whole program ----

constexpr std::uint8_t kGlowCreate = 0x79;
constexpr int kRampFrames = 40;

/// The red, green and blue bytes of a captured pixel (0xAABBGGRR).
std::array<int, 3> rgb(const kv::test::DecodedPng& png, int x, int y) {
  const std::uint32_t p = png.pixels[static_cast<std::size_t>(y) * png.width + static_cast<std::size_t>(x)];
  return {static_cast<int>(p & 0xFF), static_cast<int>(p >> 8 & 0xFF), static_cast<int>(p >> 16 & 0xFF)};
}

/// The vblank of the first "[vm] vblank N glow_create(...)" line, or -1.
long glow_create_vblank(const std::string& output) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[vm] vblank ", 0) != 0 || line.find(" glow_create(") == std::string::npos) continue;
    return std::strtol(line.c_str() + 12, nullptr, 10);
  }
  return -1;
}

// A map without a background: after the fade in, the script starts a red glow ramping over 40 frames. Frames
// captured up the ramp and twice after it show the ring: black at the screen centre and the corners (inside the
// inner ellipse and outside the outer one), red between them that grows toward the edges and from frame to frame,
// about half as strong mid-ramp as once it holds, and the same picture in both frames after the ramp.
TEST(GlowFx, KorvaneRunShowsTheGlowRampUpAndHold) {
  kv::test::TempDir dir;
  kv::test::FieldDiscOptions options;
  kv::test::MapEntryBuilder map;
  kv::test::ApplyActorView(map, kv::test::ActorViewSpec{});
  kv::test::ScriptBuilder s;
  s.ext(kFade, {kFadeInFromBlack, 4}).sleep(20).ext(kGlowCreate, {255, 0, 0, kRampFrames}).sleep(3000).ret();
  map.script(s);
  options.maps[kMap] = map.bytes();
  const auto cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;

  // The create falls on a vblank the script's start decides; the captures are taken at many vblanks and those
  // wanted are picked once the trace has told when it was.
  const std::filesystem::path captures = dir.path() / "captures";
  std::string frames;
  for (int v = 20; v <= 160; ++v) frames += (frames.empty() ? "" : ",") + std::to_string(v);
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue,
                                            "--frames 170 --map " + std::to_string(kMap) + " --capture " +
                                                kv::test::ShellQuote(captures.string()) + " --capture-frames " + frames,
                                            "KV_ACTOR_TRACE=2");
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 4000);
  const long created = glow_create_vblank(r.output);
  ASSERT_GT(created, 0) << r.output.substr(0, 4000);
  ASSERT_LT(created + kRampFrames + 20, 160) << "the glow started too late for the captures";

  // Three frames up the ramp, and two after it.
  std::vector<kv::test::DecodedPng> shots;
  for (const long after : {10, 20, 30, kRampFrames + 5, kRampFrames + 15}) {
    auto shot = kv::test::ReadCapture(captures, static_cast<std::uint64_t>(created + after));
    ASSERT_TRUE(shot.has_value()) << "no capture " << after << " vblanks after the create";
    shots.push_back(std::move(*shot));
  }
  const kv::test::DecodedPng& full = shots[3];
  const kv::test::DecodedPng& later = shots[4];

  // Inside the inner ellipse and outside the outer one nothing is drawn.
  for (const auto& [x, y] : {std::pair{160, 120}, std::pair{200, 140}, std::pair{0, 0}, std::pair{319, 0}}) {
    SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
    for (const kv::test::DecodedPng& shot : shots) EXPECT_EQ(rgb(shot, x, y), (std::array<int, 3>{0, 0, 0}));
  }
  // Between them: red only, growing from frame to frame up the ramp, half-way up about half as strong as at the end
  // (the vblank of the trace line and the first draw are a frame or two apart).
  struct Probe {
    int x, y;
  };
  const Probe ring[] = {{160, 2}, {160, 20}, {2, 120}, {317, 120}};
  for (const Probe& p : ring) {
    SCOPED_TRACE(testing::Message() << "pixel " << p.x << "," << p.y);
    int before = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::array<int, 3> c = rgb(shots[i], p.x, p.y);
      EXPECT_EQ(c[1], 0);
      EXPECT_EQ(c[2], 0);
      EXPECT_GT(c[0], before) << "capture " << i;
      before = c[0];
    }
    EXPECT_GT(rgb(full, p.x, p.y)[0], 60);
    const double half = static_cast<double>(rgb(shots[1], p.x, p.y)[0]) / rgb(full, p.x, p.y)[0];
    EXPECT_GT(half, 0.3);
    EXPECT_LT(half, 0.6);
  }
  // Stronger toward the outer edge.
  EXPECT_GT(rgb(full, 160, 2)[0], rgb(full, 160, 20)[0]);
  EXPECT_GT(rgb(full, 2, 120)[0], rgb(full, 20, 120)[0]);
  // The colour holds once the ramp is over.
  EXPECT_EQ(full.pixels, later.pixels);
}

}  // namespace
}  // namespace kv::game::field
