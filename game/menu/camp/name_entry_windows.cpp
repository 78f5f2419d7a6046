// The name-entry screen's windows and text: tables of file 3022, the name-to-glyph conversion, the software text
// renderer into the shared text bitmap, the keyboard's and the name box's drawing, the background and the end of
// each frame.
//
// Index: Tables | Text buffers | Name to glyphs | Window | Keyboard | NameBox | Background and end of frame
//
// Each window has a one-cell ordering table, where the packet linked last is drawn first. The drawing routines
// therefore run from the front to the back: the texts are rendered into the bitmap in the order the screen
// renders them (keys, command labels, the name, the name label) and the packets come out back to front.
#include "game/menu/camp/name_entry_windows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_task.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/text_box.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"

namespace kv::game::menu {
namespace {

// GPU command codes of the screen's primitives.
constexpr std::uint32_t kCmdShadedQuadSemi = 0x3Au;
constexpr std::uint32_t kCmdSpriteRaw = 0x65u;
constexpr std::uint32_t kCmdSpriteSemi = 0x66u;
// Neutral modulation colour of textured rectangles (raw-texture ones ignore it).
constexpr std::uint32_t kNeutral = 0x808080u;
constexpr std::uint32_t kBarColour = 0x707070u;
// Texture pages: 5 the text bitmap and window art (x 320), 64 subtractive, 0x115 the portrait (16-bit, 320, 256).
constexpr int kPageText = 5;
constexpr int kPageSubtract = 64;
constexpr int kPageAdditive = 37;
constexpr int kPagePortrait = 0x115;
constexpr int kPageNone = 0;
// Colour tables of the screen's pieces, on rows 480 and 481.
constexpr std::uint32_t kClutTextBase = 0x7840u;
constexpr std::uint32_t kClutTitle = 0x7801u;
constexpr std::uint32_t kClutMark = 0x7802u;
constexpr std::uint32_t kClutBar = 0x7806u;
constexpr std::uint32_t kClutKeyCursor = 0x7807u;
constexpr std::uint32_t kClutNameCursor = 0x7808u;
// The bitmap's glyph window: a glyph is written as 8 bytes (16 pixels) a row; a part ends before x 253.
constexpr int kGlyphBytes = 8;
constexpr int kGlyphPixels = 16;
constexpr int kWrapLimit = 253;
constexpr int kBandCeiling = 216;
// Largest glyph height accepted from a font (a band step; glyph rows beyond 12 are not drawn).
constexpr std::uint32_t kMaxFontHeight = 256;

std::uint32_t texcoord(std::uint32_t clut, int u, int v) {
  return (clut << 16) | (static_cast<std::uint32_t>(v & 0xFF) << 8) | static_cast<std::uint32_t>(u & 0xFF);
}

std::int32_t file_s32(std::uint32_t address, bool* present) {
  const auto v = runtime::load_u32le(menu_file_span(kNameEntryProgramFile, address), 0);
  if (present != nullptr) *present = v.has_value();
  return static_cast<std::int32_t>(v.value_or(0));
}

// Cursor x of a cell: character rows have a gap of 8 after the fifth key.
int key_x(int column) { return 12 + 19 * column + (column >= 5 ? 8 : 0); }
int cell_x(const NameEntryTables& t, int row, int column) {
  return row == 0 ? 12 + column * t.layout.button_spacing : key_x(column);
}

}  // namespace

// ---- Tables ----

NameEntryTables load_name_entry_tables() {
  NameEntryTables t;
  t.language = disc::release_language();
  t.layout = disc::language_keyboard_layout(t.language);
  const disc::LanguageUiTable& ui = disc::language_sprite_table(t.language);
  t.keyboard_cursor_u = ui.field(51);
  t.name_cursor_u = ui.field(52);
  t.empty_mark_u = ui.field(53);
  t.title_width = ui.field(55);
  t.bar_x = ui.field(56);
  t.bar_width = ui.field(57);
  t.bar_u = ui.field(58);
  t.bar_tpage = ui.field(59);

  for (int p = 0; p < 2; ++p) {
    bool present = false;
    const std::int32_t r = file_s32(kNameRowCounts + 4u * static_cast<std::uint32_t>(p), &present);
    t.rows_present[static_cast<std::size_t>(p)] = present;
    // Row counts index the key texts and bound the cursor: a count outside the keyboard is cut to it.
    if (r < 0 || r > kNameMaxRows) {
      runtime::warn_once("menu_table", "menu: name-entry row count " + std::to_string(r) + " out of range");
    }
    t.rows[static_cast<std::size_t>(p)] = std::clamp(r, 0, kNameMaxRows);
  }
  const int last_command = std::max(t.layout.button_count - 1, 0);
  for (int i = 0; i < kNameKeyColumns; ++i) {
    const std::int32_t v = file_s32(kNameColumnTable + 4u * static_cast<std::uint32_t>(i), nullptr);
    // A command column the row does not have would put the cursor off the command keys.
    if (v < 0 || v > last_command) {
      runtime::warn_once("menu_table", "menu: name-entry column table value " + std::to_string(v) + " out of range");
    }
    t.columns[static_cast<std::size_t>(i)] = std::clamp(v, 0, last_command);
  }
  return t;
}

int name_entry_command(const NameEntryTables& tables, int column) {
  return disc::language_keyboard_page(tables.language, column);
}

std::array<std::uint8_t, kNameKeyTextBytes> name_key_text(const NameEntryTables& tables, int page, int r, int c) {
  std::array<std::uint8_t, kNameKeyTextBytes> key{};
  if (r < 1 || r > kNameMaxRows || c < 0 || c >= kNameKeyColumns) return key;
  const std::uint32_t base = (page == 1 && tables.layout.two_pages != 0) ? kNameKeysPage1 : kNameKeysPage0;
  const std::uint32_t address = base + static_cast<std::uint32_t>(kNameKeyRowBytes * (r - 1) + kNameKeyTextBytes * c);
  const std::span<const std::uint8_t> bytes = menu_file_span(kNameEntryProgramFile, address);
  std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), key.size()), key.begin());
  return key;
}

