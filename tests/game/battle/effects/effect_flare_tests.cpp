// Tests of the lens flare: where its elements sit on the line from the light through the point ahead of the
// camera, their radii, segment counts and colours by element type, the brightness and view-angle gates, the
// screen flash, and the stage glow and stage flare drawn from the shapes in the battle's console image. Packets are read back from the scene
// list's ordering table; every expected value is worked out from the fixture's view, light and shape.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "game/battle/core/battle_data.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/movement.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_scene.h"

// A namespace of its own: the unity build compiles this file together with other test files.
namespace kv::game::battle::flare_tests {
namespace {

using test::BattleOtPacket;
using test::PacketCode;

constexpr int kFlareEntry = 1551;
constexpr std::int32_t kUnit = 4096;

// GP0 commands of the flare's packets.
constexpr std::uint32_t kGouraudTriangle = 0x32;  // semi-transparent
constexpr std::uint32_t kGouraudQuad = 0x3A;      // semi-transparent
constexpr std::uint32_t kFlatTriangle = 0x22;     // semi-transparent
constexpr std::uint32_t kFlashRect = 0x62;        // semi-transparent, free size
constexpr std::uint32_t kDrawMode = 0xE1;

// The fixture's view: the eye at (300, -40, -200), looking along +z (pitch 0, yaw 0: forward = (0, 0, 4096)) with
// the straight view's identity rotation, H 512 and centre (160, 120); zoom 2.0. The flare is seen from the point
// 384 units ahead, P = (300, -40, 184).
constexpr psyq::LongVector kEye{300 * kUnit, -40 * kUnit, -200 * kUnit};
constexpr std::int32_t kAhead = 384;
constexpr psyq::LongVector kAheadPoint{300 * kUnit, -40 * kUnit, 184 * kUnit};

// The light lies (64 + 1/4096, 16, 128) units from P: |L - P| = 144 units (64^2 + 16^2 + 128^2 = 144^2), so
// B = forward . ((L - P) >> 12) / 144 = 4096 x 128 / 144 = 3640. D = P - L = (-(64 x 4096 + 1), -16 x 4096,
// -128 x 4096), and D / 4096 truncated toward zero is (-64, -16, -128): element centres relative to the eye are
// (64 x 4096 + 1 - 64 o, 16 x 4096 - 16 o, 512 x 4096 - 128 o) for line position o, in whole units (>> 12)
// (64, 16, 512) at o = 0, (0, 0, 384) at o = 4096 and (-32, -8, 320) at o = 6144. With D / 4096 rounded down
// instead (-65 for x), o = 4096 would land at x = -1.
constexpr psyq::LongVector kLight{364 * kUnit + 1, -24 * kUnit, 312 * kUnit};
constexpr std::int32_t kLightCosine = 3640;

// The light's colour 0x60A0C8 under the colour scale factors (r 128, g 64, b 384): red 200 x 128 / 128 = 200, green
// 160 x 64 / 128 = 80, blue 96 x 384 / 128 = 288 clamped to 255.
constexpr std::uint32_t kLightColour = 0x60A0C8;
constexpr std::uint32_t kE = 0xFF50C8;

// With threshold 1592, G = B - d = 2048, so an element's brightness w is half its size.
constexpr std::int32_t kThreshold = kLightCosine - 2048;

// A colour whose red channel stays odd under the colour scale factors: 0x2141C9 gives E = (201, 65 x 64 / 128 = 32,
// 33 x 384 / 128 = 99), and an element rim of E x 64 / 256 = (50, 8, 24).
constexpr std::uint32_t kOddColour = 0x2141C9;
constexpr std::uint32_t kOddE = 0x6320C9;
constexpr std::uint32_t kOddRim = 0x180832;

struct ScreenPoint {
  int x = 0, y = 0;
};

// The screen point of a point (x, y, z) whole units from the eye under the straight view, through the GTE's own
// perspective divide (RTPS of the origin translated there).
ScreenPoint GteScreen(std::int32_t x, std::int32_t y, std::int32_t z) {
  psyq::GteMatrix m;
  m.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  m.t = {x, y, z};
  psyq::gte_set_rotation(m);
  psyq::gte_set_translation(m);
  psyq::GteState& gte = psyq::gte_state();
  psyq::gte_write_data(gte, 0, 0);
  psyq::gte_write_data(gte, 1, 0);
  psyq::gte_execute(gte, psyq::kCmdRtps);
  const std::uint32_t sxy = psyq::gte_read_data(gte, 14);
  return {static_cast<std::int16_t>(sxy & 0xFFFFu), static_cast<std::int16_t>(sxy >> 16)};
}

// One vertex of a polygon packet: colour (low 24 bits) and screen position.
struct Vertex {
  std::uint32_t colour = 0;
  int x = 0, y = 0;
};

int Signed16(std::uint32_t v) { return static_cast<std::int16_t>(v & 0xFFFFu); }

std::vector<Vertex> Vertices(const BattleOtPacket& p) {
  const auto& w = p.words;
  auto at = [](std::uint32_t c, std::uint32_t xy) {
    return Vertex{c & 0xFFFFFFu, Signed16(xy), Signed16(xy >> 16)};
  };
  switch (PacketCode(p)) {
    case kGouraudTriangle:
      if (w.size() >= 6) return {at(w[0], w[1]), at(w[2], w[3]), at(w[4], w[5])};
      break;
    case kGouraudQuad:
      if (w.size() >= 8) return {at(w[0], w[1]), at(w[2], w[3]), at(w[4], w[5]), at(w[6], w[7])};
      break;
    case kFlatTriangle:
      if (w.size() >= 4) return {at(w[0], w[1]), at(w[0], w[2]), at(w[0], w[3])};
      break;
    default:
      break;
  }
  return {};
}

bool IsAdditiveMode(const BattleOtPacket& p) {
  return PacketCode(p) == kDrawMode && ((p.words[0] >> 5) & 3u) == 1u;
}

// The packets of the flare entry split into groups, each begun by its draw-mode packet (linked after the group, so
// drawn first). Packets before the first mode packet land in a group of their own without one.
struct Group {
  bool has_mode = false;
  std::vector<BattleOtPacket> prims;
};

std::vector<Group> FlareGroups(const DrawList& list) {
  std::vector<Group> groups;
  for (const BattleOtPacket& p : test::ReadBattleOtEntry(list, kFlareEntry)) {
    if (PacketCode(p) == kDrawMode) {
      EXPECT_TRUE(IsAdditiveMode(p)) << std::hex << p.words[0];
      groups.push_back(Group{true, {}});
    } else {
      if (groups.empty()) groups.push_back(Group{false, {}});
      groups.back().prims.push_back(p);
    }
  }
  return groups;
}

// One band of a disc or ring element: from radius r0 (inner colour) to r1 (outer colour).
struct Band {
  int r0 = 0, r1 = 0;
  std::uint32_t inner = 0, outer = 0;
};

double Distance(const Vertex& v, ScreenPoint c) { return std::hypot(v.x - c.x, v.y - c.y); }

// The index of a rim point's angle in steps of 1/n turn, starting at `start` (a 12-bit angle), with how far it
// lies from a whole step.
double AngleSteps(const Vertex& v, ScreenPoint c, int n, double start) {
  const double a = std::atan2(v.y - c.y, v.x - c.x) * 4096.0 / (2 * std::numbers::pi) - start;
  double steps = a * n / 4096.0;
  steps = std::fmod(std::fmod(steps, n) + n, n);
  return steps;
}

// Checks a disc or ring element of one or two bands around the centre: n packets per band (gouraud triangles
// from the centre for a band from radius 0, gouraud quads otherwise), each between two neighbouring rim angles
// k / n turns apart, the vertices at the band's radii (to a pixel) in its colours; the rim point at angle 0 lies
// exactly r1 to the right of the centre.
void ExpectBands(const std::vector<BattleOtPacket>& prims, ScreenPoint c, int n, const std::vector<Band>& bands) {
  ASSERT_EQ(prims.size(), static_cast<std::size_t>(n) * bands.size());
  for (std::size_t b = 0; b < bands.size(); ++b) {
    const Band& band = bands[b];
    SCOPED_TRACE("band " + std::to_string(b) + " from " + std::to_string(band.r0) + " to " + std::to_string(band.r1));
    const std::uint32_t code = band.r0 == 0 ? kGouraudTriangle : kGouraudQuad;
    std::set<int> lower_steps;
    bool rim_at_zero = false;
    for (const BattleOtPacket& p : prims) {
      const std::vector<Vertex> vs = Vertices(p);
      if (PacketCode(p) != code || vs.empty()) continue;
      // Does this packet belong to the band? Its outer vertices lie on r1 in the outer colour.
      int outer_count = 0, inner_count = 0;
      bool fits = true;
      std::set<int> steps;
      for (const Vertex& v : vs) {
        if (v.colour == band.outer && std::abs(Distance(v, c) - band.r1) <= 1.5) {
          ++outer_count;
        } else if (v.colour == band.inner && std::abs(Distance(v, c) - band.r0) <= 1.5) {
          ++inner_count;
        } else {
          fits = false;
          break;
        }
        if (band.r0 == 0 && inner_count > 0 && v.colour == band.inner && Distance(v, c) < 1.5) {
          EXPECT_TRUE(v.x == c.x && v.y == c.y) << "the centre " << v.x << "," << v.y;
          continue;
        }
        const double s = AngleSteps(v, c, n, 0.0);
        const int whole = static_cast<int>(std::lround(s)) % n;
        EXPECT_LT(std::abs(s - std::lround(s)), 0.3) << "rim point " << v.x << "," << v.y;
        steps.insert(whole);
        if (v.colour == band.outer && v.x == c.x + band.r1 && v.y == c.y) rim_at_zero = true;
      }
      if (!fits || outer_count != 2 || inner_count != (band.r0 == 0 ? 1 : 2)) continue;
      ASSERT_EQ(steps.size(), 2u);
      const int a = *steps.begin(), z = *steps.rbegin();
      // Neighbouring angles: k and k + 1, or n - 1 and 0.
      const int lower = (z - a == 1) ? a : (a == 0 && z == n - 1) ? z : -1;
      EXPECT_NE(lower, -1) << "angle steps " << a << " and " << z << " are not neighbours";
      EXPECT_TRUE(lower_steps.insert(lower).second) << "step " << lower << " twice";
    }
    EXPECT_EQ(lower_steps.size(), static_cast<std::size_t>(n)) << "packets of the band";
    EXPECT_TRUE(rim_at_zero) << "no rim point at (" << c.x + band.r1 << ", " << c.y << ")";
  }
}

// Checks a hexagon element: six flat triangles in the colour from the centre to rim points of radius r at the
// angles start + k x 4096 / 6 (12-bit), neighbouring points joined.
void ExpectHexagon(const std::vector<BattleOtPacket>& prims, ScreenPoint c, int r, std::uint32_t colour,
                   double start) {
  ASSERT_EQ(prims.size(), 6u);
  std::set<int> lower_steps;
  for (const BattleOtPacket& p : prims) {
    ASSERT_EQ(PacketCode(p), kFlatTriangle);
    const std::vector<Vertex> vs = Vertices(p);
    EXPECT_EQ(vs[0].colour, colour);
    int centres = 0;
    std::set<int> steps;
    for (const Vertex& v : vs) {
      if (v.x == c.x && v.y == c.y) {
        ++centres;
        continue;
      }
      EXPECT_NEAR(Distance(v, c), r, 1.5) << v.x << "," << v.y;
      const double s = AngleSteps(v, c, 6, start);
      EXPECT_LT(std::abs(s - std::lround(s)), 0.1) << "rim point " << v.x << "," << v.y;
      steps.insert(static_cast<int>(std::lround(s)) % 6);
    }
    EXPECT_EQ(centres, 1);
    ASSERT_EQ(steps.size(), 2u);
    const int a = *steps.begin(), z = *steps.rbegin();
    const int lower = (z - a == 1) ? a : (a == 0 && z == 5) ? z : -1;
    EXPECT_NE(lower, -1);
    lower_steps.insert(lower);
  }
  EXPECT_EQ(lower_steps.size(), 6u);
}

// A flare shape of the given elements (count = their number).
FlareShape Shape(const std::vector<test::FlareElementRecipe>& elements) {
  FlareShape shape;
  shape.count = static_cast<std::int32_t>(elements.size());
  for (std::size_t i = 0; i < elements.size() && i < kFlareElements; ++i) {
    shape.offset[i] = elements[i].offset;
    shape.size[i] = elements[i].size;
    shape.type[i] = elements[i].type;
    shape.scale[i] = elements[i].scale;
    shape.width[i] = elements[i].width;
  }
  return shape;
}

// A light the given whole units from the eye.
psyq::LongVector FromEye(std::int32_t x, std::int32_t y, std::int32_t z) {
  return {kEye.x + x * kUnit, kEye.y + y * kUnit, kEye.z + z * kUnit};
}

// A light the given whole units from P (the point ahead of the camera).
psyq::LongVector FromAhead(std::int32_t x, std::int32_t y, std::int32_t z) {
  return {kAheadPoint.x + x * kUnit, kAheadPoint.y + y * kUnit, kAheadPoint.z + z * kUnit};
}

class Flare : public ::testing::Test {
 protected:
  void SetUp() override { MakeScene(1 << 16); }
  // A fresh scene whose packet pool holds `pool_bytes`, seen through the fixture's view.
  void MakeScene(int pool_bytes) {
    scene_ = test::MakeBattleScene(pool_bytes, 1569);
    test::SetStraightView();
    ViewGlobals& view = view_globals();
    // The eye the frame is drawn from (the camera's eye as this frame's view was built).
    view.frame_eye = kEye;
    view.eye = kEye;
    view.pitch = 0;
    view.yaw = 0;
    view.roll = 0;
    view.view_roll = 0;
    view.zoom = 8192;
    view.colour_scale = Rgb16{128, 64, 384};
    // Screen centres of the line positions 0 (the light), 4096 (P) and 6144 (past P), worked out above.
    kAtLight = GteScreen(64, 16, 512);
    kAtCentre = GteScreen(0, 0, 384);
    kPastCentre = GteScreen(-32, -8, 320);
  }
  void TearDown() override {
    battle_data_reset();
    reset_flare_shapes();
  }
  const DrawList& list() const { return *scene_.list; }
  std::vector<Group> groups() const { return FlareGroups(list()); }
  bool nothing_drawn() const { return test::ReadBattleOt(list()).empty() && scene_packet_bytes() == 0; }

