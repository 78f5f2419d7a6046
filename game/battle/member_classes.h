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

// Character 12's killer-move shots: the per-frame behaviours of its kind-51 shots (member_minari.cpp).
void minari_line_shot(Shot* shot);    ///< move 5: straight shot, 24 ticks
void minari_spread_shot(Shot* shot);  ///< move 6: fanned shot with an afterimage, fades after 48 ticks
void minari_fall_shot(Shot* shot);    ///< move 7: shot falling on the target, bursting on the floor
void minari_fan_shot(Shot* shot);     ///< move 3: shot with a ribbon trail, fades after 20 ticks
void minari_stream_shot(Shot* shot);  ///< move 4 (levels 0, 1): stream shot, one animation long
void minari_drop_shot(Shot* shot);    ///< move 4 (level 2): shot dropped from above

}  // namespace kv::game::battle
