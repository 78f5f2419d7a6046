// Tests of the world-map drawing: the fog passes by depth, the fog and lighting colours, the projection checks,
// the packets of a fixture terrain block against the tracker's reading of the same block, and the visible cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "game/field/core/field_program.h"
#include "game/field/core/field_tasks.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/world_map/world_bg.h"
#include "game/field/world_map/world_camera.h"
#include "game/field/world_map/world_render.h"
#include "game/field/world_map/world_terrain.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/field/world_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tracker_builder.h"
#include "tools/tracker/tracker_world.h"

namespace kv::game::field {
namespace {

using Words = std::vector<std::uint32_t>;

/// Every packet linked in the current main table, entry 0 first, each entry in drawing order.
std::vector<std::pair<int, Words>> all_packets() {
  std::vector<std::pair<int, Words>> out;
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || render->current_buffer == nullptr) return out;
  const std::vector<psyq::GpuPacket>& table = render->current_buffer->ot_main;
  for (std::size_t slot = 0; slot + 1 < table.size(); ++slot) {
    const psyq::GpuPacket* end = &table[slot + 1];
    for (const psyq::GpuPacket* p = table[slot].next; p != nullptr && p != end; p = p->next) {
      const std::uint32_t* words = psyq::packet_words(p);
      out.emplace_back(static_cast<int>(slot), Words(words, words + p->count));
    }
  }
  return out;
}

std::vector<Words> slot_packets(int slot) {
  std::vector<Words> out;
  for (auto& [s, w] : all_packets())
    if (s == slot) out.push_back(w);
  return out;
}

/// A packet of `words` in the render context's primitive area (as the terrain drawing builds them).
template <std::size_t N>
psyq::GpuPacket* make_packet(const std::array<std::uint32_t, N>& words) {
  auto* p = static_cast<psyq::GpuPacketOf<N>*>(field_render_context()->alloc(sizeof(psyq::GpuPacketOf<N>)));
  p->head.count = N;
  p->words = words;
  return &p->head;
}

class WorldRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_bg_reset_for_tests();
    world_render_reset_for_tests();
    psyq::gte_reset_defaults();
    FieldRenderContext* render = field_render_context();
    render->init();
    render->flip();
    render->clear_ordering_tables();
  }
  void TearDown() override {
    world_bg_reset_for_tests();
    world_camera_reset_for_tests();
  }
  test::FieldHarness harness_;
};

// ---- Fog ----

// The fog colours are the GTE depth cue of black toward the far colour: ((far * IR0) >> 12) >> 4 per channel.
TEST_F(WorldRenderTest, FogColoursFollowTheDepthCue) {
  const std::array<std::int32_t, 4> cues = {0, 1024, 2048, 4096};
  std::array<std::uint32_t, 4> grey{};
  fog_colours(1664, 1664, 1664, cues, grey);
  // 104 x IR0 / 4096: 0, 26, 52, 104.
  EXPECT_EQ(grey, (std::array<std::uint32_t, 4>{0x000000, 0x1A1A1A, 0x343434, 0x686868}));
  std::array<std::uint32_t, 4> far{};
  fog_colours(48 * 16, 96 * 16, 96 * 16, cues, far);
  // (48, 96, 96) x 0, 1/4, 1/2, 1.
  EXPECT_EQ(far, (std::array<std::uint32_t, 4>{0x000000, 0x18180C, 0x303018, 0x606030}));
}

// The far colour of the fog passes is the frame's fog colour x 16; while the screen fade is active its levels
// scale it once more (fog x level / 128, per channel).
TEST_F(WorldRenderTest, FogFarColourTakesTheFadeLevelsWhileTheFadeIsActive) {
  struct Case {
    const char* name;
    bool fade_on;
    std::array<std::int16_t, 3> levels;
    std::array<int, 3> far;
  };
  const Case cases[] = {
      {"no fade", false, {64, 32, 0}, {48 * 16, 96 * 16, 96 * 16}},
      {"fade at full levels", true, {128, 128, 128}, {48 * 16, 96 * 16, 96 * 16}},
      // (48 x 64 / 128, 96 x 32 / 128, 96 x 0 / 128) = (24, 24, 0).
      {"fade at half, quarter and black", true, {64, 32, 0}, {24 * 16, 24 * 16, 0}},
      // 48 x 100 / 128 = 37.5 and 96 x 100 / 128 = 75: truncated.
      {"fade at 100", true, {100, 100, 100}, {37 * 16, 75 * 16, 75 * 16}},
  };
  WorldMapState& st = world_map_state();
  st.fog_colour = {48, 96, 96};
  for (const Case& c : cases) {
    BgTint& fade = field_bg_tint();
    fade.on = c.fade_on;
    fade.r = c.levels[0];
    fade.g = c.levels[1];
    fade.b = c.levels[2];
    EXPECT_EQ(world_fog_setup().far, c.far) << c.name;
  }
  field_bg_tint() = BgTint{};
}

// Each case: the polygon kind, its depth z, the packets drawn at slot 2080 - z (command bytes in drawing order),
// and whether the polygon took the darkened palette and the lower blend mode.
struct FogCase {
  const char* name;
  std::uint32_t code;
  int z;
  std::vector<std::uint32_t> drawn;
  bool darkened;
};

