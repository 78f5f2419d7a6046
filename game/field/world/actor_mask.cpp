// Actor mask overdraw: the sprite rectangle clipped against the mask polygons of the zone cells it covers, each
// clipped piece drawn again from the same cel with the polygon's colour offset.
#include "game/field/world/actor_mask.h"

#include <algorithm>
#include <span>

#include "game/field/core/field_packets.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/map_loading.h"
#include "game/field/world/actor_draw.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/bg_renderer.h"
#include "game/field/world/walk_regions.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

namespace {

using runtime::console_div;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_neg;
using runtime::wrap_sub;

// Map header: the default colour r, g, b.
constexpr std::size_t kHeadDefaultColour = 108;

// quad_corners: x, y of top-left, top-right, bottom-left, bottom-right.
constexpr std::size_t kTopLeftX = 0;
constexpr std::size_t kTopLeftY = 1;
constexpr std::size_t kTopRightX = 2;
constexpr std::size_t kBottomLeftX = 4;
constexpr std::size_t kBottomLeftY = 5;
constexpr std::size_t kBottomRightX = 6;

constexpr unsigned kWholeUnitShift = 12;
constexpr int kGroupBytes = 3;

// The point an edge runs through at a band or column line is found from the edge's own line coefficients; a
// segment along a band line (made by the first clip) is horizontal.
constexpr int kBandEdge = -1;

struct Clipped {
  std::array<MaskPoint, kMaskClipPoints> points{};
  std::array<int, kMaskClipPoints> edge{};  // the mask edge the segment from point i to i + 1 lies on
  int count = 0;
  int limit = kMaskClipPoints;
  void add(MaskPoint p, int on_edge) {
    if (count >= limit) return;
    points[static_cast<std::size_t>(count)] = p;
    edge[static_cast<std::size_t>(count)] = on_edge;
    ++count;
  }
};

std::int16_t coeff_a(const BlockView& mask, int edge) {
  return mask.s16(mask_poly::kCoeffA + 2 * static_cast<std::size_t>(edge));
}
std::int16_t coeff_b(const BlockView& mask, int edge) {
  return mask.s16(mask_poly::kCoeffB + 2 * static_cast<std::size_t>(edge));
}
std::int32_t coeff_c(const BlockView& mask, int edge) {
  return mask.s32(mask_poly::kCoeffC + 4 * static_cast<std::size_t>(edge));
}

MaskPoint vertex(const BlockView& mask, int index) {
  const std::size_t at = mask_poly::kVertices + 4 * static_cast<std::size_t>(index);
  return MaskPoint{mask.s16(at), mask.s16(at + 2)};
}

// One pass of the clip against the slab lo..hi of one axis (y for the band, x for the column). The crossing
// point on a mask edge comes from that edge's line; on a segment along a band line it keeps the segment's y.
// Each output point carries what the segment from it to the next point lies on: the point where the outline
// leaves the slab starts a segment along the slab's line.
void clip_slab(const BlockView& mask, const Clipped& in, Clipped& out, bool along_y, std::int32_t lo, std::int32_t hi) {
  auto coord = [along_y](const MaskPoint& p) { return along_y ? p.y : p.x; };
  auto crossing = [&](const MaskPoint& p, int on_edge, std::int32_t line) {
    if (along_y) return MaskPoint{on_edge == kBandEdge ? p.x : mask_edge_x(mask, on_edge, line), line};
    return MaskPoint{line, on_edge == kBandEdge ? p.y : mask_edge_y(mask, on_edge, line)};
  };
  for (int i = 0; i < in.count; ++i) {
    const MaskPoint& a = in.points[static_cast<std::size_t>(i)];
    const MaskPoint& b = in.points[static_cast<std::size_t>((i + 1) % in.count)];
    const int on_edge = in.edge[static_cast<std::size_t>(i)];
    const std::int32_t ca = coord(a);
    const std::int32_t cb = coord(b);
    if (ca >= lo && ca <= hi) {
      const bool leaves_here = (ca == hi && cb > hi) || (ca == lo && cb < lo);
      out.add(a, leaves_here ? kBandEdge : on_edge);
    }
    if (ca < cb) {
      if (ca < lo && cb > lo) out.add(crossing(a, on_edge, lo), on_edge);
      if (ca < hi && cb > hi) out.add(crossing(a, on_edge, hi), kBandEdge);
    } else if (ca > cb) {
      if (ca > hi && cb < hi) out.add(crossing(a, on_edge, hi), on_edge);
      if (ca > lo && cb < lo) out.add(crossing(a, on_edge, lo), kBandEdge);
    }
  }
}

bool in_height_range(const BlockView& record, std::int32_t height) {
  return height >= record.s16(mask_poly::kHeightMin) && height <= record.s16(mask_poly::kHeightMax);
}

// Whether the record's box overlaps the rectangle: centre distance below half the summed sizes, on both axes
// (worked on doubled centres so that no half is lost).
bool box_overlaps(const BlockView& record, std::int32_t left, std::int32_t top, std::int32_t width,
                  std::int32_t height) {
  const std::int32_t x0 = record.s16(mask_poly::kBoxX0);
  const std::int32_t y0 = record.s16(mask_poly::kBoxY0);
  const std::int32_t x1 = record.s16(mask_poly::kBoxX1);
  const std::int32_t y1 = record.s16(mask_poly::kBoxY1);
  const std::int64_t dx = std::int64_t{x0} + x1 - (2 * std::int64_t{left} + width);
  const std::int64_t dy = std::int64_t{y0} + y1 - (2 * std::int64_t{top} + height);
  return (dx < 0 ? -dx : dx) < std::int64_t{x1} - x0 + width && (dy < 0 ? -dy : dy) < std::int64_t{y1} - y0 + height;
}

using GroupId = std::array<std::uint8_t, kGroupBytes>;

GroupId group_of(const BlockView& record) {
  return {record.u8(mask_poly::kGroup), record.u8(mask_poly::kGroup + 1), record.u8(mask_poly::kGroup + 2)};
}

// The first kind-6 region of the point's zone cell that holds it.
bool find_group(std::int32_t x, std::int32_t y, std::int32_t height, GroupId& out) {
  const int cell = zone_cell_index(x, y);
  if (cell < 0) return false;
  const ZoneList list = zone_list(cell, zone_kind::kMaskGroups);
  for (int i = 0; i < list.count; ++i) {
    const BlockView region = list.record(i);
    if (!zone_region_contains(region, x, y, height)) continue;
    out = group_of(region);
    return true;
  }
  return false;
}

// The texture coordinate of a piece point: its distance from the rectangle's near edge (the far edge when
// mirrored), scaled to the cel's texels when the texture is not already at the drawn size.
std::uint8_t texel(std::int32_t distance, std::int32_t base, std::int32_t span, std::int32_t size, bool scaled) {
  if (!scaled) distance = console_div(wrap_mul(distance, span), size);
  return static_cast<std::uint8_t>(wrap_add(distance, base));
}

struct PieceSetup {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t dw = 0;
  std::int32_t dh = 0;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  bool mirror_x = false;
  bool mirror_y = false;
  bool scaled = false;
  bool blend = false;
  std::uint32_t colour = 0;  // r | g << 8 | b << 16 of the main quad
  std::uint16_t clut = 0;
  std::uint16_t page = 0;
  std::int32_t u0 = 0;
  std::int32_t u1 = 0;
  std::int32_t v0 = 0;
  std::int32_t v1 = 0;
};

std::uint32_t point_word(const PieceSetup& s, const MaskPoint& p) {
  const auto x = static_cast<std::uint16_t>(wrap_sub(p.x, s.origin_x));
  const auto y = static_cast<std::uint16_t>(wrap_sub(p.y, s.origin_y));
  return static_cast<std::uint32_t>(x) | static_cast<std::uint32_t>(y) << 16;
}

std::uint32_t piece_uv_word(const PieceSetup& s, const MaskPoint& p) {
  const std::int32_t dx = s.mirror_x ? wrap_sub(wrap_add(s.left, s.dw), p.x) : wrap_sub(p.x, s.left);
  const std::int32_t dy = s.mirror_y ? wrap_sub(wrap_add(s.top, s.dh), p.y) : wrap_sub(p.y, s.top);
  const std::uint8_t u = texel(dx, s.u0, wrap_sub(s.u1, s.u0), s.dw, s.scaled);
  const std::uint8_t v = texel(dy, s.v0, wrap_sub(s.v1, s.v0), s.dh, s.scaled);
  return static_cast<std::uint32_t>(u) | static_cast<std::uint32_t>(v) << 8;
}

// Appends one piece over the given points (three for a triangle, four in polygon order for a quad).
void append_piece(Actor& actor, const PieceSetup& s, std::uint32_t colour, std::span<const MaskPoint> points) {
  FieldRenderContext* render = field_render_context();
  if (render == nullptr || actor.packet_count < 0 || actor.packet_count >= kMaskPacketLimit) return;
  const bool quad = points.size() == 4;
  const std::uint8_t command = quad ? (s.blend ? sprite_cmd::kQuadSemi : sprite_cmd::kQuadOpaque)
                                    : (s.blend ? sprite_cmd::kTriangleSemi : sprite_cmd::kTriangleOpaque);
  auto* packet = static_cast<psyq::GpuPacket*>(render->alloc(quad ? kSpriteQuadBytes : kSpriteTriangleBytes));
  if (packet == nullptr) return;
  packet->count = quad ? kSpriteQuadWords : kSpriteTriangleWords;
  std::uint32_t* words = psyq::packet_words(packet);
  words[0] = colour | static_cast<std::uint32_t>(command) << kCommandShift;
  // The GPU draws a quad as the triangles (v0, v1, v2) and (v1, v2, v3): the polygon's last two points swap
  // places so that the quad covers the polygon 0-1-2-3.
  static constexpr std::array<std::size_t, 4> kQuadOrder{0, 1, 3, 2};
  for (std::size_t k = 0; k < points.size(); ++k) {
    const MaskPoint& p = points[quad ? kQuadOrder[k] : k];
    std::uint32_t uv = piece_uv_word(s, p);
    if (k == 0) uv |= static_cast<std::uint32_t>(s.clut) << 16;
    if (k == 1) uv |= static_cast<std::uint32_t>(s.page) << 16;
    words[1 + 2 * k] = point_word(s, p);
    words[2 + 2 * k] = uv;
  }
  const auto at = static_cast<std::size_t>(actor.packet_count);
  actor.packets[at] = packet;
  actor.packet_layers[at] = static_cast<std::uint16_t>(actor.layer + 1);
  actor.packet_count += 1;
}

// Steps 4 to 6 for one polygon kind: every polygon of that list in each distinct corner cell.
void draw_kind(Actor& actor, const PieceSetup& s, int kind, std::span<const int> cells, bool have_group,
               const GroupId& group, std::int32_t height, const std::array<std::uint8_t, 3>& default_colour) {
  for (const int cell : cells) {
    const ZoneList list = zone_list(cell, kind);
    for (int i = 0; i < list.count; ++i) {
      if (actor.packet_count >= kMaskPacketLimit) return;
      const BlockView mask = list.record(i);
      if (!mask.valid() || mask.u8(mask_poly::kEnabled) == 0) continue;
      if (!in_height_range(mask, height)) continue;
      if (!box_overlaps(mask, s.left, s.top, s.dw, s.dh)) continue;
      if (mask.u8(mask_poly::kGroupMatch) != 0 && (!have_group || group_of(mask) != group)) continue;

      const MaskClip clip = mask_clip_polygon(mask, s.left, s.top, s.dw, s.dh);
      if (clip.count <= 2) continue;
      std::uint32_t colour = 0;
      for (int c = 0; c < 3; ++c) {
        const std::int32_t base = static_cast<std::int32_t>((s.colour >> (8 * c)) & 0xFF);
        const std::int32_t v = base + mask.u8(mask_poly::kGroup + static_cast<std::size_t>(c)) -
                               default_colour[static_cast<std::size_t>(c)];
        colour |= static_cast<std::uint32_t>(clamp_channel(v)) << (8 * c);
      }
      const std::span<const MaskPoint> points(clip.points.data(), static_cast<std::size_t>(clip.count));
      for (int p = 0; p < (clip.count - 1) / 2; ++p) {
        const auto first = static_cast<std::size_t>(2 * p + 1);
        const std::array<MaskPoint, 4> quad{points[0], points[first], points[first + 1],
                                            clip.count - 2 * p > 3 ? points[first + 2] : MaskPoint{}};
        const std::size_t size = clip.count - 2 * p > 3 ? 4 : 3;
        append_piece(actor, s, colour, std::span<const MaskPoint>(quad.data(), size));
      }
    }
  }
}

}  // namespace

