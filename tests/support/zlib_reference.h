// zlib as the independent reference for the deflate, inflate, CRC-32 and PNG tests (tests and benchmarks only).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv::test {

/// Decodes a zlib stream (header, deflate data, Adler-32) with zlib; nothing when zlib refuses it.
std::optional<std::vector<std::uint8_t>> zlib_uncompress(std::span<const std::uint8_t> stream);

/// Compresses with zlib into raw deflate data (no header) at the given level (0..9).
std::vector<std::uint8_t> zlib_deflate_raw(std::span<const std::uint8_t> data, int level);

/// zlib's own CRC-32 of the bytes.
std::uint32_t zlib_crc32(std::span<const std::uint8_t> data);

/// A PNG file decoded by the test's own reader over zlib: 8-bit RGB or RGBA, no interlace.
struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t colour_type = 0;
  std::vector<std::uint32_t> pixels;  // red in the lowest byte; alpha 0xFF for RGB files
  std::vector<std::uint8_t> filters;  // the filter type of every row
};

/// Checks the signature, every chunk's CRC, IHDR, IDAT and IEND, inflates with zlib and undoes the row filters.
std::optional<DecodedPng> decode_png(std::span<const std::uint8_t> file);

/// What BuildPng puts into a PNG file's header besides the size.
struct PngHeaderFields {
  std::uint8_t bit_depth = 8;
  std::uint8_t colour_type = 6;  // 2 RGB, 6 RGBA
  std::uint8_t interlace = 0;
};

/// A PNG file built with zlib: the signature, IHDR, the rows (each its filter byte and its bytes, as given)
/// compressed into one IDAT chunk, and IEND, every chunk with its CRC-32.
std::vector<std::uint8_t> BuildPng(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rows,
                                   PngHeaderFields header = {});

}  // namespace kv::test
