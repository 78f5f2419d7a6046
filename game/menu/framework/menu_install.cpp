// Installs the menus' services into the title program: the load screen (title_load_screen, which opens the save
// page) and loading a save without a screen.
#include "game/menu/framework/menu_install.h"

#include "game/menu/camp/camp_menu.h"
#include "game/menu/camp/event_timer.h"
#include "game/menu/saves/card_requests.h"
#include "game/menu/saves/save_page.h"
#include "game/title/title_hooks.h"

namespace kv::game::menu {

void install_menus() {
  title::TitleHooks& hooks = title::title_hooks();
  hooks.menu_load_slot = menu_load_slot;
  // The load screen runs the save page (page 17) through the page machine's built-in save page.
  install_save_page();
  hooks.load_game_screen = title_load_screen;
  // The field keeps the event timer in the camp menu from now on, and reaches the party services through it.
  install_event_timer_hooks();
  // The field opens the camp menu through its hooks; the party code reloads a changed member's voice banks.
  install_camp_menu();
}

}  // namespace kv::game::menu
