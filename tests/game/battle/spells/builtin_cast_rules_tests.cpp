// The two built-in cast kinds worked by hand: the bolt's strength and the beat of its bolts by power and clash
// role, its single final hit, and the flash's twelve shots shared among the living members.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "tests/support/battle/spell_fight_fixture.h"

namespace kv::game::battle {
namespace {

// Counts by walking the first 160 pool slots, so a test sees the shots that are in the pool at
// that moment, not a running total of those ever sent.
int builtin_rules_shots_of_kind(std::uint16_t kind) {
  int n = 0;
  for (unsigned i = 0; i < 160; ++i) {
    const Shot* s = shot_at(i);
    if (s != nullptr && s->kind == kind) ++n;
  }
  return n;
}

// The fight is a member, so it exists before SetUp fills the pool and outlives TearDown. The cast
// slots are therefore emptied while the units they refer to are still there.
class BuiltinCastRulesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    battle_globals().state = kStateFight;
    battle_globals().flags = 0;
    // One tick a frame makes a count of frames equal a count of ticks, which the bolt's interval
    // runs on.
    battle_globals().ticks = 1;
    shot_pool_create();
  }
  void TearDown() override { spell_cast_reset(); }
  kv::test::SpellFight fight_;
};

TEST_F(BuiltinCastRulesFixture, BoltLeavesEveryFourTicksSixAbovePower100AndFasterInARoleFourClash) {
  struct Case {
    std::int32_t power;
    std::uint8_t combo;
    int bolts_in_12_frames;
  };
  // The powers sit on both sides of the limit: 100 still has the short interval, 101 the long one.
  // Over 12 frames the intervals 4, 6, 2 and 4 give 12 / 4 = 3, 12 / 6 = 2, 12 / 2 = 6 and 12 / 4
  // = 3 bolts.
  for (const Case c : {Case{100, 0, 3}, Case{101, 0, 2}, Case{100, 4, 6}, Case{101, 4, 3}}) {
    spell_cast_reset();
    // A new pool for each case keeps the last case's shots out of the counts. Nothing updates the
    // pool during the 12 frames, so the shots sent stay there to be counted.
    shot_pool_create();
    SpellCast* cast = start_spell_cast(1, &fight_.member(0), &fight_.enemy(0), c.power, nullptr);
    ASSERT_NE(cast, nullptr);
    // The role is written straight into the cast, so no second cast is needed to make a clash.
    cast->combo = c.combo;
    for (int frame = 0; frame < 12; ++frame) cast->run_bolt();
    EXPECT_EQ(builtin_rules_shots_of_kind(19), c.bolts_in_12_frames) << c.power << " " << int{c.combo};
    EXPECT_EQ(builtin_rules_shots_of_kind(50), 12) << "one spark a tick";
  }
}

TEST_F(BuiltinCastRulesFixture, BoltStrengthAimAndPhasesEndInOneHitOnTheOpposingSide) {
  fight_.member(0).stats->set_s16(70, 40);  // magic 40
  SpellCast* cast = start_spell_cast(1, &fight_.member(0), &fight_.enemy(1), 100, nullptr);
  ASSERT_NE(cast, nullptr);
  cast->run_bolt();
  // 40 / 8 + 100 / 8 + 80 = 5 + 12 + 80.
  EXPECT_EQ(cast->strength, 97);
  EXPECT_EQ(cast->aim_point[0], fight_.enemy(1).x);
  // The y axis points down, so subtracting puts the aim point above the target: 0x300000 is 768
  // units with 12 fraction bits.
  EXPECT_EQ(cast->aim_point[1], fight_.enemy(1).y - 0x300000);
  EXPECT_EQ(cast->aim_point[2], fight_.enemy(1).z);
  EXPECT_EQ(cast->phase, 1);
  EXPECT_EQ(cast->wait_frames, 40);
  // Paused: nothing moves.
  battle_globals().flags = kFlagPaused;
  cast->run_bolt();
  EXPECT_EQ(cast->wait_frames, 40);
  battle_globals().flags = 0;
  *spell_trigger_flag() = 0;
  // 40 frames of wait, phase 1 (W 120), 120 frames, phase 2 (W 120), 120 frames, phase 3: the hit and done.
  int frames = 0;
  // The limit ends the loop if the cast never finishes; the frame count below then fails.
  while (cast->done == 0 && frames < 400) {
    cast->run_bolt();
    ++frames;
  }
  // The sum is 283. Phase 0 ran before the loop, so the whole cast takes 284 unpaused frames.
  EXPECT_EQ(frames, 40 + 1 + 120 + 1 + 120 + 1);
  EXPECT_EQ(cast->phase, 4);
  EXPECT_EQ(*spell_trigger_flag(), 1);  // the final area hit ran, once
}

