// World-map images: texture memory from the chunk container, terrain blocks to primitives, sort and fill.
#include "tools/tracker/tracker_world.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "disc/archive.h"
#include "disc/slz.h"
#include "game/ap/json.h"
#include "runtime/base/bytes.h"
#include "runtime/base/memory_hint.h"
#include "tools/tracker/tracker_container.h"
#include "tools/tracker/tracker_json.h"
#include "tools/tracker/tracker_raster.h"

namespace kv::tools {

namespace {

using kv::runtime::load_u16le;
using kv::runtime::load_u32le;
using kv::runtime::load_u8;

// Turns a world map's archive data into a finished top-down picture in two stages. A chunk stream
// is unpacked into a 1024 x 512 image of 16-bit words that holds texture pages and colour tables,
// then terrain blocks are decoded into triangles and quads that sample it. render_world_map drives
// both: it fills the VRAM image first, gathers primitives from the blocks that touch the window,
// sorts them across the whole picture and rasterises them in that order. The two decoding steps
// work on plain byte spans and skip or stop at damaged data instead of reporting an error.
constexpr std::int32_t kTerrainSectionType = 3;
// Type 1 images that carry a colour table take rows upward from here in stream order. Types 2 and
// 7 have one fixed row each, so a later table of the same type replaces the earlier one.
constexpr int kFirstTableRow = 480;
constexpr int kType2TableRow = 507;
constexpr int kType7TableRow = 506;
// An image's unpacked data is padded to this many bytes: room for a full colour table and the header.
constexpr std::size_t kImageMinBytes = 524;
// A colour-table chunk's 256 colours lie this far past its offset.
constexpr std::int64_t kColourTableDataOffset = 20;
constexpr std::int64_t kColourTableBytes = 512;

// Terrain block layout.
constexpr std::size_t kBlockMinBytes = 104;
// The header parts adjoin: 16 two-byte vertex counts fill bytes 8 to 39, 16 four-byte vertex
// starts fill 40 to 103, and the vertex table follows at 104.
constexpr std::size_t kSubBlockCountsOffset = 8;
constexpr std::size_t kSubBlockStartsOffset = 40;
constexpr std::size_t kVertexTableOffset = 104;
constexpr int kSubBlocks = 16;
constexpr int kPrimitiveKinds = 11;
// These offsets count from the end of the vertex table. 16 tables of 32 bytes fill 0 to 511, 16
// four-byte record offsets start at 512, and the records are measured from 640.
constexpr std::int64_t kSubBlockTableBytes = 32;
constexpr std::int64_t kRecordOffsetsOffset = 512;
constexpr std::int64_t kRecordsOffset = 640;

// A read that yields no value gives 0, and the sign is kept, so callers must reject negative
// offsets before converting them to an unsigned position.
std::int32_t s32(std::span<const std::uint8_t> data, std::size_t offset) {
  return static_cast<std::int32_t>(load_u32le(data, offset).value_or(0));
}
std::int16_t s16(std::span<const std::uint8_t> data, std::size_t offset) {
  return static_cast<std::int16_t>(load_u16le(data, offset).value_or(0));
}

// Any world number other than 1 or 2 selects the third pair, so an unknown number is not an error
// here.
void container_entries(int world, std::uint32_t& container, std::uint32_t& first_block) {
  if (world == 1) {
    container = kWorld1Container;
    first_block = kWorld1FirstBlock;
  } else if (world == 2) {
    container = kWorld2Container;
    first_block = kWorld2FirstBlock;
  } else {
    container = kOtherWorldContainer;
    first_block = kOtherWorldFirstBlock;
  }
}

// Unpacks an image chunk's data and places its colour table and pixels. Returns whether it had a table.
bool place_image(std::span<const std::uint8_t> section, std::int64_t offset, int x, int y, int table_row,
                 std::vector<std::uint16_t>& vram, bool& had_table) {
  // The table flag goes out through this parameter and is cleared first, so it is false after a
  // failed unpack as well. The return value is false only when unpacking fails.
  had_table = false;
  auto unpacked = kv::disc::slz_load_entry(section.subspan(static_cast<std::size_t>(offset)), 0, 0);
  if (!unpacked) return false;
  if (unpacked->size() < kImageMinBytes) unpacked->resize(kImageMinBytes, 0);
  const std::span<const std::uint8_t> bytes(*unpacked);
  const std::size_t words = bytes.size() / 2;
  const auto word = [&](std::size_t i) -> std::uint16_t { return load_u16le(bytes, i * 2).value_or(0); };
  // The second word is the colour table's size in words and 0 means no table. It only serves to
  // find the image header: with 256, the colours are words 2 to 257, the width is word 258, the
  // height word 259 and the pixels start at word 260. The copy below takes 256 colours whatever
  // the size says.
  const std::size_t table_size = word(1);
  std::size_t header = 2;
  if (table_size != 0) {
    had_table = true;
    for (int k = 0; k < 256; ++k) put_vram(vram, k, table_row, word(2 + static_cast<std::size_t>(k)));
    header = table_size + 2;
  }
  // Data that ends before the width and height still counts as a success, because a colour table
  // may already have been placed.
  if (header + 1 >= words) return true;
  const std::size_t width = word(header);
  const std::size_t height = word(header + 1);
  if (width == 0 || height == 0) return true;
  // Rows are walked only while their first word is inside the data, so the loop is bounded by the data.
  for (std::size_t r = 0; r < height; ++r) {
    const std::size_t row_start = header + 2 + r * width;
    if (row_start >= words) break;
    // The second condition cuts a last row that the data only partly covers; the words that exist
    // are still placed.
    for (std::size_t k = 0; k < width && row_start + k < words; ++k) {
      put_vram(vram, x + static_cast<int>(k), y + static_cast<int>(r), word(row_start + k));
    }
  }
  return true;
}

// One primitive kind's record shape.
struct KindShape {
  // Bytes per record. Kinds that are not drawn need it too, because the reader steps over their
  // records to reach the next kind.
  int size;
  int vertices;    // 0: not drawn
  bool rgb;        // per-vertex RGB at colour[]; otherwise grey
  bool one_grey;   // one grey byte at colour[0] for every vertex
  bool byte_refs;  // vertex references are bytes x 4, else 16-bit values
  bool semi;
  // Byte offset of the texture page inside the record; the numbers in the fields below are byte
  // offsets too.
  int tpage;
  int colour[4];
  // Triangles hold -1 for the fourth vertex, so these two may be read only when the kind has four
  // vertices.
  int u2, v2, u3, v3;
  int refs[4];
};

// The row index is the kind number, in the order in which a block stores its counts and records,
// so rows must not be reordered or removed. The last two rows repeat rows 0 and 4 with
// semi-transparency switched on.
constexpr KindShape kKinds[kPrimitiveKinds] = {
    {24, 3, true, false, false, false, 19, {8, 12, 16, 0}, 11, 15, -1, -1, {20, 22, 6, 0}},
    {20, 3, false, false, false, false, 6, {12, 13, 14, 0}, 8, 9, -1, -1, {16, 10, 18, 0}},
    {16, 3, false, false, true, false, 6, {12, 13, 14, 0}, 8, 9, -1, -1, {10, 7, 11, 0}},
    {16, 3, false, true, false, false, 6, {7, 7, 7, 0}, 8, 9, -1, -1, {12, 10, 14, 0}},
    {32, 4, true, false, false, false, 6, {8, 12, 16, 20}, 11, 15, 19, 23, {24, 26, 28, 30}},
    {24, 0, false, false, false, false, 0, {0, 0, 0, 0}, 0, 0, 0, 0, {0, 0, 0, 0}},
    {20, 4, false, false, true, false, 6, {12, 13, 14, 15}, 8, 9, 10, 11, {16, 17, 18, 19}},
    {20, 0, false, false, false, false, 0, {0, 0, 0, 0}, 0, 0, 0, 0, {0, 0, 0, 0}},
    {16, 4, false, true, true, false, 6, {7, 7, 7, 7}, 8, 9, 10, 11, {12, 13, 14, 15}},
    {24, 3, true, false, false, true, 19, {8, 12, 16, 0}, 11, 15, -1, -1, {20, 22, 6, 0}},
    {32, 4, true, false, false, true, 6, {8, 12, 16, 20}, 11, 15, 19, 23, {24, 26, 28, 30}},
};

}  // namespace

void append_terrain_primitives(std::span<const std::uint8_t> block, std::int64_t centre_x, std::int64_t centre_z,
                               const WorldWindow& window, std::vector<TerrainPrimitive>& out) {
  const auto size = static_cast<std::int64_t>(block.size());
  if (block.size() < kBlockMinBytes) return;
  const std::int64_t n = s32(block, 0);
  if (n < 0) return;
  // Skips the 104-byte header and n vertices of 8 bytes: n = 100 gives (100 + 13) * 8 = 904.
  const std::int64_t base = (n + 13) * 8;
  // Once this holds, the count tables and record offsets of all 16 sub-blocks lie inside the
  // block; only records and vertices need further checks.
  if (base + kRecordsOffset > size) return;
  for (int s = 0; s < kSubBlocks; ++s) {
    const std::int64_t vertex_count = load_u16le(block, kSubBlockCountsOffset + 2 * s).value_or(0);
    // The sub-block's vertices start this many bytes into the vertex table.
    const std::int64_t vertex_start = s32(block, kSubBlockStartsOffset + 4 * static_cast<std::size_t>(s));
    const auto table = static_cast<std::size_t>(base + kSubBlockTableBytes * s);
    // Clearing the low two bits rounds the adjustment down to a multiple of 4, so 7 becomes 4.
    const std::int64_t adjust = load_u16le(block, table).value_or(0) & ~3;
    const std::int64_t record_offset = s32(block, static_cast<std::size_t>(base + kRecordOffsetsOffset + 4 * s));
    std::int64_t position = base + kRecordsOffset + record_offset + adjust;
    // A record table that would start before the block holds nothing we can read: this sub-block ends.
    if (position < 0) continue;
    for (int kind = 0; kind < kPrimitiveKinds; ++kind) {
      const KindShape& shape = kKinds[kind];
      // Counts follow the adjustment word, one per kind. Records of successive kinds lie back to
      // back, so the position carries over from one kind to the next and is never reset within a
      // sub-block.
      const int count = load_u16le(block, table + 2 + 2 * static_cast<std::size_t>(kind)).value_or(0);
      for (int r = 0; r < count; ++r) {
        // Primitives appended so far stay in the list, but the remaining sub-blocks are not read
        // either.
        if (position + shape.size > size) return;  // a record past the end ends this block
        const auto rec = block.subspan(static_cast<std::size_t>(position), static_cast<std::size_t>(shape.size));
        // Advances before any skip below, so an undrawn or dropped record cannot shift the ones
        // after it.
        position += shape.size;
        if (shape.vertices == 0) continue;
        const auto byte = [&](int at) -> std::uint8_t {
          return load_u8(rec, static_cast<std::size_t>(at)).value_or(0);
        };
        TerrainPrimitive p;
        p.vertex_count = shape.vertices;
        p.u[0] = byte(0);
        p.v[0] = byte(1);
        p.clut = load_u16le(rec, 2).value_or(0);
        p.u[1] = byte(4);
        p.v[1] = byte(5);
        p.u[2] = byte(shape.u2);
        p.v[2] = byte(shape.v2);
        if (shape.vertices == 4) {
          p.u[3] = byte(shape.u3);
          p.v[3] = byte(shape.v3);
        }
        // Only one byte is read, so the rasteriser's two-bit depth field, which starts at bit 7,
        // can come out only as 0 or 1.
        p.tpage = byte(shape.tpage);
        p.semi_transparent = shape.semi;
        for (int k = 0; k < shape.vertices; ++k) {
          if (shape.rgb) {
            p.colour[k] = {byte(shape.colour[k]), byte(shape.colour[k] + 1), byte(shape.colour[k] + 2)};
          } else {
            const std::uint8_t grey = byte(shape.colour[k]);
            p.colour[k] = {grey, grey, grey};
          }
        }
        bool dropped = false;
        std::int64_t height_sum = 0;
        for (int k = 0; k < shape.vertices && !dropped; ++k) {
          // Both forms end as a multiple of 4 that is divided again below: byte 5 becomes 20 and a
          // 16-bit 20 stays 20, and each selects vertex 5, which lies 40 bytes into the
          // sub-block's vertices.
          const std::int64_t ref = shape.byte_refs ? std::int64_t{byte(shape.refs[k])} * 4
                                                   : std::int64_t{load_u16le(rec, shape.refs[k]).value_or(0)};
          const std::int64_t index = ref / 4;
          const std::int64_t at = static_cast<std::int64_t>(kVertexTableOffset) + vertex_start + index * 8;
          // The index must be within this sub-block's own count, and all 8 bytes of the vertex
          // must lie in the block. The start is signed, so the address can also be negative.
          if (index >= vertex_count || at < 0 || at + 8 > size) {
            dropped = true;
            break;
          }
          const auto vat = static_cast<std::size_t>(at);
          height_sum += s16(block, vat + 2);
          const std::int64_t world_z = centre_z + s16(block, vat + 4);
          const std::int64_t world_x = centre_x + s16(block, vat + 6);
          p.x[k] = static_cast<float>(world_x - window.x0) * window.scale;
          // World z grows towards the top of the picture while image rows grow downwards, hence
          // the reversed subtraction: z0 is the top edge.
          p.y[k] = static_cast<float>(window.z0 - world_z) * window.scale;
        }
        if (dropped) continue;
        // The mean of the vertices' height values becomes the sort key for the whole primitive.
        p.depth = static_cast<float>(height_sum) / static_cast<float>(shape.vertices);
        out.push_back(p);
      }
    }
  }
}

void place_world_chunks(std::span<const std::uint8_t> section, std::vector<std::uint16_t>& vram) {
  // A vector of the right size is cleared in place: no new megabyte for a caller that places stream after stream.
  if (vram.size() == kVramWords) {
    std::memset(vram.data(), 0, kVramWords * sizeof(std::uint16_t));
  } else {
    vram.assign(kVramWords, 0);
  }
  const auto section_size = static_cast<std::int64_t>(section.size());
  int next_table_row = kFirstTableRow;
  std::int64_t position = 0;
  while (position + 4 <= section_size) {
    const std::int32_t type = s32(section, static_cast<std::size_t>(position));
    // Zero or an unknown type ends the stream, since the size of such a chunk cannot be known.
    if (type <= 0 || type > 7) break;
    std::int64_t chunk_size = 0;
    if (type == 3) {
      // A list of 12-byte records ending with the first whose third word is 0 (the chunk itself first).
      std::int64_t at = position;
      bool ended = false;
      while (at + 12 <= section_size) {
        // The chunk's own third word is tested first, so a chunk with 0 there is a list of just 12
        // bytes.
        const std::uint32_t third = load_u32le(section, static_cast<std::size_t>(at + 8)).value_or(0);
        at += 12;
        if (third == 0) {
          ended = true;
          break;
        }
      }
      // Without an end record the next chunk cannot be located, so the walk stops; what was placed
      // before stays.
      if (!ended) break;
      chunk_size = at - position;
    } else if (type == 4 || type == 5) {
      chunk_size = 8;
    } else {
      chunk_size = 12;
    }
    // Guarantees that the fields at 4 to 11 of the image and table chunks below are inside the
    // section.
    if (position + chunk_size > section_size) break;
    if (type == 1 || type == 2 || type == 6 || type == 7) {
      const auto p = static_cast<std::size_t>(position);
      const int x = s16(section, p + 4);
      const int y = load_u16le(section, p + 6).value_or(0);
      // Counted from the start of the section, not from the chunk.
      const std::int64_t data_offset = s32(section, p + 8);
      // Type 6 is a bare table copied without unpacking to the chunk's own x and y. It is placed
      // only if all 532 bytes, 20 of lead and 512 of colours, are present.
      if (type == 6) {
        if (data_offset >= 0 && data_offset + kColourTableDataOffset + kColourTableBytes <= section_size) {
          for (int k = 0; k < 256; ++k) {
            const auto at = static_cast<std::size_t>(data_offset + kColourTableDataOffset + 2 * k);
            put_vram(vram, x + k, y, load_u16le(section, at).value_or(0));
          }
        }
      } else if (data_offset >= 0 && data_offset < section_size) {
        const int row = type == 1 ? next_table_row : (type == 2 ? kType2TableRow : kType7TableRow);
        bool had_table = false;
        place_image(section, data_offset, x, y, row, vram, had_table);
        // An image without a table, or one that fails to unpack, uses up no row, so the next type
        // 1 table still gets the row it would have had.
        if (type == 1 && had_table) ++next_table_row;
      }
    }
    // A chunk whose data was refused is still stepped over. The step is at least 8 bytes, so the
    // loop must end.
    position += chunk_size;
  }
}

bool load_world_map_vram(const kv::disc::Archive& archive, int world, std::vector<std::uint16_t>& vram,
                         std::string& error) {
  std::uint32_t container = 0, first_block = 0;
  container_entries(world, container, first_block);
  const auto data = archive.read_entry(container);
  const std::string name = "world map " + std::to_string(world);
  if (!data || data->size() < 12) {
    error = name + ": chunk container not readable";
    return false;
  }
  const std::span<const std::uint8_t> entry(*data);
  const auto offset = find_container_section(entry, kTerrainSectionType);
  // Offset 0 is refused along with offsets outside the entry.
  if (!offset || *offset <= 0 || *offset >= static_cast<std::int64_t>(entry.size())) {
    error = name + ": no terrain section";
    return false;
  }
  // The span runs to the end of the entry, so the chunk types have to stop the walk where the
  // stream ends.
  place_world_chunks(entry.subspan(static_cast<std::size_t>(*offset)), vram);
  return true;
}

bool render_world_map(const kv::disc::Archive& archive, int world, const kv::game::ap::Json& entry, Background& out,
                      std::string& error) {
  std::vector<std::uint16_t> vram;
  if (!load_world_map_vram(archive, world, vram, error)) return false;
  const std::string name = "world map " + std::to_string(world);
  const std::int64_t x0 = layout_int(entry, "x0", 0);
  const std::int64_t z0 = layout_int(entry, "z0", 0);
  // The layout always gives a positive scale; a zero or negative one would divide by zero, so it reads as 1.
  const std::int64_t units = std::max(1, layout_int(entry, "units_per_pixel", 1));
  const int width = layout_int(entry, "width", 0);
  const int height = layout_int(entry, "height", 0);
  // Checked before any output is allocated; tripling turns the largest side into 12,288 pixels.
  if (width < 1 || width > 4096 || height < 1 || height > 4096) {
    error = name + ": bad image size";
    return false;
  }
  // The 3 matches the enlarged render size. With 64 units per pixel, a point 640 units right of x0
  // lands at column 640 * 3 / 64 = 30.
  WorldWindow window{x0, z0, 3.0f / static_cast<float>(units)};

  std::uint32_t container = 0, first_block = 0;
  container_entries(world, container, first_block);
  std::vector<TerrainPrimitive> primitives;
  const std::int64_t span_x1 = x0 + width * units;
  // z0 is the top edge, so the window's lower edge lies at a smaller z.
  const std::int64_t span_z0 = z0 - height * units;
  for (int bz = 0; bz < kTerrainBlocksZ; ++bz) {
    for (int bx = 0; bx < kTerrainBlocksX; ++bx) {
      const std::int64_t bx0 = std::int64_t{kTerrainBlockUnits} * bx;
      const std::int64_t bz0 = std::int64_t{kTerrainBlockUnits} * bz;
      // Blocks that merely touch the window are kept; the rasteriser clips whatever falls outside.
      if (bx0 + kTerrainBlockUnits < x0 || bx0 > span_x1) continue;
      if (bz0 + kTerrainBlockUnits < span_z0 || bz0 > z0) continue;
      // Blocks are numbered row by row. In world 1, bz = 5 and bx = 3 give 4052 + 48 = 4100, which
      // is the block that the next line swaps for entry 4115.
      std::uint32_t number = first_block + static_cast<std::uint32_t>(kTerrainBlocksX * bz + bx);
      if (world == 1 && number == kWorld1PatchedBlock) number = kWorld1ReplacementBlock;
      if (number >= archive.entries().size()) continue;
      const auto block = archive.read_entry(number);
      // An unreadable block leaves a gap in the picture and does not fail the render; only a
      // window with no primitives at all does.
      if (!block) continue;
      // Vertices are stored relative to the block's centre, so half a block, 6,144 units, is added
      // to its corner.
      append_terrain_primitives(*block, bx0 + kTerrainBlockUnits / 2, bz0 + kTerrainBlockUnits / 2, window, primitives);
    }
  }
  if (primitives.empty()) {
    error = name + ": no terrain";
    return false;
  }
  // Opaque primitives come first, because semi-transparent ones mix with what is already drawn.
  // Within each group larger depths are drawn first and smaller ones cover them; the stable sort
  // keeps ties in block and record order.
  std::stable_sort(primitives.begin(), primitives.end(), [](const TerrainPrimitive& a, const TerrainPrimitive& b) {
    if (a.semi_transparent != b.semi_transparent) return !a.semi_transparent;
    return a.depth > b.depth;
  });

  const int render_width = kWorldRenderScale * width;
  const int render_height = kWorldRenderScale * height;
  // Drawn straight into the output's 32-bit pixels, each holding its 16-bit pixel until it is widened in place:
  // no second full-size image (at the largest size that one alone would take 96 MiB).
  out.width = render_width;
  out.height = render_height;
  const std::size_t pixels = static_cast<std::size_t>(render_width) * static_cast<std::size_t>(render_height);
  // The old pixels are dropped before the new reservation, so that two large images need not exist
  // at once.
  out.pixels.clear();
  out.pixels.shrink_to_fit();
  out.pixels.reserve(pixels);
  // The hint comes between reserve and assign: the buffer already has its final address, and its
  // pixels have not been written yet.
  kv::runtime::advise_large_pages(out.pixels.data(), pixels * sizeof(std::uint32_t));
  out.pixels.assign(pixels, 0);
  const std::span<std::uint32_t> image(out.pixels);
  for (const TerrainPrimitive& p : primitives) {
    rasterize_triangle(image, render_width, render_height, vram, p, 0, 1, 2);
    // The second triangle shares the edge between vertices 1 and 2 with the first, which completes
    // the quad.
    if (p.vertex_count == 4) rasterize_triangle(image, render_width, render_height, vram, p, 1, 3, 2);
  }
  primitives.clear();
  primitives.shrink_to_fit();
  for (std::uint32_t& pixel : out.pixels) {
    const std::uint32_t p = pixel;
    // Repeats the top three bits at the bottom so that the full range is reached: 31 gives 248 + 7
    // = 255, 16 gives 132 and 0 stays 0.
    const auto widen = [](std::uint32_t c) { return c << 3 | c >> 2; };
    // Red moves from the low five bits to the low byte, with green and blue above it. Bit 15 is
    // dropped and alpha is always full, so pixels that were never drawn become opaque black.
    pixel = 0xFF000000u | widen(p >> 10 & 31) << 16 | widen(p >> 5 & 31) << 8 | widen(p & 31);
  }
  return true;
}

}  // namespace kv::tools
