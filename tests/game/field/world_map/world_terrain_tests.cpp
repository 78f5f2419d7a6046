// Tests of the world-map terrain blocks: the block-cache lookup, the polygon height query (heights at vertices,
// edges and inside, the group layouts, the neighbour search across blocks, the attribute changes), the coarse
// grid, faces that reach outside their block, and the polygons against the tracker's terrain reader.
#include "game/field/world_map/world_terrain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "psyq/gte.h"
#include "runtime/base/log.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/world_builder.h"
#include "tests/support/tracker_builder.h"
#include "tools/tracker/tracker_world.h"

namespace kv::game::field {
namespace {

using kv::runtime::from_whole;
using kv::runtime::Fx12;
using kv::runtime::Whole;
using kv::test::TerrainSubBlock;
using kv::test::TerrainVertex;

/// A world point in 20.12 from a block-relative point (minus 6,144) of block (column, row).
/// A 1.12 world coordinate from a whole-unit offset from block `block`'s centre.
Fx12 world(int local, int block) { return from_whole(Whole{local + block * 12288 + 6144}); }

/// The vertex record behind a ground record's pointer, read as the block stores it.
WorldVertex vertex_at(const std::uint8_t* p) {
  std::int16_t v[3];
  std::memcpy(v, p, sizeof v);
  return {v[0], v[1], v[2]};
}

/// A cell with one polygon record of `group` over the listed vertices, with its attribute byte.
TerrainSubBlock cell_with(int group, const std::vector<TerrainVertex>& vertices, std::vector<std::uint8_t> record,
                          std::uint8_t attribute, std::int16_t margin = 8000) {
  TerrainSubBlock cell;
  cell.vertices = vertices;
  cell.records[static_cast<std::size_t>(group - 1)].push_back(std::move(record));
  cell.attributes = {attribute};
  cell.margin_x = margin;
  cell.margin_z = margin;
  return cell;
}

/// Four corners (x0, z0), (x0, z1), (x1, z0), (x1, z1) at one height: a, b, c, d of a quad.
std::vector<TerrainVertex> square_vertices(int x0, int z0, int x1, int z1, std::int16_t y) {
  const auto s = [](int v) { return static_cast<std::int16_t>(v); };
  return {{y, s(z0), s(x0)}, {y, s(z1), s(x0)}, {y, s(z0), s(x1)}, {y, s(z1), s(x1)}};
}

class WorldTerrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_bg_reset_for_tests();
    runtime::warn_once_reset();
    set_map(1);
  }
  void TearDown() override { world_bg_reset_for_tests(); }

  static void set_map(int map) { kv::test::FieldHarness::leader().set_u16(leader::kCurrentMap, map); }
  static void set_flag(int n, bool on) {
    const BlockView flags = kv::test::FieldHarness::flags();
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (n % 8));
    flags.set_u8(static_cast<std::size_t>(n / 8), on ? (flags.u8(static_cast<std::size_t>(n / 8)) | bit)
                                                     : (flags.u8(static_cast<std::size_t>(n / 8)) & ~bit));
  }

  /// Puts a block into a cache slot as the entry `entry`.
  static void load(int slot, std::int16_t entry, const std::vector<std::uint8_t>& block) {
    WorldMapState& s = world_map_state();
    s.block_buffer.resize(kWorldBlockSlots * kWorldBlockBytes, 0);
    const std::size_t at = static_cast<std::size_t>(slot) * kWorldBlockBytes;
    std::fill_n(s.block_buffer.begin() + static_cast<std::ptrdiff_t>(at), kWorldBlockBytes, 0);
    ASSERT_LE(block.size(), kWorldBlockBytes);
    std::copy(block.begin(), block.end(), s.block_buffer.begin() + static_cast<std::ptrdiff_t>(at));
    s.loaded_blocks[static_cast<std::size_t>(slot)] = entry;
  }
  /// Block `number` of world map 1.
  static void load_block(int slot, int number, const std::vector<std::uint8_t>& block) {
    load(slot, static_cast<std::int16_t>(kWorld1BlockBase + number), block);
  }

  kv::test::FieldHarness harness_;
  WorldBg bg_;
};

