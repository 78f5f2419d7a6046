// Field-map backgrounds for the tracker's area and room images, drawn whole from the map's chunk container.
#pragma once

#include <cstdint>
#include <string>

#include "tools/tracker_canvas.h"

namespace kv::disc {
class Archive;
}

namespace kv::tools {

/// Field map N's chunk container is this archive entry plus N (Disc 1).
inline constexpr std::uint32_t kFieldMapFirstEntry = 3207;
/// Backgrounds larger than this on either side are refused.
inline constexpr int kMaxBackgroundSide = 4096;

/// Builds the whole background of field map `map` as opaque pixels; false with the error set on failure.
bool load_map_background(const kv::disc::Archive& archive, int map, Background& out, std::string& error);

}  // namespace kv::tools
