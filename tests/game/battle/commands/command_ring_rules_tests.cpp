// The command ring and member selection worked by hand: the ring's quarter turns and radius, the Escape
// command's flight times and its refusal, and the member selection's moves by slot and by depth.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/game/battle/commands/menu_test_fixture.h"

namespace kv::game::battle::menu_test {
namespace {

class CommandRingRulesTest : public MenuTest {
 protected:
  bool heard(std::uint32_t id) const {
    for (const std::uint32_t s : sounds_->playing()) {
      if (s == id) return true;
    }
    return false;
  }
  void ring_step(std::uint32_t pressed) {
    c_->held = pressed;
    c_->repeat = pressed;
    c_->pressed = pressed;
    command_ring_update(c_, 0);
  }
  void select_step(std::uint32_t pressed) {
    c_->held = pressed;
    c_->repeat = pressed;
    c_->pressed = pressed;
    command_input_step(c_);
  }
};

TEST_F(CommandRingRulesTest, RingReopensOnTheLastCommandAndTurnsOncePerFiveTickQuarterTurn) {
  c_->ring_slot = kRingItem;
  c_->mode = kControlCommandRing;
  command_ring_build(c_);
  EXPECT_EQ(c_->ring_slot, kRingItem);
  EXPECT_EQ(c_->ring_prev_slot, 0xFF);
  EXPECT_EQ(c_->ring_state, 0);
  ring_step(kPadUp);  // a quarter turn: -90, Item -> Escape
  EXPECT_TRUE(heard(1));
  EXPECT_EQ(c_->ring_turn, -90);
  EXPECT_EQ(c_->ring_prev_slot, kRingItem);
  EXPECT_EQ(c_->ring_slot, kRingEscape);
  for (int frame = 0; frame < 4; ++frame) ring_step(kPadUp);  // -72, -54, -36, -18
  EXPECT_EQ(c_->ring_turn, -18);
  EXPECT_EQ(c_->ring_slot, kRingEscape);
  ring_step(kPadUp);  // settles to 0, then the next turn
  EXPECT_EQ(c_->ring_slot, kRingTactics);
  EXPECT_EQ(c_->ring_turn, -90);
  for (int frame = 0; frame < 5; ++frame) ring_step(kPadRight);
  EXPECT_EQ(c_->ring_slot, kRingEscape);  // right turns back
  EXPECT_EQ(c_->ring_turn, 90);
}

TEST_F(CommandRingRulesTest, RadiusGrowsTwoATickToTwentyFourAndShrinksAwayWhenClosing) {
  battle_globals().ticks = 2;
  c_->mode = kControlCommandRing;
  command_ring_build(c_);
  for (int frame = 1; frame <= 5; ++frame) ring_step(0);
  EXPECT_EQ(c_->ring_state, 20);
  ring_step(0);
  EXPECT_EQ(c_->ring_state, 24);
  ring_step(0);
  EXPECT_EQ(c_->ring_state, 24);
  c_->mode = kControlFree;
  for (int frame = 0; frame < 5; ++frame) command_ring_update(c_, 1);
  EXPECT_EQ(c_->ring_state, 4);
  command_ring_update(c_, 1);
  EXPECT_EQ(c_->ring_state, 0);
  for (Sprite* s : battle_menu_memory().ring_icons) EXPECT_EQ(s, nullptr);
  EXPECT_EQ(battle_menu_memory().ring_label, nullptr);
}

TEST_F(CommandRingRulesTest, EscapeForbiddenIsRefusedAndTheRingStaysOpen) {
  battle_globals().escape_allowed = 0;
  c_->ring_slot = kRingEscape;
  c_->mode = kControlCommandRing;
  command_ring_build(c_);
  EXPECT_NE(battle_menu_memory().ring_marks[kRingEscape], nullptr);
  ring_step(kConfirm);
  EXPECT_TRUE(heard(7));
  EXPECT_EQ(c_->mode, kControlCommandRing);
  EXPECT_EQ(battle_globals().all_flee, 0);
}

TEST_F(CommandRingRulesTest, EscapeTimeFollowsTheSidesMeanSpellPowerClampedAndMemberFlags) {
  struct Case {
    std::int16_t party_power;
    std::int16_t enemy_power;
    std::int16_t plain;
    std::int16_t both_flags;
  };
  // Party 30 over enemies 20: (20 - 30 + 2) x 30 = -240 -> 60; (2 x 60 / 3) / 3 = 13. Enemies 50: 660 -> 600;
  // 400 / 3 = 133. Enemies 31: 90; 60 / 3 = 20.
  for (const Case c : {Case{30, 20, 60, 13}, Case{30, 50, 600, 133}, Case{30, 31, 90, 20}}) {
    for (int m = 0; m < 4; ++m) units_->member_stats(m).set_s16(38, c.party_power);
    for (int e = 0; e < 2; ++e) units_->enemy_stats(e).set_s16(38, c.enemy_power);
    member(1).effect_flags[0] = 0x1800;
    member(2).effect_flags[2] = 0x20000;
    battle_globals().all_flee = 0;
    command_ring_escape();
    EXPECT_EQ(member(0).flee_timer, c.plain) << c.enemy_power;
    EXPECT_EQ(member(1).flee_timer, c.both_flags) << c.enemy_power;
    EXPECT_EQ(member(2).flee_timer, 4) << c.enemy_power;
    EXPECT_EQ(battle_globals().all_flee, 1) << c.enemy_power;
  }
}

TEST_F(CommandRingRulesTest, MemberSelectionStepsOverRemovedSlotsAndUpDownFollowDepth) {
  // Depths: member 3 front (z 0), then 1, 2, and member 0 at the back.
  const std::int32_t z[] = {300 << 12, 100 << 12, 200 << 12, 0};
  for (int m = 0; m < 4; ++m) member(m).z = z[m];
  c_->ring_kind = kSelectSwitch;
  member_selection_begin(c_);
  ASSERT_EQ(c_->mode, kControlCommandInput);
  select_step(kPadDown);  // +2 from the last in depth order wraps to member 3
  EXPECT_EQ(battle_globals().controlled_slot, 3);
  EXPECT_TRUE(heard(1));
  for (int frame = 0; frame < 7; ++frame) select_step(kPadUp);  // the delay of 8 is still running
  EXPECT_EQ(battle_globals().controlled_slot, 3);
  select_step(kPadUp);  // -2 from member 3 wraps to member 0
  EXPECT_EQ(battle_globals().controlled_slot, 0);
  member(1).removed = 1;
  for (int frame = 0; frame < 8; ++frame) select_step(0);
  select_step(kPadRight);  // member 1 is out of the fight: on to member 2
  EXPECT_EQ(battle_globals().controlled_slot, 2);
  for (int frame = 0; frame < 8; ++frame) select_step(0);
  select_step(kPadLeft | kPadRight);  // right wins over left
  EXPECT_EQ(battle_globals().controlled_slot, 3);
  select_step(kCancel);
  EXPECT_EQ(c_->mode, kControlFree);
}

}  // namespace
}  // namespace kv::game::battle::menu_test
