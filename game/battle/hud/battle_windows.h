// Battle windows: BWindow, the base of every window of the battle (a task with its own packet pool and a
// one-entry ordering table, registered in a window slot while open), its frame, ASCII strings in the small
// system font, proportional battle texts rasterised into the shared 256 x 64 text buffer, the battle message
// index and the text measuring routines.
//
// Packets are linked at the head of the window's list, so they are drawn in the reverse order of the calls:
// a window body emits first what is drawn last.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "game/battle/core/battle_globals.h"

namespace kv::game::battle {

/// Text buffer: 77 lines of 128 bytes (256 4-bit pixels), of which rows start on lines 0..63.
inline constexpr int kTextBufferLines = 77;
inline constexpr int kTextBufferPitch = 128;
inline constexpr int kTextBufferRows = 64;
/// Lines of one glyph cell.
inline constexpr int kGlyphCellLines = 12;
/// Video-memory place of the text buffer.
inline constexpr int kTextBufferVramX = 960;
inline constexpr int kTextBufferVramY = 448;

/// Console addresses of the window tables in the battle program image.
inline constexpr std::uint32_t kAsciiGlyphTable = 0x8006E7C0u;
inline constexpr std::uint32_t kFrameCornerU = 0x8006D190u;
inline constexpr std::uint32_t kFrameCornerV = 0x8006D194u;
inline constexpr std::uint32_t kUnderlineColours = 0x8006D198u;

/// Base of every battle window. Slots: 0/1 destructor, 2 update (runs the body), 3 body, 4 open, 5 close,
/// 6 hook (between the frame and the background).
class BWindow : public Task {
 public:
  /// Empty rectangles, line height 12, closed; claims a packet pool of n x 40 bytes and a 1-entry table.
  explicit BWindow(int n);
  /// When open: task_remove, window_remove; then releases its pool and table.
  ~BWindow() override;
  /// Slot 2: runs the body.
  void update() override { body(); }
  /// Slot 3: empty (marks the window idle, so that the task table no longer calls it); subclasses build their
  /// packets here.
  virtual void body() { idle_update = 1; }
  /// Slot 4: stores the rectangle, task_add (layer 0), window_add, open flag 1.
  virtual void open(std::int16_t x, std::int16_t y, std::int16_t width, std::int16_t height);
  /// Slot 5: task_remove, window_remove, open flag 0.
  virtual void close();
  /// Slot 6: empty; draw_frame calls it between the frame and the background.
  virtual void hook() {}

  /// Saved rectangle = rectangle.
  void save_rect();
  /// Rectangle = saved rectangle.
  void restore_rect();
  /// The window's frame, hook and background (see the window layout); the list head.
  psyq::GpuPacket* draw_frame();
  /// ASCII string in the 8 x 8 system font at (x, y) from the text origin in palette c; the width of the last
  /// line in pixels (0 when no packet memory could be had).
  std::int32_t draw_ascii(std::int32_t x, std::int32_t y, std::string_view text, std::int32_t clut);
  /// An encoded battle text through the text buffer; (end y << 16) | end x relative to the text origin, 0
  /// when the buffer is full.
  std::int32_t draw_text(std::int32_t x, std::int32_t y, const std::uint8_t* text, std::int32_t style);
  /// 0 for null, else draw_text.
  std::int32_t draw_text_if(std::int32_t x, std::int32_t y, const std::uint8_t* text, std::int32_t style);
  /// draw_text of the message; 0 when the id is not in the index.
  std::int32_t draw_message(std::int32_t x, std::int32_t y, std::int32_t id, std::int32_t style);
  /// A draw-area packet for the whole screen (0, display y, 320, 232).
  void push_screen_area();
  /// A draw-area packet for the window's inside, then a draw-mode packet for texture page 31.
  void push_clip();
  /// The underline of a text in underline colour `colour` plus its black shadow line.
  void draw_underline(std::int32_t x, std::int32_t y, const std::uint8_t* text, std::int32_t colour);

  std::int16_t x = 0, y = 0, width = 0, height = 0;
  std::int16_t saved_x = 0, saved_y = 0, saved_width = 0, saved_height = 0;
  std::uint8_t line_height = 12;
  DrawList list;
  std::uint8_t is_open = 0;

 protected:
  /// n bytes of packet memory from the window's pool for this frame; null when none.
  void* alloc(int bytes);
  /// Links a packet at the head of the window's list.
  void link(psyq::GpuPacket* packet);
  /// Builds and links a packet of the words; false when no memory.
  bool emit(std::span<const std::uint32_t> words);
  /// A draw-mode packet (dithering, texture page).
  void push_mode(int dither, int tpage);
};

/// Converts a plain byte string into an encoded battle text (ends with a zero byte).
void encode_battle_text(std::string_view text, std::vector<std::uint8_t>& out);
/// The message's encoded text or null (the pointer lies inside message_block of the battle globals).
const std::uint8_t* battle_message(std::int32_t id);
/// The width in pixels of an encoded text (0 for null).
std::int32_t battle_text_width(const std::uint8_t* text);
/// The width of a message (0 when absent).
std::int32_t battle_message_width(std::int32_t id);

/// Before the windows of a frame: the buffer's row and x become 0.
void text_buffer_frame_start();
/// After the windows: uploads the lines written this frame to video memory at (960, 448).
void text_buffer_upload();
/// Zeroes the whole buffer and resets row and x.
void text_buffer_clear();
/// The text buffer's bytes (tests).
std::span<const std::uint8_t> text_buffer_bytes();
/// The text buffer's current row (first line) and x.
std::int32_t text_buffer_row();
std::int32_t text_buffer_x();

}  // namespace kv::game::battle
