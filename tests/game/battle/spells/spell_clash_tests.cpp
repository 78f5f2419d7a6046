// Tests of the spell clash: the roles of two casts by element, side and strength, the strength with its use
// counter, the partner search among the casting units, and a missing clash data file.
#include "game/battle/spells/spell_clash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "runtime/host/disc_loader.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

// Spells of the fixture: id -> element. Elements 2 and 3 are partners; 4 and 7 are of element 2's family;
// element 5 never clashes; element 6 has a partner (1) but is unrelated to 2, and element 4 is the second of
// element 6's family.
constexpr std::uint8_t kFire = 10;        // element 2
constexpr std::uint8_t kWater = 11;       // element 3, the partner of 2
constexpr std::uint8_t kFireToo = 12;     // element 2
constexpr std::uint8_t kFamily = 13;      // element 4, family of 2
constexpr std::uint8_t kNoData = 14;      // element 3, data byte 0
constexpr std::uint8_t kLoner = 15;       // element 5, partner 0
constexpr std::uint8_t kOther = 16;       // element 6
constexpr std::uint8_t kNeverClash = 30;  // element 2, in the no-clash list

constexpr std::size_t kMagic = 70;

class SpellClashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.set_up_party_and_math();
    test::BattleProgramImage image;
    const std::array<std::pair<std::uint8_t, std::uint8_t>, 8> elements = {{{kFire, 2},
                                                                            {kWater, 3},
                                                                            {kFireToo, 2},
                                                                            {kFamily, 4},
                                                                            {kNoData, 3},
                                                                            {kLoner, 5},
                                                                            {kOther, 6},
                                                                            {kNeverClash, 2}}};
    for (const auto& [spell, element] : elements) {
      image.spell_element(spell, element);
      image.spell_data(spell, spell == kNoData ? 0 : 1);
      // Strength = 100 + magic (factor 256/256), no practice term.
      image.clash_strength(spell, 100, 256, 0);
    }
    image.clash_strength(1, 10, 0, 256);   // practice term only
    image.clash_strength(71, 10, 0, 256);  // its counter would lie past the record's end
    harness_.install_program_image(image);

    test::ClashDataImage clash;
    clash.no_clash({kNeverClash, 31, 32, 33, 34, 35, 36});
    clash.partner(2, 3).partner(3, 2).partner(4, 9).partner(6, 1).partner(5, 0);
    clash.family(2, 4, 7).family(6, 8, 4);
    test::AddClashDataEntry(recipe_, clash);
    built_ = test::OpenBuiltDisc(recipe_);
    loader_.archive = &built_->archive;
    battle_globals().disc_loader = &loader_;
    spell_clash_data_reset();

    units_ = test::MakeBattleUnits(
        {test::PartyRecordBuilder().hp(900, 900, 900), test::PartyRecordBuilder().hp(900, 900, 900)},
        {test::PartyRecordBuilder().hp(300, 300, 300)});
  }
  void TearDown() override {
    units_.reset();
    battle_globals().disc_loader = nullptr;
    spell_clash_data_reset();
  }
  Unit& prepare(Unit& u, std::uint8_t spell, std::int16_t magic) {
    u.spell = spell;
    u.stats->set_s16(kMagic, magic);
    return u;
  }

  test::BattleHarness harness_;
  test::DiscRecipe recipe_;
  std::unique_ptr<test::BuiltDisc> built_;
  DiscLoader loader_;
  std::unique_ptr<test::BattleUnits> units_;
};