// ---- Block cache ----

TEST_F(WorldTerrainTest, BlockSlotFindsTheEntryOfTheCurrentMapAndTheReplacedBlock) {
  struct Case {
    int map;
    std::int32_t progress;
    std::int16_t held;  // the entry in slot 4
    int number;
    int slot;
  };
  const Case cases[] = {
      {1, 0, 4052 + 10, 10, 4},                             // world map 1: 4052 + number
      {1, 0, 4052 + 10, 11, -1}, {2, 0, 4192 + 10, 10, 4},  // world map 2: 4192 + number
      {2, 0, 4052 + 10, 10, -1}, {3, 0, 4319, 1, 4},        // world map 3: 4318 + number
      {1, 15, 4115, 48, 4},                                 // the progress range swaps 4100 for 4115
      {1, 60, 4115, 48, 4},      {1, 61, 4115, 48, -1},     {1, 14, 4115, 48, -1},
      {1, 30, 4100, 48, 4},      {5, 0, 4052 + 10, 10, -1},  // not a world map
  };
  for (const Case& c : cases) {
    world_map_state().loaded_blocks.fill(-1);
    world_map_state().loaded_blocks[4] = c.held;
    set_map(c.map);
    kv::test::FieldHarness::leader().set_s32(leader::kProgress, c.progress);
    EXPECT_EQ(world_block_slot(c.number), c.slot)
        << "map " << c.map << " progress " << c.progress << " entry " << c.held << " block " << c.number;
  }
}

// ---- Heights ----

// Cell 5 of block 10 (local x and z in -3072..0): a sloped group-7 quad Q over (-3072..-2560)^2 and two group-1
// triangles T1, T2 over the square beside it, sharing the diagonal from (-2560, -2560) to (-2048, -3072).
//   Q:  y = -(x + 3072) / 4 - (z + 3072) / 8
//   T1: y = -128 - (x + 2560) / 2 - (z + 3072) / 8
//   T2: through (-2048, -1000, -2560), (-2048, -384, -3072), (-2560, -192, -2560)
std::vector<std::uint8_t> slope_block() {
  std::vector<TerrainSubBlock> cells(16);
  TerrainSubBlock& c = cells[5];
  c.vertices = {{0, -3072, -3072},    {-64, -2560, -3072},  {-128, -3072, -2560},
                {-192, -2560, -2560}, {-384, -3072, -2048}, {-1000, -2560, -2048}};
  kv::test::TerrainFace t1, t2;
  t1.vertex = {2, 3, 4, 0};
  t2.vertex = {5, 4, 3, 0};
  c.records[0] = {kv::test::BuildTerrainTriangle(t1), kv::test::BuildTerrainTriangle(t2)};
  c.records[6] = {kv::test::BuildTerrainQuadGroup7({0, 1, 2, 3})};
  c.attributes = {0x11, 0x21, 0x31};
  c.margin_x = 1024;
  c.margin_z = 1024;
  return kv::test::BuildTerrainBlock(cells);
}

