// Tests of the anti, neutral and bless spell handlers, each played by the cast runner from phase 0 to its finish:
// the phase timing (at one tick per frame), the status bits they give or clear, the shots they drive, their
// sounds and camera moves, and the cases that change the outcome (an enemy caster, units already holding the
// bit, a target kept from acting, a frame of four ticks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/handlers/handlers_anti_neutral_bless.h"
#include "game/battle/spells/spell_cast.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle {
namespace {

namespace sh = spell_handlers;

constexpr int kAnti = 22;
constexpr int kNeutral = 28;
constexpr int kBless = 30;

constexpr std::uint32_t kAntiBit = 0x8000;
constexpr std::uint32_t kBlessBit = 0x4000;

using kv::test::KnockOut;

using kv::test::ReviveCountingEnemy;

using kv::test::CastPlay;
// Both cast slots, every clash role and powers on either side of 100 (kCastPlays): none of the three reads them,
// so the timing and outcome stay the same.
using kv::test::kCastPlays;

test::CastPlan plan_for(int row, const CastPlay& p) { return test::PlanFor(row, p.power, p.combo, p.slot, 77); }

// Timing at one tick per frame: phase 0 waits 20 frames, so the load wait ends in frame 21; the glyph brightens 2
// per tick to past 127 (64 frames: phase 3 in frame 85); phase 3 ends when its counter passes 120 (frame 206); the
// glyph fades 1 per tick from 128 until one more tick would reach 0 (frame 334 applies the effect).
TEST(AntiHandlerTest, PartyCasterGivesEveryMemberTheBitInEverySlotAndRole) {
  for (const CastPlay& p : kCastPlays) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo << " power " << p.power);
    test::CastRunner runner;
    ASSERT_NE(runner.start(plan_for(kAnti, p)), nullptr);
    const test::CastRun run = runner.run(900);
    EXPECT_EQ(run.phase_frame(2), 21);
    EXPECT_EQ(run.phase_frame(3), 85);
    EXPECT_EQ(run.phase_frame(4), 206);
    EXPECT_EQ(run.phase_frame(5), 334);
    ASSERT_TRUE(run.done);
    EXPECT_GT(run.done_frame, 334);
    EXPECT_TRUE(run.finished);
    for (std::uint32_t s : run.member_status) EXPECT_EQ(s & kAntiBit, kAntiBit);
    for (std::uint32_t s : run.enemy_status) EXPECT_EQ(s & kAntiBit, 0u);
    EXPECT_EQ(run.shots_with(sh::anti_ring_step), 4u);  // one ring per living member
    EXPECT_EQ(run.sound_count_in(21, 50), 2U);
    EXPECT_EQ(run.sound_count_in(206, 34), 4U);  // one per living member on phase 3's last frame
    EXPECT_EQ(run.sound_count_in(334, 10), 1U);
    EXPECT_EQ(run.sound_count(10), 1U);
    for (std::uint32_t s : run.member_status) EXPECT_EQ(s & ~kAntiBit, 0u);
    // The first camera move is made only by the camera owner: the slot-0 cast, or once slot 0's cast is done.
    EXPECT_EQ(run.camera_moved_at(0), p.slot == 0);
    EXPECT_EQ(run.enemy_damage, (std::array<std::int32_t, 8>{}));
    EXPECT_EQ(run.member_damage, (std::array<std::int32_t, 4>{}));
  }
}

