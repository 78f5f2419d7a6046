// Reading drawing packets back in the field tests: a packet's words, the packets linked at an entry of the
// render context's main ordering table, the signed halves of a word and the packed vertex word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/field/core/field_tasks.h"
#include "psyq/gpu_library.h"

namespace kv::game::field {

/// One packet's words.
using Packet = std::vector<std::uint32_t>;

/// The packets linked at main ordering-table entry `entry` of the current buffer, in drawing order.
inline std::vector<Packet> entry_packets(int entry) {
  std::vector<Packet> out;
  const FieldRenderContext* render = field_render_context();
  if (render == nullptr || render->current_buffer == nullptr) return out;
  const auto& table = render->current_buffer->ot_main;
  const psyq::GpuPacket* end = &table[static_cast<std::size_t>(entry) + 1];
  for (const psyq::GpuPacket* p = table[static_cast<std::size_t>(entry)].next; p != nullptr && p != end; p = p->next) {
    const std::uint32_t* words = psyq::packet_words(p);
    out.emplace_back(words, words + p->count);
  }
  return out;
}

/// The signed low half of a packet word (a vertex's x).
inline int lo16(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }
/// The signed high half of a packet word (a vertex's y).
inline int hi16(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }
/// A vertex word: y in the high half, x in the low.
inline std::uint32_t xy(int x, int y) {
  return (static_cast<std::uint32_t>(y & 0xFFFF) << 16) | static_cast<std::uint32_t>(x & 0xFFFF);
}

}  // namespace kv::game::field