TEST_F(WorldTerrainTest, GroundHeightsAtVerticesEdgesAndInsidePolygons) {
  load_block(2, 10, slope_block());
  struct Case {
    int x, z;
    std::int32_t height;
    std::int16_t kind;
    std::uint8_t attribute;
  };
  const Case cases[] = {
      {-3072, -2560, -64, 4, 0x31},     // Q's vertex b
      {-2816, -2816, -96, 4, 0x31},     // inside Q
      {-3071, -3071, 0, 4, 0x31},       // -0.375 rounds toward zero
      {-2560, -2560, -192, 3, 0x11},    // Q's d is T1's b: group 1 is searched first
      {-2560, -2816, -160, 3, 0x11},    // on the edge shared by Q and T1
      {-2304, -2816, -288, 3, 0x11},    // on the diagonal shared by T1 and T2: the first found
      {-2176, -2688, -644, 3, 0x21},    // inside T2
      {-2304, -3072, kNoGround, 0, 0},  // on T1's third edge: the test is strict
      {-3072, -3072, kNoGround, 0, 0},  // Q's a lies on its strict edge c -> a
      {-1000, -1000, kNoGround, 0, 0},  // nothing under the point
  };
  for (const Case& c : cases) {
    GroundRecord r;
    r.missing = 7;  // stale values are cleared
    const std::int32_t h = world_ground_at(bg_, world(c.x, 1), world(c.z, 1), r).value;
    EXPECT_EQ(h, c.height) << c.x << ", " << c.z;
    EXPECT_EQ(r.kind, c.kind) << c.x << ", " << c.z;
    EXPECT_EQ(r.attribute, c.attribute) << c.x << ", " << c.z;
    EXPECT_EQ(bg_.local_x, c.x);
    EXPECT_EQ(bg_.local_z, c.z);
    if (h != kNoGround) {
      EXPECT_EQ(r.missing, 0);
      EXPECT_EQ(r.origin_x, 12288);
      EXPECT_EQ(r.origin_z, 12288);
    }
  }

  // T2's normal (b - a) x (c - b) goes to last_normal; its vertices in the record's order.
  GroundRecord r;
  ASSERT_EQ(world_ground_at(bg_, world(-2176, 1), world(-2688, 1), r).value, -644);
  EXPECT_EQ(world_map_state().last_normal, (std::array<std::int32_t, 3>{413696, 262144, 315392}));
  EXPECT_EQ(vertex_at(r.vertices[0]).y, -1000);
  EXPECT_EQ(vertex_at(r.vertices[1]).y, -384);
  EXPECT_EQ(vertex_at(r.vertices[2]).y, -192);
  EXPECT_EQ(r.vertices[3], nullptr);

  // The quad's vertices come in outline order a, b, d, c.
  ASSERT_EQ(world_ground_at(bg_, world(-2816, 1), world(-2816, 1), r).value, -96);
  const std::int16_t outline_y[4] = {0, -64, -192, -128};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(vertex_at(r.vertices[k]).y, outline_y[k]) << k;
}

TEST_F(WorldTerrainTest, QuadWithUprightFirstHalfTakesThePlaneOfItsOtherHalf) {
  // a (-3072, 0, -3072), b (-2816, -100, -2816) and d (-2560, -200, -2560) lie on one line, so n.y of
  // (b - a) x (d - b) is 0: the quad takes (d - b) x (c - d) with c (-2560, -300, -3072) and b's height, still
  // with a's x and z: y = b.y + ((a.x - px) n.x - (pz - a.z) n.z) / n.y.
  std::vector<TerrainSubBlock> cells(16);
  cells[5].vertices = {{0, -3072, -3072}, {-100, -2816, -2816}, {-300, -3072, -2560}, {-200, -2560, -2560}};
  cells[5].records[6] = {kv::test::BuildTerrainQuadGroup7({0, 1, 2, 3})};
  cells[5].attributes = {0x01};
  cells[5].margin_x = cells[5].margin_z = 1024;
  load_block(0, 10, kv::test::BuildTerrainBlock(cells));
  // (d - b) = (256, -100, 256), (c - d) = (0, -100, -512):
  //   n.x = -100 * -512 - 256 * -100 = 76800; n.y = 256 * 0 - 256 * -512 = 131072; n.z = 256 * -100 - (-100 * 0)
  //   = -25600. At (-2600, -3000): 76800 * (-3072 + 2600) - (-3000 + 3072) * -25600 = -36249600 + 1843200 =
  //   -34406400; / 131072 = -262.5 -> -262; height = -100 - 262 = -362.
  GroundRecord r;
  EXPECT_EQ(world_ground_at(bg_, world(-2600, 1), world(-3000, 1), r).value, -362);
  EXPECT_EQ(r.kind, GroundRecord::kQuad);
  EXPECT_EQ(world_map_state().last_normal, (std::array<std::int32_t, 3>{76800, 131072, -25600}));
}

