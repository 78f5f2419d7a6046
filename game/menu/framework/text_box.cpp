// The menu's windows: TextBox with its text entries and scrolling list, and the TitledBox, HeaderBox and
// MessageBox variants.
//
// Index: Packets, Entries, TextBox (construction, placing, settings, adding entries, lists, drawing), entry
// drawing, variants.
#include "game/menu/framework/text_box.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "game/field/core/field_context.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/page_helpers.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_builder.h"
#include "game/menu/framework/window_list.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/runtime.h"

namespace kv::game::menu {

namespace {

// The menu screen and its centre.
constexpr int kScreenCentreX = 156;
constexpr int kScreenCentreY = 100;
constexpr int kMessageCentreY = 108;
constexpr int kFullClipWidth = 312;
constexpr int kFullClipHeight = 216;
constexpr int kRowClipWidth = 320;

// Open and close animation.
constexpr int kAnimFrames = 4;
// The height a framed box starts from when it opens and shrinks towards when it closes; draw adds
// the animated share of the remaining height to it.
constexpr int kMinShownHeight = 12;

// The window art: frame cells, glyph font palettes and marks.
constexpr std::uint16_t kFramePalette = 0x7910;
constexpr std::uint16_t kGlyphPalette = 0x7851;
// The palette word counts video-memory lines from bit 6 up, so each step of p moves one line down:
// p = 1 gives 0x7851, which is kGlyphPalette, and p = 3 gives 0x78d1, which is kMasterPalette.
constexpr std::uint16_t kGlyphPaletteBase = 0x7811;  // + 64 x p
constexpr std::uint16_t kMasterPalette = 0x78d1;
constexpr std::uint16_t kMarkPalette = 0x79d0;
constexpr std::uint16_t kContinuePalette = 0x7a10;
constexpr int kAdditivePage = 54;  // page 22 with additive blending

// GPU commands.
constexpr std::uint32_t kCmdGouraudQuadSemi = 0x3A;
constexpr std::uint32_t kCmdLineGouraud = 0x50;
constexpr std::uint32_t kCmdPolyLine = 0x48;
constexpr std::uint32_t kCmdRect = 0x60;
// A polyline command has no vertex count, so the GPU reads on until it meets this word. Without it
// the words that follow would be taken as further vertices.
constexpr std::uint32_t kPolyLineEnd = 0x55555555u;

// Console texts with their fallbacks.
constexpr std::uint32_t kSeparatorTitle = 0x800749a8u;
constexpr std::uint32_t kSeparatorField = 0x800e0fc8u;
constexpr std::uint32_t kMasterTitle = 0x800749acu;
constexpr std::uint32_t kMasterField = 0x800e0fccu;

// The graphics cache region of box pictures.
constexpr std::int16_t kGraphicKey[4] = {0x01c1, 0x0001, 0x01ff, 0x00c0};

// Limits of converted texts.
constexpr int kPlainTextCodes = 128;
// Counts the codes without their terminator: map_plain_text adds the closing 0 on top, so its
// result can reach 256 bytes.
constexpr std::size_t kMappedTextBytes = 255;

// Builds a texture-coordinate word of a textured primitive. In the first vertex of a quad the
// upper half carries the palette, in the second the texture page, and in the last two it is 0.
// Coordinates are cut to 8 bits, so they wrap inside the page.
std::uint32_t uv(int u, int v, std::uint16_t high) {
  return (static_cast<std::uint32_t>(high) << 16) | (static_cast<std::uint32_t>(v & 0xFF) << 8) |
         static_cast<std::uint32_t>(u & 0xFF);
}

// The colour is masked to 24 bits so that a stray top byte in a colour word cannot change the
// command code.
std::uint32_t cmd(std::uint32_t code, std::uint32_t colour) { return (code << 24) | (colour & 0xFFFFFFu); }

/// A console colour word (red in the low byte) scaled per channel by a colour word where 0x80 is 1.0.
std::uint32_t scale_colour(std::uint32_t c, std::uint32_t by) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const std::uint32_t a = (c >> shift) & 0xFF;
    const std::uint32_t b = (by >> shift) & 0xFF;
    // Clamping keeps a bright channel from spilling into the next one: 0x40 by 0x80 stays 0x40,
    // while 0xff by 0xff gives 508 and is cut to 255. The top byte of the input is dropped.
    out |= std::min<std::uint32_t>((a * b) >> 7, 255) << shift;
  }
  return out;
}

/// Each channel halved.
std::uint32_t halve(std::uint32_t c) { return (c >> 1) & 0x7F7F7Fu; }

/// A menu text by console address pair as a string, or the fallback when the image lacks it.
std::string menu_string_or(std::uint32_t title, std::uint32_t field, const char* fallback) {
  const std::span<const std::uint8_t> bytes = menu_text_span(title, field);
  if (bytes.empty()) return fallback;
  // The text ends at the first 0; if the span holds none, the whole span is taken.
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

/// The header block's 32-bit word i (0 without a header).
std::uint32_t header_word32(int i) {
  const std::uint8_t* header = menu_context().header;
  if (header == nullptr) return 0;
  // Word i lies at byte 4 x i, so words 12 to 15, the default box colours, are bytes 48 to 63. A
  // position past the block also reads as 0.
  return runtime::load_u32le(runtime::ByteSpan(header, GameHeaderBlock::kSize), static_cast<std::size_t>(i) * 4)
      .value_or(0);
}

}  // namespace

// ---- Packets ----

bool menu_emit(WidgetDraw* draw, int cell, const std::uint32_t* words, int count) {
  // Callers pass ot_cell - 1 for frames and backgrounds, so a box in cell 0 arrives here with -1;
  // the packet is then dropped instead of being linked outside the table.
  if (draw == nullptr || draw->ot == nullptr || draw->pool < 0 || cell < 0 || cell >= kWidgetOtCells) return false;
  const int bytes = static_cast<int>(sizeof(psyq::GpuPacket)) + 4 * count;
  auto* packet = static_cast<psyq::GpuPacket*>(psyq::packet_alloc(draw->pool, bytes));
  if (packet == nullptr) return false;
  packet->count = static_cast<std::uint32_t>(count);
  std::memcpy(psyq::packet_words(packet), words, static_cast<std::size_t>(count) * 4);
  // The packet goes to the front of the cell's list, so the packet added last is drawn first.
  // Adding A and then B leaves the list as B, A, and A covers B where they overlap. The drawing
  // code in this unit adds its packets from top to bottom for this reason.
  psyq::GpuPacket& head = draw->ot[cell];
  packet->next = head.next;
  head.next = packet;
  return true;
}

// Sets the texture page and blending for whatever the GPU draws after it. Because of the front
// insertion it has to be added after the primitives that depend on it.
bool menu_emit_mode(WidgetDraw* draw, int cell, int tpage) {
  const std::uint32_t words[2] = {psyq::draw_mode_word(0, 1, tpage), psyq::texture_window_word(nullptr)};
  return menu_emit(draw, cell, words, 2);
}

// Clips what is drawn after it. The rectangle is in frame-buffer coordinates, so callers add
// psyq::frame_display_y() to y, while vertices are passed without it. As with the mode packet, the
// clip is added after the contents it has to cut.
bool menu_emit_area(WidgetDraw* draw, int cell, int x, int y, int w, int h) {
  if (draw == nullptr || draw->ot == nullptr || draw->pool < 0 || cell < 0 || cell >= kWidgetOtCells) return false;
  auto* packet = static_cast<psyq::GpuPacket*>(psyq::packet_alloc(draw->pool, sizeof(psyq::GpuPacketOf<2>)));
  if (packet == nullptr) return false;
  const psyq::GpuRect rect{to_i16(x), to_i16(y), to_i16(w), to_i16(h)};
  psyq::make_area_packet(packet, &rect);
  psyq::GpuPacket& head = draw->ot[cell];
  packet->next = head.next;
  head.next = packet;
  return true;
}

// ---- Entries ----

TextEntry::TextEntry() = default;
// An entry can be moved but not copied, because its object may be a unique_ptr. After a move the
// source holds a null pointer of the same kind, so graphic() or quad() gives null for it.
TextEntry::TextEntry(TextEntry&&) noexcept = default;
TextEntry& TextEntry::operator=(TextEntry&&) noexcept = default;
TextEntry::~TextEntry() = default;