// ---- Text buffers ----

NameEntryText& name_entry_text() {
  static NameEntryText text;
  return text;
}

void name_entry_text_reset() { name_entry_text() = NameEntryText{}; }

std::span<const std::uint8_t> name_label(int id) {
  const std::vector<std::uint8_t>& list = name_entry_text().labels;
  for (std::size_t at = 0; at + 4 <= list.size(); at += 4) {
    const std::uint16_t record_id = runtime::load_u16le(list, at).value_or(0xFFFF);
    if (record_id == 0xFFFF) break;
    if (record_id != id) continue;
    const std::size_t offset = runtime::load_u16le(list, at + 2).value_or(0);
    // An offset past the list names no text.
    if (offset >= list.size()) return {};
    return std::span<const std::uint8_t>(list).subspan(offset);
  }
  return {};
}

int name_font_glyphs() {
  const std::vector<std::uint8_t>& font = name_entry_text().font;
  if (font.size() < 8) return 0;
  // The width table cannot be longer than the font.
  const std::uint32_t count = runtime::load_u32le(font, 0).value_or(0);
  return static_cast<int>(std::min<std::uint64_t>(count, font.size() - 8));
}

int name_font_height() {
  const std::vector<std::uint8_t>& font = name_entry_text().font;
  if (font.size() < 8) return 0;
  return static_cast<int>(std::min(runtime::load_u32le(font, 4).value_or(0), kMaxFontHeight));
}

int name_font_advance(int code) {
  if (code < 1 || code > name_font_glyphs()) return 0;
  return name_entry_text().font[static_cast<std::size_t>(8 + code - 1)];
}

std::vector<int> name_glyph_codes(std::span<const std::uint8_t> glyphs) {
  std::vector<int> codes;
  for (std::size_t i = 0; i < glyphs.size() && glyphs[i] != 0; ++i) {
    const int b = glyphs[i];
    if (b < 128) {
      codes.push_back(b);
      continue;
    }
    // A lead byte at the text's end or before its terminator has no code.
    if (i + 1 >= glyphs.size() || glyphs[i + 1] == 0) break;
    codes.push_back((glyphs[i + 1] << 7) | (b & 0x7F));
    ++i;
  }
  return codes;
}

// ---- Name to glyphs ----

