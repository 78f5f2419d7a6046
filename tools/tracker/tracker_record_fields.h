// The map background record's fields that both the background and the sprite readers use, and the video-memory
// row where the colour tables start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::tools {

/// Offsets of fields in a background record.
inline constexpr std::size_t kWidthField = 4;
inline constexpr std::size_t kHeightField = 6;
inline constexpr std::size_t kScrollLayerCountField = 116;
inline constexpr std::size_t kCellsField = 136;
inline constexpr std::size_t kColoursField = 140;

/// The sizes of one animated cell record and one colour record.
inline constexpr std::int64_t kCellBytes = 160;
inline constexpr std::int64_t kColourBytes = 332;

/// The video-memory row of a record's first colour table.
inline constexpr int kTableRowBase = 480;

}  // namespace kv::tools