TEST_F(WorldTerrainTest, EveryWalkableGroupIsFoundWithItsLayoutAndTheOthersAreNot) {
  // One polygon over cell 5 of block 10, flat at -10 * group; the point (-2000, -2000) lies inside each.
  // A triangle takes the square's a, b and c.
  struct Case {
    int group;
    std::vector<std::uint8_t> record;
    std::int16_t kind;
  };
  kv::test::TerrainFace tf;
  tf.vertex = {0, 1, 2, 3};
  const Case cases[] = {
      {1, kv::test::BuildTerrainTriangle(tf), 3},
      {2, kv::test::BuildTerrainTriangleGroup2({0, 1, 2}), 3},
      {3, kv::test::BuildTerrainTriangleGroup3({0, 1, 2}), 3},
      {4, kv::test::BuildTerrainTriangleGroup4({0, 1, 2}), 3},
      {5, kv::test::BuildTerrainQuad(tf), 0},  // drawn, not walkable
      {7, kv::test::BuildTerrainQuadGroup7({0, 1, 2, 3}), 4},
      {9, kv::test::BuildTerrainQuadGrey(tf, 128), 4},
      {10, kv::test::BuildTerrainTriangle(tf), 3},
      {11, kv::test::BuildTerrainQuad(tf), 4},
  };
  for (const Case& c : cases) {
    std::vector<TerrainSubBlock> cells(16);
    const auto y = static_cast<std::int16_t>(-10 * c.group);
    cells[5] =
        cell_with(c.group, square_vertices(-3072, -3072, 0, 0, y), c.record, static_cast<std::uint8_t>(0x40 + c.group));
    load_block(0, 10, kv::test::BuildTerrainBlock(cells));
    GroundRecord r;
    const std::int32_t h = world_ground_at(bg_, world(-2000, 1), world(-2000, 1), r).value;
    EXPECT_EQ(h, c.kind == 0 ? kNoGround : y) << "group " << c.group;
    EXPECT_EQ(r.kind, c.kind) << "group " << c.group;
    if (c.kind != 0) {
      EXPECT_EQ(r.attribute, 0x40 + c.group) << "group " << c.group;
    }
  }

  // Groups 5, 6 and 8 are stepped over but keep their records and attribute bytes: the group-9 quad behind them is
  // read at its place and gets the fourth attribute.
  std::vector<TerrainSubBlock> cells(16);
  TerrainSubBlock& c = cells[5];
  c.vertices = square_vertices(-3072, -3072, 0, 0, -90);
  c.records[4] = {kv::test::BuildTerrainQuad(tf)};
  c.records[5] = {std::vector<std::uint8_t>(24, 0xEE)};
  c.records[7] = {std::vector<std::uint8_t>(20, 0xEE)};
  c.records[8] = {kv::test::BuildTerrainQuadGrey(tf, 128)};
  c.attributes = {0x05, 0x06, 0x08, 0x09};
  c.margin_x = c.margin_z = 8000;
  load_block(0, 10, kv::test::BuildTerrainBlock(cells));
  GroundRecord r;
  EXPECT_EQ(world_ground_at(bg_, world(-2000, 1), world(-2000, 1), r).value, -90);
  EXPECT_EQ(r.attribute, 0x09);
}

TEST_F(WorldTerrainTest, MarginsPassOverFarPolygonsButGroupTwoTestsOnlyX) {
  // The cell's z margin (10) is smaller than the polygon: groups 1 and 2 hold the same triangle, whose first vertex
  // lies 1,072 units from the point in z. Only group 2 ignores the z margin.
  for (const int group : {1, 2}) {
    kv::test::TerrainFace tf;
    tf.vertex = {0, 1, 2, 0};
    const auto record =
        group == 1 ? kv::test::BuildTerrainTriangle(tf) : kv::test::BuildTerrainTriangleGroup2({0, 1, 2});
    std::vector<TerrainSubBlock> cells(16);
    cells[5] = cell_with(group, square_vertices(-3072, -3072, 0, 0, -5), record, 0x01);
    cells[5].margin_z = 10;
    load_block(0, 10, kv::test::BuildTerrainBlock(cells));
    GroundRecord r;
    EXPECT_EQ(world_ground_at(bg_, world(-3000, 1), world(-2000, 1), r).value, group == 1 ? kNoGround : -5) << group;
  }
}

