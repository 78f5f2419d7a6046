/*
 * Gives battle windows their packet memory, frame and text; a window builds GPU packets in its own
 * pool slot and links them into its own draw list. Without a pool slot or an ordering table alloc
 * yields null, and the drawing that needed it is left out. ASCII strings become one sprite per
 * character, while encoded texts are rasterised into one buffer shared by all windows and shown as
 * sprites cut from it. A frame therefore runs text_buffer_frame_start, the draw calls, then
 * text_buffer_upload, which has to fill VRAM before the GPU reaches those sprites. Message ids
 * resolve to encoded texts inside the battle's message block.
 */
#include "game/battle/hud/battle_windows.h"

#include <algorithm>
#include <new>

#include "disc/glyphs.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/gpu_words.h"
#include "game/title/draw_list.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"

namespace kv::game::battle {

namespace {

constexpr std::uint32_t kCmdSprite8 = 0x75;  // 8 x 8 textured sprite, raw texture
constexpr std::uint32_t kCmdSprite = 0x65;   // textured sprite of free size, raw texture
constexpr std::uint32_t kNeutralColour = 0x808080;
constexpr std::uint16_t kFrameClut = 0x7F81;      // palette (16, 510)
constexpr std::uint16_t kAsciiClutBase = 0x7F80;  // palette (16 x c, 510)
constexpr std::uint16_t kTextClutBase = 0x7E40;   // palette (16 x (style & 63), 505 + style / 64)
constexpr int kTpageFrame = 15;
constexpr int kWindowPoolUnit = 40;
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 232;
constexpr int kAsciiAdvance = 7;
constexpr int kAsciiPacketBytes = 32;
constexpr int kRowEnd = 253;  // a glyph cell must end by this buffer x
// Byte offset in the game header of four colours, 4 bytes apart, for the corners of the window
// background that draw_frame shades.
constexpr std::size_t kGameHeaderColours = 48;

using game::gpu_command;
using game::gpu_uv;
using game::gpu_xy;

// ---- The text buffer ----

struct TextBuffer {
  std::array<std::uint8_t, kTextBufferLines * kTextBufferPitch> bytes{};
  std::int32_t row = 0;  // first line of the current row (0..63; above 63 the buffer is full)
  std::int32_t x = 0;    // pixels into the row
  bool written = false;  // a text was written since the frame started
};

// One instance serves every window, so row and x carry on from one draw_text to the next and texts
// of different windows sit side by side in it.
TextBuffer& text_buffer() {
  static TextBuffer buffer;
  return buffer;
}

// ---- The battle font (glyph_block of the battle globals), read with checked loads ----

struct Font {
  std::span<const std::uint8_t> bytes;
  std::int32_t height = 0;  // d, bounded to the buffer's lines
  std::size_t bitmaps = 0;  // start of glyph 1's rows
};

// Block layout as read here: a count at 0, the glyph height at 4, one width byte per glyph from 8,
// then the bitmaps. An empty block gives height 0 and widths of 0, so nothing visible is drawn.
Font battle_font() {
  Font f;
  f.bytes = battle_globals().glyph_block;
  const std::uint32_t c = runtime::load_u32le(f.bytes, 0).value_or(0);
  const std::uint32_t d = runtime::load_u32le(f.bytes, 4).value_or(0);
  // Any height past the buffer's lines already ends the buffer at the first row break; keeping it small keeps
  // the row arithmetic in range.
  f.height = static_cast<std::int32_t>(std::min<std::uint32_t>(d, kTextBufferLines));
  // The width bytes are padded to a multiple of 4 before the bitmaps begin: a count of 5 puts them
  // at 8 + 8 = 16.
  f.bitmaps = 8 + ((static_cast<std::size_t>(c) + 3) & ~std::size_t{3});
  return f;
}

// Glyph numbers start at 1, so glyph 1 has its width at byte 8. A number past the end of the block
// counts as 0 pixels wide.
std::int32_t glyph_width(const Font& f, std::uint32_t glyph) {
  return runtime::load_u8(f.bytes, std::size_t{7} + glyph).value_or(0);
}

std::uint16_t glyph_row(const Font& f, std::uint32_t glyph, std::int32_t line) {
  const std::uint64_t at = f.bitmaps + 2ull * static_cast<std::uint64_t>(f.height) * (glyph - 1) + 2ull * line;
  if (glyph == 0 || at > f.bytes.size()) return 0;
  return runtime::load_u16le(f.bytes, static_cast<std::size_t>(at)).value_or(0);
}

// Reads the next glyph index of an encoded text and advances p; 0 at the end.
std::uint32_t next_glyph(const std::uint8_t*& p) {
  const std::uint8_t first = *p;
  // The terminator is not stepped over, so p stays on it and a further call returns 0 again. This
  // lets callers walk a text without a length, provided that it holds a zero byte.
  if (first == 0) return 0;
  ++p;
  if ((first & 0x80) == 0) return first;
  const std::uint8_t second = *p;
  if (second == 0) return 0;  // a cut pair ends the text
  ++p;
  // The second byte supplies the bits from 7 up: 0x85 0x01 gives 1 x 128 + 5 = glyph 133.
  return (static_cast<std::uint32_t>(second) << 7) | (first & 0x7Fu);
}

// Sets the 4-bit pixel (low nibble = left pixel) at cell pixel px of a line's 8 cell bytes.
void or_pixel(std::array<std::uint8_t, 8>& cell, int px, std::uint8_t value) {
  if (px < 0 || px >= 16) return;  // beyond the 16-pixel cell
  // Pixels are ORed in, so a spot that gets both glyph (1) and shadow (2) ends up as colour 3,
  // whichever comes first.
  cell[static_cast<std::size_t>(px >> 1)] |= static_cast<std::uint8_t>((px & 1) != 0 ? value << 4 : value);
}

// Writes glyph `glyph` into the 16 x 12 cell at (x, row) of the buffer.
void write_glyph(TextBuffer& b, const Font& f, std::uint32_t glyph, std::int32_t x) {
  std::array<std::array<std::uint8_t, 8>, kGlyphCellLines> cell{};
  // A byte holds two pixels, so an odd x moves the glyph one pixel right inside the cell: x = 5
  // starts at byte 2, pixel 1.
  const int shift = x & 1;
  // Rows past the 12-line cell are dropped (and so are their shadows).
  const std::int32_t rows = std::min<std::int32_t>(f.height, kGlyphCellLines);
  for (std::int32_t line = 0; line < rows; ++line) {
    const std::uint16_t bits = glyph_row(f, glyph, line);
    for (int i = 0; i < 16; ++i) {
      if ((bits & (0x8000u >> i)) == 0) continue;
      or_pixel(cell[static_cast<std::size_t>(line)], i + shift, 1);
      // The shadow is the same pixel one to the right and one down, in colour 2.
      if (line + 1 < kGlyphCellLines) or_pixel(cell[static_cast<std::size_t>(line + 1)], i + shift + 1, 2);
    }
  }
  const std::size_t column = static_cast<std::size_t>(x >> 1);
  for (int line = 0; line < kGlyphCellLines; ++line) {
    std::uint8_t* out = &b.bytes[static_cast<std::size_t>(b.row + line) * kTextBufferPitch + column];
    const auto& in = cell[static_cast<std::size_t>(line)];
    out[0] = static_cast<std::uint8_t>(out[0] | in[0]);  // keeps the left neighbour's last pixel
    // The other seven bytes are replaced, not merged. This wipes pixels left from earlier frames,
    // as text_buffer_frame_start does not clear the buffer.
    std::copy(in.begin() + 1, in.end(), out + 1);
  }
}

// The byte the ASCII glyph table holds for the code; 0 beyond the table (the end of the program image).
std::int32_t ascii_glyph(std::uint32_t code) {
  const std::uint8_t* p = battle_image_ptr(kAsciiGlyphTable + code);
  // A code with no byte behind it yields -1, so callers clamp the result or test its sign before
  // they use it.
  return p != nullptr ? *p : -1;
}

// Packs three bytes as red in the low byte, then green, then blue, with the top byte 0 for a
// command code. A null header gives black.
std::uint32_t rgb_at(const std::uint8_t* header, std::size_t at) {
  if (header == nullptr) return 0;
  return header[at] | (static_cast<std::uint32_t>(header[at + 1]) << 8) |
         (static_cast<std::uint32_t>(header[at + 2]) << 16);
}

}  // namespace

// ---- BWindow ----

BWindow::BWindow(int n) {
  (void)psyq::packet_pool_claim_into(list.pool_slot, n * kWindowPoolUnit);
  (void)psyq::ot_slot_claim_into(list.ot_slot, 1);
}

// An open window leaves the task table and the window list before its slots go back, so neither
// still refers to it once its packet memory can be claimed again.
BWindow::~BWindow() {
  if (is_open != 0) {
    task_remove(this);
    window_remove(&list);
    is_open = 0;
  }
  if (list.pool_slot >= 0) psyq::packet_pool_release(list.pool_slot);
  if (list.ot_slot >= 0) psyq::ot_slot_release(list.ot_slot);
}

// The rectangle is set before the window is registered. Neither open nor close tests is_open, so
// callers have to pair them; only the destructor checks it.
void BWindow::open(std::int16_t nx, std::int16_t ny, std::int16_t nw, std::int16_t nh) {
  x = nx;
  y = ny;
  width = nw;
  height = nh;
  task_add(this, 0);
  window_add(&list);
  is_open = 1;
}

void BWindow::close() {
  task_remove(this);
  window_remove(&list);
  is_open = 0;
}

// There is room for one saved rectangle: a second save replaces the first, and restore_rect can be
// repeated.
void BWindow::save_rect() {
  saved_x = x;
  saved_y = y;
  saved_width = width;
  saved_height = height;
}

void BWindow::restore_rect() {
  x = saved_x;
  y = saved_y;
  width = saved_width;
  height = saved_height;
}

void* BWindow::alloc(int bytes) {
  if (list.pool_slot < 0 || list.ot == nullptr) return nullptr;
  return psyq::packet_alloc(list.pool_slot, bytes);
}

void BWindow::link(psyq::GpuPacket* packet) {
  if (list.ot == nullptr || packet == nullptr) return;
  draw_list_link(list, packet);
}

// The packet memory is the header plus 4 bytes per word, and count holds the number of words
// without the header. On false nothing was linked.
bool BWindow::emit(std::span<const std::uint32_t> words) {
  auto* packet = static_cast<psyq::GpuPacket*>(
      alloc(static_cast<int>(sizeof(psyq::GpuPacket) + words.size() * sizeof(std::uint32_t))));
  if (packet == nullptr) return false;
  packet->count = static_cast<std::uint32_t>(words.size());
  std::copy(words.begin(), words.end(), psyq::packet_words(packet));
  link(packet);
  return true;
}

void BWindow::push_mode(int dither, int tpage) {
  auto* packet = static_cast<psyq::GpuPacketOf<2>*>(alloc(sizeof(psyq::GpuPacketOf<2>)));
  if (packet == nullptr) return;
  psyq::make_mode_packet(&packet->head, 0, dither, tpage, nullptr);
  link(&packet->head);
}

// Links the corners, edges, texture page, hook output, shaded background and its draw mode in that
// sequence. Link order decides what covers what and which mode applies to which packet, so new
// packets have to go in at the right place.
psyq::GpuPacket* BWindow::draw_frame() {
  const auto corner = [](std::uint32_t table, int i) {
    const std::uint8_t* p = battle_image_ptr(table + static_cast<std::uint32_t>(i));
    return p != nullptr ? static_cast<int>(*p) : 0;
  };
  // Corners are 8 x 8, so right and bottom are the positions of the far corners, not the window's
  // last pixel.
  const int right = x + width - 8;
  const int bottom = y + height - 8;
  const std::array<int, 4> cx{x, right, x, right};
  const std::array<int, 4> cy{y, y, bottom, bottom};
  for (int i = 0; i < 4; ++i) {
    const std::array<std::uint32_t, 3> words{gpu_command(kCmdSprite8, kNeutralColour), gpu_xy(cx[i], cy[i]),
                                             gpu_uv(corner(kFrameCornerU, i), corner(kFrameCornerV, i), kFrameClut)};
    emit(words);
  }
  const auto piece = [&](int px, int py, int u, int v, int w, int h) {
    const std::array<std::uint32_t, 4> words{gpu_command(kCmdSprite, kNeutralColour), gpu_xy(px, py),
                                             gpu_uv(u, v, kFrameClut), gpu_xy(w, h)};
    emit(words);
  };
  // The closing piece: the low 5 bits of the size as a signed 5-bit number, plus 16.
  const auto closing = [](int size) { return (((size & 31) ^ 16) - 16) + 16; };
  for (int off = 0; off < width - 47; off += 32) {
    piece(x + 8 + off, y, 8, 48, 32, 8);
    piece(x + 8 + off, bottom, 8, 88, 32, 8);
  }
  // The closing piece is placed back from the far corner, so it meets the last whole tile without
  // overlapping it.
  if (const int rest = closing(width); rest != 0) {
    piece(right - rest, y, 8, 48, rest, 8);
    piece(right - rest, bottom, 8, 88, rest, 8);
  }
  for (int off = 0; off < height - 47; off += 32) {
    piece(x, y + 8 + off, 0, 56, 8, 32);
    piece(right, y + 8 + off, 40, 56, 8, 32);
  }
  if (const int rest = closing(height); rest != 0) {
    piece(x, bottom - rest, 0, 56, 8, rest);
    piece(right, bottom - rest, 40, 56, 8, rest);
  }
  // Sprite commands carry no texture page of their own, so the frame pieces depend on this packet
  // to select theirs.
  push_mode(0, kTpageFrame);
  hook();
  const std::uint8_t* header = battle_globals().game_header;
  const int left = x + 3;
  const int far_x = x + width - 2;
  const int top = y + 2;
  const int far_y = y + height - 2;
  // Corner colours are taken in the order top left, top right, bottom left, bottom right, which is
  // also the vertex order the GPU needs for a quad.
  const std::array<std::uint32_t, 8> quad{gpu_command(kCmdShadedQuadSemi, rgb_at(header, kGameHeaderColours)),
                                          gpu_xy(left, top),
                                          rgb_at(header, kGameHeaderColours + 4),
                                          gpu_xy(far_x, top),
                                          rgb_at(header, kGameHeaderColours + 8),
                                          gpu_xy(left, far_y),
                                          rgb_at(header, kGameHeaderColours + 12),
                                          gpu_xy(far_x, far_y)};
  emit(quad);
  // The background quad is untextured, so it takes both dithering and its blending from the draw
  // mode; page 0 selects the even mix of background and quad.
  push_mode(1, 0);
  return list.ot;
}

std::int32_t BWindow::draw_ascii(std::int32_t px, std::int32_t py, std::string_view text, std::int32_t clut) {
  const std::int32_t origin_x = x + 8;
  const std::int32_t origin_y = y + 8;
  // The console takes 32 bytes for every character at once, line breaks included, so a string either fits the
  // window's packet memory whole or is left out.
  const auto chars = static_cast<int>(std::min<std::size_t>(text.size(), 1u << 20));
  auto* memory = static_cast<std::uint8_t*>(chars > 0 ? alloc(chars * kAsciiPacketBytes) : nullptr);
  if (chars > 0 && memory == nullptr) return 0;
  std::int32_t pen_x = origin_x + px;
  std::int32_t pen_y = origin_y + py;
  const std::int32_t start_x = pen_x;
  int used = 0;
  for (const char ch : text) {
    if (ch == '\n') {
      pen_x = start_x;
      pen_y += line_height;
      continue;
    }
    const std::int32_t g = std::max(0, ascii_glyph(static_cast<std::uint8_t>(ch)));
    // Only drawn characters use up a 32-byte cell, so line breaks leave spare cells at the end. A
    // packet of three words has to fit in that size.
    auto* packet = new (memory + static_cast<std::ptrdiff_t>(used++) * kAsciiPacketBytes) psyq::GpuPacketOf<3>{};
    packet->head.count = 3;
    // The glyph sheet has 32 cells of 8 pixels in a row: glyph 40 gives u = 320 & 255 = 64 and v =
    // 8.
    packet->words = {gpu_command(kCmdSprite8, kNeutralColour), gpu_xy(pen_x, pen_y),
                     gpu_uv((8 * g) & 0xFF, (g / 32) * 8, static_cast<std::uint16_t>(kAsciiClutBase + clut))};
    link(&packet->head);
    pen_x += kAsciiAdvance;
  }
  push_mode(0, kTpageFrame);
  // The answer is the pen's end on the last line, px included: three characters at px 10 return 10
  // + 21 = 31. A failed allocation returns 0 instead.
  return pen_x - origin_x;
}

// Rasterises the text at the buffer's current position and links one sprite per buffer row used.
// It links no texture page itself; push_clip is what selects kTpageText.
std::int32_t BWindow::draw_text(std::int32_t px, std::int32_t py, const std::uint8_t* text, std::int32_t style) {
  TextBuffer& b = text_buffer();
  if (b.row > kTextBufferRows - 1 || text == nullptr) return 0;
  // Bit 15 asks for an underline, and the remaining bits serve as both palette and underline
  // colour: 0x8003 underlines with colour 3 and draws the text in style 3.
  if (style > 0x7FFF) {
    style &= 0x7FFF;
    draw_underline(px, py, text, style);
  }
  const Font font = battle_font();
  const auto clut = static_cast<std::uint16_t>(kTextClutBase + style);
  const std::int32_t origin_x = x + 8;
  const std::int32_t origin_y = y + 8;
  std::int32_t pen_x = origin_x + px;
  const std::int32_t pen_y = origin_y + py;
  b.written = true;
  // Starting on an even pixel gives the text a byte of its own to begin in: 13 becomes 14. That
  // byte is zeroed below because write_glyph ORs into it and would otherwise keep old pixels.
  b.x = (b.x + 1) & ~1;
  // A wide last glyph of an earlier text can leave x past the row's end; the next glyph then breaks the row.
  if ((b.x >> 1) < kTextBufferPitch)
    for (int line = 0; line < kGlyphCellLines; ++line)
      b.bytes[static_cast<std::size_t>(b.row + line) * kTextBufferPitch + static_cast<std::size_t>(b.x >> 1)] = 0;
  std::int32_t start = b.x;
  const auto emit_part = [&]() {
    // One extra column takes the last glyph's shadow, and the width is rounded up to even: 13
    // pixels of text give 14, 14 give 16.
    const std::int32_t w = (b.x - start + 1 + 1) & ~1;
    const std::array<std::uint32_t, 4> words{gpu_command(kCmdSprite, kNeutralColour), gpu_xy(pen_x, pen_y),
                                             gpu_uv(start, b.row + 192, clut), gpu_xy(w, font.height)};
    emit(words);
    pen_x += w;
  };
  // Packs two results: the line's y offset in the high half and the x just past the text, plus 1,
  // in the low half. For px 0, py 4 and a width of 14 that is 0x0004000F.
  const auto answer = [&]() { return ((pen_y - origin_y) << 16) | ((pen_x + 1 - origin_x) & 0xFFFF); };
  const std::uint8_t* p = text;
  while (const std::uint32_t glyph = next_glyph(p)) {
    // Every glyph needs room for a full 16-pixel cell whatever its width, so x = 237 still fits
    // and 238 breaks the row. The break is only in the buffer; on screen the next sprite carries
    // on along the same line.
    if (b.x + 16 > kRowEnd) {
      emit_part();
      b.row += font.height;
      b.x = 0;
      start = 0;
      // With the buffer full the remaining glyphs are dropped, and since row stays past the limit,
      // later texts draw nothing until the next frame start.
      if (b.row > kTextBufferRows - 1) return answer();
    }
    write_glyph(b, font, glyph, b.x);
    b.x += glyph_width(font, glyph);
  }
  emit_part();
  return answer();
}

std::int32_t BWindow::draw_text_if(std::int32_t px, std::int32_t py, const std::uint8_t* text, std::int32_t style) {
  return text == nullptr ? 0 : draw_text(px, py, text, style);
}

std::int32_t BWindow::draw_message(std::int32_t px, std::int32_t py, std::int32_t id, std::int32_t style) {
  const std::uint8_t* text = battle_message(id);
  return text == nullptr ? 0 : draw_text(px, py, text, style);
}

// Sets the drawing area back to the whole visible picture. The area is given in VRAM coordinates,
// hence the display's y offset.
void BWindow::push_screen_area() {
  auto* packet = static_cast<psyq::GpuPacketOf<2>*>(alloc(sizeof(psyq::GpuPacketOf<2>)));
  if (packet == nullptr) return;
  const psyq::GpuRect rect{0, static_cast<std::int16_t>(psyq::frame_display_y()), kScreenWidth, kScreenHeight};
  psyq::make_area_packet(&packet->head, &rect);
  link(&packet->head);
}

// Limits drawing to the inside of the window, 8 pixels in at the sides and 4 at top and bottom,
// cut off at the screen's right and bottom edges. For x 200 and width 140 the area starts at 208
// and is 312 - 200 = 112 wide, ending at 320. A size below 0 becomes 0.
void BWindow::push_clip() {
  const std::int32_t display_y = psyq::frame_display_y();
  const std::int32_t x0 = x < -8 ? 0 : x + 8;
  const std::int32_t w = std::max(0, x + width < 329 ? width - 16 : 312 - x);
  const std::int32_t y0 = y < -4 ? display_y : display_y + y + 4;
  const std::int32_t h = std::max(0, y + height < 237 ? height - 8 : 228 - y);
  if (auto* packet = static_cast<psyq::GpuPacketOf<2>*>(alloc(sizeof(psyq::GpuPacketOf<2>)))) {
    const psyq::GpuRect rect{static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0), static_cast<std::int16_t>(w),
                             static_cast<std::int16_t>(h)};
    psyq::make_area_packet(&packet->head, &rect);
    link(&packet->head);
  }
  push_mode(0, kTpageText);
}

