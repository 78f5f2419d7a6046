// Tests of the deflate compressor: zlib reads back every output; the matches it chooses and exact bytes for
// small inputs; code lengths and canonical codes.
#include "disc/deflate.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/byte_writer.h"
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

// One LZ77 token read back from a stream: a literal (length holds the byte, distance 0) or a match.
struct Token {
  int length = 0;
  int distance = 0;
  bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Token& t) {
  if (t.distance == 0) return os << "lit " << t.length;
  return os << "(" << t.length << ", " << t.distance << ")";
}

Token lit(int byte) { return {byte, 0}; }
Token match(int length, int distance) { return {length, distance}; }

// Reads a zlib stream of dynamic-Huffman blocks back into its tokens, with its own copy of RFC 1951's tables
// and decoding, so that the encoder's choices of matches can be checked; nothing when the stream is not made
// of dynamic blocks or is damaged.
class TokenReader {
 public:
  explicit TokenReader(const std::vector<std::uint8_t>& stream) : in_(stream) {}

  std::optional<std::vector<Token>> read() {
    if (in_.size() < 6 || in_[0] != 0x78 || in_[1] != 0x9C) return std::nullopt;
    pos_ = 16;
    std::vector<Token> tokens;
    for (;;) {
      const int last = bits(1);
      if (bits(2) != 2 || !dynamic_block(tokens) || !ok_) return std::nullopt;
      if (last == 1) return tokens;
    }
  }

 private:
  // Canonical code as counts per length and symbols ordered by code.
  struct Code {
    std::array<int, 16> count{};
    std::vector<int> symbols;
  };

  static constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static constexpr std::array<int, 30> kDistBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static constexpr std::array<int, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  static constexpr std::array<int, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

  int bits(int count) {
    int v = 0;
    for (int k = 0; k < count; ++k) {
      if (pos_ / 8 >= in_.size()) {
        ok_ = false;
        return 0;
      }
      v |= ((in_[pos_ / 8] >> (pos_ % 8)) & 1) << k;
      ++pos_;
    }
    return v;
  }