// Null when the entry holds another kind of object or none. The entry keeps ownership, so the
// pointer is good until the object is replaced or the entry goes.
AnimGraphic* TextEntry::graphic() const {
  const auto* p = std::get_if<std::unique_ptr<AnimGraphic>>(&object);
  return p != nullptr ? p->get() : nullptr;
}

QuadTemplate* TextEntry::quad() const {
  const auto* p = std::get_if<std::unique_ptr<QuadTemplate>>(&object);
  return p != nullptr ? p->get() : nullptr;
}

// The entry borrows this pointer: the caller's variable has to outlive the entry, because
// draw_selection reads it at each draw.
std::int16_t* TextEntry::bound_index() const {
  const auto* p = std::get_if<std::int16_t*>(&object);
  return p != nullptr ? *p : nullptr;
}

// Cuts after each pair 0x80 0x80 and keeps the pair at the end of its line, with a 0 added. The
// codes 41 80 80 42 00 become 41 80 80 00 and 42 00. A pair at the very end starts no empty extra
// line, and null or empty codes give no lines.
std::vector<std::vector<std::uint8_t>> split_message_lines(const std::uint8_t* codes) {
  std::vector<std::vector<std::uint8_t>> lines;
  if (codes == nullptr || codes[0] == 0) return lines;
  std::vector<std::uint8_t> line;
  for (std::size_t i = 0; codes[i] != 0; ++i) {
    line.push_back(codes[i]);
    // Looking one code ahead stays inside the text, since the worst case is its terminating 0. A
    // single 0x80 followed by something else stays in the line as an ordinary code.
    if (codes[i] == 0x80 && codes[i + 1] == 0x80) {
      line.push_back(0x80);
      line.push_back(0);
      lines.push_back(std::move(line));
      line.clear();
      // Steps over the second code of the pair so it cannot pair up again: four 0x80 in a row make
      // two lines, not three.
      ++i;
    }
  }
  if (!line.empty()) {
    line.push_back(0);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Works in two steps: menu_font_codes turns the characters into codes, then each code serves as a
// string number in list 1 of the sprites' string table, and those strings are joined. The tables
// must therefore be set before the call. Empty text gives a lone 0.
std::vector<std::uint8_t> map_plain_text(const TextSprites& sprites, std::string_view text) {
  // A string_view need not end in 0, and menu_font_codes receives a plain C string.
  const std::string copy(text);
  std::uint8_t codes[kPlainTextCodes + 1] = {};
  menu_font_codes(copy.c_str(), codes, kPlainTextCodes + 1);
  std::vector<std::uint8_t> out;
  for (int i = 0; codes[i] != 0; ++i) {
    const std::span<const std::uint8_t> mapped = menu_string(sprites.string_table(), 1, codes[i]);
    // A code that would not fit whole is dropped with everything after it.
    if (out.size() + mapped.size() > kMappedTextBytes) break;
    out.insert(out.end(), mapped.begin(), mapped.end());
  }
  out.push_back(0);
  return out;
}

// ---- TextBox: construction ----

TextBox::TextBox() {
  // A new box belongs to the widget focused at that moment: it borrows the widget's draw record
  // and joins its child windows, so the widget must be focused before the box is created. Without
  // a focused widget the box keeps its default colour and draw record.
  owner = focused_widget();
  if (owner != nullptr) {
    colour = owner->colour;
    draw_record = owner->draw.get();
    if (owner->children != nullptr) owner->children->add(this, kWindowGroupWidget);
  }
  set_colours(nullptr);
}

// Goes through clear_text because pictures must hand back their graphics cache slots before their
// objects are destroyed.
TextBox::~TextBox() { clear_text(); }

int TextBox::kind() const { return kKindTextBox; }

// A box in style 1 plays its four closing frames and is hidden by draw when they end. With any
// other style it is hidden at once, so a second request during the closing animation cuts that
// animation short.
void TextBox::request_close() {
  if (frame_style == 1) {
    anim_count = kAnimFrames;
    frame_style = 2;
  } else {
    box_flags |= kBoxHidden;
  }
}

// Takes the box out of its owner's window list without destroying it. False means it had no owner
// or list, or remove did not succeed.
bool TextBox::detach() {
  if (owner == nullptr || owner->children == nullptr) return false;
  return owner->children->remove(this);
}

void TextBox::run() { draw(); }

// Hook for further contents. draw_entries calls it after the entries and before the text sprites,
// so in the same cell its packets are drawn under the entries and over the sprites.
void TextBox::draw_extra() {}

// Hook called just before the standard frame and background. TitledBox and HeaderBox draw their
// bands here.
void TextBox::decorate() {}

// ---- TextBox: placing ----

void TextBox::place(int px, int py, int width, int height, int style) {
  // layout_rect is the resting rectangle; draw derives shown_rect from it each frame by adding the
  // offset and the animated height. Changing shown_rect alone does not last.
  layout_rect = {to_i16(px), to_i16(py), to_i16(width), to_i16(height)};
  shown_rect = layout_rect;
  x = px;
  y = py;
  frame_style = to_i16(style);
  box_flags |= kBoxPlaced;
  visible = 1;
  frame_palette = kFramePalette;
  glyph_palette = kGlyphPalette;
  // Restarts the animation, so placing a style 1 box again makes it open again. kBoxHidden is left
  // as it is: a hidden box stays hidden after being placed.
  anim_count = kAnimFrames;
}

void TextBox::centre(int width, int height, int style) {
  place(kScreenCentreX - width / 2, kScreenCentreY - height / 2, width, height, style);
}

// Uses the other box's layout_rect, so the position is right even while that box is still opening
// or has been moved by its offset.
void TextBox::centre_below(int width, int height, const TextBox& other, int style) {
  place(kScreenCentreX - width / 2, other.layout_rect[1] + other.layout_rect[3], width, height, style);
}

// ---- TextBox: settings ----

void TextBox::set_flags(std::uint16_t bits) {
  // With kFlagsClear among the bits, the others are removed instead of set: kFlagsClear |
  // kBoxHidden shows a hidden box again. Bit 15 is masked out and so is not removed by this path.
  if ((bits & kFlagsClear) != 0) {
    box_flags = static_cast<std::uint16_t>(box_flags & ~(bits & 0x7FFF));
  } else {
    box_flags |= bits;
  }
}

void TextBox::set_colours(const BoxColours* record) {
  if (record != nullptr) {
    colours = *record;
  } else {
    // The four corner colours come from the header block, words 12 to 15, and are black without a
    // header. They are copied here, so a later change of the header has no effect until the method
    // is called again.
    for (int i = 0; i < 4; ++i) colours[static_cast<std::size_t>(i)] = header_word32(12 + i);
  }
}

TextSprites& TextBox::text_sprites() {
  // The sprites are made on first use, so a box with only literal text needs none. They hold a
  // pointer to the colour, not a copy, and so follow a fade of the owner; the owner has to outlive
  // them.
  if (sprites == nullptr) {
    sprites = std::make_unique<TextSprites>();
    sprites->colour = owner != nullptr ? &owner->colour : &colour;
  }
  return *sprites;
}

void TextBox::set_text_attr(int list_number) { text_sprites().list = to_i16(list_number); }

TextSprites& TextBox::set_text_source(MenuGlyphTable glyph_table, MenuStringTable string_table, int list_number) {
  TextSprites& s = text_sprites();
  s.set_tables(glyph_table, string_table);
  s.list = to_i16(list_number);
  return s;
}

// ---- TextBox: adding entries ----

int TextBox::push_entry(TextEntry entry) {
  entries.push_back(std::move(entry));
  // Each entry of any kind moves the pen down one line_step, so callers read the pen position
  // before they push. The index returned counts entries and is not a sprite item number.
  pen_y = to_i16(pen_y + line_step);
  return static_cast<int>(entries.size()) - 1;
}

// The offset shifts this entry alone: the pen itself still advances from its old position. The
// text is copied, so the caller's string may go away.
int TextBox::add_text_at(int dx, int dy, std::string_view text) {
  TextEntry e;
  e.kind = kEntryLiteral;
  e.entry_flags = kEntryOwnsObject | kEntryNotDrawn;
  e.x = to_i16(pen_x + dx);
  e.y = to_i16(pen_y + dy);
  e.text.assign(text.begin(), text.end());
  e.text.push_back(0);
  // Keeps the line step of this moment for line breaks inside the text; a later change of
  // line_step does not move them.
  e.line_height = line_step;
  return push_entry(std::move(e));
}

int TextBox::add_text(std::string_view text) { return add_text_at(0, 0, text); }

// Renders the text into a new sprite item at the pen. The entry just records the item's number in
// arg: draw_entries has no case for this kind, and the pixels appear through sprites->draw_all.
int TextBox::add_sprite_text(const std::uint8_t* codes) {
  TextSprites& s = text_sprites();
  s.next_x = pen_x;
  s.next_y = pen_y;
  s.y_step = 12;
  // The font slot is set back to 0 before each measuring or rendering pass, so a pass does not
  // depend on where the previous one left it.
  set_menu_font_slot_next(0);
  static const std::uint8_t kEmpty[1] = {0};
  const int item = s.add_text_item(codes != nullptr ? codes : kEmpty);
  TextEntry e;
  e.kind = kEntrySprite;
  e.entry_flags = kEntryNotDrawn;
  e.arg = to_i16(item);
  e.x = pen_x;
  e.y = pen_y;
  return push_entry(std::move(e));
}

int TextBox::add_string(int n) {
  // The codes are copied so that a closing 0 can be added, since add_sprite_text reads up to a
  // terminator.
  std::vector<std::uint8_t> codes;
  const std::span<const std::uint8_t> str = text_sprites().string_at(n);
  codes.assign(str.begin(), str.end());
  codes.push_back(0);
  return add_sprite_text(codes.data());
}

// Adds one sprite item and one entry per message line. The first line starts first_offset pixels
// in, the others 1 pixel, and each item is widened by its offset so the text still fits. Returns
// the last line's entry index, or -1 for an empty string.
int TextBox::add_string_value(int n, int first_offset) {
  TextSprites& s = text_sprites();
  std::vector<std::uint8_t> whole(s.string_at(n).begin(), s.string_at(n).end());
  whole.push_back(0);
  int last = -1;
  bool first = true;
  for (const auto& line : split_message_lines(whole.data())) {
    const int offset = first ? first_offset : 1;
    first = false;
    s.next_x = pen_x;
    s.next_y = pen_y;
    s.y_step = 12;
    set_menu_font_slot_next(0);
    const int width = s.measure_text(line.data()) + offset;
    const int item = s.add_item(width, 0);
    if (item >= 0) {
      s.select_item(item);
      s.set_pen_x(offset);
      set_menu_font_slot_next(0);
      s.render_text(s.item(item), line.data());
      s.finish_item();
    }
    // The entry is pushed even when no sprite item could be made, so the following lines keep
    // their places.
    TextEntry e;
    e.kind = kEntrySprite;
    e.entry_flags = kEntryNotDrawn;
    e.arg = to_i16(item);
    e.x = pen_x;
    e.y = pen_y;
    last = push_entry(std::move(e));
  }
  return last;
}

int TextBox::ensure_text_sprites(std::string_view text) {
  TextSprites& s = text_sprites();
  const std::vector<std::uint8_t> mapped = map_plain_text(s, text);
  // Plain text is drawn in mode 1 whatever mode the page has set; the mode is put back afterwards
  // so later strings keep theirs.
  const std::uint16_t mode = s.default_mode;
  s.default_mode = 1;
  const int index = add_sprite_text(mapped.data());
  s.default_mode = mode;
  return index;
}

namespace {

/// The sprites' tables, list and default mode, put back when the scope ends.
class SpriteTablesSaved {
 public:
  explicit SpriteTablesSaved(TextSprites& s)
      : s_(s), glyphs_(s.glyph_table()), strings_(s.string_table()), list_(s.list), mode_(s.default_mode) {}
  // Runs at each return of the methods that hold it, after the item text has been rendered from
  // the borrowed tables. next_x, next_y and y_step are not saved and keep their new values.
  ~SpriteTablesSaved() {
    s_.set_tables(glyphs_, strings_);
    s_.list = list_;
    s_.default_mode = mode_;
  }
  SpriteTablesSaved(const SpriteTablesSaved&) = delete;
  SpriteTablesSaved& operator=(const SpriteTablesSaved&) = delete;

 private:
  TextSprites& s_;
  MenuGlyphTable glyphs_;
  MenuStringTable strings_;
  std::int16_t list_;
  std::uint16_t mode_;
};

constexpr int kCountSeparatorDx = 106;
constexpr int kCountDx = 110;

}  // namespace

int TextBox::add_item_name(int item) {
  TextSprites& s = text_sprites();
  const SpriteTablesSaved saved(s);
  s.set_tables(menu_table2_record(1), menu_table2_record(0));
  s.list = kListItemNames;
  return add_string(item);
}

// The name becomes an entry, while the separator and the count are sprite items alone, so the pen
// moves down one line and the index returned is the name's. With pen_x 12 the separator stands at
// 118 and the count at 122.
int TextBox::add_item_with_count(int item) {
  TextSprites& s = text_sprites();
  const SpriteTablesSaved saved(s);
  s.set_tables(menu_table2_record(1), menu_table2_record(0));
  s.list = kListItemNames;
  // add_string moves the pen down, so the line is remembered first to keep separator and count
  // level with the name.
  const int line_y = pen_y;
  const int index = add_string(item);
  s.list = 0;
  s.next_x = to_i16(pen_x + kCountSeparatorDx);
  s.next_y = to_i16(line_y);
  set_menu_font_slot_next(0);
  s.add_string_item(kCountSeparatorString);
  s.next_x = to_i16(pen_x + kCountDx);
  s.next_y = to_i16(line_y);
  s.add_number(field::inventory_count(item), 2);
  return index;
}

// Copies the quad, so the caller's may be temporary. The cells lie below one another in the
// texture, each shown for frames_per_cell draws; the position of the quad's vertices is relative
// to the pen.
int TextBox::add_entry(const QuadTemplate& quad, int cells, int frames_per_cell) {
  TextEntry e;
  e.kind = kEntryQuad;
  e.entry_flags = kEntryOwnsObject;
  e.object = std::make_unique<QuadTemplate>(quad);
  e.x = pen_x;
  e.y = pen_y;
  e.extra_a = static_cast<std::uint16_t>(cells);
  e.extra_b = static_cast<std::uint16_t>(frames_per_cell);
  return push_entry(std::move(e));
}

// With 0 cells draw_quad_entry stays on the first cell, so the quad does not animate.
int TextBox::add_entry_at_pen(const QuadTemplate& quad) { return add_entry(quad, 0, 0); }

int TextBox::add_graphic(int graphic, int animation, int flags, int status) {
  auto g = std::make_unique<AnimGraphic>();
  anim_graphic_init(*g);
  // The cache slot taken here is given back by clear_text through graphics_cache_release.
  g->cache_slot = graphics_cache_lookup(kGraphicKey[0], kGraphicKey[1], kGraphicKey[2], kGraphicKey[3]);
  TextEntry e;
  e.kind = kEntryGraphic;
  e.entry_flags = kEntryOwnsObject;
  e.arg = to_i16(flags);
  e.object = std::move(g);
  e.x = to_i16(pen_x + 16);
  e.y = to_i16(pen_y + 42);
  // Graphic numbers start at 1: draw_graphic_entry passes the number less 1 on and draws nothing
  // for 0.
  e.extra_a = static_cast<std::uint16_t>(graphic);
  e.extra_b = static_cast<std::uint16_t>(animation);
  e.status = static_cast<std::uint16_t>(status);
  return push_entry(std::move(e));
}

// Leaves its traces in the box: the mode stays the default for later texts, and the pen ends one
// line_step below y.
void add_string_at(TextBox& box, int x, int y, int mode, int n) {
  box.pen_x = static_cast<std::int16_t>(x);
  box.pen_y = static_cast<std::int16_t>(y);
  box.text_sprites().default_mode = static_cast<std::uint16_t>(mode);
  box.add_string(n);
}

// Writes the number as a sprite item without an entry, so unlike add_string_at it leaves the box's
// pen alone. The mode stays set for later texts.
void add_number_at(TextBox& box, int x, int y, int mode, int value, int digits) {
  TextSprites& sprites = box.text_sprites();
  sprites.default_mode = static_cast<std::uint16_t>(mode);
  sprites.next_x = static_cast<std::int16_t>(x);
  sprites.next_y = static_cast<std::int16_t>(y);
  sprites.y_step = 0;
  sprites.add_number(value, digits);
}

// Draws into an item that already exists, such as a list row. The item has to be selected first,
// for instance with select_ring_row, because the pen and mode calls name no item.
void render_string_at(TextSprites& sprites, int item, int x, int mode, int n) {
  sprites.set_pen_x(x);
  sprites.set_mode(mode);
  sprites.render_text(sprites.item(item), sprites.string_at(n));
}

int add_member_graphic(TextBox& box, int character_id, int animation, int flags) {
  // A character who is not in the party is shown with no conditions. The condition byte is copied
  // into the entry, so a change made later shows when the graphic is added anew.
  int status = 0;
  const int slots = field::party_slot_count();
  for (int slot = 0; slot < slots; ++slot) {
    const field::MemberStatus record = field::status_record_of(slot);
    if (record.valid() && record.s16(field::member::kWord0) == character_id) {
      status = record.u8(field::member::kConditions);
      break;
    }
  }
  return box.add_graphic(character_id, animation, flags, status);
}

int TextBox::add_hp_mp_entry(int slot) {
  TextEntry e;
  e.kind = kEntryHpMp;
  e.arg = to_i16(slot);
  e.x = pen_x;
  e.y = pen_y;
  return push_entry(std::move(e));
}

int TextBox::add_number_entry(int level, int value, int percent) {
  TextEntry e;
  e.kind = kEntryValue;
  e.x = pen_x;
  e.y = pen_y;
  e.level = to_i16(level);
  e.value = value;
  e.percent = to_i16(percent);
  return push_entry(std::move(e));
}

// first_item is a sprite item number, and the choices must be count items in a row from there.
// draw_selection recolours them each frame from the index the caller keeps.
int TextBox::add_selection_entry(std::int16_t* index, int first_item, int count) {
  TextEntry e;
  e.kind = kEntrySelection;
  e.arg = to_i16(first_item);
  e.object = index;
  e.x = to_i16(count);  // the count lives in x: a selection has no position
  return push_entry(std::move(e));
}

// ---- TextBox: lists ----

int TextBox::set_list_layout(int items, int rows, int row_width, int row_height, int origin_x, int origin_y) {
  TextSprites& s = text_sprites();
  if (list != nullptr) {
    // The old rows are removed from the sprites first; otherwise each new layout would leave its
    // hidden items behind.
    for (int r = 0; r < list->ring_size; ++r) s.remove_item(list->ring_items[static_cast<std::size_t>(r)]);
  }
  // The ring has ten rows, one more than the view: a taller view would write past it.
  if (rows > ListLayout::kRingCapacity - 1) {
    runtime::runtime_instance().warn_once("menu_list_rows",
                                          "menu: a list of " + std::to_string(rows) + " rows shows 9");
    rows = ListLayout::kRingCapacity - 1;
  }
  rows = std::max(rows, 0);
  items = std::max(items, 1);
  auto layout = std::make_unique<ListLayout>();
  layout->item_count = to_i16(items);
  layout->rows = to_i16(rows);
  // The furthest first row: 20 items in 8 rows give 12, and a list that fits gives 0, which also
  // turns the scroll bar off.
  layout->top_limit = to_i16(items > rows ? items - rows : 0);
  // One row more than the view, because a list stopped between two rows shows part of a row at
  // both the top and the bottom.
  layout->ring_size = to_i16(rows + 1);
  layout->row_width = to_i16(row_width);
  layout->row_height = to_i16(row_height);
  layout->origin_x = to_i16(origin_x);
  layout->origin_y = to_i16(origin_y);
  for (int r = 0; r < layout->ring_size; ++r) {
    // Ring rows are hidden from draw_all: draw_ring_rows places them.
    layout->ring_items[static_cast<std::size_t>(r)] = to_i16(s.add_item(row_width, kTextItemHidden));
  }
  list = std::move(layout);
  // The number of rows that hold an item: 3 items in 8 rows give 3.
  return std::min(items, rows);
}

// Makes the row's item the target of the sprites' pen and mode calls and returns it, or returns
// null, with the selection unchanged, when there is no such row.
TextSpriteItem* TextBox::select_ring_row(int ring_row) {
  if (list == nullptr || sprites == nullptr || ring_row < 0 || ring_row >= ListLayout::kRingCapacity) return nullptr;
  const int number = list->ring_items[static_cast<std::size_t>(ring_row)];
  TextSpriteItem* item = sprites->item(number);
  if (item != nullptr) sprites->select_item(number);
  return item;
}

void TextBox::clear_text() {
  for (TextEntry& e : entries) {
    // The release needs the live object, so it comes before the object is dropped.
    if (AnimGraphic* g = e.graphic()) graphics_cache_release(*g);
    e.object = std::monostate{};
  }
  entries.clear();
  // Takes the text tables, list number and modes along with the items. A page has to set its text
  // source again before adding strings, and item numbers it kept no longer mean anything.
  sprites.reset();
  list.reset();
  // Sets the pen of an ordinary box, also in a MessageBox, whose constructor starts from other
  // values.
  pen_x = 12;
  pen_y = 12;
  line_step = 12;
}

// ---- TextBox: drawing ----

void TextBox::draw() {
  // A hidden box returns before the countdown, so its animation stands still until it is shown.
  if ((box_flags & kBoxHidden) != 0 || visible == 0) return;
  if (owner != nullptr) colour = owner->colour;
  const int cell = ot_cell;
  const int display_y = psyq::frame_display_y();
  const bool animating = anim_count != 0 && frame_style != 0;
  // Added first, drawn last in the cell: the drawing area goes back to the whole screen after the contents.
  if (animating) menu_emit_area(draw_record, cell, 0, display_y, kFullClipWidth, kFullClipHeight);

  shown_rect[0] = to_i16(layout_rect[0] + offset[0]);
  shown_rect[1] = to_i16(layout_rect[1] + offset[1]);
  x = shown_rect[0];
  y = shown_rect[1];
  // For a box 60 lines high grow is 48. Opening shows 12, 24, 36 and 48 lines while anim_count
  // runs from 4 to 1, then the full 60. Closing shows 60, 48, 36 and 24 and then hides the box.
  const int grow = layout_rect[3] - kMinShownHeight;
  if (frame_style == 1) {
    shown_rect[3] = to_i16(grow * (kAnimFrames - anim_count) / kAnimFrames + kMinShownHeight);
  } else if (frame_style == 2) {
    shown_rect[3] = to_i16(grow * anim_count / kAnimFrames + kMinShownHeight);
  }

  draw_entries();

  if (anim_count != 0) {
    if (frame_style != 0) {
      // Added after the contents so that it takes effect before them. The contents are cut 4 lines
      // above the bottom edge, which keeps them off the frame; the frame and background in the
      // cell below get the full height in the next call.
      menu_emit_area(draw_record, cell, shown_rect[0], shown_rect[1] + display_y, shown_rect[2], shown_rect[3] - 4);
      menu_emit_area(draw_record, cell - 1, shown_rect[0], shown_rect[1] + display_y, shown_rect[2], shown_rect[3]);
    }
    const bool last = anim_count == 1;
    --anim_count;
    // The last closing frame is still drawn; the flag takes effect at the next draw.
    if (last && frame_style == 2) box_flags |= kBoxHidden;
  }
}

void TextBox::draw_entries() {
  // Tests the top edge alone: tops from -31 to 215 are drawn. The animation countdown in draw goes
  // on for a box outside this range.
  if (shown_rect[1] < -31 || shown_rect[1] >= 216) {
    // Off screen: only the pictures keep time.
    for (TextEntry& e : entries) {
      if (AnimGraphic* g = e.graphic()) ++g->ticks;
    }
    return;
  }
  const int cell = ot_cell;
  // Goes backwards because of the front insertion: the first entry is added last and drawn first,
  // so later entries lie on top of earlier ones.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    TextEntry& e = *it;
    switch (e.kind) {
      case kEntryLiteral:
        draw_glyph_text(e);
        // Added after the glyphs, drawn before them: the glyph sprites take the window art's page.
        menu_emit_mode(draw_record, cell, kDefaultDrawPage);
        break;
      case kEntryQuad:
        draw_quad_entry(e);
        break;
      case kEntryGraphic:
        draw_graphic_entry(e);
        break;
      case kEntryHpMp:
        draw_hp_mp(e);
        break;
      case kEntryValue:
        draw_value_entry(e);
        break;
      case kEntrySelection:
        draw_selection(e);
        break;
      default:
        break;
    }
  }
  draw_extra();
  // x and y were set by draw to the shown position. Item positions are relative to the box, so the
  // sprites follow a moving box without being rendered again.
  if (sprites != nullptr && draw_record != nullptr) sprites->draw_all(*draw_record, cell, x, y);
  if (list != nullptr) {
    if (owner != nullptr) owner->draw_rows(*this);
    draw_scroll_bar();
  }
  if (marker_index != nullptr) draw_marker();
  decorate();
  // A titled box has already drawn its frame and background in decorate, and a header box has no
  // frame. The background comes last so that it is drawn first, under everything else of its cell.
  if ((box_flags & kBoxTitled) == 0) {
    if ((box_flags & kBoxHeader) == 0) draw_frame();
    draw_background();
  }
}

void TextBox::draw_ring_rows() {
  if (list == nullptr || sprites == nullptr || draw_record == nullptr) return;
  ListLayout& l = *list;
  // Both values are used as divisors below.
  if (l.ring_size <= 0 || l.row_height <= 0) return;
  constexpr int kRowCell = 5;
  const int display_y = psyq::frame_display_y();
  const int band_y = l.origin_y + y;
  // scroll is in pixels. With rows of 14 lines, a scroll of 33 gives top 2 and sub 5: item 2 is
  // the first in view and its upper 5 lines are cut off.
  const int top = l.scroll / l.row_height;
  const int sub = l.scroll % l.row_height;
  // The rows are clipped to their band; the full screen is restored before them (drawn after them).
  menu_emit_area(draw_record, kRowCell, 0, display_y, kFullClipWidth, kFullClipHeight);

  Cursor* cursor = owner != nullptr ? owner->cursor : nullptr;
  const std::uint16_t flags = cursor != nullptr ? cursor->cursor_flags : 0;
  for (int i = 0; i < l.ring_size; ++i) {
    // Maps ring entry i to a view row r so that an item keeps its entry while it is in view. With
    // 9 entries, entry 0 holds item 7 for top 0 to 7, as r falls from 7 to 0; at top 8 it becomes
    // r 8 and takes item 16. The second remainder keeps r from going negative for large tops.
    const int r = ((1024 - top + i) % l.ring_size + l.ring_size) % l.ring_size;
    const int item_number = l.ring_items[static_cast<std::size_t>(i)];
    const int item = top + r;
    if (cursor != nullptr && item >= 0 && item < l.item_count) {
      // After a scroll step just the row that came into view is rendered: r 0 when moving up, the
      // extra row r == rows when moving down. The other entries keep their pixels, which is what
      // the ring is for.
      const bool render = (flags & kCursorRenderAll) != 0 || ((flags & kCursorScrolledUp) != 0 && r == 0) ||
                          ((flags & kCursorScrolledDown) != 0 && r == l.rows);
      if (render) owner->render_row(*this, i, item);
    }
    const TextSpriteItem* sprite = sprites->item(item_number);
    if (sprite == nullptr) continue;
    const int sx = l.origin_x + x;
    const int sy = l.origin_y + y - sub + r * l.row_height;
    // draw_item takes an offset to the item's own position, so that position is subtracted to land
    // on the row.
    sprites->draw_item(item_number, *draw_record, kRowCell, sx - sprite->x1, sy - sprite->y);
  }
  // The request is cleared after all rows have seen it. The two scroll flags are left unchanged
  // here.
  if (cursor != nullptr && (flags & kCursorRenderAll) != 0) {
    cursor->cursor_flags = static_cast<std::uint16_t>(cursor->cursor_flags & ~kCursorRenderAll);
  }
  // Added last, hence in force before the rows are drawn: it cuts the partly visible rows at the
  // top and bottom of the band.
  menu_emit_area(draw_record, kRowCell, 0, band_y + display_y, kRowClipWidth, l.rows * l.row_height);
}

// Builds the border from four 8 x 8 corners and four edges stretched between them. On the axis
// they stretch, the edges end one texel early, at 207 and 47. It uses shown_rect, so the border
// follows the animation.
void TextBox::draw_frame() {
  const int cell = ot_cell - 1;
  const int fx = shown_rect[0];
  const int fy = shown_rect[1];
  const int w = shown_rect[2];
  const int h = shown_rect[3];
  const std::uint32_t c = cmd(kCmdTexturedQuad, colour);
  const std::uint16_t page = kWindowArtPage;
  // x0, y0, x1, y1 on screen; u0, v0, u1, v1 in the frame texture.
  const int pieces[8][8] = {
      {fx, fy, fx + 8, fy + 8, 192, 32, 200, 40},                  // top left
      {fx + w - 8, fy, fx + w, fy + 8, 208, 32, 216, 40},          // top right
      {fx, fy + h - 8, fx + 8, fy + h, 192, 48, 200, 56},          // bottom left
      {fx + w - 8, fy + h - 8, fx + w, fy + h, 208, 48, 216, 56},  // bottom right
      {fx + 8, fy, fx + w - 8, fy + 8, 200, 32, 207, 40},          // top edge
      {fx + 8, fy + h - 8, fx + w - 8, fy + h, 200, 48, 207, 56},  // bottom edge
      {fx, fy + 8, fx + 8, fy + h - 8, 192, 40, 200, 47},          // left edge
      {fx + w - 8, fy + 8, fx + w, fy + h - 8, 208, 40, 216, 47},  // right edge
  };
  for (const auto& p : pieces) {
    const std::uint32_t words[9] = {c,
                                    pack_xy(p[0], p[1]),
                                    uv(p[4], p[5], frame_palette),
                                    pack_xy(p[2], p[1]),
                                    uv(p[6], p[5], page),
                                    pack_xy(p[0], p[3]),
                                    uv(p[4], p[7], 0),
                                    pack_xy(p[2], p[3]),
                                    uv(p[6], p[7], 0)};
    menu_emit(draw_record, cell, words, 9);
  }
}

void TextBox::draw_background() {
  const int cell = ot_cell - 1;
  const int x0 = shown_rect[0] + 3;
  const int y0 = shown_rect[1] + 3;
  const int x1 = shown_rect[0] + shown_rect[2] - 3;
  const int y1 = shown_rect[1] + shown_rect[3] - 3;
  std::uint32_t k[4];
  // Halved first, then scaled by the fade colour: a channel of 0x80 becomes 0x40 and stays 0x40
  // when the fade is at 0x80, its neutral value.
  for (int i = 0; i < 4; ++i) k[i] = scale_colour(halve(colours[static_cast<std::size_t>(i)]), colour);
  const std::uint32_t words[8] = {
      cmd(kCmdGouraudQuad, k[0]), pack_xy(x0, y0), k[1], pack_xy(x1, y0), k[2], pack_xy(x0, y1), k[3], pack_xy(x1, y1)};
  menu_emit(draw_record, cell, words, 8);
  // Added last in the cell, so the default page is set before the frame pieces and the background
  // are drawn.
  menu_emit_mode(draw_record, cell, kDefaultDrawPage);
}

void TextBox::draw_bar(int x0, int y0, int x1, int y1, std::uint32_t colour0, std::uint32_t colour1) {
  const std::uint32_t words[4] = {cmd(kCmdLineGouraud, scale_colour(colour0, colour)), pack_xy(x0, y0),
                                  scale_colour(colour1, colour), pack_xy(x1, y1)};
  menu_emit(draw_record, ot_cell, words, 4);
}

// ---- Entry drawing ----

void TextBox::draw_glyph(int gx, int gy, int glyph, std::uint16_t palette) {
  // Glyph g sits at u = 8 (g mod 32), v = 8 (g / 32) - 56 (mod 256): the rows wrap from v 200 on. The division
  // truncates, as the small overlay font's row does, so a code below 32 (g negative) stays in the first row.
  const int u = (8 * glyph) & 0xFF;
  // For 'A', glyph 33, u is 8 and v is 8 - 56 = -48, which wraps to 208. The sprite command
  // carries no texture page, so the page has to be set by a mode packet drawn earlier.
  const int v = (8 * (glyph / 32) - 56) & 0xFF;
  const std::uint32_t words[4] = {cmd(kCmdSprite, colour), pack_xy(gx, gy), uv(u, v, palette), pack_xy(8, 8)};
  menu_emit(draw_record, ot_cell, words, 4);
}

void TextBox::draw_glyph_text(TextEntry& entry) {
  const std::vector<std::uint8_t>& t = entry.text;
  const int left = entry.x + shown_rect[0];
  int gx = left;
  int gy = entry.y + shown_rect[1];
  int line_height = entry.line_height;
  bool alternate = false;
  for (std::size_t i = 0; i < t.size() && t[i] != 0; ++i) {
    const int c = t[i];
    if (c == '@') {
      // '@' is a switch, not a character: it selects the other half of the doubled codes until the
      // next '@' or the end of the text.
      alternate = !alternate;
    } else if (c == 10) {
      gy += line_height;
      gx = left;
    } else if (c == 11 || c == 8) {
      // A code with a parameter byte; a text cut after the code ends here.
      if (i + 1 >= t.size()) break;
      const int n = t[++i];
      if (c == 11) {
        // Changes a local value, so each draw starts again from the entry's own line height.
        line_height = n;
      } else {
        // Changes the box's member, so the palette outlasts this text and holds for later literal
        // text until another such code or place sets it.
        glyph_palette = static_cast<std::uint16_t>(kGlyphPaletteBase + 64 * n);
      }
    } else {
      int g = c - 32;
      // Codes 160 to 165 map to c - 99, and codes from 222 on to c - 43. Those between depend on
      // the switch: 177 is glyph 78 normally and 134 after '@'.
      if (c >= 160) g = (c > 165 && (c > 221 || alternate)) ? c - 43 : c - 99;
      if (c == 222 || c == 223) {
        // Marks drawn over the previous glyph.
        draw_glyph(gx - 7, gy - 7, g, glyph_palette);
      } else {
        draw_glyph(gx, gy, g, glyph_palette);
        gx += 8;
      }
    }
  }
  // Records that the entry has been drawn at least once.
  entry.entry_flags = static_cast<std::uint16_t>(entry.entry_flags & ~kEntryNotDrawn);
}

void TextBox::draw_glyph_string(int gx, int gy, std::string_view text, std::uint16_t palette) {
  for (const char ch : text) {
    // Goes through unsigned char because a plain char may be signed, which would turn codes from
    // 128 on into negative glyph numbers. Control codes have no special meaning here, unlike in
    // draw_glyph_text.
    const int c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    draw_glyph(gx, gy, c - 32, palette);
    gx += 8;
  }
}

namespace {

/// The characters of a number right-aligned in `cells` cells: '-' before a negative value, leading digits
/// that do not fit dropped.
std::string number_cells(int value, int cells) {
  std::string text = std::to_string(value);
  // Keeps the last characters, so 12345 in 4 cells shows 2345, and -1234 loses its sign. A short
  // value such as -5 becomes two blanks and then -5.
  if (static_cast<int>(text.size()) > cells) text = text.substr(text.size() - static_cast<std::size_t>(cells));
  return std::string(static_cast<std::size_t>(cells) - text.size(), ' ') + text;
}

}  // namespace

void TextBox::draw_glyph_number4(int gx, int gy, int value, int p) {
  const std::string text = number_cells(value, 4);
  const auto palette = static_cast<std::uint16_t>(kGlyphPaletteBase + 64 * p);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Blank cells cost no packet.
    if (text[i] != ' ') draw_glyph(gx + 8 * static_cast<int>(i), gy, text[i] - 32, palette);
  }
}

