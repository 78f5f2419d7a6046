// Reading the pixels of a decoded PNG (a capture of the game's screen or video memory) in the field tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/zlib_reference.h"

namespace kv::game::field {

/// The pixel at (x, y): red in the lowest byte.
inline std::uint32_t pixel(const kv::test::DecodedPng& png, int x, int y) {
  return png.pixels[static_cast<std::size_t>(y) * png.width + static_cast<std::size_t>(x)];
}

}  // namespace kv::game::field
