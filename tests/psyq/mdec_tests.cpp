// Tests of movie decoding: the code tables, the bitstream decoder, the macroblock decoder and the MDEC calls.
#include "psyq/mdec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>

#include "disc/hash.h"
#include "psyq/mdec_tables.h"
#include "tests/psyq/mdec_reference.h"
#include "tests/support/str_encoder.h"

namespace kv::psyq {
namespace {

using kv::test::BuildStrFrame;
using kv::test::BuildStrFrameFromBlocks;
using kv::test::BuildStrHeader;
using kv::test::StrBitWriter;
using kv::test::StrBlockSpec;

std::string bits_of(std::uint16_t code, unsigned length) {
  std::string s;
  for (unsigned i = length; i > 0; --i) s += ((code >> (i - 1)) & 1u) != 0 ? '1' : '0';
  return s;
}

bool prefix_free(const std::vector<std::string>& codes) {
  for (std::size_t i = 0; i < codes.size(); ++i)
    for (std::size_t j = 0; j < codes.size(); ++j)
      if (i != j && codes[j].compare(0, codes[i].size(), codes[i]) == 0) return false;
  return true;
}

std::uint16_t dc_code(int q, int dc) { return static_cast<std::uint16_t>((q << 10) | (dc & 0x3FF)); }

/// A frame whose blocks are all DC-only with the given values, in frame order.
std::vector<StrBlockSpec> dc_blocks(std::initializer_list<int> dcs) {
  std::vector<StrBlockSpec> blocks;
  for (int dc : dcs) blocks.push_back({dc, {}});
  return blocks;
}

/// A smooth test picture: gradients with a gentle wave, the same on every run.
std::vector<std::uint8_t> smooth_picture(int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t at = static_cast<std::size_t>((y * width + x) * 3);
      rgb[at] = static_cast<std::uint8_t>(40 + (x * 160) / width);
      rgb[at + 1] = static_cast<std::uint8_t>(60 + (y * 120) / height);
      rgb[at + 2] = static_cast<std::uint8_t>(90 + ((x + y) * 80) / (width + height));
    }
  }
  return rgb;
}