  test::BattleScene scene_;
  ScreenPoint kAtLight, kAtCentre, kPastCentre;
};


TEST_F(Flare, ElementsSitOnTheLineFromTheLightAndTakeTheShapeOfTheirType) {
  // The fixture's light really is 144 units from P, as the expected cosine 3640 assumes.
  ASSERT_EQ(point_distance(kAheadPoint, kLight).raw, 144 * kUnit);
  // Element radius R = (((o x (4096 - B) >> 12) + 4096) x scale >> 12) x zoom >> 12 with 4096 - B = 456 and zoom
  // 8192; segments min(64, R / 4 + 8); brightness w = size x 2048 >> 12.
  const FlareShape shape = Shape({
      {0, 1024, 0, 20, 0},     // disc at the light: R = 20 x 2 = 40, 18 segments, w = 512 (element 0: E itself)
      {4096, 256, 1, 64, 10},  // ring at P: (456 + 4096) x 64 >> 12 = 71, R = 142, 43 segments, w = 128
      {6144, 384, 3, 16, 6},   // rainbow past P: (684 + 4096) x 16 >> 12 = 18, R = 36, 17 segments, w = 192
      {0, 128, 2, 12, 0},      // hexagon at the light: R = 24, w = 64
  });
  draw_flare(shape, kLight, kAhead, kLightColour, 0, kThreshold, false);

  // Elements are drawn from the last to the first, each linked before its mode packet: element 0's group is
  // drawn first. No flash: B = 3640 is not above 4 x (1024 - 0).
  const std::vector<Group> g = groups();
  ASSERT_EQ(g.size(), 4u);
  for (const Group& group : g) EXPECT_TRUE(group.has_mode);
  {
    SCOPED_TRACE("disc: E inside, E x 64 / 256 = (50, 20, 63) at the rim");
    ExpectBands(g[0].prims, kAtLight, 18, {{0, 40, kE, 0x3F1432}});
  }
  {
    SCOPED_TRACE("ring from R - 10: E x 128 / 256 = (100, 40, 127), then x 64 / 256 = (25, 10, 31)");
    ExpectBands(g[1].prims, kAtCentre, 43, {{132, 142, 0x7F2864, 0x1F0A19}});
  }
  {
    SCOPED_TRACE("rainbow from R - 6: 0xFF0000, 0x00FF00, 0x0000FF each x 192 / 256, the middle at 50 %");
    ExpectBands(g[2].prims, kPastCentre, 17, {{30, 33, 0xBF0000, 0x00BF00}, {33, 36, 0x00BF00, 0x0000BF}});
  }
  {
    SCOPED_TRACE("hexagon: E x 64 / 256, rim points from angle roll + 1024");
    ExpectHexagon(g[3].prims, kAtLight, 24, 0x3F1432, 1024.0);
  }
  // Counted: triangles 28, quads 36, flat triangles 20, mode packets 12.
  EXPECT_EQ(scene_packet_bytes(), (18 * 28 + 12) + (43 * 36 + 12) + (34 * 36 + 12) + (6 * 20 + 12));
}

TEST_F(Flare, SoftDiscsMixTheirOwnColours) {
  const FlareShape shape = Shape({
      {0, 1024, 4, 20, 0},    // disc with a bright rim: E to E x 160 / 256 = (125, 50, 159)
      {4096, 256, 5, 64, 0},  // two-band disc of R = 142, inner colour (100, 40, 127)
      {6144, 384, 6, 16, 6},  // no such type: nothing
  });
  draw_flare(shape, kLight, kAhead, kLightColour, 0, kThreshold, false);

  const std::vector<Group> g = groups();
  ASSERT_EQ(g.size(), 2u);
  ExpectBands(g[0].prims, kAtLight, 18, {{0, 40, kE, 0x9F327D}});
  // (r x 88 / 128, g x 88 / 128, b) = (68, 27, 127) to (r / 2, g, b / 2) = (50, 40, 63) at 96 % of R (136), then
  // on to (r, g / 4, b / 4) = (100, 10, 31) at R.
  ExpectBands(g[1].prims, kAtCentre, 43, {{0, 136, 0x7F1B44, 0x3F2832}, {136, 142, 0x3F2832, 0x1F0A64}});
  EXPECT_EQ(scene_packet_bytes(), (18 * 28 + 12) + (43 * 28 + 43 * 36 + 12));
}

TEST_F(Flare, GlowSizesTheFirstTwoElementsByTheFlashValue) {
  // The shape's own sizes would hide element 0 (size 0) and make both elements large (scale 99).
  const FlareShape shape = Shape({{0, 0, 0, 99, 0}, {4096, 256, 1, 99, 10}});

  // With glow and c = 20: scale[0] = 20 (R = 40), scale[1] = 24 ((4552 x 24 >> 12) x 2 = 52, 21 segments),
  // size[0] = 140 (w = 70: drawn, in E). No flash: 3640 is not above 4 x (1024 - 20).
  draw_flare(shape, kLight, kAhead, kLightColour, 20, kThreshold, true);
  std::vector<Group> g = groups();
  ASSERT_EQ(g.size(), 2u);
  ExpectBands(g[0].prims, kAtLight, 18, {{0, 40, kE, 0x3F1432}});
  ExpectBands(g[1].prims, kAtCentre, 21, {{42, 52, 0x7F2864, 0x1F0A19}});

  // Without glow the shape's own values hold: element 0 has no brightness, element 1 has R = 110 x 2 = 220 and
  // min(64, 55 + 8) = 63 segments.
  test::RunSceneFrame();
  draw_flare(shape, kLight, kAhead, kLightColour, 20, kThreshold, false);
  g = groups();
  ASSERT_EQ(g.size(), 1u);
  ExpectBands(g[0].prims, kAtCentre, 63, {{210, 220, 0x7F2864, 0x1F0A19}});
}

TEST_F(Flare, AnElementTooDimToShowIsSkippedAndTheOthersDrawn) {
  // Size 1 gives w = 1 x 2048 >> 12 = 0, also for element 0.
  draw_flare(Shape({{0, 1, 0, 20, 0}, {4096, 256, 1, 64, 10}}), kLight, kAhead, kLightColour, 0, kThreshold, false);
  const std::vector<Group> g = groups();
  ASSERT_EQ(g.size(), 1u);
  ExpectBands(g[0].prims, kAtCentre, 43, {{132, 142, 0x7F2864, 0x1F0A19}});
}

TEST_F(Flare, ElementsWhoseCentreIsFarOffScreenAreSkipped) {
  // A light far to the side (144 units across, 48 on from P, B about 1300) puts line position -8192 at
  // L - 2 D = (432, 0, 528) units from the eye, screen x 160 + 512 x 432 / 528 = 578, right of 560; a light as far
  // below puts it at screen y 120 + 419 = 539, below 480. Element 3 at the light itself stays on screen.
  struct OffCase {
    const char* name;
    psyq::LongVector light;
    ScreenPoint at_light;
  };
  const OffCase cases[] = {
      {"right of the screen", FromAhead(144, 0, 48), GteScreen(144, 0, 432)},
      {"below the screen", FromAhead(0, 144, 48), GteScreen(0, 144, 432)},
  };
  const FlareShape shape =
      Shape({{-8192, 1024, 0, 8, 0}, {-8192, 1024, 2, 8, 0}, {-8192, 1024, 3, 8, 2}, {0, 1024, 0, 8, 0}});
  for (const OffCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunSceneFrame();
    draw_flare(shape, c.light, kAhead, kLightColour, 0, 0, false);
    const std::vector<Group> g = groups();
    ASSERT_EQ(g.size(), 1u);
    ASSERT_FALSE(g[0].prims.empty());
    const std::vector<Vertex> vs = Vertices(g[0].prims[0]);
    ASSERT_EQ(vs.size(), 3u);
    EXPECT_EQ(vs[0].x, c.at_light.x);
    EXPECT_EQ(vs[0].y, c.at_light.y);
  }
}

struct GateCase {
  const char* name;
  psyq::LongVector light;
  std::int32_t threshold;
};

TEST_F(Flare, NothingIsDrawnWhenTheViewLooksAwayOrTheThresholdEatsTheBrightness) {
  const GateCase cases[] = {
      {"threshold equal to the cosine: G = 0", kLight, kLightCosine},
      {"threshold above the cosine: G stays 0, not negative", kLight, kLightCosine + 1000},
      {"light behind the camera: B = -4096", FromAhead(0, 0, -128), 0},
      {"light 83 degrees to the side: B = 4096 x 16 / 129 = 508", FromAhead(128, 0, 16), 0},
      // The distance is taken over the whole-unit parts of P - L: a light on P, or short of it by less than a unit
      // on every axis, is 0 units away and has no cosine; it draws nothing, not even the flash.
      {"light on P: no distance to divide by", kAheadPoint, 0},
      {"light short of P by under a unit on every axis",
       {kAheadPoint.x - 1, kAheadPoint.y - 2048, kAheadPoint.z - 4095}, 0},
  };
  const FlareShape shape = Shape({{0, 1024, 0, 20, 0}, {4096, 256, 1, 64, 10}, {6144, 384, 3, 16, 6}});
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunSceneFrame();
    // A flash value that would flash straight ahead (c = 32): the screen does not flash either.
    draw_flare(shape, c.light, kAhead, kLightColour, 32, c.threshold, false);
    EXPECT_TRUE(nothing_drawn());
  }
}

struct FlashCase {
  const char* name;
  psyq::LongVector light;
  std::int32_t flash;
  bool drawn;
  std::uint32_t colour;
};

TEST_F(Flare, TheScreenFlashesWhenTheViewLooksStraightEnoughAtTheLight) {
  // Straight ahead: the light 128 units beyond P, B = 4096 x 128 / 128 = 4096.
  const psyq::LongVector ahead = FromAhead(0, 0, 128);
  const FlashCase cases[] = {
      // min(6c, 192) x (B + 4c - 4096) / 4c = 192 x 128 / 128: E x 192 / 256 = (150, 60, 191).
      {"straight ahead, c = 32", ahead, 32, true, 0xBF3C96},
      // 6c = 180 is below 192: 180 x 120 / 120 = 180: (140, 56, 179).
      {"straight ahead, c = 30", ahead, 30, true, 0xB3388C},
      // 6c = 198 is capped at 192: as with c = 32.
      {"straight ahead, c = 33", ahead, 33, true, 0xBF3C96},
      // 186 x 124 / 124 = 186: (145, 58, 185), an odd red channel.
      {"straight ahead, c = 31", ahead, 31, true, 0xB93A91},
      {"straight ahead, c = 0: 4096 is not above 4 x 1024", ahead, 0, false, 0},
      // 1,000 units on, the table's square root gives 999: B = 4096 x 1000 / 999 = 4100 is above 4 x 1024, but the
      // brightness would divide by 4c = 0: no flash.
      {"straight ahead beyond 4096, c = 0", FromAhead(0, 0, 1000), 0, false, 0},
      // B = 3640 > 4 x 824: 192 x (3640 + 800 - 4096) / 800 = 82: (64, 25, 81).
      {"off the light, c = 200", kLight, 200, true, 0x511940},
      {"off the light, c = 114: 3640 is not above 4 x 910", kLight, 114, false, 0},
      // 3640 > 4 x 909: 192 x 4 / 460 = 1, a black flash.
      {"off the light, c = 115", kLight, 115, true, 0x000000},
  };
  for (const FlashCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunSceneFrame();
    // No elements: only the flash can be drawn.
    draw_flare(Shape({}), c.light, kAhead, kLightColour, c.flash, 0, false);
    const std::vector<BattleOtPacket> packets = test::ReadBattleOt(list());
    if (!c.drawn) {
      EXPECT_TRUE(packets.empty());
      EXPECT_EQ(scene_packet_bytes(), 0);
      continue;
    }
    // The mode packet is linked after the rectangle, so it comes first in draw order.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].entry, kFlareEntry);
    EXPECT_TRUE(IsAdditiveMode(packets[0]));
    EXPECT_EQ(packets[1].entry, kFlareEntry);
    EXPECT_EQ(packets[1].words, (std::vector<std::uint32_t>{(kFlashRect << 24) | c.colour, 0, (232u << 16) | 320u}));
    EXPECT_EQ(scene_packet_bytes(), 16 + 12);
  }
}

// The camera's forward vector follows its yaw and pitch: turned by yaw 1024 it looks along -x
// (cos(1024 + 1024) = -4096), pitched by 1024 it looks straight down +y (sin 1024 = 4096). A light 128 units on
// along that line is straight ahead (B = 4096, a flash with c = 32); one 128 units along +z is square to the view
// (B = 0, nothing). The colour 0x2040C8 keeps every channel of E unclamped: (200, 32, 96), flashed at 192 / 256 to
// (150, 24, 72).
TEST_F(Flare, TheViewsYawAndPitchAimItsForwardLine) {
  struct TurnCase {
    const char* name;
    std::int16_t yaw, pitch;
    psyq::LongVector ahead;  // P: 384 units from the eye along the forward line
    std::array<std::int32_t, 3> along;
  };
  const TurnCase cases[] = {
      {"turned to -x", 1024, 0, {kEye.x - 384 * kUnit, kEye.y, kEye.z}, {-128, 0, 0}},
      {"looking down +y", 0, 1024, {kEye.x, kEye.y + 384 * kUnit, kEye.z}, {0, 128, 0}},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.name);
    view_globals().yaw = c.yaw;
    view_globals().pitch = c.pitch;
    const psyq::LongVector straight{c.ahead.x + c.along[0] * kUnit, c.ahead.y + c.along[1] * kUnit,
                                    c.ahead.z + c.along[2] * kUnit};
    test::RunSceneFrame();
    draw_flare(Shape({}), straight, kAhead, 0x2040C8, 32, 0, false);
    const std::vector<BattleOtPacket> packets = test::ReadBattleOt(list());
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].words[0], (kFlashRect << 24) | 0x481896u);

    test::RunSceneFrame();
    draw_flare(Shape({}), {c.ahead.x, c.ahead.y, c.ahead.z + 128 * kUnit}, kAhead, 0x2040C8, 32, 0, false);
    EXPECT_TRUE(nothing_drawn());
  }
}

