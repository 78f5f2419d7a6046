// Test fixtures for the world maps: world sections (textures, palettes, animated-texture tracks, the curvature
// table, the first terrain blocks), terrain blocks with cells, attributes, margins and the coarse height grid,
// the world data entry with the party's world sprites, and whole world-map fixture discs.
//
// Typical use:
//   kv::test::WorldDiscOptions world;                      // flat walkable ground on every block of map 1
//   world.section.anim_track(320, 0, {{4, 0, 0, 16, 16}});
//   kv::test::FieldDiscOptions options = kv::test::MakeWorldDiscOptions(world);
//   auto files = kv::test::MakeFieldDisc(options, dir.path());  // korvane --map 1
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "tests/support/field/field_builder.h"
#include "tests/support/tracker_builder.h"

namespace kv::test {

// ---- World sections ----

/// One frame of an animated-texture track: its time and source rectangle corners.
struct WorldAnimFrameRecipe {
  std::int32_t time = 1;
  std::int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

/// A world section (section 3 of a world map's entry): a chunk stream read from its start.
class WorldSectionBuilder {
 public:
  /// A texture chunk (tag 1, 2 or 7) whose SLZ block unpacks to `unpacked` (see BuildWorldTexture).
  WorldSectionBuilder& texture(std::int32_t tag, std::int16_t x, std::int16_t y,
                               const std::vector<std::uint8_t>& unpacked);
  /// A palette chunk (tag 6): 256 colours at its offset + 20.
  WorldSectionBuilder& palette(std::int16_t x, std::int16_t y, const std::array<std::uint16_t, 256>& colours);
  /// An animated-texture track (tag 3) to VRAM (dest_x, dest_y) with its frames, ended by a 0 word.
  WorldSectionBuilder& anim_track(std::int16_t dest_x, std::int16_t dest_y,
                                  const std::vector<WorldAnimFrameRecipe>& frames);
  /// The curvature table (tag 4) as one SLZ block of `table`.
  WorldSectionBuilder& curve_table(const std::vector<std::uint8_t>& table);
  /// The first terrain blocks (tag 5): pairs {block number, SLZ block of the unpacked terrain block}, ended by
  /// block number -1.
  WorldSectionBuilder& first_blocks(const std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>>& blocks);
  /// Raw words of any chunk (an unknown tag, a damaged header).
  WorldSectionBuilder& raw(const std::vector<std::uint32_t>& words);
  /// The stream: headers (tracks inline), the end tag 0, then the data the headers point at.
  [[nodiscard]] std::vector<std::uint8_t> bytes() const;

