/*
 * Combines the seed's patch lines and the mods' patches into one conflict table, and names the
 * source of a patch for display. A text key built from the inputs decides whether anything is
 * redone. On a rebuild the seed's records go in before the mods', and the table, conflict count
 * and load flag are then derived from them.
 */
#include "setup/patch_analysis.h"

#include <algorithm>

#include "mods/loaded_mods.h"
#include "mods/order_text.h"
#include "setup/file_checks.h"

namespace kv::setup {

bool refresh_patch_analysis(PatchAnalysis& analysis, const mods::Catalog& catalog, int catalog_generation,
                            const std::string& mod_order, bool ap_enabled, const std::string& seed_path,
                            const std::string& seed_entry) {
  // With Archipelago off this is empty, so editing the seed fields then causes no rebuild.
  const std::string seed_part = ap_enabled ? seed_path + "\n" + seed_entry : std::string();
  const std::string key = std::to_string(catalog_generation) + "\n" + mod_order + "\n" + seed_part;
  if (key == analysis.key) return false;
  analysis.key = key;
  analysis.records.clear();
  // With Archipelago on, seed_part holds at least the line feed, so the path needs its own test.
  if (!seed_part.empty() && !seed_path.empty()) {
    auto found = analysis.seed_lines.find(seed_part);
    if (found == analysis.seed_lines.end()) {
      // Reading is done once per seed and entry; later rebuilds reuse the stored lines.
      found = analysis.seed_lines.emplace(seed_part, seed_patch_lines(seed_path, seed_entry)).first;
    }
    for (std::size_t i = 0; i < found->second.size(); ++i) {
      mods::add_patch_line(found->second[i], "seed:" + std::to_string(i + 1), -1, analysis.records);
    }
  }
  const std::vector<mods::OrderEntry> order = mods::parse_mod_order(catalog, mod_order);
  mods::read_mod_patches(catalog, order, analysis.records);
  analysis.table = mods::build_patch_table(analysis.records);
  analysis.conflict_count =
      static_cast<int>(std::count_if(analysis.table.conflicts.begin(), analysis.table.conflicts.end(),
                                     [](const mods::PatchConflict& c) { return c.kind > mods::kConflictBuildsOn; }));
  analysis.unloadable_mod = std::any_of(order.begin(), order.end(), [&](const mods::OrderEntry& e) {
    // Disabled packages with a problem don't raise the flag.
    return e.enabled && !catalog.packages[static_cast<std::size_t>(e.index)].problem.empty();
  });
  return true;
}

std::string patch_source_name(const mods::Catalog& catalog, int source) {
  if (source < 0) return "The Archipelago seed";
  if (source < static_cast<int>(catalog.packages.size())) {
    return "\"" + mods::mod_display_name(catalog.packages[static_cast<std::size_t>(source)]) + "\"";
  }
  return "?";
}

}  // namespace kv::setup
