// Tests of battle item use in a running fight, worked out by hand from the item rules: what the restore shots
// give when they land, the party-wide restores, the effects that depend on the target's status, and the quake
// that reaches the enemies near the user.
#include "game/battle/commands/item_use.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/camera.h"
#include "runtime/host/game_context.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

// Offsets of the status record the effects change: HP (i32 at 28, max at 24) and MP (i16 at 36, max at 34).
constexpr std::size_t kItemRulesHp = 28;
constexpr std::size_t kItemRulesHpMax = 24;
constexpr std::size_t kItemRulesMp = 36;
constexpr std::size_t kItemRulesMpMax = 34;

class BattleItemRules : public ::testing::Test {
 protected:
  void SetUp() override {
    test::MoveRunnerOptions o;
    o.party = std::vector<test::PartyRecordBuilder>(
        4, test::PartyRecordBuilder().id(1).hp(1000, 1000, 1000).mp(100, 100, 100));
    o.enemies = std::vector<test::PartyRecordBuilder>(
        2, test::PartyRecordBuilder().id(17).hp(5000, 5000, 5000).mp(200, 200, 200));
    runner_ = std::make_unique<test::MoveRunner>(o);
    inventory_ = static_cast<std::uint8_t*>(game_context()->handoffs.find(kHandoffInventory));
    ASSERT_NE(inventory_, nullptr);
    battle_globals().inventory = inventory_;
    battle_globals().ticks = 1;
  }
  void TearDown() override {
    battle_globals().inventory = nullptr;
    runner_.reset();
  }

  // `count` of item `id` in inventory slot `slot` with its check byte; the item's effect number and value.
  void stock(int slot, int id, int count, std::uint8_t effect, std::uint8_t value) {
    const auto entry = static_cast<std::uint16_t>(id | (count << 10));
    inventory_[2 * slot] = static_cast<std::uint8_t>(entry & 0xFF);
    inventory_[2 * slot + 1] = static_cast<std::uint8_t>(entry >> 8);
    runner_->harness().seal_inventory();
    battle_globals().item_table_a[static_cast<std::size_t>(id)] = effect;
    battle_globals().item_table_b[static_cast<std::size_t>(id)] = value;
  }
  // Uses a fresh item of effect E and value V (slot 0, item 300) by member 0 on the target.
  void use_effect(std::uint8_t effect, std::uint8_t value, Unit* target) {
    stock(0, 300, 5, effect, value);
    use_battle_item(&member(0), target, 0);
  }

  PartyUnit& member(int n) { return runner_->member(n); }
  EnemyUnit& enemy(int n) { return runner_->enemy(n); }
  static std::int32_t hp(const Unit& u) { return u.stats->s32(kItemRulesHp); }
  static std::int32_t mp(const Unit& u) { return u.stats->s16(kItemRulesMp); }
  static void set_hp(Unit& u, std::int32_t now, std::int32_t max) {
    u.stats->set_s32(kItemRulesHp, now);
    u.stats->set_s32(kItemRulesHpMax, max);
  }
  static void set_mp(Unit& u, std::int16_t now, std::int16_t max) {
    u.stats->set_s16(kItemRulesMp, now);
    u.stats->set_s16(kItemRulesMpMax, max);
  }
  static void knock_out(Unit& u) {
    u.stats->set_u8(kStatsStatus, 1);
    u.stats->set_s32(kItemRulesHp, 0);
  }
  static std::vector<Shot*> live_shots(std::uint16_t kind) {
    std::vector<Shot*> out;
    for (unsigned i = 0; i < kShotPoolSize; ++i) {
      Shot* s = shot_at(i);
      if (s != nullptr && s->kind == kind) out.push_back(s);
    }
    return out;
  }
  void run(int frames) { runner_->run(frames, false); }

  std::unique_ptr<test::MoveRunner> runner_;
  std::uint8_t* inventory_ = nullptr;
};

