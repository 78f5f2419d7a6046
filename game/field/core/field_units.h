// The units the field counts in: the 12-bit angle (4,096 a turn), 1.12 fixed point and clock time.
#pragma once

#include <cstdint>

namespace kv::game::field {

/// A turn in 12-bit angle units, its half and its quarter, and the mask that keeps an angle within one turn.
inline constexpr std::int32_t kFullTurn = 4096;
inline constexpr std::int32_t kHalfTurn = 2048;
inline constexpr std::int32_t kQuarterTurn = 1024;
inline constexpr std::int32_t kAngleMask = 0xFFF;
/// Degrees in a turn (scripts give angles in degrees).
inline constexpr std::int32_t kDegreesPerTurn = 360;

/// The shift between a 1.12 fixed-point value and its whole part.
inline constexpr unsigned kFixedShift = 12;

/// A whole in percent.
inline constexpr std::int32_t kPercent = 100;

/// Seconds in a minute, for the clocks the field shows.
inline constexpr std::int32_t kSecondsPerMinute = 60;

}  // namespace kv::game::field
