// The code tables of the movie decoder: variable-length codes, zigzag order, quantiser and inverse-DCT matrices.
#pragma once

#include <array>
#include <cstdint>

namespace kv::psyq {

/// One DC size code: the code's bits right-aligned in `code`, its length, and the size it stands for.
struct MdecDcSizeCode {
  std::uint16_t code;
  std::uint8_t length;
  std::uint8_t size;
};

enum class MdecAcKind : std::uint8_t { kRunLevel, kEndOfBlock, kEscape };

/// One AC code (dct_coeff_next): bits right-aligned, length without the sign bit, run and level.
struct MdecAcCode {
  std::uint16_t code;
  std::uint8_t length;
  MdecAcKind kind;
  std::uint8_t run;
  std::uint8_t level;
};

inline constexpr std::size_t kMdecDcSizeCodes = 9;
inline constexpr std::size_t kMdecAcCodeCount = 113;  // 111 run/level pairs, end of block, escape

extern const std::array<MdecDcSizeCode, kMdecDcSizeCodes> kMdecDcSizeLuminance;
extern const std::array<MdecDcSizeCode, kMdecDcSizeCodes> kMdecDcSizeChrominance;
extern const std::array<MdecAcCode, kMdecAcCodeCount> kMdecAcCodes;

/// The standard 8x8 zigzag scan: scan position -> row-major position.
inline constexpr std::array<std::uint8_t, 64> kMdecZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

/// The MPEG-1 default intra quantiser matrix in row-major order, with 2 at the DC position.
inline constexpr std::array<std::uint8_t, 64> kMdecQuantTable = {
    2,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

/// Inverse-DCT matrix T[u][x]: 23170 for u = 0, floor(32768 * cos((2x + 1) u pi / 16)) otherwise.
extern const std::array<std::array<std::int32_t, 8>, 8> kMdecIdctMatrix;

}  // namespace kv::psyq
