// The battle program's flow worked by hand: the start from the field's blocks, the frame's hit stop and slow
// motion, the victory, defeat and special-mode ends, the end timer with its end-of-fight check, the closing fade
// and the exit that hands the result blocks back to the field.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "game/battle/core/battle_flow.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/effects/burst_fade.h"
#include "game/battle/hud/result_screen.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/units/party_unit.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "runtime/host/game_context.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/leak_check.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleHarness;

// The configuration words of a plain encounter: encounter 100, stage 3, every data kind's size 0 (nothing loads).
std::array<std::int32_t, 48> FlowLoopConfig(std::int32_t encounter = 100, std::int32_t stage = 3) {
  std::array<std::int32_t, 48> config{};
  config[0] = encounter;
  config[1] = stage;
  return config;
}

// A battle started from sealed party blocks and a handoff with the configuration, its frame loop set up.
void StartFlowLoopBattle(BattleHarness& h, const std::array<std::int32_t, 48>& config = FlowLoopConfig()) {
  h.put_party_blocks();
  h.seal_inventory();
  h.install_program_image(kv::test::BattleProgramImage().math_tables());
  h.put_battle_handoff(config);
  ASSERT_FALSE(h.start().has_value());
  h.loop_start();
}

// The same battle with the field's state block handed over too, as the field leaves it for the exit to return to.
void StartFlowLoopBattleFromField(BattleHarness& h) {
  h.put_field_state();
  StartFlowLoopBattle(h);
}

// The generator's next draws become `draws` in order: index 1 makes the next draw table word 2, then 3, ...
void SetFlowLoopDraws(const std::vector<std::uint32_t>& draws) {
  std::uint32_t words[56] = {};
  for (std::size_t i = 0; i < draws.size() && i + 2 < 56; ++i) words[i + 2] = draws[i];
  runtime::rng_restore(words, 1);
}

// ---- Battle start ----

TEST(BattleStartFromField, TakesTheEncounterRecordAndFreesTheHandoff) {
  BattleHarness h;
  h.put_party_blocks();
  h.seal_inventory();
  h.put_field_state();
  h.install_program_image(kv::test::BattleProgramImage().math_tables());
  std::array<std::int32_t, 48> config = FlowLoopConfig(0x12345, 0x10033);  // cut to 16 bits: 0x2345, 51
  config[46] = 0x102;                                                       // low bytes: speakers 2 and 3
  config[47] = 0x203;
  config[9] = 77;  // a word the battle keeps but does not read
  h.put_battle_handoff(config);

  ASSERT_FALSE(h.start().has_value());
  const BattleGlobals& g = h.g();
  EXPECT_EQ(g.config[0], 0x12345);
  EXPECT_EQ(g.config[9], 77);
  EXPECT_EQ(g.encounter, 0x2345);
  EXPECT_EQ(g.stage, 51);
  EXPECT_EQ(g.talk_first, 2);
  EXPECT_EQ(g.talk_answer, 3);
  EXPECT_EQ(g.game_header, h.header());
  EXPECT_NE(g.inventory, nullptr);
  // The handoff is gone from the store; with the field state present the preload list is 34 bytes.
  EXPECT_EQ(game_context()->handoffs.find(kHandoffBattle), nullptr);
  EXPECT_EQ(g.preload_list.size(), 34u);
  EXPECT_EQ(g.state, kStateSetup);
}

// What the field left in video memory is gone before the battle draws: the start fills all 1,024 x 512 with 0.
TEST(BattleStartFromField, TheStartClearsTheWholeVideoMemory) {
  BattleHarness h;
  h.put_party_blocks();
  h.seal_inventory();
  h.install_program_image(kv::test::BattleProgramImage().math_tables());
  h.put_battle_handoff(FlowLoopConfig());
  auto& vram = psyq::gpu_state().vram;
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{300, 400}, std::pair{1023, 511}}) {
    vram[static_cast<std::size_t>(y) * 1024 + static_cast<std::size_t>(x)] = 0x1234;
  }
  ASSERT_FALSE(h.start().has_value());
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{300, 400}, std::pair{1023, 511}}) {
    EXPECT_EQ(vram[static_cast<std::size_t>(y) * 1024 + static_cast<std::size_t>(x)], 0) << x << ", " << y;
  }
}

TEST(BattleStartFromField, WithoutFieldStateThereIsNoPreloadList) {
  BattleHarness h;
  h.put_party_blocks();
  h.seal_inventory();
  h.install_program_image(kv::test::BattleProgramImage().math_tables());
  h.put_battle_handoff(FlowLoopConfig());
  ASSERT_FALSE(h.start().has_value());
  EXPECT_TRUE(h.g().preload_list.empty());
}

TEST(BattleStartFromField, MissingHeaderOrInventoryGoesBackToTheField) {
  for (const std::int32_t missing : {kHandoffGameHeader, kHandoffInventory}) {
    SCOPED_TRACE(missing);
    BattleHarness h;
    h.put_party_blocks();
    h.install_program_image(kv::test::BattleProgramImage().math_tables());
    h.put_battle_handoff(FlowLoopConfig());
    game_context()->handoffs.release(missing);
    ::testing::internal::CaptureStderr();
    const auto next = h.start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, 3100);
    EXPECT_NE(err.find("[battle] no config / inventory handoff; back to the field\n"), std::string::npos) << err;
    // Nothing else of the battle ran: no objects were made.
    EXPECT_EQ(h.g().camera, nullptr);
  }
}

