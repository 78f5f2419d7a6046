// Text sprites: rendering glyph-code texts into 4-bit item buffers, their uploads and their quads.
//
// Index:
//   ---- Global menu text state ----   name hook, font slots, current tables, colour-mode tables
//   ---- String tables ----            string lookup, console text to glyph codes
//   ---- Items ----                    init, add, select, finish, remove
//   ---- Rendering ----                glyph placement, codes, inserted texts, numbers
//   ---- Drawing ----                  quad packets, draw_item, draw_all
#include "game/menu/framework/text_sprites.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_task.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/text_builder.h"
#include "psyq/frame_buffers.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"

namespace kv::game::menu {

namespace {

// Largest glyph height taken from a glyph table: more lines than any menu area holds would only make huge
// pixel buffers that the allocator cannot place anyway.
constexpr int kMaxGlyphHeight = 256;
// Fonts this high or higher have 32-pixel rows.
constexpr int kWideRowHeight = 16;
// Pixels of each digit position of a number field.
constexpr int kDigitPixels = 6;
// Strings of list 0 that numbers use: the digits 0 to 9 and the minus sign.
constexpr int kMinusString = 12;
// Capacity of menu_font_codes for converted console texts and of the glyph-code buffers.
constexpr int kConvertCapacity = 64;
constexpr std::size_t kLastCodeStart = 127;
// The pad-button icon's size and the pen step of code 0x400C.
constexpr int kButtonIconPixels = 16;
// Bytes of a textured four-point polygon packet (header and nine command words, rounded to 8).
constexpr int kQuadPacketBytes = 56;
constexpr std::uint32_t kTexturedQuadCommand = 0x2C000000u;

struct TextState {
  MenuNameHook name_hook = nullptr;
  std::array<MenuFontSlot, kMenuFontSlots> slots{};
  int next_slot = 0;
  MenuGlyphTable glyphs{};
  MenuStringTable strings{};
};

TextState& text_state() {
  static TextState state;
  return state;
}

std::array<std::array<std::uint16_t, 16>, 8> make_colour_tables() {
  std::array<std::array<std::uint16_t, 16>, 8> tables{};
  // Modes 1 to 6 paint set pixels in colour index 2m + 1; modes 0 and 7 have no colour and leave pixels clear.
  for (int mode = 1; mode <= 6; ++mode) {
    const std::uint16_t colour = static_cast<std::uint16_t>(2 * mode + 1);
    for (int group = 0; group < 16; ++group) {
      std::uint16_t word = 0;
      for (int pixel = 0; pixel < 4; ++pixel) {
        // Bit 3 of the group is the leftmost pixel, which lands in the word's lowest 4 bits.
        if ((group & (8 >> pixel)) != 0) word = static_cast<std::uint16_t>(word | (colour << (4 * pixel)));
      }
      tables[static_cast<std::size_t>(mode)][static_cast<std::size_t>(group)] = word;
    }
  }
  return tables;
}

/// The span up to its first zero (the whole span when it has none).
std::span<const std::uint8_t> up_to_zero(std::span<const std::uint8_t> text) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(text.data(), 0, text.size()));
  return end == nullptr ? text : text.first(static_cast<std::size_t>(end - text.data()));
}

std::span<const std::uint8_t> c_text(const std::uint8_t* text) {
  if (text == nullptr) return {};
  return {text, std::strlen(reinterpret_cast<const char*>(text))};
}

std::span<const std::uint8_t> c_text(const char* text) { return c_text(reinterpret_cast<const std::uint8_t*>(text)); }

