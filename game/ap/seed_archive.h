// Seed sources: a plain seed file or a zip archive of seeds; choosing the player's entry and importing it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::game::ap {

/// The largest seed entry read from an archive.
inline constexpr std::uint64_t kMaxSeedEntryBytes = 64u * 1024u * 1024u;

/// True when the file name's extension is ".zip" in any letter case.
bool is_zip_path(const std::filesystem::path& path);

/// Lists the full names of the archive's seed entries (".apav2", not folders) in archive order; false with a
/// message when the archive can't be read.
bool list_seed_archive(const std::filesystem::path& archive, std::vector<std::string>& names, std::string* error);

/// Reads the seed text from a plain seed file or from the chosen entry of an archive (by full name, else by
/// base name; the only seed when no name is wanted). `chosen` receives the entry's full name.
bool open_seed_archive(const std::filesystem::path& source, const std::string& wanted, std::string& seed_text,
                       std::string* chosen, std::string* error);

/// Gives the seed file to load: the source itself when it is no archive, else the chosen entry copied into the
/// import folder (by default "archipelago" in the configuration folder), skipped when the bytes are already there.
bool copy_seed_from_archive(const std::filesystem::path& source, const std::string& wanted,
                            std::filesystem::path& seed_file, std::string* error,
                            const std::filesystem::path& import_folder);

}  // namespace kv::game::ap
