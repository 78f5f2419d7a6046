// Actor commands: the command ring and its pushers, the per-frame command step with its opcodes, turns, timed
// moves and arcs, colour fades, emote children, the facing turn and the one-level state stack.
//
// Index:
//   ---- Ring ----         appending and reading words
//   ---- Moves ----        what every move start sets
//   ---- Opcodes ----      one command read from the ring
//   ---- The step ----     waits, patrol bounce, the queued commands
//   ---- Set-ups ----      turn, speed, arc, fade, emote child; the per-frame step
//   ---- State stack ----  push, push and turn, pop
//   ---- Operations ----   the VM services' bodies
//   ---- Pushers ----
#include "game/field/world/actor_commands.h"

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/core/field_units.h"
#include "game/field/core/map_loading.h"
#include "game/field/script/script_vm.h"
#include "game/field/world/actor_anim.h"
#include "game/field/world/actor_motion.h"
#include "game/field/world_map/world_controller.h"
#include "psyq/trig.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

namespace {

using runtime::console_div;
using runtime::low32;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr int kRingMask = kActorRingWords - 1;
// One word always stays free, so that a full ring is never mistaken for an empty one.
constexpr int kRingMaxQueued = kActorRingWords - 1;
// Opcodes read in one step at most: a full ring holds 255 one-word commands; only a script started by opcode
// 21 can add more during the step, and one that keeps adding would otherwise never let the step end.
constexpr int kOpcodesPerStep = kActorRingWords;

// Script angles and turn speeds are degrees; internal angles 4,096 a turn (kFullTurn).
// Script positions are whole map units; positions are 1.12 (from_whole and to_whole convert).
using runtime::from_whole;
using runtime::to_whole;
using runtime::Whole;
// Duration speeds measure the distance in 1/16 units (each 1.12 difference divided by 256) so its square fits.
constexpr std::int32_t kDistanceUnit = 256;
// 1.0 squared in 1.12 (1.0 being the denominator of the arc's sine and of the speed's units): the arc set-up's
// sine s and cosine sqrt(1 - s^2).
constexpr std::int32_t kUnitSquared = runtime::kFx12One * runtime::kFx12One;
// The layer of an emote child (0 without a map header, as actor_place gives it).
constexpr int kEmoteLayer = 255;
// The default flag word of a new actor, which an emote child starts from.
constexpr std::uint32_t kEmoteStartFlags = actor_flag::kDefaults;

// Emote numbers that a mirrored emote shows as a pose of its own; any other is drawn mirrored in x.
struct MirroredEmote {
  int emote;
  int pose;
};
constexpr MirroredEmote kMirroredEmotes[] = {{36, 57}, {39, 54}, {42, 55}, {46, 56}, {53, 58}};

/// The deleted-actor marker, kept as the address only: the actor it names has been freed.
std::uintptr_t& deleted_marker() {
  static std::uintptr_t marker = 0;
  return marker;
}

void mark_deleted(const Actor& actor) { deleted_marker() = reinterpret_cast<std::uintptr_t>(&actor); }
bool marked_deleted(const Actor& actor) { return deleted_marker() == reinterpret_cast<std::uintptr_t>(&actor); }

/// Degrees (a script word) to 12-bit angle units, truncating.
std::int32_t degrees_to_angle(std::int32_t degrees) { return degrees * kFullTurn / kDegreesPerTurn; }

/// The low 12 bits of an angle read as a signed value, -2,048..2,047.
std::int16_t fold_angle(std::int32_t angle) {
  return static_cast<std::int16_t>(((angle & kAngleMask) ^ kHalfTurn) - kHalfTurn);
}

/// The 12-bit heading of the horizontal vector from `from` to `to` (1.12 points).
std::int16_t heading_between(const std::array<std::int32_t, 4>& from, const std::array<std::int32_t, 4>& to) {
  return static_cast<std::int16_t>(field_atan2(wrap_sub(to[2], from[2]), wrap_sub(to[0], from[0])));
}

/// Destroys the actor's child, if any, and clears the pointer.
void drop_child(Actor& actor) {
  if (!actor.child) return;
  actor_destroy(actor.child.get(), 0);
  actor.child.reset();
}

/// Adds the turn step for each of `frames` frames; the frame in which the count runs out lands on the target.
void advance_turn(Actor& actor, int frames) {
  for (int f = 0; f < frames; ++f) {
    actor.turn_frames = static_cast<std::int16_t>(actor.turn_frames - 1);
    if (actor.turn_frames <= 0) {
      actor.turning = 0;
      actor.angle = actor.turn_target;
      return;
    }
    actor.angle = static_cast<std::int16_t>(actor.angle + actor.turn_step);
  }
}

// ---- Ring ----

int queued_words(const Actor& actor) { return (actor.cmd_write - actor.cmd_read) & kRingMask; }

/// Appends a whole command when all its words fit; otherwise nothing of it is written.
void push_command(Actor* actor, std::initializer_list<std::int32_t> words) {
  if (actor == nullptr) return;
  const int count = static_cast<int>(words.size());
  if (queued_words(*actor) + count > kRingMaxQueued) return;
  int at = actor->cmd_write & kRingMask;
  for (const std::int32_t word : words) {
    actor->cmd_ring[static_cast<std::size_t>(at)] = static_cast<std::uint16_t>(word);
    at = (at + 1) & kRingMask;
  }
  actor->cmd_write = static_cast<std::uint16_t>(at);
}

/// Reads the next word (as the signed argument it is). A command cut short (only a damaged saved record can
/// hold one) reads 0 for its missing words rather than running the read index past the write index.
std::int16_t take_word(Actor& actor) {
  if (queued_words(actor) == 0) return 0;
  const int at = actor.cmd_read & kRingMask;
  actor.cmd_read = static_cast<std::uint16_t>((at + 1) & kRingMask);
  return static_cast<std::int16_t>(actor.cmd_ring[static_cast<std::size_t>(at)]);
}

// ---- Moves ----

/// What every move start resets: the kind, the stuck and patrol counters and the origin.
void begin_move(Actor& actor, std::uint8_t kind) {
  actor.move_kind = kind;
  actor.stuck_frames = 0;
  actor.patrol_count = 0;
  actor.patrol_leg = 0;
  actor.move_origin = actor.position;
}

/// A world move to `move_target` (already set) at the script's speed word.
void begin_world_move(Actor& actor, std::uint8_t kind, std::int16_t speed_word) {
  actor.speed = speed_word;
  actor_speed_setup(&actor);
  actor.move_angle = heading_between(actor.position, actor.move_target);
  begin_move(actor, kind);
}

/// A screen-space move to the pixel point (x, y) over `frames` frames, from the current screen position.
void begin_screen_move(Actor& actor, std::int32_t x, std::int32_t y, std::int16_t frames) {
  actor.move_target[0] = x;
  actor.move_target[1] = y;
  actor.move_step = {actor.screen_pos[0], actor.screen_pos[1]};
  actor.move_frames = frames;
  actor.move_left = static_cast<std::uint16_t>(frames);
  begin_move(actor, move_kind::kFloor);
}

bool screen_space(const Actor& actor) { return (actor.flags & actor_flag::kScreenSpace) != 0; }

/// Opcodes 25 and 26: target x and z (1.12), the unscaled y word, amplitude, duration and per-frame steps.
void set_timed_move(Actor& actor, std::int32_t target_x, std::int16_t y_word, std::int32_t target_z,
                    std::int16_t amplitude, std::int16_t frames) {
  actor.move_target[0] = target_x;
  actor.move_target[1] = y_word;
  actor.move_target[2] = target_z;
  actor.arc_amplitude = amplitude;
  actor.move_frames = frames;
  actor.move_left = static_cast<std::uint16_t>(frames);
  if (frames != 0) {
    actor.move_step = {console_div(wrap_sub(target_x, actor.position[0]), frames),
                       console_div(wrap_sub(target_z, actor.position[2]), frames)};
  }
}

/// A move word pair of opcode 28: the high 16 bits, then the low 16 bits.
std::int32_t far_word(std::int16_t high, std::int16_t low) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16) |
                                   static_cast<std::uint16_t>(low));
}