namespace {

class GlyphWriter {
 public:
  explicit GlyphWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  // The one-byte code v.
  void one(int v) { out_.push_back(static_cast<std::uint8_t>(v)); }
  // The two-byte code of value v: the byte v followed by 1.
  void two(int v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(1);
  }
  // Code e: the byte e + 1 alone below 128, else followed by 1.
  void code(int e) {
    const auto b = static_cast<std::uint8_t>(e + 1);
    if (b < 128) {
      one(b);
    } else {
      two(b);
    }
  }

 private:
  std::vector<std::uint8_t>& out_;
};

bool is_kana(int c) { return c >= kNameKanaFirst && c <= kNameKanaLast; }

// The voiced form of a kana-half character.
void voiced_kana(GlyphWriter& w, int c, int e) {
  if (c >= 182 && c <= 196) {
    w.two(c + 24);
  } else if (c >= 202 && c <= 206) {
    w.two(c + 19);
  } else {
    w.code(e);
  }
}

}  // namespace

std::vector<std::uint8_t> name_to_glyphs(std::span<const std::uint8_t> text) {
  const std::span<const std::uint8_t> table = menu_file_span(kNameEntryProgramFile, kNameGlyphTable);
  return name_to_glyphs(text, table);
}

std::vector<std::uint8_t> name_to_glyphs(std::span<const std::uint8_t> text, std::span<const std::uint8_t> table) {
  std::vector<std::uint8_t> out;
  GlyphWriter w(out);
  const std::size_t n = table.size();
  bool kana = false;
  for (std::size_t i = 0;; ++i) {
    const int c = i < text.size() ? text[i] : 0;
    if (c == 0) break;
    if (c == kNameKanaToggle) {
      kana = !kana;
      continue;
    }
    const int next = i + 1 < text.size() ? text[i + 1] : 0;
    const bool voiced = next == kNameVoiced;
    const bool half = next == kNameHalfVoiced;
    const bool in_table = static_cast<std::size_t>(c) < n;
    if (kana && is_kana(c)) {
      if (voiced) {
        voiced_kana(w, c, in_table ? table[static_cast<std::size_t>(c)] + 56 : 56);
        ++i;
      } else if (half) {
        w.two(c + 24);
        ++i;
      } else if (in_table) {
        w.code(table[static_cast<std::size_t>(c)] + 56);
      } else {
        w.one(57);
      }
    } else if (c >= 'a' && c <= 'z') {
      if (voiced) {
        // The mark after a lower-case letter is dropped.
        w.one(c - 31);
        ++i;
      } else if (half) {
        w.code(kana ? c + 23 : c - 2);
        ++i;
      } else {
        w.one(c - 31);
      }
    } else {
      const int e = in_table ? table[static_cast<std::size_t>(c)] : 0;
      if (voiced) {
        if (kana) {
          voiced_kana(w, c, e);
        } else if (c == 179) {
          w.two(180);
        } else if (c >= 182 && c <= 196) {
          w.two(c - 1);
        } else if (c >= 202 && c <= 206) {
          w.two(c - 6);
        } else {
          w.code(e);
        }
        ++i;
      } else if (half) {
        w.code(kana ? c + 23 : c - 2);
        ++i;
      } else if (in_table) {
        w.code(e);
      } else {
        w.one(1);
      }
    }
  }
  out.push_back(0);
  return out;
}

// ---- Window ----

Window::Window(int x_, int y_, int w_, int h_, int pool_bytes)
    : x(static_cast<std::int16_t>(x_)),
      y(static_cast<std::int16_t>(y_)),
      w(static_cast<std::uint16_t>(w_)),
      h(static_cast<std::uint16_t>(h_)),
      draw_record(new WidgetDraw) {
  if (!psyq::packet_pool_claim_into(draw_record->pool, pool_bytes) ||
      !psyq::ot_slot_claim_into(draw_record->ot_slot, 1)) {
    runtime::warn_once("name_entry_draw", "menu: no free packet pool or ordering table for the name-entry screen");
  }
}

Window::~Window() = default;

void Window::begin_frame() {
  draw_record->ot = draw_record->ot_slot >= 0 ? psyq::ot_clear(draw_record->ot_slot) : nullptr;
}

void Window::draw_table() const {
  if (draw_record->ot_slot >= 0) psyq::ot_draw(draw_record->ot_slot);
}

bool Window::emit(std::span<const std::uint32_t> words) {
  return menu_emit(draw_record.get(), 0, words.data(), static_cast<int>(words.size()));
}

