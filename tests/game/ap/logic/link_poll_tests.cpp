// The server link poll: slot joins with the right and the wrong seed, refusals, received items with gaps and
// repeats, DeathLinks, server texts, and the paced tracker values.
#include "game/ap/logic/link_poll.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/checks.h"
#include "game/ap/logic/give_queue.h"
#include "game/field/core/field_context.h"
#include "runtime/host/runtime.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::ap::logic {
namespace {

using kv::ap_net::LinkEvent;
using kv::test::ApFixture;
using kv::test::FakeLink;
using kv::test::J;
using kv::test::SeedBuilder;

constexpr const char* kSeedText = "48151623";  // SeedBuilder's seed
using kv::test::typical_location::kBoss;
using kv::test::typical_location::kChest;
using kv::test::typical_location::kGift;

// A typical seed with a FakeLink; events go in through `poll`.
struct Polled {
  ApFixture ap;
  // The seed goes in before the link is attached, and the log is cleared last, so a test can
  // compare the whole of `ap_lines` with what its own polls wrote.
  explicit Polled(const SeedBuilder& builder) {
    ap.apply(builder);
    ap.attach();
    // Tracker values go out in this state; with plain `Connected` a join sends none, as the title
    // and link test below shows.
    ap.link_record().state = kv::ap_net::SlotConnected;
    // Received items carry a player id, and this table turns it into the name kept in
    // `received_from`: id 2 becomes "Friend".
    ap.link_record().players = {{2, "Friend"}, {3, "Rival"}};
    ap.clear_log();
  }
  Polled() : Polled(SeedBuilder(2).typical()) {}
  // Queues the events behind whatever the link still holds and runs one poll over them. State
  // carries over between calls, so a second call acts as a later poll of the same session.
  void poll(std::vector<LinkEvent> events) {
    for (LinkEvent& e : events) ap.link_record().events.push_back(std::move(e));
    poll_link();
  }
};

// One location is known locally before the join, and the server reports four ids. The chest is
// already checked and 99 is unknown, which leaves the gift and the boss as the two checked
// elsewhere.
TEST(LinkPoll, JoinWithTheSeedResendsChecksAndTakesTheOnesMadeElsewhere) {
  Polled p;
  ASSERT_TRUE(send_check(kChest));  // checked offline
  // The goal is reached before the join, so the single goal report counted below must come from
  // the join itself.
  p.ap.state().progress.goal = true;
  p.ap.clear_log();
  LinkEvent joined = FakeLink::joined(kSeedText, 4, 7);
  joined.checked = {kChest, kGift, kBoss, 99};  // 99: not in the seed
  p.poll({joined});
  EXPECT_TRUE(p.ap.state().connected);
  EXPECT_EQ(p.ap.state().team, 4);
  EXPECT_EQ(p.ap.state().slot, 7);
  const std::vector<std::int64_t> all = {kChest, kGift, kBoss};
  EXPECT_EQ(p.ap.state().progress.checked, all);
  // The resend holds the merged list, including the two locations the server has just reported,
  // hence "sent 3 checks" in the log line.
  EXPECT_EQ(p.ap.link_record().checks, all);
  EXPECT_EQ(p.ap.link_record().goals, 1);
  // Of the two checked elsewhere only the boss's own item is handed over; the gift is another player's item.
  ASSERT_EQ(p.ap.state().give_queue.size(), 1u);
  EXPECT_EQ(p.ap.state().give_queue[0].location, kBoss);
  EXPECT_TRUE(p.ap.state().give_queue[0].found);
  EXPECT_EQ(p.ap.ap_lines(), std::vector<std::string>{"connected (slot 7): sent 3 checks, 2 checked elsewhere"});
  EXPECT_EQ(p.ap.state().notices.back(), "Archipelago: connected");
}

// The chest's item is the player's own, like the boss's in the test above, yet a chest opened
// elsewhere is marked without queueing its item.
TEST(LinkPoll, OwnChestsCheckedElsewhereAreOnlyMarked) {
  Polled p;
  LinkEvent joined = FakeLink::joined(kSeedText);
  joined.checked = {kChest};
  p.poll({joined});
  EXPECT_TRUE(location_checked(kChest));
  EXPECT_TRUE(p.ap.state().give_queue.empty());
}

TEST(LinkPoll, AnotherSeedStaysOfflineUntilTheRightOneJoins) {
  Polled p;
  // Cleared up front so that the check after the poll speaks for the DeathLink event alone.
  p.ap.state().deathlink_pending = false;
  // All three events arrive in one poll. The refusal has to take hold at the join, before the item
  // and the DeathLink behind it are handled.
  p.poll({FakeLink::joined("99999"), FakeLink::items({{7340001, 0}}), FakeLink::deathlink("Rival", "x")});
  EXPECT_FALSE(p.ap.state().connected);
  EXPECT_TRUE(p.ap.state().wrong_seed);
  EXPECT_TRUE(p.ap.state().received.empty());
  EXPECT_FALSE(p.ap.state().deathlink_pending);
  EXPECT_TRUE(p.ap.link_record().data.empty());  // no tracker values either
  EXPECT_EQ(p.ap.ap_lines(),
            std::vector<std::string>{"the server's seed is 99999, the seed file's 48151623: staying offline"});
  EXPECT_EQ(p.ap.state().notices.back(), "Archipelago: the server has another seed");
  // The same item comes again at index 0 and is now accepted: the refused one did not move the
  // next expected index.
  p.poll({FakeLink::joined(kSeedText), FakeLink::items({{7340001, 0}})});
  EXPECT_TRUE(p.ap.state().connected);
  EXPECT_FALSE(p.ap.state().wrong_seed);
  EXPECT_EQ(p.ap.state().received.size(), 1u);
}

TEST(LinkPoll, ItemsBeyondTheNextIndexAreLeftForTheFullList) {
  kv::test::FieldHarness field;  // the money the gifts go to
  SeedBuilder b(2);
  b.typical();
  // Item 800 + i gives i Dren, so the amount alone tells which item landed at which index.
  for (int i = 1; i <= 5; ++i) b.item(std::to_string(800 + i), J(R"({"kind": "dren", "amount": )" + std::to_string(i) + "}"));
  Polled p(b);
  // After indexes 0 and 1 the next expected one is 2. Item 805 comes with index 4, so 2 and 3 are
  // reported missing and 805 is dropped; storing it would put it at the wrong index.
  p.poll({FakeLink::items({{801, 0}, {802, 1}, {805, 4}})});
  EXPECT_EQ(p.ap.state().received.size(), 2u);  // no fillers
  EXPECT_TRUE(p.ap.logged("server items 2..3 missing"));
  // The list the client asks for after the gap: the known ones are skipped, the rest fill in order.
  p.ap.clear_log();
  p.poll({FakeLink::items({{801, 0}, {802, 1}, {803, 2}, {804, 3}, {805, 4}})});
  ASSERT_EQ(p.ap.state().received.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.ap.state().received[static_cast<std::size_t>(i)].amount, i + 1);
  EXPECT_EQ(p.ap.ap_lines().size(), 3u);  // items 2, 3 and 4
  EXPECT_EQ(p.ap.state().received_from[2], "Friend");
  // The give step hands them over in order.
  p.ap.clear_log();
  // Five calls are enough to hand over the five items. Other log lines may appear in between, so
  // just those starting with "given " are compared.
  for (int i = 0; i < 5; ++i) give_queued_items();
  std::vector<std::string> given;
  for (const std::string& line : p.ap.ap_lines()) {
    if (line.rfind("given ", 0) == 0) given.push_back(line);
  }
  const std::vector<std::string> want = {"given 1 Dren (server item 0)", "given 2 Dren (server item 1)",
                                         "given 3 Dren (server item 2)", "given 4 Dren (server item 3)",
                                         "given 5 Dren (server item 4)"};
  EXPECT_EQ(given, want);
}

TEST(LinkPoll, RepeatedItemsAddNothingAndUnknownOnesKeepTheirPlace) {
  Polled p;
  // The name holds an escape byte, which must not reach the log. The id has no entry in the seed's
  // item table.
  p.ap.link_record().items[123456] = "Strange\x1b[1mThing";
  // The unknown item is stored with the kind "unknown" instead of being skipped. Otherwise
  // 7340002, sent with index 2, would sit at 1 and later indexes would no longer match the
  // server's.
  p.poll({FakeLink::items({{7340001, 0}, {123456, 1}, {7340002, 2}}, 1)});
  ASSERT_EQ(p.ap.state().received.size(), 3u);
  EXPECT_EQ(p.ap.state().received[1].kind, "unknown");
  EXPECT_EQ(p.ap.state().received[1].ap_id, 123456);
  EXPECT_EQ(p.ap.state().received_from[0], "");  // the own slot (id 1)
  EXPECT_TRUE(p.ap.logged("server item 1: AP item 123456 is not in the seed's table"));
  for (const std::string& line : p.ap.ap_lines()) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  p.ap.clear_log();
  // Three items are held, so the next index is 3. Indexes 0 to 2 are repeats and -1 is below the
  // list: nothing is added and no line is logged.
  p.poll({FakeLink::items({{7340001, 0}, {123456, 1}, {7340002, 2}, {7340001, -1}})});
  EXPECT_EQ(p.ap.state().received.size(), 3u);
  EXPECT_TRUE(p.ap.ap_lines().empty());
}

TEST(LinkPoll, DeathLinksAndServerTexts) {
  {
    Polled p;  // the deathlink option is on
    LinkEvent print;
    print.kind = kv::ap_net::Print;
    // The control byte becomes a space in the log, and with the space already there the expected
    // line has two after "found".
    print.text = "Friend found\x07 a key";
    LinkEvent text;
    text.kind = kv::ap_net::Text;
    text.text = "connection lost";
    LinkEvent refused;
    refused.kind = kv::ap_net::SlotRefused;
    refused.text = "InvalidSlot";
    LinkEvent odd;
    // A kind the poll does not handle is passed over without a line; the exact comparison below
    // would show its text.
    odd.kind = 9;
    odd.text = "never";
    p.poll({FakeLink::deathlink("Rival", "fell"), print, text, refused, odd});
    EXPECT_TRUE(p.ap.state().deathlink_pending);
    const std::vector<std::string> want = {"DeathLink received from Rival: fell", "server says: Friend found  a key",
                                           "server: connection lost", "the server refused the slot: InvalidSlot"};
    EXPECT_EQ(p.ap.ap_lines(), want);
    EXPECT_EQ(p.ap.state().notices.back(), "Archipelago: refused (InvalidSlot)");
  }
  {
    Polled p(SeedBuilder(1).typical());  // no deathlink option: dropped without a line
    p.poll({FakeLink::deathlink("Rival", "fell")});
    EXPECT_FALSE(p.ap.state().deathlink_pending);
    EXPECT_TRUE(p.ap.ap_lines().empty());
  }
}

// The field's leader record for the tracker.
void set_leader(std::int32_t map, std::int32_t x, std::int32_t z, std::int32_t chapter, std::int32_t step) {
  // The setters write through the view into the field context's own record, which is where the
  // poll reads the tracker values from.
  const kv::game::field::BlockView leader = kv::game::field::field_context().leader;
  leader.set_u16(kv::game::field::leader::kCurrentMap, static_cast<std::uint32_t>(map));
  leader.set_s32(kv::game::field::leader::kPosX, x);
  leader.set_s32(kv::game::field::leader::kPosZ, z);
  // Offsets 0 and 4 of the record hold the chapter and the step, which come out in the
  // `av2_story_` value.
  leader.set_s32(0, chapter);
  leader.set_s32(4, step);
}

TEST(LinkPoll, TrackerValuesByMapKind) {
  struct Case {
    std::int32_t map;
    const char* value;
  };
  // Map 2 reports the leader's position along with its number, while map 7 reports the number
  // alone although the same position is set.
  const Case cases[] = {{2, R"({"map":2,"x":-40,"z":75})"}, {7, R"({"map":7})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    kv::test::FieldHarness field;
    Polled p;
    set_leader(c.map, -40, 75, 12, 300);
    // Team 0 and slot 3 of the join form the end of both keys, `_0_3`.
    p.poll({FakeLink::joined(kSeedText, 0, 3)});
    const std::vector<std::pair<std::string, std::string>> want = {{"av2_map_0_3", c.value},
                                                                   {"av2_story_0_3", R"({"chapter":12,"step":300})"}};
    EXPECT_EQ(p.ap.link_record().data, want);
    EXPECT_TRUE(p.ap.logged(std::string("tracker: av2_map_0_3 ") + c.value));
  }
}

TEST(LinkPoll, TrackerValuesArePacedAndLoggedPerMap) {
  kv::test::FieldHarness field;
  Polled p;
  // A reference to the runtime's own counter, which outlives this test; that is why it is set back
  // to 0 at the end.
  auto& vblank = kv::runtime::runtime_instance().vblank_count;
  vblank = 1000;
  set_leader(1, 0, 0, 1, 1);
  p.poll({FakeLink::joined(kSeedText)});
  EXPECT_EQ(p.ap.link_record().data.size(), 2u);
  // The position changes every vblank: it goes out once every 30 vblanks, with its latest state.
  for (int i = 1; i <= 60; ++i) {
    vblank = 1000 + static_cast<std::uint64_t>(i);
    set_leader(1, i, 0, 1, 1);
    poll_link();
  }
  const auto& data = p.ap.link_record().data;
  // Two values from the join at 1000, then the map value at 1030 and 1060, with x at 30 and 60.
  // The story value does not change and is not sent again.
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[2].second, R"({"map":1,"x":30,"z":0})");
  EXPECT_EQ(data[3].second, R"({"map":1,"x":60,"z":0})");
  int map_lines = 0;
  for (const std::string& line : p.ap.ap_lines()) map_lines += line.rfind("tracker: av2_map_", 0) == 0 ? 1 : 0;
  EXPECT_EQ(map_lines, 1);  // moves within one map are not logged
  vblank = 0;
}

TEST(LinkPoll, NoTrackerOnTheTitleOrWhileTheLinkIsDown) {
  kv::test::FieldHarness field;
  set_leader(5, 0, 0, 1, 1);
  {
    Polled p;
    // Program 0 stands for the title here: the join is polled with the link up, but no tracker
    // value goes out.
    p.ap.state().program = 0;
    p.poll({FakeLink::joined(kSeedText)});
    EXPECT_TRUE(p.ap.link_record().data.empty());
  }
  {
    Polled p;
    p.ap.link_record().state = kv::ap_net::Connected;
    p.poll({FakeLink::joined(kSeedText)});
    EXPECT_TRUE(p.ap.link_record().data.empty());
  }
}

TEST(LinkPoll, NothingWithoutASeedOrALink) {
  // No seed is applied, so the poll must leave the event in the link's queue instead of taking and
  // losing it.
  ApFixture ap;
  FakeLink& link = ap.attach();
  ap.link_record().events.push_back(FakeLink::joined(kSeedText));
  poll_link();
  EXPECT_EQ(link.record().events.size(), 1u);  // not taken
  EXPECT_FALSE(ap.state().connected);
}

}  // namespace
}  // namespace kv::game::ap::logic
