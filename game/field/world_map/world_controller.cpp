// The world-map leader and vehicle controller: the controller actor's operations table, the walk on foot with
// its obstacle probing and clearance search over the terrain polygons, the encounter area under the leader, the
// camera-follow inputs, the vehicle flight, the scripted moves of controller actors and their constructors.
//
// Index:
//   ---- Small helpers ----
//   ---- Ground probes ----
//   ---- Obstacle records and the two searches ----
//   ---- Encounter area ----
//   ---- Walking ----
//   ---- Vehicle flight ----
//   ---- Motion slot ----
//   ---- Operations table and construction ----
#include "game/field/world_map/world_controller.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/core/field_units.h"
#include "game/field/core/resident_entries.h"
#include "game/field/world/actor_anim.h"
#include "game/field/world/actor_commands.h"
#include "game/field/world/actor_motion.h"
#include "game/field/world/walk_regions.h"
#include "game/field/world_map/world_actors.h"
#include "game/field/world_map/world_bg.h"
#include "game/field/world_map/world_camera.h"
#include "game/field/world_map/world_states.h"
#include "game/field/world_map/world_terrain.h"
#include "psyq/trig.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/controller.h"
#include "runtime/host/rng.h"

namespace kv::game::field {

namespace {

using runtime::from_whole;
using runtime::Fx12;
using runtime::low32;
using runtime::to_whole;
using runtime::Whole;
using runtime::wrap_add;
using runtime::wrap_sub;

// Script flags read here.
constexpr int kFlagNoRunning = 10;

// Script-global bytes.
constexpr std::size_t kGlobControlSlot = 16;     // i16
constexpr std::size_t kGlobEncounterStage = 18;  // i16
constexpr std::size_t kGlobEncounterArea = 20;   // i16
constexpr std::size_t kGlobStepCounter = 24;     // i32
constexpr std::size_t kGlobAreaClass = 48;       // u8
constexpr std::size_t kGlobEncounterKind = 49;   // u8

// Words of the button assignment record (the game header): accelerate/board, run, hover.
constexpr std::size_t kButtonAccelerate = header::kButtonConfirm;
constexpr std::size_t kButtonRun = header::kButtonCancel;
constexpr std::size_t kButtonHover = header::kButtonSecond;

// Ground-polygon attribute bits.
constexpr std::uint8_t kAttrWalkable = 0x01;
constexpr std::uint8_t kAttrSinkFull = 0x02;
constexpr std::uint8_t kAttrSinkCorner = 0x04;
constexpr std::uint8_t kAttrNoFly = 0xF0;  // terrain kind 15

// Walking geometry (whole units and 12-bit angles).
constexpr Whole kProbeDistance{90};
constexpr Whole kSideDistance{60};
constexpr int kEighthTurn = 512;
constexpr int kMaxRecords = 16;
constexpr int kProbePasses = 4;
constexpr int kBisectTests = 7;
constexpr int kBlockOffset = 6144;  // vertices are block-relative minus this
constexpr std::int64_t kClearance = 60;

// Vehicle flight.
constexpr std::int32_t kClimbLimit = 0x28000;
constexpr Fx12 kCeiling = from_whole(Whole{-2300});          // 2,300 units up (-0x8FC000)
constexpr Fx12 kLowestOverNothing = from_whole(Whole{-100});  // 100 units above height 0
constexpr Whole kGroundClearance{100};

// Console addresses of the encounter area grids (one byte per block, 9 x 7) and their finer-grid tables.
constexpr std::uint32_t kAreaGridWorld1 = 0x80074EF0;
constexpr std::uint32_t kAreaGridOther = 0x80074F70;
constexpr std::uint32_t kAreaCellsWorld1 = 0x80074F5C;
constexpr std::uint32_t kAreaCellsOther = 0x80074FD0;
constexpr Fx12 kBlockSpan = from_whole(Whole{kWorldBlockUnits});  // one block (0x3000000)
constexpr std::int32_t kThirdUnits = 4096;                         // a third of a block in units

/// Moves `v` by `step` toward 0, stopping at 0.
std::int32_t toward_zero(std::int32_t v, std::int32_t step) {
  if (v > 0) return std::max(v - step, 0);
  if (v < 0) return std::min(v + step, 0);
  return 0;
}

/// A 12-bit angle folded into -2048..2047.
std::int32_t fold_heading(std::int32_t a) { return ((a + kHalfTurn) & (kFullTurn - 1)) - kHalfTurn; }

/// One wrap of a step across the world's edge (the console adds or subtracts the size once).
std::int32_t wrap_once(std::int32_t v, std::int32_t span) {
  if (v < 0) return wrap_add(v, span);
  if (v >= span) return wrap_sub(v, span);
  return v;
}

/// A coordinate brought into the world whatever its value: the block and cell indexes taken from it stay inside
/// the grids even for a position a script or a damaged record put far outside.
std::int32_t world_mod(std::int32_t v, std::int32_t span) {
  const std::int32_t r = v % span;
  return r < 0 ? r + span : r;
}

/// A ground point of the world: x and z in 1.12.
struct GroundPoint {
  Fx12 x{};
  Fx12 z{};
};

GroundPoint ground_point(const Actor& a) { return {Fx12{a.position[0]}, Fx12{a.position[2]}}; }

/// The point `distance` from `from` at `angle`: the 1.12 sine and cosine times a whole distance give 1.12.
GroundPoint point_at(const GroundPoint& from, int angle, Whole distance) {
  return {from.x + Fx12{psyq::fixed_cos(angle)} * distance.value, from.z + Fx12{psyq::fixed_sin(angle)} * distance.value};
}

/// The input angle of the step (0-4095 for the d-pad), -1 for no input.
int input_angle(const ControllerActor& a, int m, std::int32_t sx, std::int32_t sy) {
  if (a.stick_mode != 0) return m != 0 ? field_atan2(sy, sx) + kQuarterTurn : -1;
  const int dir = pad_direction();
  return dir < 0 ? -1 : dir * kEighthTurn;
}

// ---- Ground probes ----

struct Probe {
  GroundRecord record{};
  Whole height{kGroundUnknown};
  bool polygon() const { return height != Whole{kGroundUnknown}; }
  /// Free: no polygon or a walkable one, in a loaded block.
  bool free() const { return record.missing == 0 && (!polygon() || (record.attribute & kAttrWalkable) != 0); }
};

/// The ground under a point.
Probe probe(const GroundPoint& at) {
  Probe p;
  WorldBg* bg = world_bg();
  if (bg == nullptr) {
    // Without the background every block counts as not loaded.
    p.record.missing = 1;
    return p;
  }
  p.height = world_ground_at(*bg, at.x, at.z, p.record);
  return p;
}

// ---- Obstacle records and the two searches ----

struct Obstacle {
  GroundRecord record{};
  Whole height{};
};

struct Obstacles {
  std::array<Obstacle, kMaxRecords> items{};
  int count = 0;

