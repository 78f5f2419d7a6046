// Inside the software rasteriser: the pixel pipeline (texel, modulation, dither, blend, mask) and the span,
// triangle and rectangle routines, specialised by kind of primitive in several files.
//
// Sections: Shared between the files (context, attributes, scans, routine tables); Pixel pipeline (texel,
// modulation, dither, blend, mask); Spans (the plain and eight-pixel loops, upright quads, triangle and
// rectangle rows, the routine tables per kind).
//
// A file that defines KV_RASTER_AVX2 before including this header makes its routines for processors with
// AVX2 (gpu_rasterizer_*_avx2.cpp, picked at run time): everything from the pixel pipeline on is compiled for
// AVX2 there, and the eight-pixel loops use its wider registers and byte shuffles where they pay.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "psyq/gpu.h"
#include "psyq/gpu_primitives.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define KV_WIDE_SPANS 1
#else
#define KV_WIDE_SPANS 0
#endif

// Whether this build makes AVX2 routines beside the SSE2 ones (x86 with GCC or Clang, which can compile single
// functions for a wider instruction set).
#if KV_WIDE_SPANS && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define KV_AVX2_BUILT 1
#else
#define KV_AVX2_BUILT 0
#endif

namespace kv::psyq::raster {

// The console's 4 x 4 ordered dither, indexed [y & 3][x & 3], each entry raised by kDitherBias so that the
// pixel loops index tables with unsigned sums.
constexpr int kDitherBias = 8;
constexpr std::uint8_t kDither[4][4] = {{4, 8, 5, 9}, {10, 6, 11, 7}, {5, 9, 4, 8}, {11, 7, 10, 6}};

// The pixel routines are small and run per pixel; they must be inlined into the span loops, and so must the
// lambdas inside those (left to the compiler's judgement, whether they are depends on the size of the file).
#if defined(__GNUC__) || defined(__clang__)
#define KV_PIXEL_INLINE inline __attribute__((always_inline))
#define KV_LAMBDA_INLINE __attribute__((always_inline))
#else
#define KV_PIXEL_INLINE __forceinline
#define KV_LAMBDA_INLINE
#endif

// The row routines (and the pixel routines inlined into them) carry no coverage counters in fuzzing builds: their
// loops run once a pixel, so their counts only mirror each primitive's size, and a fuzzer that keeps every new
// count as a feature spends its time on its own bookkeeping. Which routine a primitive takes, and everything that
// decodes, clips and sets it up, keeps its counters. (The address checks stay.)
#if defined(__clang__)
#define KV_ROWS_UNCOVERED __attribute__((no_sanitize("coverage")))
#else
#define KV_ROWS_UNCOVERED
#endif

// ---- Shared between the files ----

// Textured spans at least this long take the eight-pixel loop where there is one.
constexpr int kWideSpanMin = 2;

// Everything a primitive's pixels need, copied out of the state once so that the inner loops keep it in
// registers (video-memory stores could otherwise alias the byte-sized fields of the state).
struct PixelCtx {
  std::uint16_t* vram = nullptr;
  std::uint16_t mask_or = 0;
  bool mask_check = false;
  int mode = 0;
  bool blend_unclamped = false;
  bool blend_before_dither = false;
  std::uint32_t u_and = 0xFF;
  std::uint32_t u_or = 0;
  std::uint32_t v_and = 0xFF;
  std::uint32_t v_or = 0;
  std::uint32_t page_x = 0;  // column of the texture page
  std::uint32_t page_y = 0;  // 0 or 256
  std::uint32_t clut_x = 0;
  const std::uint16_t* clut_row = nullptr;  // the colour table's video-memory row
  const std::uint16_t* clut = nullptr;      // its first entry
  const std::uint16_t* page = nullptr;      // the texture page's first pixel
  // Textured spans reaching at least this many pixels past their first go eight at a time (no span
  // reaches 1,024).
  int wide_reach = kWideSpanMin - 1;
};

// Interpolated attributes: 8 integer bits on top of 24 fraction bits, stepped modulo 2^32. No member
// initialisers: the scans below hold several and set every one they use (a cleared copy costs a string store
// a primitive); write Attrs{} for a cleared one.
struct Attrs {
  std::uint32_t r, g, b, u, v;
};

// One edge's bound on x, floor(N(y) / D), stepped row by row without dividing again: N grows by a fixed
// amount a row, whose quotient and remainder by D are taken once.
struct EdgeWalk {
  std::int64_t q, r, d, step_q, step_r;
  // Without a branch: the carry is as likely as not, which a branch predictor cannot learn.
  void walk() {
    r += step_r;
    const std::int64_t carry = r >= d ? 1 : 0;
    q += step_q + carry;
    r -= d & -carry;
  }
};

// A triangle ready to scan: rows, the left (lower) and right (upper) bounds of x on each row, and the
// attributes' start values and gradients. Each side has at most two bounds; missing ones never bind.
// (Filled in field by field: no member initialisers, as clearing it would cost as much as setting it up.)
struct TriangleScan {
  int y_first, y_last;
  std::int64_t x_first, x_last;
  EdgeWalk left[2], right[2];
  int n_left, n_right;  // how many of each side's bounds are real (1 or 2)
  Attrs start, step_x, step_y;
};

// An upright quad ready to scan: corners (x0, y0), (x1, y0), (x0, y1), (x1, y1) with x0 < x1 and y0 < y1,
// drawn as triangles 0-1-2 and 2-1-3. Their pixels fill columns x0..x1-1 of rows y0..y1-1 exactly: on row
// y0 + Y the first ceil(W (H - Y) / H) of them (W = x1 - x0, H = y1 - y0) belong to the first half, the rest
// to the second. Each half keeps its own attributes; the texture coordinates are the same in both.
struct QuadScan {
  int x_first, x_last, y_first, y_last;  // the rectangle within the draw area (not empty)
  int x0;                                // the quad's left column
  // Where the second half starts on the current row, x0 + ceil(n / H): quotient and remainder of n, and what
  // they lose a row (n drops by W).
  int split_q, split_r, step_q, step_r, h;
  // Halves 0-1-2 and 2-1-3: the attributes at the first pixel drawn, (x_first, y_first), and their steps.
  Attrs first[2], step_x[2], step_y[2];
};

using SpanFn = void (*)(const PixelCtx&, int y, int xa, int xb, Attrs a, const Attrs& step);
using TriangleFn = void (*)(const PixelCtx&, const TriangleScan&);
using RectFn = void (*)(const PixelCtx&, int ya, int yb, int xa, int xb, Attrs at, const Attrs& step,
                        std::uint32_t step_v);
using QuadFn = void (*)(const PixelCtx&, const QuadScan&);

// The routines for one kind of primitive.
struct Kernel {
  SpanFn span;
  TriangleFn triangle;
  RectFn rect;
  QuadFn quad;  // textured kinds where spans can go eight pixels at a time, else null
};

}  // namespace kv::psyq::raster

// The AVX2 region holds only functions local to the file (and nothing from the standard headers, all included
// above), so no function the other files share is ever compiled for AVX2.
#if KV_AVX2_BUILT && defined(KV_RASTER_AVX2)
#include <immintrin.h>
#define KV_AVX2_SPANS 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#else
#define KV_AVX2_SPANS 0
#endif

