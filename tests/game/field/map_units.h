// Map units in the field tests: one whole unit in the 1.12 fixed point of positions and speeds.
#pragma once

#include <cstdint>

namespace kv::game::field {

/// One map unit in 1.12.
inline constexpr std::int32_t kUnit = 4096;

/// `units` whole map units in 1.12.
inline std::int32_t U(std::int32_t units) { return units * kUnit; }

}  // namespace kv::game::field
