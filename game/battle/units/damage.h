// Damage application and the reactions that follow a hit: apply_damage decides for each target whether the
// blow lands, computes and adjusts the damage, requests the knock-back, inflicts statuses and changes HP or MP;
// the per-frame reactions (pending state change, knock-back slide, knock-out flight or fade) run from the
// unit's own update. The Unit and PartyUnit members named here are declared in battle_objects.h.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Console address of the 256 signed element multipliers (damage x table[r] / 2).
inline constexpr std::uint32_t kElementTable = 0x8006CDC0u;
/// Console addresses of the eleven low-HP thresholds (percent) and the eleven attack bonuses (percent).
inline constexpr std::uint32_t kLowHpThresholds = 0x8006CDC8u;
inline constexpr std::uint32_t kLowHpBonuses = 0x8006CDD4u;
/// HP change that always knocks a unit out (the knock-out rules of Unit::change_hp still apply).
inline constexpr std::int32_t kKnockOutAmount = 2000000000;

/// Applies one attack to count targets at their hit points (as filled by Collider::overlap_units); push_angle
/// is the 12-bit push direction or kPushAwayFromAttacker. A target may be replaced by the redirect effect.
/// True when at least one landed blow with non-zero damage reached its final value.
bool apply_damage(Unit* attacker, std::int32_t count, Unit** targets, const Vec4* points, std::int32_t power,
                  std::int32_t push_angle, std::uint32_t elements);
/// The luck sound (by side and offence) following owner and a kind-18 mark above unit; the sprite or null.
Sprite* show_lucky_mark(BObj* owner, Unit* unit, bool offence);

}  // namespace kv::game::battle
