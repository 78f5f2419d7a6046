// Test fixtures: floor shadows read back from a battle draw list.
#include "tests/support/battle/floor_shadow_reader.h"

#include <algorithm>
#include <cstddef>

#include "tests/support/battle/battle_ot_reader.h"

namespace kv::test {
namespace {

ScreenPoint point_of(std::uint32_t word) {
  // Each half is cast to int16_t to keep its sign, with x in the low half and y in the high half:
  // 0x0010FFF0 gives x = -16 and y = 16.
  return {static_cast<std::int16_t>(word & 0xFFFFu), static_cast<std::int16_t>(word >> 16)};
}

}  // namespace

std::vector<FloorShadowQuad> ReadFloorShadow(const game::battle::DrawList& list) {
  std::vector<FloorShadowQuad> out;
  for (const BattleOtPacket& p : ReadBattleOt(list)) {
    const std::uint32_t code = PacketCode(p);
    // The size is checked before words[2] is read; the upper half of that word carries the
    // palette.
    if (code < 0x2C || code > 0x2F || p.words.size() != 9 || (p.words[2] >> 16) != kFloorShadowPalette) continue;
    FloorShadowQuad q;
    q.entry = p.entry;
    q.colour_word = p.words[0];
    // Corners sit in words 1, 3, 5 and 7, each followed by a texture word.
    for (std::size_t i = 0; i < 4; ++i) q.corners[i] = point_of(p.words[1 + 2 * i]);
    out.push_back(q);
  }
  return out;
}

std::vector<ScreenPoint> FloorShadowCorners(const std::vector<FloorShadowQuad>& quads) {
  std::vector<ScreenPoint> out;
  for (const FloorShadowQuad& q : quads) out.insert(out.end(), q.corners.begin(), q.corners.end());
  std::sort(out.begin(), out.end(), [](const ScreenPoint& a, const ScreenPoint& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  // unique drops only neighbouring equals, so it relies on the sort having put shared corners side
  // by side.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace kv::test
