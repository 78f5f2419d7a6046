// The system's inflate: two-level Huffman lookup tables, a 64-bit bit buffer, and a fast loop for the bulk of the
// stream with a checked step for the last bytes of input and output.
#include "disc/inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "disc/deflate_tables.h"

namespace kv::disc {

namespace {

using namespace deflate_tables;

constexpr int kMaxBits = 15;
constexpr std::size_t kMaxLitLen = 286;
constexpr std::size_t kMaxDist = 30;
constexpr std::size_t kFixedLitLen = 288;
constexpr std::size_t kCodeLengthCodes = 19;

// Root bits of the lookup tables; longer codes continue in a second-level table.
constexpr int kLitRoot = 10;
constexpr int kDistRoot = 8;
constexpr int kCodeLengthRoot = 7;  // code-length codes are at most 7 bits: one level
// Room for the second-level tables. In a complete code a second-level table of 2^d entries needs d + 1 codes
// under its prefix, so 286 symbols need at most 47 tables of 32 entries past a 10-bit root, and 30 symbols at most
// 3 of 128 past an 8-bit root; an incomplete code is accepted only with a single symbol.
constexpr std::size_t kLitTableSize = (std::size_t{1} << kLitRoot) + 2048;
constexpr std::size_t kDistTableSize = (std::size_t{1} << kDistRoot) + 512;
constexpr std::size_t kCodeLengthTableSize = std::size_t{1} << kCodeLengthRoot;

// A table entry: bits 0-3 the code bits to drop, 4-7 the extra bits that follow (or a second-level table's index
// bits), 8-10 the kind, 16-31 the value (literal byte, length or distance base, symbol, or second-level offset).
enum Kind : std::uint32_t {
  kValue = 0,    // a literal, a distance, or a code-length symbol
  kLength = 1,   // a match length with its extra bits
  kEnd = 2,      // end of block
  kInvalid = 3,  // no code here (an incomplete code), or a symbol the format never uses
  kLink = 4,     // continue in the second-level table
};

constexpr std::uint32_t make_entry(Kind kind, std::uint32_t value, std::uint32_t extra) {
  return (value << 16) | (static_cast<std::uint32_t>(kind) << 8) | (extra << 4);
}
constexpr std::uint32_t entry_bits(std::uint32_t e) { return e & 0xFu; }
constexpr std::uint32_t entry_extra(std::uint32_t e) { return (e >> 4) & 0xFu; }
constexpr std::uint32_t entry_kind(std::uint32_t e) { return (e >> 8) & 0x7u; }
constexpr std::uint32_t entry_value(std::uint32_t e) { return e >> 16; }

std::uint32_t literal_length_entry(std::size_t sym) {
  if (sym < 256) return make_entry(kValue, static_cast<std::uint32_t>(sym), 0);
  if (sym == kEndOfBlock) return make_entry(kEnd, 0, 0);
  const std::size_t li = sym - 257;
  // Symbols 286 and 287 have fixed codes but no length.
  if (li >= kLengthBase.size()) return make_entry(kInvalid, 0, 0);
  return make_entry(kLength, kLengthBase[li], kLengthExtra[li]);
}

std::uint32_t distance_entry(std::size_t sym) { return make_entry(kValue, kDistBase[sym], kDistExtra[sym]); }

std::uint32_t symbol_entry(std::size_t sym) { return make_entry(kValue, static_cast<std::uint32_t>(sym), 0); }

enum class Build { kComplete, kIncomplete, kOverSubscribed, kEmpty };

struct BuildResult {
  Build kind;
  int used;  // symbols with a non-zero length
};

// Classifies the code the lengths describe, then (unless over-subscribed) fills `table` with a root of `root` bits
// and second-level tables after it. Entries no code reaches stay kInvalid.
template <typename EntryOf>
BuildResult build_table(const std::uint8_t* lengths, std::size_t n, int root, EntryOf entry_of, std::uint32_t* table,
                        std::size_t capacity) {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  int used = 0;
  for (std::size_t s = 0; s < n; ++s) {
    ++count[lengths[s]];
    if (lengths[s] != 0) ++used;
  }
  const std::size_t root_size = std::size_t{1} << root;
  std::fill(table, table + root_size, make_entry(kInvalid, 0, 0));
  if (used == 0) return {Build::kEmpty, 0};
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= count[static_cast<std::size_t>(len)];
    if (left < 0) return {Build::kOverSubscribed, used};
  }
  const Build kind = left > 0 ? Build::kIncomplete : Build::kComplete;

