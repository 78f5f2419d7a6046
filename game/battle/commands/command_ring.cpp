// The command ring and the command input of the controlled member.
#include "game/battle/commands/command_ring.h"

namespace kv::game::battle {

}  // namespace kv::game::battle
