// Tests of the battle's fixed-point math and view set-up over the fixture program image's tables.
#include "game/battle/core/battle_math.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

#include "disc/file_image.h"
#include "game/battle/units/movement.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/disc_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleProgramImage;
using psyq::GteMatrix;
using psyq::LongVector;
using Rows = std::array<std::array<std::int16_t, 3>, 3>;

constexpr Rows kIdentity = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};

class BattleMath : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    install(BattleProgramImage().math_tables());
  }
  void TearDown() override { reset(); }
  void reset() {
    runtime::warn_once_reset();
    kv::test::ClearBattleProgramImage();
    view_globals_reset();
    psyq::gte_reset(psyq::gte_state());
  }
  /// Makes the image the battle program (archive file 2129) of the current disc.
  void install(const BattleProgramImage& image) { disc_ = kv::test::InstallBattleProgramImage(image); }
  static psyq::GteState& gte() { return psyq::gte_state(); }

  std::unique_ptr<kv::test::BuiltDisc> disc_;
};

// ---- Slow references, from the tables' defining formulas ----

/// round(4096 sin(angle x 2 pi / 4096)); the table's symmetry makes the folded look-up equal to it.
std::int32_t reference_sin(std::int64_t angle) {
  return static_cast<std::int32_t>(
      std::lround(4096.0 * std::sin(static_cast<double>(angle) * std::numbers::pi / 2048.0)));
}

/// Square root by normalising v into 64..255 with an even shift k, then S[i] x 2^(k/2 - 9).
std::int32_t reference_sqrt(std::int64_t v) {
  if (v == 0) return 0;
  for (int k = -30; k <= 30; k += 2) {
    const std::int64_t i = k < 0 ? v << -k : v >> k;
    if (i < 64 || i > 255) continue;
    const std::int64_t root = BattleProgramImage::sqrt_value(static_cast<int>(i));
    const int shift = k / 2 - 9;
    return static_cast<std::int32_t>(shift >= 0 ? root << shift : root >> -shift);
  }
  return -1;
}

/// The arctangent steps in 64-bit arithmetic with the fixture's table values.
std::int32_t reference_atan2(std::int64_t y, std::int64_t x) {
  const std::int64_t c = std::llabs(x), d = std::llabs(y);
  if (c == 0 && d == 0) return 0;
  const auto big = [](std::int64_t v) { return (v & 0x7FE00000) != 0; };
  std::int64_t e;
  if (d < c) {
    e = BattleProgramImage::atan_value(static_cast<int>(big(d) ? d / (c >> 10) : d * 1024 / c));
  } else {
    e = 1024 - BattleProgramImage::atan_value(static_cast<int>(big(c) ? c / (d >> 10) : c * 1024 / d));
  }
  const std::int64_t f = x < 0 ? 2048 - e : e;
  return static_cast<std::int32_t>(y < 0 ? -f : f);
}

Rows rows_of(const GteMatrix& m) { return m.m; }

// ---- Table functions ----

TEST_F(BattleMath, SineMatchesTheRoundedSineForEveryAngleAndFoldsAnyInteger) {
  for (std::int32_t a = 0; a < 4096; ++a) ASSERT_EQ(battle_sin(a), reference_sin(a)) << "angle " << a;
  // Quadrant borders, table ends, negative and wide inputs: only the low 12 bits count.
  const std::int32_t T0 = BattleProgramImage::sine_value(0), T1024 = BattleProgramImage::sine_value(1024);
  struct Case {
    std::int32_t angle, sine;
  };
  for (const Case& c :
       {Case{0, T0}, Case{1024, T1024}, Case{2048, -T0}, Case{3072, -T1024}, Case{-1024, -T1024},
        Case{1025, BattleProgramImage::sine_value(1023)}, Case{4095, -BattleProgramImage::sine_value(1)},
        Case{4096 + 1, BattleProgramImage::sine_value(1)}, Case{INT32_MIN, T0},
        Case{INT32_MAX, -BattleProgramImage::sine_value(1)}}) {
    EXPECT_EQ(battle_sin(c.angle), c.sine) << "angle " << c.angle;
  }
  EXPECT_EQ(battle_cos(0), T1024);
  EXPECT_EQ(battle_cos(1024), T0);
  EXPECT_EQ(battle_cos(-1024), T0);
  EXPECT_EQ(battle_cos(2048), -T1024);
  EXPECT_EQ(battle_cos(INT32_MAX), reference_sin(1023));  // wraps to angle 1023 + 1024
}

