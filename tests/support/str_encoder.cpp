// A test-side STR frame encoder, written from the MPEG-1 intra coding rules (forward DCT, quantiser, codes).
#include "tests/support/str_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "psyq/mdec_tables.h"

namespace kv::test {
namespace {

// Zigzag scan order and the intra quantiser matrix, written out again here so the encoder does not share
// them with the decoder under test.
constexpr std::array<int, 64> kZigzag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Stored in natural row-major order, so BuildStrFrame indexes it with the zigzag-mapped position,
// not with the scan position. Entry 0 is not read there, because the DC value is scaled apart from
// the AC levels.
constexpr std::array<int, 64> kQuant = {2,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                        19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                        22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                        26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// Packs an MDEC code word: six bits on top, ten below. The masks turn a negative low part into
// 10-bit two's complement, so run 2 with level -3 gives 0x0BFD. Values too wide for their field
// wrap without an error, so callers must keep them in range.
std::uint16_t code_of(int top6, int low10) {
  return static_cast<std::uint16_t>(((top6 & 0x3F) << 10) | (low10 & 0x3FF));
}

// Searches the table by magnitude, since one code serves both signs and a separate sign bit
// follows it. Entries of other kinds are passed over, so they cannot match by chance.
void put_ac(StrBitWriter& w, int run, int level) {
  const int magnitude = std::abs(level);
  for (const psyq::MdecAcCode& c : psyq::kMdecAcCodes) {
    if (c.kind == psyq::MdecAcKind::kRunLevel && c.run == run && c.level == magnitude) {
      w.put(c.code, c.length);
      w.put(level < 0 ? 1 : 0, 1);
      return;
    }
  }
  // The escape is 22 bits: the prefix, then run and level packed just as in the expected code
  // word.
  w.put_string("000001");
  w.put(code_of(run, level), 16);
}

// Luma and chroma use different size tables. A size that the chosen table lacks throws, so a DC
// step too large to code cannot slip into the stream.
void put_dc_size(StrBitWriter& w, bool luma, int size) {
  const auto& table = luma ? psyq::kMdecDcSizeLuminance : psyq::kMdecDcSizeChrominance;
  for (const psyq::MdecDcSizeCode& c : table)
    if (c.size == size) return w.put(c.code, c.length);
  throw std::invalid_argument("no DC size code");
}

/// Orthonormal 8x8 forward DCT of samples s[y][x]; result F[v][u] in row-major order.
std::array<double, 64> forward_dct(const std::array<double, 64>& s) {
  std::array<double, 64> out{};
  const double pi = std::acos(-1.0);
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      double sum = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          sum += s[static_cast<std::size_t>(y * 8 + x)] * std::cos((2 * y + 1) * v * pi / 16) *
                 std::cos((2 * x + 1) * u * pi / 16);
      // These factors and the division by 4 make the transform orthonormal. A flat block of value
      // c gives F[0] = 64 * c * 0.5 / 4 = 8c, which the DC scaling in BuildStrFrame relies on.
      const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
      const double cv = v == 0 ? std::sqrt(0.5) : 1.0;
      out[static_cast<std::size_t>(v * 8 + u)] = sum * cu * cv / 4;
    }
  }
  return out;
}

}  // namespace

// A word is added only when a bit needs room, so a count of 0 changes nothing and no empty word
// trails. On a fresh writer, put(5, 3) stores 101 in bits 15 to 13, giving 0xA000.
void StrBitWriter::put(std::uint32_t bits, unsigned count) {
  for (unsigned i = count; i > 0; --i) {
    if (used_ == 16) {
      words_.push_back(0);
      used_ = 0;
    }
    if (((bits >> (i - 1)) & 1u) != 0) words_.back() |= static_cast<std::uint16_t>(1u << (15 - used_));
    ++used_;
  }
}

// Any character other than '1' is written as a zero bit.
void StrBitWriter::put_string(const char* bits) {
  for (const char* p = bits; *p != 0; ++p) put(*p == '1' ? 1 : 0, 1);
}

// Low byte first: the word 0xA000 comes out as 00 A0.
std::vector<std::uint8_t> StrBitWriter::bytes() const {
  std::vector<std::uint8_t> out;
  for (std::uint16_t w : words_) {
    out.push_back(static_cast<std::uint8_t>(w));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  return out;
}

std::vector<std::uint8_t> BuildStrHeader(std::uint16_t count, std::uint16_t quant, std::uint16_t version) {
  const std::uint16_t fields[4] = {count, 0x3800, quant, version};
  std::vector<std::uint8_t> out;
  for (std::uint16_t f : fields) {
    out.push_back(static_cast<std::uint8_t>(f));
    out.push_back(static_cast<std::uint8_t>(f >> 8));
  }
  return out;
}

// Writes the bitstream and the expected codes side by side, so each block adds matching entries to
// both. The header is built last, because its count depends on the finished code list.
StrFrame BuildStrFrameFromBlocks(const std::vector<StrBlockSpec>& blocks, int quant, int version) {
  StrFrame frame;
  StrBitWriter w;
  // One DC predictor each for Cr and Cb, and one shared by the four Y blocks. They start at 0 and
  // carry over from macroblock to macroblock for the whole frame.
  int predictor[3] = {0, 0, 0};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const StrBlockSpec& block = blocks[i];
    const int kind = static_cast<int>(i % 6);
    // Before version 3 the DC is stored whole as 10 bits of two's complement, so -1 becomes 0x3FF
    // and no predictor is involved.
    if (version < 3) {
      w.put(static_cast<std::uint32_t>(block.dc) & 0x3FFu, 10);
    } else {
      int& pred = predictor[kind >= 2 ? 2 : kind];
      if (block.dc % 4 != 0) throw std::invalid_argument("version 3 DC must be a multiple of 4");
      // The division is exact: the predictor is either 0 or an earlier DC that passed the same
      // check.
      const int diff = (block.dc - pred) / 4;
      // Size is the number of bits in the magnitude: 0 for no change, 3 for a difference of 5 or
      // -5.
      int size = 0;
      while ((std::abs(diff) >> size) != 0) ++size;
      put_dc_size(w, kind >= 2, size);
      // A negative difference is stored offset so that its top bit is 0: with size 3, 5 is written
      // as 101 and -5 as -5 + 8 - 1 = 2, or 010. Size 0 needs no further bits.
      if (size > 0)
        w.put(static_cast<std::uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), static_cast<unsigned>(size));
      pred = block.dc;
    }
    frame.codes.push_back(code_of(quant, block.dc));
    for (const auto& [run, level] : block.ac) {
      put_ac(w, run, level);
      frame.codes.push_back(code_of(run, level));
    }
    // The end-of-block code and its MDEC word; both are written even when the block has no AC
    // pairs.
    w.put_string("10");
    frame.codes.push_back(0xFE00);
  }
  // The count is in 32-bit words of two codes each, rounded up, so 5 codes count as 3. The check
  // must come before the cast to 16 bits, which would otherwise wrap.
  if ((frame.codes.size() + 1) / 2 > 0xFFFF) throw std::invalid_argument("frame too large for the header's count");
  const auto count = static_cast<std::uint16_t>((frame.codes.size() + 1) / 2);
  frame.bitstream = BuildStrHeader(count, static_cast<std::uint16_t>(quant), static_cast<std::uint16_t>(version));
  const std::vector<std::uint8_t> body = w.bytes();
  frame.bitstream.insert(frame.bitstream.end(), body.begin(), body.end());
  return frame;
}