namespace kv::psyq::raster {

// ---- Pixel pipeline ----

// Local to each file that includes this header, as they were when the rasteriser was one file: each
// specialisation is made in the one file that picks it. (The files that include it stay out of the unity
// batches, psyq/gpu.cmake.)
namespace {

// A dither matrix line as one word, the entry for x & 3 == k in byte k.
constexpr std::uint32_t dither_line(int y) {
  const std::uint8_t* e = kDither[y & 3];
  return std::uint32_t{e[0]} | std::uint32_t{e[1]} << 8 | std::uint32_t{e[2]} << 16 | std::uint32_t{e[3]} << 24;
}

// Window: the texture window is not the identity (without one, u and v are already below 256).
template <int Depth, bool Window>
KV_PIXEL_INLINE std::uint16_t fetch(const PixelCtx& c, std::uint32_t u, std::uint32_t v) {
  const std::uint32_t uw = Window ? (u & c.u_and) | c.u_or : u & 0xFF;
  const std::uint32_t vw = Window ? (v & c.v_and) | c.v_or : v & 0xFF;
  // vw is below 256 and the page starts at row 0 or 256, so the texture row never wraps.
  if constexpr (Depth == 0) {
    // A 4-bit page spans 64 columns from a multiple of 64, so it never wraps either.
    const std::uint16_t word = c.page[vw * kVramWidth + (uw >> 2)];
    const std::uint32_t index = (word >> (4 * (u & 3))) & 15;
    // A 4-bit table starts at most at column 1,008, so it never needs to wrap.
    return c.clut[index];
  }
  const std::uint16_t* row = c.vram + static_cast<std::size_t>(vw + c.page_y) * kVramWidth;
  if constexpr (Depth == 1) {
    const std::uint16_t word = row[(c.page_x + (uw >> 1)) & kColumnMask];
    const std::uint32_t index = (word >> (8 * (u & 1))) & 255;
    return c.clut_row[(c.clut_x + index) & kColumnMask];
  } else if constexpr (Depth == 2) {
    return row[(c.page_x + uw) & kColumnMask];
  }
}

// The texel at coordinates held as a span keeps them: u in bits 56-63, v in bits 24-31.
template <int Depth, bool Window>
KV_PIXEL_INLINE std::uint16_t fetch_at(const PixelCtx& c, std::uint64_t vu) {
  if constexpr (Depth == 0 && !Window) {
    // Straight from the bits: the word at v * 1,024 + u / 4, the nibble u & 3.
    const std::uint16_t word = c.page[((vu >> 14) & (0xFFu << 10)) + (vu >> 58)];
    return c.clut[(word >> ((vu >> 54) & 12)) & 15];
  } else {
    return fetch<Depth, Window>(c, static_cast<std::uint32_t>(vu >> 56), static_cast<std::uint32_t>(vu >> 24) & 0xFF);
  }
}

// Three-way minimum and maximum, always inlined (the initializer-list forms are not, in every build).
KV_PIXEL_INLINE std::int64_t min3(std::int64_t a, std::int64_t b, std::int64_t c) {
  const std::int64_t m = a < b ? a : b;
  return m < c ? m : c;
}
KV_PIXEL_INLINE std::int64_t max3(std::int64_t a, std::int64_t b, std::int64_t c) {
  const std::int64_t m = a > b ? a : b;
  return m > c ? m : c;
}

inline int clamp31(int v) { return v < 0 ? 0 : (v > 31 ? 31 : v); }

// clamp((v + d) >> 3, 0, 31) << 5k for an 8-bit-scale value v + d from -8 to 519 (a modulated channel is at
// most 494, the dither adds -4 to 3), indexed by v + d + kDitherBias: one table look-up in the pixel loops
// instead of a shift, two compares and a shift into place.
struct To5Table {
  std::uint16_t v[3][528];
  constexpr To5Table() : v() {
    for (int i = 0; i < 528; ++i) {
      const int c = (i - kDitherBias) >> 3;
      const int clamped = c < 0 ? 0 : (c > 31 ? 31 : c);
      for (int k = 0; k < 3; ++k) v[k][i] = static_cast<std::uint16_t>(clamped << (5 * k));
    }
  }
};
constexpr To5Table kTo5{};
// Channel K's 5 bits in place, from an 8-bit-scale value plus the biased dither entry.
template <int K>
KV_PIXEL_INLINE std::uint16_t to5(int value_plus_biased_dither) {
  return kTo5.v[K][static_cast<unsigned>(value_plus_biased_dither)];
}
KV_PIXEL_INLINE std::uint16_t to555(int r, int g, int b, int biased_dither) {
  return static_cast<std::uint16_t>(to5<0>(r + biased_dither) | to5<1>(g + biased_dither) | to5<2>(b + biased_dither));
}
inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Blends the new 15-bit colour s over the video-memory pixel d, channel by channel, in mode 0-3.
KV_PIXEL_INLINE std::uint16_t blend(std::uint16_t d, std::uint16_t s, int mode) {
  int out = 0;
  for (int shift = 0; shift <= 10; shift += 5) {
    const int dc = (d >> shift) & 31;
    const int sc = (s >> shift) & 31;
    int c = 0;
    switch (mode) {
      case 0:
        c = (dc + sc) >> 1;
        break;
      case 1:
        c = std::min(dc + sc, 31);
        break;
      case 2:
        c = std::max(dc - sc, 0);
        break;
      default:
        c = std::min(dc + (sc >> 2), 31);
        break;
    }
    out |= c << shift;
  }
  return static_cast<std::uint16_t>(out);
}

KV_PIXEL_INLINE void write(const PixelCtx& c, std::uint16_t* dst, std::uint16_t colour, bool semi) {
  // The old pixel is read only when it matters.
  if (c.mask_check || semi) {
    const std::uint16_t d = *dst;
    if (c.mask_check && (d & kMaskBit) != 0) return;
    if (semi) colour = static_cast<std::uint16_t>(blend(d, colour, c.mode) | (colour & kMaskBit));
  }
  *dst = static_cast<std::uint16_t>(colour | c.mask_or);
}

// One pixel of a primitive. r, g, b are 8-bit; vu holds the texture coordinates as fetch_at reads them; db is
// the dither matrix entry plus kDitherBias (kDitherBias alone when Dither is off).
template <bool Tex, int Depth, bool Window, bool Raw, bool Semi, bool Dither>
KV_PIXEL_INLINE void shade(const PixelCtx& c, std::uint16_t* dst, int r, int g, int b, std::uint64_t vu, int db) {
  if constexpr (Tex) {
    const std::uint16_t t = fetch_at<Depth, Window>(c, vu);
    if (t == 0) return;  // texel 0 is fully transparent
    const bool semi = Semi && (t & kMaskBit) != 0;
    if constexpr (Raw) {
      write(c, dst, t, semi);
    } else {
      // Modulation at 8-bit scale: a colour of 128 leaves the texel as it is.
      const int rr = (r * (t & 31)) >> 4;
      const int gg = (g * ((t >> 5) & 31)) >> 4;
      const int bb = (b * ((t >> 10) & 31)) >> 4;
      if (semi && c.blend_unclamped) {
        const int d = db - kDitherBias;
        const std::uint16_t old = *dst;
        if (c.mask_check && (old & kMaskBit) != 0) return;
        const int cc[3] = {rr, gg, bb};
        int out = 0;
        for (int k = 0; k < 3; ++k) {
          const int dc = (old >> (5 * k)) & 31;
          const int s = (cc[k] + d) >> 3;
          int v5 = 0;
          switch (c.mode) {
            case 0:
              v5 = (s + dc) >> 1;
              break;
            case 1:
              v5 = s + dc;
              break;
            case 2:
              v5 = dc - s;
              break;
            default:
              v5 = ((cc[k] + d) >> 5) + dc;
              break;
          }
          out |= clamp31(v5) << (5 * k);
        }
        *dst = static_cast<std::uint16_t>(out | (t & kMaskBit) | c.mask_or);
        return;
      }
      write(c, dst, static_cast<std::uint16_t>(to555(rr, gg, bb, db) | (t & kMaskBit)), semi);
    }
  } else {
    if constexpr (Semi && Dither) {
      if (c.blend_before_dither) {
        // Blend at 8 bits first, then add the dither.
        const int d = db - kDitherBias;
        const std::uint16_t old = *dst;
        if (c.mask_check && (old & kMaskBit) != 0) return;
        const int cc[3] = {r, g, b};
        int out = 0;
        for (int k = 0; k < 3; ++k) {
          const int d8 = ((old >> (5 * k)) & 31) << 3;
          int v8 = 0;
          switch (c.mode) {
            case 0:
              v8 = (cc[k] >> 1) + (d8 >> 1);
              break;
            case 1:
              v8 = cc[k] + d8;
              break;
            case 2:
              v8 = d8 - cc[k];
              break;
            default:
              v8 = (cc[k] >> 2) + d8;
              break;
          }
          out |= clamp31((clamp255(v8) + d) >> 3) << (5 * k);
        }
        *dst = static_cast<std::uint16_t>(out | c.mask_or);
        return;
      }
    }
    write(c, dst, to555(r, g, b, db), Semi);
  }
}

// ---- Spans ----

// Two attributes in one 64-bit register (one in each half), stepped together so that the pixel loops keep
// everything in registers. This is exact: every attribute value and step is a multiple of 2^12 (12 fraction
// bits from the gradient division, moved up), so the carry the low half passes to the high half, at most one a
// pixel and at most 1,024 a span, only ever reaches the high half's twelve zero bits.
KV_PIXEL_INLINE std::uint64_t pair(std::uint32_t low, std::uint32_t high) {
  return std::uint64_t{low} | std::uint64_t{high} << 32;
}

// The pixel loop of a span.
template <bool Tex, int Depth, bool Window, bool Raw, bool Semi, bool Gouraud, bool Dither>
KV_PIXEL_INLINE void span_loop(const PixelCtx& c, std::uint16_t* row, std::uint32_t dither, int xa, int xb,
                               const Attrs& a, const Attrs& step) {
  std::uint64_t rg = pair(a.r, a.g);
  std::uint32_t b8 = a.b;
  std::uint64_t vu = pair(a.v, a.u);
  const std::uint64_t step_rg = pair(step.r, step.g);
  const std::uint64_t step_vu = pair(step.v, step.u);
  // The dither line turned so that byte 0 is the entry of the current pixel.
  dither = std::rotr(dither, 8 * (xa & 3));
  for (int x = xa; x <= xb; ++x) {
    const int r = static_cast<int>((rg >> 24) & 0xFF);
    const int g = static_cast<int>(rg >> 56);
    const int b = static_cast<int>(b8 >> 24);
    if constexpr (Gouraud) {
      rg += step_rg;
      b8 += step.b;
    }
    int db = kDitherBias;
    if constexpr (Dither) {
      db = static_cast<int>(dither & 0xFF);
      dither = std::rotr(dither, 8);
    }
    shade<Tex, Depth, Window, Raw, Semi, Dither>(c, row + x, r, g, b, vu, db);
    if constexpr (Tex) vu += step_vu;
  }
}

#if KV_WIDE_SPANS
// One attribute's steps over eight pixels (k times the step in 32-bit lane k): two registers of four lanes, or
// one of eight with AVX2.
struct LaneSteps {
#if KV_AVX2_SPANS
  __m256i k;
#else
  __m128i lo, hi;
#endif
};

KV_PIXEL_INLINE LaneSteps lane_steps(std::uint32_t s) {
  LaneSteps l;
#if KV_AVX2_SPANS
  l.k = _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(s)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
#else
  const std::uint32_t s2 = s + s;
  l.lo = _mm_set_epi32(static_cast<int>(s2 + s), static_cast<int>(s2), static_cast<int>(s), 0);
  l.hi = _mm_add_epi32(l.lo, _mm_set1_epi32(static_cast<int>(s2 + s2)));
#endif
  return l;
}

#if KV_AVX2_SPANS
// A 4-bit colour table as byte-shuffle tables: the low bytes of its sixteen entries, and their high bytes.
struct Clut16 {
  __m128i lo, hi;
};

KV_PIXEL_INLINE Clut16 clut16(const std::uint16_t* clut) {
  const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(clut)), split);
  const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(clut + 8)), split);
  return Clut16{_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)};
}
#endif

