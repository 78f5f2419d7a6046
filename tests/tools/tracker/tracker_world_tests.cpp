// Tests of the world-map render: texture memory from the chunk stream, terrain blocks, sorting and errors.
#include <gtest/gtest.h>

#include "tests/tools/tracker/tracker_fixtures.h"
#include "tools/tracker/tracker_raster.h"
#include "tools/tracker/tracker_world.h"

namespace kv::tools {
namespace {

using kv::test::BuildChunkContainer;
using kv::test::ChunkStreamBuilder;

std::uint16_t vram_at(const std::vector<std::uint16_t>& vram, int x, int y) {
  return vram[static_cast<std::size_t>(y) * kVramWidth + x];
}

TEST(TrackerWorld, ChunkStreamFillsTablesAndImages) {
  auto fixture = kv::test::MakeGameDiscRecipe(0, 1);
  std::array<std::uint16_t, 256> colours{};
  colours[3] = 0x1111;
  colours[5] = 0x2222;
  std::vector<std::uint16_t> table_a(256, 0), table_b(256, 0);
  table_a[0] = 0xAAAA;
  table_b[0] = 0xBBBB;
  ChunkStreamBuilder stream;
  stream
      .colour_table(1020, 500, colours)  // wraps at column 1023
      .raw({4, 0})                       // no effect
      .image(1, 600, 10, kv::test::BuildWorldImageData(table_a, 2, 1, {0x0102, 0x0304}))
      .image(1, 0, 0, kv::test::BuildWorldImageData({}, 1, 1, {0x7777}))  // no table: no row
      .image(1, 0, 1, kv::test::BuildWorldImageData(table_b, 0, 0, {}))
      .image(7, 0, 2, kv::test::BuildWorldImageData(table_a, 0, 0, {}))
      .image(2, 0, 3, kv::test::BuildWorldImageData(table_b, 1, 2, {0x5555}));  // second row missing
  fixture.entries[kWorld2Container] = BuildChunkContainer({{1, {1, 2, 3, 4}}, {3, stream.bytes()}});
  auto disc = kv::test::OpenBuiltDisc(fixture);
  std::vector<std::uint16_t> vram;
  std::string error;
  ASSERT_TRUE(load_world_map_vram(disc->archive, 2, vram, error)) << error;
  ASSERT_EQ(vram.size(), kVramWords);
  EXPECT_EQ(vram_at(vram, 1023, 500), 0x1111);
  EXPECT_EQ(vram_at(vram, 1, 500), 0x2222);  // columns wrap at 1024
  EXPECT_EQ(vram_at(vram, 600, 10), 0x0102);
  EXPECT_EQ(vram_at(vram, 601, 10), 0x0304);
  EXPECT_EQ(vram_at(vram, 0, 480), 0xAAAA);
  EXPECT_EQ(vram_at(vram, 0, 481), 0xBBBB);  // the image without a table did not advance the row
  EXPECT_EQ(vram_at(vram, 0, 0), 0x7777);
  EXPECT_EQ(vram_at(vram, 0, 506), 0xAAAA);
  EXPECT_EQ(vram_at(vram, 0, 507), 0xBBBB);
  EXPECT_EQ(vram_at(vram, 0, 3), 0x5555);
  EXPECT_EQ(vram_at(vram, 0, 4), 0);
}

TEST(TrackerWorld, ContainerErrors) {
  const struct {
    const char* name;
    int world;
    std::vector<std::uint8_t> container;
    const char* error;  // empty: succeeds
  } cases[] = {
      {"missing", 1, {}, "world map 1: chunk container not readable"},
      {"no type 3", 2, BuildChunkContainer({{0, {0, 0, 0, 0}}}), "world map 2: no terrain section"},
      {"offset 0", 2, {1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}, "world map 2: no terrain section"},
      {"count 0", 2, {0, 0, 0, 0, 3, 0, 0, 0, 12, 0, 0, 0}, "world map 2: no terrain section"},
      {"short section", 3, BuildChunkContainer({{3, {1, 0}}}), ""},
  };
  for (const auto& c : cases) {
    auto fixture = kv::test::MakeGameDiscRecipe(0, 1);
    const std::uint32_t entry = c.world == 1   ? kWorld1Container
                                : c.world == 2 ? kWorld2Container
                                               : kOtherWorldContainer;
    if (!c.container.empty()) fixture.entries[entry] = c.container;
    auto disc = kv::test::OpenBuiltDisc(fixture);
    std::vector<std::uint16_t> vram;
    std::string error;
    const bool ok = load_world_map_vram(disc->archive, c.world, vram, error);
    EXPECT_EQ(ok, std::string(c.error).empty()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    if (ok) {
      EXPECT_EQ(std::count(vram.begin(), vram.end(), 0), static_cast<long>(kVramWords)) << c.name;
    }
  }
}

TEST(TrackerWorld, RendersQuadAtThreeTimesTheImage) {
  auto fixture = kv::test::MakeGameDiscRecipe(0, 1);
  AddWorldFixture(fixture);
  auto disc = kv::test::OpenBuiltDisc(fixture);
  Background out;
  std::string error;
  ASSERT_TRUE(render_world_map(disc->archive, 1, ParseJson(WorldEntryJson(8)), out, error)) << error;
  EXPECT_EQ(out.width, 24);
  EXPECT_EQ(out.height, 24);
  EXPECT_EQ(out.pixels[0], 0xFF0000FFu);
  EXPECT_EQ(out.pixels[12 * 24 + 12], 0xFF0000FFu);
  EXPECT_EQ(out.pixels[24 * 24 - 1], 0xFF0000FFu);
}

TEST(TrackerWorld, SortsOpaqueByDepthThenSemiTransparent) {
  auto fixture = kv::test::MakeGameDiscRecipe(0, 1);
  std::vector<std::uint16_t> table(256, 0);
  table[1] = 0x001F;           // red
  table[2] = 0x03E0;           // green
  table[3] = 0x8000 | 0x7C00;  // blue, semi-transparent bit
  ChunkStreamBuilder stream;
  // Page at column 512: texels u 0 -> index 1, u 2 -> index 2, u 4 -> index 3 (8-bit).
  stream.image(1, 512, 0, kv::test::BuildWorldImageData(table, 3, 1, {0x0101, 0x0202, 0x0303}));
  fixture.entries[kWorld1Container] = BuildChunkContainer({{3, stream.bytes()}});
  kv::test::TerrainSubBlock sub;
  sub.vertices = {{0, 6144, -6144},   {0, 6144, 6144},   {0, -6144, -6144},   {0, -6144, 6144},
                  {100, 6144, -6144}, {100, 6144, 6144}, {100, -6144, -6144}, {100, -6144, 6144}};
  kv::test::TerrainFace face;
  face.tpage = 0x88 | (1 << 5);  // mode 1 (add)
  face.clut = static_cast<std::uint16_t>(480 << 6);
  face.rgb = {{{128, 128, 128}, {128, 128, 128}, {128, 128, 128}, {128, 128, 128}}};
  // Kind 10 (semi-transparent, blue) comes first in the block but is drawn last.
  face.u = {4, 4, 4, 4};
  face.vertex = {0, 1, 2, 3};
  sub.records[10].push_back(kv::test::BuildTerrainQuad(face));
  // Kind 4 red at height 0 and green at height 100: the greater depth is drawn first, so red ends on top.
  face.u = {0, 0, 0, 0};
  sub.records[4].push_back(kv::test::BuildTerrainQuad(face));
  face.u = {2, 2, 2, 2};
  face.vertex = {4, 5, 6, 7};
  sub.records[4].push_back(kv::test::BuildTerrainQuad(face));
  fixture.entries[kWorld1FirstBlock] = kv::test::BuildTerrainBlock({sub});
  auto disc = kv::test::OpenBuiltDisc(fixture);
  Background out;
  std::string error;
  ASSERT_TRUE(render_world_map(disc->archive, 1, ParseJson(WorldEntryJson(4)), out, error)) << error;
  // Red (31, 0, 0) plus blue (0, 0, 31) added: (31, 0, 31) widened to 255.
  EXPECT_EQ(out.pixels[5], 0xFFFF00FFu);
}

TEST(TrackerWorld, DamagedBlocksAndEmptyWindows) {
  auto fixture = kv::test::MakeGameDiscRecipe(0, 1);
  AddWorldFixture(fixture);
  // A second block whose quad references a vertex past its sub-block: dropped.
  kv::test::TerrainSubBlock sub;
  sub.vertices = {{0, 0, 0}};
  kv::test::TerrainFace face;
  face.vertex = {0, 0, 0, 5};
  sub.records[4].push_back(kv::test::BuildTerrainQuad(face));
  auto block = kv::test::BuildTerrainBlock({sub});
  fixture.entries[kWorld1FirstBlock + 1] = block;
  // A sub-block without vertices whose kind-4 count (100 records) runs past the block's end.
  kv::test::TerrainSubBlock empty;
  empty.records[4].push_back(kv::test::BuildTerrainQuad(face));
  auto runaway = kv::test::BuildTerrainBlock({empty});
  runaway[13 * 8 + 2 + 2 * 4] = 100;
  fixture.entries[kWorld1FirstBlock + 2] = runaway;
  fixture.entries[kWorld1FirstBlock + 3] = {1, 2, 3};
  auto disc = kv::test::OpenBuiltDisc(fixture);
  Background out;
  std::string error;
  // Blocks 1 to 3 of row 0 hold nothing drawable.
  const std::string window = R"({"width": 4, "height": 4, "x0": 13000, "z0": 12000, "units_per_pixel": 6000})";
  EXPECT_FALSE(render_world_map(disc->archive, 1, ParseJson(window), out, error));
  EXPECT_EQ(error, "world map 1: no terrain");
  // A window far away from every block.
  const std::string away = R"({"width": 4, "height": 4, "x0": 900000, "z0": 12000, "units_per_pixel": 100})";
  EXPECT_FALSE(render_world_map(disc->archive, 1, ParseJson(away), out, error));
  EXPECT_EQ(error, "world map 1: no terrain");
}

}  // namespace
}  // namespace kv::tools
