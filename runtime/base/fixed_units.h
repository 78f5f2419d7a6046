// Distinct types for the console's two units of length and speed: whole units and 1.12 fixed point.
//
// The game code holds both in plain 32-bit words, and a value handed from one to the other without its shift
// lands 4096 times too far or too near. `Whole` and `Fx12` carry the unit in the type: arithmetic mixes only
// values of one unit, and a value changes unit only through `from_whole` or `to_whole` (or the raw word, read
// and written by name where a record stores it). Both are one 32-bit word and cost nothing at run time; their
// arithmetic wraps as the console's does.
#pragma once

#include <compare>
#include <cstdint>

#include "runtime/base/wrap.h"

namespace kv::runtime {

/// One 1.12 fixed-point unit: 4096 raw steps.
inline constexpr std::int32_t kFx12One = 4096;

/// A value in whole units (world units, pixels, frames: whatever the caller measures, without a fraction).
struct Whole {
  std::int32_t value = 0;

  constexpr Whole() noexcept = default;
  constexpr explicit Whole(std::int32_t v) noexcept : value(v) {}

  friend constexpr bool operator==(Whole, Whole) noexcept = default;
  friend constexpr auto operator<=>(Whole, Whole) noexcept = default;
  friend constexpr Whole operator+(Whole a, Whole b) noexcept { return Whole{wrap_add(a.value, b.value)}; }
  friend constexpr Whole operator-(Whole a, Whole b) noexcept { return Whole{wrap_sub(a.value, b.value)}; }
  friend constexpr Whole operator-(Whole a) noexcept { return Whole{wrap_neg(a.value)}; }
  /// Scaling by a plain count keeps the unit.
  friend constexpr Whole operator*(Whole a, std::int32_t k) noexcept { return Whole{wrap_mul(a.value, k)}; }
  friend constexpr Whole operator*(std::int32_t k, Whole a) noexcept { return Whole{wrap_mul(a.value, k)}; }
  constexpr Whole& operator+=(Whole b) noexcept { return *this = *this + b; }
  constexpr Whole& operator-=(Whole b) noexcept { return *this = *this - b; }
};

/// A value in 1.12 fixed point: `raw` is the value times 4096.
struct Fx12 {
  std::int32_t raw = 0;

  constexpr Fx12() noexcept = default;
  /// From the raw word as a record or a register holds it.
  constexpr explicit Fx12(std::int32_t raw_word) noexcept : raw(raw_word) {}

  friend constexpr bool operator==(Fx12, Fx12) noexcept = default;
  friend constexpr auto operator<=>(Fx12, Fx12) noexcept = default;
  friend constexpr Fx12 operator+(Fx12 a, Fx12 b) noexcept { return Fx12{wrap_add(a.raw, b.raw)}; }
  friend constexpr Fx12 operator-(Fx12 a, Fx12 b) noexcept { return Fx12{wrap_sub(a.raw, b.raw)}; }
  friend constexpr Fx12 operator-(Fx12 a) noexcept { return Fx12{wrap_neg(a.raw)}; }
  /// Scaling by a plain count keeps the unit.
  friend constexpr Fx12 operator*(Fx12 a, std::int32_t k) noexcept { return Fx12{wrap_mul(a.raw, k)}; }
  friend constexpr Fx12 operator*(std::int32_t k, Fx12 a) noexcept { return Fx12{wrap_mul(a.raw, k)}; }
  constexpr Fx12& operator+=(Fx12 b) noexcept { return *this = *this + b; }
  constexpr Fx12& operator-=(Fx12 b) noexcept { return *this = *this - b; }
};

/// A whole-unit value in 1.12 fixed point (value << 12, wrapping as the console's shift does).
[[nodiscard]] constexpr Fx12 from_whole(Whole w) noexcept { return Fx12{wrap_shl(w.value, 12)}; }

/// The whole part of a 1.12 value, rounded toward minus infinity (an arithmetic shift right by 12, as the
/// console takes it).
[[nodiscard]] constexpr Whole to_whole(Fx12 f) noexcept { return Whole{sra(f.raw, 12)}; }

/// The whole part of a 1.12 value, truncated toward zero (a division by 4096, as the console's divide takes it:
/// -1.5 gives -1 where `to_whole` gives -2).
[[nodiscard]] constexpr Whole to_whole_toward_zero(Fx12 f) noexcept { return Whole{f.raw / kFx12One}; }

/// The product of two 1.12 values in 1.12 (the 64-bit product shifted right by 12, low word kept).
[[nodiscard]] constexpr Fx12 fx12_mul(Fx12 a, Fx12 b) noexcept { return Fx12{low32(mul64(a.raw, b.raw) >> 12)}; }

/// A 1.12 value scaled by a 1.12 factor given as its raw word (a speed times a ratio out of 4096).
[[nodiscard]] constexpr Fx12 fx12_scale(Fx12 a, std::int32_t factor_raw) noexcept {
  return fx12_mul(a, Fx12{factor_raw});
}

}  // namespace kv::runtime
