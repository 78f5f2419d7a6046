// The console's random generator as a slow reference model, for checks of the draws a run takes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "runtime/base/bytes.h"

namespace kv::test {

/// The console generator as a slow reference: 55 words, a pass of table[i] -= table[1 + (i + 30) % 55] for i = 1
/// to 55 in order when the index runs past 55, then table[index]. Built from a 57-word state file (index, 56 words).
struct ReferenceRng {
  std::array<std::uint32_t, 56> table{};
  std::int32_t index = 0;

  explicit ReferenceRng(const std::vector<std::uint8_t>& file) {
    index = static_cast<std::int32_t>(kv::runtime::load_u32le(file, 0).value_or(0));
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = kv::runtime::load_u32le(file, 4 + 4 * i).value_or(0);
  }
  /// The next draw.
  std::uint32_t next() {
    ++index;
    if (index > 55 || index < 1) {
      for (int i = 1; i <= 55; ++i) table[i] -= table[1 + (i + 30) % 55];
      index = 1;
    }
    return table[static_cast<std::size_t>(index)];
  }
  /// The state as a state file.
  std::vector<std::uint8_t> file() const {
    std::vector<std::uint8_t> out;
    const auto put = [&out](std::uint32_t w) {
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
    };
    put(static_cast<std::uint32_t>(index));
    for (const std::uint32_t w : table) put(w);
    return out;
  }
};

}  // namespace kv::test
