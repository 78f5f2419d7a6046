// The window base of the New Game screens: construction with its draw list, the framed border and gradient
// background, the shade panel, the content clip, shaded quads, the screens' backdrops and colour scaling.
#include "game/title/window.h"

#include <algorithm>
#include <span>

#include "game/title/screen_basics.h"
#include "game/title/title_program.h"
#include "runtime/base/bytes.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"

namespace kv::game {
namespace {

// Tables of the title program's image: the border corners' texture u and v coordinates (4 bytes each).
constexpr std::uint32_t kBorderCornerU = 0x8004D570u;
constexpr std::uint32_t kBorderCornerV = 0x8004D574u;

// Game header bytes 48-63: the four window colours, top-left, top-right, bottom-left, bottom-right.
constexpr std::size_t kHeaderWindowColours = 48;

// GPU commands.
constexpr std::uint32_t kCmdSprite8 = 0x75;         // 8x8 textured sprite, opaque, raw texture
constexpr std::uint32_t kCmdShadedQuadSemi = 0x3A;  // four-point Gouraud polygon, semi-transparent
constexpr std::uint32_t kCmdShadedQuad = 0x38;      // four-point Gouraud polygon, opaque

// Border geometry: 8-pixel corners, edge pieces 32 long, texture places of the four edges.
constexpr int kCorner = 8;
constexpr int kEdgePiece = 32;
constexpr int kTopEdgeU = 8, kTopEdgeV = 48;
constexpr int kBottomEdgeU = 8, kBottomEdgeV = 88;
constexpr int kLeftEdgeU = 0, kLeftEdgeV = 56;
constexpr int kRightEdgeU = 40, kRightEdgeV = 56;

// Shade panel: the inner colour (subtracted from what lies behind) and the insets of the inner area.
constexpr std::uint32_t kShadeColour = 0x808080u;
constexpr int kShadeInsetNear = 8;
constexpr int kShadeInsetFar = 16;

constexpr std::uint32_t rgb(int r, int g, int b) {
  return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) | (static_cast<std::uint32_t>(b) << 16);
}

// Backdrop corner colours per kind: top-left, top-right, bottom-left, bottom-right.
constexpr std::array<std::array<std::uint32_t, 4>, 3> kBackdropColours{{
    {rgb(0, 96, 96), rgb(0, 48, 48), rgb(0, 0, 0), rgb(0, 48, 48)},
    {rgb(0, 0, 0), rgb(0, 48, 48), rgb(0, 48, 48), rgb(0, 96, 96)},
    {rgb(0, 48, 48), rgb(0, 96, 96), rgb(0, 48, 48), rgb(0, 0, 0)},
}};

// One four-point Gouraud polygon's eight words.
std::array<std::uint32_t, 8> shaded_quad_words(std::uint32_t code, const std::array<std::uint32_t, 4>& colours,
                                               const std::array<int, 4>& xs, const std::array<int, 4>& ys) {
  std::array<std::uint32_t, 8> words{};
  for (std::size_t i = 0; i < 4; ++i) {
    words[2 * i] = i == 0 ? gpu_command(code, colours[0]) : (colours[i] & 0xFFFFFFu);
    words[2 * i + 1] = gpu_xy(xs[i], ys[i]);
  }
  return words;
}

}  // namespace

Window::Window(int pool_units) {
  // A failed claim leaves its slot at -1; every packet of the window is then skipped.
  draw_list_claim(list, pool_units * kWindowPoolUnit, 1);
  title::title_context().header = game_context()->handoffs.find_as<GameHeaderBlock>(kHandoffGameHeader);
}

Window::~Window() { draw_list_release(list); }

void Window::update() { draw_frame(); }

void Window::set_rect(int new_x, int new_y, int new_width, int new_height) {
  x = static_cast<std::int16_t>(new_x);
  y = static_cast<std::int16_t>(new_y);
  width = static_cast<std::int16_t>(new_width);
  height = static_cast<std::int16_t>(new_height);
}

void Window::frame_hook() {}

