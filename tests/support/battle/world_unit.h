// The battle's world unit: positions, distances and speeds are 20.12 fixed point, so 4096 is one unit (and 1.0).
#pragma once

#include <cstdint>

namespace kv::test {

/// One world unit (1.0 in the battle's 20.12 fixed point).
inline constexpr std::int32_t kUnit = 4096;

}  // namespace kv::test
