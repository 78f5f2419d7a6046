// Tests of the level rules: the EXP table, the gains of a level in their order of draws, the level-up walk with a
// character's growth record, and the moves and spells the level lists teach (with the record bounds of the
// skill slots).
#include "game/battle/units/level_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "runtime/base/bytes.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/result_tables_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using test::PartyRecordBuilder;
using test::ResultTablesBuilder;
using test::RngDrawLog;

struct Member {
  UnitStats status;
  MemberStats stats;
  explicit Member(const PartyRecordBuilder& b) {
    std::copy(b.status().begin(), b.status().end(), status.bytes.begin());
    std::copy(b.stats().begin(), b.stats().end(), stats.bytes.begin());
  }
  std::int32_t stats16(std::size_t off) const { return runtime::s16le_or_zero(stats.bytes, off); }
  void set_stats16(std::size_t off, std::int16_t v) {
    runtime::store_u16le(stats.bytes, off, static_cast<std::uint16_t>(v));
  }
};

class LevelRules : public ::testing::Test {
 protected:
  void SetUp() override { h.set_up_party_and_math(); }
  // The battle's loaded copy of the 1981 image.
  void use_tables(const ResultTablesBuilder& tables) { battle_globals().kind5_image = tables.bytes(); }
  test::BattleHarness h;
};

TEST(LevelRulesExpTable, EntriesFollowTheLevelSteps) {
  std::array<std::int32_t, 256> table{};
  table[0] = 77;
  build_exp_table(table);
  EXPECT_EQ(table[0], 77) << "entry 0 is not written";
  struct Case {
    int level;
    std::int32_t step;  // table[level] - table[level - 1]
  };
  for (const Case c : {Case{1, 10}, Case{2, 25}, Case{11, 6 * 122}, Case{99, 14 * 9802}, Case{100, 15 * 10001},
                       Case{254, 15 * (254 * 254 + 1)}}) {
    const std::int32_t before = c.level == 1 ? 0 : table[static_cast<std::size_t>(c.level - 1)];
    EXPECT_EQ(table[static_cast<std::size_t>(c.level)] - before, c.step) << "level " << c.level;
  }
  EXPECT_EQ(table[2], 35);
  EXPECT_EQ(table[255], 0) << "entry 255 is not written";
}

