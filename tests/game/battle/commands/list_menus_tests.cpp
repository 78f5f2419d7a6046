// Tests of the battle list menus: the cursor's moves, wrapping and paging, the scroll animation and the scroll
// bar's thumb, confirms (a spell the member cannot pay for, a self-target spell, tactics), and the description
// box's load and layout timing from the description entry.
#include "game/battle/commands/list_menus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/units/member_control.h"
#include "psyq/frame_buffers.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_context.h"
#include "tests/game/battle/commands/menu_test_fixture.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_menu_text_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/disc_builder.h"

namespace kv::game::battle {
namespace {

using menu_test::kCancel;
using menu_test::kConfirm;
using menu_test::kPageDown;
using menu_test::kPageUp;

constexpr std::uint32_t xy(int x, int y) {
  return (static_cast<std::uint32_t>(y & 0xFFFF) << 16) | static_cast<std::uint32_t>(x & 0xFFFF);
}
std::uint32_t code(const test::BattleOtPacket& p) { return p.words.empty() ? 0 : p.words[0] >> 24; }

// Spells 1..9 for caster class 9 (nine spells: five rows), all learned; spell n costs n MP.
class ListMenuTest : public menu_test::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    auto image = base_image();
    image.class_spell_list(9, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    for (int s = 1; s <= 9; ++s) image.spell_cost(s, static_cast<std::uint8_t>(s));
    image.spell_ally(9, 3);  // spell 9: no target choice
    harness_->install_program_image(image);
    member(0).stats->set_u8(3, 9);
    member(0).stats->set_s16(34, 40);
    member(0).stats->set_s16(kStatsMp, 40);
    for (std::size_t p = 0; p < 9; ++p) member(0).member->bytes[60 + p] = 1;
    c_->mode = kControlMenu;
  }

  // Inventory slot `slot` holds `count` of item `id` (id in bits 0-9, count in bits 10-14).
  static void put_item(int slot, int id, int count) {
    std::uint8_t* inventory = battle_globals().inventory;
    const auto entry = static_cast<std::uint16_t>(id | (count << 10));
    inventory[2 * slot] = static_cast<std::uint8_t>(entry & 0xFF);
    inventory[2 * slot + 1] = static_cast<std::uint8_t>(entry >> 8);
  }
  static int item_count(int slot) { return (battle_globals().inventory[2 * slot + 1] >> 2) & 0x1F; }