void TextBox::draw_gauge(int gx, int gy, int w, int v, int m, int style) {
  // For w 72 and v 50 of 100 the filled part is 50 x 71 / 100 = 35 pixels. A maximum of 0 counts
  // as empty. v is expected in 0 to m, as it is not clamped here.
  const int filled = m != 0 ? v * (w - 1) / m : 0;
  std::uint32_t left_colour = 0;
  std::uint32_t right_colour = 0;
  std::uint32_t empty_colour = 0;
  std::uint32_t shadow_colour = 0;
  if (style == 0) {
    // The right end turns from red to green as the value rises: an empty bar gives red 192, a
    // half-full one red 96, green 96 and blue 24, and a full one green 192 and blue 48.
    const int d = m != 0 ? v * 192 / m : 0;
    left_colour = 0x00c0c0;
    right_colour = (static_cast<std::uint32_t>(d) << 8) | static_cast<std::uint32_t>(192 - d) |
                   (static_cast<std::uint32_t>(d / 4) << 16);
    empty_colour = 0x102040;
    shadow_colour = 0x202038;
  } else {
    left_colour = 0x907030;
    if (m != 0) {
      // d runs from 0 to 112, so the blue channel peaks at 112 + 143 = 255 and just fits its byte.
      const int d = v * 112 / m;
      right_colour = static_cast<std::uint32_t>(d / 2 + 48) | (static_cast<std::uint32_t>(d + 112) << 8) |
                     (static_cast<std::uint32_t>(d + 143) << 16);
    } else {
      // The same colour the formula gives for d = 0.
      right_colour = 0x8f7030;
    }
    empty_colour = 0x705020;
    shadow_colour = 0x302010;
  }
  left_colour = scale_colour(left_colour, colour);
  right_colour = scale_colour(right_colour & 0xFFFFFF, colour);
  empty_colour = scale_colour(empty_colour, colour);
  shadow_colour = scale_colour(shadow_colour, colour);
  const int cell = ot_cell;
  // Added in reverse: the filled part is drawn first, then the empty part and the shadow.
  const std::uint32_t shadow[5] = {cmd(kCmdPolyLine, shadow_colour), pack_xy(gx + 1, gy + 4), pack_xy(gx + w, gy + 4),
                                   pack_xy(gx + w, gy), kPolyLineEnd};
  menu_emit(draw_record, cell, shadow, 5);
  // Takes up where the filled part ends: with 35 of 72 filled it starts at gx + 35 and is 36 wide,
  // so together they cover 71 pixels and leave the last column to the shadow line.
  const std::uint32_t empty[3] = {cmd(kCmdRect, empty_colour), pack_xy(gx + filled, gy), pack_xy(w - filled - 1, 4)};
  menu_emit(draw_record, cell, empty, 3);
  const std::uint32_t full[8] = {cmd(kCmdGouraudQuad, left_colour),
                                 pack_xy(gx, gy),
                                 right_colour,
                                 pack_xy(gx + filled, gy),
                                 left_colour,
                                 pack_xy(gx, gy + 4),
                                 right_colour,
                                 pack_xy(gx + filled, gy + 4)};
  menu_emit(draw_record, cell, full, 8);
}

