// Test fixtures for the world maps: world sections, terrain blocks, the world data entry and world-map discs.
#include "tests/support/field/world_builder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tests/support/byte_writer.h"
#include "tests/support/slz_encoder.h"

namespace kv::test {

namespace {

// Builds the binary data that world-map tests read: section streams, terrain blocks, entry lists,
// sprite and music tables, curve tables, patches to program images, and vehicle models. Most
// functions stand alone and return a finished byte vector, with offsets and counts computed from
// what they were given. MakeWorldDiscOptions joins several of them, placing a section, a script,
// terrain blocks and world data under the entry numbers of one map. xy_word packs x into the low
// half and y into the high half, going through unsigned 16-bit values so that a negative x does
// not spread its sign bits into y.
std::uint32_t xy_word(std::int16_t x, std::int16_t y) {
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) |
         static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16;
}

// One cell is 3,072 units; block-relative coordinates run from -6,144.
constexpr int kCellUnits = 3072;
// Four cells of 3,072 units make a block 12,288 units wide, so it reaches from -6,144 to 6,144 on
// both axes.
constexpr int kBlockHalf = 6144;
constexpr std::size_t kCoarseCells = 33 * 33;
// Party sprite packs in the world data table: the leader's, its partner's, then one per character.
constexpr int kWorldSpritePacks = 14;

}  // namespace

// ---- World sections ----

WorldSectionBuilder& WorldSectionBuilder::texture(std::int32_t tag, std::int16_t x, std::int16_t y,
                                                  const std::vector<std::uint8_t>& unpacked) {
  // The number after the braces is the index of the zero word among them, here and in the other
  // data_chunk calls of this builder.
  stream_.data_chunk({static_cast<std::uint32_t>(tag), xy_word(x, y), 0}, 2, BuildSlzBlock(1, unpacked));
  return *this;
}

WorldSectionBuilder& WorldSectionBuilder::palette(std::int16_t x, std::int16_t y,
                                                  const std::array<std::uint16_t, 256>& colours) {
  // The colours start at byte 20 and are stored unpacked, unlike a texture: 20 + 2 x 256 = 532
  // bytes.
  std::vector<std::uint8_t> data(20, 0);
  for (const std::uint16_t c : colours) bytes::append16(data, c);
  stream_.data_chunk({6, xy_word(x, y), 0}, 2, data);
  return *this;
}

WorldSectionBuilder& WorldSectionBuilder::anim_track(std::int16_t dest_x, std::int16_t dest_y,
                                                     const std::vector<WorldAnimFrameRecipe>& frames) {
  std::vector<std::uint32_t> words{3, xy_word(dest_x, dest_y)};
  for (const WorldAnimFrameRecipe& f : frames) {
    words.push_back(static_cast<std::uint32_t>(f.time));
    words.push_back(xy_word(f.x1, f.y1));
    words.push_back(xy_word(f.x2, f.y2));
  }
  // The closing zero stands where the next frame's time would be, so a frame with time 0 writes
  // the same word as the end mark.
  words.push_back(0);
  stream_.raw(words);
  return *this;
}

WorldSectionBuilder& WorldSectionBuilder::curve_table(const std::vector<std::uint8_t>& table) {
  stream_.data_chunk({4, 0}, 1, BuildSlzBlock(1, table));
  return *this;
}

