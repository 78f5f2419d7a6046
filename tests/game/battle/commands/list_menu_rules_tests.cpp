// Tests of the battle list menus worked out by hand from their rules: the cursor each menu opens on, the cells
// and the pointer's move between them, the spell confirm by the spell's target kind, the item confirm's
// refusals, the tactics cursor, and where the description box is asked to come up.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/commands/command_ring.h"
#include "game/battle/commands/list_menus.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/camera.h"
#include "game/battle/units/player_control.h"
#include "runtime/host/game_context.h"
#include "tests/game/battle/commands/menu_test_fixture.h"

namespace kv::game::battle::menu_test {
namespace {

// Status record: the caster class byte (3) and MP (i16 at 36). Member record: the tactics bytes 56 (current) and
// 57 (remembered), the learned flags from 60.
constexpr std::size_t kListRulesCasterClass = 3;
constexpr std::size_t kListRulesMp = 36;
constexpr std::size_t kListRulesTactics = 56;
constexpr std::size_t kListRulesTacticsKept = 57;
constexpr std::size_t kListRulesLearned = 60;

// Class 9 casts spells 11..19 (nine: five rows); spell 11 + k costs k + 1 MP. Target kinds: 11 one enemy, 12 a
// living ally, 13 a fallen ally, 14 no choice, 15 none of these (4). Class 10 has two spells.
class ListMenuRules : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    test::BattleProgramImage image = base_image();
    image.class_spell_list(9, {11, 12, 13, 14, 15, 16, 17, 18, 19});
    image.class_spell_list(10, {21, 22});
    for (int k = 0; k < 9; ++k) image.spell_cost(11 + k, static_cast<std::uint8_t>(k + 1));
    image.spell_ally(12, 1).spell_ally(13, 2).spell_ally(14, 3).spell_ally(15, 4);
    image.item_use_kind(40, 0);
    harness_->install_program_image(image);
    member(0).stats->set_u8(kListRulesCasterClass, 9);
    member(0).stats->set_s16(kListRulesMp, 50);
    for (std::size_t p = 0; p < 9; ++p) member(0).member->bytes[kListRulesLearned + p] = 1;
    inventory_ = static_cast<std::uint8_t*>(game_context()->handoffs.find(kHandoffInventory));
    battle_globals().inventory = inventory_;
    c_->mode = kControlMenu;
  }
  void TearDown() override {
    battle_globals().inventory = nullptr;
    MenuTest::TearDown();
  }
  // `count` of item `id` in inventory slot `slot`, sealed; the item's effect number and whether it is usable.
  void stock(int slot, int id, int count, std::uint8_t effect, bool usable) {
    const auto entry = static_cast<std::uint16_t>(id | (count << 10));
    inventory_[2 * slot] = static_cast<std::uint8_t>(entry & 0xFF);
    inventory_[2 * slot + 1] = static_cast<std::uint8_t>(entry >> 8);
    harness_->seal_inventory();
    BattleGlobals& g = battle_globals();
    g.item_table_a[static_cast<std::size_t>(id)] = effect;
    const auto bit = static_cast<std::uint8_t>(1u << (id % 8));
    auto& byte = g.item_flag_bits[static_cast<std::size_t>(id / 8)];
    byte = static_cast<std::uint8_t>(usable ? (byte | bit) : (byte & ~bit));
  }
  // Opens the spell menu with the cursor on (column, row) and lets it slide in.
  ListMenu* spell_menu_at(std::int16_t column, std::int16_t row) {
    BattleMenuMemory& m = battle_menu_memory();
    m.spell_column[0] = static_cast<std::uint8_t>(column);
    m.spell_row[0] = static_cast<std::uint8_t>(row);
    m.spell_first_row[0] = static_cast<std::uint8_t>(row > 0 ? row - 1 : 0);
    open_spell_menu();
    slide_in();
    return open_list_menu();
  }

  std::uint8_t* inventory_ = nullptr;
};

