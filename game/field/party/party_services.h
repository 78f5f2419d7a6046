// The party member services: the twelve characters' starting data with their talent roll, party slot
// initialisation, moving a character into another slot, and the map script's special commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "game/field/party/party_records.h"

namespace kv::game::field {

/// Console addresses of the field program image's party tables.
inline constexpr std::uint32_t kDefaultNames = 0x8007B6DCu;  // 8 bytes per character, character 1 first
inline constexpr std::size_t kDefaultNameBytes = 8;
/// A talent row: ten pairs of u16 bit mask and u16 chance in percent.
inline constexpr int kTalentPairs = 10;
inline constexpr std::size_t kTalentRowBytes = 40;
/// The field overlay image (file 3101, based at 0x8007E000): the hero's name and twelve names of 8 bytes.
inline constexpr std::int32_t kFieldOverlayFile = 3101;
inline constexpr std::uint32_t kFieldOverlayBase = 0x8007E000u;
inline constexpr std::uint32_t kOverlayHeroName = 0x8008EC40u;
inline constexpr std::uint32_t kOverlayNames = 0x8008EC48u;

/// The tournament and skill-prize hooks of the Archipelago logic; each does nothing (false) while unset.
struct PartyApHooks {
  /// Keeps a copy of the slot's status record (which 0) or stats record (which 1) of character 5.
  void (*tournament_keep)(int slot, int which) = nullptr;
  /// Restores a kept copy once the tournament is over.
  void (*tournament_over)(int slot) = nullptr;
  /// True when the seed makes the skill-46 prize a location check (the hook sends it).
  bool (*skillsanity_trial_prize)() = nullptr;
};
/// The installed hooks (all unset until the Archipelago logic installs them).
PartyApHooks& party_ap_hooks();

/// Writes character id's (1-12) starting data into the two records: the status values, the stats values, the
/// rolled talents and the default name. Without the field program image nothing is written (one-time report);
/// other ids write nothing.
void character_starting_data(MemberStatus status, MemberStats stats, int id);
/// Rolls the talent bits (stats u32 at 32) from a row of ten (mask, chance) pairs: 100 drawn swaps of the
/// order, a sure pair moved to the front, then each pair taken when rng_below (100) is below its chance, at most
/// four. A row shorter than 40 bytes leaves the bits 0 and draws nothing.
void roll_talents(MemberStats stats, std::span<const std::uint8_t> row);
/// Zeroes both records, writes the starting data and sets status word 0 to the low 8 bits of id.
void party_member_init(MemberStatus status, MemberStats stats, int id);
/// Swaps the records of the first slot holding character + 1 (as a magnitude) with target slot 0-7, releasing
/// the front slots' voices and switching the party voice banks off. Nothing when the character is not found,
/// is already there, the target is outside 0-7 or a party block is missing.
void move_character_to_slot(int character, int slot);
/// Runs special command `code` (0-19) of the map script; nothing without the leader record.
void run_special_command(int code);

/// The hooks back to unset (tests).
void party_services_reset_for_tests();

}  // namespace kv::game::field
