// Tests of player control: switching the controlled member, walking it by the pad, attack orders on the cursor
// enemy, refused orders (sound 7), the cursor's direction codes and moves, and the hand-over of control when the
// controlled member leaves the fight.
#include "game/battle/units/player_control.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/hud/battle_hud.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/member_control.h"
#include "runtime/host/controller.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_sound_probe.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;

// The fixture's button assignment (button words 0..7 of the game header).
constexpr std::uint16_t kAttack = 0x40;
constexpr std::uint16_t kCommand = 0x10;
constexpr std::uint16_t kRing = 0x80;
constexpr std::uint16_t kMove = 0x20;
constexpr std::uint16_t kKiller0 = 0x04;
constexpr std::uint16_t kKiller1 = 0x08;
constexpr std::uint16_t kSwitch = 0x01;
constexpr std::uint16_t kTactics = 0x02;

class PlayerControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<test::BattleHarness>();
    harness_->set_up_party_and_math();
    BattleGlobals& g = battle_globals();
    harness_->put_button_words({kAttack, kCommand, kRing, kMove, kKiller0, kKiller1, kSwitch, kTactics});
    sounds_ = std::make_unique<test::BattleSoundProbe>();
    sprite_pool_create();  // the marks, the arrow and the cursors
    units_ = test::MakeQuietCommandParty();
    g.state = kStateFight;
    g.controlled_slot = 0;
    g.previous_slot = 0;
    g.target_slot = 0;
    stage_globals().area = {-4000 * kUnit, -4000 * kUnit, 4000 * kUnit, 4000 * kUnit};
    player_control_reset();
    c_ = player_control_state();
  }
  void TearDown() override {
    player_control_reset();
    units_.reset();
    sounds_.reset();
    harness_.reset();
  }

  // One control step with these buttons held and newly pressed.
  void step(std::uint32_t held, std::uint32_t pressed) {
    c_->held = held;
    c_->repeat = pressed;
    c_->pressed = pressed;
    player_control_act(c_);
  }
  PartyUnit& member(int slot) { return *units_->member(slot); }

  std::unique_ptr<test::BattleHarness> harness_;
  std::unique_ptr<test::BattleSoundProbe> sounds_;
  std::unique_ptr<test::BattleUnits> units_;
  PlayerControl* c_ = nullptr;
};

TEST_F(PlayerControlTest, SwitchReturnsToThePreviousMemberAndEachKeepsItsCursor) {
  BattleGlobals& g = battle_globals();
  harness_->header()[kHeaderSwitchMember] = 0;
  g.controlled_slot = 2;
  g.previous_slot = 0;
  g.target_slot = 1;
  g.remembered_target = {0, 0, 0, 0};
  step(0, kSwitch);
  EXPECT_EQ(g.controlled_slot, 0);  // not the header's member: to it
  EXPECT_EQ(g.previous_slot, 2);
  EXPECT_EQ(g.remembered_target[2], 1);
  EXPECT_EQ(g.target_slot, 0);
  EXPECT_EQ(c_->camera_hold, 60);
  EXPECT_EQ(c_->mark_timer, 8);
  EXPECT_EQ(c_->mark_hold, 30);
  ASSERT_NE(c_->member_mark, nullptr);
  EXPECT_EQ(c_->member_mark->kind, 3);
  EXPECT_TRUE(sounds_->heard(2));
  step(0, kSwitch);
  EXPECT_EQ(g.controlled_slot, 2);  // the header's member: back to the one before
  EXPECT_EQ(g.target_slot, 1);
}

TEST_F(PlayerControlTest, NoSwitchOutsideTheFightOrWhileWalkingByHand) {
  BattleGlobals& g = battle_globals();
  g.controlled_slot = 2;
  g.state = kStateOpening;
  step(0, kSwitch);
  EXPECT_EQ(g.controlled_slot, 2);
  g.state = kStateFight;
  g.manual_move = 1;
  step(kMove, kSwitch);
  EXPECT_EQ(g.controlled_slot, 2);
}

