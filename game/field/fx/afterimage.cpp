// Afterimage trails: up to 12 field tasks, each copying its source actor into one of its 12 ghost actors (free
// slots of the spawned-copies range of the actor table) every frame and fading the older ghosts out.
#include "game/field/fx/afterimage.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/world/actor_motion.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/field_world_types.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {
namespace {

// The spawned-copies range of the actor table: ghosts take free slots here, searched upwards.
constexpr int kFirstGhostSlot = kSteppedActorSlots;
// Flags a new ghost is made with: lit, follows the floor, stops at and blocks actors, shadow.
constexpr std::uint32_t kGhostFlags = 0x0001000F;
// Growth of a growing ghost's scale and turn of a spinning ghost's tilt, per frame of the tick.
constexpr std::int32_t kGhostGrowth = 128;
constexpr std::int32_t kGhostSpin = 40;
constexpr std::uint32_t kTiltMask = 0xFFF;
// What a ghost shows: hidden (no packets) and shadow, cleared together whenever a ghost is shown.
constexpr std::uint32_t kShownBits = actor_flag::kHidden | actor_flag::kShadow;

std::array<AfterimageSlot, kAfterimageTrails>& instance_slots() {
  static std::array<AfterimageSlot, kAfterimageTrails> slots;
  return slots;
}

/// The ghost actor of entry g, looked up by slot every time (someone else may have deleted it); null for none.
Actor* ghost_at(const Afterimage& trail, int g) {
  const std::int32_t slot = trail.ghost_slots[static_cast<std::size_t>(g)];
  return slot < 0 ? nullptr : actor_by_slot(slot);
}

/// Copies every field of the source's base actor record over the ghost, except what the ghost owns or runs by:
/// its operations, emote child, companions and state stack.
void copy_base_record(const Actor& from, Actor& to) {
  to.position = from.position;
  to.fixed_pose = from.fixed_pose;
  to.anim_timer = from.anim_timer;
  to.anim_step = from.anim_step;
  to.sprite_id = from.sprite_id;
  to.wait_count = from.wait_count;
  to.turn_target = from.turn_target;
  to.turn_step = from.turn_step;
  to.turn_frames = from.turn_frames;
  to.angle = from.angle;
  to.layer = from.layer;
  to.size = from.size;
  to.turning = from.turning;
  to.anim_dir = from.anim_dir;
  to.move_kind = from.move_kind;
  to.move_target = from.move_target;
  to.move_origin = from.move_origin;
  to.height_offset = from.height_offset;
  to.flags = from.flags;
  to.arc_amplitude = from.arc_amplitude;
  to.talk_entry = from.talk_entry;
  to.speed = from.speed;
  to.child_timer = from.child_timer;
  to.saved_child_pose = from.saved_child_pose;
  to.move_frames = from.move_frames;
  to.move_left = from.move_left;
  to.arc_start = from.arc_start;
  to.arc_end = from.arc_end;
  to.scale_x = from.scale_x;
  to.scale_y = from.scale_y;
  to.move_step = from.move_step;
  to.screen_pos = from.screen_pos;
  to.colour_scale = from.colour_scale;
  to.fade_active = from.fade_active;
  to.fade_from = from.fade_from;
  to.blend = from.blend;
  to.fade_to = from.fade_to;
  to.use_scene_tint = from.use_scene_tint;
  to.wait_kind = from.wait_kind;
  to.vehicle_kind = from.vehicle_kind;
  to.acted = from.acted;
  to.patrol_leg = from.patrol_leg;
  to.fade_frames = from.fade_frames;
  to.fade_elapsed = from.fade_elapsed;
  to.tilt = from.tilt;
  to.move_angle = from.move_angle;
  to.pickpocket_entry = from.pickpocket_entry;
  to.base_speed = from.base_speed;
  to.prev_angle = from.prev_angle;
  to.pose = from.pose;
  to.shadow_scale = from.shadow_scale;
  to.tilt_speed = from.tilt_speed;

  to.cmd_ring = from.cmd_ring;
  to.cmd_read = from.cmd_read;
  to.cmd_write = from.cmd_write;
  to.anim_loops = from.anim_loops;

  to.last_drawn_pos = from.last_drawn_pos;
  to.quad_corners = from.quad_corners;
  to.cel_slots = from.cel_slots;
  to.cel_slot_count = from.cel_slot_count;
  to.moved = from.moved;
  to.resolved_pose = from.resolved_pose;
  to.anim_set = from.anim_set;
  to.stick_mode = from.stick_mode;
  to.state_saved = from.state_saved;
  to.radius = from.radius;
  to.walk_region = from.walk_region;

  to.set_header = from.set_header;
  to.frame_table = from.frame_table;
  to.cel_table = from.cel_table;
  to.last_cel = from.last_cel;
  to.pixel_base = from.pixel_base;
  to.palette_block = from.palette_block;
  to.anim_record = from.anim_record;
  to.frame_index = from.frame_index;

  // The packet list is the source's of this frame; the ghost's own draw rebuilds its list before it is linked
  // (the copy drops `last_cel`), and the linking takes only packets made in the frame it links.
  to.view_depth = from.view_depth;
  to.packets = from.packets;
  to.packet_layers = from.packet_layers;
  to.packet_count = from.packet_count;
  to.last_height_offset = from.last_height_offset;
  to.last_origin = from.last_origin;

  to.saved_angle = from.saved_angle;
  to.quad_origin = from.quad_origin;
  to.facing_save = from.facing_save;
  to.facing_save_turning = from.facing_save_turning;
  to.facing_turn = from.facing_turn;
  to.colour = from.colour;
  to.loop_mark = from.loop_mark;
  to.loop_absolute = from.loop_absolute;
  to.facing_mode = from.facing_mode;

  to.drawn_flag = from.drawn_flag;
  to.moved_last = from.moved_last;
  to.anim_id = from.anim_id;
  to.walk_state = from.walk_state;
  to.patrol_count = from.patrol_count;
  to.patrol_limit = from.patrol_limit;
  to.stuck_frames = from.stuck_frames;
  to.patrol_anim = from.patrol_anim;

  to.kind_word = from.kind_word;
  to.hidden = from.hidden;
  to.ride = from.ride;
  to.motion = from.motion;
  to.controller_motion = from.controller_motion;
}

/// `colour` x `level` / 128 per channel, kept to 8 bits.
std::array<std::uint8_t, 3> scaled_colour(const std::array<std::uint8_t, 3>& colour, std::int32_t level) {
  std::array<std::uint8_t, 3> out{};
  for (std::size_t c = 0; c < out.size(); ++c) {
    out[c] = static_cast<std::uint8_t>((colour[c] * level / kGhostFullBrightness) & 0xFF);
  }
  return out;
}

/// Takes the trail out of its instance slot and the scheduler, destroys its ghost actors and frees it.
void remove_trail(AfterimageSlot& slot) {
  // Out of the slot first: destroying a ghost runs the detach again, which must not find this trail.
  std::unique_ptr<Afterimage> trail = std::move(slot);
  if (!trail) return;
  trail->instance_slot = nullptr;
  field_task_remove(trail.get());
  for (const std::int32_t ghost : trail->ghost_slots) {
    if (ghost >= 0 && actor_by_slot(ghost) != nullptr) actor_delete(actor_system(), ghost);
  }
}

}  // namespace

