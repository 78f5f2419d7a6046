// Tests of the tractor_beam spell handler played by the cast runner: the widening, lift and drop timing, who is
// lifted and hit under each clash role and cast slot, the landing rings and debris, and two casts at once each
// dropping the units they lifted.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/handlers/handlers_tractor_beam.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle {
namespace {

namespace sh = spell_handlers;

constexpr int kTractorBeam = 21;

// The runners' units stay where the test puts them: their own step would let lifted units fall by themselves.
struct BeamPlay {
  int slot;
  std::int32_t combo;
  std::int32_t power;
  std::int32_t widening;  // calls of phase 1: widest / 12 + 1, widest = power / 2 + 640
  std::int32_t closing;   // calls of phase 4: the beam closes 16 units a call from the widest
};
constexpr BeamPlay kBeamPlays[] = {{0, 0, 100, 58, 44}, {1, 0, 40, 56, 42},  {0, 1, 250, 64, 48},
                                   {1, 2, 100, 58, 44}, {0, 3, -20, 53, 40}, {1, 4, 300, 66, 50}};

// Timing at one tick per frame: phase 0 waits 20 frames; phase 1 widens 12 units a call up to the widest; the
// listing takes one call; the lift 121 (4 units a tick, 484 units); the drop lasts until the beam has closed
// (each lifted unit lands on the 32nd call: 4096 x 32 x 31 / 2 >= (484 - 16 units) x 4096, then stops on the
// next). The hit lands on U's side: the target's side, the caster's own with role 3, nobody with role 1 or 2.
TEST(TractorBeamHandlerTest, PlaysToDoneInEverySlotAndRole) {
  for (const BeamPlay& p : kBeamPlays) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo << " power " << p.power);
    runtime::rng_seed(21);
    test::CastRunner runner(test::StillUnits());
    runner.member(0).stats->set_s16(kStatsSpellPowerNow, 50);
    std::array<std::int32_t, 3> enemy_y{};
    for (int e = 0; e < 3; ++e) enemy_y[static_cast<std::size_t>(e)] = runner.enemy(e).y;
    const std::int32_t member_y = runner.member(0).y;
    test::CastPlan order;
    order.row = kTractorBeam;
    order.slot = p.slot;
    order.combo = p.combo;
    order.power = p.power;
    order.partner_strength = 300;
    ASSERT_NE(runner.start(order), nullptr);
    const test::CastRun run = runner.run(1500);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    // magic 50 / 2 + power / 2 + 600 (role 4 adds nothing: the hit takes the cast's own strength)
    EXPECT_EQ(run.strength, 25 + p.power / 2 + 600);
    ASSERT_EQ(run.phase_frame(1), 0);
    EXPECT_EQ(run.phase_frame(2), 20 + p.widening);
    EXPECT_EQ(run.phase_frame(3), run.phase_frame(2) + 1);
    const bool lifts = p.combo != 1 && p.combo != 2;
    if (lifts) {
      EXPECT_EQ(run.phase_frame(4), run.phase_frame(3) + 121);
      EXPECT_EQ(run.phase_frame(5), run.phase_frame(4) + p.closing);
    } else {
      // Nobody listed: the lift and the drop pass at once.
      EXPECT_EQ(run.phase_frame(4), run.phase_frame(3) + 1);
      EXPECT_EQ(run.phase_frame(5), run.phase_frame(4) + 1);
    }
    const bool enemies_hit = lifts && p.combo != 3;
    for (int e = 0; e < 3; ++e) {
      SCOPED_TRACE(e);
      // Each lifted enemy loses the cast's strength (plus the hit's spread).
      test::ExpectSpellHit(run.enemy_damage[static_cast<std::size_t>(e)], enemies_hit, run.strength, 5000);
      EXPECT_EQ(runner.enemy(e).y, enemy_y[static_cast<std::size_t>(e)]) << "enemy " << e;
    }
    test::ExpectSpellHit(run.member_damage[0], p.combo == 3, run.strength, 500);
    EXPECT_EQ(runner.member(0).y, member_y);
    // One landing ring per lifted unit, at its first landing.
    if (enemies_hit) {
      EXPECT_EQ(run.shots_with(&sh::tractor_beam_ring_step), 3u);
    }
    if (!lifts) {
      EXPECT_EQ(run.shots_with(&sh::tractor_beam_ring_step), 0u);
    }
  }
}

// Debris at each first landing: min(power / 30 + 4, 8) pieces, none from power -120 down.
TEST(TractorBeamHandlerTest, DebrisAtEachLandingFollowsThePower) {
  struct Case {
    std::int32_t power;
    std::size_t per_unit;
  };
  const Case cases[] = {{-120, 0}, {-119, 1}, {0, 4}, {100, 7}, {120, 8}, {400, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    test::CastRunner runner(test::StillUnits());
    test::CastPlan order;
    order.row = kTractorBeam;
    order.power = c.power;
    ASSERT_NE(runner.start(order), nullptr);
    const test::CastRun run = runner.run(1500);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.shots_with(&sh::tractor_beam_ring_step), 3u);
    EXPECT_EQ(run.sprites_of_kind(1), 3 * c.per_unit);
  }
}

