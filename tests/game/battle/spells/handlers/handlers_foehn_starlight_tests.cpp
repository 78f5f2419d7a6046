// Tests of the foehn and starlight handlers, played by CastRunner from phase 0 to done: their timing, the sweep
// of foehn's wind wall over the units (console and visible placement of its sparks), starlight's rising and
// diving stars, and the final hit on the side each clash role picks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/handlers/handlers_foehn_starlight.h"
#include "game/battle/spells/spell_cast.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_model_builder.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/spell_data_builder.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;
constexpr int kFoehnRow = 0;
constexpr int kStarlightRow = 1;
constexpr std::int16_t kFoehnMagic = 48;

// KV_ORIGINAL_S1 set or unset for the test's lifetime (and the cached answer forgotten both ways).
class ScopedOriginalS1 {
 public:
  explicit ScopedOriginalS1(bool set) {
    if (set) {
      setenv("KV_ORIGINAL_S1", "", 1);
    } else {
      unsetenv("KV_ORIGINAL_S1");
    }
    original_s1_reload();
  }
  ~ScopedOriginalS1() {
    unsetenv("KV_ORIGINAL_S1");
    original_s1_reload();
  }
  ScopedOriginalS1(const ScopedOriginalS1&) = delete;
  ScopedOriginalS1& operator=(const ScopedOriginalS1&) = delete;
};

test::CastRunnerOptions units_with_magic() {
  test::CastRunnerOptions o;
  o.sound_effects = 128;
  o.party = std::vector<test::PartyRecordBuilder>(
      4, test::PartyRecordBuilder().id(1).hp(1000, 1000, 500).mp(999, 999, 999).heal_bonus(kFoehnMagic));
  o.enemies = std::vector<test::PartyRecordBuilder>(
      3, test::PartyRecordBuilder().id(17).hp(5000, 5000, 5000).heal_bonus(kFoehnMagic));
  return o;
}

bool any_damage(const std::array<std::int32_t, 8>& d) {
  for (const std::int32_t v : d) {
    if (v != 0) return true;
  }
  return false;
}
bool any_damage(const std::array<std::int32_t, 4>& d) {
  for (const std::int32_t v : d) {
    if (v != 0) return true;
  }
  return false;
}

// ---- foehn ----

struct FoehnCase {
  std::int32_t power;
  int slot;
  std::int32_t combo;
  int caster_side;
  bool enemies_hit;
  bool party_hit;
};

TEST(FoehnTest, PlaysToDoneWithItsTimingAndHitsTheSideTheClashRolePicks) {
  ScopedOriginalS1 s1(false);
  for (const FoehnCase c : {FoehnCase{100, 0, 0, 0, true, false}, FoehnCase{100, 1, 0, 0, true, false},
                            FoehnCase{-40, 0, 1, 0, false, false}, FoehnCase{200, 1, 2, 0, false, false},
                            FoehnCase{100, 0, 3, 0, false, true}, FoehnCase{100, 0, 4, 0, true, false},
                            FoehnCase{50, 0, 0, 1, false, true}}) {
    test::CastRunner runner(units_with_magic());
    test::CastPlan plan;
    plan.row = kFoehnRow;
    plan.power = c.power;
    plan.slot = c.slot;
    plan.combo = c.combo;
    plan.caster_side = c.caster_side;
    plan.target_side = c.caster_side ^ 1;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(1200);
    SCOPED_TRACE(testing::Message() << "power " << c.power << " slot " << c.slot << " combo " << c.combo);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    // Gathering: 61 calls (the wall starts once the counter passes 60); the sweep from depth 3000 down by 60 a
    // tick ends below -2400 after 91 calls; the fade from 128 down by 2 goes below 0 after 65 calls.
    EXPECT_EQ(run.phase_frame(3) - run.phase_frame(2), 61);
    EXPECT_EQ(run.phase_frame(4) - run.phase_frame(3), 91);
    EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), 65);
    EXPECT_GT(run.done_frame, run.phase_frame(5));
    EXPECT_EQ(run.strength, kFoehnMagic + c.power / 2 + 750);
    EXPECT_EQ(any_damage(run.enemy_damage), c.enemies_hit);
    EXPECT_EQ(any_damage(run.member_damage), c.party_hit);
    // The wind sound plays once, as the wall starts.
    EXPECT_EQ(run.sound_count(45), 1u);
  }
}

// Every counter moves by the frame's ticks: at 2 ticks a frame the gathering passes 60 after 31 calls, the wall
// goes below -2400 after 46 calls (120 units a call) and its level (128) below 0 after 33 calls (4 a call).
TEST(FoehnTest, TimingScalesWithTheFramesTicks) {
  ScopedOriginalS1 s1(false);
  test::CastRunner runner(units_with_magic());
  test::CastPlan plan;
  plan.row = kFoehnRow;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(1200, true, 2);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.phase_frame(3) - run.phase_frame(2), 31);
  EXPECT_EQ(run.phase_frame(4) - run.phase_frame(3), 46);
  EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), 33);
}

