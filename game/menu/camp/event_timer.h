// The event timer (a 300-second clock started by map scripts), its overlay over the timed item-creation menu,
// and the camp menu's services behind the field VM (party values reached through the menu's accessors).
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::game::menu {

struct WidgetDraw;

// ---- Event timer ----

/// Seconds the event timer counts down from.
inline constexpr int kEventTimerSeconds = 300;
/// The start value of a timer that is off.
inline constexpr int kEventTimerOff = -1;

/// Starts the timer at a play-time second (-1 stops it).
void set_event_timer_start(int second);
/// The play-time second at which the timer started; -1 when off.
int event_timer_start();
/// 300 when the timer is off; else 300 - (play seconds - start), not below 0.
int event_timer_seconds_left();

// ---- Overlay ----

/// Where the overlay is drawn while a timed menu runs.
struct EventTimerOverlayPos {
  std::int32_t x = 16;
  std::int32_t y = 164;
};

/// Makes the overlay's position record (16, 164); the overlay is active while it exists.
void event_timer_overlay_make();
/// Frees the position record; the overlay draws nothing from now on.
void event_timer_overlay_free();
/// The position record, or null when the overlay is not active.
const EventTimerOverlayPos* event_timer_overlay_pos();

/// Makes the position record on construction when `active`, frees it on destruction.
class EventTimerOverlayScope {
 public:
  explicit EventTimerOverlayScope(bool active);
  ~EventTimerOverlayScope();
  EventTimerOverlayScope(const EventTimerOverlayScope&) = delete;
  EventTimerOverlayScope& operator=(const EventTimerOverlayScope&) = delete;

 private:
  bool active_;
};

/// The panel frame hook of every camp-menu kind: with a running menu whose window list has a focus and an
/// active overlay, starts the timer when flag bit 19 is set, then draws the time left, the counter (script
/// global at byte 56) and their bars into cell 8 of the draw record.
void event_timer_overlay(WidgetDraw& draw);

/// Text in the 8 x 8 menu font, one sprite per character advancing by 8, then a draw-mode packet for texture
/// page 22; all into cell 8 of the draw record's table.
void overlay_small_text(WidgetDraw& draw, int x, int y, std::string_view text, int colour_row);

/// The two values the overlay shows, as a plain record (its bars are derived from them).
struct EventTimerOverlayValues {
  std::int32_t seconds_left = kEventTimerSeconds;
  std::int32_t counter = 0;
  std::int32_t time_bar = 80;    // pixels of the time bar (left x 80 / 300)
  std::int32_t counter_bar = 0;  // pixels of the counter bar (value x 80 / 100)
};
/// Starts the timer when flag bit 19 is set and it is off, then computes the overlay's values.
EventTimerOverlayValues event_timer_overlay_values();

// ---- Services behind the field VM ----

/// The specialty level of the member in party slot 0-7; -1 when the slot is empty.
int party_specialty_level(int slot, int specialty);
/// The party-wide level of super specialty 6.
int party_super_specialty6();
/// Clears the bond values of the member in the slot (stats byte 59 and the u16 at byte 206) when it holds one.
void party_clear_bond(int slot);

/// Puts the event timer and the VM party services into the field's hooks.
void install_event_timer_hooks();

/// Timer off, no overlay record (tests).
void event_timer_state_reset();

}  // namespace kv::game::menu
