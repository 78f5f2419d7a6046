// Test fixtures for the tracker maps: containers, chunk streams, terrain blocks and background sections.
#include "tests/support/tracker_builder.h"

#include <algorithm>

#include "tests/support/byte_writer.h"
#include "tests/support/slz_encoder.h"

namespace kv::test {

// Lays out tracker map data byte by byte: containers, chunk streams, terrain blocks and background
// sections. The common pattern is to write fixed headers first, append variable data behind them,
// and store the output's current size as the offset just before each append, so the order of
// writes decides the offsets. Small builders make single faces, cells or colour cycles, whose
// bytes then go into the larger builders. Offsets count from the start of the structure being
// built, except in terrain blocks, where some count from a table inside the block.
std::vector<std::uint8_t> BuildChunkContainer(
    const std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>>& sections) {
  std::vector<std::uint8_t> out;
  bytes::put32(out, 0, static_cast<std::uint32_t>(sections.size()));
  // The directory takes 8 bytes per section after the count, so with two sections the data starts
  // at byte 20. It is reserved in full before any data is appended, since the entries are filled
  // in as the sections go in.
  std::size_t at = 4 + 8 * sections.size();
  out.resize(at, 0);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    bytes::put32(out, 4 + 8 * i, static_cast<std::uint32_t>(sections[i].first));
    // Taken before the insert, so it is this section's start. Sections follow each other without
    // padding, and an empty one has the same offset as the next.
    bytes::put32(out, 8 + 8 * i, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), sections[i].second.begin(), sections[i].second.end());
  }
  return out;
}

// The second word tells whether a colour table comes before the size header. With no table, width
// is at word 2; with a full 256-colour table it is at word 258, byte 516. The pixel words are
// appended as given and are not checked against width and height.
std::vector<std::uint8_t> BuildWorldImageData(const std::vector<std::uint16_t>& table, std::uint16_t width,
                                              std::uint16_t height, const std::vector<std::uint16_t>& pixels) {
  std::vector<std::uint8_t> out;
  bytes::append16(out, 0);
  bytes::append16(out, static_cast<std::uint16_t>(table.size()));
  if (!table.empty()) {
    for (std::size_t k = 0; k < 256; ++k) bytes::append16(out, k < table.size() ? table[k] : 0);
    // The header follows at word C + 2; pad the table out to that.
    while (out.size() < (table.size() + 2) * 2) bytes::append16(out, 0);
  }
  bytes::append16(out, width);
  bytes::append16(out, height);
  for (const std::uint16_t p : pixels) bytes::append16(out, p);
  return out;
}

// The third header word is a placeholder that bytes() replaces with the offset of the packed data.
// Casting x through uint16 keeps a negative value out of y's half: x = -1 and y = 2 give
// 0x0002FFFF.
ChunkStreamBuilder& ChunkStreamBuilder::image(std::int32_t type, std::int16_t x, std::uint16_t y,
                                              const std::vector<std::uint8_t>& unpacked) {
  chunks_.push_back({{static_cast<std::uint32_t>(type),
                      static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) | std::uint32_t{y} << 16, 0},
                     BuildSlzBlock(0, unpacked),
                     2,
                     {}});
  return *this;
}

// Unlike a picture, the table is stored unpacked: 20 zero bytes and then 256 colours, 532 bytes in
// all.
ChunkStreamBuilder& ChunkStreamBuilder::colour_table(std::int16_t x, std::uint16_t y,
                                                     const std::array<std::uint16_t, 256>& colours) {
  std::vector<std::uint8_t> data(20, 0);
  for (const std::uint16_t c : colours) bytes::append16(data, c);
  chunks_.push_back({{6, static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) | std::uint32_t{y} << 16, 0},
                     std::move(data),
                     2,
                     {}});
  return *this;
}

// With no data, bytes() patches nothing, so the words come out exactly as given and may be fewer
// than three.
ChunkStreamBuilder& ChunkStreamBuilder::raw(const std::vector<std::uint32_t>& words) {
  chunks_.push_back({words, {}, 2, {}});
  return *this;
}