// ---- Per-frame work ----

void Afterimage::update() {
  const std::int32_t frames = field_context().frames_this_tick;

  // Every ghost is hidden; those still on are shown again below.
  for (int g = 0; g < kAfterimageGhosts; ++g) {
    if (Actor* ghost = ghost_at(*this, g)) ghost->flags |= actor_flag::kHidden;
  }

  // Refresh: every second ghost from two behind the head takes its colour at its brightness.
  for (int i = 0; i < trail_length; ++i) {
    const int g = (head + 2 + 2 * i) % kAfterimageGhosts;
    const auto gi = static_cast<std::size_t>(g);
    Actor* ghost = ghost_at(*this, g);
    if (ghost_state[gi] == ghost_state::kOff || ghost == nullptr) continue;
    ghost->blend = blend;
    ghost->last_cel = PackPtr{};
    ghost->colour_scale = scaled_colour(colour, brightness[gi]);
    ghost->flags &= ~kShownBits;
  }

  // Fade: once per update whatever the frames of the tick; a ghost is still shown in the update it goes off.
  for (int g = 0; g < kAfterimageGhosts; ++g) {
    const auto gi = static_cast<std::size_t>(g);
    if (ghost_state[gi] == ghost_state::kOff || ghost_slots[gi] == -1) continue;
    brightness[gi] -= kGhostFadeStep;
    if (brightness[gi] <= 0) ghost_state[gi] = ghost_state::kOff;
    Actor* ghost = ghost_at(*this, g);
    if (ghost == nullptr) continue;
    const std::uint8_t state = ghost_state[gi];
    if (state == ghost_state::kGrowing || state == ghost_state::kGrowingSpinning) {
      const std::int32_t growth = kGhostGrowth * frames;
      ghost->scale_x = runtime::wrap_add(ghost->scale_x, growth);
      ghost->scale_y = runtime::wrap_add(ghost->scale_y, growth);
    }
    if (state == ghost_state::kSpinning || state == ghost_state::kGrowingSpinning) {
      ghost->tilt = static_cast<std::int16_t>(
          (static_cast<std::uint32_t>(ghost->tilt) + static_cast<std::uint32_t>(kGhostSpin * frames)) & kTiltMask);
    }
    ghost->flags &= ~kShownBits;
  }

  // The new copy at the head.
  const auto h = static_cast<std::size_t>(head);
  ghost_state[h] = static_cast<std::uint8_t>(first_kind + 1);
  first_kind = 0;
  Actor* ghost = ghost_at(*this, head);
  if (ghost != nullptr && source != nullptr) {
    copy_base_record(*source, *ghost);
    ghost->flags = (ghost->flags | actor_flag::kAnimStopped) & ~kShownBits;
    ghost->blend = blend;
    ghost->last_cel = PackPtr{};
    ghost->colour_scale = colour;
    brightness[h] = kGhostFullBrightness;
  }

  head = static_cast<std::int8_t>(head == 0 ? kAfterimageGhosts - 1 : head - 1);
}

