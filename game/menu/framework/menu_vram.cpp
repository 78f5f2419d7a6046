// The menus' video-memory allocator over the four menu areas and the per-frame upload queue.
#include "game/menu/framework/menu_vram.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "disc/glyphs.h"
#include "disc/vram_slot.h"
#include "game/menu/framework/page_helpers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"

namespace kv::game::menu {

namespace {

// The four menu areas (words and lines). Each is 63 words wide, one less than its 64-word column.
struct MenuArea {
  int x, y, w, h;
};
constexpr MenuArea kMenuAreas[] = {
    {320, 64, 63, 64},
    {320, 128, 63, 127},
    {384, 0, 63, 254},
    {448, 192, 63, 63},
};

std::vector<VramUpload>& upload_table() {
  static std::vector<VramUpload> table;
  return table;
}

// The record of a 1-based slot number, or null for 0 or a number past the table.
VramSlot* slot_record(int slot) {
  std::vector<VramSlot>& slots = vram_slots();
  if (slot <= 0 || static_cast<std::size_t>(slot) > slots.size()) return nullptr;
  return &slots[static_cast<std::size_t>(slot) - 1];
}

// Pixels of a rectangle, 0 for a rectangle without width or height.
std::size_t rect_pixels(const psyq::VramRect& rect) {
  if (rect.w <= 0 || rect.h <= 0) return 0;
  return static_cast<std::size_t>(rect.w) * static_cast<std::size_t>(rect.h);
}

// The entry a queueing call fills: the first one not pending (its previous buffers freed), else a new one.
VramUpload& take_upload_entry() {
  std::vector<VramUpload>& table = upload_table();
  for (VramUpload& entry : table) {
    if ((entry.flags & kVramUploadPending) == 0) {
      entry = VramUpload{};
      return entry;
    }
  }
  return table.emplace_back();
}

// A copy of the pixels sized to at least `pixels` words; the tail of a shorter source stays 0.
std::vector<std::uint16_t> padded_copy(std::span<const std::uint16_t> source, std::size_t pixels) {
  std::vector<std::uint16_t> copy(std::max(source.size(), pixels), 0);
  std::copy(source.begin(), source.end(), copy.begin());
  return copy;
}

}  // namespace

// ---- Allocator ----

std::vector<VramSlot>& vram_slots() {
  static std::vector<VramSlot> slots;
  return slots;
}

const VramSlot* vram_slot(int slot) { return slot_record(slot); }

void vram_init() {
  vram_reset();
  for (const MenuArea& area : kMenuAreas) vram_add_slot(area.x, area.y, area.w, area.h);
}

void vram_reset() { vram_slots().clear(); }

int vram_add_slot(int x, int y, int w, int h) {
  std::vector<VramSlot>& slots = vram_slots();
  const VramSlot record{static_cast<std::uint16_t>(kVramSlotInUse | kVramSlotFree),
                        to_i16(x),
                        to_i16(y),
                        to_i16(w),
                        static_cast<std::uint16_t>(h),
                        0};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if ((slots[i].flags & kVramSlotInUse) == 0) {
      slots[i] = record;
      return static_cast<int>(i) + 1;
    }
  }
  slots.push_back(record);
  return static_cast<int>(slots.size());
}

namespace {

// The 1-based slot the running release's rule picks for a w x h request, or 0 when no free slot fits.
int pick_free_slot(int w, int h) {
  const std::vector<VramSlot>& slots = vram_slots();
  std::vector<disc::VramSlotCandidate> candidates;
  candidates.reserve(slots.size());
  for (const VramSlot& slot : slots) {
    candidates.push_back({static_cast<std::uint8_t>((slot.flags & kVramSlotFree) != 0 ? 1 : 0), slot.w,
                          static_cast<std::int16_t>(slot.h)});
  }
  return disc::vram_pick_slot(disc::release_language(), candidates, to_i16(w), to_i16(h));
}

bool release_pending() {
  const std::vector<VramSlot>& slots = vram_slots();
  return std::any_of(slots.begin(), slots.end(),
                     [](const VramSlot& slot) { return (slot.flags & kVramSlotReleasing) != 0; });
}

}  // namespace