TEST_F(Flare, TheViewAngleGateOpensAtCosine1024) {
  // One disc at P (line position 4096, the middle of the screen), scale 8. Its radius grows as B falls:
  // R = ((4096 - B) + 4096) x 8 >> 12, doubled by the zoom.
  struct GateEdgeCase {
    const char* name;
    psyq::LongVector light;
    bool drawn;
  };
  const GateEdgeCase cases[] = {
      // The table's square root of 17 is 4 (S[68] = 4222, << 2 >> 12): B = 4096 x 1 / 4 = 1024, drawn with
      // R = (7168 x 8 >> 12) x 2 = 28 in 15 segments.
      {"(4, 0, 1) from P: B = 1024", FromAhead(4, 0, 1), true},
      // 1060^2 + 273^2 = 1,198,129, whose table root is 1093 (S[73] = 4375, << 10 >> 12): B = 4096 x 273 / 1093
      // = 1023.
      {"(1060, 0, 273) from P: B = 1023", FromAhead(1060, 0, 273), false},
  };
  for (const GateEdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunSceneFrame();
    draw_flare(Shape({{4096, 1024, 0, 8, 0}}), c.light, kAhead, kLightColour, 0, 0, false);
    if (!c.drawn) {
      EXPECT_TRUE(nothing_drawn());
      continue;
    }
    const std::vector<Group> g = groups();
    ASSERT_EQ(g.size(), 1u);
    ExpectBands(g[0].prims, kAtCentre, 15, {{0, 28, kE, 0x3F1432}});
  }
}

