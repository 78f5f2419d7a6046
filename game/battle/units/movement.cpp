/*
 * Steers battle units across the stage and supplies the distance, direction and aiming arithmetic
 * this needs. Walking runs in layers: next_move_point picks a point with a free straight line to
 * it, walk_to_target turns that into a heading plus a detour angle, and unit_move_on_stage answers
 * whether a step at that angle is blocked and where. The detour lasts between frames in
 * turn_remainder, look_ahead and walk_ticks, which head_for_destination resets for a new walk.
 * Coordinates are 1.12 fixed point and y grows downward, so a higher floor has a smaller y.
 */
#include "game/battle/units/movement.h"

#include <algorithm>
#include <cstdlib>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

using runtime::console_div;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_neg;
using runtime::wrap_shl;
using runtime::wrap_sub;

namespace {

using runtime::kFx12One;
constexpr std::int32_t kWidthStep = 2 * kFx12One;   // half_width and half_depth count 2.0 per step
constexpr std::int32_t kHeightStep = 4 * kFx12One;  // height counts 4.0 per step
constexpr std::int32_t kCellSize = 0x190000;    // obstacles are cut into cells of 400.0
constexpr std::int32_t kSweptLimit = 20000 * kFx12One;
constexpr std::int32_t kSweptMargin = 300 * kFx12One;
// Angles count 4096 to a full turn, so a detour is searched in steps of about 9.9 degrees.
constexpr std::int32_t kTurnStep = 113;
// Starting from 0, a search to one side tries 113, 226 and so on up to 2260, which is 20 steps or
// nearly 199 degrees; 2373 is past the limit and ends it.
constexpr std::int32_t kTurnLimit = 2275;
constexpr std::int32_t kWalkTickLimit = 600;
constexpr std::int16_t kLookAheadReset = 32;
constexpr std::uint32_t kStraightMove = kMoveParty | kMoveEnemies | kMoveVolumes;

// The integer part of a - b as a signed 16-bit value.
std::int32_t part(std::int32_t a, std::int32_t b) { return static_cast<std::int16_t>(sra(wrap_sub(a, b), 12)); }

std::int32_t sq(std::int32_t v) { return wrap_mul(v, v); }

// battle_sqrt of the summed squares of the integer parts of (a - b) over x, (y when with_y) and z.
std::int32_t integer_distance(std::int32_t ax, std::int32_t ay, std::int32_t az, std::int32_t bx, std::int32_t by,
                              std::int32_t bz, bool with_y) {
  // The shift in part rounds down, so a difference of 1.9 counts as 1 but -0.1 counts as -1.
  // Swapping a and b can therefore change the result slightly, and differences of 32768 whole
  // units or more wrap around.
  std::int32_t sum = wrap_add(sq(part(ax, bx)), sq(part(az, bz)));
  if (with_y) sum = wrap_add(sum, sq(part(ay, by)));
  return battle_sqrt(sum);
}

std::int32_t at_least_one(std::int32_t n) { return n == 0 ? 1 : n; }

std::int32_t distance3(const Vec4& a, const Vec4& b) {
  return wrap_shl(integer_distance(a[0], a[1], a[2], b[0], b[1], b[2], true), 12);
}

// An axis-aligned box: x0..x1, top y0..bottom y1, front z0..back z1.
struct Box {
  std::int32_t x0, x1, y0, y1, z0, z1;
};

struct Interval {
  std::int32_t lo, hi;
};

// The axis test of Collider::overlap_units with s the first interval.
bool axis_overlap(Interval s, Interval b) {
  return (b.lo <= s.lo && s.lo < b.hi) || (b.lo < s.hi && s.hi < b.hi) || (s.lo <= b.lo && s.hi >= b.hi);
}

bool strictly_inside(std::int32_t x, std::int32_t y, std::int32_t z, const Box& c) {
  return c.x0 < x && x < c.x1 && c.y0 < y && y < c.y1 && c.z0 < z && z < c.z1;
}

struct P3 {
  std::int32_t x, y, z;
};

// Signed side of p against the plane through o spanned by the integer parts of e1 and e2, positive on the side
// of the reference point ref; a plane with parallel edge vectors gives 0.
bool plane_passes(const P3& o, const P3& e1_to, const P3& e2_to, const P3& p, const P3& ref) {
  // The normal is a product of two 16-bit differences and is multiplied by a third one below,
  // which overflows 32 bits; hence the 64-bit values.
  const std::int64_t ax = part(e1_to.x, o.x), ay = part(e1_to.y, o.y), az = part(e1_to.z, o.z);
  const std::int64_t bx = part(e2_to.x, o.x), by = part(e2_to.y, o.y), bz = part(e2_to.z, o.z);
  const std::int64_t nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
  const auto side = [&](const P3& q) { return nx * part(q.x, o.x) + ny * part(q.y, o.y) + nz * part(q.z, o.z); };
  const std::int64_t t = side(p);
  // A point exactly on the plane passes, as does one tested against a degenerate plane or a
  // reference point lying in the plane, so such a plane cannot reject a cell.
  if (t == 0) return true;
  const std::int64_t r = side(ref);
  if (r == 0) return true;
  return (t > 0) == (r > 0);
}

// The swept-solid test of a cell between the grown boxes A' and B' (A has the smaller left x).
bool swept_solid_blocks(const Box& a, const Box& b, const P3& p) {
  // The centre of A lies inside the swept solid, so it tells plane_passes which side of a slanted
  // plane is the inner one.
  const P3 ac{a.x0 + (a.x1 - a.x0) / 2, a.y0 + (a.y1 - a.y0) / 2, a.z0 + (a.z1 - a.z0) / 2};
  const bool b_front = a.z0 >= b.z0;  // B lies toward smaller z
  // The z of the "near" and "far" corners: front/back exchange roles when B lies toward larger z.
  const std::int32_t az_n = b_front ? a.z0 : a.z1, az_f = b_front ? a.z1 : a.z0;
  const std::int32_t bz_n = b_front ? b.z0 : b.z1;
  // (1) top plane, (2) bottom plane.
  for (const bool top : {true, false}) {
    // Three corners span the plane: two diagonal ones of A and one of B. It tilts when the boxes
    // differ in height, as they do when the unit steps up.
    const std::int32_t ya = top ? a.y0 : a.y1, yb = top ? b.y0 : b.y1;
    if (!plane_passes({a.x0, ya, az_n}, {a.x1, ya, az_f}, {b.x0, yb, bz_n}, p, ac)) return false;
  }
  // (3) x = the left side of A'.
  if (part(p.x, a.x0) < 0) return false;
  // (4) the plane through the left near vertical edges of A' and B'.
  if (!plane_passes({a.x0, a.y0, az_n}, {a.x0, a.y1, az_n}, {b.x0, b.y0, bz_n}, p, ac)) return false;
  // (5) z = the near side of B'.
  if (b_front ? part(p.z, b.z0) < 0 : part(p.z, b.z1) > 0) return false;
  // (6) x = the right side of B'.
  if (part(p.x, b.x1) > 0) return false;
  // (7) the plane through the right far vertical edges of A' and B'.
  const std::int32_t bz_f = b_front ? b.z1 : b.z0;
  if (!plane_passes({a.x1, a.y0, az_f}, {a.x1, a.y1, az_f}, {b.x1, b.y0, bz_f}, p, ac)) return false;
  // (8) z = the far side of A'.
  if (b_front ? part(p.z, a.z1) > 0 : part(p.z, a.z0) < 0) return false;
  // The solid is convex, so a point that passes the top, the bottom and the six side planes is
  // inside it.
  return true;
}

Box grown(const Box& b, std::int32_t gx, std::int32_t gy, std::int32_t gz) {
  return {b.x0 - gx, b.x1 + gx, b.y0 - gy, b.y1 + gy, b.z0 - gz, b.z1 + gz};
}

struct SweptBoxes {
  Box a, b;
  Box range;
};

// Tests one obstacle (x0..x1, top y0..bottom y1, z0..z1) cell by cell; true with the blocking point.
bool obstacle_blocks(const Unit& unit, const SweptBoxes& s, const Box& ob, std::int32_t out_y, runtime::Fx12 reach,
                     Vec4& out) {
  const auto cells = [](std::int32_t lo, std::int32_t hi) {
    const std::int64_t size = std::int64_t{hi} - lo;
    // Rounding down makes cells at least 400.0 long once an obstacle is that long: 1000.0 gives n
    // = 2 and cells of 500.0. Smaller obstacles stay one cell.
    std::int64_t n = size / kCellSize;
    if (n == 0) n = 1;
    return std::pair<std::int64_t, std::int64_t>{size, n};
  };
  const auto [sx, nx] = cells(ob.x0, ob.x1);
  const auto [sz, nz] = cells(ob.z0, ob.z1);
  const std::int32_t ycentre = ob.y0 + (ob.y1 - ob.y0) / 2;
  const std::int32_t half_y = (ob.y1 - ob.y0) / 2;
  for (std::int64_t jz = 0; jz < nz; ++jz) {
    // Multiplying before dividing, in 64 bits, gives neighbouring cells the same shared edge, so
    // the division leaves no gaps and the last cell ends exactly at the obstacle's end.
    const auto cz0 = static_cast<std::int32_t>(ob.z0 + jz * sz / nz);
    const auto cz1 = static_cast<std::int32_t>(ob.z0 + (jz + 1) * sz / nz);
    for (std::int64_t jx = 0; jx < nx; ++jx) {
      const auto cx0 = static_cast<std::int32_t>(ob.x0 + jx * sx / nx);
      const auto cx1 = static_cast<std::int32_t>(ob.x0 + (jx + 1) * sx / nx);
      const std::int32_t cx = cx0 + (cx1 - cx0) / 2, cz = cz0 + (cz1 - cz0) / 2;
      // Reach is measured to the cell centre in the x-z plane, so one long wall can block with its
      // near cells while its far cells are ignored.
      if (flat_distance({cx, 0, cz}, {unit.x, unit.y, unit.z}) > reach) continue;
      const Box cell{cx0, cx1, ob.y0, ob.y1, cz0, cz1};
      if (!axis_overlap({s.range.x0, s.range.x1}, {cell.x0, cell.x1})) continue;
      if (!axis_overlap({s.range.z0, s.range.z1}, {cell.z0, cell.z1})) continue;
      if (!axis_overlap({s.range.y0, s.range.y1}, {cell.y0, cell.y1})) continue;
      // Cheap test first: a lower or upper corner of either box inside the cell settles it without
      // the plane tests.
      bool blocks = strictly_inside(s.a.x0, s.a.y0, s.a.z0, cell) || strictly_inside(s.a.x1, s.a.y1, s.a.z1, cell) ||
                    strictly_inside(s.b.x0, s.b.y0, s.b.z0, cell) || strictly_inside(s.b.x1, s.b.y1, s.b.z1, cell);
      if (!blocks) {
        // Growing both boxes by half the cell's size lets the cell be tested as a single point,
        // its centre. A cell 500.0 wide adds 250.0 on the left and right.
        const std::int32_t gx = (cx1 - cx0) / 2, gz = (cz1 - cz0) / 2;
        blocks = swept_solid_blocks(grown(s.a, gx, half_y, gz), grown(s.b, gx, half_y, gz), {cx, ycentre, cz});
      }
      if (blocks) {
        // The answer is the centre of the first blocking cell in z then x order, which need not be
        // the nearest one. Callers derive the turning side and the remaining reach from it.
        out = {cx, out_y, cz, 0};
        return true;
      }
    }
  }
  return false;
}

// The approach point search of next_move_point steps 4 to 6. `tried` holds the last point tried.
bool search_approach(Unit& unit, Vec4& out, Vec4& tried) {
  Unit& t = *unit.target;
  // Whole units between the two centres: box half sizes count 2.0 per step. A keep_distance of 50
  // with half widths of 10 and 15 gives 50 + 20 + 30 = 100.
  const std::int32_t gap = wrap_shl(unit.keep_distance + 2 * t.half_width + 2 * unit.half_width, 12);
  // Side 1 means the far side of the target as seen now. It is stored as 2 (left) or 3 (right) so
  // that the choice does not flip once the unit has passed the target.
  if (unit.approach_side == 1) unit.approach_side = t.x < unit.x ? 2 : 3;
  const bool unit_left = unit.x < t.x;
  std::int32_t px = 0;
  switch (unit.approach_side) {
    case 2:
      px = wrap_sub(t.x, gap);
      break;
    case 3:
      px = wrap_add(t.x, gap);
      break;
    default:
      px = unit_left ? wrap_sub(t.x, gap) : wrap_add(t.x, gap);
      break;
  }
  // A hovering unit keeps its own height; a walking one aims at the floor under the target.
  const std::int32_t py = unit.hovering != 0 ? unit.y : t.floor_below().raw;
  const auto free_to = [&](std::int32_t x, std::int32_t z) {
    tried = {x, py, z, 0};
    return unit.test_move({wrap_sub(x, unit.x), wrap_sub(py, unit.y), wrap_sub(z, unit.z)}, kStraightMove) == nullptr;
  };
  for (int pass = 0; pass < 2; ++pass) {
    if (free_to(px, t.z)) {
      out = tried;
      return true;
    }
    for (int tries = 0; tries < 12; ++tries) {
      const int o = tries / 2 + 1;
      // Tries alternate between +z and -z with growing offsets, which stay below the sum of both
      // half depths so the unit still lines up with part of the target. Half depths of 10 and 25
      // allow offsets of 20, 40 and 60; the fourth (40 >= 35) stops.
      if (o * unit.half_depth >= unit.half_depth + t.half_depth) break;
      const std::int32_t off = wrap_mul(o * 2 * unit.half_depth, kFx12One);
      const std::int32_t z = (tries % 2) == 0 ? wrap_add(t.z, off) : wrap_sub(t.z, off);
      if (free_to(px, z)) {
        out = tried;
        return true;
      }
    }
    // With side 0 the unit's own side of the target is tried first and the opposite side second. A
    // fixed side gets a single pass.
    if (unit.approach_side != 0 || pass != 0) break;
    px = unit_left ? wrap_add(t.x, gap) : wrap_sub(t.x, gap);
  }
  return false;
}

bool straight_move_free(Unit& unit, const Vec4& to) {
  return unit.test_move({wrap_sub(to[0], unit.x), wrap_sub(to[1], unit.y), wrap_sub(to[2], unit.z)}, kStraightMove) ==
         nullptr;
}

void step_along(Unit& unit, std::int32_t angle, std::int32_t& vx, std::int32_t& vz) {
  // The table value is 1.12, so the shift brings the product back to the scale of speed. The
  // product wraps once speed reaches 524288 raw.
  vx = sra(wrap_mul(unit.speed, battle_cos(angle)), 12);
  vz = sra(wrap_mul(unit.speed, battle_sin(angle)), 12);
}

}  // namespace

