// Tests of the fairy_light and angel_feather handlers: the heal of the caster's living side with its phase
// timing, fairies, drops, sparkles and sparks by power; the camera turn to another ally; the feather's flag with
// its waits, the already-flagged target, a full shot pool and a target that drops out; cast slots and clash
// roles (which neither spell uses).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/handlers/handlers_fairy_light_angel_feather.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle {
namespace {

constexpr int kFairyLightRow = 8;
constexpr int kAngelFeatherRow = 9;
constexpr std::uint32_t kFeatherFlag = 0x2000;

test::CastPlan cast_for(int row, std::int32_t power, int slot = 0, std::int32_t combo = 0) {
  test::CastPlan plan;
  plan.row = row;
  plan.power = power;
  plan.slot = slot;
  plan.combo = combo;
  plan.data = [](test::SpellDataBuilder& b) {
    b.sprites(test::EndingSpriteTables(64, 8));
    b.end();
  };
  return plan;
}

// The heal is 2 x magic + 4 x power + 2200 on each living ally with HP (members start at 500 of 1000 HP), none on
// an ally at 0 HP or the enemies. Fairies: 2 per frame while the count is at most min(power / 30 + 32, 48). Phase 7
// goes on from the fairy count to 61, with min(power / 36 + 2, 4) sparks and motes per ally and frame from power
// -71 up; ring sparkles (min(power / 30 + 2, 8) per ally) from power -59 up.
TEST(FairyLightTest, HealsTheLivingSideWithItsTimingByPower) {
  struct Case {
    std::int32_t power;
    std::int32_t magic;
    std::int32_t heal;        // HP gained by a member at 500 HP
    std::size_t fairies;      // 2 x calls of phase 2
    int fairy_frames;         // calls of phase 2
    std::size_t ring_sparkles_per_ally;
    std::size_t sparks_per_frame_per_ally;
  };
  const Case cases[] = {
      {-500, 0, 200, 18, 9, 0, 0},     // L = 16: 18 > 16 after 9 calls
      {-510, 101, 362, 16, 8, 0, 0},   // L = 15; 202 - 2040 + 2200
      {-60, 0, 500, 32, 16, 0, 1},     // L = 30; 1960 capped at the maximum; one spark and mote per ally
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    test::CastRunner runner(test::StillUnits());
    runner.member(0).stats->set_s16(kStatsSpellPowerNow, static_cast<std::int16_t>(c.magic));
    runner.member(2).stats->set_s32(kStatsHpNow, 0);
    SpellCast* cast = runner.start(cast_for(kFairyLightRow, c.power));
    ASSERT_NE(cast, nullptr);
    const test::CastRun run = runner.run(2000);
    ASSERT_TRUE(run.finished);

    const int p2 = run.phase_frame(2);
    ASSERT_GT(p2, 0);
    EXPECT_EQ(run.phase_frame(3), p2 + c.fairy_frames);
    // Phase 3: 30 frames of wait, then 12 per frame past 1024 (86 calls).
    EXPECT_EQ(run.phase_frame(4), run.phase_frame(3) + 30 + 86);
    // Phase 4: one call (1044); phase 5: 12 per frame past 1536 (42 calls); phase 6: one call.
    EXPECT_EQ(run.phase_frame(5), run.phase_frame(4) + 1);
    EXPECT_EQ(run.phase_frame(6), run.phase_frame(5) + 42);
    EXPECT_EQ(run.phase_frame(7), run.phase_frame(6) + 1);
    const int phase7_calls = 61 - static_cast<int>(c.fairies);
    EXPECT_EQ(run.phase_frame(8), run.phase_frame(7) + phase7_calls);
    // Phase 8: 4 per frame past 256 (65 calls).
    EXPECT_EQ(run.phase_frame(9), run.phase_frame(8) + 65);

    EXPECT_EQ(run.shots_with(&spell_handlers::fairy_light_fairy_step), c.fairies);
    EXPECT_EQ(run.shots_with(&spell_handlers::fairy_light_drop_step), 4u);
    EXPECT_EQ(run.sprites_of_kind(1), 4 * c.ring_sparkles_per_ally);
    EXPECT_EQ(run.shots_with(&spell_handlers::fairy_light_spark_step),
              4 * c.sparks_per_frame_per_ally * static_cast<std::size_t>(phase7_calls));
    EXPECT_EQ(run.sprites_of_kind(7), 4 * c.sparks_per_frame_per_ally * static_cast<std::size_t>(phase7_calls));

    EXPECT_EQ(run.member_damage[0], -c.heal);
    EXPECT_EQ(run.member_damage[1], -c.heal);
    EXPECT_EQ(run.member_damage[2], 0);
    EXPECT_EQ(run.member_damage[3], -c.heal);
    for (int e = 0; e < 3; ++e) EXPECT_EQ(run.enemy_damage[static_cast<std::size_t>(e)], 0);
    EXPECT_EQ(run.sound_count(21), 1u);
    EXPECT_EQ(run.sound_count(59), 1u);
  }
}

// Large powers: the fairy count stops once it passes 48 (50 fairies, 25 calls) and the ring sparkles reach 8 per
// ally; the heal is capped at the members' maximum HP.
TEST(FairyLightTest, FairyCountStopsPastFortyEight) {
  test::CastRunner runner(test::StillUnits());
  SpellCast* cast = runner.start(cast_for(kFairyLightRow, 510));
  ASSERT_NE(cast, nullptr);
  const test::CastRun run = runner.run(2000);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.phase_frame(3), run.phase_frame(2) + 25);
  EXPECT_EQ(run.shots_with(&spell_handlers::fairy_light_fairy_step), 50u);
  EXPECT_EQ(run.sprites_of_kind(1), 4u * 8u);
  for (int m = 0; m < 4; ++m) EXPECT_EQ(run.member_damage[static_cast<std::size_t>(m)], -500) << m;
}

