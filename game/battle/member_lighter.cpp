/*
 * Characters 2, 3, 8 and 11 have no class here, so their creation functions all hand back null.
 */
#include "game/battle/member_classes.h"

namespace kv::game::battle {

std::unique_ptr<PartyUnit> create_mirra_unit() { return nullptr; }
std::unique_ptr<PartyUnit> create_soline_unit() { return nullptr; }
std::unique_ptr<PartyUnit> create_orrin_unit() { return nullptr; }
std::unique_ptr<PartyUnit> create_elwyn_unit() { return nullptr; }

}  // namespace kv::game::battle