TEST_F(PlayerControlTest, HandWalkFollowsThePad) {
  // Speed 8.0 per tick: a step is 3/4 of it, times the ticks.
  struct Case {
    std::uint32_t directions;
    std::int32_t ticks;
    std::int32_t dx, dz;
    std::int32_t anim;
  };
  const std::int32_t s = 8 * kUnit;
  const Case cases[] = {
      {kPadRight, 1, 3 * s / 4, 0, 1},
      {kPadLeft, 2, -3 * s / 2, 0, 1},
      {kPadUp, 1, 0, 3 * s / 4, 1},
      {kPadLeft | kPadRight, 1, 3 * s / 4, 0, 1},  // right wins
      {kPadUp | kPadDown, 1, 0, -3 * s / 4, 1},    // down wins
      {kPadUp | kPadRight, 1, 3 * s / 4, 3 * s / 4, 1},
      {0, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directions);
    BattleGlobals& g = battle_globals();
    g.ticks = c.ticks;
    PartyUnit& m = member(0);
    const std::int32_t x = m.x;
    const std::int32_t z = m.z;
    step(kMove | c.directions, 0);
    EXPECT_EQ(g.manual_move, 1);
    EXPECT_EQ(m.x - x, c.dx);
    EXPECT_EQ(m.z - z, c.dz);
    EXPECT_EQ(m.anim, c.anim);
    EXPECT_NE(m.member_flags & 0x04, 0);
  }
}

TEST_F(PlayerControlTest, ReleasingTheMoveButtonEndsHandWalking) {
  BattleGlobals& g = battle_globals();
  auto& counter = units_->member_record(0).bytes[kMemberActionCounter];
  counter = 5;
  step(kMove | kPadRight, 0);
  ASSERT_EQ(g.manual_move, 1);
  EXPECT_EQ(counter, 4);  // starting to walk by hand costs one action
  step(kMove | kPadRight, 0);
  EXPECT_EQ(counter, 4);
  step(0, 0);
  EXPECT_EQ(g.manual_move, 0);
  EXPECT_EQ(member(0).member_flags & 0x04, 0);
  EXPECT_EQ(c_->camera_hold, 30);
}

TEST_F(PlayerControlTest, MoveSchemeOneWalksWithTheDirectionsAlone) {
  harness_->header()[kHeaderMoveScheme] = 1;
  const std::int32_t x = member(0).x;
  step(kPadRight, 0);
  EXPECT_EQ(battle_globals().manual_move, 1);
  EXPECT_EQ(member(0).x - x, 3 * 8 * kUnit / 4);
}

TEST_F(PlayerControlTest, AttackButtonOrdersAnAttackOnTheCursorEnemyInDirectMode) {
  harness_->header()[kHeaderTargetMode] = 2;
  battle_globals().target_slot = 1;
  PartyUnit& m = member(0);
  m.base_keep_distance = 12;
  m.retreat = 1;
  step(0, kAttack);
  EXPECT_EQ(m.order, kOrderMove);
  EXPECT_EQ(m.target, units_->enemy(1));
  EXPECT_EQ(m.keep_distance, 12);
  EXPECT_EQ(m.retreat, 0);
  EXPECT_TRUE(sounds_->heard(2));
  EXPECT_EQ(c_->mode, kControlFree);
}

TEST_F(PlayerControlTest, AttackButtonOpensTargetSelectionInTheOtherModes) {
  harness_->header()[kHeaderTargetMode] = 0;
  step(0, kAttack);
  EXPECT_EQ(c_->mode, kControlTargetSelect);
  EXPECT_EQ(c_->command_kind, kCommandAttack);
  EXPECT_TRUE(sounds_->heard(3));
  EXPECT_EQ(member(0).order, 0);
  // Leaving with the command button plays sound 6 and returns to free control.
  sounds_->clear();
  step(0, kCommand);
  EXPECT_EQ(c_->mode, kControlFree);
  EXPECT_EQ(c_->cursor_shrink, 8);
  EXPECT_TRUE(sounds_->heard(6));
}

TEST_F(PlayerControlTest, ConfirmInTargetSelectionOrdersTheAttack) {
  BattleGlobals& g = battle_globals();
  harness_->header()[kHeaderTargetMode] = 0;
  g.target_slot = 1;
  PartyUnit& m = member(0);
  m.base_keep_distance = 20;
  step(0, kAttack);
  ASSERT_EQ(c_->mode, kControlTargetSelect);
  sounds_->clear();
  step(0, kAttack);
  EXPECT_EQ(m.order, kOrderMove);
  EXPECT_EQ(m.target, units_->enemy(1));
  EXPECT_EQ(m.keep_distance, 20);
  EXPECT_EQ(c_->mode, kControlFree);
  EXPECT_EQ(g.flags & kFlagMenu, 0);
  EXPECT_EQ(c_->cursor_shrink, 8);
  EXPECT_TRUE(sounds_->heard(2));
  EXPECT_FALSE(sounds_->heard(7));
}