bool Window::emit_mode(int dither, int tpage) {
  const std::uint32_t words[2] = {psyq::draw_mode_word(0, dither, tpage), psyq::texture_window_word(nullptr)};
  return emit(words);
}

bool Window::emit_area(int ax, int ay, int aw, int ah) { return menu_emit_area(draw_record.get(), 0, ax, ay, aw, ah); }

void Window::draw_shaded_quad(const std::array<std::uint32_t, 4>& colours, const std::array<int, 4>& xs,
                              const std::array<int, 4>& ys) {
  std::uint32_t words[8];
  for (std::size_t k = 0; k < 4; ++k) {
    words[2 * k] = (colours[k] & 0xFFFFFFu) | (k == 0 ? kCmdShadedQuadSemi << 24 : 0u);
    words[2 * k + 1] = pack_xy(xs[k], ys[k]);
  }
  emit(words);
}

void Window::clip() {
  const int display_y = psyq::frame_display_y();
  const int x0 = x < -8 ? 0 : x + 8;
  const int y0 = y < -4 ? display_y : display_y + y + 4;
  const int aw = x + w > 328 ? 312 - x : w - 16;
  const int ah = y + h > 244 ? 236 - y : h - 8;
  // Linked last, drawn first: the draw mode, then the area.
  emit_area(x0, y0, std::max(aw, 0), std::max(ah, 0));
  emit_mode(1, kPageText);
}

namespace {

// Clears one byte column of the bitmap over a band's 12 rows; nothing outside the bitmap.
void clear_column(NameEntryText& t, int column, int band) {
  if (column < 0 || column >= kTextBitmapRowBytes) return;
  for (int r = 0; r < kTextBandRows; ++r) {
    const int row = band + r;
    if (row < 0 || row >= kTextBitmapRows) continue;
    t.bitmap[static_cast<std::size_t>(row * kTextBitmapRowBytes + column)] = 0;
  }
}

// Renders glyph `glyph` (0-based) with advance `a` at the pen into the band.
void render_glyph(NameEntryText& t, int glyph, int a, int pen, int band) {
  const int count = name_font_glyphs();
  const int height = name_font_height();
  std::uint8_t pixels[kTextBandRows][kGlyphPixels] = {};
  // A code beyond the font's glyphs has no rows: it draws nothing (and its advance is 0).
  if (glyph >= 0 && glyph < count) {
    const std::size_t rows_at = (8u + static_cast<std::size_t>(count) + 3u) & ~std::size_t{3};
    const int formed = std::min(((pen & 1) + a + 3) / 4 * 4, kGlyphPixels);
    for (int row = 0; row < std::min(height, kTextBandRows); ++row) {
      const std::size_t at = rows_at + 2u * (static_cast<std::size_t>(glyph) * static_cast<std::size_t>(height) +
                                             static_cast<std::size_t>(row));
      unsigned bits = runtime::load_u16le(t.font, at).value_or(0);
      if ((pen & 1) != 0) bits >>= 1;
      for (int p = 0; p < formed; ++p) {
        if ((bits & (0x8000u >> p)) == 0) continue;
        pixels[row][p] = kTextInk;
        // The shadow one pixel right in the row below, under any ink already there.
        if (row + 1 < kTextBandRows && p + 1 < formed && pixels[row + 1][p + 1] == 0) {
          pixels[row + 1][p + 1] = kTextShadow;
        }
      }
    }
  }
  const int first = pen / 2;
  for (int r = 0; r < kTextBandRows; ++r) {
    const int row = band + r;
    if (row < 0 || row >= kTextBitmapRows) continue;
    for (int b = 0; b < kGlyphBytes && first + b < kTextBitmapRowBytes; ++b) {
      const auto value = static_cast<std::uint8_t>(pixels[r][2 * b] | pixels[r][2 * b + 1] << 4);
      std::uint8_t& out = t.bitmap[static_cast<std::size_t>(row * kTextBitmapRowBytes + first + b)];
      // The first byte may hold the previous glyph's last pixel: it keeps it.
      out = b == 0 ? static_cast<std::uint8_t>(out | value) : value;
    }
  }
}

}  // namespace

