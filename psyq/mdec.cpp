// Movie decoding: the STR bitstream decoder, the macroblock decoder and the MDEC library calls.
#include "psyq/mdec.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "psyq/mdec_tables.h"
#include "runtime/base/bytes.h"

namespace kv::psyq {
namespace {

using kv::runtime::load_u16le;

constexpr int kBlocksPerMacroblock = 6;
constexpr std::size_t kMacroblocksPerFeedBatch = 256;  // 256 x 16 rows = 4,096, the largest height decoded

// ---- Bit reader ----

/// Reads bits from consecutive little-endian 16-bit words, each from bit 15 down; past the data it reads zeros.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data) : total_bits_(std::uint64_t{data.size()} * 8) {
    // Four zero words of padding let a peek fetch four words at a time without a bounds test.
    words_.assign((data.size() + 1) / 2 + 4, 0);
    for (std::size_t i = 0; i < data.size(); ++i)
      words_[i / 2] |= static_cast<std::uint16_t>(data[i] << ((i & 1u) != 0 ? 8 : 0));
  }

  void seek(std::uint64_t bit) { pos_ = bit; }
  [[nodiscard]] std::uint64_t position() const { return pos_; }
  [[nodiscard]] std::uint64_t total_bits() const { return total_bits_; }

  /// The next n bits (1-32) without consuming them.
  [[nodiscard]] std::uint32_t peek(unsigned n) const {
    const std::uint64_t w = pos_ >> 4;
    if (w + 4 > words_.size()) return 0;  // wholly past the data
    const std::uint64_t v = (std::uint64_t{words_[w]} << 48) | (std::uint64_t{words_[w + 1]} << 32) |
                            (std::uint64_t{words_[w + 2]} << 16) | words_[w + 3];
    return static_cast<std::uint32_t>((v << (pos_ & 15u)) >> (64 - n));
  }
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

// ---- Code lookup tables ----

struct AcEntry {
  std::uint8_t length = 0;  // 0: no code has these leading bits
  MdecAcKind kind = MdecAcKind::kRunLevel;
  std::uint8_t run = 0;
  std::uint8_t level = 0;
};

struct DcEntry {
  std::uint8_t length = 0;
  std::uint8_t size = 0;
};

struct Lookup {
  std::vector<AcEntry> ac = std::vector<AcEntry>(std::size_t{1} << 16);  // by the next 16 bits
  std::array<DcEntry, 256> luma{};                                       // by the next 8 bits
  std::array<DcEntry, 256> chroma{};
};

const Lookup& lookup() {
  static const Lookup table = [] {
    Lookup t;
    for (const MdecAcCode& c : kMdecAcCodes) {
      const unsigned spare = 16u - c.length;
      for (std::uint32_t i = std::uint32_t{c.code} << spare; i < (std::uint32_t{c.code} + 1) << spare; ++i)
        t.ac[i] = {c.length, c.kind, c.run, c.level};
    }
    auto fill_dc = [](std::array<DcEntry, 256>& out, const std::array<MdecDcSizeCode, kMdecDcSizeCodes>& codes) {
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

int sext10(std::uint16_t code) { return static_cast<int>(static_cast<std::uint32_t>(code & 0x3FFu) << 22) >> 22; }

bool frame_size_ok(int width, int height) {
  return width >= 1 && width <= kMdecMaxFrameSide && height >= 1 && height <= kMdecMaxFrameSide;
}

// ---- Inverse DCT and colour ----

using Block = std::array<std::int32_t, 64>;

/// A block's non-zero coefficients: row-major positions (distinct, as the scan positions only grow) and values.
struct Coefficients {
  std::array<std::uint8_t, 64> at{};
  std::array<std::int32_t, 64> value{};
  int count = 0;
};

/// (sum + 2^31) >> 32: the inverse transform's final rounding.
std::int32_t round_out(std::int64_t sum) { return static_cast<std::int32_t>((sum + (std::int64_t{1} << 31)) >> 32); }

/// out[k][m] = (sum_c (sum_r T[r][k] C[r][c]) T[c][m] + 2^31) >> 32, the terms of zero coefficients left out.
/// The integer sums are exact (at most about 2^55), so leaving out zero terms and grouping the others does not
/// change them. The matrix's columns mirror: T[c][7-m] is T[c][m] for even c and -T[c][m] - 1 for odd c (the
/// floor of a negated cosine), so out[k][7-m] = even sum - odd sum - (sum of the odd-column t values), and only
/// half of the second pass's products are needed.
void inverse_dct(const Coefficients& coefficients, Block& out) {
  const auto& T = kMdecIdctMatrix;
  std::array<std::array<std::int64_t, 8>, 8> t;  // t[c][k]: the first pass, by column
  unsigned columns = 0;
  for (int i = 0; i < coefficients.count; ++i) {
    const unsigned at = coefficients.at[static_cast<std::size_t>(i)];
    const std::int64_t v = coefficients.value[static_cast<std::size_t>(i)];
    const std::size_t r = at >> 3, c = at & 7u;
    if ((columns & (1u << c)) == 0) {
      columns |= 1u << c;
      t[c].fill(0);
    }
    for (std::size_t k = 0; k < 8; ++k) t[c][k] += T[r][k] * v;
  }
  // The used columns, even and odd apart, so the second pass keeps its sums in registers.
  std::array<std::uint8_t, 4> even_columns{}, odd_columns{};
  int evens = 0, odds = 0;
  for (unsigned rest = columns; rest != 0; rest &= rest - 1) {
    const auto c = static_cast<std::uint8_t>(std::countr_zero(rest));
    if ((c & 1u) != 0)
      odd_columns[static_cast<std::size_t>(odds++)] = c;
    else
      even_columns[static_cast<std::size_t>(evens++)] = c;
  }
  for (std::size_t k = 0; k < 8; ++k) {
    std::int64_t e0 = 0, e1 = 0, e2 = 0, e3 = 0;
    for (int i = 0; i < evens; ++i) {
      const std::size_t c = even_columns[static_cast<std::size_t>(i)];
      const std::int64_t v = t[c][k];
      e0 += v * T[c][0];
      e1 += v * T[c][1];
      e2 += v * T[c][2];
      e3 += v * T[c][3];
    }
    std::int64_t o0 = 0, o1 = 0, o2 = 0, o3 = 0, odd_sum = 0;
    for (int i = 0; i < odds; ++i) {
      const std::size_t c = odd_columns[static_cast<std::size_t>(i)];
      const std::int64_t v = t[c][k];
      o0 += v * T[c][0];
      o1 += v * T[c][1];
      o2 += v * T[c][2];
      o3 += v * T[c][3];
      odd_sum += v;
    }
    std::int32_t* row = out.data() + k * 8;
    row[0] = round_out(e0 + o0);
    row[1] = round_out(e1 + o1);
    row[2] = round_out(e2 + o2);
    row[3] = round_out(e3 + o3);
    row[4] = round_out(e3 - o3 - odd_sum);
    row[5] = round_out(e2 - o2 - odd_sum);
    row[6] = round_out(e1 - o1 - odd_sum);
    row[7] = round_out(e0 - o0 - odd_sum);
  }
}

/// The colour conversion of one pixel: luma is the sample + 128; Cr and Cb scaled by the fixed factors, rounded.
template <typename Int>
void put_pixel(Int luma, Int cr, Int cb, std::uint8_t* out) {
  auto clamp = [](Int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  out[0] = clamp(luma + ((91893 * cr + 32768) >> 16));
  out[1] = clamp(luma + ((-22525 * cb - 46812 * cr + 32768) >> 16));
  out[2] = clamp(luma + ((116224 * cb + 32768) >> 16));
}

/// Samples from -2^13 to 2^13 - 1 keep every product and sum of the colour conversion inside 31 bits
/// (116224 * 2^13 is under 2^30), so 32-bit arithmetic gives what 64-bit gives.
constexpr std::int32_t kNarrowSampleLimit = 1 << 13;

/// True when every sample is narrow: each is offset into 0 to 2^14 - 1, where the OR of all stays below 2^14
/// exactly when every one does (a loop without compares, which vectorises).
bool all_narrow(const std::array<Block, kBlocksPerMacroblock>& samples) {
  std::uint32_t any = 0;
  for (const Block& b : samples)
    for (std::int32_t v : b) any |= static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(kNarrowSampleLimit);
  return any < 2u * static_cast<std::uint32_t>(kNarrowSampleLimit);
}

bool& plain_colour_forced() {
  static bool forced = false;
  return forced;
}

#if defined(__SSE2__)
/// Eight pixels of one row of a luma block (and the four chroma samples they share) to 24 RGB bytes, for
/// narrow samples. Each term is built from 16 x 16-bit multiply-adds whose 32-bit sums are exact:
/// 91893 cr + 32768 = 32767 cr + 32767 cr + (26359 cr + 2 * 16384); -22525 cb - 46812 cr + 32768 =
/// (-22525 cb - 23406 cr) + (-23406 cr + 2 * 16384); (116224 cb + 32768) >> 16 = (58112 cb + 16384) >> 15.
/// The two saturating packs clamp to 0-255 as the plain code does.
void put_eight_sse2(const std::int32_t* luma, const std::int32_t* cr, const std::int32_t* cb, std::uint8_t* out) {
  const __m128i cr4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr));
  const __m128i cb4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb));
  const __m128i crw = _mm_packs_epi32(cr4, cr4);
  const __m128i cbw = _mm_packs_epi32(cb4, cb4);
  const __m128i crd = _mm_unpacklo_epi16(crw, crw);  // the chroma sample of each of the eight pixels
  const __m128i cbd = _mm_unpacklo_epi16(cbw, cbw);
  const __m128i two = _mm_set1_epi16(2);
  const __m128i k_r1 = _mm_set1_epi16(32767);
  const __m128i k_r2 = _mm_setr_epi16(26359, 16384, 26359, 16384, 26359, 16384, 26359, 16384);
  const __m128i k_g1 = _mm_setr_epi16(-22525, -23406, -22525, -23406, -22525, -23406, -22525, -23406);
  const __m128i k_g2 = _mm_setr_epi16(-23406, 16384, -23406, 16384, -23406, 16384, -23406, 16384);
  const __m128i k_b = _mm_set1_epi16(29056);
  const __m128i half_b = _mm_set1_epi32(16384);
  const __m128i offset = _mm_set1_epi32(128);
  __m128i r[2], g[2], b[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i crcr = h == 0 ? _mm_unpacklo_epi16(crd, crd) : _mm_unpackhi_epi16(crd, crd);
    const __m128i cr2 = h == 0 ? _mm_unpacklo_epi16(crd, two) : _mm_unpackhi_epi16(crd, two);
    const __m128i cbcr = h == 0 ? _mm_unpacklo_epi16(cbd, crd) : _mm_unpackhi_epi16(cbd, crd);
    const __m128i cbcb = h == 0 ? _mm_unpacklo_epi16(cbd, cbd) : _mm_unpackhi_epi16(cbd, cbd);
    const __m128i y = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 4 * h)), offset);
    r[h] = _mm_add_epi32(y, _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(crcr, k_r1), _mm_madd_epi16(cr2, k_r2)), 16));
    g[h] = _mm_add_epi32(y, _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cbcr, k_g1), _mm_madd_epi16(cr2, k_g2)), 16));
    b[h] = _mm_add_epi32(y, _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cbcb, k_b), half_b), 15));
  }
  const __m128i rg = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(g[0], g[1]));
  const __m128i bb = _mm_packus_epi16(_mm_packs_epi32(b[0], b[1]), _mm_packs_epi32(b[0], b[1]));
  alignas(16) std::uint8_t planes[32];
  _mm_store_si128(reinterpret_cast<__m128i*>(planes), rg);
  _mm_store_si128(reinterpret_cast<__m128i*>(planes + 16), bb);
  for (int x = 0; x < 8; ++x) {
    out[3 * x] = planes[x];
    out[3 * x + 1] = planes[8 + x];
    out[3 * x + 2] = planes[16 + x];
  }
}
#endif

