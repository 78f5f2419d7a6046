// Tests of the geometry library: register loading, projection and lighting calls, matrices and the stack.
#include "psyq/gte_library.h"

#include <gtest/gtest.h>

namespace kv::psyq {
namespace {

// Checks the geometry library's calls against hand-worked fixed-point values in which 4096 is 1.0.
// Setters load matrices, colours and scales into one shared GteState, and later calls compute from
// whatever is loaded there, so the order of calls within a test matters. Some calls also load
// their own matrix and leave it in the registers. The fixture resets the registers and the
// separate matrix stack around each test, and tests that project or average depths then load the
// default settings first.
constexpr std::array<std::array<std::int16_t, 3>, 3> kIdentity = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};

// Sets the 3 x 3 part only; a test that needs a translation fills in t itself.
GteMatrix identity_matrix() {
  GteMatrix m;
  m.m = kIdentity;
  return m;
}

using Rows = std::array<std::array<std::int16_t, 3>, 3>;

// Registers and matrix stack outlive a test, so both are reset beforehand for a known start and
// again afterwards so that other suites in the same process see no leftovers.
class GteLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    gte_reset(gte_state());
    gte_matrix_stack_reset();
  }
  void TearDown() override {
    gte_reset(gte_state());
    gte_matrix_stack_reset();
  }
};

TEST_F(GteLibrary, RegisterLoadingWritesTheControlRegisters) {
  gte_reset_defaults();
  const GteState& g = gte_state();
  EXPECT_EQ(g.z_scale3, 341);
  EXPECT_EQ(g.z_scale4, 256);
  EXPECT_EQ(gte_get_projection(), 1000);
  EXPECT_EQ(g.depth_a, -4194);
  EXPECT_EQ(g.depth_b, 0x1400000);

  gte_set_back_colour(1, 2, 3);
  gte_set_far_colour(255, 0, 16);
  gte_set_screen_offset(160, -120);
  // Colour components are stored times 16: 1 becomes 16 and 255 becomes 4080. Screen offsets are
  // stored times 65,536, so 160 becomes 0xA00000.
  EXPECT_EQ(g.back_colour, (std::array<std::int32_t, 3>{16, 32, 48}));
  EXPECT_EQ(g.far_colour, (std::array<std::int32_t, 3>{4080, 0, 256}));
  EXPECT_EQ(g.screen_x, 0xA00000);
  EXPECT_EQ(g.screen_y, -120 * 65536);
  gte_set_projection(0x8000);
  EXPECT_EQ(gte_get_projection(), -32768);  // read back sign-extended

  GteMatrix m;
  m.m = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
  m.t = {10, 20, 30};
  gte_set_rotation(m);
  gte_set_light_matrix(m);
  gte_set_colour_matrix(m);
  gte_set_translation(m);
  // Entries are packed in pairs across row ends: register 1 holds the third entry of row 0 (3) in
  // its low half and the first of row 1 (4) in its high half. Register 8 starts the light matrix,
  // register 20 holds the last colour matrix entry alone, and register 7 is translation z.
  EXPECT_EQ(gte_read_control(g, 1), 0x00040003u);
  EXPECT_EQ(gte_read_control(g, 8), 0x00020001u);
  EXPECT_EQ(gte_read_control(g, 20), 9u);
  EXPECT_EQ(gte_read_control(g, 7), 30u);
}

