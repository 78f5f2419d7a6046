// The enemy death burst: the effect the boss kinds play once when they are knocked out (rays from the centre,
// optional dust rings, an optional voice, two sounds), then the base knock-out fade. The morikan's class itself
// lives in enemy_morikan.cpp and is created through the registry (create_enemy_morikan).
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// One row of the death-burst table: the rays, the two optional dust rings and the optional voice.
struct DeathBurstRow {
  std::int32_t rays = 0;            // n: rays spawned from the unit's centre
  std::int32_t radius = 0;          // R: rays end at a random point within R units of the centre
  std::int32_t palette_row = 0;     // palette row of the rays
  std::int32_t length = 0;          // ray length (320 or 640)
  std::int32_t half_width = 0;      // ray half width
  std::int32_t speed = 0;           // ray speed
  std::int32_t acceleration = 0;    // ray acceleration
  bool rings = false;               // the two dust rings (centre ring p1, floor ring p2) are spawned
  std::int32_t ring1_palette = 0;   // p1: palette of the ring at the centre
  std::int32_t ring2_width = 0;     // w2
  std::int32_t ring2_height = 0;    // h2
  std::int32_t ring2_growth = 0;    // g2
  std::int32_t ring2_palette = 0;   // p2: palette of the ring at the floor point
  std::int32_t voice_first = 0;     // first voice entry; 0 = no voice
  std::int32_t voice_variants = 0;  // the voice is voice_first + rng_below(voice_variants)
};

/// The death-burst rows of the six boss kinds.
inline constexpr DeathBurstRow kDeathBurstMorikan{48, 1280, 4, 320, 24, 0xa000, 1024, false, 0, 0, 0, 0, 0, 0, 0};
inline constexpr DeathBurstRow kDeathBurstKranvel{48, 1280, 3, 320, 24, 0x4000, 1024, true, 14, 192, 64, 64, 5, 0, 0};
inline constexpr DeathBurstRow kDeathBurstNocthar{64, 960, 4, 640, 32, 0x4000, 2048, true, 4, 256, 64, 16, 4, 1203, 3};
inline constexpr DeathBurstRow kDeathBurstMalvek{64, 960, 5, 640, 32, 0x4000, 2048, true, 5, 256, 64, 16, 5, 1221, 2};
inline constexpr DeathBurstRow kDeathBurstHollan{48, 1280, 7, 320, 24, 0x4000, 1024, true, 7, 192, 64, 64, 7, 0, 0};
inline constexpr DeathBurstRow kDeathBurstAzrenth{48, 1280, 1, 320, 24, 0x4000, 1024, true, 3, 192, 64, 64, 9, 0, 0};

/// Body of slot 24 (death fade) for the boss kinds, called every frame of the death state: once, while the
/// unit's counter A is 0, the row's rays (n random_point_near draws in order), rings, voice (one rng_below
/// draw) and sounds 33 and 34, then counter A = 1; every frame (the first too) EnemyUnit::death_fade.
void enemy_death_burst(EnemyUnit& unit, const DeathBurstRow& row);

/// Per-frame behaviour of one falling morikan rock (a kind-51 shot, owner the morikan): draws it, keeps its
/// afterimage through the afterimage bindings, falls, fades after 24 ticks, hits the party once and releases
/// itself on the floor, at a hit or at the end of its fade.
void morikan_rock_step(Shot* rock);

}  // namespace kv::game::battle
