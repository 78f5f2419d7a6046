// The two video-memory caches of actor cels (shelf placement, eviction of slots not used in the last two frames,
// uploads of cels and palettes) and the bilinear resampler of the scaled cache.
#include "game/field/world/cel_cache.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/field_units.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::field {

namespace {

// 1.0 in the 1.12 sizes and steps of the resampler.
constexpr std::int64_t kScaleOne = 4096;
// The weight table: 32 x 32 u32 entries in the field program image, four 6-bit weights each.
constexpr std::uint32_t kWeightTableAddress = 0x80076384;
constexpr int kWeightSteps = 32;
constexpr std::size_t kWeightEntries = kWeightSteps * kWeightSteps;
constexpr unsigned kFractionShift = 7;  // 1.12 fraction -> 5-bit table index
constexpr std::uint32_t kFractionMask = 31;
// A 6-bit weight of a table entry (the bottom-right one takes the whole top byte), and the largest sum of an entry's
// four weights that keeps 31 (the largest channel) times the sum inside a 10-bit field of the spread colour.
constexpr std::uint32_t kWeightMask = 0x3F;
constexpr std::uint32_t kMaxWeightSum = 1023 / 31;
// Colours spread for the weighted sum: G in bits 0-9, R in 10-19, B in 20-29; the sum's top five bits of each
// field are the result.
constexpr unsigned kSpreadRed = 10;
constexpr unsigned kSpreadBlue = 20;
constexpr unsigned kSumGreen = 5;
constexpr unsigned kSumRed = 15;
constexpr unsigned kSumBlue = 25;
constexpr std::uint16_t kOpaqueBit = 0x8000;
// The placement tries this many spots before it gives up.
constexpr int kPlacementAttempts = 16;

/// The video-memory region of one cache.
struct Region {
  int left;        // first x of a shelf
  int right_edge;  // a shelf ends where x + w reaches this
  int top;         // y of the first shelf
  int bottom;      // the last row a cel may reach
  int page_x;      // the texture page's corner
  int page_y;
};
constexpr Region kPaletteRegion{cel_vram::kPaletteCursorX, cel_vram::kPaletteRightEdge,
                                cel_vram::kPaletteCursorY, cel_vram::kPaletteBottom,
                                cel_vram::kPageX,          cel_vram::kPalettePageY};
constexpr Region kScaledRegion{cel_vram::kScaledCursorX, cel_vram::kScaledRightEdge, cel_vram::kScaledCursorY,
                               cel_vram::kScaledBottom,  cel_vram::kPageX,           0};

bool key_empty(std::uint64_t key) { return key == 0; }
bool key_empty(const ScaledCelCache::Key& key) { return key.pixels == 0; }
void key_clear(std::uint64_t& key) { key = 0; }
void key_clear(ScaledCelCache::Key& key) { key = ScaledCelCache::Key{}; }

bool overlaps(const CelRect& a, const CelRect& b) { return a.x0 < b.x1 && a.x1 > b.x0 && a.y0 < b.y1 && a.y1 > b.y0; }

/// The slot a miss takes: the first without a key, else the first unmarked one from the next victim on
/// (wrapping); -1 when all 32 are in use. The next victim advances by one whichever slot was taken.
template <typename Cache>
int take_slot(Cache& cache) {
  int slot = -1;
  for (int i = 0; i < kCelCacheSlots && slot < 0; ++i) {
    if (key_empty(cache.slots[static_cast<std::size_t>(i)].key)) slot = i;
  }
  for (int k = 0; k < kCelCacheSlots && slot < 0; ++k) {
    const int i = (cache.next_victim + k) % kCelCacheSlots;
    if (cache.slots[static_cast<std::size_t>(i)].mark == 0) slot = i;
  }
  if (slot < 0) return -1;
  cache.next_victim = static_cast<std::uint8_t>((cache.next_victim + 1) % kCelCacheSlots);
  key_clear(cache.slots[static_cast<std::size_t>(slot)].key);
  return slot;
}

/// Shelf placement of a w x h rectangle for `slot`: at most 16 spots along the shelves; at each, every other
/// keyed slot it overlaps is evicted unless that slot is in use, which fails the spot (the evictions are then
/// undone). On success the cursor has moved past the rectangle, `rect` holds it relative to the page and `vram`
/// its corner in video memory; on failure the slot ends empty.
template <typename Cache>
bool place(Cache& cache, int slot, int w, int h, const Region& region, CelRect& rect, int& vram_x, int& vram_y) {
  int x = cache.cursor_x;
  int y = cache.cursor_y;
  int shelf = cache.shelf_height;
  const auto store = [&] {
    cache.cursor_x = static_cast<std::uint16_t>(x);
    cache.cursor_y = static_cast<std::uint16_t>(y);
    cache.shelf_height = static_cast<std::uint8_t>(shelf);
  };
  const auto next_shelf = [&] {
    if (x + w >= region.right_edge) {
      x = region.left;
      y += shelf;
      shelf = 0;
    }
    if (y + h > region.bottom) {
      x = region.left;
      y = region.top;
      shelf = 0;
    }
  };
  next_shelf();
  if (h > cel_vram::kMaxCelHeight) {
    store();
    return false;
  }
  std::array<decltype(cache.slots[0].key), kCelCacheSlots> remembered;
  for (int i = 0; i < kCelCacheSlots; ++i)
    remembered[static_cast<std::size_t>(i)] = cache.slots[static_cast<std::size_t>(i)].key;
  for (int attempt = 1; attempt <= kPlacementAttempts; ++attempt) {
    const CelRect candidate{static_cast<std::int16_t>(x - region.page_x), static_cast<std::int16_t>(y - region.page_y),
                            static_cast<std::int16_t>(x + w - region.page_x),
                            static_cast<std::int16_t>(y + h - region.page_y)};
    bool ok = true;
    for (int i = 0; i < kCelCacheSlots && ok; ++i) {
      auto& other = cache.slots[static_cast<std::size_t>(i)];
      if (i == slot || key_empty(other.key) || !overlaps(candidate, other.rect)) continue;
      // A slot drawn in the last two frames is never overwritten.
      if (other.mark != 0) {
        ok = false;
      } else {
        key_clear(other.key);
      }
    }
    if (ok) {
      rect = candidate;
      vram_x = x;
      vram_y = y;
      x += w;
      shelf = std::max(shelf, h);
      store();
      return true;
    }
    for (int i = 0; i < kCelCacheSlots; ++i)
      cache.slots[static_cast<std::size_t>(i)].key = remembered[static_cast<std::size_t>(i)];
    key_clear(cache.slots[static_cast<std::size_t>(slot)].key);
    x += w;
    shelf = std::max(shelf, h);
    if (attempt == kPlacementAttempts) break;
    next_shelf();
  }
  store();
  return false;
}

/// Reads `count` little-endian halfwords from a pack place (0 past its end) into an aligned buffer.
std::vector<std::uint16_t> read_halfwords(PackPtr from, std::size_t count) {
  std::vector<std::uint16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = from.u16(2 * i);
  return out;
}

void upload_rect(int x, int y, int w, int h, const std::uint16_t* pixels) {
  if (w <= 0 || h <= 0) return;
  const psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                           static_cast<std::int16_t>(h)};
  psyq::upload_vram_rect(&rect, pixels);
}

