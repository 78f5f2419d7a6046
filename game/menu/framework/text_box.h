// The menu's windows: TextBox with its text entries and scrolling list, and the TitledBox, HeaderBox and
// MessageBox variants.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "game/menu/framework/graphics_cache.h"
#include "game/menu/framework/menu_task.h"
#include "game/menu/framework/text_sprites.h"

namespace kv::game::menu {

class Widget;
struct WidgetDraw;

/// box_flags bits.
inline constexpr std::uint16_t kBoxPlaced = 0x0004;
inline constexpr std::uint16_t kBoxHidden = 0x0100;
inline constexpr std::uint16_t kBoxTitled = 0x1000;
inline constexpr std::uint16_t kBoxHeader = 0x2000;

/// A set_flags argument with this bit clears its low 15 bits instead of setting them.
inline constexpr std::uint16_t kFlagsClear = 0x8000;

/// TextEntry kinds.
inline constexpr std::int16_t kEntryLiteral = 1;
inline constexpr std::int16_t kEntrySprite = 2;
inline constexpr std::int16_t kEntryQuad = 4;
inline constexpr std::int16_t kEntryGraphic = 5;
inline constexpr std::int16_t kEntryHpMp = 6;
inline constexpr std::int16_t kEntryValue = 7;
inline constexpr std::int16_t kEntrySelection = 8;

/// TextEntry entry_flags bits.
inline constexpr std::uint16_t kEntryOwnsObject = 0x0002;
inline constexpr std::uint16_t kEntryNotDrawn = 0x0004;

/// arg of an HP/MP entry that shows the values kept in the entry itself.
inline constexpr std::int16_t kHpMpOwnValues = 16;

/// The quad template of an animated picture entry (the console kept it as a 40-byte packet; its tag word has
/// no meaning here): colour word with the command byte, then four vertices.
using QuadTemplate = MenuQuad;

/// One entry of a box.
struct TextEntry {
  std::int16_t kind = 0;
  std::uint16_t entry_flags = 0;
  std::int16_t arg = 0;
  /// The owned quad (kind 4), the owned graphic (kind 5) or the bound index variable (kind 8).
  std::variant<std::monostate, std::unique_ptr<QuadTemplate>, std::unique_ptr<AnimGraphic>, std::int16_t*> object;
  std::vector<std::uint8_t> text;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t extra_a = 0;
  std::uint16_t extra_b = 0;
  std::uint16_t status = 0;
  std::int16_t line_height = 0;
  std::int32_t value = 0;
  std::int16_t percent = 0;
  std::int16_t level = 0;
  std::int16_t hp = 0;
  std::int16_t hp_max = 0;
  std::int16_t mp = 0;
  std::int16_t mp_max = 0;

  TextEntry();
  TextEntry(TextEntry&&) noexcept;
  TextEntry& operator=(TextEntry&&) noexcept;
  ~TextEntry();

  /// The owned graphic of a kind 5 entry, else null.
  AnimGraphic* graphic() const;
  /// The owned quad of a kind 4 entry, else null.
  QuadTemplate* quad() const;
  /// The bound index variable of a kind 8 entry, else null.
  std::int16_t* bound_index() const;
};

/// A box's scrolling list: a ring of sprite items, one per visible row plus one.
struct ListLayout {
  static constexpr int kRingCapacity = 10;
  std::int16_t scroll = 0;      // pixels: row height x top row
  std::int16_t item_count = 1;  // at least 1
  std::int16_t top_limit = 0;   // item_count - rows when longer than the view, else 0
  std::int16_t rows = 0;        // visible rows
  std::int16_t ring_size = 0;   // rows + 1
  std::int16_t row_width = 0;
  std::int16_t row_height = 0;
  std::int16_t origin_x = 0;
  std::int16_t origin_y = 0;
  std::array<std::int16_t, kRingCapacity> ring_items{};  // the sprite item of each ring row
};

/// The colour record that set_colours copies: four corner colours (top left, top right, bottom left, bottom
/// right).
using BoxColours = std::array<std::uint32_t, 4>;

/// A framed, shaded menu window that belongs to the widget focused when it was made.
class TextBox : public MenuTask {
 public:
  std::int16_t pulse = 0;
  Widget* owner = nullptr;
  std::uint32_t colour = 0;
  std::uint16_t frame_palette = 0x7910;
  std::uint16_t glyph_palette = 0x7851;
  std::uint16_t box_flags = 0;
  std::int16_t anim_count = 0;
  std::int16_t frame_style = 0;  // 0 no animation, 1 opening, 2 closing
  std::int16_t pen_x = 12;
  std::int16_t pen_y = 12;
  std::int16_t line_step = 12;
  std::int16_t visible = 0;
  BoxColours colours{};
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::vector<TextEntry> entries;
  std::unique_ptr<TextSprites> sprites;
  WidgetDraw* draw_record = nullptr;  // the owner's draw record (`draw` in the box's layout)
  std::unique_ptr<ListLayout> list;
  std::uint16_t ot_cell = 5;
  std::array<std::int16_t, 4> layout_rect{};
  std::array<std::int16_t, 4> shown_rect{};
  std::array<std::int16_t, 2> offset{};
  std::int32_t marker_offset = 0;
  std::int16_t* marker_index = nullptr;

