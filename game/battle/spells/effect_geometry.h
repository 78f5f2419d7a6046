// Effect geometry and drawing helpers shared by the spell effects: the line and orbit shot spawners, a random
// stage point, effect model drawing, polygon builders through the geometry coprocessor, a vertex search over a
// battle model, the effects' own random generator, sprites with throw-away done flags and the held fixes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "game/battle/core/battle_objects.h"
#include "psyq/gte_library.h"
#include "runtime/base/fixed_units.h"

namespace kv::game::battle {

// Shot fields used by the spawners: work_a..work_e are Shot::work0..work4, the target point is
// (param0, param1, param2), the per-kind value `param` is Shot::aux and `mode` is Shot::aux2.

/// A Shot of kind 18 (a line that flies to the end point) at the start point: target point = end point,
/// work1 = colour 1, work2 = colour 2, work4 = line length, work3 = speed factor, work0 = speed growth,
/// aux2 = mode (1: moves with collision). Null when the shot pool is full.
Shot* spawn_orbit_shot(const Vec4& from, const Vec4& to, std::uint32_t colour1, std::uint32_t colour2,
                       std::int32_t length, std::int32_t speed_factor, std::int32_t speed_growth, std::int32_t mode);

/// A Shot of kind 49 at the point with work0..work3 = a..d, target point x, y, work4 = e, x velocity and
/// aux = param. Null when the shot pool is full.
Shot* spawn_shot_49(const Vec4& start, std::int32_t work_a, std::int32_t work_b, std::int32_t work_c,
                    std::int32_t work_d, std::int32_t target_x, std::int32_t target_y, std::int32_t work_e,
                    std::int32_t x_velocity, std::int32_t param);

/// A random point of the stage area (each bound divided by the divisor toward zero; a divisor of 0 counts as 1)
/// at the floor height under it (its whole-unit x and z): x first, then z from random_between.
void random_stage_point(Vec4& out, std::int32_t divisor);

/// render_model into the scene list without depth cue, with the view's depth bias -1 for the call.
void render_effect_model(std::span<const std::uint8_t> model, std::uint16_t clut, std::uint16_t tpage_offset,
                         std::int32_t bias);
/// The same with the depth bias 0.
void render_effect_model_unbiased(std::span<const std::uint8_t> model, std::uint16_t clut, std::uint16_t tpage_offset,
                                  std::int32_t bias);

/// A ten-point star double pyramid (20 flat additive triangles, budget 640 bytes) at the loaded GTE transform.
void spell_star_polys(std::int32_t radius_a, std::int32_t radius_b, std::int32_t half_height, std::uint32_t colour_d,
                      std::uint32_t colour_e);

/// One gouraud quad of the four points (whole units at the loaded GTE transform); colour word 0 carries the GPU
/// code (0x38 opaque, 0x3A semi-transparent). `near_flag` puts it at the front entry.
void spell_gte_point(const std::array<psyq::ShortVector, 4>& points, const std::array<std::uint32_t, 4>& colours,
                     bool near_flag = false);

/// A flat disc of `count` gouraud triangles in the local x-z plane around the GTE origin (blend 0 opaque,
/// 1..4 semi-transparent with blend mode blend - 1).
void spell_ring_polys(std::int32_t count, std::int32_t radius, std::uint32_t centre_colour, std::uint32_t rim_colour,
                      std::int32_t blend, std::int32_t depth_bias);

/// One sine wave of spell_wave_grid.
struct EffectWave {
  std::int32_t amplitude = 0;
  std::int32_t phase = 0;
  std::int32_t span = 0;
};

/// count x count textured quads of the texture rectangle (U0, V0, U1, V1) over the screen rectangle
/// (x0, y0, x1, y1), rows and columns bent by the waves; no GTE.
void spell_wave_grid(const std::array<std::int32_t, 4>& texture, const std::array<std::int32_t, 4>& screen,
                     const EffectWave& row_wave, const EffectWave& column_wave, std::uint16_t clut, std::uint16_t tpage,
                     std::int32_t depth_bias, std::uint32_t colour_word, std::int32_t count);

/// One vertex found by collect_model_vertices_near: its word index from the model start and its x-z distances
/// to points 0..3 (0 for points not given).
struct ModelVertexNear {
  std::uint32_t word_index = 0;
  std::array<std::uint16_t, 4> distance{};
};

/// Clears out, then lists every model vertex whose x-z distance to points[0] is at most 12000 (as i16), with
/// its distances to the first four points (1..5 points; each point is an {x, z} pair, low 16 bits used). The
/// walk stops where the model's bytes end. Returns the number listed.
std::int32_t collect_model_vertices_near(std::vector<ModelVertexNear>& out, std::span<const std::uint8_t> model,
                                         std::span<const std::array<std::int32_t, 2>> points);

/// battle_sqrt of dx^2 + dz^2 (through the GTE squares).
std::int32_t point_distance_xz16(const psyq::ShortVector& a, const psyq::ShortVector& b);

/// The effects' own xorshift generator (13, 17, 5), process-wide, starting at 0x2545F491 and never reset.
std::uint32_t fx_random();
/// B when a == b; else one fx_random step: (state mod |B - A|) + min(A, B), with A and B the whole-unit bounds
/// a and b in 1.12.
runtime::Fx12 fx_random_between(runtime::Whole a, runtime::Whole b);
/// The generator's state (tests set it to a known value).
std::uint32_t& fx_random_state();

/// True when the held fix of that id is switched on by KV_HELD_FIXES ("all", or a comma list of exact ids),
/// read once on first use.
bool held_fix_enabled(std::string_view id);
/// Forgets the KV_HELD_FIXES value read so far (tests change the variable).
void held_fixes_reload();
/// True when KV_ORIGINAL_S1 is present (whatever its value), read once on first use.
bool original_s1_enabled();
/// Forgets the KV_ORIGINAL_S1 answer read so far (tests).
void original_s1_reload();

/// sprite_spawn(kind, 0, owner, next byte of the 256-byte ring of throw-away done flags), the byte cleared
/// first. Effects use it for sprites that no cast waits for. Null when the sprite pool is full.
Sprite* spawn_detached_sprite(const BObj* owner, std::int32_t kind);
/// True when the sprite's done flag lies in the detached ring (false for null).
bool sprite_is_detached(const Sprite* sprite);

}  // namespace kv::game::battle