runtime::Fx12 point_distance(const psyq::LongVector& a, const psyq::LongVector& b) {
  return runtime::from_whole(runtime::Whole{integer_distance(a.x, a.y, a.z, b.x, b.y, b.z, true)});
}

runtime::Fx12 flat_distance(const psyq::LongVector& a, const psyq::LongVector& b) {
  return runtime::from_whole(runtime::Whole{integer_distance(a.x, a.y, a.z, b.x, b.y, b.z, false)});
}

void direction_unit(Vec4& out, const Vec4& from, const Vec4& to) {
  const std::int32_t n = at_least_one(integer_distance(from[0], from[1], from[2], to[0], to[1], to[2], true));
  // A raw 1.12 difference over a whole distance leaves a 1.12 fraction. For 300.0 on x and 400.0
  // on z, n is 500 and x becomes 1228800 / 500, about 0.6. Points that count as 0 apart divide by
  // 1 instead.
  out = {console_div(wrap_sub(to[0], from[0]), n), console_div(wrap_sub(to[1], from[1]), n),
         console_div(wrap_sub(to[2], from[2]), n), 0};
}

void direction_flat_unit(Vec4& out, const Vec4& from, const Vec4& to) {
  const std::int32_t n = at_least_one(integer_distance(from[0], from[1], from[2], to[0], to[1], to[2], false));
  out = {console_div(wrap_sub(to[0], from[0]), n), 0, console_div(wrap_sub(to[2], from[2]), n), 0};
}

