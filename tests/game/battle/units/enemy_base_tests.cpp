#include "game/battle/units/enemy_base.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/stage.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/unit_base.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_sound_probe.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleUnitsOptions;
using kv::test::MakeBattleUnits;
using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;

// An enemy kind whose drawing (slot 21) answers a set frame and records the hold it was given, so the base
// behaviour's use of the animation result can be steered without sprite data.
class ScriptedEnemy : public EnemyUnit {
 public:
  std::int32_t draw(AnimHold hold) override {
    holds.push_back(hold.value());
    return frame_answer;
  }
  std::int32_t frame_answer = 0;
  std::vector<std::int32_t> holds;
};

using kv::test::PlainMemberRecord;
using kv::test::PlainMonsterRecord;

class EnemyBase : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.install_program_image(kv::test::BattleProgramImage().math_tables());
    runtime::rng_reset();
    stage_globals().area = {-4000 * 4096, -4000 * 4096, 4000 * 4096, 4000 * 4096};
    battle_globals().state = kStateFight;
    battle_globals().game_header = header.data();
  }
  // Party members of ids 1.. in slots 0..n-1 and one ScriptedEnemy in enemy slot 0.
  std::unique_ptr<kv::test::BattleUnits> units(int members) {
    std::vector<PartyRecordBuilder> party;
    for (int i = 0; i < members; ++i) party.push_back(PlainMemberRecord(static_cast<std::int16_t>(i + 1)));
    BattleUnitsOptions options;
    options.make_enemy = [](int) { return std::make_unique<ScriptedEnemy>(); };
    return MakeBattleUnits(party, {PlainMonsterRecord(40)}, options);
  }
  static ScriptedEnemy& enemy(const kv::test::BattleUnits& u) { return *static_cast<ScriptedEnemy*>(u.enemy(0)); }

  kv::test::BattleHarness harness;
  std::array<std::uint8_t, 672> header{};
};

// The think: at most one branch every 8 ticks, each branch drawing a fresh number out of 1,024 that must be
// below its odds; a branch that is skipped still draws.
TEST_F(EnemyBase, ThinkTriesTheBranchesInOrderWithOneDrawEach) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 5> odds;
    std::uint8_t think_counter;
    std::uint8_t counter_countdown;
    std::vector<std::uint32_t> script;  // raw values of the draws, in order
    std::uint32_t draws;
    std::uint8_t state_after;
    std::uint8_t countdown_after;
    std::uint8_t think_counter_after;  // ticks are 2
  };
  const Case cases[] = {
      {"all odds 0: five draws, nothing runs", {0, 0, 0, 0, 0}, 8, 0, {}, 5, 0, 0, 2},
      {"counter at 7: only the counter moves", {255, 255, 255, 255, 255}, 7, 0, {}, 0, 0, 0, 9},
      // Branch 2 passes with a zero countdown: the think ends there (three draws), the counter restarts.
      {"counterattack without a countdown", {0, 0, 255, 255, 255}, 8, 0, {0, 0, 0}, 3, 0, 0, 2},
      // Branch 2 with a countdown: the enemy turns on its last attacker.
      {"counterattack", {0, 0, 255, 0, 0}, 8, 3, {5, 5, 254}, 3, 1, 0, 2},
      // Draw 1023 fails odds 255 in branch 2 (draws mod 1,024); the countdown is lowered by one.
      {"no branch passes, countdown lowered", {0, 0, 255, 0, 0}, 8, 3, {0, 0, 1023, 0, 0}, 5, 0, 2, 2},
      // Branch 1 passes and a raw draw of 12,000 (low 15 bits) does not exceed 12,000: no spell.
      {"spell branch with a low draw", {0, 10, 0, 0, 0}, 8, 0, {1024, 9, 12000}, 3, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    BattleGlobals& g = battle_globals();
    g.ticks = 2;
    e.ai_odds = c.odds;
    e.think_counter = c.think_counter;
    e.counter_countdown = c.counter_countdown;
    e.last_attacker = u->member(0);
    e.base_keep_distance = 77;
    RngDrawLog draws = RngDrawLog::Scripted(c.script);
    e.think();
    EXPECT_EQ(draws.count(), c.draws);
    EXPECT_EQ(e.keep_distance, 77);
    EXPECT_EQ(e.state, c.state_after);
    EXPECT_EQ(e.counter_countdown, c.countdown_after);
    EXPECT_EQ(e.think_counter, c.think_counter_after);
    if (c.state_after == 1) {
      EXPECT_EQ(e.target, u->member(0));
      EXPECT_EQ(e.last_attacker, nullptr);
      EXPECT_EQ(e.action, 1);
    }
  }
}

TEST_F(EnemyBase, ThinkDoesNothingInTheAirOrOutsideTheFight) {
  for (const auto& [ground, battle_state] : {std::pair<std::uint8_t, std::uint8_t>{1, kStateFight}, {0, kStateOver}}) {
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    battle_globals().state = battle_state;
    e.ground_state = ground;
    e.ai_odds = {255, 255, 255, 255, 255};
    e.think_counter = 8;
    RngDrawLog draws;
    e.think();
    EXPECT_EQ(draws.count(), 0u);
    EXPECT_EQ(e.think_counter, 8);
  }
}

