// The GPU command codes, geometry coprocessor register numbers and packed vertex words that the battle's drawing
// code shares.
#pragma once

#include <cstdint>

namespace kv::game::battle {

/// Coprocessor data registers the battle reads and writes by number.
inline constexpr unsigned kRegVxy0 = 0;
inline constexpr unsigned kRegRgbc = 6;
inline constexpr unsigned kRegOtz = 7;
inline constexpr unsigned kRegSxy0 = 12;
inline constexpr unsigned kRegSxy2 = 14;
inline constexpr unsigned kRegRgb0 = 20;
inline constexpr unsigned kRegRgb2 = 22;
inline constexpr unsigned kRegMac0 = 24;
/// The coprocessor's flag register (control register 31).
inline constexpr unsigned kCtrlFlag = 31;

/// GPU command codes.
inline constexpr std::uint32_t kCmdShadedQuadSemi = 0x3A;  // Gouraud-shaded quad, semi-transparent
inline constexpr std::uint32_t kCmdLine = 0x40;            // flat line
inline constexpr std::uint32_t kCmdRectSemi = 0x62;        // monochrome rectangle, semi-transparent
/// The semi-transparency bit of a command word.
inline constexpr std::uint32_t kSemiBit = 0x02000000u;
/// The texture page of the window text.
inline constexpr int kTpageText = 31;
/// Bytes a draw-mode packet is charged to the scene's packet count.
inline constexpr std::int32_t kModeBytes = 12;

/// A screen or vertex word: x in the low half, y in the high half.
inline std::uint32_t xy_word(std::int32_t x, std::int32_t y) {
  return (static_cast<std::uint32_t>(x) & 0xFFFFu) | (static_cast<std::uint32_t>(y) << 16);
}
/// A texture word: u and v in the low bytes, the palette or texture page in the high half.
inline std::uint32_t uv_word(std::int32_t u, std::int32_t v, std::uint16_t high) {
  return (static_cast<std::uint32_t>(u) & 0xFFu) | ((static_cast<std::uint32_t>(v) & 0xFFu) << 8) |
         (static_cast<std::uint32_t>(high) << 16);
}
/// The signed x and y halves of a screen word.
inline std::int32_t screen_x(std::uint32_t sxy) { return static_cast<std::int16_t>(sxy & 0xFFFFu); }
inline std::int32_t screen_y(std::uint32_t sxy) { return static_cast<std::int16_t>(sxy >> 16); }
/// A value cut to a 16-bit packet field.
inline std::int16_t s16(std::int32_t v) { return static_cast<std::int16_t>(v); }

}  // namespace kv::game::battle