void direction_flat(Vec4& out, const Vec4& from, const Vec4& to, runtime::Whole whole_speed) {
  const std::int32_t speed = whole_speed.value;
  const std::int32_t n = at_least_one(integer_distance(from[0], from[1], from[2], to[0], to[1], to[2], false));
  // Dividing first keeps the product within 32 bits, at the price of multiplying the rounding loss
  // by speed.
  out = {wrap_mul(speed, console_div(wrap_sub(to[0], from[0]), n)), 0,
         wrap_mul(speed, console_div(wrap_sub(to[2], from[2]), n)), 0};
}

void step_toward(Vec4& out, const Vec4& from, const Vec4& to, runtime::Whole whole_speed) {
  const std::int32_t speed = whole_speed.value;
  const std::int32_t n = at_least_one(integer_distance(from[0], from[1], from[2], to[0], to[1], to[2], true));
  out = {wrap_mul(speed, console_div(wrap_sub(to[0], from[0]), n)),
         wrap_mul(speed, console_div(wrap_sub(to[1], from[1]), n)),
         wrap_mul(speed, console_div(wrap_sub(to[2], from[2]), n)), 0};
}

void vector_angles(Vec4& out, const Vec4& v) {
  const std::int32_t yaw = battle_atan2(v[2], v[0]);
  // The cut to 16 bits keeps the squares in range but holds just components from -8.0 up to 8.0,
  // so this takes directions, not positions.
  const std::int32_t vx = static_cast<std::int16_t>(v[0]);
  const std::int32_t vz = static_cast<std::int16_t>(v[2]);
  const std::int32_t n = battle_sqrt(wrap_add(sq(vx), sq(vz)));
  out = {battle_atan2(v[1], n), yaw, 0, 0};
}