void Window::draw_text(int tx, int ty, std::span<const std::uint8_t> glyphs, int style) {
  NameEntryText& t = name_entry_text();
  if (t.band > kBandCeiling || t.font.size() < 8 || glyphs.empty() || t.bitmap.size() < kTextBitmapBytes) return;
  const int palette = style & 0x7FFF;
  const std::vector<int> codes = name_glyph_codes(glyphs);
  const int height = name_font_height();

  if ((style & kTextUnderline) != 0) {
    int width = 0;
    for (const int code : codes) width += name_font_advance(code);
    const std::uint32_t colour =
        runtime::load_u32le(
            menu_file_span(kNameEntryProgramFile, kNameUnderlineColours + 4u * static_cast<std::uint32_t>(palette)), 0)
            .value_or(0);
    const int lx = x + tx + 8;
    const int ly = y + ty + 20;
    const std::uint32_t line[3] = {kCmdLine << 24 | (colour & 0xFFFFFFu), pack_xy(lx, ly), pack_xy(lx + width, ly)};
    emit(line);
    const std::uint32_t shade[3] = {kCmdLine << 24, pack_xy(lx + 1, ly + 1), pack_xy(lx + width + 1, ly + 1)};
    emit(shade);
  }

  int pen = t.pen_x + (t.pen_x & 1);
  clear_column(t, pen / 2, t.band);
  int start = pen;
  int screen_x = x + tx + 8;
  const int screen_y = y + ty + 8;
  const auto finish = [&](int end) {
    const int width = (end - start + 2) & ~1;
    const std::uint32_t words[4] = {
        kCmdSpriteRaw << 24 | kNeutral, pack_xy(screen_x, screen_y),
        texcoord(kClutTextBase + static_cast<std::uint32_t>(palette), start, t.band + kTextBitmapY),
        pack_xy(width, height)};
    emit(words);
    screen_x += end - start;
  };

  for (const int code : codes) {
    const int a = name_font_advance(code);
    if (pen + kGlyphPixels > kWrapLimit) {
      if (pen != start) finish(pen);
      t.band = static_cast<std::int16_t>(t.band + height);
      pen = 0;
      start = 0;
      if (t.band > kTextLastBand) {
        // The bitmap is full: the rest of the text is not rendered.
        t.pen_x = 1;
        return;
      }
      clear_column(t, 0, t.band);
    }
    render_glyph(t, code - 1, a, pen, t.band);
    pen += a;
  }
  if (pen != start) finish(pen);
  t.pen_x = static_cast<std::int16_t>(std::min(pen + 1, 0x7FFF));
}

// ---- Keyboard ----

Keyboard::Keyboard(const NameEntryTables& t)
    : Window(kKeyboardX, kKeyboardY, kKeyboardW, kKeyboardH, kKeyboardPoolBytes), tables(t) {
  column = tables.layout.start_column;
  target_column = column;
}

int Keyboard::rows() const { return tables.rows[static_cast<std::size_t>(page == 1 ? 1 : 0)]; }

void Keyboard::slide_to_end() {
  target_column = tables.layout.accept_column;
  target_row = 0;
  slide = 4;
}