TEST_F(GteLibrary, DepthCueSettings) {
  GteState& g = gte_state();
  gte_set_depth_cue_near(100, 1000);
  EXPECT_EQ(g.depth_a, -32);
  EXPECT_EQ(g.depth_b, 0x1400000);
  // A value that the call would not produce, to show that the register was left alone.
  g.depth_a = 7;
  gte_set_depth_cue_near(100, 0);  // h = 0: nothing
  EXPECT_EQ(g.depth_a, 7);

  // d = (-(100 * 1000) / 900) << 8 = -28416; depth_a = -28416 / 1000 = -28; depth_b = (4096000 / 900) << 12.
  gte_set_depth_cue_range(100, 1000, 1000);
  // The divisions drop the fraction toward zero: 100,000 / 900 gives 111, and -28,416 / 1000 gives
  // -28, not -29.
  EXPECT_EQ(g.depth_a, -28);
  EXPECT_EQ(g.depth_b, 4551 << 12);
  gte_set_depth_cue_range(100, 150, 1000);  // a range below 100 changes nothing
  gte_set_depth_cue_range(100, 1000, 0);
  EXPECT_EQ(g.depth_a, -28);
  // A small h makes the quotient leave 16 bits: it clamps.
  gte_set_depth_cue_range(1000, 2000, 1);
  // 1000 * 2000 / 1000 = 2000, so d = -2000 << 8 = -512,000. Divided by h = 1 it is far below
  // -32,768.
  EXPECT_EQ(g.depth_a, -32768);
}

TEST_F(GteLibrary, ProjectionCallsReturnScreenPointsAndDepths) {
  // The fixture leaves the projection distance and depth scales at 0; the results below need the
  // defaults of 1000, 341 and 256.
  gte_reset_defaults();
  GteMatrix m = identity_matrix();
  m.t = {0, 0, 1000};
  gte_set_rotation(m);
  gte_set_translation(m);

  std::int32_t sxy = 0, depth_cue = -1, flag = -1;
  // At z = 1000 with a projection distance of 1000 the point keeps its size. The call returns a
  // quarter of the depth, 1000 / 4 = 250, and packs y above x in sxy.
  EXPECT_EQ(gte_project_point({100, -50, 0, 0}, sxy, depth_cue, flag), 250);
  EXPECT_EQ(static_cast<std::uint32_t>(sxy), 0xFFCE0064u);  // (100, -50)
  // D = 65536 * -4194 + 0x1400000 is negative: ir0 0 with flag 12 only.
  EXPECT_EQ(depth_cue, 0);
  EXPECT_EQ(flag, static_cast<std::int32_t>(kGteFlagIr0));

  std::int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  const ShortVector a{10, 20, 0, 0}, b{30, 40, 1000, 0}, c{-50, -60, 3000, 0};
  // The translation puts the vertices at depths 1000, 2000 and 4000. The result is a quarter of
  // the last one, and b is halved to (15, 20) = 0x0014000F.
  EXPECT_EQ(gte_project_triangle(a, b, c, s0, s1, s2, depth_cue, flag), 1000);
  EXPECT_EQ(s0, 0x0014000A);
  EXPECT_EQ(s1, 0x0014000F);
  // 341 * (1000 + 2000 + 4000) >> 12 = 582.
  EXPECT_EQ(gte_project_triangle_ot(a, b, c, s0, s1, s2, depth_cue, flag), 582);

  // The fourth vertex lies behind the eye: the flags of both commands are combined.
  const ShortVector behind{0, 0, -2000, 0};
  // The fourth depth, -2000 + 1000, is clamped to 0, and so is the returned quarter. The other
  // three vertices project as before.
  EXPECT_EQ(gte_project_quad(a, b, c, behind, s0, s1, s2, s3, depth_cue, flag), 0);
  EXPECT_EQ(s2, static_cast<std::int32_t>(0xFFF1FFF3u));  // (-13, -15) from the first command
  EXPECT_NE(flag & static_cast<std::int32_t>(kGteFlagSz3OtZ), 0);
  EXPECT_NE(flag & static_cast<std::int32_t>(kGteFlagDivide), 0);
  // 256 * (1000 + 2000 + 4000 + 0) >> 12 = 437.
  EXPECT_EQ(gte_project_quad_ot(a, b, c, behind, s0, s1, s2, s3, depth_cue, flag), 437);
}