TEST_F(BattleMath, SquareRootFollowsTheNormalisedTableLookUp) {
  struct Case {
    std::int32_t v, root;
  };
  // Hand values: 4096 normalises to index 64 (S = 4096) shifted down by 6; 10,000 to index 156 (6,395 >> 6);
  // INT32_MAX to index 127 (5,770 x 8).
  for (const Case& c : {Case{0, 0}, Case{4096, 64}, Case{10000, 99}, Case{1, 1}, Case{64, 8}, Case{255, 15},
                        Case{256, 16}, Case{1 << 30, 32768}, Case{INT32_MAX, 46160}}) {
    EXPECT_EQ(battle_sqrt(c.v), c.root) << c.v;
  }
  std::uint32_t seed = 12345;
  for (int n = 0; n < 4000; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const auto v = static_cast<std::int32_t>(seed >> (1 + n % 31));
    ASSERT_EQ(battle_sqrt(v), reference_sqrt(v)) << v;
    // And it is a square root: within 1 % (plus rounding) of the true one.
    EXPECT_NEAR(battle_sqrt(v), std::sqrt(static_cast<double>(v)), std::sqrt(static_cast<double>(v)) / 100 + 1) << v;
  }
}

// A sum of squares past 2^31 reaches the function as a negative i32. Read as unsigned it normalises like any
// value: 2^31 to index 128 (S = round(512 sqrt(128)) = 5793) shifted up by 3: 46344; 0xFFFFFFFF to index 255
// (S = round(512 sqrt(255)) = 8176): 65408; 3 x 30000^2 = 2,700,000,000 to index 2,700,000,000 >> 24 = 160
// (S = round(512 sqrt(160)) = 6476): 51808 (the true root is 51962). Read as signed, the console's way, these
// indexed before the table, and -1 gave 0.
TEST_F(BattleMath, SquareRootOfASumPast2To31ReadsItAsUnsigned) {
  struct Case {
    std::uint32_t v;
    std::int32_t root;
  };
  for (const Case& c : {Case{0x80000000u, 46344}, Case{0xFFFFFFFFu, 65408}, Case{2700000000u, 51808}}) {
    EXPECT_EQ(battle_sqrt(static_cast<std::int32_t>(c.v)), c.root) << c.v;
  }
  // A point distance three 30,000-unit sides apart: each side's square 900,000,000, their sum past 2^31.
  const std::int32_t side = 30000 * 4096;
  EXPECT_EQ(point_distance({0, 0, 0}, {side, side, side}).raw, 51808 * 4096);
}

TEST_F(BattleMath, ArctangentFollowsTheTableStepsInEveryQuadrant) {
  const std::int32_t A0 = BattleProgramImage::atan_value(0);
  struct Case {
    std::int32_t y, x, angle;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{0, 5, A0}, Case{5, 0, 1024 - A0}, Case{0, -5, 2048 - A0},
                        Case{-5, 0, -(1024 - A0)}, Case{7, 7, 1024 - BattleProgramImage::atan_value(1024)},
                        Case{-7, -7, -(2048 - (1024 - BattleProgramImage::atan_value(1024)))}, Case{1, 1024, 1},
                        Case{-3, 4, -BattleProgramImage::atan_value(768)}}) {
    EXPECT_EQ(battle_atan2(c.y, c.x), c.angle) << c.y << ", " << c.x;
  }
  // Against the slow reference over small, large (the scaled-divisor branch) and mixed-sign values, and
  // against the true angle within the table's rounding and the quotient's truncation.
  std::uint32_t seed = 99;
  for (int n = 0; n < 4000; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const auto y = static_cast<std::int32_t>(seed) >> (n % 30);
    seed = seed * 1664525u + 1013904223u;
    const auto x = static_cast<std::int32_t>(seed) >> ((n / 7) % 30);
    ASSERT_EQ(battle_atan2(y, x), reference_atan2(y, x)) << y << ", " << x;
    const double truth = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 2048.0 / std::numbers::pi;
    EXPECT_NEAR(battle_atan2(y, x), truth, 2.0) << y << ", " << x;
  }
}

TEST_F(BattleMath, MissingTablesReadZero) {
  install(BattleProgramImage());  // an image with no tables
  EXPECT_EQ(battle_sin(512), 0);
  EXPECT_EQ(battle_sqrt(4096), 0);
  EXPECT_EQ(battle_atan2(5, 0), 1024);
  kv::test::ClearBattleProgramImage();  // no image at all
  EXPECT_EQ(battle_sin(1024), 0);
  EXPECT_EQ(battle_atan2(0, -5), 2048);
}

// The current disc as the test sets it, for a source that answers with it.
kv::disc::CurrentArchive& current_disc() {
  static kv::disc::CurrentArchive value;
  return value;
}
kv::disc::CurrentArchive current_disc_source() { return current_disc(); }

