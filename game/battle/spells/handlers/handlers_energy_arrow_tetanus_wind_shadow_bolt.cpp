// Spell handlers energy_arrow and tetanus_wind (a volley of homing projectiles around the target) and shadow_bolt
// (a turning dark model over the target with rising orbs), each ending with one hit on the target.
#include "game/battle/spells/handlers/handlers_energy_arrow_tetanus_wind_shadow_bolt.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// ---- energy_arrow and tetanus_wind ----

// What tells the two volley spells apart.
struct VolleyDesign {
  // Spell strength is magic / magic_divisor + power / 4 + strength_base. With magic 100 and power
  // 80, energy_arrow gets 50 + 20 + 440 = 510 and tetanus_wind gets 25 + 20 + 280 = 325.
  std::int32_t strength_base;     // B
  std::int32_t magic_divisor;     // D
  std::int32_t tint;              // T
  std::uint32_t launch_sound;
  std::uint16_t hit_flags;        // H
  std::int32_t arrival_units;     // arrival distance per tick
  std::uint32_t trail_colour;
  void (*callback)(Shot*);
  bool blades;                    // tetanus_wind: a random start velocity, frame 0, an unmoded draw, one puff
};

// These maps are shared by every cast of the spell and keyed by shot pointer, so an entry has to
// go before its shot is released or the pointer is used for a new projectile.
ShotCompanionMap<Afterimage> energy_arrow_bolt_trails;
ShotCompanionMap<Afterimage> tetanus_wind_blade_trails;

constexpr VolleyDesign kEnergyArrow{440, 2, 64, 35, 64, 48, 0x500070, energy_arrow_bolt_step, false};
constexpr VolleyDesign kTetanusWind{280, 4, 96, 52, 256, 32, 0x002060, tetanus_wind_blade_step, true};

ShotCompanionMap<Afterimage>& trails_of(const VolleyDesign& design) {
  return design.blades ? tetanus_wind_blade_trails : energy_arrow_bolt_trails;
}

// Limit for each velocity component separately, 12 units in 1.12, so a diagonal flight can be
// faster than 12.
constexpr std::int32_t kHomingLimit = 12 * kFx12One;
constexpr std::int32_t kProjectileMaxAge = 900;

// One projectile per call; the volley has min(power / 20 + 16, 48) + 1 of them.
void volley_step(SpellCast* cast, const VolleyDesign& design) {
  // Calls are counted, not launched shots: when the pool has no free shot, that projectile is lost
  // and not retried. With power 100 the limit is 100 / 20 + 16 = 21, so the 22nd call sets phase 3
  // and still launches its own projectile.
  cast->count_a += 1;
  if (std::min(cast->power / 20 + 16, 48) < cast->count_a) cast->phase = 3;
  Shot* shot = shot_spawn_33(design.callback);
  if (shot == nullptr) return;
  // A pooled shot may carry the entry of an earlier projectile.
  trails_of(design).erase(shot);
  Vec4 point = spell_body_centre(cast->target);
  const std::int32_t role = spell_aim_point(cast, point);
  // For role 0 the goal is set back to the target's body centre, whatever spell_aim_point left in
  // the point. The role travels in aux2 and decides at arrival between an impact (0), a turn back
  // to the caster (3) and a silent end.
  if (role == 0) point = spell_body_centre(cast->target);
  spell_set_target_point(*shot, point);
  shot->aux2 = static_cast<std::int16_t>(role);
  Vec4 pos{};
  // The start lies near the target's body centre, not at the caster, so the volley closes in on
  // the target from around it.
  random_point_near(pos, cast->aim_point, runtime::Whole{1280});
  shot->x = pos[0];
  shot->y = pos[1];
  shot->z = pos[2];
  if (design.blades) {
    Vec4 vel{};
    random_point_near(vel, Vec4{}, runtime::Whole{8});
    shot->velocity = {vel[0], vel[1], vel[2]};
  }
  shot->owner = cast->caster;
  // In combo 3 the impact belongs to the caster, so the arrow's burst is placed there;
  // volley_handler picks its later camera point by the same test.
  shot->target = cast->combo == 3 ? cast->caster : cast->target;
  if (!design.blades) shot->anim = static_cast<std::uint16_t>(runtime::rng_below(3));
  // Both tested bits must be clear, so about one launch in four is heard.
  if ((runtime::rng_next() & 0x6000) == 0) play_battle_se(design.launch_sound, shot);
  cast->anchor.share_sprite_set(shot);
}

