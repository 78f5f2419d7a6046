// The battle's fixed-point math, the view globals and the coprocessor view, light and model set-up.
#include "game/battle/core/battle_math.h"

#include <algorithm>
#include <bit>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

namespace {

using psyq::GteMatrix;
using psyq::GteState;
using psyq::LongVector;
using runtime::console_div;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_neg;
using runtime::wrap_sub;

// Coprocessor register numbers (data: IR1..IR3, MAC1..MAC3; control: far colour, offsets, H, depth cue, ZSF).
constexpr unsigned kDataVxy0 = 0, kDataVz0 = 1, kDataIr1 = 9, kDataIr2 = 10, kDataIr3 = 11;
constexpr unsigned kCtrlRfc = 21, kCtrlGfc = 22, kCtrlBfc = 23, kCtrlOfx = 24, kCtrlOfy = 25, kCtrlH = 26;
constexpr unsigned kCtrlDqa = 27, kCtrlDqb = 28, kCtrlZsf3 = 29, kCtrlZsf4 = 30;
// SQR with the 12-bit shift (sf bit 19 set on the library's unshifted command word).
constexpr std::uint32_t kCmdSqrSf1 = psyq::kCmdSqr | (1u << 19);
constexpr std::uint32_t kDepthCueB = 0x1400000u;  // DQB: 1.25 in 8.24 fixed point
constexpr std::int32_t kDepthCueScale = -320;
constexpr std::int32_t kScreenCentreX = 160, kScreenCentreY = 120;
// Bits 21..30: the arctangent quotient scales the divisor down instead of the dividend up, so d x 1024 cannot overflow.
constexpr std::uint32_t kAtanBigBits = 0x7FE00000u;

/// Entry i of a table of 16-bit entries (i may be any value the console would have formed).
std::uint32_t entry_address(std::uint32_t table, std::int32_t i) { return table + 2u * static_cast<std::uint32_t>(i); }

// The three tables, each found in the image once per image rather than once per read: a busy frame reads them
// thousands of times.
using SineTable = BattleImageTable<0, kBattleSineEntries - 1>;
using SqrtTable = BattleImageTable<kBattleSqrtFirst, kBattleSqrtLast>;
using AtanTable = BattleImageTable<0, kBattleAtanEntries - 1>;

SineTable& sine_table() {
  static constinit SineTable table(kBattleSineTable);
  return table;
}
SqrtTable& sqrt_table() {
  static constinit SqrtTable table(kBattleSqrtTable);
  return table;
}
AtanTable& atan_table() {
  static constinit AtanTable table(kBattleAtanTable);
  return table;
}

std::int32_t sine_entry(std::int32_t i) { return sine_table().entry(i); }
/// Square-root and arctangent entries: read as signed 16-bit.
std::int32_t signed_entry(std::uint32_t table, std::int32_t i) {
  if (table == kBattleSqrtTable) return static_cast<std::int16_t>(sqrt_table().entry(i));
  if (table == kBattleAtanTable) return static_cast<std::int16_t>(atan_table().entry(i));
  return static_cast<std::int16_t>(battle_image_u16(entry_address(table, i)));
}

/// (-(a x b)) >> 12: the negation comes before the shift, as the console computes it.
std::int32_t neg_mul12(std::int32_t a, std::int32_t b) { return sra(wrap_neg(wrap_mul(a, b)), 12); }

void write_ir(GteState& gte, std::int32_t x, std::int32_t y, std::int32_t z) {
  psyq::gte_write_data(gte, kDataIr1, static_cast<std::uint32_t>(x));
  psyq::gte_write_data(gte, kDataIr2, static_cast<std::uint32_t>(y));
  psyq::gte_write_data(gte, kDataIr3, static_cast<std::uint32_t>(z));
}

void write_v0(GteState& gte, std::int32_t x, std::int32_t y, std::int32_t z) {
  const std::uint32_t xy = (static_cast<std::uint32_t>(x) & 0xFFFFu) | (static_cast<std::uint32_t>(y) << 16);
  psyq::gte_write_data(gte, kDataVxy0, xy);
  psyq::gte_write_data(gte, kDataVz0, static_cast<std::uint32_t>(z) & 0xFFFFu);
}

/// DQA = numerator / divisor and DQB; a zero divisor (reported once by the caller) gives what the console's divide
/// gave (-1 or 1) instead of a division by zero.
void write_depth_cue(std::int32_t numerator, std::int32_t divisor) {
  GteState& gte = psyq::gte_state();
  psyq::gte_write_control(gte, kCtrlDqa, static_cast<std::uint32_t>(console_div(numerator, divisor)));
  psyq::gte_write_control(gte, kCtrlDqb, kDepthCueB);
}

/// H = zoom x 512 >> 12 (32-bit product) and DQA, DQB from it.
void load_projection_from_zoom() {
  const ViewGlobals& view = view_globals();
  const std::int32_t h = sra(wrap_mul(view.zoom, 512), 12);
  psyq::gte_write_control(psyq::gte_state(), kCtrlH, static_cast<std::uint32_t>(h));
  const std::int32_t distance = static_cast<std::int16_t>(view.depth_cue_distance);
  if (h == 0) {
    runtime::warn_once("battle:zoom_below_8",
                       "battle: zoom " + std::to_string(view.zoom) +
                           " gives a projection distance of 0; depth cue taken as the console divides by 0");
  }
  write_depth_cue(wrap_mul(distance, kDepthCueScale), h);
}

/// Column 0 of a colour matrix: (r, g, b) x 32 from the colour scale (set 2's single light).
void set_scale_column(GteMatrix& colour, const Rgb16& scale) {
  colour.m[0][0] = static_cast<std::int16_t>(scale.r * 32);
  colour.m[1][0] = static_cast<std::int16_t>(scale.g * 32);
  colour.m[2][0] = static_cast<std::int16_t>(scale.b * 32);
}

/// Light set 1's rows and columns for every light whose flag bit is set.
void fill_set1_lights(const ViewGlobals& view, LightSet& set) {
  for (int n = 0; n < 3; ++n) {
    if ((view.light_flags & (1u << n)) == 0) continue;
    const auto i = static_cast<std::size_t>(n);
    set.direction.m[i] = {view.light_dir[i].x, view.light_dir[i].y, view.light_dir[i].z};
    const Rgb16& c = view.light_colour[i];
    set.colour.m[0][i] = static_cast<std::int16_t>((c.r * view.colour_scale.r) >> 7);
    set.colour.m[1][i] = static_cast<std::int16_t>((c.g * view.colour_scale.g) >> 7);
    set.colour.m[2][i] = static_cast<std::int16_t>((c.b * view.colour_scale.b) >> 7);
  }
}

/// The arctangent steps of battle_atan2; `always_scaled` makes the quotient (smaller x 1024) / larger always.
std::int32_t atan_steps(std::int32_t y, std::int32_t x, bool always_scaled) {
  const std::int32_t c = x < 0 ? wrap_neg(x) : x;
  const std::int32_t d = y < 0 ? wrap_neg(y) : y;
  if (c == 0 && d == 0) return 0;
  std::int32_t e = 0;
  if (d < c) {
    const bool big = !always_scaled && (static_cast<std::uint32_t>(d) & kAtanBigBits) != 0;
    const std::int32_t q = big ? console_div(d, sra(c, 10)) : console_div(wrap_mul(d, 1024), c);
    e = signed_entry(kBattleAtanTable, q);
  } else {
    const bool big = !always_scaled && (static_cast<std::uint32_t>(c) & kAtanBigBits) != 0;
    const std::int32_t q = big ? console_div(c, sra(d, 10)) : console_div(wrap_mul(c, 1024), d);
    e = 1024 - signed_entry(kBattleAtanTable, q);
  }
  const std::int32_t f = x < 0 ? 2048 - e : e;
  return y < 0 ? -f : f;
}

/// Sum of the coprocessor's unshifted squares of three values (each taken as 16 bits, as IR holds them).
std::int32_t square_sum_unshifted(std::int32_t x, std::int32_t y, std::int32_t z, bool use_y) {
  GteState& gte = psyq::gte_state();
  write_ir(gte, x, use_y ? y : 0, z);
  psyq::gte_execute(gte, psyq::kCmdSqr);
  return wrap_add(wrap_add(gte.mac1, use_y ? gte.mac2 : 0), gte.mac3);
}

}  // namespace