TEST_F(WorldRenderTest, FogPassesByDepth) {
  const std::vector<FogCase> cases = {
      {"triangle at 328: no fog", 0x34, 328, {0x34}, false},
      {"triangle at 329: both passes", 0x34, 329, {0x34, 0x32, 0xE1, 0x32}, false},
      {"flat triangle at 1093: both passes", 0x24, 1093, {0x24, 0x32, 0xE1, 0x32}, false},
      {"triangle at 1094: darkened, far pass only", 0x34, 1094, {0x34, 0x32}, true},
      {"shaded quad at 2000: still both passes", 0x3C, 2000, {0x3C, 0x3A, 0xE1, 0x3A}, false},
      {"flat quad at 1093: both passes", 0x2C, 1093, {0x2C, 0x3A, 0xE1, 0x3A}, false},
      {"flat quad at 1094: darkened, far pass only", 0x2C, 1094, {0x2C, 0x3A}, true},
  };
  WorldFog fog;
  fog.far = {48 * 16, 96 * 16, 96 * 16};
  const std::array<std::uint32_t, 4> xy = {0x00100010, 0x00100040, 0x00400010, 0x00400040};
  const std::array<std::int32_t, 4> cue = {4096, 4096, 4096, 4096};
  constexpr std::uint32_t kPalette = 0x7C200102u, kShadedPage = 0x00450304u, kFlatPage = 0x00450304u;
  for (const FogCase& c : cases) {
    SCOPED_TRACE(c.name);
    field_render_context()->clear_ordering_tables();
    const bool shaded = (c.code & 0x10) != 0;
    const bool quad = (c.code & 0x08) != 0;
    psyq::GpuPacket* packet = nullptr;
    if (!quad && shaded) {
      packet = make_packet<9>({0x34808080u, xy[0], kPalette, 0x808080, xy[1], kShadedPage, 0x808080, xy[2], 0x0505});
      emit_fogged_triangle(*field_render_context(), fog, packet, c.z, xy, cue);
    } else if (!quad) {
      packet = make_packet<7>({0x24808080u, xy[0], kPalette, xy[1], kFlatPage, xy[2], 0x0505});
      emit_fogged_triangle(*field_render_context(), fog, packet, c.z, xy, cue);
    } else if (shaded) {
      packet = make_packet<12>({0x3C808080u, xy[0], kPalette, 0x808080, xy[1], kShadedPage, 0x808080, xy[2], 0x0505,
                                0x808080, xy[3], 0x0606});
      emit_fogged_quad(*field_render_context(), fog, packet, c.z, xy, cue, false);
    } else {
      packet = make_packet<9>({0x2C808080u, xy[0], kPalette, xy[1], kFlatPage, xy[2], 0x0505, xy[3], 0x0606});
      emit_fogged_quad(*field_render_context(), fog, packet, c.z, xy, cue, true);
    }
    const std::vector<Words> got = slot_packets(2080 - c.z);
    ASSERT_EQ(got.size(), c.drawn.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i][0] >> 24, c.drawn[i]) << "packet " << i;
    const Words& polygon = got[0];
    EXPECT_EQ(polygon[2], c.darkened ? kPalette + 0x03000000u : kPalette);
    const std::size_t page_at = shaded ? 5 : 4;
    EXPECT_EQ(polygon[page_at], c.darkened ? 0x00250304u : 0x00450304u);
    if (c.drawn.size() == 1) continue;
    // The far pass (the last packet) carries the far colour at full depth cue on every vertex.
    const Words& far_pass = got.back();
    EXPECT_EQ(far_pass[0] & 0xFFFFFF, 0x606030u);
    EXPECT_EQ(far_pass[2], 0x606030u);
    if (c.drawn.size() == 4) {
      // The grey pass toward (104, 104, 104), then the additive mode packet.
      EXPECT_EQ(got[1][0] & 0xFFFFFF, 0x686868u);
      EXPECT_EQ(got[2], (Words{0xE1000220u, 0xE2000000u}));
    }
  }
}

// ---- Lighting ----

TEST_F(WorldRenderTest, NormalColourScalesByTint) {
  // The view set-up's matrices: the colour matrix's first column tint x 32, the light matrix's (0, 1) 4096.
  struct Case {
    std::array<int, 3> tint;
    std::uint32_t colour;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {{128, 128, 128}, 0x34326496u, 0x34326496u},  // neutral: the colour and its code byte as they are
      {{64, 128, 255}, 0x003264C8u, 0x00636464u},   // (200, 100, 50) x (1/2, 1, 255/128): 100, 100, 99
      {{255, 255, 255}, 0x00FFFFFFu, 0x00FFFFFFu},  // saturates at 255
      {{0, 0, 0}, 0x24808080u, 0x24000000u},
  };
  for (const Case& c : cases) {
    psyq::GteMatrix colour{}, light{};
    for (std::size_t i = 0; i < 3; ++i) colour.m[i][0] = static_cast<std::int16_t>(c.tint[i] * 32);
    light.m[0][1] = 4096;
    psyq::gte_set_colour_matrix(colour);
    psyq::gte_set_light_matrix(light);
    psyq::gte_set_back_colour(0, 0, 0);
    EXPECT_EQ(nccs_colour(c.colour), c.expected) << std::hex << c.colour;
  }
}

// ---- Projection checks ----

struct CheckCase {
  const char* name;
  std::array<std::array<int, 2>, 4> xy;  // a quad's first point is passed apart
  std::array<int, 4> sz;                 // sz0 (quads only) .. sz3
  std::uint32_t flag;
  std::uint32_t first_flag;
  bool quad;
  bool kept;
  int z;
};

void load_fifo(const CheckCase& c) {
  psyq::GteState& g = psyq::gte_state();
  const std::size_t first = c.quad ? 1 : 0;
  for (std::size_t i = 0; i < 3; ++i) {
    g.sx[i] = static_cast<std::int16_t>(c.xy[first + i][0]);
    g.sy[i] = static_cast<std::int16_t>(c.xy[first + i][1]);
  }
  for (std::size_t i = 0; i < 4; ++i) g.sz[i] = static_cast<std::uint16_t>(c.sz[i]);
  g.flag = c.flag;
  g.z_scale3 = 1024;  // (sz1 + sz2 + sz3) / 4
  g.z_scale4 = 1024;  // (sz0 + ... + sz3) / 4
}

