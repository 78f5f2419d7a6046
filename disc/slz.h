// SLZ blocks: the 16-byte block header, block chains and the stored / LZ / LZ-with-fills decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::disc {

inline constexpr std::size_t kSlzHeaderBytes = 16;
inline constexpr std::uint8_t kSlzStored = 0;
inline constexpr std::uint8_t kSlzLz = 1;
inline constexpr std::uint8_t kSlzLzFills = 2;
/// Largest unpacked size accepted: four times the console's 2 MiB of main memory, which every block must fit.
inline constexpr std::uint32_t kSlzMaxUnpackedSize = 8u << 20;

/// A parsed block header.
struct SlzBlockHeader {
  std::uint64_t offset = 0;  // where the header lies in the data
  std::uint8_t type = 0;
  std::uint32_t packed_size = 0;
  std::uint32_t unpacked_size = 0;
  std::uint32_t next_offset = 0;  // from this header to the next one; 0 = last block
};

/// The header at `offset`, or nothing when 16 bytes are not there, the magic is not "SLZ" or the type is above 2.
[[nodiscard]] std::optional<SlzBlockHeader> slz_block_header(std::span<const std::uint8_t> data, std::uint64_t offset);

/// Walks the chain from block 0 at `offset` to block `n`; nothing when the chain ends or breaks first.
[[nodiscard]] std::optional<SlzBlockHeader> slz_find_block(std::span<const std::uint8_t> data, std::uint64_t offset,
                                                           std::uint32_t n);

/// Unpacks the block whose header is at `offset` into `out`; false with the error text set on damaged data.
bool slz_unpack_block(std::span<const std::uint8_t> data, std::uint64_t offset, std::vector<std::uint8_t>& out,
                      std::string* error = nullptr);

/// Decodes an LZ stream (with fills for type 2) into `out`, sized to `unpacked_size` first; false with the
/// error text set on damaged data.
bool slz_decode_lz(const std::uint8_t* input, std::size_t length, std::vector<std::uint8_t>& out,
                   std::uint32_t unpacked_size, bool fills, std::string* error = nullptr);

/// Block `n` of the chain starting at `offset`, unpacked; nothing with the error text set on failure.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> slz_load_entry(std::span<const std::uint8_t> data,
                                                                      std::uint64_t offset, std::uint32_t n,
                                                                      std::string* error = nullptr);

}  // namespace kv::disc
