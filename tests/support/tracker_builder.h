// Test fixtures for the tracker maps: chunk containers, world-map chunk streams and terrain blocks, and
// field-map background sections (background record, texture table, texture pages, colour tables).
//
// Typical use:
//   kv::test::BackgroundSpec bg;  bg.width = 32; bg.height = 16;
//   bg.attributes.push_back({...});  bg.fixed.push_back({...});
//   fixture.entries[3207 + 5] = BuildChunkContainer({{0, BuildBackgroundSection(bg, pages, tables)}});
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace kv::test {

/// A chunk container: int32 section count, 8-byte records (type, offset), then the sections back to back.
std::vector<std::uint8_t> BuildChunkContainer(
    const std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>>& sections);

/// Unpacked image data of a world-map image chunk: [0, C, table..., width, height, pixels...] as 16-bit words.
std::vector<std::uint8_t> BuildWorldImageData(const std::vector<std::uint16_t>& table, std::uint16_t width,
                                              std::uint16_t height, const std::vector<std::uint16_t>& pixels);

/// A world-map chunk stream (the terrain section): chunk headers first, the end mark, then their data.
class ChunkStreamBuilder {
 public:
  /// An image chunk of type 1, 2 or 7 whose data is one SLZ block of `unpacked` (see BuildWorldImageData).
  ChunkStreamBuilder& image(std::int32_t type, std::int16_t x, std::uint16_t y,
                            const std::vector<std::uint8_t>& unpacked);
  /// A colour-table chunk (type 6) with its 256 colours.
  ChunkStreamBuilder& colour_table(std::int16_t x, std::uint16_t y, const std::array<std::uint16_t, 256>& colours);
  /// A chunk of another type written as raw 32-bit words.
  ChunkStreamBuilder& raw(const std::vector<std::uint32_t>& words);
  /// A chunk whose header word `offset_word` receives the stream offset of `data`; each position listed in
  /// `relative_offsets` holds a 32-bit offset from the data's start, moved to an offset from the stream's start.
  ChunkStreamBuilder& data_chunk(const std::vector<std::uint32_t>& header, std::size_t offset_word,
                                 const std::vector<std::uint8_t>& data,
                                 const std::vector<std::size_t>& relative_offsets = {});
  /// The stream: headers, a type-0 end chunk, then the data the headers point at.
  [[nodiscard]] std::vector<std::uint8_t> bytes() const;

 private:
  struct Chunk {
    std::vector<std::uint32_t> header;
    std::vector<std::uint8_t> data;  // empty: no data offset to patch
    std::size_t offset_word = 2;     // the header word that receives the data's offset
    std::vector<std::size_t> relative_offsets;
  };
  std::vector<Chunk> chunks_;
};

/// A vertex of a terrain block: height and offsets from the block's centre (x is stored at +0 and +6).
struct TerrainVertex {
  std::int16_t height = 0;
  std::int16_t z = 0;
  std::int16_t x = 0;
};

/// One sub-block: its vertices and its raw primitive records by kind 0-10.
struct TerrainSubBlock {
  std::vector<TerrainVertex> vertices;
  std::array<std::vector<std::vector<std::uint8_t>>, 11> records;
  std::uint16_t adjust = 0;
  /// One attribute byte per record (kinds in order), written before the records; when not empty `adjust`
  /// becomes their count.
  std::vector<std::uint8_t> attributes;
  /// The largest extent of a record around its first vertex (x, z).
  std::int16_t margin_x = 0;
  std::int16_t margin_z = 0;
};

/// A terrain block of up to 16 sub-blocks (missing ones empty); each sub-block's vertex array offset (+40) is
/// written in bytes from the vertex table, its vertices following the previous sub-block's.
std::vector<std::uint8_t> BuildTerrainBlock(const std::vector<TerrainSubBlock>& subs);
/// The same with the 33 x 33 coarse height grid appended (its offset at +4).
std::vector<std::uint8_t> BuildTerrainBlock(const std::vector<TerrainSubBlock>& subs,
                                            const std::array<std::uint8_t, 33 * 33>& coarse_grid);

/// Texture coordinates, colour and vertex references of one terrain record.
struct TerrainFace {
  std::array<std::uint8_t, 4> u{};
  std::array<std::uint8_t, 4> v{};
  std::array<std::array<std::uint8_t, 3>, 4> rgb{};
  std::uint16_t clut = 0;
  std::uint8_t tpage = 0;
  std::array<std::uint16_t, 4> vertex{};  // vertex indices within the sub-block
};

/// A 24-byte record of kind 0 or 9 (triangle, RGB per vertex).
std::vector<std::uint8_t> BuildTerrainTriangle(const TerrainFace& face);
/// A 32-byte record of kind 4 or 10 (quadrilateral, RGB per vertex).
std::vector<std::uint8_t> BuildTerrainQuad(const TerrainFace& face);
/// A 16-byte record of kind 8 (quadrilateral, one grey, byte vertex references).
std::vector<std::uint8_t> BuildTerrainQuadGrey(const TerrainFace& face, std::uint8_t grey);

/// One attribute entry of a background record.
struct BackgroundAttribute {
  std::uint8_t u = 0, v = 0, w = 0, h = 0, flags = 0, table_x16 = 0, table_row = 0, scale = 100;
};

/// One sprite record of a background record; visible at every scroll position by default.
struct BackgroundSprite {
  std::int16_t x = 0, y = 0;
  std::uint16_t attribute = 0;
  std::uint8_t slot = 0;
  std::uint8_t layer = 0;
  std::int16_t cell = -1;
  std::int16_t colour = -1;
  std::int16_t left = -32768, right = 32767, top = -32768, bottom = 32767;
};

/// One scroll layer.
struct BackgroundScrollLayer {
  std::uint8_t id = 0;
  std::int16_t base_x = 0, base_y = 0, rate_x = 100, rate_y = 100;
};

/// One wrap window: content that moves and wraps inside inclusive bounds.
struct BackgroundWrapWindow {
  std::uint8_t id = 0;
  std::uint8_t mode_x = 0, mode_y = 0;  // 0 moves every frame, else one pixel per |speed| frames
  std::int32_t speed_x = 0, speed_y = 0;
  std::int16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::int16_t offset_x = 0, offset_y = 0;
};

/// One frame of an animated cell.
struct BackgroundCellFrame {
  std::uint16_t attribute = 0;
  std::uint16_t duration = 1;
  std::array<std::uint8_t, 3> colour{128, 128, 128};
  std::uint8_t slot = 0;  // texture slot
  std::int16_t dx = 0, dy = 0;
};

/// An animated cell: flags, id and up to 12 frames; `frame_count` (when not -1) replaces the stored count.
struct BackgroundCell {
  std::uint8_t flags = 0;
  std::int8_t id = 0;
  std::uint16_t timer = 0;
  std::vector<BackgroundCellFrame> frames;
  int frame_count = -1;
};

/// The 160-byte cell record; its live head shows frame 0.
std::array<std::uint8_t, 160> BuildBackgroundCell(const BackgroundCell& cell);

/// One frame of a colour cycle.
struct BackgroundColourFrame {
  std::uint16_t duration = 1;
  std::array<std::uint8_t, 3> colour{128, 128, 128};
};

/// A colour cycle: up to 24 frames; `frame_count` (when not -1) replaces the stored count.
struct BackgroundColourCycle {
  bool ping_pong = false;
  std::uint16_t timer = 0;
  std::vector<BackgroundColourFrame> frames;
  int frame_count = -1;
};

/// The 332-byte colour-cycle record; its current colour is frame 0's.
std::array<std::uint8_t, 332> BuildBackgroundColourCycle(const BackgroundColourCycle& cycle);

/// What a background record holds.
struct BackgroundSpec {
  std::uint16_t width = 0, height = 0;
  /// Map position of the background's top-left corner.
  std::int32_t origin_x = 0, origin_y = 0;
  std::array<std::uint8_t, 3> colour{};
  std::uint16_t reference_width = 320, reference_height = 240;
  std::vector<BackgroundAttribute> attributes;
  std::vector<BackgroundSprite> fixed;
  std::vector<BackgroundSprite> layered;
  std::vector<std::array<std::uint8_t, 160>> cells;
  std::vector<std::array<std::uint8_t, 332>> colours;
  std::vector<BackgroundScrollLayer> layers;
  /// Window pieces (after the layered ones; `layer` names the window) and the wrap windows.
  std::vector<BackgroundSprite> windowed;
  std::vector<BackgroundWrapWindow> windows;
  /// Texture slots: (in use, depth) per slot 0-15.
  std::array<std::pair<std::uint8_t, std::uint8_t>, 16> slots{};
  /// The record is padded to at least this many bytes.
  std::size_t min_size = 300;
};

/// The unpacked background record.
std::vector<std::uint8_t> BuildBackgroundRecord(const BackgroundSpec& fixture);

/// One texture page: its page byte P, size byte Z, words (row after row) and the packing of its SLZ block.
struct TexturePage {
  std::uint8_t page = 8;
  std::uint8_t size = 0;
  std::vector<std::uint16_t> words;
  std::uint8_t slz_type = 2;  // stored (0) blocks build fastest for sections of many pages
};

/// One colour-table record: kind and 256 colours.
struct ColourTableRecord {
  std::uint8_t kind = 2;
  std::array<std::uint16_t, 256> colours{};
};

/// The background section: SLZ blocks of the record, the texture table, the pages and the colour tables.
std::vector<std::uint8_t> BuildBackgroundSection(const std::vector<std::uint8_t>& record,
                                                 const std::vector<TexturePage>& pages,
                                                 const std::vector<ColourTableRecord>& tables);

}  // namespace kv::test
