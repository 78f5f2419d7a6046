// The notice: a one-line banner that slides in at the top or the bottom of the field screen with a text in a
// message window over a tab graphic, optionally with an icon that flips in, and slides out when the text is done
// or it is dismissed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "game/field/core/field_tasks.h"

namespace kv::game::field {

/// Notice states.
enum NoticeState : std::int32_t {
  kNoticeIdle = 0,
  kNoticeDelay = 1,
  kNoticeSlidingIn = 2,
  kNoticeShown = 3,
  kNoticeSlidingOut = 4,
};

/// The notice task (priority 0). One instance at a time.
class Notice : public Task {
 public:
  Notice();
  ~Notice() override;
  void update() override;

  /// Starts showing a text (copied) in message window `window`; the tab's x.
  int show(std::span<const std::uint8_t> text, int icon, int window, int top);
  /// The state before the call: delay -> idle, sliding in -> sliding out, shown -> dismiss requested.
  int dismiss();
  /// The text it shows: the bytes given to `show` up to the text's end, then a closing zero.
  [[nodiscard]] std::span<const std::uint8_t> text() const { return text_; }
  /// The tab graphics (icon, countdown gleam and sparkle, tab) into ordering-table entries 2064 and 2065;
  /// nothing without the render context or the system sprite table.
  void draw();

  std::int32_t timer = 0;
  std::int32_t counter_a = 0;
  std::int32_t counter_b = 0;
  std::int32_t state = kNoticeIdle;
  std::int32_t window = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t icon = 0;
  std::int32_t text_width = 0;
  std::int32_t countdown_phase = 0;
  std::int32_t top = 0;
  std::uint8_t dismiss_requested = 0;

 private:
  int tab_y() const;

  std::vector<std::uint8_t> text_;
};

/// The notice, or null.
Notice* field_notice();

/// The width of a notice text in pixels: (glyph width + 1) per glyph in the current field font, member names of
/// 0x400C, ruby text skipped, other control units stepped over.
int notice_text_width(std::span<const std::uint8_t> text);

}  // namespace kv::game::field
