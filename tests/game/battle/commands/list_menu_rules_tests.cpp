// The battle list menus worked by hand: rows of a spell list, paging, the cursor's wrap at the ends of rows,
// a spell the member cannot pay for, a spell that needs no choice of target, and the tactics entry that is not
// remembered.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/game/battle/commands/menu_test_fixture.h"

namespace kv::game::battle::menu_test {
namespace {

class ListMenuRulesTest : public MenuTest {
 protected:
  // Member 0 of caster class 9 knows the nine spells 11..19 (learned bytes 60..68), at 50 MP. Spell 11 costs
  // 60 (more than the member has); spell 12 needs no target choice (kind 3); the rest cost 5 and aim at one
  // enemy.
  void give_spells() {
    test::BattleProgramImage image = base_image();
    image.class_spell_list(9, {11, 12, 13, 14, 15, 16, 17, 18, 19});
    for (int spell = 11; spell <= 19; ++spell) image.spell_cost(spell, 5);
    image.spell_cost(11, 60);
    image.spell_ally(12, 3);
    harness_->install_program_image(image);
    units_->member_stats(0).bytes[3] = 9;
    units_->member_stats(0).set_s16(kStatsMp, 50);
    for (int i = 0; i < 9; ++i) units_->member_record(0).bytes[60 + i] = 1;
  }
  bool heard(std::uint32_t id) const {
    const std::vector<std::uint32_t> p = sounds_->playing();
    for (const std::uint32_t s : p) {
      if (s == id) return true;
    }
    return false;
  }
  // Steps until the cursor's move animation has run out.
  void settle() {
    for (int i = 0; i < 6 && open_list_menu() != nullptr && open_list_menu()->move_ticks > 0; ++i) menu_step(0);
  }
};

TEST_F(ListMenuRulesTest, NineSpellsMakeFiveRowsAndPagingDownFromTheTopShowsRowsTwoAndThree) {
  give_spells();
  open_spell_menu();
  ListMenu* m = open_list_menu();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 9);
  EXPECT_EQ(m->rows, 5);
  slide_in();
  ASSERT_EQ(m->phase, 1);
  menu_step(kPageDown);
  EXPECT_EQ(m->row, 2);
  EXPECT_EQ(m->first_row, 2);
  EXPECT_EQ(m->page_delay, 4);
  // Paging again at once is held off by the delay.
  menu_step(kPageDown);
  EXPECT_EQ(m->row, 2);
}

TEST_F(ListMenuRulesTest, CursorWrapsAtRowEndsAndStaysInTheFirstAndLastRows) {
  give_spells();
  open_spell_menu();
  ListMenu* m = open_list_menu();
  slide_in();
  menu_step(kPadLeft);  // before column 0 of row 0: the last column of the row before, clamped to row 0
  EXPECT_EQ(m->column, 1);
  EXPECT_EQ(m->row, 0);
  settle();
  menu_step(kPadRight);  // past the last column: column 0 of the next row
  EXPECT_EQ(m->column, 0);
  EXPECT_EQ(m->row, 1);
  settle();
  for (int i = 0; i < 5; ++i) {
    menu_step(kPadDown);
    settle();
  }
  EXPECT_EQ(m->row, 4);
  menu_step(kPadRight);
  settle();
  menu_step(kPadRight);  // the last column of the last row: column 0 of the same (clamped) row
  EXPECT_EQ(m->column, 0);
  EXPECT_EQ(m->row, 4);
}

TEST_F(ListMenuRulesTest, SpellTheMemberCannotPayForIsRefusedWithTheBuzzer) {
  give_spells();
  open_spell_menu();
  ListMenu* m = open_list_menu();
  slide_in();
  menu_step(kConfirm);  // spell 11 costs 60 of 50 MP
  EXPECT_TRUE(heard(7));
  EXPECT_EQ(m->phase, 1);
  EXPECT_EQ(open_list_menu(), m);
  EXPECT_EQ(member(0).order, 0);
}

TEST_F(ListMenuRulesTest, SpellWithoutATargetChoiceCastsOnTheMemberItself) {
  ::unsetenv("KV_ORIGINAL_S20");
  give_spells();
  member(0).target = nullptr;
  open_spell_menu();
  ListMenu* m = open_list_menu();
  slide_in();
  menu_step(kPadRight);  // entry 1: spell 12
  settle();
  menu_step(kConfirm);
  EXPECT_EQ(member(0).order, 4);
  EXPECT_EQ(member(0).spell, 12);
  EXPECT_EQ(member(0).target, &member(0));
  EXPECT_EQ(m->phase, 2);
  EXPECT_EQ(c_->mode, kControlFree);
  EXPECT_EQ(battle_menu_memory().spell_column[0], 1);
}

TEST_F(ListMenuRulesTest, TacticsEntryFiveIsTakenButNotRemembered) {
  units_->member_record(0).bytes[56] = 1;
  units_->member_record(0).bytes[57] = 1;
  open_tactics_menu();
  ListMenu* m = open_list_menu();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->column, 1);
  EXPECT_EQ(m->row, 0);
  slide_in();
  menu_step(kPadDown);
  settle();
  menu_step(kPadDown);
  settle();
  ASSERT_EQ(m->row, 2);
  menu_step(kConfirm);
  EXPECT_EQ(units_->member_record(0).bytes[56], 5);
  EXPECT_EQ(units_->member_record(0).bytes[57], 1);
  EXPECT_EQ(m->phase, 2);
  // Entry 2 is both taken and remembered.
  open_tactics_menu();
  m = open_list_menu();
  slide_in();
  menu_step(kPadLeft);  // from entry 5 (column 1, row 2) to entry 4
  settle();
  menu_step(kPadUp);
  settle();
  ASSERT_EQ(m->column + 2 * m->row, 2);
  menu_step(kConfirm);
  EXPECT_EQ(units_->member_record(0).bytes[56], 2);
  EXPECT_EQ(units_->member_record(0).bytes[57], 2);
}

}  // namespace
}  // namespace kv::game::battle::menu_test
