// The party member base class: the bodies of the PartyUnit slots that belong to the base (construction, the
// per-frame update, the effect-flag test, the skill bytes, sprite-set switching, drawing and the entry fade).
// The class itself is declared in battle_objects.h; the action slots live in member_control.cpp and the state
// slots and status effects in member_status.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// member_flags bits.
inline constexpr std::uint8_t kMemberWaiting = 0x01;    // built, waiting for the opening camera
inline constexpr std::uint8_t kMemberEntryFade = 0x02;  // the entry fade runs; animates through pauses
inline constexpr std::uint8_t kMemberHandWalk = 0x04;   // the player walks the member by hand

/// lift_height at construction: -120.0 in 1.12.
inline constexpr std::int32_t kMemberLiftHeight = -491520;

/// MemberStats byte offsets read by the base class.
inline constexpr std::size_t kMemberSkillBytes = 92;  // signed skill byte n at 92 + n
inline constexpr std::size_t kMemberEffectIds = 22;   // two i16 equipped effect ids at 22 and 24

/// The entry fade ends once the state timer has run past this many ticks.
inline constexpr std::int32_t kEntryFadeTicks = 39;

/// The signed byte at off of the member record (0 past its end).
std::int8_t member_s8(const MemberStats* record, std::size_t off);
/// The unsigned byte at off of the member record (0 for no record or past its end).
std::uint8_t member_u8(const MemberStats* record, std::size_t off);
/// The signed 16-bit value at off of the member record (0 when it does not fit).
std::int16_t member_s16(const MemberStats* record, std::size_t off);
/// Writes the 16-bit value at off of the member record (nothing when it does not fit).
void member_set_s16(MemberStats* record, std::size_t off, std::int16_t v);

/// The block of the sprite file that a section pointer starts: from p to the end of `file`; empty when p is
/// null or outside the file.
std::span<const std::uint8_t> section_block(std::span<const std::uint8_t> file, const std::uint8_t* p);

}  // namespace kv::game::battle
