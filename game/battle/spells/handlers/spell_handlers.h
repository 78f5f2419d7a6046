// The native spell handlers: one function per row of the spell handler table, each taking the place of one of
// the console game's spell code modules. Each file handlers_<names>.cpp holds the handlers it is named after.
#pragma once

#include "game/battle/spells/spell_cast.h"

namespace kv::game::battle::spell_handlers {

void anti(SpellCast* cast);  // handlers_anti_neutral_bless.cpp
void neutral(SpellCast* cast);  // handlers_anti_neutral_bless.cpp
void bless(SpellCast* cast);  // handlers_anti_neutral_bless.cpp
void deep_freeze(SpellCast* cast);  // handlers_deep_freeze_tidecall.cpp
void tidecall(SpellCast* cast);  // handlers_deep_freeze_tidecall.cpp
void mind_blast(SpellCast* cast);  // handlers_mind_blast_spicule.cpp
void spicule(SpellCast* cast);  // handlers_mind_blast_spicule.cpp
void wind_of_destruction(SpellCast* cast);  // handlers_wind_of_destruction.cpp
void star_flare(SpellCast* cast);  // handlers_star_flare_daemons_gate.cpp
void daemons_gate(SpellCast* cast);  // handlers_star_flare_daemons_gate.cpp
void foehn(SpellCast* cast);  // handlers_foehn_starlight.cpp
void starlight(SpellCast* cast);  // handlers_foehn_starlight.cpp
void magnum_tornado(SpellCast* cast);  // handlers_magnum_tornado_cure_all.cpp
void cure_all(SpellCast* cast);  // handlers_magnum_tornado_cure_all.cpp
void black_saber(SpellCast* cast);  // handlers_black_saber.cpp
void earthquake(SpellCast* cast);  // handlers_earthquake_explode.cpp
void explode(SpellCast* cast);  // handlers_earthquake_explode.cpp
void fairy_light(SpellCast* cast);  // handlers_fairy_light_angel_feather.cpp
void angel_feather(SpellCast* cast);  // handlers_fairy_light_angel_feather.cpp
void dark_circle(SpellCast* cast);  // handlers_dark_circle_earth_grave.cpp
void earth_grave(SpellCast* cast);  // handlers_dark_circle_earth_grave.cpp
void energy_arrow(SpellCast* cast);  // handlers_energy_arrow_tetanus_wind_shadow_bolt.cpp
void tetanus_wind(SpellCast* cast);  // handlers_energy_arrow_tetanus_wind_shadow_bolt.cpp
void shadow_bolt(SpellCast* cast);  // handlers_energy_arrow_tetanus_wind_shadow_bolt.cpp
void dispel(SpellCast* cast);  // handlers_dispel_silence.cpp
void silence(SpellCast* cast);  // handlers_dispel_silence.cpp
void growth(SpellCast* cast);  // handlers_growth_protection.cpp
void protection(SpellCast* cast);  // handlers_growth_protection.cpp
void hallowed_verse(SpellCast* cast);  // handlers_hallowed_verse.cpp
void gremlin_lair(SpellCast* cast);  // handlers_gremlin_lair.cpp
void tractor_beam(SpellCast* cast);  // handlers_tractor_beam.cpp
void energy_net(SpellCast* cast);  // handlers_energy_net_deep_mist_forget.cpp
void deep_mist(SpellCast* cast);  // handlers_energy_net_deep_mist_forget.cpp
void forget(SpellCast* cast);  // handlers_energy_net_deep_mist_forget.cpp
void raise_dead(SpellCast* cast);  // handlers_raise_dead.cpp
void lunar_light(SpellCast* cast);  // handlers_lunar_light_extinction.cpp
void extinction(SpellCast* cast);  // handlers_lunar_light_extinction.cpp
void press(SpellCast* cast);  // handlers_press_sonic_saber.cpp
void sonic_saber(SpellCast* cast);  // handlers_press_sonic_saber.cpp
void meteor_swarm(SpellCast* cast);  // handlers_meteor_swarm.cpp
void eruption(SpellCast* cast);  // handlers_eruption.cpp
void polar_lattice(SpellCast* cast);  // handlers_polar_lattice_gravity_press.cpp
void gravity_press(SpellCast* cast);  // handlers_polar_lattice_gravity_press.cpp
void blood_sucker(SpellCast* cast);  // handlers_blood_sucker_fairy_heal.cpp
void fairy_heal(SpellCast* cast);  // handlers_blood_sucker_fairy_heal.cpp
void shadow_flare(SpellCast* cast);  // handlers_shadow_flare_light_cross.cpp
void light_cross(SpellCast* cast);  // handlers_shadow_flare_light_cross.cpp
void reflection(SpellCast* cast);  // handlers_reflection.cpp
void delay(SpellCast* cast);  // handlers_delay_haste.cpp
void haste(SpellCast* cast);  // handlers_delay_haste.cpp
void thunderstorm(SpellCast* cast);  // handlers_thunderstorm_thundercloud_acid_rain.cpp
void thundercloud(SpellCast* cast);  // handlers_thunderstorm_thundercloud_acid_rain.cpp
void acid_rain(SpellCast* cast);  // handlers_thunderstorm_thundercloud_acid_rain.cpp
void spell40(SpellCast* cast);  // handlers_spell40_curse.cpp
void curse(SpellCast* cast);  // handlers_spell40_curse.cpp

}  // namespace kv::game::battle::spell_handlers
