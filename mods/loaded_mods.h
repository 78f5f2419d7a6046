// The loaded mods: the seed's patch lines and the enabled packages' lines in load order, built once per run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mods/catalog.h"
#include "mods/patch.h"
#include "mods/patch_table.h"

namespace kv::mods {

/// One entry of the loaded table, with the conflicts that concern it already resolved into marks.
struct LoadedPatch : PatchRecord {
  std::string location;
  std::int32_t source = -1;
  std::int32_t index = 0;
  std::string overridden_by;                // location of the later line that overrides this one; empty when none
  std::string duplicate_of;                 // location of the earlier line making the same change; empty when none
  std::shared_ptr<const PatchPlace> place;  // the lines sharing this one's place (indices of the table); null: none

  /// The other lines of the table at the same place, ascending.
  [[nodiscard]] std::vector<std::int32_t> overlaps() const;
};

/// The program version that a mod's "min_port_version" is compared with.
inline constexpr std::string_view kPortVersion = "0.03.00";

/// Appends the lines of the loadable enabled entries of the load order, entry by entry.
void read_mod_patches(const Catalog& catalog, const std::vector<OrderEntry>& order, std::vector<SourcedPatch>& patches,
                      std::vector<UnparsedPatchLine>* unparsed = nullptr);

/// The loaded table, built on the first call (the log's mods lines are written then).
const std::vector<LoadedPatch>& loaded_mods();

/// The load order from an order text ("b,-a,(loose)"): named entries first, then the rest.
std::vector<OrderEntry> parse_mod_order(const Catalog& catalog, std::string_view text);

/// Writes the "[mods] load order: ..." line and the not-enabled and not-loaded lines.
void log_mod_load_order(const Catalog& catalog, const std::vector<OrderEntry>& order);

/// The loaded table's lines by kind: script, item, shop, enemy.
std::array<std::int32_t, 4> patch_counts();

/// Where the active Archipelago seed's patch lines come from (empty while no seed is active). The
/// Archipelago logic installs it when it applies a seed; null means no seed.
void set_seed_patch_lines_source(std::function<std::vector<std::string>()> source);

/// Sets the mods folder (UTF-8; empty: none) and the load-order text that the table is built from; the start-up
/// installs them from the command line and the settings. KV_MODS_DIR and KV_MOD_ORDER still override them.
void set_mods_source(std::string folder, std::string order);

/// Forgets the loaded table, the mods folder and order and the seed source, so the next call builds it again (tests).
void reset_loaded_mods();

}  // namespace kv::mods
