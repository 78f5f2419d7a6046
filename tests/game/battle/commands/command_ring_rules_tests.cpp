// Tests of the command ring and the member selection worked out by hand from their rules: the ring's icons, marks,
// labels, placement and scale, the menus its commands open, the selection's direction delay and the ally
// choices of items and raising spells.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "game/battle/commands/command_ring.h"
#include "game/battle/commands/list_menus.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/units/player_control.h"
#include "tests/game/battle/commands/menu_test_fixture.h"

namespace kv::game::battle::menu_test {
namespace {

// Status record offsets: the caster class byte (3) and MP (i16 at 36).
constexpr std::size_t kRingRulesCasterClass = 3;
constexpr std::size_t kRingRulesMp = 36;

class CommandRingRules : public MenuTest {
 protected:
  // Opens the ring from free control with the menu button.
  void open_ring() {
    ASSERT_EQ(c_->mode, kControlFree);
    step(kMenu);
    ASSERT_EQ(c_->mode, kControlCommandRing);
  }
  static BattleMenuMemory& memory() { return battle_menu_memory(); }
  // A member who can cast: caster class 9 and some MP.
  void let_cast(int slot) {
    member(slot).stats->set_u8(kRingRulesCasterClass, 9);
    member(slot).stats->set_s16(kRingRulesMp, 50);
  }
  void no_cast(int slot) { member(slot).stats->set_s16(kRingRulesMp, 0); }
};

// The menu button opens the ring: the four icons (kinds 23 to 26, Spell first), radius 0, previous slot 0xFF and
// the command flag; a member without MP gets the Spell mark (kind 22), the other commands are free.
TEST_F(CommandRingRules, TheMenuButtonBuildsFourIconsAndMarksWhatCannotBeDone) {
  no_cast(0);
  open_ring();
  EXPECT_NE(battle_globals().flags & kFlagMenu, 0);
  EXPECT_EQ(c_->ring_state, 0);
  EXPECT_EQ(c_->ring_prev_slot, 0xFF);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(memory().ring_icons[static_cast<std::size_t>(i)], nullptr) << i;
    EXPECT_EQ(memory().ring_icons[static_cast<std::size_t>(i)]->kind, 23 + i) << i;
  }
  ASSERT_NE(memory().ring_marks[0], nullptr);
  EXPECT_EQ(memory().ring_marks[0]->kind, 22);
  EXPECT_EQ(memory().ring_marks[1], nullptr);
  EXPECT_EQ(memory().ring_marks[2], nullptr);
  EXPECT_EQ(memory().ring_marks[3], nullptr);
}

// Each ring mark by the state it reads: Item while the item time runs, while escaping, while the member talks or
// is out; Escape where escape is not allowed; Tactics never.
TEST_F(CommandRingRules, MarksFollowTheBattleAndMemberState) {
  struct Case {
    const char* what;
    std::int16_t item_time;
    std::uint8_t escaping, talking, escape_allowed;
    bool item_mark, escape_mark;
  };
  const Case cases[] = {
      {"all free", 0, 0, 0, 1, false, false},     {"item time running", 240, 0, 0, 1, true, false},
      {"escaping", 0, 1, 0, 1, true, false},      {"talking", 0, 0, 1, 1, true, false},
      {"escape not allowed", 0, 0, 0, 0, false, true},
  };
  for (const Case& c : cases) {
    BattleGlobals& g = battle_globals();
    g.item_effect_ticks = c.item_time;
    g.all_flee = c.escaping;
    g.escape_allowed = c.escape_allowed;
    member(0).talking = c.talking;
    let_cast(0);
    command_ring_build(c_);
    EXPECT_EQ(memory().ring_marks[0], nullptr) << c.what;
    EXPECT_EQ(memory().ring_marks[1] != nullptr, c.item_mark) << c.what;
    EXPECT_EQ(memory().ring_marks[2] != nullptr, c.escape_mark) << c.what;
    EXPECT_EQ(memory().ring_marks[3], nullptr) << c.what;
  }
}

// At full radius (24) the icons stand on
// an ellipse flattened to a third, 64 units above the member: the selected slot (i = 3, 270 degrees) at (0, -56),
// slot i = 0 at (24, -64), i = 1 at (0, -72) and i = 2 at (-24, -64); at rest the selected icon is full size
// (24 x (3072 + 1024) / 24) and the others three quarters (24 x 128).
TEST_F(CommandRingRules, TheOpenRingPlacesItsIconsAroundTheMember) {
  no_cast(0);
  battle_globals().escape_allowed = 0;
  c_->ring_slot = kRingItem;
  open_ring();
  for (int i = 0; i < 13; ++i) step(0);
  ASSERT_EQ(c_->ring_state, 24);
  // Slot (ring_slot - 1 - i) mod 4 sits at i: Spell at i = 0, Tactics at 1, Escape at 2, Item (selected) at 3.
  const struct {
    int slot;
    std::int32_t dx, dy, scale;
    std::uint16_t order;
  } at[] = {{kRingSpell, 24, -64, 3072, 0}, {kRingTactics, 0, -72, 3072, 2}, {kRingEscape, -24, -64, 3072, 4},
            {kRingItem, 0, -56, 4096, 6}};
  for (const auto& a : at) {
    const Sprite* icon = memory().ring_icons[static_cast<std::size_t>(a.slot)];
    ASSERT_NE(icon, nullptr) << a.slot;
    EXPECT_EQ(icon->data, &member(0)) << a.slot;
    EXPECT_EQ(icon->x, a.dx) << a.slot;  // attached: the position is the offset from the member
    EXPECT_EQ(icon->y, a.dy) << a.slot;
    EXPECT_EQ(icon->scale_x, a.scale) << a.slot;
    EXPECT_EQ(icon->scale_y, a.scale) << a.slot;
    EXPECT_EQ(icon->depth, a.order) << a.slot;
  }
  // A mark stands on its icon, drawn just after it, at the icon's scale: the Spell mark (the member has no MP) at
  // i = 0.
  const Sprite* mark = memory().ring_marks[kRingSpell];
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->data, &member(0));
  EXPECT_EQ((std::array<std::int32_t, 2>{mark->x, mark->y}), (std::array<std::int32_t, 2>{24, -64}));
  EXPECT_EQ(mark->depth, 1);
  EXPECT_EQ(mark->scale_x, 3072);
  EXPECT_EQ(mark->scale_y, 3072);
  // The Escape mark (escape forbidden) at i = 2: (-24, -64), drawn fifth.
  mark = memory().ring_marks[kRingEscape];
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ((std::array<std::int32_t, 2>{mark->x, mark->y}), (std::array<std::int32_t, 2>{-24, -64}));
  EXPECT_EQ(mark->depth, 5);
  // The label of the selected command: kind 27 + slot, on the selected icon, draw order 9.
  ASSERT_NE(memory().ring_label, nullptr);
  EXPECT_EQ(memory().ring_label->kind, 27 + kRingItem);
  EXPECT_EQ(memory().ring_label->data, memory().ring_icons[kRingItem]);
  EXPECT_EQ(memory().ring_label->depth, 9);
}