TEST(AntiHandlerTest, SideHolderAndLivingUnitsChangeTheOutcome) {
  struct Case {
    const char* name;
    int caster_side;
    int out_allies;           // units of the caster's side knocked out, other than the caster (from slot 1 up)
    std::uint32_t preset;     // status bits every unit of the caster's side holds at the start
    std::size_t rings;        // rings raised in phase 3
    int gain_sound;           // sound 10 plays when any unit gained the bit
    bool ally_camera;         // the camera turns to another living unit of the side as phase 3 ends
  };
  const Case cases[] = {
      {"enemy caster walks the enemy slots", 1, 0, 0, 3, 1, true},
      {"party caster alone", 0, 3, 0, 1, 1, false},
      {"every unit already holds it", 0, 0, kAntiBit, 4, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::CastRunner runner;
    test::CastPlan plan;
    plan.row = kAnti;
    plan.caster_side = k.caster_side;
    plan.target_side = k.caster_side ^ 1;
    const int side_size = k.caster_side == 0 ? 4 : 3;
    for (int i = 0; i < side_size; ++i) runner.unit(k.caster_side, i).timed_status = k.preset;
    for (int i = 1; i <= k.out_allies; ++i) KnockOut(runner.unit(k.caster_side, i));
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(900);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.shots_with(sh::anti_ring_step), k.rings);
    EXPECT_EQ(run.sound_count(10), static_cast<std::size_t>(k.gain_sound));
    EXPECT_EQ(run.camera_moved_at(206), k.ally_camera);
    for (int i = 0; i < side_size; ++i) {
      const std::uint32_t s = k.caster_side == 0 ? run.member_status[static_cast<std::size_t>(i)]
                                                 : run.enemy_status[static_cast<std::size_t>(i)];
      const bool out = i >= 1 && i <= k.out_allies;
      EXPECT_EQ((s & kAntiBit) != 0, !out || k.preset != 0) << "unit " << i;
    }
    const auto& other = k.caster_side == 0 ? std::vector<std::uint32_t>(run.enemy_status.begin(), run.enemy_status.end())
                                           : std::vector<std::uint32_t>(run.member_status.begin(), run.member_status.end());
    for (std::uint32_t s : other) EXPECT_EQ(s & kAntiBit, 0u);
  }
}

// Timing at one tick per frame: phase 0 waits 30 frames (load wait over in frame 31); a spark a frame until the
// phase-2 counter passes 60 (frames 32-92: 61 sparks); phase 3's counter reaches 61 in frame 153, which applies
// the effect. Motes come every 8 ticks of phase 3 (frames 100, 108, ... 152: seven times three).
TEST(NeutralHandlerTest, ClearsTheTargetsStatusWordInEverySlotAndRole) {
  for (const CastPlay& p : kCastPlays) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo << " power " << p.power);
    test::CastRunner runner;
    runner.enemy(0).timed_status = 0x1000 | 0x400 | 0x2;
    runner.enemy(1).timed_status = 0x1000;
    ASSERT_NE(runner.start(plan_for(kNeutral, p)), nullptr);
    const test::CastRun run = runner.run(900);
    EXPECT_EQ(run.phase_frame(2), 31);
    EXPECT_EQ(run.phase_frame(3), 92);
    EXPECT_EQ(run.phase_frame(4), 153);
    ASSERT_TRUE(run.done);
    EXPECT_GT(run.done_frame, 153);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.enemy_status[0], 0u);
    EXPECT_EQ(run.enemy_status[1], 0x1000u);  // only the target is touched
    EXPECT_EQ(run.shots_with(sh::neutral_spark_step), 61u);
    EXPECT_EQ(run.shots_of_kind(17), 3U);  // the shock rings
    EXPECT_EQ(run.sprites_of_kind(2), 21U);
    EXPECT_EQ(run.sprites_of_kind(3, 153), 32U);  // the burst
    EXPECT_EQ(run.sound_count_in(153, 10), 1U);
    EXPECT_EQ(run.sound_count_in(153, 48), 1U);
    EXPECT_EQ(run.camera_moved_at(0), p.slot == 0);
    EXPECT_TRUE(run.camera_moved_at(31));  // made without the owner test
  }
}