void Keyboard::draw() {
  // 6. The cursor, sliding from the current cell toward the target.
  int cx = cell_x(tables, row, column);
  int cy = 14 * row;
  if (slide > 0) {
    const int tx = cell_x(tables, target_row, target_column);
    const int ty = 14 * target_row;
    cx += (tx - cx) * (4 - slide) / 4;
    cy += (ty - cy) * (4 - slide) / 4;
    if (slide-- == 1) {
      column = target_column;
      row = target_row;
    }
  }
  const std::uint32_t cursor[4] = {kCmdSpriteRaw << 24 | kNeutral, pack_xy(x + cx - 8, y + cy + 14),
                                   texcoord(kClutKeyCursor, tables.keyboard_cursor_u, 16), pack_xy(16, 24)};
  emit(cursor);
  // 5. Full-screen area, then the text page again.
  emit_mode(1, kPageText);
  emit_area(0, psyq::frame_display_y(), kScreenW, kScreenH);

  // 4. Keys (rendered first), then 3. the command labels.
  if (tables.rows_present[static_cast<std::size_t>(page == 1 ? 1 : 0)]) {
    const int r = rows();
    for (int i = 0; i < r; ++i) {
      for (int j = 0; j < kNameKeyColumns; ++j) {
        const auto key = name_key_text(tables, page, i + 1, j);
        const bool here = row == i + 1 && column == j;
        draw_text(key_x(j), 14 * i + 14, name_to_glyphs(key), here ? kTextUnderline : 0);
      }
    }
  }
  for (int k = 0; k < tables.layout.button_count; ++k) {
    const std::span<const std::uint8_t> label = name_label(kNameLabelCommand + k);
    if (label.empty()) continue;
    const bool here = row == 0 && column == k;
    draw_text(12 + k * tables.layout.button_spacing, 0, name_to_glyphs(label), here ? kTextUnderline | 4 : 4);
  }

  // 2. Clip.
  clip();

  // 1. Background: subtractive shading, the inner rectangle and four edges darkening toward the outside.
  const int x0 = x, y0 = y, x1 = x + w, y1 = y + h;
  const int ix0 = x + 8, iy0 = y + 8, ix1 = x + w - 16, iy1 = y + h - 16;
  const std::array<std::uint32_t, 4> edge{0, 0, kNeutral, kNeutral};
  draw_shaded_quad(edge, {x0, x1, ix0, ix1}, {y1, y1, iy1, iy1});  // bottom
  draw_shaded_quad(edge, {x1, x1, ix1, ix1}, {y0, y1, iy0, iy1});  // right
  draw_shaded_quad(edge, {x0, x1, ix0, ix1}, {y0, y0, iy0, iy0});  // top
  draw_shaded_quad(edge, {x0, x0, ix0, ix0}, {y0, y1, iy0, iy1});  // left
  draw_shaded_quad({kNeutral, kNeutral, kNeutral, kNeutral}, {ix0, ix1, ix0, ix1}, {iy0, iy0, iy1, iy1});
  emit_mode(1, kPageSubtract);
}

// ---- NameBox ----

NameBox::NameBox(int member_index, std::span<const std::uint8_t> name, const NameEntryTables& t)
    : Window(kNameBoxX, kNameBoxY, kNameBoxW, kNameBoxH, kNameBoxPoolBytes), member(member_index), tables(t) {
  for (std::size_t i = 0; i + 1 < old_name.size() && i < name.size() && name[i] != 0; ++i) old_name[i] = name[i];
  parse_name();
}

std::vector<std::uint8_t> NameBox::joined() const {
  std::vector<std::uint8_t> text;
  for (const auto& cell : cells) {
    for (const std::uint8_t b : cell) {
      if (b == 0) break;
      text.push_back(b);
    }
  }
  text.push_back(0);
  return text;
}

void NameBox::draw() {
  const std::vector<std::uint8_t> glyphs = name_to_glyphs(joined());
  const std::vector<int> codes = name_glyph_codes(glyphs);
  const int n = static_cast<int>(codes.size());
  // Cell positions: the advances of the name's glyphs, then 10 for each further cell up to the seventh.
  std::vector<int> a(static_cast<std::size_t>(std::max(n, kNameCells) + 1), 0);
  for (std::size_t k = 1; k < a.size(); ++k) {
    const int step = static_cast<int>(k) <= n ? name_font_advance(codes[k - 1]) : 10;
    a[k] = a[k - 1] + step;
  }

  // 6. Highlight over the current cell and the cursor under it.
  if (count < kNameCells) {
    const int left = a[static_cast<std::size_t>(count)];
    const int right = a[static_cast<std::size_t>(count + 1)];
    const std::uint32_t cursor[4] = {kCmdSpriteRaw << 24 | kNeutral, pack_xy(x + (left + right) / 2 - 4, y + 19),
                                     texcoord(kClutNameCursor, tables.name_cursor_u, 16), pack_xy(24, 13)};
    emit(cursor);
    std::array<std::uint32_t, 4> colours{};
    for (int k = 0; k < 4; ++k) {
      int t = pulse + 128 * k;
      if (t > 255) t -= 512;
      const std::uint32_t hv = static_cast<std::uint32_t>(std::abs(t));
      colours[static_cast<std::size_t>(k)] = ((64 * hv) >> 8) | ((144 * hv) >> 8) << 8 | ((160 * hv) >> 8) << 16;
    }
    pulse += 2;
    if (pulse > 255) pulse -= 510;
    draw_shaded_quad(colours, {x + left + 8, x + right + 8, x + left + 8, x + right + 8},
                     {y + 8, y + 8, y + 20, y + 20});
    emit_mode(1, kPageAdditive);
  }
  // 5. Full-screen area.
  emit_area(0, psyq::frame_display_y(), kScreenW, kScreenH);
  // 4. Marks of the empty cells, over the text page.
  const int base = a[static_cast<std::size_t>(std::min(n, kNameCells))];
  for (int k = n; k < kNameCells; ++k) {
    const std::uint32_t mark[4] = {kCmdSpriteRaw << 24 | kNeutral, pack_xy(x + base + 10 * (k - n) + 8, y + 17),
                                   texcoord(kClutMark, tables.empty_mark_u, 16), pack_xy(10, 3)};
    emit(mark);
  }
  emit_mode(1, kPageText);
  // 3. The name (rendered first), then 2. its label after it.
  draw_text(0, 0, glyphs, 0);
  const std::span<const std::uint8_t> label = name_label(kNameLabelSuffix + member);
  if (!label.empty()) {
    const int end = n <= kNameCells ? a[kNameCells] : a[static_cast<std::size_t>(n)];
    draw_text(end, 0, name_to_glyphs(label), 0);
  }
  // 1. Clip.
  clip();
}