void TextBox::draw_hp_mp(const TextEntry& entry) {
  int values[4] = {entry.hp, entry.hp_max, entry.mp, entry.mp_max};
  // With kHpMpOwnValues the entry shows the numbers stored in it; any other arg is a party slot
  // whose record is read at each draw, so changes show at once.
  if (entry.arg != kHpMpOwnValues) {
    const field::MemberStatus record = field::status_record_of(entry.arg);
    values[0] = record.s32(field::member::kHp);
    values[1] = record.s32(field::member::kMaxHp);
    values[2] = record.s16(field::member::kMp);
    values[3] = record.s16(field::member::kMaxMp);
  }
  const std::string separator = menu_string_or(kSeparatorTitle, kSeparatorField, "/");
  const int ex = entry.x + shown_rect[0];
  const int ey = entry.y + shown_rect[1];
  for (int line = 0; line < 2; ++line) {
    const int value = values[2 * line];
    const int maximum = values[2 * line + 1];
    const int ly = ey + 8 * line;
    // Low values warn: below a quarter of the maximum palette 5, at 0 palette 6.
    int palette = 1;
    // Zero is tested first because it also lies below a quarter. With a maximum of 100, values 1
    // to 24 get palette 5 and 25 is normal again.
    if (value == 0) {
      palette = 6;
    } else if (value < maximum / 4) {
      palette = 5;
    }
    draw_glyph_number4(ex, ly, value, palette);
    draw_glyph_string(ex + 32, ly, separator, kGlyphPalette);
    draw_glyph_number4(ex + 40, ly, maximum, 1);
    // Four digits, the separator and four digits take 72 pixels, the gauge's width. The gauge is
    // added after the digits and therefore lies behind them.
    draw_gauge(ex, ly + 3, 72, value, maximum, 0);
  }
}