void BWindow::draw_underline(std::int32_t px, std::int32_t py, const std::uint8_t* text, std::int32_t colour) {
  const std::uint32_t rgb =
      static_cast<std::uint32_t>(battle_image_s32(kUnderlineColours + 4u * static_cast<std::uint32_t>(colour)));
  const std::int32_t w = battle_text_width(text);
  const std::int32_t x0 = x + 8 + px;
  // The line runs just under the 12-line glyph cell, with a black copy one pixel right and down as
  // its shadow.
  const std::int32_t y0 = y + 8 + py + 12;
  const std::array<std::uint32_t, 3> line{gpu_command(kCmdLine, rgb), gpu_xy(x0, y0), gpu_xy(x0 + w, y0)};
  emit(line);
  const std::array<std::uint32_t, 3> shadow{gpu_command(kCmdLine, 0), gpu_xy(x0 + 1, y0 + 1),
                                            gpu_xy(x0 + w + 1, y0 + 1)};
  emit(shadow);
}

// ---- Texts ----

void encode_battle_text(std::string_view text, std::vector<std::uint8_t>& out) {
  // A negative offset means that the release language has no accent glyphs; codes from 129 up then
  // go through the plain table.
  const int w = disc::language_accent_offset(disc::release_language(), 1);
  bool mode = false;
  const auto put = [&out](std::int32_t value) {
    if (value >= 128) {
      // The low byte already has bit 7 set for 128..255, so a following 1 restores the value: 200
      // is written as 0xC8 0x01 and read as 128 + 72.
      out.push_back(static_cast<std::uint8_t>(value));
      out.push_back(1);
    } else {
      out.push_back(static_cast<std::uint8_t>(value));
    }
  };
  for (const char raw : text) {
    const auto ch = static_cast<std::uint8_t>(raw);
    if (ch == 0) break;
    if (ch == '@') {
      mode = !mode;
      continue;
    }
    const std::int32_t table = ascii_glyph(ch);
    if (mode && ch >= 166 && ch <= 221) {
      put(table < 0 ? 57 : table + 57);
    } else if (ch < 129 || w < 0) {
      // Lower-case letters skip the table and run from 66 for 'a' to 91 for 'z'. Other codes add 1
      // to their table byte, because glyph 0 is the end of a text.
      put(ch >= 97 && ch <= 122 ? ch - 31 : std::max(table, 0) + 1);
    } else {
      put(std::max(table, 0) + w + 1);
    }
  }
  out.push_back(0);
}

