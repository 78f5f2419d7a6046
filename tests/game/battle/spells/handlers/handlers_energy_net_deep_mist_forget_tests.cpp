// Tests of the energy_net, deep_mist and forget spell handlers, each played by the cast runner from phase 0 to its
// finish: the phase timing, the chance rolls they make (and with what chance), what a won roll gives, their
// sounds, sprites and shots, and the cases that change the outcome (rolls lost, units already holding the bit,
// negative powers, the held fixes of deep_mist, a frame of several ticks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/spell_cast.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

constexpr int kEnergyNet = 27;
constexpr int kDeepMist = 29;
constexpr int kForget = 31;

using kv::test::kUnit;
constexpr std::uint32_t kMistBit = 0x200;
constexpr std::uint32_t kForgetBit = 0x02;
constexpr std::int32_t kRisingNoEffect = 46;  // the rising no-effect sprite (spawn_rising_sprite(0))

int sprites_in_frame(const test::CastRun& run, int frame) {
  return static_cast<int>(
      std::count_if(run.sprites.begin(), run.sprites.end(), [&](const test::CastTaken& t) { return t.frame == frame; }));
}

// An enemy whose chance rolls give a set answer and are recorded with their kind and chance.
class RiggedEnemy : public EnemyUnit {
 public:
  bool evade_roll(std::int32_t kind, std::int32_t chance) override {
    rolls.emplace_back(kind, chance);
    return answer && !unit_is_out(this);
  }
  bool answer = true;
  std::vector<std::pair<std::int32_t, std::int32_t>> rolls;
};

test::CastRunnerOptions rigged_enemies() {
  test::CastRunnerOptions options;
  options.make_enemy = [](int) { return std::make_unique<RiggedEnemy>(); };
  return options;
}

RiggedEnemy& rigged(test::CastRunner& runner, int slot) { return static_cast<RiggedEnemy&>(runner.enemy(slot)); }

using kv::test::KnockOut;

// Both cast slots and every clash role (kSlotRoles): none of the three handlers reads them beyond the camera-owner
// rule.
using kv::test::kSlotRoles;
using kv::test::SlotRole;

test::CastPlan net_plan_for(int row, const SlotRole& p, std::int32_t power) {
  return test::PlanFor(row, power, p.combo, p.slot, 55);
}

// ---- energy_net ----

// Timing at one tick per frame, from the frame L in which the load wait is over (phase 2): the net starts 6000
// units up at 28 units per tick and speeds up by one unit per tick each tick, so after m frames it has fallen
// 28m + m(m - 1)/2 units; it has landed (no more than 400 units up, 5600 fallen) after 82 frames (5617; 81 give
// 5508). The fade adds 4 a tick and passes 256 in its 65th frame; the effect comes the frame after, then a wait
// of 10 frames.
constexpr int kNetFall = 82;
constexpr int kNetFade = 65;

