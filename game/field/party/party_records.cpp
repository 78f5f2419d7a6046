// The party member accessors: one accessor state with a current member over the installed party blocks.
//
// Index: Accessor state · Packed field codes · Selection · The current member · Other slots · Game header and
// inventory · Value changes · EXP · Specialties · Upkeep
#include "game/field/party/party_records.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "game/field/party/inventory.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"

namespace kv::game::field {
namespace {

// Caps of the value changes (kHpCap and kMpCap besides).
constexpr std::int32_t kMoneyCap = 999999999;
constexpr std::int32_t kByteStatCap = 255;
/// The code-stat numbers whose fields (8 and 10) are capped at 255; numbers above the last get cap 0.
constexpr int kByteStatA = 5;
// Code stats 5 and 7 address packed fields 8 and 10, because a code stat number is the field
// number less 3.
constexpr int kByteStatB = 7;
constexpr int kLastCodeStat = 7;
/// Code stat n addresses packed field n + 3.
constexpr int kCodeStatFieldBase = 3;
// Value types of stat_value and change_stat.
constexpr int kTypeBaseMaxHp = 1;
constexpr int kTypeMaxHp = 2;
constexpr int kTypeHp = 3;
constexpr int kTypeBaseMaxMp = 4;
constexpr int kTypeMaxMp = 5;
constexpr int kTypeMp = 6;
constexpr int kTypeMoney = 7;

// The skill levels run to the end of the stats record, so the highest skill number addresses the
// record's last byte. Skill numbers start at 1; the byte at kSkillLevels itself belongs to no
// skill.
constexpr int kLastSkill = static_cast<int>(kMemberStatsSize - member::kSkillLevels) - 1;
constexpr int kSpecialtyRowBytes = 3;
constexpr int kSuperSpecialtyRowBytes = 2;
constexpr int kSpecialtyCap = 10;
/// Worn in equipment slot 5 or 6, item 436 raises every complete specialty by one; 348 keeps a partner.
constexpr int kSpecialtyItem = 436;
constexpr int kPartnerItem = 348;
constexpr int kWornSlotA = 5;
constexpr int kWornSlotB = 6;
/// The partner value that stands for no party member and still keeps the partner.
constexpr int kFreePartner = 16;
/// A specialty level above this makes its member an expert; a super specialty needs two experts.
constexpr int kExpertLevel = 3;
constexpr int kExpertsNeeded = 2;
// The largest sum that is still divided: 32 / 3 gives 10, which is kSpecialtyCap, while 33 / 3
// would already give 11.
constexpr int kSuperSumLimit = 32;
constexpr int kSuperDivisor = 3;

constexpr int kExpLevelCap = 254;
// Stands above every computed total (the sum for level 254 stays below 100 million), so levels
// past the cap are out of reach of the normal curve.
constexpr std::int32_t kExpPastCap = 1000000000;
constexpr int kExpSteepFrom = 100;
constexpr int kExpSteepFactor = 15;

/// random_active_slot's draws are bounded: past this many it takes the first eligible slot.
constexpr int kRandomSlotDraws = 100000;

/// Byte offsets of packed fields 0-17 (0 and 18-31 have offset 0).
constexpr std::size_t kPackedFieldOffsets[] = {0, 20, 32, 42, 48, 54, 60, 66, 72, 6, 0, 12, 14, 16, 18, 20, 22, 24};
constexpr int kPackedFieldCount = static_cast<int>(std::size(kPackedFieldOffsets));

// ---- Accessor state ----

PartyAccess& party_state() {
  static PartyAccess access;
  return access;
}

// Slots are signed and may be -1 (slot_of_character's "none"), so both ends are tested before a
// slot is turned into an offset.
bool in_party(int slot) { return slot >= 0 && slot < kPartySlots; }
bool in_bench(int slot) { return slot >= kBenchFirstSlot && slot < kPartySlotsWithBench; }

/// Points the current records at the current slot without reporting (the selection is being restored).
void repoint() {
  // current_status and current_stats are cached views. They must be derived again whenever the
  // slot, the party blocks or the bench change, or the accessors go on using the old records.
  PartyAccess& a = party_state();
  a.current_status = status_record_of(a.current_slot);
  a.current_stats = stats_record_of(a.current_slot);
}

/// Restores the caller's selection when the accessor that looked at other slots returns.
class SelectionKeeper {
 public:
  SelectionKeeper() : slot_(party_state().current_slot) {}
  // Only the slot number is kept, not the views. Blocks installed while the keeper was alive are
  // therefore picked up when the selection comes back.
  ~SelectionKeeper() {
    party_state().current_slot = slot_;
    repoint();
  }
  // A copy would restore the selection a second time, at the end of its own life.
  SelectionKeeper(const SelectionKeeper&) = delete;
  SelectionKeeper& operator=(const SelectionKeeper&) = delete;

