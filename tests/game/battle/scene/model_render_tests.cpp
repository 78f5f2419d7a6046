// Tests of battle model rendering: packets of every polygon group read back from the ordering table, culling,
// depth limits, the packet budget and the scene counter.
#include "game/battle/scene/model_render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "psyq/frame_buffers.h"
#include "psyq/gte.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_model_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleModelObject;
using kv::test::ModelColour;
using kv::test::ModelPoint;
using kv::test::ModelRecord;
using kv::test::PutModelVertex;
using Words = std::vector<std::uint32_t>;

// The fixture view: identity rotation, the model 1,000 units ahead, H = 1,000 and the screen centre (160, 120),
// so a model point (x, y, 0) lands on (160 + x, 120 + y) with SZ = 1,000: AVSZ3 = 341 x 3,000 >> 12 = 249 and
// AVSZ4 = 256 x 4,000 >> 12 = 250, both depth 31 and entry 1552 - 31 = 1521.
constexpr int kEntry = 1521;

constexpr ModelPoint kTri[3] = {{-50, -40, 0}, {50, -40, 0}, {0, 40, 0}};
constexpr ModelPoint kQuad[4] = {{-50, -40, 0}, {50, -40, 0}, {-50, 40, 0}, {50, 40, 0}};

using kv::test::PackXy;

constexpr std::uint32_t P0 = PackXy(110, 80), P1 = PackXy(210, 80), P2 = PackXy(160, 160);
constexpr std::uint32_t Q0 = PackXy(110, 80), Q1 = PackXy(210, 80), Q2 = PackXy(110, 160), Q3 = PackXy(210, 160);

// Normals: light set 1 is an identity light matrix with an identity colour matrix, so each channel is scaled by
// the matching normal component / 4096. Light set 2 sends the fixed normal (0, 4096, 0) to full light.
constexpr ModelPoint NA = {4096, 4096, 4096};  // (r, g, b)
constexpr ModelPoint NB = {2048, 4096, 1024};  // (r / 2, g, b / 4)
constexpr ModelPoint NC = {4096, 0, 2048};     // (r, 0, b / 2)

const std::uint32_t KA = ModelColour(0x80, 0x40, 0xC0);
const std::uint32_t KB = ModelColour(0x20, 0x60, 0x40);
const std::uint32_t KC = ModelColour(0x10, 0x20, 0x30);
const std::uint32_t KD = ModelColour(0x44, 0x88, 0xCC);

// Texture words with CLUT 0x7C00 and page 0x0010; the render call adds CLUT offset 0x40 and page offset 2.
const std::uint32_t kTex0 = kv::test::ModelTex0(1, 2, 0x7C00);
const std::uint32_t kTex1 = kv::test::ModelTex1(3, 4, 0x0010);
const std::uint32_t kTex2 = kv::test::ModelTex2(5, 6, 7, 8);
constexpr std::uint16_t kClutOffset = 0x40;
constexpr std::uint16_t kPageOffset = 2;
constexpr std::uint32_t UV0 = 0x7C400201u, UV1 = 0x00120403u, UV2 = 0x0605u, UV3 = 0x0807u;

// A record: word values, and vertex or normal pairs, by word index.
struct RecordFill {
  std::vector<std::pair<int, std::uint32_t>> words;
  std::vector<std::pair<int, ModelPoint>> pairs;
  bool semi = false;  // on the first vertex pair
  int first_vertex = -1;
};

std::vector<std::uint32_t> make_record(int group, const RecordFill& fill) {
  auto record = ModelRecord(group);
  for (const auto& [i, w] : fill.words) record[static_cast<std::size_t>(i)] = w;
  for (const auto& [i, p] : fill.pairs) PutModelVertex(record, i, p, fill.semi && i == fill.first_vertex);
  return record;
}