TEST(EnergyNetHandlerTest, NetFallsLandsAndKnocksBackEveryOpposingUnitThatLosesItsRoll) {
  for (const SlotRole& p : kSlotRoles) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo);
    test::CastRunner runner(rigged_enemies());
    ASSERT_NE(runner.start(net_plan_for(kEnergyNet, p, 320)), nullptr);
    const test::CastRun run = runner.run(900);
    EXPECT_EQ(run.phases.front().phase, 1);  // phase 0 moves on at once, without a wait
    EXPECT_EQ(run.phases.front().wait_frames, 0);
    const int load = run.phase_frame(2);
    ASSERT_GT(load, 0);
    const int land = load + kNetFall;
    EXPECT_EQ(run.phase_frame(3), land);
    EXPECT_EQ(run.phase_frame(4), land + kNetFade);
    EXPECT_EQ(run.phase_frame(5), land + kNetFade + 1);
    ASSERT_TRUE(run.done);
    EXPECT_GT(run.done_frame, land + kNetFade + 11);
    EXPECT_TRUE(run.finished);
    // Phase 1: twenty motes of kinds 3..7; the landing: two funnel bursts and three rings.
    int motes = 0;
    for (std::int32_t kind = 3; kind <= 7; ++kind) motes += run.sprites_of_kind(kind, load);
    EXPECT_EQ(motes, 20);
    EXPECT_EQ(run.sound_count_in(load, 57), 1U);
    EXPECT_EQ(run.sound_count_in(load, 46), 1U);
    EXPECT_EQ(run.shots_of_kind(16, land), 2U);
    EXPECT_EQ(run.shots_of_kind(17, land), 3U);
    for (std::uint32_t id : {80u, 33u, 34u}) EXPECT_EQ(run.sound_count_in(land, id), 1U) << id;
    EXPECT_TRUE(run.camera_moved_at(land));  // made without the owner test
    // The effect: each of the three enemies rolls kind 1 with 320/16 + 160, and each that loses is knocked back.
    const int effect = land + kNetFade + 1;
    for (int e = 0; e < 3; ++e) {
      const auto& rolls = rigged(runner, e).rolls;
      ASSERT_EQ(rolls.size(), 1u) << e;
      EXPECT_EQ(rolls[0], std::make_pair(1, 180)) << e;
    }
    EXPECT_EQ(run.sound_count_in(effect, 28), 3U);
    EXPECT_EQ(run.sprites_of_kind(1, effect), 21U);  // seven fan sparks per unit
    EXPECT_EQ(run.shots_of_kind(1, effect), 3U);     // the follower aura of each unit
    EXPECT_EQ(run.enemy_damage, (std::array<std::int32_t, 8>{}));
    EXPECT_EQ(run.member_damage, (std::array<std::int32_t, 4>{}));
  }
}

TEST(EnergyNetHandlerTest, CasterSideRollsAndOutUnitsDecideWhoIsPushed) {
  struct Case {
    const char* name;
    int caster_side;
    bool answer;       // what the enemies' rolls give
    int out_enemies;   // enemies knocked out before the cast (from slot 2 down)
    int pushed;        // units knocked back (sound 28 each)
    int no_effect;     // no-effect sprites
    std::int32_t chance;
  };
  const Case cases[] = {
      {"party caster, every roll won", 0, true, 0, 3, 0, 160},
      {"party caster, every roll lost", 0, false, 0, 0, 3, 160},
      {"out enemies are not in the list", 0, true, 2, 1, 0, 160},
      {"no living enemy: only the net", 0, true, 3, 0, 0, 160},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::CastRunner runner(rigged_enemies());
    for (int e = 0; e < 3; ++e) rigged(runner, e).answer = k.answer;
    test::CastPlan plan;
    plan.row = kEnergyNet;
    plan.power = 0;
    plan.caster_side = k.caster_side;
    plan.target_side = k.caster_side ^ 1;
    ASSERT_NE(runner.start(plan), nullptr);
    for (int i = 0; i < k.out_enemies; ++i) KnockOut(runner.enemy(2 - i));  // the target may go out mid-cast
    const test::CastRun run = runner.run(900);
    ASSERT_TRUE(run.done);
    const int effect = run.phase_frame(5);
    ASSERT_GT(effect, 0);
    EXPECT_EQ(run.sound_count_in(effect, 28), static_cast<std::size_t>(k.pushed));
    EXPECT_EQ(run.sprites_of_kind(kRisingNoEffect, effect), static_cast<std::size_t>(k.no_effect));
    EXPECT_EQ(run.shots_of_kind(1, effect), static_cast<std::size_t>(k.pushed));
    EXPECT_EQ(run.sprites_of_kind(1, effect), static_cast<std::size_t>(7 * k.pushed));
    for (int e = 0; e < 3; ++e) {
      const bool rolled = k.caster_side == 0 && e < 3 - k.out_enemies;
      EXPECT_EQ(rigged(runner, e).rolls.size(), rolled ? 1u : 0u) << e;
      if (rolled) {
        EXPECT_EQ(rigged(runner, e).rolls[0].second, k.chance);
      }
    }
  }
}