TEST(BattleStartFromField, AFailedInventoryCheckIsReportedOnceAndTheBattleGoesOn) {
  BattleHarness h;
  h.put_party_blocks();  // check bytes left zero: item 0 in slot 0 does not give check byte 0 for every slot
  auto* inventory = static_cast<std::uint8_t*>(game_context()->handoffs.find(kHandoffInventory));
  inventory[0] = 5;  // a potion in slot 0 whose check byte stays 0
  h.install_program_image(kv::test::BattleProgramImage().math_tables());
  h.put_battle_handoff(FlowLoopConfig());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(h.start().has_value());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[port] battle: the inventory check failed (the console hangs here)"), std::string::npos)
      << err;
  EXPECT_NE(h.g().camera, nullptr);
}

// The spell data files the start sets for the special encounters (variant 0 unless named).
struct SpellFileCase {
  std::int32_t encounter;
  std::vector<std::array<int, 2>> files;  // (spell, entry)
  std::uint8_t voice_sets;
  std::uint8_t special;
};

TEST(BattleStartFromField, SpecialEncountersSetTheirSpellDataFiles) {
  const std::vector<std::array<int, 2>> rows539 = {{3, 2330},  {20, 2415}, {25, 2426}, {7, 2323}, {28, 2340},
                                                   {49, 2364}, {54, 2383}, {61, 2396}, {59, 2391}};
  std::vector<std::array<int, 2>> rows0 = {{36, 2419}, {33, 2348}};
  rows0.insert(rows0.end(), rows539.begin(), rows539.end());
  const std::vector<std::array<int, 2>> rows537 = {{45, 2286}, {46, 2290}, {22, 2309},
                                                   {2, 2300},  {3, 2329},  {50, 2358}};
  const SpellFileCase cases[] = {
      {0, rows0, 1, 1},     {538, rows0, 1, 1}, {539, rows539, 1, 1},
      {540, rows539, 1, 1}, {537, rows537, 2, 1}, {541, {}, 0, 0},
  };
  for (const SpellFileCase& c : cases) {
    SCOPED_TRACE(c.encounter);
    BattleHarness h;
    h.put_party_blocks();
    h.seal_inventory();
    h.install_program_image(kv::test::BattleProgramImage().math_tables());
    h.put_battle_handoff(FlowLoopConfig(c.encounter));
    SetFlowLoopDraws({3});  // rng_below(3) = 0: the random spell-25 files stay
    ASSERT_FALSE(h.start().has_value());
    EXPECT_EQ(h.g().voice_sets_left, c.voice_sets);
    EXPECT_EQ(h.g().special_encounter, c.special);
    for (const auto& [spell, entry] : c.files) EXPECT_EQ(spell_file_table_get(spell, 0), entry) << "spell " << spell;
    if (c.encounter == 541) {
      // None of the special rows were written: the table keeps its (empty) values.
      EXPECT_EQ(spell_file_table_get(36, 0), 0);
      EXPECT_EQ(spell_file_table_get(45, 0), 0);
      EXPECT_EQ(spell_file_table_get(3, 0), 0);
    }
  }
}

TEST(BattleStartFromField, OneDrawPicksTheFilesOfSpell25AndTheHeaderSwitchesSpells19And20) {
  struct Case {
    std::uint32_t draw;  // r = draw mod 3
    std::uint16_t variant0, variant4;
  };
  const Case cases[] = {{3, 0, 0}, {4, 2422, 2423}, {5, 2424, 2425}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.draw);
    BattleHarness h;
    h.put_party_blocks();
    h.seal_inventory();
    h.header()[78] = 1;
    h.install_program_image(kv::test::BattleProgramImage().math_tables());
    h.put_battle_handoff(FlowLoopConfig());
    SetFlowLoopDraws({c.draw, 0});
    const std::uint32_t draws_before = runtime::rng_draw_count();
    ASSERT_FALSE(h.start().has_value());
    EXPECT_EQ(runtime::rng_draw_count() - draws_before, 1u);
    EXPECT_EQ(spell_file_table_get(25, 0), c.variant0);
    EXPECT_EQ(spell_file_table_get(25, 4), c.variant4);
    EXPECT_EQ(spell_file_table_get(25, 1), 0);
    // Header byte 78: spells 19 and 20 take 2409 and 2413 in every variant but 3, which takes 2410 and 2414.
    for (int variant = 0; variant < 5; ++variant) {
      EXPECT_EQ(spell_file_table_get(19, variant), variant == 3 ? 2410 : 2409);
      EXPECT_EQ(spell_file_table_get(20, variant), variant == 3 ? 2414 : 2413);
    }
  }
}

// ---- One frame ----

// Hit stop and slow motion in 8-bit arithmetic with t = the previous frame's ticks.
struct FreezeCase {
  const char* name;
  std::int8_t hit_stop, slow_motion, acc;
  bool frozen_before;
  std::int8_t hit_stop_after, slow_after, acc_after;
  bool frozen_after;
};

TEST(BattleFrameLoop, HitStopAndSlowMotionFreezeFramesByTheTicks) {
  const FreezeCase cases[] = {
      {"hit stop runs on", 5, 0, 0, false, 3, 0, 0, true},
      {"hit stop ends", 2, 0, 0, true, 0, 0, 0, false},
      {"hit stop goes before slow motion", 3, 10, 1, false, 1, 10, 1, true},
      {"slow motion gathers ticks: frozen", 0, 10, 2, false, 0, 10, 4, true},
      {"slow motion past 5: this frame runs", 0, 10, 4, true, 0, 8, 0, false},
      {"slow motion runs out", 0, 1, 4, true, 0, 0, 0, false},
      {"the last slow tick gathers", 0, 1, 0, false, 0, 1, 2, true},
      {"nothing running keeps the frozen bit", 0, 0, 0, true, 0, 0, 0, true},
  };
  for (const FreezeCase& c : cases) {
    SCOPED_TRACE(c.name);
    BattleHarness h;
    StartFlowLoopBattle(h);
    BattleGlobals& g = h.g();
    g.ticks = 2;
    g.hit_stop = c.hit_stop;
    g.slow_motion = c.slow_motion;
    g.slow_motion_acc = c.acc;
    g.flags = c.frozen_before ? kFlagFrozen : 0;
    h.frame();
    EXPECT_EQ(g.hit_stop, c.hit_stop_after);
    EXPECT_EQ(g.slow_motion, c.slow_after);
    EXPECT_EQ(g.slow_motion_acc, c.acc_after);
    EXPECT_EQ((g.flags & kFlagFrozen) != 0, c.frozen_after);
  }
}