/// The CLUT word of a 4-bit cel's palette in slot `slot`: row 508 for slots 0-15, 509 for 16-31.
std::uint16_t clut_word4(int slot) {
  return slot < 16 ? static_cast<std::uint16_t>(cel_vram::kClutWord4Low + slot)
                   : static_cast<std::uint16_t>(cel_vram::kClutWord4High + (slot - 16));
}

/// Takes the next 256-colour palette row of the frame: its row, or nothing once rows 500 to 511 are used up
/// (a further row would lie past the bottom of video memory, so that sprite is not drawn).
std::optional<int> take_palette_row(PaletteCelCache& cache) {
  if (cache.row_counter >= cel_vram::kClutRows8) {
    runtime::warn_once("cel_cache:palette_rows",
                       "more than 12 256-colour sprite palettes in one frame; the further sprites are not drawn");
    return std::nullopt;
  }
  return cel_vram::kClutRow8 + cache.row_counter++;
}

void upload_palette256(PackPtr palette, int row) {
  const std::vector<std::uint16_t> colours = read_halfwords(palette, pack::kColours8);
  kv::game::upload_clut(psyq::gpu_state(), colours.data(), 0, row);
}

/// Marks a 4-bit palette semi-transparent in the pack (lasting): when `blend` is set, or when none of its
/// colours 1 to 14 carries bit 15, every non-zero colour 1 to 15 gets bit 15.
void mark_palette_semi(PackPtr palette, int blend) {
  bool any_semi = false;
  for (int c = 1; c <= 14; ++c)
    any_semi = any_semi || (palette.u16(2 * static_cast<std::uint64_t>(c)) & pack::kColourSemi) != 0;
  if (blend == 0 && any_semi) return;
  for (int c = 1; c <= 15; ++c) {
    const std::uint64_t at = 2 * static_cast<std::uint64_t>(c);
    const std::uint16_t colour = palette.u16(at);
    if (colour != 0) palette.set_u16(at, colour | pack::kColourSemi);
  }
}