// Restore shots by the percentages of the table, worked on 1,000 max HP (300 now) and 100 max MP (20 now): the
// shot applies on its 45th tick.
TEST_F(BattleItemRules, RestoreShotsHealAndRefillByTheirPercentages) {
  struct Case {
    const char* what;
    std::uint8_t effect, value;
    std::int32_t hp_after;
    std::int32_t mp_after;
  };
  const Case cases[] = {
      {"E 1: V % of HP", 1, 40, 300 + 400, 20},
      {"E 3: V % of MP", 3, 40, 300, 20 + 40},
      {"E 5: V % of both", 5, 25, 300 + 250, 20 + 25},
      {"E 44: 30 % of both", 44, 0, 300 + 300, 20 + 30},
      {"E 48: 30 % of MP", 48, 0, 300, 20 + 30},
      {"E 94: 30 % HP, 15 % MP", 94, 0, 300 + 300, 20 + 15},
      {"E 98: 10 % HP", 98, 0, 300 + 100, 20},
  };
  for (const Case& c : cases) {
    PartyUnit& m = member(1);
    set_hp(m, 300, 1000);
    set_mp(m, 20, 100);
    m.stats->set_u8(kStatsStatus, 0);
    use_effect(c.effect, c.value, &m);
    ASSERT_EQ(live_shots(46).size(), 1u) << c.what;
    run(45);
    EXPECT_EQ(hp(m), c.hp_after) << c.what;
    EXPECT_EQ(mp(m), c.mp_after) << c.what;
    EXPECT_EQ(m.stats->u8(kStatsStatus), 0) << c.what << ": no random condition without its bit";
    EXPECT_TRUE(live_shots(46).empty()) << c.what;
  }
  // The MP step needs a unit in action: E 3 gives a fallen member nothing; on 1,000 max MP, 30 % is 300.
  PartyUnit& fallen = member(2);
  knock_out(fallen);
  set_mp(fallen, 10, 100);
  use_effect(3, 30, &fallen);
  run(45);
  EXPECT_EQ(mp(fallen), 10);
  PartyUnit& wide = member(3);
  set_mp(wide, 0, 1000);
  use_effect(3, 30, &wide);
  run(45);
  EXPECT_EQ(mp(wide), 300);
}

// E 2 sends a shot of P = V to each party member in action (the fallen one is skipped); E 13 costs the user
// 10,000 HP and sends P = Q = 100 to every other member.
TEST_F(BattleItemRules, PartyRestoresReachEveryMemberInAction) {
  knock_out(member(3));
  use_effect(2, 35, &member(1));
  std::vector<Shot*> shots = live_shots(46);
  ASSERT_EQ(shots.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shots[static_cast<std::size_t>(i)]->target, &member(i)) << i;
  set_hp(member(1), 100, 1000);
  run(45);
  EXPECT_EQ(hp(member(1)), 100 + 350);
  EXPECT_EQ(hp(member(3)), 0);

  // From 5 HP and no MP, 100 % of each fills both (99 % would leave 995 and 99).
  member(3).stats->set_u8(kStatsStatus, 0);
  set_hp(member(3), 5, 1000);
  set_mp(member(3), 0, 100);
  use_effect(13, 0, &member(1));
  shots = live_shots(46);
  ASSERT_EQ(shots.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shots[static_cast<std::size_t>(i)]->target, &member(i + 1)) << i;
  EXPECT_LE(hp(member(0)), 0);
  run(45);
  EXPECT_EQ(hp(member(3)), 1000);
  EXPECT_EQ(mp(member(3)), 100);
}

// E 60 heals 30 % only a target with status bit 3; on any other it sets status bit 2 and sends no shot. E 57
// raises a fallen member with all its HP and then leaves one random condition: bit 1, 2 or 3 (rng_below(3)).
TEST_F(BattleItemRules, StatusDependentRestores) {
  PartyUnit& m = member(1);
  set_hp(m, 100, 1000);
  set_mp(m, 20, 100);
  m.stats->set_u8(kStatsStatus, 0x08);
  use_effect(60, 0, &m);
  ASSERT_EQ(live_shots(46).size(), 1u);
  run(45);
  EXPECT_EQ(hp(m), 100 + 300);
  EXPECT_EQ(mp(m), 20) << "Q is 0";
  EXPECT_EQ(m.stats->u8(kStatsStatus), 0x08) << "S is 0: bit 3 stays";

  m.stats->set_u8(kStatsStatus, 0);
  use_effect(60, 0, &m);
  EXPECT_TRUE(live_shots(46).empty());
  EXPECT_EQ(m.stats->u8(kStatsStatus), 0x04);
  // A fallen member has no bit 3 either: bit 2 joins its knock-out bit.
  knock_out(member(3));
  use_effect(60, 0, &member(3));
  EXPECT_TRUE(live_shots(46).empty());
  EXPECT_EQ(member(3).stats->u8(kStatsStatus), 0x05);

  PartyUnit& fallen = member(2);
  knock_out(fallen);
  use_effect(57, 0, &fallen);
  run(45);
  EXPECT_EQ(hp(fallen), 1000);
  const std::uint8_t status = fallen.stats->u8(kStatsStatus);
  EXPECT_EQ(status & 0x01, 0);
  EXPECT_TRUE(status == 0x02 || status == 0x04 || status == 0x08) << int{status};
}

