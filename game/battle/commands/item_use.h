// Battle item use: the effect kinds of the items.
#pragma once

#include <cstdint>

namespace kv::game::battle {

}  // namespace kv::game::battle