TEST_F(WorldRenderTest, ProjectionChecks) {
  const std::vector<CheckCase> cases = {
      {"front triangle", {{{10, 100}, {10, 10}, {100, 100}, {}}}, {0, 400, 400, 400}, 0, 0, false, true, 150},
      {"back triangle", {{{10, 100}, {100, 100}, {10, 10}, {}}}, {0, 400, 400, 400}, 0, 0, false, false, 0},
      {"error flag", {{{10, 100}, {10, 10}, {100, 100}, {}}}, {0, 400, 400, 400}, 0x80000000u, 0, false, false, 0},
      {"a flag without the error bit",
       {{{10, 100}, {10, 10}, {100, 100}, {}}},
       {0, 400, 400, 400},
       0x1000,
       0,
       false,
       true,
       150},
      {"every x left of the screen",
       {{{-30, 100}, {-30, 10}, {-5, 100}, {}}},
       {0, 400, 400, 400},
       0,
       0,
       false,
       false,
       0},
      {"every x at 320 or right", {{{320, 100}, {320, 10}, {400, 100}, {}}}, {0, 400, 400, 400}, 0, 0, false, false, 0},
      {"one x at 319", {{{319, 100}, {319, 10}, {400, 100}, {}}}, {0, 400, 400, 400}, 0, 0, false, true, 150},
      // The first y is tested signed: a first point above the screen keeps the triangle.
      {"first y above the screen",
       {{{10, -40}, {100, 300}, {10, 300}, {}}},
       {0, 400, 400, 400},
       0,
       0,
       false,
       true,
       150},
      // The others unsigned: above the screen counts as below it.
      {"later ys above, first below",
       {{{10, 300}, {10, -40}, {100, -20}, {}}},
       {0, 400, 400, 400},
       0,
       0,
       false,
       false,
       0},
      {"depth 4095 kept", {{{10, 100}, {10, 10}, {100, 100}, {}}}, {0, 5460, 5460, 5460}, 0, 0, false, true, 2047},
      {"depth 4096 dropped", {{{10, 100}, {10, 10}, {100, 100}, {}}}, {0, 5462, 5462, 5462}, 0, 0, false, false, 0},
      {"front quad", {{{10, 100}, {10, 10}, {100, 100}, {100, 10}}}, {400, 400, 400, 400}, 0, 0, true, true, 200},
      {"back quad", {{{10, 10}, {10, 100}, {100, 10}, {100, 100}}}, {400, 400, 400, 400}, 0, 0, true, false, 0},
      {"quad: first vertex's error flag",
       {{{10, 100}, {10, 10}, {100, 100}, {100, 10}}},
       {400, 400, 400, 400},
       0,
       0x80000000u,
       true,
       false,
       0},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    load_fifo(c);
    ProjectedPolygon out;
    const bool kept = c.quad ? project_quad_check(out, c.first_flag,
                                                  static_cast<std::uint32_t>(c.xy[0][0] & 0xFFFF) |
                                                      static_cast<std::uint32_t>(c.xy[0][1] & 0xFFFF) << 16)
                             : project_triangle_check(out);
    EXPECT_EQ(kept, c.kept);
    if (kept && c.kept) {
      EXPECT_EQ(out.z, c.z);
    }
  }
}

// ---- Terrain block packets ----

/// A 3 x 3 grid of vertices over cell 0 (x and z -6144, -4608, -3072), vertex k at row k / 3, column k % 3.
std::vector<test::TerrainVertex> cell0_grid() {
  std::vector<test::TerrainVertex> v;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      v.push_back({0, static_cast<std::int16_t>(-6144 + 1536 * r), static_cast<std::int16_t>(-6144 + 1536 * c)});
  return v;
}

/// One record of every drawn group in cell 0, each facing up (a at the low corner, b one step in z, c one step
/// in x, d diagonal), with texture words and colours that differ per record.
std::vector<std::uint8_t> every_group_block() {
  using test::TerrainFace;
  test::TerrainSubBlock cell;
  cell.vertices = cell0_grid();
  const auto face = [](std::uint8_t seed, std::array<std::uint16_t, 4> v) {
    TerrainFace f;
    f.u = {static_cast<std::uint8_t>(seed), static_cast<std::uint8_t>(seed + 1), static_cast<std::uint8_t>(seed + 2),
           static_cast<std::uint8_t>(seed + 3)};
    f.v = {static_cast<std::uint8_t>(seed + 4), static_cast<std::uint8_t>(seed + 5),
           static_cast<std::uint8_t>(seed + 6), static_cast<std::uint8_t>(seed + 7)};
    for (std::size_t k = 0; k < 4; ++k)
      f.rgb[k] = {static_cast<std::uint8_t>(seed + 10 * k), static_cast<std::uint8_t>(seed + 10 * k + 1),
                  static_cast<std::uint8_t>(seed + 10 * k + 2)};
    f.clut = static_cast<std::uint16_t>(0x7800 + seed);
    f.tpage = static_cast<std::uint8_t>(seed & 0x1F);
    f.vertex = v;
    return f;
  };
  cell.records[0].push_back(test::BuildTerrainTriangle(face(10, {0, 3, 1, 0})));       // group 1
  cell.records[1].push_back(test::BuildTerrainTriangleGroup2({1, 4, 2}, 90));          // group 2
  cell.records[2].push_back(test::BuildTerrainTriangleGroup3({3, 6, 4}, 100));         // group 3
  cell.records[3].push_back(test::BuildTerrainTriangleGroup4({4, 7, 5}, 110));         // group 4
  cell.records[4].push_back(test::BuildTerrainQuad(face(40, {0, 3, 1, 4})));           // group 5
  cell.records[6].push_back(test::BuildTerrainQuadGroup7({1, 4, 2, 5}, 120));          // group 7
  cell.records[8].push_back(test::BuildTerrainQuadGrey(face(70, {3, 6, 4, 7}), 130));  // group 9
  cell.records[9].push_back(test::BuildTerrainTriangle(face(90, {4, 7, 5, 0})));       // group 10
  cell.records[10].push_back(test::BuildTerrainQuad(face(110, {4, 7, 5, 8})));         // group 11
  return test::BuildTerrainBlock({cell});
}

/// What a drawn terrain packet carries besides its screen points: (vertices, u, v, clut, tpage, colours, semi).
using PrimitiveKey =
    std::tuple<int, std::array<int, 4>, std::array<int, 4>, int, int, std::array<std::array<int, 3>, 4>, bool>;

PrimitiveKey key_of_packet(const Words& w) {
  const std::uint32_t code = w[0] >> 24;
  const bool shaded = (code & 0x10) != 0, quad = (code & 0x08) != 0;
  const int n = quad ? 4 : 3;
  const std::size_t stride = shaded ? 3 : 2;
  PrimitiveKey k{};
  auto& [count, u, v, clut, tpage, colours, semi] = k;
  count = n;
  semi = (code & 0x02) != 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t uv = w[static_cast<std::size_t>(i) * stride + 2];
    const std::uint32_t c = shaded ? w[static_cast<std::size_t>(i) * stride] : w[0];
    u[static_cast<std::size_t>(i)] = static_cast<int>(uv & 0xFF);
    v[static_cast<std::size_t>(i)] = static_cast<int>((uv >> 8) & 0xFF);
    colours[static_cast<std::size_t>(i)] = {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                                            static_cast<int>((c >> 16) & 0xFF)};
  }
  clut = static_cast<int>(w[2] >> 16);
  tpage = static_cast<int>((w[stride + 2] >> 16) & 0xFF);
  return k;
}

