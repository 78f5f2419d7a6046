/*
 * Answers null for character 10, which has no class here.
 */
#include "game/battle/member_classes.h"

namespace kv::game::battle {

std::unique_ptr<PartyUnit> create_halric_unit() { return nullptr; }

}  // namespace kv::game::battle
