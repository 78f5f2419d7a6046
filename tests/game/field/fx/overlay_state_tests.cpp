// Tests of the overlay state: the path's measure, its direction table, the walker's place along its segments and
// at its ends; the mirror companions; the map's item table; the text-panel overlay with its event timer; the
// teardown. Whole-program runs walk the leader along a map's path, reflect it in a mirror line, and count the
// event timer down in a state dump.
#include "game/field/fx/overlay_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/text_panel.h"
#include "game/field/world/actor_anim.h"
#include "game/field/world/actor_commands.h"
#include "game/field/world/actor_motion.h"
#include "game/field/world/actor_system.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/capture.h"
#include "runtime/host/controller.h"
#include "tests/game/field/fixture_map.h"
#include "tests/game/field/map_units.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/field/overlay_builder.h"
#include "tests/support/field/sprite_pack_builder.h"
#include "tests/support/field/walk_data_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_reference.h"

namespace kv::game::field {
namespace {

using kv::test::ScriptArg;
using kv::test::ScriptBuilder;
using kv::test::ScriptGlobal;
using kv::test::ScriptType;

// Pad buttons: up, right, down, left; the d-pad directions 0 (up) to 7 clockwise.
using pad_button::kDown;
using pad_button::kLeft;
using pad_button::kRight;
using pad_button::kUp;
constexpr std::array<std::uint16_t, 8> kDirectionButtons{kUp,   kUp | kRight,  kRight, kRight | kDown,
                                                         kDown, kDown | kLeft, kLeft,  kLeft | kUp};
// Global flags: the event timer's start request (beside kWalkForcedFlag).
constexpr int kTimerStartFlag = 19;
// Flags bit 16 (set when the walker leaves the path), 27 (a companion), 28 (hidden), 22 (running).
constexpr std::uint32_t kBit16 = 1u << 16;
constexpr std::uint32_t kBit28 = 1u << 28;
constexpr std::uint32_t kBit22 = 1u << 22;
// Script globals the entries and loops write.
constexpr std::uint32_t kStartRan = 0x200;
constexpr std::uint32_t kEndRan = 0x204;
// The square-root table entry that the 3-4-5 triangle of 500 units reads: set so that its root is 500.
constexpr int kSqrtEntry500 = 244;
constexpr std::int16_t kSqrtValue500 = 8000;

void set_flag(int n, bool on = true) {
  const BlockView flags = field_context().flag_bits;
  const auto at = static_cast<std::size_t>(n / 8);
  const auto bit = static_cast<std::uint8_t>(1u << (n % 8));
  flags.set_u8(at, on ? flags.u8(at) | bit : flags.u8(at) & ~bit);
}

struct Point {
  std::int16_t x, y, z;
};

/// A path through the points as the script builds it: start with the first two, then append the others.
void make_path(const std::vector<Point>& points, int orientation, int start_percent, int value = 0) {
  overlay_path_start(points[0].x, points[0].y, points[0].z, points[1].x, points[1].y, points[1].z, value, -1,
                     orientation, start_percent);
  for (std::size_t i = 2; i < points.size(); ++i) overlay_path_add_point(points[i].x, points[i].y, points[i].z);
}

class OverlayStateTest : public ::testing::Test {
 protected:
  OverlayStateTest() {
    leader_control_reset();
    overlay_state_reset();
    kv::runtime::warn_once_reset();
    kv::test::FieldProgramImage image;
    image.math_tables().sqrt_entry(kSqrtEntry500, kSqrtValue500);
    disc_ = std::make_unique<kv::test::InstalledDisc>(kv::test::InstalledDiscEntries{{3100, image.entry()}});
    field_context().frames_this_tick = 1;
    field_context().leader.set_u8(leader::kSlot, kLeaderSlot);
  }
  ~OverlayStateTest() override {
    overlay_state_reset();
    leader_control_reset();
    field_context().pad_held[0] = 0;
  }

  /// The walker: a plain actor (no floor, no blocking) in the leader slot at `place`.
  Actor* walker(WholePoint place = {}) {
    Actor* a = h_.spawn(kLeaderSlot, 0, place, 0, 5, 0);
    a->base_speed = 3 * kUnit;
    a->speed = 3 * kUnit;
    return a;
  }

  /// Gives the actor an animation of ten one-frame steps whose clock has run five frames ahead, so that an
  /// advance moves it off step 0.
  void animate(Actor& a) {
    kv::test::SpriteSetSpec set = kv::test::SimpleSpriteSet(7, 0, 0, {});
    std::vector<kv::test::SpriteStepSpec> steps;
    for (int k = 0; k < 10; ++k) steps.push_back({static_cast<std::uint16_t>(k), 1});
    set.entries[0].anims = {kv::test::Anim(1, steps)};
    kv::test::SpritePackBuilder pack;
    pack.set(set);
    pack_ = pack.bytes();
    a.anim_record = PackPtr{&pack_, pack.layout().sets[0].entries[0].anims[0]};
    a.anim_step = 0;
    a.anim_timer = 5;
  }

