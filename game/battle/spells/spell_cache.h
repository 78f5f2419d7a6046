// The battle-wide spell-data cache: requests, loading ahead of casts, ageing and slots.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv::game::battle {

class Unit;

/// The cache's queue and slot arrays, the spell file table and the trace flag. One instance for the battle.
struct SpellCache {
  static constexpr std::size_t kQueueSize = 16;
  static constexpr std::size_t kSlots = 16;
  static constexpr std::size_t kFileTableSize = 360;

  // Request queue, contiguous from entry 0 in countdown order; spell 0 marks an empty entry.
  std::array<std::int16_t, kQueueSize> countdown{};
  std::array<std::uint8_t, kQueueSize> queued_spell{};
  std::array<Unit*, kQueueSize> queued_owner{};
  // Load slots, contiguous from slot 0; spell 0 marks a free slot.
  std::array<std::uint8_t, kSlots> slot_spell{};
  std::array<Unit*, kSlots> slot_owner{};
  std::array<std::uint8_t, kSlots> ready{};
  std::array<std::uint8_t, kSlots> fresh{};
  std::array<std::unique_ptr<std::vector<std::uint8_t>>, kSlots> data{};
  // The archive entry per spell x 5 + variant, read from the battle program image on first use.
  std::array<std::uint16_t, kFileTableSize> file_table{};
  bool file_table_loaded = false;
};

/// The one cache of the battle.
SpellCache& spell_cache();
/// Whether "[cache] " trace lines are printed: KV_SPELL_CACHE_TRACE present (read once); tests may switch it.
bool& spell_cache_trace_enabled();

/// Queues a load request for the spell's data, kept in countdown order (later requests behind equal ones);
/// refused when the spell has no data for the owner's variant. The countdown is truncated to 16 bits.
void spell_cache_request(std::int32_t spell, std::int32_t countdown, Unit* owner);
/// Once per battle-loop pass: readiness, ageing by the frame's ticks, and the load of the queue head into the
/// lowest free slot (not while three slots are held or a cast runs).
void spell_cache_update();
/// 0 nothing to wait for, 1 queued or loaded but not ready, 2 loaded and ready.
std::int32_t spell_cache_state(std::int32_t spell, const Unit* owner);
/// Moves the data of the lowest slot holding the spell for this owner out to the caller and frees the slot;
/// null when no slot matches (or the load had no data).
std::unique_ptr<std::vector<std::uint8_t>> spell_cache_take(std::int32_t spell, const Unit* owner);
/// Drops what the unit has in the cache: its lowest loaded slot when it owns one, else every queued request.
void spell_cache_cancel_owner(Unit* unit);
/// Empties the queue and frees the loaded data (a slot without data keeps its spell and owner).
void spell_cache_free_slots();
/// Full reset at battle start and end: queue, slots, file table, clash data, signal bytes, cast slots, screen
/// fades and the shard pool.
void spell_cache_reset();

/// The spell-data variant of a requester: its caster class minus 8 for a party unit of class 9 or more, else 0.
std::int32_t spell_variant(const Unit* owner);
/// The file table entry at spell x 5 + variant (loading the table first); 0 above index 359.
std::uint16_t spell_file_table_get(int spell, int variant);
/// Overwrites the file table entry at spell x 5 + variant (loading the table first); ignored above index 359.
void spell_file_table_set(int spell, int variant, std::int32_t entry);
/// Forgets the file table and its changes; the next use reads it again from the battle program image.
void spell_file_table_clear();

/// The one-shot signal byte that spell effects set and enemy behaviours read and clear.
std::uint8_t* spell_trigger_flag();

}  // namespace kv::game::battle