TEST_F(PlayerControlTest, BusyOrOutMemberTakesNoOrder) {
  harness_->header()[kHeaderTargetMode] = 2;
  struct Case {
    const char* what;
    std::uint8_t talking;
    std::uint8_t state;
    std::uint32_t timed;
  };
  const Case cases[] = {{"in action", 1, 0, 0}, {"closing in", 0, 1, 0}, {"confused", 0, 0, 0x10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PartyUnit& m = member(0);
    m.talking = c.talking;
    m.state = c.state;
    m.timed_status = c.timed;
    m.order = 0;
    step(0, kAttack);
    EXPECT_EQ(m.order, 0);
  }
}

TEST_F(PlayerControlTest, RefusedOrdersPlaySound7) {
  struct Case {
    const char* what;
    std::uint16_t button;
    std::uint8_t taunt_used;
  };
  // Without a taunt skill, after the battle's one taunt, and a killer move the member cannot make (it has the
  // move but is sealed).
  const Case cases[] = {{"no taunt skill", kPadSelect, 0}, {"taunt used", kPadSelect, 1}, {"killer move", kKiller0, 0}};
  harness_->header()[kHeaderTargetMode] = 2;
  units_->member_record(0).bytes[204] = 1;
  member(0).effect_flags[2] = 0x80000000u;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sounds_->clear();
    battle_globals().taunt_used = c.taunt_used;
    step(0, c.button);
    EXPECT_TRUE(sounds_->heard(7));
    EXPECT_EQ(battle_globals().forced_target, nullptr);
  }
}

TEST_F(PlayerControlTest, NoOrdersInAutomaticBattle) {
  harness_->header()[kHeaderTargetMode] = 2;
  harness_->header()[kHeaderAutoBattle] = 1;
  step(0, kAttack | kPadSelect);
  EXPECT_EQ(member(0).order, 0);
  EXPECT_TRUE(sounds_->playing().empty());
}

// The mark shows the new tactics for 75 ticks: kind 43 for 5 (the member's own judgement), else 42. With a menu
// open the button does nothing.
TEST_F(PlayerControlTest, TacticsToggleSwapsWithTheSavedTactics) {
  auto& bytes = units_->member_record(0).bytes;
  bytes[56] = 2;
  bytes[57] = 7;
  step(0, kTactics);
  EXPECT_EQ(bytes[56], 5);
  EXPECT_EQ(c_->tactics_mark_timer, 75);
  ASSERT_NE(c_->tactics_mark, nullptr);
  EXPECT_EQ(c_->tactics_mark->kind, 43);
  EXPECT_EQ(c_->camera_hold, 60);
  step(0, kTactics);
  EXPECT_EQ(bytes[56], 7);
  ASSERT_NE(c_->tactics_mark, nullptr);
  EXPECT_EQ(c_->tactics_mark->kind, 42);
  c_->mode = kControlMenu;
  step(0, kTactics);
  EXPECT_EQ(bytes[56], 7);
}

// Clearing the member mark takes the HUD's copy of it too, so the HUD grows a fresh mark of the right kind the
// next time a command input opens instead of going on with the old sprite and its old scale.
TEST_F(PlayerControlTest, ClearingTheMarksReleasesTheHudsMarkSprite) {
  create_battle_hud();
  BattleHud* hud = battle_hud();
  ASSERT_NE(hud, nullptr);
  Sprite* hud_mark = overlay_sprite_spawn_0(5, 0, nullptr);
  Sprite* member_mark = overlay_sprite_spawn_0(3, 0, nullptr);
  ASSERT_NE(hud_mark, nullptr);
  ASSERT_NE(member_mark, nullptr);
  hud->mark_sprite = hud_mark;
  c_->member_mark = member_mark;
  c_->mark_timer = 6;
  c_->mark_hold = 20;

  player_control_clear_marks(c_);

  EXPECT_EQ(c_->mark_timer, 0);
  EXPECT_EQ(c_->mark_hold, 0);
  EXPECT_EQ(c_->member_mark, nullptr);
  EXPECT_EQ(member_mark->kind, 0) << "the member mark's slot is free again";
  EXPECT_EQ(hud->mark_sprite, nullptr);
  EXPECT_EQ(hud_mark->kind, 0) << "the HUD's mark slot is free again";
}

