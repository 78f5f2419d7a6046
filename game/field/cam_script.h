// The camera script task.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/actor_system.h"
#include "game/field/field_tasks.h"
#include "game/field/field_world_types.h"

namespace kv::game::field {

struct Field;

// ---- Camera script ----

/// The camera script (created by map loading, priority 1).
class CamScript : public Task {
 public:
  void update() override;
  /// Whether the camera script still moves.
  bool busy() const;
};
CamScript* cam_script();
/// Makes the camera script; null while the field world is not built.
CamScript* cam_script_create();
void cam_script_destroy(CamScript* script, int mode);
void cam_script_push_bg(int a, int b, int c, int d, int e, int f, int g);
void cam_script_push_point(int a, int b, int c, int d, int e, int f, int g, int h);
void cam_script_push_actor(int a, int b, int c, int d, int e, int f);

}  // namespace kv::game::field
