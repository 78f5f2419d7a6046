// Tests of the geometry coprocessor: registers, the divider, and each command against hand-worked values.
#include "psyq/gte.h"

#include <gtest/gtest.h>

#include <utility>

namespace kv::psyq {
namespace {

constexpr std::uint32_t kSf = 1u << 19;
constexpr std::uint32_t kLm = 1u << 10;

std::uint32_t mvmva_word(unsigned matrix, unsigned vector, unsigned translation, bool sf, bool lm) {
  return kGteMvmva | (matrix << 17) | (vector << 15) | (translation << 13) | (sf ? kSf : 0) | (lm ? kLm : 0);
}

class GteTest : public ::testing::Test {
 protected:
  void SetUp() override { gte_reset(g); }
  void set_identity_rotation() { g.rotation = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}}; }
  GteState g;
};

TEST_F(GteTest, StartsClearedWithLeadingCount32) {
  EXPECT_EQ(gte_read_data(g, 31), 32u);
  for (unsigned r = 0; r < 31; ++r) EXPECT_EQ(gte_read_data(g, r), 0u) << r;
  for (unsigned r = 0; r < 32; ++r) EXPECT_EQ(gte_read_control(g, r), 0u) << r;
}

TEST_F(GteTest, DataRegistersReadBackAsTheConsoleGivesThem) {
  struct Case {
    unsigned reg;
    std::uint32_t written;
    std::uint32_t read;
  };
  const Case cases[] = {
      {0, 0x80017FFF, 0x80017FFF},       // x | y << 16
      {1, 0x12348765, 0xFFFF8765},       // z sign-extended
      {6, 0xA1B2C3D4, 0xA1B2C3D4},       // rgbc
      {7, 0xFFFF8000, 0x00008000},       // ot_z zero-extended
      {8, 0x00018000, 0xFFFF8000},       // ir0 sign-extended
      {11, 0x00007FFF, 0x00007FFF},      // ir3
      {13, 0xDEADBEEF, 0xDEADBEEF},      // sxy1
      {17, 0xFFFF9000, 0x00009000},      // sz1 zero-extended
      {21, 0x01020304, 0x01020304},      // rgb1
      {23, 0xCAFEF00D, 0xCAFEF00D},      // res1
      {25, 0x80000000, 0x80000000},      // mac1
      {31, 0x12345678, 32},              // lz_count is read-only
      {32 + 3, 0x0000FFFF, 0xFFFFFFFF},  // register numbers wrap modulo 32
  };
  for (const Case& c : cases) {
    gte_write_data(g, c.reg, c.written);
    EXPECT_EQ(gte_read_data(g, c.reg), c.read) << "reg " << c.reg;
  }
}

TEST_F(GteTest, ScreenPushPortShiftsTheFifo) {
  gte_write_data(g, 12, 0x00010001);
  gte_write_data(g, 13, 0x00020002);
  gte_write_data(g, 14, 0x00030003);
  gte_write_data(g, 15, 0x00040004);
  EXPECT_EQ(gte_read_data(g, 12), 0x00020002u);
  EXPECT_EQ(gte_read_data(g, 13), 0x00030003u);
  EXPECT_EQ(gte_read_data(g, 14), 0x00040004u);
  EXPECT_EQ(gte_read_data(g, 15), 0x00040004u);
}

TEST_F(GteTest, PackedColourPortsConvertBetweenIrAnd555) {
  gte_write_data(g, 28, 0x7FFF);
  EXPECT_EQ(gte_read_data(g, 9), 0xF80u);
  EXPECT_EQ(gte_read_data(g, 10), 0xF80u);
  EXPECT_EQ(gte_read_data(g, 11), 0xF80u);
  EXPECT_EQ(gte_read_data(g, 28), 0x7FFFu);
  EXPECT_EQ(gte_read_data(g, 29), 0x7FFFu);
  // Reads clamp each ir >> 7 to 0..31; writes to 29 are ignored.
  gte_write_data(g, 9, 0xFFFFFF00);  // -256
  gte_write_data(g, 10, 0x7FFF);
  gte_write_data(g, 11, 0x0180);  // 3 << 7
  gte_write_data(g, 29, 0);
  EXPECT_EQ(gte_read_data(g, 29), (31u << 5) | (3u << 10));
}

