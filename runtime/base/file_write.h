// Writing files the player owns: a temporary name in the same folder, flushed and closed, then renamed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kv::runtime {

/// Writes `bytes` to `path + suffix`, flushes and closes it, then renames it over `path`.
/// On any failure the old file is left as it was, the temporary file is removed and `error` says what failed.
bool write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error,
                       std::string_view suffix = ".tmp");

/// The same for text.
bool write_text_file_atomic(const std::filesystem::path& path, std::string_view text, std::string& error,
                            std::string_view suffix = ".tmp");

}  // namespace kv::runtime