std::int16_t clamp_s16(int v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

// ---- Global menu text state ----

void set_menu_name_hook(MenuNameHook hook) { text_state().name_hook = hook; }

MenuNameHook menu_name_hook() { return text_state().name_hook; }

void set_menu_font_slot(int slot, MenuGlyphTable glyphs, MenuStringTable strings, int list, int string) {
  MenuFontSlot& s = text_state().slots[static_cast<std::size_t>(slot & (kMenuFontSlots - 1))];
  s.glyphs = glyphs;
  s.strings = strings;
  s.list = clamp_s16(list);
  s.string = clamp_s16(string);
}

const MenuFontSlot& menu_font_slot(int slot) {
  return text_state().slots[static_cast<std::size_t>(slot & (kMenuFontSlots - 1))];
}

void set_menu_font_slot_next(int next) { text_state().next_slot = next; }

int menu_font_slot_next() { return text_state().next_slot; }

void set_menu_string_tables(MenuGlyphTable glyphs, MenuStringTable strings) {
  text_state().glyphs = glyphs;
  text_state().strings = strings;
}

MenuGlyphTable menu_glyph_table() { return text_state().glyphs; }

MenuStringTable menu_string_table() { return text_state().strings; }

void text_sprites_state_reset() { text_state() = TextState{}; }

const std::array<std::array<std::uint16_t, 16>, 8>& text_sprite_colour_tables() {
  static const auto tables = make_colour_tables();
  return tables;
}

// ---- String tables ----

std::span<const std::uint8_t> menu_string(MenuStringTable table, int list, int n) {
  if (list < 0 || n < 0) return {};
  const auto offset = runtime::load_u32le(table, static_cast<std::size_t>(list) * 4);
  if (!offset || *offset >= table.size()) return {};
  std::span<const std::uint8_t> rest = table.subspan(*offset);
  for (int i = 0; i < n; ++i) {
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
    if (zero == nullptr) return {};
    rest = rest.subspan(static_cast<std::size_t>(zero - rest.data()) + 1);
  }
  return up_to_zero(rest);
}

std::size_t menu_text_glyph_codes(MenuStringTable table, std::span<const std::uint8_t> text,
                                  std::array<std::uint8_t, kHookedTextBytes>& output) {
  std::array<std::uint8_t, kConvertCapacity> codes{};
  const int count = menu_font_codes(text, codes.data(), kConvertCapacity);
  std::size_t at = 0;
  for (int i = 0; i < count && at <= kLastCodeStart; ++i) {
    // A code starting at byte 127 may end at 128; a longer string from a damaged table is cut to the buffer.
    for (const std::uint8_t b : menu_string(table, 1, codes[static_cast<std::size_t>(i)])) {
      if (at + 1 >= output.size()) break;
      output[at++] = b;
    }
  }
  output[at] = 0;
  return at;
}

std::size_t menu_text_glyph_codes(MenuStringTable table, const char* text,
                                  std::array<std::uint8_t, kHookedTextBytes>& output) {
  return menu_text_glyph_codes(table, c_text(text), output);
}

// ---- Items ----

TextSprites::TextSprites() { init(); }

TextSprites::~TextSprites() { destroy(); }

void TextSprites::init() {
  destroy();
  count = 0;
  colour = nullptr;
  glyphs_ = {};
  widths_ = {};
  bitmaps_ = {};
  height_ = 0;
  set_tables(menu_glyph_table(), menu_string_table());
  next_x = 30;
  next_y = 100;
  y_step = 0;
  default_mode = 1;
  current = -1;
  pen_x_ = 0;
  pen_word_ = 0;
  pen_sub_ = 0;
  mode_ = 1;
  (void)text_sprite_colour_tables();
  vram_coalesce_all();
}

void TextSprites::destroy() {
  for (auto& item : items_) {
    if (!item) continue;
    vram_rect_release(item->slot1);
    vram_rect_release(item->slot2);
    item.reset();
  }
  vram_coalesce_all();
  pixels_.clear();
  pixels_.shrink_to_fit();
  row_words_ = 0;
}

void TextSprites::use_glyphs(MenuGlyphTable glyphs) {
  glyphs_ = glyphs;
  widths_ = {};
  bitmaps_ = {};
  height_ = 0;
  const auto length = runtime::load_u32le(glyphs, 0);
  const auto height = runtime::load_u32le(glyphs, 4);
  if (!length || !height) return;
  if (*height > static_cast<std::uint32_t>(kMaxGlyphHeight)) {
    runtime::warn_once("menu_glyph_height", "menu: a glyph table gives a height of " + std::to_string(*height) +
                                                " lines; " + std::to_string(kMaxGlyphHeight) + " are used");
  }
  height_ = static_cast<std::int16_t>(std::min<std::uint32_t>(*height, kMaxGlyphHeight));
  const std::size_t widths_end = std::min<std::size_t>(glyphs.size(), std::size_t{8} + *length);
  widths_ = glyphs.subspan(8, widths_end - 8);
  bitmaps_ = glyphs.subspan(widths_end);
}

void TextSprites::set_tables(MenuGlyphTable glyphs, MenuStringTable strings) {
  if (glyphs.data() != nullptr) use_glyphs(glyphs);
  strings_ = strings;
  list = 0;
}

std::span<const std::uint8_t> TextSprites::string_at(int n) const { return menu_string(strings_, list, n); }

int TextSprites::add_item(int width, int flags) {
  if (count >= kTextSpriteItems) {
    // The item table has 50 places and numbers are never reused: a 51st item is refused.
    runtime::warn_once("menu_text_items", "menu: a text box asked for more than 50 text items");
    return -1;
  }
  const int number = count;
  auto item = std::make_unique<TextSpriteItem>();
  item->flags = clamp_s16(flags);
  item->width = clamp_s16(width);
  item->height = height_;
  item->x1 = next_x;
  item->y = next_y;
  next_y = static_cast<std::int16_t>(next_y + y_step);
  ++count;

  // The smallest multiple of 4 above the width.
  const int rounded = std::clamp((item->width + 1 + 3) & ~3, 0, 32764);
  item->rounded_width = static_cast<std::int16_t>(rounded);
  if (rounded <= kTextSpritePartWidth) {
    item->part1_width = static_cast<std::uint16_t>(rounded);
    item->slot1 = CVram::Valloc(rounded / 4, height_);
  } else {
    item->part1_width = kTextSpritePartWidth;
    item->part2_width = static_cast<std::uint16_t>(rounded - kTextSpritePartWidth);
    item->x2 = static_cast<std::int16_t>(item->x1 + kTextSpritePartWidth);
    item->slot1 = CVram::Valloc(kTextSpritePartWidth / 4, height_);
    item->slot2 = CVram::Valloc(item->part2_width / 4, height_);
  }
  if (item->slot1 != 0) {
    const VramTexCoord uv = vram_slot_texture(item->slot1);
    item->u1 = uv.u;
    item->v1 = uv.v;
  }
  if (item->slot2 != 0) {
    const VramTexCoord uv = vram_slot_texture(item->slot2);
    item->u2 = uv.u;
    item->v2 = uv.v;
  }
  items_[static_cast<std::size_t>(number)] = std::move(item);
  return number;
}

TextSpriteItem* TextSprites::item(int number) {
  if (number < 0 || number >= kTextSpriteItems) return nullptr;
  return items_[static_cast<std::size_t>(number)].get();
}

const TextSpriteItem* TextSprites::item(int number) const {
  if (number < 0 || number >= kTextSpriteItems) return nullptr;
  return items_[static_cast<std::size_t>(number)].get();
}

void TextSprites::select_item(int number) {
  current = static_cast<std::int16_t>(std::clamp(number, -1, kTextSpriteItems));
  const TextSpriteItem* it = item(number);
  row_words_ = it == nullptr ? 0 : static_cast<std::size_t>(it->rounded_width / 4);
  pixels_.assign(it == nullptr ? 0 : row_words_ * static_cast<std::size_t>(std::max<int>(it->height, 0)), 0);
  set_pen_x(0);
  mode_ = default_mode;
}

void TextSprites::set_mode(int mode) { mode_ = static_cast<std::uint32_t>(mode); }

void TextSprites::set_pen_x(int pixels) {
  pen_x_ = clamp_s16(pixels);
  // The word position is unsigned: a pen left of the item lies beyond the buffer, so its pixels are dropped.
  pen_word_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(pen_x_) >> 2);
  pen_sub_ = pen_x_ & 3;
}

