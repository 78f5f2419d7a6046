// The battle message window: a short announcement (a spell or killer-move name, an event line) that slides up
// from the bottom edge of the screen, stays about 60 ticks and slides down again. A new announcement while one
// shows is queued and follows once the current one has slid out. At most one window exists at a time.
#pragma once

#include <cstdint>

#include "game/battle/hud/battle_windows.h"

namespace kv::game::battle {

/// Packet pool units (x 40 bytes) of the message window.
inline constexpr int kMessageWindowPackets = 20;
/// The window's resting, hidden and start y, and its height.
inline constexpr std::int16_t kMessageShownY = 192;
inline constexpr std::int16_t kMessageHiddenY = 232;
inline constexpr std::int16_t kMessageHeight = 28;

/// The announcement window (slot 3 = draw).
class MessageWindow : public BWindow {
 public:
  MessageWindow();
  ~MessageWindow() override = default;
  /// Slot 3: slides in, waits, slides out (then closes, deletes itself and shows the queued message); then draws.
  void body() override { draw(); }
  /// The frame's step and packets; the window may be deleted during the call (nothing drawn then).
  void draw();
  /// Set-up as at creation with message n: opens at (160 - w / 2, 232, w, 28) with w = width of n + 24,
  /// counters and queue 0; when w <= 24 closes and deletes the window and clears the pointer.
  void reopen(std::int32_t n);

  std::int32_t message = 0;       // battle message number shown
  std::int32_t shown_frames = 0;  // ticks counted while fully shown
  std::int32_t phase = 0;         // 0 sliding in, 1 shown, 2 sliding out
  std::int32_t queued = 0;        // message to show after this one (0 = none)
};

/// Shows battle message n (nothing for 0): queues it behind a window that exists (which starts sliding out),
/// else creates the window; a message of no width leaves no window.
void show_battle_message(std::int32_t n);
/// The current message window or null.
MessageWindow* message_window();
/// Closes and deletes the message window if any; the pointer becomes null.
void destroy_message_window();

}  // namespace kv::game::battle
