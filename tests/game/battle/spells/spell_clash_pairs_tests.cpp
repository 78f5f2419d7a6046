// Spell clashes worked by hand: the roles of partner-element and same-family pairs by side and closeness of
// strength, the spells that never clash, and the partner search that takes the caster furthest past release.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_clash.h"
#include "runtime/host/game_context.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/slz_encoder.h"

namespace kv::game::battle {
namespace {

// Element 1's partner is 2 and its family 3 and 5; element 2's partner is 1, 3's is 1, 4 never clashes, 5's
// partner is 1. Spell strengths (magic factor 0 unless noted): 10 elem 1 base 100; 11 elem 1 base 109; 12 elem
// 1 base 110; 13 elem 2 base 105; 14 elem 2 base 300; 15 elem 3 base 100; 16 elem 4 base 100; 17 elem 1 without
// cached data; 18 elem 1 in the never-clash list; 19 elem 1 base 50, magic factor 512, practice factor 256;
// 20 elem 6 (partner 1, neither partner nor family of 1).
class SpellClashPairsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::test::BattleProgramImage image;
    image.math_tables();
    struct Spell {
      int id;
      std::uint8_t element;
      std::int16_t base;
    };
    for (const Spell s : {Spell{10, 1, 100}, Spell{11, 1, 109}, Spell{12, 1, 110}, Spell{13, 2, 105},
                          Spell{14, 2, 300}, Spell{15, 3, 100}, Spell{16, 4, 100}, Spell{17, 1, 100},
                          Spell{18, 1, 100}, Spell{19, 1, 50}, Spell{20, 6, 100}}) {
      image.spell_element(s.id, s.element);
      image.clash_strength(s.id, s.base, 0, 0);
      if (s.id != 17) image.spell_data(s.id, 1);
    }
    image.clash_strength(19, 50, 512, 256);
    kv::test::ClashDataImage clash;
    clash.no_clash({18, 0, 0, 0, 0, 0, 0});
    clash.partner(1, 2).partner(2, 1).partner(3, 1).partner(4, 0).partner(5, 1).partner(6, 1);
    clash.family(1, 3, 5);
    const std::vector<std::uint8_t> first(16, 0);
    h_.install_program_disc(
        image, {{static_cast<std::uint32_t>(kClashDataEntry),
                 kv::test::BuildSlzChain({kv::test::BuildSlzBlock(0, first), clash.entry(1)})}});
    h_.g().disc_loader = &game::game_context()->loader;
    spell_cache_reset();
    units_ = kv::test::MakeBattleUnits({kv::test::PlainMemberRecord(1), kv::test::PlainMemberRecord(2)},
                                       {kv::test::PlainMonsterRecord(17), kv::test::PlainMonsterRecord(18)});
  }
  void TearDown() override { spell_cache_reset(); }

  kv::test::BattleHarness h_;
  std::unique_ptr<kv::test::BattleUnits> units_;
};

TEST_F(SpellClashPairsFixture, RolesFollowElementsSidesAndCloseness) {
  struct Case {
    const char* what;
    bool b_enemy;
    int spell_a;
    int spell_b;
    std::uint32_t roles;
  };
  const Case cases[] = {
      {"same element, opposing, close (100, 109)", true, 10, 11, 0x30003},
      {"same element, opposing, not close (100, 110): b stronger", true, 10, 12, 0x40002},
      {"same element, opposing, a stronger", true, 12, 10, 0x20004},
      {"same element, one side, equal: b counts stronger", false, 10, 10, 0x40002},
      {"same element, one side, close, a stronger", false, 11, 10, 0x20004},
      {"family element, opposing, close", true, 10, 15, 0x30003},
      {"partner element, close (100, 105)", true, 10, 13, 0x10001},
      {"partner element, close, one side", false, 10, 13, 0x10001},
      {"partner element, far (100, 300)", true, 10, 14, 0x40002},
      {"partner element, far, a stronger", true, 14, 10, 0x20004},
      {"b's element has no partner", true, 10, 16, 0},
      {"a's element has no partner", true, 16, 10, 0},
      {"unrelated elements", true, 10, 20, 0},
      {"no cached data", true, 17, 10, 0},
      {"never clashes", true, 10, 18, 0},
  };
  for (const Case& c : cases) {
    Unit* a = units_->member(0);
    Unit* b = c.b_enemy ? static_cast<Unit*>(units_->enemy(0)) : units_->member(1);
    a->spell = static_cast<std::uint8_t>(c.spell_a);
    b->spell = static_cast<std::uint8_t>(c.spell_b);
    EXPECT_EQ(spell_clash_test(a, b), c.roles) << c.what;
  }
}

TEST_F(SpellClashPairsFixture, StrengthAddsMagicAndAMembersPracticeOfTheSpellIdMinusOne) {
  // 50 + 512 x 20 / 256 = 90, + 256 x 10 / 256 = 100 for a member with 10 uses at 140 + 2 x 18 = 176.
  units_->member_stats(0).set_s16(70, 20);
  units_->member_record(0).bytes[176] = 10;
  units_->member(0)->spell = 19;
  EXPECT_EQ(spell_clash_strength(units_->member(0)), 100);
  // The enemy has no practice: 50 + 40.
  units_->enemy_stats(0).set_s16(70, 20);
  units_->enemy(0)->spell = 19;
  EXPECT_EQ(spell_clash_strength(units_->enemy(0)), 90);
  // 100 against 109 is close: the member's 19 and an enemy's 11 clash both ways round (same element).
  units_->enemy(0)->spell = 11;
  EXPECT_EQ(spell_clash_test(units_->member(0), units_->enemy(0)), 0x30003u);
}

TEST_F(SpellClashPairsFixture, PartnerIsTheCasterFurthestPastItsReleaseBeyondTenTicks) {
  Unit* self = units_->member(0);
  self->spell = 10;
  self->state = 15;
  self->cast_counter = -37;
  Unit* near = units_->member(1);  // released 5 ticks ago: too recent
  near->spell = 11;
  near->state = 15;
  near->cast_counter = -5;
  Unit* e0 = units_->enemy(0);
  e0->spell = 11;
  e0->state = 15;
  e0->cast_counter = -20;
  Unit* e1 = units_->enemy(1);
  e1->spell = 11;
  e1->state = 15;
  e1->cast_counter = -30;
  EXPECT_EQ(self->find_clash_partner(), e1);
  EXPECT_EQ(self->combo, 3);
  EXPECT_EQ(e1->combo, 3);
  EXPECT_EQ(e0->combo, 0);
  // Not casting (state 14) or no clash (element 4): no partner, no roles.
  e1->combo = 0;
  self->combo = 0;
  e1->state = 14;
  e0->spell = 16;
  EXPECT_EQ(self->find_clash_partner(), nullptr);
  EXPECT_EQ(self->combo, 0);
  EXPECT_EQ(e0->combo, 0);
}

TEST_F(SpellClashPairsFixture, WithoutTheClashFileNothingClashes) {
  h_.install_program_disc(kv::test::BattleProgramImage().math_tables().spell_element(10, 1).spell_data(10, 1), {});
  spell_cache_reset();  // forgets the loaded file
  units_->member(0)->spell = 10;
  units_->enemy(0)->spell = 10;
  EXPECT_EQ(spell_clash_data(0x80085358u), nullptr);
  EXPECT_EQ(spell_clash_test(units_->member(0), units_->enemy(0)), 0u);
}

}  // namespace
}  // namespace kv::game::battle
