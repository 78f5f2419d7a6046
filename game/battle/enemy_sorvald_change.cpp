// Enemy kinds: the sorvald's transformation cast.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {


}  // namespace kv::game::battle
