// Actor animation playback: finding an actor's animation sequence in the sprite packs for its pose, and
// advancing the sequence as the actor's animation clock grows.
#pragma once

#include <cstdint>

namespace kv::game::field {

struct Actor;

/// The compass pose table in the field program image: 12 entries of 4 bytes, the low 16 bits of entry i the
/// animation offset of compass pose i.
inline constexpr std::uint32_t kPoseTableAddress = 0x8007445C;
inline constexpr int kPoseTableEntries = 12;
inline constexpr int kPoseTableEntryBytes = 4;
/// Animation ids per pose set (compass, standing, running): id = (pose / 12) x 7 + table[pose mod 12].
inline constexpr int kAnimIdsPerPoseSet = 7;
/// `fixed_pose` values 0 to 35 go through the pose table; -1 follows the facing; others are used as they are.
inline constexpr int kFixedPoseFollowsFacing = -1;
inline constexpr int kTablePoses = 36;
/// The slot whose sprite is searched in every pack slot (the last matching set wins).
inline constexpr int kAnimSearchAllSlot = 21;

/// Advances the animation clock: moves `anim_step` through the sequence while `anim_timer` exceeds the
/// steps' durations, counting wraps in `anim_loops`, and sets `frame_index` (dropping the sprite quads when it
/// changes). Nothing for a null actor or one without an `anim_record`. A sequence whose steps all last 0
/// frames advances at most one pass over its steps per call.
void actor_anim_advance(Actor* actor);

/// Resolves the sequence for the actor's current pose and sprite (`anim_id`, `anim_set`, the sprite records,
/// `anim_record`) when the pose changed, then sets `frame_index` from the current step. Nothing for null.
void actor_anim_resolve(Actor* actor);

/// The animation id of a pose through the pose table (`fixed_pose` rules; `pose` when fixed_pose is -1).
int actor_anim_id_for(int fixed_pose, int pose);

}  // namespace kv::game::field
