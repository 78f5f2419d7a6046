/*
 * Fits a joining member's status and stats records to the party. Both entry points hand their
 * records to apply_join_rules, which takes the median level of the other party members and
 * compares it with the joiner's own. A lower joiner is raised by running the battle's level-up
 * routines on copies that are then written back; a higher one is lowered in place by computed
 * losses. Move fitting for the skillsanity specials comes last because it needs the final level.
 * The caller's spans are changed directly, so the party block or bench place holds the result on
 * return.
 */
#include "game/ap/logic/join_rules.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "disc/file_image.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/game_records.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/skillsanity.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/units/level_rules.h"
#include "game/field/core/field_context.h"
#include "runtime/base/bytes.h"
#include "runtime/host/game_context.h"

namespace kv::game::ap::logic {

namespace {

namespace bt = kv::game::battle;

// Offsets in the member status record (96 bytes) and stats record (208 bytes) that the rules read or write.
constexpr std::size_t kId = 0;           // s16 character 1-12
constexpr std::size_t kExp = 16;         // s32
constexpr std::size_t kHpBaseMax = 20;   // s32; then maximum 24, current 28
constexpr std::size_t kExpLevel = 38;    // s16: the level the experience table is indexed with
constexpr std::size_t kLevel = 40;       // s16
constexpr std::size_t kSp = 26;          // stats s16

constexpr std::array<std::size_t, 3> kHpValues = {20, 24, 28};
// These are 16-bit values two bytes apart, while the HP values are 32-bit and four apart, so the
// two sets need separate loops and accessors.
constexpr std::array<std::size_t, 3> kMpValues = {32, 34, 36};
constexpr std::int32_t kHpFloor = 100;
constexpr std::int32_t kMpFloor = 20;
constexpr std::int32_t kMpPerLevel = 5;

// The values each growth line governs (status record unless `in_stats`) and the floor a lowering stops at.
struct LineValues {
  bool in_stats;
  std::array<std::size_t, 2> offsets;
  // How many of the offsets are in use. The first line has one, and its second offset, 0, is just
  // filler: using it would change the character id.
  int count;
  std::int32_t floor;
};
// The order has to match GrowthLines, since member_level_down pairs kLines[i] with lines[i].
constexpr std::array<LineValues, 6> kLines = {{
    {false, {42, 0}, 1, 5},
    {false, {66, 68}, 2, 0},
    {false, {60, 62}, 2, 10},
    {false, {48, 50}, 2, 2},
    {false, {72, 74}, 2, 20},
    {true, {6, 8}, 2, 10},
}};

std::int32_t s16(std::span<const std::uint8_t> b, std::size_t off) { return runtime::s16le_or_zero(b, off); }
std::int32_t s32(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::int32_t>(runtime::load_u32le(b, off).value_or(0));
}
void set_s16(std::span<std::uint8_t> b, std::size_t off, std::int32_t v) {
  runtime::store_u16le(b, off, static_cast<std::uint16_t>(v));
}
// Takes 64 bits because the losses are computed that wide. The callers' results lie between a
// floor and the old value or come from the experience table, so the narrowing loses nothing.
void set_s32(std::span<std::uint8_t> b, std::size_t off, std::int64_t v) {
  runtime::store_u32le(b, off, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
}

std::array<std::int32_t, 256> exp_table() {
  std::array<std::int32_t, 256> table{};
  bt::build_exp_table(table);
  return table;
}

std::int32_t moves_known(std::span<const std::uint8_t> stats) {
  std::int32_t k = 0;
  for (int i = 0; i < kMoves; ++i) {
    if (runtime::load_u8(stats, kMoveKnown + static_cast<std::size_t>(i)).value_or(0) != 0) ++k;
  }
  return k;
}

// The level part needs the growth and level tables of archive file 1981: a disc must be open (or the battle
// still holds its copy of the file).
bool disc_archive_loaded() {
  // Any one source is enough: an open archive, the battle's copy, or a non-empty image of the
  // file. Without one, apply_join_rules leaves the level alone.
  const GameContext* game = game_context();
  if (game != nullptr && game->loader.archive != nullptr) return true;
  if (!bt::battle_globals().kind5_image.empty()) return true;
  return !kv::disc::file_image(bt::kResultOverlayFile).bytes.empty();
}

// The header the level-up's SP bonus reads: the field's, else zeros (never a battle's left-over header).
std::uint8_t* level_up_header() {
  // Static, so the returned pointer stays valid after the call. A field header shorter than this
  // block is not used.
  static std::array<std::uint8_t, 672> zeros{};
  const field::BlockView header = field::field_context().header_block;
  return header.size() >= zeros.size() ? header.data() : zeros.data();
}

// Raises a member through the battle's own result routines, so the gains follow the normal
// level-up. It works on copies of the records and needs spans of full record size, which
// apply_join_rules checks, and a `to` from 1 to 255.
void raise_to(std::span<std::uint8_t> status, std::span<std::uint8_t> stats, std::int32_t from, std::int32_t to,
              bool specials, const std::string& name) {
  const std::int32_t h0 = s32(status, kHpBaseMax);
  bt::UnitStats unit;
  bt::MemberStats member;
  std::copy_n(status.begin(), unit.bytes.size(), unit.bytes.begin());
  std::copy_n(stats.begin(), member.bytes.size(), member.bytes.begin());
  bt::LevelUpWork work;
  work.header = level_up_header();
  bt::build_exp_table(work.exp_table);
  // The routine is given a member at level `from` holding the experience of level `to`. For 10 to
  // 14, the level field is 10 and the experience is entry 13, as the table is indexed by level -
  // 1.
  unit.set_s16(kExpLevel, static_cast<std::int16_t>(from));
  unit.set_s32(kExp, work.exp_table[static_cast<std::size_t>(to - 1)]);
  bt::result_member_gain(work, &unit, &member);
  // Left out with the specials on, as forget_moves_above is on the way down;
  // skillsanity_sync_moves then handles the moves for both directions.
  if (!specials) bt::result_member_tables(work, &unit, &member);
  std::copy(unit.bytes.begin(), unit.bytes.end(), status.begin());
  std::copy(member.bytes.begin(), member.bytes.end(), stats.begin());
  ap_log("join level: " + name + " joins at level " + std::to_string(s16(status, kLevel)) +
         " (the party's median; their own " + std::to_string(from) + "): up, HP " + std::to_string(h0) + " -> " +
         std::to_string(s32(status, kHpBaseMax)) + ", SP " + std::to_string(s16(stats, kSp)) + ", " +
         std::to_string(moves_known(stats)) + " moves known");
}

// Forgets the moves of the character's level list learned above the new level, and empties the equipped slots
// that held them.
void forget_moves_above(std::span<std::uint8_t> stats, int character, std::int32_t level) {
  // An entry at exactly the new level stays: after a drop to 20, a move listed at 20 is kept and
  // one at 21 goes. Known moves that aren't in this list are untouched.
  for (const auto& [entry_level, index] : bt::character_level_skills(character)) {
    if (entry_level <= level || index < 0 || index >= kMoves) continue;
    const auto n = static_cast<std::size_t>(index);
    if (runtime::load_u8(stats, kMoveKnown + n).value_or(0) == 0) continue;
    runtime::store_u8(stats, kMoveKnown + n, 0);
    runtime::store_u16le(stats, kMoveUses + 2 * n, 0);
    for (int slot = 0; slot < kMoveSlotCount; ++slot) {
      const std::size_t at = kMoveSlots + static_cast<std::size_t>(slot);
      // Slots hold the move index plus one, with 0 for empty, so forgetting index 4 clears each
      // slot that holds 5.
      if (runtime::load_u8(stats, at).value_or(0) == index + 1) runtime::store_u8(stats, at, 0);
    }
  }
}

}  // namespace

GrowthLines character_growth_lines(int character) {
  GrowthLines lines{};
  if (character < 1 || character > 12) return lines;
  const std::uint32_t row = bt::kGrowthTable + 12u * static_cast<std::uint32_t>(character);
  // The same bytes the battle's level-up draws its gains from: its loaded copy of file 1981, else the disc's image
  // of it; a byte that cannot be read counts as 0.
  const auto byte = [](std::uint32_t address) -> std::int32_t { return bt::result_table_byte(address); };
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    lines[i].range = byte(row + 2 * i);
    lines[i].add = byte(row + 2 * i + 1);
  }
  return lines;
}

std::int32_t party_median_level(std::span<const std::uint8_t> party_status, int left_out) {
  std::vector<std::int32_t> levels;
  for (int slot = 0; slot < kPartySlots; ++slot) {
    // The joiner's record already stands in its party slot, so without this its own level would
    // pull the median towards itself.
    if (slot == left_out) continue;
    const std::size_t base = static_cast<std::size_t>(slot) * kMemberStatusBytes;
    if (!runtime::range_fits(party_status.size(), base, kMemberStatusBytes)) break;
    const std::int32_t id = s16(party_status, base + kId);
    // A slot whose id isn't a character counts as empty, so gaps in the party don't drag the
    // median down.
    if (id < 1 || id > 12) continue;
    levels.push_back(s16(party_status, base + kLevel));
  }
  if (levels.empty()) return 0;
  std::sort(levels.begin(), levels.end());
  const std::size_t n = levels.size();
  // An even count takes the mean of the middle two, rounded down: levels 10, 13, 20 and 24 give 33
  // / 2 = 16. The clamp keeps a real result at 1 or more, which leaves 0 free to mean that nobody
  // counted.
  const std::int32_t median = n % 2 == 1 ? levels[n / 2] : (levels[n / 2 - 1] + levels[n / 2]) / 2;
  return std::clamp(median, 1, 255);
}

// Takes away computed amounts instead of undoing the gains the member really had, so equal records
// and targets give equal results. A target that isn't below the current level changes nothing.
void member_level_down(std::span<std::uint8_t> status, std::span<std::uint8_t> stats, std::int32_t target,
                       const GrowthLines& lines) {
  const std::int32_t level = s16(status, kLevel);
  // Levels run 1-255: a target beyond has no experience-table entry.
  if (target < 1 || target >= level || target > bt::kMaxLevel) return;
  const std::int64_t d = level - target;
  std::int64_t hp_loss = 0;
  // Adds up one loss for each level step. From 51 down to 48 that is 104 for k = 48, 105 for k =
  // 49 and the flat 94 for k = 50, together 303.
  for (std::int64_t k = target; k < level; ++k) hp_loss += k < 50 ? 3 * k / 2 + 32 : 94;
  for (const std::size_t off : kHpValues) {
    const std::int64_t v = s32(status, off);
    // A loss stops at the floor, but a value already at or under it stays put: with a loss of 303,
    // 350 becomes 100 while 80 stays 80. Current HP of 0 is therefore not raised.
    if (v > kHpFloor) set_s32(status, off, std::max<std::int64_t>(v - hp_loss, kHpFloor));
  }
  for (const std::size_t off : kMpValues) {
    const std::int64_t v = s16(status, off);
    if (v > kMpFloor) set_s16(status, off, static_cast<std::int32_t>(std::max<std::int64_t>(v - kMpPerLevel * d, kMpFloor)));
  }
  for (std::size_t i = 0; i < kLines.size(); ++i) {
    const LineValues& line = kLines[i];
    // Each level costs the add plus half of range - 1. Halving after multiplying by d keeps the
    // halves: range 4 and add 2 over three levels give 7 * 3 / 2 = 10, where rounding each level
    // would give 9. A range of 0 is treated as 1, so it doesn't reduce the loss.
    const std::int64_t loss =
        ((std::max<std::int64_t>(lines[i].range, 1) - 1 + 2 * static_cast<std::int64_t>(lines[i].add)) * d) / 2;
    std::span<std::uint8_t> record = line.in_stats ? stats : status;
    for (int j = 0; j < line.count; ++j) {
      const std::size_t off = line.offsets[static_cast<std::size_t>(j)];
      const std::int64_t v = s16(record, off);
      if (v > line.floor) {
        set_s16(record, off, static_cast<std::int32_t>(std::max<std::int64_t>(v - loss, line.floor)));
      }
    }
  }
  const std::array<std::int32_t, 256> table = exp_table();
  // Uses the same index as raise_to, so level 20 gets entry 19; level 1 is set to 0 without the
  // table.
  set_s32(status, kExp, target == 1 ? 0 : table[static_cast<std::size_t>(target - 1)]);
  set_s16(status, kLevel, target);
  // Both level fields have to move together, or the experience would be read against the old
  // level.
  set_s16(status, kExpLevel, target);
}

// Chooses between raising, lowering and leaving the level, then fits the moves. Short records, an
// unknown character or a level below 1 change nothing. Outside the open world and the hub, or
// without the tables, the level part is skipped but the specials are still fitted at the member's
// own level.
void apply_join_rules(const Seed& seed, std::span<std::uint8_t> status, std::span<std::uint8_t> stats, int slot) {
  if (status.size() < kMemberStatusBytes || stats.size() < kMemberStatsBytes) return;
  const std::int32_t id = s16(status, kId);
  std::int32_t level = s16(status, kLevel);
  if (id < 1 || id > 12 || level < 1) return;
  const std::string& name = character_name(id);
  const bool specials =
      seed.skillsanity == kSkillsanitySpecialOnly || seed.skillsanity == kSkillsanityInsanity;
  if ((seed.open_world || seed.hub) && disc_archive_loaded()) {
    const std::int32_t median = party_median_level(field::field_context().member_status.bytes, slot);
    if (median == 0) {
      ap_log("join level: " + name + " joins alone: their own level " + std::to_string(level));
    } else if (level < median) {
      raise_to(status, stats, level, median, specials, name);
      // Read back from the record because the level-up routine wrote it there, and the move
      // fitting below needs the level actually reached.
      level = s16(status, kLevel);
    } else if (level > median) {
      const std::int32_t h0 = s32(status, kHpBaseMax);
      member_level_down(status, stats, median, character_growth_lines(id));
      if (!specials) forget_moves_above(stats, id, median);
      ap_log("join level: " + name + " joins at level " + std::to_string(median) + " (the party's median; their own " +
             std::to_string(level) + "): down, HP " + std::to_string(h0) + " -> " +
             std::to_string(s32(status, kHpBaseMax)) + ", " + std::to_string(moves_known(stats)) + " moves known");
      // Updated only after the log line, which still reports the member's own level.
      level = median;
    } else {
      ap_log("join level: " + name + " joins at their own level " + std::to_string(level) + " (the party's median)");
    }
  }
  if (specials) skillsanity_sync_moves(stats.first(kMemberStatsBytes), id, level);
}

// The rules read the character id from the slot's record, so the new member must already be in
// place when this is called. The views point into the party blocks, and the changes land there
// directly.
void ap_member_joined(int slot) {
  const Seed* seed = active_seed();
  if (seed == nullptr || slot < 0 || slot >= kPartySlots) return;
  const field::FieldContext& ctx = field::field_context();
  const auto s = static_cast<std::size_t>(slot);
  const field::BlockView status = ctx.member_status.sub(s * kMemberStatusBytes, kMemberStatusBytes);
  const field::BlockView stats = ctx.member_stats.sub(s * kMemberStatsBytes, kMemberStatsBytes);
  if (!status.valid() || !stats.valid()) return;
  apply_join_rules(*seed, status.bytes, stats.bytes, slot);
}

void ap_bench_member_joined(std::span<std::uint8_t> status, std::span<std::uint8_t> stats) {
  const Seed* seed = active_seed();
  if (seed == nullptr || status.size() < kMemberStatusBytes || stats.size() < kMemberStatsBytes) return;
  // The median is read from the party block even for a bench member, so nothing is done until that
  // block exists. The -1 below leaves no party slot out, since the joiner isn't in one.
  if (!field::field_context().member_status.valid()) return;
  apply_join_rules(*seed, status, stats, -1);
}

}  // namespace kv::game::ap::logic
