// The helpers the party-member classes and player control share: landing after a push, breaking off an action,
// the use-counter level, the camera requests, the controlled member's killer-move start and stopping a unit's
// effect tasks.
#include "game/battle/units/party_helpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/player_control.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_sound_probe.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;

// A member whose draw answer is set by the test and which counts its begin-action calls and voices nothing.
class StagedMember : public PartyUnit {
 public:
  std::int16_t draw_answer = -1;
  int draws = 0;
  int begun = 0;
  std::int32_t set_cost = 0;
  std::int16_t draw(std::int32_t) override {
    ++draws;
    return draw_answer;
  }
  void begin_action() override { ++begun; }
  std::int32_t killer_set_cost(std::int32_t) override { return set_cost; }
  void voice(std::int32_t, std::int32_t) override {}
};

class PartyHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    harness_ = std::make_unique<test::BattleHarness>();
    harness_->set_up_party_and_math();
    sounds_ = std::make_unique<test::BattleSoundProbe>();
    test::BattleUnitsOptions options;
    options.make_member = [](int) { return std::make_unique<StagedMember>(); };
    units_ = test::MakeBattleUnits({test::PartyRecordBuilder().id(1).hp(1000, 1000, 1000).mp(30, 30, 30)},
                                   {test::PartyRecordBuilder().id(17).hp(300, 300, 300)}, options);
    // A stage area of +-1000.0 around the origin: its edges are far from every unit.
    stage_globals().area = {-1000 * kUnit, -1000 * kUnit, 1000 * kUnit, 1000 * kUnit};
    BattleGlobals& g = battle_globals();
    g.state = kStateFight;
    g.ticks = 1;
    g.controlled_slot = 0;
    g.target_slot = 0;
  }
  void TearDown() override {
    units_.reset();
    sounds_.reset();
    harness_.reset();
  }
  StagedMember& member() { return static_cast<StagedMember&>(*units_->member(0)); }

  std::unique_ptr<test::BattleHarness> harness_;
  std::unique_ptr<test::BattleSoundProbe> sounds_;
  std::unique_ptr<test::BattleUnits> units_;
};

TEST_F(PartyHelpersTest, LandStepFallsLandsAndRests) {
  StagedMember& m = member();
  const std::int32_t floor = m.floor_below().raw;
  // Resting exactly on the floor with gravity 0: still "in the air" every frame, nothing moves.
  m.ground_state = 1;
  m.y = floor;
  m.velocity = {0, 0, 0};
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(m.land_step(0), 0);
  EXPECT_EQ(m.y, floor);
  EXPECT_EQ(m.ground_state, 1);
  EXPECT_FALSE(sounds_->heard(30));

  // Any pause flag, or no airborne mark: nothing to do.
  battle_globals().flags = kFlagPaused;
  m.velocity = {0, 8 * kUnit, 0};
  EXPECT_EQ(m.land_step(kUnit), 0);
  EXPECT_EQ(m.y, floor);
  battle_globals().flags = 0;
  m.ground_state = 0;
  EXPECT_EQ(m.land_step(kUnit), 0);
  EXPECT_EQ(m.y, floor);

  // Two frames above the floor: 20.0 up, falling 8.0 then 9.0 per tick (gravity 1.0), landing on the second.
  m.ground_state = 1;
  m.trail_sprite = 7;
  m.y = floor - 20 * kUnit;
  EXPECT_EQ(m.land_step(kUnit), 0);
  EXPECT_EQ(m.y, floor - 12 * kUnit);
  EXPECT_EQ(m.velocity[1], 9 * kUnit);
  EXPECT_EQ(m.land_step(kUnit), 0);
  EXPECT_EQ(m.y, floor - 3 * kUnit);
  EXPECT_EQ(m.land_step(kUnit), 2);
  EXPECT_EQ(m.y, floor);
  EXPECT_EQ(m.velocity[1], 0);
  EXPECT_EQ(m.ground_state, 0);
  EXPECT_EQ(m.trail_sprite, 0);  // floor-contact byte
  EXPECT_TRUE(sounds_->heard(30));
}

