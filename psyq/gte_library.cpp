// The geometry library: register loading, projection and lighting calls, matrix arithmetic, the matrix stack.
#include "psyq/gte_library.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/base/wrap.h"

namespace kv::psyq {
namespace {

using kv::runtime::console_div;
using kv::runtime::wrap_add;
using kv::runtime::wrap_mul;
using kv::runtime::wrap_neg;
using kv::runtime::wrap_shl;
using kv::runtime::wrap_sub;

// Fixed-point geometry calls over the one shared coprocessor state. The coprocessor calls load
// input registers, run one or more command words through gte_execute, then copy result registers
// out. Rotation, translation, light, colour and projection settings persist between calls, so the
// setters must run before the projections and lighting that depend on them. Functions that take a
// matrix and use the coprocessor leave it in the rotation registers, replacing the caller's
// rotation. The matrix stack lets a caller save rotation and translation around such work.
// Building from angles, scaling and the rotate_about calls use plain integer arithmetic and leave
// the coprocessor alone.
struct MatrixStack {
  std::array<std::array<std::uint32_t, 8>, kGteMatrixStackDepth> entries{};
  // Number of entries held and index of the next free one; save and restore keep it within 0 to
  // kGteMatrixStackDepth.
  int depth = 0;
};
MatrixStack& matrix_stack() {
  static MatrixStack stack;
  return stack;
}

GteVec16 vec(const ShortVector& v) { return {v.x, v.y, v.z}; }
// Keeps the low 16 bits and reinterprets the sign, so it wraps rather than saturates: 40000
// becomes -25536.
std::int16_t low16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
// Register 22 is the newest entry of the colour FIFO, where a single-colour command leaves its
// result.
std::uint32_t rgb2() { return gte_read_data(gte_state(), 22); }

void set_rgbc(std::uint32_t colour) { gte_write_data(gte_state(), 6, colour); }
// Loads the vector that the ir-based commands take as input. Commands overwrite ir1 to ir3 with
// their results, so this must be repeated before each such command.
void set_ir123(const std::array<std::int32_t, 3>& v) {
  GteState& g = gte_state();
  g.ir1 = low16(v[0]);
  g.ir2 = low16(v[1]);
  g.ir3 = low16(v[2]);
}
// Registers 12 to 14 are the screen FIFO, oldest first, each packing x in the low half and y in
// the high half.
std::int32_t sxy(unsigned i) { return static_cast<std::int32_t>(gte_read_data(gte_state(), 12 + i)); }
std::int32_t flag() { return static_cast<std::int32_t>(gte_state().flag); }

/// A 1.3.12 product shifted as it is formed: (a * b) >> 12, arithmetic.
constexpr std::int32_t mul12(std::int32_t a, std::int32_t b) { return wrap_mul(a, b) >> 12; }

}  // namespace

// ---- Register loading ----

void gte_reset_defaults() {
  GteState& g = gte_state();
  // The averaging commands multiply a sum of depths by these and shift right by 12. 341 is about
  // 4096 / 12 and 256 is 4096 / 16, so both give a quarter of the average depth.
  g.z_scale3 = 341;
  g.z_scale4 = 256;
  g.proj_h = 1000;
  g.depth_a = -4194;
  g.depth_b = 0x1400000;
  g.screen_x = 0;
  g.screen_y = 0;
}

void gte_set_rotation(const GteMatrix& matrix) { gte_state().rotation = matrix.m; }
void gte_set_light_matrix(const GteMatrix& matrix) { gte_state().light = matrix.m; }
void gte_set_colour_matrix(const GteMatrix& matrix) { gte_state().light_colour = matrix.m; }
void gte_set_translation(const GteMatrix& matrix) { gte_state().translation = matrix.t; }

void gte_set_back_colour(int r, int g, int b) {
  // The shift puts 8-bit channels on the 4096 = 1.0 scale: 255 becomes 4080.
  gte_state().back_colour = {wrap_shl(r, 4), wrap_shl(g, 4), wrap_shl(b, 4)};
}
void gte_set_far_colour(int r, int g, int b) {
  gte_state().far_colour = {wrap_shl(r, 4), wrap_shl(g, 4), wrap_shl(b, 4)};
}
void gte_set_screen_offset(int x, int y) {
  // A 160-pixel offset is stored as 0xA00000.
  gte_state().screen_x = wrap_shl(x, 16);
  gte_state().screen_y = wrap_shl(y, 16);
}
void gte_set_projection(int h) { gte_write_control(gte_state(), 26, static_cast<std::uint32_t>(h)); }
// The register holds 16 bits and reads back sign-extended, so 40000 comes back as -25536.
int gte_get_projection() { return static_cast<std::int32_t>(gte_read_control(gte_state(), 26)); }

void gte_set_depth_cue_near(int near, int h) {
  if (h == 0) return;
  GteState& g = gte_state();
  // The cue is depth_a * (proj_h / sz3) + depth_b, with the quotient in 16.16. At sz3 = near the
  // product is about -320 * 65536 = -0x1400000, which cancels depth_b, so the cue starts at 0
  // there. This holds only if h is also the loaded projection distance.
  g.depth_a = low16(console_div(wrap_mul(-320, near), h));
  g.depth_b = 0x1400000;
}

void gte_set_depth_cue_range(int near, int far, int h) {
  const std::int32_t range = wrap_sub(far, near);
  if (range < 100 || h == 0) return;
  GteState& g = gte_state();
  // With near 1000, far 5000 and h 1000: -5000000 / 4000 = -1250, shifted to -320000, then divided
  // by h to give depth_a = -320. Dividing before shifting keeps the intermediate values small at
  // the cost of some precision.
  const std::int32_t d = wrap_shl(console_div(wrap_neg(wrap_mul(near, far)), range), 8);
  // Clamped, unlike the near-only variant, which keeps just the low 16 bits.
  g.depth_a = static_cast<std::int16_t>(std::clamp(console_div(d, h), -32768, 32767));
  // In the same example 20480000 / 4000 = 5120, giving 0x1400000. The cue is then 0 at near and
  // 4096, full far colour, at far.
  g.depth_b = wrap_shl(console_div(wrap_shl(far, 12), range), 12);
}

// ---- Coprocessor calls ----

int gte_project_point(const ShortVector& v, std::int32_t& out_sxy, std::int32_t& depth_cue, std::int32_t& out_flag) {
  GteState& g = gte_state();
  g.v[0] = vec(v);
  gte_execute(g, kCmdRtps);
  // The projection pushes its point into the FIFO, so the newest one sits in slot 2 and its depth
  // in sz[3].
  out_sxy = sxy(2);
  depth_cue = g.ir0;
  out_flag = flag();
  return g.sz[3] >> 2;
}

int gte_project_triangle(const ShortVector& v0, const ShortVector& v1, const ShortVector& v2, std::int32_t& sxy0,
                         std::int32_t& sxy1, std::int32_t& sxy2, std::int32_t& depth_cue, std::int32_t& out_flag) {
  GteState& g = gte_state();
  g.v = {vec(v0), vec(v1), vec(v2)};
  gte_execute(g, kCmdRtpt);
  sxy0 = sxy(0);
  sxy1 = sxy(1);
  sxy2 = sxy(2);
  depth_cue = g.ir0;
  out_flag = flag();
  return g.sz[3] >> 2;
}

// Three vertices go through the triple command and the fourth through the single one, using the
// same rotation, translation and projection registers.
int gte_project_quad(const ShortVector& v0, const ShortVector& v1, const ShortVector& v2, const ShortVector& v3,
                     std::int32_t& sxy0, std::int32_t& sxy1, std::int32_t& sxy2, std::int32_t& sxy3,
                     std::int32_t& depth_cue, std::int32_t& out_flag) {
  GteState& g = gte_state();
  g.v = {vec(v0), vec(v1), vec(v2)};
  gte_execute(g, kCmdRtpt);
  // Must be read before the second command, whose push shifts the screen FIFO and drops the first
  // point.
  sxy0 = sxy(0);
  sxy1 = sxy(1);
  sxy2 = sxy(2);
  // Each command rebuilds the flag register, so the first result is kept and merged below;
  // otherwise errors in v0 to v2 would be lost.
  const std::uint32_t first_flag = g.flag;
  g.v[0] = vec(v3);
  gte_execute(g, kCmdRtps);
  sxy3 = sxy(2);
  depth_cue = g.ir0;
  out_flag = static_cast<std::int32_t>(first_flag | g.flag);
  return g.sz[3] >> 2;
}

std::uint16_t gte_project_triangle_ot(const ShortVector& v0, const ShortVector& v1, const ShortVector& v2,
                                      std::int32_t& sxy0, std::int32_t& sxy1, std::int32_t& sxy2,
                                      std::int32_t& depth_cue, std::int32_t& out_flag) {
  gte_project_triangle(v0, v1, v2, sxy0, sxy1, sxy2, depth_cue, out_flag);
  // The triple projection left the three depths in sz1 to sz3, exactly what this command averages.
  // It runs after out_flag was taken, so its own flags are not reported.
  gte_execute(gte_state(), kCmdAvsz3);
  return gte_state().ot_z;
}

std::uint16_t gte_project_quad_ot(const ShortVector& v0, const ShortVector& v1, const ShortVector& v2,
                                  const ShortVector& v3, std::int32_t& sxy0, std::int32_t& sxy1, std::int32_t& sxy2,
                                  std::int32_t& sxy3, std::int32_t& depth_cue, std::int32_t& out_flag) {
  gte_project_quad(v0, v1, v2, v3, sxy0, sxy1, sxy2, sxy3, depth_cue, out_flag);
  // After three pushes and then one more, sz0 to sz3 hold the depths of v0 to v3 in order.
  gte_execute(gte_state(), kCmdAvsz4);
  return gte_state().ot_z;
}

int gte_normal_clip(std::int32_t sxy0, std::int32_t sxy1, std::int32_t sxy2) {
  GteState& g = gte_state();
  // Registers 12 to 14 are written directly; register 15 would push the FIFO instead. For points
  // (0,0), (10,0), (0,10) mac0 is 100, twice the area of 50, and swapping two points flips the
  // sign.
  gte_write_data(g, 12, static_cast<std::uint32_t>(sxy0));
  gte_write_data(g, 13, static_cast<std::uint32_t>(sxy1));
  gte_write_data(g, 14, static_cast<std::uint32_t>(sxy2));
  gte_execute(g, kCmdNclip);
  return g.mac0;
}

std::uint16_t gte_average_z3(int z1, int z2, int z3) {
  GteState& g = gte_state();
  gte_write_data(g, 17, static_cast<std::uint32_t>(z1));
  gte_write_data(g, 18, static_cast<std::uint32_t>(z2));
  gte_write_data(g, 19, static_cast<std::uint32_t>(z3));
  // Three depths of 1200 with z_scale3 = 341 give 3600 * 341 >> 12 = 299.
  gte_execute(g, kCmdAvsz3);
  return g.ot_z;
}

std::uint16_t gte_average_z4(int z0, int z1, int z2, int z3) {
  GteState& g = gte_state();
  gte_write_data(g, 16, static_cast<std::uint32_t>(z0));
  gte_write_data(g, 17, static_cast<std::uint32_t>(z1));
  gte_write_data(g, 18, static_cast<std::uint32_t>(z2));
  gte_write_data(g, 19, static_cast<std::uint32_t>(z3));
  // Four depths of 1200 with z_scale4 = 256 give 4800 * 256 >> 12 = 300.
  gte_execute(g, kCmdAvsz4);
  return g.ot_z;
}

void gte_transform_vector(const ShortVector& v, LongVector& out, std::int32_t& out_flag) {
  GteState& g = gte_state();
  g.v[0] = vec(v);
  gte_execute(g, kCmdRotTrans);
  out = {g.mac1, g.mac2, g.mac3};
  out_flag = flag();
}

LongVector& gte_rotate_vector(const GteMatrix& matrix, const ShortVector& v, LongVector& out) {
  GteState& g = gte_state();
  g.rotation = matrix.m;
  g.v[0] = vec(v);
  gte_execute(g, kCmdRot);
  out = {g.mac1, g.mac2, g.mac3};
  return out;
}

ShortVector& gte_rotate_short_vector(const GteMatrix& matrix, const ShortVector& v, ShortVector& out) {
  GteState& g = gte_state();
  g.rotation = matrix.m;
  g.v[0] = vec(v);
  gte_execute(g, kCmdRot);
  // Takes the saturated ir values instead of mac, so a component beyond 16 bits sticks at -32768
  // or 32767.
  out.x = g.ir1;
  out.y = g.ir2;
  out.z = g.ir3;
  return out;
}

LongVector& gte_rotate_long_vector(const GteMatrix& matrix, const LongVector& v, LongVector& out) {
  GteState& g = gte_state();
  g.rotation = matrix.m;
  // Each component splits into sign * (|v| >> 15) and sign * (|v| & 0x7FFF), so both halves fit the
  // 16-bit registers; the high pass runs unshifted and is worth 8 times the low pass.
  std::array<std::int32_t, 3> hi{}, lo{};
  const std::int32_t in[3] = {v.x, v.y, v.z};
  for (std::size_t i = 0; i < 3; ++i) {
    const bool negative = in[i] < 0;
    // Negating as unsigned keeps the most negative 32-bit value free of signed overflow.
    const std::uint32_t magnitude =
        negative ? 0u - static_cast<std::uint32_t>(in[i]) : static_cast<std::uint32_t>(in[i]);
    const auto h = static_cast<std::int32_t>(magnitude >> 15);
    const auto l = static_cast<std::int32_t>(magnitude & 0x7FFFu);
    hi[i] = negative ? -h : h;
    lo[i] = negative ? -l : l;
  }
  set_ir123(hi);
  gte_execute(g, kCmdRotIrSf0);
  // Copied out at once because the low pass overwrites mac1 to mac3.
  const LongVector high{g.mac1, g.mac2, g.mac3};
  set_ir123(lo);
  gte_execute(g, kCmdRotIrSf1);
  // For a component of 100000 times 1.0: the halves are 3 and 1696, the high pass gives 4096 * 3 =
  // 12288, times 8 is 98304, and adding the low pass's 1696 restores 100000.
  out.x = wrap_add(wrap_mul(high.x, 8), g.mac1);
  out.y = wrap_add(wrap_mul(high.y, 8), g.mac2);
  out.z = wrap_add(wrap_mul(high.z, 8), g.mac3);
  return out;
}

void gte_light_normal(const ShortVector& v, LongVector& out) {
  GteState& g = gte_state();
  g.v[0] = vec(v);
  gte_execute(g, kCmdLight);
  // The command clamps negative results to 0, so a light facing away from the normal contributes
  // nothing.
  out = {g.ir1, g.ir2, g.ir3};
}

std::uint32_t gte_normal_colour(const ShortVector& normal, std::uint32_t& out) {
  GteState& g = gte_state();
  g.v[0] = vec(normal);
  // No base colour is loaded here; the result's top byte is the code byte left in rgbc by an
  // earlier call.
  gte_execute(g, kCmdNcs);
  return out = rgb2();
}

std::uint32_t gte_normal_colour_col(const ShortVector& normal, std::uint32_t colour, std::uint32_t& out) {
  GteState& g = gte_state();
  g.v[0] = vec(normal);
  set_rgbc(colour);
  gte_execute(g, kCmdNccs);
  return out = rgb2();
}

std::uint32_t gte_normal_colour_col3(const ShortVector& n0, const ShortVector& n1, const ShortVector& n2,
                                     std::uint32_t colour, std::uint32_t& o0, std::uint32_t& o1, std::uint32_t& o2) {
  GteState& g = gte_state();
  g.v = {vec(n0), vec(n1), vec(n2)};
  set_rgbc(colour);
  gte_execute(g, kCmdNcct);
  // The three results fill the colour FIFO in vertex order, registers 20 to 22.
  o0 = gte_read_data(g, 20);
  o1 = gte_read_data(g, 21);
  return o2 = rgb2();
}

std::uint32_t gte_normal_colour_depth(const ShortVector& normal, std::uint32_t colour, std::int32_t depth_cue,
                                      std::uint32_t& out) {
  GteState& g = gte_state();
  g.v[0] = vec(normal);
  set_rgbc(colour);
  // A cue of 0 keeps the lit colour and 4096 gives the far colour, with a linear blend between.
  g.ir0 = low16(depth_cue);
  gte_execute(g, kCmdNcds);
  return out = rgb2();
}

std::uint32_t gte_normal_colour_depth3(const ShortVector& n0, const ShortVector& n1, const ShortVector& n2,
                                       std::uint32_t colour, std::int32_t depth_cue, std::uint32_t& o0,
                                       std::uint32_t& o1, std::uint32_t& o2) {
  GteState& g = gte_state();
  g.v = {vec(n0), vec(n1), vec(n2)};
  set_rgbc(colour);
  g.ir0 = low16(depth_cue);
  gte_execute(g, kCmdNcdt);
  o0 = gte_read_data(g, 20);
  o1 = gte_read_data(g, 21);
  return o2 = rgb2();
}

std::uint32_t gte_colour_col(const std::array<std::int32_t, 3>& light, std::uint32_t colour, std::uint32_t& out) {
  // The light intensities come from the caller, so the normal and light matrix play no part; the
  // colour matrix and back colour still apply.
  set_ir123(light);
  set_rgbc(colour);
  gte_execute(gte_state(), kCmdCc);
  return out = rgb2();
}

std::uint32_t gte_colour_depth(const std::array<std::int32_t, 3>& light, std::uint32_t colour, std::int32_t depth_cue,
                               std::uint32_t& out) {
  set_ir123(light);
  set_rgbc(colour);
  gte_state().ir0 = low16(depth_cue);
  gte_execute(gte_state(), kCmdCdp);
  return out = rgb2();
}

std::uint32_t gte_depth_colour(std::uint32_t colour, std::int32_t depth_cue, std::uint32_t& out) {
  set_rgbc(colour);
  gte_state().ir0 = low16(depth_cue);
  gte_execute(gte_state(), kCmdDpcs);
  return out = rgb2();
}

LongVector& gte_square_vector(const std::array<std::int32_t, 3>& v, LongVector& out) {
  set_ir123(v);
  GteState& g = gte_state();
  gte_execute(g, kCmdSqr);
  // mac keeps the full squares, 300 giving 90000, where the ir registers would saturate.
  out = {g.mac1, g.mac2, g.mac3};
  return out;
}

// ---- Matrices ----

void matrix_multiply_gte(const GteMatrix& a, const GteMatrix& b, GteMatrix& out) {
  GteState& g = gte_state();
  const auto bm = b.m;  // out may be b
  g.rotation = a.m;
  std::array<std::array<std::int16_t, 3>, 3> result{};
  for (std::size_t j = 0; j < 3; ++j) {
    // Each column of b goes through as a vector and comes back as the same column of the product.
    g.v[0] = {bm[0][j], bm[1][j], bm[2][j]};
    gte_execute(g, kCmdRot);
    result[0][j] = g.ir1;
    result[1][j] = g.ir2;
    result[2][j] = g.ir3;
  }
  out.m = result;
}

GteMatrix& matrix_multiply(const GteMatrix& a, const GteMatrix& b, GteMatrix& out) {
  matrix_multiply_gte(a, b, out);
  return out;
}

GteMatrix& matrix_multiply_in_place(GteMatrix& a, const GteMatrix& b) {
  matrix_multiply_gte(a, b, a);
  return a;
}

GteMatrix& matrix_compose(const GteMatrix& a, const GteMatrix& b, GteMatrix& out) {
  const GteMatrix ca = a;  // out may alias either input
  const GteMatrix cb = b;
  matrix_multiply_gte(ca, cb, out);
  GteState& g = gte_state();
  g.rotation = ca.m;
  g.v[0] = {low16(cb.t[0]), low16(cb.t[1]), low16(cb.t[2])};
  gte_execute(g, kCmdRot);
  // The command adds no translation, so a.t is added here in 32 bits and the translation registers
  // stay as they were.
  out.t = {wrap_add(ca.t[0], g.mac1), wrap_add(ca.t[1], g.mac2), wrap_add(ca.t[2], g.mac3)};
  return out;
}

GteMatrix& rotation_from_angles(const ShortVector& angles, GteMatrix& out) {
  auto sin_cos = [](std::int16_t a, std::int32_t& s, std::int32_t& c) {
    // The angle is reduced by magnitude and the sine's sign restored afterwards, since sine is odd
    // and cosine even: -1024 looks up 1024 and negates only the sine.
    const int b = std::abs(static_cast<int>(a)) & 0xFFF;
    s = fixed_sin(b);
    if (a < 0) s = -s;
    c = fixed_cos(b);
  };
  std::int32_t sx = 0, cx = 0, sy = 0, cy = 0, sz = 0, cz = 0;
  sin_cos(angles.x, sx, cx);
  sin_cos(angles.y, sy, cy);
  sin_cos(angles.z, sz, cz);
  // The two products shared by rows 1 and 2. Each product is shifted back to 12 fraction bits
  // before further use, so regrouping terms would change the rounding.
  const std::int32_t t1 = mul12(-sy, cz);
  const std::int32_t t2 = mul12(-sy, sz);
  out.m[0][0] = low16(mul12(cy, cz));
  // Negated before the shift, which rounds down: a product of 5000 gives -2, while shifting first
  // would give -1.
  out.m[0][1] = low16(wrap_neg(wrap_mul(cy, sz)) >> 12);
  out.m[0][2] = low16(sy);
  out.m[1][0] = low16(mul12(cx, sz) - mul12(sx, t1));
  out.m[1][1] = low16(mul12(cx, cz) + mul12(sx, t2));
  out.m[1][2] = low16(wrap_neg(wrap_mul(sx, cy)) >> 12);
  out.m[2][0] = low16(mul12(cx, t1) + mul12(sx, sz));
  out.m[2][1] = low16(mul12(sx, cz) - mul12(cx, t2));
  out.m[2][2] = low16(mul12(cx, cy));
  return out;
}

GteMatrix& matrix_set_translation(GteMatrix& matrix, const LongVector& v) {
  matrix.t = {v.x, v.y, v.z};
  return matrix;
}

GteMatrix& scale_matrix_columns(GteMatrix& matrix, const LongVector& v) {
  const std::int32_t s[3] = {v.x, v.y, v.z};
  for (auto& row : matrix.m)
    for (std::size_t j = 0; j < 3; ++j) row[j] = low16(mul12(row[j], s[j]));
  return matrix;
}

GteMatrix& rotate_about_x(int angle, GteMatrix& matrix) {
  const std::int32_t s = fixed_sin(angle), c = fixed_cos(angle);
  for (std::size_t j = 0; j < 3; ++j) {
    // Both old values are read first because each new row needs both. The rotation multiplies from
    // the left, so it mixes rows 1 and 2: on an identity matrix with s = 4096 and c = 0, they
    // become (0, 0, -4096) and (0, 4096, 0).
    const std::int32_t m1 = matrix.m[1][j], m2 = matrix.m[2][j];
    matrix.m[1][j] = low16(mul12(c, m1) - mul12(s, m2));
    matrix.m[2][j] = low16(mul12(s, m1) + mul12(c, m2));
  }
  return matrix;
}

GteMatrix& rotate_about_y(int angle, GteMatrix& matrix) {
  const std::int32_t s = fixed_sin(angle), c = fixed_cos(angle);
  for (std::size_t j = 0; j < 3; ++j) {
    const std::int32_t m0 = matrix.m[0][j], m2 = matrix.m[2][j];
    matrix.m[0][j] = low16(mul12(c, m0) + mul12(s, m2));
    // The minus sign sits on row 2 here, opposite to the x and z versions, as a positive turn
    // about y requires.
    matrix.m[2][j] = low16(mul12(c, m2) - mul12(s, m0));
  }
  return matrix;
}

GteMatrix& rotate_about_z(int angle, GteMatrix& matrix) {
  const std::int32_t s = fixed_sin(angle), c = fixed_cos(angle);
  for (std::size_t j = 0; j < 3; ++j) {
    const std::int32_t m0 = matrix.m[0][j], m1 = matrix.m[1][j];
    matrix.m[0][j] = low16(mul12(c, m0) - mul12(s, m1));
    matrix.m[1][j] = low16(mul12(s, m0) + mul12(c, m1));
  }
  return matrix;
}

void gte_save_matrix() {
  MatrixStack& stack = matrix_stack();
  // A save on a full stack is dropped, yet its matching restore would still pop an older entry, so
  // nesting must stay within the limit.
  if (stack.depth >= kGteMatrixStackDepth) return;
  auto& entry = stack.entries[static_cast<std::size_t>(stack.depth)];
  // Control registers 0 to 4 pack the nine rotation entries and 5 to 7 hold the translation;
  // light, colour and projection settings are not saved.
  for (unsigned r = 0; r < 8; ++r) entry[r] = gte_read_control(gte_state(), r);
  ++stack.depth;
}

void gte_restore_matrix() {
  MatrixStack& stack = matrix_stack();
  if (stack.depth <= 0) return;
  --stack.depth;
  const auto& entry = stack.entries[static_cast<std::size_t>(stack.depth)];
  for (unsigned r = 0; r < 8; ++r) gte_write_control(gte_state(), r, entry[r]);
}

int gte_matrix_stack_depth() { return matrix_stack().depth; }

void gte_matrix_stack_reset() { matrix_stack() = MatrixStack{}; }

}  // namespace kv::psyq