TEST_F(Flare, AnElementCentredOnTheEdgeOfItsAreaIsDrawnAndOnePixelPastItIsNot) {
  // One disc at the light (scale 8: R = 16, 12 segments). A light (x, y, 512) units from the eye lies
  // (x, y, 128) from P, B between 1248 and 1376, and lands at (160 + x, 120 + y) on screen: x = 400 puts the
  // element on the right edge of the area (560), 401 one pixel past it, and so on for the other edges.
  struct EdgeCase {
    const char* name;
    std::int32_t x, y;
    ScreenPoint at;
    bool drawn;
  };
  const EdgeCase cases[] = {
      {"right edge", 400, 0, {560, 120}, true},       {"past the right edge", 401, 0, {561, 120}, false},
      {"left edge", -400, 0, {-240, 120}, true},      {"past the left edge", -401, 0, {-241, 120}, false},
      {"bottom edge", 0, 360, {160, 480}, true},      {"past the bottom edge", 0, 361, {160, 481}, false},
      {"top edge", 0, -360, {160, -240}, true},       {"past the top edge", 0, -361, {160, -241}, false},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ScreenPoint gte = GteScreen(c.x, c.y, 512);
    ASSERT_EQ(gte.x, c.at.x);
    ASSERT_EQ(gte.y, c.at.y);
    test::RunSceneFrame();
    draw_flare(Shape({{0, 1024, 0, 8, 0}}), FromEye(c.x, c.y, 512), kAhead, kOddColour, 0, 0, false);
    if (!c.drawn) {
      EXPECT_TRUE(nothing_drawn());
      continue;
    }
    const std::vector<Group> g = groups();
    ASSERT_EQ(g.size(), 1u);
    ExpectBands(g[0].prims, c.at, 12, {{0, 16, kOddE, kOddRim}});
  }
}

