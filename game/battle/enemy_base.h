// The behaviour every enemy inherits from EnemyUnit: the per-frame state machine (EnemyUnit::common_update),
// the base AI (think), the start of an action, the attack slots with their contact hits, walking, the hit
// reaction, the knock-out fade and the target-search helpers the enemy kinds call directly. The bodies of
// the EnemyUnit slots live in enemy_base.cpp; the class is declared in battle_objects.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "game/battle/battle_objects.h"
#include "game/battle/movement.h"  // kPushAwayFromAttacker
#include "game/battle/party_classes.h"  // battle_paused: a paused frame of an enemy only draws too

namespace kv::game::battle {

/// Enemy states run by EnemyUnit::common_update.
inline constexpr std::uint8_t kEnemyIdle = 0;
inline constexpr std::uint8_t kEnemyWalk = 1;
inline constexpr std::uint8_t kEnemySlide = 2;
inline constexpr std::uint8_t kEnemyKnockback = 3;  // and 4
inline constexpr std::uint8_t kEnemyFade = 5;
inline constexpr std::uint8_t kEnemyKnockedOut = 6;
inline constexpr std::uint8_t kEnemyAttack1 = 9;  // attacks 2..5 are 10..13
inline constexpr std::uint8_t kEnemyCharge = 14;
inline constexpr std::uint8_t kEnemyCast = 15;

/// AI odds branches (EnemyUnit::ai_odds, chances out of 1,024).
inline constexpr int kOddsTarget = 0;
inline constexpr int kOddsSpell = 1;
inline constexpr int kOddsCounter = 2;
inline constexpr int kOddsSight = 3;
inline constexpr int kOddsWander = 4;

/// The battle globals' forced target; else the first party unit in action with flag test (3, 0x800); else
/// null.
Unit* party_target_flagged();

// ---- Helpers the enemy kinds share ----

/// The ticks this frame advances (the battle globals' `ticks`).
std::int32_t battle_ticks();
/// The object's frame index as the signed byte the actions count with (0xFF, "no frame yet", is -1).
int signed_frame(const BObj& object);

/// Plays roster entry `entry`'s sound record (enemy_roster_record) as a clip (type 1) following `unit`; nothing
/// for an entry without a record (negative, past 15, empty or in no kept block).
void play_roster_record(const EnemyUnit& unit, int entry);
/// Slot 33 of the kinds that sound an action start: plays roster record `entry_by_kind[kind]` (play_roster_record;
/// -1 plays nothing); nothing for a kind outside the table.
void play_action_roster_record(const EnemyUnit& unit, std::int32_t kind, std::span<const int> entry_by_kind);

/// Back to idle: action kind 0, then slot 12 (begin_action).
void enemy_go_idle(Unit& unit);
/// The contact test with power 256 pushed away from the attacker: true when it found party units with the
/// hit-done flag clear and so dealt the blow (apply_damage); no random draw of its own.
bool enemy_contact_test(EnemyUnit& unit);

/// Four-byte entries a unit's animation tables may lie past its base table.
inline constexpr std::size_t kAnimTableReach = 256 * 4;
/// The unit's base animation table: its own animation block (own_sprite_data[0]) up to the end of the table in
/// use, when the table in use starts within kAnimTableReach bytes past that block; else the table in use (empty
/// without a sprite set).
std::span<const std::uint8_t> base_animation_table(const Unit& unit);

/// A new afterimage of `source` (count, colour, mode 1) kept in the unit's `afterimage` field, which the task
/// clears when it ends; the field is null when no task could be made.
void start_unit_afterimage(Unit& unit, BObj* source, std::int32_t count, std::uint32_t colour);
/// start_unit_afterimage of the unit itself, only while its `afterimage` field is null.
void keep_unit_afterimage(Unit& unit, std::int32_t count, std::uint32_t colour);
/// The unit's afterimage is told to finish and forgotten (it no longer clears the unit's field when it ends).
void drop_unit_afterimage(Unit& unit);

/// Doubles the in-force attack (stats s16 at 46) of the unit's stats record for its own lifetime; nothing for a
/// unit without stats.
class DoubledAttack {
 public:
  explicit DoubledAttack(Unit& unit);
  ~DoubledAttack();
  DoubledAttack(const DoubledAttack&) = delete;
  DoubledAttack& operator=(const DoubledAttack&) = delete;

 private:
  UnitStats* stats_;
  std::int16_t saved_ = 0;
};

}  // namespace kv::game::battle
