// Encounter preparation: the formation drawn from an encounter table of the field program image, the
// EncounterRecord that names the battle's data entries and speakers, and the load plan that merges neighbouring
// entries into single reads so that the field can preload them while the party walks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "game/field/core/field_context.h"

namespace kv::game::field {

struct Field;

/// Data kinds of a battle, and so the most read groups a plan can hold.
inline constexpr int kPreparedEntries = kBattleDataKinds;

/// Word indexes of the EncounterRecord (48 words, copied as the first words of the battle hand-over).
namespace enc {
inline constexpr std::size_t kFormation = 0;
inline constexpr std::size_t kStage = 1;
inline constexpr std::size_t kEntries = 2;     // 13 archive entries, one per data kind
inline constexpr std::size_t kLoadOrder = 15;  // the same 13 entries, the first kind_count sorted ascending
inline constexpr std::size_t kKindCount = 28;
inline constexpr std::size_t kBattleWords = 29;  // 13 words for the battle, 0 when built
inline constexpr std::size_t kGroupStart = 42;   // 13 bytes (one per kind) in words 42-45
inline constexpr std::size_t kVoiceMemberA = 46;
inline constexpr std::size_t kVoiceMemberB = 47;
/// Data kinds of the two battle voice clips.
inline constexpr int kKindVoiceA = 10;
inline constexpr int kKindVoiceB = 11;
}  // namespace enc

/// Tables of the field program image (console addresses) that the preparation reads.
inline constexpr std::uint32_t kEncounterTableAddress = 0x80074FE0u;  // u32 list address per table
inline constexpr std::uint32_t kExcludeListA = 0x80074CF0u;           // 0-terminated i16 positions (flag bit 3)
inline constexpr std::uint32_t kExcludeListB = 0x80074D70u;           // 0-terminated i16 positions (flag bit 4)
inline constexpr std::uint32_t kShortFormations = 0x80074534u;        // 10 u16 formations loading two kinds fewer
inline constexpr int kShortFormationCount = 10;
inline constexpr std::uint32_t kAltKind0Formations = 0x8007B91Cu;  // 31 u16 formations whose kind 0 is 1969
inline constexpr int kAltKind0FormationCount = 31;
inline constexpr std::uint32_t kKind0Pairs = 0x8007B95Cu;  // 15 pairs of u16 (formation, kind-0 entry)
inline constexpr int kKind0PairCount = 15;
inline constexpr std::uint32_t kFormationLevels = 0x8007B998u;   // u16 per formation; bit 15 the top band
inline constexpr std::uint32_t kBattleVoiceTable = 0x8007BDE8u;  // 12 u16 clip entries per character 1-12
inline constexpr int kBattleVoicesPerCharacter = 12;

/// The read plan of the prepared encounter: its entries in ascending order merged into groups of neighbouring
/// archive entries (a voice clip always reads alone), and the last preparation's arguments.
struct EncounterLoadPlan {
  std::uint8_t group_count = 0;
  std::array<std::int32_t, kPreparedEntries> group_entry{};    // first archive entry of each group
  std::array<std::int32_t, kPreparedEntries> group_bytes{};    // the group's total size in bytes
  std::array<std::int32_t, kPreparedEntries> group_entries{};  // consecutive entries in the group
  std::array<std::int32_t, kPreparedEntries> sorted_kind{};    // the data kind at each load-order position
  std::int32_t last_formation = 0;                             // the formation argument last prepared
  std::int32_t last_stage = -1;
};

/// The one load plan (script services read its fields).
EncounterLoadPlan& prepared_encounter_list();

/// Prepares an encounter (script service "field_prepare_encounter", random encounters): `formation_or_table`
/// below 0 is the fixed formation -value, otherwise an encounter table to draw from. Builds the context's
/// EncounterRecord and the load plan, frees every resident entry, sets encounter_prepared and starts the party
/// voice banks. Nothing while encounters are off (flag byte 1 bit 4), when the same arguments are already
/// prepared, while the leader stands in the trigger of the level-2 resident slot, or when the table or its list
/// does not lie in the field image, is empty, or yields only excluded positions.
void encounter_prepare(Field& field, int formation_or_table, int stage);
/// Fills `record` for a formation and stage: entries of the 13 data kinds in both lists, kind_count 9 (11 or 12
/// with voice clips), the speakers; empties the context's 13 encounter data buffers.
void encounter_build(EncounterRecord& record, int formation, int stage);
/// Picks the battle-start speakers among the front members (writing words 46 and 47 when any is able) and their
/// clips: low 16 bits clip A, high 16 bits clip B (0 when none or equal to A).
std::uint32_t battle_voices_pick(EncounterRecord& record);
/// The character's twelve battle voice-clip entries; none outside 1-12 or without the field image.
std::optional<std::array<std::uint16_t, kBattleVoicesPerCharacter>> battle_voice_table(int character);
/// Readiness of the preloaded groups: 2 when every group's level-1 resident entry is ready, 0 while two or more
/// are outstanding, 1 otherwise.
int encounter_load_status();
/// The party-wide equipment effect flags: bits 0-2 change the encounter rate, bits 3 and 4 exclude positions.
std::uint32_t party_equipment_flags();
/// Sets the flags (the equipment check; tests).
void party_equipment_flags_set(std::uint32_t flags);
/// The plan back to empty with last_formation 0 and last_stage -1, the flags to 0 (field entry; tests).
void encounters_reset();

}  // namespace kv::game::field