// Searches 4-byte entries of id and text offset, both 16-bit and the offset counted from the
// block's start; id 0xFFFF closes the list and the first match wins. The result points into the
// message block, so it is valid only while that block stays unchanged.
const std::uint8_t* battle_message(std::int32_t id) {
  const Bytes& block = battle_globals().message_block;
  if (block.size() <= 3) return nullptr;
  for (std::size_t at = 0; at + 4 <= block.size(); at += 4) {
    const std::uint16_t key = runtime::load_u16le(block, at).value_or(0xFFFF);
    if (key == 0xFFFF) break;
    if (key != static_cast<std::uint32_t>(id)) continue;
    const std::uint16_t offset = runtime::load_u16le(block, at + 2).value_or(0);
    // A text that does not lie in the block, or does not end in it, is no text.
    if (offset >= block.size() || std::find(block.begin() + offset, block.end(), 0) == block.end()) return nullptr;
    return block.data() + offset;
  }
  return nullptr;
}

// Sums the glyph advances alone, without the extra shadow column and even rounding that draw_text
// adds to its sprites.
std::int32_t battle_text_width(const std::uint8_t* text) {
  if (text == nullptr) return 0;
  const Font font = battle_font();
  std::int32_t w = 0;
  while (const std::uint32_t glyph = next_glyph(text)) w += glyph_width(font, glyph);
  return w;
}