  // Canonical codes: the first code of each length, most significant bit first.
  std::array<std::uint32_t, kMaxBits + 2> next{};
  std::uint32_t code = 0;
  count[0] = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    code = (code + count[static_cast<std::size_t>(len - 1)]) << 1;
    next[static_cast<std::size_t>(len)] = code;
  }
  auto reversed = [](std::uint32_t c, std::uint32_t len) {
    std::uint32_t r = 0;
    for (std::uint32_t k = 0; k < len; ++k) r |= ((c >> k) & 1u) << (len - 1 - k);
    return r;
  };

  // The longest code under each root prefix sets the size of that prefix's second-level table.
  const std::uint32_t root_mask = static_cast<std::uint32_t>(root_size - 1);
  std::array<std::uint8_t, std::size_t{1} << kLitRoot> longest{};
  std::array<std::uint32_t, kMaxBits + 2> probe = next;
  bool any_long = false;
  for (std::size_t s = 0; s < n; ++s) {
    const std::uint32_t len = lengths[s];
    if (len <= static_cast<std::uint32_t>(root)) continue;
    const std::uint32_t rev = reversed(probe[len]++, len);
    std::uint8_t& l = longest[rev & root_mask];
    l = std::max(l, static_cast<std::uint8_t>(len));
    any_long = true;
  }
  std::size_t used_size = root_size;
  if (any_long) {
    for (std::size_t prefix = 0; prefix < root_size; ++prefix) {
      if (longest[prefix] == 0) continue;
      const std::uint32_t sub_bits = longest[prefix] - static_cast<std::uint32_t>(root);
      const std::size_t sub_size = std::size_t{1} << sub_bits;
      // Cannot happen for a code that passed the checks above; refuse rather than write past the table.
      if (used_size + sub_size > capacity) return {Build::kOverSubscribed, used};
      table[prefix] =
          make_entry(kLink, static_cast<std::uint32_t>(used_size), sub_bits) | static_cast<std::uint32_t>(root);
      std::fill(table + used_size, table + used_size + sub_size, make_entry(kInvalid, 0, 0));
      used_size += sub_size;
    }
  }

  for (std::size_t s = 0; s < n; ++s) {
    const std::uint32_t len = lengths[s];
    if (len == 0) continue;
    const std::uint32_t rev = reversed(next[len]++, len);
    if (len <= static_cast<std::uint32_t>(root)) {
      const std::uint32_t e = entry_of(s) | len;
      for (std::size_t i = rev; i < root_size; i += std::size_t{1} << len) table[i] = e;
    } else {
      const std::uint32_t link = table[rev & root_mask];
      const std::size_t base = entry_value(link);
      const std::size_t sub_size = std::size_t{1} << entry_extra(link);
      const std::uint32_t sub_len = len - static_cast<std::uint32_t>(root);
      const std::uint32_t e = entry_of(s) | sub_len;
      for (std::size_t i = rev >> root; i < sub_size; i += std::size_t{1} << sub_len) table[base + i] = e;
    }
  }
  return {kind, used};
}

struct FixedCodes {
  std::array<std::uint32_t, kLitTableSize> lit;
  std::array<std::uint32_t, kDistTableSize> dist;
};

// Built once on first use; a function-local static is initialised safely when two threads arrive together.
const FixedCodes& fixed_codes() {
  static const FixedCodes codes = [] {
    FixedCodes c{};
    std::array<std::uint8_t, kFixedLitLen> lengths{};
    for (std::size_t s = 0; s < kFixedLitLen; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    build_table(lengths.data(), kFixedLitLen, kLitRoot, literal_length_entry, c.lit.data(), c.lit.size());
    // 30 codes of 5 bits: the two unused 5-bit codes stay invalid.
    std::array<std::uint8_t, kMaxDist> dl{};
    dl.fill(5);
    build_table(dl.data(), kMaxDist, kDistRoot, distance_entry, c.dist.data(), c.dist.size());
    return c;
  }();
  return codes;
}

// Eight input bytes, least significant first.
std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
  }
  return v;
}

class InflateState {
 public:
  InflateState(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out, std::uint64_t limit)
      : in_(in), size_(size), out_(out), limit_(limit) {}