TEST_F(WorldTerrainTest, SearchMovesToTheNearerNeighbourCellsInOrder) {
  // The point stays where it is; polygons listed in neighbouring cells reach over it. Each cell named holds a
  // flat quad over (-3072..3072)^2 of block 10 at height -cell with attribute cell.
  struct Case {
    int x, z;             // block-relative point
    std::set<int> cells;  // cells holding a polygon
    std::int32_t height;
  };
  const Case cases[] = {
      {1000, 1000, {10, 9, 6, 5}, -10},  // own cell (row 2, column 2) first
      {1000, 1000, {9, 6, 5}, -9},       // left half: the cell to the left
      {1000, 1000, {6, 5}, -6},          // lower half in z: the cell below
      {1000, 1000, {5}, -5},             // then the diagonal
      {1000, 1000, {}, kNoGround},
      {2000, 2000, {11, 14, 15}, -11},  // right half: the cell to the right
      {2000, 2000, {14, 15}, -14},      // upper half: the cell above
      {2000, 2000, {15}, -15},
      {2000, 2000, {9, 6, 5}, kNoGround},  // the far neighbours are not searched
      {1536, 1000, {11, 9}, -11},          // exactly half way in x is not the left half: the cell to the right
      {1000, 1536, {14, 6}, -14},          // exactly half way in z: the cell above
  };
  for (const Case& c : cases) {
    std::vector<TerrainSubBlock> cells(16);
    for (const int cell : c.cells) {
      cells[static_cast<std::size_t>(cell)] =
          cell_with(7, square_vertices(-3072, -3072, 3072, 3072, static_cast<std::int16_t>(-cell)),
                    kv::test::BuildTerrainQuadGroup7({0, 1, 2, 3}), static_cast<std::uint8_t>(cell));
    }
    load_block(0, 10, kv::test::BuildTerrainBlock(cells));
    GroundRecord r;
    const std::int32_t h = world_ground_at(bg_, world(c.x, 1), world(c.z, 1), r).value;
    EXPECT_EQ(h, c.height) << c.x << ", " << c.z << " with " << c.cells.size() << " cells";
    if (h != kNoGround) {
      EXPECT_EQ(r.attribute, static_cast<std::uint8_t>(-h));
    }
  }
}

TEST_F(WorldTerrainTest, NeighbourCellsAcrossTheMapEdgeWrapAndMarkMissingBlocks) {
  // The point (1144, 4144) in units lies in block 0, cell 4, in the left and lower halves: the cell to the left is
  // cell 7 of block 8 (column -1 wraps to 8), the one below is cell 0 of block 0.
  const Fx12 px = from_whole(Whole{1144});
  const Fx12 pz = from_whole(Whole{4144});
  std::vector<TerrainSubBlock> below(16);
  below[0] =
      cell_with(7, square_vertices(-6144, -6144, 0, 0, -40), kv::test::BuildTerrainQuadGroup7({0, 1, 2, 3}), 0x40);
  load_block(0, 0, kv::test::BuildTerrainBlock(below));

  GroundRecord r;
  EXPECT_EQ(world_ground_at(bg_, px, pz, r).value, -40);
  EXPECT_EQ(r.missing, 1);  // block 8 was searched and is not loaded
  EXPECT_EQ(r.origin_x, 0);

  // Block 8 loaded: its cell 7 holds a polygon that reaches 1,156 units past the block's right edge, over the point
  // taken relative to block 8 (1144 + 12288 - 6144 = 7288).
  std::vector<TerrainSubBlock> left(16);
  left[7] =
      cell_with(7, square_vertices(3072, -3072, 7300, 0, -80), kv::test::BuildTerrainQuadGroup7({0, 1, 2, 3}), 0x80);
  load_block(1, 8, kv::test::BuildTerrainBlock(left));
  EXPECT_EQ(world_ground_at(bg_, px, pz, r).value, -80);
  EXPECT_EQ(r.missing, 0);
  EXPECT_EQ(r.attribute, 0x80);
  EXPECT_EQ(bg_.local_x, 7288);
  EXPECT_EQ(r.origin_x, -12288);  // the origin the local point is taken from
  // The same point given one map width further (x modulo 0x1B000000) is the same point.
  EXPECT_EQ(world_ground_at(bg_, px + Fx12{0x1B000000}, pz - Fx12{0x15000000}, r).value, -80);

  // Nothing loaded anywhere: no polygon, missing.
  world_map_state().loaded_blocks.fill(-1);
  EXPECT_EQ(world_ground_at(bg_, px, pz, r).value, kNoGround);
  EXPECT_EQ(r.missing, 1);
  EXPECT_EQ(r.kind, 0);
}