WorldSectionBuilder& WorldSectionBuilder::first_blocks(
    const std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>>& blocks) {
  // The pair list first (its block offsets relative to the data until the stream moves them), then the blocks.
  std::vector<std::uint8_t> data;
  std::vector<std::size_t> relative;
  // Eight bytes for each pair and four for the end mark. The room is reserved before any block is
  // added, so data.size() is already the offset of the next block: with two blocks the first one
  // starts at byte 20.
  const std::size_t list_bytes = 8 * blocks.size() + 4;
  data.resize(list_bytes, 0);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    bytes::put32(data, 8 * i, static_cast<std::uint32_t>(blocks[i].first));
    bytes::put32(data, 8 * i + 4, static_cast<std::uint32_t>(data.size()));
    // Remembers where each offset word lies (bytes 4, 12, 20 and so on), because data_chunk needs
    // these positions to adjust the offsets when the data is put into the stream.
    relative.push_back(8 * i + 4);
    const std::vector<std::uint8_t> packed = BuildSlzBlock(1, blocks[i].second);
    // The padding after each packed block keeps the next block's offset a multiple of four.
    data.insert(data.end(), packed.begin(), packed.end());
    while (data.size() % 4 != 0) data.push_back(0);
  }
  // The end mark takes the place of a block number, so -1 cannot be used as one.
  bytes::put32(data, 8 * blocks.size(), 0xFFFFFFFFu);
  stream_.data_chunk({5, 0}, 1, data, relative);
  return *this;
}

WorldSectionBuilder& WorldSectionBuilder::raw(const std::vector<std::uint32_t>& words) {
  stream_.raw(words);
  return *this;
}

std::vector<std::uint8_t> WorldSectionBuilder::bytes() const { return stream_.bytes(); }

std::vector<std::uint8_t> BuildWorldTexture(std::uint16_t flags, const std::vector<std::uint16_t>& colours,
                                            std::uint16_t width, std::uint16_t height,
                                            const std::vector<std::uint16_t>& pixels) {
  std::vector<std::uint8_t> out;
  bytes::append16(out, flags);
  // The colour count comes from the vector, but width and height are written as given; the caller
  // has to pass pixels that agree with them.
  bytes::append16(out, static_cast<std::uint32_t>(colours.size()));
  for (const std::uint16_t c : colours) bytes::append16(out, c);
  bytes::append16(out, width);
  bytes::append16(out, height);
  for (const std::uint16_t p : pixels) bytes::append16(out, p);
  return out;
}

std::vector<std::uint8_t> BuildFlatCurveTable(int entries) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < entries; ++i) {
    bytes::append16(out, 0);
    // Each pair is 0 and 4096, the sine and cosine of angle zero in the scale BuildGlobeCurveTable
    // uses, so no entry bends the ground.
    bytes::append16(out, 4096);
  }
  return out;
}

// ---- Terrain blocks ----

std::vector<std::uint8_t> BuildTerrainQuadGroup7(const std::array<std::uint8_t, 4>& vertex, std::uint8_t grey) {
  std::vector<std::uint8_t> r(20, 0);
  for (int k = 0; k < 4; ++k) r[static_cast<std::size_t>(12 + k)] = grey;
  // Group 7 holds plain vertex numbers, one byte each, at bytes 16 to 19; groups 2 and 4 below
  // hold them times four in 16 bits.
  for (int k = 0; k < 4; ++k) r[static_cast<std::size_t>(16 + k)] = vertex[static_cast<std::size_t>(k)];
  return r;
}