TEST_F(GteTest, LeadingCountCountsBitsEqualToTheSign) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0x00010000, 15}, {0xFFFF0000, 16}, {0, 32}, {0xFFFFFFFF, 32}, {0x80000000, 1}, {0x7FFFFFFF, 1}, {1, 31}};
  for (const auto& [source, count] : cases) {
    gte_write_data(g, 30, source);
    EXPECT_EQ(gte_read_data(g, 30), source);
    EXPECT_EQ(gte_read_data(g, 31), count) << std::hex << source;
  }
}

TEST_F(GteTest, ControlRegistersPackAndSignExtend) {
  struct Case {
    unsigned reg;
    std::uint32_t written;
    std::uint32_t read;
  };
  const Case cases[] = {
      {0, 0x8001F000, 0x8001F000},   // m11 low zero-extended, m12 high
      {4, 0x1234C000, 0xFFFFC000},   // m33 alone, sign-extended
      {5, 0x80000000, 0x80000000},   // translation x
      {12, 0x00008000, 0xFFFF8000},  // light row 3
      {20, 0x00000123, 0x00000123},  // light colour m33
      {26, 0x00008000, 0xFFFF8000},  // proj_h is unsigned but reads sign-extended
      {27, 0x0001EF9E, 0xFFFFEF9E},  // depth_a
      {28, 0x01400000, 0x01400000}, {29, 0x00000155, 0x00000155},
      {30, 0xFFFF8000, 0xFFFF8000}, {31, 0x00001000, 0x00001000},  // bit 12 alone does not set bit 31
      {31, 0x00002000, 0x80002000}, {31, 0x00400000, 0x00400000},  // bit 22 is not an error bit
      {31, 0xFFFFFFFF, 0xFFFFF000},                                // bits 0-11 are not kept
  };
  for (const Case& c : cases) {
    gte_write_control(g, c.reg, c.written);
    EXPECT_EQ(gte_read_control(g, c.reg), c.read) << "reg " << c.reg;
  }
  gte_write_control(g, 1, 0x00050004);  // m13 = 4, m21 = 5
  gte_write_control(g, 2, 0x00070006);  // m22 = 6, m23 = 7
  EXPECT_EQ(g.rotation[0][2], 4);
  EXPECT_EQ(g.rotation[1][0], 5);
  EXPECT_EQ(g.rotation[1][1], 6);
  EXPECT_EQ(g.rotation[1][2], 7);
}

TEST(GteDivide, MatchesTheNewtonRaphsonDividerOfTheConsole) {
  struct Case {
    std::uint16_t h, sz3;
    std::uint32_t quotient;
    bool overflow;
  };
  // Quotients worked from the divider's formula (table seed, two refinement steps, rounding).
  const Case cases[] = {
      {1000, 500, 0x1FFFF, true},  // not below 2 * sz3
      {1000, 501, 130811, false},  // 1000 * 65536 / 501 = 130810.4; the divider rounds up here
      {1000, 1000, 65536, false}, {1000, 2000, 32768, false},      {1000, 600, 109227, false},
      {200, 0x7FFF, 400, false},  {0xFFFF, 0x8000, 131070, false}, {0, 1, 0, false},
      {0, 0, 0x1FFFF, true},  // sz3 = 0 always overflows
      {5, 0, 0x1FFFF, true},
  };
  for (const Case& c : cases) {
    bool overflow = false;
    EXPECT_EQ(gte_divide(c.h, c.sz3, overflow), c.quotient) << c.h << "/" << c.sz3;
    EXPECT_EQ(overflow, c.overflow) << c.h << "/" << c.sz3;
  }
}