  // A spell menu whose remembered cursor is (column, row) with first row `first`, slid in.
  ListMenu& spell_menu(int column, int row, int first) {
    BattleMenuMemory& memory = battle_menu_memory();
    memory.spell_column[0] = static_cast<std::uint8_t>(column);
    memory.spell_row[0] = static_cast<std::uint8_t>(row);
    memory.spell_first_row[0] = static_cast<std::uint8_t>(first);
    open_spell_menu();
    slide_in();
    return *open_list_menu();
  }
};

TEST_F(ListMenuTest, NineSpellsMakeFiveRowsAndTheMenuSlidesInWithTheHudStrip) {
  open_spell_menu();
  ListMenu& menu = *open_list_menu();
  EXPECT_EQ(menu.count, 9);
  EXPECT_EQ(menu.rows, 5);
  EXPECT_EQ(battle_hud()->cover_height, 16);
  // The strip grows by 4 a tick past 40, then the menu is active and the HUD hidden.
  for (int frame = 0; frame < 6; ++frame) {
    menu_step(0);
    EXPECT_EQ(menu.phase, 0) << frame;
  }
  menu_step(0);
  EXPECT_EQ(menu.phase, 1);
  EXPECT_EQ(menu.height, 40);
  EXPECT_EQ(battle_hud()->visible, 0);
}

TEST_F(ListMenuTest, CursorMovesWrapAndPage) {
  struct Case {
    int column, row, first;  // start
    std::uint32_t buttons;
    int want_column, want_row, want_first;  // after the move animation
  };
  const Case cases[] = {
      {0, 0, 0, kPageDown, 0, 2, 2},  // rows 2 and 3 visible
      {1, 4, 3, kPageUp, 1, 2, 1},
      {0, 4, 3, kPageDown, 0, 4, 3},  // clamped to the last row
      {0, 0, 0, kPadLeft, 1, 0, 0},   // left on the first entry: column 1 of the first row
      {1, 4, 3, kPadRight, 0, 4, 3},  // right on the last cell: column 0 of the last row
      {1, 0, 0, kPadRight, 0, 1, 0},  // past the last column: the next row
      {0, 1, 0, kPadDown, 0, 2, 1},   // scrolls down one row
      {0, 2, 1, kPadUp, 0, 1, 1},
      {0, 1, 1, kPadUp, 0, 0, 0},  // scrolls up
      {0, 0, 0, kPadUp, 0, 0, 0},
      {0, 1, 0, kPadLeft | kPadRight, 1, 1, 0},  // right wins over left
      {0, 1, 0, kPadUp | kPadDown, 0, 2, 1},     // down wins over up
      {1, 1, 0, kPadLeft | kPadDown, 0, 1, 0},   // left wins over down
  };
  for (const Case& k : cases) {
    ListMenu& menu = spell_menu(k.column, k.row, k.first);
    menu_step(k.buttons);
    for (int i = 0; i < 4; ++i) menu_step(0);
    EXPECT_EQ(menu.column, k.want_column) << k.column << "," << k.row << " " << k.buttons;
    EXPECT_EQ(menu.row, k.want_row) << k.column << "," << k.row << " " << k.buttons;
    EXPECT_EQ(menu.first_row, k.want_first) << k.column << "," << k.row << " " << k.buttons;
    EXPECT_EQ(menu.scroll_offset, 0);
  }
}

TEST_F(ListMenuTest, ScrollingDownSlidesTheListFourteenPixelsOverFourTicks) {
  ListMenu& menu = spell_menu(0, 1, 0);
  sounds_->clear();
  menu_step(kPadDown);
  EXPECT_TRUE(sounds_->heard(1));
  EXPECT_EQ(menu.move_ticks, 4);
  // ((4 - t) x 14 + 3) / 4 for t = 3, 2, 1, negative when scrolling down.
  const std::int16_t offsets[] = {-4, -7, -11};
  for (std::int16_t offset : offsets) {
    menu_step(0);
    EXPECT_EQ(menu.scroll_offset, offset);
    EXPECT_EQ(menu.first_row, 0);
  }
  menu_step(0);
  EXPECT_EQ(menu.scroll_offset, 0);
  EXPECT_EQ(menu.first_row, 1);
}

TEST(ListScrollThumb, CornersFollowTheVisibleRows) {
  // h = height - 9, L = rows x 14, s = first_row x 14 - offset: top s h / L + 4; the side corners at
  // (s + 14) h / L + 4 (top + 1 when that equals s h / L); bottom (s + 28) h / L + 4, at least middle + 1.
  struct Case {
    int first, offset, rows, height;
    int top, middle, bottom;
  };
  const Case cases[] = {
      {0, 0, 5, 40, 4, 10, 16},   // 434 / 70 = 6, 868 / 70 = 12
      {3, 0, 5, 40, 22, 28, 35},  // 1302 / 70 = 18, 1736 / 70 = 24, 2170 / 70 = 31
      {1, 0, 3, 40, 14, 24, 35},  // 434 / 42 = 10, 868 / 42 = 20, 1302 / 42 = 31
      {1, 4, 5, 40, 8, 14, 20},   // s = 10: 310 / 70 = 4, 744 / 70 = 10, 1178 / 70 = 16
      {0, 0, 5, 10, 4, 5, 6},     // h = 1: the side corners one below the top, the bottom below them
  };
  for (const Case& k : cases) {
    const ScrollThumb t = list_scroll_thumb(k.first, k.offset, k.rows, k.height);
    EXPECT_EQ(t.top, k.top) << k.first << " " << k.rows << " " << k.height;
    EXPECT_EQ(t.middle, k.middle) << k.first << " " << k.rows << " " << k.height;
    EXPECT_EQ(t.bottom, k.bottom) << k.first << " " << k.rows << " " << k.height;
  }
}

TEST_F(ListMenuTest, ASpellTheMemberCannotPayForIsRefusedWithSoundSeven) {
  member(0).stats->set_s16(kStatsMp, 4);
  ListMenu& menu = spell_menu(0, 2, 1);  // entry 4: spell 5, cost 5
  sounds_->clear();
  menu_step(kConfirm);
  EXPECT_TRUE(sounds_->heard(7));
  EXPECT_FALSE(sounds_->heard(2));
  EXPECT_EQ(menu.phase, 1);
  EXPECT_EQ(c_->mode, kControlMenu);
  EXPECT_EQ(member(0).order, 0);
  // Spell 4 costs 4: paid for, it goes on to the enemy choice (own-side byte 0).
  menu_step(kPadLeft);
  for (int i = 0; i < 4; ++i) menu_step(0);
  sounds_->clear();
  menu_step(kConfirm);
  EXPECT_TRUE(sounds_->heard(2));
  EXPECT_EQ(menu.phase, 2);
  EXPECT_EQ(c_->mode, kControlTargetSelect);
  EXPECT_EQ(c_->command_kind, kCommandSpell);
  EXPECT_EQ(battle_menu_selected_spell(), 4);
  EXPECT_EQ(battle_menu_memory().spell_row[0], 1);
  EXPECT_EQ(battle_menu_memory().spell_column[0], 1);
}

// With 2 MP the spells costing 3 and 4 are drawn in the grey palette (style 1: palette 0x7E41), and a grey
// cursor entry carries no underline; the cursor on a spell the member can pay for underlines it (two lines).
TEST_F(ListMenuTest, ASpellTheMemberCannotPayForIsDrawnGreyWithoutTheCursorMark) {
  BattleGlobals& g = battle_globals();
  g.glyph_block = test::BuildBattleFont({12, {6}, {}});
  g.message_block = test::BuildBattleMessages({{1000, {1}}, {1001, {1}}, {1002, {1}}, {1003, {1}}});
  member(0).stats->set_s16(kStatsMp, 2);
  ListMenu& menu = spell_menu(1, 1, 0);  // cursor on entry 3: spell 4
  struct Drawn {
    std::map<std::uint32_t, std::uint32_t> palette;  // text sprite position -> palette
    std::vector<std::uint32_t> lines;                // start points of the line packets
  };
  const auto draw = [&]() {
    fresh_frame(menu);
    menu_step(0);
    Drawn d;
    for (const test::BattleOtPacket& p : test::ReadBattleOt(menu.list)) {
      if (code(p) == 0x65 && p.words.size() == 4) d.palette[p.words[1]] = p.words[2] >> 16;
      if (code(p) == 0x40 && p.words.size() == 3) d.lines.push_back(p.words[1]);
    }
    return d;
  };
  // Text origin (8, 8): columns at x 86 and 194, the two visible rows at y -1 and 13.
  Drawn d = draw();
  EXPECT_EQ(d.palette[xy(94, 7)], 0x7E40u);    // spell 1
  EXPECT_EQ(d.palette[xy(202, 7)], 0x7E40u);   // spell 2
  EXPECT_EQ(d.palette[xy(94, 21)], 0x7E41u);   // spell 3, grey
  EXPECT_EQ(d.palette[xy(202, 21)], 0x7E41u);  // spell 4, grey, under the cursor
  EXPECT_TRUE(d.lines.empty());
  menu.row = 0;  // spell 2
  d = draw();
  EXPECT_EQ(d.palette[xy(202, 7)], 0x7E40u);
  // The shadow, emitted last, is drawn first.
  EXPECT_EQ(d.lines, (std::vector<std::uint32_t>{xy(203, 20), xy(202, 19)}));
}

TEST_F(ListMenuTest, ASelfTargetSpellTargetsTheCasterAndClosesTheMenu) {
  ASSERT_EQ(std::getenv("KV_ORIGINAL_S20"), nullptr);
  member(0).target = nullptr;
  ListMenu& menu = spell_menu(0, 4, 3);  // entry 8: spell 9, kind 3
  menu_step(kConfirm);
  EXPECT_EQ(member(0).order, kOrderSpell);
  EXPECT_EQ(member(0).spell, 9);
  EXPECT_EQ(member(0).target, &member(0));
  EXPECT_EQ(menu.phase, 2);
  EXPECT_EQ(c_->mode, kControlFree);
  EXPECT_EQ(battle_globals().flags & kFlagMenu, 0);
  EXPECT_EQ(battle_hud()->visible, 1);
  // It slides out with the strip and is parked once the strip is gone.
  for (int i = 0; i < 20 && open_list_menu() != nullptr; ++i) menu_step(0);
  EXPECT_EQ(open_list_menu(), nullptr);
  ASSERT_EQ(parked_list_menus().size(), 1u);
  EXPECT_EQ(parked_list_menus()[0], &menu);
  EXPECT_EQ(menu.is_open, 0);
}

TEST_F(ListMenuTest, CancelReturnsToFreeControlWithSoundSix) {
  ListMenu& menu = spell_menu(0, 0, 0);
  sounds_->clear();
  menu_step(kCancel);
  EXPECT_TRUE(sounds_->heard(6));
  EXPECT_EQ(menu.phase, 2);
  EXPECT_EQ(c_->mode, kControlFree);
  EXPECT_EQ(battle_hud()->cover_height, 40);
}

TEST_F(ListMenuTest, TacticsEntryFiveChangesTheCurrentTacticsButNotTheRemembered) {
  struct Case {
    int column, row;
    std::uint8_t current, remembered;
  };
  const Case cases[] = {{1, 2, 5, 1}, {0, 1, 2, 2}};
  for (const Case& k : cases) {
    member(0).member->bytes[56] = 1;
    member(0).member->bytes[57] = 1;
    open_tactics_menu();
    slide_in();
    ListMenu& menu = *open_list_menu();
    EXPECT_EQ(menu.column, 1);  // tactics 1: column 1 of row 0
    EXPECT_EQ(menu.row, 0);
    menu.column = static_cast<std::int16_t>(k.column);
    menu.row = static_cast<std::int16_t>(k.row);
    menu_step(kConfirm);
    EXPECT_EQ(member(0).member->bytes[56], k.current);
    EXPECT_EQ(member(0).member->bytes[57], k.remembered);
    EXPECT_EQ(menu.phase, 2);
    EXPECT_EQ(c_->mode, kControlFree);
  }
}

TEST_F(ListMenuTest, OpeningAnotherMenuParksTheOpenOne) {
  open_spell_menu();
  ListMenu* first = open_list_menu();
  open_item_menu();
  EXPECT_NE(open_list_menu(), first);
  ASSERT_EQ(parked_list_menus().size(), 1u);
  EXPECT_EQ(parked_list_menus()[0], first);
  EXPECT_EQ(first->is_open, 0);
  EXPECT_EQ(first->pointer_sprite, nullptr);
  destroy_battle_menus();
  EXPECT_EQ(open_list_menu(), nullptr);
  EXPECT_TRUE(parked_list_menus().empty());
}

// However often a battle opens a menu, one menu of each kind at most waits parked: a finished menu (slid out,
// or closed by the next menu) deletes the parked one of its kind (ASan sees that nothing uses a deleted one).
TEST_F(ListMenuTest, AFinishedMenuDeletesTheParkedMenuOfItsKind) {
  const auto finish = [&](ListMenu* menu) {
    slide_in();
    menu_step(kCancel);
    for (int i = 0; i < 20 && open_list_menu() == menu; ++i) menu_step(0);
    EXPECT_EQ(open_list_menu(), nullptr);
  };
  for (int n = 0; n < 5; ++n) {
    open_spell_menu();
    ListMenu* menu = open_list_menu();
    finish(menu);
    EXPECT_EQ(parked_list_menus(), std::vector<ListMenu*>{menu}) << n;
  }
  ListMenu* old_spell = parked_list_menus()[0];
  open_tactics_menu();
  ListMenu* tactics = open_list_menu();
  open_spell_menu();  // parks the tactics menu
  ListMenu* spell = open_list_menu();
  EXPECT_EQ(parked_list_menus(), (std::vector<ListMenu*>{old_spell, tactics}));
  open_item_menu();  // parks this spell menu, deleting the earlier one
  ListMenu* item = open_list_menu();
  EXPECT_EQ(parked_list_menus(), (std::vector<ListMenu*>{tactics, spell}));
  open_spell_menu();
  ListMenu* last = open_list_menu();
  finish(last);
  EXPECT_EQ(parked_list_menus(), (std::vector<ListMenu*>{tactics, item, last}));
}

// The use kind of the item's effect number decides the confirm: an ally choice (purpose 3 for a living, 4 for a
// fallen ally, 5 for any member), the enemy choice, or use at once (one item taken, the Item command blocked for
// 240 ticks, back to free control); kinds above 5 close the menu and do nothing.
TEST_F(ListMenuTest, ItemConfirmFollowsTheUseKindOfTheItemsEffect) {
  struct Case {
    std::uint8_t kind;
    std::uint8_t mode;
    std::uint8_t purpose;
    bool used;
  };
  const Case cases[] = {
      {0, kControlCommandInput, kSelectItemLiving, false},
      {1, kControlCommandInput, kSelectItemFallen, false},
      {5, kControlCommandInput, kSelectItemAny, false},
      {2, kControlTargetSelect, 0, false},
      {3, kControlFree, 0, true},
      {4, kControlFree, 0, true},
      {6, kControlFree, 0, false},
  };
  auto image = base_image();
  for (std::size_t i = 0; i < std::size(cases); ++i) image.item_use_kind(200 + static_cast<int>(i), cases[i].kind);
  harness_->install_program_image(image);
  BattleGlobals& g = battle_globals();
  g.inventory = static_cast<std::uint8_t*>(game_context()->handoffs.find(kHandoffInventory));
  ASSERT_NE(g.inventory, nullptr);
  g.item_flag_bits[0] = 0x20;  // item 5 usable
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(static_cast<int>(k.kind));
    destroy_battle_menus();
    player_control_reset();
    c_ = player_control_state();
    c_->mode = kControlMenu;
    g.flags = 0;
    g.item_effect_ticks = 0;
    g.item_table_a[5] = static_cast<std::uint8_t>(200 + i);
    put_item(3, 5, 2);
    harness_->seal_inventory();
    BattleMenuMemory& memory = battle_menu_memory();
    memory.item_column = 1;  // slot 3
    memory.item_row = 1;
    open_item_menu();
    slide_in();
    ListMenu& menu = *open_list_menu();
    sounds_->clear();
    menu_step(kConfirm);
    EXPECT_TRUE(sounds_->heard(2));
    EXPECT_EQ(menu.phase, 2);
    EXPECT_EQ(memory.selected_item, 3);
    EXPECT_EQ(c_->mode, k.mode);
    if (k.mode == kControlCommandInput) {
      EXPECT_EQ(c_->ring_kind, k.purpose);
    }
    if (k.mode == kControlTargetSelect) {
      EXPECT_EQ(c_->command_kind, kCommandItem);
    }
    EXPECT_EQ(item_count(3), k.used ? 1 : 2);
    EXPECT_EQ(g.item_effect_ticks, k.used ? 240 : 0);
  }
}