namespace {

/// Sixteen cells of one walkable quad each, their heights rising by `step` from column to column, every coarse
/// height `coarse`.
std::vector<std::uint8_t> QuadCellBlock(std::int16_t base, std::int16_t step, std::uint8_t attribute,
                                        const std::map<int, std::uint8_t>& cell_attributes, std::uint8_t coarse) {
  std::vector<TerrainSubBlock> cells(16);
  for (int c = 0; c < 16; ++c) {
    // Cells run along x first, then z. Cell 6 is column 2 of row 1, so its low corner is x = 0, z
    // = -3,072.
    const int column = c % 4;
    const int x0 = -kBlockHalf + column * kCellUnits;
    const int z0 = -kBlockHalf + (c / 4) * kCellUnits;
    const auto s = [](int v) { return static_cast<std::int16_t>(v); };
    // The height at a column's far edge equals the near edge of the next, so neighbouring quads
    // meet without a gap. With base 100 and step 50, column 1 rises from 150 to 200. base + 4 x
    // step has to fit in 16 bits, since the cast drops anything above.
    const std::int16_t h0 = s(base + column * step);
    const std::int16_t h1 = s(base + (column + 1) * step);
    TerrainSubBlock& cell = cells[static_cast<std::size_t>(c)];
    // Corners a (x0, z0), b (x0, z1), c (x1, z0), d (x1, z1): the outline a, b, d, c keeps the inside on the
    // side where every edge's outer product is not negative.
    cell.vertices = {{h0, s(z0), s(x0)},
                     {h0, s(z0 + kCellUnits), s(x0)},
                     {h1, s(z0), s(x0 + kCellUnits)},
                     {h1, s(z0 + kCellUnits), s(x0 + kCellUnits)}};
    // Slot 6 takes the group 7 records, as the slots count from zero. The numbers 0 to 3 refer to
    // the four corners in the order listed above.
    cell.records[6].push_back(BuildTerrainQuadGroup7({0, 1, 2, 3}));
    // An override is looked up by cell number, so keys outside 0-15 have no effect. The list holds
    // one attribute because the cell has one quad.
    const auto found = cell_attributes.find(c);
    cell.attributes = {found != cell_attributes.end() ? found->second : attribute};
    cell.margin_x = kCellUnits;
    cell.margin_z = kCellUnits;
  }
  std::array<std::uint8_t, kCoarseCells> grid{};
  // The coarse heights are one constant and do not follow the quads, even when the cells slope.
  grid.fill(coarse);
  return BuildTerrainBlock(cells, grid);
}

}  // namespace

std::vector<std::uint8_t> BuildFlatTerrainBlock(std::int16_t height, std::uint8_t attribute, std::uint8_t coarse,
                                                const std::map<int, std::uint8_t>& cell_attributes) {
  // A step of 0 gives all four corners of every quad the same height.
  return QuadCellBlock(height, 0, attribute, cell_attributes, coarse);
}

// ---- World entries ----

std::vector<std::uint8_t> BuildWorldEntryList(const std::vector<WorldEntryRecipe>& entries,
                                              std::optional<std::int32_t> count) {
  std::vector<std::uint8_t> out(8, 0);
  for (const WorldEntryRecipe& e : entries) {
    // Each record is written at the current end of the vector, so this relies on put32 and put16
    // extending it; nothing here resizes it.
    const std::size_t at = out.size();
    bytes::put32(out, at, static_cast<std::uint32_t>(e.x));
    bytes::put32(out, at + 4, static_cast<std::uint32_t>(e.z));
    for (std::size_t k = 0; k < e.d.size(); ++k) bytes::put16(out, at + 8 + 2 * k, static_cast<std::uint16_t>(e.d[k]));
  }
  // The first word is the list's total size in bytes, known only once the records are in.
  bytes::put32(out, 0, static_cast<std::uint32_t>(out.size()));
  // A given count replaces the real one, which lets a test announce more or fewer entries than the
  // list holds.
  bytes::put32(out, 4, static_cast<std::uint32_t>(count.value_or(static_cast<std::int32_t>(entries.size()))));
  return out;
}

// ---- World data and discs ----

std::vector<std::uint8_t> BuildWorldDataEntry(const std::vector<std::vector<std::uint8_t>>& packs,
                                              const std::vector<std::uint8_t>& music) {
  // Three words lead the entry: the offset of the sprite table, the offset of the music and the
  // end of the data.
  constexpr std::size_t kHead = 12;
  std::vector<std::uint8_t> out(kHead, 0);
  bytes::put32(out, 0, kHead);
  std::vector<std::uint8_t> table(4 * kWorldSpritePacks, 0);
  for (int k = 0; k < kWorldSpritePacks; ++k) {
    // Pack offsets count from the start of the table, not of the entry, so the table stays valid
    // when it is cut out and used alone. The first pack follows the 14 offset words, at byte 56.
    bytes::put32(table, 4 * static_cast<std::size_t>(k), static_cast<std::uint32_t>(table.size()));
    // Fewer than 14 packs are reused in turn: with three packs, slot 3 takes pack 0 and slot 13
    // takes pack 1.
    const std::vector<std::uint8_t>& pack =
        packs.empty() ? MinimalSpritePack() : packs[static_cast<std::size_t>(k) % packs.size()];
    const std::vector<std::uint8_t> packed = BuildSlzBlock(1, pack);
    table.insert(table.end(), packed.begin(), packed.end());
    while (table.size() % 4 != 0) table.push_back(0);
  }
  out.insert(out.end(), table.begin(), table.end());
  // The table is padded to a multiple of four and the head is 12 bytes, so the music starts on a
  // four-byte boundary.
  bytes::put32(out, 4, static_cast<std::uint32_t>(out.size()));
  out.insert(out.end(), music.begin(), music.end());
  bytes::put32(out, 8, static_cast<std::uint32_t>(out.size()));
  return out;
}

