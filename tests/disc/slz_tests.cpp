// Tests of SLZ block headers, chains and the three block kinds, with every error text.
#include "disc/slz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/slz_encoder.h"

namespace kv::disc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::test::BuildSlzHeader;

// Builds SLZ blocks by hand and checks that the decoder yields exact bytes or an exact error text.
// This helper puts a header before the data and takes the unpacked size from the caller, so a test
// can claim a size that the stream does not match. The tests go from single headers to each block
// type, damaged streams, oversized claims and chains, and end with round trips through the test
// encoder.
Bytes block(std::uint8_t type, std::uint32_t unpacked, const Bytes& data, std::uint32_t next = 0) {
  Bytes out = BuildSlzHeader(type, static_cast<std::uint32_t>(data.size()), unpacked, next);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(SlzHeader, RefusesWhatIsNotABlock) {
  Bytes good = BuildSlzHeader(2, 7, 9, 40);
  auto header = slz_block_header(good, 0);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->type, 2);
  EXPECT_EQ(header->packed_size, 7u);
  EXPECT_EQ(header->unpacked_size, 9u);
  EXPECT_EQ(header->next_offset, 40u);

  Bytes short_span(good.begin(), good.begin() + 15);
  Bytes bad_magic = good;
  bad_magic[2] = 'X';
  Bytes bad_type = good;
  // Byte 3 holds the block type, and 0 to 2 are the valid ones.
  bad_type[3] = 3;
  for (const Bytes& data : {short_span, bad_magic, bad_type}) {
    EXPECT_FALSE(slz_block_header(data, 0).has_value());
    Bytes out;
    std::string error;
    EXPECT_FALSE(slz_unpack_block(data, 0, out, &error));
    EXPECT_EQ(error, "SLZ: no block header");
  }
  EXPECT_FALSE(slz_block_header(good, 1).has_value());
  // Adding a header's length to this offset would wrap round to a small number, so the bounds
  // check must hold without that sum.
  EXPECT_FALSE(slz_block_header(good, ~0ull).has_value());
}

