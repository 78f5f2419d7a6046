// Tests of the result screen over a won fixture battle: the tally with the EXP share and bonuses, the recovery,
// the level-ups drawn from the fixture growth table with the moves learned, the pages that turn by themselves,
// the drops, and the screen of the other outcomes.
#include "game/battle/hud/result_screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/field/party/inventory.h"
#include "game/field/text/msg_system.h"
#include "psyq/frame_buffers.h"
#include "runtime/base/bytes.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/result_tables_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using test::PartyRecordBuilder;

// Recovery rate (stats i16 at 10) and EXP bonus percent (i16 at 28) of a member record.
PartyRecordBuilder ResultMember(std::int16_t id, std::int32_t exp, std::uint8_t recovery, std::uint8_t bonus) {
  return PartyRecordBuilder().id(id).level(1).exp(exp).stats_byte(10, recovery).stats_byte(28, bonus);
}

class ResultScreenRun : public ::testing::Test {
 protected:
  void SetUp() override {
    h.set_up_party_and_math();
    sprite_pool_create();
    test::ResultTablesBuilder tables;
    tables.level_list(4, {{1, 1}, {3, 2}, {4, 3}}).level_list(1, {{3, 1}});
    battle_globals().kind5_image = tables.bytes();
    field::text_options() = {};
  }
  void TearDown() override { field::text_options() = {}; }

  // A won fight: members of ids 4 and 1 with 10 % EXP bonus each (the first with recovery rate 80 and half its
  // HP and a tenth of its MP), a third member out of action; two enemies worth 50 + 40 EXP and 30 + 20 money.
  void won_fight() {
    units = test::MakeBattleUnits({ResultMember(4, 0, 80, 10).hp(1000, 1000, 500).mp(100, 100, 10),
                                   ResultMember(1, 0, 0, 10).hp(800, 800, 800).mp(50, 50, 50),
                                   ResultMember(5, 0, 80, 10).conditions(1).hp(700, 700, 0)},
                                  {PartyRecordBuilder().id(17), PartyRecordBuilder().id(18)});
    units->enemy_stats(0).set_s32(16, 50);
    units->enemy_stats(1).set_s32(16, 40);
    units->enemy(0)->reward = 30;
    units->enemy(1)->reward = 20;
    BattleGlobals& g = battle_globals();
    g.state = kStateResult;
    g.outcome = kOutcomeWon;
  }

  // One battle frame of the task table alone: new packet buffers, cleared window lists, the tasks.
  static void frame(std::int32_t ticks) { test::RunTaskFrame(ticks); }
  // Frames of `ticks` while the screen exists and `more` holds; the number run (at most `limit`).
  int run_while(const std::function<bool(const ResultScreen&)>& more, std::int32_t ticks, int limit = 5000) {
    int n = 0;
    while (n < limit && result_screen() != nullptr && more(*result_screen())) {
      frame(ticks);
      ++n;
    }
    return n;
  }

  test::BattleHarness h;
  std::unique_ptr<test::BattleUnits> units;
};