// `offset_word` is the index of the header word that receives the data's place in the stream, so
// it must lie within the header. `relative_offsets` are byte positions inside `data` of words that
// count from the data's own start.
ChunkStreamBuilder& ChunkStreamBuilder::data_chunk(const std::vector<std::uint32_t>& header, std::size_t offset_word,
                                                   const std::vector<std::uint8_t>& data,
                                                   const std::vector<std::size_t>& relative_offsets) {
  chunks_.push_back({header, data, offset_word, relative_offsets});
  return *this;
}

// Runs in two passes: first every header, then the data, because a data offset is known only once
// all headers are out. For a single image chunk the header takes bytes 0 to 11, the end word byte
// 12, and the data starts at 16, which goes into the word at byte 8. The chunks are not changed,
// so repeated calls give the same result.
std::vector<std::uint8_t> ChunkStreamBuilder::bytes() const {
  std::vector<std::uint8_t> out;
  std::vector<std::size_t> patch;
  for (const Chunk& chunk : chunks_) {
    // Remembered for every chunk, even one without data, so that `patch` and `chunks_` share their
    // indices.
    patch.push_back(out.size() + 4 * chunk.offset_word);
    for (const std::uint32_t w : chunk.header) bytes::put32(out, out.size(), w);
  }
  // The end word closes the run of headers, so it must come before the data; otherwise data bytes
  // would be read as another header.
  bytes::put32(out, out.size(), 0);  // end of stream
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    if (chunks_[i].data.empty()) continue;
    const std::size_t start = out.size();
    bytes::put32(out, patch[i], static_cast<std::uint32_t>(start));
    out.insert(out.end(), chunks_[i].data.begin(), chunks_[i].data.end());
    for (const std::size_t at : chunks_[i].relative_offsets) {
      const std::size_t p = start + at;
      // Turns an offset within the data into one within the stream: a word holding 8 in data that
      // starts at 16 becomes 24. Each position needs four bytes inside the data and should be
      // listed once, since a repeat would add the start twice.
      const std::uint32_t v = static_cast<std::uint32_t>(out[p] | out[p + 1] << 8 | out[p + 2] << 16) |
                              static_cast<std::uint32_t>(out[p + 3]) << 24;
      bytes::put32(out, p, v + static_cast<std::uint32_t>(start));
    }
  }
  return out;
}

