// Tests of the wind_of_destruction spell handler, played by the cast runner from phase 0 to its finish: the phase
// timing at one tick per frame, the sparks, sprites and rings it makes, the blow on every living party member, the
// caster's double, the pause, the falling spark's path and the rings read from the spell's code module.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/spells/handlers/handlers_wind_of_destruction.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/byte_writer.h"

namespace kv::game::battle {
namespace {

namespace wp = wind_of_destruction_detail;

constexpr int kWind = 52;
using kv::test::kUnit;

// The caster's attack (stats offset 46) 100 and the damage factor of affinity 0 (the members' resistance to the
// blow's element 8) x1, so that the blow does (100 x 896) >> 8 = 350 plus a random tenth: 350..384.
constexpr std::int32_t kBlowLow = 350;
constexpr std::int32_t kBlowHigh = 384;
void arm_storm_caster(test::CastRunner& runner) {
  runner.harness().install_program_image(test::BattleProgramImage().math_tables().affinity_factor(0, 2));
  runner.enemy(0).stats->set_s16(46, 100);
}

// WideSounds: sound effects up to 90 are known to the probe (the storm plays 69 and 70).
using kv::test::WideSounds;

using kv::test::KnockOut;

test::CastPlan enemy_cast(int slot, std::int32_t combo, std::int32_t power) {
  test::CastPlan order;
  order.row = kWind;
  order.caster_side = 1;
  order.target_side = 0;
  order.slot = slot;
  order.combo = combo;
  order.power = power;
  order.partner_strength = 55;
  return order;
}

using kv::test::RunToPhase;

// Timing at one tick per frame, counted from the frame L that leaves the load wait (phase 1): the lightning
// phase ends when its counter reaches 121 (L + 121); the caster's grey level climbs 4 a frame past 128 (33
// frames); phase 3 passes 240 (241 frames); phase 4 passes 240 (241 frames) and then waits 60 frames, so phase 5
// runs 61 frames after; phase 6 passes 240 (241 frames); phase 7 climbs 2 a frame past 127 (64 frames).
TEST(WindOfDestructionTest, PlaysToTheBlowOnEveryMemberInEverySlotRoleAndPower) {
  struct Play {
    int slot;
    std::int32_t combo;
    std::int32_t power;
  };
  // The spell reads neither the clash role nor the power: the timing and the blow stay the same.
  for (const Play& p : {Play{0, 0, 100}, Play{1, 0, 0}, Play{0, 1, 250}, Play{1, 2, 100}, Play{0, 3, -20},
                        Play{1, 4, 300}}) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo << " power " << p.power);
    test::CastRunner runner(WideSounds());
    arm_storm_caster(runner);
    ASSERT_NE(runner.start(enemy_cast(p.slot, p.combo, p.power)), nullptr);
    const test::CastRun run = runner.run(2000);
    const int l = run.phase_frame(1);
    ASSERT_GE(l, 0);
    EXPECT_EQ(run.phase_frame(2), l + 121);
    EXPECT_EQ(run.phase_frame(3), l + 154);
    EXPECT_EQ(run.phase_frame(4), l + 395);
    EXPECT_EQ(run.phase_frame(5), l + 636);
    EXPECT_EQ(run.phase_frame(6), l + 697);
    EXPECT_EQ(run.phase_frame(7), l + 938);
    EXPECT_EQ(run.phase_frame(8), l + 1002);
    ASSERT_TRUE(run.done);
    EXPECT_GT(run.done_frame, l + 1002);
    EXPECT_TRUE(run.finished);

    // The blow lands on every party member; no enemy is touched.
    for (std::int32_t d : run.member_damage) {
      EXPECT_GE(d, kBlowLow);
      EXPECT_LE(d, kBlowHigh);
    }
    EXPECT_EQ(run.enemy_damage, (std::array<std::int32_t, 8>{}));

