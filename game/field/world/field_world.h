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
  std::uint8_t enabled = 0;        // 0 freezes and hides the whole background
  std::uint8_t box_cull = 0;       // non-zero: cell-driven plain pieces are culled by their scroll box too
  std::uint8_t cells_shown = 0;    // 0 hides every cell-driven plain piece
  std::uint8_t windows_shown = 0;  // 0 skips the wrap windows and window pieces
  std::int16_t parallax_x = kNoScrollOverride;  // 30000: parallax planes follow their rates; else the x used
  std::int16_t parallax_y = kNoScrollOverride;  // the y companion of parallax_x
  std::int32_t colour_rate = 0;                 // speed of the colour cycles in percent
};
FieldSceneFlags& field_scene_flags();

/// The field world's records back to their start state (tests).
void field_world_reset_for_tests();

}  // namespace kv::game::field
