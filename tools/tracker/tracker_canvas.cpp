// The tracker drawing kit: colours, path filter, boxes, dots, resampling copy and the 5x7 text.
#include "tools/tracker/tracker_canvas.h"

#include <algorithm>
#include <cstdlib>

#include "game/ap/json.h"
#include "runtime/base/font5x7.h"
#include "tools/tracker/tracker_json.h"

namespace kv::tools {

namespace {

// Drops anything off the canvas, so the drawing functions can pass positions beyond its edges.
void put_pixel(Background& canvas, int x, int y, std::uint32_t colour) {
  if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
  canvas.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas.width) + static_cast<std::size_t>(x)] =
      colour;
}

}  // namespace

// Turns "#rrggbb" into an opaque pixel with red in the lowest byte: "#1c1c22" becomes 0xFF221C1C.
std::uint32_t parse_colour(std::string_view text, std::uint32_t fallback) {
  if (text.size() != 7 || text[0] != '#') return fallback;
  // The six characters read by strtoul in base 16: leading blanks, a sign and a "0x" are taken as strtoul takes
  // them, reading stops at the first other byte, and nothing readable gives 0.
  char digits[7] = {};
  // The view need not end in a zero byte. Copying six characters into a zeroed array of seven
  // gives strtoul its end mark.
  text.substr(1).copy(digits, 6);
  // The mask matters for a signed value: "-1" wraps to the largest unsigned long and is cut to
  // FFFFFF.
  const auto rgb = static_cast<std::uint32_t>(std::strtoul(digits, nullptr, 16) & 0xFFFFFFu);
  const std::uint32_t r = rgb >> 16 & 0xFF;
  const std::uint32_t g = rgb >> 8 & 0xFF;
  const std::uint32_t b = rgb & 0xFF;
  return 0xFF000000u | b << 16 | g << 8 | r;
}

// An empty filter selects everything. Otherwise one entry found anywhere in the path is enough,
// with case respected; an empty entry matches every path.
bool path_selected(std::string_view path, const TrackerRenderOptions& options) {
  if (options.only.empty()) return true;
  return std::any_of(options.only.begin(), options.only.end(),
                     [&](const std::string& entry) { return path.find(entry) != std::string_view::npos; });
}

void fill_rect(Background& canvas, int x, int y, int w, int h, std::uint32_t colour) {
  // Clipping is done in 64 bits because x + w can pass the int range.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(x) + w, canvas.width);
  const std::int64_t y1 = std::min<std::int64_t>(static_cast<std::int64_t>(y) + h, canvas.height);
  for (std::int64_t row = y0; row < y1; ++row) {
    auto* line = canvas.pixels.data() + row * canvas.width;
    // A box wholly to the left has its end before its start: x = -10 and w = 4 give x0 = 0 and x1
    // = -6. The max turns that into an empty range.
    std::fill(line + x0, line + std::max(x0, x1), colour);
  }
}

// Walks the visible part of the box and leaves out pixels beyond the corner arcs, so what was
// drawn before shows through there.
void draw_rounded_box(Background& canvas, int x, int y, int w, int h, int radius, std::uint32_t colour) {
  // The radius is held to half the shorter side so that opposite corners do not overlap: a 10 by
  // 30 box with radius 8 uses 5.
  int r = std::min(radius, w / 2);
  r = std::min(r, h / 2);
  r = std::max(r, 0);
  if (w <= 0 || h <= 0) return;
  // Four times the squared radius, because the distances compared with it are doubled.
  const std::int64_t limit = 4LL * r * r;
  // Only the rows and columns that fall on the canvas are visited, so a huge box from a layout stays cheap.
  const int l_begin = static_cast<int>(std::max<std::int64_t>(0, -static_cast<std::int64_t>(y)));
  const int l_end = static_cast<int>(std::min<std::int64_t>(h, static_cast<std::int64_t>(canvas.height) - y));
  const int c_begin = static_cast<int>(std::max<std::int64_t>(0, -static_cast<std::int64_t>(x)));
  const int c_end = static_cast<int>(std::min<std::int64_t>(w, static_cast<std::int64_t>(canvas.width) - x));
  for (int l = l_begin; l < l_end; ++l) {
    // -1 marks a row outside both corner bands. Only a pixel with dx and dy both at 0 or more is
    // in a corner and gets the arc test.
    int dy = -1;
    if (l < r)
      dy = r - 1 - l;
    else if (l >= h - r)
      dy = l - (h - r);
    for (int c = c_begin; c < c_end; ++c) {
      int dx = -1;
      if (c < r)
        dx = r - 1 - c;
      else if (c >= w - r)
        dx = c - (w - r);
      if (dx >= 0 && dy >= 0) {
        // Doubled distance from the arc's centre to the pixel's centre. With radius 8 the limit is
        // 256: in the outermost row (ey = 15), ex = 5 gives 250 and is kept, while ex = 7 gives
        // 274 and is dropped.
        const std::int64_t ex = 2LL * dx + 1;
        const std::int64_t ey = 2LL * dy + 1;
        if (ex * ex + ey * ey > limit) continue;
      }
      put_pixel(canvas, x + c, y + l, colour);
    }
  }
}