void TextBox::draw_value_entry(const TextEntry& entry) {
  const int ex = entry.x + shown_rect[0];
  const int ey = entry.y + shown_rect[1];
  // At level 255 and above the text replaces both the number and the gauge.
  if (entry.level > 254) {
    draw_glyph_string(ex, ey, menu_string_or(kMasterTitle, kMasterField, "MASTER"), kMasterPalette);
    return;
  }
  // Nine cells of 8 pixels match the 72 pixels of the gauge below them.
  const std::string text = number_cells(entry.value, 9);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ') draw_glyph(ex + 8 * static_cast<int>(i), ey, text[i] - 32, kGlyphPalette);
  }
  draw_gauge(ex, ey + 3, 72, entry.percent, 100, 1);
}

void TextBox::draw_quad_entry(TextEntry& entry) {
  const QuadTemplate* quad = entry.quad();
  if (quad == nullptr || draw_record == nullptr || draw_record->ot == nullptr) return;
  // arg: the cell in the low byte, the frames it has been shown in the high byte.
  int cell_index = entry.arg & 0xFF;
  int shown = (entry.arg >> 8) & 0xFF;
  ++shown;
  // With extra_b 4, every fourth draw resets the count and moves to the next cell; after the last
  // cell it starts over. Both counters are packed into arg, so each must fit in 8 bits.
  if (shown >= entry.extra_b) {
    shown = 0;
    // A quad of fewer than two cells keeps its first.
    cell_index = entry.extra_a > 1 ? (cell_index + 1) % entry.extra_a : 0;
  }
  entry.arg = to_i16((shown << 8) | cell_index);
  // Works on a copy: the stored quad keeps its relative vertices and first-cell coordinates for
  // the next frame.
  QuadTemplate q = *quad;
  // The quad's own texture height is the distance between cells: a 16-line quad shows cell 3 from
  // 48 lines further down.
  const int height = quad->v[2].v - quad->v[0].v;
  const int ox = entry.x + shown_rect[0];
  const int oy = entry.y + shown_rect[1];
  for (auto& v : q.v) {
    v.x = to_i16(v.x + ox);
    v.y = to_i16(v.y + oy);
    v.v = static_cast<std::uint8_t>(v.v + cell_index * height);
  }
  // Keeps the command byte of the template and replaces its colour with the box's, so the quad
  // fades with the box.
  q.colour = (quad->colour & 0xFF000000u) | (colour & 0xFFFFFFu);
  psyq::GpuPacket* packet = make_quad_packet(*draw_record, q);
  if (packet == nullptr) return;
  psyq::GpuPacket& head = draw_record->ot[ot_cell];
  packet->next = head.next;
  head.next = packet;
}

