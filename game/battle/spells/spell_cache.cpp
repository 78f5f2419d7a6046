// The battle-wide spell-data cache: requests, loading ahead of casts, ageing and slots.
#include "game/battle/spells/spell_cache.h"

#include <cstdlib>
#include <span>
#include <utility>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/poly_shards.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_clash.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/disc_loader.h"

namespace kv::game::battle {

namespace {

/// Console address of the 360-entry file table in the battle program image.
constexpr std::uint32_t kFileTableAddress = 0x8006D1F2u;
/// Spell ids above this have no data.
constexpr std::int32_t kLastSpell = 71;
/// Loads stop while this many slots hold a spell.
constexpr int kHeldSlotLimit = 3;

/// The file table index of (spell, variant), or -1 when the spell or the index has no data.
std::int32_t table_index(std::int32_t spell, std::int32_t variant) {
  // Five entries per spell: spell 10 with variant 2 is index 52, and spell 71 with variant 4 is
  // 359, the last one.
  if (spell < 0 || spell > kLastSpell || variant < 0) return -1;
  const std::int32_t index = spell * 5 + variant;
  return index < static_cast<std::int32_t>(SpellCache::kFileTableSize) ? index : -1;
}

void load_file_table(SpellCache& c) {
  // Loading again would overwrite entries changed through spell_file_table_set, so the table is
  // read only once until it is cleared.
  if (c.file_table_loaded) return;
  for (std::size_t i = 0; i < SpellCache::kFileTableSize; ++i) {
    c.file_table[i] = battle_image_u16(kFileTableAddress + 2 * static_cast<std::uint32_t>(i));
  }
  c.file_table_loaded = true;
}

/// The entry for the spell and the owner's variant; 0 when there is none.
std::uint16_t entry_for(std::int32_t spell, const Unit* owner) {
  const std::int32_t index = table_index(spell, spell_variant(owner));
  if (index < 0) return 0;
  SpellCache& c = spell_cache();
  load_file_table(c);
  return c.file_table[static_cast<std::size_t>(index)];
}

// Used only to stamp the trace lines.
std::int32_t frame_count() { return battle_globals().battle_frames; }

/// "e" or "p" and the unit's index within its side (-1 when it is in neither side's list).
std::pair<char, int> side_and_index(const Unit* unit) {
  const BattleGlobals& g = battle_globals();
  for (std::size_t i = 0; i < g.party_units.size(); ++i) {
    // The null test keeps a null unit from matching an empty place in the list.
    if (unit != nullptr && g.party_units[i] == unit) return {'p', static_cast<int>(i)};
  }
  for (std::size_t i = 0; i < g.enemy_units.size(); ++i) {
    if (unit != nullptr && g.enemy_units[i] == unit) return {'e', static_cast<int>(i)};
  }
  return {unit != nullptr && unit->is_enemy != 0 ? 'e' : 'p', -1};
}

bool queued(const SpellCache& c, std::size_t i) { return c.queued_spell[i] != 0; }

void clear_queue_entry(SpellCache& c, std::size_t i) {
  c.countdown[i] = 0;
  c.queued_spell[i] = 0;
  c.queued_owner[i] = nullptr;
}

void clear_slot(SpellCache& c, std::size_t i) {
  c.slot_spell[i] = 0;
  c.slot_owner[i] = nullptr;
  c.ready[i] = 0;
  c.fresh[i] = 0;
  // Frees the bytes; a caller that wants to keep them must move them out first, as
  // spell_cache_take does.
  c.data[i].reset();
}

/// Moves the queued requests and the held slots to the front in their order.
void compact(SpellCache& c) {
  // The write position never passes the read position, so entries move only forward and keep their
  // order: A, empty, B becomes A, B. For the queue this also preserves the countdown order.
  std::size_t to = 0;
  for (std::size_t from = 0; from < SpellCache::kQueueSize; ++from) {
    if (!queued(c, from)) continue;
    if (from != to) {
      c.countdown[to] = c.countdown[from];
      c.queued_spell[to] = c.queued_spell[from];
      c.queued_owner[to] = c.queued_owner[from];
    }
    ++to;
  }
  // The moved entries still stand at their old positions, so everything behind the last kept one
  // is cleared, or they would appear twice.
  for (; to < SpellCache::kQueueSize; ++to) clear_queue_entry(c, to);

  to = 0;
  for (std::size_t from = 0; from < SpellCache::kSlots; ++from) {
    if (c.slot_spell[from] == 0) continue;
    if (from != to) {
      c.slot_spell[to] = c.slot_spell[from];
      c.slot_owner[to] = c.slot_owner[from];
      c.ready[to] = c.ready[from];
      c.fresh[to] = c.fresh[from];
      c.data[to] = std::move(c.data[from]);
    }
    ++to;
  }
  for (; to < SpellCache::kSlots; ++to) clear_slot(c, to);
}

/// The lowest slot holding the spell for exactly this owner, or -1.
int find_slot(const SpellCache& c, std::int32_t spell, const Unit* owner) {
  for (std::size_t i = 0; i < SpellCache::kSlots; ++i) {
    // The spell must be tested against 0, or a search for spell 0 with a null owner would match a
    // free slot. Two units waiting for the same spell hold a slot each.
    if (c.slot_spell[i] != 0 && c.slot_spell[i] == spell && c.slot_owner[i] == owner) return static_cast<int>(i);
  }
  return -1;
}

/// Reads the whole archive entry; none when the entry is not positive, there is no loader or it is empty.
std::unique_ptr<std::vector<std::uint8_t>> load_entry(std::int32_t spell, const Unit* owner) {
  // Read as signed, so a table value of 0x8000 or more turns negative and counts as having no
  // data.
  const auto entry = static_cast<std::int16_t>(entry_for(spell, owner));
  DiscLoader* loader = battle_globals().disc_loader;
  if (entry <= 0 || loader == nullptr) return nullptr;
  const std::uint32_t size = loader->entry_size(entry);
  if (size == 0) return nullptr;
  auto bytes = std::make_unique<std::vector<std::uint8_t>>(size, std::uint8_t{0});
  loader->read_entry(std::span<std::uint8_t>(*bytes), entry, 0);
  return bytes;
}

}  // namespace

bool& spell_cache_trace_enabled() {
  static bool on = runtime::getenv_utf8("KV_SPELL_CACHE_TRACE").has_value();
  return on;
}

SpellCache& spell_cache() {
  static SpellCache cache;
  return cache;
}

std::int32_t spell_variant(const Unit* owner) {
  if (owner == nullptr || owner->is_enemy != 0 || owner->stats == nullptr) return 0;
  // Class 9 gives variant 1 and class 11 gives variant 3; classes up to 8 share variant 0.
  const std::uint8_t caster_class = owner->stats->u8(3);
  return caster_class > 8 ? caster_class - 8 : 0;
}

std::uint16_t spell_file_table_get(int spell, int variant) {
  const std::int32_t index = table_index(spell, variant);
  if (index < 0) return 0;
  SpellCache& c = spell_cache();
  load_file_table(c);
  return c.file_table[static_cast<std::size_t>(index)];
}

void spell_file_table_set(int spell, int variant, std::int32_t entry) {
  const std::int32_t index = table_index(spell, variant);
  if (index < 0) return;
  SpellCache& c = spell_cache();
  // The table is loaded before the change, because a first load afterwards would overwrite it.
  load_file_table(c);
  c.file_table[static_cast<std::size_t>(index)] = static_cast<std::uint16_t>(entry);
}

void spell_file_table_clear() {
  SpellCache& c = spell_cache();
  c.file_table = {};
  c.file_table_loaded = false;
}

void spell_cache_request(std::int32_t spell, std::int32_t countdown, Unit* owner) {
  const std::uint16_t entry = entry_for(spell, owner);
  if (spell_cache_trace_enabled()) {
    runtime::log_printf("[cache] frame %d request 0x%x prio %d entry 0x%x\n", frame_count(),
                        static_cast<unsigned>(spell), countdown, static_cast<unsigned>(entry));
  }
  // Spell 0 marks an empty queue entry, so it is never queued even when the table names a file for it.
  if (entry == 0 || spell <= 0) return;
  SpellCache& c = spell_cache();
  // Only the low 16 bits count, as signed: 40000 becomes -25536 and sorts ahead of every positive
  // countdown.
  const auto count = static_cast<std::int16_t>(countdown);
  std::size_t p = SpellCache::kQueueSize - 1;
  for (std::size_t i = 0; i < SpellCache::kQueueSize; ++i) {
    // The strict comparison puts a new request behind equal ones: 20 into 10, 20, 30 goes to
    // position 2. When the queue is full and no countdown is larger, the search leaves the last
    // position, whose entry is replaced.
    if (!queued(c, i) || c.countdown[i] > count) {
      p = i;
      break;
    }
  }
  if (queued(c, p)) {
    // Runs from the back so that no entry is overwritten before it is copied. In a full queue the
    // last request drops out.
    for (std::size_t i = SpellCache::kQueueSize - 1; i > p; --i) {
      c.countdown[i] = c.countdown[i - 1];
      c.queued_spell[i] = c.queued_spell[i - 1];
      c.queued_owner[i] = c.queued_owner[i - 1];
    }
  }
  c.countdown[p] = count;
  // The cast loses nothing, since spells above 71 have no table entry and were refused above.
  c.queued_spell[p] = static_cast<std::uint8_t>(spell);
  c.queued_owner[p] = owner;
}

void spell_cache_update() {
  SpellCache& c = spell_cache();
  const BattleGlobals& g = battle_globals();
  int held = 0;
  for (std::size_t i = 0; i < SpellCache::kSlots; ++i) {
    if (c.slot_spell[i] == 0) continue;
    ++held;
    if (c.ready[i] != 0) continue;
    // A load at the end of one pass sets fresh; the next pass clears it and the one after sets
    // ready. Data is therefore ready on the second pass after its load.
    if (c.fresh[i] != 0) {
      c.fresh[i] = 0;
    } else {
      c.ready[i] = 1;
    }
  }
  // This return also skips the ageing, so countdowns stand still while three slots are held.
  if (!queued(c, 0) || held >= kHeldSlotLimit) return;

  for (std::size_t i = 0; i < SpellCache::kQueueSize && queued(c, i); ++i) {
    const std::int32_t aged = c.countdown[i] - g.ticks;
    const auto wrapped = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(aged)));
    // Overdue requests stop at 0: a countdown of 3 less 4 ticks becomes 0, not -1. Entries are not
    // moved here.
    c.countdown[i] = wrapped < 0 ? std::int16_t{0} : wrapped;
  }
  // Tested after the ageing, so requests keep counting down during a cast although nothing loads.
  if ((g.flags & kFlagSpellCast) != 0) return;

  // The head loads without waiting for its countdown to reach 0; the countdown only decides the
  // order. At most one request is loaded per pass.
  const std::uint8_t spell = c.queued_spell[0];
  Unit* owner = c.queued_owner[0];
  std::size_t slot = SpellCache::kSlots;
  for (std::size_t i = 0; i < SpellCache::kSlots; ++i) {
    if (c.slot_spell[i] == 0) {
      slot = i;
      break;
    }
  }
  if (slot < SpellCache::kSlots) {
    // The result may be null. The slot is still taken and becomes ready in the usual way, so a
    // caller waiting for state 2 is not held up; it then gets null from spell_cache_take.
    c.data[slot] = load_entry(spell, owner);
    if (spell_cache_trace_enabled()) {
      runtime::log_printf("[cache] frame %d load 0x%x into %d\n", frame_count(), static_cast<unsigned>(spell),
                          static_cast<int>(slot));
    }
    c.ready[slot] = 0;
    c.fresh[slot] = 1;
    c.slot_spell[slot] = spell;
    c.slot_owner[slot] = owner;
  }
  // The head leaves the queue and the rest move up one place, which keeps entry 0 the next to
  // load.
  for (std::size_t i = 0; i + 1 < SpellCache::kQueueSize; ++i) {
    c.countdown[i] = c.countdown[i + 1];
    c.queued_spell[i] = c.queued_spell[i + 1];
    c.queued_owner[i] = c.queued_owner[i + 1];
  }
  clear_queue_entry(c, SpellCache::kQueueSize - 1);
}

