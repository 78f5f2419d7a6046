// The field's message windows: the MsgSystem task with its 20 window slots, the window records and the calls
// through which scripts, notices and panels open, query, move and close them. The least of the windows until
// their text reveal and drawing are built: a window takes its texts at once (nothing is revealed or drawn), so
// it stands idle right after it opens; without keep-open it then closes by itself, as at the end of its text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "game/field/field_tasks.h"

namespace kv::game::field {

inline constexpr int kMsgWindowCount = 20;
/// Pixels of one text line (13, 18 for a line carrying ruby).
inline constexpr int kMsgLineHeight = 13;
/// A window has at most this many line slots.
inline constexpr int kMsgMaxLineSlots = 16;
/// Ring sizes: 15 texts and 7 moves fit (one place stays empty).
inline constexpr int kMsgTextQueue = 16;
inline constexpr int kMsgMoveQueue = 8;
/// The text area in video memory, in 8-pixel cells: 31 across, 19 down.
inline constexpr int kMsgCellsAcross = 31;
inline constexpr int kMsgCellsDown = 19;
/// Closing (and opening) takes this many frames.
inline constexpr int kMsgCloseFrames = 10;

/// Window states; msg_window_state answers one of these, or -1 for a missing window.
enum MsgWindowState : std::int32_t {
  kMsgNoWindow = -1,
  kMsgIdle = 1,
  kMsgOpening = 2,
  kMsgPause = 3,
  kMsgRevealing = 4,
  kMsgScrolling = 5,
  kMsgWaitButton = 6,
  kMsgWaitPage = 7,
  kMsgTimedWait = 8,
  kMsgClosing = 9,
  kMsgDead = 10,
};

/// A rectangle of 16-bit values (pixels, or cells and lines where a call says so).
struct MsgRect {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t w = 0;
  std::int16_t h = 0;
};

/// Where a window line lies on screen (MsgWindow::line_geometry).
struct MsgLineGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

/// One line slot of a window: what the line geometry reads.
struct MsgLine {
  /// The x in pixels after the revealed glyphs.
  std::int16_t revealed_width = 0;
  /// The glyphs' y offset within the line.
  std::int16_t y_offset = 0;
  std::int16_t height = kMsgLineHeight;
};

/// One queued move of a window.
struct MsgMove {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int16_t duration = 0;
  std::int16_t elapsed = 0;
};

/// The text options read once at start (instant text, auto-advance delay in frames, 0 = off).
struct TextOptions {
  std::uint8_t instant_text = 0;
  std::int32_t auto_advance_frames = 0;
};
TextOptions& text_options();

/// One message window. Its flags are plain fields that the VM services and the other field parts set.
class MsgWindow {
 public:
  MsgWindow();

  /// Sets the rectangle (pixels), queues the text and makes the line slots (height / line height, rounded
  /// up, at most 16). The window then stands idle: nothing is revealed.
  void set_rect(int x, int y, int w, int h, std::span<const std::uint8_t> text);
  /// Appends a text (copied up to its terminating zero); false when the queue already holds 15.
  bool queue_text(std::span<const std::uint8_t> text);
  /// Starts closing (state 9, timer 0) unless already closing or dead.
  void close();
  /// Appends a move to pixel position (x, y) over the given frames; ignored when 7 are queued.
  void push_move(int x, int y, int frames);
  /// Line `line` counted from the first line: position (x + 8, y + scroll + the lines above + the line's y
  /// offset + 8), the width after its revealed glyphs and its height. False (out unchanged) when the window
  /// has no line slots.
  bool line_geometry(int line, MsgLineGeometry& out) const;
  /// Stores the anchor flag; it has no further effect.
  void set_anchor(int anchor) { this->anchor = static_cast<std::uint8_t>(anchor); }
  void set_clip_rect(const MsgRect& rect) { clip_override_rect = rect; }
  const MsgRect& clip_rect() const { return clip_override_rect; }
  /// The window's state: 4 when idle with text still queued; -1 for null.
  static int state(const MsgWindow* window);
  /// The number of queued texts.
  int queued_texts() const;
  /// The frame's work (moves, taking queued texts, closing).
  void update();

  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t width = 0;
  std::int16_t text_height = 0;
  std::int16_t move_start_x = 0;
  std::int16_t move_start_y = 0;
  MsgRect shown{};
  std::array<std::array<std::uint8_t, 4>, 4> bg_colours{};
  std::uint8_t justify = 1;
  std::uint8_t speed_index = 0;
  std::uint8_t semi_transparent = 1;
  std::uint8_t window_state = kMsgIdle;
  std::int16_t timer = 0;
  std::int16_t scroll_offset = 0;
  std::int16_t first_line = 0;
  std::uint8_t frame_flag = 1;
  std::uint8_t background_flag = 1;
  std::int32_t line_height = kMsgLineHeight;
  std::vector<MsgLine> lines;
  // Behaviour flags.
  std::uint8_t keep_open = 0;
  std::uint8_t cancel_closes = 0;
  std::uint8_t fade_in_glyphs = 0;
  std::uint8_t prompt_arrow = 1;
  std::uint8_t next_line = 1;
  std::uint8_t forced_advance = 0;
  std::uint8_t advance_enabled = 1;
  std::uint8_t anchor = 0;
  std::uint8_t wrap = 1;
  std::uint8_t clip_override = 0;
  MsgRect clip_override_rect{};
  std::uint16_t auto_advance_counter = 0;
  /// Called when the closing ends (null by default).
  void (*close_hook)(MsgWindow& window) = nullptr;

