// Tests of the give step: server items and queue records one at a time, partial gives that leave a set-aside rest,
// set-aside records that never block what comes after them, and the debug console's queued gifts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/gifts.h"
#include "game/ap/logic/give_queue.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::ap::logic {
namespace {

using kv::test::ApFixture;
using kv::test::FieldHarness;
using kv::test::SeedBuilder;
namespace fld = kv::game::field;

// The id goes into the low ten bits of an inventory entry, so it must stay below 1024. It also
// lies below 100, so none of the filler ids, 100 to 999, makes a second rope stack.
constexpr std::int32_t kRope = 40;

SeedItem queued_items(std::int32_t game_id, std::int32_t count, const std::string& name) {
  SeedItem item;
  item.kind = "item";
  item.game_id = game_id;
  item.count = count;
  item.name = name;
  return item;
}

// Every inventory entry full of other items, except entry 0 that holds `rope_units` ropes.
void fill_inventory(int rope_units) {
  const fld::BlockView inventory = FieldHarness::inventory();
  for (int i = 0; i < fld::kInventoryEntries; ++i) {
    // Entry 0 is kept for the ropes, which lets a test change their room by rewriting the word at
    // offset 0.
    const int id = i == 0 ? kRope : 100 + i % 900;
    const int count = i == 0 ? rope_units : fld::kInventoryMaxCount;
    // An entry is two bytes: the id in bits 0 to 9, the count above them. Eighteen ropes give 40 +
    // 18 * 1024 = 18472.
    inventory.set_u16(static_cast<std::size_t>(2 * i), static_cast<std::uint32_t>(id | (count << 10)));
    fld::inventory_refresh_check(inventory, i);
  }
}

// A zero word counts as a free entry, whichever item was there before.
void free_entry(int i) { FieldHarness::inventory().set_u16(static_cast<std::size_t>(2 * i), 0); }

class GiveQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ap.apply(SeedBuilder());
    // Drops whatever applying the seed logged, because tests here read log lines by index or
    // expect none.
    ap.clear_log();
  }
  // The two lists run in parallel, so an item and its sender must be pushed together. An empty
  // sender leaves the "from" part out of the notice.
  void receive(const SeedItem& item, const std::string& from) {
    ap.state().received.push_back(item);
    ap.state().received_from.push_back(from);
  }
  FieldHarness h;
  ApFixture ap;
};

TEST_F(GiveQueue, FiveUnitsOfWhichTwoFitLeaveASetAsideThreeGivenOnceThereIsRoom) {
  // A stack holds 20, so 18 ropes leave room for two of the five, and no other entry is free for
  // the remaining three.
  fill_inventory(18);
  receive(queued_items(kRope, 5, "Rope"), "Ana");
  give_queued_items();
  ApState& s = ap.state();
  // The index moves on although three ropes are still owed: the rest now lives in the give queue,
  // and the server item must not be given again.
  EXPECT_EQ(s.progress.received_index, 1);
  const auto lines = ap.ap_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "given 2 x Rope of 5 x Rope (server item 0)");
  EXPECT_EQ(lines[1], "server item 0 waits in the give queue");
  EXPECT_EQ(lines[2].rfind("no room for 3 x Rope in the inventory: set aside, the queue goes on (1 set aside)", 0),
            0u);
  ASSERT_EQ(s.give_queue.size(), 1u);
  EXPECT_EQ(s.give_queue.front().item.count, 3);
  EXPECT_EQ(s.give_queue.front().location, -1);
  EXPECT_TRUE(s.give_queue.front().set_aside);
  // The rest keeps its sender, which the later notice needs.
  EXPECT_EQ(s.give_queue.front().from, "Ana");
  ASSERT_EQ(s.notices.size(), 2u);
  EXPECT_EQ(s.notices[0], "Received 2 x Rope from Ana");
  EXPECT_EQ(s.notices[1], "Inventory full: 3 x Rope waiting");

  // Still no room: the step gives nothing and the record stays.
  ap.clear_log();
  // A failed retry is silent, so a full inventory does not fill the log with a line at each step.
  give_queued_items();
  EXPECT_EQ(s.give_queue.size(), 1u);
  EXPECT_TRUE(ap.ap_lines().empty());

  // Room again (the stack was used up): the rest goes in whole.
  FieldHarness::inventory().set_u16(0, 0);
  give_queued_items();
  EXPECT_TRUE(s.give_queue.empty());
  EXPECT_TRUE(ap.logged("given 3 x Rope (set aside until there was room)"));
  EXPECT_EQ(s.notices.back(), "Received 3 x Rope from Ana");
}