std::int32_t random_between(std::int32_t a, std::int32_t b) {
  // Equal bounds would make the modulo divide by zero. This path draws no random number, so the
  // random sequence does not advance.
  if (a == b) return b;
  // Unsigned subtraction gives the right span even where the signed difference would overflow.
  // With b above a the result excludes b: (-1024, 1024) yields -1024 to 1023.
  const std::uint32_t span = b > a ? static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(a)
                                   : static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + runtime::rng_next() % span);
}

void random_point_near(Vec4& out, const Vec4& centre, runtime::Whole radius) {
  const std::int32_t r = radius.value;
  // A full turn of elevation with half a turn of yaw covers the sphere, since a negative cosine of
  // a flips the point to the opposite side. The order of the two draws decides which point a given
  // random sequence produces.
  const auto a = static_cast<std::int32_t>(runtime::rng_below(4096));
  const std::int32_t b = random_between(-1024, 1024);
  const std::int32_t ca = battle_cos(a);
  out = {wrap_add(centre[0], wrap_mul(r, sra(wrap_mul(ca, battle_cos(b)), 12))),
         wrap_sub(centre[1], wrap_mul(r, battle_sin(a))),
         wrap_add(centre[2], wrap_mul(r, sra(wrap_mul(ca, battle_sin(b)), 12))), 0};
}

