// Test fixtures: an SLZ encoder that emits every block kind the decoder reads, and a hand-made stream writer.
#include "tests/support/slz_encoder.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "disc/hash.h"
#include "tests/support/byte_writer.h"

namespace kv::test {
namespace {

// Packs bytes into SLZ streams and wraps these in blocks and chains, so tests can feed a decoder
// known data. A block build first gets its stream, either from the cache of large inputs or by a
// greedy search that hands each literal, reference or fill to the stream writer, then puts the
// 16-byte header in front. The writer alone knows the bit layout, so hand-made streams and encoded
// ones share it. Chains are joined from finished blocks by patching the next-block offset in their
// headers.
constexpr std::uint32_t kMaxDistance = 4095;
constexpr std::size_t kHashSize = 1u << 15;
constexpr int kMaxCandidates = 32;

// Mixes three bytes into a 15-bit bucket number. Different triples can share a bucket, which costs
// only search tries, since the encoder compares the bytes themselves.
std::size_t hash3(const std::uint8_t* p) { return ((p[0] << 10) ^ (p[1] << 5) ^ p[2]) & (kHashSize - 1); }

}  // namespace

// Must run before an item's own bytes are appended, because it may open a new flag byte that has
// to stand in front of them. The place is kept as an index, as out_ can reallocate while up to
// eight items follow.
void SlzStreamWriter::flag(bool bit) {
  if (flag_bits_ == 8) {
    flag_at_ = out_.size();
    out_.push_back(0);
    flag_bits_ = 0;
  }
  // Bits fill from the lowest up: a literal, a reference and a literal give 0b101.
  if (bit) out_[flag_at_] |= static_cast<std::uint8_t>(1u << flag_bits_);
  ++flag_bits_;
}

SlzStreamWriter& SlzStreamWriter::literal(std::uint8_t value) {
  flag(true);
  out_.push_back(value);
  return *this;
}

SlzStreamWriter& SlzStreamWriter::reference(std::uint32_t distance, std::uint32_t length) {
  // A length of 18 passes here though it gives code 15, which type 2 reads as a fill; the writer
  // does not know the type, so the caller keeps to 17 there.
  if (distance > kMaxDistance || length < 3 || length > 18) throw std::invalid_argument("SLZ reference out of range");
  flag(false);
  out_.push_back(static_cast<std::uint8_t>(distance));
  // Distance 300 (0x12C) with length 10 becomes 0x2C, 0x71: the low distance byte, then length
  // code 7 above the top distance bits.
  out_.push_back(static_cast<std::uint8_t>(((length - 3) << 4) | (distance >> 8)));
  return *this;
}

SlzStreamWriter& SlzStreamWriter::fill(std::uint8_t value, std::uint32_t count) {
  if (count < 4 || count > 274) throw std::invalid_argument("SLZ fill out of range");
  flag(false);
  // A short fill has 1 to 15 in the low nibble (4 bytes give 0xF1, 18 give 0xFF). The nibble 0
  // marks the long form, which is why a fill of 3 is refused; the long count byte runs from 0 for
  // 19 to 255 for 274.
  if (count <= 18) {
    out_.push_back(value);
    out_.push_back(static_cast<std::uint8_t>(0xF0 | (count - 3)));
  } else {
    out_.push_back(static_cast<std::uint8_t>(count - 19));
    out_.push_back(0xF0);
    out_.push_back(value);
  }
  return *this;
}

SlzStreamWriter& SlzStreamWriter::end_mark() {
  flag(false);
  out_.push_back(0);
  out_.push_back(0);
  return *this;
}

SlzStreamWriter& SlzStreamWriter::raw(std::span<const std::uint8_t> bytes) {
  // The open flag byte stays open, so a later item still sets its bit in the byte before these raw
  // ones.
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<std::uint8_t> BuildSlzHeader(std::uint8_t type, std::uint32_t packed_size, std::uint32_t unpacked_size,
                                         std::uint32_t next_offset) {
  std::vector<std::uint8_t> out(16, 0);
  out[0] = 'S';
  out[1] = 'L';
  out[2] = 'Z';
  out[3] = type;
  bytes::put32(out, 4, packed_size);
  bytes::put32(out, 8, unpacked_size);
  bytes::put32(out, 12, next_offset);
  return out;
}

namespace {

std::vector<std::uint8_t> encode_stream(std::uint8_t type, std::span<const std::uint8_t> data) {
  const bool fills = type == 2;
  // Type 2 gives length code 15 to fills, so its references are at most 17 bytes long.
  const std::size_t max_length = fills ? 17 : 18;
  SlzStreamWriter writer;
  // Hash chains: head holds the newest position of each bucket and prev links each position to the
  // one before it in the same bucket, with -1 as the end.
  std::vector<std::int64_t> head(kHashSize, -1);
  std::vector<std::int64_t> prev(data.size(), -1);
  auto insert = [&](std::size_t pos) {
    // The last two positions have no full triple to hash.
    if (pos + 3 > data.size()) return;
    const std::size_t h = hash3(&data[pos]);
    prev[pos] = head[h];
    head[h] = static_cast<std::int64_t>(pos);
  };
  std::size_t i = 0;
  while (i < data.size()) {
    if (fills) {
      // Runs are tried before references and capped at the longest fill, so 300 equal bytes become
      // fills of 274 and 26.
      std::size_t run = 1;
      while (i + run < data.size() && run < 274 && data[i + run] == data[i]) ++run;
      if (run >= 4) {
        writer.fill(data[i], static_cast<std::uint32_t>(run));
        // Positions inside a packed item are entered too, so later references can start in the
        // middle of it.
        for (std::size_t k = 0; k < run; ++k) insert(i + k);
        i += run;
        continue;
      }
    }
    std::size_t best_length = 0;
    std::size_t best_distance = 0;
    if (i + 3 <= data.size()) {
      std::int64_t candidate = head[hash3(&data[i])];
      for (int tries = 0; candidate >= 0 && tries < kMaxCandidates; ++tries) {
        const std::size_t distance = i - static_cast<std::size_t>(candidate);
        // Chains run from newest to oldest, so every further candidate would be farther still.
        if (distance > kMaxDistance) break;
        std::size_t length = 0;
        // The source may run past i into the bytes being produced: five equal bytes in type 1
        // become one literal and a reference of distance 1, length 4.
        while (length < max_length && i + length < data.size() &&
               data[static_cast<std::size_t>(candidate) + length] == data[i + length]) {
          ++length;
        }
        // On equal lengths the nearer candidate stays.
        if (length > best_length) {
          best_length = length;
          best_distance = distance;
        }
        candidate = prev[static_cast<std::size_t>(candidate)];
      }
    }
    if (best_length >= 3) {
      writer.reference(static_cast<std::uint32_t>(best_distance), static_cast<std::uint32_t>(best_length));
      for (std::size_t k = 0; k < best_length; ++k) insert(i + k);
      i += best_length;
    } else {
      writer.literal(data[i]);
      // Entered only after the search, so a position never finds itself and distance 0 stays free
      // for the end mark.
      insert(i);
      ++i;
    }
  }
  if (!fills) writer.end_mark();
  return writer.bytes();
}

// Many tests build the same large fixture (a program image, a whole map) again and again: its packed stream is
// kept, keyed by the type and the bytes themselves, so it is packed once per test program.
struct PackedStream {
  std::uint8_t type;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> stream;
};
constexpr std::size_t kPackCacheFrom = 4096;         // smaller inputs pack faster than they are looked up
constexpr std::size_t kPackCacheBytes = 256u << 20;  // dropped whole when it would hold more

}  // namespace

std::vector<std::uint8_t> EncodeSlzStream(std::uint8_t type, std::span<const std::uint8_t> data) {
  if (type == 0) return {data.begin(), data.end()};
  if (data.size() < kPackCacheFrom) return encode_stream(type, data);
  static std::mutex mutex;
  static std::unordered_multimap<std::uint64_t, PackedStream> cache;
  static std::size_t cached_bytes = 0;
  const std::uint64_t key = disc::fnv1a_update(disc::kFnv1aOffsetBasis ^ type, data);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto [first, last] = cache.equal_range(key);
    for (auto it = first; it != last; ++it) {
      // The hash only narrows the search; type and bytes are compared so that a collision cannot
      // return another input's stream.
      if (it->second.type == type &&
          std::equal(data.begin(), data.end(), it->second.data.begin(), it->second.data.end()))
        return it->second.stream;
    }
  }
  // Packing runs outside the lock so other threads are not held up. Two threads may pack the same
  // input and both add an entry, and either one then answers lookups.
  std::vector<std::uint8_t> stream = encode_stream(type, data);
  const std::lock_guard<std::mutex> lock(mutex);
  if (cached_bytes + data.size() + stream.size() > kPackCacheBytes) {
    cache.clear();
    cached_bytes = 0;
  }
  cached_bytes += data.size() + stream.size();
  cache.emplace(key, PackedStream{type, {data.begin(), data.end()}, stream});
  return stream;
}

std::vector<std::uint8_t> BuildSlzBlock(std::uint8_t type, std::span<const std::uint8_t> data,
                                        std::uint32_t next_offset) {
  const std::vector<std::uint8_t> stream = EncodeSlzStream(type, data);
  std::vector<std::uint8_t> out = BuildSlzHeader(type, static_cast<std::uint32_t>(stream.size()),
                                                 static_cast<std::uint32_t>(data.size()), next_offset);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

std::vector<std::uint8_t> BuildSlzChain(const std::vector<std::vector<std::uint8_t>>& blocks) {
  std::vector<std::uint8_t> out;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    // The offset counts from the start of the block that holds it: blocks of 40 and 24 bytes get
    // 40 at byte 12 and 0 at byte 52. Blocks too short for a header are copied unpatched.
    const std::size_t at = out.size();
    out.insert(out.end(), blocks[b].begin(), blocks[b].end());
    if (b + 1 < blocks.size() && blocks[b].size() >= 16)
      bytes::put32(out, at + 12, static_cast<std::uint32_t>(blocks[b].size()));
    if (b + 1 == blocks.size() && blocks[b].size() >= 16) bytes::put32(out, at + 12, 0);
  }
  return out;
}

}  // namespace kv::test
