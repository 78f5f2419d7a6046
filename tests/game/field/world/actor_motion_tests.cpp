// Tests of actor motion and control: the moves of the motion operation, the stuck count and the patrol bounce,
// the turn rate, the leader's pad and stick control, and the screen position of the follow step.
#include "game/field/world/actor_motion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/world/actor_commands.h"
#include "game/field/world/walk_regions.h"
#include "runtime/host/controller.h"
#include "tests/game/field/fixture_map.h"
#include "tests/game/field/map_units.h"
#include "tests/game/field/world/walk_ground.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/walk_data_builder.h"

namespace kv::game::field {
namespace {

using kv::test::ActorHarness;
using kv::test::WalkDataBuilder;

/// Three raw 1.12 words, as the cases give targets and expected positions.
struct Raw3 {
  std::int32_t x, y, z;
};
/// y = -x / 2 around the origin (up is -y).
kv::test::WalkRegion Slope() {
  // The three corners satisfy y = -x / 2: x = -1000 gives 500 and x = 3000 gives -1500. On the
  // ground they cover x >= -1000, z >= -1000 and x + z <= 2000, so a test that starts at the
  // origin has room to move in each direction.
  return WalkDataBuilder::Plane({{{-1000, 500, -1000}, {-1000, 500, 3000}, {3000, -1500, -1000}}});
}

// Fixture with a fresh map for each test. The leader's control mode and input are reached through
// free functions, not through the harness, so they are reset both before and after a test; some
// tests end with an overlay or a stick still set.
class MotionTest : public ::testing::Test {
 protected:
  MotionTest() {
    leader_control_reset();
    // Flat ground is the default; a test that needs other walk data or another view calls set_walk
    // again before it spawns its actors.
    set_walk(WalkDataBuilder().region(Ground()));
  }
  ~MotionTest() override { leader_control_reset(); }

  // Builds the whole map again from the view and the walk data and hands it to the harness,
  // replacing the earlier map.
  void set_walk(const WalkDataBuilder& walk, const kv::test::ActorViewSpec& view = {}) {
    kv::test::MapEntryBuilder map = ActorHarness::DefaultMap(view);
    walk.place(map);
    h_.set_map(map);
  }

  // Loops call this with the same slot for each case, so a case starts again from the given place
  // and not from where the last one ended.
  Actor* actor(int slot, WholePoint place, std::uint32_t flags = actor_flag::kDefaults) {
    return h_.spawn(slot, 0, place, 0, 5, flags);
  }

  /// Starts a move of `kind` to the target (1.12) at `speed`, as the commands leave it.
  static void start_move(Actor* a, std::uint8_t kind, Raw3 target, std::int32_t speed) {
    // Call this after the spawn: the origin and the angle are both taken from the actor's current
    // position. A test that wants another origin or other flags must set them afterwards.
    a->move_kind = kind;
    a->move_target = {target.x, target.y, target.z, 0};
    a->move_origin = a->position;
    a->speed = speed;
    // The heading comes from x and z alone; a difference in height does not turn the actor. A full
    // turn is 4096, so a target straight along -x gives 2048.
    a->move_angle = static_cast<std::int16_t>(field_atan2(target.z - a->position[2], target.x - a->position[0]));
  }

  static void set_flag(int n) {
    const BlockView flags = field_context().flag_bits;
    // Flag n is bit n % 8 of byte n / 8: flag 10 would be bit 2 of byte 1. The old byte is read
    // and combined, so its other flags survive.
    flags.set_u8(static_cast<std::size_t>(n / 8), flags.u8(static_cast<std::size_t>(n / 8)) | (1u << (n % 8)));
  }