std::int32_t mask_edge_x(const BlockView& mask, int edge, std::int32_t y) {
  if (edge < 0 || edge >= mask_poly::kMaxEdges) return 0;
  const std::int32_t n = wrap_add(wrap_mul(coeff_b(mask, edge), y), coeff_c(mask, edge));
  return console_div(wrap_neg(n), coeff_a(mask, edge));
}

std::int32_t mask_edge_y(const BlockView& mask, int edge, std::int32_t x) {
  if (edge < 0 || edge >= mask_poly::kMaxEdges) return 0;
  const std::int32_t n = wrap_add(wrap_mul(coeff_a(mask, edge), x), coeff_c(mask, edge));
  return console_div(wrap_neg(n), coeff_b(mask, edge));
}

MaskClip mask_clip_polygon(const BlockView& mask, std::int32_t left, std::int32_t top, std::int32_t width,
                           std::int32_t height) {
  const int edges = mask.u8(mask_poly::kShape) == 0 ? 3 : mask_poly::kMaxEdges;
  Clipped outline;
  for (int e = 0; e < edges; ++e) outline.add(vertex(mask, e), e);

  Clipped band;
  band.limit = kMaskBandPoints;
  clip_slab(mask, outline, band, true, top, wrap_add(top, height));
  Clipped column;
  clip_slab(mask, band, column, false, left, wrap_add(left, width));

  MaskClip out;
  out.count = column.count;
  for (int i = 0; i < column.count; ++i)
    out.points[static_cast<std::size_t>(i)] = column.points[static_cast<std::size_t>(i)];
  if (out.count > 2) {
    for (int i = 0; i < out.count; ++i) {
      MaskPoint& p = out.points[static_cast<std::size_t>(i)];
      p.x = std::clamp(p.x, left, wrap_add(left, width));
      p.y = std::clamp(p.y, top, wrap_add(top, height));
    }
  }
  return out;
}