// Sparks per unit in the band and where they land, for a party caster (party units 0..3 and enemy units 0..2
// all stand within the sweep): the console pass covers the party and the enemies, the visible pass only the
// enemies (with the sounds); with KV_ORIGINAL_S1 the console pass shows and sounds, and the visible one is left out.
TEST(FoehnTest, SweepSparksFollowThePowerAndThePlacementSwitch) {
  struct Case {
    std::int32_t power;
    bool original;
    std::size_t sparks_per_unit;
  };
  for (const Case c : {Case{-40, false, 0}, Case{-39, false, 1}, Case{79, false, 2}, Case{120, false, 4},
                       Case{400, false, 4}, Case{-40, true, 0}, Case{-39, true, 1}, Case{120, true, 4}}) {
    ScopedOriginalS1 s1(c.original);
    test::CastRunner runner(units_with_magic());
    test::CastPlan plan;
    plan.row = kFoehnRow;
    plan.power = c.power;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(1200);
    SCOPED_TRACE(testing::Message() << "power " << c.power << " original " << c.original);
    ASSERT_TRUE(run.done);
    const std::size_t console_units = 4 + 3;
    const std::size_t visible_units = c.original ? 0 : 3;
    EXPECT_EQ(run.sprites_of_kind(5), c.sparks_per_unit * (console_units + visible_units));
    const std::size_t sounded_units = c.original ? console_units : 3;
    EXPECT_EQ(run.sound_count(76), sounded_units);
    EXPECT_EQ(run.sound_count(52), sounded_units);
  }
}

// The console generator is drawn exactly as often whether the console sparks show or not.
TEST(FoehnTest, PlacementSwitchLeavesTheConsoleDrawsAlone) {
  std::vector<std::size_t> draws;
  for (const bool original : {false, true}) {
    ScopedOriginalS1 s1(original);
    test::CastRunner runner(units_with_magic());
    test::CastPlan plan;
    plan.row = kFoehnRow;
    plan.power = 120;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(1200);
    ASSERT_TRUE(run.done);
    draws.push_back(run.draws.size());
  }
  EXPECT_EQ(draws[0], draws[1]);
}

// An enemy caster: the console pass covers enemy units 0..3 only, the visible pass the party units.
TEST(FoehnTest, EnemyCasterSweepsThePartyVisibly) {
  ScopedOriginalS1 s1(false);
  test::CastRunner runner(units_with_magic());
  test::CastPlan plan;
  plan.row = kFoehnRow;
  plan.power = 120;
  plan.caster_side = 1;
  plan.target_side = 0;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(1200);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.sprites_of_kind(5), 4u * (3 + 4));
  EXPECT_EQ(run.sound_count(76), 4u);
}

// The bands of successive frames are adjacent and exclude their upper end: a unit at 3000 units or deeper is
// never swept; the last band reaches down to -2460 units (the first depth under -2400), and nothing below it.
TEST(FoehnTest, SweepBandsCoverEachDepthOnceBetweenTheWallsEnds) {
  ScopedOriginalS1 s1(false);
  struct Case {
    std::int32_t z;
    std::size_t sweeps;
  };
  for (const Case c : {Case{3000 * kUnit, 0}, Case{3000 * kUnit - 1, 1}, Case{2940 * kUnit, 1},
                       Case{0, 1}, Case{-2400 * kUnit, 1}, Case{-2460 * kUnit, 1}, Case{-2460 * kUnit - 1, 0}}) {
    test::CastRunner runner(units_with_magic());
    for (int i = 0; i < 3; ++i) runner.enemy(i).z = 9000 * kUnit;
    runner.enemy(1).z = c.z;
    test::CastPlan plan;
    plan.row = kFoehnRow;
    plan.power = 0;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(1200);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.sound_count(76), c.sweeps) << "z " << c.z;
  }
}

// ---- starlight ----

struct StarlightCase {
  std::int32_t power;
  int slot;
  std::int32_t combo;
  std::size_t rising;
  std::size_t diving;
  bool enemies_hit;
  bool party_hit;
};

