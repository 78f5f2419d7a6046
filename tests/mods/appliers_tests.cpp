// Tests of the patch appliers on buffers the tests make.
#include "mods/appliers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/base/bytes.h"
#include "tests/mods/mods_fixture.h"

namespace kv::mods {
namespace {

using kv::test::BuildModPackage;

// A map script block: 28 header bytes, then the given words.
std::vector<std::uint8_t> ScriptBlock(std::vector<std::uint32_t> words) {
  // The vector is sized so that its last word ends exactly at the end of the block, which makes
  // word number words.size() the first one out of range. The header bytes stay zero.
  std::vector<std::uint8_t> block(28 + words.size() * 4, 0);
  for (std::size_t i = 0; i < words.size(); ++i) kv::runtime::store_u32le(block, 28 + i * 4, words[i]);
  return block;
}

std::uint32_t Word(const std::vector<std::uint8_t>& block, std::size_t w) {
  return *kv::runtime::load_u32le(block, 28 + w * 4);
}

class AppliersTest : public LoadedModsTest {
 protected:
  void TearDown() override {
    // The mapper is process-wide state that outlives a test. Clearing it before the base teardown
    // keeps one test's word mapping from deciding which words another test can patch.
    set_script_offset_mapper(nullptr);
    LoadedModsTest::TearDown();
  }
  // Runs the applier and returns its reports ("[port] " lines).
  template <typename F>
  std::string Reports(F&& f) {
    ::testing::internal::CaptureStderr();
    // The return value of f is dropped, so a caller that needs the written count assigns it to a
    // captured local inside the lambda. Captures can't nest, so f must not start one itself.
    f();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(AppliersTest, ScriptWordsChangeOnlyWhereTheOldValueMatches) {
  // A script line reads map, word, old value, new value. Word 0x40000002 tests for overflow: times
  // 4 it is 0x100000008, which in 32 bits wraps to 8, the offset of word 2. That word holds 0 as
  // the line expects, so a wrapped offset would write it instead of reporting a word past the end.
  BuildModPackage(dir_.path(), {"a",
                                "1",
                                {{"a.patch",
                                  "script 12 16 1 2\nscript 12 1 5 6\nscript 12 3 9 9\n"
                                  "script 12 99 0 1\nscript 12 0x40000002 0 1\n"}}});
  UseFolder("a");
  Load();
  // Seventeen words make word 16 the last valid one, so the first patch line also tests the upper
  // edge.
  auto block = ScriptBlock(std::vector<std::uint32_t>(17, 0));
  block[28 + 16 * 4] = 1;
  block[28 + 4] = 7;
  std::int32_t written = 0;
  const std::string reports = Reports([&] { written = apply_script_patches(12, block); });
  EXPECT_EQ(written, 1);
  EXPECT_EQ(Word(block, 16), 2u);
  EXPECT_EQ(Word(block, 1), 7u);
  EXPECT_EQ(reports,
            "[port] [mods] a/a.patch:1: map 12 word 16 0x1 -> 0x2\n"
            "[port] [mods] a/a.patch:2: map 12 word 1 holds 0x7, not 0x5; skipped\n"
            "[port] [mods] a/a.patch:3: map 12 word 3 holds 0, not 0x9; skipped\n"
            "[port] [mods] a/a.patch:4: word past the end of map 12's script; skipped\n"
            "[port] [mods] a/a.patch:5: word past the end of map 12's script; skipped\n");
  // A second load of the map applies again without new reports.
  auto again = ScriptBlock(std::vector<std::uint32_t>(17, 0));
  again[28 + 16 * 4] = 1;
  EXPECT_EQ(Reports([&] { apply_script_patches(12, again); }), "");
  EXPECT_EQ(Word(again, 16), 2u);
  // Other maps are untouched.
  auto other = ScriptBlock(std::vector<std::uint32_t>(17, 1));
  // All words here are 1, the old value of the first line, so an applier that ignored the map
  // number would write word 16.
  EXPECT_EQ(apply_script_patches(13, other), 0);
}

TEST_F(AppliersTest, SeedScriptLinesApplySilentlyAndMismatchesNameTheLineThatSetTheValue) {
  BuildModPackage(dir_.path(), {"a", "1", {{"a.patch", "script 3 0 1 5\n"}}});
  BuildModPackage(dir_.path(), {"b", "1", {{"b.patch", "script 3 0 1 6\nscript 3 2 0 1\n"}}});
  UseFolder("a,b");
  Seed({"script 3 1 0 9"});
  Load();
  auto block = ScriptBlock({1, 0, 0});
  // The mapper gets a byte offset counted from the first word, after the header: word 2 is offset
  // 8, and -1 means it doesn't exist. Word 2 holds 0 just as b's second line expects, so the
  // mapper alone causes that skip.
  set_script_offset_mapper([](std::int32_t, std::int64_t offset) { return offset == 8 ? -1 : offset; });
  const std::string reports = Reports([&] { apply_script_patches(3, block); });
  EXPECT_EQ(Word(block, 1), 9u);
  // a/a.patch:1 and b/b.patch:1 are a kind-2 pair: a is overridden by b and left out.
  EXPECT_EQ(reports,
            "[port] [mods] a/a.patch:1: overridden by b/b.patch:1 (later in the load order); not applied\n"
            "[port] [mods] b/b.patch:1: map 3 word 0 0x1 -> 0x6\n"
            "[port] [mods] b/b.patch:2: map 3's script has no such word in this release; skipped\n");
}

TEST_F(AppliersTest, MismatchNamesAnEarlierLineThatWroteTheValue) {
  BuildModPackage(dir_.path(), {"a", "1", {{"a.patch", "script 3 0 1 5\n"}}});
  // The old values differ, 1 and 2, so this is no override pair and both lines are tried in load
  // order. a turns 1 into 5, then b finds 5 where it wants 2, and the report names a's line as the
  // source.
  BuildModPackage(dir_.path(), {"b", "1", {{"b.patch", "script 3 0 2 7\n"}}});
  UseFolder("a,b");
  Load();
  auto block = ScriptBlock({1});
  const std::string reports = Reports([&] { apply_script_patches(3, block); });
  EXPECT_EQ(reports,
            "[port] [mods] a/a.patch:1: map 3 word 0 0x1 -> 0x5\n"
            "[port] [mods] b/b.patch:1: map 3 word 0 holds 0x5, not 0x2: set by a/a.patch:1 earlier in the load "
            "order; skipped\n");
}

TEST_F(AppliersTest, TwentyThousandLinesOnOneWordPickTheSameWinner) {
  // 50 packages of 400 lines each, every line changing map 12 word 0x40 from 1 to a value of its own.
  constexpr int kPackages = 50;
  constexpr int kLinesEach = 400;
  std::string order;
  for (int p = 0; p < kPackages; ++p) {
    std::string text;
    // Values run from 2 to 20001, so no two lines write the same value and none writes the old
    // value 1.
    for (int j = 0; j < kLinesEach; ++j) text += "script 12 0x40 1 " + std::to_string(2 + p * kLinesEach + j) + "\n";
    const std::string id = (p < 10 ? "m0" : "m") + std::to_string(p);
    BuildModPackage(dir_.path(), {id, "1", {{"p.patch", text}}});
    order += (order.empty() ? "" : ",") + id;
  }
  UseFolder(order);
  Load();
  const auto& table = loaded_mods();
  ASSERT_EQ(table.size(), static_cast<std::size_t>(kPackages * kLinesEach));
  // Every line of the first 49 packages is overridden by the last line of the last one; the last package's
  // lines come from one source, so the first of them applies and the others find its value.
  const std::size_t last_start = (kPackages - 1) * kLinesEach;
  // The table is in load order, so line j of package p is entry p * 400 + j. Entry 19599 is the
  // last line of m48 and entry 19600 the first of m49.
  EXPECT_EQ(table[0].overridden_by, "m49/p.patch:400");
  EXPECT_EQ(table[last_start - 1].overridden_by, "m49/p.patch:400");
  EXPECT_EQ(table[last_start].overridden_by, "");
  EXPECT_EQ(table.back().overridden_by, "");
  EXPECT_EQ(table[0].overlaps().size(), table.size() - 1);

  auto block = ScriptBlock(std::vector<std::uint32_t>(0x41, 1));
  std::int32_t written = 0;
  const std::string reports = Reports([&] { written = apply_script_patches(12, block); });
  EXPECT_EQ(written, 1);
  const std::uint32_t winner = 2 + static_cast<std::uint32_t>(last_start);
  EXPECT_EQ(Word(block, 0x40), winner);
  EXPECT_NE(reports.find("[port] [mods] m00/p.patch:1: overridden by m49/p.patch:400 (later in the load order); not "
                         "applied\n"),
            std::string::npos);
  EXPECT_NE(reports.find("[port] [mods] m49/p.patch:1: map 12 word 64 0x1 -> 0x4c92\n"), std::string::npos);
  EXPECT_NE(reports.find("[port] [mods] m49/p.patch:400: map 12 word 64 holds 0x4c92, not 0x1: set by "
                         "m49/p.patch:1 earlier in the load order; skipped\n"),
            std::string::npos);
  // One report per line: 19600 overridden, 1 applied and 399 that find 0x4c92 instead of 1.
  EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), kPackages * kLinesEach);
}

TEST_F(AppliersTest, ItemRecordsAreIdempotentAcrossPasses) {
  BuildModPackage(dir_.path(), {"a", "1", {{"a.patch", "item 5 price 100 80\nitem 1023 price 0 1\n"}}});
  BuildModPackage(dir_.path(), {"b", "1", {{"b.patch", "item 5 price 80 60\nitem 2 sell 3 4\n"}}});
  UseFolder("a,b");
  Load();
  // Items count from 1, so item 5 starts at 4 * 48. Ten records end at byte 480, while item 1023
  // would start at 1022 * 48, and its line is passed over without a report.
  std::vector<std::uint8_t> records(10 * 48, 0);
  kv::runtime::store_u32le(records, 4 * 48, 100);
  records[48 + 45] = 9;
  std::int32_t written = 0;
  const std::string first = Reports([&] { written = apply_item_patches(records.data(), records.size()); });
  // Both writes to the one price count: 100 becomes 80 through a, then 80 becomes 60 through b.
  EXPECT_EQ(written, 2);
  EXPECT_EQ(*kv::runtime::load_u32le(records, 4 * 48), 60u);
  EXPECT_EQ(first,
            "[port] [mods] a/a.patch:1: item 5 +0 0x64 -> 0x50\n"
            "[port] [mods] b/b.patch:1: item 5 +0 0x50 -> 0x3c\n"
            "[port] [mods] b/b.patch:2: item 2 +0x2d holds 0x9, not 0x3; skipped\n");
  const auto before = records;
  // The second pass finds 60, which matches neither 100 nor 80, yet it stays silent and writes
  // nothing.
  EXPECT_EQ(Reports([&] { written = apply_item_patches(records.data(), records.size()); }), "");
  EXPECT_EQ(written, 0);
  EXPECT_EQ(records, before);
  EXPECT_EQ(apply_item_patches(nullptr, 0), 0);
}

TEST_F(AppliersTest, ShopStockReplacesRemovesAndAppends) {
  BuildModPackage(dir_.path(), {"a",
                                "1",
                                {{"a.patch",
                                  "shop 3 0 0x10 0x15\nshop 3 1 0x11 0\nshop 3 3 0 0x20\n"
                                  "shop 3 5 0x1 0x2\nshop 3 2 0x99 0x1\n"}}});
  BuildModPackage(dir_.path(), {"b", "1", {{"b.patch", "shop 3 3 0 0x21\n"}}});
  UseFolder("a,b");
  Load();
  // The stock is a list of 16-bit ids ended by a zero. Slot 3 is that zero, so a line with old
  // value 0 there appends. Both packages do it, and neither overrides the other.
  const std::uint16_t stock[] = {0x10, 0x11, 0x12, 0};
  std::vector<std::uint8_t> result;
  const std::string reports = Reports([&] { result = apply_shop_patches(3, stock); });
  // These are little-endian pairs: slot 0 becomes 0x15, the zeroed 0x11 is squeezed out, 0x12
  // stays, 0x20 and 0x21 follow in load order and a zero ends the list.
  EXPECT_EQ(result, (std::vector<std::uint8_t>{0x15, 0, 0x12, 0, 0x20, 0, 0x21, 0, 0, 0}));
  EXPECT_NE(reports.find("shop 3 +0x5 holds 0, not 0x1; skipped"), std::string::npos) << reports;
  EXPECT_NE(reports.find("shop 3 +0x2 holds 0x12, not 0x99; skipped"), std::string::npos) << reports;
  EXPECT_EQ(stock[0], 0x10);  // the caller's list is never changed
  // A null list counts as empty and still gives the terminator.
  EXPECT_EQ(apply_shop_patches(4, nullptr), (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(AppliersTest, EnemyRecordsArePatchedInACopy) {
  BuildModPackage(dir_.path(), {"a", "1", {{"a.patch", "enemy 7 hp 100 200\nenemy 7 atk 5 6\nenemy 8 guts 1 2\n"}}});
  UseFolder("a");
  Load();
  std::vector<std::uint8_t> record(92, 0);
  kv::runtime::store_u32le(record, 0, 100);
  const std::uint8_t* used = nullptr;
  const std::string reports = Reports([&] { used = apply_enemy_patches(7, record.data()); });
  ASSERT_NE(used, record.data());
  EXPECT_EQ(*kv::runtime::load_u32le(std::span(used, 92), 0), 200u);
  EXPECT_EQ(*kv::runtime::load_u32le(record, 0), 100u);
  EXPECT_NE(reports.find("enemy 7 +0x1c holds 0, not 0x5; skipped"), std::string::npos) << reports;
  // No line names enemy 9, so the caller's own pointer comes back instead of a patched copy.
  EXPECT_EQ(apply_enemy_patches(9, record.data()), record.data());
}

}  // namespace
}  // namespace kv::mods
