// Shared fixtures of the tracker tests: a world map of one textured square and a field map of one sprite.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/ap/json.h"
#include "tests/support/disc_builder.h"
#include "tests/support/tracker_builder.h"
#include "tools/tracker/tracker_world.h"

namespace kv::tools {

/// Colours as the tracker draws them (0xAABBGGRR): the field map fixture's background (8, 16, 24) through 5 bits
/// and back, green and red.
inline constexpr std::uint32_t kFieldFill = 0xFF181008u;
inline constexpr std::uint32_t kGreen = 0xFF00FF00u;
inline constexpr std::uint32_t kRed = 0xFF0000FFu;

/// The colour of pixel (x, y) of a drawn picture.
inline std::uint32_t PixelAt(const Background& b, int x, int y) {
  return b.pixels[static_cast<std::size_t>(y * b.width + x)];
}

/// World 1: an 8-bit texture page at VRAM (512, 0) of index 1, colour table row 480 with entry 1 = red, and
/// one quadrilateral in block (0, 0) covering the whole block.
inline void AddWorldFixture(kv::test::DiscRecipe& fixture, std::uint16_t entry_colour = 0x001F) {
  std::vector<std::uint16_t> table(256, 0);
  table[1] = entry_colour;
  kv::test::ChunkStreamBuilder stream;
  stream.image(1, 512, 0, kv::test::BuildWorldImageData(table, 4, 4, std::vector<std::uint16_t>(16, 0x0101)));
  fixture.entries[kWorld1Container] = kv::test::BuildChunkContainer({{3, stream.bytes()}});
  kv::test::TerrainSubBlock sub;
  sub.vertices = {{10, 6144, -6144}, {10, 6144, 6144}, {10, -6144, -6144}, {10, -6144, 6144}};
  kv::test::TerrainFace face;
  face.tpage = 0x88;  // 8-bit texels, page x 512
  face.clut = static_cast<std::uint16_t>(480 << 6);
  face.rgb = {{{128, 128, 128}, {128, 128, 128}, {128, 128, 128}, {128, 128, 128}}};
  face.vertex = {0, 1, 2, 3};
  sub.records[4].push_back(kv::test::BuildTerrainQuad(face));
  fixture.entries[kWorld1FirstBlock] = kv::test::BuildTerrainBlock({sub});
}

/// The image entry that shows block (0, 0) of world 1 at `size` x `size` pixels.
inline std::string WorldEntryJson(int size, const std::string& path = "images/maps/world_w.png") {
  return R"({"path": ")" + path + R"(", "kind": "world", "world_map": 1, "name": "W", "width": )" +
         std::to_string(size) + R"(, "height": )" + std::to_string(size) + R"(, "x0": 0, "z0": 12288,
           "units_per_pixel": )" +
         std::to_string(12288 / size) + R"(, "dots": [{"x": 2, "y": 2}]})";
}

/// Field map `map`: a 32 x 16 background of colour (8, 16, 24) with one 8 x 8 sprite of green 15-bit texels
/// at (4, 4) from texture slot 0 (VRAM column 512).
inline void AddFieldMapFixture(kv::test::DiscRecipe& fixture, int map, std::uint16_t width = 32, std::uint16_t height = 16) {
  kv::test::BackgroundSpec bg;
  bg.width = width;
  bg.height = height;
  bg.colour = {8, 16, 24};
  bg.attributes.push_back({0, 0, 8, 8, 0, 0, 0, 100});
  kv::test::BackgroundSprite sprite;
  sprite.x = 4;
  sprite.y = 4;
  bg.fixed.push_back(sprite);
  bg.slots[0] = {1, 2};
  kv::test::TexturePage page;
  page.page = 0;
  page.size = 0;
  page.words.assign(64 * 8, 0x03E0);
  fixture.entries[3207 + map] = kv::test::BuildChunkContainer(
      {{0, kv::test::BuildBackgroundSection(kv::test::BuildBackgroundRecord(bg), {page}, {})}});
}

/// A JSON value from text (null on a parse error).
inline kv::game::ap::Json ParseJson(const std::string& text) {
  kv::game::ap::Json value;
  kv::game::ap::Json::parse(text, value, nullptr);
  return value;
}

}  // namespace kv::tools
