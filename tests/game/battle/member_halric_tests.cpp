// Character 10's class played through MoveRunner: creation, its choice of the self-buff, and its killer moves at
// levels 0 and 2 with the shots, sounds and draws each makes. The member gets a small sprite set whose animations run
// one-tick key frames (attack boxes live on chosen frames) and stands next to enemy 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "game/battle/battle_globals.h"
#include "game/battle/battle_objects.h"
#include "game/battle/member_classes.h"
#include "game/battle/member_control.h"
#include "game/battle/party_classes.h"
#include "game/battle/party_factory.h"
#include "game/battle/shot_pool.h"
#include "game/battle/tex_cache.h"
#include "game/battle/unit_base.h"
#include "runtime/base/log.h"
#include "tests/support/battle_data_builder.h"
#include "tests/support/battle_program_image.h"
#include "tests/support/move_runner.h"

namespace kv::game::battle {

namespace {

using Behaviour = void (*)(Shot*);

constexpr std::uint32_t kCostTable = 0x8006B327u;
const std::vector<std::uint8_t> kCosts = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
constexpr int kFrames = 40;
constexpr std::uint8_t kRow = 3;  // the sprite row of a move set's own frames

class HalricMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MoveRunnerOptions options;
    options.make_member = [](int) { return create_halric_unit(); };
    options.sound_effects = 96;  // the moves use sounds past the probe's default 48
    runner_.reset();             // one battle at a time: the old runner's clean-up comes before the new set-up
    runner_ = std::make_unique<test::MoveRunner>(options);
    runner_->harness().install_program_image(
        test::BattleProgramImage().math_tables().killer_move_costs(kCostTable, kCosts));
    give_sprites();
    face_off();
  }
  void TearDown() override {
    member().sprite_set = nullptr;
    member().main_set = nullptr;
    member().move_sets = {};
    for (unsigned i = 0; i < 160; ++i) {
      if (Shot* s = shot_at(i); s != nullptr && s->kind != 0) shot_release(s);
    }
  }

  PartyUnit& member() { return runner_->member(); }
  EnemyUnit& enemy() { return runner_->enemy(); }

  // Every animation plays kFrames one-tick key frames; the attack boxes are live on the frames listed. A running
  // move refills its move set every frame from the member's move sections: they hold the same animations.
  void give_sprites(const std::vector<int>& boxed_frames = {}) {
    boxed_ = boxed_frames;
    data_ = test::moves::one_tick_sprites(boxed_frames, kFrames, kRow);
    set_ = test::moves::sprite_set_over(data_);
    test::moves::give_member_sprites(member(), set_, move_set_, kRow);
  }

  // The member stands `gap` units left of enemy 0, facing it; the enemy's body reaches 20 units around it.
  void face_off(std::int32_t gap = 40) { test::moves::face_off(member(), enemy(), gap); }

  test::MoveRun play(std::int32_t id, std::int32_t level, bool far, int frames = 12 * kFrames) {
    member().far_flag = far ? 1 : 0;
    EXPECT_TRUE(runner_->start_killer_move(id, level));
    member().far_flag = far ? 1 : 0;
    return runner_->run(frames);
  }

  std::unique_ptr<test::MoveRunner> runner_;
  std::vector<int> boxed_;
  test::SpriteDataBuilder data_;
  SpriteSet set_{};
  SpriteSet move_set_{};
};

using test::moves::count_sound;

std::size_t shots_of(const test::MoveRun& run, Behaviour behaviour) {
  return test::moves::shots_of(run, behaviour).size();
}

TEST(HalricClassTest, FactoryGivesTheClassWithItsConstantsAndNoReport) {
  runtime::warn_once_reset();
  const std::unique_ptr<PartyUnit> unit = create_party_unit(10);
  ASSERT_NE(unit, nullptr);
  const PartyUnit& made = *unit;
  EXPECT_NE(typeid(made), typeid(PartyUnit));
  EXPECT_EQ(runtime::warned_keys().count("battle-module-10"), 0u);
  EXPECT_EQ(unit->hit_se, (std::array<std::int16_t, 3>{47, 77, 79}));
  EXPECT_EQ(unit->reach_height, -0x78000);
  EXPECT_EQ(unit->evasion_bonus, 0);
}

TEST_F(HalricMoves, CostsReadTheClassTable) {
  PartyUnit& m = member();
  m.member->bytes[kMemberKillerSlots + 0] = 8;
  m.member->bytes[kMemberKillerSlots + 2] = 2;
  EXPECT_EQ(m.killer_move_cost(0), 80);
  EXPECT_EQ(m.killer_set_cost(0), 100);
}

