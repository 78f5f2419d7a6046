// Tests of the actor commands: the command ring and its pushers, each opcode over frames (waits, turns, moves,
// timed arcs, emotes, colour fades, deletes, script starts), the turn and arc set-ups, the facing turn and the
// state stack.
#include "game/field/world/actor_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/world/actor_system.h"
#include "tests/game/field/current_archive.h"
#include "tests/game/field/map_units.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/sprite_pack_builder.h"

namespace kv::game::field {
namespace {

constexpr int kSlot = 3;
// A plain actor: no floor, no blocking, so only the commands move it.
constexpr std::uint32_t kPlain = actor_flag::kShadow;
// The marker command: set_anim to this pose shows when the commands after a wait run.
constexpr int kMarkerPose = 99;

// Operations that only count their calls; the motion ends the move in its n-th call when asked to.
struct OpsCalls {
  int control = 0;
  int motion = 0;
  int screen = 0;
  int finish_move_after = 0;  // 0: the move never ends
};
OpsCalls& calls() {
  static OpsCalls c;
  return c;
}
const ActorOps& counting_ops() {
  static const ActorOps ops{
      nullptr,
      [](Actor*, int) { ++calls().control; },
      [](Actor*) { ++calls().screen; },
      [](Actor* a) {
        ++calls().motion;
        if (calls().finish_move_after != 0 && calls().motion >= calls().finish_move_after) a->move_kind = 0;
      },
  };
  return ops;
}

class ActorCommandsTest : public ::testing::Test {
 protected:
  ActorCommandsTest() {
    calls() = {};
    kv::test::DiscRecipe recipe;
    recipe.entries[3100] = kv::test::FieldProgramImage().math_tables().entry();
    disc_ = kv::test::OpenBuiltDisc(recipe);
    current_archive() = {&disc_->archive, 1};
    disc::set_current_archive_source(current_archive_source);
    set_frames(1);
  }
  ~ActorCommandsTest() override {
    disc::file_image_reset();
    current_archive() = {};
  }

  /// An actor in slot kSlot at a place in whole units, with the counting operations.
  Actor* actor(const WholePoint& place = {}, std::uint32_t flags = kPlain, int slot = kSlot) {
    Actor* a = h_.spawn(slot, 0, place, 0, -1, flags);
    if (a != nullptr) a->ops = &counting_ops();
    return a;
  }
  static void set_frames(int frames) { field_context().frames_this_tick = frames; }
  static void step(Actor* a, int frames = 1) {
    for (int f = 0; f < frames; ++f) actor_command_step(a, false, false);
  }
  /// Steps until the marker command has run; the frame it ran in (1-based), or 0 within `limit` frames.
  static int frame_of_marker(Actor* a, int limit = 40) {
    for (int f = 1; f <= limit; ++f) {
      step(a);
      if (a->fixed_pose == kMarkerPose) return f;
    }
    return 0;
  }
  static std::vector<std::uint16_t> queued(const Actor& a) {
    std::vector<std::uint16_t> words;
    for (int r = a.cmd_read; r != a.cmd_write; r = (r + 1) & 0xFF)
      words.push_back(a.cmd_ring[static_cast<std::size_t>(r)]);
    return words;
  }

  kv::test::ActorHarness h_;
  std::unique_ptr<kv::test::BuiltDisc> disc_;
};

// ---- Ring ----

TEST_F(ActorCommandsTest, RingTakesACommandOnlyWhenAllItsWordsFit) {
  struct Case {
    int read;
    int write;
    int words;  // 1, 2 or 5
    bool fits;
  };
  const std::vector<Case> cases{
      {0, 0, 2, true},      {0, 254, 1, true},  // the 255th word
      {0, 255, 1, false},                       // 255 queued: full
      {10, 5, 5, false},                        // wrapped below the read index, 4 free
      {10, 4, 5, true},                         // 5 free
      {2, 253, 5, false},                       // 4 free, the command would wrap past the end
      {3, 253, 5, true},                        // 5 free: written across the end of the ring
      {200, 199, 1, false},                     // one behind the read index: full
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.read) + "/" + std::to_string(c.write) + " +" + std::to_string(c.words));
    Actor a;
    a.cmd_ring.fill(0xEEEE);
    a.cmd_read = static_cast<std::uint16_t>(c.read);
    a.cmd_write = static_cast<std::uint16_t>(c.write);
    std::vector<std::uint16_t> words;
    if (c.words == 1) {
      actor_push_wait_move(&a);
      words = {2};
    } else if (c.words == 2) {
      actor_push_wait(&a, -3);
      words = {1, 0xFFFD};
    } else {
      actor_push_turn_to_point(&a, 11, -22, 33, 1);
      words = {18, 11, 0xFFEA, 33, 1};
    }
    EXPECT_EQ(a.cmd_write, c.fits ? (c.write + c.words) & 0xFF : c.write);
    for (int i = 0; i < c.words; ++i) {
      const std::uint16_t at = a.cmd_ring[static_cast<std::size_t>((c.write + i) & 0xFF)];
      EXPECT_EQ(at, c.fits ? words[static_cast<std::size_t>(i)] : 0xEEEE) << i;
    }
  }
  actor_push_wait(nullptr, 1);  // ignored
}

