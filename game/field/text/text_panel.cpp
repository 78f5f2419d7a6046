// The field's text panels: lines of the 8 x 8 system font and a frame around them, built as GPU packets in the
// field render context's primitive area and linked into two fixed ordering-table entries.
#include "game/field/text/text_panel.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "game/field/core/field_context.h"
#include "game/field/core/field_packets.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"

namespace kv::game::field {
namespace {

// Glyph cells of a character code: the normal set and the alternate set, one byte per code.
constexpr std::uint32_t kGlyphCellTable = 0x8007470Cu;
constexpr std::uint32_t kAltGlyphCellTable = 0x80074744u;
// Cell n lies at u = n x 8 (mod 256), v = (n / 32) x 8 - 56 (mod 256) of the font's texture page.
constexpr int kGlyphCellsPerRow = 32;
constexpr int kCellSize = 8;
constexpr int kCellTopRow = 56;

// The text origin lies this far right of and below the window's corner.
constexpr int kTextInset = 8;

// Character codes with a meaning of their own.
constexpr std::uint8_t kCodeAltSwitch = 0x40;
constexpr std::uint8_t kCodeNewline = 0x0A;
constexpr std::uint8_t kCodeMarkFirst = 0xDE;  // marks over the previous glyph: 0xDE, 0xDF
constexpr std::uint8_t kCodeMarkLast = 0xDF;
constexpr std::uint8_t kCodeAltAlways = 0xE0;  // 0xE0 and above always take the alternate set
constexpr std::uint8_t kCodeAltRangeFirst = 0xA6;
constexpr std::uint8_t kCodeAltRangeLast = 0xDD;
// A mark sits 8 pixels left of and 7 above the pen.
constexpr int kMarkDx = -8;
constexpr int kMarkDy = -7;

// GPU words.
constexpr std::uint32_t kSprite8Raw = 0x75u;  // 8 x 8 sprite, raw texture
constexpr std::uint32_t kQuadTexturedRaw = 0x2Du;
constexpr std::uint32_t kQuadGouraudSemi = 0x3Bu;
// Texture page x 384, y 256, 4-bit colours, mixing mode 0, dithering on.
constexpr std::uint32_t kPanelDrawMode = 0xE1000216u;
constexpr std::uint32_t kPanelTexturePage = 0x16u;
constexpr std::uint32_t kTextClutBase = 0x7F80u;
constexpr std::uint32_t kFrameClut = 0x7F8Fu;

// The frame's pieces in the font page.
constexpr int kCornerV = 240;
constexpr std::array<int, 4> kCornerU = {160, 168, 176, 184};  // top-left, top-right, bottom-left, bottom-right
constexpr int kPanelBackgroundInset = 3;

// The window colours of the game header: four corners of (red, green, blue, spare) from byte 48.
constexpr std::size_t kHeaderWindowColours = 48;
constexpr std::size_t kColourBytes = 4;
using CornerColours = std::array<std::uint32_t, 4>;
// A panel keeps its own colours, whatever the player chose for the message windows.
constexpr CornerColours kPanelColours = {64u << 16, 32u << 16, 32u << 16, 0u};

std::array<std::unique_ptr<TextPanel>, kTextPanelSlots>& panel_slots() {
  static std::array<std::unique_ptr<TextPanel>, kTextPanelSlots> slots;
  return slots;
}

bool emit_glyph_sprite(FieldRenderContext& render, int entry, int x, int y, int u, int v, std::uint32_t clut) {
  return emit<3>(render, entry, {kSprite8Raw << 24, xy_word(x, y), uv_word(u, v, clut)});
}

bool emit_panel_draw_mode(FieldRenderContext& render, int entry) {
  return emit<2>(render, entry, {kPanelDrawMode, 0u});
}

/// The glyph cell of a code from one of the two tables of the field program image; cell 0 (reported once) when
/// the image does not hold the table.
int glyph_cell(std::uint32_t table, std::uint8_t code) {
  const std::uint8_t* cell = field_image_ptr(table + code, 1);
  if (cell == nullptr) {
    runtime::warn_once("text_panel:glyph_table",
                       "text panel: glyph table not in the field program image; blank glyphs");
    return 0;
  }
  return *cell;
}

/// The window colours of the game header, as GPU colour words (red low).
CornerColours header_window_colours() {
  const BlockView& header = field_context().header_block;
  CornerColours colours{};
  for (std::size_t corner = 0; corner < colours.size(); ++corner) {
    const std::size_t at = kHeaderWindowColours + corner * kColourBytes;
    colours[corner] = static_cast<std::uint32_t>(header.u8(at)) | (static_cast<std::uint32_t>(header.u8(at + 1)) << 8) |
                      (static_cast<std::uint32_t>(header.u8(at + 2)) << 16);
  }
  return colours;
}

/// The frame and background of a rectangle in the given corner colours, linked into entry 2072.
void draw_frame_in(const FieldWindow& window, const CornerColours& colours) {
  FieldRenderContext* render = drawing_context();
  if (render == nullptr) return;
  const int x = window.x;
  const int y = window.y;
  const int w = window.width;
  const int h = window.height;
  const int entry = kOtSlotPanelFrame;
  // Corners, each followed by its draw mode (linked after it, so drawn before it).
  const std::array<std::array<int, 2>, 4> corners = {
      {{x, y}, {x + w - kCellSize, y}, {x, y + h - kCellSize}, {x + w - kCellSize, y + h - kCellSize}}};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    if (!emit_glyph_sprite(*render, entry, corners[i][0], corners[i][1], kCornerU[i], kCornerV, kFrameClut)) return;
    if (!emit_panel_draw_mode(*render, entry)) return;
  }
  // Edges: top-left and bottom-right corner of each, then its texture rectangle in the font page.
  struct Edge {
    int x0, y0, x1, y1;
    int u0, v0, u1, v1;
  };
  const std::array<Edge, 4> edges = {{
      {x + 8, y, x + w - 8, y + 8, 192, 240, 199, 248},          // top
      {x + 8, y + h - 8, x + w - 8, y + h, 200, 240, 207, 248},  // bottom
      {x, y + 8, x + 8, y + h - 8, 208, 240, 216, 247},          // left
      {x + w - 8, y + 8, x + w, y + h - 8, 216, 240, 224, 247},  // right
  }};
  for (const Edge& e : edges) {
    const std::array<std::uint32_t, 9> words = {kQuadTexturedRaw << 24,
                                                xy_word(e.x0, e.y0),
                                                uv_word(e.u0, e.v0, kFrameClut),
                                                xy_word(e.x1, e.y0),
                                                uv_word(e.u1, e.v0, kPanelTexturePage),
                                                xy_word(e.x0, e.y1),
                                                uv_word(e.u0, e.v1, 0),
                                                xy_word(e.x1, e.y1),
                                                uv_word(e.u1, e.v1, 0)};
    if (!emit(*render, entry, words)) return;
  }
  // The background, inset so the frame's rounded corners stay visible.
  const int l = x + kPanelBackgroundInset;
  const int t = y + kPanelBackgroundInset;
  const int r = x + w - kPanelBackgroundInset;
  const int b = y + h - kPanelBackgroundInset;
  const std::array<std::uint32_t, 8> background = {(kQuadGouraudSemi << 24) | colours[0],
                                                   xy_word(l, t),
                                                   colours[1],
                                                   xy_word(r, t),
                                                   colours[2],
                                                   xy_word(l, b),
                                                   colours[3],
                                                   xy_word(r, b)};
  if (!emit(*render, entry, background)) return;
  emit_panel_draw_mode(*render, entry);
}

}  // namespace