#if KV_AVX2_SPANS
// A value the compiler must treat as unknown: the constants below are made once a primitive and kept (in a
// register or on the stack) instead of being made again at each use where registers run short.
KV_PIXEL_INLINE __m256i opaque(__m256i v) {
  asm("" : "+x"(v));
  return v;
}

// What a primitive's sixteen-pixel blocks share.
struct Consts16 {
  __m256i m31, top_bit, mask_or, checked;  // checked: all ones when the mask check is on
};

KV_PIXEL_INLINE Consts16 consts16(const PixelCtx& c) {
  Consts16 k;
  k.m31 = opaque(_mm256_set1_epi16(31));
  k.top_bit = opaque(_mm256_set1_epi16(static_cast<short>(kMaskBit)));
  k.mask_or = opaque(_mm256_set1_epi16(static_cast<short>(c.mask_or)));
  k.checked = opaque(c.mask_check ? _mm256_set1_epi16(-1) : _mm256_setzero_si256());
  return k;
}

#endif

// What a primitive's eight-pixel spans share, set once a primitive: the colour steps and, with AVX2, a 4-bit
// kind's colour table and the sixteen-pixel blocks' constants. (A primitive that could draw over its table goes
// pixel by pixel, so the table stays as read.)
struct WideSteps {
  LaneSteps r, g, b;
#if KV_AVX2_SPANS
  Clut16 clut;
  Consts16 k;
#endif
};

template <bool Tex, int Depth>
KV_PIXEL_INLINE WideSteps wide_steps(const PixelCtx& c, const Attrs& step) {
  WideSteps w;
  w.r = lane_steps(step.r);
  w.g = lane_steps(step.g);
  w.b = lane_steps(step.b);
#if KV_AVX2_SPANS
  // A 4-bit table starts at most at column 1,008, so its sixteen entries lie in one row.
  if constexpr (Tex && Depth == 0) w.clut = clut16(c.clut);
  if constexpr (Tex) w.k = consts16(c);
#else
  (void)c;
#endif
  return w;
}

// The dither entries of eight pixels, by row and by the first pixel's column, both & 3.
struct DitherLanes {
  alignas(16) std::int16_t v[4][4][8];
  constexpr DitherLanes() : v() {
    for (int y = 0; y < 4; ++y) {
      for (int phase = 0; phase < 4; ++phase) {
        for (int k = 0; k < 8; ++k)
          v[y][phase][k] = static_cast<std::int16_t>(kDither[y][(phase + k) & 3] - kDitherBias);
      }
    }
  }
};
constexpr DitherLanes kDitherLanes{};

// blend() on eight pixels: the new colours s over the old pixels d, channel by channel, in mode 0-3 (bit 15 of
// the result is clear).
KV_PIXEL_INLINE __m128i blend_lanes(__m128i d, __m128i s, int mode) {
  const __m128i m31 = _mm_set1_epi16(31);
  __m128i out = _mm_setzero_si128();
  auto one = [&](int shift) KV_LAMBDA_INLINE {
    const __m128i dc = _mm_and_si128(_mm_srli_epi16(d, shift), m31);
    const __m128i sc = _mm_and_si128(_mm_srli_epi16(s, shift), m31);
    __m128i c;
    switch (mode) {
      case 0:
        c = _mm_srli_epi16(_mm_add_epi16(dc, sc), 1);
        break;
      case 1:
        c = _mm_min_epi16(_mm_add_epi16(dc, sc), m31);
        break;
      case 2:
        c = _mm_max_epi16(_mm_sub_epi16(dc, sc), _mm_setzero_si128());
        break;
      default:
        c = _mm_min_epi16(_mm_add_epi16(dc, _mm_srli_epi16(sc, 2)), m31);
        break;
    }
    out = _mm_or_si128(out, _mm_slli_epi16(c, shift));
  };
  one(0);
  one(5);
  one(10);
  return out;
}

// The texels of n lanes (1-8) whose first lane has coordinates vu, each next one step_vu further; lanes past
// n get texel 0. Fetched from the last lane down, each lane's coordinates one step below the next one's; the
// lane of an insertion must be a constant, hence one case a lane, falling through. (Gathering into two 64-bit
// words in a loop measured slower.)
template <int Depth, bool Window>
KV_PIXEL_INLINE __m128i fetch_lanes(const PixelCtx& c, std::uint64_t vu, std::uint64_t step_vu, int n) {
  std::uint64_t at = vu + static_cast<std::uint64_t>(n - 1) * step_vu;
  auto texel = [&]() KV_LAMBDA_INLINE {
    const std::uint16_t t = fetch_at<Depth, Window>(c, at);
    at -= step_vu;
    return static_cast<int>(t);
  };
  __m128i t = _mm_setzero_si128();
  switch (n) {
    case 8:
      t = _mm_insert_epi16(t, texel(), 7);
      [[fallthrough]];
    case 7:
      t = _mm_insert_epi16(t, texel(), 6);
      [[fallthrough]];
    case 6:
      t = _mm_insert_epi16(t, texel(), 5);
      [[fallthrough]];
    case 5:
      t = _mm_insert_epi16(t, texel(), 4);
      [[fallthrough]];
    case 4:
      t = _mm_insert_epi16(t, texel(), 3);
      [[fallthrough]];
    case 3:
      t = _mm_insert_epi16(t, texel(), 2);
      [[fallthrough]];
    case 2:
      t = _mm_insert_epi16(t, texel(), 1);
      [[fallthrough]];
    default:
      t = _mm_insert_epi16(t, texel(), 0);
      break;
  }
  return t;
}

// fetch_lanes for 4-bit texels without a texture window, when u grows by exactly one texel a lane: the eight
// indices are cut from one 64-bit read of the row (four words hold sixteen, the first at u & 3). Where the
// eight lanes' u would wrap past 255, or the read would pass the end of video memory, texel by texel. With AVX2
// the table is read by two byte shuffles, else entry by entry.
KV_PIXEL_INLINE __m128i fetch_lanes_4bit_unit(const PixelCtx& c, const WideSteps& ws, std::uint64_t vu, int n,
                                              __m128i lane_index) {
  const auto u = static_cast<std::uint32_t>(vu >> 56);
  const std::size_t word = static_cast<std::size_t>(c.page - c.vram) + ((vu >> 14) & (0xFFu << 10)) + (u >> 2);
  if (u > 248 || word + 4 > kVramPixels) return fetch_lanes<0, false>(c, vu, std::uint64_t{1} << 56, n);
#if KV_AVX2_SPANS
  __m128i bits = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.vram + word));
  bits = _mm_srl_epi64(bits, _mm_cvtsi32_si128(static_cast<int>(4 * (u & 3))));
  // Byte k of the indices is nibble k of the bits.
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i index = _mm_unpacklo_epi8(_mm_and_si128(bits, low4), _mm_and_si128(_mm_srli_epi16(bits, 4), low4));
  const __m128i t = _mm_unpacklo_epi8(_mm_shuffle_epi8(ws.clut.lo, index), _mm_shuffle_epi8(ws.clut.hi, index));
#else
  (void)ws;
  std::uint64_t bits;
  std::memcpy(&bits, c.vram + word, sizeof bits);
  bits >>= 4 * (u & 3);
  const std::uint16_t* clut = c.clut;
  // Four independent pairs of look-ups, joined in scalar registers, keep the chains short.
  auto entry = [&](int k) KV_LAMBDA_INLINE { return std::uint64_t{clut[(bits >> (4 * k)) & 15]}; };
  const std::uint64_t lo = entry(0) | entry(1) << 16 | (entry(2) | entry(3) << 16) << 32;
  const std::uint64_t hi = entry(4) | entry(5) << 16 | (entry(6) | entry(7) << 16) << 32;
  const __m128i t = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
#endif
  // Lanes past the span get texel 0.
  return _mm_and_si128(t, _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(n)), lane_index));
}

// The last column an 8-bit table may start at for the eight-pixel loops to read it without wrapping: with AVX2
// its entries are gathered in pairs (an entry and the next), so the one after the last must lie in its row too.
constexpr std::uint32_t kLastUnwrappedClut = KV_AVX2_SPANS ? kVramWidth - 257 : kVramWidth - 256;

// The byte address of 8-bit texel u of texture row v (vu as fetch_at reads it) and the column of its word;
// false where u + k for k < count would wrap past 255 or the bytes read (count and one more) would pass the
// end of the row, or the table would wrap.
KV_PIXEL_INLINE bool unit_8bit_bytes(const PixelCtx& c, std::uint64_t vu, std::uint32_t count,
                                     const unsigned char*& bytes) {
  const auto u = static_cast<std::uint32_t>(vu >> 56);
  const std::uint32_t column = c.page_x + (u >> 1);
  if (u + count > 256 || column + count / 2 + 1 > static_cast<std::uint32_t>(kVramWidth) ||
      c.clut_x > kLastUnwrappedClut)
    return false;
  // The texel row is below 512 (v is below 256, the page at row 0 or 256); texel u is byte u & 1 of its word.
  const std::size_t row = ((vu >> 24) & 0xFF) + c.page_y;
  bytes = reinterpret_cast<const unsigned char*>(c.vram + row * kVramWidth + column) + (u & 1);
  return true;
}

