// The party as the script VM and the Archipelago logic change it: the eight slots of member status and stats
// records (handoff blocks 3 and 4), the set-aside list in the script globals, equipment, and the game header
// sum. Ids are 0-based character ids (0-11); a slot's status word 0 holds id + 1, its negative while set aside.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/field/party/party_records.h"

namespace kv::game::field {

/// The slot 0-7 whose status word 0 is id + 1 (set-aside slots do not count), or -1.
int party_slot_of(int id);
/// HP and status byte of the slot holding id, present or set aside; 0 and 0 when none.
void party_member_hp_status(int id, std::int32_t& hp, int& status);
/// Every present member: status bit 0 cleared, HP = maximum HP.
void party_restore_hp();
/// Every present member: MP = maximum MP.
void party_restore_mp();
/// Sets aside the present member id (a front slot gets the voice refresh).
void party_remove_character(int id);
/// Brings id into the party: back from set-aside, or into the first empty (or set-aside) slot.
void party_add_character(int id);
/// Exchanges two slots' status and stats records; front slots get the voice refresh.
void party_swap_slots(int a, int b);
/// Swaps the slots of characters a and b (present or set aside) when both are found.
void party_swap_character_slots(int a, int b);
/// Sets aside every member but the lead, recording them in the set-aside list; the lead goes to slot 0.
void party_set_aside_all_but_lead();
/// Brings the set-aside list's members back into their recorded slots.
void party_restore_set_aside();
/// 1 when any present member has `item` in an equipment slot.
int party_has_equipped(int item);
/// Equipment slot k (0-6) of the present member id; 0 otherwise.
int party_member_equipment(int id, int k);
/// Takes `item` off every equipment slot of the present member id and puts each back into the inventory; a
/// slot whose item the inventory cannot take stays equipped.
void party_unequip_item(int id, int item);
/// Equips `item` in slot k of the present member id: the old item goes back to the inventory and one of the
/// new is taken from it. The old item (0 for k > 6 or an absent member). When the inventory cannot take the
/// old item back, nothing changes and the result is 0.
int party_equip(int id, int k, int item);
/// Slots whose status word 0 is 1-12.
int party_count_present();
/// Bit id for each present member.
std::uint32_t party_present_mask();
/// party_present_mask plus, while flag bit 2 is set, the ids of the set-aside list.
std::uint32_t party_character_mask();
/// The sum of the game header's bytes 88 to 375, modulo n when n is not 0.
std::uint32_t header_byte_sum(std::uint32_t n);

}  // namespace kv::game::field
