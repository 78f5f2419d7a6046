// Walk regions, zones and obstacles: the lists of the map's walk data read in place, every count and offset
// bounded by the walk data block.
//
// Index:
//   ---- Walk data lists ----
//   ---- Zones ----
//   ---- Walk regions and the floor ----
//   ---- Obstacles and steering ----
//   ---- The leader's walking step ----
//   ---- Groups ----
//   ---- Actor proximity ----
//   ---- Input ----
#include "game/field/world/walk_regions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "game/field/core/field_math.h"
#include "game/field/core/map_loading.h"
#include "psyq/trig.h"
#include "runtime/base/fixed_units.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

namespace {

using runtime::wrap_add;

/// Map header values read here.
constexpr std::size_t kHeaderZoneOriginX = 0x28;  // s32
constexpr std::size_t kHeaderZoneOriginZ = 0x2C;  // s32
constexpr std::size_t kHeaderHeadings = 0xCC;     // s16 x 8, one per pad direction

/// Script globals of the group switches and the walked distance.
constexpr std::size_t kSgGroupSwitches = 137;  // 8 bytes: group in bits 0-6, bit 7 set when disabled
constexpr std::size_t kSgGroupSwitchCount = 145;
constexpr int kMaxGroupSwitches = 8;
constexpr std::uint8_t kGroupIdMask = 0x7F;
constexpr std::uint8_t kGroupDisabledBit = 0x80;

/// Sizes of the zone records of each list kind.
constexpr std::size_t kMaskRecordBytes = 76;
constexpr std::size_t kLayerZoneBytes = 40;
constexpr std::size_t kReflectionBytes = 40;

/// Normals of hostile data are cut to this size, so that the plane arithmetic stays inside 64 bits (real
/// normals are scaled to 128).
constexpr std::int64_t kNormalLimit = std::int64_t{1} << 20;

/// Steering: the probe count per side, the ranges, and the compass of the avoid sectors.
constexpr int kSteerProbes = 7;
constexpr int kSteerRangeNarrow = 384;
constexpr int kSteerRangeWide = 896;
constexpr std::uint8_t kNoSector = 128;
constexpr int kSectorBias = 2218;
constexpr int kSectorWidth = 171;
constexpr int kSectorTurnMin = 2;
constexpr int kSectorTurnMax = 9;
constexpr std::int32_t kLookAheadFactor = 4;

/// Proximity: the height limit of blocking and the marker range.
constexpr std::int64_t kBlockHeightLimit = 180;

constexpr int kEllipseScale = 256;
constexpr std::int32_t kEllipseFull = 65536;
constexpr int kEdgeScale = 256;

// Angles of the pad directions from the top four buttons (bit 0 up, 1 right, 2 down, 3 left).
constexpr std::array<int, 16> kPadDirections{-1, 0, 2, 1, 4, -1, 3, -1, 6, 7, -1, -1, 5, -1, -1, -1};
constexpr unsigned kPadShift = 12;

/// The corner i of a record's point list at `at` (x at +0, z at +2 for zone shapes; stride `stride`).
struct Point2 {
  std::int64_t x = 0;
  std::int64_t z = 0;
};

/// The polygon test: inside when, for every edge i -> i + 1 (the last back to the first),
/// (z1 - z0) (x - x0) >= (z - z0) (x1 - x0).
bool polygon_holds(const Point2* corners, int n, std::int64_t x, std::int64_t z) {
  for (int i = 0; i < n; ++i) {
    const Point2& a = corners[i];
    const Point2& b = corners[(i + 1) % n];
    if ((b.z - a.z) * (x - a.x) < (z - a.z) * (b.x - a.x)) return false;
  }
  return true;
}

/// The three vertices (x, z) of a walk region or obstacle.
std::array<Point2, 3> triangle_of(BlockView rec) {
  std::array<Point2, 3> t{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t at = walk_rec::kVertices + i * walk_rec::kVertexBytes;
    t[i] = Point2{rec.s16(at), rec.s16(at + 4)};
  }
  return t;
}

bool in_height(BlockView rec, std::size_t low, std::size_t high, std::int64_t y) {
  return y >= rec.s16(low) && y <= rec.s16(high);
}

/// The region's normal, cut to kNormalLimit (reported once).
std::array<std::int64_t, 3> normal_of(BlockView rec) {
  std::array<std::int64_t, 3> n{};
  for (std::size_t i = 0; i < 3; ++i) {
    n[i] = rec.s32(walk_rec::kNormal + 4 * i);
    if (n[i] > kNormalLimit || n[i] < -kNormalLimit) {
      runtime::warn_once("walk_normal", "walk data: a walk region's normal is out of range; it is cut");
      n[i] = std::clamp(n[i], -kNormalLimit, kNormalLimit);
    }
  }
  return n;
}

/// Division that data can make zero: the console's quotient, reported once.
std::int64_t data_div(std::int64_t a, std::int64_t b, const char* key) {
  if (b == 0) {
    runtime::warn_once(key, "walk data: a division by zero in the walk data; the console's quotient is used");
    return a >= 0 ? -1 : 1;
  }
  return a / b;
}

/// The distance between two 1.12 coordinates in whole units: the absolute difference (taken wide, so it cannot
/// wrap) shifted right by 12.
std::int64_t whole_distance(runtime::Fx12 a, runtime::Fx12 b) {
  return std::abs(std::int64_t{a.raw} - b.raw) >> 12;
}

/// The 1.12 point moved along `angle` by cos, sin x `length` / 16 (`length` in 1/16 units).
FxPoint moved_along(const FxPoint& p, int angle, std::int64_t length) {
  const std::int64_t dx = std::int64_t{psyq::fixed_cos(angle)} * length / 16;
  const std::int64_t dz = std::int64_t{psyq::fixed_sin(angle)} * length / 16;
  return p + fx_point(runtime::low32(dx), 0, runtime::low32(dz));
}

/// The first enabled walk region holding the actor; empty when none.
BlockView first_region_under(const Actor& actor) {
  const ZoneList regions = walk_regions();
  for (int i = 0; i < regions.count; ++i) {
    const BlockView rec = regions.record(i);
    if (region_under_actor(rec, actor)) return rec;
  }
  return {};
}

}  // namespace

