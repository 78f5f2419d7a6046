// Tests of the member join rules: the party's median level, the set losses of a lowered member, the moves
// forgotten above the new level, the raise through the battle's level-up, and the modes in which nothing happens.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/join_rules.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/units/level_rules.h"
#include "game/field/core/field_context.h"
#include "runtime/base/bytes.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::ap::logic {
namespace {

using kv::test::ApFixture;
using kv::test::FieldHarness;
using kv::test::J;
using kv::test::PartyRecordBuilder;
using kv::test::SeedBuilder;

// Eight status records with (member, level) per slot; member 0 leaves the slot empty.
std::vector<std::uint8_t> party(const std::vector<std::pair<int, int>>& slots) {
  // Slots past the end of the list stay all zero, so they read as member 0, empty. The caller may
  // give at most eight pairs, since the block has room for eight records of 96 bytes.
  std::vector<std::uint8_t> block(8 * 96, 0);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // The member word sits at byte 0 of a record and the level at byte 40. The cast keeps a
    // negative word's low 16 bits, so -3 is stored as 0xFFFD.
    runtime::store_u16le(block, i * 96, static_cast<std::uint16_t>(slots[i].first));
    runtime::store_u16le(block, i * 96 + 40, static_cast<std::uint16_t>(slots[i].second));
  }
  return block;
}

TEST(JoinRulesMedian, MedianOfTheOtherMembers) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> slots;
    // The slot index to skip, not a member id; -1 skips no slot.
    int left_out;
    std::int32_t median;
  };
  // In "four others" slot 4 is skipped, leaving 10, 20, 30 and 41, so the median is (20 + 30) / 2
  // = 25. With nobody left the result is 0, outside the 1 to 255 clamp, so a caller can tell it
  // from a real level.
  const std::vector<Case> cases = {
      {"nobody else", {{4, 30}}, 0, 0},
      {"four others", {{1, 10}, {2, 20}, {3, 30}, {5, 41}, {4, 99}}, 4, 25},
      {"cut toward zero", {{1, 3}, {2, 4}}, -1, 3},
      {"odd count", {{1, 3}, {2, 9}, {3, 50}}, -1, 9},
      {"bench join counts all eight", {{1, 3}, {2, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {6, 10}}, -1, 4},
      {"no member ids outside 1-12", {{13, 70}, {-3, 70}, {2, 8}}, -1, 8},
      {"clamped up", {{1, 0}}, -1, 1},
      {"clamped down", {{1, 300}}, -1, 255},
  };
  for (const Case& c : cases) EXPECT_EQ(party_median_level(party(c.slots), c.left_out), c.median) << c.name;
}

// Lowers one record from 52 to 48 and compares every value with its own floor. A value already
// under its floor is left as it is, never raised to it.
TEST(JoinRulesLevelDown, SetLossesDownToTheFloors) {
  PartyRecordBuilder member;
  member.id(4).level(52).hp(450, 1000, 90).mp(60, 25, 15);
  member.status_byte(42, 50).status_byte(66, 3);  // line 0 (one value); line 1 (floor 0)
  member.stats_byte(6, 40).stats_byte(8, 12);     // line 5 (floor 10)
  auto status = member.status();
  auto stats = member.stats();
  // Each line holds a range and an add. The loss is (range - 1 + 2 x add) x levels / 2, with a
  // range of 0 counted as 1.
  GrowthLines lines{};
  lines[0] = {0, 3};  // ((1 - 1) + 6) x 4 / 2 = 12
  lines[1] = {0, 3};
  lines[5] = {5, 0};  // (4 + 0) x 4 / 2 = 8
  member_level_down(status, stats, 48, lines);
  // 52 -> 48: 104 + 105 + 94 + 94 = 397 off each HP value above 100.
  EXPECT_EQ(runtime::s16le_or_zero(status, 40), 48);
  // The level is kept in two words, at bytes 38 and 40, and both must follow the change.
  EXPECT_EQ(runtime::s16le_or_zero(status, 38), 48);
  // 450 - 397 would be 53, so the floor of 100 holds; 1000 goes to 603, and 90 was already below
  // the floor.
  EXPECT_EQ(static_cast<std::int32_t>(runtime::load_u32le(status, 20).value_or(0)), 100);
  EXPECT_EQ(static_cast<std::int32_t>(runtime::load_u32le(status, 24).value_or(0)), 603);
  EXPECT_EQ(static_cast<std::int32_t>(runtime::load_u32le(status, 28).value_or(0)), 90);
  // Four levels take 20 MP: 60 becomes 40, 25 stops at the floor of 20, and 15 stays.
  EXPECT_EQ(runtime::s16le_or_zero(status, 32), 40);
  EXPECT_EQ(runtime::s16le_or_zero(status, 34), 20);
  EXPECT_EQ(runtime::s16le_or_zero(status, 36), 15);
  // 50 - 12 = 38. Byte 66 would go from 3 to -9 and stops at 0; in the stats record 40 - 8 = 32,
  // while 12 - 8 = 4 is held at 10.
  EXPECT_EQ(runtime::s16le_or_zero(status, 42), 38);
  EXPECT_EQ(runtime::s16le_or_zero(status, 66), 0);
  EXPECT_EQ(runtime::s16le_or_zero(stats, 6), 32);
  EXPECT_EQ(runtime::s16le_or_zero(stats, 8), 10);
  // The experience of level 48: the table's entry 47.
  std::array<std::int32_t, 256> table{};
  kv::game::battle::build_exp_table(table);
  EXPECT_EQ(static_cast<std::int32_t>(runtime::load_u32le(status, 16).value_or(0)), table[47]);

  // Small losses: range 5 and add 0 over 3 levels take 6.
  PartyRecordBuilder small;
  small.id(4).level(10).hp(500, 500, 500).status_byte(42, 30);
  auto s2 = small.status();
  auto t2 = small.stats();
  GrowthLines five{};
  five[0] = {5, 0};
  member_level_down(s2, t2, 7, five);
  EXPECT_EQ(runtime::s16le_or_zero(s2, 42), 24);
  // The HP steps for levels 7, 8 and 9 are 3k / 2 + 32 with the division cut: 42, 44 and 45.
  EXPECT_EQ(static_cast<std::int32_t>(runtime::load_u32le(s2, 20).value_or(0)), 500 - (42 + 44 + 45));

  // A target at or above the level, or below 1, changes nothing.
  const auto before = s2;
  // The record is at level 7 by now, so this target equals its level.
  member_level_down(s2, t2, 7, five);
  member_level_down(s2, t2, 0, five);
  EXPECT_EQ(s2, before);
  // A damaged record above level 255: no target past the experience table.
  runtime::store_u16le(s2, 40, 400);
  const auto high = s2;
  member_level_down(s2, t2, 300, five);
  EXPECT_EQ(s2, high);
}

