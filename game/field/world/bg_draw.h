// The background renderer's drawing: plain, parallax and window pieces of the map's background turned into GPU
// packets in the field's main ordering table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/field/core/field_context.h"
#include "game/field/world/bg_renderer.h"

namespace kv::game::field {

/// Background pieces, effect layers and the actor layers that sort with them go into entry 17 + slot.
inline constexpr int kBgOtBase = 17;

/// A tile (8 bytes).
namespace bg_tile {
inline constexpr std::size_t kBytes = 8;
inline constexpr std::size_t kU = 0;
inline constexpr std::size_t kV = 1;
inline constexpr std::size_t kW = 2;
inline constexpr std::size_t kH = 3;
inline constexpr std::size_t kFlags = 4;
inline constexpr std::size_t kClutColumn = 5;  // in units of 16 pixels
inline constexpr std::size_t kClutRow = 6;     // counted from video-memory row 480
inline constexpr std::size_t kScale = 7;       // percent
inline constexpr std::uint8_t kFlagSemi = 0x01;
inline constexpr std::uint8_t kBlendShift = 1;
inline constexpr std::uint8_t kBlendMask = 0x03;
inline constexpr std::uint8_t kFlagMirrorX = 0x08;
inline constexpr std::uint8_t kFlagMirrorY = 0x10;
inline constexpr int kNaturalScale = 100;
inline constexpr int kClutRowBase = 480;
}  // namespace bg_tile

/// A piece (20 bytes): plain pieces, then parallax pieces, then window pieces.
namespace bg_piece {
inline constexpr std::size_t kBytes = 20;
inline constexpr std::size_t kX = 0;       // s16
inline constexpr std::size_t kY = 2;       // s16
inline constexpr std::size_t kTile = 4;    // u16
inline constexpr std::size_t kLayer = 6;   // u8
inline constexpr std::size_t kSlot = 7;    // u8: ordering-table slot, plane id or window id
inline constexpr std::size_t kCell = 8;    // s16, -1 none
inline constexpr std::size_t kCycle = 10;  // s16, -1 none
inline constexpr std::size_t kBoxX0 = 12;  // s16 x4: the scroll box (strict)
inline constexpr std::size_t kBoxX1 = 14;
inline constexpr std::size_t kBoxY0 = 16;
inline constexpr std::size_t kBoxY1 = 18;
}  // namespace bg_piece

/// A parallax plane (16 bytes).
namespace bg_plane {
inline constexpr std::size_t kBytes = 16;
inline constexpr std::size_t kId = 0;         // u8
inline constexpr std::size_t kBaseX = 4;      // s16
inline constexpr std::size_t kBaseY = 6;      // s16
inline constexpr std::size_t kRateX = 8;      // s16, percent of the scroll
inline constexpr std::size_t kRateY = 10;     // s16
inline constexpr std::size_t kCurrentX = 12;  // s16, written every frame
inline constexpr std::size_t kCurrentY = 14;  // s16
/// Parallax values above this place the plane independently of the scroll.
inline constexpr std::int32_t kFixedAbove = 10000;
inline constexpr std::int32_t kFixedBase = 20000;
}  // namespace bg_plane

/// A wrap window (36 bytes).
namespace bg_wrap {
inline constexpr std::size_t kBytes = 36;
inline constexpr std::size_t kId = 0;      // u8
inline constexpr std::size_t kModeX = 1;   // u8: 0 moves every frame, else stepped
inline constexpr std::size_t kModeY = 2;   // u8
inline constexpr std::size_t kSpeedX = 4;  // s32
inline constexpr std::size_t kSpeedY = 8;  // s32
inline constexpr std::size_t kX0 = 12;     // s16 x4, inclusive bounds in background pixels
inline constexpr std::size_t kY0 = 14;
inline constexpr std::size_t kX1 = 16;
inline constexpr std::size_t kY1 = 18;
inline constexpr std::size_t kClip = 20;     // s16 x4: x, y, w, h (written every frame)
inline constexpr std::size_t kOffsetX = 28;  // s16
inline constexpr std::size_t kOffsetY = 30;  // s16
inline constexpr std::size_t kTimerX = 32;   // s16
inline constexpr std::size_t kTimerY = 34;   // s16
}  // namespace bg_wrap

/// Draws the background of `map` (the map data) with the renderer's scroll, margins, draw-mode words and tint:
/// plain pieces, then parallax planes and pieces, then wrap windows and window pieces. Writes the planes' and
/// windows' live fields; packets that the primitive area cannot supply are left out.
void bg_draw(const BgRenderer& renderer, BlockView map);
/// Group 1 alone.
void bg_draw_plain(const BgRenderer& renderer, BlockView map);
/// The planes and group 2 (nothing when the map has no planes).
void bg_draw_parallax(const BgRenderer& renderer, BlockView map);
/// The windows and group 3 (nothing without windows or while the scene hides them).
void bg_draw_windows(const BgRenderer& renderer, BlockView map);

}  // namespace kv::game::field