 private:
  ChunkStreamBuilder stream_;
};

/// An unpacked texture block: u16 flags (colour mode in bits 0-1), u16 n, n colours, u16 width (16-bit units),
/// u16 height, pixels (16-bit words).
std::vector<std::uint8_t> BuildWorldTexture(std::uint16_t flags, const std::vector<std::uint16_t>& colours,
                                            std::uint16_t width, std::uint16_t height,
                                            const std::vector<std::uint16_t>& pixels);

/// A flat curvature table (every entry s 0, c 4096) of `entries` 4-byte entries.
std::vector<std::uint8_t> BuildFlatCurveTable(int entries = 1024);

// ---- Terrain blocks ----

/// Attribute bits of a terrain polygon: bit 0 walkable, bits 1-2 sink hints, bits 4-7 the terrain kind.
inline constexpr std::uint8_t kTerrainWalkable = 0x01;

/// A terrain block where each of the 16 cells is one flat quad of group 7 (grey levels) at `height` (negative
/// is up) with the attribute `attribute`, and the coarse grid holds `coarse` everywhere. `cell_attributes`
/// overrides the attribute per cell (row * 4 + column) when given. Built through BuildTerrainBlock, so each
/// cell's vertex-array offset (+40) is in bytes from the vertex table (cell c's four vertices at 32 c).
std::vector<std::uint8_t> BuildFlatTerrainBlock(std::int16_t height, std::uint8_t attribute = kTerrainWalkable,
                                                std::uint8_t coarse = 0,
                                                const std::map<int, std::uint8_t>& cell_attributes = {});

/// A 20-byte group-7 quad record (grey levels, byte vertex indexes a, b, c, d).
std::vector<std::uint8_t> BuildTerrainQuadGroup7(const std::array<std::uint8_t, 4>& vertex, std::uint8_t grey = 128);

// ---- World entries ----

/// One world entry: centre x, z (units) and the twelve values d0..d11.
struct WorldEntryRecipe {
  std::int32_t x = 0, z = 0;
  std::array<std::int16_t, 12> d{};
};

/// A saved world-entry list in the handoff-block-16 layout: i32 total size, i32 count, 32-byte entries.
/// `count` overrides the count word (the entries written stay as given).
std::vector<std::uint8_t> BuildWorldEntryList(const std::vector<WorldEntryRecipe>& entries,
                                              std::optional<std::int32_t> count = std::nullopt);

// ---- World data and discs ----

/// The archive entries of world map 1: the map entry of block cell c is 4116 + c, the world data 4188, the
/// terrain block (column, row) 4052 + row * 9 + column.
inline constexpr std::uint32_t kWorld1MapEntryBase = 4116;
inline constexpr std::uint32_t kWorld1DataEntry = 4188;
inline constexpr std::uint32_t kWorld1BlockEntryBase = 4052;

/// The world data entry: s32 offset of the party sprite table, s32 music begin and end, then the table of 14 i32
/// offsets of sprite packs (relative to the table) and the packs, then the music bytes.
std::vector<std::uint8_t> BuildWorldDataEntry(const std::vector<std::vector<std::uint8_t>>& packs,
                                              const std::vector<std::uint8_t>& music = {});

/// The archive entries of world map 2: the map entry of block cell c is 4255 + c, the world data 4325, the terrain
/// block (column, row) 4192 + row * 9 + column.
inline constexpr std::uint32_t kWorld2MapEntryBase = 4255;
inline constexpr std::uint32_t kWorld2DataEntry = 4325;
inline constexpr std::uint32_t kWorld2BlockEntryBase = 4192;

/// A whole world-map fixture: the world section of the map entries, the terrain block entries and the world data.
struct WorldDiscOptions {
  FieldDiscOptions field;  // the rest of the disc
  /// The world map the entries are written for: 1 (korvane --map 1) or 2 (--map 2).
  int map = 1;
  WorldSectionBuilder section;
  /// Terrain block entries by block number (row * 9 + column); blocks not listed get `default_block`.
  std::map<int, std::vector<std::uint8_t>> blocks;
  std::optional<std::vector<std::uint8_t>> default_block = BuildFlatTerrainBlock(0);
  /// The map script of the world map entries (none: an empty script that returns).
  std::optional<ScriptBuilder> script;
};

/// The field disc options of a world-map fixture: every map entry of the world map (4116-4187 for map 1, 4255-4317
/// for map 2) carries the world section and the script; the terrain block entries and the world data entry are
/// added.
[[nodiscard]] FieldDiscOptions MakeWorldDiscOptions(const WorldDiscOptions& world);

// ---- Camera fixtures (world camera) ----

/// A globe curvature table of `entries` entries after the 2,048 leading bytes (which the camera never reads):
/// entry k holds s = round(4096 sin(4k / 16384)) and c = round(4096 cos(4k / 16384)), the sine and cosine of the
/// arc angle of a distance of 4k units on a globe of radius 16,384.
std::vector<std::uint8_t> BuildGlobeCurveTable(int entries = 1024);

/// The world-map program image (archive entry 3102, based at 0x8007E000) with its camera-mode priority bytes
/// (one per mode from 0x8008F42B); `priorities` maps mode -> priority, every other byte 0.
std::vector<std::uint8_t> BuildWorldProgramImage(const std::map<int, std::uint8_t>& priorities);

// ---- Terrain polygons of groups 2-4 (world terrain) ----

/// A 20-byte group-2 triangle (grey levels; 16-bit references, vertex index * 4: a at +16, b at +10, c at +18).
std::vector<std::uint8_t> BuildTerrainTriangleGroup2(const std::array<std::uint8_t, 3>& vertex,
                                                     std::uint8_t grey = 128);
/// A 16-byte group-3 triangle (grey levels; byte vertex indexes: a at +10, b at +7, c at +11).
std::vector<std::uint8_t> BuildTerrainTriangleGroup3(const std::array<std::uint8_t, 3>& vertex,
                                                     std::uint8_t grey = 128);
/// A 16-byte group-4 flat triangle (one grey level at +7; 16-bit references: a at +12, b at +10, c at +14).
std::vector<std::uint8_t> BuildTerrainTriangleGroup4(const std::array<std::uint8_t, 3>& vertex,
                                                     std::uint8_t grey = 128);

// ---- Controller fixtures (leader and vehicle controller) ----

/// A terrain block whose ground rises (or falls) along x: the corners of cell column i (0-4 from the block's
/// low-x edge) stand at height base + i x step (negative is up), so every cell is one planar group-7 quad with
/// `attribute` (`cell_attributes` overrides it per cell, row * 4 + column); the coarse grid is 0.
std::vector<std::uint8_t> BuildRampTerrainBlock(std::int16_t base, std::int16_t step,
                                                std::uint8_t attribute = kTerrainWalkable,
                                                const std::map<int, std::uint8_t>& cell_attributes = {});

/// The field program image's encounter-area grids: the signed area byte of block (column, row) on world map 1
/// (`world1`) or on the other world maps.
void PutWorldAreaByte(FieldProgramImage& image, bool world1, int column, int row, std::int8_t value);
/// A finer 3 x 3 area grid for the negative area byte -index: `cells[row * 3 + column]` is the area of the third
/// of a block at (column, row) counted from the block's low x and low z; the grid is placed in the image and its
/// address stored in entry `index` of the grid table.
void PutWorldAreaCells(FieldProgramImage& image, bool world1, int index, const std::array<std::int8_t, 9>& cells);

// ---- Vehicle models (world actors) ----

/// One face of a vehicle model in one of the drawn sections: 2 (lit, colour word and normals), 6 (lit
/// textured), 14 (vertex colours) or 16 (vertex colours, textured). `semi` sets bit 0 of the first vertex's pad
/// (sections 2, 6 and 16).
struct ModelFaceRecipe {
  int section = 2;
  std::array<std::array<std::int16_t, 3>, 3> vertices{};
  std::array<std::array<std::int16_t, 3>, 3> normals{};
  std::uint32_t colour = 0;                // section 2
  std::array<std::uint32_t, 3> colours{};  // sections 14 and 16
  bool semi = false;
  std::uint16_t uv0 = 0, uv1 = 0, uv2 = 0;  // sections 6 and 16
  std::int16_t clut_offset = 0;
  std::uint16_t page_offset = 0;
};

/// One object of a vehicle model: its faces, and zero-filled records for the sections that are not drawn
/// (section number -> record count).
struct ModelObjectRecipe {
  std::vector<ModelFaceRecipe> faces;
  std::map<int, std::uint32_t> filler;
};

/// Unpacked vehicle model data: u32 object count, then per object the twenty sections (u32 count and records;
/// section 1 with an 8-byte head whose second word is the count).
std::vector<std::uint8_t> BuildVehicleModelData(const std::vector<ModelObjectRecipe>& objects);

/// An unpacked vehicle model texture block: i16 mode, u16 image index i, 256 palette colours, then at 16-bit
/// word 2 + i the image header (width in 16-bit units, height) and the pixels; zero-padded to 520 bytes.
std::vector<std::uint8_t> BuildVehicleModelTexture(std::int16_t mode, const std::array<std::uint16_t, 256>& palette,
                                                   std::uint16_t width_units, std::uint16_t height,
                                                   const std::vector<std::uint16_t>& pixels);

/// One record of a model entry: its kind (5 model data, 1 texture, 9 sprite pack) and the bytes at its offset
/// (already packed: an SLZ block for kinds 5 and 1, a packed sprite pack for kind 9).
struct ModelEntryBlock {
  std::uint32_t kind = 5;
  std::vector<std::uint8_t> bytes;
};

/// A vehicle model entry (4322-4324): the 8-byte records {kind, offset}, a kind-0 end record, then the blocks.
std::vector<std::uint8_t> BuildVehicleModelEntry(const std::vector<ModelEntryBlock>& blocks);

}  // namespace kv::test
