// The battle's particles: sparks, streaks, shock rings, light rays and falling flakes in one pool of 200 slots,
// updated and drawn once per frame after the other battle tasks. Spawners fill a slot and never touch it again:
// every kind ends by itself (arrival, lifetime, ground contact). The pool exists only during a battle; outside
// one every function does nothing and the spawners return null.
#pragma once

#include <cstdint>
#include <span>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Slots of the particle pool.
inline constexpr int kParticleSlots = 200;

/// Particle kinds (`kind`).
inline constexpr std::uint16_t kParticleHoming = 1;   // homing streak
inline constexpr std::uint16_t kParticleFalling = 2;  // falling streak
inline constexpr std::uint16_t kParticleRing = 3;     // shock ring
inline constexpr std::uint16_t kParticleRay = 4;      // light ray
inline constexpr std::uint16_t kParticleFlake = 5;    // falling flake

/// One particle (72 bytes). The meaning of aux, param, c0, c1, life and span depends on the kind.
struct Particle {
  std::uint16_t kind = 0;          // 0 free, 1..5
  std::uint8_t keeps_running = 0;  // spawned under battle flag 0x40: runs while particles are held
  std::uint8_t pad = 0;
  Vec4 pos{};  // 1.12 world position (y grows downward, floor at 0) and a spare word
  Vec4 vel{};  // motion per tick and a spare word
  Vec4 aux{};  // kind 1 target; kind 3 outer colour, inner colour, ring angle; kind 4 elevation speed, ray length,
               // azimuth speed
  std::int32_t param = 0;  // kind 1 speed increase per tick; kind 3 segments; kinds 4, 5 angle
  std::int32_t c0 = 0;     // kinds 1, 2 head colour; kind 3 ring width; kind 4 azimuth; kind 5 colour
  std::int32_t c1 = 0;     // kinds 1, 2 tail colour; kind 3 radius growth; kind 4 longest ray; kind 5 size
  std::int32_t life = 0;   // kind 1 speed; kinds 2, 3, 5 ticks left; kind 4 colour
  std::int32_t span = 0;   // kinds 1, 2 streak length; kind 3 inner radius; kind 4 ticks left (runs below 0)
};
static_assert(sizeof(Particle) == 72);

/// Allocates the 200 zeroed slots, replacing (and freeing) any earlier pool (battle set-up).
void particle_pool_create();

/// Frees the pool (battle end); nothing when there is none.
void particle_pool_destroy();

/// The pool's slots; empty outside a battle.
std::span<Particle> particle_pool();

/// The first free slot reset for the kind (every field after pos 0 except the spare fourth words of vel and aux;
/// keeps_running from battle flag 0x40); null when all are taken or there is no pool.
Particle* particle_take(std::uint16_t kind);

/// Frees the slot (kind 0); nothing for null.
void particle_free(Particle* particle);

/// Homing streak from position to target: head colour, tail colour, length, speed, speed increase per tick.
Particle* particle_spawn_1(const Vec4& position, const Vec4& target, std::int32_t head_colour, std::int32_t tail_colour,
                           std::int32_t length, std::int32_t speed, std::int32_t increase);

/// Falling streak: motion per tick, head colour, tail colour, length, ticks.
Particle* particle_spawn_2(const Vec4& position, const Vec4& motion, std::int32_t head_colour, std::int32_t tail_colour,
                           std::int32_t length, std::int32_t ticks);

/// Shock ring: segments, width, radius growth per frame, ticks, outer colour, inner colour, radius, angle.
Particle* particle_spawn_3(const Vec4& position, std::int32_t segments, std::int32_t width, std::int32_t growth,
                           std::int32_t ticks, std::int32_t outer_colour, std::int32_t inner_colour,
                           std::int32_t radius, std::int32_t angle);

/// Light ray: elevation, azimuth, longest ray, elevation speed, azimuth speed, colour, ticks; the ray grows from 0.
Particle* particle_spawn_4(const Vec4& position, std::int32_t elevation, std::int32_t azimuth, std::int32_t longest,
                           std::int32_t elevation_speed, std::int32_t azimuth_speed, std::int32_t colour,
                           std::int32_t ticks);

/// Falling flake: motion per tick, colour, size, ticks; its angle is one draw of rng_below(4096) after the slot
/// is filled.
Particle* particle_spawn_at(const Vec4& position, const Vec4& motion, std::int32_t colour, std::int32_t size,
                            std::int32_t ticks);

/// Moves and draws every live particle once per frame (battle loop); frees those that end.
void update_particles();

}  // namespace kv::game::battle
