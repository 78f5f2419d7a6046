// Tests of the patch table: which lines share a place and how the pairs are classified.
#include "mods/patch_table.h"

#include <gtest/gtest.h>

namespace kv::mods {
namespace {

// Lines as "source|line"; source -1 is the seed.
std::vector<SourcedPatch> Records(std::initializer_list<std::pair<std::int32_t, const char*>> lines) {
  std::vector<SourcedPatch> out;
  int n = 0;
  for (const auto& [source, line] : lines) {
    EXPECT_TRUE(add_patch_line(line, "l" + std::to_string(++n), source, out)) << line;
  }
  return out;
}

TEST(PatchTable, ClassifiesPairsAsTheRulesSay) {
  struct Case {
    const char* name;
    std::vector<SourcedPatch> records;
    std::vector<PatchConflict> conflicts;
  };
  const Case cases[] = {
      {"overridden", Records({{0, "script 12 0x40 1 2"}, {1, "script 12 0x40 1 3"}}), {{kConflictOverridden, 0, 1}}},
      {"builds on", Records({{0, "script 12 0x40 1 2"}, {1, "script 12 0x40 2 3"}}), {{kConflictBuildsOn, 0, 1}}},
      {"same change", Records({{0, "script 12 0x40 1 2"}, {1, "script 12 0x40 1 2"}}), {{kConflictSameChange, 0, 1}}},
      {"different expected",
       Records({{0, "script 12 0x40 1 2"}, {1, "script 12 0x40 5 6"}}),
       {{kConflictDifferentExpected, 0, 1}}},
      {"overlap by range", Records({{0, "item 5 price 100 50"}, {1, "item 5 2:1 0 1"}}), {{kConflictOverlap, 0, 1}}},
      {"overlap by width", Records({{0, "item 5 0:2 1 2"}, {1, "item 5 0:4 1 3"}}), {{kConflictOverlap, 0, 1}}},
      {"seed too", Records({{-1, "script 12 0x40 1 2"}, {0, "script 12 0x40 1 3"}}), {{kConflictSeedToo, 0, 1}}},
      {"same source", Records({{0, "script 12 0x40 1 2"}, {0, "script 12 0x40 1 3"}}), {{kConflictSameSource, 0, 1}}},
      {"dropped kind 3 of an overridden record",
       Records({{0, "script 12 0x40 1 2"}, {1, "script 12 0x40 1 3"}, {2, "script 12 0x40 7 8"}}),
       {{kConflictOverridden, 0, 1}, {kConflictDifferentExpected, 1, 2}}},
      {"shop additions", Records({{0, "shop 3 3 0 5"}, {1, "shop 3 3 0 6"}}), {}},
      {"shop same entry", Records({{0, "shop 3 2 0x21 0"}, {1, "shop 3 2 0x21 0x30"}}), {{kConflictOverridden, 0, 1}}},
      {"other targets", Records({{0, "script 12 0x40 1 2"}, {1, "script 13 0x40 1 3"}, {1, "item 12 0 1 3"}}), {}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    const PatchTable t = build_patch_table(c.records);
    EXPECT_EQ(t.conflicts, c.conflicts) << c.name;
    EXPECT_EQ(t.overridden_by.size(), c.records.size()) << c.name;
  }
}

TEST(PatchTable, MarksNameTheLatestOverriderAndTheEarliestDuplicate) {
  const auto records = Records(
      {{0, "script 12 0x40 1 2"}, {1, "script 12 0x40 1 3"}, {2, "script 12 0x40 1 4"}, {3, "script 12 0x40 1 4"}});
  const PatchTable t = build_patch_table(records);
  EXPECT_EQ(t.overridden_by, (std::vector<std::int32_t>{3, 3, -1, -1}));
  EXPECT_EQ(t.duplicate_of, (std::vector<std::int32_t>{-1, -1, -1, 2}));
  EXPECT_EQ(t.overlaps[1], (std::vector<std::int32_t>{0, 2, 3}));
  // Sorted by the later index, then the earlier.
  ASSERT_EQ(t.conflicts.size(), 6u);
  EXPECT_EQ(t.conflicts[0], (PatchConflict{kConflictOverridden, 0, 1}));
  EXPECT_EQ(t.conflicts[1], (PatchConflict{kConflictOverridden, 0, 2}));
  EXPECT_EQ(t.conflicts[2], (PatchConflict{kConflictOverridden, 1, 2}));
  EXPECT_EQ(t.conflicts[5], (PatchConflict{kConflictSameChange, 2, 3}));
}

TEST(PatchTable, SamePlaceReportsPartialOverlap) {
  bool partly = true;
  PatchRecord a{kPatchItem, 5, 0, 4, 0, 0};
  PatchRecord b{kPatchItem, 5, 3, 1, 0, 0};
  PatchRecord c{kPatchItem, 5, 4, 2, 0, 0};
  EXPECT_FALSE(same_patch_place(a, b, &partly));
  EXPECT_TRUE(partly);
  EXPECT_FALSE(same_patch_place(a, c, &partly));
  EXPECT_FALSE(partly);
  EXPECT_TRUE(same_patch_place(a, a, &partly));
  EXPECT_FALSE(partly);
}

}  // namespace
}  // namespace kv::mods
