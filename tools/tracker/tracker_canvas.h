// The tracker canvas (32-bit image), the render request types and the drawing kit used on tracker images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::game::ap {
class Json;
}

namespace kv::tools {

/// A 32-bit image: pixels 0xAABBGGRR, row-major, first row at the top; valid when pixels has width x height entries.
struct Background {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;
};

/// One progress record handed to the render's callback.
struct TrackerRenderProgress {
  std::int32_t done = 0;
  std::int32_t total = 0;
  std::string path;
  std::string stage;
  std::string label;
  std::int32_t errors = 0;
};

/// What a caller asks of one tracker render.
struct TrackerRenderOptions {
  bool dots = false;
  std::vector<std::string> only;
  std::function<bool(const TrackerRenderProgress&)> progress;
  std::filesystem::path ut_zip;
};

/// Text is drawn at whole-number scales from 1 to this; larger scales are drawn at this one.
inline constexpr int kMaxTextScale = 8;

/// The opaque pixel of a layout colour "#rrggbb", or `fallback` when the text is not 7 bytes starting with '#'.
[[nodiscard]] std::uint32_t parse_colour(std::string_view text, std::uint32_t fallback);
/// Whether a layout path is drawn in this run: any entry of options.only occurs in it (an empty list: all).
[[nodiscard]] bool path_selected(std::string_view path, const TrackerRenderOptions& options);

/// Fills the rectangle (x, y, w, h), clipped to the canvas, with the colour.
void fill_rect(Background& canvas, int x, int y, int w, int h, std::uint32_t colour);
/// Fills a rectangle whose corners are rounded with the given radius (limited to half the sides).
void draw_rounded_box(Background& canvas, int x, int y, int w, int h, int radius, std::uint32_t colour);
/// Draws a round location marker centred on (x, y): a filled disc ringed by the outline colour.
void draw_dot(Background& canvas, int x, int y, int size, std::uint32_t fill, std::uint32_t outline);
/// Copies the whole source into the rectangle (x, y, w, h): straight when the sizes match, else box-resampled.
void blit_resampled(Background& canvas, int x, int y, int w, int h, const Background& source);
/// Draws one line of text at (x, y) at the whole-number scale (clamped to 1..kMaxTextScale), cut with ".." to fit
/// max_width; glyphs off the canvas are skipped, wherever (x, y) lies.
void draw_text_scaled(Background& canvas, int x, int y, int max_width, std::string_view text, std::uint32_t colour,
                      int scale);
/// `draw_text_scaled` at scale 2.
void draw_text(Background& canvas, int x, int y, int max_width, std::string_view text, std::uint32_t colour);
/// Draws a box from a layout rectangle [x, y, w, h] with an optional outline and its text at the scale; the
/// rectangle's integers are clamped to the layout limit (+-2^24) and the box is clipped to the canvas.
void draw_label_box(Background& canvas, const kv::game::ap::Json& rect, std::string_view text, std::uint32_t fill,
                    std::uint32_t text_colour, std::optional<std::uint32_t> outline, int scale);

}  // namespace kv::tools