void TextSprites::finish_item() {
  TextSpriteItem* it = item(current);
  if (it == nullptr) return;
  it->clut = kTextClut;
  it->tpage1 = vram_tpage4(vram_rect_x(it->slot1), vram_rect_y(it->slot1));
  if (it->part2_width != 0) it->tpage2 = vram_tpage4(vram_rect_x(it->slot2), vram_rect_y(it->slot2));
  const std::int16_t h = it->height;
  const auto words1 = static_cast<std::int16_t>(it->part1_width / 4);
  const auto words2 = static_cast<std::int16_t>(it->part2_width / 4);
  const psyq::VramRect a{vram_rect_x(it->slot1), vram_rect_y(it->slot1), words1, h};
  const psyq::VramRect b{vram_rect_x(it->slot2), vram_rect_y(it->slot2), words2, h};
  // A part whose allocation failed has no rectangle to go to, so nothing is uploaded for it.
  if (it->part2_width == 0) {
    if (it->slot1 != 0) vram_upload_queue_copy(a, std::span<const std::uint16_t>(pixels_));
  } else if (it->slot1 != 0 && it->slot2 != 0) {
    vram_upload_queue_split(a, b, pixels_);
  } else if (it->slot1 != 0 || it->slot2 != 0) {
    const bool first = it->slot1 != 0;
    const std::size_t from = first ? 0 : static_cast<std::size_t>(words1);
    const std::size_t words = static_cast<std::size_t>(first ? words1 : words2);
    std::vector<std::uint16_t> part;
    part.reserve(words * static_cast<std::size_t>(std::max<int>(h, 0)));
    for (std::size_t row = 0; row * row_words_ < pixels_.size(); ++row) {
      const auto begin = pixels_.begin() + static_cast<std::ptrdiff_t>(row * row_words_ + from);
      part.insert(part.end(), begin, begin + static_cast<std::ptrdiff_t>(words));
    }
    vram_upload_queue_copy(first ? a : b, std::span<const std::uint16_t>(part));
  }
  pixels_.clear();
  pixels_.shrink_to_fit();
  row_words_ = 0;
}