/// Writes one macroblock's pixels (blocks Cr, Cb, Y1-Y4 as samples) at macroblock column mx, row my.
void put_macroblock(const std::array<Block, kBlocksPerMacroblock>& samples, int mx, int my, int width, int height,
                    std::vector<std::uint8_t>& rgb) {
  const bool narrow = all_narrow(samples);
#if defined(__SSE2__)
  const bool wide_units = narrow && !plain_colour_forced();
#endif
  const int rows = std::min(16, height - my * 16);
  const int columns = std::min(16, width - mx * 16);
  for (int y = 0; y < rows; ++y) {
    const std::size_t py = static_cast<std::size_t>(my * 16 + y);
    std::uint8_t* line =
        rgb.data() + (py * static_cast<std::size_t>(width) + static_cast<std::size_t>(mx) * 16) * 3;
    const std::int32_t* cr = samples[0].data() + (y / 2) * 8;
    const std::int32_t* cb = samples[1].data() + (y / 2) * 8;
    for (int half = 0; half < 2; ++half) {
      const std::int32_t* luma = samples[static_cast<std::size_t>(2 + half + (y >= 8 ? 2 : 0))].data() + (y % 8) * 8;
      const int count = std::min(8, columns - half * 8);
      std::uint8_t* out = line + static_cast<std::size_t>(half) * 24;
#if defined(__SSE2__)
      if (wide_units && count == 8) {
        put_eight_sse2(luma, cr + half * 4, cb + half * 4, out);
        continue;
      }
#endif
      for (int x = 0; x < count; ++x) {
        const int c = half * 4 + x / 2;
        if (narrow)
          put_pixel<std::int32_t>(luma[x] + 128, cr[c], cb[c], out + 3 * x);
        else
          put_pixel<std::int64_t>(std::int64_t{luma[x]} + 128, cr[c], cb[c], out + 3 * x);
      }
    }
  }
}