runtime::Fx12 aim_at_unit(Vec4& out, const Unit& from, const Unit& to, runtime::Whole speed, std::int32_t kind) {
  const std::int32_t s = speed.value == 0 ? 1 : speed.value;
  // Flight time in 1.12 ticks from the horizontal distance alone: 240.0 at speed 10 takes 24.0
  // ticks.
  const std::int32_t t = console_div(flat_distance({from.x, from.y, from.z}, {to.x, to.y, to.z}).raw, s);
  // A unit is 4.0 tall per height step, so kind 1 aims halfway up and kind 2 at the top.
  const std::int32_t h = kind == 1   ? wrap_mul(to.height, 2 * kFx12One)
                         : kind == 2 ? wrap_mul(to.height, 4 * kFx12One)
                                     : 0;
  // The first term covers the height difference in whole ticks, at least one; the second cancels
  // gravity. A level flight of 24.0 ticks starts at -12.0, upward, and gravity of 1.0 per tick
  // brings it back to the same height.
  const std::int32_t vy =
      wrap_sub(console_div(wrap_sub(wrap_sub(to.y, h), from.y), t < kFx12One ? 1 : sra(t, 12)), console_div(t, 2));
  const std::int32_t n = at_least_one(integer_distance(from.x, from.y, from.z, to.x, to.y, to.z, false));
  out = {wrap_mul(s, console_div(wrap_sub(to.x, from.x), n)), vy, wrap_mul(console_div(wrap_sub(to.z, from.z), n), 24),
         0};
  return runtime::Fx12{t};
}

std::int32_t reach_speed_of(std::int32_t speed, runtime::Whole ticks, runtime::Fx12 height) {
  const std::int32_t n = ticks.value;
  const std::int32_t k = runtime::to_whole(height * 2).value;
  // With n = 11, height 12.5 and speed 3, k is 25, the root of 144 + 25 is 13 and the result is
  // (13 + 12) * 3 = 75.
  const std::int32_t r = wrap_mul(wrap_add(battle_sqrt(wrap_add(k, sq(n + 1))), n + 1), speed);
  if (r > 0) return r;
  // Second attempt with four more ticks when the first result is not positive; its result is
  // returned whatever its sign.
  return wrap_mul(wrap_add(battle_sqrt(wrap_add(sq(n + 5), k)), n + 5), speed);
}

std::int32_t Unit::reach_speed(runtime::Whole n, const Vec4* point) {
  return point == nullptr ? 0 : reach_speed_of(speed, n, runtime::Fx12{(*point)[1]});
}

std::int32_t PartyUnit::jump_reach(std::int32_t n, const Vec4& point) const {
  const std::int32_t m = n + 1;
  // Upward points have a negative y. With n = 9, y = -18.0 and speed 30, the root of 100 - 36 is
  // 8, so j is 60 and the reach 12. A point at or below the start gives no positive j, and the
  // result is then 1.
  const std::int32_t j = wrap_mul(wrap_sub(m, battle_sqrt(wrap_add(sq(m), sra(wrap_mul(point[1], 2), 12)))), speed);
  return j < 5 ? 1 : j / 5;
}

