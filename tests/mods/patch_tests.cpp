// Tests of the patch-line parser and the describers.
#include "mods/patch.h"

#include <gtest/gtest.h>

namespace kv::mods {
namespace {

// Drives the patch-line parser with a table of lines, each paired with the verdict and the record
// it must give. A row passes through strip_patch_comment first and then parse_patch_line, since
// the parser takes exactly the tokens it needs and refuses an extra one. The later tests check
// add_patch_line, which sorts lines into accepted patches and refused ones, and the functions that
// turn a record back into text.
TEST(PatchLine, ParsesOrRefusesEachLine) {
  struct Case {
    const char* line;
    bool ok;
    PatchRecord expected;
  };
  // Numbers follow C prefixes: 010 is octal 8, and 08 is refused. Values are cut to the field's
  // width, so 300 in the one-byte amount becomes 300 - 256 = 44, and -1 in the two-byte atk
  // becomes 0xffff. A bare offset takes its width from the record's layout (58 gives 2), while a
  // width after a colon must keep the span inside the record: 88:4 ends at byte 91 and passes,
  // 90:4 would end at 93.
  const Case cases[] = {
      {"item 5 price 100 50 # cheaper", true, {kPatchItem, 5, 0, 4, 100, 50}},
      {"script 12 0x40 1 2 extra", false, {}},
      {"script 12 0x40 1", false, {}},
      {"script 12 0x40 1 2", true, {kPatchScript, 12, 0x40, 4, 1, 2}},
      {"script -3 010 -1 0xFFFFFFFF", true, {kPatchScript, -3, 8, 4, 0xffffffff, 0xffffffff}},
      {"item 0 price 1 2", false, {}},
      {"item 1024 price 1 2", false, {}},
      {"item 1023 price 1 2", true, {kPatchItem, 1023, 0, 4, 1, 2}},
      {"shop 3 256 1 2", false, {}},
      {"shop 3 -1 1 2", false, {}},
      {"shop 300 255 1 2", true, {kPatchShop, 300, 255, 4, 1, 2}},
      {"enemy 7 91 0 1", true, {kPatchEnemy, 7, 91, 1, 0, 1}},
      {"enemy 7 90:4 0 1", false, {}},
      {"enemy 7 88:4 0 1", true, {kPatchEnemy, 7, 88, 4, 0, 1}},
      {"enemy 7 -4:4 0 1", false, {}},
      {"enemy 7 :4 0 1", false, {}},
      {"enemy 7 4: 0 1", false, {}},
      {"item 5 0:3 1 2", false, {}},
      {"item 5 2 16 32", true, {kPatchItem, 5, 2, 1, 16, 32}},
      {"item 5 6 1 2", true, {kPatchItem, 5, 6, 2, 1, 2}},
      {"item 5 price:2 1 2", false, {}},
      {"enemy 7 hp -1 0", true, {kPatchEnemy, 7, 0, 4, 0xffffffff, 0}},
      {"enemy 7 atk -1 0", true, {kPatchEnemy, 7, 28, 2, 0xffff, 0}},
      {"enemy 7 58 1 2", true, {kPatchEnemy, 7, 58, 2, 1, 2}},
      {"enemy 7 drop2_odds 1 2", true, {kPatchEnemy, 7, 56, 1, 1, 2}},
      {"item 5 amount 300 1", true, {kPatchItem, 5, 25, 1, 44, 1}},
      {"item 5 price 08 1", false, {}},
      {"Item 5 price 1 2", false, {}},
      {"item 5 Price 1 2", false, {}},
      {"script 1 0x 1 2", false, {}},
      {"script 1 99999999999999999999999 1 2", false, {}},
      {"script\t1\v2\f3\r4", true, {kPatchScript, 1, 2, 4, 3, 4}},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    ASSERT_TRUE(strip_patch_comment(line)) << c.line;
    PatchRecord r;
    EXPECT_EQ(parse_patch_line(line, r), c.ok) << c.line;
    // Only accepted rows have their fields compared; what a refused line leaves in the record is
    // not checked.
    if (!c.ok || !parse_patch_line(line, r)) continue;
    EXPECT_EQ(r.kind, c.expected.kind) << c.line;
    EXPECT_EQ(r.target, c.expected.target) << c.line;
    EXPECT_EQ(r.where, c.expected.where) << c.line;
    EXPECT_EQ(r.width, c.expected.width) << c.line;
    EXPECT_EQ(r.old, c.expected.old) << c.line;
    EXPECT_EQ(r.new_value, c.expected.new_value) << c.line;
  }
}

TEST(PatchLine, BlankLinesAndCommentsAddNothing) {
  std::vector<SourcedPatch> patches;
  std::vector<UnparsedPatchLine> unparsed;
  EXPECT_FALSE(add_patch_line("   \t\r", "a.patch:1", 0, patches, &unparsed));
  EXPECT_FALSE(add_patch_line("# only a comment", "a.patch:2", 0, patches, &unparsed));
  // The return value is false for blank and refused lines alike, so only the unparsed list tells
  // them apart: this line enters it, the two before do not.
  EXPECT_FALSE(add_patch_line("script 1 2 3 # four tokens", "a.patch:3", 0, patches, &unparsed));
  EXPECT_TRUE(add_patch_line("shop 1 0 2 3", "a.patch:4", 7, patches, &unparsed));
  ASSERT_EQ(unparsed.size(), 1u);
  EXPECT_EQ(unparsed[0].location, "a.patch:3");
  // The text is cut at the # and not trimmed, so the space before the comment stays.
  EXPECT_EQ(unparsed[0].text, "script 1 2 3 ");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].location, "a.patch:4");
  EXPECT_EQ(patches[0].source, 7);
  EXPECT_FALSE(add_patch_line("nonsense", "a.patch:5", 0, patches));  // no list for refused lines: dropped
}

