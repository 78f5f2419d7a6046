// The operations spell handlers and built-in casts call on their cast: phases, tint, palette filter, hits, statuses,
// re-targeting, aim points, particles, module reads and the test that a cast's effects are gone.
#pragma once

#include <array>
#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

class SpellCast;

/// An area of the stage floor in world units x 4096: a unit is inside when x0 <= x < x1 and z0 <= z < z1.
struct SpellArea {
  std::int32_t x0 = 0;
  std::int32_t z0 = 0;
  std::int32_t x1 = 0;
  std::int32_t z1 = 0;
};

/// Console address at which a cast's `module_bytes` image starts.
inline constexpr std::uint32_t kSpellModuleBase = 0x8008cc00;
/// The x at which the temporary hitting shot stands: on the party's side (negative) or the enemies' side.
inline constexpr std::int32_t kSpellHitShotX = 40960000;

// ---- Bookkeeping and scene ----

/// True when the cast in slot 0 or slot 1 has that `kind`.
bool spell_kind_running(std::int32_t kind);
/// `phase` + 1; `wait_frames` = frames.
void spell_next_phase(SpellCast* cast, std::int32_t frames);
/// `phase` + 1 when the battle camera's mode is 0 (or there is no camera).
void spell_next_phase_when_camera_idle(SpellCast* cast);
/// `phase` + 1 when `filter_state` is 0.
void spell_next_phase_when_filter_idle(SpellCast* cast);
/// Slot 1: counts `wait_frames` down as wait_step does and is true; slot 0: false, nothing changes.
bool spell_hold_in_slot1(SpellCast* cast);
/// The view's scene tint target becomes (r, g, b) (128 = neutral), faded toward at 4 per tick from the next frame.
void spell_set_scene_tint(SpellCast* cast, std::int32_t r, std::int32_t g, std::int32_t b);
/// A pool sprite of the kind (sub-kind 0) owned by the cast's `anchor`, without a done flag; null when none is free.
Sprite* spell_spawn_particle(SpellCast* cast, std::int32_t kind);
/// The same with a sub-kind.
Sprite* spell_spawn_particle_sub(SpellCast* cast, std::int32_t kind, std::int32_t sub_kind);
/// False while a live sprite (not detached) or shot of the pools draws from the anchor's sprite data.
bool spell_effects_done(const SpellCast* cast);
/// 1, 2 or 4 little-endian bytes of the cast's module image at the console address; a missing byte reads 0.
std::uint8_t spell_module_u8(const SpellCast* cast, std::uint32_t address);
std::uint16_t spell_module_u16(const SpellCast* cast, std::uint32_t address);
std::uint32_t spell_module_u32(const SpellCast* cast, std::uint32_t address);

// ---- Palette filter ----

/// Captures the rows of the layer (1 when `layer` is non-zero, else 0) and starts toning them; nothing when the
/// layer is taken, the other slot's caster is on another side or the cast's `combo` is 3.
void spell_filter_begin(SpellCast* cast, std::int32_t layer);
/// Starts the fade-out of a begun filter and frees its layer at once; nothing for null or a cast without one.
void spell_filter_end(SpellCast* cast);

// ---- Targets and hits ----

/// The unit the cast acts on in place of the requested one: the next living unit of that side (bounded search),
/// the unit itself on the caster's side, or null.
Unit* spell_retarget(const SpellCast* cast, Unit* unit);
/// The living party units (party non-zero) or enemy units inside the area, in slot order; the count (out: room
/// for 8).
std::int32_t spell_units_in_area(const SpellArea& area, Unit** out, std::int32_t party);
/// A temporary shot owned by the caster (on the party's side when side is non-zero) resolves its hit on each
/// listed unit with the strength, hit flags and knock-back.
void spell_hit_units(SpellCast* cast, std::int32_t count, Unit** units, std::int32_t strength, std::uint16_t hit_flags,
                     std::int32_t knockback, std::int32_t side);
/// spell_hit_units on the living units of the side inside the area (nothing when none).
void spell_hit_side_in_area(SpellCast* cast, const SpellArea& area, std::int32_t strength, std::uint16_t hit_flags,
                            std::int32_t knockback, std::int32_t party);
/// The cast's final area hit under its clash role, then tint restored, filter ended, trigger flag set, phase + 1.
void spell_hit_area(SpellCast* cast, const SpellArea& area, std::uint16_t hit_flags, std::int32_t knockback);
/// spell_hit_area over the whole stage area.
void spell_hit_all(SpellCast* cast, std::uint16_t hit_flags, std::int32_t knockback);
/// The cast's final single-target hit under its clash role, then tint restored and phase + 1.
void spell_hit_target(SpellCast* cast, std::uint16_t hit_flags, std::int32_t knockback);
/// Lasting status bits on the living units of the side inside the area (each one rolls its evade); sound 10 when
/// any landed, else 11; the sound's handle.
std::int32_t spell_status_in_area(SpellCast* cast, const SpellArea& area, std::uint32_t bits, std::int32_t chance,
                                  std::int32_t popup, std::int32_t party);
/// spell_status_in_area over the stage on the caster's opposing side, then tint restored, filter ended, phase + 1.
void spell_status_all(SpellCast* cast, std::uint32_t bits, std::int32_t chance, std::int32_t popup);
/// The clash aim point: the partner's (role 2) or the midpoint of both (roles 1 and 3) with jitter; the role, or
/// 0 with the point untouched.
std::int32_t spell_aim_point(const SpellCast* cast, Vec4& point);

/// The whole stage as an area.
SpellArea spell_stage_area();

}  // namespace kv::game::battle