FieldDiscOptions MakeWorldDiscOptions(const WorldDiscOptions& world) {
  // Starts from the caller's field options; an entry set below replaces one the caller stored
  // under the same number.
  FieldDiscOptions options = world.field;
  ScriptBuilder empty;
  empty.ret();
  // Without a script the map entries get one that returns at once. The builder is held by
  // reference, so the empty one has to live as long as this function uses it.
  const ScriptBuilder& script = world.script ? *world.script : empty;
  const std::vector<std::uint8_t> section = world.section.bytes();
  const std::vector<std::uint8_t> map_entry = MapEntryBuilder().script(script).raw_section(3, section).bytes();
  // Any map number other than 2 is built as map 1.
  const bool second = world.map == 2;
  const std::uint32_t map_base = second ? kWorld2MapEntryBase : kWorld1MapEntryBase;
  const std::uint32_t data_entry = second ? kWorld2DataEntry : kWorld1DataEntry;
  const std::uint32_t block_base = second ? kWorld2BlockEntryBase : kWorld1BlockEntryBase;
  // Cells 0-62; on map 1 also 63-71, which stand for nine cells while the progress value lies in 15..60.
  const std::uint32_t cells = second ? 63 : 72;
  // Every cell gets the same map entry, so the section and script stay the same whichever cell is
  // loaded.
  for (std::uint32_t c = 0; c < cells; ++c) options.entries[map_base + c] = map_entry;
  // The 12 bytes cut off below are the three head words of BuildWorldDataEntry and have to match
  // its kHead.
  const std::vector<std::uint8_t> data = BuildWorldDataEntry({});
  options.entries[data_entry] = data;
  // After a battle the table comes alone (data entry + 1) and the music from its own entry (+ 2).
  options.entries[data_entry + 1] = std::vector<std::uint8_t>(data.begin() + 12, data.end());
  options.entries[data_entry + 2] = std::vector<std::uint8_t>(16, 0);
  for (int b = 0; b < 63; ++b) {
    // A block given for this number wins over the default block. With neither, nothing is written,
    // and whatever the field options held for that entry stays.
    const auto found = world.blocks.find(b);
    if (found != world.blocks.end()) {
      options.entries[block_base + static_cast<std::uint32_t>(b)] = found->second;
    } else if (world.default_block) {
      options.entries[block_base + static_cast<std::uint32_t>(b)] = *world.default_block;
    }
  }
  if (second) return options;
  // Entry 4115 stands in for block 48 (entry 4100) while the progress value lies in 15..60.
  const auto swap = world.blocks.find(48);
  if (swap != world.blocks.end()) {
    options.entries[4115] = swap->second;
  } else if (world.default_block) {
    options.entries[4115] = *world.default_block;
  }
  return options;
}

// ---- Camera fixtures (world camera) ----

