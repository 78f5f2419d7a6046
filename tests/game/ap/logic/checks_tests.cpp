// Location checks and the goal: send_check, the script's flag, give and money hooks with placeholders, first
// drops, killer moves, boss encounters and the goal lists.
#include "game/ap/logic/checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/console_gifts.h"
#include "game/ap/logic/deathlink.h"
#include "game/ap/logic/logic_hooks.h"
#include "runtime/host/runtime.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::ap::logic {
namespace {

using kv::test::ApFixture;
using kv::test::J;
using kv::test::SeedBuilder;

using kv::test::typical_location::kBoss;
using kv::test::typical_location::kChest;
using kv::test::typical_location::kGift;
using kv::test::typical_location::kShop;
constexpr std::int64_t kKillerMove = 7350012;  // Velda (9), move 4, 50 uses

// A typical seed of `version` with a FakeLink attached and connected; the log starts empty.
struct Seeded {
  ApFixture ap;
  explicit Seeded(const SeedBuilder& builder, bool connected = true) {
    ap.apply(builder);
    ap.attach();
    ap.state().connected = connected;
    ap.clear_log();
  }
  explicit Seeded(int version = 2) : Seeded(SeedBuilder(version).typical()) {}
};

TEST(Checks, ChestFlagSendsItsCheckOnce) {
  Seeded s;
  ap_flag_set(120);
  ap_flag_set(120);
  ap_flag_set(121);  // no location
  EXPECT_EQ(s.ap.link_record().checks, std::vector<std::int64_t>{kChest});
  EXPECT_EQ(s.ap.state().progress.checked, std::vector<std::int64_t>{kChest});
  EXPECT_EQ(s.ap.ap_lines().size(), 1u);
  EXPECT_TRUE(location_checked(kChest));
  // Checked again: true, but no line and nothing sent.
  s.ap.clear_log();
  EXPECT_TRUE(send_check(kChest));
  EXPECT_TRUE(s.ap.ap_lines().empty());
  EXPECT_EQ(s.ap.link_record().checks.size(), 1u);
  EXPECT_FALSE(check_location(kChest));
}

TEST(Checks, UnknownLocationLogsAndSendsNothing) {
  Seeded s;
  EXPECT_FALSE(send_check(99));
  EXPECT_FALSE(console_check(99));
  EXPECT_FALSE(check_location(99));
  EXPECT_TRUE(s.ap.link_record().checks.empty());
  EXPECT_TRUE(s.ap.state().progress.checked.empty());
  EXPECT_EQ(s.ap.ap_lines().front(), "check 99: not a location of this seed");
}

TEST(Checks, AnotherPlayersItemIsAnnouncedOnlyWhenAsked) {
  {
    Seeded s;
    EXPECT_TRUE(console_check(kGift));
    EXPECT_EQ(s.ap.ap_lines(), std::vector<std::string>{"check 7350002 (Elder's gift): Hookshot for Friend"});
    ASSERT_EQ(s.ap.state().notices.size(), 1u);
    EXPECT_EQ(s.ap.state().notices.back(), "Sent Hookshot to Friend");
  }
  {
    Seeded s;
    EXPECT_TRUE(send_check(kGift, false));
    EXPECT_TRUE(s.ap.state().notices.empty());
  }
}

// The console's check stands for the find: the location's own item waits in the give queue, since the chest
// gives nothing once its location is checked; checking it again queues nothing more.
TEST(Checks, ConsoleCheckOfAnOwnItemQueuesTheItem) {
  Seeded s;
  EXPECT_TRUE(console_check(kChest));
  ASSERT_EQ(s.ap.state().give_queue.size(), 1u);
  EXPECT_EQ(s.ap.state().give_queue.front().location, kChest);
  EXPECT_TRUE(s.ap.state().give_queue.front().found);
  EXPECT_TRUE(console_check(kChest));
  EXPECT_EQ(s.ap.state().give_queue.size(), 1u);
  EXPECT_EQ(s.ap.link_record().checks, std::vector<std::int64_t>{kChest});
}

TEST(Checks, OfflineChecksStayInTheStateAndAreNotSent) {
  Seeded s(SeedBuilder(2).typical(), /*connected=*/false);
  EXPECT_TRUE(check_location(kChest));
  EXPECT_TRUE(s.ap.link_record().checks.empty());
  EXPECT_EQ(s.ap.state().progress.checked, std::vector<std::int64_t>{kChest});
}

TEST(Checks, NoSeedLetsTheGameGoItsOwnWay) {
  ApFixture ap;
  EXPECT_FALSE(send_check(kChest));
  EXPECT_FALSE(ap_give_item(1024));
  EXPECT_FALSE(ap_add_money(0xF00000));
  EXPECT_TRUE(ap_first_drop(3, 7));
  ap_flag_set(120);
  ap_battle_ended(540, 0);
  EXPECT_FALSE(encounter_won(540));
  EXPECT_EQ(check_killer_moves(), 0);
  EXPECT_TRUE(ap.ap_lines().empty());
}

TEST(Checks, PlaceholderRangesOfGiveAndMoney) {
  struct Case {
    bool money;
    std::int32_t value;
    bool swallowed;
    const char* line;  // the expected line, or empty for none
  };
  const Case cases[] = {
      {false, 1023, false, ""},
      {false, 10000, false, ""},
      {false, 1025, true, "give_item 1025: not a placeholder of this seed; nothing given"},
      {true, 0xEFFFFF, false, ""},
      {true, 0x1000000, false, ""},
      {true, 0xF00000, true, "add money 15728640: not a placeholder of this seed; nothing given"},
      {true, 0x7F000000, true, "add money 2130706432: not a placeholder of this seed; nothing given"},
      {true, 500, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Seeded s;
    EXPECT_EQ(c.money ? ap_add_money(c.value) : ap_give_item(c.value), c.swallowed);
    const std::vector<std::string> want = *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{};
    EXPECT_EQ(s.ap.ap_lines(), want);
    EXPECT_TRUE(s.ap.link_record().checks.empty());
  }
}

TEST(Checks, PlaceholderGiveIsSwallowedChecksAndQueuesWhatDidNotFit) {
  // No field blocks: the inventory has no room, so the own item waits in the give queue with its location.
  SeedBuilder b(2);
  b.typical();
  b.location(J(R"({"id": 7350020, "name": "Hidden chest", "check": {"type": "chest", "map": 10, "flag": 130},
                  "placeholder": 2000, "item": {"kind": "item", "name": "Potion", "game_id": 5, "count": 2}})"));
  Seeded s(b);
  kv::runtime::runtime_instance().vblank_count = 100;
  EXPECT_TRUE(ap_give_item(2000));
  EXPECT_EQ(s.ap.link_record().checks, std::vector<std::int64_t>{7350020});
  ASSERT_EQ(s.ap.state().give_queue.size(), 1u);
  EXPECT_EQ(s.ap.state().give_queue.back().location, 7350020);
  EXPECT_EQ(s.ap.state().give_queue.back().item.game_id, 5);
  EXPECT_TRUE(s.ap.logged("the inventory is full; "));
  // The message waits for the chest's window in this vblank.
  ASSERT_EQ(s.ap.state().deferred_messages.size(), 1u);
  EXPECT_EQ(s.ap.state().deferred_messages[0].rfind("Got ", 0), 0u);

  // The same placeholder again in this vblank gives nothing more.
  s.ap.clear_log();
  EXPECT_TRUE(ap_give_item(2000));
  EXPECT_EQ(s.ap.ap_lines(), std::vector<std::string>{"placeholder 2000 (Hidden chest) again in this vblank: ignored"});
  EXPECT_EQ(s.ap.state().give_queue.size(), 1u);

  // In a later vblank it works again, and the message no window took moves to the notices first.
  kv::runtime::runtime_instance().vblank_count = 101;
  EXPECT_TRUE(ap_give_item(2000));
  EXPECT_EQ(s.ap.state().give_queue.size(), 2u);
  EXPECT_EQ(s.ap.state().notices.size(), 1u);
  EXPECT_EQ(s.ap.link_record().checks.size(), 1u);  // checked once
  kv::runtime::runtime_instance().vblank_count = 0;
}

TEST(Checks, PlaceholderGivesItsOwnItemAtOnce) {
  kv::test::FieldHarness field;  // the game header holds the money
  Seeded s;
  const std::int32_t before = field.header().s32(0x18);
  EXPECT_TRUE(ap_give_item(1024));  // the shop slot's placeholder: 100 Dren of this slot
  EXPECT_EQ(field.header().s32(0x18), before + 100);
  EXPECT_TRUE(location_checked(kShop));
  EXPECT_TRUE(s.ap.state().give_queue.empty());
  EXPECT_EQ(s.ap.state().deferred_messages, std::vector<std::string>{"Got 100 Dren."});
}

TEST(Checks, ChestFlagAfterThePlaceholderDoesNothingMore) {
  SeedBuilder b(2);
  b.typical();
  b.location(J(R"({"id": 7350021, "name": "Far chest", "check": {"type": "chest", "map": 10, "flag": 131},
                  "placeholder": 2001, "item": {"player": 3, "player_name": "Other", "name": "Boots", "ap_id": 5}})"));
  Seeded s(b);
  EXPECT_TRUE(ap_give_item(2001));
  ap_flag_set(131);
  EXPECT_EQ(s.ap.link_record().checks, std::vector<std::int64_t>{7350021});
  EXPECT_EQ(s.ap.state().deferred_messages, std::vector<std::string>{"Sent Boots to Other."});
  EXPECT_TRUE(s.ap.state().notices.empty());  // not announced twice
}

TEST(Checks, FirstDropOfANewTypeIsTheCheckOnce) {
  SeedBuilder b(2);
  b.typical().option("enemy_dropsanity", kv::game::ap::Json::from_string("first_drop"));
  b.location(J(R"({"id": 7350030, "check": {"type": "drop", "enemy": 44}, "item": {"kind": "dren", "amount": 5}})"));
  Seeded s(b);
  EXPECT_TRUE(ap_first_drop(45, 3));  // no location for that type
  EXPECT_FALSE(ap_first_drop(44, 3));
  EXPECT_TRUE(ap_first_drop(44, 3));  // checked already: drops as usual
  EXPECT_EQ(s.ap.state().progress.first_drops, std::vector<std::int32_t>{44});
  EXPECT_EQ(s.ap.link_record().checks, std::vector<std::int64_t>{7350030});
  EXPECT_EQ(s.ap.state().give_queue.size(), 1u);
  EXPECT_TRUE(s.ap.logged("first drop of enemy type 44 (item 3): the check instead"));
}

TEST(Checks, KillerMoveCountersFromThePartyAndTheBench) {
  struct Case {
    bool on_bench;
    bool bench_option;
    std::int16_t count;
    bool sent;
  };
  const Case cases[] = {
      {false, true, 49, false}, {false, true, 50, true}, {true, true, 60, true}, {true, false, 60, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.on_bench << c.bench_option << c.count);
    kv::test::FieldHarness field;
    SeedBuilder b(4);
    b.typical().option("bench", kv::game::ap::Json::from_bool(c.bench_option));
    Seeded s(b);
    const std::size_t counter = 138 + 2 * 4;
    if (c.on_bench) {
      std::vector<std::uint8_t>& bench = s.ap.state().progress.bench;
      bench[304] = 9;  // place 9: Velda
      bench[304 + 96 + counter] = static_cast<std::uint8_t>(c.count);
    } else {
      field.member_status().set_u8(96, 9);  // slot 1: Velda
      field.member_stats().set_u8(208 + counter, static_cast<std::uint32_t>(c.count));
    }
    EXPECT_EQ(check_killer_moves(), c.sent ? 1 : 0);
    EXPECT_EQ(location_checked(kKillerMove), c.sent);
    if (c.sent) {
      EXPECT_TRUE(s.ap.logged("killer move: Velda move 4 used " + std::to_string(c.count) + " times (level 20 at 50)"));
      EXPECT_EQ(s.ap.state().give_queue.size(), 1u);  // the own trap waits as found
    }
  }
}

// The goal encounters: {goal.all, encounters won in order, goal reached after each}.
TEST(Checks, GoalEncounters) {
  {
    // No goal.all: one of the goal encounters is enough, flagged once.
    SeedBuilder b(2);
    b.typical().set("goal", J(R"({"encounters": [539, 540]})"));
    Seeded s(b);
    ap_battle_ended(540, 2);  // lost: nothing
    EXPECT_FALSE(s.ap.state().progress.goal);
    ap_battle_ended(540, 0);
    ap_battle_ended(539, 0);
    EXPECT_TRUE(s.ap.state().progress.goal);
    EXPECT_EQ(s.ap.link_record().goals, 1);
    EXPECT_TRUE(s.ap.state().progress.goal_won.empty());
    EXPECT_TRUE(s.ap.logged("goal: encounter 540 won"));
    EXPECT_TRUE(s.ap.state().final_boss_beaten);
  }
  {
    SeedBuilder b(2);
    b.typical().set("goal", J(R"({"encounters": [539, 540], "all": [10, 20]})"));
    Seeded s(b);
    ap_battle_ended(10, 0);
    EXPECT_TRUE(s.ap.logged("goal: encounter 10 won (goal_won 1, goal.all 2)"));
    EXPECT_FALSE(s.ap.state().progress.goal);
    EXPECT_TRUE(encounter_won(10));
    s.ap.clear_log();
    ap_battle_ended(10, 0);  // won twice: no second entry, no line
    EXPECT_EQ(s.ap.state().progress.goal_won.size(), 1u);
    EXPECT_FALSE(s.ap.logged("goal: "));
    ap_battle_ended(540, 0);  // not in goal.all
    EXPECT_FALSE(s.ap.state().progress.goal);
    ap_battle_ended(20, 0);
    EXPECT_TRUE(s.ap.state().progress.goal);
    EXPECT_TRUE(s.ap.logged("goal: every encounter of goal.all won"));
    EXPECT_EQ(s.ap.link_record().goals, 1);
  }
}

TEST(Checks, BossChecksByOutcomeAndTheStorysLosableBattles) {
  struct Case {
    int outcome;
    bool lose_allowed;
    bool sent;
    bool won;
  };
  const Case cases[] = {{0, false, true, true},   {4, false, true, false}, {2, true, true, false},
                        {2, false, false, false}, {1, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outcome << c.lose_allowed);
    Seeded s;  // goal.all [17]: the boss encounter is the goal too
    s.ap.state().lose_allowed = c.lose_allowed;
    s.ap.state().fell_by_deathlink = true;
    ap_battle_ended(17, c.outcome);
    EXPECT_EQ(location_checked(kBoss), c.sent);
    EXPECT_EQ(s.ap.state().give_queue.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(encounter_won(17), c.won);
    EXPECT_EQ(s.ap.state().progress.goal, c.won);
    EXPECT_FALSE(s.ap.state().lose_allowed);
    EXPECT_TRUE(s.ap.state().battle_ended);
    // A battle the story let the party lose clears the fall's flag: the game over that never comes sends nothing.
    EXPECT_EQ(s.ap.state().fell_by_deathlink, !c.lose_allowed);
    EXPECT_TRUE(s.ap.logged(std::string("encounter 17 ended: outcome ") + std::to_string(c.outcome) +
                            (c.lose_allowed ? ", the script lets the party lose" : ", a loss is a game over")));
  }
}

TEST(Checks, BeatingTheFinalBossDropsAPendingDeathLink) {
  Seeded s;
  s.ap.state().program = 2;
  ap_deathlink_received("Rival", "");
  ap_battle_ended(539, 0);
  EXPECT_FALSE(s.ap.state().deathlink_pending);
  EXPECT_TRUE(s.ap.logged("DeathLink from Rival dropped: the final boss is beaten"));
  s.ap.clear_log();
  ap_deathlink_received("Rival", "");  // and any later one is dropped in the ending
  EXPECT_TRUE(s.ap.logged("DeathLink from Rival dropped: in the ending"));
}

}  // namespace
}  // namespace kv::game::ap::logic