void volley_handler(SpellCast* cast, const VolleyDesign& design) {
  Unit* caster = cast->caster;
  Unit* target = cast->target;
  // The aim point and the strength are worked out anew on each call, before the hold check, so
  // later projectiles start around the place where the target is now.
  cast->aim_point = spell_body_centre(target);
  const Vec4 camera_point = spell_body_centre(cast->combo == 3 ? caster : target);
  cast->strength = spell_unit_magic(caster) / design.magic_divisor + cast->power / 4 + design.strength_base;
  if (spell_handler_holds(cast)) return;
  if (cast->phase > 4) return;
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(caster));
      spell_set_scene_tint(cast, design.tint, design.tint, design.tint);
      if (spell_owns_camera(cast)) {
        if (design.blades) {
          // count_b keeps the starting side in degrees for phase 1, which swings to the other
          // side: 300 becomes 300 * 4096 / 360 = 3413 here and goes to 2730 later, while 240
          // starts at 2730 and goes to 3413.
          cast->count_b = runtime::rng_below(2) != 0 ? 300 : 240;
          spell_camera_clear_mode();
          spell_camera_orbit_xyz(spell_xyz(*target), cast->count_b * 4096 / 360, 273, 4096, 30);
        } else {
          spell_camera_orbit_xyz(spell_xyz(*target), 3072, 170, 4096, 15);
        }
      }
      spell_next_phase(cast, 30);
      break;
    case 1:
      if (cast->data_commands != nullptr) break;
      // The phase must be set before volley_step, which may move it on to 3 in this same call when
      // the power is very low; setting it afterwards would undo that.
      cast->phase = 2;
      if (spell_owns_camera(cast)) {
        if (design.blades) {
          spell_camera_orbit_xyz(spell_xyz(camera_point), cast->count_b >= 271 ? 2730 : 3413, 113, 2048, 300);
        } else {
          spell_camera_orbit_xyz(spell_xyz(camera_point), runtime::rng_below(2) != 0 ? 2730 : 3413, 113, 2048, 240);
        }
      }
      volley_step(cast, design);
      break;
    case 2:
      volley_step(cast, design);
      break;
    case 3:
      // The hit waits until the spell's effects are done and the afterimages have faded too.
      if (spell_effects_done(cast) && !spell_afterimages_alive(cast)) cast->phase += 1;
      break;
    case 4:
      spell_filter_end(cast);
      spell_hit_target(cast, design.hit_flags, 16);
      cast->done = 1;
      break;
    default:
      break;
  }
}

// Places a spark at random in a box around the unit's position, up to 256 units to each side and
// from 384 units above to 128 below, as y points down. Returns null when no sprite is free, so
// callers must check before changing the spark.
Sprite* spark_around(Shot* shot, const Unit& unit, std::int32_t kind) {
  Sprite* spark = sprite_spawn_simple(shot, kind);
  if (spark == nullptr) return nullptr;
  const std::int32_t x = random_between(-256 * kFx12One, 256 * kFx12One);
  const std::int32_t y = random_between(-384 * kFx12One, 128 * kFx12One);
  const std::int32_t z = random_between(-256 * kFx12One, 256 * kFx12One);
  Sprite::set_position(spark, runtime::Fx12{wrap_add(unit.x, x)}, runtime::Fx12{wrap_add(unit.y, y)},
                       runtime::Fx12{wrap_add(unit.z, z)});
  Sprite::set_fade(spark, 128, -4, 8);
  spark->half_depth = static_cast<std::int16_t>(runtime::rng_below(8));  // the sprite's start delay
  spark->depth_bias = 3;
  const std::int32_t scale = random_between(4096, 8192);
  spark->scale_x = scale;
  spark->scale_y = scale;
  return spark;
}

