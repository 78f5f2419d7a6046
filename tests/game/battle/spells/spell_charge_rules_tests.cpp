// Charging and casting worked by hand: who may cast, the charge delay with its shortenings and its one random
// draw, the hold while data loads, the release count, the cast's payment and gates, the practised power of a
// member, and an enemy's spell choice.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/spells/spell_test_hooks.h"
#include "runtime/host/game_context.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/spell_cache_probe.h"

namespace kv::game::battle {
namespace {

// Spell table of the fixture: spell 12 (class-9 list position 2) costs 5 and is cast kind 1; spell 64 costs 5
// and is kind 1 too; spell 20 comes through the cache (data byte 1, file entry 3020 on the disc for variant 0 and
// for the class-9 variant 1) with a delay
// of 40; spell 21 has data byte 1 but no file entry; spell 22 costs 4 and has kind 0; spell 25 is aimed at the
// caster's own side.
constexpr int kChargeListSpell = 12;

class SpellChargeRulesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.put_party_blocks();
    kv::test::BattleProgramImage image;
    image.math_tables();
    image.class_spell_list(9, {10, 11, kChargeListSpell});
    for (int spell : {10, 11, kChargeListSpell, 64}) {
      image.spell_cost(spell, 5);
      image.spell_kind(spell, 1);
    }
    image.spell_delay(kChargeListSpell, 40);
    image.spell_data(20, 1).spell_delay(20, 40).spell_cost(20, 3).spell_kind(20, 1).spell_file(20, 0, 3020).spell_file(20, 1, 3020);
    image.spell_data(21, 1).spell_cost(21, 3).spell_kind(21, 1);
    image.spell_cost(22, 4);
    image.spell_ally(25, 1);
    h_.install_program_disc(image, {{3020u, std::vector<std::uint8_t>(32, 0x11)}});
    h_.g().game_header = h_.header();
    h_.g().disc_loader = &game::game_context()->loader;
    h_.g().state = kStateFight;
    spell_cache_reset();
    shot_pool_create();
    units_ = kv::test::MakeBattleUnits(
        {kv::test::PlainMemberRecord(1), kv::test::PlainMemberRecord(2)},
        {kv::test::PlainMonsterRecord(17), kv::test::PlainMonsterRecord(18)});
    units_->member_stats(0).bytes[3] = 9;  // caster class 9
    units_->member_stats(0).set_s16(kStatsMp, 50);
    units_->member_stats(0).set_s16(34, 99);  // max MP
    units_->enemy_stats(0).set_s16(kStatsMp, 50);
    units_->enemy_stats(0).set_s16(34, 99);
    last_enemy_spell() = -1;
  }
  void TearDown() override {
    spell_cache_reset();
    units_.reset();
    shot_pool_destroy();
  }

  PartyUnit& member() { return *units_->member(0); }
  EnemyUnit& enemy() { return *units_->enemy(0); }
  std::int16_t mp_of(int member_slot) { return units_->member_stats(member_slot).s16(kStatsMp); }
  void set_uses(int position, std::int16_t uses) {
    auto& b = units_->member_record(0).bytes;
    b[140 + 2 * position] = static_cast<std::uint8_t>(uses & 0xFF);
    b[141 + 2 * position] = static_cast<std::uint8_t>((uses >> 8) & 0xFF);
  }
  std::int16_t uses(int position) {
    const auto& b = units_->member_record(0).bytes;
    return static_cast<std::int16_t>(b[140 + 2 * position] | (b[141 + 2 * position] << 8));
  }

  kv::test::BattleHarness h_;
  std::unique_ptr<kv::test::BattleUnits> units_;
};

