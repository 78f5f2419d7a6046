// Short reads of the battle globals and the battle program image that many battle files share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/battle/core/battle_globals.h"

namespace kv::game::battle {

/// The program's battle globals, for files that read them on nearly every line.
inline BattleGlobals& g() { return battle_globals(); }

/// The ticks this frame advances (the battle globals' `ticks`).
inline std::int32_t battle_ticks() { return battle_globals().ticks; }

/// Whether the fight runs (state kStateFight: not the opening, the result or the escape).
inline bool fighting() { return battle_globals().state == kStateFight; }

/// The battle flag word (kFlagMenu, kFlagPaused, ...).
inline std::uint8_t flags() { return battle_globals().flags; }

/// The flag word's paused and frozen bits, as sprite draws take them.
inline std::uint32_t pause_bits() { return battle_globals().flags & (kFlagPaused | kFlagFrozen); }

/// The sound driver the battle plays through (null before the battle has one).
inline psyq::SoundDriver* driver() { return battle_globals().sound; }

/// The game header's byte at an offset (0 without a header).
inline std::uint8_t header_byte(std::size_t offset) {
  const std::uint8_t* header = battle_globals().game_header;
  return header == nullptr ? 0 : header[offset];
}

/// The game header's signed 16-bit value at an offset (0 without a header).
inline std::int32_t header_s16(std::size_t offset) {
  const std::uint8_t* h = battle_globals().game_header;
  return h == nullptr ? 0 : static_cast<std::int16_t>(h[offset] | (h[offset + 1] << 8));
}

/// The unsigned byte at a console address of the battle program image; 0 when the image has no byte there.
inline std::int32_t image_u8(std::uint32_t address) {
  const std::uint8_t* p = battle_image_ptr(address);
  return p != nullptr ? *p : 0;
}

/// The signed 16-bit value at a console address of the battle program image.
inline std::int32_t image_s16(std::uint32_t address) { return static_cast<std::int16_t>(battle_image_u16(address)); }

}  // namespace kv::game::battle
