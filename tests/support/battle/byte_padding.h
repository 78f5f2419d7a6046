// Zero padding of a growing byte vector to a word boundary, for the battle fixture builders.
#pragma once

#include <cstdint>
#include <vector>

namespace kv::test {

/// Pads `out` with zero bytes to a multiple of four bytes.
inline void align4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace kv::test
