// The field world in one include (actors, background, camera script, callways, effects, glow, afterimages,
// overlays, the field movie, the ending and the leader stand-in), with the scene flags and the least of the
// world map until it is built: its instance accessors answer null, its operations do nothing and its queries
// answer neutrally.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/core/field_tasks.h"
#include "game/field/fx/afterimage.h"
#include "game/field/fx/callways.h"
#include "game/field/fx/ending.h"
#include "game/field/fx/field_movie.h"
#include "game/field/fx/fx_pool.h"
#include "game/field/fx/glow_fx.h"
#include "game/field/fx/leader_standin.h"
#include "game/field/fx/overlay_state.h"
#include "game/field/fx/rainbow.h"
#include "game/field/fx/scene_renderer.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/bg_renderer.h"
#include "game/field/world/cam_script.h"
#include "game/field/world/field_world_types.h"
#include "game/field/world/sprite_packs.h"
#include "game/field/world/walk_regions.h"
#include "game/field/world_map/world_actors.h"
#include "game/field/world_map/world_bg.h"
#include "game/field/world_map/world_controller.h"
#include "game/field/world_map/world_render.h"
#include "game/field/world_map/world_states.h"
#include "game/field/world_map/world_terrain.h"

namespace kv::game::field {

struct Field;

// ---- Scene flags ----

/// The scene flags record.
struct FieldSceneFlags {
  static constexpr std::int16_t kNoScrollOverride = 30000;
  std::uint8_t scene_loaded = 0;                                                      // byte 0
  std::array<std::uint8_t, 3> enable{};                                               // bytes 1 to 3
  std::array<std::int16_t, 2> scroll_override{kNoScrollOverride, kNoScrollOverride};  // at 4 and 6
  std::int32_t encounter_word = 0;                                                    // at 8
};
FieldSceneFlags& field_scene_flags();

/// The field world's records back to their start state (tests).
void field_world_reset_for_tests();

}  // namespace kv::game::field