 private:
  int slot_;
};

/// Selects a slot while an accessor walks the party (the keeper restores the caller's selection).
void select_quietly(int slot) {
  // Does no range check: a slot without a record gets empty views from status_record_of and
  // stats_record_of.
  party_state().current_slot = slot;
  repoint();
}

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The upper bound is applied last, so it wins when low is above high; std::clamp does not allow
// that case.
std::int32_t clamp_to(std::int64_t v, std::int32_t low, std::int32_t high) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(std::max<std::int64_t>(v, low), high));
}

// Only ever sets the flag. One StatChange can thus gather the result of several changes until init
// or clear resets it.
void mark(std::uint8_t& changed, std::int32_t old_value, std::int32_t new_value) {
  if (old_value != new_value) changed = 1;
}

bool out_of_action(MemberStatus status) { return (status.u8(member::kConditions) & kOutOfActionMask) != 0; }

/// The id of a status record (negative read as 0).
int record_id(MemberStatus status) { return std::max<int>(status.s16(member::kWord0), 0); }

// ---- Packed field codes ----

struct FieldAddress {
  BlockView record;
  std::size_t offset = 0;
  bool wide = false;
};

// Without the table every field counts as a 16-bit field of the status record. The field must
// already be masked to the table's range, as address_of does.
std::uint8_t field_flags(int field) {
  const std::uint8_t* table = field_image_ptr(kFieldFlagTable, kFieldFlagTableBytes);
  return table != nullptr ? table[field] : 0;
}

// Splits a code into a field number (low bits) and an element index above it. Field 1 starts at
// byte 20, so its element 2 lies at byte 24 when the field is 16 bits wide and at byte 28 when it
// is 32 bits wide.
FieldAddress address_of(int code) {
  const int field = code & kPackedFieldMask;
  const int element = (code >> kPackedElementShift) & kPackedElementMask;
  const std::uint8_t flags = field_flags(field);
  FieldAddress at;
  // The view is taken from the current selection at this moment, so an address must not be kept
  // across a change of member.
  at.record = (flags & kFieldFlagStats) != 0 ? party_state().current_stats : party_state().current_status;
  at.wide = (flags & kFieldFlagWide) != 0;
  at.offset = packed_field_offset(field) + static_cast<std::size_t>(element) * (at.wide ? 4 : 2);
  return at;
}

/// The element at an address; 0 for an absent record, and 0 with a one-time report past the record's end.
std::int32_t read_at(const FieldAddress& at) {
  if (!at.record.valid()) return 0;
  if (!at.record.fits(at.offset, at.wide ? 4 : 2)) {
    runtime::warn_once("party:field-read",
                       "party: packed field read past its record at byte " + std::to_string(at.offset) + "; read as 0");
    return 0;
  }
  return at.wide ? at.record.s32(at.offset) : at.record.s16(at.offset);
}

void write_at(const FieldAddress& at, std::int32_t value) {
  // An absent record drops the write silently, since having no member selected is a normal state;
  // only a write past the end of a real record is reported.
  if (!at.record.valid()) return;
  if (!at.record.fits(at.offset, at.wide ? 4 : 2)) {
    runtime::warn_once("party:field-write",
                       "party: packed field write past its record at byte " + std::to_string(at.offset) + "; dropped");
    return;
  }
  if (at.wide) {
    at.record.set_s32(at.offset, value);
  } else {
    // Keeps the low 16 bits. read_at sign-extends them again, so -1 reads back as -1.
    at.record.set_u16(at.offset, static_cast<std::uint32_t>(value));
  }
}

/// The record a change-stat type lives in and its offset and width; types 1-6 only.
FieldAddress type_address(int type) {
  FieldAddress at;
  at.record = party_state().current_status;
  // Types 1-3 are consecutive 32-bit values: type 3 (HP) lies 8 bytes after the base maximum.
  if (type >= kTypeBaseMaxHp && type <= kTypeHp) {
    at.offset = member::kBaseMaxHp + 4 * static_cast<std::size_t>(type - kTypeBaseMaxHp);
    at.wide = true;
  } else {
    // Types 4-6 are consecutive 16-bit values: type 6 (MP) lies 4 bytes after the base maximum.
    // The caller must have ruled out other types, since anything outside 1-3 ends up here.
    at.offset = member::kBaseMaxMp + 2 * static_cast<std::size_t>(type - kTypeBaseMaxMp);
  }
  return at;
}

}  // namespace