TEST(StarlightTest, PlaysToDoneWithItsStarsAndHitsTheSideTheClashRolePicks) {
  for (const StarlightCase c :
       {StarlightCase{100, 0, 0, 14, 3, true, false}, StarlightCase{100, 1, 0, 14, 3, true, false},
        StarlightCase{200, 0, 0, 16, 3, true, false}, StarlightCase{-127, 0, 0, 1, 3, true, false},
        StarlightCase{-128, 0, 0, 0, 3, true, false}, StarlightCase{100, 0, 1, 14, 0, false, false},
        StarlightCase{100, 1, 2, 14, 0, false, false}, StarlightCase{100, 0, 3, 14, 4, false, true},
        StarlightCase{100, 0, 4, 14, 3, true, false}}) {
    test::CastRunner runner(units_with_magic());
    test::CastPlan plan;
    plan.row = kStarlightRow;
    plan.power = c.power;
    plan.slot = c.slot;
    plan.combo = c.combo;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(1200);
    SCOPED_TRACE(testing::Message() << "power " << c.power << " slot " << c.slot << " combo " << c.combo);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.shots_with(spell_handlers::starlight_rise_step), c.rising);
    EXPECT_EQ(run.shots_with(spell_handlers::starlight_dive_step), c.diving);
    EXPECT_EQ(run.strength, kFoehnMagic / 8 + c.power / 4 + 130);
    EXPECT_EQ(run.sound_count(38), 1u);
    // With diving stars the hit waits 60 frames after they start; without them it follows at once.
    EXPECT_EQ(run.done_frame - run.phase_frame(4), c.diving != 0 ? 61 : 1);
    EXPECT_EQ(any_damage(run.enemy_damage), c.enemies_hit);
    EXPECT_EQ(any_damage(run.member_damage), c.party_hit);
  }
}

// Without rising stars the cast goes straight on: phase 2 finds none and moves to the dive at once.
TEST(StarlightTest, NoRisingStarsGoesStraightToTheDive) {
  test::CastRunner runner(units_with_magic());
  test::CastPlan plan;
  plan.row = kStarlightRow;
  plan.power = -200;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(1200);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.shots_with(spell_handlers::starlight_rise_step), 0u);
  EXPECT_EQ(run.phase_frame(3) - run.phase_frame(2), 1);
}

// A knocked-out unit of the opposing side gets no diving star; the stars that land burst at the units' feet
// (three rings and domes each) and shake the screen.
TEST(StarlightTest, DivingStarsSkipOutUnitsAndBurstOnArrival) {
  test::CastRunner runner(units_with_magic());
  runner.enemy(1).stats->set_u8(kStatsStatus, 1);
  test::CastPlan plan;
  plan.row = kStarlightRow;
  plan.power = 0;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(1200);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.shots_with(spell_handlers::starlight_dive_step), 2u);
  std::size_t domes = 0, rings = 0, flashes = 0;
  for (const auto& s : run.shots) {
    domes += s.kind == 16 ? 1 : 0;
    rings += s.kind == 17 ? 1 : 0;
    flashes += s.kind == 49 ? 1 : 0;
  }
  EXPECT_EQ(domes, 2u);
  EXPECT_EQ(rings, 4u);
  EXPECT_EQ(flashes, 2u);
  EXPECT_EQ(run.sound_count(72), 2u);
}

// A rising star that takes the shot slot of an earlier cast's star draws its own cast's model (here none),
// never the earlier cast's, whose data is gone (the sanitizer reports a read of it).
TEST(StarlightTest, StarInAReusedSlotDrawsItsOwnModel) {
  test::CastRunner runner(units_with_magic());
  test::CastPlan with_models;
  with_models.row = kStarlightRow;
  with_models.power = 100;
  with_models.data = [](test::SpellDataBuilder& b) {
    b.sprites(test::SpellSpriteTables{});
    for (int i = 0; i < 7; ++i) b.load_model(b.model({test::BattleModelObject{}}));
    b.end();
  };
  ASSERT_NE(runner.start(with_models), nullptr);
  const test::CastRun first = runner.run(1200);
  ASSERT_TRUE(first.finished);
  test::CastPlan without = with_models;
  without.data = nullptr;
  ASSERT_NE(runner.start(without), nullptr);
  const test::CastRun second = runner.run(1200);
  ASSERT_TRUE(second.finished);
  // The second cast's stars did take slots the first cast's stars had.
  bool reused = false;
  for (const auto& a : second.shots) {
    if (a.callback != spell_handlers::starlight_rise_step) continue;
    for (const auto& b : first.shots) reused = reused || (b.callback == a.callback && b.slot == a.slot);
  }
  EXPECT_TRUE(reused);
}

// A rising star still fading leaves its trail sparkle and flies on; one that its fade releases in this frame
// ends there, with no sparkle and no further move (fade counter 24 is the last before release).
TEST(StarlightTest, RisingStarReleasedByItsFadeEndsThere) {
  for (const test::FadeReleaseCase& c : test::kFadeReleaseCases) {
    SCOPED_TRACE(c.name);
    test::CastRunner runner(units_with_magic());
    Shot* star = shot_spawn_33(spell_handlers::starlight_rise_step);
    ASSERT_NE(star, nullptr);
    star->param1 = -1600 * kUnit;
    star->work1 = c.fade;
    star->work3 = 0x1000;
    const test::CastRun run = runner.run(1);
    EXPECT_EQ(star->kind == 0, c.released);
    EXPECT_EQ(star->y != 0, !c.released) << "a released star does not move";
    EXPECT_EQ(run.sprites_of_kinds(8, 10), c.released ? 0u : 1u);
  }
}

}  // namespace
}  // namespace kv::game::battle