// Layout: vertex total at 0, 16 vertex counts at 8, 16 vertex offsets at 40, vertices of 8 bytes
// from 104. Then, at `base`, come 16 headers of 32 bytes, 16 record offsets at +512 and 16 margin
// pairs at +576; the face records begin at +640. At most 16 sub-blocks are written, and unused
// ones stay zero.
std::vector<std::uint8_t> BuildTerrainBlock(const std::vector<TerrainSubBlock>& subs) {
  std::size_t n = 0;
  for (const auto& s : subs) n += s.vertices.size();
  // 13 x 8 is the 104 bytes before the vertices, so this is the first byte after the vertex table.
  // With 10 vertices it is 184.
  const std::size_t base = (n + 13) * 8;
  std::vector<std::uint8_t> out(base + 640, 0);
  bytes::put32(out, 0, static_cast<std::uint32_t>(n));
  std::size_t start = 0;
  std::vector<std::uint8_t> records;
  for (std::size_t s = 0; s < subs.size() && s < 16; ++s) {
    const TerrainSubBlock& sub = subs[s];
    bytes::put16(out, 8 + 2 * s, static_cast<std::uint16_t>(sub.vertices.size()));
    // The cell's vertex array as a byte offset from the vertex table (byte 104).
    bytes::put32(out, 40 + 4 * s, static_cast<std::uint32_t>(start * 8));
    for (std::size_t k = 0; k < sub.vertices.size(); ++k) {
      const std::size_t at = 104 + (start + k) * 8;
      bytes::put16(out, at, static_cast<std::uint16_t>(sub.vertices[k].x));
      bytes::put16(out, at + 2, static_cast<std::uint16_t>(sub.vertices[k].height));
      bytes::put16(out, at + 4, static_cast<std::uint16_t>(sub.vertices[k].z));
      bytes::put16(out, at + 6, static_cast<std::uint16_t>(sub.vertices[k].x));
    }
    start += sub.vertices.size();
    // Attribute bytes are padded to a multiple of 4, so the records that follow them overlap none.
    const std::uint16_t adjust =
        sub.attributes.empty() ? sub.adjust : static_cast<std::uint16_t>((sub.attributes.size() + 3) & ~std::size_t{3});
    bytes::put16(out, base + 32 * s, adjust);
    bytes::put16(out, base + 576 + 4 * s, static_cast<std::uint16_t>(sub.margin_x));
    bytes::put16(out, base + 578 + 4 * s, static_cast<std::uint16_t>(sub.margin_z));
    // Eleven record counts follow the adjust value, filling bytes 2 to 23 of the 32-byte header;
    // the last eight stay zero.
    for (int kind = 0; kind < 11; ++kind) {
      bytes::put16(out, base + 32 * s + 2 + 2 * static_cast<std::size_t>(kind),
                   static_cast<std::uint16_t>(sub.records[kind].size()));
    }
    if (!sub.attributes.empty()) {
      // Counts from the start of the record area, not of the block. With 5 attribute bytes, adjust
      // is 8: three zeros follow them and the first record lies at this offset plus 8.
      bytes::put32(out, base + 512 + 4 * s, static_cast<std::uint32_t>(records.size()));
      records.insert(records.end(), sub.attributes.begin(), sub.attributes.end());
      records.resize(records.size() + (adjust - sub.attributes.size()), 0);
      for (const auto& kind : sub.records) {
        for (const auto& record : kind) records.insert(records.end(), record.begin(), record.end());
      }
      continue;
    }
    // Moved back by adjust, rounded down to a multiple of 4, so that adding it again lands on the
    // first record. With 40 bytes already stored and adjust 10, the offset is 32, and 32 + 8 = 40.
    // For the first sub-block it may wrap below zero; the 32-bit addition wraps it back.
    bytes::put32(out, base + 512 + 4 * s, static_cast<std::uint32_t>(records.size()) - (adjust & ~3u));
    for (const auto& kind : sub.records) {
      for (const auto& record : kind) records.insert(records.end(), record.begin(), record.end());
    }
  }
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// The grid's 1,089 bytes go at the very end and word 1 points to them. The overload without a grid
// leaves that word zero.
std::vector<std::uint8_t> BuildTerrainBlock(const std::vector<TerrainSubBlock>& subs,
                                            const std::array<std::uint8_t, 33 * 33>& coarse_grid) {
  std::vector<std::uint8_t> out = BuildTerrainBlock(subs);
  bytes::put32(out, 4, static_cast<std::uint32_t>(out.size()));
  out.insert(out.end(), coarse_grid.begin(), coarse_grid.end());
  return out;
}

namespace {

// The start shared by all three face layouts. Bytes 6 and 7 are left alone because each layout
// uses them differently.
void put_common(std::vector<std::uint8_t>& r, const TerrainFace& f) {
  r[0] = f.u[0];
  r[1] = f.v[0];
  bytes::put16(r, 2, f.clut);
  r[4] = f.u[1];
  r[5] = f.v[1];
}

}  // namespace

// The colours sit at 8, 12 and 16, three bytes each, and the spare fourth bytes hold the third
// corner's texture coordinates and the texture page. Vertex indices are stored times 4, half the
// byte offset into the 8-byte vertices: vertex 3 becomes 12.
std::vector<std::uint8_t> BuildTerrainTriangle(const TerrainFace& f) {
  std::vector<std::uint8_t> r(24, 0);
  put_common(r, f);
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < 3; ++c) r[static_cast<std::size_t>(8 + 4 * k + c)] = f.rgb[k][c];
  }
  r[11] = f.u[2];
  r[15] = f.v[2];
  r[19] = f.tpage;
  bytes::put16(r, 20, f.vertex[0] * 4u);
  bytes::put16(r, 22, f.vertex[1] * 4u);
  // The third vertex goes into the gap the common part leaves at byte 6, as the record ends after
  // the second.
  bytes::put16(r, 6, f.vertex[2] * 4u);
  return r;
}

