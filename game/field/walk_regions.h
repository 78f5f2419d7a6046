// Walk regions, zones and obstacles: the zone cells and shapes of the map data and the walk test.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/actor_system.h"
#include "game/field/field_tasks.h"
#include "game/field/field_world_types.h"

namespace kv::game::field {

struct Field;

// ---- Zones and walking ----

/// The index of the 128-unit zone cell containing (x, y), -1 outside (always -1 without zone data).
int zone_cell_index(const Actor* actor, int x, int y);
/// Whether zone shape `shape` contains the point at that height.
bool zone_region_contains(const Actor* actor, int shape, int x, int y, int height);
/// Whether the actor's walk to the point is blocked; `out` (may be null) receives the stop point.
bool actor_walk_blocked(const Actor* actor, const WorldPoint& point, WorldPoint* out);
void walk_group_set_enabled(int group, bool enabled);

}  // namespace kv::game::field
