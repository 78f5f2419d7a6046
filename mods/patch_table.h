// The patch table: which loaded patch lines change the same place, and how each such pair relates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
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

/// How many of the lines before it at its place (or overlapping it) each line is classified against. A place
/// changed by at most this many lines plus one has every pair listed; a crowded place lists each line's pairs
/// with its nearest predecessors only, so the list stays linear in the number of lines.
inline constexpr std::size_t kConflictWindow = 8;

/// One classified pair of records; `later` is always greater than `earlier`.
struct PatchConflict {
  std::int32_t kind = 0;
  std::uint64_t earlier = 0;
  std::uint64_t later = 0;

  bool operator==(const PatchConflict&) const = default;
};

/// The records that change one place (two or more), with the value each writes.
struct PatchPlace {
  /// Record indices, ascending.
  std::vector<std::int32_t> lines;
  /// (new value, record index) of every line, sorted.
  std::vector<std::pair<std::uint32_t, std::int32_t>> writes;
  /// The same for the lines neither overridden nor a duplicate.
  std::vector<std::pair<std::uint32_t, std::int32_t>> unmarked_writes;
};

/// The latest record of the place before index `before` that writes `value` (only records neither overridden nor
/// a duplicate when `unmarked_only`); -1 when none.
std::int32_t latest_place_writer(const PatchPlace& place, std::uint32_t value, std::int32_t before, bool unmarked_only);

/// The conflicts of a list of records and, per record, what overrides, duplicates or shares its place.
struct PatchTable {
  /// Each record paired with the (at most kConflictWindow) nearest records before it that share or overlap its
  /// place, and with the record that overrides it and the one it duplicates; sorted by `later`, then `earlier`.
  std::vector<PatchConflict> conflicts;
  std::vector<std::int32_t> overridden_by;  // per record: the latest record overriding it, or -1
  std::vector<std::int32_t> duplicate_of;   // per record: the earliest record making the same change, or -1
  std::vector<std::int32_t> place_of;       // per record: its entry in `places`, or -1 when alone at its place
  std::vector<std::shared_ptr<const PatchPlace>> places;

  /// The other records at the same place as `record`, ascending.
  [[nodiscard]] std::vector<std::int32_t> overlaps(std::size_t record) const;
};

/// True when both records change the same place; `partly` (when given) says whether they only overlap.
bool same_patch_place(const PatchRecord& a, const PatchRecord& b, bool* partly = nullptr);

/// Classifies the pair of records `earlier` < `later`: a kConflict kind, or -1 when they neither share nor
/// overlap a place.
std::int32_t classify_patch_pair(const SourcedPatch& earlier, const SourcedPatch& later);

/// Classifies the records that share or overlap a place, in time near-linear in their number; never fails.
PatchTable build_patch_table(const std::vector<SourcedPatch>& records);

}  // namespace kv::mods