ViewGlobals& view_globals() {
  static ViewGlobals view;
  return view;
}

void view_globals_reset() { view_globals() = ViewGlobals{}; }

// ---- Table functions ----

std::int32_t battle_sin(std::int32_t angle) {
  const std::int32_t t = angle & 4095;
  if (t <= 1024) return sine_entry(t);
  if (t < 2048) return sine_entry(2048 - t);
  if (t <= 3072) return -sine_entry(t - 2048);
  return -sine_entry(4096 - t);
}

std::int32_t battle_cos(std::int32_t angle) { return battle_sin(wrap_add(angle, 1024)); }

std::int32_t battle_sqrt(std::int32_t v) {
  // The value is taken as unsigned 32 bits. Callers pass sums of squares, which pass 2^31 (and turn negative in
  // an i32) when the distances are large; the console counted the leading sign bits of such a sum and indexed
  // 130 to 512 bytes before the table. Unsigned, the sum normalises into 128..255 like any other value.
  const auto u = static_cast<std::uint32_t>(v);
  const int n = std::countl_zero(u);
  if (n == 32) return 0;
  const int d = n & ~1;
  const auto i = static_cast<std::int32_t>(d >= 24 ? u << (d - 24) : u >> (24 - d));
  const auto root = static_cast<std::uint32_t>(signed_entry(kBattleSqrtTable, i));
  return static_cast<std::int32_t>((root << ((31 - d) >> 1)) >> 12);
}