int CVram::Valloc(int w, int h) {
  int chosen = pick_free_slot(w, h);
  if (chosen == 0 && release_pending()) {
    // Rectangles of texts cleared since the last text drawing are still held. A page or sheet built before
    // any text is drawn again (a page coming back from the name entry, a sheet redrawn for another member)
    // would otherwise find its predecessor's rectangles in the way: return them now, as the next drawing
    // would, and look again. Nothing cleared is drawn any more, so its rectangles can be reused.
    vram_release_pass();
    chosen = pick_free_slot(w, h);
  }
  VramSlot* record = slot_record(chosen);
  if (record == nullptr) {
    runtime::log_write(runtime::LogLevel::kError, "CVram::Valloc Error\n");
    return 0;
  }
  // Copy the rectangle first: adding the remainders may grow the table and move the record.
  const int x = record->x;
  const int y = record->y;
  const int slot_w = record->w;
  const int slot_h = record->h;
  record->flags = static_cast<std::uint16_t>(record->flags & ~kVramSlotFree);
  // The remainder below, at the slot's full width, then the remainder to the right, at the allocation's height.
  if (slot_h != h && slot_w != 0) vram_add_slot(x, y + h, slot_w, slot_h - h);
  if (slot_w != w && h != 0) vram_add_slot(x + w, y, slot_w - w, h);
  record = slot_record(chosen);
  record->x = to_i16(x);
  record->y = to_i16(y);
  record->w = to_i16(w);
  record->h = static_cast<std::uint16_t>(h);
  return chosen;
}

std::int16_t vram_rect_x(int slot) {
  const VramSlot* record = slot_record(slot);
  return record != nullptr ? record->x : 0;
}

std::int16_t vram_rect_y(int slot) {
  const VramSlot* record = slot_record(slot);
  return record != nullptr ? record->y : 0;
}

std::uint16_t vram_tpage4(int x, int y) {
  // Page column from x / 64, page row from line bit 8, the second 512-line half from line bit 9; colour
  // depth 0 (4-bit) and semi-transparency mode 0 leave their bits clear.
  return static_cast<std::uint16_t>(((y & 0x100) >> 4) | ((x >> 6) & 0xF) | ((y & 0x200) << 2));
}

VramTexCoord vram_slot_texture(int slot) {
  VramSlot* record = slot_record(slot);
  if (record == nullptr) return {};
  record->flags = static_cast<std::uint16_t>(record->flags | kVramSlotTexture4);
  record->tpage = vram_tpage4(record->x, record->y);
  // A 4-bit texel is a quarter word, so u counts four per word inside the 64-word page.
  return {to_i16((record->x & 63) * 4), to_i16(record->y & 255)};
}

void vram_rect_release(int slot) {
  VramSlot* record = slot_record(slot);
  if (record == nullptr) return;
  record->flags = static_cast<std::uint16_t>(record->flags | kVramSlotReleasing);
}

void vram_release_pass() {
  std::vector<VramSlot>& slots = vram_slots();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if ((slots[i].flags & kVramSlotReleasing) == 0) continue;
    // The in-use and texture bits stay: only the release request turns into the free bit.
    slots[i].flags = static_cast<std::uint16_t>((slots[i].flags & ~kVramSlotReleasing) | kVramSlotFree);
    vram_merge(static_cast<int>(i) + 1);
  }
}

void vram_coalesce_all() {
  std::vector<VramSlot>& slots = vram_slots();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if ((slots[i].flags & kVramSlotFree) != 0) vram_merge(static_cast<int>(i) + 1);
  }
}

void vram_merge(int slot) {
  VramSlot* s = slot_record(slot);
  if (s == nullptr || (s->flags & kVramSlotFree) == 0) return;
  std::vector<VramSlot>& slots = vram_slots();
  const auto absorb = [](VramSlot& q) {
    q.flags = static_cast<std::uint16_t>(q.flags & ~(kVramSlotInUse | kVramSlotFree));
  };
  // Side by side: same top line and height, touching left or right edge.
  for (VramSlot& q : slots) {
    if (&q == s || (q.flags & kVramSlotFree) == 0 || q.y != s->y || q.h != s->h) continue;
    if (s->x + s->w == q.x) {
      absorb(q);
      s->w = to_i16(s->w + q.w);
    } else if (q.x + q.w == s->x) {
      absorb(q);
      s->x = q.x;
      s->w = to_i16(s->w + q.w);
    }
  }
  // Above and below: same left edge and width (as widened above), touching top or bottom edge.
  for (VramSlot& q : slots) {
    if (&q == s || (q.flags & kVramSlotFree) == 0 || q.x != s->x || q.w != s->w) continue;
    if (s->y + s->h == q.y) {
      absorb(q);
      s->h = static_cast<std::uint16_t>(s->h + q.h);
    } else if (q.y + q.h == s->y) {
      absorb(q);
      s->y = q.y;
      s->h = static_cast<std::uint16_t>(s->h + q.h);
    }
  }
}

// ---- Upload queue ----

const std::vector<VramUpload>& vram_upload_entries() { return upload_table(); }

void vram_upload_queue(const psyq::VramRect& rect, const void* pixels) {
  VramUpload& entry = take_upload_entry();
  entry.flags = kVramUploadPending | kVramUploadPlain;
  entry.a = rect;
  entry.borrowed = pixels;
}