// The member mark without a hold shrinks: y scale = timer << 9 before the timer counts down; when the timer falls
// below 1 the mark and the HUD's mark go together.
TEST_F(PlayerControlTest, AShrinkingMemberMarkEndsWithTheHudsMark) {
  battle_globals().state = kStateOpening;  // no orders and no panel: only the marks run
  create_battle_hud();
  BattleHud* hud = battle_hud();
  ASSERT_NE(hud, nullptr);
  Sprite* hud_mark = overlay_sprite_spawn_0(5, 0, nullptr);
  hud->mark_sprite = hud_mark;
  c_->member_mark = overlay_sprite_spawn_0(3, 0, nullptr);
  Sprite* mark = c_->member_mark;
  ASSERT_NE(mark, nullptr);
  c_->mark_timer = 2;
  c_->mark_hold = 0;

  step(0, 0);
  EXPECT_EQ(mark->scale_y, 2 << 9);
  EXPECT_EQ(c_->mark_timer, 1);
  EXPECT_EQ(hud->mark_sprite, hud_mark) << "the HUD keeps its mark while the member mark runs";

  step(0, 0);  // scale 1 << 9, then the timer falls to 0: both marks end
  EXPECT_EQ(c_->mark_timer, 0);
  EXPECT_EQ(c_->member_mark, nullptr);
  EXPECT_EQ(mark->kind, 0);
  EXPECT_EQ(hud->mark_sprite, nullptr);
  EXPECT_EQ(hud_mark->kind, 0);
}

// A new cursor byte puts a target arrow on the enemy: kind 54 when the member stands left of it, else 53; the
// old arrow goes.
TEST_F(PlayerControlTest, ANewCursorPutsTheTargetArrowOnTheEnemyFacingTheMember) {
  BattleGlobals& g = battle_globals();
  g.target_prev = 255;
  g.target_slot = 1;
  step(0, 0);
  ASSERT_NE(c_->target_arrow, nullptr);
  EXPECT_EQ(c_->target_arrow->kind, 54) << "member 0 at x -200 stands left of enemy 1 at x 260";
  EXPECT_EQ(c_->target_arrow->data, units_->enemy(1));
  EXPECT_EQ(g.target_prev, 1);

  member(0).x = 400 * kUnit;  // now right of both enemies
  g.target_slot = 0;
  step(0, 0);
  int left_arrows = 0;
  for (int n = 0; n < kSpritePoolSize; ++n) left_arrows += sprite_at(n)->kind == 54 ? 1 : 0;
  EXPECT_EQ(left_arrows, 0) << "the old arrow is released";
  ASSERT_NE(c_->target_arrow, nullptr);
  EXPECT_EQ(c_->target_arrow->kind, 53);
  EXPECT_EQ(c_->target_arrow->data, units_->enemy(0));
}

TEST_F(PlayerControlTest, ControlPassesOnWhenTheControlledMemberLeaves) {
  BattleGlobals& g = battle_globals();
  g.controlled_slot = 1;
  member(1).removed = 1;
  member(2).removed = 1;
  step(0, 0);
  EXPECT_EQ(g.controlled_slot, 3);
  // With every other member gone it stays.
  member(3).removed = 1;
  member(0).removed = 1;
  step(0, 0);
  EXPECT_EQ(g.controlled_slot, 3);
}

TEST_F(PlayerControlTest, DirectionCodesByTheLongerAxis) {
  struct Case {
    std::int16_t sx, sy;
    std::uint8_t code;
    std::uint16_t major, minor;
  };
  // Reference point (100, 100); screen y grows downward.
  const Case cases[] = {
      {150, 110, 4, 50, 10},  // right and below
      {150, 100, 3, 50, 0},   // right, level
      {50, 90, 7, 50, 10},    // left, up
      {50, 110, 8, 50, 10},   // left and below
      {110, 40, 2, 60, 10},   // up and to the right
      {100, 40, 1, 60, 0},    // straight up
      {100, 160, 5, 60, 0},   // straight down
      {120, 160, 6, 60, 20},  // down and to the right
      {100, 100, 0, 0, 0},    // at the point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    units_->enemy(0)->screen_x = c.sx;
    units_->enemy(0)->screen_y = c.sy;
    c_->major = {};
    c_->minor = {};
    player_control_directions(c_, 100, 100);
    EXPECT_EQ(c_->direction[0], c.code);
    EXPECT_EQ(c_->major[0], c.major);
    EXPECT_EQ(c_->minor[0], c.minor);
    EXPECT_EQ(c_->direction[5], 0);  // no enemy in slot 5
  }
}

