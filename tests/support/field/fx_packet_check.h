// Test support: reads the primitives out of an effect layer's ordering table after a frame and compares them
// with primitives worked out by hand, and builds the expected GPU words of each effect primitive.
//
// Typical use:
//   std::vector<kv::test::FxPrimitive> expected;
//   kv::test::FxAdded(expected, 2065, kv::test::FxLineWords(0x0000FF, 160, 120, 0x00FF00, 170, 120));
//   EXPECT_TRUE(kv::test::FxPrimitivesMatch(kv::test::ReadFxLayerTable(layer->current_table()), expected));
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "psyq/gpu_library.h"

namespace kv::test {

/// One packet found in a layer table: the entry it hangs from and its GPU words.
struct FxPrimitive {
  int entry = 0;
  std::vector<std::uint32_t> words;
  bool operator==(const FxPrimitive&) const = default;
};

/// The draw-mode packet the effects put in front of a semi-transparent primitive.
inline constexpr std::uint32_t kFxModePacketWord = 0xE1000220;

/// Every packet of the table's first `entries` entries in the order the GPU walks them (entry 0 first; within an
/// entry, the chain's order). A link that leaves the table (a splice back into the main table) ends the entry.
std::vector<FxPrimitive> ReadFxLayerTable(const psyq::GpuPacket* table, int entries = 2096);

/// Appends what one layer add leaves at `entry` in walk order: the mode packet (mode_word, 0) unless it is
/// nullopt, then the primitive.
void FxAdded(std::vector<FxPrimitive>& out, int entry, std::vector<std::uint32_t> words,
             std::optional<std::uint32_t> mode_word = kFxModePacketWord);

/// A screen point word: x in the low half, y in the high half (16 bits each).
std::uint32_t FxPoint(int x, int y);

/// A shaded semi-transparent line (0x52): colours are 0xBBGGRR.
std::vector<std::uint32_t> FxLineWords(std::uint32_t c0, int x0, int y0, std::uint32_t c1, int x1, int y1);

/// A shaded semi-transparent triangle (0x32).
std::vector<std::uint32_t> FxTriangleWords(const std::array<std::uint32_t, 3>& colours,
                                           const std::array<std::array<int, 2>, 3>& points);

/// A shaded quad with command `command` (0x3A or 0x38) in the first colour word; `colours` are the four colour
/// words as they stand (the first without its command byte).
std::vector<std::uint32_t> FxQuadWords(std::uint32_t command, const std::array<std::uint32_t, 4>& colours,
                                       const std::array<std::array<int, 2>, 4>& points);

/// A textured semi-transparent quad (0x2E): colour, then each point with its texture word (the CLUT and page in
/// the high halves of the first two).
std::vector<std::uint32_t> FxTexturedQuadWords(std::uint32_t colour, const std::array<std::array<int, 2>, 4>& points,
                                               std::uint16_t clut, std::uint16_t tpage,
                                               const std::array<std::uint16_t, 4>& uv);

/// The GTE's channel scaling of a 0xBBGGRR colour by k / 256 as the effects use it, written from its definition
/// (each channel ((channel x 16) x (k x 16) >> 12) >> 4, saturated 0-255) for expected values.
std::uint32_t FxScaledColour(std::uint32_t colour, int k);

/// Compares found with expected primitives and describes the first difference.
::testing::AssertionResult FxPrimitivesMatch(const std::vector<FxPrimitive>& actual,
                                             const std::vector<FxPrimitive>& expected);

/// A readable listing of primitives (failure messages).
std::string DescribeFxPrimitives(const std::vector<FxPrimitive>& primitives);

}  // namespace kv::test
