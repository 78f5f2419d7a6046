// Tests of spell charging and casting: the charge delay with its shortenings and draws, the permission, cost
// and learned-spell rules, the release of a charged spell into cast_spell (with the cache holding it back), the
// power and use counter of a member's cast, the payment rules of cast_spell and an enemy's spell choice.
#include "game/battle/spells/spell_charge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_test_hooks.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

constexpr std::size_t kCasterClassAt = 3;
constexpr std::size_t kSkillByte39 = 92 + 39;  // member record: the quick-cast skill level

class SpellChargeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    harness_.set_up_party_and_math();
    image_.math_tables();
    shot_pool_create();
    spell_cast_reset();
    last_enemy_spell() = -1;
    units_ = test::MakeBattleUnits({test::PartyRecordBuilder().hp(900, 900, 900).mp(99, 99, 50),
                                    test::PartyRecordBuilder().hp(900, 900, 900).mp(99, 99, 50)},
                                   {test::PartyRecordBuilder().hp(300, 300, 300).mp(99, 99, 50),
                                    test::PartyRecordBuilder().hp(300, 300, 300).mp(99, 99, 50)});
    member().stats->set_u8(kCasterClassAt, 9);
    harness_.g().state = kStateFight;
    harness_.g().flags = 0;
    harness_.g().ticks = 1;
  }
  void TearDown() override {
    spell_cast_reset();
    units_.reset();
    shot_pool_destroy();
  }
  void install() { harness_.install_program_image(image_); }
  PartyUnit& member() { return *units_->member(0); }
  EnemyUnit& enemy(int k = 0) { return *units_->enemy(k); }
  static std::int32_t mp(const Unit& u) { return u.stats->s16(kStatsMp); }

  test::BattleHarness harness_;
  test::BattleProgramImage image_;
  std::unique_ptr<test::BattleUnits> units_;
};

// The charge delay: x 3/4 under flag (1, 0x100000), then x 10 / (a + 10) when the rng_below(20) roll is below
// the skill level a; one draw per charge on every unit.
TEST_F(SpellChargeTest, ChargeDelaysAndTheirDraws) {
  image_.spell_delay(20, 40);
  install();
  struct Case {
    const char* what;
    bool enemy;
    bool quick_flag;        // effect flag (1, 0x100000)
    std::uint8_t skill;     // member record skill byte 39
    std::uint32_t roll;     // the raw draw (rng_below(20) takes it modulo 20)
    std::int16_t expected;  // frames
  };
  const Case cases[] = {
      {"plain member, no skill", false, false, 0, 0, 40},
      {"flag and skill 5 with roll 3: 30 then 20", false, true, 5, 3, 20},
      {"flag and skill 5 with roll 5: only 30", false, true, 5, 5, 30},
      {"skill 5 with roll 4: 400 / 15 = 26", false, false, 5, 4, 26},
      {"skill 5, roll 24 is 4 modulo 20", false, false, 5, 24, 26},
      {"enemy: base data byte, roll 0 still no shortening", true, false, 0, 0, 40},
  };
  for (const Case& c : cases) {
    Unit& u = c.enemy ? static_cast<Unit&>(enemy()) : static_cast<Unit&>(member());
    member().effect_flags = {};
    if (c.quick_flag) member().effect_flags[1] = 0x100000;
    units_->member_record(0).bytes[kSkillByte39] = c.skill;
    u.spell = 20;
    u.state = 0;
    u.combo = 3;
    u.cast_counter = 99;
    test::RngDrawLog log = test::RngDrawLog::Scripted({c.roll});
    u.begin_spell_charge();
    EXPECT_EQ(u.spell_charge, c.expected) << c.what;
    EXPECT_EQ(log.count(), 1u) << c.what;
    EXPECT_EQ(u.state, 14) << c.what;
    EXPECT_EQ(u.action, 6) << c.what;
    EXPECT_EQ(u.combo, 0) << c.what;
    EXPECT_EQ(u.cast_counter, 0) << c.what;
  }
}

// State 14 counts the delay down by the ticks, only while no battle flag is set, and moves on at 0.
TEST_F(SpellChargeTest, ChargeCountsDownOnlyWithoutFlags) {
  install();
  EnemyUnit& e = enemy();
  e.spell = 20;
  e.state = 14;
  e.action = 6;
  e.spell_charge = 3;
  harness_.g().flags = kFlagSpellCast;
  enemy_charge_step(&e);
  EXPECT_EQ(e.spell_charge, 3);
  harness_.g().flags = 0;
  harness_.g().ticks = 2;
  enemy_charge_step(&e);
  EXPECT_EQ(e.spell_charge, 1);
  EXPECT_EQ(e.state, 14);
  enemy_charge_step(&e);
  EXPECT_EQ(e.state, 15);  // begin_action with action 6
}

