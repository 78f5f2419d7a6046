// Writing files whole: a temporary name in the same folder, flushed (and for files the player owns, forced to
// the disk), closed, then renamed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kv::runtime {

/// Whether a whole-file write forces its data to the disk before the rename.
enum class FileSync : std::uint8_t {
  kToDisk,  // files the player owns (settings, cards, seeds, tracker images): fsync, so a crash after the
            // rename never leaves an empty or partial file in place of the old one
  kNone,    // frame captures and KV_SHOT pictures: no fsync, so the game thread does not wait for the disk
};

/// Writes `bytes` to `path + suffix`, flushes it (with `sync` kToDisk also fsyncs it) and closes it, then renames
/// it over `path`. On any failure the old file is left as it was, the temporary file is removed and `error` says
/// what failed.
bool write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error,
                       std::string_view suffix = ".tmp", FileSync sync = FileSync::kToDisk);

/// The same for text.
bool write_text_file_atomic(const std::filesystem::path& path, std::string_view text, std::string& error,
                            std::string_view suffix = ".tmp", FileSync sync = FileSync::kToDisk);

/// Opens a file by its path with a C mode ("rb", "wb", "w"): by the wide name on Windows, so any name opens.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

}  // namespace kv::runtime
