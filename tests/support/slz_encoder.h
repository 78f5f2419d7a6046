// Test fixtures: an SLZ encoder that emits every block kind the decoder reads, and a hand-made stream writer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kv::test {

/// Writes an SLZ item stream by hand: literals, references, fills and the end mark, with the flag bytes
/// placed where the decoder takes them (a flag byte is opened only when an item needs a bit).
class SlzStreamWriter {
 public:
  /// A literal byte (flag 1).
  SlzStreamWriter& literal(std::uint8_t value);
  /// A back-reference: distance 0 to 4095, length 3 to 18 (type 2 streams: 3 to 17).
  SlzStreamWriter& reference(std::uint32_t distance, std::uint32_t length);
  /// A type-2 fill: 4 to 18 bytes as a short fill, 19 to 274 as a long fill.
  SlzStreamWriter& fill(std::uint8_t value, std::uint32_t count);
  /// The type-1 end mark (a reference of distance 0).
  SlzStreamWriter& end_mark();
  /// Raw bytes appended as they are (for damaged streams); no flag bit is taken.
  SlzStreamWriter& raw(std::span<const std::uint8_t> bytes);

  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const noexcept { return out_; }

 private:
  void flag(bool bit);

  std::vector<std::uint8_t> out_;
  std::size_t flag_at_ = 0;
  unsigned flag_bits_ = 8;  // bits used in the open flag byte; 8 = none open
};

/// A 16-byte SLZ block header.
std::vector<std::uint8_t> BuildSlzHeader(std::uint8_t type, std::uint32_t packed_size, std::uint32_t unpacked_size,
                                         std::uint32_t next_offset = 0);

/// The packed stream of `data`: type 1 (greedy LZ ending with the end mark) or type 2 (LZ with fills for runs,
/// no end mark). Type 0 gives the data itself.
std::vector<std::uint8_t> EncodeSlzStream(std::uint8_t type, std::span<const std::uint8_t> data);

/// A whole block (header and data) that unpacks to `data`: type 0 stored, 1 LZ, 2 LZ with fills.
std::vector<std::uint8_t> BuildSlzBlock(std::uint8_t type, std::span<const std::uint8_t> data,
                                        std::uint32_t next_offset = 0);

/// A chain of blocks: each block's next-block offset is set to the following block (0 for the last).
std::vector<std::uint8_t> BuildSlzChain(const std::vector<std::vector<std::uint8_t>>& blocks);

}  // namespace kv::test
