// The status line: the whole Archipelago situation of a running game in a few lines, for the debug console.
#pragma once

#include <string>

namespace kv::game::ap::logic {

/// The Archipelago status text ("Archipelago off (no seed)" without a seed). Reads only.
std::string ap_status_line();

}  // namespace kv::game::ap::logic
