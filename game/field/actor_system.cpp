// The least of the field world's actor system until it is built: no instance exists, every operation does nothing
// and every query answers neutrally.
#include "game/field/actor_system.h"

#include "game/field/script_vm.h"

namespace kv::game::field {

namespace {

struct ActorRecords {
  std::array<Actor*, kActorSlots> actors{};
  LeaderControlMode leader_control{};
};

ActorRecords& actor_records() {
  static ActorRecords r;
  return r;
}

}  // namespace

// ---- Actors ----

void ActorSystem::update() {}

ActorSystem* actor_system() { return nullptr; }
ActorSystem* actor_system_create() { return nullptr; }
void actor_system_destroy(ActorSystem* /*system*/, int /*mode*/) {}
std::array<Actor*, kActorSlots>& actor_table() { return actor_records().actors; }
Actor* actor_by_slot(int slot) {
  if (slot < 0 || slot >= kActorSlots) return nullptr;
  return actor_records().actors[static_cast<std::size_t>(slot)];
}

Actor* actor_spawn(ActorSystem* /*system*/, int /*slot*/, int /*model*/, const WorldPoint& /*position*/, int /*angle*/,
                   int /*param*/, int /*talk_entry*/, int /*pickpocket_entry*/, std::uint32_t /*flags*/) {
  return nullptr;
}
Actor* actor_spawn_or_place(ActorSystem* /*system*/, int /*a*/, int /*b*/, int /*c*/, int /*d*/, int /*e*/) {
  return nullptr;
}
void actor_delete(ActorSystem* /*system*/, int /*slot*/) {}
void actor_step(ActorSystem* /*system*/, int /*slot*/) {}
void actors_restore(ActorSystem* /*system*/) {}
void actor_world_reset(ActorSystem* /*system*/) {}
void actor_world_setup_view(ActorSystem* /*system*/) {}
void actors_invalidate_sprites(ActorSystem* /*system*/) {}

void actor_state_push(Actor* /*actor*/) {}
void actor_state_push_turn(Actor* /*actor*/, int /*angle*/, int /*mode*/) {}
void actor_state_pop(Actor* /*actor*/, int /*mode*/) {}
void actor_halt(Actor* /*actor*/) {}
void actor_start_anim(Actor* /*actor*/, int /*anim*/) {}
void actor_flags_set(Actor* /*actor*/, int /*word*/, std::uint32_t /*value*/) {}
void actor_flags_or(Actor* /*actor*/, int /*word*/, std::uint32_t /*mask*/) {}
void actor_flags_and(Actor* /*actor*/, int /*word*/, std::uint32_t /*mask*/) {}
void actor_invalidate_sprite(Actor* /*actor*/) {}
void actor_release_child(Actor* /*actor*/) {}
void actor_set_special_flags(Actor* /*actor*/, int /*a*/, int /*b*/) {}
bool actor_is_busy(const Actor* /*actor*/) { return false; }
void actor_update_screen_pos(Actor* /*actor*/) {}
int actor_screen_x(const Actor* /*actor*/) { return 0; }
int actor_screen_y(const Actor* /*actor*/) { return 0; }

void actor_push_wait(Actor* /*actor*/, int /*frames*/) {}
void actor_push_wait_move(Actor* /*actor*/) {}
void actor_push_wait_move_b(Actor* /*actor*/) {}
void actor_push_wait_turn(Actor* /*actor*/) {}
void actor_push_turn_to(Actor* /*actor*/, int /*a*/, int /*b*/, int /*c*/) {}
void actor_push_turn_by(Actor* /*actor*/, int /*a*/, int /*b*/, int /*c*/) {}
void actor_push_turn_to_actor(Actor* /*actor*/, int /*a*/, int /*b*/, int /*c*/) {}
void actor_push_turn_to_point(Actor* /*actor*/, int /*a*/, int /*b*/, int /*c*/, int /*d*/) {}
void actor_push_move_to_xz(Actor* /*actor*/, int /*a*/, int /*b*/, int /*c*/) {}
void actor_push_move_to(Actor* /*actor*/, int /*a*/, int /*b*/, int /*c*/, int /*d*/) {}
void actor_push_move_to_far(Actor* /*actor*/, int /*x*/, int /*y*/, int /*z*/, int /*speed*/) {}
void actor_push_move_by_xz(Actor* /*actor*/, int /*a*/, int /*b*/, int /*c*/) {}
void actor_push_move_by(Actor* /*actor*/, int /*a*/, int /*b*/, int /*c*/, int /*d*/) {}
void actor_push_move_dir(Actor* /*actor*/, int /*a*/, int /*b*/, int /*c*/) {}
void actor_push_move_dir_rel(Actor* /*actor*/, int /*a*/, int /*b*/, int /*c*/) {}
void actor_push_set_anim(Actor* /*actor*/, int /*anim*/) {}
void actor_push_wait_anim(Actor* /*actor*/, int /*a*/, int /*b*/) {}
void actor_push_signal(Actor* /*actor*/, int /*value*/) {}
void actor_push_emote(Actor* /*actor*/, int /*a*/, int /*b*/, int /*c*/) {}
void actor_push_clear_emote(Actor* /*actor*/) {}
void actor_push_delete(Actor* /*actor*/) {}
void actor_push_queue_move_to(Actor* /*actor*/, int /*a*/, int /*b*/, int /*c*/, int /*d*/, int /*e*/) {}
void actor_push_queue_move_by(Actor* /*actor*/, int /*a*/, int /*b*/, int /*c*/, int /*d*/, int /*e*/) {}
void actor_push_fade_colour(Actor* /*actor*/, int /*r*/, int /*g*/, int /*b*/, int /*frames*/, int /*mode*/) {}
void actor_push_wait_fade(Actor* /*actor*/) {}

void afterimage_attach_actor(Actor* /*actor*/, int /*a*/, int /*b*/, int /*c*/, int /*d*/) {}
void afterimage_detach_actor(Actor* /*actor*/) {}
void afterimage_remove_all() {}

LeaderControlMode& leader_control_mode() { return actor_records().leader_control; }
LeaderInput& leader_input() {
  static LeaderInput input;
  return input;
}

}  // namespace kv::game::field
