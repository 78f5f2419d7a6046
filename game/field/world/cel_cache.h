// The two video-memory caches of actor cels: the palette cache (cels in their 4-bit or 8-bit form next to their
// palettes) and the scaled cache (cels resampled to their drawn size in 15-bit colour), with the resampler.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/world/sprite_packs.h"

namespace kv::game::field {

inline constexpr int kCelCacheSlots = 32;
/// The in-use mark a draw gives a slot; the draw pass lowers it by 1 a frame, so a slot used in the last two
/// frames is never evicted.
inline constexpr std::uint8_t kCelSlotInUse = 2;

/// Texture pages of the two caches and the palette rows they use.
namespace cel_vram {
inline constexpr int kPaletteCursorX = 321;  // x 321-382, y 257-510 (page 0x15 at 320, 256)
inline constexpr int kPaletteCursorY = 257;
inline constexpr int kPaletteRightEdge = 383;
inline constexpr int kPaletteBottom = 510;
inline constexpr int kScaledCursorX = 321;  // x 321-510, y 1-254 (page 0x105 at 320, 0)
inline constexpr int kScaledCursorY = 1;
inline constexpr int kScaledRightEdge = 511;
inline constexpr int kScaledBottom = 254;
inline constexpr int kPageX = 320;
inline constexpr int kPalettePageY = 256;
inline constexpr int kMaxCelHeight = 254;
inline constexpr int kClutRow4Low = 508;   // 16-colour palettes of slots 0-15
inline constexpr int kClutRow4High = 509;  // slots 16-31
inline constexpr int kClutRow8 = 500;      // 256-colour palettes: one row per use in the frame
/// 256-colour rows available in one frame (500 to 511).
inline constexpr int kClutRows8 = 12;
inline constexpr std::uint16_t kClutWord4Low = 0x7F00;   // (508 x 64) + slot
inline constexpr std::uint16_t kClutWord4High = 0x7F40;  // (509 x 64) + slot - 16
inline constexpr std::uint16_t kPalettePage4 = 0x15;
inline constexpr std::uint16_t kPalettePage8 = 0x95;
inline constexpr std::uint16_t kScaledPage = 0x105;
}  // namespace cel_vram

/// A rectangle of a cache slot: x in halfwords from x 320, y in rows from the page top; x1, y1 exclusive.
struct CelRect {
  std::int16_t x0 = 0;
  std::int16_t y0 = 0;
  std::int16_t x1 = 0;
  std::int16_t y1 = 0;
  bool operator==(const CelRect&) const = default;
};

/// The palette cache (held by the actor system).
struct PaletteCelCache {
  struct Slot {
    CelRect rect;
    std::uint64_t key = 0;  // the cel's pixel place plus the actor's blend; 0 empty
    std::uint8_t mark = 0;
  };
  std::uint16_t cursor_x = cel_vram::kPaletteCursorX;
  std::uint16_t cursor_y = cel_vram::kPaletteCursorY;
  std::array<Slot, kCelCacheSlots> slots{};
  std::uint8_t shelf_height = 0;
  std::uint8_t next_victim = 0;
  std::uint8_t row_counter = 0;  // 256-colour rows used this frame

  /// Empties every key, cursor back to (321, 257), shelf height and next victim 0; the marks stay.
  void flush();
  /// Marks slot `index` in use (ignored outside 0-31).
  void touch(int index);
};

/// The scaled cache (held by the actor system).
struct ScaledCelCache {
  struct Key {
    std::uint64_t pixels = 0;  // 0 empty
    std::int32_t sx = 0;       // drawn width, 1.12 pixels
    std::int32_t sy = 0;
    bool operator==(const Key&) const = default;
  };
  struct Slot {
    Key key;
    CelRect rect;
    std::uint8_t mark = 0;
  };
  std::uint16_t cursor_x = cel_vram::kScaledCursorX;
  std::uint16_t cursor_y = cel_vram::kScaledCursorY;
  std::array<Slot, kCelCacheSlots> slots{};
  std::uint8_t shelf_height = 0;
  std::uint8_t next_victim = 0;