// ---- Opcodes ----

enum class Flow { kGoOn, kStop, kDeleted };

/// The turn of opcodes 6, 7, 8 and 18 to a 12-bit target at a speed in degrees.
void begin_turn(Actor& actor, std::int32_t target, std::int16_t speed_degrees, std::int16_t mode) {
  actor_turn_setup(&actor, target, degrees_to_angle(speed_degrees), mode);
  actor.turning = 1;
}

Flow op_wait(Actor& actor, std::uint8_t kind) {
  actor.wait_kind = kind;
  return Flow::kStop;
}

Flow op_emote(Actor& actor) {
  const std::int16_t emote = take_word(actor);
  const std::int16_t frames = take_word(actor);
  const std::int16_t mirror = take_word(actor);
  Actor* child = actor_attach_emote(&actor);
  actor.child_timer = frames;
  int pose = emote;
  bool mirror_x = false;
  if (mirror != 0) {
    // A few emotes have a pose of their own facing the other way; the rest are drawn mirrored.
    mirror_x = true;
    for (const MirroredEmote& m : kMirroredEmotes) {
      if (m.emote == emote) {
        pose = m.pose;
        mirror_x = false;
      }
    }
  }
  if (child != nullptr) {
    if (mirror_x) child->flags |= actor_flag::kMirrorX;
    actor_push_set_anim(child, pose);
  }
  actor.last_cel = PackPtr{};
  return Flow::kGoOn;
}

Flow op_signal(Actor& actor) {
  const auto entry = static_cast<std::uint16_t>(take_word(actor));
  ScriptCtx* vm = script_vm();
  if (vm == nullptr) return Flow::kGoOn;
  const int slot = actor_slot_of(&actor);
  vm->call_entry(entry);
  // The script runs inside this step and may delete or replace this very actor; then nothing more of the step
  // may touch it, and a pop running this step must stop as for opcode 16.
  if (slot >= 0 && actor_by_slot(slot) != &actor) {
    mark_deleted(actor);
    return Flow::kDeleted;
  }
  return Flow::kGoOn;
}

