// Whole-file reading for the seed files, seed archives and sidecars of the Archipelago area.
#pragma once

#include <filesystem>
#include <string>

namespace kv::game::ap {

/// Reads a whole file as bytes; false when it cannot be opened or a read fails (a folder, a device error).
bool read_whole_file(const std::filesystem::path& path, std::string& out);

}  // namespace kv::game::ap