  kv::test::ActorHarness h_;
  std::unique_ptr<kv::test::InstalledDisc> disc_;
  std::vector<std::uint8_t> pack_;
};

// ---- The path's measure ----

TEST_F(OverlayStateTest, MeasureSumsTheSegmentsAndPutsTheWalkerAtItsStartPercent) {
  struct Case {
    std::string name;
    std::vector<Point> points;
    int percent;
    std::array<std::int32_t, 3> cumulative;
    std::int32_t total;
    std::int32_t position;
  };
  const std::vector<Case> cases{
      // 300-400-500, half way: 250 units.
      {"one segment, half way", {{0, 0, 0}, {300, 0, 400}}, 50, {500, 0, 0}, 500, 250 * kUnit},
      {"start percent 0 puts the walker one step in", {{0, 0, 0}, {300, 0, 400}}, 0, {500, 0, 0}, 500, 1},
      // 4-6-12 is 14 long, 1-4-8 is 9, the repeated point adds nothing: 14, 23, 23; 25 % of 23 is 5 (truncated).
      {"three segments in three dimensions",
       {{10, 20, 30}, {14, 26, 42}, {15, 30, 50}, {15, 30, 50}},
       25,
       {14, 23, 23},
       23,
       5 * kUnit},
      {"negative coordinates", {{-5, 0, 0}, {-5, 0, -15}}, 100, {15, 0, 0}, 15, 15 * kUnit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_path(c.points, 0, c.percent);
    const OverlayPath& p = overlay_path();
    EXPECT_EQ(overlay_path_segments(), static_cast<int>(c.points.size()) - 1);
    for (std::size_t i = 0; i + 1 < c.points.size(); ++i) EXPECT_EQ(p.cumulative[i], c.cumulative[i]) << i;
    EXPECT_EQ(p.total, c.total);
    EXPECT_EQ(p.position, c.position);
  }
}

// The start takes every argument, keeps the end settings, and starts the leader's animation; the queries answer
// the segment count and the value.
TEST_F(OverlayStateTest, StartKeepsTheEndSettingsAndStartsTheLeadersAnimation) {
  Actor* a = walker();
  a->fixed_pose = -1;
  overlay_path_set_entries(7, 9);
  overlay_path_set_stay(1, 1);
  overlay_path_start(1, 2, 3, 4, 5, 6, -1, 33, 5, 10);
  const OverlayPath& p = overlay_path();
  EXPECT_EQ(p.start_entry, -1);
  EXPECT_EQ(p.end_entry, 9);
  EXPECT_EQ(p.stay_at_start, 0);
  EXPECT_EQ(p.stay_at_end, 1);
  EXPECT_EQ((std::array<int, 6>{p.x[0], p.y[0], p.z[0], p.x[1], p.y[1], p.z[1]}),
            (std::array<int, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(p.orientation, 5);
  EXPECT_EQ(p.start_percent, 10);
  EXPECT_EQ(a->fixed_pose, 33);
  EXPECT_EQ(overlay_path_segments(), 1);
  EXPECT_EQ(overlay_path_value(), -1);
}

// The path has room for four points: a fifth is refused, reported once, and leaves the path as it was.
TEST_F(OverlayStateTest, FifthPointIsRefusedWithOneReport) {
  make_path({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {20, 0, 10}}, 0, 0);
  ASSERT_EQ(overlay_path_segments(), 3);
  const OverlayPath before = overlay_path();
  overlay_path_add_point(99, 99, 99);
  overlay_path_add_point(98, 98, 98);
  EXPECT_EQ(overlay_path_segments(), 3);
  EXPECT_EQ(overlay_path().x, before.x);
  EXPECT_EQ(overlay_path().z, before.z);
  EXPECT_EQ(overlay_path().total, 30);
  EXPECT_EQ(kv::runtime::warned_keys().count("overlay_path_full"), 1u);
}

// ---- Steering ----

// Every orientation against every pad direction, by the table of the octants that walk each orientation forwards
// and backwards; the walker steps by its speed and counts as moved only when it steps.
TEST_F(OverlayStateTest, PadDirectionsWalkThePathAsTheOrientationSays) {
  const std::array<std::pair<std::vector<int>, std::vector<int>>, 8> table{{
      {{0}, {4}},
      {{4}, {0}},
      {{2}, {6}},
      {{6}, {2}},
      {{0, 1, 2}, {4, 5, 6}},
      {{4, 5, 6}, {0, 1, 2}},
      {{0, 6, 7}, {2, 3, 4}},
      {{2, 3, 4}, {0, 6, 7}},
  }};
  Actor* a = walker();
  for (int orientation = 0; orientation <= 9; ++orientation) {
    for (int direction = -1; direction < 8; ++direction) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) + " direction " + std::to_string(direction));
      int expected = 0;
      if (orientation < 8 && direction >= 0) {
        const auto& [forwards, backwards] = table[static_cast<std::size_t>(orientation)];
        if (std::count(forwards.begin(), forwards.end(), direction) != 0) expected = 1;
        if (std::count(backwards.begin(), backwards.end(), direction) != 0) expected = -1;
      }
      make_path({{0, 0, 0}, {0, 0, 1000}}, orientation, 50);
      field_context().pad_held[0] = direction < 0 ? 0 : kDirectionButtons[static_cast<std::size_t>(direction)];
      a->stick_mode = 0;
      a->speed = 3 * kUnit;
      overlay_path_steer(a, 0, 0);
      EXPECT_EQ(overlay_path().position, 500 * kUnit + expected * 3 * kUnit);
      EXPECT_EQ(a->moved, expected != 0 ? 1 : 0);
      EXPECT_EQ(a->position[2], overlay_path().position & ~0xFF);
    }
  }
}

// With the stick the octant is the stick's angle turned by 1,280 in sectors of 512: under orientation 4 (up to
// right forwards, down to left backwards) the stick decides as the pad would.
TEST_F(OverlayStateTest, StickOctantDecidesTheStep) {
  struct Case {
    int x, y;  // stick; y grows downwards
    int step;
  };
  const std::vector<Case> cases{
      {0, -20, 1},    // up: octant 0
      {20, -20, 1},   // up-right: 1
      {20, 0, 1},     // right: 2
      {20, 20, 0},    // down-right: 3
      {0, 20, -1},    // down: 4
      {-20, 20, -1},  // down-left: 5
      {-20, 0, -1},   // left: 6
      {-20, -20, 0},  // up-left: 7
      {20, -7, 1},    // 19 degrees above right: still octant 2
      {20, 8, 1},     // 22 degrees below right: still octant 2
      {20, 9, 0},     // 24 degrees below right: octant 3
  };
  Actor* a = walker();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    make_path({{0, 0, 0}, {0, 0, 1000}}, 4, 50);
    a->stick_mode = 1;
    a->speed = kUnit;
    overlay_path_steer(a, c.x, c.y);
    EXPECT_EQ(overlay_path().position, 500 * kUnit + c.step * kUnit);
  }
}

// The speed of the tick: the control step's speed times the frames; on the wide orientations the run button runs
// at four base speeds (not times the frames) unless walking is forced.
TEST_F(OverlayStateTest, SpeedIsTheTicksAndTheRunButtonRunsOnTheWideOrientations) {
  const std::uint16_t run = field_context().header_block.u16(header::kButtonCancel);
  ASSERT_NE(run, 0);
  struct Case {
    std::string name;
    int orientation;
    bool run_held, forced;
    int frames;
    std::int32_t speed;
  };
  const std::vector<Case> cases{
      {"walking, one frame", 4, false, false, 1, 2 * kUnit},
      {"walking, three frames", 4, false, false, 3, 6 * kUnit},
      {"running on orientation 4", 4, true, false, 3, 4 * kUnit},
      {"running on orientation 7", 7, true, false, 1, 4 * kUnit},
      {"running while walking is forced", 5, true, true, 2, 4 * kUnit},
      {"the run button on orientation 0", 0, true, false, 2, 4 * kUnit},
  };
  Actor* a = walker();
  a->base_speed = kUnit;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_flag(kWalkForcedFlag, c.forced);
    field_context().frames_this_tick = c.frames;
    field_context().pad_held[0] = static_cast<std::uint16_t>(kUp | (c.run_held ? run : 0));
    make_path({{0, 0, 0}, {0, 0, 1000}}, c.orientation, 50);
    a->stick_mode = 0;
    a->speed = 2 * kUnit;
    overlay_path_steer(a, 0, 0);
    EXPECT_EQ(a->speed, c.speed);
  }
}