TEST_F(GteTest, ProjectsOneVertexWithDepthCue) {
  set_identity_rotation();
  g.translation = {10, -20, 1000};
  g.proj_h = 1000;
  g.screen_x = 160 << 16;
  g.screen_y = 120 << 16;
  g.depth_a = 4096;  // D = q * 4096 + depth_b
  g.depth_b = 0;
  g.v[0] = {100, 50, 0};
  gte_execute(g, kGteRtps | kSf);
  EXPECT_EQ(g.mac1, 110);
  EXPECT_EQ(g.mac2, 30);
  EXPECT_EQ(g.mac3, 1000);
  EXPECT_EQ(g.ir1, 110);
  EXPECT_EQ(g.ir3, 1000);
  EXPECT_EQ(g.sz[3], 1000);
  // q = 0x10000: sx = 110 + 160, sy = 30 + 120.
  EXPECT_EQ(g.sx[2], 270);
  EXPECT_EQ(g.sy[2], 150);
  // D = 65536 * 4096 = 0x10000000: above 0x1000FFF, so ir0 clamps to 4096 with flag 12 (not an error bit).
  EXPECT_EQ(g.mac0, 0x10000000);
  EXPECT_EQ(g.ir0, 4096);
  EXPECT_EQ(g.flag, kGteFlagIr0);
}