TEST_F(BuiltinCastRulesFixture, FlashSendsTwelveShotsRoundTheLivingMembersCountingPasses) {
  struct Case {
    const char* what;
    std::vector<int> out;
    std::vector<int> targets;
    std::vector<int> passes;
  };
  // Shot i goes to living member i % n on pass i / n. With members 0, 1 and 3 living, shot 7 goes
  // to member 1 (7 % 3 = 1) on pass 2 (7 / 3).
  const Case cases[] = {
      {"three living", {2}, {0, 1, 3, 0, 1, 3, 0, 1, 3, 0, 1, 3}, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}},
      {"one living", {0, 2, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const Case& c : cases) {
    spell_cast_reset();
    shot_pool_create();
    // Both cases share one fight, so the status is cleared before each case knocks out its own
    // members.
    for (int m = 0; m < 4; ++m) fight_.member(m).stats->set_u8(kStatsStatus, 0);
    for (const int m : c.out) kv::test::SpellFight::knock_out(fight_.member(m));
    SpellCast* cast = start_spell_cast(2, &fight_.member(1), &fight_.member(1), 33, nullptr);
    ASSERT_NE(cast, nullptr) << c.what;
    cast->run_flash();  // phase 0: filter and fade
    EXPECT_EQ(cast->phase, 1) << c.what;
    EXPECT_EQ(builtin_rules_shots_of_kind(21), 0) << c.what;
    cast->run_flash();  // phase 1: particles and the shots
    EXPECT_EQ(cast->phase, 2) << c.what;
    EXPECT_EQ(cast->wait_frames, 10) << c.what;
    std::vector<int> targets;
    std::vector<int> passes;
    // The lists are compared in order, so this relies on a new pool filling its slots in the order
    // the shots are sent.
    for (unsigned i = 0; i < 160; ++i) {
      const Shot* s = shot_at(i);
      if (s == nullptr || s->kind != 21) continue;
      for (int m = 0; m < 4; ++m) {
        // A shot aimed at anyone but a member adds no target, which leaves the list short and
        // fails the comparison.
        if (s->target == &fight_.member(m)) targets.push_back(m);
      }
      passes.push_back(s->work4);
      EXPECT_EQ(s->owner, &fight_.member(1)) << c.what;
    }
    EXPECT_EQ(targets, c.targets) << c.what;
    EXPECT_EQ(passes, c.passes) << c.what;
  }
}

TEST_F(BuiltinCastRulesFixture, FlashWithNobodyStandingSendsNoShotsButEnds) {
  for (int m = 0; m < 4; ++m) kv::test::SpellFight::knock_out(fight_.member(m));
  SpellCast* cast = start_spell_cast(2, &fight_.enemy(0), &fight_.enemy(0), 10, nullptr);
  ASSERT_NE(cast, nullptr);
  int frames = 0;
  while (cast->done == 0 && frames < 100) {
    cast->run_flash();
    ++frames;
  }
  // Phase 0, phase 1 (W 10), 10 frames, phase 2 (W 30), 30 frames, phase 3.
  EXPECT_EQ(frames, 1 + 1 + 10 + 1 + 30 + 1);
  EXPECT_EQ(builtin_rules_shots_of_kind(21), 0);
}

}  // namespace
}  // namespace kv::game::battle
