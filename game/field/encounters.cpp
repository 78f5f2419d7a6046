// The least of the encounter preparation: the prepared list, its load status and the party equipment flags.
#include "game/field/encounters.h"

#include <algorithm>

#include "game/field/resident_entries.h"

namespace kv::game::field {
namespace {

std::uint32_t& equipment_flags() {
  static std::uint32_t flags = 0;
  return flags;
}

}  // namespace

PreparedEncounterList& prepared_encounter_list() {
  static PreparedEncounterList list;
  return list;
}

void encounter_prepare(Field& field, int group, int stage) {
  // The encounter tables are not read yet: nothing is prepared, so no random encounter arms.
  (void)field;
  (void)group;
  (void)stage;
}

int encounter_load_status() {
  const PreparedEncounterList& list = prepared_encounter_list();
  const int count = std::min<int>(list.count, kPreparedEntries);
  int outstanding = 0;
  for (int i = 0; i < count; ++i) {
    bool ready = false;
    if (resident_entry(list.entries[static_cast<std::size_t>(i)], &ready, nullptr) == nullptr || !ready) {
      ++outstanding;
    }
  }
  return outstanding >= 2 ? 0 : outstanding == 1 ? 1 : 2;
}

std::uint32_t party_equipment_flags() { return equipment_flags(); }

void party_equipment_flags_set(std::uint32_t flags) { equipment_flags() = flags; }

void encounters_reset() {
  prepared_encounter_list() = PreparedEncounterList{};
  equipment_flags() = 0;
}

}  // namespace kv::game::field
