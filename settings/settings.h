// The settings store shared by the game and setup: the file's lines in order, with typed lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kv::settings {

/// The first line of a settings file the system creates from nothing.
inline constexpr std::string_view settings_header = "# Korvane settings (the game and setup both write this file)";

/// One line of the file. `key` is empty for every line that is not a definition.
struct SettingsLine {
  std::string key;
  std::string value;
  std::string raw;  // the line as read (without BOM and final CR); empty for lines the store created

  bool operator==(const SettingsLine&) const = default;
};

/// The store: the file's lines in order and the path it was read from.
struct Settings {
  std::vector<SettingsLine> lines;
  std::filesystem::path path;

  /// The last definition's value parsed like base-10 strtol, saturated to 32 bits; the default when absent,
  /// empty or holding no digit.
  [[nodiscard]] std::int32_t get_int(std::string_view key, std::int32_t fallback) const;

  /// The last definition's value as a flag: exactly 1/on/yes/true or 0/no/off/false; anything else the default.
  [[nodiscard]] bool get_bool(std::string_view key, bool fallback) const;
};

/// Removes leading and trailing tab, LF, CR and space.
std::string_view trim_space(std::string_view text);

/// The C library's isspace in the "C" locale, which is what strtol and scanf skip before a number.
inline bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

/// Splits file bytes into lines and classifies them (BOM and CR handling as the file format says).
std::vector<SettingsLine> settings_parse(std::string_view bytes);

/// The bytes `settings_write` puts into the file for these lines.
std::string settings_serialize(const Settings& store);

/// The largest settings file read; the files the game and setup write are a few KiB.
inline constexpr std::size_t kSettingsFileCap = 4u * 1024u * 1024u;

/// Reads the file at `path`; a missing or unreadable file gives a store with no lines and `path` set, and so
/// does a file over `kSettingsFileCap`, which is also reported once with `warn_once` ("[port] ... not read").
Settings settings_read(const std::filesystem::path& path);

/// The value of the last definition of `key` (also when empty), else `fallback`.
std::string settings_get(const Settings& store, std::string_view key, std::string_view fallback);

/// True when at least one line defines `key`.
bool settings_has(const Settings& store, std::string_view key);

/// Sets `key` to `value`: the last definition takes the value and earlier ones go; a new key is appended
/// (after the header line when the store was empty). A key or value that would not read back as that one
/// definition (a line break in either; a key that is empty, has surrounding whitespace, holds '=' or starts
/// with '#', ';' or '[') is refused: the store is unchanged, `error` (when given) names the key, and the
/// result is false.
bool settings_set(Settings& store, std::string_view key, std::string_view value, std::string* error = nullptr);

/// Removes every line that defines `key`.
void settings_remove(Settings& store, std::string_view key);

/// Writes the store to its path through "<path>.new", created owner-only, flushed, closed and renamed over the
/// file. On failure the old file is untouched, `error` (when given) holds "cannot write <temp>" or
/// "cannot replace <path>: <reason>", and the result is false.
bool settings_write(const Settings& store, std::string* error = nullptr);

}  // namespace kv::settings