TEST_F(ActorCommandsTest, PushersLayOutTheScriptsWords) {
  struct Case {
    std::string name;
    std::function<void(Actor*)> push;
    std::vector<std::uint16_t> words;
  };
  const std::vector<Case> cases{
      {"wait", [](Actor* a) { actor_push_wait(a, 30); }, {1, 30}},
      {"wait move", [](Actor* a) { actor_push_wait_move(a); }, {2}},
      {"wait turn", [](Actor* a) { actor_push_wait_turn(a); }, {3}},
      {"wait anim", [](Actor* a) { actor_push_wait_anim(a, 2, 1); }, {4, 2, 1}},
      {"wait fade", [](Actor* a) { actor_push_wait_fade(a); }, {5}},
      {"turn to", [](Actor* a) { actor_push_turn_to(a, 90, 10, 1); }, {6, 90, 10, 1}},
      {"turn by", [](Actor* a) { actor_push_turn_by(a, -45, 5, 0); }, {7, 0xFFD3, 5, 0}},
      {"turn to actor", [](Actor* a) { actor_push_turn_to_actor(a, 4, 10, 0); }, {8, 4, 10, 0}},
      {"move to", [](Actor* a) { actor_push_move_to(a, 1, -2, 3, 4); }, {9, 1, 0xFFFE, 3, 4}},
      {"move to xz", [](Actor* a) { actor_push_move_to_xz(a, 5, 6, -30); }, {10, 5, 6, 0xFFE2}},
      {"move by", [](Actor* a) { actor_push_move_by(a, 1, 2, 3, 4); }, {11, 1, 2, 3, 4}},
      {"move by xz", [](Actor* a) { actor_push_move_by_xz(a, 1, 2, 3); }, {12, 1, 2, 3}},
      {"move dir", [](Actor* a) { actor_push_move_dir(a, 180, 7, 2); }, {13, 180, 7, 2}},
      {"move dir rel", [](Actor* a) { actor_push_move_dir_rel(a, 90, 7, 2); }, {14, 90, 7, 2}},
      {"set anim", [](Actor* a) { actor_push_set_anim(a, 40); }, {15, 40}},
      {"delete", [](Actor* a) { actor_push_delete(a); }, {16}},
      {"wait move b", [](Actor* a) { actor_push_wait_move_b(a); }, {17}},
      {"turn to point", [](Actor* a) { actor_push_turn_to_point(a, 1, 2, 3, 2); }, {18, 1, 2, 3, 2}},
      {"emote", [](Actor* a) { actor_push_emote(a, 46, 60, 1); }, {19, 46, 60, 1}},
      {"clear emote", [](Actor* a) { actor_push_clear_emote(a); }, {20}},
      {"signal", [](Actor* a) { actor_push_signal(a, 0x1234); }, {21, 0x1234}},
      {"queue move to", [](Actor* a) { actor_push_queue_move_to(a, 1, 2, 3, 4, 5); }, {25, 1, 2, 3, 4, 5}},
      {"queue move by", [](Actor* a) { actor_push_queue_move_by(a, 1, 0, 3, 4, 5); }, {26, 1, 0, 3, 4, 5}},
      {"fade", [](Actor* a) { actor_push_fade_colour(a, 255, 0, 64, 30, 2); }, {27, 255, 0, 64, 30, 2}},
      // Each 32-bit coordinate as its high half, then its low half.
      {"move to far",
       [](Actor* a) { actor_push_move_to_far(a, 0x12345, -1, 70000, 3); },
       {28, 0x0001, 0x2345, 0xFFFF, 0xFFFF, 0x0001, 0x1170, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Actor a;
    c.push(&a);
    EXPECT_EQ(queued(a), c.words);
  }
}

TEST_F(ActorCommandsTest, UnknownOpcodesAreTheirWordAlone) {
  Actor* a = actor();
  for (std::uint16_t op : {0, 22, 23, 24, 29, 300}) a->cmd_ring[a->cmd_write++] = op;
  actor_push_set_anim(a, kMarkerPose);
  EXPECT_EQ(frame_of_marker(a, 1), 1);
}

TEST_F(ActorCommandsTest, VmServicesQueueOnTheActorOfTheirSlot) {
  Actor* a = actor();
  h_.field().clear_services();
  actor_cmd_move_to_far(kSlot, 70000, 0, 5, 2);
  actor_cmd_wait_move(kSlot);
  actor_queue_fade_colour(kSlot, 1, 2, 3, 4, 1);
  actor_cmd_emote(kSlot, 46, 30, 1);
  actor_cmd_wait(kSlot + 1, 9);  // an empty slot: nothing
  EXPECT_EQ(queued(*a),
            (std::vector<std::uint16_t>{28, 1, 0x1170, 0, 0, 0, 5, 2, 2, 27, 1, 2, 3, 4, 1, 19, 46, 30, 1}));
  EXPECT_EQ(h_.field().last_service_text("actor_cmd_move_to_far"), "slot=3 70000,0,5 speed=2");
  EXPECT_EQ(h_.field().not_wired(), 0u);
  EXPECT_EQ(actor_busy(kSlot), 1);
  actor_stop(kSlot);
  EXPECT_EQ(actor_busy(kSlot), 0);

  actor_push_state_and_turn(kSlot, 1024, 0);
  EXPECT_EQ(a->facing_turn, 1);
  actor_pop_state(kSlot, 0);
  EXPECT_EQ(a->state_saved, 0);
  actor_set_anim(kSlot, 5);
  EXPECT_EQ(a->fixed_pose, 5);
}

// ---- Waits ----

TEST_F(ActorCommandsTest, WaitsHoldTheFollowingCommandsUntilTheyEnd) {
  struct Case {
    std::string name;
    std::function<void(Actor*)> push;
    int frames_per_tick;
    int marker_frame;
  };
  const std::vector<Case> cases{
      {"3 frames", [](Actor* a) { actor_push_wait(a, 3); }, 1, 4},
      {"3 frames, 2 a tick", [](Actor* a) { actor_push_wait(a, 3); }, 2, 3},
      // A wait of no frames lets the commands after it run in the same step.
      {"0 frames", [](Actor* a) { actor_push_wait(a, 0); }, 1, 1},
      {"-5 frames", [](Actor* a) { actor_push_wait(a, -5); }, 1, 1},
      // 30 degrees at 10 a frame: 341 / 113 = 3 frames of turning, then the wait ends.
      {"turn",
       [](Actor* a) {
         actor_push_turn_by(a, 30, 10, 0);
         actor_push_wait_turn(a);
       },
       1, 4},
      {"fade of 4 frames",
       [](Actor* a) {
         actor_push_fade_colour(a, 0, 0, 0, 4, 0);
         actor_push_wait_fade(a);
       },
       1, 5},
      // The counting motion ends the move in its third call.
      {"move",
       [](Actor* a) {
         actor_push_move_to_xz(a, 5, 5, 1);
         actor_push_wait_move(a);
       },
       1, 4},
      {"move b",
       [](Actor* a) {
         actor_push_move_to_xz(a, 5, 5, 1);
         actor_push_wait_move_b(a);
       },
       1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls() = {};
    calls().finish_move_after = 3;
    set_frames(c.frames_per_tick);
    Actor* a = actor();
    c.push(a);
    actor_push_set_anim(a, kMarkerPose);
    EXPECT_EQ(frame_of_marker(a), c.marker_frame);
    // A wait of no frames that let the marker run ends in the step after it.
    step(a);
    EXPECT_EQ(a->wait_kind, wait_kind::kNone);
  }
}

TEST_F(ActorCommandsTest, LoopWaitCountsWrapsSinceItsStartOrInAll) {
  // One step of no length: every step's animation advance counts one wrap.
  kv::test::SpriteSetSpec set = kv::test::SimpleSpriteSet(1, 0, 0, {});
  set.entries[0].anims = {kv::test::Anim(0, {{0, 0}})};
  kv::test::SpritePackBuilder builder;
  builder.set(set);
  std::vector<std::uint8_t> pack = builder.bytes();
  const PackPtr record{&pack, builder.layout().sets[0].entries[0].anims[0]};
  struct Case {
    int loops_before;
    int count;
    int absolute;
    int marker_frame;
  };
  const std::vector<Case> cases{
      {5, 2, 0, 3},      // marked at 6 in the first step: 7, then 8 ends it
      {5, 8, 1, 3},      // the total reaches 8 in the third step
      {5, 6, 1, 2},      // already 6 when it starts; ends in the next step's test
      {65534, 2, 0, 4},  // marked at 65535; across the wrap the count runs one short (0 + 65535 - 65535)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loops_before);
    Actor* a = actor();
    a->anim_record = record;
    a->anim_loops = static_cast<std::uint16_t>(c.loops_before);
    actor_push_wait_anim(a, c.count, c.absolute);
    actor_push_set_anim(a, kMarkerPose);
    EXPECT_EQ(frame_of_marker(a), c.marker_frame);
  }
}

// ---- Turns ----

TEST_F(ActorCommandsTest, TurnSetupPicksFramesAndStepByMode) {
  struct Case {
    int angle;
    int target;
    int step;
    int mode;
    int angle_after;  // folded to -2048..2047
    int turn_target;
    int frames;
    int turn_step;
  };
  const std::vector<Case> cases{
      // 180 degrees: d = -2048 is not below -2048, so the shortest way goes down.
      {0, 2048, 170, 0, 0, -2048, 12, -170},
      {0, 2048, 170, 1, 0, -2048, 12, 170},
      {0, 2048, 170, 2, 0, -2048, 12, -170},
      {0, 0, 113, 0, 0, 0, 0, 113},                  // by 0 degrees
      {4000, 100, 10, 0, -96, 100, 19, 10},          // the angle is folded first
      {-1000, 1500, 100, 0, -1000, 1500, 15, -100},  // d = 2500 > 2047: the other way round
      {1500, -1000, 100, 0, 1500, -1000, 15, 100},   // d = -2500 < -2048
      {0, 1024, 0, 0, 0, 1024, 1024, 1},             // a step of 0 counts as 1
      {0, 1024, 0x1005, 0, 0, 1024, 204, 5},         // the step's low 12 bits
      {0, -1024, 100, 1, 0, -1024, 30, 100},         // increasing: d + 4096
      {0, 1024, 100, 5, 0, 1024, 30, -100},          // any other mode decreases: 4096 - d
      {0, -1024, 100, 5, 0, -1024, 10, -100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.angle) + " -> " + std::to_string(c.target) + " mode " + std::to_string(c.mode));
    Actor a;
    a.angle = static_cast<std::int16_t>(c.angle);
    actor_turn_setup(&a, c.target, c.step, c.mode);
    EXPECT_EQ(a.angle, c.angle_after);
    EXPECT_EQ(a.turn_target, c.turn_target);
    EXPECT_EQ(a.turn_frames, c.frames);
    EXPECT_EQ(a.turn_step, c.turn_step);
  }
}

TEST_F(ActorCommandsTest, TurnLandsOnItsTargetInItsLastFrame) {
  struct Case {
    std::string name;
    std::function<void(Actor*)> push;
    int frames_per_tick;
    std::vector<int> angles;  // after each frame
  };
  const std::vector<Case> cases{
      // 90 degrees at 30 a frame: step 341, 1024 / 341 = 3 frames, the last one lands on 1024.
      {"to 90 at 30", [](Actor* a) { actor_push_turn_to(a, 90, 30, 0); }, 1, {341, 682, 1024, 1024}},
      {"to 90 at 30, 3 a tick", [](Actor* a) { actor_push_turn_to(a, 90, 30, 0); }, 3, {1024}},
      {"by -90 at 45", [](Actor* a) { actor_push_turn_by(a, -90, 45, 0); }, 1, {-512, -1024, -1024}},
      {"by 0", [](Actor* a) { actor_push_turn_by(a, 0, 10, 0); }, 1, {0}},
      {"to 270 increasing at 90", [](Actor* a) { actor_push_turn_to(a, 270, 90, 1); }, 1, {1024, 2048, -1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_frames(c.frames_per_tick);
    Actor* a = actor();
    c.push(a);
    std::vector<int> angles;
    for (std::size_t f = 0; f < c.angles.size(); ++f) {
      step(a);
      angles.push_back(a->angle);
    }
    EXPECT_EQ(angles, c.angles);
    EXPECT_EQ(a->turning, 0);
    EXPECT_EQ(a->acted, 1);
  }
}

TEST_F(ActorCommandsTest, TurnTowardsAnActorOrAPointFacesIt) {
  struct Case {
    std::string name;
    std::function<void(Actor*)> push;
    int angle;  // after 2 frames
  };
  const std::vector<Case> cases{
      {"actor along +z", [](Actor* a) { actor_push_turn_to_actor(a, 5, 90, 0); }, 1024},
      {"actor along -x", [](Actor* a) { actor_push_turn_to_actor(a, 6, 90, 0); }, -2048},
      {"empty slot", [](Actor* a) { actor_push_turn_to_actor(a, 7, 90, 0); }, 0},
      {"slot past the table", [](Actor* a) { actor_push_turn_to_actor(a, 194, 90, 0); }, 0},
      {"negative slot", [](Actor* a) { actor_push_turn_to_actor(a, -1, 90, 0); }, 0},
      {"point", [](Actor* a) { actor_push_turn_to_point(a, 12, 10, 90, 0); }, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Actor* a = actor(WholePoint{2, 0, 0});
    actor(WholePoint{2, 0, 9}, kPlain, 5);
    actor(WholePoint{-8, 0, 0}, kPlain, 6);
    c.push(a);
    actor_push_set_anim(a, kMarkerPose);
    step(a, 2);
    EXPECT_EQ(a->angle, c.angle);
    // The command is consumed whole either way: the next one runs.
    EXPECT_EQ(a->fixed_pose, kMarkerPose);
  }
}

// ---- Moves ----

TEST_F(ActorCommandsTest, MoveCommandsStartTheirMove) {
  struct Case {
    std::string name;
    WholePoint place;
    int angle;  // 12-bit
    bool screen;
    std::function<void(Actor*)> push;
    std::array<std::int32_t, 3> target;
    int kind;
    std::optional<std::int32_t> speed;
    std::optional<int> move_angle;
    std::optional<std::array<std::int32_t, 2>> move_step;
    int move_frames;
  };
  constexpr std::array<std::int32_t, 2> kScreenStart{20, 30};
  const std::vector<Case> cases{
      {"to, 3D",
       {0, 0, 0},
       0,
       false,
       [](Actor* a) { actor_push_move_to(a, 10, -2, 0, 2); },
       {10 * kUnit, -2 * kUnit, 0},
       1,
       2 * kUnit,
       0,
       std::nullopt,
       0},
      // The floor move leaves the target's height as it was (777 here).
      {"to on the floor",
       {5, 3, 0},
       0,
       false,
       [](Actor* a) { actor_push_move_to_xz(a, 0, 5, 1); },
       {0, 777, 5 * kUnit},
       2,
       kUnit,
       1536,
       std::nullopt,
       0},
      {"by, 3D",
       {10, 20, 30},
       0,
       false,
       [](Actor* a) { actor_push_move_by(a, 2, -1, 2, 4); },
       {12 * kUnit, 19 * kUnit, 32 * kUnit},
       1,
       4 * kUnit,
       512,
       std::nullopt,
       0},
      {"by on the floor",
       {4, 0, 4},
       0,
       false,
       [](Actor* a) { actor_push_move_by_xz(a, -3, 0, 1); },
       {kUnit, 777, 4 * kUnit},
       2,
       kUnit,
       2048,
       std::nullopt,
       0},
      {"direction 90",
       {0, 0, 0},
       0,
       false,
       [](Actor* a) { actor_push_move_dir(a, 90, 10, 1); },
       {0, 777, 10 * kUnit},
       2,
       kUnit,
       1024,
       std::nullopt,
       0},
      {"direction 90 from facing 90",
       {0, 0, 0},
       1024,
       false,
       [](Actor* a) { actor_push_move_dir_rel(a, 90, 10, 1); },
       {-10 * kUnit, 777, 0},
       2,
       kUnit,
       2048,
       std::nullopt,
       0},
      {"far",
       {0, 0, 0},
       0,
       false,
       [](Actor* a) { actor_push_move_to_far(a, 70000, 1, -70000, 1); },
       {70000 * kUnit, kUnit, -70000 * kUnit},
       1,
       kUnit,
       std::nullopt,
       std::nullopt,
       0},
      // Screen-space actors move in pixels over a number of frames and keep their speed.
      {"screen to",
       {0, 0, 0},
       0,
       true,
       [](Actor* a) { actor_push_move_to_xz(a, 100, 50, 10); },
       {100, 50, 0},
       2,
       std::nullopt,
       std::nullopt,
       kScreenStart,
       10},
      {"screen by",
       {0, 0, 0},
       0,
       true,
       [](Actor* a) { actor_push_move_by_xz(a, 5, -6, 4); },
       {25, 24, 0},
       2,
       std::nullopt,
       std::nullopt,
       kScreenStart,
       4},
      // The console adds the 1.12 products to pixel values.
      {"screen direction",
       {0, 0, 0},
       0,
       true,
       [](Actor* a) { actor_push_move_dir_rel(a, 0, 2, 8); },
       {20 + 2 * kUnit, 30, 0},
       2,
       std::nullopt,
       std::nullopt,
       kScreenStart,
       8},
      // A hop: 8 frames to (5, -1) from (1, 1); y unchanged, the amplitude is the hop's base value.
      {"hop",
       {1, 0, 1},
       0,
       false,
       [](Actor* a) { actor_push_queue_move_by(a, 4, 0, -2, 6, 8); },
       {5 * kUnit, 0, -kUnit},
       3,
       std::nullopt,
       std::nullopt,
       std::array<std::int32_t, 2>{2048, -1024},
       8},
      // The absolute timed move with y equal to the actor's height starts nothing but writes its values.
      {"timed move at the same height",
       {0, 3, 0},
       0,
       false,
       [](Actor* a) { actor_push_queue_move_to(a, 8, 3, 0, 5, 4); },
       {8 * kUnit, 3, 0},
       0,
       std::nullopt,
       std::nullopt,
       std::array<std::int32_t, 2>{8192, 0},
       4},
      {"timed move to another height",
       {0, 3, 0},
       0,
       false,
       [](Actor* a) { actor_push_queue_move_to(a, 8, 5, 0, 9, 4); },
       {8 * kUnit, 8 * kUnit, 0},
       4,
       std::nullopt,
       std::nullopt,
       std::array<std::int32_t, 2>{8192, 0},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Actor* a = actor(c.place, c.screen ? kPlain | actor_flag::kScreenSpace : kPlain);
    a->angle = static_cast<std::int16_t>(c.angle);
    a->move_target[1] = 777;
    a->screen_pos = {static_cast<std::int16_t>(kScreenStart[0]), static_cast<std::int16_t>(kScreenStart[1])};
    a->stuck_frames = 9;
    a->patrol_leg = 2;
    const std::int32_t speed_before = a->speed;
    const auto position = a->position;
    c.push(a);
    step(a);
    EXPECT_EQ(a->move_target[0], c.target[0]);
    EXPECT_EQ(a->move_target[1], c.target[1]);
    EXPECT_EQ(a->move_target[2], c.target[2]);
    EXPECT_EQ(a->move_kind, c.kind);
    EXPECT_EQ(a->speed, c.speed.value_or(speed_before));
    if (c.move_angle) {
      EXPECT_EQ(a->move_angle, *c.move_angle);
    }
    if (c.move_step) {
      EXPECT_EQ(a->move_step, *c.move_step);
    }
    EXPECT_EQ(a->move_frames, c.move_frames);
    EXPECT_EQ(a->move_left, c.move_frames);
    if (c.kind == move_kind::kStraight || c.kind == move_kind::kFloor) {
      EXPECT_EQ(a->move_origin, position);
      EXPECT_EQ(a->stuck_frames, 0);
      EXPECT_EQ(a->patrol_leg, 0);
    }
  }
}

TEST_F(ActorCommandsTest, MoveSpeedScalesWithTheMapOrSpansTheFramesGiven) {
  struct Case {
    std::uint16_t scale;
    int distance;  // whole units along x
    int speed_word;
    std::int32_t speed;
  };
  const std::vector<Case> cases{
      {100, 10, 2, 2 * kUnit},
      {150, 10, 2, 3 * kUnit},  // 150 x 2 x 4096 / 100
      {100, 10, 0, 0},
      // -30: the distance (1/16 units) over 30 frames: 30 units take 1 unit a frame, 90 units 3.
      {100, 30, -30, kUnit},
      {100, 90, -30, 3 * kUnit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(c.speed_word));
    kv::test::ActorViewSpec view;
    view.scale = c.scale;
    h_.set_map(kv::test::ActorHarness::DefaultMap(view));
    Actor* a = actor();
    actor_push_move_to(a, c.distance, 0, 0, c.speed_word);
    step(a);
    EXPECT_NEAR(a->speed, c.speed, c.speed / 200);
  }
}

TEST_F(ActorCommandsTest, DurationSpeedArrivesInAboutThatManyFramesWithTheDefaultMotion) {
  for (int distance : {30, 90}) {
    SCOPED_TRACE(distance);
    Actor* a = h_.spawn(kSlot, 0, {0, 0, 0}, 0, -1, kPlain);
    actor_push_move_to(a, distance, 0, 0, -30);
    actor_push_wait_move(a);
    actor_push_set_anim(a, kMarkerPose);
    const int frame = frame_of_marker(a, 60);
    EXPECT_GE(frame, 30);
    EXPECT_LE(frame, 32);
    EXPECT_EQ(a->position[0], distance * kUnit);
  }
}

// ---- Arcs ----

/// Slow reference of the arc angle whose sine is `sine` (1.12), in 12-bit units.
int reference_arc_angle(double sine) {
  return static_cast<int>(std::lround(std::asin(sine) * 2048 / std::numbers::pi));
}

TEST_F(ActorCommandsTest, ArcSetupSplitsTheHeightIntoStartAndEndAngles) {
  struct Case {
    int height;  // the target's y word: a height difference in whole units
    int amplitude;
    int arc_start;
    int arc_end;
    int base_minus_y;  // the arc base (target word 3) less the actor's y
    int amplitude_after;
  };
  const std::vector<Case> cases{
      // Upwards by less than the amplitude: the arc ends past its top, where the sine is 2 / 5.
      {2, 5, 0, 2048 - reference_arc_angle(2.0 / 5.0), 0, 5},
      {5, 3, 0, 1024, 0, 5},  // at least the amplitude: the amplitude becomes the height, a quarter arc
      {5, 5, 0, 1024, 0, 5},
      // Down or level: the arc starts where the sine is -h / A and ends at the half turn.
      {-2, 4, reference_arc_angle(2.0 / 4.0), 2048, -4, 4},
      {0, 4, 0, 2048, -4, 4},
      {-2, -1, 1024, 2048, -2, 2},  // a negative amplitude: the amplitude becomes -h
  };
  constexpr std::int32_t kY = 7 * kUnit;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " / " + std::to_string(c.amplitude));
    Actor a;
    a.position[1] = kY;
    a.move_target[1] = c.height;
    a.arc_amplitude = static_cast<std::int16_t>(c.amplitude);
    actor_arc_setup(&a);
    EXPECT_NEAR(a.arc_start, c.arc_start, 2);
    EXPECT_NEAR(a.arc_end, c.arc_end, 2);
    EXPECT_EQ(a.move_target[3] - kY, c.base_minus_y);
    EXPECT_EQ(a.move_target[1], c.height * kUnit + kY);
    EXPECT_EQ(a.arc_amplitude, c.amplitude_after);
  }
}

TEST_F(ActorCommandsTest, RelativeTimedMoveWithAHeightIsAnArc) {
  Actor* a = actor(WholePoint{0, 7, 0});
  actor_push_queue_move_by(a, 4, -2, 0, 4, 8);
  step(a);
  EXPECT_EQ(a->move_kind, move_kind::kArc);
  EXPECT_EQ(a->move_target[1], 5 * kUnit);
  EXPECT_EQ(a->move_target[3], 7 * kUnit - 4);
  EXPECT_EQ(a->arc_end, 2048);
  EXPECT_EQ(a->move_step, (std::array<std::int32_t, 2>{2048, 0}));
}

// ---- Emotes ----

TEST_F(ActorCommandsTest, EmoteChildShowsItsPoseMirroredOrNot) {
  struct Case {
    int emote;
    int mirror;
    int pose;
    bool mirrored;
  };
  const std::vector<Case> cases{
      {46, 1, 56, false}, {36, 1, 57, false}, {39, 1, 54, false}, {42, 1, 55, false},
      {53, 1, 58, false}, {40, 1, 40, true},  {40, 0, 40, false}, {46, 0, 46, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.emote) + " mirror " + std::to_string(c.mirror));
    Actor* a = actor();
    std::vector<std::uint8_t> cel_bytes(4);
    a->last_cel = PackPtr{&cel_bytes, 1};
    actor_push_emote(a, c.emote, 60, c.mirror);
    step(a);
    ASSERT_TRUE(a->child);
    Actor& child = *a->child;
    EXPECT_EQ(a->child_timer, 60);
    EXPECT_FALSE(a->last_cel);
    EXPECT_NE(child.flags & actor_flag::kScreenSpace, 0u);
    EXPECT_EQ(child.flags & actor_flag::kLit, 0u);
    EXPECT_EQ(child.sprite_id, kNoSprite);
    EXPECT_EQ(child.layer, 255);
    EXPECT_EQ((child.flags & actor_flag::kMirrorX) != 0, c.mirrored);
    // The pose comes through the child's own ring, at its first step.
    EXPECT_EQ(queued(child), (std::vector<std::uint16_t>{cmd_op::kSetAnim, static_cast<std::uint16_t>(c.pose)}));
    actor_command_step(&child, false, false);
    EXPECT_EQ(child.fixed_pose, c.pose);
  }
}

TEST_F(ActorCommandsTest, EmoteChildLivesItsFramesOrUntilCleared) {
  Actor* a = actor();
  actor_push_emote(a, 40, 3, 0);
  std::vector<bool> present;
  for (int f = 0; f < 5; ++f) {
    step(a);
    present.push_back(static_cast<bool>(a->child));
  }
  EXPECT_EQ(present, (std::vector<bool>{true, true, true, false, false}));

  // A second emote replaces the first; clearing removes it; a timer of -1 keeps it.
  actor_push_emote(a, 40, -1, 0);
  actor_push_emote(a, 41, -1, 0);
  step(a, 20);
  ASSERT_TRUE(a->child);
  EXPECT_EQ(queued(*a->child), (std::vector<std::uint16_t>{cmd_op::kSetAnim, 41}));
  actor_push_clear_emote(a);
  step(a);
  EXPECT_FALSE(a->child);
}

// ---- Fades ----

TEST_F(ActorCommandsTest, ColourFadeStepsFromItsStartToItsTarget) {
  Actor* a = actor();
  actor_push_emote(a, 40, -1, 0);
  actor_push_fade_colour(a, 0, 64, 255, 4, 2);
  using Rgb = std::array<std::uint8_t, 3>;
  // 128 + (target - 128) x elapsed / 4, truncating toward zero.
  const std::vector<Rgb> expected{{96, 112, 159}, {64, 96, 191}, {32, 80, 223}, {0, 64, 255}, {0, 64, 255}};
  for (std::size_t f = 0; f < expected.size(); ++f) {
    step(a);
    EXPECT_EQ(a->colour_scale, expected[f]) << f;
    EXPECT_EQ(a->child->colour_scale, expected[f]) << f;
    EXPECT_EQ(a->fade_active, f < 3 ? 1 : 0) << f;
  }
  EXPECT_EQ(a->blend, 2);
  EXPECT_EQ(a->child->blend, 2);
}

TEST_F(ActorCommandsTest, FadeOfNoFramesSetsTheColourAtOnce) {
  Actor* a = actor();
  actor_push_fade_colour(a, 200, 100, 50, 0, 1);
  step(a);
  EXPECT_EQ(a->colour_scale, (std::array<std::uint8_t, 3>{200, 100, 50}));
  EXPECT_EQ(a->fade_active, 0);

  // A running fade is left running, and ends on the newer colour at its next step (in the same frame here).
  actor_push_fade_colour(a, 0, 0, 0, 10, 0);
  step(a);
  ASSERT_EQ(a->fade_active, 1);
  actor_push_fade_colour(a, 10, 20, 30, 0, 0);
  step(a);
  EXPECT_EQ(a->fade_active, 0);
  EXPECT_EQ(a->colour_scale, (std::array<std::uint8_t, 3>{10, 20, 30}));
}

// ---- Deleting and scripts ----

TEST_F(ActorCommandsTest, DeleteEndsTheStepAndFreesTheSlots) {
  Actor* a = actor();
  h_.field().globals().set_u16(14, kSlot);  // camera
  h_.field().globals().set_u16(16, kSlot);  // controlled
  actor_push_delete(a);
  actor_push_set_anim(a, kMarkerPose);
  actor_step(&h_.system(), kSlot);
  EXPECT_EQ(actor_by_slot(kSlot), nullptr);
  EXPECT_EQ(actor_deleted_marker(), a);
  EXPECT_EQ(h_.field().globals().s16(14), -1);
  EXPECT_EQ(h_.field().globals().s16(16), -1);
}

TEST_F(ActorCommandsTest, SignalRunsItsScriptEntryInsideTheStep) {
  constexpr std::uint32_t kVar = 0x300;
  kv::test::ScriptBuilder s;
  s.ret();
  s.label("signal").store(kv::test::ScriptType::kS32, kv::test::ScriptGlobal(kVar), 42).ret();
  s.label("delete").page(kv::test::ScriptBuilder::kPageFf, 0x3B, {kSlot}).ret();
  h_.field().bind(s);
  ScriptCtx* vm = script_vm();
  ASSERT_EQ(vm, &h_.field().vm());
  vm->run();

  Actor* a = actor();
  actor_push_signal(a, static_cast<int>(s.label_index("signal")));
  actor_push_set_anim(a, kMarkerPose);
  step(a);
  EXPECT_EQ(h_.field().globals().s32(kVar), 42);
  EXPECT_EQ(a->fixed_pose, kMarkerPose);

  // A script that deletes the actor ends the step there.
  actor_push_signal(a, static_cast<int>(s.label_index("delete")));
  actor_push_set_anim(a, 1);
  step(a);
  EXPECT_EQ(actor_by_slot(kSlot), nullptr);
}

// ---- Facing turn and state stack ----

TEST_F(ActorCommandsTest, PushAndTurnThenPopTurnsBackTheOtherWayAndResumes) {
  Actor* a = actor();
  actor_push_wait(a, 20);
  actor_push_set_anim(a, kMarkerPose);
  step(a);  // the wait starts
  actor_state_push_turn(a, 1024, kTurnIncreasing);
  EXPECT_EQ(a->state_saved, 1);
  EXPECT_TRUE(queued(*a).empty());
  std::vector<int> angles;
  for (int f = 0; f < 7; ++f) {
    step(a);
    angles.push_back(a->angle);
  }
  // 15 degrees (170) a frame up to 90 degrees; the facing turn ends with its last frame.
  EXPECT_EQ(angles, (std::vector<int>{170, 340, 510, 680, 850, 1024, 1024}));
  EXPECT_EQ(a->facing_turn, 0);

  actor_state_pop(a, 1);
  EXPECT_EQ(a->state_saved, 0);
  EXPECT_TRUE(a->state_stack.empty());
  EXPECT_EQ(a->facing_turn, 1);
  EXPECT_EQ(queued(*a), (std::vector<std::uint16_t>{cmd_op::kSetAnim, kMarkerPose}));
  angles.clear();
  for (int f = 0; f < 6; ++f) {
    step(a);
    angles.push_back(a->angle);
  }
  // Back with decreasing angle, the opposite way from the push's turn.
  EXPECT_EQ(angles, (std::vector<int>{854, 684, 514, 344, 174, 0}));
  // The earlier wait of 20 frames goes on, then the command after it.
  EXPECT_EQ(frame_of_marker(a), 20);
}

TEST_F(ActorCommandsTest, PopKeepsTheFacingWhenNotAskedToTurnBack) {
  struct Case {
    std::string name;
    int pop_mode;
    bool keep_facing;
    bool acted;
    bool turns_back;
  };
  const std::vector<Case> cases{
      {"mode 0", 0, false, false, false},
      {"mode 1", 1, false, false, true},
      {"keeps facing", 1, true, false, false},
      {"acted since", 1, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Actor* a = actor({}, c.keep_facing ? kPlain | actor_flag::kKeepFacing : kPlain);
    a->angle = 300;
    actor_state_push(a);
    a->angle = 900;
    a->acted = c.acted ? 1 : 0;
    actor_state_pop(a, c.pop_mode);
    EXPECT_EQ(a->angle, 900);
    EXPECT_EQ(a->facing_turn, c.turns_back ? 1 : 0);
    if (c.turns_back) {
      EXPECT_EQ(a->turn_target, 300);
    }
  }
}

TEST_F(ActorCommandsTest, StatePushEmptiesTheQueueAndPopBringsItBack) {
  Actor* a = actor();
  actor_push_emote(a, 40, 50, 0);
  actor_push_move_by_xz(a, 1, 0, 1);
  actor_push_wait_move(a);
  actor_push_set_anim(a, 12);
  step(a);
  ASSERT_EQ(a->move_kind, move_kind::kFloor);
  const Actor* child = a->child.get();
  a->fixed_pose = 7;
  actor_state_push(a);
  EXPECT_EQ(a->move_kind, 0);
  EXPECT_EQ(a->wait_kind, 0);
  EXPECT_FALSE(actor_is_busy(a));
  EXPECT_EQ(a->saved_child_pose, child->fixed_pose);
  a->position[0] = 5 * kUnit;  // moved by the interruption
  actor_push_set_anim(a, 30);
  actor_state_pop(a, 0);
  // The record comes back; the place and pose of the moment the pop began, and the child, stay.
  EXPECT_EQ(a->move_kind, move_kind::kFloor);
  EXPECT_EQ(a->wait_kind, wait_kind::kMove);
  EXPECT_EQ(queued(*a), (std::vector<std::uint16_t>{cmd_op::kSetAnim, 12}));
  EXPECT_EQ(a->position[0], 5 * kUnit);
  EXPECT_EQ(a->fixed_pose, 7);
  EXPECT_EQ(a->child.get(), child);
}

TEST_F(ActorCommandsTest, PushAndTurnWithKeepFacingIsAPlainPush) {
  Actor* a = actor({}, kPlain | actor_flag::kKeepFacing);
  actor_push_wait(a, 5);
  actor_state_push_turn(a, 1024, 0);
  EXPECT_EQ(a->state_saved, 1);
  EXPECT_EQ(a->facing_turn, 0);
  EXPECT_EQ(a->turning, 0);
  EXPECT_TRUE(queued(*a).empty());
}

TEST_F(ActorCommandsTest, PopWithoutStateDoesNothingAndPopThatDeletesStops) {
  Actor* a = actor();
  actor_push_wait(a, 5);
  actor_state_pop(a, 1);
  EXPECT_EQ(queued(*a).size(), 2u);
  actor_state_pop(nullptr, 1);

  actor_state_push(a);
  actor_push_delete(a);
  actor_state_pop(a, 1);
  EXPECT_EQ(actor_by_slot(kSlot), nullptr);
}

// ---- Patrol and operations ----

TEST_F(ActorCommandsTest, PatrolBouncesBackWhenItsMoveEnds) {
  Actor* a = actor(WholePoint{10, 0, 0}, kPlain | actor_flag::kPatrol);
  a->move_origin = {0, 0, 0, 0};
  a->move_target = {10 * kUnit, 0, 0, 0};
  a->patrol_leg = move_kind::kFloor;
  a->turn_target = 55;
  actor_push_wait_move(a);
  actor_push_set_anim(a, kMarkerPose);
  step(a, 2);
  EXPECT_EQ(a->move_target, (std::array<std::int32_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(a->move_origin, (std::array<std::int32_t, 4>{10 * kUnit, 0, 0, 0}));
  EXPECT_EQ(a->move_angle, 2048);
  EXPECT_EQ(a->move_kind, move_kind::kFloor);
  EXPECT_EQ(a->patrol_leg, 0);
  EXPECT_EQ(a->facing_turn, 1);
  EXPECT_EQ(a->facing_save[0], 55);
  // 3 units a frame at scale 100 turns at 8 degrees (91) a frame: 2048 / 91 = 22 frames, the shorter way down.
  EXPECT_EQ(a->turn_step, -91);
  EXPECT_EQ(a->turn_frames, 22);
  EXPECT_EQ(a->wait_kind, wait_kind::kMove);
  EXPECT_NE(a->fixed_pose, kMarkerPose);
}

TEST_F(ActorCommandsTest, BusyHaltStartAnimAndFlags) {
  Actor* a = actor();
  EXPECT_FALSE(actor_is_busy(a));
  EXPECT_FALSE(actor_is_busy(nullptr));
  for (const std::function<void(Actor*)>& make_busy : std::vector<std::function<void(Actor*)>>{
           [](Actor* x) { actor_push_wait(x, 1); }, [](Actor* x) { x->turning = 1; },
           [](Actor* x) { x->move_kind = 2; }, [](Actor* x) { x->wait_kind = 9; }}) {
    make_busy(a);
    EXPECT_TRUE(actor_is_busy(a));
    a->fade_active = 1;
    actor_halt(a);
    a->wait_kind = 0;
    EXPECT_FALSE(actor_is_busy(a));
    EXPECT_EQ(a->fade_active, 0);
  }

  a->anim_loops = 3;
  a->anim_step = 2;
  a->anim_timer = 9;
  a->anim_dir = 0;
  actor_start_anim(a, 12);
  EXPECT_EQ(a->fixed_pose, 12);
  EXPECT_EQ(a->anim_step, 0);
  EXPECT_EQ(a->anim_timer, 0);
  EXPECT_EQ(a->anim_dir, 1);
  EXPECT_EQ(a->anim_loops, 3);  // unlike the set-anim command

  a->flags = 0x10;
  actor_flags_or(a, 1, 0x1);        // only word 0 exists
  actor_flags_or(a, 0x10000, 0x2);  // the word number is compared as 16 bits
  actor_flags_and(a, 0, 0x3);
  EXPECT_EQ(a->flags, 0x2u);
  actor_flags_set(a, 0, 0x40);
  EXPECT_EQ(a->flags, 0x40u);
  actor_flags_set(nullptr, 0, 1);
}

TEST_F(ActorCommandsTest, StepRunsControlAndCameraOperationsAndSkipsEmptyTicks) {
  Actor* a = actor();
  a->tilt_speed = 5;
  actor_command_step(a, true, true);
  EXPECT_EQ(calls().control, 1);
  EXPECT_EQ(calls().screen, 1);
  EXPECT_EQ(a->tilt, 5);
  EXPECT_EQ(a->anim_timer, 1);
  a->flags |= actor_flag::kAnimStopped;
  set_frames(2);
  actor_command_step(a, false, false);
  EXPECT_EQ(a->tilt, 15);
  EXPECT_EQ(a->anim_timer, 1);
  // A tick of no frames only carries the moved mark over.
  set_frames(0);
  a->moved_last = 1;
  actor_command_step(a, true, true);
  EXPECT_EQ(a->moved, 1);
  EXPECT_EQ(calls().control, 1);
  EXPECT_EQ(a->tilt, 15);
}


// ---- Turn set-up worked by hand ----

TEST_F(ActorCommandsTest, TurnSetupFoldsBothAnglesAndCountsFramesOfTheMaskedStep) {
  struct Case {
    const char* what;
    int angle, target, step, mode;
    int folded_angle, folded_target, frames, turn_step;
  };
  const Case cases[] = {
      // 2048 folds to -2048: d = -2048 is not below -2048, so the shortest way decreases: 2048 / 100 = 20.
      {"half a turn, shortest", 0, 2048, 100, 0, 0, -2048, 20, -100},
      {"half a turn, increasing", 0, 2048, 100, 1, 0, -2048, 20, 100},    // (-2048 + 4096) / 100
      {"half a turn, decreasing", 0, 2048, 100, 2, 0, -2048, 20, -100},   // 2048 / 100
      {"a quarter, decreasing the long way", 0, 1024, 100, 5, 0, 1024, 30, -100},  // (4096 - 1024) / 100
      // 3000 folds to -1096; d = 1000 + 1096 = 2096 > 2047: (4096 - 2096) frames of the step 0, taken as 1.
      {"past half, back the other way", 3000, 1000, 0, 0, -1096, 1000, 2000, -1},
      // -3000 folds to 1096; the step 4146 masks to 50: 996 / 50 = 19.
      {"a masked step", 100, -3000, 4146, 0, 100, 1096, 19, 50},
      // d = -4000 < -2048: (-4000 + 4096) / 64 = 1, increasing.
      {"round through the fold", 2000, -2000, 64, 0, 2000, -2000, 1, 64},
      {"no turn", 5, 5, 10, 1, 5, 5, 0, 10},
      // d = 2047 is the last difference the shortest way takes upward; 2048 goes down.
      {"just under half a turn up", 0, 2047, 100, 0, 0, 2047, 20, 100},
      {"half a turn from -1", -1, 2047, 100, 0, -1, 2047, 20, -100},  // (4096 - 2048) / 100
      // Decreasing: no difference is no turn, one unit up is nearly a whole turn down: (4096 - 1) / 100.
      {"decreasing, no difference", 300, 300, 100, 2, 300, 300, 0, -100},
      {"decreasing past one unit", 0, 1, 100, 2, 0, 1, 40, -100},
  };
  for (const Case& c : cases) {
    Actor* a = actor();
    ASSERT_NE(a, nullptr);
    a->angle = static_cast<std::int16_t>(c.angle);
    actor_turn_setup(a, c.target, c.step, c.mode);
    EXPECT_EQ(a->angle, c.folded_angle) << c.what;
    EXPECT_EQ(a->turn_target, c.folded_target) << c.what;
    EXPECT_EQ(a->turn_frames, c.frames) << c.what;
    EXPECT_EQ(a->turn_step, c.turn_step) << c.what;
  }
}

}  // namespace
}  // namespace kv::game::field