void TextSprites::remove_item(int number) {
  TextSpriteItem* it = item(number);
  if (it == nullptr) return;
  vram_rect_release(it->slot1);
  vram_rect_release(it->slot2);
  items_[static_cast<std::size_t>(number)].reset();
}

// ---- Rendering ----

int TextSprites::advance_of(int glyph) const {
  if (glyph < 0 || static_cast<std::size_t>(glyph) >= widths_.size()) return 0;
  return widths_[static_cast<std::size_t>(glyph)];
}

void TextSprites::draw_glyph(int glyph) {
  if (glyph < 0 || height_ <= 0) return;
  const auto& table = text_sprite_colour_tables()[mode_ & 7];
  const bool wide = height_ >= kWideRowHeight;
  const std::size_t row_bytes = wide ? 4 : 2;
  const std::size_t glyph_bytes = row_bytes * static_cast<std::size_t>(height_);
  const unsigned shift = 4u * static_cast<unsigned>(pen_sub_);

  // ORs 16 pixels of a row half into five words from word `at` of row `row`; writes past the buffer's end are
  // dropped, and a write past the right edge of a row lands at the start of the next row.
  auto place = [&](std::uint16_t bits, std::size_t row, std::uint64_t at) {
    std::uint32_t carry = 0;
    for (int k = 0; k < 5; ++k) {
      std::uint32_t word = carry;
      if (k < 4) {
        const std::uint32_t expanded = table[(bits >> (12 - 4 * k)) & 0xF];
        word |= (expanded << shift) & 0xFFFFu;
        carry = shift == 0 ? 0 : expanded >> (16 - shift);
      }
      const std::uint64_t index = static_cast<std::uint64_t>(row) * row_words_ + at + static_cast<std::uint64_t>(k);
      if (index < pixels_.size() && at < (std::uint64_t{1} << 48)) {
        pixels_[static_cast<std::size_t>(index)] =
            static_cast<std::uint16_t>(pixels_[static_cast<std::size_t>(index)] | word);
      }
    }
  };

  const std::size_t base = static_cast<std::size_t>(glyph) * glyph_bytes;
  for (int row = 0; row < height_; ++row) {
    const std::size_t at = base + static_cast<std::size_t>(row) * row_bytes;
    if (wide) {
      // The first 16-bit half of a 32-pixel row holds the right 16 pixels.
      place(runtime::load_u16le(bitmaps_, at).value_or(0), static_cast<std::size_t>(row), pen_word_ + 4);
      place(runtime::load_u16le(bitmaps_, at + 2).value_or(0), static_cast<std::size_t>(row), pen_word_);
    } else {
      place(runtime::load_u16le(bitmaps_, at).value_or(0), static_cast<std::size_t>(row), pen_word_);
    }
  }
}