TEST_F(PartyHelpersTest, InterruptActionBreaksOffUnlessTheAnimationRunsDuringTheFight) {
  struct Case {
    const char* what;
    std::uint8_t state;
    std::int8_t end_timer;
    std::int16_t draw_answer;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"animation runs in the fight", kStateFight, 0, 3, 0},
      {"animation ended", kStateFight, 0, -1, 1},
      {"animation runs, countdown 20", kStateOver, 20, 3, 0},
      {"animation runs, last 19 ticks of the countdown", kStateOver, 19, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StagedMember& m = member();
    battle_globals().state = c.state;
    battle_globals().end_timer = c.end_timer;
    m.draw_answer = c.draw_answer;
    m.draws = m.begun = 0;
    m.action = 9;
    m.ground_state = 1;
    EXPECT_EQ(m.interrupt_action(), c.expected);
    EXPECT_EQ(m.draws, 1);  // drawn either way
    EXPECT_EQ(m.action, c.expected != 0 ? 18 : 9);
    EXPECT_EQ(m.begun, c.expected);
    EXPECT_EQ(m.ground_state, c.expected != 0 ? 0 : 1);
  }
}

TEST_F(PartyHelpersTest, StopEffectsMarksAndForgetsTheThreeTasks) {
  StagedMember& m = member();
  Afterimage afterimage;
  Afterimage extra;
  RibbonTrail trail;
  m.afterimage = &afterimage;
  m.ghost = &extra;
  m.ribbon = &trail;
  trail.back_ref = &m.ribbon;
  m.draw_answer = -1;
  EXPECT_EQ(m.interrupt_action(), 1);  // interrupt_action stops them the same way
  EXPECT_EQ(afterimage.stop, 1);
  EXPECT_EQ(extra.stop, 1);
  EXPECT_EQ(trail.stop, 1);
  EXPECT_EQ(trail.back_ref, nullptr);
  EXPECT_EQ(m.afterimage, nullptr);
  EXPECT_EQ(m.ghost, nullptr);
  EXPECT_EQ(m.ribbon, nullptr);
  m.stop_effects();  // nothing left: nothing happens
  end_attached_effects(nullptr);
}