// The spell menu counts the class's list (nine spells: five rows) and opens on the member's remembered cursor,
// its first row brought into view: row 3 under a first row of 0 shows rows 2 and 3; row 1 under a first row of 3
// shows rows 1 and 2. Its label is kind 32 for class 9, kind 27 for class 10.
TEST_F(ListMenuRules, TheSpellMenuOpensOnTheRememberedCursorInView) {
  BattleMenuMemory& m = battle_menu_memory();
  m.spell_column[0] = 1;
  m.spell_row[0] = 3;
  m.spell_first_row[0] = 0;
  open_spell_menu();
  ListMenu* menu = open_list_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->count, 9);
  EXPECT_EQ(menu->rows, 5);
  EXPECT_EQ(menu->column, 1);
  EXPECT_EQ(menu->row, 3);
  EXPECT_EQ(menu->first_row, 2);
  ASSERT_NE(menu->title_sprite, nullptr);
  EXPECT_EQ(menu->title_sprite->kind, 32);
  ASSERT_NE(menu->pointer_sprite, nullptr);
  EXPECT_EQ(menu->pointer_sprite->kind, 31);
  ASSERT_NE(menu->popup, nullptr);
  EXPECT_EQ(menu->popup->entry_id, 2271);

  m.spell_row[0] = 1;
  m.spell_first_row[0] = 3;
  member(0).stats->set_u8(kListRulesCasterClass, 10);
  open_spell_menu();
  menu = open_list_menu();
  EXPECT_EQ(menu->count, 2);
  EXPECT_EQ(menu->rows, 1);
  EXPECT_EQ(menu->row, 1);
  EXPECT_EQ(menu->first_row, 1);
  EXPECT_EQ(menu->title_sprite->kind, 27);
}

// Cells: spells at x 108 column + 93, items 144 column + 22, tactics 160 column + 22 (the window at x 0); each at
// y 14 (row - first row) + 13.
TEST_F(ListMenuRules, CellsLieInTwoColumnsFourteenPixelsARow) {
  ListMenu* spells = spell_menu_at(1, 3);
  ASSERT_NE(spells, nullptr);
  ASSERT_EQ(spells->first_row, 2);
  std::int32_t px = 0, py = 0;
  spells->cell_position(1, 3, px, py);
  EXPECT_EQ(px, 201);
  EXPECT_EQ(py, 27);
  spells->cell_position(0, 2, px, py);
  EXPECT_EQ(px, 93);
  EXPECT_EQ(py, 13);
  stock(0, 40, 1, 1, true);
  open_item_menu();
  ListMenu* items = open_list_menu();
  items->cell_position(1, 0, px, py);
  EXPECT_EQ(px, 166);
  EXPECT_EQ(py, 13);
  open_tactics_menu();
  ListMenu* tactics = open_list_menu();
  tactics->cell_position(1, 0, px, py);
  EXPECT_EQ(px, 182);
}

// A move plays sound 1 and takes four ticks: the pointer lies at new + ticks left x (old - new) / 4, so from
// (0, 0) at x 93 to (1, 0) at x 201 it stands at 120, 147 and 174, then on the new cell.
TEST_F(ListMenuRules, ThePointerGlidesToTheNewCellInFourTicks) {
  ListMenu* menu = spell_menu_at(0, 0);
  ASSERT_NE(menu, nullptr);
  menu_step(0);
  EXPECT_EQ(menu->pointer_sprite->screen_x, 93);
  EXPECT_EQ(menu->pointer_sprite->screen_y, 13);
  sounds_->clear();
  menu_step(kPadRight);
  EXPECT_TRUE(sounds_->heard(1));
  EXPECT_EQ(menu->column, 1);
  std::vector<std::int32_t> xs;
  for (int i = 0; i < 4; ++i) {
    menu_step(0);
    xs.push_back(menu->pointer_sprite->screen_x);
  }
  EXPECT_EQ(xs, (std::vector<std::int32_t>{120, 147, 174, 201}));
}