// The burst of an arrow at its unit: a shake, a ground ring, eight beams out of the body and twelve sparks.
void energy_arrow_impact(Shot* shot) {
  // The shake and the sound need no unit, so they come before the null check; the rest is placed
  // by the unit's position.
  screen_shake(3, 4, 4, 4, 12);
  play_battle_se(75, shot);
  const Unit* unit = shot->target;
  if (unit == nullptr) return;
  // The ring lies on the floor below the unit, so it stays on the ground even when the unit is
  // above it.
  shot_spawn_17({unit->x, unit->floor_below().raw, unit->z, 0}, 14, 160, 50, 40, 60, 7, 0, 64, 0);
  const Vec4 centre = spell_body_centre(unit);
  for (int i = 0; i < 8; ++i) {
    Vec4 end{};
    random_point_near(end, centre, runtime::Whole{1400});
    shot_spawn_50(centre, end, 7, 160, 32, 0x18000, 4096, 0);
  }
  for (int i = 0; i < 4; ++i) spark_around(shot, *unit, 4);
  for (int i = 0; i < 8; ++i) {
    const std::int32_t kind = 5 + static_cast<std::int32_t>(runtime::rng_below(5));
    if (Sprite* spark = spark_around(shot, *unit, kind); spark != nullptr) spark->scale_speed = {-128, -128};
  }
}

