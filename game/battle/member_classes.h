// The creation functions of the twelve party character classes. Each class derives from PartyUnit in an unnamed
// namespace of its own file and is reached only through its creation function, which the party factory's
// character table names. A creation function that answers null leaves the character to the plain PartyUnit.
#pragma once

#include <memory>

#include "game/battle/battle_objects.h"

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

}  // namespace kv::game::battle