TEST_F(Flare, TheLargestElementsAreDrawnIn64Segments) {
  // A ring of width 10 at the light (element 0, in E): R = scale x 2 and R / 4 + 8 segments, at most 64.
  struct SegmentCase {
    const char* name;
    std::uint8_t scale;
    int radius;
  };
  const SegmentCase cases[] = {
      {"R = 224: 56 + 8 = 64 segments", 112, 224},
      {"R = 228: 57 + 8 = 65, held at 64", 114, 228},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunSceneFrame();
    draw_flare(Shape({{0, 1024, 1, c.scale, 10}}), kLight, kAhead, kLightColour, 0, kThreshold, false);
    const std::vector<Group> g = groups();
    ASSERT_EQ(g.size(), 1u);
    ExpectBands(g[0].prims, kAtLight, 64, {{c.radius - 10, c.radius, kE, 0x3F1432}});
  }
}

TEST_F(Flare, AnElementWhoseRadiusComesOutNegativeDrawsNothing) {
  // The light (120, 0, 50) units from P: |D| = 130 (S[66] = 4160, << 7 >> 12), B = 4096 x 50 / 130 = 1575. At line
  // position -8192, L - 2 D = (360, 0, 534) units from the eye (on screen at x 505),
  // R = ((-8192 x 2521 >> 12) + 4096) x 255 >> 12 = -946 x 255 >> 12 = -59, x 2 = -118: -118 / 4 + 8 = -21
  // segments; with scale 70, R = (-946 x 70 >> 12) x 2 = -34 and -34 / 4 + 8 = 0 segments. Discs, rings, rainbow
  // rings and soft discs there draw nothing, not even a mode packet; the disc at the light (R = 16, 12 segments)
  // shows the light is bright enough.
  const FlareShape shape = Shape({{0, 1024, 0, 8, 0},
                                  {-8192, 1024, 0, 255, 0},
                                  {-8192, 1024, 1, 255, 4},
                                  {-8192, 1024, 3, 255, 4},
                                  {-8192, 1024, 4, 255, 0},
                                  {-8192, 1024, 5, 255, 0},
                                  {-8192, 1024, 0, 70, 0},
                                  {-8192, 1024, 5, 70, 0}});
  draw_flare(shape, FromAhead(120, 0, 50), kAhead, kLightColour, 0, 0, false);
  const std::vector<Group> g = groups();
  ASSERT_EQ(g.size(), 1u);
  ExpectBands(g[0].prims, GteScreen(120, 0, 434), 12, {{0, 16, kE, 0x3F1432}});
}

