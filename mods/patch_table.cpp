// The patch table: which loaded patch lines change the same place, and how each such pair relates.
#include "mods/patch_table.h"

#include <algorithm>
#include <map>
#include <utility>

namespace kv::mods {

bool same_patch_place(const PatchRecord& a, const PatchRecord& b, bool* partly) {
  if (partly != nullptr) *partly = false;
  if (a.kind != b.kind || a.target != b.target) return false;
  switch (a.kind) {
    case kPatchScript:
      return a.where == b.where;
    case kPatchShop:
      // A line that expects 0 appends to the list and never shares a place.
      return a.where == b.where && a.old != 0 && b.old != 0;
    case kPatchItem:
    case kPatchEnemy: {
      if (a.where == b.where && a.width == b.width) return true;
      const std::uint64_t a_end = std::uint64_t{a.where} + a.width;
      const std::uint64_t b_end = std::uint64_t{b.where} + b.width;
      if (partly != nullptr && a.where < b_end && b.where < a_end) *partly = true;
      return false;
    }
    default:
      return false;
  }
}

PatchTable build_patch_table(const std::vector<SourcedPatch>& records) {
  const std::size_t n = records.size();
  PatchTable table;
  table.overridden_by.assign(n, -1);
  table.duplicate_of.assign(n, -1);
  table.overlaps.assign(n, {});

  // Only records of one (kind, target) are ever compared, so the cost is quadratic per group only.
  std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < n; ++i) groups[{records[i].kind, records[i].target}].push_back(i);

  for (const auto& [key, members] : groups) {
    for (std::size_t ei = 0; ei < members.size(); ++ei) {
      for (std::size_t li = ei + 1; li < members.size(); ++li) {
        const std::size_t e = members[ei];
        const std::size_t l = members[li];
        const SourcedPatch& E = records[e];
        const SourcedPatch& L = records[l];
        bool partly = false;
        std::int32_t kind = -1;
        if (same_patch_place(E, L, &partly)) {
          table.overlaps[e].push_back(static_cast<std::int32_t>(l));
          table.overlaps[l].push_back(static_cast<std::int32_t>(e));
          if (E.old == L.old && E.new_value == L.new_value) {
            kind = kConflictSameChange;
            if (table.duplicate_of[l] == -1) table.duplicate_of[l] = static_cast<std::int32_t>(e);
          } else if (L.old == E.new_value) {
            kind = kConflictBuildsOn;
          } else if (E.source < 0 && L.source >= 0) {
            kind = kConflictSeedToo;
          } else if (E.source == L.source) {
            kind = kConflictSameSource;
          } else if (E.old == L.old) {
            kind = kConflictOverridden;
            table.overridden_by[e] = static_cast<std::int32_t>(l);
          } else {
            kind = kConflictDifferentExpected;
          }
        } else if (partly) {
          if (E.source < 0 && L.source >= 0) {
            kind = kConflictSeedToo;
          } else if (E.source == L.source) {
            kind = kConflictSameSource;
          } else {
            kind = kConflictOverlap;
          }
        }
        if (kind >= 0) table.conflicts.push_back(PatchConflict{kind, e, l});
      }
    }
  }

  // Records skipped anyway need no warning about differing values or overlaps.
  auto skipped = [&table](std::uint64_t i) { return table.overridden_by[i] != -1 || table.duplicate_of[i] != -1; };
  std::erase_if(table.conflicts, [&](const PatchConflict& c) {
    return (c.kind == kConflictDifferentExpected || c.kind == kConflictOverlap) &&
           (skipped(c.earlier) || skipped(c.later));
  });
  std::sort(table.conflicts.begin(), table.conflicts.end(), [](const PatchConflict& a, const PatchConflict& b) {
    return a.later != b.later ? a.later < b.later : a.earlier < b.earlier;
  });
  for (auto& list : table.overlaps) std::sort(list.begin(), list.end());
  return table;
}

}  // namespace kv::mods
