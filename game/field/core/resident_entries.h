// The field's resident entries: twelve slots, each an archive entry read through the LoadQueue ahead of need
// and kept in memory with a caller-chosen level and tag (the prepared encounter's data, data bound to a script
// trigger, music blocks, world-map cells), and the snapshot that the camp menu takes of them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::game::field {

inline constexpr int kResidentSlots = 12;
/// Entry ids of the world-map cells and of the field-map data entries (3207 + map).
inline constexpr std::int32_t kWorldMapEntryFirst = 4116;
inline constexpr std::int32_t kWorldMapEntryLast = 4325;
inline constexpr std::int32_t kFieldMapEntryFirst = 3207;
inline constexpr std::int32_t kFieldMapEntryLast = 4033;
/// Entry ids of the music blocks.
inline constexpr std::int32_t kMusicEntryFirst = 2641;
inline constexpr std::int32_t kMusicEntryLast = 2733;
/// Levels callers use: the prepared encounter's data, and data bound to a script trigger (tag = the trigger)
/// or handed back by a battle (tag -1).
inline constexpr std::uint8_t kResidentEncounterLevel = 1;
inline constexpr std::uint8_t kResidentTriggerLevel = 2;
/// The level argument that selects every slot in use.
inline constexpr std::int32_t kResidentAllLevels = -1;

/// One resident slot; level 0 = free. A freed slot keeps its entry id, ready and requested bytes.
struct ResidentEntry {
  std::uint8_t level = 0;
  std::uint8_t ready = 0;      // the LoadQueue's done byte: kLoadPending, kLoadDone or kLoadFailed
  std::uint8_t requested = 0;  // filled through a queued read (cleared only by resident_entries_clear)
  std::int16_t tag = 0;
  std::int32_t entry = 0;
  std::uint32_t size = 0;  // bytes asked for; 0: the whole entry
  std::vector<std::uint8_t> data;
};
using ResidentSlot = ResidentEntry;

/// The twelve slots, searched in slot order.
std::array<ResidentEntry, kResidentSlots>& resident_entries();
std::array<ResidentEntry, kResidentSlots>& resident_slots();
/// Frees every slot's buffer and zeroes every header field, voiding their queued reads, and drops a pending
/// snapshot (field subsystems; reset).
void resident_entries_clear();
void resident_slots_reset();

/// 1 when `entry` is resident or its read was queued (the slot's level and tag then stay as they were for one
/// already resident), 0 when refused: a snapshot is pending, no slot is free, or the queue refused the read.
/// Clears the field context's request-status byte first. A slot whose read was refused is freed again.
int resident_entry_request(std::int32_t entry, std::int32_t level, std::int32_t tag, std::uint32_t size);
/// The buffer of the first slot in use holding `entry`, or null. `*finished` (when given and found): the read
/// is over, landed or failed (resident_entry_failed tells which); `*size` (when given and found): the slot's
/// size as asked for.
std::vector<std::uint8_t>* resident_entry(std::int32_t entry, bool* finished, std::uint32_t* size);
/// The bytes of the slot holding `entry` once they have landed; empty while pending, after a failed read or
/// when no slot holds it.
std::span<std::uint8_t> resident_entry_bytes(std::int32_t entry);
/// True when a slot in use holds `entry` and its read failed (its bytes are not the entry).
bool resident_entry_failed(std::int32_t entry);
/// Places an entry whose bytes are at hand (a battle's hand-back) into the first free slot as a landed entry of
/// `level` with `tag`; false when every slot is taken.
bool resident_entry_place(std::int32_t entry, std::int32_t level, std::vector<std::uint8_t> bytes,
                          std::int32_t tag = -1);
/// Frees the first slot in use holding `entry`.
void resident_entry_release(std::int32_t entry);
/// Frees every slot in use whose level equals `level` compared as a byte (-1: every slot in use); how many.
int resident_entries_free(std::int32_t level);
/// Frees every level-2 slot whose tag differs from `tag`; how many of them had been requested.
int resident_entries_free_other_tags(std::int32_t tag);
/// Frees every slot in use that was requested and has not finished its read.
void resident_entries_drop_unloaded();
/// The number of slots in use of `level` (as resident_entries_free) whose bytes have landed.
int resident_entries_ready_count(std::int32_t level);
int resident_ready_count(std::int32_t level);
/// The number of slots in use of `level` (as resident_entries_free) whose read failed.
int resident_entries_failed_count(std::int32_t level);
/// The entry id of the first slot in use holding a music block (2641 to 2733), else -1.
std::int32_t resident_music_entry();
/// The tag of the first level-2 slot, else -1.
std::int32_t resident_level2_tag();
/// Sets the tag of the first slot in use holding `entry`: 1, or 0 when none holds it.
int resident_entry_tag_set(std::int32_t entry, std::int32_t tag);
/// Before map `map`'s entries are requested: on a world map (1 to 3) every slot is freed when one holds a
/// field-map entry; on a field map every slot is freed when one holds a world-map cell, else the field-map
/// entries other than 3207 + map are freed.
void resident_entries_free_for_map(std::int32_t map);
void resident_entries_for_map(std::int32_t map);

/// Whether a snapshot is pending (taken when the camp menu opened, not yet restored or dropped).
bool resident_snapshot_pending();
/// Remembers the twelve slot headers (not their bytes) and marks the snapshot pending.
void resident_entries_snapshot();
/// Restores after the camp menu: every slot whose level differs from its remembered one is re-requested as it
/// was remembered (a slot remembered free becomes free again, without a read); then drops the snapshot. Nothing
/// when no snapshot is pending.
void resident_entries_load();
/// Empties the snapshot and clears the pending flag.
void resident_snapshot_drop();
/// When the field context's encounter-prepared byte is set: frees the level-1 slots and clears the two
/// script-visible encounter bytes (armed and prepared); otherwise nothing.
void drop_preloaded_encounter();

}  // namespace kv::game::field
