// Small helpers for the GPU packets that the field's parts build in the render context's primitive area: the
// packed vertex word and one packet built and linked into an ordering-table entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "game/field/core/field_tasks.h"
#include "psyq/gpu_library.h"

namespace kv::game::field {

/// A vertex or size word of a GPU command: y in the upper half, x in the lower (each kept to 16 bits).
constexpr std::uint32_t xy_word(int x, int y) {
  return (static_cast<std::uint32_t>(y & 0xFFFF) << 16) | static_cast<std::uint32_t>(x & 0xFFFF);
}

/// Builds one packet of N command words in the current buffer's primitive area and links it at `entry`; false
/// (nothing linked) when the frame's area is used up, which the render context reports once.
template <std::size_t N>
bool emit(FieldRenderContext& render, int entry, const std::array<std::uint32_t, N>& words) {
  auto* packet = static_cast<psyq::GpuPacketOf<N>*>(render.alloc(sizeof(psyq::GpuPacketOf<N>)));
  if (packet == nullptr) return false;
  packet->head.count = static_cast<std::uint32_t>(N);
  packet->words = words;
  render.link(entry, &packet->head);
  return true;
}

}  // namespace kv::game::field
