// Tests of the seed's doors on fixture map scripts (locks, banners, redirects, trigger routines, the map-load
// check) and of the harbour's choices, texts and voyages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/doors.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/script/script_vm.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::ap::logic {
namespace {

namespace fld = kv::game::field;
using kv::test::FieldHarness;
using kv::test::J;
using kv::test::ScriptBuilder;
using kv::test::SeedBuilder;

// door_json and the script VM test write this number as a literal 40 in their JSON, so all of them
// have to change together.
constexpr std::int32_t kDoorMap = 40;

// A door's id packs the map above 16 bits of word number. Map 444 with byte offset 34076 is word
// 8519, giving 444 * 65536 + 8519 = 29106503. The offset has to stay below 262144, or the word
// number would run into the map's part.
std::int64_t door_id(std::int32_t map, std::int64_t offset) { return std::int64_t{map} * 65536 + offset / 4; }

// A map script with four transfers and a trigger routine, and the seed offsets (from the end of the script
// header) of its words: the VM gives offsets from its code base, which lies behind the message table.
struct DoorScript {
  ScriptBuilder script;
  std::vector<std::uint8_t> block;
  std::int64_t delta = 0;  // code base - end of header
  // The message at the front makes the message table non-empty, so code base and end of header
  // differ and a mix-up of the two kinds of offset shows. The block has to be built before delta
  // can be read from it.
  DoorScript() {
    script.message("Ahoy");
    script.ret();
    script.label("locked").door(12, 0, 1, 2, 3, 90);
    script.label("open").door(13, 0, 4, 5, 6, 180);
    script.label("plain").door(14, 0, 7, 8, 9, 0);
    script.label("routine").ret();
    script.label("not_door").push(5);
    block = script.build();
    // Bytes 4 to 7 hold a little-endian count of words; times 4 it is the distance in bytes. A
    // count of 6 gives 24.
    delta = 4 * static_cast<std::int64_t>(block[4] | (block[5] << 8) | (block[6] << 16) | (block[7] << 24));
  }
  // Byte offset from the VM's code base, the form the hooks take. A label index counts words of 4
  // bytes, so index 3 is offset 12.
  std::int64_t vm(std::string_view label) const { return 4 * static_cast<std::int64_t>(script.label_index(label)); }
  // The same place counted from the end of the script header, the form the seed's JSON uses.
  // Passing one form where the other is expected misses the door by delta bytes.
  std::int64_t seed(std::string_view label) const { return delta + vm(label); }
};

class Doors : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the harness is in place when story() writes to
  // the leader block. Flags are cleared first because they decide whether a door is locked.
  Doors() {
    kv::test::clear_script_flags();
    story(0, 0);
  }
  // The leader block holds the chapter at offset 0 and the step at offset 4; the key rules of
  // doors and the harbour's choices read them.
  static void story(std::int32_t chapter, std::int32_t step) {
    FieldHarness::leader().set_s32(0, chapter);
    FieldHarness::leader().set_s32(4, step);
  }
  // Applies the seed (open world) with the doors and loads the fixture script as map `map`.
  void apply(SeedBuilder seed, std::int32_t map = kDoorMap) {
    // The builder is taken by value, so the added option does not reach the caller's copy. The
    // seed must be applied before the map load, which looks for that seed's doors in the script.
    seed.option("world_mode", kv::game::ap::Json::from_string("open_world"));
    ap.apply(seed);
    ap_doors_on_map_load(map, d.block);
    ap.clear_log();
  }
  // The rest is the inside of a JSON object without braces. The comma is written only when there
  // is something to follow, so an empty rest gives a door with just its map and offset.
  std::string door_json(std::string_view label, const std::string& rest) const {
    return R"({"map": 40, "offset": )" + std::to_string(d.seed(label)) + (rest.empty() ? "" : ", " + rest) + "}";
  }
  // Runs the transfer hook over the VM's own argument buffer, which it may rewrite.
  bool transfer(std::string_view label, std::array<std::int32_t, 6> args) {
    // True means that the transfer is held back; false lets it go on with whatever the buffer then
    // holds, which args() reads back.
    auto& buffer = fld::script_args();
    std::copy(args.begin(), args.end(), buffer.begin());
    return ap_door_transfer(d.vm(label), std::span<std::int32_t>(buffer.data(), 6));
  }
  static std::array<std::int32_t, 6> args() {
    const auto& b = fld::script_args();
    return {b[0], b[1], b[2], b[3], b[4], b[5]};
  }

