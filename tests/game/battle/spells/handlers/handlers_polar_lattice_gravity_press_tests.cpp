// Tests of the polar_lattice and gravity_press handlers, played by the cast runner from phase 0 to their finish:
// the pillars' lives and the order of flash and comet rain, the comet count by power, the boulder count by power
// (a very weak cast still ends), the marked square's edges, the final hits under the clash roles and slots, and
// that no comet trail or pillar count survives a battle reset mid-cast.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/handlers_polar_lattice_gravity_press.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;
constexpr int kPolarLatticeRow = 35;
constexpr int kGravityPressRow = 36;
using kv::test::kCasterMagic;

using XZ = std::array<std::int32_t, 2>;

/// A cast runner with the units standing still at fixed points (whole units) and the casters' magic set.
struct PressFight {
  PressFight(const std::array<XZ, 4>& party, const std::array<XZ, 3>& enemies) {
    test::PlaceFight(runner, party, enemies, kCasterMagic);
  }
  PressFight(const PressFight&) = delete;
  PressFight& operator=(const PressFight&) = delete;

  test::CastRunner runner{test::StillUnits()};
};

// ---- polar_lattice ----

// Pillar places in steps of 2.0 (the module's tables) chosen so that the way down to (0, 5000.0, 0) is 8016,
// 5000, 10000, 12016 and 6416 units, well inside a whole tick at 32 a tick: lives of 250, 156, 312, 375 and 200.
constexpr std::array<std::int16_t, 5> kPillarXs = {0, -1500, 3000, 0, 0};
constexpr std::array<std::int16_t, 5> kPillarYs = {-1508, 500, -1500, -3508, -708};

