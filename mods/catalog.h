// The mods catalog: mod packages and loose patch files found in the mods folder, with what stops each loading.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_json.h"

namespace kv::mods {

/// The largest mod.json the scan reads.
inline constexpr std::size_t kModJsonLimit = 16384;
/// The largest patch file that is loaded, loose or in a package.
inline constexpr std::uintmax_t kPatchFileLimit = 262144;
/// How much of a package's README.md is kept.
inline constexpr std::size_t kReadmeLimit = 65536;

/// One package, or the one entry standing for the loose patch files.
struct CatalogEntry {
  bool loose = false;
  std::string id;
  std::filesystem::path folder;
  ModManifest manifest;
  std::vector<std::filesystem::path> patch_files;
  std::string problem;  // empty: the entry can be loaded
  std::vector<std::string> notes;
  std::string readme;
  std::array<std::int32_t, 4> line_counts{};  // script, item, shop, enemy
  std::int32_t not_understood = 0;
};

/// Everything in the mods folder: the loose entry first (when there is one), then packages by folder name.
struct Catalog {
  std::filesystem::path folder;
  bool folder_present = false;
  std::vector<CatalogEntry> packages;

  /// The index of the first entry with this id, or -1.
  [[nodiscard]] int find(std::string_view id) const;
};

/// A place in the load order: a catalog index and whether its lines load.
struct OrderEntry {
  std::int32_t index = 0;
  bool enabled = false;

  bool operator==(const OrderEntry&) const = default;
};

/// Scans the mods folder. Changes nothing but what an install or replace that stopped part-way left behind
/// (".installing-<id>" and ".removing-<id>" folders; catalog.cpp says what becomes of each), reporting each
/// change with a "[mods] " line. A listing or a file read that fails is reported once with a "[mods] " line and
/// the scan goes on with what could be read.
Catalog scan_mods_folder(const std::filesystem::path& folder, std::string_view port_version);

/// True when the catalog holds at least one package (an entry that is not the loose one).
bool any_mod_package(const Catalog& catalog);

/// "Loose patches", or a package's name (its id when the name is empty).
std::string mod_display_name(const CatalogEntry& entry);

/// Reads a file as raw bytes up to `limit`; longer files are cut (truncate) or refused. False when it cannot be
/// opened, and false with `text` empty and a "[mods] " line when reading fails part-way.
bool read_text_file(const std::filesystem::path& path, std::size_t limit, std::string& text, bool truncate);

/// Counts the understood patch lines by kind and the lines not understood in the entry's patch files.
void check_patch_files(CatalogEntry& entry);

}  // namespace kv::mods
