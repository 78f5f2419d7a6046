// Reading a title draw list back in the title tests: the packets linked in its entry and the packed vertex word.
#pragma once

#include <cstdint>
#include <vector>

#include "game/title/draw_list.h"
#include "psyq/gpu_library.h"

namespace kv::game {

/// The packets linked in a list's entry, in drawing order (the last linked first), each as its words.
inline std::vector<std::vector<std::uint32_t>> Linked(const DrawList& list) {
  std::vector<std::vector<std::uint32_t>> out;
  if (list.ot == nullptr) return out;
  for (const psyq::GpuPacket* p = list.ot->next; p != nullptr && out.size() < 4096; p = p->next) {
    const std::uint32_t* words = psyq::packet_words(p);
    out.emplace_back(words, words + p->count);
  }
  return out;
}

/// A vertex word: y in the high half, x in the low.
inline std::uint32_t Xy(int x, int y) {
  return (static_cast<std::uint32_t>(y & 0xFFFF) << 16) | static_cast<std::uint32_t>(x & 0xFFFF);
}

}  // namespace kv::game
