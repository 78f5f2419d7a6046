// The behaviour every enemy inherits from EnemyUnit: the per-frame state machine (EnemyUnit::common_update),
// the base AI (think), the start of an action, the attack slots with their contact hits, walking, the hit
// reaction, the knock-out fade and the target-search helpers the enemy kinds call directly. The bodies of
// the EnemyUnit slots live in enemy_base.cpp; the class is declared in battle_objects.h.
#pragma once

#include <cstdint>

#include "game/battle/battle_objects.h"
#include "game/battle/movement.h"  // kPushAwayFromAttacker

namespace kv::game::battle {

/// Enemy states run by EnemyUnit::common_update.
inline constexpr std::uint8_t kEnemyIdle = 0;
inline constexpr std::uint8_t kEnemyWalk = 1;
inline constexpr std::uint8_t kEnemySlide = 2;
inline constexpr std::uint8_t kEnemyKnockback = 3;  // and 4
inline constexpr std::uint8_t kEnemyFade = 5;
inline constexpr std::uint8_t kEnemyKnockedOut = 6;
inline constexpr std::uint8_t kEnemyAttack1 = 9;  // attacks 2..5 are 10..13
inline constexpr std::uint8_t kEnemyCharge = 14;
inline constexpr std::uint8_t kEnemyCast = 15;

/// AI odds branches (EnemyUnit::ai_odds, chances out of 1,024).
inline constexpr int kOddsTarget = 0;
inline constexpr int kOddsSpell = 1;
inline constexpr int kOddsCounter = 2;
inline constexpr int kOddsSight = 3;
inline constexpr int kOddsWander = 4;

/// The battle globals' forced target; else the first party unit in action with flag test (3, 0x800); else
/// null.
Unit* party_target_flagged();

}  // namespace kv::game::battle
