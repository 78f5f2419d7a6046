// Fixed-point sine and cosine: 4,096 angle units a turn, results scaled by 4,096.
#pragma once

#include <array>
#include <cstdint>

namespace kv::psyq {

inline constexpr std::size_t kSineTableSize = 1025;

/// Quarter-wave table: entry i = round(4096 * sin(i * pi / 2048)), i = 0..1024.
extern const std::array<std::uint16_t, kSineTableSize> kSineTable;

/// sin(angle * 2 pi / 4096) * 4096, from the quarter-wave table; any angle, taken modulo 4096.
int fixed_sin(int angle);

/// cos(angle * 2 pi / 4096) * 4096.
int fixed_cos(int angle);

}  // namespace kv::psyq
