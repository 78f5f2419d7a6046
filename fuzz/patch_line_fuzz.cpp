// Fuzz target: any text through the patch-line parser and the conflict search; parsed records describe cleanly.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mods/patch.h"
#include "mods/patch_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<kv::mods::SourcedPatch> patches;
  std::vector<kv::mods::UnparsedPatchLine> unparsed;
  std::size_t start = 0;
  int line = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++line;
    kv::mods::add_patch_line(text.substr(start, end - start), "f:" + std::to_string(line), line % 3 - 1, patches,
                             &unparsed);
    start = end + 1;
  }
  for (const auto& p : patches) {
    // Item and enemy fields always lie inside their records.
    if ((p.kind == kv::mods::kPatchItem && p.where + p.width > kv::mods::kItemRecordSize) ||
        (p.kind == kv::mods::kPatchEnemy && p.where + p.width > kv::mods::kEnemyRecordSize))
      std::abort();
    (void)kv::mods::describe_patch(p);
    (void)kv::mods::describe_patch_value(p, p.new_value);
  }
  const auto table = kv::mods::build_patch_table(patches);
  for (const auto& c : table.conflicts) {
    if (c.earlier >= c.later || c.later >= patches.size()) std::abort();
    if (kv::mods::classify_patch_pair(patches[c.earlier], patches[c.later]) != c.kind) std::abort();
  }
  // Each mark names a record at the same place, on the right side, and each place lists its records in order.
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const std::int32_t over = table.overridden_by[i];
    const std::int32_t dup = table.duplicate_of[i];
    if (over >= 0 && (static_cast<std::size_t>(over) <= i || static_cast<std::size_t>(over) >= patches.size() ||
                      !kv::mods::same_patch_place(patches[i], patches[static_cast<std::size_t>(over)])))
      std::abort();
    if (dup >= 0 && (static_cast<std::size_t>(dup) >= i ||
                     !kv::mods::same_patch_place(patches[i], patches[static_cast<std::size_t>(dup)])))
      std::abort();
    for (const std::int32_t other : table.overlaps(i)) {
      if (!kv::mods::same_patch_place(patches[i], patches[static_cast<std::size_t>(other)])) std::abort();
    }
  }
  for (const auto& place : table.places) {
    if (place->lines.size() < 2 || !std::is_sorted(place->lines.begin(), place->lines.end())) std::abort();
  }
  return 0;
}