TEST_F(LevelRules, GainsOfOneLevelInDrawOrder) {
  struct Case {
    const char* name;
    std::int16_t level;
    std::vector<std::uint32_t> draws;
    std::int32_t hp_start, sp_start;
    std::uint8_t bonus_flag;
    std::int16_t sp_bonus;
    std::int32_t hp_gain, mp_gain, sp_end, sp_counted;
    std::uint32_t draws_made;
  };
  const std::vector<Case> cases = {
      // L 10: h = 8 x 2 + 15 + 24, m = 1 + 4, c = rng_below(3) = 2, s = 10 + 2 - 1.
      {"level 10", 10, {5, 7, 2}, 500, 0, 0, 0, 55, 5, 11, 11, 3},
      // L 5: L x 3 = 15 is not above 29: c = 1 without a draw; s = 5 + 1 - 0.
      {"level 5", 5, {3, 2}, 500, 0, 0, 0, 31, 6, 6, 6, 2},
      // L 60: h = 8 x 1 + 86, m = 0 + 4, c = 40 mod 18 = 4, s = 60 + 4 - 9.
      {"level 60", 60, {1, 0, 40}, 500, 0, 0, 0, 94, 4, 55, 55, 3},
      // The header's SP bonus of 50 %: s = 11 + 5.
      {"sp bonus", 10, {5, 7, 2}, 500, 0, 1, 50, 55, 5, 16, 16, 3},
      // Without the header's bonus flag its SP bonus counts for nothing: s = 11.
      {"sp bonus, flag off", 10, {5, 7, 2}, 500, 0, 0, 50, 55, 5, 11, 11, 3},
      // The bonus is cut to whole points: 11 x 9 / 100 = 0.99 adds nothing.
      {"sp bonus below a point", 10, {5, 7, 2}, 500, 0, 1, 9, 55, 5, 11, 11, 3},
      // L 9: h = 8 x 1 + 13 + 24, m = 2 + 4, c = 2 without a draw, s = 9 + 2 - 1 = 10; 10 x 10 / 100 = 1 more.
      {"sp bonus of one point", 9, {1, 2}, 500, 0, 1, 10, 45, 6, 11, 11, 2},
      // SP at 998 gaining 6 ends at 999 and counts 1; HP at 9990 ends at 9999.
      {"caps", 5, {3, 2}, 9990, 998, 0, 0, 9, 6, 999, 1, 2},
  };
  for (const Case& c : cases) {
    Member m(PartyRecordBuilder().id(1).level(c.level).hp(c.hp_start, c.hp_start, c.hp_start).mp(50, 50, 50));
    m.set_stats16(kMemberSp, static_cast<std::int16_t>(c.sp_start));
    std::uint8_t* header = h.header();
    header[kHeaderBonusFlag] = c.bonus_flag;
    header[kHeaderSpBonus] = static_cast<std::uint8_t>(c.sp_bonus);
    LevelUpWork work;
    work.status = &m.status;
    work.stats = &m.stats;
    const RngDrawLog log = RngDrawLog::Scripted(c.draws);
    level_up_gains(work);
    EXPECT_EQ(log.count(), c.draws_made) << c.name;
    for (std::size_t off : {20u, 24u, 28u})
      EXPECT_EQ(m.status.s32(off), c.hp_start + c.hp_gain) << c.name << " " << off;
    for (std::size_t off : {32u, 34u, 36u}) EXPECT_EQ(m.status.s16(off), 50 + c.mp_gain) << c.name << " " << off;
    EXPECT_EQ(m.stats16(kMemberSp), c.sp_end) << c.name;
    EXPECT_EQ(work.exp_table[0], c.sp_counted) << c.name;
  }
}

TEST_F(LevelRules, ThreeLevelsEachFromTheLevelBefore) {
  ResultTablesBuilder tables;
  // Pair 0 draws rng_below(2) + 1; pair 1 gives 3 without a draw; pair 4 adds 200 (capped 255); pair 5 adds 5.
  tables.growth(1, {{{2, 1}, {0, 3}, {0, 0}, {0, 0}, {0, 200}, {0, 5}}});
  use_tables(tables);
  // EXP 85 = table[3]: levels 1 -> 2 -> 3 -> 4 (table[4] = 170 is not reached).
  Member m(PartyRecordBuilder().id(1).level(1).exp(85).hp(100, 100, 100).mp(10, 10, 10));
  m.status.set_s16(72, 100);
  m.status.set_s16(74, 100);
  LevelUpWork work;
  build_exp_table(work.exp_table);
  // Per level: h, m, growth pair 0 (level x 3 stays below 30: no SP draw).
  const RngDrawLog log = RngDrawLog::Scripted({0, 0, 1, 1, 1, 0, 2, 2, 1});
  EXPECT_EQ(result_member_gain(work, &m.status, &m.stats), 3);
  EXPECT_EQ(log.count(), 9u);
  // h: 25 (level 1), 8 + 3 + 24 = 35 (level 2), 16 + 4 + 24 = 44 (level 3); m: 4, 5, 6; s: 1, 2, 3.
  EXPECT_EQ(m.status.s32(28), 100 + 25 + 35 + 44);
  EXPECT_EQ(m.status.s16(34), 10 + 4 + 5 + 6);
  EXPECT_EQ(m.stats16(kMemberSp), 6);
  EXPECT_EQ(work.exp_table[0], 6);
  // Pair 0: 2, 1, 2; pair 1: 3 each level.
  EXPECT_EQ(m.status.s16(42), 5);
  EXPECT_EQ(m.status.s16(66), 9);
  EXPECT_EQ(m.status.s16(68), 9);
  EXPECT_EQ(m.status.s16(72), 255);
  EXPECT_EQ(m.status.s16(74), 255);
  EXPECT_EQ(m.stats16(6), 15);
  EXPECT_EQ(m.stats16(8), 15);
  EXPECT_EQ(m.status.s16(kStatusLevel), 4);
  EXPECT_EQ(m.status.s16(kStatusLevelCounter), 4);
}