void actor_draw_masks(Actor* actor, std::int32_t dw, std::int32_t dh, const psyq::GpuPacketOf<9>& main_quad, int mirror,
                      int scaled) {
  if (actor == nullptr) return;
  const std::uint32_t flags = actor->flags;
  if ((flags & actor_flag::kLit) == 0 || (flags & actor_flag::kScreenSpace) != 0) return;
  if (actor->packet_count >= kMaskPacketLimit) return;

  int origin_x = 0;
  int origin_y = 0;
  const BlockView head{std::span<std::uint8_t>(field_map_data().map_data)};
  if (const BgRenderer* renderer = bg_renderer(); renderer != nullptr && head.valid()) {
    renderer->screen_origin(origin_x, origin_y);
  }
  const auto& corners = actor->quad_corners;
  const std::int32_t height = sra(actor->position[1], kWholeUnitShift);

  // The group: the mask-group region under the sprite's bottom centre, or beside it by half the width.
  const std::int32_t foot_x = (corners[kBottomLeftX] + corners[kBottomRightX]) / 2 + origin_x;
  const std::int32_t foot_y = corners[kBottomLeftY] + origin_y;
  GroupId group{};
  const bool have_group = find_group(foot_x, foot_y, height, group) ||
                          find_group(foot_x - dw / 2, foot_y, height, group) ||
                          find_group(foot_x + dw / 2, foot_y, height, group);

  // The distinct zone cells under the four corners.
  std::array<int, kSpriteCorners> cells{};
  int cell_count = 0;
  for (int k = 0; k < kSpriteCorners; ++k) {
    const int cell = zone_cell_index(corners[static_cast<std::size_t>(2 * k)] + origin_x,
                                     corners[static_cast<std::size_t>(2 * k + 1)] + origin_y);
    if (cell < 0) continue;
    if (std::find(cells.begin(), cells.begin() + cell_count, cell) != cells.begin() + cell_count) continue;
    cells[static_cast<std::size_t>(cell_count++)] = cell;
  }
  const std::span<const int> cell_span(cells.data(), static_cast<std::size_t>(cell_count));

  const std::uint32_t* words = main_quad.words.data();
  PieceSetup s;
  s.left = std::min<std::int32_t>(corners[kTopLeftX], corners[kTopRightX]) + origin_x;
  s.top = std::min<std::int32_t>(corners[kTopLeftY], corners[kBottomLeftY]) + origin_y;
  s.dw = dw;
  s.dh = dh;
  s.origin_x = origin_x;
  s.origin_y = origin_y;
  s.mirror_x = (mirror & kMaskMirrorX) != 0;
  s.mirror_y = (mirror & kMaskMirrorY) != 0;
  s.scaled = scaled != 0;
  s.blend = actor->blend != 0;
  s.colour = words[quad_word::kColour] & kColourMask;
  s.clut = static_cast<std::uint16_t>(words[quad_word::kUv0] >> 16);
  s.page = static_cast<std::uint16_t>(words[quad_word::kUv1] >> 16);
  s.u0 = static_cast<std::int32_t>(words[quad_word::kUv0] & 0xFF);
  s.v0 = static_cast<std::int32_t>((words[quad_word::kUv0] >> 8) & 0xFF);
  s.u1 = static_cast<std::int32_t>(words[quad_word::kUv1] & 0xFF);
  s.v1 = static_cast<std::int32_t>((words[quad_word::kUv2] >> 8) & 0xFF);
  const std::array<std::uint8_t, 3> default_colour{head.u8(kHeadDefaultColour), head.u8(kHeadDefaultColour + 1),
                                                   head.u8(kHeadDefaultColour + 2)};

  // A group's own polygons come first. The kind-4 polygons follow; the test of the list for a region that
  // overlaps the sprite is the same test every polygon passes below, so the list is walked directly.
  if (have_group) draw_kind(*actor, s, zone_kind::kMaskGroups, cell_span, true, group, height, default_colour);
  draw_kind(*actor, s, zone_kind::kMaskPolygons, cell_span, have_group, group, height, default_colour);
}

}  // namespace kv::game::field