StrFrame BuildStrFrame(const std::vector<std::uint8_t>& rgb, int width, int height, int quant, int version) {
  // The scale must fit six bits and is a divisor below, so 0 is refused. Width and height are
  // tested before their product is compared with the buffer size.
  if (quant < 1 || quant > 63 || width < 1 || height < 1 || rgb.size() != static_cast<std::size_t>(width * height * 3))
    throw std::invalid_argument("bad picture for the STR encoder");
  auto pixel = [&](int x, int y, int c) {
    x = std::min(x, width - 1);  // edge pixels repeat into a partial macroblock
    y = std::min(y, height - 1);
    return static_cast<double>(rgb[static_cast<std::size_t>((y * width + x) * 3 + c)]);
  };
  std::vector<StrBlockSpec> blocks;
  // Rounds up to whole macroblocks: a width of 20 gives 2 columns.
  const int columns = (width + 15) / 16;
  const int rows = (height + 15) / 16;
  // Macroblocks run down each column before moving right, so the column loop must stay outside.
  for (int mx = 0; mx < columns; ++mx) {
    for (int my = 0; my < rows; ++my) {
      // Must start at zero, because the chroma blocks are summed with +=.
      std::array<std::array<double, 64>, 6> samples{};
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          const double r = pixel(mx * 16 + x, my * 16 + y, 0);
          const double g = pixel(mx * 16 + x, my * 16 + y, 1);
          const double b = pixel(mx * 16 + x, my * 16 + y, 2);
          const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
          const double cb = -0.168736 * r - 0.331264 * g + 0.5 * b;
          const double cr = 0.5 * r - 0.418688 * g - 0.081312 * b;
          // Blocks 2 to 5 are top left, top right, bottom left and bottom right. Pixel (9, 3)
          // lands in block 3 at index 25, while its chroma goes to index 12.
          const int quadrant = 2 + (x >= 8 ? 1 : 0) + (y >= 8 ? 2 : 0);
          samples[static_cast<std::size_t>(quadrant)][static_cast<std::size_t>((y % 8) * 8 + x % 8)] = luma - 128;
          // Each chroma sample gathers a quarter from each of four pixels, which gives their
          // average.
          samples[0][static_cast<std::size_t>((y / 2) * 8 + x / 2)] += cr / 4;
          samples[1][static_cast<std::size_t>((y / 2) * 8 + x / 2)] += cb / 4;
        }
      }
      for (const auto& s : samples) {
        const std::array<double, 64> f = forward_dct(s);
        StrBlockSpec block;
        // Coefficient 0 decodes as DC * 2; version 3 keeps DC values on multiples of 4.
        block.dc = version < 3 ? static_cast<int>(std::lround(f[0] / 2)) : 4 * static_cast<int>(std::lround(f[0] / 8));
        // The upper limit in version 3 is 508, the highest multiple of 4 below 512; 511 would be
        // rejected by BuildStrFrameFromBlocks.
        block.dc = std::clamp(block.dc, -512, version < 3 ? 511 : 508);
        int run = 0;
        for (int p = 1; p < 64; ++p) {
          const int natural = kZigzag[static_cast<std::size_t>(p)];
          // With coefficient 100, matrix entry 16 and scale 2, the level is 800 / 32 = 25. The
          // clamp keeps it within the ten bits of a code word.
          const int level =
              std::clamp(static_cast<int>(std::lround(8 * f[static_cast<std::size_t>(natural)] /
                                                      (kQuant[static_cast<std::size_t>(natural)] * quant))),
                         -512, 511);
          if (level == 0) {
            ++run;
            continue;
          }
          // The run counts the zeros skipped since the last pair: levels 5, 0, 0, -1 become (0, 5)
          // and (2, -1). Zeros after the last pair are dropped, as the end-of-block code covers
          // them.
          block.ac.emplace_back(run, level);
          run = 0;
        }
        blocks.push_back(std::move(block));
      }
    }
  }
  return BuildStrFrameFromBlocks(blocks, quant, version);
}

}  // namespace kv::test