// The Spell label is kind 32 for a member of caster class 9 or 12, kind 27 for the others.
TEST_F(CommandRingRules, TheSpellLabelNamesTheCasterClass) {
  const struct {
    std::uint8_t caster_class;
    std::int16_t label;
  } cases[] = {{9, 32}, {12, 32}, {10, 27}, {11, 27}};
  for (const auto& c : cases) {
    member(0).stats->set_u8(kRingRulesCasterClass, c.caster_class);
    c_->ring_slot = kRingSpell;
    command_ring_build(c_);
    command_ring_update(c_, 0);
    ASSERT_NE(memory().ring_label, nullptr);
    EXPECT_EQ(memory().ring_label->kind, c.label) << int{c.caster_class};
  }
}

// While the ring turns the icons scale by the turn each frame starts with: right after the turn (90) the previous
// slot is still full size and the new one at rest size; at 72 the previous slot scales
// 24 x (3072 + 72 x 1024 / 90) / 24 = 3891 and the new one 24 x (3072 + 18 x 1024 / 90) / 24 = 3276.
TEST_F(CommandRingRules, IconsScaleWithTheTurn) {
  open_ring();
  for (int i = 0; i < 13; ++i) step(0);
  ASSERT_EQ(c_->ring_state, 24);
  step(kPadLeft);
  ASSERT_EQ(c_->ring_slot, 1);
  ASSERT_EQ(c_->ring_turn, -90);
  step(0);
  EXPECT_EQ(c_->ring_turn, -72);
  EXPECT_EQ(memory().ring_icons[0]->scale_x, 4096);
  EXPECT_EQ(memory().ring_icons[1]->scale_x, 3072);
  step(0);
  EXPECT_EQ(memory().ring_icons[0]->scale_x, 3891);
  EXPECT_EQ(memory().ring_icons[0]->scale_y, 3891);
  EXPECT_EQ(memory().ring_icons[1]->scale_x, 3276);
  EXPECT_EQ(memory().ring_icons[2]->scale_x, 3072);
  EXPECT_EQ(memory().ring_icons[3]->scale_x, 3072);
  for (int i = 0; i < 4; ++i) step(0);
  EXPECT_EQ(memory().ring_icons[0]->scale_x, 3072);
  EXPECT_EQ(memory().ring_icons[1]->scale_x, 4096);
}

// A member knocked out while the ring is open gets the Item mark at the next ring step.
TEST_F(CommandRingRules, AMemberKnockedOutWhileTheRingIsOpenGetsTheItemMark) {
  open_ring();
  step(0);
  ASSERT_EQ(memory().ring_marks[1], nullptr);
  member(0).stats->set_u8(kStatsStatus, 1);
  command_ring_update(c_, 0);
  EXPECT_NE(memory().ring_marks[1], nullptr);
}