// The walker stands where the path's segments put it: 1/16-unit steps into the segment scaled back, truncated
// per axis; it turns towards its new place when x or z change.
TEST_F(OverlayStateTest, WalkerStandsOnItsSegment) {
  struct Case {
    std::string name;
    std::int32_t position;
    WholePoint from;
    std::array<std::int32_t, 3> at;
    std::optional<std::int16_t> angle;  // the angle it turns to, or none when x and z stay
  };
  // Segments of 40 (a 24-32 right angle), 60 (along -z) and 28 (8, -12, 24): 40, 100, 128.
  const std::vector<Point> points{{0, 0, 0}, {24, 0, 32}, {24, 0, -28}, {32, -12, -4}};
  const std::vector<Case> cases{
      // 20 units in: k = 320 sixteenths; x = 24 x 320 / 40 = 192 sixteenths, z = 32 x 320 / 40 = 256.
      {"first segment", 20 * kUnit, {12 * kUnit, 0, 0}, {192 * 256, 0, 256 * 256}, 1024},
      // 30 units into the second: k = 480 + 100/256 -> 480; z = 32 units - 60 x 480 / 60 sixteenths.
      {"second segment", 70 * kUnit + 100, {24 * kUnit, 0, 32 * kUnit}, {24 * kUnit, 0, 32 * kUnit - 480 * 256}, -1024},
      // 10 units into the third: k = 160; x + 8 x 160 / 28 = 45 sixteenths, y - 12 x 160 / 28 = -68, z + 137.
      {"third segment",
       110 * kUnit,
       {0, 0, -28 * kUnit + 137 * 256},
       {24 * kUnit + 45 * 256, -68 * 256, -28 * kUnit + 137 * 256},
       0},
      // Where two segments meet the walker stands on their shared point.
      {"shared end", 100 * kUnit, {0, 0, 0}, {24 * kUnit, 0, -28 * kUnit}, std::nullopt},
      {"standing still: no turn", 20 * kUnit, {192 * 256, 99, 256 * 256}, {192 * 256, 0, 256 * 256}, std::nullopt},
  };
  Actor* a = walker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_path(points, 8, 0);  // orientation 8 never steps
    ASSERT_EQ(overlay_path().total, 128);
    overlay_path().position = c.position;
    a->position = {c.from.x.value, c.from.y.value, c.from.z.value, 0};
    a->angle = 77;
    overlay_path_steer(a, 0, 0);
    EXPECT_EQ((std::array<std::int32_t, 3>{a->position[0], a->position[1], a->position[2]}), c.at);
    if (c.name != "shared end") {
      EXPECT_EQ(a->angle, c.angle.value_or(77));
    }
    EXPECT_EQ(overlay_path_segments(), 3);
  }
}

// Worked examples: from (0, 0, 0) to (300, 0, 400) at 50 % the walker stands at (150, 0, 200); orientation 5
// walks backwards for octant 1 and does not move or animate for octant 3.
TEST_F(OverlayStateTest, WorkedExamplesOfTheWalk) {
  Actor* a = walker();
  make_path({{0, 0, 0}, {300, 0, 400}}, 5, 50);
  ASSERT_EQ(overlay_path().position, 250 * kUnit);
  field_context().pad_held[0] = 0;
  a->speed = 0;
  overlay_path_steer(a, 0, 0);
  EXPECT_EQ(a->position[0], 150 * kUnit);
  EXPECT_EQ(a->position[2], 200 * kUnit);

  animate(*a);
  field_context().pad_held[0] = kUp | kRight;  // octant 1
  a->speed = 5 * kUnit;
  overlay_path_steer(a, 0, 0);
  EXPECT_EQ(overlay_path().position, 245 * kUnit);
  EXPECT_EQ(a->moved, 1);
  EXPECT_NE(a->anim_step, 0);

  animate(*a);
  field_context().pad_held[0] = kRight | kDown;  // octant 3
  a->speed = 5 * kUnit;
  overlay_path_steer(a, 0, 0);
  EXPECT_EQ(overlay_path().position, 245 * kUnit);
  EXPECT_EQ(a->moved, 0);
  EXPECT_EQ(a->anim_step, 0);
}