std::int32_t field_sqrt_wide(std::int64_t value) {
  if (value <= 0) return 0;
  if (value <= std::int64_t{0xFFFFFFFF})
    return field_sqrt(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
  auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(value)));
  while (root * root > value) --root;
  while ((root + 1) * (root + 1) <= value) ++root;
  return static_cast<std::int32_t>(std::min<std::int64_t>(root, INT32_MAX));
}

// ---- Walk data lists ----

std::size_t zone_record_size(int kind) {
  switch (kind) {
    case zone_kind::kLayer:
      return kLayerZoneBytes;
    case zone_kind::kMaskPolygons:
    case zone_kind::kMaskGroups:
      return kMaskRecordBytes;
    case zone_kind::kReflection:
      return kReflectionBytes;
    case zone_kind::kWalkRegions:
      return walk_rec::kRegionBytes;
    case zone_kind::kObstacles:
      return walk_rec::kObstacleBytes;
    default:
      return zone_rec::kHeadBytes;
  }
}

BlockView ZoneList::record(int i) const {
  if (i < 0 || i >= count) return {};
  return bytes.sub(static_cast<std::size_t>(i) * stride, stride);
}

BlockView walk_data_block() {
  FieldMapData& data = field_map_data();
  if (data.zone_offset < 0 || static_cast<std::size_t>(data.zone_offset) >= data.map_data.size()) return {};
  return BlockView{std::span<std::uint8_t>(data.map_data).subspan(static_cast<std::size_t>(data.zone_offset))};
}

