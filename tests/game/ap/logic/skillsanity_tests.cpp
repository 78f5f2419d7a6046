// Tests of skillsanity: the switches, guild sets, the grotto prize, learn points, received skills and moves, the
// moves of a joining member and the shop's skill entries.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/ap/ap_hooks.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/skillsanity.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/units/level_rules.h"
#include "game/field/core/field_context.h"
#include "game/field/party/party_services.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/state_dump_offsets.h"

namespace kv::game::ap::logic {
namespace {

namespace fld = kv::game::field;
using kv::test::FieldHarness;
using kv::test::J;
using kv::test::SeedBuilder;

using kv::test::kStatsBytes;
using kv::test::kStatusBytes;
// Offsets into one member's stats record. There is a known byte per move index, then a 16-bit use
// count per index at 140 + 2 * index, then the equipped slots. The 32 counts end at 140 + 64 =
// 204, exactly where the slots begin. A slot byte holds the move index plus 1, with 0 for an empty
// slot.
constexpr std::size_t kMoveKnown = 60;
constexpr std::size_t kMoveUses = 140;
constexpr std::size_t kMoveSlots = 204;

constexpr std::int64_t kPrize = 7370001;      // learn, skill 46
constexpr std::int64_t kGuildA = 7370002;     // guild set 3
constexpr std::int64_t kGuildB = 7370003;     // guild set 3
constexpr std::int64_t kVeldaPoint = 7370004; // learn point Velda (9), index 4
constexpr std::int64_t kSkillShop = 7370005;  // shop 6 entry 1, "Skill: Float"

// The ids appear as plain digits in the JSON and must match the constants above. The order matters
// too: the shop test reaches its location as `locations[4]`.
SeedBuilder skill_seed() {
  SeedBuilder b(4);
  b.location(J(R"({"id": 7370001, "check": {"type": "learn", "skill": 46}, "item": {"kind": "skill", "skill": 12}})"));
  b.location(J(R"({"id": 7370002, "check": {"type": "guild", "set": 3}, "item": {"kind": "skill", "skill": 3}})"));
  b.location(J(R"({"id": 7370003, "check": {"type": "guild", "set": 3}, "item": {"kind": "skill", "skill": 4}})"));
  b.location(J(R"({"id": 7370004, "check": {"type": "learn", "character": "Velda", "index": 4},
                  "item": {"kind": "move", "character": 9, "index": 4}})"));
  b.location(J(R"({"id": 7370005, "check": {"type": "shop", "shop": 6, "index": 1}, "price": 900,
                  "item": {"kind": "skill", "skill": 46, "name": "Skill: Float"}})"));
  return b;
}

// A field with an empty party and the skill seed applied; each test picks the option value.
class Skillsanity : public ::testing::Test {
 protected:
  // Runs after the members `field` and `ap` are built, so each test starts with no one in the
  // party.
  Skillsanity() {
    kv::test::clear_party_records();
  }
  // Applies the seed afresh and only then sets the option, straight in the state. That is enough
  // because the option is read at each call. The log is cleared last so that tests see only the
  // lines their own calls write.
  void apply(std::int32_t option) {
    ap.apply(skill_seed());
    ap.state().seed.skillsanity = option;
    ap.clear_log();
  }
  // Writes the member word and, 40 bytes into the status record, the level. The cast keeps the
  // bits of a negative word: -9 is stored as 0xfff7.
  static void put(int slot, int word, int level = 1) {
    FieldHarness::member_status().set_u16(static_cast<std::size_t>(slot) * kStatusBytes,
                                          static_cast<std::uint16_t>(word));
    FieldHarness::member_status().set_u16(static_cast<std::size_t>(slot) * kStatusBytes + 40,
                                          static_cast<std::uint16_t>(level));
  }
  // A view into the party's own memory, not a copy, so a write through it is what the code under
  // test reads.
  static fld::BlockView stats(int slot) {
    return FieldHarness::member_stats().sub(static_cast<std::size_t>(slot) * kStatsBytes, kStatsBytes);
  }

