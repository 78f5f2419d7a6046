// The movie decoder in its first, plain form: the reference the fast decoder must match byte for byte.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "psyq/mdec.h"
#include "psyq/mdec_tables.h"

namespace kv::psyq::reference {

/// Reads bits from consecutive little-endian 16-bit words, each from bit 15 down; past the data it reads zeros.
class RefBitReader {
 public:
  // Pairs bytes into words with the even-indexed byte low, so the bytes 0x02, 0x38 become 0x3802
  // and its top bit is the first one read.
  explicit RefBitReader(std::span<const std::uint8_t> data) : total_bits_(std::uint64_t{data.size()} * 8) {
    // An odd last byte gets a word of its own, and the four spare zero words let peek load four
    // words from any position inside the data.
    words_.assign((data.size() + 1) / 2 + 4, 0);
    for (std::size_t i = 0; i < data.size(); ++i)
      words_[i / 2] |= static_cast<std::uint16_t>(data[i] << ((i & 1u) != 0 ? 8 : 0));
  }
  void seek(std::uint64_t bit) { pos_ = bit; }
  [[nodiscard]] std::uint64_t position() const { return pos_; }
  [[nodiscard]] std::uint64_t total_bits() const { return total_bits_; }
  // Leaves the position alone. n must be 1 to 32: a count of 0 would shift by 64, which is
  // undefined, and after dropping up to 15 bits the window still holds 49.
  [[nodiscard]] std::uint32_t peek(unsigned n) const {
    const std::uint64_t w = pos_ >> 4;
    if (w + 4 > words_.size()) return 0;
    const std::uint64_t v = (std::uint64_t{words_[w]} << 48) | (std::uint64_t{words_[w + 1]} << 32) |
                            (std::uint64_t{words_[w + 2]} << 16) | words_[w + 3];
    return static_cast<std::uint32_t>((v << (pos_ & 15u)) >> (64 - n));
  }
  // Has no upper bound on purpose of use: the position may pass total_bits(), and decode_bitstream
  // detects an overrun by comparing the two.
  void skip(unsigned n) { pos_ += n; }
  std::uint32_t read(unsigned n) {
    const std::uint32_t v = peek(n);
    skip(n);
    return v;
  }

