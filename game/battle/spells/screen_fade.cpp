// Full-screen colour fades of the battle.
#include "game/battle/spells/screen_fade.h"

namespace kv::game::battle {

}  // namespace kv::game::battle