/// Reads one block's codes from `codes` at `pos` into its non-zero coefficients; false when the codes end or
/// overflow (the coefficients then do not matter).
bool decode_rle_block(std::span<const std::uint16_t> codes, std::size_t& pos, Coefficients& coefficients) {
  coefficients.count = 0;
  while (pos < codes.size() && codes[pos] == kMdecEndOfBlock) ++pos;
  if (pos >= codes.size()) return false;
  const std::uint16_t dc = codes[pos++];
  auto add = [&](std::size_t natural, std::int32_t value) {
    if (value == 0) return;
    const auto i = static_cast<std::size_t>(coefficients.count++);
    coefficients.at[i] = static_cast<std::uint8_t>(natural);
    coefficients.value[i] = value;
  };
  add(0, sext10(dc) * 2);
  const int q = dc >> 10;
  int p = 0;
  while (true) {
    if (pos >= codes.size()) return false;
    const std::uint16_t code = codes[pos++];
    if (code == kMdecEndOfBlock) return true;
    p += (code >> 10) + 1;
    if (p > 63) return false;
    const std::size_t natural = kMdecZigzag[static_cast<std::size_t>(p)];
    add(natural, (sext10(code) * kMdecQuantTable[natural] * q + 4) >> 3);
  }
}

// ---- Library state ----