Flow op_timed_move(Actor& actor, bool relative) {
  const std::int16_t x = take_word(actor);
  const std::int16_t y = take_word(actor);
  const std::int16_t z = take_word(actor);
  const std::int16_t amplitude = take_word(actor);
  const std::int16_t frames = take_word(actor);
  std::int32_t target_x = from_whole(Whole{x}).raw;
  std::int32_t target_z = from_whole(Whole{z}).raw;
  if (relative) {
    target_x = wrap_add(target_x, actor.position[0]);
    target_z = wrap_add(target_z, actor.position[2]);
  }
  set_timed_move(actor, target_x, y, target_z, amplitude, frames);
  if (relative) {
    if (y == 0) {
      actor.move_kind = move_kind::kHop;
      actor.arc_start = amplitude;
    } else {
      actor_arc_setup(&actor);
      actor.move_kind = move_kind::kArc;
    }
    return Flow::kGoOn;
  }
  // The absolute form reads its y word as a height difference, as the console does: a word equal to the
  // actor's height in whole units starts no move at all (the target, amplitude and steps stay written).
  if (Whole{y} == to_whole(actor.pos().y)) return Flow::kGoOn;
  actor_arc_setup(&actor);
  actor.move_kind = move_kind::kArc;
  return Flow::kGoOn;
}

Flow op_fade(Actor& actor) {
  const std::int16_t r = take_word(actor);
  const std::int16_t g = take_word(actor);
  const std::int16_t b = take_word(actor);
  const std::int16_t frames = take_word(actor);
  const std::int16_t mode = take_word(actor);
  actor.last_cel = PackPtr{};
  actor.fade_to = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
  actor.fade_from = actor.colour_scale;
  actor.blend = static_cast<std::uint8_t>(mode);
  actor.fade_frames = frames;
  if (frames == 0) {
    // At once; a fade already running is left running and ends at its next step on the new colour.
    actor.colour_scale = actor.fade_to;
  } else {
    actor.fade_active = 1;
    actor.fade_elapsed = 0;
  }
  return Flow::kGoOn;
}