// At an end the walker is clamped onto the end point and the end's entry runs; with the stay flag it stays on the
// path without animating, without it it leaves the path (free pose, flags bit 16) and animates.
TEST_F(OverlayStateTest, EndsClampTheWalkerRunTheirEntryAndLeaveOrKeepThePath) {
  ScriptBuilder s;
  s.label("start").store(ScriptType::kS32, ScriptGlobal(kStartRan), 1).ret();
  s.label("end").store(ScriptType::kS32, ScriptGlobal(kEndRan), 1).ret();
  h_.field().bind(s);
  struct Case {
    std::string name;
    std::int32_t from;      // position before the step (1.12)
    std::uint16_t pad;      // kRight forwards, kLeft backwards under orientation 2
    bool stay;              // the stay flag of the end it reaches
    bool entries;           // entries set, else -1
    std::int32_t position;  // after
    std::int32_t x;         // where the actor stands (1.12)
    bool start_ran, end_ran, on_path, animated;
  };
  const std::vector<Case> cases{
      {"past the far end", 79 * kUnit, kRight, false, true, 80 * kUnit, 80 * kUnit, false, true, false, true},
      {"past the far end, staying", 79 * kUnit, kRight, true, true, 80 * kUnit, 80 * kUnit, false, true, true, false},
      {"before the start", 2 * kUnit, kLeft, false, true, 0, 0, true, false, false, true},
      {"before the start, staying", 2 * kUnit, kLeft, true, true, 0, 0, true, false, true, false},
      {"the far end without an entry", 79 * kUnit, kRight, false, false, 80 * kUnit, 80 * kUnit, false, false, false,
       true},
      {"pushing into the far end while staying", 80 * kUnit, kRight, true, true, 80 * kUnit, 80 * kUnit, false, true,
       true, false},
  };
  Actor* a = walker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h_.field().globals().set_s32(kStartRan, 0);
    h_.field().globals().set_s32(kEndRan, 0);
    make_path({{0, 0, 0}, {80, 0, 0}}, 2, 0);
    overlay_path_set_stay(c.stay ? 1 : 0, c.stay ? 1 : 0);
    overlay_path_set_entries(c.entries ? static_cast<int>(s.label_index("start")) : -1,
                             c.entries ? static_cast<int>(s.label_index("end")) : -1);
    overlay_path().position = c.from;
    a->fixed_pose = 40;
    a->flags = 0;
    animate(*a);
    field_context().pad_held[0] = c.pad;
    a->speed = 3 * kUnit;
    overlay_path_steer(a, 0, 0);
    EXPECT_EQ(overlay_path().position, c.position);
    EXPECT_EQ(a->position[0], c.x);
    EXPECT_EQ(a->position[2], 0);
    EXPECT_EQ(h_.field().globals().s32(kStartRan), c.start_ran ? 1 : 0);
    EXPECT_EQ(h_.field().globals().s32(kEndRan), c.end_ran ? 1 : 0);
    EXPECT_EQ(overlay_path_segments(), c.on_path ? 1 : 0);
    EXPECT_EQ(a->fixed_pose, c.on_path ? 40 : -1);
    EXPECT_EQ((a->flags & kBit16) != 0, !c.on_path);
    EXPECT_EQ(a->moved, c.animated ? 1 : 0);
    EXPECT_EQ(a->anim_step != 0, c.animated);
  }
}

// An end entry that deletes the walker: the control step that ran it stops touching the deleted actor.
TEST_F(OverlayStateTest, EndEntryDeletingTheWalkerEndsTheStep) {
  ScriptBuilder s;
  s.label("end").page(ScriptBuilder::kPageFf, 0x3B, {kLeaderSlot}).ret();
  h_.field().bind(s);
  Actor* a = walker();
  a->ops = &default_actor_ops();
  make_path({{0, 0, 0}, {80, 0, 0}}, 2, 100);
  overlay_path_set_entries(-1, static_cast<int>(s.label_index("end")));
  field_context().pad_held[0] = kRight;
  actor_command_step(a, true, false);  // the leader's step: its control step steers along the path
  EXPECT_EQ(actor_by_slot(kLeaderSlot), nullptr);
  EXPECT_EQ(overlay_path_segments(), 0);
}

// ---- Mirror companions ----

struct MirrorCase {
  std::string name;
  std::array<std::int16_t, 4> line;  // x1, z1, x2, z2
  Point at;                          // the actor, whole units
  std::int16_t angle;
  std::array<std::int32_t, 2> companion;  // x, z (1.12)
  std::int16_t companion_angle;
};

// The companion stands at the actor's reflection: F the foot of the perpendicular (each axis truncated), g = P - F,
// the companion at F + |g| turned by half a turn (field square root, truncated products), angle 2h - angle + 2,048.
TEST_F(OverlayStateTest, CompanionStandsAtTheReflectionAcrossTheLine) {
  const std::vector<MirrorCase> cases{
      // Across x = 40: t = 2,048, F = (40, 0), g = (-40, 0), h = 2,048, |g| = 40.
      {"across a line along z", {40, -100, 40, 100}, {0, -5, 0}, 0, {80 * kUnit, 0}, 6144},
      // Standing on the line: g = 0, the companion on the line itself, h = 0.
      {"on the line", {50, -100, 50, 100}, {50, -5, 0}, 100, {50 * kUnit, 0}, 1948},
      // Across z = x: F = (50, 50), g = (50, -50), h = -512, |g| = 70 (the table's root of 5,000); the products
      // 70 x cos and sin of 1,536 (-2,896 and 2,896) / 4,096 truncate to -49 and 49.
      {"across a diagonal", {0, 0, 100, 100}, {100, -5, 0}, 0, {1 * kUnit, 99 * kUnit}, 1024},
  };
  for (const MirrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    overlay_state_reset();
    Actor* a = walker({c.at.x, c.at.y, c.at.z});
    a->fixed_pose = -1;
    a->angle = c.angle;
    a->anim_timer = 17;
    a->moved_last = 1;
    a->colour = {10, 20, 30};
    a->flags |= kBit22;
    mirror_line_add(c.line[0], c.line[1], c.line[2], c.line[3], 7);
    EXPECT_EQ(leader_control_mode().overlay_leader, 1);
    mirror_companions_update(a);
    ASSERT_NE(a->companions[0], nullptr);
    EXPECT_EQ(a->companions[1], nullptr);
    const Actor& m = *a->companions[0];
    EXPECT_EQ(m.position[0], c.companion[0]);
    EXPECT_EQ(m.position[1], c.at.y * kUnit);
    EXPECT_EQ(m.position[2], c.companion[1]);
    EXPECT_EQ(m.angle, c.companion_angle);
    EXPECT_EQ(m.layer, 7);
    EXPECT_EQ(m.sprite_id, a->sprite_id);
    // Placed with 0x1000F, then lit, layer kept, a companion; running like the actor; not hidden.
    EXPECT_EQ(m.flags, 0x1000Fu | 0x8000011u | kBit22);
    EXPECT_EQ(m.anim_timer, 17);
    EXPECT_EQ(m.moved, 1);
    EXPECT_EQ(m.colour, a->colour);
  }
}