const PartyAccess& party_access() { return party_state(); }

// party_tick calls this after pending pair values have moved; null turns the call off.
void set_member_change_callback(MemberChangeCallback callback) { party_state().member_change_callback = callback; }

void party_access_reset_for_tests() { party_state() = PartyAccess{}; }

// Starts a real change: results are flagged and also stored. After clear alone apply is 0, and the
// change functions only report what would change.
void StatChange::init() {
  clear();
  apply = 1;
}

void StatChange::clear() {
  apply = 0;
  hp_changed = 0;
  mp_changed = 0;
  money_changed = 0;
  condition_changed = 0;
  coded_changed = 0;
}

std::size_t packed_field_offset(int field) {
  return field >= 0 && field < kPackedFieldCount ? kPackedFieldOffsets[field] : 0;
}

// ---- Selection ----

void install_party_data(BlockView header, BlockView inventory_block, BlockView status_base, BlockView stats_base) {
  PartyAccess& a = party_state();
  a.game_header = header;
  a.inventory = inventory_block;
  a.status_base = status_base;
  a.stats_base = stats_base;
  // The selected slot number survives the exchange of blocks; only the records it points at are
  // replaced.
  repoint();
}

BlockView game_header() { return party_state().game_header; }
BlockView inventory() { return party_state().inventory; }
BlockView party_status_records() { return party_state().status_base; }
BlockView party_stats_records() { return party_state().stats_base; }
int current_slot() { return party_state().current_slot; }
MemberStatus current_status() { return party_state().current_status; }
MemberStats current_stats() { return party_state().current_stats; }

MemberStats select_member(int slot) {
  // A slot outside the party (or the bench while one is installed) selects no record, so nothing past the
  // party blocks is read or written through it.
  if (slot < 0 || slot >= party_slot_count()) {
    runtime::warn_once("party:select",
                       "party: member slot out of range: " + std::to_string(slot) + "; no member selected");
  }
  // An out-of-range slot is still stored as the current one. Its views are empty, and
  // current_slot() returns that number until the next selection.
  select_quietly(slot);
  return party_state().current_stats;
}

void install_bench_records(const BenchRecords* table) {
  PartyAccess& a = party_state();
  if (table != nullptr) {
    // The table is copied, so the caller's BenchRecords object need not outlive this call.
    a.bench = *table;
    a.bench_installed = true;
    if (in_bench(a.current_slot)) repoint();
    return;
  }
  a.bench = BenchRecords{};
  a.bench_installed = false;
  // The selected bench slot has just lost its record, so the selection falls back to the first
  // party slot.
  if (in_bench(a.current_slot)) select_quietly(0);
}

// Points into the accessor state, so a later install_bench_records changes what the caller sees
// through it.
const BenchRecords* bench_records() { return party_state().bench_installed ? &party_state().bench : nullptr; }

int party_slot_count() { return party_state().bench_installed ? kPartySlotsWithBench : kPartySlots; }

bool bench_slot_selected() { return party_state().bench_installed && in_bench(party_state().current_slot); }

// Party slots are cut out of the installed block at slot * record size. Bench slots use their own
// views from the table, and any other slot gives an empty view.
MemberStatus status_record_of(int slot) {
  const PartyAccess& a = party_state();
  if (in_party(slot)) return a.status_base.sub(static_cast<std::size_t>(slot) * kMemberStatusSize, kMemberStatusSize);
  if (in_bench(slot) && a.bench_installed) return a.bench.status[static_cast<std::size_t>(slot - kBenchFirstSlot)];
  return {};
}

MemberStats stats_record_of(int slot) {
  const PartyAccess& a = party_state();
  if (in_party(slot)) return a.stats_base.sub(static_cast<std::size_t>(slot) * kMemberStatsSize, kMemberStatsSize);
  if (in_bench(slot) && a.bench_installed) return a.bench.stats[static_cast<std::size_t>(slot - kBenchFirstSlot)];
  return {};
}

// ---- The current member ----