// The lashes, strikes and beams come in the numbers their descriptions give.
TEST_F(HalricMoves, EachMoveTakesTheShotsItsDescriptionGives) {
  struct Case {
    const char* name;
    std::int32_t id;
    std::int32_t level;
    bool far;
    Behaviour behaviour;
    std::size_t shots;
    std::uint32_t sound;
    std::size_t sounds;
  };
  const Case cases[] = {
      {"lashes, level 0: L + 1", 1, 0, false, halric_lash_shot, 1, 0, 0},
      {"lashes, level 2", 1, 2, false, halric_lash_shot, 3, 0, 0},
      {"sphere, level 0", 5, 0, false, halric_sphere_shot, 1, 31, 1},
      {"strikes, level 0: L + 2", 6, 0, false, halric_bolt_shot, 2, 33, 2},
      {"strikes, level 2", 6, 2, false, halric_bolt_shot, 4, 33, 4},
      {"wave near, level 0: none", 7, 0, false, halric_wave_shot, 0, 0, 0},
      {"wave far, level 0", 7, 0, true, halric_wave_shot, 1, 0, 0},
      {"beams, level 0: one volley of one", 8, 0, false, halric_beam_shot, 1, 45, 1},
      {"beams, level 2: three volleys of three", 8, 2, false, halric_beam_shot, 9, 45, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const test::MoveRun run = play(c.id, c.level, c.far);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(shots_of(run, c.behaviour), c.shots);
    if (c.sound != 0) {
      EXPECT_EQ(count_sound(run, c.sound), c.sounds);
    }
    TearDown();
  }
}

// The self-buff gives 15 L + 15 evasion once per battle (sound 10); a second use changes nothing. Its sparks
// take one draw for their number, then five per spark pair.
TEST_F(HalricMoves, SelfBuffGivesItsBonusOnceAndDrawsPerSparkPair) {
  for (const std::int32_t level : {0, 2}) {
    SCOPED_TRACE(level);
    SetUp();
    enemy().removed = 1;  // the enemy's own choices draw too: out of the fight it makes none
    const test::MoveRun run = play(2, level, false);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(member().evasion_bonus, 15 * level + 15);
    EXPECT_EQ(count_sound(run, 10), 1u);
    ASSERT_FALSE(run.draws.empty());
    const std::int32_t n = (level + 1) * static_cast<std::int32_t>(run.draws[0] & 0x7FFF);
    const std::size_t pairs = n > 24000 ? static_cast<std::size_t>((n - 1) / 24000) : 0;
    EXPECT_EQ(run.draws.size(), 1 + 5 * pairs);
    const test::MoveRun again = play(2, level, false);
    EXPECT_EQ(member().evasion_bonus, 15 * level + 15);
    EXPECT_EQ(count_sound(again, 10), 0u);
    TearDown();
  }
}

// Slot 40: the AI buffs with move 2 when a 0x7000-masked draw is 0 and no bonus is in force.
TEST_F(HalricMoves, PicksTheBuffSetOnAOneInEightDrawOnlyWithoutTheBonus) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> ids;
    std::int16_t claim_timer;
    std::uint8_t bonus;
    std::int32_t expected_if_roll_hits;
  };
  const Case cases[] = {
      {"buff in slot 0", {2, 0, 0, 0}, 0, 0, 0},
      {"buff as follow-up of slot 1", {0, 0, 0, 2}, 0, 0, 1},
      {"bonus already given", {2, 2, 0, 0}, 0, 15, -1},
      {"claim running", {2, 0, 0, 0}, 5, 0, -1},
      {"no buff", {1, 3, 4, 5}, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartyUnit& m = member();
    for (std::size_t i = 0; i < 4; ++i) m.member->bytes[kMemberKillerSlots + i] = c.ids[i];
    m.claim_timer = c.claim_timer;
    m.evasion_bonus = c.bonus;
    bool hit = false;
    for (int tries = 0; tries < 200 && !hit; ++tries) {
      const std::int32_t r = m.pick_killer_set();
      if (r != -1) {
        EXPECT_EQ(r, c.expected_if_roll_hits);
        hit = true;
      }
    }
    EXPECT_EQ(hit, c.expected_if_roll_hits != -1);
    m.claim_timer = 0;
    m.evasion_bonus = 0;
  }
}

}  // namespace
}  // namespace kv::game::battle