TEST_F(Flare, TheHexagonTurnsWithTheViewsRoll) {
  // The view as drawn is rolled by an eighth of a turn (512): the hexagon's rim points start at 512 + 1024.
  view_globals().view_roll = 512;
  draw_flare(Shape({{0, 128, 2, 12, 0}}), kLight, kAhead, kLightColour, 0, kThreshold, false);
  const std::vector<Group> g = groups();
  ASSERT_EQ(g.size(), 1u);
  ExpectHexagon(g[0].prims, kAtLight, 24, kE, 1536.0);
}

TEST_F(Flare, AnElementOrFlashThatRunsOutOfPacketsEndsWithoutItsModePacket) {
  // A packet pool with room for four of the element's packets and 24 bytes more (a pool claimed for n bytes holds
  // 2n in each buffer): the fifth packet cannot be taken, so the element ends with four, and the 24-byte mode
  // packet that would still fit is not added. The scene counter is charged before each packet is taken, so it
  // counts the fifth too. Element 0 at the light (R = 40, 18 segments), in E.
  struct PoolCase {
    const char* name;
    test::FlareElementRecipe element;
    int packet_bytes;
    std::uint32_t code;
    std::int32_t counted;
  };
  const PoolCase cases[] = {
      {"disc of 40-byte gouraud triangles", {0, 1024, 0, 20, 0}, 40, kGouraudTriangle, 28},
      {"ring of 48-byte gouraud quads", {0, 1024, 1, 20, 4}, 48, kGouraudQuad, 36},
      {"hexagon of 32-byte flat triangles", {0, 1024, 2, 20, 0}, 32, kFlatTriangle, 20},
  };
  for (const PoolCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakeScene((4 * c.packet_bytes + 24) / 2);
    draw_flare(Shape({c.element}), kLight, kAhead, kOddColour, 0, kThreshold, false);
    const std::vector<BattleOtPacket> packets = test::ReadBattleOt(list());
    ASSERT_EQ(packets.size(), 4u);
    for (const BattleOtPacket& p : packets) {
      EXPECT_EQ(p.entry, kFlareEntry);
      EXPECT_EQ(PacketCode(p), c.code);
      EXPECT_EQ(p.words[0] & 0xFFFFFFu, kOddE);
    }
    EXPECT_EQ(scene_packet_bytes(), 5 * c.counted);
  }

  // The flash straight ahead (c = 32) needs a 32-byte rectangle: in 24 bytes nothing is drawn, not even the mode
  // packet; the rectangle's 16 bytes are charged.
  SCOPED_TRACE("flash");
  MakeScene(24 / 2);
  draw_flare(Shape({}), FromAhead(0, 0, 128), kAhead, kLightColour, 32, 0, false);
  EXPECT_TRUE(test::ReadBattleOt(list()).empty());
  EXPECT_EQ(scene_packet_bytes(), 16);
}