int current_character_id() { return record_id(party_state().current_status); }

// Gives 0 for an empty slot, for a negative id and for a member whose conditions include an
// out-of-action bit.
int current_active_character() {
  const MemberStatus status = party_state().current_status;
  const int id = record_id(status);
  return id > 0 && !out_of_action(status) ? id : 0;
}

int current_status_flags() { return party_state().current_status.u8(member::kConditions); }

std::uint32_t character_mask() {
  const int id = current_character_id();
  // The console's shift takes the amount modulo 32; ids stay within 1-12 in a sound record.
  return id > 0 ? 1u << ((id - 1) & 31) : 0u;
}

int skill_level(int s) {
  if (s < 1 || s > kLastSkill) return 0;
  // The stored byte is signed and only its magnitude counts as the level: -3 reads as level 3.
  return std::abs(static_cast<int>(party_state().current_stats.s8(member::kSkillLevels + static_cast<std::size_t>(s))));
}

void set_skill_level(int s, int level) {
  if (s < 1 || s > kLastSkill) {
    runtime::warn_once("party:skill", "party: skill out of range: " + std::to_string(s) + "; level not stored");
    return;
  }
  // Stores the low byte as it is, sign included, so a negative level can be written even though
  // skill_level returns its magnitude.
  party_state().current_stats.set_u8(member::kSkillLevels + static_cast<std::size_t>(s),
                                     static_cast<std::uint32_t>(level));
}

int equipped_item(int n) {
  if (n < 0 || n >= kEquipmentSlots) return 0;
  // The equipment slots are consecutive packed fields. The range check above keeps n from running
  // into the fields that follow them.
  return member_field(kFieldEquipmentFirst + n);
}

void set_equipped_item(int n, int id) {
  if (n < 0 || n >= kEquipmentSlots) return;
  set_member_field(kFieldEquipmentFirst + n, id);
}

std::int32_t member_field(int code) { return read_at(address_of(code)); }

void set_member_field(int code, std::int32_t value) { write_at(address_of(code), value); }

std::int32_t code_stat(const StatChange& /*change*/, int n) { return member_field(n + kCodeStatFieldBase); }

// ---- Other slots ----

int select_member_id(int slot) { return record_id(status_record_of(slot)); }

int slot_of_character(int id) {
  // Without party blocks id 0 is answered with slot 0 and any other id with -1.
  if (!party_state().status_base.valid()) return id == 0 ? 0 : -1;
  for (int s = 0; s < kPartySlots; ++s) {
    // Negative ids read as 0, so a search for id 0 finds the first slot that is empty or whose
    // member is set aside, and gives -1 when there is none.
    if (record_id(status_record_of(s)) == id) return s;
  }
  return -1;
}

// Draws a slot from the whole party and draws again until it hits an eligible one. The number of
// generator steps therefore depends on how many slots are empty or out of action.
int random_active_slot() {
  auto eligible = [](int s) {
    const MemberStatus status = status_record_of(s);
    return record_id(status) > 0 && !out_of_action(status);
  };
  int first = -1;
  for (int s = 0; s < kPartySlots && first < 0; ++s) {
    if (eligible(s)) first = s;
  }
  // Without an eligible member the console would draw for ever: nothing is drawn then.
  if (first < 0) return -1;
  for (int i = 0; i < kRandomSlotDraws; ++i) {
    const int s = static_cast<int>(runtime::rng_below(kPartySlots));
    if (eligible(s)) return s;
  }
  return first;
}

int find_partner_of(int id) {
  int found = 0;
  // The loop does not stop at a match: when several front members name the same partner, the one
  // in the highest slot is returned. Gives 0 when none does.
  for (int s = 0; s < kPartyFrontSlots; ++s) {
    const int member_id = record_id(status_record_of(s));
    if (member_id > 0 && stats_record_of(s).valid() && stats_record_of(s).u8(member::kPartner) == id) {
      found = member_id;
    }
  }
  return found;
}

// ---- Game header and inventory ----

int game_header_word(int n) {
  if (n < 0 || n >= party_header::kWordCount) return 0;
  return party_state().game_header.u16(party_header::kWords + 2 * static_cast<std::size_t>(n));
}

void set_game_header_word(int n, int value) {
  if (n < 0 || n >= party_header::kWordCount) return;
  party_state().game_header.set_u16(party_header::kWords + 2 * static_cast<std::size_t>(n),
                                    static_cast<std::uint32_t>(value));
}

