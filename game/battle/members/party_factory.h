// The party-unit factory and the per-character data store. The factory turns a character id (1..12) into the
// combatant object of that character; the store reads the parameter tables of a character's data file on the
// disc, one load per character per battle, addressed by North American console address.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/core/battle_objects.h"

namespace kv::disc {
struct ImageMapping;
}

namespace kv::game::battle {

/// The first and last character ids of the game.
inline constexpr int kFirstCharacter = 1;
inline constexpr int kLastCharacter = 12;
/// The console address of a character data file's first byte.
inline constexpr std::uint32_t kMemberDataBase = 0x801EE000u;

/// Creates the combatant object of one character class. Never returns null.
using PartyUnitCreator = std::unique_ptr<PartyUnit> (*)();

/// One row of the character table: the class, the archive entry of its data file and its creation function
/// (null while the class is not ported: the factory then builds a plain PartyUnit).
struct PartyCharacterRow {
  int id;
  const char* class_name;
  std::int32_t data_entry;
  PartyUnitCreator create;
};

/// The twelve characters in id order (row i is character i + 1).
const std::array<PartyCharacterRow, 12>& party_character_table();

/// The archive entry of a character's data file; -1 for an id outside 1..12.
std::int32_t member_data_entry(int character);

/// The combatant of a party member: ids 1..12 give their class (a plain PartyUnit while the class's creation
/// function is not ported, reported once per class); any other id reports "battle-module-<id>" once and gives a
/// plain PartyUnit. Never null; the caller owns the result.
std::unique_ptr<PartyUnit> create_party_unit(int character);

/// The loaded data of one character for the current battle.
struct MemberData {
  std::uint8_t loaded = 0;                              // set by the first read of this battle
  const kv::disc::ImageMapping* mapping_row = nullptr;  // null on the North American release or without a row
  std::vector<std::uint8_t> data;                       // the unpacked data file; empty when it could not be used
  std::string image_name;                               // the archive file's readable name (region warnings)
};

/// The program-wide store, indexed by character id 0..12 (slot 0 is never used).
std::array<MemberData, 13>& member_data_store();

/// The byte (0..255) of the character's data file at NA console address `address`, loading the file on the
/// first call of the battle for that character; 0 for an id outside 1..12 or an address the file lacks.
int load_member_data(int character, std::uint32_t address);

/// Forgets every loaded file: empties the data (keeping the allocation), clears the loaded flags and the
/// mapping rows. Image names stay.
void clear_member_data();

}  // namespace kv::game::battle
