// The fields of the game's records that several menu pages read: the stats record's name, partner and combo
// moves, an item record's protection bits, the world-map global and a page picture's layout.
#pragma once

#include <cstddef>

namespace kv::game::menu {

/// A stats record's name (at most 19 characters and a terminator) and its partner byte.
inline constexpr std::size_t kStatsName = 36;
inline constexpr std::size_t kStatsNameBytes = 20;
inline constexpr std::size_t kStatsPartner = 59;
/// The stats record's two combo-move bytes (cleared with the partner).
inline constexpr std::size_t kStatsComboA = 206;
inline constexpr std::size_t kStatsComboB = 207;

/// An item record's byte of the status protection bits.
inline constexpr int kItemProtection = 6;

/// The script global (u8) that is 1 or 2 on a world map.
inline constexpr std::size_t kGlobalWorldMap = 104;

/// A page picture: 64 x 64 words of pixels from byte 544 (for VRAM (320, 0)), 16 colour tables of 16 entries
/// from byte 20 (for (304, 480)); the pixels end 8,192 bytes after byte 544, so a shorter record is not uploaded.
inline constexpr std::size_t kPicturePixels = 544;
inline constexpr std::size_t kPicturePalettes = 20;
inline constexpr std::size_t kPictureBytes = kPicturePixels + 64 * 64 * 2;

}  // namespace kv::game::menu
