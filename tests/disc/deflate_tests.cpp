// Tests of the deflate compressor: zlib reads back every output; code lengths and canonical codes.
#include "disc/deflate.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/zlib_reference.h"

namespace kv::disc {
namespace {

std::vector<std::uint8_t> seeded_random(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// The first `n` bytes of the de Bruijn sequence of order 3 over 256 symbols: no 3-byte string repeats, so the
// compressor finds no match and every byte becomes one literal token.
std::vector<std::uint8_t> no_repeated_triples(std::size_t n) {
  std::vector<std::uint8_t> out;
  int a[4] = {0, 0, 0, 0};
  std::function<void(int, int)> db = [&](int t, int p) {
    if (out.size() >= n) return;
    if (t > 3) {
      if (3 % p == 0) {
        for (int j = 1; j <= p && out.size() < n; ++j) out.push_back(static_cast<std::uint8_t>(a[j]));
      }
      return;
    }
    a[t] = a[t - p];
    db(t + 1, p);
    for (int j = a[t - p] + 1; j < 256 && out.size() < n; ++j) {
      a[t] = j;
      db(t + 1, t);
    }
  };
  db(1, 1);
  return out;
}

void expect_round_trip(const std::vector<std::uint8_t>& input, const std::string& what) {
  const std::vector<std::uint8_t> z = deflate_compress(input);
  ASSERT_GE(z.size(), 6u) << what;
  EXPECT_EQ(z[0], 0x78) << what;
  EXPECT_EQ(z[1], 0x9C) << what;
  const auto back = test::zlib_uncompress(z);
  ASSERT_TRUE(back.has_value()) << what;
  EXPECT_EQ(*back, input) << what;
}

TEST(Deflate, EmptyInputIsOneEndOfBlockOnlyBlock) {
  // Worked out bit by bit: HLIT 257, HDIST 2, code-length symbols 1, 18(127), 18(106), 1, 1, 1.
  const std::vector<std::uint8_t> expected = {0x78, 0x9C, 0x05, 0xC1, 0x81, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x10, 0xFF, 0xD5, 0x08, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(deflate_compress({}), expected);
}

TEST(Deflate, ZlibReadsBackEveryKindOfInput) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the field script\n";
  struct Case {
    std::string name;
    std::vector<std::uint8_t> data;
  };
  std::vector<Case> cases = {
      {"one byte", {0x41}},
      {"two bytes", {0x00, 0xFF}},
      {"three equal", {7, 7, 7}},
      {"tiny text", {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b'}},
      {"300 equal", std::vector<std::uint8_t>(300, 0x5A)},
      {"incompressible 200 KiB", seeded_random(200 * 1024, 1)},
      {"repetitive 1 MiB", std::vector<std::uint8_t>(1 << 20, 0)},
      {"text", std::vector<std::uint8_t>(text.begin(), text.end())},
  };
  std::vector<std::uint8_t> pattern(100000);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>((i * i) >> 3);
  cases.push_back({"pattern", pattern});
  // Matches near the 32 KiB window edge: a random block repeated 40,000 bytes later is out of reach.
  std::vector<std::uint8_t> far = seeded_random(40000, 2);
  const std::vector<std::uint8_t> again = far;
  far.insert(far.end(), again.begin(), again.end());
  cases.push_back({"repeat beyond window", far});
  for (const Case& c : cases) expect_round_trip(c.data, c.name);
}

TEST(Deflate, RepetitiveInputCompressesWell) {
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  EXPECT_LT(deflate_compress(zeros).size(), 8000u);
}

TEST(Deflate, EqualInputGivesEqualBytes) {
  const auto data = seeded_random(50000, 3);
  EXPECT_EQ(deflate_compress(data), deflate_compress(data));
}

TEST(Deflate, FullTokenListEndsTheStreamWithoutAnEmptyBlock) {
  // 65,536 literals fill the token list exactly when the input ends: that block is the final one.
  const auto exact = no_repeated_triples(65536);
  const auto z = deflate_compress(exact);
  EXPECT_EQ(z[2] & 1, 1) << "first block must carry BFINAL";
  expect_round_trip(exact, "exactly one full block");
  // One literal more: the first block is not final and a second block follows.
  const auto more = no_repeated_triples(65537);
  EXPECT_EQ(deflate_compress(more)[2] & 1, 0);
  expect_round_trip(more, "one full block and one literal");
}

TEST(DeflateCodeLengths, HuffmanDepthsGoToTheMostFrequentSymbols) {
  // Weights 5, 1, 1, 3: the tree merges 1+1, then 2+3, then 5+5.
  const std::uint32_t freq[] = {5, 1, 1, 3};
  EXPECT_EQ(build_code_lengths(freq), (std::vector<std::uint8_t>{1, 3, 3, 2}));
}

TEST(DeflateCodeLengths, DegenerateAlphabets) {
  const std::uint32_t none[] = {0, 0, 0};
  EXPECT_EQ(build_code_lengths(none), (std::vector<std::uint8_t>{0, 0, 0}));
  const std::uint32_t one[] = {0, 9, 0};
  EXPECT_EQ(build_code_lengths(one), (std::vector<std::uint8_t>{0, 1, 0}));
  // Equal frequencies: the lower symbol never gets the longer code.
  const std::uint32_t equal[] = {4, 4, 4};
  const auto lengths = build_code_lengths(equal);
  EXPECT_LE(lengths[0], lengths[1]);
  EXPECT_LE(lengths[1], lengths[2]);
}

TEST(DeflateCodeLengths, LongCodesAreLimitedWithAnExactKraftSum) {
  // Fibonacci weights build a tree 29 levels deep.
  std::vector<std::uint32_t> freq(30);
  freq[0] = 1;
  freq[1] = 1;
  for (std::size_t i = 2; i < freq.size(); ++i) freq[i] = freq[i - 1] + freq[i - 2];
  for (int limit : {15, 7}) {
    std::vector<std::uint32_t> f = freq;
    if (limit == 7) f.resize(19);
    const auto lengths = build_code_lengths(f, limit);
    std::uint64_t kraft = 0;
    for (std::uint8_t len : lengths) {
      ASSERT_GE(len, 1);
      ASSERT_LE(len, limit);
      kraft += 1ull << (limit - len);
    }
    EXPECT_EQ(kraft, 1ull << limit) << limit;
  }
}

TEST(DeflateCanonicalCodes, MatchTheWorkedExampleBitReversed) {
  // Lengths (3,3,3,3,3,2,4,4) give codes 010 011 100 101 110 00 1110 1111, stored bit-reversed.
  const std::uint8_t lengths[] = {3, 3, 3, 3, 3, 2, 4, 4, 0};
  EXPECT_EQ(canonical_codes(lengths), (std::vector<std::uint16_t>{2, 6, 1, 5, 3, 0, 7, 15, 0}));
}

TEST(Adler32, PublishedValues) {
  EXPECT_EQ(adler32_update({}), 1u);
  const std::string w = "Wikipedia";
  EXPECT_EQ(adler32_update({reinterpret_cast<const std::uint8_t*>(w.data()), w.size()}), 0x11E60398u);
  // Long runs of 0xFF reach the modulo between runs.
  const std::vector<std::uint8_t> ff(100000, 0xFF);
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : ff) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(adler32_update(ff), (b << 16) | a);
}

}  // namespace
}  // namespace kv::disc