// With the units standing still, the push the handler leaves is its second draw: a whole number of units per tick
// within 4 either way, with the other words 0, and the knock-back pending.
TEST(EnergyNetHandlerTest, WonRollLeavesAPendingSidewaysPush) {
  test::CastRunnerOptions options = rigged_enemies();
  options.update_units = false;
  test::CastRunner runner(options);
  test::CastPlan plan;
  plan.row = kEnergyNet;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(900);
  ASSERT_TRUE(run.done);
  for (int e = 0; e < 3; ++e) {
    const Unit& u = runner.enemy(e);
    EXPECT_EQ(u.pending_knockback, 1) << e;
    EXPECT_EQ(u.push[0] % kUnit, 0) << e;
    EXPECT_LE(std::abs(u.push[0]), 4 * kUnit) << e;
    EXPECT_EQ(u.push[1], 0);
    EXPECT_EQ(u.push[2], 0);
    EXPECT_EQ(u.push[3], 0);
  }
}

// The rolls of real units: a power high enough makes every roll land (chance 1600/16 + 160 = 260 > 254), one low
// enough makes every roll fail (-2560/16 + 160 = 0). An enemy caster's list is the party.
TEST(EnergyNetHandlerTest, PowerAndCasterSideMoveTheRealRolls) {
  struct Case {
    std::int32_t power;
    int caster_side;
    int listed;
    int pushed;
  };
  for (const Case& k : {Case{1600, 0, 3, 3}, Case{-2560, 0, 3, 0}, Case{1600, 1, 4, 4}}) {
    SCOPED_TRACE(testing::Message() << "power " << k.power << " caster side " << k.caster_side);
    test::CastRunner runner;
    test::CastPlan plan;
    plan.row = kEnergyNet;
    plan.power = k.power;
    plan.caster_side = k.caster_side;
    plan.target_side = k.caster_side ^ 1;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(900);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.sound_count(28), static_cast<std::size_t>(k.pushed));
    EXPECT_EQ(run.sprites_of_kind(kRisingNoEffect), static_cast<std::size_t>(k.listed - k.pushed));
  }
}

// At four ticks a frame the net falls 4(28 + 4i) units in its i-th frame: after 20 frames it is 720 units up,
// after 21 frames 288 units up. The landing test reads the height after the move, so it lands 288 units up.
TEST(EnergyNetHandlerTest, FastFrameLandsWhereverTheMoveLeftTheNet) {
  test::CastRunner runner;
  test::CastPlan plan;
  plan.row = kEnergyNet;
  SpellCast* cast = runner.start(plan);
  ASSERT_NE(cast, nullptr);
  const test::CastRun probe = runner.run(1, false, 4);
  ASSERT_EQ(probe.phases.back().phase, 1);
  int frames = 0;
  while (cast->phase < 2 && frames < 100) {
    runner.run(1, false, 4);
    ++frames;
  }
  ASSERT_EQ(cast->phase, 2);
  runner.run(20, false, 4);
  EXPECT_EQ(cast->phase, 2);
  EXPECT_EQ(cast->anchor.y, -720 * kUnit);
  runner.run(1, false, 4);
  EXPECT_EQ(cast->phase, 3);
  EXPECT_EQ(cast->anchor.y, -288 * kUnit);
}

// ---- deep_mist ----

