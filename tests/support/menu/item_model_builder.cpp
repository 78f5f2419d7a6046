// Item model fixtures: models, details blocks, model files, the model entry with its table, and the viewer's
// console images.
#include "tests/support/menu/item_model_builder.h"

#include <algorithm>
#include <cmath>

#include "tests/support/byte_writer.h"
#include "tests/support/slz_encoder.h"

namespace kv::test {

namespace {

constexpr std::uint32_t kProgramLoadAddress = 0x8002F810u;
constexpr std::uint32_t kSqrtTableAddress = 0x80077B2Cu;
constexpr std::uint32_t kMatrixImageBase = 0x80088000u;
constexpr std::uint32_t kColourMatrixAddress = 0x8008D298u;
constexpr std::uint32_t kLightMatrixAddress = 0x8008D2B8u;
using disc::kSectorUserBytes;

// Writes nine 16-bit elements row by row, so m[1][2] lands at address + 10. They end at byte 18,
// and the translation starts at 20, which leaves two bytes untouched. One matrix takes 32 bytes,
// exactly the distance between the colour and light matrix addresses.
void put_matrix(ConsoleImageBuilder& image, std::uint32_t address, const ConsoleMatrixRecipe& m) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      image.put_u16(address + static_cast<std::uint32_t>(r * 3 + c) * 2, static_cast<std::uint16_t>(m.m[r][c]));
  for (int i = 0; i < 3; ++i)
    image.put_u32(address + 20 + static_cast<std::uint32_t>(i) * 4, static_cast<std::uint32_t>(m.t[i]));
}

}  // namespace

std::vector<std::uint8_t> BuildItemModel(const ItemModelRecipe& model, ItemModelOffsets* offsets) {
  using bytes::append16;
  using bytes::put16;
  using bytes::put32;
  // The header is reserved first and filled last, because the offsets are known only once every
  // part has been appended. Bytes that no later write covers (8-11, 32-33 and 36-43) stay zero.
  std::vector<std::uint8_t> out(44, 0);
  ItemModelOffsets at;

  at.polygons = static_cast<std::uint32_t>(out.size());
  // Each record is 16 words, 32 bytes. Indexes are written as given, with no check against the
  // lists, so a test can build a polygon that points past them.
  for (const ItemModelPolygon& p : model.polygons) {
    append16(out, p.flags);
    for (std::uint16_t v : p.vertex) append16(out, v);
    for (int i = 0; i < 3; ++i) append16(out, 0);  // unused words
    for (std::uint16_t v : p.normal) append16(out, v);
    for (std::uint16_t v : p.colour) append16(out, v);
    for (std::uint16_t v : p.texcoord) append16(out, v);
  }
  // Pads first and then takes the offset, so the returned start is the aligned one. Each vector
  // takes 8 bytes: three components and a zero word.
  const auto vectors = [&](const std::vector<std::array<std::int16_t, 3>>& list) {
    bytes::pad_to_4(out);
    const auto start = static_cast<std::uint32_t>(out.size());
    for (const auto& v : list) {
      for (std::int16_t c : v) append16(out, static_cast<std::uint16_t>(c));
      append16(out, 0);
    }
    return start;
  };
  at.vertices = vectors(model.vertices);
  at.normals = vectors(model.normals);
  bytes::pad_to_4(out);
  at.colours = static_cast<std::uint32_t>(out.size());
  for (std::uint32_t c : model.colours) put32(out, out.size(), c);
  // No padding is needed here: the colours start aligned and take four bytes each.
  at.texcoords = static_cast<std::uint32_t>(out.size());
  for (std::uint16_t t : model.texcoords) append16(out, t);
  bytes::pad_to_4(out);
  // Without a texture, at.texture keeps its 0 and so does the header field.
  if (model.texture) {
    const ItemModelTexture& t = *model.texture;
    at.texture = static_cast<std::uint32_t>(out.size());
    const std::size_t tim = out.size();
    put32(out, tim, 0x10);
    put32(out, tim + 4, 0x09);  // 8-bit pixels with a colour table
    const std::size_t clut = tim + 8;
    // A block's length counts its own 12-byte header, here 524 with the 512 bytes of colours.
    put32(out, clut, 12 + 512);
    put16(out, clut + 4, 0);
    put16(out, clut + 6, 0);
    // The stated sizes come from the recipe while the data keeps its fixed length, so a test can
    // make the two disagree. The default pixel size agrees: 64 words x 2 bytes x 128 rows =
    // 16,384.
    put16(out, clut + 8, static_cast<std::uint16_t>(t.clut_w));
    put16(out, clut + 10, static_cast<std::uint16_t>(t.clut_h));
    for (std::size_t i = 0; i < 256; ++i) put16(out, clut + 12 + 2 * i, i < t.colours.size() ? t.colours[i] : 0);
    const std::size_t pixels = clut + 12 + 512;
    put32(out, pixels, 12 + 16384);
    put16(out, pixels + 4, 0);
    put16(out, pixels + 6, 0);
    put16(out, pixels + 8, static_cast<std::uint16_t>(t.pixel_w));
    put16(out, pixels + 10, static_cast<std::uint16_t>(t.pixel_h));
    out.resize(pixels + 12 + 16384, 0);
    for (std::size_t i = 0; i < 16384 && i < t.pixels.size(); ++i) out[pixels + 12 + i] = t.pixels[i];
    // The cut is limited to the texture's own 16,928 bytes, so the parts before it stay whole. The
    // header still points at the texture's start.
    out.resize(out.size() - std::min(t.cut, out.size() - tim));
  }

  put32(out, 0, at.polygons);
  put32(out, 4, at.vertices);
  put32(out, 12, at.normals);
  put32(out, 16, at.colours);
  put32(out, 20, at.texcoords);
  put32(out, 24, at.texture);
  put16(out, 28, static_cast<std::uint32_t>(model.polygons.size()));
  put16(out, 30, static_cast<std::uint32_t>(model.vertices.size()));
  put16(out, 34, static_cast<std::uint32_t>(model.normals.size()));
  if (offsets != nullptr) *offsets = at;
  return out;
}

