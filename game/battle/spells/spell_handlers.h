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

}  // namespace kv::game::battle::spell_handlers
