// The screen fade: the least of it until its wipes, irises and captured-screen dissolves are built. Steps run
// their frames in order and leave the hold they ask for; fades to and from black or white draw their flat
// full-screen rectangle, the other modes draw nothing.
#include "game/field/screen_fade.h"

#include <algorithm>

#include "game/field/field_context.h"
#include "game/field/field_program.h"
#include "game/field/msg_system.h"
#include "psyq/gpu_library.h"

namespace kv::game::field {
namespace {

// Runs full-screen fades as a field task fed by a ring of steps. push writes at write_index, while
// update advances the step at read_index and retires it once its frames have passed. Equal indices
// mean an empty ring; then a pending capture or the hold left by the last step decides what is
// shown. The static tile routines need only the render context, so they work without a ScreenFade
// instance.
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr std::uint32_t kRectCommand = 0x60000000u;  // monochrome rectangle of any size
constexpr std::uint32_t kSemiTransparentBit = 0x02000000u;
constexpr std::uint32_t kDrawModeBase = 0xE1000200u;
constexpr int kModeDissolve = 41;
constexpr int kFullGrey = 255;
constexpr int kDissolveTintMax = 128;

// Returned by reference so that the constructor and destructor can assign the pointer itself.
ScreenFade*& fade_instance() {
  static ScreenFade* instance = nullptr;
  return instance;
}

FadeTintHook& tint_hook_slot() {
  static FadeTintHook hook = nullptr;
  return hook;
}

int ring_next(int i) { return (i + 1) % kFadeRingSize; }

}  // namespace

ScreenFade::ScreenFade() {
  fade_instance() = this;
  field_task_add(this, 1);
}

ScreenFade::~ScreenFade() {
  field_task_remove(this);
  // The test keeps the destruction of an older instance from clearing the pointer to a newer one.
  if (fade_instance() == this) fade_instance() = nullptr;
}

ScreenFade* screen_fade() { return fade_instance(); }

void set_fade_tint_hook(FadeTintHook hook) { tint_hook_slot() = hook; }
FadeTintHook fade_tint_hook() { return tint_hook_slot(); }

int ScreenFade::push(int mode, int frames, int x, int y) {
  // Filling the last place would make the indices equal, which reads as empty. With read_index 0
  // and write_index 7 the next place is 0, so the push is refused.
  if (ring_next(write_index) == read_index) return 0;
  FadeStep& step = steps[write_index];
  step.mode = static_cast<std::int16_t>(mode);
  step.frames = static_cast<std::int16_t>(frames);
  step.progress = 0;
  step.queued = 1;
  step.x = static_cast<std::int16_t>(x);
  step.y = static_cast<std::int16_t>(y);
  write_index = static_cast<std::uint8_t>(ring_next(write_index));
  return 1;
}

// The walk starts at the step now running, so that one counts as queued too. From 6 to 1 it visits
// 6, 7 and 0.
bool ScreenFade::busy(int mode) const {
  for (int i = read_index; i != write_index; i = ring_next(i)) {
    if (mode == -1 || steps[static_cast<std::size_t>(i)].mode == mode) return true;
  }
  return false;
}

void ScreenFade::capture() { capture_state = 1; }

void ScreenFade::draw_tile(int grey, bool semi_transparent, int blend, int entry) {
  draw_colour_tile(grey, grey, grey, semi_transparent, blend, entry);
}

void ScreenFade::draw_colour_tile(int r, int g, int b, bool semi_transparent, int blend, int entry) {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || render->current_buffer == nullptr) return;
  auto* rect = static_cast<psyq::GpuPacketOf<3>*>(render->alloc(sizeof(psyq::GpuPacketOf<3>)));
  if (rect == nullptr) return;
  rect->head.count = 3;
  rect->words[0] = kRectCommand | (semi_transparent ? kSemiTransparentBit : 0u) |
                   (static_cast<std::uint32_t>(b & 0xFF) << 16) | (static_cast<std::uint32_t>(g & 0xFF) << 8) |
                   static_cast<std::uint32_t>(r & 0xFF);
  rect->words[1] = 0;  // (0, 0)
  // Height goes in the upper half and width in the lower: 240 and 320 give 0x00F00140.
  rect->words[2] = (static_cast<std::uint32_t>(kScreenHeight) << 16) | static_cast<std::uint32_t>(kScreenWidth);
  render->link(entry, &rect->head);
  auto* mode = static_cast<psyq::GpuPacketOf<1>*>(render->alloc(sizeof(psyq::GpuPacketOf<1>)));
  if (mode == nullptr) return;
  mode->head.count = 1;
  // The blend mode sits in bits 5 and 6, so blend 2 gives 0xE1000240. On the console's GPU 1 adds
  // the rectangle to the picture and 2 subtracts it.
  mode->words[0] = kDrawModeBase | (static_cast<std::uint32_t>(blend & 3) << 5);
  // Linked after the rectangle, so it is processed first.
  render->link(entry, &mode->head);
}

