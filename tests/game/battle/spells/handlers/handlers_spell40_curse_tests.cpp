// Tests of the spell40 and curse spell handlers, each played by the cast runner from phase 0 to its finish:
// spell40's strikes counted from the attack frames of its double's animation, its storm, fade and final hit on the
// enemy slots, its trail; curse's ring, falling and bouncing motes and the status word it clears; and the cases
// that change the outcome (power 0 or negative, no living enemy, an animation without attack frames, a target
// that is out or kept from acting).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/spells/handlers/handlers_spell40_curse.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "runtime/base/log.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

namespace sh = spell_handlers;

constexpr int kSpell40 = 45;
constexpr int kCurse = 47;
constexpr std::int32_t kUnitFacing = 4096;

std::vector<int> frames_with_sound(const test::CastRun& run, std::uint32_t id) {
  std::vector<int> out;
  for (std::size_t f = 0; f < run.sounds.size(); ++f) {
    for (int n = run.sound_count_in(static_cast<int>(f), id); n > 0; --n) out.push_back(static_cast<int>(f));
  }
  return out;
}

using kv::test::KnockOut;

// ---- spell40 ----

// The double's animation: eight cells of 2 ticks, cells 1, 3 and 5 with an attack box. Drawn from the first frame
// Q of phase 2, cell c shows in frames Q + 2c and Q + 2c + 1, so the strikes come in Q + 2, Q + 6 and Q + 10 (the
// storm's start), and cell 6 (the first past 5) brings the impact sprite in Q + 12.
test::CastPlan spell40_plan(std::int32_t power, const std::vector<int>& attack_cells = {1, 3, 5}) {
  test::CastPlan plan;
  plan.row = kSpell40;
  plan.power = power;
  plan.data = [attack_cells](test::SpellDataBuilder& b) {
    b.sprites(test::AttackCellSpriteTables(8, 8, 2, attack_cells));
    b.end();
  };
  return plan;
}

using kv::test::kSlotRoles;
using kv::test::SlotRole;

// A standing fight (test::StillUnits) in which a blow of the caster lands and does harm: the caster (attack 300)
// faces the way the enemies (defence 0) face, so its blow comes from behind them.
void arm_caster(test::CastRunner& runner, Unit& caster) {
  if (caster.stats != nullptr) caster.stats->set_s16(kStatsAttackNow, 300);
  for (int e = 0; e < 3; ++e) {
    Unit& u = runner.enemy(e);
    if (u.stats != nullptr) u.stats->set_s16(kStatsDefenceNow, 0);
    u.facing[0] = caster.facing[0] < 0 ? -kUnitFacing : kUnitFacing;
  }
}

// The frames of phase 2 (Q .. Q + 150) that show an attack cell (1, 3 or 5) for the first of its two frames:
// every one of them is a strike with its sound.
std::vector<int> strike_frames(int q) {
  std::vector<int> out;
  for (int f = q; f <= q + 150; f += 2) {
    const int cell = ((f - q) / 2) % 8;
    if (cell == 1 || cell == 3 || cell == 5) out.push_back(f);
  }
  return out;
}

// Timing: phase 0 runs once the data commands are done (frame D) and waits 18 frames, phase 1 runs in D + 19 and
// the double is drawn from Q = D + 20. The storm counts from Q + 10 and passes 140 in Q + 150 (phase 3).
TEST(Spell40HandlerTest, ThreeStrikesBringTheStormAndOneHitOnEveryEnemyInEverySlotAndRole) {
  for (const SlotRole& p : kSlotRoles) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo);
    test::CastRunner runner(test::StillUnits());
    arm_caster(runner, runner.member(0));
    test::CastPlan plan = spell40_plan(0);
    plan.slot = p.slot;
    plan.combo = p.combo;
    plan.partner_strength = 40;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(900);
    const int d = run.phase_frame(1);
    ASSERT_GE(d, 0);
    EXPECT_EQ(run.phase_frame(2), d + 19);
    const int q = d + 20;
    // The strikes go on being counted (with their sound) while the animation loops through the storm.
    const std::vector<int> strikes = frames_with_sound(run, 52);
    ASSERT_GE(strikes.size(), 3u);
    EXPECT_EQ(std::vector<int>(strikes.begin(), strikes.begin() + 3), (std::vector<int>{q + 2, q + 6, q + 10}));
    EXPECT_EQ(strikes, strike_frames(q));
    EXPECT_EQ(run.sound_count_in(q + 10, 40), 1U);
    EXPECT_EQ(run.sound_count_in(q + 10, 41), 1U);
    EXPECT_EQ(run.sprites_of_kind(2, q + 10), 20U);  // the storm's sparks
    EXPECT_EQ(run.sprites_of_kind(4, q + 12), 1U);   // the impact sprite
    EXPECT_EQ(run.sprites_of_kind(4), 1U);
    // Power 0: 4 x 0 + 4 debris sprites of kind 3 or 5 in every storm frame.
    for (int f : {q + 10, q + 11, q + 100, q + 150}) {
      EXPECT_EQ(run.sprites_of_kind(3, f) + run.sprites_of_kind(5, f), 4U) << f;
    }
    EXPECT_EQ(run.sprites_of_kind(3, q + 9) + run.sprites_of_kind(5, q + 9), 0U);
    EXPECT_EQ(run.phase_frame(3), q + 150);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    const int hit = run.phase_frame(5);
    EXPECT_EQ(hit, run.done_frame);
    EXPECT_GT(hit, q + 150);
    for (int e = 0; e < 3; ++e) EXPECT_GT(run.enemy_damage[static_cast<std::size_t>(e)], 0) << e;
    EXPECT_EQ(run.member_damage, (std::array<std::int32_t, 4>{}));
    EXPECT_TRUE(run.camera_moved_at(d));  // made without the owner test
    EXPECT_EQ(runner.member(0).hit_stop, 0);
  }
}