std::vector<std::pair<int, ModelPoint>> tri_at(int a, int b, int c, std::vector<std::pair<int, ModelPoint>> more = {}) {
  more.insert(more.end(), {{a, kTri[0]}, {b, kTri[1]}, {c, kTri[2]}});
  return more;
}
std::vector<std::pair<int, ModelPoint>> quad_at(int a, int b, int c, int d,
                                                std::vector<std::pair<int, ModelPoint>> more = {}) {
  more.insert(more.end(), {{a, kQuad[0]}, {b, kQuad[1]}, {c, kQuad[2]}, {d, kQuad[3]}});
  return more;
}

std::vector<std::uint8_t> one_record_model(int group, const std::vector<std::uint32_t>& record, int copies = 1) {
  BattleModelObject object;
  for (int i = 0; i < copies; ++i) object.groups[static_cast<std::size_t>(group)].push_back(record);
  return kv::test::BuildBattleModel({object});
}

class ModelRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    psyq::GteState& gte = psyq::gte_state();
    for (int i = 0; i < 3; ++i) gte.rotation[i][i] = 4096;
    gte.translation = {0, 0, 1000};
    gte.proj_h = 1000;
    gte.screen_x = 160 << 16;
    gte.screen_y = 120 << 16;
    gte.z_scale3 = 341;
    gte.z_scale4 = 256;
    gte.depth_a = 0;
    gte.depth_b = 0x800000;               // IR0 = 2,048: depth-cued colours go halfway to the far colour (black)
    gte.rgbc = {0x11, 0x22, 0x33, 0x44};  // left over from other drawing; groups 4 and 10 must replace it
    ViewGlobals& view = view_globals();
    for (int i = 0; i < 3; ++i) {
      view.light_sets[0].direction.m[i][i] = 4096;
      view.light_sets[0].colour.m[i][i] = 4096;
      view.light_sets[1].direction.m[i][1] = 4096;
      view.light_sets[1].colour.m[i][i] = 4096;
    }
    BattleGlobals& g = battle_globals();
    g.model_tpage = 0x25;
    scene_ = claim(draw_list_new(), 62000 / 2 + 1024);
    other_ = claim(draw_list_new(), 4096);
    g.scene_list = scene_;
    g.overlay_list = other_;
  }
  void TearDown() override { reset(); }
  static void reset() {
    runtime::warn_once_reset();
    battle_globals_clear();
    view_globals_reset();
    psyq::frame_buffers_reset();
    psyq::gte_reset(psyq::gte_state());
    scene_packet_bytes() = 0;
  }
  static DrawList* claim(DrawList* list, int pool_half) {
    psyq::packet_pool_claim_into(list->pool_slot, pool_half);
    psyq::ot_slot_claim_into(list->ot_slot, kModelOtEntries);
    list->ot = psyq::ot_clear(list->ot_slot);
    return list;
  }
  void render(DrawList* list, const std::vector<std::uint8_t>& model, bool depth_cue = false, std::int32_t bias = 0) {
    render_model(list, model, kClutOffset, kPageOffset, depth_cue, bias);
  }
  DrawList* scene_ = nullptr;
  DrawList* other_ = nullptr;
};

struct GroupCase {
  int group;
  RecordFill fill;
  Words expected;
  int cost;
};

