// Test fixtures: image blocks (header word, colour table, width in units, height, pixel words) and archive
// entries that hold them as SLZ blocks, with a reference decoder of a block's texels.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kv::test {

/// One image block before packing.
struct ImageBlockSpec {
  std::uint16_t header = 0;  // bits 0-1: 0 4-bit, 1 8-bit, 2 16-bit
  std::vector<std::uint16_t> colours;
  std::uint16_t width_units = 0;
  std::uint16_t height = 0;
  std::vector<std::uint16_t> pixels;  // width_units x height words
};

/// A block of the given depth and size with seeded pixel words (and a seeded colour table of `colours` entries).
ImageBlockSpec MakeImageBlock(std::uint16_t depth, std::uint16_t width_units, std::uint16_t height, std::size_t colours,
                              std::uint32_t seed);

/// A 16-bit block (depth 2) of width x height texels whose texel (x, y) is `texel(x, y)`: pictures drawn by a rule,
/// such as a banner of coloured bands.
ImageBlockSpec MakeDrawnImageBlock(std::uint16_t width, std::uint16_t height,
                                   const std::function<std::uint16_t(int x, int y)>& texel);

/// The block's bytes: little-endian words header, N, N colours, W, H, then the pixel words as given.
std::vector<std::uint8_t> BuildImageBlock(const ImageBlockSpec& fixture);

/// The blocks as one archive entry: an SLZ chain (type 1 packing) from offset 0.
std::vector<std::uint8_t> BuildImageBlockEntry(const std::vector<ImageBlockSpec>& blocks, std::uint8_t slz_type = 1);

/// The 15-bit colour of texel (x, y) as the console shows it (4-bit and 8-bit through the first 256 colours,
/// missing ones 0), widened to 32-bit opaque RGBA; 0 texels come out black.
std::uint32_t ReferenceTexel(const ImageBlockSpec& fixture, std::uint32_t x, std::uint32_t y);

/// A 16-bit video-memory value widened to opaque RGBA (each channel c to c << 3 | c >> 2).
std::uint32_t Rgba15(std::uint16_t value);

}  // namespace kv::test