  /// Attaches a new, unplaced box to the focused widget (a child with tag 2), copying its colour and draw
  /// record and the header block's default box colours.
  TextBox();
  /// clear_text, then the entries' buffers.
  ~TextBox() override;
  TextBox(const TextBox&) = delete;
  TextBox& operator=(const TextBox&) = delete;

  // ---- Table slots ----
  /// 258.
  int kind() const override;
  /// Style 1: restart the animation as closing; otherwise hidden at once.
  void request_close() override;
  /// Marks the box's entry in its owner's children detached; false when the entry was not found.
  bool detach() override;
  /// Slot 5: the box's draw.
  void run() override;
  /// Slot 5 by its own name: frame, contents and animation of one frame.
  void draw();
  /// Slot 6: extra drawing between the entries and the sprites (empty).
  virtual void draw_extra();
  /// Slot 7: decoration after the marker (empty).
  virtual void decorate();

  // ---- Placing ----
  /// Places the box at (x, y) with the size and frame style; visible from now on.
  void place(int x, int y, int width, int height, int style);
  /// Places the box centred on the 312 x 200 menu screen.
  void centre(int width, int height, int style);
  /// Places the box centred across, directly below the other box's layout rectangle.
  void centre_below(int width, int height, const TextBox& other, int style);

  // ---- Settings ----
  /// Sets the bits in box_flags, or clears the low 15 bits of the argument when its bit 15 is set.
  void set_flags(std::uint16_t bits);
  /// Copies four colour words from the record, or the header block's default box colours when null.
  void set_colours(const BoxColours* record);
  /// The box's text sprites, made on first use (colour word: the owner's colour).
  TextSprites& text_sprites();
  /// Sets the sprites' current list number.
  void set_text_attr(int list);
  /// Sets the sprites' two tables and current list number; returns the sprites.
  TextSprites& set_text_source(MenuGlyphTable glyph_table, MenuStringTable string_table, int list);

  // ---- Entries (each returns the new entry's index and advances pen_y by line_step) ----
  /// A literal in the 8 x 8 glyph font at (pen_x + dx, pen_y + dy).
  int add_text_at(int dx, int dy, std::string_view text);
  /// A literal at the pen.
  int add_text(std::string_view text);
  /// Renders glyph codes into a new sprite item at the pen (line step 12) and adds a kind 2 entry.
  int add_sprite_text(const std::uint8_t* codes);
  /// add_sprite_text of string n of the sprites' current list.
  int add_string(int n);
  /// String n split at each 0x80 0x80 line break, one kind 2 entry per line; the first line starts at the
  /// given pen offset inside its item, later lines at 1. Returns the last entry's index (-1 for none).
  int add_string_value(int n, int first_offset);
  /// Converts plain text to the console font codes, maps them through list 1 and adds them in colour mode 1.
  int ensure_text_sprites(std::string_view text);
  /// The item's name from the item name list.
  int add_item_name(int item);
  /// The item's name, then ":" (string 15 of list 0) and the 2-digit inventory count on the same line.
  int add_item_with_count(int item);
  /// An animated quad entry at the pen with a copy of the template.
  int add_entry(const QuadTemplate& quad, int cells, int frames_per_cell);
  /// add_entry with no cells and no frame count.
  int add_entry_at_pen(const QuadTemplate& quad);
  /// An animated graphic entry at (pen_x + 16, pen_y + 42) with explicit values.
  int add_graphic(int graphic, int animation, int flags, int status);
  /// HP and MP of a party slot, or of the values set in the entry when `slot` is 16.
  int add_hp_mp_entry(int slot);
  /// A value with a level gauge.
  int add_number_entry(int level, int value, int percent);
  /// A selection bar over `count` sprite items from `first_item`, following *index.
  int add_selection_entry(std::int16_t* index, int first_item, int count);
  /// Replaces the list record and makes its ring of sprite items; returns the rows shown.
  int set_list_layout(int items, int rows, int row_width, int row_height, int origin_x, int origin_y);
  /// Selects the sprite item of ring row `ring_row` in the box's sprites for a row renderer and returns it; null
  /// (nothing selected) without a list or sprites, for a row outside the ring, or when the item is gone. The
  /// renderer ends the row with finish_item.
  TextSpriteItem* select_ring_row(int ring_row);
  /// Frees every entry, the sprites and the list; pen back to 12, 12 and line step 12.
  void clear_text();