int inventory_index_of(BlockView entries, int id) {
  if (!entries.valid()) return -1;
  return inventory_find(entries, id);
}

// ---- Value changes ----

std::int32_t stat_value(const StatChange& /*change*/, int type) {
  if (type == kTypeMoney) return party_state().game_header.s32(party_header::kMoney);
  if (type < kTypeBaseMaxHp || type > kTypeMp) return 0;
  return read_at(type_address(type));
}

// Clamps the value to 0 and the type's cap, flags it when it differs from the stored one, and
// stores it only when apply is set. The flag reports a real difference: money already at 999999999
// does not count as changed when more is added.
void change_stat(StatChange& change, int type, std::int32_t value) {
  std::int32_t cap = 0;
  std::uint8_t* changed = nullptr;
  BlockView record = party_state().current_status;
  if (type >= kTypeBaseMaxHp && type <= kTypeHp) {
    cap = kHpCap;
    changed = &change.hp_changed;
  } else if (type >= kTypeBaseMaxMp && type <= kTypeMp) {
    cap = kMpCap;
    changed = &change.mp_changed;
  } else if (type == kTypeMoney) {
    cap = kMoneyCap;
    changed = &change.money_changed;
    record = party_state().game_header;
  } else {
    return;
  }
  // Without the record the change is still reported when it asks for something, so a menu does not hide an
  // item whose target is not loaded.
  if (!record.valid()) {
    if (value > 0) *changed = 1;
    return;
  }
  const std::int32_t v = clamp_to(value, 0, cap);
  mark(*changed, stat_value(change, type), v);
  // A dry run ends here, with the flag set but the record untouched.
  if (change.apply == 0) return;
  if (type == kTypeMoney) {
    record.set_s32(party_header::kMoney, v);
  } else {
    write_at(type_address(type), v);
  }
}

void change_money(StatChange& change, std::int32_t delta) {
  // The header is tested here because, without it, the sign of delta decides the answer, not the
  // resulting amount.
  if (!party_state().game_header.valid()) {
    if (delta > 0) change.money_changed = 1;
    return;
  }
  // The sum is formed in 64 bits so that a large delta cannot wrap. With 100 held, a delta of -300
  // gives 0.
  change_stat(change, kTypeMoney,
              clamp_to(static_cast<std::int64_t>(stat_value(change, kTypeMoney)) + delta, 0, kMoneyCap));
}

// Adds delta to base maximum, maximum and current value alike: HP 80 of 100 with +20 becomes 100
// of 120. Each is limited only by the type's cap, not by one another.
void change_hp_mp(StatChange& change, int mp, std::int32_t delta) {
  const int first = mp == 0 ? kTypeBaseMaxHp : kTypeBaseMaxMp;
  for (int type = first; type < first + 3; ++type) {
    change_stat(change, type, saturate(static_cast<std::int64_t>(stat_value(change, type)) + delta));
  }
}

// The percentage is taken of the maximum, not of the current value: 30 percent of 250 is 75, so HP
// 200 would become 275 and is held at 250. A negative percentage can bring the value down to 0.
void change_hp_mp_percent(StatChange& change, int mp, std::int32_t percent) {
  const MemberStatus status = party_state().current_status;
  // Nothing is flagged here, so an item used on a member who is out of action reports no effect.
  if (!status.valid() || out_of_action(status)) return;
  const int max_type = mp == 0 ? kTypeMaxHp : kTypeMaxMp;
  const std::int32_t max = stat_value(change, max_type);
  // Relies on the current value's type number following the maximum's: 2 and 3 for HP, 5 and 6 for
  // MP.
  const std::int64_t v = static_cast<std::int64_t>(stat_value(change, max_type + 1)) + percent_of(percent, max);
  change_stat(change, max_type + 1, clamp_to(v, 0, std::max(max, 0)));
}

void change_hp_percent(StatChange& change, std::int32_t percent) { change_hp_mp_percent(change, 0, percent); }

void change_mp_percent(StatChange& change, std::int32_t percent) { change_hp_mp_percent(change, 1, percent); }