TEST_F(SpellChargeRulesFixture, MemberMayCastOnlyWithMpAClassAboveEightAndNothingHoldingIt) {
  struct Case {
    const char* what;
    void (*spoil)(PartyUnit&, kv::test::BattleUnits&);
    bool allowed;
  };
  const Case cases[] = {
      {"ready", [](PartyUnit&, kv::test::BattleUnits&) {}, true},
      {"no mp", [](PartyUnit&, kv::test::BattleUnits& u) { u.member_stats(0).set_s16(kStatsMp, 0); }, false},
      {"recovering", [](PartyUnit& m, kv::test::BattleUnits&) { m.cooldown = 1; }, false},
      {"status 0x2", [](PartyUnit& m, kv::test::BattleUnits&) { m.timed_status = 0x2; }, false},
      {"status 0x4", [](PartyUnit& m, kv::test::BattleUnits&) { m.timed_status = 0x4; }, false},
      {"charging", [](PartyUnit& m, kv::test::BattleUnits&) { m.state = 14; }, false},
      {"casting", [](PartyUnit& m, kv::test::BattleUnits&) { m.state = 15; }, false},
      {"class 8", [](PartyUnit&, kv::test::BattleUnits& u) { u.member_stats(0).bytes[3] = 8; }, false},
      {"locked", [](PartyUnit& m, kv::test::BattleUnits&) { m.cast_locked = 1; }, false},
      {"sealed", [](PartyUnit& m, kv::test::BattleUnits&) { m.effect_flags[2] = 0x80000000u; }, false},
  };
  for (const Case& c : cases) {
    member().cooldown = 0;
    member().timed_status = 0;
    member().state = 0;
    member().cast_locked = 0;
    member().effect_flags = {};
    units_->member_stats(0).bytes[3] = 9;
    units_->member_stats(0).set_s16(kStatsMp, 50);
    c.spoil(member(), *units_);
    EXPECT_EQ(member().can_act_for_spell(), c.allowed) << c.what;
  }
}

TEST_F(SpellChargeRulesFixture, ChargeDelayShortensByFlagAndQuickCastRollAndDrawsOnceEvenForEnemies) {
  // Delay 40; the 0x100000 flag of word 1 makes it 40 x 3 / 4 = 30; quick-cast level 5 with a roll below 5
  // makes that 30 x 10 / 15 = 20.
  struct Case {
    const char* what;
    bool flag;
    std::uint32_t draw;
    std::int16_t charge;
  };
  const Case cases[] = {{"flag and roll 3 of 20", true, 3, 20},
                        {"flag, roll 25 % 20 = 5 misses", true, 25, 30},
                        {"roll 4 only", false, 4, 26},  // 40 x 10 / 15 = 26
                        {"neither", false, 19, 40}};
  units_->member_record(0).bytes[92 + 39] = 5;
  for (const Case& c : cases) {
    member().effect_flags[1] = c.flag ? 0x100000u : 0u;
    member().spell = kChargeListSpell;
    member().combo = 3;
    member().cast_counter = 9;
    auto log = kv::test::RngDrawLog::Scripted({c.draw});
    member().begin_spell_charge();
    EXPECT_EQ(member().spell_charge, c.charge) << c.what;
    EXPECT_EQ(log.count(), 1u) << c.what;
    EXPECT_EQ(member().state, 14) << c.what;
    EXPECT_EQ(member().action, 6) << c.what;
    EXPECT_EQ(member().combo, 0) << c.what;
    EXPECT_EQ(member().cast_counter, 0) << c.what;
  }
  // An enemy has no quick-cast byte: the full delay, yet the draw is made; the cached spell is requested with
  // the delay as its countdown.
  enemy().spell = 20;
  auto log = kv::test::RngDrawLog::Scripted({0});
  enemy().begin_spell_charge();
  EXPECT_EQ(enemy().spell_charge, 40);
  EXPECT_EQ(log.count(), 1u);
  EXPECT_EQ(spell_cache().queued_spell[0], 20);
  EXPECT_EQ(spell_cache().queued_owner[0], &enemy());
  EXPECT_EQ(spell_cache().countdown[0], 40);
}

TEST_F(SpellChargeRulesFixture, CastingHoldsWhileDataLoadsThenReleasesAndCastsThirtySixTicksLater) {
  enemy().spell = 20;
  enemy().target = units_->member(1);
  spell_cache_request(20, 40, &enemy());
  enemy().state = 15;
  enemy().cast_counter = 25;
  enemy().spark_timer = 100;
  // Still requested: the charge effects go on past 24.
  EXPECT_EQ(enemy().spell_cast_step(), 0);
  EXPECT_EQ(enemy().cast_counter, 26);
  // A battle flag holds everything.
  h_.g().flags = kFlagPaused;
  EXPECT_EQ(enemy().spell_cast_step(), 0);
  EXPECT_EQ(enemy().cast_counter, 26);
  h_.g().flags = 0;
  spell_cache_update();
  spell_cache_update();
  EXPECT_EQ(enemy().spell_cast_step(), 0);  // loaded, not ready yet: still 1
  EXPECT_EQ(enemy().cast_counter, 27);
  spell_cache_update();
  // Ready: the release (-1, then -2 with the burst shot of behaviour 5).
  EXPECT_EQ(enemy().spell_cast_step(), 0);
  EXPECT_EQ(enemy().cast_counter, -2);
  EXPECT_FALSE(no_shot_of_kind(5));
  // -2 counts down one a tick; below -36 (at -37, the 35th step) the enemy casts.
  for (int step = 1; step < 35; ++step) ASSERT_EQ(enemy().spell_cast_step(), 0) << step;
  EXPECT_EQ(enemy().cast_counter, -36);
  EXPECT_EQ(enemy().spell, 20);
  EXPECT_EQ(enemy().spell_cast_step(), 1);
  EXPECT_EQ(enemy().spell, 0);
  EXPECT_EQ(enemy().cooldown, 60);
  EXPECT_EQ(last_enemy_spell(), 20);
  SpellCast* cast = spell_cast_in_slot(0);
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->spell_id, 20);
  EXPECT_EQ(cast->caster, &enemy());
  EXPECT_EQ(units_->enemy_stats(0).s16(kStatsMp), 47);
}

