// The party member's state slots (walking, closing in, the hop, ground and air attacks, knock-back, the hit
// pose, flight), its hit reaction, the per-frame status effects shared by every combatant
// (Unit::update_status) with the member's own (PartyUnit::status_step), and the timer, ability and flag-word
// slots. The class is declared in battle_objects.h; the bodies live in member_status.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// UnitStats offsets of the values in force that the status step sets (each the base value two bytes before).
inline constexpr std::size_t kStatsAttackNow = 46;
inline constexpr std::size_t kStatsDefenceNow = 52;
inline constexpr std::size_t kStatsEvasionNow = 58;
inline constexpr std::size_t kStatsAccuracyNow = 64;
inline constexpr std::size_t kStatsSpellPowerNow = 70;
inline constexpr std::size_t kStatsLuckNow = 76;
inline constexpr std::size_t kStatsHpMax = 24;
inline constexpr std::size_t kStatsHpNow = 28;
inline constexpr std::size_t kStatsMpMax = 34;

/// Status byte bits (UnitStats byte 2) the status step reads.
inline constexpr std::uint8_t kStatusMarked = 0x02;   // shows the two status marks
inline constexpr std::uint8_t kStatusBubbles = 0x08;  // bubbles and a hit of max HP / 33 every 180 ticks
inline constexpr std::uint8_t kStatusFury = 0x10;     // fury: doubled attack while the fury timer runs

/// timed_status bits.
inline constexpr std::uint32_t kTimedDefenceHalf = 0x01;
inline constexpr std::uint32_t kTimedTintBlue = 0x08;
inline constexpr std::uint32_t kTimedDamage = 0x10;
inline constexpr std::uint32_t kTimedSlow = 0x20;
inline constexpr std::uint32_t kTimedTintGold = 0x40;
inline constexpr std::uint32_t kTimedDefenceUpA = 0x100;
inline constexpr std::uint32_t kTimedEvasionDown = 0x200;
inline constexpr std::uint32_t kTimedDefenceUpB = 0x400;
inline constexpr std::uint32_t kTimedHaste = 0x800;
inline constexpr std::uint32_t kTimedAttackHalf = 0x1000;
inline constexpr std::uint32_t kTimedAttackQuarter = 0x2000;
inline constexpr std::uint32_t kTimedAccuracyUp = 0x4000;

/// Game header bytes of the party speed bonus: the flag byte and the 16-bit percentage.
inline constexpr std::size_t kHeaderSpeedBonusFlag = 77;
inline constexpr std::size_t kHeaderSpeedBonusPercent = 400;

/// The values in force the status step computes from the base values and timed_status (steps 5 and 7 of the
/// shared status effects), without the speed: attack, defence, evasion and accuracy bytes 46, 52, 58, 64.
struct StatsInForce {
  std::int32_t attack = 0, defence = 0, evasion = 0, accuracy = 0;
};
/// Computes the values in force of the base values (bytes 44, 50, 56, 62) under the timed_status bits.
StatsInForce stats_in_force(std::int32_t attack, std::int32_t defence, std::int32_t evasion, std::int32_t accuracy,
                            std::uint32_t timed_status);

/// The hop class 0..3 of a walking step with heading h (12-bit) toward the target (or none): 0 = no hop.
std::uint8_t walk_hop_class(std::int32_t h, const Unit& member, const Unit* target);

}  // namespace kv::game::battle
