// The battle's sprite sets (what an object draws from) and the per-object texture caches that hold the
// on-demand sprite images in video memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::game::battle {

/// A block of console sprite data read in place: its first byte and the bytes that may be read from there
/// (to the end of the block it lies in). Empty = no table.
using SpriteBlock = std::span<const std::uint8_t>;

/// What an object draws from: the console sprite data of its animations, by row.
struct SpriteSet {
  SpriteBlock animations;                  // 4-byte entries, one per animation number
  std::array<SpriteBlock, 8> images;       // image table of each row
  std::array<SpriteBlock, 8> layouts;      // layout table of each row
  SpriteBlock sequences;                   // sequence data
  std::array<std::uint16_t, 8> tpage{};    // texture-page word of each row (resident images)
  std::array<std::uint16_t, 8> palette{};  // palette (CLUT) word of each row
};

inline constexpr int kSpriteSetPool = 40;
inline constexpr int kTexCachePool = 16;
inline constexpr int kTexCacheSlots = 16;
/// Key of an empty texture-cache slot.
inline constexpr std::uintptr_t kTexKeyEmpty = ~std::uintptr_t{0};

/// One object's texture cache: a video-memory area filled on demand with the images it draws.
struct TexCacheRecord {
  std::uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the area in 16-bit VRAM units, ends exclusive
  std::uint16_t cursor_x = 0, cursor_y = 0;      // where the next image goes
  /// U0, V0, U1, V1 of each slot, relative to the texture page of the area's origin.
  std::array<std::array<std::uint16_t, 4>, kTexCacheSlots> coords{};
  /// Identity of the image in each slot (the address of its pixels); kTexKeyEmpty = empty.
  std::array<std::uintptr_t, kTexCacheSlots> keys{};
  std::array<std::uint8_t, kTexCacheSlots> in_use{};  // used for drawing since the marks were last cleared
  std::uint8_t row_height = 0;                        // tallest image in the cursor's row
  std::uint8_t round_robin = 0;                       // next slot to consider for eviction
};
using TexCacheEntry = TexCacheRecord;

/// Texture coordinates of a placed image: U0, V0, U1, V1 (ends exclusive).
struct TexCoords {
  std::uint16_t u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

/// The first free record of the 40, cleared and marked taken; null when all 40 are in use.
SpriteSet* sprite_set_alloc();
/// Marks the record free again and clears it, since its views point into its owner's buffers (nothing for null or
/// a record not of the pool).
void sprite_set_free(SpriteSet* set);
/// Marks all 40 free and clears them (battle start).
void sprite_set_pool_reset();

/// The next of the 16 records, with the area (x0, y0)-(x1, y1), the cursor at (x0, y0) and every key empty;
/// null when 16 are already handed out this battle.
TexCacheRecord* tex_cache_alloc(int x0, int y0, int x1, int y1);
/// Releases all 16 records together (battle start); there is no single release.
void tex_cache_pool_reset();

/// Clears the 16 in-use marks (nothing for null).
void tex_cache_clear_marks(TexCacheRecord* record);
/// Cursor back to the area origin, marks cleared, row height and round-robin index 0, every key empty
/// (nothing for null).
void tex_cache_reset(TexCacheRecord* record);

/// Places an image of w x h pixels (depth 0 = 4-bit, 1 = 8-bit) whose pixel block starts at `pixels` and
/// holds `pixel_bytes` readable bytes: a cached slot with the same key answers at once and is marked in use;
/// otherwise a slot is chosen, evicting unused overlapping images, and the pixels are uploaded into video
/// memory. w = h = 0 gives an empty rectangle. False (with a one-time report when the cache is full or has
/// no room, or when the pixel block is shorter than the image) when the image cannot be placed.
bool tex_cache_place(TexCacheRecord* record, const std::uint8_t* pixels, std::size_t pixel_bytes, int w, int h,
                     int depth, TexCoords& out);

}  // namespace kv::game::battle
