// Test fixtures for the item viewer: item models (polygons, vertices, normals, colours, texture coordinates and an
// 8-bit TIM texture), details blocks, whole model files of two SLZ blocks, the archive entry that holds them with
// its model table, and the console images the viewer reads (the square-root table and the two matrices).
//
// Typical use:
//   kv::test::ItemModelRecipe model;
//   model.vertices = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}};
//   model.colours = {0x0000FF};
//   model.polygons = {{.flags = 1, .vertex = {0, 1, 2}}};
//   auto file = kv::test::BuildItemModelFile(kv::test::BuildItemDetails({}), kv::test::BuildItemModel(model));
//   auto models = kv::test::BuildItemModelEntry({file});    // models.entry for 4489, models.table for the viewer
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/disc_builder.h"

namespace kv::test {

/// One polygon record: flags, then the vertex, normal, colour and texture-coordinate indexes.
struct ItemModelPolygon {
  std::uint16_t flags = 0;
  std::array<std::uint16_t, 3> vertex{};
  std::array<std::uint16_t, 3> normal{};
  std::array<std::uint16_t, 3> colour{};
  std::array<std::uint16_t, 3> texcoord{};
};

/// An 8-bit TIM texture: the colour-table block (256 colours) and the pixel block (16,384 bytes), with the sizes
/// its block headers state.
struct ItemModelTexture {
  std::int16_t clut_w = 256;
  std::int16_t clut_h = 1;
  std::int16_t pixel_w = 64;  // in 16-bit words
  std::int16_t pixel_h = 128;
  std::vector<std::uint16_t> colours = std::vector<std::uint16_t>(256, 0);
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(16384, 0);
  /// Bytes cut from the end of the texture (a damaged model whose texture runs past its block).
  std::size_t cut = 0;
};

/// An item model (block 1 of a model file).
struct ItemModelRecipe {
  std::vector<ItemModelPolygon> polygons;
  std::vector<std::array<std::int16_t, 3>> vertices;
  std::vector<std::array<std::int16_t, 3>> normals;  // 1.12 fixed point
  std::vector<std::uint32_t> colours;                // red in the low byte
  std::vector<std::uint16_t> texcoords;              // u low byte, v high byte
  std::optional<ItemModelTexture> texture;
};

/// Where the parts of a built model lie (offsets from its start).
struct ItemModelOffsets {
  std::uint32_t polygons = 0, vertices = 0, normals = 0, colours = 0, texcoords = 0, texture = 0;
};

/// Header byte offsets of an item model, for tests that damage one field.
inline constexpr std::size_t kModelPolygonsAt = 0;
inline constexpr std::size_t kModelVerticesAt = 4;
inline constexpr std::size_t kModelNormalsAt = 12;
inline constexpr std::size_t kModelColoursAt = 16;
inline constexpr std::size_t kModelTexcoordsAt = 20;
inline constexpr std::size_t kModelTextureAt = 24;
inline constexpr std::size_t kModelPolygonCountAt = 28;
inline constexpr std::size_t kModelVertexCountAt = 30;
inline constexpr std::size_t kModelNormalCountAt = 34;

/// The model's bytes: the 44-byte header, then polygons, vertices, normals, colours, texture coordinates and the
/// texture, each 4-aligned. The offsets go to `offsets` when given.
[[nodiscard]] std::vector<std::uint8_t> BuildItemModel(const ItemModelRecipe& model,
                                                       ItemModelOffsets* offsets = nullptr);

/// A details block (block 0): three u32 offsets to the sub-blocks, which follow 4-aligned.
[[nodiscard]] std::vector<std::uint8_t> BuildItemDetails(const std::array<std::vector<std::uint8_t>, 3>& sub_blocks);

/// A model file: block 0 (the details) at 0 and block 1 (the model) at 16 + block 0's packed size rounded up to 4,
/// each one SLZ block of the given type; the file padded with zeros to whole 2,048-byte sectors.
[[nodiscard]] std::vector<std::uint8_t> BuildItemModelFile(const std::vector<std::uint8_t>& details,
                                                           const std::vector<std::uint8_t>& model,
                                                           std::uint8_t slz_type = 1);

/// Archive entry 4489 with the model files one after the other on sector bounds, and the model table: for model
/// n (from 1) its start sector (s16) and sector count (u16).
struct ItemModelEntry {
  std::vector<std::uint8_t> entry;
  std::vector<std::uint8_t> table;
};
[[nodiscard]] ItemModelEntry BuildItemModelEntry(const std::vector<std::vector<std::uint8_t>>& files);

/// The viewer's square-root table: entry i = floor(4096 x sqrt(i / 64)) for i from 64 to 255 (0 below).
[[nodiscard]] std::vector<std::uint16_t> BuildSquareRootTable();

/// The field program's image (file 3100, based at the program load address) holding only the square-root table,
/// as an archive entry.
[[nodiscard]] std::vector<std::uint8_t> BuildSquareRootProgram();

/// A 1.12 matrix and translation as the viewer reads them from file 3001's image.
struct ConsoleMatrixRecipe {
  std::array<std::array<std::int16_t, 3>, 3> m{};
  std::array<std::int32_t, 3> t{};
};
inline constexpr ConsoleMatrixRecipe kIdentityMatrix{{{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}}, {0, 0, 0}};

/// File 3001's image (based at 0x80088000) with the colour matrix and the light matrix at their addresses, as an
/// archive entry.
[[nodiscard]] std::vector<std::uint8_t> BuildViewerMatrixImage(const ConsoleMatrixRecipe& colour,
                                                               const ConsoleMatrixRecipe& light);

}  // namespace kv::test