// Beside the line the companion shows; past the line's ends or with a fixed pose it hides (flags bit 28); no
// companion is made for a line of no length, on the world map, or for a companion itself; a third line is
// ignored; the second line's companion is the actor's second.
TEST_F(OverlayStateTest, CompanionsShowBesideTheirLinesAndHideAwayFromThem) {
  Actor* a = walker(WholePoint{0, 0, 0});
  a->fixed_pose = -1;
  mirror_line_add(50, -100, 50, 100, 3);
  mirror_line_add(-100, 30, 100, 30, 4);
  mirror_line_add(1, 2, 3, 4, 5);  // both lines in use
  EXPECT_EQ(mirror_lines()[0].layer, 3);
  EXPECT_EQ(mirror_lines()[1].layer, 4);
  EXPECT_EQ(mirror_lines()[1].z1, 30);
  mirror_companions_update(a);
  ASSERT_NE(a->companions[0], nullptr);
  ASSERT_NE(a->companions[1], nullptr);
  EXPECT_EQ(a->companions[1]->position[2], 60 * kUnit);  // across z = 30
  EXPECT_EQ(a->companions[1]->layer, 4);
  Actor* first = a->companions[0].get();

  // Past the first line's end (t above 4,096): hidden, kept; back beside it: shown again, the same actor.
  a->position[2] = 200 * kUnit;
  mirror_companions_update(a);
  EXPECT_NE(a->companions[0]->flags & kBit28, 0u);
  a->position[2] = 0;
  mirror_companions_update(a);
  EXPECT_EQ(a->companions[0].get(), first);
  EXPECT_EQ(a->companions[0]->flags & kBit28, 0u);
  // A fixed pose hides both.
  a->fixed_pose = 3;
  mirror_companions_update(a);
  EXPECT_NE(a->companions[0]->flags & kBit28, 0u);
  EXPECT_NE(a->companions[1]->flags & kBit28, 0u);
  // A companion never gets companions of its own.
  first->fixed_pose = -1;
  mirror_companions_update(first);
  EXPECT_EQ(first->companions[0], nullptr);

  struct NoneCase {
    std::string name;
    std::array<std::int16_t, 4> line;
    bool world_map;
  };
  const std::vector<NoneCase> none{
      {"a line of no length", {5, 5, 5, 5}, false},
      {"on the world map", {50, -100, 50, 100}, true},
  };
  for (const NoneCase& c : none) {
    SCOPED_TRACE(c.name);
    overlay_state_reset();
    Actor* b = walker(WholePoint{0, 0, 0});
    b->fixed_pose = -1;
    field_context().script_globals.set_u8(fs::kWorldMap, c.world_map ? 1 : 0);
    mirror_line_add(c.line[0], c.line[1], c.line[2], c.line[3], 3);
    mirror_companions_update(b);
    EXPECT_EQ(b->companions[0], nullptr);
  }
  field_context().script_globals.set_u8(fs::kWorldMap, 0);
}

// ---- Map item table ----