TEST_F(PartyHelpersTest, CounterLevelDividesByTheStepUpToTheMaximum) {
  struct Case {
    const char* what;
    std::int16_t counter;
    std::vector<std::uint8_t> record;  // 16-bit step, 16-bit maximum
    std::int32_t expected;
  };
  const Case cases[] = {
      {"25 / 10, maximum 2", 25, {10, 0, 2, 0}, 2},
      {"25 / 10, maximum 5", 25, {10, 0, 5, 0}, 2},
      {"negative counter", -25, {10, 0, 5, 0}, -2},
      {"capped at the maximum", 99, {10, 0, 3, 0}, 3},
      {"step 0", 25, {0, 0, 5, 0}, 0},
      {"no record", 25, {}, 0},
      {"record too short for both words", 25, {10, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StagedMember& m = member();
    m.move_proficiency[1] = c.counter;
    m.move_growth[1] = c.record;
    EXPECT_EQ(m.counter_level(1), c.expected);
    EXPECT_EQ(m.counter_level(5), c.expected);  // n & 3
  }
}

TEST_F(PartyHelpersTest, CameraRequestsNeedTheirMarks) {
  BattleGlobals& g = battle_globals();
  Camera own_camera;
  if (g.camera == nullptr) g.camera = &own_camera;
  Camera* camera = g.camera;
  StagedMember& m = member();
  m.target = units_->enemy(0);
  // camera_follow_15: the controlled member without a camera mark and no other camera subject.
  Unit other;
  g.camera_caster = &other;
  m.camera_follow_15();
  EXPECT_EQ(m.camera_follow, 0);
  g.camera_caster = nullptr;
  g.controlled_slot = 1;
  m.camera_follow_15();
  EXPECT_EQ(m.camera_follow, 0);
  g.controlled_slot = 0;
  m.camera_follow_15();
  EXPECT_EQ(m.camera_follow, 2);

  // camera_follow_target: only while the camera follows the member; the request value is the flat distance
  // over k x 4096 plus 40.
  camera->focus = &m;
  ASSERT_EQ(units_->enemy(0)->x - m.x, 400 * kUnit);  // slot 0 of both sides: 400.0 apart at the same z
  ASSERT_EQ(units_->enemy(0)->z, m.z);
  g.camera_request_mode = 0;
  m.camera_follow_target(2);
  EXPECT_EQ(camera->follow, units_->enemy(0));
  EXPECT_EQ(g.camera_request_mode, 7);
  // The flat distance 400.0 comes out of the table square root as 399.0: 399.0 / 2.0 + 40 (truncated).
  EXPECT_EQ(g.camera_request_value, 399 * kUnit / (2 * kUnit) + 40);
  camera->follow = nullptr;
  g.camera_request_mode = 0;
  m.camera_follow = 0;
  m.camera_follow_target(2);
  EXPECT_EQ(camera->follow, nullptr);
  EXPECT_EQ(g.camera_request_mode, 0);
  if (g.camera == &own_camera) g.camera = nullptr;
}

TEST_F(PartyHelpersTest, StartKillerMoveRefusalsAndStart) {
  BattleGlobals& g = battle_globals();
  StagedMember& m = member();
  MemberStats& record = units_->member_record(0);
  // Slot 2 does not exist: 0 without a sound; a move that is not available: 0 without a sound.
  EXPECT_EQ(player_start_killer_move(2), 0);
  EXPECT_EQ(player_start_killer_move(0), 0);
  EXPECT_TRUE(sounds_->playing().empty());
  record.bytes[204] = 3;
  // Sealed: sound 7.
  m.effect_flags[2] = 0x80000000u;
  EXPECT_EQ(player_start_killer_move(0), 0);
  EXPECT_TRUE(sounds_->heard(7));
  m.effect_flags[2] = 0;
  sounds_->clear();
  // MP 30 below the cost 31: sound 7.
  m.set_cost = 31;
  EXPECT_EQ(player_start_killer_move(0), 0);
  EXPECT_TRUE(sounds_->heard(7));
  sounds_->clear();
  // Enough MP, and an approach distance of 0 reaches at once: the order of slot 0 (2), sound 2.
  m.set_cost = 30;
  m.alt_toggle = 1;
  EXPECT_EQ(player_start_killer_move(0), 1);
  EXPECT_EQ(m.target, units_->enemy(0));
  EXPECT_EQ(m.order, 2);
  EXPECT_EQ(m.alt_toggle, 0);
  EXPECT_TRUE(sounds_->heard(2));
  EXPECT_EQ(g.unreachable_note, 0);
  sounds_->clear();
  // A target 400.0 away with an approach distance of 10.0 and a stage too small for any approach point: sound 7,
  // the cursor timer 32 and the unreachable-target note for 180 ticks.
  m.order = 0;
  m.move_distances[0] = {10, 10};
  stage_globals().area = {0, 0, 0, 0};
  EXPECT_EQ(player_start_killer_move(0), 0);
  EXPECT_EQ(m.keep_distance, 10);
  EXPECT_EQ(m.order, 0);
  EXPECT_TRUE(sounds_->heard(7));
  EXPECT_EQ(player_control_state()->cursor_cooldown, 32);
  EXPECT_EQ(g.unreachable_note, 1);
  EXPECT_EQ(g.unreachable_timer, 180);
}

}  // namespace
}  // namespace kv::game::battle