void put_s16(SpellCast* cast, std::uint32_t address, std::int16_t value) {
  const std::size_t at = address - kSpellModuleBase;
  ASSERT_LT(at + 1, cast->module_bytes.size());
  const auto v = static_cast<std::uint16_t>(value);
  cast->module_bytes[at] = static_cast<std::uint8_t>(v & 0xFF);
  cast->module_bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void set_pillar_places(SpellCast* cast) {
  for (std::uint32_t i = 0; i < 5; ++i) {
    put_s16(cast, 0x8008dbd0u + 2 * i, kPillarXs[i]);
    put_s16(cast, 0x8008dbdcu + 2 * i, kPillarYs[i]);
  }
  ASSERT_EQ(static_cast<std::int16_t>(spell_module_u16(cast, 0x8008dbd6u)), kPillarXs[3]);
}

TEST(PolarLatticeTest, PlaysToTheEndByPowerClashRoleAndSlot) {
  struct Case {
    const char* name;
    std::int32_t power;
    std::int32_t combo;
    int slot;
    int caster_side;
    std::size_t comets;  // 5 + power / 30 (truncating), at most 10, none at 0 or below
    bool enemies_hit;
    bool members_hit;
  };
  const Case cases[] = {
      {"power 0 rains five comets", 0, 0, 0, 0, 5, true, false},
      {"149 rains nine", 149, 0, 0, 0, 9, true, false},
      {"150 rains ten", 150, 0, 0, 0, 10, true, false},
      {"900 still ten", 900, 0, 0, 0, 10, true, false},
      {"-149 rains one (-149 / 30 is -4)", -149, 0, 0, 0, 1, true, false},
      {"-150 rains none and still ends", -150, 0, 0, 0, 0, true, false},
      {"slot 1 uses its own callbacks", 0, 0, 1, 0, 5, true, false},
      {"clash role 1 hits nobody", 0, 1, 0, 0, 5, false, false},
      {"clash role 2 hits nobody", 0, 2, 1, 0, 5, false, false},
      {"clash role 3 turns on the caster's side", 0, 3, 0, 0, 5, false, true},
      {"clash role 4 adds the partner", 0, 4, 0, 0, 5, true, false},
      {"an enemy caster hits the party", 0, 0, 0, 1, 5, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PressFight fight({{{-1000, 0}, {-1400, 0}, {-3000, 0}, {-3000, 1000}}}, {{{1000, 0}, {1500, 0}, {3000, 0}}});
    test::CastPlan plan;
    plan.row = kPolarLatticeRow;
    plan.power = k.power;
    plan.combo = k.combo;
    plan.slot = k.slot;
    plan.partner_strength = 1000;
    plan.caster_side = k.caster_side;
    plan.target_side = k.caster_side == 0 ? 1 : 0;
    SpellCast* cast = fight.runner.start(plan);
    ASSERT_NE(cast, nullptr);
    set_pillar_places(cast);
    const test::CastRun run = fight.runner.run(3000);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);

    // Phase 0 waits 50; phase 3 comes 60 frames after the stream's end; pillars every 30 frames from the 31st
    // call of phase 4; the backdrop needs 64 frames (4 a frame up to 256); the rain waits 420.
    EXPECT_EQ(run.phase_frame(2), 51);
    const int p4 = run.phase_frame(4);
    ASSERT_GE(p4, 0);
    EXPECT_EQ(run.phase_frame(5) - p4, 151);
    EXPECT_EQ(run.phase_frame(6) - run.phase_frame(5), 64);
    const int rain = run.phase_frame(7);
    ASSERT_GE(rain, 0);
    EXPECT_GE(run.phase_frame(8) - rain, 421);

    auto* pillar = k.slot == 0 ? spell_handlers::polar_lattice_pillar_step<0> : spell_handlers::polar_lattice_pillar_step<1>;
    auto* other = k.slot == 0 ? spell_handlers::polar_lattice_pillar_step<1> : spell_handlers::polar_lattice_pillar_step<0>;
    auto* comet = k.slot == 0 ? spell_handlers::polar_lattice_comet_step<0> : spell_handlers::polar_lattice_comet_step<1>;
    EXPECT_EQ(run.shots_with(pillar), 5u);
    EXPECT_EQ(run.shots_with(other), 0u);
    int previous = -1;
    std::size_t index = 0;
    for (const test::CastTaken& t : run.shots) {
      if (t.callback != pillar) continue;
      if (previous >= 0) {
        EXPECT_EQ(t.frame - previous, 30);
      } else {
        EXPECT_EQ(t.frame - p4, 31);
      }
      previous = t.frame;
      EXPECT_EQ(t.position[0], kPillarXs[index] * 2 * kUnit);
      EXPECT_EQ(t.position[1], kPillarYs[index] * 2 * kUnit);
      ++index;
    }
    // All comets start in the rain's frame, each one striking once (two rings and a dome where it lands).
    EXPECT_EQ(run.shots_with(comet), k.comets);
    for (const test::CastTaken& t : run.shots) {
      if (t.callback == comet) {
        EXPECT_EQ(t.frame, rain);
      }
    }
    const auto of_kind = [&](std::uint16_t kind) {
      return static_cast<std::size_t>(
          std::count_if(run.shots.begin(), run.shots.end(), [&](const test::CastTaken& t) { return t.kind == kind; }));
    };
    EXPECT_EQ(of_kind(16), k.comets);
    EXPECT_EQ(of_kind(17), 2 * k.comets);
    EXPECT_EQ(spell_handlers::polar_lattice_comet_trail_count(), 0u);
    EXPECT_EQ(battle_globals().cut_in, 0);
    EXPECT_EQ(battle_globals().unit_freeze, 0);

    const std::int32_t strength = (kCasterMagic + k.power) * 2 + 1800 + (k.combo == 4 ? 1000 : 0);
    EXPECT_EQ(run.strength, strength);
    for (int i = 0; i < 3; ++i) {
      const std::int32_t d = run.enemy_damage[static_cast<std::size_t>(i)];
      EXPECT_EQ(d > 0, k.enemies_hit) << "enemy " << i;
      if (k.enemies_hit) {
        EXPECT_GE(d, strength) << "enemy " << i;
        EXPECT_LE(d, strength + strength / 10) << "enemy " << i;
      }
    }
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(run.member_damage[static_cast<std::size_t>(i)] > 0, k.members_hit) << "member " << i;
    }
    // The partner in slot 0 holds until this cast is done: a slot-1 cast moves the camera only with the orbits
    // made without the owner test (from phase 3 on); a slot-0 cast starts with its owner orbit.
    ASSERT_FALSE(run.camera.empty());
    if (k.slot == 1) {
      EXPECT_GE(run.camera.front().frame, p4);
    } else {
      EXPECT_LT(run.camera.front().frame, p4);
    }
  }
}

