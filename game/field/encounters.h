// The least of the encounter preparation that the field program needs until the encounter tables are built:
// the prepared encounter list, its load status and the party equipment flags.
#pragma once

#include <array>
#include <cstdint>

namespace kv::game::field {

struct Field;

/// Entries a prepared encounter lists (one per battle data kind).
inline constexpr int kPreparedEntries = 13;

/// The prepared encounter list: a count, the entry numbers and their sizes, and two tail values that field
/// entry resets to 0 and -1.
struct PreparedEncounterList {
  std::uint8_t count = 0;
  std::array<std::int32_t, kPreparedEntries> entries{};
  std::array<std::int32_t, kPreparedEntries> sizes{};
  std::int32_t tail_a = 0;
  std::int32_t tail_b = -1;
};

/// The one prepared list.
PreparedEncounterList& prepared_encounter_list();
/// Prepares the encounter of a group (negative: a fixed encounter number) and stage. Prepares nothing yet: the
/// list stays as it is and the context's encounter_prepared flag is not set.
void encounter_prepare(Field& field, int group, int stage);
/// 0 while two or more listed entries are outstanding, 1 while one is, 2 when all are ready (an empty list
/// counts as ready).
int encounter_load_status();
/// The flag word from the party's equipped items; bits 0 to 2 change the encounter rate.
std::uint32_t party_equipment_flags();
/// Sets the flag word (the party window's recompute; tests).
void party_equipment_flags_set(std::uint32_t flags);
/// The list back to empty with its tail values 0 and -1, the flags to 0 (field entry; tests).
void encounters_reset();

}  // namespace kv::game::field
