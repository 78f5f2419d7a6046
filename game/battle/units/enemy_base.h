// The behaviour every enemy inherits from EnemyUnit: the per-frame state machine (EnemyUnit::common_update),
// the base AI (think), the start of an action, the attack slots with their contact hits, walking, the hit
// reaction, the knock-out fade and the target-search helpers the enemy kinds call directly. The bodies of
// the EnemyUnit slots live in enemy_base.cpp; the class is declared in battle_objects.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "game/battle/core/battle_objects.h"
#include "game/battle/core/globals_reads.h"     // battle_ticks
#include "game/battle/members/party_classes.h"  // battle_paused: a paused frame of an enemy only draws too
#include "game/battle/units/movement.h"         // kPushAwayFromAttacker
#include "game/battle/units/unit_shorthand.h"   // signed_frame

namespace kv::game::battle {

struct FrameRect;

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

/// Plays roster entry `entry`'s sound record (enemy_roster_record) as a clip (type 1) following `unit`; nothing
/// for an entry without a record (negative, past 15, empty or in no kept block).
void play_roster_record(const EnemyUnit& unit, int entry);
/// Slot 33 of the kinds that sound an action start: plays roster record `entry_by_kind[kind]` (play_roster_record;
/// -1 plays nothing); nothing for a kind outside the table.
void play_action_roster_record(const EnemyUnit& unit, std::int32_t kind, std::span<const int> entry_by_kind);

/// Ability key of the fast spell charge (slot 9, data_byte).
inline constexpr std::int32_t kFastChargeKey = 39;
/// Slot 9 of a kind with a fast spell charge: `charge` for kFastChargeKey, else 0.
constexpr std::int32_t fast_charge_byte(std::int32_t n, std::int32_t charge) {
  return n == kFastChargeKey ? charge : 0;
}

/// The sound whose handle is in counter C fades out (60 frames, delay 8) and is held quiet while paused.
void hold_action_sound(EnemyUnit& unit);
/// One frame of a stream of shots, unpaused only: from frame `first_frame` on, sound 45 starts once (its handle in
/// counter C) and `fire` runs once per two ticks (counter B); after `ticks` ticks (state_timer) the unit goes idle
/// and the answer is false (true otherwise, and while paused).
bool enemy_shot_stream(EnemyUnit& unit, std::int32_t first_frame, std::int32_t ticks, void (*fire)(EnemyUnit&));

/// Action kind `kind`, then slot 12 (begin_action).
void enemy_start_action(Unit& unit, std::uint8_t kind);
/// Back to idle: action kind 0, then slot 12 (begin_action).
void enemy_go_idle(Unit& unit);
/// The units and points of a contact blow (overlap_units, up to 8).
struct ContactBlow {
  std::array<Unit*, 8> hits{};
  std::array<Vec4, 8> points{};
  std::int32_t count = 0;  // units hit when the blow was dealt; 0 when none overlapped or hit_landed was set
  bool landed = false;     // apply_damage's answer
};
/// The contact blow with power 256 pushed away from the attacker, dealt (apply_damage) when party units overlap
/// the attack box and the unit's hit_landed is clear; no random draw of its own.
ContactBlow enemy_contact_blow(EnemyUnit& unit);
/// enemy_contact_blow: true when it dealt the blow.
bool enemy_contact_test(EnemyUnit& unit);

/// Four-byte entries a unit's animation tables may lie past its base table.
inline constexpr std::size_t kAnimTableReach = 256 * 4;
/// The unit's base animation table: its own animation block (own_sprite_data[0]) up to the end of the table in
/// use, when the table in use starts within kAnimTableReach bytes past that block (and, for a block the battle
/// keeps, ends inside it); else the table in use (empty without a sprite set).
std::span<const std::uint8_t> base_animation_table(const Unit& unit);

/// The unit's animation table in use becomes its base table (base_animation_table) from entry `entries` on;
/// false, leaving the table as it is, when that lies past the table's bytes or the unit has no sprite set.
bool use_animation_table_from(Unit& unit, std::size_t entries);

/// A new afterimage of `source` (count, colour, mode 1) kept in the unit's `afterimage` field, which the task
/// clears when it ends; the field is null when no task could be made.
void start_unit_afterimage(Unit& unit, BObj* source, std::int32_t count, std::uint32_t colour);
/// start_unit_afterimage of the unit itself, only while its `afterimage` field is null.
void keep_unit_afterimage(Unit& unit, std::int32_t count, std::uint32_t colour);
/// The unit's afterimage is told to finish and forgotten (it no longer clears the unit's field when it ends).
void drop_unit_afterimage(Unit& unit);

/// One kind's floor wave: each segment (a kind-51 shot) makes its successor once old enough and hits once.
struct WaveRow {
  void (*step)(Shot*);             // the kind's step (the successor's callback)
  std::uint16_t anim;              // animation played once (loop_limit 1)
  std::int8_t depth_bias;          // set every frame; -1 leaves it as it is
  std::int32_t shadow;             // draw_with_shadow size
  std::uint32_t shadow_colour;     // draw_with_shadow colour
  std::int32_t ahead;              // the successor lies `ahead` x velocity further on (x and z)
  bool stop_when_faded;            // a segment its fade just released ends its frame there
  bool carry_work2_aux;            // the successor also takes work2 and aux
  bool mark_hit;                   // a hit sets hit_landed (so later segments hit no more)
};
/// A frame of a wave segment after `row`: drawn (released when its animation ends), then, unpaused, faded; made
/// its successor once (work3) when it has hit nothing, still grows (work1 0) and is 4 ticks old (work0); grows
/// until it leaves the stage (work1 1), stands on the floor below and hits (256, once) while hit_landed is 0.
/// No random draw.
void enemy_wave_step(Shot* segment, const WaveRow& row);

/// One band of a pillar round the shot: eight quads (draw_effect_mesh, n 1) of a ring of radius work2 at angles
/// work0 + 512 j, from level `bottom` up to level `top`, textured with `rect`, colour word `colour`, the shot's
/// depth bias. No random draw.
void draw_pillar_band(const Shot& s, const FrameRect& rect, std::uint32_t colour, std::int32_t bottom,
                      std::int32_t top);
/// A pillar's fade for one unpaused frame: tint kind 2 at 128 - work1, work1 grows 4 a tick; past 128 the shot is
/// released (false); else work0 turns 20 a tick (true).
bool pillar_fade(Shot& s);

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
