// The field view record, its per-map reset, and the projection of field points.
#include "game/field/core/field_view.h"

#include <span>

#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/core/field_program.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/fx_draw.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

namespace {

// Projection shifts: view coordinates lose 4 bits before the multiply; half the depth rounds the quotient.
constexpr unsigned kViewShift = 4;
// One more than kViewShift, so `z >> 5` is half of the depth `z >> 4`: z = 12288 gives depth 768
// and a rounding term of 384.
constexpr unsigned kRoundShift = 5;

}  // namespace

// ---- The view record ----

FieldView& field_view() {
  static FieldView view;
  return view;
}

void field_view_reset() {
  FieldView& view = field_view();
  // The flag must already describe the new map when this runs; Field::load_map writes it before it
  // loads the map's entry.
  const bool world_map = field_context().field_state.u8(fs::kWorldMap) != 0;
  view.look_at = 0;
  view.camera = {};
  view.target = {};
  view.zoom = world_map ? kWorldViewZoom : kFieldViewZoom;
  view.distance = 0;
  view.ambient = {kFieldViewAmbient, kFieldViewAmbient, kFieldViewAmbient};
  view.offset = {};
  view.scale = {kFieldViewUnitScale, kFieldViewUnitScale, kFieldViewUnitScale};
  BgTint& tint = field_bg_tint();
  // Only the colour is reset; the tint's `on` switch is left alone, and Field::load_map clears it
  // separately.
  tint.r = tint.g = tint.b = kNeutralBgTint;
}

// Unlike field_view_reset, this also drops the matrices, lights and angles, sets zoom to 4096
// whatever the map kind, and leaves the background tint as it is.
void field_view_globals_reset() { field_view() = FieldView{}; }

// ---- Projection ----

FieldScreenParams field_screen_params() {
  // The view is made afresh on each call because a map load replaces the bytes of `map_data`; one
  // kept across a load would point at old memory.
  const BlockView head{std::span<std::uint8_t>(field_map_data().map_data)};
  return FieldScreenParams{head.u16(view_head::kProjectionDistance), head.u16(view_head::kScreenWidth),
                           head.u16(view_head::kScreenHeight)};
}

// With v = 4096, z = 12288 and distance 200 this is (256 x 200 + 384) / 768 = 67, where plain
// truncation would give 66. The half depth is added for negative v too, so v = -4096 gives -66.
std::int32_t field_project_axis(std::int32_t v, std::int32_t z, std::int32_t distance) {
  const std::int32_t depth = runtime::sra(z, kViewShift);
  // Only z from 0 to 15 ends here: the arithmetic shift turns -1 to -16 into -1, so a negative z
  // still divides.
  if (depth == 0) return 0;
  const std::int32_t scaled = runtime::wrap_mul(runtime::sra(v, kViewShift), distance);
  return runtime::console_div(runtime::wrap_add(scaled, runtime::sra(z, kRoundShift)), depth);
}

FieldProjection field_project(const FxPoint& point, std::int32_t distance, std::int32_t centre_x,
                              std::int32_t centre_y) {
  FieldProjection out;
  std::uint32_t flags = 0;
  gte_transform_wide({point.x.raw, point.y.raw, point.z.raw}, out.view, flags);
  const std::int32_t z = out.view[2];
  // The same test as in field_project_axis. It is true for a negative Z as well, so it does not
  // tell on which side of the eye the point lies.
  out.has_depth = runtime::sra(z, kViewShift) != 0;
  out.x = centre_x;
  out.y = centre_y;
  if (out.has_depth) {
    out.x = runtime::wrap_add(field_project_axis(out.view[0], z, distance), centre_x);
    out.y = runtime::wrap_add(field_project_axis(out.view[1], z, distance), centre_y);
  }
  return out;
}

FieldProjection field_project(const FxPoint& point) {
  const FieldScreenParams screen = field_screen_params();
  // The header's distance is used as it stands, without `FieldView::zoom`; a caller that wants the
  // zoom passes its own distance to the other overload.
  return field_project(point, screen.distance, screen.width / 2, screen.height / 2);
}

// ---- View matrices ----

namespace {

// The view's rotation gets a half turn about z after the angles (the screen's y runs down).
constexpr int kViewHalfTurn = 2048;

}  // namespace

