// The battle-wide spell-data cache: requests, loading ahead of casts, ageing and slots.
#include "game/battle/spells/spell_cache.h"

namespace kv::game::battle {

}  // namespace kv::game::battle
