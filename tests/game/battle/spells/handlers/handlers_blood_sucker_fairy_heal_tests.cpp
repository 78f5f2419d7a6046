// Tests of the blood_sucker and fairy_heal handlers, played by the cast runner from phase 0 to their finish: the
// drain in both variants (HP taken as the hit really removed it and given back exactly, MP by the drain's
// strength), its misses, the clash roles and slots, a knocked-out receiver; the heal with its cap, a target at
// 0 HP, the fairies' rate by power and their trails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/handlers/handlers_blood_sucker_fairy_heal.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle {
namespace {

constexpr int kBloodSuckerRow = 37;
constexpr int kFairyHealRow = 38;
using kv::test::kCasterMagic;
constexpr std::size_t kMaxMp = 34;  // i16 maximum MP of the stats record

void set_hp_and_max(Unit& u, std::int32_t hp, std::int32_t max_hp) {
  u.stats->set_s32(kStatsHpMax, max_hp);
  u.stats->set_s32(kStatsHpNow, hp);
}
void set_mp(Unit& u, std::int16_t mp, std::int16_t max_mp) {
  u.stats->set_s16(kMaxMp, max_mp);
  u.stats->set_s16(kStatsMp, mp);
}
std::int32_t hp_now(Unit& u) { return u.stats->s32(kStatsHpNow); }
std::int32_t mp_of(Unit& u) { return u.stats->s16(kStatsMp); }

// ---- blood_sucker ----

TEST(BloodSuckerTest, DrainsAndGivesByVariantPowerClashRoleAndSlot) {
  struct Case {
    const char* name;
    bool mp;
    std::int32_t power;
    std::int32_t combo;
    int slot;
    std::int32_t victim_hp;  // the victim's HP (HP variant) or MP (MP variant) at the start
    bool hits;
    std::int32_t sparks;  // 2 x the batches of min(power / 24 + 24, 48) counted down by 2
  };
  const Case cases[] = {
      {"HP: strength 425", false, 100, 0, 0, 5000, true, 28},
      {"HP: a victim of 50 HP gives 50", false, 100, 0, 0, 50, true, 28},
      {"HP: slot 1", false, 100, 0, 1, 5000, true, 28},
      {"HP: an odd spark count rounds up", false, 24, 0, 0, 5000, true, 26},
      {"HP: 48 sparks at most", false, 2000, 0, 0, 5000, true, 48},
      {"HP: clash role 1 always misses", false, 100, 1, 0, 5000, false, 0},
      {"HP: clash role 2 drains", false, 100, 2, 1, 5000, true, 28},
      {"HP: clash role 3 swaps victim and receiver", false, 100, 3, 0, 900, true, 28},
      {"HP: clash role 4 adds the partner", false, 100, 4, 0, 5000, true, 28},
      {"MP: strength 175 lands (chance 320)", true, 1600, 0, 0, 300, true, 48},
      {"MP: no more than the victim has", true, 1600, 0, 0, 60, true, 48},
      {"MP: clash role 4 adds a tenth of the partner", true, 1600, 4, 0, 300, true, 48},
      {"MP: the evade roll fails (chance below 0)", true, -4000, 0, 0, 300, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::CastRunner runner(test::StillUnits());
    runner.member(0).stats->set_s16(kStatsSpellPowerNow, kCasterMagic);
    // The victim (enemy 0, or member 0 with role 3) and the receiver, hurt so that a gain shows.
    Unit& victim = k.combo == 3 ? static_cast<Unit&>(runner.member(0)) : runner.enemy(0);
    Unit& receiver = k.combo == 3 ? static_cast<Unit&>(runner.enemy(0)) : runner.member(0);
    set_hp_and_max(victim, k.mp ? hp_now(victim) : k.victim_hp, 5000);
    set_hp_and_max(receiver, 100, 5000);
    set_mp(victim, static_cast<std::int16_t>(k.mp ? k.victim_hp : 500), 999);
    set_mp(receiver, 10, 999);
    const std::int32_t victim_hp = hp_now(victim);
    test::CastPlan plan;
    plan.row = kBloodSuckerRow;
    plan.power = k.power;
    plan.combo = k.combo;
    plan.slot = k.slot;
    plan.partner_strength = 1000;
    SpellCast* cast = runner.start(plan);
    ASSERT_NE(cast, nullptr);
    cast->count_h = k.mp ? 1 : 0;
    const test::CastRun run = runner.run(1500);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);

    // Phase 0 waits 30; the rings grow 48 a frame past 3600 (76 frames); the sparks leave two a frame.
    const int p2 = run.phase_frame(2);
    ASSERT_GE(p2, 0);
    std::size_t sparks = 0;
    for (const test::CastTaken& t : run.shots) sparks += t.kind == 22 ? 1 : 0;
    EXPECT_EQ(sparks, static_cast<std::size_t>(k.sparks));
    if (!k.hits) {
      EXPECT_EQ(run.phase_frame(3) - p2, 76);
      EXPECT_EQ(run.done_frame, run.phase_frame(3) + 1);  // ends at once with the miss
      EXPECT_EQ(hp_now(victim), victim_hp);
      EXPECT_EQ(hp_now(receiver), 100);
      EXPECT_EQ(mp_of(receiver), 10);
      continue;
    }
    EXPECT_EQ(run.phase_frame(3) - p2, 76);
    EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), k.sparks / 2);

