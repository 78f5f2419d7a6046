// World-map terrain blocks: the block format shared by the drawing and the ground queries, the block-cache
// lookup, the exact polygon height query and the coarse height grid.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/world_map/world_bg.h"
#include "runtime/base/fixed_units.h"
#include "psyq/gte_library.h"

namespace kv::game::field {

// ---- Block format ----

/// Byte offsets inside a terrain block.
inline constexpr std::size_t kTerrainVertexCountAt = 0;       // i32 V
inline constexpr std::size_t kTerrainCoarseGridAt = 4;        // i32 offset of the coarse grid from the block start
inline constexpr std::size_t kTerrainCellVertexCounts = 8;    // 16 x i16
inline constexpr std::size_t kTerrainCellVertexOffsets = 40;  // 16 x i32, from kTerrainVertexTable
inline constexpr std::size_t kTerrainVertexTable = 104;       // V vertices of 8 bytes
inline constexpr std::size_t kTerrainVertexBytes = 8;
/// After the vertices (T = 104 + 8 V): 16 cell headers of 32 bytes, then the polygon offsets and the margins.
inline constexpr std::size_t kTerrainCellHeaderBytes = 32;
inline constexpr std::size_t kTerrainPolygonOffsets = 512;  // T + 512: 16 x i32, from T + 640
inline constexpr std::size_t kTerrainMargins = 576;         // T + 576: 16 x {i16 x, i16 z}
inline constexpr std::size_t kTerrainCellData = 640;        // T + 640
inline constexpr int kTerrainCells = 16;
/// The coarse height grid: 33 x 33 bytes, 384 units apart, value x 10 units upward.
inline constexpr int kTerrainCoarseSide = 33;
inline constexpr std::int32_t kTerrainCoarseStep = 384;
/// Polygon groups 1-11 of a cell and the byte size of each group's records (index 0 unused).
inline constexpr int kTerrainGroups = 11;
inline constexpr std::array<int, kTerrainGroups + 1> kTerrainRecordBytes{0, 24, 20, 16, 16, 32, 24, 20, 20, 16, 24, 32};
/// Height returned when no polygon lies under the point.
inline constexpr std::int32_t kNoGround = -32768;

/// The headers of one cell of a terrain block, as block offsets (64-bit: offsets in the data may be anything).
struct TerrainCell {
  std::int64_t vertices = 0;                               // the cell's vertex array (104 + its offset)
  std::int64_t attributes = 0;                             // its attribute bytes, one per polygon over groups 1-11
  std::int64_t records = 0;                                // its first polygon record
  std::array<std::uint16_t, kTerrainGroups + 1> counts{};  // polygons per group 1-11 (index 0 unused)
  std::int16_t margin_x = 0;
  std::int16_t margin_z = 0;
};

/// One polygon of a cell with its vertices located.
struct TerrainPolygon {
  int group = 0;                         // 1-11
  int attribute_index = 0;               // its place in the cell's attribute list over all groups
  std::int64_t record = 0;               // block offset of its record
  int vertex_count = 0;                  // 3 or 4; 0 for the skipped groups 6 and 8
  std::array<std::int64_t, 4> vertex{};  // block offsets of vertices a, b, c (, d) in the record's order
};

/// The 53,248 bytes of cache slot 0-8 (empty while the block buffer is not made or for another slot).
std::span<const std::uint8_t> world_block_bytes(int slot);

/// Reads the headers of cell 0-15 of a block; false when they do not lie inside the block.
bool terrain_cell(std::span<const std::uint8_t> block, int cell, TerrainCell& out);

/// Locates polygon `index` of group 1-11 of a cell; false when its record or one of its vertices lies outside
/// the block (the face is skipped) or the group or index is out of range.
bool terrain_polygon(std::span<const std::uint8_t> block, const TerrainCell& cell, int group, int index,
                     TerrainPolygon& out);

/// The vertex record at a block offset (kept by the caller from terrain_polygon).
WorldVertex terrain_vertex(std::span<const std::uint8_t> block, std::int64_t offset);

// ---- Queries ----

/// The cache slot (0-8) holding block `number` (row * 9 + column) of the current world map, -1 when not loaded;
/// on world map 1 while the progress value lies in 15..60, block 48 also matches a slot holding entry 4115.
int world_block_slot(int number);

/// Height in units of the terrain polygon under (x, z) (20.12), searching the point's cell and its three nearest
/// neighbours; fills `out` (cleared first) and `last_normal`; -32768 when no polygon is found.
runtime::Whole world_ground_at(WorldBg& bg, runtime::Fx12 x, runtime::Fx12 z, GroundRecord& out);

/// Height in units from the block's coarse grid under (x, z) (20.12); 0 when the block is not loaded or the
/// four grid corners are 0.
runtime::Whole world_coarse_height(WorldBg& bg, runtime::Fx12 x, runtime::Fx12 z);

/// a x b through the coprocessor's outer-product command (no shift): the result as MAC1-MAC3 give it. The
/// coprocessor's registers are left as they were.
psyq::LongVector gte_cross_product(const psyq::ShortVector& a, const psyq::ShortVector& b);

}  // namespace kv::game::field