// The four spare colour bytes are taken by the third and fourth corners' texture coordinates, so
// the texture page moves to byte 6, and all four vertices stay together at 24.
std::vector<std::uint8_t> BuildTerrainQuad(const TerrainFace& f) {
  std::vector<std::uint8_t> r(32, 0);
  put_common(r, f);
  r[6] = f.tpage;
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 3; ++c) r[static_cast<std::size_t>(8 + 4 * k + c)] = f.rgb[k][c];
  }
  r[11] = f.u[2];
  r[15] = f.v[2];
  r[19] = f.u[3];
  r[23] = f.v[3];
  for (int k = 0; k < 4; ++k) bytes::put16(r, static_cast<std::size_t>(24 + 2 * k), f.vertex[k] * 4u);
  return r;
}

// The short form, half the size of the full quad: one grey level replaces the four colours.
// Vertices are plain one-byte indices here, not times 4, so they must be below 256; 256 would come
// out as 0.
std::vector<std::uint8_t> BuildTerrainQuadGrey(const TerrainFace& f, std::uint8_t grey) {
  std::vector<std::uint8_t> r(16, 0);
  put_common(r, f);
  r[6] = f.tpage;
  r[7] = grey;
  r[8] = f.u[2];
  r[9] = f.v[2];
  r[10] = f.u[3];
  r[11] = f.v[3];
  for (int k = 0; k < 4; ++k) r[static_cast<std::size_t>(12 + k)] = static_cast<std::uint8_t>(f.vertex[k]);
  return r;
}

// A fixed header of 300 bytes is followed by the variable parts, each of which has its offset
// stored in the header just before it is appended. Attributes therefore start at 300; with two of
// them, 8 bytes each, the sprites start at 316.
std::vector<std::uint8_t> BuildBackgroundRecord(const BackgroundSpec& fixture) {
  std::vector<std::uint8_t> out(300, 0);
  bytes::put16(out, 4, fixture.width);
  bytes::put16(out, 6, fixture.height);
  bytes::put32(out, 40, static_cast<std::uint32_t>(fixture.origin_x));
  bytes::put32(out, 44, static_cast<std::uint32_t>(fixture.origin_y));
  bytes::put16(out, 52, fixture.reference_width);
  bytes::put16(out, 54, fixture.reference_height);
  bytes::put16(out, 92, static_cast<std::uint16_t>(fixture.fixed.size()));
  bytes::put16(out, 94, static_cast<std::uint16_t>(fixture.layered.size()));
  bytes::put16(out, 96, static_cast<std::uint16_t>(fixture.windowed.size()));
  bytes::put16(out, 100, static_cast<std::uint16_t>(fixture.cells.size()));
  out[111] = fixture.colour[0];
  out[112] = fixture.colour[1];
  out[113] = fixture.colour[2];
  bytes::put16(out, 114, static_cast<std::uint16_t>(fixture.colours.size()));
  bytes::put16(out, 116, static_cast<std::uint16_t>(fixture.layers.size()));
  bytes::put16(out, 118, static_cast<std::uint16_t>(fixture.windows.size()));
  // The 16 slots of 4 bytes run from 236 to 299 and end the header. Only the first two bytes of
  // each are set.
  for (std::size_t s = 0; s < 16; ++s) {
    out[236 + 4 * s] = fixture.slots[s].first;
    out[237 + 4 * s] = fixture.slots[s].second;
  }
  bytes::put32(out, 120, static_cast<std::uint32_t>(out.size()));
  for (const auto& a : fixture.attributes) {
    out.insert(out.end(), {a.u, a.v, a.w, a.h, a.flags, a.table_x16, a.table_row, a.scale});
  }
  bytes::put32(out, 124, static_cast<std::uint32_t>(out.size()));
  // One offset covers all three lists, so they can be told apart only by the counts at 92, 94 and
  // 96, and this order must match. With three fixed sprites, the layered ones begin 60 bytes in.
  for (const auto* list : {&fixture.fixed, &fixture.layered, &fixture.windowed}) {
    for (const auto& s : *list) {
      const std::size_t at = out.size();
      out.resize(at + 20, 0);
      bytes::put16(out, at, static_cast<std::uint16_t>(s.x));
      bytes::put16(out, at + 2, static_cast<std::uint16_t>(s.y));
      bytes::put16(out, at + 4, s.attribute);
      out[at + 6] = s.slot;
      out[at + 7] = s.layer;
      bytes::put16(out, at + 8, static_cast<std::uint16_t>(s.cell));
      bytes::put16(out, at + 10, static_cast<std::uint16_t>(s.colour));
      bytes::put16(out, at + 12, static_cast<std::uint16_t>(s.left));
      bytes::put16(out, at + 14, static_cast<std::uint16_t>(s.right));
      bytes::put16(out, at + 16, static_cast<std::uint16_t>(s.top));
      bytes::put16(out, at + 18, static_cast<std::uint16_t>(s.bottom));
    }
  }
  bytes::put32(out, 136, static_cast<std::uint32_t>(out.size()));
  // Cells and colour cycles arrive as finished bytes and are copied unchanged, so their own
  // builders decide their layout.
  for (const auto& c : fixture.cells) out.insert(out.end(), c.begin(), c.end());
  bytes::put32(out, 140, static_cast<std::uint32_t>(out.size()));
  for (const auto& c : fixture.colours) out.insert(out.end(), c.begin(), c.end());
  bytes::put32(out, 144, static_cast<std::uint32_t>(out.size()));
  for (const auto& l : fixture.layers) {
    const std::size_t at = out.size();
    out.resize(at + 16, 0);
    out[at] = l.id;
    bytes::put16(out, at + 4, static_cast<std::uint16_t>(l.base_x));
    bytes::put16(out, at + 6, static_cast<std::uint16_t>(l.base_y));
    bytes::put16(out, at + 8, static_cast<std::uint16_t>(l.rate_x));
    bytes::put16(out, at + 10, static_cast<std::uint16_t>(l.rate_y));
  }
  bytes::put32(out, 148, static_cast<std::uint32_t>(out.size()));
  // Each window takes 36 bytes; those not set here, such as 20 to 27, stay zero from the resize.
  for (const auto& w : fixture.windows) {
    const std::size_t at = out.size();
    out.resize(at + 36, 0);
    out[at] = w.id;
    out[at + 1] = w.mode_x;
    out[at + 2] = w.mode_y;
    bytes::put32(out, at + 4, static_cast<std::uint32_t>(w.speed_x));
    bytes::put32(out, at + 8, static_cast<std::uint32_t>(w.speed_y));
    bytes::put16(out, at + 12, static_cast<std::uint16_t>(w.x0));
    bytes::put16(out, at + 14, static_cast<std::uint16_t>(w.y0));
    bytes::put16(out, at + 16, static_cast<std::uint16_t>(w.x1));
    bytes::put16(out, at + 18, static_cast<std::uint16_t>(w.y1));
    bytes::put16(out, at + 28, static_cast<std::uint16_t>(w.offset_x));
    bytes::put16(out, at + 30, static_cast<std::uint16_t>(w.offset_y));
  }
  // Only ever pads with zeros; a record already longer than min_size is not cut.
  if (out.size() < fixture.min_size) out.resize(fixture.min_size, 0);
  return out;
}