TEST_F(BattleMath, TablesAreReadFromTheImageOfTheCurrentDisc) {
  // Disc 1 holds the formula tables; disc 2 the same with other values at sine 512, square root 64 and
  // arctangent 1024.
  kv::test::DiscRecipe one;
  one.entries[2129] = BattleProgramImage().math_tables().entry();
  kv::test::DiscRecipe two;
  two.entries[2129] =
      BattleProgramImage().math_tables().sine_entry(512, 1234).sqrt_entry(64, 2048).atan_entry(1024, 600).entry();
  auto disc1 = kv::test::OpenBuiltDisc(one);
  auto disc2 = kv::test::OpenBuiltDisc(two);
  current_disc() = {&disc1->archive, 1};
  kv::disc::set_current_archive_source(current_disc_source);

  struct Values {
    std::int32_t sine, root, angle;
  };
  // sin(512): entry 512; sqrt(4096): entry 64 >> 6; atan2(7, 7): 1024 - entry 1024.
  const auto read = [] { return Values{battle_sin(512), battle_sqrt(4096), battle_atan2(7, 7)}; };
  const auto expect = [&read](const Values& want, const char* when) {
    const Values got = read();
    EXPECT_EQ(got.sine, want.sine) << when;
    EXPECT_EQ(got.root, want.root) << when;
    EXPECT_EQ(got.angle, want.angle) << when;
  };
  const Values formula{2896, 64, 512};
  const Values other{1234, 32, 424};
  expect(formula, "disc 1");
  expect(formula, "disc 1, read again");
  current_disc() = {&disc2->archive, 2};  // swapped with no other read in between
  expect(other, "disc 2");
  current_disc() = {&disc1->archive, 1};
  expect(formula, "disc 1 again");
  install(BattleProgramImage());  // a new image without tables
  expect({0, 0, 1024}, "an image without tables");
}

TEST_F(BattleMath, ColourLerpMixesEachChannelAndLetsOnlyRedSpill) {
  struct Case {
    std::uint32_t a, b;
    std::int32_t t;
    std::uint32_t out;
  };
  for (const Case& c : {Case{0xAB102030, 0xCDF0E0D0, 0, 0x00102030}, Case{0xAB102030, 0xCDF0E0D0, 4096, 0x00F0E0D0},
                        Case{0x00102030, 0x00F0E0D0, 2048, 0x00808080},
                        // t beyond 4096: red 0x1FE carries into green.
                        Case{0x00000000, 0x000000FF, 8192, 0x000001FE},
                        // green beyond 255 is masked to its byte.
                        Case{0x00000000, 0x0000FF00, 8192, 0x0000FE00},
                        // falling red 255 -> 0 by 1/4096: 4080 + (-4080 >> 12 = -1) = 4079 -> 254, rounded down.
                        Case{0x000000FF, 0x00000000, 1, 0x000000FE},
                        // negative red (-16) fills every bit above it up to bit 23.
                        Case{0x00000010, 0x00000030, -4096, 0x00FFFFF0}}) {
    EXPECT_EQ(colour_lerp(c.a, c.b, c.t), c.out) << std::hex << c.a << " " << c.b << " " << std::dec << c.t;
  }
}

// ---- Matrix builders ----

TEST_F(BattleMath, AngleMatricesMatchHandWorkedRotations) {
  struct Case {
    psyq::GteVec16 angles;
    Rows rows;
  };
  // (1, 1, 1): T[1] = 6, T[1023] = 4096; the products that do not divide by 4096 show the negation before the
  // shift ((-(6 x 6)) >> 12 = -1) and the floor of negative products.
  for (const Case& c : {Case{{0, 0, 0}, kIdentity}, Case{{1024, 0, 0}, {{{4096, 0, 0}, {0, 0, -4096}, {0, 4096, 0}}}},
                        Case{{0, 1024, 0}, {{{0, 0, 4096}, {0, 4096, 0}, {-4096, 0, 0}}}},
                        Case{{0, 0, 1024}, {{{0, -4096, 0}, {4096, 0, 0}, {0, 0, 4096}}}},
                        Case{{1, 1, 1}, {{{4096, -6, 6}, {7, 4095, -6}, {-6, 7, 4096}}}}}) {
    GteMatrix out;
    out.t = {11, 22, 33};
    angles_to_matrix(c.angles, out);
    EXPECT_EQ(rows_of(out), c.rows) << c.angles.x << " " << c.angles.y << " " << c.angles.z;
    EXPECT_EQ(out.t, (std::array<std::int32_t, 3>{11, 22, 33}));  // only the nine entries are written
  }
  // Any angles: Rx Ry Rz in real numbers, within the rounding of the products.
  for (const psyq::GteVec16 a : {psyq::GteVec16{300, -700, 1500}, psyq::GteVec16{-2000, 100, 3900}}) {
    GteMatrix out;
    angles_to_matrix(a, out);
    const auto r = [](int v) { return v * std::numbers::pi / 2048.0; };
    const double sx = std::sin(r(a.x)), cx = std::cos(r(a.x)), sy = std::sin(r(a.y)), cy = std::cos(r(a.y));
    const double sz = std::sin(r(a.z)), cz = std::cos(r(a.z));
    const double m[3][3] = {{cy * cz, -cy * sz, sy},
                            {cx * sz + sx * sy * cz, cx * cz - sx * sy * sz, -sx * cy},
                            {sx * sz - cx * sy * cz, sx * cz + cx * sy * sz, cx * cy}};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(out.m[i][j], 4096 * m[i][j], 4.0) << i << j;
    }
  }
}

