// The combined patch table of the chosen Archipelago seed and the enabled mods, as the Mods page and the sidebar
// show it: rebuilt only when the mods catalog, the load order or the chosen seed changes.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/catalog.h"
#include "mods/patch.h"
#include "mods/patch_table.h"

namespace kv::setup {

struct PatchAnalysis {
  /// What the last rebuild was made from (empty before the first).
  std::string key;
  /// The seed's lines first (sources "seed:1", "seed:2", ..., mod index -1), then the enabled mods' lines in
  /// load order.
  std::vector<mods::SourcedPatch> records;
  mods::PatchTable table;
  /// Findings that the player must look at: every kind above "builds on".
  int conflict_count = 0;
  /// An enabled package of the load order could not be loaded.
  bool unloadable_mod = false;
  /// The patch lines of each seed read so far, by seed path + line feed + seed entry; emptied when the window
  /// gains the focus, so that a seed changed in another program is read anew.
  std::map<std::string, std::vector<std::string>> seed_lines;
};

/// Rebuilds `analysis` from the catalog (of generation `catalog_generation`), the load order text and, when
/// Archipelago is on, the seed's patch lines; does nothing when none of them changed since the last rebuild.
/// Lines that are not understood are left out without a message. True when it rebuilt.
bool refresh_patch_analysis(PatchAnalysis& analysis, const mods::Catalog& catalog, int catalog_generation,
                            const std::string& mod_order, bool ap_enabled, const std::string& seed_path,
                            const std::string& seed_entry);

/// The name of a patch source in the mod details: "The Archipelago seed" for a negative index, the package's
/// display name in double quotes for an index of the catalog, else "?".
std::string patch_source_name(const mods::Catalog& catalog, int source);

}  // namespace kv::setup
