// The system's one FNV-1a (32 and 64 bits) and one SHA-256 (FIPS 180-4).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kv::disc {

inline constexpr std::uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv1aPrime = 0x100000001b3ull;
inline constexpr std::uint32_t kFnv1a32OffsetBasis = 0x811c9dc5u;
inline constexpr std::uint32_t kFnv1a32Prime = 0x01000193u;

/// Continues an FNV-1a hash of the width of `Word` (32 or 64 bits) over more bytes with that width's prime.
template <typename Word>
[[nodiscard]] constexpr Word fnv1a_step(Word hash, Word prime, std::span<const std::uint8_t> bytes) noexcept {
  // A zero byte only multiplies by the prime, so eight zero bytes are one multiply by its eighth power: the
  // zero-filled tails of unpacked blocks (up to megabytes) hash eight times faster.
  const Word prime2 = static_cast<Word>(prime * prime);
  const Word prime4 = static_cast<Word>(prime2 * prime2);
  const Word prime8 = static_cast<Word>(prime4 * prime4);
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; n - i >= 8; i += 8) {
    const unsigned any = p[i] | p[i + 1] | p[i + 2] | p[i + 3] | p[i + 4] | p[i + 5] | p[i + 6] | p[i + 7];
    if (any == 0) {
      hash *= prime8;
      continue;
    }
    for (std::size_t k = i; k < i + 8; ++k) {
      hash ^= p[k];
      hash *= prime;
    }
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
