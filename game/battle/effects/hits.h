// Hit tests and the fixed-power hit resolution. The methods live on the battle classes (battle_objects.h):
//   Collider::resolve_hits / Shot::resolve_hits   fixed-power hits with the owner's bonuses and the targets'
//                                                  abilities (MP gain, healing, reflection, cover, barrier)
//   Collider::hit_and_resolve / Shot::hit_and_resolve   overlap test + resolve_hits
//   Shot::hit_units                                overlap test + apply_damage for the shot's owner
//   PartyUnit::hit_units                           the member's overlap test + apply_damage (angle 9999)
//   PartyUnit::scale_by_flags                      MP costs scaled by the member's flags
// Every random draw of resolve_hits is made only after the flag test it depends on answered true, so a class
// whose flag test is the default (false) consumes none of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// The half-damage mark of a target: bit 7 of its `spread_hit` byte.
inline constexpr std::uint8_t kHalfDamageMark = 0x80;

/// UnitStats offsets read by the hit resolution (16-bit stats, read unsigned as apply_damage reads them).
inline constexpr std::size_t kStatsBlockChance = 76;     // out of 1,024
inline constexpr std::size_t kStatsPushResistance = 88;  // subtracted from the push

/// The damage shown and applied is held to -9,999..9,999 on the paths that reach the clamp.
inline constexpr std::int32_t kHitDamageLimit = 9999;

}  // namespace kv::game::battle
