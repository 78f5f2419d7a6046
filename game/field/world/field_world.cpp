// The scene flags, and the least of the world map until it is built: every accessor answers null, every
// operation does nothing and every query answers neutrally.
#include "game/field/world/field_world.h"

#include "game/field/script/script_vm.h"

namespace kv::game::field {

namespace {

struct WorldRecords {
  FieldSceneFlags scene_flags{};
};

WorldRecords& world_records() {
  static WorldRecords r;
  return r;
}

}  // namespace

// ---- Scene flags ----

FieldSceneFlags& field_scene_flags() { return world_records().scene_flags; }

void field_world_reset_for_tests() {
  world_records() = WorldRecords{};
  field_movie_reset_for_tests();
  world_bg_reset_for_tests();
}

}  // namespace kv::game::field
