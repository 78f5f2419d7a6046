// Reads of the specialty menu file's tables, shared by the specialty page and its dialogs.
#pragma once

#include <cstdint>
#include <span>

#include "game/menu/camp/specialty_page.h"
#include "game/menu/framework/menu_context.h"

namespace kv::game::menu {

/// The specialty menu file's bytes from `address` on.
inline std::span<const std::uint8_t> table_bytes(std::uint32_t address) {
  return menu_file_span(kSpecialtyMenuFile, address);
}

/// The byte at `address` of the specialty menu file (0 past its end).
inline int table_u8(std::uint32_t address) {
  const auto bytes = table_bytes(address);
  return bytes.empty() ? 0 : bytes[0];
}

}  // namespace kv::game::menu