TEST_F(BattleMath, YawAndAxisRotationsMatchHandWorkedMatrices) {
  GteMatrix y;
  matrix_rotate_y(1024, y);
  EXPECT_EQ(rows_of(y), (Rows{{{0, 0, 4096}, {0, 4096, 0}, {-4096, 0, 0}}}));
  matrix_rotate_y(0, y);
  EXPECT_EQ(rows_of(y), kIdentity);

  struct Case {
    LongVector axis;
    std::int32_t angle;
    Rows rows;
  };
  for (const Case& c : {Case{{4096, 0, 0}, 0, kIdentity}, Case{{0, 0, 4096}, 0, kIdentity},
                        Case{{4096, 0, 0}, 1024, {{{4096, 0, 0}, {0, 0, 4096}, {0, -4096, 0}}}},
                        Case{{0, 4096, 0}, 1024, {{{0, 0, -4096}, {0, 4096, 0}, {4096, 0, 0}}}},
                        Case{{0, 0, -4096}, 1024, {{{0, -4096, 0}, {4096, 0, 0}, {0, 0, 4096}}}},
                        // About (2896, 2896, 0) by an eighth: r = l = 2047, m = 0, t = 1200,
                        // u = 2047 x 1200 >> 12 = 599, ex = ey = 2047; diagonal (2049 x 2896 >> 12) + 2047 = 3495.
                        Case{{2896, 2896, 0}, 512, {{{3495, 599, -2047}, {599, 3495, 2047}, {2047, -2047, 2896}}}},
                        // The same axis by a quarter turn: f = 0, e = t = 4096, u = 2047, ex = ey = 2896.
                        Case{{2896, 2896, 0}, 1024, {{{2047, 2047, -2896}, {2047, 2047, 2896}, {2896, -2896, 0}}}}}) {
    GteMatrix out;
    axis_rotation_matrix(c.axis, c.angle, out);
    EXPECT_EQ(rows_of(out), c.rows) << c.axis.x << " " << c.axis.y << " " << c.axis.z << " @" << c.angle;
  }
}

// ---- Coprocessor set-up ----

TEST_F(BattleMath, DefaultAndBattleSetUpLoadTheirRegisters) {
  gte_default_setup();
  EXPECT_EQ(gte().z_scale3, 341);
  EXPECT_EQ(gte().z_scale4, 256);
  EXPECT_EQ(gte().proj_h, 1000);
  EXPECT_EQ(gte().depth_a, -4194);
  EXPECT_EQ(gte().depth_b, 0x1400000);
  EXPECT_EQ(gte().screen_x, 0);
  EXPECT_EQ(gte().screen_y, 0);

  struct Case {
    std::uint16_t distance;
    std::int16_t dqa;
  };
  // 1000 x -320 / 512 = -625; 0x8000 and above count as negative: -32768 -> 20480, 40000 (-25536) -> 15960;
  // 100 x -320 / 512 = -62.5 truncates toward zero.
  for (const Case& c : {Case{1000, -625}, Case{0x8000, 20480}, Case{40000, 15960}, Case{100, -62}}) {
    ViewGlobals& view = view_globals();
    view = ViewGlobals{};
    view.far_colour = {1, 2, 3};
    view.depth_cue_distance = c.distance;
    view.look_at_mode = 1;
    view.roll = 9;
    view.frame_eye = {1, 2, 3};
    view.frame_look_at = {4, 5, 6};
    gte_battle_setup();
    EXPECT_EQ(gte().proj_h, 512);
    EXPECT_EQ(gte().screen_x, 160 << 16);
    EXPECT_EQ(gte().screen_y, 120 << 16);
    EXPECT_EQ(gte().far_colour, (std::array<std::int32_t, 3>{16, 32, 48}));
    EXPECT_EQ(gte().depth_a, c.dqa) << c.distance;
    EXPECT_EQ(gte().depth_b, 0x1400000);
    EXPECT_EQ(view.look_at_mode, 0);
    EXPECT_EQ(view.zoom, 4096);
    EXPECT_EQ(view.roll, 0);
    EXPECT_EQ(view.colour_scale.g, 128);
    EXPECT_EQ(view.colour_scale_target.b, 128);
    EXPECT_EQ(view.frame_eye.z, 0);
    EXPECT_EQ(view.frame_look_at.x, 0);
  }
}