// ---- Field windows ----

FieldWindow::~FieldWindow() { field_task_remove(this); }

void FieldWindow::show(int x_, int y_, int width_, int height_) {
  // Removing first keeps a window that is shown every frame in one slot.
  field_task_remove(this);
  field_task_add(this, kFieldWindowPriority);
  set_rect(x_, y_, width_, height_);
}

void FieldWindow::hide() { field_task_remove(this); }

void FieldWindow::set_rect(int x_, int y_, int width_, int height_) {
  x = static_cast<std::int16_t>(x_);
  y = static_cast<std::int16_t>(y_);
  width = static_cast<std::int16_t>(width_);
  height = static_cast<std::int16_t>(height_);
}

bool FieldWindow::shown() const {
  for (int slot = 0; slot < field_task_count(); ++slot) {
    if (field_task_at(slot) == this) return true;
  }
  return false;
}

// ---- Text panels ----

void TextPanel::update() {
  width = static_cast<std::int16_t>(widest + kPanelExtraWidth);
  height = static_cast<std::int16_t>(line_y + kPanelExtraHeight);
  // The panel colours stand in for the player's window colours only while the frame is drawn; the game header
  // itself is never changed.
  if (text_on != 0 && frame_on != 0) draw_frame_in(*this, kPanelColours);
  reset_lines();
}

