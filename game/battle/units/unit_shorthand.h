// Short helpers and constants on objects, units and shots that many battle files share: their points in the vector
// types that drawing, camera and spell calls take, the frame byte, the stats they read, and a few flag values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "game/battle/core/battle_objects.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/unit_base.h"
#include "psyq/gte_library.h"
#include "runtime/base/fixed_units.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

/// Hit-box valid bits 2 and 3: the attack boxes are live.
inline constexpr std::uint8_t kAttackBoxBits = 0x0C;
/// The shadow colour word that draws no shadow.
inline constexpr std::uint32_t kNoShadowColour = 0xFFFFFFFFu;
/// The highest point a flier aims at: 300 units above y = 0.
inline constexpr std::int32_t kAimCeiling = -1228800;
/// Bytes of one entry of an animation table.
inline constexpr std::size_t kAnimEntryBytes = 4;
/// The member control flag the player control sets while it walks a member by hand.
inline constexpr std::uint8_t kMemberWalkedByHand = 0x04;
/// The usual shot behaviour word of an enemy's attack.
inline constexpr std::uint32_t kUsualShot = 0x100006;
/// Room of the overlap lists of a hit: the units a shot touches and their contact points.
inline constexpr std::size_t kHitRoom = 8;

/// An object's position with a zero fourth word.
inline Vec4 position_of(const BObj& o) { return {o.x, o.y, o.z, 0}; }
/// An object's position with its fourth word.
inline Vec4 position_w_of(const BObj& o) { return {o.x, o.y, o.z, o.position_w}; }
/// An object's position as a coprocessor long vector.
inline psyq::LongVector long_of(const BObj& o) { return {o.x, o.y, o.z}; }
/// A position's first three words as a coprocessor long vector.
inline psyq::LongVector long_of(const Vec4& v) { return {v[0], v[1], v[2]}; }
/// A position's first three words.
inline std::array<std::int32_t, 3> vec3(const Vec4& v) { return {v[0], v[1], v[2]}; }

/// The height of a unit's centre: twice its body height above its position.
inline std::int32_t centre_y(const Unit& u) {
  return runtime::wrap_sub(u.y, runtime::wrap_mul(2 * runtime::kFx12One, u.height));
}
/// A unit's centre: twice its body height above its position.
inline Vec4 centre_of(const Unit& u) { return {u.x, centre_y(u), u.z, 0}; }
/// A unit's centre for aiming: its body height times 8192 above its position (a plain multiply).
inline Vec4 aim_centre_of(const Unit& u) { return {u.x, runtime::wrap_sub(u.y, u.height * 8192), u.z, 0}; }
/// The point on the floor below an object.
inline Vec4 floor_point_of(const BObj& o) { return {o.x, o.floor_below().raw, o.z, 0}; }
/// The height n whole units above an object.
inline std::int32_t y_above(const BObj& o, std::int32_t n) {
  return runtime::wrap_sub(o.y, runtime::wrap_mul(n, runtime::kFx12One));
}
/// The whole units of a 1.12 value (an arithmetic shift: rounds toward minus infinity).
inline std::int32_t whole(std::int32_t v) { return v >> 12; }

/// The object's frame index as the signed byte the actions count with (0xFF, "no frame yet", is -1).
inline int signed_frame(const BObj& object) { return static_cast<std::int8_t>(object.frame); }
/// The object's frame byte with only 0xFF (no frame) read as -1.
inline std::int32_t key_frame(const BObj& o) { return o.frame == 0xFF ? -1 : o.frame; }
/// The width of the object's last drawn frame.
inline std::int32_t frame_width(const BObj& o) { return std::abs(o.frame_right - o.frame_left); }

/// The low 15 bits of a random draw (0..32767).
inline std::int32_t low15(std::uint32_t draw) { return static_cast<std::int32_t>(draw & 0x7FFF); }

/// Whether a unit is there and not out of action.
inline bool in_action(const Unit* u) { return u != nullptr && !unit_is_out(u); }
/// A unit's monster type or character id (0 without stats).
inline int monster_type(const Unit& u) {
  return u.stats == nullptr ? 0 : static_cast<std::uint16_t>(u.stats->s16(kStatsType));
}
/// A unit's current and maximum HP (0 without stats).
inline std::int32_t hp_of(const Unit& u) { return u.stats != nullptr ? u.stats->s32(kStatsHpNow) : 0; }
inline std::int32_t max_hp_of(const Unit& u) { return u.stats != nullptr ? u.stats->s32(kStatsHpMax) : 0; }
/// The same for a unit that is there.
inline std::int32_t hp_of(const Unit* u) { return u->stats != nullptr ? u->stats->s32(kStatsHpNow) : 0; }
inline std::int32_t max_hp_of(const Unit* u) { return u->stats != nullptr ? u->stats->s32(kStatsHpMax) : 0; }
/// A unit's spell power in force (0 for no unit or no stats).
inline std::int32_t magic_of(const Unit* u) {
  return u != nullptr && u->stats != nullptr ? u->stats->s16(kStatsSpellPowerNow) : 0;
}

/// Ends the enemy's action and starts it again from action 0 (its idle).
inline void back_to_idle(EnemyUnit& unit) {
  unit.action = 0;
  unit.begin_action();
}

}  // namespace kv::game::battle
