#include "game/battle/spells/spell_test_hooks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

constexpr std::array<const char*, 4> kVariables = {"KV_BATTLE_ENEMY_SPELLS", "KV_BATTLE_ENEMY_ODDS", "KV_BATTLE_CAST",
                                                   "KV_BATTLE_CAST_IDLE"};

// Party units in slots 0..2 (slot 3 empty) and enemies in slots 0..2 (the rest empty), each enemy with 500 HP
// and 30 MP; the four variables unset, and the hooks' run state forgotten before and after.
class SpellTestHooks : public ::testing::Test {
 protected:
  SpellTestHooks() {
    for (const char* v : kVariables) unsetenv(v);
    spell_test_hooks_reset();
    runtime::warn_once_reset();
    BattleGlobals& g = battle_globals();
    for (std::size_t i = 0; i < 3; ++i) {
      g.party_units[i] = &party[i];
      enemy_stats[i].set_s32(kStatsHpBase + 8, 500);
      enemy_stats[i].set_s16(kStatsMp, 30);
      enemies[i].stats = &enemy_stats[i];
      g.enemy_units[i] = &enemies[i];
    }
  }
  ~SpellTestHooks() override {
    for (const char* v : kVariables) unsetenv(v);
    spell_test_hooks_reset();
  }

  // One call of the hooks at the battle frame.
  static void call_at(std::int32_t frame) {
    battle_globals().battle_frames = frame;
    battle_spell_test_hooks();
  }

  kv::test::BattleHarness harness;
  std::array<PartyUnit, 3> party{};
  std::array<EnemyUnit, 3> enemies{};
  std::array<UnitStats, 3> enemy_stats{};
};

using Slots = std::array<std::uint8_t, 4>;

// The first entry applies at once; the next waits until an enemy has cast the first entry's first spell or
// 1,500 frames have passed since it was applied; a running cast holds every entry back.
TEST_F(SpellTestHooks, EnemySpellEntriesWaitForTheLastOneToBeCast) {
  struct Case {
    const char* name;
    bool cast_first_spell;  // an enemy casts spell 5 after the first entry
    std::int32_t second_call_frame;
    bool second_applied;
  };
  for (const Case& c : {Case{"waits", false, 1500, false}, Case{"after the cast of spell 5", true, 10, true},
                        Case{"1,500 frames later", false, 1501, true}}) {
    SCOPED_TRACE(c.name);
    spell_test_hooks_reset();
    enemies[0].spell_slots = {};
    enemies[1].spell_slots = {};
    setenv("KV_BATTLE_ENEMY_SPELLS", "0:0:5,5,5,5;;0:1:7,0,0,0", 1);
    battle_globals().flags = kFlagSpellCast;
    call_at(1);
    EXPECT_EQ(enemies[0].spell_slots, (Slots{})) << "a cast runs";
    battle_globals().flags = 0;
    kv::test::LogCapture log;
    call_at(1);
    EXPECT_EQ(enemies[0].spell_slots, (Slots{5, 5, 5, 5}));
    EXPECT_EQ(log.text(), "[spell] battle frame 1 enemy spells e0 5,5,5,5\n");
    EXPECT_EQ(injected_enemy_spell(), 5);
    EXPECT_EQ(injection_frame(), 1);
    if (c.cast_first_spell) last_enemy_spell() = 5;
    call_at(c.second_call_frame);
    const Slots want = c.second_applied ? Slots{7, 0, 0, 0} : Slots{};
    EXPECT_EQ(enemies[1].spell_slots, want);
  }
}

// The next entry waits for the first spell of the last applied entry only, cast after it was applied: a cast
// made before it, or of its second spell, does not release the next one; spell 0 counts as an injected spell.
TEST_F(SpellTestHooks, EnemySpellEntriesWaitForTheFirstSpellCastAfterThem) {
  setenv("KV_BATTLE_ENEMY_SPELLS", "0:0:5,6,7,8;0:1:0,1,2,3;0:2:9,9,9,9", 1);
  last_enemy_spell() = 5;  // cast before the entry is applied
  call_at(0);
  EXPECT_EQ(enemies[0].spell_slots, (Slots{5, 6, 7, 8}));
  EXPECT_EQ(last_enemy_spell(), -1);
  call_at(0);
  EXPECT_EQ(enemies[1].spell_slots, (Slots{})) << "the earlier cast does not count";
  last_enemy_spell() = 6;
  call_at(0);
  EXPECT_EQ(enemies[1].spell_slots, (Slots{})) << "the second spell does not count";
  last_enemy_spell() = 5;
  call_at(0);
  EXPECT_EQ(enemies[1].spell_slots, (Slots{0, 1, 2, 3}));
  EXPECT_EQ(injected_enemy_spell(), 0);
  call_at(0);
  EXPECT_EQ(enemies[2].spell_slots, (Slots{})) << "spell 0 was injected and not yet cast";
  last_enemy_spell() = 0;
  call_at(0);
  EXPECT_EQ(enemies[2].spell_slots, (Slots{9, 9, 9, 9}));
}