  bool full() const { return count >= kMaxRecords; }
  void add(const Probe& p) {
    if (full()) return;
    items[static_cast<std::size_t>(count++)] = Obstacle{p.record, p.height};
    // Two probes on one big quad record it once.
    if (count >= 2) {
      const GroundRecord& a = items[static_cast<std::size_t>(count - 1)].record;
      const GroundRecord& b = items[static_cast<std::size_t>(count - 2)].record;
      if (a.kind == GroundRecord::kQuad && b.kind == GroundRecord::kQuad && a.vertices == b.vertices) --count;
    }
  }
};

int vertex_count(const GroundRecord& r) { return r.kind == GroundRecord::kQuad ? 4 : 3; }

/// The test point in the frame of the record's vertices (whole units, block-relative minus 6,144).
std::array<std::int64_t, 2> local_point(const GroundRecord& r, const GroundPoint& at) {
  const Whole x = to_whole(Fx12{world_mod(at.x.raw, kWorldWrapX)});
  const Whole z = to_whole(Fx12{world_mod(at.z.raw, kWorldWrapZ)});
  return {std::int64_t{x.value} - r.origin_x - kBlockOffset, std::int64_t{z.value} - r.origin_z - kBlockOffset};
}

/// Point in polygon by the outer product of each outline edge: inside when no edge gives a negative value. A
/// record without a polygon (a probe into a block that is not loaded) has no outline and holds no point.
bool inside(const GroundRecord& r, const GroundPoint& at) {
  if (r.kind == GroundRecord::kNone) return false;
  const auto p = local_point(r, at);
  const int n = vertex_count(r);
  for (int i = 0; i < n; ++i) {
    const WorldVertex a = world_vertex_at(r.vertices[static_cast<std::size_t>(i)]);
    const WorldVertex b = world_vertex_at(r.vertices[static_cast<std::size_t>((i + 1) % n)]);
    const std::int64_t dx = b.x - a.x;
    const std::int64_t dz = b.z - a.z;
    if (dz * (p[0] - b.x) - dx * (p[1] - b.z) < 0) return false;
  }
  return true;
}

/// Less than 60 units from a vertex of the record, or from an edge whose foot point falls within the edge.
bool too_close(const GroundRecord& r, const GroundPoint& at) {
  if (r.kind == GroundRecord::kNone) return false;
  const auto p = local_point(r, at);
  const int n = vertex_count(r);
  for (int i = 0; i < n; ++i) {
    const WorldVertex a = world_vertex_at(r.vertices[static_cast<std::size_t>(i)]);
    const std::int64_t ax = p[0] - a.x;
    const std::int64_t az = p[1] - a.z;
    if (ax * ax + az * az < kClearance * kClearance) return true;
  }
  for (int i = 0; i < n; ++i) {
    const WorldVertex a = world_vertex_at(r.vertices[static_cast<std::size_t>(i)]);
    const WorldVertex b = world_vertex_at(r.vertices[static_cast<std::size_t>((i + 1) % n)]);
    const std::int64_t ex = b.x - a.x;
    const std::int64_t ez = b.z - a.z;
    const std::int64_t len2 = ex * ex + ez * ez;
    if (len2 == 0) continue;
    const std::int64_t px = p[0] - a.x;
    const std::int64_t pz = p[1] - a.z;
    const std::int64_t t = (px * ex + pz * ez) * 4096 / len2;
    if (t < 0 || t > 4096) continue;
    const std::int64_t cross = px * ez - pz * ex;
    if (cross * cross < kClearance * kClearance * len2) return true;
  }
  return false;
}

/// One 7-test bisection from `sign` x 1024 toward 0: the smallest clear offset found (sign x 1024 when the
/// first test is blocked).
template <typename Blocked>
int bisect(int sign, Blocked blocked) {
  int test = sign * kQuarterTurn;
  int clear = sign * kQuarterTurn;
  int bound = 0;
  for (int i = 0; i < kBisectTests; ++i) {
    if (blocked(test)) {
      if (i == 0) return sign * kQuarterTurn;
      bound = test;
    } else {
      clear = test;
    }
    test = (bound + clear) / 2;
  }
  return clear;
}

/// Both bisections and the choice: the smaller magnitude, the positive one on a tie; false for no movement.
template <typename Blocked>
bool search(Blocked blocked, int& chosen) {
  const int plus = bisect(1, blocked);
  const int minus = bisect(-1, blocked);
  if (plus == kQuarterTurn && minus == -kQuarterTurn) return false;
  chosen = std::abs(minus) < std::abs(plus) ? minus : plus;
  return chosen != 0;
}

// ---- Encounter area ----

struct EncounterPick {
  int kind = 1;
  int stage = 2;
};

/// The (encounter kind, stage) for a terrain kind and zone state.
EncounterPick encounter_pick(int terrain, int zone) {
  const int z = std::min(zone, 2);
  switch (terrain) {
    case 1:
    case 6:
      return {5, z == 0 ? 5 : 20};
    case 2:
    case 7: {
      const int rnd = static_cast<int>(runtime::rng_next() & 1u);
      if (z == 0) return {1, rnd == 0 ? 4 : 2};
      return {1, 18 - rnd};
    }
    case 3:
      return {6, z == 0 ? 13 : (z == 1 ? 56 : 57)};
    case 4:
      return {10, 6};
    case 5:
    case 8:
      return {2, z == 0 ? 9 : 19};
    case 9:
      return {1, 19};
    case 10:
      return {11, 21};
    case 11:
      return {11, 40};
    case 12:
      return {11, 41};
    default:
      return {1, 2};
  }
}

/// A signed byte of the field program image; 0 when unmapped.
std::int32_t image_s8(std::uint32_t address) {
  const std::uint8_t* p = field_image_ptr(address, 1);
  return p == nullptr ? 0 : static_cast<std::int8_t>(*p);
}

/// The area byte of the grids for a point inside the world.
std::int32_t area_byte(bool world1, const GroundPoint& at) {
  const std::int32_t column = at.x.raw / kBlockSpan.raw;
  const std::int32_t row = at.z.raw / kBlockSpan.raw;
  const std::uint32_t grid = world1 ? kAreaGridWorld1 : kAreaGridOther;
  const std::int32_t v =
      image_s8(grid + static_cast<std::uint32_t>((kWorldBlockRows - 1 - row) * kWorldBlockColumns + column));
  if (v >= 0) return v;
  // A negative value names a finer 3 x 3 grid of the block by its table index.
  const std::uint32_t table = (world1 ? kAreaCellsWorld1 : kAreaCellsOther) + 4u * static_cast<std::uint32_t>(-v);
  const std::uint8_t* entry = field_image_ptr(table, 4);
  if (entry == nullptr) return 0;
  const std::uint32_t cells = static_cast<std::uint32_t>(entry[0]) | static_cast<std::uint32_t>(entry[1]) << 8 |
                              static_cast<std::uint32_t>(entry[2]) << 16 | static_cast<std::uint32_t>(entry[3]) << 24;
  const std::int32_t cell_column = (to_whole(at.x).value % kWorldBlockUnits) / kThirdUnits;
  const std::int32_t cell_row = (to_whole(at.z).value % kWorldBlockUnits) / kThirdUnits;
  return image_s8(cells + static_cast<std::uint32_t>((2 - cell_row) * 3 + cell_column));
}

/// Step 7 of the walk: the encounter kind, stage and area of the ground under the actor.
void encounter_update(const ControllerActor& a, std::uint8_t attribute) {
  const int kind = attribute >> 4;
  const bool world1 = field_context().leader.u16(leader::kCurrentMap) == 1;
  const GroundPoint at{Fx12{world_mod(a.position[0], kWorldWrapX)}, Fx12{world_mod(a.position[2], kWorldWrapZ)}};
  const std::int32_t v = area_byte(world1, at);
  std::int32_t area = v;
  if (kind == 5) {
    area = v + 1;
  } else if (kind >= 10 && kind <= 12 && !world1) {
    area = v + 2;
  }
  WorldMapState& st = world_map_state();
  BlockView g = field_context().script_globals;
  if (area == g.s16(kGlobEncounterArea) && st.encounter_kind_cache == static_cast<std::uint32_t>(kind) &&
      st.encounter_zone_cache == st.zone_state) {
    return;
  }
  st.encounter_kind_cache = static_cast<std::uint32_t>(kind);
  st.encounter_zone_cache = st.zone_state;
  const EncounterPick pick = encounter_pick(kind, st.zone_state);
  g.set_u8(kGlobEncounterKind, static_cast<std::uint8_t>(pick.kind));
  g.set_u16(kGlobEncounterStage, static_cast<std::uint16_t>(pick.stage));
  g.set_u16(kGlobEncounterArea, static_cast<std::uint16_t>(area));
  field_context().encounter_armed = 0;
  field_context().encounter_prepared = 0;
  resident_entries_free(1);
  const std::string line = "world: terrain " + std::to_string(kind) + " group " + std::to_string(area) + " stage " +
                           std::to_string(pick.stage);
  runtime::trace(line.c_str());
  if (world1) {
    int cls = -1;
    if (area >= 32 && area <= 40)
      cls = 1;
    else if (area >= 41 && area <= 44)
      cls = 2;
    else if (area == 45)
      cls = 3;
    else if (area >= 46 && area <= 47)
      cls = 4;
    else if (area == 48)
      cls = 9;
    if (cls >= 0) g.set_u8(kGlobAreaClass, static_cast<std::uint8_t>(cls));
  }
}

// ---- Walking ----

/// The camera-follow inputs of step 8: the turn input T and the second input P for the input angle a.
void follow_inputs(int a, std::int32_t& t, std::int32_t& p) {
  a &= kFullTurn - 1;
  if (a <= 383) {
    p = (512 - a) * 2;
    t = -2 * a;
  } else if (a <= 1279) {
    p = 0;
    t = -2 * a;
  } else if (a <= 1536) {
    p = 0;
    t = (2048 - a) * 2048 / 768;
  } else if (a <= 2047) {
    p = 2 * a - 3072;
    t = (2048 - a) * 2048 / 768;
  } else if (a == 2048) {
    p = 1024;
    t = 0;
  } else if (a <= 2559) {
    p = (2560 - a) * 2;
    t = (4194304 - 2048 * a) / 768;
  } else if (a <= 2816) {
    p = 0;
    t = (4194304 - 2048 * a) / 768;
  } else if (a <= 3712) {
    p = 0;
    t = (4096 - a) * 2;
  } else {
    p = 2 * a - 7168;
    t = (4096 - a) * 2;
  }
}

/// Steps 3 and 4: the obstacle probing and the clearance search; the movement direction, or false to stay.
bool choose_direction(const ControllerActor& a, int heading, int& direction) {
  const GroundPoint from = ground_point(a);
  const int side = field_atan2(60, 90);
  Obstacles obstacles;
  auto probe_into = [&](int angle) {
    const Probe p = probe(point_at(from, angle, kProbeDistance));
    if (!p.free()) obstacles.add(p);
    return p.free();
  };
  auto hits_record = [&](int offset) {
    const GroundPoint pt = point_at(from, a.angle + offset, kProbeDistance);
    for (int i = 0; i < obstacles.count; ++i) {
      if (inside(obstacles.items[static_cast<std::size_t>(i)].record, pt)) return true;
    }
    return false;
  };

  bool clearance = true;
  int offset = 0;
  for (int pass = 0; pass < kProbePasses; ++pass) {
    if (pass == 0) {
      bool any = false;
      for (const int angle : {heading, heading + side, heading - side}) {
        if (obstacles.full()) break;
        any = !probe_into(angle) || any;
      }
      if (!any) break;
    } else {
      if (probe_into(heading + offset)) break;
    }
    if (pass == kProbePasses - 1) {
      // After the last pass the actor moves along its probe direction without the clearance search.
      int unused = 0;
      if (!search(hits_record, unused)) return false;
      direction = heading + offset;
      clearance = false;
      break;
    }
    if (!search(hits_record, offset)) return false;
    if (obstacles.full()) break;
  }
  if (!clearance) return true;

  auto near_record = [&](int test) {
    const GroundPoint pt = point_at(from, a.angle + test, kProbeDistance);
    for (int i = 0; i < obstacles.count; ++i) {
      if (too_close(obstacles.items[static_cast<std::size_t>(i)].record, pt)) return true;
    }
    return false;
  };
  int result = 0;
  if (!search(near_record, result)) return false;
  direction = a.angle + result;
  return true;
}

}  // namespace

std::uint8_t controller_sink(const GroundRecord& record, Whole ground_height) {
  const std::int32_t ground = ground_height.value;
  if ((record.attribute & kAttrSinkCorner) != 0) {
    // The lowest corner of the polygon (y grows downward); a missing first vertex counts as the ground.
    std::int32_t largest = record.vertices[0] == nullptr ? ground : world_vertex_at(record.vertices[0]).y;
    const int n = vertex_count(record);
    for (int i = 1; i < n; ++i) {
      if (record.vertices[static_cast<std::size_t>(i)] == nullptr) continue;
      largest = std::max<std::int32_t>(largest, world_vertex_at(record.vertices[static_cast<std::size_t>(i)]).y);
    }
    const auto sink = static_cast<std::uint8_t>(low32((std::int64_t{largest} - ground) * 32 / 250));
    return std::min<std::uint8_t>(sink, 32);
  }
  return (record.attribute & kAttrSinkFull) != 0 ? 32 : 0;
}

void world_walk_step(ControllerActor* actor, int is_camera, int m) {
  if (actor == nullptr || field_context().frames_this_tick == 0) return;
  ControllerActor& a = *actor;
  const std::int32_t n = field_context().frames_this_tick;
  const bool no_running = field_flag(kFlagNoRunning);
  const bool mount = field_flag(kFlagRidesMount);
  const LeaderInput& input = leader_input();

  // 1. Speed.
  if (a.stick_mode != 0 && m != 0) {
    a.speed = low32(std::int64_t{a.base_speed} * m * 6 / 80);
    if (m >= 40 && !no_running) {
      a.flags |= actor_flag::kRunning;
    } else {
      a.flags &= ~actor_flag::kRunning;
    }
    if (mount) a.speed = runtime::wrap_mul(a.speed, 2);
  } else if (mount) {
    a.speed = runtime::wrap_mul(a.base_speed, 12);
  } else if (field_button_held(kButtonRun) && !no_running) {
    a.speed = runtime::wrap_mul(a.base_speed, 6);
    a.flags |= actor_flag::kRunning;
  } else {
    a.speed = runtime::wrap_mul(a.base_speed, 2);
    a.flags &= ~actor_flag::kRunning;
  }

  // 2. Heading.
  const int in = input_angle(a, m, input.stick[2], input.stick[3]);
  const std::array<std::int32_t, 4> saved = a.position;
  int heading = a.angle;
  bool advanced = false;
  if (in >= 0) {
    heading = world_view_heading() - in;
    a.angle = static_cast<std::int16_t>(heading);
    int direction = 0;
    // 3-4. Probing and the clearance search pick the direction, or keep the actor where it is.
    if (choose_direction(a, heading, direction)) {
      // 5. Step and wrap.
      a.angle = static_cast<std::int16_t>(direction);
      const std::int64_t dx = std::int64_t{a.speed} * psyq::fixed_cos(direction) / 1024 * n / 4096 * 1024;
      const std::int64_t dz = std::int64_t{a.speed} * psyq::fixed_sin(direction) / 1024 * n / 4096 * 1024;
      a.position[0] = wrap_once(wrap_add(a.position[0], low32(dx)), kWorldWrapX);
      a.position[2] = wrap_once(wrap_add(a.position[2], low32(dz)), kWorldWrapZ);
      advanced = dx != 0 || dz != 0;
    }
  }

  // 6. Both sides ahead must be free, else the step is taken back.
  auto restore = [&] {
    a.position = saved;
    a.angle = static_cast<std::int16_t>(heading);
    advanced = false;
  };
  bool restored = false;
  for (const int side : {kEighthTurn, -kEighthTurn}) {
    if (!probe(point_at(ground_point(a), a.angle + side, kSideDistance)).free()) {
      restore();
      restored = true;
      break;
    }
  }
  const Probe under = probe(ground_point(a));
  WorldMapState& st = world_map_state();
  st.roll = static_cast<std::int16_t>(toward_zero(st.roll, 8));
  st.last_ground = under.record;
  if (under.polygon()) {
    a.ground = under.height.value;
    a.sink = controller_sink(under.record, under.height);
    a.position[1] = from_whole(under.height).raw;
    if ((under.record.attribute & kAttrWalkable) == 0) {
      restore();
      restored = true;
    } else {
      if (advanced) {
        a.moved = 1;
        BlockView g = field_context().script_globals;
        g.set_u32(kGlobStepCounter,
                  static_cast<std::uint32_t>(wrap_add(g.s32(kGlobStepCounter), runtime::wrap_mul(a.speed, n))));
      }
      a.ground_plane = {st.last_normal[0], st.last_normal[1], st.last_normal[2], st.last_normal_pad};
      // 7. The encounter area of the ground.
      encounter_update(a, under.record.attribute);
    }
  }

  // 8. The camera follows the leader.
  if (is_camera != 0) {
    WorldBg* bg = world_bg();
    std::int32_t yaw = 0;
    std::int32_t damp = 0;
    if (a.moved != 0) {
      std::int32_t t = 0;
      std::int32_t p = 0;
      follow_inputs(in, t, p);
      if (a.base_speed != 0) {
        const std::int64_t div = std::int64_t{8} * a.base_speed;
        yaw = low32(std::int64_t{t} * a.speed / div);
        damp = low32(std::int64_t{p} * a.speed / div);
      }
    } else {
      a.speed = 0;
    }
    if (bg != nullptr) bg->follow_leader(a.pos(), yaw, damp, 0);
  }
  if (mount && (!advanced || restored)) a.moved = 1;
}

// ---- Vehicle flight ----

void vehicle_move_step(ControllerActor* actor, int is_camera, int m) {
  if (actor == nullptr || field_context().frames_this_tick == 0) return;
  ControllerActor& a = *actor;
  const std::int32_t n = field_context().frames_this_tick;
  const LeaderInput& input = leader_input();
  const std::array<std::int32_t, 4> saved = a.position;
  const std::int16_t saved_angle = a.angle;
  const std::uint16_t buttons = field_context().pad_held[0];
  const bool l1 = (buttons & pad_button::kL1) != 0;
  const bool r1 = (buttons & pad_button::kR1) != 0;
  const bool hover = field_button_held(kButtonHover);
  const bool accelerate = field_button_held(kButtonAccelerate);
  const int dir = pad_direction();
  const bool dpad = dir >= 0;

  // Steering input: h (0 = away from the camera) and its lateral part g.
  int h = 0;
  bool steering = false;
  if (a.stick_mode != 0) {
    if (m != 0) {
      h = field_atan2(input.stick[3], input.stick[2]) + kQuarterTurn;
      steering = true;
    }
  } else if (dpad) {
    h = dir * kEighthTurn;
    steering = true;
  }
  while (h > kHalfTurn) h -= kFullTurn;
  while (h < -kHalfTurn) h += kFullTurn;
  int g = h;
  if (h >= 1024) {
    g = kHalfTurn - h;
  } else if (h < -1023) {
    g = -kHalfTurn - h;
  }
  a.turn = toward_zero(a.turn, 1536);
  int o = g / 2;
  if (l1) o = -512;
  if (r1) o = 512;
  const std::int32_t t = std::abs(64 * o);

  int direction = a.angle;
  if (!hover) {
    if (std::abs(a.turn) < t) a.turn = std::clamp(a.turn - 5 * o, -t, t);
    const std::int32_t c = a.climb;
    a.climb = toward_zero(c, 4096);
    if (steering) {
      const bool k = h > 1152;
      const bool l = h < -1023 || h >= 1024;
      if (c <= -4096) {
        if (k)
          a.climb = std::max(c - 0x4000, -kClimbLimit);
        else if (!l)
          a.climb = c + 0x6000;
      } else if (c < 4096) {
        if (k)
          a.climb = -0x5000;
        else if (!l)
          a.climb = 0x5000;
      } else {
        if (k)
          a.climb = c - 0x6000;
        else if (!l)
          a.climb = std::min(c + 0x4000, kClimbLimit);
      }
    }
    a.position[1] = wrap_add(saved[1], a.climb);
    if (accelerate) {
      a.thrust = std::min(a.thrust + 312, 3896);
    } else {
      a.thrust -= 200;
      if (a.thrust > 4096) a.thrust = 3896;
    }
    if (a.thrust < 0) {
      a.thrust = 0;
      a.speed = 0;
    }
    a.speed = low32(std::int64_t{a.thrust} * a.base_speed / 4096 * 32);
  } else {
    a.climb = toward_zero(a.climb, 4096);
    a.position[1] = wrap_add(a.position[1], a.climb);
    if (dpad && a.climb != 0) {
      a.thrust = std::min(a.thrust + 312, 1727);
    } else if (!dpad && m == 0) {
      a.thrust = 0;
    } else {
      const std::int32_t mm = dpad ? 80 : m;
      a.thrust = std::min(std::min(a.thrust + 512, mm * 4096 / 170) - 200, 4096);
      if (a.thrust < 0) a.thrust = 0;
    }
    a.speed = low32(std::int64_t{a.thrust} * a.base_speed / 4096 * 32);
    direction = world_view_heading() - h;
  }

  // 5. Advance and wrap.
  const std::int64_t dx = std::int64_t{psyq::fixed_cos(direction)} * a.speed / 64 * n / 4096 * 64;
  const std::int64_t dz = std::int64_t{psyq::fixed_sin(direction)} * a.speed / 64 * n / 4096 * 64;
  a.position[0] = wrap_once(wrap_add(a.position[0], low32(dx)), kWorldWrapX);
  a.position[2] = wrap_once(wrap_add(a.position[2], low32(dz)), kWorldWrapZ);

  // 6. The ground 60 units ahead keeps the vehicle between 100 units above it and the ceiling.
  const Probe p = probe(point_at(ground_point(a), a.angle + kEighthTurn, kSideDistance));
  bool restored = false;
  auto take_back = [&] {
    a.position = saved;
    a.angle = saved_angle;
    restored = true;
  };
  // U: the lowest height allowed, 100 units above the ground (y grows downward).
  auto lowest_over = [](Whole ground) { return from_whole(ground - kGroundClearance); };
  auto keep_above = [&](Whole ground) {
    const Fx12 u = lowest_over(ground);
    if (u < Fx12{a.position[1]}) {
      a.position[1] = u.raw;
      a.climb = 0;
    }
  };
  auto below_ceiling = [&] {
    if (Fx12{a.position[1]} < kCeiling) {
      a.position[1] = kCeiling.raw;
      a.climb = 0;
    }
  };
  if (p.polygon()) {
    const bool no_fly = p.record.attribute >= kAttrNoFly && (p.record.attribute & kAttrWalkable) == 0;
    a.ground = p.height.value;
    if (no_fly || p.record.missing != 0) {
      take_back();
      const Fx12 u = lowest_over(p.height);
      if (Fx12{a.position[1]} < kCeiling) {
        a.climb = 0;
        a.position[1] = (u <= kCeiling ? u : kCeiling).raw;
      } else if (u < Fx12{a.position[1]}) {
        a.position[1] = u.raw;
        a.climb = 0;
      }
    } else {
      below_ceiling();
      keep_above(p.height);
    }
  } else {
    if (p.record.missing != 0) take_back();
    if (a.ground != kGroundUnknown) {
      below_ceiling();
      keep_above(Whole{a.ground});
    } else {
      if (Fx12{a.position[1]} < kCeiling) {
        a.position[1] = kCeiling.raw;
        a.climb = 0;
      } else if (Fx12{a.position[1]} > kLowestOverNothing) {
        a.position[1] = kLowestOverNothing.raw;
        a.climb = 0;
      }
      a.ground = 0;
    }
  }

  // 7. Roll.
  WorldMapState& st = world_map_state();
  bool centre = true;
  std::int32_t roll = st.roll;
  if (accelerate && !hover && !restored) {
    if (h > 512 && h <= 1152) {
      const std::int32_t limit = (l1 || r1) ? 80 : 72;
      roll = std::clamp(roll - 2, -limit, limit);
      centre = false;
    } else if (l1 || r1) {
      if (r1) roll -= 2;
      if (l1) roll += 2;
      roll = std::clamp(roll, -80, 80);
    } else if (roll > 72) {
      roll = 64;
    } else if (roll < -72) {
      roll = -64;
    } else {
      roll = toward_zero(roll, 8);
    }
  } else {
    roll = toward_zero(roll, 8);
  }
  st.roll = static_cast<std::int16_t>(roll);
  st.last_ground = p.record;
  if (is_camera == 0) return;

  // 8. Auto-centre: without steering the camera turns back behind the vehicle.
  if (centre && h == 0 && !l1 && !r1) {
    const std::int32_t y = fold_heading(a.angle - world_view_heading()) * 4096 / n;
    if (std::abs(a.turn) <= 8191) {
      a.turn = std::clamp(y, -8192, 8192);
    } else if (y == 0 || (y < 0) != (a.turn < 0)) {
      a.turn = y;
    }
  }

  // 9. The camera follows the vehicle.
  if (WorldBg* bg = world_bg(); bg != nullptr) bg->follow_leader(a.pos(), a.turn, a.climb, 1);

  // 10. Bank.
  const std::int32_t heading = world_view_heading();
  if (hover || o == 0) {
    a.bank = -fold_heading(heading - a.angle);
    return;
  }
  const std::int32_t s = (t / 64) * 5 / 6;
  if (o > 20 && o <= 2027) {
    if (a.bank >= -s) a.bank = std::max(a.bank - 32, -s);
  } else if (o < -20) {
    if (a.bank <= s) a.bank = std::min(a.bank + 32, s);
  }
  a.angle = static_cast<std::int16_t>(heading + a.bank);
}

// ---- Motion slot ----

namespace {

void ground_settle(ControllerActor& a) {
  world_actor_ground(&a);
  a.position[1] = from_whole(Whole{a.ground}).raw;
}

/// Step 6 of the motion slot: the stall count and the patrol bounce.
void stall(ControllerActor& a, std::int32_t n) {
  if (a.moved != 0) {
    a.stuck_frames = 0;
    return;
  }
  a.stuck_frames = static_cast<std::int16_t>(a.stuck_frames + n);
  actor_patrol_bounce(a);
}

void controller_screen_move(ControllerActor& a, std::int32_t n) {
  a.move_left = static_cast<std::uint16_t>(a.move_left - n);
  const auto left = static_cast<std::int16_t>(a.move_left);
  if (left <= 0) {
    a.move_kind = move_kind::kNone;
    a.screen_pos = {static_cast<std::int16_t>(a.move_target[0]), static_cast<std::int16_t>(a.move_target[1])};
    return;
  }
  // move_frames comes from a script; 0 would have ended the move above, a negative count interpolates nothing.
  const std::int64_t total = a.move_frames > 0 ? a.move_frames : 1;
  const std::int64_t elapsed = total - left;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::int64_t start = a.move_step[i];
    const std::int64_t span = std::int64_t{a.move_target[i]} - start;
    a.screen_pos[i] = static_cast<std::int16_t>(start + span * elapsed / total);
  }
}

/// One tick of a 3D (mode 1) or ground (mode 2) move.
void controller_line_move(ControllerActor& a, std::int32_t n) {
  const std::uint8_t mode = a.move_kind;
  const std::int64_t dx = wrap_sub(a.move_target[0], a.position[0]) / 128;
  const std::int64_t dy = mode == move_kind::kStraight ? wrap_sub(a.move_target[1], a.position[1]) / 128 : 0;
  const std::int64_t dz = wrap_sub(a.move_target[2], a.position[2]) / 128;
  const int heading = field_atan2(static_cast<std::int32_t>(dz), static_cast<std::int32_t>(dx));
  const std::int64_t distance = field_sqrt_wide(dx * dx + dy * dy + dz * dz);

  if (mode == move_kind::kFloor && (a.flags & actor_flag::kSteers) != 0) {
    const int side = field_atan2(60, 90);
    for (const int angle : {heading, heading + side, heading - side}) {
      const Probe p = probe(point_at(ground_point(a), angle, kProbeDistance));
      if (p.record.missing != 0 || (p.polygon() && (p.record.attribute & kAttrWalkable) == 0)) {
        a.move_kind = move_kind::kNone;
        return;
      }
    }
  }
  const std::int64_t s = std::int64_t{a.speed} * n;
  const bool ended = s / 256 >= distance;
  if (ended) a.move_kind = move_kind::kNone;

  std::array<std::int64_t, 3> step{};
  if (dy == 0) {
    step = {s / 256 * psyq::fixed_cos(heading) / 16, 0, s / 256 * psyq::fixed_sin(heading) / 16};
  } else if (distance != 0) {
    // The unit direction (1.12) scaled to s / 256, as the flat case.
    for (std::size_t i = 0; i < 3; ++i) {
      const std::int64_t d = i == 0 ? dx : (i == 1 ? dy : dz);
      step[i] = s / 256 * (d * 4096 / distance) / 16;
    }
  }
  const bool zero = step[0] == 0 && step[1] == 0 && step[2] == 0;

  if (zero) {
    a.moved = 0;
    if (mode == move_kind::kFloor) ground_settle(a);
  } else if (!ended) {
    for (std::size_t i = 0; i < 3; ++i) a.position[i] = wrap_add(a.position[i], low32(step[i]));
    if (a.face_move != 0) a.angle = a.move_angle;
    a.moved = a.wait_kind == wait_kind::kMoveB ? 1 : mode;
    if (mode == move_kind::kStraight) {
      a.stuck_frames = 0;
      return;
    }
    ground_settle(a);
  } else {
    if (a.face_move != 0) a.angle = a.move_angle;
    a.position[0] = a.move_target[0];
    a.position[2] = a.move_target[2];
    if (mode == move_kind::kStraight) {
      a.position[1] = a.move_target[1];
      if (a.wait_kind == wait_kind::kMoveB) {
        a.moved = 1;
        a.stuck_frames = 0;
        return;
      }
      a.moved = 0;
    } else {
      a.moved = a.wait_kind == wait_kind::kMoveB ? 1 : 0;
      ground_settle(a);
    }
  }
  stall(a, n);
}

}  // namespace