  FieldHarness field;
  kv::test::ApFixture ap;
};

// The prize and Velda's point are both of type "learn" and differ only in what they name, a skill
// or a character with an index. The index must sort them apart, or the prize would be treated as a
// learn point.
TEST_F(Skillsanity, IndexKeepsGuildSetsLearnPointsAndTheGrottoPrizeApart) {
  apply(kSkillsanityInsanity);
  const SkillsanityIndex& index = skillsanity_index();
  EXPECT_EQ(index.trial_prize_location, kPrize);
  EXPECT_EQ(index.guild_set_locations[3], (std::vector<std::int64_t>{kGuildA, kGuildB}));
  // The prize's "learn" location is no learn point.
  ASSERT_EQ(index.learn_point_locations.size(), 1u);
  // Learn points are keyed by member * 256 + move index, so Velda's is 9 * 256 + 4 = 2308, the
  // same coding the progress uses for moves.
  EXPECT_EQ(index.learn_point_locations.at(9 * 256 + 4), kVeldaPoint);
}

TEST_F(Skillsanity, SwitchesFollowTheOptionValue) {
  struct Case {
    std::int32_t option;
    bool skills, specials;
  };
  const Case cases[] = {{kSkillsanityNone, false, false},
                        {kSkillsanitySkillsOnly, true, false},
                        {kSkillsanitySpecialOnly, false, true},
                        {kSkillsanityInsanity, true, true}};
  // The seed is applied once; inside the loop only the option changes, which shows that the
  // switches don't keep an earlier answer.
  apply(kSkillsanityNone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ap.state().seed.skillsanity = c.option;
    EXPECT_EQ(skillsanity_skills_on(), c.skills);
    EXPECT_EQ(skillsanity_specials_on(), c.specials);
    // 1 means a location still to be checked, -1 that the point is not a location's business. The
    // third answer, 0 for a point already checked, is covered by the learn point test.
    EXPECT_EQ(skillsanity_learn_point_open(9, 4), c.specials ? 1 : -1);
  }
  // The option is still at the last case, with both switches on, so only the inactive state can
  // turn them off.
  ap.state().active = false;
  EXPECT_FALSE(skillsanity_skills_on());
  EXPECT_FALSE(skillsanity_specials_on());
}

// The set number is the flag minus 700, so 703 is set 3, which has two locations, and 702 is set
// 2, which has none but is still logged with 0 checks. 699 and 712 belong to no set and must leave
// no line, as must 703 while skills are off.
TEST_F(Skillsanity, GuildSetFlagSendsTheSetsChecksOnlyWithSkillsOn) {
  struct Case {
    std::int32_t option, flag;
    const char* line;  // empty: nothing logged
    bool checked;
  };
  const Case cases[] = {
      {kSkillsanitySpecialOnly, 703, "", false},
      {kSkillsanityInsanity, 702, "skillsanity: guild set 2 bought (flag 702): 0 checks", false},
      {kSkillsanityInsanity, 699, "", false},
      {kSkillsanityInsanity, 712, "", false},
      {kSkillsanitySkillsOnly, 703, "skillsanity: guild set 3 bought (flag 703): 2 checks", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    // Applied anew for each case, so checks and log lines from one case can't satisfy or spoil the
    // next.
    apply(c.option);
    skillsanity_guild_set_bought(c.flag);
    if (*c.line == '\0') {
      EXPECT_TRUE(ap.ap_lines().empty());
    } else {
      EXPECT_TRUE(ap.logged(c.line));
    }
    EXPECT_EQ(location_checked(kGuildA), c.checked);
    EXPECT_EQ(location_checked(kGuildB), c.checked);
  }
}

TEST_F(Skillsanity, GrottoPrizeIsACheckOnlyWithSkillsOn) {
  apply(kSkillsanitySpecialOnly);
  EXPECT_FALSE(skillsanity_trial_prize());
  EXPECT_FALSE(location_checked(kPrize));
  apply(kSkillsanitySkillsOnly);
  // Applying the seed put the prize hook in the field's party hooks.
  ASSERT_EQ(fld::party_ap_hooks().skillsanity_trial_prize, &skillsanity_trial_prize);
  // Called through the hook and not by name, so the test also covers the path the field code
  // takes.
  EXPECT_TRUE(fld::party_ap_hooks().skillsanity_trial_prize());
  EXPECT_TRUE(location_checked(kPrize));
  EXPECT_TRUE(ap.logged("skillsanity: the Proving Grotto prize (Float) is a check"));
  // The hook table is shared by the process, so the pointer is taken out again before the next
  // test.
  remove_skillsanity_hooks();
}

// The return value tells the caller whether the point belongs to a location. It therefore stays
// true after the check was sent; otherwise the second visit would teach the move after all.
TEST_F(Skillsanity, LearnPointsSendTheirCheckOnceAndThenStayClosed) {
  apply(kSkillsanitySpecialOnly);
  EXPECT_FALSE(skillsanity_learn_point_reached(9, 5));  // no location there
  EXPECT_FALSE(skillsanity_learn_point_reached(0, 4));
  // Open before the visit, 0 after it.
  EXPECT_EQ(skillsanity_learn_point_open(9, 4), 1);

  EXPECT_TRUE(skillsanity_learn_point_reached(9, 4));
  EXPECT_TRUE(location_checked(kVeldaPoint));
  EXPECT_TRUE(ap.logged("skillsanity: Velda's learn point 4 reached"));
  EXPECT_EQ(skillsanity_learn_point_open(9, 4), 0);

  // Checked: still the location's (the move stays unlearned), without a second line.
  ap.clear_log();
  EXPECT_TRUE(skillsanity_learn_point_reached(9, 4));
  skillsanity_learn_point_used(9, 4);
  EXPECT_TRUE(ap.ap_lines().empty());

  // Applying the seed again reopens the point, so the call that was silent just above now sends
  // the check and logs it. Using an item has its own wording in the log.
  apply(kSkillsanityInsanity);
  skillsanity_learn_point_used(9, 4);
  EXPECT_TRUE(location_checked(kVeldaPoint));
  EXPECT_TRUE(ap.logged("skillsanity: Velda's item learn point 4 used"));

  apply(kSkillsanitySkillsOnly);
  EXPECT_FALSE(skillsanity_learn_point_reached(9, 4));
}

// The list must not grow with a repeated skill, while the log shows every arrival, so the two are
// checked separately.
TEST_F(Skillsanity, AReceivedSkillIsListedOnceAndLoggedEachTime) {
  apply(kSkillsanitySkillsOnly);
  EXPECT_FALSE(ap_skill_listed(12));
  skill_received(12);
  skill_received(12);
  EXPECT_EQ(ap.state().progress.skills, std::vector<std::int32_t>{12});
  EXPECT_TRUE(ap_skill_listed(12));
  EXPECT_EQ(ap.ap_lines(), (std::vector<std::string>{"skillsanity: skill 12 may be learned",
                                                      "skillsanity: skill 12 may be learned"}));
}

TEST_F(Skillsanity, AReceivedMoveReachesThePartyTheBenchOrWaits) {
  apply(kSkillsanitySpecialOnly);
  put(2, -9);  // Velda set aside still counts as in the party
  // Move 6 is known from the start with a use count of 33, at offset 2 * 6 in the counts.
  // Receiving it again must not reset that count, while the new move 4 starts at 0.
  stats(2).set_u8(kMoveKnown + 6, 1);
  stats(2).set_u16(kMoveUses + 12, 33);
  skillsanity_move_received(9, 4);
  skillsanity_move_received(9, 6);  // known already: keeps its count
  EXPECT_EQ(stats(2).u8(kMoveKnown + 4), 1);
  EXPECT_EQ(stats(2).u16(kMoveUses + 8), 0);
  EXPECT_EQ(stats(2).u16(kMoveUses + 12), 33);
  EXPECT_TRUE(ap.logged("skillsanity: Velda knows move 4"));

  // Minari (12) on bench place 1: only that place's stats record changes.
  std::vector<std::uint8_t>& bench = ap.state().progress.bench;
  // Sets the low byte of the member word at bench place 1; the high byte is already 0. A bench
  // record holds the status part first and the stats part after it, which is why the known byte
  // below is reached through kStatusBytes.
  bench[kPartyRecordBytes] = 12;
  skillsanity_move_received(12, 3);
  EXPECT_EQ(bench[kPartyRecordBytes + kStatusBytes + kMoveKnown + 3], 1);
  EXPECT_TRUE(ap.logged("skillsanity: Minari knows move 3 (on the bench)"));

  skillsanity_move_received(5, 1);
  EXPECT_TRUE(ap.logged("skillsanity: Kaelor's move 1 waits for their join"));
  // A second copy of a waiting move must not be listed twice.
  skillsanity_move_received(5, 1);
  skillsanity_move_received(13, 1);  // out of range: nothing
  skillsanity_move_received(5, 32);
  // The list keeps each valid move in order of arrival, including those already handed to the
  // party or the bench, so it is a record of what was received and not a queue of what is still
  // owed.
  EXPECT_EQ(ap.state().progress.moves, (std::vector<std::int32_t>{9 * 256 + 4, 9 * 256 + 6, 12 * 256 + 3, 5 * 256 + 1}));
}

// The sync works on the stats part of a joining member, passed with the member and the level. It
// picks that member's moves out of the received list and ignores the others: 5 * 256 + 1 and 5 *
// 256 + 7 apply here, 9 * 256 + 2 does not.
TEST_F(Skillsanity, AJoiningMemberKnowsItsReceivedMoves) {
  apply(kSkillsanitySpecialOnly);
  ap.state().progress.moves = {5 * 256 + 1, 5 * 256 + 7, 9 * 256 + 2};
  std::vector<std::uint8_t> record(kStatsBytes, 0);
  record[kMoveKnown + 7] = 1;
  record[kMoveUses + 14] = 9;
  skillsanity_sync_moves(record, 5, 10);
  EXPECT_EQ(record[kMoveKnown + 1], 1);
  EXPECT_EQ(record[kMoveUses + 14], 9);  // known before: its count stays
  EXPECT_EQ(record[kMoveKnown + 2], 0);  // another member's move
  // Both received moves are counted as known, also move 7, which the record had before. The seed's
  // one learn point is Velda's, so the other two counts are 0.
  EXPECT_TRUE(ap.logged("skillsanity: Kaelor at level 10: 0 learn points checked, 0 moves to find, 2 received known"));

  // 204 bytes end exactly where the equipped slots would begin. The length has to be checked
  // before anything is written, and nothing may be logged.
  std::vector<std::uint8_t> short_record(kMoveSlots, 0);
  ap.clear_log();
  skillsanity_sync_moves(short_record, 5, 10);  // too short for the move slots: untouched
  EXPECT_TRUE(ap.ap_lines().empty());
}

// Dufrey's (4) level list in the battle's copy of the result tables: move indexes 1, 3 and 5 at levels 5, 20, 30.
class SkillsanityLevels : public Skillsanity {
 protected:
  // The list is made of pairs, a level and then the move index plus 1, and ends with a 0. The pair
  // 5, 2 means move 1 at level 5, and 20, 4 means move 3 at level 20.
  void install_list(std::initializer_list<std::uint8_t> list) {
    namespace bt = kv::game::battle;
    auto& image = bt::battle_globals().kind5_image;
    // The image stands for memory that starts at kResultOverlayBase, so a table's position in it
    // is its address minus that base. It must be large enough for the list's address plus its
    // length, as the copy doesn't check.
    image.assign(0x80088100u - bt::kResultOverlayBase, 0);
    const bt::CharacterTables tables = bt::character_tables(4);
    // The tests rely on this member having a level list and no spell table.
    ASSERT_EQ(tables.spell_table, 0u);
    std::copy(list.begin(), list.end(),
              image.begin() + static_cast<std::ptrdiff_t>(tables.level_list - bt::kResultOverlayBase));
  }
  // The image is global and would otherwise be seen by later tests.
  void TearDown() override { kv::game::battle::battle_globals().kind5_image.clear(); }
  void apply_with_points(std::initializer_list<int> indexes) {
    SeedBuilder b(4);
    std::int64_t id = 7380000;
    // The id is raised before use, so the first index listed gets 7380001 and the second 7380002,
    // whatever the move numbers are.
    for (const int index : indexes) {
      b.location(J(R"({"id": )" + std::to_string(++id) + R"(, "check": {"type": "learn", "character": 4, "index": )" +
                   std::to_string(index) + R"(}, "item": {"kind": "move", "character": 4, "index": )" +
                   std::to_string(index) + "}}"));
    }
    ap.apply(b);
    ap.state().seed.skillsanity = kSkillsanitySpecialOnly;
    ap.clear_log();
  }
};

// At level 10 only move 1 has been reached, so its check is sent and move 3's is not. Neither has
// been received, so both are forgotten and count as the 2 moves to find. Move 5 lies at level 30
// but has no location, and the sync leaves it alone.
TEST_F(SkillsanityLevels, AJoiningMemberChecksReachedPointsAndForgetsUnreceivedMoves) {
  install_list({5, 2, 20, 4, 30, 6, 0});
  apply_with_points({1, 3});
  std::vector<std::uint8_t> record(kStatsBytes, 0);
  for (const int move : {1, 3, 5}) record[kMoveKnown + static_cast<std::size_t>(move)] = 1;
  record[kMoveUses + 2] = 4;
  // Forgetting a move must also empty its slot, or the member could go on using it. Slots 2 and 4
  // name moves 1 and 3 and become 0; slot 6 names move 5 and stays.
  record[kMoveSlots] = 2;      // move 1 equipped
  record[kMoveSlots + 1] = 4;  // move 3 equipped
  record[kMoveSlots + 2] = 6;  // move 5 equipped
  skillsanity_sync_moves(record, 4, 10);
  EXPECT_TRUE(location_checked(7380001));   // level 5 reached
  EXPECT_FALSE(location_checked(7380002));  // level 20 not yet
  EXPECT_EQ(record[kMoveKnown + 1], 0);
  EXPECT_EQ(record[kMoveUses + 2], 0);
  EXPECT_EQ(record[kMoveKnown + 3], 0);
  EXPECT_EQ(record[kMoveKnown + 5], 1);  // no location: left as it was
  EXPECT_EQ((std::vector<std::uint8_t>(record.begin() + kMoveSlots, record.begin() + kMoveSlots + 4)),
            (std::vector<std::uint8_t>{0, 0, 6, 0}));
  EXPECT_TRUE(ap.logged("skillsanity: Dufrey at level 10: 1 learn points checked, 2 moves to find, 0 received known"));
}

// Move 1 comes first in the list and has no location, so it is granted at level 1 although the
// list says level 5. Move 3 has a location and stays unknown, and its check, 7380001, waits for
// level 20.
TEST_F(SkillsanityLevels, TheListsFirstMoveWithoutALocationIsKnownAtAnyLevel) {
  install_list({5, 2, 20, 4, 0});
  apply_with_points({3});
  std::vector<std::uint8_t> record(kStatsBytes, 0);
  skillsanity_sync_moves(record, 4, 1);
  EXPECT_EQ(record[kMoveKnown + 1], 1);
  EXPECT_EQ(record[kMoveKnown + 3], 0);
  EXPECT_FALSE(location_checked(7380001));
}

TEST_F(Skillsanity, ShopListShowsOwnSkillAndMoveSlotsWithTheirPrice) {
  apply(kSkillsanitySkillsOnly);
  // Both values are preset to something the shop would not show, so the checks prove that the call
  // wrote them.
  std::string name = "unchanged";
  std::int32_t price = -5;
  EXPECT_TRUE(ap_shop_list(6, 1, 77, name, price));
  EXPECT_EQ(name, "Float");
  EXPECT_EQ(price, 900);

  struct Case {
    const char* item_name;
    const char* kind;
    std::int32_t price;
    bool own, listed;
    const char* shown;
  };
  // Only the exact prefix "Skill: " with its space is cut off: "Skill:Float" stays whole, and the
  // bare prefix leaves an empty name that is still listed. An ordinary item, a price of -1 and a
  // location that is not the player's own are each turned down.
  const Case cases[] = {
      {"Skill:Float", "skill", 10, true, true, "Skill:Float"}, {"Skill: ", "skill", 10, true, true, ""},
      {"Whirl", "move", 10, true, true, "Whirl"},              {"Tonic", "item", 10, true, false, ""},
      {"Float", "skill", -1, true, false, ""},                 {"Float", "skill", 10, false, false, ""},
  };
  // The fifth location of skill_seed, shop 6 entry 1. It is edited in place, which works because
  // the shop lookup reads the live seed each time.
  SeedLocation& location = ap.state().seed.locations[4];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item_name);
    location.item.name = c.item_name;
    location.item.kind = c.kind;
    location.price = c.price;
    location.own = c.own;
    name = "unchanged";
    EXPECT_EQ(ap_shop_list(6, 1, 77, name, price), c.listed);
    if (c.listed) EXPECT_EQ(name, c.shown);
  }
  ap.state().checked_set.insert(kSkillShop);
  EXPECT_FALSE(ap_shop_list(6, 1, 77, name, price));
}

}  // namespace
}  // namespace kv::game::ap::logic
