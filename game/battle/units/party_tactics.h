// The party tactics AI: the three decision routines that drive the party members the player does not steer
// (fighters of AI classes 0..8, the healer of class 9, the attack casters of classes 10..12) and their helpers.
// A routine only writes the member's next order (`order` 1 attack, 2 or 3 killer move of order slot 0 or 1,
// 4 spell), its target, its keep distance and spell, its spell claim, or sends it walking; the member control
// carries the order out on the following frames. Every random draw is taken in the documented order and only
// when the conditions before it hold: the shared generator's sequence depends on it.
#pragma once

#include <array>
#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// MemberStats byte of the player's tactics setting (0 attack the nearest, 1 guard allies, 2 careful, 3 spread,
/// 4 keep away, 5 stand by).
inline constexpr std::size_t kMemberTactics = 56;

/// Start values of the nearest searches: enemies 40000.0, allies 99999.0 (point_distance units).
inline constexpr std::int32_t kNearestEnemyStart = 0x9C40000;
inline constexpr std::int32_t kNearestAllyStart = 0x1869F000;

/// A heal or support spell chosen for a target; spell 0 means nothing was chosen.
struct SpellChoice {
  Unit* target = nullptr;
  std::int32_t spell = 0;
};

/// Fighters (AI classes 0..8): prologue, gate draw (above 3072 returns), a target by the setting, then the
/// killer-move set or the normal attack.
void ai_tactics_a(PartyUnit* member);
/// The healer (class 9): prologue, gate draw (above 4096 returns), heal, support or attack spell by the setting,
/// else keep away.
void ai_tactics_b(PartyUnit* member);
/// Attack casters (classes 10..12): prologue, a gate by the share of enemies in action, heal or support spells,
/// then an attack spell or keep away by the setting.
void ai_tactics_c(PartyUnit* member);

/// The tactics setting in force: MemberStats byte 56, read as 0 under the scripted-battle mode or flag test
/// (3, 0x2000); 0 without a member record.
std::int32_t tactics_setting(PartyUnit& member);
/// The four party slots ordered for support, highest priority first (out of action 0, itself 8, else the mean
/// of the two relationship bytes of the game header).
std::array<std::int32_t, 4> rank_allies(const PartyUnit& member);
/// While the leader's order failed: the member nearest to the leader's target walks aside (radius 320); the
/// flag is cleared. True when this member acted.
bool step_aside_for_leader(PartyUnit& member);
/// The nearest enemy in action that the member can reach (not `excluded`), made its target; null when none
/// (the target is then left at the last enemy tried). With `skip_taken` the enemies that a member in action of
/// state above 8 targets are skipped.
Unit* nearest_reachable_enemy(PartyUnit& member, Unit* excluded, bool skip_taken = false);
/// Keep or choose: keeps a set target in action when a draw (masked 0x7FFF) is at most 21999, else the nearest
/// reachable enemy (reach = attack reach first). The target or null.
Unit* keep_or_choose_target(PartyUnit& member);
/// Spread choice: the nearest reachable enemy no busy member targets, else any nearest reachable one; null when
/// none.
Unit* spread_target(PartyUnit& member);
/// The enemy near a weak ally (any non-fighter ally, or a fighter under a quarter of its HP) that is within
/// 0x1E0000 of it (less this member's body radius); it becomes the target. Null when none; an ally with no
/// enemy in action near it is skipped.
Unit* protect_ally_target(PartyUnit& member);
/// The first enemy in action closer than 0x200000 (less the body radius) sends the member walking away to a
/// random point (radius 768, at least that distance).
void keep_away(PartyUnit& member);
/// -1 no target, 2 normal attack, 0 killer moves of order slot 0 (slots 0 then 2), 1 of order slot 1 (slots
/// 1 then 3); mode 0 careless, 1 careful (with the random tail).
std::int32_t choose_killer_set(PartyUnit& member, Unit* target, std::int32_t mode);
/// A heal or cure spell for the neediest ally (strict: HP at most half, else at most two thirds); nothing while
/// the busy or claim timer runs.
SpellChoice choose_heal_spell(PartyUnit& member, bool strict);
/// A support spell on an ally or a weakening spell on a random enemy in action; nothing while the busy or
/// claim timer runs. Clears the member's claim first.
SpellChoice choose_support_spell(PartyUnit& member);
/// The attack spell of the member's list judged best against the target (threshold: percent of its HP the
/// estimate should reach); the spell id - 1, or -1 when none.
std::int32_t choose_attack_spell(PartyUnit& member, Unit* target, std::int32_t threshold);

}  // namespace kv::game::battle