/// Executes one opcode whose word has been read.
Flow run_opcode(Actor& actor, std::uint16_t op) {
  switch (op) {
    case cmd_op::kWait: {
      const std::int16_t frames = take_word(actor);
      actor.wait_kind = wait_kind::kFrames;
      actor.wait_count = frames;
      // A wait of no frames lets the following commands run now; it ends in the next step.
      return frames < 1 ? Flow::kGoOn : Flow::kStop;
    }
    case cmd_op::kWaitMove:
      return op_wait(actor, wait_kind::kMove);
    case cmd_op::kWaitTurn:
      return op_wait(actor, wait_kind::kTurn);
    case cmd_op::kWaitAnim: {
      const std::int16_t loops = take_word(actor);
      const std::int16_t absolute = take_word(actor);
      actor.wait_count = loops;
      actor.loop_absolute = static_cast<std::uint8_t>(absolute);
      actor.loop_mark = actor.anim_loops;
      return op_wait(actor, wait_kind::kAnim);
    }
    case cmd_op::kWaitFade:
      return op_wait(actor, wait_kind::kFade);
    case cmd_op::kWaitMoveB:
      return op_wait(actor, wait_kind::kMoveB);
    case cmd_op::kTurnTo: {
      const std::int16_t angle = take_word(actor);
      const std::int16_t speed = take_word(actor);
      const std::int16_t mode = take_word(actor);
      begin_turn(actor, degrees_to_angle(angle), speed, mode);
      return Flow::kGoOn;
    }
    case cmd_op::kTurnBy: {
      const std::int16_t delta = take_word(actor);
      const std::int16_t speed = take_word(actor);
      const std::int16_t mode = take_word(actor);
      begin_turn(actor, static_cast<std::int16_t>(actor.angle + degrees_to_angle(delta)), speed, mode);
      return Flow::kGoOn;
    }
    case cmd_op::kTurnToActor: {
      // The slot word is compared unsigned: negative slots name no actor.
      const Actor* other = actor_by_slot(static_cast<std::uint16_t>(take_word(actor)));
      const std::int16_t speed = take_word(actor);
      const std::int16_t mode = take_word(actor);
      if (other != nullptr) begin_turn(actor, heading_between(actor.position, other->position), speed, mode);
      return Flow::kGoOn;
    }
    case cmd_op::kTurnToPoint: {
      const std::int16_t x = take_word(actor);
      const std::int16_t z = take_word(actor);
      const std::int16_t speed = take_word(actor);
      const std::int16_t mode = take_word(actor);
      const WholePoint own = to_whole(actor.pos());
      const std::int32_t dz = (Whole{z} - own.z).value;
      const std::int32_t dx = (Whole{x} - own.x).value;
      begin_turn(actor, field_atan2(dz, dx), speed, mode);
      return Flow::kGoOn;
    }
    case cmd_op::kMoveTo: {
      const std::int16_t x = take_word(actor);
      const std::int16_t y = take_word(actor);
      const std::int16_t z = take_word(actor);
      const std::int16_t speed = take_word(actor);
      actor.move_target[0] = from_whole(Whole{x}).raw;
      actor.move_target[1] = from_whole(Whole{y}).raw;
      actor.move_target[2] = from_whole(Whole{z}).raw;
      begin_world_move(actor, move_kind::kStraight, speed);
      return Flow::kGoOn;
    }
    case cmd_op::kMoveToFar: {
      const std::int16_t xh = take_word(actor);
      const std::int16_t xl = take_word(actor);
      const std::int16_t yh = take_word(actor);
      const std::int16_t yl = take_word(actor);
      const std::int16_t zh = take_word(actor);
      const std::int16_t zl = take_word(actor);
      const std::int16_t speed = take_word(actor);
      actor.move_target[0] = from_whole(Whole{far_word(xh, xl)}).raw;
      actor.move_target[1] = from_whole(Whole{far_word(yh, yl)}).raw;
      actor.move_target[2] = from_whole(Whole{far_word(zh, zl)}).raw;
      begin_world_move(actor, move_kind::kStraight, speed);
      return Flow::kGoOn;
    }
    case cmd_op::kMoveToXz: {
      const std::int16_t x = take_word(actor);
      const std::int16_t z = take_word(actor);
      const std::int16_t speed = take_word(actor);
      if (screen_space(actor)) {
        begin_screen_move(actor, x, z, speed);
        return Flow::kGoOn;
      }
      // The target's height stays as it was: the floor decides it.
      actor.move_target[0] = from_whole(Whole{x}).raw;
      actor.move_target[2] = from_whole(Whole{z}).raw;
      begin_world_move(actor, move_kind::kFloor, speed);
      return Flow::kGoOn;
    }
    case cmd_op::kMoveBy: {
      const std::int16_t dx = take_word(actor);
      const std::int16_t dy = take_word(actor);
      const std::int16_t dz = take_word(actor);
      const std::int16_t speed = take_word(actor);
      actor.move_target[0] = wrap_add(actor.position[0], from_whole(Whole{dx}).raw);
      actor.move_target[1] = wrap_add(actor.position[1], from_whole(Whole{dy}).raw);
      actor.move_target[2] = wrap_add(actor.position[2], from_whole(Whole{dz}).raw);
      begin_world_move(actor, move_kind::kStraight, speed);
      return Flow::kGoOn;
    }
    case cmd_op::kMoveByXz: {
      const std::int16_t dx = take_word(actor);
      const std::int16_t dz = take_word(actor);
      const std::int16_t speed = take_word(actor);
      if (screen_space(actor)) {
        begin_screen_move(actor, actor.screen_pos[0] + dx, actor.screen_pos[1] + dz, speed);
        return Flow::kGoOn;
      }
      actor.move_target[0] = wrap_add(actor.position[0], from_whole(Whole{dx}).raw);
      actor.move_target[2] = wrap_add(actor.position[2], from_whole(Whole{dz}).raw);
      begin_world_move(actor, move_kind::kFloor, speed);
      return Flow::kGoOn;
    }
    case cmd_op::kMoveDir:
    case cmd_op::kMoveDirRel: {
      const std::int16_t direction = take_word(actor);
      const std::int16_t distance = take_word(actor);
      const std::int16_t speed = take_word(actor);
      std::int32_t a = degrees_to_angle(direction);
      if (op == cmd_op::kMoveDirRel) a += actor.angle;
      a = static_cast<std::int16_t>(a);
      const std::int32_t step_x = psyq::fixed_cos(a) * distance;
      const std::int32_t step_z = psyq::fixed_sin(a) * distance;
      if (op == cmd_op::kMoveDirRel && screen_space(actor)) {
        // As the console does: the 1.12 products land on pixel values, and the speed word is the frame count.
        begin_screen_move(actor, actor.screen_pos[0] + step_x, actor.screen_pos[1] + step_z, speed);
        return Flow::kGoOn;
      }
      actor.move_target[0] = wrap_add(actor.position[0], step_x);
      actor.move_target[2] = wrap_add(actor.position[2], step_z);
      begin_world_move(actor, move_kind::kFloor, speed);
      return Flow::kGoOn;
    }
    case cmd_op::kSetAnim:
      actor.fixed_pose = take_word(actor);
      actor.anim_timer = 0;
      actor.anim_step = 0;
      actor.anim_loops = 0;
      actor.anim_dir = 1;
      return Flow::kGoOn;
    case cmd_op::kDelete:
      mark_deleted(actor);
      actor_delete_ptr(actor_system(), &actor);
      return Flow::kDeleted;
    case cmd_op::kEmote:
      return op_emote(actor);
    case cmd_op::kClearEmote:
      drop_child(actor);
      return Flow::kGoOn;
    case cmd_op::kSignal:
      return op_signal(actor);
    case cmd_op::kQueueMoveTo:
      return op_timed_move(actor, false);
    case cmd_op::kQueueMoveBy:
      return op_timed_move(actor, true);
    case cmd_op::kFadeColour:
      return op_fade(actor);
    default:
      // Opcodes 0, 22-24 and 29 and above are the opcode word alone and do nothing.
      return Flow::kGoOn;
  }
}

// ---- The step ----

/// Waits kinds 2 and 3 of a patrol whose move has ended: back the way it came, after a facing turn to the new
/// heading at the turn rate of its speed.
void patrol_bounce(Actor& actor) {
  std::swap(actor.move_target, actor.move_origin);
  actor.move_angle = heading_between(actor.position, actor.move_target);
  actor.facing_turn = 1;
  actor.facing_save = {actor.turn_target, actor.turn_step, actor.turn_frames};
  actor.facing_save_turning = actor.turning;
  actor_turn_setup(&actor, actor.move_angle, degrees_to_angle(actor_turn_rate(&actor)), kTurnShortest);
  actor.turning = 1;
  actor.move_kind = actor.patrol_leg;
  actor.patrol_leg = 0;
  actor.stuck_frames = 0;
}