TEST_F(GteLibrary, ClipAverageTransformAndSquare) {
  // The points are packed as y above x: (0, 0), (10, 0), (0, 10). The result is twice the signed
  // area, 10 * 10.
  EXPECT_EQ(gte_normal_clip(0, 10, 10 << 16), 100);
  gte_reset_defaults();
  // 341 * 600 >> 12 = 49 and 256 * 1000 >> 12 = 62: about a quarter of the mean depth, rounded
  // down.
  EXPECT_EQ(gte_average_z3(100, 200, 300), 49);
  EXPECT_EQ(gte_average_z4(100, 200, 300, 400), 62);

  GteMatrix m = identity_matrix();
  m.t = {5, 6, 7};
  gte_set_rotation(m);
  gte_set_translation(m);
  LongVector out;
  std::int32_t flag = -1;
  gte_transform_vector({1, 2, 3, 0}, out, flag);
  EXPECT_EQ(out.x, 6);
  EXPECT_EQ(out.y, 8);
  EXPECT_EQ(out.z, 10);
  EXPECT_EQ(flag, 0);

  // Only the low 16 bits of each component are loaded: 70000 -> 4464.
  gte_square_vector({3, -4, 70000}, out);
  EXPECT_EQ(out.x, 9);
  EXPECT_EQ(out.y, 16);
  // The square is returned in full 32 bits and is not limited to the 16-bit range.
  EXPECT_EQ(out.z, 4464 * 4464);
}

TEST_F(GteLibrary, RotationCalls) {
  GteMatrix half = identity_matrix();
  half.m[0][0] = 2048;
  LongVector out;
  // A first entry of 2048 is one half, so x goes from 100 to 50.
  gte_rotate_vector(half, {100, 200, -300, 0}, out);
  EXPECT_EQ(out.x, 50);
  EXPECT_EQ(out.z, -300);
  EXPECT_EQ(gte_state().rotation, half.m);  // the matrix stays loaded

  GteMatrix big = identity_matrix();
  big.m[0][0] = 32767;
  ShortVector s;
  gte_rotate_short_vector(big, {20000, 1, 2, 0}, s);
  // 20,000 * 32,767 >> 12 is about 159,995, too large for a 16-bit component.
  EXPECT_EQ(s.x, 32767);  // saturated
  EXPECT_EQ(s.y, 1);

  // 100,000 splits into 3 << 15 and 1,696: 8 * 12,288 + 1,696.
  gte_rotate_long_vector(identity_matrix(), {100000, -100000, 70000}, out);
  EXPECT_EQ(out.x, 100000);
  EXPECT_EQ(out.y, -100000);
  EXPECT_EQ(out.z, 70000);

  gte_set_light_matrix(identity_matrix());
  gte_light_normal({-100, 200, 300, 0}, out);  // lm: negative results clamp at 0
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, 200);
  EXPECT_EQ(out.z, 300);
}

