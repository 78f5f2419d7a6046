// The party as the script VM and the Archipelago logic change it: slots, the set-aside list and equipment.
#include "game/field/party/party_data.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/field/script/vm_services.h"
#include "runtime/base/log.h"

namespace kv::game::field {
namespace {

// Both ends are inclusive, so header_byte_sum adds 375 - 88 + 1 = 288 bytes.
constexpr std::size_t kHeaderSumFirst = 88;
constexpr std::size_t kHeaderSumLast = 375;
/// The set-aside list holds one entry per party slot.
constexpr int kSetAsideMax = kPartySlots;
// A list entry packs the slot in the high four bits and the member's positive word 0 in the low
// four: slot 2 with word 5 is 0x25.
constexpr int kSetAsideIdMask = 0x0F;
constexpr int kSetAsideSlotShift = 4;
/// The restore walk's swaps are bounded: a list naming one slot for two members would swap them forever.
constexpr int kRestoreSwapLimit = 4 * kPartySlots;
constexpr int kLeadFlag = 1;
constexpr int kBenchFlag = 2;
constexpr std::uint16_t kSpecialItemBit = 0x8000;

BlockView status_of(int slot) {
  return field_context().member_status.sub(static_cast<std::size_t>(slot) * kMemberStatusSize, kMemberStatusSize);
}

BlockView stats_of(int slot) {
  return field_context().member_stats.sub(static_cast<std::size_t>(slot) * kMemberStatsSize, kMemberStatsSize);
}

// Word 0 tells the state of a slot: id + 1 for a present member, the same value negated for one
// set aside, 0 for an empty slot. It must be read signed, or set-aside members would look like
// large positive words.
int word0(int slot) { return status_of(slot).s16(member::kWord0); }

bool present_word(int w) { return w >= 1 && w <= kCharacterCount; }

bool valid_id(int id, const char* what) {
  if (id >= 0 && id < kCharacterCount) return true;
  // The caller's name is part of the key, so a bad id reported from one function does not silence
  // the report from another.
  runtime::warn_once(std::string("party:id:") + what,
                     std::string("party: character id out of range in ") + what + ": " + std::to_string(id));
  return false;
}

bool valid_slot(int slot, const char* what) {
  if (slot >= 0 && slot < kPartySlots) return true;
  runtime::warn_once(std::string("party:slot:") + what,
                     std::string("party: slot out of range in ") + what + ": " + std::to_string(slot));
  return false;
}

/// The slot holding id, present or set aside, or -1.
int slot_of_any(int id) {
  for (int s = 0; s < kPartySlots; ++s) {
    if (std::abs(word0(s)) == id + 1) return s;
  }
  return -1;
}

// Slots from kPartyFrontSlots on return without touching the voice state. For a front slot, its
// own voice entry is invalidated before the bank selection and step go back to 0.
void voice_refresh(int slot) {
  if (slot >= kPartyFrontSlots) return;
  voice_slot_invalidate(slot);
  voice_banks_set_active(0);
  voice_bank_set_step(0);
}

BlockView set_aside_area() { return field_context().script_globals; }

// The count is a raw byte in the script globals, so it is capped here to keep the list walks
// within kPartySlots entries.
int set_aside_count() {
  const int n = set_aside_area().u8(fs::kSetAsideCount);
  if (n > kSetAsideMax) {
    runtime::warn_once("party:set-aside", "party: set-aside list count past the party slots: " + std::to_string(n));
    return kSetAsideMax;
  }
  return n;
}

int set_aside_entry(int i) { return set_aside_area().u8(fs::kSetAsideList + static_cast<std::size_t>(i)); }

/// The list entry naming word w (its low four bits), or -1.
int set_aside_find(int w) {
  const int n = set_aside_count();
  for (int i = 0; i < n; ++i) {
    if ((set_aside_entry(i) & kSetAsideIdMask) == w) return set_aside_entry(i);
  }
  return -1;
}

std::size_t equipment_offset(int k) { return member::kEquipment + 2 * static_cast<std::size_t>(k); }

}  // namespace

int party_slot_of(int id) {
  if (!valid_id(id, "party_slot_of")) return -1;
  for (int s = 0; s < kPartySlots; ++s) {
    if (word0(s) == id + 1) return s;
  }
  return -1;
}

// Set-aside members are found too, unlike with party_slot_of. Both outputs are zeroed first, so a
// bad or missing id yields 0 and 0.
void party_member_hp_status(int id, std::int32_t& hp, int& status) {
  hp = 0;
  status = 0;
  if (!valid_id(id, "party_member_hp_status")) return;
  const int s = slot_of_any(id);
  if (s < 0) return;
  hp = status_of(s).s32(member::kHp);
  status = status_of(s).u8(member::kConditions);
}

void party_restore_hp() {
  for (int s = 0; s < kPartySlots; ++s) {
    if (!present_word(word0(s))) continue;
    const BlockView st = status_of(s);
    // Only bit 0 of the conditions is cleared; the other seven bits survive the restore.
    st.set_u8(member::kConditions, st.u8(member::kConditions) & ~1u);
    st.set_s32(member::kHp, st.s32(member::kMaxHp));
  }
}

void party_restore_mp() {
  for (int s = 0; s < kPartySlots; ++s) {
    if (!present_word(word0(s))) continue;
    const BlockView st = status_of(s);
    st.set_u16(member::kMp, st.u16(member::kMaxMp));
  }
}

// Only the sign of word 0 changes, so the status and stats stay in the slot and
// party_add_character can bring the member back as they were. Id 3 goes from 4 to -4. Removing an
// absent or already set-aside member does nothing.
void party_remove_character(int id) {
  const int s = party_slot_of(id);
  if (s < 0) return;
  status_of(s).set_u16(member::kWord0, static_cast<std::uint16_t>(-(id + 1)));
  voice_refresh(s);
}

// The cases run from least to most destructive: already present, set aside in some slot, a free
// slot, and last the reuse of a set-aside member's slot. Looking for the character's own negated
// word before any free slot keeps its old record and avoids a second copy.
void party_add_character(int id) {
  if (!valid_id(id, "party_add_character")) return;
  const int w = id + 1;
  for (int s = 0; s < kPartySlots; ++s) {
    if (word0(s) == w) return;
  }
  for (int s = 0; s < kPartySlots; ++s) {
    if (word0(s) == -w) {
      status_of(s).set_u16(member::kWord0, static_cast<std::uint16_t>(w));
      voice_refresh(s);
      return;
    }
  }
  // Finds the first slot without a present member. With words 1, -2, 3, 0 and new word 5, i is 1:
  // the swap gives 1, 0, 3, -2 and the init gives 1, 5, 3, -2.
  int i = 0;
  while (i < kPartySlots && word0(i) > 0) ++i;
  if (i < kPartySlots && word0(i) == 0) {
    party_slot_init(i, w);
    voice_refresh(i);
    return;
  }
  if (i < kPartySlots) {
    // A set-aside slot comes first: it moves to the first empty slot after it and the character takes its place.
    for (int j = i + 1; j < kPartySlots; ++j) {
      if (word0(j) == 0) {
        party_swap_slots(i, j);
        party_slot_init(i, w);
        voice_refresh(i);
        return;
      }
    }
  }
  // Reached with no empty slot left. The first set-aside member's slot is initialised for the new
  // character; if every slot holds a present member, nothing changes.
  for (int s = 0; s < kPartySlots; ++s) {
    if (word0(s) < 0) {
      party_slot_init(s, w);
      voice_refresh(s);
      return;
    }
  }
}

void party_swap_slots(int a, int b) {
  if (!valid_slot(a, "party_swap_slots") || !valid_slot(b, "party_swap_slots")) return;
  if (a != b) {
    // Status and stats are separate blocks indexed by the same slot, so both must move together or
    // a member would end up with another's equipment.
    for (const auto& [va, vb] : {std::pair{status_of(a), status_of(b)}, std::pair{stats_of(a), stats_of(b)}}) {
      if (va.valid() && vb.valid()) std::swap_ranges(va.bytes.begin(), va.bytes.end(), vb.bytes.begin());
    }
  }
  voice_refresh(a);
  if (b != a) voice_refresh(b);
}

void party_swap_character_slots(int a, int b) {
  if (a == b) return;
  if (!valid_id(a, "party_swap_character_slots") || !valid_id(b, "party_swap_character_slots")) return;
  const int sa = slot_of_any(a);
  const int sb = slot_of_any(b);
  if (sa >= 0 && sb >= 0) party_swap_slots(sa, sb);
}

// Every present member is listed with its current slot, the lead included, before the lead moves
// to slot 0. With lead word 1, words 3, 1, 2 give entries 0x03, 0x11, 0x22 and end as 1, -3, -2.
// Members already set aside are skipped and stay off the list.
void party_set_aside_all_but_lead() {
  const BlockView list = set_aside_area();
  const int lead_word = field_flag(kLeadFlag) ? 1 : 2;
  int count = 0;
  int lead_slot = -1;
  bool front_set_aside = false;
  for (int s = 0; s < kPartySlots; ++s) {
    const int w = word0(s);
    if (w <= 0) continue;
    list.set_u8(fs::kSetAsideList + static_cast<std::size_t>(count),
                static_cast<std::uint32_t>((s << kSetAsideSlotShift) | (w & kSetAsideIdMask)));
    ++count;
    if (w == lead_word) {
      lead_slot = s;
      continue;
    }
    status_of(s).set_u16(member::kWord0, static_cast<std::uint16_t>(-w));
    if (s < kPartyFrontSlots) {
      voice_slot_invalidate(s);
      front_set_aside = true;
    }
  }
  if (front_set_aside) {
    voice_banks_set_active(0);
    voice_bank_set_step(0);
  }
  if (lead_slot > 0) party_swap_slots(lead_slot, 0);
  list.set_u8(fs::kSetAsideCount, static_cast<std::uint32_t>(count));
}

// The first pass turns listed members positive again; the second moves each to its recorded slot.
// Members set aside but not on the list keep their negative word. The list itself is left as it
// is.
void party_restore_set_aside() {
  bool front_back = false;
  for (int s = 0; s < kPartySlots; ++s) {
    const int w = std::abs(word0(s));
    if (w == 0 || set_aside_find(w) < 0) continue;
    if (word0(s) < 0) {
      status_of(s).set_u16(member::kWord0, static_cast<std::uint16_t>(w));
      if (s < kPartyFrontSlots) front_back = true;
    }
    if (s < kPartyFrontSlots) voice_slot_invalidate(s);
  }
  int swaps = 0;
  int s = 0;
  while (s < kPartySlots) {
    const int w = std::abs(word0(s));
    const int entry = w == 0 ? -1 : set_aside_find(w);
    const int recorded = entry < 0 ? s : entry >> kSetAsideSlotShift;
    // The recorded slot is a four-bit value and can reach 15, so an entry past the party slots
    // leaves its member in place.
    if (recorded != s && recorded < kPartySlots) {
      if (++swaps > kRestoreSwapLimit) {
        runtime::warn_once("party:restore", "party: set-aside list names one slot twice; restore stopped");
        break;
      }
      party_swap_slots(s, recorded);
      // The swap put a different member in each slot, so the walk resumes at the lower one. For
      // words 1, 3, 2 with entries 0x03, 0x11, 0x22, one swap of slots 0 and 1 gives 3, 1, 2 and
      // the walk runs through.
      s = std::min(s, recorded);
      continue;
    }
    ++s;
  }
  if (front_back) {
    voice_banks_set_active(0);
    voice_bank_set_step(0);
  }
}

// Set-aside members do not count. Item 0 matches an empty equipment slot.
int party_has_equipped(int item) {
  for (int s = 0; s < kPartySlots; ++s) {
    if (!present_word(word0(s))) continue;
    for (int k = 0; k < kEquipmentSlots; ++k) {
      if (stats_of(s).s16(equipment_offset(k)) == item) return 1;
    }
  }
  return 0;
}

int party_member_equipment(int id, int k) {
  if (k < 0 || k >= kEquipmentSlots) return 0;
  const int s = party_slot_of(id);
  if (s < 0) return 0;
  return stats_of(s).s16(equipment_offset(k));
}

void party_unequip_item(int id, int item) {
  // Ids with bit 15 set are ignored without a report, ahead of the range check that would warn
  // about them.
  if ((item & kSpecialItemBit) != 0) return;
  if (item <= 0 || item >= kItemIdLimit) {
    runtime::warn_once("party:unequip-item",
                       "party: item id out of range in party_unequip_item: " + std::to_string(item));
    return;
  }
  const int s = party_slot_of(id);
  if (s < 0) return;
  const BlockView stats = stats_of(s);
  // The loop does not stop at the first match, so an item worn twice is returned twice, one unit
  // per slot.
  for (int k = 0; k < kEquipmentSlots; ++k) {
    if (stats.s16(equipment_offset(k)) != item) continue;
    // An item the inventory cannot take back stays equipped rather than being lost.
    if (inventory_add(field_context().inventory_block, item, 1, 1) != 0) stats.set_u16(equipment_offset(k), 0);
  }
}

// The result is the item taken off, and 0 also stands for an empty slot or a refused change.
// Re-equipping the item already worn adds one unit and takes one back, leaving the inventory count
// as it was.
int party_equip(int id, int k, int item) {
  if (item < 0 || item >= kItemIdLimit) {
    runtime::warn_once("party:equip-item", "party: item id out of range in party_equip: " + std::to_string(item));
    return 0;
  }
  if (k < 0) {
    runtime::warn_once("party:equip-slot", "party: equipment slot out of range in party_equip: " + std::to_string(k));
    return 0;
  }
  const int s = party_slot_of(id);
  if (s < 0) return 0;
  const BlockView inventory = field_context().inventory_block;
  int old = 0;
  if (k < kEquipmentSlots) {
    const BlockView stats = stats_of(s);
    old = stats.s16(equipment_offset(k));
    // The old item goes back first: when the inventory cannot take it, the member keeps it and nothing changes.
    if (old != 0 && inventory_add(inventory, old, 1, 1) == 0) return 0;
    stats.set_u16(equipment_offset(k), static_cast<std::uint16_t>(item));
  }
  if (item != 0) {
    const int index = inventory_find(inventory, item);
    if (index >= 0) inventory_take_at(inventory, index, 1);
  }
  return old;
}

int party_count_present() {
  int n = 0;
  for (int s = 0; s < kPartySlots; ++s) {
    if (present_word(word0(s))) ++n;
  }
  return n;
}

// Bit n stands for character id n: words 1 and 4 give 0b1001, whatever their slots.
std::uint32_t party_present_mask() {
  std::uint32_t mask = 0;
  for (int s = 0; s < kPartySlots; ++s) {
    const int w = word0(s);
    if (present_word(w)) mask |= 1u << (w - 1);
  }
  return mask;
}

std::uint32_t party_character_mask() {
  std::uint32_t mask = party_present_mask();
  // The list outlives party_restore_set_aside, so its entries count only while this flag is set.
  if (!field_flag(kBenchFlag)) return mask;
  const int n = set_aside_count();
  for (int i = 0; i < n; ++i) {
    const int id = (set_aside_entry(i) & kSetAsideIdMask) - 1;
    // An entry with low bits 0 gives id -1, which must not reach the shift.
    if (id >= 0 && id < kCharacterCount) mask |= 1u << id;
  }
  return mask;
}

std::uint32_t header_byte_sum(std::uint32_t n) {
  const BlockView header = field_context().header_block;
  std::uint32_t sum = 0;
  for (std::size_t i = kHeaderSumFirst; i <= kHeaderSumLast; ++i) sum += header.u8(i);
  // With n of 0 the plain sum is returned, which also avoids dividing by zero. The sum is at most
  // 288 * 255 = 73,440, so it cannot overflow.
  return n != 0 ? sum % n : sum;
}

}  // namespace kv::game::field