TEST_F(SpellChargeRulesFixture, CastPaysTheCostOrIsRefusedWithoutPayment) {
  struct Case {
    const char* what;
    int spell;
    std::int16_t mp;
    std::uint32_t status;
    std::int16_t mp_after;
    bool cast;
  };
  const Case cases[] = {
      {"paid", kChargeListSpell, 50, 0, 45, true},
      {"too little mp", kChargeListSpell, 4, 0, 4, false},
      {"status 0x2", kChargeListSpell, 50, 0x2, 50, false},
      {"status 0x4", kChargeListSpell, 50, 0x4, 50, false},
      {"spells from 64 are free", 64, 50, 0, 50, true},
      {"cached spell whose data is missing", 20, 50, 0, 50, false},
      {"data byte without a file entry goes on", 21, 50, 0, 47, true},
      {"kind 0: paid, nothing cast", 22, 50, 0, 46, false},
  };
  for (const Case& c : cases) {
    spell_cache_reset();
    units_->member_stats(0).set_s16(kStatsMp, c.mp);
    member().timed_status = c.status;
    cast_spell(c.spell, &member(), units_->enemy(1), 7);
    EXPECT_EQ(mp_of(0), c.mp_after) << c.what;
    SpellCast* cast = spell_cast_in_slot(0);
    EXPECT_EQ(cast != nullptr, c.cast) << c.what;
    if (cast != nullptr) {
      EXPECT_EQ(cast->spell_id, c.spell) << c.what;
      EXPECT_EQ(cast->power, 7) << c.what;
    }
  }
  EXPECT_EQ(last_enemy_spell(), -1);  // members never set it
}

TEST_F(SpellChargeRulesFixture, GenericCastSetsTheEnemyCastSignalAndCastsWithTheLoadedData) {
  spell_cache_request(20, 1, &enemy());
  kv::test::spell_cache_load_all();
  enemy_cast_flag() = 0;
  cast_spell(20, &enemy(), units_->member(0), 3);
  EXPECT_EQ(enemy_cast_flag(), 1);
  SpellCast* cast = spell_cast_in_slot(0);
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->power, 3);
  EXPECT_EQ(spell_cache().slot_spell[0], 0);  // taken
  EXPECT_EQ(last_enemy_spell(), 20);
}