TEST_F(ListMenuTest, ItemMenuCountsToTheLastStockedSlotAndClearsASlotWithABadCheckByte) {
  BattleGlobals& g = battle_globals();
  g.inventory = static_cast<std::uint8_t*>(game_context()->handoffs.find(kHandoffInventory));
  ASSERT_NE(g.inventory, nullptr);
  // Slot 0: item 3 x 2 (id bits 0-9, count bits 10-14); slot 4: item 7 x 1.
  const auto put = [&](int slot, int id, int count) {
    const auto entry = static_cast<std::uint16_t>(id | (count << 10));
    g.inventory[2 * slot] = static_cast<std::uint8_t>(entry & 0xFF);
    g.inventory[2 * slot + 1] = static_cast<std::uint8_t>(entry >> 8);
  };
  put(0, 3, 2);
  put(4, 7, 1);
  harness_->seal_inventory();
  put(4, 7, 2);                // the count changed behind the check byte
  g.item_flag_bits[0] = 0xFF;  // items 0..7 usable
  open_item_menu();
  slide_in();
  ListMenu& menu = *open_list_menu();
  EXPECT_EQ(menu.count, 5);
  EXPECT_EQ(menu.rows, 3);
  menu.row = 2;
  menu.first_row = 1;
  sounds_->clear();
  menu_step(kConfirm);  // slot 4: the check byte fails, the slot is cleared and item 0 has no effect number
  EXPECT_EQ(g.inventory[8], 0);
  EXPECT_EQ(g.inventory[9], 0);
  EXPECT_EQ(menu.phase, 1);
  EXPECT_EQ(c_->mode, kControlMenu);
  menu_step(kConfirm);  // now an empty slot: sound 7
  EXPECT_TRUE(sounds_->heard(7));
}