  // ---- Drawing parts ----
  /// The ring rows of the list: the default of Widget::draw_rows (slot 7 of the owner).
  void draw_ring_rows();
  /// One gouraud-shaded line into the box's cell, both colours scaled by the box's colour.
  void draw_bar(int x0, int y0, int x1, int y1, std::uint32_t colour0, std::uint32_t colour1);
  /// A gauge w wide at (x, y): value v against maximum m in style 0 (HP/MP) or 1 (level).
  void draw_gauge(int x, int y, int w, int v, int m, int style);
  /// A number in four 8 x 8 cells, right-aligned, with palette 0x7811 + 64 x p.
  void draw_glyph_number4(int x, int y, int value, int p);
  /// A plain string in the 8 x 8 font with the given palette word.
  void draw_glyph_string(int x, int y, std::string_view text, std::uint16_t palette);

 protected:
  /// Walks the entries and the other contents (step 4 of draw).
  void draw_entries();
  /// The eight frame quads.
  void draw_frame();
  /// The background gradient quad and its closing draw mode.
  void draw_background();

 private:
  int push_entry(TextEntry entry);
  void draw_glyph_text(TextEntry& entry);
  void draw_quad_entry(TextEntry& entry);
  void draw_graphic_entry(TextEntry& entry);
  void draw_hp_mp(const TextEntry& entry);
  void draw_value_entry(const TextEntry& entry);
  void draw_selection(TextEntry& entry);
  void draw_marker();
  void draw_scroll_bar();
  void draw_glyph(int x, int y, int glyph, std::uint16_t palette);
};

/// A box with a title band and divider instead of the plain frame.
class TitledBox : public TextBox {
 public:
  TitledBox();
  /// The divider, the frame, the title band and the background.
  void decorate() override;
};

/// The header band of a page: four shaded bands, no frame.
class HeaderBox : public TextBox {
 public:
  HeaderBox();
  /// The four header bands.
  void decorate() override;
};

/// A box that sizes itself to one message and shows a blinking continue mark.
class MessageBox : public TextBox {
 public:
  /// At (156, 100) with size 0, frame style 1, pen (1, 8) and line step 14.
  MessageBox();
  /// Shows string n of the box's table, one sprite entry per line, centred, with the continue mark.
  void set_message(int n);
  /// The same for a text of the program's own, its characters mapped through list 1 of the box's table.
  void set_plain_message(std::string_view text);

 private:
  /// Lays out zero-terminated glyph codes (lines split at 0x80 0x80) as set_message does.
  void lay_out_message(const std::vector<std::uint8_t>& codes);
};

// ---- Packets into a widget's table ----

/// The texture page of the menu's window art (frame, glyph font, cursor, icons): 4-bit, x 384, line 256.
inline constexpr std::uint16_t kWindowArtPage = 22;
/// The texture page word of the default draw-mode setting: the window art's page, so that the glyph and cursor
/// sprites drawn next to it sample the window art whichever side of them it is drawn.
inline constexpr std::uint16_t kDefaultDrawPage = kWindowArtPage;

/// Links `count` command words as one packet at the head of cell `cell` of the draw record's table; false
/// (nothing linked) without a table, for a cell outside the 15, or when the packet pool is full.
bool menu_emit(WidgetDraw* draw, int cell, const std::uint32_t* words, int count);
/// A draw-mode packet (dithering on, as in the menu's draw environments; not to the display area) with the page word.
bool menu_emit_mode(WidgetDraw* draw, int cell, int tpage);
/// A draw-area packet for (x, y, w, h).
bool menu_emit_area(WidgetDraw* draw, int cell, int x, int y, int w, int h);

/// String n of the box's current list as an entry at (x, y) in colour mode `mode`.
void add_string_at(TextBox& box, int x, int y, int mode, int n);
/// A number of `digits` digits as sprite text at (x, y) in colour mode `mode`.
void add_number_at(TextBox& box, int x, int y, int mode, int value, int digits = 2);
/// Renders string n of the sprites' current list into sprite item `item` at pen x in colour mode `mode`.
void render_string_at(TextSprites& sprites, int item, int x, int mode, int n);

/// Adds a kind 5 entry for a character's graphic with the status byte of the party member with that id.
int add_member_graphic(TextBox& box, int character_id, int animation, int flags);

/// The console font codes of plain text (at most 128), each mapped to string c of the sprites' list 1 (at
/// most 255 bytes), zero-terminated.
std::vector<std::uint8_t> map_plain_text(const TextSprites& sprites, std::string_view text);

/// Splits a zero-terminated glyph-code string at each 0x80 0x80 line break (kept at the end of its line);
/// each line comes back zero-terminated.
std::vector<std::vector<std::uint8_t>> split_message_lines(const std::uint8_t* codes);

}  // namespace kv::game::menu
