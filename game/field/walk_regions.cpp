// The least of the field world's walk regions until it is built: no instance exists, every operation does nothing
// and every query answers neutrally.
#include "game/field/walk_regions.h"

#include "game/field/script_vm.h"

namespace kv::game::field {

// ---- Zones and walking ----

int zone_cell_index(const Actor* /*actor*/, int /*x*/, int /*y*/) { return -1; }
bool zone_region_contains(const Actor* /*actor*/, int /*shape*/, int /*x*/, int /*y*/, int /*height*/) { return false; }
bool actor_walk_blocked(const Actor* /*actor*/, const WorldPoint& /*point*/, WorldPoint* /*out*/) { return false; }
void walk_group_set_enabled(int /*group*/, bool /*enabled*/) {}

}  // namespace kv::game::field
