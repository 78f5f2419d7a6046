// Installs the battle program into the program loop.
#include "game/battle/core/battle_install.h"

#include "game/battle/core/battle_flow.h"
#include "runtime/host/program_loop.h"

namespace kv::game::battle {

void install_battle() { program_entries().battle = battle_program_entry; }

}  // namespace kv::game::battle