void Window::draw_frame() {
  const std::span<const std::uint8_t> us = title::title_table(kBorderCornerU, 4);
  const std::span<const std::uint8_t> vs = title::title_table(kBorderCornerV, 4);
  const auto corner_u = [&](int k) { return us.empty() ? 0 : us[static_cast<std::size_t>(k)]; };
  const auto corner_v = [&](int k) { return vs.empty() ? 0 : vs[static_cast<std::size_t>(k)]; };
  const int right = x + width - kCorner;
  const int bottom = y + height - kCorner;

  const std::array<int, 4> corner_x{x, right, x, right};
  const std::array<int, 4> corner_y{y, y, bottom, bottom};
  for (int k = 0; k < 4; ++k) {
    emit(std::array<std::uint32_t, 3>{gpu_command(kCmdSprite8, title::kNeutralColour), gpu_xy(corner_x[k], corner_y[k]),
                                      gpu_uv(corner_u(k), corner_v(k), kBorderClut)});
  }
  const auto piece = [&](int px, int py, int u, int v, int w, int h) {
    emit(std::array<std::uint32_t, 4>{gpu_command(title::kCmdSpriteRaw, title::kNeutralColour), gpu_xy(px, py),
                                      gpu_uv(u, v, kBorderClut), gpu_xy(w, h)});
  };
  // Full pieces while a whole piece plus the far corner still fits; the remainder piece ends at the far
  // corner, overlapping the last full piece. A window narrower than its two corners has no remainder to draw.
  for (int off = 0; off < width - 47; off += kEdgePiece) {
    piece(x + kCorner + off, y, kTopEdgeU, kTopEdgeV, kEdgePiece, kCorner);
    piece(x + kCorner + off, bottom, kBottomEdgeU, kBottomEdgeV, kEdgePiece, kCorner);
  }
  const int rest_x = (width - 2 * kCorner) % kEdgePiece;
  if (rest_x > 0) {
    piece(right - rest_x, y, kTopEdgeU, kTopEdgeV, rest_x, kCorner);
    piece(right - rest_x, bottom, kBottomEdgeU, kBottomEdgeV, rest_x, kCorner);
  }
  for (int off = 0; off < height - 47; off += kEdgePiece) {
    piece(x, y + kCorner + off, kLeftEdgeU, kLeftEdgeV, kCorner, kEdgePiece);
    piece(right, y + kCorner + off, kRightEdgeU, kRightEdgeV, kCorner, kEdgePiece);
  }
  const int rest_y = (height - 2 * kCorner) % kEdgePiece;
  if (rest_y > 0) {
    piece(x, bottom - rest_y, kLeftEdgeU, kLeftEdgeV, kCorner, rest_y);
    piece(right, bottom - rest_y, kRightEdgeU, kRightEdgeV, kCorner, rest_y);
  }
  push_mode(0, 0, kTpageBorder);
  frame_hook();

  std::array<std::uint32_t, 4> colours{};
  if (const GameHeaderBlock* header = title::title_context().header; header != nullptr) {
    for (std::size_t i = 0; i < colours.size(); ++i) {
      colours[i] = runtime::load_u32le(header->span(), kHeaderWindowColours + 4 * i).value_or(0);
    }
  }
  const int left = x + 3;
  const int far_x = x + width - 2;
  const int top = y + 2;
  const int far_y = y + height - 2;
  push_shaded_quad(colours, {left, far_x, left, far_x}, {top, top, far_y, far_y});
  push_mode(0, 1, kTpageBlendHalf);
}

void Window::push_screen_area() {
  draw_list_push_area(list, 0, psyq::frame_display_y(), title::kScreenWidth, title::kScreenHeight);
}

void Window::push_clip() {
  const int display_y = psyq::frame_display_y();
  // The content area is inset 8 pixels left and right and 4 top and bottom; a window reaching past the
  // screen's left or top edge is clipped from the edge, past its right or bottom from the far side.
  const int left = x < -8 ? 0 : x + 8;
  const int top = y < -4 ? display_y : display_y + y + 4;
  const int clip_width = std::max(0, x + width < title::kScreenWidth + 9 ? width - 16 : title::kScreenWidth - 8 - x);
  const int clip_height =
      std::max(0, y + height < title::kScreenHeight + 5 ? height - 8 : title::kScreenHeight - 4 - y);
  draw_list_push_area(list, left, top, clip_width, clip_height);
  push_mode(0, 0, kTpageGlyphCache);
}

void Window::push_shaded_quad(const std::array<std::uint32_t, 4>& colours, const std::array<int, 4>& xs,
                              const std::array<int, 4>& ys) {
  emit(shaded_quad_words(kCmdShadedQuadSemi, colours, xs, ys));
}

void Window::draw_shade() {
  const int x0 = x;
  const int y0 = y;
  const int x1 = x + width;
  const int y1 = y + height;
  const int in_left = x + kShadeInsetNear;
  const int in_top = y + kShadeInsetNear;
  const int in_right = x + width - kShadeInsetFar;
  const int in_bottom = y + height - kShadeInsetFar;
  const std::array<std::uint32_t, 4> inner{kShadeColour, kShadeColour, kShadeColour, kShadeColour};
  const std::array<std::uint32_t, 4> edge{0, 0, kShadeColour, kShadeColour};
  push_shaded_quad(inner, {in_left, in_right, in_left, in_right}, {in_top, in_top, in_bottom, in_bottom});
  push_shaded_quad(edge, {x0, x0, in_left, in_left}, {y0, y1, in_top, in_bottom});      // left
  push_shaded_quad(edge, {x0, x1, in_left, in_right}, {y0, y0, in_top, in_top});        // top
  push_shaded_quad(edge, {x1, x1, in_right, in_right}, {y0, y1, in_top, in_bottom});    // right
  push_shaded_quad(edge, {x0, x1, in_left, in_right}, {y1, y1, in_bottom, in_bottom});  // bottom
  push_mode(0, 1, kTpageBlendSubtract);
}

void push_backdrop(DrawList& list, BackdropKind kind) {
  const auto& colours = kBackdropColours[static_cast<std::size_t>(kind)];
  draw_list_emit(list, shaded_quad_words(kCmdShadedQuad, colours, {0, title::kScreenWidth, 0, title::kScreenWidth},
                                         {0, 0, title::kScreenHeight, title::kScreenHeight}));
  draw_list_push_mode(list, 0, 1, kTpageBlendHalf);
}

std::uint32_t scale_colour(std::uint32_t colour, std::int32_t k) {
  // The console multiplies by k x 16 held in a signed 16-bit register, so k wraps outside -2,048..2,047.
  const std::int32_t s = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(k) * 16u));
  std::uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const std::int32_t c = static_cast<std::int32_t>((colour >> shift) & 0xFFu);
    const std::int32_t scaled = std::clamp((c * 16 * s) >> 16, 0, 255);
    out |= static_cast<std::uint32_t>(scaled) << shift;
  }
  return out;
}

}  // namespace kv::game
