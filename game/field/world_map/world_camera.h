// The world map's chase camera: the mover that eases the camera's goal, the view set-up that turns eye and
// target into coprocessor matrices and colours, and the globe bend every world-map vertex goes through before
// it is projected. The follow operations that aim the camera are WorldBg members (world_bg.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/world/field_world_types.h"
#include "psyq/gte_library.h"
#include "runtime/base/fixed_units.h"

namespace kv::game::field {

// ---- Constants ----

/// The camera mode of a move started by `camera_set_goal`.
inline constexpr std::int16_t kCameraModeMove = 10;
/// What both follow operations pass to `camera_set_goal`: distance (units), minimum speed, acceleration.
inline constexpr runtime::Whole kFollowDistance{2800};
inline constexpr std::int32_t kFollowMinSpeed = 128;
inline constexpr std::int32_t kFollowAccel = 5;
/// The zoom (1.12) of a new camera and of a reset view.
inline constexpr std::int32_t kCameraZoomStart = 4096;
inline constexpr std::int32_t kWorldResetZoom = 3276;
/// One terrain block in 20.12: the camera's focus is kept modulo this.
inline constexpr std::int32_t kCameraBlockSpan = 0x3000000;
/// The world-map program image (file 3102, based at 0x8007E000) and its table of camera-mode priorities, one
/// byte per mode.
inline constexpr std::int32_t kWorldProgramFile = 3102;
inline constexpr std::uint32_t kWorldProgramBase = 0x8007E000u;
inline constexpr std::uint32_t kCameraModePriorities = 0x8008F42Bu;
/// The globe: radius in near-space units, and the distance of its centre ahead of the eye beyond
/// `horizon_drop`.
inline constexpr std::int32_t kGlobeRadius = 0x4000;
inline constexpr std::int32_t kGlobeCentreAhead = 1200;
/// Depth-cue range of the world view.
inline constexpr int kWorldDepthCueNear = 3584;
inline constexpr int kWorldDepthCueFar = 50000;
/// A curvature table shorter than this means no curvature.
inline constexpr std::size_t kCurveTableMinBytes = 2052;
inline constexpr std::size_t kCurveTableCentre = 2048;

// ---- The camera record ----

/// The world map's camera mover (one record owned by the world-map task).
struct WorldCamera {
  std::int16_t mode = 0;   // 0 idle, else the requested mode (kCameraModeMove during a move)
  std::int32_t speed = 0;  // 256 = one step per frame
  std::int32_t accel = 0;
  std::int32_t remaining = 0;  // move length left: frames << 8 at the start
  std::int32_t half = 0;       // frames << 7
  std::int32_t max_speed = 0;
  std::int32_t min_speed = 0;
  std::int16_t left_at_max = -1;  // `remaining` when the speed first reached `max_speed`; -1 before
  std::int32_t elapsed = 0;       // frames since the last mode change
  std::int32_t zoom_goal = kCameraZoomStart;
  std::int32_t zoom_speed = 0;             // 0: no zoom move
  std::array<std::int32_t, 3> move_eye{};  // 20.12 end points of the move and the per-frame steps
  std::array<std::int32_t, 3> eye_step{};
  std::array<std::int32_t, 4> move_target{};
  std::array<std::int32_t, 3> target_step{};
  std::uint8_t priority = 0;
  std::int8_t falling = 0;  // the move's acceleration argument was negative

  /// One frame of the move: the state's eye and target take the goal, the zoom eases toward `zoom_goal`, and
  /// the goal steps along the move with the speed ramp (the frames of this tick).
  void update();
  /// Adds dx to every stored x and dz to every stored z of the camera (state eye, target, goals, move ends).
  void shift(std::int32_t dx, std::int32_t dz);
};

/// The world camera, or null.
WorldCamera* world_camera();
/// Makes a new camera (replacing an old one) and sets the initial goal: eye (0, -1050, -4700) and target
/// (0, -1000, 0) in 20.12, zoom 4096.
WorldCamera* world_camera_create();
/// Deletes the camera.
void world_camera_destroy();

/// Aims the camera at `focus` (20.12; the fourth word is carried) from `distance` away at the 12-bit
/// `yaw` and `pitch`: at once with 0 frames, else as a move of `frames` frames starting at `min_speed`.
void camera_set_goal(WorldCamera& cam, const std::array<std::int32_t, 4>& focus, std::int32_t yaw, std::int32_t pitch,
                     runtime::Whole distance, std::int32_t frames, std::int32_t min_speed, std::int32_t accel);
/// Requests camera mode `mode` with its priority from the world-map program's table: 1 when taken, 0 when
/// refused (lower priority than the active mode), for mode 0 or without a camera.
int camera_request_mode(int mode);

// ---- The view ----

/// The camera's heading (12-bit, -2048..2048) from eye to target in the x-z plane.
std::int32_t world_view_heading();
/// Resets the view for a newly loaded world section (projection, colours, zoom 3276, eye and target 0, the
/// screen fade's levels, the model ambient, then the field view).
void world_view_reset();
/// Recomputes the view angles, the view matrix, the screen offset and the colour and light matrices.
void world_view_update();
/// Loads the matrices for drawing at a block-relative `position` (20.12) with column scale `scale` (1.12):
/// the object matrix (into the coprocessor), the near and far matrices of the globe bend and `horizon_drop`.
void world_set_object_matrices(const FxPoint& position, const psyq::LongVector& scale);
/// As `world_set_object_matrices` step 1, with the rotation `view_matrix` x tilt x Ry(angles[1]) (models).
void world_set_rotated_matrices(const FxPoint& position, const std::array<std::int32_t, 3>& angles,
                                const psyq::LongVector& scale);

// ---- The globe bend ----

/// The curvature entry for distance d: {s, c} (1.12), s negated for d < 0; {0, 4096} without a table.
struct CurveEntry {
  std::int32_t s = 0;
  std::int32_t c = 4096;
};
/// Reads the entry for distance `d` from a curvature table.
CurveEntry world_curve_entry(std::span<const std::uint8_t> table, std::int32_t d);

/// Bends a point of the current object space over the globe: the point in the near space, bent. The near
/// transform's depth cue (IR0, the fog weight) goes to `depth_cue_out` when given.
std::array<std::int32_t, 3> world_bend_point(const psyq::ShortVector& p, std::int32_t* depth_cue_out = nullptr);
/// Bends and projects one point: the screen xy word; the depth (SZ3) through `depth_out` when given.
std::uint32_t world_project_point(const psyq::ShortVector& p, std::int32_t* depth_out);
/// Bends and projects `points`, writing a screen xy word and a flag word for each (the shorter of the three
/// spans decides the count).
void world_project_points(std::span<const psyq::ShortVector> points, std::span<std::uint32_t> screen_out,
                          std::span<std::uint32_t> flags_out);
/// The block-relative point (units) whose plain projection with the object matrix lands where the bent point
/// would.
std::array<std::int32_t, 3> world_bend_to_block(const psyq::ShortVector& p);

/// The camera and the follow's frame counter back to their start state (tests).
void world_camera_reset_for_tests();

}  // namespace kv::game::field
