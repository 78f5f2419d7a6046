/*
 * Raises a party member through the levels its EXP has reached, then teaches it the killer moves
 * or spells listed for its new level. build_exp_table has to fill the work's table first, because
 * result_member_levels compares EXP with it and an all-zero table would let every level pass.
 * result_member_tables comes after the level-up, since it reads the level from the status record.
 * LevelUpWork carries the two member records between the steps, while the messages learned go into
 * one list shared by the whole program. Table bytes are fetched by console address, and an
 * unreadable byte counts as 0.
 */
#include "game/battle/units/level_rules.h"

#include <algorithm>

#include "disc/file_image.h"
#include "game/ap/ap_battle.h"
#include "game/battle/core/battle_data.h"
#include "runtime/base/bytes.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

// Character id 1..12: level list, spell table (0 for a killer-move user), spell-count index.
constexpr std::array<CharacterTables, 12> kCharacterTables{{
    {0x80087DD0u, 0, 0},
    {0x80087E74u, 0x8006B1B8u, 9},
    {0x80087EA4u, 0x8006B1E4u, 11},
    {0x80087DE8u, 0, 0},
    {0x80087E34u, 0, 0},
    {0x80087E24u, 0, 0},
    {0x80087E10u, 0, 0},
    {0x80087EFCu, 0x8006B1D0u, 10},
    {0x80087E00u, 0, 0},
    {0x80087E4Cu, 0, 0},
    {0x80087ED0u, 0x8006B1FCu, 12},
    {0x80087E60u, 0, 0},
}};

constexpr std::int32_t kHpCap = 9999;
constexpr std::int32_t kMpCap = 999;
constexpr std::int32_t kSpCap = 999;
constexpr std::int32_t kStatCap = 255;
constexpr std::int32_t kMessageKillerBase = 5000;
constexpr std::int32_t kMessageSpellBase = 999;

// result_member_tables returns a pointer into this array and clears it at the start of each call,
// so one member's messages must be read before the next member is handled.
std::array<std::int16_t, kLearnedListSize> g_learned_list{};

std::int32_t member_stat_s16(const MemberStats& m, std::size_t off) { return runtime::s16le_or_zero(m.bytes, off); }
void member_stat_set_s16(MemberStats& m, std::size_t off, std::int32_t v) {
  runtime::store_u16le(m.bytes, off, static_cast<std::uint16_t>(v));
}

// Adds to the status record's i16 or i32 at `off`, capped (a negative cap means none: the console's 16-bit wrap).
void add_s16(UnitStats& s, std::size_t off, std::int32_t add, std::int32_t cap) {
  // The sum is made in 32 bits so the cap is compared before narrowing. Without a cap, 32767 + 1
  // is stored as -32768.
  std::int32_t v = s.s16(off) + add;
  if (cap >= 0) v = std::min(v, cap);
  s.set_s16(off, static_cast<std::int16_t>(v));
}
void add_s32(UnitStats& s, std::size_t off, std::int32_t add, std::int32_t cap) {
  // Added in 64 bits, so a large total cannot overflow before the cap is applied.
  s.set_s32(off, static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{s.s32(off)} + add, cap)));
}
void add_member(MemberStats& m, std::size_t off, std::int32_t add, std::int32_t cap) {
  member_stat_set_s16(m, off, std::min(member_stat_s16(m, off) + add, cap));
}

// Can still be null when the battle has no header either; level_up_gains then leaves out the SP
// bonus.
const std::uint8_t* header_of(const LevelUpWork& work) {
  return work.header != nullptr ? work.header : battle_globals().game_header;
}

std::int32_t header_s16_of(const std::uint8_t* header, std::size_t off) {
  // The narrowing cast restores the sign: bytes FF FF give -1, not 65535.
  return static_cast<std::int16_t>(header[off] | (header[off + 1] << 8));
}

std::uint8_t image_byte(std::uint32_t address) {
  const std::uint8_t* p = battle_image_ptr(address);
  return p != nullptr ? *p : 0;
}