// HP and MP are set when given and not negative; spell ids read as "%i" (hexadecimal, octal) and are kept
// unchecked as their low bytes; the entry waits for its frame.
TEST_F(SpellTestHooks, EnemySpellEntryFields) {
  struct Case {
    const char* entry;
    Slots slots;
    std::int32_t hp, mp;
  };
  for (const Case& c :
       {Case{"100:2:5,6,7,8:900", {5, 6, 7, 8}, 900, 30}, Case{"100:2:5,6,7,8:-1:40", {5, 6, 7, 8}, 500, 40},
        Case{"100:2:0x1A,010,0x104,-1", {0x1A, 8, 4, 0xFF}, 500, 30}, Case{"100:2:5,6,7,8:0:0", {5, 6, 7, 8}, 0, 0}}) {
    SCOPED_TRACE(c.entry);
    spell_test_hooks_reset();
    enemy_stats[2].set_s32(kStatsHpBase + 8, 500);
    enemy_stats[2].set_s16(kStatsMp, 30);
    enemies[2].spell_slots = {};
    setenv("KV_BATTLE_ENEMY_SPELLS", c.entry, 1);
    call_at(99);
    EXPECT_EQ(enemies[2].spell_slots, (Slots{}));
    call_at(100);
    EXPECT_EQ(enemies[2].spell_slots, c.slots);
    EXPECT_EQ(enemy_stats[2].s32(kStatsHpBase + 8), c.hp);
    EXPECT_EQ(enemy_stats[2].s16(kStatsMp), c.mp);
  }
}

// Entries that do not parse into six fields are passed over, silently; an enemy index is taken modulo 8 (its 32
// bits read unsigned, so -7 names slot 1 as 9 does); an empty enemy slot consumes its entry silently.
TEST_F(SpellTestHooks, EnemySpellEntriesSkippedOrTakenOntoTheEightSlots) {
  setenv("KV_BATTLE_ENEMY_SPELLS", "0:1:5,6,7;0:-7:5,5,5,5;0:9:6,6,6,6;0:5:3,3,3,3;0:1:9,9,9,9", 1);
  kv::test::LogCapture log;
  call_at(0);
  EXPECT_EQ(enemies[1].spell_slots, (Slots{})) << "the short entry is skipped";
  call_at(0);
  EXPECT_EQ(enemies[1].spell_slots, (Slots{5, 5, 5, 5}));
  last_enemy_spell() = 5;
  call_at(0);
  EXPECT_EQ(enemies[1].spell_slots, (Slots{6, 6, 6, 6}));
  last_enemy_spell() = 6;
  call_at(0);  // slot 5 is empty
  EXPECT_EQ(log.text(),
            "[spell] battle frame 0 enemy spells e1 5,5,5,5\n"
            "[spell] battle frame 0 enemy spells e1 6,6,6,6\n");
  last_enemy_spell() = 3;  // the empty slot's entry counts as applied
  call_at(0);
  EXPECT_EQ(enemies[1].spell_slots, (Slots{9, 9, 9, 9}));
  EXPECT_TRUE(runtime::warned_keys().empty());
}

// The odds entry waits for its frame, then sets the five bytes once; its enemy index is taken modulo 8; a
// malformed one ends the hook, silently.
TEST_F(SpellTestHooks, OddsEntry) {
  struct Case {
    const char* entry;
    std::array<std::uint8_t, 5> want;
  };
  const std::array<std::uint8_t, 5> none{};
  for (const Case& c : {Case{"10:1:1,2,3,4,300", {1, 2, 3, 4, 44}}, Case{"10:1:1,2,3,4", none},
                        Case{"10:9:1,2,3,4,5", {1, 2, 3, 4, 5}}}) {
    SCOPED_TRACE(c.entry);
    spell_test_hooks_reset();
    runtime::warn_once_reset();
    enemies[1].ai_odds = {};
    setenv("KV_BATTLE_ENEMY_ODDS", c.entry, 1);
    call_at(9);
    EXPECT_EQ(enemies[1].ai_odds, none);
    call_at(10);
    EXPECT_EQ(enemies[1].ai_odds, c.want);
    enemies[1].ai_odds = {};
    call_at(11);
    EXPECT_EQ(enemies[1].ai_odds, none) << "handled once";
    EXPECT_TRUE(runtime::warned_keys().empty());
  }
}

// Normal mode: both casts due at frame 60 are given in the first call at or after it, overriding what the
// members were doing; a side letter other than "p" aims at an enemy slot.
TEST_F(SpellTestHooks, ForcedCastsInNormalMode) {
  setenv("KV_BATTLE_CAST", "60:0:28:e2;60:1:0x1C:p0;70:2:5:x1", 1);
  party[0].order = kOrderMove;
  party[0].state = 3;
  call_at(59);
  EXPECT_EQ(party[1].order, 0);
  kv::test::LogCapture log;
  call_at(65);
  EXPECT_EQ(party[0].order, kOrderSpell);
  EXPECT_EQ(party[0].spell, 28);
  EXPECT_EQ(party[0].target, &enemies[2]);
  EXPECT_EQ(party[1].order, kOrderSpell);
  EXPECT_EQ(party[1].target, &party[0]);
  EXPECT_EQ(party[2].order, 0) << "not yet due";
  EXPECT_EQ(log.text(),
            "[spell] forced cast 0x1c by p0 at e2, battle frames 65\n"
            "[spell] forced cast 0x1c by p1 at p0, battle frames 65\n");
  party[0].order = 0;
  call_at(70);
  EXPECT_EQ(party[0].order, 0) << "done";
  EXPECT_EQ(party[2].target, &enemies[1]);
}

