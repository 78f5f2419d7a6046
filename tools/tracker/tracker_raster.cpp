// The tracker's triangle rasteriser: barycentric fill with inclusive edges, console texel fetch and shading.
#include "tools/tracker/tracker_raster.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KV_TRACKER_WIDE 1
#else
#define KV_TRACKER_WIDE 0
#endif

namespace kv::tools {

namespace {

std::uint16_t vram_at(std::span<const std::uint16_t> vram, int x, int y) {
  const auto index =
      static_cast<std::size_t>(y & (kVramHeight - 1)) * kVramWidth + static_cast<std::size_t>(x & (kVramWidth - 1));
  return index < vram.size() ? vram[index] : 0;
}

inline int blend_channel(int b, int f, int mode) {
  switch (mode & 3) {
    case 0:
      return (b + f) >> 1;
    case 1:
      return std::min(31, b + f);
    case 2:
      return std::max(0, b - f);
    default:
      return std::min(31, b + (f >> 2));
  }
}

// One channel of shade_texel: the texel's 5 bits at `shift` modulated by an 8-bit colour, blended when asked.
inline int shade_channel(std::uint16_t texel, int shift, int colour, bool blend, int mode, std::uint16_t under) {
  const int f = std::min(31, ((texel >> shift & 31) * colour) >> 7);
  return (blend ? blend_channel(under >> shift & 31, f, mode) : f) << shift;
}

// shade_texel, inlined into the pixel loops (channel by channel, with no array for the compiler to keep in memory).
inline std::uint16_t shade(std::uint16_t texel, std::uint8_t red, std::uint8_t green, std::uint8_t blue, bool blend,
                           int mode, std::uint16_t under) {
  const bool mixed = blend && (texel & 0x8000) != 0;
  const int result = shade_channel(texel, 0, red, mixed, mode, under) |
                     shade_channel(texel, 5, green, mixed, mode, under) |
                     shade_channel(texel, 10, blue, mixed, mode, under);
  return static_cast<std::uint16_t>(result | (texel & 0x8000));
}

// One triangle's vertices, pixel box and texture page, checked and set up once for either pixel loop.
struct TriangleSetup {
  float x0, y0, x1, y1, x2, y2, area;
  int min_x, max_x, min_y, max_y;
  int page_x, page_y, mode, depth, table_x, table_row;
};

bool set_up(int width, int height, std::size_t target_size, const TerrainPrimitive& primitive, int i0, int i1, int i2,
            TriangleSetup& s) {
  if (i0 < 0 || i0 > 3 || i1 < 0 || i1 > 3 || i2 < 0 || i2 > 3) return false;
  if (width <= 0 || height <= 0 || target_size < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return false;
  s.x0 = primitive.x[i0], s.y0 = primitive.y[i0];
  s.x1 = primitive.x[i1], s.y1 = primitive.y[i1];
  s.x2 = primitive.x[i2], s.y2 = primitive.y[i2];
  s.area = (s.x1 - s.x0) * (s.y2 - s.y0) - (s.x2 - s.x0) * (s.y1 - s.y0);
  if (!(std::fabs(s.area) >= 1e-6f)) return false;  // also refuses NaN coordinates

  // The box is computed in double so that coordinates far off the image cannot overflow an int.
  const double min_x = std::max(0.0, std::floor(static_cast<double>(std::min({s.x0, s.x1, s.x2}))));
  const double max_x =
      std::min(static_cast<double>(width - 1), std::ceil(static_cast<double>(std::max({s.x0, s.x1, s.x2}))));
  const double min_y = std::max(0.0, std::floor(static_cast<double>(std::min({s.y0, s.y1, s.y2}))));
  const double max_y =
      std::min(static_cast<double>(height - 1), std::ceil(static_cast<double>(std::max({s.y0, s.y1, s.y2}))));
  if (!(min_x <= max_x) || !(min_y <= max_y)) return false;
  s.min_x = static_cast<int>(min_x);
  s.max_x = static_cast<int>(max_x);
  s.min_y = static_cast<int>(min_y);
  s.max_y = static_cast<int>(max_y);

  s.page_x = (primitive.tpage & 15) * 64;
  s.page_y = ((primitive.tpage >> 4) & 1) * 256;
  s.mode = (primitive.tpage >> 5) & 3;
  s.depth = (primitive.tpage >> 7) & 3;
  s.table_x = (primitive.clut & 63) * 16;
  s.table_row = (primitive.clut >> 6) & 511;
  return true;
}

// The texel at the interpolated texture coordinates (0 is transparent).
inline std::uint16_t texel_at(std::span<const std::uint16_t> vram, const TriangleSetup& s, int tu, int tv) {
  const int row = (tv & 255) + s.page_y;
  if (s.depth == 0) {
    const std::uint16_t word = vram_at(vram, s.page_x + ((tu >> 2) & 63), row);
    const int index = (word >> ((tu & 3) * 4)) & 15;
    return vram_at(vram, s.table_x + index, s.table_row);
  }
  if (s.depth == 1) {
    const std::uint16_t word = vram_at(vram, s.page_x + ((tu & 255) >> 1), row);
    const int index = (word >> ((tu & 1) * 8)) & 255;
    return vram_at(vram, s.table_x + index, s.table_row);
  }
  return vram_at(vram, s.page_x + (tu & 255), row);
}

// Shades the texel into the target pixel (which holds a 15-bit colour and bit 15 in its low 16 bits).
template <typename Pixel>
inline void put_shaded_pixel(Pixel& pixel, std::uint16_t texel, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                             bool semi, int mode) {
  pixel = shade(texel, red, green, blue, semi, mode, static_cast<std::uint16_t>(pixel));
}

// The plain form: every pixel of the box tested and shaded on its own.
template <typename Pixel>
void fill_plain(std::span<Pixel> target, int width, std::span<const std::uint16_t> vram,
                const TerrainPrimitive& primitive, int i0, int i1, int i2, const TriangleSetup& s) {
  const float x0 = s.x0, y0 = s.y0, x1 = s.x1, y1 = s.y1, x2 = s.x2, y2 = s.y2, area = s.area;
  for (int j = s.min_y; j <= s.max_y; ++j) {
    const float py = static_cast<float>(j) + 0.5f;
    for (int i = s.min_x; i <= s.max_x; ++i) {
      const float px = static_cast<float>(i) + 0.5f;
      const float w0 = ((x1 - px) * (y2 - py) - (x2 - px) * (y1 - py)) / area;
      const float w1 = ((x2 - px) * (y0 - py) - (x0 - px) * (y2 - py)) / area;
      const float w2 = 1.0f - w0 - w1;
      if (!(w0 >= 0.0f && w1 >= 0.0f && w2 >= 0.0f)) continue;

      const float uf = w0 * static_cast<float>(primitive.u[i0]) + w1 * static_cast<float>(primitive.u[i1]) +
                       w2 * static_cast<float>(primitive.u[i2]);
      const float vf = w0 * static_cast<float>(primitive.v[i0]) + w1 * static_cast<float>(primitive.v[i1]) +
                       w2 * static_cast<float>(primitive.v[i2]);
      // Interpolated texture coordinates of in-triangle pixels stay within the vertices' 0-255 range, but a
      // primitive made by hand may carry anything: clamp before converting so the conversion stays defined.
      const int tu = static_cast<int>(std::clamp(uf, -65536.0f, 65536.0f));
      const int tv = static_cast<int>(std::clamp(vf, -65536.0f, 65536.0f));
      const std::uint16_t texel = texel_at(vram, s, tu, tv);
      if (texel == 0) continue;

      std::uint8_t shade[3];
      for (int channel = 0; channel < 3; ++channel) {
        const float c = w0 * static_cast<float>(primitive.colour[i0][channel]) +
                        w1 * static_cast<float>(primitive.colour[i1][channel]) +
                        w2 * static_cast<float>(primitive.colour[i2][channel]) + 0.5f;
        shade[channel] = static_cast<std::uint8_t>(std::clamp(std::trunc(c), 0.0f, 255.0f));
      }
      put_shaded_pixel(
          target[static_cast<std::size_t>(j) * static_cast<std::size_t>(width) + static_cast<std::size_t>(i)], texel,
          shade[0], shade[1], shade[2], primitive.semi_transparent, s.mode);
    }
  }
}

#if KV_TRACKER_WIDE
// Four pixels of a row at a time: the same float operations in the same order as the plain form (each SSE lane
// rounds as the scalar instruction does, and nothing is fused or reordered), so the pixels tested inside, their
// coordinates and their colours are the plain form's to the bit. Only the texel fetch and the store go one by one.
template <typename Pixel>
void fill_wide(std::span<Pixel> target, int width, std::span<const std::uint16_t> vram,
               const TerrainPrimitive& primitive, int i0, int i1, int i2, const TriangleSetup& s) {
  const __m128 x0 = _mm_set1_ps(s.x0), x1 = _mm_set1_ps(s.x1), x2 = _mm_set1_ps(s.x2);
  const __m128 area = _mm_set1_ps(s.area);
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 coord_lo = _mm_set1_ps(-65536.0f), coord_hi = _mm_set1_ps(65536.0f);
  const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
  const __m128i zero_i = _mm_setzero_si128();
  const __m128i max_i = _mm_set1_epi32(255);
  struct Attr {
    __m128 a[3];
  };
  auto attr = [&](float a0, float a1, float a2) { return Attr{{_mm_set1_ps(a0), _mm_set1_ps(a1), _mm_set1_ps(a2)}}; };
  const auto u = attr(static_cast<float>(primitive.u[i0]), static_cast<float>(primitive.u[i1]),
                      static_cast<float>(primitive.u[i2]));
  const auto v = attr(static_cast<float>(primitive.v[i0]), static_cast<float>(primitive.v[i1]),
                      static_cast<float>(primitive.v[i2]));
  Attr colour[3];
  for (int channel = 0; channel < 3; ++channel) {
    colour[channel] =
        attr(static_cast<float>(primitive.colour[i0][channel]), static_cast<float>(primitive.colour[i1][channel]),
             static_cast<float>(primitive.colour[i2][channel]));
  }
  // w0 a0 + w1 a1 + w2 a2, summed left to right as the plain form does.
  auto mix = [](__m128 w0, __m128 w1, __m128 w2, const Attr& a) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(w0, a.a[0]), _mm_mul_ps(w1, a.a[1])), _mm_mul_ps(w2, a.a[2]));
  };
  // (int) std::clamp(trunc(c), 0, 255) for the bounded colour sums: truncate, then clamp the integers.
  auto to_byte = [&](__m128 c) {
    __m128i t = _mm_cvttps_epi32(c);
    const __m128i below = _mm_cmplt_epi32(t, zero_i);
    t = _mm_andnot_si128(below, t);
    const __m128i above = _mm_cmpgt_epi32(t, max_i);
    return _mm_or_si128(_mm_andnot_si128(above, t), _mm_and_si128(above, max_i));
  };
  alignas(16) std::int32_t tu[4], tv[4], shade[3][4];
  for (int j = s.min_y; j <= s.max_y; ++j) {
    const float py = static_cast<float>(j) + 0.5f;
    const __m128 dy0 = _mm_set1_ps(s.y0 - py), dy1 = _mm_set1_ps(s.y1 - py), dy2 = _mm_set1_ps(s.y2 - py);
    Pixel* const row = target.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(width);
    for (int i = s.min_x; i <= s.max_x; i += 4) {
      // i + 3 stays far below 2^23, so every pixel centre is exact.
      const __m128 px = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(i), lane)), half);
      const __m128 w0 =
          _mm_div_ps(_mm_sub_ps(_mm_mul_ps(_mm_sub_ps(x1, px), dy2), _mm_mul_ps(_mm_sub_ps(x2, px), dy1)), area);
      const __m128 w1 =
          _mm_div_ps(_mm_sub_ps(_mm_mul_ps(_mm_sub_ps(x2, px), dy0), _mm_mul_ps(_mm_sub_ps(x0, px), dy2)), area);
      const __m128 w2 = _mm_sub_ps(_mm_sub_ps(one, w0), w1);
      // Ordered compares: a NaN weight is outside, as in the plain form.
      const __m128 inside =
          _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(w0, zero), _mm_cmpge_ps(w1, zero)), _mm_cmpge_ps(w2, zero));
      const int past = i + 3 - s.max_x;  // lanes beyond the box's last column
      int mask = _mm_movemask_ps(inside) & (past > 0 ? 15 >> past : 15);
      if (mask == 0) continue;
      const __m128 uf = _mm_min_ps(_mm_max_ps(mix(w0, w1, w2, u), coord_lo), coord_hi);
      const __m128 vf = _mm_min_ps(_mm_max_ps(mix(w0, w1, w2, v), coord_lo), coord_hi);
      _mm_store_si128(reinterpret_cast<__m128i*>(tu), _mm_cvttps_epi32(uf));
      _mm_store_si128(reinterpret_cast<__m128i*>(tv), _mm_cvttps_epi32(vf));
      for (int channel = 0; channel < 3; ++channel) {
        const __m128 c = _mm_add_ps(mix(w0, w1, w2, colour[channel]), half);
        _mm_store_si128(reinterpret_cast<__m128i*>(shade[channel]), to_byte(c));
      }
      do {
        const int k = std::countr_zero(static_cast<unsigned>(mask));
        mask &= mask - 1;
        const std::uint16_t texel = texel_at(vram, s, tu[k], tv[k]);
        if (texel == 0) continue;
        put_shaded_pixel(row[i + k], texel, static_cast<std::uint8_t>(shade[0][k]),
                         static_cast<std::uint8_t>(shade[1][k]), static_cast<std::uint8_t>(shade[2][k]),
                         primitive.semi_transparent, s.mode);
      } while (mask != 0);
    }
  }
}
#endif