std::vector<std::uint8_t> BuildGlobeCurveTable(int entries) {
  constexpr std::size_t kLead = 2048;
  // The pairs follow 2,048 zero bytes. A negative count is taken as 0; converted to an unsigned
  // size it would ask for a huge table.
  std::vector<std::uint8_t> table(kLead + 4 * static_cast<std::size_t>(std::max(entries, 0)), 0);
  for (int k = 0; k < entries; ++k) {
    // The angle is in radians and grows by 1/4096 per entry. Entry 4096 is 1 radian, stored as
    // sine 3447 and cosine 2213, with 4096 standing for 1.0.
    const double angle = 4.0 * k / 16384.0;
    const auto s = static_cast<std::uint16_t>(std::lround(4096.0 * std::sin(angle)));
    // The cosine turns negative from entry 6434 on; the cast stores it in two's complement, to be
    // read back as a signed 16-bit value.
    const auto c = static_cast<std::uint16_t>(std::lround(4096.0 * std::cos(angle)));
    const std::size_t at = kLead + 4 * static_cast<std::size_t>(k);
    table[at] = static_cast<std::uint8_t>(s & 0xFF);
    table[at + 1] = static_cast<std::uint8_t>(s >> 8);
    table[at + 2] = static_cast<std::uint8_t>(c & 0xFF);
    table[at + 3] = static_cast<std::uint8_t>(c >> 8);
  }
  return table;
}

// ---- Controller fixtures (leader and vehicle controller) ----

std::vector<std::uint8_t> BuildRampTerrainBlock(std::int16_t base, std::int16_t step, std::uint8_t attribute,
                                                const std::map<int, std::uint8_t>& cell_attributes) {
  return QuadCellBlock(base, step, attribute, cell_attributes, 0);
}

namespace {
// The encounter-area grids of the field program image (9 x 7 bytes, last row first) and their finer-grid tables.
constexpr std::uint32_t kAreaGridWorld1 = 0x80074EF0u;
constexpr std::uint32_t kAreaGridOther = 0x80074F70u;
constexpr std::uint32_t kAreaCellsWorld1 = 0x80074F5Cu;
constexpr std::uint32_t kAreaCellsOther = 0x80074FD0u;
}  // namespace

void PutWorldAreaByte(FieldProgramImage& image, bool world1, int column, int row, std::int8_t value) {
  if (column < 0 || column >= 9 || row < 0 || row >= 7) throw std::invalid_argument("block outside the area grid");
  const std::uint32_t grid = world1 ? kAreaGridWorld1 : kAreaGridOther;
  // Rows are stored last first: row 6 begins at byte 0 of the grid, and row 0, column 0 lies at
  // byte 54.
  image.put_u8(grid + static_cast<std::uint32_t>((6 - row) * 9 + column), static_cast<std::uint8_t>(value));
}

void PutWorldAreaCells(FieldProgramImage& image, bool world1, int index, const std::array<std::int8_t, 9>& cells) {
  // Nine cells are used; the last three bytes stay zero and bring the record to a multiple of
  // four.
  std::array<std::uint8_t, 12> bytes{};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      // The rows are turned round as in the large grid, so cells[0] lands at byte 6 and cells[6]
      // at byte 0.
      bytes[static_cast<std::size_t>((2 - row) * 3 + column)] =
          static_cast<std::uint8_t>(cells[static_cast<std::size_t>(row * 3 + column)]);
    }
  }
  const std::uint32_t at = image.place(bytes);
  // The table holds addresses, one word per index, so the cells are placed first and their address
  // is written here. The index is not checked: for world 1, five words fit before the other grid
  // begins at 0x80074F70, so 0 to 4 stay inside.
  image.put_u32((world1 ? kAreaCellsWorld1 : kAreaCellsOther) + 4u * static_cast<std::uint32_t>(index), at);
}

std::vector<std::uint8_t> BuildWorldProgramImage(const std::map<int, std::uint8_t>& priorities) {
  constexpr std::uint32_t kBase = 0x8007E000u;
  constexpr std::uint32_t kPriorities = 0x8008F42Bu;
  constexpr int kModes = 64;
  // The image reaches from the base to just past the last of the 64 priority bytes, 70,763 bytes
  // in all, so every mode accepted below lies inside it.
  ConsoleImageBuilder image(kBase, kPriorities + kModes - kBase);
  for (const auto& [mode, priority] : priorities) {
    if (mode < 0 || mode >= kModes) throw std::invalid_argument("camera mode outside the priority table");
    image.put_u8(kPriorities + static_cast<std::uint32_t>(mode), priority);
  }
  return image.entry(2);
}