// Permission: the base rules and the member's own.
TEST_F(SpellChargeTest, PermissionToCast) {
  install();
  struct Case {
    const char* what;
    std::uint8_t caster_class;
    std::uint8_t locked;
    std::uint32_t word2;
    std::int16_t mp;
    std::int16_t cooldown;
    std::uint32_t timed;
    std::uint8_t state;
    bool can;
  };
  const Case cases[] = {
      {"class 9 with MP", 9, 0, 0, 50, 0, 0, 0, true},
      {"class 8", 8, 0, 0, 50, 0, 0, 0, false},
      {"locked", 12, 1, 0, 50, 0, 0, 0, false},
      {"flag (2, 0x80000000)", 10, 0, 0x80000000u, 50, 0, 0, 0, false},
      {"no MP", 9, 0, 0, 0, 0, 0, 0, false},
      {"recovering", 9, 0, 0, 50, 1, 0, 0, false},
      {"status bit 0x4", 9, 0, 0, 50, 0, 0x4, 0, false},
      {"already charging", 9, 0, 0, 50, 0, 0, 14, false},
      {"already casting", 9, 0, 0, 50, 0, 0, 15, false},
  };
  PartyUnit& m = member();
  for (const Case& c : cases) {
    m.stats->set_u8(kCasterClassAt, c.caster_class);
    m.cast_locked = c.locked;
    m.effect_flags = {0, 0, c.word2, 0};
    m.stats->set_s16(kStatsMp, c.mp);
    m.cooldown = c.cooldown;
    m.timed_status = c.timed;
    m.state = c.state;
    EXPECT_EQ(m.can_act_for_spell(), c.can) << c.what;
  }
}

// The learned-spell and cost rules of has_affordable_spell, and the cost byte behind spell_mp_cost(spell - 1).
TEST_F(SpellChargeTest, AffordableSpellNeedsListLearnedAndMp) {
  image_.class_spell_list(9, {5, 7, 9});
  image_.spell_cost(7, 12).spell_cost(9, 60).spell_cost(5, 1);
  install();
  PartyUnit& m = member();
  MemberStats& record = units_->member_record(0);
  record.bytes[60] = 0;  // spell 5 not learned
  record.bytes[61] = 1;  // spell 7 learned
  record.bytes[62] = 3;  // spell 9 learned
  EXPECT_EQ(spell_mp_cost(&m, 7 - 1), 12);
  struct Case {
    const char* what;
    std::int32_t spell;
    std::int16_t mp;
    bool affordable;
  };
  const Case cases[] = {
      {"learned, MP 12 covers 12", 7, 12, true}, {"learned, MP 11 short", 7, 11, false},
      {"learned, costs 60", 9, 50, false},       {"not learned", 5, 50, false},
      {"not in the list", 8, 50, false},
  };
  for (const Case& c : cases) {
    m.stats->set_s16(kStatsMp, c.mp);
    EXPECT_EQ(has_affordable_spell(&m, c.spell), c.affordable) << c.what;
  }
  record.bytes[61] = 0x80;  // a negative learned byte counts as not learned
  m.stats->set_s16(kStatsMp, 50);
  EXPECT_FALSE(has_affordable_spell(&m, 7));
  m.stats->set_u8(kCasterClassAt, 4);
  EXPECT_FALSE(has_affordable_spell(&m, 9));
  EXPECT_EQ(spell_list(&m), 0u);
}

