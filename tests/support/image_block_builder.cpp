// Test fixtures: image blocks and entries of SLZ-packed image blocks, with a reference texel decoder.
#include "tests/support/image_block_builder.h"

#include <random>

#include "tests/support/slz_encoder.h"

namespace kv::test {
namespace {

// Turns block specs into packed test input and computes the texels expected from the same specs.
// Two makers fill an ImageBlockSpec, one from a seeded generator and one from a drawing rule;
// BuildImageBlock flattens a spec into bytes and BuildImageBlockEntry packs and chains several.
// ReferenceTexel reads the spec rather than the bytes, so its answer does not depend on the
// packing.
void put_word(std::vector<std::uint8_t>& out, std::uint16_t word) {
  out.push_back(static_cast<std::uint8_t>(word & 0xFF));
  out.push_back(static_cast<std::uint8_t>(word >> 8));
}

}  // namespace

ImageBlockSpec MakeImageBlock(std::uint16_t depth, std::uint16_t width_units, std::uint16_t height, std::size_t colours,
                              std::uint32_t seed) {
  // The standard fixes the output sequence of mt19937, so a seed gives the same block everywhere.
  // Colours are drawn before pixels, so another colour count also changes the pixel words.
  std::mt19937 rng(seed);
  ImageBlockSpec fixture;
  fixture.header = depth;
  fixture.width_units = width_units;
  fixture.height = height;
  // Colour 0 is kept out of the table so that only texel value 0 is the transparent one.
  for (std::size_t i = 0; i < colours; ++i) fixture.colours.push_back(static_cast<std::uint16_t>(1 + rng() % 0x7FFF));
  fixture.pixels.resize(static_cast<std::size_t>(width_units) * height);
  for (std::uint16_t& p : fixture.pixels) p = static_cast<std::uint16_t>(rng());
  return fixture;
}

ImageBlockSpec MakeDrawnImageBlock(std::uint16_t width, std::uint16_t height,
                                   const std::function<std::uint16_t(int x, int y)>& texel) {
  ImageBlockSpec fixture;
  fixture.header = 2;
  fixture.width_units = width;
  fixture.height = height;
  fixture.pixels.reserve(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Row order puts texel (x, y) at y * width + x, the index ReferenceTexel uses at 16 bits.
    for (int x = 0; x < width; ++x) fixture.pixels.push_back(texel(x, y));
  }
  return fixture;
}

std::vector<std::uint8_t> BuildImageBlock(const ImageBlockSpec& fixture) {
  std::vector<std::uint8_t> out;
  put_word(out, fixture.header);
  // The count is one word, so the table may hold at most 65,535 colours.
  put_word(out, static_cast<std::uint16_t>(fixture.colours.size()));
  for (std::uint16_t c : fixture.colours) put_word(out, c);
  put_word(out, fixture.width_units);
  put_word(out, fixture.height);
  for (std::uint16_t p : fixture.pixels) put_word(out, p);
  return out;
}

std::vector<std::uint8_t> BuildImageBlockEntry(const std::vector<ImageBlockSpec>& blocks, std::uint8_t slz_type) {
  std::vector<std::vector<std::uint8_t>> packed;
  for (const ImageBlockSpec& fixture : blocks) packed.push_back(BuildSlzBlock(slz_type, BuildImageBlock(fixture)));
  return BuildSlzChain(packed);
}

std::uint32_t Rgba15(std::uint16_t value) {
  // Copying the top bits into the low ones spreads 0-31 over the full 0-255: 31 gives 248 | 7 =
  // 255, and 16 gives 128 | 4 = 132.
  const auto widen = [](std::uint32_t c) { return (c << 3) | (c >> 2); };
  return 0xFF000000u | widen(value & 31u) | widen((value >> 5) & 31u) << 8 | widen((value >> 10) & 31u) << 16;
}

std::uint32_t ReferenceTexel(const ImageBlockSpec& fixture, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t depth = fixture.header & 3u;
  const std::uint32_t per_unit = depth == 0 ? 4 : depth == 1 ? 2 : 1;
  // There is no bounds check: x must be below width_units * per_unit, and y below the height.
  const std::uint16_t word = fixture.pixels[static_cast<std::size_t>(y) * fixture.width_units + x / per_unit];
  std::uint16_t value = word;
  if (depth < 2) {
    const std::uint32_t bits = 16 / per_unit;
    // The leftmost texel sits in the lowest bits. At 4 bits, x = 6 reads word 1 of the row shifted
    // by (6 % 4) * 4 = 8, so 0x4321 gives index 3.
    const std::uint32_t index = (word >> ((x % per_unit) * bits)) & ((1u << bits) - 1);
    value = index < fixture.colours.size() && index < 256 ? fixture.colours[index] : 0;
  }
  // The GPU leaves a texel of value 0 undrawn: the cleared memory under it shows black, which is Rgba15(0).
  return Rgba15(value);
}

}  // namespace kv::test
