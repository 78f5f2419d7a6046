// The camera script: queued camera steps moved frame by frame with a speed ramp, driving the background
// renderer's camera target.
#include "game/field/world/cam_script.h"

#include <memory>
#include <span>

#include "game/field/core/field_context.h"
#include "game/field/core/field_view.h"
#include "game/field/core/map_loading.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/bg_renderer.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

namespace {

using runtime::console_div;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_shl;
using runtime::wrap_sub;

// Fixed-point shifts: positions are 24.8 map pixels (a step's length and its half count 256ths and 128ths of
// a unit, kCamLengthShift and kCamHalfShift), and script points are whole map units turned into 1.12.
constexpr unsigned kPosShift = 8;

// The screen's centre relative to its top-left corner: 160 across, 112 or 120 down by the view height.
constexpr std::int32_t kHalfScreenWidth = 160;
constexpr std::int32_t kHalfView224 = 112;
constexpr std::int32_t kHalfView240 = 120;
// A point step aims this many pixels above the projected point.
constexpr std::int32_t kPointLift = 16;

// Script globals: the camera actor's slot (s16), -1 for none.
constexpr std::size_t kCameraActorSlot = 14;
constexpr std::uint16_t kNoCameraActor = 0xFFFF;

std::unique_ptr<CamScript>& current_script() {
  static std::unique_ptr<CamScript> script;
  return script;
}

}  // namespace

// ---- Camera script ----

CamScript::CamScript() = default;

bool CamScript::busy() const { return read != write; }

void CamScript::clear() {
  read = write = 0;
  remaining = 0;
}

bool CamScript::push_raw(const CamStep& step) {
  const auto next = static_cast<std::uint8_t>((write + 1) % kCamQueueSlots);
  if (next == read) return false;
  steps[write % kCamQueueSlots] = step;
  write = next;
  return true;
}

void CamScript::restart() {
  clear();
  pos = {};
  delta = {};
  goal[2] = 0;
  field_task_add(this, kCamScriptPriority);
}

void CamScript::start_step() {
  BgRenderer* renderer = bg_renderer();
  const CamStep& step = steps[read % kCamQueueSlots];
  const std::int32_t length = step.length;

  speed = step.speed;
  min_speed = step.min_speed != 0 ? step.min_speed : step.speed;
  accel = step.accel;
  falling = step.accel < 0 ? 1 : 0;
  left_at_max = -1;
  half = wrap_shl(length, kCamHalfShift);
  remaining = wrap_shl(length, kCamLengthShift);
  max_speed = step.max_speed;

  // The movement starts from the screen's centre over the current view.
  const std::int32_t half_view = renderer->view_224 != 0 ? kHalfView224 : kHalfView240;
  int origin_x = 0;
  int origin_y = 0;
  renderer->screen_origin(origin_x, origin_y);
  pos = {wrap_shl(origin_x + kHalfScreenWidth, kPosShift), wrap_shl(origin_y + half_view, kPosShift), 0};

  const BlockView head = field_map_view();
  std::int32_t goal_x = step.goal[0];
  std::int32_t goal_y = step.goal[1];
  if (step.kind == kCamStepPoint) {
    renderer->follow_height = step.goal[1];
    const std::int32_t centre_x = head.u16(bg_head::kCentreWidth) >> 1;
    const std::int32_t centre_y = head.u16(bg_head::kCentreHeight) >> 1;
    const std::int32_t distance = head.u16(view_head::kProjectionDistance);
    const FieldProjection seen =
        field_project(fx_point(step.goal[0], step.goal[1], step.goal[2]), distance, centre_x, centre_y);
    goal_x = seen.x;
    goal_y = wrap_sub(seen.y, kPointLift);
  }

  // Keep the view inside the background; the upper limits win for a background smaller than the view.
  const std::int32_t bg_x = head.s32(bg_head::kOriginX);
  const std::int32_t bg_y = head.s32(bg_head::kOriginY);
  const std::int32_t bg_w = head.u16(bg_head::kWidth);
  const std::int32_t bg_h = head.u16(bg_head::kHeight);
  const std::int32_t low_x = wrap_add(bg_x, kHalfScreenWidth);
  const std::int32_t low_y = wrap_add(bg_y, half_view);
  const std::int32_t high_x = wrap_sub(wrap_add(bg_x, bg_w), kHalfScreenWidth);
  const std::int32_t high_y = wrap_sub(wrap_add(bg_y, bg_h), half_view);
  if (goal_x < low_x) goal_x = low_x;
  if (goal_y < low_y) goal_y = low_y;
  if (goal_x > high_x) goal_x = high_x;
  if (goal_y > high_y) goal_y = high_y;
  goal = {wrap_shl(goal_x, kPosShift), wrap_shl(goal_y, kPosShift), 0};

  const std::int32_t divisor = length != 0 ? length : 1;
  for (std::size_t i = 0; i < 3; ++i) delta[i] = console_div(wrap_sub(goal[i], pos[i]), divisor);
}

