// Tests of the system's one CRC-32: published check values, chaining, and agreement with zlib.
#include "disc/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/base/bytes.h"
#include "tests/support/zlib_reference.h"

namespace kv::disc {
namespace {

TEST(Crc32, PublishedValues) {
  struct Case {
    std::string_view text;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},  // the standard check value
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc32_bytes(runtime::as_bytes(c.text)), c.crc) << c.text;
  }
}

TEST(Crc32, UpdateChainsAndZeroLengthKeepsValue) {
  const auto data = runtime::as_bytes("123456789");
  EXPECT_EQ(crc32_update(data.data(), 0, 0x12345678u), 0x12345678u);
  for (std::size_t split = 0; split <= data.size(); ++split) {
    const std::uint32_t first = crc32_update(data.data(), split, 0);
    EXPECT_EQ(crc32_update(data.data() + split, data.size() - split, first), 0xCBF43926u) << split;
  }
}

TEST(Crc32, AgreesWithZlibOnSeededBuffers) {
  std::mt19937 rng(0xC0FFEE);
  for (std::size_t len : {1u, 7u, 255u, 4096u, 100000u}) {
    std::vector<std::uint8_t> data(len);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(crc32_bytes(data), test::zlib_crc32(data)) << len;
  }
}

// Every length up to 300 (all the remainders of the 16-byte slices and the 64-byte folds), at every start
// offset within a lane, through both paths, continuing a non-zero CRC.
TEST(Crc32, BothPathsAgreeWithZlibAtEveryShortLengthAndOffset) {
  std::mt19937 rng(0x5EED0001);
  std::vector<std::uint8_t> data(300 + 16);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t len = 0; len <= 300; ++len) {
      const std::span<const std::uint8_t> piece(data.data() + offset, len);
      const std::uint32_t expect = test::zlib_crc32(piece);
      EXPECT_EQ(crc32_update(piece.data(), len, 0), expect) << offset << " " << len;
      EXPECT_EQ(crc32_update_portable(piece.data(), len, 0), expect) << offset << " " << len;
      const std::uint32_t seed = 0x9E3779B9u * static_cast<std::uint32_t>(len + 1);
      EXPECT_EQ(crc32_update(piece.data(), len, seed), crc32_update_portable(piece.data(), len, seed)) << len;
    }
  }
}

// A large seeded corpus of buffers of random length and content, cut at random points and chained, through
// both paths; the fast path must match zlib and the portable path bit for bit.
TEST(Crc32, PathsAgreeOnASeededCorpusCutAtRandomPoints) {
  std::mt19937 rng(0x5EED0002);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::uint8_t> data(rng() % 20000);
    const bool sparse = round % 4 == 0;  // long zero runs as well as noise
    for (auto& b : data)
      b = sparse ? static_cast<std::uint8_t>(rng() % 16 == 0 ? rng() : 0) : static_cast<std::uint8_t>(rng());
    const std::uint32_t expect = test::zlib_crc32(data);
    const std::size_t cut = data.empty() ? 0 : rng() % (data.size() + 1);
    const std::uint32_t fast = crc32_update(data.data() + cut, data.size() - cut, crc32_update(data.data(), cut, 0));
    const std::uint32_t plain =
        crc32_update_portable(data.data() + cut, data.size() - cut, crc32_update_portable(data.data(), cut, 0));
    EXPECT_EQ(fast, expect) << round;
    EXPECT_EQ(plain, expect) << round;
  }
  std::vector<std::uint8_t> big(3 * 1024 * 1024 + 13);
  for (auto& b : big) b = static_cast<std::uint8_t>(rng());
  EXPECT_EQ(crc32_bytes(big), test::zlib_crc32(big));
  EXPECT_EQ(crc32_update_portable(big.data(), big.size(), 0), test::zlib_crc32(big));
}

}  // namespace
}  // namespace kv::disc
