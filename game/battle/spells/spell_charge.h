// Spell charging and casting of party members and enemies: costs, delays, release and cast.
//
// The unit side lives in battle_objects.h (Unit::begin_spell_charge, Unit::spell_cast_step,
// Unit::spell_charge_effects, PartyUnit::can_act_for_spell, PartyUnit::finish_action, PartyUnit::wait_pose and
// PartyUnit::cast as the charge and cast waits, EnemyUnit::finish_action, EnemyUnit::cast_wait,
// EnemyUnit::choose_spell); their bodies are in spell_charge.cpp. This header holds the spell tables and the
// free operations.
#pragma once

#include <cstdint>

namespace kv::game::battle {

class Unit;
class PartyUnit;
class EnemyUnit;

// ---- Spell tables of the battle program image (one byte per spell id 0..71; 0 when unmapped) ----

/// MP cost byte of the spell (0x8006B053 + spell).
std::int32_t spell_cost_byte(std::int32_t spell);
/// Charge delay in frames (0x8006B09B + spell).
std::int32_t spell_delay_byte(std::int32_t spell);
/// Non-zero when the spell is aimed at the caster's own side (0x8006B0E3 + spell).
std::int32_t spell_ally_byte(std::int32_t spell);
/// 1 when the spell's data comes through the spell-data cache (0x8006B12B + spell).
std::int32_t spell_data_byte(std::int32_t spell);
/// Element of the spell: charge effect colours and clash family (0x8006B173 + spell).
std::int32_t spell_element_byte(std::int32_t spell);
/// Cast kind handed to start_spell_cast, 0 for none (0x8007002F + spell).
std::int32_t spell_kind_byte(std::int32_t spell);

/// Console address of the spell list of the member's caster class 9..12 (0x8006B1B8, 0x8006B1D0, 0x8006B1E4,
/// 0x8006B1FC); 0 for other classes or no member.
std::uint32_t spell_list(const PartyUnit* member);
/// Length byte of the spell list of the member's caster class (0x8006B1AB + class); 0 for other classes.
std::int32_t spell_list_length(const PartyUnit* member);
/// The cost byte at 0x8006B054 + id scaled by PartyUnit::scale_by_flags (callers pass the spell id minus 1).
std::int32_t spell_mp_cost(PartyUnit* member, std::int32_t id);
/// True when the spell is in the member's list at a learned position (record byte 60 + i above 0, signed) and
/// the MP covers spell_mp_cost(spell - 1).
bool has_affordable_spell(PartyUnit* member, std::int32_t spell);

// ---- Charging and casting ----

/// The per-frame step of an enemy in state 14: charging pose, draw, charge delay counted down.
void enemy_charge_step(EnemyUnit* enemy);
/// Casts the spell: pays the MP and starts its shot effect or a SpellCast with the cached data; nothing for a
/// spell above 71 or no caster.
void cast_spell(std::int32_t spell, Unit* caster, Unit* target, std::int32_t power);
/// spell_target = target; for the controlled member the camera turns from the caster to the target.
void spell_camera_to_target(Unit* caster, Unit* target);
// last_enemy_spell (set by every enemy cast): spells/spell_test_hooks.h

}  // namespace kv::game::battle