ZoneList zone_list(int cell, int kind) {
  const BlockView block = walk_data_block();
  if (!block.valid() || cell < 0 || kind < 0 || kind >= walk_data::kListKinds) return {};
  const std::size_t head = walk_data::kCellsStart + static_cast<std::size_t>(cell) * walk_data::kCellBytes;
  if (!block.fits(head, walk_data::kCellBytes)) return {};
  const auto k = static_cast<std::size_t>(kind);
  std::size_t count = block.u16(head + walk_data::kListCounts + 2 * k);
  if (count == 0) return {};
  const std::size_t offset = block.u32(head + walk_data::kListOffsets + 4 * k);
  const std::size_t stride = zone_record_size(kind);
  if (offset >= block.size()) {
    runtime::warn_once("walk_list_offset", "walk data: a zone list lies outside the walk data; it is skipped");
    return {};
  }
  // A count that runs past the block is cut to the records that are there.
  const std::size_t room = (block.size() - offset) / stride;
  if (count > room) {
    runtime::warn_once("walk_list_count", "walk data: a zone list's count passes the walk data; it is cut");
    count = room;
  }
  ZoneList list;
  list.count = static_cast<int>(count);
  list.stride = stride;
  list.bytes = block.sub(offset, count * stride);
  if (!list.bytes.valid()) list.count = 0;
  return list;
}

int zone_list_count(int cell, int kind) { return zone_list(cell, kind).count; }

// ---- Zones ----

int zone_cell_index(int x, int z) {
  const BlockView block = walk_data_block();
  if (!block.valid()) return -1;
  const BlockView header = field_map_view();
  const std::int64_t width = block.u8(walk_data::kGridWidth);
  const std::int64_t height = block.u8(walk_data::kGridHeight);
  const std::int64_t rx = std::int64_t{x} - header.s32(kHeaderZoneOriginX);
  const std::int64_t rz = std::int64_t{z} - header.s32(kHeaderZoneOriginZ);
  constexpr std::int64_t cell = walk_data::kCellUnits;
  if (rx >= (width - 1) * cell || rz >= (height - 1) * cell || rx < -cell || rz < -cell) return -1;
  // The console divides towards zero, so the column 1 reaches 127 units to the left of the origin.
  return static_cast<int>((rz / cell + 1) * width + rx / cell + 1);
}

int zone_cell_index(const Actor* /*actor*/, int x, int y) { return zone_cell_index(x, y); }

bool zone_region_contains(BlockView zone, int x, int z, int y) {
  if (!zone.fits(0, zone_rec::kHeadBytes)) return false;
  if (zone.u8(zone_rec::kEnabled) == 0 || !in_height(zone, zone_rec::kYMin, zone_rec::kYMax, y)) return false;
  if (x < zone.s16(zone_rec::kBox) || x > zone.s16(zone_rec::kBox + 4) || z < zone.s16(zone_rec::kBox + 2) ||
      z > zone.s16(zone_rec::kBox + 6)) {
    return false;
  }
  std::array<Point2, 4> corners{};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    corners[i] = Point2{zone.s16(zone_rec::kPoints + 4 * i), zone.s16(zone_rec::kPoints + 4 * i + 2)};
  }
  switch (zone.u8(zone_rec::kShape)) {
    case zone_rec::kShapeTriangle:
      return polygon_holds(corners.data(), 3, x, z);
    case zone_rec::kShapeQuad:
      return polygon_holds(corners.data(), 4, x, z);
    case zone_rec::kShapeBox:
      return true;
    case zone_rec::kShapeEllipse: {
      const std::int64_t cx = corners[0].x;
      const std::int64_t cz = corners[0].z;
      const std::int64_t rx = corners[1].x;
      const std::int64_t rz = corners[1].z;
      const std::int64_t g = data_div(std::abs(z - cz) * kEllipseScale, rz, "walk_ellipse_radius");
      const std::int64_t under = kEllipseFull - g * g;
      // Beyond the ellipse's z radius the console's root would read a wrapped value; no point lies there.
      if (under < 0) return false;
      const std::int64_t w = rx * field_sqrt_wide(under) / kEllipseScale;
      return w >= std::abs(x - cx);
    }
    default:
      return false;
  }
}

