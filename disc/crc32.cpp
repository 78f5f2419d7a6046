// The system's one CRC-32: sliced by 16 bytes in plain C++, folded with carry-less multiplies where the processor
// has them.
#include "disc/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KV_CRC32_CLMUL 1
#endif

namespace kv::disc {

namespace {

constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320u;
constexpr std::size_t kSlices = 16;

using SliceTables = std::array<std::array<std::uint32_t, 256>, kSlices>;

// Table k advances the register over a byte followed by k zero bytes, so sixteen lookups cover sixteen bytes.
constexpr SliceTables make_slice_tables() {
  SliceTables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (kCrc32Polynomial ^ (c >> 1)) : (c >> 1);
    t[0][n] = c;
  }
  for (std::size_t k = 1; k < kSlices; ++k) {
    for (std::size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
  }
  return t;
}

constexpr SliceTables kTables = make_slice_tables();

std::uint32_t load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Advances the inverted register over the bytes.
std::uint32_t advance_sliced(std::uint32_t reg, const std::uint8_t* p, std::size_t length) {
  const auto& t = kTables;
  while (length >= kSlices) {
    const std::uint32_t a = load32(p) ^ reg;
    const std::uint32_t b = load32(p + 4);
    const std::uint32_t c = load32(p + 8);
    const std::uint32_t d = load32(p + 12);
    reg = t[15][a & 0xFFu] ^ t[14][(a >> 8) & 0xFFu] ^ t[13][(a >> 16) & 0xFFu] ^ t[12][a >> 24] ^ t[11][b & 0xFFu] ^
          t[10][(b >> 8) & 0xFFu] ^ t[9][(b >> 16) & 0xFFu] ^ t[8][b >> 24] ^ t[7][c & 0xFFu] ^ t[6][(c >> 8) & 0xFFu] ^
          t[5][(c >> 16) & 0xFFu] ^ t[4][c >> 24] ^ t[3][d & 0xFFu] ^ t[2][(d >> 8) & 0xFFu] ^ t[1][(d >> 16) & 0xFFu] ^
          t[0][d >> 24];
    p += kSlices;
    length -= kSlices;
  }
  for (std::size_t i = 0; i < length; ++i) reg = t[0][(reg ^ p[i]) & 0xFFu] ^ (reg >> 8);
  return reg;
}

#if KV_CRC32_CLMUL

// x^n mod P in plain (most significant first) order, P = x^32 + 0x04C11DB7.
constexpr std::uint32_t x_power_mod(int n) {
  std::uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x100000000ull) r ^= 0x104C11DB7ull;
  }
  return static_cast<std::uint32_t>(r);
}

constexpr std::uint32_t reverse32(std::uint32_t v) {
  std::uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

// The bytes are a polynomial whose first bit is the highest power; a 16-byte lane read little-endian holds it
// bit-reversed. Multiplying two reversed 64-bit halves gives the reversed product one place low, so a lane's first
// half H moved d bits on is H times (x^(d+63) mod P), its second half L times (x^(d-1) mod P), each constant stored
// reversed in the top of a 64-bit word. The sum stays under 96 bits: a lane that leaves the CRC unchanged.
constexpr std::uint64_t fold_constant(int power) {
  return static_cast<std::uint64_t>(reverse32(x_power_mod(power))) << 32;
}

constexpr std::uint64_t kFold512High = fold_constant(512 + 63);
constexpr std::uint64_t kFold512Low = fold_constant(512 - 1);
constexpr std::uint64_t kFold128High = fold_constant(128 + 63);
constexpr std::uint64_t kFold128Low = fold_constant(128 - 1);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i lane, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00), _mm_clmulepi64_si128(lane, constants, 0x11));
}

// Folds four lanes over the data 64 bytes at a time, then into one lane, then over the remaining whole lanes;
// the last lane and the tail go through the table with a zero register (the starting register is already folded
// into the first bytes, which a reflected CRC allows). Needs at least 64 bytes.
__attribute__((target("pclmul,sse2"))) std::uint32_t advance_clmul(std::uint32_t reg, const std::uint8_t* p,
                                                                   std::size_t length) {
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Low), static_cast<long long>(kFold512High));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Low), static_cast<long long>(kFold128High));
  auto load = [](const std::uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  length -= 64;
  while (length >= 64) {
    x0 = _mm_xor_si128(fold(x0, k512), load(p));
    x1 = _mm_xor_si128(fold(x1, k512), load(p + 16));
    x2 = _mm_xor_si128(fold(x2, k512), load(p + 32));
    x3 = _mm_xor_si128(fold(x3, k512), load(p + 48));
    p += 64;
    length -= 64;
  }
  __m128i x = _mm_xor_si128(fold(x0, k128), x1);
  x = _mm_xor_si128(fold(x, k128), x2);
  x = _mm_xor_si128(fold(x, k128), x3);
  while (length >= 16) {
    x = _mm_xor_si128(fold(x, k128), load(p));
    p += 16;
    length -= 16;
  }
  std::uint8_t last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
  return advance_sliced(advance_sliced(0, last, sizeof last), p, length);
}

bool detect_clmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

#endif

// Below this length the table is as quick as setting up the folds.
constexpr std::size_t kClmulMinimum = 64;

}  // namespace

bool crc32_uses_clmul() noexcept {
#if KV_CRC32_CLMUL
  static const bool available = detect_clmul();
  return available;
#else
  return false;
#endif
}

std::uint32_t crc32_update_portable(const std::uint8_t* data, std::size_t length, std::uint32_t crc) noexcept {
  if (length == 0) return crc;
  // The running value is the finished CRC; the register works on its inverse.
  return ~advance_sliced(~crc, data, length);
}

std::uint32_t crc32_update(const std::uint8_t* data, std::size_t length, std::uint32_t crc) noexcept {
  if (length == 0) return crc;
#if KV_CRC32_CLMUL
  if (length >= kClmulMinimum && crc32_uses_clmul()) return ~advance_clmul(~crc, data, length);
#endif
  return ~advance_sliced(~crc, data, length);
}

std::uint32_t crc32_bytes(std::span<const std::uint8_t> data) noexcept {
  return crc32_update(data.data(), data.size(), 0);
}

}  // namespace kv::disc

// This file's own macros end here: in a unity build the next file follows in the same translation unit.
#undef KV_CRC32_CLMUL