// A spell confirm by the spell's target kind: one enemy (11) starts the enemy choice for a spell; a living (12) or
// fallen (13) ally starts the member selection for it; no choice (14) gives the order at once with the caster as
// its own target; a kind above 3 (15) closes the menu with nothing set. Each remembers the cursor and plays sound 2.
TEST_F(ListMenuRules, ASpellConfirmGoesWhereItsTargetKindSays) {
  struct Case {
    std::int16_t column, row;
    std::uint8_t spell;
    std::uint8_t mode;
    std::uint8_t select_purpose;
    bool ordered;
  };
  const Case cases[] = {
      {0, 0, 11, kControlTargetSelect, 0, false}, {1, 0, 12, kControlCommandInput, kSelectSpellLiving, false},
      {0, 1, 13, kControlCommandInput, kSelectSpellFallen, false}, {1, 1, 14, kControlFree, 0, true},
      {0, 2, 15, kControlFree, 0, false},
  };
  for (const Case& c : cases) {
    destroy_battle_menus();
    player_control_reset();
    c_ = player_control_state();
    c_->mode = kControlMenu;
    member(0).order = 0;
    member(0).target = nullptr;
    member(0).spell = 0;
    ListMenu* menu = spell_menu_at(c.column, c.row);
    ASSERT_NE(menu, nullptr) << int{c.spell};
    battle_menu_memory().spell_first_row[0] = 9;  // overwritten by the confirm
    sounds_->clear();
    menu_step(kConfirm);
    EXPECT_TRUE(sounds_->heard(2)) << int{c.spell};
    EXPECT_EQ(menu->phase, 2) << int{c.spell};
    EXPECT_EQ(c_->mode, c.mode) << int{c.spell};
    EXPECT_EQ(battle_menu_memory().spell_column[0], c.column) << int{c.spell};
    EXPECT_EQ(battle_menu_memory().spell_row[0], c.row) << int{c.spell};
    EXPECT_EQ(battle_menu_memory().spell_first_row[0], menu->first_row) << int{c.spell};
    if (c.mode == kControlTargetSelect) {
      EXPECT_EQ(c_->command_kind, kCommandSpell);
    }
    if (c.mode == kControlCommandInput) {
      EXPECT_EQ(c_->ring_kind, c.select_purpose) << int{c.spell};
    }
    if (c.spell <= 13) {
      EXPECT_EQ(battle_menu_selected_spell(), c.spell);
    }
    EXPECT_EQ(member(0).order, c.ordered ? 4 : 0) << int{c.spell};
    EXPECT_EQ(member(0).spell, c.ordered ? c.spell : 0) << int{c.spell};
    EXPECT_EQ(member(0).target, c.ordered ? &member(0) : nullptr) << int{c.spell};
  }
}

// A spell refused with sound 7: one not learned, one past the list's end (the tenth cell of nine), one the
// member cannot pay for (spell 19 costs 9 with 8 MP). The menu stays active.
TEST_F(ListMenuRules, SpellsNotLearnedPastTheListOrTooDearAreRefused) {
  member(0).member->bytes[kListRulesLearned + 2] = 0;  // spell 13 at position 2
  member(0).stats->set_s16(kListRulesMp, 8);
  const struct {
    std::int16_t column, row;
  } cells[] = {{0, 1}, {1, 4}, {0, 4}};
  for (const auto& cell : cells) {
    destroy_battle_menus();
    c_->mode = kControlMenu;
    ListMenu* menu = spell_menu_at(cell.column, cell.row);
    ASSERT_NE(menu, nullptr);
    sounds_->clear();
    menu_step(kConfirm);
    EXPECT_TRUE(sounds_->heard(7)) << cell.column << "," << cell.row;
    EXPECT_FALSE(sounds_->heard(2));
    EXPECT_EQ(menu->phase, 1);
    EXPECT_EQ(c_->mode, kControlMenu);
  }
}

