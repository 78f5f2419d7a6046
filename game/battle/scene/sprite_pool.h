// The battle sprite pool: 296 small animated pictures (sparks, marks, dust, cursors, debris) that live for
// the whole battle. A caller takes a sprite with a spawner, sets how it moves, fades and follows, and forgets
// it: the pool runs every taken sprite once per frame, and a sprite gives its slot back when its animation,
// its fade or its life ends, raising the caller's done byte when that byte is non-zero.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"
#include "game/battle/units/movement.h"  // random_between, used with the pool
#include "psyq/gte_library.h"

namespace kv::game::battle {

/// Sprites in the pool.
inline constexpr int kSpritePoolSize = 296;
/// The first slot of each spawner's range.
inline constexpr int kSpriteOverlayFirst = 0;
inline constexpr int kSpriteSceneFirst = 32;
inline constexpr int kSpriteCommonFirst = 36;

/// Bits of Sprite::motion.
inline constexpr std::uint8_t kSpriteLive = 0x01;
inline constexpr std::uint8_t kSpriteOrbit = 0x02;
inline constexpr std::uint8_t kSpriteBounce = 0x08;

/// Draw-flag bit 2: scale capped at 1.0 (bits 0 and 1 are in sprite_draw.h).
inline constexpr std::uint8_t kDrawScaleCap = 0x04;

/// Allocates the 296 sprites (all free), destroying an earlier pool.
void sprite_pool_create();
/// Destroys the pool (nothing when there is none).
void sprite_pool_destroy();
/// Runs slot 2 of every taken sprite (kind not 0), in slot order.
void sprite_pool_update();
/// The sprite of slot n (0..295) whatever its state; null outside that range or without a pool.
Sprite* sprite_at(int n);

/// Slots 32..295: shares the owner's sprite set and texture-cache entry and draw priority; scene list. Null
/// for a null owner or when no slot is free.
Sprite* sprite_spawn(std::int32_t kind, std::int32_t count, const BObj* owner, std::uint8_t* done_flag);
/// Slots 0..295: sprite set of screen anchor 3, depth 1, draw flags 2, overlay list; null when full.
Sprite* overlay_sprite_spawn_0(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag);
/// Slots 36..295: sprite set of screen anchor 3, depth 1, draw flags 0, scene list; null when full.
Sprite* scene_sprite_spawn_36(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag);
/// Slots 32..295: sprite set of screen anchor 4, depth 1, draw flags 0, scene list; null when full.
Sprite* scene_sprite_spawn_32(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag);
/// Slots 36..295: sprite set of screen anchor 3, depth 1, draw flags 0, overlay list; null when full.
Sprite* overlay_sprite_spawn_36(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag);
/// Slots 32..295: sprite set of screen anchor 4, depth 1, draw flags 0, overlay list; null when full.
Sprite* overlay_sprite_spawn_32(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag);
/// Slots 32..295: sprite set of screen anchor 5, draw flags 0, scene list (depth left as it was); null when full.
Sprite* sprite_spawn_anchor5(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag);

/// Ends the sprite at once (done byte raised when non-zero; slot freed); nothing for null.
void sprite_release(Sprite* sprite);
/// Ends the sprite (nothing for null) and clears the pointer to it.
inline void release_and_clear(Sprite*& sprite) {
  if (sprite != nullptr) sprite_release(sprite);
  sprite = nullptr;
}

/// The rising mark (kind 51, 5.0 units per tick upward) above the object; when the object is the controlled
/// party member, the skill notice window for n opens first. Null when no slot is free.
Sprite* spawn_rising_mark(BObj* unit, std::int32_t n);

/// Scatters `count` sprites of a type (0 dust, 1 and 2 flying debris) and variant around the centre.
void sprite_scatter(const psyq::LongVector& centre, const psyq::LongVector& spread, std::int32_t count,
                    std::int32_t type, std::int32_t variant, std::int32_t scale, std::int32_t palette);
/// During the fight only: one fading kind-43 sprite (set of screen anchor 1) flying flat from 64 units below
/// the point at a random angle; null otherwise or when full.
Sprite* spawn_scatter_sprite(const psyq::LongVector& point, std::int32_t speed);
/// During the fight only: a growing, spinning kind-22 sprite and n kind-23/24 sprites flying out in a ring.
void spawn_sprite_22(const psyq::LongVector& point, std::int32_t n);

}  // namespace kv::game::battle
