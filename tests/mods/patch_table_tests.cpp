// Tests of the patch table: which lines share a place and how the pairs are classified.
#include "mods/patch_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>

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
  EXPECT_EQ(t.overlaps(1), (std::vector<std::int32_t>{0, 2, 3}));
  // Sorted by the later index, then the earlier.
  ASSERT_EQ(t.conflicts.size(), 6u);
  EXPECT_EQ(t.conflicts[0], (PatchConflict{kConflictOverridden, 0, 1}));
  EXPECT_EQ(t.conflicts[1], (PatchConflict{kConflictOverridden, 0, 2}));
  EXPECT_EQ(t.conflicts[2], (PatchConflict{kConflictOverridden, 1, 2}));
  EXPECT_EQ(t.conflicts[5], (PatchConflict{kConflictSameChange, 2, 3}));
}

// The table as every pair of records gives it, for comparison: each pair classified, the latest overrider and
// the earliest duplicate of each record, and the records sharing each one's place.
struct PairwiseTable {
  std::vector<PatchConflict> conflicts;  // every classified pair, skipped records' warnings left out
  std::vector<std::int32_t> overridden_by;
  std::vector<std::int32_t> duplicate_of;
  std::vector<std::vector<std::int32_t>> overlaps;
};

PairwiseTable Pairwise(const std::vector<SourcedPatch>& records) {
  const std::size_t n = records.size();
  PairwiseTable t;
  t.overridden_by.assign(n, -1);
  t.duplicate_of.assign(n, -1);
  t.overlaps.assign(n, {});
  for (std::size_t l = 0; l < n; ++l) {
    for (std::size_t e = 0; e < l; ++e) {
      const std::int32_t kind = classify_patch_pair(records[e], records[l]);
      if (kind < 0) continue;
      t.conflicts.push_back(PatchConflict{kind, e, l});
      if (same_patch_place(records[e], records[l])) {
        t.overlaps[e].push_back(static_cast<std::int32_t>(l));
        t.overlaps[l].push_back(static_cast<std::int32_t>(e));
      }
      if (kind == kConflictSameChange && t.duplicate_of[l] == -1) t.duplicate_of[l] = static_cast<std::int32_t>(e);
      if (kind == kConflictOverridden) t.overridden_by[e] = static_cast<std::int32_t>(l);
    }
  }
  auto skipped = [&t](std::uint64_t i) { return t.overridden_by[i] != -1 || t.duplicate_of[i] != -1; };
  std::erase_if(t.conflicts, [&](const PatchConflict& c) {
    return (c.kind == kConflictDifferentExpected || c.kind == kConflictOverlap) &&
           (skipped(c.earlier) || skipped(c.later));
  });
  for (auto& list : t.overlaps) std::sort(list.begin(), list.end());
  return t;
}

// Random records of every kind over a few targets and places, with few values and sources (the seed among
// them), so every relation between two records turns up often.
std::vector<SourcedPatch> RandomRecords(std::mt19937& random, std::size_t count) {
  std::vector<SourcedPatch> out;
  for (std::size_t i = 0; i < count; ++i) {
    SourcedPatch r;
    r.kind = static_cast<std::int32_t>(random() % 4);
    r.target = static_cast<std::int32_t>(random() % 2);
    r.where = static_cast<std::uint32_t>(random() % 4);
    r.width = r.kind == kPatchItem || r.kind == kPatchEnemy ? std::uint32_t{1} << (random() % 3) : 4;
    r.old = static_cast<std::uint32_t>(random() % 3);
    r.new_value = static_cast<std::uint32_t>(random() % 3);
    r.source = static_cast<std::int32_t>(random() % 4) - 1;
    r.location = "r" + std::to_string(i);
    out.push_back(r);
  }
  return out;
}

TEST(PatchTable, AgreesWithEveryPairOnRandomRecords) {
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    const auto records = RandomRecords(random, random() % 70);
    const PatchTable t = build_patch_table(records);
    const PairwiseTable want = Pairwise(records);
    ASSERT_EQ(t.overridden_by, want.overridden_by) << round;
    ASSERT_EQ(t.duplicate_of, want.duplicate_of) << round;
    for (std::size_t i = 0; i < records.size(); ++i) ASSERT_EQ(t.overlaps(i), want.overlaps[i]) << round << " " << i;

    // The conflicts: of every classified pair, those whose earlier record is among the kConflictWindow latest
    // records before the later one at its place (or overlapping it), and those behind a mark.
    std::set<std::pair<std::uint64_t, std::uint64_t>> kept;
    for (std::size_t l = 0; l < records.size(); ++l) {
      std::size_t seen = 0;
      for (std::size_t e = l; e-- > 0 && seen < kConflictWindow;) {
        if (classify_patch_pair(records[e], records[l]) < 0) continue;
        kept.emplace(e, l);
        ++seen;
      }
      if (want.overridden_by[l] >= 0) kept.emplace(l, static_cast<std::uint64_t>(want.overridden_by[l]));
      if (want.duplicate_of[l] >= 0) kept.emplace(static_cast<std::uint64_t>(want.duplicate_of[l]), l);
    }
    std::vector<PatchConflict> conflicts;
    for (const PatchConflict& c : want.conflicts) {
      if (kept.count({c.earlier, c.later}) != 0) conflicts.push_back(c);
    }
    std::sort(conflicts.begin(), conflicts.end(), [](const PatchConflict& a, const PatchConflict& b) {
      return std::tie(a.later, a.earlier) < std::tie(b.later, b.earlier);
    });
    ASSERT_EQ(t.conflicts, conflicts) << round;
  }
}

