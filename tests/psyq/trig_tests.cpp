// Tests of the fixed-point sine and cosine and their quarter-wave table.
#include "psyq/trig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv::psyq {
namespace {

// Index i stands for the angle i * pi / 2048, so entry 1024 is a quarter turn and a full turn has
// 4096 steps. Entry 512 is 4096 * sin(45°) = 2896.3, rounded to 2896.
TEST(Trig, TableIsTheRoundedQuarterSine) {
  const double pi = std::acos(-1.0);
  for (std::size_t i = 0; i < kSineTableSize; ++i)
    ASSERT_EQ(kSineTable[i], static_cast<int>(std::lround(4096 * std::sin(static_cast<double>(i) * pi / 2048)))) << i;
  EXPECT_EQ(kSineTable[0], 0);
  EXPECT_EQ(kSineTable[512], 2896);
  EXPECT_EQ(kSineTable[1024], 4096);
}

TEST(Trig, SineAndCosineAtKnownAngles) {
  struct Case {
    int angle, sine, cosine;
  };
  // Angles outside one turn wrap: 5120 - 4096 = 1024 gives the sine 4096, and -1024 is the same
  // angle as 3072.
  const Case cases[] = {
      {0, 0, 4096},     {512, 2896, 2896},   {1024, 4096, 0},     {1536, 2896, -2896}, {2048, 0, -4096},
      {3072, -4096, 0}, {3584, -2896, 2896}, {-1024, -4096, 0},   {5120, 4096, 0},     {4096, 0, 4096},
      {100, 626, 4048}, {-100, -626, 4048},  {2148, -626, -4048},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixed_sin(c.angle), c.sine) << c.angle;
    EXPECT_EQ(fixed_cos(c.angle), c.cosine) << c.angle;
  }
}

TEST(Trig, EveryAngleAgreesWithTheRoundedFunctions) {
  const double pi = std::acos(-1.0);
  for (int a = 0; a < 4096; ++a) {
    const double t = a * 2 * pi / 4096;
    // Rounding to the nearest integer errs by at most 0.5; the extra 1e-9 absorbs the error of the
    // double arithmetic.
    ASSERT_NEAR(fixed_sin(a), 4096 * std::sin(t), 0.5 + 1e-9) << a;
    ASSERT_NEAR(fixed_cos(a), 4096 * std::cos(t), 0.5 + 1e-9) << a;
  }
}

}  // namespace
}  // namespace kv::psyq
