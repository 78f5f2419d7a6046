// A draw list: one claimed packet pool, one claimed ordering-table slot and the current frame's table entry at
// whose head packets are linked (so a list's packets are drawn in the reverse order of their linking).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"

namespace kv::game {

/// A packet pool slot, an ordering-table slot (both -1 until claimed) and the frame's ordering-table entry.
struct DrawList {
  std::int32_t pool_slot = -1;
  std::int32_t ot_slot = -1;
  psyq::GpuPacket* ot = nullptr;  // this frame's entry, set from ot_clear; null until the first frame
};

/// Claims a packet pool of `pool_bytes` (as packet_pool_claim_into takes it) and an ordering-table slot of `ot_entries`
/// entries for the list; true when both were claimed. A failed claim leaves its slot at -1 (the list then draws
/// nothing).
inline bool draw_list_claim(DrawList& list, int pool_bytes, int ot_entries) {
  const bool pool = psyq::packet_pool_claim_into(list.pool_slot, pool_bytes);
  const bool slot = psyq::ot_slot_claim_into(list.ot_slot, ot_entries);
  return pool && slot;
}

/// Releases whatever the list claimed and puts it back to its unclaimed state.
inline void draw_list_release(DrawList& list) {
  if (list.pool_slot >= 0) psyq::packet_pool_release(list.pool_slot);
  if (list.ot_slot >= 0) psyq::ot_slot_release(list.ot_slot);
  list = DrawList{};
}

/// Clears the list's ordering table of the current frame and makes its first entry the list's entry (null
/// when the list has no slot). Call once per frame after frame_flip.
inline psyq::GpuPacket* draw_list_begin_frame(DrawList& list) {
  list.ot = list.ot_slot >= 0 ? psyq::ot_clear(list.ot_slot) : nullptr;
  return list.ot;
}

/// Hands the list's ordering table of the current frame to the GPU (nothing without a slot).
inline void draw_list_draw(const DrawList& list) {
  if (list.ot_slot >= 0) psyq::ot_draw(list.ot_slot);
}

/// `bytes` of zeroed packet memory from the list's pool; null when the list has no pool or no entry this
/// frame, or the pool is full (the caller then skips its primitive).
inline void* draw_list_alloc(const DrawList& list, int bytes) {
  if (list.pool_slot < 0 || list.ot == nullptr) return nullptr;
  return psyq::packet_alloc(list.pool_slot, bytes);
}

/// Links a packet at the head of the list's entry: it takes the entry's link and the entry points to it.
inline void draw_list_link(DrawList& list, psyq::GpuPacket* packet) {
  if (list.ot == nullptr || packet == nullptr) return;
  packet->next = list.ot->next;
  list.ot->next = packet;
}

/// Builds one packet of N command words in the list's pool and links it; false (nothing written) when no
/// packet memory could be had.
template <std::size_t N>
bool draw_list_emit(DrawList& list, const std::array<std::uint32_t, N>& words) {
  auto* packet = static_cast<psyq::GpuPacketOf<N>*>(draw_list_alloc(list, sizeof(psyq::GpuPacketOf<N>)));
  if (packet == nullptr) return false;
  packet->head.count = static_cast<std::uint32_t>(N);
  packet->words = words;
  draw_list_link(list, &packet->head);
  return true;
}

/// Links a draw-mode packet (draw to display area, dithering, texture page, no texture window); false when
/// no packet memory could be had.
inline bool draw_list_push_mode(DrawList& list, int draw_on_display, int dither, int tpage) {
  auto* packet = static_cast<psyq::GpuPacketOf<2>*>(draw_list_alloc(list, sizeof(psyq::GpuPacketOf<2>)));
  if (packet == nullptr) return false;
  psyq::make_mode_packet(&packet->head, draw_on_display, dither, tpage, nullptr);
  draw_list_link(list, &packet->head);
  return true;
}

/// Links a draw-area packet for the rectangle; false when no packet memory could be had.
inline bool draw_list_push_area(DrawList& list, int x, int y, int width, int height) {
  auto* packet = static_cast<psyq::GpuPacketOf<2>*>(draw_list_alloc(list, sizeof(psyq::GpuPacketOf<2>)));
  if (packet == nullptr) return false;
  const psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(width),
                           static_cast<std::int16_t>(height)};
  psyq::make_area_packet(&packet->head, &rect);
  draw_list_link(list, &packet->head);
  return true;
}

/// A vertex or size word of a GPU command: y in the upper half, x in the lower (each kept to 16 bits).
constexpr std::uint32_t gpu_xy(int x, int y) {
  return (static_cast<std::uint32_t>(y & 0xFFFF) << 16) | static_cast<std::uint32_t>(x & 0xFFFF);
}

/// A texture word: u and v in the low bytes, `high` (a CLUT or texture-page word) in the upper half.
constexpr std::uint32_t gpu_uv(int u, int v, std::uint16_t high) {
  return (static_cast<std::uint32_t>(high) << 16) | (static_cast<std::uint32_t>(v & 0xFF) << 8) |
         static_cast<std::uint32_t>(u & 0xFF);
}

/// A command word: the command code in the top byte, a 24-bit colour 0x00BBGGRR below.
constexpr std::uint32_t gpu_command(std::uint32_t code, std::uint32_t colour) {
  return (code << 24) | (colour & 0xFFFFFFu);
}

}  // namespace kv::game
