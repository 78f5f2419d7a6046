// Shared helpers of the units, shots and effects: points relative to a unit, effect sprites and debris bursts,
// whether a unit can act, and the four drawers of GTE-projected effect polygons (triangle, textured quad,
// textured mesh and tube) with their fixed packet layouts, depth rules and scene-list budget charges.
#pragma once

#include <array>
#include <cstdint>

#include "game/battle/core/battle_objects.h"
#include "psyq/gte_library.h"

namespace kv::game::battle {

/// A triangle vertex of draw_effect_triangle in world integer units: x, y, z, spare.
using EffectVertex = std::array<std::int16_t, 4>;
/// A quad vertex of draw_effect_quad: x in the low and y in the high 16 bits of word 0, z in word 1.
using EffectQuadVertex = std::array<std::int32_t, 2>;
/// A texture rectangle: left u, top v, right u, bottom v (low 8 bits used).
using EffectTexRect = std::array<std::int32_t, 4>;

/// Largest cell count per side of draw_effect_mesh.
inline constexpr int kEffectMeshMaxCells = 8;

/// An effect sprite of the kind and sub-kind at the unit (sprite_spawn without a done flag); null when none.
Sprite* take_unit_effect(Unit* unit, std::int32_t kind, std::int32_t sub_kind);

/// Four shots of kind 44 (eight with more than 48 free) flying off the unit, each of the variant given; nothing
/// when fewer than 32 shots are free.
void spawn_debris_burst(Unit* unit, std::int32_t value);

/// out = (centre.x + k cos q, 0, centre.z + k sin q, 0) for q = rng_below(4096), k = rng_below(r) (two draws in
/// this order; rng_below(0) is 0); returns out.
Vec4& random_point_in_circle(Vec4& out, const Vec4& centre, std::int32_t r);

/// The first word of a textured polygon for the object's tint (mode 1 its tint bytes, 2 its first tint byte
/// on all channels, 0 grey 128, other 0) with command 0x2E when flags bit 5 or 6 is set, else 0x2C.
std::uint32_t unit_quad_colour_word(const BObj* object, std::uint32_t flags);

/// Releases the battle sound effect's channel when the handle still plays.
void stop_battle_se(std::int32_t handle);

/// Camera request (mode 7, owner, 60) when the shot's owner unit has its camera mark (camera_follow) set.
void camera_focus_marked_unit(const Shot* collider);

/// True when the unit's status byte has any of bits 0xE6, its timed status bit 0x08 or 0x40, or its hit stop
/// is not 0.
bool unit_cannot_act(const Unit* unit);

/// GTE rotation = the battle view rotation, translation = that rotation applied to (-eye) >> 12, so world
/// integer coordinates project directly.
void load_battle_view_gte();

/// One GTE-projected shaded triangle with the loaded transform; colour word 0's top byte is the command
/// (0x30 opaque, 0x32 semi-transparent, then with a mode packet). front links it at entry 1552.
void draw_effect_triangle(const std::array<EffectVertex, 3>& vertices, const std::array<std::uint32_t, 3>& colours,
                          bool front);

/// One shaded textured quad (command 0x3C) through the battle view at entry 1552 + bias - depth / 8.
void draw_effect_quad(const EffectTexRect& rect, const std::array<EffectQuadVertex, 4>& vertices, std::uint16_t clut,
                      std::uint16_t tpage, std::int32_t bias, const std::array<std::uint32_t, 4>& colours);

/// A textured surface over corners A, B, C, D (1.12) split into n x n quads (n 1..8) at 1552 + bias - depth / 8.
void draw_effect_mesh(const EffectTexRect& rect, const std::array<Vec4, 4>& corners, std::uint16_t clut,
                      std::uint16_t tpage, std::int32_t bias, std::uint32_t colour_word, std::int32_t n);

/// A tube from the centre along the axis in up to 8 bands of semi-transparent quads, colour a to colour b;
/// radius at the previous angle, radius2 (0: radius) at the next.
void draw_effect_ring(const Vec4& centre, const Vec4& axis, std::uint32_t colour_a, std::uint32_t colour_b,
                      std::int32_t length, std::int32_t radius, std::int32_t radius2, std::int32_t segments);

// Unit::x_ahead, Collider::set_box_around and BObj::draw_frame_span are members (battle_objects.h).

}  // namespace kv::game::battle