void world_controller_motion(Actor* actor) {
  ControllerActor* c = as_controller(actor);
  if (c == nullptr) return;
  const std::int32_t n = field_context().frames_this_tick;
  if (n == 0) return;
  if ((c->flags & actor_flag::kScreenSpace) != 0) {
    controller_screen_move(*c, n);
    stall(*c, n);
    return;
  }
  if (c->move_kind == move_kind::kStraight || c->move_kind == move_kind::kFloor) controller_line_move(*c, n);
}

void world_controller_move(Actor* actor, int is_camera) {
  ControllerActor* c = as_controller(actor);
  if (c == nullptr || field_context().frames_this_tick == 0) return;
  c->moved = 0;
  const LeaderInput& input = leader_input();
  const std::int32_t sx = input.stick[2];
  const std::int32_t sy = input.stick[3];
  c->stick_mode = input.stick_valid ? 1 : 0;
  if (sx == 0 && sy == 0) c->stick_mode = 0;
  const auto m = static_cast<int>(
      std::min<std::int64_t>(std::max(std::abs(std::int64_t{sx}), std::abs(std::int64_t{sy})), INT32_MAX));
  if (field_flag(kFlagRidesVehicle)) {
    vehicle_move_step(c, is_camera, m);
  } else {
    world_walk_step(c, is_camera, m);
  }
  actor_anim_advance(c);
}