class DescPopupTest : public ListMenuTest {
 protected:
  void SetUp() override {
    ListMenuTest::SetUp();
    test::PutMenuTextEntry(disc_, kSpellDescEntry, {"one", "two", "three", "four", "five", "six"});
    built_ = test::OpenBuiltDisc(disc_);
    loader_.archive = &built_->archive;
    battle_globals().disc_loader = &loader_;
  }
  void TearDown() override {
    destroy_battle_menus();
    battle_globals().disc_loader = nullptr;
    ListMenuTest::TearDown();
  }
  // A menu frame and the box's frame, as the task table runs them.
  void frame(std::uint32_t buttons) {
    menu_step(buttons);
    open_list_menu()->popup->body();
  }

  test::DiscRecipe disc_;
  std::unique_ptr<test::BuiltDisc> built_;
  DiscLoader loader_;
};

TEST_F(DescPopupTest, TheBoxLoadsFifteenTicksAfterTheLastRequestAndComesUpAfterThirtyTwo) {
  ListMenu& menu = spell_menu(0, 2, 1);  // entry 4: spell 5, description 4
  DescPopup& box = *menu.popup;
  frame(0);
  EXPECT_EQ(box.shown, 1);
  EXPECT_EQ(box.wanted_index, 4);
  EXPECT_EQ(box.anchor_x, 90);       // x + 108 x 0 + 90
  EXPECT_EQ(box.anchor_y, 14 + 24);  // (row - first_row) x 14 + y + 24
  EXPECT_EQ(box.timer, 1);
  // Moving the cursor hides the box while the move runs, then asks again from 0.
  for (int i = 0; i < 5; ++i) frame(0);
  frame(kPadRight);
  EXPECT_EQ(box.shown, 0);
  for (int i = 0; i < 4; ++i) frame(0);
  EXPECT_EQ(box.wanted_index, 5);
  EXPECT_EQ(box.timer, 1);
  for (int t = 2; t <= 14; ++t) frame(0);
  EXPECT_EQ(box.load_phase, 0);
  frame(0);  // timer 15: loaded, settling
  EXPECT_EQ(box.load_phase, 1);
  EXPECT_EQ(box.loaded_index, -1);
  ASSERT_EQ(box.block.size(), kDescBlockBytes);
  std::vector<std::uint8_t> text;
  encode_battle_text("six", text);
  EXPECT_TRUE(std::equal(text.begin(), text.end(), box.block.begin()));
  frame(0);
  EXPECT_EQ(box.load_phase, 1);
  frame(0);
  EXPECT_EQ(box.load_phase, 2);
  EXPECT_EQ(box.loaded_index, 5);
  for (int t = 18; t <= 31; ++t) frame(0);
  EXPECT_EQ(box.laid_out, 0);
  frame(0);  // timer 32
  EXPECT_EQ(box.laid_out, 1);
  EXPECT_EQ(box.y, 14 + 24 - 16);
  EXPECT_EQ(box.height, 16);
  EXPECT_EQ(box.timer, 32);
}