PrimitiveKey key_of_tracker(const tools::TerrainPrimitive& p) {
  PrimitiveKey k{};
  auto& [count, u, v, clut, tpage, colours, semi] = k;
  count = p.vertex_count;
  for (std::size_t i = 0; i < static_cast<std::size_t>(p.vertex_count); ++i) {
    u[i] = p.u[i];
    v[i] = p.v[i];
    colours[i] = {p.colour[i][0], p.colour[i][1], p.colour[i][2]};
  }
  clut = p.clut;
  tpage = p.tpage;
  semi = p.semi_transparent;
  return k;
}

/// A view that sees cell 0 of a block from 1,000 units above: near space = block space moved by (4608, 1000, 5808),
/// which puts the cell on top of the globe (its centre 1,200 ahead), no rotation; the far space 3,000 units
/// further ahead; neutral lighting; a globe table.
void look_at_cell0() {
  WorldMapState& st = world_map_state();
  st.curve_table = test::BuildGlobeCurveTable(2048);
  st.near_matrix = psyq::GteMatrix{};
  st.far_matrix = psyq::GteMatrix{};
  for (std::size_t i = 0; i < 3; ++i) {
    st.near_matrix.m[i][i] = 4096;
    st.far_matrix.m[i][i] = 4096;
  }
  st.near_matrix.t = {4608, 1000, 5808};
  st.far_matrix.t = {0, 0, 3000};
  st.colour_matrix = psyq::GteMatrix{};
  st.light_matrix = psyq::GteMatrix{};
  for (std::size_t i = 0; i < 3; ++i) st.colour_matrix.m[i][0] = 128 * 32;
  st.light_matrix.m[0][1] = 4096;
  st.fog_colour = {48, 96, 96};
  psyq::gte_set_projection(256);
  psyq::gte_set_screen_offset(160, 112);
}

// The drawing and the tracker read the same records: every drawn group gives one packet with the texture words
// and vertex colours the tracker takes from the block (neutral tint), groups 6 and 8 none.
TEST_F(WorldRenderTest, BlockPacketsMatchTheTrackersPrimitives) {
  const std::vector<std::uint8_t> block = every_group_block();
  look_at_cell0();
  world_draw_block(block, 0x8000);

  std::vector<PrimitiveKey> drawn;
  for (const auto& [slot, w] : all_packets()) {
    const std::uint32_t code = w[0] >> 24;
    if (code == 0x24 || code == 0x2C || code == 0x34 || code == 0x3C || code == 0x36 || code == 0x3E) {
      EXPECT_GT(slot, 2080 - kFogFarZ) << "a near polygon keeps its own palette";
      drawn.push_back(key_of_packet(w));
    }
  }
  std::vector<tools::TerrainPrimitive> reference;
  tools::append_terrain_primitives(block, 0, 0, tools::WorldWindow{}, reference);
  std::vector<PrimitiveKey> expected;
  for (const auto& p : reference) expected.push_back(key_of_tracker(p));
  ASSERT_EQ(expected.size(), 9u);
  std::sort(drawn.begin(), drawn.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(drawn, expected);
}

// A block of two cells: cell 1's vertex array starts where cell 0's nine vertices end, 9 x 8 = 72 bytes into the
// vertex table. The ground reader, the drawing and the tracker all find cell 1's own vertices there (cell 0 lies
// 700 units higher, so reading its vertices instead shows; reading 72 as a vertex count lands in the cell headers).
TEST_F(WorldRenderTest, SecondCellsVerticesAreReadAtTheirByteOffsetByTheGroundTheDrawingAndTheTracker) {
  test::TerrainSubBlock cell0;
  cell0.vertices = cell0_grid();
  for (auto& v : cell0.vertices) v.height = -700;
  cell0.records[6].push_back(test::BuildTerrainQuadGroup7({1, 4, 2, 5}, 60));
  // Cell 1 holds the same grid moved 3,072 units along x, vertex k at height -100 - 10 k.
  test::TerrainSubBlock cell1;
  cell1.vertices = cell0_grid();
  for (std::size_t k = 0; k < cell1.vertices.size(); ++k) {
    cell1.vertices[k].x = static_cast<std::int16_t>(cell1.vertices[k].x + 3072);
    cell1.vertices[k].height = static_cast<std::int16_t>(-100 - 10 * static_cast<int>(k));
  }
  cell1.records[6].push_back(test::BuildTerrainQuadGroup7({1, 4, 2, 5}, 120));
  const std::vector<std::uint8_t> block = test::BuildTerrainBlock({cell0, cell1});
  ASSERT_GE(block.size(), 48u);
  EXPECT_EQ(block[44] | (block[45] << 8) | (block[46] << 16) | (block[47] << 24), 72);

  // Vertices 1, 4, 2, 5 of cell 1 as (x, height, z).
  const std::array<std::array<int, 3>, 4> expected{
      {{-1536, -110, -6144}, {-1536, -140, -4608}, {0, -120, -6144}, {0, -150, -4608}}};
  TerrainCell headers;
  ASSERT_TRUE(terrain_cell(block, 1, headers));
  EXPECT_EQ(headers.vertices, 104 + 72);
  TerrainPolygon poly;
  ASSERT_TRUE(terrain_polygon(block, headers, 7, 0, poly));
  ASSERT_EQ(poly.vertex_count, 4);
  for (std::size_t k = 0; k < 4; ++k) {
    const WorldVertex v = terrain_vertex(block, poly.vertex[k]);
    EXPECT_EQ((std::array<int, 3>{v.x, v.y, v.z}), expected[k]) << "ground reader, vertex " << k;
  }

  std::vector<tools::TerrainPrimitive> tracker;
  tools::append_terrain_primitives(block, 0, 0, tools::WorldWindow{0, 0, 1.0f}, tracker);
  ASSERT_EQ(tracker.size(), 2u);
  const tools::TerrainPrimitive& t = tracker[1];
  ASSERT_EQ(t.vertex_count, 4);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(t.x[k], static_cast<float>(expected[k][0])) << "tracker, vertex " << k;
    EXPECT_EQ(t.y[k], static_cast<float>(-expected[k][2])) << "tracker, vertex " << k;
  }
  EXPECT_EQ(t.depth, -130.0f);  // (-110 - 140 - 120 - 150) / 4

  // The drawing of cell 1 seen from 1,000 units above it equals the drawing of the same cell placed first in a
  // block of its own (offset 0, where every reading agrees).
  const auto draw = [](const std::vector<std::uint8_t>& b, std::uint16_t mask) {
    FieldRenderContext* render = field_render_context();
    render->clear_ordering_tables();
    look_at_cell0();
    world_map_state().near_matrix.t = {4608 - 3072, 1000, 5808};
    world_draw_block(b, mask);
    return all_packets();
  };
  const auto second = draw(block, 0x4000);
  const auto alone = draw(test::BuildTerrainBlock({cell1}), 0x8000);
  ASSERT_FALSE(alone.empty());
  EXPECT_EQ(second, alone);
}

