// The base of the New Game screens' windows: a rectangle with its own draw list, the framed border with its
// gradient background, the dark shade panel, the content clip, shaded quads, text drawing (title_text.cpp),
// the screens' full-screen backdrops and the colour scaling that the battle shares.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/title/draw_list.h"

namespace kv::game {

/// Pool unit of a window's packet pool: a window of n units claims its pool with n x 40.
inline constexpr int kWindowPoolUnit = 40;

/// Texture-page words the windows select.
inline constexpr int kTpageBlendHalf = 0;       // page at VRAM x 0, 4-bit, blend half background + half foreground
inline constexpr int kTpageBorder = 15;         // VRAM (960, 0): the border texture
inline constexpr int kTpageGlyphCache = 31;     // VRAM (960, 256): the glyph cache
inline constexpr int kTpageBlendSubtract = 64;  // blend background minus foreground

/// CLUT word of the border pieces (colour table at VRAM (16, 510)).
inline constexpr std::uint16_t kBorderClut = 0x7F81;

/// A window of a New Game screen. The screen's driver constructs it, sets its rectangle, sets `list.ot` each
/// frame (draw_list_begin_frame) and calls update once per frame.
class Window {
 public:
  /// A window whose packet pool is claimed with pool_units x 40 and whose ordering table has one entry; also refreshes
  /// the title context's game-header pointer from handoff block 2. A failed claim is not an error: the window then
  /// draws nothing.
  explicit Window(int pool_units);
  /// Releases the pool and the ordering-table slot.
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  /// Builds the window's packets for this frame; the base draws the framed window.
  virtual void update();
  /// Stores the outer rectangle (each value kept to 16 bits).
  virtual void set_rect(int x, int y, int width, int height);
  /// Called by draw_frame between the border and the background; the base does nothing.
  virtual void frame_hook();

  /// The framed window: corners, edges, border mode, frame_hook, the gradient background from the game
  /// header's window colours, then a blend-half dithered mode.
  void draw_frame();
  /// A draw-area packet covering the whole display (0, display y, 320, 240).
  void push_screen_area();
  /// A draw-area packet for the content area, then a mode packet selecting the glyph cache's page.
  void push_clip();
  /// One semi-transparent four-point Gouraud quad; vertex order top-left, top-right, bottom-left,
  /// bottom-right, colours 0x00BBGGRR.
  void push_shaded_quad(const std::array<std::uint32_t, 4>& colours, const std::array<int, 4>& xs,
                        const std::array<int, 4>& ys);
  /// The darkened panel without a border (subtractive blend, soft edges).
  void draw_shade();

  /// Draws a font-code string at (x, y) of the content area (window origin + 8) through the glyph cache and
  /// returns the packed position after it: y << 16 | (x past the string + 1). Colour bits 0-14 select the
  /// text colour table, bit 15 adds an underline. A code above the font's glyph count draws nothing; the
  /// string ends at a zero code or at the end of the span. 0 when the glyph cache is full.
  std::uint32_t draw_text(int x, int y, std::span<const std::uint8_t> codes, int colour);
  /// draw_text of the title text table's entry `id`; an id the table lacks draws nothing and returns the
  /// position (x, y) packed unchanged.
  std::uint32_t draw_message(int x, int y, int id, int colour);
  /// The underline of a string: a line in the colour word under it and a black one a pixel right and down.
  void underline_text(int x, int y, std::span<const std::uint8_t> codes, std::uint32_t colour_word);

  /// Builds one packet of N command words in the window's list; false (nothing written) without memory.
  template <std::size_t N>
  bool emit(const std::array<std::uint32_t, N>& words) {
    return draw_list_emit(list, words);
  }
  /// A mode packet in the window's list (no texture window).
  bool push_mode(int draw_on_display, int dither, int tpage) {
    return draw_list_push_mode(list, draw_on_display, dither, tpage);
  }

  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t width = 0;
  std::int16_t height = 0;
  DrawList list;
  std::int32_t value = 0;  // the subclass's state: the option chosen, a keyboard page, a hero index
};

/// The backdrops of the New Game screens: A naming, B hero and character select, C sound screen.
enum class BackdropKind { kA, kB, kC };

/// One full-screen opaque Gouraud quad in the kind's corner colours, then a dithered blend-half mode packet,
/// into the given list.
void push_backdrop(DrawList& list, BackdropKind kind);

/// A packed 0x00BBGGRR colour scaled by k / 256 per channel (k x 16 wraps as a signed 16-bit value), each
/// channel clamped to 0..255; the top byte is dropped.
std::uint32_t scale_colour(std::uint32_t colour, std::int32_t k);

}  // namespace kv::game