void world_controller_follow(Actor* actor) {
  if (actor == nullptr) return;
  if (actor_slot_of(actor) == field_context().script_globals.s16(kGlobControlSlot)) return;
  if (WorldBg* bg = world_bg(); bg != nullptr) bg->follow_leader(actor->pos(), 0, 0, 0);
}

// ---- Operations table and construction ----

const ActorOps& world_controller_ops() {
  static const ActorOps ops{world_controller_draw, world_controller_move, world_controller_follow,
                            world_controller_motion};
  return ops;
}

bool is_controller_actor(const Actor* actor) { return actor != nullptr && actor->ops == &world_controller_ops(); }

ControllerActor* as_controller(Actor* actor) {
  return is_controller_actor(actor) ? static_cast<ControllerActor*>(actor) : nullptr;
}

const ControllerActor* as_controller(const Actor* actor) {
  return is_controller_actor(actor) ? static_cast<const ControllerActor*>(actor) : nullptr;
}

std::unique_ptr<ControllerActor> controller_actor_alloc() { return std::make_unique<ControllerActor>(); }

void controller_reset(ControllerActor* actor) {
  if (actor == nullptr) return;
  actor->face_move = 1;
  actor->world_scale = {kWorldSpriteScale, kWorldSpriteScale};
  actor->depth_bias = 0;
  actor->ground = kGroundUnknown;
  actor->climb = 0;
  actor->turn = 0;
}

namespace {
void controller_base(ControllerActor* actor) {
  actor_init_base(actor);
  actor->ops = &world_controller_ops();
  actor_set_defaults(actor);
}
}  // namespace

void controller_actor_init(ControllerActor* actor) {
  if (actor == nullptr) return;
  controller_base(actor);
  controller_reset(actor);
}

void controller_actor_init_at_screen(ControllerActor* actor, int x, int y, int layer, int model) {
  if (actor == nullptr) return;
  controller_base(actor);
  actor_place_screen(actor, model, x, y, layer);
}

void controller_actor_init_placed(ControllerActor* actor, int model, const WholePoint& position, int angle, int layer,
                                  int talk_entry, int pickpocket_entry, std::uint32_t flags) {
  if (actor == nullptr) return;
  controller_base(actor);
  actor_place(actor, model, position, angle, layer, talk_entry, pickpocket_entry, flags);
  controller_reset(actor);
}

}  // namespace kv::game::field
