// The camera script: a field task that moves the background's camera target along queued steps (to a
// background point, a 3D point or an actor), each with its own speed ramp.
#pragma once

#include <array>
#include <cstdint>

#include "game/field/core/field_tasks.h"
#include "game/field/world/field_world_types.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

struct Field;

// ---- Camera steps ----

/// Steps the queue holds; a push is refused when it would make the write index meet the read index, so at
/// most kCamQueueSlots - 1 steps wait.
inline constexpr int kCamQueueSlots = 8;
/// Scheduler priority of the camera script.
inline constexpr int kCamScriptPriority = 1;
/// `cam_script_destroy` flag: forget and delete the script when it is the current one.
inline constexpr int kCamScriptDelete = 0x1;
/// The flags the map loader and the scene teardown pass.
inline constexpr int kCamScriptTeardown = 0x3;
/// Step kinds (`CamStep::kind`): a 3D point in 1.12; anything else is a background point in map pixels.
inline constexpr std::int32_t kCamStepPoint = 1;
inline constexpr std::int32_t kCamStepBackground = 0;
/// A move's length counts 256ths of its frames and its half 128ths: the shifts that make them from a count.
inline constexpr unsigned kCamLengthShift = 8;
inline constexpr unsigned kCamHalfShift = 7;

/// One queued camera step: the nine words of the console record, in order.
struct CamStep {
  std::array<std::int32_t, 3> goal{};  // background: x, y in map pixels and 0; point: x, y, z in 1.12
  std::int32_t length = 0;             // units of the move; at speed 256 one unit per frame; 0 ends at once
  std::int32_t speed = 0;              // start speed (256 = one unit per frame)
  std::int32_t accel = 0;              // per frame; negative: the speed only falls
  std::int32_t min_speed = 0;          // 0: the start speed is the minimum
  std::int32_t max_speed = 0;
  std::int32_t kind = kCamStepBackground;
};

// ---- Camera script ----

/// The camera script of a field map (scheduler priority 1). Positions are map pixels in 24.8 fixed point.
class CamScript : public Task {
 public:
  CamScript();
  /// One frame: starts the step at `read` when none runs, moves the camera target along it by the frames of
  /// this tick and re-applies the background scroll. Nothing without ticks or steps; a step only starts while
  /// a background renderer exists.
  void update() override;
  /// Whether steps are queued (`read` differs from `write`).
  bool busy() const;
  /// Empties the queue (read = write = 0) and ends the running step.
  void clear();
  /// Appends a step; false (and nothing changes) when the queue is full.
  bool push_raw(const CamStep& step);
  /// Empties the queue, zeroes `pos`, `delta` and goal z, and adds the script to the scheduler again.
  void restart();

  std::uint8_t read = 0;
  std::uint8_t write = 0;
  std::array<CamStep, kCamQueueSlots> steps{};
  std::array<std::int32_t, 3> pos{};    // camera centre, 24.8
  std::array<std::int32_t, 3> delta{};  // movement per unit of length, 24.8
  std::array<std::int32_t, 3> goal{};   // 24.8
  std::int32_t speed = 0;
  std::int32_t min_speed = 0;
  std::int32_t accel = 0;
  std::int32_t falling = 0;    // 1: the step's acceleration is negative
  std::int32_t remaining = 0;  // length left, length << 8 at the start
  std::int32_t half = 0;       // length << 7
  std::int32_t max_speed = 0;
  std::int32_t left_at_max = -1;  // `remaining` when the speed first reached `max_speed`; -1 before

 private:
  void start_step();
};

/// The current camera script, or null.
CamScript* cam_script();
/// Makes a new camera script the current one (queue empty), deletes the previous one after taking it out of
/// the scheduler, and schedules the new one at priority 1.
CamScript* cam_script_create();
/// Takes the script out of the scheduler; with kCamScriptDelete and the current script, forgets and deletes
/// it. A null script is ignored.
void cam_script_destroy(CamScript* script, int flags);
/// Deletes the current camera script without touching the scheduler's other tasks (tests, program exit).
void cam_script_globals_reset();

/// Queues a step to a 3D point given in whole map units (kept in 1.12, kind 1). A null script is ignored.
void cam_script_push_point(CamScript* script, const WholePoint& at, int length, int speed, int accel, int min_speed,
                           int max_speed);
/// Queues a step to the background point (x, y) in map pixels (kind 0). A null script is ignored.
void cam_script_push_bg(CamScript* script, int x, int y, int length, int speed, int accel, int min_speed,
                        int max_speed);
/// Queues a step to the position of the actor in `slot` (kind 1); nothing when the slot is empty.
void cam_script_push_actor(CamScript* script, int slot, int length, int speed, int accel, int min_speed, int max_speed);

/// One frame of a camera move's speed ramp (the camera script's and the world camera's moves): `frames` frames
/// of `speed` come off `remaining`; the speed rises by `accel` a frame while more than `half` remains (always
/// while `falling`) and falls after, stays within `min_speed` and `max_speed` and is held at the top once there;
/// `left_at_max` records what remained when it first got there (-1 before; kept to the field's own width).
template <typename Move>
void camera_speed_ramp(Move& m, std::int32_t frames) {
  const std::int32_t frame_accel = runtime::wrap_mul(frames, m.accel);
  m.remaining = runtime::wrap_sub(m.remaining, runtime::wrap_mul(frames, m.speed));
  if (m.falling != 0) {
    m.speed = runtime::wrap_add(m.speed, frame_accel);
  } else if (m.half >= m.left_at_max && m.speed >= m.max_speed) {
    // At full speed: hold it.
  } else if (m.min_speed >= 0) {
    m.speed = m.remaining > m.half ? runtime::wrap_add(m.speed, frame_accel) : runtime::wrap_sub(m.speed, frame_accel);
  } else if (m.remaining > m.half) {
    m.speed = runtime::wrap_add(m.speed, frame_accel);
  }
  if (m.speed >= m.max_speed) {
    m.speed = m.max_speed;
    if (m.left_at_max == -1) m.left_at_max = static_cast<decltype(m.left_at_max)>(m.remaining);
  }
  if (m.speed < m.min_speed) m.speed = m.min_speed;
}

}  // namespace kv::game::field