 private:
  std::vector<std::uint16_t> words_;
  std::uint64_t total_bits_;
  std::uint64_t pos_ = 0;
};

/// Code lookup by the next 16 (AC) or 8 (DC) bits, built from the code tables as the first decoder built it.
struct RefAc {
  unsigned length = 0;  // 0: no code has these leading bits
  MdecAcKind kind = MdecAcKind::kRunLevel;
  int run = 0;
  // A magnitude; the sign is a separate bit that decode_bitstream reads after the code.
  int level = 0;
};
struct RefLookup {
  std::vector<RefAc> ac = std::vector<RefAc>(std::size_t{1} << 16);
  // Each entry is {code length, size}, and a length of 0 means that no code has these leading
  // bits.
  std::array<std::pair<unsigned, unsigned>, 256> luma{};
  std::array<std::pair<unsigned, unsigned>, 256> chroma{};
};
inline const RefLookup& ref_lookup() {
  // Built once, on the first call, and shared by reference afterwards.
  static const RefLookup table = [] {
    RefLookup t;
    for (const MdecAcCode& c : kMdecAcCodes) {
      const unsigned spare = 16u - c.length;
      // A code fills every index that begins with its bits: "11" with 14 spare bits fills 0xC000
      // to 0xFFFF. The index is 32 bits wide because the end bound there is 0x10000. The codes
      // must be prefix-free, or one range would overwrite another.
      for (std::uint32_t i = std::uint32_t{c.code} << spare; i < (std::uint32_t{c.code} + 1) << spare; ++i)
        t.ac[i] = {c.length, c.kind, c.run, c.level};
    }
    auto fill_dc = [](auto& out, const std::array<MdecDcSizeCode, kMdecDcSizeCodes>& codes) {
      for (const MdecDcSizeCode& c : codes) {
        const unsigned spare = 8u - c.length;
        for (std::uint32_t i = std::uint32_t{c.code} << spare; i < (std::uint32_t{c.code} + 1) << spare; ++i)
          out[i] = {c.length, c.size};
      }
    };
    fill_dc(t.luma, kMdecDcSizeLuminance);
    fill_dc(t.chroma, kMdecDcSizeChrominance);
    return t;
  }();
  return table;
}

/// The codes of a frame bitstream, and whether it decoded; the same checks and partial results as the decoder.
inline bool decode_bitstream(std::span<const std::uint8_t> bitstream, int width, int height,
                             std::vector<std::uint16_t>& codes) {
  codes.clear();
  const std::optional<StrHeader> header = read_str_header(bitstream);
  if (!header) return false;
  if (header->version < 1 || header->version > 3) return false;
  if (header->quant_scale > 63) return false;
  if (width < 1 || width > kMdecMaxFrameSide || height < 1 || height > kMdecMaxFrameSide) return false;
  // Partly covered macroblocks count in full: 40 x 24 gives 3 x 2 macroblocks, so 36 blocks.
  const int blocks = 6 * ((width + 15) / 16) * ((height + 15) / 16);
  const auto scale_bits = static_cast<std::uint16_t>(header->quant_scale << 10);
  RefBitReader bits(bitstream);
  bits.seek(64);
  // One predictor each for blocks 0 and 1 of a macroblock and one shared by the other four. They
  // carry over from one macroblock to the next.
  int predictor[3] = {0, 0, 0};
  for (int block = 0; block < blocks; ++block) {
    const std::size_t block_start = codes.size();
    // Drops the codes of the unfinished block, so on failure the caller keeps just the complete
    // blocks before it.
    auto block_fail = [&] {
      codes.resize(block_start);
      return false;
    };
    const int kind = block % 6;
    int dc = 0;
    if (header->version < 3) {
      dc = static_cast<int>(bits.read(10));
    } else {
      const auto [length, size] = (kind >= 2 ? ref_lookup().luma : ref_lookup().chroma)[bits.peek(8)];
      if (length == 0) return block_fail();
      bits.skip(length);
      int diff = 0;
      if (size > 0) {
        const int v = static_cast<int>(bits.read(size));
        // A leading 1 bit means a positive difference, a leading 0 a negative one. With size 3,
        // the bits 101 give 5 and 010 give 2 - 8 + 1 = -5.
        diff = ((v >> (size - 1)) & 1) != 0 ? v : v - (1 << size) + 1;
      }
      int& pred = predictor[kind >= 2 ? 2 : kind];
      pred += diff * 4;
      // Checked before the value is masked to ten bits, where an out-of-range predictor would wrap
      // to a different DC.
      if (pred < -512 || pred > 511) return block_fail();
      dc = pred;
    }
    codes.push_back(static_cast<std::uint16_t>(scale_bits | (dc & 0x3FF)));
    int p = 0;
    while (true) {
      const RefAc entry = ref_lookup().ac[bits.peek(16)];
      if (entry.length == 0) return block_fail();
      bits.skip(entry.length);
      if (entry.kind == MdecAcKind::kEndOfBlock) {
        // Zeros read past the data can complete an end code: a final 1 bit followed by a padded 0
        // looks like "10". Only the position shows that the block was cut short.
        if (bits.position() > bits.total_bits()) return block_fail();
        codes.push_back(kMdecEndOfBlock);
        break;
      }
      std::uint16_t code = 0;
      int run = 0;
      if (entry.kind == MdecAcKind::kEscape) {
        // The 16 bits after an escape are already in output form, a 6-bit run above a 10-bit
        // signed level, so no sign bit follows.
        code = static_cast<std::uint16_t>(bits.read(16));
        run = code >> 10;
      } else {
        const bool negative = bits.read(1) != 0;
        const int level = negative ? -entry.level : entry.level;
        run = entry.run;
        code = static_cast<std::uint16_t>((run << 10) | (level & 0x3FF));
      }
      // p is the zigzag position of the latest coefficient, with the DC at 0. A run of 62 straight
      // after the DC reaches 63, the last position; a run of 63 fails.
      p += run + 1;
      if (p > 63) return block_fail();
      codes.push_back(code);
    }
  }
  return true;
}

using RefBlock = std::array<std::int32_t, 64>;

// Moves bit 9 up to the sign bit and shifts back down, so 0x3FF gives -1 and 0x200 gives -512.
inline int ref_sext10(std::uint16_t code) {
  return static_cast<int>(static_cast<std::uint32_t>(code & 0x3FFu) << 22) >> 22;
}

/// out[k][m] = (sum_c (sum_r T[r][k] C[r][c]) T[c][m] + 2^31) >> 32, skipping all-zero columns.
inline void inverse_dct(const RefBlock& coefficients, RefBlock& out) {
  const auto& T = kMdecIdctMatrix;
  // The first pass keeps its full 64-bit sums, so rounding happens once, at the end of the second
  // pass.
  std::array<std::int64_t, 64> t{};
  for (std::size_t c = 0; c < 8; ++c) {
    bool any = false;
    for (std::size_t r = 0; r < 8; ++r) any = any || coefficients[r * 8 + c] != 0;
    // Changes no result: t starts at zero, which is what an all-zero column would add.
    if (!any) continue;
    for (std::size_t k = 0; k < 8; ++k) {
      std::int64_t sum = 0;
      for (std::size_t r = 0; r < 8; ++r) sum += std::int64_t{T[r][k]} * coefficients[r * 8 + c];
      t[k * 8 + c] = sum;
    }
  }
  for (std::size_t k = 0; k < 8; ++k)
    for (std::size_t m = 0; m < 8; ++m) {
      std::int64_t sum = 0;
      for (std::size_t c = 0; c < 8; ++c) sum += t[k * 8 + c] * T[c][m];
      // Adding 2^31 rounds to nearest. A lone DC coefficient of 200 comes to about 24.999 and
      // gives 25, where the bare shift would give 24.
      out[k * 8 + m] = static_cast<std::int32_t>((sum + (std::int64_t{1} << 31)) >> 32);
    }
}

// Reads one block from pos and leaves pos after its end code. Fails when the codes run out before
// that end code or a run passes position 63; pos and the coefficients are then left partway.
inline bool decode_block(std::span<const std::uint16_t> codes, std::size_t& pos, RefBlock& coefficients) {
  coefficients.fill(0);
  while (pos < codes.size() && codes[pos] == kMdecEndOfBlock) ++pos;
  if (pos >= codes.size()) return false;
  const std::uint16_t dc = codes[pos++];
  // The DC is only doubled; the scale in its top six bits applies to the AC levels of this block.
  coefficients[0] = ref_sext10(dc) * 2;
  const int q = dc >> 10;
  int p = 0;
  while (true) {
    if (pos >= codes.size()) return false;
    const std::uint16_t code = codes[pos++];
    if (code == kMdecEndOfBlock) return true;
    p += (code >> 10) + 1;
    if (p > 63) return false;
    const std::size_t natural = kMdecZigzag[static_cast<std::size_t>(p)];
    // The shift floors, so halves round upwards: a product of 12 gives 2 and one of -12 gives -1.
    coefficients[natural] = (ref_sext10(code) * kMdecQuantTable[natural] * q + 4) >> 3;
  }
}

inline std::uint8_t clamp_channel(std::int64_t v) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

/// The pixels of MDEC codes (grey from the failing block on) and whether every block decoded.
inline bool decode_macroblocks(std::span<const std::uint16_t> codes, int width, int height,
                               std::vector<std::uint8_t>& rgb) {
  if (width < 1 || width > kMdecMaxFrameSide || height < 1 || height > kMdecMaxFrameSide) {
    rgb.clear();
    return false;
  }
  rgb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0);
  const int columns = (width + 15) / 16;
  const int rows = (height + 15) / 16;
  std::size_t pos = 0;
  // Once set, it stays set: no more codes are read, and zero samples, which come out as 128, fill
  // the remaining blocks. Blocks already decoded in the same macroblock are kept.
  bool failed = false;
  std::array<RefBlock, 6> samples{};
  RefBlock coefficients{};
  for (int index = 0; index < columns * rows; ++index) {
    for (std::size_t b = 0; b < 6; ++b) {
      if (!failed && !decode_block(codes, pos, coefficients)) failed = true;
      if (failed)
        samples[b].fill(0);
      else
        inverse_dct(coefficients, samples[b]);
    }
    // Macroblocks run down each column first. With three rows, index 4 is column 1, row 1.
    const int mx = index / rows, my = index % rows;
    for (int y = 0; y < 16; ++y) {
      const int py = my * 16 + y;
      if (py >= height) break;
      for (int x = 0; x < 16; ++x) {
        const int px = mx * 16 + x;
        if (px >= width) break;
        // One chroma sample covers 2 x 2 pixels: x 5, y 3 uses sample 1 * 8 + 2 = 10.
        const auto chroma_at = static_cast<std::size_t>((y / 2) * 8 + x / 2);
        const std::int64_t cr = samples[0][chroma_at];
        const std::int64_t cb = samples[1][chroma_at];
        // Samples 2 to 5 are the luma quadrants, left to right and then down: x 9, y 2 falls in
        // block 3.
        const auto quadrant = static_cast<std::size_t>(2 + (x >= 8 ? 1 : 0) + (y >= 8 ? 2 : 0));
        const std::int64_t luma = samples[quadrant][static_cast<std::size_t>((y % 8) * 8 + x % 8)] + 128;
        const std::size_t at =
            (static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + static_cast<std::size_t>(px)) * 3;
        rgb[at] = clamp_channel(luma + ((91893 * cr + 32768) >> 16));
        // Both chroma terms are summed before the one rounding. For cb -4 and cr -2 this adds 3,
        // while rounding each term alone would add 1 + 1.
        rgb[at + 1] = clamp_channel(luma + ((-22525 * cb - 46812 * cr + 32768) >> 16));
        rgb[at + 2] = clamp_channel(luma + ((116224 * cb + 32768) >> 16));
      }
    }
  }
  return !failed;
}

}  // namespace kv::psyq::reference