TEST_F(WorldTerrainTest, AttributeChangesForTheMountAndOutsideWorldMapTwo) {
  // Flat walkable ground on every block the points touch; the square-root table for the distances.
  kv::test::InstalledDisc disc({{3100, kv::test::FieldProgramImage().math_tables().entry()}});
  struct Case {
    int map;
    bool mount, vehicle;
    std::int32_t x, z;       // units
    std::uint8_t attribute;  // stored
    std::uint8_t expected;
  };
  const Case cases[] = {
      {1, false, false, 20000, 20000, 0x03, 0x03},
      {1, true, false, 20000, 20000, 0x03, 0x31},   // riding the mount: attribute * 16 + 1
      {1, true, false, 20000, 20000, 0x13, 0x31},   // (0x13 * 16 + 1) & 0xFF
      {1, true, false, 20000, 20000, 0x0B, 0x0B},   // bit 3 set: unchanged
      {2, false, false, 67000, 40000, 0x03, 0x03},  // world map 2's centre
      {2, false, false, 90799, 40000, 0x03, 0x03},  // 23,799 away: inside
      {2, false, false, 90800, 40000, 0x03, 0xF2},  // 23,800 away (outside the square): (a & 0x0E) | 0xF0
      {2, false, false, 81400, 59200, 0x03, 0xF2},  // 24,000 away through the square root (14,400, 19,200)
      {2, false, false, 81280, 59030, 0x03, 0x03},  // 23,792.0008 away
      {2, false, false, 77859, 46454, 0x03, 0x03},  // 7,999 from the landing ground, not flying
      {2, false, true, 77859, 46454, 0x03, 0xF2},   // flying: nearer than 8,000 is outside
      {2, false, true, 77859, 46453, 0x03, 0x03},   // 8,000 away
      {2, true, false, 90800, 40000, 0x03, 0xF0},   // the mount first (0x31), then outside: (0x31 & 0x0E) | 0xF0
      {1, false, false, 90800, 40000, 0x03, 0x03},  // world map 1 has no outside
  };
  for (const Case& c : cases) {
    set_map(c.map);
    set_flag(14, c.mount);
    set_flag(12, c.vehicle);
    const int number = c.z / 12288 * 9 + c.x / 12288;
    const std::int32_t base = c.map == 1 ? kWorld1BlockBase : kWorld2BlockBase;
    world_map_state().loaded_blocks.fill(-1);
    load(0, static_cast<std::int16_t>(base + number), kv::test::BuildFlatTerrainBlock(-7, c.attribute));
    GroundRecord r;
    EXPECT_EQ(world_ground_at(bg_, from_whole(Whole{c.x}), from_whole(Whole{c.z}), r).value, -7) << c.x << ", " << c.z;
    EXPECT_EQ(r.attribute, c.expected) << "map " << c.map << " at " << c.x << ", " << c.z;
  }
}

// ---- Coarse grid ----