void unit_move_on_stage(Vec4& out, Unit& unit, runtime::Fx12 step_x, runtime::Fx12 step_z, runtime::Fx12 reach_fx) {
  const std::int32_t dx = step_x.raw, dz = step_z.raw, reach = reach_fx.raw;
  // Free is the default answer, so a return that has not overwritten out means the way is open.
  out = {kWayFreeX, 0, 0, 0};
  // 1. Step height.
  std::int32_t u = 0;
  std::int32_t y2 = unit.y;
  if (unit.ground_state == 0 && unit.hovering == 0) {
    // The floor is probed 32 ticks ahead. Only a rise counts: a floor 50.0 higher gives u = -50.0,
    // which lifts the far box over the step, while a drop leaves u at 0.
    const std::int32_t f = stage_floor_under(runtime::Fx12{wrap_add(unit.x, wrap_mul(32, dx))},
                                             runtime::Fx12{wrap_add(unit.z, wrap_mul(32, dz))})
                               .raw;
    const std::int32_t d = wrap_sub(f, unit.y);
    u = d <= 0 ? d : 0;
    y2 = wrap_add(unit.y, u);
  }
  // 2. Swept boxes.
  const std::int32_t hw2 = unit.half_width * kWidthStep, hd2 = unit.half_depth * kWidthStep;
  const std::int32_t ht4 = unit.height * kHeightStep;
  const std::int32_t k = unit.look_ahead;
  unit.stopped_at_edge = 0;
  // The near box already stands three ticks ahead, and the far box another look_ahead ticks beyond
  // it. A smaller look_ahead shortens the swept solid and lets the unit through tighter places.
  const std::int32_t bx = wrap_sub(wrap_add(unit.x, wrap_mul(3, dx)), 4 * kFx12One);
  const std::int32_t bz = wrap_sub(wrap_add(unit.z, wrap_mul(3, dz)), 4 * kFx12One);
  const Box current{bx - hw2, bx + hw2, wrap_sub(unit.y, ht4), unit.y, bz - hd2, bz + hd2};
  const std::int32_t sx = wrap_add(wrap_mul(dx, k), 8 * kFx12One), sz = wrap_add(wrap_mul(dz, k), 8 * kFx12One);
  const Box moved{current.x0 + sx, current.x1 + sx, wrap_add(current.y0, u), y2, current.z0 + sz, current.z1 + sz};
  // swept_solid_blocks relies on A being the box with the smaller left x, so a step to the left
  // swaps the two.
  SweptBoxes s{sx < 0 ? moved : current, sx < 0 ? current : moved, {}};
  const auto lo = [](std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    return std::min({kSweptLimit, a, b, c, d}) - kSweptMargin;
  };
  const auto hi = [](std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    return std::max({-kSweptLimit, a, b, c, d}) + kSweptMargin;
  };
  s.range = {lo(s.a.x0, s.a.x1, s.b.x0, s.b.x1), hi(s.a.x0, s.a.x1, s.b.x0, s.b.x1),
             lo(s.a.y0, s.a.y1, s.b.y0, s.b.y1), hi(s.a.y0, s.a.y1, s.b.y0, s.b.y1),
             lo(s.a.z0, s.a.z1, s.b.z0, s.b.z1), hi(s.a.z0, s.a.z1, s.b.z0, s.b.z1)};
  // 3. Obstacles: the other units in action, then the stage's obstacle volumes.
  if (unit.overlap_check == 0) {
    auto& g = battle_globals();
    std::array<Unit*, 12> units{};
    std::copy(g.party_units.begin(), g.party_units.end(), units.begin());
    std::copy(g.enemy_units.begin(), g.enemy_units.end(), units.begin() + 4);
    // The first obstacle found ends the search, in the order party, enemies, volumes, even if a
    // later one is nearer.
    for (Unit* o : units) {
      if (o == &unit || unit_is_out(o)) continue;
      const std::int32_t ow = o->half_width * kWidthStep, od = o->half_depth * kWidthStep;
      const Box ob{
          o->x - ow, o->x + ow, wrap_add(wrap_sub(o->y, o->height * kHeightStep), kFx12One), wrap_sub(o->y, kFx12One),
          o->z - od, o->z + od};
      if (obstacle_blocks(unit, s, ob, o->y, reach_fx, out)) return;
    }
    for (const StageVolume& v : stage_globals().volumes) {
      if (v.kind == kVolumeUnused) continue;
      const Box ob{v.x0, v.x1, v.y0, v.y1, v.z0, v.z1};
      if (obstacle_blocks(unit, s, ob, v.y0 + (v.y1 - v.y0) / 2, reach_fx, out)) return;
    }
  }
  // 4. Stage edges.
  const auto& area = stage_globals().area;
  const std::int32_t x0 = area[kAreaXMin], x1 = area[kAreaXMax];
  const std::int32_t zmin = area[kAreaZMin] - hd2 - 4 * kFx12One, zmax = area[kAreaZMax] + hd2 + 4 * kFx12One;
  const auto outside = [&](std::int32_t cx, std::int32_t cz) { return cx < x0 || cx > x1 || cz < zmin || cz > zmax; };
  // Two opposite corners per box are enough, because the boxes are axis-aligned.
  if (!outside(s.a.x0, s.a.z0) && !outside(s.a.x1, s.a.z1) && !outside(s.b.x0, s.b.z0) && !outside(s.b.x1, s.b.z1)) {
    return;
  }
  // Without a step there is no edge to pick, so the unit's own position is reported as the block.
  if (dx == 0 && dz == 0) {
    out = {unit.x, unit.y, unit.z, 0};
    return;
  }
  const std::int32_t bound_x = dx < 0 ? x0 : x1;
  // The reported point lies 10.0 beyond the edge, so a caller that computes a direction to it gets
  // one pointing out of the stage.
  const std::int32_t cxs = dx < 0 ? x0 - 10 * kFx12One : x1 + 10 * kFx12One;
  const std::int32_t bound_z = dz < 0 ? zmin : zmax;
  const std::int32_t czs = dz < 0 ? area[kAreaZMin] - hd2 - 14 * kFx12One : area[kAreaZMax] + hd2 + 14 * kFx12One;
  const std::int32_t ddx = std::abs(unit.x - bound_x), ddz = std::abs(unit.z - bound_z);
  const std::int32_t e = std::abs(unit.x - x1);
  if (dz == 0) {
    // An edge farther away than reach does not block, even though the look-ahead box crosses it.
    if (reach >= ddx) {
      out = {cxs, unit.y, unit.z, 0};
      unit.stopped_at_edge = 1;
    }
    return;
  }
  if (dx != 0) {
    const bool z_nearer = ddz < ddx;
    if (reach >= (z_nearer ? ddz : ddx)) {
      out = z_nearer ? Vec4{unit.x, unit.y, czs, 0} : Vec4{cxs, unit.y, unit.z, 0};
      unit.stopped_at_edge = 1;
    }
    return;
  }
  if (ddz >= e) {
    out = {unit.x, unit.y, czs, 0};
  } else if (reach >= ddz) {
    out = {unit.x, unit.y, czs, 0};
    unit.stopped_at_edge = 1;
  }
}

