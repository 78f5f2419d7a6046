// Zip entry names as paths: the one check every writer and every extracting reader goes through.
//
// A zip entry name comes from outside data and may try to escape the folder it is extracted into
// ("../x", "/etc/x", "C:x", "..\\x", "a/.. /b" on Windows). Nothing may use an entry name as a path
// without passing it through `safe_relative_path` first; the zip writer refuses names that
// `zip_entry_name_ok` refuses. Callers join the result to their own folder with `utf8_to_path`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::disc {

/// True when `name` is a clean relative entry name: 1 to 65,535 bytes, "/" separators, no leading or
/// trailing "/", no backslash and no ":", every part non-empty and neither "." nor "..", no byte below 0x20.
[[nodiscard]] bool zip_entry_name_ok(std::string_view name) noexcept;

/// Turns a zip entry name into a safe relative path (UTF-8, "/" separators), or rejects it.
/// Backslashes count as separators; one trailing "/" (a folder entry) is dropped. The result passes
/// `zip_entry_name_ok` and no part ends in "." or " " (Windows drops those, which could make ".. " a
/// parent reference). Absolute names, drive letters and streams (any ":"), ".." parts and control bytes
/// are rejected with "bad entry name '" + name + "'" in `error` (when not null).
[[nodiscard]] std::optional<std::string> safe_relative_path(std::string_view entry_name, std::string* error = nullptr);

}  // namespace kv::disc
