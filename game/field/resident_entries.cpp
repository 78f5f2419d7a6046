// The least of the field's resident entries until the preloading is built: the 12-slot table and the functions
// that free and count what it holds. Requests are refused, so only entries placed by a battle's hand-back live
// here for now.
#include "game/field/resident_entries.h"

#include <utility>

#include "game/field/field_context.h"

namespace kv::game::field {
namespace {

// Keeps archive entries in one shared table where an entry id of 0 marks a free slot, so the
// functions here work by scanning it in order. Placing an entry moves its bytes into the first
// free slot; freeing resets the slot, which ends the life of the pointers and spans handed out for
// it. Level and tag choose which slots the bulk frees take. Before a map loads,
// resident_entries_for_map clears what the new map cannot use, judging by id ranges alone.
constexpr std::int32_t kLevelAll = -1;
constexpr std::int32_t kLevelMapEntries = 2;

bool in_range(std::int32_t entry, std::int32_t first, std::int32_t last) { return entry >= first && entry <= last; }

// Assigning a default slot also drops the byte vector, so a pointer or span taken from this slot
// earlier dangles afterwards.
void free_slot(ResidentSlot& slot) { slot = ResidentSlot{}; }

ResidentSlot* slot_of(std::int32_t entry) {
  // Free slots carry entry 0, so without this test a lookup of 0 would return a free slot as if it
  // held something.
  if (entry == 0) return nullptr;
  for (ResidentSlot& slot : resident_slots()) {
    if (slot.entry == entry) return &slot;
  }
  return nullptr;
}

}  // namespace

std::array<ResidentSlot, kResidentSlots>& resident_slots() {
  static std::array<ResidentSlot, kResidentSlots> slots;
  return slots;
}

// The buffer comes back even for a slot that is not ready, so callers check `ready` before
// reading. Both outputs are written before the null return: a miss gives false and 0.
std::uint8_t* resident_entry(std::int32_t entry, bool* ready, std::uint32_t* size) {
  ResidentSlot* slot = slot_of(entry);
  if (ready != nullptr) *ready = slot != nullptr && slot->ready;
  if (size != nullptr) *size = slot != nullptr ? slot->size : 0;
  if (slot == nullptr) return nullptr;
  return slot->data.data();
}

std::span<std::uint8_t> resident_entry_bytes(std::int32_t entry) {
  ResidentSlot* slot = slot_of(entry);
  if (slot == nullptr || !slot->ready) return {};
  return slot->data;
}

int resident_entry_request(std::int32_t entry, std::int32_t level, std::int32_t tag, std::uint32_t size) {
  (void)level;
  (void)tag;
  (void)size;
  field_context().vm_byte = 0;
  // An entry already held answers as present; anything else is refused until the preloading exists.
  return slot_of(entry) != nullptr ? 1 : 0;
}

bool resident_entry_place(std::int32_t entry, std::int32_t level, std::vector<std::uint8_t> bytes) {
  if (entry == 0) return false;
  for (ResidentSlot& slot : resident_slots()) {
    if (slot.entry != 0) continue;
    slot.entry = entry;
    slot.level = level;
    slot.tag = 0;
    slot.ready = true;
    // The size is taken before the move, which leaves `bytes` with unspecified contents.
    slot.size = static_cast<std::uint32_t>(bytes.size());
    slot.data = std::move(bytes);
    return true;
  }
  return false;
}

int resident_entries_free(std::int32_t level) {
  int freed = 0;
  for (ResidentSlot& slot : resident_slots()) {
    if (slot.entry == 0) continue;
    // A bounded free takes levels 1 up to `level`: 2 frees levels 1 and 2 and keeps 3. A slot of
    // level 0 or below goes only with kLevelAll.
    if (level != kLevelAll && (slot.level < 1 || slot.level > level)) continue;
    free_slot(slot);
    ++freed;
  }
  return freed;
}

int resident_entries_free_other_tags(std::int32_t tag) {
  int freed = 0;
  for (ResidentSlot& slot : resident_slots()) {
    if (slot.entry == 0 || slot.level != kLevelMapEntries || slot.tag == tag) continue;
    free_slot(slot);
    ++freed;
  }
  return freed;
}

int resident_entry_tag_set(std::int32_t entry, std::int32_t tag) {
  ResidentSlot* slot = slot_of(entry);
  if (slot == nullptr) return 0;
  slot->tag = tag;
  return 1;
}

void resident_entry_release(std::int32_t entry) {
  if (ResidentSlot* slot = slot_of(entry)) free_slot(*slot);
}

void resident_entries_drop_unloaded() {
  for (ResidentSlot& slot : resident_slots()) {
    if (slot.entry != 0 && !slot.ready) free_slot(slot);
  }
}

std::int32_t resident_level2_entry() {
  for (const ResidentSlot& slot : resident_slots()) {
    if (slot.entry != 0 && slot.level == kLevelMapEntries) return slot.entry;
  }
  return -1;
}

int resident_ready_count(std::int32_t level) {
  int count = 0;
  for (const ResidentSlot& slot : resident_slots()) {
    if (slot.entry != 0 && slot.ready && (level == kLevelAll || slot.level == level)) ++count;
  }
  return count;
}

std::int32_t resident_music_entry() {
  for (const ResidentSlot& slot : resident_slots()) {
    // Free slots need no test of their own, since 0 lies outside the music range.
    if (in_range(slot.entry, kMusicEntryFirst, kMusicEntryLast)) return slot.entry;
  }
  return 0;
}

void resident_entries_for_map(std::int32_t map) {
  const bool world = map >= 1 && map <= 3;
  bool other_kind = false;
  for (const ResidentSlot& slot : resident_slots()) {
    // World maps look for field-map entries and field maps for world-map entries; one match is
    // enough.
    if (world ? in_range(slot.entry, kFieldMapEntryFirst, kFieldMapEntryLast)
              : in_range(slot.entry, kWorldMapEntryFirst, kWorldMapEntryLast)) {
      other_kind = true;
    }
  }
  if (other_kind) {
    // A change of map kind empties the table whatever the level, music entries included.
    resident_entries_free(kLevelAll);
    return;
  }
  // Between world maps everything stays.
  if (world) return;
  // Entering a field map: the map entries of other field maps are of no more use.
  const std::int64_t own = std::int64_t{kFieldMapEntryFirst} + map;
  for (ResidentSlot& slot : resident_slots()) {
    // For map 5 `own` is 3212, so 3212 stays and 3300 is freed; ids outside the field-map range
    // are untouched.
    if (in_range(slot.entry, kFieldMapEntryFirst, kFieldMapEntryLast) && slot.entry != own) free_slot(slot);
  }
}

void resident_slots_reset() {
  for (ResidentSlot& slot : resident_slots()) free_slot(slot);
}

}  // namespace kv::game::field