/// The wraps of the animation since a loop wait began (or in all, for an absolute wait).
int loops_counted(const Actor& actor) {
  if (actor.loop_absolute != 0) return actor.anim_loops;
  if (actor.loop_mark <= actor.anim_loops) return actor.anim_loops - actor.loop_mark;
  return actor.anim_loops + 65535 - actor.loop_mark;
}

enum class WaitResult { kNone, kHolds, kStepEnds };

/// Tests the current wait for this step; an ended wait clears `wait_kind`.
WaitResult check_wait(Actor& actor, int frames) {
  bool ended = false;
  switch (actor.wait_kind) {
    case wait_kind::kFrames:
      actor.wait_count = static_cast<std::int16_t>(actor.wait_count - frames);
      ended = actor.wait_count < 1;
      break;
    case wait_kind::kMove:
    case wait_kind::kMoveB:
      if (actor.move_kind != 0) break;
      if ((actor.flags & actor_flag::kPatrol) != 0 && actor.patrol_leg != 0) {
        patrol_bounce(actor);
        return WaitResult::kStepEnds;
      }
      ended = true;
      break;
    case wait_kind::kTurn:
      ended = actor.turning == 0;
      break;
    case wait_kind::kAnim:
      ended = loops_counted(actor) >= actor.wait_count;
      break;
    case wait_kind::kFade:
      ended = actor.fade_active == 0;
      break;
    default:
      // 0, and values above 6, are no wait.
      return WaitResult::kNone;
  }
  if (!ended) return WaitResult::kHolds;
  actor.wait_kind = wait_kind::kNone;
  return WaitResult::kNone;
}

/// Reads and executes queued commands until one makes the actor wait or the ring is empty; false when a command
/// deleted the actor.
bool run_queued(Actor& actor) {
  for (int count = 0; queued_words(actor) != 0; ++count) {
    if (count == kOpcodesPerStep) {
      runtime::warn_once("actor_commands:opcodes", "actor commands: more than " + std::to_string(kOpcodesPerStep) +
                                                       " commands in one step; the rest wait for the next step");
      return true;
    }
    const auto op = static_cast<std::uint16_t>(take_word(actor));
    const Flow flow = run_opcode(actor, op);
    if (flow == Flow::kDeleted) return false;
    if (flow == Flow::kStop) return true;
  }
  return true;
}

}  // namespace

const Actor* actor_deleted_marker() { return reinterpret_cast<const Actor*>(deleted_marker()); }

// ---- Set-ups ----

void actor_turn_setup(Actor* actor, int target, int step, int mode) {
  if (actor == nullptr) return;
  actor->angle = fold_angle(actor->angle);
  actor->turn_target = fold_angle(target);
  int s = step & kAngleMask;
  if (s == 0) s = 1;
  const int d = actor->turn_target - actor->angle;
  int frames = 0;
  int signed_step = s;
  if (mode == kTurnShortest) {
    if (d > kHalfTurn - 1) {
      frames = (kFullTurn - d) / s;
      signed_step = -s;
    } else if (d < -kHalfTurn) {
      frames = (d + kFullTurn) / s;
    } else {
      frames = std::abs(d) / s;
      if (d < 0) signed_step = -s;
    }
  } else if (mode == kTurnIncreasing) {
    frames = (d < 0 ? d + kFullTurn : d) / s;
  } else {
    frames = (d > 0 ? kFullTurn - d : -d) / s;
    signed_step = -s;
  }
  actor->turn_frames = static_cast<std::int16_t>(frames);
  actor->turn_step = static_cast<std::int16_t>(signed_step);
}

void actor_speed_setup(Actor* actor) {
  if (actor == nullptr || screen_space(*actor)) return;
  if (actor->speed >= 0) {
    actor->speed =
        low32(static_cast<std::int64_t>(field_map_scale()) * actor->speed * runtime::kFx12One / kMapScaleUnit);
    return;
  }
  // A negative word is a duration: the distance to the target divided by that many frames.
  const std::int32_t dx = wrap_sub(actor->position[0], actor->move_target[0]) / kDistanceUnit;
  const std::int32_t dy = wrap_sub(actor->position[1], actor->move_target[1]) / kDistanceUnit;
  const std::int32_t dz = wrap_sub(actor->position[2], actor->move_target[2]) / kDistanceUnit;
  const std::int32_t squares = wrap_add(wrap_add(wrap_mul(dx, dx), wrap_mul(dy, dy)), wrap_mul(dz, dz));
  actor->speed = low32(static_cast<std::int64_t>(field_sqrt(squares)) * kDistanceUnit / -actor->speed);
}

