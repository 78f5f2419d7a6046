// Tests of the seed's application: built-in patch lines, lookup tables, fresh progress, the two headless overrides,
// the summary line, the mods table's seed lines and load_seed's failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "game/ap/ap_hooks.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/checks.h"
#include "game/ap/logic/deathlink.h"
#include "game/ap/logic/seed_apply.h"
#include "mods/loaded_mods.h"
#include "runtime/host/program_loop.h"
#include "tests/settings/scoped_env.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/temp_dir.h"

namespace kv::game::ap::logic {
namespace {

using kv::test::ApFixture;
using kv::test::SeedBuilder;

// Only the id and the type are filled in. The check fields keep their defaults until a test sets
// them through l.back(), so a location can also stand for a check that lacks its key.
SeedLocation located(std::int64_t id, const char* type) {
  SeedLocation location;
  location.id = id;
  location.type = type;
  return location;
}

// The seed's own line stays at index 0, the teleporter option adds 3 lines after it and the open
// world option adds 12 after those. With both on that gives 1 + 3 + 12 = 16, and the order matters
// because the indexes below depend on it.
TEST(SeedApply, BuiltInPatchLinesFollowTheSeedsOwnLines) {
  struct Case {
    bool teleporter, open_world;
    std::size_t lines;
  };
  for (const Case c : {Case{false, false, 1}, Case{true, false, 4}, Case{false, true, 13}, Case{true, true, 16}}) {
    // Each case gets its own fixture, so the lines and the log of one application can't satisfy
    // the checks of the next.
    ApFixture ap;
    Seed seed;
    seed.seed = "S1";
    seed.slot_name = "Ann";
    seed.patches = {"item 1 price 10 20"};
    seed.orvath_teleporter = c.teleporter;
    seed.open_world = c.open_world;
    apply_seed(seed);
    const std::vector<std::string>& lines = ap.state().seed.patches;
    ASSERT_EQ(lines.size(), c.lines) << c.teleporter << c.open_world;
    EXPECT_EQ(lines[0], "item 1 price 10 20");
    if (c.teleporter) {
      EXPECT_EQ(lines[1], "script 303 0x1307 0x3b0302da 0x430000a0  # old man: flag[730] == 1 -> chapter >= 36");
      EXPECT_EQ(lines[3], "script 18 0x996 0x0000003c 0x00000024  # Emberly's guide: chapter >= 60 -> 36");
    }
    if (c.open_world) {
      // The first open world line follows whatever came before it: index 4 after one own line and
      // three teleporter lines, index 1 without the teleporter.
      EXPECT_EQ(lines[c.teleporter ? 4 : 1],
                "script 169 0x1c65 0x00000012 0x000003e7  # Saltmere sailor: no Contest Seal refusal (chapter 18)");
      EXPECT_EQ(lines.back(),
                "script 144 0x1cdd 0x00000000 0xfef20012  # ... port op A 0x72: Port Saltmere's landing key (flag 18)");
    }
    // The summary counts the patch lines after the built-in ones were added, so it shows 16 and
    // not 1 when both options are on.
    EXPECT_TRUE(ap.logged("seed S1 slot Ann: 0 locations, 0 item types, " + std::to_string(c.lines) + " patch lines"));
  }
}

// Every table here holds an index into seed.locations, not a location id, so the order of the
// push_back calls below fixes the expected values.
TEST(SeedApply, TablesKeyEachLocationByItsCheck) {
  ApFixture ap;
  Seed seed;
  std::vector<SeedLocation>& l = seed.locations;
  l.push_back(located(10, "chest"));
  l.back().flag = 120;
  l.push_back(located(11, "chest"));  // no flag: only by id
  l.push_back(located(12, "shop"));
  l.back().shop = 2;
  l.back().index = 5;
  l.back().placeholder = 1024;
  l.push_back(located(13, "join"));
  l.back().map = 3;
  l.back().offset = 0x1a4;
  l.push_back(located(14, "drop"));
  l.back().enemy = 77;
  l.push_back(located(15, "craft"));
  l.back().craft_item = 300;
  l.push_back(located(16, "chest"));  // the same flag again: the later index wins
  l.back().flag = 120;
  apply_seed(seed);
  const ApState& s = ap.state();

  // All seven locations are found by id, including both chests that share flag 120. Id 11 was
  // pushed second, hence index 1.
  EXPECT_EQ(s.location_by_id.size(), 7u);
  EXPECT_EQ(s.location_by_id.at(11), 1u);
  EXPECT_EQ(s.location_by_flag.size(), 1u);
  EXPECT_EQ(s.location_by_flag.at(120), 6u);
  // A shop slot's key is shop * 256 + entry: 2 * 256 + 5 = 517. The same location is also
  // reachable by its placeholder number.
  EXPECT_EQ(s.location_by_shop_slot.at(517), 2u);
  EXPECT_EQ(s.location_by_placeholder.at(1024), 2u);
  // A join is keyed by its map in the upper 32 bits and its offset in the lower 32, so equal
  // offsets on different maps stay apart.
  EXPECT_EQ(s.location_by_join.at((std::int64_t{3} << 32) + 0x1a4), 3u);
  EXPECT_EQ(s.location_by_drop.at(77), 4u);
  EXPECT_EQ(s.location_by_craft.at(300), 5u);
  // One entry in each of these four tables and no more: a location whose type is different must
  // not slip in under its default field values.
  EXPECT_EQ(s.location_by_shop_slot.size() + s.location_by_join.size() + s.location_by_drop.size() +
                s.location_by_craft.size(),
            4u);
}

// Doors are stored by index under the folded map number. Door 0 names two maps that fold to the
// same one and must appear there once, door 1 names none and appears nowhere, and door 2 follows
// door 0 because seed order is kept.
TEST(SeedApply, DoorsAreListedOnceUnderEachDoorMapInOrder) {
  ApFixture ap;
  Seed seed;
  seed.doors.resize(3);
  seed.doors[0].maps = {2, 826};  // both fold to door map 1
  seed.doors[1].maps = {};
  seed.doors[2].maps = {1, 40};
  apply_seed(seed);
  const auto& by_map = ap.state().doors_by_map;
  ASSERT_EQ(by_map.count(1), 1u);
  EXPECT_EQ(by_map.at(1), (std::vector<std::uint64_t>{0, 2}));
  ASSERT_EQ(by_map.count(40), 1u);
  EXPECT_EQ(by_map.at(40), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(by_map.size(), 2u);
}

// The state is dirtied first with leftovers of an earlier game, so the checks prove that applying
// a seed clears them and doesn't merely find them empty.
TEST(SeedApply, FreshProgressAndFlagsForTheNextFieldUpdate) {
  ApFixture ap;
  ApState& s = ap.state();
  s.progress.goal = true;
  s.checked_set.insert(5);
  s.give_queue.resize(2);
  s.deathlink_pending = true;
  s.notices.push_back("old");
  s.notice_text = {1, 2};
  s.door_banners_checked = true;
  s.ignored_doors.insert(9);
  ap.apply(SeedBuilder(2).typical());
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.progress.seed, s.seed.seed);
  EXPECT_EQ(s.progress.slot_name, s.seed.slot_name);
  EXPECT_FALSE(s.progress.goal);
  EXPECT_TRUE(s.checked_set.empty());
  EXPECT_TRUE(s.give_queue.empty());
  EXPECT_FALSE(s.deathlink_pending);
  EXPECT_TRUE(s.notices.empty());
  EXPECT_TRUE(s.notice_text.empty());
  EXPECT_FALSE(s.door_banners_checked);
  EXPECT_TRUE(s.ignored_doors.empty());
  // Unlike the flags above, these two must be raised by the application, not cleared.
  EXPECT_TRUE(s.goal_flags_pending);
  EXPECT_TRUE(s.battle_ended);
  EXPECT_TRUE(kv::game::ap::ap_active()) << "the hooks are installed";
}

// The value is "leader,slot_0", each from 0 to 12, and a space after the comma is accepted. It is
// taken whole or not at all: one bad part, such as the 13 in "13,1", leaves both fields at 0.
// 4294967298 is 2^32 + 2 and would turn into a valid 2 if it were cut to 32 bits before the range
// check.
TEST(SeedApply, HeroSlotOverrideTakesTwoMembersOrNothing) {
  struct Case {
    const char* value;
    bool taken;
    std::int32_t leader, slot_0;
  };
  for (const Case c : {Case{"2,1", true, 2, 1}, Case{"0,0", true, 0, 0}, Case{"12, 3", true, 12, 3},
                       Case{"13,1", false, 0, 0}, Case{"2", false, 0, 0}, Case{"x,1", false, 0, 0},
                       Case{"2;1", false, 0, 0}, Case{"-1,2", false, 0, 0}, Case{"", false, 0, 0},
                       Case{"2,4294967298", false, 0, 0}}) {
    kv::settings::ScopedEnv env;
    env.set("KV_HEROSLOT_ORDER", c.value);
    ApFixture ap;
    ap.apply(SeedBuilder(1));
    const SidecarState& p = ap.state().progress;
    // A taken override also marks the start as given, even for "0,0", where the two numbers alone
    // look the same as a refusal.
    EXPECT_EQ(p.start_given, c.taken) << c.value;
    EXPECT_EQ(p.leader, c.leader) << c.value;
    EXPECT_EQ(p.slot_0, c.slot_0) << c.value;
    const std::string line = "heroslot: KV_HEROSLOT_ORDER " + std::to_string(c.leader) + "," +
                             std::to_string(c.slot_0) + " (the start counted as given)";
    EXPECT_EQ(ap.logged(line), c.taken) << c.value;
    // The shorter text catches any other heroslot line, so a refused value has to be silent.
    EXPECT_EQ(ap.logged("heroslot:"), c.taken) << c.value;
  }
}

// The bench option is set together with an open world and open party rules. The test asserts that
// the applied seed really has the bench on before it relies on it.
SeedBuilder bench_seed() {
  SeedBuilder seed(4);
  seed.option("world_mode", Json::from_string("open_world"));
  seed.option("party_rules", Json::from_string("open"));
  seed.option("bench", Json::from_bool(true));
  return seed;
}

// Here a bad entry is dropped by itself and the rest is kept in order: "3,5,14,7" loses only the
// 14, and "12,0,1," loses the 0 and the empty end. In "3;5" the semicolon doesn't separate
// entries, so only the 3 is taken.
TEST(SeedApply, BenchOverrideTakesMembersOnBenchSeedsOnly) {
  struct Case {
    const char* value;
    std::vector<std::int32_t> bench;
  };
  for (const Case& c : {Case{"3,5,14,7", {3, 5, 7}}, Case{"3;5", {3}}, Case{"x", {}}, Case{"12,0,1,", {12, 1}},
                        // a number past the 32-bit range is skipped like any other that is no member
                        Case{"3,99999999999,5", {3, 5}}}) {
    kv::settings::ScopedEnv env;
    env.set("KV_BENCH", c.value);
    ApFixture ap;
    ap.apply(bench_seed());
    ASSERT_TRUE(ap.state().seed.bench);
    EXPECT_EQ(ap.state().bench_on_start, c.bench) << c.value;
    // The line quotes the variable as it was written, and it appears even when no member was taken
    // from it, as with "x".
    EXPECT_TRUE(ap.logged(std::string("bench: KV_BENCH ") + c.value + " (benched at the first join or free play)"));
  }
  // The same value with a seed that lacks the bench option is ignored without a log line.
  kv::settings::ScopedEnv env;
  env.set("KV_BENCH", "3,5,14,7");
  ApFixture ap;
  ap.apply(SeedBuilder(1));
  EXPECT_TRUE(ap.state().bench_on_start.empty());
  EXPECT_FALSE(ap.logged("bench:"));
}

TEST(SeedApply, SeedPatchLinesReachTheModsTable) {
  ApFixture ap;
  // The mods table outlives a single test. It is emptied first so the exact size below holds, and
  // again at the end so later tests don't find these lines.
  kv::mods::reset_loaded_mods();
  Seed seed;
  seed.patches = {"item 1 price 10 20"};
  seed.orvath_teleporter = true;
  apply_seed(seed);
  const auto& table = kv::mods::loaded_mods();
  std::vector<std::string> sources;
  for (const auto& patch : table) sources.push_back(patch.location);
  // One own line plus three for the teleporter. Their locations count from 1, so the last is
  // "seed:4".
  EXPECT_EQ(table.size(), 4u);
  EXPECT_NE(std::find(sources.begin(), sources.end(), "seed:1"), sources.end());
  EXPECT_NE(std::find(sources.begin(), sources.end(), "seed:4"), sources.end());
  kv::mods::reset_loaded_mods();
}

TEST(SeedApply, LoadSeedFailsWithTheReadersMessageAndLeavesTheStateAlone) {
  ApFixture ap;
  kv::test::TempDir dir;
  const std::string path = (dir.path() / "bad.json").string();
  // The object is never closed, so the JSON can't be parsed. The temporary stream is destroyed at
  // the end of the statement, which writes the file out before load_seed opens it.
  std::ofstream(path) << "{\"format\": \"apav2\"";
  std::string error = "unchanged";
  EXPECT_FALSE(load_seed(path, &error));
  // rfind with position 0 tests for a prefix: the message must begin with the path, whatever the
  // reader's own wording after it.
  EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
  EXPECT_FALSE(ap.state().active);
  EXPECT_TRUE(ap.ap_lines().empty());
  // The error pointer may be null; a failure is then reported by the return value alone.
  EXPECT_FALSE(load_seed((dir.path() / "missing.json").string(), nullptr));

  const std::string good = (dir.path() / "good.json").string();
  std::ofstream(good) << SeedBuilder(2).typical().text();
  EXPECT_TRUE(load_seed(good, &error));
  EXPECT_TRUE(ap.state().active);
  EXPECT_TRUE(ap.logged(" locations, "));
}

TEST(SeedApply, ProgramEntriesReachTheLogic) {
  // The entries are global, so they are reset first to make sure the pointers compared below come
  // from this install call, and reset afterwards for the other tests.
  kv::game::program_entries_reset();
  install_ap_logic_programs();
  EXPECT_EQ(kv::game::program_entries().program_switched, &ap_program_switched);
  EXPECT_EQ(kv::game::program_entries().battle_ended, &ap_battle_ended);
  kv::game::program_entries_reset();
}

}  // namespace
}  // namespace kv::game::ap::logic