// Unlike the arrow's burst, the puff appears where the blade itself ended, so no unit is needed.
void tetanus_wind_impact(Shot* shot) {
  screen_shake(3, 4, 4, 4, 12);
  play_battle_se(75, shot);
  Sprite* puff = sprite_spawn_simple(shot, 2);
  if (puff == nullptr) return;
  Sprite::set_position(puff, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
  const std::int32_t scale = random_between(0x4000, 24000);
  puff->scale_x = scale;
  puff->scale_y = scale;
  Sprite::set_fade(puff, 128, -4, 8);
  puff->depth_bias = 5;
}

void volley_projectile_step(Shot* shot, const VolleyDesign& design) {
  if (design.blades) shot->anim = 0;
  // Only the x and y parts of the velocity turn the sprite; movement in depth does not.
  shot->angle = static_cast<std::int16_t>(battle_atan2(shot->velocity[1], runtime::wrap_neg(shot->velocity[0])));
  shot->project();
  shot->draw_sprite(design.blades ? 0 : battle_globals().flags & 0x0C);
  // Drawing comes before this check, so a held projectile stays visible but neither moves nor
  // ages.
  if (spell_battle_held()) return;
  ShotCompanionMap<Afterimage>& trails = trails_of(design);
  // A projectile whose afterimage could not be made tries again on its next frame.
  if (trails.find(shot) == nullptr) trails.bind(shot, afterimage_spawn(shot, 6, design.trail_colour, 0));
  const std::int32_t t = battle_ticks();
  const Vec4 goal = spell_target_point_of(*shot);
  const std::array<std::int32_t, 3> pos{shot->x, shot->y, shot->z};
  // Each axis is steered alone: the velocity changes by one unit per tick towards the goal and
  // there is no braking, so a projectile can overshoot and swing back. With t = 2, a velocity of 5
  // units away from the goal becomes 3.
  for (std::size_t k = 0; k < 3; ++k) {
    std::int32_t& v = shot->velocity[k];
    if (goal[k] < pos[k]) {
      v = std::max(wrap_sub(v, t * kFx12One), -kHomingLimit);
    } else {
      v = std::min(wrap_add(v, t * kFx12One), kHomingLimit);
    }
  }
  shot->move_by(shot->velocity);
  shot->work3 += t;
  // The arrival distance grows with the ticks of the frame, so a long frame is less likely to
  // carry the projectile past its goal: an arrow arrives within 48 units at t = 1 and within 96 at
  // t = 2. At age 900 it counts as arrived wherever it is, so one that keeps circling cannot hold
  // up phase 3 for good.
  if (point_distance(spell_long_of(*shot), spell_long_of(goal)).raw >= t * design.arrival_units * kFx12One &&
      shot->work3 < kProjectileMaxAge) {
    return;
  }
  if (shot->aux2 == 3) {
    // The clash turn-back: from the meeting point back to the caster, where the impact happens.
    shot->work1 = 0;
    // With role 0 the next arrival is an ordinary impact. Without an owner the goal stays at the
    // meeting point.
    shot->aux2 = 0;
    if (shot->owner != nullptr) spell_set_target_point(*shot, spell_body_centre(shot->owner));
    return;
  }
  // A projectile with any other role is released without burst or sound.
  if (shot->aux2 == 0) {
    if (design.blades) {
      tetanus_wind_impact(shot);
    } else {
      energy_arrow_impact(shot);
    }
  }
  // The entry is removed while the shot is still held; after the release the pool may hand out the
  // same pointer again.
  trails.erase(shot);
  shot_release(shot);
}

// ---- shadow_bolt ----

constexpr std::int32_t kOrbArrival = 0x43FFF;

void shadow_bolt_spawn_orb(SpellCast* cast) {
  Shot* orb = shot_spawn_33(shadow_bolt_orb_step);
  // The angle is drawn even when no shot was free.
  const auto angle = static_cast<std::int32_t>(runtime::rng_below(4096));
  if (orb == nullptr) return;
  const Unit* target = cast->target;
  // The radius is in whole units and the cosine in 1.12, so their product is already a 1.12
  // offset: a half width of 40 puts the orb 120 units from the target.
  const std::int32_t radius = 3 * target->half_width;
  orb->x = wrap_add(target->x, wrap_mul(battle_cos(angle), radius));
  orb->y = target->y;
  orb->z = wrap_add(target->z, wrap_mul(battle_sin(angle), radius));
  // One of three looks, 0 to 2. The orb's step derives both animations and the burst sprite from
  // it: look 1 rises with animation 4, flies with 3 and bursts with sprite 6.
  orb->work2 = static_cast<std::int32_t>(runtime::rng_below(3));
  cast->anchor.share_sprite_set(orb);
  play_battle_se(49, orb);
  Vec4 point{};
  const std::int32_t role = spell_aim_point(cast, point);
  if (role == 0) {
    // Without a special role the orb flies straight up from its place on the ring, to 192 units
    // above it, and not towards the target.
    spell_set_target_point(*orb, {orb->x, wrap_sub(orb->y, 192 * kFx12One), orb->z, 0});
  } else {
    spell_set_target_point(*orb, point);
    // The turn-back point of a clash: the caster's position.
    if (role == 3 && cast->caster != nullptr) orb->facing = {cast->caster->x, cast->caster->y, cast->caster->z};
  }
  orb->aux2 = static_cast<std::int16_t>(role);
}

// The model over the target and the target's shadow, while the spell data's commands are over.
void shadow_bolt_model(SpellCast* cast) {
  Unit* target = cast->target;
  push_scene_tint(cast->count_b, cast->count_b, cast->count_b);
  set_light_direction({0, cast->count_a, 0});
  psyq::LongVector angles{0, cast->count_a, 0};
  // The model's width follows the target while its height stays the same: a half width of 40 gives
  // scale 4096, which is 1, and 20 gives 2048.
  const std::int32_t m = target->half_width * 4096 / 40;
  set_model_transform(spell_long_of(*target), angles, {m, 4096, m});
  const SpellBytes& model = cast->model_files[0];
  if (!model.empty() && cast->anchor.sprite_set != nullptr) {
    render_effect_model(model, cast->anchor.sprite_set->palette[0], cast->anchor.sprite_set->tpage[0], 6);
  }
  pop_scene_tint();
  if (spell_battle_paused()) return;
  const std::int32_t t = battle_ticks();
  // The angle wraps after two turns of 4096, not one, because the camera uses half of it: 8191 / 2
  // = 4095 runs on smoothly into 0, where a one-turn wrap would make the camera jump by half a
  // turn.
  cast->count_a = (cast->count_a + 20 * t) & 0x1FFF;
  if (cast->count_c == 0) {
    cast->count_b = std::min(cast->count_b + 3 * t, 128);
    // The test comes before the step, so the shadow can end a little above 512: at t = 2, 504
    // becomes 520. Fading out stops at exactly 256.
    if (target->shadow_scale <= 511) target->shadow_scale = static_cast<std::int16_t>(target->shadow_scale + 8 * t);
  } else {
    cast->count_b = std::max(cast->count_b - 3 * t, 0);
    target->shadow_scale = static_cast<std::int16_t>(std::max(target->shadow_scale - 8 * t, 256));
  }
}

}  // namespace

// ---- energy_arrow and tetanus_wind ----

void energy_arrow(SpellCast* cast) { volley_handler(cast, kEnergyArrow); }
void tetanus_wind(SpellCast* cast) { volley_handler(cast, kTetanusWind); }
// Each callback must pass the design that names it, since the design also selects the afterimage
// map that volley_step cleared for the shot.
void energy_arrow_bolt_step(Shot* shot) { volley_projectile_step(shot, kEnergyArrow); }
void tetanus_wind_blade_step(Shot* shot) { volley_projectile_step(shot, kTetanusWind); }

// ---- shadow_bolt ----