bool zone_region_contains(const Actor* /*actor*/, int shape, int x, int y, int height) {
  return zone_region_contains(zone_list(zone_cell_index(x, y), zone_kind::kProbeShapes).record(shape), x, y, height);
}

int zone_probe_cell_at(int /*slot*/, int x, int y) { return zone_cell_index(x, y); }
int zone_probe_shape_count(int cell) { return zone_list_count(cell, zone_kind::kProbeShapes); }
int zone_probe_test_point(int slot, int shape, int x, int y, int height) {
  return zone_region_contains(actor_by_slot(slot), shape, x, y, height) ? 1 : 0;
}

// ---- Walk regions and the floor ----

ZoneList walk_regions() { return zone_list(0, zone_kind::kWalkRegions); }
ZoneList walk_obstacles() { return zone_list(0, zone_kind::kObstacles); }

bool region_contains_point(BlockView region, const FxPoint& point) {
  if (!region.valid()) return false;
  const WholePoint at = to_whole(point);
  const std::int64_t x = at.x.value;
  const std::int64_t z = at.z.value;
  if (x < region.s16(walk_rec::kBox) || x > region.s16(walk_rec::kBox + 4) || z < region.s16(walk_rec::kBox + 2) ||
      z > region.s16(walk_rec::kBox + 6)) {
    return false;
  }
  const std::array<Point2, 3> t = triangle_of(region);
  return polygon_holds(t.data(), 3, x, z);
}

bool region_under_actor(BlockView region, const Actor& actor) {
  return region.valid() && region.u8(walk_rec::kEnabled) != 0 &&
         in_height(region, walk_rec::kYMin, walk_rec::kYMax, runtime::to_whole(actor.pos().y).value) &&
         region_contains_point(region, actor.pos());
}

void actor_walk_region_update(Actor* actor) {
  if (actor == nullptr) return;
  actor->walk_region = {};
  if ((actor->flags & actor_flag::kFollowsFloor) != 0) actor_floor_update(actor);
}

void actor_floor_update(Actor* actor) {
  if (actor == nullptr) return;
  const BlockView region = first_region_under(*actor);
  if (!region.valid()) return;
  const std::array<std::int64_t, 3> n = normal_of(region);
  const std::int64_t x0 = region.s16(walk_rec::kVertices);
  const std::int64_t y0 = region.s16(walk_rec::kVertices + 2);
  const std::int64_t z0 = region.s16(walk_rec::kVertices + 4);
  if (n[1] != 0) {
    const std::int64_t x = actor->position[0];
    const std::int64_t z = actor->position[2];
    std::int64_t y =
        (n[1] * y0 * runtime::kFx12One - (x - x0 * runtime::kFx12One) * n[0] - (z - z0 * runtime::kFx12One) * n[2]) /
        n[1];
    std::int64_t low = y0;
    std::int64_t high = y0;
    for (std::size_t i = 1; i < 3; ++i) {
      const std::int64_t v = region.s16(walk_rec::kVertices + i * walk_rec::kVertexBytes + 2);
      low = std::min(low, v);
      high = std::max(high, v);
    }
    const std::int64_t lowest = runtime::from_whole(runtime::Whole{static_cast<std::int32_t>(low)}).raw;
    const std::int64_t highest = runtime::from_whole(runtime::Whole{static_cast<std::int32_t>(high)}).raw;
    actor->position[1] = static_cast<std::int32_t>(std::clamp(y, lowest, highest));
  } else {
    // A vertical plane has no height to solve for: the actor stands at the first vertex's height, in 1.12 like
    // every other position (the console stored the whole-unit value here).
    actor->position[1] = runtime::from_whole(runtime::Whole{static_cast<std::int32_t>(y0)}).raw;
  }
  actor->walk_region = region;
  if (region.u8(walk_rec::kSetsLayer) != 0 && actor->layer != 0 && (actor->flags & actor_flag::kLayerKept) == 0) {
    actor->layer = region.u8(walk_rec::kLayer);
  }
}