std::int32_t battle_atan2(std::int32_t y, std::int32_t x) { return atan_steps(y, x, false); }

std::uint32_t colour_lerp(std::uint32_t a, std::uint32_t b, std::int32_t t) {
  const auto channel = [t](std::uint32_t from, std::uint32_t to, unsigned shift) {
    const auto pa = static_cast<std::int32_t>(((from >> shift) & 0xFFu) * 16u);
    const auto pb = static_cast<std::int32_t>(((to >> shift) & 0xFFu) * 16u);
    return sra(wrap_add(pa, sra(wrap_mul(wrap_sub(pb, pa), t), 12)), 4);
  };
  const auto red = static_cast<std::uint32_t>(channel(a, b, 0));
  const auto green = static_cast<std::uint32_t>(channel(a, b, 8)) & 0xFFu;
  const auto blue = static_cast<std::uint32_t>(channel(a, b, 16)) & 0xFFu;
  // Red is not masked: out-of-range t lets it spill into green, as the console's OR does.
  return (red | (green << 8) | (blue << 16)) & 0x00FFFFFFu;
}

// ---- Matrix builders ----

void angles_to_matrix(const psyq::GteVec16& angles, GteMatrix& out) {
  const std::int32_t sx = battle_sin(angles.x), cx = battle_cos(angles.x);
  const std::int32_t sy = battle_sin(angles.y), cy = battle_cos(angles.y);
  const std::int32_t sz = battle_sin(angles.z), cz = battle_cos(angles.z);
  const std::int32_t dd = neg_mul12(sy, cz);
  const std::int32_t ee = neg_mul12(sy, sz);
  const auto s16 = [](std::int32_t v) { return static_cast<std::int16_t>(v); };
  out.m[0] = {s16(mul12(cy, cz)), s16(neg_mul12(cy, sz)), s16(sy)};
  out.m[1] = {s16(wrap_sub(mul12(cx, sz), mul12(sx, dd))), s16(wrap_add(mul12(cx, cz), mul12(sx, ee))),
              s16(neg_mul12(sx, cy))};
  out.m[2] = {s16(wrap_add(mul12(sx, sz), mul12(cx, dd))), s16(wrap_sub(mul12(sx, cz), mul12(cx, ee))),
              s16(mul12(cx, cy))};
}

