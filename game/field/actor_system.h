// The actor system and the actor table: the 194 actor slots, the operations on one actor, the command pushers, the
// leader control and input.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/field_tasks.h"
#include "game/field/field_world_types.h"

namespace kv::game::field {

struct Field;

// ---- Actors ----

/// One actor: the fields the field core and its services read or write.
struct Actor {
  std::int32_t pos_x = 0;  // 1.12 fixed point
  std::int32_t pos_y = 0;
  std::int32_t pos_z = 0;
  std::int32_t angle = 0;  // 4096 per turn
  std::int32_t anim = 0;
  std::int32_t layer = 0;
  std::int32_t value_48 = 0;  // the value the scripts reach as "offset 0x48"
  std::array<std::uint32_t, kActorFlagWords> flags{};
  std::int16_t talk_entry = -1;
  std::int16_t pickpocket_entry = -1;
  std::int16_t view_x = 0;
  std::int16_t view_y = 0;
  std::int32_t screen_y = 0;
  std::int32_t talk_radius = 0;
  Actor* child = nullptr;  // the attached child actor
  std::int32_t value_16 = 0;
  std::uint8_t byte_7f = 0;
  std::uint8_t byte_8c = 0;
  std::array<std::int16_t, 2> half_9c{};
  std::int32_t value_a0 = 0;
  std::uint8_t byte_3e1 = 0;
  std::array<std::int32_t, 2> speed{};
  std::uint16_t kind_word = 0;
  std::uint8_t hidden = 0;
  std::uint8_t kind = 0;
  std::uint8_t ride = 0;
  std::uint32_t motion = 0;
};

/// The field task that owns the 194 actor slots.
class ActorSystem : public Task {
 public:
  void update() override;
  std::array<std::uint8_t, 3> brightness{128, 128, 128};
  std::uint8_t sprite_flag = 0;
};

/// The actor system, or null (always null until the field world is built).
ActorSystem* actor_system();
/// Makes the actor system at field entry; null while the field world is not built.
ActorSystem* actor_system_create();
/// Deletes the actor system (null allowed).
void actor_system_destroy(ActorSystem* system, int mode);
/// The 194 actor pointers (all null without an actor system).
std::array<Actor*, kActorSlots>& actor_table();
/// The actor in slot 0 to 193, or null (empty slot, slot outside 0-193, or no actor system).
Actor* actor_by_slot(int slot);

/// Spawns an actor in a slot; null when nothing was spawned.
Actor* actor_spawn(ActorSystem* system, int slot, int model, const WorldPoint& position, int angle, int param,
                   int talk_entry, int pickpocket_entry, std::uint32_t flags);
Actor* actor_spawn_or_place(ActorSystem* system, int a, int b, int c, int d, int e);
/// Deletes the actor of a slot; -1 deletes every actor.
void actor_delete(ActorSystem* system, int slot);
void actor_step(ActorSystem* system, int slot);
/// Brings back the actor snapshot kept over a battle.
void actors_restore(ActorSystem* system);
void actor_world_reset(ActorSystem* system);
void actor_world_setup_view(ActorSystem* system);
void actors_invalidate_sprites(ActorSystem* system);

// Operations on one actor; each ignores a null actor.
void actor_state_push(Actor* actor);
void actor_state_push_turn(Actor* actor, int angle, int mode);
void actor_state_pop(Actor* actor, int mode);
void actor_halt(Actor* actor);
void actor_start_anim(Actor* actor, int anim);
/// Sets flag word `word`; acts only on word 0.
void actor_flags_set(Actor* actor, int word, std::uint32_t value);
void actor_flags_or(Actor* actor, int word, std::uint32_t mask);
void actor_flags_and(Actor* actor, int word, std::uint32_t mask);
void actor_invalidate_sprite(Actor* actor);
void actor_release_child(Actor* actor);
/// Sets flag bits 0x6000000 and stores a and b.
void actor_set_special_flags(Actor* actor, int a, int b);
/// Whether the actor's command ring still runs (false for a null actor).
bool actor_is_busy(const Actor* actor);
void actor_update_screen_pos(Actor* actor);
int actor_screen_x(const Actor* actor);
int actor_screen_y(const Actor* actor);

// Actor command pushers: each appends one command to the actor's command ring when it fits.
void actor_push_wait(Actor* actor, int frames);
void actor_push_wait_move(Actor* actor);
void actor_push_wait_move_b(Actor* actor);
void actor_push_wait_turn(Actor* actor);
void actor_push_turn_to(Actor* actor, int a, int b, int c);
void actor_push_turn_by(Actor* actor, int a, int b, int c);
void actor_push_turn_to_actor(Actor* actor, int a, int b, int c);
void actor_push_turn_to_point(Actor* actor, int a, int b, int c, int d);
void actor_push_move_to_xz(Actor* actor, int a, int b, int c);
void actor_push_move_to(Actor* actor, int a, int b, int c, int d);
void actor_push_move_to_far(Actor* actor, int x, int y, int z, int speed);
void actor_push_move_by_xz(Actor* actor, int a, int b, int c);
void actor_push_move_by(Actor* actor, int a, int b, int c, int d);
void actor_push_move_dir(Actor* actor, int a, int b, int c);
void actor_push_move_dir_rel(Actor* actor, int a, int b, int c);
void actor_push_set_anim(Actor* actor, int anim);
void actor_push_wait_anim(Actor* actor, int a, int b);
void actor_push_signal(Actor* actor, int value);
void actor_push_emote(Actor* actor, int a, int b, int c);
void actor_push_clear_emote(Actor* actor);
void actor_push_delete(Actor* actor);
void actor_push_queue_move_to(Actor* actor, int a, int b, int c, int d, int e);
void actor_push_queue_move_by(Actor* actor, int a, int b, int c, int d, int e);
void actor_push_fade_colour(Actor* actor, int r, int g, int b, int frames, int mode);
void actor_push_wait_fade(Actor* actor);

/// Attaches an afterimage trail to an actor.
void afterimage_attach_actor(Actor* actor, int a, int b, int c, int d);
void afterimage_detach_actor(Actor* actor);
void afterimage_remove_all();

/// The leader-control record.
struct LeaderControlMode {
  std::uint8_t mode = 0;
  std::uint8_t kind5_section = 0;   // byte 1: the map has a kind-5 section
  std::uint8_t overlay_drives = 0;  // byte 2: an overlay drives the leader
  std::uint8_t spare = 0;
  std::uint8_t steering = 0;  // byte 4: set by map loading
};
LeaderControlMode& leader_control_mode();
/// The leader's stick input.
struct LeaderInput {
  bool stick_valid = false;
  std::array<std::int32_t, 4> stick{};
};
LeaderInput& leader_input();

}  // namespace kv::game::field