TEST_F(Flare, StageGlowAndStageFlareReadTheirShapesFromTheBattleImage) {
  // Glow table: element 0 sized by c alone, element 1 a ring of width 10, element 10 (the last of 11) a rainbow.
  std::vector<test::FlareElementRecipe> glow(11);
  glow[1] = {4096, 256, 1, 0, 10};
  glow[10] = {6144, 384, 3, 16, 6};
  // Flare table: a disc at the light and, as its last of 4 elements, a ring at P.
  std::vector<test::FlareElementRecipe> flare(4);
  flare[0] = {0, 1024, 0, 20, 0};
  flare[3] = {4096, 256, 1, 64, 10};
  test::BattleDataBuilder data;
  data.console_image(kDataBattleImage, test::BuildStageFlareImage(glow, flare));
  StageOpState stage;
  battle_load_data(kDataBattleImage, 0, stage, data.kind(kDataBattleImage));
  reset_flare_shapes();

  // c = 20: element 0 of the glow has R = 40 and size 140, element 1 scale 24 (R = 52, 21 segments).
  draw_stage_glow(kLight, kAhead, kLightColour, 20, kThreshold);
  std::vector<Group> g = groups();
  ASSERT_EQ(g.size(), 3u);
  ExpectBands(g[0].prims, kAtLight, 18, {{0, 40, kE, 0x3F1432}});
  ExpectBands(g[1].prims, kAtCentre, 21, {{42, 52, 0x7F2864, 0x1F0A19}});
  ExpectBands(g[2].prims, kPastCentre, 17, {{30, 33, 0xBF0000, 0x00BF00}, {33, 36, 0x00BF00, 0x0000BF}});

  test::RunSceneFrame();
  draw_stage_flare(kLight, kAhead, kLightColour, 20, kThreshold);
  g = groups();
  ASSERT_EQ(g.size(), 2u);
  ExpectBands(g[0].prims, kAtLight, 18, {{0, 40, kE, 0x3F1432}});
  ExpectBands(g[1].prims, kAtCentre, 43, {{132, 142, 0x7F2864, 0x1F0A19}});
}

}  // namespace
}  // namespace kv::game::battle::flare_tests