std::int32_t battle_message_width(std::int32_t id) { return battle_text_width(battle_message(id)); }

// ---- The text buffer ----

void text_buffer_frame_start() {
  TextBuffer& b = text_buffer();
  if (b.row != 0 || b.x != 0) {
    b.row = 0;
    b.x = 0;
  }
  b.written = false;
}

void text_buffer_upload() {
  TextBuffer& b = text_buffer();
  if (!b.written) return;
  // Sends only the lines in use, from the top: row 24 means 36 lines. The cap keeps the transfer
  // inside the text area in VRAM when the last row's cell reaches beyond it.
  const std::int32_t lines = std::min(b.row + kGlyphCellLines, kTextBufferRows);
  // VRAM widths count 16-bit units, so the pitch in bytes is halved.
  const psyq::GpuRect rect{kTextBufferVramX, kTextBufferVramY, kTextBufferPitch / 2, static_cast<std::int16_t>(lines)};
  psyq::upload_vram_rect(&rect, b.bytes.data());
}

// Unlike the frame start this also zeroes the pixels, and it drops any text not yet uploaded.
void text_buffer_clear() {
  TextBuffer& b = text_buffer();
  b.bytes.fill(0);
  b.row = 0;
  b.x = 0;
  b.written = false;
}

std::span<const std::uint8_t> text_buffer_bytes() { return text_buffer().bytes; }
std::int32_t text_buffer_row() { return text_buffer().row; }
std::int32_t text_buffer_x() { return text_buffer().x; }

}  // namespace kv::game::battle
