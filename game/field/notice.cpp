// The notice: the least of it until its tab graphics and text measurement are built. Its states, timers and
// message window run as the real notice's do; nothing of the tab is drawn and the text measures 0 pixels.
#include "game/field/notice.h"

#include <algorithm>
#include <cstddef>

#include "game/field/field_context.h"
#include "game/field/msg_system.h"

namespace kv::game::field {
namespace {

constexpr int kDelayFrames = 16;
constexpr int kSlideFrames = 10;
constexpr int kTopX = 8;
constexpr int kBottomXWithIcon = 274;
constexpr int kBottomX = 290;
constexpr int kTopWindowXWithIcon = 24;
constexpr int kTopWindowY = 8;
constexpr int kBottomWindowY = 191;
constexpr int kWindowExtraWidth = 18;
constexpr int kOffscreenTopY = -25;
constexpr int kOffscreenBottomY = 224;
constexpr std::size_t kMaxNoticeText = 4096;

Notice*& notice_instance() {
  static Notice* instance = nullptr;
  return instance;
}

// Keeps -1 away from msg_windows_free, where it would free all 20 windows.
bool valid_window(int n) { return n >= 0 && n < kMsgWindowCount; }

}  // namespace

Notice::Notice() {
  notice_instance() = this;
  field_task_add(this, 0);
}

Notice::~Notice() {
  field_task_remove(this);
  // A newer notice may have taken over the pointer; deleting the older one must not clear it.
  if (notice_instance() == this) notice_instance() = nullptr;
}

Notice* field_notice() { return notice_instance(); }

// The timer gives the height: at the top, timer 5 gives 16 - 23 = -7 and timer 10 gives 33 - 23 =
// 10; at the bottom, timer 5 gives 226 - 16 = 210.
int Notice::tab_y() const {
  if (top != 0) return timer == 0 ? -31 : timer * 33 / 10 - 23;
  return timer == 0 ? 193 : 226 - timer * 33 / 10;
}

int Notice::show(std::span<const std::uint8_t> text, int icon_arg, int window_arg, int top_arg) {
  state = kNoticeDelay;
  timer = 0;
  countdown_phase = 0;
  dismiss_requested = 0;
  icon = icon_arg;
  window = window_arg;
  top = top_arg;
  if (valid_window(window)) msg_windows_free(window);
  // The copy stops at the first zero, the span's end or 4096 bytes; the zero pushed below ends it
  // in each case.
  const std::size_t limit = std::min(text.size(), kMaxNoticeText);
  std::size_t end = 0;
  while (end < limit && text[end] != 0) ++end;
  text_.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end));
  text_.push_back(0);
  // Glyph widths come with the field fonts; until then a text measures nothing.
  text_width = 0;
  if (top != 0) {
    x = kTopX;
  } else {
    x = (icon != 0 ? kBottomXWithIcon : kBottomX) - text_width;
  }
  y = tab_y();
  return x;
}

// Returns the state it found. A waiting notice goes idle at once; one sliding in turns back with
// its timer kept, so from timer 4 it has 4 frames left. A shown one is only flagged, and update
// starts its exit.
int Notice::dismiss() {
  const int before = state;
  if (state == kNoticeDelay) {
    state = kNoticeIdle;
  } else if (state == kNoticeSlidingIn) {
    state = kNoticeSlidingOut;
  } else if (state == kNoticeShown) {
    dismiss_requested = 1;
  }
  return before;
}

void Notice::update() {
  const int frames = std::max(0, field_context().frames_this_tick);
  counter_a += frames;
  counter_b += frames;
  switch (state) {
    case kNoticeDelay:
      timer += frames;
      if (timer >= kDelayFrames) {
        timer = 0;
        state = kNoticeSlidingIn;
      }
      break;
    case kNoticeSlidingIn:
      timer += frames;
      if (timer >= kSlideFrames) {
        // A long tick can overshoot; the clamp rests the tab at its end position and leaves the
        // slide out its full 10 frames.
        timer = kSlideFrames;
        counter_a = 0;
        state = kNoticeShown;
        if (valid_window(window)) {
          msg_windows_free(window);
          const int wx = top != 0 ? (icon != 0 ? kTopWindowXWithIcon : kTopX) : kBottomX - text_width;
          const int wy = top != 0 ? kTopWindowY : kBottomWindowY;
          // Negative arguments mean pixels: x 24 goes in as -24, and a text width of 0 as -18, an
          // 18-pixel window.
          if (msg_window_open_if_free(msg_system(), -wx, -wy, -(text_width + kWindowExtraWidth), 1, text_, window) !=
              0) {
            MsgWindow* w = msg_window(window);
            w->fade_in_glyphs = 1;
            w->prompt_arrow = 0;
            w->frame_flag = 0;
            w->background_flag = 0;
            // Without keep-open the window would close by itself once idle, leaving the exit move
            // nothing to push.
            w->keep_open = 1;
            if (icon == 0) w->timer = 0;
          }
        }
      }
      y = tab_y();
      break;
    case kNoticeShown: {
      // Slot 20 does not exist, so a notice without a window reads as kMsgNoWindow and starts to
      // leave; -1 would query all the windows instead.
      const int s = msg_window_state(valid_window(window) ? window : kMsgWindowCount);
      if (s == kMsgTimedWait && countdown_phase == 0) {
        counter_b = 0;
        countdown_phase = 1;
      }
      if (dismiss_requested != 0 || s == kMsgNoWindow || s == kMsgIdle) {
        if (MsgWindow* w = msg_window(window)) {
          if (top != 0) {
            w->push_move(icon != 0 ? kTopWindowXWithIcon : kTopX, kOffscreenTopY, kSlideFrames);
          } else {
            w->push_move(kBottomX - text_width, kOffscreenBottomY, kSlideFrames);
          }
        }
        // The timer still holds 10 from the slide in, and the slide out counts it down.
        state = kNoticeSlidingOut;
      }
      break;
    }
    case kNoticeSlidingOut:
      timer -= frames;
      // On the tick that ends the slide, y keeps its last value and the window is freed.
      if (timer >= 1) {
        y = tab_y();
      } else {
        if (valid_window(window)) msg_windows_free(window);
        state = kNoticeIdle;
      }
      break;
    default:
      break;
  }
}

}  // namespace kv::game::field