// Roles by element relation, sides and strength (strength = 100 + magic).
TEST_F(SpellClashTest, RolesByElementSideAndStrength) {
  struct Case {
    const char* what;
    bool a_enemy;
    std::uint8_t spell_a;
    std::int16_t magic_a;
    std::uint8_t spell_b;
    std::int16_t magic_b;
    std::uint32_t roles;
  };
  const Case cases[] = {
      {"partners, 100 vs 109: close, both 1", false, kFire, 0, kWater, 9, 0x10001u},
      {"partners, 100 vs 110: not close, b stronger", false, kFire, 0, kWater, 10, 0x40002u},
      {"partners, 120 vs 100: a stronger", false, kFire, 20, kWater, 0, 0x20004u},
      {"same element, enemy vs member, close: both 3", true, kFire, 0, kFireToo, 5, 0x30003u},
      {"same element, two members, equal: b counts as stronger", false, kFire, 0, kFireToo, 0, 0x40002u},
      {"same element, enemy vs member, not close: stronger-weaker", true, kFire, 50, kFireToo, 0, 0x20004u},
      {"family element, enemy vs member, close: both 3", true, kFire, 0, kFamily, 1, 0x30003u},
      {"second family element, enemy vs member, close: both 3", true, kOther, 0, kFamily, 1, 0x30003u},
      {"second family element, two members: stronger-weaker", false, kOther, 0, kFamily, 1, 0x40002u},
      {"a spell that never clashes", false, kNeverClash, 0, kWater, 0, 0u},
      {"a spell without cached data", false, kFire, 0, kNoData, 0, 0u},
      {"an element without partner", false, kLoner, 0, kFire, 0, 0u},
      {"unrelated elements", false, kFire, 0, kOther, 0, 0u},
  };
  for (const Case& c : cases) {
    Unit& a = c.a_enemy ? static_cast<Unit&>(*units_->enemy(0)) : static_cast<Unit&>(*units_->member(0));
    Unit& b = *units_->member(1);
    prepare(a, c.spell_a, c.magic_a);
    prepare(b, c.spell_b, c.magic_b);
    EXPECT_EQ(spell_clash_test(&a, &b), c.roles) << c.what;
  }
}

// The practice term reads the counter at 140 + 2 x (spell - 1); for spell 71 that lies past the 208-byte record
// and reads 0 (the record's bytes after the counters are not taken for a counter).
TEST_F(SpellClashTest, StrengthReadsUseCounterBySpellIdAndZeroPastRecord) {
  PartyUnit& m = *units_->member(0);
  MemberStats& record = units_->member_record(0);
  record.bytes[140] = 0x00;  // counter of spell 1: 512
  record.bytes[141] = 0x02;
  record.bytes[206] = 0xFF;  // the last word of the record, as a counter would read 32767
  record.bytes[207] = 0x7F;
  m.stats->set_s16(kMagic, 0);
  m.spell = 1;
  EXPECT_EQ(spell_clash_strength(&m), 10 + 512);
  m.spell = 71;
  EXPECT_EQ(spell_clash_strength(&m), 10);
  // An enemy has no practice term.
  EnemyUnit& e = *units_->enemy(0);
  e.stats->set_s16(kMagic, 0);
  e.spell = 1;
  EXPECT_EQ(spell_clash_strength(&e), 10);
}

// Without the clash data file no pair clashes.
TEST_F(SpellClashTest, NoClashDataFileNoClash) {
  battle_globals().disc_loader = nullptr;
  spell_clash_data_reset();
  Unit& a = prepare(*units_->member(0), kFire, 0);
  Unit& b = prepare(*units_->member(1), kWater, 9);
  EXPECT_EQ(spell_clash_test(&a, &b), 0u);
  EXPECT_EQ(spell_clash_data(0x80085358u), nullptr);
}

// The partner is the casting unit furthest past its release (counter below -10), and both get their roles.
TEST_F(SpellClashTest, PartnerSearchTakesFurthestPastReleaseAndSetsRoles) {
  PartyUnit& caster = *units_->member(0);
  PartyUnit& near = *units_->member(1);
  EnemyUnit& far = *units_->enemy(0);
  prepare(caster, kFire, 0);
  prepare(near, kWater, 9);
  prepare(far, kWater, 30);  // 130 vs 100: the enemy is stronger
  for (Unit* u : {static_cast<Unit*>(&caster), static_cast<Unit*>(&near), static_cast<Unit*>(&far)}) {
    u->state = 15;
    u->combo = 0;
  }
  caster.cast_counter = -37;

  struct Case {
    const char* what;
    std::int32_t near_counter, far_counter;
    std::uint8_t far_state;
    Unit* partner;
    std::uint16_t own_role, partner_role;
  };
  const Case cases[] = {
      {"both past -10: the lower counter wins", -20, -30, 15, &far, 2, 4},
      {"equal counters: the first found (party) stays", -30, -30, 15, &near, 1, 1},
      {"-10 is not past the mark", -10, -10, 15, nullptr, 0, 0},
      {"a unit not casting is no candidate", -11, -30, 14, &near, 1, 1},
  };
  for (const Case& c : cases) {
    near.cast_counter = c.near_counter;
    far.cast_counter = c.far_counter;
    far.state = c.far_state;
    caster.combo = near.combo = far.combo = 0;
    Unit* p = caster.find_clash_partner();
    EXPECT_EQ(p, c.partner) << c.what;
    EXPECT_EQ(caster.combo, c.own_role) << c.what;
    if (c.partner != nullptr) {
      EXPECT_EQ(c.partner->combo, c.partner_role) << c.what;
    }
  }
  // A knocked-out unit is passed over.
  near.cast_counter = -30;
  far.cast_counter = -40;
  far.removed = 1;
  EXPECT_EQ(caster.find_clash_partner(), &near);
  far.removed = 0;
}

