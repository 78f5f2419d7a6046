// The background renderer task and its animations.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/actor_system.h"
#include "game/field/field_tasks.h"
#include "game/field/field_world_types.h"

namespace kv::game::field {

struct Field;

// ---- Background renderer ----

/// The field background renderer (created by map loading, priority 3).
class BgRenderer : public Task {
 public:
  void update() override;
  /// Back to the state kept over a battle.
  void restore_state();
  void setup_layers();
  /// Applies the scroll target.
  void apply_scroll();
  void set_tint_mode(int mode);
  /// The screen origin of the background.
  void screen_origin(int& x, int& y) const;

  std::array<std::uint8_t, 3> colour{};
  std::int32_t scroll_target_x = 0;
  std::int32_t scroll_target_y = 0;
  std::array<std::int16_t, 2> value_114{};
  std::uint8_t value_121 = 0;
  std::uint8_t value_122 = 0;
  std::int16_t value_124 = 0;
  std::int16_t value_126 = 0;
};
BgRenderer* bg_renderer();
/// Makes the background renderer; null while the field world is not built.
BgRenderer* bg_renderer_create();
void bg_renderer_destroy();
/// The background animations: frame and state 0 without a renderer.
int bg_anim_frame(int anim);
void bg_anim_set_frame_body(int anim, int frame);
void bg_anim_start(int anim, int value);
int bg_anim_state(int anim);

}  // namespace kv::game::field
