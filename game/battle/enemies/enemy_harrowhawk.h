// The dive of the flying enemies: climb for 16 ticks, dive at where the target will be, then bounce back and
// fall. The Harrowhawk's action kind 2 runs it with kHarrowhawkDive; other fliers run it with their own values.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// The values in which one flier's dive differs from another's.
struct EnemyDiveParams {
  bool probe_climb = false;             // the climb moves only when Unit::test_velocity_move finds nothing in the way
  std::int32_t lead_ticks = 24;         // ticks of the target's velocity added to the aim point
  bool limit_aim_height = true;         // the aim point's y is never above -1228800 (300 units over y = 0)
  std::int32_t dive_speed = 32;         // the dive velocity is this times the unit direction to the aim point
  std::int32_t blind_dive_y = 0x20000;  // y velocity of a dive without a target
  std::uint8_t dive_loop_limit = 1;     // play limit of the dive's animation
  std::uint16_t dive_anim = 5;          // animation of the dive
  bool probe_fall = false;              // the fall moves only when a second probe finds nothing in the way
};

/// The Harrowhawk's dive.
inline constexpr EnemyDiveParams kHarrowhawkDive{};

/// One frame of a dive action of `unit` (counter A = state_timer: 0 climb, 1 dive, 2 bounce and fall; counter B
/// = action_counter_b). Sets the airborne state (`ground_state`) and the suspended flag (`launched`), draws with the
/// hold, hits the party (power 256, push angle 9999) once during the dive, and ends the action with action kind 0
/// and slot 12 when it lands or bounces off something.
void enemy_dive_step(EnemyUnit& unit, const EnemyDiveParams& params);

}  // namespace kv::game::battle