void actor_arc_setup(Actor* actor) {
  if (actor == nullptr) return;
  const std::int32_t height = actor->move_target[1];
  std::int32_t amplitude = actor->arc_amplitude;
  // The start (end) angle of the arc is the one whose sine is the height's share of the amplitude.
  const auto arc_angle = [](std::int32_t sine) {
    const std::int32_t cosine = field_sqrt(wrap_sub(kUnitSquared, wrap_mul(sine, sine)));
    return field_atan2(sine, cosine) & kAngleMask;
  };
  const auto share = [&](std::int32_t numerator) {
    if (amplitude == 0) {
      runtime::warn_once("actor_commands:arc_amplitude", "actor commands: an arc of amplitude 0");
    }
    return console_div(numerator, amplitude);
  };
  if (height < 1) {
    actor->arc_end = static_cast<std::int16_t>(kHalfTurn);
    if (amplitude < 0) {
      actor->arc_start = static_cast<std::int16_t>(kQuarterTurn);
      amplitude = -height;
    } else {
      actor->arc_start = static_cast<std::int16_t>(arc_angle(share(wrap_mul(-height, runtime::kFx12One))));
    }
    actor->move_target[3] = wrap_sub(actor->position[1], amplitude);
  } else {
    actor->arc_start = 0;
    if (height < amplitude) {
      actor->arc_end = static_cast<std::int16_t>(kHalfTurn - arc_angle(share(wrap_mul(height, runtime::kFx12One))));
    } else {
      amplitude = height;
      actor->arc_end = static_cast<std::int16_t>(kQuarterTurn);
    }
    actor->move_target[3] = actor->position[1];
  }
  actor->move_target[1] = wrap_add(from_whole(Whole{height}).raw, actor->position[1]);
  actor->arc_amplitude = static_cast<std::int16_t>(amplitude);
}

void actor_fade_step(Actor* actor) {
  if (actor == nullptr) return;
  actor->fade_elapsed = static_cast<std::int16_t>(actor->fade_elapsed + field_context().frames_this_tick);
  if (actor->fade_elapsed < actor->fade_frames) {
    for (std::size_t c = 0; c < actor->colour_scale.size(); ++c) {
      const std::int32_t from = actor->fade_from[c];
      const std::int32_t span = actor->fade_to[c] - from;
      actor->colour_scale[c] = static_cast<std::uint8_t>(from + span * actor->fade_elapsed / actor->fade_frames);
    }
  } else {
    actor->colour_scale = actor->fade_to;
    actor->fade_active = 0;
  }
  if (actor->child) {
    actor->child->colour_scale = actor->colour_scale;
    actor->child->blend = actor->blend;
    actor->child->last_cel = PackPtr{};
  }
  actor->last_cel = PackPtr{};
}

Actor* actor_attach_emote(Actor* actor) {
  if (actor == nullptr) return nullptr;
  drop_child(*actor);
  // On the world map the child is a controller actor, drawn by the world-map draw like its parent.
  std::unique_ptr<Actor> child;
  if (field_context().script_globals.u8(fs::kWorldMap) != 0) {
    std::unique_ptr<ControllerActor> made = controller_actor_alloc();
    controller_actor_init(made.get());
    child = std::move(made);
  } else {
    child = std::make_unique<Actor>();
    actor_make_default(child.get());
  }
  actor_place(child.get(), 0, WholePoint{}, 0, kEmoteLayer, 0, -1, kEmoteStartFlags);
  child->sprite_id = kNoSprite;
  child->resolved_pose = -1;
  child->anim_timer = 0;
  child->anim_step = 0;
  child->fixed_pose = actor->saved_child_pose;
  child->anim_dir = 1;
  // The balloon lives on the screen above its parent, unlit.
  child->flags = (child->flags & ~actor_flag::kLit) | actor_flag::kScreenSpace;
  actor->child = std::move(child);
  return actor->child.get();
}

void actor_command_step(Actor* actor, bool controlled, bool camera) {
  if (actor == nullptr) return;
  if (field_context().frames_this_tick == 0) {
    actor->moved = actor->moved_last;
    return;
  }
  actor_run_commands(actor, controlled, camera);
}

void actor_run_commands(Actor* actor, bool controlled, bool camera) {
  if (actor == nullptr) return;
  Actor& a = *actor;
  const int frames = field_context().frames_this_tick;
  if (!controlled) actor_anim_advance(&a);
  a.prev_angle = a.angle;
  if ((a.flags & actor_flag::kAnimStopped) == 0) a.anim_timer = static_cast<std::int16_t>(a.anim_timer + frames);
  a.tilt = static_cast<std::int16_t>(a.tilt + a.tilt_speed * frames);
  if (controlled && a.ops != nullptr && a.ops->control != nullptr) {
    const int slot = actor_slot_of(&a);
    a.ops->control(&a, camera ? 1 : 0);
    // The control step may run a script entry (at an end of an overlay's path) that deletes this very actor;
    // then nothing more of the step may touch it.
    if (slot >= 0 && actor_by_slot(slot) != &a) return;
  }
  if (a.child && a.child_timer != -1) {
    a.child_timer = static_cast<std::int16_t>(a.child_timer - frames);
    if (a.child_timer <= 0) drop_child(a);
  }
  // A facing turn holds everything else (commands, waits, motion, fade, camera) until it completes.
  if (a.facing_turn != 0) {
    if (a.turning != 0) {
      advance_turn(a, frames);
      a.last_cel = PackPtr{};
      if (a.turning != 0) return;
    }
    a.facing_save = {a.turn_target, a.turn_step, a.turn_frames};
    a.facing_save_turning = 0;
    a.facing_turn = 0;
    return;
  }
  const WaitResult wait = check_wait(a, frames);
  if (wait == WaitResult::kStepEnds) return;
  if (wait == WaitResult::kNone && !run_queued(a)) return;
  if (a.move_kind != 0) {
    a.acted = 1;
    if (a.ops != nullptr && a.ops->motion != nullptr) a.ops->motion(&a);
  }
  if (a.turning != 0) {
    a.acted = 1;
    advance_turn(a, frames);
    a.last_cel = PackPtr{};
  }
  if (a.fade_active != 0) actor_fade_step(&a);
  if (camera && a.ops != nullptr && a.ops->screen_position != nullptr) a.ops->screen_position(&a);
}