// The item menu counts to the last stocked slot (slot 4: five entries, three rows). An empty slot and an item not
// usable in battle are refused with sound 7; a usable item without an effect number is refused silently.
TEST_F(ListMenuRules, TheItemMenuRefusesEmptyUnusableAndEffectlessItems) {
  stock(0, 40, 2, 1, false);   // not usable
  stock(1, 41, 2, 0, true);    // no effect number
  stock(4, 42, 1, 40, true);   // a living ally
  open_item_menu();
  ListMenu* menu = open_list_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->count, 5);
  EXPECT_EQ(menu->rows, 3);
  EXPECT_EQ(menu->title_sprite->kind, 28);
  EXPECT_EQ(menu->popup->entry_id, 2272);
  slide_in();
  const struct {
    std::int16_t column, row;
    bool buzz;
  } cases[] = {{0, 0, true}, {1, 0, false}, {0, 1, true}};
  for (const auto& c : cases) {
    menu->column = c.column;
    menu->row = c.row;
    sounds_->clear();
    menu_step(kConfirm);
    EXPECT_EQ(sounds_->heard(7), c.buzz) << c.column << "," << c.row;
    EXPECT_FALSE(sounds_->heard(2));
    EXPECT_EQ(menu->phase, 1);
  }
  // Slot 4 (column 0, row 2): a living ally, the member selection for an item.
  menu->column = 0;
  menu->row = 2;
  menu->first_row = 1;
  menu_step(kConfirm);
  EXPECT_EQ(menu->phase, 2);
  EXPECT_EQ(c_->mode, kControlCommandInput);
  EXPECT_EQ(c_->ring_kind, kSelectItemLiving);
  EXPECT_EQ(battle_menu_selected_item(), 4);
  EXPECT_EQ(battle_menu_memory().item_row, 2);
  EXPECT_EQ(battle_menu_memory().item_first_row, 1);
}

// The tactics menu opens on the member's current tactics (byte 56): 3 is column 1, row 1 with rows 0 and 1 in
// view; 4 is column 0, row 2 with rows 1 and 2. A confirm of entry 3 stores 3 in both tactics bytes and closes
// the menu to free control.
TEST_F(ListMenuRules, TacticsOpenOnTheCurrentTacticsAndStoreTheChoice) {
  member(0).member->bytes[kListRulesTactics] = 3;
  open_tactics_menu();
  ListMenu* menu = open_list_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title_sprite->kind, 30);
  EXPECT_EQ(menu->popup, nullptr);
  EXPECT_EQ(menu->rows, 3);
  EXPECT_EQ(menu->column, 1);
  EXPECT_EQ(menu->row, 1);
  EXPECT_EQ(menu->first_row, 0);
  member(0).member->bytes[kListRulesTactics] = 4;
  member(0).member->bytes[kListRulesTacticsKept] = 1;
  open_tactics_menu();
  menu = open_list_menu();
  EXPECT_EQ(menu->column, 0);
  EXPECT_EQ(menu->row, 2);
  EXPECT_EQ(menu->first_row, 1);
  slide_in();
  menu_step(kPadUp);
  for (int i = 0; i < 4; ++i) menu_step(0);
  menu_step(kPadRight);
  for (int i = 0; i < 4; ++i) menu_step(0);
  ASSERT_EQ(menu->column + 2 * menu->row, 3);
  sounds_->clear();
  menu_step(kConfirm);
  EXPECT_TRUE(sounds_->heard(2));
  EXPECT_EQ(member(0).member->bytes[kListRulesTactics], 3);
  EXPECT_EQ(member(0).member->bytes[kListRulesTacticsKept], 3);
  EXPECT_EQ(menu->phase, 2);
  EXPECT_EQ(c_->mode, kControlFree);
}

