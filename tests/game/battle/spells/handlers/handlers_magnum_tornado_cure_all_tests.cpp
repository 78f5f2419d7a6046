// Tests of the magnum_tornado and cure_all handlers, played by CastRunner from phase 0 to done: the funnel's
// timing and the units within its strike radius, the debris per unit hit, cure_all's gathering sparkles, its orb
// and the heal of the caster's own side.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/handlers/handlers_magnum_tornado_cure_all.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle {
namespace {

constexpr int kMagnumTornadoRow = 2;
constexpr int kCureAllRow = 3;
constexpr std::int16_t kTornadoMagic = 48;

// Members with room to heal (500 of 9999 HP) and enemies with 5000 HP, all with the same magic; sound ids up to
// 127 known to the probe.
test::CastRunnerOptions fixture_units() {
  test::CastRunnerOptions o;
  o.sound_effects = 128;
  o.party = std::vector<test::PartyRecordBuilder>(
      4, test::PartyRecordBuilder().id(1).hp(9999, 9999, 500).mp(999, 999, 999).heal_bonus(kTornadoMagic));
  o.enemies = std::vector<test::PartyRecordBuilder>(
      3, test::PartyRecordBuilder().id(17).hp(9999, 9999, 5000).heal_bonus(kTornadoMagic));
  return o;
}

// Spell sprites whose animations end after a few ticks, so the gusts (spawned without a fade) end too.
void ending_sprites(test::SpellDataBuilder& b) {
  b.sprites(test::EndingSpriteTables(8, 4));
  b.end();
}

// ---- magnum_tornado ----

// The fixture's units stand at x = 200 + 60 slot, z = 40 slot - 60 units (party mirrored in x), so slot 1 is 72.1
// units and slot 2 144.2 units from slot 0. The ring width is min(power / 2 + 100, 200) units and the strike
// radius five widths: power 100 reaches 750 units, -170 reaches 75, -180 reaches 50, -200 nothing, and below -200
// the width is negative, so the strike reaches nobody (its debris rule for powers under -239 never comes into play).
struct TornadoCase {
  std::int32_t power;
  int slot;
  std::int32_t combo;
  std::array<bool, 3> enemies_hit;
  std::array<bool, 3> members_hit;
};

TEST(MagnumTornadoTest, PlaysToDoneAndHitsTheUnitsWithinFiveRingWidthsOfTheFoot) {
  constexpr std::array<bool, 3> kAll{true, true, true};
  constexpr std::array<bool, 3> kNone{false, false, false};
  for (const TornadoCase c :
       {TornadoCase{100, 0, 0, kAll, kNone}, TornadoCase{100, 1, 0, kAll, kNone},
        TornadoCase{-170, 0, 0, {true, true, false}, kNone}, TornadoCase{-180, 1, 0, {true, false, false}, kNone},
        TornadoCase{-200, 0, 0, kNone, kNone}, TornadoCase{-240, 0, 0, kNone, kNone},
        TornadoCase{100, 0, 1, kNone, kNone},
        TornadoCase{100, 1, 2, kNone, kNone}, TornadoCase{-170, 0, 3, kNone, {true, true, false}},
        TornadoCase{-170, 0, 4, {true, true, false}, kNone}}) {
    test::CastRunner runner(fixture_units());
    test::CastPlan plan;
    plan.row = kMagnumTornadoRow;
    plan.data = ending_sprites;
    plan.power = c.power;
    plan.slot = c.slot;
    plan.combo = c.combo;
    plan.partner_strength = 1000;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(1200);
    SCOPED_TRACE(testing::Message() << "power " << c.power << " slot " << c.slot << " combo " << c.combo);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    // Growth: the strike comes once the counter passes 240 (241 calls); the fade from 96, begun in the strike's
    // call, goes below 0 96 calls later.
    EXPECT_EQ(run.phase_frame(3) - run.phase_frame(2), 241);
    EXPECT_EQ(run.phase_frame(4) - run.phase_frame(3), 1);
    EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), 96);
    // The strength is worked out afresh every call; the strike adds the partner's (role 4) for its hit, which
    // deals the strength plus a random tenth at most.
    const std::int32_t strength = kTornadoMagic / 4 + c.power / 4 + 400;
    EXPECT_EQ(run.strength, strength);
    const std::int32_t hit = c.combo == 4 ? strength + 1000 : strength;
    std::size_t hits = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(run.enemy_damage[i] > 0, c.enemies_hit[i]) << "enemy " << i;
      EXPECT_EQ(run.member_damage[i] > 0, c.members_hit[i]) << "member " << i;
      for (const std::int32_t d : {run.enemy_damage[i], run.member_damage[i]}) {
        if (d == 0) continue;
        EXPECT_GE(d, hit) << i;
        EXPECT_LT(d, hit + hit / 10) << i;
      }
      hits += (c.enemies_hit[i] ? 1 : 0) + (c.members_hit[i] ? 1 : 0);
    }
    EXPECT_EQ(run.member_damage[3] > 0, false);
    // One ring per unit hit; the strike sounds only when someone is hit.
    EXPECT_EQ(run.shots_of_kind(17), hits);
    EXPECT_EQ(run.sound_count(75), hits != 0 ? 1u : 0u);
  }
}