void actor_zone_layer(Actor* actor) {
  if (actor == nullptr || actor->layer == 0 || (actor->flags & actor_flag::kLayerKept) != 0) return;
  const int sx = actor->screen_pos[0];
  const int sy = actor->screen_pos[1];
  const ZoneList zones = zone_list(zone_cell_index(sx, sy), zone_kind::kLayer);
  const int height = runtime::to_whole(actor->pos().y).value;
  for (int i = 0; i < zones.count; ++i) {
    const BlockView zone = zones.record(i);
    if (zone_region_contains(zone, sx, sy, height)) {
      actor->layer = zone.u16(zone_rec::kLayer);
      return;
    }
  }
}

// ---- Obstacles and steering ----

bool obstacle_near_point(BlockView obstacle, int x, int z, int r) {
  if (!obstacle.valid()) return false;
  const std::int64_t h = r / 2;
  const int n = std::min<int>(obstacle.u8(walk_rec::kVertexCount), walk_rec::kObstacleMaxVertices);
  std::array<Point2, walk_rec::kObstacleMaxVertices> v{};
  for (int i = 0; i < n; ++i) {
    const std::size_t at = walk_rec::kVertices + static_cast<std::size_t>(i) * walk_rec::kVertexBytes;
    v[static_cast<std::size_t>(i)] = Point2{obstacle.s16(at), obstacle.s16(at + 4)};
  }
  const auto below = [&](std::int64_t px, std::int64_t pz) {
    const std::int64_t dx = x - px;
    const std::int64_t dz = z - pz;
    return field_sqrt_wide(dx * dx + dz * dz) < h;
  };
  for (int i = 0; i < n; ++i) {
    if (below(v[static_cast<std::size_t>(i)].x, v[static_cast<std::size_t>(i)].z)) return true;
  }
  for (int i = 0; i < n; ++i) {
    const Point2& a = v[static_cast<std::size_t>(i)];
    const Point2& b = v[static_cast<std::size_t>((i + 1) % n)];
    const std::int64_t dx = b.x - a.x;
    const std::int64_t dz = b.z - a.z;
    const std::int64_t length = dx * dx + dz * dz;
    if (length == 0) continue;  // zero-length edges are skipped
    const std::int64_t t = ((z - a.z) * dz + (x - a.x) * dx) * kEdgeScale / length;
    if (t < 0 || t > kEdgeScale) continue;
    if (below(a.x + dx * t / kEdgeScale, a.z + dz * t / kEdgeScale)) return true;
  }
  return false;
}

bool actor_walk_blocked(const Actor* actor, const FxPoint& point, int* out_index) {
  const ZoneList obstacles = walk_obstacles();
  if (out_index != nullptr) *out_index = obstacles.count;
  if (actor == nullptr) return false;
  const WholePoint at = to_whole(point);
  const std::int64_t x = at.x.value;
  const std::int64_t y = at.y.value;
  const std::int64_t z = at.z.value;
  const std::int64_t r = actor->radius;
  for (int i = 0; i < obstacles.count; ++i) {
    const BlockView o = obstacles.record(i);
    if (o.u8(walk_rec::kEnabled) == 0 || !in_height(o, walk_rec::kYMin, walk_rec::kYMax, y)) continue;
    if (x < o.s16(walk_rec::kBox) - r || x > o.s16(walk_rec::kBox + 4) + r || z < o.s16(walk_rec::kBox + 2) - r ||
        z > o.s16(walk_rec::kBox + 6) + r) {
      continue;
    }
    if (obstacle_near_point(o, static_cast<int>(x), static_cast<int>(z), actor->radius)) {
      if (out_index != nullptr) *out_index = i;
      return true;
    }
  }
  return false;
}

