// Movement and targeting helpers of the battle: distances and directions between 1.12 points (from the integer
// parts of the coordinates through the table square root, so the rounding matches the console), aims under
// gravity, random points on a sphere and the walking machinery of units (approach points, steering around
// units, obstacle volumes and the stage edges). The Unit walking members are declared in battle_objects.h.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"
#include "psyq/gte_library.h"
#include "runtime/base/fixed_units.h"

namespace kv::game::battle {

/// x of the point unit_move_on_stage answers when the way is free: (-40000.0, 0, 0).
inline constexpr std::int32_t kWayFreeX = static_cast<std::int32_t>(0xF63C0000u);
/// Push angle of apply_damage that pushes horizontally away from the attacker.
inline constexpr std::int32_t kPushAwayFromAttacker = 9999;

/// battle_sqrt(dx^2 + dy^2 + dz^2) << 12 over the signed 16-bit integer parts of the differences: the distance in
/// 1.12.
runtime::Fx12 point_distance(const psyq::LongVector& a, const psyq::LongVector& b);
/// The same over x and z only.
runtime::Fx12 flat_distance(const psyq::LongVector& a, const psyq::LongVector& b);
/// 1.12 unit vector from `from` to `to` ((to - from) / n per component, n the integer 3D distance, 1 when 0).
void direction_unit(Vec4& out, const Vec4& from, const Vec4& to);
/// As direction_unit in the x-z plane; out.y = 0.
void direction_flat_unit(Vec4& out, const Vec4& from, const Vec4& to);
/// speed x ((to - from) / n) on x and z with the horizontal n; out.y = 0: a 1.12 velocity of `speed` whole units
/// per tick.
void direction_flat(Vec4& out, const Vec4& from, const Vec4& to, runtime::Whole speed);
/// speed x ((to - from) / n) per component with the 3D n: a 1.12 velocity of `speed` whole units per tick.
void step_toward(Vec4& out, const Vec4& from, const Vec4& to, runtime::Whole speed);
/// (pitch, yaw, 0) of a 1.12 direction (components within -1.0..1.0).
void vector_angles(Vec4& out, const Vec4& v);
/// A random point on the sphere of radius r (whole units) around centre; draws random(4096), then
/// random_between(-1024, 1024).
void random_point_near(Vec4& out, const Vec4& centre, runtime::Whole r);
/// A random integer: b when a = b, else a + (raw random value mod |b - a|).
std::int32_t random_between(std::int32_t a, std::int32_t b);
/// The velocity that carries an object from unit `from` to unit `to` at `speed` whole units per tick under a
/// gravity of 1.0 per tick (kind 1 aims at the body, 2 at the head); the flight time in 1.12 ticks.
runtime::Fx12 aim_at_unit(Vec4& out, const Unit& from, const Unit& to, runtime::Whole speed, std::int32_t kind);
/// Whether the unit may take the step (dx, dz) (1.12 per tick): out = (kWayFreeX, 0, 0) when free, else the
/// blocking point; sets the unit's stopped_at_edge byte when it stops at a stage edge. Obstacle cells count within
/// `reach` (1.12) of the unit.
void unit_move_on_stage(Vec4& out, Unit& unit, runtime::Fx12 dx, runtime::Fx12 dz, runtime::Fx12 reach);
/// Whether the answer of unit_move_on_stage means a free way.
[[nodiscard]] inline bool way_is_free(const Vec4& p) { return p[0] == kWayFreeX; }
/// The reach speed formula of Unit::reach_speed with an explicit speed field value: n whole ticks onto a point
/// at the 1.12 height.
std::int32_t reach_speed_of(std::int32_t speed, runtime::Whole n, runtime::Fx12 height);

}  // namespace kv::game::battle