// A rigged roll run of deep_mist. With the held fixes off (the default) the phase-0 wait of 30 frames is not
// waited by the handler: the load wait is over in frame L, the mist counts 121 frames (phase 3 in L + 121), the
// fade 32 frames (4 a tick, past 127: L + 153), the effect the frame after (L + 154), and the cast holds the 30
// frames as its tail after `done`.
TEST(DeepMistHandlerTest, MistRollsEachOpposingUnitAndGivesTheBitInEverySlotAndRole) {
  for (const SlotRole& p : kSlotRoles) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo);
    test::CastRunner runner(rigged_enemies());
    rigged(runner, 1).answer = false;
    ASSERT_NE(runner.start(net_plan_for(kDeepMist, p, 100)), nullptr);
    const test::CastRun run = runner.run(900);
    EXPECT_EQ(run.phases.front().phase, 1);
    EXPECT_EQ(run.phases.front().wait_frames, 30);
    const int load = run.phase_frame(2);
    ASSERT_GT(load, 0);
    EXPECT_EQ(run.phase_frame(3), load + 121);
    EXPECT_EQ(run.phase_frame(4), load + 153);
    EXPECT_EQ(run.phase_frame(5), load + 154);
    ASSERT_TRUE(run.done);
    ASSERT_TRUE(run.finished);
    EXPECT_GE(run.finish_frame - run.done_frame, 29);  // the phase-0 wait became the tail
    EXPECT_EQ(run.sound_count_in(load, 68), 1U);
    // Motes every max(6 - 100/30, 2) = 3 ticks over 121 frames of phase 2 (frames L+1 .. L+121): 40 of them.
    int motes = 0;
    for (const test::CastTaken& t : run.sprites) {
      if ((t.kind == 1 || t.kind == 2) && t.frame > load && t.frame <= load + 121) ++motes;
    }
    EXPECT_EQ(motes, 40);
    const int effect = load + 154;
    for (int e = 0; e < 3; ++e) {
      ASSERT_EQ(rigged(runner, e).rolls.size(), 1u);
      EXPECT_EQ(rigged(runner, e).rolls[0], std::make_pair(1, 100 / 16 + 180));
    }
    EXPECT_EQ(run.enemy_status[0] & kMistBit, kMistBit);
    EXPECT_EQ(run.enemy_status[1] & kMistBit, 0u);
    EXPECT_EQ(run.enemy_status[2] & kMistBit, kMistBit);
    // min(100/35 + 2, 8) = 4 sparks on each unit that gained the bit; the no-effect sprite on the one that won.
    EXPECT_EQ(run.sprites_of_kind(3, effect), 8U);
    EXPECT_EQ(run.sprites_of_kind(kRisingNoEffect, effect), 1U);
    EXPECT_EQ(run.sound_count_in(effect, 10), 1U);
    EXPECT_EQ(run.sound_count(11), 0U);
    EXPECT_EQ(run.camera_moved_at(0), p.slot == 0);
    for (std::uint32_t s : run.member_status) EXPECT_EQ(s & kMistBit, 0u);
  }
}