// The spell-table slot below `count` that holds the spell; -1 when none.
std::int32_t spell_slot(std::uint32_t table, std::int32_t count, std::int32_t spell) {
  for (std::int32_t j = 0; j < count; ++j) {
    if (image_byte(table + static_cast<std::uint32_t>(j)) == spell) return j;
  }
  return -1;
}

// Marks the skill slot learned and appends the message; false when the slot is outside the stats record's
// skill slots (a level list's move number 0 or past the record), when the Archipelago logic takes the learn
// point, or when the slot was learned before.
bool learn_slot(LevelUpWork& work, std::int32_t slot, std::int32_t message, int& count) {
  if (slot < 0 || slot >= kSkillSlots) return false;
  const std::int32_t character = work.status->s16(kStatusCharacter);
  // Asked before the learned flag is looked at, so it is called again for a slot already learned
  // whenever the list is walked. When it takes the point, the flag stays 0 and no message is
  // added.
  if (ap::skillsanity_learn_point_reached(character, slot)) return false;
  auto& flag = work.stats->bytes[kMemberLearned + static_cast<std::size_t>(slot)];
  if (flag != 0) return false;
  flag = 1;
  member_stat_set_s16(*work.stats, kMemberSkillWords + 2 * static_cast<std::size_t>(slot), 0);
  // The list keeps room for its ending 0.
  if (count < kLearnedListSize - 1)
    g_learned_list[static_cast<std::size_t>(count++)] = static_cast<std::int16_t>(message);
  return true;
}

// Calls visit(level, value) for each pair of the level list until its ending level byte (0 or unreadable).
template <typename Visit>
void walk_level_list(std::uint32_t list, Visit visit) {
  for (std::uint32_t address = list;; address += 2) {
    bool found = false;
    const std::uint8_t level = result_table_byte(address, &found);
    if (!found || level == 0) return;
    if (!visit(static_cast<std::int32_t>(level), static_cast<std::int32_t>(result_table_byte(address + 1)))) return;
  }
}

}  // namespace

CharacterTables character_tables(std::int32_t character) {
  if (character < 1 || character > 12) return {};
  return kCharacterTables[static_cast<std::size_t>(character - 1)];
}

std::uint8_t result_table_byte(std::uint32_t address, bool* found) {
  const std::uint8_t* p = result_image_lookup(address);
  if (p == nullptr) p = disc::image_ptr(kResultOverlayFile, kResultOverlayBase, address);
  if (found != nullptr) *found = p != nullptr;
  return p != nullptr ? *p : 0;
}

// Entry L is the EXP at which a member of level L rises to L + 1. Level 1 adds 5 * (1 + 1) = 10
// and level 2 adds 5 * (4 + 1) = 25, so the entries are 10 and 35. The last total, at level 254,
// is about 82 million and fits 32 bits.
std::span<std::int32_t> build_exp_table(std::span<std::int32_t> table) {
  std::int32_t total = 0;
  const std::size_t last = std::min<std::size_t>(table.size(), kMaxLevel);
  for (std::size_t level = 1; level < last; ++level) {
    const auto l = static_cast<std::int32_t>(level);
    // The factor grows by one every ten levels: 5 for levels 1 to 10, 6 for 11 to 20, 14 at 99,
    // then a flat 15 from 100 on.
    const std::int32_t factor = l < 100 ? (l - 1) / 10 + 5 : 15;
    total += factor * (l * l + 1);
    table[level] = total;
  }
  return table;
}

