// The software rasteriser: polygons, lines and rectangles drawn into the emulated video memory as they arrive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psyq/gpu.h"

namespace kv::psyq {

/// A vertex in video-memory coordinates (drawing offset added) with 8-bit colour and texture coordinates.
struct RasterVertex {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t r = 0;
  std::int32_t g = 0;
  std::int32_t b = 0;
  std::int32_t u = 0;
  std::int32_t v = 0;
};

/// What a primitive's command says about its pixels.
struct PrimFlags {
  std::uint8_t textured = 0;
  std::uint8_t raw = 0;  // texels written without modulation
  std::uint8_t semi = 0;
  std::uint8_t gouraud = 0;
  std::uint16_t clut = 0;   // CLUT id: x / 16 in bits 0-5, row in bits 6-14
  std::uint16_t tpage = 0;  // texture-page word: page x 0-3, page y 4, blend mode 5-6, depth 7-8
};

/// Draws a polygon command (0x20-0x3F); too few words draws nothing. A textured one sets the draw mode's page.
void gpu_draw_polygon(GpuState& gpu, const std::uint32_t* words, std::size_t count);

/// Draws a line or polyline command (0x40-0x5F).
void gpu_draw_line(GpuState& gpu, const std::uint32_t* words, std::size_t count);

/// Draws a rectangle or sprite command (0x60-0x7F); too few words draws nothing.
void gpu_draw_rect(GpuState& gpu, const std::uint32_t* words, std::size_t count);

/// Draws one triangle with the top-left fill rule, clipped to the draw area; may exchange v1 and v2.
void gpu_draw_triangle(GpuState& gpu, RasterVertex& v0, RasterVertex& v1, RasterVertex& v2, const PrimFlags& flags);

/// Draws one line segment (n + 1 pixels), clipped to the draw area; flags.gouraud picks interpolated colour.
void gpu_draw_segment(GpuState& gpu, const RasterVertex& p, const RasterVertex& q, const PrimFlags& flags);

/// Colours and writes one pixel inside the draw area (texture, modulation, dither, blending, mask).
void gpu_shade_pixel(GpuState& gpu, int x, int y, int r, int g, int b, int u, int v, const PrimFlags& flags,
                     bool dither);

/// The texel at texture coordinates (u, v) through the texture window, page and CLUT.
std::uint16_t gpu_fetch_texel(const GpuState& gpu, int u, int v, const PrimFlags& flags);

/// Blends (when semi) and stores one 15-bit pixel under the mask rules.
void gpu_write_pixel(GpuState& gpu, int x, int y, std::uint16_t colour, bool semi, int mode);

}  // namespace kv::psyq
