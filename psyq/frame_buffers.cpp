// The console programs' double buffering: environments of the two buffers, packet pools with their bump
// allocation, ordering-table slots, the flip.
#include "psyq/frame_buffers.h"

#include <cstring>

#include "runtime/base/log.h"

namespace kv::psyq {
namespace {

bool pool_ok(int slot) { return slot >= 0 && slot < kPacketPools; }
bool ot_ok(int slot) { return slot >= 0 && slot < kOtSlots; }

// Each array is taken off the packet memory list while its address is still valid, then freed.
// Null buffers mark the pool free, so freeing it twice does nothing.
void free_pool(PacketPool& pool) {
  for (auto& buffer : pool.buffers) {
    if (buffer) packet_memory_remove(buffer.get());
    buffer.reset();
  }
  pool.limit = 0;
  pool.used[0] = pool.used[1] = 0;
}

void empty_slot(OtSlot& slot) {
  for (auto& table : slot.tables) {
    if (!table.empty()) packet_memory_remove(table.data());
    table.clear();
  }
}

// One buffer's drawing environment and the other buffer's display environment that shows this area.
void set_buffer_envs(int draw_index, int x, int y, int w, int h, int top, int bottom, int left, int right) {
  // The indices cross on purpose: area 0 goes into draw_env[0] but display_env[1], so while buffer
  // 0 is current the program draws in area 0 and shows area 1.
  FrameBuffers& fb = frame_buffers();
  make_buffer_envs(&fb.draw_env[draw_index], &fb.display_env[1 - draw_index], x, y, w, h, top, bottom, left, right);
  fb.area_y[draw_index] = y;
  const GpuRect area{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                     static_cast<std::int16_t>(h)};
  fill_vram_rect(&area, 0, 0, 0);
}

}  // namespace

void make_buffer_envs(DrawEnv* draw, DisplayEnv* shown, int x, int y, int w, int h, int top, int bottom, int left,
                      int right) {
  // The margins shrink the drawing size but leave the origin at (x, y): w 320 with left and right
  // 8 draws 304 columns.
  make_draw_env(draw, x, y, w - left - right, h - top - bottom);
  make_display_env(shown, x, y, w, h);
  shown->screen.y = static_cast<std::int16_t>(top);
  shown->screen.h = static_cast<std::int16_t>(240 - bottom - top);
  // The console divides by w - x (not by w); equal values would divide by zero. Those two fields have no
  // effect when the environment is applied, so 0 is a safe result.
  const int span = w - x;
  if (span == 0) {
    runtime::warn_once("frame_screen_span",
                       "frame buffers: screen rectangle with w equal to x; left and width set to 0");
    shown->screen.x = 0;
    shown->screen.w = 0;
  } else {
    // Scales to 256 units across, truncating: x 0, w 320, left and right 16 give x 4096 / 320 = 12
    // and width 73728 / 320 = 230.
    shown->screen.x = static_cast<std::int16_t>((left * 256) / span);
    shown->screen.w = static_cast<std::int16_t>(((w - left - right) * 256) / span);
  }
}

FrameBuffers& frame_buffers() {
  static FrameBuffers instance;
  return instance;
}

// Slot numbers and packet pointers handed out earlier are dead after this; their owners must claim
// again.
void frame_buffers_reset() {
  FrameBuffers& fb = frame_buffers();
  fb.current = 1;
  for (auto& pool : fb.pools) free_pool(pool);
  for (auto& slot : fb.ot_slots) empty_slot(slot);
}

void set_buffer0_envs(int x, int y, int w, int h, int top, int bottom, int left, int right) {
  set_buffer_envs(0, x, y, w, h, top, bottom, left, right);
}

void set_buffer1_envs(int x, int y, int w, int h, int top, int bottom, int left, int right) {
  set_buffer_envs(1, x, y, w, h, top, bottom, left, right);
}

DrawEnv* buffer_draw_env(int i) { return (i == 0 || i == 1) ? &frame_buffers().draw_env[i] : nullptr; }

DisplayEnv* buffer_display_env(int i) { return (i == 0 || i == 1) ? &frame_buffers().display_env[i] : nullptr; }

int packet_pool_claim(int n) {
  FrameBuffers& fb = frame_buffers();
  const std::size_t bytes = n > 0 ? 2 * static_cast<std::size_t>(n) : 0;
  for (int s = 0; s < kPacketPools; ++s) {
    PacketPool& pool = fb.pools[s];
    // Testing buffer 0 is enough, since both arrays are claimed and freed together. A claim with n
    // of 0 still takes the pool, because a zero-length array has a non-null address.
    if (pool.buffers[0]) continue;
    for (auto& buffer : pool.buffers) {
      buffer.reset(new std::byte[bytes]());
      packet_memory_add(buffer.get(), bytes);
    }
    pool.limit = bytes;
    pool.used[0] = pool.used[1] = 0;
    return s;
  }
  return -1;
}

bool packet_pool_claim_into(std::int32_t& owner_slot, int n) {
  // A failed claim overwrites owner_slot with -1, so a slot already held there must be released
  // first.
  owner_slot = packet_pool_claim(n);
  return owner_slot != -1;
}

void packet_pool_release(int slot) {
  // The range check makes releasing the -1 of a failed claim harmless.
  if (pool_ok(slot)) free_pool(frame_buffers().pools[slot]);
}

int ot_slot_claim(int n) {
  FrameBuffers& fb = frame_buffers();
  const std::size_t entries = n > 0 ? static_cast<std::size_t>(n) : 0;
  for (int s = 0; s < kOtSlots; ++s) {
    OtSlot& slot = fb.ot_slots[s];
    if (!slot.tables[0].empty()) continue;
    for (auto& table : slot.tables) {
      if (!table.empty()) packet_memory_remove(table.data());
      table.assign(entries, GpuPacket{});
      // Registered only after assign, which may move the storage; the address then stays put until
      // the slot is emptied.
      if (!table.empty()) packet_memory_add(table.data(), entries * sizeof(GpuPacket));
    }
    return s;
  }
  return -1;
}

bool ot_slot_claim_into(std::int32_t& owner_slot, int n) {
  owner_slot = ot_slot_claim(n);
  return owner_slot != -1;
}

void ot_slot_release(int slot) {
  if (ot_ok(slot)) empty_slot(frame_buffers().ot_slots[slot]);
}

void frame_flip() {
  FrameBuffers& fb = frame_buffers();
  fb.current = 1 - fb.current;
  // Only the buffer becoming current restarts; the other keeps its packets, so a packet stays
  // intact until the second flip after its allocation.
  for (auto& pool : fb.pools) pool.used[fb.current] = 0;
}

GpuPacket* ot_clear(int slot) {
  if (!ot_ok(slot)) return nullptr;
  FrameBuffers& fb = frame_buffers();
  std::vector<GpuPacket>& table = fb.ot_slots[slot].tables[fb.current];
  if (table.empty()) return nullptr;
  return clear_ot(table.data(), static_cast<int>(table.size()));
}

void ot_draw(int slot) {
  if (!ot_ok(slot)) return;
  FrameBuffers& fb = frame_buffers();
  // Picks the table by the current buffer, so a list built this frame must be drawn before
  // frame_flip.
  const std::vector<GpuPacket>& table = fb.ot_slots[slot].tables[fb.current];
  if (!table.empty()) draw_ot(table.data());
}

void frame_apply_envs() {
  FrameBuffers& fb = frame_buffers();
  apply_display_env(&fb.display_env[fb.current]);
  apply_draw_env(&fb.draw_env[fb.current]);
}

void* packet_alloc(int slot, int n) {
  if (!pool_ok(slot) || n < 0) return nullptr;
  FrameBuffers& fb = frame_buffers();
  PacketPool& pool = fb.pools[slot];
  // Rounds up to a multiple of 8: n 13 gives 20 & ~7 = 16, and n 16 stays 16.
  const std::size_t len = (static_cast<std::size_t>(n) + 7) & ~std::size_t{7};
  std::size_t& used = pool.used[fb.current];
  // A refused request leaves the count alone, so a smaller one may still fit.
  if (!pool.buffers[fb.current] || used + len > pool.limit) return nullptr;
  std::byte* p = pool.buffers[fb.current].get() + used;
  used += len;
  // Cleared on each allocation because a flip resets only the count, leaving old packets in the
  // bytes.
  std::memset(p, 0, len);
  return p;
}

std::int32_t frame_display_y() {
  const FrameBuffers& fb = frame_buffers();
  // This is the area being drawn while the buffer is current; it is shown once the other buffer's
  // environments are applied.
  return fb.area_y[fb.current];
}

}  // namespace kv::psyq