/// The computed weight table: bilinear weights out of 32 for the 5-bit fractions (fx, fy), entry fy x 32 + fx,
/// top-left taking the rounding rest so every entry sums to 32.
std::array<std::uint32_t, kWeightEntries> computed_weights() {
  std::array<std::uint32_t, kWeightEntries> table{};
  for (int fy = 0; fy < kWeightSteps; ++fy) {
    for (int fx = 0; fx < kWeightSteps; ++fx) {
      const int tr = fx * (kWeightSteps - fy) / kWeightSteps;
      const int bl = (kWeightSteps - fx) * fy / kWeightSteps;
      const int br = fx * fy / kWeightSteps;
      const int tl = kWeightSteps - tr - bl - br;
      table[static_cast<std::size_t>(fy * kWeightSteps + fx)] =
          static_cast<std::uint32_t>(tl) | static_cast<std::uint32_t>(tr) << 8 | static_cast<std::uint32_t>(bl) << 16 |
          static_cast<std::uint32_t>(br) << 24;
    }
  }
  return table;
}

struct WeightTables {
  std::optional<std::array<std::uint32_t, kWeightEntries>> image;
  std::array<std::uint32_t, kWeightEntries> computed = computed_weights();
};
WeightTables& weight_tables() {
  static WeightTables tables;
  return tables;
}

/// Whether an entry read from the program image can be a resampling weight: its four weights must sum to more
/// than 0 (else every resampled texel would come out black) and to no more than kMaxWeightSum (else a channel's
/// weighted sum would run into the next channel's field). An image whose bytes there are not the table (zeros
/// in an image that lacks it) is refused as a whole.
bool weights_usable(std::uint32_t entry) {
  const std::uint32_t sum =
      (entry & kWeightMask) + (entry >> 8 & kWeightMask) + (entry >> 16 & kWeightMask) + (entry >> 24);
  return sum > 0 && sum <= kMaxWeightSum;
}

/// Texel n (row-major, two a byte, left texel in the low nibble) of a 4-bit cel.
std::uint32_t texel4(PackPtr pixels, std::int64_t n) {
  if (n < 0) return 0;
  const std::uint8_t byte = pixels.u8(static_cast<std::uint64_t>(n) / 2);
  return (n & 1) != 0 ? byte >> 4 : byte & 0x0F;
}

}  // namespace

// ---- Cache records ----

void PaletteCelCache::flush() {
  for (Slot& slot : slots) slot.key = 0;
  cursor_x = cel_vram::kPaletteCursorX;
  cursor_y = cel_vram::kPaletteCursorY;
  shelf_height = 0;
  next_victim = 0;
}

void PaletteCelCache::touch(int index) {
  if (index >= 0 && index < kCelCacheSlots) slots[static_cast<std::size_t>(index)].mark = kCelSlotInUse;
}

