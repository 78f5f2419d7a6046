// Tests of the seed's item definitions, doors, hub world and bosses with their asks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/ap/seed.h"
#include "tests/support/ap/seed_builder.h"

namespace kv::game::ap {
namespace {

using kv::test::J;
using kv::test::read_error;
using kv::test::read_ok;
using kv::test::SeedBuilder;

// ---- Item definitions ----

SeedItem item_ok(const std::string& text) {
  // A refused text is recorded with EXPECT, so the test goes on and the caller then compares
  // whatever the record holds. The label items.77 is the prefix the reader puts before its
  // messages.
  SeedItem item;
  std::string error;
  EXPECT_TRUE(read_seed_item(J(text), item, &error, "items.77")) << text << ": " << error;
  return item;
}

// Compares whole records: a case sets just the fields that differ from a default SeedItem, so a
// field filled without cause shows up as a mismatch. A new default in SeedItem therefore has to
// agree with these cases.
TEST(SeedItem, EveryKindIsRead) {
  struct Case {
    std::string text;
    SeedItem expected;
  };
  // Starts from a default record and lets the case change it, so an expected value can be written
  // inline in the table.
  auto make = [](auto fill) {
    SeedItem item;
    fill(item);
    return item;
  };
  // Some wrong types fall back to defaults instead of failing: a numeric kind reads as an ordinary
  // item, and the count "many" leaves count at its default of 1. A count that is a number but out
  // of range is refused, as the next test shows.
  const Case cases[] = {
      {R"({"game_id": 5})", make([](SeedItem& i) { i.game_id = 5; })},
      {R"({"kind": 7, "game_id": 5})", make([](SeedItem& i) { i.game_id = 5; })},
      {R"({"game_id": "0x10", "count": "3", "ap_id": 9, "name": "Leaf"})", make([](SeedItem& i) {
         // Numbers may arrive as text, in hex or decimal: "0x10" becomes 16 and "3" becomes 3.
         i.game_id = 16;
         i.count = 3;
         i.ap_id = 9;
         i.name = "Leaf";
       })},
      {R"({"game_id": 1, "count": "many"})", make([](SeedItem& i) { i.game_id = 1; })},
      {R"({"kind": "dren", "amount": 0})", make([](SeedItem& i) { i.kind = "dren"; })},
      {R"({"kind": "dren", "amount": 2147483647})", make([](SeedItem& i) {
         // The largest signed 32-bit value is still accepted; 2147483648 is refused in the next
         // test.
         i.kind = "dren";
         i.amount = 2147483647;
       })},
      {R"({"kind": "character", "character": "Mirra"})", make([](SeedItem& i) {
         // A character may be given by name. "Mirra" resolves to number 2, and the missing item
         // name is filled from the character.
         i.kind = "character";
         i.character = 2;
         i.name = "Mirra";
       })},
      {R"({"kind": "character", "character": 2, "name": ""})", make([](SeedItem& i) {
         // An empty name counts as missing, so it is replaced by the character's name too.
         i.kind = "character";
         i.character = 2;
         i.name = "Mirra";
       })},
      {R"({"kind": "trap", "trap": "dren_loss"})", make([](SeedItem& i) {
         // With percent left out the loss is 10. An explicit null is not the same as leaving it
         // out: it is refused below.
         i.kind = "trap";
         i.trap = "dren_loss";
         i.percent = 10;
         i.name = "Dren loss";
       })},
      {R"({"kind": "trap", "trap": "dren_loss", "percent": 100})", make([](SeedItem& i) {
         i.kind = "trap";
         i.trap = "dren_loss";
         i.percent = 100;
         i.name = "Dren loss";
       })},
      {R"({"kind": "trap", "trap": "status"})", make([](SeedItem& i) {
         // A status trap without a status takes poison.
         i.kind = "trap";
         i.trap = "status";
         i.status = "poison";
         i.name = "Status ailment";
       })},
      {R"({"kind": "trap", "trap": "status", "status": "stone"})", make([](SeedItem& i) {
         i.kind = "trap";
         i.trap = "status";
         i.status = "stone";
         i.name = "Status ailment";
       })},
      {R"({"kind": "trap", "trap": "ambush", "name": "Ouch"})", make([](SeedItem& i) {
         i.kind = "trap";
         i.trap = "ambush";
         i.name = "Ouch";
       })},
      {R"({"kind": "key", "key": 7})", make([](SeedItem& i) {
         i.kind = "key";
         i.key = 7;
         i.name = "Key 7";
       })},
      {R"({"kind": "skill", "skill": 46})", make([](SeedItem& i) {
         // 46 is the top of the skill range, and 47 is refused below. The name is made from the
         // number.
         i.kind = "skill";
         i.skill = 46;
         i.name = "Skill 46";
       })},
      {R"({"kind": "move", "character": 1, "index": 0})", make([](SeedItem& i) {
         // Index 0 is a valid move, so a missing index has to be told apart from zero. The
         // generated name joins the character's name and the index.
         i.kind = "move";
         i.character = 1;
         i.index = 0;
         i.name = "Taven: move 0";
       })},
      {R"({"kind": "foreign", "name": "Bow", "game_id": 5000})", make([](SeedItem& i) {
         // The game_id of 5000 lies outside 1-1023 but is neither checked nor stored for a foreign
         // item, so the expected record keeps the default.
         i.kind = "foreign";
         i.name = "Bow";
       })},
  };
  for (const Case& c : cases) {
    const SeedItem item = item_ok(c.text);
    EXPECT_EQ(item, c.expected) << c.text;
    // Written out and read back, the record comes back equal.
    SeedItem back;
    // The way back goes through read_seed_item_entry, not the reader used above, so the writer's
    // output must suit that one. It also has to accept a null error pointer.
    EXPECT_TRUE(read_seed_item_entry(seed_item_to_json(item), back, nullptr, "pending[0].item")) << c.text;
    EXPECT_EQ(back, item) << c.text;
  }
}

// Each case holds the part of the message after the label, which the loop puts in front. The texts
// are compared whole, so rewording a message in the reader means changing it here.
TEST(SeedItem, InvalidDefinitionsGiveTheirMessages) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Values sit just outside their ranges or would fit after a careless narrowing: 4294967297 is
  // 2^32 + 1 and would become a valid count of 1 if cut to 32 bits before the check. Words are
  // matched by case, so "Poison" and "Item" are refused.
  const Case cases[] = {
      {R"([])", ": an item must be an object"},
      {R"({"game_id": 1024})", ": game_id 1-1023 expected"},
      {R"({})", ": game_id 1-1023 expected"},
      {R"({"game_id": 1, "count": 0})", ": count 1-20 expected"},
      {R"({"game_id": 1, "count": 4294967297})", ": count 1-20 expected"},
      {R"({"game_id": 1e400})", ": game_id 1-1023 expected"},
      {R"({"kind": "dren", "amount": -1})", ": amount expected"},
      {R"({"kind": "dren", "amount": 2147483648})", ": amount expected"},
      {R"({"kind": "dren"})", ": amount expected"},
      {R"({"kind": "character", "character": 13})", ": character 1-12 or a name expected"},
      {R"({"kind": "trap", "trap": "dren_loss", "percent": null})", ": percent 1-100 expected"},
      {R"({"kind": "trap", "trap": "dren_loss", "percent": 101})", ": percent 1-100 expected"},
      {R"({"kind": "trap", "trap": "status", "status": "sleep"})", ": status poison, paralysis or stone expected"},
      {R"({"kind": "trap", "trap": "status", "status": "Poison"})", ": status poison, paralysis or stone expected"},
      {R"({"kind": "trap"})", ": trap ambush, dren_loss or status expected"},
      {R"({"kind": "key", "key": 256})", ": key 1-255 expected"},
      {R"({"kind": "skill", "skill": 47})", ": skill 1-46 expected"},
      {R"({"kind": "move"})", ": a move needs its character (1-12 or a name)"},
      {R"({"kind": "move", "character": 1, "index": 32})", ": a move needs its index (0-31)"},
      {R"({"kind": "Item", "game_id": 1})", ": unknown kind 'Item'"},
  };
  for (const Case& c : cases) {
    SeedItem item;
    // A marker value: a failed read must leave the caller's name as it was.
    item.name = "untouched";
    std::string error;
    EXPECT_FALSE(read_seed_item(J(c.text), item, &error, "items.77")) << c.text;
    EXPECT_EQ(error, "items.77" + c.error) << c.text;
    EXPECT_EQ(item.name, "untouched");
  }
}

// Compares the exact text, which fixes the alphabetical key order and the newline at the end of
// dump(0). The count of 1 is written although the test never sets it, while the unset ap_id and
// the empty name are left out.
TEST(SeedItem, WriterLeavesOutFieldsTheKindDoesNotUse) {
  SeedItem item;
  item.game_id = 3;
  item.trap = "ambush";
  item.key = 9;
  EXPECT_EQ(seed_item_to_json(item).dump(0), "{\"count\":1,\"game_id\":3,\"kind\":\"item\"}\n");
  // The choice of fields goes by trap as well as by kind: percent belongs to dren_loss, so the 50
  // set on this status trap is dropped. A negative ap_id is written as it is.
  SeedItem trap;
  trap.kind = "trap";
  trap.trap = "status";
  trap.status = "stone";
  trap.percent = 50;
  trap.ap_id = -4;
  EXPECT_EQ(seed_item_to_json(trap).dump(0),
            "{\"ap_id\":-4,\"kind\":\"trap\",\"status\":\"stone\",\"trap\":\"status\"}\n");
}

// ---- Doors ----

TEST(SeedDoors, FieldsAreRead) {
  // Four doors cover the two ways to name a door and the defaults of its optional fields. Zero is
  // accepted for until on the second door and for key on the fourth, although the range messages
  // speak of 1-255.
  SeedBuilder b;
  b.door(J(R"({"id": 131077})"))
      .door(J(R"({"map": 3, "offset": 20, "key": 3, "keys": [5, 3], "maps": [7, 8], "name": "Gate",
                  "purpose": "story", "until": 0, "banners": ["A", 5], "won": null, "routine": 12,
                  "flags": [5], "to": {"map": 1199, "x": "1", "y": -2, "z": 3}})"))
      .door(J(R"({"map": 4, "offset": 0, "keys": [5, 3], "until": 255,
                  "to": {"map": 5, "x": 0, "y": 0, "z": 0, "dir": 90, "while_unbeaten": 17}})"))
      .door(
          J(R"({"map": 5, "offset": 0, "key": 0, "to": {"map": 5, "x": 0, "y": 0, "z": 0, "while_unbeaten": null}})"));
  const Seed seed = read_ok(b);
  ASSERT_EQ(seed.doors.size(), 4u);
  const SeedDoor& d0 = seed.doors[0];
  // The id alone gives the place: 131077 = 2 * 65536 + 5, so the map is 2 and the byte offset is 5
  // * 4 = 20. Without a maps list the door gets its own map.
  EXPECT_EQ(d0.map, 2);
  EXPECT_EQ(d0.offset, 20);
  EXPECT_EQ(d0.maps, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(d0.key, 0);
  EXPECT_TRUE(d0.keys.empty());
  EXPECT_FALSE(d0.has_to);
  // -1 stands for no routine, because 0 is a routine a door may have.
  EXPECT_EQ(d0.routine, -1);
  const SeedDoor& d1 = seed.doors[1];
  // Here the id is worked out the other way, from map 3 and offset 20: 20 / 4 = 5.
  EXPECT_EQ(d1.id, 3 * 65536 + 5);
  // A given maps list replaces the default, so the door's own map 3 is not added. Bosses differ:
  // their own map is put in.
  EXPECT_EQ(d1.maps, (std::vector<std::int32_t>{7, 8}));
  EXPECT_EQ(d1.key, 3);
  // The single key goes to the front and its repeat in the list is dropped: 3 with [5, 3] gives
  // [3, 5].
  EXPECT_EQ(d1.keys, (std::vector<std::int32_t>{3, 5}));
  EXPECT_EQ(d1.name, "Gate");
  EXPECT_EQ(d1.purpose, "story");
  // A banner that is not a string becomes an empty one instead of vanishing, so the banners keep
  // their positions.
  EXPECT_EQ(d1.banners, (std::vector<std::string>{"A", ""}));
  EXPECT_EQ(d1.flags, (std::vector<std::int32_t>{5}));
  // A null list reads as a missing one, while another wrong type such as 3 is refused.
  EXPECT_TRUE(d1.won.empty());
  EXPECT_EQ(d1.routine, 12);
  EXPECT_TRUE(d1.has_to);
  EXPECT_EQ(d1.to.map, 1199);
  EXPECT_EQ(d1.to.x, 1);
  EXPECT_EQ(d1.to.y, -2);
  // A target without a direction gets -1, unlike the hub start, which gets 90.
  EXPECT_EQ(d1.to.dir, -1);
  EXPECT_EQ(d1.while_unbeaten, -1);
  const SeedDoor& d2 = seed.doors[2];
  // Without a single key the first entry of the list takes that role, and the list keeps its
  // order.
  EXPECT_EQ(d2.key, 5);
  EXPECT_EQ(d2.keys, (std::vector<std::int32_t>{5, 3}));
  EXPECT_EQ(d2.until, 255);
  EXPECT_EQ(d2.to.dir, 90);
  EXPECT_EQ(d2.while_unbeaten, 17);
  // An explicit null gives the same -1 as leaving while_unbeaten out.
  EXPECT_EQ(seed.doors[3].while_unbeaten, -1);
}

// Covers the shape of a door, its ranges and the rule that flags or won need a routine.
TEST(SeedDoors, InvalidDoorsGiveTheirMessages) {
  struct Case {
    const char* door;
    std::string error;
  };
  // Offset 22 is not a multiple of 4. Offset 262144 would give word 65536, which runs into the ids
  // of the next map. A routine of 4294967296 would turn into the valid 0 if cut to 32 bits. The
  // bad flags and won cases carry a routine, so their own range message is what comes back.
  const Case cases[] = {
      {R"(5)", ": a door must be an object"},
      {R"({"map": 2, "offset": 22})", ": a door needs its id, or map and offset (a word's byte offset)"},
      {R"({"map": 2})", ": a door needs its id, or map and offset (a word's byte offset)"},
      {R"({"map": 65536, "offset": 0})", ": a door needs its id, or map and offset (a word's byte offset)"},
      {R"({"map": 1, "offset": 262144})", ": a door needs its id, or map and offset (a word's byte offset)"},
      {R"({"id": -1})", ": a door needs its id, or map and offset (a word's byte offset)"},
      {R"({"id": 131077, "map": 2, "offset": 24})", ": id 131077 is not map * 65536 + offset / 4"},
      {R"({"id": 9, "key": 256})", ": key 1-255 expected"},
      {R"({"id": 9, "keys": 5})", ": keys must be an array"},
      {R"({"id": 9, "keys": [0]})", ": keys: 1-255 expected"},
      {R"({"id": 9, "until": 256})", ": until: a chapter 1-255 expected"},
      {R"({"id": 9, "until": -1})", ": until: a chapter 1-255 expected"},
      {R"({"id": 9, "flags": 1})", ": flags must be an array"},
      {R"({"id": 9, "won": 3})", ": won must be an array"},
      {R"({"id": 9, "banners": "x"})", ": banners must be an array"},
      {R"({"id": 9, "flags": [2944], "routine": 0})", ": flags: script flags 0-2943 expected"},
      {R"({"id": 9, "won": [-1], "routine": 0})", ": won: encounter ids expected"},
      {R"({"id": 9, "flags": [5]})", ": a door with flags / won needs its routine"},
      {R"({"id": 9, "won": [5], "routine": 4294967296})", ": a door with flags / won needs its routine"},
      {R"({"id": 9, "to": null})", ": to needs map (0-1199), x, y and z"},
      {R"({"id": 9, "to": {"map": 1200, "x": 0, "y": 0, "z": 0}})", ": to needs map (0-1199), x, y and z"},
      {R"({"id": 9, "to": {"map": 1, "x": 0, "y": 0}})", ": to needs map (0-1199), x, y and z"},
      {R"({"id": 9, "to": {"map": 1, "x": 0, "y": 0, "z": 0, "while_unbeaten": "x"}})",
       ": to.while_unbeaten: an encounter id expected"},
  };
  for (const Case& c : cases) {
    // A valid door goes first so that the message has to name index 1, which shows that the
    // position in the array is reported.
    EXPECT_EQ(read_error(SeedBuilder().door(J(R"({"id": 1})")).door(J(c.door))), "doors[1]" + c.error) << c.door;
  }
  // Repeats are found by the resolved id: the second door gives map 2 and offset 20, which is
  // 131077 again.
  EXPECT_EQ(read_error(SeedBuilder().door(J(R"({"id": 131077})")).door(J(R"({"map": 2, "offset": 20})"))),
            "doors[1]: door 131077 repeated");
  EXPECT_EQ(read_error(SeedBuilder().set("doors", J("{}"))), "doors must be an array");
  // Routine 0 satisfies the rule for flags, so a test for a nonzero routine would be wrong.
  EXPECT_EQ(read_ok(SeedBuilder().door(J(R"({"id": 9, "flags": [5], "routine": 0})"))).doors[0].routine, 0);
}

// ---- Hub ----

SeedBuilder hub_seed(const std::string& hub) {
  // The hub option is needed for the hub fields to be read at all. The story mode test leaves it
  // out on purpose.
  SeedBuilder b;
  b.option("world_mode", Json::from_string("hub")).set("hub", J(hub));
  return b;
}

TEST(SeedHub, FieldsAreRead) {
  // A start is enough for a valid hub; the values checked below are the defaults for chapter,
  // step, disc and direction.
  const Seed seed = read_ok(hub_seed(R"({"start": {"map": 4, "x": 0, "y": 0, "z": 0}})"));
  EXPECT_TRUE(seed.hub_present);
  EXPECT_EQ(seed.hub_chapter, 60);
  EXPECT_EQ(seed.hub_step, 4000);
  EXPECT_EQ(seed.hub_disc, 2);
  EXPECT_EQ(seed.hub_start.dir, 90);
  EXPECT_TRUE(seed.hub_start.name.empty());

  // Uses the upper limits of chapter, step and flags (255, 0xffffff and 2943) along with number
  // keys written in hex and octal.
  const Seed full = read_ok(hub_seed(R"({"chapter": 255, "step": 16777215, "disc": 1, "flags": [0, 2943, 0],
      "globals": {"0xc4": 1, "0x1bc": -1, "0x33c": 4294967295, "0304": 5},
      "games": {"taven": {"flags": [5], "globals": {"0xc4": 2}}, "mirra": {"flags": [6]}},
      "lock": {"chapter": false, "step_maps": []},
      "start": {"name": "Square", "map": 826, "x": 4294967295, "y": 2, "z": 3, "dir": 0, "globals": {"0x200": 9}}})"));
  EXPECT_EQ(full.hub_chapter, 255);
  EXPECT_EQ(full.hub_step, 16777215);
  EXPECT_EQ(full.hub_disc, 1);
  // Flags keep their order and their repeats, unlike the keys of a door.
  EXPECT_EQ(full.hub_flags, (std::vector<std::uint32_t>{0, 2943, 0}));
  // Key order: "0304" (= 196), "0x1bc", "0x33c", "0xc4".
  ASSERT_EQ(full.hub_globals.size(), 4u);
  // The leading zero makes "0304" octal: 3 * 64 + 4 = 196 = 0xc4. It names the same word as
  // "0xc4", yet both entries stay in the list, which is why four are expected.
  EXPECT_EQ(full.hub_globals[0].offset, 196);
  EXPECT_EQ(full.hub_globals[0].value, 5);
  EXPECT_EQ(full.hub_globals[1].offset, 0x1bc);
  EXPECT_EQ(full.hub_globals[1].value, -1);
  // 4294967295 has the same 32 bits as -1 and is stored as -1. The start's x follows the same
  // rule.
  EXPECT_EQ(full.hub_globals[2].value, -1);
  EXPECT_EQ(full.hub_taven.flags, (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(full.hub_taven.globals.size(), 1u);
  EXPECT_EQ(full.hub_mirra.flags, (std::vector<std::uint32_t>{6}));
  // The two locks are separate: chapter is turned off here, while step, not mentioned, stays on.
  EXPECT_FALSE(full.lock_chapter);
  EXPECT_TRUE(full.lock_step);
  EXPECT_TRUE(full.lock_step_maps.empty());
  EXPECT_EQ(full.hub_start.name, "Square");
  EXPECT_EQ(full.hub_start.map, 826);
  EXPECT_EQ(full.hub_start.x, -1);
  EXPECT_EQ(full.hub_start.dir, 0);
  ASSERT_EQ(full.hub_start.globals.size(), 1u);
  EXPECT_EQ(full.hub_start.globals[0].offset, 0x200);

  // An empty hub object counts as no hub, not as a hub without its start. With flags in it, even
  // an empty list, the missing start is an error.
  EXPECT_FALSE(read_ok(hub_seed("{}")).hub_present);
  // A hub holding just a lock is read without a start. A value that is not a boolean leaves the
  // lock on.
  EXPECT_TRUE(read_ok(hub_seed(R"({"lock": {"step": "no"}})")).lock_step);
}

TEST(SeedHub, StoryModeReadsOnlyTheLock) {
  // Chapter 999 would be an error in hub mode; here it is passed over and the default of 60 stays.
  const Seed seed = read_ok(SeedBuilder().set("hub", J(R"({"chapter": 999})")));
  EXPECT_FALSE(seed.hub_present);
  EXPECT_EQ(seed.hub_chapter, 60);
  // The lock is still checked in this mode, so a bad map in it fails the whole seed.
  EXPECT_EQ(read_error(SeedBuilder().set("hub", J(R"({"lock": {"step_maps": [1200]}})"))),
            "hub.lock.step_maps: maps 0-1199 expected");
}

TEST(SeedHub, InvalidValuesGiveTheirMessages) {
  // A valid start that is added to the cases below, so that a missing start does not hide the
  // error under test.
  const std::string start = R"("start": {"map": 4, "x": 0, "y": 0, "z": 0})";
  struct Case {
    std::string hub;
    std::string error;
  };
  // Starts at maps 3 and 827 lie one outside the allowed 4-826. Texts that are not numbers are
  // errors here, unlike an item's count.
  const Case cases[] = {
      {R"({"flags": []})", "hub.start needs map (a field map, 4-826), x, y and z"},
      {R"({"start": {"map": 3, "x": 0, "y": 0, "z": 0}})", "hub.start needs map (a field map, 4-826), x, y and z"},
      {R"({"start": {"map": 827, "x": 0, "y": 0, "z": 0}})", "hub.start needs map (a field map, 4-826), x, y and z"},
      {R"({"start": {"map": 4, "x": 0, "y": 0}})", "hub.start needs map (a field map, 4-826), x, y and z"},
      {"{\"chapter\": 256, " + start + "}", "hub.chapter: 0-255 expected"},
      {"{\"chapter\": -1, " + start + "}", "hub.chapter: 0-255 expected"},
      {"{\"chapter\": \"x\", " + start + "}", "hub.chapter: 0-255 expected"},
      {"{\"step\": 16777216, " + start + "}", "hub.step: 0-0xffffff expected"},
      {"{\"disc\": 3, " + start + "}", "hub.disc: 1 or 2 expected"},
      {"{\"flags\": [2944], " + start + "}", "hub.flags: script flags 0-2943 expected"},
      {"{\"flags\": {}, " + start + "}", "hub.flags must be an array"},
      {"{\"globals\": [], " + start + "}", "hub.globals must be an object"},
      {"{\"games\": 1, " + start + "}", "hub.games must be an object"},
      {"{\"games\": {\"kaelor\": {}}, " + start + "}", "hub.games: taven or mirra expected ('kaelor')"},
      {"{\"games\": {\"mirra\": []}, " + start + "}", "hub.games.mirra must be an object"},
      {"{\"games\": {\"mirra\": {\"flags\": [-1]}}, " + start + "}",
       "hub.games.mirra.flags: script flags 0-2943 expected"},
      {"{\"lock\": 5, " + start + "}", "hub.lock must be an object"},
      {"{\"lock\": {\"step_maps\": 5}, " + start + "}", "hub.lock.step_maps must be an array"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(hub_seed(c.hub)), c.error) << c.hub;

  // Probes the edges of the allowed words: 0xc0 and 0x340 lie one word outside, 0xc8 and 0x1b8 are
  // the first and last aligned words of the excluded names, and 0xc5 is not aligned.
  const char* bad_words[] = {"0xc8", "0x1b8", "0xc5", "0x340", "0xc0", "", "x"};
  for (const char* key : bad_words) {
    EXPECT_EQ(
        read_error(hub_seed("{\"globals\": {\"" + std::string(key) + "\": 1}, " + start + "}")),
        "hub.globals: words at 0xc4-0x33c (4-aligned, not the names 0xc8-0x1bb) expected ('" + std::string(key) + "')");
  }
  // The offset is valid here and the value is at fault: 2^32 does not fit in 32 bits. The message
  // is the same as for a bad offset and names the key.
  EXPECT_EQ(read_error(hub_seed("{\"globals\": {\"0x33c\": 4294967296}, " + start + "}")),
            "hub.globals: words at 0xc4-0x33c (4-aligned, not the names 0xc8-0x1bb) expected ('0x33c')");
  // The start's own globals obey the same rule, with their own path in the message.
  EXPECT_EQ(read_error(hub_seed("{\"start\": {\"map\": 4, \"x\": 0, \"y\": 0, \"z\": 0, \"globals\": {\"0xc8\": 1}}}")),
            "hub.start.globals: words at 0xc4-0x33c (4-aligned, not the names 0xc8-0x1bb) expected ('0xc8')");
}

// ---- Bosses and asks ----

TEST(SeedBosses, FieldsAreRead) {
  // The first boss fills nearly all fields, the second gives null for game and ask, and the third
  // leaves most out to show the defaults.
  SeedBuilder b;
  b.boss(J(R"({"encounter": 0, "map": 7, "maps": [8, 9], "name": "Warden",
      "view": {"chapter": 3, "step": 16777215, "flags": {"12": true, "13": 0, "5": 1, "0x5": false},
               "globals": {"0xa8": -1, "0x33f": {"size": 1, "value": 4294967295}, "0xaa": {"size": 2, "value": 3}},
               "after_maps": [1, 1199], "until": "transfer", "done_flag": 2943,
               "cut_to": {"map": 3, "x": 0, "y": 0, "z": 0}, "keep": [12, 5]},
      "game": "mirra",
      "ask": {"text": "Enter?\nReally?", "answers": ["Sure.", "Later."], "doors": [131077, 0], "again": "always",
              "options": [{"map": 2, "window": 8, "choice": 12, "text": "Skip",
                           "to": {"map": 4, "x": 1, "y": 2, "z": 3, "dir": 180}}]}})"))
      .boss(J(R"({"encounter": 5, "map": 7, "maps": [8, 7], "game": null, "ask": null})"))
      .boss(J(R"({"encounter": "6", "map": 9, "ask": {"text": "Go?", "doors": []}})"));
  const Seed seed = read_ok(b);
  ASSERT_EQ(seed.bosses.size(), 3u);
  const SeedBoss& b0 = seed.bosses[0];
  EXPECT_EQ(b0.encounter, 0);
  EXPECT_EQ(b0.name, "Warden");
  // The boss's own map goes in front of the listed ones. When the list already holds it, as for
  // the second boss, the list stays as given.
  EXPECT_EQ(b0.maps, (std::vector<std::int32_t>{7, 8, 9}));
  EXPECT_TRUE(b0.has_view);
  EXPECT_EQ(b0.view.chapter, 3);
  EXPECT_EQ(b0.view.step, 16777215);
  // Values may be booleans or 0 and 1. The keys "0x5" and "5" both mean flag 5; in key order "0x5"
  // comes first, and the later true stands.
  EXPECT_EQ(b0.view.flags, (std::map<std::int32_t, bool>{{5, true}, {12, true}, {13, false}}));
  ASSERT_EQ(b0.view.globals.size(), 3u);
  // The words come in the order of their key texts, not of their offsets, so "0x33f" is ahead of
  // "0xa8". It is also the last byte allowed, which size 1 makes possible.
  EXPECT_EQ(b0.view.globals[0].offset, 0x33f);
  EXPECT_EQ(b0.view.globals[0].size, 1);
  EXPECT_EQ(b0.view.globals[0].value, -1);
  EXPECT_EQ(b0.view.globals[1].offset, 0xa8);
  // A bare number instead of an object means a word of four bytes.
  EXPECT_EQ(b0.view.globals[1].size, 4);
  EXPECT_EQ(b0.view.globals[2].size, 2);
  EXPECT_EQ(b0.view.after_maps, (std::vector<std::int32_t>{1, 1199}));
  EXPECT_TRUE(b0.view.until_transfer);
  EXPECT_EQ(b0.view.done_flag, 2943);
  EXPECT_TRUE(b0.view.has_cut_to);
  EXPECT_EQ(b0.view.cut_to.dir, -1);
  // The order is kept. Both flags also appear in the view's flags, without which keep is refused.
  EXPECT_EQ(b0.view.keep, (std::vector<std::int32_t>{12, 5}));
  EXPECT_EQ(b0.game, 2);
  const SeedAsk& ask = b0.ask;
  EXPECT_TRUE(ask.present);
  // The text is split at its line breaks into the lines shown.
  EXPECT_EQ(ask.lines, (std::vector<std::string>{"Enter?", "Really?"}));
  EXPECT_EQ(ask.yes, "Sure.");
  EXPECT_EQ(ask.no, "Later.");
  EXPECT_FALSE(ask.any_door);
  // Zero is accepted as a door id, and the ids are held in 64 bits.
  EXPECT_EQ(ask.doors, (std::vector<std::int64_t>{131077, 0}));
  // "always" turns the once-a-visit rule off; it is on when again is left out, as for the third
  // boss.
  EXPECT_FALSE(ask.again_visit);
  ASSERT_EQ(ask.options.size(), 1u);
  EXPECT_EQ(ask.options[0].choice, 12);
  EXPECT_EQ(ask.options[0].text, "Skip");
  EXPECT_EQ(ask.options[0].to.dir, 180);

  EXPECT_EQ(seed.bosses[1].maps, (std::vector<std::int32_t>{8, 7}));
  EXPECT_FALSE(seed.bosses[1].has_view);
  // Null for game or ask reads as if the field were missing, whereas a door's null target is an
  // error.
  EXPECT_EQ(seed.bosses[1].game, 0);
  EXPECT_FALSE(seed.bosses[1].ask.present);
  EXPECT_EQ(seed.bosses[2].maps, (std::vector<std::int32_t>{9}));
  EXPECT_EQ(seed.bosses[2].ask.yes, "Yes.");
  EXPECT_EQ(seed.bosses[2].ask.no, "No.");
  // An empty list of doors is still a list, so it does not turn into any door.
  EXPECT_FALSE(seed.bosses[2].ask.any_door);
  EXPECT_TRUE(seed.bosses[2].ask.doors.empty());
  EXPECT_TRUE(seed.bosses[2].ask.again_visit);
}

TEST(SeedBosses, InvalidValuesGiveTheirMessages) {
  // The pieces have no outer braces, so a case can add its faulty field after otherwise valid
  // ones.
  const std::string base = R"("encounter": 1, "map": 7)";
  const std::string view = R"("chapter": 1, "step": 1)";
  const std::string to = R"("to": {"map": 4, "x": 0, "y": 0, "z": 0})";
  struct Case {
    std::string boss;
    std::string error;
  };
  // A bare 0x33e fails because it means four bytes, which are neither aligned nor inside the
  // range. A text ending in a line break has an empty last line, and 35 characters are one too
  // many. An option whose choice equals its window is refused.
  const Case cases[] = {
      {"5", ": a boss must be an object"},
      {R"({"map": 7})", ": encounter missing"},
      {R"({"encounter": -1, "map": 7})", ": encounter missing"},
      {R"({"encounter": 1})", ": map (0-1199) missing"},
      {R"({"encounter": 1, "map": 1200})", ": map (0-1199) missing"},
      {"{" + base + R"(, "maps": 8})", ": maps must be an array"},
      {"{" + base + R"(, "maps": [1200]})", ": maps: 0-1199 expected"},
      {"{" + base + R"(, "view": 1})", ": view must be an object"},
      {"{" + base + R"(, "view": {"step": 1}})", ": view.chapter (0-255) missing"},
      {"{" + base + R"(, "view": {"chapter": 1}})", ": view.step missing"},
      {"{" + base + R"(, "view": {)" + view + R"(, "flags": []}})", ": view.flags must be an object"},
      {"{" + base + R"(, "view": {)" + view + R"(, "flags": {"12": 2}}})", ": view.flags: 0 or 1 expected"},
      {"{" + base + R"(, "view": {)" + view + R"(, "flags": {"2944": 1}}})",
       ": view.flags: script flags 0-2943 expected ('2944')"},
      {"{" + base + R"(, "view": {)" + view + R"(, "globals": 1}})", ": view.globals must be an object"},
      {"{" + base + R"(, "view": {)" + view + R"(, "globals": {"0x33e": 1}}})",
       ": view.globals: offsets 0xa8-0x33f (aligned) with values expected ('0x33e')"},
      {"{" + base + R"(, "view": {)" + view + R"(, "globals": {"0xa9": {"size": 2, "value": 1}}}})",
       ": view.globals: offsets 0xa8-0x33f (aligned) with values expected ('0xa9')"},
      {"{" + base + R"(, "view": {)" + view + R"(, "globals": {"0xb0": {"size": 3, "value": 1}}}})",
       ": view.globals: offsets 0xa8-0x33f (aligned) with values expected ('0xb0')"},
      {"{" + base + R"(, "view": {)" + view + R"(, "globals": {"0xb0": {"size": 1}}}})",
       ": view.globals: offsets 0xa8-0x33f (aligned) with values expected ('0xb0')"},
      {"{" + base + R"(, "view": {)" + view + R"(, "globals": {"0xa4": 1}}})",
       ": view.globals: offsets 0xa8-0x33f (aligned) with values expected ('0xa4')"},
      {"{" + base + R"(, "view": {)" + view + R"(, "after_maps": 1}})", ": view.after_maps must be an array"},
      {"{" + base + R"(, "view": {)" + view + R"(, "after_maps": [1200]}})", ": view.after_maps: 0-1199 expected"},
      {"{" + base + R"(, "view": {)" + view + R"(, "until": "Transfer"}})",
       ": view.until: free_play or transfer expected"},
      {"{" + base + R"(, "view": {)" + view + R"(, "done_flag": 2944}})", ": view.done_flag: a flag 0-2943 expected"},
      {"{" + base + R"(, "view": {)" + view + R"(, "cut_to": {"map": 3, "x": 0, "y": 0}}})",
       ": view.cut_to needs map (0-1199), x, y and z"},
      {"{" + base + R"(, "view": {)" + view + R"(, "keep": 5}})", ": view.keep must be an array"},
      {"{" + base + R"(, "view": {)" + view + R"(, "keep": [5]}})", ": view.keep: a flag of view.flags expected"},
      {"{" + base + R"(, "view": {)" + view + R"(, "flags": {"6": 1}, "keep": [5]}})",
       ": view.keep: a flag of view.flags expected"},
      {"{" + base + R"(, "game": "kaelor"})", ": game: taven or mirra expected"},
      {"{" + base + R"(, "ask": 1})", ": ask must be an object"},
      {"{" + base + R"(, "ask": {}})", ": ask.text: 1-3 lines of 1-34 characters expected"},
      {"{" + base + R"(, "ask": {"text": "a\nb\nc\nd"}})", ": ask.text: 1-3 lines of 1-34 characters expected"},
      {"{" + base + R"(, "ask": {"text": "a\n"}})", ": ask.text: 1-3 lines of 1-34 characters expected"},
      {"{" + base + R"(, "ask": {"text": ")" + std::string(35, 'x') + R"("}})",
       ": ask.text: 1-3 lines of 1-34 characters expected"},
      {"{" + base + R"(, "ask": {"text": "Go?", "answers": ["Yes"]}})", ": ask.answers: [yes, no] expected"},
      {"{" + base + R"(, "ask": {"text": "Go?", "answers": ["Yes", 5]}})", ": ask.answers: [yes, no] expected"},
      {"{" + base + R"(, "ask": {"text": "Go?", "doors": 5}})", ": ask.doors must be an array"},
      {"{" + base + R"(, "ask": {"text": "Go?", "doors": [-1]}})", ": ask.doors: door ids expected"},
      {"{" + base + R"(, "ask": {"text": "Go?", "again": "never"}})", ": ask.again: \"visit\" or \"always\" expected"},
      {"{" + base + R"(, "ask": {"text": "Go?", "options": {}}})", ": ask.options must be an array"},
      {"{" + base + R"(, "ask": {"text": "Go?", "options": [{"map": 2, "window": 8, "choice": 8, "text": "x", )" + to +
           "}]}}",
       ": ask.options[0]: map, window and choice (code offsets), text and to {map, x, y, z} expected"},
      {"{" + base + R"(, "ask": {"text": "Go?", "options": [{"map": 2, "window": 8, "choice": 4294967296,
           "text": "x", )" +
           to + "}]}}",
       ": ask.options[0]: map, window and choice (code offsets), text and to {map, x, y, z} expected"},
      {"{" + base + R"(, "ask": {"text": "Go?", "options": [{"map": 2, "window": 8, "choice": 12, "text": "", )" + to +
           "}]}}",
       ": ask.options[0]: map, window and choice (code offsets), text and to {map, x, y, z} expected"},
      {"{" + base + R"(, "ask": {"text": "Go?", "options": [{"map": 2, "window": 8, "choice": 12, "text": "x"}]}})",
       ": ask.options[0]: map, window and choice (code offsets), text and to {map, x, y, z} expected"},
  };
  // The valid boss in front makes the message name index 1. It has encounter 1 as well, and the
  // cases built on base still report their own fault.
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(SeedBuilder().boss(J("{" + base + "}")).boss(J(c.boss))), "bosses[1]" + c.error) << c.boss;
  }
  EXPECT_EQ(read_error(SeedBuilder().set("bosses", J("{}"))), "bosses must be an array");
  // A default-constructed Json in place of the array gives an empty list of bosses and no error.
  EXPECT_EQ(read_ok(SeedBuilder().set("bosses", Json())).bosses.size(), 0u);
  // 34 characters is the longest line allowed, the counterpart of the 35 refused above.
  const std::string line34 = std::string(34, 'x');
  EXPECT_EQ(read_ok(SeedBuilder().boss(J("{" + base + R"(, "ask": {"text": ")" + line34 + "\"}}"))).bosses[0].ask.lines,
            (std::vector<std::string>{line34}));
}

TEST(SeedBosses, ViewOffsetsAreRangeCheckedBeforeTheSizeIsAdded) {
  // Keys the reader takes as huge offsets (or clamps to the 64-bit maximum): adding the size would wrap round.
  struct Case {
    std::string key;
    int size;
    bool accepted;
  };
  // The huge keys are aligned for their sizes, so the range check has to refuse them:
  // 0x7ffffffffffffffc + 4 passes the 64-bit maximum. With -4 the end comes to 0, so testing the
  // end alone would let it through. 0x33e shows that the size decides: two bytes fit, four do not.
  const Case cases[] = {
      {"0x7ffffffffffffffc", 4, false},
      {"0x7ffffffffffffffe", 2, false},
      {"0x7fffffffffffffff", 1, false},
      {"0xffffffffffffffff", 1, false},
      {"99999999999999999999999", 1, false},
      {"-4", 4, false},
      {"0x340", 1, false},
      {"0x33e", 4, false},
      {"0x33c", 4, true},
      {"0x33e", 2, true},
  };
  const std::string view = R"("chapter": 1, "step": 1)";
  for (const Case& c : cases) {
    const SeedBuilder b =
        SeedBuilder().boss(J(R"({"encounter": 1, "map": 7, "view": {)" + view + R"(, "globals": {")" + c.key +
                             R"(": {"size": )" + std::to_string(c.size) + R"(, "value": 5}}}})"));
    if (!c.accepted) {
      EXPECT_EQ(read_error(b),
                "bosses[0]: view.globals: offsets 0xa8-0x33f (aligned) with values expected ('" + c.key + "')");
      continue;
    }
    const Seed seed = read_ok(b);
    // The word must exist before it is indexed below, so this is an ASSERT. at() throws if the
    // seed came back without a boss.
    ASSERT_EQ(seed.bosses.at(0).view.globals.size(), 1u) << c.key;
    const ViewWord& word = seed.bosses[0].view.globals[0];
    // Both accepted words end exactly at the limit: 0x33c + 4 and 0x33e + 2 are 0x340, the first
    // offset outside the range.
    EXPECT_EQ(std::int64_t{word.offset} + word.size, 0x340) << c.key;
  }
}

}  // namespace
}  // namespace kv::game::ap
