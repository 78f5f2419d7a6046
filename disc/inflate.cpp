// The system's inflate: bit-at-a-time canonical Huffman decoding from per-length counts, no lookup tables.
#include "disc/inflate.h"

#include <array>

#include "disc/deflate_tables.h"

namespace kv::disc {

namespace {

using namespace deflate_tables;

constexpr int kMaxBits = 15;
constexpr std::size_t kMaxLitLen = 286;
constexpr std::size_t kMaxDist = 30;
constexpr std::size_t kFixedLitLen = 288;
constexpr int kEndOfBlock = 256;

// A canonical code: how many codes of each length, and its symbols ordered by code.
struct Huffman {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, kFixedLitLen> symbol{};
};

enum class Build { kComplete, kIncomplete, kOverSubscribed, kEmpty };

struct BuildResult {
  Build kind;
  int used;  // symbols with a non-zero length
};

BuildResult build_code(Huffman& h, const std::uint8_t* lengths, std::size_t n) {
  h.count.fill(0);
  int used = 0;
  for (std::size_t s = 0; s < n; ++s) {
    ++h.count[lengths[s]];
    if (lengths[s] != 0) ++used;
  }
  if (used == 0) return {Build::kEmpty, 0};
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= h.count[static_cast<std::size_t>(len)];
    if (left < 0) return {Build::kOverSubscribed, used};
  }
  std::array<std::uint16_t, kMaxBits + 2> offs{};
  for (int len = 1; len < kMaxBits; ++len) {
    offs[static_cast<std::size_t>(len + 1)] =
        static_cast<std::uint16_t>(offs[static_cast<std::size_t>(len)] + h.count[static_cast<std::size_t>(len)]);
  }
  for (std::size_t s = 0; s < n; ++s) {
    if (lengths[s] != 0) h.symbol[offs[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }
  return {left > 0 ? Build::kIncomplete : Build::kComplete, used};
}

struct FixedCodes {
  Huffman lit;
  Huffman dist;
};

// Built once on first use; a function-local static is initialised safely when two threads arrive together.
const FixedCodes& fixed_codes() {
  static const FixedCodes codes = [] {
    FixedCodes c;
    std::array<std::uint8_t, kFixedLitLen> lengths{};
    for (std::size_t s = 0; s < kFixedLitLen; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    build_code(c.lit, lengths.data(), kFixedLitLen);
    std::array<std::uint8_t, kMaxDist> dl{};
    dl.fill(5);
    build_code(c.dist, dl.data(), kMaxDist);
    return c;
  }();
  return codes;
}

class InflateState {
 public:
  InflateState(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out, std::uint64_t limit)
      : in_(in), size_(size), out_(out), limit_(limit) {}

  const char* run() {
    for (;;) {
      const std::uint32_t final_block = bits(1);
      const std::uint32_t type = bits(2);
      if (ended_) return kInflateCutShort;
      const char* err = nullptr;
      switch (type) {
        case 0:
          err = stored();
          if (err) return err;
          break;
        case 1:
          err = codes(fixed_codes().lit, fixed_codes().dist);
          break;
        case 2:
          err = dynamic();
          break;
        default:
          return kInflateDamaged;
      }
      if (type != 0) {
        if (err) return err;
        if (ended_) return kInflateCutShort;
      }
      if (final_block) return nullptr;
    }
  }

 private:
  std::uint32_t bit() {
    if (bit_count_ == 0) {
      if (pos_ >= size_) {
        // Missing bits read as zero; the flag decides the message.
        ended_ = true;
        return 0;
      }
      bit_buffer_ = in_[pos_++];
      bit_count_ = 8;
    }
    const std::uint32_t b = bit_buffer_ & 1u;
    bit_buffer_ >>= 1;
    --bit_count_;
    return b;
  }

  std::uint32_t bits(int n) {
    std::uint32_t v = 0;
    for (int k = 0; k < n; ++k) v |= bit() << k;
    return v;
  }

  // Decodes one symbol, most significant code bit first; -1 when the input ends or the code is unused.
  int decode(const Huffman& h) {
    if (ended_) return -1;
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>(bit());
      if (ended_) return -1;
      const int count = h.count[static_cast<std::size_t>(len)];
      if (code - count < first) return h.symbol[static_cast<std::size_t>(index + (code - first))];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return -1;
  }

  bool full() const { return out_.size() >= limit_; }

  const char* stored() {
    bit_buffer_ = 0;
    bit_count_ = 0;
    if (size_ - pos_ < 4) return kInflateCutShort;
    const std::uint32_t len = in_[pos_] | (in_[pos_ + 1] << 8);
    const std::uint32_t nlen = in_[pos_ + 2] | (in_[pos_ + 3] << 8);
    pos_ += 4;
    if (len != (~nlen & 0xFFFFu)) return kInflateBadStored;
    if (size_ - pos_ < len) return kInflateCutShort;
    if (out_.size() + static_cast<std::uint64_t>(len) > limit_) return kInflateTooLarge;
    out_.insert(out_.end(), in_ + pos_, in_ + pos_ + len);
    pos_ += len;
    return nullptr;
  }

  const char* codes(const Huffman& lit, const Huffman& dist) {
    for (;;) {
      const int sym = decode(lit);
      if (sym < 0) return kInflateDamaged;
      if (sym < 256) {
        if (full()) return kInflateTooLarge;
        out_.push_back(static_cast<std::uint8_t>(sym));
        continue;
      }
      if (sym == kEndOfBlock) return nullptr;
      const std::size_t li = static_cast<std::size_t>(sym - 257);
      if (li >= kLengthBase.size()) return kInflateDamaged;
      // The input ending in these extra bits raises the flag; the distance decode below then fails.
      const std::size_t length = kLengthBase[li] + bits(kLengthExtra[li]);
      const int dsym = decode(dist);
      if (dsym < 0 || dsym > 29) return kInflateDamaged;
      const std::size_t di = static_cast<std::size_t>(dsym);
      const std::size_t distance = kDistBase[di] + bits(kDistExtra[di]);
      if (ended_) return kInflateCutShort;
      if (distance > out_.size()) return kInflateDamaged;
      // One byte at a time, so an overlapping copy repeats what it has just produced.
      for (std::size_t k = 0; k < length; ++k) {
        if (full()) return kInflateTooLarge;
        out_.push_back(out_[out_.size() - distance]);
      }
    }
  }

  const char* dynamic() {
    const std::size_t nlen = bits(5) + 257;
    const std::size_t ndist = bits(5) + 1;
    const std::size_t ncode = bits(4) + 4;
    if (ended_) return kInflateCutShort;
    if (nlen > kMaxLitLen || ndist > kMaxDist) return kInflateDamaged;

    std::array<std::uint8_t, kMaxLitLen + kMaxDist> lengths{};
    for (std::size_t k = 0; k < ncode; ++k) lengths[kCodeLengthOrder[k]] = static_cast<std::uint8_t>(bits(3));
    Huffman lencode;
    const BuildResult cl = build_code(lencode, lengths.data(), 19);
    if (cl.kind == Build::kOverSubscribed || cl.kind == Build::kIncomplete) return kInflateDamaged;

    const std::size_t total = nlen + ndist;
    std::size_t index = 0;
    lengths.fill(0);
    while (index < total) {
      const int sym = decode(lencode);
      if (sym < 0) return kInflateDamaged;
      if (sym < 16) {
        lengths[index++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      std::size_t repeat = 0;
      if (sym == 16) {
        if (index == 0) return kInflateDamaged;
        value = lengths[index - 1];
        repeat = 3 + bits(2);
      } else if (sym == 17) {
        repeat = 3 + bits(3);
      } else {
        repeat = 11 + bits(7);
      }
      if (index + repeat > total) return kInflateDamaged;
      for (std::size_t k = 0; k < repeat; ++k) lengths[index++] = value;
    }
    if (ended_) return kInflateCutShort;
    if (lengths[kEndOfBlock] == 0) return kInflateDamaged;

    Huffman lit;
    const BuildResult lr = build_code(lit, lengths.data(), nlen);
    if (lr.kind == Build::kOverSubscribed || (lr.kind == Build::kIncomplete && lr.used != 1)) return kInflateDamaged;
    Huffman dist;
    const BuildResult dr = build_code(dist, lengths.data() + nlen, ndist);
    if (dr.kind == Build::kOverSubscribed || (dr.kind == Build::kIncomplete && dr.used != 1)) return kInflateDamaged;
    return codes(lit, dist);
  }

  const std::uint8_t* in_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint32_t bit_buffer_ = 0;
  int bit_count_ = 0;
  bool ended_ = false;
  std::vector<std::uint8_t>& out_;
  std::uint64_t limit_;
};

}  // namespace

bool inflate(const std::uint8_t* input, std::size_t input_size, std::vector<std::uint8_t>& output, std::uint64_t limit,
             std::string* error) {
  output.clear();
  if (input == nullptr) input_size = 0;
  InflateState state(input, input_size, output, limit);
  const char* err = state.run();
  if (err != nullptr) {
    if (error != nullptr) *error = err;
    return false;
  }
  return true;
}

}  // namespace kv::disc
