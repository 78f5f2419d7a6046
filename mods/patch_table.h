// The patch table: which loaded patch lines change the same place, and how each such pair relates.
#pragma once

#include <cstdint>
#include <vector>

#include "mods/patch.h"

namespace kv::mods {

inline constexpr std::int32_t kConflictSameChange = 0;
inline constexpr std::int32_t kConflictBuildsOn = 1;
inline constexpr std::int32_t kConflictOverridden = 2;
inline constexpr std::int32_t kConflictDifferentExpected = 3;
inline constexpr std::int32_t kConflictOverlap = 4;
inline constexpr std::int32_t kConflictSeedToo = 5;
inline constexpr std::int32_t kConflictSameSource = 6;

/// One classified pair of records; `later` is always greater than `earlier`.
struct PatchConflict {
  std::int32_t kind = 0;
  std::uint64_t earlier = 0;
  std::uint64_t later = 0;

  bool operator==(const PatchConflict&) const = default;
};

/// The conflicts of a list of records and, per record, what overrides, duplicates or shares its place.
struct PatchTable {
  std::vector<PatchConflict> conflicts;
  std::vector<std::int32_t> overridden_by;
  std::vector<std::int32_t> duplicate_of;
  std::vector<std::vector<std::int32_t>> overlaps;
};

/// True when both records change the same place; `partly` (when given) says whether they only overlap.
bool same_patch_place(const PatchRecord& a, const PatchRecord& b, bool* partly = nullptr);

/// Classifies every pair of records at the same place or overlapping; never fails.
PatchTable build_patch_table(const std::vector<SourcedPatch>& records);

}  // namespace kv::mods