// Both modes reduce to a direction (x, y, z) with yaw = atan2(-x, z) and pitch = atan2(y, length
// of (x, z)), then share the matrix step at the end. Roll is always 0.
void field_view_update_matrix() {
  using runtime::console_div;
  using runtime::sra;
  using runtime::wrap_add;
  using runtime::wrap_mul;
  using runtime::wrap_neg;
  using runtime::wrap_shl;
  using runtime::wrap_sub;
  FieldView& view = field_view();
  std::int32_t pitch = 0;
  std::int32_t yaw = 0;
  if (view.look_at != 0) {
    // In look-at mode the target is a 1.12 point; the direction is taken in whole units.
    const WholePoint to_target = to_whole(fx_point(view.target[0], view.target[1], view.target[2]) - view.camera);
    const std::array<std::int32_t, 3> d{to_target.x.value, to_target.y.value, to_target.z.value};
    const std::array<std::int32_t, 3> sq = vector_squares(d, false);
    yaw = field_atan2(wrap_neg(d[0]), d[2]);
    pitch = field_atan2(d[1], field_sqrt(wrap_add(sq[0], sq[2])));
    std::int32_t length = field_sqrt(wrap_add(wrap_add(sq[0], sq[1]), sq[2]));
    // Camera and target can fall on the same whole point; a length of 1 avoids dividing by zero,
    // and the look step still comes out 0.
    if (length == 0) length = 1;
    for (std::size_t i = 0; i < 3; ++i) {
      // The direction is normalised to 1.12, then scaled: d = (300, 0, 400) has length 500, so
      // with distance 1000 the x step is 2457 x 1000 >> 12 = 599, just under 600 through
      // truncation.
      view.look_step[i] = low16(sra(wrap_mul(console_div(wrap_shl(d[i], 12), length), view.distance), 12));
    }
    view.look_distance = view.distance;
  } else {
    // The target's low halves, negated, are the view's angles.
    psyq::GteMatrix m{};
    angles_to_matrix_field(wrap_neg(low16(view.target[0])), wrap_neg(low16(view.target[1])),
                           wrap_neg(low16(view.target[2])), m);
    psyq::LongVector column{};
    // Rotating 1.0 (4096) on x reads out the matrix's first column, a 1.12 unit direction that
    // takes the place of the camera-to-target vector.
    psyq::gte_rotate_vector(m, psyq::ShortVector{4096, 0, 0, 0}, column);
    const std::array<std::int32_t, 3> c{column.x, column.y, column.z};
    const std::array<std::int32_t, 3> sq = vector_squares(c, true);
    yaw = field_atan2(wrap_neg(c[0]), c[2]);
    pitch = field_atan2(c[1], field_sqrt(wrap_add(sq[0], sq[2])));
    std::int32_t distance = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      view.look_step[i] = low16(sra(wrap_mul(wrap_neg(view.target[i]), c[i]), 12));
      // Dividing by c[i] undoes the scaling of the step, so target -100 with c = 4096 adds 100. A
      // zero component has no step to undo and would divide by zero.
      if (c[i] != 0) distance = wrap_add(distance, console_div(wrap_mul(view.look_step[i], 4096), c[i]));
    }
    // `view.distance` plays no part in angle mode; the look distance comes from the target alone.
    view.look_distance = low16(distance);
  }
  view.rotation_angles = {low16(pitch), low16(yaw), 0};
  view.pitch_copy = low16(pitch);
  view.yaw_copy = low16(yaw);
  angles_to_matrix_field(view.rotation_angles[0], view.rotation_angles[1], view.rotation_angles[2], view.rotation);
  // This must follow the angle matrix, which is written into the same place; the half turn flips
  // the sign of x and y.
  psyq::rotate_about_z(kViewHalfTurn, view.rotation);
}

void field_view_reset_lights() {
  FieldView& view = field_view();
  view.light_colour_matrix.m = {};
  view.down_matrix.m = {};
  view.down_colour_matrix.m = {};
  // One light of the second set, pointing straight down, in the ambient colour.
  view.down_matrix.m[0][1] = 4096;
  for (std::size_t row = 0; row < 3; ++row) {
    // A colour of 128 becomes 4096, which is 1.0 in 1.12; values from 1024 up no longer fit 16
    // bits signed. Only column 0 is filled because the set's one light is light 0.
    view.down_colour_matrix.m[row][0] = low16(runtime::wrap_mul(view.ambient_colour[row], 32));
  }
}

void field_view_setup() {
  // This comes first because the product below needs the new `rotation` and `look_step`.
  field_view_update_matrix();
  field_view_reset_lights();
  FieldView& view = field_view();
  // The save and restore keep the loaded matrix across the multiply; field_project depends on
  // whatever view is loaded there.
  psyq::gte_save_matrix();
  psyq::GteMatrix look{};
  angles_to_matrix_field(view.look_step[0], view.look_step[1], view.look_step[2], look);
  psyq::matrix_multiply(view.rotation, look, view.second);
  psyq::gte_restore_matrix();
}

}  // namespace kv::game::field
