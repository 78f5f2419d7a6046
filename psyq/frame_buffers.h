// The console programs' double buffering: two drawing areas with their environments, twelve packet pools and
// twelve ordering-table slots, each holding one buffer per frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "psyq/gpu_library.h"

namespace kv::psyq {

inline constexpr int kPacketPools = 12;
inline constexpr int kOtSlots = 12;

/// A packet pool: one zeroed byte array per buffer, handed out by bumping a per-buffer count.
struct PacketPool {
  std::unique_ptr<std::byte[]> buffers[2];  // absent while the pool is free
  std::size_t limit = 0;                    // bytes of each array
  std::size_t used[2] = {0, 0};
};

/// An ordering-table slot: one table per buffer; free while its buffer-0 table is empty.
struct OtSlot {
  std::vector<GpuPacket> tables[2];
};

/// The double buffering shared by the console programs.
struct FrameBuffers {
  std::int32_t current = 1;
  DrawEnv draw_env[2];
  DisplayEnv display_env[2];
  std::int32_t area_y[2] = {0, 0};
  std::array<PacketPool, kPacketPools> pools;
  std::array<OtSlot, kOtSlots> ot_slots;
};

/// The one instance.
FrameBuffers& frame_buffers();

/// Back to the start: current 1, every pool and slot freed (environments kept).
void frame_buffers_reset();

/// The drawing environment of the area at (x, y) of (w - left - right) x (h - top - bottom), and the display
/// environment that shows (x, y, w, h) from screen line `top` for 240 - top - bottom lines. The screen
/// rectangle's left and width are scaled by 256 / (w - x), as the console did; both are 0 when w equals x
/// (one-time report). Nothing is filled.
void make_buffer_envs(DrawEnv* draw, DisplayEnv* shown, int x, int y, int w, int h, int top, int bottom, int left,
                      int right);

/// Buffer 0's drawing area and the display environment that shows it, then fills the area black.
void set_buffer0_envs(int x, int y, int w, int h, int top, int bottom, int left, int right);

/// Buffer 1's drawing area and the display environment that shows it, then fills the area black.
void set_buffer1_envs(int x, int y, int w, int h, int top, int bottom, int left, int right);

/// The drawing environment used while buffer i is current (null for another i).
DrawEnv* buffer_draw_env(int i);

/// The display environment used while buffer i is current (null for another i).
DisplayEnv* buffer_display_env(int i);

/// Claims the first free pool with two zeroed arrays of 2 x n bytes; the slot, or -1 when all are taken.
int packet_pool_claim(int n);

/// packet_pool_claim, the result stored in owner_slot; true unless it is -1.
bool packet_pool_claim_into(std::int32_t& owner_slot, int n);

/// Frees a pool's arrays.
void packet_pool_release(int slot);

/// Claims the first free ordering-table slot with two zeroed tables of n entries; the slot, or -1.
int ot_slot_claim(int n);

/// ot_slot_claim, the result stored in owner_slot; true on success.
bool ot_slot_claim_into(std::int32_t& owner_slot, int n);

/// Empties a slot's tables; the slot is free again.
void ot_slot_release(int slot);

/// Switches the current buffer and restarts the new current buffer of every pool.
void frame_flip();

/// Clears the slot's table of the current buffer into a linked empty list; returns its first entry (null when
/// the slot has no table).
GpuPacket* ot_clear(int slot);

/// Draws the slot's table of the current buffer.
void ot_draw(int slot);

/// Applies the current buffer's display environment, then its drawing environment.
void frame_apply_envs();

/// n bytes (rounded up to 8) of zeroed packet memory from the pool's current buffer; null when it is full.
void* packet_alloc(int slot, int n);

/// The y of the current buffer's area.
std::int32_t frame_display_y();

}  // namespace kv::psyq
