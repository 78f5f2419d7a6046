// The system's one cue-sheet parser: finds the track file that a cue sheet names first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::disc {

/// Bytes of a cue sheet that are looked at; real sheets are a few kilobytes, the rest is ignored.
inline constexpr std::size_t kCueSheetMaxBytes = 1u << 20;

/// The track name of a cue sheet's text: the first line whose first word (after spaces or tabs) is the
/// keyword FILE (capital letters) decides; its name is the text between the first two double quotes after
/// the keyword, kept exactly. Nothing when no line starts with FILE, or that line has no quoted, non-empty name.
/// A UTF-8 byte-order mark at the start of the text is skipped.
[[nodiscard]] std::optional<std::string> cue_track_name(std::string_view text);

/// Reads the cue sheet at `path` (at most kCueSheetMaxBytes) and returns its track name as above; nothing
/// when the file cannot be read or names no track.
[[nodiscard]] std::optional<std::string> read_cue_track_name(const std::filesystem::path& path);

/// The track file's path: the cue sheet's folder joined with the track name (UTF-8); an absolute name
/// replaces the folder and a name with sub-folders is followed.
[[nodiscard]] std::filesystem::path cue_track_path(const std::filesystem::path& cue_path, std::string_view track_name);

/// True when the path's extension, with ASCII letters lowered, is ".cue".
[[nodiscard]] bool is_cue_sheet_path(const std::filesystem::path& path);

}  // namespace kv::disc