  /// Empties every key, cursor back to (321, 1), shelf height and next victim 0; the marks stay.
  void flush();
  /// Marks slot `index` in use (ignored outside 0-31).
  void touch(int index);
};

/// Once a frame: every keyed slot with a mark above 0 loses 1; the palette cache's 256-colour row counter is 0.
void cel_caches_age(ScaledCelCache& scaled, PaletteCelCache& palette);

/// The rectangle word of a palette-cache slot: x0 | y0 << 8 | x1 << 16 | y1 << 24.
std::uint32_t cel_rect_word(const CelRect& rect);

/// The palette cache: the slot (0-31) holding the cel of `pixels` (W x H texels, 4-bit, or 8-bit with
/// `eight_bit`) for this `blend`, uploading it and its palette when it was not there; `rect` gets the slot's
/// rectangle word and `clut` the palette's CLUT word. -1 when no slot is free or placeable, and for a 256-colour
/// cel once the frame's 12 palette rows (500-511) are used up (one-time report).
int palette_cel_cache_get(PaletteCelCache& cache, std::uint32_t& rect, bool eight_bit, std::uint16_t& clut,
                          PackPtr pixels, PackPtr palette, int width, int height, int blend);

/// The scaled cache: the slot holding the cel of `pixels` drawn at (sx, sy) (1.12 pixels) as dw x dh pixels,
/// resampling and uploading it through `scratch` (advanced past the image) when it was not there; `rect` gets
/// the slot's rectangle. `w4096`, `h4096` are the cel's size x 4096; the phases the sub-pixel start (0-4095).
/// -1 when no slot is free or placeable, or the scratch cannot hold the image (one-time report).
int scaled_cel_cache_get(ScaledCelCache& cache, CelRect& rect, std::span<std::uint8_t>& scratch, PackPtr pixels,
                         PackPtr palette, std::int32_t sx, std::int32_t sy, std::int32_t w4096, std::int32_t h4096,
                         int dw, int dh, int phase_x, int phase_y);

/// Resamples a 4-bit cel (bilinear) to dw x dh 15-bit pixels in `out` (row pitch dw); pixels not reached stay as
/// they are, so the caller clears `out` first. A pixel is transparent (0) where its texel or the texel to its
/// right has index 0. Reads past the pack's end give index 0.
void cel_resample(std::span<std::uint16_t> out, int dw, int dh, PackPtr pixels, PackPtr palette, std::int32_t sx,
                  std::int32_t sy, std::int32_t w4096, std::int32_t h4096, int phase_x, int phase_y);
/// cel_resample only when both sx and sy exceed 4096 (1.0).
void cel_resample_if_enlarged(std::span<std::uint16_t> out, int dw, int dh, PackPtr pixels, PackPtr palette,
                              std::int32_t sx, std::int32_t sy, std::int32_t w4096, std::int32_t h4096, int phase_x,
                              int phase_y);

/// Uploads 16 colours as a 16 x 1 rectangle at (x, y); the CLUT word x / 16 + y x 64.
std::uint16_t upload_palette16(PackPtr palette, int x, int y);

/// The scaled cache's scratch space: the free tail of the current primitive area (empty without a render
/// context). Valid until the next primitive allocation.
std::span<std::uint8_t> cel_scratch_area();

/// The 32 x 32 bilinear weight table (four 6-bit weights per entry) from the field program image, or a computed
/// table of the same shape when the image does not hold it (one-time report). The image's bytes are taken as the
/// table only when every entry's weights sum to 1 to 33: a sum of 0 would draw resampled sprites black, a larger
/// one would carry a channel into the next.
const std::array<std::uint32_t, 32 * 32>& cel_weight_table();
/// Forgets the weight table read (tests; a new field image).
void cel_weight_table_reset();

}  // namespace kv::game::field