int TextSprites::render_text(TextSpriteItem* it, const std::uint8_t* codes) { return render_text(it, c_text(codes)); }

int TextSprites::render_text(TextSpriteItem* it, std::span<const std::uint8_t> codes) {
  return render_codes(it, codes, 0);
}

int TextSprites::render_codes(TextSpriteItem* it, std::span<const std::uint8_t> codes, int depth) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) -> std::uint8_t { return k < codes.size() ? codes[k] : 0; };
  while (at(i) != 0) {
    const std::uint8_t first = at(i);
    int glyph = -1;
    if (first < 0x80) {
      glyph = first - 1;
      i += 1;
    } else {
      if (i + 1 >= codes.size()) break;  // a two-byte code cut by the text's end ends the text
      const std::uint32_t value = (static_cast<std::uint32_t>(at(i + 1)) << 7) | (first & 0x7Fu);
      if (value <= 0x1FFF) {
        glyph = static_cast<int>(value) - 1;
        i += 2;
      } else if (value == kCodeSetPen) {
        if (i + 3 >= codes.size()) break;
        // Both parameter bytes carry seven bits, as the code word itself does, so no parameter is a zero byte.
        set_pen_x(((at(i + 3) & 0x7F) << 7) | (at(i + 2) & 0x7F));
        i += 4;
        continue;
      } else if (value == kCodeName) {
        if (i + 2 >= codes.size()) break;
        const int parameter = at(i + 2);
        i += 3;
        const int stop = insert_name(it, parameter, depth);
        if (stop != 0) return stop;
        continue;
      } else if (value == kCodeFontSlot) {
        i += 2;
        const int stop = insert_font_slot(it, depth);
        if (stop != 0) return stop;
        continue;
      } else if (value == kCodeButton) {
        if (i + 2 >= codes.size()) break;
        const int parameter = at(i + 2);
        i += 3;
        if (it != nullptr) {
          TextSpriteGraphic graphic;
          graphic.x = static_cast<std::uint16_t>(pen_x_);
          graphic.button = static_cast<std::int16_t>(parameter - 1);
          it->graphics.push_back(graphic);
        }
        set_pen_x(pen_x_ + kButtonIconPixels);
        continue;
      } else {
        i += 2;  // any other control code is ignored
        continue;
      }
    }
    // A glyph: the pen moves first; the glyph goes where the pen was.
    const int next = pen_x_ + advance_of(glyph);
    if (it != nullptr && next >= it->rounded_width) {
      set_pen_x(next);
      return pen_x_;
    }
    pen_x_ = clamp_s16(next);
    if (it != nullptr) draw_glyph(glyph);  // still at the previous word position and sub-pixel
    set_pen_x(pen_x_);
  }
  return 0;
}