// At 2 ticks a frame the growth counter passes 240 after 121 calls and the fade (96, less 2 in the strike's
// call) goes below 0 after 48 more.
TEST(MagnumTornadoTest, TimingScalesWithTheFramesTicks) {
  test::CastRunner runner(fixture_units());
  test::CastPlan plan;
  plan.row = kMagnumTornadoRow;
  plan.data = ending_sprites;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(1200, true, 2);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.phase_frame(3) - run.phase_frame(2), 121);
  EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), 48);
}

// Debris per unit hit: min(power / 40 + 6, 12).
TEST(MagnumTornadoTest, DebrisPerUnitHitFollowsThePower) {
  struct Case {
    std::int32_t power;
    std::size_t per_unit;
  };
  for (const Case c : {Case{0, 6}, Case{100, 8}, Case{240, 12}, Case{400, 12}}) {
    test::CastRunner runner(fixture_units());
    test::CastPlan plan;
    plan.row = kMagnumTornadoRow;
    plan.data = ending_sprites;
    plan.power = c.power;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(1200);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.sprites_of_kind(1), 3 * c.per_unit) << c.power;
  }
}

// ---- cure_all ----

struct CureCase {
  std::int32_t power;
  int caster_side;
  int slot;
  std::int32_t combo;
  std::size_t gather_per_unit;
};

// Every living unit of the caster's own side gains 1200 + magic + power, whatever the clash role; the other side
// is untouched. Gathering sparkles: min(power / 30 + 2, 6) per living unit, none below -59.
TEST(CureAllTest, HealsTheCastersOwnSideInEveryClashRole) {
  for (const CureCase c : {CureCase{100, 0, 0, 0, 5}, CureCase{100, 0, 1, 0, 5}, CureCase{-60, 0, 0, 0, 0},
                           CureCase{-59, 0, 0, 1, 1}, CureCase{200, 0, 1, 2, 6}, CureCase{0, 0, 0, 3, 2},
                           CureCase{30, 0, 0, 4, 3}, CureCase{100, 1, 0, 0, 5}}) {
    test::CastRunner runner(fixture_units());
    test::CastPlan plan;
    plan.row = kCureAllRow;
    plan.power = c.power;
    plan.slot = c.slot;
    plan.combo = c.combo;
    plan.caster_side = c.caster_side;
    plan.target_side = c.caster_side;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(1200);
    SCOPED_TRACE(testing::Message() << "power " << c.power << " side " << c.caster_side << " combo " << c.combo);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    const std::int32_t heal = 1200 + kTornadoMagic + c.power;
    const std::size_t own_units = c.caster_side == 0 ? 4 : 3;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(run.member_damage[i], c.caster_side == 0 ? -heal : 0) << i;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(run.enemy_damage[i], c.caster_side == 1 ? -heal : 0) << i;
    EXPECT_EQ(run.sprites_of_kind(2), c.gather_per_unit * own_units);
    EXPECT_EQ(run.shots_with(spell_handlers::cure_all_orb_step), 1u);
    // The heal comes 180 frames after the orb; the cast then waits for the orb and the sparkles to end.
    EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), 181);
    EXPECT_GT(run.done_frame, run.phase_frame(5));
    EXPECT_EQ(run.sound_count(23), 1u);
  }
}

// A member with 0 HP that is not out of action gets no heal; a knocked-out member is skipped.
TEST(CureAllTest, SkipsZeroHpAndKnockedOutMembers) {
  test::CastRunner runner(fixture_units());
  runner.member(1).stats->set_s32(kStatsHpNow, 0);
  runner.member(2).stats->set_u8(kStatsStatus, 1);
  test::CastPlan plan;
  plan.row = kCureAllRow;
  plan.power = 0;
  plan.target_side = 0;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(1200);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.member_damage[0], -1248);
  EXPECT_EQ(run.member_damage[1], 0);
  EXPECT_EQ(run.member_damage[2], 0);
  EXPECT_EQ(run.member_damage[3], -1248);
  // Gathering sparkles on the three members in action (the 0-HP one included).
  EXPECT_EQ(run.sprites_of_kind(2), 3u * 2u);
}

// With the shot pool full there is no orb, yet the heal comes after the same waits and the cast ends.
TEST(CureAllTest, FullShotPoolLeavesNoOrbButStillHeals) {
  test::CastRunner runner(fixture_units());
  std::vector<Shot*> taken;
  while (Shot* s = shot_spawn_33([](Shot*) {})) taken.push_back(s);
  test::CastPlan plan;
  plan.row = kCureAllRow;
  plan.power = 0;
  plan.target_side = 0;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(1200);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.shots_with(spell_handlers::cure_all_orb_step), 0u);
  EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), 181);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(run.member_damage[i], -1248) << i;
  for (Shot* s : taken) shot_release(s);
}

// When the orb ends, its afterimage is cut loose and told to stop: no afterimage is left following a freed shot.
TEST(CureAllTest, OrbEndStopsItsAfterimage) {
  test::CastRunner runner(fixture_units());
  test::CastPlan plan;
  plan.row = kCureAllRow;
  plan.power = 0;
  plan.target_side = 0;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(1200);
  ASSERT_TRUE(run.done);
  ASSERT_EQ(no_shot_33_with(spell_handlers::cure_all_orb_step), true);
  for (Task* t : effect_tasks()) {
    if (auto* a = dynamic_cast<Afterimage*>(t); a != nullptr) {
      EXPECT_EQ(a->stop, 1);
      EXPECT_EQ(a->back_ref, nullptr);
    }
  }
}

}  // namespace
}  // namespace kv::game::battle
