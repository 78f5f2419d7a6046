// Actor motion and control: the default actor kind's control, screen-position and motion operations, its
// constructors, the turn rate and the patrol bounce.
#include "game/field/world/actor_motion.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

#include "game/field/core/field_math.h"
#include "game/field/core/field_units.h"
#include "game/field/core/field_view.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/overlay_state.h"
#include "game/field/world/actor_anim.h"
#include "game/field/world/actor_commands.h"
#include "game/field/world/actor_draw.h"
#include "game/field/world/bg_renderer.h"
#include "game/field/world/walk_regions.h"
#include "psyq/trig.h"
#include "runtime/base/fault_hook.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"

namespace kv::game::field {

namespace {

using runtime::wrap_add;
using runtime::wrap_sub;

/// The stick's camera-relative heading reads the ground under a point this far left of the actor.
constexpr int kCameraProbeLeft = 30;
/// The map header's heading of pad direction 0 (u16), and the game header's run-button mask (its second u16).
constexpr std::size_t kHeaderFirstHeading = 0xCC;
constexpr std::size_t kGameHeaderRunMask = header::kButtonCancel;

/// Turn rates by speed class 1-7 (degrees per frame); faster classes turn 90 degrees a frame.
constexpr std::array<int, 7> kTurnRates{4, 6, 8, 12, 16, 20, 30};
constexpr int kFastTurnRate = 90;

/// Projects the actor's position into `screen_pos`; the screen centre when it has no depth.
void project_or_centre(Actor& a) {
  // Both coordinates are stored without looking at `has_depth`, so a point without depth still
  // replaces the last screen position. `project_with_depth` keeps the old one instead.
  const FieldProjection p = field_project(a.pos());
  a.screen_pos = {static_cast<std::int16_t>(p.x), static_cast<std::int16_t>(p.y)};
}

/// Projects the actor's position into `screen_pos` only when it has depth.
void project_with_depth(Actor& a) {
  const FieldProjection p = field_project(a.pos());
  if (p.has_depth) a.screen_pos = {static_cast<std::int16_t>(p.x), static_cast<std::int16_t>(p.y)};
}

/// The background follows the actor: camera target at its screen point raised 16 lines, scroll, follow height.
void background_follow(const Actor& a) {
  BgRenderer* bg = bg_renderer();
  if (bg == nullptr) return;
  bg->target_x = static_cast<std::uint16_t>(a.screen_pos[0]);
  // The target is unsigned 16-bit, so a point less than 16 lines from the top wraps: y 10 gives
  // -6, stored as 65530. Both targets must be set before `apply_scroll`.
  bg->target_y = static_cast<std::uint16_t>(a.screen_pos[1] - kFollowRaise);
  bg->apply_scroll();
  bg->follow_height = a.position[1];
}

/// Division by a value the scripts can make zero: the console's quotient.
std::int64_t guarded_div(std::int64_t a, std::int64_t b) {
  // A zero divisor gives -1 for a dividend of 0 or more and 1 for a negative one, so a script's
  // zero frame count cannot trap.
  if (b == 0) return a >= 0 ? -1 : 1;
  return a / b;
}

// ---- Motion cases ----

void screen_move(Actor& a, std::int32_t n) {
  // The counter is unsigned but read back as signed, so overshooting ends the move: 2 frames left
  // minus 3 gives 65535, read as -1.
  a.move_left = static_cast<std::uint16_t>(a.move_left - n);
  const auto left = static_cast<std::int16_t>(a.move_left);
  if (left > 0) {
    // For screen actors `move_step` holds the starting point, not a step. Each position is worked
    // out afresh from it, so rounding does not build up: start 100, target 200, 10 frames with 7
    // left gives 100 + 100 * 3 / 10 = 130.
    const std::int64_t elapsed = a.move_frames - left;
    for (std::size_t i = 0; i < 2; ++i) {
      const std::int64_t start = a.move_step[i];
      const std::int64_t span = std::int64_t{a.move_target[i]} - start;
      a.screen_pos[i] = static_cast<std::int16_t>(start + guarded_div(span * elapsed, a.move_frames));
    }
    return;
  }
  a.move_kind = move_kind::kNone;
  a.screen_pos = {static_cast<std::int16_t>(a.move_target[0]), static_cast<std::int16_t>(a.move_target[1])};
}

// A hop adds a fixed x and z step per frame and puts its arc into `height_offset`, leaving
// `position[1]` alone. The walk region is cleared because the actor is off the floor's path until
// a later region update.
void hop_move(Actor& a, std::int32_t n) {
  a.walk_region = {};
  a.move_left = static_cast<std::uint16_t>(a.move_left - n);
  if (static_cast<std::int16_t>(a.move_left) > 0) {
    a.position[0] = wrap_add(a.position[0], runtime::wrap_mul(n, a.move_step[0]));
    a.position[2] = wrap_add(a.position[2], runtime::wrap_mul(n, a.move_step[1]));
    // The angle falls from a half turn to 0 as the frames run out, so the sine rises and returns
    // to 0. With 20 frames and 10 left it is a quarter turn, the top of the hop.
    const auto angle =
        static_cast<int>(guarded_div(std::int64_t{static_cast<std::int16_t>(a.move_left)} * kHalfTurn, a.move_frames));
    a.height_offset = a.arc_start + a.arc_amplitude * psyq::fixed_sin(angle);
    return;
  }
  a.move_kind = move_kind::kNone;
  // The target is copied in because whole per-frame steps, or a tick of several frames, need not
  // land on it exactly.
  a.position[0] = a.move_target[0];
  a.position[2] = a.move_target[2];
  a.height_offset = a.arc_start;
}

// Here `arc_start` and `arc_end` are angles, while a hop uses `arc_start` as a height offset. The
// height is written to `position[1]` itself, as a sine around the base height in `move_target[3]`.
void arc_move(Actor& a, std::int32_t n) {
  a.walk_region = {};
  a.move_left = static_cast<std::uint16_t>(a.move_left - n);
  const auto left = static_cast<std::int16_t>(a.move_left);
  if (left > 0) {
    a.position[0] = wrap_add(a.position[0], runtime::wrap_mul(n, a.move_step[0]));
    a.position[2] = wrap_add(a.position[2], runtime::wrap_mul(n, a.move_step[1]));
    const std::int64_t span = std::int64_t{a.arc_end} - a.arc_start;
    // The angle runs evenly from start to end: from 0 to 1024 over 8 frames with 2 left it is 1024
    // * 6 / 8 = 768.
    const auto angle = static_cast<int>(a.arc_start + guarded_div(span * (a.move_frames - left), a.move_frames));
    a.position[1] = wrap_add(a.move_target[3], a.arc_amplitude * psyq::fixed_sin(angle));
    return;
  }
  a.move_kind = move_kind::kNone;
  a.position[0] = a.move_target[0];
  a.position[1] = a.move_target[1];
  a.position[2] = a.move_target[2];
}

/// Kind 2 with flags bit 1: the height change towards the target in 1/16 units, from the plane of the first
/// walk region under the actor.
std::int64_t floor_rise(const Actor& a, std::int64_t dx16, std::int64_t dz16) {
  const ZoneList regions = walk_regions();
  for (int i = 0; i < regions.count; ++i) {
    const BlockView r = regions.record(i);
    // The first matching region decides the result, so the order of the region list matters where
    // regions overlap.
    if (!region_under_actor(r, a)) continue;
    const std::int64_t ny = r.s32(walk_rec::kNormal + 4);
    // A plane with no vertical normal part has no single height at a given x and z, and `ny` is
    // the divisor below. The move is then treated as level.
    if (ny == 0) return 0;
    const std::int64_t nx = r.s32(walk_rec::kNormal);
    const std::int64_t nz = r.s32(walk_rec::kNormal + 8);
    const std::int64_t px = r.s16(walk_rec::kVertices);
    const std::int64_t py = r.s16(walk_rec::kVertices + 2);
    const std::int64_t pz = r.s16(walk_rec::kVertices + 4);
    // This is the move target's x in whole units: a gap of 20480 is 80 in sixteenths, then 5
    // units.
    const std::int64_t tx = (a.position[0] >> 12) + dx16 / 16;
    const std::int64_t tz = (a.position[2] >> 12) + dz16 / 16;
    // The plane equation solved for height at the target. With normal (-1, 2, 0) through (0, 10,
    // 0) and target x 4 it gives (20 + 4) / 2 = 12.
    const std::int64_t h = (py * ny - nx * (tx - px) - nz * (tz - pz)) / ny;
    // The console held the rise in 32 bits; hostile planes are kept to that range.
    return std::clamp<std::int64_t>((h - (a.position[1] >> 12)) * 16, INT32_MIN, INT32_MAX);
  }
  return 0;
}

void line_move(Actor& a, std::int32_t n) {
  const bool kind1 = a.move_kind == move_kind::kStraight;
  const std::int64_t travel = std::int64_t{a.speed} * n;
  // Dividing 1/4096 units by 256 gives sixteenths of a unit, the scale of `dist`, `t` and `step`.
  // All of them must stay on it to be comparable.
  const std::int64_t dx16 = std::int64_t{wrap_sub(a.move_target[0], a.position[0])} / 256;
  const std::int64_t dz16 = std::int64_t{wrap_sub(a.move_target[2], a.position[2])} / 256;
  const int heading = field_atan2(static_cast<std::int32_t>(dz16), static_cast<std::int32_t>(dx16));
  std::int64_t t = 0;
  std::int64_t dist = 0;
  if (kind1) {
    t = std::int64_t{wrap_sub(a.move_target[1], a.position[1])} / 256;
    dist = field_sqrt_wide(dx16 * dx16 + t * t + dz16 * dz16);
  } else {
    // The rise only slopes the step's direction. The distance to the target stays horizontal for
    // this kind, so arrival does not depend on height.
    if ((a.flags & actor_flag::kFollowsFloor) != 0) t = floor_rise(a, dx16, dz16);
    dist = field_sqrt_wide(dx16 * dx16 + dz16 * dz16);
  }
  const std::int64_t step = travel / 256;
  const bool stops = (a.flags & actor_flag::kStopsAtActors) != 0;

  // A step that reaches or passes the target snaps to it, which also ends a move that starts on
  // its target. A blocked arrival keeps the move kind, so it is tried again next tick.
  if (step >= dist) {
    const FxPoint goal = fx_point(a.move_target[0], kind1 ? a.move_target[1] : 0, a.move_target[2]);
    if (stops && actor_blocked_by_actors(&a, goal, true)) {
      a.moved = 0;  // the move stays under way
    } else {
      a.move_kind = move_kind::kNone;
      a.position[0] = a.move_target[0];
      if (kind1) a.position[1] = a.move_target[1];
      a.position[2] = a.move_target[2];
      a.angle = a.move_angle;
      // Unless the wait kind is `kMoveB`, arrival counts as not moved and `actor_motion` adds to
      // the stuck count. The bounce ignores it, since the move kind is already none.
      a.moved = a.wait_kind == wait_kind::kMoveB ? 1 : 0;
    }
  } else {
    std::array<std::int64_t, 3> v{};
    if (t != 0) {
      // The length is taken from components divided by 256, so dividing by it also turns
      // sixteenths back into position units. For `dx16` 3072, `t` 4096 and step 10, `g` is 20 and
      // the result is (1536, 2048), a length of 2560 = 10 * 256.
      const std::int64_t gx = dx16 >> 8;
      const std::int64_t gy = t >> 8;
      const std::int64_t gz = dz16 >> 8;
      const std::int64_t g = field_sqrt_wide(gx * gx + gy * gy + gz * gz);
      if (g != 0) {
        v = {dx16 * step / g, t * step / g, dz16 * step / g};
      } else {
        // Close to the target the reduced components can all be 0. The full-precision length is
        // used then, with `travel`, which is already in position units.
        const std::int64_t j = field_sqrt_wide(dx16 * dx16 + t * t + dz16 * dz16);
        if (j != 0) v = {dx16 * travel / j, t * travel / j, dz16 * travel / j};
      }
    } else {
      // A level step goes along the heading. With 4096 as one, a step of 10 along heading 0 gives
      // 4096 * 10 / 16 = 2560 position units.
      v = {std::int64_t{psyq::fixed_cos(heading)} * step / 16, 0, std::int64_t{psyq::fixed_sin(heading)} * step / 16};
    }
    const FxPoint next = a.pos() + fx_point(runtime::low32(v[0]), runtime::low32(v[1]), runtime::low32(v[2]));
    // A step that rounds to nothing counts as standing still, just like a blocked one, so both
    // feed the stuck count.
    if ((v[0] == 0 && v[1] == 0 && v[2] == 0) || (stops && actor_blocked_by_actors(&a, next, true))) {
      a.moved = 0;
    } else {
      a.set_pos(next);
      a.angle = a.move_angle;
      a.moved = 1;
    }
  }
  // The region is refreshed after the position is final, and also when the actor was blocked. A
  // straight move sets its own height and leaves the region as it was.
  if (!kind1) actor_walk_region_update(&a);
}

// ---- The operations table ----

void control_op(Actor* actor, int is_camera) { actor_control_step(actor, is_camera != 0); }
void screen_op(Actor* actor) { actor_screen_follow(actor); }

}  // namespace

// ---- The operations ----

void actor_motion(Actor* actor) {
  if (actor == nullptr) return;
  Actor& a = *actor;
  const std::int32_t n = field_context().frames_this_tick;
  // With no frames elapsed even the stuck count stays as it is.
  if (n == 0) return;
  // Screen-space actors are tested first, so their `move_kind` does not choose the motion.
  if ((a.flags & actor_flag::kScreenSpace) != 0) {
    screen_move(a, n);
  } else if (a.move_kind == move_kind::kHop) {
    hop_move(a, n);
  } else if (a.move_kind == move_kind::kArc) {
    arc_move(a, n);
  } else if (a.move_kind == move_kind::kStraight || a.move_kind == move_kind::kFloor) {
    line_move(a, n);
  }
  if (a.moved != 0) {
    a.stuck_frames = 0;
    return;
  }
  // The count grows by frames, not calls, so the patrol threshold does not depend on the tick
  // length.
  a.stuck_frames = static_cast<std::int16_t>(a.stuck_frames + n);
  actor_patrol_bounce(a);
}

void actor_control_step(Actor* actor, bool follow) {
  if (actor == nullptr || field_context().frames_this_tick == 0) return;
  Actor& a = *actor;
  const LeaderInput& input = leader_input();
  const LeaderControlMode& control = leader_control_mode();
  // The controller's layout: the third axis is the stick's x, the fourth its y.
  const std::int32_t sx = input.stick[2];
  const std::int32_t sy = input.stick[3];
  a.stick_mode = input.stick_valid && (sx != 0 || sy != 0) ? 1 : 0;
  const bool walk_forced = field_flag(kFlagWalkForced);

  int heading = -1;
  bool moving = false;
  if (a.stick_mode != 0) {
    // The larger axis is the magnitude, not the diagonal length: (-30, 40) gives 40.
    std::int64_t m = std::max(std::abs(std::int64_t{sx}), std::abs(std::int64_t{sy}));
    if (m >= kRunMagnitude && !walk_forced) {
      a.flags |= actor_flag::kRunning;
    } else {
      // When walking is forced, the magnitude is held just below the run threshold, so a full push
      // also cannot give running speed.
      if (m >= kRunMagnitude) m = kRunMagnitude - 1;
      a.flags &= ~actor_flag::kRunning;
    }
    moving = m != 0;
    const int divisor = control.overlay_steering != 0 ? kStickOverlayDivisor : kStickWalkDivisor;
    a.speed = runtime::low32(m * a.base_speed / divisor);
    if (control.camera_relative != 0) {
      const WholePoint at = to_whole(a.pos());
      WholePoint ground{};
      // The ground point to the actor's left on screen gives the direction of screen left in the
      // world, and a half turn makes it screen right. A stick pushed along positive x adds angle 0
      // and so heads screen right under any camera.
      actor_screen_to_ground(actor_system(), a.screen_pos[0] - kCameraProbeLeft, a.screen_pos[1], at.y, &ground);
      heading = field_atan2(sy, sx) + field_atan2((ground.z - at.z).value, (ground.x - at.x).value) + kHalfTurn;
    } else {
      // A stick with x 0 and negative y has an angle of minus a quarter turn. The added quarter
      // turn brings it to the heading of pad direction 0.
      heading = field_atan2(sy, sx) + field_map_view().u16(kHeaderFirstHeading) + kQuarterTurn;
    }
  } else {
    const bool run = (field_context().pad_held[0] & field_context().header_block.u16(kGameHeaderRunMask)) != 0;
    if (run && !walk_forced) {
      a.flags |= actor_flag::kRunning;
      a.speed = control.overlay_steering != 0 ? a.base_speed : runtime::wrap_mul(a.base_speed, kRunSpeedFactor);
    } else {
      a.flags &= ~actor_flag::kRunning;
      a.speed = a.base_speed;
    }
    heading = pad_direction();
    moving = heading != -1;
  }
  // While an overlay's path steers the leader, the path's steering takes the stick and ends the step.
  if (control.overlay_steering != 0) {
    // The flags and speed set above still hold for the path's steering, but the heading is
    // dropped, and animation, walking, projection and zone layer are skipped.
    overlay_path_steer(&a, sx, sy);
    return;
  }

  actor_anim_advance(&a);
  if constexpr (runtime::kFaultsBuilt) {
    if (runtime::fault_on(runtime::Fault::kLeaderCannotWalk)) moving = false;
  }
  actor_walk_step(&a, heading, moving);
  // The projection must follow the walk step and precede the background follow, which reads
  // `screen_pos`.
  project_or_centre(a);
  if (follow) background_follow(a);
  actor_zone_layer(&a);
}

std::int32_t actor_screen_follow(Actor* actor) {
  if (actor == nullptr) return 0;
  // The screen position is updated even without a background renderer; only the returned height
  // becomes 0.
  project_or_centre(*actor);
  if (bg_renderer() == nullptr) return 0;
  background_follow(*actor);
  return actor->position[1];
}

void actor_update_screen_pos(Actor* actor) {
  if (actor == nullptr) return;
  project_with_depth(*actor);
  actor_walk_region_update(actor);
}

int actor_turn_rate(const Actor* actor) {
  if (actor == nullptr) return kTurnRates[0];
  std::int32_t scale = field_map_scale();
  if (scale == 0) {
    runtime::warn_once("actor_turn_scale", "actor motion: the map's scale is 0; the turn rate reads it as 100");
    scale = kMapScaleUnit;
  }
  // The speed is normalised to a map scale of 100, then cut to whole units. Speed 12288 at scale
  // 50 becomes 24576, class 6, which turns 20 degrees. Anything below class 1 is read as 1.
  const std::int64_t v = std::int64_t{actor->speed} * kMapScaleUnit / scale;
  const std::int64_t k = std::max<std::int64_t>(v >> 12, 1);
  return k <= static_cast<std::int64_t>(kTurnRates.size()) ? kTurnRates[static_cast<std::size_t>(k - 1)]
                                                           : kFastTurnRate;
}

void actor_save_facing_turn(Actor* actor) {
  if (actor == nullptr) return;
  actor->facing_save = {actor->turn_target, actor->turn_step, actor->turn_frames};
  actor->facing_save_turning = actor->turning;
  actor->facing_turn = 1;
}

void actor_arm_patrol(Actor* actor, int limit, int anim) {
  if (actor == nullptr) return;
  actor->flags |= actor_flag::kPatrol | actor_flag::kPatrolEmote;
  // The limit is kept in 8 bits, so 256 becomes 0. A limit of 0 or 1 brings the emote on the first
  // bounce.
  actor->patrol_limit = static_cast<std::uint8_t>(limit);
  actor->patrol_anim = static_cast<std::int16_t>(anim);
}

void actor_set_special_flags(Actor* actor, int a, int b) { actor_arm_patrol(actor, a, b); }

LeaderControlMode& leader_control_mode() {
  static LeaderControlMode mode;
  return mode;
}

void leader_control_reset() {
  leader_control_mode() = LeaderControlMode{};
  leader_input() = LeaderInput{};
}

// ---- Constructors ----

const ActorOps& default_actor_ops() {
  // The table is static because actors keep a pointer to it.
  static const ActorOps ops{actor_draw, control_op, screen_op, actor_motion};
  return ops;
}

Actor* actor_make_default(Actor* actor) {
  if (actor == nullptr) return nullptr;
  actor_init_base(actor);
  actor->ops = &default_actor_ops();
  actor_set_defaults(actor);
  return actor;
}

Actor* actor_make_screen(Actor* actor, int sprite, int screen_x, int screen_y, int layer) {
  if (actor_make_default(actor) == nullptr) return nullptr;
  actor_place_screen(actor, sprite, screen_x, screen_y, layer);
  return actor;
}

Actor* actor_make_world(Actor* actor, int sprite, const WholePoint& place, int angle, int layer, int talk_entry,
                        int pickpocket_entry, std::uint32_t flags) {
  if (actor_make_default(actor) == nullptr) return nullptr;
  actor_place(actor, sprite, place, angle, layer, talk_entry, pickpocket_entry, flags);
  // The projection reads the position, so it has to come after `actor_place`.
  project_with_depth(*actor);
  actor_walk_region_update(actor);
  return actor;
}

void actor_patrol_bounce(Actor& a) {
  if ((a.flags & actor_flag::kPatrol) == 0 || a.stuck_frames <= kPatrolStuckFrames) return;
  if (a.move_kind != move_kind::kStraight && a.move_kind != move_kind::kFloor) return;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t d = std::int64_t{wrap_sub(a.position[i], a.move_origin[i])} >> 12;
    sum += d * d;
  }
  // An actor stuck near the start of its leg does not turn, which stops it flipping between two
  // blocked directions. With radius 24 the limit is 16: a distance of 16 stays, 17 turns.
  if (field_sqrt_wide(sum) <= (2 * std::int64_t{a.radius}) / 3) return;