// Changes HP when mp is 0 and MP otherwise, and never takes the value below 1 by delta alone: HP
// 40 with -100 becomes 1.
void change_mp_floor1(StatChange& change, int mp, std::int32_t delta) {
  const MemberStatus status = party_state().current_status;
  std::uint8_t& changed = mp == 0 ? change.hp_changed : change.mp_changed;
  if (!status.valid()) {
    // Without a record the change is reported whatever the sign of delta, unlike change_stat,
    // which reports only a positive value.
    changed = 1;
    return;
  }
  if (out_of_action(status)) return;
  const int max_type = mp == 0 ? kTypeMaxHp : kTypeMaxMp;
  const std::int32_t max = stat_value(change, max_type);
  const std::int64_t v = std::max<std::int64_t>(static_cast<std::int64_t>(stat_value(change, max_type + 1)) + delta, 1);
  // The maximum is applied after the floor of 1, so a member whose maximum is 0 ends at 0.
  change_stat(change, max_type + 1, saturate(std::min<std::int64_t>(v, max)));
}

void set_status_flags(StatChange& change, int value) {
  const MemberStatus status = party_state().current_status;
  // Replaces the whole condition byte and adds no bits to it; a caller that wants to keep
  // conditions must pass them in again. Only the low eight bits of value count.
  const std::uint32_t v = static_cast<std::uint32_t>(value) & 0xFFu;
  if (!status.valid()) {
    if (v != 0) change.condition_changed = 1;
    return;
  }
  mark(change.condition_changed, status.u8(member::kConditions), static_cast<std::int32_t>(v));
  if (change.apply != 0) status.set_u8(member::kConditions, v);
}

namespace {

std::int32_t code_stat_cap(int n) {
  if (n == kByteStatA || n == kByteStatB) return kByteStatCap;
  return n <= kLastCodeStat ? kHpCap : 0;
}

/// Writes the capped value to code stat n (the shared tail of set_code_stat and change_code_stat).
void store_code_stat(StatChange& change, int n, std::int64_t value) {
  // Capping comes before the record test, so a negative request counts as 0 and is not reported
  // for an absent record.
  const std::int32_t v = clamp_to(value, 0, code_stat_cap(n));
  const FieldAddress at = address_of(n + kCodeStatFieldBase);
  if (!at.record.valid()) {
    if (v != 0) change.coded_changed = 1;
    return;
  }
  mark(change.coded_changed, read_at(at), v);
  if (change.apply != 0) write_at(at, v);
}

bool code_stat_ok(int n) {
  // A negative number would reach the fields below field 3 (HP, MP, the character id).
  if (n >= 0) return true;
  runtime::warn_once("party:code-stat", "party: coded value number out of range: " + std::to_string(n));
  return false;
}

}  // namespace

void set_code_stat(StatChange& change, int n, std::int32_t value) {
  if (code_stat_ok(n)) store_code_stat(change, n, value);
}

void change_code_stat(StatChange& change, int n, std::int32_t delta) {
  // Adds in 64 bits and leaves the limits to store_code_stat, so a large delta stops at the cap
  // and does not wrap.
  if (code_stat_ok(n)) store_code_stat(change, n, static_cast<std::int64_t>(code_stat(change, n)) + delta);
}

void change_all_members(StatChange& change, int mp, std::int32_t delta) {
  // change_mp_floor1 works on the current member, so the loop has to move the selection; the
  // keeper puts the caller's back on return.
  const SelectionKeeper keep;
  for (int s = 0; s < kPartySlots; ++s) {
    select_quietly(s);
    const MemberStatus status = party_state().current_status;
    // Empty slots and set-aside members (both with id 0 here) are skipped along with those out of
    // action, so they neither change nor set a flag.
    if (record_id(status) == 0 || out_of_action(status)) continue;
    change_mp_floor1(change, mp, delta);
  }
}

// The upper limit is applied last: with a negative max the result is that negative max, not 0.
std::int32_t clamp_nonneg(std::int32_t a, std::int32_t max) { return std::min(std::max(a, 0), max); }

// The product is formed in 64 bits and the division drops the fraction toward zero: 33 percent of
// 250 is 82, and -33 percent is -82.
std::int32_t percent_of(std::int32_t a, std::int32_t b) { return saturate(static_cast<std::int64_t>(a) * b / 100); }

bool chance_roll(const StatChange& change, std::int32_t percent) {
  constexpr std::uint32_t kPercent = 100;
  // At 30 percent the draws 0-29 succeed. A draw is used up even at 0 or 100 percent, which keeps
  // the generator's sequence independent of the chance.
  if (change.apply != 0) return runtime::rng_below(kPercent) < static_cast<std::uint32_t>(percent);
  // A dry run must not move the generator: the real change that follows has to see the same draw, or the
  // menu's answer ("would this item do anything?") could differ from what the item then does.
  const runtime::RngSnapshot saved = runtime::rng_save();
  const std::uint32_t draw = runtime::rng_below(kPercent);
  runtime::rng_restore(saved);
  return draw < static_cast<std::uint32_t>(percent);
}