bool Unit::next_move_point(Vec4& out) {
  // A fixed destination takes precedence, and when it is blocked there is no fallback to the
  // target.
  if (fixed_destination != 0) {
    if (!straight_move_free(*this, destination)) return false;
    out = destination;
    return true;
  }
  if (target == nullptr || unit_is_out(target)) return false;
  if (direct_approach != 0) {
    out = {target->x, hovering != 0 ? y : target->floor_below().raw, target->z, 0};
    return straight_move_free(*this, out);
  }
  Vec4 tried{};
  return search_approach(*this, out, tried);
}

std::int32_t Unit::head_for_destination() {
  Vec4 aim = position_of(*this);
  bool has_aim = true;
  if (fixed_destination != 0) {
    // A blocked destination leaves the aim at the unit's own position, so the angle below is taken
    // from a zero vector.
    if (straight_move_free(*this, destination)) aim = destination;
  } else if (target == nullptr) {
    has_aim = false;
  } else if (unit_is_out(target)) {
    // aim stays at the unit's own position
  } else if (direct_approach != 0) {
    // Unlike next_move_point, the aim is kept even when the straight way is blocked, since a
    // heading is still wanted.
    aim = {target->x, hovering != 0 ? y : target->floor_below().raw, target->z, 0};
    (void)straight_move_free(*this, aim);
  } else {
    Vec4 tried{};
    // A failed search still yields a heading, toward the last point it tried.
    if (!search_approach(*this, aim, tried)) aim = tried;
  }
  direct_approach = 0;
  look_ahead = kLookAheadReset;
  walk_distance = 0;
  walk_ticks = 0;
  turn_remainder = 0;
  heading =
      static_cast<std::int16_t>(has_aim ? battle_atan2(wrap_sub(aim[2], z), wrap_sub(aim[0], x)) : battle_atan2(0, 0));
  return heading;
}