// Idle mode: one cast per call; a due cast waits while its member is busy or a cast runs, and holds the later
// ones behind it.
TEST_F(SpellTestHooks, ForcedCastsInIdleMode) {
  setenv("KV_BATTLE_CAST", "60:0:28:e0;60:1:28:p0", 1);
  setenv("KV_BATTLE_CAST_IDLE", "", 1);
  call_at(60);
  EXPECT_EQ(party[0].order, kOrderSpell);
  EXPECT_EQ(party[1].order, 0) << "one per call";
  party[1].state = 14;
  call_at(61);
  EXPECT_EQ(party[1].order, 0) << "member 1 busy";
  party[1].state = 0;
  battle_globals().flags = kFlagSpellCast;
  call_at(62);
  EXPECT_EQ(party[1].order, 0) << "a cast runs";
  battle_globals().flags = 0;
  call_at(63);
  EXPECT_EQ(party[1].order, kOrderSpell);
  EXPECT_EQ(party[1].target, &party[0]);
}

// Idle mode waits on the record's own member and on a running cast, not on the other members: member 0 still
// charging the cast it was given (state 14, no cast running yet) does not hold member 1's record.
TEST_F(SpellTestHooks, AnIdleCastWaitsOnItsOwnMemberNotOnAnotherOnesCharge) {
  setenv("KV_BATTLE_CAST", "60:0:28:e0;60:1:28:e1", 1);
  setenv("KV_BATTLE_CAST_IDLE", "", 1);
  call_at(60);
  ASSERT_EQ(party[0].order, kOrderSpell);
  party[0].order = 0;
  party[0].state = 14;  // charging
  call_at(61);
  EXPECT_EQ(party[1].order, kOrderSpell);
  EXPECT_EQ(party[1].target, &enemies[1]);
}

// Idle mode keeps the records in their order: one not yet due holds a later one that is already due, which
// normal mode would have given at once.
TEST_F(SpellTestHooks, AnIdleCastNotYetDueHoldsTheLaterOnes) {
  setenv("KV_BATTLE_CAST", "100:0:28:e0;10:1:28:e1", 1);
  setenv("KV_BATTLE_CAST_IDLE", "", 1);
  call_at(50);
  EXPECT_EQ(party[1].order, 0) << "behind member 0's record";
  call_at(100);
  EXPECT_EQ(party[0].order, kOrderSpell);
  EXPECT_EQ(party[1].order, 0) << "one per call";
  party[0].order = 0;
  call_at(101);
  EXPECT_EQ(party[1].order, kOrderSpell);
  EXPECT_EQ(party[1].target, &enemies[1]);
}

// Idle mode spends a due entry of an empty party slot and goes on to the next one in the same call; a party
// target index is taken modulo 4.
TEST_F(SpellTestHooks, AnIdleCastOfAnEmptySlotIsSpentAndTheNextOneGiven) {
  setenv("KV_BATTLE_CAST", "0:3:28:e0;0:1:9:p6", 1);
  setenv("KV_BATTLE_CAST_IDLE", "", 1);
  call_at(0);
  EXPECT_EQ(party[1].order, kOrderSpell);
  EXPECT_EQ(party[1].spell, 9);
  EXPECT_EQ(party[1].target, &party[2]);
}

// Entries without all five fields are dropped, silently; the member is taken modulo 4 and the target index modulo
// 4 (party) or 8 (enemies), their 32 bits read unsigned. The spell id is not checked.
TEST_F(SpellTestHooks, ForcedCastIndicesAreTakenOntoTheirSides) {
  setenv("KV_BATTLE_CAST", "0:0:28;0:4:28:e9;0:-2:7:p5;0:6:999:e-7", 1);
  kv::test::LogCapture log;
  call_at(0);
  EXPECT_EQ(party[0].order, kOrderSpell);  // member 4 is slot 0
  EXPECT_EQ(party[0].spell, 28);
  EXPECT_EQ(party[0].target, &enemies[1]);
  EXPECT_EQ(party[2].spell, 999 & 0xFF);  // member 6 and then -2 are slot 2: the later entry wins
  EXPECT_EQ(party[2].target, &enemies[1]);
  EXPECT_EQ(log.text(),
            "[spell] forced cast 0x1c by p0 at e1, battle frames 0\n"
            "[spell] forced cast 0x7 by p2 at p1, battle frames 0\n"
            "[spell] forced cast 0x3e7 by p2 at e1, battle frames 0\n");
  EXPECT_TRUE(runtime::warned_keys().empty());
}

}  // namespace
}  // namespace kv::game::battle
