// The creation functions of the twelve party character classes. Each class derives from PartyUnit in an unnamed
// namespace of its own file and is reached only through its creation function, which the party factory's
// character table names. A creation function that answers null leaves the character to the plain PartyUnit.
#pragma once

#include <memory>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

std::unique_ptr<PartyUnit> create_taven_unit();    // character 1
std::unique_ptr<PartyUnit> create_mirra_unit();    // character 2
std::unique_ptr<PartyUnit> create_soline_unit();   // character 3
std::unique_ptr<PartyUnit> create_dufrey_unit();   // character 4
std::unique_ptr<PartyUnit> create_kaelor_unit();   // character 5
std::unique_ptr<PartyUnit> create_quenna_unit();   // character 6
std::unique_ptr<PartyUnit> create_brannoc_unit();  // character 7
std::unique_ptr<PartyUnit> create_orrin_unit();    // character 8
std::unique_ptr<PartyUnit> create_velda_unit();    // character 9
std::unique_ptr<PartyUnit> create_halric_unit();   // character 10
std::unique_ptr<PartyUnit> create_elwyn_unit();    // character 11
std::unique_ptr<PartyUnit> create_minari_unit();   // character 12

// Character 12's killer-move shots: the per-frame behaviours of its kind-51 shots (member_minari.cpp).
void minari_line_shot(Shot* shot);    ///< move 5: straight shot, 24 ticks
void minari_spread_shot(Shot* shot);  ///< move 6: fanned shot with an afterimage, fades after 48 ticks
void minari_fall_shot(Shot* shot);    ///< move 7: shot falling on the target, bursting on the floor
void minari_fan_shot(Shot* shot);     ///< move 3: shot with a ribbon trail, fades after 20 ticks
void minari_stream_shot(Shot* shot);  ///< move 4 (levels 0, 1): stream shot, one animation long
void minari_drop_shot(Shot* shot);    ///< move 4 (level 2): shot dropped from above

// The per-frame behaviours of the Taven class's shots (member_taven.cpp).
void taven_wave_shot(Shot* shot);
void taven_rising_wave_shot(Shot* shot);
void taven_pillar_shot(Shot* shot);
void taven_blade_shot(Shot* shot);
void taven_spinner_shot(Shot* shot);
void taven_spark_shot(Shot* shot);
void taven_energy_ball_shot(Shot* shot);

// The per-frame behaviours of the Dufrey class's shots (member_dufrey.cpp).
void dufrey_arrow_shot(Shot* shot);
void dufrey_bomb_shot(Shot* shot);
void dufrey_flask_shot(Shot* shot);
void dufrey_firebomb_shot(Shot* shot);
void dufrey_bolt_shot(Shot* shot);
void dufrey_crow_shot(Shot* shot);
void dufrey_whirlwind_shot(Shot* shot);
void dufrey_debris_shot(Shot* shot);
void dufrey_flash_shot(Shot* shot);

// The per-frame behaviours of the Kaelor class's shots (member_kaelor.cpp).
void kaelor_rift_shot(Shot* shot);
void kaelor_orb_shot(Shot* shot);
void kaelor_wave_shot(Shot* shot);
void kaelor_slash_shot(Shot* shot);
void kaelor_bolt_shot(Shot* shot);
void kaelor_spark_shot(Shot* shot);
void kaelor_blade_shot(Shot* shot);
void kaelor_field_shot(Shot* shot);

// The per-frame behaviours of the Quenna class's shots (member_quenna.cpp).
void quenna_pulse_shot(Shot* shot);
void quenna_flash_shot(Shot* shot);
void quenna_throw_shot(Shot* shot);
void quenna_beam_carrier(Shot* shot);
void quenna_beam_shot(Shot* shot);
void quenna_hop_shot(Shot* shot);
void quenna_bomb_shot(Shot* shot);
void quenna_ring_shot(Shot* shot);

// The per-frame behaviours of the Velda class's shots (member_velda.cpp).
void velda_spell_shot(Shot* shot);
void velda_tube_shot(Shot* shot);
void velda_seal_shot(Shot* shot);
void velda_homing_shot(Shot* shot);
void velda_arc_shot(Shot* shot);
void velda_burst_shot(Shot* shot);
void velda_ring_shot(Shot* shot);
void velda_orbit_shot(Shot* shot);
void velda_drop_shot(Shot* shot);
void velda_lure_shot(Shot* shot);
void velda_split_shot(Shot* shot);
void velda_split_child(Shot* shot);
void velda_doom_carrier(Shot* shot);
void velda_doom_shot(Shot* shot);
void velda_cone_shot(Shot* shot);

// The per-frame behaviours of the Halric class's shots (member_halric.cpp).
void halric_lash_shot(Shot* shot);
void halric_wave_shot(Shot* shot);
void halric_sphere_shot(Shot* shot);
void halric_beam_shot(Shot* shot);
void halric_bolt_shot(Shot* shot);

/// The party member that owns a shot; null when the owner is an enemy or missing.
inline PartyUnit* owner_member(const Shot* shot) { return dynamic_cast<PartyUnit*>(shot->owner); }

}  // namespace kv::game::battle