TEST_F(ModelRenderTest, EveryPolygonGroupBuildsItsPrimitiveAsWorkedOutByHand) {
  // Lit colours by hand: KA x NB = (0x40, 0x40, 0x30), KA x NC = (0x80, 0, 0x60), KB x NB = (0x10, 0x60, 0x10),
  // KC x NB = (0x08, 0x20, 0x0C), KC x NC = (0x10, 0, 0x18), neutral x NB = (0x40, 0x80, 0x20), neutral x NC =
  // (0x80, 0, 0x40); groups 12 on use light set 2, which leaves colours as they are. Secondary colour words carry
  // the colour register's code byte as the coprocessor passes it through.
  const std::vector<GroupCase> cases = {
      {0, {{{2, KA}}, tri_at(3, 5, 7, {{0, NB}})}, {0x20304040, P0, P1, P2}, 20},
      {1, {{{0, KA}}, tri_at(7, 9, 11, {{1, NA}, {3, NB}, {5, NC}})}, {0x30C04080, P0, 0x304040, P1, 0x600080, P2}, 28},
      {2, {{{0, KA}, {1, KB}, {2, KC}}, tri_at(5, 7, 9, {{3, NB}})}, {0x30304040, P0, 0x106010, P1, 0x0C2008, P2}, 28},
      {3,
       {{{0, KA}, {1, KB}, {2, KC}}, tri_at(9, 11, 13, {{3, NB}, {5, NA}, {7, NC}})},
       {0x30304040, P0, 0x406020, P1, 0x180010, P2},
       28},
      {4,
       {{{0, kTex0}, {1, kTex1}, {2, kTex2}}, tri_at(5, 7, 9, {{3, NB}})},
       {0x24208040, P0, UV0, P1, UV1, P2, UV2},
       32},
      {5,
       {{{0, kTex0}, {1, kTex1}, {2, kTex2}}, tri_at(9, 11, 13, {{3, NA}, {5, NB}, {7, NC}})},
       {0x34808080, P0, UV0, 0x208040, P1, UV1, 0x400080, P2, UV2},
       40},
      {6, {{{2, KA | 0x28000000}}, quad_at(3, 5, 7, 9, {{0, NB}})}, {0x28304040, Q0, Q1, Q2, Q3}, 24},
      {7,
       {{{0, KA | 0x38000000}}, quad_at(9, 11, 13, 15, {{1, NB}, {3, NA}, {5, NC}, {7, NB}})},
       {0x38304040, Q0, 0x38C04080, Q1, 0x38600080, Q2, 0x38304040, Q3},
       36},
      {9,
       {{{0, KA | 0x38000000}, {1, KB}, {2, KC}, {3, KD}},
        quad_at(12, 14, 16, 18, {{4, NA}, {6, NB}, {8, NC}, {10, NA}})},
       {0x38C04080, Q0, 0x106010, Q1, 0x180010, Q2, 0xCC8844, Q3},
       36},
      {10,
       {{{0, kTex0}, {1, kTex1}, {2, kTex2}}, quad_at(5, 7, 9, 11, {{3, NC}})},
       {0x2C400080, Q0, UV0, Q1, UV1, Q2, UV2, Q3, UV3},
       40},
      {11,
       {{{0, kTex0}, {1, kTex1}, {2, kTex2}}, quad_at(11, 13, 15, 17, {{3, NA}, {5, NB}, {7, NC}, {9, NB}})},
       {0x3C808080, Q0, UV0, 0x208040, Q1, UV1, 0x400080, Q2, UV2, 0x208040, Q3, UV3},
       52},
      {12, {{{0, KA | 0x20000000}}, tri_at(1, 3, 5)}, {0x20C04080, P0, P1, P2}, 20},
      {13,
       {{{0, KA | 0x30000000}, {1, KB}, {2, KC}}, tri_at(3, 5, 7)},
       {0x30C04080, P0, 0x406020, P1, 0x302010, P2},
       28},
      {14,
       {{{0, kTex0}, {1, kTex1}, {2, kTex2}, {3, KB}}, tri_at(4, 6, 8)},
       {0x24406020, P0, UV0, P1, UV1, P2, UV2},
       32},
      {15,
       {{{0, kTex0}, {1, kTex1}, {2, kTex2}, {3, KA}, {4, KB}, {5, KC}}, tri_at(6, 8, 10)},
       {0x34C04080, P0, UV0, 0x406020, P1, UV1, 0x302010, P2, UV2},
       40},
      {16, {{{0, KD}}, quad_at(1, 3, 5, 7)}, {0x28CC8844, Q0, Q1, Q2, Q3}, 24},
      {17,
       {{{0, KA | 0x38000000}, {1, KB}, {2, KC}, {3, KD}}, quad_at(4, 6, 8, 10)},
       {0x38C04080, Q0, 0x406020, Q1, 0x302010, Q2, 0xCC8844, Q3},
       36},
      {18,
       {{{0, kTex0}, {1, kTex1}, {2, kTex2}, {3, KC}}, quad_at(4, 6, 8, 10)},
       {0x2C302010, Q0, UV0, Q1, UV1, Q2, UV2, Q3, UV3},
       40},
      {19,
       {{{0, kTex0}, {1, kTex1}, {2, kTex2}, {3, KA}, {4, KB}, {5, KC}, {6, KD}}, quad_at(7, 9, 11, 13)},
       {0x3CC04080, Q0, UV0, 0x406020, Q1, UV1, 0x302010, Q2, UV2, 0xCC8844, Q3, UV3},
       52},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE("group " + std::to_string(c.group));
    SetUp();
    render(scene_, one_record_model(c.group, make_record(c.group, c.fill)));
    const auto packets = kv::test::ReadBattleOt(*scene_);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].entry, kEntry);
    EXPECT_EQ(packets[0].words, c.expected);
    EXPECT_EQ(scene_packet_bytes(), c.cost);
    TearDown();
  }
}