int TextSprites::insert_name(TextSpriteItem* it, int parameter, int depth) {
  if (depth >= kMaxInsertDepth) {
    runtime::warn_once("menu_text_depth", "menu: inserted texts nest more than " + std::to_string(kMaxInsertDepth) +
                                              " deep; the deeper ones are left out");
    return 0;
  }
  const MenuGlyphTable saved_glyphs = glyphs_;
  const MenuStringTable saved_strings = strings_;
  const std::int16_t saved_list = list;
  set_tables(menu_glyph_table(), menu_string_table());
  int stop = 0;
  const MenuNameHook hook = menu_name_hook();
  if (hook != nullptr && !strings_.empty()) {
    std::array<std::uint8_t, kHookedTextBytes> codes{};
    const std::size_t length = menu_text_glyph_codes(strings_, hook(parameter - 1, parameter, 0, this), codes);
    stop = render_codes(it, std::span<const std::uint8_t>(codes.data(), length), depth + 1);
  }
  use_glyphs(saved_glyphs);
  strings_ = saved_strings;
  list = saved_list;
  return stop;
}

int TextSprites::insert_font_slot(TextSpriteItem* it, int depth) {
  if (depth >= kMaxInsertDepth) {
    runtime::warn_once("menu_text_depth", "menu: inserted texts nest more than " + std::to_string(kMaxInsertDepth) +
                                              " deep; the deeper ones are left out");
    return 0;
  }
  TextState& state = text_state();
  const MenuFontSlot slot = state.slots[static_cast<std::size_t>(state.next_slot & (kMenuFontSlots - 1))];
  ++state.next_slot;
  const MenuGlyphTable saved_glyphs = glyphs_;
  const MenuStringTable saved_strings = strings_;
  const std::int16_t saved_list = list;
  set_tables(slot.glyphs, slot.strings);
  list = slot.list;
  const int stop = render_codes(it, string_at(slot.string), depth + 1);
  use_glyphs(saved_glyphs);
  strings_ = saved_strings;
  list = saved_list;
  return stop;
}

int TextSprites::measure_text(const std::uint8_t* codes) { return measure_text(c_text(codes)); }

int TextSprites::measure_text(std::span<const std::uint8_t> codes) {
  const std::int16_t saved_pen = pen_x_;
  const int saved_slot = menu_font_slot_next();
  set_pen_x(0);
  render_codes(nullptr, codes, 0);
  const int width = pen_x_;
  set_pen_x(saved_pen);
  set_menu_font_slot_next(saved_slot);
  return width;
}

void TextSprites::render_string(int n) { render_text(item(current), menu_string(strings_, 0, n)); }

int TextSprites::add_string_item(int n) { return add_text_item(string_at(n)); }

int TextSprites::add_text_item(const std::uint8_t* codes) { return add_text_item(c_text(codes)); }

int TextSprites::add_text_item(std::span<const std::uint8_t> codes) {
  const int width = measure_text(codes);
  const int number = add_item(width, 0);
  if (number < 0) return number;
  select_item(number);
  render_text(item(number), codes);
  finish_item();
  return number;
}

void TextSprites::render_joined(std::span<const std::uint8_t> joined, int field_pixels) {
  // The number ends at the right edge of its field: the pen moves by the room the digits leave.
  set_pen_x(std::max(0, pen_x_ + field_pixels - measure_text(joined)));
  render_text(item(current), joined);
}

void TextSprites::render_digits(int value, int digits) {
  // A field wider than any menu number only pads with spaces, which take no room.
  const int n = std::clamp(digits, -1, 64);
  std::array<char, 80> text{};
  format_number(text, value, n, ' ');
  std::vector<std::uint8_t> joined;
  for (int k = 0; k <= std::max(n, 0) && text[static_cast<std::size_t>(k)] != 0; ++k) {
    const char c = text[static_cast<std::size_t>(k)];
    if (c == ' ') continue;
    const int string = c == '-' ? kMinusString : c - '0';
    const auto s = menu_string(strings_, 0, string);
    joined.insert(joined.end(), s.begin(), s.end());
  }
  render_joined(joined, kDigitPixels * digits);
}