  a.patrol_leg = a.patrol_leg != 0 ? 0 : a.move_kind;
  a.stuck_frames = 0;
  // The old starting point becomes the target. The move kind is unchanged, so `line_move` walks
  // back from the next tick on.
  std::swap(a.move_target, a.move_origin);
  // The angle is taken after the swap and from where the actor stands, since it was stopped
  // somewhere along the leg.
  a.move_angle = static_cast<std::int16_t>(
      field_atan2(wrap_sub(a.move_target[2], a.position[2]), wrap_sub(a.move_target[0], a.position[0])));
  // The facing is saved before the new turn is set up, so the save holds the state from before the
  // bounce.
  actor_save_facing_turn(&a);
  actor_turn_setup(&a, a.move_angle, actor_turn_rate(&a) * kFullTurn / kDegreesPerTurn, kTurnShortest);
  a.turning = 1;
  if ((a.flags & actor_flag::kPatrolEmote) == 0) return;
  a.patrol_count = static_cast<std::uint8_t>(a.patrol_count + 1);
  // The count is cleared only when an emote is attached. While the actor has a child it keeps
  // counting, so the emote can come on the first bounce after the child is gone.
  if (a.patrol_count >= a.patrol_limit && a.child == nullptr) {
    Actor* child = actor_attach_emote(&a);
    actor_push_set_anim(child, a.patrol_anim);
    a.child_timer = kPatrolChildFrames;
    actor_invalidate_sprite(&a);
    a.patrol_count = 0;
  }
}

}  // namespace kv::game::field