void matrix_rotate_y(std::int32_t angle, GteMatrix& out) {
  const auto c = static_cast<std::int16_t>(battle_cos(angle));
  const auto s = static_cast<std::int16_t>(battle_sin(angle));
  out.m[0] = {c, 0, s};
  out.m[1] = {0, 4096, 0};
  out.m[2] = {static_cast<std::int16_t>(-s), 0, c};
}

void axis_rotation_matrix(const LongVector& axis, std::int32_t angle, GteMatrix& out) {
  GteState& gte = psyq::gte_state();
  write_ir(gte, axis.x, axis.y, axis.z);
  psyq::gte_execute(gte, kCmdSqrSf1);
  const std::int32_t r = gte.mac1, l = gte.mac2, m = gte.mac3;
  const std::int32_t f = battle_cos(angle), e = battle_sin(angle), t = 4096 - f;
  const std::int32_t x = axis.x, y = axis.y, z = axis.z;
  const std::int32_t u = mul12(mul12(y, x), t);
  const std::int32_t v = mul12(mul12(x, z), t);
  const std::int32_t g = mul12(mul12(y, z), t);
  const std::int32_t ez = mul12(e, z), ey = mul12(e, y), ex = mul12(e, x);
  const auto diag = [f](std::int32_t sq) { return wrap_add(mul12(wrap_sub(4096, sq), f), sq); };
  const auto s16 = [](std::int32_t value) { return static_cast<std::int16_t>(value); };
  out.m[0] = {s16(diag(r)), s16(wrap_add(u, ez)), s16(wrap_sub(v, ey))};
  out.m[1] = {s16(wrap_sub(u, ez)), s16(diag(l)), s16(wrap_add(g, ex))};
  out.m[2] = {s16(wrap_add(v, ey)), s16(wrap_sub(g, ex)), s16(diag(m))};
}

// ---- Coprocessor set-up ----

void set_depth_cue(std::int32_t a, std::int32_t b) {
  if (b == 0)
    runtime::warn_once("battle:depth_cue_zero",
                       "battle: depth cue divisor of 0; depth cue taken as the console divides by 0");
  write_depth_cue(wrap_mul(a, kDepthCueScale), b);
}

void gte_default_setup() {
  GteState& gte = psyq::gte_state();
  psyq::gte_write_control(gte, kCtrlZsf3, 341);
  psyq::gte_write_control(gte, kCtrlZsf4, 256);
  psyq::gte_write_control(gte, kCtrlH, 1000);
  psyq::gte_write_control(gte, kCtrlDqa, static_cast<std::uint32_t>(-4194));
  psyq::gte_write_control(gte, kCtrlDqb, kDepthCueB);
  psyq::gte_write_control(gte, kCtrlOfx, 0);
  psyq::gte_write_control(gte, kCtrlOfy, 0);
}

void gte_battle_setup() {
  GteState& gte = psyq::gte_state();
  ViewGlobals& view = view_globals();
  psyq::gte_write_control(gte, kCtrlH, 512);
  psyq::gte_write_control(gte, kCtrlOfx, static_cast<std::uint32_t>(kScreenCentreX * 65536));
  psyq::gte_write_control(gte, kCtrlOfy, static_cast<std::uint32_t>(kScreenCentreY * 65536));
  psyq::gte_write_control(gte, kCtrlRfc, view.far_colour.r * 16u);
  psyq::gte_write_control(gte, kCtrlGfc, view.far_colour.g * 16u);
  psyq::gte_write_control(gte, kCtrlBfc, view.far_colour.b * 16u);
  const std::int32_t distance = static_cast<std::int16_t>(view.depth_cue_distance);
  psyq::gte_write_control(gte, kCtrlDqa, static_cast<std::uint32_t>(distance * kDepthCueScale / 512));
  psyq::gte_write_control(gte, kCtrlDqb, kDepthCueB);
  view.look_at_mode = 0;
  view.zoom = 4096;
  view.roll = 0;
  view.colour_scale = {128, 128, 128};
  view.colour_scale_target = {128, 128, 128};
  view.frame_eye = {};
  view.frame_look_at = {};
}

