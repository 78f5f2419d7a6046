// The fixed RFC 1951 tables shared by the compressor and the decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kv::disc::deflate_tables {

/// The literal/length symbol that ends a block, and the longest match a length code gives.
inline constexpr std::size_t kEndOfBlock = 256;
inline constexpr std::size_t kMaxMatch = 258;

/// Length bases and extra bits of length codes 257..285.
inline constexpr std::array<std::uint16_t, 29> kLengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
/// Distance bases and extra bits of distance codes 0..29.
inline constexpr std::array<std::uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
/// The order in which a dynamic block lists the code-length code's lengths.
inline constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};

// Each base follows the previous one's range: base[i + 1] = base[i] + 2^extra[i] (length 258 stands alone).
template <typename Base, typename Extra>
constexpr bool ranges_chain(const Base& base, const Extra& extra, std::size_t count) {
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (base[i + 1] != base[i] + (1u << extra[i])) return false;
  }
  return true;
}
static_assert(ranges_chain(kLengthBase, kLengthExtra, 28), "length table");
static_assert(kLengthBase[27] + (1u << kLengthExtra[27]) - 1 == 258, "length table end");
static_assert(ranges_chain(kDistBase, kDistExtra, 30), "distance table");
static_assert(kDistBase[29] + (1u << kDistExtra[29]) - 1 == 32768, "distance table end");

}  // namespace kv::disc::deflate_tables
