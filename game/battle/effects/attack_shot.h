// The attack shot (shot kind 22): the configurable projectile or attack area that enemy kinds, party members
// and spells build their attacks from. The caller resets the one parameter record, fills the fields it needs
// and spawns; the shot then flies, draws itself (shadow, ribbon trail, trailing sprites), fades at the end of
// its life or of the fight, and on its first hit damages the other side and spawns hit sprites, a follow-up
// shot and a dome, ring or particle effect picked from the battle program image's tables.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Shot kind of the attack shot.
inline constexpr std::int32_t kAttackShotKind = 22;

/// Attack shot flags (the shot's work4).
inline constexpr std::uint32_t kAttackTrailSprites = 0x1;       // drop a trailing sprite every frame
inline constexpr std::uint32_t kAttackFadeAtEnd = 0x2;          // start fading when the fight ends
inline constexpr std::uint32_t kAttackHitTest = 0x4;            // hit test active
inline constexpr std::uint32_t kAttackEffectKind = 0x18;        // effect at the hit: 1 particle, 2 dome, 3 ring
inline constexpr std::uint32_t kAttackEffectTwice = 0x20;       // a second effect with half the growth
inline constexpr std::uint32_t kAttackShadow = 0x100000;        // draw a shadow
inline constexpr std::uint32_t kAttackDuringSpell = 0x200000;   // runs on while a spell is cast
inline constexpr std::uint32_t kAttackFlat = 0x400000;          // aims horizontally, follows the floor
inline constexpr std::uint32_t kAttackResolveHits = 0x800000;   // hit through Collider::resolve_hits
inline constexpr std::uint32_t kAttackFloorEffect = 0x1000000;  // effects start at floor height
inline constexpr std::uint32_t kAttackLife = 0x2000000;         // life countdown active
inline constexpr std::uint32_t kAttackPulse = 0x4000000;        // pulsing grey
inline constexpr std::uint32_t kAttackPulsePhase = 0x8000000;   // phase of the pulse
/// The usual attack: fade at fight end, hit test, shadow.
inline constexpr std::uint32_t kAttackUsual = 0x100006;

/// The attack shot's parameter record; `shot_params_reset` gives the defaults noted per field.
struct AttackShotParams {
  Unit* target = nullptr;               // unit to aim at (null: aim at `aim`)
  Vec4 aim{};                           // point to aim at without a target (x, y, z, spare word)
  std::int32_t angle = 0;               // with a target: 12-bit angle added to the horizontal direction
  std::int32_t speed = 0;               // world units per tick
  std::int32_t anim = 0;                // animation number (default: the reset value)
  std::int32_t trail_colour = 0;        // packed colour of a ribbon trail (0 or negative: none)
  std::int32_t sprite_step = 0;         // non-zero: a trailing sprite every frame, with this fade step
  std::int32_t sprite_kind = 0;         // trailing sprite kind - 1, or -(kind x 65536 + palette) for an overlay
  std::int32_t flags = 0x1000000;       // shot flags (kAttack*)
  std::int32_t effect_kind = 0;         // 1 particle, 2 dome, 3 ring
  std::int32_t effect_table = 0;        // 0..15: row of the two word tables
  std::int32_t effect_colour = 0;       // 0..3: row of the radius and width tables
  std::int32_t effect_size = 0;         // 0..3: row of the segment, growth and life tables
  std::int32_t power = 256;             // power of the hit
  std::int32_t hit_sprite = 0;          // kind of the hit sprites (0 none)
  std::int32_t next_shot = 0;           // kind of the follow-up shot (0 none)
  std::int32_t hit_sprite_count = 1;    // number of hit sprites
  std::int32_t hit_sprite_spread = 0;   // 0..3: scatter row
  std::int32_t hit_sprite_owner = 0;    // 0 the shot, 1 the first screen anchor, 2 overlay pool 36, 3 overlay pool 32
  std::int32_t hit_sprite_scale = 1;    // scale row (only the low two bits select it)
  std::int32_t hit_sprite_palette = 0;  // palette variant of the hit sprites
  std::int32_t depth = 96;              // depth of the shot's hit boxes
  std::int32_t sound = 74;              // sound of a hit resolved through Collider::resolve_hits
  std::int32_t life = 0;                // life in ticks (0 no limit)
  std::int32_t trail_sprite = 0;        // palette variant of a small sprite dropped every frame (low 7 bits)
  std::int16_t attr = 0;                // attribute bits of the hit
  std::int16_t pierce = 0;              // non-zero: the shot survives its hit
};

/// The one parameter record that callers fill before shot_spawn_attack.
AttackShotParams& attack_shot_params();

/// Resets the parameter record to its defaults with `anim` and `sprite_kind` = value; returns it.
AttackShotParams& shot_params_reset(std::int32_t value);

/// A kind-22 shot of `owner` starting at `start`, set up from the record; the giver (may be null) shares its
/// sprite set with it. Null when the shot pool is full.
Shot* shot_spawn_attack(Unit* owner, const Vec4& start, const AttackShotParams& params, BObj* giver);

/// One frame of a kind-22 shot (called by the shot dispatcher): draw, trail, shadow, life and fade, trailing
/// sprites, movement, the hit and what follows it; may release the shot.
void attack_shot_update(Shot& shot);

}  // namespace kv::game::battle