struct MdecLibrary {
  std::vector<std::uint8_t> store;
  std::size_t read_pos = 0;
  MdecCallback callback = nullptr;
  std::uint32_t limit = 0xFFFFFF;
};
MdecLibrary& library() {
  static MdecLibrary state;
  return state;
}

}  // namespace

// ---- Bitstream ----

std::optional<StrHeader> read_str_header(std::span<const std::uint8_t> bitstream) {
  if (bitstream.size() < 8) return std::nullopt;
  StrHeader h;
  h.count = *load_u16le(bitstream, 0);
  h.marker = *load_u16le(bitstream, 2);
  h.quant_scale = *load_u16le(bitstream, 4);
  h.version = *load_u16le(bitstream, 6);
  if (h.marker != kStrMarker) return std::nullopt;
  return h;
}

bool decode_str_bitstream(std::span<const std::uint8_t> bitstream, int width, int height,
                          std::vector<std::uint16_t>& codes, std::string* error) {
  codes.clear();
  auto fail = [&](const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
  };
  const std::optional<StrHeader> header = read_str_header(bitstream);
  if (!header) return fail("not an STR bitstream (no 0x3800 header)");
  if (header->version < 1 || header->version > 3)
    return fail("unsupported bitstream version " + std::to_string(header->version));
  if (header->quant_scale > 63) return fail("quantisation scale out of range");
  if (!frame_size_ok(width, height)) return fail("bad frame size");

  const Lookup& table = lookup();
  const int blocks = kBlocksPerMacroblock * ((width + 15) / 16) * ((height + 15) / 16);
  const auto scale_bits = static_cast<std::uint16_t>(header->quant_scale << 10);
  // A block is at most 65 codes (DC, 63 AC, end of block): the header's count is trusted no further than that.
  codes.reserve(std::min(std::size_t{header->count} * 2, static_cast<std::size_t>(blocks) * 65));
  BitReader bits(bitstream);
  bits.seek(64);
  int predictor[3] = {0, 0, 0};  // Cr, Cb, Y (shared by the four Y blocks)

  for (int block = 0; block < blocks; ++block) {
    const std::size_t block_start = codes.size();
    auto block_fail = [&](const char* what) {
      codes.resize(block_start);
      return fail(std::string(what) + " in macroblock " + std::to_string(block / 6) + " block " +
                  std::to_string(block % 6));
    };
    const int kind = block % 6;
    int dc = 0;
    if (header->version < 3) {
      dc = static_cast<int>(bits.read(10));
    } else {
      const DcEntry entry = (kind >= 2 ? table.luma : table.chroma)[bits.peek(8)];
      if (entry.length == 0) return block_fail("bad DC");
      bits.skip(entry.length);
      int diff = 0;
      if (entry.size > 0) {
        const int v = static_cast<int>(bits.read(entry.size));
        diff = ((v >> (entry.size - 1)) & 1) != 0 ? v : v - (1 << entry.size) + 1;
      }
      int& pred = predictor[kind >= 2 ? 2 : kind];
      pred += diff * 4;
      if (pred < -512 || pred > 511) return block_fail("bad DC");
      dc = pred;
    }
    // At scale 63 a DC of -512 (10 bits 0x200) would give the code 0xFE00, which the MDEC reads before a block
    // as padding, so the blocks after it would shift. The nearest DC the codes can carry, -511, stands for it;
    // the version 3 predictor keeps the value the bitstream gave.
    int dc_bits = dc & 0x3FF;
    if (header->quant_scale == 63 && dc_bits == 0x200) dc_bits = 0x201;
    codes.push_back(static_cast<std::uint16_t>(scale_bits | dc_bits));

    int p = 0;
    while (true) {
      const AcEntry entry = table.ac[bits.peek(16)];
      if (entry.length == 0) return block_fail("unknown AC code");
      bits.skip(entry.length);
      if (entry.kind == MdecAcKind::kEndOfBlock) {
        if (bits.position() > bits.total_bits()) return block_fail("bitstream ends");
        codes.push_back(kMdecEndOfBlock);
        break;
      }
      std::uint16_t code = 0;
      int run = 0;
      if (entry.kind == MdecAcKind::kEscape) {
        code = static_cast<std::uint16_t>(bits.read(16));
        run = code >> 10;
      } else {
        const bool negative = bits.read(1) != 0;
        const int level = negative ? -static_cast<int>(entry.level) : entry.level;
        run = entry.run;
        code = static_cast<std::uint16_t>((run << 10) | (level & 0x3FF));
      }
      p += run + 1;
      if (p > 63) return block_fail("AC run past the end of the block");
      codes.push_back(code);
    }
  }
  return true;
}

