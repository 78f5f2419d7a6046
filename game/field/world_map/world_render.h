// World-map drawing: the visible terrain cells with vertex lighting and distance fog, the light curtain of world
// map 2, the sky gradient and the horizon band, the animated textures and the overview map. WorldBg::draw,
// WorldBg::visible_cells and WorldBg::draw_overview_map (declared with the task in world_bg.h) live in
// world_render.cpp beside these helpers.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "psyq/gpu_library.h"

namespace kv::game::field {

class FieldRenderContext;
class WorldBg;

/// Ordering-table slots of the world drawing.
inline constexpr int kOtSlotWorldSky = 16;
inline constexpr int kOtSlotWorldHorizon = 17;
inline constexpr int kOtSlotWorldOverview = 2064;
/// Terrain, fog passes and the barrier go into slot kOtSlotWorldTerrainBase - z (z = average depth / 2).
inline constexpr int kOtSlotWorldTerrainBase = 2080;

/// Fog bands by ordering depth: up to kFogNearZ no fog, from kFogFarZ the darkened palette (triangles, flat quads).
inline constexpr int kFogNearZ = 328;
inline constexpr int kFogFarZ = 1094;
/// At most this many cells are drawn per frame.
inline constexpr int kWorldCellsDrawn = 18;
/// Cells whose corners' summed distance values pass this are never candidates.
inline constexpr int kWorldCellDistanceLimit = 12799;

/// The nine visible-cell masks, one per block of the 3 x 3 square (row-major, top-left first); bit
/// 15 - (row * 4 + column) marks a visible cell.
using VisibleCellMasks = std::array<std::uint16_t, 9>;

/// Screen points (x low half, y high half) and ordering depth of a polygon that passed its projection check.
struct ProjectedPolygon {
  std::array<std::uint32_t, 4> screen_xy{};
  int z = 0;
};

/// The fog of one block draw: the far colour as the GTE holds it (each 0-255 channel times 16) and the two words
/// of the additive draw-mode packet drawn before the far-colour pass.
struct WorldFog {
  std::array<int, 3> far{};
  std::array<std::uint32_t, 2> additive_mode{0xE1000220u, 0xE2000000u};
};

/// The fog of this frame: `fog_colour`, scaled by the screen fade's levels while the fade is active.
WorldFog world_fog_setup();

/// Draws the cells of one terrain block (a cache slot's bytes) that `mask` marks, with the object matrices the
/// caller set; records or vertex references outside the block are skipped.
void world_draw_block(std::span<const std::uint8_t> block, std::uint16_t mask);

/// After RTPT of three vertices: false when the polygon is dropped (back face, GTE error, off screen, too deep);
/// else the screen points and z = average depth / 2.
bool project_triangle_check(ProjectedPolygon& out);
/// After RTPS of the first vertex (its flag word `first_flag`, its screen point `first_xy`) and RTPT of the
/// other three: as project_triangle_check for a quad.
bool project_quad_check(ProjectedPolygon& out, std::uint32_t first_flag, std::uint32_t first_xy);

/// Links a built terrain triangle (0x24 or 0x34 packet) at slot 2080 - z with its fog passes.
void emit_fogged_triangle(FieldRenderContext& render, const WorldFog& fog, psyq::GpuPacket* packet, int z,
                          const std::array<std::uint32_t, 4>& screen_xy, const std::array<std::int32_t, 4>& depth_cue);
/// Links a built terrain quad (0x2C or 0x3C packet) with its fog passes; `flat` for the flat quads of group 9.
void emit_fogged_quad(FieldRenderContext& render, const WorldFog& fog, psyq::GpuPacket* packet, int z,
                      const std::array<std::uint32_t, 4>& screen_xy, const std::array<std::int32_t, 4>& depth_cue,
                      bool flat);

/// For each depth cue (IR0, 0-4096) the GTE depth cue of colour 0 toward the far colour (far values as the GTE
/// holds them, colour * 16): about far * IR0 / 4096 / 16 per channel. Writes min(sizes) colour words.
void fog_colours(int far_r, int far_g, int far_b, std::span<const std::int32_t> depth_cues,
                 std::span<std::uint32_t> out);

/// The GTE normal-colour command on the up normal with the world's light and colour matrices loaded: the colour
/// multiplied by tint / 128 (the command byte of the result is the input's).
std::uint32_t nccs_colour(std::uint32_t colour_word);

/// The light curtain of world map 2 (both circles).
void world_draw_barrier(const WorldBg& bg);
/// The sky bands and the horizon band.
void world_draw_sky(const WorldBg& bg);

/// Forgets the vertex caches (tests).
void world_render_reset_for_tests();

}  // namespace kv::game::field
