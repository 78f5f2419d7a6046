// Actor commands: each actor's 256-word command ring and the per-frame command step that runs it (waits,
// turns, moves, timed arcs, emote children, colour fades, deletes and script starts), the facing turn and the
// one-level state stack around it. The command pushers themselves are declared with the actor system.
#pragma once

#include <cstdint>

#include "game/field/world/actor_system.h"

namespace kv::game::field {

// ---- Ring and opcodes ----

/// Opcodes of the command ring (the word layout is fixed by the map scripts that produce it).
namespace cmd_op {
inline constexpr std::uint16_t kNop = 0;
inline constexpr std::uint16_t kWait = 1;          // frames
inline constexpr std::uint16_t kWaitMove = 2;      //
inline constexpr std::uint16_t kWaitTurn = 3;      //
inline constexpr std::uint16_t kWaitAnim = 4;      // loops, absolute
inline constexpr std::uint16_t kWaitFade = 5;      //
inline constexpr std::uint16_t kTurnTo = 6;        // angle, speed, mode
inline constexpr std::uint16_t kTurnBy = 7;        // delta, speed, mode
inline constexpr std::uint16_t kTurnToActor = 8;   // slot, speed, mode
inline constexpr std::uint16_t kMoveTo = 9;        // x, y, z, speed
inline constexpr std::uint16_t kMoveToXz = 10;     // x, z, speed
inline constexpr std::uint16_t kMoveBy = 11;       // dx, dy, dz, speed
inline constexpr std::uint16_t kMoveByXz = 12;     // dx, dz, speed
inline constexpr std::uint16_t kMoveDir = 13;      // direction, distance, speed
inline constexpr std::uint16_t kMoveDirRel = 14;   // direction, distance, speed
inline constexpr std::uint16_t kSetAnim = 15;      // pose
inline constexpr std::uint16_t kDelete = 16;       //
inline constexpr std::uint16_t kWaitMoveB = 17;    //
inline constexpr std::uint16_t kTurnToPoint = 18;  // x, z, speed, mode
inline constexpr std::uint16_t kEmote = 19;        // emote, frames, mirror
inline constexpr std::uint16_t kClearEmote = 20;   //
inline constexpr std::uint16_t kSignal = 21;       // script entry
inline constexpr std::uint16_t kQueueMoveTo = 25;  // x, y, z, amplitude, frames
inline constexpr std::uint16_t kQueueMoveBy = 26;  // dx, dy, dz, amplitude, frames
inline constexpr std::uint16_t kFadeColour = 27;   // r, g, b, frames, mode
inline constexpr std::uint16_t kMoveToFar = 28;    // x hi, x lo, y hi, y lo, z hi, z lo, speed
}  // namespace cmd_op

/// `wait_kind` values; values above kFade count as no wait.
namespace wait_kind {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kFrames = 1;  // until wait_count drops below 1
inline constexpr std::uint8_t kMove = 2;    // until move_kind is 0
inline constexpr std::uint8_t kMoveB = 3;   // as kMove; the motion counts the actor as moving meanwhile
inline constexpr std::uint8_t kTurn = 4;    // until turning is 0
inline constexpr std::uint8_t kAnim = 5;    // until the animation wrapped wait_count times
inline constexpr std::uint8_t kFade = 6;    // until fade_active is 0
}  // namespace wait_kind

/// Turn modes of actor_turn_setup.
inline constexpr int kTurnShortest = 0;
inline constexpr int kTurnIncreasing = 1;
/// The facing turn of a push-and-turn and of a pop that turns back: 170 angle units (15 degrees) per frame.
inline constexpr int kFacingTurnStep = 170;

// ---- The step ----

/// The per-frame step of one actor: with 0 frames this tick it only copies `moved_last` into `moved`, else it
/// runs actor_run_commands. Nothing for null.
void actor_command_step(Actor* actor, bool controlled, bool camera);
/// Animation, control, child timer, facing turn, waits, queued commands, motion, turn, colour fade and the
/// camera actor's screen position, for the frames of this tick. Nothing for null.
void actor_run_commands(Actor* actor, bool controlled, bool camera);

// ---- Parts of the step (also used by the motion and controller operations) ----

/// Sets up a turn to the 12-bit `target` at `step` angle units a frame: mode 0 the shorter way, 1 with
/// increasing angle, any other with decreasing angle. Folds `angle` and the target to -2048..2047 first and
/// leaves `turning` to the caller.
void actor_turn_setup(Actor* actor, int target, int step, int mode);
/// Converts the script's `speed` word: map units a frame (scaled by the map scale), or for a negative word a
/// duration in frames over the distance to `move_target`. Screen-space actors keep the word.
void actor_speed_setup(Actor* actor);
/// Sets up a timed vertical arc from the target's y word (a height difference) and `arc_amplitude`.
void actor_arc_setup(Actor* actor);
/// One tick of the colour fade: `colour_scale` between `fade_from` and `fade_to`, passed on to the child.
void actor_fade_step(Actor* actor);
/// The deleted-actor marker: the actor that deleted itself (opcode 16) in the current command step, or null.
/// Only compared, never followed: the actor it names is freed.
const Actor* actor_deleted_marker();

/// Replaces the actor's child with a new emote child (a screen-space default actor showing the parent's
/// `saved_child_pose`); returns it, or null for a null actor or when none could be made.
Actor* actor_attach_emote(Actor* actor);

}  // namespace kv::game::field