// A cell that is not marked draws nothing; a face naming a vertex the cell does not have is skipped.
TEST_F(WorldRenderTest, UnmarkedCellsAndStrayVertexReferencesDrawNothing) {
  look_at_cell0();
  world_draw_block(every_group_block(), 0x4000);
  EXPECT_TRUE(all_packets().empty());

  test::TerrainSubBlock cell;
  cell.vertices = cell0_grid();
  cell.records[6].push_back(test::BuildTerrainQuadGroup7({1, 4, 2, 9}));  // vertex 9 of 9
  cell.records[6].push_back(test::BuildTerrainQuadGroup7({1, 4, 2, 5}));
  world_draw_block(test::BuildTerrainBlock({cell}), 0x8000);
  int quads = 0;
  for (const auto& [slot, w] : all_packets()) quads += (w[0] >> 24) == 0x3C ? 1 : 0;
  EXPECT_EQ(quads, 1);
}

// A block whose counts run past its end draws the records that lie inside and stops.
TEST_F(WorldRenderTest, RecordsPastTheBlockEndStopTheCell) {
  look_at_cell0();
  std::vector<std::uint8_t> block = every_group_block();
  block.resize(block.size() - 8);  // cuts into the last record (group 11)
  world_draw_block(block, 0x8000);
  int polygons = 0;
  for (const auto& [slot, w] : all_packets()) {
    const std::uint32_t code = w[0] >> 24;
    polygons += (code == 0x24 || code == 0x2C || code == 0x34 || code == 0x3C || code == 0x36 || code == 0x3E) ? 1 : 0;
  }
  EXPECT_EQ(polygons, 8);
}

// ---- Visible cells ----

// With the camera's eye far from every grid point no cell passes the distance limit, so only the 3 x 3 cells
// around the view's own cell are drawn.
TEST_F(WorldRenderTest, FarEyeLeavesTheCellsAroundTheView) {
  WorldBg* bg = world_bg_create();
  ASSERT_NE(bg, nullptr);
  world_camera()->move_eye = {200000 << 12, 0, 0};
  bg->view_x = 12288 * 2 + 3072 * 1 + 5;  // cell column 1 of its block
  bg->view_z = 3072 * 3 + 7;              // cell row 3
  std::array<std::uint16_t, kWorldBlockSlots> masks{};
  bg->visible_cells(masks);
  // Cells (row 6..8, column 4..6) of the 12 x 12: block row 1 (rows 2-3 of it) and block row 2 (row 0); block
  // column 1 (columns 0-2).
  std::array<std::uint16_t, kWorldBlockSlots> expected{};
  const auto mark = [&](int row, int col) {
    expected[static_cast<std::size_t>((row / 4) * 3 + col / 4)] |=
        static_cast<std::uint16_t>(0x8000u >> ((row % 4) * 4 + col % 4));
  };
  for (int r = 6; r <= 8; ++r)
    for (int c = 4; c <= 6; ++c) mark(r, c);
  EXPECT_EQ(masks, expected);
}

// ---- Overview map ----

// The close-up overview clips drawing to its 108 x 84 window at (204, 132) and sets the full 320 x 224 screen
// back after its packets, in slot 2064. However little primitive room the frame has left, the window is never
// left clipping the rest of the frame: with room for the two draw-area packets only, the map stops after the
// clip but the full screen still follows it; with room for one, nothing is linked.
TEST_F(WorldRenderTest, TheCloseUpOverviewAlwaysSetsTheFullScreenBack) {
  WorldBg* bg = world_bg_create();
  ASSERT_NE(bg, nullptr);
  FieldRenderContext* render = field_render_context();
  const std::uint32_t top = render->current_buffer == &render->render_buffers[1] ? 224 : 0;
  const auto area = [](std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2) {
    return Words{0xE3000000u | y1 << 10 | x1, 0xE4000000u | y2 << 10 | x2};
  };
  const Words clip = area(204, 132 + top, 311, 215 + top);
  const Words full = area(0, top, 319, 223 + top);
  const std::uint64_t cap = std::min<std::uint64_t>(2 * render->prim_limit, FieldRenderBuffer::kPrimAreaBytes);
  const std::uint64_t area_bytes = (sizeof(psyq::GpuPacketOf<2>) + 7) / 8 * 8;
  struct Case {
    const char* name;
    std::uint64_t room;
    std::size_t packets;  // 0: as many as the map draws
  };
  for (const Case& c : {Case{"room for everything", cap, 0}, Case{"room for the two areas", 2 * area_bytes, 2},
                        Case{"room for one area", area_bytes, 0}}) {
    SCOPED_TRACE(c.name);
    render->clear_ordering_tables();
    render->prim_used = cap - c.room;
    bg->draw_overview_map(1);
    const std::vector<Words> packets = slot_packets(kOtSlotWorldOverview);
    if (c.room < 2 * area_bytes) {
      EXPECT_TRUE(packets.empty());
      continue;
    }
    ASSERT_GE(packets.size(), 2u);
    if (c.packets != 0) EXPECT_EQ(packets.size(), c.packets);
    EXPECT_EQ(packets.front(), clip);
    EXPECT_EQ(packets.back(), full);
    // Nothing between them sets another draw area.
    for (std::size_t i = 1; i + 1 < packets.size(); ++i) EXPECT_NE(packets[i][0] >> 24, 0xE3u) << i;
  }
}

// ---- Inside korvane ----