TEST(DeepMistHandlerTest, PowerHeldBitsAndSidesChangeTheOutcome) {
  struct Case {
    const char* name;
    std::int32_t power;
    bool answer;
    std::uint32_t preset;   // status bits every enemy holds at the start
    int caster_side;
    int rolls;              // rolls per enemy
    int sparks;             // kind-3 sparks in the effect frame
    int gain_sound;         // 10 when any unit gained the bit
    int none_sound;         // 11 otherwise
  };
  const Case cases[] = {
      // min(400/35 + 2, 8) = 8 sparks each.
      {"strong cast caps the sparks", 400, true, 0, 0, 1, 24, 1, 0},
      // -69/35 + 2 = 1 spark each at the lowest power with sparks.
      {"power -69 still sparks", -69, true, 0, 0, 1, 3, 1, 0},
      {"power -70 gives the bit without sparks", -70, true, 0, 0, 1, 0, 1, 0},
      {"every roll lost", 100, false, 0, 0, 1, 0, 0, 1},
      {"bit already held: no roll", 100, true, kMistBit, 0, 0, 0, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::CastRunner runner(rigged_enemies());
    for (int e = 0; e < 3; ++e) {
      rigged(runner, e).answer = k.answer;
      runner.enemy(e).timed_status = k.preset;
    }
    test::CastPlan plan;
    plan.row = kDeepMist;
    plan.power = k.power;
    plan.caster_side = k.caster_side;
    plan.target_side = k.caster_side ^ 1;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(900);
    ASSERT_TRUE(run.done);
    const int effect = run.phase_frame(5);
    ASSERT_GT(effect, 0);
    for (int e = 0; e < 3; ++e) {
      const auto& rolls = rigged(runner, e).rolls;
      ASSERT_EQ(static_cast<int>(rolls.size()), k.rolls) << e;
      if (k.rolls > 0) {
        EXPECT_EQ(rolls[0].second, k.power / 16 + 180);
      }
    }
    EXPECT_EQ(run.sprites_of_kind(3, effect), static_cast<std::size_t>(k.sparks));
    EXPECT_EQ(run.sound_count_in(effect, 10), static_cast<std::size_t>(k.gain_sound));
    EXPECT_EQ(run.sound_count_in(effect, 11), static_cast<std::size_t>(k.none_sound));
  }
}

// The enemy caster's list is the party: with real rolls at a power that always lands (1600/16 + 180 > 254)
// every member gains the bit and no enemy does.
TEST(DeepMistHandlerTest, EnemyCasterMistsTheWholeParty) {
  test::CastRunner runner;
  test::CastPlan plan;
  plan.row = kDeepMist;
  plan.power = 1600;
  plan.caster_side = 1;
  plan.target_side = 0;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(900);
  ASSERT_TRUE(run.done);
  for (std::uint32_t s : run.member_status) EXPECT_EQ(s & kMistBit, kMistBit);
  for (std::uint32_t s : run.enemy_status) EXPECT_EQ(s & kMistBit, 0u);
}

class DeepMistHeldFixTest : public testing::Test {
 protected:
  void TearDown() override {
    battle_globals().flags = static_cast<std::uint8_t>(battle_globals().flags & ~kFlagPaused);
    unsetenv("KV_HELD_FIXES");
    held_fixes_reload();
  }
};

// While paused the handler's phase machine runs on without the fixes, and stands still with S11; with S19 the
// phase-0 wait of 30 frames is waited before the load wait (phase 2 no earlier than frame 31) and the cast ends
// without that tail.
TEST_F(DeepMistHeldFixTest, FixesRestoreThePauseAndWaitGuards) {
  struct Case {
    const char* fixes;
    bool runs_while_paused;
    bool waits_in_phase_0;
  };
  const Case cases[] = {{nullptr, true, false}, {"S11", false, false}, {"S19", true, true}, {"S11,S19", false, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fixes != nullptr ? k.fixes : "(none)");
    if (k.fixes != nullptr) {
      setenv("KV_HELD_FIXES", k.fixes, 1);
    } else {
      unsetenv("KV_HELD_FIXES");
    }
    held_fixes_reload();
    {
      test::CastRunner runner;
      test::CastPlan plan;
      plan.row = kDeepMist;
      SpellCast* cast = runner.start(plan);
      ASSERT_NE(cast, nullptr);
      battle_globals().flags = static_cast<std::uint8_t>(battle_globals().flags | kFlagPaused);
      runner.run(3, false);
      EXPECT_EQ(cast->phase > 0, k.runs_while_paused);
      battle_globals().flags = static_cast<std::uint8_t>(battle_globals().flags & ~kFlagPaused);
    }
    test::CastRunner runner;
    test::CastPlan plan;
    plan.row = kDeepMist;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(900);
    ASSERT_TRUE(run.finished);
    if (k.waits_in_phase_0) {
      EXPECT_GE(run.phase_frame(2), 31);
      EXPECT_LE(run.finish_frame - run.done_frame, 1);
    } else {
      EXPECT_LT(run.phase_frame(2), 31);
      EXPECT_GE(run.finish_frame - run.done_frame, 29);
    }
  }
}

// ---- forget ----

// Timing at one tick per frame: phase 0 waits 30 frames (phase 1's work in frame 31), phase 1 waits 40 (the effect
// in frame 72). A won roll gives sparks from frame 73: the counter is tested before it counts, so the phase ends in
// frame 134 (62 sparks).
TEST(ForgetHandlerTest, WonRollGivesTheBitAndSparksInEverySlotAndRole) {
  for (const SlotRole& p : kSlotRoles) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo);
    test::CastRunner runner(rigged_enemies());
    ASSERT_NE(runner.start(net_plan_for(kForget, p, 100)), nullptr);
    const test::CastRun run = runner.run(900);
    EXPECT_EQ(run.phase_frame(2), 31);
    EXPECT_EQ(run.phase_frame(3), 72);
    EXPECT_EQ(run.phase_frame(4), 134);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    ASSERT_EQ(rigged(runner, 0).rolls.size(), 1u);
    EXPECT_EQ(rigged(runner, 0).rolls[0], std::make_pair(1, 100 / 10 + 180));
    EXPECT_TRUE(rigged(runner, 1).rolls.empty());  // the single target only
    EXPECT_EQ(run.enemy_status[0], kForgetBit);
    EXPECT_EQ(run.enemy_status[1], 0u);
    // min(100/50 + 5, 12) = 7 glyphs of kind 1 and 7 scatter bursts of 2 x 7 + 2 sprites.
    EXPECT_EQ(run.sprites_of_kind(1, 31), 7U);
    EXPECT_EQ(sprites_in_frame(run, 31), 7 + 7 * 16);
    EXPECT_EQ(run.sound_count_in(31, 69), 1U);
    EXPECT_EQ(run.sound_count_in(72, 58), 1U);
    int sparks = 0;
    for (int f = 73; f <= 134; ++f) {
      for (std::int32_t kind = 2; kind <= 11; ++kind) sparks += run.sprites_of_kind(kind, f);
    }
    EXPECT_EQ(sparks, 62);
    EXPECT_TRUE(run.camera_moved_at(0));  // both orbits are made without the owner test
    EXPECT_TRUE(run.camera_moved_at(31));
  }
}

