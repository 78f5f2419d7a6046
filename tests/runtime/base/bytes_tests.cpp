// Tests of the checked byte helpers.
#include "runtime/base/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace kv::runtime {
namespace {

TEST(Bytes, RangeFitsNeverOverflows) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // The arguments are size, offset and length. An empty range at the very end fits, but one that
  // starts past the end does not, even with length 0.
  EXPECT_TRUE(range_fits(8, 0, 8));
  EXPECT_TRUE(range_fits(8, 8, 0));
  EXPECT_FALSE(range_fits(8, 9, 0));
  EXPECT_FALSE(range_fits(8, 4, 5));
  // 1 + kMax wraps to 0 and kMax + 2 wraps to 1, so a check that simply added offset and length
  // would accept both ranges.
  EXPECT_FALSE(range_fits(8, 1, kMax));
  EXPECT_FALSE(range_fits(8, kMax, 2));
}

TEST(Bytes, LoadsAreLittleEndianAndFailOutOfRange) {
  const std::array<std::uint8_t, 6> data = {0x01, 0x80, 0xFF, 0x7F, 0x00, 0xAA};
  EXPECT_EQ(load_u8(data, 5), 0xAA);
  EXPECT_FALSE(load_u8(data, 6));
  EXPECT_EQ(load_u16le(data, 0), 0x8001);
  // The bytes 01 80 form 0x8001, which is 32769 unsigned and 32769 - 65536 = -32767 signed.
  EXPECT_EQ(load_s16le(data, 0), -32767);
  EXPECT_FALSE(load_u16le(data, 5));
  EXPECT_EQ(load_u32le(data, 0), 0x7FFF8001u);
  EXPECT_EQ(load_u32le(data, 2), 0xAA007FFFu);
  EXPECT_EQ(load_s32le(data, 2), static_cast<std::int32_t>(0xAA007FFFu));
  EXPECT_FALSE(load_u32le(data, 3));
  EXPECT_EQ(load_u16be(data, 0), 0x0180);
  EXPECT_EQ(load_u32be(data, 0), 0x0180FF7Fu);
  EXPECT_FALSE(load_u32le(ByteSpan{}, 0));
}

TEST(Bytes, OrZeroReadsGiveZeroOutOfRange) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const std::array<std::uint8_t, 6> data = {0x01, 0x80, 0xFF, 0x7F, 0x00, 0xAA};
  EXPECT_EQ(u8_or_zero(data, 5), 0xAA);
  EXPECT_EQ(u8_or_zero(data, 6), 0);
  EXPECT_EQ(u16le_or_zero(data, 0), 0x8001);
  EXPECT_EQ(u16le_or_zero(data, 5), 0);
  EXPECT_EQ(s16le_or_zero(data, 0), -32767);
  // Adding the two-byte width to this offset would wrap to 1, which looks in range; the read must
  // still give zero.
  EXPECT_EQ(s16le_or_zero(data, kMax), 0);
  EXPECT_EQ(u32le_or_zero(data, 2), 0xAA007FFFu);
  EXPECT_EQ(u32le_or_zero(data, 3), 0u);
  EXPECT_EQ(u32le_or_zero(data, kMax - 1), 0u);
}

TEST(Bytes, TailFromIsEmptyAtOrPastTheEnd) {
  const std::array<std::uint8_t, 4> data = {1, 2, 3, 4};
  EXPECT_EQ(tail_from(data, 0).size(), 4u);
  ASSERT_EQ(tail_from(data, 3).size(), 1u);
  EXPECT_EQ(tail_from(data, 3)[0], 4);
  EXPECT_TRUE(tail_from(data, 4).empty());
  EXPECT_TRUE(tail_from(data, 9).empty());
}

TEST(Bytes, StoresWriteNothingOutOfRange) {
  std::array<std::uint8_t, 4> data{};
  EXPECT_TRUE(store_u32le(data, 0, 0x11223344));
  EXPECT_EQ(data, (std::array<std::uint8_t, 4>{0x44, 0x33, 0x22, 0x11}));
  // Four bytes from offset 1 would need a fifth byte. The refused stores all carry zeros, so even
  // a partial write would show in the comparison that follows them.
  EXPECT_FALSE(store_u32le(data, 1, 0));
  EXPECT_FALSE(store_u16le(data, 3, 0));
  EXPECT_FALSE(store_u8(data, 4, 0));
  EXPECT_EQ(data, (std::array<std::uint8_t, 4>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_TRUE(store_u16le(data, 2, 0xBEEF));
  EXPECT_EQ(data[2], 0xEF);
  EXPECT_EQ(data[3], 0xBE);
}

TEST(Bytes, ReaderStopsAtTheFirstShortReadAndReadsZerosAfter) {
  const std::array<std::uint8_t, 7> data = {1, 2, 0, 3, 0, 0, 0};
  ByteReader r(data);
  // The reads take 1 + 2 + 4 = 7 bytes, the whole array. Reaching the end exactly keeps the reader
  // ok; only the next read fails it.
  EXPECT_EQ(r.u8(), 1);
  EXPECT_EQ(r.u16(), 2);
  EXPECT_EQ(r.u32(), 3u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(r.u8(), 0);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.bytes(0).empty());

  // Two bytes are left from offset 5, so the four-byte read gives zero rather than a value made
  // from the bytes that remain.
  ByteReader s(data, 5);
  EXPECT_EQ(s.u32(), 0u);
  EXPECT_FALSE(s.ok());

  // A start past the end fails the reader at once, before any read.
  ByteReader t(data, 8);
  EXPECT_FALSE(t.ok());

  ByteReader u(data);
  EXPECT_EQ(u.bytes(3).size(), 3u);
  // Seeking to 7, the end itself, is allowed, as it is a valid position with nothing left to read;
  // 8 is past it.
  u.seek(7);
  EXPECT_TRUE(u.ok());
  u.seek(8);
  EXPECT_FALSE(u.ok());
}

}  // namespace
}  // namespace kv::runtime
