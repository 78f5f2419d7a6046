// Text sprites: menu text lines rendered once into 4-bit pixel buffers, uploaded into menu video memory and drawn
// each frame as textured quads with a drop shadow; the menu font slots, the name hook and the menu string tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "psyq/gpu_library.h"

namespace kv::game::menu {

struct WidgetDraw;
class TextSprites;

/// A glyph table block inside a loaded menu file (u32 width-table length L, u32 height H, L advance bytes, then
/// the bitmaps); empty when none.
using MenuGlyphTable = std::span<const std::uint8_t>;
/// A string table block: u32 offsets of lists of zero-terminated glyph-code strings; empty when none.
using MenuStringTable = std::span<const std::uint8_t>;

// ---- Fixed values ----

/// Items a TextSprites holds.
inline constexpr int kTextSpriteItems = 50;
/// Widest part of an item in pixels; wider items take a second part.
inline constexpr int kTextSpritePartWidth = 200;
/// Colour-table words of the text, its shadow and the pad-button icons; the icons' texture page.
inline constexpr std::uint16_t kTextClut = 0x7A51;
inline constexpr std::uint16_t kShadowClut = 0x7A11;
inline constexpr std::uint16_t kButtonIconClut = 0x7990;
inline constexpr std::uint16_t kButtonIconTpage = 0x16;
/// First word of a textured four-point polygon without a colour pointer.
inline constexpr std::uint32_t kTexturedQuadDefault = 0x2C808080u;
/// Control codes of rendered glyph-code texts.
inline constexpr std::uint32_t kCodeSetPen = 0x3000;
inline constexpr std::uint32_t kCodeName = 0x4006;
inline constexpr std::uint32_t kCodeFontSlot = 0x4009;
inline constexpr std::uint32_t kCodeButton = 0x400C;
/// Nesting of inserted texts (names, font slots) beyond which an insertion is dropped with a report.
inline constexpr int kMaxInsertDepth = 4;
/// Bytes of a converted console text: 128 plus a two-byte code and the terminating zero.
inline constexpr std::size_t kHookedTextBytes = 131;
/// Item flag: draw_all skips the item.
inline constexpr std::int16_t kTextItemHidden = 0x0001;

// ---- Global menu text state ----

/// Returns the console text for code 0x4006 (it ends at its first zero or at the span's end; empty: none);
/// called with (index = parameter - 1, parameter, 0, the sprites).
using MenuNameHook = std::span<const std::uint8_t> (*)(int index, int parameter, int zero, TextSprites* sprites);

/// Installs the name hook (null: none).
void set_menu_name_hook(MenuNameHook hook);
/// The installed name hook.
[[nodiscard]] MenuNameHook menu_name_hook();

/// A menu font slot: the text that code 0x4009 inserts (string `string` of list `list`).
struct MenuFontSlot {
  MenuGlyphTable glyphs;
  MenuStringTable strings;
  std::int16_t list = 0;
  std::int16_t string = 0;
};
inline constexpr int kMenuFontSlots = 8;

/// Sets font slot (slot mod 8).
void set_menu_font_slot(int slot, MenuGlyphTable glyphs, MenuStringTable strings, int list, int string);
/// Font slot (slot mod 8).
[[nodiscard]] const MenuFontSlot& menu_font_slot(int slot);
/// Sets the counter of the slot the next code 0x4009 takes.
void set_menu_font_slot_next(int next);
/// The counter of the slot the next code 0x4009 takes.
[[nodiscard]] int menu_font_slot_next();

/// Installs the menu's current pair of tables (not owned), which new TextSprites start from.
void set_menu_string_tables(MenuGlyphTable glyphs, MenuStringTable strings);
[[nodiscard]] MenuGlyphTable menu_glyph_table();
[[nodiscard]] MenuStringTable menu_string_table();

/// Clears the name hook, the font slots and their counter, the current tables and the one-time reports (tests).
void text_sprites_state_reset();

/// The 8 colour-mode tables (index mode & 7): entry n expands 4 glyph pixels (bit 3 leftmost) into 4 colour
/// indices (leftmost in the low 4 bits), set bits 2m + 1 for modes 1 to 6; modes 0 and 7 draw nothing.
[[nodiscard]] const std::array<std::array<std::uint16_t, 16>, 8>& text_sprite_colour_tables();

// ---- String tables ----

/// String n of list `list` of a string table, without its terminator; empty when absent.
[[nodiscard]] std::span<const std::uint8_t> menu_string(MenuStringTable table, int list, int n);

/// Converts a console text (menu_font_codes, capacity 64) and maps each code c to string c of list 1; codes are
/// added while they start at byte 127 or before. Returns the bytes written before the terminating zero.
std::size_t menu_text_glyph_codes(MenuStringTable table, std::span<const std::uint8_t> text,
                                  std::array<std::uint8_t, kHookedTextBytes>& output);
std::size_t menu_text_glyph_codes(MenuStringTable table, const char* text,
                                  std::array<std::uint8_t, kHookedTextBytes>& output);

// ---- Records ----

/// A picture on an item (12 bytes on the console): x from the item's left, button number, page (0: a pad-button
/// icon), colour table, texture rectangle.
struct TextSpriteGraphic {
  std::uint16_t x = 0;
  std::int16_t button = 0;
  std::uint16_t tpage = 0;
  std::uint16_t clut = 0;
  std::uint8_t u = 0;
  std::uint8_t v = 0;
  std::uint8_t w = 0;
  std::uint8_t h = 0;
};

/// One rendered line or number of a TextSprites.
struct TextSpriteItem {
  std::int16_t flags = 0;          // kTextItemHidden
  std::int16_t width = 0;          // requested width in pixels
  std::int16_t rounded_width = 0;  // smallest multiple of 4 above width
  std::uint16_t part1_width = 0;
  std::uint16_t part2_width = 0;  // 0 for a one-part item
  std::int16_t height = 0;        // the font's H
  std::int16_t u1 = 0, v1 = 0, u2 = 0, v2 = 0;
  std::int16_t x1 = 0, x2 = 0, y = 0;
  std::uint16_t tpage1 = 0, tpage2 = 0;
  int slot1 = 0, slot2 = 0;  // video-memory slots, 0 none
  std::uint16_t clut = 0;    // kTextClut once finished; boxes change it to dim entries
  std::vector<TextSpriteGraphic> graphics;
};

/// A vertex of a textured quad record: position, texture coordinates and its 16-bit word (colour table for
/// vertex 0, texture page for vertex 1).
struct MenuQuadVertex {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint8_t u = 0;
  std::uint8_t v = 0;
  std::uint16_t word = 0;
};

/// A textured four-point polygon: colour word (with the command byte) and four vertices (top-left, top-right,
/// bottom-left, bottom-right).
struct MenuQuad {
  std::uint32_t colour = 0;
  std::array<MenuQuadVertex, 4> v{};
};

/// A 56-byte packet from the record's pool filled as a textured quad (word count 9), not linked; null when the
/// pool is full.
psyq::GpuPacket* make_quad_packet(const WidgetDraw& draw, const MenuQuad& quad);

/// The rendered texts of one text box.
class TextSprites {
 public:
  /// text_sprites_init: no items, tables from the current menu pair, next position (30, 100), modes 1.
  TextSprites();
  /// destroy.
  ~TextSprites();
  TextSprites(const TextSprites&) = delete;
  TextSprites& operator=(const TextSprites&) = delete;