void TextBox::draw_graphic_entry(TextEntry& entry) {
  AnimGraphic* g = entry.graphic();
  if (g == nullptr || entry.extra_a == 0 || draw_record == nullptr) return;
  const int gx = entry.x + shown_rect[0];
  const int gy = entry.y + shown_rect[1];
  int animation = entry.extra_b;
  const std::uint16_t status = entry.status;
  if ((status & 0x02) != 0) {
    // The mark above a member's head.
    const std::uint32_t words[4] = {cmd(kCmdSprite, colour), pack_xy(gx - 4, gy - 44), uv(224, 16, kMarkPalette),
                                    pack_xy(8, 16)};
    menu_emit(draw_record, ot_cell, words, 4);
  }
  // Bits 1 and 2 switch animations 0 to 11 to their counterparts 12 higher; an animation already
  // above 11 is kept. This works on a local copy, so the shift does not add up from frame to
  // frame.
  if ((status & 0x06) != 0 && animation <= 11) animation += 12;
  // Tested last because bit 0 overrides whatever animation was chosen before.
  if ((status & 0x01) != 0) animation = 255;
  // Bit 2 wins over bit 3 when both are set.
  const int pattern = (status & 0x04) != 0 ? 1 : (status & 0x08) != 0 ? 2 : 0;
  g->set(gx, gy, entry.extra_a - 1, animation, g->scale, colour, pattern);
  g->sync_frame();
  g->draw(*draw_record, ot_cell);
}

