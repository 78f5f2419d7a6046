// The patch table: which loaded patch lines change the same place, and how each such pair relates.
#include "mods/patch_table.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <tuple>
#include <unordered_map>

namespace kv::mods {
namespace {

// Which records share a place: same kind, target and word, entry or field. A shop line expecting 0 appends and
// never shares a place; a kind the parser does not make has none.
bool has_place(const PatchRecord& r) {
  if (r.kind == kPatchShop) return r.old != 0;
  return r.kind == kPatchScript || r.kind == kPatchItem || r.kind == kPatchEnemy;
}

// Only item and enemy fields have widths, so only they can overlap without sharing a place.
bool has_width(const PatchRecord& r) { return r.kind == kPatchItem || r.kind == kPatchEnemy; }

auto place_key(const PatchRecord& r) { return std::make_tuple(r.kind, r.target, r.where, has_width(r) ? r.width : 0u); }

// One run of records at one place (a range of the sorted order).
struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The later records that might override one record of an (place, old value) group: a few of them, enough that
// for any (new value, source) the latest record with another new value and another source is among them.
// Records are added latest first. One is kept only when some such question has it as the only answer among
// those kept, so the set stays at a handful whatever the number of records.
class OverriderCandidates {
 public:
  void add(std::int32_t index, const SourcedPatch& r) {
    if (needed(r)) kept_.push_back(Entry{index, r.new_value, r.source});
  }

  // The latest record kept whose new value differs from `new_value` and whose source differs from `source`.
  [[nodiscard]] std::int32_t latest_other(std::uint32_t new_value, std::int32_t source) const {
    for (const Entry& e : kept_) {
      if (e.new_value != new_value && e.source != source) return e.index;
    }
    return -1;
  }

 private:
  struct Entry {
    std::int32_t index;
    std::uint32_t new_value;
    std::int32_t source;
  };

  // True when some (new value, source) question rules out every record kept but not this one. Values that no
  // kept record has rule out nothing kept, so asking with the kept records' own values or "none" covers every
  // question; `none` stands for "none" below.
  [[nodiscard]] bool needed(const SourcedPatch& r) const {
    const std::size_t none = kept_.size();
    for (std::size_t v = 0; v <= none; ++v) {
      if (v < none && kept_[v].new_value == r.new_value) continue;
      for (std::size_t s = 0; s <= none; ++s) {
        if (s < none && kept_[s].source == r.source) continue;
        const bool all_out = std::all_of(kept_.begin(), kept_.end(), [&](const Entry& e) {
          return (v < none && e.new_value == kept_[v].new_value) || (s < none && e.source == kept_[s].source);
        });
        if (all_out) return true;
      }
    }
    return false;
  }

