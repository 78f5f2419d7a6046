// Tests of the loaded mods: the load order, the table and its log lines.
#include "mods/loaded_mods.h"

#include <gtest/gtest.h>

#include "mods/appliers.h"
#include "mods/mods_log.h"
#include "runtime/base/text_convert.h"
#include "tests/mods/mods_fixture.h"

namespace kv::mods {
namespace {

using kv::test::BuildModPackage;
using kv::test::write_file;

// Checks what loading patch files from a folder writes to the log and leaves in the table. A test
// that loads first writes loose patches or mod packages into a temporary folder, then names the
// folder, the order text and the seed lines, and only then calls Load(). Load() captures stderr
// around loaded_mods(), so these settings must be in place before it, and later loaded_mods()
// calls look at the entries. Two tests go beside this path: one calls parse_mod_order on a scanned
// catalog, the other feeds strings to log_safe.
TEST_F(LoadedModsTest, NothingConfiguredLogsNothing) {
  EXPECT_EQ(Load(), "");
  EXPECT_TRUE(loaded_mods().empty());
}

TEST_F(LoadedModsTest, AnEmptyFolderLogsOnlyTheSummary) {
  UseFolder();
  EXPECT_EQ(Load(), "[mods] 0 script, 0 item, 0 shop, 0 enemy patch(es) from " + dir_.path().string() + "\n");
}

// The first mention of an id decides: b is named before -b and stays on, -a comes before a and
// stays off. Blanks around an id are dropped, and the unknown id and the empty items leave no
// trace in the log. The loose file isn't named, yet it is enabled and goes first.
TEST_F(LoadedModsTest, OrderTextPlacesEnablesAndDisables) {
  write_file(dir_ / "loose.patch", "item 1 price 1 2\n");
  BuildModPackage(dir_.path(), {"a", "1.0", {{"a.patch", "item 2 price 1 2\n"}}});
  // The second line can't be parsed, so it is logged with its own line number and isn't counted:
  // the summary has 2 items, one loose and one from b.
  BuildModPackage(dir_.path(), {"b", "2.0", {{"b.patch", "item 3 price 1 2\nnot a line\n"}}});
  BuildModPackage(dir_.path(), {"c", "3.0", {{"c.patch", "item 4 price 1 2\n"}}});
  UseFolder(" b , -a,a,-b,unknown,,");
  const std::string log = Load();
  EXPECT_EQ(log,
            "[mods] load order: (loose) 1 file(s), b 2.0\n"
            "[mods] a 1.0 is installed but not enabled (setup's Mods page enables it)\n"
            "[mods] c 3.0 is installed but not enabled (setup's Mods page enables it)\n"
            "[mods] b/b.patch:2: not understood: not a line\n"
            "[mods] 0 script, 2 item, 0 shop, 0 enemy patch(es) from " +
                dir_.path().string() + "\n");
  ASSERT_EQ(loaded_mods().size(), 2u);
  EXPECT_EQ(loaded_mods()[0].location, "loose.patch:1");
  EXPECT_EQ(loaded_mods()[1].location, "b/b.patch:1");
  EXPECT_EQ(loaded_mods()[1].index, 1);
}

TEST_F(LoadedModsTest, ParseModOrderPutsLooseFirstAndTheRestSortedAndOff) {
  write_file(dir_ / "x.patch", "");
  BuildModPackage(dir_.path(), {"zeta", "1", {{"p.patch", ""}}});
  BuildModPackage(dir_.path(), {"alpha", "1", {{"p.patch", ""}}});
  BuildModPackage(dir_.path(), {"alphabet", "1", {{"p.patch", ""}}});
  const Catalog c = scan_mods_folder(dir_.path(), kPortVersion);
  // Catalog order: loose, alpha, alphabet, zeta.
  EXPECT_EQ(parse_mod_order(c, "zeta"), (std::vector<OrderEntry>{{0, true}, {3, true}, {1, false}, {2, false}}));
  // A named "-(loose)" keeps its place in the order but is off. The id must match whole:
  // "alphabet" picks entry 2, not "alpha", entry 1.
  EXPECT_EQ(parse_mod_order(c, "-(loose),alphabet"),
            (std::vector<OrderEntry>{{0, false}, {2, true}, {1, false}, {3, false}}));
}

TEST_F(LoadedModsTest, EnvironmentOverridesFolderAndOrder) {
  BuildModPackage(dir_.path(), {"a", "1.0", {{"a.patch", "item 2 price 1 2\n"}}});
  // The order from the settings applies, but KV_MOD_ORDER, even empty, replaces it.
  set_mods_source("/nonexistent-folder", "a");
  ::setenv("KV_MODS_DIR", runtime::path_to_utf8(dir_.path()).c_str(), 1);
  ::setenv("KV_MOD_ORDER", "", 1);
  // This one line proves both overrides: a is found only if the folder comes from KV_MODS_DIR, and
  // it is off only if the empty KV_MOD_ORDER replaced the order "a".
  const std::string log = Load();
  EXPECT_NE(log.find("[mods] a 1.0 is installed but not enabled"), std::string::npos) << log;
  EXPECT_TRUE(loaded_mods().empty());
}

TEST_F(LoadedModsTest, SeedLinesComeFirstAndConflictsAreLogged) {
  BuildModPackage(dir_.path(), {"a", "1.0", {{"a.patch", "script 12 0x40 1 3\nitem 5 price 100 50\n"}}});
  BuildModPackage(dir_.path(), {"b", "1.0", {{"b.patch", "script 12 0x40 9 4\nitem 5 2:1 0 1\nitem 6 price 1 2\n"}}});
  // The last value is the minimum port version. The package still shows in the load order line,
  // but its patches aren't loaded.
  BuildModPackage(dir_.path(), {"bad", "1.0", {{"x.patch", ""}}, "9.0"});
  UseFolder("a,b,bad");
  Seed({"script 12 0x40 1 2", "bogus"});
  const std::string log = Load();
  // Conflicts are listed by the later line, then the earlier. With the seed at 0, a's lines at 1
  // and 2 and b's at 3 to 5, the pairs are (0,1), (0,3), (1,3) and (2,4).
  EXPECT_EQ(log,
            "[mods] load order: a 1.0, b 1.0, bad 1.0\n"
            "[mods] bad: needs port version 9.0 or newer (this is 0.03.00); not loaded\n"
            "[mods] seed:2: not understood: bogus\n"
            "[mods] conflict: map 12 word 0x40: the Archipelago seed changes it too (seed:1); a/a.patch:1 is skipped\n"
            "[mods] conflict: map 12 word 0x40: the Archipelago seed changes it too (seed:1); b/b.patch:1 is skipped\n"
            "[mods] conflict: map 12 word 0x40: a/a.patch:1 and b/b.patch:1 expect different values (0x1, 0x9); at "
            "most one applies\n"
            "[mods] conflict: a/a.patch:2 (item 5 price) and b/b.patch:2 (item 5 +0x2:1) overlap; the first applies "
            "first\n"
            "[mods] 3 script, 3 item, 0 shop, 0 enemy patch(es) from the seed and " +
                dir_.path().string() + "\n");
  // Lines reported as skipped stay in the table: 1 from the seed, 2 from a and 3 from b. The
  // unparsed "bogus" line has no entry.
  ASSERT_EQ(loaded_mods().size(), 6u);
  EXPECT_EQ(loaded_mods()[0].location, "seed:1");
  EXPECT_EQ(loaded_mods()[0].source, -1);
  EXPECT_EQ(patch_counts(), (std::array<std::int32_t, 4>{3, 3, 0, 0}));
}

TEST_F(LoadedModsTest, OverriddenAndDuplicateLinesCarryTheOtherLocation) {
  BuildModPackage(dir_.path(), {"a", "1.0", {{"a.patch", "script 12 0x40 1 2\nshop 1 0 5 6\n"}}});
  BuildModPackage(dir_.path(), {"b", "1.0", {{"b.patch", "script 12 0x40 1 3\nshop 1 0 5 6\n"}}});
  UseFolder("a,b");
  const std::string log = Load();
  EXPECT_NE(log.find("[mods] conflict: map 12 word 0x40: a/a.patch:1 is overridden by b/b.patch:1 (later in the "
                     "load order)\n"),
            std::string::npos)
      << log;
  const auto& t = loaded_mods();
  ASSERT_EQ(t.size(), 4u);
  // The table holds a's two lines at 0 and 1 and b's at 2 and 3. An override is marked on the
  // earlier line, a duplicate on the later one.
  EXPECT_EQ(t[0].overridden_by, "b/b.patch:1");
  EXPECT_EQ(t[3].duplicate_of, "a/a.patch:2");
  EXPECT_EQ(t[0].overlaps(), std::vector<std::int32_t>{2});
}

TEST(ModsLog, LogSafeBlanksEveryControlCharacter) {
  struct Case {
    std::string text;
    std::string safe;
  };
  // A control character encoded in two bytes, such as C2 9B, becomes one blank, not two, while a
  // lone C2 at the end is kept. The literal before "31m" is split because the hex escape would
  // otherwise take in the digits 3 and 1.
  const Case cases[] = {
      {"plain text, 100%", "plain text, 100%"},
      {"tab\tcr\rlf\nnul" + std::string(1, '\0') + "end", "tab cr lf nul end"},
      {"esc\x1b[2Jdel\x7f", "esc [2Jdel "},
      {"csi\xc2\x9b"
       "31m nel\xc2\x85",
       "csi 31m nel "},
      {"\xc3\xa9t\xc3\xa9 \xc2\xa0", "\xc3\xa9t\xc3\xa9 \xc2\xa0"},  // letters and no-break space stay
      {"cut \xc2", "cut \xc2"},
  };
  for (const Case& c : cases) EXPECT_EQ(log_safe(c.text), c.safe) << c.safe;
}

TEST_F(LoadedModsTest, ModsLinesBlankControlBytesFromModFiles) {
#ifdef _WIN32
  // Windows file names cannot hold control bytes: there only the line's are blanked.
  const std::string name = "evil.patch";
  const std::string shown = "evil.patch";
#else
  const std::string name = "e\x1bvil.patch";
  const std::string shown = "e vil.patch";
#endif
  // The carriage return stays part of the first line, which is why the expected message ends in a
  // blank before its newline.
  write_file(dir_ / name, "bad\x1b[2J\xc2\x9bline\r\nitem 1 price 1 2\n");
  UseFolder();
  EXPECT_EQ(Load(), "[mods] " + shown +
                        ":1: not understood: bad [2J line \n"
                        "[mods] 0 script, 1 item, 0 shop, 0 enemy patch(es) from " +
                        dir_.path().string() + "\n");
  std::vector<std::uint8_t> records(48, 0);
  ::testing::internal::CaptureStderr();
  apply_item_patches(records.data(), records.size());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[port] [mods] " + shown + ":2: item 1 +0 holds 0, not 0x1; skipped\n");
}

}  // namespace
}  // namespace kv::mods
