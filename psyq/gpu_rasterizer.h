// The software rasteriser: decoded polygons, lines and rectangles drawn into the emulated video memory.
#pragma once

#include <cstdint>

#include "psyq/gpu.h"
#include "psyq/gpu_primitives.h"

namespace kv::psyq {

/// Draws a triangle or a quad. A quad with two vertices 1,024 columns or 512 rows apart draws nothing.
void gpu_draw_polygon(GpuState& gpu, const RasterPolygon& polygon);

/// Draws one line segment, n + 1 pixels for n the larger of its extents, clipped to the draw area; one 1,024
/// columns or 512 rows long draws nothing.
void gpu_draw_line(GpuState& gpu, const RasterLine& line);

/// Draws a rectangle or sprite, clipped to the draw area; its texture runs backward on a flipped axis.
void gpu_draw_rect(GpuState& gpu, const RasterRect& rect);

/// Draws one triangle with the top-left fill rule, clipped to the draw area; may exchange v1 and v2.
void gpu_draw_triangle(GpuState& gpu, RasterVertex& v0, RasterVertex& v1, RasterVertex& v2, const PrimFlags& flags);

/// Colours and writes one pixel inside the draw area (texture, modulation, dither, blending, mask).
void gpu_shade_pixel(GpuState& gpu, int x, int y, int r, int g, int b, int u, int v, const PrimFlags& flags,
                     bool dither);

/// The texel at texture coordinates (u, v) through the texture window, page and CLUT.
std::uint16_t gpu_fetch_texel(const GpuState& gpu, int u, int v, const PrimFlags& flags);

/// Blends (when semi) and stores one 15-bit pixel under the mask rules.
void gpu_write_pixel(GpuState& gpu, int x, int y, std::uint16_t colour, bool semi, int mode);

/// Makes this thread draw every span pixel by pixel (true) or let textured spans go eight pixels at a time
/// where the processor allows (false, the default). The output is the same either way; the plain form is
/// kept for tests and as the benchmarks' reference.
void gpu_set_plain_spans(bool plain);

/// Makes this thread draw 4-bit and 8-bit textured primitives with the routines made for AVX2 where the
/// processor has it (true, the default) or with the SSE2 ones alone (false). The output is the same either way;
/// the SSE2 routines serve processors without AVX2, and tests and benchmarks compare the two.
void gpu_set_avx2_spans(bool allowed);

/// Whether this build has the AVX2 routines and the processor can run them (whatever this thread allows).
bool gpu_avx2_spans_available();

/// Makes this thread draw upright textured quads in one pass (true, the default) or always as their two
/// triangles (false). The output is the same either way; the two-triangle form is kept for tests and as a
/// benchmark reference.
void gpu_set_whole_quads(bool whole);

/// How many quads this thread has drawn in one pass (a count for tests and profiling; it only grows).
std::uint64_t gpu_whole_quads_drawn();

/// How many textured primitives this thread has drawn pixel by pixel because a texel or colour-table entry they
/// read could lie among the pixels they draw (a count for tests and profiling; it only grows).
std::uint64_t gpu_self_sampling_draws();

}  // namespace kv::psyq