TEST_F(OverlayStateTest, MapItemByteReadsByte25OfTheRecordsTheTableHolds) {
  kv::test::ItemRecordBuilder items;
  items.item(1).byte(kv::test::kMapItemQueryByte, 11);
  items.item(2).byte(kv::test::kMapItemQueryByte, 22);
  items.item(3).byte(kv::test::kMapItemQueryByte, 33);
  const std::vector<std::uint8_t> records = items.records();
  struct Case {
    std::string name;
    std::size_t bytes;  // of the records kept
    int n;
    int value;
  };
  const std::vector<Case> cases{
      {"item 1", 144, 1, 11},
      {"item 3", 144, 3, 33},
      {"item 0", 144, 0, 0},
      {"a negative item", 144, -5, 0},
      {"past the table", 144, 4, 0},
      {"the largest item", 144, 0x7FFFFFFF, 0},
      {"a cut record holding byte 25", 48 + 26, 2, 22},
      {"a cut record without byte 25", 48 + 25, 2, 0},
      {"an empty table", 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    map_item_table_take(std::vector<std::uint8_t>(records.begin(), records.begin() + static_cast<long>(c.bytes)));
    EXPECT_EQ(map_item_byte(c.n), c.value);
  }
}

// Map loading takes section 11's records as the map's table; the next map load empties it.
TEST_F(OverlayStateTest, MapLoadingTakesTheItemSection) {
  kv::test::ItemRecordBuilder items;
  items.item(2).byte(kv::test::kMapItemQueryByte, 99);
  kv::test::MapEntryBuilder map;
  map.script(ScriptBuilder());
  kv::test::MapItemSection(map, items);
  h_.field().load_map_entry(map.bytes(), 5);
  EXPECT_EQ(map_item_table().size(), 96u);
  EXPECT_EQ(map_item_byte(2), 99);
  overlays_teardown();
  EXPECT_TRUE(map_item_table().empty());
  EXPECT_EQ(map_item_byte(2), 0);
}

// ---- Text-panel overlay and event timer ----

TEST_F(OverlayStateTest, SecondsLeftCountFromTheTimersStartAndNeverGoBelowZero) {
  EXPECT_EQ(event_timer_start(), -1);
  EXPECT_EQ(timer_seconds_left(), 300);
  struct Case {
    std::int32_t start, now, left;
  };
  const std::vector<Case> cases{{1000, 1000, 300}, {1000, 1127, 173}, {1000, 1299, 1}, {1000, 1300, 0}, {5, 9000, 0}};
  for (const Case& c : cases) {
    kv::game::play_seconds_set(c.now);
    set_event_timer_start(c.start);
    EXPECT_EQ(timer_seconds_left(), c.left) << c.start << " " << c.now;
  }
  set_event_timer_start(-1);
  EXPECT_EQ(timer_seconds_left(), 300);

  // With the camp menu's hooks installed, the value is the menu's.
  static std::int32_t menu_value = -1;
  FieldHooks& hooks = field_hooks();
  const FieldHooks saved = hooks;
  hooks.event_timer_start = [] { return menu_value; };
  hooks.set_event_timer_start = [](int second) { menu_value = second; };
  kv::game::play_seconds_set(2000);
  set_event_timer_start(1900);
  EXPECT_EQ(menu_value, 1900);
  EXPECT_EQ(timer_seconds_left(), 200);
  hooks = saved;
  EXPECT_EQ(event_timer_start(), -1);
  kv::game::play_seconds_reset();
}

/// The texts of a row of glyphs at entry 2073 that the panels drew, split where the pen jumped: each glyph's code
/// is its cell, which the fixture's glyph table makes the code itself.
std::vector<std::string> glyph_words(const kv::test::ActorHarness& h, int row_y) {
  std::vector<std::pair<int, char>> glyphs;
  for (const kv::test::LinkedPacket& p : h.entry_packets(kv::game::field::kOtSlotPanelText)) {
    if (p.words.size() != 3 || (p.words[0] >> 24) != 0x75) continue;
    const int x = static_cast<std::int16_t>(p.words[1] & 0xFFFF);
    const int y = static_cast<std::int16_t>(p.words[1] >> 16);
    if (y != row_y) continue;
    const int u = static_cast<int>(p.words[2] & 0xFF);
    const int v = static_cast<int>((p.words[2] >> 8) & 0xFF);
    glyphs.emplace_back(x, static_cast<char>(u / 8 + 32 * (((v + 56) & 0xFF) / 8)));
  }
  std::sort(glyphs.begin(), glyphs.end());
  std::vector<std::string> words;
  int last = -1000;
  for (const auto& [x, c] : glyphs) {
    if (x != last + 8) words.emplace_back();
    words.back() += c;
    last = x;
  }
  return words;
}

std::array<std::uint32_t, 5> bar(std::uint32_t colour, int x0, int x1, int y) {
  const auto xy = [](int x, int yy) { return (static_cast<std::uint32_t>(yy) << 16) | static_cast<std::uint32_t>(x); };
  return {colour, xy(x0, y), xy(x1, y), xy(x0, y + 12), xy(x1, y + 12)};
}

// The overlay's frame: "TIME" and "PRESS" in colour 2, the time and the press count in colour 0, and at entry
// 2064 the time and count bars over their 80-pixel backgrounds, each after its draw mode, the entry opened by a
// mode-1 draw mode. Timer off: 5:00 and a full bar; 127 seconds after its start: 2:53 and 173 x 80 / 300 = 46.
TEST_F(OverlayStateTest, TimerPanelShowsTheTimeAndThePressCountWithTheirBars) {
  // The fixture's glyph table gives each code its own cell.
  kv::test::FieldProgramImage image;
  image.math_tables();
  for (int code = 0; code < 128; ++code) {
    image.put_u8(0x8007470Cu + static_cast<std::uint32_t>(code), static_cast<std::uint8_t>(code));
  }
  disc_.reset();
  disc_ = std::make_unique<kv::test::InstalledDisc>(kv::test::InstalledDiscEntries{{3100, image.entry()}});
  h_.run_frames(1);  // a current buffer
  FieldRenderContext& render = *field_render_context();
  constexpr int kX = 100;
  constexpr int kY = 50;
  struct Case {
    std::string name;
    std::optional<std::int32_t> started;  // play second of the start, none: off
    std::int32_t now;
    std::int32_t presses;
    std::string time;
    int time_bar;
    std::string count;
    int count_bar;
  };
  const std::vector<Case> cases{
      {"timer off", std::nullopt, 500, 0, "5:00", 80, "0", 0},
      {"127 seconds in", 1000, 1127, 57, "2:53", 46, "57", 45},
      {"time is up", 1000, 1400, 123, "0:00", 0, "123", 98},
  };
  text_panel_overlay_create(kX, kY);
  text_panel_overlay_create(1, 1);  // exists already: nothing changes
  ASSERT_TRUE(text_panel_overlay_exists());
  EXPECT_EQ(text_panel_overlay()->x, kX);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    render.clear_ordering_tables();
    kv::game::play_seconds_set(c.now);
    set_event_timer_start(c.started.value_or(-1));
    field_context().script_globals.set_s32(56, c.presses);
    timer_panel_update();
    // Text origins: 8 right of and below each panel's corner.
    EXPECT_EQ(glyph_words(h_, kY + 2), (std::vector<std::string>{"TIME", c.time}));
    EXPECT_EQ(glyph_words(h_, kY + 18), (std::vector<std::string>{"PRESS", c.count}));
    const std::vector<kv::test::LinkedPacket> packets = h_.entry_packets(kOtSlotTimerBars);
    ASSERT_EQ(packets.size(), 9u);
    const auto words = [&](std::size_t i) {
      return std::vector<std::uint32_t>(packets[i].words.begin(), packets[i].words.end());
    };
    const std::vector<std::uint32_t> mode1{0xE1000420u, 0xE2000000u};
    const std::vector<std::uint32_t> mode0{0xE1000400u, 0xE2000000u};
    const auto as_vector = [](const std::array<std::uint32_t, 5>& a) {
      return std::vector<std::uint32_t>(a.begin(), a.end());
    };
    EXPECT_EQ(words(0), mode1);
    EXPECT_EQ(words(1), mode0);
    EXPECT_EQ(words(2), as_vector(bar(0x2A507090, kX + 42, kX + 122, kY + 16)));
    EXPECT_EQ(words(3), mode1);
    EXPECT_EQ(words(4), as_vector(bar(0x2A8020FF, kX + 42, kX + 42 + c.count_bar, kY + 16)));
    EXPECT_EQ(words(5), mode0);
    EXPECT_EQ(words(6), as_vector(bar(0x2A507090, kX + 42, kX + 122, kY)));
    EXPECT_EQ(words(7), mode1);
    EXPECT_EQ(words(8), as_vector(bar(0x2A8020FF, kX + 42, kX + 42 + c.time_bar, kY)));
  }
  // Flag 19 starts the timer at the overlay's next frame.
  set_event_timer_start(-1);
  kv::game::play_seconds_set(4321);
  set_flag(kTimerStartFlag);
  timer_panel_update();
  EXPECT_EQ(event_timer_start(), 4321);
  set_flag(kTimerStartFlag, false);
  kv::game::play_seconds_reset();

  text_panel_overlay_destroy();
  EXPECT_FALSE(text_panel_overlay_exists());
  EXPECT_EQ(text_panel_overlay(), nullptr);
}

// ---- Teardown ----

TEST_F(OverlayStateTest, TeardownClearsTheMapsOverlays) {
  kv::test::ItemRecordBuilder items;
  items.item(1).byte(kv::test::kMapItemQueryByte, 5);
  map_item_table_take(items.records());
  make_path({{0, 0, 0}, {10, 0, 0}}, 0, 0);
  mirror_line_add(1, 2, 3, 4, 5);
  text_panel_overlay_create(3, 4);
  set_event_timer_start(77);
  overlays_teardown();
  EXPECT_EQ(overlay_path_segments(), 0);
  EXPECT_EQ(leader_control_mode().overlay_leader, 0);
  EXPECT_EQ(mirror_lines()[0].in_use, 0);
  EXPECT_FALSE(text_panel_overlay_exists());
  EXPECT_TRUE(map_item_table().empty());
  EXPECT_EQ(map_item_byte(1), 0);
  // The timer belongs to the camp menu, not to the map (map loading turns it off on its own).
  EXPECT_EQ(event_timer_start(), 77);
}

// ---- Whole-program runs ----

