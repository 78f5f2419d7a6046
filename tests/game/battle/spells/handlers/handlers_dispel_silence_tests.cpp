// Tests of the dispel and silence spell handlers: what dispel clears and whom it brings back, and whom silence
// silences, with its burst size by power and its closing sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/handlers/handlers_dispel_silence.h"
#include "game/battle/spells/spell_cast.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle::spell_handlers {
namespace {

constexpr int kDispelRow = 12;
constexpr int kSilenceRow = 18;

TEST(Dispel, ClearsFlagsAndStatusBitsAndRevivesOnlyThoseOutThroughThem) {
  struct Case {
    int slot;
    std::int32_t power;
    std::uint32_t flags;
    std::uint8_t status;
    std::uint8_t status_after;
    bool back_in_action;  // action reset to 0
  };
  for (const Case k : {Case{0, 100, 0x48 | 0x4 | 0x1, 0x00, 0x00, false},   // in action, held: flags go
                       Case{1, -200, 0x2, 0x01 | 0x06, 0x01, false},      // knocked out: stays out
                       Case{0, 0, 0x0, 0x02, 0x00, true},                 // out only through bit 1
                       Case{1, 500, 0x10, 0x08 | 0x04, 0x00, true},       // out through bit 2
                       Case{0, 100, 0x4, 0x10 | 0x0A, 0x10, true}}) {      // bits above 3 stay
    SCOPED_TRACE(testing::Message() << "flags " << k.flags << " status " << int{k.status});
    test::CastRunnerOptions options;
    options.update_units = false;
    test::CastRunner runner(options);
    // A member of the caster's own side: the cast keeps it as its target even while it is out.
    Unit& target = runner.member(1);
    target.timed_status = k.flags;
    target.stats->set_u8(kStatsStatus, k.status);
    target.action = 7;
    test::CastPlan plan;
    plan.row = kDispelRow;
    plan.power = k.power;
    plan.slot = k.slot;
    plan.target_side = 0;
    plan.target_slot = 1;
    SpellCast* cast = runner.start(plan);
    ASSERT_NE(cast, nullptr);
    ASSERT_EQ(cast->target, &target);
    const test::CastRun run = runner.run(1500);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(target.timed_status, 0u);
    EXPECT_EQ(target.stats->u8(kStatsStatus), k.status_after);
    EXPECT_EQ(target.action, k.back_in_action ? 0 : 7);
    EXPECT_EQ(target.shadow_scale, 256);
    for (std::int32_t d : run.member_damage) EXPECT_EQ(d, 0);
  }
}

// A party member kept from acting gets its control back (its talking byte cleared): when dispel took a holding
// flag (0x08 or 0x40) off it while it stays in action, or when dispel brought it back into action. Otherwise the
// byte stays as it was.
TEST(Dispel, GivesAPartyMemberItsControlBackWhenItWasHeldOrComesBack) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::uint8_t status;
    std::uint8_t talking_after;
  };
  for (const Case k : {Case{"held by flag 0x08", 0x08, 0x00, 0}, Case{"held by flag 0x40", 0x40 | 0x04, 0x00, 0},
                       Case{"not held", 0x04, 0x00, 1}, Case{"out through bit 1", 0x00, 0x02, 0},
                       Case{"knocked out and held", 0x48, 0x01, 1}}) {
    SCOPED_TRACE(k.name);
    test::CastRunnerOptions options;
    options.update_units = false;
    test::CastRunner runner(options);
    test::CastPlan plan;
    plan.row = kDispelRow;
    plan.target_side = 0;
    plan.target_slot = 1;
    ASSERT_NE(runner.start(plan), nullptr);
    PartyUnit& target = runner.member(1);
    target.timed_status = k.flags;
    target.stats->set_u8(kStatsStatus, k.status);
    target.talking = 1;
    const test::CastRun run = runner.run(1500);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(target.talking, k.talking_after);
  }
}

// An enemy that counts how often its chosen action was started.
class DispelActionCountingEnemy : public EnemyUnit {
 public:
  void begin_action() override { ++begun; }
  int begun = 0;
};

// An enemy brought back into action by dispel starts its action over (once); one that stays out does not.
TEST(Dispel, AnEnemyBroughtBackStartsItsActionOnce) {
  struct Case {
    const char* name;
    std::uint8_t status;
    int begun;
  };
  for (const Case k : {Case{"out through bit 2", 0x04, 1}, Case{"knocked out", 0x01, 0}, Case{"in action", 0x00, 0}}) {
    SCOPED_TRACE(k.name);
    test::CastRunnerOptions options;
    options.update_units = false;
    DispelActionCountingEnemy* target = nullptr;
    options.make_enemy = [&target](int slot) -> std::unique_ptr<EnemyUnit> {
      auto e = std::make_unique<DispelActionCountingEnemy>();
      if (slot == 0) target = e.get();
      return e;
    };
    test::CastRunner runner(std::move(options));
    ASSERT_NE(target, nullptr);
    test::CastPlan plan;
    plan.row = kDispelRow;
    ASSERT_NE(runner.start(plan), nullptr);
    target->stats->set_u8(kStatsStatus, k.status);
    const test::CastRun run = runner.run(1500);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(target->begun, k.begun);
  }
}

