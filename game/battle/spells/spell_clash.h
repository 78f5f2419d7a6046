// Spell clashes: two casters that release together cast together with clash roles.
#pragma once

#include <cstdint>

namespace kv::game::battle {

}  // namespace kv::game::battle