constexpr std::uint8_t kPlaySeconds = 0xF8;  // the accumulator takes the play time in seconds
constexpr std::uint8_t kInPlaceAdd = 0x4D;   // variable += the next word
constexpr std::uint32_t kGlobals = 384;  // the script globals in the dump's field block
constexpr std::uint32_t kPathActive = 0x208;
constexpr std::uint32_t kTimerStart = 0x210;
constexpr std::uint32_t kTimerLeft = 0x214;
constexpr std::uint32_t kTimerNow = 0x218;

std::int32_t dump_s32(const std::vector<std::uint8_t>& block, std::size_t at) {
  if (at + 4 > block.size()) return 0;
  return static_cast<std::int32_t>(block[at] | block[at + 1] << 8 | block[at + 2] << 16 |
                                   static_cast<std::uint32_t>(block[at + 3]) << 24);
}

/// One sprite whose every animation (0-63) shows one solid 8 x 8 cel of palette index 1.
std::vector<std::uint8_t> solid_sprite_pack(std::uint16_t colour) {
  std::vector<std::uint8_t> ids;
  for (int id = 0; id < 64; ++id) ids.push_back(static_cast<std::uint8_t>(id));
  kv::test::SpriteSetSpec set = kv::test::SimpleSpriteSet(kSprite, 0, 63, ids);
  std::vector<std::uint16_t> colours(16, 0);
  colours[1] = colour;
  set.graphics[0].colours = colours;
  kv::test::SpritePackBuilder pack;
  pack.set(set);
  return pack.bytes();
}

class OverlayStateRun : public ::testing::Test {
 protected:
  std::filesystem::path write_disc(const kv::test::MapEntryBuilder& map) {
    options.maps[kMap] = map.bytes();
    return kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;
  }
  kv::test::TempDir dir;
  kv::test::FieldDiscOptions options;
};

