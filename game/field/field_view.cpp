// The field view record, its per-map reset, and the projection of field points.
#include "game/field/field_view.h"

#include <span>

#include "game/field/field_context.h"
#include "game/field/field_math.h"
#include "game/field/field_program.h"
#include "game/field/map_loading.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

namespace {

// Projection shifts: view coordinates lose 4 bits before the multiply; half the depth rounds the quotient.
constexpr unsigned kViewShift = 4;
constexpr unsigned kRoundShift = 5;

}  // namespace

// ---- The view record ----

FieldView& field_view() {
  // Built on the first call and shared from then on, so a change made through the returned
  // reference is seen by every later caller.
  static FieldView view;
  return view;
}

// The world-map flag picks the zoom, so it must already be right for the new map when this runs.
void field_view_reset() {
  FieldView& view = field_view();
  const bool world_map = field_context().field_state.u8(fs::kWorldMap) != 0;
  view.look_at = 0;
  view.camera = {};
  view.target = {};
  view.zoom = world_map ? kWorldViewZoom : kFieldViewZoom;
  view.distance = 0;
  view.ambient = {kFieldViewAmbient, kFieldViewAmbient, kFieldViewAmbient};
  view.offset = {};
  view.scale = {kFieldViewUnitScale, kFieldViewUnitScale, kFieldViewUnitScale};
  // The tint lives outside the view record, so field_view_globals_reset leaves it alone.
  BgTint& tint = field_bg_tint();
  tint.r = tint.g = tint.b = kNeutralBgTint;
}

void field_view_globals_reset() { field_view() = FieldView{}; }

// ---- Projection ----

FieldScreenParams field_screen_params() {
  const BlockView head{std::span<std::uint8_t>(field_map_data().map_data)};
  return FieldScreenParams{head.u16(view_head::kProjectionDistance), head.u16(view_head::kScreenWidth),
                           head.u16(view_head::kScreenHeight)};
}

// With v 1600, z 3200 and distance 255, depth is 200 and the sum 100 * 255 + 100 = 25600, giving
// 128 for an exact 127.5.
std::int32_t field_project_axis(std::int32_t v, std::int32_t z, std::int32_t distance) {
  const std::int32_t depth = runtime::sra(z, kViewShift);
  // A z of 0 to 15 shifts to 0 and must not reach the division; -1 to -16 shifts to -1 and does.
  if (depth == 0) return 0;
  const std::int32_t scaled = runtime::wrap_mul(runtime::sra(v, kViewShift), distance);
  return runtime::console_div(runtime::wrap_add(scaled, runtime::sra(z, kRoundShift)), depth);
}

FieldProjection field_project(const WorldPoint& point, std::int32_t distance, std::int32_t centre_x,
                              std::int32_t centre_y) {
  FieldProjection out;
  std::uint32_t flags = 0;
  gte_transform_wide({point.x, point.y, point.z}, out.view, flags);
  const std::int32_t z = out.view[2];
  // Same test as in field_project_axis, so a point without depth stays at the centre. Negative
  // depths pass too: the flag does not mean the point is in front of the camera.
  out.has_depth = runtime::sra(z, kViewShift) != 0;
  out.x = centre_x;
  out.y = centre_y;
  if (out.has_depth) {
    out.x = runtime::wrap_add(field_project_axis(out.view[0], z, distance), centre_x);
    out.y = runtime::wrap_add(field_project_axis(out.view[1], z, distance), centre_y);
  }
  return out;
}

FieldProjection field_project(const WorldPoint& point) {
  const FieldScreenParams screen = field_screen_params();
  // Integer halves: a width of 321 centres at 160.
  return field_project(point, screen.distance, screen.width / 2, screen.height / 2);
}

}  // namespace kv::game::field