// ---- EXP ----

std::int32_t exp_for_level(int level) {
  if (level <= 0) return 0;
  if (level > kExpLevelCap) return kExpPastCap;
  std::int64_t total = 0;
  // The factor starts at 5 and grows by 1 every ten levels: level 1 adds 5 * 2 = 10 and level 2
  // adds 5 * 5 = 25, so the total for level 2 is 35. Levels 91-99 use 14, and from level 100 on it
  // stays at 15.
  for (std::int64_t l = 1; l <= std::min(level, kExpSteepFrom - 1); ++l) total += ((l - 1) / 10 + 5) * (l * l + 1);
  for (std::int64_t l = kExpSteepFrom; l <= level; ++l) total += kExpSteepFactor * (l * l + 1);
  return static_cast<std::int32_t>(total);
}

std::int32_t exp_for_level_scaled(int level) {
  const MemberStatus status = party_state().current_status;
  if (!status.valid()) return 0;
  // What the current member still needs for the level: the total less the EXP held, or 0 once the
  // level is reached.
  return saturate(
      std::max<std::int64_t>(static_cast<std::int64_t>(exp_for_level(level)) - status.s32(member::kExp), 0));
}

// ---- Specialties ----

int specialty_detail(int n, SpecialtyInfo& info) {
  // Returns the sum of the learned skill levels and puts the specialty level in info: -1 with no
  // skill learned, 0 with only some, otherwise at least 1.
  info = SpecialtyInfo{};
  info.level = -1;
  const std::uint8_t* row =
      n >= 1 ? field_image_ptr(kSpecialtyTable + static_cast<std::uint32_t>(kSpecialtyRowBytes * (n - 1)),
                               kSpecialtyRowBytes)
             : nullptr;
  if (row == nullptr) return 0;
  for (int i = 0; i < kSpecialtyRowBytes; ++i) {
    info.skills[static_cast<std::size_t>(i)] = row[i];
    if (row[i] != 0) ++info.required;
  }
  const MemberStats stats = party_state().current_stats;
  // skills and required are already filled in at this point, so a caller can list the skills even
  // without a member.
  if (!stats.valid()) return 0;
  int sum = 0;
  for (const std::int16_t skill : info.skills) {
    if (skill == 0) continue;
    const int level = skill_level(skill);
    if (level == 0) continue;
    ++info.learned;
    sum += level;
  }
  if (sum == 0) {
    info.level = -1;
  } else if (info.learned < info.required) {
    info.level = 0;
  } else {
    // The average drops its fraction: levels 4, 5 and 5 give 14 / 3 = 4. learned cannot be 0 here
    // because sum is not.
    int level = sum / info.learned;
    for (const int slot : {kWornSlotA, kWornSlotB}) {
      // Each of the two slots counts on its own, so wearing the item in both raises the level by 2
      // before the cap of 10.
      if (equipped_item(slot) == kSpecialtyItem) ++level;
    }
    info.level = static_cast<std::int16_t>(std::min(level, kSpecialtyCap));
  }
  return sum;
}

int specialty_level(int n) {
  SpecialtyInfo info;
  specialty_detail(n, info);
  return info.level;
}

int super_specialty_detail(int n, SuperSpecialtyInfo& info) {
  info = SuperSpecialtyInfo{};
  const std::uint8_t* row =
      n >= 0 ? field_image_ptr(kSuperSpecialtyTable + static_cast<std::uint32_t>(kSuperSpecialtyRowBytes * n),
                               kSuperSpecialtyRowBytes)
             : nullptr;
  if (row != nullptr) {
    info.specialty_a = row[0];
    info.specialty_b = row[1];
  }
  int sum = 0;
  int experts = 0;
  bool knows_b = false;
  {
    // The inner scope ends the keeper, and with it the walk through the party, before the result
    // is worked out.
    const SelectionKeeper keep;
    for (int s = 0; s < kPartySlots; ++s) {
      select_quietly(s);
      // Only the id is tested, so members who are out of action still count.
      if (current_character_id() <= 0) continue;
      const int a = specialty_level(info.specialty_a);
      // Every positive level of the first specialty adds to the sum, not only the experts' levels.
      if (a > 0) sum += a;
      if (a > kExpertLevel) ++experts;
      if (specialty_level(info.specialty_b) > 0) knows_b = true;
    }
  }
  const bool enough = experts >= kExpertsNeeded;
  if (knows_b && enough) {
    info.kind = 2;
    // Levels 5, 4 and 2 in the first specialty, with someone knowing the second, make two experts
    // and a sum of 11, so level 3.
    info.level = static_cast<std::int16_t>(sum <= kSuperSumLimit ? sum / kSuperDivisor : kSpecialtyCap);
  } else if (knows_b || enough) {
    // Only one of the two conditions holds: kind 1 marks the super specialty as partly met, with
    // level 0.
    info.kind = 1;
    info.level = 0;
  } else {
    info.kind = 0;
    info.level = -1;
  }
  return info.level;
}

