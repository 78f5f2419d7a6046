/*
 * Hands out sprite sets and texture cache records from two fixed static pools, and packs sprite
 * images into the video memory rectangle of a record. A set returns to its pool singly, while
 * records come back only all at once with tex_cache_pool_reset. tex_cache_place looks an image up
 * by its pixel address and uploads it only on a miss, marking its slot in use either way. Marked
 * images cannot be overwritten, so tex_cache_clear_marks has to run before their space can be
 * reused; it keeps the keys, so unmarked images can still be found.
 */
#include "game/battle/scene/tex_cache.h"

#include <algorithm>

#include "psyq/gpu_library.h"
#include "runtime/base/log.h"

namespace kv::game::battle {

namespace {

struct SpriteSetPool {
  std::array<SpriteSet, kSpriteSetPool> sets{};
  std::array<bool, kSpriteSetPool> taken{};
};

SpriteSetPool& sprite_set_pool() {
  static SpriteSetPool pool;
  return pool;
}

struct TexCachePool {
  std::array<TexCacheRecord, kTexCachePool> records{};
  int handed_out = 0;
};

TexCachePool& tex_cache_pool() {
  static TexCachePool pool;
  return pool;
}

constexpr int kPlaceAttempts = 60;

// Half-open overlap of two coordinate rectangles.
bool overlaps(const std::array<std::uint16_t, 4>& a, const TexCoords& b) {
  return a[0] < b.u1 && b.u0 < a[2] && a[1] < b.v1 && b.v0 < a[3];
}

}  // namespace

SpriteSet* sprite_set_alloc() {
  auto& pool = sprite_set_pool();
  for (int i = 0; i < kSpriteSetPool; ++i) {
    if (pool.taken[i]) continue;
    pool.taken[i] = true;
    pool.sets[i] = SpriteSet{};
    return &pool.sets[i];
  }
  return nullptr;
}

// A null or foreign pointer matches no slot and changes nothing.
void sprite_set_free(SpriteSet* set) {
  auto& pool = sprite_set_pool();
  for (int i = 0; i < kSpriteSetPool; ++i) {
    if (&pool.sets[i] != set) continue;
    pool.taken[i] = false;
    pool.sets[i] = SpriteSet{};  // its views point into the owner's buffers, which go with the owner
  }
}

void sprite_set_pool_reset() {
  auto& pool = sprite_set_pool();
  pool.sets.fill(SpriteSet{});
  pool.taken.fill(false);
}

// Returns null once every record is handed out. The corners must be stored before tex_cache_reset,
// which starts the cursor at x0, y0.
TexCacheRecord* tex_cache_alloc(int x0, int y0, int x1, int y1) {
  auto& pool = tex_cache_pool();
  if (pool.handed_out >= kTexCachePool) return nullptr;
  TexCacheRecord& r = pool.records[pool.handed_out++];
  r = TexCacheRecord{};
  r.x0 = static_cast<std::uint16_t>(x0);
  r.y0 = static_cast<std::uint16_t>(y0);
  r.x1 = static_cast<std::uint16_t>(x1);
  r.y1 = static_cast<std::uint16_t>(y1);
  tex_cache_reset(&r);
  return &r;
}

void tex_cache_pool_reset() {
  auto& pool = tex_cache_pool();
  pool.records.fill(TexCacheRecord{});
  pool.handed_out = 0;
}

void tex_cache_clear_marks(TexCacheRecord* record) {
  if (record != nullptr) record->in_use.fill(0);
}

void tex_cache_reset(TexCacheRecord* record) {
  if (record == nullptr) return;
  record->cursor_x = record->x0;
  record->cursor_y = record->y0;
  record->in_use.fill(0);
  record->row_height = 0;
  record->round_robin = 0;
  record->keys.fill(kTexKeyEmpty);
}

// The pixel address alone is the key: new pixels at a cached address still yield the old
// coordinates until the entry is evicted or the record reset.
bool tex_cache_place(TexCacheRecord* record, const std::uint8_t* pixels, std::size_t pixel_bytes, int w, int h,
                     int depth, TexCoords& out) {
  if (w == 0 && h == 0) {
    out = TexCoords{};
    return true;
  }
  if (record == nullptr) return false;
  TexCacheRecord& r = *record;
  const auto key = reinterpret_cast<std::uintptr_t>(pixels);
  for (int i = 0; i < kTexCacheSlots; ++i) {
    if (r.keys[i] != key) continue;
    out = {r.coords[i][0], r.coords[i][1], r.coords[i][2], r.coords[i][3]};
    r.in_use[i] = 1;
    return true;
  }

  // The slot: the first empty one, else the first unused one from the round-robin index on.
  int s = -1;
  for (int i = 0; i < kTexCacheSlots && s < 0; ++i) {
    if (r.keys[i] == kTexKeyEmpty) s = i;
  }
  for (int k = 0; k < kTexCacheSlots && s < 0; ++k) {
    const int i = (r.round_robin + k) % kTexCacheSlots;
    if (r.in_use[i] == 0) s = i;
  }
  if (s < 0) {
    runtime::warn_once("battle-texcache-full", "battle: sprite texture cache full (CASH FULL)");
    return false;
  }
  r.round_robin = static_cast<std::uint8_t>((s + 1) % kTexCacheSlots);

  const int shift = 2 - depth;
  // Width in 16-bit video memory units: at depth 0 the shift is 2, so 64 texels take 16 units, and
  // 32 rows of them need 1024 bytes.
  const int units = w >> shift;
  if (r.y1 - r.y0 < h) return false;
  // The pixel block must hold the whole image before anything is uploaded from it.
  if (pixels == nullptr || pixel_bytes < static_cast<std::size_t>(units) * 2u * static_cast<std::size_t>(h)) {
    runtime::warn_once("battle-texcache-short", "battle: sprite image runs past its data; not drawn");
    return false;
  }
  // Each attempt evicts unmarked images before it knows whether its spot is free, so a blocked
  // attempt restores the keys from this copy.
  const auto saved_keys = r.keys;
  const int page_x = r.x0 & ~63;
  const int page_y = r.y0 & ~255;
  const auto grow_row = [&r, h] { r.row_height = static_cast<std::uint8_t>(std::max<int>(r.row_height, h)); };

  // An image that would end exactly at x1 also moves to the next row.
  if (r.cursor_x + units >= r.x1) {
    r.cursor_x = r.x0;
    r.cursor_y = static_cast<std::uint16_t>(r.cursor_y + r.row_height);
    r.row_height = 0;
  }
  for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
    // Wraps to the top without testing again; the height check above ensures the image fits from
    // there.
    if (r.cursor_y + h >= r.y1) {
      r.cursor_x = r.x0;
      r.cursor_y = r.y0;
      r.row_height = 0;
    }
    TexCoords c;
    // Texels from the page start: cursor 656 on page 640 at depth 0 gives 16 << 2 = 64.
    c.u0 = static_cast<std::uint16_t>((r.cursor_x - page_x) << shift);
    c.v0 = static_cast<std::uint16_t>(r.cursor_y - page_y);
    c.u1 = static_cast<std::uint16_t>(c.u0 + w);
    c.v1 = static_cast<std::uint16_t>(c.v0 + h);
    bool blocked = false;
    for (int i = 0; i < kTexCacheSlots && !blocked; ++i) {
      // Slot s is being replaced, so its old image never blocks.
      if (i == s || r.keys[i] == kTexKeyEmpty || !overlaps(r.coords[i], c)) continue;
      if (r.in_use[i] != 0) {
        blocked = true;
      } else {
        r.keys[i] = kTexKeyEmpty;
      }
    }
    if (!blocked) {
      r.keys[s] = key;
      r.coords[s] = {c.u0, c.v0, c.u1, c.v1};
      r.in_use[s] = 1;
      const psyq::GpuRect rect{static_cast<std::int16_t>(r.cursor_x), static_cast<std::int16_t>(r.cursor_y),
                               static_cast<std::int16_t>(units), static_cast<std::int16_t>(h)};
      psyq::upload_vram_rect(&rect, pixels);
      r.cursor_x = static_cast<std::uint16_t>(r.cursor_x + units);
      grow_row();
      out = c;
      return true;
    }
    r.keys = saved_keys;
    // The chosen slot stays empty even if the search fails, as its old image was given up.
    r.keys[s] = kTexKeyEmpty;
    grow_row();
    // Steps right by half the width, rounded up to a multiple of 4: 20 units give (10 + 3) & ~3 =
    // 12.
    r.cursor_x = static_cast<std::uint16_t>(r.cursor_x + (((units / 2) + 3) & ~3));
    if (attempt + 1 < kPlaceAttempts && r.cursor_x + units < r.x1) continue;
    // grow_row has already raised row_height to at least h, so this moves down by at least half
    // the image height.
    r.cursor_y = static_cast<std::uint16_t>(r.cursor_y + r.row_height / 2);
    r.cursor_x = r.x0;
    r.row_height = 0;
  }
  runtime::warn_once("battle-texcache-none", "battle: sprite texture cache: no room (NO CASH)");
  return false;
}

}  // namespace kv::game::battle
