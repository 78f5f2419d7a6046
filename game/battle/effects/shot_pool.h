// The battle's pool of 160 shots: created at battle start, destroyed at battle end, run once per frame after
// the task layers in slot order. Every spawner is a first-free search followed by a reset and the kind's own
// parameters; a full pool makes it return null and write nothing.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Shots in the pool.
inline constexpr int kShotPoolSize = 160;

/// The `run_mark` value that lets a shot run while a cut-in holds the battle.
inline constexpr std::uint8_t kShotRunMark = 0xA5;

/// Builds 160 fresh shots (every own field 0), replacing and destroying any previous array, and clears the
/// loaded mark of the ring texture table (ring_texture_table_reset).
void shot_pool_create();
/// Destroys the pool; afterwards there is none.
void shot_pool_destroy();
/// For slot 0..159 in order: slot 2 (Shot::update) of each shot whose kind is not 0. Nothing without a pool.
void shot_pool_update();
/// The shot of slot index; null for index 160 and up or without a pool.
Shot* shot_at(unsigned index);
/// The first free shot (lowest slot) reset (shot_reset) and given the kind; null when full or without a pool.
Shot* shot_spawn(std::uint16_t kind);
/// The reset of shot_spawn without changing `kind`: animation state, blend, tint, palette variant, sprite set
/// and texture entry, scale 4096, facing, velocity, spin and every own field but `kind` and `aux` cleared;
/// draw list = the scene list. Position, boxes, sizes, anim, grey level and `aux` are kept.
void shot_reset(Shot& shot);
/// Free slots (0 without a pool).
int free_shot_count();
/// Frees the shot (kind 0); the camera drops it as follow data after 20 ticks and leaves mode 12 when it was
/// following this shot. Nothing for null.
void shot_release(Shot* shot);
/// True when no shot has the kind (true without a pool).
bool no_shot_of_kind(std::uint16_t kind);
/// True when no kind-33 shot has the callback (true without a pool).
bool no_shot_33_with(void (*callback)(Shot*));

/// Kind 16 (dome) at point: work0 bands, work1 segments, work2 growth, work3 life, param0 colour, work4 radius,
/// aux, aux2 (low 16 bits).
Shot* shot_spawn_16(const Vec4& point, std::int32_t bands, std::int32_t segments, std::int32_t growth,
                    std::int32_t life, std::int32_t colour, std::int32_t radius, std::int32_t aux, std::int32_t aux2);
/// Kind 17 (ring) at point: work0 segments, param0 width, param1 height, work2 growth, work3 life, work1
/// palette row, param2 variant, work4 radius, aux.
Shot* shot_spawn_17(const Vec4& point, std::int32_t segments, std::int32_t width, std::int32_t height,
                    std::int32_t growth, std::int32_t life, std::int32_t palette_row, std::int32_t variant,
                    std::int32_t radius, std::int32_t aux);
/// As shot_spawn_17 with `source` set and the position left as it was.
Shot* shot_spawn_17_owned(BObj* source, std::int32_t segments, std::int32_t width, std::int32_t height,
                          std::int32_t growth, std::int32_t life, std::int32_t palette_row, std::int32_t variant,
                          std::int32_t radius, std::int32_t aux);
/// Kind 50 (beam) at point: param0..2 the end point, work1 palette row, work4 length, work2 half width, work3
/// speed, work0 acceleration, aux.
Shot* shot_spawn_50(const Vec4& point, const Vec4& end, std::int32_t palette_row, std::int32_t length,
                    std::int32_t half_width, std::int32_t speed, std::int32_t acceleration, std::int32_t aux);
/// Kind 33 with the callback.
Shot* shot_spawn_33(void (*callback)(Shot*));
/// Kind 51 with the callback.
Shot* shot_spawn_51(void (*callback)(Shot*));

/// The first screen anchor shares its sprite set with the collider.
void anchor_share_sprite_set(Collider* collider);
/// The third screen anchor shares its sprite set with the collider.
void anchor3_share_sprite_set(Collider* collider);
/// sprite_spawn(kind, 0, owner, no done flag).
Sprite* sprite_spawn_simple(const BObj* owner, std::int32_t kind);
/// sprite_spawn(kind, sub_kind, owner, no done flag).
Sprite* sprite_spawn_sub(const BObj* owner, std::int32_t kind, std::int32_t sub_kind);

/// The stun aura that follows the unit (kind 1, lifetime in work0): nothing when its flag test (0, 0x1000000)
/// holds; an existing aura on the unit is refreshed to 120 ticks; else a new one of 60 ticks under flag test
/// (0, 0x800000), else 120. Takes any unit (the damage code calls it for enemies too); PartyUnit::keep_aura_shot
/// is this for the member.
void keep_aura_shot(Unit* unit);

// ---- Defined with the shot behaviours (shot_behaviours.cpp) ----

/// The behaviour of the shot's kind for one frame (the body of Shot::update).
void shot_behaviour_dispatch(Shot& shot);
/// Clears the loaded mark of the kind-17 ring texture table (called by shot_pool_create).
void ring_texture_table_reset();

/// A fading shot greys by 4 a tick until its fade counter passes this.
inline constexpr std::int32_t kShotFadeEnd = 24;

}  // namespace kv::game::battle
