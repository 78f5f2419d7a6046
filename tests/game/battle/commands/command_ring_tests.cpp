// Tests of the command ring (its timing, turning, marks and commands), the Escape time, and the member selection
// (switching members by slot and by depth, choosing an ally for a spell).
#include "game/battle/commands/command_ring.h"

#include <gtest/gtest.h>

#include "game/battle/commands/item_use.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/units/member_control.h"
#include "tests/game/battle/commands/menu_test_fixture.h"

namespace kv::game::battle {
namespace {

using menu_test::kCancel;
using menu_test::kConfirm;
using menu_test::kMenu;

class CommandRingTest : public menu_test::MenuTest {};

// The ring opens from free control with the menu button.
TEST_F(CommandRingTest, OpensOnTheLastCommandGrowsAndTurnsOneQuarterPerFiveTicks) {
  c_->ring_slot = kRingItem;
  step(kMenu);
  ASSERT_EQ(c_->mode, kControlCommandRing);
  EXPECT_NE(battle_globals().flags & kFlagMenu, 0);
  EXPECT_EQ(c_->ring_slot, kRingItem);  // reopens on the command chosen last
  EXPECT_EQ(c_->ring_prev_slot, 0xFF);
  for (Sprite* icon : battle_menu_memory().ring_icons) EXPECT_NE(icon, nullptr);

  // Radius 2 per tick up to 24: twelve frames at one tick.
  for (int frame = 1; frame <= 13; ++frame) {
    step(0);
    EXPECT_EQ(c_->ring_state, std::min(2 * frame, 24)) << frame;
  }
  EXPECT_NE(battle_menu_memory().ring_label, nullptr);

  // Up turns to the next slot: sound 1, turn -90 settling by 18 a tick; a held direction turns again only once
  // the turn is 0.
  sounds_->clear();
  step(kPadUp);
  EXPECT_TRUE(sounds_->heard(1));
  EXPECT_EQ(c_->ring_slot, kRingEscape);
  EXPECT_EQ(c_->ring_prev_slot, kRingItem);
  EXPECT_EQ(c_->ring_turn, -90);
  const std::int16_t expected[] = {-72, -54, -36, -18};
  for (std::int16_t turn : expected) {
    step(kPadUp);
    EXPECT_EQ(c_->ring_turn, turn);
    EXPECT_EQ(c_->ring_slot, kRingEscape);
  }
  step(kPadUp);  // settles to 0 and turns again in the same step
  EXPECT_EQ(c_->ring_slot, kRingTactics);
  EXPECT_EQ(c_->ring_turn, -90);
  // Right or down turn the other way.
  for (int i = 0; i < 5; ++i) step(0);
  step(kPadDown);
  EXPECT_EQ(c_->ring_slot, kRingEscape);
  EXPECT_EQ(c_->ring_turn, 90);
}

TEST_F(CommandRingTest, RadiusGrowsByFourAFrameAtTwoTicksAndShrinksAwayAfterCancel) {
  battle_globals().ticks = 2;
  step(kMenu);
  for (int frame = 1; frame <= 6; ++frame) step(0);
  EXPECT_EQ(c_->ring_state, 24);
  sounds_->clear();
  step(kCancel);
  EXPECT_TRUE(sounds_->heard(6));
  EXPECT_EQ(c_->mode, kControlFree);
  EXPECT_EQ(battle_globals().flags & kFlagMenu, 0);
  // The closing calls shrink it by 2 x ticks a frame, then release the sprites.
  battle_globals().ticks = 1;
  for (int frame = 0; frame < 12; ++frame) command_ring_update(c_, 1);
  EXPECT_EQ(c_->ring_state, 0);
  for (Sprite* icon : battle_menu_memory().ring_icons) EXPECT_EQ(icon, nullptr);
  EXPECT_EQ(battle_menu_memory().ring_label, nullptr);
}

TEST_F(CommandRingTest, EscapeRefusedInABattleThatForbidsIt) {
  battle_globals().escape_allowed = 0;
  c_->ring_slot = kRingEscape;
  step(kMenu);
  EXPECT_NE(battle_menu_memory().ring_marks[kRingEscape], nullptr);
  EXPECT_EQ(battle_menu_memory().ring_marks[kRingTactics], nullptr);
  sounds_->clear();
  step(kConfirm);
  EXPECT_TRUE(sounds_->heard(7));
  EXPECT_FALSE(sounds_->heard(2));
  EXPECT_EQ(c_->mode, kControlCommandRing);  // the ring stays open
  EXPECT_EQ(battle_globals().all_flee, 0);
}

// The hand-over of the item time: item use sets it, the frame director counts it away in unpaused frames, the
// ring reads it. With no inventory the use takes item 0 (no effect) and still refuses Item for 240 ticks: at 2
// ticks a frame 119 director frames leave 2 ticks (still refused), the 120th leaves 0 and Item opens its menu.
TEST_F(CommandRingTest, ItemUseRefusesTheRingsItemUntilTheDirectorHasCountedItsTicksAway) {
  BattleGlobals& g = battle_globals();
  g.inventory = nullptr;
  const auto try_item = [&](bool refused) {
    c_->ring_slot = kRingItem;
    step(kMenu);
    ASSERT_EQ(c_->mode, kControlCommandRing);
    EXPECT_EQ(battle_menu_memory().ring_marks[kRingItem] != nullptr, refused);
    sounds_->clear();
    step(kConfirm);
    EXPECT_EQ(sounds_->heard(7), refused);
    EXPECT_EQ(dynamic_cast<ItemMenu*>(open_list_menu()) != nullptr, !refused);
    if (refused) step(kCancel);
  };
  const auto director_frames = [&](int n) {
    g.ticks = 2;
    for (int i = 0; i < n; ++i) battle_frame_director();
    g.ticks = 1;
  };

  use_battle_item(&member(0), &member(0), 0);
  EXPECT_EQ(g.item_effect_ticks, 240);
  try_item(true);
  // A paused battle keeps the time.
  g.flags = kFlagPaused;
  director_frames(50);
  g.flags = 0;
  try_item(true);
  director_frames(119);
  EXPECT_EQ(g.item_effect_ticks, 2);
  try_item(true);
  director_frames(1);
  EXPECT_EQ(g.item_effect_ticks, 0);
  try_item(false);
}

TEST_F(CommandRingTest, SpellMarkGoesWhenTheMemberCanCastAgainButNeverComesBack) {
  member(0).stats->set_u8(3, 0);  // no caster class: cannot cast
  member(0).stats->set_s16(kStatsMp, 20);
  step(kMenu);
  EXPECT_NE(battle_menu_memory().ring_marks[kRingSpell], nullptr);
  member(0).stats->set_u8(3, 9);
  step(0);
  EXPECT_EQ(battle_menu_memory().ring_marks[kRingSpell], nullptr);
  member(0).stats->set_u8(3, 0);
  step(0);
  EXPECT_EQ(battle_menu_memory().ring_marks[kRingSpell], nullptr);
}

TEST_F(CommandRingTest, ConfirmedEscapeSetsEachMembersEscapeTime) {
  // T = (enemy mean - party mean + 2) x 30, clamped to 60..600; flag 0x800 gives 2T/3, then 0x1000 a third;
  // (2, 0x20000) gives 4.
  struct Case {
    std::int16_t party_power;
    std::int16_t enemy_power;
    std::int16_t plain;  // member 0, no flags
    std::int16_t both;   // member 1, 0x800 and 0x1000
    std::int16_t quick;  // member 2, (2, 0x20000)
  };
  const Case cases[] = {
      {20, 10, 60, 13, 4},    // (10 - 20 + 2) x 30 = -240: 60; (2 x 60 / 3) / 3 = 13
      {10, 30, 600, 133, 4},  // (30 - 10 + 2) x 30 = 660: 600; 400 / 3 = 133
      {10, 13, 150, 33, 4},   // (13 - 10 + 2) x 30 = 150; 100 / 3 = 33
  };
  for (const Case& k : cases) {
    for (int i = 0; i < 4; ++i) units_->member_stats(i).set_s16(38, k.party_power);
    for (int i = 0; i < 2; ++i) units_->enemy_stats(i).set_s16(38, k.enemy_power);
    member(1).effect_flags[0] = 0x800 | 0x1000;
    member(2).effect_flags[2] = 0x20000;
    battle_globals().all_flee = 0;
    command_ring_escape();
    EXPECT_EQ(member(0).flee_timer, k.plain);
    EXPECT_EQ(member(1).flee_timer, k.both);
    EXPECT_EQ(member(2).flee_timer, k.quick);
    EXPECT_EQ(battle_globals().all_flee, 1);
  }
}

// The means are taken over the occupied slots only (two enemies of eight slots), a knocked-out member still
// counts in the party's mean but gets no escape time; each flag alone: 0x800 2T/3, 0x1000 T/3.
TEST_F(CommandRingTest, EscapeMeansCountOccupiedSlotsAndKnockedOutMembersKeepTheirTime) {
  const std::int16_t party[] = {10, 20, 30, 40};  // mean 25
  for (int i = 0; i < 4; ++i) units_->member_stats(i).set_s16(38, party[i]);
  units_->enemy_stats(0).set_s16(38, 31);  // mean (31 + 36) / 2 = 33
  units_->enemy_stats(1).set_s16(38, 36);
  member(1).effect_flags[0] = 0x800;
  member(2).effect_flags[0] = 0x1000;
  member(3).stats->set_u8(kStatsStatus, 1);  // knocked out
  member(3).flee_timer = 77;
  command_ring_escape();
  // T = (33 - 25 + 2) x 30 = 300.
  EXPECT_EQ(member(0).flee_timer, 300);
  EXPECT_EQ(member(1).flee_timer, 200);
  EXPECT_EQ(member(2).flee_timer, 100);
  EXPECT_EQ(member(3).flee_timer, 77);
  EXPECT_EQ(battle_globals().all_flee, 1);
}

TEST_F(CommandRingTest, MemberSelectionFollowsSlotsSidewaysAndDepthUpAndDown) {
  BattleGlobals& g = battle_globals();
  // Depth order by z: slot 2, slot 0, slot 3, slot 1.
  member(0).z = 20;
  member(1).z = 40;
  member(2).z = 10;
  member(3).z = 30;
  member(1).removed = 1;  // skipped sideways
  step(kCancel);          // free control: the member selection for switching members
  ASSERT_EQ(c_->mode, kControlCommandInput);
  EXPECT_EQ(c_->ring_kind, kSelectSwitch);
  step(kPadRight);
  EXPECT_EQ(g.controlled_slot, 2);  // 1 is removed
  EXPECT_EQ(c_->cursor_cooldown, 8);
  for (int i = 0; i < 8; ++i) step(0);
  step(kPadDown);  // from slot 2 (z 10) to the next deeper: slot 0 (z 20)
  EXPECT_EQ(g.controlled_slot, 0);
  for (int i = 0; i < 8; ++i) step(0);
  step(kPadDown);  // slot 3 (z 30); removed slot 1 is not in the order
  EXPECT_EQ(g.controlled_slot, 3);
  for (int i = 0; i < 8; ++i) step(0);
  step(kPadDown);  // wraps to slot 2
  EXPECT_EQ(g.controlled_slot, 2);
  for (int i = 0; i < 8; ++i) step(0);
  step(kPadUp);
  EXPECT_EQ(g.controlled_slot, 3);
  for (int i = 0; i < 8; ++i) step(0);
  sounds_->clear();
  step(kCancel);
  EXPECT_TRUE(sounds_->heard(6));
  EXPECT_EQ(c_->mode, kControlFree);
  EXPECT_EQ(c_->mark_timer, 8);
  EXPECT_EQ(g.previous_slot, 0);  // the member the selection began with
}

// Confirm in the member selection sends the highlighted member to choose an enemy only when it stands free: idle,
// not busy, not out and without the fury bit; otherwise the selection goes on.
TEST_F(CommandRingTest, SelectionConfirmSendsOnlyAFreeIdleMemberToChooseAnEnemy) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::uint8_t talking;
    std::uint32_t timed_status;
    bool attacks;
  };
  const Case cases[] = {
      {"idle", kMemberIdle, 0, 0, true},
      {"closing in", kMemberCloseIn, 0, 0, false},
      {"knocked back", kMemberKnockback, 0, 0, false},
      {"busy", kMemberIdle, 1, 0, false},
      {"fury", kMemberIdle, 0, 0x10, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    player_control_reset();
    c_ = player_control_state();
    battle_globals().flags = 0;
    member(0).state = k.state;
    member(0).talking = k.talking;
    member(0).timed_status = k.timed_status;
    step(kCancel);
    ASSERT_EQ(c_->mode, kControlCommandInput);
    sounds_->clear();
    step(kConfirm);
    EXPECT_EQ(c_->mode, k.attacks ? kControlTargetSelect : kControlCommandInput);
    EXPECT_EQ(sounds_->heard(3), k.attacks);
    member(0).state = kMemberIdle;
    member(0).talking = 0;
    member(0).timed_status = 0;
  }
}

TEST_F(CommandRingTest, AllyChoiceForASpellRefusesAKnockedOutAllyAndGoesBackToTheMenuOnCancel) {
  BattleGlobals& g = battle_globals();
  auto image = base_image();
  image.class_spell_list(9, {5, 6, 7});
  image.spell_cost(5, 2).spell_cost(6, 2).spell_cost(7, 2);
  image.spell_ally(7, 1);  // a spell for a living ally
  harness_->install_program_image(image);
  member(0).stats->set_u8(3, 9);
  member(0).stats->set_s16(kStatsMp, 50);
  for (int p = 0; p < 3; ++p) member(0).member->bytes[60 + static_cast<std::size_t>(p)] = 1;
  units_->member_stats(1).set_u8(kStatsStatus, 1);  // slot 1 knocked out

  c_->mode = kControlMenu;
  open_spell_menu();
  slide_in();
  menu_step(kPadDown);  // (0, 1): spell 7
  for (int i = 0; i < 4; ++i) menu_step(0);
  menu_step(kConfirm);
  ASSERT_EQ(c_->mode, kControlCommandInput);
  EXPECT_EQ(c_->ring_kind, kSelectSpellLiving);
  EXPECT_EQ(battle_menu_selected_spell(), 7);
  EXPECT_EQ(c_->saved_member, 0);

  step(kPadRight);  // to slot 1, knocked out
  EXPECT_EQ(g.controlled_slot, 1);
  sounds_->clear();
  step(kConfirm);
  EXPECT_TRUE(sounds_->heard(7));
  EXPECT_EQ(c_->mode, kControlCommandInput);

  step(kCancel);  // back to the spell menu with the cursor where it was
  EXPECT_EQ(c_->mode, kControlMenu);
  EXPECT_EQ(g.controlled_slot, 0);
  ASSERT_NE(open_list_menu(), nullptr);
  EXPECT_NE(dynamic_cast<SpellMenu*>(open_list_menu()), nullptr);
  EXPECT_EQ(open_list_menu()->column, 0);
  EXPECT_EQ(open_list_menu()->row, 1);

  // Confirming again and choosing a living ally gives the caster its order.
  slide_in();
  menu_step(kConfirm);
  for (int i = 0; i < 8; ++i) step(0);
  step(kPadLeft);  // wraps from slot 0 to slot 3
  EXPECT_EQ(g.controlled_slot, 3);
  step(kConfirm);
  EXPECT_EQ(g.controlled_slot, 0);
  EXPECT_EQ(member(0).order, kOrderSpell);
  EXPECT_EQ(member(0).spell, 7);
  EXPECT_EQ(member(0).target, &member(3));
  EXPECT_EQ(c_->mode, kControlFree);
}

}  // namespace
}  // namespace kv::game::battle