// A fight with one member (slot 0) in action; the fight state and the previous frame's ticks 2.
struct FlowLoopFight {
  BattleHarness h;
  std::unique_ptr<kv::test::BattleUnits> units;

  explicit FlowLoopFight(std::vector<kv::test::PartyRecordBuilder> party = {kv::test::PlainMemberRecord(1)},
                         std::vector<kv::test::PartyRecordBuilder> enemies = {}) {
    StartFlowLoopBattle(h);
    h.frame();  // the party loader's frame: the blocks hold no member, so that frame already lost the fight
    units = kv::test::MakeBattleUnits(party, enemies);
    BattleGlobals& g = h.g();
    g.state = kStateFight;
    g.flags = 0;
    g.outcome = kOutcomeWon;
    g.end_timer = 0;
    g.hit_stop = 0;
    g.slow_motion = 0;
    g.slow_motion_acc = 0;
    g.ticks = 2;
  }
};

TEST(BattleFrameLoop, NoEnemyLeftWinsTheFightUnlessASpellRuns) {
  {
    FlowLoopFight f;
    BattleGlobals& g = f.h.g();
    f.h.frame();
    EXPECT_EQ(g.state, kStateOver);
    EXPECT_EQ(g.outcome, kOutcomeWon);
    EXPECT_EQ(g.hit_stop, 20);  // the victory starts after this frame's freeze step
    EXPECT_EQ(g.slow_motion, 30);
    EXPECT_EQ(g.end_timer, 90 - 2);  // the end timer runs in the same frame by the previous ticks
    EXPECT_EQ(g.closing_member, 0);
  }
  {
    FlowLoopFight f;
    BattleGlobals& g = f.h.g();
    g.flags = kFlagSpellCast;
    f.h.frame();
    EXPECT_EQ(g.state, kStateFight);
    EXPECT_EQ(g.end_timer, 0);
  }
}

TEST(BattleFrameLoop, AnEnemyStillFightingKeepsTheFightGoing) {
  FlowLoopFight f({kv::test::PlainMemberRecord(1)}, {kv::test::PlainMonsterRecord(17)});
  f.h.frame();
  EXPECT_EQ(f.h.g().state, kStateFight);
}

