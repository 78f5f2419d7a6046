// Tests of the inflate decoder: zlib's output at every level, hand-made blocks and every failure message.
#include "disc/inflate.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "disc/deflate.h"
#include "disc/deflate_tables.h"
#include "tests/support/zlib_reference.h"

namespace kv::disc {
namespace {

// Packs a hand-made deflate stream: plain values least significant bit first, Huffman codes most significant first.
class Bits {
 public:
  Bits& value(std::uint32_t v, int n) {
    for (int k = 0; k < n; ++k) push((v >> k) & 1);
    return *this;
  }
  Bits& code(std::uint32_t c, int n) {
    for (int k = n - 1; k >= 0; --k) push((c >> k) & 1);
    return *this;
  }
  std::vector<std::uint8_t> bytes() const { return out_; }

 private:
  void push(std::uint32_t bit) {
    if (count_ % 8 == 0) out_.push_back(0);
    out_.back() = static_cast<std::uint8_t>(out_.back() | (bit << (count_ % 8)));
    ++count_;
  }
  std::vector<std::uint8_t> out_;
  int count_ = 0;
};

// Fixed-code literal/length codes (RFC 1951 3.2.6).
void fixed_symbol(Bits& b, int sym) {
  if (sym < 144)
    b.code(0x30 + sym, 8);
  else if (sym < 256)
    b.code(0x190 + sym - 144, 9);
  else if (sym < 280)
    b.code(sym - 256, 7);
  else
    b.code(0xC0 + sym - 280, 8);
}

struct Outcome {
  bool ok;
  std::string error;
  std::vector<std::uint8_t> out;
};

Outcome inflate_outcome(const std::vector<std::uint8_t>& in, std::uint64_t limit = 1 << 20) {
  Outcome o;
  o.ok = inflate(in.data(), in.size(), o.out, limit, &o.error);
  return o;
}

// A dynamic block header whose code-length code is {18: 1 bit, 0: 2 bits, L: 2 bits} and whose lengths are:
// `first` for symbol 0 (0 = unused), zeros up to 255, `eob` for 256 and one unused distance code.
Bits dynamic_block(int first, int eob) {
  Bits b;
  b.value(1, 1).value(2, 2).value(0, 5).value(0, 5).value(14, 4);  // final, dynamic, HLIT 257, HDIST 1, HCLEN 18
  const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (int s : order) b.value(s == 18 ? 1 : (s == 0 || s == eob || (first && s == first)) ? 2 : 0, 3);
  // Canonical: 18 -> "0"; then among the 2-bit symbols in ascending order: 0 -> "10", the other -> "11".
  auto length_symbol = [&](int len) {
    if (len == 0)
      b.code(2, 2);
    else
      b.code(3, 2);
  };
  int zeros = 256;
  if (first) {
    length_symbol(first);
    zeros = 255;
  }
  b.code(0, 1).value(138 - 11, 7);
  b.code(0, 1).value(zeros - 138 - 11, 7);
  length_symbol(eob);
  length_symbol(0);
  return b;
}

// The decoder as it was first written (bit at a time, canonical decoding from per-length counts, byte-at-a-time
// output), kept as the reference the table-driven decoder must match: same result, same message, same bytes
// decoded before a failure.
class ReferenceInflate {
 public:
  ReferenceInflate(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, std::uint64_t limit)
      : in_(in.data()), size_(in.size()), out_(out), limit_(limit) {}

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
        case 1: {
          Huffman lit;
          Huffman dist;
          std::array<std::uint8_t, 288> lengths{};
          for (std::size_t s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
          build(lit, lengths.data(), 288);
          lengths.fill(5);
          build(dist, lengths.data(), 30);
          err = codes(lit, dist);
          break;
        }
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
  struct Huffman {
    std::array<std::uint16_t, 16> count{};
    std::array<std::uint16_t, 288> symbol{};
  };
  enum class Build { kComplete, kIncomplete, kOverSubscribed, kEmpty };
  struct Built {
    Build kind;
    int used;
  };

  static Built build(Huffman& h, const std::uint8_t* lengths, std::size_t n) {
    h.count.fill(0);
    int used = 0;
    for (std::size_t s = 0; s < n; ++s) {
      ++h.count[lengths[s]];
      if (lengths[s] != 0) ++used;
    }
    if (used == 0) return {Build::kEmpty, 0};
    int left = 1;
    for (std::size_t len = 1; len <= 15; ++len) {
      left = left * 2 - h.count[len];
      if (left < 0) return {Build::kOverSubscribed, used};
    }
    std::array<std::uint16_t, 17> offs{};
    for (std::size_t len = 1; len < 15; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + h.count[len]);
    for (std::size_t s = 0; s < n; ++s) {
      if (lengths[s] != 0) h.symbol[offs[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
    return {left > 0 ? Build::kIncomplete : Build::kComplete, used};
  }

  std::uint32_t bit() {
    if (bit_count_ == 0) {
      if (pos_ >= size_) {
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

  int decode(const Huffman& h) {
    if (ended_) return -1;
    int code = 0;
    int first = 0;
    int index = 0;
    for (std::size_t len = 1; len <= 15; ++len) {
      code |= static_cast<int>(bit());
      if (ended_) return -1;
      const int count = h.count[len];
      if (code - count < first) return h.symbol[static_cast<std::size_t>(index + (code - first))];
      index += count;
      first = (first + count) << 1;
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
    using namespace deflate_tables;
    for (;;) {
      const int sym = decode(lit);
      if (sym < 0) return kInflateDamaged;
      if (sym < 256) {
        if (full()) return kInflateTooLarge;
        out_.push_back(static_cast<std::uint8_t>(sym));
        continue;
      }
      if (sym == 256) return nullptr;
      const std::size_t li = static_cast<std::size_t>(sym - 257);
      if (li >= kLengthBase.size()) return kInflateDamaged;
      const std::size_t length = kLengthBase[li] + bits(kLengthExtra[li]);
      const int dsym = decode(dist);
      if (dsym < 0 || dsym > 29) return kInflateDamaged;
      const std::size_t di = static_cast<std::size_t>(dsym);
      const std::size_t distance = kDistBase[di] + bits(kDistExtra[di]);
      if (ended_) return kInflateCutShort;
      if (distance > out_.size()) return kInflateDamaged;
      for (std::size_t k = 0; k < length; ++k) {
        if (full()) return kInflateTooLarge;
        out_.push_back(out_[out_.size() - distance]);
      }
    }
  }

  const char* dynamic() {
    using namespace deflate_tables;
    const std::size_t nlen = bits(5) + 257;
    const std::size_t ndist = bits(5) + 1;
    const std::size_t ncode = bits(4) + 4;
    if (ended_) return kInflateCutShort;
    if (nlen > 286 || ndist > 30) return kInflateDamaged;
    std::array<std::uint8_t, 316> lengths{};
    for (std::size_t k = 0; k < ncode; ++k) lengths[kCodeLengthOrder[k]] = static_cast<std::uint8_t>(bits(3));
    Huffman lencode;
    const Built cl = build(lencode, lengths.data(), 19);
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
    if (lengths[256] == 0) return kInflateDamaged;
    Huffman lit;
    const Built lr = build(lit, lengths.data(), nlen);
    if (lr.kind == Build::kOverSubscribed || (lr.kind == Build::kIncomplete && lr.used != 1)) return kInflateDamaged;
    Huffman dist;
    const Built dr = build(dist, lengths.data() + nlen, ndist);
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

Outcome run_reference(const std::vector<std::uint8_t>& in, std::uint64_t limit) {
  Outcome o;
  ReferenceInflate state(in, o.out, limit);
  const char* err = state.run();
  o.ok = err == nullptr;
  if (err != nullptr) o.error = err;
  return o;
}

// Runs both decoders and reports the first difference: result, message or the bytes decoded.
::testing::AssertionResult same_as_reference(const std::vector<std::uint8_t>& in, std::uint64_t limit) {
  const Outcome ours = inflate_outcome(in, limit);
  const Outcome ref = run_reference(in, limit);
  if (ours.ok != ref.ok || ours.error != ref.error) {
    return ::testing::AssertionFailure() << "result " << ours.ok << " '" << ours.error << "', reference " << ref.ok
                                         << " '" << ref.error << "' (input " << in.size() << " bytes, limit " << limit
                                         << ")";
  }
  if (ours.out != ref.out) {
    return ::testing::AssertionFailure() << "output differs: " << ours.out.size() << " bytes against " << ref.out.size()
                                         << " (limit " << limit << ")";
  }
  return ::testing::AssertionSuccess();
}

// Seeded sample data of several kinds: text, noise, long runs, and skewed bytes that give codes up to 15 bits
// (second-level table entries) in dynamic blocks.
std::vector<std::uint8_t> sample_data(std::mt19937& rng, std::size_t size) {
  std::vector<std::uint8_t> data;
  data.reserve(size);
  const unsigned kind = rng() % 4;
  while (data.size() < size) {
    switch (kind) {
      case 0: {
        const std::string word = std::to_string(rng() % 3000) + (rng() % 5 == 0 ? " field\n" : " ");
        data.insert(data.end(), word.begin(), word.end());
        break;
      }
      case 1:
        data.push_back(static_cast<std::uint8_t>(rng()));
        break;
      case 2:
        data.insert(data.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng() % 3));
        break;
      default: {
        // Byte b with probability about 2^-(b+1): very uneven frequencies, so long codes.
        std::uint8_t b = 0;
        while (b < 40 && (rng() & 1u)) ++b;
        data.push_back(b);
        break;
      }
    }
  }
  data.resize(size);
  return data;
}

// A dynamic block header that spells out every length: the code-length code gives symbols 0-12 four bits and
// 13-18 five bits (a complete code), and each length is written as its own symbol. `lit` holds at least 257
// lengths, `dist` at least one.
Bits dynamic_header(const std::vector<int>& lit, const std::vector<int>& dist) {
  Bits b;
  b.value(1, 1).value(2, 2).value(static_cast<std::uint32_t>(lit.size() - 257), 5);
  b.value(static_cast<std::uint32_t>(dist.size() - 1), 5).value(15, 4);  // HCLEN 19
  const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int s : order) b.value(s <= 12 ? 4 : 5, 3);
  auto length_symbol = [&](int len) {
    if (len <= 12)
      b.code(static_cast<std::uint32_t>(len), 4);
    else
      b.code(static_cast<std::uint32_t>(26 + len - 13), 5);
  };
  for (int len : lit) length_symbol(len);
  for (int len : dist) length_symbol(len);
  return b;
}

// Literal/length lengths: 257 entries, the given symbols set.
std::vector<int> lit_lengths(std::initializer_list<std::pair<int, int>> set) {
  std::vector<int> lengths(257, 0);
  for (const auto& [sym, len] : set) {
    if (static_cast<std::size_t>(sym) >= lengths.size()) lengths.resize(static_cast<std::size_t>(sym) + 1, 0);
    lengths[static_cast<std::size_t>(sym)] = len;
  }
  return lengths;
}

TEST(Inflate, DecodesZlibRawOutputAtEveryLevel) {
  std::mt19937 rng(42);
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 30000; ++i) data.push_back(static_cast<std::uint8_t>("korvane field text "[i % 19]));
  for (int i = 0; i < 20000; ++i) data.push_back(static_cast<std::uint8_t>(rng()));
  data.insert(data.end(), 70000, 0x33);  // runs longer than a stored block
  for (int level = 0; level <= 9; ++level) {
    const auto raw = test::zlib_deflate_raw(data, level);
    const Outcome o = inflate_outcome(raw, data.size());
    ASSERT_TRUE(o.ok) << "level " << level << ": " << o.error;
    EXPECT_EQ(o.out, data) << "level " << level;
  }
  const auto empty = test::zlib_deflate_raw({}, 6);
  EXPECT_TRUE(inflate_outcome(empty, 0).ok);
}

TEST(Inflate, StoredBlocks) {
  EXPECT_TRUE(inflate_outcome({0x01, 0x00, 0x00, 0xFF, 0xFF}).ok);
  // Bytes after the final block are ignored.
  EXPECT_TRUE(inflate_outcome({0x01, 0x00, 0x00, 0xFF, 0xFF, 0xDE, 0xAD}).ok);
  const Outcome bad = inflate_outcome({0x01, 0x00, 0x00, 0xFE, 0xFF});
  EXPECT_EQ(bad.error, "a damaged stored block");

  std::vector<std::uint8_t> ten = {0x01, 0x0A, 0x00, 0xF5, 0xFF};
  for (int i = 0; i < 10; ++i) ten.push_back(static_cast<std::uint8_t>(i));
  const Outcome over = inflate_outcome(ten, 9);
  EXPECT_EQ(over.error, "an entry is larger than allowed");
  EXPECT_TRUE(over.out.empty()) << "nothing of a refused stored block is kept";
  const Outcome fits = inflate_outcome(ten, 10);
  ASSERT_TRUE(fits.ok);
  EXPECT_EQ(fits.out.size(), 10u);
}

TEST(Inflate, OverlappingCopyRepeatsTheLastByte) {
  Bits b;
  b.value(1, 1).value(1, 2);
  fixed_symbol(b, 'A');
  fixed_symbol(b, 285);  // length 258, no extra bits
  b.code(0, 5);          // distance 1
  fixed_symbol(b, 256);
  const Outcome o = inflate_outcome(b.bytes());
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.out, std::vector<std::uint8_t>(259, 'A'));
  // The same stream with room for 100 bytes stops at the limit.
  EXPECT_EQ(inflate_outcome(b.bytes(), 100).error, "an entry is larger than allowed");
}

TEST(Inflate, DynamicBlocksWithASingleLiteralLengthCode) {
  for (int eob_len : {1, 2}) {
    Bits b = dynamic_block(0, eob_len);
    b.code(0, eob_len);  // the end-of-block symbol, whose code is all zeros
    const Outcome o = inflate_outcome(b.bytes());
    EXPECT_TRUE(o.ok) << "length " << eob_len << ": " << o.error;
    EXPECT_TRUE(o.out.empty());
  }
}

// Codes the format allows although they are not complete: a single distance code (of one bit), no distance codes
// at all when the block has no matches, and a single literal/length code.
TEST(Inflate, AcceptsTheIncompleteCodesTheFormatAllows) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
  };
  std::vector<Case> cases;
  {
    // 'A' of one bit, 256 and length symbol 257 of two; a single distance code of one bit.
    Bits b = dynamic_header(lit_lengths({{'A', 1}, {256, 2}, {257, 2}}), {1});
    b.code(0, 1).code(3, 2).code(0, 1).code(2, 2);  // 'A', length 3 at distance 1, end
    cases.push_back({"one distance code", b.bytes(), {'A', 'A', 'A', 'A'}});
  }
  {
    Bits b = dynamic_header(lit_lengths({{'B', 1}, {256, 1}}), {0, 0});
    b.code(0, 1).code(0, 1).code(1, 1);
    cases.push_back({"no distance codes", b.bytes(), {'B', 'B'}});
  }
  {
    Bits b = dynamic_header(lit_lengths({{256, 3}}), {0});
    b.code(0, 3);
    cases.push_back({"end of block alone", b.bytes(), {}});
  }
  for (const Case& c : cases) {
    const Outcome o = inflate_outcome(c.in);
    EXPECT_TRUE(o.ok) << c.name << ": " << o.error;
    EXPECT_EQ(o.out, c.out) << c.name;
    EXPECT_TRUE(same_as_reference(c.in, 1 << 20)) << c.name;
  }
}

TEST(Inflate, DamagedStreams) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> in;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"no input", {}, "the archive is cut short"});
  cases.push_back({"block type 3", {0x07}, "damaged compressed data"});
  cases.push_back({"stored LEN cut", {0x01, 0x05, 0x00}, "the archive is cut short"});
  cases.push_back({"stored data cut", {0x01, 0x05, 0x00, 0xFA, 0xFF, 1, 2}, "the archive is cut short"});
  {
    Bits b;
    b.value(1, 1).value(1, 2);
    fixed_symbol(b, 257);  // length 3
    b.code(0, 5);          // distance 1 with nothing decoded yet
    fixed_symbol(b, 256);
    cases.push_back({"distance before any literal", b.bytes(), "damaged compressed data"});
  }
  {
    Bits b;
    b.value(1, 1).value(1, 2);
    fixed_symbol(b, 'A');
    fixed_symbol(b, 'B');
    auto bytes = b.bytes();
    bytes.resize(2);  // the second literal's code is cut after 5 of its 8 bits
    cases.push_back({"cut inside a code", bytes, "damaged compressed data"});
  }
  {
    Bits b;
    b.value(1, 1).value(1, 2);
    fixed_symbol(b, 'A');
    fixed_symbol(b, 257);
    b.code(29, 5);  // distance code 29 wants 13 extra bits that are not there
    cases.push_back({"cut in distance extra bits", b.bytes(), "the archive is cut short"});
  }
  {
    Bits b;
    b.value(1, 1).value(1, 2);
    fixed_symbol(b, 'A');
    fixed_symbol(b, 286);  // not a length code
    cases.push_back({"length symbol 286", b.bytes(), "damaged compressed data"});
  }
  {
    Bits b;
    b.value(1, 1).value(1, 2);
    fixed_symbol(b, 'A');
    fixed_symbol(b, 257);
    b.code(30, 5);  // distance symbol 30
    cases.push_back({"distance symbol 30", b.bytes(), "damaged compressed data"});
  }
  {
    Bits b;
    b.value(1, 1).value(2, 2).value(30, 5).value(0, 5).value(0, 4);
    cases.push_back({"more than 286 lengths", b.bytes(), "damaged compressed data"});
  }
  {
    Bits b;
    b.value(1, 1).value(2, 2).value(0, 5).value(0, 5);
    cases.push_back({"cut in the count fields", b.bytes(), "the archive is cut short"});
  }
  {
    // Code-length code with a single 1-bit length: incomplete.
    Bits b;
    b.value(1, 1).value(2, 2).value(0, 5).value(0, 5).value(0, 4);
    b.value(0, 3).value(0, 3).value(1, 3).value(0, 3);
    cases.push_back({"incomplete code-length code", b.bytes(), "damaged compressed data"});
  }
  {
    // Code-length code {16: 1, 0: 1}: a repeat with no previous length.
    Bits b;
    b.value(1, 1).value(2, 2).value(0, 5).value(0, 5).value(0, 4);
    b.value(1, 3).value(0, 3).value(0, 3).value(1, 3);
    b.code(1, 1).value(0, 2);  // symbol 16 first ("1" since 0 -> "0", 16 -> "1")
    cases.push_back({"repeat without previous", b.bytes(), "damaged compressed data"});
  }
  {
    // Code-length code {0: 1, 18: 1}; all 258 lengths are zero, so symbol 256 has no code.
    Bits b;
    b.value(1, 1).value(2, 2).value(0, 5).value(0, 5).value(0, 4);
    b.value(0, 3).value(0, 3).value(1, 3).value(1, 3);
    b.code(1, 1).value(138 - 11, 7).code(1, 1).value(120 - 11, 7);
    cases.push_back({"no end-of-block code", b.bytes(), "damaged compressed data"});
  }
  {
    Bits b = dynamic_block(2, 2);  // symbols 0 and 256 of 2 bits each: half the code space unused
    b.code(0, 2);
    cases.push_back({"incomplete literal code", b.bytes(), "damaged compressed data"});
  }
  {
    // Two literal/length codes that leave room unused, in a stream that would otherwise end cleanly.
    Bits b = dynamic_header(lit_lengths({{'A', 2}, {256, 2}}), {1});
    b.code(0, 2).code(1, 2);
    cases.push_back({"two codes, incomplete", b.bytes(), "damaged compressed data"});
  }
  {
    Bits b = dynamic_header(lit_lengths({{'A', 1}, {256, 1}}), {2, 2});
    b.code(0, 1).code(1, 1);
    cases.push_back({"two distance codes, incomplete", b.bytes(), "damaged compressed data"});
  }
  {
    Bits b = dynamic_header(lit_lengths({{'A', 1}, {256, 1}}), {1, 1, 1});
    b.code(0, 1).code(1, 1);
    cases.push_back({"distance code over-subscribed", b.bytes(), "damaged compressed data"});
  }
  {
    // A complete code with no distances, then a length symbol: the distance cannot be decoded.
    Bits b = dynamic_header(lit_lengths({{'A', 1}, {256, 2}, {257, 2}}), {0});
    b.code(0, 1).code(3, 2).code(0, 8);
    cases.push_back({"match with no distance codes", b.bytes(), "damaged compressed data"});
  }
  {
    // Literals with codes but no end-of-block code: refused before any literal is decoded.
    Bits b = dynamic_header(lit_lengths({{'A', 1}, {'B', 1}}), {1});
    b.code(0, 1).code(1, 1).code(0, 1);
    cases.push_back({"literals without an end-of-block code", b.bytes(), "damaged compressed data"});
  }
  for (const Case& c : cases) {
    const Outcome o = inflate_outcome(c.in);
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_EQ(o.error, c.error) << c.name;
    EXPECT_TRUE(same_as_reference(c.in, 1 << 20)) << c.name;  // the same bytes kept before the failure
  }
}

TEST(Inflate, TruncatedZlibStreams) {
  std::vector<std::uint8_t> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  const auto stored = test::zlib_deflate_raw(data, 0);
  const Outcome cut = inflate_outcome({stored.begin(), stored.begin() + 2000});
  EXPECT_EQ(cut.error, "the archive is cut short");
  // Every cut of a compressed stream fails with one of the messages, never silently.
  const auto packed = test::zlib_deflate_raw(data, 9);
  for (std::size_t len = 0; len < packed.size(); ++len) {
    const Outcome o = inflate_outcome({packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(len)});
    EXPECT_FALSE(o.ok) << len;
    EXPECT_TRUE(o.error == "the archive is cut short" || o.error == "damaged compressed data") << o.error;
  }
}

// A large seeded corpus: zlib's streams at every level and our compressor's, each decoded whole, under limits just
// below and at the output size, and then damaged (bits flipped, bytes overwritten, cut) and decoded again. Every
// outcome must equal the reference decoder's.
TEST(Inflate, MatchesTheReferenceDecoderOnASeededCorpus) {
  std::mt19937 rng(0x1F1A7E);
  for (int round = 0; round < 160; ++round) {
    const std::size_t size = round % 8 == 0 ? 40000 + rng() % 60000 : rng() % 3000;
    const std::vector<std::uint8_t> data = sample_data(rng, size);
    std::vector<std::uint8_t> raw;
    if (round % 3 == 2) {
      const std::vector<std::uint8_t> z = deflate_compress(data);
      raw.assign(z.begin() + 2, z.end() - 4);  // without the zlib header and Adler-32
    } else {
      raw = test::zlib_deflate_raw(data, static_cast<int>(rng() % 10));
    }
    ASSERT_TRUE(same_as_reference(raw, data.size())) << round;
    const Outcome whole = inflate_outcome(raw, data.size());
    ASSERT_TRUE(whole.ok) << round;
    ASSERT_EQ(whole.out, data) << round;
    if (!data.empty()) {
      EXPECT_TRUE(same_as_reference(raw, data.size() - 1 - rng() % data.size())) << round;
      EXPECT_TRUE(same_as_reference(raw, data.size() - 1)) << round;
    }
    for (int damage = 0; damage < 12 && !raw.empty(); ++damage) {
      std::vector<std::uint8_t> bad = raw;
      switch (damage % 3) {
        case 0:
          for (unsigned flips = 1 + rng() % 3; flips > 0; --flips) {
            bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          }
          break;
        case 1:
          bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
          break;
        default:
          bad.resize(rng() % bad.size());
          break;
      }
      EXPECT_TRUE(same_as_reference(bad, 1 << 20)) << round << " damage " << damage;
    }
  }
}

// Random bytes behind each block type's header bits, and every short input of random bytes: the header and
// code-table checks, which most such inputs fail in many different places.
TEST(Inflate, MatchesTheReferenceDecoderOnRandomBytes) {
  std::mt19937 rng(0xB17E5);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> in(round < 4000 ? static_cast<std::size_t>(round % 16) : rng() % 400);
    for (auto& b : in) b = static_cast<std::uint8_t>(rng());
    if (!in.empty() && round % 2 == 0) in[0] = static_cast<std::uint8_t>((in[0] & ~6u) | ((1u + round % 4 / 2) << 1));
    EXPECT_TRUE(same_as_reference(in, 1 << 16)) << round;
  }
}

// Every output limit from 0 up past the output size on streams whose matches cover the limit at each offset,
// and every cut of the input: the checked step near the ends against the fast loop in the middle.
TEST(Inflate, MatchesTheReferenceDecoderAtEveryLimitAndCut) {
  std::mt19937 rng(0x11A17);
  // Long matches in the middle, with enough input after them that the fast loop decodes them.
  std::vector<std::uint8_t> data = sample_data(rng, 700);
  data.insert(data.end(), 600, 'z');
  for (int i = 0; i < 400; ++i) data.push_back(static_cast<std::uint8_t>("abcdefghijk"[i % 11]));
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<std::uint8_t>(rng()));
  for (int level : {1, 9}) {
    const auto raw = test::zlib_deflate_raw(data, level);
    for (std::uint64_t limit = 0; limit <= data.size() + 2; ++limit) {
      ASSERT_TRUE(same_as_reference(raw, limit)) << level;
    }
    for (std::size_t cut = 0; cut < raw.size(); ++cut) {
      ASSERT_TRUE(same_as_reference({raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(cut)}, 1 << 20))
          << level << " cut " << cut;
    }
  }
}

}  // namespace
}  // namespace kv::disc
