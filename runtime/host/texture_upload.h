// Texture and colour-table upload: the console game's image blocks from SLZ-packed entries into video memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "psyq/gpu.h"

namespace kv::game {

/// A view into an image block: header word, colour table, size and pixel words. Nothing is copied.
struct ImageBlockView {
  std::int32_t depth = 0;  // 0 4-bit, 1 8-bit, 2 (and 3) 16-bit
  std::uint16_t header = 0;
  const std::uint8_t* colours = nullptr;  // N little-endian 16-bit colours
  std::size_t colour_count = 0;
  std::int32_t width_units = 0;
  std::int32_t width_pixels = 0;
  std::int32_t height = 0;
  const std::uint8_t* pixels = nullptr;  // W x H little-endian 16-bit words
  std::size_t pixel_words = 0;
  bool valid = false;
};

/// The word an upload gives (texture-page word or colour-table id) and whether the upload happened.
struct UploadResult {
  std::uint16_t word = 0;
  bool ok = false;
};

/// Uploads 256 colours as a 256 x 1 row at (x, y); returns the colour-table id (x >> 4) | (y << 6).
std::int32_t upload_clut(psyq::GpuState& gpu, const std::uint16_t* colours, int x, int y);

/// Uploads an image whose width is in pixels of the depth; returns the texture-page word of depth, semi, x, y.
std::int32_t upload_texture(psyq::GpuState& gpu, const std::uint16_t* pixels, int depth, int semi, int x, int y,
                            int width, int height);

/// Parses an image block; every field 0 and not valid when the block is too short for its header or pixels.
ImageBlockView parse_image_block(std::span<const std::uint8_t> block);

/// Unpacks block `block` of SLZ data, uploads its colours to row clut_y and its pixels to (x, y); returns the
/// texture-page word.
UploadResult load_image_entry(psyq::GpuState& gpu, std::span<const std::uint8_t> data, std::uint32_t block, int x,
                              int y, int clut_y);

/// Unpacks block `block` and uploads the 256 colours 20 bytes into it as row clut_y; returns the colour-table id.
UploadResult load_clut_entry(psyq::GpuState& gpu, std::span<const std::uint8_t> data, std::uint32_t block, int clut_y);

}  // namespace kv::game
