// The field's message windows: the MsgSystem task with its 20 window slots and the text area in video memory,
// the window records with their text queue, reveal, scrolling, waits, moves and opening and closing, and the
// calls through which scripts, notices, panels and stat windows open, query, move and close them. Rendering
// the lines and drawing the windows are in msg_window_draw.cpp; fonts and line measurement in field_text.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <span>
#include <vector>

#include "disc/text_layout.h"
#include "game/field/core/field_tasks.h"
#include "game/field/text/field_text.h"

namespace kv::game::field {

inline constexpr int kMsgWindowCount = 20;
/// Whether n names one of the message windows.
constexpr bool msg_window_valid(int n) { return n >= 0 && n < kMsgWindowCount; }
/// Pixels of one text line (13, 18 for a line carrying ruby).
inline constexpr int kMsgLineHeight = 13;
inline constexpr int kMsgRubyLineHeight = 18;
/// A window has at most this many line slots.
inline constexpr int kMsgMaxLineSlots = 16;
/// Ring sizes: 15 texts and 7 moves fit (one place stays empty).
inline constexpr int kMsgTextQueue = 16;
inline constexpr int kMsgMoveQueue = 8;
/// The text area in video memory, in 8-pixel cells: 31 across, 19 down (589 cells).
inline constexpr int kMsgCellsAcross = 31;
inline constexpr int kMsgCellsDown = 19;
inline constexpr int kMsgCells = kMsgCellsAcross * kMsgCellsDown;
/// A window line is laid in at most three segments of the text area.
inline constexpr int kMsgSegmentsPerLine = 3;
/// Glyph end positions and fade levels kept per line, ruby entries per line.
inline constexpr int kMsgLineGlyphs = 64;
inline constexpr int kMsgLineRuby = 32;
/// Opening and closing take this many frames.
inline constexpr int kMsgOpenFrames = 10;
/// The window's text starts this far in from its left and top edges.
inline constexpr int kMsgTextInset = 8;
/// The window's outer rectangle is its text height plus this.
inline constexpr int kMsgFrameExtraHeight = 16;
/// Speed indexes 0 to 4 read the speed table; 5 and up pause (index - 5) frames.
inline constexpr int kMsgSpeedCount = 5;
/// The length of a window text up to and including its end (its terminating unit, or the span's end): the
/// units are walked with their argument bytes and ruby text, so an argument byte of 0 does not end it.
std::size_t msg_text_length(std::span<const std::uint8_t> text);
/// The offset just past the ruby text that starts at `offset` (just after its 0x400A): past its 0x400B, or at
/// the text's end. Half-width kana (0xA6-0xDF) are single bytes in ruby text.
std::size_t msg_skip_ruby(std::span<const std::uint8_t> text, std::size_t offset);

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
  bool operator==(const MsgRect&) const = default;
};

/// Where a window line lies on screen (MsgWindow::line_geometry).
struct MsgLineGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

/// A ruby glyph or inline symbol of a line: its x in the line, the revealed count at which it shows, and its
/// code (a ruby glyph code, or the bitwise NOT of a symbol number, so bit 15 set marks a symbol).
struct MsgRuby {
  std::int16_t x = 0;
  std::int16_t glyph_index = 0;
  std::uint16_t code = 0;
};

/// One line slot of a window.
struct MsgLine {
  std::int16_t revealed = 0;
  /// Set to the line's glyph count when it is rendered; the reveal counts it down.
  std::uint16_t to_reveal = 0;
  std::array<std::uint8_t, kMsgLineGlyphs> fade{};
  /// Entry i: the x in pixels after the first i glyphs, where glyph i starts (entry 0 is 0).
  std::array<std::int16_t, kMsgLineGlyphs> glyph_ends{};
  /// What was uploaded for each segment this frame (freed every frame).
  std::array<std::vector<std::uint8_t>, kMsgSegmentsPerLine> uploads;
  std::int16_t y_offset = 0;
  std::int16_t height = 0;
  std::uint8_t fade_done = 0;
  std::uint16_t ruby_count = 0;
  std::array<MsgRuby, kMsgLineRuby> ruby{};

  /// The x after the revealed glyphs (glyph end of the revealed count, within the 64 kept).
  int revealed_width() const;
  /// Frees the upload buffers and zeroes the record.
  void clear();
  void free_uploads();
};

/// A run of the text area: its cells and, per window line, where the line's up to three segments lie.
struct MsgCellRun {
  std::uint16_t cells = 0;
  std::uint8_t used = 0;
  struct Segment {
    std::int32_t column = 0;  // 0 to 30
    std::int32_t row = 0;     // 0 to 18
  };
  std::array<Segment, kMsgMaxLineSlots * kMsgSegmentsPerLine> segments{};
  std::array<std::uint16_t, kMsgMaxLineSlots * kMsgSegmentsPerLine> lengths{};
};

/// One queued move of a window.
struct MsgMove {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int16_t duration = 0;
  std::int16_t elapsed = 0;
};

