#include "game/ap/logic/deathlink.h"

#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// Stand-ins until this file's rules are written: each gives the no-seed answer.
void ap_game_over() {  }
void deathlink_in_battle() {  }

}  // namespace kv::game::ap::logic
