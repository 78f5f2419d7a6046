// Tests of the shadow_flare and light_cross handlers, played by the cast runner from phase 0 to their finish:
// timing, the bolt and cross emitters by power and ticks, the bursts under the clash roles and the final hits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "game/battle/spells/handlers/handlers_shadow_flare_light_cross.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle {
namespace {

constexpr int kShadowFlareRow = 39;
constexpr int kLightCrossRow = 44;
using kv::test::kCasterMagic;

/// A cast runner with the units standing still and the casters' magic set.
struct RainFight {
  RainFight() { test::SetCastersMagic(runner, kCasterMagic); }
  RainFight(const RainFight&) = delete;
  RainFight& operator=(const RainFight&) = delete;

  static test::CastPlan plan(int row, std::int32_t power, std::int32_t combo, int slot) {
    return test::PlanFor(row, power, combo, slot, 1000);
  }

  test::CastRunner runner{test::StillUnits()};
};

using kv::test::CountKind;

/// The opponents (the caster's own side under clash role 3, at most half their HP) take the final hit; nobody
/// under clash roles 1 and 2.
void expect_final_hit(const test::CastRun& run, std::int32_t combo, std::int32_t strength) {
  const bool hits = combo != 1 && combo != 2;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("enemy " + std::to_string(i));
    test::ExpectSpellHit(run.enemy_damage[i], hits && combo != 3, strength, 5000);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("member " + std::to_string(i));
    if (hits && combo == 3) {
      EXPECT_GT(run.member_damage[i], 0);
    } else {
      EXPECT_EQ(run.member_damage[i], 0);
    }
  }
}

TEST(ShadowFlareTest, PlaysToTheEndByPowerClashRoleAndSlot) {
  struct Case {
    const char* name;
    std::int32_t power;
    std::int32_t combo;
    int slot;
    std::size_t bolts;  // P = max(12 - power / 20, 4): a bolt once more than P ticks have gathered, 121 frames
  };
  const Case cases[] = {
      // P 12: bolts at 13, 25, ... 121.
      {"power 0", 0, 0, 0, 10},
      // P 4: bolts at 5, 9, ... 121.
      {"power 160", 160, 0, 0, 30},
      {"power 1000 keeps P at 4", 1000, 0, 0, 30},
      {"slot 1", 0, 0, 1, 10},
      {"clash role 1", 0, 1, 0, 10},
      {"clash role 2", 0, 2, 1, 10},
      {"clash role 3: bolts fly on from the midpoint", 0, 3, 0, 10},
      {"clash role 4", 0, 4, 0, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RainFight fight;
    ASSERT_NE(fight.runner.start(RainFight::plan(kShadowFlareRow, k.power, k.combo, k.slot)), nullptr);
    const test::CastRun run = fight.runner.run(3000);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    // Phase 0 waits 20; the bolts run until their counter passes 120; phase 3 waits 4 and the collapse 90, then
    // falls from 256 by 2 a frame below 0.
    EXPECT_EQ(run.phase_frame(3) - run.phase_frame(2), 121);
    EXPECT_EQ(run.phase_frame(4) - run.phase_frame(3), 5);
    EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), 90 + 129);
    EXPECT_EQ(run.shots_with(spell_handlers::shadow_flare_bolt_step), k.bolts);
    // Every bolt lands somewhere with a ring, a scorch mark and sound 80 (the cast does not wait for the last
    // ones: they land after its end).
    const test::CastRun after = fight.runner.run(300, false);
    EXPECT_EQ(CountKind(run.shots, 17) + CountKind(after.shots, 17), k.bolts);
    EXPECT_EQ(CountKind(run.sprites, 52) + CountKind(after.sprites, 52), k.bolts);
    EXPECT_EQ(run.sound_count(80) + after.sound_count(80), k.bolts);
    EXPECT_EQ(run.sound_count(56), k.bolts);
    // Sound 75 at the end only without a partner of clash role 1 or 4.
    EXPECT_EQ(run.sound_count(75), k.combo == 1 || k.combo == 4 ? 0u : 1u);

    const std::int32_t strength = kCasterMagic + k.power + 1550 + (k.combo == 4 ? 1000 : 0);
    EXPECT_EQ(run.strength, strength);
    expect_final_hit(run, k.combo, strength);
  }
}

TEST(LightCrossTest, PlaysToTheEndByPowerTicksClashRoleAndSlot) {
  struct Case {
    const char* name;
    std::int32_t power;
    std::int32_t ticks;
    std::int32_t combo;
    int slot;
    int rain_frames;     // until the counter passes 280 at `ticks` a frame
    std::size_t crosses;  // 2 x power + 10,000 a frame, a cross per 0x8000
  };
  const Case cases[] = {
      {"power 0", 0, 1, 0, 0, 281, 85},
      {"power 1000", 1000, 1, 0, 0, 281, 102},
      // The screen bars (240 ticks and a fade) outlive this cast, which lets go of them as it ends.
      {"2 ticks a frame: same rate per frame, half the frames", 0, 2, 0, 0, 141, 43},
      {"slot 1", 0, 1, 0, 1, 281, 85},
      {"clash role 1: bursts without rings", 0, 1, 1, 0, 281, 85},
      {"clash role 2: no bursts", 0, 1, 2, 1, 281, 85},
      {"clash role 3: on to a random point, then a full burst", 0, 1, 3, 0, 281, 85},
      {"clash role 4", 0, 1, 4, 0, 281, 85},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RainFight fight;
    ASSERT_NE(fight.runner.start(RainFight::plan(kLightCrossRow, k.power, k.combo, k.slot)), nullptr);
    const test::CastRun run = fight.runner.run(3000, true, k.ticks);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    const int p1 = run.phase_frame(1);
    ASSERT_GE(p1, 0);
    // Phases 0, 1 and 2 wait 30 ticks each.
    const int wait = 30 / k.ticks + 1;
    EXPECT_EQ(run.phase_frame(2) - p1, wait);
    EXPECT_EQ(run.phase_frame(3) - run.phase_frame(2), wait);
    EXPECT_EQ(run.phase_frame(4) - run.phase_frame(3), wait);
    EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), k.rain_frames);
    EXPECT_EQ(run.shots_with(spell_handlers::light_cross_cross_step), k.crosses);
    const bool burst = k.combo != 2;
    const bool rings = k.combo != 1 && k.combo != 2;
    EXPECT_EQ(CountKind(run.shots, 17), rings ? 2 * k.crosses : 0u);
    EXPECT_EQ(run.sound_count(80), burst ? k.crosses : 0u);
    EXPECT_EQ(spell_handlers::light_cross_model_count(), 0u);
    // Whatever outlives the cast plays on without it (sanitizers watch the reads).
    (void)fight.runner.run(200, false, k.ticks);

    const std::int32_t strength = kCasterMagic / 4 + k.power / 4 + 250 + (k.combo == 4 ? 1000 : 0);
    EXPECT_EQ(run.strength, strength);
    expect_final_hit(run, k.combo, strength);
  }
}

}  // namespace
}  // namespace kv::game::battle