#if KV_AVX2_SPANS
// Eight table entries at the indices in the low eight bytes of index, gathered as 32-bit words (each entry with
// the next one, which kLastUnwrappedClut keeps in the row), in 32-bit lanes.
KV_PIXEL_INLINE __m256i gather_entries(const std::uint16_t* clut, __m128i index) {
  const __m256i pairs = _mm256_i32gather_epi32(reinterpret_cast<const int*>(clut), _mm256_cvtepu8_epi32(index), 2);
  return _mm256_and_si256(pairs, _mm256_set1_epi32(0xFFFF));
}
#endif

// fetch_lanes for 8-bit texels without a texture window, when u grows by exactly one texel a lane: the eight
// indices are one 64-bit read of the row from the first one's byte, and the table is read without wrapping
// (gathered with AVX2). Where unit_8bit_bytes turns the read down, texel by texel.
KV_PIXEL_INLINE __m128i fetch_lanes_8bit_unit(const PixelCtx& c, std::uint64_t vu, int n, __m128i lane_index) {
  const unsigned char* bytes = nullptr;
  if (!unit_8bit_bytes(c, vu, 8, bytes)) return fetch_lanes<1, false>(c, vu, std::uint64_t{1} << 56, n);
#if KV_AVX2_SPANS
  const __m256i entries = gather_entries(c.clut, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
  const __m128i t = _mm_packus_epi32(_mm256_castsi256_si128(entries), _mm256_extracti128_si256(entries, 1));
#else
  std::uint64_t bits;
  std::memcpy(&bits, bytes, sizeof bits);
  const std::uint16_t* clut = c.clut;
  auto entry = [&](int k) KV_LAMBDA_INLINE { return std::uint64_t{clut[(bits >> (8 * k)) & 255]}; };
  const std::uint64_t lo = entry(0) | entry(1) << 16 | (entry(2) | entry(3) << 16) << 32;
  const std::uint64_t hi = entry(4) | entry(5) << 16 | (entry(6) | entry(7) << 16) << 32;
  const __m128i t = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
#endif
  return _mm_and_si128(t, _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(n)), lane_index));
}

// The texels of n lanes from coordinates vu, each next lane step_vu further: by the whole-row reads above where u
// steps one texel a lane (unit_u, with v the same along the row), else lane by lane.
template <int Depth, bool Window>
KV_PIXEL_INLINE __m128i fetch_texels(const PixelCtx& c, const WideSteps& ws, bool unit_u, std::uint64_t vu,
                                     std::uint64_t step_vu, int n, __m128i lane_index) {
  if constexpr (Depth == 0 && !Window) {
    if (unit_u) return fetch_lanes_4bit_unit(c, ws, vu, n, lane_index);
  } else if constexpr (Depth == 1 && !Window) {
    if (unit_u) return fetch_lanes_8bit_unit(c, vu, n, lane_index);
  } else {
    (void)ws;
    (void)unit_u;
    (void)lane_index;
  }
  return fetch_lanes<Depth, Window>(c, vu, step_vu, n);
}

// 8-bit colour lanes from an attribute at the first lane and its per-lane offsets (lane_steps).
KV_PIXEL_INLINE __m128i colour_lanes(std::uint32_t value, const LaneSteps& k) {
#if KV_AVX2_SPANS
  const __m256i v = _mm256_srli_epi32(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(value)), k.k), 24);
  return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
#else
  const __m128i v = _mm_set1_epi32(static_cast<int>(value));
  return _mm_packs_epi32(_mm_srli_epi32(_mm_add_epi32(v, k.lo), 24), _mm_srli_epi32(_mm_add_epi32(v, k.hi), 24));
#endif
}

// What a primitive's eight-pixel blocks share: the dither entries of the row (by the first pixel's column & 3)
// and the mask check as a lane mask.
struct LaneCtx {
  __m128i dither;   // zero without dithering
  __m128i checked;  // all ones when the mask check is on
};

// The eight pixels from dst (n of them in the span, 1-8) from their texels t (0 in lanes past the span) and
// colour lanes r, g, b: modulated (unless Raw), dithered (dither: the entries of the eight pixels), masked
// (checked: all ones when the mask check is on) and stored together, with the same arithmetic as shade().
// Colour values are at most 255 and texel channels 31, so the products fit in 16-bit lanes. Texel 0 leaves a
// pixel as it is.
template <bool Raw, bool Semi, bool Dither>
KV_PIXEL_INLINE void store_lanes(const PixelCtx& c, __m128i dither, __m128i checked, std::uint16_t* dst, int n,
                                 __m128i t, __m128i r, __m128i g, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i m31 = _mm_set1_epi16(31);
  // One channel: modulated at 8-bit scale, dithered, cut to 5 bits.
  auto channel = [&](__m128i colour, __m128i texel) KV_LAMBDA_INLINE {
    __m128i v = _mm_srli_epi16(_mm_mullo_epi16(colour, texel), 4);
    if constexpr (Dither) v = _mm_add_epi16(v, dither);
    return _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(v, 3), zero), m31);
  };
  const __m128i mask_or = _mm_set1_epi16(static_cast<short>(c.mask_or));
  __m128i colour;
  if constexpr (Raw) {
    colour = _mm_or_si128(t, mask_or);
  } else {
    colour = _mm_or_si128(
        _mm_or_si128(channel(r, _mm_and_si128(t, m31)),
                     _mm_slli_epi16(channel(g, _mm_and_si128(_mm_srli_epi16(t, 5), m31)), 5)),
        _mm_or_si128(_mm_slli_epi16(channel(b, _mm_and_si128(_mm_srli_epi16(t, 10), m31)), 10),
                     _mm_or_si128(_mm_and_si128(t, _mm_set1_epi16(static_cast<short>(kMaskBit))), mask_or)));
  }
  // Texel 0 leaves its pixel, and so does a set mask bit when the mask check is on. With Semi, a texel with
  // its top bit set is blended over the old pixel as blend() does, channel by channel, and keeps the top bit.
  auto merge = [&](__m128i old) KV_LAMBDA_INLINE {
    __m128i out = colour;
    if constexpr (Semi) {
      const __m128i blended =
          _mm_or_si128(blend_lanes(old, colour, c.mode), _mm_set1_epi16(static_cast<short>(kMaskBit)));
      const __m128i semi = _mm_srai_epi16(t, 15);
      out = _mm_or_si128(_mm_and_si128(semi, blended), _mm_andnot_si128(semi, colour));
    }
    const __m128i keep = _mm_or_si128(_mm_cmpeq_epi16(t, zero), _mm_and_si128(_mm_srai_epi16(old, 15), checked));
    return _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, out));
  };
  // Eight pixels are read and written back whole (lanes kept hold their own value) unless that would pass
  // the end of video memory.
  if (static_cast<std::size_t>(dst - c.vram) + 8 <= kVramPixels) {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), merge(old));
  } else {
    alignas(16) std::uint16_t part[8] = {};
    for (int k = 0; k < n; ++k) part[k] = dst[k];
    _mm_store_si128(reinterpret_cast<__m128i*>(part), merge(_mm_load_si128(reinterpret_cast<const __m128i*>(part))));
    for (int k = 0; k < n; ++k) dst[k] = part[k];
  }
}

KV_PIXEL_INLINE LaneCtx lane_ctx(const PixelCtx& c, int y, int xa, bool dither) {
  LaneCtx lc;
  lc.checked = c.mask_check ? _mm_set1_epi16(-1) : _mm_setzero_si128();
  lc.dither =
      dither ? _mm_load_si128(reinterpret_cast<const __m128i*>(kDitherLanes.v[y & 3][xa & 3])) : _mm_setzero_si128();
  return lc;
}

#if KV_AVX2_SPANS
// ---- Sixteen pixels at a time (AVX2) ----
//
// With AVX2 the eight-pixel segments of the spans are finished two at a time in the sixteen 16-bit lanes of one
// register: two segments of a row or, for upright quads at most eight pixels wide, the segments of two rows.

KV_PIXEL_INLINE __m256i join_lanes(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// blend_lanes on sixteen pixels.
KV_PIXEL_INLINE __m256i blend_lanes16(__m256i d, __m256i s, int mode, __m256i m31) {
  __m256i out = _mm256_setzero_si256();
  for (int shift = 0; shift <= 10; shift += 5) {
    const __m256i dc = _mm256_and_si256(_mm256_srli_epi16(d, shift), m31);
    const __m256i sc = _mm256_and_si256(_mm256_srli_epi16(s, shift), m31);
    __m256i c;
    switch (mode) {
      case 0:
        c = _mm256_srli_epi16(_mm256_add_epi16(dc, sc), 1);
        break;
      case 1:
        c = _mm256_min_epi16(_mm256_add_epi16(dc, sc), m31);
        break;
      case 2:
        c = _mm256_max_epi16(_mm256_sub_epi16(dc, sc), _mm256_setzero_si256());
        break;
      default:
        c = _mm256_min_epi16(_mm256_add_epi16(dc, _mm256_srli_epi16(sc, 2)), m31);
        break;
    }
    out = _mm256_or_si256(out, _mm256_slli_epi16(c, shift));
  }
  return out;
}

// Eight pixels from dst as they are in video memory, or as far as it goes (the rest 0); and back.
KV_PIXEL_INLINE __m128i load_window(const PixelCtx& c, const std::uint16_t* dst, int n) {
  if (static_cast<std::size_t>(dst - c.vram) + 8 <= kVramPixels)
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  alignas(16) std::uint16_t part[8] = {};
  for (int k = 0; k < n; ++k) part[k] = dst[k];
  return _mm_load_si128(reinterpret_cast<const __m128i*>(part));
}

KV_PIXEL_INLINE void store_window(const PixelCtx& c, std::uint16_t* dst, int n, __m128i pixels) {
  if (static_cast<std::size_t>(dst - c.vram) + 8 <= kVramPixels) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), pixels);
    return;
  }
  alignas(16) std::uint16_t part[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(part), pixels);
  for (int k = 0; k < n; ++k) dst[k] = part[k];
}