test::CastPlan silence_plan(std::int32_t power) {
  test::CastPlan plan;
  plan.row = kSilenceRow;
  plan.power = power;
  return plan;
}

TEST(Silence, BurstSizeFollowsPower) {
  struct Case {
    std::int32_t power;
    std::size_t sprites;  // power / 16 + 48 at most 96; ((power + 15) >> 4) + 48 below 0; none below -767 (the shift rounds down: -160 gives -10 + 48)
  };
  for (const Case k : {Case{768, 96}, Case{2000, 96}, Case{0, 48}, Case{160, 58}, Case{-160, 38}, Case{-768, 0}}) {
    SCOPED_TRACE(k.power);
    test::CastRunner runner;
    ASSERT_NE(runner.start(silence_plan(k.power)), nullptr);
    const test::CastRun run = runner.run(2000);
    ASSERT_TRUE(run.done);
    const int burst = run.phase_frame(3);
    ASSERT_GE(burst, 0);
    const auto n = static_cast<std::size_t>(std::count_if(
        run.sprites.begin(), run.sprites.end(), [&](const test::CastTaken& s) { return s.frame == burst; }));
    EXPECT_EQ(n, k.sprites);
  }
}

TEST(Silence, OpposingUnitsThatFailTheRollAreSilenced) {
  struct Case {
    std::int32_t power;            // chance = power / 14 + 130
    std::uint32_t already;         // flag word of every enemy before the cast
    bool silenced;                 // every enemy ends with flag 4
    std::size_t seals;
    std::uint32_t closing_sound;   // 10 when any was silenced, else 11
  };
  // Chance 255 lands on every unit without evasion; chance 0 never lands; already silenced units only show
  // the marker.
  for (const Case k : {Case{1750, 0, true, 3, 10}, Case{-1820, 0, false, 0, 11}, Case{1750, 0x4, true, 0, 11}}) {
    SCOPED_TRACE(k.power);
    test::CastRunnerOptions options;
    options.update_units = false;
    test::CastRunner runner(options);
    for (int i = 0; i < 3; ++i) runner.enemy(i).timed_status = k.already;
    ASSERT_NE(runner.start(silence_plan(k.power)), nullptr);
    const test::CastRun run = runner.run(3000);
    ASSERT_TRUE(run.done);
    for (int i = 0; i < 3; ++i) EXPECT_EQ((runner.enemy(i).timed_status & 0x4) != 0, k.silenced) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(runner.member(i).timed_status & 0x4, 0u) << i;
    EXPECT_EQ(run.shots_with(silence_seal_step), k.seals);
    const std::vector<std::uint32_t> sounds = run.all_sounds();
    EXPECT_NE(std::find(sounds.begin(), sounds.end(), k.closing_sound), sounds.end());
    EXPECT_TRUE(no_shot_33_with(silence_seal_step));
  }
}

// The opening view of the caster and its target is taken without asking who owns the camera; the framing of the
// opposing side before the roll only by the cast that owns it: a silence in slot 1, beside a cast in slot 0 that
// still runs, leaves the camera to that cast.
// A seal still fading rises on; one that its fade releases in this frame ends there and moves no more (fade
// counter 24 is the last before release).
TEST(Silence, SealReleasedByItsFadeEndsThere) {
  for (const test::FadeReleaseCase& c : test::kFadeReleaseCases) {
    SCOPED_TRACE(c.name);
    test::CastRunner runner;
    Shot* seal = shot_spawn_33(silence_seal_step);
    ASSERT_NE(seal, nullptr);
    seal->work1 = c.fade;
    runner.run(1);
    EXPECT_EQ(seal->kind == 0, c.released);
    EXPECT_EQ(seal->y != 0, !c.released) << "a released seal does not rise";
  }
}

TEST(Silence, FramesTheOpposingSideOnlyWhenItOwnsTheCamera) {
  for (const int slot : {0, 1}) {
    SCOPED_TRACE(slot);
    test::CastRunner runner;
    test::CastPlan plan = silence_plan(100);
    plan.slot = slot;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(3000);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.camera_moved_at(0));
    const int roll = run.phase_frame(4);
    ASSERT_GE(roll, 0);
    EXPECT_EQ(run.camera_moved_at(roll), slot == 0);
  }
}

}  // namespace
}  // namespace kv::game::battle::spell_handlers
