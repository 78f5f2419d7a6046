// Test support: reading effect layer tables and building the expected effect primitives.
#include "tests/support/field/fx_packet_check.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace kv::test {

namespace {

// A walk never follows more links than this (a loop in a broken chain ends the read).
constexpr int kMaxLinks = 1 << 20;

// Eight digits and the terminator need 9 of the 16 bytes, as v has 32 bits.
std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

std::string describe(const FxPrimitive& p) {
  std::string s = "entry " + std::to_string(p.entry) + ":";
  for (const std::uint32_t w : p.words) s += " " + hex(w);
  return s;
}

// Takes 64 bits so that a scaled product is clamped before it is narrowed.
std::int32_t clamp_channel(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, 255)); }

}  // namespace

// Walks from each table entry's link and copies the packet words out, so the result does not
// depend on the packets afterwards. A null table or a count of zero or less gives an empty list.
std::vector<FxPrimitive> ReadFxLayerTable(const psyq::GpuPacket* table, int entries) {
  std::vector<FxPrimitive> out;
  if (table == nullptr || entries <= 0) return out;
  const psyq::GpuPacket* begin = table;
  const psyq::GpuPacket* end = table + entries;
  auto in_table = [&](const psyq::GpuPacket* p) { return p >= begin && p < end; };
  int links = 0;
  for (int e = 0; e < entries; ++e) {
    // The chain ends at null, at a link back into the table, or at a packet with no words;
    // whatever hangs behind such an empty packet is not read.
    for (const psyq::GpuPacket* p = table[e].next; p != nullptr && !in_table(p) && p->count != 0; p = p->next) {
      // The count runs over all entries together, and passing the limit returns what was read so
      // far.
      if (++links > kMaxLinks) return out;
      const std::uint32_t* words = psyq::packet_words(p);
      out.push_back({e, std::vector<std::uint32_t>(words, words + p->count)});
    }
  }
  return out;
}

void FxAdded(std::vector<FxPrimitive>& out, int entry, std::vector<std::uint32_t> words,
             std::optional<std::uint32_t> mode_word) {
  // The mode packet goes in first because the list is compared in walk order.
  if (mode_word) out.push_back({entry, {*mode_word, 0}});
  out.push_back({entry, std::move(words)});
}

std::uint32_t FxPoint(int x, int y) {
  // Each coordinate is cut to 16 bits before it is widened, so a negative x does not spill into
  // the y half: (-1, 2) gives 0x0002FFFF.
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16 | static_cast<std::uint16_t>(x);
}

std::vector<std::uint32_t> FxLineWords(std::uint32_t c0, int x0, int y0, std::uint32_t c1, int x1, int y1) {
  // c0 is not masked, so its top byte must be zero or it would mix with the command: 0x0000FF
  // becomes 0x520000FF.
  return {c0 | 0x52000000u, FxPoint(x0, y0), c1, FxPoint(x1, y1)};
}

std::vector<std::uint32_t> FxTriangleWords(const std::array<std::uint32_t, 3>& colours,
                                           const std::array<std::array<int, 2>, 3>& points) {
  // As with the line, the first colour must come with a zero top byte.
  return {colours[0] | 0x32000000u,
          FxPoint(points[0][0], points[0][1]),
          colours[1],
          FxPoint(points[1][0], points[1][1]),
          colours[2],
          FxPoint(points[2][0], points[2][1])};
}

std::vector<std::uint32_t> FxQuadWords(std::uint32_t command, const std::array<std::uint32_t, 4>& colours,
                                       const std::array<std::array<int, 2>, 4>& points) {
  std::vector<std::uint32_t> words;
  for (std::size_t i = 0; i < 4; ++i) {
    // Only the first colour loses its top byte to the command: 0x112233 with 0x3A gives
    // 0x3A112233. The others keep theirs, and the comparison sees it.
    words.push_back(i == 0 ? (colours[0] & 0xFFFFFFu) | command << 24 : colours[i]);
    words.push_back(FxPoint(points[i][0], points[i][1]));
  }
  return words;
}

std::vector<std::uint32_t> FxTexturedQuadWords(std::uint32_t colour, const std::array<std::array<int, 2>, 4>& points,
                                               std::uint16_t clut, std::uint16_t tpage,
                                               const std::array<std::uint16_t, 4>& uv) {
  // The last two texture words have zero high halves, so a found packet matches only if its own
  // are zero too.
  return {(colour & 0xFFFFFFu) | 0x2E000000u,
          FxPoint(points[0][0], points[0][1]),
          static_cast<std::uint32_t>(clut) << 16 | uv[0],
          FxPoint(points[1][0], points[1][1]),
          static_cast<std::uint32_t>(tpage) << 16 | uv[1],
          FxPoint(points[2][0], points[2][1]),
          uv[2],
          FxPoint(points[3][0], points[3][1]),
          uv[3]};
}

// With k = 128 a channel of 255 becomes 4080 x 2048 >> 12 = 2040, then 127; k = 256 leaves colours
// unchanged. A k of 2048 wraps to a negative factor, so every channel clamps to 0. The result's
// top byte is zero.
std::uint32_t FxScaledColour(std::uint32_t colour, int k) {
  // IR0 is a 16-bit register: k x 16 keeps its low 16 bits, sign-extended.
  const auto ir0 = static_cast<std::int16_t>(static_cast<std::uint16_t>(k * 16));
  std::uint32_t out = 0;
  for (const unsigned shift : {0u, 8u, 16u}) {
    const std::int64_t ir = static_cast<std::int64_t>((colour >> shift) & 0xFF) * 16;
    const std::int64_t mac = (ir * ir0) >> 12;
    out |= static_cast<std::uint32_t>(clamp_channel(mac >> 4)) << shift;
  }
  return out;
}

::testing::AssertionResult FxPrimitivesMatch(const std::vector<FxPrimitive>& actual,
                                             const std::vector<FxPrimitive>& expected) {
  // The common part is compared first, so a differing primitive is reported ahead of a differing
  // count.
  const std::size_t n = std::min(actual.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (actual[i] == expected[i]) continue;
    return ::testing::AssertionFailure() << "primitive " << i << " differs:\n  found    " << describe(actual[i])
                                         << "\n  expected " << describe(expected[i]) << "\nall found:\n"
                                         << DescribeFxPrimitives(actual);
  }
  // Reached only when the shorter list is the start of the longer one, so both are printed to show
  // what is extra or absent.
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "found " << actual.size() << " primitives, expected " << expected.size()
                                         << "\nall found:\n"
                                         << DescribeFxPrimitives(actual) << "all expected:\n"
                                         << DescribeFxPrimitives(expected);
  }
  return ::testing::AssertionSuccess();
}

std::string DescribeFxPrimitives(const std::vector<FxPrimitive>& primitives) {
  std::ostringstream s;
  for (const FxPrimitive& p : primitives) s << "  " << describe(p) << "\n";
  return s.str();
}

}  // namespace kv::test