TEST_F(BattleMath, ProjectionZoomSetsHAndDepthCueAndGuardsAZeroDistance) {
  struct Case {
    std::int32_t zoom;
    std::uint16_t h;
    std::int16_t dqa;
    bool reported;
  };
  // Depth-cue distance 1000: DQA = -320000 / H, kept to 16 bits by the register. Zoom 0..7 gives H = 0: the
  // divide is refused with a report and DQA is what the console's divide by zero gives (1 for a negative dividend).
  for (const Case& c : {Case{4096, 512, -625, false}, Case{8192, 1024, -312, false}, Case{8, 1, 7680, false},
                        Case{-4096, 0xFE00, 625, false}, Case{7, 0, 1, true}, Case{0, 0, 1, true}}) {
    runtime::warn_once_reset();
    kv::test::LogCapture log;
    view_globals().zoom = c.zoom;
    view_globals().depth_cue_distance = 1000;
    gte().depth_b = 0;
    set_projection_zoom();
    EXPECT_EQ(gte().proj_h, c.h) << c.zoom;
    EXPECT_EQ(gte().depth_a, c.dqa) << c.zoom;
    EXPECT_EQ(gte().depth_b, 0x1400000);
    EXPECT_EQ(log.text().find("gives a projection distance of 0") != std::string::npos, c.reported) << log.text();
  }
  // The same guard in the model transform, reported once however often it is met.
  runtime::warn_once_reset();
  kv::test::LogCapture log;
  view_globals().zoom = 3;
  LongVector angles{};
  set_model_transform({}, angles, {4096, 4096, 4096});
  set_model_transform({}, angles, {4096, 4096, 4096});
  EXPECT_EQ(gte().proj_h, 0);
  EXPECT_EQ(log.text().find("battle: zoom 3 gives a projection distance of 0"), log.text().rfind("battle: zoom 3"));
  EXPECT_NE(log.text().find("battle: zoom 3"), std::string::npos);
}

TEST_F(BattleMath, DepthCueAndBackColour) {
  struct Case {
    std::int32_t a, b;
    std::int16_t dqa;
  };
  for (const Case& c : {Case{100, 512, -62}, Case{-100, 512, 62}, Case{100, 0, 1}}) {
    set_depth_cue(c.a, c.b);
    EXPECT_EQ(gte().depth_a, c.dqa) << c.a << "/" << c.b;
    EXPECT_EQ(gte().depth_b, 0x1400000);
  }
  ViewGlobals& view = view_globals();
  view.back_colour = {200, 100, 200};
  view.colour_scale = {128, 256, 64};
  set_back_colour();
  // (200 x 128) >> 7 = 200; (100 x 256) >> 7 = 200; (200 x 64) >> 7 = 100; the register holds each << 4.
  EXPECT_EQ(gte().back_colour, (std::array<std::int32_t, 3>{200 << 4, 200 << 4, 100 << 4}));
  view.back_colour = {255, 200, 0};
  view.colour_scale = {256, 256, 256};
  set_back_colour();
  EXPECT_EQ(gte().back_colour, (std::array<std::int32_t, 3>{255 << 4, 255 << 4, 0}));
}

TEST_F(BattleMath, LightSetsTakeTheLitLightsScaledAndTurned) {
  ViewGlobals& view = view_globals();
  view.light_flags = kLightOn0 | kLightOn2;
  view.light_dir = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  view.light_colour = {{{4096, 2048, 1024}, {4096, 4096, 4096}, {1024, 1024, 1024}}};
  view.colour_scale = {128, 64, 256};
  view.light_sets[0].colour.m[1][1] = 77;  // stale values are cleared
  set_lights_default({0, 1024, 0});
  const LightSet& set1 = view.light_sets[0];
  const LightSet& set2 = view.light_sets[1];
  // Light 1 is off: its row and column stay zero. Colours scale by 128 = 1.0.
  EXPECT_EQ(rows_of(set1.colour), (Rows{{{4096, 0, 1024}, {1024, 0, 512}, {2048, 0, 2048}}}));
  // Rows (1,0,0) and (0,0,1) times the y quarter turn [[0,0,1],[0,1,0],[-1,0,0]].
  EXPECT_EQ(rows_of(set1.direction), (Rows{{{0, 0, 4096}, {0, 0, 0}, {-4096, 0, 0}}}));
  EXPECT_EQ(rows_of(set2.colour), (Rows{{{4096, 0, 0}, {2048, 0, 0}, {8192, 0, 0}}}));
  EXPECT_EQ(rows_of(set2.direction), (Rows{{{0, 4096, 0}, {0, 0, 0}, {0, 0, 0}}}));

  // Turned with a model: a quarter turn about y; set 2's direction stays as it was.
  view.light_sets[1].direction.m[2][2] = 55;
  set_light_direction({123, 1024, 0});
  // axis (cos 1024, 0, -sin 1024) = (0, 0, -4096) at angle 0 is the identity, so R = the y quarter turn.
  EXPECT_EQ(rows_of(view.light_sets[0].direction), (Rows{{{0, 0, 4096}, {0, 0, 0}, {-4096, 0, 0}}}));
  EXPECT_EQ(rows_of(view.light_sets[0].colour), (Rows{{{4096, 0, 1024}, {1024, 0, 512}, {2048, 0, 2048}}}));
  EXPECT_EQ(view.light_sets[1].direction.m[2][2], 55);
  EXPECT_EQ(view.light_sets[1].colour.m[2][0], 8192);
}