TEST_F(ResultScreenRun, VictoryTallyRecoveryLevelsAndMoves) {
  won_fight();
  create_result_screen();
  ResultScreen* s = result_screen();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->x, 160);
  EXPECT_EQ(s->width, 0);
  run_while([](const ResultScreen& r) { return r.phase < kResultTotals; }, 4);
  // 90 EXP over two standing members = 45; +10 % = 49 for the first, +10 % of 49 = 53 for the second (shown).
  EXPECT_EQ(s->exp, 53);
  EXPECT_EQ(s->money, 50);
  EXPECT_EQ(units->member_stats(0).s32(kStatusExp), 49);
  EXPECT_EQ(units->member_stats(1).s32(kStatusExp), 53);
  EXPECT_EQ(units->member_stats(2).s32(kStatusExp), 0);
  EXPECT_EQ(runtime::u32le_or_zero(std::span<const std::uint8_t>(h.header(), 32), kHeaderMoney), 50u);
  // Recovery 80 / 8 = 10 %: 100 HP and 10 MP for the first member.
  EXPECT_EQ(units->member_stats(0).s32(28), 600);
  EXPECT_EQ(units->member_stats(0).s16(36), 20);
  EXPECT_EQ(s->x, 44);
  EXPECT_EQ(s->width, 232);
  EXPECT_EQ(s->height, 42);

  run_while([](const ResultScreen& r) { return r.phase < kResultDropPages; }, 4);
  // The frame of phase 4 finds no drop and applies the level-ups. EXP 49 and 53 both reach level 3 (35) and not
  // level 4 (85): per level h and m (level x 3 below 30: no SP draw; growth ranges 0: no draws).
  const test::RngDrawLog log = test::RngDrawLog::Scripted({0, 0, 1, 1, 2, 2, 0, 1});
  frame(4);
  EXPECT_EQ(log.count(), 8u);
  EXPECT_EQ(s->phase, kResultLevelPages);
  EXPECT_EQ(s->level_ups, (std::array<std::int32_t, 4>{2, 2, 0, 0}));
  EXPECT_EQ(s->sp_gained, (std::array<std::int16_t, 4>{3, 3, 0, 0}));
  // First member: h = 0 + 1 + 24 and 8 + 3 + 24, m = 4 and 5. Second: h = 16 + 1 + 24 and 0 + 3 + 24, m = 6 and 5.
  EXPECT_EQ(units->member_stats(0).s32(28), 600 + 25 + 35);
  EXPECT_EQ(units->member_stats(0).s32(24), 1000 + 25 + 35);
  EXPECT_EQ(units->member_stats(0).s16(36), 20 + 4 + 5);
  EXPECT_EQ(units->member_stats(1).s32(28), 800 + 41 + 27);
  EXPECT_EQ(units->member_stats(1).s16(34), 50 + 6 + 5);
  EXPECT_EQ(units->member_stats(0).s16(kStatusLevel), 3);
  EXPECT_EQ(units->member_stats(1).s16(kStatusLevel), 3);
  EXPECT_EQ(units->member_stats(2).s16(kStatusLevel), 1);
  // Id 4 learns moves 1 and 2 (move 3 needs level 4); id 1 learns move 1.
  EXPECT_EQ(s->learned[0][0], 5150);
  EXPECT_EQ(s->learned[0][1], 5151);
  EXPECT_EQ(s->learned[0][2], 0);
  EXPECT_EQ(s->learned[1][0], 5000);
  EXPECT_EQ(s->learned[1][1], 0);
  EXPECT_EQ(units->member_record(0).bytes[60], 1);
  EXPECT_EQ(units->member_record(0).bytes[61], 1);
  EXPECT_EQ(units->member_record(0).bytes[62], 0);

  // The pages turn by themselves; the window shrinks and deletes itself.
  run_while([](const ResultScreen&) { return true; }, 4);
  EXPECT_EQ(result_screen(), nullptr);
}

TEST_F(ResultScreenRun, PagesTurnByThemselves) {
  struct Case {
    std::int32_t auto_frames;
    int frames;  // frames of one tick from the page's first wait until it leaves
  };
  for (const Case c : {Case{0, 361}, Case{100, 100}}) {
    won_fight();
    field::text_options().auto_advance_frames = c.auto_frames;
    create_result_screen();
    run_while([](const ResultScreen& r) { return r.phase < kResultTally; }, 1);
    // The tally frame is the totals page's first wait.
    const int waited = run_while([](const ResultScreen& r) { return r.leaving == 0; }, 1);
    EXPECT_EQ(waited, c.frames) << "auto " << c.auto_frames;
    destroy_result_screen();
    units.reset();
  }
}

TEST_F(ResultScreenRun, OtherOutcomeShowsOneMessageAndCloses) {
  won_fight();
  battle_globals().outcome = kOutcomeLost;
  create_result_screen();
  ResultScreen* s = result_screen();
  run_while([](const ResultScreen& r) { return r.phase < 1; }, 4);
  EXPECT_EQ(s->x, 88);
  EXPECT_EQ(s->y, 82);
  EXPECT_EQ(s->width, 144);
  EXPECT_EQ(s->height, 28);
  const int frames = run_while([](const ResultScreen&) { return true; }, 4);
  EXPECT_LT(frames, 200);
  EXPECT_EQ(result_screen(), nullptr);
  EXPECT_EQ(units->member_stats(0).s32(kStatusExp), 0) << "no EXP without a victory";
}

TEST_F(ResultScreenRun, NobodyStandingGetsNoExp) {
  units = test::MakeBattleUnits({ResultMember(4, 7, 0, 0).conditions(1), ResultMember(1, 9, 0, 0).conditions(4)},
                                {PartyRecordBuilder().id(17)});
  units->enemy_stats(0).set_s32(16, 50);
  battle_globals().state = kStateResult;
  create_result_screen();
  run_while([](const ResultScreen& r) { return r.phase < kResultTotals; }, 4);
  EXPECT_EQ(result_screen()->exp, 0);
  EXPECT_EQ(units->member_stats(0).s32(kStatusExp), 7);
  EXPECT_EQ(units->member_stats(1).s32(kStatusExp), 9);
}