// ---- Terrain polygons of groups 2-4 (world terrain) ----

std::vector<std::uint8_t> BuildTerrainTriangleGroup2(const std::array<std::uint8_t, 3>& vertex, std::uint8_t grey) {
  std::vector<std::uint8_t> r(20, 0);
  for (int k = 0; k < 3; ++k) r[static_cast<std::size_t>(12 + k)] = grey;
  // Vertex numbers are stored times four, which needs 16 bits: number 255 becomes 1020. The second
  // vertex sits at byte 10, ahead of the grey bytes, and the other two follow them.
  bytes::put16(r, 16, vertex[0] * 4u);
  bytes::put16(r, 10, vertex[1] * 4u);
  bytes::put16(r, 18, vertex[2] * 4u);
  return r;
}

std::vector<std::uint8_t> BuildTerrainTriangleGroup3(const std::array<std::uint8_t, 3>& vertex, std::uint8_t grey) {
  std::vector<std::uint8_t> r(16, 0);
  for (int k = 0; k < 3; ++k) r[static_cast<std::size_t>(12 + k)] = grey;
  // This group keeps plain one-byte vertex numbers, and their places are not in order: the second
  // vertex comes first, at byte 7.
  r[10] = vertex[0];
  r[7] = vertex[1];
  r[11] = vertex[2];
  return r;
}

std::vector<std::uint8_t> BuildTerrainTriangleGroup4(const std::array<std::uint8_t, 3>& vertex, std::uint8_t grey) {
  std::vector<std::uint8_t> r(16, 0);
  // One grey byte serves the whole triangle, at byte 7, where group 3 keeps its second vertex.
  r[7] = grey;
  bytes::put16(r, 12, vertex[0] * 4u);
  bytes::put16(r, 10, vertex[1] * 4u);
  bytes::put16(r, 14, vertex[2] * 4u);
  return r;
}

// ---- Vehicle models (world actors) ----

namespace {

// Record sizes for sections 1 to 20, indexed by section - 1. Filler records take their length from
// here, and the records of model_face_record have to agree: a section 2 face is 4 bytes of colour,
// 24 of normals and 24 of vertices, 52 in all.
constexpr std::array<std::size_t, 20> kModelRecordBytes{36, 52, 44, 60, 44, 60, 44, 68, 48, 80,
                                                        52, 76, 28, 36, 40, 48, 36, 48, 48, 60};

void append_vertex(std::vector<std::uint8_t>& out, const std::array<std::int16_t, 3>& v, std::uint16_t pad) {
  for (const std::int16_t c : v) bytes::append16(out, static_cast<std::uint16_t>(c));
  bytes::append16(out, pad);
}

std::vector<std::uint8_t> model_face_record(const ModelFaceRecipe& f) {
  std::vector<std::uint8_t> r;
  const std::uint16_t pad = f.semi ? 1 : 0;
  // The two lambdas append to r when called, so the order of the calls in each case below is the
  // order of the fields in the record.
  auto texture = [&] {
    bytes::append16(r, f.uv0);
    bytes::append16(r, static_cast<std::uint16_t>(f.clut_offset));
    bytes::append16(r, f.uv1);
    bytes::append16(r, f.page_offset);
    bytes::append16(r, f.uv2);
    bytes::append16(r, 0);
  };
  auto vertices = [&] {
    // Only the first vertex carries the semi flag in its fourth 16-bit value; the other two have 0
    // there.
    for (std::size_t k = 0; k < 3; ++k) append_vertex(r, f.vertices[k], k == 0 ? pad : 0);
  };
  switch (f.section) {
    case 2:
      bytes::append32(r, f.colour);
      for (const auto& n : f.normals) append_vertex(r, n, 0);
      vertices();
      break;
    case 6:
      texture();
      for (const auto& n : f.normals) append_vertex(r, n, 0);
      vertices();
      break;
    case 14:
      for (const std::uint32_t c : f.colours) bytes::append32(r, c);
      vertices();
      break;
    case 16:
      texture();
      for (const std::uint32_t c : f.colours) bytes::append32(r, c);
      vertices();
      break;
    default:
      throw std::invalid_argument("BuildVehicleModelData: faces belong to sections 2, 6, 14 or 16");
  }
  return r;
}

}  // namespace

