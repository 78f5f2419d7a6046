// What the title program's screens share: the screen's size, the GPU command codes and texture pages they
// build with, the grey levels of their pictures and the title's sound effects.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::game::title {

// ---- Screen ----
inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 240;

// ---- GPU command codes and colours ----
/// Textured rectangle of free size: opaque and blended with its colour, raw texture, semi-transparent.
inline constexpr std::uint32_t kCmdSprite = 0x64;
inline constexpr std::uint32_t kCmdSpriteRaw = 0x65;
inline constexpr std::uint32_t kCmdSpriteSemi = 0x66;
/// Monochrome rectangle, semi-transparent, and an opaque line.
inline constexpr std::uint32_t kSemiRect = 0x62;
inline constexpr std::uint32_t kPlainLine = 0x40;
/// Raw-texture sprites ignore their colour; the neutral one is written.
inline constexpr std::uint32_t kNeutralColour = 0x808080u;
/// Draw-mode bits of subtractive blending.
inline constexpr int kSubtractPage = 0x40;

// ---- The New Game pictures ----
/// Texture pages of the pictures at VRAM (320, 0): opaque and additive.
inline constexpr int kTpagePictures = 5;
inline constexpr int kTpagePicturesAdd = 37;
/// Grey levels the pictures and the headings are drawn in.
inline constexpr int kGreyPicture = 0x80;
inline constexpr int kGreyHeading = 0x70;
/// A picture's level at full brightness.
inline constexpr int kFullLevel = 128;

// ---- Sound ----
inline constexpr std::uint32_t kSfxMove = 1;
inline constexpr std::uint32_t kSfxConfirm = 2;
inline constexpr std::uint32_t kSfxPage = 3;
inline constexpr std::uint32_t kSfxBack = 6;
inline constexpr std::uint32_t kSfxRefused = 7;
/// The volume word the title's sound effects play at.
inline constexpr int kSfxVolume = 0x7F40;
/// The buffer of the title music's sequence.
inline constexpr std::size_t kSequenceBytes = 32768;

}  // namespace kv::game::title