int TextSprites::add_number(int value, int digits) {
  const int number = add_item(kDigitPixels * digits, 0);
  if (number < 0) return number;
  select_item(number);
  render_digits(value, digits);
  finish_item();
  return number;
}

void TextSprites::render_number(int value) {
  if (value < 0 || value > 99) {
    // Only the digit strings 0 to 9 may be looked up; a wider value shows as the nearest two-digit one.
    runtime::warn_once("menu_text_number", "menu: a two-digit number got " + std::to_string(value));
    value = std::clamp(value, 0, 99);
  }
  std::vector<std::uint8_t> joined;
  if (value >= 10) {
    const auto tens = menu_string(strings_, 0, value / 10);
    joined.insert(joined.end(), tens.begin(), tens.end());
  }
  const auto units = menu_string(strings_, 0, value % 10);
  joined.insert(joined.end(), units.begin(), units.end());
  const int field = 2 * kDigitPixels;
  set_pen_x(pen_x_ + field - measure_text(joined));
  render_text(item(current), joined);
}

void TextSprites::render_hooked_text(const char* text) { render_hooked_text(c_text(text)); }

void TextSprites::render_hooked_text(std::span<const std::uint8_t> text) {
  const MenuGlyphTable saved_glyphs = glyphs_;
  const MenuStringTable saved_strings = strings_;
  const std::int16_t saved_list = list;
  set_tables(menu_glyph_table(), menu_string_table());
  std::array<std::uint8_t, kHookedTextBytes> codes{};
  const std::size_t length = menu_text_glyph_codes(strings_, text, codes);
  render_text(item(current), std::span<const std::uint8_t>(codes.data(), length));
  use_glyphs(saved_glyphs);
  strings_ = saved_strings;
  list = saved_list;
}

int TextSprites::measure_hooked_text(const char* text) { return measure_hooked_text(c_text(text)); }

int TextSprites::measure_hooked_text(std::span<const std::uint8_t> text) {
  const MenuGlyphTable saved_glyphs = glyphs_;
  const MenuStringTable saved_strings = strings_;
  const std::int16_t saved_list = list;
  set_tables(menu_glyph_table(), menu_string_table());
  std::array<std::uint8_t, kHookedTextBytes> codes{};
  const std::size_t length = menu_text_glyph_codes(strings_, text, codes);
  const int width = measure_text(std::span<const std::uint8_t>(codes.data(), length));
  use_glyphs(saved_glyphs);
  strings_ = saved_strings;
  list = saved_list;
  return width;
}

// ---- Drawing ----

psyq::GpuPacket* make_quad_packet(const WidgetDraw& draw, const MenuQuad& quad) {
  auto* packet = static_cast<psyq::GpuPacketOf<9>*>(psyq::packet_alloc(draw.pool, kQuadPacketBytes));
  if (packet == nullptr) return nullptr;
  static_assert(sizeof(psyq::GpuPacketOf<9>) <= kQuadPacketBytes);
  packet->head.count = 9;
  packet->words[0] = quad.colour;
  for (std::size_t k = 0; k < 4; ++k) {
    const MenuQuadVertex& v = quad.v[k];
    packet->words[1 + 2 * k] =
        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(v.y)) << 16) | static_cast<std::uint16_t>(v.x);
    packet->words[2 + 2 * k] = (static_cast<std::uint32_t>(v.word) << 16) | (static_cast<std::uint32_t>(v.v) << 8) |
                               static_cast<std::uint32_t>(v.u);
  }
  return &packet->head;
}

