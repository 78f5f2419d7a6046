// The tracker's software triangle rasteriser over a copy of the console's video memory, and its pixel rules.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::tools {

/// The VRAM image: 1024 x 512 16-bit pixels, pixel (x, y) at y x 1024 + x.
inline constexpr int kVramWidth = 1024;
inline constexpr int kVramHeight = 512;
inline constexpr std::size_t kVramWords = static_cast<std::size_t>(kVramWidth) * kVramHeight;

/// Stores one 16-bit pixel in a 1024x512 video-memory copy; coordinates wrap at its edges as the console's do.
inline void put_vram(std::vector<std::uint16_t>& vram, int x, int y, std::uint16_t value) {
  vram[static_cast<std::size_t>(y & (kVramHeight - 1)) * kVramWidth + static_cast<std::size_t>(x & (kVramWidth - 1))] =
      value;
}

/// One textured, shaded triangle or quadrilateral of a world map in image coordinates.
struct TerrainPrimitive {
  std::int32_t vertex_count = 3;
  std::array<float, 4> x{};
  std::array<float, 4> y{};
  float depth = 0.0f;
  std::array<std::int32_t, 4> u{};
  std::array<std::int32_t, 4> v{};
  std::array<std::array<std::uint8_t, 3>, 4> colour{};
  std::uint16_t clut = 0;
  std::uint16_t tpage = 0;
  bool semi_transparent = false;
};

/// One 1-5-5-5 texel shaded by an 8-bit colour per channel and, when `blend`, mixed with `under` in the
/// console's semi-transparency mode 0-3; the texel's bit 15 is carried into the result.
[[nodiscard]] std::uint16_t shade_texel(std::uint16_t texel, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                        bool blend, int mode, std::uint16_t under);

/// Fills the triangle (i0, i1, i2) of the primitive into the 16-bit target, texels read from the VRAM image.
void rasterize_triangle(std::span<std::uint16_t> target, int width, int height, std::span<const std::uint16_t> vram,
                        const TerrainPrimitive& primitive, int i0, int i1, int i2);

/// The same fill into a target of 32-bit pixels, each holding its 16-bit pixel in the low half (the high half is
/// cleared where a pixel is drawn), so that an image can be drawn in the buffer it is later widened into.
void rasterize_triangle(std::span<std::uint32_t> target, int width, int height, std::span<const std::uint16_t> vram,
                        const TerrainPrimitive& primitive, int i0, int i1, int i2);

/// The same fill testing and shading one pixel at a time, with no SIMD: the form that processors without SSE2
/// use, and the reference that the four-pixel form is checked against.
void rasterize_triangle_plain(std::span<std::uint16_t> target, int width, int height,
                              std::span<const std::uint16_t> vram, const TerrainPrimitive& primitive, int i0, int i1,
                              int i2);

}  // namespace kv::tools
