// The least of the field's resident entries that map loading needs until the preloading is built: a table of
// 12 slots, each an archive entry held in memory with a level and a tag. Requests are refused for now, so the
// table holds only what a battle hands back; the free and count functions work on whatever it holds.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::game::field {

inline constexpr int kResidentSlots = 12;
/// Entry ids of the world-map entries and of the field-map entries (3207 + map).
inline constexpr std::int32_t kWorldMapEntryFirst = 4116;
inline constexpr std::int32_t kWorldMapEntryLast = 4325;
inline constexpr std::int32_t kFieldMapEntryFirst = 3207;
inline constexpr std::int32_t kFieldMapEntryLast = 4033;
/// Entry ids of the music entries.
inline constexpr std::int32_t kMusicEntryFirst = 2641;
inline constexpr std::int32_t kMusicEntryLast = 2733;

/// One resident slot; entry 0 = free.
struct ResidentSlot {
  std::int32_t entry = 0;
  std::int32_t level = 0;
  std::int32_t tag = 0;
  bool ready = false;
  std::uint32_t size = 0;
  std::vector<std::uint8_t> data;
};

/// The 12 slots.
std::array<ResidentSlot, kResidentSlots>& resident_slots();

/// The buffer of the slot holding `entry`, or null; `ready` and `size` (each may be null) receive whether it
/// has been read and its size.
std::uint8_t* resident_entry(std::int32_t entry, bool* ready, std::uint32_t* size);
/// The bytes of the slot holding `entry` once it has been read; empty otherwise.
std::span<std::uint8_t> resident_entry_bytes(std::int32_t entry);
/// 1 when the entry is present or its read was queued, 0 when the loader is busy or no slot is free. Every
/// request clears the context's map-entry preload flag (vm_byte). Refused (0) for now.
int resident_entry_request(std::int32_t entry, std::int32_t level, std::int32_t tag, std::uint32_t size);
/// Places an entry whose bytes are already at hand into the first free slot as a ready entry of `level`;
/// false when every slot is taken.
bool resident_entry_place(std::int32_t entry, std::int32_t level, std::vector<std::uint8_t> bytes);
/// Frees the entries whose level lies in 1 to `level` (-1: every level); the number freed.
int resident_entries_free(std::int32_t level);
/// Frees the level-2 entries whose tag differs from `tag`; the number freed.
int resident_entries_free_other_tags(std::int32_t tag);
/// Sets the tag of the slot holding `entry`: 1, or 0 when no slot holds it.
int resident_entry_tag_set(std::int32_t entry, std::int32_t tag);
/// Frees the slot holding `entry`.
void resident_entry_release(std::int32_t entry);
/// Frees the slots that were requested but never read.
void resident_entries_drop_unloaded();
/// The entry of the first level-2 slot, or -1.
std::int32_t resident_level2_entry();
/// The number of ready slots of `level` (-1: of any level).
int resident_ready_count(std::int32_t level);
/// The first resident entry whose id is a music entry (2641 to 2733), or 0.
std::int32_t resident_music_entry();
/// Before loading map `map`: every entry is freed when one belongs to the other map kind; on a field map the
/// map entries of other field maps are dropped.
void resident_entries_for_map(std::int32_t map);
/// Frees and clears all 12 slots.
void resident_slots_reset();

}  // namespace kv::game::field