/// The text options read once at start (instant text, auto-advance delay in frames, 0 = off). The start-up
/// fills them from the settings; the battle's messages read the same record.
struct TextOptions {
  std::uint8_t instant_text = 0;
  std::int32_t auto_advance_frames = 0;
};
TextOptions& text_options();

/// The message speeds: entry 0 follows the player's option every frame, entries 1-4 are fixed.
std::array<std::int32_t, kMsgSpeedCount>& msg_speeds();
/// Back to 2, 60, 16, 8, 4 (tests).
void msg_speeds_reset();
/// Frees every window, puts the speeds and the text options back and reads KV_MSG_TRACE again (tests).
void msg_system_reset_for_tests();

class MsgSystem;

/// One message window. Its flags are plain fields that the VM services and the other field parts set.
class MsgWindow {
 public:
  MsgWindow();
  ~MsgWindow();
  MsgWindow(const MsgWindow&) = delete;
  MsgWindow& operator=(const MsgWindow&) = delete;

  /// Queues the text, sets the rectangle (pixels), makes the line slots (height / line height rounded up, at
  /// most 16) and starts the opening (state 2, timer 10).
  void set_rect(int x, int y, int w, int h, std::span<const std::uint8_t> text);
  /// Appends a text (copied up to its end); false when the queue already holds 15.
  bool queue_text(std::span<const std::uint8_t> text);
  /// Starts closing (state 9, timer 0) unless already closing or dead.
  void close();
  /// Appends a move to pixel position (x, y) over the given frames; ignored when 7 are queued.
  void push_move(int x, int y, int frames);
  /// Line `line` counted from the first line: position (x + 8, y + scroll + the lines above + the line's y
  /// offset + 8), the width after its revealed glyphs and its height. False (out unchanged) when the window
  /// has no line slots or the line lies outside them.
  bool line_geometry(int line, MsgLineGeometry& out) const;
  /// Stores the anchor flag; it has no further effect.
  void set_anchor(int a) { anchor = static_cast<std::uint8_t>(a); }
  /// The window's state: 4 when idle with text still queued; -1 for null.
  static int state(const MsgWindow* window);
  /// The number of queued texts.
  int queued_texts() const;
  /// The text at the head of the queue (empty when none).
  std::span<const std::uint8_t> head_text() const;
  /// The frame's work: input, the state loop (reveal, scroll, waits, moves, opening and closing), then draw.
  /// A window that reaches state 10 returns without drawing; the system frees it.
  void update();

  // ---- Reveal and layout (msg_system.cpp) ----

  /// Reveals up to `budget` glyphs of the text at the queue's head from the cursor.
  void reveal(int budget);
  /// Measures and renders the line at the cursor into the next slot; 1 when it fit, else 0 with the window
  /// scrolling or waiting.
  int place_next_line();
  /// Scrolls by 2k pixels (or the rest of the pending scroll), dropping lines that left the text area.
  void scroll_step(int k);
  /// The shown rectangle for the opening or closing timer t.
  void frame_rect(int t);
  /// One step of the move at the head of the move queue, `frames` frames long.
  void move_step(int frames);

  // ---- Text layout (field_text.cpp) ----

  /// Measures the line at the start of `text` with the window's width, wrap, continuation and line height;
  /// returns the line height (13, or 18 with ruby) and fills the record when given.
  int measure_line(std::span<const std::uint8_t> text, disc::LineMetrics* record);

  // ---- Rendering and drawing (msg_window_draw.cpp) ----

  /// Renders one line into line slot `slot` and uploads it into the window's text-area cells; with a null
  /// record it measures first and uses that height.
  void render_line(std::span<const std::uint8_t> text, int slot, int height, const disc::LineMetrics* record);
  /// Draws one glyph with its shadow into a 4-bit line image `image_width` pixels wide, at pixel x.
  void blit_glyph(int code, int image_width, std::span<std::uint8_t> image, int x);
  /// The text table for palette index c (code 0x4004 c sets 2c + 3).
  void set_text_colour(int c);
  /// The shadow table (palette index 1).
  void init_shadow_table();
  /// Queues the window's primitives for this frame.
  void draw();
  /// The draw area of the window's inside: the clip override when set, else the shown rectangle inset by 4
  /// (on the current buffer) clamped to the screen.
  MsgRect clip_rect() const;
  /// Sets the clip override used instead of clip_rect's own area.
  void set_clip_rect(const MsgRect& rect);

  int slot_count() const { return static_cast<int>(lines.size()); }
  /// The ring slot of line `index` counted from the first line.
  int slot_of(int index) const;

