// The load-order text of the settings and plain-language explanations of patch conflicts, for the setup program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mods/catalog.h"
#include "mods/patch_table.h"

namespace kv::mods {

/// The order as the `mod_order` setting holds it: "(loose),b,-a".
std::string mod_order_text(const Catalog& catalog, const std::vector<OrderEntry>& order);

/// One conflict in a sentence or two for the player. `name` gives a source's display name (-1: the seed) and
/// is called exactly twice, for the earlier record's source and then the later one's.
std::string explain_mod_conflict(const PatchConflict& conflict, const std::vector<SourcedPatch>& records,
                                 const std::function<std::string(std::int32_t source)>& name);

}  // namespace kv::mods