void ScaledCelCache::flush() {
  for (Slot& slot : slots) slot.key = Key{};
  cursor_x = cel_vram::kScaledCursorX;
  cursor_y = cel_vram::kScaledCursorY;
  shelf_height = 0;
  next_victim = 0;
}

void ScaledCelCache::touch(int index) {
  if (index >= 0 && index < kCelCacheSlots) slots[static_cast<std::size_t>(index)].mark = kCelSlotInUse;
}

void cel_caches_age(ScaledCelCache& scaled, PaletteCelCache& palette) {
  for (auto& slot : scaled.slots) {
    if (!key_empty(slot.key) && slot.mark > 0) --slot.mark;
  }
  for (auto& slot : palette.slots) {
    if (!key_empty(slot.key) && slot.mark > 0) --slot.mark;
  }
  palette.row_counter = 0;
}

std::uint32_t cel_rect_word(const CelRect& rect) {
  return (static_cast<std::uint32_t>(rect.x0) & 0xFF) | (static_cast<std::uint32_t>(rect.y0) & 0xFF) << 8 |
         (static_cast<std::uint32_t>(rect.x1) & 0xFF) << 16 | (static_cast<std::uint32_t>(rect.y1) & 0xFF) << 24;
}

// ---- Palette cache ----

int palette_cel_cache_get(PaletteCelCache& cache, std::uint32_t& rect, bool eight_bit, std::uint16_t& clut,
                          PackPtr pixels, PackPtr palette, int width, int height, int blend) {
  if (!pixels) return -1;
  const std::uint64_t key = pixels.key() + static_cast<std::uint64_t>(static_cast<std::int64_t>(blend));

  for (int i = 0; i < kCelCacheSlots; ++i) {
    PaletteCelCache::Slot& slot = cache.slots[static_cast<std::size_t>(i)];
    if (key_empty(slot.key) || slot.key != key) continue;
    if (eight_bit) {
      // Every draw of a 256-colour cel uploads its palette to a row of its own in this frame.
      const std::optional<int> row = take_palette_row(cache);
      if (!row) return -1;
      upload_palette256(palette, *row);
      clut = static_cast<std::uint16_t>(*row * 64);
    } else {
      clut = clut_word4(i);
    }
    slot.mark = kCelSlotInUse;
    rect = cel_rect_word(slot.rect);
    return i;
  }

  // A miss: refuse a 256-colour cel before anything changes when no palette row is left this frame.
  if (eight_bit && cache.row_counter >= cel_vram::kClutRows8) {
    take_palette_row(cache);
    return -1;
  }
  const int slot = take_slot(cache);
  if (slot < 0) return -1;
  int row = 0;
  if (eight_bit) {
    row = *take_palette_row(cache);
    clut = static_cast<std::uint16_t>(row * 64);
  } else {
    clut = clut_word4(slot);
  }

  // A 4-bit cel takes W / 4 halfwords a row, an 8-bit one W / 2.
  const int w = eight_bit ? width / 2 : width / 4;
  const int h = height;
  CelRect placed;
  int vx = 0;
  int vy = 0;
  if (!place(cache, slot, w, h, kPaletteRegion, placed, vx, vy)) return -1;

  PaletteCelCache::Slot& entry = cache.slots[static_cast<std::size_t>(slot)];
  entry.rect = placed;
  entry.key = key;
  entry.mark = kCelSlotInUse;
  rect = cel_rect_word(placed);
  const std::vector<std::uint16_t> image =
      read_halfwords(pixels, static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0)));
  upload_rect(vx, vy, w, h, image.data());
  if (eight_bit) {
    upload_palette256(palette, row);
  } else {
    mark_palette_semi(palette, blend);
    upload_palette16(palette, pack::kColours4 * (slot % 16),
                     slot < 16 ? cel_vram::kClutRow4Low : cel_vram::kClutRow4High);
  }
  return slot;
}

// ---- Scaled cache ----

