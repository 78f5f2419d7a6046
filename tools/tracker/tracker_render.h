// The tracker-map renderer's one entry: every selected image and room of the layout, then the zip.
#pragma once

#include <filesystem>

#include "tools/tracker/tracker_canvas.h"

namespace kv::disc {
class Archive;
}

namespace kv::tools {

/// Renders the layout's map and room images from the Disc 1 archive into the output folder and, when
/// options.ut_zip is set, writes the Universal Tracker zip. Returns 0 done, 1 with errors, 2 stopped.
int render_tracker_maps(const kv::disc::Archive& archive, const std::filesystem::path& output_folder,
                        const TrackerRenderOptions& options);

}  // namespace kv::tools
