// Stand-ins for the camp menu's services until the camp menu library lands: the kinds report once and return
// 0, the voice-bank callbacks change nothing.
#include "game/menu/camp_standins.h"

#include <string>

#include "game/menu/menu_context.h"
#include "game/menu/menu_session.h"
#include "runtime/base/log.h"

namespace kv::game::menu {
namespace {

int kind_not_ported(const char* kind) {
  runtime::warn_once(std::string("camp_menu_") + kind,
                     std::string("menu: the camp menu's ") + kind + " kind is not ported yet");
  return 0;
}

}  // namespace

int camp_menu_main() { return kind_not_ported("main"); }
int camp_menu_shop(int /*argument*/) { return kind_not_ported("shop"); }
int camp_menu_creation(int /*argument*/) { return kind_not_ported("creation"); }
int camp_menu_status(int /*argument*/) { return kind_not_ported("status"); }
int camp_menu_save() { return kind_not_ported("save"); }

void camp_menu_reset_pages() {
  menu_pages_unregister_all();
  set_menu_file(0);
  set_menu_text_mode(kMenuTextTitle);
}

const BgLoadCallbacks* menu_voice_callbacks() {
  static const BgLoadCallbacks table{menu_voice_init, menu_voice_shutdown, menu_voice_pause, menu_voice_idle};
  return &table;
}

void menu_voice_init() {}
void menu_voice_shutdown() {}
void menu_voice_pause(BgLoadEntry* /*entry*/, int /*one*/, int /*size*/) {}
void menu_voice_idle(std::int32_t* /*idle_delay*/) {}

}  // namespace kv::game::menu
