// The tracker's triangle rasteriser: barycentric fill with inclusive edges, console texel fetch and shading.
#include "tools/tracker_raster.h"

#include <algorithm>
#include <cmath>

namespace kv::tools {

namespace {

// Fills textured, tinted triangles into an image of 16-bit pixels. rasterize_triangle tests pixel
// centres inside a clipped box, fetches a texel through the texture page and colour table, and
// passes it to shade_texel, which tints it and may blend it with the pixel below. There is no
// depth test, so the caller's drawing order decides what ends up on top. VRAM coordinates wrap by
// masking, which needs power-of-two sizes, and a word beyond the span reads as 0, which the fill
// treats as a hole.
std::uint16_t vram_at(std::span<const std::uint16_t> vram, int x, int y) {
  const auto index =
      static_cast<std::size_t>(y & (kVramHeight - 1)) * kVramWidth + static_cast<std::size_t>(x & (kVramWidth - 1));
  return index < vram.size() ? vram[index] : 0;
}

// Keeps the result within 0 to 31. For b = 20 and f = 16 the modes give 18, 31 (36 capped), 4 and
// 24.
int blend_channel(int b, int f, int mode) {
  switch (mode & 3) {
    case 0:
      return (b + f) >> 1;
    case 1:
      return std::min(31, b + f);
    case 2:
      return std::max(0, b - f);
    default:
      return std::min(31, b + (f >> 2));
  }
}

}  // namespace

// A tint of 128 leaves a channel unchanged and larger values brighten it: 20 * 255 >> 7 is 39,
// capped to 31. Bit 15 of the texel survives into the result.
std::uint16_t shade_texel(std::uint16_t texel, std::uint8_t red, std::uint8_t green, std::uint8_t blue, bool blend,
                          int mode, std::uint16_t under) {
  const std::uint8_t colour[3] = {red, green, blue};
  int result = 0;
  for (int channel = 0; channel < 3; ++channel) {
    const int t = texel >> (5 * channel) & 31;
    int f = std::min(31, (t * colour[channel]) >> 7);
    // Blending needs both the primitive's flag and the texel's bit 15, so one primitive can mix
    // solid and see-through texels. It works on the tinted value, not the raw one.
    if (blend && (texel & 0x8000) != 0) f = blend_channel(under >> (5 * channel) & 31, f, mode);
    result |= f << (5 * channel);
  }
  return static_cast<std::uint16_t>(result | (texel & 0x8000));
}

void rasterize_triangle(std::span<std::uint16_t> target, int width, int height, std::span<const std::uint16_t> vram,
                        const TerrainPrimitive& primitive, int i0, int i1, int i2) {
  if (i0 < 0 || i0 > 3 || i1 < 0 || i1 > 3 || i2 < 0 || i2 > 3) return;
  // With the box clipped below, this size check is what keeps the pixel writes in bounds.
  if (width <= 0 || height <= 0 || target.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return;
  const float x0 = primitive.x[i0], y0 = primitive.y[i0];
  const float x1 = primitive.x[i1], y1 = primitive.y[i1];
  const float x2 = primitive.x[i2], y2 = primitive.y[i2];
  // Twice the signed area. Dividing the weights by it cancels the sign, so both winding orders are
  // drawn.
  const float area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  if (!(std::fabs(area) >= 1e-6f)) return;  // also refuses NaN coordinates

  // The box is computed in double so that coordinates far off the image cannot overflow an int.
  const double min_x = std::max(0.0, std::floor(static_cast<double>(std::min({x0, x1, x2}))));
  const double max_x = std::min(static_cast<double>(width - 1), std::ceil(static_cast<double>(std::max({x0, x1, x2}))));
  const double min_y = std::max(0.0, std::floor(static_cast<double>(std::min({y0, y1, y2}))));
  const double max_y =
      std::min(static_cast<double>(height - 1), std::ceil(static_cast<double>(std::max({y0, y1, y2}))));
  // A triangle entirely off the image leaves an empty box.
  if (!(min_x <= max_x) || !(min_y <= max_y)) return;

  // The page word packs four fields: 0x9A gives page x 640, page y 256, blend mode 0 and depth 1.
  const int page_x = (primitive.tpage & 15) * 64;
  const int page_y = ((primitive.tpage >> 4) & 1) * 256;
  const int mode = (primitive.tpage >> 5) & 3;
  const int depth = (primitive.tpage >> 7) & 3;
  // The low six bits select the column in steps of 16 and the next nine the row: 0x7800 gives
  // column 0, row 480.
  const int table_x = (primitive.clut & 63) * 16;
  const int table_row = (primitive.clut >> 6) & 511;

  const int column_end = static_cast<int>(max_x);
  const int row_end = static_cast<int>(max_y);
  for (int j = static_cast<int>(min_y); j <= row_end; ++j) {
    const float py = static_cast<float>(j) + 0.5f;
    for (int i = static_cast<int>(min_x); i <= column_end; ++i) {
      const float px = static_cast<float>(i) + 0.5f;
      const float w0 = ((x1 - px) * (y2 - py) - (x2 - px) * (y1 - py)) / area;
      const float w1 = ((x2 - px) * (y0 - py) - (x0 - px) * (y2 - py)) / area;
      const float w2 = 1.0f - w0 - w1;
      // Zero weights count as inside, so a centre exactly on an edge is drawn. The negated test
      // also skips NaN weights.
      if (!(w0 >= 0.0f && w1 >= 0.0f && w2 >= 0.0f)) continue;

      const float uf = w0 * static_cast<float>(primitive.u[i0]) + w1 * static_cast<float>(primitive.u[i1]) +
                       w2 * static_cast<float>(primitive.u[i2]);
      const float vf = w0 * static_cast<float>(primitive.v[i0]) + w1 * static_cast<float>(primitive.v[i1]) +
                       w2 * static_cast<float>(primitive.v[i2]);
      // Interpolated texture coordinates of in-triangle pixels stay within the vertices' 0-255 range, but a
      // primitive made by hand may carry anything: clamp before converting so the conversion stays defined.
      const int tu = static_cast<int>(std::clamp(uf, -65536.0f, 65536.0f));
      const int tv = static_cast<int>(std::clamp(vf, -65536.0f, 65536.0f));
      const int row = (tv & 255) + page_y;

      std::uint16_t texel = 0;
      if (depth == 0) {
        // Four texels share a word: tu = 6 reads word 1 and shifts by 8 to get its third nibble.
        const std::uint16_t word = vram_at(vram, page_x + ((tu >> 2) & 63), row);
        const int index = (word >> ((tu & 3) * 4)) & 15;
        texel = vram_at(vram, table_x + index, table_row);
      } else if (depth == 1) {
        // Two texels share a word: tu = 7 reads the high byte of word 3.
        const std::uint16_t word = vram_at(vram, page_x + ((tu & 255) >> 1), row);
        const int index = (word >> ((tu & 1) * 8)) & 255;
        texel = vram_at(vram, table_x + index, table_row);
      } else {
        // Depths 2 and 3 hold colours directly and use no table.
        texel = vram_at(vram, page_x + (tu & 255), row);
      }
      // The test is on the final colour, not the index, so a table entry of 0 leaves the pixel
      // untouched.
      if (texel == 0) continue;

      std::uint8_t shade[3];
      for (int channel = 0; channel < 3; ++channel) {
        // The added half rounds to the nearest value when the fraction is cut off.
        const float c = w0 * static_cast<float>(primitive.colour[i0][channel]) +
                        w1 * static_cast<float>(primitive.colour[i1][channel]) +
                        w2 * static_cast<float>(primitive.colour[i2][channel]) + 0.5f;
        shade[channel] = static_cast<std::uint8_t>(std::clamp(std::trunc(c), 0.0f, 255.0f));
      }
      std::uint16_t& pixel =
          target[static_cast<std::size_t>(j) * static_cast<std::size_t>(width) + static_cast<std::size_t>(i)];
      // The pixel is both the blend's background and its destination, so earlier triangles show
      // through later ones.
      pixel = shade_texel(texel, shade[0], shade[1], shade[2], primitive.semi_transparent, mode, pixel);
    }
  }
}

}  // namespace kv::tools