int scaled_cel_cache_get(ScaledCelCache& cache, CelRect& rect, std::span<std::uint8_t>& scratch, PackPtr pixels,
                         PackPtr palette, std::int32_t sx, std::int32_t sy, std::int32_t w4096, std::int32_t h4096,
                         int dw, int dh, int phase_x, int phase_y) {
  if (!pixels) return -1;
  const ScaledCelCache::Key key{pixels.key(), sx, sy};
  for (int i = 0; i < kCelCacheSlots; ++i) {
    ScaledCelCache::Slot& slot = cache.slots[static_cast<std::size_t>(i)];
    if (key_empty(slot.key) || !(slot.key == key)) continue;
    rect = slot.rect;
    slot.mark = kCelSlotInUse;
    return i;
  }

  // The image is written into the scratch space and uploaded from there: it must fit (checked before anything
  // changes). The upload reads from a 4-byte boundary, so the image starts on one.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(scratch.data());
  const std::size_t skip = static_cast<std::size_t>((4 - start % 4) % 4);
  const std::size_t pixel_count = static_cast<std::size_t>(std::max(dw, 0)) * static_cast<std::size_t>(std::max(dh, 0));
  const std::size_t image_bytes = pixel_count * 2;
  if (scratch.size() < skip + image_bytes) {
    runtime::warn_once("cel_cache:scratch", "no scratch space left for a resampled sprite; it is not drawn");
    return -1;
  }

  const int slot = take_slot(cache);
  if (slot < 0) return -1;
  CelRect placed;
  int vx = 0;
  int vy = 0;
  if (!place(cache, slot, dw, dh, kScaledRegion, placed, vx, vy)) return -1;

  ScaledCelCache::Slot& entry = cache.slots[static_cast<std::size_t>(slot)];
  entry.rect = placed;
  entry.key = key;
  entry.mark = kCelSlotInUse;
  rect = placed;
  std::uint8_t* image_start = scratch.data() + skip;
  std::span<std::uint16_t> image(reinterpret_cast<std::uint16_t*>(image_start), pixel_count);
  // The whole rectangle starts transparent: the resampler leaves pixels it does not reach, and a cel drawn at
  // one pixel or less is not resampled at all, so no stale scratch bytes ever reach video memory.
  std::fill(image.begin(), image.end(), std::uint16_t{0});
  cel_resample_if_enlarged(image, dw, dh, pixels, palette, sx, sy, w4096, h4096, phase_x, phase_y);
  upload_rect(vx, vy, dw, dh, image.data());
  const std::size_t advance = std::min(scratch.size(), skip + ((image_bytes + 2) & ~static_cast<std::size_t>(3)));
  scratch = scratch.subspan(advance);
  return slot;
}

// ---- Resampling ----

