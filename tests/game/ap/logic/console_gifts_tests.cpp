// Tests of the debug console's gifts (the forms of a typed item and their errors) and of the direct
// location check that queues this slot's own item.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/console_gifts.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::ap::logic {
namespace {

using kv::test::ApFixture;
using kv::test::J;
using kv::test::SeedBuilder;

// Begins with the quote that closes the typed text, so a test builds the full error as "unknown
// item '" + typed + kUnknownTail.
const std::string kUnknownTail = "' (an AP item id or name of the seed, a game item id, a character, or trap:KIND)";

// The entries are chosen to collide with other forms of typed item: one is named "12" but has game
// id 77, so a lookup by name and a parsed number give different results, and key 9 has a name
// while key 4 has none.
SeedBuilder console_seed() {
  SeedBuilder seed;
  seed.item("7340001", J(R"({"kind": "item", "name": "Healing Leaf", "game_id": 1, "count": 3})"));
  seed.item("7340002", J(R"({"kind": "item", "name": "12", "game_id": 77})"));
  seed.item("7340003", J(R"({"kind": "key", "name": "Tower Key", "key": 9})"));
  return seed;
}

// The text itself is a valid form, as the next test shows for 0x10, so the error can come only
// from the absent seed.
TEST(ConsoleGifts, WithoutASeedNothingIsQueued) {
  ApFixture ap;
  std::string error;
  EXPECT_FALSE(console_give_spec("0x10", "", &error));
  EXPECT_EQ(error, "no seed loaded");
}

// A fresh fixture per case keeps the queue at exactly one gift, which the "(queued, 1 waiting)"
// line relies on.
TEST(ConsoleGifts, EachFormOfATypedItemQueuesItsDefinition) {
  struct Case {
    std::string typed;
    std::string kind;
    std::int32_t game_id = 0;   // item
    std::string name;           // the definition's name
    std::int32_t number = 0;    // character, key, trap percent
    std::string status;         // status trap
  };
  // Numbers follow the C prefixes: 0x10 is 16 and 010 is octal 8. A loss percent is clamped to
  // 1..100, so 250 becomes 100 and -3 becomes 1, and it is 10 when left out; a status trap without
  // a status is poison. A plain game id gets no name.
  const std::vector<Case> cases = {
      {"Healing Leaf", "item", 1, "Healing Leaf", 0, ""},
      {"7340001", "item", 1, "Healing Leaf", 0, ""},
      {"12", "item", 77, "12", 0, ""},  // a seed item named 12 comes before game item 12
      {"0x10", "item", 16, "", 0, ""},
      {"010", "item", 8, "", 0, ""},
      {"1023", "item", 1023, "", 0, ""},
      {"Kaelor", "character", 0, "Kaelor", 5, ""},
      {"key:4", "key", 0, "", 4, ""},
      {"key:9", "key", 0, "Tower Key", 9, ""},  // the seed's own key item
      {"trap:dren_loss:250", "trap", 0, "dren_loss", 100, ""},
      {"trap:dren_loss:-3", "trap", 0, "dren_loss", 1, ""},
      {"trap:dren_loss", "trap", 0, "dren_loss", 10, ""},
      {"trap:status", "trap", 0, "status", 0, "poison"},
      {"trap:status:stone", "trap", 0, "status", 0, "stone"},
      {"trap:ambush", "trap", 0, "ambush", 0, ""},
  };
  for (const Case& c : cases) {
    ApFixture ap;
    ap.apply(console_seed());
    // A marker value, so that a success that wrote to the error text would show.
    std::string error = "untouched";
    ASSERT_TRUE(console_give_spec(c.typed, "console", &error)) << c.typed << ": " << error;
    EXPECT_EQ(error, "untouched");
    ASSERT_EQ(ap.state().give_queue.size(), 1u) << c.typed;
    const PendingGift& gift = ap.state().give_queue.front();
    EXPECT_EQ(gift.item.kind, c.kind) << c.typed;
    EXPECT_EQ(gift.item.name, c.name) << c.typed;
    EXPECT_EQ(gift.from, "console");
    // -1 means the gift belongs to no location, unlike the gift of a checked location below.
    EXPECT_EQ(gift.location, -1);
    // Only the field that belongs to the kind is compared; the zeros in the other rows are
    // fillers.
    if (c.kind == "item") EXPECT_EQ(gift.item.game_id, c.game_id) << c.typed;
    if (c.kind == "character") EXPECT_EQ(gift.item.character, c.number) << c.typed;
    if (c.kind == "key") EXPECT_EQ(gift.item.key, c.number) << c.typed;
    if (c.name == "dren_loss") EXPECT_EQ(gift.item.percent, c.number) << c.typed;
    if (c.name == "status") EXPECT_EQ(gift.item.status, c.status) << c.typed;
    EXPECT_TRUE(ap.logged("(queued, 1 waiting)")) << c.typed;
  }
}

// The numbers lie just outside the accepted ranges or far beyond them: 1024 follows the valid
// 1023, and the last text has too many digits for a 64-bit integer. A failure must leave the queue
// empty as well as set the error.
TEST(ConsoleGifts, TextsThatAreNoItemEndInTheUnknownItemError) {
  ApFixture ap;
  ap.apply(console_seed());
  // A std::string rather than a char pointer, so that the error text below can be joined with +.
  for (const std::string typed : {"1024", "0", "-5", "key:300", "key:0", "trap:status:sleep", "trap:quake", "trap:",
                                 "Nobody", "", "0x", "99999999999999999999999"}) {
    std::string error;
    EXPECT_FALSE(console_give_spec(typed, "", &error)) << typed;
    EXPECT_EQ(error, "unknown item '" + typed + kUnknownTail);
  }
  EXPECT_TRUE(ap.state().give_queue.empty());
}

// The gift comes from the seed's location, so it carries the location id and found = true, with no
// sender; a console gift has a sender and location -1.
TEST(CheckLocation, SendsOnceAndQueuesTheOwnItemAsFound) {
  ApFixture ap;
  ap.apply(SeedBuilder().chest(7350001, 300, 14));
  ap.attach();
  EXPECT_TRUE(check_location(7350001));
  ASSERT_EQ(ap.state().give_queue.size(), 1u);
  const PendingGift& gift = ap.state().give_queue.front();
  EXPECT_TRUE(gift.found);
  EXPECT_EQ(gift.from, "");
  EXPECT_EQ(gift.location, 7350001);
  EXPECT_EQ(gift.item.game_id, 14);
  EXPECT_TRUE(location_checked(7350001));
  // One repeated id and one the seed does not have; neither may add to the single gift queued
  // above.
  check_location(7350001);
  check_location(7359999);
  EXPECT_EQ(ap.state().give_queue.size(), 1u) << "an id checked already, or unknown to the seed, queues nothing";
}

}  // namespace
}  // namespace kv::game::ap::logic