// ---- Macroblocks ----

bool mdec_decode_macroblocks(std::span<const std::uint16_t> codes, int width, int height,
                             std::vector<std::uint8_t>& rgb, std::string* error) {
  if (!frame_size_ok(width, height)) {
    rgb.clear();
    if (error != nullptr) *error = "bad frame size";
    return false;
  }
  // Every pixel belongs to a macroblock and is written below, so the image needs no clearing first.
  rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  const int columns = (width + 15) / 16;
  const int rows = (height + 15) / 16;
  std::size_t pos = 0;
  bool failed = false;
  std::array<Block, kBlocksPerMacroblock> samples{};
  Coefficients coefficients;
  for (int index = 0; index < columns * rows; ++index) {
    for (std::size_t b = 0; b < kBlocksPerMacroblock; ++b) {
      if (!failed && !decode_rle_block(codes, pos, coefficients)) {
        failed = true;
        if (error != nullptr) *error = "MDEC codes end or overflow in macroblock " + std::to_string(index);
      }
      // From the failing block on, blocks are zero: mid grey once coloured.
      if (failed)
        samples[b].fill(0);
      else
        inverse_dct(coefficients, samples[b]);
    }
    put_macroblock(samples, index / rows, index % rows, width, height, rgb);
  }
  return !failed;
}

