// Tests of FNV-1a (32 and 64 bits) and SHA-256 against published test vectors.
#include "disc/hash.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/base/bytes.h"

namespace kv::disc {
namespace {

using kv::runtime::as_bytes;

TEST(Hash, Fnv1aMatchesPublishedVectors) {
  EXPECT_EQ(bytes_fnv1a({}), 0xcbf29ce484222325ull);
  EXPECT_EQ(bytes_fnv1a(as_bytes("a")), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(bytes_fnv1a(as_bytes("foobar")), 0x85944171f73967e8ull);
  EXPECT_EQ(fnv1a_update(bytes_fnv1a(as_bytes("foo")), as_bytes("bar")), bytes_fnv1a(as_bytes("foobar")));
}

TEST(Hash, Fnv1a32MatchesPublishedVectors) {
  EXPECT_EQ(bytes_fnv1a32({}), 0x811c9dc5u);
  EXPECT_EQ(bytes_fnv1a32(as_bytes("a")), 0xe40c292cu);
  EXPECT_EQ(bytes_fnv1a32(as_bytes("foobar")), 0xbf9cf968u);
  EXPECT_EQ(fnv1a32_update(bytes_fnv1a32(as_bytes("foo")), as_bytes("bar")), bytes_fnv1a32(as_bytes("foobar")));
}

TEST(Hash, Sha256MatchesFipsVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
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