int actor_avoid_obstacles(const Actor* actor, int step, int range) {
  if (actor == nullptr) return 0;
  const FxPoint from = actor->pos();
  std::array<int, 2> best{};
  for (std::size_t side = 0; side < 2; ++side) {
    const int s = side == 0 ? 1 : -1;
    const int full = s * range;
    int offset = full;
    int free_best = full;
    int blocked_bound = 0;
    for (int probe = 0; probe < kSteerProbes; ++probe) {
      const FxPoint p = moved_along(from, actor->angle + offset, step / 256);
      if (actor_walk_blocked(actor, p, nullptr)) {
        // Blocked at the full range: this side offers no way at all.
        if (offset == full) break;
        blocked_bound = offset;
      } else {
        free_best = offset;
      }
      offset = (blocked_bound + free_best) / 2;
    }
    best[side] = free_best;
  }
  const int p = best[0];
  const int n = best[1];
  if (-n == p) return p == range ? 0 : p;
  return -n < p ? n : p;
}

// ---- The leader's walking step ----

void actor_walk_step(Actor* actor, int direction, bool moving) {
  if (actor == nullptr) return;
  Actor& a = *actor;
  const bool was_avoiding = a.walk_state[0] != 0;
  a.walk_state[0] = 0;
  if (!moving) return;
  a.prev_angle = a.angle;

  // 2. The heading: the stick's angle, or the map's (or the region's own) heading of the pad direction.
  int heading = direction;
  BlockView standing{};
  if (a.stick_mode == 0) {
    const auto d = static_cast<std::size_t>(direction & 7);
    heading = field_map_view().s16(kHeaderHeadings + 2 * d);
    const BlockView region = first_region_under(a);
    if (region.valid() && region.u8(walk_rec::kOwnHeadings) != 0) heading = region.s16(walk_rec::kHeadings + 2 * d);
    if ((a.flags & actor_flag::kFollowsFloor) != 0) standing = region;
  }
  a.angle = static_cast<std::int16_t>(heading);

  // 3-4. Look ahead and steer around an obstacle in the way.
  const std::int32_t f = field_context().frames_this_tick;
  a.moved = 0;
  const std::int64_t look_ahead =
      was_avoiding ? std::int64_t{a.base_speed} * kLookAheadFactor : std::int64_t{a.speed} * f;
  bool steered = false;
  if ((a.flags & actor_flag::kSteers) != 0) {
    int hit = 0;
    if (actor_walk_blocked(&a, moved_along(a.pos(), a.angle, look_ahead / 256), &hit)) {
      const int group = walk_obstacles().record(hit).u8(walk_rec::kGroup);
      const int range = group == walk_rec::kNarrowSteerGroup ? kSteerRangeNarrow : kSteerRangeWide;
      const int offset = actor_avoid_obstacles(&a, static_cast<int>(look_ahead), range);
      if (offset == 0) return;  // no way around: the actor stays, facing the heading
      a.angle = static_cast<std::int16_t>(a.angle + offset);
      steered = true;
    }
  }

  // 5. The target point; with steering, a target inside an obstacle's triangle ends the step.
  const std::int64_t m = std::int64_t{a.speed} * f;
  const std::int64_t n = m / 256;
  const FxPoint from = a.pos();
  const FxPoint target = moved_along(from, a.angle, n);
  const std::int64_t height = runtime::to_whole(from.y).value;
  if ((a.flags & actor_flag::kSteers) != 0) {
    const ZoneList obstacles = walk_obstacles();
    for (int i = 0; i < obstacles.count; ++i) {
      const BlockView o = obstacles.record(i);
      // An obstacle of fewer than three vertices is an edge: it has no inside.
      if (o.u8(walk_rec::kEnabled) == 0 || o.u8(walk_rec::kVertexCount) < 3 ||
          !in_height(o, walk_rec::kYMin, walk_rec::kYMax, height)) {
        continue;
      }
      if (region_contains_point(o, target)) {
        a.angle = static_cast<std::int16_t>(heading);
        return;
      }
    }
  }
  const std::uint16_t layer_before = a.layer;

  // 6. The slope decides how much ground the step covers.
  BlockView slope{};
  const ZoneList regions = walk_regions();
  for (int i = 0; i < regions.count; ++i) {
    const BlockView r = regions.record(i);
    if (r.u8(walk_rec::kEnabled) == 0 || !in_height(r, walk_rec::kYMin, walk_rec::kYMax, height) ||
        !region_contains_point(r, target)) {
      continue;
    }
    slope = r.s32(walk_rec::kNormal + 4) != walk_rec::kLevelNormal ? r : standing;
    break;
  }
  bool flat = true;
  std::int64_t step_x = 0;
  std::int64_t step_z = 0;
  if (slope.valid()) {
    const std::array<std::int64_t, 3> nv = normal_of(slope);
    if (nv[1] != 0) {
      const std::int64_t c = std::int64_t{psyq::fixed_cos(a.angle)} * 256;
      const std::int64_t s = std::int64_t{psyq::fixed_sin(a.angle)} * 256;
      const std::int64_t x0 = slope.s16(walk_rec::kVertices);
      const std::int64_t y0 = slope.s16(walk_rec::kVertices + 2);
      const std::int64_t z0 = slope.s16(walk_rec::kVertices + 4);
      const WholePoint at = to_whole(from);
      const std::int64_t ahead = (y0 * nv[1] - (at.x.value + c / runtime::kFx12One - x0) * nv[0] -
                                  (at.z.value + s / runtime::kFx12One - z0) * nv[2]) /
                                 nv[1];
      // The rise across one unit, in 1.12. The console held it in 32 bits; hostile planes are kept to that range.
      const std::int64_t dy = std::clamp<std::int64_t>((ahead - at.y.value) * runtime::kFx12One, INT32_MIN, INT32_MAX);
      if (dy != 0) {
        flat = false;
        const std::int64_t length =
            field_sqrt_wide((c / 256) * (c / 256) + (dy / 256) * (dy / 256) + (s / 256) * (s / 256));
        if (length != 0) {
          step_x = c * n / length;
          step_z = s * n / length;
        } else {
          const std::int64_t wide = field_sqrt_wide(dy * dy + c * c + s * s);
          if (wide != 0) {
            step_x = c * m / wide;
            step_z = s * m / wide;
          }
        }
      }
    }
  }
  if (flat) {
    step_x = std::int64_t{psyq::fixed_cos(a.angle)} * n / 16;
    step_z = std::int64_t{psyq::fixed_sin(a.angle)} * n / 16;
  }
  a.position[0] = wrap_add(a.position[0], runtime::low32(step_x));
  a.position[2] = wrap_add(a.position[2], runtime::low32(step_z));

  // 7-8. The floor, then blocking actors: a blocked step is taken back.
  actor_walk_region_update(&a);
  if ((a.flags & actor_flag::kStopsAtActors) != 0 && actor_blocked_by_actors(&a, a.pos(), true)) {
    a.layer = layer_before;
    a.set_pos(from);
    a.angle = static_cast<std::int16_t>(heading);
    return;
  }

  // 9. The facing while steering: the compass sector keeps the leader from flickering between two headings.
  a.moved = 1;
  std::uint8_t& avoid_sector = a.walk_state[1];
  std::uint8_t& last_sector = a.walk_state[2];
  if (!steered) {
    avoid_sector = kNoSector;
    if (was_avoiding) a.angle = a.prev_angle;
  } else {
    a.walk_state[0] = 1;
    if (was_avoiding) {
      const ActorSystem* system = actor_system();
      const std::int32_t yaw = system != nullptr ? system->view_yaw : 0;
      const int k = ((runtime::wrap_sub(wrap_add(a.angle, kSectorBias), yaw) & 0xFFF) >> 1) / kSectorWidth;
      const int turn = std::abs(k - int{avoid_sector});
      if (avoid_sector == kNoSector || (turn >= kSectorTurnMin && turn <= kSectorTurnMax)) {
        avoid_sector = static_cast<std::uint8_t>(k);
      } else if (k != last_sector) {
        a.angle = a.prev_angle;
      }
      last_sector = static_cast<std::uint8_t>(k);
    } else if (a.moved_last != 0) {
      a.angle = a.prev_angle;
    }
  }

  // 10. The walked distance that the encounters count.
  const BlockView& globals = field_context().script_globals;
  globals.set_s32(fs::kWalkCounter, wrap_add(globals.s32(fs::kWalkCounter), runtime::wrap_mul(a.speed, f)));
}

