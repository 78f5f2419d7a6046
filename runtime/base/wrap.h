// Wrap-around 32-bit arithmetic as the console computes it, without C++ signed-overflow undefined behaviour.
#pragma once

#include <cstdint>

namespace kv::runtime {

/// a + b modulo 2^32, as a signed 32-bit value.
[[nodiscard]] constexpr std::int32_t wrap_add(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

/// a - b modulo 2^32, as a signed 32-bit value.
[[nodiscard]] constexpr std::int32_t wrap_sub(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

/// a * b modulo 2^32 (the low word of the product), as a signed 32-bit value.
[[nodiscard]] constexpr std::int32_t wrap_mul(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

/// -a modulo 2^32 (so the negation of INT32_MIN is INT32_MIN, as on the console).
[[nodiscard]] constexpr std::int32_t wrap_neg(std::int32_t a) noexcept {
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
}

/// a << n with the shift count taken modulo 32, as the console's shift instructions do.
[[nodiscard]] constexpr std::int32_t wrap_shl(std::int32_t a, unsigned n) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << (n & 31u));
}

/// Arithmetic a >> n with the shift count taken modulo 32.
[[nodiscard]] constexpr std::int32_t sra(std::int32_t a, unsigned n) noexcept {
  // C++20 defines >> on negative values as arithmetic.
  return a >> (n & 31u);
}

/// The 64-bit product of two signed 32-bit values (the console's mult).
[[nodiscard]] constexpr std::int64_t mul64(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int64_t>(a) * static_cast<std::int64_t>(b);
}

/// The low 32 bits of a 64-bit value, as a signed 32-bit value.
[[nodiscard]] constexpr std::int32_t low32(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint64_t>(v) & 0xFFFFFFFFu);
}

/// Signed division as the console's div gives it: division by zero and INT32_MIN / -1 do not trap.
/// By zero the quotient is -1 for a non-negative dividend and 1 for a negative one.
[[nodiscard]] constexpr std::int32_t console_div(std::int32_t a, std::int32_t b) noexcept {
  if (b == 0) return a >= 0 ? -1 : 1;
  if (a == INT32_MIN && b == -1) return INT32_MIN;
  return a / b;
}

/// Signed remainder as the console's div gives it: by zero the remainder is the dividend.
[[nodiscard]] constexpr std::int32_t console_rem(std::int32_t a, std::int32_t b) noexcept {
  if (b == 0) return a;
  if (a == INT32_MIN && b == -1) return 0;
  return a % b;
}

}  // namespace kv::runtime