TEST_F(GteLibrary, ColourCalls) {
  gte_set_light_matrix(identity_matrix());
  gte_set_colour_matrix(identity_matrix());
  gte_set_back_colour(1, 2, 3);
  // gte_normal_colour takes no colour argument; the top byte of its result comes from this
  // register.
  gte_write_data(gte_state(), 6, 0x34000000);
  const ShortVector normal{2048, 0, 0, 0};
  std::uint32_t out = 0, o0 = 0, o1 = 0, o2 = 0;
  // Lit colour (2064, 32, 48) >> 4.
  EXPECT_EQ(gte_normal_colour(normal, out), 0x34030281u);
  EXPECT_EQ(out, 0x34030281u);
  // The given colour scales the light: 255 * 2064 * 16 >> 12 = 2055 and 128 * 32 * 16 >> 12 = 16,
  // which pack to 128 and 1.
  EXPECT_EQ(gte_normal_colour_col(normal, 0x340080FF, out), 0x34000180u);
  // 2048 blends halfway toward the far colour, still black after the reset, so red falls from 128
  // to 64 and green from 1 to 0.
  EXPECT_EQ(gte_normal_colour_depth(normal, 0x340080FF, 2048, out), 0x34000040u);
  // EXPECT_EQ takes its operands by reference, so o2 is compared after the call has filled it.
  EXPECT_EQ(gte_normal_colour_col3(normal, {0, 2048, 0, 0}, {0, 0, 1024, 0}, 0x34FFFFFF, o0, o1, o2), o2);
  EXPECT_EQ(o0, 0x34020180u);  // (2064, 32, 48) * 255 * 16 >> 12 = (2055, 31, 47), >> 4
  EXPECT_EQ(o1, 0x34028100u);  // (16, 2080, 48) -> (15, 2071, 47)
  EXPECT_EQ(o2, 0x34420100u);  // (16, 32, 1072) -> (15, 31, 1067)
  EXPECT_EQ(gte_normal_colour_depth3(normal, normal, normal, 0x340080FF, 2048, o0, o1, o2), 0x34000040u);
  EXPECT_EQ(o0, 0x34000040u);

  // Without a back colour only the products remain: 16 * 1024 * 16 >> 12 = 64, packed as 4.
  gte_set_back_colour(0, 0, 0);
  EXPECT_EQ(gte_colour_col({1024, 2048, 4096}, 0x20402010, out), 0x20401004u);
  gte_set_far_colour(255, 0, 0);
  // Halfway to (255, 0, 0), the colour (200, 100, 50) becomes (227, 50, 25).
  EXPECT_EQ(gte_depth_colour(0x303264C8, 2048, out), 0x301932E3u);
  EXPECT_EQ(gte_colour_depth({4096, 4096, 4096}, 0x303264C8, 0, out), 0x303264C8u);  // ir0 0 keeps the lit colour
}

// A full turn is 4096 angle units, so 1024 is a quarter turn. For (100, 200, 300) the last entry
// of row 0 is the sine of the y angle alone: 4096 * sin(17.6 degrees) = 1237.
TEST_F(GteLibrary, RotationFromAngles) {
  struct Case {
    ShortVector angles;
    Rows rows;
  };
  // Worked from the per-entry formulas with the rounded sine table.
  const Case cases[] = {
      {{0, 0, 0, 0}, kIdentity},
      {{1024, 0, 0, 0}, {{{4096, 0, 0}, {0, 0, -4096}, {0, 4096, 0}}}},
      {{-1024, 0, 0, 0}, {{{4096, 0, 0}, {0, 0, 4096}, {0, -4096, 0}}}},
      {{0, 1024, 0, 0}, {{{0, 0, 4096}, {0, 4096, 0}, {-4096, 0, 0}}}},
      {{100, 200, 300, 0}, {{{3498, -1735, 1237}, {1967, 3541, -597}, {-819, 1104, 3859}}}},
      {{-700, 1500, -3000, 0}, {{{300, 2715, 3052}, {2237, 2450, -2402}, {-3419, 1843, -1303}}}},
  };
  for (const Case& c : cases) {
    GteMatrix out;
    // A translation set beforehand shows that only the 3 x 3 part is written.
    out.t = {1, 2, 3};
    rotation_from_angles(c.angles, out);
    EXPECT_EQ(out.m, c.rows) << c.angles.x << "," << c.angles.y << "," << c.angles.z;
    EXPECT_EQ(out.t, (std::array<std::int32_t, 3>{1, 2, 3}));
  }
}

TEST_F(GteLibrary, AxisRotationsAndColumnScaling) {
  GteMatrix m = identity_matrix();
  rotate_about_x(1024, m);
  EXPECT_EQ(m.m, (Rows{{{4096, 0, 0}, {0, 0, -4096}, {0, 4096, 0}}}));
  m = identity_matrix();
  rotate_about_y(1024, m);
  EXPECT_EQ(m.m, (Rows{{{0, 0, 4096}, {0, 4096, 0}, {-4096, 0, 0}}}));
  m = identity_matrix();
  rotate_about_z(1024, m);
  EXPECT_EQ(m.m, (Rows{{{0, -4096, 0}, {4096, 0, 0}, {0, 0, 4096}}}));
  // Each new row is made from the old rows: a half turn about z negates rows 0 and 1.
  m = identity_matrix();
  rotate_about_z(2048, m);
  EXPECT_EQ(m.m, (Rows{{{-4096, 0, 0}, {0, -4096, 0}, {0, 0, 4096}}}));

  m.m = {{{4096, 100, -100}, {0, 4096, 0}, {1, 2, 4096}}};
  // Each column has its own factor: 4096 keeps column 0, 8192 doubles column 1 (100 to 200) and
  // 2048 halves column 2 (-100 to -50).
  scale_matrix_columns(m, {4096, 8192, 2048});
  EXPECT_EQ(m.m, (Rows{{{4096, 200, -50}, {0, 8192, 0}, {1, 4, 2048}}}));
  matrix_set_translation(m, {7, 8, 9});
  EXPECT_EQ(m.t, (std::array<std::int32_t, 3>{7, 8, 9}));
}