TEST(Spell40HandlerTest, PowerCasterSideAndLivingEnemiesChangeTheOutcome) {
  struct Case {
    const char* name;
    std::int32_t power;
    int caster_side;
    int out_enemies;  // enemies knocked out once the cast runs (all of them: the target too)
    int debris;       // debris sprites in the storm's first frame
    bool hit;         // the living enemies lose HP
  };
  const Case cases[] = {
      {"power 2: 4 x 2 + 4 debris a frame", 2, 0, 0, 12, true},
      {"negative power: no debris, still a hit", -1, 0, 0, 0, true},
      {"enemy caster still hits the enemy slots", 0, 1, 0, 4, true},
      {"no living enemy: no hit", 0, 0, 3, 4, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::CastRunner runner(test::StillUnits());
    test::CastPlan plan = spell40_plan(k.power);
    plan.caster_side = k.caster_side;
    plan.caster_slot = k.caster_side == 1 ? 2 : 0;
    plan.target_side = 1;
    arm_caster(runner, runner.unit(plan.caster_side, plan.caster_slot));
    ASSERT_NE(runner.start(plan), nullptr);
    for (int i = 0; i < k.out_enemies; ++i) KnockOut(runner.enemy(i));
    const test::CastRun run = runner.run(900);
    ASSERT_TRUE(run.done);
    const int q = run.phase_frame(2) + 1;
    EXPECT_EQ(run.sprites_of_kind(3, q + 10) + run.sprites_of_kind(5, q + 10), static_cast<std::size_t>(k.debris));
    const int victims = k.caster_side == 1 ? 2 : 3;  // an enemy caster in slot 2 is hit as well, unless out
    for (int e = 0; e < victims; ++e) {
      EXPECT_EQ(run.enemy_damage[static_cast<std::size_t>(e)] > 0, k.hit) << e;
    }
    EXPECT_EQ(run.member_damage, (std::array<std::int32_t, 4>{}));
  }
}

// A cast with a non-zero power trails its double with an afterimage from phase 1 on; phase 3 stops it and erases
// its entry. Power 0 makes none.
TEST(Spell40HandlerTest, TrailFollowsTheDoubleUntilTheStormEnds) {
  for (std::int32_t power : {0, 1}) {
    SCOPED_TRACE(power);
    test::CastRunner runner;
    SpellCast* cast = runner.start(spell40_plan(power));
    ASSERT_NE(cast, nullptr);
    int frames = 0;
    while (cast->phase < 2 && frames++ < 200) runner.run(1, false);
    ASSERT_EQ(cast->phase, 2);
    Afterimage* trail = sh::spell40_find_trail(cast);
    EXPECT_EQ(trail != nullptr, power != 0);
    EXPECT_EQ(cast->count_h, power != 0 ? 1 : 0);
    if (trail != nullptr) {
      EXPECT_EQ(trail->source, &cast->anchor);
      EXPECT_EQ(trail->length, 8);
    }
    while (cast->phase < 3 && frames++ < 400) runner.run(1, false);
    ASSERT_EQ(cast->phase, 3);
    EXPECT_EQ(sh::spell40_find_trail(cast), trail);  // still held in the frame the storm ended
    runner.run(1, false);                            // phase 3's first call
    EXPECT_EQ(sh::spell40_find_trail(cast), nullptr);
    EXPECT_EQ(cast->count_h, 0);
    if (trail != nullptr) {
      EXPECT_EQ(trail->stop, 1);
      EXPECT_EQ(trail->back_ref, nullptr);
    }
    const test::CastRun rest = runner.run(900);
    EXPECT_TRUE(rest.finished);
  }
}

// The double's animation never shows an attack frame (the spell data decide), so the strikes never come and the
// phase waits: the framework's lifetime bound ends the cast with its one-time report. The cast is started near the
// bound; its trail is cut loose with the cast, and the frames after it read nothing freed.
TEST(Spell40HandlerTest, AnimationWithoutAttackFramesEndsAtTheBoundWithOneReport) {
  runtime::warn_once_reset();
  test::LogCapture log;
  test::CastRunner runner;
  SpellCast* cast = runner.start(spell40_plan(5, {}));
  ASSERT_NE(cast, nullptr);
  int frames = 0;
  while (cast->phase < 2 && frames++ < 200) runner.run(1, false);
  ASSERT_EQ(cast->phase, 2);
  ASSERT_NE(sh::spell40_find_trail(cast), nullptr);
  runner.run(30, false);
  EXPECT_EQ(cast->count_b, 0);
  EXPECT_EQ(cast->phase, 2);
  cast->handler_calls = kSpellCastFrameBound - 3;  // as if it had run that long already
  const test::CastRun run = runner.run(60, false);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.done_frame, 3);
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.enemy_damage, (std::array<std::int32_t, 8>{}));
  const std::string& text = log.text();
  const std::string needle = "(handler row " + std::to_string(kSpell40) + ") still ran after";
  const auto first = text.find(needle);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(needle, first + 1), std::string::npos) << "reported more than once";
}

