// Black saber played through whole casts: the blade hits each unit of the target's side on its way once, with the
// caster's strength (plus the partner's in clash role 4), and leaves a unit off its way alone.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/battle/spells/handlers/handlers_black_saber.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace {

namespace kt = kv::test;
namespace sh = kv::game::battle::spell_handlers;

constexpr int kBlackSaberPlayRow = 5;

// The caster (member 0) at (0, 1500) aims at enemy 0 at (0, -1000); enemy 1 stands on the blade's way at (0, 0),
// enemy 2 well off it at (1200, -1000); the other members stand beside the caster.
// Every unit gets a body box of 16 units around its feet and 64 units up, where the blade's box can find it.
void BlackSaberPlaceLine(kt::CastRunner& runner) {
  kt::PlaceFight(runner, {{{0, 1500}, {-600, 1500}, {600, 1500}, {1200, 1500}}}, {{{0, -1000}, {0, 0}, {1200, -1000}}},
                 400);
  constexpr std::int32_t kBox = 16 * 4096;
  for (int side = 0; side < 2; ++side) {
    for (int slot = 0; slot < (side == 0 ? 4 : 3); ++slot) {
      kv::game::battle::Unit& u = runner.unit(side, slot);
      u.boxes[0] = {kv::game::battle::Vec4{u.x - kBox, u.y - 4 * kBox, u.z - kBox, 0},
                    kv::game::battle::Vec4{u.x + kBox, u.y, u.z + kBox, 0}};
      u.box_valid = 1;
    }
  }
}

TEST(BlackSaberPlay, BladeHitsEachEnemyOnItsWayOnceWithHalfTheMagicPlusAQuarterOfThePowerPlus500) {
  struct SaberCase {
    std::int32_t combo;
    std::int32_t strength;  // 400 / 2 + 100 / 4 + 500, plus the partner's 300 in role 4
  };
  for (const SaberCase c : {SaberCase{0, 725}, SaberCase{4, 1025}}) {
    SCOPED_TRACE(c.combo);
    kt::CastRunner runner(kt::StillUnits());
    BlackSaberPlaceLine(runner);
    ASSERT_NE(runner.start(kt::PlanFor(kBlackSaberPlayRow, 100, c.combo, 0, 300)), nullptr);
    const kt::CastRun run = runner.run(1500);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.shots_with(&sh::black_saber_blade_step), 1u);
    // The blade stays inside a unit's box for several frames; each unit still takes one hit only.
    kt::ExpectSpellHit(run.enemy_damage[0], true, c.strength, 5000);
    kt::ExpectSpellHit(run.enemy_damage[1], true, c.strength, 5000);
    EXPECT_EQ(run.enemy_damage[2], 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run.member_damage[static_cast<std::size_t>(i)], 0) << "member " << i;
    // Sound 75 with each of the two hits (one unit a frame), sound 52 as the blade leaves.
    EXPECT_EQ(run.sound_count(75), 2u);
    EXPECT_EQ(run.sound_count(52), 1u);
  }
}

}  // namespace