TEST_F(LevelRules, TopLevelAndHeldCounterStop) {
  struct Case {
    const char* name;
    std::int16_t level, counter;
    int gained;
    std::int16_t level_after;
  };
  for (const Case c : {Case{"254 reaches 255 and stops", 254, 254, 1, 255}, Case{"at 255", 255, 255, 0, 255},
                       Case{"level 255 alone", 255, 10, 0, 255}, Case{"counter held at 255", 20, 255, 0, 20}}) {
    Member m(PartyRecordBuilder().id(1).level(c.counter, c.level).exp(999999999));
    LevelUpWork work;
    build_exp_table(work.exp_table);
    const RngDrawLog log;
    EXPECT_EQ(result_member_gain(work, &m.status, &m.stats), c.gained) << c.name;
    EXPECT_EQ(m.status.s16(kStatusLevel), c.level_after) << c.name;
    if (c.gained == 0) {
      EXPECT_EQ(log.count(), 0u) << c.name;
    }
  }
}

TEST_F(LevelRules, KillerMovesUpToTheLevelOnce) {
  ResultTablesBuilder tables;
  tables.level_list(4, {{1, 1}, {2, 3}, {5, 2}, {9, 4}});
  use_tables(tables);
  Member m(PartyRecordBuilder().id(4).level(5).flag_byte(2, 1).move_level(1, 77).move_level(2, 77).move_level(4, 77));
  LevelUpWork work;
  const std::int16_t* list = result_member_tables(work, &m.status, &m.stats);
  // Id 4: message base 5000 + 150; move 3 was learned before; move 4 needs level 9.
  EXPECT_EQ(list[0], 5150);
  EXPECT_EQ(list[1], 5151);
  EXPECT_EQ(list[2], 0);
  EXPECT_EQ(m.stats.bytes[60], 1);
  EXPECT_EQ(m.stats.bytes[61], 1);
  EXPECT_EQ(m.stats.bytes[63], 0);
  EXPECT_EQ(m.stats16(140), 0);
  EXPECT_EQ(m.stats16(142), 0);
  EXPECT_EQ(m.stats16(146), 77) << "a move beyond the level keeps its word";
}

TEST_F(LevelRules, MoveNumbersOutsideTheSkillSlotsAreSkipped) {
  ResultTablesBuilder tables;
  // Move 0 (slot -1), 33 and 200 lie outside the 32 skill slots; move 32 is the last slot.
  tables.level_list(1, {{1, 0}, {1, 200}, {1, 33}, {1, 32}});
  use_tables(tables);
  Member m(PartyRecordBuilder().id(1).level(10));
  for (std::size_t i = 0; i < m.stats.bytes.size(); ++i)
    m.stats.bytes[i] = static_cast<std::uint8_t>(i < 60 ? 0 : 0xA5);
  std::fill(m.stats.bytes.begin() + 60, m.stats.bytes.begin() + 92, 0);
  const MemberStats before = m.stats;
  LevelUpWork work;
  const std::int16_t* list = result_member_tables(work, &m.status, &m.stats);
  EXPECT_EQ(list[0], 5000 + 31);
  EXPECT_EQ(list[1], 0);
  for (std::size_t i = 0; i < m.stats.bytes.size(); ++i) {
    if (i == 91 || i == 202 || i == 203) continue;
    EXPECT_EQ(m.stats.bytes[i], before.bytes[i]) << "byte " << i;
  }
  EXPECT_EQ(m.stats.bytes[91], 1);
  EXPECT_EQ(m.stats16(202), 0);
}