TEST(SlzBlock, UnpacksStreamsToTheirExpectedBytes) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::uint32_t unpacked;
    Bytes data;
    Bytes expected;
  };
  // Flag bits are used from the lowest up: 1 is a literal, 0 a two-byte item. In the overlapping
  // case 01 00 means distance 1 and length 0 + 3, which repeats the A three times. Type 1 runs to
  // its 00 00 end mark whatever size is claimed; type 2 stops once the size is reached. In type 2
  // a high nibble of F is a fill: 41 F2 gives 2 + 3 = 5 bytes of 41, and FF F0 01 gives 255 + 19 =
  // 274 bytes of 01.
  const Case cases[] = {
      {"stored", 0, 4, {1, 2, 3, 4, 9}, {1, 2, 3, 4}},
      {"end mark leaves zeros", 1, 6, {0x03, 'A', 'B', 0x00, 0x00}, {'A', 'B', 0, 0, 0, 0}},
      {"overlapping reference", 1, 4, {0x01, 'A', 0x01, 0x00, 0x00, 0x00}, text("AAAA")},
      {"output longer than claimed", 1, 2, {0x01, 'A', 0x01, 0x00, 0x00, 0x00}, text("AAAA")},
      {"zeros after the end mark", 1, 6, {0x01, 'A', 0x01, 0x00, 0x00, 0x00}, {'A', 'A', 'A', 'A', 0, 0}},
      {"reference before the output start", 1, 0, {0x03, 'X', 'Y', 0x05, 0x10, 0x00, 0x00}, {'X', 'Y', 0, 0, 0, 'X'}},
      {"short fill stops at the size", 2, 5, {0x00, 0x41, 0xF2, 0xFF}, text("AAAAA")},
      {"long fill", 2, 19, {0x00, 0x00, 0xF0, 0x07}, Bytes(19, 7)},
      {"longest fill", 2, 274, {0x00, 0xFF, 0xF0, 0x01}, Bytes(274, 1)},
      {"fill item completes past the size", 2, 3, {0x00, 0x41, 0xF2}, text("AAAAA")},
      {"distance 0 in type 2", 2, 4, {0x01, 'Q', 0x00, 0x00}, {'Q', 0, 0, 0}},
      {"empty type 2", 2, 0, {}, {}},
  };
  for (const Case& c : cases) {
    // The old byte must be gone afterwards, which shows that the output is replaced and not
    // appended to.
    Bytes out{0xEE};
    std::string error;
    ASSERT_TRUE(slz_unpack_block(block(c.type, c.unpacked, c.data), 0, out, &error)) << c.name << ": " << error;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(SlzBlock, ReportsEachKindOfDamage) {
  struct Case {
    std::uint8_t type;
    std::uint32_t unpacked;
    Bytes data;
    const char* error;
  };
  // Eight literals use up the flag byte, so type 1 wants another one even though its 8 claimed
  // bytes are there: only the end mark finishes it. The size limit is checked before the stream,
  // since 00 00 00 would otherwise be a valid empty type 1 stream.
  const Case cases[] = {
      {0, 4, {1, 2, 3}, "SLZ: stored block is truncated"},
      {1, 8, {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, "SLZ: input ended inside the stream"},
      {1, 8, {}, "SLZ: input ended inside the stream"},
      {2, 10, {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, "SLZ: input ended inside the stream"},
      {1, 8, {0x01}, "SLZ: input ended inside a literal"},
      {1, 8, {0x01, 'A'}, "SLZ: input ended inside a reference"},
      {1, 8, {0x01, 'A', 0x00}, "SLZ: input ended inside a reference"},
      {2, 30, {0x00, 0x00, 0xF0}, "SLZ: input ended inside a fill"},
      {1, kSlzMaxUnpackedSize + 1, {0x00, 0x00, 0x00}, "SLZ: unpacked size is too large"},
      {2, 0xFFFFFFFFu, {0x00, 0x00, 0xF0, 0x07}, "SLZ: unpacked size is too large"},
  };
  for (const Case& c : cases) {
    Bytes out;
    // Starts with other text so that a failure that leaves the error unset is noticed.
    std::string error = "previous";
    EXPECT_FALSE(slz_unpack_block(block(c.type, c.unpacked, c.data), 0, out, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(SlzBlock, ClaimsBeyondTheInputFailWithoutTheClaimedAllocation) {
  // 8 MiB claimed from a few bytes of input: the stream runs out long before and says so.
  Bytes out;
  std::string error;
  // The fill gives 19 bytes, then the next flag bit asks for a reference that is not there.
  EXPECT_FALSE(slz_unpack_block(block(2, kSlzMaxUnpackedSize, {0x00, 0x00, 0xF0, 0x07}), 0, out, &error));
  EXPECT_EQ(error, "SLZ: input ended inside a reference");
  // The buffer must grow with the bytes decoded; reserving the claimed size up front would break
  // this limit.
  EXPECT_LT(out.capacity(), 4096u);
  EXPECT_FALSE(slz_unpack_block(block(1, kSlzMaxUnpackedSize, {0x01, 'A', 0x01, 0x00}), 0, out, &error));
  EXPECT_EQ(error, "SLZ: input ended inside a reference");
  EXPECT_LT(out.capacity(), 4096u);
  // A type-1 stream that ends early still gives its whole zero tail.
  ASSERT_TRUE(slz_unpack_block(block(1, 1u << 20, {0x01, 'A', 0x00, 0x00}), 0, out, &error));
  ASSERT_EQ(out.size(), 1u << 20);
  EXPECT_EQ(out[0], 'A');
  // All but the leading A are zeros: 1048576 - 1 = 1048575.
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), (1 << 20) - 1);
}

TEST(SlzBlock, ReadsOnIntoFollowingBlocks) {
  // The packed size does not limit the input: a stream may run into the bytes after it.
  Bytes data = BuildSlzHeader(0, 0, 6, 16);
  // The header claims a packed size of 0 but an unpacked size of 6, so all six letters have to
  // come from beyond the packed data.
  data.insert(data.end(), {'a', 'b', 'c'});
  data.insert(data.end(), {'d', 'e', 'f'});
  Bytes out;
  ASSERT_TRUE(slz_unpack_block(data, 0, out));
  EXPECT_EQ(out, text("abcdef"));
}

TEST(SlzChain, WalksNextOffsetsFromEachHeader) {
  // Block 0 lies at offset 16 of the data; its next offset of 100 puts block 1 at 116.
  Bytes data(16, 0xCC);
  Bytes b0 = block(0, 2, {'x', 'y'}, 100);
  data.insert(data.end(), b0.begin(), b0.end());
  data.resize(116, 0);
  // A next offset of 0 ends the chain, so block 1 is the last.
  Bytes b1 = block(0, 3, {'p', 'q', 'r'}, 0);
  data.insert(data.end(), b1.begin(), b1.end());

  auto found = slz_find_block(data, 16, 1);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->offset, 116u);
  std::string error;
  auto unpacked = slz_load_entry(data, 16, 1, &error);
  ASSERT_TRUE(unpacked.has_value()) << error;
  EXPECT_EQ(*unpacked, text("pqr"));

  // The walk has to stop at the end of the chain; the largest number shows that it does not go on
  // counting.
  for (std::uint32_t n : {2u, 3u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(slz_load_entry(data, 16, n, &error).has_value());
    EXPECT_EQ(error, "SLZ: block not found");
  }
  // Offset 0 holds filler bytes, so there is no header to start from.
  EXPECT_FALSE(slz_load_entry(data, 0, 0, &error).has_value());
  EXPECT_EQ(error, "SLZ: block not found");
  // An offset that points past the data breaks the chain.
  Bytes broken = block(0, 1, {'z'}, 0xFFFFFFF0u);
  EXPECT_FALSE(slz_find_block(broken, 0, 1).has_value());
}

TEST(SlzEncoder, EveryBlockKindRoundTrips) {
  // A fixed seed gives the same data on every run, so a failure can be repeated.
  std::mt19937 random(20240613);
  Bytes data(70000);
  // The inner loop advances i, so each pass adds a stretch of 1 to 400 bytes of one kind, cut off
  // at the end of the data.
  for (std::size_t i = 0; i < data.size();) {
    const unsigned kind = random() % 4;
    const std::size_t n = 1 + random() % 400;
    for (std::size_t k = 0; k < n && i < data.size(); ++k, ++i) {
      if (kind == 0) data[i] = static_cast<std::uint8_t>(random());                        // noise
      if (kind == 1) data[i] = 0x20;                                                       // a long run
      if (kind == 2) data[i] = static_cast<std::uint8_t>("korvane "[k % 8]);               // repeats
      if (kind == 3) data[i] = static_cast<std::uint8_t>(i >= 3000 ? data[i - 3000] : k);  // far copies
    }
  }
  for (std::uint8_t type : {0, 1, 2}) {
    const Bytes packed = kv::test::BuildSlzBlock(type, data);
    // A stored block is a header plus the unchanged data, so it cannot come out smaller.
    if (type != 0) {
      EXPECT_LT(packed.size(), data.size()) << int{type};
    }
    std::string error;
    auto out = slz_load_entry(packed, 0, 0, &error);
    ASSERT_TRUE(out.has_value()) << int{type} << ": " << error;
    EXPECT_EQ(*out, data) << int{type};
  }
  const Bytes chain =
      kv::test::BuildSlzChain({kv::test::BuildSlzBlock(1, text("first")), kv::test::BuildSlzBlock(2, Bytes(300, 9)),
                               kv::test::BuildSlzBlock(0, text("third"))});
  // Reaching the later blocks shows that the chain builder's next offsets agree with the reader,
  // even across different block types.
  EXPECT_EQ(slz_load_entry(chain, 0, 1), Bytes(300, 9));
  EXPECT_EQ(slz_load_entry(chain, 0, 2), text("third"));
  EXPECT_FALSE(slz_load_entry(chain, 0, 3).has_value());
}

}  // namespace
}  // namespace kv::disc
