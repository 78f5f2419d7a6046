// Tests of the Guardian's phase-two timing: the spinning blade's turn per frame and the length of its
// transformation.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/enemies/enemy_guardian.h"
#include "game/battle/enemies/enemy_registry.h"
#include "tests/support/battle/enemy_kind_fixture.h"

namespace {

namespace gb = kv::game::battle;
using kv::test::enemies::FightOptions;
using kv::test::enemies::KindFight;

// A Guardian with `hp` of 1500 HP in phase `phase`, member 0 300 units ahead, in the fight state.
FightOptions guardian_rules_fight(std::int32_t hp) {
  FightOptions o;
  o.makers = {gb::create_enemy_guardian};
  o.enemies = {kv::test::PartyRecordBuilder().id(34).hp(1500, 1500, hp).field(3, 40, 40, 40)};
  o.gap = 300;
  o.sound_effects = 96;
  o.seed = 20261218u;
  return o;
}

std::uint8_t& guardian_rules_phase(gb::EnemyUnit& unit) {
  std::uint8_t* phase = gb::guardian_phase(&unit);
  EXPECT_NE(phase, nullptr);
  static std::uint8_t none = 0;
  return phase != nullptr ? *phase : none;
}

// The phase-two blade turns by ticks x 163840 / 360 in one division: 455 at one tick, 910 (not 2 x 455) at two,
// on each spinning frame (frame indexes 4 to 8).
TEST(GuardianRules, PhaseTwoBladeTurnsByItsStepOnFramesFourToEight) {
  for (std::int32_t ticks : {1, 2}) {
    SCOPED_TRACE(ticks);
    KindFight fight(guardian_rules_fight(300));
    gb::BattleGlobals& g = gb::battle_globals();
    g.state = 2;
    gb::EnemyUnit& guardian = fight.enemy();
    guardian_rules_phase(guardian) = 2;
    fight.runner->start_enemy_action(2);
    ASSERT_EQ(guardian.state, 10);
    g.ticks = ticks;
    std::vector<std::int32_t> angles;
    for (int frame = 0; frame < 20 && guardian.state == 10; ++frame) {
      const std::int32_t before = guardian.state_timer;
      guardian.attack_2();
      if (guardian.state_timer != before) angles.push_back(guardian.state_timer);
    }
    const std::int32_t step = ticks == 1 ? 455 : 910;
    std::vector<std::int32_t> want;
    for (int i = 1; i <= 5; ++i) want.push_back(-step * i);
    // With two ticks a frame the twelve one-tick frames pass two at a time: frames 4, 6, 8 spin.
    if (ticks == 2) want.resize(3);
    EXPECT_EQ(angles, want);
  }
}

// The transformation's length: 60 ticks, 300 more and 150 more (each step ends when its count passes its
// length), then back to idle: 61 + 301 + 151 = 513 frames at one tick.
TEST(GuardianRules, TransformationLastsFiveHundredThirteenFrames) {
  KindFight fight(guardian_rules_fight(300));
  gb::battle_globals().state = 2;
  gb::EnemyUnit& guardian = fight.enemy();
  guardian_rules_phase(guardian) = 2;
  fight.runner->start_enemy_action(5);
  ASSERT_EQ(guardian.state, 13);
  int frames = 0;
  while (guardian.state == 13 && frames < 1000) {
    guardian.attack_5();
    ++frames;
  }
  EXPECT_EQ(frames, 513);
  EXPECT_EQ(guardian.action, 0);
}

}  // namespace
