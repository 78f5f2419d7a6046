// The battle list menus: spells, items and tactics, with the description box.
#include "game/battle/commands/list_menus.h"

namespace kv::game::battle {

}  // namespace kv::game::battle
