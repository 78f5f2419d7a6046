// The per-frame callbacks the Ysmere gives its kind-51 shots (shot_spawn_51). Declared here so that tests and
// whole runs can tell the shots apart by their callback. The two classes themselves live in enemy_wyvarn.cpp and
// are created through the registry (create_enemy_wyvarn, create_enemy_ysmere).
#pragma once

namespace kv::game::battle {

class Shot;

/// A segment of the Ysmere's floor blade: makes the next segment 4 velocities ahead once 4 ticks old (unless it
/// hit or fades), runs along the floor, hits the party at most once, fades outside the stage.
void ysmere_blade_step(Shot* shot);
/// The Ysmere's homing orb: keeps a bound afterimage, accelerates toward its target by 4096 per tick per axis,
/// fades after 720 ticks; gone (with debris) at its first hit.
void ysmere_orb_step(Shot* shot);

}  // namespace kv::game::battle