int super_specialty_level(int n) {
  SuperSpecialtyInfo info;
  return super_specialty_detail(n, info);
}

// ---- Upkeep ----

namespace {

bool wears(int item) { return equipped_item(kWornSlotA) == item || equipped_item(kWornSlotB) == item; }

void clear_partner(MemberStats stats) {
  // Drops the partner and the pending values but leaves the current pair values in place.
  stats.set_u8(member::kPartner, 0);
  stats.set_u8(member::kPendingA, 0);
  stats.set_u8(member::kPendingB, 0);
}

/// Moves the pending pair values into empty current ones; true when one moved.
bool promote_pairs(MemberStats stats) {
  const auto move = [&stats](std::size_t current, std::size_t pending) {
    stats.set_u8(current, stats.u8(pending));
    stats.set_u8(pending, 0);
  };
  const bool a_can = stats.u8(member::kPendingA) != 0 && stats.u8(member::kPairA) == 0;
  const auto b_can = [&stats] { return stats.u8(member::kPendingB) != 0 && stats.u8(member::kPairB) == 0; };
  if (a_can) {
    move(member::kPairA, member::kPendingA);
    // Both values may move in one call; party_tick still sees a single true and calls the callback
    // once for the slot.
    if (b_can()) move(member::kPairB, member::kPendingB);
    return true;
  }
  if (b_can()) {
    move(member::kPairB, member::kPendingB);
    return true;
  }
  return false;
}

}  // namespace

// Goes through the front slots, moving pending pair values, dropping partners that no longer
// qualify, and clearing the pair values of the members held as partners.
void party_tick() {
  if (!party_state().status_base.valid() || !party_state().stats_base.valid()) return;
  const SelectionKeeper keep;
  for (int s = 0; s < kPartyFrontSlots; ++s) {
    select_quietly(s);
    if (current_character_id() <= 0) continue;
    // This must come before the partner check, because clear_partner below erases the pending
    // values, and any not yet moved would be lost.
    if (promote_pairs(party_state().current_stats)) {
      if (party_state().member_change_callback != nullptr) party_state().member_change_callback(s);
      // The callback may install other blocks (the camp menu reloads the member).
      select_quietly(s);
    }
    const MemberStats stats = party_state().current_stats;
    const int partner = stats.u8(member::kPartner);
    if (partner != 0) {
      bool partner_here = partner == kFreePartner;
      for (int f = 0; f < kPartyFrontSlots && !partner_here; ++f) {
        // Only front slots count as here: a partner moved to a rear slot or set aside is dropped,
        // unless the value is 16.
        partner_here = select_member_id(f) == partner;
      }
      // Keeping a partner takes both conditions: the partner in front (or value 16) and item 348
      // in equipment slot 5 or 6 of this member.
      if (!partner_here || !wears(kPartnerItem)) clear_partner(stats);
    } else {
      // Also wipes the pending values, so those that found their current place occupied do not
      // outlast the tick of a member without a partner.
      clear_partner(stats);
    }
    // The partner of a present member keeps no pair values of its own.
    const int held = stats.u8(member::kPartner);
    if (held == 0) continue;
    for (int f = 0; f < kPartyFrontSlots; ++f) {
      // Value 16 matches no member id, so no pair values are cleared for it.
      if (select_member_id(f) != held) continue;
      const MemberStats partner_stats = stats_record_of(f);
      for (const std::size_t at : {member::kPairA, member::kPairB, member::kPendingA, member::kPendingB}) {
        partner_stats.set_u8(at, 0);
      }
    }
  }
}

}  // namespace kv::game::field
