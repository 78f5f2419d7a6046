// The battle camera: mode set-up, the per-frame update of every mode, the speed profile and the request API.
#include "game/battle/scene/camera.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/movement.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {
namespace {

using runtime::console_div;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_neg;
using runtime::wrap_shl;
using runtime::wrap_sub;
using Vec3 = Camera::Vec3;

/// World units x 4096 of a whole number of units (compile-time constants only).
constexpr std::int32_t fx12_of(std::int32_t units) { return units * 4096; }

// Speeds are in 1/256, so this cap is 256 times the planned step per tick. A plan such as the
// opening's, budget 48640 with acceleration 5, starts braking long before it gets near the cap, so
// its speed simply ramps up and then down.
constexpr std::int32_t kMaxSpeedOpen = 65536;
constexpr int kPartySlots = 4;

// Fixed angles of the framing: the usual elevation, the opening's side angle and the straight-ahead yaw.
constexpr std::int32_t kElevation = 227;
// Angles have 4096 steps to the turn, so this is about -60 degrees.
constexpr std::int32_t kOpeningYaw = -682;
// Minus a quarter turn: the cosine is 0 and the sine -1, so an eye placed with this yaw stands
// straight in front of its target, towards lower z.
constexpr std::int32_t kAheadYaw = -1024;

/// The point at distance (whole units) from the origin along pitch and yaw:
/// distance x (cos pitch cos yaw, -sin pitch, cos pitch sin yaw).
Vec3 orbit_offset(std::int32_t distance, std::int32_t pitch, std::int32_t yaw) {
  // A whole-unit distance times a 12-bit fraction is already in 1/4096 units, so the result needs
  // no shift. Height is negative y, hence the negated sine. Distance 2048 at pitch 227 and yaw
  // -1024 puts the eye about 699 units above the point and 1925 units towards lower z.
  const std::int32_t cp = battle_cos(pitch);
  return {wrap_mul(distance, mul12(cp, battle_cos(yaw))), wrap_mul(distance, wrap_neg(battle_sin(pitch))),
          wrap_mul(distance, mul12(cp, battle_sin(yaw)))};
}

Vec3 add(const Vec3& a, const Vec3& b) { return {wrap_add(a[0], b[0]), wrap_add(a[1], b[1]), wrap_add(a[2], b[2])}; }

// A null object counts as the origin, so set-ups that aim at an empty slot or a missing focus
// still get a defined point.
Vec3 camera_point_of(const BObj* object) {
  if (object == nullptr) return {};
  return {object->x, object->y, object->z};
}

void to_view(psyq::LongVector& v, const Vec3& p) {
  v.x = p[0];
  v.y = p[1];
  v.z = p[2];
}

/// Distance between a view point and a target as the movement code measures it: the whole-unit differences
/// (each taken as 16 bits) through the table square root, back in 1/4096 units.
std::int32_t point_gap(const psyq::LongVector& a, const Vec3& b) { return point_distance(a, {b[0], b[1], b[2]}).raw; }

/// Per-axis (target - from) / divisor (a divisor of 0 answers as the console's divide; callers never pass one).
Vec3 steps_over(const Vec3& target, const psyq::LongVector& from, std::int32_t divisor) {
  // The division drops the remainder, so adding the step `divisor` times can end slightly short of
  // the target. Planned moves rely on ease_step to put the point exactly on it at the end.
  return {console_div(wrap_sub(target[0], from.x), divisor), console_div(wrap_sub(target[1], from.y), divisor),
          console_div(wrap_sub(target[2], from.z), divisor)};
}

/// One frame of eased movement: point += step x ticks x speed >> 8 on each axis.
void move_point(psyq::LongVector& point, const Vec3& step, std::int32_t ticks, std::int32_t speed) {
  // A speed of 256 is 1.0. A step of 4096 (one unit) over 2 ticks at speed 128 moves 4096 x 2 x
  // 128 >> 8 = 4096, one unit.
  const auto d = [&](std::int32_t s) { return sra(wrap_mul(wrap_mul(s, ticks), speed), 8); };
  point.x = wrap_add(point.x, d(step[0]));
  point.y = wrap_add(point.y, d(step[1]));
  point.z = wrap_add(point.z, d(step[2]));
}

/// The x or z extent of a set of units.
struct Extent {
  // Until the first add, lo and hi hold no real value. Without this flag the starting 0 would
  // stretch the extent to the origin. An extent that stays empty gives 0 for span, middle and
  // third_in.
  bool any = false;
  std::int32_t lo = 0, hi = 0;
  void add(std::int32_t v) {
    if (!any) {
      lo = hi = v;
      any = true;
    } else {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  [[nodiscard]] std::int32_t span() const { return wrap_sub(hi, lo); }
  // For lo = -300 and hi = 600 the span is 900, so middle gives 150 and third_in gives 0.
  [[nodiscard]] std::int32_t middle() const { return wrap_add(lo, console_div(span(), 2)); }
  [[nodiscard]] std::int32_t third_in() const { return wrap_add(lo, console_div(span(), 3)); }
};

enum class Side { kParty, kEnemies, kAll };

/// x and z extents of the units of a side; with `skip_out`, units that are out do not count.
void unit_extents(Side side, bool skip_out, Extent& xs, Extent& zs) {
  const BattleGlobals& g = battle_globals();
  // Empty slots are skipped. The values are added to what xs and zs already hold, so callers pass
  // fresh extents.
  const auto take = [&](const Unit* u) {
    if (u == nullptr || (skip_out && unit_is_out(u))) return;
    xs.add(u->x);
    zs.add(u->z);
  };
  // Each test shuts out just the opposite side, so kAll runs both loops.
  if (side != Side::kEnemies)
    for (const Unit* u : g.party_units) take(u);
  if (side != Side::kParty)
    for (const Unit* u : g.enemy_units) take(u);
}

/// The controlled party member, or null when its slot holds none.
Unit* controlled_or_null() {
  const BattleGlobals& g = battle_globals();
  // The slot is checked before it is used as an index; a value of 4 or more means that no member
  // is controlled.
  if (g.controlled_slot >= kPartySlots) return nullptr;
  return g.party_units[g.controlled_slot];
}

std::int32_t stage_x_min() { return stage_globals().area[kAreaXMin]; }
std::int32_t stage_x_max() { return stage_globals().area[kAreaXMax]; }

/// Degrees to a 12-bit angle.
std::int32_t degrees_to_angle(std::int32_t degrees) { return degrees * 4096 / 360; }

/// The profile fields shared by every set-up.
void set_profile(Camera& c, std::int32_t speed, std::int32_t accel, std::int32_t budget, std::int32_t half,
                 std::int32_t max_speed, std::int32_t min_speed) {
  // Writes these six numbers and nothing else: step, brake_only and cruise_mark keep their values
  // from the earlier plan unless the caller resets them.
  c.speed = speed;
  c.accel = accel;
  c.budget = budget;
  c.half_budget = half;
  c.max_speed = max_speed;
  c.min_speed = min_speed;
}

/// The opening modes' profile (steps over 190 ticks) or the slow one (over 600) with the given speed and
/// acceleration.
void opening_profile(Camera& c, bool slow, std::int32_t speed, bool reset_step, std::int32_t accel = 5) {
  if (reset_step) c.step = 0;
  // -1 means that the top speed has not been reached yet in this plan; ease_step replaces it when
  // that happens.
  c.cruise_mark = -1;
  c.brake_only = 0;
  // A budget is the number of ticks times 256: 600 x 256 = 153600 and 190 x 256 = 48640. It must
  // match the divisor n below, because the move covers step x budget / 256, which is the whole gap
  // only when both use the same tick count. The targets and the view points must be set before
  // this call, since the steps are taken from them.
  const std::int32_t budget = slow ? 153600 : 48640;
  set_profile(c, speed, accel, budget, budget / 2, kMaxSpeedOpen, speed);
  const std::int32_t n = slow ? 600 : 190;
  ViewGlobals& view = view_globals();
  c.eye_step = steps_over(c.eye_target, view.eye, n);
  c.look_step = steps_over(c.look_target, view.look_at, n);
}

/// Plans the look-at movement towards target: look_step = delta / max(1, d >> 4) x multiplier and a budget of
/// n ticks at speed 1.0.
void plan_look(Camera& c, const Vec3& target, std::int32_t d, std::int32_t multiplier, std::int32_t n) {
  // The gap divided by a sixteenth of its length is a vector 16 long, so the look-at moves
  // multiplier / 256 units per tick: 12800 gives 50 and 1280 gives 5. Dividing by d itself would
  // round nearly everything away. The lower limit of 1 covers a look-at that is already on the
  // target.
  const std::int32_t k = std::max<std::int32_t>(1, sra(d, 4));
  const psyq::LongVector& look = view_globals().look_at;
  c.look_step = {wrap_mul(console_div(wrap_sub(target[0], look.x), k), multiplier),
                 wrap_mul(console_div(wrap_sub(target[1], look.y), k), multiplier),
                 wrap_mul(console_div(wrap_sub(target[2], look.z), k), multiplier)};
  // With no acceleration and a speed of 256, the budget lasts n ticks. With n = 0 the next
  // ease_step finishes at once and puts the look-at on the target.
  c.budget = wrap_mul(n, 256);
  c.half_budget = wrap_mul(n, 128);
  c.speed = 256;
  c.accel = 0;
  c.max_speed = kMaxSpeedOpen;
  c.min_speed = 256;
}

/// The look-at set-up of modes 5, 7 and 15: target focus + offset, planned over 50, 25 or 12 units per tick
/// until the plan has more than 11 steps.
void follow_look_setup(Camera& c) {
  // Focus and offset must be in place before this call.
  c.look_target = add(camera_point_of(c.focus), c.offset);
  c.step = 0;
  const std::int32_t d = point_gap(view_globals().look_at, c.look_target);
  // Each pass replaces the plan of the pass before, so that short moves are slowed down. A gap of
  // 400 units takes 8 ticks at 50 per tick, which is too few, then 16 at 25, and the loop stops. A
  // gap of 100 units gets 2, 4 and 8, and the last plan stands.
  for (const std::int32_t divisor : {50, 25, 12}) {
    const std::int32_t n = sra(d, 12) / divisor;
    plan_look(c, c.look_target, d, divisor * 256, n);
    if (n > 11) break;
  }
}

/// Restarts the look-at movement of the follow modes towards a new target (5 units per tick).
void restart_look(Camera& c, const Vec3& target) {
  // A gap of 300 units is planned over 60 ticks. Setting step to 0 is what makes ease_look glide
  // again instead of holding the look-at on the target.
  const std::int32_t d = point_gap(view_globals().look_at, target);
  plan_look(c, target, d, 1280, sra(d, 12) / 5);
  c.brake_only = 0;
  c.cruise_mark = -1;
  c.step = 0;
}

/// The framing of all units shared by mode 14's set-up and modes 4 and 14 per frame.
void frame_all(Camera& c, std::int32_t distance) {
  Extent xs, zs;
  unit_extents(Side::kAll, true, xs, zs);
  c.centre_x = xs.middle();
  // The depth centre is a third in from low z, the side on which the eye stands, so the framing
  // favours the nearer units.
  c.centre_z = zs.third_in();
  const Vec3 off = orbit_offset(distance, kElevation, kAheadYaw);
  // The eye's height comes from the orbit alone and not from the units. The look-at gets the eye's
  // own x, which keeps the view square to the stage.
  c.eye_target = {wrap_add(c.centre_x, off[0]), off[1], wrap_add(c.centre_z, off[2])};
  c.look_target = {c.eye_target[0], fx12_of(-40), c.centre_z};
}

/// Distance easing of the eye: snap below 2.0, a fifth of the gap per tick below 64.0, else 1/near or 1/far of it.
void ease_eye(Camera& c, std::int32_t near_div, std::int32_t far_div) {
  ViewGlobals& view = view_globals();
  // The gap is measured again on every call, so the eye slows down as it gets closer and needs no
  // budget of its own. 8192 is 2 units in 1/4096.
  const std::int32_t d = point_gap(view.eye, c.eye_target);
  if (d < 8192) {
    to_view(view.eye, c.eye_target);
    return;
  }
  if (d < fx12_of(64)) {
    // Dividing by d / 16 and multiplying by d / 80 leaves a fifth of the gap. At 40 units, k is
    // 10240 and f is 2048, so a gap of 163840 along one axis gives 16 x 2048 = 32768, or 8 units.
    const std::int32_t k = std::max<std::int32_t>(1, sra(d, 4));
    const std::int32_t f = d / 80;
    const Vec3 per = steps_over(c.eye_target, view.eye, k);
    c.eye_step = {wrap_mul(per[0], f), wrap_mul(per[1], f), wrap_mul(per[2], f)};
  } else {
    c.eye_step = steps_over(c.eye_target, view.eye, d < fx12_of(128) ? near_div : far_div);
  }
  // The eye shares its speed with the look-at profile, so changing that profile also changes how
  // fast the eye follows.
  move_point(view.eye, c.eye_step, battle_globals().ticks, c.speed);
}

/// The look-at rule of the follow and framing modes: planned movement until it finishes (step 1), then fixed on
/// the target.
void ease_look(Camera& c) {
  ViewGlobals& view = view_globals();
  if (c.step != 0) {
    to_view(view.look_at, c.look_target);
    return;
  }
  // This replaces the step planned at set-up, because the target may have moved since. The divisor
  // is two thirds of the ticks left at speed 256: a budget of 7680 is 30 ticks and gives 20, so
  // the look-at covers a twentieth of the gap per tick and arrives gently.
  c.look_step = steps_over(c.look_target, view.look_at, std::max<std::int32_t>(1, c.budget / 384));
  move_point(view.look_at, c.look_step, battle_globals().ticks, c.speed);
  if (c.ease_step(kEaseLook)) c.step = 1;
}

/// The eye and look-at both eased; true when the profile has finished.
bool eased_move(Camera& c) {
  ViewGlobals& view = view_globals();
  const std::int32_t t = battle_globals().ticks;
  // Both points move before ease_step runs, so the speed used for the move is the one charged to
  // the budget. Swapping the order would let the distance covered drift away from the plan.
  move_point(view.eye, c.eye_step, t, c.speed);
  move_point(view.look_at, c.look_step, t, c.speed);
  return c.ease_step(kEaseEye | kEaseLook);
}

/// Elevation in degrees for the follow point p: raised in 4-degree steps over each slab volume in front of it
/// until the view clears its top by 99 units; 80 at most.
std::int32_t follow_elevation(const Vec3& p, std::int32_t e0) {
  // The angle carries over from one volume to the next and only grows, so a slab cleared earlier
  // stays cleared.
  std::int32_t e = e0;
  for (const StageVolume& v : stage_globals().volumes) {
    if (v.kind != kVolumeSlab) continue;
    const std::int32_t mid_z = wrap_add(v.z0, console_div(wrap_sub(v.z1, v.z0), 2));
    // The eye stands at lower z than p, so a slab whose middle is level with p or beyond it cannot
    // hide p; neither can one that does not span p's x.
    if (mid_z >= p[2] || p[0] < v.x0 || p[0] > v.x1) continue;
    const std::int32_t top = console_div(wrap_neg(v.y0), 4096) + 99;
    const std::int32_t run = console_div(wrap_sub(p[2], mid_z), 4096);
    // The sight line's height over the slab is tan(e) x run. For a slab 300 units high and 400
    // units in front, top is 399; from 35 degrees the heights are about 280, 324, 373 and 429, so
    // the result is 47 degrees.
    while (e < 80) {
      const std::int32_t a = degrees_to_angle(e);
      // A cosine of 0 (a table without its entry) divides as the console does rather than trapping.
      if (top < console_div(wrap_mul(battle_sin(a), run), battle_cos(a))) break;
      e = std::min<std::int32_t>(e + 4, 80);
    }
  }
  return e;
}

/// The unit that attacks f nearest in x (mode 7): its own side first, then the other; the last one found.
Unit* find_partner(const BObj* f) {
  const BattleGlobals& g = battle_globals();
  // The focus need not be a Unit. One that is not is treated like a party member.
  const auto* fu = dynamic_cast<const Unit*>(f);
  const bool enemy_side = fu != nullptr && fu->is_enemy != 0;
  Unit* found = nullptr;
  // A later match overwrites an earlier one and distances are not compared, so an attacker from
  // the side scanned second wins over one from the focus's own side. The difference is taken in 64
  // bits so that it cannot overflow.
  const auto scan = [&](const auto& units) {
    for (Unit* u : units) {
      if (u == nullptr || u->target != f || u->state <= 8) continue;
      if (std::abs(static_cast<std::int64_t>(u->x) - f->x) > fx12_of(960)) continue;
      found = u;
    }
  };
  if (enemy_side) {
    scan(g.enemy_units);
    scan(g.party_units);
  } else {
    scan(g.party_units);
    scan(g.enemy_units);
  }
  return found;
}

/// Turns the eye around p until the follow object lies inside the view's width (up to 19 rounds).
void keep_follow_in_view(Camera& c, const Vec3& p, std::int32_t e, std::int32_t e0) {
  const BObj* f = c.follow;
  std::int32_t distance = 2048;
  std::int32_t yaw = kAheadYaw;
  for (int round = 0; round < 19; ++round) {
    // Half the view's width as an angle, narrower as zoom grows. At zoom 4096 it is the angle of
    // 130 over 512, about 162 steps or 14 degrees.
    const std::int32_t h = battle_atan2(130, console_div(wrap_mul(view_globals().zoom, 512), 4096));
    const std::int32_t angle = battle_atan2(wrap_sub(f->z, c.eye_target[2]), wrap_sub(f->x, c.eye_target[0]));
    // The angle's place relative to the window's middle, wrapped into -2048..2047.
    const std::int32_t rel = ((angle - (yaw + 2048)) % 4096 + 4096 + 2048) % 4096 - 2048;
    // The eye stands at `yaw` from p and looks back, so the view's middle is yaw + 2048. Once the
    // object is within h of that, the eye target stands.
    if (rel >= -h && rel <= h) break;
    // Each round turns the eye by about 10 degrees towards the side on which the object left the
    // view.
    yaw += rel < -h ? -113 : 113;
    if (wrap_sub(f->z, c.eye_target[2]) < 1536) distance += 128;
    // Each round also takes back 4 degrees of the height added for slabs, but never goes below the
    // mode's start elevation.
    e = std::max(e - 4, e0);
    c.eye_target = add(p, orbit_offset(distance, degrees_to_angle(e), yaw));
  }
}

/// Follow of object f (modes 2, 5, 7, 15) from start elevation e0 degrees.
void follow_update(Camera& c, BObj* f, std::int32_t e0) {
  if (f == nullptr) return;  // nobody to follow (an empty controlled slot, or no focus)
  BattleGlobals& g = battle_globals();
  const Vec3 p = add(camera_point_of(f), c.offset);
  const std::int32_t e = follow_elevation(p, e0);
  c.eye_target = add(p, orbit_offset(2048, degrees_to_angle(e), kAheadYaw));

  // The two kinds of follow object act differently: kind 1 becomes the point looked at, while kind
  // 0 leaves the look-at on p and turns the eye further down.
  const bool look_at_follow = c.follow_kind == 1 && c.follow != nullptr;
  Vec3 look = look_at_follow ? camera_point_of(c.follow) : p;
  Unit* partner = nullptr;
  if (c.mode == 7 && (g.flags & kFlagSpellCast) == 0) {
    Unit* u = find_partner(f);
    // Together with find_partner's limit, this accepts attackers more than 480 and at most 960
    // units away in x. The look-at then goes to the midpoint: with p at 0 and the partner at 600
    // it aims at x = 300.
    if (u != nullptr && std::abs(static_cast<std::int64_t>(u->x) - f->x) > fx12_of(480)) partner = u;
  }
  if (partner != nullptr) {
    if (!look_at_follow)
      look = {static_cast<std::int32_t>((static_cast<std::int64_t>(partner->x) + p[0]) / 2), p[1], p[2]};
    c.look_target = look;
    // The glide restarts only when the partner changes. Restarting it on each frame would refill
    // the budget, and the look-at would never settle.
    if (c.partnered == 0 || c.partner != partner) {
      restart_look(c, look);
      c.partner = partner;
      c.partnered = 1;
    }
  } else {
    c.look_target = look;
    if (c.partnered != 0) {
      // Leaving the partnered state: glide back rather than jump.
      restart_look(c, look);
      c.partner = nullptr;
      c.partnered = 0;
    }
  }

  if (c.follow != nullptr && c.follow_kind == 0) {
    keep_follow_in_view(c, p, e, e0);
    // A timer of 0 means no time limit. Set to 30 with 2 ticks per frame, it drops the follow
    // object after 15 frames.
    if (c.follow_timer != 0) {
      c.follow_timer = static_cast<std::int16_t>(c.follow_timer - g.ticks);
      if (c.follow_timer <= 0) {
        c.follow_timer = 0;
        c.follow = nullptr;
      }
    }
  }
  // The targets must be final here, because both easings measure their gap from them.
  ease_eye(c, 10, 20);
  ease_look(c);
}

/// The last enemy of the unbroken run of occupied enemy slots from slot 0; null when slot 0 is empty.
const Unit* last_leading_enemy() {
  const Unit* last = nullptr;
  for (const Unit* u : battle_globals().enemy_units) {
    // An empty slot ends the search, so with slots 0, 1 and 3 filled the answer is slot 1.
    if (u == nullptr) break;
    last = u;
  }
  return last;
}

/// The opening's look at point p from the side: eye target and look target.
void opening_aim(Camera& c, const Vec3& p) {
  c.eye_target = add(p, orbit_offset(2048, kElevation, kOpeningYaw));
  c.look_target = p;
}

/// Step 3 of the opening: releases the party and frames everyone in front of the stage.
void opening_release(Camera& c) {
  BattleGlobals& g = battle_globals();
  ViewGlobals& view = view_globals();
  for (Unit* u : g.party_units) {
    if (u == nullptr) continue;
    u->state_timer = 0;
    if (auto* member = dynamic_cast<PartyUnit*>(u)) member->member_flags = (member->member_flags & ~0x01u) | 0x02u;
  }
  Extent px, pz;
  unit_extents(Side::kParty, true, px, pz);
  // Up to a width of 1000 units the distance stays 2048, then it grows in proportion: 1500 units
  // give 3072.
  const std::int32_t v = px.span() >= fx12_of(1000) ? (sra(px.span(), 12) * 2048) / 1000 : 2048;
  c.step = 4;
  // With a placement mode the message is shown and the view stays where it is, so the move below
  // starts from there. Otherwise the view first jumps to a spot in front of the party.
  if (g.placement_mode != 0) {
    show_battle_message(g.placement_mode == 3 ? 17 : g.placement_mode + 8);
  } else {
    view.look_at.y = fx12_of(-90);
    view.look_at.z = 0;
    const Vec3 off = orbit_offset(v, kElevation, kAheadYaw);
    to_view(view.eye, {wrap_add(px.middle(), off[0]), off[1], off[2]});
    view.look_at.x = view.eye.x;
  }
  Extent xs, zs;
  unit_extents(Side::kAll, true, xs, zs);
  c.centre_x = xs.middle();
  c.centre_z = zs.third_in();
  // A widest extent of 872 units plus the margin of 128 gives 1000, hence a distance of 2048.
  const std::int32_t d = (sra(std::max(xs.span(), zs.span()), 12) + 128) * 2048 / 1000;
  const Vec3 off = orbit_offset(d, kElevation, kAheadYaw);
  c.eye_target = {wrap_add(c.centre_x, off[0]), off[1], wrap_sub(off[2], fx12_of(1000))};
  c.look_target = {c.eye_target[0], fx12_of(-90), fx12_of(-1000)};
  c.brake_only = 0;
  c.cruise_mark = -1;
  // 8960 is 35 x 256, matching the 35 of the steps below. Those steps must be computed after the
  // view has been moved above.
  set_profile(c, 64, 10, 8960, 4480, kMaxSpeedOpen, 64);
  c.eye_step = steps_over(c.eye_target, view.eye, 35);
  c.look_step = steps_over(c.look_target, view.look_at, 35);
}

/// Steps 0 to 4 of the battle opening modes.
void opening_update(Camera& c) {
  BattleGlobals& g = battle_globals();
  switch (c.step) {
    case 0:
      if (eased_move(c)) {
        c.step = 1;
        Vec3 p = camera_point_of(last_leading_enemy());
        if (c.mode == 16) p[1] = 0;
        opening_aim(c, p);
        // A braking move: the speed starts at 512 and loses 3 per tick, so at one tick per frame
        // the 80 planned ticks (20480 / 256) are used up after about 47.
        c.brake_only = 1;
        c.cruise_mark = -1;
        set_profile(c, 512, -3, 20480, 10240, 512, 192);
        c.eye_step = steps_over(c.eye_target, view_globals().eye, 80);
        c.look_step = steps_over(c.look_target, view_globals().look_at, 80);
      }
      break;
    case 1:
      if (eased_move(c)) {
        // Placement mode 2 skips the pause of 20 ticks.
        c.step = g.placement_mode == 2 ? 3 : 2;
        c.timer = g.placement_mode == 2 ? 0 : 20;
      }
      break;
    case 2:
      c.timer = static_cast<std::int16_t>(c.timer - g.ticks);
      if (c.timer <= 0) {
        c.step = 3;
        c.timer = 0;
      }
      break;
    case 3:
      c.timer = static_cast<std::int16_t>(c.timer - g.ticks);
      if (c.timer <= 0) {
        c.timer = 0;
        // While the battle is still in set-up, this step repeats with the timer held at 0, so the
        // party is released on the first frame after that state ends.
        if (g.state != kStateSetup) opening_release(c);
      }
      break;
    case 4:
      // Mode 0 frees the camera: camera_set_mode then accepts a request of any priority.
      if (eased_move(c)) c.mode = 0;
      break;
    default:
      break;
  }
}

/// Mode 4's refusal: a single enemy group stays on screen.
bool enemy_on_screen() {
  for (const Unit* u : battle_globals().enemy_units)
    if (u != nullptr && !unit_is_out(u) && PartyUnit::on_screen(u)) return true;
  return false;
}

/// The set-up of a started mode (camera_set_mode).
void mode_setup(Camera& c, int mode) {
  BattleGlobals& g = battle_globals();
  ViewGlobals& view = view_globals();
  // camera_set_mode has already stored the mode and focus when this runs. A case can turn the
  // start down by setting the mode back to 0; the caller still gets true.
  view.look_at_mode = 1;
  switch (mode) {
    case 1:
    case 16: {
      Vec3 p;
      if (mode == 1) {
        to_view(view.eye, {wrap_sub(stage_x_max(), fx12_of(500)), fx12_of(-1000), 0});
        p = camera_point_of(g.enemy_units[0]);
      } else {
        to_view(view.eye, {wrap_add(stage_x_min(), fx12_of(500)), fx12_of(-800), 0});
        p = camera_point_of(g.enemy_units[0]);
        p[1] = 0;
      }
      opening_aim(c, p);
      // The first look-at lies 2048 units from the eye at about 80 degrees, so the opening starts
      // with a defined direction and swings from it to the enemy.
      view.look_at.x = wrap_add(view.eye.x, wrap_mul(2048, battle_cos(910)));
      view.look_at.y = view.eye.y;
      view.look_at.z = wrap_add(view.eye.z, wrap_mul(2048, battle_sin(910)));
      opening_profile(c, false, 128, true);
      break;
    }
    case 2: {
      c.look_target = camera_point_of(controlled_or_null());
      c.step = 0;
      c.follow = nullptr;
      c.follow_timer = 0;
      c.partnered = 0;
      const std::int32_t d = point_gap(view.look_at, c.look_target);
      plan_look(c, c.look_target, d, 12800, sra(d, 12) / 50);
      break;
    }
    case 3: {
      Extent xs, zs;
      unit_extents(Side::kAll, false, xs, zs);
      c.centre_x = xs.middle();
      const Vec3 m = camera_point_of(controlled_or_null());
      // The width is held between 666 and 1280 units. A narrow group of 400 gives 666 x 3 / 2 =
      // 999 and a distance of 2045; the upper limit gives 3932. Units that are out count here,
      // unlike in modes 4 and 14.
      const std::int32_t r = std::max<std::int32_t>(std::min<std::int32_t>(sra(xs.span(), 12), 1280), 666);
      const std::int32_t d = r * 3 / 2 * 2048 / 1000;
      const Vec3 off = orbit_offset(d, kElevation, kAheadYaw);
      c.eye_target = {wrap_add(m[0], off[0]), off[1], wrap_add(m[2], off[2])};
      c.look_target = {m[0], 0, m[2]};
      set_profile(c, 64, 10, 15360, 7680, kMaxSpeedOpen, 64);
      c.eye_step = steps_over(c.eye_target, view.eye, 60);
      c.look_step = steps_over(c.look_target, view.look_at, 60);
      break;
    }
    case 4:
      if (g.enemies_present == 1 && enemy_on_screen()) {
        c.mode = 0;
        break;
      }
      [[fallthrough]];
    case 14: {
      Extent xs, zs;
      unit_extents(Side::kAll, true, xs, zs);
      // This distance serves the first plan; update works out a new one on each frame.
      frame_all(c, sra(xs.span(), 12) * 2048 / 1000);
      c.step = 0;
      set_profile(c, 256, 0, 5120, 2560, kMaxSpeedOpen, 256);
      c.look_step = steps_over(c.look_target, view.look_at, 20);
      break;
    }
    case 5:
    case 7:
    case 15:
      // Needed for a start without a unit, since camera_set_mode drops the follow object only when
      // it is given new data.
      c.follow = nullptr;
      c.partnered = 0;
      follow_look_setup(c);
      break;
    case 6: {
      const Vec3 f = camera_point_of(c.focus);
      c.eye_target = add(f, orbit_offset(1600, 113, kAheadYaw));
      // The 15-bit random number picks the side at about even odds. With the focus at x = 0, the
      // eye passes from 512 to -2048 or from -512 to 2048, its start held inside the stage edge.
      if ((runtime::rng_next() & 0x7FFFu) > 0x4000u) {
        view.eye.x = std::min(wrap_add(c.eye_target[0], fx12_of(512)), stage_x_max());
        c.eye_target[0] = wrap_sub(c.eye_target[0], fx12_of(2048));
      } else {
        view.eye.x = std::max(wrap_sub(c.eye_target[0], fx12_of(512)), stage_x_min());
        c.eye_target[0] = wrap_add(c.eye_target[0], fx12_of(2048));
      }
      view.eye.y = c.eye_target[1];
      view.eye.z = wrap_add(c.eye_target[2], fx12_of(256));
      c.eye_target[1] = wrap_sub(c.eye_target[1], fx12_of(1024));
      c.look_target = f;
      // The look-at is on the focus from the start, so its planned step is 0 and only the eye
      // moves.
      to_view(view.look_at, f);
      opening_profile(c, true, 64, true, 10);
      break;
    }
    case 8: {
      // The sums are 64-bit because adding several positions in 1/4096 units could exceed 32 bits.
      // With no enemies the origin is used, which avoids a division by zero.
      std::int64_t sx = 0, sy = 0, sz = 0;
      int n = 0;
      for (const Unit* u : g.enemy_units) {
        if (u == nullptr) continue;
        sx += u->x;
        sy += u->y;
        sz += u->z;
        ++n;
      }
      const Vec3 p = n == 0 ? Vec3{}
                            : Vec3{static_cast<std::int32_t>(sx / n), static_cast<std::int32_t>(sy / n),
                                   static_cast<std::int32_t>(sz / n)};
      to_view(view.eye, {wrap_add(stage_x_min(), fx12_of(500)), fx12_of(-120), fx12_of(-3048)});
      to_view(view.look_at, {view.eye.x, 0, fx12_of(-1048)});
      c.eye_target = add(p, orbit_offset(2048, kElevation, 2048));
      c.look_target = p;
      opening_profile(c, false, 128, true);
      break;
    }
    case 9: {
      const std::int32_t width = wrap_sub(stage_x_max(), stage_x_min());
      // The aim lies past the right edge: for a stage from -1000 to 1000 it is 2000 x 5 / 4 - 1000
      // + 500 = 2000.
      const Vec3 p = {wrap_add(wrap_add(wrap_mul(width, 5) / 4, stage_x_min()), fx12_of(500)), fx12_of(-100), 0};
      to_view(view.eye, {wrap_add(stage_x_min(), fx12_of(500)), fx12_of(-2000), 0});
      view.look_at.x = wrap_sub(view.eye.x, fx12_of(1024));
      view.look_at.y = fx12_of(-2200);
      c.eye_target = {wrap_add(p[0], wrap_mul(2048, battle_cos(113))),
                      wrap_sub(fx12_of(-100), wrap_mul(2048, battle_sin(113))), 0};
      c.look_target = p;
      opening_profile(c, false, 128, true);
      break;
    }
    // Nothing to plan here: orbit_point and orbit_object set the targets themselves and then start
    // the profile.
    case 10:
    case 12:
      break;
    case 11:
      c.frame_units(80, false);
      break;
    case 13: {
      const Vec3 p = {fx12_of(1000), fx12_of(100), fx12_of(400)};
      to_view(view.eye, {wrap_add(stage_x_min(), fx12_of(500)), fx12_of(-2000), fx12_of(3000)});
      view.look_at.x = view.eye.x;
      view.look_at.y = fx12_of(-1500);
      c.eye_target = {wrap_add(p[0], wrap_mul(2048, battle_cos(113))),
                      wrap_add(p[1], wrap_mul(2048, wrap_neg(battle_sin(113)))), p[2]};
      c.look_target = p;
      opening_profile(c, false, 128, true);
      break;
    }
    case 17:
      to_view(view.eye, {0, fx12_of(-3500), 0});
      // A yaw of 3072 is the same direction as -1024, so the eye descends from above the origin to
      // a place in front of it.
      c.eye_target = orbit_offset(3072, kElevation, 3072);
      c.look_target = {};
      view.look_at.x = wrap_add(view.eye.x, wrap_mul(2048, battle_cos(1024)));
      view.look_at.y = view.eye.y;
      view.look_at.z = wrap_add(view.eye.z, wrap_mul(2048, battle_sin(1024)));
      opening_profile(c, true, 128, false);
      break;
    default:
      runtime::warn_once("battle-camera-setup of mode " + std::to_string(mode),
                         "battle: camera not ported yet: setup of mode " + std::to_string(mode));
      c.mode = 0;
      break;
  }
}

}  // namespace

Camera::Camera() {
  // The view is shared and not part of the object, so constructing a Camera resets the view in
  // use.
  ViewGlobals& view = view_globals();
  view.eye = {0, fx12_of(-1050), fx12_of(-4700)};
  view.look_at = {0, fx12_of(-1000), 0};
  view.zoom = 4096;
  view.look_at_mode = 1;
}

bool Camera::ease_step(int flags) {
  const std::int32_t t = battle_globals().ticks;
  // Advances the profile by one frame, first charging the speed just used for the move. With speed
  // 64, acceleration 10 and budget 15360, one-tick frames leave 15296 at speed 74, then 15222 at
  // speed 84. Past half the budget the same acceleration is subtracted.
  budget = wrap_sub(budget, wrap_mul(speed, t));
  if (brake_only != 0) {
    speed = wrap_add(speed, wrap_mul(t, accel));
  } else if (!(half_budget >= cruise_mark && speed >= max_speed)) {
    // A negative min_speed switches off the braking in the second half. Otherwise the floor below
    // keeps the speed from falling to 0, where the budget would stop shrinking and the move would
    // never end.
    if (budget > half_budget)
      speed = wrap_add(speed, wrap_mul(t, accel));
    else if (min_speed >= 0)
      speed = wrap_sub(speed, wrap_mul(t, accel));
  }
  if (speed >= max_speed) {
    speed = max_speed;
    if (cruise_mark == -1) cruise_mark = static_cast<std::int16_t>(budget & 0xFFFF);
  } else if (speed < min_speed) {
    speed = min_speed;
  }
  if (budget > 0) return false;
  ViewGlobals& view = view_globals();
  // Landing on the target removes rounding remainders and overshoot. Mode 12 passes just the eye
  // flag, because its look-at is set on the focus in each frame anyway.
  if ((flags & kEaseEye) != 0) to_view(view.eye, eye_target);
  if ((flags & kEaseLook) != 0) to_view(view.look_at, look_target);
  return true;
}

void Camera::update() {
  BattleGlobals& g = battle_globals();
  ViewGlobals& view = view_globals();
  const std::int32_t t = g.ticks;
  // These copies hold the view as it was before this frame's move. They are taken ahead of the
  // early return, so they are also refreshed while the battle is paused.
  view.frame_eye = view.eye;
  view.frame_look_at = view.look_at;
  // Zoom runs without a mode and during a pause. The sign of the rate is ignored, and passing the
  // target ends the change: from 4096 to 4200 at 50 per tick it goes 4146, 4196, 4200.
  if (zoom_rate != 0) {
    const std::int32_t move = wrap_mul(zoom_rate < 0 ? wrap_neg(zoom_rate) : zoom_rate, t);
    if (view.zoom < zoom_target) {
      view.zoom = wrap_add(view.zoom, move);
      if (view.zoom >= zoom_target) zoom_rate = 0;
    } else if (view.zoom > zoom_target) {
      view.zoom = wrap_sub(view.zoom, move);
      if (view.zoom <= zoom_target) zoom_rate = 0;
    } else {
      zoom_rate = 0;
    }
    if (zoom_rate == 0) view.zoom = zoom_target;
  }
  if (mode == 0 || (g.flags & (kFlagPaused | kFlagFrozen)) != 0) return;
  switch (mode) {
    case 3:
    case 6:
    case 10:
    case 11:
      if (eased_move(*this)) mode = 0;
      break;
    case 2:
      // The controlled unit is looked up again on each frame, so the camera moves over when
      // control changes.
      follow_update(*this, controlled_or_null(), 35);
      break;
    case 5:
    case 7:
      follow_update(*this, focus, 13);
      break;
    case 15:
      if (focus != nullptr) {
        // The start elevation falls as the focus rises: 45 degrees with the focus at ground level,
        // about 33 when it is 500 units up.
        const std::int32_t a =
            battle_atan2(wrap_add(wrap_mul(2048, battle_sin(512)), focus->y), wrap_mul(2048, battle_cos(512)));
        follow_update(*this, focus, a * 360 / 4096);
      }
      break;
    case 12:
      look_target = camera_point_of(focus);
      to_view(view.look_at, look_target);
      // Step 1 means that the eye has arrived. The mode goes on after that, keeping the look-at on
      // the focus until something else ends it.
      if (step == 0) {
        move_point(view.eye, eye_step, t, speed);
        if (ease_step(kEaseEye)) step = 1;
      }
      break;
    case 4:
    case 14: {
      Extent xs, zs;
      unit_extents(Side::kAll, true, xs, zs);
      const std::int32_t r = sra(std::max(xs.span(), zs.span()), 12);
      // Both branches give 1024 at an extent of 960, so the distance does not jump there. The
      // smallest distance is 2097; an extent of 1000 gives 2179.
      frame_all(*this, (r < 960 ? 1024 : r + 64) * 2048 / 1000);
      ease_eye(*this, 5, 10);
      ease_look(*this);
      break;
    }
    case 1:
    case 8:
    case 9:
    case 13:
    case 16:
    case 17:
      opening_update(*this);
      break;
    default:
      break;
  }
  mode_ticks = wrap_add(mode_ticks, t);
}

void Camera::clear_mode() {
  mode = 0;
  step = 0;
  offset = {};
}

bool Camera::request_mode(int new_mode, BObj* unit) {
  if (new_mode == 0) return false;
  if (mode == new_mode) {
    // Asking again for the running mode is ignored, so repeated requests do not restart its plan.
    // Modes 5 and 7 do restart when the unit differs from the current focus.
    const bool switch_focus = (new_mode == 5 || new_mode == 7) && focus != nullptr && unit != focus;
    if (!switch_focus) return false;
  }
  return camera_set_mode(this, new_mode, unit);
}

void Camera::end_mode(int ended, int type, const BObj* object) {
  // A late call cannot stop a mode that has since replaced the ended one, and in mode 5 an object
  // cannot end a camera that is focused on another.
  if (mode != ended || (ended == 5 && object != focus)) return;
  // The mode must be 0 before the next one is started, or the priority of the ended mode could
  // block it.
  mode = 0;
  offset = {};
  if (type == 1) camera_set_mode(this, 3, nullptr);
  if (type == 2) camera_set_mode(this, 11, nullptr);
}

void Camera::set_focus_point(const Vec3& new_offset) {
  // An unchanged offset returns early, so that repeated calls do not restart the look-at plan.
  if (mode != 7 || new_offset == offset) return;
  offset = new_offset;
  follow_look_setup(*this);
}

void Camera::start_orbit_profile(std::int32_t ticks, std::int32_t start_speed, std::int32_t start_accel) {
  const ViewGlobals& view = view_globals();
  step = 0;
  speed = min_speed = start_speed;
  accel = start_accel;
  brake_only = start_accel < 0 ? 1 : 0;
  // The budget and the steps below use the same tick count. The targets must already be set, and
  // ticks must not be 0; both callers return before this for 0.
  budget = wrap_mul(ticks, 256);
  half_budget = wrap_mul(ticks, 128);
  max_speed = kMaxSpeedOpen;
  cruise_mark = -1;
  eye_step = steps_over(eye_target, view.eye, ticks);
  look_step = steps_over(look_target, view.look_at, ticks);
}

void Camera::orbit_point(const Vec3& point, std::int32_t yaw, std::int32_t pitch, std::int32_t distance,
                         std::int32_t ticks, std::int32_t start_speed, std::int32_t start_accel) {
  ViewGlobals& view = view_globals();
  eye_target = add(point, orbit_offset(distance, pitch, yaw));
  look_target = point;
  view.look_at_mode = 1;
  // With 0 ticks the view cuts straight to the place and the running mode ends, whatever its
  // priority.
  if (ticks == 0) {
    to_view(view.eye, eye_target);
    to_view(view.look_at, look_target);
    mode = 0;
    return;
  }
  // A running mode 10 is planned anew in place, so its mode_ticks count goes on.
  if (mode != 10) camera_set_mode(this, 10, nullptr);
  start_orbit_profile(ticks, start_speed, start_accel);
}

void Camera::orbit_object(BObj* object, std::int32_t yaw, std::int32_t pitch, std::int32_t distance, std::int32_t ticks,
                          std::int32_t start_speed, std::int32_t start_accel) {
  ViewGlobals& view = view_globals();
  const Vec3 point = camera_point_of(object);
  eye_target = add(point, orbit_offset(distance, pitch, yaw));
  look_target = point;
  // Set by hand because the call below passes no data, which leaves the focus as it is.
  focus = object;
  view.look_at_mode = 1;
  if (mode != 12) camera_set_mode(this, 12, nullptr);
  // Unlike in orbit_point, a cut does not end the mode: the look-at goes on tracking the object.
  if (ticks == 0) {
    to_view(view.eye, eye_target);
    to_view(view.look_at, look_target);
    return;
  }
  start_orbit_profile(ticks, start_speed, start_accel);
}

void Camera::set_follow_data(const BObj* object, BObj* follow_object) {
  // A caller whose object is no longer the focus is ignored, so it cannot change another unit's
  // view.
  if (object != focus) return;
  follow = follow_object;
  follow_kind = 0;
}

void Camera::set_follow_data_alt(const BObj* object, BObj* follow_object) {
  if (object != focus) return;
  follow = follow_object;
  follow_kind = 1;
}

void Camera::set_follow_timer(const BObj* object, std::int16_t ticks) {
  // Here the object is compared with the follow object and not with the focus. The count runs down
  // only for a follow object of kind 0.
  if (object == follow) follow_timer = ticks;
}

void Camera::set_timer(std::int16_t ticks) { timer = ticks; }

void Camera::set_zoom(std::int32_t target, std::int32_t rate) {
  zoom_target = target;
  // With a rate of 0, update leaves the zoom alone, so the new target has no effect until a rate
  // is given.
  zoom_rate = rate;
}

void Camera::frame_units(std::int32_t ticks, bool enemies) {
  ViewGlobals& view = view_globals();
  Extent xs, unused_z, all_x, zs;
  // The width comes from the chosen side without units that are out, the depth from all units
  // including those.
  unit_extents(enemies ? Side::kEnemies : Side::kParty, true, xs, unused_z);
  unit_extents(Side::kAll, false, all_x, zs);
  centre_x = xs.middle();
  centre_z = zs.third_in();
  // For a width of 1500 and a depth of 600 this takes the larger of 728 and 1500, giving 3072.
  // Small groups get at least 2048.
  const std::int32_t m =
      std::max<std::int32_t>(std::max(sra(zs.span(), 12) + 128, sra(xs.span(), 12)) * 2048 / 1000, 2048);
  const Vec3 off = orbit_offset(m, kElevation, kAheadYaw);
  eye_target = {wrap_add(centre_x, off[0]), off[1], wrap_sub(off[2], fx12_of(1000))};
  look_target = {eye_target[0], fx12_of(-90), fx12_of(-1000)};
  brake_only = 0;
  cruise_mark = -1;
  // The divisor becomes 1 for 0 ticks, while the budget stays 0, so the next active update ends
  // the move on the targets.
  const std::int32_t n = ticks == 0 ? 1 : ticks;
  set_profile(*this, 64, 10, wrap_mul(ticks, 256), wrap_mul(ticks, 128), kMaxSpeedOpen, 64);
  eye_step = steps_over(eye_target, view.eye, n);
  look_step = steps_over(look_target, view.look_at, n);
  // Set directly, so a call from outside mode_setup passes no priority check and leaves the stored
  // priority unchanged.
  mode = 11;
  step = 0;
}

std::uint8_t camera_mode_priority(int mode) {
  if (mode < 0) return 0;
  // The table holds one byte per mode. When the image does not provide it, the mode gets 0, the
  // lowest priority.
  const std::uint8_t* p = battle_image_ptr(kCameraPriorityTable + static_cast<std::uint32_t>(mode));
  return p == nullptr ? 0 : *p;
}

bool camera_set_mode(Camera* camera, int mode, BObj* data) {
  if (camera == nullptr || mode == 0) return false;
  const std::uint8_t priority = camera_mode_priority(mode);
  // Equal priority replaces the running mode: against a priority of 3, a request with 3 starts and
  // one with 2 is refused. An idle camera accepts any.
  if (camera->mode != 0 && priority < camera->priority) return false;
  if (data != nullptr) {
    camera->focus = data;
    camera->follow = nullptr;
    camera->follow_timer = 0;
  }
  // Stored before the set-up, because the set-up may change it back to 0; storing it afterwards
  // would undo that.
  camera->mode = static_cast<std::uint16_t>(mode);
  mode_setup(*camera, mode);
  camera->mode_ticks = 0;
  camera->priority = priority;
  return true;
}

void camera_request(int mode, void* data, int value) {
  BattleGlobals& g = battle_globals();
  // One request is held at a time. A pending one is overwritten only if the camera is already
  // running the newly requested mode; otherwise the new request is dropped without notice.
  if (g.camera_request_mode != 0 && (g.camera == nullptr || g.camera->mode != mode)) return;
  g.camera_request_mode = static_cast<std::int16_t>(mode);
  g.camera_request_value = static_cast<std::int16_t>(value);
  g.camera_request_data = data;
}

void camera_cancel_request() {
  BattleGlobals& g = battle_globals();
  // From kStateOver on, nothing is cancelled and a pending request stays.
  if (g.state >= kStateOver) return;
  Camera* c = g.camera;
  const int pending = g.camera_request_mode;
  // The running mode is stopped only if it is the one the pending request asked for, and for mode
  // 5 only if it is focused on the same object. The request itself is cleared in either case.
  if (c != nullptr && pending != 0 && c->mode == pending && (pending != 5 || c->focus == g.camera_request_data)) {
    c->mode = 0;
    c->offset = {};
  }
  g.camera_request_mode = 0;
}

}  // namespace kv::game::battle
