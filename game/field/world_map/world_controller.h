// The world-map leader and vehicle controller: the controller actor record (an Actor followed by the controller
// fields), its operations table, the walk on foot over the terrain polygons, the vehicle flight, the scripted
// moves of controller actors and the construction of controller actors.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "game/field/world/actor_system.h"
#include "game/field/world/field_world_types.h"

namespace kv::game::field {

struct GroundRecord;

// ---- World geometry ----

/// The world wraps x into [0, kWorldWrapX) and z into [0, kWorldWrapZ) (1.12): 9 by 7 blocks of 0x3000 units.
inline constexpr std::int32_t kWorldWrapX = 0x1B000000;
inline constexpr std::int32_t kWorldWrapZ = 0x15000000;
/// `ControllerActor::ground` while no ground query has answered yet.
inline constexpr std::int32_t kGroundUnknown = -32768;
/// `world_scale` after construction and reset (1.12).
inline constexpr std::int32_t kWorldSpriteScale = 3712;

// ---- The controller actor ----

/// A world-map actor: the Actor record followed by the controller fields, in the console order.
struct ControllerActor : Actor {
  std::uint32_t depth8 = 0;                                                       // projected anchor depth / 8 (draw)
  std::array<std::int32_t, 2> world_scale{kWorldSpriteScale, kWorldSpriteScale};  // sprite scale x, y (1.12)
  std::array<std::uint32_t, 2> draw_scale{};                                      // scale of the last sprite draw
  std::int8_t depth_bias = 0;                                                     // added to the sprite's table index
  std::array<std::int32_t, 4> ground_plane{};                                     // plane of the last ground polygon
  std::uint8_t sink = 0;                                                          // 0-32: sinking into the ground
  std::uint8_t face_move = 1;            // 1: a motion move turns to move_angle
  std::int32_t thrust = 0;               // vehicle thrust 0-4096 ("thr")
  std::int32_t climb = 0;                // vertical speed, + down ("climb")
  std::int32_t reserved = 0;             // cleared with thrust and climb
  std::int32_t turn = 0;                 // camera turn rate ("turn")
  std::int32_t bank = 0;                 // facing against the camera heading
  std::int32_t ground = kGroundUnknown;  // ground height in whole units
};

/// The controller's operations table (draw, control, screen position, motion).
const ActorOps& world_controller_ops();
/// True when the actor's `ops` is the controller table; false for null.
bool is_controller_actor(const Actor* actor);
/// The actor as a controller actor, or null when it is null or not one.
ControllerActor* as_controller(Actor* actor);
const ControllerActor* as_controller(const Actor* actor);

// ---- Operations ----

/// Control slot: walks (or, with script flag 12, flies) the controlled actor one tick, then advances its
/// animation. Nothing when the tick has 0 frames or the actor is not a controller actor.
void world_controller_move(Actor* actor, int is_camera);
/// One walking step on foot with stick magnitude `m`.
void world_walk_step(ControllerActor* actor, int is_camera, int m);
/// One vehicle flight step with stick magnitude `m`.
void vehicle_move_step(ControllerActor* actor, int is_camera, int m);
/// Motion slot: the running scripted move (screen move, 3D move or move on the ground) and the patrol bounce.
void world_controller_motion(Actor* actor);
/// Screen-position slot: the free camera follow of an actor that is not the controlled one.
void world_controller_follow(Actor* actor);

/// The sink (0-32) of a sprite standing at height `ground` on the polygon of `record`: from the polygon's lowest
/// corner with attribute bit 2, else 32 with bit 1, else 0 (shared with the world-map actor ground update).
std::uint8_t controller_sink(const GroundRecord& record, std::int32_t ground);

// ---- Construction ----

/// A zeroed controller record with its construction defaults (sink 0, face_move 1, scale 3712, ground unknown).
std::unique_ptr<ControllerActor> controller_actor_alloc();
/// Base set-up, controller table, defaults, then the controller reset.
void controller_actor_init(ControllerActor* actor);
/// Base set-up, controller table, defaults and the screen placement; no controller reset.
void controller_actor_init_at_screen(ControllerActor* actor, int x, int y, int layer, int model);
/// Base set-up, controller table, defaults, the world placement (arguments as actor_place), controller reset.
void controller_actor_init_placed(ControllerActor* actor, int model, const WholePoint& position, int angle, int layer,
                                  int talk_entry, int pickpocket_entry, std::uint32_t flags);
/// face_move 1, world_scale 3712/3712, depth_bias 0, ground unknown, climb 0, turn 0. Null is ignored.
void controller_reset(ControllerActor* actor);

}  // namespace kv::game::field