  ActorHarness h_;
  kv::test::FieldMathDisc math_;
};

// ---- Moves ----

TEST_F(MotionTest, MoveEndsExactlyOnItsTarget) {
  struct Case {
    std::string name;
    std::uint8_t kind;
    std::uint8_t wait;
    Raw3 target;
    Raw3 expected;
    std::uint8_t moved;
  };
  // The speed of 20 units exceeds the distance in each case, so one call arrives. The odd 5 and 7
  // in the first target show that the position ends on the exact words, not on a rounded step.
  const std::vector<Case> cases{
      {"straight, in 3D", move_kind::kStraight, 0, {10 * kUnit + 5, -3 * kUnit, 7}, {10 * kUnit + 5, -3 * kUnit, 7}, 0},
      {"on the floor: the target's height is the floor's",
       move_kind::kFloor,
       0,
       {10 * kUnit, -3 * kUnit, 0},
       {10 * kUnit, 0, 0},
       0},
      {"waiting kind 3 counts as moved", move_kind::kStraight, wait_kind::kMoveB, {kUnit, 0, 0}, {kUnit, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    Actor* a = actor(1, WholePoint{0, 0, 0});
    a->wait_kind = c.wait;
    // A nonzero start tells the two outcomes apart: a frame counted as moved clears the count to
    // 0, any other adds the frame and gives 10.
    a->stuck_frames = 9;
    start_move(a, c.kind, c.target, 20 * kUnit);
    actor_motion(a);
    EXPECT_EQ(a->move_kind, move_kind::kNone) << c.name;
    EXPECT_EQ(a->position[0], c.expected.x) << c.name;
    EXPECT_EQ(a->position[1], c.expected.y) << c.name;
    EXPECT_EQ(a->position[2], c.expected.z) << c.name;
    EXPECT_EQ(a->angle, a->move_angle) << c.name;
    EXPECT_EQ(a->moved, c.moved) << c.name;
    EXPECT_EQ(a->stuck_frames, c.moved != 0 ? 0 : 9 + 1) << c.name;
  }
}

TEST_F(MotionTest, FloorMoveOnASlopeEndsOnTheHorizontalDistance) {
  // Replaces the flat ground before the spawn, so that the actor is placed on the slope.
  set_walk(WalkDataBuilder().region(Slope()));
  Actor* a = actor(1, WholePoint{0, 0, 0});
  // 10 units along x climb 5: the step of 10.5 units covers the horizontal 10 but not the 11.2 of the slope.
  start_move(a, move_kind::kFloor, {10 * kUnit, 0, 0}, 10 * kUnit + kUnit / 2);
  actor_motion(a);
  EXPECT_EQ(a->move_kind, move_kind::kNone);
  EXPECT_EQ(a->position[0], 10 * kUnit);
  EXPECT_EQ(a->position[1], -5 * kUnit);
  // A floor move stays tied to a walk region, also when it ends.
  EXPECT_TRUE(a->walk_region.valid());
}

TEST_F(MotionTest, MoveUnderWayStepsBySpeed) {
  struct Case {
    std::string name;
    std::uint8_t kind;
    Raw3 target;
    Raw3 step;
  };
  // The base speed is 3 units (12288), far short of the targets, so the moves stay under way. In
  // the rising case the deltas are 480 and 640 sixteenths, which shift down to 1 and 2. The length
  // 2 stands for 32 units instead of the true 50, so the step is 30/32 and 40/32 of the speed:
  // 11520 and 15360. It is longer than the speed itself.
  const std::vector<Case> cases{
      {"level, along x", move_kind::kStraight, {30 * kUnit, 0, 0}, {kBaseSpeed, 0, 0}},
      {"level, along -z", move_kind::kFloor, {0, 0, -30 * kUnit}, {0, 0, -kBaseSpeed}},
      // The length goes through (dx16 >> 8, dy16 >> 8, dz16 >> 8) = (1, 2, 0): sqrt 5 reads 2.
      {"rising in 3D through the coarse length", move_kind::kStraight, {30 * kUnit, 40 * kUnit, 0}, {11520, 15360, 0}},
  };
  for (const Case& c : cases) {
    Actor* a = actor(1, WholePoint{0, 0, 0});
    start_move(a, c.kind, c.target, kBaseSpeed);
    actor_motion(a);
    EXPECT_EQ(a->move_kind, c.kind) << c.name;
    EXPECT_EQ(a->position[0], c.step.x) << c.name;
    EXPECT_EQ(a->position[1], c.step.y) << c.name;
    EXPECT_EQ(a->position[2], c.step.z) << c.name;
    EXPECT_EQ(a->moved, 1) << c.name;
    EXPECT_EQ(a->stuck_frames, 0) << c.name;
  }
}

TEST_F(MotionTest, BlockedActorKeepsItsMoveAndCountsStuckFrames) {
  Actor* a = actor(1, WholePoint{0, 0, 0});
  actor(2, WholePoint{50, 0, 0});  // reaches 90: a step to x = 3 lies inside (90 + 90) / 2
  // Two frames per call make the count show that it runs in frames: two blocked calls give 4, not
  // 2.
  h_.set_frames_per_tick(2);
  start_move(a, move_kind::kFloor, {30 * kUnit, 0, 0}, kBaseSpeed);
  actor_motion(a);
  actor_motion(a);
  EXPECT_EQ(a->position[0], 0);
  EXPECT_EQ(a->move_kind, move_kind::kFloor);
  EXPECT_EQ(a->moved, 0);
  EXPECT_EQ(a->stuck_frames, 4);
  // Arriving at a blocked target does not end the move either.
  start_move(a, move_kind::kStraight, {kUnit, 0, 0}, 20 * kUnit);
  actor_motion(a);
  EXPECT_EQ(a->move_kind, move_kind::kStraight);
  // The step of 20 units would have reached the target 1 unit away; being blocked wins over
  // arriving, so neither the position nor the move kind changes.
  EXPECT_EQ(a->position[0], 0);
}

TEST_F(MotionTest, StuckPatrolBouncesBackOnlyAwayFromItsOrigin) {
  struct Case {
    std::string name;
    std::int32_t origin_x;  // whole units; the actor stands at 0 with radius 90
    std::uint32_t flags;
    std::int16_t stuck;
    bool bounces;
  };
  const std::uint32_t patrol = actor_flag::kDefaults | actor_flag::kPatrol;
  // The first case meets each condition and the others break one each: distance from the origin,
  // stuck count, patrol flag. With 119 the call ends at a count of 120 and still does not bounce;
  // the bounce would come on the next call.
  const std::vector<Case> cases{
      {"64 units from its origin", -64, patrol, 120, true},
      {"56 units from its origin (two thirds of the radius is 60)", -56, patrol, 120, false},
      {"not stuck long enough", -100, patrol, 119, false},
      {"no patrol flag", -100, actor_flag::kDefaults, 120, false},
  };
  for (const Case& c : cases) {
    Actor* a = actor(1, WholePoint{0, 0, 0});
    actor(2, WholePoint{50, 0, 0});
    start_move(a, move_kind::kFloor, {30 * kUnit, 0, 0}, kBaseSpeed);
    a->flags = c.flags;
    // Overwrites the origin that start_move took from the position. Left at the actor's own place,
    // the distance would be 0 and no case could bounce.
    a->move_origin = {c.origin_x * kUnit, 0, 0, 0};
    a->stuck_frames = c.stuck;
    actor_motion(a);
    if (c.bounces) {
      // A bounce swaps target and origin, so the actor heads back to where the leg began and a
      // later bounce can send it out again.
      EXPECT_EQ(a->move_target[0], c.origin_x * kUnit) << c.name;
      EXPECT_EQ(a->move_origin[0], 30 * kUnit) << c.name;
      EXPECT_EQ(a->patrol_leg, move_kind::kFloor) << c.name;
      EXPECT_EQ(a->stuck_frames, 0) << c.name;
      // The new target lies along -x, so the heading is half a turn. The angle is not simply set:
      // the actor is marked as turning toward it.
      EXPECT_EQ(a->move_angle, 2048) << c.name;
      EXPECT_EQ(a->turning, 1) << c.name;
      EXPECT_EQ(a->facing_turn, 1) << c.name;
    } else {
      EXPECT_EQ(a->move_target[0], 30 * kUnit) << c.name;
      EXPECT_EQ(a->stuck_frames, c.stuck + 1) << c.name;
      EXPECT_EQ(a->turning, 0) << c.name;
    }
  }
}

TEST_F(MotionTest, PatrolEmoteAppearsAfterTheBounceLimit) {
  Actor* a = actor(1, WholePoint{0, 0, 0});
  actor(2, WholePoint{50, 0, 0});
  start_move(a, move_kind::kFloor, {30 * kUnit, 0, 0}, kBaseSpeed);
  // The spawn flags hold no patrol flag, so arming has to supply it, or neither bounce would
  // happen. The 2 is the bounce limit.
  actor_arm_patrol(a, 2, 41);
  a->move_origin = {-100 * kUnit, 0, 0, 0};
  for (int bounce = 1; bounce <= 2; ++bounce) {
    // The bounce itself clears the stuck count and swaps target and origin, so each pass sets up
    // all three again to get the same blocked leg.
    a->stuck_frames = 120;
    a->move_target = {30 * kUnit, 0, 0, 0};
    a->move_origin = {-100 * kUnit, 0, 0, 0};
    actor_motion(a);
    // No child after the first bounce, one after the second; the bounce count then starts again
    // from 0.
    EXPECT_EQ(a->child != nullptr, bounce == 2) << bounce;
  }
  EXPECT_EQ(a->patrol_count, 0);
  EXPECT_EQ(a->child_timer, 300);
}

TEST_F(MotionTest, HopKeepsTheHeightAndArcEndsOnTheTarget) {
  Actor* a = actor(1, WholePoint{0, 0, 0});
  a->move_kind = move_kind::kHop;
  // The height of 99 units is there to be ignored: a hop leaves position[1] at 0 and shows its
  // curve only in height_offset.
  a->move_target = {10 * kUnit, 99 * kUnit, 20 * kUnit, 0};
  // The total and the remaining frames start equal. The curve is read from their ratio, and the
  // move ends when none remain.
  a->move_frames = 10;
  a->move_left = 10;
  // Steps along x and z for one frame: 10 frames of 1 and 2 units give exactly the target's 10 and
  // 20.
  a->move_step = {kUnit, 2 * kUnit};
  a->arc_start = 5;
  a->arc_amplitude = 2;
  for (int i = 0; i < 5; ++i) actor_motion(a);
  EXPECT_EQ(a->position[0], 5 * kUnit);
  EXPECT_EQ(a->position[2], 10 * kUnit);
  EXPECT_EQ(a->height_offset, 5 + 2 * kUnit) << "highest halfway";
  for (int i = 0; i < 5; ++i) actor_motion(a);
  EXPECT_EQ(a->move_kind, move_kind::kNone);
  EXPECT_EQ(a->position[0], 10 * kUnit);
  EXPECT_EQ(a->position[1], 0);
  EXPECT_EQ(a->position[2], 20 * kUnit);
  EXPECT_EQ(a->height_offset, 5);

  a->move_kind = move_kind::kArc;
  a->move_target = {0, -8 * kUnit, 0, -8 * kUnit};
  a->move_frames = 4;
  a->move_left = 4;
  // Four steps of -2 units take x from 10 only to 2, while z goes from 20 to 0. The end at x = 0
  // therefore shows that the last frame puts the actor on the target.
  a->move_step = {-2 * kUnit, -5 * kUnit};
  // For an arc, start and end are angles, whereas the hop's arc_start is a height offset. Halfway
  // from 0 to 2048 is 1024, a quarter turn, where the sine is 1 and the full amplitude of -3 units
  // applies: -8 - 3 = -11.
  a->arc_start = 0;
  a->arc_end = 2048;
  a->arc_amplitude = -3;
  actor_motion(a);
  actor_motion(a);
  EXPECT_EQ(a->position[1], -8 * kUnit - 3 * kUnit) << "halfway: the base plus the amplitude";
  // In flight the height comes from the arc and not from the floor, so the actor belongs to no
  // walk region.
  EXPECT_FALSE(a->walk_region.valid());
  actor_motion(a);
  actor_motion(a);
  EXPECT_EQ(a->move_kind, move_kind::kNone);
  EXPECT_EQ(a->position[0], 0);
  EXPECT_EQ(a->position[1], -8 * kUnit);
  EXPECT_EQ(a->position[2], 0);
}

TEST_F(MotionTest, ScreenSpaceMoveInterpolatesToItsTarget) {
  Actor* a = actor(1, WholePoint{0, 0, 0}, actor_flag::kScreenActor);
  a->move_kind = move_kind::kFloor;
  // For a screen actor move_step holds the starting point, not a step per frame, and the target is
  // in plain pixels. After one of four frames x is 100 + 100 / 4 = 125 and y is 50 - 40 / 4 = 40.
  a->move_step = {100, 50};
  a->move_target = {200, 10, 0, 0};
  a->move_frames = 4;
  a->move_left = 4;
  actor_motion(a);
  EXPECT_EQ(a->screen_pos[0], 125);
  EXPECT_EQ(a->screen_pos[1], 40);
  // Three frames at once use up the remaining three, so the move ends in this call.
  h_.set_frames_per_tick(3);
  actor_motion(a);
  EXPECT_EQ(a->move_kind, move_kind::kNone);
  EXPECT_EQ(a->screen_pos[0], 200);
  EXPECT_EQ(a->screen_pos[1], 10);
}

TEST_F(MotionTest, NoFramesNoMotion) {
  Actor* a = actor(1, WholePoint{0, 0, 0});
  start_move(a, move_kind::kStraight, {30 * kUnit, 0, 0}, kBaseSpeed);
  h_.set_frames_per_tick(0);
  actor_motion(a);
  EXPECT_EQ(a->position[0], 0);
  // A paused frame must not count as a blocked one, or a patrol would bounce after a pause.
  EXPECT_EQ(a->stuck_frames, 0);
  field_context().pad_held[0] = pad_button::kUp;
  actor_control_step(a, false);
  EXPECT_EQ(a->position[0], 0);
}

// ---- Turn rate ----

TEST_F(MotionTest, TurnRateFollowsTheSpeedClass) {
  struct Case {
    std::uint16_t scale;
    std::int32_t speed;
    int rate;
  };
  // Speed is weighed against the view's scale, with 100 as the neutral value: 4 units at scale 200
  // count as 2 and turn at 6, and at scale 50 they count as 8 and turn at 90. The value just below
  // 2 units pins the first limit.
  const std::vector<Case> cases{
      {100, 0, 4},          {100, 2 * kUnit - 1, 4}, {100, 2 * kUnit, 6}, {100, 3 * kUnit, 8},
      {100, 7 * kUnit, 30}, {100, 8 * kUnit, 90},    {200, 4 * kUnit, 6}, {50, 4 * kUnit, 90},
  };
  for (const Case& c : cases) {
    kv::test::ActorViewSpec view;
    view.scale = c.scale;
    // No regions are needed: the rate is asked of a bare actor that is never spawned, with only
    // its speed set.
    set_walk(WalkDataBuilder(), view);
    Actor a;
    a.speed = c.speed;
    EXPECT_EQ(actor_turn_rate(&a), c.rate) << c.scale << " " << c.speed;
  }
}

// ---- The leader's control ----

TEST_F(MotionTest, PadMovesTheLeaderAtWalkingOrRunningSpeed) {
  // The run button is read from the header block, not fixed. If it were 0, the running cases would
  // hold the same buttons as the walking one and prove nothing.
  const std::uint16_t run = field_context().header_block.u16(header::kButtonCancel);
  ASSERT_NE(run, 0);
  struct Case {
    std::string name;
    std::uint16_t held;
    bool forced;
    std::uint8_t overlay;
    std::int32_t speed;
    std::int32_t moved_x;
    bool running;
  };
  // Up moves along the map's first heading, here +x. Under an overlay the running flag still
  // follows the button, but the speed stays at the base and the position does not change.
  const std::vector<Case> cases{
      {"walk", pad_button::kUp, false, 0, kBaseSpeed, kBaseSpeed, false},
      {"run", static_cast<std::uint16_t>(pad_button::kUp | run), false, 0, 4 * kBaseSpeed, 4 * kBaseSpeed, true},
      {"run while walking is forced", static_cast<std::uint16_t>(pad_button::kUp | run), true, 0, kBaseSpeed,
       kBaseSpeed, false},
      {"no direction", 0, false, 0, kBaseSpeed, 0, false},
      {"an overlay steers: its speed, no step", static_cast<std::uint16_t>(pad_button::kUp | run), false, 1, kBaseSpeed,
       0, true},
  };
  for (const Case& c : cases) {
    // Clears flags 8 to 15, so that the forced walking of one case does not reach the next. This
    // works as long as kWalkForcedFlag lies in that byte.
    field_context().flag_bits.set_u8(1, 0);
    if (c.forced) set_flag(kWalkForcedFlag);
    leader_control_mode().overlay_steering = c.overlay;
    field_context().pad_held[0] = c.held;
    Actor* a = actor(0, WholePoint{0, 0, 0});
    actor_control_step(a, false);
    EXPECT_EQ(a->speed, c.speed) << c.name;
    EXPECT_EQ(a->position[0], c.moved_x) << c.name;
    EXPECT_EQ(a->position[2], 0) << c.name;
    EXPECT_EQ((a->flags & actor_flag::kRunning) != 0, c.running) << c.name;
    EXPECT_EQ(a->stick_mode, 0) << c.name;
  }
}

TEST_F(MotionTest, StickMagnitudeSetsTheSpeed) {
  struct Case {
    std::string name;
    std::int32_t x, y;
    bool forced;
    std::uint8_t overlay;
    std::int32_t speed;
    Raw3 moved;
    bool running;
  };
  // Stick x along the map's first heading (0) plus a quarter turn: +z.
  const std::vector<Case> cases{
      {"magnitude 20 walks at the base speed", 20, 0, false, 0, kBaseSpeed, {0, 0, kBaseSpeed}, false},
      {"magnitude 40 runs", 40, 0, false, 0, 2 * kBaseSpeed, {0, 0, 2 * kBaseSpeed}, true},
      {"forced walking caps at 29", 40, 0, true, 0, 29 * kBaseSpeed / 20, {0, 0, 17664}, false},
      {"stick y", 0, -20, false, 0, kBaseSpeed, {kBaseSpeed, 0, 0}, false},
      {"an overlay steers: divisor 80", 20, 0, false, 1, kBaseSpeed / 4, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    field_context().flag_bits.set_u8(1, 0);
    if (c.forced) set_flag(kWalkForcedFlag);
    leader_control_mode().overlay_steering = c.overlay;
    leader_input().stick_valid = true;
    leader_input().stick = {0, 0, c.x, c.y};
    Actor* a = actor(0, WholePoint{0, 0, 0});
    actor_control_step(a, false);
    EXPECT_EQ(a->stick_mode, 1) << c.name;
    EXPECT_EQ(a->speed, c.speed) << c.name;
    EXPECT_EQ(a->position[0], c.moved.x) << c.name;
    EXPECT_EQ(a->position[2], c.moved.z) << c.name;
    EXPECT_EQ((a->flags & actor_flag::kRunning) != 0, c.running) << c.name;
  }
  // A centred stick counts as the pad.
  leader_control_mode().overlay_steering = 0;
  // Only the last two words steer. The first two are set to 5 to show that they do not count, and
  // stick_valid is still true from the loop, so it is the zero deflection that hands control to
  // the pad.
  leader_input().stick = {5, 5, 0, 0};
  field_context().pad_held[0] = 0;
  Actor* a = actor(0, WholePoint{0, 0, 0});
  actor_control_step(a, false);
  EXPECT_EQ(a->stick_mode, 0);
  EXPECT_EQ(a->position[0], 0);
}

// Read relative to the camera, the stick is turned by the direction from the leader to the ground point 30 pixels
// left of it on the screen, plus a half turn: with the camera looking along +z that point lies toward -x, so the
// stick pushed right walks +x (screen right) and pushed left -x, instead of along the map's headings.
TEST_F(MotionTest, CameraRelativeStickWalksTowardTheScreenDirection) {
  struct Case {
    std::int16_t camera_relative;
    std::int32_t sx, sy;
    std::int32_t dx, dz;  // the step, in 1.12
  };
  // The same push to the right gives +x or +z depending on the mode, a difference of 12288, so the
  // tolerance of 200 cannot hide a mix-up.
  const Case cases[] = {
      {1, 20, 0, kBaseSpeed, 0},     // right: +x
      {1, -20, 0, -kBaseSpeed, 0},   // left: -x
      {0, 20, 0, 0, kBaseSpeed},     // not camera-relative: the map's up heading plus a quarter turn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.camera_relative) + " " + std::to_string(c.sx) + "," + std::to_string(c.sy));
    leader_control_mode().camera_relative = c.camera_relative;
    leader_input().stick_valid = true;
    leader_input().stick = {0, 0, c.sx, c.sy};
    Actor* a = actor(0, WholePoint{0, 0, 0});
    ASSERT_NE(a, nullptr);
    actor_control_step(a, false);
    // The ground point is found through the screen, so its depth may be a unit off: allow a few 1.12 steps.
    EXPECT_NEAR(a->position[0], c.dx, 200);
    EXPECT_NEAR(a->position[2], c.dz, 200);
  }
  leader_control_mode().camera_relative = 0;
  leader_input() = LeaderInput{};
}

TEST_F(MotionTest, ActorSystemWalksTheControlledLeaderFromThePad) {
  // Here the step is not called directly: the leader is moved by running whole frames, which takes
  // the steering flag, the control slot set to 0 and the default operations.
  Actor* leader = actor(0, WholePoint{0, 0, 0}, actor_flag::kDefaults | actor_flag::kSteers);
  ASSERT_EQ(leader->ops, &default_actor_ops());
  field_context().script_globals.set_u16(fs::kControlSlot, 0);
  field_context().pad_held[0] = pad_button::kUp;
  h_.run_frames(2);
  EXPECT_EQ(leader->position[0], 2 * kBaseSpeed);
  // The walk counter adds up the distance in 1.12 words: two frames of 12288 give 24576.
  EXPECT_EQ(field_context().script_globals.s32(fs::kWalkCounter), 2 * kBaseSpeed);
  field_context().pad_held[0] = 0;
  h_.run_frames(1);
  EXPECT_EQ(leader->position[0], 2 * kBaseSpeed);
}

// ---- Screen position ----

TEST_F(MotionTest, PositionWithoutDepthCentresOnlyTheFollowingSteps) {
  // The eye point of the harness's view projects without depth.
  const WholePoint eye{0, -1000, -2000};
  // Without the floor flag the actor keeps the height of the eye point instead of being put on the
  // ground.
  Actor* a = actor(1, eye, actor_flag::kDefaults & ~actor_flag::kFollowsFloor);
  // Values that no projection here should give, so an untouched position can be told from a
  // rewritten one.
  a->screen_pos = {7, 9};
  actor_update_screen_pos(a);
  EXPECT_EQ(a->screen_pos[0], 7);
  EXPECT_EQ(a->screen_pos[1], 9);
  EXPECT_EQ(actor_screen_follow(a), 0) << "no background renderer";
  // Without depth, the plain update keeps the old position, while the follow step falls back to
  // (160, 120), the middle of a 320 by 240 screen.
  EXPECT_EQ(a->screen_pos[0], 160);
  EXPECT_EQ(a->screen_pos[1], 120);

  Actor* b = actor(2, WholePoint{0, 0, 0});
  EXPECT_EQ(b->ops, &default_actor_ops());
  // A copy, taken before the position is overwritten, to compare with the last projection.
  const std::array<std::int16_t, 2> placed = b->screen_pos;
  // This actor follows the floor, so it is moved to the eye point by hand after the spawn.
  b->position = {0, -1000 * kUnit, -2000 * kUnit, 0};
  b->screen_pos = {7, 9};
  actor_update_screen_pos(b);
  EXPECT_EQ(b->screen_pos[0], 7);
  b->position = {0, 0, 0, 0};
  actor_update_screen_pos(b);
  EXPECT_EQ(b->screen_pos, placed) << "the origin projects where the spawn put it";
}

}  // namespace
}  // namespace kv::game::field
