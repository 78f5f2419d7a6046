// Spell clashes: two casters that release together cast together with clash roles.
//
// Roles (`combo`): 1 and 2 cancel the cast's final hit, 3 turns the effect onto the caster's side, 4 adds the
// partner cast's strength. Unit::find_clash_partner is defined in spell_clash.cpp.
#pragma once

#include <cstdint>

namespace kv::game::battle {

class Unit;

/// The archive entry of the clash data file (SLZ block 1, console memory from 0x80081728).
inline constexpr int kClashDataEntry = 1984;

/// The packed clash roles of a and b (a's role in the low 16 bits, b's in the high): 0x10001, 0x20004,
/// 0x40002, 0x30003, or 0 for no clash.
std::uint32_t spell_clash_test(const Unit* a, const Unit* b);
/// The clash strength of the unit's spell: base + magic factor x magic / 256 + (party, with a record) practice
/// factor x the use counter at 140 + 2 (spell - 1) / 256; a counter outside the record reads 0.
std::int32_t spell_clash_strength(const Unit* unit);
/// Pointer to the byte at the console address inside the clash data file (loaded on first use), or null.
const std::uint8_t* spell_clash_data(std::uint32_t address);
/// Forgets the clash data file (the spell cache reset calls it); the next lookup loads it again.
void spell_clash_data_reset();

}  // namespace kv::game::battle
