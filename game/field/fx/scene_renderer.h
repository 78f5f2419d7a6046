// The scene renderer: the field task that steps and draws every live effect once per frame, and the splicing of
// the effect layers' ordering tables into the field's main table for the actor system.
#pragma once

#include "game/field/core/field_tasks.h"
#include "psyq/gpu_library.h"

namespace kv::game::field {

/// The field task that flips the effect layers and steps every live effect record (priority 1). One instance at
/// most, reached through scene_renderer().
class SceneRenderer : public Task {
 public:
  ~SceneRenderer() override;
  /// Flips and clears the layers, refreshes the pool's screen origin and steps the records in index order;
  /// nothing while a field movie plays or the pool is not set up.
  void update() override;
};

/// The scheduler priority of the scene renderer.
inline constexpr int kSceneRendererPriority = 1;

/// Makes `renderer` the current one: an existing one is removed from the scheduler and deleted first; the new
/// one is added at priority 1 and fx_pool_count becomes the actor system's layer hook. Takes ownership.
void scene_renderer_install(SceneRenderer* renderer);
/// Removes the current renderer from the scheduler and deletes it; nothing when there is none.
void scene_renderer_remove();
/// The current renderer, or null.
SceneRenderer* scene_renderer();

/// Splices every drawn layer (slots 0 to 3) into the current main ordering table at entry id + 17. Nothing
/// without a render context or current buffer, and nothing while a field movie plays.
void fx_link_layers();
/// The current table of the first drawn layer whose id equals `layer_id` (16-bit compare), or null; always null
/// while a field movie plays.
psyq::GpuPacket* fx_layer_current_ot(int layer_id);
/// Called by the actor system after the actors are drawn; does nothing.
void fx_notify_actors_drawn();

}  // namespace kv::game::field
