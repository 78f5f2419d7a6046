// Builders of mods folders for tests: packages with mod.json and patch files, and loose patch files.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

/// A mod package to write: its id, version, and patch files (name and text) listed in its mod.json.
struct ModPackageSpec {
  ModPackageSpec(std::string id_, std::string version_, std::vector<std::pair<std::string, std::string>> files,
                 std::string min_port = {}, std::string folder_ = {})
      : id(std::move(id_)),
        version(std::move(version_)),
        patch_files(std::move(files)),
        min_port_version(std::move(min_port)),
        folder(std::move(folder_)) {}

  std::string id;
  std::string version = "1.0.0";
  std::vector<std::pair<std::string, std::string>> patch_files;
  std::string min_port_version;
  std::string folder;  // defaults to the id
};

/// The text of a valid format-1 mod.json for the package.
std::string BuildModJson(const ModPackageSpec& fixture);

/// Writes the package's folder (mod.json and its patch files) under `mods_folder`; returns the folder.
std::filesystem::path BuildModPackage(const std::filesystem::path& mods_folder, const ModPackageSpec& fixture);

/// Writes the package as a zip a player would install: mod.json and its patch files at the top, stored.
void BuildModZip(const std::filesystem::path& zip, const ModPackageSpec& fixture);

}  // namespace kv::test