  // Declared first, so it is destroyed last and its blocks outlive the ApFixture.
  FieldHarness field;
  kv::test::ApFixture ap;
  DoorScript d;
};

// Each pair is a map and the map whose doors it uses. The values probe the edges: 1110 still
// belongs to 1048 but 1111 stands alone, and 355 is its own map although 345 and 356 both go to
// 340. A map in no group, like 5, maps to itself.
TEST(DoorMap, GroupsShareTheirDoors) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {0, 1},      {1, 1},     {2, 1},       {3, 1},       {826, 1},     {345, 340},   {356, 340},
      {355, 355},  {909, 909}, {980, 909},   {981, 981},   {1048, 1048}, {1049, 1048}, {1110, 1048},
      {1111, 1111}, {1113, 1113}, {1114, 1113}, {5, 5},
  };
  for (const auto& [map, door_map] : cases) EXPECT_EQ(door_map_of(map), door_map) << map;
}

// One good and one bad door, so the check has to single out the one whose offset points at a push
// instead of a transfer. The log was cleared by apply(), so its line is provoked again further
// down.
TEST_F(Doors, MapLoadIgnoresDoorsThatAreNoTransferAndLogsOnce) {
  SeedBuilder seed(2);
  seed.door(J(door_json("locked", R"("key": 9)")));
  seed.door(J(door_json("not_door", R"("key": 9)")));
  apply(seed);
  const std::int64_t bad = door_id(kDoorMap, d.seed("not_door"));
  EXPECT_EQ(ap.state().ignored_doors, std::set<std::int64_t>{bad});
  EXPECT_EQ(ap.state().door_map, kDoorMap);

  ap_doors_on_map_load(kDoorMap, d.block);  // still ignored: no second line
  EXPECT_TRUE(ap.ap_lines().empty());
  // Forgetting the ignored door makes the next load report it again: the set is what keeps a
  // repeated load quiet.
  ap.state().ignored_doors.clear();
  ap_doors_on_map_load(kDoorMap, d.block);
  // 0x12000005 is the script word that push(5) leaves at that label; the line prints it beside the
  // seed offset, not the VM offset.
  char line[160];
  std::snprintf(line, sizeof line, "door %lld: map 40 offset %#x holds %#010x, not a map transfer; ignored",
                static_cast<long long>(bad), static_cast<unsigned>(d.seed("not_door")), 0x12000005u);
  EXPECT_EQ(ap.ap_lines(), std::vector<std::string>{line});

  // An ignored door holds nothing back.
  ap.state().ignored_doors = {bad};
  EXPECT_FALSE(transfer("not_door", {1, 0, 0, 0, 0, 0}));
  // Map 2 loads the doors of map 1: none of this seed's doors are there.
  ap_doors_on_map_load(2, d.block);
  EXPECT_EQ(ap.state().door_map, 1);
  EXPECT_EQ(ap.state().door_map_id, 2);
  EXPECT_FALSE(transfer("locked", {12, 0, 1, 2, 3, 90}));
}

// Two attempts on the same door: the banners are queued once, but the log gets its line each time.
// With no banners in the seed, the flag falls back to the stock text.
TEST_F(Doors, ALockedDoorQueuesItsBannersOnceAndLogsWhatItNeeds) {
  SeedBuilder seed(2);
  seed.door(J(door_json("locked", R"("keys": [4, 5], "flags": [700], "routine": 0)")));
  apply(seed);
  const std::int64_t id = door_id(kDoorMap, d.seed("locked"));
  EXPECT_TRUE(transfer("locked", {12, 0, 1, 2, 3, 90}));
  EXPECT_FALSE(ap_door_result());
  EXPECT_TRUE(transfer("locked", {12, 0, 1, 2, 3, 90}));
  EXPECT_EQ(std::vector<std::string>(ap.state().notices.begin(), ap.state().notices.end()),
            (std::vector<std::string>{"Key 4 needed", "Key 5 needed", "The way is closed for now"}));
  const std::string line =
      "door " + std::to_string(id) + ": locked, needs Key 4, Key 5, flag 700 (\"The way is closed for now\")";
  EXPECT_EQ(ap.ap_lines(), (std::vector<std::string>{line, line}));

  // Keys received and the flag set later open it at the next attempt.
  ap.state().progress.keys = {4, 5};
  fld::set_field_flag(700, true);
  EXPECT_FALSE(transfer("locked", {12, 0, 1, 2, 3, 90}));
}

