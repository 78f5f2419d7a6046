// The party member records (the 96-byte status and 208-byte stats records of the console save state) and the
// one accessor state over them: installed blocks, the current member, the bench, packed field codes, value
// changes through a StatChange, EXP, specialties and the front members' per-tick upkeep.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "game/field/core/field_context.h"
#include "runtime/host/game_blocks.h"

namespace kv::game::field {

inline constexpr int kPartyFrontSlots = 4;
/// Slots 8-11 name the camp menu's bench members while a bench table is installed.
inline constexpr int kBenchFirstSlot = 8;
inline constexpr int kBenchSlots = 4;
inline constexpr int kPartySlotsWithBench = kPartySlots + kBenchSlots;
inline constexpr int kCharacterCount = 12;
inline constexpr int kEquipmentSlots = 7;
/// The caps of a member's HP and MP (current and maximum).
inline constexpr std::int32_t kHpCap = 9999;
inline constexpr std::int32_t kMpCap = 999;

/// Byte offsets in a member status record (96 bytes) and a member stats record (208 bytes). The fields not
/// named here pass through unchanged.
namespace member {
// ---- Status record ----
inline constexpr std::size_t kWord0 = 0;            // s16 character id 1-12; 0 empty; negative: set aside
inline constexpr std::size_t kConditions = 2;       // u8 condition bits
inline constexpr std::size_t kStartByte3 = 3;       // u8 per-character value of the starting data
inline constexpr std::size_t kExp = 16;             // s32
inline constexpr std::size_t kBaseMaxHp = 20;       // s32 (packed field 1, elements 0-2)
inline constexpr std::size_t kMaxHp = 24;           // s32
inline constexpr std::size_t kHp = 28;              // s32
inline constexpr std::size_t kBaseMaxMp = 32;       // s16 (packed field 2, elements 0-2)
inline constexpr std::size_t kMaxMp = 34;           // s16
inline constexpr std::size_t kMp = 36;              // s16
inline constexpr std::size_t kEffectiveLevel = 38;  // s16: level, plus 1 while item code 152 is worn
inline constexpr std::size_t kLevel = 40;           // s16
inline constexpr std::size_t kStartValue78 = 78;    // s16 per-character value of the starting data
inline constexpr std::size_t kStartValue84 = 84;    // s16 per-character value of the starting data
// ---- Stats record ----
inline constexpr std::size_t kEquipment = 12;     // 7 x u16 item ids (packed fields 11-17)
inline constexpr std::size_t kStartValue26 = 26;  // s16 per-character value of the starting data
inline constexpr std::size_t kStatsByte32 = 32;   // u32 talent bits
inline constexpr std::size_t kTalents = kStatsByte32;
inline constexpr std::size_t kName = 36;  // 8 bytes, console text, zero-terminated
inline constexpr std::size_t kNameBytes = 8;
inline constexpr std::size_t kStatsFlags = 58;  // u8; bit 0: left out of automatic equipment
inline constexpr std::size_t kPartner = 59;     // u8 character id, 0 none
inline constexpr std::size_t kFlagBytes = 60;   // 32 x u8
inline constexpr std::size_t kFlagByteCount = 32;
inline constexpr std::size_t kSkillLevels = 92;  // i8 at 92 + skill (skill 1 upward)
inline constexpr std::size_t kPairA = 204;       // u8 current pair A, B
inline constexpr std::size_t kPairB = 205;
inline constexpr std::size_t kPendingA = 206;  // u8 pending pair A, B
inline constexpr std::size_t kPendingB = 207;
}  // namespace member

/// Condition bits 0-2: the member is out of action.
inline constexpr std::uint8_t kOutOfActionMask = 0x07;
/// Stats flag bit 0: the member is left out of automatic equipment.
inline constexpr std::uint8_t kStatsFlagNoAutoEquip = 0x01;
/// Bits of a packed field code: the field index and the element index.
inline constexpr std::uint16_t kPackedFieldMask = 0x001F;
inline constexpr unsigned kPackedElementShift = 8;
inline constexpr std::uint16_t kPackedElementMask = 0x000F;
/// Packed field indices: 1 HP, 2 MP, 3-8 status values, 9 and 10 stats values, 11-17 equipment slots 0-6.
inline constexpr int kFieldHp = 1;
inline constexpr int kFieldMp = 2;
inline constexpr int kFieldEquipmentFirst = 11;
/// Elements of fields 1-10: base, effective (after equipment effects), final (or current).
inline constexpr int kElementBase = 0;
inline constexpr int kElementEffective = 1;
inline constexpr int kElementFinal = 2;

/// Byte offsets in the game header as the party code uses it.
namespace party_header {
inline constexpr std::size_t kWords = 0;  // 8 x u16
inline constexpr int kWordCount = 8;
inline constexpr std::size_t kMoney = 24;          // s32
inline constexpr std::size_t kSpecialFlag = 76;    // u8, set by special command 7
inline constexpr std::size_t kMaxHpPercent = 388;  // s16, party-wide
inline constexpr std::size_t kMaxMpPercent = 390;  // s16, party-wide
}  // namespace party_header

/// Console tables of the field program image.
inline constexpr std::uint32_t kFieldFlagTable = 0x80071968u;  // u8 per field index 0-31
inline constexpr std::size_t kFieldFlagTableBytes = 32;
inline constexpr std::uint32_t kSpecialtyTable = 0x8007197Cu;       // 3 x u8 skill ids per row, row 1 first
inline constexpr std::uint32_t kSuperSpecialtyTable = 0x800719AEu;  // 2 x u8 specialty ids per row, row 0 first
/// Field flag bits: the field is in the stats record; its elements are 32-bit.
inline constexpr std::uint8_t kFieldFlagStats = 0x01;
inline constexpr std::uint8_t kFieldFlagWide = 0x02;

/// A member's status record (96 bytes) or stats record (208 bytes) as a bounded view; empty for none.
using MemberStatus = BlockView;
using MemberStats = BlockView;

/// The bench table handed over by the camp menu: the status and stats records of slots 8-11.
struct BenchRecords {
  std::array<MemberStatus, kBenchSlots> status{};
  std::array<MemberStats, kBenchSlots> stats{};
};

/// Called with a slot when a member's pair values were promoted (the camp menu reloads its voice).
using MemberChangeCallback = void (*)(int slot);

/// The one accessor state: the installed blocks and the current member.
struct PartyAccess {
  BlockView game_header;  // block 2
  BlockView inventory;    // block 6: 1,024 u16 entries first
  BlockView status_base;  // block 3: 8 status records
  BlockView stats_base;   // block 4: 8 stats records
  int current_slot = 0;
  MemberStatus current_status;
  MemberStats current_stats;
  BenchRecords bench;
  bool bench_installed = false;
  MemberChangeCallback member_change_callback = nullptr;
};

/// The accessor state (read-only view for callers; change it through the functions below).
const PartyAccess& party_access();
/// Installs or clears (null) the member-change callback.
void set_member_change_callback(MemberChangeCallback callback);
/// The accessor state back to empty (tests).
void party_access_reset_for_tests();

/// The first six bytes of a value change: whether to write, then what changed. With apply clear every change
/// is a dry run that only marks what would change.
struct StatChange {
  std::uint8_t apply = 0;
  std::uint8_t hp_changed = 0;
  std::uint8_t mp_changed = 0;
  std::uint8_t money_changed = 0;
  std::uint8_t condition_changed = 0;
  std::uint8_t coded_changed = 0;