TEST_F(ModelRenderTest, SemiTransparentFirstVertexPicksTheSecondCodeAndGroupsZeroToThreeAddAModePacket) {
  // Mode packet: E1 with dithering (bit 9) and model_tpage 0x25, then E2 with no texture window.
  const Words mode = {0xE1000225, 0xE2000000};
  struct Case {
    int group;
    RecordFill fill;
    std::vector<Words> expected;  // in draw order
    int cost;
  };
  const std::vector<Case> cases = {
      {0, {{{2, KA}}, tri_at(3, 5, 7, {{0, NA}}), true, 3}, {mode, {0x22C04080, P0, P1, P2}}, 32},
      {3,
       {{{0, KA}, {1, KB}, {2, KC}}, tri_at(9, 11, 13, {{3, NA}, {5, NA}, {7, NA}}), true, 9},
       {mode, {0x32C04080, P0, 0x406020, P1, 0x302010, P2}},
       40},
      {4,
       {{{0, kTex0}, {1, kTex1}, {2, kTex2}}, tri_at(5, 7, 9, {{3, NA}}), true, 5},
       {{0x26808080, P0, UV0, P1, UV1, P2, UV2}},
       32},
      {16, {{{0, KD}}, quad_at(1, 3, 5, 7), true, 1}, {{0x2ACC8844, Q0, Q1, Q2, Q3}}, 24},
      // Codes taken from the colour word ignore the bit.
      {6, {{{2, KA | 0x28000000}}, quad_at(3, 5, 7, 9, {{0, NA}}), true, 3}, {{0x28C04080, Q0, Q1, Q2, Q3}}, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("group " + std::to_string(c.group));
    SetUp();
    render(scene_, one_record_model(c.group, make_record(c.group, c.fill)));
    const auto packets = kv::test::ReadBattleOtEntry(*scene_, kEntry);
    ASSERT_EQ(packets.size(), c.expected.size());
    for (std::size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].words, c.expected[i]);
    EXPECT_EQ(scene_packet_bytes(), c.cost);
    TearDown();
  }
}

TEST_F(ModelRenderTest, DepthCueFlagRunsTheDepthCuedLightingCommands) {
  // IR0 = 2,048 and a black far colour halve every lit channel.
  render(other_, one_record_model(0, make_record(0, {{{2, KA}}, tri_at(3, 5, 7, {{0, NA}})})), true);
  render(other_, one_record_model(1, make_record(1, {{{0, KA}}, tri_at(7, 9, 11, {{1, NA}, {3, NB}, {5, NC}})})), true);
  const auto packets = kv::test::ReadBattleOt(*other_);
  ASSERT_EQ(packets.size(), 2u);
  // Linked at the head of the same entry: the later model's packet comes first.
  EXPECT_EQ(packets[0].words, (Words{0x30602040, P0, 0x182020, P1, 0x300040, P2}));
  EXPECT_EQ(packets[1].words, (Words{0x20602040, P0, P1, P2}));
}