    const std::int32_t magic = kCasterMagic;
    if (!k.mp) {
      // strength = min(power / 4 + magic / 4 + 300, the victim's HP) (+ the partner's); the gain is exactly what
      // the hit removed.
      const std::int32_t strength =
          std::min(k.power / 4 + magic / 4 + 300, victim_hp) + (k.combo == 4 ? 1000 : 0);
      EXPECT_EQ(run.strength, strength);
      const std::int32_t taken = victim_hp - hp_now(victim);
      EXPECT_GT(taken, 0);
      EXPECT_LE(taken, std::min(strength + strength / 10, victim_hp));
      EXPECT_EQ(hp_now(receiver) - 100, taken);
    } else {
      const std::int32_t strength =
          std::min(k.power / 16 + magic / 16 + 50, k.victim_hp) + (k.combo == 4 ? 100 : 0);
      EXPECT_EQ(run.strength, strength);
      EXPECT_EQ(mp_of(victim), std::max(k.victim_hp - strength, 0));
      EXPECT_EQ(mp_of(receiver), 10 + strength);
      EXPECT_EQ(hp_now(victim), victim_hp);
    }
  }
}

TEST(BloodSuckerTest, AKnockedOutReceiverGainsNothingAndTheCastEnds) {
  test::CastRunner runner(test::StillUnits());
  set_hp_and_max(runner.member(0), 100, 5000);
  test::CastPlan plan;
  plan.row = kBloodSuckerRow;
  SpellCast* cast = runner.start(plan);
  ASSERT_NE(cast, nullptr);
  test::CastRun run;
  for (int f = 0; f < 600 && cast->phase < 6; ++f) run = runner.run(1);
  ASSERT_EQ(cast->phase, 6);
  ASSERT_GT(cast->count_g, 0);  // the victim lost HP
  runner.member(0).stats->set_u8(kStatsStatus, 1);  // knocked out before the gain
  run = runner.run(600);
  EXPECT_TRUE(run.done);
  EXPECT_EQ(hp_now(runner.member(0)), 100);
}

TEST(BloodSuckerTest, TheReceiversGlowPulsesAtItsRaisedPointThenFades) {
  test::CastRunner runner(test::StillUnits());
  Unit& receiver = runner.member(0);
  receiver.x = -1000 * 4096;
  receiver.y = -50 * 4096;
  receiver.z = 300 * 4096;
  test::CastPlan plan;
  plan.row = kBloodSuckerRow;
  SpellCast* cast = runner.start(plan);
  ASSERT_NE(cast, nullptr);
  for (int f = 0; f < 600 && cast->phase < 5; ++f) runner.run(1);
  ASSERT_EQ(cast->phase, 5);
  std::int32_t highest = 0;
  for (int f = 0; f < 600 && cast->phase == 5; ++f) {
    runner.run(1);
    if (cast->phase != 5) break;
    // Drawn where the aim point would be for the receiver: y - 2 x its height.
    EXPECT_EQ(cast->anchor.x, receiver.x);
    EXPECT_EQ(cast->anchor.y, receiver.y - receiver.height * 8192);
    EXPECT_EQ(cast->anchor.z, receiver.z);
    if (cast->count_d == 0) {
      EXPECT_LE(cast->count_c, 192);  // 4 a frame, back to 128 above 192
      highest = std::max(highest, cast->count_c);
    }
  }
  EXPECT_EQ(highest, 192);
  EXPECT_EQ(cast->phase, 6);
  EXPECT_EQ(cast->count_d, 1);
}