bool decode_str_frame_rgb(std::span<const std::uint8_t> bitstream, int width, int height,
                          std::vector<std::uint8_t>& rgb, std::string* error) {
  std::vector<std::uint16_t> codes;
  std::string first;
  const bool bits_ok = decode_str_bitstream(bitstream, width, height, codes, &first);
  std::string second;
  const bool blocks_ok = mdec_decode_macroblocks(codes, width, height, rgb, &second);
  if (error != nullptr) {
    if (!bits_ok)
      *error = first;
    else if (!blocks_ok)
      *error = second;
  }
  return bits_ok && blocks_ok;
}

std::optional<std::vector<std::uint8_t>> decode_str_frame_image(std::span<const std::uint8_t> bitstream, int width,
                                                                int height, std::string* error) {
  std::vector<std::uint8_t> rgb;
  if (!decode_str_frame_rgb(bitstream, width, height, rgb, error)) return std::nullopt;
  return rgb;
}

std::size_t rgb24_to_rgb15(std::span<const std::uint8_t> rgb, std::span<std::uint16_t> destination, bool mask) {
  const std::size_t count = std::min(destination.size(), rgb.size() / 3);
  auto five = [](std::uint8_t v) { return v > 251 ? 31u : static_cast<unsigned>((v + 4) >> 3); };
  for (std::size_t i = 0; i < count; ++i) {
    destination[i] = static_cast<std::uint16_t>(five(rgb[3 * i]) | (five(rgb[3 * i + 1]) << 5) |
                                                (five(rgb[3 * i + 2]) << 10) | (mask ? 0x8000u : 0u));
  }
  return count;
}

// ---- Library calls ----

void mdec_reset(int mode) {
  if (mode != 0 && mode != 1) return;
  library().store.clear();
  library().read_pos = 0;
}

std::uint32_t mdec_frame_word(std::span<const std::uint8_t> bitstream) { return load_u16le(bitstream, 0).value_or(0); }

std::uint32_t mdec_set_limit(int n) {
  const std::uint32_t previous = library().limit;
  library().limit = n < 2 ? 0xFFFFFFu : static_cast<std::uint32_t>(n) * 2u;
  return previous;
}

int mdec_decode_frame(std::span<const std::uint8_t> bitstream, std::span<std::uint32_t> buffer, int width, int height) {
  if (bitstream.empty() || buffer.empty()) return 0;
  std::vector<std::uint16_t> codes;
  (void)decode_str_bitstream(bitstream, width, height, codes, nullptr);
  // The header word is read only as far as the data goes; missing bytes read as zero.
  std::uint32_t header = 0;
  for (std::size_t i = 0; i < 4 && i < bitstream.size(); ++i) header |= std::uint32_t{bitstream[i]} << (8 * i);
  const std::uint32_t count = header & 0xFFFFu;
  const auto room = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size() - 1, 0xFFFF));
  const std::uint32_t n = std::min(count, room);
  // When the capacity cuts the codes short the header says so, so a feed never reads past them.
  if (n < count) header = (header & 0xFFFF0000u) | n;
  buffer[0] = header;
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::size_t a = 2 * std::size_t{j};
    const std::uint16_t lo = a < codes.size() ? codes[a] : kMdecEndOfBlock;
    const std::uint16_t hi = a + 1 < codes.size() ? codes[a + 1] : kMdecEndOfBlock;
    buffer[1 + j] = lo | (std::uint32_t{hi} << 16);
  }
  return 0;
}