TEST_F(BattleMath, LightsTurnedWithAModelFollowItsZAngleAndIgnoreItsX) {
  ViewGlobals& view = view_globals();
  view.light_flags = kLightOn0 | kLightOn2;
  view.light_dir = {{{0, 4096, 0}, {1, 2, 3}, {4096, 0, 0}}};
  view.light_colour = {{{4096, 2048, 1024}, {9, 9, 9}, {1000, 2000, 3000}}};
  view.colour_scale = {128, 128, 128};
  view.light_sets[1].direction.m[1] = {5, 6, 7};
  // Angles (777, 0, 1024): the axis is (cos 0, 0, -sin 0) = (4096, 0, 0), a quarter turn about it gives
  // R = (4096, 0, 0), (0, 0, 4096), (0, -4096, 0); x plays no part.
  set_light_direction({777, 0, 1024});
  const LightSet& set1 = view.light_sets[0];
  const LightSet& set2 = view.light_sets[1];
  EXPECT_EQ(rows_of(set1.direction), (Rows{{{0, 0, 4096}, {0, 0, 0}, {4096, 0, 0}}}));
  EXPECT_EQ(rows_of(set1.colour), (Rows{{{4096, 0, 1000}, {2048, 0, 2000}, {1024, 0, 3000}}}));
  EXPECT_EQ(rows_of(set2.colour), (Rows{{{4096, 0, 0}, {4096, 0, 0}, {4096, 0, 0}}}));
  EXPECT_EQ(rows_of(set2.direction).at(1), (std::array<std::int16_t, 3>{5, 6, 7}));
}

TEST_F(BattleMath, AngleModeViewAfterBattleSetUp) {
  gte_battle_setup();
  ViewGlobals& view = view_globals();
  view.roll_angles = {5, 5, 5};
  view_frame_update();
  // Column 0 of the identity is (4096, 0, 0): yaw = atan2(-4096, 0), pitch 0, no roll.
  EXPECT_EQ(view.yaw, -(1024 - BattleProgramImage::atan_value(0)));
  EXPECT_EQ(view.pitch, 0);
  EXPECT_EQ(view.view_angles.x, 0);
  EXPECT_EQ(view.view_angles.y, -1024);
  EXPECT_EQ(view.roll_angles.x, 0);
  EXPECT_EQ(view.roll_angles.z, 0);
  EXPECT_EQ(view.view_roll, 0);
  EXPECT_EQ(rows_of(view.view_matrix), (Rows{{{0, 0, -4096}, {0, 4096, 0}, {4096, 0, 0}}}));
  EXPECT_EQ(rows_of(view.rolled_view_matrix), rows_of(view.view_matrix));
  EXPECT_EQ(gte().rotation, view.view_matrix.m);  // left loaded after the rolled matrix
  EXPECT_EQ(gte().screen_x, 160 << 16);
  EXPECT_EQ(gte().screen_y, (64 + 120) << 16);  // cos(0) >> 6 = 64 lowers the centre

  // Angles (512, 0, 1024) give M = column 0 of Rx(-512) Rz(-1024) = (0, -2896, 2896). Roll angles: z only,
  // (-1024 x 2896) >> 12 = -724. M2 and M3 are both non-zero; the last decides: -724 x 4096 / 2896 = -1024.
  // h = battle_sqrt(2896^2 >> 12 = 2047) = (S[127] = 5770) << 5 >> 12 = 45; pitch: q = 45 x 1024 / 2896 = 15,
  // -(1024 - A[15] = 10) = -1014; cos(-1014) = T[10] = 63, >> 6 = 0.
  view.frame_look_at = {512, 0, 1024};
  view.shake_x = 3;
  view.shake_y = -2;
  update_view();
  EXPECT_EQ(view.yaw, BattleProgramImage::atan_value(0));
  EXPECT_EQ(view.pitch, -1014);
  EXPECT_EQ(view.roll_angles.x, 0);
  EXPECT_EQ(view.roll_angles.y, 0);
  EXPECT_EQ(view.roll_angles.z, -724);
  EXPECT_EQ(view.view_roll, -1024);
  EXPECT_EQ(gte().screen_x, 163 << 16);
  EXPECT_EQ(gte().screen_y, 118 << 16);
}