std::int32_t Unit::walk_to_target(std::int32_t move) {
  const auto& g = battle_globals();
  Vec4 p{};
  if (next_move_point(p)) {
    const std::int32_t stride = wrap_mul(g.ticks, speed);
    // Within one frame's stride on both axes the unit is placed on the point, which prevents
    // overshooting and circling. This happens whatever move holds, and y is left alone.
    if (stride >= std::abs(wrap_sub(p[0], x)) && stride >= std::abs(wrap_sub(p[2], z))) {
      x = p[0];
      z = p[2];
      return 1;
    }
    std::int32_t reach = distance3(position_of(*this), p);
    const std::int32_t h = battle_atan2(wrap_sub(p[2], z), wrap_sub(p[0], x));
    // 2. Walk the detour back toward the new direction.
    std::int32_t rem = turn_remainder;
    if (rem != 0) {
      // Moving the difference of the headings into rem keeps the direction of travel. With heading
      // 1000, rem 339 and a new heading of 900, rem becomes 439 and the sum stays 1339.
      std::int32_t change = (heading - h) & 0xFFF;
      if (change > 2047) change -= 4096;
      rem += change;
      heading = static_cast<std::int16_t>(h);
      while (true) {
        if (rem >= -kTurnStep && rem <= kTurnStep) {
          rem = 0;
          look_ahead = kLookAheadReset;
          break;
        }
        // Unwinds the detour while the next smaller angle is free: 439, 326, 213, 100, then 0. The
        // first blocked angle stops it, so the unit keeps following the obstacle.
        const std::int32_t cand = rem > 0 ? rem - kTurnStep : rem + kTurnStep;
        std::int32_t vx = 0, vz = 0;
        step_along(*this, heading + cand, vx, vz);
        Vec4 q{};
        unit_move_on_stage(q, *this, runtime::Fx12{vx}, runtime::Fx12{vz}, runtime::Fx12{reach});
        if (!way_is_free(q)) break;
        rem = cand;
      }
    } else {
      heading = static_cast<std::int16_t>(h);
    }
    // 3. A detour that has not arrived after 600 ticks is dropped.
    walk_ticks = wrap_add(walk_ticks, g.ticks);
    if (walk_ticks > kWalkTickLimit) {
      walk_ticks = 0;
      rem = 0;
    }
    // 4. Steering.
    const std::int32_t r0 = rem;
    std::int32_t step = 0;
    bool reversed = false, edge_met = false, first_at_edge = false;
    while (true) {
      std::int32_t vx = 0, vz = 0;
      step_along(*this, heading + rem, vx, vz);
      Vec4 q{};
      unit_move_on_stage(q, *this, runtime::Fx12{vx}, runtime::Fx12{vz}, runtime::Fx12{reach});
      if (way_is_free(q)) {
        // The velocity is stored even when move is 0, so a caller can have the direction worked
        // out without the unit moving.
        velocity = {vx, 0, vz};
        facing = velocity;
        if (move != 0) move_by(velocity);
        walk_distance = reach;
        turn_remainder = static_cast<std::int16_t>(rem);
        return 0;
      }
      const bool at_edge = stopped_at_edge != 0;
      if (at_edge) edge_met = true;
      // Turning into a stage edge reverses the search once per sweep. If the first block was
      // already an edge, the side chosen from it stands.
      if (at_edge && step != 0 && !first_at_edge && !reversed) {
        step = -step;
        reversed = true;
      }
      if (step == 0) {
        const std::int32_t d = at_least_one(integer_distance(x, y, z, q[0], q[1], q[2], true));
        const std::int32_t dir = battle_atan2(console_div(wrap_sub(q[2], z), d), console_div(wrap_sub(q[0], x), d));
        const std::int32_t r = ((heading + rem) & 0xFFF) - (dir & 0xFFF);
        // Turns away from the blocking point, also across the wrap: travelling at 4000 with the
        // block at 100 gives r = 3900, so the block lies 196 further on and the step is negative.
        step = ((r >= -2048 && r <= -1) || r > 2048) ? -kTurnStep : kTurnStep;
        // From here on, obstacles farther away than this first block no longer count, which lets
        // the unit turn past it.
        reach = distance3(position_of(*this), q);
        first_at_edge = at_edge;
      }
      rem += step;
      if (std::abs(rem) < kTurnLimit) continue;
      // A failed sweep is repeated with a shorter look-ahead, 32, 24, 16 and finally 12, before
      // the frame is given up. After an edge it restarts from the straight heading rather than the
      // old detour.
      if (look_ahead < 13) break;
      look_ahead = static_cast<std::int16_t>(look_ahead >= 20 ? look_ahead - 8 : 12);
      rem = edge_met ? 0 : r0;
      step = 0;
      reversed = false;
      edge_met = false;
      first_at_edge = false;
    }
    turn_remainder = static_cast<std::int16_t>(rem);
  }
  // 5. No way this frame.
  if (target == nullptr || unit_is_out(target)) return 2;
  // The same gap as in search_approach. It separates being stuck beside the target (3, without a
  // fixed destination) from being stuck elsewhere (2).
  const std::int32_t gap = wrap_shl(keep_distance + 2 * target->half_width + 2 * half_width, 12);
  if (distance3(position_of(*this), position_of(*target)) <= gap) return fixed_destination == 0 ? 3 : 2;
  return 2;
}

bool Unit::approach(Unit* object, std::int32_t try_direct) {
  // Without an object or a distance to keep there is nothing to reach, which counts as success.
  if (object == nullptr || keep_distance == 0) return true;
  direct_approach = 0;
  bool tried_fixed = false;
  if (fixed_destination != 0) {
    if (straight_move_free(*this, destination)) return true;
    tried_fixed = true;
  }
  if (!tried_fixed && target != nullptr && !unit_is_out(target)) {
    Vec4 p{}, tried{};
    // The search runs around the target member, while the tests below use object, so callers set
    // target first. It may also rewrite approach_side from 1 to 2 or 3.
    if (search_approach(*this, p, tried)) return true;
  }
  if (distance3(position_of(*this), position_of(*object)) < wrap_shl(keep_distance, 12)) return true;
  // A hovering object counts as high when it is above half the unit's height value: with height
  // 40, a y below -20.0.
  if (object->hovering != 0 && object->y < -wrap_mul(height / 2, kFx12One) && try_direct != 0) {
    // The flag is set just for this query. Left on, it would make later calls of next_move_point
    // skip the approach search.
    direct_approach = 1;
    Vec4 p{};
    const bool ok = next_move_point(p);
    direct_approach = 0;
    return ok;
  }
  return false;
}

}  // namespace kv::game::battle
