// Party member control and actions: the per-frame control slot of a party member (idle decision, orders, holds,
// revivals, the danger pointer), the start of an action, the killer-move sprite sets and the camera follow.
// The bodies of PartyUnit::control (slot 23), PartyUnit::begin_action (slot 12), PartyUnit::use_alt_sprite_set
// (slot 26), PartyUnit::camera_follow_member (slot 41) and of the helpers PartyUnit::try_retreat,
// ::run_tactics, ::random_voice, ::camera_release, ::idle_reset, ::idle_decision and ::lower_action_counter live
// in member_control.cpp, and so does Unit::sidestep (the step aside of blocked members and enemies); the classes
// themselves are declared in battle_objects.h.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Member states (`Unit::state`) that control runs a slot for.
inline constexpr std::uint8_t kMemberIdle = 0;
inline constexpr std::uint8_t kMemberCloseIn = 1;
inline constexpr std::uint8_t kMemberHop = 2;
inline constexpr std::uint8_t kMemberKnockback = 3;
inline constexpr std::uint8_t kMemberKnockback2 = 4;
inline constexpr std::uint8_t kMemberDown = 5;
inline constexpr std::uint8_t kMemberKnockedOut = 6;
inline constexpr std::uint8_t kMemberHitPose = 7;
inline constexpr std::uint8_t kMemberFlee = 8;
inline constexpr std::uint8_t kMemberAttack = 9;
inline constexpr std::uint8_t kMemberAirAttack = 10;
inline constexpr std::uint8_t kMemberAirAttack2 = 11;
inline constexpr std::uint8_t kMemberAttack2 = 12;
inline constexpr std::uint8_t kMemberWait = 14;
inline constexpr std::uint8_t kMemberCast = 15;
inline constexpr std::uint8_t kMemberKillerFirst = 16;
inline constexpr std::uint8_t kMemberKillerLast = 26;

/// Orders (`Unit::order`), written by player control and read once by the idle decision.
inline constexpr std::uint8_t kOrderNone = 0;
inline constexpr std::uint8_t kOrderMove = 1;
inline constexpr std::uint8_t kOrderKiller0 = 2;
inline constexpr std::uint8_t kOrderKiller1 = 3;
inline constexpr std::uint8_t kOrderSpell = 4;

/// Facing x of a member that looks to +x (plus 100.0); the other side is its negation.
inline constexpr std::int32_t kMemberFacing = 409600;
/// Distance beyond which a target counts as far: 880.0 world units.
inline constexpr std::int32_t kFarDistance = 0x370000;

/// MemberStats byte offsets read by member control.
inline constexpr std::size_t kMemberActionCounter = 10;     // i16, lowered by each action, never below 0
inline constexpr std::size_t kMemberKillerSlots = 204;      // four bytes: 1-based killer move of each slot
inline constexpr std::size_t kMemberProficiencyBase = 126;  // i16 at 126 + 2 x action

/// True when the object exists and lies farther than 0x370000 (point_distance) from the member.
bool is_far_from(const BObj* member, const BObj* object);

}  // namespace kv::game::battle