// Units in the air, flying, out of action or outside the beam are not lifted; with nobody lifted nothing is hit.
TEST(TractorBeamHandlerTest, OnlyGroundedLivingUnitsInsideTheBeamAreLifted) {
  test::CastRunner runner(test::StillUnits());
  runner.enemy(0).ground_state = 1;           // the target itself, in the air
  runner.enemy(1).hovering = 1;               // flying
  runner.enemy(2).x = runner.enemy(0).x + 700 * 4096;  // beyond the widest beam of power 100 (690 units)
  test::CastPlan order;
  order.row = kTractorBeam;
  ASSERT_NE(runner.start(order), nullptr);
  const test::CastRun run = runner.run(1500);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.phase_frame(4), run.phase_frame(3) + 1);
  EXPECT_EQ(run.shots_with(&sh::tractor_beam_ring_step), 0u);
  for (int e = 0; e < 3; ++e) EXPECT_EQ(run.enemy_damage[static_cast<std::size_t>(e)], 0) << "enemy " << e;
}

// After the lift (484 units up) a unit falls 4096 x (n - 1) in drop call n; it lands once it is within 2 x height
// units of its floor and is put on the floor. Height 0: call 32 lands (496 x 4096 fallen) at 32 x 4096, which is
// at least 49156, so it bounces up at (3 - 131072) >> 2 = -32768 and, rising and falling back, lands again on
// call 49 at -32768 + 17 x 4096 = 36864 and stops. Height 240 (within 480 units): call 4 lands at 16384 and stops.
TEST(TractorBeamHandlerTest, FastLandingsBounceAndSlowOnesStop) {
  struct Case {
    std::int16_t height;
    int landing_call;
    int last_landing_call;
  };
  const Case cases[] = {{0, 32, 49}, {240, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    test::CastRunner runner(test::StillUnits());
    for (int e = 0; e < 3; ++e) runner.enemy(e).height = c.height;
    Unit& v = runner.enemy(0);
    const std::int32_t base = v.y;
    test::CastPlan order;
    order.row = kTractorBeam;
    SpellCast* cast = runner.start(order);
    ASSERT_NE(cast, nullptr);
    for (int f = 0; f < 1000 && cast->phase != 4; ++f) runner.run(1, false);
    ASSERT_EQ(cast->phase, 4);
    ASSERT_EQ(v.y, base - 484 * 4096);
    std::vector<std::int32_t> heights;  // y - base after each drop call
    for (int call = 1; call <= 60; ++call) {
      runner.run(1, false);
      heights.push_back(v.y - base);
    }
    const auto at = [&](int call) { return heights[static_cast<std::size_t>(call - 1)]; };
    EXPECT_LT(at(c.landing_call - 1), 0);
    EXPECT_EQ(at(c.landing_call), 0);
    if (c.last_landing_call > c.landing_call) {
      EXPECT_EQ(at(c.landing_call + 1), -32768);
      EXPECT_LT(at(c.last_landing_call - 1), 0);
    }
    for (int call = c.last_landing_call; call <= 60; ++call) EXPECT_EQ(at(call), 0) << "call " << call;
  }
}

// Mend: two casts at once each keep their own lift table, so the later cast's listing does not strand the units
// the earlier one lifted in the air. Cast A (slot 0) lifts the enemies; cast B (slot 1), started while A's lift
// runs, lifts the party members around member 1. Every unit comes back to its floor and every lifted one is hit.
TEST(TractorBeamHandlerTest, TwoCastsAtOnceDropEveryUnitTheyLifted) {
  test::CastRunner runner(test::StillUnits());
  std::array<std::int32_t, 3> enemy_y{};
  std::array<std::int32_t, 4> member_y{};
  for (int e = 0; e < 3; ++e) enemy_y[static_cast<std::size_t>(e)] = runner.enemy(e).y;
  for (int m = 0; m < 4; ++m) member_y[static_cast<std::size_t>(m)] = runner.member(m).y;
  test::CastPlan a;
  a.row = kTractorBeam;
  SpellCast* first = runner.start(a);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->slot, 0);
  // A lists at frame 78 and lifts until frame 199; B starts at frame 100 and lists at frame 178.
  runner.run(100, false);
  ASSERT_EQ(first->phase, 3);
  test::CastPlan b;
  b.row = kTractorBeam;
  b.caster_side = 1;
  b.caster_slot = 1;
  b.target_side = 0;
  b.target_slot = 1;
  SpellCast* second = runner.start(b);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->slot, 1);
  const test::CastRun run = runner.run(2000);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ(runner.enemy(e).y, enemy_y[static_cast<std::size_t>(e)]) << "enemy " << e;
  }
  for (int m = 0; m < 4; ++m) {
    EXPECT_EQ(runner.member(m).y, member_y[static_cast<std::size_t>(m)]) << "member " << m;
  }
  EXPECT_GT(run.member_damage[1], 0);  // B's target, lifted and hit by B
  // A's hit came before B's run was recorded: the enemies' HP fell during the first run or this one.
  for (int e = 0; e < 3; ++e) EXPECT_LT(runner.enemy(e).stats->s32(28), 5000) << "enemy " << e;
}

}  // namespace
}  // namespace kv::game::battle