// One channel of sixteen pixels: modulated at 8-bit scale, dithered, cut to 5 bits (as store_lanes does).
template <bool Dither>
KV_PIXEL_INLINE __m256i channel16(__m256i colour, __m256i texel, __m256i dither, __m256i m31) {
  __m256i v = _mm256_srli_epi16(_mm256_mullo_epi16(colour, texel), 4);
  if constexpr (Dither) v = _mm256_add_epi16(v, dither);
  return _mm256_min_epi16(_mm256_max_epi16(_mm256_srai_epi16(v, 3), _mm256_setzero_si256()), m31);
}

// Sixteen pixels, eight from dst0 (n0 of them in the span) in lanes 0-7 and eight from dst1 (n1) in lanes
// 8-15, from their texels t (0 in lanes past the spans), colour lanes r, g, b and dither entries, with
// store_lanes' arithmetic. Both windows are read before either is written. They never overlap but where the
// first runs past the end of its row into the second's, and there the first keeps the pixels as they were and
// is written first.
//
// Run: dst1 is dst0 + 8 (two segments of one row), so that where all sixteen lie inside video memory they are read
// and written as one run.
template <bool Raw, bool Semi, bool Dither, bool Run = false>
KV_PIXEL_INLINE void store16(const PixelCtx& c, const Consts16& k, std::uint16_t* dst0, int n0, std::uint16_t* dst1,
                             int n1, __m256i t, __m256i r, __m256i g, __m256i b, __m256i dither) {
  __m256i colour;
  if constexpr (Raw) {
    (void)r;
    (void)g;
    (void)b;
    (void)dither;
    colour = _mm256_or_si256(t, k.mask_or);
  } else {
    const __m256i red = channel16<Dither>(r, _mm256_and_si256(t, k.m31), dither, k.m31);
    const __m256i green = channel16<Dither>(g, _mm256_and_si256(_mm256_srli_epi16(t, 5), k.m31), dither, k.m31);
    const __m256i blue = channel16<Dither>(b, _mm256_and_si256(_mm256_srli_epi16(t, 10), k.m31), dither, k.m31);
    colour = _mm256_or_si256(_mm256_or_si256(red, _mm256_slli_epi16(green, 5)),
                             _mm256_or_si256(_mm256_slli_epi16(blue, 10),
                                             _mm256_or_si256(_mm256_and_si256(t, k.top_bit), k.mask_or)));
  }
  const bool whole_run = Run && static_cast<std::size_t>(dst0 - c.vram) + 16 <= kVramPixels;
  const __m256i old = whole_run ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst0))
                                : join_lanes(load_window(c, dst0, n0), load_window(c, dst1, n1));
  __m256i out = colour;
  if constexpr (Semi) {
    const __m256i blended = _mm256_or_si256(blend_lanes16(old, colour, c.mode, k.m31), k.top_bit);
    out = _mm256_blendv_epi8(colour, blended, _mm256_srai_epi16(t, 15));
  }
  // Texel 0 leaves its pixel, and so does a set mask bit when the mask check is on.
  const __m256i keep = _mm256_or_si256(_mm256_cmpeq_epi16(t, _mm256_setzero_si256()),
                                       _mm256_and_si256(_mm256_srai_epi16(old, 15), k.checked));
  out = _mm256_blendv_epi8(out, old, keep);
  if (whole_run) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst0), out);
    return;
  }
  store_window(c, dst0, n0, _mm256_castsi256_si128(out));
  store_window(c, dst1, n1, _mm256_extracti128_si256(out, 1));
}

// The dither entries of the eight pixels from column x of row y (zero without dithering).
template <bool Dither>
KV_PIXEL_INLINE __m128i dither_lanes(int y, int x) {
  if constexpr (Dither) return _mm_load_si128(reinterpret_cast<const __m128i*>(kDitherLanes.v[y & 3][x & 3]));
  return _mm_setzero_si128();
}

// Sixteen 8-bit colour lanes from attributes in 32-bit lanes: lanes 0-7 from a, 8-15 from b.
KV_PIXEL_INLINE __m256i colour16(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(_mm256_srli_epi32(a, 24), _mm256_srli_epi32(b, 24)), 0xD8);
}

// An attribute spread over eight columns: lane k at k times its column step from the value at the first.
KV_PIXEL_INLINE __m256i spread(std::uint32_t value, const LaneSteps& k) {
  return _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(value)), k.k);
}

// The texels of sixteen lanes from coordinates vu, each next lane step_vu further, the last n1 (1-8) of the
// second eight in the span (the rest 0). 4-bit texels stepping one a lane come from one 128-bit read of the row
// (eight words hold the sixteen from u & 3 on) where the lanes' u stays below 256 and the read inside video
// memory; else eight lanes at a time (fetch_texels).
template <int Depth, bool Window>
KV_PIXEL_INLINE __m256i fetch_texels16(const PixelCtx& c, const WideSteps& ws, bool unit_u, std::uint64_t vu,
                                       std::uint64_t step_vu, int n1, __m128i lane_index) {
  if constexpr (Depth == 0 && !Window) {
    const auto u = static_cast<std::uint32_t>(vu >> 56);
    const std::size_t word = static_cast<std::size_t>(c.page - c.vram) + ((vu >> 14) & (0xFFu << 10)) + (u >> 2);
    if (unit_u && u <= 240 && word + 8 <= kVramPixels) {
      const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.vram + word));
      // The row's bits from u's nibble on: the low 64 hold the sixteen indices.
      const int shift = static_cast<int>(4 * (u & 3));
      const __m128i bits = _mm_or_si128(_mm_srl_epi64(words, _mm_cvtsi32_si128(shift)),
                                        _mm_sll_epi64(_mm_srli_si128(words, 8), _mm_cvtsi32_si128(64 - shift)));
      const __m128i low4 = _mm_set1_epi8(0x0F);
      const __m128i index = _mm_unpacklo_epi8(_mm_and_si128(bits, low4), _mm_and_si128(_mm_srli_epi16(bits, 4), low4));
      const __m128i lo = _mm_shuffle_epi8(ws.clut.lo, index);
      const __m128i hi = _mm_shuffle_epi8(ws.clut.hi, index);
      const __m128i second = _mm_and_si128(_mm_unpackhi_epi8(lo, hi),
                                           _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(n1)), lane_index));
      return join_lanes(_mm_unpacklo_epi8(lo, hi), second);
    }
  }
  if constexpr (Depth == 1 && !Window) {
    // 8-bit texels stepping one a lane: sixteen indices from one read, their entries in two gathers.
    const unsigned char* bytes = nullptr;
    if (unit_u && unit_8bit_bytes(c, vu, 16, bytes)) {
      const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      const __m256i t = _mm256_permute4x64_epi64(
          _mm256_packus_epi32(gather_entries(c.clut, index), gather_entries(c.clut, _mm_srli_si128(index, 8))), 0xD8);
      const __m128i second = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(n1)), lane_index);
      return _mm256_and_si256(t, join_lanes(_mm_set1_epi16(-1), second));
    }
  }
  return join_lanes(fetch_texels<Depth, Window>(c, ws, unit_u, vu, step_vu, 8, lane_index),
                    fetch_texels<Depth, Window>(c, ws, unit_u, vu + 8 * step_vu, step_vu, n1, lane_index));
}