// Release: counting up to 25, the release at -1, then down; below -36 the unit casts its spell. A spell whose
// data the cache still loads holds the counter above 24.
TEST_F(SpellChargeTest, ReleaseIntoCastSpellAfterCacheIsReady) {
  image_.spell_data(20, 1).spell_kind(20, 3);
  install();
  EnemyUnit& e = enemy();
  e.spell = 20;
  e.state = 15;
  e.action = 6;
  e.target = &member();
  e.cast_counter = 25;
  spell_file_table_set(20, 0, 1234);
  spell_cache_request(20, 10, &e);
  ASSERT_EQ(spell_cache_state(20, &e), 1);
  for (int f = 0; f < 5; ++f) EXPECT_EQ(e.spell_cast_step(), 0);
  EXPECT_GT(e.cast_counter, 24);  // still charging while the data is not ready
  spell_cache_cancel_owner(&e);
  spell_file_table_set(20, 0, 0);  // no file any more: the cast starts without data
  ASSERT_EQ(spell_cache_state(20, &e), 0);
  EXPECT_EQ(e.spell_cast_step(), 0);
  EXPECT_EQ(e.cast_counter, -2);  // released and the burst spawned in the same step
  int frames = 0;
  while (spell_cast_in_slot(0) == nullptr && frames < 100) {
    ++frames;
    e.spell_cast_step();
  }
  // -2 -> -37 takes 35 steps of one tick.
  EXPECT_EQ(frames, 35);
  const SpellCast* cast = spell_cast_in_slot(0);
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->kind, 3);
  EXPECT_EQ(cast->spell_id, 20);
  EXPECT_EQ(cast->caster, &e);
  EXPECT_EQ(cast->target, &member());
  EXPECT_EQ(last_enemy_spell(), 20);
  EXPECT_EQ(e.spell, 0);
  EXPECT_EQ(e.cooldown, 60);
  EXPECT_EQ(e.target, &member());  // an enemy keeps its target
}

// While any battle flag is set nothing advances; outside the fight the cast step ends the charge.
TEST_F(SpellChargeTest, CastStepHoldsUnderFlagsAndEndsOutsideFight) {
  install();
  EnemyUnit& e = enemy();
  e.spell = 20;
  e.state = 15;
  e.action = 6;
  e.cast_counter = 5;
  harness_.g().flags = kFlagPaused;
  EXPECT_EQ(e.spell_cast_step(), 0);
  EXPECT_EQ(e.cast_counter, 5);
  harness_.g().flags = 0;
  harness_.g().state = kStateOver;
  EXPECT_EQ(e.spell_cast_step(), 1);
  EXPECT_EQ(e.action, 0);
  EXPECT_EQ(last_enemy_spell(), -1);
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
}

// A member's cast power is its use counter for the spell's list position (+100 under flag (2, 0x80000)), at
// most 999; the counter then rises by one up to 999.
TEST_F(SpellChargeTest, MemberCastPowerAndUseCounter) {
  image_.class_spell_list(9, {3, 20}).spell_kind(20, 3);
  install();
  struct Case {
    const char* what;
    std::int16_t uses;
    std::uint32_t word2;
    std::int32_t power;
    std::int16_t after;
  };
  const Case cases[] = {
      {"plain", 40, 0, 40, 41},
      {"950 with the bonus flag", 950, 0x80000, 999, 951},
      {"998 rises to 999", 998, 0, 998, 999},
      {"999 stays", 999, 0, 999, 999},
  };
  PartyUnit& m = member();
  MemberStats& record = units_->member_record(0);
  for (const Case& c : cases) {
    spell_cast_reset();
    harness_.g().flags = 0;
    record.bytes[142] = static_cast<std::uint8_t>(c.uses & 0xFF);  // position 1
    record.bytes[143] = static_cast<std::uint8_t>(c.uses >> 8);
    m.effect_flags = {0, 0, c.word2, 0};
    m.spell = 20;
    m.target = &enemy();
    m.finish_action();
    const SpellCast* cast = spell_cast_in_slot(0);
    ASSERT_NE(cast, nullptr) << c.what;
    EXPECT_EQ(cast->spell_id, 20) << c.what;
    EXPECT_EQ(cast->caster, &m) << c.what;
    EXPECT_EQ(cast->target, &enemy()) << c.what;
    EXPECT_EQ(cast->power, c.power) << c.what;
    EXPECT_EQ(static_cast<std::int16_t>(record.bytes[142] | (record.bytes[143] << 8)), c.after) << c.what;
    EXPECT_EQ(m.spell, 0) << c.what;
    EXPECT_EQ(m.target, nullptr) << c.what;
    EXPECT_EQ(m.cooldown, 60) << c.what;
    EXPECT_EQ(m.after_cast_time, 120) << c.what;
  }
}

