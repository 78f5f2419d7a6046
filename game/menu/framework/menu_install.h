// Installs the menus' services into the programs that call them (the title's load screen and direct load).
#pragma once

namespace kv::game::menu {

/// Sets the title program's menu hooks; called once when the program loop starts.
void install_menus();

}  // namespace kv::game::menu