 private:
  void move_step(int frames);

  std::array<std::vector<std::uint8_t>, kMsgTextQueue> texts_{};
  std::uint8_t text_read_ = 0;
  std::uint8_t text_write_ = 0;
  std::array<MsgMove, kMsgMoveQueue> moves_{};
  std::uint8_t move_read_ = 0;
  std::uint8_t move_write_ = 0;
};

/// The message-window task (priority 4). One instance at a time; it frees every window when it goes.
class MsgSystem : public Task {
 public:
  MsgSystem();
  ~MsgSystem() override;
  void update() override;

  /// Opens (or queues text into) window n with the default rectangle.
  void open_default(std::span<const std::uint8_t> text, int n, int keep);
  /// Starts closing window n; the window, or null when there is none.
  MsgWindow* close_window(int n);
  /// Re-sizes window n's text area for w cells and h lines (units as at creation; w within 6 to 40).
  void realloc_cells(int n, int w, int h);
  /// The map's text block (the map hook hands it over at every map load).
  void set_text_block(std::span<std::uint8_t> block) { text_block = block; }

  /// The default rectangle of open_default, in creation units (cells and lines).
  MsgRect default_rect{1, 2, 24, 4};
  /// The colour tint of every window (128 = unchanged) and its switch.
  std::array<std::uint8_t, 3> tint{};
  std::uint8_t tint_on = 0;
  std::span<std::uint8_t> text_block;
};

/// The message system, or null.
MsgSystem* msg_system();
/// Window n, or null (n outside 0-19 or the slot empty).
MsgWindow* msg_window(int n);
/// Creates window n over whatever the slot holds; units: x, y cells (negative: minus pixels), w cells (0-5:
/// 6, over 40: 40, negative: minus pixels), h lines (negative: minus pixels). Windows 0-4 dismiss the
/// notice. 1; 0 for n outside 0-19.
int msg_window_create(MsgSystem* system, int x, int y, int w, int h, std::span<const std::uint8_t> text, int n);
/// msg_window_create when slot n is empty, else 0.
int msg_window_open_if_free(MsgSystem* system, int x, int y, int w, int h, std::span<const std::uint8_t> text, int n);
/// Appends the text to window n, or creates it with that rectangle; a non-zero keep sets keep-open.
void msg_window_queue_text(MsgSystem* system, int x, int y, int w, int h, std::span<const std::uint8_t> text, int n,
                           int keep);
/// Frees window n at once (no animation); n = -1 frees all 20.
void msg_windows_free(int n);
/// The state of window n (see MsgWindow::state); n = -1: the first window that is not idle and empty, or -1.
int msg_window_state(int n);

/// The pixel rectangle of a window made with creation units (x, y, w, h as msg_window_create takes them).
MsgRect msg_window_pixel_rect(int x, int y, int w, int h);

}  // namespace kv::game::field