// cast_spell: the cost is paid before the cast starts; short MP or a status pays nothing and casts nothing;
// spells 64..71 cost nothing; a kind of 0 keeps the payment without a cast.
TEST_F(SpellChargeTest, CastSpellPaysAndStartsTheCast) {
  image_.spell_cost(20, 7).spell_kind(20, 3);
  image_.spell_cost(21, 7);  // kind 0
  image_.spell_cost(66, 9).spell_kind(66, 3);
  install();
  struct Case {
    const char* what;
    std::int32_t spell;
    std::int16_t mp;
    std::uint32_t timed;
    std::int16_t mp_after;
    bool cast;
  };
  const Case cases[] = {
      {"paid and cast", 20, 50, 0, 43, true},        {"exactly enough", 20, 7, 0, 0, true},
      {"short of MP", 20, 6, 0, 6, false},           {"status bit 0x2", 20, 50, 0x2, 50, false},
      {"status bit 0x4", 20, 50, 0x4, 50, false},    {"kind 0: paid, no cast", 21, 50, 0, 43, false},
      {"spell 66 costs nothing", 66, 0, 0, 0, true},
  };
  EnemyUnit& e = enemy();
  for (const Case& c : cases) {
    spell_cast_reset();
    harness_.g().flags = 0;
    e.stats->set_s16(kStatsMp, c.mp);
    e.timed_status = c.timed;
    cast_spell(c.spell, &e, &member(), 10);
    EXPECT_EQ(mp(e), c.mp_after) << c.what;
    SpellCast* cast = spell_cast_in_slot(0);
    EXPECT_EQ(cast != nullptr, c.cast) << c.what;
    if (cast != nullptr) {
      EXPECT_EQ(cast->spell_id, c.spell) << c.what;
    }
    EXPECT_EQ(last_enemy_spell(), c.spell) << c.what;
  }
  e.timed_status = 0;
  // Nothing at all above 71 or without a caster.
  spell_cast_reset();
  harness_.g().flags = 0;
  last_enemy_spell() = -1;
  e.stats->set_s16(kStatsMp, 50);
  cast_spell(72, &e, &member(), 0);
  cast_spell(20, nullptr, &member(), 0);
  EXPECT_EQ(last_enemy_spell(), -1);
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(mp(e), 50);
}

// A member's cost is scaled by its flags; a shot spell without a target is aimed at the placeholder unit.
TEST_F(SpellChargeTest, ShotSpellWithoutTargetStillCasts) {
  image_.spell_cost(13, 10);
  install();
  PartyUnit& m = member();
  m.stats->set_s16(kStatsMp, 30);
  cast_spell(13, &m, nullptr, 0);
  EXPECT_EQ(mp(m), 20);
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  bool found = false;
  for (unsigned i = 0; i < 160; ++i) {
    const Shot* s = shot_at(i);
    if (s != nullptr && s->kind == 10) found = true;
  }
  EXPECT_TRUE(found);
}

// An enemy's choice: the first draw with bit 0x4000 clear picks the slot; an ally spell picks a wounded ally.
TEST_F(SpellChargeTest, EnemyChoosesSlotByDraws) {
  image_.spell_ally(40, 1);
  install();
  EnemyUnit& e = enemy(0);
  e.spell_slots = {11, 12, 0, 14};
  struct Case {
    const char* what;
    std::vector<std::uint32_t> draws;
    std::uint8_t spell;
  };
  const Case cases[] = {
      {"first draw picks slot 0", {0x0000}, 11},
      {"second draw picks slot 1", {0x4000, 0x3FFF}, 12},
      {"slot 2 is empty", {0x4000, 0x4000, 0}, 0},
      {"fourth draw picks slot 3", {0x4000, 0x4000, 0x4000, 0}, 14},
      {"four set bits choose nothing", {0x4000, 0x4000, 0x4000, 0x4000}, 0},
  };
  for (const Case& c : cases) {
    e.spell = 0;
    e.order = 0;
    e.state = 0;
    e.forced_target_pending = 1;
    e.forced_target = &member();
    test::RngDrawLog log = test::RngDrawLog::Scripted(c.draws, 0x4000);
    e.choose_spell();
    EXPECT_EQ(e.spell, c.spell) << c.what;
    EXPECT_EQ(e.order, c.spell != 0 ? 4 : 0) << c.what;
    EXPECT_EQ(e.target, &member()) << c.what;
    EXPECT_EQ(e.forced_target_pending, 0) << c.what;
    EXPECT_EQ(log.count(), c.draws.size()) << c.what;
  }
  // An ally spell: rng_below(8) picks enemy slot 1; it is chosen only when at half HP or less.
  e.spell_slots = {40, 0, 0, 0};
  for (const std::int32_t hp : {151, 150}) {
    units_->enemy_stats(1).set_s32(28, hp);
    e.spell = 0;
    e.forced_target_pending = 1;
    e.forced_target = &member();
    const test::RngDrawLog log = test::RngDrawLog::Scripted({0, 1});
    e.choose_spell();
    EXPECT_EQ(log.count(), 2u);
    EXPECT_EQ(e.target, &enemy(1));
    EXPECT_EQ(e.spell, hp == 150 ? 40 : 0) << hp;
  }
}

}  // namespace
}  // namespace kv::game::battle
