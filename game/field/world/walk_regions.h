// Walk regions, zones and obstacles: the zone cells of the map's walk data, the shape tests of their lists, the
// floor under an actor, the obstacle tests and steering of the walking leader, group switches and the
// actor-to-actor proximity tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/field/core/field_context.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/field_world_types.h"

namespace kv::game::field {

// ---- Walk data layout ----

/// The walk data block (at the map data's zone offset): byte 0 the zone grid width, byte 1 its height (cells of
/// 128 units), then from byte 4 one 96-byte header per cell: 16 list counts (u16), then 16 list offsets (u32,
/// from the block's start). Cell 0 holds the map-wide lists (walk regions, obstacles).
namespace walk_data {
inline constexpr std::size_t kGridWidth = 0;   // u8
inline constexpr std::size_t kGridHeight = 1;  // u8
inline constexpr std::size_t kCellsStart = 4;
inline constexpr std::size_t kCellBytes = 96;
inline constexpr std::size_t kListCounts = 0;    // u16 x 16
inline constexpr std::size_t kListOffsets = 32;  // u32 x 16
inline constexpr int kListKinds = 16;
inline constexpr int kCellUnits = 128;
}  // namespace walk_data

/// Zone list kinds.
namespace zone_kind {
inline constexpr int kProbeShapes = 0;   // shapes the talk search's probe walks across
inline constexpr int kLayer = 2;         // layer zones
inline constexpr int kMaskPolygons = 4;  // mask polygons
inline constexpr int kMaskGroups = 6;    // mask groups and their polygons
inline constexpr int kTint = 8;          // tint regions
inline constexpr int kReflection = 9;    // reflection regions
inline constexpr int kWalkRegions = 14;  // walk regions (cell 0)
inline constexpr int kObstacles = 15;    // obstacles (cell 0)
}  // namespace zone_kind

/// The head every zone record starts with (shape byte, height range, box, enabled byte, shape points); the
/// records of each kind add their own bytes after it.
namespace zone_rec {
inline constexpr std::size_t kShape = 0;     // u8: kShape*
inline constexpr std::size_t kYMin = 4;      // s16, whole units
inline constexpr std::size_t kYMax = 6;      // s16
inline constexpr std::size_t kBox = 8;       // s16 x min, z min, x max, z max
inline constexpr std::size_t kEnabled = 16;  // u8
inline constexpr std::size_t kPoints = 20;   // s16 pairs
inline constexpr std::size_t kHeadBytes = 36;
inline constexpr std::size_t kLayer = 36;  // u16, layer zones only
inline constexpr std::uint8_t kShapeTriangle = 0;
inline constexpr std::uint8_t kShapeQuad = 1;
inline constexpr std::uint8_t kShapeBox = 2;
inline constexpr std::uint8_t kShapeEllipse = 3;
}  // namespace zone_rec

/// A walk region (88 bytes) and an obstacle (48 bytes): height range, box, enabled byte and group id in common.
namespace walk_rec {
inline constexpr std::size_t kYMin = 0;  // s16, whole units
inline constexpr std::size_t kYMax = 2;  // s16
inline constexpr std::size_t kBox = 4;   // s16 x min, z min, x max, z max
inline constexpr std::size_t kEnabled = 12;
inline constexpr std::size_t kGroup = 13;
inline constexpr std::size_t kOwnHeadings = 14;  // walk region: u8
inline constexpr std::size_t kVertexCount = 14;  // obstacle: u8, at most 4
inline constexpr std::size_t kSetsLayer = 15;    // walk region: u8
inline constexpr std::size_t kVertices = 16;     // (s16 x, y, z, pad) each
inline constexpr std::size_t kVertexBytes = 8;
inline constexpr std::size_t kNormal = 48;      // walk region: s32 nx, ny, nz
inline constexpr std::size_t kStepHeight = 64;  // walk region: u16
inline constexpr std::size_t kHeadings = 68;    // walk region: s16 x 8
inline constexpr std::size_t kLayer = 84;       // walk region: u8
inline constexpr std::size_t kRegionBytes = 88;
inline constexpr std::size_t kObstacleBytes = 48;
inline constexpr int kObstacleMaxVertices = 4;
inline constexpr std::int32_t kLevelNormal = 128;  // ny of a level region
inline constexpr int kNarrowSteerGroup = 50;       // obstacles steered around with the narrow range
}  // namespace walk_rec

/// The square root of a wide sum of squares: the field's table root while the value fits 32 bits (as the
/// console computes it), the exact integer root above (the console's 32-bit sums would have wrapped there).
std::int32_t field_sqrt_wide(std::int64_t value);

/// The bytes of one zone record kind (the head plus the kind's own bytes); the head size for kinds without
/// bytes of their own.
std::size_t zone_record_size(int kind);

/// One list of a zone cell, bounded by the walk data block: `count` records of `stride` bytes each, as many as
/// the block holds (a longer count is cut, reported once).
struct ZoneList {
  BlockView bytes;
  int count = 0;
  std::size_t stride = 0;
  /// Record i, empty outside the list.
  BlockView record(int i) const;
};

/// The walk data block of the current map (empty without map data or zone data).
BlockView walk_data_block();
/// The count of list `kind` of `cell`, bounded as zone_list bounds it (0 for a cell or kind outside).
int zone_list_count(int cell, int kind);
/// List `kind` of `cell` (empty for a negative cell, a kind outside 0-15, a cell header or a list outside the
/// block).
ZoneList zone_list(int cell, int kind);

// ---- Zones ----

/// The zone cell index of a point (whole units, or background pixels for screen lists), -1 outside the grid or
/// without walk data.
int zone_cell_index(int x, int z);
/// The body of the service "zone_cell_at": the actor is not used.
int zone_cell_index(const Actor* actor, int x, int y);
/// Whether a zone record (any kind: the shared head) contains (x, z) at height y: enabled, y in its height
/// range, (x, z) in its box and in its shape. An empty record contains nothing.
bool zone_region_contains(BlockView zone, int x, int z, int y);
/// The body of the service "zone_test_point": whether shape `shape` of the probe-shape list of the zone cell
/// under (x, y) contains the point at `height`. The actor is not used.
bool zone_region_contains(const Actor* actor, int shape, int x, int y, int height);

/// The zone queries of the talk search, answered from the current map's walk data.
int zone_probe_cell_at(int slot, int x, int y);
int zone_probe_shape_count(int cell);
int zone_probe_test_point(int slot, int shape, int x, int y, int height);

// ---- Walk regions and the floor ----

/// The walk regions (list kind 14 of cell 0) and obstacles (kind 15) of the current map.
ZoneList walk_regions();
ZoneList walk_obstacles();
/// Whether the region's (or obstacle's) triangle A, B, C holds the 1.12 point's (x >> 12, z >> 12), box first.
bool region_contains_point(BlockView region, const FxPoint& point);
/// Enabled, the actor's height (y >> 12) in the height range and its position in the triangle.
bool region_under_actor(BlockView region, const Actor& actor);
/// Clears `walk_region`, then with flags bit 1 puts the actor on the walk region under it.
void actor_walk_region_update(Actor* actor);
/// Finds the first walk region under the actor and puts it on the region's plane (its y in 1.12, clamped to
/// the triangle's heights), sets `walk_region` and, for a region that sets layers, the actor's layer. No region:
/// nothing changes.
void actor_floor_update(Actor* actor);
/// The layer from the layer zones of the cell under `screen_pos`; nothing for layer 0 or flags bit 4.
void actor_zone_layer(Actor* actor);

// ---- Obstacles and steering ----

/// Whether (x, z) (whole units) lies within r / 2 of the obstacle's vertices or edges.
bool obstacle_near_point(BlockView obstacle, int x, int z, int r);
/// Whether the 1.12 point hits an obstacle for the actor (enabled, height, box widened by `radius`, near its
/// polygon); `out_index` (may be null) receives the first such obstacle's index, or the count when none.
bool actor_walk_blocked(const Actor* actor, const FxPoint& point, int* out_index);
/// The angle offset that steers the actor around an obstacle ahead: probes up to 7 offsets a side within
/// `range`; 0 when both sides are blocked at the full range.
int actor_avoid_obstacles(const Actor* actor, int step, int range);
/// The walking leader's step: heading from the pad direction (or the stick angle with `stick_mode`), steering,
/// the slope, the floor, blocking actors and the walk counter (script-global s32 at 0x18).
void actor_walk_step(Actor* actor, int direction, bool moving);

// ---- Groups ----

/// Sets the enabled byte of every walk region and obstacle of the group and records the switch in the script
/// globals (at most 8 distinct groups are recorded; map loading re-applies them).
void walk_group_set_enabled(int group, bool enabled);

// ---- Actor proximity ----

/// Whether an actor with flags bit 3 (slots 0-127) is in the way of `point` (absolute, or relative to the
/// actor's position).
bool actor_blocked_by_actors(const Actor* actor, const FxPoint& point, bool absolute);
/// Whether the actor stands in the range of the marker actor (slot 128); false without one.
bool actor_in_marker_range(const Actor* actor);

// ---- Input ----

/// The pad direction 0 (up) to 7 clockwise from the held buttons of port 0, -1 for none or any other mix.
int pad_direction();
/// The same for a given button word.
int pad_direction_of(std::uint16_t held);

}  // namespace kv::game::field
