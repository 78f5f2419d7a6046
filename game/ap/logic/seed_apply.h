// Loading the seed file at start-up and applying it: the one place the seed enters the Archipelago state.
#pragma once

#include <string>

#include "game/ap/seed.h"

namespace kv::game::ap::logic {

/// Reads the seed file and applies it; false with the reader's message (the state untouched) when it does not read.
bool load_seed(const std::string& path, std::string* error);
/// Moves the seed into the state, adds the built-in patch lines, builds the lookup tables, puts fresh progress in
/// place, takes the KV_HEROSLOT_ORDER and KV_BENCH overrides, installs the hooks and logs the summary.
void apply_seed(Seed seed);
/// Puts the logic's program entries (program switches, battle ends) in place; start-up calls it once.
void install_ap_logic_programs();

}  // namespace kv::game::ap::logic