// A 16-byte header and twelve frames of 12 bytes make the 160 bytes. Frames past the twelfth are
// not written.
std::array<std::uint8_t, 160> BuildBackgroundCell(const BackgroundCell& cell) {
  std::vector<std::uint8_t> out(160, 0);
  bytes::put16(out, 0, cell.timer);
  // A frame_count of zero or more is written in place of the real number, so a cell can claim a
  // count that differs from its frames; a negative one means the real number.
  out[4] = static_cast<std::uint8_t>(cell.frame_count >= 0 ? cell.frame_count : static_cast<int>(cell.frames.size()));
  out[5] = cell.flags;
  out[11] = static_cast<std::uint8_t>(cell.id);
  for (std::size_t k = 0; k < cell.frames.size() && k < 12; ++k) {
    const BackgroundCellFrame& f = cell.frames[k];
    const std::size_t at = 16 + 12 * k;
    bytes::put16(out, at, f.attribute);
    bytes::put16(out, at + 2, f.duration);
    out[at + 4] = f.colour[0];
    out[at + 5] = f.colour[1];
    out[at + 6] = f.colour[2];
    out[at + 7] = f.slot;
    bytes::put16(out, at + 8, static_cast<std::uint16_t>(f.dx));
    bytes::put16(out, at + 10, static_cast<std::uint16_t>(f.dy));
  }
  // The header also holds the current frame's values. Copying frame 0 there makes the cell start
  // out showing its first frame; with no frames they stay zero.
  if (!cell.frames.empty()) {
    const BackgroundCellFrame& f = cell.frames[0];
    bytes::put16(out, 2, f.attribute);
    // The slot takes 16 bits in the header but one byte in a frame, so the two layouts cannot be
    // copied as a block.
    bytes::put16(out, 6, f.slot);
    out[8] = f.colour[0];
    out[9] = f.colour[1];
    out[10] = f.colour[2];
    bytes::put16(out, 12, static_cast<std::uint16_t>(f.dx));
    bytes::put16(out, 14, static_cast<std::uint16_t>(f.dy));
  }
  std::array<std::uint8_t, 160> record{};
  std::copy(out.begin(), out.begin() + 160, record.begin());
  return record;
}