TEST_F(ResultScreenRun, DropsByChanceWithThePartyBonus) {
  struct Case {
    const char* name;
    std::uint8_t reward_bits;
    std::vector<std::uint32_t> draws;
    std::vector<std::int16_t> dropped;
    std::uint32_t draws_made;
  };
  // Stats i16 at 4 averages 96 over the standing members: m = 96 / 16 - 7 = -1. Enemy 0: item 5 at 10 - 1;
  // enemy 1: item 7 at 0 - 1 (not above 0: no draw), else item 9 at 50 - 1. Doubled: 18, -2 and 98. Each item
  // put into the inventory draws its check salt right after its drop draw.
  const std::vector<Case> cases = {
      {"both drop", 0, {8, 0, 48, 0}, {5, 9}, 4},
      {"chances missed", 0, {9, 49}, {}, 2},
      {"doubled chances", 0x02, {17, 0, 97, 0}, {5, 9}, 4},
  };
  for (const Case& c : cases) {
    units =
        test::MakeBattleUnits({ResultMember(4, 0, 0, 0).stats_byte(4, 96), ResultMember(1, 0, 0, 0).stats_byte(4, 96),
                               ResultMember(5, 0, 0, 0).stats_byte(4, 255).conditions(1)},
                              {PartyRecordBuilder().id(17), PartyRecordBuilder().id(18)});
    units->enemy(0)->record_values = {5, 0};
    units->enemy(0)->record_bytes = {10, 0};
    units->enemy(1)->record_values = {7, 9};
    units->enemy(1)->record_bytes = {0, 50};
    BattleGlobals& g = battle_globals();
    g.state = kStateResult;
    g.item_bonus_bits = c.reward_bits;
    g.inventory = static_cast<std::uint8_t*>(game_context()->handoffs.find(kHandoffInventory));
    std::fill(g.inventory, g.inventory + field::inv::kBlockBytes, 0);
    create_result_screen();
    run_while([](const ResultScreen& r) { return r.phase < kResultDrops; }, 4);
    const test::RngDrawLog log = test::RngDrawLog::Scripted(c.draws);
    frame(4);
    ResultScreen* s = result_screen();
    EXPECT_EQ(log.count(), c.draws_made) << c.name;
    ASSERT_EQ(s->drop_count, c.dropped.size()) << c.name;
    const field::BlockView inventory{std::span<std::uint8_t>(g.inventory, field::inv::kBlockBytes)};
    for (std::size_t i = 0; i < c.dropped.size(); ++i) {
      EXPECT_EQ(s->drops[i], c.dropped[i]) << c.name;
      EXPECT_GE(field::inventory_find(inventory, c.dropped[i]), 0) << c.name;
    }
    destroy_result_screen();
    units.reset();
  }
}

TEST_F(ResultScreenRun, VictoryGradeFromFallenMembersAndTime) {
  struct Case {
    int fallen;
    std::int32_t frames;
    std::vector<std::uint32_t> draws;
    std::uint8_t grade;
    std::uint32_t draws_made;
  };
  // s = 2 (-3 fallen + 12, 11, 10, 9 or 7 by the frame count): above 22 grade 0; above 17 random_between(0, 2);
  // above 12 grade 1; above 7 random_between(1, 3); else grade 2.
  const std::vector<Case> cases = {
      {0, 0, {}, 0, 0},      // 24
      {0, 3600, {1}, 1, 1},  // 18: 0 + 1 mod 2
      {1, 900, {}, 1, 0},    // 16
      {1, 7200, {0}, 1, 1},  // 8: 1 + 0 mod 2
      {2, 1800, {1}, 2, 1},  // 8: 1 + 1 mod 2
      {2, 7200, {}, 2, 0},   // 2
  };
  for (const Case& c : cases) {
    std::vector<PartyRecordBuilder> party{ResultMember(4, 0, 0, 0), ResultMember(1, 0, 0, 0), ResultMember(5, 0, 0, 0)};
    for (int i = 0; i < c.fallen; ++i) party[static_cast<std::size_t>(2 - i)].conditions(1);
    units = test::MakeBattleUnits(party);
    BattleGlobals& g = battle_globals();
    g.battle_frames = c.frames;
    g.closing_member = 0;
    g.single_voice = 1;
    const test::RngDrawLog log = test::RngDrawLog::Scripted(c.draws);
    choose_victory_voices();
    EXPECT_EQ(g.victory_grade, c.grade) << "fallen " << c.fallen << " frames " << c.frames;
    EXPECT_EQ(log.count(), c.draws_made) << "fallen " << c.fallen << " frames " << c.frames;
    units.reset();
  }
}

}  // namespace
}  // namespace kv::game::battle
