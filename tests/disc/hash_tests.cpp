// Tests of FNV-1a (32 and 64 bits) and SHA-256 against published test vectors.
#include "disc/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/base/bytes.h"

namespace kv::disc {
namespace {

using kv::runtime::as_bytes;

// Compares the project's FNV-1a and SHA-256 functions with known digests, then with results
// reached another way. Hashing may be split: an FNV-1a result can be passed back in to continue
// with more bytes, and a Sha256 object takes its input through several updates before finish. A
// plain byte loop serves as the reference for long runs of zeros, where the real functions may
// take a shortcut.
TEST(Hash, Fnv1aMatchesPublishedVectors) {
  EXPECT_EQ(bytes_fnv1a({}), 0xcbf29ce484222325ull);
  EXPECT_EQ(bytes_fnv1a(as_bytes("a")), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(bytes_fnv1a(as_bytes("foobar")), 0x85944171f73967e8ull);
  EXPECT_EQ(fnv1a_update(bytes_fnv1a(as_bytes("foo")), as_bytes("bar")), bytes_fnv1a(as_bytes("foobar")));
}

TEST(Hash, Fnv1a32MatchesPublishedVectors) {
  // With no input the hash is the starting value itself, which is why a finished hash can be
  // handed to the update function as a start.
  EXPECT_EQ(bytes_fnv1a32({}), 0x811c9dc5u);
  EXPECT_EQ(bytes_fnv1a32(as_bytes("a")), 0xe40c292cu);
  EXPECT_EQ(bytes_fnv1a32(as_bytes("foobar")), 0xbf9cf968u);
  EXPECT_EQ(fnv1a32_update(bytes_fnv1a32(as_bytes("foo")), as_bytes("bar")), bytes_fnv1a32(as_bytes("foobar")));
}

// Byte-at-a-time FNV-1a, the definition the hashes must keep whatever shortcut they take over zero bytes.
template <typename Word>
Word reference_fnv1a(Word hash, Word prime, std::span<const std::uint8_t> bytes) {
  // The XOR comes before the multiplication, as FNV-1a requires. A zero byte leaves the XOR
  // without effect, so a run of n zeros just multiplies the hash by the prime n times, wrapping at
  // the width of Word. A shortcut has to give that same product.
  for (const std::uint8_t b : bytes) {
    hash ^= b;
    hash *= prime;
  }
  return hash;
}

TEST(Hash, Fnv1aOverZeroRunsMatchesTheByteDefinition) {
  // Zero runs short and long, at every alignment to eight bytes, ending the data or followed by other bytes.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The bytes around the run count from 1 and from 0x80, so none is zero and the run has exactly
  // the length asked for.
  auto with_zeros = [](std::size_t before, std::size_t zeros, std::size_t after) {
    std::vector<std::uint8_t> out(before + zeros + after, 0);
    for (std::size_t i = 0; i < before; ++i) out[i] = static_cast<std::uint8_t>(i + 1);
    for (std::size_t i = 0; i < after; ++i) out[before + zeros + i] = static_cast<std::uint8_t>(0x80 + i);
    return out;
  };
  // The zeros in (3, 13, 2) fill bytes 3 to 15: the first eight-byte chunk is mixed, the second is
  // all zero and two data bytes follow.
  const Case cases[] = {
      {"seven zeros", with_zeros(0, 7, 0)},
      {"eight zeros", with_zeros(0, 8, 0)},
      {"nine zeros", with_zeros(0, 9, 0)},
      {"zeros across two chunks", with_zeros(3, 13, 2)},
      {"one zero byte inside a chunk", with_zeros(4, 1, 3)},
      {"a chunk all zero but its last byte", with_zeros(0, 7, 1)},
      {"long tail of zeros", with_zeros(5, 100000, 0)},
      {"a page of zeros exactly", with_zeros(0, 4096, 0)},
      {"pages of zeros and a ragged end", with_zeros(3, 3 * 4096 + 13, 5)},
      {"zeros then data", with_zeros(0, 64, 11)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes_fnv1a(c.bytes), reference_fnv1a<std::uint64_t>(kFnv1aOffsetBasis, kFnv1aPrime, c.bytes))
        << c.name;
    EXPECT_EQ(bytes_fnv1a32(c.bytes), reference_fnv1a<std::uint32_t>(kFnv1a32OffsetBasis, kFnv1a32Prime, c.bytes))
        << c.name;
  }
}

TEST(Hash, Sha256MatchesFipsVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // Padding adds one byte and an eight-byte length. With 55 bytes that fills a 64-byte block
  // exactly, 56 bytes spill into a second block, and 64 leave a block of padding alone.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // 55, 56 and 64 bytes: the padding edges.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256_hex(as_bytes(c.input)), c.digest) << c.input.size();
}

TEST(Hash, Sha256GivesTheSameDigestInAnyPieces) {
  std::string input(300, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7);
  const auto whole = sha256(as_bytes(input));
  // Sizes around 64 make the updates end just before, on and just after a block edge. As 300 is
  // not a multiple of most of them, the last piece is usually shorter: 200 gives 200 and 100.
  for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
    Sha256 h;
    for (std::size_t at = 0; at < input.size(); at += piece) {
      h.update(as_bytes(std::string_view(input).substr(at, piece)));
    }
    EXPECT_EQ(h.finish(), whole) << piece;
  }
}

}  // namespace
}  // namespace kv::disc