TEST(BattleFrameLoop, NoMemberInActionLosesOrFlees) {
  struct Case {
    const char* name;
    bool all_flee;
    std::uint8_t removed;  // the member's removed byte: 2 = fled
    std::uint8_t outcome;
  };
  const Case cases[] = {
      {"knocked out", false, 1, kOutcomeLost},
      {"fled without the flee order", false, 2, kOutcomeLost},
      {"the party fled and one got away", true, 2, kOutcomeFled},
      {"the party was to flee but nobody got away", true, 1, kOutcomeLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowLoopFight f({kv::test::PlainMemberRecord(1)}, {kv::test::PlainMonsterRecord(17)});
    BattleGlobals& g = f.h.g();
    f.units->member(0)->removed = c.removed;
    g.all_flee = c.all_flee ? 1 : 0;
    f.h.frame();
    EXPECT_EQ(g.state, kStateOver);
    EXPECT_EQ(g.outcome, c.outcome);
    EXPECT_EQ(g.end_timer, 88);
    EXPECT_EQ(g.hit_stop, 0);
  }
}

TEST(BattleFrameLoop, TheDebugEndStopsTheFightAtItsTick) {
  FlowLoopFight f({kv::test::PlainMemberRecord(1)}, {kv::test::PlainMonsterRecord(17)});
  BattleGlobals& g = f.h.g();
  battle_debug_end() = {30, kOutcomeTimeUp};
  g.fight_frames = 29;
  f.h.frame();
  EXPECT_EQ(g.state, kStateFight);
  g.fight_frames = 30;
  f.h.frame();
  EXPECT_EQ(g.state, kStateOver);
  EXPECT_EQ(g.outcome, kOutcomeTimeUp);
  EXPECT_EQ(g.end_timer, 90 - g.ticks);
}

TEST(BattleFrameLoop, AnEnemyAtTheEscapePointEndsTheFight) {
  struct Case {
    const char* name;
    std::int32_t x;
    std::uint8_t flags;
    bool ends;
  };
  // The point is (1600.0, 0, 300.0); the enemy stands at z 300.0, so the flat distance is the whole units of
  // x - 1600.0 (rounded down), back in 1.12: 40 -> 0x28000 is within 0x2FFFF, 48 -> 0x30000 is not.
  const Case cases[] = {
      {"within reach", 0x640000 - 0x28000, 0, true},
      {"out of reach", 0x640000 + 0x30000, 0, false},
      {"a menu is open", 0x640000, kFlagMenu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowLoopFight f({kv::test::PlainMemberRecord(1)}, {kv::test::PlainMonsterRecord(17)});
    BattleGlobals& g = f.h.g();
    f.h.header()[385] = 2;
    EnemyUnit* e = f.units->enemy(0);
    e->x = c.x;
    e->y = 0;
    e->z = 0x12C000;
    g.flags = c.flags;
    f.h.frame();
    EXPECT_EQ(g.state, c.ends ? kStateOver : kStateFight);
    EXPECT_EQ(g.outcome, c.ends ? kOutcomeEscapePoint : kOutcomeWon);
  }
}

TEST(BattleFrameLoop, TheTimeLimitCountsTicksAndEndsOnlyInAnUnpausedFrame) {
  FlowLoopFight f({kv::test::PlainMemberRecord(1)}, {kv::test::PlainMonsterRecord(17)});
  BattleGlobals& g = f.h.g();
  f.h.header()[385] = 3;
  g.time_limit_ticks = 3600;
  g.ticks = 2;
  f.h.frame();  // 3600 is not past the limit: counts on
  EXPECT_EQ(g.time_limit_ticks, 3602);
  EXPECT_EQ(g.state, kStateFight);

  g.flags = kFlagSpellCast;  // a spell runs: the count goes on past the limit, no end
  g.ticks = 3;
  f.h.frame();
  EXPECT_EQ(g.time_limit_ticks, 3605);
  EXPECT_EQ(g.state, kStateFight);

  g.flags = kFlagMenu;  // other flags: nothing counts
  const std::int16_t before = g.time_limit_ticks;
  f.h.frame();
  EXPECT_EQ(g.time_limit_ticks, before);
  EXPECT_EQ(g.state, kStateFight);

  g.flags = 0;  // the first frame with no flags ends it
  f.h.frame();
  EXPECT_EQ(g.state, kStateOver);
  EXPECT_EQ(g.outcome, kOutcomeTimeUp);
}

TEST(BattleFrameLoop, TheEndTimerStandsWhilePausedOrFrozen) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::int8_t hit_stop;
    std::int8_t after;
  };
  const Case cases[] = {
      {"runs by the ticks", 0, 0, 8},
      {"paused", kFlagPaused, 0, 10},
      {"hit stop", 0, 5, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowLoopFight f({kv::test::PlainMemberRecord(1)}, {kv::test::PlainMonsterRecord(17)});
    BattleGlobals& g = f.h.g();
    g.state = kStateOver;
    g.end_timer = 10;
    g.flags = c.flags;
    g.hit_stop = c.hit_stop;
    f.h.frame();
    EXPECT_EQ(g.end_timer, c.after);
    EXPECT_EQ(g.state, kStateOver);
  }
}

// The end-of-fight check runs when the end timer reaches 0: a member still acting (state above 15) or a pool
// sprite of someone in action holds the end for 2 more ticks; otherwise the result screen comes.
TEST(BattleFightEnd, AMemberStillActingHoldsTheEnd) {
  FlowLoopFight f;
  BattleGlobals& g = f.h.g();
  g.state = kStateOver;
  g.end_timer = 2;
  f.units->member(0)->state = 16;
  f.h.frame();
  EXPECT_EQ(g.state, kStateOver);
  EXPECT_EQ(g.end_timer, 2);
}

TEST(BattleFightEnd, WithNothingHoldingItTheResultScreenComes) {
  FlowLoopFight f;
  BattleGlobals& g = f.h.g();
  g.state = kStateOver;
  g.end_timer = 1;  // 1 - 2 ticks: -1, and the check sets it to 0, so it does not run again in the next frames
  f.units->member(0)->state = 15;
  f.h.frame();
  EXPECT_EQ(g.state, kStateResult);
  EXPECT_EQ(g.end_timer, 0);
  EXPECT_EQ(g.anchor_hold, 1);
  EXPECT_TRUE(result_screen_exists());
}

// The tables a held sprite may share: the member's own sprite set, the animation table of one of its killer-move
// files (section 0 of the file, the move's sprites draw from it), an enemy's set and the first anchor's set.
struct EndHoldTables {
  std::array<std::uint8_t, 8> member{}, move{}, enemy{}, anchor{}, loose{};
  SpriteSet member_set{}, enemy_set{}, anchor_set{}, loose_set{};
  SpriteSet* anchor_before = nullptr;
  BattleGlobals& g;
  PartyUnit* m;
  EnemyUnit* e;

  EndHoldTables(BattleGlobals& globals, PartyUnit* member_unit, EnemyUnit* enemy_unit)
      : g(globals), m(member_unit), e(enemy_unit) {
    member_set.animations = member;
    enemy_set.animations = enemy;
    anchor_set.animations = anchor;
    loose_set.animations = loose;
    m->sprite_set = &member_set;
    m->move_section[12 + 2] = move;  // killer-move slot 2's animation table
    if (e != nullptr) e->sprite_set = &enemy_set;
    anchor_before = g.anchors[0]->sprite_set;
    g.anchors[0]->sprite_set = &anchor_set;
  }
  ~EndHoldTables() {
    g.anchors[0]->sprite_set = anchor_before;
    m->sprite_set = nullptr;
    for (std::size_t k = 0; k < 4; ++k) m->move_section[12 + k] = {};
    if (e != nullptr) e->sprite_set = nullptr;
  }
};

// Puts pool sprite n in use with the set (null: no set) and runs the frame of the end-of-fight check.
void RunEndCheckWithSprite(FlowLoopFight& f, int n, SpriteSet* set) {
  BattleGlobals& g = f.h.g();
  Sprite* s = sprite_at(n);
  ASSERT_NE(s, nullptr);
  s->kind = 1;
  s->sprite_set = set;
  g.state = kStateOver;
  g.end_timer = 2;  // 2 - 2 ticks: the check runs this frame
  f.h.frame();
  s->kind = 0;
  s->sprite_set = nullptr;
}

TEST(BattleFightEnd, APoolSpriteOfSomeoneInActionHoldsTheEnd) {
  struct Case {
    const char* name;
    int sprite_index;
    int table;  // 0 member, 1 the member's killer-move slot 2, 2 enemy, 3 anchor, 4 loose, 5 and 6 slots 0 and 3
    bool enemy_out;
    bool holds;
  };
  const Case cases[] = {
      {"the member's own set", 24, 0, false, true},
      {"a killer-move animation table of the member", 295, 1, false, true},
      {"the table of killer-move slot 0", 60, 5, false, true},
      {"the table of killer-move slot 3", 60, 6, false, true},
      {"the enemy's set", 100, 2, false, true},
      {"the set of an enemy that is out", 100, 2, true, false},
      {"the first anchor's set", 40, 3, false, true},
      {"a set of nobody", 40, 4, false, false},
      {"an overlay sprite below 24", 23, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowLoopFight f({kv::test::PlainMemberRecord(1)}, {kv::test::PlainMonsterRecord(17)});
    BattleGlobals& g = f.h.g();
    EndHoldTables t(g, f.units->member(0), f.units->enemy(0));
    if (c.enemy_out) f.units->enemy(0)->removed = 1;
    SpriteSet move_set{};
    move_set.animations = t.move;
    if (c.table >= 5) {  // the same table in killer-move slot 0 or 3 instead of slot 2
      t.m->move_section[12 + 2] = {};
      t.m->move_section[c.table == 5 ? 12 : 15] = t.move;
    }
    SpriteSet* const sets[] = {&t.member_set, &move_set, &t.enemy_set, &t.anchor_set, &t.loose_set, &move_set, &move_set};
    RunEndCheckWithSprite(f, c.sprite_index, sets[c.table]);
    EXPECT_EQ(g.state, c.holds ? kStateOver : kStateResult);
    EXPECT_EQ(g.end_timer, c.holds ? 2 : 0);
  }
}

TEST(BattleFightEnd, ATableLessSpriteDoesNotWaitOnEmptyKillerMoveSlots) {
  // The member has no killer-move files (three of the four slots are empty); a sprite in use without a sprite set
  // never ends its animation, so matching its missing table to an empty slot would hold the end forever.
  FlowLoopFight f;
  BattleGlobals& g = f.h.g();
  EndHoldTables t(g, f.units->member(0), nullptr);
  RunEndCheckWithSprite(f, 60, nullptr);
  EXPECT_EQ(g.state, kStateResult);
  EXPECT_EQ(g.end_timer, 0);
}

// ---- The closing fade and the exit ----

TEST(BattleFightEnd, TheClosingFadeWaitsForTheCameraToSettle) {
  struct Case {
    const char* name;
    std::uint16_t mode;
    std::int32_t budget;
    bool fades;
  };
  const Case cases[] = {
      {"camera at rest", 0, 0x7FFFFF, true},
      {"camera moving, little left", 3, 0xB3FF, true},
      {"camera moving, more left", 3, 0xB400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowLoopFight f;
    BattleGlobals& g = f.h.g();
    ASSERT_NE(g.camera, nullptr);
    g.state = kStateResult;
    destroy_result_screen();
    g.camera->mode = c.mode;
    g.camera->budget = c.budget;
    g.flags = kFlagPaused;  // the camera does not move this frame
    f.h.frame();
    EXPECT_EQ(g.result_fade_started, c.fades ? 1 : 0);
    EXPECT_EQ(current_battle_fade() != nullptr, c.fades);
  }
}

// Starting the closing fade also fades the closing music out, over 180 vertical blanks, once it has started.
TEST(BattleFightEnd, TheClosingFadeFadesTheClosingMusicOut) {
  psyq::SoundDriver reference;
  psyq::snd_fade_out(reference, 180);
  for (const std::uint8_t music : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE(int{music});
    FlowLoopFight f;
    BattleGlobals& g = f.h.g();
    ASSERT_NE(g.sound, nullptr);
    g.state = kStateResult;
    destroy_result_screen();
    g.camera = nullptr;
    g.closing_music_started = music;
    g.sound->req_music_fade_out = 0;
    g.sound->music_fade_step = 0;
    f.h.frame();
    ASSERT_EQ(g.result_fade_started, 1);
    EXPECT_EQ(g.sound->req_music_fade_out, music);
    EXPECT_EQ(g.sound->music_fade_step, music != 0 ? reference.music_fade_step : 0);
  }
}

TEST(BattleFightEnd, TheClosingFadeStartsWithoutACamera) {
  FlowLoopFight f;
  BattleGlobals& g = f.h.g();
  g.state = kStateResult;
  destroy_result_screen();
  g.camera = nullptr;
  f.h.frame();
  EXPECT_EQ(g.result_fade_started, 1);
  EXPECT_NE(current_battle_fade(), nullptr);
}

// The closing sequence of a won fight plays once the result screen has passed its first two phases, unless
// the game header silences the battle music or the fight is on stage 51.
TEST(BattleFightEnd, TheClosingSequenceStartsOnceTheResultScreenIsPastItsFirstPhases) {
  struct Case {
    const char* name;
    std::uint8_t state, outcome, phase;
    std::int16_t stage;
    std::uint8_t silenced;
    bool starts;
  };
  const Case cases[] = {
      {"won, result screen in phase 2", kStateOver, kOutcomeWon, 2, 3, 0, true},
      {"won, in the result state", kStateResult, kOutcomeWon, 2, 3, 0, true},
      {"result screen still in phase 1", kStateOver, kOutcomeWon, 1, 3, 0, false},
      {"stage 51", kStateOver, kOutcomeWon, 2, 51, 0, false},
      {"the header silences the music", kStateOver, kOutcomeWon, 2, 3, 1, false},
      {"fled", kStateOver, kOutcomeFled, 2, 3, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowLoopFight f;
    BattleGlobals& g = f.h.g();
    g.state = c.state;
    g.outcome = c.outcome;
    g.stage = c.stage;
    f.h.header()[384] = c.silenced;
    g.flags = kFlagPaused;  // nothing else moves: no end timer, no victory or defeat test
    g.end_timer = 100;
    result_screen_create();
    ASSERT_NE(result_screen(), nullptr);
    result_screen()->phase = c.phase;
    g.closing_sequence = {'p', 'Q', 'E', 'S', 0, 0, 0, 1};
    g.closing_sequence.resize(32, 0);
    f.h.frame();
    EXPECT_EQ(g.closing_music_started, c.starts ? 1 : 0);
    ASSERT_NE(g.sound, nullptr);
    EXPECT_EQ(g.sound->song.data() == g.closing_sequence.data(), c.starts) << "the closing sequence plays";
  }
}

TEST(BattleLeave, AWonFightWithEveryMemberOutIsLost) {
  struct Case {
    const char* name;
    std::uint8_t removed;
    std::uint8_t outcome_before;
    std::uint16_t outcome_after;
  };
  const Case cases[] = {
      {"everyone knocked out", 1, kOutcomeWon, kOutcomeLost},
      {"one fled", 2, kOutcomeWon, kOutcomeWon},
      {"an escape-point end stays", 1, kOutcomeEscapePoint, kOutcomeEscapePoint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowLoopFight f;
    BattleGlobals& g = f.h.g();
    f.units->member(0)->removed = c.removed;
    g.outcome = c.outcome_before;
    f.h.header()[376] = 0xEE;
    f.h.header()[377] = 0xEE;
    EXPECT_EQ(f.h.exit(), 3100);
    EXPECT_EQ(f.h.header()[376] | (f.h.header()[377] << 8), c.outcome_after);
  }
}

TEST(BattleLeave, HandsThePreloadListAndBufferBackToTheField) {
  BattleHarness h;
  StartFlowLoopBattleFromField(h);
  BattleGlobals& g = h.g();
  ASSERT_EQ(g.preload_list.size(), 34u);
  for (std::size_t i = 0; i < 34; ++i) g.preload_list[i] = static_cast<std::uint8_t>(i + 1);
  g.preload_buffer = {9, 8, 7};
  EXPECT_EQ(h.exit(), 3100);
  const auto* list = static_cast<const std::uint8_t*>(game_context()->handoffs.find(kHandoffBattleResult2));
  const auto* buffer = static_cast<const std::uint8_t*>(game_context()->handoffs.find(kHandoffBattleResult));
  ASSERT_NE(list, nullptr);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[33], 34);
  EXPECT_EQ(buffer[0], 9);
  EXPECT_EQ(buffer[2], 7);
  EXPECT_TRUE(g.preload_list.empty());
  EXPECT_TRUE(g.preload_buffer.empty());
  // The cleanup emptied the task table and the window slots.
  EXPECT_EQ(g.task_count, 0);
  for (const DrawList* slot : g.window_slots) EXPECT_EQ(slot, nullptr);
}

TEST(BattleLeave, AFullHandoffStoreTakesNoResultBlock) {
  BattleHarness h;
  StartFlowLoopBattleFromField(h);
  // Blocks 2, 3, 4, 6 and 9 hold five slots; eleven more ids fill the store.
  std::array<std::uint8_t, 11> others{};
  for (std::int32_t id = 20; id < 31; ++id) {
    ASSERT_TRUE(game_context()->handoffs.put(&others[static_cast<std::size_t>(id - 20)], id));
  }
  h.g().preload_buffer = {1, 2, 3};
  kv::test::LogCapture log;
  EXPECT_EQ(h.exit(), 3100);
  EXPECT_EQ(game_context()->handoffs.find(kHandoffBattleResult2), nullptr);
  EXPECT_EQ(game_context()->handoffs.find(kHandoffBattleResult), nullptr);
  EXPECT_NE(log.text().find("[port] battle: the handoff store is full; block 12 is not handed back to the field"),
            std::string::npos)
      << log.text();
#ifdef KV_TEST_LEAK_CHECKER
  // The refused copies are freed, not lost.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// Vblanks the quit test lets pass before its quit.
int& FlowLoopQuitCountdown() {
  static int left = 0;
  return left;
}

TEST(BattleLeave, AQuitDuringAFrameLeavesWithoutTheExitButFreesTheBattle) {
  BattleHarness h;
  h.put_party_blocks();
  h.seal_inventory();
  h.put_field_state();
  h.install_program_image(kv::test::BattleProgramImage().math_tables());
  h.put_battle_handoff(FlowLoopConfig());
  h.header()[376] = 0xEE;
  h.header()[377] = 0xEE;
  FlowLoopQuitCountdown() = 5;  // a few frames in
  runtime::runtime_instance().vblank_observer = [] {
    if (--FlowLoopQuitCountdown() <= 0) throw runtime::QuitRequested{};
  };
  bool quit = false;
  try {
    battle_program_entry(game_context());
  } catch (const runtime::QuitRequested&) {
    quit = true;
  } catch (const ProgramSwitch&) {
  }
  runtime::runtime_instance().vblank_observer = nullptr;
  EXPECT_TRUE(quit);
  // No exit report: the outcome word is not written and no result block is handed back.
  EXPECT_EQ(h.header()[376], 0xEE);
  EXPECT_EQ(h.header()[377], 0xEE);
  EXPECT_EQ(game_context()->handoffs.find(kHandoffBattleResult2), nullptr);
  // What the battle made is released on the way out: its tasks, draw lists and camera.
  const BattleGlobals& g = h.g();
  EXPECT_EQ(g.task_count, 0);
  EXPECT_TRUE(g.draw_lists.empty());
  EXPECT_EQ(g.camera, nullptr);
  EXPECT_EQ(sprite_at(24), nullptr);
}

TEST(BattleFrameLoop, TicksAreTheVblanksSinceTheLastFrameClamped) {
  struct Case {
    const char* name;
    std::int64_t behind;  // how far last_vblank lies behind the count before the frame
    std::uint8_t flags;
    std::int32_t ticks;
  };
  const Case cases[] = {
      {"a slow frame is capped at 4", 50, 0, 4},
      {"a spell lets 6 through", 50, kFlagSpellCast, 6},
      {"a count that went back gives 1", -50, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowLoopFight f;
    BattleGlobals& g = f.h.g();
    g.state = kStateOver;  // counted, but not as fight ticks
    g.flags = c.flags;
    g.fight_frames = 0;
    g.last_vblank = static_cast<std::uint64_t>(static_cast<std::int64_t>(runtime::runtime_instance().vblank_count) -
                                               c.behind);
    const std::int32_t frames_before = g.battle_frames;
    f.h.frame();
    EXPECT_EQ(g.ticks, c.ticks);
    EXPECT_EQ(g.last_vblank, runtime::runtime_instance().vblank_count);
    EXPECT_EQ(g.battle_frames, frames_before + c.ticks);
    EXPECT_EQ(g.fight_frames, 0);
  }
}

TEST(BattleFrameLoop, ANormalFrameWaitsTwoVblanks) {
  BattleHarness h;
  StartFlowLoopBattle(h);
  h.frame();
  const std::uint64_t before = runtime::runtime_instance().vblank_count;
  h.frame();
  EXPECT_EQ(runtime::runtime_instance().vblank_count - before, 2u);
  EXPECT_EQ(h.g().ticks, 2);
}

TEST(BattleFrameLoop, ThePausedFrameCountsNoTicks) {
  FlowLoopFight f({kv::test::PlainMemberRecord(1)}, {kv::test::PlainMonsterRecord(17)});
  BattleGlobals& g = f.h.g();
  g.battle_frames = 100;
  g.fight_frames = 50;
  g.flags = kFlagPaused;
  f.h.frame();
  EXPECT_EQ(g.battle_frames, 100);
  EXPECT_EQ(g.fight_frames, 50);
  g.flags = 0;
  f.h.frame();
  EXPECT_EQ(g.battle_frames, 100 + g.ticks);
  EXPECT_EQ(g.fight_frames, 50 + g.ticks);
}

TEST(BattleFrameLoop, TheBackgroundIsTheStageColourScaledByTheSceneTint) {
  BattleHarness h;
  StartFlowLoopBattle(h);
  ViewGlobals& v = view_globals();
  v.background_colour = {200, 100, 10};
  v.colour_scale = {128, 192, 64};  // 1.0, 1.5, 0.5: 200, min(255, 150), 5
  v.colour_scale_target = v.colour_scale;
  h.frame();
  for (int buffer = 0; buffer < 2; ++buffer) {
    const psyq::DrawEnv* env = psyq::buffer_draw_env(buffer);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->bg_r, 200);
    EXPECT_EQ(env->bg_g, 150);
    EXPECT_EQ(env->bg_b, 5);
  }
  v.colour_scale = {255, 128, 128};  // 200 x 255 >> 7 = 398: capped at 255
  v.colour_scale_target = v.colour_scale;
  h.frame();
  EXPECT_EQ(psyq::buffer_draw_env(0)->bg_r, 255);
}

// Looking up at the sky (a view pitch of -1921..-126) shows the stage's alternate background colour when the stage
// has one and is drawn. The camera, paused, only hands its eye and look-at to the frame's view: eye 1,000 units
// before the look-at and 1,000 units below it looks 45 degrees up, a pitch of about -512; level gives 0;
// 1,000 units above gives about +512.
TEST(BattleFrameLoop, LookingUpShowsTheAlternateBackground) {
  struct Case {
    const char* name;
    std::int32_t look_y;  // whole units; the eye stands at (0, 0, -1000)
    std::uint8_t alt_flag, hidden;
    bool alternate;
  };
  const Case cases[] = {
      {"looking up", -1000, 1, 0, true},
      {"looking up, no alternate colour", -1000, 0, 0, false},
      {"looking up at a hidden stage", -1000, 1, 1, false},
      {"level", 0, 1, 0, false},
      {"looking down", 1000, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowLoopFight f;
    BattleGlobals& g = f.h.g();
    ViewGlobals& v = view_globals();
    v.background_colour = {10, 20, 30};
    v.alt_background_colour = {200, 100, 50};
    v.alt_background_flag = c.alt_flag;
    g.stage_hidden = c.hidden;
    g.flags = kFlagPaused;
    v.look_at_mode = 1;
    v.eye = {0, 0, -1000 * 4096};
    v.look_at = {0, c.look_y * 4096, 0};
    f.h.frame();
    const psyq::DrawEnv* env = psyq::buffer_draw_env(1);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->bg_r, c.alternate ? 200 : 10) << "pitch " << v.pitch;
    EXPECT_EQ(env->bg_b, c.alternate ? 50 : 30);
  }
}

// A task that fills two overlapping 4 x 4 squares in two draw lists during the frame: red at (102, 100) into one,
// blue at (100, 100) into the other.
class WindowOrderProbeTask : public Task {
 public:
  WindowOrderProbeTask(DrawList* red, DrawList* blue) : red_(red), blue_(blue) {}
  void update() override {
    square(*red_, 0x0000FF, 102);
    square(*blue_, 0xFF0000, 100);
  }

 private:
  static void square(DrawList& list, std::uint32_t bgr, std::uint32_t x) {
    auto* packet = static_cast<psyq::GpuPacket*>(psyq::packet_alloc(list.pool_slot, sizeof(psyq::GpuPacket) + 12));
    ASSERT_NE(packet, nullptr);
    packet->count = 3;
    std::uint32_t* words = psyq::packet_words(packet);
    words[0] = 0x60000000u | bgr;        // flat rectangle of any size
    words[1] = (100u << 16) | x;         // at (x, 100)
    words[2] = (4u << 16) | 4u;          // 4 x 4
    draw_list_link(list, packet);
  }
  DrawList* red_;
  DrawList* blue_;
};

// The window slots' ordering tables are drawn from slot 7 down to slot 0, so the list in the lower slot is drawn
// last, over the others: red in slot 0 covers the right half of blue in slot 7. (The battle's own lists leave their
// slots for this frame: the opening fade over the whole screen would cover both squares.)
TEST(BattleFrameLoop, TheLowestWindowSlotIsDrawnOnTop) {
  FlowLoopFight f;
  BattleGlobals& g = f.h.g();
  DrawList* lower = draw_list_new();
  DrawList* higher = draw_list_new();
  for (DrawList* list : {lower, higher}) {
    ASSERT_TRUE(psyq::packet_pool_claim_into(list->pool_slot, 256));
    ASSERT_TRUE(psyq::ot_slot_claim_into(list->ot_slot, 1));
  }
  const std::array<DrawList*, kWindowSlots> battle_slots = g.window_slots;
  g.window_slots.fill(nullptr);
  g.window_slots[0] = lower;
  g.window_slots[7] = higher;
  WindowOrderProbeTask probe(lower, higher);
  task_add(&probe, 4);
  f.h.frame();
  task_remove(&probe);
  g.window_slots = battle_slots;
  const auto& vram = psyq::gpu_state().vram;
  EXPECT_EQ(std::count(vram.begin(), vram.end(), std::uint16_t{0x001F}), 16) << "the red square, whole";
  EXPECT_EQ(std::count(vram.begin(), vram.end(), std::uint16_t{0x7C00}), 8) << "the blue square's left half";
}

TEST(BattleFrameLoop, TheDisplayComesOnWhenTheDelayRunsOut) {
  BattleHarness h;
  StartFlowLoopBattle(h);
  BattleGlobals& g = h.g();
  psyq::set_display_enabled(0);
  g.display_delay = 2;
  h.frame();
  EXPECT_EQ(g.display_delay, 1);
  EXPECT_FALSE(psyq::display_enabled());
  h.frame();
  EXPECT_EQ(g.display_delay, 0);
  EXPECT_TRUE(psyq::display_enabled());
}

// ---- battle_begin_victory, called by the enemy update too ----

TEST(BattleFightEnd, TheClosingPoseGoesToTheDecidingMemberOrARandomOneInAction) {
  struct Case {
    const char* name;
    int deciding_slot;  // -1: no deciding unit; an enemy's slot otherwise
    std::vector<int> members_in_action;
    std::vector<std::uint32_t> draws;
    std::uint8_t closing;
  };
  const Case cases[] = {
      // The first draw would give 1 (5 mod 4): none is made while the first candidate is in action.
      {"no deciding unit, slot 0 in action", -1, {0, 1}, {5}, 0},
      {"an enemy of slot 2 names party slot 2", 2, {0, 1, 2}, {5}, 2},
      {"an enemy of slot 5 is past the party slots", 5, {0, 3}, {5}, 0},
      // Slot 2 is out: draw until a slot in action comes (6 mod 4 = 2 out, 5 mod 4 = 1 out, 7 mod 4 = 3).
      {"redraws past slots that are out", 2, {0, 3}, {6, 5, 7}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<kv::test::PartyRecordBuilder> party;
    for (int s = 0; s < 4; ++s) party.push_back(kv::test::PlainMemberRecord(static_cast<std::int16_t>(s + 1)));
    FlowLoopFight f(party, {kv::test::PlainMonsterRecord(17), kv::test::PlainMonsterRecord(17),
                            kv::test::PlainMonsterRecord(17), kv::test::PlainMonsterRecord(17),
                            kv::test::PlainMonsterRecord(17), kv::test::PlainMonsterRecord(17)});
    for (int s = 0; s < 4; ++s) {
      bool in = false;
      for (int k : c.members_in_action) in = in || k == s;
      if (!in) f.units->member(s)->removed = 1;
    }
    SetFlowLoopDraws(c.draws);
    battle_begin_victory(c.deciding_slot < 0 ? nullptr : f.units->enemy(c.deciding_slot));
    EXPECT_EQ(f.h.g().closing_member, c.closing);
  }
}

TEST(BattleFightEnd, AVictoryWithEveryMemberOutGivesUpAfter32Draws) {
  FlowLoopFight f;
  BattleGlobals& g = f.h.g();
  f.units->member(0)->removed = 1;
  g.flags = kFlagSpellCast;
  g.all_flee = 1;
  SetFlowLoopDraws({});  // every draw gives slot 0, which is out
  const std::uint32_t before = runtime::rng_draw_count();
  battle_begin_victory(nullptr);
  EXPECT_GE(runtime::rng_draw_count() - before, 32u);  // the closing pose task draws after them
  EXPECT_EQ(g.closing_member, 255);
  // Won while a spell ran: the longer timers.
  EXPECT_EQ(g.end_timer, 120);
  EXPECT_EQ(g.slow_motion, 60);
  EXPECT_EQ(g.hit_stop, 20);
  EXPECT_EQ(g.state, kStateOver);
  EXPECT_EQ(g.all_flee, 0);
}

}  // namespace
}  // namespace kv::game::battle
