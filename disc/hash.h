// The system's one FNV-1a (32 and 64 bits) and one SHA-256 (FIPS 180-4).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

namespace kv::disc {

inline constexpr std::uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv1aPrime = 0x100000001b3ull;
inline constexpr std::uint32_t kFnv1a32OffsetBasis = 0x811c9dc5u;
inline constexpr std::uint32_t kFnv1a32Prime = 0x01000193u;

/// `base` to the power `exponent`, wrapping at the width of `Word` (square and multiply).
template <typename Word>
[[nodiscard]] constexpr Word wrapping_power(Word base, std::uint64_t exponent) noexcept {
  Word result = 1;
  for (; exponent != 0; exponent >>= 1) {
    if ((exponent & 1u) != 0) result = static_cast<Word>(result * base);
    base = static_cast<Word>(base * base);
  }
  return result;
}

/// The number of zero bytes `bytes` starts with. Long runs are compared a page at a time.
[[nodiscard]] inline std::size_t leading_zero_bytes(std::span<const std::uint8_t> bytes) noexcept {
  static constexpr std::array<std::uint8_t, 4096> kZeros{};
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (n - i >= kZeros.size() && std::memcmp(p + i, kZeros.data(), kZeros.size()) == 0) i += kZeros.size();
  for (std::uint64_t chunk = 0; n - i >= 8; i += 8) {
    std::memcpy(&chunk, p + i, 8);
    if (chunk != 0) break;
  }
  while (i < n && p[i] == 0) ++i;
  return i;
}

/// Continues an FNV-1a hash of the width of `Word` (32 or 64 bits) over more bytes with that width's prime.
template <typename Word>
[[nodiscard]] constexpr Word fnv1a_step(Word hash, Word prime, std::span<const std::uint8_t> bytes) noexcept {
  // A zero byte only multiplies by the prime, so a run of zero bytes is one multiply by a power of it: the
  // zero-filled tails of unpacked blocks (up to megabytes) cost next to nothing.
  const Word prime8 = wrapping_power(prime, 8);
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (n - i >= 8) {
    const unsigned any = p[i] | p[i + 1] | p[i + 2] | p[i + 3] | p[i + 4] | p[i + 5] | p[i + 6] | p[i + 7];
    if (any != 0) {
      for (std::size_t k = i; k < i + 8; ++k) {
        hash ^= p[k];
        hash *= prime;
      }
      i += 8;
      continue;
    }
    // Whole eight-byte groups of zeros, this one and the ones that follow it.
    std::size_t run = 8;
    if (!std::is_constant_evaluated()) run = leading_zero_bytes(bytes.subspan(i)) / 8 * 8;
    hash = static_cast<Word>(hash * wrapping_power(prime8, run / 8));
    i += run;
  }
  for (; i < n; ++i) {
    hash ^= p[i];
    hash *= prime;
  }
  return hash;
}

/// Continues an FNV-1a 64 hash over more bytes.
[[nodiscard]] constexpr std::uint64_t fnv1a_update(std::uint64_t hash, std::span<const std::uint8_t> bytes) noexcept {
  return fnv1a_step<std::uint64_t>(hash, kFnv1aPrime, bytes);
}

/// Continues an FNV-1a 32 hash over more bytes.
[[nodiscard]] constexpr std::uint32_t fnv1a32_update(std::uint32_t hash, std::span<const std::uint8_t> bytes) noexcept {
  return fnv1a_step<std::uint32_t>(hash, kFnv1a32Prime, bytes);
}

/// The FNV-1a 32 hash of a byte span (the empty span gives the offset basis).
[[nodiscard]] constexpr std::uint32_t bytes_fnv1a32(std::span<const std::uint8_t> bytes) noexcept {
  return fnv1a32_update(kFnv1a32OffsetBasis, bytes);
}

/// The FNV-1a 64 hash of a byte span (the empty span gives the offset basis).
[[nodiscard]] constexpr std::uint64_t bytes_fnv1a(std::span<const std::uint8_t> bytes) noexcept {
  return fnv1a_update(kFnv1aOffsetBasis, bytes);
}

/// Incremental SHA-256.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256() noexcept;
  void update(std::span<const std::uint8_t> bytes) noexcept;
  /// Pads and returns the digest; the object must not be updated afterwards.
  Digest finish() noexcept;

 private:
  void block(const std::uint8_t* p) noexcept;

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

/// The SHA-256 digest of a byte span.
Sha256::Digest sha256(std::span<const std::uint8_t> bytes) noexcept;

/// The SHA-256 digest of a byte span as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

/// Bytes as lower-case hexadecimal digits.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace kv::disc
