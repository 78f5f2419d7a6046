// The field's text panels: small framed boxes of short text lines in the console's 8 x 8 system font, drawn
// straight into the field's ordering table and sized each frame to what their owner added; the three panels
// that the field core keeps.
#pragma once

#include <cstdint>
#include <string_view>

#include "game/field/core/field_tasks.h"

namespace kv::game::field {

inline constexpr int kTextPanelSlots = 3;
/// Scheduler priority of every shown field window.
inline constexpr int kFieldWindowPriority = 4;
/// Main ordering-table entries: the frames are drawn before the texts.
inline constexpr int kOtSlotPanelFrame = 2072;
inline constexpr int kOtSlotPanelText = 2073;
/// Lines start at line_y 0, 8, ..., 192: later lines of a frame are ignored.
inline constexpr std::int32_t kPanelLastLineY = 192;
/// The step of one line, and the width of one glyph, in pixels.
inline constexpr std::int32_t kPanelLineStep = 8;
/// widest at the start of each frame, and what update adds to it and to line_y.
inline constexpr std::int32_t kPanelStartWidest = 16;
inline constexpr std::int32_t kPanelExtraWidth = 32;
inline constexpr std::int32_t kPanelExtraHeight = 16;
/// The text colours of a line: a label's and a value's.
inline constexpr int kPanelLabelColour = 2;
inline constexpr int kPanelValueColour = 0;

/// A field window: a task with a screen rectangle, scheduled at priority 4 while shown.
class FieldWindow : public Task {
 public:
  FieldWindow() = default;
  /// Removes the window from the scheduler.
  ~FieldWindow() override;
  /// Schedules the window at priority 4 (once, however often it is shown) and sets its rectangle.
  void show(int x, int y, int width, int height);
  /// Removes the window from the scheduler.
  void hide();
  /// Sets the rectangle only.
  void set_rect(int x, int y, int width, int height);
  /// Whether the window is in the scheduler.
  bool shown() const;

  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t width = 0;
  std::int16_t height = 0;
};

/// One text panel: lines added during the owner's frame work are framed and drawn by the panel's update, which
/// then starts the lines over.
class TextPanel : public FieldWindow {
 public:
  /// Rectangle 0, line height 12, text and frame on, empty lines; not scheduled until shown.
  TextPanel() = default;
  /// Sizes the frame to the lines added this frame, draws it in the panel colours and starts the lines over.
  void update() override;

  /// Appends `text` (up to its first zero byte) to the current line; an empty text ends the line. Nothing while
  /// text_on is clear or line_y is past 192.
  void add_line(std::string_view text, int colour);
  /// Draws `text` with its pen starting at (x, y) from the text origin (8 pixels right of and below the
  /// window's corner) into ordering-table entry 2073; returns the pen x after it, from the text origin.
  std::int32_t draw_text(std::int32_t x, std::int32_t y, std::string_view text, int colour);
  /// Draws the frame and background of the rectangle into entry 2072 while text_on and frame_on are set.
  void draw_frame();
  /// line_y 0, pen_x 0, widest 16.
  void reset_lines();

  std::uint8_t line_height = 12;
  std::int32_t text_on = 1;
  std::int32_t frame_on = 1;
  std::int32_t line_y = 0;
  std::int32_t pen_x = 0;
  std::int32_t widest = kPanelStartWidest;
};

/// Makes the three panels of the field core (over any that exist).
void text_panels_create();
/// Deletes the three panels and clears their slots.
void text_panels_destroy();
/// Panel `index` (0-2), or null.
TextPanel* text_panel(int index);

}  // namespace kv::game::field