// ---- fairy_heal ----

TEST(FairyHealTest, HealsByPowerWithFairiesByClashRoleAndSlot) {
  struct Case {
    const char* name;
    std::int32_t power;
    std::int32_t combo;
    int slot;
    std::int32_t hp;        // the target's HP at the start
    std::int32_t fairies;   // 91 frames of phase 3, one every max(12 - power / 30, 6)
    std::int32_t healed;    // min(2 x (magic + 2 x power + 1400), 9999); none at 0 HP
  };
  const Case cases[] = {
      {"power 0: a fairy every 12", 0, 0, 0, 100, 7, 3600},
      {"power 60: every 10", 60, 0, 0, 100, 9, 3840},
      {"power -60: every 14", -60, 0, 0, 100, 6, 3360},
      {"power 180: every 6", 180, 0, 0, 100, 15, 4320},
      {"power 3000: still every 6, heal capped at 9999", 3000, 0, 0, 100, 15, 9999},
      {"a target at 0 HP is not healed", 0, 0, 0, 0, 7, 0},
      {"slot 1", 0, 0, 1, 100, 7, 3600},
      {"clash role 1", 0, 1, 0, 100, 7, 3600},
      {"clash role 2", 0, 2, 1, 100, 7, 3600},
      {"clash role 3", 0, 3, 0, 100, 7, 3600},
      {"clash role 4", 0, 4, 0, 100, 7, 3600},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::CastRunner runner(test::StillUnits());
    runner.member(0).stats->set_s16(kStatsSpellPowerNow, kCasterMagic);
    Unit& target = runner.member(1);
    set_hp_and_max(target, 100, 20000);
    test::CastPlan plan;
    plan.row = kFairyHealRow;
    plan.power = k.power;
    plan.combo = k.combo;
    plan.slot = k.slot;
    plan.target_side = 0;
    plan.target_slot = 1;
    ASSERT_NE(runner.start(plan), nullptr);
    target.stats->set_s32(kStatsHpNow, k.hp);
    const test::CastRun run = runner.run(1500);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);

    EXPECT_EQ(run.shots_with(spell_handlers::fairy_heal_fairy_step), static_cast<std::size_t>(k.fairies));
    std::size_t rings = 0;
    for (const test::CastTaken& t : run.shots) rings += t.kind == 17 ? 1 : 0;
    EXPECT_EQ(rings, 2u);
    // The column grows 16 a frame past 640 (41 frames); fairies for 91 frames; sparkles for 91, then 60.
    const int p2 = run.phase_frame(2);
    ASSERT_GE(p2, 0);
    EXPECT_EQ(run.phase_frame(3) - p2, 41);
    EXPECT_EQ(run.phase_frame(4) - run.phase_frame(3), 91);
    EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), 91);
    EXPECT_EQ(hp_now(target), k.hp + k.healed);
    EXPECT_EQ(spell_handlers::fairy_heal_trail_count(), 0u);
    if (k.slot == 1) {
      EXPECT_TRUE(run.camera.empty());
    }
  }
}

TEST(FairyHealTest, BattleResetMidFlightLeavesNoTrail) {
  test::CastRunner runner(test::StillUnits());
  test::CastPlan plan;
  plan.row = kFairyHealRow;
  plan.target_side = 0;
  plan.target_slot = 1;
  SpellCast* cast = runner.start(plan);
  ASSERT_NE(cast, nullptr);
  for (int f = 0; f < 600 && cast->phase < 4; ++f) runner.run(1);
  ASSERT_GE(cast->phase, 3);
  ASSERT_GT(spell_handlers::fairy_heal_trail_count(), 0u);
  spell_cast_reset();
  EXPECT_EQ(spell_handlers::fairy_heal_trail_count(), 0u);
}

}  // namespace
}  // namespace kv::game::battle