std::vector<std::uint8_t> BuildItemDetails(const std::array<std::vector<std::uint8_t>, 3>& sub_blocks) {
  std::vector<std::uint8_t> out(12, 0);
  for (std::size_t i = 0; i < 3; ++i) {
    // The offset is taken before the bytes are added, so an empty sub-block shares its offset with
    // whatever follows. Sizes 5, 0 and 3 give offsets 12, 20 and 20.
    bytes::put32(out, i * 4, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), sub_blocks[i].begin(), sub_blocks[i].end());
    bytes::pad_to_4(out);
  }
  return out;
}

std::vector<std::uint8_t> BuildItemModelFile(const std::vector<std::uint8_t>& details,
                                             const std::vector<std::uint8_t>& model, std::uint8_t slz_type) {
  std::vector<std::uint8_t> out = BuildSlzBlock(slz_type, details);
  bytes::pad_to_4(out);
  const std::vector<std::uint8_t> block1 = BuildSlzBlock(slz_type, model);
  out.insert(out.end(), block1.begin(), block1.end());
  out.resize((out.size() + kSectorUserBytes - 1) / kSectorUserBytes * kSectorUserBytes, 0);
  return out;
}

ItemModelEntry BuildItemModelEntry(const std::vector<std::vector<std::uint8_t>>& files) {
  ItemModelEntry result;
  for (const std::vector<std::uint8_t>& file : files) {
    // The division is exact because every earlier file was padded to whole sectors. With
    // 2,048-byte sectors, files of 3,000 and 100 bytes give the rows (0, 2) and (2, 1).
    const std::size_t start = result.entry.size() / kSectorUserBytes;
    std::vector<std::uint8_t> padded = file;
    padded.resize((padded.size() + kSectorUserBytes - 1) / kSectorUserBytes * kSectorUserBytes, 0);
    result.entry.insert(result.entry.end(), padded.begin(), padded.end());
    bytes::append16(result.table, static_cast<std::uint32_t>(start));
    bytes::append16(result.table, static_cast<std::uint32_t>(padded.size() / kSectorUserBytes));
  }
  // With no files the entry is still one zero sector, while the table stays empty.
  if (result.entry.empty()) result.entry.resize(kSectorUserBytes, 0);
  return result;
}

std::vector<std::uint16_t> BuildSquareRootTable() {
  std::vector<std::uint16_t> table(256, 0);
  // For example, entry 144 is 4096 x sqrt(2.25) = 6144.
  for (int i = 64; i < 256; ++i) table[i] = static_cast<std::uint16_t>(std::floor(4096.0 * std::sqrt(i / 64.0)));
  return table;
}

std::vector<std::uint8_t> BuildSquareRootProgram() {
  // The table starts 0x4831C bytes into the image. The 512 covers its 256 two-byte entries, and 64
  // spare bytes follow.
  ConsoleImageBuilder image(kProgramLoadAddress, kSqrtTableAddress - kProgramLoadAddress + 512 + 64);
  const std::vector<std::uint16_t> table = BuildSquareRootTable();
  for (std::size_t i = 0; i < table.size(); ++i)
    image.put_u16(kSqrtTableAddress + static_cast<std::uint32_t>(i) * 2, table[i]);
  return image.entry();
}

std::vector<std::uint8_t> BuildViewerMatrixImage(const ConsoleMatrixRecipe& colour, const ConsoleMatrixRecipe& light) {
  // The light matrix is the last item, so the image ends 64 bytes after its start: 32 for the
  // matrix and 32 spare.
  ConsoleImageBuilder image(kMatrixImageBase, kLightMatrixAddress - kMatrixImageBase + 64);
  put_matrix(image, kColourMatrixAddress, colour);
  put_matrix(image, kLightMatrixAddress, light);
  return image.entry();
}

}  // namespace kv::test
