// Small helpers the menu pages share: the open session, packed coordinates, 16-bit narrowing, the menu table's
// texts, the page's text table and inventory entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/page_text.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_builder.h"

namespace kv::game::menu {

/// The menu context (menu_context()).
inline MenuContext& ctx() { return menu_context(); }
/// The open menu session, null outside one.
inline MenuSession* session() { return menu_context().session; }

/// A GPU vertex or size word: y in the upper half, x in the lower (each cut to 16 bits).
constexpr std::uint32_t pack_xy(int x, int y) {
  return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) | static_cast<std::uint16_t>(x);
}

/// The low 16 bits of a value as a signed 16-bit value.
constexpr std::int16_t to_i16(int v) { return static_cast<std::int16_t>(v); }

/// Appends the menu table's text at `address` to the line.
inline void append_text(TextBuilder& line, std::uint32_t address) {
  text_builder_append(line, menu_table_string(address).c_str());
}

/// Points the box at list `list` of the page's text table.
inline void use_page_texts(TextBox& box, int list) {
  box.set_text_source(menu_table_record(kEntryGlyphs), menu_table_record(kEntryStrings), list);
}

/// The item of inventory slot `slot`.
inline std::uint16_t entry_at(game::field::BlockView inventory, int slot) {
  return inventory.u16(game::field::inv::kEntries + 2 * static_cast<std::size_t>(slot));
}

}  // namespace kv::game::menu
