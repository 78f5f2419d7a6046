// Tests of received items and traps: every kind of give_seed_item with its effect on the party, the rest records
// of the give queue, the set-aside banners and the texts of items.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/gifts.h"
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

// Byte offset of the party's money in the header block, read and written as a signed 32-bit value.
constexpr std::size_t kMoneyAt = 0x18;

SeedItem make(const std::string& kind) {
  SeedItem item;
  item.kind = kind;
  return item;
}

// Leaving the name empty makes the texts fall back to the number, as in "item 12".
SeedItem items(std::int32_t game_id, std::int32_t count, const std::string& name = "") {
  SeedItem item = make("item");
  item.game_id = game_id;
  item.count = count;
  item.name = name;
  return item;
}

// Only the status trap reads an ailment and only the Dren loss a percentage here, so the other
// traps leave both at their defaults.
SeedItem trap(const std::string& word, const std::string& status = "", std::int32_t percent = 0) {
  SeedItem item = make("trap");
  item.trap = word;
  item.status = status;
  item.percent = percent;
  return item;
}

// A party member in front slot `slot`: member number, status byte and current HP.
void put_member(int slot, std::int16_t id, std::uint8_t conditions, std::int32_t hp) {
  const fld::BlockView status = FieldHarness::member_status();
  // Member records are 96 bytes apart. Slot 2 starts at 192, with its status byte at 194 and its
  // HP at 220.
  const std::size_t base = static_cast<std::size_t>(slot) * 96;
  status.set_u16(base, static_cast<std::uint16_t>(id));
  status.set_u8(base + 2, conditions);
  status.set_s32(base + 28, hp);
}

std::uint8_t conditions_of(int slot) { return FieldHarness::member_status().u8(static_cast<std::size_t>(slot) * 96 + 2); }

// Every test gets a default seed and an empty log, which is why some of them can demand an exact
// number of log lines.
class Gifts : public ::testing::Test {
 protected:
  void SetUp() override {
    ap.apply(SeedBuilder());
    ap.clear_log();
  }
  FieldHarness h;
  ApFixture ap;
};

