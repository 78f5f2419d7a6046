// Tests of the inflate decoder: zlib's output at every level, hand-made blocks and every failure message.
#include "disc/inflate.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

Outcome run(const std::vector<std::uint8_t>& in, std::uint64_t limit = 1 << 20) {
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

TEST(Inflate, DecodesZlibRawOutputAtEveryLevel) {
  std::mt19937 rng(42);
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 30000; ++i) data.push_back(static_cast<std::uint8_t>("korvane field text "[i % 19]));
  for (int i = 0; i < 20000; ++i) data.push_back(static_cast<std::uint8_t>(rng()));
  data.insert(data.end(), 70000, 0x33);  // runs longer than a stored block
  for (int level = 0; level <= 9; ++level) {
    const auto raw = test::zlib_deflate_raw(data, level);
    const Outcome o = run(raw, data.size());
    ASSERT_TRUE(o.ok) << "level " << level << ": " << o.error;
    EXPECT_EQ(o.out, data) << "level " << level;
  }
  const auto empty = test::zlib_deflate_raw({}, 6);
  EXPECT_TRUE(run(empty, 0).ok);
}

TEST(Inflate, StoredBlocks) {
  EXPECT_TRUE(run({0x01, 0x00, 0x00, 0xFF, 0xFF}).ok);
  // Bytes after the final block are ignored.
  EXPECT_TRUE(run({0x01, 0x00, 0x00, 0xFF, 0xFF, 0xDE, 0xAD}).ok);
  const Outcome bad = run({0x01, 0x00, 0x00, 0xFE, 0xFF});
  EXPECT_EQ(bad.error, "a damaged stored block");

  std::vector<std::uint8_t> ten = {0x01, 0x0A, 0x00, 0xF5, 0xFF};
  for (int i = 0; i < 10; ++i) ten.push_back(static_cast<std::uint8_t>(i));
  const Outcome over = run(ten, 9);
  EXPECT_EQ(over.error, "an entry is larger than allowed");
  EXPECT_TRUE(over.out.empty()) << "nothing of a refused stored block is kept";
  const Outcome fits = run(ten, 10);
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
  const Outcome o = run(b.bytes());
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.out, std::vector<std::uint8_t>(259, 'A'));
  // The same stream with room for 100 bytes stops at the limit.
  EXPECT_EQ(run(b.bytes(), 100).error, "an entry is larger than allowed");
}

TEST(Inflate, DynamicBlocksWithASingleLiteralLengthCode) {
  for (int eob_len : {1, 2}) {
    Bits b = dynamic_block(0, eob_len);
    b.code(0, eob_len);  // the end-of-block symbol, whose code is all zeros
    const Outcome o = run(b.bytes());
    EXPECT_TRUE(o.ok) << "length " << eob_len << ": " << o.error;
    EXPECT_TRUE(o.out.empty());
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
  for (const Case& c : cases) {
    const Outcome o = run(c.in);
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_EQ(o.error, c.error) << c.name;
  }
}

TEST(Inflate, TruncatedZlibStreams) {
  std::vector<std::uint8_t> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
  const auto stored = test::zlib_deflate_raw(data, 0);
  const Outcome cut = run({stored.begin(), stored.begin() + 2000});
  EXPECT_EQ(cut.error, "the archive is cut short");
  // Every cut of a compressed stream fails with one of the messages, never silently.
  const auto packed = test::zlib_deflate_raw(data, 9);
  for (std::size_t len = 0; len < packed.size(); ++len) {
    const Outcome o = run({packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(len)});
    EXPECT_FALSE(o.ok) << len;
    EXPECT_TRUE(o.error == "the archive is cut short" || o.error == "damaged compressed data") << o.error;
  }
}

}  // namespace
}  // namespace kv::disc
