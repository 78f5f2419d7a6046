// The party blocks every new game starts from: the game header, the member status and stats records and the
// inventory, made fresh in the handoff store, with the hero's start values and rolled talents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"

namespace kv::game::title {

// ---- Game header bytes written here ----
/// Eight u16 button masks: confirm, cancel, then the other action and shoulder buttons.
inline constexpr std::size_t kHeaderButtonMasks = 0;
/// Four window background colours of four bytes each.
inline constexpr std::size_t kHeaderWindowColours = 48;
inline constexpr std::size_t kHeaderByte64 = 64;
/// The hero: 0 hero 1, 1 hero 2.
inline constexpr std::size_t kHeaderHero = 69;
/// Vibration: 1 on, 0 off.
inline constexpr std::size_t kHeaderVibration = 70;
/// The two 12 x 12 tables indexed by character id (1-12): byte base + 12 * row id + column id.
inline constexpr std::size_t kHeaderPairTableA = 75;
inline constexpr std::size_t kHeaderPairTableB = 219;
inline constexpr std::size_t kPairTableSide = 12;

// ---- Member records ----
/// Stats record: talent bits (u32) and the name.
inline constexpr std::size_t kStatsTalents = 32;
inline constexpr std::size_t kStatsName = 36;

// ---- Inventory ----
inline constexpr std::size_t kInventoryEntries = 1024;
inline constexpr std::size_t kInventoryCheckBytes = 2084;

// ---- Title program tables (North American console addresses) ----
inline constexpr std::uint32_t kCharacterListAddress = 0x8004E32Cu;  // 12 character ids
inline constexpr std::uint32_t kPairTableAAddress = 0x8004E338u;     // 144 bytes in list order
inline constexpr std::uint32_t kPairTableBAddress = 0x8004E3C8u;
inline constexpr std::uint32_t kHero1NameAddress = 0x80063110u;
inline constexpr std::size_t kHero1NameSize = 7;
inline constexpr std::uint32_t kHero2NameAddress = 0x80063118u;
inline constexpr std::size_t kHero2NameSize = 5;
inline constexpr std::uint32_t kHero1TalentsAddress = 0x80063170u;
inline constexpr std::uint32_t kHero2TalentsAddress = 0x80063198u;
/// A talent table: ten entries of u16 talent bits and u16 chance in percent.
inline constexpr std::size_t kTalentEntries = 10;
inline constexpr std::size_t kTalentTableSize = kTalentEntries * 4;

using MemberStatusRecord = std::span<std::uint8_t, kMemberStatusSize>;
using MemberStatsRecord = std::span<std::uint8_t, kMemberStatsSize>;

/// Party slot `slot` (0-7) of the status and stats blocks.
[[nodiscard]] MemberStatusRecord member_status(MemberStatusBlock& block, int slot);
[[nodiscard]] MemberStatsRecord member_stats(MemberStatsBlock& block, int slot);

/// new_game_blocks into the context's handoff store, the header in the title context, then the header's two
/// 12 x 12 tables from the title program's character list and tables. A missing table leaves those header
/// bytes 0; a list entry outside 1-12 (reported once) has its row and column skipped.
void new_game_start(GameContext& context);

/// Makes the game header, status, stats and inventory blocks (ids 2, 3, 4, 6) in an order shuffled with the
/// random generator, each zero-filled with its start values and stored owned (a game over frees it), then
/// hero_start_data for slot 0 with hero 1. A block of the same id stored owned before is freed first. The
/// inventory's 1,024 empty entries get check bytes with one drawn salt each, in entry order.
void new_game_blocks(HandoffStore& store);

/// Zero-fills both records and writes the start values of hero 1 or 2, with the name and rolled talents from
/// the title program's tables (skipped when missing). Hero 0 leaves both zero; any other number is reported
/// once ("party_slot_init: character not ported") and stored in status word 0.
void hero_start_data(MemberStatusRecord status, MemberStatsRecord stats, int hero);

/// Rolls the talent bits (u32 at 32) from a talent table: the ten entries shuffled with 100 drawn swaps, a sure
/// (100 %) entry moved to the front, then each entry in order taken when a draw below 100 is below its
/// chance, up to four. A table shorter than ten entries leaves the bits 0 and draws nothing.
void party_talents_roll(MemberStatsRecord stats, std::span<const std::uint8_t> table);

}  // namespace kv::game::title