// Works from the level before it is raised, so the caller must add the level afterwards.
// Reordering the draws would change the results for a given random sequence.
void level_up_gains(LevelUpWork& work) {
  UnitStats& s = *work.status;
  const std::int32_t level = s.s16(kStatusLevel);
  const auto draw = [](std::int32_t n) {
    return static_cast<std::int32_t>(runtime::rng_below(static_cast<std::uint32_t>(n)));
  };

  // At level 10 the fixed part is 15 + 24 = 39. It reaches 73 + 24 = 97 at level 49 and is a
  // constant 86 from level 50.
  const std::int32_t h = level < 50 ? 8 * draw(3) + level * 3 / 2 + 24 : 8 * draw(3) + 86;
  // The same gain goes to current HP (28) and maximum HP (24), so a wounded member stays as many
  // points below its maximum unless a cap cuts in.
  add_s32(s, 28, h, kHpCap);
  add_s32(s, 20, h, kHpCap);
  add_s32(s, 24, h, kHpCap);

  const std::int32_t m = draw(3) + 4;
  add_s16(s, 36, m, kMpCap);
  add_s16(s, 32, m, kMpCap);
  add_s16(s, 34, m, kMpCap);

  std::int32_t c = level * 3 / 10;
  // Drawn only from level 10 on; below that the term is fixed and no random number is used up.
  // Level 9 gives 9 + 2 - 1 = 10 SP, level 20 gives 17 plus a draw below 6.
  if (level * 3 > 29) c = draw(level * 3 / 10);
  std::int32_t sp = std::max(level + c - level * 3 / 20, 1);
  const std::uint8_t* header = header_of(work);
  // A percentage, rounded toward zero: 17 SP with a bonus of 50 gains 8 more.
  if (header != nullptr && header[kHeaderBonusFlag] != 0) sp += sp * header_s16_of(header, kHeaderSpBonus) / 100;
  const std::int32_t before = member_stat_s16(*work.stats, kMemberSp);
  add_member(*work.stats, kMemberSp, sp, kSpCap);
  // Counts what was really added after the cap: a member at 990 that earns 17 ends at 999 and adds
  // 9.
  work.exp_table[0] += member_stat_s16(*work.stats, kMemberSp) - before;
}

int result_member_levels(LevelUpWork& work, UnitStats* status, MemberStats* stats) {
  work.status = status;
  work.stats = stats;
  work.exp_table[0] = 0;
  if (status == nullptr || stats == nullptr) return 0;
  UnitStats& s = *status;
  const std::uint32_t growth = kGrowthTable + 12u * static_cast<std::uint32_t>(s.s16(kStatusCharacter));
  int gained = 0;
  for (;;) {
    const std::int32_t level = s.s16(kStatusLevel);
    // A negative level from a damaged record has no table entry: it gains nothing.
    if (level < 0 || level >= kMaxLevel) break;
    // For a member at level 0 this reads the SP total, which was reset to 0 above, so any EXP of 0
    // or more lifts it to level 1.
    if (s.s32(kStatusExp) < work.exp_table[static_cast<std::size_t>(level)]) break;
    if (s.s16(kStatusLevelCounter) == kMaxLevel) break;
    ++gained;
    // Must run before the growth draws and before the level is raised, as it uses both the old
    // level and the next random numbers.
    level_up_gains(work);
    for (std::uint32_t pair = 0; pair < 6; ++pair) {
      const std::int32_t range = result_table_byte(growth + 2 * pair);
      const std::int32_t minimum = result_table_byte(growth + 2 * pair + 1);
      const std::int32_t g = static_cast<std::int32_t>(runtime::rng_below(static_cast<std::uint32_t>(range))) + minimum;
      // Where a pair feeds two fields, both get the same draw, so the distance between them is
      // kept until a cap is met.
      switch (pair) {
        case 0:
          add_s16(s, 42, g, -1);
          break;
        case 1:
          add_s16(s, 66, g, -1);
          add_s16(s, 68, g, -1);
          break;
        case 2:
          add_s16(s, 60, g, -1);
          add_s16(s, 62, g, -1);
          break;
        case 3:
          add_s16(s, 48, g, -1);
          add_s16(s, 50, g, -1);
          break;
        case 4:
          add_s16(s, 72, g, kStatCap);
          add_s16(s, 74, g, kStatCap);
          break;
        default:
          add_member(*stats, 6, g, kHpCap);
          add_member(*stats, 8, g, kHpCap);
          break;
      }
    }
    add_s16(s, kStatusLevelCounter, 1, -1);
    add_s16(s, kStatusLevel, 1, -1);
  }
  return gained;
}