void TextBox::draw_selection(TextEntry& entry) {
  std::int16_t* bound = entry.bound_index();
  if (sprites == nullptr || bound == nullptr) return;
  const int index = *bound;
  // An inactive selection still marks its choice: 0x8002 reads as a negative index, chosen is 2
  // and item 2 keeps the bright palette, but the glowing bar below is skipped.
  const int chosen = index & 0x7FFF;  // bit 15 marks an inactive selection
  const int count = entry.x;
  for (int k = 0; k < count; ++k) {
    TextSpriteItem* item = sprites->item(entry.arg + k);
    if (item == nullptr) continue;
    // Replaces bits 6 to 8 of the palette word, which pick the palette line: 1 for the chosen item
    // and 4 for the others, the same numbers as kModeNormal and kModeDim.
    const std::uint16_t row = k == chosen ? 0x40 : 0x100;
    item->clut = static_cast<std::uint16_t>((item->clut & ~0x1C0) | row);
  }
  if (index >= 0) {
    const TextSpriteItem* item = sprites->item(entry.arg + index);
    if (item != nullptr) {
      const int x0 = item->x1 + x - 1;
      const int x1 = item->x1 + x + item->width + 2;
      const int y0 = item->y + y - 1;
      const int y1 = y0 + 14;
      std::uint32_t corner[4];
      for (int k = 0; k < 4; ++k) {
        // The corners follow the same triangle wave a quarter cycle apart. With pulse 0 their
        // heights are 0, 128, 256 and 128, so the light travels around the bar.
        int s = pulse + 128 * k;
        if (s > 255) s -= 512;
        const int h = std::abs(s);
        corner[k] = static_cast<std::uint32_t>((64 * h) >> 8) | (static_cast<std::uint32_t>((144 * h) >> 8) << 8) |
                    (static_cast<std::uint32_t>((160 * h) >> 8) << 16);
      }
      const std::uint32_t words[8] = {cmd(kCmdGouraudQuadSemi, corner[0]),
                                      pack_xy(x0, y0),
                                      corner[1],
                                      pack_xy(x1, y0),
                                      corner[2],
                                      pack_xy(x0, y1),
                                      corner[3],
                                      pack_xy(x1, y1)};
      menu_emit(draw_record, ot_cell - 1, words, 8);
      // Added after the bar so that additive blending is on when the bar is drawn. The background
      // is added to the same cell later and is thus drawn earlier, which puts the glow over the
      // background.
      menu_emit_mode(draw_record, ot_cell - 1, kAdditivePage);
    }
  }
  // Runs from -256 to 254 in steps of 2, so a full cycle takes 256 draws. The box has one pulse,
  // which advances for inactive selections too.
  int next = pulse + 2;
  if (next >= 256) next -= 512;
  pulse = to_i16(next);
}

void TextBox::draw_marker() {
  if (sprites == nullptr) return;
  // marker_index points to a value kept outside this method and is read at each draw; draw_entries
  // calls here with a non-null pointer.
  const TextSpriteItem* item = sprites->item(*marker_index + marker_offset);
  if (item == nullptr || item->width <= 0) return;
  const int mx = item->x1 + x;
  const int my = item->y + y;
  const std::uint32_t white[3] = {cmd(kCmdLine, 0xffffff), pack_xy(mx, my + 12), pack_xy(mx + item->width, my + 12)};
  const std::uint32_t dark[3] = {cmd(kCmdLine, 0x010101), pack_xy(mx + 1, my + 13),
                                 pack_xy(mx + item->width + 1, my + 13)};
  menu_emit(draw_record, ot_cell, dark, 3);
  menu_emit(draw_record, ot_cell, white, 3);
}

