// The azrenth's expanding shock ring (shared with the sorvald) and the release of its swallowed members.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// One row of the expanding shock ring: the kind-17 ring it spawns on its first frame and how it hits.
struct EnemyRingRow {
  std::int32_t segments = 0;   // segments of the kind-17 ring
  std::int32_t width = 0;      // width of the kind-17 ring
  std::int32_t life = 0;       // life of the kind-17 ring
  std::int32_t animation = 0;  // animation of the kind-17 ring
  std::int32_t age_limit = 0;  // the shot is released once its age passes this
  std::int32_t power = 0;      // power of each hit
};

/// The azrenth's and the sorvald's ring rows.
inline constexpr EnemyRingRow kEnemyRingAzrenth{18, 288, 120, 8, 100, 256};
inline constexpr EnemyRingRow kEnemyRingSorvald{24, 322, 140, 18, 120, 128};

/// Per-frame body of an expanding shock ring (a kind-51 shot, owner the enemy): work0 marks the first frame
/// (spawns the kind-17 ring, radius 240), work1 is the radius in whole units (grows 8 per tick), work2 the age;
/// hits every party unit not out of the fight inside the band [radius, radius + 64 x ticks) and not high in the
/// air; released once its age passes the row's limit.
void enemy_ring_step(Shot* shot, const EnemyRingRow& row);

/// The azrenth's ring: enemy_ring_step with kEnemyRingAzrenth.
void azrenth_ring_step(Shot* shot);

/// Puts every member an azrenth made by create_enemy_azrenth holds back into the fight (in front of it, at the
/// first free z of 0, +128, -128, +256, ...); nothing for any other unit.
void azrenth_release(EnemyUnit* azrenth);

/// The four held places of an azrenth made by create_enemy_azrenth (for debugging and tests); null for any other
/// unit.
Unit** azrenth_held(EnemyUnit* unit);

}  // namespace kv::game::battle