  static Code make_code(const std::vector<int>& lengths) {
    Code c;
    for (int len : lengths) ++c.count[static_cast<std::size_t>(len)];
    c.count[0] = 0;
    for (int len = 1; len <= 15; ++len) {
      for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] == len) c.symbols.push_back(static_cast<int>(s));
      }
    }
    return c;
  }

  // Huffman codes are sent most significant bit first: extend the code one bit at a time.
  int decode(const Code& c) {
    int code = 0;
    int first = 0;
    int index = 0;
    for (std::size_t len = 1; len <= 15; ++len) {
      code |= bits(1);
      const int count = c.count[len];
      if (code - first < count) return c.symbols[static_cast<std::size_t>(index + code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    ok_ = false;
    return -1;
  }

  bool dynamic_block(std::vector<Token>& tokens) {
    const int hlit = bits(5) + 257;
    const int hdist = bits(5) + 1;
    const int hclen = bits(4) + 4;
    std::vector<int> cl(19, 0);
    for (int k = 0; k < hclen; ++k) cl[static_cast<std::size_t>(kOrder[static_cast<std::size_t>(k)])] = bits(3);
    const Code cl_code = make_code(cl);
    std::vector<int> lengths;
    while (ok_ && static_cast<int>(lengths.size()) < hlit + hdist) {
      const int sym = decode(cl_code);
      if (sym < 16) {
        lengths.push_back(sym);
      } else if (sym == 16) {
        if (lengths.empty()) return false;
        const int previous = lengths.back();
        lengths.insert(lengths.end(), static_cast<std::size_t>(3 + bits(2)), previous);
      } else if (sym == 17) {
        lengths.insert(lengths.end(), static_cast<std::size_t>(3 + bits(3)), 0);
      } else if (sym == 18) {
        lengths.insert(lengths.end(), static_cast<std::size_t>(11 + bits(7)), 0);
      } else {
        return false;
      }
    }
    if (!ok_ || static_cast<int>(lengths.size()) != hlit + hdist) return false;
    const Code lit_code = make_code({lengths.begin(), lengths.begin() + hlit});
    const Code dist_code = make_code({lengths.begin() + hlit, lengths.end()});
    for (;;) {
      const int sym = decode(lit_code);
      if (!ok_ || sym > 285) return false;
      if (sym < 256) {
        tokens.push_back(lit(sym));
        continue;
      }
      if (sym == 256) return true;
      const auto li = static_cast<std::size_t>(sym - 257);
      const int length = kLengthBase[li] + bits(kLengthExtra[li]);
      const int dsym = decode(dist_code);
      if (!ok_ || dsym > 29) return false;
      const auto di = static_cast<std::size_t>(dsym);
      tokens.push_back(match(length, kDistBase[di] + bits(kDistExtra[di])));
    }
  }

  const std::vector<std::uint8_t>& in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// The bytes the tokens stand for; nothing when a match reaches back before the start.
std::optional<std::vector<std::uint8_t>> expand(const std::vector<Token>& tokens) {
  std::vector<std::uint8_t> out;
  for (const Token& t : tokens) {
    if (t.distance == 0) {
      out.push_back(static_cast<std::uint8_t>(t.length));
      continue;
    }
    if (static_cast<std::size_t>(t.distance) > out.size()) return std::nullopt;
    for (int k = 0; k < t.length; ++k) out.push_back(out[out.size() - static_cast<std::size_t>(t.distance)]);
  }
  return out;
}

// Compresses the input, checks that zlib and the token list both give it back, and returns the tokens.
std::vector<Token> encoder_tokens(const std::vector<std::uint8_t>& input) {
  const std::vector<std::uint8_t> z = deflate_compress(input);
  EXPECT_EQ(test::zlib_uncompress(z), std::optional(input));
  const auto tokens = TokenReader(z).read();
  EXPECT_TRUE(tokens.has_value());
  if (!tokens) return {};
  EXPECT_EQ(expand(*tokens), std::optional(input));
  return *tokens;
}

using test::bytes::bytes_of;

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

TEST(DeflateGolden, SmallInputGivesExactBytes) {
  // "abracadabra abracadabra": seven literals, "abra" 7 back, a space, then the whole word 12 back (the older
  // candidate is longer than the newer "abra " one).
  const auto input = bytes_of("abracadabra abracadabra");
  EXPECT_EQ(encoder_tokens(input), (std::vector<Token>{lit('a'), lit('b'), lit('r'), lit('a'), lit('c'), lit('a'),
                                                       lit('d'), match(4, 7), lit(' '), match(11, 12)}));
  // Checked by decoding with zlib and with the token reader above.
  const std::vector<std::uint8_t> expected = {0x78, 0x9C, 0x4D, 0xC6, 0xB1, 0x11, 0x00, 0x00, 0x08, 0x02, 0xB1,
                                              0x55, 0x58, 0xED, 0x81, 0x09, 0xDC, 0xBF, 0xF0, 0xEC, 0xAC, 0x12,
                                              0x3C, 0x84, 0x1E, 0x7A, 0x5F, 0x69, 0x55, 0x08, 0xC9};
  EXPECT_EQ(deflate_compress(input), expected);
}

TEST(DeflateGolden, RunOfEqualBytesIsOneLiteralAndMatchesAtDistanceOne) {
  const std::vector<std::uint8_t> run(300, 0x5A);
  EXPECT_EQ(encoder_tokens(run), (std::vector<Token>{lit(0x5A), match(258, 1), match(41, 1)}));
  const std::vector<std::uint8_t> expected = {0x78, 0x9C, 0xED, 0xC1, 0x81, 0x00, 0x00, 0x00, 0x00, 0x80, 0x20, 0xCF,
                                              0xFD, 0x41, 0x56, 0x18, 0xE0, 0x62, 0x99, 0x05, 0xDA, 0x69, 0x79};
  EXPECT_EQ(deflate_compress(run), expected);
}

TEST(DeflateGolden, ChainSearchVisitsNinetySixCandidates) {
  // "XYZabcdefgh", then `decoys` times "XYZ" and a byte of its own, then "XYZabcdefgh" again. The hash chain of
  // "XYZ" at the end holds the decoys, newest first, and the long match last: as candidate 96 it is found and
  // the whole word is one match; as candidate 97 it is past the search, the newest decoy gives "XYZ" and the
  // rest is a second match.
  const auto input = [](int decoys) {
    std::vector<std::uint8_t> v = bytes_of("XYZabcdefgh");
    for (int k = 0; k < decoys; ++k) {
      const auto more = bytes_of("XYZ");
      v.insert(v.end(), more.begin(), more.end());
      v.push_back(static_cast<std::uint8_t>(0x80 + k));
    }
    const auto word = bytes_of("XYZabcdefgh");
    v.insert(v.end(), word.begin(), word.end());
    return v;
  };
  // The decoys' own tokens: "XYZ" as a match (the first to the word, the others to the decoy before), then
  // their byte as a literal.
  const auto expected = [](int decoys, std::vector<Token> tail) {
    std::vector<Token> t;
    for (char c : std::string("XYZabcdefgh")) t.push_back(lit(c));
    for (int k = 0; k < decoys; ++k) {
      t.push_back(match(3, k == 0 ? 11 : 4));
      t.push_back(lit(0x80 + k));
    }
    t.insert(t.end(), tail.begin(), tail.end());
    return t;
  };
  const int word_distance_95 = 11 + 4 * 95;
  EXPECT_EQ(encoder_tokens(input(95)), expected(95, {match(11, word_distance_95)}));
  const int word_distance_96 = 11 + 4 * 96;
  EXPECT_EQ(encoder_tokens(input(96)), expected(96, {match(3, 4), match(8, word_distance_96)}));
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
