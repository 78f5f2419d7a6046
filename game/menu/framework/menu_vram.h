// The menus' share of video memory: the rectangle allocator over the four menu areas, and the upload queue
// that collects pixel uploads during a menu frame and performs them in one flush at the frame's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "psyq/gpu.h"

namespace kv::game::menu {

// ---- Allocator ----

/// Bits of VramSlot::flags.
inline constexpr std::uint16_t kVramSlotInUse = 0x0001;      // the record is in use
inline constexpr std::uint16_t kVramSlotFree = 0x0002;       // the rectangle can be allocated
inline constexpr std::uint16_t kVramSlotTexture4 = 0x0004;   // a 4-bit texture; tpage is valid
inline constexpr std::uint16_t kVramSlotTexture8 = 0x0008;   // an 8-bit texture (never set by the allocator)
inline constexpr std::uint16_t kVramSlotReleasing = 0x0010;  // release requested, done at the next release pass

/// One rectangle of the allocator, in video-memory words and lines.
struct VramSlot {
  std::uint16_t flags = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t w = 0;
  std::uint16_t h = 0;
  std::uint16_t tpage = 0;
};

/// Texture coordinates of a slot's top-left pixel inside its texture page.
struct VramTexCoord {
  std::int16_t u = 0;
  std::int16_t v = 0;
};

/// The allocator's table; a slot is named by its 1-based position, 0 meaning none.
std::vector<VramSlot>& vram_slots();

/// The record of a slot, or null for 0 or a position past the table.
[[nodiscard]] const VramSlot* vram_slot(int slot);

/// Empties the slot table and adds the four menu areas as free slots 1 to 4.
void vram_init();

/// Empties the slot table.
void vram_reset();

/// Stores a free in-use record in the first record not in use (or appends one); returns its position.
int vram_add_slot(int x, int y, int w, int h);

/// The allocator's entry point, under the console program's name.
class CVram {
 public:
  /// A new w x h allocation (words, lines): its slot, or 0 after "CVram::Valloc Error\n" on the error stream.
  static int Valloc(int w, int h);
};

/// The slot's left edge in words (0 for slot 0 or an unknown slot).
[[nodiscard]] std::int16_t vram_rect_x(int slot);

/// The slot's top line (0 for slot 0 or an unknown slot).
[[nodiscard]] std::int16_t vram_rect_y(int slot);

/// The 4-bit texture-page word of a rectangle at (x, y), semi-transparency mode 0.
[[nodiscard]] std::uint16_t vram_tpage4(int x, int y);

/// Makes the slot a 4-bit texture (bit 2 and its page word); returns the u, v of its top-left pixel
/// ((0, 0) for slot 0 or an unknown slot).
VramTexCoord vram_slot_texture(int slot);

/// Requests the slot's release; it stays allocated until the next vram_release_pass.
void vram_rect_release(int slot);

/// Frees every slot whose release was requested and merges each with its free neighbours, in table order.
void vram_release_pass();

/// Merges every slot that is free when it is reached, in table order.
void vram_coalesce_all();

/// Merges the free slot with the free slots that share a whole edge with it (side by side, then above and
/// below); nothing for slot 0, an unknown slot or a slot that is not free.
void vram_merge(int slot);

// ---- Upload queue ----

/// Bits of VramUpload::flags.
inline constexpr std::uint16_t kVramUploadPending = 0x0001;
inline constexpr std::uint16_t kVramUploadPlain = 0x0002;  // the source goes to rectangle A
inline constexpr std::uint16_t kVramUploadSplit = 0x0004;  // each source row is split between A and B
inline constexpr std::uint16_t kVramUploadOwned = 0x0008;  // the entry owns its buffer and frees it at the flush

/// One entry of the upload queue. The source is the owned buffer when that is not empty, else `borrowed`.
struct VramUpload {
  std::uint16_t flags = 0;
  psyq::VramRect a;
  psyq::VramRect b;
  const void* borrowed = nullptr;    // 16-bit pixels the caller keeps alive until the next flush
  std::vector<std::uint16_t> owned;  // 16-bit pixels owned by the entry
  std::vector<std::uint8_t> held;    // a byte buffer handed over with vram_upload_queue_move; never a source
};

/// The queue's entries in table order.
[[nodiscard]] const std::vector<VramUpload>& vram_upload_entries();

/// Queues an upload of rect.w x rect.h pixels that the caller keeps alive until the next flush. The pixels
/// start on a 4-byte boundary (the transfer rounds the address down, as the console's did).
void vram_upload_queue(const psyq::VramRect& rect, const void* pixels);

/// Queues an upload of a copy of the pixels; a buffer shorter than the rectangle is padded with 0.
void vram_upload_queue_copy(const psyq::VramRect& rect, std::span<const std::uint16_t> pixels);

/// The same from a byte buffer of 16-bit little-endian pixels.
void vram_upload_queue_copy(const psyq::VramRect& rect, std::span<const std::uint8_t> bytes);

/// Queues a copy of a.h rows of a.w + b.w pixels: the first a.w of each row go to a, the rest to b. A shorter
/// buffer is padded with 0.
void vram_upload_queue_split(const psyq::VramRect& a, const psyq::VramRect& b, std::span<const std::uint16_t> pixels);

/// Takes the buffer over without uploading anything; the next flush frees it. Used after vram_upload_queue
/// calls that borrow from the same buffer, so it lives exactly until their uploads are done.
void vram_upload_queue_move(std::vector<std::uint8_t>&& buffer);

/// The same for a buffer of 16-bit pixels.
void vram_upload_queue_move(std::vector<std::uint16_t>&& buffer);

/// Performs the pending uploads in table order and frees the owned buffers; a flush that finds nothing
/// pending empties the queue.
void vram_upload_flush();

/// Frees every owned buffer and empties the queue.
void vram_upload_clear();

/// Empties the slot table and the upload queue (tests, program end).
void menu_vram_reset();

}  // namespace kv::game::menu