// The leader walks a path of two segments, 320 units along x then 160 along z, with the pad held up under
// orientation 0. Starting at position 1 (start percent 0) it moves three units a frame: after k steps it stands
// at x = 3k on the first segment and at (320, 3k - 320) on the second; at k = 160 it reaches the far end,
// leaves the path (the end entry runs once) and walks on by itself along the map's first heading, +x. A script
// loop copies the path query into a global each frame: 1 on the path, 0 after it.
TEST_F(OverlayStateRun, GuidedWalkFollowsThePathAndLeavesItAtTheFarEnd) {
  constexpr std::uint32_t kEndCount = 0x204;
  kv::test::MapEntryBuilder map;
  kv::test::ApplyActorView(map, kv::test::ActorViewSpec{});
  kv::test::WalkDataBuilder()
      .region(kv::test::WalkDataBuilder::Plane({{{-10000, 0, -10000}, {-10000, 0, 30000}, {30000, 0, -10000}}}))
      .place(map);
  kv::test::PathOverlaySection(map);
  ScriptBuilder s;
  s.ext(kFade, {kFadeInFromBlack, 10});
  create_actor(s, kLeaderSlot, 0, 0, 0);
  s.store(ScriptType::kS16, ScriptGlobal(fs::kControlSlot), kLeaderSlot);
  kv::test::PathSetEntries(s, -1, ScriptArg::code16("end"));
  kv::test::PathSetStay(s, 0, 0);
  kv::test::PathStart(s, {.x1 = 320, .value = 5, .animation = -1, .orientation = 0, .start_percent = 0});
  kv::test::PathAddPoint(s, 320, 0, 160);
  s.label("loop");
  kv::test::PathActiveQuery(s);
  kv::test::StoreAccumulator(s, ScriptGlobal(kPathActive));
  s.sleep(1).jump("loop");
  s.label("end").op(kInPlaceAdd, kv::test::TypedOperand(ScriptType::kS32, ScriptGlobal(kEndCount)), 1).ret();
  map.script(s);
  const auto cue = write_disc(map);

  const auto on_path = dir.path() / "on_path.bin";
  const auto after = dir.path() / "after.bin";
  const auto r = kv::test::RunKorvaneOnDisc(
      dir.path(), cue,
      "--frames 320 --map " + std::to_string(kMap) + " --input " + std::to_string(kPadVblank) + ":up,300:none",
      "KV_TRACE_LEADER=1 KV_STATE_DUMP=" + kv::test::ShellQuote("150:" + on_path.string() + ",290:" + after.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;

  // The leader's places, vblank by vblank, from the first step on.
  std::vector<std::array<long, 4>> track;  // vblank, x, y, z
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[leader] ", 0) != 0 || line.find(" control 0 ") == std::string::npos) continue;
    const std::vector<long> v = kv::test::TraceNumbers(line.substr(0, line.find(" view ")));
    ASSERT_EQ(v.size(), 6u) << line;  // vblank, map, state, x, y, z
    track.push_back({v[0], v[3], v[4], v[5]});
  }
  const auto first = std::find_if(track.begin(), track.end(), [](const auto& t) { return t[1] != 0; });
  ASSERT_NE(first, track.end()) << r.output.substr(0, 4000);
  EXPECT_EQ((*first)[1], 3);  // one step of three units
  const long first_vblank = (*first)[0];
  int on_first = 0, on_second = 0, beyond = 0;
  for (auto t = first; t != track.end(); ++t) {
    const long k = (*t)[0] - first_vblank + 1;
    SCOPED_TRACE("vblank " + std::to_string((*t)[0]) + " step " + std::to_string(k));
    EXPECT_EQ((*t)[2], 0);
    if (3 * k < 320) {
      EXPECT_EQ((*t)[1], 3 * k);
      EXPECT_EQ((*t)[3], 0);
      ++on_first;
    } else if (3 * k < 480) {
      EXPECT_EQ((*t)[1], 320);
      EXPECT_EQ((*t)[3], 3 * k - 320);
      ++on_second;
    } else if (3 * k == 480) {
      EXPECT_EQ((*t)[1], 320);  // on the last point
      EXPECT_EQ((*t)[3], 160);
    } else if ((*t)[0] < 300) {
      EXPECT_EQ((*t)[1], 320 + 3 * (k - 160));  // walking freely along +x
      EXPECT_EQ((*t)[3], 160);
      ++beyond;
    }
  }
  EXPECT_GT(on_first, 90);
  EXPECT_GT(on_second, 40);
  EXPECT_GT(beyond, 10);

  const kv::test::StateDump d1 = kv::test::ReadStateDump(on_path);
  const kv::test::StateDump d2 = kv::test::ReadStateDump(after);
  ASSERT_FALSE(d1.field.empty()) << r.output.substr(0, 4000);
  ASSERT_FALSE(d2.field.empty());
  EXPECT_EQ(dump_s32(d1.field, kGlobals + kPathActive), 1);
  EXPECT_EQ(dump_s32(d1.field, kGlobals + kEndCount), 0);
  EXPECT_EQ(dump_s32(d2.field, kGlobals + kPathActive), 0);
  EXPECT_EQ(dump_s32(d2.field, kGlobals + kEndCount), 1);
}

// The text-panel overlay with the event timer: the script makes the overlay, asks for the timer (flag 19) and
// notes the play second; each frame it copies "overlay_801f9f54" and the play second into globals. At two vblank
// counts the seconds left are 300 less the seconds since the start, counting down.
TEST_F(OverlayStateRun, EventTimerCountsDownInTheStateDump) {
  kv::test::MapEntryBuilder map;
  kv::test::TextPanelOverlaySection(map);
  ScriptBuilder s;
  kv::test::TextPanelOverlayOp(s, true, 100, 40);
  kv::test::TimerStartRequest(s);
  s.ext(kPlaySeconds);
  kv::test::StoreAccumulator(s, ScriptGlobal(kTimerStart));
  s.label("loop");
  kv::test::TimerSecondsLeft(s);
  kv::test::StoreAccumulator(s, ScriptGlobal(kTimerLeft));
  s.ext(kPlaySeconds);
  kv::test::StoreAccumulator(s, ScriptGlobal(kTimerNow));
  s.sleep(1).jump("loop");
  map.script(s);
  const auto cue = write_disc(map);

  const auto early = dir.path() / "early.bin";
  const auto late = dir.path() / "late.bin";
  const auto r = kv::test::RunKorvaneOnDisc(
      dir.path(), cue, "--frames 800 --map " + std::to_string(kMap),
      "KV_STATE_DUMP=" + kv::test::ShellQuote("180:" + early.string() + ",780:" + late.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("not wired yet: overlay"), std::string::npos) << r.output;
  const kv::test::StateDump a = kv::test::ReadStateDump(early);
  const kv::test::StateDump b = kv::test::ReadStateDump(late);
  ASSERT_FALSE(a.field.empty()) << r.output;
  ASSERT_FALSE(b.field.empty());
  const std::int32_t start = dump_s32(a.field, kGlobals + kTimerStart);
  EXPECT_EQ(dump_s32(b.field, kGlobals + kTimerStart), start);
  const std::int32_t now_a = dump_s32(a.field, kGlobals + kTimerNow);
  const std::int32_t now_b = dump_s32(b.field, kGlobals + kTimerNow);
  EXPECT_GE(now_b - now_a, 9);  // ten seconds of vblanks apart
  EXPECT_EQ(dump_s32(a.field, kGlobals + kTimerLeft), 300 - (now_a - start));
  EXPECT_EQ(dump_s32(b.field, kGlobals + kTimerLeft), 300 - (now_b - start));
  EXPECT_LT(dump_s32(b.field, kGlobals + kTimerLeft), dump_s32(a.field, kGlobals + kTimerLeft));
}

// The leader stands at the origin, 1,000 units above the ground, where the view projects it to the screen's
// centre (x 160); a mirror line along x = 40 reflects it to x = 80, whose projection lies at 160 + (80 x 4,096
// >> 4) x 512 / (2,000 x 4,096 >> 4), plus the half pixel the projection rounds with: 160 + 20.98, x 180. The
// captured frame shows the red 8 x 8 cel twice on the same rows: the leader's drawn rightwards from its anchor
// (x 160-167), the companion's, turned back across the line (a compass pose drawn mirrored), leftwards from its
// own (x 172-179); nothing else is red.
TEST_F(OverlayStateRun, MirrorCompanionReflectsTheLeaderAcrossTheLine) {
  kv::test::MapEntryBuilder map;
  kv::test::ApplyActorView(map, kv::test::ActorViewSpec{});
  map.header_u16(0x6C, 0x8080).header_u16(0x6E, 0x80);  // the default colour at 1.0
  map.sprite_pack(solid_sprite_pack(kv::test::Colour15(31, 0, 0)));
  kv::test::MirrorOverlaySection(map);
  ScriptBuilder s;
  s.ext(kFade, {kFadeInFromBlack, 10});
  create_actor(s, kLeaderSlot, 0, -1000, 0);
  // No shadow and no floor: only the sprite is drawn.
  constexpr std::uint32_t kFlags = actor_flag::kLit;
  s.ext(kSetFlags, {kLeaderSlot, 0, static_cast<int>(kFlags & 0xFFFF), static_cast<int>(kFlags >> 16)});
  kv::test::MirrorLineAdd(s, 40, -100, 40, 100, 1);
  s.sleep(3000).ret();
  map.script(s);
  const auto cue = write_disc(map);

  const std::filesystem::path captures = dir.path() / "captures";
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue,
                                            "--frames 80 --map " + std::to_string(kMap) + " --capture " +
                                                kv::test::ShellQuote(captures.string()) + " --capture-frames 60");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::optional<kv::test::DecodedPng> screen = kv::test::ReadCapture(captures, 60);
  ASSERT_TRUE(screen.has_value()) << r.output.substr(0, 4000);
  // The red pixels of each row (0xAABBGGRR: red high, green and blue low).
  std::map<std::uint32_t, std::vector<int>> rows;
  for (std::uint32_t y = 0; y < screen->height; ++y) {
    for (std::uint32_t x = 0; x < screen->width; ++x) {
      const std::uint32_t p = screen->pixels[static_cast<std::size_t>(y * screen->width + x)];
      if ((p & 0xFF) > 0x80 && ((p >> 8) & 0xFF) < 0x40 && ((p >> 16) & 0xFF) < 0x40) {
        rows[y].push_back(static_cast<int>(x));
      }
    }
  }
  ASSERT_FALSE(rows.empty()) << r.output.substr(0, 4000);
  std::vector<int> expected;
  for (int x = 160; x < 168; ++x) expected.push_back(x);
  for (int x = 172; x < 180; ++x) expected.push_back(x);
  for (const auto& [y, xs] : rows) EXPECT_EQ(xs, expected) << "row " << y;
  EXPECT_GE(rows.size(), 7u);
}

}  // namespace
}  // namespace kv::game::field