// korvane on a world-map-1 fixture with a globe table and flat ground: after the fade-in the frame shows the sky
// bands above the horizon (the top colour of the base sky, (0, 24, 255), at the top of the screen) and the
// terrain below it (not the sky's colours).
TEST(WorldRenderRun, SkyAboveTheHorizonAndTerrainBelowIt) {
  kv::test::TempDir dir;
  kv::test::WorldDiscOptions world;
  world.section.curve_table(kv::test::BuildGlobeCurveTable()).first_blocks({});
  kv::test::ScriptBuilder s;
  s.ext(0x7C, {kFadeInFromBlack, 10}).sleep(3000).ret();
  world.script = s;
  const auto files = kv::test::MakeFieldDisc(kv::test::MakeWorldDiscOptions(world), dir.path());
  const std::filesystem::path captures = dir.path() / "captures";
  const auto r = kv::test::RunKorvaneOnDisc(
      dir.path(), files.cue,
      "--frames 120 --map 1 --capture " + kv::test::ShellQuote(captures.string()) + " --capture-frames 100");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::optional<kv::test::DecodedPng> screen = kv::test::ReadCapture(captures, 100);
  ASSERT_TRUE(screen.has_value()) << r.output.substr(0, 4000);
  const auto pixel = [&](int x, int y) {
    return screen->pixels[static_cast<std::size_t>(y) * screen->width + static_cast<std::size_t>(x)];
  };
  // Pixels are 0xAABBGGRR. The sky bands are flat across the screen (no roll): every sample of a sky row is the
  // same; from the top down the gradient runs from the top colour toward the horizon colour (60, 184, 255),
  // so green grows while blue stays at full.
  const auto channel = [](std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); };
  for (int y : {0, 40}) {
    SCOPED_TRACE(y);
    for (int x = 0; x < 320; x += 40) EXPECT_EQ(pixel(x, y) & 0xFFFFFF, pixel(0, y) & 0xFFFFFF) << x;
    EXPECT_GE(channel(pixel(0, y), 16), 240);                     // blue
    EXPECT_LT(channel(pixel(0, y), 0), channel(pixel(0, y), 8));  // red below green
  }
  EXPECT_GT(channel(pixel(0, 40), 8), channel(pixel(0, 0), 8) + 16);
  // Below the horizon the textured terrain: a row that is not one flat colour and not the sky's blue.
  bool textured = false;
  for (int x = 0; x < 320; x += 8) textured = textured || (pixel(x, 112) & 0xFFFFFF) != (pixel(0, 112) & 0xFFFFFF);
  EXPECT_TRUE(textured);
  EXPECT_LT(channel(pixel(0, 112), 16), 200);
}

// korvane on a world-map-1 fixture whose overview map texture (4-bit page word 0x5E: video memory (896, 256), 256
// x 256 texels) is index 1 throughout, red in the overview palette (row 506, palette word 0x7E80). Start at vblank
// 170 shows the close-up overview: inside its 108 x 84 window at (204, 132) the map tiles are red but for the
// arrow around the centre (258, 174); the tiles, which reach far past the window, are clipped to it, and the
// rest of the frame (the sky at the top, the ground below the window) is drawn as before the press, so the full
// screen was set back. Start again at 210 shows the whole map: the same window filled red by the map image.
TEST(WorldRenderRun, TheOverviewMapsShowInTheirWindowOnly) {
  kv::test::TempDir dir;
  kv::test::WorldDiscOptions world;
  std::array<std::uint16_t, 256> palette{};
  palette[1] = 0x001F;  // red
  world.section.curve_table(kv::test::BuildGlobeCurveTable())
      .texture(2, 896, 256, kv::test::BuildWorldTexture(0, {}, 64, 256, std::vector<std::uint16_t>(64 * 256, 0x1111)))
      .palette(0, 506, palette)
      .first_blocks({});
  kv::test::ScriptBuilder s;
  s.ext(0x7C, {kFadeInFromBlack, 10}).sleep(3000).ret();
  world.script = s;
  const auto files = kv::test::MakeFieldDisc(kv::test::MakeWorldDiscOptions(world), dir.path());
  const std::filesystem::path captures = dir.path() / "captures";
  const auto r =
      kv::test::RunKorvaneOnDisc(dir.path(), files.cue,
                                 "--frames 250 --map 1 --input 170:start,172:none,210:start,212:none "
                                 "--capture " +
                                     kv::test::ShellQuote(captures.string()) + " --capture-frames 160,200,240");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::optional<kv::test::DecodedPng> before = kv::test::ReadCapture(captures, 160);
  const std::optional<kv::test::DecodedPng> close_up = kv::test::ReadCapture(captures, 200);
  const std::optional<kv::test::DecodedPng> whole = kv::test::ReadCapture(captures, 240);
  ASSERT_TRUE(before && close_up && whole) << r.output.substr(0, 4000);
  const auto pixel = [](const kv::test::DecodedPng& png, int x, int y) {
    return png.pixels[static_cast<std::size_t>(y) * png.width + static_cast<std::size_t>(x)] & 0xFFFFFF;
  };
  // Pixels are 0xAABBGGRR: the palette's red is full red and nothing else.
  const auto red = [](std::uint32_t p) { return (p & 0xFF) >= 240 && ((p >> 8) & 0xFF) < 16 && (p >> 16) < 16; };
  for (const kv::test::DecodedPng* shot : {&*close_up, &*whole}) {
    int inside = 0, red_inside = 0;
    for (int y = 132; y <= 215; ++y) {
      for (int x = 204; x <= 311; ++x) {
        // The arrow lies within 8 pixels of its centre (the close-up's at the window's centre).
        if (shot == &*close_up && std::abs(x - 258) <= 8 && std::abs(y - 174) <= 8) continue;
        ++inside;
        if (red(pixel(*shot, x, y))) ++red_inside;
      }
    }
    EXPECT_GE(red_inside * 100, inside * 97) << red_inside << " of " << inside;
    // Just outside the window nothing red; the rest of the frame as before the press.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{200, 170}, {315, 170}, {258, 128}, {258, 219}}) {
      EXPECT_FALSE(red(pixel(*shot, x, y))) << x << "," << y;
    }
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 10}, {300, 20}, {20, 200}, {160, 100}}) {
      EXPECT_EQ(pixel(*shot, x, y), pixel(*before, x, y)) << x << "," << y;
    }
  }
}