// The pixel loop of a textured span, sixteen pixels at a time (two segments) and the last eight or fewer alone.
template <int Depth, bool Window, bool Raw, bool Semi, bool Gouraud, bool Dither>
KV_PIXEL_INLINE void span_loop_wide(const PixelCtx& c, int y, int xa, int xb, Attrs a, const Attrs& step,
                                    const WideSteps& ws) {
  std::uint64_t vu = pair(a.v, a.u);
  const std::uint64_t step_vu = pair(step.v, step.u);
  std::uint16_t* const row = c.vram + static_cast<std::size_t>(y) * kVramWidth;
  // Eight columns on, the dither entries are the same.
  const __m128i dither = dither_lanes<Dither>(y, xa);
  const __m256i dither16 = join_lanes(dither, dither);
  __m256i r = _mm256_set1_epi16(static_cast<short>(a.r >> 24));
  __m256i g = _mm256_set1_epi16(static_cast<short>(a.g >> 24));
  __m256i b = _mm256_set1_epi16(static_cast<short>(a.b >> 24));
  // u one texel a pixel exactly and v the same along the row (sprites, and triangles drawn one texel a pixel):
  // the texels come from whole-row reads at any length (texel by texel, a short span's fetch would branch on its
  // length, which a predictor cannot learn).
  const bool unit_u = step.u == (1u << 24) && step.v == 0;
  const __m128i lane_index = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
  int x = xa;
  for (; x + 8 <= xb; x += 16) {
    const int n1 = std::min(8, xb - x - 7);
    const __m256i t = fetch_texels16<Depth, Window>(c, ws, unit_u, vu, step_vu, n1, lane_index);
    vu += 16 * step_vu;
    if constexpr (Gouraud) {
      r = colour16(spread(a.r, ws.r), spread(a.r + 8 * step.r, ws.r));
      g = colour16(spread(a.g, ws.g), spread(a.g + 8 * step.g, ws.g));
      b = colour16(spread(a.b, ws.b), spread(a.b + 8 * step.b, ws.b));
      a.r += 16 * step.r;
      a.g += 16 * step.g;
      a.b += 16 * step.b;
    }
    store16<Raw, Semi, Dither, true>(c, ws.k, row + x, 8, row + x + 8, n1, t, r, g, b, dither16);
  }
  if (x <= xb) {
    const int n = xb - x + 1;
    const __m128i t = fetch_texels<Depth, Window>(c, ws, unit_u, vu, step_vu, n, lane_index);
    __m128i r8 = _mm256_castsi256_si128(r);
    __m128i g8 = _mm256_castsi256_si128(g);
    __m128i b8 = _mm256_castsi256_si128(b);
    if constexpr (Gouraud) {
      r8 = colour_lanes(a.r, ws.r);
      g8 = colour_lanes(a.g, ws.g);
      b8 = colour_lanes(a.b, ws.b);
    }
    store_lanes<Raw, Semi, Dither>(c, dither, _mm256_castsi256_si128(ws.k.checked), row + x, n, t, r8, g8, b8);
  }
}

// The colours of both halves of a quad at eight consecutive columns, in 32-bit lanes.
struct HalfColours {
  __m256i r0, g0, b0, r1, g1, b1;
};

KV_PIXEL_INLINE HalfColours add_colours(const HalfColours& a, const HalfColours& d) {
  return HalfColours{_mm256_add_epi32(a.r0, d.r0), _mm256_add_epi32(a.g0, d.g0), _mm256_add_epi32(a.b0, d.b0),
                     _mm256_add_epi32(a.r1, d.r1), _mm256_add_epi32(a.g1, d.g1), _mm256_add_epi32(a.b1, d.b1)};
}

// Each half's colours spread over eight columns from attributes at the first.
KV_PIXEL_INLINE HalfColours half_colours(const Attrs& a0, const Attrs& a1, const WideSteps& ws0,
                                         const WideSteps& ws1) {
  return HalfColours{spread(a0.r, ws0.r), spread(a0.g, ws0.g), spread(a0.b, ws0.b),
                     spread(a1.r, ws1.r), spread(a1.g, ws1.g), spread(a1.b, ws1.b)};
}

// Each half's colour steps, times a count, in every lane.
KV_PIXEL_INLINE HalfColours half_steps(const Attrs& d0, const Attrs& d1, std::uint32_t times) {
  return HalfColours{_mm256_set1_epi32(static_cast<int>(d0.r * times)),
                     _mm256_set1_epi32(static_cast<int>(d0.g * times)),
                     _mm256_set1_epi32(static_cast<int>(d0.b * times)),
                     _mm256_set1_epi32(static_cast<int>(d1.r * times)),
                     _mm256_set1_epi32(static_cast<int>(d1.g * times)),
                     _mm256_set1_epi32(static_cast<int>(d1.b * times))};
}

// Sixteen colour lanes of a quad: lanes 0-7 from h0's halves (the second where second0 is all ones), 8-15 from
// h1's by second1.
KV_PIXEL_INLINE void quad_colours16(const HalfColours& h0, __m256i second0, const HalfColours& h1, __m256i second1,
                                    __m256i& r, __m256i& g, __m256i& b) {
  r = colour16(_mm256_blendv_epi8(h0.r0, h0.r1, second0), _mm256_blendv_epi8(h1.r0, h1.r1, second1));
  g = colour16(_mm256_blendv_epi8(h0.g0, h0.g1, second0), _mm256_blendv_epi8(h1.g0, h1.g1, second1));
  b = colour16(_mm256_blendv_epi8(h0.b0, h0.b1, second0), _mm256_blendv_epi8(h1.b0, h1.b1, second1));
}

