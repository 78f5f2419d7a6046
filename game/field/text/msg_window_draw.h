// Drawing the message windows: the system sprite table, the text area's place in video memory, the palettes
// and draw modes of the frame, background, prompt arrow, lines, ruby and symbols, and the button icons. The
// drawing itself is MsgWindow::render_line, blit_glyph and draw (declared with the window).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "game/field/core/field_tasks.h"

namespace kv::game::field {

/// Ordering-table entries of a window: its background; its frame, lines, ruby, symbols and draw areas; its
/// prompt arrow. Entries are drawn in ascending order.
inline constexpr int kMsgOtBackground = kOtSlotMessageWindows;
inline constexpr int kMsgOtWindow = kOtSlotMessageWindows + 1;
inline constexpr int kMsgOtArrow = kOtSlotMessageWindows + 2;

/// The text area: a 4-bit texture page at (448, 256); cell (k, r) is the 8 x 13 block at u 8k, v 13r, stored
/// at video-memory x 448 + 2k (16-bit units), y 256 + 13r.
inline constexpr int kMsgTextAreaX = 448;
inline constexpr int kMsgTextAreaY = 256;
inline constexpr int kMsgCellPixels = 8;
/// Palette (CLUT) words: frame and symbols' default, lines, prompt arrow, ruby glyphs.
inline constexpr std::uint16_t kMsgFramePalette = 0x7FC1;
inline constexpr std::uint16_t kMsgLinePalette = 0x7FC2;
inline constexpr std::uint16_t kMsgArrowPalette = 0x7FC5;
inline constexpr std::uint16_t kMsgRubyPalette = 0x7FCF;
/// Draw-mode words: the frame page (384, 256); the text-area page (448, 256); the frame page with
/// semi-transparency mode 1 (fading ruby).
inline constexpr std::uint32_t kMsgFrameDrawMode = 0xE1000216u;
inline constexpr std::uint32_t kMsgTextDrawMode = 0xE1000217u;
inline constexpr std::uint32_t kMsgFadeDrawMode = 0xE1000236u;
/// Texture-page fields of textured quads: the frame page; the text-area page with semi-transparency mode 1.
inline constexpr std::uint16_t kMsgFramePage = 0x16;
inline constexpr std::uint16_t kMsgFadePage = 0x37;
/// The screen the windows clip to.
inline constexpr int kMsgScreenWidth = 320;
inline constexpr int kMsgScreenHeight = 224;
/// The system sprite descriptor of the prompt arrow, and of the right corners of an 8-pixel-high window.
inline constexpr int kMsgArrowDescriptor = 15;
inline constexpr int kMsgFlatRightCornerDescriptor = 10;

/// One 8-byte descriptor of the system sprite table: top-left and bottom-right texture coordinates.
struct SystemSprite {
  std::uint8_t u0 = 0;
  std::uint8_t v0 = 0;
  std::uint8_t u1 = 0;
  std::uint8_t v1 = 0;
};

/// The system sprite table of the field's system graphics (12 bytes past the offset at byte 12), or empty when
/// the graphics are absent or the offset lies outside them.
std::span<const std::uint8_t> field_system_sprites();
/// Descriptor `index` of the table, or nothing when it lies outside.
std::optional<SystemSprite> field_system_sprite(int index);

/// The u offset of the button icon for a 16-bit mask with exactly one of bits 0-7 set (96, 112, 64, 80, 16,
/// 0, 48, 32 for bits 0 to 7); 0 for any other mask.
int button_icon_u(std::uint32_t mask);

/// The width in pixels of a line image for a line `width` pixels wide: ((width + 55) / 8) * 8.
int msg_line_image_width(int width);

}  // namespace kv::game::field