TEST_F(GteTest, ProjectionFlagsFollowTheConsole) {
  struct Case {
    const char* what;
    std::int32_t tz;
    GteVec16 v;
    std::int32_t screen_x;
    std::uint32_t flag;
    std::uint16_t sz3;
    std::int16_t sx;
  };
  const Case cases[] = {
      // Rotated z negative: sz3 = 0 (flag 18), so the divide overflows (flag 17).
      {"behind", -100, {0, 0, 0}, 0, kGteFlagError | kGteFlagSz3OtZ | kGteFlagDivide, 0, 0},
      // z = 500 with proj_h 1000: exactly 2 * sz3, the divide overflows alone.
      {"near", 500, {0, 0, 0}, 0, kGteFlagError | kGteFlagDivide, 500, 0},
      // x pushes the screen point past 1023: sx saturates with flag 14.
      {"wide", 1000, {2000, 0, 0}, 0, kGteFlagError | kGteFlagSx, 1000, 1023},
      // A screen offset of -2000 pixels: sx saturates at -1024.
      {"left", 1000, {0, 0, 0}, -2000 * 65536, kGteFlagError | kGteFlagSx, 1000, -1024},
      // z beyond 0xFFFF: sz3 saturates (flag 18) and z' > 32767 flags ir3 too.
      {"far", 0x12000, {0, 0, 0}, 0, kGteFlagError | kGteFlagSz3OtZ | kGteFlagIr3, 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    gte_reset(g);
    set_identity_rotation();
    g.proj_h = 1000;
    g.depth_b = 0x800000;  // ir0 = 2048 when q is 0
    g.translation = {0, 0, c.tz};
    g.screen_x = c.screen_x;
    g.v[0] = c.v;
    gte_execute(g, kGteRtps | kSf);
    EXPECT_EQ(g.flag & ~kGteFlagIr0, c.flag) << c.what;
    EXPECT_EQ(g.sz[3], c.sz3) << c.what;
    EXPECT_EQ(g.sx[2], c.sx) << c.what;
  }
}

TEST_F(GteTest, Ir3TakesItsFlagFromTheDepthWhateverTheShift) {
  // sf = 0: mac3 = 40000 saturates ir3 to 32767, but z' = 40000 >> 12 = 9 is in range: no ir3 flag.
  set_identity_rotation();
  g.rotation[2][2] = 2;
  g.proj_h = 1000;
  g.v[0] = {0, 0, 20000};
  gte_execute(g, kGteRtps);
  EXPECT_EQ(g.mac3, 40000);
  EXPECT_EQ(g.ir3, 32767);
  EXPECT_EQ(g.flag & kGteFlagIr3, 0u);
  EXPECT_EQ(g.sz[3], 9);
}

TEST_F(GteTest, ThreeVertexProjectionFillsBothFifosAndCuesOnlyTheLast) {
  set_identity_rotation();
  g.proj_h = 1000;
  g.depth_a = 0;
  g.depth_b = 0x123000;  // ir0 = 0x123 when computed
  g.ir0 = 77;
  g.translation = {0, 0, 1000};
  g.v = {GteVec16{10, 20, 0}, GteVec16{30, 40, 1000}, GteVec16{-50, -60, 3000}};
  gte_execute(g, kGteRtpt | kSf);
  EXPECT_EQ(g.sx[0], 10);
  EXPECT_EQ(g.sy[0], 20);
  EXPECT_EQ(g.sx[1], 15);  // q = 0x8000 at z 2000
  EXPECT_EQ(g.sy[1], 20);
  EXPECT_EQ(g.sx[2], -13);  // q = 16384 at z 4000: -50 * 16384 >> 16 = -12.5, rounded down
  EXPECT_EQ(g.sy[2], -15);
  EXPECT_EQ(g.sz[1], 1000);
  EXPECT_EQ(g.sz[2], 2000);
  EXPECT_EQ(g.sz[3], 4000);
  EXPECT_EQ(g.ir0, 0x123);
  EXPECT_EQ(g.mac0, 0x123000);
}

TEST_F(GteTest, NormalClipGivesTwiceTheSignedArea) {
  struct Case {
    std::uint32_t a, b, c;
    std::int32_t mac0;
    std::uint32_t flag;
  };
  const Case cases[] = {
      {0x00000000, 0x0000000A, 0x000A0000, 100, 0},   // (0,0) (10,0) (0,10)
      {0x00000000, 0x000A0000, 0x0000000A, -100, 0},  // the other winding
      {0x00050005, 0x000A000A, 0x000F000F, 0, 0},     // collinear
      // (-32768, 32767) (32767, -32768) (-32768, -32768): -4294836225, below -2^31: flag 15, the low 32 bits.
      {0x7FFF8000, 0x80007FFF, 0x80008000, 0x1FFFF, kGteFlagError | kGteFlagMac0Neg},
  };
  for (const Case& c : cases) {
    gte_write_data(g, 12, c.a);
    gte_write_data(g, 13, c.b);
    gte_write_data(g, 14, c.c);
    gte_execute(g, kGteNclip);
    EXPECT_EQ(g.mac0, c.mac0);
    EXPECT_EQ(g.flag, c.flag);
  }
}

TEST_F(GteTest, AverageDepthsScaleAndSaturate) {
  g.sz = {0, 100, 200, 300};
  g.z_scale3 = 341;
  gte_execute(g, kGteAvsz3);
  EXPECT_EQ(g.mac0, 204600);
  EXPECT_EQ(g.ot_z, 49);
  EXPECT_EQ(g.flag, 0u);

  g.sz = {1000, 1000, 1000, 1000};
  g.z_scale4 = 256;
  gte_execute(g, kGteAvsz4);
  EXPECT_EQ(g.ot_z, 250);

  // Negative scale: ot_z 0 and flag 18.
  g.z_scale3 = -1;
  gte_execute(g, kGteAvsz3);
  EXPECT_EQ(g.ot_z, 0);
  EXPECT_EQ(g.flag, kGteFlagError | kGteFlagSz3OtZ);

  // 32767 * 4 * 65535 passes 2^31: flags 16 and 18, ot_z saturated.
  g.sz = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  g.z_scale4 = 32767;
  gte_execute(g, kGteAvsz4);
  EXPECT_EQ(g.ot_z, 0xFFFF);
  EXPECT_EQ(g.flag, kGteFlagError | kGteFlagSz3OtZ | kGteFlagMac0Pos);
  EXPECT_EQ(static_cast<std::uint32_t>(g.mac0), 0xFFFA0004u);  // the low 32 bits of 8589541380
}

TEST_F(GteTest, MatrixVectorSelectsMatrixVectorAndTranslation) {
  g.rotation = {{{4096, 0, 0}, {0, 2048, 0}, {0, 0, -4096}}};
  g.light = {{{0, 4096, 0}, {0, 0, 4096}, {4096, 0, 0}}};
  g.translation = {1, 2, 3};
  g.back_colour = {100, 200, 300};
  g.v[1] = {100, 200, 300};

  gte_execute(g, mvmva_word(0, 1, 0, true, false));
  EXPECT_EQ(g.mac1, 101);
  EXPECT_EQ(g.mac2, 102);
  EXPECT_EQ(g.mac3, -297);
  EXPECT_EQ(g.ir3, -297);
  EXPECT_EQ(g.flag, 0u);

  // lm: ir3 clamps at 0 with flag 22, which is not an error bit.
  gte_execute(g, mvmva_word(0, 1, 0, true, true));
  EXPECT_EQ(g.ir3, 0);
  EXPECT_EQ(g.flag, kGteFlagIr3);

  // Light matrix, the ir vector, the background colour.
  g.ir1 = 8;
  g.ir2 = 16;
  g.ir3 = 32;
  gte_execute(g, mvmva_word(1, 3, 1, true, false));
  EXPECT_EQ(g.mac1, 116);
  EXPECT_EQ(g.mac2, 232);
  EXPECT_EQ(g.mac3, 308);

  // No translation, no shift: every ir saturates.
  g.ir1 = 8;
  g.ir2 = 16;
  g.ir3 = 32;
  gte_execute(g, mvmva_word(0, 3, 3, false, false));
  EXPECT_EQ(g.mac1, 8 * 4096);
  EXPECT_EQ(g.ir1, 32767);
  EXPECT_EQ(g.ir3, -32768);
  EXPECT_EQ(g.flag, kGteFlagError | kGteFlagIr1 | kGteFlagIr2 | kGteFlagIr3);
}

TEST_F(GteTest, FarColourTranslationDropsTheFirstColumn) {
  g.light = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  g.far_colour = {1000, 0, 0};
  g.v[0] = {100, 200, 300};
  gte_execute(g, mvmva_word(1, 0, 2, true, false));
  EXPECT_EQ(g.mac1, 0);  // 1000 + 100 is tested and lost
  EXPECT_EQ(g.mac2, 200);
  EXPECT_EQ(g.mac3, 300);
  EXPECT_EQ(g.flag, 0u);
  // The lost first-column term still raises the ir flag when it is out of range.
  g.far_colour = {40000, 0, 0};
  gte_execute(g, mvmva_word(1, 0, 2, true, false));
  EXPECT_EQ(g.mac1, 0);
  EXPECT_EQ(g.flag, kGteFlagError | kGteFlagIr1);
}

TEST_F(GteTest, FourthMatrixIsTheConsolesFixedMix) {
  g.rgbc = {2, 0, 0, 0};
  g.ir0 = 4096;
  g.rotation = {{{0, 0, 100}, {0, 300, 0}, {0, 0, 0}}};
  g.v[0] = {1, 2, 3};
  gte_execute(g, mvmva_word(3, 0, 3, false, false));
  EXPECT_EQ(g.mac1, -32 * 1 + 32 * 2 + 4096 * 3);
  EXPECT_EQ(g.mac2, 100 * 6);
  EXPECT_EQ(g.mac3, 300 * 6);
}

TEST_F(GteTest, AccumulatorOverflowSetsMacFlagAndWrapsTo44Bits) {
  g.translation = {0x7FFFFFFF, 0, -0x7FFFFFFF - 1};
  g.rotation = {{{0x7FFF, 0, 0}, {0, 0, 0}, {0, 0, 0x7FFF}}};
  g.v[0] = {0x7FFF, 0, -0x8000};
  gte_execute(g, mvmva_word(0, 0, 0, true, false));
  // 0x7FFFFFFF * 4096 + 32767 * 32767 = 8797166694401 >= 2^43: reduced to 44 bits, -8795019350015, >> 12.
  EXPECT_EQ(g.mac1, -2147221521);
  EXPECT_EQ(g.ir1, -32768);
  // -2^43 + 32767 * -32768 falls below -2^43.
  EXPECT_EQ(g.flag, kGteFlagError | kGteFlagMac1Pos | kGteFlagMac3Neg | kGteFlagIr1 | kGteFlagIr3);
}

TEST_F(GteTest, AccumulatorFlagsStartExactlyOutsideThe44BitRange) {
  struct Case {
    std::int32_t translation;  // x 4096
    std::int16_t m11, v0x;     // the one product added
    std::uint32_t flags;       // MAC1 overflow bits
    std::int32_t mac1;         // the sum kept to 44 bits, then >> 12
  };
  const Case cases[] = {
      {0x7FFFFFFF, 64, 64, kGteFlagMac1Pos, -0x7FFFFFFF - 1},  // 2^43 - 4096 + 4096 = 2^43: flagged, wraps
      {0x7FFFFFFF, 4095, 1, 0, 0x7FFFFFFF},                    // 2^43 - 1: inside
      {-0x7FFFFFFF - 1, 0, 0, 0, -0x7FFFFFFF - 1},              // -2^43: inside
      {-0x7FFFFFFF - 1, 1, -1, kGteFlagMac1Neg, 0x7FFFFFFF},   // -2^43 - 1: flagged, wraps to 2^43 - 1
  };
  for (const Case& c : cases) {
    gte_reset(g);
    g.translation = {c.translation, 0, 0};
    g.rotation = {{{c.m11, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
    g.v[0] = {c.v0x, 0, 0};
    gte_execute(g, mvmva_word(0, 0, 0, true, false));
    EXPECT_EQ(g.flag & (kGteFlagMac1Pos | kGteFlagMac1Neg), c.flags) << c.translation << " " << c.m11;
    EXPECT_EQ(g.mac1, c.mac1) << c.translation << " " << c.m11;
  }
}

TEST_F(GteTest, SquareAndOuterProduct) {
  g.ir1 = 3;
  g.ir2 = -4;
  g.ir3 = 200;
  gte_execute(g, kGteSqr);
  EXPECT_EQ(g.mac1, 9);
  EXPECT_EQ(g.mac2, 16);
  EXPECT_EQ(g.mac3, 40000);
  EXPECT_EQ(g.ir3, 32767);
  EXPECT_EQ(g.flag, kGteFlagIr3);
  gte_execute(g, kGteSqr | kSf);  // 32767^2 >> 12
  EXPECT_EQ(g.mac3, 262128);

  g.rotation = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  g.ir1 = 1;
  g.ir2 = 2;
  g.ir3 = 3;
  gte_execute(g, kGteOp | kSf);
  EXPECT_EQ(g.mac1, 1);
  EXPECT_EQ(g.mac2, -2);
  EXPECT_EQ(g.mac3, 1);
  EXPECT_EQ(g.ir2, -2);
  g.ir1 = 1;
  g.ir2 = 2;
  g.ir3 = 3;
  gte_execute(g, kGteOp | kSf | kLm);
  EXPECT_EQ(g.ir2, 0);
  EXPECT_EQ(g.flag, kGteFlagIr2 | kGteFlagError);
}

class GteLightTest : public GteTest {
 protected:
  void SetUp() override {
    GteTest::SetUp();
    g.light = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
    g.light_colour = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
    g.back_colour = {16, 32, 48};
    g.v[0] = {2048, 0, 0};
    g.rgbc = {255, 128, 0, 0x34};
  }
};

TEST_F(GteLightTest, NormalColourPlainColourAndDepthModes) {
  // Light: ir = (2048, 0, 0); colour: back + ir = (2064, 32, 48); plain push: (129, 2, 3).
  gte_execute(g, kGteNcs | kSf | kLm);
  EXPECT_EQ(gte_read_data(g, 22), 0x34030281u);
  EXPECT_EQ(g.flag, 0u);

  // Colour mode: (255 * 2064 * 16) >> 12 = 2055, (128 * 32 * 16) >> 12 = 16, 0 -> (128, 1, 0).
  gte_execute(g, kGteNccs | kSf | kLm);
  EXPECT_EQ(gte_read_data(g, 22), 0x34000180u);

  // Depth mode toward far colour (0, 0, 0) with ir0 = 2048: about half of the colour mode's values.
  g.ir0 = 2048;
  gte_execute(g, kGteNcds | kSf | kLm);
  EXPECT_EQ(gte_read_data(g, 22), 0x34000040u);
}

TEST_F(GteLightTest, ThreeNormalsFillTheColourFifo) {
  g.v = {GteVec16{2048, 0, 0}, GteVec16{0, 2048, 0}, GteVec16{0, 0, 1024}};
  gte_execute(g, kGteNct | kSf | kLm);
  EXPECT_EQ(gte_read_data(g, 20), 0x34030281u);  // (2064, 32, 48) >> 4
  EXPECT_EQ(gte_read_data(g, 21), 0x34038201u);  // (16, 2080, 48) >> 4
  EXPECT_EQ(gte_read_data(g, 22), 0x34430201u);  // (16, 32, 1072) >> 4
}

TEST_F(GteLightTest, ColourColourUsesTheCurrentIr) {
  g.ir1 = 1024;
  g.ir2 = 2048;
  g.ir3 = 4096;
  g.back_colour = {0, 0, 0};
  g.rgbc = {16, 32, 64, 0x20};
  // (16 * 1024 * 16) >> 12 = 64 -> 4; (32 * 2048 * 16) >> 12 = 256 -> 16; (64 * 4096 * 16) >> 12 = 1024 -> 64.
  gte_execute(g, kGteCc | kSf | kLm);
  EXPECT_EQ(gte_read_data(g, 22), 0x20401004u);
}

TEST_F(GteTest, DepthCueInterpolatesTowardTheFarColour) {
  g.rgbc = {200, 100, 50, 0x30};
  g.far_colour = {255 << 4, 0, 0};
  g.ir0 = 2048;
  gte_execute(g, kGteDpcs | kSf);
  // Halfway: red 200 -> 227 toward 255, green 100 -> 50, blue 50 -> 25.
  EXPECT_EQ(g.mac1, 3640);
  EXPECT_EQ(gte_read_data(g, 22), 0x301932E3u);
  EXPECT_EQ(g.flag, 0u);

  // Three colours, each push feeding the next from rgb0; ir0 = 0 keeps them.
  g.ir0 = 0;
  g.rgb = {GteColour{1, 2, 3, 9}, GteColour{4, 5, 6, 9}, GteColour{7, 8, 9, 9}};
  gte_execute(g, kGteDpct | kSf);
  EXPECT_EQ(gte_read_data(g, 20), 0x30030201u);
  EXPECT_EQ(gte_read_data(g, 21), 0x30060504u);
  EXPECT_EQ(gte_read_data(g, 22), 0x30090807u);
}

TEST_F(GteTest, InterpolateAndGeneralInterpolation) {
  g.ir1 = 1000;
  g.ir2 = 2000;
  g.ir3 = 3000;
  g.ir0 = 0;
  g.rgbc.code = 0x2C;
  gte_execute(g, kGteIntpl | kSf);
  EXPECT_EQ(g.mac1, 1000);
  EXPECT_EQ(gte_read_data(g, 22), 0x2CBB7D3Eu);  // (62, 125, 187)

  // General interpolation: ir * ir0 >> 12, colour flags when out of 0..4095.
  g.ir0 = 4096;
  g.ir1 = 5000;
  g.ir2 = -16;
  g.ir3 = 160;
  gte_execute(g, kGteGpf | kSf);
  EXPECT_EQ(gte_read_data(g, 22), 0x2C0A00FFu);
  EXPECT_EQ(g.flag, kGteFlagColourR | kGteFlagColourG);  // colour flags are not error bits

  // With base: mac << 12 + ir * ir0.
  g.mac1 = 100;
  g.mac2 = 0;
  g.mac3 = -5;
  g.ir1 = 16;
  g.ir2 = 0;
  g.ir3 = 0;
  gte_execute(g, kGteGpl | kSf);
  EXPECT_EQ(g.mac1, 116);
  EXPECT_EQ(g.mac3, -5);
}

TEST_F(GteTest, UnknownCommandOnlyClearsTheFlag) {
  g.flag = 0xFFFFF000;
  g.mac1 = 5;
  gte_execute(g, 0x3B);
  EXPECT_EQ(g.flag, 0u);
  EXPECT_EQ(g.mac1, 5);
}

}  // namespace
}  // namespace kv::psyq
