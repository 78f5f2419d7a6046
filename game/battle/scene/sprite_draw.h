// Drawing of battle objects as 2D sprites standing in the 3D stage: animation stepping through the console
// sprite data, frame look-up, quad emission, projection and the floor shadow. The bodies of the BObj
// operations declared in battle_objects.h (draw_sprite, project, draw_shadow, ...) live in sprite_draw.cpp.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"
#include "game/battle/scene/tex_cache.h"

namespace kv::game::battle {

/// Mode bits of BObj::draw_sprite.
inline constexpr std::uint32_t kDrawPausedMask = 0x00FF;  // non-zero: do not advance time
inline constexpr std::uint32_t kDrawMeasure = 0x9800;     // bits 8-15 = 0x98: measure the frame, draw nothing
inline constexpr std::uint32_t kDrawModeMask = 0xFF00;

/// Bits of BObj::draw_flags used by the sprite drawing.
inline constexpr std::uint8_t kDrawScreenSpace = 0x01;  // screen-space object (zoom and shake, no perspective)
inline constexpr std::uint8_t kDrawFixedScale = 0x02;   // scales used unchanged
inline constexpr std::uint8_t kDrawFlip = 0x20;         // mirror both ways (against the cell's own flips)

/// The rectangle of the last measuring draw: U0, V0, U1 - 1, V1 - 1, then texture page and palette.
struct FrameRect {
  std::int32_t u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  std::uint32_t tpage = 0;
  std::uint32_t palette = 0;
};

/// The image of one frame or part: texture coordinates, the origin's offsets (global sprite offsets added),
/// texture page and palette word.
struct FrameImage {
  TexCoords uv;
  std::int32_t x_offset = 0, y_offset = 0;
  std::uint16_t tpage = 0;
  std::uint16_t palette = 0;
};

/// Subtracted from where every frame and part is drawn (effects set them around some draws).
std::int16_t& sprite_offset_x();
std::int16_t& sprite_offset_y();
/// 0 none, 1 draw every unit with grey tint at sprite_tint_level, 2 draw every unit untinted.
std::uint8_t& sprite_tint_override();
/// The grey level used while sprite_tint_override is 1.
std::uint8_t& sprite_tint_level();
/// The rectangle of the last measuring draw.
FrameRect& last_frame_rect();
/// Global drawing state back to zero (battle start).
void sprite_draw_reset();

/// Loads the battle view's rotation into the GTE and, as translation, that rotation applied to (dx, dy, dz)
/// (whole world units, each cut to 16 bits).
void load_view_at(std::int32_t dx, std::int32_t dy, std::int32_t dz);

/// A point projected through the battle view: screen x and y (16-bit signed) and the depth (SZ3).
struct ViewProjection {
  std::int32_t x = 0, y = 0, z = 0;
};
/// load_view_at(dx, dy, dz), then the projection of the origin through it.
ViewProjection project_view_at(std::int32_t dx, std::int32_t dy, std::int32_t dz);

/// The 28-byte parts of a full cell, by the cell's bytes 4 (back), 5 (front) and 6 (middle).
inline constexpr int kPartBack = 0, kPartFront = 1, kPartMiddle = 2;

}  // namespace kv::game::battle