void CamScript::update() {
  const std::int32_t frames = field_context().frames_this_tick;
  if (frames == 0 || !busy()) return;

  if (remaining <= 0) {
    // The view origin comes from the background: without a renderer the queue waits.
    if (bg_renderer() == nullptr) return;
    start_step();
    field_context().script_globals.set_u16(kCameraActorSlot, kNoCameraActor);
  }

  camera_speed_ramp(*this, frames);

  std::int32_t target_x = 0;
  std::int32_t target_y = 0;
  if (remaining <= 0) {
    target_x = sra(goal[0], kPosShift);
    target_y = sra(goal[1], kPosShift);
    read = static_cast<std::uint8_t>((read + 1) % kCamQueueSlots);
  } else {
    const std::int32_t moved = wrap_mul(frames, speed);
    pos[0] = wrap_add(pos[0], sra(wrap_mul(delta[0], moved), kPosShift));
    pos[1] = wrap_add(pos[1], sra(wrap_mul(delta[1], moved), kPosShift));
    target_x = sra(pos[0], kPosShift);
    target_y = sra(pos[1], kPosShift);
  }

  if (BgRenderer* renderer = bg_renderer()) {
    renderer->target_x = static_cast<std::uint16_t>(target_x);
    renderer->target_y = static_cast<std::uint16_t>(target_y);
    renderer->apply_scroll();
  }
}

CamScript* cam_script() { return current_script().get(); }

CamScript* cam_script_create() {
  std::unique_ptr<CamScript>& current = current_script();
  if (current) field_task_remove(current.get());
  current = std::make_unique<CamScript>();
  field_task_add(current.get(), kCamScriptPriority);
  return current.get();
}

void cam_script_destroy(CamScript* script, int flags) {
  if (script == nullptr) return;
  field_task_remove(script);
  std::unique_ptr<CamScript>& current = current_script();
  if ((flags & kCamScriptDelete) != 0 && current.get() == script) current.reset();
}

void cam_script_globals_reset() {
  std::unique_ptr<CamScript>& current = current_script();
  if (current) field_task_remove(current.get());
  current.reset();
}

// ---- Pushing steps ----

void cam_script_push_point(CamScript* script, const WholePoint& at, int length, int speed, int accel, int min_speed,
                           int max_speed) {
  if (script == nullptr) return;
  // A point step's goal words hold the point in 1.12 (a background step's hold map pixels).
  const FxPoint goal = from_whole(at);
  script->push_raw(
      CamStep{{goal.x.raw, goal.y.raw, goal.z.raw}, length, speed, accel, min_speed, max_speed, kCamStepPoint});
}

void cam_script_push_bg(CamScript* script, int x, int y, int length, int speed, int accel, int min_speed,
                        int max_speed) {
  if (script == nullptr) return;
  script->push_raw(CamStep{{x, y, 0}, length, speed, accel, min_speed, max_speed, kCamStepBackground});
}

void cam_script_push_actor(CamScript* script, int slot, int length, int speed, int accel, int min_speed,
                           int max_speed) {
  if (script == nullptr) return;
  const Actor* actor = actor_by_slot(slot);
  if (actor == nullptr) return;
  script->push_raw(CamStep{{actor->position[0], actor->position[1], actor->position[2]},
                           length,
                           speed,
                           accel,
                           min_speed,
                           max_speed,
                           kCamStepPoint});
}

}  // namespace kv::game::field
