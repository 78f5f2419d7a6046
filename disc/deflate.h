// The system's deflate compressor (zlib stream of dynamic-Huffman blocks) and its Adler-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::disc {

/// One LZ77 token: a literal (byte value, distance 0) or a match (length 3..258, distance 1..32768).
struct DeflateToken {
  std::uint16_t litlen = 0;
  std::uint16_t dist = 0;
};

/// Collects bits least significant first and moves whole bytes to the output at once.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) noexcept : out_(out) {}
  /// Appends the low `count` bits of `bits` (count 0..32).
  void put(std::uint32_t bits, int count);
  /// Writes the last partial byte with zero bits above.
  void flush();

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t buffer_ = 0;
  int count_ = 0;
};

/// The Adler-32 of `data` continued from `adler` (1 for nothing yet).
[[nodiscard]] std::uint32_t adler32_update(std::span<const std::uint8_t> data, std::uint32_t adler = 1) noexcept;

/// The zlib stream (header 78 9C, dynamic blocks, Adler-32) of the input; equal input gives equal bytes.
[[nodiscard]] std::vector<std::uint8_t> deflate_compress(std::span<const std::uint8_t> bytes);

/// Writes one dynamic-Huffman block holding the tokens and the end-of-block code.
void write_dynamic_block(BitWriter& writer, std::span<const DeflateToken> tokens, bool final);

/// Code lengths of at most `limit` bits for the frequencies; unused symbols get 0, one used symbol gets 1.
[[nodiscard]] std::vector<std::uint8_t> build_code_lengths(std::span<const std::uint32_t> frequencies, int limit = 15);

/// The canonical codes of the lengths, each bit-reversed within its length; 0 for length 0.
[[nodiscard]] std::vector<std::uint16_t> canonical_codes(std::span<const std::uint8_t> lengths);

}  // namespace kv::disc
