// Test helpers around the battle's spell-data cache.
#include "tests/support/battle/spell_cache_probe.h"

#include <cstdio>
#include <string_view>

#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/spell_cache.h"
#include "tests/support/battle/report_checks.h"

namespace kv::test {

namespace battle = game::battle;

// Points variants 0 to 4 of spells 1 to 71 at the same entry, so a test can request any of them
// with one file.
void spell_cache_fixture_files(std::uint16_t entry) {
  for (int spell = 1; spell <= 71; ++spell) {
    for (int variant = 0; variant <= 4; ++variant) battle::spell_file_table_set(spell, variant, entry);
  }
}

// A negative `spell` or `countdown` matches any value. Free queue places, marked by spell 0, are
// skipped before either filter.
std::size_t queued_spell_requests(const battle::Unit* owner, int spell, int countdown) {
  const battle::SpellCache& c = battle::spell_cache();
  std::size_t n = 0;
  for (std::size_t i = 0; i < battle::SpellCache::kQueueSize; ++i) {
    if (c.queued_spell[i] == 0 || c.queued_owner[i] != owner) continue;
    if (spell >= 0 && c.queued_spell[i] != spell) continue;
    if (countdown >= 0 && c.countdown[i] != countdown) continue;
    ++n;
  }
  return n;
}

// Updates the cache until the queue's first place is empty and every taken slot is ready. It
// returns silently after 64 passes even if something still waits.
void spell_cache_load_all() {
  const battle::SpellCache& c = battle::spell_cache();
  for (int pass = 0; pass < 64; ++pass) {
    bool waiting = c.queued_spell[0] != 0;
    for (std::size_t i = 0; i < battle::SpellCache::kSlots; ++i) {
      waiting = waiting || (c.slot_spell[i] != 0 && c.ready[i] == 0);
    }
    if (!waiting) return;
    battle::spell_cache_update();
  }
}

}  // namespace kv::test

namespace kv::test {

SpellCacheTrace::SpellCacheTrace() : was_on_(battle::spell_cache_trace_enabled()) {
  battle::spell_cache_trace_enabled() = true;
}

SpellCacheTrace::~SpellCacheTrace() { battle::spell_cache_trace_enabled() = was_on_; }

std::size_t SpellCacheTrace::requests(int spell, int countdown) const {
  char needle[64];
  // The spell is searched in hexadecimal: spell 26 with countdown 3 gives " request 0x1a prio 3 ".
  // The closing space keeps countdown 3 from matching 30.
  std::snprintf(needle, sizeof needle, " request 0x%x prio %d ", static_cast<unsigned>(spell), countdown);
  return Occurrences(std::string_view(capture_.text()).substr(from_), needle);
}

std::size_t SpellCacheTrace::cancels(const battle::Unit* unit) const {
  const battle::BattleGlobals& g = battle::battle_globals();
  char side = '?';
  int index = -1;
  for (std::size_t i = 0; i < g.party_units.size(); ++i) {
    if (g.party_units[i] == unit) side = 'p', index = static_cast<int>(i);
  }
  for (std::size_t i = 0; i < g.enemy_units.size(); ++i) {
    if (g.enemy_units[i] == unit) side = 'e', index = static_cast<int>(i);
  }
  char needle[64];
  // The owner is searched by side and index, such as "p1" for the second party unit. The line
  // break keeps "p1" from matching "p10".
  std::snprintf(needle, sizeof needle, " cancel owner %c%d\n", side, index);
  return Occurrences(std::string_view(capture_.text()).substr(from_), needle);
}

// Moves the start of later searches to the end of the captured text, which itself stays.
void SpellCacheTrace::clear() { from_ = capture_.text().size(); }

}  // namespace kv::test