// ---- State stack ----

namespace {

/// Replaces the saved state block by the actor's record as it stands now (with its child's pose).
void write_state_block(Actor& actor) {
  actor.saved_child_pose = actor.child ? actor.child->fixed_pose : static_cast<std::int16_t>(-1);
  actor.state_stack.assign(actor_record_size(&actor), 0);
  actor_record_save(&actor, actor.state_stack);
}

}  // namespace

void actor_state_push(Actor* actor) {
  if (actor == nullptr) return;
  actor->state_saved = 1;
  actor->saved_angle = actor->angle;
  write_state_block(*actor);
  actor->wait_kind = wait_kind::kNone;
  actor->move_kind = move_kind::kNone;
  actor->turning = 0;
  actor->acted = 0;
  actor->cmd_read = actor->cmd_write;
}

void actor_state_push_turn(Actor* actor, int angle, int mode) {
  if (actor == nullptr) return;
  if ((actor->flags & actor_flag::kKeepFacing) != 0) {
    actor_state_push(actor);
    return;
  }
  actor->state_saved = 1;
  actor->saved_angle = actor->facing_turn != 0 ? actor->facing_save[0] : actor->angle;
  write_state_block(*actor);
  actor->move_kind = move_kind::kNone;
  actor->facing_save = {actor->turn_target, actor->turn_step, actor->turn_frames};
  actor->facing_save_turning = 0;
  actor->facing_turn = 1;
  actor->wait_kind = wait_kind::kNone;
  actor->cmd_read = actor->cmd_write;
  actor->facing_mode = static_cast<std::uint8_t>(mode);
  actor_turn_setup(actor, angle, kFacingTurnStep, mode);
  actor->turning = 1;
  actor->acted = 0;
  actor->last_cel = PackPtr{};
}

void actor_state_pop(Actor* actor, int mode) {
  if (actor == nullptr || actor->state_saved == 0) return;
  Actor& a = *actor;
  // What the pop keeps from the interrupted moment rather than from the saved record.
  const auto screen_pos = a.screen_pos;
  const auto position = a.position;
  const std::int16_t facing_at_push = a.saved_angle;
  const bool acted = a.acted != 0;
  const std::uint8_t anim_dir = a.anim_dir;
  const std::uint32_t flags = a.flags;
  const std::uint8_t facing_mode = a.facing_mode;
  const std::int16_t anim_step = a.anim_step;
  const std::int16_t fixed_pose = a.fixed_pose;
  const std::int16_t anim_timer = a.anim_timer;

  a.state_saved = 0;
  deleted_marker() = 0;
  a.saved_angle = a.angle;
  actor_command_step(&a, false, false);
  if (marked_deleted(a)) return;

  const bool had_child = static_cast<bool>(a.child);
  const std::int16_t child_timer = a.child_timer;
  const std::int16_t child_pose = a.saved_child_pose;
  std::vector<std::uint8_t> block = std::move(a.state_stack);
  a.state_stack.clear();
  if (!actor_record_load(&a, block, false)) {
    runtime::warn_once("actor_commands:state_block", "actor commands: a saved state block was too short to load");
  }

  a.position = position;
  a.anim_step = anim_step;
  a.screen_pos = screen_pos;
  a.fixed_pose = fixed_pose;
  a.anim_timer = anim_timer;
  a.anim_dir = anim_dir;
  a.angle = a.saved_angle;
  a.flags = (a.flags & ~actor_flag::kKeepFacing) | (flags & actor_flag::kKeepFacing);

  if (mode != 0 && !acted && (flags & actor_flag::kKeepFacing) == 0) {
    // Turn back to the facing of the push, the opposite way round from the push's turn.
    a.facing_turn = 1;
    a.facing_save = {a.turn_target, a.turn_step, a.turn_frames};
    a.facing_save_turning = a.turning;
    const int back_mode = facing_mode == kTurnShortest ? kTurnShortest : facing_mode == kTurnIncreasing ? 2 : 1;
    actor_turn_setup(&a, facing_at_push, kFacingTurnStep, back_mode);
    a.turning = 1;
  }
  if (had_child) {
    a.child_timer = child_timer;
    a.saved_child_pose = child_pose;
  }
  a.last_cel = PackPtr{};
}

// ---- Operations ----

bool actor_is_busy(const Actor* actor) {
  if (actor == nullptr) return false;
  return queued_words(*actor) != 0 || actor->turning != 0 || actor->move_kind != 0 || actor->wait_kind != 0;
}

void actor_halt(Actor* actor) {
  if (actor == nullptr) return;
  actor->move_kind = move_kind::kNone;
  actor->turning = 0;
  actor->fade_active = 0;
  actor->cmd_read = actor->cmd_write;
}

