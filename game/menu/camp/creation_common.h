// What the creation pages share: reads of a page's menu file, console-address arithmetic, random draws and the
// columns of a list row's count.
#pragma once

#include <cstdint>

#include "game/menu/camp/creation_page.h"
#include "runtime/host/rng.h"

namespace kv::game::menu {

inline int u8_at(const CreationPage& page, std::uint32_t address) {
  return creation_u8(page.descriptor->menu_file, address);
}
inline std::int16_t s16_at(const CreationPage& page, std::uint32_t address) {
  return static_cast<std::int16_t>(creation_u16(page.descriptor->menu_file, address));
}
inline std::uint32_t u32_at(const CreationPage& page, std::uint32_t address) {
  return creation_u32(page.descriptor->menu_file, address);
}

/// Console address arithmetic wraps as the console's 32-bit adds do.
constexpr std::uint32_t at(std::uint32_t base, int offset) { return base + static_cast<std::uint32_t>(offset); }

/// A list row's count: the separator's x and the count's x.
inline constexpr int kRowSeparatorX = 106;
inline constexpr int kRowCountX = 110;

/// A random number below n (0 when n is not above 0).
inline int draw_n(int n) { return n > 0 ? static_cast<int>(runtime::rng_below(static_cast<std::uint32_t>(n))) : 0; }

}  // namespace kv::game::menu