void shadow_bolt(SpellCast* cast) {
  Unit* target = cast->target;
  cast->aim_point = {target->x, wrap_sub(target->y, 96 * kFx12One), target->z, 0};
  cast->strength = spell_unit_magic(cast->caster) / 8 + cast->power / 8 + 120;
  // The model is drawn before the pause check so that it stays on screen during a pause; the
  // camera in turn moves before wait_step, so it keeps turning while a phase waits.
  if (cast->data_commands == nullptr) shadow_bolt_model(cast);
  if (spell_battle_paused()) return;
  // A camera that turns with the model.
  if (spell_owns_camera(cast)) spell_camera_orbit_xyz(spell_xyz(*target), cast->count_a / 2, 170, 2048, 0);
  if (cast->wait_step()) return;
  switch (cast->phase) {
    case 0:
      spell_next_phase(cast, 30);
      break;
    case 1: {
      if (cast->data_commands != nullptr) break;
      const std::int32_t t = battle_ticks();
      cast->count_d += t;
      if (cast->count_d > 120) {
        // Starts the model's fade-out. Orbs due in this same call are still launched below.
        cast->count_c = 1;
        cast->phase = 2;
      }
      // The accumulator keeps its low 12 bits; each whole 4096 is an orb, at most two per call.
      const std::int32_t e = wrap_add(cast->count_e, wrap_mul(wrap_mul(cast->power + 128, t), 4));
      cast->count_e = e & 0xFFF;
      if (e >= 0) {
        const std::int32_t n = std::min(e >> 12, 2);
        for (std::int32_t i = 0; i < n; ++i) shadow_bolt_spawn_orb(cast);
      }
      break;
    }
    case 2:
      if (spell_effects_done(cast)) cast->phase += 1;
      break;
    case 3:
      play_battle_se(78, target);
      if (spell_owns_camera(cast)) {
        spell_camera_clear_mode();
        spell_camera_orbit_xyz(spell_xyz(*target), 3072, 227, 4096, 60);
      }
      spell_hit_target(cast, 256, 16);
      cast->done = 1;
      break;
    default:
      break;
  }
}

void shadow_bolt_orb_step(Shot* shot) {
  const std::uint8_t flags = battle_globals().flags;
  shot->anim = static_cast<std::uint16_t>(shot->work2 * 3 + 1 - shot->work0);
  // With a limit of one loop, draw_sprite can report the end of the rising animation with -1, the
  // signal that starts the flight.
  if (shot->work0 == 0) shot->loop_limit = 1;
  shot->project();
  const std::int16_t drawn = shot->draw_sprite(flags & 0xBF);
  if (drawn == -1 && shot->work0 == 0) {
    // The rising animation is over: the orb starts to fly.
    shot->work0 = 1;
    shot->loop_limit = 0;
  }
  // Any flag besides kFlagSpellCast stops the orb here, after it has been drawn.
  if ((flags & ~kFlagSpellCast & 0xFF) != 0) return;
  if (shot->work0 == 1) {
    Vec4 dir{};
    direction_unit(dir, spell_position_of(*shot), spell_target_point_of(*shot));
    // The speed climbs with the ticks to 32 / 2 = 16 units, and the direction is taken anew each
    // frame. work3 is not reset at a turn-back, so the way back does not start slowly again.
    const std::int32_t speed = shot->work3 / 2;
    shot->velocity = {wrap_mul(dir[0], speed), wrap_mul(dir[1], speed), wrap_mul(dir[2], speed)};
    shot->work3 = std::min(shot->work3 + battle_ticks(), 32);
  }
  shot->move_by(shot->velocity);
  if (point_distance(spell_long_of(*shot), spell_long_of(spell_target_point_of(*shot))).raw > kOrbArrival) return;
  if (shot->aux2 == 3) {
    // Clearing the role makes the next arrival a burst, so an orb turns back only once.
    shot->aux2 = 0;
    spell_set_target_point(*shot, {shot->facing[0], shot->facing[1], shot->facing[2], 0});
    play_battle_se(79, shot);
    return;
  }
  // An orb bursts whatever its role was. The sound belongs to the burst sprite, so without a free
  // sprite the orb ends silently, but it is released either way.
  if (Sprite* burst = sprite_spawn(shot->work2 * 3 + 3, 1, shot, nullptr); burst != nullptr) {
    Sprite::set_position(burst, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
    play_battle_se(77, burst);
  }
  shot_release(shot);
}

}  // namespace kv::game::battle::spell_handlers
