// Reading the emulated video memory back in the field tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psyq/gpu.h"
#include "psyq/gpu_library.h"

namespace kv::game::field {

/// The 16-bit unit at (x, y) of video memory.
inline std::uint16_t vram(int x, int y) {
  return psyq::gpu_state().vram[static_cast<std::size_t>(y) * psyq::kVramWidth + static_cast<std::size_t>(x)];
}

}  // namespace kv::game::field
