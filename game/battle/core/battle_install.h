// Installs the battle program into the program loop (the start-up installs the battle's developer start itself,
// since the battle sits below it).
#pragma once

namespace kv::game::battle {

/// Sets program_entries().battle to battle_program_entry.
void install_battle();

}  // namespace kv::game::battle
