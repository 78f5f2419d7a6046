// Installing mod packages from zip files and removing installed packages (the setup program's Mods page).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mods/catalog.h"
#include "mods/mod_json.h"

namespace kv::mods {

/// One file of a checked package: its name inside the package folder and its bytes.
struct BundleFile {
  std::string name;
  std::vector<std::uint8_t> data;
};

/// A package that passed every check, held in memory.
struct ModBundle {
  ModManifest manifest;
  std::vector<BundleFile> files;
};

/// What a successful install did.
struct ModInstallResult {
  std::string id;
  std::string version;
  std::string previous_version;
  std::filesystem::path folder;
  bool replaced = false;
};

inline constexpr std::uint64_t kModZipLimit = 16777216;
inline constexpr std::uint64_t kModPackageLimit = 1048576;

/// Opens and checks a package zip; on success replaces `bundle`. Nothing is written.
bool validate_mod_zip(const std::filesystem::path& zip, ModBundle& bundle, std::string* error = nullptr);

/// Writes the package into the mods folder through ".installing-<id>", replacing an installed copy only when
/// allowed (the old copy is parked as ".removing-<id>" and put back when the new one cannot be).
bool install_mod_package(const ModBundle& bundle, const Catalog& catalog, bool replace,
                         ModInstallResult* result = nullptr, std::string* error = nullptr,
                         bool* installed_already = nullptr);

/// Test seam: runs just before the new copy is renamed into place (after the installed copy is parked), so a
/// test can make that rename fail. Null removes it.
void set_install_final_rename_hook(std::function<void()> hook);

/// Deletes an installed package folder that lies directly inside the mods folder.
bool remove_mod_package(const Catalog& catalog, std::int32_t index, std::string* error = nullptr);

}  // namespace kv::mods