  const char* run() {
    // A first guess at the output size; it grows by doubling, never past the limit.
    const std::uint64_t guess = std::max<std::uint64_t>(1024, static_cast<std::uint64_t>(size_) * 4);
    resize_output(std::min(guess, limit_));
    for (;;) {
      const std::uint32_t final_block = bits(1);
      const std::uint32_t type = bits(2);
      if (overrun()) return kInflateCutShort;
      const char* err = nullptr;
      switch (type) {
        case 0:
          err = stored();
          break;
        case 1:
          err = codes(fixed_codes().lit.data(), fixed_codes().dist.data());
          break;
        case 2:
          err = dynamic();
          break;
        default:
          return kInflateDamaged;
      }
      if (err) return err;
      if (final_block) return nullptr;
    }
  }

  /// Trims the output to what was decoded.
  void finish() { out_.resize(n_); }

 private:
  // ---- Bits ----
  // The buffer holds `count_` bits of the stream, least significant first; `pos_` counts the bytes loaded,
  // including zero bytes loaded past the end (missing bits read as zero, as the format's decoders agree), so the
  // stream has run out exactly when more bits were taken than it has.
  bool overrun() const { return (pos_ * 8 - count_) > size_ * 8; }

  // Fills the buffer to 56-63 bits, eight bytes at once while they are all inside the input. count_ stays below
  // 64, which the shift of the eight-byte load needs.
  void refill() {
    if (pos_ + 8 <= size_) {
      // Bits above count_ already hold the stream's next bits or zeros, so OR-ing them again changes nothing.
      buffer_ |= load64(in_ + pos_) << count_;
      pos_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ < 56) {
      if (pos_ < size_) buffer_ |= static_cast<std::uint64_t>(in_[pos_]) << count_;
      ++pos_;
      count_ += 8;
    }
  }

  void drop(std::uint32_t n) {
    buffer_ >>= n;
    count_ -= n;
  }

  std::uint32_t bits(std::uint32_t n) {
    if (count_ < n) refill();
    const std::uint32_t v = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
    drop(n);
    return v;
  }

  // Looks up and drops one code; the buffer must hold at least 15 bits.
  static std::uint32_t decode(const std::uint32_t* table, std::uint32_t root, std::uint64_t& buffer,
                              std::uint32_t& count) {
    std::uint32_t e = table[buffer & ((std::uint64_t{1} << root) - 1)];
    if (entry_kind(e) == kLink) {
      buffer >>= root;
      count -= root;
      e = table[entry_value(e) + (buffer & ((std::uint64_t{1} << entry_extra(e)) - 1))];
    }
    buffer >>= entry_bits(e);
    count -= entry_bits(e);
    return e;
  }

  // ---- Output ----
  // The vector is sized ahead and written through a pointer; finish() trims it. kSlack bytes past a match let
  // the fast loop copy whole 16-byte blocks.
  static constexpr std::size_t kSlack = 16;

  void resize_output(std::uint64_t bytes) {
    out_.resize(static_cast<std::size_t>(bytes) + kSlack);
    out_data_ = out_.data();
    cap_ = out_.size() - kSlack;
  }

  // Makes room for `more` bytes past n_ (the caller has checked the limit).
  void reserve_more(std::size_t more) {
    if (cap_ - n_ >= more) return;
    const std::uint64_t want = std::max<std::uint64_t>(static_cast<std::uint64_t>(n_) + more, 2 * cap_);
    resize_output(std::min<std::uint64_t>(want, std::max<std::uint64_t>(limit_, n_ + more)));
  }

  // One byte with the limit checked.
  bool put(std::uint8_t b) {
    if (n_ >= limit_) return false;
    reserve_more(1);
    out_data_[n_++] = b;
    return true;
  }

  // ---- Blocks ----
  const char* stored() {
    // Drop the rest of the current byte and go back to byte reading.
    drop(count_ % 8);
    pos_ -= count_ / 8;
    buffer_ = 0;
    count_ = 0;
    if (size_ - pos_ < 4) return kInflateCutShort;
    const std::uint32_t len = in_[pos_] | (in_[pos_ + 1] << 8);
    const std::uint32_t nlen = in_[pos_ + 2] | (in_[pos_ + 3] << 8);
    pos_ += 4;
    if (len != (~nlen & 0xFFFFu)) return kInflateBadStored;
    if (size_ - pos_ < len) return kInflateCutShort;
    if (n_ + static_cast<std::uint64_t>(len) > limit_) return kInflateTooLarge;
    reserve_more(len);
    if (len != 0) std::memcpy(out_data_ + n_, in_ + pos_, len);
    n_ += len;
    pos_ += len;
    return nullptr;
  }