TEST_F(Gifts, DrenGiftAddsUpToTheGiftCapAndNeverLowersTheMoney) {
  struct Case {
    std::int32_t old_money, amount, expected;
  };
  // 99,999,990 + 50 would be 100,000,040 and stops at 99,999,999. In the last case the plain sum
  // is 2,999,999,999, more than a signed 32-bit value holds, and the money must still come out
  // unchanged.
  for (const Case c : {Case{1'000, 500, 1'500}, Case{99'999'990, 50, 99'999'999},
                       // The game keeps up to 999,999,999: a gift to a richer party leaves its money alone
                       // (the recorded mend: the gift's cap would take money away).
                       Case{500'000'000, 300, 500'000'000}, Case{999'999'999, 2'000'000'000, 999'999'999}}) {
    FieldHarness::header().set_s32(kMoneyAt, c.old_money);
    SeedItem dren = make("dren");
    dren.amount = c.amount;
    // The answer is 1 even when the money does not move: the gift counts as given, so no rest of
    // it would be queued.
    EXPECT_EQ(give_seed_item(dren, nullptr), 1);
    EXPECT_EQ(FieldHarness::header().s32(kMoneyAt), c.expected) << c.old_money << " + " << c.amount;
  }
}

TEST_F(Gifts, DrenLossTrapTakesAPercentageCutTowardZero) {
  struct Case {
    std::int32_t money, percent, left;
    const char* message;
  };
  // 10 percent of 1,005 is 100.5 and takes 100, leaving 905. 10 percent of 9 is 0.9 and takes
  // nothing, yet the trap still reports its loss of 0.
  for (const Case c : {Case{1'005, 10, 905, "lost 100 Dren"}, Case{9, 10, 9, "lost 0 Dren"},
                       Case{400, 100, 0, "lost 400 Dren"}}) {
    FieldHarness::header().set_s32(kMoneyAt, c.money);
    std::string message;
    EXPECT_EQ(give_seed_item(trap("dren_loss", "", c.percent), &message), 1);
    EXPECT_EQ(FieldHarness::header().s32(kMoneyAt), c.left);
    EXPECT_EQ(message, c.message);
  }
  EXPECT_TRUE(ap.logged("trap dren_loss: lost 100 Dren"));
}

// Stone (0x04) and paralysis (0x02) strike the last slot whose member can act, but only while
// another able member remains; with a single one left the trap turns into poison (0x08). A member
// counts as able with HP above 0 and none of the bits 0x01, 0x02 or 0x04.
TEST_F(Gifts, StatusTrapsNeverTakeTheLastMemberWhoCanAct) {
  struct Member {
    std::int16_t id;
    std::uint8_t conditions;
    std::int32_t hp;
  };
  struct Case {
    const char* name;
    std::string ailment;
    std::vector<Member> party;         // slots 0-3
    std::vector<std::uint8_t> after;   // status bytes of slots 0-3 afterwards
    std::string message;
  };
  const Member ok4{4, 0, 100};
  const Member ok5{5, 0, 100};
  const Member ok6{6, 0, 100};
  // In the second row slots 0, 1 and 3 are able, so slot 3 is paralysed. In the third, slot 1 is
  // already paralysed and slot 0 is the only able one, so slot 0 is poisoned and slot 1 keeps its
  // 0x02.
  const std::vector<Case> cases = {
      {"stone with three able", "stone", {ok4, ok5, ok6, {0, 0, 0}}, {0, 0, 0x04, 0}, "Quenna is turned to stone"},
      {"paralysis skips a downed last slot", "paralysis", {ok4, ok5, {7, 0, 0}, ok6}, {0, 0, 0, 0x02},
       "Quenna is paralysed"},
      {"stone with one able poisons", "stone", {ok4, {5, 0x02, 100}, {0, 0, 0}, {0, 0, 0}}, {0x08, 0x02, 0, 0},
       "the party is poisoned"},
      {"poison hits every able member", "poison", {ok4, {5, 0x01, 100}, ok6, {0, 0, 0}}, {0x08, 0x01, 0x08, 0},
       "the party is poisoned"},
      {"nobody able", "paralysis", {{4, 0x02, 100}, {5, 0x04, 100}, {6, 0, 0}, {0, 0, 0}}, {0x02, 0x04, 0, 0},
       "nothing happened"},
  };
  for (const Case& c : cases) {
    // All four slots are rewritten for each case, empty ones with zeros, so no ailment from the
    // previous case carries over.
    for (int slot = 0; slot < 4; ++slot) {
      const Member& m = c.party[static_cast<std::size_t>(slot)];
      put_member(slot, m.id, m.conditions, m.hp);
    }
    std::string message;
    // Even the case where nothing happens returns 1: a trap is used up whether or not it found a
    // victim.
    EXPECT_EQ(give_seed_item(trap("status", c.ailment), &message), 1) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
    for (int slot = 0; slot < 4; ++slot) {
      EXPECT_EQ(conditions_of(slot), c.after[static_cast<std::size_t>(slot)]) << c.name << " slot " << slot;
    }
  }
}

TEST_F(Gifts, AmbushKeyCharacterAndForeignKinds) {
  std::string message;
  EXPECT_EQ(give_seed_item(trap("ambush"), &message), 1);
  EXPECT_EQ(message, "an ambush!");
  EXPECT_EQ(ap.state().progress.ambushes, 1);
  EXPECT_TRUE(ap.logged("trap ambush: an ambush!"));

  SeedItem key = make("key");
  key.key = 7;
  EXPECT_EQ(give_seed_item(key, nullptr), 1);
  // A duplicate key is accepted like the first, but the list keeps a single entry.
  EXPECT_EQ(give_seed_item(key, nullptr), 1);
  EXPECT_EQ(ap.state().progress.keys, std::vector<std::int32_t>{7});
  EXPECT_TRUE(ap.logged("key 7 (Key 7) received"));

  SeedItem member = make("character");
  member.character = 5;
  give_seed_item(member, nullptr);
  give_seed_item(member, nullptr);
  EXPECT_EQ(ap.state().progress.characters, std::vector<std::int32_t>{5}) << "listed once";
  EXPECT_EQ(ap.state().progress.characters_waiting, std::vector<std::int32_t>{5});

  EXPECT_EQ(give_seed_item(make("foreign"), nullptr), 1);
  // The text is filled beforehand to prove that the call overwrites it with an empty message
  // instead of leaving it alone.
  message = "untouched";
  EXPECT_EQ(give_seed_item(trap("earthquake"), &message), 1);
  EXPECT_EQ(message, "") << "an unknown trap word has no effect and an empty message";
}

TEST_F(Gifts, ServerTextsInLogLinesLoseTheirControlBytes) {
  SeedItem key = make("key");
  key.key = 3;
  // The escape sequence would clear a terminal and the line break would split the log entry in
  // two, hence the check for exactly one line below.
  key.name = "Gate\x1b[2J\nKey";
  give_seed_item(key, nullptr);
  const auto lines = ap.ap_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos) << lines[0];
  // Only the start is compared, so the test does not fix what the control bytes are replaced with.
  EXPECT_EQ(lines[0].rfind("key 3 (Gate", 0), 0u) << "one line, still naming the key";
}

TEST_F(Gifts, ItemsGoInOneByOneAndTheRestIsQueued) {
  const fld::BlockView inventory = FieldHarness::inventory();
  // 19 units leave room for one more in the stack of 20, so of the three offered just one fits.
  ASSERT_EQ(fld::inventory_add(inventory, 40, 19, 0), 1);
  const SeedItem three = items(40, 3, "Rope");
  EXPECT_EQ(give_seed_item(three, nullptr), 1) << "one unit fills the stack of 20";
  // The second argument is the number already given, as returned by give_seed_item: 3 - 1 leaves 2
  // to queue.
  give_queue_push_rest(three, 1, "Friend", 0, 7350001);
  ASSERT_EQ(ap.state().give_queue.size(), 1u);
  const PendingGift& rest = ap.state().give_queue.front();
  EXPECT_EQ(rest.item.count, 2);
  EXPECT_EQ(rest.location, -1) << "a part was given: the rest belongs to no location";
  EXPECT_EQ(rest.from, "Friend");
  EXPECT_FALSE(rest.set_aside);

  // Nothing given keeps the location; other kinds queue only when nothing was given.
  give_queue_push_rest(three, 0, "", 1, 7350002);
  // With nothing given the full count of 3 is queued and the location stays attached.
  EXPECT_EQ(ap.state().give_queue.back().item.count, 3);
  EXPECT_EQ(ap.state().give_queue.back().location, 7350002);
  EXPECT_TRUE(ap.state().give_queue.back().found);
  // Neither this call nor the next adds a record: 3 of 3 items leave no rest, and a gift of
  // another kind is complete once 1 was given.
  give_queue_push_rest(three, 3, "", 0, 1);
  give_queue_push_rest(make("dren"), 1, "", 0, 1);
  EXPECT_EQ(ap.state().give_queue.size(), 2u);
  give_queue_push_rest(make("dren"), 0, "", 0, 9);
  EXPECT_EQ(ap.state().give_queue.size(), 3u);
  EXPECT_EQ(ap.state().give_queue.back().location, 9);
}

TEST_F(Gifts, HugeCountStopsAtTheFirstUnitThatDoesNotFit) {
  // The return value is the number of units that went in. Stopping at the first refusal also keeps
  // a count of two billion from being tried unit by unit.
  EXPECT_EQ(give_seed_item(items(41, 2'000'000'000), nullptr), 20) << "one stack of 20, then no room";
}

TEST_F(Gifts, SetAsideMakesOneBannerPerItemAndCountsEveryRecord) {
  ApState& s = ap.state();
  PendingGift first;
  first.item = items(12, 2);
  // The second record is a separate copy of the same item and count, so the banner is suppressed
  // by comparing items, not by recognising the record.
  PendingGift second = first;
  s.give_queue.push_back(first);
  s.give_queue.push_back(second);
  set_aside_gift(s.give_queue[0]);
  set_aside_gift(s.give_queue[1]);
  ASSERT_EQ(s.notices.size(), 1u) << "the second record of the same item makes no banner";
  EXPECT_EQ(s.notices.front(), "Inventory full: 2 x item 12 waiting");
  const auto lines = ap.ap_lines();
  ASSERT_EQ(lines.size(), 2u);
  // The first line is compared only up to the closing quote of the banner, since more text follows
  // it; the second line has no banner and is compared whole.
  EXPECT_EQ(lines[0].rfind("no room for 2 x item 12 in the inventory: set aside, the queue goes on (1 set aside); "
                           "banner \"Inventory full: 2 x item 12 waiting\" ",
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(lines[1], "no room for 2 x item 12 in the inventory: set aside, the queue goes on (2 set aside)");
  // This record was already marked by the first call, so repeating the call must leave the notices
  // at one.
  set_aside_gift(s.give_queue[0]);
  EXPECT_EQ(s.notices.size(), 1u) << "a record set aside before makes no banner again";
}

// No fixture and no seed are set up, so these texts, the character's name included, have to come
// without seed data.
TEST(GiftTexts, SeedItemAndBannerTexts) {
  SeedItem dren = make("dren");
  dren.amount = 300;
  SeedItem key = make("key");
  key.key = 7;
  SeedItem named_key = key;
  named_key.name = "Tower Key";
  SeedItem member = make("character");
  member.character = 4;
  SeedItem unnamed_trap = trap("ambush");
  struct Case {
    SeedItem item;
    std::string text;
  };
  // A count of 1 drops the "1 x" in front of a named item. Missing names fall back to the number
  // for keys and to "a trap" for traps.
  for (const Case& c : {Case{items(12, 2), "2 x item 12"}, Case{items(12, 1, "Rope"), "Rope"},
                        Case{items(12, 3, "Rope"), "3 x Rope"}, Case{key, "Key 7"}, Case{named_key, "Tower Key"},
                        Case{dren, "300 Dren"}, Case{member, "Dufrey"}, Case{unnamed_trap, "a trap"}}) {
    EXPECT_EQ(seed_item_text(c.item), c.text);
  }
  // For a trap the message of its effect takes the place of the item's text, and an empty sender
  // drops the "from" part.
  EXPECT_EQ(received_item_text(unnamed_trap, "Ana", false, "an ambush!"), "Trap from Ana: an ambush!");
  EXPECT_EQ(received_item_text(unnamed_trap, "", false, "an ambush!"), "Trap: an ambush!");
  // The third argument tells an item the player found, worded "Got", from one that was sent,
  // worded "Received".
  EXPECT_EQ(received_item_text(items(12, 1, "Rope"), "", true, ""), "Got Rope");
  EXPECT_EQ(received_item_text(dren, "Ana", false, ""), "Received 300 Dren from Ana");
}

}  // namespace
}  // namespace kv::game::ap::logic
