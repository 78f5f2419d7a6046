// The level rules of the party: the EXP table, the gains of one level, the level-up walk over a member's
// records with its character's growth table, and the killer moves or spells its level lists teach. The battle's
// result screen and the Archipelago logic both use them; outside a battle the character tables are read from
// the cached image of archive file 1981.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "game/battle/core/battle_globals.h"

namespace kv::game::battle {

/// Working record of the level rules.
struct LevelUpWork {
  /// Entry L: total EXP needed for level L; entry 0 is the running total of SP gained.
  std::array<std::int32_t, 256> exp_table{};
  UnitStats* status = nullptr;     // the member's 96-byte status record
  MemberStats* stats = nullptr;    // the member's 208-byte stats record
  std::uint8_t* header = nullptr;  // the game header; null = the battle's own
};

/// Where one character's tables are: its level list, its spell table (0 for a killer-move user) and the index
/// of its spell count.
struct CharacterTables {
  std::uint32_t level_list = 0;
  std::uint32_t spell_table = 0;
  std::int32_t count_index = 0;
};

/// Console addresses and limits of the level rules' tables.
inline constexpr std::uint32_t kResultOverlayBase = 0x80085518u;  // archive file 1981 is loaded here
inline constexpr std::int32_t kResultOverlayFile = 1981;
inline constexpr std::uint32_t kSpellCountTable = 0x8006B1ABu;  // + count index: spells in the table
inline constexpr std::uint32_t kGrowthTable = 0x80087F88u;      // + 12 x character id: six (range, minimum)
inline constexpr int kLearnedListSize = 25;
inline constexpr int kMaxLevel = 255;
/// Offsets in the status record (UnitStats) and the stats record (MemberStats) the rules use.
inline constexpr std::size_t kStatusCharacter = 0;
inline constexpr std::size_t kStatusSpellList = 3;
inline constexpr std::size_t kStatusExp = 16;
inline constexpr std::size_t kStatusLevel = 38;
inline constexpr std::size_t kStatusLevelCounter = 40;
inline constexpr std::size_t kMemberRecovery = 10;
inline constexpr std::size_t kMemberSp = 26;
inline constexpr std::size_t kMemberExpBonus = 28;
inline constexpr std::size_t kMemberName = 36;
inline constexpr std::size_t kMemberLearned = 60;      // one byte per skill slot
inline constexpr std::size_t kMemberSkillWords = 140;  // one i16 per skill slot
/// Skill slots of the stats record: learned bytes 60..91 with their words at 140..203.
inline constexpr int kSkillSlots = 32;
/// Game header offsets.
inline constexpr std::size_t kHeaderMoney = 24;
inline constexpr std::size_t kHeaderBonusFlag = 77;
inline constexpr std::size_t kHeaderExpBonus = 404;
inline constexpr std::size_t kHeaderSpBonus = 406;

/// The tables of character id 1..12; all zero for any other id.
CharacterTables character_tables(std::int32_t character);

/// Byte of the level lists and growth records: from the battle's loaded copy of archive file 1981, else from
/// its cached image; 0 when neither holds it. `found` (may be null) tells whether one did.
std::uint8_t result_table_byte(std::uint32_t address, bool* found = nullptr);

/// Fills entries 1..254 (those the span holds) with the total EXP of each level; entry 0 is taken as 0 and not
/// written. Returns the table.
std::span<std::int32_t> build_exp_table(std::span<std::int32_t> table);

/// The gains of one level from the member's current level: HP, MP and SP, in that order of draws.
void level_up_gains(LevelUpWork& work);

/// Raises the member while its EXP reaches the next level (at most to 255, never with its level-up counter at
/// 255), with the growth of its character; the number of levels gained. Entry 0 of the work is the SP gained.
int result_member_levels(LevelUpWork& work, UnitStats* status, MemberStats* stats);

/// 0 when the level or the level-up counter is 255, else result_member_levels.
int result_member_gain(LevelUpWork& work, UnitStats* status, MemberStats* stats);

/// Learns what the member's level lists give for its level; returns the program-wide list of the message
/// numbers learned (25 entries, 0 ended; all 0 for an unknown character).
const std::int16_t* result_member_tables(LevelUpWork& work, UnitStats* status, MemberStats* stats);

/// The killer moves of the level list up to the member's level (message base + slot); slots outside the stats
/// record's skill slots are skipped.
void learn_killer_moves(LevelUpWork& work, std::uint32_t list, std::int32_t base);

/// The spells of the level list up to the member's level (message spell + 999), by their slot in the spell
/// table; slots outside the stats record's skill slots are skipped.
void learn_spells(LevelUpWork& work, std::uint32_t list, std::uint32_t spell_table);

/// The (level, skill slot) pairs of the character's level list; empty for an id outside 1..12.
std::vector<std::pair<std::int32_t, std::int32_t>> character_level_skills(std::int32_t character);

/// The program-wide learned list (25 entries).
std::span<const std::int16_t, kLearnedListSize> learned_list();

}  // namespace kv::game::battle