void vram_upload_queue_copy(const psyq::VramRect& rect, std::span<const std::uint16_t> pixels) {
  // Build the copy before taking the entry, so that a source inside the queue stays readable.
  std::vector<std::uint16_t> copy = padded_copy(pixels, rect_pixels(rect));
  VramUpload& entry = take_upload_entry();
  entry.flags = kVramUploadPending | kVramUploadPlain | kVramUploadOwned;
  entry.a = rect;
  entry.owned = std::move(copy);
}

void vram_upload_queue_copy(const psyq::VramRect& rect, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint16_t> words(bytes.size() / 2);
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 2);
  vram_upload_queue_copy(rect, std::span<const std::uint16_t>(words));
}

void vram_upload_queue_split(const psyq::VramRect& a, const psyq::VramRect& b, std::span<const std::uint16_t> pixels) {
  const std::size_t row = static_cast<std::size_t>(std::max(0, static_cast<int>(a.w))) +
                          static_cast<std::size_t>(std::max(0, static_cast<int>(b.w)));
  std::vector<std::uint16_t> copy =
      padded_copy(pixels, row * static_cast<std::size_t>(std::max(0, static_cast<int>(a.h))));
  VramUpload& entry = take_upload_entry();
  entry.flags = kVramUploadPending | kVramUploadSplit | kVramUploadOwned;
  entry.a = a;
  entry.b = b;
  entry.owned = std::move(copy);
}

void vram_upload_queue_move(std::vector<std::uint8_t>&& buffer) {
  std::vector<std::uint8_t> held = std::move(buffer);
  VramUpload& entry = take_upload_entry();
  entry.flags = kVramUploadPending | kVramUploadOwned;
  entry.held = std::move(held);
}

void vram_upload_queue_move(std::vector<std::uint16_t>&& buffer) {
  std::vector<std::uint16_t> owned = std::move(buffer);
  VramUpload& entry = take_upload_entry();
  entry.flags = kVramUploadPending | kVramUploadOwned;
  entry.owned = std::move(owned);
}

void vram_upload_flush() {
  std::vector<VramUpload>& table = upload_table();
  bool worked = false;
  for (VramUpload& entry : table) {
    if ((entry.flags & kVramUploadPending) == 0) continue;
    worked = true;
    entry.flags = static_cast<std::uint16_t>(entry.flags & ~kVramUploadPending);
    const void* source = !entry.owned.empty() ? static_cast<const void*>(entry.owned.data()) : entry.borrowed;
    if (source == nullptr) continue;
    if ((entry.flags & kVramUploadPlain) != 0) psyq::upload_vram_rect(&entry.a, source);
    if ((entry.flags & kVramUploadSplit) != 0 && !entry.owned.empty()) {
      // Each source row holds A's pixels followed by B's; gather each side into a buffer of its own.
      const std::size_t aw = static_cast<std::size_t>(std::max(0, static_cast<int>(entry.a.w)));
      const std::size_t bw = static_cast<std::size_t>(std::max(0, static_cast<int>(entry.b.w)));
      const std::size_t rows = static_cast<std::size_t>(std::max(0, static_cast<int>(entry.a.h)));
      std::vector<std::uint16_t> left(aw * rows);
      std::vector<std::uint16_t> right(bw * rows);
      for (std::size_t r = 0; r < rows; ++r) {
        const std::uint16_t* row = entry.owned.data() + r * (aw + bw);
        std::copy(row, row + aw, left.begin() + static_cast<std::ptrdiff_t>(r * aw));
        std::copy(row + aw, row + aw + bw, right.begin() + static_cast<std::ptrdiff_t>(r * bw));
      }
      psyq::upload_vram_rect(&entry.a, left.data());
      psyq::VramRect b = entry.b;
      b.h = entry.a.h;  // B gets as many rows as A
      psyq::upload_vram_rect(&b, right.data());
    }
  }
  // Owned buffers are freed after every upload of the flush is done, so a buffer handed over with
  // vram_upload_queue_move outlives the uploads that borrow from it wherever its entry sits in the table.
  for (VramUpload& entry : table) {
    if ((entry.flags & kVramUploadPending) != 0) continue;
    std::vector<std::uint16_t>().swap(entry.owned);
    std::vector<std::uint8_t>().swap(entry.held);
    entry.borrowed = nullptr;
  }
  // The queue empties at the first flush after the work has stopped.
  if (!worked) table.clear();
}

void vram_upload_clear() { upload_table().clear(); }

void menu_vram_reset() {
  vram_reset();
  vram_upload_clear();
}

}  // namespace kv::game::menu