TEST_F(EnemyBase, NearestPartyUnitPrefersUnflaggedMembersThenAnyInAction) {
  struct Case {
    const char* name;
    std::array<bool, 3> out;
    std::array<std::uint32_t, 3> flags3;  // effect flag word 3 of each member
    std::int32_t nearest;
  };
  // Members stand at x = -200, -260, -320 and the enemy at x = 200: slot 0 is the nearest.
  const Case cases[] = {
      {"nearest", {false, false, false}, {0, 0, 0}, 0},
      {"nearest out", {true, false, false}, {0, 0, 0}, 1},
      {"nearest flagged 0x04", {false, false, false}, {0x04, 0, 0}, 1},
      {"every one flagged: the nearest in action", {false, false, false}, {0x04, 0x04, 0x04}, 0},
      {"flag 0x08 does not count", {false, false, false}, {0x08, 0, 0}, 0},
      {"nobody in action", {true, true, true}, {0, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = units(3);
    for (int i = 0; i < 3; ++i) {
      if (c.out[static_cast<std::size_t>(i)]) u->member_stats(i).set_u8(kStatsStatus, 0x01);
      u->member(i)->effect_flags[3] = c.flags3[static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(enemy(*u).nearest_party_unit(), c.nearest);
  }
}

TEST_F(EnemyBase, RandomPartyTargetDrawsUntilAMemberInActionComesUp) {
  auto u = units(2);
  u->member_stats(1).set_u8(kStatsStatus, 0x01);
  {
    // Draws 1 (out), 3 (empty slot), 0.
    RngDrawLog draws = RngDrawLog::Scripted({1, 3, 0});
    EXPECT_EQ(enemy(*u).random_party_target(), u->member(0));
    EXPECT_EQ(draws.count(), 3u);
  }
  // With no member in action: 200 draws, then party slot 3 (nearest -1 AND 3).
  u->member_stats(0).set_u8(kStatsStatus, 0x02);
  RngDrawLog draws;
  EXPECT_EQ(enemy(*u).random_party_target(), battle_globals().party_units[3]);
  EXPECT_EQ(draws.count(), 200u);
}

TEST_F(EnemyBase, PartyTargetFlaggedTakesTheTauntFirst) {
  auto u = units(3);
  EXPECT_EQ(party_target_flagged(), nullptr);
  u->member(2)->effect_flags[3] = 0x800;
  u->member(1)->effect_flags[3] = 0x800;
  EXPECT_EQ(party_target_flagged(), u->member(1));
  u->member_stats(1).set_u8(kStatsStatus, 0x04);
  EXPECT_EQ(party_target_flagged(), u->member(2));
  battle_globals().forced_target = u->member(0);
  EXPECT_EQ(party_target_flagged(), u->member(0));
}

TEST_F(EnemyBase, BeginActionStartsAttacksCastsOrTheIdleState) {
  struct Case {
    std::uint8_t action;
    std::uint8_t state;
    std::uint8_t loop_limit;
  };
  for (const Case& c : {Case{1, 9, 1}, Case{3, 11, 1}, Case{5, 13, 1}, Case{6, 15, 0}, Case{0, 0, 0}, Case{7, 0, 0}}) {
    SCOPED_TRACE(int{c.action});
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    e.target = u->member(0);  // the member stands at a lower x: the enemy looks to -x
    e.anim = 9;
    e.action = c.action;
    e.begin_action();
    EXPECT_EQ(e.state, c.state);
    EXPECT_EQ(e.loop_limit, c.loop_limit);
    EXPECT_EQ(e.facing, (std::array<std::int32_t, 3>{-409600, 0, 0}));
    if (c.state == 0) {
      EXPECT_EQ(e.anim, 0);
    }
  }
}

// The attack slots: the animation number, the hold of the hit shake, the end of the animation and the contact
// hits against the party.
TEST_F(EnemyBase, AttackSlotsPlayTheirAnimationAndEndThroughBeginAction) {
  auto u = units(1);
  ScriptedEnemy& e = enemy(*u);
  using Slot = void (EnemyUnit::*)();
  const std::pair<Slot, std::uint16_t> slots[] = {{&EnemyUnit::attack, 4},
                                                  {&EnemyUnit::attack_2, 5},
                                                  {&EnemyUnit::attack_3, 6},
                                                  {&EnemyUnit::attack_4, 7},
                                                  {&EnemyUnit::attack_5, 8}};
  for (const auto& [slot, anim] : slots) {
    SCOPED_TRACE(anim);
    e.state = static_cast<std::uint8_t>(anim + 5);
    e.action = 2;
    e.hit_stop = 3;    // the animation hold is what the body passes
    e.shake_time = 7;  // not the hit shake
    e.holds.clear();
    e.frame_answer = 2;
    (e.*slot)();
    EXPECT_EQ(e.anim, anim);
    EXPECT_EQ(e.holds, std::vector<std::int32_t>{3});
    EXPECT_EQ(e.state, anim + 5);  // still attacking
    e.frame_answer = -1;           // the animation has ended: action 0 and the idle reset
    (e.*slot)();
    EXPECT_EQ(e.state, 0);
    EXPECT_EQ(e.action, 0);
  }
}

TEST_F(EnemyBase, ContactHitsOnlyWhenBoxesMeetUnpausedAndNotYetLanded) {
  struct Case {
    const char* name;
    bool overlap;
    std::uint8_t flags;
    std::uint8_t landed;
    bool hit;
  };
  const Case cases[] = {{"boxes meet", true, 0, 0, true},
                        {"boxes apart", false, 0, 0, false},
                        {"paused", true, kFlagMenu, 0, false},
                        {"this swing already landed", true, 0, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    PartyUnit& m = *u->member(0);
    m.box_valid = 0x1;
    m.boxes[0] = {Vec4{0, 0, 0, 0}, Vec4{100, 100, 100, 0}};
    e.box_valid = 0x4;
    e.boxes[2] = c.overlap ? std::array{Vec4{50, 50, 50, 0}, Vec4{150, 150, 150, 0}}
                           : std::array{Vec4{500, 500, 500, 0}, Vec4{600, 600, 600, 0}};
    e.hit_landed = c.landed;
    battle_globals().flags = c.flags;
    e.frame_answer = 1;
    const std::int32_t r = e.play_action_to_end();
    if (c.hit) {
      EXPECT_GE(r, 1);
    } else {
      EXPECT_EQ(r, 0);
    }
    battle_globals().flags = 0;
  }
}

TEST_F(EnemyBase, DeathFadeTintsScalesAndRemovesTheEnemy) {
  struct Case {
    std::int32_t timer;
    std::array<std::uint8_t, 3> tint;
    bool removed;
  };
  // Ticks 4: tint (96 - t, 96 - t, 96 - t / 2) with the first two 0 above 96; removal once t passes 192.
  const Case cases[] = {{0, {96, 96, 96}, false}, {50, {46, 46, 71}, false}, {96, {0, 0, 48}, false},
                        {97, {0, 0, 48}, false},  {188, {0, 0, 2}, false},   {189, {0, 0, 2}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timer);
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    BattleGlobals& g = battle_globals();
    g.ticks = 4;
    g.enemies_present = 1;
    e.state_timer = c.timer;
    e.death_fade();
    EXPECT_EQ(e.holds, std::vector<std::int32_t>{1});
    EXPECT_EQ(e.tint, c.tint);
    EXPECT_EQ(e.tint_kind, 1);
    EXPECT_EQ(e.blend, 2);
    EXPECT_EQ(e.state_timer, c.timer + 4);
    EXPECT_EQ(e.removed, c.removed ? 1 : 0);
    EXPECT_EQ(g.enemies_present, c.removed ? 0 : 1);
    EXPECT_EQ((std::array{e.scale_x, e.scale_y}), (std::array{4096 + 48, 4096 - 24}));
  }
}

TEST_F(EnemyBase, DeathFadeStandsStillWhilePausedAndEndsEarlyInTheEndCountdown) {
  auto u = units(1);
  ScriptedEnemy& e = enemy(*u);
  BattleGlobals& g = battle_globals();
  g.enemies_present = 1;
  g.flags = kFlagMenu;
  e.death_fade();
  EXPECT_EQ(e.state_timer, 0);
  EXPECT_EQ(e.scale_x, 4096);
  g.flags = kFlagSpellCast;  // the spell flag alone does not hold the fade
  e.death_fade();
  EXPECT_EQ(e.state_timer, g.ticks);
  g.flags = 0;
  g.state = kStateOver;
  g.end_timer = 7;
  e.death_fade();
  EXPECT_EQ(e.removed, 1);
  EXPECT_EQ(g.enemies_present, 0);
}

TEST_F(EnemyBase, CommonUpdateBeforeTheFightOnlyStands) {
  auto u = units(1);
  ScriptedEnemy& e = enemy(*u);
  battle_globals().state = kStateOpening;
  e.anim = 5;
  e.think_counter = 8;
  e.ai_odds = {255, 255, 255, 255, 255};
  RngDrawLog draws;
  e.common_update();
  EXPECT_EQ(e.anim, 0);
  EXPECT_EQ(e.holds, std::vector<std::int32_t>{0});
  EXPECT_EQ(draws.count(), 0u);
}

TEST_F(EnemyBase, PendingVoiceDrawsItsChoiceAndLeavesNoHandleWhenNoStreamIsFree) {
  for (std::uint8_t choices : {std::uint8_t{0}, std::uint8_t{3}}) {
    SCOPED_TRACE(int{choices});
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    BattleGlobals& g = battle_globals();
    g.voice_sets_left = 2;
    e.pending_voice = 40;
    e.voice_choices = choices;
    e.cooldown = 9;  // keeps the enemy from thinking
    RngDrawLog draws;
    e.common_update();
    EXPECT_EQ(draws.count(), choices == 0 ? 0u : 1u);
    EXPECT_EQ(e.pending_voice, 0);
    EXPECT_EQ(e.voice_handle, 0u);
    EXPECT_EQ(g.voice_sets_left, 1);
    EXPECT_EQ(g.voice_gate, 8);
  }
}

// An opening voice in an encounter that counts no voice sets leaves the count at 0 (a wrap to 255 would hold
// the battle in its opening for good).
TEST_F(EnemyBase, OpeningVoiceInAnEncounterWithoutVoiceSetsKeepsTheCountAtZero) {
  auto u = units(1);
  ScriptedEnemy& e = enemy(*u);
  BattleGlobals& g = battle_globals();
  g.voice_sets_left = 0;
  e.pending_voice = 40;
  e.cooldown = 9;
  e.common_update();
  EXPECT_EQ(e.pending_voice, 0);
  EXPECT_EQ(g.voice_sets_left, 0);
  EXPECT_EQ(g.voice_gate, 8);
}

TEST_F(EnemyBase, CooldownAndStatusHoldTheEnemy) {
  struct Case {
    const char* name;
    std::uint8_t status;
    std::uint32_t timed;
    std::int16_t cooldown;
    std::int16_t cooldown_after;  // ticks 2
    std::int32_t hold;
  };
  const Case cases[] = {{"cooldown", 0, 0, 5, 3, 1},
                        {"cooldown ends at 0", 0, 0, 1, 0, 1},
                        {"status 0x20 with no cooldown", 0x20, 0, 0, 0, 1},
                        {"timed status 0x08", 0, 0x08, 4, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    battle_globals().ticks = 2;
    u->enemy_stats(0).set_u8(kStatsStatus, c.status);
    e.timed_status = c.timed;
    e.cooldown = c.cooldown;
    e.think_counter = 8;
    e.ai_odds = {255, 255, 255, 255, 255};
    e.common_update();
    EXPECT_EQ(e.cooldown, c.cooldown_after);
    EXPECT_EQ(e.holds, std::vector<std::int32_t>{c.hold});
    EXPECT_EQ(e.think_counter, 8);  // no thinking while held
  }
}

// The whole enemy frame (slot 2, as the task table runs it): a hold runs down twice a frame, by the hold step of
// the shared update and again at the end of the frame, which a pause skips. The hold of a cast (60) keeps the
// enemy still for 60 / (2 x 2) = 15 frames at the normal 2 ticks a frame; a member's hold of 2 lasts one frame
// even at 1 tick; while paused only the hold step counts.
TEST_F(EnemyBase, HoldRunsDownTwiceInTheEnemysFrame) {
  struct Case {
    const char* name;
    std::int16_t hold;
    std::int32_t ticks;
    std::uint8_t flags;
    int frames_held;
  };
  const Case cases[] = {{"cast hold at 2 ticks", 60, 2, 0, 15},
                        {"cast hold at 1 tick", 60, 1, 0, 30},
                        {"hit stagger of 20", 20, 2, 0, 5},
                        {"member's hold of 2 at 1 tick", 2, 1, 0, 1},
                        {"odd hold: the last step stops at 0", 5, 2, 0, 2},
                        {"paused: the hold step alone", 60, 2, 0x02, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    BattleGlobals& g = battle_globals();
    g.ticks = c.ticks;
    g.flags = c.flags;
    e.ai_odds = {0, 0, 0, 0, 0};
    e.cooldown = c.hold;
    int held = 0;
    for (int frame = 0; frame < 100 && e.cooldown != 0; ++frame) {
      e.holds.clear();
      e.update();
      ASSERT_EQ(e.holds, std::vector<std::int32_t>{1}) << "frame " << frame;  // drawn with the animation held
      ++held;
    }
    EXPECT_EQ(held, c.frames_held);
    // The next frame is the idle one: drawn with the animation running.
    e.holds.clear();
    e.update();
    EXPECT_EQ(e.holds, std::vector<std::int32_t>{0});
    g.flags = 0;
  }
}

TEST_F(EnemyBase, DefeatCountsInTheHeaderAndTheLastEnemyStartsTheVictory) {
  struct Case {
    const char* name;
    std::uint8_t pending;
    bool second_enemy_alive;
    std::uint8_t state_after_battle;
    std::uint8_t removed;
  };
  const Case cases[] = {{"last enemy", 1, false, kStateOver, 0},
                        {"another enemy fights on", 1, true, kStateFight, 0},
                        {"removed at once", 2, false, kStateOver, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    header.fill(0);
    header[28] = 0xFF;  // 255 + 1 carries into the next byte
    BattleUnitsOptions options;
    options.make_enemy = [](int) { return std::make_unique<ScriptedEnemy>(); };
    std::vector<PartyRecordBuilder> enemies = {PlainMonsterRecord(40)};
    if (c.second_enemy_alive) enemies.push_back(PlainMonsterRecord(41));
    auto u = MakeBattleUnits({PlainMemberRecord(1), PlainMemberRecord(2)}, enemies, options);
    ScriptedEnemy& e = *static_cast<ScriptedEnemy*>(u->enemy(0));
    BattleGlobals& g = battle_globals();
    g.state = kStateFight;
    g.enemies_present = static_cast<std::uint8_t>(enemies.size());
    // The blow left the enemy at HP 0 with a pending down; it still counts as in action this frame.
    u->enemy_stats(0).set_s32(28, 0);
    e.pending_state = c.pending;
    e.last_attacker = u->member(1);
    e.common_update();
    EXPECT_EQ(header[28], 0);
    EXPECT_EQ(header[29], 1);
    EXPECT_EQ(g.state, c.state_after_battle);
    if (c.state_after_battle == kStateOver) {
      EXPECT_EQ(g.closing_member, 1);
    }
    EXPECT_EQ(e.removed, c.removed);
    EXPECT_EQ(g.enemies_present, enemies.size() - c.removed);
  }
}

// While a spell cast runs (pause flag 0x40) the last enemy's defeat only counts: the cast's own end decides the
// victory, so the fight state stays 2.
TEST_F(EnemyBase, DefeatOfTheLastEnemyDuringASpellCastOnlyCounts) {
  BattleUnitsOptions options;
  options.make_enemy = [](int) { return std::make_unique<ScriptedEnemy>(); };
  auto u = MakeBattleUnits({PlainMemberRecord(1), PlainMemberRecord(2)}, {PlainMonsterRecord(40)}, options);
  ScriptedEnemy& e = *static_cast<ScriptedEnemy*>(u->enemy(0));
  BattleGlobals& g = battle_globals();
  g.state = kStateFight;
  g.flags = kFlagSpellCast;
  g.enemies_present = 1;
  u->enemy_stats(0).set_s32(28, 0);
  e.pending_state = 1;
  e.last_attacker = u->member(1);
  e.common_update();
  EXPECT_EQ(header[28], 1);
  EXPECT_EQ(g.state, kStateFight);
}

// An enemy that speaks stands: while its line plays it cannot be touched (untouchable 8), shows animation 0 and
// does nothing else; once the line has stopped the handle is dropped and the next frame acts again.
TEST_F(EnemyBase, SpeakingEnemyStandsUntouchableUntilItsLineEnds) {
  auto u = units(1);
  ScriptedEnemy& e = enemy(*u);
  kv::test::BattleSoundProbe sounds;
  battle_globals().ticks = 2;
  e.state = 9;  // an attack the frame would run
  e.action = 1;
  e.anim = 4;
  e.frame_answer = 0;
  const std::int32_t line = play_battle_se(5, &e);
  ASSERT_TRUE(battle_se_active(line));
  e.voice_handle = static_cast<std::uint32_t>(line);
  e.common_update();
  EXPECT_EQ(e.untouchable, 8);
  EXPECT_EQ(e.anim, 0);
  EXPECT_EQ(e.state, 9);
  EXPECT_EQ(e.voice_handle, static_cast<std::uint32_t>(line));
  EXPECT_EQ(e.holds, std::vector<std::int32_t>{0});

  sounds.clear();  // the line stops
  ASSERT_FALSE(battle_se_active(line));
  e.common_update();
  EXPECT_EQ(e.voice_handle, 0u);
  EXPECT_EQ(e.anim, 0);
  e.anim = 9;
  e.holds.clear();
  e.common_update();  // speaking no more: attack 1 runs with its animation 4
  EXPECT_EQ(e.anim, 4);
}

// A wandering enemy (timed bit 0x80) walks to a random point within 512 units and thinks nothing else; the
// point's two draws (x, then z, each -512.0 + raw mod 1,024.0) come first, then a draw whose bits 9..14 all
// clear end the wandering. Raw 0 and 0: the point (200 - 512, -60 - 512) = (-312, -572).
TEST_F(EnemyBase, WanderingEnemyWalksToARandomPointAndMayStopWandering) {
  struct Case {
    std::uint32_t last_draw;
    bool still_wandering;
  };
  for (const Case c : {Case{0x0000, false}, Case{0x8000 | 0x01FF, false}, Case{0x0200, true}, Case{0x4000, true}}) {
    SCOPED_TRACE(c.last_draw);
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    battle_globals().ticks = 2;
    e.timed_status = 0x80 | 0x01;  // wandering, with the halved defence that has nothing to do with it
    e.ai_odds = {255, 255, 255, 255, 255};
    e.think_counter = 8;
    RngDrawLog draws = RngDrawLog::Scripted({0, 0, c.last_draw}, 0x7FFF);
    e.think();
    EXPECT_EQ(draws.count(), 3u);
    EXPECT_EQ(e.state, 1);
    EXPECT_EQ(e.action, 0);
    EXPECT_EQ(e.fixed_destination, 1);
    EXPECT_EQ(e.destination[0], (200 - 512) * 4096);
    EXPECT_EQ(e.destination[2], (-60 - 512) * 4096);
    EXPECT_EQ((e.timed_status & 0x80) != 0, c.still_wandering);
    EXPECT_NE(e.timed_status & 0x01, 0u);
    EXPECT_EQ(e.think_counter, 8);  // no branch of the odds was tried
  }
  // Other timed conditions do not make an enemy wander: the think tries its odds (five draws, all failing).
  auto u = units(1);
  ScriptedEnemy& e = enemy(*u);
  e.timed_status = 0x01 | 0x02 | 0x04 | 0x40;
  e.ai_odds = {0, 0, 0, 0, 0};
  e.think_counter = 8;
  RngDrawLog draws;
  e.think();
  EXPECT_EQ(draws.count(), 5u);
  EXPECT_EQ(e.state, 0);
}

// Header byte 385 = 2 gathers the enemies: each heads for the point (1600, 300) as its fixed destination when the
// straight step there is free, without a draw; when the stage ends before that point, the think goes on as usual.
TEST_F(EnemyBase, GatherModeSendsEnemiesToTheGatheringPoint) {
  header[385] = 2;
  {
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    e.ai_odds = {0, 0, 0, 0, 0};
    e.think_counter = 8;
    RngDrawLog draws;
    e.think();
    EXPECT_EQ(draws.count(), 0u);
    EXPECT_EQ(e.state, 1);
    EXPECT_EQ(e.action, 0);
    EXPECT_EQ(e.fixed_destination, 1);
    EXPECT_EQ(e.destination[0], 1600 * 4096);
    EXPECT_EQ(e.destination[2], 300 * 4096);
  }
  stage_globals().area = {-1000 * 4096, -1000 * 4096, 1000 * 4096, 1000 * 4096};
  {
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    e.ai_odds = {0, 0, 0, 0, 0};
    e.think_counter = 8;
    RngDrawLog draws;
    e.think();
    EXPECT_EQ(draws.count(), 5u);  // the five branches' draws
    EXPECT_EQ(e.state, 0);
  }
}

// An enemy placed unable to evade (its no-evade byte) never evades a physical attack (kind 0): the answer is no
// without a draw. Other kinds, and enemies without the byte, take the unit's own roll with its draws.
TEST_F(EnemyBase, NoEvadeEnemyNeverEvadesPhysicalAttacksWithoutADraw) {
  auto u = units(1);
  ScriptedEnemy& e = enemy(*u);
  e.stats->set_u8(14, 0);  // no evasion values: the unit's roll draws
  e.stats->set_u8(15, 0);
  e.no_evade = 1;
  {
    RngDrawLog draws;
    EXPECT_FALSE(e.evade_roll(0, 100));
    EXPECT_EQ(draws.count(), 0u);
  }
  for (const auto& [no_evade, kind] : {std::pair<std::uint8_t, std::int32_t>{1, 1}, {0, 0}}) {
    e.no_evade = no_evade;
    RngDrawLog draws;
    static_cast<void>(e.evade_roll(kind, 100));
    EXPECT_EQ(draws.count(), 1u) << kind;
  }
}

// Header byte 386 = 1: the enemy's stats follow the party's strongest values every frame.
TEST_F(EnemyBase, MatchedModeRefillsHpAndFollowsThePartysStrongestValues) {
  header[386] = 1;
  BattleUnitsOptions options;
  options.make_enemy = [](int) { return std::make_unique<ScriptedEnemy>(); };
  auto u = MakeBattleUnits({PartyRecordBuilder().id(1).hp(800, 800, 100), PartyRecordBuilder().id(2).hp(1200, 1200, 5),
                            PartyRecordBuilder().id(3).hp(5000, 5000, 5000)},
                           {PartyRecordBuilder().id(40).hp(300, 300, 20)}, options);
  // Values in force: byte 46 (attack), 52 (defence), 58 (evasion), 64 (accuracy); member 2 is out and ignored.
  const std::array<std::array<std::int16_t, 4>, 3> in_force = {
      {{100, 40, 30, 60}, {90, 70, 35, 20}, {999, 999, 999, 999}}};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < 4; ++k)
      u->member_stats(i).set_s16(46 + 6 * k, in_force[static_cast<std::size_t>(i)][k]);
  }
  u->member_stats(2).set_u8(kStatsStatus, 0x01);
  ScriptedEnemy& e = *static_cast<ScriptedEnemy*>(u->enemy(0));
  e.cooldown = 5;
  e.common_update();
  const UnitStats& s = u->enemy_stats(0);
  EXPECT_EQ(s.s32(28), 300);          // HP = max HP
  EXPECT_EQ(s.s16(50), 2 * 100 - 8);  // 2 x S46 - 8
  EXPECT_EQ(s.s16(52), 2 * 100 - 8);
  EXPECT_EQ(s.s16(56), 35 + 224);  // S58 + 224
  EXPECT_EQ(s.s16(58), 35 + 224);
  EXPECT_EQ(s.s16(62), 60 + 256);  // S64 + 256
  EXPECT_EQ(s.s16(64), 60 + 256);
  EXPECT_EQ(s.s16(44), 1200 / 4 + 2 * 70);  // B / 4 + 2 x S52
  EXPECT_EQ(s.s16(46), 1200 / 4 + 2 * 70);
  for (std::size_t i = 4; i < 12; ++i) EXPECT_EQ(s.u8(i), 4) << i;
  EXPECT_EQ(s.u8(12), 4);
  EXPECT_EQ(s.u8(13), 4);
  EXPECT_EQ((std::array{s.u8(14), s.u8(15)}), (std::array<std::uint8_t, 2>{255, 255}));
}

// random_point_near draws two offsets per try (x, then z) with random_between(-r << 12, r << 12); a try whose
// straight step is blocked costs its two draws and the next try follows, ten at most.
TEST_F(EnemyBase, RandomPointNearDrawsXThenZPerTry) {
  const std::int32_t r = 512 << 12;
  // random_between(-r, r) = -r + raw mod 2r: raw r + 100 gives +100, raw r - 8192 gives -8192.
  const std::vector<std::uint32_t> script(20, static_cast<std::uint32_t>(r + 100));
  struct Case {
    const char* name;
    std::array<std::int32_t, 4> area;  // stage area in world units
    std::int32_t answer;
    std::uint32_t draws;
  };
  const Case cases[] = {{"open stage: the first point", {-4000, -4000, 4000, 4000}, 0, 2},
                        {"the enemy stands outside the stage: every try blocked", {-10, -10, 10, 10}, 1, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    stage_globals().area = {c.area[0] * 4096, c.area[1] * 4096, c.area[2] * 4096, c.area[3] * 4096};
    std::vector<std::uint32_t> values = script;
    values[1] = static_cast<std::uint32_t>(r - 8192);
    RngDrawLog draws = RngDrawLog::Scripted(values);
    EXPECT_EQ(e.random_point_near(runtime::Whole{512}, runtime::Fx12{0}), c.answer);
    EXPECT_EQ(draws.count(), c.draws);
    // The point of the last try stays in the destination.
    EXPECT_EQ(e.destination[0], e.x + 100);
    EXPECT_EQ(e.destination[2], e.z + (c.answer == 0 ? -8192 : 100));
  }
}

TEST_F(EnemyBase, WalkStandsInTheAirOrWhilePausedAndEndsThroughBeginAction) {
  struct Case {
    const char* name;
    std::uint8_t ground_state, hovering, flags, spell_odds;
    std::uint16_t anim_after;
    std::uint8_t state_after;
    std::uint32_t draws;  // the spell chance after a walk that gave up
  };
  const Case cases[] = {
      {"in the air without hovering: draws only", 1, 0, 0, 255, 9, 1, 0},
      {"paused", 0, 0, kFlagMenu, 255, 1, 1, 0},
      // No target and no fixed destination: the walk gives up (2), the action becomes 0 and the idle reset runs;
      // then one draw out of 256 for a spell.
      {"gave up, spell odds set", 0, 0, 0, 255, 0, 0, 1},
      {"gave up, no spell odds", 1, 1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    e.state = 1;
    e.action = 1;
    e.anim = 9;
    e.launched = 1;
    e.ground_state = c.ground_state;
    e.hovering = c.hovering;
    e.ai_odds[kOddsSpell] = c.spell_odds;
    e.target = nullptr;
    e.fixed_destination = 0;
    battle_globals().flags = c.flags;
    RngDrawLog draws = RngDrawLog::Scripted({300});  // 300 mod 256 = 44: below the odds
    e.walk();
    battle_globals().flags = 0;
    EXPECT_EQ(e.anim, c.anim_after);
    EXPECT_EQ(e.state, c.state_after);
    EXPECT_EQ(draws.count(), c.draws);
    EXPECT_EQ(e.launched, c.ground_state == 1 && c.hovering == 0 ? 1 : 0);
  }
}

TEST_F(EnemyBase, HitReactionTurnsAnimationTwoIntoTheKnockBackPose) {
  for (std::uint8_t state : {std::uint8_t{3}, std::uint8_t{4}}) {
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    e.state = state;
    e.anim = 2;
    battle_globals().flags = kFlagMenu;  // paused: the slide waits
    e.hit_reaction();
    battle_globals().flags = 0;
    EXPECT_EQ(e.anim, state == 3 ? 2 : 3);
    EXPECT_EQ(e.state, state);
    EXPECT_EQ(e.holds, std::vector<std::int32_t>{0});
  }
}

// choose_target: the taunt, a member calling enemies to it (flag 0x800), else the nearest member not passing
// flag test (3, 0x04), with up to four tries of which each failure draws a new slot.
TEST_F(EnemyBase, ChooseTargetByTauntCallOrNearestWithRandomRetries) {
  struct Case {
    const char* name;
    int forced;                           // party slot of the taunt, -1 none
    std::array<std::uint32_t, 3> flags3;  // effect flag word 3 of the members
    std::vector<std::uint32_t> script;
    int target;  // party slot of the target afterwards, -1 none
    std::uint8_t state;
    std::uint32_t draws;
  };
  const Case cases[] = {
      {"nearest", -1, {0, 0, 0}, {}, 0, 1, 0},
      {"taunt", 2, {0, 0, 0}, {}, 2, 1, 0},
      {"a member calls", -1, {0, 0x800, 0}, {}, 1, 1, 0},
      {"nearest not flagged 0x04", -1, {0x04, 0, 0}, {}, 1, 1, 0},
      // Every member flagged 0x04: the nearest in action (slot 0) is tried, then slots 1, 2 and 3 (empty) by
      // draw: four failures, four draws, no approach.
      {"four failures", -1, {0x04, 0x04, 0x04}, {1, 2, 3, 0}, -1, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = units(3);
    ScriptedEnemy& e = enemy(*u);
    // Bodies of 32 x 32 units: the approach point lies 64 units before the target, free to walk to.
    for (Unit* unit : {static_cast<Unit*>(&e), static_cast<Unit*>(u->member(0)), static_cast<Unit*>(u->member(1)),
                       static_cast<Unit*>(u->member(2))}) {
      unit->half_width = 16;
      unit->half_depth = 16;
      unit->height = 32;
    }
    for (int i = 0; i < 3; ++i) u->member(i)->effect_flags[3] = c.flags3[static_cast<std::size_t>(i)];
    battle_globals().forced_target = c.forced >= 0 ? u->member(c.forced) : nullptr;
    RngDrawLog draws = RngDrawLog::Scripted(c.script);
    e.choose_target();
    EXPECT_EQ(draws.count(), c.draws);
    EXPECT_EQ(e.state, c.state);
    if (c.target >= 0) {
      EXPECT_EQ(e.target, u->member(c.target));
      EXPECT_EQ(e.action, 1);
    } else {
      EXPECT_EQ(e.action, 0);
    }
    battle_globals().forced_target = nullptr;
  }
}

TEST_F(EnemyBase, SlideAsideMovesByItsVelocityThenStandsOnItsDestination) {
  auto u = units(1);
  ScriptedEnemy& e = enemy(*u);
  BattleGlobals& g = battle_globals();
  g.ticks = 2;
  e.state = kEnemySlide;
  e.action = 0;
  e.jump_countdown = 3;
  e.velocity = {4096, 0, -2048};
  const std::array<std::int32_t, 3> start = {e.x, e.y, e.z};
  e.destination = {start[0] + 64 * 4096, start[1], start[2] + 5, 0};
  e.common_update();
  EXPECT_EQ((std::array{e.x, e.y, e.z}), (std::array{start[0] + 8192, start[1], start[2] - 4096}));
  EXPECT_EQ(e.jump_countdown, 1);
  EXPECT_EQ(e.anim, 1);
  EXPECT_EQ(e.state, kEnemySlide);
  e.common_update();  // the countdown falls below 1: the enemy stands on its destination, slot 12 idles it
  EXPECT_EQ((std::array{e.x, e.y, e.z}), (std::array{start[0] + 64 * 4096, start[1], start[2] + 5}));
  EXPECT_EQ(e.state, kEnemyIdle);
}

TEST_F(EnemyBase, IdleOrdersAreReadOnce) {
  auto u = units(1);
  ScriptedEnemy& e = enemy(*u);
  e.order = 1;
  e.target = u->member(0);
  e.common_update();
  EXPECT_EQ(e.order, 0);
  EXPECT_EQ(e.state, kEnemyWalk);
  EXPECT_EQ(e.action, 1);
  e.state = kEnemyIdle;
  e.order = 4;
  e.camera_follow = 1;
  e.common_update();
  EXPECT_EQ(e.order, 0);
  EXPECT_EQ(e.camera_follow, 0);
}

// A unit standing on the enemy's place: the blocked counter gains the ticks and the think waits until the
// counter passes 29 (or the blocked flag is already set).
TEST_F(EnemyBase, BlockedEnemyWaitsBeforeThinking) {
  struct Case {
    const char* name;
    bool crowded;
    std::int16_t blocked_ticks;
    std::uint8_t blocked_flag;
    std::int16_t ticks_after;
    std::uint8_t flag_after;
    bool thinks;
  };
  const Case cases[] = {{"free place", false, 20, 1, 0, 0, true},
                        {"crowded, counter 5 + 10", true, 5, 0, 15, 0, false},
                        {"crowded, already blocked", true, 5, 1, 15, 1, true},
                        // past 29 the enemy steps aside (a side is free), which clears the counter
                        {"crowded, counter 25 + 10 passes 29", true, 25, 0, 0, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = units(1);
    ScriptedEnemy& e = enemy(*u);
    battle_globals().ticks = 10;
    e.half_width = 16;
    e.half_depth = 16;
    e.height = 16;
    PartyUnit& m = *u->member(0);
    m.half_width = 16;
    m.half_depth = 16;
    m.height = 16;
    if (c.crowded) {
      m.x = e.x;
      m.z = e.z;
    }
    e.blocked_ticks = c.blocked_ticks;
    e.blocked_by_unit = c.blocked_flag;
    e.think_counter = 1;
    e.common_update();
    EXPECT_EQ(e.blocked_ticks, c.ticks_after);
    EXPECT_EQ(e.blocked_by_unit, c.flag_after);
    EXPECT_EQ(e.think_counter, c.thinks ? 11 : 1);
  }
}

// Frame by frame through the enemy update: the think chooses the member, the walk closes in at the unit's speed
// and on arrival the first attack starts (state 9, animation 4).
TEST_F(EnemyBase, EnemyThinksWalksUpToTheMemberAndAttacks) {
  auto u = units(1);
  ScriptedEnemy& e = enemy(*u);
  PartyUnit& m = *u->member(0);
  for (Unit* unit : {static_cast<Unit*>(&e), static_cast<Unit*>(&m)}) {
    unit->half_width = 16;
    unit->half_depth = 16;
    unit->height = 32;
  }
  battle_globals().ticks = 2;
  e.ai_odds = {255, 0, 0, 0, 0};  // the generator of a fresh run hands out 0: below the odds
  e.think_counter = 8;
  std::vector<std::int32_t> xs;
  int attack_frame = -1;
  for (int f = 0; f < 60 && attack_frame == -1; ++f) {
    e.update();
    xs.push_back(e.x);
    if (e.state == kEnemyAttack1) attack_frame = f;
  }
  ASSERT_NE(attack_frame, -1);
  EXPECT_EQ(e.target, &m);
  e.update();  // the attack slot plays animation 4 from the next frame on
  EXPECT_EQ(e.state, kEnemyAttack1);
  EXPECT_EQ(e.anim, 4);
  // The enemy never moved away from the member and ended on the member's near side (x above the member's).
  for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_LE(xs[i], xs[i - 1]) << i;
  EXPECT_LT(e.x, 200 * 4096);
  EXPECT_GT(e.x, m.x);
  // 8.0 units per tick over ticks of 2 from 200.0 to the approach point: the walk takes several frames.
  EXPECT_GT(attack_frame, 5);
}

// The base animation table reaches from the unit's own block to the end of the table in use; a kept kind block
// bounds it, so a table in use that would end past the block gives that table alone. Only addresses are compared.
// The animation hold of an attack is the hold the damage code sets when the attack is guarded, not the hit
// shake. A plain enemy attacks (action kind 1, ten one-tick frames, attack boxes from frame 6 on) a member 40
// units ahead: the draw of frame k comes k frames after the action starts, the boxes of frame 6 land the one
// hit of the swing, and the draw that finds the animation played out (frame 10) ends the action.
struct AttackFrames {
  std::vector<int> frames;       // the frame index drawn in each run frame
  std::vector<int> damage;       // the member's HP lost in each run frame
  std::vector<int> state;        // the enemy's action state after each run frame
};

kv::test::enemies::FightOptions attack_fight() {
  kv::test::enemies::FightOptions o;
  o.enemies = {PlainMonsterRecord(34).field(3, 40, 40, 40)};
  o.sound_effects = 96;
  o.seed = 20261215;
  o.frames = 10;
  o.first_boxed = 6;
  o.gap = 40;
  return o;
}

AttackFrames play_attack(kv::test::enemies::KindFight& f, int frames, const std::function<void(int)>& before) {
  AttackFrames out;
  EnemyUnit& e = f.enemy();
  PartyUnit& m = f.member();
  m.facing = {-0x40000, 0, 0};  // facing the enemy: a guard is possible
  f.runner->start_enemy_action(1);
  for (int i = 0; i < frames; ++i) {
    before(i);
    const std::int32_t hp = kv::test::enemies::KindFight::hp(m);
    f.runner->run(1, false);
    out.frames.push_back(e.frame);
    out.damage.push_back(hp - kv::test::enemies::KindFight::hp(m));
    out.state.push_back(e.state);
  }
  return out;
}

// An immovable enemy hit in the middle of its swing only shakes (20 ticks of hit shake): its swing goes on frame
// by frame, its hit lands on the first boxed frame and the swing ends on time.
TEST(EnemyAttackHold, AnImmovableEnemyHitMidSwingKeepsItsFramesAndItsHit) {
  kv::test::enemies::KindFight f(attack_fight());
  EnemyUnit& e = f.enemy();
  e.immovable = 1;
  const AttackFrames run = play_attack(f, 11, [&e](int i) {
    if (i != 3) return;
    // What a member's landed blow leaves the enemy (a knock-back request with its push).
    e.pending_knockback = 1;
    e.push = {0x8000, 0, 0, 0};
  });
  EXPECT_GT(e.shake_time, 0);  // it shakes
  // The last frame (10) is the idle pose the end of the swing starts.
  EXPECT_EQ(std::vector<int>(run.frames.begin(), run.frames.begin() + 10),
            (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    if (i == 6) {
      EXPECT_GT(run.damage[static_cast<std::size_t>(i)], 0);
    } else {
      EXPECT_EQ(run.damage[static_cast<std::size_t>(i)], 0);
    }
    EXPECT_EQ(run.state[static_cast<std::size_t>(i)], i < 10 ? kEnemyAttack1 : kEnemyIdle);
  }
}

// A guarded swing: the damage code sets the attacker's hold to its miss-recoil length (6 here; the fixture
// gives the enemy one), the frame the guard happened in is stepped past once and then the animation stands for
// as long as the hold is set; no damage. A hit reaction clears the hold.
TEST(EnemyAttackHold, AGuardedSwingHoldsItsAnimationUntilAHitReaction) {
  kv::test::enemies::KindFight f(attack_fight());
  EnemyUnit& e = f.enemy();
  PartyUnit& m = f.member();
  e.miss_recoil = 6;
  // Evasion far above the enemy's accuracy: every blow is guarded (the status step refreshes the value in use
  // from the base value each frame).
  for (const std::size_t at : {54u, 56u, 58u}) m.stats->set_s16(at, 1000);
  e.shake_time = 0;
  const AttackFrames run = play_attack(f, 16, [](int) {});
  EXPECT_EQ(run.frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7}));
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.damage[static_cast<std::size_t>(i)], 0);
    EXPECT_EQ(run.state[static_cast<std::size_t>(i)], kEnemyAttack1);
  }
  EXPECT_EQ(e.hit_stop, 6);

  e.pending_knockback = 1;
  e.push = {0x8000, 0, 0, 0};
  e.shake_time = 5;
  f.runner->run(1, false);
  EXPECT_EQ(e.state, kEnemyKnockback);
  EXPECT_EQ(e.hit_stop, 0);
}

TEST(EnemyBaseTable, KeptBlockBoundsTheBaseTable) {
  enemy_units_clear();
  const std::vector<std::uint8_t>* block = enemy_kind_block_keep(std::vector<std::uint8_t>(64, 1));
  ASSERT_NE(block, nullptr);
  EnemyUnit u;
  SpriteSet set{};
  u.sprite_set = &set;
  u.own_sprite_data[0] = block->data();
  set.animations = std::span<const std::uint8_t>(block->data() + 32, 16);
  std::span<const std::uint8_t> table = base_animation_table(u);
  EXPECT_EQ(table.data(), block->data());
  EXPECT_EQ(table.size(), 48u);
  set.animations = std::span<const std::uint8_t>(block->data() + 56, 16);  // would end 8 bytes past the block
  table = base_animation_table(u);
  EXPECT_EQ(table.data(), block->data() + 56);
  EXPECT_EQ(table.size(), 16u);
  u.sprite_set = nullptr;
  enemy_units_clear();
}

}  // namespace
}  // namespace kv::game::battle