TEST(PatchTable, ACrowdedPlacePairsEachLineWithItsNearestPredecessors) {
  // kConflictWindow + 1 lines at one place: each has at most kConflictWindow lines before it, so every pair is
  // listed. One line more, and its pair with the first line (not behind a mark) is left out.
  std::vector<SourcedPatch> records;
  for (std::size_t i = 0; i <= kConflictWindow + 1; ++i) {
    add_patch_line("script 1 2 3 " + std::to_string(10 + i), "l" + std::to_string(i), 0, records);
  }
  const std::vector<SourcedPatch> few(records.begin(), records.end() - 1);
  const PatchTable t = build_patch_table(few);
  EXPECT_EQ(t.conflicts, Pairwise(few).conflicts);
  EXPECT_EQ(t.conflicts.size(), (kConflictWindow + 1) * kConflictWindow / 2);

  const PatchTable crowded = build_patch_table(records);
  std::vector<PatchConflict> want = Pairwise(records).conflicts;
  std::erase(want, PatchConflict{kConflictSameSource, 0, kConflictWindow + 1});
  EXPECT_EQ(crowded.conflicts, want);
}

TEST(PatchTable, ManyLinesAtOnePlaceKeepTheirMarksAndStayLinear) {
  // 20,000 lines on one script word from 50 sources, each writing its own value over 1, with every 1000th line
  // repeating the change of the line 500 before it and the seed's line first.
  constexpr std::int32_t kLines = 20000;
  constexpr std::int32_t kSources = 50;
  std::vector<SourcedPatch> records;
  add_patch_line("script 12 0x40 1 0xfffff", "seed:1", -1, records);
  for (std::int32_t i = 1; i < kLines; ++i) {
    const std::int32_t value = i % 1000 == 0 ? 2 + i - 500 : 2 + i;
    add_patch_line("script 12 0x40 1 " + std::to_string(value), "m:" + std::to_string(i), i % kSources, records);
  }
  const PatchTable t = build_patch_table(records);
  const std::size_t last = kLines - 1;  // source 49
  // The seed's line is never overridden by a mod's.
  EXPECT_EQ(t.overridden_by[0], -1);
  // Every other line is overridden by the last line, but the last source's lines by the latest line of
  // another source; the last line itself by none.
  EXPECT_EQ(t.overridden_by[1], static_cast<std::int32_t>(last));
  EXPECT_EQ(t.overridden_by[kSources - 1], static_cast<std::int32_t>(last - 1));
  EXPECT_EQ(t.overridden_by[last - 1], static_cast<std::int32_t>(last));
  EXPECT_EQ(t.overridden_by[last], -1);
  EXPECT_EQ(t.duplicate_of[1000], 500);
  EXPECT_EQ(t.duplicate_of[19000], 18500);
  EXPECT_EQ(t.duplicate_of[1001], -1);
  EXPECT_EQ(std::count_if(t.duplicate_of.begin(), t.duplicate_of.end(), [](std::int32_t d) { return d >= 0; }), 19);
  // One place holds every line; the lists of conflicts and of lines stay linear in the number of lines.
  ASSERT_EQ(t.places.size(), 1u);
  EXPECT_EQ(t.places[0]->lines.size(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(t.overlaps(5).size(), static_cast<std::size_t>(kLines - 1));
  EXPECT_LE(t.conflicts.size(), static_cast<std::size_t>(kLines) * (kConflictWindow + 2));
  const PatchConflict overridden{kConflictOverridden, 1, last};
  EXPECT_NE(std::find(t.conflicts.begin(), t.conflicts.end(), overridden), t.conflicts.end());
  const PatchConflict duplicate{kConflictSameChange, 18500, 19000};
  EXPECT_NE(std::find(t.conflicts.begin(), t.conflicts.end(), duplicate), t.conflicts.end());
  // Who wrote a value at the place, as the appliers ask.
  EXPECT_EQ(latest_place_writer(*t.places[0], 2 + 500, 19000, false), 1000);
  EXPECT_EQ(latest_place_writer(*t.places[0], 2 + 500, 1000, false), 500);
  EXPECT_EQ(latest_place_writer(*t.places[0], 2 + 500, 19000, true), -1);
  EXPECT_EQ(latest_place_writer(*t.places[0], 2 + last, kLines, true), static_cast<std::int32_t>(last));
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
