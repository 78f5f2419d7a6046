// Drawing primitives as the rasteriser takes them: decoded from the GP0 command words, positions already moved
// by the drawing offset.
#pragma once

#include <cstdint>

namespace kv::psyq {

/// A signed 11-bit coordinate from the low bits of a word (vertex positions, the drawing offset).
constexpr std::int32_t sign_extend11(std::uint32_t v) {
  return static_cast<std::int32_t>((v & 0x7FFu) ^ 0x400u) - 0x400;
}

/// A vertex in video-memory coordinates (drawing offset added) with 8-bit colour and texture coordinates.
struct RasterVertex {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t r = 0;
  std::int32_t g = 0;
  std::int32_t b = 0;
  std::int32_t u = 0;
  std::int32_t v = 0;
};

/// What a primitive's command says about its pixels.
struct PrimFlags {
  std::uint8_t textured = 0;
  std::uint8_t raw = 0;  // texels written without modulation
  std::uint8_t semi = 0;
  std::uint8_t gouraud = 0;
  std::uint16_t clut = 0;   // CLUT id: x / 16 in bits 0-5, row in bits 6-14
  std::uint16_t tpage = 0;  // texture-page word: page x 0-3, page y 4, blend mode 5-6, depth 7-8
};

/// A triangle or a quad, drawn as triangles 0-1-2 and (a quad) 2-1-3. A flat one's vertices all carry its colour.
struct RasterPolygon {
  RasterVertex v[4];
  std::uint8_t vertices = 3;  // 3 or 4
  PrimFlags flags;
};

/// One line segment, both ends drawn; a polyline is a run of them, each starting where the last one ended.
/// Only flags.semi and flags.gouraud count; a flat segment's ends carry the same colour.
struct RasterLine {
  RasterVertex p;
  RasterVertex q;
  PrimFlags flags;
};

/// A rectangle or sprite: top-left corner at (at.x, at.y) with the colour and the texture coordinates there,
/// width and height in pixels (0 draws nothing). Its texture page (flags.tpage) is the draw mode's.
struct RasterRect {
  RasterVertex at;
  std::int32_t width = 0;
  std::int32_t height = 0;
  PrimFlags flags;
};

}  // namespace kv::psyq