// E 86 hits each enemy within 0x2FFFFF of the user for 400; none in range plays sound 11. The fixture's user
// stands at x -200, z -60 (whole units), enemy 0 at 200, -60 (400 away) and enemy 1 at 260, -20 (about 462 away).
TEST_F(BattleItemRules, QuakeHitsTheEnemiesInRangeOfTheUser) {
  use_effect(86, 0, &enemy(0));
  EXPECT_EQ(hp(enemy(0)), 5000 - 400);
  EXPECT_EQ(hp(enemy(1)), 5000 - 400);
  enemy(1).x = 2000 * 4096;  // 2,200 units away
  use_effect(86, 0, &enemy(0));
  EXPECT_EQ(hp(enemy(0)), 5000 - 800);
  EXPECT_EQ(hp(enemy(1)), 5000 - 400);
  enemy(0).x = 2000 * 4096;
  runner_->sounds().clear();
  use_effect(86, 0, &enemy(0));
  EXPECT_EQ(hp(enemy(0)), 5000 - 800);
  EXPECT_TRUE(runner_->sounds().heard(11));
}

// Escape by item sounds: refused (escape not allowed) it buzzes with sound 7; taken, each member in action
// starts to run with sound 29.
TEST_F(BattleItemRules, EscapeByItemSoundsItsRefusalOrTheRun) {
  BattleGlobals& g = battle_globals();
  g.escape_allowed = 0;
  runner_->sounds().clear();
  use_effect(31, 0, nullptr);
  EXPECT_TRUE(runner_->sounds().heard(7));
  EXPECT_FALSE(runner_->sounds().heard(29));
  g.escape_allowed = 1;
  runner_->sounds().clear();
  use_effect(31, 0, nullptr);
  EXPECT_TRUE(runner_->sounds().heard(29));
  EXPECT_FALSE(runner_->sounds().heard(7));
}

// No effect number touches a missing target: a use without one (the developer hook's other side letters) is safe
// for every effect, and the shots it leaves run out safely too.
TEST_F(BattleItemRules, NoEffectTouchesAMissingTarget) {
  for (int e = 0; e < 256; ++e) {
    use_effect(static_cast<std::uint8_t>(e), 50, nullptr);
    EXPECT_EQ(battle_globals().item_effect_ticks, 240) << e;
    battle_globals().all_flee = 0;
  }
  run(60);
}

// A use turns the camera: mode 7 on the target, or mode 4 without one. A slot whose check byte is wrong is
// emptied, and only that slot (slot 4 here; slot 2 beside it keeps its stack), and used as item 0.
TEST_F(BattleItemRules, AUseTurnsTheCameraAndEmptiesOnlyADamagedSlot) {
  BattleGlobals& g = battle_globals();
  g.camera_owner = std::make_unique<Camera>();
  g.camera = static_cast<Camera*>(g.camera_owner.get());
  use_effect(0, 0, &enemy(1));
  EXPECT_EQ(g.camera->mode, 7);
  EXPECT_EQ(g.camera->focus, &enemy(1));
  g.camera->mode = 0;
  use_effect(0, 0, nullptr);
  EXPECT_EQ(g.camera->mode, 4);
  g.camera = nullptr;
  g.camera_owner.reset();

  stock(2, 301, 3, 0, 0);
  stock(4, 302, 3, 37, 0);
  inventory_[2084 + 4] ^= 0x01;  // slot 4's check byte (the check bytes start at 2084)
  use_battle_item(&member(0), &enemy(0), 4);
  const auto entry = [this](int slot) {
    return static_cast<std::uint16_t>(inventory_[2 * slot] | (inventory_[2 * slot + 1] << 8));
  };
  EXPECT_EQ(entry(4), 0);
  EXPECT_EQ(entry(2), 301 | (3 << 10));
  EXPECT_EQ(hp(enemy(0)), 5000) << "used as item 0, not as the 9,999 damage of item 302";
}

// The restore cures status bit 3 only while the fight runs: E 65 (P 10, S 8) used in the fight's last moment lands
// when the end of the fight fades its shot out (24 ticks), heals 10 % and leaves bit 3; in the fight it cures it.
TEST_F(BattleItemRules, AfterTheFightTheRestoreNoLongerCuresBitThree) {
  BattleGlobals& g = battle_globals();
  for (const bool fighting : {true, false}) {
    PartyUnit& m = member(1);
    set_hp(m, 100, 1000);
    m.stats->set_u8(kStatsStatus, 0x08);
    g.state = kStateFight;
    use_effect(65, 0, &m);
    ASSERT_EQ(live_shots(46).size(), 1u);
    if (!fighting) g.state = kStateFight + 1;
    for (int i = 0; i < 60 && !live_shots(46).empty(); ++i) shot_pool_update();
    EXPECT_TRUE(live_shots(46).empty()) << fighting;
    EXPECT_EQ(hp(m), 200) << fighting;
    EXPECT_EQ(m.stats->u8(kStatsStatus), fighting ? 0 : 0x08) << fighting;
  }
  g.state = kStateFight;
}