// Returning early leaves the work untouched, so entry 0 still holds the SP total of the member
// handled before.
int result_member_gain(LevelUpWork& work, UnitStats* status, MemberStats* stats) {
  if (status == nullptr) return 0;
  if (status->s16(kStatusLevel) == kMaxLevel || status->s16(kStatusLevelCounter) == kMaxLevel) return 0;
  return result_member_levels(work, status, stats);
}

// The first entry above the member's level ends the walk, so the list must be in rising level
// order. Moves count from 1: move 1 is slot 0 and shows message `base`.
void learn_killer_moves(LevelUpWork& work, std::uint32_t list, std::int32_t base) {
  int count = 0;
  const std::int32_t level = work.status->s16(kStatusLevel);
  walk_level_list(list, [&](std::int32_t l, std::int32_t move) {
    if (l > level) return false;
    learn_slot(work, move - 1, base + move - 1, count);
    return true;
  });
  g_learned_list[static_cast<std::size_t>(count)] = 0;
}

void learn_spells(LevelUpWork& work, std::uint32_t list, std::uint32_t spell_table) {
  int count = 0;
  const std::int32_t level = work.status->s16(kStatusLevel);
  // The index comes from the member's own status record, while character_level_skills takes it
  // from the fixed character table. An unreadable count is 0, and then no spell is found.
  const std::int32_t spells = image_byte(kSpellCountTable + work.status->u8(kStatusSpellList));
  walk_level_list(list, [&](std::int32_t l, std::int32_t spell) {
    if (l > level) return false;
    const std::int32_t slot = spell_slot(spell_table, spells, spell);
    if (slot >= 0) learn_slot(work, slot, spell + kMessageSpellBase, count);
    return true;
  });
  g_learned_list[static_cast<std::size_t>(count)] = 0;
}

// Walks from the start of the list each time and lets the learned flags filter out old skills, so
// a member that gained several levels at once misses none between them.
const std::int16_t* result_member_tables(LevelUpWork& work, UnitStats* status, MemberStats* stats) {
  work.status = status;
  work.stats = stats;
  g_learned_list.fill(0);
  if (status == nullptr || stats == nullptr) return g_learned_list.data();
  const std::int32_t character = status->s16(kStatusCharacter);
  const CharacterTables t = character_tables(character);
  if (t.level_list == 0) return g_learned_list.data();
  if (t.spell_table == 0) {
    // Each character has a block of 50 messages: character 3 starts at 5100, so its move 4 shows
    // 5103.
    learn_killer_moves(work, t.level_list, kMessageKillerBase + 50 * (character - 1));
  } else {
    learn_spells(work, t.level_list, t.spell_table);
  }
  return g_learned_list.data();
}

// Needs no member record and applies no level limit, so the whole list is walked. Spells that are
// not in the character's spell table are left out.
std::vector<std::pair<std::int32_t, std::int32_t>> character_level_skills(std::int32_t character) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  const CharacterTables t = character_tables(character);
  if (t.level_list == 0) return out;
  const std::int32_t count =
      t.spell_table != 0 ? image_byte(kSpellCountTable + static_cast<std::uint32_t>(t.count_index)) : 0;
  walk_level_list(t.level_list, [&](std::int32_t l, std::int32_t value) {
    if (t.spell_table == 0) {
      out.emplace_back(l, value - 1);
    } else if (const std::int32_t slot = spell_slot(t.spell_table, count, value); slot >= 0) {
      out.emplace_back(l, slot);
    }
    return true;
  });
  return out;
}

std::span<const std::int16_t, kLearnedListSize> learned_list() { return g_learned_list; }

}  // namespace kv::game::battle
