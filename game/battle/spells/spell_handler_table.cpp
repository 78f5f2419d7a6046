// The table of the 55 native spell handlers, found by code-module identity.
#include "game/battle/spells/spell_handler_table.h"

namespace kv::game::battle {

}  // namespace kv::game::battle
