// Animated menu pictures from the graphics records of loaded menu files, and the cache that packs their sprite
// images into shared regions of video memory.
#include "game/menu/framework/graphics_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_task.h"
#include "psyq/frame_buffers.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"

namespace kv::game::menu {

namespace {

using runtime::ByteSpan;

// ---- Layout of the graphics records ----

constexpr std::size_t kEntryBytes = 28;     // seven 32-bit words
constexpr std::size_t kCellTableSkip = 20;  // the cell table starts this far after the graphic header
constexpr std::size_t kSpriteBytes = 12;
constexpr std::size_t kClutColoursSkip = 4;  // the 16 colours start this far after the colour table
constexpr std::size_t kClutColours = 16;
constexpr std::size_t kFrameBytes = 4;    // cell number, one unused byte, duration
constexpr std::size_t kSequenceHead = 4;  // frame count, mode, loop start
// Colour tables of the graphics live on lines 484 to 495: numbers 0 to 11 at column 0, larger ones at 48.
constexpr int kClutLine = 484;
constexpr int kClutColumnShared = 48;
// Marks a cache key, so that no key equals the free marker.
constexpr std::uint64_t kImageKeyMarker = std::uint64_t{1} << 63;

using runtime::tail_from;
using runtime::u16le_or_zero;
using runtime::u32le_or_zero;
using runtime::u8_or_zero;

const MenuResourceRanges*& extra_ranges() {
  static const MenuResourceRanges* ranges = nullptr;
  return ranges;
}

// Calls visit(record) for each record of the block until it returns true; true when one did. A count larger
// than the offsets the block holds stops at the block's end; an offset outside the block is passed over.
template <typename Visit>
bool for_each_record(ByteSpan block, Visit visit) {
  if (block.size() < 4) return false;
  const std::uint32_t count = u32le_or_zero(block, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 4 + static_cast<std::size_t>(i) * 4;
    if (!runtime::range_fits(block.size(), at, 4)) break;
    const ByteSpan record = tail_from(block, u32le_or_zero(block, at));
    if (record.empty()) continue;
    if (visit(record)) return true;
  }
  return false;
}

// Calls visit(entry) for each 28-byte entry of the record until it returns true; true when one did.
template <typename Visit>
bool for_each_entry(ByteSpan record, Visit visit) {
  const std::uint32_t count = u32le_or_zero(record, 0);
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::size_t at = 4 + static_cast<std::size_t>(j) * kEntryBytes;
    const auto entry = runtime::sub_span(record, at, kEntryBytes);
    if (!entry) break;
    if (visit(*entry)) return true;
  }
  return false;
}

std::int32_t entry_graphics_number(ByteSpan entry) { return static_cast<std::int32_t>(u32le_or_zero(entry, 0)); }

// Calls search(range) over the loaded resource slots 0 to 15, then the extra ranges; true when one answered.
template <typename Search>
bool search_resources(Search search) {
  for (int i = 0; i < kMenuResourceSlots; ++i) {
    const std::vector<std::uint8_t>* bytes = menu_resource_bytes(i);
    if (bytes != nullptr && search(ByteSpan(*bytes))) return true;
  }
  if (const MenuResourceRanges* ranges = extra_ranges()) {
    for (const std::span<const std::uint8_t>& range : *ranges) {
      if (search(range)) return true;
    }
  }
  return false;
}

// A value's remainder by 12 in 0..11.
int mod12(int value) { return ((value % 12) + 12) % 12; }

// ---- Sequences ----

struct SequenceHead {
  int count = 0;
  std::uint8_t mode = 0;
  int loop_start = 0;
};

SequenceHead sequence_head(ByteSpan sequence) {
  return {u16le_or_zero(sequence, 0), u8_or_zero(sequence, 2), u8_or_zero(sequence, 3)};
}

// A frame's duration; a frame the data does not hold reads as 0 (held).
int frame_duration(ByteSpan sequence, int frame) {
  if (frame < 0) return 0;
  return u8_or_zero(sequence, kSequenceHead + static_cast<std::size_t>(frame) * kFrameBytes + 3);
}

std::uint16_t frame_cell(ByteSpan sequence, int frame) {
  if (frame < 0) return 0;
  return u16le_or_zero(sequence, kSequenceHead + static_cast<std::size_t>(frame) * kFrameBytes);
}

// ---- Cache placement ----

bool rects_overlap(const GraphicsImageRect& a, const GraphicsImageRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Places an image of `width` pixels (`words` video-memory words) by `height` lines in the slot and uploads its
// pixels when it enters; the image's rectangle, or null when it cannot be placed in this frame.
const GraphicsImageRect* cache_place(GraphicsCacheSlot& slot, std::uint64_t key, int depth, int width, int words,
                                     int height, ByteSpan pixels) {
  for (int i = 0; i < kGraphicsCacheImages; ++i) {
    if (slot.keys[i] == key) {
      slot.used[i] = 1;
      return &slot.rects[i];
    }
  }
  int chosen = -1;
  for (int i = 0; i < kGraphicsCacheImages && chosen < 0; ++i) {
    if (slot.keys[i] == kGraphicsImageFree) chosen = i;
  }
  for (int n = 0; n < kGraphicsCacheImages && chosen < 0; ++n) {
    const int i = (slot.evict + n) % kGraphicsCacheImages;
    if (slot.used[i] == 0) chosen = i;
  }
  if (chosen < 0) return nullptr;
  slot.evict = static_cast<std::uint8_t>((slot.evict + 1) % kGraphicsCacheImages);

  for (int attempt = 0; attempt < kGraphicsCacheAttempts; ++attempt) {
    if (slot.cursor_x + words >= slot.x1) {
      slot.cursor_x = slot.x0;
      slot.cursor_y = static_cast<std::int16_t>(slot.cursor_y + slot.row_height);
      slot.row_height = 0;
    }
    if (slot.cursor_y + height >= slot.y1) {
      slot.cursor_x = slot.x0;
      slot.cursor_y = slot.y0;
      slot.row_height = 0;
    }
    if (slot.y1 - slot.y0 < height) return nullptr;
    GraphicsImageRect rect;
    rect.left = static_cast<std::int16_t>((slot.cursor_x - (slot.x0 & 0xFFC0)) << (2 - depth));
    rect.top = static_cast<std::int16_t>(slot.cursor_y - (slot.y0 & 0xFF00));
    rect.right = static_cast<std::int16_t>(rect.left + width);
    rect.bottom = static_cast<std::int16_t>(rect.top + height);
    slot.keys[chosen] = key;
    slot.rects[chosen] = rect;
    // An overlapped image still on screen in this frame keeps its place: the new one moves on instead.
    // Otherwise every image it overlaps is evicted.
    bool conflict = false;
    for (int i = 0; i < kGraphicsCacheImages && !conflict; ++i) {
      if (i == chosen || slot.keys[i] == kGraphicsImageFree) continue;
      conflict = slot.used[i] != 0 && rects_overlap(slot.rects[i], rect);
    }
    if (conflict) {
      slot.keys[chosen] = kGraphicsImageFree;
      slot.cursor_x = static_cast<std::int16_t>(slot.cursor_x + words);
      slot.row_height = static_cast<std::uint8_t>(std::max<int>(slot.row_height, height));
      continue;
    }
    for (int i = 0; i < kGraphicsCacheImages; ++i) {
      if (i != chosen && slot.keys[i] != kGraphicsImageFree && rects_overlap(slot.rects[i], rect)) {
        slot.keys[i] = kGraphicsImageFree;
      }
    }
    slot.used[chosen] = 1;
    // A copy starting exactly at the image's pixels (the transfer would round an unaligned address down).
    std::vector<std::uint16_t> words_buffer(static_cast<std::size_t>(words) * static_cast<std::size_t>(height));
    std::memcpy(words_buffer.data(), pixels.data(), words_buffer.size() * 2);
    const psyq::GpuRect target{slot.cursor_x, slot.cursor_y, static_cast<std::int16_t>(words),
                               static_cast<std::int16_t>(height)};
    psyq::upload_vram_rect(&target, words_buffer.data());
    slot.cursor_x = static_cast<std::int16_t>(slot.cursor_x + words);
    slot.row_height = static_cast<std::uint8_t>(std::max<int>(slot.row_height, height));
    return &slot.rects[chosen];
  }
  return nullptr;
}

// The 16 colours of the colour table, or false when the table does not hold them.
bool read_colours(ByteSpan clut, std::uint16_t (&colours)[kClutColours]) {
  const auto bytes = runtime::sub_span(clut, kClutColoursSkip, kClutColours * 2);
  if (!bytes) return false;
  for (std::size_t i = 0; i < kClutColours; ++i) colours[i] = u16le_or_zero(*bytes, i * 2);
  return true;
}

}  // namespace

// ---- Graphics cache ----

GraphicsCache& graphics_cache() {
  static GraphicsCache cache;
  return cache;
}

GraphicsCacheSlot* graphics_cache_lookup(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1) {
  GraphicsCache& cache = graphics_cache();
  for (GraphicsCacheSlot& slot : cache.slots) {
    if (slot.refs != 0 && slot.x0 == x0 && slot.y0 == y0 && slot.x1 == x1 && slot.y1 == y1) {
      ++slot.refs;
      return &slot;
    }
  }
  for (GraphicsCacheSlot& slot : cache.slots) {
    if (slot.refs != 0) continue;
    // Rectangles, marks, row height and eviction cursor stay as they were; every image key becomes free.
    slot.x0 = x0;
    slot.y0 = y0;
    slot.x1 = x1;
    slot.y1 = y1;
    slot.cursor_x = x0;
    slot.cursor_y = y0;
    slot.refs = 1;
    slot.keys.fill(kGraphicsImageFree);
    return &slot;
  }
  runtime::log_write(runtime::LogLevel::kError, "Cache overflow\n");
  return &cache.slots[0];
}

void graphics_cache_release(AnimGraphic& graphic) {
  if (graphic.cache_slot != nullptr && graphic.cache_slot->refs > 0) --graphic.cache_slot->refs;
  graphic.cache_slot = nullptr;
}

void graphics_cache_clear() { graphics_cache().slots.fill(GraphicsCacheSlot{}); }

void graphics_cache_reset() {
  GraphicsCache& cache = graphics_cache();
  cache.slots.fill(GraphicsCacheSlot{});
  cache.clut_uploaded.fill(0);
}

void graphics_cache_frame_start() {
  GraphicsCache& cache = graphics_cache();
  cache.frame_open = 1;
  cache.published_ticks = -1;  // nothing to take over before a graphic publishes
  for (GraphicsCacheSlot& slot : cache.slots) slot.used.fill(0);
}

// ---- Graphics resources ----

void set_menu_extra_resources(const MenuResourceRanges* ranges) { extra_ranges() = ranges; }

const MenuResourceRanges* menu_extra_resources() { return extra_ranges(); }

GraphicsRecord find_graphics_record(std::span<const std::uint8_t> block, std::uint32_t pattern,
                                    std::int32_t graphics_number) {
  GraphicsRecord found;
  for_each_record(block, [&](ByteSpan record) {
    const bool match = for_each_entry(record, [&](ByteSpan entry) {
      return entry_graphics_number(entry) == graphics_number && u32le_or_zero(entry, 4) <= pattern &&
             pattern <= u32le_or_zero(entry, 8);
    });
    if (match) found = record;
    return match;
  });
  return found;
}

bool graphics_record_exists(std::span<const std::uint8_t> block, std::int32_t graphics_number) {
  return for_each_record(block, [&](ByteSpan record) {
    return for_each_entry(record, [&](ByteSpan entry) { return entry_graphics_number(entry) == graphics_number; });
  });
}

bool menu_resource_contains(std::int32_t graphics_number) {
  return search_resources([&](ByteSpan range) { return graphics_record_exists(range, graphics_number); });
}

std::uint32_t graphics_pattern(std::int32_t animation) {
  if (animation >= 36) return static_cast<std::uint32_t>(animation);
  // Entry (animation mod 12) of the menu's table of twelve values; a missing table (or an entry that a
  // negative animation would take from before the table) counts as 0.
  std::uint32_t base = 0;
  const int index = animation % 12;
  if (index >= 0)
    base = u32le_or_zero(menu_text_span(kPatternTableTitle, kPatternTableField), static_cast<std::size_t>(index) * 4);
  return base + 7u * static_cast<std::uint32_t>(animation / 12);
}

// ---- Animated graphics ----

void anim_graphic_init(AnimGraphic& graphic) {
  graphic.x = 0;
  graphic.y = 0;
  graphic.palette_column = 0;
  graphic.animation = 3;
  graphic.ticks = 0;
  graphic.frame = 0;
  graphic.graphics_number = 1;
  graphic.forward = 1;
  graphic.resolved = -1;
  graphic.record = {};
  graphic.cells = {};
  graphic.header = {};
  graphic.sprites = {};
  graphic.pixels = {};
  graphic.clut = {};
  graphic.sequence = {};
  graphic.cell = 0;
  graphic.cache_slot = nullptr;
}

void AnimGraphic::set(int new_x, int new_y, int new_graphics_number, int new_animation, int new_scale,
                      std::uint32_t new_colour, int new_palette_column) {
  x = static_cast<std::int16_t>(new_x);
  y = static_cast<std::int16_t>(new_y);
  graphics_number = static_cast<std::int16_t>(new_graphics_number);
  scale = static_cast<std::uint16_t>(new_scale);
  colour = new_colour;
  palette_column = static_cast<std::int16_t>(new_palette_column);
  if (static_cast<std::int16_t>(new_animation) != resolved) frame = 0;
  animation = static_cast<std::int16_t>(new_animation);
  resolved = -1;
}

void AnimGraphic::sync_frame() {
  const GraphicsCache& cache = graphics_cache();
  // Published ticks of -1 mean no graphic has published in this menu frame.
  if (cache.published_ticks == -1 || cache.published_animation != animation) return;
  ticks = cache.published_ticks;
  frame = cache.published_frame;
  forward = cache.published_forward;
}

void AnimGraphic::select() {
  if (animation != resolved) {
    const std::uint32_t pattern = graphics_pattern(animation);
    GraphicsRecord found;
    search_resources([&](ByteSpan range) {
      found = find_graphics_record(range, pattern, graphics_number);
      return !found.empty();
    });
    record = found;
    if (record.empty()) {
      resolved = animation;  // nothing to show, silently
      return;
    }
    // The entry whose pattern list holds the pattern; the pattern's place in the list picks the sequence.
    bool taken = false;
    for_each_entry(record, [&](ByteSpan entry) {
      if (entry_graphics_number(entry) != graphics_number) return false;
      const ByteSpan list = tail_from(record, u32le_or_zero(entry, 12));
      const int count = u8_or_zero(list, 0);
      int k = -1;
      for (int i = 0; i < count && k < 0; ++i) {
        if (1 + static_cast<std::size_t>(i) < list.size() && list[1 + static_cast<std::size_t>(i)] == pattern) k = i;
      }
      if (k < 0) return false;
      const ByteSpan table = tail_from(record, u32le_or_zero(entry, 16));
      header = tail_from(record, u32le_or_zero(entry, 20));
      const ByteSpan image = tail_from(record, u32le_or_zero(entry, 24));
      const bool small_cells = u8_or_zero(header, 2) == 1;
      sequence = tail_from(table, u32le_or_zero(table, 4 + static_cast<std::size_t>(k) * 4));
      cells = header.size() > kCellTableSkip ? header.subspan(kCellTableSkip) : ByteSpan{};
      clut = tail_from(image, u32le_or_zero(image, 0));
      pixels = tail_from(image, u32le_or_zero(image, 4));
      sprites = tail_from(image, small_cells ? 12 : 16);
      taken = true;
      return true;
    });
    if (!taken) {
      runtime::log_error_printf("GraphicsNo<%d>\nAnimNo<%d>\nPtn<%u>\nerror\n", graphics_number, animation, pattern);
      record = {};  // looked up again at the next draw
      return;
    }
    resolved = animation;
  }
  if (record.empty()) return;

  // Step the sequence by the ticks gathered: each frame lasts its duration; 0 holds it.
  const SequenceHead head = sequence_head(sequence);
  int f = frame;
  int duration = frame_duration(sequence, f);
  while (duration != 0 && ticks > duration) {
    ticks = static_cast<std::int16_t>(ticks - duration);
    if (head.mode == kSequenceBackAndForth) {
      if (forward != 0) {
        if (f + 1 == head.count) {
          forward = 0;  // the end frame is shown again as the direction turns
        } else {
          ++f;
        }
      } else if (f == head.loop_start) {
        forward = 1;
      } else {
        --f;
      }
    } else {
      f = f + 1 >= head.count ? head.loop_start : f + 1;
    }
    duration = frame_duration(sequence, f);
  }
  frame = static_cast<std::int16_t>(f);
  cell = frame_cell(sequence, f);
}

void AnimGraphic::draw(WidgetDraw& draw, int ot_cell) {
  // The record's table size, when it is its slot's table of this frame; a widget's 15 cells otherwise.
  int cells_count = kWidgetOtCells;
  if (draw.ot_slot >= 0 && draw.ot_slot < psyq::kOtSlots) {
    const psyq::FrameBuffers& fb = psyq::frame_buffers();
    const std::vector<psyq::GpuPacket>& table =
        fb.ot_slots[static_cast<std::size_t>(draw.ot_slot)].tables[static_cast<std::size_t>(fb.current & 1)];
    if (!table.empty() && table.data() == draw.ot) cells_count = static_cast<int>(table.size());
  }
  draw_into(draw.pool, draw.ot, cells_count, ot_cell);
}

void AnimGraphic::draw_into(int pool, psyq::GpuPacket* table, int cells_count, int ot_cell) {
  ticks = static_cast<std::int16_t>(ticks + 1);
  select();
  if (record.empty()) return;

  GraphicsCache& cache = graphics_cache();
  if (animation < kSharedAnimations && cache.frame_open != 0) {
    cache.published_animation = animation;
    cache.published_ticks = ticks;
    cache.published_frame = frame;
    cache.published_forward = forward;
    cache.frame_open = 0;
  }

  // The frame's cell gives the sprite; the sprite its size, offsets and pixels.
  const std::size_t cell_bytes = u8_or_zero(header, 2) == 1 ? 4 : 8;
  const auto cell_data = runtime::sub_span(cells, static_cast<std::size_t>(cell) * cell_bytes, 4);
  const std::uint8_t sprite_number = cell_data ? (*cell_data)[0] : 0;
  const int anchor_x = cell_data ? static_cast<std::int8_t>((*cell_data)[1]) : 0;
  const int anchor_y = cell_data ? static_cast<std::int8_t>((*cell_data)[2]) : 0;
  const std::uint8_t cell_flags = cell_data ? (*cell_data)[3] : 0;
  const auto sprite = runtime::sub_span(sprites, static_cast<std::size_t>(sprite_number) * kSpriteBytes, kSpriteBytes);

  auto* packet = static_cast<psyq::GpuPacketOf<9>*>(psyq::packet_alloc(pool, kAnimQuadBytes));
  if (packet == nullptr) return;
  packet->head.count = 9;
  packet->words[0] = colour | kAnimQuadCommand;
  if (cache_slot == nullptr) return;
  if (!cell_data || !sprite) {
    runtime::warn_once("menu_graphics", "menu: a graphics record's cell or sprite lies outside its file");
    return;
  }

  const int depth = (u16le_or_zero(clut, 0) & 0x8000) != 0 ? 1 : 0;
  const int width = (*sprite)[1];
  const int height = (*sprite)[2];
  const int offset_x = static_cast<std::int16_t>(u16le_or_zero(*sprite, 4));
  const int offset_y = static_cast<std::int16_t>(u16le_or_zero(*sprite, 6));
  const std::size_t pixel_offset = u32le_or_zero(*sprite, 8);
  const int words = width >> (2 - depth);
  const auto image_pixels =
      runtime::sub_span(pixels, pixel_offset, static_cast<std::size_t>(words) * static_cast<std::size_t>(height) * 2);
  if (!image_pixels) {
    runtime::warn_once("menu_graphics_pixels", "menu: a graphics sprite's pixels lie outside its file");
    return;
  }
  const std::uint64_t key = reinterpret_cast<std::uintptr_t>(image_pixels->data()) | kImageKeyMarker;
  const GraphicsImageRect* rect = cache_place(*cache_slot, key, depth, width, words, height, *image_pixels);
  if (rect == nullptr) return;

  const GraphicsCacheSlot& slot = *cache_slot;
  const std::uint16_t tpage = static_cast<std::uint16_t>(((slot.y0 & 0x200) << 2) | (depth << 7) |
                                                         ((slot.y0 & 0x100) >> 4) | ((slot.x0 >> 6) & 0xF));

  // Colours: graphics 0 to 11 have their own line, uploaded once per menu; larger ones share column 48 and
  // upload at every draw.
  const int g = graphics_number;
  const int line = kClutLine + mod12(g);
  int base_column = 0;
  std::uint16_t colours[kClutColours];
  const bool own_line = g >= 0 && g < 12;
  if (!own_line) base_column = kClutColumnShared;
  if (!own_line || cache.clut_uploaded[static_cast<std::size_t>(g)] == 0) {
    if (read_colours(clut, colours)) {
      const psyq::GpuRect target{static_cast<std::int16_t>(base_column), static_cast<std::int16_t>(line),
                                 static_cast<std::int16_t>(kClutColours), 1};
      psyq::upload_vram_rect(&target, colours);
      if (own_line) cache.clut_uploaded[static_cast<std::size_t>(g)] = 1;
    }
  }
  const std::uint16_t clut_word =
      static_cast<std::uint16_t>((line << 6) | ((palette_column + base_column / 16) & 0x3F));

  // Geometry: animations 1 to 5 of each group of 12 face the other way; the cell's flag turns that again.
  const int image_w = rect->right - rect->left;
  const int image_h = rect->bottom - rect->top;
  const int facing = animation % 12;
  const bool mirror_x = (facing >= 1 && facing <= 5) != ((cell_flags & kCellMirrorX) != 0);
  int left = -offset_x;
  int right = image_w - offset_x;
  if (mirror_x) {
    left = anchor_x + offset_x;
    right = anchor_x - (image_w - offset_x);
  }
  int top = -offset_y;
  int bottom = image_h - offset_y;
  if ((cell_flags & kCellMirrorY) != 0) {
    top = anchor_y + offset_y;
    bottom = anchor_y - (image_h - offset_y);
  }
  const auto scaled = [this](int value, int origin) {
    return origin + static_cast<int>((static_cast<std::int64_t>(value) * scale) >> 12);
  };
  left = scaled(left, x);
  right = scaled(right, x);
  top = scaled(top, y);
  bottom = scaled(bottom, y);

  // Texture coordinates: an unscaled quad samples the whole rectangle; a scaled or mirrored one stops a texel
  // short on the far side, so it never samples the neighbouring image.
  int u_left = rect->left;
  int u_right = rect->right;
  if (right < left) {
    if (left - right == image_w) u_left -= 1;
    u_right -= 1;
  } else if (right - left != image_w) {
    u_right -= 1;
  }
  int v_top = rect->top;
  int v_bottom = rect->bottom;
  if (bottom < top) {
    if (top - bottom == image_h) v_top -= 1;
    v_bottom -= 1;
  } else if (bottom - top != image_h) {
    v_bottom -= 1;
  }

  packet->words[1] = (static_cast<std::uint32_t>(top & 0xFFFF) << 16) | static_cast<std::uint32_t>(left & 0xFFFF);
  packet->words[2] = (static_cast<std::uint32_t>(clut_word) << 16) | static_cast<std::uint32_t>((v_top & 0xFF) << 8) |
                     static_cast<std::uint32_t>(u_left & 0xFF);
  packet->words[3] = (static_cast<std::uint32_t>(top & 0xFFFF) << 16) | static_cast<std::uint32_t>(right & 0xFFFF);
  packet->words[4] = (static_cast<std::uint32_t>(tpage) << 16) | static_cast<std::uint32_t>((v_top & 0xFF) << 8) |
                     static_cast<std::uint32_t>(u_right & 0xFF);
  packet->words[5] = (static_cast<std::uint32_t>(bottom & 0xFFFF) << 16) | static_cast<std::uint32_t>(left & 0xFFFF);
  packet->words[6] = static_cast<std::uint32_t>((v_bottom & 0xFF) << 8) | static_cast<std::uint32_t>(u_left & 0xFF);
  packet->words[7] = (static_cast<std::uint32_t>(bottom & 0xFFFF) << 16) | static_cast<std::uint32_t>(right & 0xFFFF);
  packet->words[8] = static_cast<std::uint32_t>((v_bottom & 0xFF) << 8) | static_cast<std::uint32_t>(u_right & 0xFF);

  if (table == nullptr || ot_cell < 0 || ot_cell >= cells_count) return;
  packet->head.next = table[ot_cell].next;
  table[ot_cell].next = &packet->head;
}

}  // namespace kv::game::menu
