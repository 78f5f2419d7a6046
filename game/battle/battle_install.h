// Installs the battle program into the program loop and the battle developer start into the start-up.
#pragma once

namespace kv::game::battle {

/// Sets program_entries().battle to battle_program_entry and the start-up services battle_debug_start and
/// parse_battle_end to the battle's developer start.
void install_battle();

}  // namespace kv::game::battle