void update_view() {
  ViewGlobals& view = view_globals();
  GteState& gte = psyq::gte_state();
  const auto s16 = [](std::int32_t value) { return static_cast<std::int16_t>(value); };
  if (view.look_at_mode != 0) {
    const std::int32_t ddx = wrap_sub(view.frame_look_at.x, view.frame_eye.x);
    const std::int32_t ddy = wrap_sub(view.frame_look_at.y, view.frame_eye.y);
    const std::int32_t ddz = wrap_sub(view.frame_look_at.z, view.frame_eye.z);
    const std::int32_t dx = sra(ddx, 12), dy = sra(ddy, 12), dz = sra(ddz, 12);
    view.yaw = s16(battle_atan2(wrap_neg(dx), dz));
    const std::int32_t h = battle_sqrt(square_sum_unshifted(dx, dy, dz, false));
    view.pitch = s16(atan_steps(dy, h, true));
    view.view_angles = {view.pitch, view.yaw, 0};
    std::int32_t dist = battle_sqrt(square_sum_unshifted(dx, dy, dz, true));
    if (dist == 0) dist = 1;
    view.view_roll = view.roll;
    // The whole-unit part of each difference over the distance gives the line of sight in 1.12.
    const auto roll_part = [&](std::int32_t diff) {
      return s16(
          mul12(console_div(static_cast<std::int32_t>(static_cast<std::uint32_t>(diff) & ~0xFFFu), dist), view.roll));
    };
    view.roll_angles = {roll_part(ddx), roll_part(ddy), roll_part(ddz)};
  } else {
    const std::int32_t x = view.frame_look_at.x, y = view.frame_look_at.y, z = view.frame_look_at.z;
    GteMatrix m;
    angles_to_matrix({s16(wrap_neg(x)), s16(wrap_neg(y)), s16(wrap_neg(z))}, m);
    psyq::gte_set_rotation(m);
    write_v0(gte, 4096, 0, 0);
    psyq::gte_execute(gte, psyq::kCmdRot);
    const std::int32_t m1 = gte.mac1, m2 = gte.mac2, m3 = gte.mac3;
    view.yaw = s16(battle_atan2(wrap_neg(m1), m3));
    write_ir(gte, m1, 0, m3);
    psyq::gte_execute(gte, kCmdSqrSf1);
    const std::int32_t h = battle_sqrt(wrap_add(gte.mac1, gte.mac3));
    view.pitch = s16(battle_atan2(m2, h));
    view.view_angles = {view.pitch, view.yaw, 0};
    view.roll_angles = {s16(mul12(wrap_neg(x), m1)), s16(mul12(wrap_neg(y), m2)), s16(mul12(wrap_neg(z), m3))};
    view.view_roll = 0;
    const std::array<std::int32_t, 3> axis = {m1, m2, m3};
    const std::array<std::int16_t, 3> rolls = {view.roll_angles.x, view.roll_angles.y, view.roll_angles.z};
    // The last non-zero component decides, as the console's three tests in a row leave it.
    for (std::size_t i = 0; i < 3; ++i) {
      if (axis[i] != 0) view.view_roll = s16(console_div(rolls[i] * 4096, axis[i]));
    }
  }
  angles_to_matrix(view.view_angles, view.view_matrix);
  psyq::gte_write_control(gte, kCtrlOfx,
                          static_cast<std::uint32_t>(wrap_mul(wrap_add(view.shake_x, kScreenCentreX), 65536)));
  // The screen centre moves down by up to 64 pixels as the view levels out.
  const std::int32_t lift = std::max<std::int32_t>(0, sra(battle_cos(view.pitch), 6));
  psyq::gte_write_control(
      gte, kCtrlOfy,
      static_cast<std::uint32_t>(wrap_mul(wrap_add(wrap_add(lift, view.shake_y), kScreenCentreY), 65536)));
}

