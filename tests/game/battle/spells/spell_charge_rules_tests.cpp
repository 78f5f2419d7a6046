// Casting worked by hand where no other test looks: the data gate of a cached spell, the enemy-cast signal of the
// generic path with the loaded data, and an enemy's cast power.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/spells/spell_test_hooks.h"
#include "game/battle/units/unit_base.h"
#include "runtime/host/game_context.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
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
    image.spell_data(20, 1).spell_delay(20, 40).spell_cost(20, 3).spell_kind(20, 1);
    image.spell_file(20, 0, 3020).spell_file(20, 1, 3020);
    image.spell_data(21, 1).spell_cost(21, 3).spell_kind(21, 1);
    image.spell_cost(22, 4);
    image.spell_ally(25, 1);
    // Spells 63 and 71 cost 5 and are kind 1 (71 is free, 63 is not); spell 46 costs 5 and runs as kind 7;
    // spell 0 has a kind byte but is never cast; spell 13 runs as its own shot.
    image.spell_cost(63, 5).spell_kind(63, 1).spell_cost(71, 5).spell_kind(71, 1);
    image.spell_cost(46, 5).spell_kind(46, 1);
    image.spell_kind(0, 1);
    image.spell_cost(13, 2);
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
    // Messages 11, 14 and 15 (the refusals) have width, so a refusal leaves its window.
    h_.g().glyph_block = kv::test::BuildBattleFont({12, {5, 6, 7}, {}});
    h_.g().message_block = kv::test::BuildBattleMessages({{11, {1, 2}}, {14, {2, 3}}, {15, {3, 1}}});
  }
  void TearDown() override {
    destroy_message_window();
    spell_cache_reset();
    units_.reset();
    shot_pool_destroy();
  }

  PartyUnit& member() { return *units_->member(0); }
  EnemyUnit& enemy() { return *units_->enemy(0); }
  std::int16_t mp_of(int member_slot) { return units_->member_stats(member_slot).s16(kStatsMp); }

  kv::test::BattleHarness h_;
  std::unique_ptr<kv::test::BattleUnits> units_;
};

// The data gate of a cached spell: with a file entry for the caster's variant the cast needs the loaded data, and
// without it nothing is paid or cast; without a file entry for that variant the cast goes on (and is paid).
TEST_F(SpellChargeRulesFixture, CachedSpellWithoutItsDataIsDroppedUnpaidUnlessTheVariantHasNoFile) {
  struct Case {
    const char* what;
    int spell;
    std::int16_t mp_after;
    bool cast;
  };
  const Case cases[] = {
      {"cached spell whose data is missing", 20, 50, false},
      {"data byte without a file entry goes on", 21, 47, true},
  };
  for (const Case& c : cases) {
    spell_cache_reset();
    units_->member_stats(0).set_s16(kStatsMp, 50);
    cast_spell(c.spell, &member(), units_->enemy(1), 7);
    EXPECT_EQ(mp_of(0), c.mp_after) << c.what;
    SpellCast* cast = spell_cast_in_slot(0);
    EXPECT_EQ(cast != nullptr, c.cast) << c.what;
    if (cast != nullptr) {
      EXPECT_EQ(cast->spell_id, c.spell) << c.what;
      EXPECT_EQ(cast->power, 7) << c.what;
    }
  }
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

// Who pays: spells below 64 pay their cost, 64 to 71 are free; short MP and statuses 0x2 and 0x4 refuse the cast
// with messages 11, 14 and 15 and nothing paid; other status bits do not stop it. Spell 0 never casts.
TEST_F(SpellChargeRulesFixture, CostsAndRefusalsWithTheirMessages) {
  struct Case {
    const char* what;
    int spell;
    std::int16_t mp;
    std::uint32_t status;
    std::int16_t mp_after;
    bool cast;
    std::int32_t message;
  };
  const Case cases[] = {
      {"spell 63 pays", 63, 50, 0, 45, true, 0},
      {"spell 64 is free", 64, 50, 0, 50, true, 0},
      {"spell 71 is free", 71, 50, 0, 50, true, 0},
      {"short of mp", kChargeListSpell, 4, 0, 4, false, 11},
      {"status 0x2", kChargeListSpell, 50, 0x2, 50, false, 14},
      {"status 0x4", kChargeListSpell, 50, 0x4, 50, false, 15},
      {"status 0x1 does not stop it", kChargeListSpell, 50, 0x1, 45, true, 0},
      {"status 0x8 does not stop it", kChargeListSpell, 50, 0x8, 45, true, 0},
      {"spell 0 never casts", 0, 50, 0, 50, false, 0},
  };
  for (const Case& c : cases) {
    spell_cache_reset();
    destroy_message_window();
    units_->member_stats(0).set_s16(kStatsMp, c.mp);
    member().timed_status = c.status;
    cast_spell(c.spell, &member(), units_->enemy(1), 7);
    EXPECT_EQ(mp_of(0), c.mp_after) << c.what;
    EXPECT_EQ(spell_cast_in_slot(0) != nullptr, c.cast) << c.what;
    const MessageWindow* w = message_window();
    EXPECT_EQ(w != nullptr ? w->message : 0, c.message) << c.what;
  }
}

// Spell 46 runs as cast kind 7 (not its kind byte) and marks the cast with count_h 1.
TEST_F(SpellChargeRulesFixture, Spell46RunsAsKindSevenWithItsMark) {
  cast_spell(46, &member(), units_->enemy(1), 9);
  const SpellCast* cast = spell_cast_in_slot(0);
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->kind, 7);
  EXPECT_EQ(cast->spell_id, 46);
  EXPECT_EQ(cast->count_h, 1);
  EXPECT_EQ(cast->power, 9);
  EXPECT_EQ(mp_of(0), 45);
}

// A shot spell aims its shot at the target, or at the placeholder unit without one.
TEST_F(SpellChargeRulesFixture, ShotSpellAimsAtItsTargetOrThePlaceholder) {
  for (Unit* target : {static_cast<Unit*>(units_->enemy(1)), static_cast<Unit*>(nullptr)}) {
    shot_pool_create();
    cast_spell(13, &member(), target, 0);
    const Shot* shot = nullptr;
    for (unsigned i = 0; i < 160; ++i) {
      if (shot_at(i) != nullptr && shot_at(i)->kind == 10) shot = shot_at(i);
    }
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->target, target != nullptr ? target : null_unit());
  }
}

}  // namespace
}  // namespace kv::game::battle