  // Rectangle: outer (x, y, width, text_height + 16) in pixels.
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t width = 0;
  std::int16_t text_height = 0;
  std::int16_t move_start_x = 0;
  std::int16_t move_start_y = 0;
  MsgRect shown{};
  /// The background's vertex colours (red, green, blue, code byte) top-left, top-right, bottom-left,
  /// bottom-right.
  std::array<std::array<std::uint8_t, 4>, 4> bg_colours{};
  std::uint8_t justify = 1;
  std::uint8_t speed_index = 0;
  std::uint8_t semi_transparent = 1;
  std::uint8_t window_state = kMsgIdle;
  /// The reveal cursor: a byte offset into the text at the queue's head.
  std::uint16_t cursor = 0;
  std::int16_t timer = 0;
  /// The window's text-area run (null when none could be allocated: nothing is uploaded or drawn) and the
  /// system whose text area holds it.
  MsgCellRun* run = nullptr;
  MsgSystem* run_owner = nullptr;
  /// Colour expansion tables: four 1-bit pixels to four 4-bit pixels.
  std::array<std::uint16_t, 16> text_table{};
  std::array<std::uint16_t, 16> shadow_table{};
  std::int32_t text_colour = 3;

  // Line slots.
  std::vector<MsgLine> lines;
  std::int16_t first_line = 0;
  std::int16_t current_line = 0;
  std::int16_t height_used = 0;
  std::int16_t height_since_wait = 0;
  std::int16_t pending_scroll = 0;
  std::int16_t scroll_offset = 0;
  std::uint8_t frame_flag = 1;
  std::uint8_t background_flag = 1;
  /// The scroll to perform after a wait, or 1 when a line must be rendered (8-bit, as the console keeps it).
  std::uint8_t pending = 0;
  std::uint8_t anim_counter = 1;

  // Behaviour flags.
  std::uint8_t keep_open = 0;
  std::uint8_t cancel_closes = 0;
  std::uint8_t fade_in_glyphs = 0;
  std::uint8_t insertion_start = 1;
  std::uint8_t prompt_arrow = 1;
  std::uint8_t next_line = 1;
  std::uint8_t forced_advance = 0;
  std::uint8_t advance_enabled = 1;
  std::uint8_t anchor = 0;
  std::uint8_t wrap = 1;
  std::uint8_t line_pending = 0;
  std::uint8_t clip_override = 0;
  std::uint8_t continuation = 0;

  /// Glyphs still to reveal of an insertion in progress.
  std::int32_t insertion_remaining = 0;
  /// The glyph count of the last laid-out line.
  std::int16_t last_line_glyphs = 0;
  std::int32_t line_height = kMsgLineHeight;
  /// Called with (window, x, y, line-slot count) after the lines are drawn (not while opening).
  void (*draw_hook)(MsgWindow& window, int x, int y, int slots) = nullptr;
  /// Called when the closing animation ends.
  void (*close_hook)(MsgWindow& window) = nullptr;
  MsgRect clip_override_rect{};
  std::uint16_t auto_advance_counter = 0;

 private:
  /// The state loop of one update.
  void run_states(bool instant);
  /// The common end of a button or timed wait.
  void end_wait();
  /// A button wait, or a 300-frame timed wait under the automatic-message option.
  void enter_wait();
  /// End of the text at the queue's head.
  void end_of_text();
  /// The glyph count of an insertion (0x4007, 0x4008, 0x400C, 0x400E).
  int insertion_count(const TextUnit& unit) const;
  /// The index of this window in the slot table, or -1.
  int slot_index() const;

  std::array<std::vector<std::uint8_t>, kMsgTextQueue> texts_{};
  std::uint8_t text_read_ = 0;
  std::uint8_t text_write_ = 0;
  std::array<MsgMove, kMsgMoveQueue> moves_{};
  std::uint8_t move_read_ = 0;
  std::uint8_t move_write_ = 0;
  /// The frames left in this update's tick (the state loop carries excess frames here).
  int frames_ = 0;
  bool confirm_ = false;
  bool auto_fire_ = false;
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
  /// A run of a x b cells from the first free run large enough, split into per-line segments; null when no
  /// free run holds them.
  MsgCellRun* alloc_cells(int a, int b);
  /// Gives a run back, merging it with free neighbours.
  void free_cells(MsgCellRun* run);
  /// The runs in order (the sentinel is not listed).
  const std::list<MsgCellRun>& cell_runs() const { return runs_; }
  /// The map's text block (the map hook hands it over at every map load).
  void set_text_block(std::span<std::uint8_t> block) { text_block = block; }

  /// The default rectangle of open_default, in creation units (cells and lines).
  MsgRect default_rect{1, 2, 24, 4};
  /// The colour tint of every window (128 = unchanged) and its switch.
  std::array<std::uint8_t, 3> tint{};
  std::uint8_t tint_on = 0;
  std::span<std::uint8_t> text_block;

 private:
  std::list<MsgCellRun> runs_;
};

/// The message system, or null.
MsgSystem* msg_system();
/// Window n, or null (n outside 0-19 or the slot empty).
MsgWindow* msg_window(int n);
/// Creates window n, freeing whatever window the slot held first; units: x, y cells (negative: minus
/// pixels), w cells (0-5: 6, over 40: 40, negative: minus pixels), h lines (negative: minus pixels). Windows
/// 0-4 dismiss the notice. 1; 0 for n outside 0-19.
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
/// The text-area cells across of a creation width (as msg_window_create takes it): 6 to 40.
int msg_window_cells_across(int w);

}  // namespace kv::game::field
