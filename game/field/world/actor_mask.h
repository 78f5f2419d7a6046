// Actor mask overdraw: the parts of an actor's sprite that lie inside the background's mask polygons are drawn
// again, recoloured, as clipped pieces textured from the sprite's own cel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "game/field/core/field_context.h"
#include "psyq/gpu_library.h"

namespace kv::game::field {

struct Actor;

/// Layout of a mask polygon record (zone list kinds 4 and 6; x and y in background pixels, heights in whole
/// map units).
namespace mask_poly {
inline constexpr std::size_t kBytes = 76;
inline constexpr std::size_t kShape = 0;      // u8: 0 three edges, else four
inline constexpr std::size_t kGroup = 1;      // u8 x3: the group id, also the colour offset r, g, b
inline constexpr std::size_t kHeightMin = 4;  // s16
inline constexpr std::size_t kHeightMax = 6;  // s16
inline constexpr std::size_t kBoxX0 = 8;      // s16 x4: x0, y0, x1, y1
inline constexpr std::size_t kBoxY0 = 10;
inline constexpr std::size_t kBoxX1 = 12;
inline constexpr std::size_t kBoxY1 = 14;
inline constexpr std::size_t kEnabled = 16;     // u8
inline constexpr std::size_t kVertices = 20;    // s16 pairs x, y; the first repeated after the last
inline constexpr std::size_t kCoeffA = 40;      // s16 per edge
inline constexpr std::size_t kCoeffB = 48;      // s16 per edge
inline constexpr std::size_t kCoeffC = 56;      // s32 per edge
inline constexpr std::size_t kGroupMatch = 72;  // u8
inline constexpr int kMaxEdges = 4;
}  // namespace mask_poly

/// Mirror bits handed to `actor_draw_masks`.
inline constexpr int kMaskMirrorY = 0x1;
inline constexpr int kMaskMirrorX = 0x2;

/// Mask pieces stop once an actor's packet list holds this many packets.
inline constexpr int kMaskPacketLimit = 22;

/// Points of a mask polygon after clipping to the band and then to the rectangle.
inline constexpr int kMaskBandPoints = 31;
inline constexpr int kMaskClipPoints = 32;

/// A point of a clipped mask polygon (background pixels).
struct MaskPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

/// A clipped polygon.
struct MaskClip {
  std::array<MaskPoint, kMaskClipPoints> points{};
  int count = 0;
};

/// The x of edge `edge` (0-3) of a mask record at height y: -(B y + C) / A, truncating; a zero A gives -1 when
/// B y + C is at most 0, else 1. A record shorter than its layout reads as zeros.
std::int32_t mask_edge_x(const BlockView& mask, int edge, std::int32_t y);
/// The y of edge `edge` at x: -(A x + C) / B, likewise.
std::int32_t mask_edge_y(const BlockView& mask, int edge, std::int32_t x);

/// Clips the mask polygon (three edges for shape 0, else four) to the rectangle left..left + width,
/// top..top + height: first to the horizontal band, then to the vertical one; with more than two points left
/// every point is clamped into the rectangle.
MaskClip mask_clip_polygon(const BlockView& mask, std::int32_t left, std::int32_t top, std::int32_t width,
                           std::int32_t height);

/// The mask overdraw of an actor whose main sprite quad was just built: for actors with flags bit 0 that are
/// not screen-space actors, the sprite rectangle (drawn size dw x dh) is clipped against the mask polygons of
/// the zone cells it covers and each clipped piece, textured from the main quad's cel and coloured by its
/// polygon, is appended to the actor's packet list (`layer` + 1) while the list holds at most 21 packets.
/// `mirror`: kMaskMirrorX and kMaskMirrorY; `scaled`: the main quad's texture is the cel at its drawn size.
void actor_draw_masks(Actor* actor, std::int32_t dw, std::int32_t dh, const psyq::GpuPacketOf<9>& main_quad, int mirror,
                      int scaled);

}  // namespace kv::game::field