void view_frame_update() {
  ViewGlobals& view = view_globals();
  update_view();
  set_lights_default(view.stage_angles);
  GteMatrix q;
  angles_to_matrix(view.roll_angles, q);
  GteState& gte = psyq::gte_state();
  psyq::gte_set_rotation(view.view_matrix);
  for (std::size_t j = 0; j < 3; ++j) {
    write_ir(gte, q.m[0][j], q.m[1][j], q.m[2][j]);
    psyq::gte_execute(gte, psyq::kCmdRotIrSf1);
    view.rolled_view_matrix.m[0][j] = gte.ir1;
    view.rolled_view_matrix.m[1][j] = gte.ir2;
    view.rolled_view_matrix.m[2][j] = gte.ir3;
  }
}

void set_lights_default(const LongVector& angles) {
  ViewGlobals& view = view_globals();
  view.light_sets = {};
  LightSet& set1 = view.light_sets[0];
  LightSet& set2 = view.light_sets[1];
  set_scale_column(set2.colour, view.colour_scale);
  set2.direction.m[0] = {0, 4096, 0};
  fill_set1_lights(view, set1);
  GteMatrix turn;
  angles_to_matrix(
      {static_cast<std::int16_t>(angles.x), static_cast<std::int16_t>(angles.y), static_cast<std::int16_t>(angles.z)},
      turn);
  psyq::matrix_multiply_in_place(set1.direction, turn);
}

void set_light_direction(const LongVector& angles) {
  ViewGlobals& view = view_globals();
  LightSet& set1 = view.light_sets[0];
  set1 = {};
  set_scale_column(view.light_sets[1].colour, view.colour_scale);
  fill_set1_lights(view, set1);
  GteMatrix tilt;
  GteMatrix turn;
  axis_rotation_matrix({battle_cos(angles.y), 0, wrap_neg(battle_sin(angles.y))}, angles.z, tilt);
  matrix_rotate_y(angles.y, turn);
  GteMatrix r;
  psyq::matrix_multiply_gte(tilt, turn, r);
  psyq::matrix_multiply_in_place(set1.direction, r);
}

void set_projection_zoom() { load_projection_from_zoom(); }

void set_back_colour() {
  const ViewGlobals& view = view_globals();
  const auto scaled = [](std::uint8_t c, std::int16_t s) { return std::min(255, (c * s) >> 7); };
  psyq::gte_set_back_colour(scaled(view.back_colour.r, view.colour_scale.r),
                            scaled(view.back_colour.g, view.colour_scale.g),
                            scaled(view.back_colour.b, view.colour_scale.b));
}

void set_model_transform(const LongVector& position, LongVector& angles, const LongVector& scale) {
  const ViewGlobals& view = view_globals();
  LongVector axis;
  if (angles.x != 0) {
    angles.z = angles.x;
    axis = {wrap_neg(battle_sin(angles.y)), 0, wrap_neg(battle_cos(angles.y))};
  } else {
    axis = {battle_cos(angles.y), 0, wrap_neg(battle_sin(angles.y))};
  }
  GteMatrix q;
  GteMatrix y;
  axis_rotation_matrix(axis, angles.z, q);
  matrix_rotate_y(angles.y, y);
  GteMatrix r;
  psyq::matrix_multiply_gte(view.view_matrix, q, r);
  psyq::matrix_multiply_gte(r, y, r);

  GteState& gte = psyq::gte_state();
  psyq::gte_set_rotation(view.view_matrix);
  write_v0(gte, sra(wrap_sub(position.x, view.frame_eye.x), 12), sra(wrap_sub(position.y, view.frame_eye.y), 12),
           sra(wrap_sub(position.z, view.frame_eye.z), 12));
  psyq::gte_execute(gte, psyq::kCmdRot);
  psyq::matrix_set_translation(r, {gte.mac1, gte.mac2, gte.mac3});
  psyq::scale_matrix_columns(r, scale);
  load_projection_from_zoom();
  psyq::gte_set_rotation(r);
  psyq::gte_set_translation(r);
}

}  // namespace kv::game::battle