void TextPanel::add_line(std::string_view text, int colour) {
  if (text_on == 0 || line_y > kPanelLastLineY) return;
  const std::int32_t x = draw_text(pen_x, line_y, text, colour);
  if (x == pen_x) {
    // Nothing advanced the pen (an empty text): the line ends.
    line_y += kPanelLineStep;
    pen_x = 0;
  } else {
    pen_x = x;
  }
  widest = std::max(widest, x);
}

std::int32_t TextPanel::draw_text(std::int32_t x_, std::int32_t y_, std::string_view text, int colour) {
  FieldRenderContext* render = drawing_context();
  const std::uint32_t clut = kTextClutBase + static_cast<std::uint32_t>(colour);
  const std::int32_t start_x = x + kTextInset + x_;
  std::int32_t pen_x_screen = start_x;
  std::int32_t pen_y_screen = y + kTextInset + y_;
  bool alternate = false;
  // The pen goes on through the whole text even once the primitive area is full, so the layout of the lines
  // does not depend on how much was drawn.
  bool drawing = render != nullptr;
  const auto glyph = [&](std::uint32_t table, std::uint8_t code, int gx, int gy) {
    if (!drawing) return;
    const int cell = glyph_cell(table, code);
    const int u = (cell * kCellSize) & 0xFF;
    const int v = ((cell / kGlyphCellsPerRow) * kCellSize - kCellTopRow) & 0xFF;
    drawing = emit_glyph_sprite(*render, kOtSlotPanelText, gx, gy, u, v, clut);
  };
  for (const char ch : text) {
    const auto code = static_cast<std::uint8_t>(ch);
    if (code == 0) break;
    if (code == kCodeAltSwitch) {
      alternate = !alternate;
    } else if (code == kCodeNewline) {
      pen_y_screen += line_height;
      pen_x_screen = start_x;
    } else if (code >= kCodeMarkFirst && code <= kCodeMarkLast) {
      glyph(kAltGlyphCellTable, code, pen_x_screen + kMarkDx, pen_y_screen + kMarkDy);
    } else if (code >= kCodeAltAlways || (alternate && code >= kCodeAltRangeFirst && code <= kCodeAltRangeLast)) {
      glyph(kAltGlyphCellTable, code, pen_x_screen, pen_y_screen);
      pen_x_screen += kCellSize;
    } else {
      glyph(kGlyphCellTable, code, pen_x_screen, pen_y_screen);
      pen_x_screen += kCellSize;
    }
  }
  // Linked last, so the draw mode runs before the glyphs of this entry.
  if (drawing) emit_panel_draw_mode(*render, kOtSlotPanelText);
  return static_cast<std::int16_t>(pen_x_screen) - x - kTextInset;
}

void TextPanel::draw_frame() {
  if (text_on == 0 || frame_on == 0) return;
  draw_frame_in(*this, header_window_colours());
}

void TextPanel::reset_lines() {
  line_y = 0;
  pen_x = 0;
  widest = kPanelStartWidest;
}

void text_panels_create() {
  for (auto& slot : panel_slots()) slot = std::make_unique<TextPanel>();
}

void text_panels_destroy() {
  for (auto& slot : panel_slots()) slot.reset();
}

TextPanel* text_panel(int index) {
  if (index < 0 || index >= kTextPanelSlots) return nullptr;
  return panel_slots()[static_cast<std::size_t>(index)].get();
}

}  // namespace kv::game::field