// The box stands at its anchor unless its right edge would reach x 315; then it ends at x 314. Every glyph of
// these blocks is 13 wide: spell 1 (column 0, anchor 90) has 17 glyphs, width 17 x 13 + 4 = 225 and
// 90 + 225 = 315: x 314 - 225 = 89; spell 3 has 16 (width 212, ends at 302): stays at 90; spell 2 (column 1,
// anchor 198) has 9 (width 121, 319): x 193; spell 4 has 8 (width 108, 306): stays at 198.
TEST_F(DescPopupTest, ABoxThatWouldReachTheRightEdgeEndsAtX314) {
  disc_.entries[kSpellDescEntry] =
      test::BuildMenuTextEntry({"abcdefghijklmnopq", "abcdefghi", "abcdefghijklmnop", "abcdefgh"}, 13);
  built_ = test::OpenBuiltDisc(disc_);
  loader_.archive = &built_->archive;
  struct Case {
    std::int16_t column, row;
    std::int16_t x, width;
  };
  const Case cases[] = {{0, 0, 89, 225}, {1, 0, 193, 121}, {0, 1, 90, 212}, {1, 1, 198, 108}};
  ListMenu& menu = spell_menu(0, 0, 0);
  DescPopup& box = *menu.popup;
  for (const Case& k : cases) {
    menu.column = k.column;
    menu.row = k.row;
    const std::int32_t index = k.column + 2 * k.row;
    for (int t = 0; t < 60 && !(box.laid_out == 1 && box.wanted_index == index); ++t) frame(0);
    ASSERT_EQ(box.laid_out, 1) << index;
    EXPECT_EQ(box.width, k.width) << index;
    EXPECT_EQ(box.x, k.x) << index;
    EXPECT_EQ(box.y, 14 * k.row + 24 - 16) << index;
  }
}