TEST_F(SpellChargeRulesFixture, MemberCastsWithItsPractiseAsPowerAndCountsTheUse) {
  struct Case {
    const char* what;
    int spell;
    std::int16_t uses;
    bool practised_flag;
    std::int32_t power;
    std::int16_t uses_after;
  };
  const Case cases[] = {{"950 uses and the flag", kChargeListSpell, 950, true, 999, 951},
                        {"30 uses", kChargeListSpell, 30, false, 30, 31},
                        {"999 stays", kChargeListSpell, 999, false, 999, 999},
                        {"first spell of the list", 10, 4, true, 104, 5}};
  for (const Case& c : cases) {
    spell_cache_reset();
    const int position = c.spell == kChargeListSpell ? 2 : 0;
    set_uses(position, c.uses);
    member().effect_flags[2] = c.practised_flag ? 0x80000u : 0u;
    member().spell = static_cast<std::uint8_t>(c.spell);
    member().target = units_->enemy(0);
    member().action = 6;
    member().finish_action();
    SpellCast* cast = spell_cast_in_slot(0);
    ASSERT_NE(cast, nullptr) << c.what;
    EXPECT_EQ(cast->power, c.power) << c.what;
    EXPECT_EQ(uses(position), c.uses_after) << c.what;
    EXPECT_EQ(member().spell, 0) << c.what;
    EXPECT_EQ(member().target, nullptr) << c.what;
    EXPECT_EQ(member().action, 0) << c.what;
    EXPECT_EQ(member().cooldown, 60) << c.what;
    EXPECT_EQ(member().after_cast_time, 120) << c.what;
  }
  // A spell outside the list casts with the word after the 32 counters (record bytes 204 and 205) and counts
  // nothing.
  spell_cache_reset();
  units_->member_record(0).bytes[204] = 7;
  units_->member_record(0).bytes[205] = 0;
  member().effect_flags[2] = 0;
  member().spell = 64;
  member().target = units_->enemy(0);
  member().finish_action();
  ASSERT_NE(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(spell_cast_in_slot(0)->power, 7);
  EXPECT_EQ(units_->member_record(0).bytes[204], 7);
}

TEST_F(SpellChargeRulesFixture, EnemyCastsWithItsSpellPowerAndKeepsItsTarget) {
  units_->enemy_stats(0).set_s16(38, 222);
  enemy().spell = kChargeListSpell;
  enemy().target = units_->member(0);
  enemy().finish_action();
  ASSERT_NE(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(spell_cast_in_slot(0)->power, 222);
  EXPECT_EQ(enemy().spell, 0);
  EXPECT_EQ(enemy().target, units_->member(0));
  EXPECT_EQ(enemy().cooldown, 60);
  EXPECT_EQ(last_enemy_spell(), kChargeListSpell);
}

TEST_F(SpellChargeRulesFixture, EnemyChoosesASlotByTheFirstDrawWithBit14Clear) {
  enemy().spell_slots = {31, 32, 33, 0};
  struct Case {
    const char* what;
    std::vector<std::uint32_t> draws;
    std::uint8_t spell;
  };
  const Case cases[] = {{"first draw", {0x0}, 31},
                        {"second draw", {0x4000, 0x3FFF}, 32},
                        {"third draw", {0x4000, 0x4000, 0x8000}, 33},
                        {"fourth draw: an empty slot", {0x4000, 0x4000, 0x4000, 0}, 0},
                        {"four draws with the bit", {0x4000, 0x4000, 0x4000, 0x4000, 0}, 0}};
  for (const Case& c : cases) {
    enemy().order = 0;
    enemy().spell = 0;
    enemy().forced_target_pending = 1;
    enemy().forced_target = units_->member(1);
    auto log = kv::test::RngDrawLog::Scripted(c.draws);
    enemy().choose_spell();
    EXPECT_EQ(enemy().spell, c.spell) << c.what;
    EXPECT_EQ(enemy().order, c.spell != 0 ? 4 : 0) << c.what;
    EXPECT_EQ(log.count(), std::min<std::size_t>(c.draws.size(), 4)) << c.what;
    EXPECT_EQ(enemy().target, units_->member(1)) << c.what;
    EXPECT_EQ(enemy().forced_target_pending, 0) << c.what;
    EXPECT_EQ(enemy().forced_target, nullptr) << c.what;
  }
}

TEST_F(SpellChargeRulesFixture, EnemyHealsOnlyAnAllyAtHalfItsHpOrBelow) {
  enemy().spell_slots = {25, 0, 0, 0};
  // Draw 0 picks slot 0; then rng_below(8): 5 is an empty enemy slot, 9 % 8 = 1 is the second enemy.
  struct Case {
    std::int32_t hp;
    std::uint8_t spell;
  };
  for (const Case c : {Case{151, 0}, Case{150, 25}}) {
    units_->enemy_stats(1).set_s32(28, c.hp);  // hp i32 at 28; max 300 at 24
    enemy().order = 0;
    enemy().spell = 0;
    enemy().forced_target_pending = 1;
    enemy().forced_target = units_->member(0);
    auto log = kv::test::RngDrawLog::Scripted({0, 5, 9});
    enemy().choose_spell();
    EXPECT_EQ(log.count(), 3u) << c.hp;
    EXPECT_EQ(enemy().target, units_->enemy(1)) << c.hp;  // the new target stays either way
    EXPECT_EQ(enemy().spell, c.spell) << c.hp;
  }
}

}  // namespace
}  // namespace kv::game::battle