TEST_F(WorldTerrainTest, CoarseHeightBlendsTheFourGridCorners) {
  std::array<std::uint8_t, 33 * 33> grid{};
  const auto g = [&](int i, int j) -> std::uint8_t& { return grid[static_cast<std::size_t>(j * 33 + i)]; };
  g(2, 3) = 10;
  g(3, 3) = 20;
  g(2, 4) = 30;
  g(3, 4) = 40;
  g(32, 32) = 255;
  g(31, 32) = 255;
  // Cell (10, 10) has four zero corners between higher neighbours.
  g(9, 10) = g(12, 10) = g(10, 9) = g(10, 12) = 200;
  load_block(3, 10, kv::test::BuildTerrainBlock(std::vector<TerrainSubBlock>(16), grid));
  struct Case {
    int x, z;  // units inside block 10 (from its corner)
    std::int32_t height;
  };
  const Case cases[] = {
      {2 * 384, 3 * 384, -100},  // on a grid point: value * 10 upward
      {3 * 384, 4 * 384, -400},
      {2 * 384 + 192, 3 * 384 + 96, -200},      // (288 * 5760 + 96 * 13440) * 10 / 147456
      {2 * 384 + 1, 3 * 384, -100},             // (384 * (10 * 383 + 20)) * 10 / 147456 = 100.26
      {10 * 384 + 200, 10 * 384 + 200, 0},      // all four corners 0
      {31 * 384 + 383, 31 * 384 + 383, -2543},  // the last cell reaches row and column 32: 383 * 255 * 384
  };
  for (const Case& c : cases) {
    EXPECT_EQ(world_coarse_height(bg_, from_whole(Whole{12288 + c.x}), from_whole(Whole{12288 + c.z})).value, c.height) << c.x << ", " << c.z;
  }
  // Block 11 is not loaded.
  EXPECT_EQ(world_coarse_height(bg_, from_whole(Whole{2 * 12288 + 768}), from_whole(Whole{12288 + 1152})).value, 0);
}

// ---- Damaged blocks ----

TEST_F(WorldTerrainTest, FacesReachingOutsideTheirBlockAreSkippedWithOneReport) {
  // Cell 5: the first quad refers to vertex 255 of a cell whose array starts near the slot's end; the second is
  // good. The coarse grid offset lies past the slot.
  std::vector<TerrainSubBlock> cells(16);
  cells[5] =
      cell_with(7, square_vertices(-3072, -3072, 0, 0, -33), kv::test::BuildTerrainQuadGroup7({0, 1, 2, 3}), 0x01);
  cells[5].records[6].insert(cells[5].records[6].begin(), kv::test::BuildTerrainQuadGroup7({0, 1, 255, 3}));
  cells[5].attributes = {0x02, 0x01};
  std::vector<std::uint8_t> block = kv::test::BuildTerrainBlock(cells);
  // Cell 5's vertices move to the last 64 bytes of the slot (vertex 255 would end 2,040 bytes past it).
  const std::size_t array = kWorldBlockBytes - 64;
  block.resize(kWorldBlockBytes, 0);
  for (std::size_t k = 0; k < 4; ++k) {
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(104 + k * 8), 8,
                block.begin() + static_cast<std::ptrdiff_t>(array + k * 8));
  }
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) block[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  put32(40 + 4 * 5, static_cast<std::uint32_t>(array - 104));
  put32(4, 0x7FFFFFF0u);
  load_block(0, 10, block);

  GroundRecord r;
  EXPECT_EQ(world_ground_at(bg_, world(-2000, 1), world(-2000, 1), r).value, -33);
  EXPECT_EQ(r.attribute, 0x01);  // the second quad, with its own attribute
  EXPECT_EQ(runtime::warned_keys().count("world:terrain-face"), 1u);
  // A vertex count that puts the cell headers past the slot: no cell is read.
  put32(0, 0x10000000u);
  load_block(0, 10, block);
  EXPECT_EQ(world_ground_at(bg_, world(-2000, 1), world(-2000, 1), r).value, kNoGround);
  EXPECT_EQ(world_coarse_height(bg_, world(-2000, 1), world(-2000, 1)).value, 0);
  EXPECT_EQ(runtime::warned_keys().count("world:coarse-grid"), 1u);
}

// ---- The tracker's reader ----