TEST_F(ModelRenderTest, BackFacesAreCulledWithinTheTolerance) {
  // Reversed windings: the triangle's NCLIP is -8,000 (below -t), the quad's last three give +8,000 (above t).
  struct Case {
    int group;
    std::vector<std::pair<int, ModelPoint>> pairs;
    std::uint16_t tolerance;
    bool drawn;
  };
  const std::vector<std::pair<int, ModelPoint>> tri_reversed = {{1, kTri[0]}, {3, kTri[2]}, {5, kTri[1]}};
  const std::vector<std::pair<int, ModelPoint>> quad_reversed = {
      {1, kQuad[0]}, {3, kQuad[2]}, {5, kQuad[1]}, {7, kQuad[3]}};
  const std::vector<std::pair<int, ModelPoint>> gt4_reversed = {
      {7, kQuad[0]}, {9, kQuad[2]}, {11, kQuad[1]}, {13, kQuad[3]}};
  const std::vector<Case> cases = {
      {12, tri_at(1, 3, 5), 0, true},   {12, tri_reversed, 0, false},      {12, tri_reversed, 7999, false},
      {12, tri_reversed, 8000, true},   {12, tri_reversed, 0xFFFF, true},  {16, quad_at(1, 3, 5, 7), 0, true},
      {16, quad_reversed, 0, false},    {16, quad_reversed, 0xFFFF, true}, {19, gt4_reversed, 0, false},
      {19, gt4_reversed, 0xFFFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("group " + std::to_string(c.group) + " tolerance " + std::to_string(c.tolerance));
    SetUp();
    view_globals().cull_tolerance = c.tolerance;
    render(other_, one_record_model(c.group, make_record(c.group, {{{0, KA}}, c.pairs})));
    EXPECT_EQ(kv::test::ReadBattleOt(*other_).size(), c.drawn ? 1u : 0u);
    TearDown();
  }
}

TEST_F(ModelRenderTest, ScreenTestedGroupsSkipPolygonsOffTheScreen) {
  // Shifted 400 units right every x is past 319; shifted 300 down every y + 64 is past 343; shifted 170 down
  // the top vertices (y = 250, 250 + 64 = 314) are still inside.
  struct Case {
    int group;
    int dx, dy;
    bool drawn;
  };
  const std::vector<Case> cases = {
      {5, 0, 0, true},
      {5, 400, 0, false},
      {5, 0, 300, false},
      {5, 0, 170, true},
      {15, 400, 0, false},
      {11, 0, 300, false},
      {19, 400, 0, false},
      // Groups without the screen test draw it anyway.
      {1, 400, 0, true},
      {9, 0, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("group " + std::to_string(c.group) + " shift " + std::to_string(c.dx) + "," + std::to_string(c.dy));
    SetUp();
    psyq::GteState& gte = psyq::gte_state();
    gte.translation[0] = c.dx;
    gte.translation[1] = c.dy;
    const int words = kv::test::BattleModelGroupWords(c.group);
    // Vertex pairs sit at the record's end: the last 6 (triangles) or 8 (quads) words.
    const bool quad = c.group == 9 || c.group == 11 || c.group == 19;
    const int first = words - (quad ? 8 : 6);
    RecordFill fill{{{0, KA}},
                    quad ? quad_at(first, first + 2, first + 4, first + 6) : tri_at(first, first + 2, first + 4)};
    render(other_, one_record_model(c.group, make_record(c.group, fill)));
    EXPECT_EQ(kv::test::ReadBattleOt(*other_).size(), c.drawn ? 1u : 0u);
    TearDown();
  }
}

TEST_F(ModelRenderTest, ProjectionErrorsSkipByEachGroupsFlagRule) {
  // A vertex 700 units toward the eye has SZ = 300 < H / 2: its projection overflows and sets the error flag.
  const ModelPoint near_v = {0, 0, -700};
  struct Case {
    int group;
    int failing;  // index of the vertex moved near (0..3), -1 none; 10 + i: vertices 0 and i
    bool drawn;
  };
  const std::vector<Case> cases = {
      {12, -1, true},
      {12, 1, false},
      // Quad either: the first vertex (RTPS) alone or one of the rest (RTPT) alone still draws; both skip.
      {16, 0, true},
      {16, 2, true},
      {16, 12, false},
      // Quad both (group 18) and group 19 skip on either flag.
      {18, 0, false},
      {18, 3, false},
      {19, 0, false},
      {19, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("group " + std::to_string(c.group) + " failing " + std::to_string(c.failing));
    SetUp();
    view_globals().cull_tolerance = 0xFFFF;  // the moved vertex may turn the winding
    const int first = kv::test::BattleModelGroupWords(c.group) - (c.group == 12 ? 6 : 8);
    RecordFill fill{{{0, KA}, {3, KA}}, {}};
    const int n = c.group == 12 ? 3 : 4;
    for (int i = 0; i < n; ++i) {
      const bool fails = i == c.failing || (c.failing >= 10 && (i == 0 || i == c.failing - 10));
      fill.pairs.push_back({first + 2 * i, fails ? near_v : (n == 3 ? kTri[i] : kQuad[i])});
    }
    render(other_, one_record_model(c.group, make_record(c.group, fill)));
    EXPECT_EQ(kv::test::ReadBattleOt(*other_).size(), c.drawn ? 1u : 0u);
    TearDown();
  }
}

TEST_F(ModelRenderTest, DepthLimitAndTheEntryKeptInsideTheTable) {
  // The model sits z units away with every vertex at SZ = z: OTZ = 341 x 3z >> 12. z = 49,170 gives OTZ 12,280
  // (depth 1,535), z = 49,210 gives 12,290 (depth 1,536).
  struct Case {
    std::int32_t z;
    std::int32_t bias;
    int entry;  // -1: skipped
  };
  const std::vector<Case> cases = {
      {49170, 0, 17},      // depth + bias = 1535 is drawn into entry 17
      {49210, 0, -1},      // 1536 is skipped
      {1000, 1504, 1568},  // 31 + 1504 = 1535 would be entry 3025: kept at the last entry
      {1000, 7, 1528},        {1000, -9, 1512},       {49170, -100, 0},  // 1552 - 100 - 1535 = -83: kept at entry 0
      {1000, 2000000000, -1}, {1000, -2000000000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("z " + std::to_string(c.z) + " bias " + std::to_string(c.bias));
    SetUp();
    psyq::gte_state().translation[2] = c.z;
    // Far away the triangle is drawn 40 times larger so it still covers some pixels.
    const int k = c.z > 40000 ? 40 : 1;
    std::vector<std::pair<int, ModelPoint>> pairs;
    for (int i = 0; i < 3; ++i) pairs.push_back({1 + 2 * i, {kTri[i].x * k, kTri[i].y * k, 0}});
    const auto record = make_record(12, {{{0, KA}}, pairs});
    render(other_, one_record_model(12, record), false, c.bias);
    const auto packets = kv::test::ReadBattleOt(*other_);
    if (c.entry < 0) {
      EXPECT_TRUE(packets.empty());
    } else {
      ASSERT_EQ(packets.size(), 1u);
      EXPECT_EQ(packets[0].entry, c.entry);
    }
    TearDown();
  }
}

TEST_F(ModelRenderTest, BudgetStopsTheModelOnlyOnTheSceneList) {
  // Five flat triangles of 20 bytes in each of two objects. With 40 bytes left: the first two bring the budget
  // to 0, the third starts at 0 (not negative) and drives it to -20, the fourth ends the whole model.
  BattleModelObject object;
  const auto tri = make_record(12, {{{0, KA}}, tri_at(1, 3, 5)});
  object.groups[12] = {tri, tri, tri, tri, tri};
  const auto model = kv::test::BuildBattleModel({object, object});

  scene_packet_bytes() = kScenePacketBudget - 40;
  render(scene_, model);
  EXPECT_EQ(kv::test::ReadBattleOt(*scene_).size(), 3u);
  EXPECT_EQ(scene_packet_bytes(), kScenePacketBudget + 20);

  // A spent budget draws nothing more into the scene list.
  render(scene_, model);
  EXPECT_EQ(kv::test::ReadBattleOt(*scene_).size(), 3u);
  EXPECT_EQ(scene_packet_bytes(), kScenePacketBudget + 20);

  // Another list has no budget and leaves the counter alone.
  render(other_, model);
  EXPECT_EQ(kv::test::ReadBattleOt(*other_).size(), 10u);
  EXPECT_EQ(scene_packet_bytes(), kScenePacketBudget + 20);
}

TEST_F(ModelRenderTest, AFullPoolSkipsPrimitivesButChargesThem) {
  DrawList* tight = claim(draw_list_new(), 16);  // 32 bytes: one F3 packet (16-byte header, 4 words)
  battle_globals().scene_list = tight;
  const auto tri = make_record(12, {{{0, KA}}, tri_at(1, 3, 5)});
  render(tight, one_record_model(12, tri, 3));
  EXPECT_EQ(kv::test::ReadBattleOt(*tight).size(), 1u);
  EXPECT_EQ(scene_packet_bytes(), 60);
}

TEST_F(ModelRenderTest, ModelLayoutEdges) {
  // Object count 0, a null list and an empty model draw nothing.
  render(other_, kv::test::BuildBattleModel({}));
  render(nullptr, one_record_model(12, make_record(12, {{{0, KA}}, tri_at(1, 3, 5)})));
  render(other_, {});
  EXPECT_TRUE(kv::test::ReadBattleOt(*other_).empty());

  // Group 8 records are skipped by their 12 words, whatever they hold; the triangle after them is drawn.
  BattleModelObject object;
  auto junk = ModelRecord(8);
  for (auto& w : junk) w = 0xDEADBEEF;
  object.groups[8] = {junk, junk};
  object.groups[12] = {make_record(12, {{{0, KA | 0x20000000}}, tri_at(1, 3, 5)})};
  render(other_, kv::test::BuildBattleModel({object}));
  const auto packets = kv::test::ReadBattleOt(*other_);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].words, (Words{0x20C04080, P0, P1, P2}));
}

TEST_F(ModelRenderTest, AModelShorterThanItsCountsIsRefusedWithOneReport) {
  const auto full = one_record_model(12, make_record(12, {{{0, KA}}, tri_at(1, 3, 5)}), 2);
  std::vector<std::uint8_t> cut(full.begin(), full.end() - 4);
  std::vector<std::uint8_t> huge_count = full;
  huge_count[0] = huge_count[1] = huge_count[2] = huge_count[3] = 0xFF;  // 4 billion objects
  std::vector<std::uint8_t> huge_records = full;
  const std::size_t group12_count = 4 + 4 + 12 * 4;  // object count, unused word, counts of groups 0..11
  huge_records[group12_count + 3] = 0x40;
  for (const auto& model : {cut, huge_count, huge_records}) EXPECT_FALSE(model_data_fits(model));
  EXPECT_TRUE(model_data_fits(full));

  kv::test::LogCapture log;
  render(other_, cut);
  render(other_, huge_records);
  EXPECT_TRUE(kv::test::ReadBattleOt(*other_).empty());
  const std::string text = log.text();
  const std::string line = "battle: model data of " + std::to_string(cut.size()) + " bytes";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find("battle: model data", text.find(line) + 1), std::string::npos) << text;

  render(other_, full);
  EXPECT_EQ(kv::test::ReadBattleOt(*other_).size(), 2u);
}

TEST_F(ModelRenderTest, SceneListRoomCountsOnlyTheSceneList) {
  scene_packet_bytes() = 61700;
  struct Case {
    const DrawList* list;
    std::int32_t bytes;
    bool room;
  };
  const std::vector<Case> cases = {
      {scene_, 44, true},
      {scene_, 45, false},
      {other_, 100000, true},
      {nullptr, 100000, true},
  };
  for (const Case& c : cases) EXPECT_EQ(scene_list_has_room(c.list, c.bytes), c.room) << c.bytes;
}

}  // namespace
}  // namespace kv::game::battle
