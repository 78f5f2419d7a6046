// The geometry library: console-library calls over the coprocessor, matrix arithmetic and the matrix stack.
#pragma once

#include <array>
#include <cstdint>

#include "psyq/gte.h"
#include "psyq/trig.h"

namespace kv::psyq {

/// Command words of the geometry coprocessor as the console library issues them.
inline constexpr std::uint32_t kCmdRtps = 0x180001;
inline constexpr std::uint32_t kCmdRtpt = 0x280030;
inline constexpr std::uint32_t kCmdAvsz3 = 0x158002D;
inline constexpr std::uint32_t kCmdAvsz4 = 0x168002E;
inline constexpr std::uint32_t kCmdNclip = 0x1400006;
inline constexpr std::uint32_t kCmdRotTrans = 0x480012;  // rotation x v0 + translation, sf 1
inline constexpr std::uint32_t kCmdRot = 0x486012;       // rotation x v0, no translation, sf 1
inline constexpr std::uint32_t kCmdRotIrSf0 = 0x41E012;  // rotation x ir, no translation, sf 0
inline constexpr std::uint32_t kCmdRotIrSf1 = 0x49E012;  // rotation x ir, no translation, sf 1
inline constexpr std::uint32_t kCmdLight = 0x4A6412;     // light x v0, no translation, sf 1, lm 1
inline constexpr std::uint32_t kCmdNcs = 0xC8041E;
inline constexpr std::uint32_t kCmdNccs = 0x108041B;
inline constexpr std::uint32_t kCmdNcct = 0x118043F;
inline constexpr std::uint32_t kCmdNcds = 0xE80413;
inline constexpr std::uint32_t kCmdNcdt = 0xF80416;
inline constexpr std::uint32_t kCmdCc = 0x138041C;
inline constexpr std::uint32_t kCmdCdp = 0x1280414;
inline constexpr std::uint32_t kCmdDpcs = 0x780010;
inline constexpr std::uint32_t kCmdSqr = 0xA00428;
inline constexpr std::uint32_t kCmdGpf12 = 0x198003D;  // general interpolation, results shifted by 12

/// A 1.3.12 rotation matrix (4,096 = 1.0), row-major, and a translation.
struct GteMatrix {
  std::array<std::array<std::int16_t, 3>, 3> m{};
  std::int16_t pad = 0;
  std::array<std::int32_t, 3> t{};
};

struct ShortVector {
  std::int16_t x = 0, y = 0, z = 0, pad = 0;
};

struct LongVector {
  std::int32_t x = 0, y = 0, z = 0;
};

inline constexpr int kGteMatrixStackDepth = 20;

// ---- Register loading ----

/// z_scale3 341, z_scale4 256, proj_h 1,000, depth_a -4,194, depth_b 0x1400000, screen offset 0.
void gte_reset_defaults();
void gte_set_rotation(const GteMatrix& matrix);
void gte_set_light_matrix(const GteMatrix& matrix);
void gte_set_colour_matrix(const GteMatrix& matrix);
void gte_set_translation(const GteMatrix& matrix);
/// Background colour (r, g, b) << 4.
void gte_set_back_colour(int r, int g, int b);
/// Depth-cue target colour (r, g, b) << 4.
void gte_set_far_colour(int r, int g, int b);
/// Screen offset in whole pixels (stored 16.16).
void gte_set_screen_offset(int x, int y);
void gte_set_projection(int h);
/// proj_h as read back (sign-extended).
int gte_get_projection();
/// depth_a = -320 * near / h, depth_b = 0x1400000; nothing when h is 0.
void gte_set_depth_cue_near(int near, int h);
/// The depth cue over [near, far]; nothing when far - near < 100 or h is 0.
void gte_set_depth_cue_range(int near, int far, int h);

// ---- Coprocessor calls ----

/// Projects v: screen point, depth cue and flag; returns sz3 / 4.
int gte_project_point(const ShortVector& v, std::int32_t& sxy, std::int32_t& depth_cue, std::int32_t& flag);
/// Projects three vertices; returns the third's sz3 / 4.
int gte_project_triangle(const ShortVector& v0, const ShortVector& v1, const ShortVector& v2, std::int32_t& sxy0,
                         std::int32_t& sxy1, std::int32_t& sxy2, std::int32_t& depth_cue, std::int32_t& flag);
/// Projects four vertices (flags of both commands); returns v3's sz3 / 4.
int gte_project_quad(const ShortVector& v0, const ShortVector& v1, const ShortVector& v2, const ShortVector& v3,
                     std::int32_t& sxy0, std::int32_t& sxy1, std::int32_t& sxy2, std::int32_t& sxy3,
                     std::int32_t& depth_cue, std::int32_t& flag);
/// As gte_project_triangle, returning the average depth as an ordering-table index.
std::uint16_t gte_project_triangle_ot(const ShortVector& v0, const ShortVector& v1, const ShortVector& v2,
                                      std::int32_t& sxy0, std::int32_t& sxy1, std::int32_t& sxy2,
                                      std::int32_t& depth_cue, std::int32_t& flag);
/// As gte_project_quad, returning the average of the four depths.
std::uint16_t gte_project_quad_ot(const ShortVector& v0, const ShortVector& v1, const ShortVector& v2,
                                  const ShortVector& v3, std::int32_t& sxy0, std::int32_t& sxy1, std::int32_t& sxy2,
                                  std::int32_t& sxy3, std::int32_t& depth_cue, std::int32_t& flag);
/// The winding of three screen points (twice the signed area).
int gte_normal_clip(std::int32_t sxy0, std::int32_t sxy1, std::int32_t sxy2);
std::uint16_t gte_average_z3(int z1, int z2, int z3);
std::uint16_t gte_average_z4(int z0, int z1, int z2, int z3);
/// rotation x v + translation into out, with the command's flag.
void gte_transform_vector(const ShortVector& v, LongVector& out, std::int32_t& flag);
/// matrix.m x v (sf 1) as 32-bit values; loads matrix.m into the rotation registers.
LongVector& gte_rotate_vector(const GteMatrix& matrix, const ShortVector& v, LongVector& out);
/// matrix.m x v saturated to 16 bits.
ShortVector& gte_rotate_short_vector(const GteMatrix& matrix, const ShortVector& v, ShortVector& out);
/// matrix.m x v for 32-bit components, in two passes of 15-bit halves.
LongVector& gte_rotate_long_vector(const GteMatrix& matrix, const LongVector& v, LongVector& out);
/// light x v (sf 1, lm 1).
void gte_light_normal(const ShortVector& v, LongVector& out);
std::uint32_t gte_normal_colour(const ShortVector& normal, std::uint32_t& out);
std::uint32_t gte_normal_colour_col(const ShortVector& normal, std::uint32_t colour, std::uint32_t& out);
std::uint32_t gte_normal_colour_col3(const ShortVector& n0, const ShortVector& n1, const ShortVector& n2,
                                     std::uint32_t colour, std::uint32_t& o0, std::uint32_t& o1, std::uint32_t& o2);
std::uint32_t gte_normal_colour_depth(const ShortVector& normal, std::uint32_t colour, std::int32_t depth_cue,
                                      std::uint32_t& out);
std::uint32_t gte_normal_colour_depth3(const ShortVector& n0, const ShortVector& n1, const ShortVector& n2,
                                       std::uint32_t colour, std::int32_t depth_cue, std::uint32_t& o0,
                                       std::uint32_t& o1, std::uint32_t& o2);
std::uint32_t gte_colour_col(const std::array<std::int32_t, 3>& light, std::uint32_t colour, std::uint32_t& out);
std::uint32_t gte_colour_depth(const std::array<std::int32_t, 3>& light, std::uint32_t colour, std::int32_t depth_cue,
                               std::uint32_t& out);
std::uint32_t gte_depth_colour(std::uint32_t colour, std::int32_t depth_cue, std::uint32_t& out);
/// Squares of the low 16 bits of each component (sf 0, lm 1).
LongVector& gte_square_vector(const std::array<std::int32_t, 3>& v, LongVector& out);

// ---- Matrices ----

/// out.m = a.m x b.m through the coprocessor (saturating); out.t untouched; out may be a or b.
void matrix_multiply_gte(const GteMatrix& a, const GteMatrix& b, GteMatrix& out);
GteMatrix& matrix_multiply(const GteMatrix& a, const GteMatrix& b, GteMatrix& out);
GteMatrix& matrix_multiply_in_place(GteMatrix& a, const GteMatrix& b);
/// out.m = a.m x b.m, out.t = a.t + a.m x b.t (b.t taken as 16-bit values).
GteMatrix& matrix_compose(const GteMatrix& a, const GteMatrix& b, GteMatrix& out);
/// out.m = Rx(ax) Ry(ay) Rz(az) from three 12-bit angles; out.t untouched.
GteMatrix& rotation_from_angles(const ShortVector& angles, GteMatrix& out);
GteMatrix& matrix_set_translation(GteMatrix& matrix, const LongVector& v);
/// Column j scaled by v[j] / 4096.
GteMatrix& scale_matrix_columns(GteMatrix& matrix, const LongVector& v);
GteMatrix& rotate_about_x(int angle, GteMatrix& matrix);
GteMatrix& rotate_about_y(int angle, GteMatrix& matrix);
GteMatrix& rotate_about_z(int angle, GteMatrix& matrix);

/// Pushes the rotation and translation registers (nothing when 20 are held).
void gte_save_matrix();
/// Pops them back (nothing when the stack is empty).
void gte_restore_matrix();
/// Number of entries on the matrix stack.
int gte_matrix_stack_depth();
/// Empties the matrix stack (tests).
void gte_matrix_stack_reset();

}  // namespace kv::psyq
