// Reads the floor shadows a frame drew back from a battle draw list: the textured quads that carry the shadow's
// palette word, each with its ordering entry, screen corners and colour word.
//
// Typical use:
//   const auto quads = kv::test::ReadFloorShadow(*battle_globals().scene_list);
//   EXPECT_EQ(quads.size(), 4u);                          // a 2 x 2 grid
//   const auto corners = kv::test::FloorShadowCorners(quads);
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"

namespace kv::test {

/// The palette word every floor-shadow cell is drawn with.
inline constexpr std::uint32_t kFloorShadowPalette = 0x7F82;

/// A screen point of a packet (GP0 vertex word, sign-extended halves).
struct ScreenPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

/// One cell of a floor shadow as linked into the ordering table.
struct FloorShadowQuad {
  int entry = 0;
  std::uint32_t colour_word = 0;           // command and colour
  std::array<ScreenPoint, 4> corners{};    // in packet order
};

/// The floor-shadow cells of the list's table of the current frame, in draw order: every textured quad (0x2C to
/// 0x2F, 9 words) whose palette word is kFloorShadowPalette.
std::vector<FloorShadowQuad> ReadFloorShadow(const game::battle::DrawList& list);

/// The distinct corners of the cells, sorted by y then x (a grid of n x n cells has (n + 1)^2 of them).
std::vector<ScreenPoint> FloorShadowCorners(const std::vector<FloorShadowQuad>& quads);

}  // namespace kv::test