// korvane on world maps 1 and 2 of the same flat fixture, the leader placed (--map-pos) due east of the centre of
// world map 2's first barrier circle (centre (67000, 40000), radius 24000) with the same view: world map 2 draws
// the light curtain, additive red quads, where world map 1 draws nothing more. The nearest point of the circle is
// (91000, 40000). From x = 90000 (1,000 units away, within the full-strength 6,144) the curtain is at full
// strength; from 100000 (9,000 away) it is still drawn, at (12288 - 9000) / 24 = 137 of 255; from 103788
// (12,788 away, past the reach of 12,288) it is not drawn, and the second circle (centre (77859, 54453), radius
// 8000) lies far from every pose. So the two frames differ only in red light: the red of a pixel never drops
// and green and blue stay (each within one step of the console's 5-bit colour, which the dither may move), and
// within reach the red rises over more than a third of the frame; past the reach the frames are the same.
TEST(WorldRenderRun, TheBarrierOfWorldMapTwoAddsRedLightWithinItsReach) {
  struct Case {
    const char* name;
    int x;
    bool drawn;
  };
  const Case cases[] = {{"1,000 units from the rim", 90000, true},
                        {"9,000 units from the rim", 100000, true},
                        {"12,788 units from the rim", 103788, false}};
  const auto step = [](std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF) >> 3; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::optional<kv::test::DecodedPng>, 2> frames;
    for (const int map : {1, 2}) {
      kv::test::TempDir dir;
      kv::test::WorldDiscOptions world;
      world.map = map;
      world.section.curve_table(kv::test::BuildGlobeCurveTable()).first_blocks({});
      kv::test::ScriptBuilder s;
      s.ext(0x7C, {kFadeInFromBlack, 10}).sleep(3000).ret();
      world.script = s;
      const auto files = kv::test::MakeFieldDisc(kv::test::MakeWorldDiscOptions(world), dir.path());
      const std::filesystem::path captures = dir.path() / "captures";
      const auto r = kv::test::RunKorvaneOnDisc(dir.path(), files.cue,
                                                "--frames 170 --map " + std::to_string(map) + " --map-pos " +
                                                    std::to_string(c.x) + ",0,40000,0,0" + " --capture " +
                                                    kv::test::ShellQuote(captures.string()) + " --capture-frames 160");
      ASSERT_EQ(r.exit_code, 0) << r.output;
      frames[static_cast<std::size_t>(map - 1)] = kv::test::ReadCapture(captures, 160);
      ASSERT_TRUE(frames[static_cast<std::size_t>(map - 1)].has_value()) << r.output.substr(0, 4000);
    }
    const std::vector<std::uint32_t>& plain = frames[0]->pixels;
    const std::vector<std::uint32_t>& barrier = frames[1]->pixels;
    ASSERT_EQ(plain.size(), barrier.size());
    std::size_t brighter = 0, other_light = 0, same = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      const std::uint32_t a = plain[i], b = barrier[i];
      if ((a & 0xFFFFFF) == (b & 0xFFFFFF)) ++same;
      if (step(b, 0) < step(a, 0) - 1 || std::abs(step(b, 8) - step(a, 8)) > 1 ||
          std::abs(step(b, 16) - step(a, 16)) > 1) {
        ++other_light;
      }
      if (step(b, 0) >= step(a, 0) + 2) ++brighter;
    }
    EXPECT_EQ(other_light, 0u);
    if (c.drawn) {
      EXPECT_GT(3 * brighter, plain.size()) << brighter;
    } else {
      EXPECT_EQ(same, plain.size());
    }
  }
}

/// The settled camera of the world map's free follow (no leader actor) on the flat fixture ground, as the run
/// holds it from vblank 130 on, once the pitch has risen to its limit of 682: the eye in 20.12, the view's yaw and
/// pitch (12-bit angles), no roll, the horizon drop (cos 682 - cos 238) x 2800 / 4096, the projection distance
/// 3,276 x 512 / 4096 and the screen centre (160, 128).
struct WorldViewValues {
  std::array<std::int64_t, 3> eye{5044448, -10982768, 1723472};
  int yaw = 664;
  int pitch = 682;
  double drop = -1213;
  double h = 409;
};

/// The slow reference of a block point on screen: the near space turns about the vertical by the view yaw with
/// the block centre's offset from the eye (heights kept); the globe of radius 16,384 bends it (the arc angle of a
/// distance d is d / 16384 up to the table's end, across x and along z from the globe's centre drop + 1,200
/// ahead); the far space pitches it with the eye's height; then the perspective of the projection distance.
/// Nothing when it lies behind the eye.
std::optional<std::array<double, 2>> reference_screen(const WorldViewValues& v, std::int64_t block_x,
                                                      std::int64_t block_z, double x, double height, double z) {
  constexpr double kTurn = 2.0 * 3.14159265358979323846 / 4096.0;
  const auto whole = [](std::int64_t fixed) { return static_cast<double>(fixed >> 12); };
  const double cy = std::cos(v.yaw * kTurn), sy = std::sin(v.yaw * kTurn);
  const double ox = whole(block_x * 4096 - v.eye[0]), oz = whole(block_z * 4096 - v.eye[2]);
  const double n[3] = {cy * (ox + x) + sy * (oz + z), height, -sy * (ox + x) + cy * (oz + z)};
  const double radius = 16384.0 - n[1];
  const double ahead = v.drop + 1200.0;
  // The fixture's globe table holds 1,024 entries, one per 4 units: farther distances read the last one.
  const auto arc = [](double d) {
    const double k = std::min(std::floor(std::abs(d) / 4.0), 1023.0);
    return (d < 0 ? -4.0 : 4.0) * k / 16384.0;
  };
  const double ax = arc(n[0]), az = arc(n[2] - ahead);
  const double bent[3] = {radius * std::sin(ax), -radius * std::cos(ax) * std::cos(az) + 16384.0,
                          radius * std::sin(az) + ahead};
  const double cp = std::cos(v.pitch * kTurn), sp = std::sin(v.pitch * kTurn);
  const double up = bent[1] + whole(-v.eye[1]);  // the far space moves by the eye's height first
  const double f[3] = {bent[0], cp * up - sp * bent[2], sp * up + cp * bent[2]};
  if (f[2] < 300.0) return std::nullopt;
  return std::array<double, 2>{160.0 + f[0] * v.h / f[2], 128.0 + f[1] * v.h / f[2]};
}