TEST_F(GiveQueue, SetAsideRecordsWithoutRoomDoNotBlockTheReceivedList) {
  fill_inventory(20);
  ApState& s = ap.state();
  for (int i = 0; i < 2; ++i) {
    PendingGift gift;
    gift.item = queued_items(kRope, 1, "Rope");
    // Marked by hand, as a failed give would leave it, so the step can pass over both records and
    // still reach the received list.
    gift.set_aside = true;
    give_queue_push(gift);
  }
  SeedItem dren;
  // Dren needs no inventory entry, so it can be given while the inventory is full.
  dren.kind = "dren";
  dren.amount = 50;
  receive(dren, "Ana");
  give_queued_items();
  EXPECT_EQ(s.progress.received_index, 1);
  EXPECT_EQ(s.give_queue.size(), 2u);
  EXPECT_TRUE(ap.logged("given 50 Dren (server item 0)"));
  ASSERT_EQ(s.notices.size(), 1u);
  EXPECT_EQ(s.notices.front(), "Received 50 Dren from Ana");
}

TEST_F(GiveQueue, OneThingPerStepInServerOrderWithNoticesByKind) {
  ApState& s = ap.state();
  SeedItem skill;
  skill.kind = "skill";
  skill.skill = 3;
  SeedItem ambush;
  ambush.kind = "trap";
  ambush.trap = "ambush";
  receive(queued_items(kRope, 1, "Rope"), "");
  receive(skill, "Bo");
  receive(ambush, "Cy");
  give_queued_items();
  EXPECT_EQ(s.progress.received_index, 1);
  ASSERT_EQ(s.notices.size(), 1u);
  EXPECT_EQ(s.notices.back(), "Received Rope");
  give_queued_items();
  EXPECT_EQ(s.progress.received_index, 2);
  // The index has moved but the notice count has not: the skill was given without a notice.
  EXPECT_EQ(s.notices.size(), 1u) << "a received skill shows no notice";
  give_queued_items();
  EXPECT_EQ(s.notices.back(), "Trap from Cy: an ambush!");
  // A fourth call finds the index at the end of the list, 3 of 3, and leaves it there.
  give_queued_items();
  EXPECT_EQ(s.progress.received_index, 3) << "nothing more to give";
}

// Items that give nothing must still move the index, or they would hold up the items behind them.
// Each one is logged, but the player sees no notice.
TEST_F(GiveQueue, UnknownKindsAndFillersMoveTheIndexOnQuietly) {
  SeedItem unknown;
  unknown.kind = "unknown";
  unknown.game_id = 0;
  receive(unknown, "Ana");
  SeedItem filler;
  filler.kind = "";
  receive(filler, "");
  give_queued_items();
  give_queued_items();
  EXPECT_EQ(ap.state().progress.received_index, 2);
  EXPECT_TRUE(ap.state().notices.empty());
  EXPECT_TRUE(ap.logged("given item 0 (server item 0)"));
  EXPECT_TRUE(ap.logged("given item 0 (server item 1)"));
}

TEST_F(GiveQueue, GiveStepGivesWhenNobodyWaitsToJoin) {
  receive(queued_items(kRope, 1, "Rope"), "Ana");
  // Goes through give_step instead of calling give_queued_items directly; with nobody waiting to
  // join, the outcome is the same.
  give_step();
  EXPECT_EQ(ap.state().progress.received_index, 1);
  EXPECT_EQ(ap.state().notices.back(), "Received Rope from Ana");
}

TEST_F(GiveQueue, QueuedOwnFindGoesBeforeTheReceivedListAndSaysGot) {
  ApState& s = ap.state();
  PendingGift gift;
  gift.item = queued_items(kRope, 1, "Rope");
  // The found mark turns the notice from "Received" into "Got" and leaves out a sender.
  gift.found = true;
  gift.location = 7350001;
  give_queue_push(gift);
  receive(queued_items(kRope, 1, "Rope"), "Ana");
  give_queued_items();
  EXPECT_TRUE(s.give_queue.empty());
  // The queued record used up this step, so the server's rope is still to come.
  EXPECT_EQ(s.progress.received_index, 0);
  EXPECT_EQ(s.notices.back(), "Got Rope");
}

TEST_F(GiveQueue, RoomMeansAShortStackOrAFreeEntry) {
  fill_inventory(20);
  EXPECT_FALSE(inventory_has_room(kRope));
  FieldHarness::inventory().set_u16(0, static_cast<std::uint32_t>(kRope | (19 << 10)));
  EXPECT_TRUE(inventory_has_room(kRope));
  // No stack of id 41 exists, so the one place left in the rope stack does not help; it needs a
  // free entry.
  EXPECT_FALSE(inventory_has_room(kRope + 1));
  free_entry(500);
  EXPECT_TRUE(inventory_has_room(kRope + 1));
}

TEST_F(GiveQueue, QueueGiftLogsTheQueueLength) {
  queue_gift(queued_items(kRope, 2, "Rope"), "console");
  SeedItem dren;
  dren.kind = "dren";
  dren.amount = 5;
  queue_gift(dren, "");
  // The length in the line counts the gift just queued: 1 after the first, 2 after the second.
  EXPECT_TRUE(ap.logged("received 2 x Rope from console (queued, 1 waiting)"));
  EXPECT_TRUE(ap.logged("received 5 Dren (queued, 2 waiting)"));
  EXPECT_EQ(ap.state().give_queue.front().location, -1);
  EXPECT_FALSE(ap.state().give_queue.front().found);
}

}  // namespace
}  // namespace kv::game::ap::logic
