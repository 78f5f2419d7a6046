// The software rasteriser: triangles, segments and rectangles, drawn from primitives already decoded from the
// command words through the pixel pipeline and span routines of gpu_rasterizer_internal.h.
#include "psyq/gpu_rasterizer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "psyq/gpu_rasterizer_internal.h"

namespace kv::psyq {
namespace {

// ---- A primitive's context and routines ----

// Whether this thread draws every span pixel by pixel (gpu_set_plain_spans).
bool& plain_spans() {
  thread_local bool plain = false;
  return plain;
}

// Whether this thread draws upright textured quads whole (gpu_set_whole_quads).
bool& whole_quads() {
  thread_local bool whole = true;
  return whole;
}

// Whether this thread may draw with the AVX2 routines (gpu_set_avx2_spans).
bool& avx2_allowed() {
  thread_local bool allowed = true;
  return allowed;
}

KV_PIXEL_INLINE bool processor_has_avx2() {
#if KV_AVX2_BUILT
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

KV_PIXEL_INLINE raster::PixelCtx make_ctx(GpuState& gpu, const PrimFlags& f) {
  raster::PixelCtx c;
  c.vram = gpu.vram.data();
  c.mask_or = gpu.mask_set ? kMaskBit : 0;
  c.mask_check = gpu.mask_check != 0;
  c.mode = f.textured ? (f.tpage >> 5) & 3 : (gpu.draw_mode >> 5) & 3;
  c.blend_unclamped = gpu.blend_unclamped_texels != 0;
  c.blend_before_dither = gpu.blend_before_dither != 0;
  // Texture window: the masked bits of u and v are replaced by the offset's, in units of 8 texels.
  c.u_and = 0xFFu & ~(static_cast<std::uint32_t>(gpu.tw_mask_x) << 3);
  c.u_or = static_cast<std::uint32_t>(gpu.tw_mask_x & gpu.tw_offset_x) << 3;
  c.v_and = 0xFFu & ~(static_cast<std::uint32_t>(gpu.tw_mask_y) << 3);
  c.v_or = static_cast<std::uint32_t>(gpu.tw_mask_y & gpu.tw_offset_y) << 3;
  c.page_x = (f.tpage & 15u) * 64u;
  c.page_y = ((f.tpage >> 4) & 1u) * 256u;
  c.clut_x = (f.clut & 63u) * 16u;
  c.clut_row = c.vram + static_cast<std::size_t>((f.clut >> 6) & 511u) * kVramWidth;
  c.clut = c.clut_row + c.clut_x;
  c.page = c.vram + static_cast<std::size_t>(c.page_y) * kVramWidth + c.page_x;
  if (plain_spans()) c.wide_reach = kVramWidth;  // no span reaches this far
  return c;
}

KV_PIXEL_INLINE int texture_depth(std::uint16_t tpage) {
  const int depth = (tpage >> 7) & 3;
  return depth >= 2 ? 2 : depth;
}

// Whether count columns from column first, wrapping at the right edge of video memory, meet columns x1..x2
// (0 <= x1 <= x2 < 1,024).
KV_PIXEL_INLINE bool columns_meet(std::uint32_t first, std::uint32_t count, std::uint32_t x1, std::uint32_t x2) {
  const std::uint32_t last = first + count - 1;
  if (last < static_cast<std::uint32_t>(kVramWidth)) return first <= x2 && last >= x1;
  return first <= x2 || last - kVramWidth >= x1;
}

// Whether a textured primitive drawing within columns x1..x2 of rows y1..y2 could read a texel or colour-table
// entry there. Through the texture window a coordinate keeps its free bits and takes the window's fixed ones,
// so it lies between the fixed bits alone and those with every free bit set.
KV_PIXEL_INLINE bool reads_drawn_area(const raster::PixelCtx& c, const PrimFlags& f, int x1, int x2, int y1, int y2) {
  if (x1 > x2 || y1 > y2) return false;
  const auto ux1 = static_cast<std::uint32_t>(x1);
  const auto ux2 = static_cast<std::uint32_t>(x2);
  const int depth = texture_depth(f.tpage);
  // Texels: rows page y + v and, at 4 << depth bits a texel, columns page x + u / (4 >> depth).
  const int row_lo = static_cast<int>(c.page_y + c.v_or);
  const int row_hi = static_cast<int>(c.page_y + (c.v_and | c.v_or));
  if (row_lo <= y2 && row_hi >= y1) {
    const int shift = 2 - depth;
    const std::uint32_t col_lo = c.u_or >> shift;
    const std::uint32_t col_hi = (c.u_and | c.u_or) >> shift;
    if (columns_meet(c.page_x + col_lo, col_hi - col_lo + 1, ux1, ux2)) return true;
  }
  if (depth == 2) return false;
  // The colour table: 16 or 256 entries on one row.
  const int clut_y = (f.clut >> 6) & kRowMask;
  return clut_y >= y1 && clut_y <= y2 && columns_meet(c.clut_x, depth == 0 ? 16u : 256u, ux1, ux2);
}

// How many quads this thread has drawn whole (draw_upright_quad).
std::uint64_t& whole_quad_count() {
  thread_local std::uint64_t count = 0;
  return count;
}

// How many primitives this thread has sent through the plain loop for reading what they draw.
std::uint64_t& self_sampling_count() {
  thread_local std::uint64_t count = 0;
  return count;
}

// Textured spans may go eight pixels at a time, fetching eight texels before writing any. The console
// draws pixel by pixel, so a primitive that samples what it draws sees each pixel as just drawn (one reading its
// own row a texel to the left smears its first texel along it): one that could takes the plain loop. Decided
// once a primitive from the columns x1..x2 and rows y1..y2 it may draw.
KV_PIXEL_INLINE void keep_drawing_order(raster::PixelCtx& c, const PrimFlags& f, int x1, int x2, int y1, int y2) {
  if (!f.textured) return;  // these spans never go eight at a time
  if (!reads_drawn_area(c, f, x1, x2, y1, y2)) return;
  c.wide_reach = kVramWidth;
  ++self_sampling_count();
}

// The routines of every kind of primitive in one table, indexed by kernel_index: a primitive's pick is one look-up
// instead of a chain of calls and branches on kinds that come in no order a predictor could learn.
constexpr int kKernelKinds = 256;

// Bits 0-2 semi-transparency, Gouraud shading and dithering, bit 3 raw texels, bit 4 a texture window, bits 5-6
// the texture (0 none, 1-3 4-bit, 8-bit and 15-bit), bit 7 the AVX2 routines.
KV_PIXEL_INLINE int kernel_index(const GpuState& gpu, const PrimFlags& f, bool dither, bool avx2) {
  const int textured = f.textured != 0 ? 1 : 0;
  const int window = ((gpu.tw_mask_x | gpu.tw_mask_y) != 0 ? 1 : 0) & textured;
  const int raw = (f.raw != 0 ? 1 : 0) & textured;
  const int texture = textured * (1 + texture_depth(f.tpage));
  return (f.semi != 0 ? 1 : 0) | (f.gouraud != 0 ? 2 : 0) | (dither ? 4 : 0) | raw << 3 | window << 4 | texture << 5 |
         (avx2 ? 128 : 0);
}

raster::Kernel kernel_for(int index) {
  const bool semi = (index & 1) != 0;
  const bool gouraud = (index & 2) != 0;
  const bool dither = (index & 4) != 0;
  const bool raw = (index & 8) != 0;
  const bool window = (index & 16) != 0;
  const bool avx2 = (index & 128) != 0 && processor_has_avx2();
  switch ((index >> 5) & 3) {
    case 0:
      return raster::pick3<false, 0, false, false>(semi, gouraud, dither);
    case 1:
      return avx2 ? raster::pick_4bit_avx2(window, raw, semi, gouraud, dither)
                  : raster::pick_4bit(window, raw, semi, gouraud, dither);
    case 2:
      return avx2 ? raster::pick_8bit_avx2(window, raw, semi, gouraud, dither)
                  : raster::pick_8bit(window, raw, semi, gouraud, dither);
    default:
      return window ? raster::pick_textured<2, true>(raw, semi, gouraud, dither)
                    : raster::pick_textured<2, false>(raw, semi, gouraud, dither);
  }
}

struct KernelTable {
  raster::Kernel k[kKernelKinds];
};

// Made once, out of line, so that the look-ups keep no more than a guard check.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
KernelTable make_kernel_table() {
  KernelTable t{};
  for (int i = 0; i < kKernelKinds; ++i) t.k[i] = kernel_for(i);
  return t;
}

KV_PIXEL_INLINE const KernelTable& kernel_table() {
  static const KernelTable table = make_kernel_table();
  return table;
}

// Whether this thread's primitives take the AVX2 routines.
KV_PIXEL_INLINE bool use_avx2() { return avx2_allowed() && processor_has_avx2(); }

KV_PIXEL_INLINE const raster::Kernel& pick_kernel(const GpuState& gpu, const PrimFlags& f, bool dither) {
  return kernel_table().k[kernel_index(gpu, f, dither, use_avx2())];
}

raster::SpanFn pick_span(const GpuState& gpu, const PrimFlags& f, bool dither) {
  return pick_kernel(gpu, f, dither).span;
}

// ---- Triangles ----

// Exact integer division by one divisor, several times. For |a| < 2^53 the correctly rounded double quotient
// differs from a / d by less than |a| / 2^53 / |d| < 1 / |d|, which is less than its distance to the nearest
// integer unless it is one, so truncating it gives the exact quotient. A double division is much cheaper than a
// 64-bit integer one on common processors, and pipelines well.
class Divider {
 public:
  explicit Divider(std::int64_t d)  // d != 0
      : d_(d), abs_(d < 0 ? -d : d), d_double_(static_cast<double>(d)), abs_double_(static_cast<double>(abs_)) {}

  // floor(a / |d|) with its remainder in [0, |d|), fixed up without a branch.
  KV_PIXEL_INLINE void floor_divmod(std::int64_t a, std::int64_t& q, std::int64_t& r) const {
    q = truncated(a, abs_double_, abs_);
    r = a - q * abs_;
    const std::int64_t borrow = r < 0 ? 1 : 0;
    q -= borrow;
    r += abs_ & -borrow;
  }

  // a / d truncated toward zero.
  KV_PIXEL_INLINE std::int64_t quotient(std::int64_t a) const { return truncated(a, d_double_, d_); }

 private:
  static KV_PIXEL_INLINE std::int64_t truncated(std::int64_t a, double d_double, std::int64_t d) {
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    if (a <= -kExact || a >= kExact) return a / d;
    return static_cast<std::int64_t>(static_cast<double>(a) / d_double);
  }

  std::int64_t d_;
  std::int64_t abs_;
  double d_double_;
  double abs_double_;
};

// Sets an attribute's gradient and start value, 8.24 fixed point modulo 2^32, from the three vertex values.
KV_PIXEL_INLINE void gradient(std::int64_t a0, std::int64_t a1, std::int64_t a2, const RasterVertex& v0,
                              const RasterVertex& v1, const RasterVertex& v2, const RasterVertex& ref,
                              std::int64_t a_ref, const Divider& by_area, std::uint32_t& start, std::uint32_t& dx,
                              std::uint32_t& dy) {
  const std::int64_t x10 = std::int64_t{v1.x} - v0.x, x20 = std::int64_t{v2.x} - v0.x;
  const std::int64_t y10 = std::int64_t{v1.y} - v0.y, y20 = std::int64_t{v2.y} - v0.y;
  const std::int64_t nx = (a1 - a0) * y20 - (a2 - a0) * y10;
  const std::int64_t ny = x10 * (a2 - a0) - x20 * (a1 - a0);
  // Twelve fraction bits from the division, moved up under the 8 integer bits; the quotient is cut to 32 bits.
  // (A zero numerator, common for constant colours and coordinates, needs no division.)
  dx = nx != 0 ? static_cast<std::uint32_t>(by_area.quotient(nx * 4096)) * 4096u : 0;
  dy = ny != 0 ? static_cast<std::uint32_t>(by_area.quotient(ny * 4096)) * 4096u : 0;
  start = static_cast<std::uint32_t>(a_ref) * (1u << 24) + (1u << 23) - dx * static_cast<std::uint32_t>(ref.x) -
          dy * static_cast<std::uint32_t>(ref.y);
}

// Starts an edge's bound at floor(n0 / d), growing by dn / d a row (d > 0).
KV_PIXEL_INLINE raster::EdgeWalk edge_walk(std::int64_t n0, std::int64_t dn, std::int64_t d) {
  const Divider by(d);
  raster::EdgeWalk w{};
  w.d = d;
  by.floor_divmod(n0, w.q, w.r);
  by.floor_divmod(dn, w.step_q, w.step_r);
  return w;
}

// A 32.32 line step over n pixels, its magnitude rounded up.
std::int64_t line_step(std::int64_t d, std::int64_t n) {
  if (d == 0) return 0;
  const std::int64_t big = d * (std::int64_t{1} << 32);
  return d > 0 ? (big + (n - 1)) / n : (big - (n - 1)) / n;
}

// ceil(2^32 / d) for d from 1 to 1,023 (entry 0 unused).
struct Reciprocals {
  std::uint64_t v[1024];
  constexpr Reciprocals() : v() {
    for (std::uint64_t d = 1; d < 1024; ++d) v[d] = ((std::uint64_t{1} << 32) + d - 1) / d;
  }
};
constexpr Reciprocals kReciprocals{};

// n / d for 0 <= n < 2^20 and 0 < d < 1,024, by a multiplication with reciprocal = kReciprocals.v[d]:
// n ceil(2^32 / d) / 2^32 exceeds n / d by less than n / 2^32 < 2^-12, which never reaches the next integer (at
// least 1 / d above n / d). An upright quad's set-up takes sixteen such quotients by two divisors; a division
// each cost more than the rest of it.
KV_PIXEL_INLINE std::uint32_t small_quotient(std::uint32_t n, std::uint64_t reciprocal) {
  return static_cast<std::uint32_t>((std::uint64_t{n} * reciprocal) >> 32);
}

// a 4,096 / d truncated toward zero, times 4,096 (an attribute step), for |a| < 256 and 0 < d < 1,024, given
// by_d = ceil(2^32 / d) 4,096. The product a by_d / 2^32 is a 4,096 / d moved away from zero by less than 2^-12
// (as small_quotient's), so its floor is the quotient for a >= 0 and its ceiling for a < 0, both the truncated
// one; the ceiling is taken by adding 2^32 - 1 before the shift, without a branch (signs come in no order a
// predictor could learn). |a by_d| is below 2^52.
KV_PIXEL_INLINE std::uint32_t step_4096(int a, std::int64_t by_d) {
  std::int64_t p = a * by_d;
  p += (p >> 63) & 0xFFFFFFFF;
  // (p >> 32) 4,096, modulo 2^32.
  return static_cast<std::uint32_t>(p >> 20) & ~0xFFFu;
}

// The context and routine of a primitive's triangles: a quad's two halves share them (they depend on the flags
// and the drawing state alone, which drawing leaves as they are).
struct TriangleKind {
  raster::PixelCtx ctx;
  raster::TriangleFn rows;
  raster::QuadFn quad;
};

KV_PIXEL_INLINE TriangleKind triangle_kind(GpuState& gpu, const PrimFlags& f) {
  // Bitwise, without branches: primitive kinds come in no order a predictor could learn.
  const bool dither = (gpu.dither_allowed != 0) & (gpu.dither_on != 0) &
                      ((f.gouraud != 0) | ((f.textured != 0) & (gpu.dither_flat_textured != 0) & (f.raw == 0)));
  const raster::Kernel& k = pick_kernel(gpu, f, dither);
  return TriangleKind{make_ctx(gpu, f), k.triangle, k.quad};
}

void draw_triangle(GpuState& gpu, RasterVertex& v0, RasterVertex& v1, RasterVertex& v2, const PrimFlags& f,
                   TriangleKind& kind) {
  const std::int64_t min_x = raster::min3(v0.x, v1.x, v2.x);
  const std::int64_t max_x = raster::max3(v0.x, v1.x, v2.x);
  const std::int64_t min_y = raster::min3(v0.y, v1.y, v2.y);
  const std::int64_t max_y = raster::max3(v0.y, v1.y, v2.y);
  if (max_x - min_x > 1023 || max_y - min_y > 511) return;
  const std::int64_t area = (std::int64_t{v1.x} - v0.x) * (std::int64_t{v2.y} - v0.y) -
                            (std::int64_t{v2.x} - v0.x) * (std::int64_t{v1.y} - v0.y);
  if (area == 0) return;
  // The rows and columns to scan: the bounding box within the draw area.
  std::int64_t y_first = std::max<std::int64_t>(min_y, gpu.clip_y1);
  std::int64_t y_last = std::min<std::int64_t>(max_y, gpu.clip_y2);
  raster::TriangleScan t;
  t.x_first = std::max<std::int64_t>(min_x, gpu.clip_x1);
  t.x_last = std::min<std::int64_t>(max_x, gpu.clip_x2);
  if (y_first > y_last || t.x_first > t.x_last) return;

  // The reference vertex is the leftmost, chosen by x alone as the console does.
  const RasterVertex& ref = v0.x < v1.x ? (v2.x < v0.x ? v2 : v0) : (v1.x < v2.x ? v1 : v2);
  const bool gouraud = f.gouraud != 0;
  const bool textured = f.textured != 0;
  const Divider by_area(area);
  if (gouraud) {
    gradient(v0.r, v1.r, v2.r, v0, v1, v2, ref, ref.r, by_area, t.start.r, t.step_x.r, t.step_y.r);
    gradient(v0.g, v1.g, v2.g, v0, v1, v2, ref, ref.g, by_area, t.start.g, t.step_x.g, t.step_y.g);
    gradient(v0.b, v1.b, v2.b, v0, v1, v2, ref, ref.b, by_area, t.start.b, t.step_x.b, t.step_y.b);
  } else {
    // A flat triangle has v0's colour everywhere.
    t.start.r = static_cast<std::uint32_t>(v0.r) << 24;
    t.start.g = static_cast<std::uint32_t>(v0.g) << 24;
    t.start.b = static_cast<std::uint32_t>(v0.b) << 24;
    t.step_x.r = t.step_x.g = t.step_x.b = 0;
    t.step_y.r = t.step_y.g = t.step_y.b = 0;
  }
  if (textured) {
    gradient(v0.u, v1.u, v2.u, v0, v1, v2, ref, ref.u, by_area, t.start.u, t.step_x.u, t.step_y.u);
    gradient(v0.v, v1.v, v2.v, v0, v1, v2, ref, ref.v, by_area, t.start.v, t.step_x.v, t.step_y.v);
  } else {
    t.start.u = t.start.v = t.step_x.u = t.step_x.v = t.step_y.u = t.step_y.v = 0;
  }

  // Make v0 -> v1 -> v2 run clockwise on the screen (y grows downward).
  if (area < 0) std::swap(v1, v2);

  // Edge functions E(x, y) = (yP - yQ) x + (xQ - xP) y + (xP yQ - xQ yP); a pixel is inside when every E is
  // >= 0 and an E of exactly 0 belongs to an inclusive (top or left) edge. A horizontal edge bounds whole
  // rows: a top edge keeps its own row, a bottom edge drops it. Every other edge bounds x on each row from
  // one side; the bounds are stepped exactly, so the pixels are those of the per-pixel test.
  struct Edge {
    std::int64_t a, b, c, t;
  };
  Edge edges[3];
  const RasterVertex* pts[3] = {&v0, &v1, &v2};
  for (int e = 0; e < 3; ++e) {
    const RasterVertex& p = *pts[e];
    const RasterVertex& q = *pts[(e + 1) % 3];
    Edge& edge = edges[e];
    edge.a = std::int64_t{p.y} - q.y;
    edge.b = std::int64_t{q.x} - p.x;
    edge.c = std::int64_t{p.x} * q.y - std::int64_t{q.x} * p.y;
    const bool inclusive = edge.a == 0 ? p.x < q.x : q.y < p.y;
    edge.t = inclusive ? 0 : 1;
    if (edge.a == 0) {
      // b (y - yP) >= t, with b != 0 as the triangle has an area.
      if (edge.b > 0) {
        y_first = std::max<std::int64_t>(y_first, std::int64_t{p.y} + edge.t);
      } else {
        y_last = std::min<std::int64_t>(y_last, std::int64_t{p.y} - edge.t);
      }
    }
  }
  if (y_first > y_last) return;
  t.y_first = static_cast<int>(y_first);
  t.y_last = static_cast<int>(y_last);
  int n_left = 0;
  int n_right = 0;
  for (const Edge& e : edges) {
    // The three a values sum to zero, so each side gets at most two edges.
    if (e.a > 0) {
      // a x + b y + c >= t  <=>  x >= ceil((t - c - b y) / a)
      t.left[n_left++] = edge_walk(e.t - e.c - e.b * y_first + e.a - 1, -e.b, e.a);
    } else if (e.a < 0) {
      // x <= floor((c - t + b y) / -a)
      t.right[n_right++] = edge_walk(e.c - e.t + e.b * y_first, e.b, -e.a);
    }
  }
  t.n_left = n_left;
  t.n_right = n_right;
  // Missing bounds never bind.
  for (; n_left < 2; ++n_left) t.left[n_left] = raster::EdgeWalk{t.x_first, 0, 1, 0, 0};
  for (; n_right < 2; ++n_right) t.right[n_right] = raster::EdgeWalk{t.x_last, 0, 1, 0, 0};

  // The self-sampling check is the triangle's own, over its own rows and columns.
  const int reach = kind.ctx.wide_reach;
  keep_drawing_order(kind.ctx, f, static_cast<int>(t.x_first), static_cast<int>(t.x_last), t.y_first, t.y_last);
  kind.rows(kind.ctx, t);
  kind.ctx.wide_reach = reach;
}

// Draws a quad whose corners 0-1-2-3 are the top-left, top-right, bottom-left and bottom-right of an upright
// rectangle with an upright texture (u the same down each side, v the same along top and bottom) in one pass:
// the pixels, attributes and self-sampling decision are those of its halves 0-1-2 and 2-1-3 (QuadScan says
// why). Returns false, drawing nothing, for any other quad, and for one that must go pixel by pixel; those
// take the two triangles.
bool draw_upright_quad(GpuState& gpu, const RasterVertex* v, const PrimFlags& f, const TriangleKind& kind) {
  if (kind.quad == nullptr || !whole_quads() || kind.ctx.wide_reach >= kVramWidth) return false;
  const RasterVertex &v0 = v[0], &v1 = v[1], &v2 = v[2], &v3 = v[3];
  const bool shape = (v0.x == v2.x) & (v1.x == v3.x) & (v0.y == v1.y) & (v2.y == v3.y) & (v0.x < v1.x) & (v0.y < v2.y);
  const bool upright = (v0.u == v2.u) & (v1.u == v3.u) & (v0.v == v1.v) & (v2.v == v3.v);
  if (!(shape & upright)) return false;
  const bool raw = f.raw != 0;
  const bool gouraud = f.gouraud != 0;
  // Modulated texels blended unclamped have no eight-pixel form; a flat quad colours each half by its first
  // corner (0 and 2), which must agree for one colour to serve both.
  if (f.semi != 0 && !raw && kind.ctx.blend_unclamped) return false;
  if (!gouraud && !raw && (v0.r != v2.r || v0.g != v2.g || v0.b != v2.b)) return false;
  // The first half checks its columns x0..x1 and rows y0..y1 for texels it draws over (the second half's box lies
  // inside); one that could read them goes through the triangles, which decide and count as before.
  const int x0 = v0.x, x1 = v1.x, y0 = v0.y, y1 = v2.y;
  const int box_x1 = std::max(x0, gpu.clip_x1);
  const int box_x2 = std::min(x1, gpu.clip_x2);
  const int box_y1 = std::max(y0, gpu.clip_y1);
  if (reads_drawn_area(kind.ctx, f, box_x1, box_x2, box_y1, std::min(y1, gpu.clip_y2))) return false;
  raster::QuadScan s;
  s.x_first = box_x1;
  s.x_last = std::min(x1 - 1, gpu.clip_x2);
  s.y_first = box_y1;
  s.y_last = std::min(y1 - 1, gpu.clip_y2);
  if (s.x_first > s.x_last || s.y_first > s.y_last) return true;  // no pixel of either half is in the draw area
  // The polygon's checks keep w below 1,024 and h below 512.
  const int w = x1 - x0;
  const int h = y1 - y0;
  const std::uint64_t by_h = kReciprocals.v[h];
  // The reciprocals times 4,096, for step_4096.
  const auto steps_by_w = static_cast<std::int64_t>(kReciprocals.v[w] << 12);
  const auto steps_by_h = static_cast<std::int64_t>(by_h << 12);
  s.x0 = x0;
  // n is below 1,024 times 512 plus 512.
  const int n = w * (h - (s.y_first - y0)) + h - 1;
  s.split_q = static_cast<int>(small_quotient(static_cast<std::uint32_t>(n), by_h));
  s.split_r = n - s.split_q * h;
  s.step_q = static_cast<int>(small_quotient(static_cast<std::uint32_t>(w), by_h));
  s.step_r = w - s.step_q * h;
  s.h = h;

  // Each half's gradients as draw_triangle makes them, from its own vertex order (0-1-2 and 2-1-3), with its
  // leftmost vertex (0 and 2) as reference and the area w h (both halves already run clockwise). One edge of
  // each half is horizontal and one vertical, so each numerator is a difference times h (for x) or w (for y),
  // and the area's other factor cancels: the truncated quotient of a (h or w) 4,096 by w h is that of a 4,096
  // by w (or h), the same integer.
  // An attribute with value a at its half's reference vertex, moved by dx columns and dy rows (modulo 2^32,
  // as the triangles step it): the value at the first pixel drawn where dx and dy lead there.
  auto value_at = [](int a, std::uint32_t sx, std::uint32_t sy, int dx, int dy) KV_LAMBDA_INLINE {
    return static_cast<std::uint32_t>(a) * (1u << 24) + (1u << 23) + sx * static_cast<std::uint32_t>(dx) +
           sy * static_cast<std::uint32_t>(dy);
  };
  // From the references (x0, y0) and (x0, y1) to the first pixel drawn.
  const int dx_first = s.x_first - x0;
  const int dy_first0 = s.y_first - y0;
  const int dy_first1 = s.y_first - y1;
  // With an upright texture u moves along x alone and v along y alone, by the same steps in both halves, and u
  // starts the same in both (their references lie on column x0). v's values at the references, taken at rows
  // y0 and y1 and brought to row y0, agree unless the step's rounding shows over h rows: such a quad takes the
  // triangles.
  const std::uint32_t du = step_4096(v1.u - v0.u, steps_by_w);
  const std::uint32_t dv = step_4096(v2.v - v0.v, steps_by_h);
  if (static_cast<std::uint32_t>(v2.v - v0.v) * (1u << 24) != dv * static_cast<std::uint32_t>(h)) return false;
  raster::Attrs* first = s.first;
  raster::Attrs* dx = s.step_x;
  raster::Attrs* dy = s.step_y;
  if (gouraud) {
    auto channel = [&](int c0, int c1, int c2, int c3, std::uint32_t raster::Attrs::*m) KV_LAMBDA_INLINE {
      dx[0].*m = step_4096(c1 - c0, steps_by_w);
      dy[0].*m = step_4096(c2 - c0, steps_by_h);
      first[0].*m = value_at(c0, dx[0].*m, dy[0].*m, dx_first, dy_first0);
      dx[1].*m = step_4096(c3 - c2, steps_by_w);
      dy[1].*m = step_4096(c3 - c1, steps_by_h);
      first[1].*m = value_at(c2, dx[1].*m, dy[1].*m, dx_first, dy_first1);
    };
    channel(v0.r, v1.r, v2.r, v3.r, &raster::Attrs::r);
    channel(v0.g, v1.g, v2.g, v3.g, &raster::Attrs::g);
    channel(v0.b, v1.b, v2.b, v3.b, &raster::Attrs::b);
  } else {
    for (int half = 0; half < 2; ++half) {
      first[half].r = static_cast<std::uint32_t>(v0.r) << 24;
      first[half].g = static_cast<std::uint32_t>(v0.g) << 24;
      first[half].b = static_cast<std::uint32_t>(v0.b) << 24;
      dx[half].r = dx[half].g = dx[half].b = 0;
      dy[half].r = dy[half].g = dy[half].b = 0;
    }
  }
  const std::uint32_t first_u = value_at(v0.u, du, 0, dx_first, 0);
  const std::uint32_t first_v = value_at(v0.v, 0, dv, 0, dy_first0);
  for (int half = 0; half < 2; ++half) {
    first[half].u = first_u;
    first[half].v = first_v;
    dx[half].u = du;
    dx[half].v = 0;
    dy[half].u = 0;
    dy[half].v = dv;
  }
  kind.quad(kind.ctx, s);
  ++whole_quad_count();
  return true;
}

}  // namespace

void gpu_set_whole_quads(bool whole) { whole_quads() = whole; }

std::uint64_t gpu_whole_quads_drawn() { return whole_quad_count(); }

void gpu_draw_triangle(GpuState& gpu, RasterVertex& v0, RasterVertex& v1, RasterVertex& v2, const PrimFlags& f) {
  TriangleKind kind = triangle_kind(gpu, f);
  draw_triangle(gpu, v0, v1, v2, f, kind);
}

// ---- Pixels ----

void gpu_shade_pixel(GpuState& gpu, int x, int y, int r, int g, int b, int u, int v, const PrimFlags& f, bool dither) {
  // The colour is constant over one pixel, so the flat routine serves Gouraud pixels as well.
  PrimFlags flat = f;
  flat.gouraud = 0;
  const raster::PixelCtx ctx = make_ctx(gpu, flat);
  raster::Attrs at{};
  at.r = static_cast<std::uint32_t>(r) << 24;
  at.g = static_cast<std::uint32_t>(g) << 24;
  at.b = static_cast<std::uint32_t>(b) << 24;
  at.u = static_cast<std::uint32_t>(u) << 24;
  at.v = static_cast<std::uint32_t>(v) << 24;
  // The pixel lies inside the draw area by contract; the masks keep a stray one inside video memory.
  const int px = x & kColumnMask;
  const int py = y & kRowMask;
  pick_span(gpu, flat, dither)(ctx, py, px, px, at, raster::Attrs{});
}

std::uint16_t gpu_fetch_texel(const GpuState& gpu, int u, int v, const PrimFlags& f) {
  // The context only reads video memory here.
  const raster::PixelCtx ctx = make_ctx(const_cast<GpuState&>(gpu), f);
  const auto uu = static_cast<std::uint32_t>(u);
  const auto vv = static_cast<std::uint32_t>(v);
  switch (texture_depth(f.tpage)) {
    case 0:
      return raster::fetch<0, true>(ctx, uu, vv);
    case 1:
      return raster::fetch<1, true>(ctx, uu, vv);
    default:
      return raster::fetch<2, true>(ctx, uu, vv);
  }
}

std::uint64_t gpu_self_sampling_draws() { return self_sampling_count(); }

void gpu_set_plain_spans(bool plain) { plain_spans() = plain; }

void gpu_set_avx2_spans(bool allowed) { avx2_allowed() = allowed; }

bool gpu_avx2_spans_available() { return processor_has_avx2(); }

void gpu_write_pixel(GpuState& gpu, int x, int y, std::uint16_t colour, bool semi, int mode) {
  raster::PixelCtx ctx = make_ctx(gpu, PrimFlags{});
  ctx.mode = mode & 3;
  std::uint16_t* dst = ctx.vram + static_cast<std::size_t>(y & kRowMask) * kVramWidth + (x & kColumnMask);
  raster::write(ctx, dst, colour, semi);
}

// ---- Segments and lines ----

void gpu_draw_line(GpuState& gpu, const RasterLine& line) {
  const RasterVertex& p = line.p;
  const RasterVertex& q = line.q;
  const PrimFlags& f = line.flags;
  std::int64_t dx = std::int64_t{q.x} - p.x;
  std::int64_t dy = std::int64_t{q.y} - p.y;
  if (std::llabs(dx) >= 1024 || std::llabs(dy) >= 512) return;
  const std::int64_t n = std::max(std::llabs(dx), std::llabs(dy));
  // Drawn from the left end; a vertical segment starts at its second vertex.
  const RasterVertex* s = &p;
  const RasterVertex* e = &q;
  if (!(p.x < q.x || n == 0)) {
    std::swap(s, e);
    dx = -dx;
    dy = -dy;
  }
  const std::int64_t step_x = line_step(dx, n);
  const std::int64_t step_y = line_step(dy, n);
  // Start just below the pixel's half in x, at the half in y (a little less when going up).
  // 32.32 accumulators kept modulo 2^64 (only the low 11 integer bits are used), so any start is defined.
  std::uint64_t x_acc = (static_cast<std::uint64_t>(static_cast<std::int64_t>(s->x)) << 32) | 0x7FFFFC00u;
  std::uint64_t y_acc =
      (static_cast<std::uint64_t>(static_cast<std::int64_t>(s->y)) << 32) + 0x80000000u - (step_y < 0 ? 0x400u : 0u);
  const bool gouraud = f.gouraud != 0;
  std::int64_t cr = std::int64_t{s->r} * 4096 + 2048;
  std::int64_t cg = std::int64_t{s->g} * 4096 + 2048;
  std::int64_t cb = std::int64_t{s->b} * 4096 + 2048;
  std::int64_t sr = 0, sg = 0, sb = 0;
  // A one-pixel segment (n = 0) has no colour steps: nothing to divide by.
  if (gouraud && n > 0) {
    sr = static_cast<std::int32_t>((std::int64_t{e->r} - s->r) * 4096 / n);
    sg = static_cast<std::int32_t>((std::int64_t{e->g} - s->g) * 4096 / n);
    sb = static_cast<std::int32_t>((std::int64_t{e->b} - s->b) * 4096 / n);
  }
  const bool dither = gpu.dither_allowed && gpu.dither_lines && gpu.dither_on;
  PrimFlags flat;
  flat.semi = f.semi;
  const raster::SpanFn fn = pick_span(gpu, flat, dither);
  const raster::PixelCtx ctx = make_ctx(gpu, flat);
  for (std::int64_t k = 0; k <= n; ++k) {
    const int px = sign_extend11(static_cast<std::uint32_t>(x_acc >> 32));
    const int py = sign_extend11(static_cast<std::uint32_t>(y_acc >> 32));
    if (px >= gpu.clip_x1 && px <= gpu.clip_x2 && py >= gpu.clip_y1 && py <= gpu.clip_y2) {
      raster::Attrs at{};
      if (gouraud) {
        at.r = static_cast<std::uint32_t>((cr >> 12) & 255) << 24;
        at.g = static_cast<std::uint32_t>((cg >> 12) & 255) << 24;
        at.b = static_cast<std::uint32_t>((cb >> 12) & 255) << 24;
      } else {
        at.r = static_cast<std::uint32_t>(s->r) << 24;
        at.g = static_cast<std::uint32_t>(s->g) << 24;
        at.b = static_cast<std::uint32_t>(s->b) << 24;
      }
      fn(ctx, py, px, px, at, raster::Attrs{});
    }
    x_acc += static_cast<std::uint64_t>(step_x);
    y_acc += static_cast<std::uint64_t>(step_y);
    cr += sr;
    cg += sg;
    cb += sb;
  }
}

// ---- Polygons and rectangles ----

void gpu_draw_polygon(GpuState& gpu, const RasterPolygon& polygon) {
  const RasterVertex* v = polygon.v;
  const PrimFlags& f = polygon.flags;
  if (polygon.vertices != 4) {
    RasterVertex a0 = v[0], a1 = v[1], a2 = v[2];
    TriangleKind kind = triangle_kind(gpu, f);
    draw_triangle(gpu, a0, a1, a2, f, kind);
    return;
  }
  auto far_x = [&](int a, int b) { return std::llabs(std::int64_t{v[a].x} - v[b].x) >= 1024; };
  auto far_y = [&](int a, int b) { return std::llabs(std::int64_t{v[a].y} - v[b].y) >= 512; };
  // Each edge and the diagonal is checked where the whole quad is not within 1,023 columns and 511 rows.
  auto extent = [&](std::int32_t RasterVertex::*m) {
    const std::int64_t lo = std::min(std::min(v[0].*m, v[1].*m), std::min(v[2].*m, v[3].*m));
    const std::int64_t hi = std::max(std::max(v[0].*m, v[1].*m), std::max(v[2].*m, v[3].*m));
    return hi - lo;
  };
  if (extent(&RasterVertex::x) >= 1024 &&
      (far_x(1, 0) || far_x(3, 1) || far_x(2, 3) || far_x(0, 2) || far_x(2, 1)))
    return;
  if (extent(&RasterVertex::y) >= 512 && (far_y(1, 0) || far_y(3, 1) || far_y(2, 3) || far_y(0, 2) || far_y(2, 1)))
    return;
  TriangleKind kind = triangle_kind(gpu, f);
  if (draw_upright_quad(gpu, v, f, kind)) return;
  RasterVertex a0 = v[0], a1 = v[1], a2 = v[2];
  draw_triangle(gpu, a0, a1, a2, f, kind);
  RasterVertex b0 = v[2], b1 = v[1], b2 = v[3];
  draw_triangle(gpu, b0, b1, b2, f, kind);
}

void gpu_draw_rect(GpuState& gpu, const RasterRect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return;
  const PrimFlags& f = rect.flags;
  const int x0 = rect.at.x;
  const int y0 = rect.at.y;
  const int xa = std::max(x0, gpu.clip_x1);
  const int xb = std::min(x0 + rect.width - 1, gpu.clip_x2);
  const int ya = std::max(y0, gpu.clip_y1);
  const int yb = std::min(y0 + rect.height - 1, gpu.clip_y2);
  if (xa > xb || ya > yb) return;
  const auto u0 = static_cast<std::uint32_t>(rect.at.u);
  const auto v0 = static_cast<std::uint32_t>(rect.at.v);
  const bool flip_x = gpu.flip_x != 0;
  const bool flip_y = gpu.flip_y != 0;
  raster::PixelCtx ctx = make_ctx(gpu, f);
  keep_drawing_order(ctx, f, xa, xb, ya, yb);
  // Texture coordinates step by one texel a pixel and a row (backward when flipped), in the spans' 8.24 form.
  constexpr std::uint32_t kTexel = 1u << 24;
  raster::Attrs step{};
  step.u = flip_x ? 0u - kTexel : kTexel;
  raster::Attrs at{};
  at.r = static_cast<std::uint32_t>(rect.at.r) << 24;
  at.g = static_cast<std::uint32_t>(rect.at.g) << 24;
  at.b = static_cast<std::uint32_t>(rect.at.b) << 24;
  const auto dxa = static_cast<std::uint32_t>(xa - x0);
  const auto dya = static_cast<std::uint32_t>(ya - y0);
  at.u = (flip_x ? u0 - dxa : u0 + dxa) << 24;
  at.v = (flip_y ? v0 - dya : v0 + dya) << 24;
  pick_kernel(gpu, f, false).rect(ctx, ya, yb, xa, xb, at, step, flip_y ? 0u - kTexel : kTexel);
}

}  // namespace kv::psyq
