// The field's resident entries: twelve slots filled through the LoadQueue, freed by level, tag, entry or map,
// and the camp menu's snapshot of their headers.
#include "game/field/core/resident_entries.h"

#include <string>
#include <utility>

#include "game/field/core/field_context.h"
#include "game/field/core/load_queue.h"
#include "runtime/base/log.h"
#include "runtime/host/game_context.h"

namespace kv::game::field {
namespace {

// An entry larger than this is refused: no disc entry of the game comes near it, and a damaged entry table
// must not make the field allocate without bound.
constexpr std::uint32_t kMaxResidentBytes = 16u << 20;
constexpr std::int32_t kWorldMapFirst = 1;
constexpr std::int32_t kWorldMapLast = 3;

struct Snapshot {
  std::array<ResidentEntry, kResidentSlots> headers{};  // byte vectors stay empty
  bool pending = false;
};

Snapshot& snapshot() {
  static Snapshot s;
  return s;
}

bool in_range(std::int32_t entry, std::int32_t first, std::int32_t last) { return entry >= first && entry <= last; }

bool level_matches(const ResidentEntry& slot, std::int32_t level) {
  if (slot.level == 0) return false;
  return level == kResidentAllLevels || slot.level == static_cast<std::uint8_t>(level);
}

ResidentEntry* find(std::int32_t entry) {
  for (ResidentEntry& slot : resident_entries()) {
    if (slot.level != 0 && slot.entry == entry) return &slot;
  }
  return nullptr;
}

// Voids the slot's own queued read, so the queue never writes into a buffer the slot is about to change.
void cancel_read(ResidentEntry& slot) {
  if (slot.ready != kLoadPending) return;
  if (LoadQueue* queue = load_queue()) queue->cancel_flag(&slot.ready);
}

// Frees a slot: its read is voided, its bytes emptied (capacity kept), its level 0; the other header fields
// stay as they were.
void free_slot(ResidentEntry& slot) {
  cancel_read(slot);
  slot.data.clear();
  slot.level = 0;
}

// Sizes the slot's buffer and queues its read; false (slot untouched beyond its buffer) when the entry is too
// large or the queue refused the read.
bool fill_slot(ResidentEntry& slot, std::int32_t entry, std::uint32_t size) {
  cancel_read(slot);
  DiscLoader& loader = field_loader();
  const std::uint32_t bytes = size != 0 ? size : loader.entry_size(entry);
  if (bytes > kMaxResidentBytes) {
    runtime::warn_once("resident-size",
                       "resident entries: entry " + std::to_string(entry) + " is larger than 16 MiB; it is not kept");
    return false;
  }
  slot.data.assign(bytes, 0);
  slot.ready = kLoadPending;
  slot.requested = 1;
  slot.entry = entry;
  slot.size = size;
  if (LoadQueue* queue = load_queue()) return queue->push(entry, slot.data, &slot.ready, size);
  // Without the field's queue (tools, tests) the read is made here, as the queue would make it.
  slot.ready = loader.read_entry(slot.data, entry, size) ? kLoadDone : kLoadFailed;
  return true;
}

}  // namespace

std::array<ResidentEntry, kResidentSlots>& resident_entries() {
  static std::array<ResidentEntry, kResidentSlots> slots;
  return slots;
}

std::array<ResidentEntry, kResidentSlots>& resident_slots() { return resident_entries(); }

void resident_entries_clear() {
  for (ResidentEntry& slot : resident_entries()) {
    cancel_read(slot);
    slot = ResidentEntry{};
  }
  resident_snapshot_drop();
}

void resident_slots_reset() { resident_entries_clear(); }

int resident_entry_request(std::int32_t entry, std::int32_t level, std::int32_t tag, std::uint32_t size) {
  if (snapshot().pending) return 0;
  field_context().vm_byte = 0;
  if (find(entry) != nullptr) return 1;
  for (ResidentEntry& slot : resident_entries()) {
    if (slot.level != 0) continue;
    slot.level = static_cast<std::uint8_t>(level);
    slot.tag = static_cast<std::int16_t>(tag);
    if (!fill_slot(slot, entry, size)) {
      free_slot(slot);
      return 0;
    }
    return 1;
  }
  return 0;
}

std::vector<std::uint8_t>* resident_entry(std::int32_t entry, bool* finished, std::uint32_t* size) {
  ResidentEntry* slot = find(entry);
  if (slot == nullptr) return nullptr;
  if (finished != nullptr) *finished = slot->ready != kLoadPending;
  if (size != nullptr) *size = slot->size;
  return &slot->data;
}

std::span<std::uint8_t> resident_entry_bytes(std::int32_t entry) {
  ResidentEntry* slot = find(entry);
  if (slot == nullptr || slot->ready != kLoadDone) return {};
  return slot->data;
}

bool resident_entry_failed(std::int32_t entry) {
  const ResidentEntry* slot = find(entry);
  return slot != nullptr && slot->ready == kLoadFailed;
}

bool resident_entry_place(std::int32_t entry, std::int32_t level, std::vector<std::uint8_t> bytes, std::int32_t tag) {
  for (ResidentEntry& slot : resident_entries()) {
    if (slot.level != 0) continue;
    cancel_read(slot);
    slot.level = static_cast<std::uint8_t>(level);
    slot.ready = kLoadDone;
    slot.requested = 0;
    slot.tag = static_cast<std::int16_t>(tag);
    slot.entry = entry;
    slot.size = static_cast<std::uint32_t>(bytes.size());
    slot.data = std::move(bytes);
    return true;
  }
  return false;
}

void resident_entry_release(std::int32_t entry) {
  if (ResidentEntry* slot = find(entry)) free_slot(*slot);
}

int resident_entries_free(std::int32_t level) {
  int freed = 0;
  for (ResidentEntry& slot : resident_entries()) {
    if (!level_matches(slot, level)) continue;
    free_slot(slot);
    ++freed;
  }
  return freed;
}

int resident_entries_free_other_tags(std::int32_t tag) {
  int requested = 0;
  for (ResidentEntry& slot : resident_entries()) {
    if (slot.level != kResidentTriggerLevel || slot.tag == static_cast<std::int16_t>(tag)) continue;
    if (slot.requested != 0) ++requested;
    free_slot(slot);
  }
  return requested;
}

void resident_entries_drop_unloaded() {
  for (ResidentEntry& slot : resident_entries()) {
    if (slot.level != 0 && slot.requested != 0 && slot.ready == kLoadPending) free_slot(slot);
  }
}

int resident_entries_ready_count(std::int32_t level) {
  int count = 0;
  for (const ResidentEntry& slot : resident_entries()) {
    if (level_matches(slot, level) && slot.ready == kLoadDone) ++count;
  }
  return count;
}

int resident_ready_count(std::int32_t level) { return resident_entries_ready_count(level); }

int resident_entries_failed_count(std::int32_t level) {
  int count = 0;
  for (const ResidentEntry& slot : resident_entries()) {
    if (level_matches(slot, level) && slot.ready == kLoadFailed) ++count;
  }
  return count;
}

std::int32_t resident_music_entry() {
  for (const ResidentEntry& slot : resident_entries()) {
    if (slot.level != 0 && in_range(slot.entry, kMusicEntryFirst, kMusicEntryLast)) return slot.entry;
  }
  return -1;
}

std::int32_t resident_level2_tag() {
  for (const ResidentEntry& slot : resident_entries()) {
    if (slot.level == kResidentTriggerLevel) return slot.tag;
  }
  return -1;
}

int resident_entry_tag_set(std::int32_t entry, std::int32_t tag) {
  ResidentEntry* slot = find(entry);
  if (slot == nullptr) return 0;
  slot->tag = static_cast<std::int16_t>(tag);
  return 1;
}

void resident_entries_free_for_map(std::int32_t map) {
  const bool world = map >= kWorldMapFirst && map <= kWorldMapLast;
  // The other map kind's entries make every slot go.
  bool other_kind = false;
  for (const ResidentEntry& slot : resident_entries()) {
    if (slot.level == 0) continue;
    if (world ? in_range(slot.entry, kFieldMapEntryFirst, kFieldMapEntryLast)
              : in_range(slot.entry, kWorldMapEntryFirst, kWorldMapEntryLast)) {
      other_kind = true;
    }
  }
  if (other_kind) {
    resident_entries_free(kResidentAllLevels);
    return;
  }
  if (world) return;
  // Entering a field map: the data entries of other field maps are of no more use. The map number may come
  // from a script, so the own entry is computed wide.
  const std::int64_t own = std::int64_t{kFieldMapEntryFirst} + map;
  for (ResidentEntry& slot : resident_entries()) {
    if (slot.level != 0 && in_range(slot.entry, kFieldMapEntryFirst, kFieldMapEntryLast) && slot.entry != own) {
      free_slot(slot);
    }
  }
}

void resident_entries_for_map(std::int32_t map) { resident_entries_free_for_map(map); }

bool resident_snapshot_pending() { return snapshot().pending; }

void resident_entries_snapshot() {
  Snapshot& s = snapshot();
  const auto& slots = resident_entries();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    ResidentEntry header;
    header.level = slots[i].level;
    header.ready = slots[i].ready;
    header.requested = slots[i].requested;
    header.tag = slots[i].tag;
    header.entry = slots[i].entry;
    header.size = slots[i].size;
    s.headers[i] = std::move(header);
  }
  s.pending = true;
}

void resident_entries_load() {
  Snapshot& s = snapshot();
  if (!s.pending) return;
  auto& slots = resident_entries();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    ResidentEntry& slot = slots[i];
    const ResidentEntry& header = s.headers[i];
    if (slot.level == header.level) continue;
    if (header.level == 0) {
      // The slot was free when the menu opened: it becomes free again. Its old entry is not read back, since a
      // free slot's bytes are never used.
      free_slot(slot);
      slot.entry = header.entry;
      slot.tag = header.tag;
      slot.size = header.size;
      continue;
    }
    slot.level = header.level;
    slot.tag = header.tag;
    if (!fill_slot(slot, header.entry, header.size)) free_slot(slot);
  }
  resident_snapshot_drop();
}

void resident_snapshot_drop() {
  Snapshot& s = snapshot();
  s.headers.fill(ResidentEntry{});
  s.pending = false;
}

void drop_preloaded_encounter() {
  FieldContext& ctx = field_context();
  if (ctx.encounter_prepared == 0) return;
  resident_entries_free(kResidentEncounterLevel);
  ctx.encounter_prepared = 0;
  ctx.encounter_armed = 0;
}

}  // namespace kv::game::field