TEST(ForgetHandlerTest, LostRollHeldBitAndPowerChangeTheOutcome) {
  struct Case {
    const char* name;
    std::int32_t power;
    bool answer;
    std::uint32_t preset;
    int rolls;
    int glyphs;          // kind-1 sprites in frame 31
    bool gains;
    int phase4_frame;    // 72 when the sparks are skipped
  };
  const Case cases[] = {
      {"lost roll skips the sparks", 100, false, 0, 1, 7, false, 72},
      {"bit already held: no roll, no sparks", 100, true, kForgetBit, 0, 7, true, 72},
      {"strong cast caps the glyphs", 600, true, 0, 1, 12, true, 134},
      {"power -249 makes one glyph", -249, true, 0, 1, 1, true, 134},
      {"power -250 makes none but still rolls", -250, true, 0, 1, 0, true, 134},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::CastRunner runner(rigged_enemies());
    rigged(runner, 0).answer = k.answer;
    runner.enemy(0).timed_status = k.preset;
    test::CastPlan plan;
    plan.row = kForget;
    plan.power = k.power;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(900);
    ASSERT_TRUE(run.done);
    const auto& rolls = rigged(runner, 0).rolls;
    ASSERT_EQ(static_cast<int>(rolls.size()), k.rolls);
    if (k.rolls > 0) {
      EXPECT_EQ(rolls[0].second, k.power / 10 + 180);
    }
    EXPECT_EQ(run.sprites_of_kind(1, 31), static_cast<std::size_t>(k.glyphs));
    EXPECT_EQ((run.enemy_status[0] & kForgetBit) != 0, k.gains);
    EXPECT_EQ(run.phase_frame(4), k.phase4_frame);
    const bool skipped = k.phase4_frame == 72;
    EXPECT_EQ(run.phase_frame(3), skipped ? -1 : 72);
    EXPECT_EQ(run.sound_count_in(72, 11), static_cast<std::size_t>(skipped ? 1 : 0));
    EXPECT_EQ(run.sprites_of_kind(kRisingNoEffect, 72), skipped ? 1U : 0U);
    EXPECT_EQ(run.sound_count_in(72, 58), static_cast<std::size_t>(skipped ? 0 : 1));
  }
}

}  // namespace
}  // namespace kv::game::battle