TEST_F(WorldTerrainTest, PolygonsMatchTheTrackersTerrainReader) {
  // Cell 0 holds one record of every group (6 and 8 filler) over six vertices; the tracker's reader, centred at
  // (0, 0) with a scale of 1, gives x and -z of each vertex of the drawn groups in the same order.
  std::vector<TerrainSubBlock> cells(16);
  TerrainSubBlock& c = cells[0];
  c.vertices = {{-1, -100, -200}, {-2, 300, -150}, {-3, 50, 400}, {-4, 350, 420}, {-5, -80, 90}, {-6, 10, -10}};
  kv::test::TerrainFace tf;
  tf.vertex = {1, 4, 2, 5};
  c.records[0] = {kv::test::BuildTerrainTriangle(tf)};
  c.records[1] = {kv::test::BuildTerrainTriangleGroup2({3, 0, 5})};
  c.records[2] = {kv::test::BuildTerrainTriangleGroup3({2, 5, 1})};
  c.records[3] = {kv::test::BuildTerrainTriangleGroup4({4, 1, 0})};
  c.records[4] = {kv::test::BuildTerrainQuad(tf)};
  c.records[5] = {std::vector<std::uint8_t>(24, 0)};
  c.records[6] = {kv::test::BuildTerrainQuadGroup7({5, 3, 1, 0})};
  c.records[7] = {std::vector<std::uint8_t>(20, 0)};
  c.records[8] = {kv::test::BuildTerrainQuadGrey(tf, 9)};
  c.records[9] = {kv::test::BuildTerrainTriangle(tf)};
  c.records[10] = {kv::test::BuildTerrainQuad(tf)};
  c.attributes = std::vector<std::uint8_t>(11, 1);
  const std::vector<std::uint8_t> block = kv::test::BuildTerrainBlock(cells);

  std::vector<kv::tools::TerrainPrimitive> tracker;
  kv::tools::append_terrain_primitives(block, 0, 0, kv::tools::WorldWindow{0, 0, 1.0f}, tracker);
  std::vector<std::uint8_t> slot(kWorldBlockBytes, 0);
  std::copy(block.begin(), block.end(), slot.begin());
  TerrainCell cell;
  ASSERT_TRUE(terrain_cell(slot, 0, cell));
  std::size_t next = 0;
  for (int group = 1; group <= kTerrainGroups; ++group) {
    if (group == 6 || group == 8) continue;
    TerrainPolygon poly;
    ASSERT_TRUE(terrain_polygon(slot, cell, group, 0, poly)) << group;
    ASSERT_LT(next, tracker.size());
    const kv::tools::TerrainPrimitive& t = tracker[next++];
    ASSERT_EQ(poly.vertex_count, t.vertex_count) << group;
    EXPECT_EQ(poly.attribute_index, group - 1);
    for (int k = 0; k < poly.vertex_count; ++k) {
      const WorldVertex v = terrain_vertex(slot, poly.vertex[static_cast<std::size_t>(k)]);
      EXPECT_EQ(static_cast<float>(v.x), t.x[k]) << "group " << group << " vertex " << k;
      EXPECT_EQ(static_cast<float>(-v.z), t.y[k]) << "group " << group << " vertex " << k;
    }
  }
  EXPECT_EQ(next, tracker.size());
}

// ---- The coprocessor's outer product ----

TEST(WorldTerrainCross, CrossProductRunsTheOuterProductAndKeepsTheRegisters) {
  psyq::GteState& g = psyq::gte_state();
  psyq::gte_reset(g);
  g.rotation[0][0] = 4096;
  g.rotation[0][1] = 7;
  g.ir1 = 99;
  const psyq::LongVector n = gte_cross_product({3, -2, 5, 0}, {-1, 4, 2, 0});
  // (3, -2, 5) x (-1, 4, 2) = (-2*2 - 5*4, 5*-1 - 3*2, 3*4 - (-2*-1)) = (-24, -11, 10)
  EXPECT_EQ(n.x, -24);
  EXPECT_EQ(n.y, -11);
  EXPECT_EQ(n.z, 10);
  // The largest 16-bit products still fit MAC1 without a shift: 32767 * 32767 - (-32768 * 32767).
  const psyq::LongVector w = gte_cross_product({0, 32767, -32768, 0}, {0, 32767, 32767, 0});
  EXPECT_EQ(w.x, static_cast<std::int32_t>(static_cast<std::uint32_t>(32767u * 32767u + 32768u * 32767u)));
  EXPECT_EQ(g.rotation[0][0], 4096);
  EXPECT_EQ(g.rotation[0][1], 7);
  EXPECT_EQ(g.ir1, 99);
}

}  // namespace
}  // namespace kv::game::field