  /// Apply 1, the five changed bytes 0.
  void init();
  /// All six bytes 0 (a dry run).
  void clear();
};

/// A specialty of the current member: its three skill ids, learned and required counts and its level.
struct SpecialtyInfo {
  std::array<std::int16_t, 3> skills{};
  std::int16_t learned = 0;
  std::int16_t required = 0;
  std::int16_t level = 0;
};

/// A super specialty over the party: its two specialties, its kind (0-2), the constant 2 and its level.
struct SuperSpecialtyInfo {
  std::int16_t specialty_a = 0;
  std::int16_t specialty_b = 0;
  std::int16_t kind = 0;
  std::int16_t constant = 2;
  std::int16_t level = 0;
};

// ---- Installation and selection ----

/// Stores the four blocks (empty views for none) and points the current records at the current slot again.
void install_party_data(BlockView game_header, BlockView inventory, BlockView status_base, BlockView stats_base);
BlockView game_header();
BlockView inventory();
BlockView party_status_records();
BlockView party_stats_records();
int current_slot();
MemberStatus current_status();
MemberStats current_stats();
/// Makes the slot current and returns its stats record. Slots 0-7 take the installed blocks, 8-11 the bench
/// table while one is installed; any other slot selects no record (one-time report).
MemberStats select_member(int slot);
/// Copies the bench table (null removes it). A current bench slot is re-pointed at the new table, or slot 0
/// is selected when the table was removed.
void install_bench_records(const BenchRecords* table);
/// The installed bench table, or null.
const BenchRecords* bench_records();
/// 12 with a bench table, else 8.
int party_slot_count();
/// True when a bench table is installed and the current slot is 8-11.
bool bench_slot_selected();
/// The records of a slot (0-7 from the blocks, 8-11 from the bench table) without changing the selection;
/// empty for an absent record or any other slot.
MemberStatus status_record_of(int slot);
MemberStats stats_record_of(int slot);

// ---- The current member (0 when the needed record is absent) ----

/// Status word 0; a negative id reads 0.
int current_character_id();
/// The id when positive and none of condition bits 0-2 is set, else 0.
int current_active_character();
/// The condition byte.
int current_status_flags();
/// 1 << (id - 1) for a positive id (character 1 bit 0, character 12 bit 11), else 0.
std::uint32_t character_mask();
/// The magnitude of the signed level byte of skill s (a stored -128 reads 128); 0 outside the record.
int skill_level(int s);
/// Stores the level byte of skill s; nothing without a stats record or outside it.
void set_skill_level(int s, int level);
/// The item id in equipment slot n (0-6); 0 for another n.
int equipped_item(int n);
/// Writes equipment slot n (0-6); nothing for another n.
void set_equipped_item(int n, int id);
/// Byte offset of a packed field index (0 for indices 0 and 18-31).
std::size_t packed_field_offset(int field);
/// The element a packed field code addresses (16-bit elements sign-extended); 0 when the record is absent.
/// Without the field program image every field is read from the status record as 16-bit.
std::int32_t member_field(int code);
/// Writes the element a code addresses (16-bit elements take the low 16 bits); nothing without the record.
void set_member_field(int code, std::int32_t value);
/// member_field (n + 3): n may carry an element index in bits 8-11.
std::int32_t code_stat(const StatChange& change, int n);

// ---- Other slots (each leaves the selection as it found it) ----

/// The character id of slot 0-11 (negative reads 0; 0 for an absent record or another slot).
int select_member_id(int slot);
/// The first party slot 0-7 whose id (negative read as 0) equals id, else -1; without status records 0 for
/// id 0 and -1 otherwise. Bench slots are not searched.
int slot_of_character(int id);
/// A party slot 0-7 with a present member not out of action, drawn with rng_below (8) until one is found; -1
/// (nothing drawn) when no slot holds such a member.
int random_active_slot();
/// The character id of the last front member (slots 0-3, ids above 0) whose partner byte equals id, 0 none.
int find_partner_of(int id);

// ---- Game header and inventory ----

/// u16 word n (0-7) of the game header; 0 for another n or without a header.
int game_header_word(int n);
/// Writes word n for n 0-7 only.
void set_game_header_word(int n, int value);
// The count of an item in the inventory is item_data.h's inventory_count: the installed inventory block is the
// same handoff block 6.
/// The index 0-1023 of the first entry of an entry table holding item id, -1 when none.
int inventory_index_of(BlockView entries, int id);

// ---- Value changes (to mark is to set the changed byte when the value differs; apply writes it) ----

/// Type 1-3 the status i32 at 20, 24, 28; 4-6 the i16 at 32, 34, 36; 7 the money; 0 otherwise or absent.
std::int32_t stat_value(const StatChange& change, int type);
/// Sets a value of a type (1-3 capped 0..9999, 4-6 0..999, 7 0..999,999,999).
void change_stat(StatChange& change, int type, std::int32_t value);
/// Adds to the money (0..999,999,999).
void change_money(StatChange& change, std::int32_t delta);
/// Adds delta to all three HP values (mp 0, each 0..9999) or all three MP values (each 0..999).
void change_hp_mp(StatChange& change, int mp, std::int32_t delta);
/// Adds percent x max / 100 to the current HP or MP (0..max); nothing while out of action.
void change_hp_percent(StatChange& change, std::int32_t percent);
void change_mp_percent(StatChange& change, std::int32_t percent);
void change_hp_mp_percent(StatChange& change, int mp, std::int32_t percent);
/// Adds delta to the current HP (mp 0) or MP with a floor of 1 and the max as ceiling; nothing while out
/// of action.
void change_mp_floor1(StatChange& change, int mp, std::int32_t delta);
/// Sets the condition byte to the low byte of value.
void set_status_flags(StatChange& change, int value);
/// Sets or adds to packed field n + 3, capped 0..255 for n 5 and 7, 0..9999 for other n up to 7, 0 above.
void set_code_stat(StatChange& change, int n, std::int32_t value);
void change_code_stat(StatChange& change, int n, std::int32_t delta);
/// change_mp_floor1 over every present member of slots 0-7 not out of action; the selection is restored.
void change_all_members(StatChange& change, int mp, std::int32_t delta);

/// min (max (a, 0), max).
std::int32_t clamp_nonneg(std::int32_t a, std::int32_t max);
/// a x b / 100 (truncating).
std::int32_t percent_of(std::int32_t a, std::int32_t b);
/// rng_below (100) < percent, compared unsigned. A dry run (apply clear) leaves the generator as it found it,
/// so the real change that follows draws the same value.
bool chance_roll(const StatChange& change, std::int32_t percent);

// ---- EXP ----

/// The EXP total at which level + 1 is reached: 0 for level 0 or less, 1,000,000,000 above 254.
std::int32_t exp_for_level(int level);
/// exp_for_level (level) minus the current member's EXP, at least 0; 0 without a status record.
std::int32_t exp_for_level_scaled(int level);

// ---- Specialties ----

/// Fills info for specialty row n (from 1) of the current member; returns the sum of the skill levels.
int specialty_detail(int n, SpecialtyInfo& info);
/// The level of specialty n: -1 none learned, 0 some, else the average (plus worn item 436), at most 10.
int specialty_level(int n);
/// Fills info for super specialty row n (from 0) over party slots 0-7; returns the level.
int super_specialty_detail(int n, SuperSpecialtyInfo& info);
int super_specialty_level(int n);

// ---- Upkeep ----

/// The front members' pair promotion and partner checks (slots 0-3); the selection is restored. Nothing
/// without status and stats records.
void party_tick();

}  // namespace kv::game::field