void draw_dot(Background& canvas, int x, int y, int size, std::uint32_t fill, std::uint32_t outline) {
  // Sizes up to 5, including zero and negative ones, share one fixed shape: a single fill pixel
  // with 12 outline pixels around it.
  if (size <= 5) {
    for (int j = -2; j <= 2; ++j) {
      for (int i = -2; i <= 2; ++i) {
        const int d2 = i * i + j * j;
        if (d2 == 0)
          put_pixel(canvas, x, y, fill);
        else if (d2 <= 4)
          put_pixel(canvas, x + i, y + j, outline);
      }
    }
    return;
  }
  // Halving drops the odd pixel, so sizes 12 and 13 look the same: radius 6, filled to a squared
  // distance of 16 and outlined to 36. Size is at least 6 here, so d - 2 stays positive.
  const int d = size >> 1;
  const std::int64_t inner = static_cast<std::int64_t>(d - 2) * (d - 2);
  const std::int64_t outer = static_cast<std::int64_t>(d) * d;
  // Offsets are limited to those that land on the canvas, so a huge dot size from a layout stays cheap.
  const auto low = [](int centre, int d) {
    // With the centre at 3 and d = 6, the offsets start at -3, which is column 0. For a centre too
    // far outside, the low end passes the high end and the loop does not run.
    return static_cast<int>(std::max<std::int64_t>(-d, -std::int64_t{centre}));
  };
  const auto high = [](int centre, int d, int side) {
    return static_cast<int>(std::min<std::int64_t>(d, std::int64_t{side} - 1 - centre));
  };
  for (int j = low(y, d); j <= high(y, d, canvas.height); ++j) {
    for (int i = low(x, d); i <= high(x, d, canvas.width); ++i) {
      const std::int64_t d2 = static_cast<std::int64_t>(i) * i + static_cast<std::int64_t>(j) * j;
      if (d2 <= inner)
        put_pixel(canvas, x + i, y + j, fill);
      else if (d2 <= outer)
        put_pixel(canvas, x + i, y + j, outline);
    }
  }
}

// Shrinks or enlarges by averaging: each target pixel is the mean of the source pixels it covers,
// weighted by the area shared. Both grids are put on a common scale, source size times target
// size, so all overlaps are whole numbers.
void blit_resampled(Background& canvas, int x, int y, int w, int h, const Background& source) {
  if (w <= 0 || h <= 0) return;
  const std::int64_t sw = source.width;
  const std::int64_t sh = source.height;
  // A source whose pixel count does not match its sides is skipped without an error, since the
  // indexing below relies on that count.
  if (sw <= 0 || sh <= 0 || source.pixels.size() != static_cast<std::size_t>(sw * sh)) return;
  // Equal sizes are copied unchanged, alpha included; the averaging path always writes opaque
  // pixels.
  if (w == sw && h == sh) {
    for (int l = 0; l < h; ++l) {
      for (int c = 0; c < w; ++c) put_pixel(canvas, x + c, y + l, source.pixels[static_cast<std::size_t>(l * sw + c)]);
    }
    return;
  }
  // Only destination pixels on the canvas are computed, so a huge rectangle from a layout stays cheap.
  const std::int64_t l_begin = std::max<std::int64_t>(0, -static_cast<std::int64_t>(y));
  const std::int64_t l_end = std::min<std::int64_t>(h, static_cast<std::int64_t>(canvas.height) - y);
  const std::int64_t c_begin = std::max<std::int64_t>(0, -static_cast<std::int64_t>(x));
  const std::int64_t c_end = std::min<std::int64_t>(w, static_cast<std::int64_t>(canvas.width) - x);
  for (std::int64_t l = l_begin; l < l_end; ++l) {
    // On the common scale, target row l spans l * sh to (l + 1) * sh and source row k spans k * h
    // to (k + 1) * h. Shrinking 3 rows to 2, target row 0 spans 0 to 3 and takes 2 parts of source
    // row 0 and 1 part of row 1.
    const std::int64_t cell_y0 = l * sh;
    const std::int64_t cell_y1 = (l + 1) * sh;
    const int ty = static_cast<int>(y + l);
    for (std::int64_t c = c_begin; c < c_end; ++c) {
      const int tx = static_cast<int>(x + c);
      const std::int64_t cell_x0 = c * sw;
      const std::int64_t cell_x1 = (c + 1) * sw;
      std::uint64_t weight = 0, sr = 0, sg = 0, sb = 0;
      // Starts at the first source row that reaches into the target row and stops at the first one
      // that begins after it.
      for (std::int64_t k = cell_y0 / h; k < sh && k * h < cell_y1; ++k) {
        const std::int64_t oy = std::min(cell_y1, (k + 1) * h) - std::max(cell_y0, k * h);
        if (oy <= 0) continue;
        for (std::int64_t i = cell_x0 / w; i < sw && i * w < cell_x1; ++i) {
          const std::int64_t ox = std::min(cell_x1, (i + 1) * w) - std::max(cell_x0, i * w);
          if (ox <= 0) continue;
          const auto a = static_cast<std::uint64_t>(ox * oy);
          const std::uint32_t p = source.pixels[static_cast<std::size_t>(k * sw + i)];
          weight += a;
          sr += a * (p & 0xFF);
          sg += a * (p >> 8 & 0xFF);
          sb += a * (p >> 16 & 0xFF);
        }
      }
      if (weight == 0) continue;
      // Adding half the weight rounds to the nearest value: a sum of 7 over a weight of 2 gives 4,
      // where plain division gives 3.
      const auto r = static_cast<std::uint32_t>((sr + weight / 2) / weight);
      const auto g = static_cast<std::uint32_t>((sg + weight / 2) / weight);
      const auto b = static_cast<std::uint32_t>((sb + weight / 2) / weight);
      put_pixel(canvas, tx, ty, 0xFF000000u | b << 16 | g << 8 | r);
    }
  }
}