TEST(PolarLatticeTest, PillarsSinkForTheirLivesThenFlashThenRain) {
  PressFight fight({{{-1000, 0}, {-1400, 0}, {-3000, 0}, {-3000, 1000}}}, {{{1000, 0}, {1500, 0}, {3000, 0}}});
  test::CastPlan plan;
  plan.row = kPolarLatticeRow;
  SpellCast* cast = fight.runner.start(plan);
  ASSERT_NE(cast, nullptr);
  set_pillar_places(cast);
  for (int f = 0; f < 800 && cast->phase < 6; ++f) fight.runner.run(1);
  ASSERT_EQ(cast->phase, 6);
  // Time stands still for the units while the pillars stand.
  EXPECT_EQ(battle_globals().cut_in, 1);
  EXPECT_EQ(battle_globals().unit_freeze, 1);
  // Released in the frame phase 6 began, each pillar lives its way down / 32 ticks (the distance comes from the
  // console's table square root, good to a few units in 5000: a tick either way). The white flash starts in
  // the frame after at most one is left, the rain in the frame after none is.
  const std::array<int, 5> lives = {156, 200, 250, 312, 375};  // in the order they end
  std::array<int, 5> ended{};
  int flash = -1;
  int rain = -1;
  std::int32_t alive = 5;
  for (int f = 1; f <= 400 && rain < 0; ++f) {
    const std::int32_t before = alive;
    const test::CastRun run = fight.runner.run(1);
    if (run.sound_count_in(0, 40) > 0) {
      EXPECT_EQ(flash, -1);
      EXPECT_EQ(before, 1);
      EXPECT_EQ(cast->phase, 6);
      flash = f;
    }
    if (cast->phase == 7) {
      EXPECT_EQ(before, 0);
      EXPECT_TRUE(run.sound_count_in(0, 45) > 0);
      rain = f;
    }
    alive = spell_handlers::polar_lattice_pillars_alive(0);
    for (std::int32_t k = alive; k < before; ++k) ended[static_cast<std::size_t>(4 - k)] = f;
  }
  for (std::size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(ended[k], lives[k] - 1, 1);
  }
  EXPECT_EQ(flash, ended[3] + 1);
  EXPECT_EQ(rain, ended[4] + 1);
  EXPECT_EQ(battle_globals().cut_in, 0);
  EXPECT_EQ(battle_globals().unit_freeze, 0);
}

TEST(PolarLatticeTest, BattleResetMidRainLeavesNoTrailOrPillarCount) {
  PressFight fight({{{-1000, 0}, {-1400, 0}, {-3000, 0}, {-3000, 1000}}}, {{{1000, 0}, {1500, 0}, {3000, 0}}});
  test::CastPlan plan;
  plan.row = kPolarLatticeRow;
  SpellCast* cast = fight.runner.start(plan);
  ASSERT_NE(cast, nullptr);
  set_pillar_places(cast);
  for (int f = 0; f < 1500 && cast->phase < 7; ++f) fight.runner.run(1);
  ASSERT_EQ(cast->phase, 7);
  fight.runner.run(20);  // the comets fall with their trails
  ASSERT_GT(spell_handlers::polar_lattice_comet_trail_count(), 0u);
  spell_cast_reset();
  EXPECT_EQ(spell_handlers::polar_lattice_comet_trail_count(), 0u);
  EXPECT_EQ(spell_handlers::polar_lattice_pillars_alive(0), 0);
}

// ---- gravity_press ----

// Enemy 0 (the target) at (1000.0, 0); enemy 1 exactly on the square's low x edge (x - 900.0: inside), enemy 2
// exactly on its high z edge (z + 900.0: outside). The caster (member 0) at (-3000.0, 0) with member 1 on its
// square's low z edge and member 2 on its high x edge.
const std::array<XZ, 4> kPressParty = {{{-3000, 0}, {-3000, -900}, {-2100, 0}, {-1000, 3000}}};
const std::array<XZ, 3> kPressEnemies = {{{1000, 0}, {100, 0}, {1000, 900}}};

