// The table of the 55 native spell handlers, found by code-module identity.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "game/battle/spells/spell_cast.h"

namespace kv::game::battle {

/// One row: the spell's name, the identity and byte size of the console code module it stands for, and the
/// native handler (null until the spell's handler is written).
struct SpellHandlerRow {
  std::string_view name;
  std::uint64_t identity;
  std::uint64_t size;
  SpellHandler handler;
};

/// Number of rows of the handler table.
inline constexpr std::int32_t kSpellHandlerRows = 55;

/// The 55 rows, in row order (handlers as currently installed, test overrides included).
const std::array<SpellHandlerRow, kSpellHandlerRows>& spell_handler_table();
/// The first row whose identity equals `identity` and whose handler is present; -1 for none or identity 0.
std::int32_t find_spell_handler(std::uint64_t identity);
/// The handler of a row; null for a row outside 0..54 or a row without a handler.
SpellHandler spell_handler_at(std::int32_t row);

/// Test-only: installs `handler` into `row` (ignored outside 0..54) until restore_spell_handlers_for_tests.
void set_spell_handler_for_tests(std::int32_t row, SpellHandler handler);
/// Test-only: puts back every row's shipped handler.
void restore_spell_handlers_for_tests();

}  // namespace kv::game::battle