// The camera turns to another ally at the end of the fairies only when at least two allies are living; a cast in
// slot 1 never moves the camera while the slot-0 cast runs. Clash roles change nothing.
TEST(FairyLightTest, CameraTurnNeedsTwoAlliesAndTheCameraOwner) {
  struct Case {
    int slot;
    std::int32_t combo;
    bool lone;
    bool turn;
  };
  const Case cases[] = {{0, 0, false, true}, {0, 0, true, false}, {1, 0, false, false},
                        {0, 2, false, true}, {1, 3, false, false}, {0, 4, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " combo " << c.combo << " lone " << c.lone);
    test::CastRunner runner(test::StillUnits());
    if (c.lone) {
      for (int m = 1; m < 4; ++m) runner.member(m).removed = 1;
    }
    SpellCast* cast = runner.start(cast_for(kFairyLightRow, -500, c.slot, c.combo));
    ASSERT_NE(cast, nullptr);
    const test::CastRun run = runner.run(2000);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.camera_moved_at(run.phase_frame(3)), c.turn);
    if (c.slot == 1) {
      EXPECT_TRUE(run.camera.empty());
    }
    EXPECT_EQ(run.member_damage[0], -200);
    EXPECT_EQ(run.member_damage[1], c.lone ? 0 : -200);
    for (int e = 0; e < 3; ++e) EXPECT_EQ(run.enemy_damage[static_cast<std::size_t>(e)], 0);
  }
}

// angel_feather: phase 1 -> 2 waits 45 frames, the feather's phase 250, then the wings fade over 86 calls before
// the flag. A target that already has the flag gets sound 11 and keeps it; a full shot pool leaves no feather but
// the flag is still set; a target that drops out meanwhile still gets it. Clash roles and slots do not matter.
TEST(AngelFeatherTest, SetsTheFlagAfterTheFeatherWhateverHappens) {
  struct Case {
    int slot;
    std::int32_t combo;
    bool flagged;
    bool full_pool;
    bool target_out;
  };
  const Case cases[] = {{0, 0, false, false, false}, {1, 0, false, false, false}, {0, 1, true, false, false},
                        {0, 3, false, true, false},  {1, 4, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " combo " << c.combo << " flagged " << c.flagged
                                    << " full " << c.full_pool << " out " << c.target_out);
    test::CastRunner runner(test::StillUnits());
    test::CastPlan plan = cast_for(kAngelFeatherRow, 100, c.slot, c.combo);
    plan.target_side = 0;
    plan.target_slot = 1;
    Unit& target = runner.member(1);
    if (c.flagged) target.timed_status |= kFeatherFlag;
    std::vector<Shot*> fillers;
    const auto idle = [](Shot*) {};
    if (c.full_pool) {
      while (Shot* s = shot_spawn_33(+idle)) fillers.push_back(s);
    }
    SpellCast* cast = runner.start(plan);
    ASSERT_NE(cast, nullptr);
    test::CastRun run = runner.run(c.target_out ? 300 : 2000);
    if (c.target_out) {
      target.removed = 1;
      run = runner.run(2000);
    } else {
      const int p2 = run.phase_frame(2);
      ASSERT_GT(p2, 0);
      EXPECT_EQ(run.phase_frame(3), p2 + 46);
      EXPECT_EQ(run.phase_frame(4), run.phase_frame(3) + 251);
      EXPECT_EQ(run.phase_frame(5), run.phase_frame(4) + 86);
      EXPECT_EQ(run.shots_with(&spell_handlers::angel_feather_step), c.full_pool ? 0u : 1u);
      // The always-made camera move of phase 1 -> 2, in either slot.
      EXPECT_TRUE(run.camera_moved_at(p2));
    }
    ASSERT_TRUE(run.finished);
    EXPECT_NE(target.timed_status & kFeatherFlag, 0u);
    EXPECT_EQ(run.sound_count(10), c.flagged ? 0u : 1u);
    EXPECT_EQ(run.sound_count(11), c.flagged ? 1u : 0u);
    for (int m = 0; m < 4; ++m) {
      if (m != 1) {
        EXPECT_EQ(runner.member(m).timed_status & kFeatherFlag, 0u) << m;
      }
      EXPECT_EQ(run.member_damage[static_cast<std::size_t>(m)], 0) << m;
    }
    for (Shot* s : fillers) shot_release(s);
  }
}

}  // namespace
}  // namespace kv::game::battle