  /// Back to the state after construction (items released first).
  void init();
  /// Requests the release of every item's slots, frees the items and the pixel buffer, merges free slots.
  void destroy();

  /// A null (empty) glyph table keeps the previous one; the current list becomes 0.
  void set_tables(MenuGlyphTable glyphs, MenuStringTable strings);
  /// String n of the current list (empty when absent).
  [[nodiscard]] std::span<const std::uint8_t> string_at(int n) const;

  /// A new item of width pixels; returns its number, or -1 when all 50 numbers are used (one-time report).
  int add_item(int width, int flags);
  /// Makes the item current with a zeroed pixel buffer, pen 0 and the default mode.
  void select_item(int number);
  void set_mode(int mode);
  void set_pen_x(int pixels);
  [[nodiscard]] int pen_x() const { return pen_x_; }

  /// Renders glyph codes into the item (or measures with null); 0 when the text ended, else the pen x where
  /// it stopped at the item's rounded width.
  int render_text(TextSpriteItem* item, const std::uint8_t* codes);
  int render_text(TextSpriteItem* item, std::span<const std::uint8_t> codes);
  /// Width of the text from pen 0 (pen and font-slot counter restored).
  [[nodiscard]] int measure_text(std::span<const std::uint8_t> codes);
  [[nodiscard]] int measure_text(const std::uint8_t* codes);
  /// String n of list 0 into the current item.
  void render_string(int n);
  /// String n of the current list as a new finished item; its number (-1 when none could be added).
  int add_string_item(int n);
  /// The text as a new finished item; its number (-1 when none could be added).
  int add_text_item(std::span<const std::uint8_t> codes);
  int add_text_item(const std::uint8_t* codes);
  /// value right-aligned in a field of 6 pixels per digit from the pen.
  void render_digits(int value, int digits);
  /// A new finished item holding render_digits (value, digits); its number.
  int add_number(int value, int digits);
  /// value 0 to 99 right-aligned in 12 pixels from the pen (others are clamped to 0 to 99).
  void render_number(int value);
  /// A console text rendered with the current menu tables into the current item.
  void render_hooked_text(const char* text);
  void render_hooked_text(std::span<const std::uint8_t> text);
  /// Width of a console text with the current menu tables.
  [[nodiscard]] int measure_hooked_text(const char* text);
  [[nodiscard]] int measure_hooked_text(std::span<const std::uint8_t> text);