TEST_F(BattleMath, LookAtViewFromTheCameraPoints) {
  struct Case {
    LongVector eye, look;
    std::int16_t roll;
    std::int16_t yaw, pitch;
    psyq::GteVec16 roll_angles;
    std::int32_t ofy;
  };
  // Along +z by 100 units: h = dist = battle_sqrt(10000) = 99, roll 512: ((409600 / 99) x 512) >> 12 = 517.
  // Along +x: yaw = -1024. Down 100 and ahead 100: q = 99 x 1024 / 100 = 1013, pitch = 1024 - A[1013] = 516,
  // cos(516) = T[508] = 2878, >> 6 = 44. Eye on the look-at point: all zero, dist 1.
  for (const Case& c : {Case{{0, 0, 0}, {0, 0, 100 << 12}, 512, 0, 0, {0, 0, 517}, 184},
                        Case{{7 << 12, 0, 0}, {107 << 12, 0, 0}, 0, -1024, 0, {0, 0, 0}, 184},
                        Case{{0, 0, 0}, {0, 100 << 12, 100 << 12}, 0, 0, 516, {0, 0, 0}, 164},
                        Case{{5 << 12, 6 << 12, 7 << 12}, {5 << 12, 6 << 12, 7 << 12}, 512, 0, 0, {0, 0, 0}, 184},
                        // Up 1000 and ahead 1000: h = 999, q = 999 x 1024 / 1000 = 1022, pitch = -(1024 - A[1022] = 513);
                        // dist = battle_sqrt(2000000) = 1413; roll 256: y (-4096000 / 1413 = -2898) x 256 >> 12 = -182
                        // (rounded down), z 181; cos(-513) = T[511] = 2892, >> 6 = 45.
                        Case{{0, 0, 0}, {0, -1000 << 12, 1000 << 12}, 256, 0, -513, {0, -182, 181}, 165},
                        // A look-at point 100 units and a fraction ahead: the fraction is cleared before the
                        // division, so the roll is that of exactly 100 units (409600 / 99 x 512 >> 12 = 517).
                        Case{{0, 0, 0}, {0, 0, (100 << 12) + 4095}, 512, 0, 0, {0, 0, 517}, 184}}) {
    ViewGlobals& view = view_globals();
    view = ViewGlobals{};
    view.look_at_mode = 1;
    view.frame_eye = c.eye;
    view.frame_look_at = c.look;
    view.roll = c.roll;
    update_view();
    EXPECT_EQ(view.yaw, c.yaw) << c.look.x << " " << c.look.y << " " << c.look.z;
    EXPECT_EQ(view.pitch, c.pitch);
    EXPECT_EQ(view.view_angles.x, c.pitch);
    EXPECT_EQ(view.view_angles.y, c.yaw);
    EXPECT_EQ(view.view_angles.z, 0);
    EXPECT_EQ(view.view_roll, c.roll);
    EXPECT_EQ(view.roll_angles.x, c.roll_angles.x);
    EXPECT_EQ(view.roll_angles.y, c.roll_angles.y);
    EXPECT_EQ(view.roll_angles.z, c.roll_angles.z);
    EXPECT_EQ(gte().screen_y, c.ofy << 16);
    GteMatrix expected;
    angles_to_matrix(view.view_angles, expected);
    EXPECT_EQ(rows_of(view.view_matrix), rows_of(expected));
  }
}

