// Battle item use: the effect kinds of the items.
#include "game/battle/commands/item_use.h"

namespace kv::game::battle {

}  // namespace kv::game::battle