  std::vector<Entry> kept_;
};

// The marks of the records of one place: the earliest duplicate and the latest overrider of each.
void mark_place(const std::vector<SourcedPatch>& records, const std::vector<std::int32_t>& lines, PatchTable& table) {
  std::unordered_map<std::uint64_t, std::int32_t> first_change;
  for (const std::int32_t i : lines) {
    const SourcedPatch& r = records[static_cast<std::size_t>(i)];
    const std::uint64_t change = (std::uint64_t{r.old} << 32) | r.new_value;
    const auto [it, inserted] = first_change.emplace(change, i);
    if (!inserted) table.duplicate_of[static_cast<std::size_t>(i)] = it->second;
  }

  // A later record overrides an earlier one when it expects the same value, writes another, comes from another
  // source and is not the seed following a mod (the seed's lines are never overridden by a mod's). A record that
  // writes the value it expects is built on, never overridden.
  std::vector<std::int32_t> by_old = lines;
  std::stable_sort(by_old.begin(), by_old.end(), [&records](std::int32_t a, std::int32_t b) {
    return records[static_cast<std::size_t>(a)].old < records[static_cast<std::size_t>(b)].old;
  });
  std::size_t start = 0;
  while (start < by_old.size()) {
    const std::uint32_t old = records[static_cast<std::size_t>(by_old[start])].old;
    std::size_t stop = start;
    while (stop < by_old.size() && records[static_cast<std::size_t>(by_old[stop])].old == old) ++stop;
    OverriderCandidates any_source;
    OverriderCandidates seed_sources;  // records from negative sources: the only ones that override the seed's
    for (std::size_t k = stop; k-- > start;) {
      const std::int32_t e = by_old[k];
      const SourcedPatch& r = records[static_cast<std::size_t>(e)];
      if (r.new_value != r.old) {
        const OverriderCandidates& candidates = r.source < 0 ? seed_sources : any_source;
        table.overridden_by[static_cast<std::size_t>(e)] = candidates.latest_other(r.new_value, r.source);
      }
      any_source.add(e, r);
      if (r.source < 0) seed_sources.add(e, r);
    }
    start = stop;
  }
}

std::vector<std::pair<std::uint32_t, std::int32_t>> sorted_writes(const std::vector<SourcedPatch>& records,
                                                                  const std::vector<std::int32_t>& lines) {
  std::vector<std::pair<std::uint32_t, std::int32_t>> out;
  out.reserve(lines.size());
  for (const std::int32_t i : lines) out.emplace_back(records[static_cast<std::size_t>(i)].new_value, i);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::int32_t latest_place_writer(const PatchPlace& place, std::uint32_t value, std::int32_t before,
                                 bool unmarked_only) {
  const auto& writes = unmarked_only ? place.unmarked_writes : place.writes;
  auto it = std::lower_bound(writes.begin(), writes.end(), std::make_pair(value, before));
  if (it == writes.begin()) return -1;
  --it;
  return it->first == value ? it->second : -1;
}

std::vector<std::int32_t> PatchTable::overlaps(std::size_t record) const {
  std::vector<std::int32_t> out;
  if (record >= place_of.size() || place_of[record] < 0) return out;
  const PatchPlace& place = *places[static_cast<std::size_t>(place_of[record])];
  out.reserve(place.lines.size() - 1);
  for (const std::int32_t i : place.lines) {
    if (static_cast<std::size_t>(i) != record) out.push_back(i);
  }
  return out;
}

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

std::int32_t classify_patch_pair(const SourcedPatch& E, const SourcedPatch& L) {
  bool partly = false;
  if (same_patch_place(E, L, &partly)) {
    if (E.old == L.old && E.new_value == L.new_value) return kConflictSameChange;
    if (L.old == E.new_value) return kConflictBuildsOn;
    if (E.source < 0 && L.source >= 0) return kConflictSeedToo;
    if (E.source == L.source) return kConflictSameSource;
    if (E.old == L.old) return kConflictOverridden;
    return kConflictDifferentExpected;
  }
  if (!partly) return -1;
  if (E.source < 0 && L.source >= 0) return kConflictSeedToo;
  if (E.source == L.source) return kConflictSameSource;
  return kConflictOverlap;
}

PatchTable build_patch_table(const std::vector<SourcedPatch>& records) {
  const std::size_t n = records.size();
  PatchTable table;
  table.overridden_by.assign(n, -1);
  table.duplicate_of.assign(n, -1);
  table.place_of.assign(n, -1);
  // Indices are 32-bit in the table; no mods folder comes near, and a larger list is left unclassified.
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return table;

  // Records sorted by place, then load order: each place is one run, and the runs of one item or enemy are
  // sorted by offset, so the runs a field overlaps follow it closely.
  std::vector<std::int32_t> order;
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (has_place(records[i])) order.push_back(static_cast<std::int32_t>(i));
  }
  std::stable_sort(order.begin(), order.end(), [&records](std::int32_t a, std::int32_t b) {
    return place_key(records[static_cast<std::size_t>(a)]) < place_key(records[static_cast<std::size_t>(b)]);
  });
  std::vector<Run> runs;
  for (std::size_t k = 0; k < order.size();) {
    const auto key = place_key(records[static_cast<std::size_t>(order[k])]);
    std::size_t end = k + 1;
    while (end < order.size() && place_key(records[static_cast<std::size_t>(order[end])]) == key) ++end;
    runs.push_back(Run{k, end});
    k = end;
  }

  for (const Run& run : runs) {
    if (run.end - run.begin < 2) continue;
    const std::vector<std::int32_t> lines(order.begin() + static_cast<std::ptrdiff_t>(run.begin),
                                          order.begin() + static_cast<std::ptrdiff_t>(run.end));
    mark_place(records, lines, table);
  }
  auto marked = [&table](std::size_t i) { return table.overridden_by[i] != -1 || table.duplicate_of[i] != -1; };

  // The places shared by two or more records, with what they write, for callers looking up who wrote a value.
  for (const Run& run : runs) {
    if (run.end - run.begin < 2) continue;
    auto place = std::make_shared<PatchPlace>();
    place->lines.assign(order.begin() + static_cast<std::ptrdiff_t>(run.begin),
                        order.begin() + static_cast<std::ptrdiff_t>(run.end));
    place->writes = sorted_writes(records, place->lines);
    std::vector<std::int32_t> unmarked;
    for (const std::int32_t i : place->lines) {
      if (!marked(static_cast<std::size_t>(i))) unmarked.push_back(i);
    }
    place->unmarked_writes = sorted_writes(records, unmarked);
    for (const std::int32_t i : place->lines) {
      table.place_of[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(table.places.size());
    }
    table.places.push_back(std::move(place));
  }

  // The runs each run overlaps without sharing its place (item and enemy fields of one record only). Runs
  // are sorted by offset, so a run starting at or after this one overlaps it only while it starts before this
  // one's end; each pair is found once, from its first run.
  std::vector<std::vector<std::size_t>> overlapping(runs.size());
  for (std::size_t a = 0; a < runs.size(); ++a) {
    const SourcedPatch& ra = records[static_cast<std::size_t>(order[runs[a].begin])];
    if (!has_width(ra)) continue;
    const std::uint64_t a_end = std::uint64_t{ra.where} + ra.width;
    for (std::size_t b = a + 1; b < runs.size(); ++b) {
      const SourcedPatch& rb = records[static_cast<std::size_t>(order[runs[b].begin])];
      if (rb.kind != ra.kind || rb.target != ra.target || rb.where >= a_end) break;
      bool partly = false;
      if (!same_patch_place(ra, rb, &partly) && partly) {
        overlapping[a].push_back(b);
        overlapping[b].push_back(a);
      }
    }
  }

  // Each record against its nearest predecessors at its place or overlapping it.
  // At most kConflictWindow pairs where a record is the later one, plus the two pairs behind its marks.
  std::vector<PatchConflict> conflicts;
  conflicts.reserve(order.size() * (kConflictWindow + 2));
  std::vector<std::int32_t> window;
  for (std::size_t a = 0; a < runs.size(); ++a) {
    for (std::size_t k = runs[a].begin; k < runs[a].end; ++k) {
      const std::int32_t later = order[k];
      window.clear();
      for (std::size_t j = k; j > runs[a].begin && window.size() < kConflictWindow;) window.push_back(order[--j]);
      for (const std::size_t b : overlapping[a]) {
        auto first = order.begin() + static_cast<std::ptrdiff_t>(runs[b].begin);
        auto stop = std::lower_bound(first, order.begin() + static_cast<std::ptrdiff_t>(runs[b].end), later);
        for (std::size_t taken = 0; stop != first && taken < kConflictWindow; ++taken) window.push_back(*--stop);
      }
      std::sort(window.begin(), window.end(), std::greater<>());
      if (window.size() > kConflictWindow) window.resize(kConflictWindow);
      for (const std::int32_t earlier : window) {
        const std::int32_t kind =
            classify_patch_pair(records[static_cast<std::size_t>(earlier)], records[static_cast<std::size_t>(later)]);
        if (kind >= 0) {
          conflicts.push_back(
              PatchConflict{kind, static_cast<std::uint64_t>(earlier), static_cast<std::uint64_t>(later)});
        }
      }
    }
  }
  // The pairs behind the marks, wherever they lie, so a conflict names every line that is not applied.
  for (std::size_t i = 0; i < n; ++i) {
    if (table.overridden_by[i] >= 0) {
      conflicts.push_back(PatchConflict{kConflictOverridden, i, static_cast<std::uint64_t>(table.overridden_by[i])});
    }
    if (table.duplicate_of[i] >= 0) {
      conflicts.push_back(PatchConflict{kConflictSameChange, static_cast<std::uint64_t>(table.duplicate_of[i]), i});
    }
  }

  // Records skipped anyway need no warning about differing values or overlaps.
  std::erase_if(conflicts, [&](const PatchConflict& c) {
    return (c.kind == kConflictDifferentExpected || c.kind == kConflictOverlap) &&
           (marked(c.earlier) || marked(c.later));
  });
  std::sort(conflicts.begin(), conflicts.end(), [](const PatchConflict& a, const PatchConflict& b) {
    return std::tie(a.later, a.earlier) < std::tie(b.later, b.earlier);
  });
  conflicts.erase(std::unique(conflicts.begin(), conflicts.end(),
                              [](const PatchConflict& a, const PatchConflict& b) {
                                return a.earlier == b.earlier && a.later == b.later;
                              }),
                  conflicts.end());
  table.conflicts = std::move(conflicts);
  return table;
}

}  // namespace kv::mods