namespace {

/// A w x h quad at (x, y) showing the texture rectangle from (u, v).
MenuQuad rect_quad(std::uint32_t colour, int x, int y, int w, int h, int u, int v, std::uint16_t clut,
                   std::uint16_t tpage) {
  MenuQuad q;
  q.colour = colour;
  const int xs[4] = {x, x + w, x, x + w};
  const int ys[4] = {y, y, y + h, y + h};
  const int us[4] = {u, u + w, u, u + w};
  const int vs[4] = {v, v, v + h, v + h};
  for (std::size_t k = 0; k < 4; ++k) {
    q.v[k].x = static_cast<std::int16_t>(xs[k]);
    q.v[k].y = static_cast<std::int16_t>(ys[k]);
    q.v[k].u = static_cast<std::uint8_t>(us[k]);
    q.v[k].v = static_cast<std::uint8_t>(vs[k]);
  }
  q.v[0].word = clut;
  q.v[1].word = tpage;
  return q;
}

/// Builds the quad and puts it at the head of the cell (drawn before what the cell already held); false when
/// the pool is full.
bool link_quad(const WidgetDraw& draw, int cell, const MenuQuad& quad) {
  psyq::GpuPacket* packet = make_quad_packet(draw, quad);
  if (packet == nullptr) return false;
  psyq::GpuPacket& head = draw.ot[cell];
  packet->next = head.next;
  head.next = packet;
  return true;
}

}  // namespace

void TextSprites::draw_item(int number, const WidgetDraw& draw, int cell, int dx, int dy) {
  const TextSpriteItem* it = item(number);
  if (it == nullptr) return;
  if (draw.ot == nullptr || cell < 0 || cell >= kWidgetOtCells) {
    runtime::warn_once("menu_text_cell", "menu: text drawn into a missing ordering-table cell " + std::to_string(cell));
    return;
  }
  const std::uint32_t word = colour != nullptr ? (*colour | kTexturedQuadCommand) : kTexturedQuadDefault;
  const int x1 = it->x1 + dx;
  const int x2 = it->x2 + dx;
  const int y = it->y + dy;
  const int h = it->height;
  // Text, then shadow, then graphics: each goes to the head of the cell, so the graphics are drawn first and
  // the text last, on top of its shadow.
  for (const auto& [clut, offset] : {std::pair<std::uint16_t, int>{it->clut, 0}, {kShadowClut, 1}}) {
    link_quad(draw, cell,
              rect_quad(word, x1 + offset, y + offset, it->part1_width, h, it->u1, it->v1, clut, it->tpage1));
    if (it->part2_width != 0) {
      link_quad(draw, cell,
                rect_quad(word, x2 + offset, y + offset, it->part2_width, h, it->u2, it->v2, clut, it->tpage2));
    }
  }
  const MenuSession* session = menu_context().session;
  for (const TextSpriteGraphic& g : it->graphics) {
    const int gx = x1 + g.x;
    if (g.tpage != 0) {
      link_quad(draw, cell, rect_quad(word, gx, y, g.w, g.h, g.u, g.v, g.clut, g.tpage));
      continue;
    }
    int icon = 0;
    if (session != nullptr && g.button >= 0 && static_cast<std::size_t>(g.button) < session->button_glyphs.size()) {
      icon = session->button_glyphs[static_cast<std::size_t>(g.button)];
    }
    const bool linked = link_quad(draw, cell,
                                  rect_quad(word, gx, y, kButtonIconPixels, kButtonIconPixels, kButtonIconPixels * icon,
                                            0, kButtonIconClut, kButtonIconTpage));
    if (!linked) break;  // a full pool ends the item's remaining graphics
  }
}

void TextSprites::draw_all(const WidgetDraw& draw, int cell, int dx, int dy) {
  for (int n = 0; n < kTextSpriteItems; ++n) {
    const TextSpriteItem* it = item(n);
    if (it != nullptr && (it->flags & kTextItemHidden) == 0) draw_item(n, draw, cell, dx, dy);
  }
  vram_release_pass();
}

}  // namespace kv::game::menu