// In draw order the box sets its draw mode and its draw area first, so the area whose top follows the slide
// clips everything the box draws; then come the yellow tile, its four black lines and the text over the tile.
TEST_F(DescPopupTest, TheSlidingAreaClipsTheBoxAndItsTextLiesOverItsTile) {
  ListMenu& menu = spell_menu(0, 2, 1);
  DescPopup& box = *menu.popup;
  for (int t = 0; t < 60 && box.laid_out == 0; ++t) frame(0);
  ASSERT_EQ(box.laid_out, 1);
  fresh_frame(box);
  const std::int32_t slide = box.slide;
  ASSERT_GT(slide, 0);
  box.body();
  const std::vector<test::BattleOtPacket> packets = test::ReadBattleOt(box.list);
  std::vector<std::uint32_t> runs;  // the packet codes in draw order, a run of one code counted once
  for (const test::BattleOtPacket& p : packets) {
    if (runs.empty() || runs.back() != code(p)) runs.push_back(code(p));
  }
  EXPECT_EQ(runs, (std::vector<std::uint32_t>{0xE1, 0xE3, 0x60, 0x40, 0x65, 0xE1}));
  const auto area = std::find_if(packets.begin(), packets.end(), [](const auto& p) { return code(p) == 0xE3; });
  ASSERT_NE(area, packets.end());
  EXPECT_EQ(static_cast<std::int32_t>((area->words[0] >> 10) & 0x3FF), psyq::frame_display_y() + box.y + slide);
  EXPECT_EQ(static_cast<std::int32_t>(area->words[0] & 0x3FF), box.x);
}

TEST_F(DescPopupTest, ADescriptionPastTheEntryLeavesAnEmptyBlock) {
  std::vector<std::uint8_t> first_text;
  encode_battle_text("five", first_text);
  ListMenu& menu = spell_menu(0, 2, 1);
  for (int t = 1; t <= 17; ++t) frame(0);
  ASSERT_EQ(menu.popup->loaded_index, 4);
  EXPECT_TRUE(std::equal(first_text.begin(), first_text.end(), menu.popup->block.begin()));
  // Spell 7 wants block 6: the entry has six blocks.
  menu.row = 3;
  menu.first_row = 2;
  for (int t = 1; t <= 17; ++t) frame(0);
  ASSERT_EQ(menu.popup->loaded_index, 6);
  EXPECT_TRUE(std::all_of(menu.popup->block.begin(), menu.popup->block.end(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace kv::game::battle