// Eight 8-bit colour lanes of a quad from h's halves by second.
KV_PIXEL_INLINE __m128i cut8(__m256i v) {
  return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

KV_PIXEL_INLINE void quad_colours8(const HalfColours& h, __m256i second, __m128i& r, __m128i& g, __m128i& b) {
  r = cut8(_mm256_srli_epi32(_mm256_blendv_epi8(h.r0, h.r1, second), 24));
  g = cut8(_mm256_srli_epi32(_mm256_blendv_epi8(h.g0, h.g1, second), 24));
  b = cut8(_mm256_srli_epi32(_mm256_blendv_epi8(h.b0, h.b1, second), 24));
}

// All ones in the 32-bit lanes whose column (columns) is at least split.
KV_PIXEL_INLINE __m256i from_split(__m256i columns, int split) {
  return _mm256_cmpgt_epi32(columns, _mm256_set1_epi32(split - 1));
}

// Rows of an upright textured quad (QuadScan), sixteen pixels at a time: two rows of a quad at most eight
// pixels wide, else two segments of a row (the last one of a row alone where they are odd). Each pixel takes
// its colour from the half it belongs to (both halves' colours stepped in 32-bit lanes); texels are stepped
// along each row.
template <int Depth, bool Window, bool Raw, bool Semi, bool Gouraud, bool Dither>
KV_ROWS_UNCOVERED void quad_rows(const PixelCtx& ctx, const QuadScan& s) {
  const PixelCtx c = ctx;
  const WideSteps ws0 = wide_steps<true, Depth>(c, s.step_x[0]);
  const Consts16& k = ws0.k;
  // The attributes of each half at the first column of the first row.
  const Attrs at0 = s.first[0];
  const Attrs at1 = s.first[1];
  const std::uint64_t step_vu = pair(s.step_x[0].v, s.step_x[0].u);
  const std::uint64_t row_step_vu = pair(s.step_y[0].v, s.step_y[0].u);
  std::uint64_t row_vu = pair(at0.v, at0.u);
  const __m128i lane_index = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
  // u one texel a pixel exactly: lane k's u is the first lane's plus k (v is the same along a row).
  const bool unit_u = s.step_x[0].u == (1u << 24);
  int q = s.split_q;
  int rem = s.split_r;
  // Columns from the split on belong to the second half (kept within the row).
  auto next_split = [&]() KV_LAMBDA_INLINE {
    const int split = std::clamp(s.x0 + q, s.x_first, s.x_last + 1);
    rem -= s.step_r;
    q -= s.step_q;
    if (rem < 0) {
      rem += s.h;
      --q;
    }
    return split;
  };
  // A flat quad's colour; a Gouraud one's halves at the current row's first eight columns, and what they gain a
  // row and eight columns.
  __m256i r = _mm256_set1_epi16(static_cast<short>(at0.r >> 24));
  __m256i g = _mm256_set1_epi16(static_cast<short>(at0.g >> 24));
  __m256i b = _mm256_set1_epi16(static_cast<short>(at0.b >> 24));
  HalfColours row_colours{};
  HalfColours row_step{};
  HalfColours column_step{};
  if constexpr (Gouraud) {
    const WideSteps ws1 = wide_steps<false, Depth>(c, s.step_x[1]);
    row_colours = half_colours(at0, at1, ws0, ws1);
    row_step = half_steps(s.step_y[0], s.step_y[1], 1);
    column_step = half_steps(s.step_x[0], s.step_x[1], 8);
  }
  const __m256i first_columns =
      _mm256_add_epi32(_mm256_set1_epi32(s.x_first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const int width = s.x_last - s.x_first + 1;
  std::uint16_t* row = c.vram + static_cast<std::size_t>(s.y_first) * kVramWidth + s.x_first;
  int y = s.y_first;
  if (width <= 8) {
    for (; y < s.y_last; y += 2) {
      const __m256i t = join_lanes(
          fetch_texels<Depth, Window>(c, ws0, unit_u, row_vu, step_vu, width, lane_index),
          fetch_texels<Depth, Window>(c, ws0, unit_u, row_vu + row_step_vu, step_vu, width, lane_index));
      const __m256i dither = join_lanes(dither_lanes<Dither>(y, s.x_first), dither_lanes<Dither>(y + 1, s.x_first));
      if constexpr (Gouraud) {
        const __m256i second0 = from_split(first_columns, next_split());
        const __m256i second1 = from_split(first_columns, next_split());
        const HalfColours next = add_colours(row_colours, row_step);
        quad_colours16(row_colours, second0, next, second1, r, g, b);
        row_colours = add_colours(next, row_step);
      }
      store16<Raw, Semi, Dither>(c, k, row, width, row + kVramWidth, width, t, r, g, b, dither);
      row += 2 * kVramWidth;
      row_vu += 2 * row_step_vu;
    }
    if (y == s.y_last) {
      // The last of an odd number of rows.
      const __m128i t = fetch_texels<Depth, Window>(c, ws0, unit_u, row_vu, step_vu, width, lane_index);
      __m128i r8 = _mm256_castsi256_si128(r);
      __m128i g8 = _mm256_castsi256_si128(g);
      __m128i b8 = _mm256_castsi256_si128(b);
      if constexpr (Gouraud) quad_colours8(row_colours, from_split(first_columns, next_split()), r8, g8, b8);
      store_lanes<Raw, Semi, Dither>(c, dither_lanes<Dither>(y, s.x_first), _mm256_castsi256_si128(k.checked), row,
                                     width, t, r8, g8, b8);
    }
    return;
  }
  if (width <= 16) {
    // Two segments a row: eight pixels and the rest.
    const int n1 = width - 8;
    for (; y <= s.y_last; ++y) {
      const __m256i t = fetch_texels16<Depth, Window>(c, ws0, unit_u, row_vu, step_vu, n1, lane_index);
      // Eight columns on, the dither entries are the same.
      const __m128i dither = dither_lanes<Dither>(y, s.x_first);
      if constexpr (Gouraud) {
        const int split = next_split();
        quad_colours16(row_colours, from_split(first_columns, split), add_colours(row_colours, column_step),
                       from_split(first_columns, split - 8), r, g, b);
        row_colours = add_colours(row_colours, row_step);
      }
      store16<Raw, Semi, Dither, true>(c, k, row, 8, row + 8, n1, t, r, g, b, join_lanes(dither, dither));
      row += kVramWidth;
      row_vu += row_step_vu;
    }
    return;
  }
  for (; y <= s.y_last; ++y) {
    const __m128i dither = dither_lanes<Dither>(y, s.x_first);
    const __m256i dither16 = join_lanes(dither, dither);
    int split = 0;
    if constexpr (Gouraud) split = next_split();
    HalfColours colours = row_colours;
    std::uint64_t vu = row_vu;
    int x = 0;
    for (; x + 8 < width; x += 16) {
      const int n1 = std::min(8, width - x - 8);
      const __m256i t = fetch_texels16<Depth, Window>(c, ws0, unit_u, vu, step_vu, n1, lane_index);
      vu += 16 * step_vu;
      if constexpr (Gouraud) {
        const HalfColours next = add_colours(colours, column_step);
        quad_colours16(colours, from_split(first_columns, split - x), next, from_split(first_columns, split - x - 8),
                       r, g, b);
        colours = add_colours(next, column_step);
      }
      store16<Raw, Semi, Dither, true>(c, k, row + x, 8, row + x + 8, n1, t, r, g, b, dither16);
    }
    if (x < width) {
      const int n = width - x;
      const __m128i t = fetch_texels<Depth, Window>(c, ws0, unit_u, vu, step_vu, n, lane_index);
      __m128i r8 = _mm256_castsi256_si128(r);
      __m128i g8 = _mm256_castsi256_si128(g);
      __m128i b8 = _mm256_castsi256_si128(b);
      if constexpr (Gouraud) quad_colours8(colours, from_split(first_columns, split - x), r8, g8, b8);
      store_lanes<Raw, Semi, Dither>(c, dither, _mm256_castsi256_si128(k.checked), row + x, n, t, r8, g8, b8);
    }
    row += kVramWidth;
    row_vu += row_step_vu;
    if constexpr (Gouraud) row_colours = add_colours(row_colours, row_step);
  }
}
#else
// The pixel loop of a textured span, eight pixels at a time: the texels are fetched one by one, then the
// eight pixels are finished together (store_lanes).
template <int Depth, bool Window, bool Raw, bool Semi, bool Gouraud, bool Dither>
KV_PIXEL_INLINE void span_loop_wide(const PixelCtx& c, int y, int xa, int xb, Attrs a, const Attrs& step,
                                    const WideSteps& ws) {
  std::uint64_t vu = pair(a.v, a.u);
  const std::uint64_t step_vu = pair(step.v, step.u);
  const LaneCtx lc = lane_ctx(c, y, xa, Dither);
  std::uint16_t* const row = c.vram + static_cast<std::size_t>(y) * kVramWidth;
  __m128i r = _mm_set1_epi16(static_cast<short>(a.r >> 24));
  __m128i g = _mm_set1_epi16(static_cast<short>(a.g >> 24));
  __m128i b = _mm_set1_epi16(static_cast<short>(a.b >> 24));
  // u one texel a pixel exactly and v the same along the row (sprites, and triangles drawn one texel a pixel);
  // a span of a few pixels costs less texel by texel.
  const bool unit_u = step.u == (1u << 24) && step.v == 0 && xb - xa >= 3;
  const __m128i lane_index = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
  for (int x = xa; x <= xb; x += 8) {
    const int n = std::min(8, xb - x + 1);
    const __m128i t = fetch_texels<Depth, Window>(c, ws, unit_u, vu, step_vu, n, lane_index);
    vu += static_cast<std::uint64_t>(n) * step_vu;
    if constexpr (Gouraud) {
      r = colour_lanes(a.r, ws.r);
      g = colour_lanes(a.g, ws.g);
      b = colour_lanes(a.b, ws.b);
      a.r += 8 * step.r;
      a.g += 8 * step.g;
      a.b += 8 * step.b;
    }
    store_lanes<Raw, Semi, Dither>(c, lc.dither, lc.checked, row + x, n, t, r, g, b);
  }
}

// Rows of an upright textured quad (QuadScan), eight pixels at a time: each row is one run of columns, its
// colour lanes taken from the half each pixel belongs to, its texels stepped along the row once.
template <int Depth, bool Window, bool Raw, bool Semi, bool Gouraud, bool Dither>
KV_ROWS_UNCOVERED void quad_rows(const PixelCtx& ctx, const QuadScan& s) {
  const PixelCtx c = ctx;
  const WideSteps ws0 = wide_steps<true, Depth>(c, s.step_x[0]);
  const WideSteps ws1 = wide_steps<false, Depth>(c, s.step_x[1]);  // colour steps only
  // The attributes of each half at the first column of the current row.
  Attrs at0 = s.first[0];
  Attrs at1 = s.first[1];
  const std::uint64_t step_vu = pair(s.step_x[0].v, s.step_x[0].u);
  const __m128i lane_index = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
  // u one texel a pixel exactly: lane k's u is the first lane's plus k (v is the same along a row).
  const bool unit_u = s.step_x[0].u == (1u << 24);
  int q = s.split_q;
  int rem = s.split_r;
  __m128i r = _mm_set1_epi16(static_cast<short>(at0.r >> 24));
  __m128i g = _mm_set1_epi16(static_cast<short>(at0.g >> 24));
  __m128i b = _mm_set1_epi16(static_cast<short>(at0.b >> 24));
  for (int y = s.y_first; y <= s.y_last; ++y) {
    // Columns from split on belong to the second half (kept within the row, so that it fits a 16-bit lane).
    const int split = std::clamp(s.x0 + q, s.x_first, s.x_last + 1);
    rem -= s.step_r;
    q -= s.step_q;
    if (rem < 0) {
      rem += s.h;
      --q;
    }
    const LaneCtx lc = lane_ctx(c, y, s.x_first, Dither);
    std::uint16_t* const row = c.vram + static_cast<std::size_t>(y) * kVramWidth;
    std::uint64_t vu = pair(at0.v, at0.u);
    const __m128i last0 = _mm_set1_epi16(static_cast<short>(split - 1));
    Attrs a0 = at0;
    Attrs a1 = at1;
    for (int x = s.x_first; x <= s.x_last; x += 8) {
      const int n = std::min(8, s.x_last - x + 1);
      const __m128i t = fetch_texels<Depth, Window>(c, ws0, unit_u, vu, step_vu, n, lane_index);
      vu += static_cast<std::uint64_t>(n) * step_vu;
      if constexpr (Gouraud) {
        // All ones in the lanes of the second half.
        const __m128i second = _mm_cmpgt_epi16(_mm_add_epi16(_mm_set1_epi16(static_cast<short>(x)), lane_index), last0);
        auto pick = [&](__m128i first_half, __m128i second_half) KV_LAMBDA_INLINE {
          return _mm_or_si128(_mm_and_si128(second, second_half), _mm_andnot_si128(second, first_half));
        };
        r = pick(colour_lanes(a0.r, ws0.r), colour_lanes(a1.r, ws1.r));
        g = pick(colour_lanes(a0.g, ws0.g), colour_lanes(a1.g, ws1.g));
        b = pick(colour_lanes(a0.b, ws0.b), colour_lanes(a1.b, ws1.b));
        a0.r += 8 * s.step_x[0].r;
        a0.g += 8 * s.step_x[0].g;
        a0.b += 8 * s.step_x[0].b;
        a1.r += 8 * s.step_x[1].r;
        a1.g += 8 * s.step_x[1].g;
        a1.b += 8 * s.step_x[1].b;
      }
      store_lanes<Raw, Semi, Dither>(c, lc.dither, lc.checked, row + x, n, t, r, g, b);
    }
    if constexpr (Gouraud) {
      at0.r += s.step_y[0].r;
      at0.g += s.step_y[0].g;
      at0.b += s.step_y[0].b;
      at1.r += s.step_y[1].r;
      at1.g += s.step_y[1].g;
      at1.b += s.step_y[1].b;
    }
    at0.u += s.step_y[0].u;
    at0.v += s.step_y[0].v;
  }
}
#endif  // KV_AVX2_SPANS
#else
struct WideSteps {};
template <bool Tex, int Depth>
inline WideSteps wide_steps(const PixelCtx&, const Attrs&) {
  return {};
}
#endif

// Pixels xa..xb of row y, attributes given at xa. With Wide (and wide steps of the same attributes), the
// span may take the eight-pixel loop; single pixels keep the plain one.
template <bool Tex, int Depth, bool Window, bool Raw, bool Semi, bool Gouraud, bool Dither, bool Wide = false>
KV_PIXEL_INLINE void span_pixels(const PixelCtx& c, int y, int xa, int xb, const Attrs& a, const Attrs& step,
                                 const WideSteps* ws = nullptr) {
#if KV_WIDE_SPANS
  if constexpr (Wide && Tex) {
    // Modulated semi-transparent texels blended unclamped take the plain loop.
    if (xb - xa >= c.wide_reach && (!Semi || Raw || !c.blend_unclamped)) {
      span_loop_wide<Depth, Window, Raw, Semi, Gouraud, Dither>(c, y, xa, xb, a, step, *ws);
      return;
    }
  }
#else
  (void)ws;
#endif
  std::uint16_t* row = c.vram + static_cast<std::size_t>(y) * kVramWidth;
  if constexpr (!Tex) {
    // Untextured pixels cost little, so a mask check known to be off pays: a copy whose flag the compiler
    // can see.
    if (!c.mask_check) {
      PixelCtx unchecked = c;
      unchecked.mask_check = false;
      span_loop<Tex, Depth, Window, Raw, Semi, Gouraud, Dither>(unchecked, row, dither_line(y), xa, xb, a, step);
      return;
    }
  }
  span_loop<Tex, Depth, Window, Raw, Semi, Gouraud, Dither>(c, row, dither_line(y), xa, xb, a, step);
}

// Pixels xa..xb of row y, attributes given at xa.
template <bool Tex, int Depth, bool Window, bool Raw, bool Semi, bool Gouraud, bool Dither>
KV_ROWS_UNCOVERED void span(const PixelCtx& ctx, int y, int xa, int xb, Attrs a, const Attrs& step) {
  // A local copy: its fields stay in registers across the video-memory stores.
  const PixelCtx c = ctx;
  span_pixels<Tex, Depth, Window, Raw, Semi, Gouraud, Dither>(c, y, xa, xb, a, step);
}

// Scans a triangle row by row with the span of its kind inlined, so that a row costs no call and no reload.
// Only the real bounds are walked (NL on the left, NR on the right): a missing one never binds, and leaving it
// out frees registers in the row loop.
template <bool Tex, int Depth, bool Window, bool Raw, bool Semi, bool Gouraud, bool Dither, int NL, int NR>
KV_PIXEL_INLINE void triangle_rows_n(const PixelCtx& ctx, const TriangleScan& t) {
  const PixelCtx c = ctx;
  EdgeWalk left0 = t.left[0], left1 = t.left[1], right0 = t.right[0], right1 = t.right[1];
  // Local copies of what each row reads: the video-memory stores could otherwise change them, as far as the
  // compiler knows, and every row would read them again.
  const Attrs step = t.step_x;
  const Attrs step_y = t.step_y;
  const std::int64_t x_first = t.x_first, x_last = t.x_last;
  const int y_last = t.y_last;
  const WideSteps ws = wide_steps<Tex, Depth>(c, step);
  // The attributes at x = 0 of the current row.
  const auto uy0 = static_cast<std::uint32_t>(t.y_first);
  Attrs base = t.start;
  base.r += step_y.r * uy0;
  base.g += step_y.g * uy0;
  base.b += step_y.b * uy0;
  base.u += step_y.u * uy0;
  base.v += step_y.v * uy0;
  for (int y = t.y_first; y <= y_last; ++y) {
    const std::int64_t xa = NL == 2 ? max3(x_first, left0.q, left1.q) : std::max(x_first, left0.q);
    const std::int64_t xb = NR == 2 ? min3(x_last, right0.q, right1.q) : std::min(x_last, right0.q);
    left0.walk();
    if constexpr (NL == 2) left1.walk();
    right0.walk();
    if constexpr (NR == 2) right1.walk();
    const Attrs row_base = base;
    if constexpr (Gouraud) {
      base.r += step_y.r;
      base.g += step_y.g;
      base.b += step_y.b;
    }
    if constexpr (Tex) {
      base.u += step_y.u;
      base.v += step_y.v;
    }
    if (xa > xb) continue;
    const auto ux = static_cast<std::uint32_t>(xa);
    Attrs at = row_base;
    if constexpr (Gouraud) {
      at.r += step.r * ux;
      at.g += step.g * ux;
      at.b += step.b * ux;
    }
    if constexpr (Tex) {
      at.u += step.u * ux;
      at.v += step.v * ux;
    }
    span_pixels<Tex, Depth, Window, Raw, Semi, Gouraud, Dither, true>(c, y, static_cast<int>(xa), static_cast<int>(xb),
                                                                      at, step, &ws);
  }
}

template <bool Tex, int Depth, bool Window, bool Raw, bool Semi, bool Gouraud, bool Dither>
KV_ROWS_UNCOVERED void triangle_rows(const PixelCtx& ctx, const TriangleScan& t) {
  // The three edges that bound x give one side two bounds; a horizontal edge leaves one each.
  if (t.n_left == 2) {
    triangle_rows_n<Tex, Depth, Window, Raw, Semi, Gouraud, Dither, 2, 1>(ctx, t);
  } else if (t.n_right == 2) {
    triangle_rows_n<Tex, Depth, Window, Raw, Semi, Gouraud, Dither, 1, 2>(ctx, t);
  } else {
    triangle_rows_n<Tex, Depth, Window, Raw, Semi, Gouraud, Dither, 1, 1>(ctx, t);
  }
}

// Rows ya..yb of a rectangle, attributes given at (xa, ya); v moves by step_v a row.
template <bool Tex, int Depth, bool Window, bool Raw, bool Semi, bool Gouraud, bool Dither>
KV_ROWS_UNCOVERED void rect_rows(const PixelCtx& ctx, int ya, int yb, int xa, int xb, Attrs at, const Attrs& steps,
                                 std::uint32_t step_v) {
  // Local copies: the video-memory stores could otherwise change them, as far as the compiler knows, and every
  // row would read them again.
  const PixelCtx c = ctx;
  const Attrs step = steps;
  const WideSteps ws = wide_steps<Tex, Depth>(c, step);
  for (int y = ya; y <= yb; ++y) {
    span_pixels<Tex, Depth, Window, Raw, Semi, Gouraud, Dither, true>(c, y, xa, xb, at, step, &ws);
    at.v += step_v;
  }
}

template <bool Tex, int Depth, bool Window, bool Raw, bool Semi, bool Gouraud, bool Dither>
constexpr Kernel kernel() {
  // Single pixels and rectangles have one colour, and rectangles are never dithered: those routines are
  // made only for the kinds that use them.
  Kernel k{nullptr, triangle_rows<Tex, Depth, Window, Raw, Semi, Gouraud, Dither>, nullptr, nullptr};
#if KV_WIDE_SPANS
  if constexpr (Tex) k.quad = quad_rows<Depth, Window, Raw, Semi, Gouraud, Dither>;
#endif
  if constexpr (!Gouraud) k.span = span<Tex, Depth, Window, Raw, Semi, Gouraud, Dither>;
  if constexpr (!Gouraud && !Dither) k.rect = rect_rows<Tex, Depth, Window, Raw, Semi, Gouraud, Dither>;
  return k;
}

// The routines for a primitive's kind.
template <bool Tex, int Depth, bool Window, bool Raw>
Kernel pick3(bool semi, bool gouraud, bool dither) {
  const int k = (semi ? 4 : 0) | (gouraud ? 2 : 0) | (dither ? 1 : 0);
  static constexpr Kernel kTable[8] = {
      kernel<Tex, Depth, Window, Raw, false, false, false>(), kernel<Tex, Depth, Window, Raw, false, false, true>(),
      kernel<Tex, Depth, Window, Raw, false, true, false>(),  kernel<Tex, Depth, Window, Raw, false, true, true>(),
      kernel<Tex, Depth, Window, Raw, true, false, false>(),  kernel<Tex, Depth, Window, Raw, true, false, true>(),
      kernel<Tex, Depth, Window, Raw, true, true, false>(),   kernel<Tex, Depth, Window, Raw, true, true, true>(),
  };
  return kTable[k];
}

// Raw texels ignore colour and dither, so their kinds differ in semi-transparency alone (and only those two
// routines are made).
template <int Depth, bool Window>
Kernel pick_textured(bool raw, bool semi, bool gouraud, bool dither) {
  if (raw) {
    static constexpr Kernel kRaw[2] = {kernel<true, Depth, Window, true, false, false, false>(),
                                       kernel<true, Depth, Window, true, true, false, false>()};
    return kRaw[semi ? 1 : 0];
  }
  return pick3<true, Depth, Window, false>(semi, gouraud, dither);
}

}  // namespace

}  // namespace kv::psyq::raster

#if KV_AVX2_SPANS
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace kv::psyq::raster {

/// The routines for 4-bit textures (gpu_rasterizer_4bit.cpp).
Kernel pick_4bit(bool window, bool raw, bool semi, bool gouraud, bool dither);

/// The routines for 8-bit textures (gpu_rasterizer_8bit.cpp).
Kernel pick_8bit(bool window, bool raw, bool semi, bool gouraud, bool dither);

/// The AVX2 routines for 4-bit and 8-bit textures (gpu_rasterizer_4bit_avx2.cpp, gpu_rasterizer_8bit_avx2.cpp),
/// for processors that have it: the same pixels as the routines above. Null routines where the build makes
/// none (KV_AVX2_BUILT).
Kernel pick_4bit_avx2(bool window, bool raw, bool semi, bool gouraud, bool dither);
Kernel pick_8bit_avx2(bool window, bool raw, bool semi, bool gouraud, bool dither);

}  // namespace kv::psyq::raster