class JoinRules : public ::testing::Test {
 protected:
  // Copies a built member into the field's party blocks, where a status record takes 96 bytes and
  // a stats record 208. ap_member_joined then finds it by slot number.
  void put(int slot, const PartyRecordBuilder& b) {
    const auto s = static_cast<std::size_t>(slot);
    std::copy(b.status().begin(), b.status().end(), FieldHarness::member_status().bytes.begin() + s * 96);
    std::copy(b.stats().begin(), b.stats().end(), FieldHarness::member_stats().bytes.begin() + s * 208);
  }
  std::int32_t status16(int slot, std::size_t off) { return FieldHarness::member_status().s16(slot * 96 + off); }
  std::uint8_t stats8(int slot, std::size_t off) { return FieldHarness::member_stats().u8(slot * 208 + off); }
  // The battle's copy of archive file 1981 with Dufrey's level list: move 1 at level 10, move 3 at level 25;
  // every growth pair zero.
  void install_tables() {
    namespace bt = kv::game::battle;
    auto& image = bt::battle_globals().kind5_image;
    // The image must reach past the level list written below; its zero fill also gives the zero
    // growth pairs.
    image.assign(0x80088100u - bt::kResultOverlayBase, 0);
    const bt::CharacterTables tables = bt::character_tables(4);
    ASSERT_EQ(tables.spell_table, 0u) << "Dufrey learns killer moves";
    const std::size_t at = tables.level_list - bt::kResultOverlayBase;
    // Pairs of level and move number, closed by a 0. Move numbers here count from 1, while the
    // known bytes from stats byte 60 count from 0, so move 3 is byte 62.
    const std::uint8_t list[] = {10, 1, 25, 3, 0};
    std::copy(std::begin(list), std::end(list), image.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // The battle globals outlive a test, so the image is emptied to keep these tables out of the
  // next one.
  void TearDown() override { kv::game::battle::battle_globals().kind5_image.clear(); }
  FieldHarness h;
  ApFixture ap;
};

PartyRecordBuilder dufrey_at_30() {
  PartyRecordBuilder b;
  b.id(4).level(30).hp(2000, 2000, 2000);
  b.stats_byte(60, 1).stats_byte(62, 1);        // moves 0 (level 10) and 2 (level 25) known
  b.stats_byte(144, 9);                         // uses of move 2
  // An equipped byte holds the move's index plus 1, which leaves 0 to mean an empty slot.
  b.stats_byte(204, 3).stats_byte(205, 1);      // equipped: move 2, move 0
  return b;
}

// The joiner's own slot is left out, so levels 10 and 20 give (10 + 20) / 2 = 15. That keeps the
// move of level 10 and drops the one of level 25.
TEST_F(JoinRules, OpenWorldLowersToTheMedianAndForgetsMovesAboveIt) {
  install_tables();
  ap.apply(SeedBuilder().option("world_mode", J("\"open_world\"")));
  put(0, PartyRecordBuilder().id(1).level(10));
  put(1, PartyRecordBuilder().id(2).level(20));
  put(2, dufrey_at_30());
  ap.clear_log();
  ap_member_joined(2);
  EXPECT_EQ(status16(2, 40), 15);
  EXPECT_EQ(stats8(2, 60), 1) << "move 0 (level 10) is kept";
  EXPECT_EQ(stats8(2, 62), 0) << "move 2 (level 25) is forgotten";
  EXPECT_EQ(stats8(2, 144), 0);
  EXPECT_EQ(stats8(2, 204), 0) << "its equipped slot is emptied";
  EXPECT_EQ(stats8(2, 205), 1);
  // HP: the sum of 3k / 2 + 32 for k = 15..29 is 971.
  EXPECT_TRUE(ap.logged("join level: Dufrey joins at level 15 (the party's median; their own 30): down, "
                        "HP 2000 -> 1029, 1 moves known"));
}

// The "hub" mode follows the same rule as "open_world". The only other member is at 20, so the
// climb from 5 passes level 10 but not 25.
TEST_F(JoinRules, OpenWorldRaisesToTheMedianThroughTheLevelUp) {
  install_tables();
  ap.apply(SeedBuilder().option("world_mode", J("\"hub\"")));
  put(0, PartyRecordBuilder().id(1).level(20));
  put(1, PartyRecordBuilder().id(4).level(5).hp(100, 100, 100));
  ap.clear_log();
  ap_member_joined(1);
  EXPECT_EQ(status16(1, 40), 20);
  EXPECT_EQ(status16(1, 38), 20);
  EXPECT_EQ(stats8(1, 60), 1) << "the move of level 10 is taught";
  bool up = false;
  for (const auto& line : ap.ap_lines()) {
    // Only the text up to the old HP is compared, which leaves the HP after the level-up open.
    if (line.rfind("join level: Dufrey joins at level 20 (the party's median; their own 5): up, HP 100 -> ", 0) == 0) {
      up = true;
    }
  }
  EXPECT_TRUE(up);
}

// The first joiner has no one to be measured against and keeps level 12; the second then meets a
// median of 12, equal to their own. Neither case changes a record.
TEST_F(JoinRules, AloneAtTheMedianAndLeftAlone) {
  install_tables();
  ap.apply(SeedBuilder().option("world_mode", J("\"open_world\"")));
  put(0, PartyRecordBuilder().id(4).level(12));
  ap_member_joined(0);
  EXPECT_TRUE(ap.logged("join level: Dufrey joins alone: their own level 12"));
  put(1, PartyRecordBuilder().id(5).level(12));
  ap_member_joined(1);
  EXPECT_TRUE(ap.logged("join level: Kaelor joins at their own level 12 (the party's median)"));
  ap.clear_log();
  put(2, PartyRecordBuilder().id(6).level(0));
  ap_member_joined(2);
  ap_member_joined(9);
  EXPECT_TRUE(ap.ap_lines().empty()) << "a level of 0 or a slot outside 0-7 is left alone";
}

// The same join in an open world would lower Dufrey to 10, the level of the only other member.
TEST_F(JoinRules, StoryModeKeepsTheLevel) {
  install_tables();
  ap.apply(SeedBuilder().option("world_mode", J("\"story\"")));
  put(0, PartyRecordBuilder().id(1).level(10));
  put(1, dufrey_at_30());
  ap.clear_log();
  ap_member_joined(1);
  EXPECT_EQ(status16(1, 40), 30);
  EXPECT_FALSE(ap.logged("join level: "));
}

TEST_F(JoinRules, BenchJoinCountsEveryPartySlot) {
  install_tables();
  ap.apply(SeedBuilder().option("world_mode", J("\"open_world\"")));
  put(0, PartyRecordBuilder().id(1).level(10));
  put(1, PartyRecordBuilder().id(2).level(20));
  PartyRecordBuilder bench = dufrey_at_30();
  auto status = bench.status();
  auto stats = bench.stats();
  // The joiner's records are passed in directly and are not in a party slot, so no slot is left
  // out: (10 + 20) / 2 = 15.
  ap_bench_member_joined(status, stats);
  EXPECT_EQ(runtime::s16le_or_zero(status, 40), 15);
  // The first 40 bytes end just before the level word at byte 40, so the level cannot be read from
  // this span.
  ap_bench_member_joined(std::span<std::uint8_t>(status).first(40), stats);  // too short a record: left alone
}

}  // namespace
}  // namespace kv::game::ap::logic