// ---- Groups ----

void walk_group_set_enabled(int group, bool enabled) {
  const BlockView& globals = field_context().script_globals;
  const auto id = static_cast<std::uint8_t>(group & kGroupIdMask);
  const auto recorded = static_cast<std::uint8_t>(id | (enabled ? 0 : kGroupDisabledBit));
  const int count = std::min<int>(globals.u8(kSgGroupSwitchCount), kMaxGroupSwitches);
  int at = -1;
  for (int i = 0; i < count; ++i) {
    if ((globals.u8(kSgGroupSwitches + static_cast<std::size_t>(i)) & kGroupIdMask) == id) at = i;
    if (at >= 0) break;
  }
  if (at >= 0) {
    globals.set_u8(kSgGroupSwitches + static_cast<std::size_t>(at), recorded);
  } else if (count < kMaxGroupSwitches) {
    globals.set_u8(kSgGroupSwitches + static_cast<std::size_t>(count), recorded);
    globals.set_u8(kSgGroupSwitchCount, static_cast<std::uint32_t>(count + 1));
  }
  for (const ZoneList& list : {walk_regions(), walk_obstacles()}) {
    for (int i = 0; i < list.count; ++i) {
      const BlockView rec = list.record(i);
      if (rec.u8(walk_rec::kGroup) == group) rec.set_u8(walk_rec::kEnabled, enabled ? 1 : 0);
    }
  }
}

