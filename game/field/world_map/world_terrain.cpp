// World-map terrain blocks: the cell and polygon readers over a cache slot, the block-cache lookup, the exact
// polygon height query and the coarse height grid.
#include "game/field/world_map/world_terrain.h"

#include <cstdlib>

#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/world_map/world_states.h"
#include "psyq/gte.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

namespace {

using runtime::console_div;
using runtime::wrap_mul;
using runtime::wrap_sub;

// The world wraps at 9 x 7 blocks (in units).
constexpr std::int64_t kWorldWidthUnits = std::int64_t{kWorldBlockUnits} * kWorldBlockColumns;
constexpr std::int64_t kWorldDepthUnits = std::int64_t{kWorldBlockUnits} * kWorldBlockRows;
constexpr std::int32_t kHalfBlock = 6144;
constexpr int kBlockCellsPerRow = 4;
// The outer product as the console library issues it: no shift, no limit.
constexpr std::uint32_t kCmdOuterProduct = 0x0170000C;

// Script flags change the attribute of a found polygon (kFlagRidesVehicle, kFlagRidesMount).
constexpr std::uint8_t kAttributeNoMountChange = 0x08;

// World map 2's playable disc and the circle around the vehicle's landing ground while flying.
constexpr std::int32_t kWorld2CentreX = 67000;
constexpr std::int32_t kWorld2CentreZ = 40000;
constexpr std::int32_t kWorld2Radius = 23799;  // a point farther than this is outside
constexpr std::int32_t kWorld2InnerX = 77859;
constexpr std::int32_t kWorld2InnerZ = 54453;
constexpr std::int32_t kWorld2InnerRadius = 8000;  // nearer than this is outside while flying

// On world map 1 block 48 is read from entry 4115 while the progress value lies in kSwapProgressLow..High.
constexpr int kWorld1SwappedBlock = 48;

int checked_world_map() {
  const FieldContext& c = field_context();
  if (c.leader.bytes.size() < leader::kCurrentMap + 2) return 0;
  const int map = c.leader.u16(leader::kCurrentMap);
  return map >= 1 && map <= 3 ? map : 0;
}

bool script_flag(int n) {
  const FieldContext& c = field_context();
  const auto byte = static_cast<std::size_t>(n / 8);
  if (byte >= c.flag_bits.bytes.size()) return false;
  return (c.flag_bits.bytes[byte] >> (n % 8) & 1) != 0;
}

std::int32_t read_s32(std::span<const std::uint8_t> b, std::int64_t at) {
  if (at < 0) return 0;
  return runtime::load_s32le(b, static_cast<std::size_t>(at)).value_or(0);
}

std::int16_t read_s16(std::span<const std::uint8_t> b, std::int64_t at) {
  if (at < 0) return 0;
  return runtime::load_s16le(b, static_cast<std::size_t>(at)).value_or(0);
}

std::uint16_t read_u16(std::span<const std::uint8_t> b, std::int64_t at) {
  if (at < 0) return 0;
  return runtime::load_u16le(b, static_cast<std::size_t>(at)).value_or(0);
}

std::uint8_t read_u8(std::span<const std::uint8_t> b, std::int64_t at) {
  if (at < 0) return 0;
  return runtime::load_u8(b, static_cast<std::size_t>(at)).value_or(0);
}

bool fits_at(std::span<const std::uint8_t> b, std::int64_t at, std::int64_t length) {
  return at >= 0 && length >= 0 && at <= static_cast<std::int64_t>(b.size()) &&
         length <= static_cast<std::int64_t>(b.size()) - at;
}

// Where each group keeps its vertex references: 16-bit fields hold the vertex's byte offset halved (index * 4),
// 8-bit fields the vertex index. Order a, b, c, d as the group table gives them.
struct GroupRefs {
  int count = 0;
  bool bytes = false;
  std::array<int, 4> at{};
};
constexpr std::array<GroupRefs, kTerrainGroups + 1> kGroupRefs{{
    {},                            // unused
    {3, false, {20, 22, 6, 0}},    // 1 shaded textured triangle
    {3, false, {16, 10, 18, 0}},   // 2 triangle, grey levels
    {3, true, {10, 7, 11, 0}},     // 3 triangle, grey levels, byte references
    {3, false, {12, 10, 14, 0}},   // 4 flat textured triangle
    {4, false, {24, 26, 28, 30}},  // 5 shaded textured quad
    {},                            // 6 not drawn
    {4, true, {16, 17, 18, 19}},   // 7 quad, grey levels
    {},                            // 8 not drawn
    {4, true, {12, 13, 14, 15}},   // 9 flat textured quad
    {3, false, {20, 22, 6, 0}},    // 10 semi-transparent triangle (as 1)
    {4, false, {24, 26, 28, 30}},  // 11 semi-transparent quad (as 5)
}};

// The walkable groups in the order the height query tries them.
constexpr std::array<int, 8> kWalkableGroups{1, 2, 3, 4, 7, 9, 10, 11};

void report_bad_face() { runtime::warn_once("world:terrain-face", "world: terrain face outside its block skipped"); }

// 2-D cross product of the edge from -> to with (point - to) in the x-z plane, through the coprocessor.
std::int32_t edge_side(const WorldVertex& from, const WorldVertex& to, std::int32_t px, std::int32_t pz) {
  const psyq::ShortVector edge{static_cast<std::int16_t>(to.x - from.x), 0, static_cast<std::int16_t>(to.z - from.z)};
  const psyq::ShortVector rel{static_cast<std::int16_t>(px - to.x), 0, static_cast<std::int16_t>(pz - to.z)};
  return gte_cross_product(edge, rel).y;
}

psyq::ShortVector difference(const WorldVertex& a, const WorldVertex& b) {
  return {static_cast<std::int16_t>(a.x - b.x), static_cast<std::int16_t>(a.y - b.y),
          static_cast<std::int16_t>(a.z - b.z)};
}

// The plane height over (px, pz) with normal n through base x, z and height y.
std::int32_t plane_height(const psyq::LongVector& n, std::int32_t base_x, std::int32_t base_y, std::int32_t base_z,
                          std::int32_t px, std::int32_t pz) {
  const std::int32_t along = wrap_sub(wrap_mul(base_x - px, n.x), wrap_mul(pz - base_z, n.z));
  return runtime::wrap_add(base_y, console_div(along, n.y));
}

// Tests the point against one polygon; on a hit returns true with the height, the normal and the outline.
bool polygon_hit(std::span<const std::uint8_t> block, const TerrainPolygon& poly, std::int32_t px, std::int32_t pz,
                 std::int32_t& height, psyq::LongVector& normal, std::array<std::int64_t, 4>& outline) {
  const WorldVertex a = terrain_vertex(block, poly.vertex[0]);
  const WorldVertex b = terrain_vertex(block, poly.vertex[1]);
  const WorldVertex c = terrain_vertex(block, poly.vertex[2]);
  if (poly.vertex_count == 3) {
    if (edge_side(a, b, px, pz) < 0 || edge_side(b, c, px, pz) < 0 || edge_side(c, a, px, pz) <= 0) return false;
    normal = gte_cross_product(difference(b, a), difference(c, b));
    if (normal.y == 0) return false;
    height = plane_height(normal, a.x, a.y, a.z, px, pz);
    outline = {poly.vertex[0], poly.vertex[1], poly.vertex[2], -1};
    return true;
  }
  const WorldVertex d = terrain_vertex(block, poly.vertex[3]);
  // The console's quad order: a and d are opposite corners, the outline runs a, b, d, c.
  if (edge_side(a, b, px, pz) < 0 || edge_side(b, d, px, pz) < 0 || edge_side(d, c, px, pz) < 0 ||
      edge_side(c, a, px, pz) <= 0) {
    return false;
  }
  normal = gte_cross_product(difference(b, a), difference(d, b));
  std::int32_t base_y = a.y;
  if (normal.y == 0) {
    // The first three corners stand upright: take the plane of the other half, from b's height.
    normal = gte_cross_product(difference(d, b), difference(c, d));
    base_y = b.y;
    if (normal.y == 0) return false;
  }
  height = plane_height(normal, a.x, base_y, a.z, px, pz);
  outline = {poly.vertex[0], poly.vertex[1], poly.vertex[3], poly.vertex[2]};
  return true;
}

// Searches one cell of a loaded block for the polygon under the block-relative point.
bool search_cell(std::span<const std::uint8_t> block, int cell_index, std::int32_t px, std::int32_t pz,
                 std::int32_t& height, GroundRecord& out) {
  TerrainCell cell;
  if (!terrain_cell(block, cell_index, cell)) {
    report_bad_face();
    return false;
  }
  for (int group : kWalkableGroups) {
    for (int k = 0; k < cell.counts[static_cast<std::size_t>(group)]; ++k) {
      TerrainPolygon poly;
      if (!terrain_polygon(block, cell, group, k, poly)) {
        report_bad_face();
        continue;
      }
      // The cheap test first: the polygon's first vertex must lie within the cell's margins of the point
      // (group 2 is tested in x only, as the console does).
      const WorldVertex first = terrain_vertex(block, poly.vertex[0]);
      if (std::abs(first.x - px) > cell.margin_x + 1) continue;
      if (group != 2 && std::abs(first.z - pz) > cell.margin_z + 1) continue;
      psyq::LongVector normal;
      std::array<std::int64_t, 4> outline{};
      if (!polygon_hit(block, poly, px, pz, height, normal, outline)) continue;
      world_map_state().last_normal = {normal.x, normal.y, normal.z};
      out.kind = poly.vertex_count == 3 ? GroundRecord::kTriangle : GroundRecord::kQuad;
      for (std::size_t v = 0; v < 4; ++v) {
        out.vertices[v] = outline[v] < 0 ? nullptr : block.data() + outline[v];
      }
      out.attribute = read_u8(block, cell.attributes + poly.attribute_index);
      return true;
    }
  }
  return false;
}

// True when a point of world map 2 lies off the playable disc (or, while flying, over the landing ground).
bool outside_world2(std::int32_t ux, std::int32_t uz) {
  const std::int32_t dx = ux - kWorld2CentreX;
  const std::int32_t dz = uz - kWorld2CentreZ;
  if (std::abs(dx) > kWorld2Radius || std::abs(dz) > kWorld2Radius) return true;
  // Inside the square the sum of squares stays below 2^31.
  if (field_sqrt(dx * dx + dz * dz) > kWorld2Radius) return true;
  if (!script_flag(kFlagRidesVehicle)) return false;
  const std::int32_t ix = ux - kWorld2InnerX;
  const std::int32_t iz = uz - kWorld2InnerZ;
  if (std::abs(ix) >= kWorld2InnerRadius || std::abs(iz) >= kWorld2InnerRadius) return false;
  return field_sqrt(ix * ix + iz * iz) < kWorld2InnerRadius;
}

/// A 1.12 coordinate wrapped into [0, size_units) and taken in whole units (the wrap is done in 1.12, so the
/// fraction never carries a point across the seam).
std::int64_t wrap_units(runtime::Fx12 v, std::int64_t size_units) {
  const std::int64_t size = size_units << 12;
  std::int64_t w = std::int64_t{v.raw} % size;
  if (w < 0) w += size;
  return w >> 12;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

}  // namespace

// ---- Block format ----

std::span<const std::uint8_t> world_block_bytes(int slot) {
  const WorldMapState& s = world_map_state();
  if (slot < 0 || slot >= kWorldBlockSlots) return {};
  const std::size_t at = static_cast<std::size_t>(slot) * kWorldBlockBytes;
  if (!runtime::range_fits(s.block_buffer.size(), at, kWorldBlockBytes)) return {};
  return std::span<const std::uint8_t>(s.block_buffer).subspan(at, kWorldBlockBytes);
}

bool terrain_cell(std::span<const std::uint8_t> block, int cell, TerrainCell& out) {
  out = TerrainCell{};
  if (cell < 0 || cell >= kTerrainCells || block.size() < kTerrainVertexTable) return false;
  const std::int64_t v = read_s32(block, kTerrainVertexCountAt);
  const std::int64_t t = static_cast<std::int64_t>(kTerrainVertexTable) + v * std::int64_t{kTerrainVertexBytes};
  // The cell headers, polygon offsets and margins sit after the vertices; all must lie inside the block.
  if (v < 0 || !fits_at(block, t, static_cast<std::int64_t>(kTerrainCellData))) return false;
  const auto c = static_cast<std::int64_t>(cell);
  const std::int64_t header = t + c * static_cast<std::int64_t>(kTerrainCellHeaderBytes);
  out.vertices = static_cast<std::int64_t>(kTerrainVertexTable) +
                 read_s32(block, static_cast<std::int64_t>(kTerrainCellVertexOffsets) + 4 * c);
  const std::uint16_t attribute_length = read_u16(block, header);
  for (int g = 1; g <= kTerrainGroups; ++g) out.counts[static_cast<std::size_t>(g)] = read_u16(block, header + 2 * g);
  out.attributes = t + static_cast<std::int64_t>(kTerrainCellData) +
                   read_s32(block, t + static_cast<std::int64_t>(kTerrainPolygonOffsets) + 4 * c);
  out.records = out.attributes + (attribute_length & ~3);
  out.margin_x = read_s16(block, t + static_cast<std::int64_t>(kTerrainMargins) + 4 * c);
  out.margin_z = read_s16(block, t + static_cast<std::int64_t>(kTerrainMargins) + 4 * c + 2);
  return true;
}

bool terrain_polygon(std::span<const std::uint8_t> block, const TerrainCell& cell, int group, int index,
                     TerrainPolygon& out) {
  out = TerrainPolygon{};
  if (group < 1 || group > kTerrainGroups || index < 0 || index >= cell.counts[static_cast<std::size_t>(group)]) {
    return false;
  }
  std::int64_t record = cell.records;
  int attribute = 0;
  for (int g = 1; g < group; ++g) {
    record += std::int64_t{cell.counts[static_cast<std::size_t>(g)]} * kTerrainRecordBytes[static_cast<std::size_t>(g)];
    attribute += cell.counts[static_cast<std::size_t>(g)];
  }
  const int size = kTerrainRecordBytes[static_cast<std::size_t>(group)];
  record += std::int64_t{index} * size;
  out.group = group;
  out.attribute_index = attribute + index;
  out.record = record;
  if (!fits_at(block, record, size)) return false;
  const GroupRefs& refs = kGroupRefs[static_cast<std::size_t>(group)];
  out.vertex_count = refs.count;
  for (int v = 0; v < refs.count; ++v) {
    const std::int64_t at = record + refs.at[static_cast<std::size_t>(v)];
    // 16-bit references are byte offsets halved; 8-bit ones are vertex indexes.
    const std::int64_t offset = refs.bytes ? std::int64_t{read_u8(block, at)} * std::int64_t{kTerrainVertexBytes}
                                           : std::int64_t{read_u16(block, at)} * 2;
    const std::int64_t vertex = cell.vertices + offset;
    if (!fits_at(block, vertex, static_cast<std::int64_t>(kTerrainVertexBytes))) return false;
    out.vertex[static_cast<std::size_t>(v)] = vertex;
  }
  return true;
}

WorldVertex terrain_vertex(std::span<const std::uint8_t> block, std::int64_t offset) {
  if (!fits_at(block, offset, static_cast<std::int64_t>(kTerrainVertexBytes))) return {};
  return {read_s16(block, offset), read_s16(block, offset + 2), read_s16(block, offset + 4)};
}

// ---- Queries ----

int world_block_slot(int number) {
  const int map = checked_world_map();
  if (map == 0) return -1;
  const std::int32_t base = map == 1 ? kWorld1BlockBase : (map == 2 ? kWorld2BlockBase : kWorld3BlockBase);
  const std::int32_t entry = base + number;
  bool swapped = false;
  if (map == 1 && number == kWorld1SwappedBlock) {
    const std::int32_t progress = field_context().leader.s32(leader::kProgress);
    swapped = progress >= kSwapProgressLow && progress <= kSwapProgressHigh;
  }
  const WorldMapState& s = world_map_state();
  for (int k = 0; k < kWorldBlockSlots; ++k) {
    const std::int32_t held = s.loaded_blocks[static_cast<std::size_t>(k)];
    if (held < 0) continue;
    if (held == entry || (swapped && held == kWorld1SwapEntry)) return k;
  }
  return -1;
}

runtime::Whole world_ground_at(WorldBg& bg, runtime::Fx12 x, runtime::Fx12 z, GroundRecord& out) {
  out = GroundRecord{};
  const bool outside =
      checked_world_map() == 2 && outside_world2(runtime::to_whole(x).value, runtime::to_whole(z).value);
  const std::int64_t ux = wrap_units(x, kWorldWidthUnits);
  const std::int64_t uz = wrap_units(z, kWorldDepthUnits);
  // Without a polygon in the point's own cell, the search moves one cell toward the nearer cell edge in x, then
  // in z, then diagonally; the point itself stays where it is.
  const std::int64_t step_x = ux % kWorldCellUnits3072 < kWorldCellUnits3072 / 2 ? -1 : 1;
  const std::int64_t step_z = uz % kWorldCellUnits3072 < kWorldCellUnits3072 / 2 ? -1 : 1;
  const std::array<std::array<std::int64_t, 2>, 4> tries{{{0, 0}, {step_x, 0}, {0, step_z}, {step_x, step_z}}};
  for (const auto& t : tries) {
    const std::int64_t cx = ux + t[0] * kWorldCellUnits3072;
    const std::int64_t cz = uz + t[1] * kWorldCellUnits3072;
    const std::int64_t column = floor_div(cx, kWorldBlockUnits);
    const std::int64_t row = floor_div(cz, kWorldBlockUnits);
    const std::int64_t origin_x = column * kWorldBlockUnits;
    const std::int64_t origin_z = row * kWorldBlockUnits;
    const auto number =
        static_cast<int>(((row % kWorldBlockRows + kWorldBlockRows) % kWorldBlockRows) * kWorldBlockColumns +
                         (column % kWorldBlockColumns + kWorldBlockColumns) % kWorldBlockColumns);
    const int slot = world_block_slot(number);
    if (slot < 0) {
      out.missing = 1;
      continue;
    }
    const std::span<const std::uint8_t> block = world_block_bytes(slot);
    if (block.empty()) {
      out.missing = 1;
      continue;
    }
    // The point relative to this block (across the wrap when the neighbour lies on the other side).
    bg.local_x = static_cast<std::int32_t>(ux - origin_x - kHalfBlock);
    bg.local_z = static_cast<std::int32_t>(uz - origin_z - kHalfBlock);
    const auto cell = static_cast<int>((cz - origin_z) / kWorldCellUnits3072 * kBlockCellsPerRow +
                                       (cx - origin_x) / kWorldCellUnits3072);
    std::int32_t height = kNoGround;
    if (!search_cell(block, cell, bg.local_x, bg.local_z, height, out)) continue;
    out.origin_x = static_cast<std::int32_t>(origin_x);
    out.origin_z = static_cast<std::int32_t>(origin_z);
    if (script_flag(kFlagRidesMount) && (out.attribute & kAttributeNoMountChange) == 0) {
      out.attribute = static_cast<std::uint8_t>(out.attribute * 16 + 1);
    }
    if (outside) out.attribute = static_cast<std::uint8_t>((out.attribute & 0x0E) | 0xF0);
    return runtime::Whole{height};
  }
  return runtime::Whole{kNoGround};
}

runtime::Whole world_coarse_height(WorldBg& bg, runtime::Fx12 x, runtime::Fx12 z) {
  (void)bg;
  const std::int64_t ux = wrap_units(x, kWorldWidthUnits);
  const std::int64_t uz = wrap_units(z, kWorldDepthUnits);
  const auto number = static_cast<int>(uz / kWorldBlockUnits * kWorldBlockColumns + ux / kWorldBlockUnits);
  const std::span<const std::uint8_t> block = world_block_bytes(world_block_slot(number));
  if (block.empty()) return runtime::Whole{0};
  const std::int64_t grid = read_s32(block, kTerrainCoarseGridAt);
  if (!fits_at(block, grid, std::int64_t{kTerrainCoarseSide} * kTerrainCoarseSide)) {
    runtime::warn_once("world:coarse-grid", "world: terrain block's coarse height grid lies outside the block");
    return runtime::Whole{0};
  }
  const std::int64_t bx = ux % kWorldBlockUnits;
  const std::int64_t bz = uz % kWorldBlockUnits;
  const std::int64_t i = bx / kTerrainCoarseStep;
  const std::int64_t j = bz / kTerrainCoarseStep;
  const std::int32_t fx = static_cast<std::int32_t>(bx % kTerrainCoarseStep);
  const std::int32_t fz = static_cast<std::int32_t>(bz % kTerrainCoarseStep);
  const auto at = [&](std::int64_t gi, std::int64_t gj) -> std::int32_t {
    return read_u8(block, grid + gj * kTerrainCoarseSide + gi);
  };
  const std::int32_t h00 = at(i, j);
  const std::int32_t h10 = at(i + 1, j);
  const std::int32_t h01 = at(i, j + 1);
  const std::int32_t h11 = at(i + 1, j + 1);
  if (h00 == 0 && h10 == 0 && h01 == 0 && h11 == 0) return runtime::Whole{0};
  constexpr std::int32_t s = kTerrainCoarseStep;
  // At most 384 * 255 * 384 * 10: inside 32 bits.
  const std::int32_t blend = (s - fz) * (h00 * (s - fx) + h10 * fx) + fz * (h01 * (s - fx) + h11 * fx);
  return runtime::Whole{-(blend * 10 / (s * s))};
}

psyq::LongVector gte_cross_product(const psyq::ShortVector& a, const psyq::ShortVector& b) {
  psyq::GteState& gte = psyq::gte_state();
  const psyq::GteState saved = gte;
  gte.rotation[0][0] = a.x;
  gte.rotation[1][1] = a.y;
  gte.rotation[2][2] = a.z;
  gte.ir1 = b.x;
  gte.ir2 = b.y;
  gte.ir3 = b.z;
  gte_execute(gte, kCmdOuterProduct);
  const psyq::LongVector result{gte.mac1, gte.mac2, gte.mac3};
  gte = saved;
  return result;
}

}  // namespace kv::game::field