TEST(PatchLine, DescribesTargetsAndValues) {
  EXPECT_EQ(describe_patch({kPatchEnemy, 7, 12, 4, 0, 0}), "enemy 7 dren");
  // A field name is used only when offset and width both match; the same offset with width 2 falls
  // back to the hex offset and the width.
  EXPECT_EQ(describe_patch({kPatchEnemy, 7, 12, 2, 0, 0}), "enemy 7 +0xc:2");
  EXPECT_EQ(describe_patch({kPatchScript, 12, 0, 4, 0, 0}), "map 12 word 0");
  EXPECT_EQ(describe_patch({kPatchScript, 12, 0x40, 4, 0, 0}), "map 12 word 0x40");
  EXPECT_EQ(describe_patch({kPatchShop, 3, 2, 4, 0, 0}), "shop 3 entry 2");
  EXPECT_EQ(describe_patch({kPatchItem, 5, 0, 4, 0, 0}), "item 5 price");

  EXPECT_EQ(describe_patch_value({kPatchScript, 1, 0, 4, 0, 0}, 0x12), "0x00000012");
  EXPECT_EQ(describe_patch_value({kPatchShop, 1, 0, 4, 0, 0}, 0), "nothing (removed)");
  EXPECT_EQ(describe_patch_value({kPatchShop, 1, 0, 4, 0, 0}, 0x2a), "item 0x2a");
  // Above 2147483647, so this fails if the value is ever printed as a signed number.
  EXPECT_EQ(describe_patch_value({kPatchItem, 1, 0, 4, 0, 0}, 4000000000u), "4000000000");
  EXPECT_STREQ(patch_kind_name(9), "?");
  EXPECT_EQ(patch_width_mask(2), 0xffffu);
  EXPECT_FALSE(patch_field_name(kPatchShop, 0, 4).has_value());
}

}  // namespace
}  // namespace kv::mods