// Frames of 8 bytes start at 136, and 24 of them end at 328, exactly where the current colour
// begins. That is why later frames are dropped: a 25th would overwrite it.
std::array<std::uint8_t, 332> BuildBackgroundColourCycle(const BackgroundColourCycle& cycle) {
  std::vector<std::uint8_t> out(332, 0);
  bytes::put16(
      out, 2,
      static_cast<std::uint16_t>(cycle.frame_count >= 0 ? cycle.frame_count : static_cast<int>(cycle.frames.size())));
  bytes::put16(out, 4, cycle.timer);
  for (std::size_t k = 0; k < cycle.frames.size() && k < 24; ++k) {
    const std::size_t at = 136 + 8 * k;
    bytes::put16(out, at, cycle.frames[k].duration);
    out[at + 2] = cycle.frames[k].colour[0];
    out[at + 3] = cycle.frames[k].colour[1];
    out[at + 4] = cycle.frames[k].colour[2];
  }
  // As in a cell, the current colour starts as that of the first frame.
  if (!cycle.frames.empty()) {
    out[328] = cycle.frames[0].colour[0];
    out[329] = cycle.frames[0].colour[1];
    out[330] = cycle.frames[0].colour[2];
  }
  out[331] = cycle.ping_pong ? 1 : 0;
  std::array<std::uint8_t, 332> record{};
  std::copy(out.begin(), out.begin() + 332, record.begin());
  return record;
}

// The blocks are read by position, so their order is fixed: record, page table, one block per
// page, then one for all colour tables. Two pages and three tables make five blocks.
std::vector<std::uint8_t> BuildBackgroundSection(const std::vector<std::uint8_t>& record,
                                                 const std::vector<TexturePage>& pages,
                                                 const std::vector<ColourTableRecord>& tables) {
  std::vector<std::uint8_t> table(16, 0);
  bytes::put32(table, 0, static_cast<std::uint32_t>(pages.size()));
  bytes::put32(table, 4, static_cast<std::uint32_t>(tables.size()));
  for (std::size_t j = 0; j < pages.size(); ++j) {
    // Grown by 8 bytes per page after the 16-byte head, so two pages give 32 bytes. Only the first
    // two bytes of each are set.
    table.resize(16 + 8 * (j + 1), 0);
    table[16 + 8 * j] = pages[j].page;
    table[17 + 8 * j] = pages[j].size;
  }
  std::vector<std::vector<std::uint8_t>> blocks;
  blocks.push_back(BuildSlzBlock(1, record));
  blocks.push_back(BuildSlzBlock(0, table));
  for (const auto& page : pages) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t w : page.words) bytes::append16(bytes, w);
    blocks.push_back(BuildSlzBlock(page.slz_type, bytes));
  }
  // Without tables the block is left out altogether; the zero count in the page table says so.
  // Otherwise each table is its kind byte, three zero bytes and its colours, packed one after
  // another.
  if (!tables.empty()) {
    std::vector<std::uint8_t> bytes;
    for (const auto& t : tables) {
      const std::size_t at = bytes.size();
      bytes.resize(at + 4, 0);
      bytes[at] = t.kind;
      for (const std::uint16_t c : t.colours) bytes::append16(bytes, c);
    }
    blocks.push_back(BuildSlzBlock(0, bytes));
  }
  return BuildSlzChain(blocks);
}

}  // namespace kv::test