TEST_F(PlayerControlTest, CursorMovesToTheNearestEnemyOfTheDirection) {
  BattleGlobals& g = battle_globals();
  // Enemy 0 is the cursor at (100, 100); enemy 1 stands right of it and lower on the screen (code 4).
  test::BattleUnits& u = *units_;
  u.enemy(0)->screen_x = 100;
  u.enemy(0)->screen_y = 100;
  u.enemy(1)->screen_x = 200;
  u.enemy(1)->screen_y = 150;
  g.target_slot = 0;
  player_control_directions(c_, 100, 100);
  EXPECT_EQ(player_control_target(c_, 4, 3, 1), 1);
  // From enemy 1, enemy 0 lies left and up (code 7).
  player_control_directions(c_, 200, 150);
  EXPECT_EQ(player_control_target(c_, 7, 8, 0), 0);
  // Nothing above the cursor and no other enemy on its upper side: the cursor stays.
  player_control_directions(c_, 100, 100);
  EXPECT_EQ(player_control_target(c_, 2, 1, 2), 0);
  // Below: no code 5 or 6, but enemy 1 lies on the lower side: the nearest there becomes the cursor.
  EXPECT_EQ(player_control_target(c_, 6, 5, 3), 1);
}

// Screen positions far apart (a unit projected far off screen) would overflow a 32-bit sum of squares; such
// an enemy lies beyond the 0x7FFF reach and is never chosen.
TEST_F(PlayerControlTest, CursorIgnoresEnemiesFarOffTheScreen) {
  BattleGlobals& g = battle_globals();
  test::BattleUnits& u = *units_;
  u.enemy(0)->screen_x = -30000;
  u.enemy(0)->screen_y = 100;
  u.enemy(1)->screen_x = 30000;
  u.enemy(1)->screen_y = -30000;
  g.target_slot = 0;
  c_->direction = {};
  EXPECT_EQ(player_control_target(c_, 4, 3, 1), 0);
  u.enemy(1)->screen_x = -29000;
  u.enemy(1)->screen_y = 100;
  EXPECT_EQ(player_control_target(c_, 4, 3, 1), 1);
}

TEST_F(PlayerControlTest, CursorTiesGoToTheLowerSlot) {
  BattleGlobals& g = battle_globals();
  c_->direction = {0, 3, 3, 4, 0, 0, 0, 0};
  c_->major = {0, 50, 50, 50, 0, 0, 0, 0};
  c_->minor = {0, 9, 4, 4, 0, 0, 0, 0};
  g.target_slot = 0;
  EXPECT_EQ(player_control_target(c_, 3, 4, 1), 2);  // smaller minor, then the lower slot
}

TEST_F(PlayerControlTest, NearestEnemySkipsThoseOutOfAction) {
  PartyUnit& m = member(0);
  test::BattleUnits& u = *units_;
  EXPECT_EQ(nearest_enemy_index(&m), 0);  // enemy 0 stands nearer than enemy 1
  u.enemy_stats(0).set_u8(kStatsStatus, 1);
  EXPECT_EQ(nearest_enemy_index(&m), 1);
  u.enemy(1)->removed = 1;
  EXPECT_EQ(nearest_enemy_index(&m), -1);
  EXPECT_EQ(nearest_enemy_index(nullptr), -1);
}

TEST_F(PlayerControlTest, PauseFlagBlanksThePad) {
  pad_reset();
  pad_set_ports(1);
  pad_vblank(kAttack, nullptr);
  battle_globals().flags = kFlagPaused;
  read_battle_pad(c_);
  EXPECT_EQ(c_->pressed, 0u);
  EXPECT_EQ(c_->held, 0u);
  battle_globals().flags = 0;
  pad_vblank(kAttack, nullptr);
  read_battle_pad(c_);
  EXPECT_EQ(c_->held & kAttack, kAttack);
  pad_reset();
}

}  // namespace
}  // namespace kv::game::battle