TEST(GravityPressTest, PlaysToTheEndByPowerClashRoleAndSlot) {
  struct Case {
    const char* name;
    std::int32_t power;
    std::int32_t combo;
    int slot;
    int caster_side;
    std::int32_t boulders;  // power / 32 + 16, at most 32; at least one
    std::array<bool, 3> enemies_marked;
    std::array<bool, 4> members_marked;
  };
  const Case cases[] = {
      {"power 0 drops 16", 0, 0, 0, 0, 16, {true, true, false}, {}},
      {"-1 still 16 (-1 / 32 is 0)", -1, 0, 0, 0, 16, {true, true, false}, {}},
      {"-32 drops 15", -32, 0, 0, 0, 15, {true, true, false}, {}},
      {"512 drops 32", 512, 0, 0, 0, 32, {true, true, false}, {}},
      {"5000 still 32", 5000, 0, 0, 0, 32, {true, true, false}, {}},
      {"-512 drops one and ends", -512, 0, 0, 0, 1, {true, true, false}, {}},
      {"slot 1 the same", 0, 0, 1, 0, 16, {true, true, false}, {}},
      {"clash role 1 marks nobody", 0, 1, 0, 0, 16, {}, {}},
      {"clash role 2 marks nobody", 0, 2, 1, 0, 16, {}, {}},
      {"clash role 3 presses the caster's side", 0, 3, 0, 0, 16, {}, {true, true, false, false}},
      {"clash role 4 adds the partner", 0, 4, 0, 0, 16, {true, true, false}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PressFight fight(kPressParty, kPressEnemies);
    test::CastPlan plan;
    plan.row = kGravityPressRow;
    plan.power = k.power;
    plan.combo = k.combo;
    plan.slot = k.slot;
    plan.partner_strength = 1000;
    plan.caster_side = k.caster_side;
    ASSERT_NE(fight.runner.start(plan), nullptr);
    const test::CastRun run = fight.runner.run(2500);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);

    // 24 sparks (radii 128..1232 by 48) in one frame, then 120 frames; a boulder every 16 ticks; after the last
    // 120 frames; the markers, 60 frames, the hit.
    EXPECT_EQ(run.shots_with(spell_handlers::gravity_press_swirl_step), 24u);
    EXPECT_EQ(run.shots_with(spell_handlers::gravity_press_boulder_step), static_cast<std::size_t>(k.boulders));
    const int p4 = run.phase_frame(4);
    ASSERT_GE(p4, 0);
    EXPECT_EQ(run.phase_frame(4) - run.phase_frame(3), 121);
    EXPECT_EQ(run.phase_frame(5) - p4, 16 * k.boulders);
    EXPECT_EQ(run.phase_frame(6) - run.phase_frame(5), 121);
    EXPECT_EQ(run.phase_frame(7) - run.phase_frame(6), 61);
    // Boulders start 1300.0 up within 1168.0 of the aim point.
    const Unit& base = k.combo == 3 ? static_cast<const Unit&>(fight.runner.member(0)) : fight.runner.enemy(0);
    for (const test::CastTaken& t : run.shots) {
      if (t.callback != spell_handlers::gravity_press_boulder_step) continue;
      EXPECT_EQ(t.position[1], -1300 * kUnit);
      if (k.combo == 1 || k.combo == 2) continue;
      const std::int64_t dx = (t.position[0] - base.x) / kUnit;
      const std::int64_t dz = (t.position[2] - base.z) / kUnit;
      EXPECT_LE(dx * dx + dz * dz, 1169 * 1169);
    }

    std::size_t marked = 0;
    // The cast's own strength is set every frame (the final frame comes after the hit); the hit adds the
    // partner's with clash role 4.
    const std::int32_t own = kCasterMagic / 2 + k.power / 4 + 550;
    EXPECT_EQ(run.strength, own);
    const std::int32_t strength = own + (k.combo == 4 ? 1000 : 0);
    const auto expect_hit = [&](std::int32_t damage, bool hit, std::int32_t hp) {
      if (!hit) {
        EXPECT_EQ(damage, 0);
        return;
      }
      // A member's own side's hit may come out lower (the hit's own rules); it never comes out higher.
      if (hp == 5000) {
        EXPECT_GE(damage, std::min(strength, hp));
      } else {
        EXPECT_GT(damage, 0);
      }
      EXPECT_LE(damage, std::min(strength + strength / 10, hp));
    };
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("enemy " + std::to_string(i));
      marked += k.enemies_marked[static_cast<std::size_t>(i)] ? 1 : 0;
      expect_hit(run.enemy_damage[static_cast<std::size_t>(i)], k.enemies_marked[static_cast<std::size_t>(i)], 5000);
    }
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE("member " + std::to_string(i));
      marked += k.members_marked[static_cast<std::size_t>(i)] ? 1 : 0;
      expect_hit(run.member_damage[static_cast<std::size_t>(i)], k.members_marked[static_cast<std::size_t>(i)], 1000);
    }
    EXPECT_EQ(run.shots_with(spell_handlers::gravity_press_marker_step), marked);
    if (k.slot == 1) {
      EXPECT_TRUE(run.camera.empty());
    }
  }
}

TEST(GravityPressTest, AVeryWeakCastDropsOneBoulderAndEnds) {
  // power / 32 + 16 is 0 at -512 and below: a count of 1 or less is the last boulder, so the boulder phase
  // ends after one instead of counting down forever.
  for (const std::int32_t power : {-512, -513, -4000}) {
    SCOPED_TRACE(power);
    PressFight fight(kPressParty, kPressEnemies);
    test::CastPlan plan;
    plan.row = kGravityPressRow;
    plan.power = power;
    ASSERT_NE(fight.runner.start(plan), nullptr);
    const test::CastRun run = fight.runner.run(1500);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.shots_with(spell_handlers::gravity_press_boulder_step), 1u);
    EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), 16);
  }
}

}  // namespace
}  // namespace kv::game::battle
