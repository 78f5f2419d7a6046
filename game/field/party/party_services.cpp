// The party member services: starting data and talents, slot initialisation, slot moves and the special
// commands of the map script.
//
// Index: Starting data · Talents and member init · Slot moves · Special commands
#include "game/field/party/party_services.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>
#include <string>

#include "disc/file_image.h"
#include "game/ap/ap_hooks.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/voice_banks.h"
#include "game/field/party/party_data.h"
#include "game/field/script/vm_services.h"
#include "game/field/world/field_world.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"

namespace kv::game::field {
namespace {

// ---- Starting data ----

/// The status values of a character's starting data. HP and MP go to base max, max and current alike.
struct StatusStart {
  std::uint8_t byte3;
  std::int32_t exp;
  std::int32_t hp;
  std::int16_t mp;
  std::int16_t level;
  // Fields 3 to 8 hold three 16-bit elements each, so they sit six bytes apart from offset 42.
  // Only one element of each is seeded, and the other two keep what the record held.
  std::int16_t field3;   // at 42
  std::int16_t field4;   // at 48
  std::int16_t field5;   // at 54
  std::int16_t field6;   // at 60
  // Field 7 starts at 66 (60 + 6), so offset 70 is its element 2, the final value. For the other
  // five fields the base element is the one written.
  std::int16_t field7f;  // at 70: field 7's final value
  std::int16_t field8;   // at 72
  std::int16_t value78;
  std::int16_t value84;
};

// Row i belongs to character id i + 1, so the rows must stay in id order. The first row gives
// character 1 EXP 0, HP 130, MP 20 and level 1.
constexpr std::array<StatusStart, kCharacterCount> kStatusStart{{
    {1, 0, 130, 20, 1, 10, 5, 10, 10, 10, 20, 16, 9},
    {9, 0, 100, 40, 1, 5, 2, 8, 10, 15, 30, 15, 6},
    {11, 735, 400, 100, 8, 15, 8, 5, 12, 20, 40, 15, 6},
    {2, 31183, 1500, 170, 25, 90, 50, 5, 62, 35, 36, 16, 8},
    {4, 96982, 2500, 250, 35, 175, 70, 20, 120, 64, 50, 16, 8},
    {5, 5779, 950, 100, 15, 42, 31, 5, 40, 50, 32, 15, 7},
    {6, 8677, 1000, 120, 17, 83, 32, 5, 50, 25, 32, 16, 8},
    {10, 56803, 1600, 300, 30, 40, 30, 5, 35, 75, 10, 15, 6},
    {3, 16945, 1200, 140, 21, 60, 31, 30, 52, 44, 40, 16, 7},
    {7, 31183, 1600, 160, 25, 100, 37, 50, 60, 60, 45, 16, 9},
    {12, 151862, 2700, 340, 40, 61, 55, 5, 50, 80, 28, 15, 7},
    {8, 151862, 3000, 310, 40, 164, 60, 50, 150, 100, 42, 16, 7},
}};

// Status offsets of the starting data's packed values.
constexpr std::size_t kField3Base = 42;
constexpr std::size_t kField4Base = 48;
constexpr std::size_t kField5Base = 54;
constexpr std::size_t kField6Base = 60;
constexpr std::size_t kField7Final = 70;
constexpr std::size_t kField8Base = 72;
// Stats offsets of the starting data.
constexpr std::size_t kField10Base = 0;
// Field 9 lies after field 10 here: 0 for field 10, 6 for field 9, then the equipment from 12.
constexpr std::size_t kField9Base = 6;

constexpr int kMaxStartSkills = 5;
// Character 11 uses all ten places, so a full list has no ending 0 and the reader is bounded by
// the array size.
constexpr int kMaxStartFlags = 10;
/// "No value": the field keeps what the record held.
constexpr std::int16_t kKeep = -1;

// A skill id of 0 marks an unused entry; rows with fewer than five skills are zero-filled by the
// initialiser.
struct SkillStart {
  std::uint8_t skill;
  std::uint8_t level;
};

/// The stats values of a character's starting data (flag-byte entries are stats offsets; 0 ends a list).
struct StatsStart {
  std::int16_t field10;
  std::int16_t field9;
  std::array<std::uint16_t, kEquipmentSlots> equipment;
  std::int16_t value26;  // kKeep: not written
  std::array<std::uint8_t, kMaxStartFlags> flag_offsets;
  std::array<SkillStart, kMaxStartSkills> skills;
  std::int16_t pair_a;  // kKeep: neither pair byte written
  std::int16_t pair_b;
  // Console address of the talent row. The rows are 40 bytes apart but not in id order (character
  // 3 uses 0x8007B854, character 7 0x8007B78C), so the address can't be computed from the id.
  std::uint32_t talent_row;
  std::uint8_t name_bytes;
};

// Indexed by id - 1 like kStatusStart; the two tables must keep the same order.
constexpr std::array<StatsStart, kCharacterCount> kStatsStart{{
    {132, 15, {0, 0, 0, 0, 0, 0, 0}, kKeep, {62}, {{{22, 1}, {27, 1}}}, 3, 0, 0x8007B73Cu, 7},
    {130, 10, {539, 681, 0, 0, 0, 0, 0}, kKeep, {60}, {{{16, 1}, {17, 4}, {18, 1}}}, kKeep, kKeep, 0x8007B764u, 5},
    {154,
     14,
     {568, 681, 0, 0, 741, 127, 118},
     kKeep,
     {60, 63, 66},
     {{{5, 1}, {7, 1}, {8, 5}, {22, 2}, {23, 2}}},
     kKeep,
     kKeep,
     0x8007B854u,
     7},
    {118, 35, {541, 684, 0, 0, 732, 0, 0}, 100, {60, 61, 63, 65}, {{{6, 5}, {14, 4}, {15, 2}}}, 1, 2, 0x8007B7DCu, 7},
    {96, 45, {492, 684, 715, 663, 739, 156, 0}, 200, {60, 64, 66, 67}, {}, 5, 8, 0x8007B8F4u, 5},
    {153, 18, {594, 684, 710, 0, 730, 85, 0}, 100, {66, 67}, {{{27, 3}, {31, 1}, {32, 1}}}, 7, 8, 0x8007B7B4u, 7},
    {18, 18, {523, 682, 0, 660, 730, 85, 68}, 100, {61, 62, 67}, {}, 3, 2, 0x8007B78Cu, 7},
    {120,
     23,
     {624, 685, 0, 0, 732, 0, 0},
     kKeep,
     {60, 61, 62, 64, 65, 68, 73, 74},
     {{{5, 3}, {22, 4}, {23, 1}}},
     kKeep,
     kKeep,
     0x8007B87Cu,
     5},
    {142,
     21,
     {581, 682, 0, 658, 737, 61, 0},
     kKeep,
     {62, 64},
     {{{7, 1}, {21, 1}, {27, 1}, {32, 3}}},
     3,
     5,
     0x8007B804u,
     6},
    {121, 23, {611, 684, 0, 0, 730, 0, 0}, kKeep, {60, 66}, {{{6, 5}, {12, 5}, {19, 4}}}, 1, 7, 0x8007B82Cu, 7},
    {87,
     30,
     {543, 691, 0, 0, 732, 70, 0},
     290,
     {60, 61, 62, 63, 65, 66, 68, 70, 71, 72},
     {},
     kKeep,
     kKeep,
     0x8007B8A4u,
     5},
    {119, 32, {641, 691, 0, 666, 739, 133, 0}, 290, {60, 62, 67}, {{{30, 4}}}, 1, 3, 0x8007B8CCu, 8},
}};

/// The image address whose absence means the field program image is not loaded.
constexpr std::uint32_t kStartDataProbe = 0x8007B6FCu;

/// Copies at most `count` name bytes into the stats record's name, stopping after a terminating zero.
void copy_name(MemberStats stats, std::span<const std::uint8_t> source, std::size_t count) {
  // The smallest of the three limits wins, so neither the source nor the 8-byte field is overrun.
  // An empty source copies nothing and leaves the old name in place.
  const std::size_t n = std::min({count, source.size(), member::kNameBytes});
  for (std::size_t i = 0; i < n; ++i) {
    stats.set_u8(member::kName + i, source[i]);
    // The zero itself has been stored by now; name bytes after it keep their old content.
    if (source[i] == 0) break;
  }
}

// Leaves word 0 alone, so the caller decides which id the record carries. The effective level at
// 38 isn't written either.
void write_status_start(MemberStatus status, const StatusStart& s) {
  status.set_u8(member::kStartByte3, s.byte3);
  status.set_u8(member::kConditions, 0);
  status.set_s32(member::kExp, s.exp);
  for (const std::size_t at : {member::kBaseMaxHp, member::kMaxHp, member::kHp}) status.set_s32(at, s.hp);
  for (const std::size_t at : {member::kBaseMaxMp, member::kMaxMp, member::kMp}) {
    status.set_u16(at, static_cast<std::uint16_t>(s.mp));
  }
  const std::pair<std::size_t, std::int16_t> values[] = {
      {member::kLevel, s.level},         {kField3Base, s.field3},
      {kField4Base, s.field4},           {kField5Base, s.field5},
      {kField6Base, s.field6},           {kField7Final, s.field7f},
      {kField8Base, s.field8},           {member::kStartValue78, s.value78},
      {member::kStartValue84, s.value84}};
  for (const auto& [at, v] : values) status.set_u16(at, static_cast<std::uint16_t>(v));
}

// Writes only what the row names: other flag bytes, other skill levels and the pending pair at 206
// and 207 keep their values. On a record that wasn't cleared first, earlier skills and flags
// therefore survive.
void write_stats_start(MemberStats stats, const StatsStart& s) {
  stats.set_u16(kField10Base, static_cast<std::uint16_t>(s.field10));
  stats.set_u16(kField9Base, static_cast<std::uint16_t>(s.field9));
  // Seven 16-bit ids from offset 12; the last one lands at 24, just before the value at 26. An id
  // of 0 is written too, which empties that slot.
  for (std::size_t k = 0; k < s.equipment.size(); ++k) stats.set_u16(member::kEquipment + 2 * k, s.equipment[k]);
  if (s.value26 != kKeep) stats.set_u16(member::kStartValue26, static_cast<std::uint16_t>(s.value26));
  for (const std::uint8_t at : s.flag_offsets) {
    if (at != 0) stats.set_u8(at, 1);
  }
  for (const SkillStart& skill : s.skills) {
    // The skill id is the distance from 92: skill 22 at level 1 stores 1 at offset 114.
    if (skill.skill != 0) stats.set_u8(member::kSkillLevels + skill.skill, skill.level);
  }
  // pair_a alone decides for both bytes. A 0 in pair_b is a real value, as in character 1's pair
  // 3, 0.
  if (s.pair_a != kKeep) {
    stats.set_u8(member::kPairA, static_cast<std::uint32_t>(s.pair_a));
    stats.set_u8(member::kPairB, static_cast<std::uint32_t>(s.pair_b));
  }
}

// ---- Special commands ----

// Script-global bytes the special commands set.
constexpr std::size_t kGlobalByte128 = 128;
constexpr std::size_t kGlobalByte130 = 130;
/// Script-global words 14, 15 and 16 (byte offsets) that feed the map entry edits.
constexpr std::size_t kGlobalWord14 = 56;
constexpr std::size_t kGlobalWord15 = 60;
constexpr std::size_t kGlobalWord16 = 64;
/// The section kind that carries the rainbow overlay (kind 10).
constexpr std::uint32_t kRainbowSection = 1u << 10;
/// Character 5 is the tournament member; skill 46 is the trial prize.
constexpr int kTournamentCharacter = 5;
constexpr int kPrizeSkill = 46;
constexpr std::size_t kNameTableEntries = 12;

// The map data's entry list: the count, the list's offset, 160-byte entries holding 12-byte sub-entries.
constexpr std::size_t kMapEntryCount = 100;   // u16
constexpr std::size_t kMapRecordTable = 120;  // s32 offset of the 8-byte records
constexpr std::size_t kMapEntryList = 136;    // s32 offset of the entry list
constexpr std::size_t kMapEntryBytes = 160;
constexpr std::size_t kSubEntryCount = 4;  // u8 in an entry
constexpr std::size_t kSubEntryFirst = 16;
constexpr std::size_t kSubEntryBytes = 12;
// (160 - 16) / 12 = 12, so twelve sub-entries fill an entry exactly.
constexpr std::size_t kSubEntriesPerEntry = (kMapEntryBytes - kSubEntryFirst) / kSubEntryBytes;
constexpr std::size_t kMapRecordBytes = 8;
constexpr std::size_t kMapRecordByte = 4;
// Clears bits 0-2 and keeps bits 3-7 before the new value is merged in: 0x2D with value 3 becomes
// 0x28 | 3 = 0x2B.
constexpr std::uint8_t kMapRecordKeptBits = 0xF8;

// Tournament values of code 12 (status record).
constexpr std::int32_t kTournamentExp = 96982;
constexpr std::int32_t kTournamentHp = 2500;
constexpr std::int16_t kTournamentMp = 250;
constexpr std::int16_t kTournamentLevel = 35;

// Addresses the record by slot directly, without going through the selected member, so the callers
// here have no selection to restore. The slot isn't range-checked: callers pass 0-7.
BlockView slot_status(int slot) {
  return field_context().member_status.sub(static_cast<std::size_t>(slot) * kMemberStatusSize, kMemberStatusSize);
}

BlockView slot_stats(int slot) {
  return field_context().member_stats.sub(static_cast<std::size_t>(slot) * kMemberStatsSize, kMemberStatsSize);
}

/// The name of name-table entry i (the first 8 bytes of the leader record's 20-byte entry).
std::span<const std::uint8_t> name_table_entry(std::size_t i) {
  // Only the name part of the entry is viewed. The view is live, so writing through the leader
  // block changes what later calls return.
  const BlockView entry =
      field_context().leader.sub(leader::kNameSlots + i * leader::kNameSlotBytes, member::kNameBytes);
  return entry.bytes;
}

/// The 8 bytes of a text of the field overlay image (file 3101), empty when not mapped.
std::span<const std::uint8_t> overlay_text(std::uint32_t address) {
  const std::span<const std::uint8_t> bytes = disc::image_span(kFieldOverlayFile, kFieldOverlayBase, address);
  // Gives exactly 8 bytes or none, so a caller needs to test only for empty before copying a whole
  // name.
  return bytes.size() >= member::kNameBytes ? bytes.first(member::kNameBytes) : std::span<const std::uint8_t>{};
}

/// Copies a name into every party slot holding character 1 (as a magnitude).
void name_character_1(std::span<const std::uint8_t> name) {
  for (int s = 0; s < kPartySlots; ++s) {
    // The magnitude also catches a member set aside with id -1, who must carry the new name on
    // return. An empty slot holds 0 and doesn't match.
    if (std::abs(slot_status(s).s16(member::kWord0)) == 1) copy_name(slot_stats(s), name, member::kNameBytes);
  }
}

/// The current map's sub-entries in order, each as a view of its 12 bytes; empty when the map has none.
template <typename Visit>
void for_each_sub_entry(const Visit& visit) {
  // The view covers the loaded map data itself, so whatever the visitor writes changes the map in
  // memory.
  const BlockView data{std::span<std::uint8_t>(field_map_data().map_data)};
  if (!data.valid() || data.u16(kMapEntryCount) == 0) return;
  const std::int32_t list = data.s32(kMapEntryList);
  const int entries = data.u16(kMapEntryCount);
  for (int e = 0; e < entries; ++e) {
    // A negative list offset becomes an empty view here, before the cast could turn it into a huge
    // unsigned offset.
    const BlockView entry =
        list < 0
            ? BlockView{}
            : data.sub(static_cast<std::size_t>(list) + static_cast<std::size_t>(e) * kMapEntryBytes, kMapEntryBytes);
    // Ends the whole walk, since later entries lie even further out. Edits already made to earlier
    // entries stay.
    if (!entry.valid()) {
      runtime::warn_once("special:entries", "field: map entry list runs past the map data; edit stopped");
      return;
    }
    std::size_t count = entry.u8(kSubEntryCount);
    // Sub-entries past the entry's own bytes would overwrite the next entry.
    if (count > kSubEntriesPerEntry) {
      runtime::warn_once("special:sub-entries", "field: map entry names more sub-entries than it holds");
      count = kSubEntriesPerEntry;
    }
    // Sub-entry 2 starts at 16 + 2 x 12 = 40 within its entry. The visitor also gets the whole map
    // data, because a sub-entry can refer to records elsewhere in it.
    for (std::size_t i = 0; i < count; ++i) visit(data, entry.sub(kSubEntryFirst + i * kSubEntryBytes, kSubEntryBytes));
  }
}

void edit_sub_entries() {
  const BlockView globals = field_context().script_globals;
  // Reads just the first byte of each 4-byte script word, once, so every sub-entry gets the same
  // three values.
  const std::uint8_t values[] = {globals.u8(kGlobalWord14), globals.u8(kGlobalWord15), globals.u8(kGlobalWord16)};
  for_each_sub_entry([&values](const BlockView&, const BlockView& sub) {
    // The values go to bytes 4, 5 and 6 of the sub-entry; the record index in bytes 0-1 is
    // untouched.
    for (std::size_t i = 0; i < std::size(values); ++i) sub.set_u8(4 + i, values[i]);
  });
}

// Follows each sub-entry to the 8-byte record it names and changes byte 4 there. Sub-entries may
// share a record: merging the same value twice gives the same byte.
void edit_sub_entry_records() {
  const std::uint8_t value = field_context().script_globals.u8(kGlobalWord14);
  for_each_sub_entry([value](const BlockView& data, const BlockView& sub) {
    // With sub-entry index 5 the record starts 40 bytes into the table, and the byte changed is at
    // 44.
    const std::int32_t table = data.s32(kMapRecordTable);
    const BlockView record =
        table < 0 ? BlockView{}
                  : data.sub(static_cast<std::size_t>(table) + sub.u16(0) * kMapRecordBytes, kMapRecordBytes);
    // Skips this sub-entry only; the walk goes on with the next one, unlike a bad entry list,
    // which ends it.
    if (!record.valid()) {
      runtime::warn_once("special:records", "field: map sub-entry names a record past the map data; skipped");
      return;
    }
    record.set_u8(kMapRecordByte, (record.u8(kMapRecordByte) & kMapRecordKeptBits) | value);
  });
}

// Overwrites the status values of character 5 for the tournament and leaves the id and the whole
// stats record alone, so equipment, skills and name stay.
void tournament_start(int slot) {
  const PartyApHooks& hooks = party_ap_hooks();
  // Must run before the first write, while the record still holds the member's own values. The
  // second argument is 0 at the start and 1 at the end.
  if (hooks.tournament_keep != nullptr) hooks.tournament_keep(slot, 0);
  const BlockView status = slot_status(slot);
  status.set_s32(member::kExp, kTournamentExp);
  for (const std::size_t at : {member::kBaseMaxHp, member::kMaxHp, member::kHp}) status.set_s32(at, kTournamentHp);
  for (const std::size_t at : {member::kBaseMaxMp, member::kMaxMp, member::kMp}) {
    status.set_u16(at, static_cast<std::uint16_t>(kTournamentMp));
  }
  const std::pair<std::size_t, std::int16_t> values[] = {{member::kLevel, kTournamentLevel},
                                                         {kField3Base, 460},
                                                         {kField4Base, 300},
                                                         {kField5Base, 200},
                                                         {kField6Base, 200},
                                                         {kField7Final, 0},
                                                         {kField8Base, 100},
                                                         {member::kStartValue78, 16},
                                                         {member::kStartValue84, 8}};
  for (const auto& [at, v] : values) status.set_u16(at, static_cast<std::uint16_t>(v));
  status.set_u8(member::kConditions, 0);
  // Runs after the last write, so the hook sees the finished tournament record.
  if (hooks.tournament_over != nullptr) hooks.tournament_over(slot);
}

// Goes back to the starting data, not to values saved by tournament_start. Talents are rolled
// again, while skills and flags outside the starting lists survive because the record isn't
// cleared.
void tournament_end(int slot) {
  const PartyApHooks& hooks = party_ap_hooks();
  if (hooks.tournament_keep != nullptr) hooks.tournament_keep(slot, 1);
  character_starting_data(slot_status(slot), slot_stats(slot), kTournamentCharacter);
  // Has to follow the starting data, which writes the default name; this puts the name from the
  // leader record's table over it.
  copy_name(slot_stats(slot), name_table_entry(kTournamentCharacter - 1), member::kNameBytes);
  ap::ap_member_joined(slot);
  if (hooks.tournament_over != nullptr) hooks.tournament_over(slot);
}

// Gives skill 46 to the present party members, unless the hook returns true, which means it has
// dealt with the prize itself.
void give_trial_prize() {
  const PartyApHooks& hooks = party_ap_hooks();
  if (hooks.skillsanity_trial_prize != nullptr && hooks.skillsanity_trial_prize()) return;
  for (int s = 0; s < kPartySlots; ++s) {
    // Skips empty slots and members set aside with a negative id.
    if (slot_status(s).s16(member::kWord0) <= 0) continue;
    const BlockView stats = slot_stats(s);
    // The byte is at 92 + 46 = 138. Only a level of 0 is raised, so a member who already has the
    // skill keeps the level.
    if (stats.u8(member::kSkillLevels + kPrizeSkill) == 0) stats.set_u8(member::kSkillLevels + kPrizeSkill, 1);
  }
}

}  // namespace

// One shared object, built on first use and returned by reference, so whoever installs a hook
// changes what the functions here call. A null hook is skipped.
PartyApHooks& party_ap_hooks() {
  static PartyApHooks hooks;
  return hooks;
}

void party_services_reset_for_tests() { party_ap_hooks() = PartyApHooks{}; }

// ---- Starting data ----

void character_starting_data(MemberStatus status, MemberStats stats, int id) {
  // Checked before anything is written: without the image neither talents nor name could be read,
  // and the record stays as it was.
  if (field_image_ptr(kStartDataProbe, 1) == nullptr) {
    runtime::warn_once("character_init_data", "character starting data: no field program image");
    return;
  }
  if (id < 1 || id > kCharacterCount) return;
  const auto i = static_cast<std::size_t>(id - 1);
  write_status_start(status, kStatusStart[i]);
  write_stats_start(stats, kStatsStart[i]);
  // Draws from the shared random generator, so filling a member also advances the random sequence.
  roll_talents(stats, field_image_span(kStatsStart[i].talent_row));
  const std::span<const std::uint8_t> name =
      field_image_span(kDefaultNames + static_cast<std::uint32_t>(i * kDefaultNameBytes));
  copy_name(stats, name, kStatsStart[i].name_bytes);
}

// ---- Talents and member init ----

void roll_talents(MemberStats stats, std::span<const std::uint8_t> row) {
  // Cleared first, so a row that is too short leaves the member without talents instead of with
  // old ones.
  stats.set_u32(member::kTalents, 0);
  if (row.size() < kTalentRowBytes) {
    runtime::warn_once("party:talents", "party: talent row outside the field program image; no talents rolled");
    return;
  }
  // A pair takes four bytes, low byte first: 16-bit talent mask, then 16-bit chance. Bytes 0x10,
  // 0x02, 0x32, 0x00 give mask 0x0210 and chance 50.
  const auto mask_of = [&row](int pair) { return static_cast<std::uint32_t>(row[4 * pair] | row[4 * pair + 1] << 8); };
  const auto chance_of = [&row](int pair) {
    return static_cast<std::uint32_t>(row[4 * pair + 2] | row[4 * pair + 3] << 8);
  };
  constexpr int kShuffleSwaps = 100;
  constexpr std::uint32_t kSure = 100;
  constexpr int kMostTalents = 4;
  std::array<int, kTalentPairs> order{};
  std::iota(order.begin(), order.end(), 0);
  // Shuffles the order so that the four-talent limit doesn't favour the first pairs of the row.
  // Both indices may be equal, which swaps nothing but still uses two draws.
  for (int i = 0; i < kShuffleSwaps; ++i) {
    const std::uint32_t a = runtime::rng_below(kTalentPairs);
    const std::uint32_t b = runtime::rng_below(kTalentPairs);
    std::swap(order[a], order[b]);
  }
  // A sure talent goes first, so it is never crowded out by the four-talent limit.
  for (int p = 1; p < kTalentPairs; ++p) {
    if (chance_of(order[static_cast<std::size_t>(p)]) == kSure) std::swap(order[static_cast<std::size_t>(p)], order[0]);
  }
  std::uint32_t bits = 0;
  int taken = 0;
  for (const int pair : order) {
    // The draw is 0-99, so chance 100 always succeeds and chance 0 never does.
    if (runtime::rng_below(kSure) < chance_of(pair)) {
      bits |= mask_of(pair);
      // Leaves the loop at the fourth success without rolling the remaining pairs, so the number
      // of draws varies from call to call.
      if (++taken == kMostTalents) break;
    }
  }
  stats.set_u32(member::kTalents, bits);
}

// Clears both records before filling them, because the starting data skips fields it has no value
// for; without this a previous member's skills, flags or pair would show through.
void party_member_init(MemberStatus status, MemberStats stats, int id) {
  std::fill(status.bytes.begin(), status.bytes.end(), 0);
  std::fill(stats.bytes.begin(), stats.bytes.end(), 0);
  character_starting_data(status, stats, id);
  // Written last, as the starting data doesn't set the id. It is stored even when no starting data
  // was available, and the low-byte mask keeps it from reading as negative.
  status.set_u16(member::kWord0, static_cast<std::uint32_t>(id) & 0xFFu);
}

// ---- Slot moves ----

void move_character_to_slot(int character, int slot) {
  // Here character counts from 0, while slot is a party slot 0-7; the bench slots aren't valid
  // targets.
  if (slot < 0 || slot >= kPartySlots) {
    runtime::warn_once("party:move-slot",
                       "party: target slot out of range: " + std::to_string(slot) + "; nobody moved");
    return;
  }
  const FieldContext& ctx = field_context();
  if (!ctx.member_status.valid() || !ctx.member_stats.valid()) return;
  int found = -1;
  for (int s = 0; s < kPartySlots && found < 0; ++s) {
    // The record holds ids from 1, hence the + 1. Members set aside match by magnitude and keep
    // their sign when moved.
    if (std::abs(slot_status(s).s16(member::kWord0)) == character + 1) found = s;
  }
  // Nothing moves when the character is absent or already in place, and loaded voices aren't
  // disturbed.
  if (found < 0 || found == slot) return;
  // Status and stats must move together, or a member would end up with another's equipment and
  // name. It is an exchange: whoever was in the target slot goes to the slot the character left.
  for (const auto& [a, b] :
       {std::pair{slot_status(found), slot_status(slot)}, std::pair{slot_stats(found), slot_stats(slot)}}) {
    if (a.valid() && b.valid()) std::swap_ranges(a.bytes.begin(), a.bytes.end(), b.bytes.begin());
  }
  // Front members carry loaded voices: a front slot whose member changed gives its voice slot up.
  if (slot < kPartyFrontSlots) {
    voice_slot_release(slot);
    if (found < kPartyFrontSlots) voice_slot_release(found);
  } else if (found < kPartyFrontSlots) {
    voice_slot_release(found);
  } else {
    return;
  }
  voice_banks_set_active(0);
  voice_bank_set_step(0);
}

// ---- Special commands ----

void run_special_command(int code) {
  // Without a leader record no command runs, not even those that don't use it.
  FieldContext& ctx = field_context();
  if (!ctx.leader.valid()) return;
  switch (code) {
    case 0:
      if ((map_section_kinds() & kRainbowSection) != 0) {
        rainbow_create();
      } else {
        runtime::warn_once("special:special 0 without #3104 at 0x801f9800",
                           "field: not ported yet: special 0 without #3104 at 0x801f9800");
      }
      break;
    case 1:
      // The name goes by character id, not by slot, so it is correct wherever the move puts the
      // member. Without the overlay text the old name stays and the move still happens.
      name_character_1(overlay_text(kOverlayHeroName));
      move_character_to_slot(0, 0);
      break;
    case 2:
      name_character_1(name_table_entry(0));
      // Character 2 goes to slot 0 first. If character 1 stood there, the exchange sends it to
      // character 2's old slot, and the next move brings it to slot 1 without touching slot 0.
      move_character_to_slot(1, 0);
      move_character_to_slot(0, 1);
      break;
    case 3:
      edit_sub_entries();
      break;
    case 4:
      edit_sub_entry_records();
      break;
    case 5:
      for (std::size_t i = 0; i < kNameTableEntries; ++i) {
        const std::span<const std::uint8_t> name =
            overlay_text(kOverlayNames + static_cast<std::uint32_t>(i * member::kNameBytes));
        // An unavailable text leaves that entry's name as it is. This command changes the name
        // table only, not the names in the party records.
        if (name.empty()) continue;
        const BlockView entry = ctx.leader.sub(leader::kNameSlots + i * leader::kNameSlotBytes, member::kNameBytes);
        // Copies all 8 bytes, including any after a terminating zero, so nothing of the old name
        // remains.
        if (entry.valid()) std::copy(name.begin(), name.end(), entry.bytes.begin());
      }
      break;
    case 6:
      ctx.script_globals.set_u8(kGlobalByte128, 1);
      break;
    case 7:
      ctx.header_block.set_u8(party_header::kSpecialFlag, 1);
      break;
    case 8:
    case 9:
      field_scene_flags().windows_shown = code == 9 ? 1 : 0;
      break;
    case 11:
      ctx.script_globals.set_u8(kGlobalByte130, 1);
      break;
    case 12:
    case 13: {
      // The lookup takes the zero-based number, 4 for character 5; a negative result means there
      // is no such member, and both commands do nothing.
      const int slot = party_slot_of(kTournamentCharacter - 1);
      if (slot < 0) break;
      if (code == 12) {
        tournament_start(slot);
      } else {
        tournament_end(slot);
      }
      break;
    }
    case 14:
    case 15:
      ctx.movie_frame = code == 14 ? 1 : 0;  // the framed-movie switch
      break;
    case 18:
      give_trial_prize();
      break;
    case 19:
      // Acts only when the task exists and reports a music kind other than 0.
      if (Callways* task = callways(); task != nullptr && task->music_kind() != 0) task->stop_music(true);
      break;
    default:
      break;
  }
}

}  // namespace kv::game::field