TEST_F(BattleMath, FrameUpdateRollsTheViewMatrixForSprites) {
  // Looking along +x with roll 512: view angles (0, -1024, 0), roll angles (517, 0, 0) (409600 / 99 = 4137,
  // x 512 >> 12). The rolled matrix is V x Rx(517) = rows (0, -s, -c), (0, c, -s), (4096, 0, 0).
  ViewGlobals& view = view_globals();
  view.look_at_mode = 1;
  view.frame_look_at = {100 << 12, 0, 0};
  view.roll = 512;
  view_frame_update();
  const auto s = static_cast<std::int16_t>(BattleProgramImage::sine_value(517));
  const auto c = static_cast<std::int16_t>(BattleProgramImage::sine_value(507));
  EXPECT_EQ(view.roll_angles.x, 517);
  EXPECT_EQ(rows_of(view.view_matrix), (Rows{{{0, 0, -4096}, {0, 4096, 0}, {4096, 0, 0}}}));
  EXPECT_EQ(rows_of(view.rolled_view_matrix), (Rows{{{0, static_cast<std::int16_t>(-s), static_cast<std::int16_t>(-c)},
                                                     {0, c, static_cast<std::int16_t>(-s)},
                                                     {4096, 0, 0}}}));
  EXPECT_EQ(view.rolled_view_matrix.t, (std::array<std::int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(gte().rotation, view.view_matrix.m);
}

TEST_F(BattleMath, ModelTransformLoadsRotationTranslationAndProjection) {
  struct Case {
    LongVector angles;
    LongVector scale;
    Rows rotation;
    LongVector angles_after;
  };
  // The view matrix is the identity and the eye at (1, 2, 3) units; the model stands at (11, 22, 33) units.
  // With A.x != 0 the caller's A.z becomes A.x and the axis turns to (-sin y, 0, -cos y): here -z, a quarter turn.
  for (const Case& c :
       {Case{{0, 0, 0}, {4096, 4096, 4096}, kIdentity, {0, 0, 0}},
        Case{{0, 0, 0}, {8192, 4096, 2048}, {{{8192, 0, 0}, {0, 4096, 0}, {0, 0, 2048}}}, {0, 0, 0}},
        Case{{0, 1024, 0}, {4096, 4096, 4096}, {{{0, 0, 4096}, {0, 4096, 0}, {-4096, 0, 0}}}, {0, 1024, 0}},
        Case{{0, 0, 1024}, {4096, 4096, 4096}, {{{4096, 0, 0}, {0, 0, 4096}, {0, -4096, 0}}}, {0, 0, 1024}},
        Case{{1024, 0, 7}, {4096, 4096, 4096}, {{{0, -4096, 0}, {4096, 0, 0}, {0, 0, 4096}}}, {1024, 0, 1024}}}) {
    ViewGlobals& view = view_globals();
    view.view_matrix.m = kIdentity;
    view.frame_eye = {1 << 12, 2 << 12, 3 << 12};
    view.zoom = 4096;
    view.depth_cue_distance = 1000;
    LongVector angles = c.angles;
    set_model_transform({11 << 12, 22 << 12, 33 << 12}, angles, c.scale);
    EXPECT_EQ(gte().rotation, c.rotation) << c.angles.x << " " << c.angles.y << " " << c.angles.z;
    EXPECT_EQ(gte().translation, (std::array<std::int32_t, 3>{10, 20, 30}));
    EXPECT_EQ(angles.x, c.angles_after.x);
    EXPECT_EQ(angles.z, c.angles_after.z);
    EXPECT_EQ(gte().proj_h, 512);
    EXPECT_EQ(gte().depth_a, -625);
  }
  // A turned view rotates the offset: the y quarter turn takes (10, 20, 30) to (30, 20, -10).
  ViewGlobals& view = view_globals();
  matrix_rotate_y(1024, view.view_matrix);
  LongVector angles{};
  set_model_transform({11 << 12, 22 << 12, 33 << 12}, angles, {4096, 4096, 4096});
  EXPECT_EQ(gte().translation, (std::array<std::int32_t, 3>{30, 20, -10}));
  EXPECT_EQ(gte().rotation, view.view_matrix.m);
}

TEST_F(BattleMath, ModelTransformTurnsByViewThenAxisThenYawAndScalesByColumns) {
  ViewGlobals& view = view_globals();
  view.zoom = 4096;
  view.depth_cue_distance = 1000;
  view.view_matrix.m = kIdentity;
  view.frame_eye = {10 << 12, 0, 0};
  // A.x = 256 replaces A.z and the axis is (-sin 0, 0, -cos 0) = (0, 0, -4096): Q = (c, -s, 0), (s, c, 0),
  // (0, 0, 4096) with s = T[256] = 1567, c = T[768] = 3784; columns scaled by 2.0, 1.0 and 0.5. The fraction of
  // a unit in x is dropped from the offset: ((110 << 12) + 4095 - (10 << 12)) >> 12 = 100.
  LongVector eighth{256, 0, 55};
  set_model_transform({(110 << 12) + 4095, -50 << 12, 200 << 12}, eighth, {8192, 4096, 2048});
  EXPECT_EQ(eighth.z, 256);
  EXPECT_EQ(gte().rotation, (Rows{{{7568, -1567, 0}, {3134, 3784, 0}, {0, 0, 2048}}}));
  EXPECT_EQ(gte().translation, (std::array<std::int32_t, 3>{100, -50, 200}));

  // A turned view V = (0, 0, -4096), (0, 4096, 0), (4096, 0, 0) and a yaw of an eighth
  // Y = (2896, 0, 2896), (0, 4096, 0), (-2896, 0, 2896): R = V x Y; T = V x (100, -50, 200); zoom 2.0.
  view.view_matrix.m = {{{0, 0, -4096}, {0, 4096, 0}, {4096, 0, 0}}};
  view.zoom = 8192;
  LongVector yaw{0, 512, 0};
  set_model_transform({110 << 12, -50 << 12, 200 << 12}, yaw, {4096, 4096, 4096});
  EXPECT_EQ(yaw.z, 0);
  EXPECT_EQ(gte().rotation, (Rows{{{2896, 0, -2896}, {0, 4096, 0}, {2896, 0, 2896}}}));
  EXPECT_EQ(gte().translation, (std::array<std::int32_t, 3>{-200, -50, 100}));
  EXPECT_EQ(gte().proj_h, 1024);
  EXPECT_EQ(gte().depth_a, -312);  // 1000 x -320 / 1024 = -312.5, toward zero
}

}  // namespace
}  // namespace kv::game::battle
