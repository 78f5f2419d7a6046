#include "game/battle/hud/message_window.h"

#include <memory>

namespace kv::game::battle {

namespace {

// The window that shows; at most one. Never destroyed at process exit (its pool may be gone by then); the HUD's
// deletion and the window's own slide-out delete it.
std::unique_ptr<MessageWindow>& current_window() {
  static auto* window = new std::unique_ptr<MessageWindow>;
  return *window;
}

constexpr std::int32_t kNoWidth = 24;  // frame margins alone: the message has no width
constexpr std::int32_t kShowTicks = 60;
constexpr std::int32_t kSlideSpeed = 3;  // pixels per tick

}  // namespace

MessageWindow::MessageWindow() : BWindow(kMessageWindowPackets) {}

void MessageWindow::reopen(std::int32_t n) {
  message = n;
  const std::int32_t w = battle_message_width(n) + kNoWidth;
  // Opening an open window again would register it twice in the task table and the window slots.
  if (is_open != 0) close();
  open(static_cast<std::int16_t>(160 - w / 2), kMessageHiddenY, static_cast<std::int16_t>(w), kMessageHeight);
  shown_frames = 0;
  phase = 0;
  queued = 0;
  if (w <= kNoWidth) {
    close();
    if (current_window().get() == this) current_window().reset();  // deletes this window
  }
}

void MessageWindow::draw() {
  const BattleGlobals& g = battle_globals();
  const std::int32_t t = g.ticks;
  if ((g.flags & kFlagPaused) == 0) {
    switch (phase) {
      case 0:
        y = static_cast<std::int16_t>(y - kSlideSpeed * t);
        if (y <= kMessageShownY) {
          y = kMessageShownY;
          phase = 1;
        }
        break;
      case 1:
        shown_frames += t;
        if (shown_frames > kShowTicks || g.state > kStateFight) phase = 2;
        break;
      case 2: {
        y = static_cast<std::int16_t>(y + kSlideSpeed * t);
        if (y > kMessageHiddenY - 1) {
          const std::int32_t next = queued;
          close();
          // Deletes this window: nothing of it may be touched below.
          if (current_window().get() == this) current_window().reset();
          if (next != 0) show_battle_message(next);
          return;
        }
        break;
      }
      default:
        break;
    }
  }
  push_screen_area();
  draw_message(4, 0, message, 0);
  push_clip();
  draw_frame();
}

void show_battle_message(std::int32_t n) {
  if (n == 0) return;
  if (MessageWindow* w = current_window().get()) {
    if (w->phase < 2) w->phase = 2;
    w->queued = n;
    return;
  }
  current_window() = std::make_unique<MessageWindow>();
  current_window()->reopen(n);
}

MessageWindow* message_window() { return current_window().get(); }

void destroy_message_window() { current_window().reset(); }

}  // namespace kv::game::battle