void cel_resample(std::span<std::uint16_t> out, int dw, int dh, PackPtr pixels, PackPtr palette, std::int32_t sx,
                  std::int32_t sy, std::int32_t w4096, std::int32_t h4096, int phase_x, int phase_y) {
  if (sx <= 0 || sy <= 0 || w4096 <= 0 || h4096 <= 0 || dw <= 0 || dh <= 0) return;
  const std::int64_t tx = static_cast<std::int64_t>(w4096) * kScaleOne / sx;
  const std::int64_t ty = static_cast<std::int64_t>(h4096) * kScaleOne / sy;
  // A step of 0 would never leave the row: such a size is far past anything the caches can hold.
  if (tx <= 0 || ty <= 0) return;
  const std::int64_t x0 = (static_cast<std::int64_t>(phase_x) * tx) >> kFixedShift;
  std::int64_t y = (static_cast<std::int64_t>(phase_y) * ty) >> kFixedShift;

  std::array<std::uint32_t, pack::kColours4> spread{};
  for (std::size_t i = 0; i < spread.size(); ++i) {
    const std::uint32_t c = palette.u16(2 * i);
    spread[i] = (c & 31) << kSpreadRed | ((c >> 5) & 31) | ((c >> 10) & 31) << kSpreadBlue;
  }
  const auto& weights = cel_weight_table();
  // Rows of W / 2 bytes: texel (row, column) is texel row x 2 (W / 2) + column of the packed run.
  const std::int64_t row_texels = 2 * ((w4096 >> kFixedShift) / 2);
  const std::size_t pitch = static_cast<std::size_t>(dw);

  for (int row = 0; row < dh && y < static_cast<std::int64_t>(h4096) + 1 - ty; ++row, y += ty) {
    const std::int64_t cy = y >> kFixedShift;
    const std::uint32_t fy = static_cast<std::uint32_t>(y >> kFractionShift) & kFractionMask;
    int col = 0;
    for (std::int64_t x = x0; x < w4096 && col < dw; x += tx, ++col) {
      const std::int64_t cx = x >> kFixedShift;
      const std::int64_t n = cy * row_texels + cx;
      const std::uint32_t tl = texel4(pixels, n);
      const std::uint32_t tr = texel4(pixels, n + 1);
      const std::size_t at = static_cast<std::size_t>(row) * pitch + static_cast<std::size_t>(col);
      if (at >= out.size()) return;
      if (tl == 0 || tr == 0) {
        out[at] = 0;
        continue;
      }
      const std::uint32_t bl = texel4(pixels, n + row_texels);
      const std::uint32_t br = texel4(pixels, n + row_texels + 1);
      const std::uint32_t fx = static_cast<std::uint32_t>(x >> kFractionShift) & kFractionMask;
      const std::uint32_t w = weights[fy * kWeightSteps + fx];
      const std::uint32_t sum = (w & kWeightMask) * spread[tl] + ((w >> 8) & kWeightMask) * spread[tr] +
                                ((w >> 16) & kWeightMask) * spread[bl] + (w >> 24) * spread[br];
      out[at] = static_cast<std::uint16_t>(((sum >> kSumRed) & 31) | ((sum >> kSumGreen) & 31) << 5 |
                                           ((sum >> kSumBlue) & 31) << 10 | kOpaqueBit);
    }
  }
}

void cel_resample_if_enlarged(std::span<std::uint16_t> out, int dw, int dh, PackPtr pixels, PackPtr palette,
                              std::int32_t sx, std::int32_t sy, std::int32_t w4096, std::int32_t h4096, int phase_x,
                              int phase_y) {
  if (sx <= kScaleOne || sy <= kScaleOne) return;
  cel_resample(out, dw, dh, pixels, palette, sx, sy, w4096, h4096, phase_x, phase_y);
}

std::uint16_t upload_palette16(PackPtr palette, int x, int y) {
  const std::vector<std::uint16_t> colours = read_halfwords(palette, pack::kColours4);
  upload_rect(x, y, pack::kColours4, 1, colours.data());
  return static_cast<std::uint16_t>(x / 16 + y * 64);
}

std::span<std::uint8_t> cel_scratch_area() {
  FieldRenderContext* context = field_render_context();
  if (!context || !context->current_buffer || !context->current_buffer->prim_area) return {};
  const std::uint64_t used = std::min<std::uint64_t>(context->prim_used, FieldRenderBuffer::kPrimAreaBytes);
  return std::span<std::uint8_t>(context->current_buffer->prim_area.get() + used,
                                 static_cast<std::size_t>(FieldRenderBuffer::kPrimAreaBytes - used));
}

const std::array<std::uint32_t, 32 * 32>& cel_weight_table() {
  WeightTables& tables = weight_tables();
  if (tables.image) return *tables.image;
  if (const std::uint8_t* p = field_image_ptr(kWeightTableAddress, kWeightEntries * 4)) {
    std::array<std::uint32_t, kWeightEntries> table{};
    for (std::size_t i = 0; i < kWeightEntries; ++i) {
      table[i] = static_cast<std::uint32_t>(p[4 * i]) | static_cast<std::uint32_t>(p[4 * i + 1]) << 8 |
                 static_cast<std::uint32_t>(p[4 * i + 2]) << 16 | static_cast<std::uint32_t>(p[4 * i + 3]) << 24;
    }
    if (std::all_of(table.begin(), table.end(), weights_usable)) {
      tables.image = table;
      return *tables.image;
    }
  }
  runtime::warn_once("cel_cache:weights",
                     "the field program image holds no sprite resampling weights; computed bilinear weights used");
  return tables.computed;
}

void cel_weight_table_reset() { weight_tables().image.reset(); }

}  // namespace kv::game::field
