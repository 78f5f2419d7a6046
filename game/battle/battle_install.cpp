// Installs the battle program and its developer start.
#include "game/battle/battle_install.h"

#include "game/battle/battle_debug.h"
#include "game/battle/battle_flow.h"
#include "runtime/host/program_loop.h"
#include "runtime/startup/startup.h"

namespace kv::game::battle {

void install_battle() {
  program_entries().battle = battle_program_entry;
  runtime::StartupServices& services = runtime::startup_services();
  services.battle_debug_start = battle_debug_start;
  services.parse_battle_end = parse_battle_end;
}

}  // namespace kv::game::battle
