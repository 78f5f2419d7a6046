// Finding the output folder of an Archipelago installation through its host.yaml.
#pragma once

#include <filesystem>

namespace kv::game::ap {

/// The Archipelago installation's folder, or an empty path when there is none.
std::filesystem::path archipelago_folder();
/// The output folder named by the folder's host.yaml ("output" when it names none), or an empty path when that
/// folder does not exist.
std::filesystem::path host_yaml_output_path(const std::filesystem::path& folder);
/// host_yaml_output_path of archipelago_folder.
std::filesystem::path archipelago_output_folder();

}  // namespace kv::game::ap