TEST_F(LevelRules, LearnedListStopsAtItsSize) {
  ResultTablesBuilder tables;
  std::vector<ResultTablesBuilder::Pair> pairs;
  for (std::uint8_t move = 1; move <= 30; ++move) pairs.emplace_back(1, move);
  tables.level_list(1, pairs);
  use_tables(tables);
  Member m(PartyRecordBuilder().id(1).level(1));
  LevelUpWork work;
  const std::int16_t* list = result_member_tables(work, &m.status, &m.stats);
  EXPECT_EQ(list[23], 5000 + 23);
  EXPECT_EQ(list[24], 0) << "the list keeps its ending 0";
  EXPECT_EQ(m.stats.bytes[60 + 29], 1) << "moves past the list's room are still learned";
}

class LevelRulesSpells : public LevelRules {
 protected:
  void SetUp() override {
    h.put_party_blocks();
    battle_globals().game_header = h.header();
    // Id 2: spell table 0x8006B1B8, spell list 9 with 3 spells (the fourth id is past the count).
    h.install_program_image(
        test::BattleProgramImage().math_tables().spell_table(0x8006B1B8u, {10, 20, 30, 40}).spell_count(9, 3));
    ResultTablesBuilder tables;
    tables.level_list(2, {{1, 20}, {2, 40}, {3, 10}, {4, 99}}).level_list(4, {{1, 1}, {5, 3}});
    use_tables(tables);
  }
};

TEST_F(LevelRulesSpells, SpellsBySlotOfTheSpellTable) {
  Member m(PartyRecordBuilder().id(2).level(3).status_byte(kStatusSpellList, 9));
  LevelUpWork work;
  const std::int16_t* list = result_member_tables(work, &m.status, &m.stats);
  EXPECT_EQ(list[0], 20 + 999);
  EXPECT_EQ(list[1], 10 + 999);
  EXPECT_EQ(list[2], 0);
  EXPECT_EQ(m.stats.bytes[60], 1);
  EXPECT_EQ(m.stats.bytes[61], 1);
  EXPECT_EQ(m.stats.bytes[62], 0);
  EXPECT_EQ(m.stats.bytes[63], 0);
}

TEST_F(LevelRulesSpells, CharacterLevelSkills) {
  using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;
  EXPECT_EQ(character_level_skills(4), (Pairs{{1, 0}, {5, 2}}));
  // Spell 40 is past the count and 99 is not in the table: no pair for them.
  EXPECT_EQ(character_level_skills(2), (Pairs{{1, 1}, {3, 0}}));
  EXPECT_TRUE(character_level_skills(0).empty());
  EXPECT_TRUE(character_level_skills(13).empty());
  EXPECT_TRUE(character_level_skills(5).empty()) << "an empty level list";
}

// Outside a battle (the Archipelago logic) the battle's copy is empty: the tables come from the disc's file 1981.
TEST(LevelRulesOutsideBattle, TablesFromTheCachedImage) {
  test::BattleHarness h;
  ResultTablesBuilder tables;
  tables.level_list(4, {{2, 1}, {7, 3}}).level_list(11, {{4, 30}});
  const auto disc = test::InstallResultTables(
      test::BattleProgramImage().spell_table(0x8006B1FCu, {10, 30}).spell_count(12, 2), tables);
  ASSERT_TRUE(battle_globals().kind5_image.empty());
  using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;
  EXPECT_EQ(character_level_skills(4), (Pairs{{2, 0}, {7, 2}}));
  EXPECT_EQ(character_level_skills(11), (Pairs{{4, 1}}));
  Member m(PartyRecordBuilder().id(4).level(7));
  LevelUpWork work;
  const std::int16_t* list = result_member_tables(work, &m.status, &m.stats);
  EXPECT_EQ(list[0], 5150);
  EXPECT_EQ(list[1], 5152);
  EXPECT_EQ(list[2], 0);
  test::ClearBattleProgramImage();
}

}  // namespace
}  // namespace kv::game::battle