void draw_text_scaled(Background& canvas, int x, int y, int max_width, std::string_view text, std::uint32_t colour,
                      int scale) {
  const int s = std::clamp(scale, 1, kMaxTextScale);
  // A character takes 6 units, 5 for the glyph and 1 for the gap, but the last needs no gap, so
  // one unit is added back. At scale 2 a width of 22 holds (22 + 2) / 12 = 2 characters. Negative
  // widths hold none.
  const std::int64_t n = std::max<std::int64_t>(0, (static_cast<std::int64_t>(max_width) + s) / (6 * s));
  std::string shown;
  shown.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    shown.push_back(byte >= 0x20 && byte <= 0x7E ? ch : '?');
  }
  if (static_cast<std::int64_t>(shown.size()) > n) {
    // Text that is too long ends in two dots within the same limit: "ABCDEFG" in 5 characters
    // becomes "ABC..". With room for fewer than two characters it is simply cut.
    if (n < 2) {
      shown.resize(static_cast<std::size_t>(n));
    } else {
      shown.resize(static_cast<std::size_t>(n - 2));
      shown += "..";
    }
  }
  // Positions are worked out in 64 bits and only cells on the canvas reach fill_rect, so text placed near the
  // ends of the int range neither overflows nor wraps onto the canvas.
  const auto on_canvas = [s](std::int64_t at, int side) { return at + s > 0 && at < side; };
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::int64_t left = x + static_cast<std::int64_t>(6) * s * static_cast<std::int64_t>(i);
    // Characters run to the right, so the first one past the edge ends the text; those left of the
    // canvas are only skipped.
    if (left >= canvas.width) break;
    for (int k = 0; k < 5; ++k) {
      const std::int64_t cell_x = left + static_cast<std::int64_t>(s) * k;
      if (!on_canvas(cell_x, canvas.width)) continue;
      const std::uint8_t bits = kv::runtime::font5x7_column(static_cast<unsigned char>(shown[i]), k);
      for (int m = 0; m < 7; ++m) {
        const std::int64_t cell_y = y + static_cast<std::int64_t>(s) * m;
        // Bit 0 is the top row of the glyph. A dot partly on the canvas passes this test and is
        // clipped by fill_rect.
        if ((bits >> m & 1) == 0 || !on_canvas(cell_y, canvas.height)) continue;
        fill_rect(canvas, static_cast<int>(cell_x), static_cast<int>(cell_y), s, s, colour);
      }
    }
  }
}

void draw_text(Background& canvas, int x, int y, int max_width, std::string_view text, std::uint32_t colour) {
  draw_text_scaled(canvas, x, y, max_width, text, colour, 2);
}

void draw_label_box(Background& canvas, const kv::game::ap::Json& rect, std::string_view text, std::uint32_t fill,
                    std::uint32_t text_colour, std::optional<std::uint32_t> outline, int scale) {
  // Clamped like every other layout integer, so the sums below stay far inside the int range.
  const auto element = [&](std::size_t i) { return layout_int(rect.at(i), 0); };
  const int x = element(0);
  const int y = element(1);
  const int w = element(2);
  const int h = element(3);
  const int s = std::clamp(scale, 1, kMaxTextScale);
  if (w <= 0 || h <= 0) return;
  // The outline is a full box with the fill laid over it, inset by the text scale. A box too small
  // for the inset keeps only the outline colour, since fill_rect draws nothing for a size of zero
  // or less.
  if (outline) {
    fill_rect(canvas, x, y, w, h, *outline);
    fill_rect(canvas, x + s, y + s, w - 2 * s, h - 2 * s, fill);
  } else {
    fill_rect(canvas, x, y, w, h, fill);
  }
  // The text keeps 2 units free on each side and is centred on its height of 7 units: a box 30
  // high at scale 2 puts it (30 - 14) / 2 = 8 down. In a box lower than the text, the offset turns
  // negative and the text sticks out.
  draw_text_scaled(canvas, x + 2 * s, y + (h - 7 * s) / 2, w - 4 * s, text, text_colour, s);
}

}  // namespace kv::tools