    // 12 gathering sparks, 12 falling sparks, one funnel spark per frame of phase 4 (241 frames).
    EXPECT_EQ(run.shots_with(wp::wind_gather_step), 12u);
    EXPECT_EQ(run.shots_with(wp::wind_fall_step), 12u);
    EXPECT_EQ(run.shots_with(wp::wind_funnel_step), 241u);
    // Three module rings and the ground ring as the sphere rises.
    EXPECT_EQ(run.shots_of_kind(17, l + 697), 4U);
    // 56 storm sprites (kinds 16..19) as the sparks fall.
    EXPECT_EQ(run.sprites_of_kinds(16, 19, l + 395), 56U);
    // The opening sound, the rising caster's 33 and the three sounds of the first falling spark.
    EXPECT_EQ(run.sound_count(40), 1U);
    EXPECT_EQ(run.sound_count(41), 1U);
    EXPECT_EQ(run.sound_count(70), 1U);
    EXPECT_EQ(run.sound_count(69), 1U);
    EXPECT_EQ(run.sound_count(45), 2U);
    EXPECT_EQ(run.sound_count(42), 1U);
    // The double lived with the cast only.
    EXPECT_EQ(wp::wind_double_count(), 0u);
  }
}

TEST(WindOfDestructionTest, TheBlowSkipsMembersOutOfTheFight) {
  struct Case {
    const char* name;
    std::vector<int> out;  // party slots knocked out before the cast
  };
  const Case cases[] = {{"one member out", {2}}, {"one member left", {0, 2, 3}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::CastRunner runner;
    arm_storm_caster(runner);
    for (int s : k.out) KnockOut(runner.member(s));
    test::CastPlan order = enemy_cast(0, 0, 100);
    order.target_slot = 1;
    ASSERT_NE(runner.start(order), nullptr);
    const test::CastRun run = runner.run(2000);
    ASSERT_TRUE(run.done);
    for (int i = 0; i < 4; ++i) {
      const bool out = std::find(k.out.begin(), k.out.end(), i) != k.out.end();
      if (out) {
        EXPECT_EQ(run.member_damage[static_cast<std::size_t>(i)], 0) << i;
      } else {
        EXPECT_GE(run.member_damage[static_cast<std::size_t>(i)], kBlowLow) << i;
        EXPECT_LE(run.member_damage[static_cast<std::size_t>(i)], kBlowHigh) << i;
      }
    }
  }
}

TEST(WindOfDestructionTest, ACasterWithASecondBodyKeepsNoDouble) {
  struct Case {
    const char* name;
    bool tobrin;
    std::size_t doubles;  // entries while the cast draws the double
  };
  for (const Case& k : {Case{"plain caster", false, 1u}, Case{"caster with a second body", true, 0u}}) {
    SCOPED_TRACE(k.name);
    test::CastRunnerOptions options;
    if (k.tobrin) options.make_enemy = [](int slot) { return slot == 0 ? create_enemy_tobrin() : nullptr; };
    test::CastRunner runner(options);
    ASSERT_NE(runner.start(enemy_cast(0, 0, 100)), nullptr);
    ASSERT_TRUE(RunToPhase(runner, 2, 400));
    EXPECT_EQ(wp::wind_double_count(), k.doubles);
    const test::CastRun run = runner.run(2000);
    EXPECT_TRUE(run.done);
    EXPECT_EQ(wp::wind_double_count(), 0u);
  }
}

TEST(WindOfDestructionTest, PauseScrollsTheCurtainsAndHoldsEverythingElse) {
  test::CastRunner runner;
  ASSERT_NE(runner.start(enemy_cast(0, 0, 100)), nullptr);
  ASSERT_TRUE(RunToPhase(runner, 1, 400));
  runner.run(10, false);
  SpellCast* cast = runner.cast();
  ASSERT_NE(cast, nullptr);
  const std::int32_t counter = cast->count_b;
  const std::int32_t scroll = cast->count_g;
  const std::int32_t angle = cast->count_e;
  struct Case {
    const char* name;
    std::uint8_t flag;
  };
  for (const Case& k : {Case{"paused", kFlagPaused}, Case{"hit pause", kFlagFrozen}}) {
    SCOPED_TRACE(k.name);
    const std::int32_t before = cast->count_g;
    battle_globals().flags = static_cast<std::uint8_t>(battle_globals().flags | k.flag);
    runner.run(5, false);
    battle_globals().flags = static_cast<std::uint8_t>(battle_globals().flags & ~k.flag);
    EXPECT_EQ(cast->count_g, (before + 5 * 64) % 1200);
    EXPECT_EQ(cast->count_b, counter);
    EXPECT_EQ(cast->count_e, angle);
    EXPECT_EQ(cast->phase, 1);
  }
  EXPECT_EQ(cast->count_g, (scroll + 10 * 64) % 1200);
  runner.run(1, false);
  EXPECT_EQ(cast->count_b, counter + 1);
}

// A falling spark's path, one call of its callback at a time: the radius grows by 4 a tick (up to 960) while the
// centre's y is at most -1500.0, shrinks by 12 a tick below that, and the centre sinks 16.0 a tick; the spark ends
// on the step that takes the centre past -500.0.
TEST(WindOfDestructionTest, AFallingSparkWidensThenNarrowsAndEndsBelowItsLine) {
  struct Case {
    const char* name;
    std::int32_t centre_y;  // whole units
    std::int32_t radius;
    std::int32_t ticks;
    std::int32_t radius_after;
    bool ends;
  };
  const Case cases[] = {
      {"high: widens", -2000, 32, 1, 36, false},
      {"at -1500.0: still widens", -1500, 100, 2, 108, false},
      {"capped at 960", -3000, 958, 1, 960, false},
      {"below -1500.0: narrows", -1499, 500, 1, 488, false},
      {"reaching -500.0 stays", -516, 500, 1, 488, false},
      {"passing -500.0 ends", -515, 500, 1, 488, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::CastRunner runner;
    battle_globals().ticks = k.ticks;
    Shot* shot = shot_spawn_33(wp::wind_fall_step);
    ASSERT_NE(shot, nullptr);
    shot->param1 = k.centre_y * kUnit;
    shot->work2 = k.radius;
    wp::wind_fall_step(shot);
    EXPECT_EQ(shot->work2, k.radius_after);
    EXPECT_EQ(shot->kind == 0, k.ends);
    if (!k.ends) {
      EXPECT_EQ(shot->param1, (k.centre_y + 16 * k.ticks) * kUnit);
      EXPECT_EQ(wp::wind_trail_count(), 1u);
      shot_release(shot);
    } else {
      // The trail lost its entry and stops.
      EXPECT_EQ(wp::wind_trail_count(), 0u);
    }
    battle_globals().ticks = 1;
  }
}

TEST(WindOfDestructionTest, FallingSparksTrailRibbonsThatStopWithThem) {
  test::CastRunner runner;
  ASSERT_NE(runner.start(enemy_cast(0, 0, 100)), nullptr);
  ASSERT_TRUE(RunToPhase(runner, 4, 800));
  runner.run(1, false);
  EXPECT_EQ(wp::wind_trail_count(), 12u);
  std::size_t trails = 0;
  for (Task* t : effect_tasks()) {
    if (auto* trail = dynamic_cast<RibbonTrail*>(t); trail != nullptr && trail->stop == 0) {
      ++trails;
      EXPECT_EQ(trail->length, 16);
      EXPECT_EQ(trail->owned, 1);
      ASSERT_NE(trail->back_ref, nullptr);
      EXPECT_EQ(*trail->back_ref, trail);
    }
  }
  EXPECT_EQ(trails, 12u);
  const test::CastRun run = runner.run(2000);
  EXPECT_TRUE(run.done);
  EXPECT_EQ(wp::wind_trail_count(), 0u);
}

// The three rings of phase 5 take their height, width, radius, growth and palette row from the module's tables.
TEST(WindOfDestructionTest, RingsComeFromTheModuleTables) {
  test::CastRunner runner;
  SpellCast* cast = runner.start(enemy_cast(0, 0, 100));
  ASSERT_NE(cast, nullptr);
  ASSERT_TRUE(RunToPhase(runner, 5, 1200));
  const std::array<std::int16_t, 3> heights = {-100, -300, 20};
  const std::array<std::int16_t, 3> widths = {400, 640, 100};
  const std::array<std::int16_t, 3> radii = {200, 1000, 64};
  const std::array<std::uint8_t, 3> growths = {8, 16, 48};
  const std::array<std::uint8_t, 3> palettes = {2, 5, 7};
  ASSERT_GE(cast->module_bytes.size(), 0x1E5Bu);
  for (std::size_t k = 0; k < 3; ++k) {
    test::bytes::put16(cast->module_bytes, 0x1E3C + 2 * k, static_cast<std::uint16_t>(heights[k]));
    test::bytes::put16(cast->module_bytes, 0x1E44 + 2 * k, static_cast<std::uint16_t>(widths[k]));
    test::bytes::put16(cast->module_bytes, 0x1E4C + 2 * k, static_cast<std::uint16_t>(radii[k]));
    cast->module_bytes[0x1E54 + k] = growths[k];
    cast->module_bytes[0x1E58 + k] = palettes[k];
  }
  ASSERT_TRUE(RunToPhase(runner, 6, 200));
  std::vector<const Shot*> rings;
  for (unsigned i = 0; i < kShotPoolSize; ++i) {
    const Shot* s = shot_at(i);
    if (s != nullptr && s->kind == 17) rings.push_back(s);
  }
  ASSERT_EQ(rings.size(), 4u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const auto it = std::find_if(rings.begin(), rings.end(), [&](const Shot* s) { return s->y == heights[k] * kUnit; });
    ASSERT_NE(it, rings.end());
    const Shot& s = **it;
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.param0, widths[k]);
    EXPECT_EQ(s.work4, radii[k] + growths[k]);  // one frame of growth has run
    EXPECT_EQ(s.work2, growths[k]);
    EXPECT_EQ(s.work1, palettes[k]);
    EXPECT_EQ(s.param2, 3);
  }
  // The ground ring.
  EXPECT_TRUE(std::any_of(rings.begin(), rings.end(), [](const Shot* s) {
    return s->y == -50 * kUnit && s->param0 == 500 && s->param1 == 328 && s->work4 == 480 + 32;
  }));
}

// A fight that ends mid-cast (both cast slots emptied, as the battle's end does) leaves neither the double nor a
// trail entry behind for a later cast or shot at the same address.
TEST(WindOfDestructionTest, AFightEndingMidCastLeavesNoEntries) {
  test::CastRunner runner;
  ASSERT_NE(runner.start(enemy_cast(0, 0, 100)), nullptr);
  ASSERT_TRUE(RunToPhase(runner, 4, 800));
  runner.run(1, false);
  ASSERT_EQ(wp::wind_double_count(), 1u);
  ASSERT_EQ(wp::wind_trail_count(), 12u);
  spell_cast_reset();
  EXPECT_EQ(wp::wind_double_count(), 0u);
  EXPECT_EQ(wp::wind_trail_count(), 0u);
  for (Task* t : effect_tasks()) {
    if (auto* trail = dynamic_cast<RibbonTrail*>(t); trail != nullptr) {
      EXPECT_EQ(trail->back_ref, nullptr);
      EXPECT_EQ(trail->stop, 1);
    }
  }
}

// Lightning strikes in a frame of phase 1 exactly when that frame's first draw, & 0x7FFF, is at most 6143: one roll
// a frame whatever the frame's ticks.
TEST(WindOfDestructionTest, LightningRollsOnceAFrameWhateverTheTicks) {
  for (const std::int32_t ticks : {1, 2}) {
    SCOPED_TRACE(ticks);
    test::CastRunnerOptions options;
    options.update_units = false;
    test::CastRunner runner(options);
    ASSERT_NE(runner.start(enemy_cast(0, 0, 100)), nullptr);
    ASSERT_TRUE(RunToPhase(runner, 1, 400));
    int strikes = 0;
    for (int frame = 0; frame < 50; ++frame) {
      const test::CastRun run = runner.run(1, false, ticks);
      ASSERT_FALSE(run.draws.empty());
      const bool roll = (run.draws[0] & 0x7FFF) <= 6143;
      EXPECT_EQ(run.sprites_of_kinds(22, 24, 0), roll ? 1U : 0U) << frame;
      EXPECT_EQ(run.sprites_of_kind(25, 0), roll ? 2U : 0U) << frame;
      strikes += roll ? 1 : 0;
    }
    EXPECT_GT(strikes, 0);
  }
}

}  // namespace
}  // namespace kv::game::battle
