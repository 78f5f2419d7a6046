// Board images and the player icon of the Universal Tracker zip, and the zip itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tracker/tracker_canvas.h"

namespace kv::tools {

/// A file of the zip held in memory: its entry name and PNG bytes.
struct NamedFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

/// Greedy word wrap in bytes: words joined by one space while the line stays within max; long words stand alone.
[[nodiscard]] std::vector<std::string> wrap_text(std::string_view text, unsigned max);

/// Fills `out` with the five boards and the player icon, sorted by name; false with the error set on a bad
/// boards document, board or icon.
bool render_boards(std::vector<NamedFile>& out, std::string* error);

/// Writes the Universal Tracker zip at options.ut_zip from the layout's images in the folder, the boards and the
/// icon: 0 written, 1 failed, 2 stopped by the progress callback. `errors` is passed on in progress records.
int write_ut_zip(const kv::game::ap::Json& layout, const std::filesystem::path& folder,
                 const TrackerRenderOptions& options, int errors);

}  // namespace kv::tools