void ScreenFade::update() {
  const FieldContext& ctx = field_context();
  // Runs ahead of the early returns below, so the tint is passed on even when the ring is empty or
  // the steps are paused.
  if (tint_hook_slot() != nullptr) {
    const BgTint& tint = field_bg_tint();
    tint_hook_slot()(tint.r, tint.g, tint.b, tint.on);
  }
  if (read_index == write_index) {
    // A capture takes precedence over the hold. State 1 zeroes the message tint once and becomes
    // 2, which lasts until a step runs.
    if (capture_state == 1) {
      if (MsgSystem* msg = msg_system()) {
        msg->tint = {0, 0, 0};
        msg->tint_on = 1;
      }
      capture_state = 2;
    } else if (capture_state == 2) {
      // The captured still is not kept yet: nothing to draw.
    } else if (hold == kFadeHoldWhite) {
      draw_tile(kFullGrey, false, 0, kOtSlotFade);
    } else if (hold == kFadeHoldBlack) {
      draw_tile(0, false, 0, kOtSlotFade);
      if (FieldRenderContext* render = field_render_context()) render->set_clear_colour(0, 0, 0);
      psyq::set_display_enabled(0);
    }
    return;
  }
  // While this is nonzero the current step keeps its progress and nothing is drawn for it.
  if (ctx.menu_closed != 0) return;

  // A black hold switches the display off, so a step has to switch it on again before its picture
  // can be seen.
  psyq::set_display_enabled(1);
  hold = kFadeHoldNone;
  FadeStep& step = steps[read_index];
  const int frames_now = std::max(0, ctx.frames_this_tick);
  // Clamped to the step's length: 14 of 16 plus 4 frames gives 16, which keeps the grey levels
  // below within 0 to 255.
  step.progress = static_cast<std::int16_t>(std::min<int>(step.progress + frames_now, step.frames));
  const int d = step.frames == 0 ? 1 : step.frames;
  // Odd modes subtract grey and so work with black; even modes add it and work with white.
  const int blend = (step.mode & 1) != 0 ? 2 : 1;
  switch (step.mode) {
    case 1:
    case 2:
      // Modes 1 and 2 start at full strength and fade out: after 4 of 16 frames the grey is 255 -
      // 63 = 192.
      draw_tile(static_cast<std::uint8_t>(kFullGrey - step.progress * kFullGrey / d), true, blend, kOtSlotFade);
      break;
    case 3:
    case 4:
      // Modes 3 and 4 rise to full strength. With 0 frames progress stays 0, so the full grey has
      // to be given directly.
      draw_tile(step.frames == 0 ? kFullGrey : step.progress * kFullGrey / step.frames, true, blend, kOtSlotFade);
      break;
    case kModeDissolve: {
      const int u = step.progress * kDissolveTintMax / d;
      if (MsgSystem* msg = msg_system()) {
        const auto v = static_cast<std::uint8_t>(u);
        msg->tint = {v, v, v};
        msg->tint_on = 1;
      }
      // The first update after a capture leaves before the retirement test, so even a step that is
      // already complete stays queued for one more update.
      if (capture_state == 1) {
        capture_state = 0;
        return;
      }
      break;
    }
    default:
      // Waits, wipes and irises draw nothing yet.
      break;
  }
  if (step.progress >= step.frames) {
    field_context().ot_enabled = 1;
    const int mode = step.mode;
    read_index = static_cast<std::uint8_t>(ring_next(read_index));
    // Only the last queued step leaves a hold, so a following step takes over directly. The bit
    // test picks modes 3 and 4 but not 1, 2 or 41; mode 0 is excluded separately because -1 has
    // that bit set.
    if (read_index == write_index && mode != 0 && ((mode - 1) & 2) != 0) {
      if ((mode & 1) == 0) {
        hold = kFadeHoldWhite;
      } else {
        hold = kFadeHoldBlack;
        psyq::set_display_enabled(0);
      }
    }
  }
  capture_state = 0;
}

}  // namespace kv::game::field