void actor_start_anim(Actor* actor, int anim) {
  if (actor == nullptr) return;
  actor->fixed_pose = static_cast<std::int16_t>(anim);
  actor->anim_timer = 0;
  actor->anim_step = 0;
  actor->anim_dir = 1;
}

void actor_invalidate_sprite(Actor* actor) {
  if (actor != nullptr) actor->last_cel = PackPtr{};
}

namespace {

/// Only flag word 0 exists; the word number is compared as 16 bits.
bool flag_word_zero(int word) { return static_cast<std::uint16_t>(word) == 0; }

}  // namespace

void actor_flags_set(Actor* actor, int word, std::uint32_t value) {
  if (actor != nullptr && flag_word_zero(word)) actor->flags = value;
}

void actor_flags_or(Actor* actor, int word, std::uint32_t mask) {
  if (actor != nullptr && flag_word_zero(word)) actor->flags |= mask;
}

void actor_flags_and(Actor* actor, int word, std::uint32_t mask) {
  if (actor != nullptr && flag_word_zero(word)) actor->flags &= mask;
}

void actor_release_child(Actor* actor) {
  if (actor != nullptr) drop_child(*actor);
}

// ---- Pushers ----

void actor_push_wait(Actor* actor, int frames) { push_command(actor, {cmd_op::kWait, frames}); }
void actor_push_wait_move(Actor* actor) { push_command(actor, {cmd_op::kWaitMove}); }
void actor_push_wait_move_b(Actor* actor) { push_command(actor, {cmd_op::kWaitMoveB}); }
void actor_push_wait_turn(Actor* actor) { push_command(actor, {cmd_op::kWaitTurn}); }
void actor_push_wait_anim(Actor* actor, int loops, int absolute) {
  push_command(actor, {cmd_op::kWaitAnim, loops, absolute});
}
void actor_push_wait_fade(Actor* actor) { push_command(actor, {cmd_op::kWaitFade}); }
void actor_push_turn_to(Actor* actor, int angle, int speed, int mode) {
  push_command(actor, {cmd_op::kTurnTo, angle, speed, mode});
}
void actor_push_turn_by(Actor* actor, int delta, int speed, int mode) {
  push_command(actor, {cmd_op::kTurnBy, delta, speed, mode});
}
void actor_push_turn_to_actor(Actor* actor, int slot, int speed, int mode) {
  push_command(actor, {cmd_op::kTurnToActor, slot, speed, mode});
}
void actor_push_turn_to_point(Actor* actor, int x, int z, int speed, int mode) {
  push_command(actor, {cmd_op::kTurnToPoint, x, z, speed, mode});
}
void actor_push_move_to(Actor* actor, int x, int y, int z, int speed) {
  push_command(actor, {cmd_op::kMoveTo, x, y, z, speed});
}
void actor_push_move_to_xz(Actor* actor, int x, int z, int speed) {
  push_command(actor, {cmd_op::kMoveToXz, x, z, speed});
}
void actor_push_move_by(Actor* actor, int dx, int dy, int dz, int speed) {
  push_command(actor, {cmd_op::kMoveBy, dx, dy, dz, speed});
}
void actor_push_move_by_xz(Actor* actor, int dx, int dz, int speed) {
  push_command(actor, {cmd_op::kMoveByXz, dx, dz, speed});
}
void actor_push_move_dir(Actor* actor, int direction, int distance, int speed) {
  push_command(actor, {cmd_op::kMoveDir, direction, distance, speed});
}
void actor_push_move_dir_rel(Actor* actor, int direction, int distance, int speed) {
  push_command(actor, {cmd_op::kMoveDirRel, direction, distance, speed});
}
void actor_push_move_to_far(Actor* actor, int x, int y, int z, int speed) {
  // Each coordinate as its high 16 bits, then its low 16 bits.
  const auto high = [](int v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) >> 16); };
  push_command(actor, {cmd_op::kMoveToFar, high(x), x, high(y), y, high(z), z, speed});
}
void actor_push_set_anim(Actor* actor, int pose) { push_command(actor, {cmd_op::kSetAnim, pose}); }
void actor_push_delete(Actor* actor) { push_command(actor, {cmd_op::kDelete}); }
void actor_push_emote(Actor* actor, int emote, int frames, int mirror) {
  push_command(actor, {cmd_op::kEmote, emote, frames, mirror});
}
void actor_push_clear_emote(Actor* actor) { push_command(actor, {cmd_op::kClearEmote}); }
void actor_push_signal(Actor* actor, int entry) { push_command(actor, {cmd_op::kSignal, entry}); }
void actor_push_queue_move_to(Actor* actor, int x, int y, int z, int amplitude, int frames) {
  push_command(actor, {cmd_op::kQueueMoveTo, x, y, z, amplitude, frames});
}
void actor_push_queue_move_by(Actor* actor, int dx, int dy, int dz, int amplitude, int frames) {
  push_command(actor, {cmd_op::kQueueMoveBy, dx, dy, dz, amplitude, frames});
}
void actor_push_fade_colour(Actor* actor, int r, int g, int b, int frames, int mode) {
  push_command(actor, {cmd_op::kFadeColour, r, g, b, frames, mode});
}

}  // namespace kv::game::field
