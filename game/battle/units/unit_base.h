// The operations every combatant shares: the out-of-fight test with its placeholder unit, the stage wall,
// collision queries, the ground offset hook, the owned enemy list with its kind blocks and extra data entries.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Test-move flags of Collider::test_move.
inline constexpr std::uint32_t kMoveParty = 0x1;    // test the party units (slots 0-3)
inline constexpr std::uint32_t kMoveEnemies = 0x2;  // test the enemy units (slots 4-11)
inline constexpr std::uint32_t kMoveVolumes = 0x4;  // test the stage obstacle volumes of non-zero kind
inline constexpr std::uint32_t kMoveNoEdges = 0x8;  // ignore the stage edges
/// The test of every unit of both sides and the obstacle volumes.
inline constexpr std::uint32_t kMoveAll = kMoveParty | kMoveEnemies | kMoveVolumes;

/// UnitStats byte offsets named by the unit base and the enemy set-up.
inline constexpr std::size_t kStatsType = 0;            // u16 monster type or character id
inline constexpr std::size_t kStatsCasterClass = 3;     // u8 caster class: picks the spell list a member casts from
inline constexpr std::size_t kStatsResist = 4;          // 10 element resistances, then 2 evasion values
inline constexpr std::size_t kStatsRecordWord8 = 16;    // s32 enemy record word at 8
inline constexpr std::size_t kStatsHpBase = 20;         // s32 x3: base maximum, maximum, current
inline constexpr std::size_t kStatsMpBase = 32;         // u16 x3
inline constexpr std::size_t kStatsRecordValue36 = 38;  // u16 enemy record value at 36
inline constexpr std::size_t kStatsSpellPowerRecord = 38;  // s16 (enemies) the spell power of a cast
inline constexpr std::size_t kStatsAttack = 42;         // u16 x3: as loaded, base, in force
inline constexpr std::size_t kStatsDefence = 48;
inline constexpr std::size_t kStatsEvasion = 54;
inline constexpr std::size_t kStatsAccuracy = 60;
inline constexpr std::size_t kStatsSpellPower = 66;
inline constexpr std::size_t kStatsLuck = 72;
inline constexpr std::size_t kStatsKnockback = 82;
inline constexpr std::size_t kStatsWeight = 88;
inline constexpr std::size_t kStatsCritical = 90;
inline constexpr std::size_t kStatsElementBits = 92;

/// Bytes of one unit's status record in the status block (a UnitStats).
inline constexpr std::size_t kStatusRecordBytes = 96;

/// Status byte bits that put a unit out of action (knocked out, two status conditions).
inline constexpr std::uint8_t kStatusOutMask = 0x07;

/// The placeholder that stands for a missing unit, built on first use and kept until process exit: a default
/// Unit with slot 2, shadow_scale 0, shadow_size 0, is_enemy 0, active 0 and its own zeroed stats record.
Unit* null_unit();

/// The object that stands for stage edges and obstacle volumes in collision answers; built once, kept until
/// process exit (a Unit, so callers read it like any other answer; its stats record stays zero).
Unit* stage_wall();

/// How many of the eight are present, not the placeholder, not out (status bits 0-2), not removed and in a
/// state other than 5 (down) and 6 (knocked out).
int count_fighting_units(const std::array<Unit*, 8>& units);

/// Whether the unit's horizontal box (x +- half_width, z) lies inside the stage area with the edge margins of
/// Collider::test_move and overlaps no other unit (not out) and no obstacle volume of non-zero kind.
bool unit_place_is_clear(const Unit& unit);

/// Applies the global sprite tint override to a party unit: 2 gives tint_kind 0, 1 gives tint_kind 2 with the
/// override's grey level.
void party_unit_update(Unit* unit);

/// The ground offset hook: (x, 0, z) in whole world units -> height offset in 1/4096 units; null when none.
using GroundOffsetHook = std::int32_t (*)(std::int32_t x, std::int32_t y, std::int32_t z);
/// Installs (or with null removes) the ground offset hook that Unit::project_shaken applies.
void set_ground_offset_hook(GroundOffsetHook hook);
/// The installed ground offset hook, or null.
GroundOffsetHook ground_offset_hook();

/// Takes ownership of an enemy-side unit (enemy kinds that spawn further units use it); returns the unit.
Unit* enemy_units_append(std::unique_ptr<Unit> unit);

/// Takes ownership of an unpacked sprite-kind block for the rest of the battle; returns its bytes.
const std::vector<std::uint8_t>* enemy_kind_block_keep(std::vector<std::uint8_t> block);

/// Appends an extra data block to the 16 extra data entries; false when all 16 are taken.
bool enemy_roster_append(const std::uint8_t* block);

/// Destroys every owned enemy unit (taking it off the task table and out of the globals' enemy slots first),
/// frees the owned kind blocks, empties both lists and clears the 16 extra data entries.
void enemy_units_clear();

/// The number of owned enemy units.
std::size_t enemy_units_owned();

/// Extra data block n; null for n outside 0..15 or an empty entry.
const std::uint8_t* enemy_roster_entry(int n);

/// Extra data block n as the bytes from its start to the end of the kept kind block that holds it (a sound
/// record is played from these bounds); empty for n outside 0..15, an empty entry or one in no kept block.
std::span<const std::uint8_t> enemy_roster_record(int n);

/// The bytes from `at` to the end of the kept kind block that holds it; empty when no kept block holds it.
std::span<const std::uint8_t> enemy_kept_bytes_from(const std::uint8_t* at);

}  // namespace kv::game::battle