// ---- Creation and removal ----

void afterimage_attach_actor(Actor* actor, int length, int colour, int blend, int first_kind) {
  if (actor == nullptr) return;
  std::array<AfterimageSlot, kAfterimageTrails>& slots = instance_slots();
  const auto free_slot = std::find(slots.begin(), slots.end(), nullptr);
  if (free_slot == slots.end()) return;

  auto trail = std::make_unique<Afterimage>();
  trail->source = actor;
  trail->colour = {static_cast<std::uint8_t>(colour & 0xFF), static_cast<std::uint8_t>((colour >> 8) & 0xFF),
                   static_cast<std::uint8_t>((colour >> 16) & 0xFF)};
  trail->blend = static_cast<std::uint8_t>(blend);
  trail->first_kind = static_cast<std::uint8_t>(first_kind);
  trail->head = 0;
  trail->trail_length = static_cast<std::uint8_t>(std::min(length, kAfterimageGhosts));

  // Each ghost takes the lowest free table slot after the previous ghost's; once none is left the rest stay
  // empty. Ghosts are default actors on the world map too.
  std::array<Actor*, kActorSlots>& table = actor_table();
  int next = kFirstGhostSlot;
  for (int i = 0; i < kAfterimageGhosts; ++i) {
    const auto gi = static_cast<std::size_t>(i);
    while (next < kActorSlots && table[static_cast<std::size_t>(next)] != nullptr) ++next;
    trail->ghost_state[gi] = ghost_state::kOff;
    if (next >= kActorSlots) {
      trail->ghost_slots[gi] = -1;
      continue;
    }
    auto ghost = std::make_unique<Actor>();
    actor_make_world(ghost.get(), 0, WholePoint{}, 0, 0, -1, -1, kGhostFlags);
    table[static_cast<std::size_t>(next)] = ghost.release();
    trail->ghost_slots[gi] = next;
    ++next;
  }

  trail->instance_slot = &*free_slot;
  field_task_add(trail.get(), kAfterimagePriority);
  *free_slot = std::move(trail);
}

void afterimage_detach_actor(Actor* actor) {
  if (actor == nullptr) return;
  for (AfterimageSlot& slot : instance_slots()) {
    if (slot && slot->source == actor) remove_trail(slot);
  }
}

void afterimage_remove_all() {
  for (AfterimageSlot& slot : instance_slots()) remove_trail(slot);
}

Afterimage* afterimage_instance(int index) {
  if (index < 0 || index >= kAfterimageTrails) return nullptr;
  return instance_slots()[static_cast<std::size_t>(index)].get();
}

}  // namespace kv::game::field
