// SLZ blocks: the 16-byte block header, block chains and the stored / LZ / LZ-with-fills decoders.
#include "disc/slz.h"

#include <algorithm>
#include <cstring>

#include "runtime/base/bytes.h"
#include "runtime/base/error_text.h"

namespace kv::disc {
namespace {

// The most output one input byte can give: a reference turns 2 bytes into 18, a long fill (type 2) 3 into 274.
constexpr std::uint64_t kMaxReferenceRatio = 9;
constexpr std::uint64_t kMaxFillRatio = 92;

using runtime::fail;

}  // namespace

std::optional<SlzBlockHeader> slz_block_header(std::span<const std::uint8_t> data, std::uint64_t offset) {
  if (offset > data.size()) return std::nullopt;
  auto head = kv::runtime::sub_span(data, static_cast<std::size_t>(offset), kSlzHeaderBytes);
  if (!head) return std::nullopt;
  const auto h = *head;
  if (h[0] != 'S' || h[1] != 'L' || h[2] != 'Z' || h[3] > kSlzLzFills) return std::nullopt;
  SlzBlockHeader header;
  header.offset = offset;
  header.type = h[3];
  header.packed_size = *kv::runtime::load_u32le(h, 4);
  header.unpacked_size = *kv::runtime::load_u32le(h, 8);
  header.next_offset = *kv::runtime::load_u32le(h, 12);
  return header;
}

std::optional<SlzBlockHeader> slz_find_block(std::span<const std::uint8_t> data, std::uint64_t offset,
                                             std::uint32_t n) {
  std::optional<SlzBlockHeader> header = slz_block_header(data, offset);
  // Every step moves forward by a non-zero offset, so the walk ends within the data's length.
  for (std::uint32_t step = 0; header && step < n; ++step) {
    if (header->next_offset == 0) return std::nullopt;
    header = slz_block_header(data, header->offset + header->next_offset);
  }
  return header;
}

bool slz_decode_lz(const std::uint8_t* input, std::size_t length, std::vector<std::uint8_t>& out,
                   std::uint32_t unpacked_size, bool fills, std::string* error) {
  out.clear();
  if (unpacked_size > kSlzMaxUnpackedSize) return fail(error, "SLZ: unpacked size is too large");
  // The size comes from the data: allocate up front no more than the input can write. A type-2 claim beyond
  // that runs out of input and fails below; a type-1 stream that ends early gets its zero tail at the end.
  const std::uint64_t ratio = fills ? kMaxFillRatio : kMaxReferenceRatio;
  out.assign(static_cast<std::size_t>(std::min<std::uint64_t>(unpacked_size, length * ratio)), 0);

  std::size_t p = 0;
  std::size_t i = 0;
  unsigned flags = 0;
  unsigned bits = 0;
  auto ensure = [&out](std::size_t end) {
    if (end > out.size()) out.resize(std::max(end, out.size() + out.size() / 2), 0);
  };
  for (;;) {
    if (fills && i >= unpacked_size) break;
    if (bits == 0) {
      if (p >= length) return fail(error, "SLZ: input ended inside the stream");
      flags = input[p++];
      bits = 8;
    }
    const bool literal = (flags & 1u) != 0;
    flags >>= 1;
    --bits;
    if (literal) {
      if (p >= length) return fail(error, "SLZ: input ended inside a literal");
      ensure(i + 1);
      out[i++] = input[p++];
      continue;
    }
    if (length - p < 2) return fail(error, "SLZ: input ended inside a reference");
    const std::uint8_t lo = input[p];
    const std::uint8_t hi = input[p + 1];
    const std::size_t distance = lo | (static_cast<std::size_t>(hi & 0x0F) << 8);
    const unsigned code = hi >> 4;
    if (!fills && distance == 0) break;  // the end mark
    if (fills && code == 15) {
      std::size_t count = 0;
      std::uint8_t value = 0;
      if ((hi & 0x0F) != 0) {
        count = (hi & 0x0Fu) + 3;
        value = lo;
        p += 2;
      } else {
        if (length - p < 3) return fail(error, "SLZ: input ended inside a fill");
        count = lo + 19u;
        value = input[p + 2];
        p += 3;
      }
      ensure(i + count);
      std::memset(out.data() + i, value, count);
      i += count;
      continue;
    }
    const std::size_t count = code + 3u;
    ensure(i + count);
    std::uint8_t* o = out.data();
    if (distance >= count && i >= distance) {
      // Source and destination do not overlap: one block copy gives the same bytes.
      std::memcpy(o + i, o + i - distance, count);
      i += count;
    } else {
      // Forward, one byte at a time: a distance shorter than the length repeats the latest bytes. Bytes
      // before the start of the output read as zero.
      for (std::size_t k = 0; k < count; ++k, ++i) o[i] = i >= distance ? o[i - distance] : 0;
    }
    p += 2;
  }
  // Growth may have over-allocated: the result holds what was written, and at least the unpacked size.
  out.resize(std::max<std::size_t>(i, unpacked_size));
  return true;
}

bool slz_unpack_block(std::span<const std::uint8_t> data, std::uint64_t offset, std::vector<std::uint8_t>& out,
                      std::string* error) {
  const std::optional<SlzBlockHeader> header = slz_block_header(data, offset);
  if (!header) return fail(error, "SLZ: no block header");
  // The input runs to the end of the span (following blocks included); the packed size does not limit it.
  const std::span<const std::uint8_t> input = data.subspan(static_cast<std::size_t>(offset) + kSlzHeaderBytes);
  if (header->type == kSlzStored) {
    if (input.size() < header->unpacked_size) return fail(error, "SLZ: stored block is truncated");
    out.assign(input.begin(), input.begin() + header->unpacked_size);
    return true;
  }
  return slz_decode_lz(input.data(), input.size(), out, header->unpacked_size, header->type == kSlzLzFills, error);
}

std::optional<std::vector<std::uint8_t>> slz_load_entry(std::span<const std::uint8_t> data, std::uint64_t offset,
                                                        std::uint32_t n, std::string* error) {
  const std::optional<SlzBlockHeader> block = slz_find_block(data, offset, n);
  if (!block) {
    fail(error, "SLZ: block not found");
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  if (!slz_unpack_block(data, block->offset, out, error)) return std::nullopt;
  return out;
}

}  // namespace kv::disc
