// Actor animation playback: the pose-to-animation resolve through the sprite packs and the animation clock.
#include "game/field/world/actor_anim.h"

#include <string>

#include "game/field/core/field_context.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/sprite_packs.h"
#include "runtime/base/log.h"

namespace kv::game::field {

namespace {

/// Entry i of the compass pose table (its low 16 bits), or 0 when the field image does not hold the table or i
/// lies outside it (one-time report each).
int pose_table_entry(int index) {
  if (index < 0 || index >= kPoseTableEntries) {
    runtime::warn_once("actor_anim:pose_index", "actor animation: pose " + std::to_string(index) +
                                                    " lies outside the pose table; animation offset 0 used");
    return 0;
  }
  const std::uint8_t* table =
      field_image_ptr(kPoseTableAddress, static_cast<std::size_t>(kPoseTableEntries * kPoseTableEntryBytes));
  if (table == nullptr) {
    runtime::warn_once("actor_anim:pose_table", "actor animation: the field image holds no pose table; offsets 0");
    return 0;
  }
  const std::size_t at = static_cast<std::size_t>(index * kPoseTableEntryBytes);
  return static_cast<std::int16_t>(table[at] | (table[at + 1] << 8));
}

/// Whether step k lies inside the record. A step outside it (left over from a longer record after a change of
/// record) reads as frame 0 of no duration instead of the bytes after the record (one-time report).
bool step_inside(PackPtr anim, int k) {
  if (k >= 0 && k < pack_anim_steps(anim)) return true;
  runtime::warn_once("actor_anim:step", "actor animation: step " + std::to_string(k) +
                                            " lies outside its record; read as frame 0 of no duration");
  return false;
}

/// The frame of the current step; a changed frame drops the sprite quads so the draw rebuilds them.
void show_current_frame(Actor& actor) {
  const int k = actor.anim_step;
  const auto frame =
      static_cast<std::uint16_t>(step_inside(actor.anim_record, k) ? pack_anim_frame(actor.anim_record, k) : 0);
  if (frame != actor.frame_index) actor.last_cel = PackPtr{};
  actor.frame_index = frame;
}

/// Moves the animation one step on from step k by the record's kind. The comparisons are inclusive so that a
/// step left outside the record (after a change of record) wraps or turns like the end step instead of running
/// on through the bytes after it; for steps inside the record they are the console's equality tests.
void move_on(Actor& actor, int k, int steps, int kind, int loop_start) {
  if (kind == pack::kAnimKindPingPong) {
    if (actor.anim_dir == 0) {
      actor.anim_step = static_cast<std::int16_t>(k - 1);
      if (k - 1 <= loop_start - 1) {
        // The turn at the start keeps the step, so the first step shows for two of its durations.
        actor.anim_step = static_cast<std::int16_t>(k);
        ++actor.anim_loops;
        actor.anim_dir = 1;
      }
    } else {
      actor.anim_step = static_cast<std::int16_t>(k + 1);
      if (k + 1 >= steps) {
        actor.anim_step = static_cast<std::int16_t>(k);
        actor.anim_dir = 0;
      }
    }
    return;
  }
  actor.anim_step = static_cast<std::int16_t>(k + 1);
  if (k + 1 >= steps) {
    actor.anim_step = static_cast<std::int16_t>(loop_start);
    ++actor.anim_loops;
  }
}

}  // namespace

int actor_anim_id_for(int fixed_pose, int pose) {
  int chosen = pose;
  if (fixed_pose != kFixedPoseFollowsFacing) {
    // A fixed pose beyond the table's three sets is an animation id of its own, which the draw has copied into
    // `pose`.
    if (fixed_pose < 0 || fixed_pose >= kTablePoses) return pose;
    chosen = fixed_pose;
  }
  return (chosen / kPoseTableEntries) * kAnimIdsPerPoseSet + pose_table_entry(chosen % kPoseTableEntries);
}

void actor_anim_resolve(Actor* actor) {
  if (actor == nullptr) return;
  if (actor->pose == actor->resolved_pose) {
    if (!actor->anim_set) return;
    if (actor->anim_record) show_current_frame(*actor);
    return;
  }
  const int id = actor_anim_id_for(actor->fixed_pose, actor->pose);
  actor->anim_id = static_cast<std::int16_t>(id);
  // The actor of slot 21 may draw from any loaded pack: the last set that holds its sprite wins.
  actor->anim_set = actor_slot_of(actor) == kAnimSearchAllSlot ? sprite_set_find_last(id, actor->sprite_id)
                                                               : sprite_set_find(id, actor->sprite_id);
  actor->resolved_pose = actor->pose;
  if (!actor->anim_set) return;
  actor->anim_loops = 0;
  SpriteRefs refs;
  if (!sprite_entry_lookup(actor->anim_set, actor->sprite_id, id, refs)) return;
  actor->set_header = refs.set_header;
  actor->frame_table = refs.frame_table;
  actor->cel_table = refs.cel_table;
  actor->pixel_base = refs.pixel_base;
  actor->palette_block = refs.palette_block;
  actor->anim_record = refs.anim_record;
  show_current_frame(*actor);
}

void actor_anim_advance(Actor* actor) {
  if (actor == nullptr || !actor->anim_record) return;
  const PackPtr anim = actor->anim_record;
  const int steps = pack_anim_steps(anim);
  const int kind = anim.u8(pack::kAnimKind);
  const int loop_start = anim.u8(pack::kAnimLoopStart);
  // Steps of 0 frames move on without using up time; a sequence made only of them would move on for ever while
  // the timer is at least 1. Moving on through a whole pass of the sequence without using up any time ends the
  // advance (the next one goes on from there).
  const int pass = steps > 1 ? steps : 1;
  int idle_moves = 0;
  for (;;) {
    const int k = actor->anim_step;
    const int duration = step_inside(anim, k) ? pack_anim_duration(anim, k) : 0;
    if (duration != 0) {
      if (actor->anim_timer <= duration) break;
      actor->anim_timer = static_cast<std::int16_t>(actor->anim_timer - duration);
      idle_moves = 0;
    } else {
      if (steps <= 1) {
        // A single step of no length counts a loop on every advance.
        ++actor->anim_loops;
        break;
      }
      if (actor->anim_timer < 1) break;
      if (++idle_moves > pass) break;
    }
    move_on(*actor, k, steps, kind, loop_start);
  }
  show_current_frame(*actor);
}

}  // namespace kv::game::field
