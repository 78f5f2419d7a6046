// The battle's two full-screen effects: the opening burst, a black screen taken away by a turning fan, and the
// closing fade, a black band opening from the middle line that then darkens everything and ends the battle
// loop. Both draw with subtractive blending in a draw list of their own registered in the window slots.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_globals.h"

namespace kv::game::battle {

/// The opening burst task.
class BurstFx : public Task {
 public:
  BurstFx();
  /// Removes the task, its window slot, its pool and ordering slot.
  ~BurstFx() override;
  /// One frame of the fan; deletes the task when the fan is gone.
  void update() override;

  std::int32_t extent = 2048;
  std::int32_t colour = 0xFFFFFF;
  std::int32_t centre_cap = 0xFFFFFF;
  DrawList list;
};

/// The closing fade task.
class BattleFadeTask : public Task {
 public:
  BattleFadeTask();
  /// Removes the task, its window slot, its pool and ordering slot.
  ~BattleFadeTask() override;
  /// One frame of the band; at black deletes the task and sets the battle state 5.
  void update() override;

  std::int32_t edge_colour = 0;
  std::int32_t half_height = 0;
  DrawList list;
};

/// Starts the opening burst (the battle's display set-up).
BurstFx* create_burst_fx();
/// Starts the closing fade (the result state is reached and no result screen is left).
BattleFadeTask* create_battle_fade();
/// The closing fade under the battle loop's name.
void closing_fade_start();
/// The live burst and fade tasks (null when none).
BurstFx* current_burst_fx();
BattleFadeTask* current_battle_fade();
/// Deletes the burst and fade tasks still alive (battle clean-up).
void burst_fade_destroy();

}  // namespace kv::game::battle
