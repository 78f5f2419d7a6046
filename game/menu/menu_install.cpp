/*
 * Defines the menu install hook as an empty function, so calling it changes no state.
 */
#include "game/menu/menu_install.h"

namespace kv::game::menu {

void install_menus() {}

}  // namespace kv::game::menu