// The ring's Spell, Item and Tactics commands open their list menus (state 4).
TEST_F(CommandRingRules, SpellItemAndTacticsOpenTheirMenus) {
  for (const std::uint8_t slot : {kRingSpell, kRingItem, kRingTactics}) {
    destroy_battle_menus();
    let_cast(0);
    c_->mode = kControlFree;
    c_->ring_slot = slot;
    open_ring();
    for (int i = 0; i < 12; ++i) step(0);
    sounds_->clear();
    step(kConfirm);
    EXPECT_TRUE(sounds_->heard(2)) << int{slot};
    EXPECT_EQ(c_->mode, kControlMenu) << int{slot};
    EXPECT_NE(open_list_menu(), nullptr) << int{slot};
  }
}

// The member selection: cancel in free control begins it with the switch cursor (kind 3); after a move the next
// direction is read only once the 8 ticks of the delay have run out, and left from slot 0 wraps to slot 3.
TEST_F(CommandRingRules, MemberSelectionReadsTheNextDirectionEightTicksAfterAMove) {
  BattleGlobals& g = battle_globals();
  step(kCancel);
  ASSERT_EQ(c_->mode, kControlCommandInput);
  ASSERT_NE(c_->member_mark, nullptr);
  EXPECT_EQ(c_->member_mark->kind, 3);
  step(kPadLeft);
  ASSERT_EQ(g.controlled_slot, 3);
  ASSERT_EQ(c_->cursor_cooldown, 8);
  // 8 -> 7, ..., 1: seven frames of one tick read nothing; the eighth reaches 0 and reads.
  for (int i = 0; i < 7; ++i) {
    step(kPadRight);
    EXPECT_EQ(g.controlled_slot, 3) << i;
  }
  step(kPadRight);
  EXPECT_EQ(g.controlled_slot, 0);
}

// Choosing an ally for a healing item: a knocked-out ally is refused with sound 7 (purpose 3, the living), a
// living one takes the item from the slot chosen in the menu, used by the member who opened the selection.
TEST_F(CommandRingRules, AnAllyForALivingItemMustStand) {
  BattleGlobals& g = battle_globals();
  memory().selected_item = 7;
  c_->ring_kind = kSelectItemLiving;
  member_selection_begin(c_);
  EXPECT_EQ(c_->member_mark->kind, 34);
  member(1).stats->set_u8(kStatsStatus, 1);
  c_->cursor_cooldown = 0;
  step(kPadRight);
  ASSERT_EQ(g.controlled_slot, 1);
  sounds_->clear();
  g.item_effect_ticks = 0;
  step(kConfirm);
  EXPECT_TRUE(sounds_->heard(7));
  EXPECT_EQ(c_->mode, kControlCommandInput);
  EXPECT_EQ(g.item_effect_ticks, 0) << "no item used";
  c_->cursor_cooldown = 0;
  step(kPadRight);
  ASSERT_EQ(g.controlled_slot, 2);
  sounds_->clear();
  step(kConfirm);
  EXPECT_TRUE(sounds_->heard(2));
  EXPECT_EQ(g.controlled_slot, 0) << "back to the member who uses it";
  EXPECT_EQ(g.item_effect_ticks, 240) << "the item was used";
  EXPECT_EQ(c_->mode, kControlFree);
  EXPECT_EQ(g.flags & kFlagMenu, 0);
}

// Choosing an ally for a raising spell (purpose 2): a standing ally is refused, a fallen one becomes the caster's
// target with order 4 and the chosen spell.
TEST_F(CommandRingRules, AnAllyForARaisingSpellMustBeDown) {
  BattleGlobals& g = battle_globals();
  let_cast(0);
  memory().selected_spell = 41;
  c_->ring_kind = kSelectSpellFallen;
  member_selection_begin(c_);
  c_->cursor_cooldown = 0;
  step(kPadRight);
  sounds_->clear();
  step(kConfirm);
  EXPECT_TRUE(sounds_->heard(7));
  EXPECT_EQ(c_->mode, kControlCommandInput);
  member(1).stats->set_u8(kStatsStatus, 1);
  step(kConfirm);
  EXPECT_EQ(g.controlled_slot, 0);
  EXPECT_EQ(member(0).target, &member(1));
  EXPECT_EQ(member(0).order, 4);
  EXPECT_EQ(member(0).spell, 41);
  EXPECT_EQ(c_->mode, kControlFree);
}

// Only the named bits shorten the escape time: a member with other bits of flag word 0 (0x1, 0x400, 0x2000) and
// word 2 (0x1, 0x10000, 0x40000) keeps the party's T = (20 - 10 + 2) x 30 = 360.
TEST_F(CommandRingRules, OtherFlagBitsLeaveTheEscapeTime) {
  for (int i = 0; i < 4; ++i) member(i).stats->set_s16(38, 10);
  units_->enemy(0)->stats->set_s16(38, 20);
  units_->enemy(1)->stats->set_s16(38, 20);
  member(0).effect_flags[0] = 0x1 | 0x400 | 0x2000;
  member(0).effect_flags[2] = 0x1 | 0x10000 | 0x40000;
  command_ring_escape();
  EXPECT_EQ(member(0).flee_timer, 360);
  EXPECT_EQ(member(1).flee_timer, 360);
}

}  // namespace
}  // namespace kv::game::battle::menu_test
