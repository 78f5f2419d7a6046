// The GPU command codes, the screen, the texture pages and the member graphics the menu pages draw with.
#pragma once

#include <cstdint>

namespace kv::game::menu {

/// The screen the menu pages draw on.
inline constexpr int kScreenW = 320;
inline constexpr int kScreenH = 240;

// ---- GPU command codes (the top byte of a command's first word) ----
inline constexpr std::uint32_t kCmdFlatQuad = 0x28;
inline constexpr std::uint32_t kCmdTexturedQuad = 0x2C;
inline constexpr std::uint32_t kCmdGouraudQuad = 0x38;
inline constexpr std::uint32_t kCmdLine = 0x40;
inline constexpr std::uint32_t kCmdLineSemi = 0x42;
inline constexpr std::uint32_t kCmdSprite = 0x64;
/// The code bit that makes a primitive semi-transparent.
inline constexpr std::uint32_t kCmdSemiBit = 0x02;
/// The same codes in place in a first word.
inline constexpr std::uint32_t kCmdTexturedQuadWord = kCmdTexturedQuad << 24;
inline constexpr std::uint32_t kCmdGouraudQuadWord = kCmdGouraudQuad << 24;
inline constexpr std::uint32_t kCmdLineWord = kCmdLine << 24;
inline constexpr std::uint32_t kCmdLineSemiWord = kCmdLineSemi << 24;
inline constexpr std::uint32_t kCmdSpriteWord = kCmdSprite << 24;
/// A textured quad's first word with the neutral colour (the texture unchanged).
inline constexpr std::uint32_t kQuadColour = 0x2C808080u;

// ---- Icons and member graphics ----
/// The item icons' texture page and their 16 x 16 cells.
inline constexpr std::uint16_t kIconTpage = 22;
inline constexpr int kIconSize = 16;
/// A member box's graphic: graphic set 6, flags 0x1000, at (8, 0) in the box.
inline constexpr int kMemberGraphicSet = 6;
inline constexpr int kMemberGraphicFlags = 0x1000;
inline constexpr int kMemberGraphicX = 8;
inline constexpr int kMemberGraphicY = 0;

}  // namespace kv::game::menu