// The banners pair up with the flags first and then the won encounters. Flag 700 is set, so its
// banner is skipped and the second text, that of encounter 300, is shown; the purpose is added to
// the key's text.
TEST_F(Doors, NamedDoorsUseTheirOwnBannersAndPurpose) {
  SeedBuilder seed(2);
  seed.door(J(door_json("locked", R"("key": 4, "name": "North gate", "purpose": "to pass", "flags": [700],
                                     "won": [300], "routine": 0, "banners": ["Flag banner", "Won banner"])")));
  apply(seed);
  const std::int64_t id = door_id(kDoorMap, d.seed("locked"));
  fld::set_field_flag(700, true);
  EXPECT_TRUE(transfer("locked", {12, 0, 1, 2, 3, 90}));
  EXPECT_EQ(std::vector<std::string>(ap.state().notices.begin(), ap.state().notices.end()),
            (std::vector<std::string>{"Key 4 needed to pass", "Won banner"}));
  EXPECT_TRUE(ap.logged("door " + std::to_string(id) +
                        " (North gate): locked, needs Key 4, encounter 300 won (\"Won banner\")"));
}

// The until chapter frees the door from its key, not from its flag. Chapter 19 lacks key 4,
// chapter 20 no longer asks for it, but chapter 20 with the flag unset is still locked.
TEST_F(Doors, KeysAreNeededOnlyBeforeTheDoorsUntilChapter) {
  SeedBuilder seed(2);
  seed.door(J(door_json("locked", R"("key": 4, "until": 20, "flags": [700], "routine": 0)")));
  apply(seed);
  // A reference into the applied seed, so the change of open_world below acts on the same door
  // without a second apply.
  const SeedDoor& door = ap.state().seed.doors.front();
  struct Case {
    std::int32_t chapter;
    bool flag;
    std::vector<std::int32_t> missing;
    bool locked;
  };
  const Case cases[] = {{19, true, {4}, true}, {20, true, {}, false}, {20, false, {}, true}, {21, true, {}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chapter);
    story(c.chapter, 0);
    fld::set_field_flag(700, c.flag);
    EXPECT_EQ(door_missing_keys(door), c.missing);
    EXPECT_EQ(door_locked(door), c.locked);
  }
  // Outside the open world and hub modes keys lock nothing.
  story(1, 0);
  ap.state().seed.open_world = false;
  EXPECT_TRUE(door_missing_keys(door).empty());
}

// The redirect rewrites the arguments in place: index 0 is the map, 2 to 4 the position and 5 the
// direction, while index 1 keeps its 0. Once encounter 300 counts as won the arguments stay as the
// script gave them. A door with neither lock nor target passes without a line.
TEST_F(Doors, AnOpenDoorSendsThePartyToItsTargetUntilItsEncounterIsWon) {
  SeedBuilder seed(2);
  seed.door(J(door_json("open", R"("to": {"map": 12, "x": 100, "y": -1, "z": -40, "dir": 270, "while_unbeaten": 300})")));
  seed.door(J(door_json("plain", "")));
  apply(seed);
  const std::int64_t id = door_id(kDoorMap, d.seed("open"));
  EXPECT_FALSE(transfer("open", {13, 0, 4, 5, 6, 180}));
  EXPECT_EQ(args(), (std::array<std::int32_t, 6>{12, 0, 100, -1, -40, 270}));
  EXPECT_TRUE(ap.logged("door " + std::to_string(id) + ": map 13 (4, 5, 6) -> map 12 (100, -1, -40)"));

  ap.state().progress.goal_won = {300};
  EXPECT_FALSE(transfer("open", {13, 0, 4, 5, 6, 180}));
  EXPECT_EQ(args(), (std::array<std::int32_t, 6>{13, 0, 4, 5, 6, 180}));
  EXPECT_TRUE(ap.logged("door " + std::to_string(id) + ": encounter 300 won, the door's own target (map 13)"));

  ap.clear_log();
  EXPECT_FALSE(transfer("plain", {14, 0, 7, 8, 9, 0}));
  EXPECT_EQ(args(), (std::array<std::int32_t, 6>{14, 0, 7, 8, 9, 0}));
  EXPECT_TRUE(ap.ap_lines().empty());
}

// Runs the hook through the real VM instead of calling it. Both scripts begin with their transfer
// and have no message, so the door lies at the same offset in each and one seed door serves both
// passes.
TEST_F(Doors, TheScriptVmDropsALockedTransferAndFollowsARedirect) {
  ScriptBuilder locked;
  locked.door(12, 0, 1, 2, 3, 90).ret();
  ScriptBuilder open;
  open.door(13, 0, 4, 5, 6, 180).ret();
  const std::vector<std::uint8_t> block = locked.build();
  // Two bytes of the count are enough for so short a script. The fixture's own delta does not fit
  // here, because that script has a message.
  const std::int64_t delta = 4 * static_cast<std::int64_t>(block[4] | (block[5] << 8));
  SeedBuilder seed(2);
  seed.door(J(R"({"map": 40, "offset": )" + std::to_string(delta) +
              R"(, "key": 4, "to": {"map": 12, "x": 100, "y": -1, "z": -40}})"));
  apply(seed);
  const fld::BlockView leader = FieldHarness::leader();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const ScriptBuilder& s = pass == 0 ? locked : open;
    field.bind(s);
    // Has to follow bind(), as it checks the seed's doors against the script that is bound now,
    // not the one apply() loaded.
    ap_doors_on_map_load(kDoorMap, field.script());
    // A start value that neither script's transfer uses, so an unchanged 7 proves that the party
    // did not move.
    leader.set_s32(fld::leader::kPosX, 7);
    field.run_frames(1);
    if (pass == 0) {
      EXPECT_EQ(leader.s32(fld::leader::kPosX), 7);  // no transfer
      EXPECT_EQ(ap.state().notices.back(), "Key 4 needed");
      // The passes depend on their order: the key granted here is what opens the door for the
      // second one.
      ap.state().progress.keys = {4};
    } else {
      EXPECT_EQ(leader.s32(fld::leader::kPosX), 100);
      EXPECT_EQ(leader.s32(fld::leader::kPosZ), -40);
    }
  }
}

// Both doors share one routine, and the routine is held back only while all of them are locked.
// Key 5 opens the second door, which is enough although key 4 is still missing.
TEST_F(Doors, TriggerRoutinesRunWhenOneOfTheirDoorsIsOpen) {
  SeedBuilder seed(2);
  // The JSON takes the seed offset, while the hooks below are asked with the VM offset of the same
  // label.
  const std::string routine = std::to_string(d.seed("routine"));
  seed.door(J(door_json("locked", R"("key": 4, "routine": )" + routine)));
  seed.door(J(door_json("open", R"("key": 5, "routine": )" + routine)));
  apply(seed);
  EXPECT_TRUE(ap_door_hooked(d.vm("routine")));
  EXPECT_TRUE(ap_door_triggered(d.vm("routine")));
  // The last locked door of the routine reports.
  EXPECT_EQ(std::vector<std::string>(ap.state().notices.begin(), ap.state().notices.end()),
            std::vector<std::string>{"Key 5 needed"});

  ap.state().progress.keys = {5};
  EXPECT_FALSE(ap_door_hooked(d.vm("routine")));
  EXPECT_FALSE(ap_door_triggered(d.vm("routine")));
  // An offset before the code base and a label that is no door's routine: neither may be taken for
  // a hooked one.
  EXPECT_FALSE(ap_door_hooked(-4));
  EXPECT_FALSE(ap_door_hooked(d.vm("plain")));
}

// Texts are counted by content, not by door: both doors need key 4, so three non-empty banners
// make two measurements.
TEST_F(Doors, BannerCheckMeasuresEachTextOnceAndCountsTheTooWide) {
  SeedBuilder seed(2);
  const std::string wide(120, 'W');
  seed.door(J(door_json("locked", R"("keys": [4], "flags": [700], "routine": 0, "banners": [")" + wide + R"(", ""])")));
  seed.door(J(door_json("open", R"("keys": [4])")));
  apply(seed);
  const BannerChecker checker = banner_width_check_all();
  // "Key 4 needed" once for both doors and the wide text; the empty banner is skipped.
  EXPECT_EQ(checker.measured, 2);
  EXPECT_EQ(checker.seen, (std::set<std::string>{"Key 4 needed", wide}));
  // The width comes from the field font, so the test measures the text itself and accepts either
  // outcome. The expected line spells out 236, which has to follow kNoticeWidth if that changes.
  const std::int32_t width = field_text_width(wide);
  EXPECT_EQ(checker.too_wide, width > kNoticeWidth ? 1 : 0);
  if (width > kNoticeWidth) {
    EXPECT_TRUE(ap.logged("door " + std::to_string(door_id(kDoorMap, d.seed("locked"))) + ": banner \"" + wide +
                          "\" is " + std::to_string(width) + " px, over the banner's 236"));
  }
}

// ---- Harbour ----

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  // Joins vectors rather than strings because the field texts contain control bytes, zeros among
  // them, at which a C string would end.
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Harbour : public Doors {
 protected:
  // The sailor's question (message 20) and the game's two choices (message 21).
  static std::vector<std::uint8_t> question() {
    // The name, the 0x01 and the two spaces form the head that the rewritten question must keep;
    // only the words after them are replaced.
    return cat({field_text_bytes("Sailor"), {0x01}, field_text_bytes("  "), field_text_bytes("Cross?"), {0x00}});
  }
  static std::vector<std::uint8_t> choices() {
    // 0x80 0x80 stands between two choices and 0x82 0x80 0x00 closes the list, so a longer list
    // needs one more separator and the same end.
    return cat({field_text_bytes("* Go"), {0x80, 0x80}, field_text_bytes("* No"), {0x82, 0x80, 0x00}});
  }
};

TEST_F(Harbour, WithoutTheOpenWorldTheSailorKeepsHisTwoChoices) {
  // Applied directly, since the fixture's apply() would switch the open world on. An empty answer
  // from harbour_ask means that the script's own message stays.
  ap.apply(SeedBuilder(1));
  EXPECT_EQ(harbour_options(20, 21), 2);
  EXPECT_TRUE(harbour_ask(21, choices()).empty());
  EXPECT_EQ(ap_harbour_option(0).kind, 1);
  EXPECT_EQ(ap_harbour_option(1).kind, 0);
  EXPECT_EQ(ap_harbour_sail_door(17), 1);
}

TEST_F(Harbour, ChoicesFollowTheChapterInTheOpenWorld) {
  // harbour_options comes first in each round: it settles the choices for the current chapter and
  // remembers the two message numbers that harbour_ask then answers to. Message 22 is neither of
  // them and is left alone.
  apply(SeedBuilder(2));
  story(10, 5);
  EXPECT_EQ(harbour_options(20, 21), 2);
  EXPECT_EQ(ap.ap_lines().back(), "harbour: Cross, Not now (chapter 10 step 5): the sailor's own Cross / Don't cross");
  EXPECT_TRUE(harbour_ask(20, question()).empty());

  story(30, 0);
  EXPECT_EQ(harbour_options(20, 21), 3);
  EXPECT_EQ(ap.ap_lines().back(), "harbour: Cross, Velmark Ruins, Not now (chapter 30 step 0)");
  EXPECT_TRUE(harbour_ask(22, question()).empty());
  const auto asked = harbour_ask(20, question());
  // The text runs on after 0x8E 0x80 0x00, so this zero belongs to the control sequence and does
  // not end the message. That is why the whole length is compared.
  const std::vector<std::uint8_t> want_question =
      cat({field_text_bytes("Sailor"), {0x01}, field_text_bytes("  "), field_text_bytes("Where to, matey?"), {0x80, 0x80},
           field_text_bytes("Cross is "), {0x8E, 0x80, 0x00}, field_text_bytes(" DREN."), {0x00}});
  EXPECT_EQ(std::vector<std::uint8_t>(asked.begin(), asked.end()), want_question);
  const auto listed = harbour_ask(21, choices());
  const std::vector<std::uint8_t> want_choices =
      cat({field_text_bytes("* Cross"), {0x80, 0x80}, field_text_bytes("* Velmark Ruins"), {0x80, 0x80},
           field_text_bytes("* Not now"), {0x82, 0x80, 0x00}});
  EXPECT_EQ(std::vector<std::uint8_t>(listed.begin(), listed.end()), want_choices);

  // An index beyond the list picks "Not now"; the choice ends the rewritten texts.
  const HarbourOption beyond = ap_harbour_option(7);
  EXPECT_EQ(beyond.kind, 0);
  EXPECT_EQ(beyond.value, -1);
  EXPECT_EQ(ap.ap_lines().back(), "harbour: option 7, Not now");
  EXPECT_TRUE(harbour_ask(20, question()).empty());
}

// The door is given by id alone: 909 * 65536 + 5950 = 59578174. Kind 0 stays, 1 crosses and 2
// sails to Velmark; a locked sail door turns a crossing into 0 and queues the key's banner.
TEST_F(Harbour, CrossingAndSailingAskTheirSailDoors) {
  SeedBuilder seed(2);
  // The Cross sail door of map 909 (id 59,578,174) with key 9.
  seed.door(J(R"({"id": 59578174, "key": 9})"));
  apply(seed);
  story(30, 0);
  harbour_options(20, 21);
  EXPECT_EQ(ap_harbour_option(0).kind, 0);
  EXPECT_EQ(ap.state().notices.back(), "Key 9 needed to sail");
  EXPECT_EQ(ap_harbour_sail_door(18), 1);  // no door of the seed
  EXPECT_EQ(ap_harbour_sail_door(19), 1);  // no sail door at all
  ap.state().progress.keys = {9};
  EXPECT_EQ(ap_harbour_option(0).kind, 1);

  // Velmark from the harbour map 169: the sail routine's offset, from the VM's code base.
  harbour_options(20, 21);
  EXPECT_EQ(ap_harbour_option(1).kind, 0);  // map 40 is no harbour
  // Only the loaded map changes here, which shows that the Velmark choice depends on it. The
  // choices are then listed again before the next pick.
  ap_doors_on_map_load(169, d.block);
  harbour_options(20, 21);
  const HarbourOption velmark = ap_harbour_option(1);
  EXPECT_EQ(velmark.kind, 2);
  // 0x7CF8 is a seed offset, counted from the end of the header, and the VM needs it from its code
  // base, so delta is taken off: with a delta of 24, 31992 becomes 31968.
  EXPECT_EQ(velmark.value, 0x7CF8 - d.delta);
}

TEST_F(Harbour, TheTarskVoyageWaitsForItsStoryStepDiscAndDoor) {
  SeedBuilder seed(2);
  seed.door(J(R"({"id": 29106503, "key": 11})"));  // map 444, word 8,519
  apply(seed);
  // At this chapter and step the third destination is on offer, and index 2 picks it. The door's
  // key is asked for at the pick, not when the list is made, so the voyage is listed while still
  // locked.
  story(27, 7000);
  EXPECT_EQ(harbour_destinations_now(), (std::vector<std::int32_t>{1, 2, 3}));
  harbour_options(20, 21);
  EXPECT_EQ(ap_harbour_option(2).kind, 0);
  EXPECT_EQ(ap.state().notices.back(), "Key 11 needed");
  ap.state().progress.keys = {11};
  harbour_options(20, 21);
  EXPECT_EQ(ap_harbour_option(2).kind, 3);

  // With this byte at 1 destination 3 drops out and two remain, so index 2 now lies behind them
  // and means staying, although the key is held. The byte is put back before the voyage starts.
  FieldHarness::header().set_u8(76, 1);  // the second disc
  EXPECT_EQ(harbour_destinations_now(), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(ap_harbour_option(2).kind, 0);
  FieldHarness::header().set_u8(76, 0);

  std::array<std::int32_t, 7> out{};
  // Fills the seven words for the caller and also moves the story on, from chapter 27 step 7000 to
  // chapter 28 step 0, so it is more than a lookup and must not be called just to read the target.
  harbour_voyage_start(out);
  EXPECT_EQ(out, (std::array<std::int32_t, 7>{422, 130, -215, 0, 0, 180, 128}));
  EXPECT_EQ(FieldHarness::leader().s32(0), 28);
  EXPECT_EQ(FieldHarness::leader().s32(4), 0);
  EXPECT_TRUE(ap.logged("harbour: the Tarsk voyage (chapter 28 step 0, to Castrell Castle as from the Bulwark)"));
}

}  // namespace
}  // namespace kv::game::ap::logic