// Worked by hand: every one of the seven never-clash bytes stops a clash (a spell beside them does not), an
// element without a partner never clashes, not even with itself, the magic factor is in 1/256, the practice
// counter is the one of spell id - 1, and a candidate that fails the test is no partner.
TEST_F(SpellClashTest, NeverClashBytesPartnersFamiliesAndStrengthTerms) {
  test::BattleProgramImage image;
  for (const int spell : {int{kFire}, int{kLoner}, int{kOther}, 38, 31, 32, 33, 34, 35, 36, 37}) {
    image.spell_data(spell, 1);
    image.clash_strength(spell, 100, 0, 0);
    image.spell_element(spell, 2);
  }
  image.spell_element(kLoner, 5);
  image.spell_element(kOther, 6);
  image.spell_element(38, 7);
  image.spell_data(3, 1).spell_element(3, 2).clash_strength(3, 0, 0, 256);   // practice only
  image.spell_data(39, 1).spell_element(39, 2).clash_strength(39, 0, 255, 0);  // magic only, 255/256
  harness_.install_program_image(image);
  Unit* m = units_->member(0);
  Unit* e = units_->enemy(0);
  e->spell = kFire;
  for (std::uint8_t spell : {31, 32, 33, 34, 35, 36}) {
    m->spell = spell;
    EXPECT_EQ(spell_clash_test(m, e), 0u) << int{spell};
  }
  m->spell = 37;  // same element, opposing sides, equal strength
  EXPECT_EQ(spell_clash_test(m, e), 0x30003u);
  m->spell = kLoner;
  EXPECT_EQ(spell_clash_test(m, e), 0u);
  EXPECT_EQ(spell_clash_test(e, m), 0u);
  e->spell = kLoner;  // one element, so one family, but no partner: no clash
  EXPECT_EQ(spell_clash_test(m, e), 0u);
  e->spell = kFire;  // element 7 is of element 2's family but has no partner: no clash
  m->spell = 38;
  EXPECT_EQ(spell_clash_test(e, m), 0u);
  m->spell = kOther;  // element 6 (partner 1) against itself clashes as one family
  e->spell = kOther;
  EXPECT_EQ(spell_clash_test(m, e), 0x30003u);
  // 255 x 255 / 256 = 254 (not 255).
  units_->member_stats(0).set_s16(kMagic, 255);
  m->spell = 39;
  EXPECT_EQ(spell_clash_strength(m), 254);
  // Spell 3 reads the counter at 140 + 2 x 2 = 144 (7), not its neighbours (5 at 142, 9 at 146).
  units_->member_record(0).bytes[142] = 5;
  units_->member_record(0).bytes[144] = 7;
  units_->member_record(0).bytes[146] = 9;
  units_->member_record(0).bytes[136] = 11;
  m->spell = 3;
  EXPECT_EQ(spell_clash_strength(m), 7);
  // A casting unit far past its release whose spell does not clash is no partner.
  m->spell = kFire;
  m->state = 15;
  m->cast_counter = -37;
  e->spell = kLoner;
  e->state = 15;
  e->cast_counter = -20;
  EXPECT_EQ(m->find_clash_partner(), nullptr);
  EXPECT_EQ(m->combo, 0);
  EXPECT_EQ(e->combo, 0);
}

}  // namespace
}  // namespace kv::game::battle