// A revive (E 6, S 1) clears the fallen member's down marker and, through its return to control, its talking
// byte. A member down with a condition too (status 0x03) loses only the knock-out bit: it stays out through bit 1,
// but its down marker goes and, bit 0 being clear, it is healed.
TEST_F(BattleItemRules, AReviveClearsTheDownMarkerAndTalking) {
  struct Case {
    std::uint8_t status_before, status_after;
    bool revived;  // back in control: its talking byte cleared
  };
  const Case cases[] = {{0x01, 0x00, true}, {0x03, 0x02, false}};
  for (const Case& c : cases) {
    PartyUnit& m = member(1);
    m.stats->set_u8(kStatsStatus, c.status_before);
    m.stats->set_s32(kItemRulesHp, 0);
    m.down_marker = 1;
    m.talking = 1;
    use_effect(6, 50, &m);
    for (int i = 0; i < 45; ++i) shot_pool_update();
    ASSERT_TRUE(live_shots(46).empty()) << int{c.status_before};
    EXPECT_EQ(m.stats->u8(kStatsStatus), c.status_after) << int{c.status_before};
    EXPECT_EQ(m.down_marker, 0) << int{c.status_before};
    if (c.revived) {
      EXPECT_EQ(m.talking, 0) << int{c.status_before};
    }
    EXPECT_EQ(hp(m), 500) << int{c.status_before};
  }
}

// The HP step needs status bit 0 clear: E 1 (V 40, no cure) leaves a fallen member at 0 HP and down, and heals one
// under another condition (status 0x02) by its 400.
TEST_F(BattleItemRules, AnHpRestoreSkipsTheFallenButNotOtherConditions) {
  const struct {
    std::uint8_t status;
    std::int32_t hp_before, hp_after;
  } cases[] = {{0x01, 0, 0}, {0x02, 100, 500}};
  for (const auto& c : cases) {
    PartyUnit& m = member(2);
    m.stats->set_u8(kStatsStatus, c.status);
    set_hp(m, c.hp_before, 1000);
    use_effect(1, 40, &m);
    for (int i = 0; i < 45; ++i) shot_pool_update();
    ASSERT_TRUE(live_shots(46).empty());
    EXPECT_EQ(hp(m), c.hp_after) << int{c.status};
    EXPECT_EQ(m.stats->u8(kStatsStatus), c.status) << int{c.status};
  }
}

// E 57's random condition, by rng_below(3) at the landing: 0 sets bit 3, 1 bit 1, 2 bit 2, with sound 36. Every
// draw of the landing frame hands out the same value, so the sparkles' draws before it change nothing.
TEST_F(BattleItemRules, TheRandomConditionAfterARaiseFollowsItsDraw) {
  const struct {
    std::uint32_t draw;
    std::uint8_t status;
  } cases[] = {{0, 0x08}, {1, 0x02}, {2, 0x04}, {3, 0x08}, {5, 0x04}};
  for (const auto& c : cases) {
    PartyUnit& m = member(2);
    knock_out(m);
    use_effect(57, 0, &m);
    for (int i = 0; i < 44; ++i) shot_pool_update();
    runner_->sounds().clear();
    static_cast<void>(test::RngDrawLog::Scripted({}, c.draw));
    shot_pool_update();
    ASSERT_TRUE(live_shots(46).empty());
    EXPECT_EQ(hp(m), 1000) << c.draw;
    EXPECT_EQ(m.stats->u8(kStatsStatus), c.status) << c.draw;
    EXPECT_TRUE(runner_->sounds().heard(36)) << c.draw;
  }
}

// E 54 gives back the target's own MP share (30 of 100: 30 more) and nothing else: its HP stays.
TEST_F(BattleItemRules, TheMpEchoRestoresOnlyMp) {
  PartyUnit& m = member(1);
  set_hp(m, 300, 1000);
  set_mp(m, 30, 100);
  use_effect(54, 0, &m);
  for (int i = 0; i < 45; ++i) shot_pool_update();
  ASSERT_TRUE(live_shots(46).empty());
  EXPECT_EQ(mp(m), 60);
  EXPECT_EQ(hp(m), 300);
}

}  // namespace
}  // namespace kv::game::battle
