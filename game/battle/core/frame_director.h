// The battle frame director: once per frame it runs what belongs to no single combatant (palette cycling,
// the camera's choice of what to show, the colour fade, rumble and shake, the view pulse, notice and taunt
// timers, weather and hazards, the talk, the enemy pointer at the screen edge), and the scene-tint helpers.
#pragma once

#include <cstdint>

namespace kv::game::battle {

class Sprite;

/// Once per battle frame, after the controller was read and before the tasks run.
void battle_frame_director();
/// Draws the edge arrow toward the screen point (x, y) in the colour (0xBBGGRR) and keeps the mark sprite
/// (spawned of `kind` when missing) beside it.
void draw_edge_pointer(Sprite** mark, std::int32_t x, std::int32_t y, std::uint32_t colour, std::int32_t kind);
/// Saves the view globals' colour scale in saved_tint and sets (r, g, b) (128 = 1.0). One level only.
void push_scene_tint(std::int32_t r, std::int32_t g, std::int32_t b);
/// Restores the colour scale saved by push_scene_tint.
void pop_scene_tint();
/// Forgets the enemy pointer's sprite (battle start).
void enemy_pointer_reset();
/// The enemy pointer's sprite (null when none is shown).
Sprite* enemy_pointer_sprite();

}  // namespace kv::game::battle