// ---- Background and end of frame ----

BackgroundWindow::BackgroundWindow() : Window(0, 0, kScreenW, kScreenH, kBackgroundPoolBytes) {}

void draw_name_background(Window& window, int portrait_width, const NameEntryTables& t) {
  // 4. The title.
  const std::uint32_t title[4] = {kCmdSprite << 24 | kNeutral, pack_xy(8, 12), texcoord(kClutTitle, 0, 0),
                                  pack_xy(t.title_width, 32)};
  window.emit(title);
  window.emit_mode(1, kPageText);
  // 3. The bar.
  const std::uint32_t bar[4] = {kCmdSpriteSemi << 24 | kBarColour, pack_xy(t.bar_x, 28), texcoord(kClutBar, t.bar_u, 0),
                                pack_xy(t.bar_width, 16)};
  window.emit(bar);
  window.emit_mode(1, t.bar_tpage);
  // 2. The portrait (nothing when it has no width).
  if (portrait_width > 0) {
    const std::uint32_t portrait[4] = {kCmdSprite << 24 | kNeutral, pack_xy(0, 0), 0,
                                       pack_xy(portrait_width, kScreenH)};
    window.emit(portrait);
  }
  window.emit_mode(1, kPagePortrait);
  // 1. The shaded backdrop.
  const std::uint32_t backdrop[8] = {kCmdGouraudQuad << 24 | 0x606000u,
                                     pack_xy(0, 0),
                                     0x303000u,
                                     pack_xy(kScreenW, 0),
                                     0x000000u,
                                     pack_xy(0, kScreenH),
                                     0x303000u,
                                     pack_xy(kScreenW, kScreenH)};
  window.emit(backdrop);
  window.emit_mode(1, kPageNone);
}

void name_text_frame_start() {
  NameEntryText& t = name_entry_text();
  t.pen_x = 0;
  t.band = 0;
}

void name_text_frame_end() {
  NameEntryText& t = name_entry_text();
  if ((t.pen_x != 0 || t.band != 0) && t.bitmap.size() >= kTextBitmapBytes) {
    const int rows = std::clamp(t.band + kTextBandRows, 0, kTextUploadRows);
    const psyq::GpuRect rect{kTextBitmapX, kTextBitmapY, kTextBitmapRowBytes / 2, static_cast<std::int16_t>(rows)};
    if (rows > 0) psyq::upload_vram_rect(&rect, t.bitmap.data());
  }
  ++t.frame;
  if (t.frame % 4 == 0) std::rotate(t.cycle.begin(), t.cycle.begin() + 1, t.cycle.begin() + (kCycleColours - 1));
  const psyq::GpuRect colours{kCycleColoursX, kCycleColoursY, kCycleColours, 1};
  psyq::upload_vram_rect(&colours, t.cycle.data());
  psyq::gpu_sync(0);
  psyq::wait_vblank(0);
  psyq::frame_apply_envs();
}

}  // namespace kv::game::menu