TEST_F(GteLibrary, MatrixProducts) {
  GteMatrix a;
  a.m = {{{4096, 2048, 0}, {0, 4096, 0}, {30000, 30000, 0}}};
  a.t = {1, 2, 3};
  // The product overwrites a, so its old value is kept for comparison. The nonzero translation
  // shows that the in-place product leaves t alone.
  const GteMatrix before = a;
  matrix_multiply_in_place(a, identity_matrix());
  EXPECT_EQ(a.m, before.m);
  EXPECT_EQ(a.t, before.t);

  GteMatrix b;
  b.m = {{{4096, 0, 0}, {4096, 4096, 0}, {0, 0, 4096}}};
  GteMatrix out;
  matrix_multiply(a, b, out);
  // Row 0: (4096 + 2048, 2048, 0); row 2: (60000 -> 32767, 30000, 0).
  EXPECT_EQ(out.m, (Rows{{{6144, 2048, 0}, {4096, 4096, 0}, {32767, 30000, 0}}}));
  // The left matrix stays in the rotation registers after the product, replacing what was loaded
  // there.
  EXPECT_EQ(gte_state().rotation, a.m);

  GteMatrix scale;
  scale.m = {{{8192, 0, 0}, {0, 8192, 0}, {0, 0, 8192}}};
  scale.t = {1, 2, 3};
  GteMatrix move = identity_matrix();
  move.t = {100, -200, 300};
  matrix_compose(scale, move, scale);  // out may be an input
  EXPECT_EQ(scale.m, (Rows{{{8192, 0, 0}, {0, 8192, 0}, {0, 0, 8192}}}));
  // The second translation goes through the first matrix and then the first translation is added:
  // 2 * 100 + 1 = 201, 2 * -200 + 2 = -398, 2 * 300 + 3 = 603.
  EXPECT_EQ(scale.t, (std::array<std::int32_t, 3>{201, -398, 603}));
}

TEST_F(GteLibrary, MatrixStackHoldsTwentyEntries) {
  GteState& g = gte_state();
  // Each save gets its own number in both rotation and translation, so a restore shows which entry
  // it took and that both parts came back.
  for (int i = 0; i < 21; ++i) {
    g.rotation[0][0] = static_cast<std::int16_t>(i);
    g.translation[2] = i * 10;
    gte_save_matrix();
  }
  EXPECT_EQ(gte_matrix_stack_depth(), 20);  // the 21st save did nothing
  g.rotation[0][0] = 99;
  gte_restore_matrix();
  // The newest entry kept is number 19, from the 20th save; number 20 was dropped when the stack
  // was full.
  EXPECT_EQ(g.rotation[0][0], 19);
  EXPECT_EQ(g.translation[2], 190);
  // One entry is already gone, so 19 more restores end at the first save, number 0, and empty the
  // stack.
  for (int i = 0; i < 19; ++i) gte_restore_matrix();
  EXPECT_EQ(g.rotation[0][0], 0);
  EXPECT_EQ(gte_matrix_stack_depth(), 0);
  g.rotation[0][0] = 55;
  gte_restore_matrix();  // empty: the registers stay
  EXPECT_EQ(g.rotation[0][0], 55);
}

}  // namespace
}  // namespace kv::psyq
