// Tests of the field's fixed-point helpers: the table square root and arctangent over a fixture field program
// image, and the wide point transform on the geometry coprocessor.
#include "game/field/core/field_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "disc/file_image.h"
#include "psyq/gte.h"
#include "tests/support/field/field_builder.h"

namespace kv::game::field {
namespace {

class FieldMathTest : public ::testing::Test {
 protected:
  void TearDown() override { disc_.reset(); }

  /// Installs the image as the field program (archive file 3100) of the current disc.
  void install(const kv::test::FieldProgramImage& image) {
    disc_.reset();
    disc_ = std::make_unique<kv::test::InstalledDisc>(kv::test::InstalledDiscEntries{{3100, image.entry()}});
  }

  std::unique_ptr<kv::test::InstalledDisc> disc_;
};

/// Slow reference: the exact root of a as an unsigned value.
double exact_root(std::uint32_t a) { return std::sqrt(static_cast<double>(a)); }

/// Slow reference: the angle of (x, y) in 12-bit units, -2048 to 2048.
double exact_angle(std::int32_t y, std::int32_t x) {
  return std::atan2(static_cast<double>(y), static_cast<double>(x)) * 2048.0 / std::numbers::pi;
}

std::vector<std::uint32_t> sample_values() {
  std::vector<std::uint32_t> values;
  for (std::uint32_t a = 0; a < 70000; ++a) values.push_back(a);
  std::uint32_t x = 0x2545F491u;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    values.push_back(x >> (i % 24));
  }
  for (std::uint32_t edge : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x00FFFFFFu, 0x01000000u, 0x3FFFFFFFu}) {
    values.push_back(edge);
  }
  return values;
}

TEST_F(FieldMathTest, SquareRootFollowsTheExactRootWithinTheTablesPrecision) {
  install(kv::test::FieldProgramImage().math_tables());
  EXPECT_EQ(field_sqrt(0), 0);
  EXPECT_EQ(field_sqrt(1), 1);
  EXPECT_EQ(field_sqrt(4096), 64);
  for (std::uint32_t a : sample_values()) {
    const double root = exact_root(a);
    // The table is looked up with the argument's top 6 to 8 significant bits: 1/128 of the root at most.
    const double got = static_cast<std::uint32_t>(field_sqrt(static_cast<std::int32_t>(a)));
    ASSERT_LE(std::abs(got - root), root / 128.0 + 1.0) << "a = " << a;
  }
}

TEST_F(FieldMathTest, SquareRootReadsTheImagesTable) {
  install(kv::test::FieldProgramImage().math_tables().sqrt_entry(64, 1234));
  // 4096 looks up entry 64 and shifts it by 6: 1234 x 64 / 4096.
  EXPECT_EQ(field_sqrt(4096), 19);
}

TEST_F(FieldMathTest, WithoutTheImageTheRootIsZeroAndTheTableReadsAsZeros) {
  EXPECT_EQ(field_sqrt(4096), 0);
  EXPECT_EQ(field_atan2(0, 1), 0);
  EXPECT_EQ(field_atan2(1, 1), 1024);
  EXPECT_EQ(field_atan2(0, 0), 0);
}

TEST_F(FieldMathTest, ArctangentFollowsTheExactAngleInEveryQuadrant) {
  install(kv::test::FieldProgramImage().math_tables());
  struct Case {
    std::int32_t y, x, angle;
  };
  // Golden angles: the axes and diagonals, a negative x mirrors to 2048 - e, a negative y negates.
  const Case golden[] = {{0, 0, 0},   {0, 5, 0},     {5, 0, 1024},    {0, -5, 2048}, {-5, 0, -1024},
                         {7, 7, 512}, {7, -7, 1536}, {-7, -7, -1536}, {-7, 7, -512}, {INT32_MIN, INT32_MIN, -1536}};
  for (const Case& c : golden) EXPECT_EQ(field_atan2(c.y, c.x), c.angle) << c.y << "," << c.x;

  std::vector<std::pair<std::int32_t, std::int32_t>> points;
  for (std::int32_t y = -300; y <= 300; y += 7) {
    for (std::int32_t x = -300; x <= 300; x += 11) points.emplace_back(y, x);
  }
  // Large components take the guarded division.
  for (std::int32_t big : {0x200000, 0x12345678, 0x7FFFFFFF, -0x7FFFFFFF}) {
    for (std::int32_t other : {1, -3, 0x1000, 0x200001, 0x40000000, -0x40000000}) {
      points.emplace_back(big, other);
      points.emplace_back(other, big);
    }
  }
  for (const auto& [y, x] : points) {
    if (x == 0 && y == 0) continue;
    ASSERT_LE(std::abs(field_atan2(y, x) - exact_angle(y, x)), 2.0) << y << "," << x;
  }
}

TEST_F(FieldMathTest, WideTransformMatchesTheFullPrecisionProduct) {
  using Matrix = std::array<std::array<std::int16_t, 3>, 3>;
  const Matrix identity{{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  const Matrix quarter_turn{{{0, 0, 4096}, {0, 4096, 0}, {-4096, 0, 0}}};
  const Matrix mixed{{{3547, -2048, 0}, {1024, 3000, -700}, {-5, 17, 4095}}};
  const std::array<std::int32_t, 3> translation{100, -200, 300};
  const std::array<std::array<std::int32_t, 3>, 4> points{
      {{0, 0, 0}, {0x12345678 >> 2, -0x0ABCDEF0 >> 2, 0x01000001}, {-1, 1, -32769}, {0x1FFFFFFF, -0x20000000, 12345}}};
  psyq::GteState& gte = psyq::gte_state();
  for (const Matrix& m : {identity, quarter_turn, mixed}) {
    for (const auto& p : points) {
      psyq::gte_reset(gte);
      gte.rotation = m;
      gte.translation = translation;
      std::array<std::int32_t, 3> out{};
      std::uint32_t flags = 0;
      const std::int32_t depth = gte_transform_wide(p, out, flags);
      for (std::size_t row = 0; row < 3; ++row) {
        std::int64_t sum = 0;
        for (std::size_t col = 0; col < 3; ++col) {
          sum += std::int64_t{m[row][col]} * (std::int64_t{p[col]} + translation[col]);
        }
        EXPECT_EQ(out[row], static_cast<std::int32_t>(sum >> 12)) << "row " << row;
      }
      EXPECT_EQ(depth, out[2] >> 2);
      // The translation is put back.
      EXPECT_EQ(gte.translation, translation);
    }
  }
}

}  // namespace
}  // namespace kv::game::field