// ---- curse ----

// Timing at one tick per frame: phase 0 waits 30 frames, the load wait is over in frame 31 (phase 2); phase 2
// counts 91 frames (phase 3 in 122) and makes a mote every 12 ticks (frames 43, 55, ... 115: 7 motes); the fade
// adds 4 a tick and reaches 256 in its 64th frame (186), which clears the status word.
TEST(CurseHandlerTest, RingMotesAndTheClearedStatusWordInEverySlotAndRole) {
  for (const SlotRole& p : kSlotRoles) {
    SCOPED_TRACE(testing::Message() << "slot " << p.slot << " combo " << p.combo);
    test::CastRunner runner;
    runner.enemy(0).timed_status = 0x200 | 0x02 | 0x4000;
    runner.enemy(1).timed_status = 0x200;
    test::CastPlan plan;
    plan.row = kCurse;
    plan.slot = p.slot;
    plan.combo = p.combo;
    plan.partner_strength = 40;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(900);
    EXPECT_EQ(run.phase_frame(2), 31);
    EXPECT_EQ(run.phase_frame(3), 122);
    EXPECT_EQ(run.phase_frame(4), 186);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.enemy_status[0], 0u);
    EXPECT_EQ(run.enemy_status[1], 0x200u);  // only the target
    EXPECT_EQ(run.sound_count_in(186, 11), 1U);
    EXPECT_EQ(run.shots_with(sh::curse_mote_step), 7u);
    EXPECT_EQ(frames_with_sound(run, 44), (std::vector<int>{43, 55, 67, 79, 91, 103, 115}));
    // Each mote lands from 320..400 units up faster than 16 units per tick and bounces once (sound 83); its second
    // landing is slower (about half as fast), so it bursts into four sparks (sound 49).
    EXPECT_EQ(run.sound_count(83), 7U);
    EXPECT_EQ(run.sound_count(49), 7U);
    EXPECT_EQ(run.camera_moved_at(0), p.slot == 0);
    EXPECT_TRUE(run.camera_moved_at(31));  // made without the owner test
    EXPECT_EQ(run.enemy_damage, (std::array<std::int32_t, 8>{}));
    EXPECT_EQ(spell_handler_state_entries(), 0u);  // every mote's entry erased as it burst
  }
}

using kv::test::ReviveCountingEnemy;

TEST(CurseHandlerTest, OnlyALivingTargetKeptFromActingGetsItsControlBack) {
  struct Case {
    const char* name;
    std::uint32_t preset;
    bool out;
    int revived;
  };
  const Case cases[] = {
      {"held by 0x40", 0x40 | 0x200, false, 1},
      {"held by 0x08", 0x08, false, 1},
      {"other statuses", 0x1000 | 0x4000, false, 0},
      {"held but out: cleared all the same", 0x40, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::CastRunnerOptions options;
    options.make_enemy = [](int) { return std::make_unique<ReviveCountingEnemy>(); };
    test::CastRunner runner(options);
    runner.enemy(0).timed_status = k.preset;
    test::CastPlan plan;
    plan.row = kCurse;
    ASSERT_NE(runner.start(plan), nullptr);
    if (k.out) KnockOut(runner.enemy(0));
    const test::CastRun run = runner.run(900);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.enemy_status[0], 0u);
    EXPECT_EQ(static_cast<ReviveCountingEnemy&>(runner.enemy(0)).revived, k.revived);
  }
}

}  // namespace
}  // namespace kv::game::battle
