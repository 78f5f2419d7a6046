// Full-screen colour fades of the battle.
#pragma once

#include <cstdint>

namespace kv::game::battle {

}  // namespace kv::game::battle