// ---- Actor proximity ----

bool actor_blocked_by_actors(const Actor* actor, const FxPoint& point, bool absolute) {
  if (actor == nullptr) return false;
  const FxPoint p = absolute ? point : point + actor->pos();
  for (int slot = 0; slot < kMarkerActorSlot; ++slot) {
    const Actor* other = actor_by_slot(slot);
    if (other == nullptr || other == actor || (other->flags & actor_flag::kBlocksActors) == 0) continue;
    const std::int64_t dx = whole_distance(p.x, other->pos().x);
    const std::int64_t dy = whole_distance(p.y, other->pos().y);
    const std::int64_t dz = whole_distance(p.z, other->pos().z);
    const std::int64_t r = other->radius;
    if (dx > r || dz > r || dy > std::min(r, kBlockHeightLimit)) continue;
    if (field_sqrt_wide(dx * dx + dy * dy + dz * dz) <= (r + actor->radius) / 2) return true;
  }
  return false;
}

bool actor_in_marker_range(const Actor* actor) {
  const Actor* marker = actor_by_slot(kMarkerActorSlot);
  if (actor == nullptr || marker == nullptr) return false;
  const std::int64_t dx = whole_distance(actor->pos().x, marker->pos().x);
  const std::int64_t dy = whole_distance(actor->pos().y, marker->pos().y);
  const std::int64_t dz = whole_distance(actor->pos().z, marker->pos().z);
  const std::int64_t r = marker->radius;
  return dx <= r && dz <= r && dy <= kBlockHeightLimit && field_sqrt_wide(dx * dx + dz * dz) <= (r + actor->radius) / 2;
}

// ---- Input ----

LeaderInput& leader_input() {
  static LeaderInput input;
  return input;
}

int pad_direction_of(std::uint16_t held) { return kPadDirections[held >> kPadShift]; }

int pad_direction() { return pad_direction_of(field_context().pad_held[0]); }

}  // namespace kv::game::field