  // Copies a match byte by byte with the limit checked; an overlapping copy repeats what it has just produced.
  bool copy_checked(std::size_t distance, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) {
      if (!put(out_data_[n_ - distance])) return false;
    }
    return true;
  }

  const char* codes(const std::uint32_t* lit, const std::uint32_t* dist) {
    for (;;) {
      // The fast loop runs while eight whole input bytes remain at each refill (56 real bits cover the longest
      // symbol: 15 + 5 + 15 + 13) and a longest match fits below both the limit and the buffer's end.
      if (pos_ + 8 <= size_ && static_cast<std::uint64_t>(n_) + kMaxMatch <= limit_) {
        reserve_more(kMaxMatch);
        const char* err = nullptr;
        if (fast(lit, dist, err)) return err;
      }
      // One symbol with every check, near the end of the input or of the output.
      refill();
      const std::uint32_t e = decode(lit, kLitRoot, buffer_, count_);
      if (entry_kind(e) == kInvalid || overrun()) return kInflateDamaged;
      if (entry_kind(e) == kValue) {
        if (!put(static_cast<std::uint8_t>(entry_value(e)))) return kInflateTooLarge;
        continue;
      }
      if (entry_kind(e) == kEnd) return nullptr;
      // The input ending in the length's extra bits shows as an overrun after the distance code.
      const std::size_t length = entry_value(e) + bits(entry_extra(e));
      refill();
      const std::uint32_t d = decode(dist, kDistRoot, buffer_, count_);
      if (entry_kind(d) == kInvalid || overrun()) return kInflateDamaged;
      const std::size_t distance = entry_value(d) + bits(entry_extra(d));
      if (overrun()) return kInflateCutShort;
      if (distance > n_) return kInflateDamaged;
      if (!copy_checked(distance, length)) return kInflateTooLarge;
    }
  }

  // Decodes symbols while the fast loop's conditions hold. Returns true when the block ended (err null) or
  // failed (err set); false to hand the next symbol to the checked step.
  bool fast(const std::uint32_t* lit, const std::uint32_t* dist, const char*& err) {
    std::uint64_t buffer = buffer_;
    std::uint32_t count = count_;
    std::size_t pos = pos_;
    std::size_t n = n_;
    std::uint8_t* const out = out_data_;
    const std::uint8_t* const in = in_;
    const std::size_t in_end = size_ - 8;
    // n may go up to here: a longest match then stays inside both the limit and the buffer.
    const std::size_t n_end = static_cast<std::size_t>(
        std::min<std::uint64_t>(limit_ - kMaxMatch, static_cast<std::uint64_t>(cap_ - kMaxMatch)));
    bool done = false;
    while (pos <= in_end && n <= n_end) {
      buffer |= load64(in + pos) << count;
      pos += (63 - count) >> 3;
      count |= 56;
      std::uint32_t e = decode(lit, kLitRoot, buffer, count);
      std::uint32_t kind = entry_kind(e);
      if (kind == kValue) {
        out[n++] = static_cast<std::uint8_t>(entry_value(e));
        // A second literal whose code sits in the root table fits in the bits left (at least 41 remain);
        // anything else waits for the next refill.
        const std::uint32_t next = lit[buffer & ((std::uint64_t{1} << kLitRoot) - 1)];
        if (entry_kind(next) == kValue) {
          buffer >>= entry_bits(next);
          count -= entry_bits(next);
          out[n++] = static_cast<std::uint8_t>(entry_value(next));
        }
        continue;
      }
      if (kind == kLength) {
        const std::uint32_t extra = entry_extra(e);
        const std::size_t length =
            entry_value(e) + static_cast<std::size_t>(buffer & ((std::uint64_t{1} << extra) - 1));
        buffer >>= extra;
        count -= extra;
        const std::uint32_t d = decode(dist, kDistRoot, buffer, count);
        if (entry_kind(d) == kInvalid) {
          err = kInflateDamaged;
          done = true;
          break;
        }
        const std::uint32_t dextra = entry_extra(d);
        const std::size_t distance =
            entry_value(d) + static_cast<std::size_t>(buffer & ((std::uint64_t{1} << dextra) - 1));
        buffer >>= dextra;
        count -= dextra;
        if (distance > n) {
          err = kInflateDamaged;
          done = true;
          break;
        }
        std::uint8_t* to = out + n;
        const std::uint8_t* from = to - distance;
        std::uint8_t* const stop = to + length;
        if (distance >= 16) {
          do {
            std::memcpy(to, from, 16);
            to += 16;
            from += 16;
          } while (to < stop);
        } else if (distance >= 8) {
          do {
            std::memcpy(to, from, 8);
            to += 8;
            from += 8;
          } while (to < stop);
        } else if (distance == 1) {
          std::memset(to, *from, length);
        } else {
          for (std::size_t k = 0; k < length; ++k) to[k] = from[k];
        }
        n += length;
        continue;
      }
      if (kind == kEnd) {
        done = true;
        break;
      }
      err = kInflateDamaged;  // kInvalid: no code, or length symbol 286/287
      done = true;
      break;
    }
    buffer_ = buffer;
    count_ = count;
    pos_ = pos;
    n_ = n;
    return done;
  }

  const char* dynamic() {
    const std::size_t nlen = bits(5) + 257;
    const std::size_t ndist = bits(5) + 1;
    const std::size_t ncode = bits(4) + 4;
    if (overrun()) return kInflateCutShort;
    if (nlen > kMaxLitLen || ndist > kMaxDist) return kInflateDamaged;

    std::array<std::uint8_t, kMaxLitLen + kMaxDist> lengths{};
    for (std::size_t k = 0; k < ncode; ++k) lengths[kCodeLengthOrder[k]] = static_cast<std::uint8_t>(bits(3));
    std::array<std::uint32_t, kCodeLengthTableSize> lencode{};
    const BuildResult cl =
        build_table(lengths.data(), kCodeLengthCodes, kCodeLengthRoot, symbol_entry, lencode.data(), lencode.size());
    if (cl.kind == Build::kOverSubscribed || cl.kind == Build::kIncomplete) return kInflateDamaged;

    const std::size_t total = nlen + ndist;
    std::size_t index = 0;
    lengths.fill(0);
    while (index < total) {
      refill();
      const std::uint32_t e = decode(lencode.data(), kCodeLengthRoot, buffer_, count_);
      if (entry_kind(e) == kInvalid || overrun()) return kInflateDamaged;
      const std::uint32_t sym = entry_value(e);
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
    if (overrun()) return kInflateCutShort;
    if (lengths[kEndOfBlock] == 0) return kInflateDamaged;

    const BuildResult lr = build_table(lengths.data(), nlen, kLitRoot, literal_length_entry, lit_.data(), lit_.size());
    if (lr.kind == Build::kOverSubscribed || (lr.kind == Build::kIncomplete && lr.used != 1)) return kInflateDamaged;
    const BuildResult dr =
        build_table(lengths.data() + nlen, ndist, kDistRoot, distance_entry, dist_.data(), dist_.size());
    if (dr.kind == Build::kOverSubscribed || (dr.kind == Build::kIncomplete && dr.used != 1)) return kInflateDamaged;
    return codes(lit_.data(), dist_.data());
  }

  const std::uint8_t* in_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint64_t buffer_ = 0;
  std::uint32_t count_ = 0;
  std::vector<std::uint8_t>& out_;
  std::uint8_t* out_data_ = nullptr;
  std::size_t n_ = 0;    // bytes decoded
  std::size_t cap_ = 0;  // bytes the vector holds before its slack
  std::uint64_t limit_;
  std::array<std::uint32_t, kLitTableSize> lit_;
  std::array<std::uint32_t, kDistTableSize> dist_;
};

}  // namespace

bool inflate(const std::uint8_t* input, std::size_t input_size, std::vector<std::uint8_t>& output, std::uint64_t limit,
             std::string* error) {
  output.clear();
  if (input == nullptr) input_size = 0;
  InflateState state(input, input_size, output, limit);
  const char* err = state.run();
  state.finish();
  if (err != nullptr) {
    if (error != nullptr) *error = err;
    return false;
  }
  return true;
}

}  // namespace kv::disc
