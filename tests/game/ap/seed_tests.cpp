// Tests of the seed reader: the top level, items, locations, start, goal, options and the loader.
#include "game/ap/seed.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/text_convert.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::ap {
namespace {

using kv::test::J;
using kv::test::read_error;
using kv::test::read_ok;
using kv::test::SeedBuilder;

// load_seed_file takes its path as a string and repeats it in its messages, so the tests build
// both the argument and the expected text with this one conversion to UTF-8.
std::string runtime_path(const std::filesystem::path& path) { return kv::runtime::path_to_utf8(path); }

// The builder's text with the string "@RAW@" replaced by raw JSON text (numbers a Json tree cannot write).
std::string with_raw(const SeedBuilder& b, const std::string& raw) {
  // The builder first writes the marker as an ordinary JSON string, so the marker has to reach the
  // text unescaped. Just the first marker is replaced, and a text without one comes back
  // unchanged.
  std::string text = b.text();
  const std::size_t at = text.find("\"@RAW@\"");
  // The 7 covers the five characters of the marker and its two quotes. Taking the quotes out too
  // makes the raw text a bare token: "placeholder": "@RAW@" with 1e400 becomes "placeholder":
  // 1e400, a number and not a string.
  if (at != std::string::npos) text.replace(at, 7, raw);
  return text;
}

// Reads a text that must be refused and returns the message. EXPECT_FALSE records a failure
// without leaving the function, so a text that wrongly reads still returns its empty message, and
// the caller's comparison then fails as well and shows which message was expected.
std::string text_error(const std::string& text) {
  Seed seed;
  std::string error;
  EXPECT_FALSE(read_seed(text, seed, &error));
  return error;
}

// ---- Top level ----

TEST(Seed, EveryVersionOfTheTypicalSeedReads) {
  // Each version adds to the one before: doors from 2, the hub and a boss from 3, the bench and
  // three more locations from 4. The conditions below therefore use >= and not ==, so a part that
  // vanished again in a later version would be noticed.
  for (int version = 1; version <= 4; ++version) {
    SCOPED_TRACE(version);
    const Seed seed = read_ok(SeedBuilder(version).typical());
    EXPECT_EQ(seed.version, version);
    EXPECT_EQ(seed.seed, "48151623");
    EXPECT_EQ(seed.slot_name, "Player1");
    EXPECT_EQ(seed.slot_id, 1);
    EXPECT_EQ(seed.game, "Aruvell");
    EXPECT_EQ(seed.items.size(), 4u);
    EXPECT_EQ(seed.locations.size(), version >= 4 ? 7u : 4u);
    EXPECT_EQ(seed.doors.size(), version >= 2 ? 2u : 0u);
    EXPECT_EQ(seed.hub, version >= 3);
    EXPECT_EQ(seed.hub_present, version >= 3);
    EXPECT_EQ(seed.bosses.size(), version >= 3 ? 1u : 0u);
    EXPECT_EQ(seed.bench, version >= 4);
    // No option of the seed file asks for the leader stand-in: its automatic mode stays off in every seed.
    EXPECT_EQ(seed.standin_options, (std::array<std::uint8_t, 2>{0, 0}));
  }
}

TEST(Seed, TopLevelErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The rows go deeper step by step, each with the earlier members in order, which fixes the order
  // of the checks: JSON text, top-level object, format, version, seed, locations, hub. A missing
  // version and 1e400 both count as 0, while an integer too large for 64 bits is held at the
  // 64-bit maximum, 9223372036854775807, so that neither can pass for a version from 1 to 4.
  const Case cases[] = {
      {"", "not JSON: line 1: value expected"},
      {"[]", "the seed must be a JSON object"},
      {"{}", "format must be \"apav2\""},
      {R"({"format": "APAV2"})", "format must be \"apav2\""},
      {R"({"format": "apav2", "version": 5})", "unsupported version 5 (this build reads 1 to 4)"},
      {R"({"format": "apav2"})", "unsupported version 0 (this build reads 1 to 4)"},
      {R"({"format": "apav2", "version": 1e400})", "unsupported version 0 (this build reads 1 to 4)"},
      {R"({"format": "apav2", "version": 99999999999999999999})",
       "unsupported version 9223372036854775807 (this build reads 1 to 4)"},
      {R"({"format": "apav2", "version": 1, "seed": 12345})", "seed (the multiworld's seed id) missing"},
      {R"({"format": "apav2", "version": 1, "seed": "s"})", "locations must be an array"},
      {R"({"format": "apav2", "version": 1, "seed": "s", "locations": {}})", "locations must be an array"},
      {R"({"format": "apav2", "version": 1, "seed": "s", "locations": [], "hub": 5})", "hub must be an object"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_error(c.text), c.error) << c.text;
}

TEST(Seed, MinimalSeedHasDefaults) {
  // Without "slot" the id falls back to 0 and the name to empty, and neither is an error. The
  // values below are what the rest of the game gets from a seed that leaves these members out, so
  // a changed default changes the meaning of such seeds.
  const Seed seed = read_ok(SeedBuilder(1).remove("slot").remove("game"));
  // These two encounters are the default goal. It applies when the goal has no "encounters"
  // member; an empty list given on purpose stays empty, as StartGoalAndPatches checks.
  EXPECT_EQ(seed.goal_encounters, (std::vector<std::int32_t>{539, 540}));
  EXPECT_TRUE(seed.items.empty());
  EXPECT_EQ(seed.options.kind, Json::Kind::null);
  EXPECT_EQ(seed.slot_id, 0);
  EXPECT_TRUE(seed.slot_name.empty());
  EXPECT_EQ(seed.difficulty, -1);
  EXPECT_EQ(seed.exp_multiplier, 1);
  EXPECT_EQ(seed.encounter_rate, 100);
  EXPECT_TRUE(seed.lock_chapter);
  EXPECT_EQ(seed.lock_step_maps, (std::vector<std::int32_t>{685}));
  EXPECT_EQ(seed.hub_start.dir, -1);
}

TEST(Seed, VersionAsStringOrFractionAndOptionsNotObject) {
  // The version goes through the same lenient integer reading as other numbers: a string of digits
  // counts, and a fraction loses its part after the point, so 3.7 reads as version 3.
  EXPECT_EQ(read_ok(SeedBuilder().set("version", Json::from_string("3"))).version, 3);
  EXPECT_EQ(read_ok(SeedBuilder().set("version", Json::from_double(3.7))).version, 3);
  // Options of the wrong type are treated as if they were left out. The stored options are null
  // and the multiplier keeps its default of 1, with no error raised.
  const Seed seed = read_ok(SeedBuilder().set("options", Json::from_int(7)));
  EXPECT_EQ(seed.options.kind, Json::Kind::null);
  EXPECT_EQ(seed.exp_multiplier, 1);
}

TEST(Seed, FirstErrorInReadingOrderWins) {
  SeedBuilder b;
  // Both members are wrong at once. The goal is read before the options, so its message is the one
  // reported, whatever order the builder's calls had.
  b.set("goal", J(R"({"all": 5})")).option("difficulty", Json::from_string("x"));
  EXPECT_EQ(read_error(b), "goal.all must be an array");
}

TEST(Seed, FailedReadLeavesRecordUntouched) {
  Seed seed = read_ok(SeedBuilder(2).typical());
  std::string error;
  // A multiplier of 0 is below the range 1-10 and is refused while the options are read, after the
  // goal. The version and doors of the earlier seed must survive, so a reader has to fill the
  // caller's record after the last check and not along the way.
  EXPECT_FALSE(read_seed(SeedBuilder().option("exp_multiplier", Json::from_int(0)).text(), seed, &error));
  EXPECT_EQ(seed.version, 2);
  EXPECT_EQ(seed.doors.size(), 2u);
  // The error pointer may be null: the read still fails by its return value, without a message to
  // write.
  EXPECT_FALSE(read_seed("{", seed, nullptr));
  EXPECT_EQ(seed.version, 2);
}

TEST(Seed, OptionsObjectIsKeptAndShared) {
  // The reader knows no option named "custom", yet it stays reachable in the stored options
  // object, so other code can look up options that have no field of their own.
  const Seed seed = read_ok(SeedBuilder().option("custom", Json::from_int(5)));
  EXPECT_EQ(seed.options.get("custom").as_int(0), 5);
}

TEST(Seed, LoadSeedFilePrefixesPathAndReportsOpenFailure) {
  kv::test::TempDir dir;
  const std::string good = runtime_path(dir / "good.apav2");
  kv::test::write_file(dir / "good.apav2", SeedBuilder(1).typical().text());
  Seed seed;
  std::string error;
  // This is the one successful load of the test. The same record and error string then go through
  // every failure below, so each failure must replace the previous message and leave the record
  // alone.
  EXPECT_TRUE(load_seed_file(good, seed, &error)) << error;
  EXPECT_EQ(seed.locations.size(), 4u);

  kv::test::write_file(dir / "bad.apav2", std::string_view("[]"));
  const std::string bad = runtime_path(dir / "bad.apav2");
  EXPECT_FALSE(load_seed_file(bad, seed, &error));
  // Faults in the content carry the path, a colon and the reader's own message. The path has to be
  // the string that was passed in, since the whole text is compared.
  EXPECT_EQ(error, bad + ": the seed must be a JSON object");

  kv::test::write_file(dir / "empty.apav2", std::string_view(""));
  EXPECT_FALSE(load_seed_file(runtime_path(dir / "empty.apav2"), seed, &error));
  // An empty file opens normally and then fails as JSON text, so it gives a different message from
  // a file that cannot be opened.
  EXPECT_EQ(error, runtime_path(dir / "empty.apav2") + ": not JSON: line 1: value expected");

  const std::string missing = runtime_path(dir / "missing.apav2");
  EXPECT_FALSE(load_seed_file(missing, seed, &error));
  // A failure to open has its own wording, with the path at the end and no prefix, so a user can
  // tell a wrong path from a bad seed.
  EXPECT_EQ(error, "cannot open " + missing);
  // A folder is not a seed file.
  EXPECT_FALSE(load_seed_file(runtime_path(dir.path()), seed, &error));
  EXPECT_EQ(error, "cannot open " + runtime_path(dir.path()));
  // Still the four locations of good.apav2, after four failed loads into the same record.
  EXPECT_EQ(seed.locations.size(), 4u);
}

// ---- Integers and members ----

TEST(Seed, ReadIntAcceptsNumbersAndWholeIntegerStrings) {
  struct Case {
    Json value;
    bool ok;
    std::int64_t expected;
  };
  // "0x78" is 7 x 16 + 8 = 120, and the leading zero makes "0170" octal: 64 + 7 x 8 = 120.
  // Fractions are cut towards zero, so -2.9 gives -2. A string must be a number to its end, which
  // refuses "12a". The lowest 64-bit value is refused although the type can hold it, as are
  // infinity and numbers beyond the range.
  const Case cases[] = {
      {Json::from_int(5), true, 5},
      {Json::from_double(-2.9), true, -2},
      {Json::from_string("0x78"), true, 120},
      {Json::from_string(" +120"), true, 120},
      {Json::from_string("0170"), true, 120},
      {Json::from_string("12a"), false, 0},
      {Json::from_string(""), false, 0},
      {Json::from_bool(true), false, 0},
      {Json(), false, 0},
      {Json::make_array(), false, 0},
      {Json::from_int(std::numeric_limits<std::int64_t>::min()), false, 0},
      {Json::from_double(std::numeric_limits<double>::infinity()), false, 0},
      {Json::from_double(-1e19), false, 0},
  };
  for (const Case& c : cases) {
    // 77 appears in none of the expected results, so it shows that a refused value leaves the
    // output as it was. Callers can therefore set a default first and ignore the result.
    std::int64_t out = 77;
    EXPECT_EQ(read_int(c.value, out), c.ok) << c.value.dump(0);
    EXPECT_EQ(out, c.ok ? c.expected : 77) << c.value.dump(0);
  }
}

TEST(Seed, CharacterNamesAndIds) {
  // The ids run from 1 to 12, and 0 means no character; every value that names nobody gives 0
  // instead of an error, and the caller decides whether that is a fault.
  EXPECT_EQ(character_from_json(Json::from_int(12)), 12);
  EXPECT_EQ(character_from_json(Json::from_int(13)), 0);
  EXPECT_EQ(character_from_json(Json::from_int(0)), 0);
  EXPECT_EQ(character_from_json(Json::from_string("0x3")), 3);
  EXPECT_EQ(character_from_json(Json::from_string("5")), 5);
  // Names must match exactly, including capitals and spaces: "kaelor" and "Minari " give 0.
  EXPECT_EQ(character_from_json(Json::from_string("Kaelor")), 5);
  EXPECT_EQ(character_from_json(Json::from_string("kaelor")), 0);
  EXPECT_EQ(character_from_json(Json::from_string("Minari ")), 0);
  EXPECT_EQ(character_from_json(Json::from_bool(true)), 0);
  // Reading from text knows names and no numbers, so "9" gives 0 here, while the JSON form above
  // accepts "5" as id 5.
  EXPECT_EQ(character_from_text("Velda"), 9);
  EXPECT_EQ(character_from_text("9"), 0);
  const char* names[] = {"Taven",   "Mirra", "Soline", "Dufrey", "Kaelor", "Quenna",
                         "Brannoc", "Orrin", "Velda",  "Halric", "Elwyn",  "Minari"};
  // The table counts from 0 and the ids from 1, hence id - 1. The order of the names is part of
  // the seed format, because the same ids appear in checks and options.
  for (int id = 1; id <= 12; ++id) EXPECT_EQ(character_name(id), names[id - 1]);
  EXPECT_EQ(character_name(0), "");
  EXPECT_EQ(character_name(13), "");
}

// ---- Items table, start, goal, patches ----

TEST(SeedContents, ItemKeysBecomeIds) {
  SeedBuilder b;
  // The keys are strings but name numbers, so "0x10" and "16" are the same id, 16, and the three
  // entries leave two items. The later one replaces the earlier without an error, unlike a
  // repeated location id.
  b.item("0x10", J(R"({"game_id": 1})")).item("16", J(R"({"game_id": 2})")).item("+120", J(R"({"game_id": 3})"));
  const Seed seed = read_ok(b);
  ASSERT_EQ(seed.items.size(), 2u);
  EXPECT_EQ(seed.items.at(16).game_id, 2);  // "16" comes after "0x10" in key order
  EXPECT_EQ(seed.items.at(16).ap_id, 16);
  EXPECT_EQ(seed.items.at(120).game_id, 3);

  EXPECT_EQ(read_error(SeedBuilder().item("abc", J(R"({"game_id": 1})"))), "items: key 'abc' is not an AP item id");
  // The message names the key of the faulty item. 0 is just below the allowed range 1-1023.
  EXPECT_EQ(read_error(SeedBuilder().item("7", J(R"({"game_id": 0})"))), "items.7: game_id 1-1023 expected");
}

TEST(SeedContents, StartGoalAndPatches) {
  SeedBuilder b;
  b.set("patches", J(R"(["a", "", 3, "b"])"))
      .set("start", J(R"({"flags": [5, "x"], "dren": "0x10", "items": [{"kind": "dren", "amount": 5}]})"))
      .set("goal", J(R"({"all": [7, 7, 3], "flags": [1, 1]})"));
  // Each list treats bad or repeated elements in its own way. Patches drop the empty string and
  // the number. Start flags keep the place of "x" as -1. The goal's "all" list drops the second 7,
  // while its flags keep both 1s.
  const Seed seed = read_ok(b);
  EXPECT_EQ(seed.patches, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seed.start_flags, (std::vector<std::int32_t>{5, -1}));
  EXPECT_EQ(seed.start_dren, 16);
  ASSERT_EQ(seed.start_items.size(), 1u);
  EXPECT_EQ(seed.start_items[0].amount, 5);
  EXPECT_EQ(seed.goal_all, (std::vector<std::int32_t>{7, 3}));
  EXPECT_EQ(seed.goal_flags, (std::vector<std::int32_t>{1, 1}));
  EXPECT_EQ(seed.goal_encounters, (std::vector<std::int32_t>{539, 540}));

  // An empty list or null is a given value and leaves the goal without encounters; the default 539
  // and 540 does not come back.
  EXPECT_TRUE(read_ok(SeedBuilder().set("goal", J(R"({"encounters": []})"))).goal_encounters.empty());
  EXPECT_TRUE(read_ok(SeedBuilder().set("goal", J(R"({"encounters": null})"))).goal_encounters.empty());
  // An element that is no integer becomes -1 and keeps its place, where the "all" list refuses the
  // whole seed for a bad element.
  EXPECT_EQ(read_ok(SeedBuilder().set("goal", J(R"({"encounters": [1, "x"]})"))).goal_encounters,
            (std::vector<std::int32_t>{1, -1}));
  // The goal's encounters given as anything but an array hold nothing; the start's flags, as every other list of
  // the seed, read an object's members as null elements (each flag -1; an item is refused, below).
  EXPECT_TRUE(read_ok(SeedBuilder().set("goal", J(R"({"encounters": {"a": 5, "b": 6}})"))).goal_encounters.empty());
  EXPECT_TRUE(read_ok(SeedBuilder().set("goal", J(R"({"encounters": "539"})"))).goal_encounters.empty());
  EXPECT_EQ(read_ok(SeedBuilder().set("start", J(R"({"flags": {"x": 5}})"))).start_flags,
            (std::vector<std::int32_t>{-1}));

  struct Case {
    const char* goal_or_start;
    const char* member;
    std::string error;
  };
  // 2147483648 is one more than a 32-bit signed integer holds, and 2944 is one past the last
  // script flag. An object in "all" is refused as a whole, but in the start items it counts as a
  // list with one null element, so the fault is reported for element 0.
  const Case cases[] = {
      {"goal", R"({"all": {}})", "goal.all must be an array"},
      {"goal", R"({"all": [-1]})", "goal.all: encounter ids expected"},
      {"goal", R"({"all": [2147483648]})", "goal.all: encounter ids expected"},
      {"goal", R"({"flags": 1})", "goal.flags must be an array"},
      {"goal", R"({"flags": [2944]})", "goal.flags: script flags 0-2943 expected"},
      {"start", R"({"items": [{"kind": "key"}]})", "start.items[0]: key 1-255 expected"},
      {"start", R"({"items": {"a": 1}})", "start.items[0]: an item must be an object"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(SeedBuilder().set(c.goal_or_start, J(c.member))), c.error);
}

// ---- Locations ----

TEST(SeedLocations, EveryCheckKindIsRead) {
  SeedBuilder b;
  const char* checks[] = {
      R"({"type": "chest", "map": 3, "flag": "2943"})",
      R"({"type": "gift", "map": 2, "offset": 16})",
      R"({"type": "boss", "map": 4, "encounter": 0})",
      R"({"type": "join", "map": 2, "offset": 0})",
      R"({"type": "join", "map": 2, "offset": 8, "character": "Orrin"})",
      R"({"type": "drop", "enemy": 33})",
      R"({"type": "shop", "shop": 255, "index": 0, "item": 77, "price": 99})",
      R"({"type": "craft", "item": 1023})",
      R"({"type": "killer_move", "character": "Velda", "move": 15, "uses": 999})",
      R"({"type": "guild", "set": 11, "index": 40})",
      R"({"type": "learn", "skill": 46})",
      R"({"type": "learn", "character": 3, "index": 31, "level": 12})",
      R"({"type": "teleport", "map": 9, "flag": 5})",
  };
  std::int64_t id = 1;
  // Ids are given in the order of the table, and locations keep that order, so l[0] to l[12] below
  // stand for the rows from top to bottom. A new row belongs at the end, or the indexes below must
  // move with it.
  for (const char* check : checks) {
    b.location(kv::test::BuildLocation(id++, J(check), J(R"({"kind": "item", "game_id": 1})")));
  }
  const Seed seed = read_ok(b);
  // A fatal check, because the lines below index up to 12 and would read past the end of a shorter
  // list.
  ASSERT_EQ(seed.locations.size(), 13u);
  const auto& l = seed.locations;
  // The flag was written as the string "2943", the highest allowed value; numbers in checks may be
  // strings too.
  EXPECT_EQ(l[0].flag, 2943);
  EXPECT_EQ(l[0].map, 3);
  EXPECT_EQ(l[1].offset, 16);
  EXPECT_EQ(l[2].encounter, 0);
  // A join may leave out its character, which then stays -1. With a name given, as in the next
  // row, "Orrin" becomes id 8.
  EXPECT_EQ(l[3].character, -1);
  EXPECT_EQ(l[4].character, 8);
  EXPECT_EQ(l[5].enemy, 33);
  // Fields that a check does not use hold -1, so 0 stays a real value, as for the encounter of the
  // boss above.
  EXPECT_EQ(l[5].map, -1);
  EXPECT_EQ(l[6].shop, 255);
  // The member "item" goes to a different field for each kind: shop_item for a shop and craft_item
  // for a craft.
  EXPECT_EQ(l[6].shop_item, 77);
  EXPECT_EQ(l[6].price, -1);  // the price belongs to the location, not to its check
  EXPECT_EQ(l[7].craft_item, 1023);
  EXPECT_EQ(l[8].character, 9);
  EXPECT_EQ(l[8].move, 15);
  EXPECT_EQ(l[8].uses, 999);
  // The level is an exception to the -1 rule: left out, it is 0.
  EXPECT_EQ(l[8].level, 0);
  EXPECT_EQ(l[9].set, 11);
  EXPECT_EQ(l[9].index, 40);
  EXPECT_EQ(l[10].skill, 46);
  // A learn point has two forms. With skill 46 it needs no character and none is stored; otherwise
  // it needs a character and an index, as in the next row.
  EXPECT_EQ(l[10].character, -1);
  EXPECT_EQ(l[11].character, 3);
  // A learn point's "index" is kept in learn_index, apart from the index field that the guild
  // check above uses.
  EXPECT_EQ(l[11].learn_index, 31);
  EXPECT_EQ(l[11].level, 12);
  // The type is stored as text, and "teleport" is accepted with its map. Its flag of 5 is not
  // taken over and stays -1.
  EXPECT_EQ(l[12].type, "teleport");
  EXPECT_EQ(l[12].flag, -1);
  EXPECT_EQ(l[12].map, 9);
  for (const SeedLocation& loc : l) EXPECT_TRUE(loc.own);
}

TEST(SeedLocations, CheckErrors) {
  struct Case {
    const char* check;
    std::string error;
  };
  // Most rows sit one step outside a limit, such as flag 2944 or shop 256. A row with two faults
  // fixes the order of the checks: with move 0 and uses 0 the move is reported, so character, move
  // and uses are tested in that order. A map of 2147483648 does not fit 32 bits and counts as
  // missing.
  const Case cases[] = {
      {R"({})", ": check.type missing"},
      {R"({"type": "chest", "flag": 2944})", ": a chest needs its opened flag (0-2943)"},
      {R"({"type": "chest", "flag": -1})", ": a chest needs its opened flag (0-2943)"},
      {R"({"type": "gift", "map": 2})", ": a gift needs map and offset"},
      {R"({"type": "gift", "map": 2147483648, "offset": 0})", ": a gift needs map and offset"},
      {R"({"type": "boss", "encounter": -1})", ": a boss needs its encounter"},
      {R"({"type": "join", "offset": 0})", ": a join needs map and offset (the site's call)"},
      {R"({"type": "join", "map": 2, "offset": 0, "character": "nobody"})", ": character 1-12 or a name expected"},
      {R"({"type": "drop"})", ": a drop needs its enemy type"},
      {R"({"type": "shop", "shop": 1})", ": a shop slot needs shop (0-255) and index (0-255)"},
      {R"({"type": "shop", "shop": 256, "index": 0})", ": a shop slot needs shop (0-255) and index (0-255)"},
      {R"({"type": "craft", "item": 1024})", ": a craft needs its item (1-1023)"},
      {R"({"type": "killer_move", "move": 1, "uses": 1})", ": a killer move needs its character (1-12 or a name)"},
      {R"({"type": "killer_move", "character": 1, "move": 0, "uses": 0})", ": a killer move needs its move (1-15)"},
      {R"({"type": "killer_move", "character": 1, "move": 1, "uses": 1000})", ": a killer move needs uses (1-999)"},
      {R"({"type": "guild", "set": 12})", ": a guild check needs its set (0-11)"},
      {R"({"type": "learn", "skill": 45})", ": a learn point's skill is 46 (Float) only"},
      {R"({"type": "learn", "index": 0})", ": a learn point needs its character (1-12 or a name)"},
      {R"({"type": "learn", "character": 1, "index": 32})", ": a learn point needs its index (0-31)"},
  };
  for (const Case& c : cases) {
    SeedBuilder b;
    // A valid chest stands first, so the faulty location has index 1. This shows that the message
    // counts from 0 and gives the real position.
    b.chest(1, 1, 1).location(kv::test::BuildLocation(2, J(c.check), J(R"({"game_id": 1})")));
    EXPECT_EQ(read_error(b), "locations[1]" + c.error) << c.check;
  }
}

TEST(SeedLocations, IdsItemsAndPlaceholders) {
  EXPECT_EQ(read_error(SeedBuilder().location(J(R"({"check": {"type": "x"}})"))), "locations[0]: id missing");
  // The two chests differ in their flags; the id alone makes the repeat.
  EXPECT_EQ(read_error(SeedBuilder().chest(5, 1, 1).chest(5, 2, 1)), "locations[1]: id 5 repeated");
  EXPECT_EQ(read_error(SeedBuilder().location(J(R"({"id": 1, "check": {"type": "x"}, "item": 3})"))),
            "locations[0]: item missing");
  EXPECT_EQ(read_error(SeedBuilder().location(J(R"({"id": 1, "check": {"type": "x"}, "item": {"kind": "x"}})"))),
            "locations[0].item: unknown kind 'x'");

  struct Case {
    const char* placeholder;
    bool ok;
  };
  // The rows stand on both sides of the limits of the three ranges: 1024-9999, 15728640-16777215
  // and 2130706432-2147483647. 4294968320 is 2^32 + 1024, so cutting it to 32 bits would give the
  // valid 1024; the range has to be tested on the full number. The string "0x400" is 1024 and
  // passes.
  const Case cases[] = {{"1023", false},      {"1024", true},        {"9999", true},       {"10000", false},
                        {"15728640", true},   {"16777215", true},    {"16777216", false},  {"2130706432", true},
                        {"2147483647", true}, {"2147483648", false}, {"null", false},      {"\"0x400\"", true},
                        {"-1", false},        {"1e400", false},      {"4294968320", false}};
  for (const Case& c : cases) {
    SeedBuilder b;
    // The marker goes in as a string and with_raw swaps it for the row's text, which lets one
    // builder carry numbers, null and a quoted string alike.
    b.location(J(R"({"id": 1, "check": {"type": "x"}, "item": {"kind": "foreign"}, "placeholder": "@RAW@"})"));
    if (c.ok) {
      Seed seed;
      EXPECT_TRUE(read_seed(with_raw(b, c.placeholder), seed, nullptr)) << c.placeholder;
      EXPECT_GE(seed.locations.at(0).placeholder, 1024) << c.placeholder;
    } else {
      EXPECT_EQ(text_error(with_raw(b, c.placeholder)),
                "locations[0]: placeholder 0x400-0x270f (item), 0xf00000-0xffffff or 0x7f000000-0x7fffffff (Dren) "
                "expected")
          << c.placeholder;
    }
  }
  SeedBuilder twice;
  // 1024 and "0x400" are the same placeholder in two spellings, so repeats are found by value and
  // not by text.
  twice.location(J(R"({"id": 1, "check": {"type": "x"}, "item": {"kind": "foreign"}, "placeholder": 1024})"))
      .location(J(R"({"id": 2, "check": {"type": "x"}, "item": {"kind": "foreign"}, "placeholder": "0x400"})"));
  EXPECT_EQ(read_error(twice), "locations[1]: placeholder 1024 repeated");

  // A repeat is reported where the reading reaches it: an earlier problem, or one earlier in the same
  // location, comes first.
  SeedBuilder order;
  // Location 1 lacks its flag and location 2 repeats id 5. Finding the repeats in a separate pass
  // before the checks would report the wrong one first.
  order.chest(5, 1, 1)
      .location(J(R"({"id": 6, "check": {"type": "chest"}, "item": {"kind": "foreign"}})"))
      .chest(5, 2, 1);
  EXPECT_EQ(read_error(order), "locations[1]: a chest needs its opened flag (0-2943)");
  SeedBuilder item_first;
  // Both faults are in the second location: the item is not an object and the placeholder is
  // repeated. Within a location the item is read before the placeholder.
  item_first.location(J(R"({"id": 1, "check": {"type": "x"}, "item": {"kind": "foreign"}, "placeholder": 1024})"))
      .location(J(R"({"id": 2, "check": {"type": "x"}, "item": 5, "placeholder": 1024})"));
  EXPECT_EQ(read_error(item_first), "locations[1]: item missing");
  SeedBuilder three;
  // Ids 8 and 7 are both repeated, at indexes 2 and 3. The first repeat in list order is reported,
  // so a search over sorted ids would wrongly name 7. All four chests share flag 1, which is
  // allowed.
  three.chest(7, 1, 1).chest(8, 1, 1).chest(8, 1, 1).chest(7, 1, 1);
  EXPECT_EQ(read_error(three), "locations[2]: id 8 repeated");
}

TEST(SeedLocations, TheWholeTextIsCheckedBeforeAnyLocationAndTheLastLocationsMemberIsRead) {
  // The object is left open and ends with a comma, so each row can append its members and the
  // closing brace, or leave the text broken on purpose.
  const std::string head = R"({"format": "apav2", "version": 1, "seed": "s", )";
  const std::string good = R"({"id": 3, "check": {"type": "x"}, "item": {"kind": "foreign"}})";
  const std::string bad = R"({"check": {"type": "x"}})";  // no id
  struct Case {
    std::string text;
    std::string error;  // empty: the read passes with `locations` locations
    std::size_t locations;
  };
  // In the passing row with two "locations" members, the first holds a location without an id and
  // still raises no error, so locations cannot be judged as soon as they are met. In the row with
  // line breaks the missing colon stands on the third line, and the message counts it so.
  const Case cases[] = {
      // A text fault anywhere comes before the faults of the locations, also one after them.
      {head + R"("locations": [)" + bad + R"(], "x": })", "not JSON: line 1: unexpected '}'", 0},
      {head + "\n\"locations\": [" + good + ",\n{\"id\" 4}]}", "not JSON: line 3: ':' expected", 0},
      // The top level's own faults come first, wherever the locations stand in the text.
      {R"({"locations": [)" + bad + R"(], "format": "apav2", "version": 9})",
       "unsupported version 9 (this build reads 1 to 4)", 0},
      // Of a member given twice, the last is read.
      {head + R"("locations": [)" + bad + R"(], "locations": []})", "", 0},
      {head + R"("locations": 5, "locations": [)" + good + "]}", "", 1},
      {head + R"("locations": [)" + good + R"(], "locations": {}})", "locations must be an array", 0},
      {head + R"("locations": [5, )" + good + "]}", "locations[0]: id missing", 0},
  };
  for (const Case& c : cases) {
    Seed seed;
    std::string error;
    EXPECT_EQ(read_seed(c.text, seed, &error), c.error.empty()) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    // A failed read leaves the new record empty, so every row with an error expects 0 locations.
    EXPECT_EQ(seed.locations.size(), c.locations) << c.text;
  }
}

TEST(SeedLocations, RepeatsAreFoundAmongManyIdsThatShareTheirLowBits) {
  // Ids 0, 2^40, 2 x 2^40, ... 999 x 2^40 and then 500 x 2^40 again: the repeat is the last location.
  SeedBuilder b;
  // The low 40 bits of all these ids are 0, so a lookup that picks its slot from the low bits
  // alone would put them all in one place. The 64-bit type of k matters: shifting a 32-bit int by
  // 40 is undefined.
  for (std::int64_t k = 0; k < 1000; ++k) b.chest(k << 40, 1, 1);
  // The thousand different ids must pass first, which ties the error below to the one chest added
  // after it. The record is needed just for this call and is freed at the end of the statement.
  EXPECT_TRUE(read_seed(b.text(), *std::make_unique<Seed>(), nullptr));
  b.chest(std::int64_t{500} << 40, 1, 1);
  // 500 x 1099511627776 = 549755813888000, and a thousand locations stand before the repeat, so
  // its index is 1000.
  EXPECT_EQ(read_error(b), "locations[1000]: id 549755813888000 repeated");
}

TEST(SeedLocations, OwnAndForeignItems) {
  SeedBuilder b;
  b.location(J(R"({"id": 1, "check": {"type": "x"}, "item": {"kind": "key", "key": 4, "classification": "useful"}})"))
      .location(J(R"({"id": 2, "check": {"type": "x"}, "item": {"player": 7, "player_name": "Other", "name": "Bow",
                      "ap_id": "0x7fffffffffffffff", "kind": "bogus", "game_id": 99999}})"));
  const Seed seed = read_ok(b);
  const SeedLocation& own = seed.locations[0];
  // An item that names no player belongs to this seed's own slot, 1. The item has no name either,
  // so "Key 4" is made from its kind and key number.
  EXPECT_TRUE(own.own);
  EXPECT_EQ(own.player, 1);
  EXPECT_EQ(own.classification, "useful");
  EXPECT_EQ(own.item.kind, "key");
  EXPECT_EQ(own.item.name, "Key 4");
  const SeedLocation& foreign = seed.locations[1];
  // Player 7 is not this slot, so the item's details are not judged by this game's rules: the
  // unknown kind and the game_id of 99999 raise no error but are replaced by "foreign" and 0. The
  // names and the AP id are kept, here the largest 64-bit signed value, given as a hex string.
  EXPECT_FALSE(foreign.own);
  EXPECT_EQ(foreign.player, 7);
  EXPECT_EQ(foreign.player_name, "Other");
  EXPECT_EQ(foreign.item.kind, "foreign");
  EXPECT_EQ(foreign.item.name, "Bow");
  EXPECT_EQ(foreign.item.ap_id, 0x7fffffffffffffff);
  EXPECT_EQ(foreign.item.game_id, 0);
}

TEST(SeedLocations, ALargeTableReadsEveryEntryInOrder) {
  // Over 4 MiB of location records: the size at which the reader asks the system for large pages.
  constexpr int kCount = 12000;
  SeedBuilder b;
  // The formulas keep values in range and vary them from entry to entry: flags 0-2943 and game ids
  // 1-1023. For i = 1000 the flag is 7000 % 2944 = 1112 and the game id 1 + 13000 % 1023 = 725.
  // Flags come round again after 2944 entries, which is allowed; the ids stay distinct.
  for (int i = 0; i < kCount; ++i) b.chest(100000 + i, (i * 7) % 2944, 1 + (i * 13) % 1023);
  const Seed seed = read_ok(b);
  ASSERT_EQ(seed.locations.size(), static_cast<std::size_t>(kCount));
  // Recomputing the same formulas finds an entry that is lost, swapped or overwritten while the
  // table grows. The checks are fatal, so one shift in the table stops at the first wrong entry
  // instead of reporting thousands.
  for (int i = 0; i < kCount; ++i) {
    const SeedLocation& loc = seed.locations[static_cast<std::size_t>(i)];
    ASSERT_EQ(loc.id, 100000 + i);
    ASSERT_EQ(loc.type, "chest");
    ASSERT_EQ(loc.flag, (i * 7) % 2944);
    ASSERT_EQ(loc.item.game_id, 1 + (i * 13) % 1023);
    ASSERT_TRUE(loc.own);
  }
}

// ---- Options ----

TEST(SeedOptions, ValuesAreRead) {
  struct Case {
    const char* options;
    // A plain function pointer is enough because the lambdas below capture nothing; a lambda with
    // a capture would not convert to it.
    void (*check)(const Seed&);
  };
  const Case cases[] = {
      {R"({})",
       [](const Seed& s) {
         EXPECT_FALSE(s.deathlink);
         EXPECT_EQ(s.story_route, 0);
         EXPECT_EQ(s.difficulty, -1);
         EXPECT_FALSE(s.open_world);
         EXPECT_FALSE(s.orvath_teleporter);
       }},
      {R"({"deathlink": true, "character_items": 1, "no_fail_crafting": true, "hell_seed": 2})",
       [](const Seed& s) {
         // Switches accept true as well as numbers other than 0, here 1 and 2.
         EXPECT_TRUE(s.deathlink);
         EXPECT_TRUE(s.character_items);
         EXPECT_TRUE(s.no_fail_crafting);
         EXPECT_TRUE(s.hell_seed);
       }},
      {R"({"exp_multiplier": true, "dren_multiplier": "3", "encounter_rate": 0})",
       [](const Seed& s) {
         // A multiplier of true counts as 1, and the string "3" as 3. An encounter rate of 0 is a
         // valid value, not a missing one.
         EXPECT_EQ(s.exp_multiplier, 1);
         EXPECT_EQ(s.dren_multiplier, 3);
         EXPECT_EQ(s.encounter_rate, 0);
       }},
      {R"({"difficulty": 2})", [](const Seed& s) { EXPECT_EQ(s.difficulty, 2); }},
      {R"({"difficulty": "universe"})", [](const Seed& s) { EXPECT_EQ(s.difficulty, 2); }},
      {R"({"difficulty": null})", [](const Seed& s) { EXPECT_EQ(s.difficulty, -1); }},
      {R"({"story_route": "random"})", [](const Seed& s) { EXPECT_EQ(s.story_route, 0); }},
      {R"({"story_route": "taven"})", [](const Seed& s) { EXPECT_EQ(s.story_route, 1); }},
      {R"({"protagonist": "mirra"})", [](const Seed& s) { EXPECT_EQ(s.story_route, 2); }},
      {R"({"story_route": 1, "protagonist": "mirra"})", [](const Seed& s) { EXPECT_EQ(s.story_route, 1); }},
      {R"({"world_mode": 1})",
       [](const Seed& s) {
         // World mode 1 is the open world, and it turns the teleporter on by itself; the next row
         // shows that an explicit false still wins.
         EXPECT_TRUE(s.open_world);
         EXPECT_TRUE(s.orvath_teleporter);
       }},
      {R"({"world_mode": "open_world", "orvath_teleporter": false})",
       [](const Seed& s) {
         EXPECT_TRUE(s.open_world);
         EXPECT_FALSE(s.orvath_teleporter);
       }},
      {R"({"world_mode": "hub", "party_rules": "story", "bench": true})",
       [](const Seed& s) {
         // The hub sets its own party rules: although the options ask for "story", the party is
         // open and characters become items.
         EXPECT_TRUE(s.hub);
         EXPECT_TRUE(s.open_party);
         EXPECT_TRUE(s.character_items);
         EXPECT_TRUE(s.bench);
       }},
      {R"({"bench": true, "party_rules": "open", "world_mode": "story"})",
       [](const Seed& s) {
         EXPECT_TRUE(s.open_party);
         // The bench needs more than an open party: in the story world the request is dropped
         // without an error. The rows with the hub and the open world keep it.
         EXPECT_FALSE(s.bench);
       }},
      {R"({"bench": true, "party_rules": "open", "world_mode": "open_world"})",
       [](const Seed& s) { EXPECT_TRUE(s.bench); }},
      {R"({"shuffle_shops": "full", "skillsanity": "special_only"})",
       [](const Seed& s) {
         // Words and numbers reach the same fields. "full" is 2 for the shops, and "special_only"
         // is 2 in the list none, skills_only, special_only, insanity.
         EXPECT_EQ(s.shuffle_shops, 2);
         EXPECT_EQ(s.skillsanity, 2);
       }},
      {R"({"shuffle_shops": 1, "skillsanity": 3})",
       [](const Seed& s) {
         EXPECT_EQ(s.shuffle_shops, 1);
         EXPECT_EQ(s.skillsanity, 3);
       }},
      {R"({"drops_as_checks": "first_drop"})", [](const Seed& s) { EXPECT_TRUE(s.first_drop); }},
      {R"({"enemy_dropsanity": 1})", [](const Seed& s) { EXPECT_TRUE(s.first_drop); }},
      {R"({"enemy_dropsanity": "off", "drops_as_checks": "first_drop"})",
       [](const Seed& s) { EXPECT_FALSE(s.first_drop); }},
      {R"({"starting_character": "any", "exclude_characters": ["Taven", 2, "nobody"]})",
       [](const Seed& s) {
         // "any" starts from all twelve characters and takes out the excluded ones: Taven is 1 and
         // the number 2 counts as an id, while "nobody" is skipped without an error. That leaves 3
         // to 12. The single starting character stays 0, since there are candidates instead.
         EXPECT_EQ(s.starting_candidates, (std::vector<std::int32_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
         EXPECT_EQ(s.starting_character, 0);
       }},
      {R"({"starting_character": ["Kaelor", "Kaelor", 3], "exclude_characters": ["Kaelor"]})",
       [](const Seed& s) {
         // An explicit list keeps its order and loses its repeats, and the exclusions do not apply
         // to it, so Kaelor, 5, stays in front of 3.
         EXPECT_EQ(s.starting_candidates, (std::vector<std::int32_t>{5, 3}));
       }},
      {R"({"starting_character": "Velda"})", [](const Seed& s) { EXPECT_EQ(s.starting_character, 9); }},
      {R"({"starting_character": "9"})", [](const Seed& s) { EXPECT_EQ(s.starting_character, 9); }},
  };
  for (const Case& c : cases) {
    // The checks run inside the lambdas, whose messages would not say which row failed; the trace
    // adds the row's options to them.
    SCOPED_TRACE(c.options);
    c.check(read_ok(SeedBuilder().set("options", J(c.options))));
  }
  // These values all mean that no starting character is chosen, and 0.5 belongs here because it is
  // cut to 0. Other unknown words, such as "nobody", are errors in the test below.
  for (const char* nothing : {"0", "\"\"", "\"hero\"", "null", "0.5"}) {
    const Seed s = read_ok(SeedBuilder().set("options", J(std::string(R"({"starting_character": )") + nothing + "}")));
    EXPECT_EQ(s.starting_character, 0) << nothing;
    EXPECT_TRUE(s.starting_candidates.empty()) << nothing;
  }
}

TEST(SeedOptions, InvalidValuesGiveTheirMessages) {
  struct Case {
    const char* options;
    std::string error;
  };
  // A wrong word gets the list of allowed words, and a wrong number or type mostly gets the range.
  // Words are case-sensitive, so "Taven" fails as a route. 4294967297 is 2^32 + 1 and would become
  // a valid 1 if cut to 32 bits before the test. Null is refused for a multiplier, although
  // leaving the option out gives the default. The last row has two faults and fixes that the
  // difficulty is read before the party rules.
  const Case cases[] = {
      {R"({"exp_multiplier": false})", "options.exp_multiplier: 1-10 expected"},
      {R"({"exp_multiplier": null})", "options.exp_multiplier: 1-10 expected"},
      {R"({"exp_multiplier": 4294967297})", "options.exp_multiplier: 1-10 expected"},
      {R"({"dren_multiplier": 11})", "options.dren_multiplier: 1-10 expected"},
      {R"({"encounter_rate": 201})", "options.encounter_rate: 0-200 expected"},
      {R"({"story_route": 3})", "options.story_route: 0-2 expected"},
      {R"({"story_route": "Taven"})", "options.story_route: any, taven or mirra expected"},
      {R"({"protagonist": "x"})", "options.protagonist: any, taven or mirra expected"},
      {R"({"protagonist": [1]})", "options.protagonist: 0-2 expected"},
      {R"({"difficulty": "Earth"})", "options.difficulty: earth, galaxy, universe or any expected"},
      {R"({"difficulty": "2"})", "options.difficulty: earth, galaxy, universe or any expected"},
      {R"({"difficulty": 4})", "options.difficulty: 0-3 expected"},
      {R"({"enemy_dropsanity": "on"})", "options.enemy_dropsanity: off or first_drop expected"},
      {R"({"drops_as_checks": "on"})", "options.drops_as_checks: off or first_drop expected"},
      {R"({"world_mode": "hubs"})", "options.world_mode: story, open_world or hub expected"},
      {R"({"world_mode": 3})", "options.world_mode: 0-2 expected"},
      {R"({"shuffle_shops": "all"})", "options.shuffle_shops: off, specials or full expected"},
      {R"({"shuffle_shops": -1})", "options.shuffle_shops: 0-2 expected"},
      {R"({"skillsanity": "all"})", "options.skillsanity: none, skills_only, special_only or insanity expected"},
      {R"({"skillsanity": 4})", "options.skillsanity: 0-3 expected"},
      {R"({"party_rules": 1})", "options.party_rules: story or open expected"},
      {R"({"party_rules": "closed"})", "options.party_rules: story or open expected"},
      {R"({"starting_character": ["Kaelor", "x"]})",
       "options.starting_character: a list of characters' names expected"},
      {R"({"starting_character": "nobody"})", "options.starting_character: a character's name or null expected"},
      {R"({"starting_character": 13})", "options.starting_character: a character's name or null expected"},
      {R"({"starting_character": true})", "options.starting_character: a character's name or null expected"},
      {R"({"difficulty": "x", "party_rules": 1})", "options.difficulty: earth, galaxy, universe or any expected"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(SeedBuilder().set("options", J(c.options))), c.error) << c.options;
  // A number beyond the 64-bit range is no integer: the option's range message, never an undefined conversion.
  for (const char* raw : {"1e400", "-1e400", "1e19"}) {
    // Such numbers must enter as raw text, through the marker, because a Json tree cannot write
    // them. 1e19 is a finite double but lies above the 64-bit limit of about 9.22e18.
    EXPECT_EQ(text_error(with_raw(SeedBuilder().option("exp_multiplier", Json::from_string("@RAW@")), raw)),
              "options.exp_multiplier: 1-10 expected")
        << raw;
  }
  // A fraction within the range is accepted and cut, so 2.5 becomes 2; the refusals above come
  // from the size of the numbers and not from their being doubles.
  EXPECT_EQ(read_ok(SeedBuilder().option("exp_multiplier", Json::from_double(2.5))).exp_multiplier, 2);
}

}  // namespace
}  // namespace kv::game::ap