std::int32_t spell_cache_state(std::int32_t spell, const Unit* owner) {
  // Without a file nothing would ever arrive, so the answer is 0 and a caller need not wait.
  if (entry_for(spell, owner) == 0) return 0;
  const SpellCache& c = spell_cache();
  for (std::size_t i = 0; i < SpellCache::kQueueSize; ++i) {
    // The queue is searched before the slots, so a pair that is queued again reads 1 even when an
    // earlier load of it is ready.
    if (queued(c, i) && c.queued_spell[i] == spell && c.queued_owner[i] == owner) return 1;
  }
  const int slot = find_slot(c, spell, owner);
  if (slot < 0) return 0;
  return c.ready[static_cast<std::size_t>(slot)] != 0 ? 2 : 1;
}

std::unique_ptr<std::vector<std::uint8_t>> spell_cache_take(std::int32_t spell, const Unit* owner) {
  SpellCache& c = spell_cache();
  const int slot = find_slot(c, spell, owner);
  // Readiness is not tested here; spell_cache_state tells whether the data is ready.
  if (slot < 0) return nullptr;
  if (spell_cache_trace_enabled()) {
    runtime::log_printf("[cache] frame %d take 0x%x from %d\n", frame_count(), static_cast<unsigned>(spell), slot);
  }
  const auto s = static_cast<std::size_t>(slot);
  // Ownership passes to the caller before clear_slot, which would otherwise free the bytes.
  std::unique_ptr<std::vector<std::uint8_t>> data = std::move(c.data[s]);
  clear_slot(c, s);
  // Later slots move down, so a slot index found before this call may name another spell
  // afterwards.
  compact(c);
  return data;
}

