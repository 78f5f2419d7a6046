// Tests of the system's one CRC-32: published check values, chaining, and agreement with zlib.
#include "disc/crc32.h"

#include <gtest/gtest.h>

#include <random>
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

}  // namespace
}  // namespace kv::disc