int max_channel_error(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// ---- Tables ----

TEST(MdecTables, EveryAcRunLevelPairIsPresentOnce) {
  // dct_coeff_next holds run 0 up to level 40, run 1 to 18, runs 2-6 to 5, 4, 3, 3, 3, runs 7-16 to 2 and
  // runs 17-31 to 1: 111 pairs, plus end of block and escape.
  std::map<int, int> max_level = {{0, 40}, {1, 18}, {2, 5}, {3, 4}, {4, 3}, {5, 3}, {6, 3}};
  for (int run = 7; run <= 16; ++run) max_level[run] = 2;
  for (int run = 17; run <= 31; ++run) max_level[run] = 1;
  std::set<std::pair<int, int>> seen;
  int eob = 0, escape = 0;
  for (const MdecAcCode& c : kMdecAcCodes) {
    if (c.kind == MdecAcKind::kEndOfBlock) {
      ++eob;
      EXPECT_EQ(bits_of(c.code, c.length), "10");
    } else if (c.kind == MdecAcKind::kEscape) {
      ++escape;
      EXPECT_EQ(bits_of(c.code, c.length), "000001");
    } else {
      EXPECT_TRUE(seen.insert({c.run, c.level}).second) << c.run << "/" << static_cast<int>(c.level);
      ASSERT_TRUE(max_level.count(c.run)) << static_cast<int>(c.run);
      EXPECT_GE(c.level, 1);
      EXPECT_LE(c.level, max_level[c.run]);
    }
  }
  EXPECT_EQ(seen.size(), 111u);
  EXPECT_EQ(eob, 1);
  EXPECT_EQ(escape, 1);
  // A few codes written out in the standard.
  const std::map<std::pair<int, int>, std::string> known = {{{0, 1}, "11"},
                                                            {{1, 1}, "011"},
                                                            {{0, 2}, "0100"},
                                                            {{2, 1}, "0101"},
                                                            {{0, 40}, "000000000010000"},
                                                            {{31, 1}, "0000000000011011"},
                                                            {{1, 18}, "0000000000010000"},
                                                            {{6, 3}, "0000000000010100"}};
  for (const MdecAcCode& c : kMdecAcCodes) {
    auto it = known.find({c.run, c.level});
    if (c.kind == MdecAcKind::kRunLevel && it != known.end()) {
      EXPECT_EQ(bits_of(c.code, c.length), it->second);
    }
  }
}

TEST(MdecTables, IdctMatrixColumnsMirror) {
  // The inverse transform computes half of its second pass from this: T[c][7-m] equals T[c][m] for even c and
  // -T[c][m] - 1 (the floor of the negated cosine) for odd c.
  for (std::size_t c = 0; c < 8; ++c)
    for (std::size_t m = 0; m < 8; ++m) {
      const std::int32_t mirrored = (c & 1u) != 0 ? -kMdecIdctMatrix[c][m] - 1 : kMdecIdctMatrix[c][m];
      EXPECT_EQ(kMdecIdctMatrix[c][7 - m], mirrored) << "row " << c << " column " << m;
    }
}

TEST(MdecTables, CodeSetsArePrefixFree) {
  std::vector<std::string> ac;
  for (const MdecAcCode& c : kMdecAcCodes) {
    ac.push_back(bits_of(c.code, c.length));
    EXPECT_LE(c.length, 16);
    EXPECT_EQ(ac.back().rfind("000000000000", 0), std::string::npos);  // no code starts with twelve zeros
  }
  EXPECT_TRUE(prefix_free(ac));
  for (const auto* table : {&kMdecDcSizeLuminance, &kMdecDcSizeChrominance}) {
    std::vector<std::string> dc;
    std::set<int> sizes;
    for (const MdecDcSizeCode& c : *table) {
      dc.push_back(bits_of(c.code, c.length));
      sizes.insert(c.size);
    }
    EXPECT_TRUE(prefix_free(dc));
    EXPECT_EQ(sizes, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  }
  EXPECT_EQ(bits_of(kMdecDcSizeLuminance[0].code, kMdecDcSizeLuminance[0].length), "100");  // size 0
  EXPECT_EQ(bits_of(kMdecDcSizeChrominance[8].code, kMdecDcSizeChrominance[8].length), "11111110");
  EXPECT_EQ(kMdecIdctMatrix[1][0], 32138);
  EXPECT_EQ(kMdecIdctMatrix[1][7], -32139);
  EXPECT_EQ(kMdecIdctMatrix[0][5], 23170);
}

// ---- Bitstream ----

TEST(StrBitstream, HeaderAndParameterChecks) {
  EXPECT_FALSE(read_str_header(std::vector<std::uint8_t>(7)));
  const auto header = read_str_header(BuildStrHeader(12, 5, 3));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->count, 12);
  EXPECT_EQ(header->quant_scale, 5);
  EXPECT_EQ(header->version, 3);

  struct Case {
    std::vector<std::uint8_t> bitstream;
    int width, height;
    const char* error;
  };
  std::vector<std::uint8_t> wrong_marker = BuildStrHeader(1, 1, 2);
  wrong_marker[3] = 0x39;
  const Case cases[] = {
      {{}, 16, 16, "not an STR bitstream (no 0x3800 header)"},
      {std::vector<std::uint8_t>(7, 0), 16, 16, "not an STR bitstream (no 0x3800 header)"},
      {wrong_marker, 16, 16, "not an STR bitstream (no 0x3800 header)"},
      {BuildStrHeader(1, 1, 0), 16, 16, "unsupported bitstream version 0"},
      {BuildStrHeader(1, 1, 4), 16, 16, "unsupported bitstream version 4"},
      {BuildStrHeader(1, 64, 2), 16, 16, "quantisation scale out of range"},
      {BuildStrHeader(1, 1, 2), 0, 16, "bad frame size"},
      {BuildStrHeader(1, 1, 2), 16, 4097, "bad frame size"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> codes = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(decode_str_bitstream(c.bitstream, c.width, c.height, codes, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(codes.empty());
  }
  std::vector<std::uint8_t> rgb(5);
  std::string error;
  EXPECT_FALSE(mdec_decode_macroblocks({}, 0, 16, rgb, &error));
  EXPECT_EQ(error, "bad frame size");
  EXPECT_TRUE(rgb.empty());
  EXPECT_FALSE(mdec_decode_macroblocks({}, 16, 4097, rgb, nullptr));
}

TEST(StrBitstream, EncodedBlocksDecodeToTheirCodesInEveryVersion) {
  std::vector<StrBlockSpec> blocks;
  for (int i = 0; i < 12; ++i) {  // two macroblocks
    StrBlockSpec b;
    b.dc = (i * 36) % 500 - 200;
    b.dc -= ((b.dc % 4) + 4) % 4;  // a multiple of 4, so version 3 can carry it
    b.ac = {{0, 1}, {1, -1}, {0, 40}, {5, 3}, {31, 1}, {2, -7}, {0, -300}, {3, 511}};  // table and escape codes
    if (i % 3 == 0) b.ac.clear();
    blocks.push_back(b);
  }
  for (int version : {1, 2, 3}) {
    const auto frame = BuildStrFrameFromBlocks(blocks, 9, version);
    std::vector<std::uint16_t> codes;
    std::string error;
    ASSERT_TRUE(decode_str_bitstream(frame.bitstream, 16, 32, codes, &error)) << version << ": " << error;
    EXPECT_EQ(codes, frame.codes) << "version " << version;
    EXPECT_EQ(read_str_header(frame.bitstream)->count, (frame.codes.size() + 1) / 2);
  }
}

TEST(StrBitstream, CodesWrittenOutFromTheStandardTableDecode) {
  // Entries of the MPEG-1 dct_coeff_next table (without the sign bit), copied from the published table rather
  // than taken from the tables the decoder and the test encoder share, so two swapped codes are caught.
  struct Case {
    const char* bits;
    int run;
    int level;
  };
  const Case cases[] = {
      {"00101", 0, 3},         {"00111", 3, 1},         {"00110", 4, 1},           {"000110", 1, 2},
      {"0000110", 0, 4},       {"0000111", 8, 1},       {"0000101", 9, 1},         {"0000100", 2, 2},
      {"00100110", 0, 5},      {"00100101", 1, 3},      {"00100111", 10, 1},       {"000000011101", 0, 8},
      {"000000011111", 17, 1}, {"0000000010100", 2, 5}, {"00000000011111", 0, 16}, {"0000000000011010", 11, 2},
  };
  for (const Case& c : cases) {
    for (const bool negative : {false, true}) {
      // One macroblock: block 0 holds the code after a zero DC, the other five are a zero DC alone.
      StrBitWriter w;
      w.put(0, 10);
      w.put_string(c.bits);
      w.put(negative ? 1 : 0, 1);
      w.put_string("10");
      for (int block = 1; block < 6; ++block) {
        w.put(0, 10);
        w.put_string("10");
      }
      std::vector<std::uint8_t> stream = BuildStrHeader(7, 1, 2);
      const auto body = w.bytes();
      stream.insert(stream.end(), body.begin(), body.end());
      std::vector<std::uint16_t> codes;
      std::string error;
      ASSERT_TRUE(decode_str_bitstream(stream, 16, 16, codes, &error)) << c.bits << ": " << error;
      ASSERT_GE(codes.size(), 3u) << c.bits;
      const int level = negative ? -c.level : c.level;
      EXPECT_EQ(codes[1], static_cast<std::uint16_t>((c.run << 10) | (level & 0x3FF))) << c.bits << " " << negative;
      EXPECT_EQ(codes[2], kMdecEndOfBlock) << c.bits;
    }
  }
}

TEST(StrBitstream, Version3DcDifferencesAccumulateAcrossYBlocks) {
  StrBitWriter w;
  w.put_string("00");  // Cr: size 0
  w.put_string("10");
  w.put_string("00");  // Cb: size 0
  w.put_string("10");
  for (int i = 0; i < 2; ++i) {
    w.put_string("001");  // Y: size 1, difference +1
    w.put_string("10");
  }
  for (int i = 0; i < 2; ++i) {
    w.put_string("100");  // Y: size 0
    w.put_string("10");
  }
  std::vector<std::uint8_t> stream = BuildStrHeader(6, 3, 3);
  const auto body = w.bytes();
  stream.insert(stream.end(), body.begin(), body.end());
  std::vector<std::uint16_t> codes;
  std::string error;
  ASSERT_TRUE(decode_str_bitstream(stream, 16, 16, codes, &error)) << error;
  const std::vector<std::uint16_t> expected = {dc_code(3, 0), 0xFE00, dc_code(3, 0), 0xFE00, dc_code(3, 4), 0xFE00,
                                               dc_code(3, 8), 0xFE00, dc_code(3, 8), 0xFE00, dc_code(3, 8), 0xFE00};
  EXPECT_EQ(codes, expected);
}

TEST(StrBitstream, TheLowestDcAtTheCoarsestScaleIsNotTakenForAnEndCode) {
  // At scale 63 a DC of -512 would be the code 0xFE00, which the macroblock decoder skips as padding before a
  // block, shifting every block after it. Two macroblocks, black above mid-grey-and-a-bit: Y -512 is a sample of
  // -128 (pixel 0), Y 100 a sample of 25 (pixel 153), the chroma zero.
  const auto blocks = dc_blocks({0, 0, -512, -512, -512, -512, 0, 0, 100, 100, 100, 100});
  std::vector<std::uint16_t> expected;
  for (int dc : {0, 0, -511, -511, -511, -511, 0, 0, 100, 100, 100, 100}) {
    expected.push_back(dc_code(63, dc));
    expected.push_back(kMdecEndOfBlock);
  }
  for (int version : {2, 3}) {
    const auto frame = BuildStrFrameFromBlocks(blocks, 63, version);
    std::vector<std::uint16_t> codes;
    std::string error;
    ASSERT_TRUE(decode_str_bitstream(frame.bitstream, 16, 32, codes, &error)) << version << ": " << error;
    EXPECT_EQ(codes, expected) << "version " << version;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(decode_str_frame_rgb(frame.bitstream, 16, 32, rgb, &error)) << version << ": " << error;
    for (std::size_t i = 0; i < rgb.size(); ++i)
      ASSERT_EQ(rgb[i], i < 16u * 16 * 3 ? 0 : 153) << "version " << version << " byte " << i;
  }
}

TEST(StrBitstream, FailuresNameTheBlockAndKeepTheCompleteBlocks) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> stream;
    int width;
    std::string error;
    std::size_t codes_kept;
  };
  auto v3 = [](std::initializer_list<const char*> parts) {
    StrBitWriter w;
    for (const char* p : parts) w.put_string(p);
    std::vector<std::uint8_t> s = BuildStrHeader(0, 1, 3);
    const auto body = w.bytes();
    s.insert(s.end(), body.begin(), body.end());
    s.resize(s.size() + 8, 0);
    return s;
  };
  // Seven blocks of DC and end of block, then sixteen zero bits where an AC code is expected.
  StrBitWriter seven;
  for (int i = 0; i < 7; ++i) {
    seven.put(0, 10);
    seven.put_string("10");
  }
  seven.put(0, 10);
  seven.put(0, 16);
  std::vector<std::uint8_t> unknown = BuildStrHeader(0, 1, 2);
  const auto body = seven.bytes();
  unknown.insert(unknown.end(), body.begin(), body.end());

  // Three AC codes in block 0 put the last end of block's first bit on the last bit of 18 bytes.
  std::vector<StrBlockSpec> blocks = dc_blocks({1, 2, 3, 4, 5, 6});
  blocks[0].ac = {{0, 1}, {0, 1}, {0, 1}};
  std::vector<std::uint8_t> cut = BuildStrFrameFromBlocks(blocks, 1, 2).bitstream;
  ASSERT_EQ(cut.size(), 20u);
  cut.resize(18);

  const Case cases[] = {
      {"luminance DC code of seven 1 bits", v3({"00", "10", "00", "10", "1111111"}), 16,
       "bad DC in macroblock 0 block 2", 4},
      {"chrominance DC code of eight 1 bits", v3({"11111111"}), 16, "bad DC in macroblock 0 block 0", 0},
      // Size 8, value 255: the Cr predictor would become 1,020.
      {"predictor beyond 511", v3({"00", "10", "11111110", "11111111"}), 16, "bad DC in macroblock 0 block 1", 2},
      {"sixteen zero bits", unknown, 32, "unknown AC code in macroblock 1 block 1", 14},
      {"run past the end of the block", v3({"00", "000001", "1111110000000001"}), 16,
       "AC run past the end of the block in macroblock 0 block 0", 0},
      {"end of block past the data", cut, 16, "bitstream ends in macroblock 0 block 5", 13},
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> codes;
    std::string error;
    EXPECT_FALSE(decode_str_bitstream(c.stream, c.width, 16, codes, &error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(codes.size(), c.codes_kept) << c.what;
  }
}

// ---- Macroblocks ----

TEST(MdecMacroblocks, DcOnlyBlocksGiveFlatColours) {
  // Y DC 100 -> 25 + 128 = 153; Cr DC 40 -> 10: R + 14, G - 7.
  const auto frame = BuildStrFrameFromBlocks(dc_blocks({40, 0, 100, 100, 100, 100}), 1, 2);
  std::vector<std::uint8_t> rgb;
  std::string error;
  ASSERT_TRUE(mdec_decode_macroblocks(frame.codes, 16, 16, rgb, &error)) << error;
  ASSERT_EQ(rgb.size(), 16u * 16 * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    ASSERT_EQ(rgb[i], 167);
    ASSERT_EQ(rgb[i + 1], 146);
    ASSERT_EQ(rgb[i + 2], 153);
  }
  // All coefficients zero: mid grey.
  const auto grey = BuildStrFrameFromBlocks(dc_blocks({0, 0, 0, 0, 0, 0}), 1, 2);
  ASSERT_TRUE(mdec_decode_macroblocks(grey.codes, 16, 16, rgb, nullptr));
  EXPECT_TRUE(std::all_of(rgb.begin(), rgb.end(), [](std::uint8_t v) { return v == 128; }));
}

TEST(MdecMacroblocks, HandWorkedBlocksGiveExactPixels) {
  // Codes written directly (no encoder), quantisation scale 2. Each AC code dequantises to
  // (level * Q[natural] * 2 + 4) >> 3 with the intra matrix Q; the DC to 2 * DC. Coefficients by natural
  // position (row * 8 + column):
  //   Cr: DC 14 -> [0] 28; (run 0, -9) at zigzag 1 -> [1] (-288 + 4) >> 3 = -36; (run 2, 7) at zigzag 4 ->
  //       [9] (224 + 4) >> 3 = 28
  //   Cb: DC -32 -> [0] -64; (1, 5) at zigzag 2 -> [8] (160 + 4) >> 3 = 20; (11, 3) at zigzag 14 -> [4]
  //       (156 + 4) >> 3 = 20
  //   Y1: DC 10 -> [0] 20; (3, -1) at zigzag 4 -> [9] (-32 + 4) >> 3 = -4; (0, 3) at zigzag 5 -> [2]
  //       (114 + 4) >> 3 = 14; (9, -1) at zigzag 15 -> [5] (-54 + 4) >> 3 = -7
  //   Y2: DC -14 -> [0] -28; (0, 74) -> [1] 296
  //   Y3: DC 9 -> [0] 18; (62, 1) at zigzag 63 -> [63] (166 + 4) >> 3 = 21
  //   Y4: DC 480 -> [0] 960; (0, 5) -> [1] 20
  // Each block then goes through out[k][m] = (sum T[r][k] C[r][c] T[c][m] + 2^31) >> 32, and each pixel is
  // Y + 128 plus (91893 Cr + 32768) >> 16 for red, (-22525 Cb - 46812 Cr + 32768) >> 16 for green and
  // (116224 Cb + 32768) >> 16 for blue, clamped to 0-255. The pixels below were worked out from those rules
  // apart from the decoder.
  auto ac = [](int run, int level) { return static_cast<std::uint16_t>((run << 10) | (level & 0x3FF)); };
  const std::vector<std::uint16_t> codes = {
      dc_code(2, 14),  ac(0, -9), ac(2, 7),        kMdecEndOfBlock,                   // Cr
      dc_code(2, -32), ac(1, 5),  ac(11, 3),       kMdecEndOfBlock,                   // Cb
      dc_code(2, 10),  ac(3, -1), ac(0, 3),        ac(9, -1),       kMdecEndOfBlock,  // Y1
      dc_code(2, -14), ac(0, 74), kMdecEndOfBlock,                                    // Y2
      dc_code(2, 9),   ac(62, 1), kMdecEndOfBlock,                                    // Y3
      dc_code(2, 480), ac(0, 5),  kMdecEndOfBlock,                                    // Y4
  };
  std::vector<std::uint8_t> rgb;
  std::string error;
  ASSERT_TRUE(mdec_decode_macroblocks(codes, 16, 16, rgb, &error)) << error;
  struct Pixel {
    int x, y;
    int r, g, b;
  };
  const Pixel pixels[] = {
      {0, 0, 137, 129, 127},  {2, 2, 133, 130, 115},  {11, 2, 141, 135, 121},
      {13, 1, 99, 95, 83},    {9, 6, 174, 167, 159},  {3, 14, 117, 137, 102},
      {6, 11, 128, 129, 115}, {15, 9, 255, 239, 234}, {8, 15, 255, 250, 235},  // red clamped
  };
  for (const Pixel& p : pixels) {
    const auto at = static_cast<std::size_t>((p.y * 16 + p.x) * 3);
    EXPECT_EQ(rgb[at], p.r) << p.x << "," << p.y;
    EXPECT_EQ(rgb[at + 1], p.g) << p.x << "," << p.y;
    EXPECT_EQ(rgb[at + 2], p.b) << p.x << "," << p.y;
  }
}

TEST(MdecMacroblocks, MacroblocksComeInColumnOrderAndQuadrantsInPlace) {
  // 32 x 32: four macroblocks; macroblock k's four Y blocks carry 16 * (k + 1) + 4 * quadrant.
  std::vector<int> dcs;
  for (int k = 0; k < 4; ++k) {
    dcs.push_back(0);
    dcs.push_back(0);
    for (int q = 0; q < 4; ++q) dcs.push_back(64 * (k + 1) + 16 * q);
  }
  std::vector<StrBlockSpec> blocks;
  for (int dc : dcs) blocks.push_back({dc, {}});
  const auto frame = BuildStrFrameFromBlocks(blocks, 1, 2);
  std::vector<std::uint8_t> rgb;
  ASSERT_TRUE(mdec_decode_macroblocks(frame.codes, 32, 32, rgb, nullptr));
  auto luma_at = [&](int x, int y) { return rgb[static_cast<std::size_t>((y * 32 + x) * 3)] - 128; };
  // Macroblock 1 is below macroblock 0; macroblock 2 starts the second column.
  EXPECT_EQ(luma_at(0, 0), 16);    // mb 0, Y1: 64 / 4
  EXPECT_EQ(luma_at(8, 0), 20);    // mb 0, Y2
  EXPECT_EQ(luma_at(0, 8), 24);    // mb 0, Y3
  EXPECT_EQ(luma_at(15, 15), 28);  // mb 0, Y4
  EXPECT_EQ(luma_at(0, 16), 32);   // mb 1
  EXPECT_EQ(luma_at(16, 0), 48);   // mb 2
  EXPECT_EQ(luma_at(31, 31), 76);  // mb 3, Y4: (256 + 48) / 4
}

TEST(MdecMacroblocks, RunningOutOfCodesGreysTheRest) {
  const auto frame = BuildStrFrameFromBlocks(dc_blocks({0, 0, 200, 200, 200, 200, 0, 0, 200}), 1, 2);
  std::vector<std::uint8_t> rgb;
  std::string error;
  EXPECT_FALSE(mdec_decode_macroblocks(frame.codes, 16, 48, rgb, &error));
  EXPECT_EQ(error, "MDEC codes end or overflow in macroblock 1");
  EXPECT_EQ(rgb[0], 178);                                            // macroblock 0 decoded: 50 + 128
  EXPECT_EQ(rgb[static_cast<std::size_t>(16 * 16 * 3)], 178);        // macroblock 1's complete Y1 block stays
  EXPECT_EQ(rgb[static_cast<std::size_t>((16 * 16 + 8) * 3)], 128);  // its failing block is zero
  EXPECT_EQ(rgb.back(), 128);                                        // macroblock 2 is grey

  // A run that passes position 63 fails the macroblock too.
  std::vector<std::uint16_t> codes = {dc_code(1, 0), static_cast<std::uint16_t>(63 << 10 | 1), 0xFE00};
  EXPECT_FALSE(mdec_decode_macroblocks(codes, 16, 16, rgb, &error));
  EXPECT_EQ(error, "MDEC codes end or overflow in macroblock 0");
}

TEST(MdecMacroblocks, Rgb15Conversion) {
  const std::vector<std::uint8_t> rgb = {251, 252, 3, 4, 0, 255, 128, 64, 32};
  std::vector<std::uint16_t> out(4, 0xFFFF);
  EXPECT_EQ(rgb24_to_rgb15(rgb, out, false), 3u);
  EXPECT_EQ(out[0], 31 | (31 << 5) | (0 << 10));
  EXPECT_EQ(out[1], 1 | (0 << 5) | (31 << 10));
  EXPECT_EQ(out[2], 16 | (8 << 5) | (4 << 10));
  EXPECT_EQ(out[3], 0xFFFF);  // beyond the pixels given
  std::vector<std::uint16_t> small(1);
  EXPECT_EQ(rgb24_to_rgb15(rgb, small, true), 1u);
  EXPECT_EQ(small[0], 0x8000 | 31 | (31 << 5));
}

// ---- Whole frames ----

TEST(StrFrame, EncodedPicturesDecodeWithinTolerance) {
  // Chroma is kept at half resolution and coefficients are rounded to the quantiser's steps: on a smooth
  // picture at scale 1 every channel of every pixel lands within 6 of the encoder's input.
  constexpr int kTolerance = 6;
  struct Case {
    int width, height, version;
  };
  const Case cases[] = {{320, 240, 2}, {320, 240, 3}, {40, 24, 2}, {40, 24, 3}};
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> picture = smooth_picture(c.width, c.height);
    const auto frame = BuildStrFrame(picture, c.width, c.height, 1, c.version);
    std::vector<std::uint16_t> codes;
    std::string error;
    ASSERT_TRUE(decode_str_bitstream(frame.bitstream, c.width, c.height, codes, &error)) << error;
    EXPECT_EQ(codes, frame.codes);
    const auto dc_count =
        std::count_if(codes.begin(), codes.end(), [prev = std::uint16_t{0xFE00}](std::uint16_t v) mutable {
          const bool first = prev == 0xFE00 && v != 0xFE00;
          prev = v;
          return first;
        });
    EXPECT_EQ(dc_count, 6 * ((c.width + 15) / 16) * ((c.height + 15) / 16));
    const auto image = decode_str_frame_image(frame.bitstream, c.width, c.height, &error);
    ASSERT_TRUE(image) << error;
    EXPECT_LE(max_channel_error(*image, picture), kTolerance) << c.width << "x" << c.height << " v" << c.version;
  }
}

TEST(StrFrame, BothStagesReportTheFirstError) {
  std::vector<std::uint8_t> rgb;
  std::string error;
  EXPECT_FALSE(decode_str_frame_rgb(BuildStrHeader(0, 1, 9), 16, 16, rgb, &error));
  EXPECT_EQ(error, "unsupported bitstream version 9");
  EXPECT_EQ(rgb.size(), 16u * 16 * 3);  // the macroblock stage still ran: grey
  EXPECT_FALSE(decode_str_frame_image(BuildStrHeader(0, 1, 2), 0, 16, &error));
  EXPECT_EQ(error, "bad frame size");
}

// ---- Equivalence with the plain reference ----

/// One input of the random corpus: a bitstream for both stages, or bare codes for the macroblock stage.
struct CorpusCase {
  std::vector<std::uint8_t> bitstream;
  std::vector<std::uint16_t> codes;
  bool bare_codes = false;
  int width = 16;
  int height = 16;
};

/// Random blocks: small and large levels (the large ones through the escape), runs that fit the block and, now
/// and then, runs that do not.
std::vector<StrBlockSpec> random_blocks(std::mt19937& rng, int count, int version) {
  std::vector<StrBlockSpec> blocks(static_cast<std::size_t>(count));
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (StrBlockSpec& b : blocks) {
    b.dc = version < 3 ? pick(-512, 511) : 4 * pick(-40, 40);
    const int density = pick(0, 3);  // empty, sparse, busy, full
    int p = 0;
    while (true) {
      const int run = density == 3 ? 0 : pick(0, density == 1 ? 20 : 4);
      if (density == 0 || p + run + 1 > (pick(0, 99) == 0 ? 70 : 63)) break;
      p += run + 1;
      int level = pick(1, 99) < 90 ? pick(1, 6) : pick(1, 511);
      if (pick(0, 1) == 0) level = -level;
      b.ac.emplace_back(run, level);
    }
  }
  return blocks;
}

/// The seeded corpus: frames of random blocks in every version, the same with bit flips and cuts, small
/// encoded noise pictures, and random code lists with every sort of value.
std::vector<CorpusCase> equivalence_corpus() {
  std::mt19937 rng(0x5EED43);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<CorpusCase> corpus;
  for (int i = 0; i < 700; ++i) {
    CorpusCase c;
    c.width = i % 50 == 0 ? 320 : pick(1, 72);
    c.height = i % 50 == 0 ? 240 : pick(1, 72);
    const int version = pick(1, 3);
    const int blocks = 6 * ((c.width + 15) / 16) * ((c.height + 15) / 16);
    // Each draw is its own statement: the order of a call's arguments is not fixed, and the corpus must be.
    const std::vector<StrBlockSpec> specs = random_blocks(rng, blocks, version);
    const int quant = pick(0, 63);
    try {
      c.bitstream = BuildStrFrameFromBlocks(specs, quant, version).bitstream;
    } catch (const std::exception&) {
      continue;  // a version-3 DC difference the encoder cannot write
    }
    corpus.push_back(c);
    // A damaged copy: flipped bits past the header, or the stream cut short.
    if (pick(0, 1) == 0) {
      for (int f = pick(1, 4); f > 0; --f) {
        const auto at = static_cast<std::size_t>(pick(8, static_cast<int>(c.bitstream.size()) - 1));
        c.bitstream[at] = static_cast<std::uint8_t>(c.bitstream[at] ^ (1u << pick(0, 7)));
      }
    } else {
      c.bitstream.resize(static_cast<std::size_t>(pick(0, static_cast<int>(c.bitstream.size()))));
    }
    corpus.push_back(c);
  }
  for (int i = 0; i < 24; ++i) {
    CorpusCase c;
    c.width = pick(8, 40);
    c.height = pick(8, 40);
    std::vector<std::uint8_t> noise(static_cast<std::size_t>(c.width * c.height * 3));
    for (std::uint8_t& v : noise) v = static_cast<std::uint8_t>(pick(0, 255));
    const int quant = pick(1, 8);
    const int version = pick(2, 3);
    c.bitstream = BuildStrFrame(noise, c.width, c.height, quant, version).bitstream;
    corpus.push_back(c);
  }
  for (int i = 0; i < 400; ++i) {
    CorpusCase c;
    c.bare_codes = true;
    c.width = pick(1, 48);
    c.height = pick(1, 48);
    const int length = pick(0, 6 * 9 * 12);
    const int end_every = pick(2, 40);
    for (int j = 0; j < length; ++j)
      c.codes.push_back(pick(1, end_every) == 1 ? kMdecEndOfBlock : static_cast<std::uint16_t>(pick(0, 0xFFFF)));
    corpus.push_back(c);
  }
  return corpus;
}

std::uint64_t digest_add(std::uint64_t hash, std::span<const std::uint8_t> bytes) {
  return kv::disc::fnv1a_update(hash, bytes);
}
std::uint64_t digest_add(std::uint64_t hash, std::span<const std::uint16_t> words) {
  return kv::disc::fnv1a_update(
      hash, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(words.data()), words.size() * 2));
}

/// Restores the colour conversion's setting when a test ends, whatever way it ends.
class PlainColourScope {
 public:
  explicit PlainColourScope(bool plain) : previous_(mdec_force_plain_colour(plain)) {}
  ~PlainColourScope() { mdec_force_plain_colour(previous_); }
  PlainColourScope(const PlainColourScope&) = delete;
  PlainColourScope& operator=(const PlainColourScope&) = delete;

 private:
  bool previous_;
};

class MdecEquivalence : public ::testing::TestWithParam<bool> {};

TEST_P(MdecEquivalence, RandomCorpusMatchesThePlainReferenceAndTheRecordedDigest) {
  // Run once with the processor's wider units where built and once with the plain per-pixel code.
  const PlainColourScope scope(GetParam());
  // The digest was recorded from the first decoder over this corpus: codes, pixels and results of both stages.
  constexpr std::uint64_t kRecordedDigest = 0x83eb6c73643edc9dull;
  std::uint64_t digest = kv::disc::kFnv1aOffsetBasis;
  const std::vector<CorpusCase> corpus = equivalence_corpus();
  int decoded = 0;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const CorpusCase& c = corpus[i];
    std::vector<std::uint16_t> codes = c.codes;
    if (!c.bare_codes) {
      std::vector<std::uint16_t> expected;
      const bool expected_ok = reference::decode_bitstream(c.bitstream, c.width, c.height, expected);
      const bool ok = decode_str_bitstream(c.bitstream, c.width, c.height, codes, nullptr);
      ASSERT_EQ(ok, expected_ok) << "case " << i;
      ASSERT_EQ(codes, expected) << "case " << i;
      decoded += ok ? 1 : 0;
      const std::uint8_t flag = ok ? 1 : 0;
      digest = digest_add(digest, std::span<const std::uint8_t>(&flag, 1));
      digest = digest_add(digest, std::span<const std::uint16_t>(codes));
    }
    std::vector<std::uint8_t> expected_rgb;
    const bool expected_ok = reference::decode_macroblocks(codes, c.width, c.height, expected_rgb);
    std::vector<std::uint8_t> rgb(5, 0xCC);  // a stale image must be replaced whole
    const bool ok = mdec_decode_macroblocks(codes, c.width, c.height, rgb, nullptr);
    ASSERT_EQ(ok, expected_ok) << "case " << i;
    ASSERT_EQ(rgb, expected_rgb) << "case " << i << " (" << c.width << "x" << c.height << ")";
    const std::uint8_t flag = ok ? 1 : 0;
    digest = digest_add(digest, std::span<const std::uint8_t>(&flag, 1));
    digest = digest_add(digest, std::span<const std::uint8_t>(rgb));
  }
  // The corpus reaches both outcomes of the bitstream stage.
  EXPECT_GT(decoded, 300);
  EXPECT_LT(decoded, 1300);
  EXPECT_EQ(digest, kRecordedDigest) << std::hex << digest;
}

INSTANTIATE_TEST_SUITE_P(ColourPaths, MdecEquivalence, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Plain" : "Wide"; });

// ---- Library calls ----

class MdecLibrary : public ::testing::Test {
 protected:
  void SetUp() override { mdec_library_reset(); }
  void TearDown() override { mdec_library_reset(); }
};

int g_callbacks = 0;
void count_callback() { ++g_callbacks; }

TEST_F(MdecLibrary, DecodeFeedAndReadAFrame) {
  const std::vector<std::uint8_t> picture = smooth_picture(32, 16);
  const auto frame = BuildStrFrame(picture, 32, 16, 2, 2);
  EXPECT_EQ(mdec_frame_word(frame.bitstream), (frame.codes.size() + 1) / 2);
  std::vector<std::uint32_t> buffer(2048, 0xDEADBEEF);
  EXPECT_EQ(mdec_decode_frame(frame.bitstream, buffer, 32, 16), 0);
  EXPECT_EQ(buffer[0], 0x38000000u | static_cast<std::uint32_t>((frame.codes.size() + 1) / 2));
  EXPECT_EQ(buffer[1], frame.codes[0] | (static_cast<std::uint32_t>(frame.codes[1]) << 16));

  // 24-bit: the store holds each macroblock as 16 rows of 16 RGB pixels, in code order.
  std::vector<std::uint8_t> expected_rgb;
  ASSERT_TRUE(decode_str_frame_rgb(frame.bitstream, 32, 16, expected_rgb, nullptr));
  mdec_feed(buffer, 1);
  EXPECT_EQ(buffer[0] & (1u << 27), 0u);
  const auto store = mdec_output_store();
  ASSERT_EQ(store.size(), 2u * 256 * 3);
  for (int mb = 0; mb < 2; ++mb)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(store[static_cast<std::size_t>(((mb * 256) + y * 16 + x) * 3 + ch)],
                    expected_rgb[static_cast<std::size_t>((y * 32 + mb * 16 + x) * 3 + ch)]);

  // 15-bit with the mask bit.
  mdec_feed(buffer, 2);
  EXPECT_NE(buffer[0] & (1u << 27), 0u);
  EXPECT_NE(buffer[0] & (1u << 25), 0u);
  ASSERT_EQ(mdec_output_store().size(), 2u * 256 * 2);
  std::vector<std::uint16_t> pixels(512);
  rgb24_to_rgb15(expected_rgb, pixels, true);  // first row of macroblock 0 = first 16 pixels of the picture
  std::vector<std::uint32_t> words(8);
  g_callbacks = 0;
  mdec_set_callback(count_callback);
  mdec_read(words, 8);
  EXPECT_EQ(g_callbacks, 1);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(static_cast<std::uint16_t>(words[static_cast<std::size_t>(i / 2)] >> (16 * (i % 2))),
              pixels[static_cast<std::size_t>(i)]);

  // Past the end of the store: zeros, and the callback still runs.
  std::vector<std::uint32_t> rest(600, 0xFFFFFFFF);
  mdec_read(rest, 600);
  EXPECT_EQ(rest[503], 0u);
  EXPECT_NE(rest[0], 0u);
  mdec_read(rest, 4);
  EXPECT_EQ(rest[0], 0u);
  mdec_read(rest, -5);  // a negative size reads nothing
  EXPECT_EQ(g_callbacks, 4);
  mdec_set_callback(nullptr);

  mdec_reset(2);
  EXPECT_EQ(mdec_output_store().size(), 1024u);
  mdec_reset(0);
  EXPECT_TRUE(mdec_output_store().empty());
}

TEST_F(MdecLibrary, AFullFrameIsFedInBatchesInCodeOrder) {
  // 320 x 240 is 300 macroblocks: one batch of 256 and one of 44.
  const std::vector<std::uint8_t> picture = smooth_picture(320, 240);
  const auto frame = BuildStrFrame(picture, 320, 240, 1, 3);
  std::vector<std::uint32_t> buffer(1 + (frame.codes.size() + 1) / 2);
  mdec_decode_frame(frame.bitstream, buffer, 320, 240);
  mdec_feed(buffer, 1);
  std::vector<std::uint8_t> expected;
  ASSERT_TRUE(decode_str_frame_rgb(frame.bitstream, 320, 240, expected, nullptr));
  const auto store = mdec_output_store();
  ASSERT_EQ(store.size(), 300u * 256 * 3);
  for (int mb : {0, 14, 15, 255, 256, 299}) {
    const int column = mb / 15, row = mb % 15;
    for (int y = 0; y < 16; y += 5)
      for (int x = 0; x < 16; x += 3)
        ASSERT_EQ(store[static_cast<std::size_t>((mb * 256 + y * 16 + x) * 3)],
                  expected[static_cast<std::size_t>(((row * 16 + y) * 320 + column * 16 + x) * 3)])
            << "macroblock " << mb;
  }
}

TEST_F(MdecLibrary, TheLowestDcAtTheCoarsestScaleReachesTheStoreInItsOwnMacroblock) {
  // The movie player's path for the frame of StrBitstream.TheLowestDcAtTheCoarsestScaleIsNotTakenForAnEndCode:
  // the feed groups codes into macroblocks by their end codes, so a DC read as one would merge the two.
  const auto frame =
      BuildStrFrameFromBlocks(dc_blocks({0, 0, -512, -512, -512, -512, 0, 0, 100, 100, 100, 100}), 63, 3);
  std::vector<std::uint32_t> buffer(64, 0);
  mdec_decode_frame(frame.bitstream, buffer, 16, 32);
  mdec_feed(buffer, 1);
  const auto store = mdec_output_store();
  ASSERT_EQ(store.size(), 2u * 256 * 3);
  for (std::size_t i = 0; i < store.size(); ++i) ASSERT_EQ(store[i], i < 256u * 3 ? 0 : 153) << "byte " << i;
}

TEST_F(MdecLibrary, CapacityCutsTheCodesAndTheHeaderSaysSo) {
  const auto frame = BuildStrFrame(smooth_picture(16, 32), 16, 32, 4, 2);
  std::vector<std::uint32_t> buffer(5);
  mdec_decode_frame(frame.bitstream, buffer, 16, 32);
  EXPECT_EQ(buffer[0] & 0xFFFFu, 4u);
  EXPECT_EQ(buffer[4], frame.codes[6] | (static_cast<std::uint32_t>(frame.codes[7]) << 16));
  mdec_feed(buffer, 1);
  EXPECT_TRUE(mdec_output_store().empty());  // no complete macroblock in eight codes

  // A header that claims more codes than the frame gives: the rest is 0xFE00 padding.
  std::vector<std::uint8_t> stream = frame.bitstream;
  stream[0] = 0xFF;
  stream[1] = 0x01;  // 511 words
  std::vector<std::uint32_t> big(1024, 0);
  mdec_decode_frame(stream, big, 16, 32);
  EXPECT_EQ(big[0] & 0xFFFFu, 511u);
  EXPECT_EQ(big[511], 0xFE00FE00u);
  mdec_feed(big, 1);
  EXPECT_EQ(mdec_output_store().size(), 2u * 256 * 3);

  // A feed never reads past the buffer, whatever its header claims.
  std::vector<std::uint32_t> tiny = {0x3800FFFFu, 0};
  mdec_feed(tiny, 0);
  EXPECT_TRUE(mdec_output_store().empty());
}

TEST_F(MdecLibrary, ShortOrMissingBitstreamsAreReadOnlyAsFarAsTheyGo) {
  std::vector<std::uint32_t> buffer(4, 0xAAAAAAAA);
  mdec_decode_frame({}, buffer, 16, 16);
  EXPECT_EQ(buffer[0], 0xAAAAAAAAu);  // nothing without a bitstream
  const std::vector<std::uint8_t> three = {0x02, 0x00, 0x00};
  mdec_decode_frame(three, buffer, 16, 16);
  EXPECT_EQ(buffer[0], 0x00000002u);
  EXPECT_EQ(buffer[1], 0xFE00FE00u);
  EXPECT_EQ(buffer[2], 0xFE00FE00u);
  EXPECT_EQ(mdec_frame_word(std::vector<std::uint8_t>{0x05}), 0u);
  mdec_decode_frame(three, std::span<std::uint32_t>(), 16, 16);  // no capacity: nothing
}

TEST_F(MdecLibrary, LimitKeepsTwiceTheValue) {
  EXPECT_EQ(mdec_set_limit(10), 0xFFFFFFu);
  EXPECT_EQ(mdec_set_limit(1), 20u);
  EXPECT_EQ(mdec_set_limit(5), 0xFFFFFFu);
  EXPECT_EQ(mdec_set_callback(nullptr), 0);
}

}  // namespace
}  // namespace kv::psyq
