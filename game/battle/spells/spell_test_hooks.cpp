// Developer injections of enemy spells, action odds and casts at given battle frames.
#include "game/battle/spells/spell_test_hooks.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"

namespace kv::game::battle {

namespace {

// Lets a run be scripted from environment variables: spells and odds written into enemies, and
// spell orders given to party members, at chosen battle frames. The entry point loads the
// variables once into one static state, then runs three independent steps on each call. Each step
// compares its entries with the battle frame count and writes straight into the unit objects.
// Enemy spell entries form a queue that also waits on the three injection values, which live
// outside that state and are reached by reference. Progress through the entries lasts until the
// reset function clears both.
constexpr const char* kEnemySpellsVar = "KV_BATTLE_ENEMY_SPELLS";
constexpr const char* kEnemyOddsVar = "KV_BATTLE_ENEMY_ODDS";
constexpr const char* kCastVar = "KV_BATTLE_CAST";
constexpr const char* kCastIdleVar = "KV_BATTLE_CAST_IDLE";

/// An enemy spell entry waits at most this many frames for an enemy to cast the previous entry's first spell.
constexpr std::int64_t kInjectionPatience = 1499;

// `fields` tells how far the text matched: 6 covers frame, enemy and the four spells, 7 adds hp, 8
// adds mp. The -1 in hp and mp means leave the enemy's value alone.
struct EnemySpellEntry {
  int fields = 0;
  std::int32_t frame = 0;
  std::int32_t enemy = 0;
  std::array<std::int32_t, 4> spells{};
  std::int32_t hp = -1;
  std::int32_t mp = -1;
};

struct OddsEntry {
  int fields = 0;
  std::int32_t frame = 0;
  std::int32_t enemy = 0;
  std::array<std::int32_t, 5> odds{};
};

/// "%d:%d:%i,%i,%i,%i:%d:%d"
EnemySpellEntry parse_enemy_spells(std::string_view text) {
  EnemySpellEntry e;
  // The && chain stops at the first mismatch, so its result is dropped and the field count carries
  // the outcome. "100:2:0x10,1,2,3" gives 6 fields with spells 16, 1, 2, 3, while hp and mp keep
  // -1.
  EntryScanner s(text);
  (void)(s.number(e.frame, false) && s.literal(':') && s.number(e.enemy, false) && s.literal(':') &&
         s.number(e.spells[0], true) && s.literal(',') && s.number(e.spells[1], true) && s.literal(',') &&
         s.number(e.spells[2], true) && s.literal(',') && s.number(e.spells[3], true) && s.literal(':') &&
         s.number(e.hp, false) && s.literal(':') && s.number(e.mp, false));
  e.fields = s.fields();
  return e;
}

/// "%d:%d:%u,%u,%u,%u,%u"
OddsEntry parse_odds(std::string_view text) {
  OddsEntry e;
  EntryScanner s(text);
  (void)(s.number(e.frame, false) && s.literal(':') && s.number(e.enemy, false) && s.literal(':') &&
         s.number(e.odds[0], false) && s.literal(',') && s.number(e.odds[1], false) && s.literal(',') &&
         s.number(e.odds[2], false) && s.literal(',') && s.number(e.odds[3], false) && s.literal(',') &&
         s.number(e.odds[4], false));
  e.fields = s.fields();
  return e;
}

/// "%d:%d:%i:%c%d"; the field count and the record.
std::pair<int, ForcedCast> parse_forced_cast(std::string_view text) {
  ForcedCast cast;
  std::int32_t member = 0, spell = 0, index = 0;
  EntryScanner s(text);
  (void)(s.number(cast.frame, false) && s.literal(':') && s.number(member, false) && s.literal(':') &&
         s.number(spell, true) && s.literal(':') && s.character(cast.target_side) && s.number(index, false));
  cast.member = static_cast<std::uint32_t>(member);
  cast.spell = static_cast<std::uint32_t>(spell);
  cast.target_index = static_cast<std::uint32_t>(index);
  return {s.fields(), cast};
}

/// A unit index of an entry taken onto its side's slots: its 32 bits read unsigned, modulo the slot count, so any
/// value names a slot (-1 is the last one).
std::size_t slot_of(std::int32_t index, std::uint32_t count) {
  // The cast comes before the modulo because a signed remainder could be negative and index
  // outside the array: -2 with 8 slots gives 6, and 9 gives 1.
  return static_cast<std::size_t>(static_cast<std::uint32_t>(index) % count);
}

struct SpellHookState {
  bool read = false;
  std::vector<std::string> enemy_entries;
  std::size_t enemy_position = 0;
  std::optional<std::string> odds_entry;
  bool odds_handled = false;
  std::vector<ForcedCast> casts;
  bool idle = false;
};

SpellHookState& spell_hook_state() {
  static SpellHookState state;
  return state;
}

void read_spell_variables(SpellHookState& st) {
  // Later calls return here, so a change to the environment goes unnoticed until the state is
  // reset.
  if (st.read) return;
  st.read = true;
  const std::optional<std::string> spells = runtime::getenv_utf8(kEnemySpellsVar);
  st.enemy_entries = split_entries(spells ? spells->c_str() : nullptr);
  st.odds_entry = runtime::getenv_utf8(kEnemyOddsVar);
  const std::optional<std::string> casts = runtime::getenv_utf8(kCastVar);
  // Entries without all five fields are dropped; the indices are taken onto their sides when a cast is applied.
  for (const std::string& entry : split_entries(casts ? casts->c_str() : nullptr)) {
    const auto [fields, cast] = parse_forced_cast(entry);
    if (fields == 5) st.casts.push_back(cast);
  }
  // Only the variable's presence counts; its text is not looked at.
  st.idle = runtime::getenv_utf8(kCastIdleVar).has_value();
}

EnemyUnit* enemy_in_slot(std::int32_t index) {
  // Null for an empty slot as well as for a unit that is not an EnemyUnit, so callers must test
  // the result.
  return dynamic_cast<EnemyUnit*>(battle_globals().enemy_units[slot_of(index, 8)]);
}

// Handles at most one entry per call, strictly in list order: an entry for frame 50 placed after
// one for frame 200 waits for the latter.
void enemy_spells_step(SpellHookState& st) {
  if (st.enemy_position >= st.enemy_entries.size()) return;
  const std::string& text = st.enemy_entries[st.enemy_position];
  const EnemySpellEntry e = parse_enemy_spells(text);
  if (e.fields < 6) {  // skipped, silently
    ++st.enemy_position;
    return;
  }
  const BattleGlobals& g = battle_globals();
  const std::int32_t now = g.battle_frames;
  // Returning without moving the position keeps the entry, which is tried again on the next call.
  if (now < e.frame || (g.flags & kFlagSpellCast) != 0) return;
  // Holds when no cast is awaited (negative), when the awaited spell was the last one cast, or
  // when patience ran out. After an injection at frame 1000, frame 2499 still waits and frame 2500
  // goes on. The subtraction is done in 64 bits so it cannot overflow.
  const bool previous_cast = injected_enemy_spell() < 0 || injected_enemy_spell() == last_enemy_spell() ||
                             static_cast<std::int64_t>(now) - injection_frame() > kInjectionPatience;
  if (!previous_cast) return;
  injected_enemy_spell() = e.spells[0];
  ++st.enemy_position;
  // Cleared so that an earlier cast of the same spell does not count as the cast now awaited. This
  // bookkeeping precedes the slot look-up, so an entry aimed at an empty slot is used up too.
  last_enemy_spell() = -1;
  injection_frame() = now;
  EnemyUnit* enemy = enemy_in_slot(e.enemy);
  if (enemy == nullptr) return;
  // Each slot keeps only the low 8 bits, so -1 is stored as 255.
  for (std::size_t i = 0; i < 4; ++i) enemy->spell_slots[i] = static_cast<std::uint8_t>(e.spells[i]);
  if (enemy->stats != nullptr) {
    if (e.fields >= 7 && e.hp >= 0) enemy->stats->set_s32(kStatsHpBase + 8, e.hp);
    if (e.fields >= 8 && e.mp >= 0) enemy->stats->set_s16(kStatsMp, static_cast<std::int16_t>(e.mp));
  }
  runtime::log_printf("[spell] battle frame %d enemy spells e%d %x,%x,%x,%x\n", now, static_cast<int>(slot_of(e.enemy, 8)),
                      static_cast<unsigned>(e.spells[0]), static_cast<unsigned>(e.spells[1]),
                      static_cast<unsigned>(e.spells[2]), static_cast<unsigned>(e.spells[3]));
}

// Applies a single entry once; unlike the other two variables, this text is not split at ";".
void odds_step(SpellHookState& st) {
  if (st.odds_handled) return;
  if (!st.odds_entry) {
    st.odds_handled = true;
    return;
  }
  const OddsEntry e = parse_odds(*st.odds_entry);
  // Seven fields are the frame, the enemy and all five odds, so a partial list changes nothing.
  if (e.fields < 7) {  // a malformed entry ends the hook, silently
    st.odds_handled = true;
    return;
  }
  if (battle_globals().battle_frames < e.frame) return;
  // Latched before the look-up: an empty slot at the due frame ends the hook instead of retrying
  // later.
  st.odds_handled = true;
  EnemyUnit* enemy = enemy_in_slot(e.enemy);
  if (enemy == nullptr) return;
  for (std::size_t i = 0; i < 5; ++i) enemy->ai_odds[i] = static_cast<std::uint8_t>(e.odds[i]);
}

// Only writes the order into the member; the target becomes null when the chosen slot is empty.
void apply_forced_cast(const ForcedCast& cast, Unit& member) {
  const BattleGlobals& g = battle_globals();
  const auto index = static_cast<std::int32_t>(cast.target_index);
  member.target = cast.target_side == 'p' ? g.party_units[slot_of(index, 4)] : g.enemy_units[slot_of(index, 8)];
  member.order = kOrderSpell;
  member.spell = static_cast<std::uint8_t>(cast.spell);
  runtime::log_printf("[spell] forced cast 0x%x by p%u at %c%u, battle frames %d\n", cast.spell, cast.member % 4,
                      cast.target_side, cast.target_index % (cast.target_side == 'p' ? 4u : 8u), g.battle_frames);
}

// Without idle mode, one pass applies every due entry, whatever the member is doing. With it,
// entries run in list order, at most one applied per pass, each waiting until its member is free.
void forced_casts_step(SpellHookState& st) {
  const BattleGlobals& g = battle_globals();
  for (ForcedCast& cast : st.casts) {
    if (cast.done != 0) continue;
    if (g.battle_frames < cast.frame) {
      // In idle mode an entry that is not yet due holds back those after it, even due ones;
      // otherwise it is just passed over.
      if (st.idle) return;
      continue;
    }
    Unit* member = g.party_units[cast.member % 4];
    if (!st.idle) {
      cast.done = 1;
      if (member != nullptr) apply_forced_cast(cast, *member);
      continue;
    }
    // An empty slot can never become idle by waiting, so the entry is marked done and the queue
    // moves on within the same pass.
    if (member == nullptr) {
      cast.done = 1;
      continue;
    }
    // The entry stays undone, so the next pass starts again from it.
    if (member->state != 0 || member->order != 0 || (g.flags & kFlagSpellCast) != 0) return;
    cast.done = 1;
    apply_forced_cast(cast, *member);
    return;
  }
}

}  // namespace

std::vector<std::string> split_entries(const char* value) {
  std::vector<std::string> entries;
  if (value == nullptr) return entries;
  const std::string_view text(value);
  std::size_t start = 0;
  // A start equal to the size, as after a trailing ";", yields an empty piece that is skipped.
  // "a;;b" gives "a" and "b"; the start then becomes 5, past the size of 4, and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) entries.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}


void battle_spell_test_hooks() {
  SpellHookState& st = spell_hook_state();
  read_spell_variables(st);
  enemy_spells_step(st);
  odds_step(st);
  forced_casts_step(st);
}

std::int32_t& injected_enemy_spell() {
  static std::int32_t spell = -1;
  return spell;
}
std::int32_t& injection_frame() {
  // Far enough back that the patience test already passes at frame 0.
  static std::int32_t frame = -100000;
  return frame;
}
std::int32_t& last_enemy_spell() {
  static std::int32_t spell = -1;
  return spell;
}

// A fresh state clears `read`, so the next hook call loads the variables again. The injection
// values need their own reset: a leftover awaited spell could hold up the first entry of the new
// run.
void spell_test_hooks_reset() {
  spell_hook_state() = SpellHookState{};
  injected_enemy_spell() = -1;
  injection_frame() = -100000;
  last_enemy_spell() = -1;
}

}  // namespace kv::game::battle
