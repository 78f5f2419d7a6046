// A test-side STR frame encoder: RGB pictures or explicit blocks to frame bitstreams and their expected codes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kv::test {

/// Writes bits into consecutive little-endian 16-bit words, each filled from bit 15 down.
class StrBitWriter {
 public:
  /// Appends the low `count` bits of `bits` (count 0-32), most significant first.
  void put(std::uint32_t bits, unsigned count);
  /// Appends a code written as a string of '0' and '1'.
  void put_string(const char* bits);
  /// The bytes so far, the last word padded with zero bits.
  [[nodiscard]] std::vector<std::uint8_t> bytes() const;

 private:
  std::vector<std::uint16_t> words_;
  unsigned used_ = 16;  // bits used in the last word
};

/// One 8x8 block as codes: its DC value (-512..511; a multiple of 4 in version 3) and AC (run, level) pairs.
struct StrBlockSpec {
  int dc = 0;
  std::vector<std::pair<int, int>> ac;
};

/// A frame bitstream (8-byte header, then the coded blocks) and the MDEC codes it stands for.
struct StrFrame {
  std::vector<std::uint8_t> bitstream;
  std::vector<std::uint16_t> codes;
};

/// The 8-byte header: count (32-bit words of codes), 0x3800, the quantisation scale and the version.
std::vector<std::uint8_t> BuildStrHeader(std::uint16_t count, std::uint16_t quant, std::uint16_t version);

/// Encodes blocks in frame order (Cr, Cb, Y1-Y4 per macroblock) with the MPEG-1 codes; pairs without a code
/// of their own use the escape.
StrFrame BuildStrFrameFromBlocks(const std::vector<StrBlockSpec>& blocks, int quant, int version);

/// Encodes an RGB picture (R, G, B bytes, rows top to bottom) of width x height: colour conversion, 2x2 chroma
/// averaging, a floating-point DCT and rounding quantisation at scale `quant` (1-63).
StrFrame BuildStrFrame(const std::vector<std::uint8_t>& rgb, int width, int height, int quant, int version);

}  // namespace kv::test
