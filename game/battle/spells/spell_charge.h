// Spell charging and casting of party members and enemies: costs, delays, release and cast.
#pragma once

#include <cstdint>

namespace kv::game::battle {

}  // namespace kv::game::battle
