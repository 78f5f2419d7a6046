// The battle camera: one task that moves the view's eye and look-at point towards the targets of its current
// numbered mode (0 none, 1 to 17), with an accelerating and braking speed profile or with distance easing.
// Units, spells and windows start modes directly or through the pending request kept in the battle globals.
#pragma once

#include <array>
#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Console address of the mode priority bytes (one per mode 0..17) in the battle program image.
inline constexpr std::uint32_t kCameraPriorityTable = 0x8006B293u;
/// Highest camera mode.
inline constexpr int kCameraModeLast = 17;

/// Flags of Camera::ease_step: set the eye / the look-at point to its target when the profile finishes.
inline constexpr int kEaseEye = 1;
inline constexpr int kEaseLook = 2;

/// The battle camera task (slot 2: Camera::update). Positions are world units of 1/4096.
class Camera : public Task {
 public:
  using Vec3 = std::array<std::int32_t, 3>;

  /// Mode 0, all fields 0, zoom_target 4096; sets the view eye (0, -1050.0, -4700.0), look-at (0, -1000.0, 0),
  /// zoom 4096 and look_at_mode 1.
  Camera();
  ~Camera() override = default;

  /// Slot 2: copies eye and look-at into the frame copies, moves the zoom, then runs the current mode (nothing
  /// while paused or frozen) and counts mode_ticks.
  void update() override;

  /// One tick of the speed profile: budget falls by speed x ticks, speed follows accel within its limits; true
  /// (and eye / look-at set to their targets by kEaseEye / kEaseLook) once the budget is used up.
  bool ease_step(int flags);
  /// mode and step 0, offset 0.
  void clear_mode();
  /// Starts mode for unit unless that mode already runs (modes 5 and 7 switch to a different focus unit).
  bool request_mode(int mode, BObj* unit);
  /// Ends mode when it runs (mode 5 only for its own focus); type 1 then starts mode 3, type 2 mode 11.
  void end_mode(int mode, int type, const BObj* object);
  /// While mode 7 runs: a new offset replans the look-at movement of the follow modes.
  void set_focus_point(const Vec3& new_offset);
  /// Eye on a sphere of distance around point (12-bit yaw and pitch), looking at point; ticks 0 sets the view
  /// at once and ends the mode, otherwise mode 10 moves there over ticks with the given profile.
  void orbit_point(const Vec3& point, std::int32_t yaw, std::int32_t pitch, std::int32_t distance, std::int32_t ticks,
                   std::int32_t start_speed, std::int32_t start_accel);
  /// As orbit_point around the object (which becomes focus), with mode 12 that keeps tracking it.
  void orbit_object(BObj* object, std::int32_t yaw, std::int32_t pitch, std::int32_t distance, std::int32_t ticks,
                    std::int32_t start_speed, std::int32_t start_accel);
  /// The speed profile of the orbit moves: step 0, speed and min_speed start_speed, accel start_accel (a negative
  /// one only brakes), a budget of ticks at speed 1.0, and eye / look-at steps towards their targets over ticks.
  void start_orbit_profile(std::int32_t ticks, std::int32_t start_speed, std::int32_t start_accel);
  /// When object is focus: follow = follow object, follow_kind 0 (keep it in view beside the focus).
  void set_follow_data(const BObj* object, BObj* follow_object);
  /// When object is focus: follow = follow object, follow_kind 1 (look at it).
  void set_follow_data_alt(const BObj* object, BObj* follow_object);
  /// When object is the follow object: follow_timer = ticks.
  void set_follow_timer(const BObj* object, std::int16_t ticks);
  /// timer = ticks.
  void set_timer(std::int16_t ticks);
  /// zoom_target and zoom_rate.
  void set_zoom(std::int32_t target, std::int32_t rate);
  /// Frames the party (slots 0-3) or the enemies (slots 4-11) over ticks, then mode 11 from step 0.
  void frame_units(std::int32_t ticks, bool enemies);

  std::uint16_t mode = 0;
  std::uint16_t step = 0;
  std::int32_t speed = 0;        // 256 = 1.0
  std::int32_t accel = 0;        // change of speed per tick
  std::int32_t budget = 0;       // travel left, speed x ticks
  std::int32_t half_budget = 0;  // braking starts below this
  std::int32_t max_speed = 0;
  std::int32_t min_speed = 0;
  std::int32_t centre_x = 0;
  std::int32_t centre_z = 0;
  std::int16_t cruise_mark = 0;  // budget left when max_speed was first reached; -1 = not yet
  std::int16_t timer = 0;
  std::int16_t follow_timer = 0;  // 0 = no limit
  std::int16_t partnered = 0;
  Vec3 offset{};
  std::int32_t mode_ticks = 0;
  std::int32_t zoom_target = 4096;
  std::int32_t zoom_rate = 0;
  Vec3 eye_target{};
  Vec3 eye_step{};
  Vec3 look_target{};
  Vec3 look_step{};
  BObj* focus = nullptr;
  BObj* follow = nullptr;
  Unit* partner = nullptr;
  std::uint8_t priority = 0;
  std::uint8_t brake_only = 0;
  std::uint8_t follow_kind = 0;  // 1: look at follow; 0: keep it in view
};

/// The priority byte of mode in the battle program image; 0 where the image has no byte.
std::uint8_t camera_mode_priority(int mode);

/// Starts mode (with data as the new focus when given); false for mode 0 or when a running mode has the
/// higher priority. A mode above 17 is reported once and leaves the camera without a mode.
bool camera_set_mode(Camera* camera, int mode, BObj* data);

/// Stores a pending camera request in the battle globals; while one is pending, only when the camera runs
/// that very mode.
void camera_request(int mode, void* data, int value);

/// Drops the pending request and ends the camera's mode when it runs it (before the battle is over).
void camera_cancel_request();

}  // namespace kv::game::battle
