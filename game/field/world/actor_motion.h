// Actor motion and control: the default actor kind's operations (control step of the leader, camera follow,
// motion of a started move), its constructors, the turn rate and the patrol bounce.
#pragma once

#include <cstdint>

#include "game/field/world/actor_system.h"
#include "game/field/world/field_world_types.h"

namespace kv::game::field {

/// Motion constants.
inline constexpr int kPatrolStuckFrames = 120;   // a patrol bounces after more stuck frames than this
inline constexpr int kPatrolChildFrames = 300;   // the emote child of a patrol lives this long
inline constexpr int kRunMagnitude = 30;         // stick magnitude from which the leader runs
inline constexpr int kStickWalkDivisor = 20;     // speed = magnitude x base speed / 20
inline constexpr int kStickOverlayDivisor = 80;  // while an overlay steers
inline constexpr int kRunSpeedFactor = 4;        // the run button's speed, in base speeds
inline constexpr int kFollowRaise = 16;          // the background follows 16 lines above the actor

/// The motion slot: carries out the move the commands started (`move_kind` 1-4, screen-space timed moves), the
/// stuck count and the patrol bounce. Nothing for null or with 0 frames this tick.
void actor_motion(Actor* actor);
/// The control slot, run for the controlled actor (the leader): speed and heading from the stick or the pad,
/// the walking step, the screen position (and with `follow` the background scroll) and the zone layer.
void actor_control_step(Actor* actor, bool follow);
/// The screen-position slot of the camera actor: projects it, makes the background follow it; returns its y
/// (0 without a background renderer).
std::int32_t actor_screen_follow(Actor* actor);
/// The turn rate in degrees per frame for the actor's speed at the map's scale.
int actor_turn_rate(const Actor* actor);
/// Saves the running turn in `facing_save` and sets `facing_turn`.
void actor_save_facing_turn(Actor* actor);
/// A patrolling actor (straight or floor move) stuck for more than kPatrolStuckFrames, and farther than two
/// thirds of its radius from where its move started, turns back towards that place.
void actor_patrol_bounce(Actor& a);
/// The service "actor_set_special": patrol flags (bits 25 and 26), `patrol_limit` and `patrol_anim`.
void actor_arm_patrol(Actor* actor, int limit, int anim);

/// The leader control-mode record and the leader input back to their start (tests, field entry).
void leader_control_reset();

/// The operations of the default actor kind: draw, control, screen position, motion.
const ActorOps& default_actor_ops();

/// Constructors: base init, the default operations, the defaults, then what each says; each returns the actor
/// (null for null).
Actor* actor_make_default(Actor* actor);
/// A screen-space actor at (x, y).
Actor* actor_make_screen(Actor* actor, int sprite, int screen_x, int screen_y, int layer);
/// A world actor placed at `place` (whole units), projected (screen position only with depth) and put on its
/// floor.
Actor* actor_make_world(Actor* actor, int sprite, const WholePoint& place, int angle, int layer, int talk_entry,
                        int pickpocket_entry, std::uint32_t flags);

}  // namespace kv::game::field