// Resting on a learned spell asks for its description (index id - 1) beside the cell: x 108 column + 90,
// y 14 (row - first row) + 24; an item beside x 144 column + 19. A running move hides the box.
TEST_F(ListMenuRules, TheDescriptionIsAskedBesideTheRestingCursor) {
  ListMenu* menu = spell_menu_at(1, 3);
  ASSERT_NE(menu, nullptr);
  menu_step(0);
  ASSERT_NE(menu->popup, nullptr);
  EXPECT_EQ(menu->popup->shown, 1);
  EXPECT_EQ(menu->popup->wanted_index, 18 - 1);  // index 1 + 2 x 3 = 7: spell 18
  EXPECT_EQ(menu->popup->anchor_x, 198);
  EXPECT_EQ(menu->popup->anchor_y, 14 + 24);
  menu_step(kPadLeft);
  menu_step(0);
  EXPECT_EQ(menu->popup->shown, 0);

  stock(3, 42, 1, 40, true);
  open_item_menu();
  menu = open_list_menu();
  slide_in();
  menu->column = 1;
  menu->row = 1;
  menu->first_row = 1;
  menu_step(0);
  EXPECT_EQ(menu->popup->wanted_index, 42 - 1);
  EXPECT_EQ(menu->popup->anchor_x, 163);
  EXPECT_EQ(menu->popup->anchor_y, 24);
}

// A no-choice spell (kind 14) keeps a target the caster already has; a confirm that hands over to the enemy choice
// (kind 11) ends the menu's camera mode 2 first.
TEST_F(ListMenuRules, ANoChoiceSpellKeepsAnExistingTargetAndAHandOverEndsTheMenuCamera) {
  member(0).target = units_->enemy(1);
  ListMenu* menu = spell_menu_at(1, 1);
  ASSERT_NE(menu, nullptr);
  menu_step(kConfirm);
  EXPECT_EQ(member(0).order, 4);
  EXPECT_EQ(member(0).spell, 14);
  EXPECT_EQ(member(0).target, units_->enemy(1));

  BattleGlobals& g = battle_globals();
  g.camera_owner = std::make_unique<Camera>();
  g.camera = static_cast<Camera*>(g.camera_owner.get());
  destroy_battle_menus();
  c_->mode = kControlMenu;
  menu = spell_menu_at(0, 0);
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(camera_set_mode(g.camera, 2, &member(0)));
  menu_step(kConfirm);
  EXPECT_EQ(c_->mode, kControlTargetSelect);
  EXPECT_NE(g.camera->mode, 2);
  g.camera = nullptr;
  g.camera_owner.reset();
}

// An item for one enemy (use kind 2) ends the menu's camera mode 2 and starts the enemy choice for an item; the
// confirm remembers the cursor column (1: slot 3).
TEST_F(ListMenuRules, AnItemForAnEnemyEndsTheMenuCameraAndRemembersTheColumn) {
  test::BattleProgramImage image = base_image();
  image.item_use_kind(41, 2);
  harness_->install_program_image(image);
  stock(3, 43, 1, 41, true);
  BattleGlobals& g = battle_globals();
  g.camera_owner = std::make_unique<Camera>();
  g.camera = static_cast<Camera*>(g.camera_owner.get());
  open_item_menu();
  ListMenu* menu = open_list_menu();
  ASSERT_NE(menu, nullptr);
  slide_in();
  menu->column = 1;
  menu->row = 1;
  ASSERT_TRUE(camera_set_mode(g.camera, 2, &member(0)));
  menu_step(kConfirm);
  EXPECT_EQ(c_->mode, kControlTargetSelect);
  EXPECT_EQ(c_->command_kind, kCommandItem);
  EXPECT_EQ(battle_menu_selected_item(), 3);
  EXPECT_EQ(battle_menu_memory().item_column, 1);
  EXPECT_EQ(battle_menu_memory().item_row, 1);
  EXPECT_NE(g.camera->mode, 2);
  g.camera = nullptr;
  g.camera_owner.reset();
}

}  // namespace
}  // namespace kv::game::battle::menu_test
