// Background sprites: visibility by scroll position, cell and colour records, scaling, mirroring and drawing.
#include "tools/tracker/tracker_sprites.h"

#include <algorithm>

#include "runtime/base/bytes.h"
#include "tools/tracker/tracker_raster.h"
#include "tools/tracker/tracker_record_fields.h"

namespace kv::tools {

namespace {

using kv::runtime::load_u16le;
using kv::runtime::load_u32le;
using kv::runtime::load_u8;

// Background record fields read here (besides those of tracker_record_fields.h).
constexpr std::size_t kReferenceWidthField = 52;
// Halved together with the reference width, after the screen size is taken off, to give the scroll
// position around which the scroll layers move.
constexpr std::size_t kReferenceHeightField = 54;
constexpr std::size_t kFixedCountField = 92;
constexpr std::size_t kLayerCountField = 94;
constexpr std::size_t kAttributesField = 120;
constexpr std::size_t kSpritesField = 124;
constexpr std::size_t kScrollLayersField = 144;
constexpr std::size_t kTextureSlotsField = 236;

// Sprite record: position at 0 and 2, attribute index at 4, texture slot at 6, layer at 7, cell
// index at 8, colour index at 10, and the left, right, top and bottom scroll limits at 12 to 18.
constexpr std::int64_t kSpriteBytes = 20;
constexpr std::int64_t kAttributeBytes = 8;
constexpr std::int64_t kScrollLayerBytes = 16;
// Scale bytes are percentages, so 100 draws one texel per pixel.
constexpr int kNaturalScale = 100;
constexpr int kScreenHeightForLayers = 240;

// Little-endian access to the record. A load that fails reads as 0, which could pass for real
// data, so whole entries are tested with fits() before their fields are used. Offsets are 64-bit
// so that a 32-bit table offset plus index times stride cannot overflow.
struct Reader {
  std::span<const std::uint8_t> data;
  [[nodiscard]] bool fits(std::int64_t at, std::int64_t length) const {
    return at >= 0 && length >= 0 && at + length <= static_cast<std::int64_t>(data.size());
  }
  [[nodiscard]] int u8(std::int64_t at) const { return load_u8(data, static_cast<std::size_t>(at)).value_or(0); }
  [[nodiscard]] int u16(std::int64_t at) const { return load_u16le(data, static_cast<std::size_t>(at)).value_or(0); }
  // The sign matters for indices as well as positions: 0xFFFF reads as -1, which the callers take
  // as no cell or no colour record.
  [[nodiscard]] int s16(std::int64_t at) const { return static_cast<std::int16_t>(u16(at)); }
  [[nodiscard]] std::int64_t s32(std::int64_t at) const {
    return static_cast<std::int32_t>(load_u32le(data, static_cast<std::size_t>(at)).value_or(0));
  }
};

struct Attribute {
  int u = 0, v = 0, w = 0, h = 0, flags = 0, table_x = 0, table_row = kTableRowBase, scale = 0;
};

// An index outside the data yields a zero-sized entry, which later covers no pixels, so the caller
// needs no separate error path.
Attribute read_attribute(const Reader& rec, int index) {
  Attribute a;
  const std::int64_t at = rec.s32(kAttributesField) + kAttributeBytes * index;
  if (!rec.fits(at, kAttributeBytes)) return a;  // reads as all zero, table row 480
  a.u = rec.u8(at);
  a.v = rec.u8(at + 1);
  a.w = rec.u8(at + 2);
  a.h = rec.u8(at + 3);
  a.flags = rec.u8(at + 4);
  // Colour tables start at multiples of 16 pixels: byte 3 gives column 48, and byte 67 gives the
  // same because only the low six bits count.
  a.table_x = (rec.u8(at + 5) & 63) * 16;
  a.table_row = rec.u8(at + 6) + kTableRowBase;
  a.scale = rec.u8(at + 7);
  return a;
}

// Turns a slot number 0-15 into a texture page in the right half of video memory, eight pages per
// row. Slot 10 gives x = 512 + 64 x 2 = 640 and y = 256. A slot whose first byte is zero falls
// back to page (0, 0) at depth 0.
void texture_slot(const Reader& rec, int slot, SpriteDrawRecord& out) {
  const std::int64_t at = static_cast<std::int64_t>(kTextureSlotsField) + 4 * slot;
  if (rec.u8(at) != 0) {
    out.page_x = 512 + 64 * (slot & 7);
    out.page_y = (slot & 8) != 0 ? 256 : 0;
    out.depth = rec.u8(at + 1) & 3;
  } else {
    out.page_x = 0;
    out.page_y = 0;
    out.depth = 0;
  }
}

// Where the sprite's picture comes from: its own fields or its cell record.
struct SpriteSource {
  int attribute = 0;
  int slot = 0;
  // Stays in force when the sprite has neither a cell nor a colour record.
  std::uint8_t colour[3] = {128, 128, 128};
  int dx = 0, dy = 0;
};

// A cell index of 0 or more takes precedence: picture, colour and offset then come from the cell,
// and the sprite's own colour index is not looked at. Returns false if the chosen record lies
// outside the data, and the caller then drops the sprite.
bool read_source(const Reader& rec, std::int64_t sprite, SpriteSource& source) {
  const int cell = rec.s16(sprite + 8);
  if (cell >= 0) {
    const std::int64_t at = rec.s32(kCellsField) + kCellBytes * cell;
    if (!rec.fits(at, kCellBytes)) return false;
    source.attribute = rec.u16(at + 2);
    source.slot = rec.u8(at + 6) & 15;
    source.colour[0] = static_cast<std::uint8_t>(rec.u8(at + 8));
    source.colour[1] = static_cast<std::uint8_t>(rec.u8(at + 9));
    source.colour[2] = static_cast<std::uint8_t>(rec.u8(at + 10));
    source.dx = rec.s16(at + 12);
    source.dy = rec.s16(at + 14);
    return true;
  }
  source.attribute = rec.u16(sprite + 4);
  source.slot = rec.u8(sprite + 6) & 15;
  const int colour = rec.s16(sprite + 10);
  if (colour >= 0) {
    const std::int64_t at = rec.s32(kColoursField) + kColourBytes * colour;
    if (!rec.fits(at, kColourBytes)) return false;
    // The colour sits near the end of the 332-byte record, at bytes 328 to 330.
    source.colour[0] = static_cast<std::uint8_t>(rec.u8(at + 328));
    source.colour[1] = static_cast<std::uint8_t>(rec.u8(at + 329));
    source.colour[2] = static_cast<std::uint8_t>(rec.u8(at + 330));
  }
  return true;
}

void fill_common(const Attribute& attribute, const SpriteSource& source, int layer, std::int32_t sequence,
                 SpriteDrawRecord& out) {
  // The layer becomes the main sort key and the sequence number settles the order within a layer
  // when the list is drawn.
  out.key = layer;
  out.sequence = sequence;
  out.table_x = attribute.table_x;
  out.table_row = attribute.table_row;
  out.red = source.colour[0];
  out.green = source.colour[1];
  out.blue = source.colour[2];
}

// Sets up an unscaled copy. The right and bottom edges are exclusive: x = 10 with width 16 covers
// columns 10 to 25. The texture end values are not used for direct sprites.
void set_direct(const Attribute& a, int x, int y, SpriteDrawRecord& out) {
  out.direct = true;
  out.x0 = x;
  out.y0 = y;
  out.x1 = x + a.w;
  out.y1 = y + a.h;
  out.us = a.u;
  out.vs = a.v;
  out.ue = 0;
  out.ve = 0;
  out.semi_transparent = (a.flags & 1) != 0;
  out.mode = (a.flags >> 1) & 3;
}

}  // namespace

// Appends the visible sprites to out without clearing it: first the fixed ones, then those tied to
// scroll layers, which follow them in the same table. The sequence number runs on across both
// groups and counts only sprites that were kept. The whole flag affects the fixed group alone.
void collect_background_sprites(std::span<const std::uint8_t> record, int scroll_x, int scroll_y, bool whole,
                                std::vector<SpriteDrawRecord>& out) {
  const Reader rec{record};
  const int width = rec.u16(kWidthField);
  const int height = rec.u16(kHeightField);
  const int fixed = rec.u16(kFixedCountField);
  const int layered = rec.u16(kLayerCountField);
  const int layers = rec.u16(kScrollLayerCountField);
  const std::int64_t sprites = rec.s32(kSpritesField);
  std::int32_t sequence = 0;

  // The furthest scroll position on each axis; a background smaller than the window gives 0, a
  // single position.
  const int whole_right = std::max(width, kScreenWindowWidth) - kScreenWindowWidth;
  const int whole_bottom = std::max(height, kScreenWindowHeight) - kScreenWindowHeight;
  for (int i = 0; i < fixed; ++i) {
    const std::int64_t at = sprites + kSpriteBytes * i;
    if (!rec.fits(at, kSpriteBytes)) break;  // a count larger than the data ends the list
    const int left = rec.s16(at + 12), right = rec.s16(at + 14);
    const int top = rec.s16(at + 16), bottom = rec.s16(at + 18);
    // The limits are exclusive. For a whole image a sprite counts as visible if at least one
    // reachable scroll position lies strictly between them: limits -1 and 1 admit position 0,
    // while 10 and 11 admit none.
    const bool visible = whole ? (std::max(0, left + 1) <= std::min(whole_right, right - 1) &&
                                  std::max(0, top + 1) <= std::min(whole_bottom, bottom - 1))
                               : (left < scroll_x && scroll_x < right && top < scroll_y && scroll_y < bottom);
    if (!visible) continue;
    SpriteSource source;
    if (!read_source(rec, at, source)) continue;
    const Attribute a = read_attribute(rec, source.attribute);
    SpriteDrawRecord draw;
    texture_slot(rec, source.slot, draw);
    fill_common(a, source, rec.u8(at + 7), sequence, draw);
    const int x = rec.s16(at) + source.dx;
    const int y = rec.s16(at + 2) + source.dy;
    const bool mirror_x = (a.flags & 8) != 0;
    const bool mirror_y = (a.flags & 16) != 0;
    if (a.scale == kNaturalScale && !mirror_x && !mirror_y) {
      set_direct(a, x, y, draw);
    } else {
      draw.direct = false;
      // Integer division drops the fraction: width 33 at scale 150 gives 4950 / 100 = 49.
      const int scaled_w = a.scale * a.w / kNaturalScale;
      const int scaled_h = a.scale * a.h / kNaturalScale;
      // Keeps an end coordinate of 256 from wrapping to 0 when it is masked to eight bits: u = 240
      // with width 16 ends at 255.
      const auto limit = [](int value) { return value > 255 ? value - 1 : value; };
      if (!mirror_x) {
        draw.us = a.u;
        draw.ue = limit(a.u + a.w);
        draw.x0 = x;
        draw.x1 = x + scaled_w;
      } else {
        // Start and end are swapped so that the texture is stepped backwards. With u = 32 and
        // width 16 the range runs from 47 towards 31, and at natural size the 16 columns read
        // texels 47 down to 32.
        draw.us = limit(a.u - 1 + a.w);
        draw.ue = std::max(a.u - 1, 0);
        // Horizontal mirroring also moves the sprite one pixel left; vertical mirroring below has
        // no such shift.
        draw.x0 = x - 1;
        draw.x1 = x - 1 + scaled_w;
      }
      if (!mirror_y) {
        draw.vs = a.v;
        draw.ve = limit(a.v + a.h);
      } else {
        draw.vs = limit(a.v - 1 + a.h);
        draw.ve = std::max(a.v - 1, 0);
      }
      draw.y0 = y;
      draw.y1 = y + scaled_h;
      // The mode comes from the picture's attribute entry and is 0 unless that entry has its own
      // blend bit set.
      draw.mode = (a.flags & 1) != 0 ? (a.flags >> 1) & 3 : 0;
      // The console takes the semi-transparency switch from the sprite's own attribute entry even when a
      // cell record supplies the picture.
      draw.semi_transparent = (read_attribute(rec, rec.u16(at + 4)).flags & 1) != 0;
    }
    out.push_back(draw);
    ++sequence;
  }

  if (layers == 0 || layered == 0) return;
  const int cx = (rec.u16(kReferenceWidthField) - kScreenWindowWidth) / 2;
  const int cy = (rec.u16(kReferenceHeightField) - kScreenHeightForLayers) / 2;
  const std::int64_t layer_table = rec.s32(kScrollLayersField);
  for (int i = 0; i < layered; ++i) {
    // Layered sprites are numbered after the fixed ones, so the index starts at the fixed count
    // even if some of those were not visible.
    const std::int64_t at = sprites + kSpriteBytes * (fixed + i);
    if (!rec.fits(at, kSpriteBytes)) break;
    const int layer = rec.u8(at + 7);
    // Stays at zero when no layer record has this sprite's layer number; the sprite is then tested
    // and placed with a layer scroll of (0, 0).
    std::int64_t gx = 0, gy = 0;
    for (int l = 0; l < layers; ++l) {
      const std::int64_t lat = layer_table + kScrollLayerBytes * l;
      if (!rec.fits(lat, kScrollLayerBytes)) break;
      if (rec.u8(lat) != layer) continue;
      const std::int64_t base_x = rec.s16(lat + 4), base_y = rec.s16(lat + 6);
      const std::int64_t rate_x = rec.s16(lat + 8), rate_y = rec.s16(lat + 10);
      // The layer's own scroll position, moving at rate percent of the main scroll. With cx = 100,
      // base 10, rate 50 and scroll 60 it is 100 - (10 + 50 x 40 / 100) = 70. Rate 100 with base 0
      // gives the main scroll itself.
      gx = cx - (base_x + (rate_x * (cx - std::int64_t{scroll_x})) / 100);
      gy = cy - (base_y + (rate_y * (cy - std::int64_t{scroll_y})) / 100);
      break;
    }
    const int left = rec.s16(at + 12), right = rec.s16(at + 14);
    const int top = rec.s16(at + 16), bottom = rec.s16(at + 18);
    // The limits are compared with the layer's scroll position, not the main one.
    if (!(left < gx && gx < right && top < gy && gy < bottom)) continue;
    SpriteSource source;
    if (!read_source(rec, at, source)) continue;
    const Attribute a = read_attribute(rec, source.attribute);
    SpriteDrawRecord draw;
    texture_slot(rec, source.slot, draw);
    fill_common(a, source, layer, sequence, draw);
    // Moves the sprite from layer to background coordinates: position 200 with layer scroll 70 and
    // main scroll 60 lands at 190, before the cell offset is added.
    const int x = static_cast<int>(rec.s16(at) - gx + scroll_x) + source.dx;
    const int y = static_cast<int>(rec.s16(at + 2) - gy + scroll_y) + source.dy;
    // Layered sprites are copied at natural size; the scale and mirror bits of their attributes
    // have no effect.
    set_direct(a, x, y, draw);
    out.push_back(draw);
    ++sequence;
  }
}

// Sorts the caller's list in place and draws it back to front into the target. The height follows
// from the target's size and its width, and the clip rectangle, exclusive at right and bottom, is
// first cut down to the target.
void draw_background_sprites(std::vector<SpriteDrawRecord>& list, std::span<std::uint16_t> target, int target_width,
                             std::span<const std::uint16_t> vram, int clip_left, int clip_top, int clip_right,
                             int clip_bottom) {
  if (target_width <= 0) return;
  const auto target_height = static_cast<int>(target.size() / static_cast<std::size_t>(target_width));
  clip_left = std::max(clip_left, 0);
  clip_top = std::max(clip_top, 0);
  clip_right = std::min(clip_right, target_width);
  clip_bottom = std::min(clip_bottom, target_height);
  // Lower layers are drawn first. Within a layer the higher sequence goes first, so the sprite
  // listed earliest ends on top: key and sequence pairs (1,0), (1,1), (0,2) are drawn as (0,2),
  // (1,1), (1,0).
  std::stable_sort(list.begin(), list.end(), [](const SpriteDrawRecord& a, const SpriteDrawRecord& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.sequence > b.sequence;
  });
  // Coordinates wrap at the edges of video memory, and a span shorter than the full image reads as
  // 0 beyond its end.
  const auto vram_at = [&](int x, int y) -> std::uint16_t {
    const auto index =
        static_cast<std::size_t>(y & (kVramHeight - 1)) * kVramWidth + static_cast<std::size_t>(x & (kVramWidth - 1));
    return index < vram.size() ? vram[index] : 0;
  };
  for (const SpriteDrawRecord& r : list) {
    const std::int64_t span_x = std::int64_t{r.x1} - r.x0;
    const std::int64_t span_y = std::int64_t{r.y1} - r.y0;
    // Drops empty or inverted sprites, which also keeps the divisions by the spans below from
    // dividing by zero.
    if (span_x <= 0 || span_y <= 0) continue;
    const int row_end = std::min(r.y1, clip_bottom);
    const int column_end = std::min(r.x1, clip_right);
    for (int row = std::max(r.y0, clip_top); row < row_end; ++row) {
      for (int column = std::max(r.x0, clip_left); column < column_end; ++column) {
        std::int64_t tu = 0, tv = 0;
        if (r.direct) {
          // Texture positions are measured from the sprite's own corner, not from the clipped
          // start, so a sprite cut off at an edge keeps its picture in place.
          tu = r.us + (std::int64_t{column} - r.x0);
          tv = r.vs + (std::int64_t{row} - r.y0);
        } else {
          // Multiplying before dividing keeps the steps even: texels 0 to 16 over 8 columns read
          // 0, 2, 4 and so on.
          tu = r.us + ((std::int64_t{r.ue} - r.us) * (std::int64_t{column} - r.x0)) / span_x;
          tv = r.vs + ((std::int64_t{r.ve} - r.vs) * (std::int64_t{row} - r.y0)) / span_y;
        }
        const int u = static_cast<int>(tu & 255);
        const int texture_row = (static_cast<int>(tv & 255) + r.page_y) & 511;
        std::uint16_t texel = 0;
        if (r.depth == 0) {
          // Four 4-bit indices share one word, lowest bits first: u = 6 reads word 1 and shifts by
          // 8.
          const int index = (vram_at(r.page_x + u / 4, texture_row) >> ((u & 3) * 4)) & 15;
          texel = vram_at(r.table_x + index, r.table_row);
        } else if (r.depth == 1) {
          // Two 8-bit indices share one word: u = 5 reads word 2 and takes its high byte.
          const int index = (vram_at(r.page_x + u / 2, texture_row) >> ((u & 1) * 8)) & 255;
          texel = vram_at(r.table_x + index, r.table_row);
        } else {
          texel = vram_at(r.page_x + u, texture_row);
        }
        // Only an all-zero texel is transparent; a black one with bit 15 set is still drawn.
        if (texel == 0) continue;
        std::uint16_t& pixel = target[static_cast<std::size_t>(row) * static_cast<std::size_t>(target_width) +
                                      static_cast<std::size_t>(column)];
        // The pixel already in the target is an input to the blend, which is why the drawing order
        // affects colours as well as overlap.
        pixel = shade_texel(texel, r.red, r.green, r.blue, r.semi_transparent, r.mode, pixel);
      }
    }
  }
}

}  // namespace kv::tools