/// How far a screen point lies inside a convex polygon: the smallest distance to an edge line, negative when
/// it lies outside one of them (either winding).
double inside_margin(const std::vector<std::array<double, 2>>& poly, double px, double py) {
  double area = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const auto& a = poly[i];
    const auto& b = poly[(i + 1) % poly.size()];
    area += a[0] * b[1] - b[0] * a[1];
  }
  if (std::abs(area) < 2.0) return -1e9;  // a copy squeezed to a point or a line covers no pixel
  const double sign = area >= 0 ? 1.0 : -1.0;
  double margin = 1e9;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const auto& a = poly[i];
    const auto& b = poly[(i + 1) % poly.size()];
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    const double len = std::hypot(ex, ey);
    if (len < 1e-6) continue;
    margin = std::min(margin, sign * (ex * (py - a[1]) - ey * (px - a[0])) / len);
  }
  return margin;
}

// korvane on a world-map-1 fixture whose every block is sixteen flat one-cell quads textured with one palette
// index, cell 3 red and the others green: once the camera has settled, the pixels at least 2 pixels inside the
// red cell as the slow reference projects its corners (straight edges between them, as the rasteriser draws)
// are red, and the pixels at least 2 pixels outside every copy of it are not.
TEST(WorldRenderRun, RedCellLandsWhereTheReferenceProjectsItsCorners) {
  constexpr int kCell = 3072, kHalf = 6144, kRedCell = 3;
  // A 32 x 16 texture of 4-bit texels at video memory (640, 0): the left half index 1, the right half index 2;
  // the palette (row 507, tag 2) makes 1 red and 2 green.
  std::vector<std::uint16_t> colours(16, 0);
  colours[1] = 0x001F;
  colours[2] = 0x03E0;
  std::vector<std::uint16_t> pixels;
  for (int row = 0; row < 16; ++row)
    for (int unit = 0; unit < 8; ++unit) pixels.push_back(unit < 4 ? 0x1111 : 0x2222);
  std::vector<test::TerrainSubBlock> cells(16);
  for (int c = 0; c < 16; ++c) {
    const auto s = [](int value) { return static_cast<std::int16_t>(value); };
    const int x0 = -kHalf + (c % 4) * kCell, z0 = -kHalf + (c / 4) * kCell;
    test::TerrainSubBlock& cell = cells[static_cast<std::size_t>(c)];
    // Corners a (x0, z0), b (x0, z1), c (x1, z0), d (x1, z1): facing up.
    cell.vertices = {
        {0, s(z0), s(x0)}, {0, s(z0 + kCell), s(x0)}, {0, s(z0), s(x0 + kCell)}, {0, s(z0 + kCell), s(x0 + kCell)}};
    test::TerrainFace face;
    const std::uint8_t u0 = c == kRedCell ? 2 : 18;
    face.u = {u0, u0, static_cast<std::uint8_t>(u0 + 10), static_cast<std::uint8_t>(u0 + 10)};
    face.v = {2, 12, 2, 12};
    for (auto& rgb : face.rgb) rgb = {128, 128, 128};
    face.clut = 507 << 6;
    face.tpage = 640 / 64;
    face.vertex = {0, 1, 2, 3};
    cell.records[4].push_back(test::BuildTerrainQuad(face));
    cell.attributes = {test::kTerrainWalkable};
    cell.margin_x = kCell;
    cell.margin_z = kCell;
  }
  kv::test::TempDir dir;
  kv::test::WorldDiscOptions world;
  world.section.curve_table(kv::test::BuildGlobeCurveTable())
      .texture(2, 640, 0, kv::test::BuildWorldTexture(0, colours, 8, 16, pixels))
      .first_blocks({});
  world.default_block = test::BuildTerrainBlock(cells);
  kv::test::ScriptBuilder script;
  script.ext(0x7C, {kFadeInFromBlack, 10}).sleep(3000).ret();
  world.script = script;
  const auto files = kv::test::MakeFieldDisc(kv::test::MakeWorldDiscOptions(world), dir.path());
  const std::filesystem::path captures = dir.path() / "captures";
  const auto r = kv::test::RunKorvaneOnDisc(
      dir.path(), files.cue,
      "--frames 170 --map 1 --capture " + kv::test::ShellQuote(captures.string()) + " --capture-frames 160");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::optional<kv::test::DecodedPng> screen = kv::test::ReadCapture(captures, 160);
  ASSERT_TRUE(screen.has_value()) << r.output.substr(0, 4000);

  // The red cell of each of the nine blocks around the view (centres -6144, 6144, 18432 along x and z).
  const WorldViewValues view;
  std::vector<std::vector<std::array<double, 2>>> copies;
  for (const std::int64_t bz : {-6144, 6144, 18432}) {
    for (const std::int64_t bx : {-6144, 6144, 18432}) {
      const double x0 = -kHalf + (kRedCell % 4) * kCell, z0 = -kHalf + (kRedCell / 4) * kCell;
      std::vector<std::array<double, 2>> poly;
      for (const auto& [x, z] :
           std::vector<std::array<double, 2>>{{x0, z0}, {x0, z0 + kCell}, {x0 + kCell, z0 + kCell}, {x0 + kCell, z0}}) {
        const auto p = reference_screen(view, bx, bz, x, 0, z);
        if (p) poly.push_back(*p);
      }
      if (poly.size() == 4) copies.push_back(poly);
    }
  }
  const auto pixel = [&](int x, int y) {
    return screen->pixels[static_cast<std::size_t>(y) * screen->width + static_cast<std::size_t>(x)];
  };
  const auto red = [](std::uint32_t p) {
    const int red_level = static_cast<int>(p & 0xFF), green_level = static_cast<int>((p >> 8) & 0xFF),
              blue_level = static_cast<int>((p >> 16) & 0xFF);
    return red_level > green_level + 40 && red_level > blue_level + 40;
  };
  int inside = 0, outside = 0;
  for (int y = 2; y < 222; y += 4) {
    for (int x = 2; x < 318; x += 4) {
      double best = -1e9;
      for (const auto& poly : copies) best = std::max(best, inside_margin(poly, x + 0.5, y + 0.5));
      if (best >= 2.0) {
        ++inside;
        EXPECT_TRUE(red(pixel(x, y))) << "inside at " << x << "," << y << ": " << std::hex << pixel(x, y);
      } else if (best <= -2.0) {
        ++outside;
        EXPECT_FALSE(red(pixel(x, y))) << "outside at " << x << "," << y << ": " << std::hex << pixel(x, y);
      }
    }
  }
  EXPECT_GE(inside, 40);
  EXPECT_GE(outside, 400);
}

}  // namespace
}  // namespace kv::game::field