std::vector<std::uint8_t> BuildVehicleModelData(const std::vector<ModelObjectRecipe>& objects) {
  std::vector<std::uint8_t> out;
  bytes::append32(out, static_cast<std::uint32_t>(objects.size()));
  for (const ModelObjectRecipe& object : objects) {
    // All 20 sections are written for every object, an empty one as a count of 0. An object
    // without faces or filler therefore takes 84 bytes: 20 counts and the extra word before
    // section 1.
    for (int section = 1; section <= 20; ++section) {
      std::vector<std::vector<std::uint8_t>> records;
      for (const ModelFaceRecipe& f : object.faces) {
        // Faces are gathered by section, so they may be listed in any order; within a section they
        // keep the order of the recipe.
        if (f.section == section) records.push_back(model_face_record(f));
      }
      if (const auto it = object.filler.find(section); it != object.filler.end()) {
        // Filler records are zeros placed after the real faces of the section, and the count
        // written below covers both.
        for (std::uint32_t k = 0; k < it->second; ++k) {
          records.emplace_back(kModelRecordBytes[static_cast<std::size_t>(section - 1)], 0);
        }
      }
      if (section == 1) bytes::append32(out, 0);
      bytes::append32(out, static_cast<std::uint32_t>(records.size()));
      for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
    }
  }
  return out;
}

std::vector<std::uint8_t> BuildVehicleModelTexture(std::int16_t mode, const std::array<std::uint16_t, 256>& palette,
                                                   std::uint16_t width_units, std::uint16_t height,
                                                   const std::vector<std::uint16_t>& pixels) {
  std::vector<std::uint8_t> out;
  bytes::append16(out, static_cast<std::uint16_t>(mode));
  bytes::append16(out, 256);  // the image header follows the palette: 16-bit word 2 + 256
  for (const std::uint16_t c : palette) bytes::append16(out, c);
  // The image header lies at byte 516 (4 + 2 x 256), and the pixels start at byte 520.
  bytes::append16(out, width_units);
  bytes::append16(out, height);
  for (const std::uint16_t p : pixels) bytes::append16(out, p);
  if (out.size() < 520) out.resize(520, 0);
  return out;
}

std::vector<std::uint8_t> BuildVehicleModelEntry(const std::vector<ModelEntryBlock>& blocks) {
  std::vector<std::uint8_t> out;
  // The directory takes 8 bytes per block plus a closing pair of zeros, so with two blocks the
  // first one starts at byte 24.
  std::size_t offset = 8 * (blocks.size() + 1);
  for (const ModelEntryBlock& block : blocks) {
    bytes::append32(out, block.kind);
    bytes::append32(out, static_cast<std::uint32_t>(offset));
    offset += block.bytes.size();
    // Rounds up to a multiple of four: a 10-byte block at 24 ends at 34, and the next starts at
    // 36. The padding in the second loop has to use the same rounding, or the offsets would no
    // longer match the data.
    offset = (offset + 3) & ~std::size_t{3};
  }
  bytes::append32(out, 0);
  bytes::append32(out, 0);
  for (const ModelEntryBlock& block : blocks) {
    out.insert(out.end(), block.bytes.begin(), block.bytes.end());
    out.resize((out.size() + 3) & ~std::size_t{3}, 0);
  }
  return out;
}

}  // namespace kv::test