template <typename Pixel>
void fill(std::span<Pixel> target, int width, int height, std::span<const std::uint16_t> vram,
          const TerrainPrimitive& primitive, int i0, int i1, int i2) {
  TriangleSetup s;
  if (!set_up(width, height, target.size(), primitive, i0, i1, i2, s)) return;
#if KV_TRACKER_WIDE
  fill_wide(target, width, vram, primitive, i0, i1, i2, s);
#else
  fill_plain(target, width, vram, primitive, i0, i1, i2, s);
#endif
}

}  // namespace

std::uint16_t shade_texel(std::uint16_t texel, std::uint8_t red, std::uint8_t green, std::uint8_t blue, bool blend,
                          int mode, std::uint16_t under) {
  return shade(texel, red, green, blue, blend, mode, under);
}

void rasterize_triangle(std::span<std::uint16_t> target, int width, int height, std::span<const std::uint16_t> vram,
                        const TerrainPrimitive& primitive, int i0, int i1, int i2) {
  fill(target, width, height, vram, primitive, i0, i1, i2);
}

void rasterize_triangle(std::span<std::uint32_t> target, int width, int height, std::span<const std::uint16_t> vram,
                        const TerrainPrimitive& primitive, int i0, int i1, int i2) {
  fill(target, width, height, vram, primitive, i0, i1, i2);
}

void rasterize_triangle_plain(std::span<std::uint16_t> target, int width, int height,
                              std::span<const std::uint16_t> vram, const TerrainPrimitive& primitive, int i0, int i1,
                              int i2) {
  TriangleSetup s;
  if (!set_up(width, height, target.size(), primitive, i0, i1, i2, s)) return;
  fill_plain(target, width, vram, primitive, i0, i1, i2, s);
}

}  // namespace kv::tools

// This file's own macros end here: in a unity build the next file follows in the same translation unit.
#undef KV_TRACKER_WIDE