void TextBox::draw_scroll_bar() {
  if (list == nullptr) return;
  const ListLayout& l = *list;
  // No bar when all items fit in the view. A negative origin_x also turns it off.
  if (l.top_limit == 0 || l.origin_x < 0) return;
  const int b = x + l.origin_x + l.row_width;
  const int top = y + l.origin_y;
  const int view = l.row_height * l.rows;
  const int full = l.row_height * l.item_count;
  if (full <= 0) return;
  // Scales scroll positions to the bar. With 20 items of 14 lines in 8 rows, view is 112 and full
  // 280; at scroll 14 the thumb's top, middle and bottom are 5, 28 and 50. At the last position,
  // scroll 168, the bottom is exactly 112.
  const int t0 = l.scroll * view / full;
  // The two lower limits keep the three points apart, so the thumb stays visible even in a very
  // long list.
  const int t1 = std::max(view * (l.scroll + view / 2) / full, t0 + 1);
  const int t2 = std::max(view * (l.scroll + view) / full, t1 + 1);
  const int cx = b + 4;
  const int cell = ot_cell;
  // The thumb is added first so that it is drawn last, over the track and the lines.
  const std::uint32_t thumb[8] = {cmd(kCmdGouraudQuad, 0xffd0a0),
                                  pack_xy(cx, top + t0),
                                  0xf04020,
                                  pack_xy(b + 8, top + t1),
                                  0xff9f50,
                                  pack_xy(b + 1, top + t1),
                                  0xa01000,
                                  pack_xy(cx, top + t2)};
  menu_emit(draw_record, cell, thumb, 8);
  const std::uint32_t left[3] = {cmd(kCmdLineSemi, 0x301010), pack_xy(b, top), pack_xy(b, top + view)};
  const std::uint32_t right[3] = {cmd(kCmdLineSemi, 0x806060), pack_xy(b + 8, top), pack_xy(b + 8, top + view)};
  menu_emit(draw_record, cell, left, 3);
  menu_emit(draw_record, cell, right, 3);
  // Fills the 7 columns between the two lines; added last, it lies under both the lines and the
  // thumb.
  const std::uint32_t track[3] = {cmd(kCmdRect, 0x503030), pack_xy(b + 1, top), pack_xy(7, view)};
  menu_emit(draw_record, cell, track, 3);
}

// ---- Variants ----

TitledBox::TitledBox() { box_flags = kBoxTitled; }

void TitledBox::decorate() {
  const int cell = ot_cell - 1;
  const int tx = shown_rect[0];
  const int ty = shown_rect[1];
  const int w = shown_rect[2];
  const std::uint32_t c = cmd(kCmdTexturedQuad, colour);
  // The divider row: left end, stretched middle, right end, from the frame texture row v 56.
  const int pieces[3][4] = {{tx, tx + 8, 192, 200}, {tx + 8, tx + w - 8, 200, 207}, {tx + w - 8, tx + w, 208, 216}};
  for (const auto& p : pieces) {
    const std::uint32_t words[9] = {c,
                                    pack_xy(p[0], ty + 16),
                                    uv(p[2], 56, frame_palette),
                                    pack_xy(p[1], ty + 16),
                                    uv(p[3], 56, kWindowArtPage),
                                    pack_xy(p[0], ty + 24),
                                    uv(p[2], 64, 0),
                                    pack_xy(p[1], ty + 24),
                                    uv(p[3], 64, 0)};
    menu_emit(draw_record, cell, words, 9);
  }
  draw_frame();
  const int mid = tx + w / 2;
  const std::uint32_t red_dark = scale_colour(0x00003f, colour);
  const std::uint32_t red = scale_colour(0x00007f, colour);
  const std::uint32_t grey = scale_colour(0x8f8f8f, colour);
  const std::uint32_t band1[8] = {cmd(kCmdGouraudQuad, red_dark),
                                  pack_xy(tx + 3, ty + 3),
                                  red,
                                  pack_xy(mid, ty + 3),
                                  red_dark,
                                  pack_xy(tx + 3, ty + 19),
                                  red,
                                  pack_xy(mid, ty + 19)};
  const std::uint32_t band2[8] = {cmd(kCmdGouraudQuad, red),
                                  pack_xy(mid, ty + 3),
                                  grey,
                                  pack_xy(tx + w - 3, ty + 3),
                                  red,
                                  pack_xy(mid, ty + 19),
                                  grey,
                                  pack_xy(tx + w - 3, ty + 19)};
  menu_emit(draw_record, cell, band1, 8);
  menu_emit(draw_record, cell, band2, 8);
  // Called here because draw_entries skips it for titled boxes. It must stay the last step, or the
  // background would cover the bands and the frame.
  draw_background();
}

// The title line of a page has no frame and no opening animation of its own; kBoxPlaced is set
// without a call to place, so the rectangle still has to be given.
HeaderBox::HeaderBox() { box_flags = kBoxHeader | kBoxPlaced; }

void HeaderBox::decorate() {
  const int cell = ot_cell - 1;
  const int hx = shown_rect[0];
  const int hy = shown_rect[1];
  const int w = shown_rect[2];
  const int h = shown_rect[3];
  const int mid = hx + w / 2;
  // Draws one rectangle shaded from colour a on the left to b on the right, with both colours
  // following the box's fade.
  const auto band = [&](int y0, int y1, int x0, int x1, std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ca = scale_colour(a, colour);
    const std::uint32_t cb = scale_colour(b, colour);
    const std::uint32_t words[8] = {
        cmd(kCmdGouraudQuad, ca), pack_xy(x0, y0), cb, pack_xy(x1, y0), ca, pack_xy(x0, y1), cb, pack_xy(x1, y1)};
    menu_emit(draw_record, cell, words, 8);
  };
  band(hy, hy + h - 2, hx, mid, 0x3f0000, 0x7f0000);
  band(hy, hy + h - 2, mid, hx + w, 0x7f0000, 0x8f8f8f);
  // The bottom two lines repeat the gradient at half brightness, 0x8f8f8f becoming 0x474747, as a
  // shaded lower edge.
  band(hy + h - 2, hy + h, hx, mid, 0x1f0000, 0x3f0000);
  band(hy + h - 2, hy + h, mid, hx + w, 0x3f0000, 0x474747);
}

// Starts in style 1 with no size, because the size is known after the text is measured. The pen is
// set after place and decides where the first line goes.
MessageBox::MessageBox() {
  place(kScreenCentreX, kScreenCentreY, 0, 0, 1);
  pen_x = 1;
  pen_y = 8;
  line_step = 14;
}

void MessageBox::set_message(int n) {
  TextSprites& s = text_sprites();
  std::vector<std::uint8_t> whole(s.string_at(n).begin(), s.string_at(n).end());
  whole.push_back(0);
  lay_out_message(whole);
}

void MessageBox::set_plain_message(std::string_view text) { lay_out_message(map_plain_text(text_sprites(), text)); }

// Measures and adds the lines first and places the box afterwards. That order works because sprite
// positions are relative to the box and the size depends on the widest line.
void MessageBox::lay_out_message(const std::vector<std::uint8_t>& codes) {
  TextSprites& s = text_sprites();
  const auto lines = split_message_lines(codes.data());
  int widest = 0;
  for (const auto& line : lines) {
    set_menu_font_slot_next(0);
    widest = std::max(widest, s.measure_text(line.data()));
    add_sprite_text(line.data());
  }
  // Two lines with a widest of 100 pixels give a box of 132 x 42 with its corner at (90, 87).
  const int w = widest + 32;
  const int h = static_cast<int>(lines.size()) * line_step + 14;
  place(kScreenCentreX - w / 2, kMessageCentreY - h / 2, w, h, frame_style == 0 ? 1 : frame_style);
  // Moves the pen to the bottom-right corner, because the mark's vertices below are given relative
  // to it: 16 pixels to the left, 8 above and 8 below.
  pen_x = to_i16(w);
  pen_y = to_i16(h);
  // The blinking continue mark at the bottom-right corner: 8 cells 16 pixels apart in the texture.
  QuadTemplate mark;
  mark.colour = kCmdTexturedQuad << 24;
  const int xs[4] = {-16, 0, -16, 0};
  const int ys[4] = {-8, -8, 8, 8};
  const int us[4] = {232, 248, 232, 248};
  const int vs[4] = {0, 0, 16, 16};
  for (int k = 0; k < 4; ++k) {
    mark.v[static_cast<std::size_t>(k)] = {to_i16(xs[k]), to_i16(ys[k]), static_cast<std::uint8_t>(us[k]),
                                           static_cast<std::uint8_t>(vs[k]), 0};
  }
  // In a textured quad the first vertex's spare word is the palette and the second's the texture
  // page.
  mark.v[0].word = kContinuePalette;
  mark.v[1].word = kWindowArtPage;
  // Eight cells of 4 draws each make a blink cycle of 32 draws.
  add_entry(mark, 8, 4);
}

}  // namespace kv::game::menu
