// Tracker output files: layout paths to file paths, image files written through ".part", default locations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/tracker/tracker_canvas.h"

namespace kv::tools {

inline constexpr std::string_view kPopTrackerFolder = "PopTracker";
inline constexpr std::string_view kUserOverrideFolder = "user-override";
inline constexpr std::string_view kTrackerPackId = "av2_korvane";
inline constexpr std::string_view kUtZipName = "av2_korvane_ut.zip";
inline constexpr std::string_view kPartSuffix = ".part";

/// The counters and error text of one render run, shared by the image writer.
struct TrackerRunState {
  std::string error;
  std::int32_t errors = 0;
  std::int32_t written = 0;
};

/// The file a layout path names inside the output folder, or nothing when the path is refused (empty, "..",
/// a backslash, a leading "/", a ":", or not ending in ".png").
[[nodiscard]] std::optional<std::filesystem::path> layout_output_path(const std::filesystem::path& folder,
                                                                      std::string_view layout_path);

/// Writes the canvas as an RGB PNG through "<file>.part" and one rename over the file, creating folders as
/// needed; counts it as written or reports it and counts an error. An old file stays until the new one is in place.
void write_tracker_image(TrackerRunState& run, std::string_view layout_path, const std::filesystem::path& file,
                         const Background& canvas);

/// The pack folder to use given the home and documents folders (either may be empty); touches nothing.
[[nodiscard]] std::filesystem::path find_tracker_pack_dir(const std::filesystem::path& home,
                                                          const std::filesystem::path& documents);

/// The default pack folder from the user's home and documents folders.
[[nodiscard]] std::filesystem::path default_tracker_pack_dir();

/// The default Universal Tracker zip: "av2_korvane_ut.zip" beside the output folder.
[[nodiscard]] std::filesystem::path default_ut_zip_path(const std::filesystem::path& folder);

}  // namespace kv::tools
