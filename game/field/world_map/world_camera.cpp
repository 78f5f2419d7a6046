// The world map's chase camera: the eased camera move, the two follows that aim it (with the terrain-aware
// pitch and the yaw step), the view set-up into coprocessor matrices and colours, and the globe bend.
#include "game/field/world_map/world_camera.h"

#include <algorithm>
#include <memory>

#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_screen.h"
#include "game/field/core/field_units.h"
#include "game/field/core/field_view.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/fx_draw.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/cam_script.h"
#include "game/field/world_map/world_bg.h"
#include "game/field/world_map/world_states.h"
#include "game/field/world_map/world_terrain.h"
#include "psyq/gte.h"
#include "runtime/base/bytes.h"
#include "runtime/base/fixed_units.h"
#include "runtime/base/wrap.h"
#include "runtime/host/controller.h"

namespace kv::game::field {

namespace {

using runtime::console_div;
using runtime::console_rem;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_neg;
using runtime::wrap_shl;
using runtime::wrap_sub;

// A move's length counts 256ths of a frame and its half 128ths (kCamLengthShift, kCamHalfShift); speed 256 is
// one step per frame.
constexpr unsigned kSpeedShift = 8;
constexpr std::int32_t kMoveMaxSpeed = 0x10000;

// The initial camera goal (units).
constexpr std::array<std::int32_t, 3> kStartEye{0, -1050, -4700};
constexpr std::array<std::int32_t, 3> kStartTarget{0, -1000, 0};

// Screen centre: 112 down after a reset, 128 down (plus the state's offset) once the view is updated.
constexpr int kResetCentreY = 112;
constexpr int kViewCentreY = 128;
// Colour matrix: the tint (128 = 1.0) times 32 makes 4096 at full tint.
constexpr std::int32_t kTintToColour = 32;
constexpr std::uint8_t kModelAmbient = 30;
constexpr std::int16_t kFullLevel = 128;

// The block shift: a world map wraps after 9 columns and 7 rows, so a jump of 8 columns or 6 rows is one block
// the other way.
constexpr std::int32_t kBlockUnits = 0x3000;
constexpr std::int32_t kColumnWrap = 8;
constexpr std::int32_t kRowWrap = 6;
constexpr std::int32_t kMapWidth20 = 0x1B000000;
constexpr std::int32_t kMapDepth20 = 0x15000000;

// The terrain-aware pitch: 16 samples behind the target, each taking the highest ground of three points 200 units
// apart across the view; the goal rises 34 above the needed elevation and never passes 682.
constexpr int kPitchSamples = 16;
constexpr std::int32_t kPitchSideUnits = 200;
constexpr std::int32_t kPitchLift = 34;
constexpr std::int32_t kPitchMax = 682;
constexpr std::int32_t kPitchAccel = 2048;
constexpr std::int32_t kPitchStepMax = 0x8000;

// The yaw step's limits on foot and on the vehicle (script flag 12): top speed A, margin C and the turn speed
// of the shoulder buttons; the follow damping gets 1,536 added.
constexpr std::int32_t kYawLimitFoot = 102400;
constexpr std::int32_t kYawMarginFoot = 1536;
constexpr std::int32_t kYawButtonFoot = 8192;
constexpr std::int32_t kYawLimitRiding = 81920;
constexpr std::int32_t kYawMarginRiding = 896;
constexpr std::int32_t kYawButtonRiding = 4096;
constexpr std::int32_t kYawDampBase = 1536;

std::unique_ptr<WorldCamera>& camera_slot() {
  static std::unique_ptr<WorldCamera> camera;
  return camera;
}

std::int32_t frames_now() { return field_context().frames_this_tick; }

/// The tilt (degrees) as a 12-bit angle.
std::int32_t tilt_angle() { return console_div(wrap_mul(world_map_state().tilt_degrees, runtime::kFx12One), 360); }

/// The projection distance of the world view: zoom x the map's projection distance, 1.12.
std::int32_t world_projection() {
  return sra(wrap_mul(world_map_state().zoom, field_map_data().value_6a), kFixedShift);
}

/// m.m x v for a 32-bit vector (the translations of the world matrices).
std::array<std::int32_t, 3> rotate(const psyq::GteMatrix& m, const std::array<std::int32_t, 3>& v) {
  psyq::LongVector out{};
  psyq::gte_rotate_long_vector(m, psyq::LongVector{v[0], v[1], v[2]}, out);
  return {out.x, out.y, out.z};
}

void set_translation(psyq::GteMatrix& m, const std::array<std::int32_t, 3>& t) {
  psyq::matrix_set_translation(m, psyq::LongVector{t[0], t[1], t[2]});
}

/// The eye as a 1.12 point.
FxPoint eye_point() {
  const WorldMapState& s = world_map_state();
  return fx_point(s.eye[0], s.eye[1], s.eye[2]);
}

/// The object matrix: `rotation` with translation view_matrix x ((position - eye) >> 12), columns scaled.
psyq::GteMatrix object_matrix(const psyq::GteMatrix& rotation, const FxPoint& position, const psyq::LongVector& scale) {
  const WorldMapState& s = world_map_state();
  psyq::GteMatrix m = rotation;
  const WholePoint d = to_whole(position - eye_point());
  set_translation(m, rotate(s.view_matrix, {d.x.value, d.y.value, d.z.value}));
  psyq::scale_matrix_columns(m, scale);
  return m;
}

/// Steps 1-3 of the bend with `near_matrix` already in the coprocessor: the bent point in the near space.
std::array<std::int32_t, 3> bend_loaded(const psyq::ShortVector& p, std::int32_t* depth_cue = nullptr) {
  const WorldMapState& s = world_map_state();
  psyq::GteState& g = psyq::gte_state();
  g.v[0] = psyq::GteVec16{p.x, p.y, p.z};
  psyq::gte_execute(g, psyq::kCmdRtps);
  if (depth_cue != nullptr) *depth_cue = g.ir0;
  const std::int32_t x = g.ir1;
  const std::int32_t y = g.ir2;
  const std::int32_t z = g.ir3;
  // The globe's centre lies `horizon_drop` + 1200 ahead of the eye; x and the distance along z from it pick
  // the arc's sine and cosine.
  const std::int32_t ahead = wrap_add(s.horizon_drop, kGlobeCentreAhead);
  const CurveEntry across = world_curve_entry(s.curve_table, x);
  const CurveEntry along = world_curve_entry(s.curve_table, wrap_sub(z, ahead));
  // The general interpolation scales the unit direction (s_x, -c_x c_z, s_z) by the radius 0x4000 - y. The
  // product is negated before its shift, so a fraction rounds toward minus infinity.
  g.ir0 = low16(wrap_sub(kGlobeRadius, y));
  g.ir1 = low16(across.s);
  g.ir2 = low16(wrap_neg(wrap_mul(across.c, along.c)) >> 12);
  g.ir3 = low16(along.s);
  psyq::gte_execute(g, psyq::kCmdGpf12);
  return {g.ir1, wrap_add(g.ir2, kGlobeRadius), wrap_add(g.ir3, ahead)};
}

/// Step 4 with `far_matrix` already in the coprocessor: the screen word, the depth and the flag word.
std::uint32_t project_loaded(const std::array<std::int32_t, 3>& bent, std::int32_t* depth, std::uint32_t* flag) {
  psyq::GteState& g = psyq::gte_state();
  g.v[0] = psyq::GteVec16{low16(bent[0]), low16(bent[1]), low16(bent[2])};
  psyq::gte_execute(g, psyq::kCmdRtps);
  if (depth != nullptr) *depth = g.sz[3];
  if (flag != nullptr) *flag = g.flag;
  constexpr unsigned kSxy2 = 14;
  return psyq::gte_read_data(g, kSxy2);
}

void load_matrix(const psyq::GteMatrix& m) {
  psyq::gte_set_rotation(m);
  psyq::gte_set_translation(m);
}

/// A 20.12 coordinate wrapped into [0, span).
std::int32_t wrap_into(std::int32_t v, std::int32_t span) {
  const std::int32_t r = console_rem(v, span);
  return r < 0 ? r + span : r;
}

/// The highest ground (lowest coarse height) at a 20.12 point of the map.
std::int32_t coarse_at(WorldBg& bg, std::int32_t x, std::int32_t z) {
  return world_coarse_height(bg, runtime::Fx12{wrap_into(x, kMapWidth20)}, runtime::Fx12{wrap_into(z, kMapDepth20)}).value;
}

/// The yaw step: the follow's yaw speed from the stored input and damping, then the heading turned by it.
void yaw_step(WorldBg& bg, bool with_buttons) {
  const bool riding = field_flag(kFlagRidesVehicle);
  const std::int32_t limit = riding ? kYawLimitRiding : kYawLimitFoot;
  const std::int32_t margin = riding ? kYawMarginRiding : kYawMarginFoot;
  const std::int32_t button = riding ? kYawButtonRiding : kYawButtonFoot;
  const std::int32_t f = frames_now();
  if (with_buttons) {
    const std::uint16_t held = field_context().pad_held[0];
    const bool l1 = (held & pad_button::kL1) != 0;
    const bool r1 = (held & pad_button::kR1) != 0;
    if (l1 && !r1) bg.yaw_input = wrap_add(bg.yaw_input, wrap_mul(f, button));
    if (r1 && !l1) bg.yaw_input = wrap_sub(bg.yaw_input, wrap_mul(f, button));
  }
  const std::int32_t damp = bg.yaw_damp;
  // The positive case; a negative speed runs it mirrored (speed and input negated, the input stored so).
  const auto step = [&](std::int32_t u, std::int32_t s) -> std::int32_t {
    if (s == 0) return u > 0 ? std::min(std::max(wrap_sub(u, damp), 0), limit) : u;
    if (u == 0) return std::min(s, limit);
    if (s > 0) return std::min(wrap_add(u, s), limit);
    if (wrap_sub(u, margin) >= 0) return std::min(wrap_add(wrap_sub(u, margin), s), limit);
    return s;
  };
  if (bg.yaw_speed < 0) {
    bg.yaw_input = wrap_neg(bg.yaw_input);
    bg.yaw_speed = wrap_neg(step(wrap_neg(bg.yaw_speed), bg.yaw_input));
  } else {
    bg.yaw_speed = step(bg.yaw_speed, bg.yaw_input);
  }
  bg.heading = wrap_add(bg.heading, bg.yaw_speed);
}

/// The camera goal from the task's focus, heading and pitch.
void aim_camera(const WorldBg& bg, std::int32_t frames) {
  WorldCamera* cam = world_camera();
  if (cam == nullptr) return;
  // The console hands over the focus with the word after it (the heading) as the fourth.
  const std::array<std::int32_t, 4> focus{bg.focus[0], bg.focus[1], bg.focus[2], bg.heading};
  camera_set_goal(*cam, focus, sra(bg.heading, kFixedShift), sra(bg.pitch, kFixedShift), kFollowDistance, frames,
                  kFollowMinSpeed, kFollowAccel);
  cam->update();
}

/// The pitch goal (12-bit) from the ground behind the target: the tilt, or the steepest elevation needed to
/// see over the coarse heights plus 34, at most 682.
std::int32_t terrain_pitch_goal(WorldBg& bg) {
  const WorldMapState& s = world_map_state();
  const std::int32_t tilt = tilt_angle();
  const std::int32_t h = mul12(psyq::fixed_cos(tilt), kFollowDistance.value);
  const std::int32_t heading = world_view_heading();
  const std::int32_t sx = console_div(wrap_mul(psyq::fixed_cos(heading + 2048), h), 10);
  const std::int32_t sz = console_div(wrap_mul(psyq::fixed_sin(heading + 2048), h), 10);
  const std::int32_t origin_x = wrap_shl(wrap_mul(console_div(bg.view_x, kBlockUnits), kBlockUnits), kFixedShift);
  const std::int32_t origin_z = wrap_shl(wrap_mul(console_div(bg.view_z, kBlockUnits), kBlockUnits), kFixedShift);
  std::int32_t px = wrap_add(wrap_add(origin_x, s.target[0]), wrap_mul(kPitchSamples, sx));
  std::int32_t pz = wrap_add(wrap_add(origin_z, s.target[2]), wrap_mul(kPitchSamples, sz));
  std::int32_t r = wrap_mul(kPitchSamples, h);
  // Points 200 units to either side of the line of sight (20.12).
  const std::int32_t left_x = wrap_mul(kPitchSideUnits, psyq::fixed_cos(heading + 1024));
  const std::int32_t left_z = wrap_mul(kPitchSideUnits, psyq::fixed_sin(heading + 1024));
  const std::int32_t right_x = wrap_mul(kPitchSideUnits, psyq::fixed_cos(heading + 3072));
  const std::int32_t right_z = wrap_mul(kPitchSideUnits, psyq::fixed_sin(heading + 3072));
  std::int32_t best = tilt;
  for (int i = 0; i < kPitchSamples; ++i) {
    const std::int32_t ground =
        std::min({coarse_at(bg, px, pz), coarse_at(bg, wrap_add(px, left_x), wrap_add(pz, left_z)),
                  coarse_at(bg, wrap_add(px, right_x), wrap_add(pz, right_z))});
    const std::int32_t elevation = field_atan2(wrap_sub(sra(s.target[1], kFixedShift), ground), console_div(r, 10));
    best = std::max(best, elevation);
    px = wrap_sub(px, sx);
    pz = wrap_sub(pz, sz);
    r = wrap_sub(r, h);
  }
  if (best != tilt) best = wrap_add(best, kPitchLift);
  return std::min(best, kPitchMax);
}

/// Eases the task's pitch toward `goal` (12-bit): the signed step grows by 2,048 a frame toward the goal,
/// never past it nor beyond 0x8000.
void ease_pitch(WorldBg& bg, std::int32_t goal) {
  const std::int32_t diff = wrap_sub(wrap_shl(goal, kFixedShift), bg.pitch);
  const std::int32_t grow = wrap_mul(frames_now(), kPitchAccel);
  if (diff == 0) {
    bg.pitch_step = 0;
  } else if (diff > 0) {
    bg.pitch_step = std::min({wrap_add(bg.pitch_step, grow), diff, kPitchStepMax});
  } else {
    bg.pitch_step = std::max({wrap_sub(bg.pitch_step, grow), diff, -kPitchStepMax});
  }
  bg.pitch = wrap_add(bg.pitch, bg.pitch_step);
}

/// Shifts the camera by whole blocks when the followed position has left the view's block (nothing before the
/// first position).
void block_shift(const WorldBg& bg, const FxPoint& position) {
  if (bg.view_x == -1) return;
  std::int32_t dc = wrap_sub(console_div(bg.view_x, kBlockUnits), console_div(position.x.raw, kCameraBlockSpan));
  std::int32_t dr = wrap_sub(console_div(bg.view_z, kBlockUnits), console_div(position.z.raw, kCameraBlockSpan));
  if (dc == kColumnWrap) dc = -1;
  if (dc == -kColumnWrap) dc = 1;
  if (dr == kRowWrap) dr = -1;
  if (dr == -kRowWrap) dr = 1;
  if (dc == 0 && dr == 0) return;
  if (WorldCamera* cam = world_camera()) cam->shift(wrap_mul(dc, kCameraBlockSpan), wrap_mul(dr, kCameraBlockSpan));
}

}  // namespace

// ---- The camera record ----

WorldCamera* world_camera() { return camera_slot().get(); }

WorldCamera* world_camera_create() {
  camera_slot() = std::make_unique<WorldCamera>();
  WorldMapState& s = world_map_state();
  for (std::size_t i = 0; i < 3; ++i) {
    s.goal_eye[i] = wrap_shl(kStartEye[i], kFixedShift);
    s.goal_target[i] = wrap_shl(kStartTarget[i], kFixedShift);
  }
  s.zoom = kCameraZoomStart;
  return camera_slot().get();
}

void world_camera_destroy() { camera_slot().reset(); }

void camera_set_goal(WorldCamera& cam, const std::array<std::int32_t, 4>& focus, std::int32_t yaw, std::int32_t pitch,
                     runtime::Whole distance, std::int32_t frames, std::int32_t min_speed, std::int32_t accel) {
  WorldMapState& s = world_map_state();
  s.view_dirty = 1;
  // The 1.12 direction times the whole distance gives the eye's offset in 1.12.
  const std::int32_t cp = psyq::fixed_cos(pitch);
  const std::int32_t d = distance.value;
  cam.move_eye = {wrap_add(focus[0], wrap_mul(d, mul12(cp, psyq::fixed_cos(yaw)))),
                  wrap_sub(focus[1], wrap_mul(d, psyq::fixed_sin(pitch))),
                  wrap_add(focus[2], wrap_mul(d, mul12(cp, psyq::fixed_sin(yaw))))};
  cam.move_target = focus;
  if (frames == 0) {
    s.goal_eye = cam.move_eye;
    for (std::size_t i = 0; i < 3; ++i) s.goal_target[i] = cam.move_target[i];
    cam.mode = 0;
    return;
  }
  if (cam.mode != kCameraModeMove) {
    const std::uint8_t* p = disc::image_ptr(kWorldProgramFile, kWorldProgramBase,
                                            kCameraModePriorities + static_cast<std::uint32_t>(kCameraModeMove));
    const std::uint8_t priority = p != nullptr ? *p : 0;
    if (cam.mode == 0 || priority >= cam.priority) {
      cam.mode = kCameraModeMove;
      cam.priority = priority;
      cam.elapsed = 0;
    }
  }
  cam.max_speed = kMoveMaxSpeed;
  cam.left_at_max = -1;
  cam.speed = min_speed;
  cam.min_speed = min_speed;
  cam.falling = accel < 0 ? 1 : 0;
  cam.remaining = wrap_shl(frames, kCamLengthShift);
  cam.half = wrap_shl(frames, kCamHalfShift);
  cam.accel = accel;
  for (std::size_t i = 0; i < 3; ++i) {
    cam.eye_step[i] = console_div(wrap_sub(cam.move_eye[i], s.goal_eye[i]), frames);
    cam.target_step[i] = console_div(wrap_sub(cam.move_target[i], s.goal_target[i]), frames);
  }
}

void WorldCamera::update() {
  WorldMapState& s = world_map_state();
  const std::int32_t f = frames_now();
  s.eye = s.goal_eye;
  s.target = s.goal_target;

  if (zoom_speed != 0) {
    const std::int32_t change = wrap_mul(zoom_speed, f);
    if (s.zoom < zoom_goal) {
      s.zoom = wrap_add(s.zoom, change);
      if (s.zoom >= zoom_goal) s.zoom = zoom_goal;
    } else {
      s.zoom = wrap_sub(s.zoom, change);
      if (s.zoom <= zoom_goal) s.zoom = zoom_goal;
    }
    if (s.zoom == zoom_goal) zoom_speed = 0;
  }

  if (mode == 0) return;
  for (std::size_t i = 0; i < 3; ++i) {
    s.goal_eye[i] = wrap_add(s.goal_eye[i], sra(wrap_mul(wrap_mul(speed, eye_step[i]), f), kSpeedShift));
    s.goal_target[i] = wrap_add(s.goal_target[i], sra(wrap_mul(wrap_mul(speed, target_step[i]), f), kSpeedShift));
  }

  // The speed ramp of the camera script's pan.
  camera_speed_ramp(*this, f);

  if (remaining < 1) mode = 0;
  elapsed = wrap_add(elapsed, f);
}

void WorldCamera::shift(std::int32_t dx, std::int32_t dz) {
  WorldMapState& s = world_map_state();
  for (std::array<std::int32_t, 3>* v : {&s.eye, &s.target, &s.goal_eye, &s.goal_target, &move_eye}) {
    (*v)[0] = wrap_add((*v)[0], dx);
    (*v)[2] = wrap_add((*v)[2], dz);
  }
  move_target[0] = wrap_add(move_target[0], dx);
  move_target[2] = wrap_add(move_target[2], dz);
}

int camera_request_mode(int mode) {
  WorldCamera* cam = world_camera();
  if (mode == 0 || cam == nullptr) return 0;
  const std::uint8_t* p =
      disc::image_ptr(kWorldProgramFile, kWorldProgramBase, kCameraModePriorities + static_cast<std::uint32_t>(mode));
  const std::uint8_t priority = p != nullptr ? *p : 0;
  if (cam->mode != 0 && priority < cam->priority) return 0;
  cam->mode = static_cast<std::int16_t>(mode);
  cam->priority = priority;
  cam->elapsed = 0;
  return 1;
}

// ---- The follows ----

void WorldBg::follow_leader(const FxPoint& position, std::int32_t yaw_input_now,
                            std::int32_t yaw_damp_now, int keep_yaw) {
  WorldMapState& s = world_map_state();
  const std::int32_t f = frames_now();
  ease_pitch(*this, terrain_pitch_goal(*this));

  focus = {console_rem(position.x.raw, kCameraBlockSpan), position.y.raw, console_rem(position.z.raw, kCameraBlockSpan)};
  block_shift(*this, position);
  view_x = runtime::to_whole(position.x).value;
  view_z = runtime::to_whole(position.z).value;

  std::int32_t frames = 0;
  if (keep_yaw != 0) {
    s.pitch_angle = static_cast<std::uint32_t>(pitch);
    heading = wrap_add(heading, wrap_mul(yaw_input_now, f));
    frames = s.move_frames;
  } else {
    yaw_input = wrap_mul(yaw_input_now, f);
    yaw_damp = wrap_mul(wrap_add(yaw_damp_now, kYawDampBase), f);
    // The shoulder buttons turn the camera only while the leader record holds an actor.
    yaw_step(*this, actor_by_slot(field_context().leader.u8(leader::kSlot)) != nullptr);
    s.pitch_angle = static_cast<std::uint32_t>(pitch);
  }
  aim_camera(*this, frames);
  world_view_update();
}

void WorldBg::free_follow() {
  yaw_step(*this, false);
  world_map_state().pitch_angle = static_cast<std::uint32_t>(pitch);
  aim_camera(*this, 0);
  world_view_update();
}

// ---- The view ----

std::int32_t world_view_heading() {
  const WorldMapState& s = world_map_state();
  return field_atan2(sra(wrap_sub(s.target[2], s.eye[2]), kFixedShift),
                     sra(wrap_sub(s.target[0], s.eye[0]), kFixedShift));
}

void world_view_reset() {
  WorldMapState& s = world_map_state();
  const std::int32_t h = world_projection();
  psyq::gte_set_projection(h);
  psyq::gte_set_screen_offset(kScreenCentreX, kResetCentreY);
  psyq::gte_set_far_colour(s.fog_colour[0], s.fog_colour[1], s.fog_colour[2]);
  psyq::gte_set_depth_cue_range(kWorldDepthCueNear, kWorldDepthCueFar, h);
  s.view_dirty = 0;
  s.eye = {};
  s.target = {};
  s.zoom = kWorldResetZoom;
  s.roll = 0;
  BgTint& levels = field_bg_tint();
  levels.r = kFullLevel;
  levels.g = kFullLevel;
  levels.b = kFullLevel;
  s.model_ambient = {kModelAmbient, kModelAmbient, kModelAmbient};
  field_view_reset();
}

void world_view_update() {
  WorldMapState& s = world_map_state();
  const std::int32_t dx = sra(wrap_sub(s.target[0], s.eye[0]), kFixedShift);
  const std::int32_t dy = sra(wrap_sub(s.target[1], s.eye[1]), kFixedShift);
  const std::int32_t dz = sra(wrap_sub(s.target[2], s.eye[2]), kFixedShift);
  s.view_yaw = low16(field_atan2(wrap_neg(dx), dz));
  s.view_pitch = low16(field_atan2(dy, field_sqrt(wrap_add(wrap_mul(dx, dx), wrap_mul(dz, dz)))));
  s.view_yaw_copy = s.view_yaw;
  s.view_pitch_copy = s.view_pitch;
  s.view_angle_zero = 0;
  s.view_roll = s.roll;

  angles_to_matrix_field(s.view_pitch, s.view_yaw, 0, s.view_matrix);
  psyq::gte_set_screen_offset(kScreenCentreX + s.screen_dx, kViewCentreY + s.screen_dy);

  // With the light matrix picking the normal's y and the normal (0, 4096, 0), the normal-colour command gives
  // every colour times tint / 128.
  s.colour_matrix.m = {};
  for (std::size_t i = 0; i < 3; ++i) s.colour_matrix.m[i][0] = low16(wrap_mul(s.tint[i], kTintToColour));
  s.light_matrix.m = {};
  s.light_matrix.m[0][1] = runtime::kFx12One;
}

void world_set_object_matrices(const FxPoint& position, const psyq::LongVector& scale) {
  WorldMapState& s = world_map_state();
  const psyq::GteMatrix object = object_matrix(s.view_matrix, position, scale);

  // The near space turns the world about the vertical axis only, keeping heights, so that the globe bend
  // works on ground distances; the far matrix then pitches and rolls the bent point.
  psyq::GteMatrix near{};
  angles_to_matrix_field(0, s.view_yaw, 0, near);
  // Heights stay absolute in the near space: y is the position's own, not taken from the eye.
  const WholePoint d = to_whole(position - eye_point());
  set_translation(near, rotate(near, {d.x.value, runtime::to_whole(position.y).value, d.z.value}));
  psyq::scale_matrix_columns(near, scale);
  s.near_matrix = near;

  psyq::GteMatrix far{};
  angles_to_matrix_field(s.view_pitch, 0, s.roll, far);
  set_translation(far, rotate(far, {0, sra(wrap_neg(s.eye[1]), kFixedShift), 0}));
  psyq::scale_matrix_columns(far, scale);
  s.far_matrix = far;

  const std::int32_t h = world_projection();
  psyq::gte_set_projection(h);
  psyq::gte_set_depth_cue_range(kWorldDepthCueNear, kWorldDepthCueFar, h);
  load_matrix(object);

  const std::int32_t pitch = static_cast<std::int32_t>(s.pitch_angle >> kFixedShift);
  s.horizon_drop =
      sra(wrap_mul(wrap_sub(psyq::fixed_cos(pitch), psyq::fixed_cos(tilt_angle())), kFollowDistance.value), kFixedShift);
}

void world_set_rotated_matrices(const FxPoint& position, const std::array<std::int32_t, 3>& angles,
                                const psyq::LongVector& scale) {
  const WorldMapState& s = world_map_state();
  const std::int32_t a = angles[1];
  const std::int32_t sa = psyq::fixed_sin(a);
  const std::int32_t ca = psyq::fixed_cos(a);
  // The tilt turns about the horizontal axis across the model's heading, or with angles.x about the axis
  // along it.
  std::array<std::int32_t, 3> axis{ca, 0, wrap_neg(sa)};
  std::int32_t turn = angles[2];
  if (angles[0] != 0) {
    axis = {wrap_neg(sa), 0, wrap_neg(ca)};
    turn = angles[0];
  }
  psyq::GteMatrix tilt{};
  matrix_axis_angle(axis, turn, tilt);
  psyq::GteMatrix yaw{};
  matrix_rotation_y(a, yaw);
  psyq::GteMatrix rotation{};
  psyq::matrix_multiply(s.view_matrix, tilt, rotation);
  psyq::matrix_multiply_in_place(rotation, yaw);
  load_matrix(object_matrix(rotation, position, scale));
  psyq::gte_set_projection(world_projection());
}

// ---- The globe bend ----

CurveEntry world_curve_entry(std::span<const std::uint8_t> table, std::int32_t d) {
  if (table.size() < kCurveTableMinBytes) return {};
  // One entry per 4 units of distance either side of the table's middle; beyond its end the last whole entry.
  const std::int64_t step = d >= 0 ? std::int64_t{d} / 4 : (-std::int64_t{d} + 3) / 4;
  const std::int64_t last = static_cast<std::int64_t>((table.size() - kCurveTableCentre) / 4) - 1;
  const std::size_t offset = kCurveTableCentre + static_cast<std::size_t>(std::min(step, last)) * 4;
  const std::int32_t s = runtime::load_u16le(table, offset).value_or(0);
  const std::int32_t c = runtime::load_u16le(table, offset + 2).value_or(0);
  return {d < 0 ? -s : s, c};
}

std::array<std::int32_t, 3> world_bend_point(const psyq::ShortVector& p, std::int32_t* depth_cue_out) {
  load_matrix(world_map_state().near_matrix);
  return bend_loaded(p, depth_cue_out);
}

std::uint32_t world_project_point(const psyq::ShortVector& p, std::int32_t* depth_out) {
  const WorldMapState& s = world_map_state();
  load_matrix(s.near_matrix);
  const std::array<std::int32_t, 3> bent = bend_loaded(p);
  load_matrix(s.far_matrix);
  return project_loaded(bent, depth_out, nullptr);
}

void world_project_points(std::span<const psyq::ShortVector> points, std::span<std::uint32_t> screen_out,
                          std::span<std::uint32_t> flags_out) {
  const WorldMapState& s = world_map_state();
  const std::size_t count = std::min({points.size(), screen_out.size(), flags_out.size()});
  for (std::size_t i = 0; i < count; ++i) {
    load_matrix(s.near_matrix);
    const std::array<std::int32_t, 3> bent = bend_loaded(points[i]);
    load_matrix(s.far_matrix);
    screen_out[i] = project_loaded(bent, nullptr, &flags_out[i]);
  }
}

std::array<std::int32_t, 3> world_bend_to_block(const psyq::ShortVector& p) {
  const WorldMapState& s = world_map_state();
  const std::array<std::int32_t, 3> bent = world_bend_point(p);
  // Turn the bent point from the near space (rotated by the view yaw) back to the block's axes.
  const std::int32_t h = world_view_heading();
  const std::int32_t c = psyq::fixed_cos(1024 - h);
  const std::int32_t sn = psyq::fixed_sin(1024 - h);
  const std::int32_t x = bent[0];
  const std::int32_t z = bent[2];
  return {wrap_add(sra(wrap_add(wrap_mul(x, c), wrap_mul(z, sn)), kFixedShift), sra(s.eye[0], kFixedShift)), bent[1],
          wrap_add(sra(wrap_sub(wrap_mul(z, c), wrap_mul(x, sn)), kFixedShift), sra(s.eye[2], kFixedShift))};
}

void world_camera_reset_for_tests() { camera_slot().reset(); }

}  // namespace kv::game::field