  /// Uploads the current item's pixels (queued) and makes it drawable.
  void finish_item();
  /// Links the item's quads, shadow and graphics at cell `cell` of draw's table.
  void draw_item(int number, const WidgetDraw& draw, int cell, int dx, int dy);
  /// draw_item for every present, not hidden item; then the allocator's release pass.
  void draw_all(const WidgetDraw& draw, int cell, int dx, int dy);
  /// Releases the item's slots and frees it; its number stays empty.
  void remove_item(int number);

  /// Item `number`, or null when empty or out of range.
  [[nodiscard]] TextSpriteItem* item(int number);
  [[nodiscard]] const TextSpriteItem* item(int number) const;
  /// The current item's pixel buffer (H rows of rounded width / 4 words).
  [[nodiscard]] std::span<const std::uint16_t> pixels() const { return pixels_; }

  // Owner-set state (boxes place items and pick lists and modes through these).
  std::int16_t count = 0;                 // items added so far; numbers are never reused
  const std::uint32_t* colour = nullptr;  // owner's colour word (null: 0x808080)
  std::int16_t list = 0;                  // current list of the string table
  std::int16_t next_x = 30;
  std::int16_t next_y = 100;
  std::int16_t y_step = 0;
  std::uint16_t default_mode = 1;
  std::int16_t current = -1;  // current item number

  [[nodiscard]] MenuGlyphTable glyph_table() const { return glyphs_; }
  [[nodiscard]] MenuStringTable string_table() const { return strings_; }
  [[nodiscard]] int glyph_height() const { return height_; }

 private:
  int render_codes(TextSpriteItem* item, std::span<const std::uint8_t> codes, int depth);
  int insert_name(TextSpriteItem* item, int parameter, int depth);
  int insert_font_slot(TextSpriteItem* item, int depth);
  void draw_glyph(int glyph);
  [[nodiscard]] int advance_of(int glyph) const;
  void use_glyphs(MenuGlyphTable glyphs);
  void render_joined(std::span<const std::uint8_t> joined, int field_pixels);

  std::array<std::unique_ptr<TextSpriteItem>, kTextSpriteItems> items_{};
  MenuGlyphTable glyphs_{};
  std::span<const std::uint8_t> widths_{};
  std::span<const std::uint8_t> bitmaps_{};
  std::int16_t height_ = 0;
  MenuStringTable strings_{};
  std::vector<std::uint16_t> pixels_;
  std::size_t row_words_ = 0;
  std::uint64_t pen_word_ = 0;
  int pen_sub_ = 0;
  std::int16_t pen_x_ = 0;
  std::uint32_t mode_ = 1;
};

}  // namespace kv::game::menu
