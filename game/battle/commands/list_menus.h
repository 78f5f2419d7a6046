// The battle list menus: spells, items and tactics, with the description box.
#pragma once

#include <cstdint>

namespace kv::game::battle {

}  // namespace kv::game::battle