void spell_cache_cancel_owner(Unit* unit) {
  if (spell_cache_trace_enabled()) {
    const auto [side, index] = side_and_index(unit);
    runtime::log_printf("[cache] frame %d cancel owner %c%d\n", frame_count(), side, index);
  }
  SpellCache& c = spell_cache();
  for (std::size_t i = 0; i < SpellCache::kSlots; ++i) {
    if (c.slot_spell[i] != 0 && c.slot_owner[i] == unit) {
      clear_slot(c, i);
      compact(c);
      // One loaded slot is all that goes in this case; further slots and the queued requests of
      // the unit stay.
      return;
    }
  }
  // Every request of the unit goes: after a removal the compaction moves the next entry into this position,
  // so the position is tested again (two requests side by side both go).
  std::size_t i = 0;
  // Each round either removes a request or moves on one position, so the loop ends. Empty entries
  // fail the queued test, so a null unit does not match them.
  while (i < SpellCache::kQueueSize) {
    if (queued(c, i) && c.queued_owner[i] == unit) {
      clear_queue_entry(c, i);
      compact(c);
    } else {
      ++i;
    }
  }
}

void spell_cache_free_slots() {
  SpellCache& c = spell_cache();
  for (std::size_t i = 0; i < SpellCache::kQueueSize; ++i) clear_queue_entry(c, i);
  for (std::size_t i = 0; i < SpellCache::kSlots; ++i) {
    // A slot whose load gave no data is passed over and still counts as held.
    if (c.data[i] == nullptr) continue;
    c.data[i].reset();
    // Spell 0 alone marks the slot free; the old owner and fresh byte may stay, because the next
    // load writes both.
    c.slot_spell[i] = 0;
    c.ready[i] = 0;
  }
}

void spell_cache_reset() {
  SpellCache& c = spell_cache();
  for (std::size_t i = 0; i < SpellCache::kQueueSize; ++i) clear_queue_entry(c, i);
  for (std::size_t i = 0; i < SpellCache::kSlots; ++i) clear_slot(c, i);
  // Entries changed by spell_file_table_set are lost here too, and the next lookup reads the table
  // again.
  spell_file_table_clear();
  spell_clash_data_reset();
  *spell_trigger_flag() = 0;
  enemy_cast_flag() = 0;
  spell_cast_reset();
  destroy_all_screen_fades();
  reset_shard_pool();
}

std::uint8_t* spell_trigger_flag() {
  // The byte outlives every battle, so callers may keep the pointer; spell_cache_reset sets it
  // back to 0.
  static std::uint8_t flag = 0;
  return &flag;
}

}  // namespace kv::game::battle