void mdec_feed(std::span<std::uint32_t> buffer, int mode) {
  if (buffer.empty()) return;
  std::uint32_t header = buffer[0];
  if ((mode & 1) != 0)
    header &= ~(1u << 27);
  else
    header |= 1u << 27;
  const bool mask = (mode & 2) != 0;
  if (mask)
    header |= 1u << 25;
  else
    header &= ~(1u << 25);
  buffer[0] = header;

  // The count is trusted only as far as the buffer goes.
  const std::size_t words = std::min<std::size_t>(header & 0xFFFFu, buffer.size() - 1);
  std::vector<std::uint16_t> codes(words * 2);
  for (std::size_t j = 0; j < words; ++j) {
    codes[2 * j] = static_cast<std::uint16_t>(buffer[1 + j]);
    codes[2 * j + 1] = static_cast<std::uint16_t>(buffer[1 + j] >> 16);
  }

  // Ends of the complete macroblocks: six blocks, each a first code and codes up to a 0xFE00.
  std::vector<std::size_t> ends;
  for (std::size_t i = 0;;) {
    int blocks = 0;
    while (blocks < kBlocksPerMacroblock) {
      while (i < codes.size() && codes[i] == kMdecEndOfBlock) ++i;
      if (i >= codes.size()) break;
      ++i;
      while (i < codes.size() && codes[i] != kMdecEndOfBlock) ++i;
      if (i >= codes.size()) break;
      ++i;
      ++blocks;
    }
    if (blocks < kBlocksPerMacroblock) break;
    ends.push_back(i);
  }

  std::vector<std::uint8_t> rgb_store;
  std::vector<std::uint8_t> batch;
  std::size_t begin = 0;
  for (std::size_t first = 0; first < ends.size(); first += kMacroblocksPerFeedBatch) {
    const std::size_t count = std::min(kMacroblocksPerFeedBatch, ends.size() - first);
    const std::size_t end = ends[first + count - 1];
    // A failing batch leaves its grey pixels and does not stop the later batches.
    (void)mdec_decode_macroblocks(std::span<const std::uint16_t>(codes).subspan(begin, end - begin), 16,
                                  16 * static_cast<int>(count), batch, nullptr);
    rgb_store.insert(rgb_store.end(), batch.begin(), batch.end());
    begin = end;
  }

  MdecLibrary& lib = library();
  if (((header >> 27) & 3u) == 2u) {
    lib.store = std::move(rgb_store);
  } else {
    std::vector<std::uint16_t> pixels(rgb_store.size() / 3);
    rgb24_to_rgb15(rgb_store, pixels, mask);
    lib.store.assign(pixels.size() * 2, 0);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      lib.store[2 * i] = static_cast<std::uint8_t>(pixels[i]);
      lib.store[2 * i + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
    }
  }
  lib.read_pos = 0;
}

void mdec_read(std::span<std::uint32_t> destination, int size_words) {
  MdecLibrary& lib = library();
  // A negative size counts as 0, and no more words are written than the destination holds.
  const std::size_t words =
      std::min<std::size_t>(size_words < 0 ? 0 : static_cast<std::size_t>(size_words), destination.size());
  const std::size_t left = lib.store.size() - lib.read_pos;
  const std::size_t copied = std::min(words * 4, left);
  for (std::size_t j = 0; j < words; ++j) {
    std::uint32_t word = 0;
    for (std::size_t b = 0; b < 4; ++b) {
      const std::size_t k = 4 * j + b;
      if (k < copied) word |= std::uint32_t{lib.store[lib.read_pos + k]} << (8 * b);
    }
    destination[j] = word;
  }
  lib.read_pos += copied;
  if (lib.callback != nullptr) lib.callback();
}

int mdec_set_callback(MdecCallback callback) {
  library().callback = callback;
  return 0;
}

std::span<const std::uint8_t> mdec_output_store() { return library().store; }

bool mdec_force_plain_colour(bool plain) {
  const bool previous = plain_colour_forced();
  plain_colour_forced() = plain;
  return previous;
}

void mdec_library_reset() { library() = MdecLibrary{}; }

}  // namespace kv::psyq
