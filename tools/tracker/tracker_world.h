// World-map images of the tracker: the world map's texture memory and its terrain drawn from above.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/tracker/tracker_canvas.h"
#include "tools/tracker/tracker_raster.h"

namespace kv::disc {
class Archive;
}

namespace kv::tools {

/// Archive entries of the world maps' chunk containers and first terrain blocks (Disc 1).
inline constexpr std::uint32_t kWorld1Container = 4116;
inline constexpr std::uint32_t kWorld1FirstBlock = 4052;
inline constexpr std::uint32_t kWorld2Container = 4255;
inline constexpr std::uint32_t kWorld2FirstBlock = 4192;
inline constexpr std::uint32_t kOtherWorldContainer = 4320;
inline constexpr std::uint32_t kOtherWorldFirstBlock = 4318;
/// World 1 reads this block's terrain from the replacement entry instead.
inline constexpr std::uint32_t kWorld1PatchedBlock = 4100;
inline constexpr std::uint32_t kWorld1ReplacementBlock = 4115;
/// The terrain grid: 9 x 7 blocks of 12,288 world units.
inline constexpr int kTerrainBlocksX = 9;
inline constexpr int kTerrainBlocksZ = 7;
inline constexpr int kTerrainBlockUnits = 12288;
/// World renders are made at three times the tracker image's size.
inline constexpr int kWorldRenderScale = 3;

/// The part of the world that an image shows: its origin and the image pixels per world unit.
struct WorldWindow {
  std::int64_t x0 = 0;
  std::int64_t z0 = 0;
  float scale = 3.0f;
};

/// Places the colour tables and images of a world map's chunk stream (its terrain section) into a fresh
/// 1024 x 512 VRAM image; damaged chunks end the stream or are skipped.
void place_world_chunks(std::span<const std::uint8_t> section, std::vector<std::uint16_t>& vram);

/// Appends the primitives of one terrain block centred at (centre_x, centre_z) in image coordinates; a record
/// past the block's end ends it, a primitive with a bad vertex reference is dropped.
void append_terrain_primitives(std::span<const std::uint8_t> block, std::int64_t centre_x, std::int64_t centre_z,
                               const WorldWindow& window, std::vector<TerrainPrimitive>& out);

/// Rebuilds the world map's 1024 x 512 VRAM image from its chunk container; false with the error set when the
/// container cannot be read or has no terrain section.
bool load_world_map_vram(const kv::disc::Archive& archive, int world, std::vector<std::uint16_t>& vram,
                         std::string& error);

/// Draws the layout image entry's window of the world's terrain at three times its size into `out`.
bool render_world_map(const kv::disc::Archive& archive, int world, const kv::game::ap::Json& entry, Background& out,
                      std::string& error);

}  // namespace kv::tools