TEST(NeutralHandlerTest, GivesControlBackOnlyToALivingTargetKeptFromActing) {
  struct Case {
    const char* name;
    std::uint32_t preset;
    bool out_before_effect;
    int revived;
  };
  const Case cases[] = {
      {"held by 0x40", 0x40 | 0x800, false, 1},
      {"held by 0x08", 0x08, false, 1},
      {"other statuses", 0x1000 | 0x4000, false, 0},
      {"no status", 0, false, 0},
      {"held but out", 0x40, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::CastRunnerOptions options;
    ReviveCountingEnemy* target = nullptr;
    options.make_enemy = [&target](int slot) -> std::unique_ptr<EnemyUnit> {
      auto e = std::make_unique<ReviveCountingEnemy>();
      if (slot == 0) target = e.get();
      return e;
    };
    test::CastRunner runner(std::move(options));
    ASSERT_NE(target, nullptr);
    target->timed_status = k.preset;
    test::CastPlan plan;
    plan.row = kNeutral;
    ASSERT_NE(runner.start(plan), nullptr);
    test::CastRun run = runner.run(100, true);
    if (k.out_before_effect) KnockOut(*target);
    run = runner.run(800);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(target->timed_status, 0u);
    EXPECT_EQ(target->revived, k.revived);
    EXPECT_EQ(run.sound_count(10), 1U);  // no chance roll, no no-effect case
  }
}

// Timing at one tick per frame: load wait over in frame 31; motes until the phase-2 counter passes 90 (frame
// 122); from its 31st tick (frame 62) a ring every 12 ticks (frames 73, 85, 97, 109, 121); phase 3 rises a mote a
// tick until its counter passes 60 (frame 183); phase 4 applies in frame 184 and goes straight on to phase 5.
TEST(BlessHandlerTest, GivesTheTargetTheBitInEverySlotAndRole) {
  for (const CastPlay& p : kCastPlays) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo << " power " << p.power);
    test::CastRunner runner;
    ASSERT_NE(runner.start(plan_for(kBless, p)), nullptr);
    const test::CastRun run = runner.run(900);
    EXPECT_EQ(run.phase_frame(2), 31);
    EXPECT_EQ(run.phase_frame(3), 122);
    EXPECT_EQ(run.phase_frame(4), 183);
    EXPECT_EQ(run.phase_frame(5), 184);  // phase 4 applies and goes straight on to the drain
    ASSERT_TRUE(run.done);
    EXPECT_GT(run.done_frame, 184);
    EXPECT_EQ(run.enemy_status[0], kBlessBit);
    EXPECT_EQ(run.enemy_status[1], 0u);
    EXPECT_EQ(run.shots_with(sh::bless_ring_step), 5u);
    EXPECT_EQ(run.sound_count(49), 5U);
    EXPECT_EQ(run.sound_count_in(73, 49), 1U);
    EXPECT_EQ(run.sprites_of_kind(1), 91U);
    EXPECT_EQ(run.sprites_of_kind(3), 61U);
    EXPECT_EQ(run.sound_count_in(184, 10), 1U);
    EXPECT_EQ(run.sound_count(11), 0U);
    EXPECT_EQ(run.camera_moved_at(0), p.slot == 0);
  }
}

TEST(BlessHandlerTest, TargetThatHoldsTheBitKeepsItsFlagsAndHearsSound11) {
  test::CastRunner runner;
  runner.enemy(0).timed_status = kBlessBit | 0x20;
  test::CastPlan plan;
  plan.row = kBless;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(900);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.enemy_status[0], kBlessBit | 0x20);
  EXPECT_EQ(run.sound_count_in(184, 11), 1U);
  EXPECT_EQ(run.sound_count(10), 0U);
}

TEST(BlessHandlerTest, FrameOfFourTicksRisesFourMotesInPhase3) {
  test::CastRunner runner;
  test::CastPlan plan;
  plan.row = kBless;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(400, true, 4);
  ASSERT_TRUE(run.done);
  const int first = run.phase_frame(3) + 1;
  ASSERT_GT(first, 0);
  EXPECT_EQ(run.sprites_of_kind(3, first), 4U);
  EXPECT_EQ(run.enemy_status[0], kBlessBit);
}

}  // namespace
}  // namespace kv::game::battle
