// Spell handlers foehn and starlight. Both end in one hit of the cast's strength on the side opposite the caster
// (spell_hit_all with its clash rules); everything before that is the visible effect.
//
// foehn: a curved wall of wind sweeps the stage along its depth axis from 3000 units to beyond -2400 units; each
// unit the wall passes gets a burst of sparks and two sounds.
// starlight: stars rise from the caster and fade high above; then one star per living unit of the opposing side
// dives onto that unit and bursts there.
#include "game/battle/spells/handlers/handlers_foehn_starlight.h"

#include <algorithm>
#include <array>
#include <span>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/title/window.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Foehn: the wall's start depth, the depth under which it stops sweeping, its speeds while sweeping and after.
constexpr std::int32_t kWallStart = 3000 * kFx12One;
// The sweep covers 5400 units. At one tick per frame the wall stands exactly on this depth after
// 90 steps, and because phase 3 tests for strictly less, a 91st step is needed before the sweep
// ends.
constexpr std::int32_t kWallEnd = -2400 * kFx12One;
constexpr std::int32_t kWallSweepStep = 60 * kFx12One;
// In phase 4 the brightness falls from 128 by 2 per tick and passes below zero after 65 ticks, so
// at this speed the wall travels another 6240 units while it fades.
constexpr std::int32_t kWallLeaveStep = 96 * kFx12One;

// A rising star's model: the begin of one of the cast's model files (empty: nothing drawn).
ShotParamMap<std::span<const std::uint8_t>> starlight_rise_models;

// Up is negative y, so the centre is found by subtracting 8192 raw (two whole units) per count of
// height. A missing unit gives the origin, which lets the handler compute an aim point without a
// target.
Vec4 body_centre(const Unit* unit) {
  if (unit == nullptr) return {};
  return {unit->x, wrap_sub(unit->y, wrap_mul(unit->height, 8192)), unit->z, 0};
}

Camera* battle_camera() { return battle_globals().camera; }

// Both kinds of star keep a fixed destination in param0 to param2, written once when they are
// spawned; the step callbacks read it back through here on each frame.
Vec4 shot_target_point(const Shot* shot) { return {shot->param0, shot->param1, shot->param2, 0}; }

// ---- foehn ----

// The wind wall: six rows of five textured quads, the sheet curving upward toward the back.
void foehn_draw_wall(SpellCast* cast) {
  // Reads two cast counters: count_c is the wall's brightness and count_d the depth of its front
  // edge. The brightness is cut to a byte, so it must lie in 0..255 here; phase 3 caps it at 128,
  // and phase 4 leaves for phase 5, where nothing is drawn, as soon as it turns negative.
  BObj& anchor = cast->anchor;
  anchor.tint_kind = 2;
  anchor.tint[0] = static_cast<std::uint8_t>(cast->count_c);
  for (std::int32_t i = 0; i < 6; ++i) {
    const FrameRect rect = spell_measure_frame(anchor, i == 0 ? 1 : 0);
    const std::uint32_t page = rect.tpage | 0x20u;
    const std::uint32_t colour = unit_quad_colour_word(&anchor, page);
    const std::int32_t near_z = wrap_add(cast->count_d, 1600 * kFx12One * i);
    const std::int32_t far_z = wrap_add(cast->count_d, 1600 * kFx12One * (i + 1));
    // Heights follow a square curve: the front edge lies at -150 units and the back edge of the
    // last row at -(36 + 75) * 2 = -222. The far edge of row i uses the same formula as the near
    // edge of row i + 1, so the rows join without a gap.
    const std::int32_t near_y = -(i * i + 75) * 2 * kFx12One;
    const std::int32_t far_y = -((i + 1) * (i + 1) + 75) * 2 * kFx12One;
    for (std::int32_t k = 0; k < 5; ++k) {
      // The columns are not centred on zero: they run from -3200 units at k = 0 to 4800 at the
      // right edge of k = 4.
      const std::int32_t x0 = (-3200 + 1600 * k) * kFx12One;
      const std::int32_t x1 = (-1600 + 1600 * k) * kFx12One;
      const std::array<Vec4, 4> corners = {Vec4{x0, near_y, near_z, 0}, Vec4{x1, near_y, near_z, 0},
                                           Vec4{x0, far_y, far_z, 0}, Vec4{x1, far_y, far_z, 0}};
      draw_effect_mesh({rect.u0, rect.v0, rect.u1 - 1, rect.v1 - 1}, corners,
                       static_cast<std::uint16_t>(rect.palette), static_cast<std::uint16_t>(page), 4, colour, 3);
    }
  }
}

// Tests the half-open strip of depth that the wall will cross in this frame. With two ticks and
// the front at 3000 units that is 2880 up to but not including 3000. The next frame's strip starts
// where this one ends, so a unit standing still is caught once. The lower bound is computed in 64
// bits so that it cannot wrap.
bool in_wall_band(const SpellCast* cast, const Unit* unit, std::int32_t ticks) {
  if (unit_is_out(unit)) return false;
  const std::int64_t low = static_cast<std::int64_t>(cast->count_d) - static_cast<std::int64_t>(kWallSweepStep) * ticks;
  return unit->z >= low && unit->z < cast->count_d;
}

// The console's placement: n sparks drawn from the console generator around the unit (scale 0 when the visible
// pass below does the showing).
void foehn_console_sparks(SpellCast* cast, const Unit* unit, std::int32_t n, bool original) {
  // The flag controls the sounds and the visible scale, but not the spawning: with the flag off
  // the particles are still created and the same random numbers still drawn. The sounds are then
  // left to foehn_visible_sparks, which plays the same two.
  if (original) {
    play_battle_se(76, unit);
    play_battle_se(52, unit);
  }
  for (std::int32_t k = 0; k < n; ++k) {
    Sprite* s = spell_spawn_particle(cast, 5);
    // A particle that could not be spawned consumes no random numbers, so the later draws shift
    // when the pool is full.
    if (s == nullptr) continue;
    const std::int32_t dx = random_between(-0x80000, 0x80000);
    const std::int32_t dy = random_between(-0x80000, 0x80000);
    const std::int32_t dz = random_between(-0x80000, 0x80000);
    Sprite::set_position(s, runtime::Fx12{wrap_add(unit->x, dx)}, runtime::Fx12{wrap_add(unit->y, dy)},
                         runtime::Fx12{wrap_add(unit->z, dz)});
    Sprite::set_fade(s, 128, -4, 8);
    s->half_depth = static_cast<std::int16_t>(runtime::rng_below(8));  // start delay
    s->depth_bias = 3;
    const std::int32_t base = wrap_add(wrap_mul(10, cast->power), 6000);
    // With power 100 the range starts at 7000 and ends at 13000. The number is drawn even when the
    // scale is then set to 0, which keeps the shared generator in step in both modes.
    const std::int32_t scale = random_between(base, wrap_add(base, 6000));
    s->scale_x = s->scale_y = original ? scale : 0;
  }
}

// The visible placement: the units the wall passes on the side it hits, with sparks from the effects' own
// generator (not waited for by spell_effects_done).
void foehn_visible_sparks(SpellCast* cast, const Unit* unit, std::int32_t n) {
  // Mirrors the console pass in sounds, spread, fade and size, but draws its numbers through
  // fx_random, so these extra sparks do not advance the generator that the rest of the battle
  // uses.
  play_battle_se(76, unit);
  play_battle_se(52, unit);
  for (std::int32_t k = 0; k < n; ++k) {
    Sprite* s = spawn_detached_sprite(&cast->anchor, 5);
    if (s == nullptr) continue;
    // Offsets of up to 128 whole units each way, drawn in 1.12 like the unit's position they are added to.
    const runtime::Fx12 dx = fx_random_between(runtime::Whole{-128}, runtime::Whole{128});
    const runtime::Fx12 dy = fx_random_between(runtime::Whole{-128}, runtime::Whole{128});
    const runtime::Fx12 dz = fx_random_between(runtime::Whole{-128}, runtime::Whole{128});
    Sprite::set_position(s, runtime::Fx12{wrap_add(unit->x, dx.raw)}, runtime::Fx12{wrap_add(unit->y, dy.raw)},
                         runtime::Fx12{wrap_add(unit->z, dz.raw)});
    Sprite::set_fade(s, 128, -4, 8);
    // The low three bits give a start delay of 0 to 7, the same range as in the console pass.
    s->half_depth = static_cast<std::int16_t>(fx_random() & 7u);
    s->depth_bias = 3;
    // The remainder is 0 to 5999, so with power 100 the scale lies between 7000 and 12999.
    const auto spread = static_cast<std::int32_t>(fx_random() % 6000u);
    s->scale_x = s->scale_y = wrap_add(wrap_add(wrap_mul(10, cast->power), 6000), spread);
  }
}

// Must run before the caller moves count_d, because in_wall_band measures forward from the
// position the wall had at the start of the frame. After the move, the first strip would be
// skipped.
void foehn_sweep(SpellCast* cast) {
  const auto& g = battle_globals();
  const std::int32_t ticks = g.ticks;
  std::int32_t side = spell_unit_side(cast->caster);
  // Combo 3 turns the effect round: the sparks then show on the caster's own side.
  if (cast->combo == 3) side ^= 1;
  // Sparks per unit: power 0 gives 1, power 100 gives 3, and from 120 on the cap of 4 holds.
  const std::int32_t n = std::min(cast->power / 40 + 1, 4);
  const bool original = original_s1_enabled();
  // Console pass: side 0 covers party units 0..3 and then enemy units 0..3, side 1 the enemy units 0..3.
  if (side == 0) {
    for (const Unit* u : g.party_units) {
      if (in_wall_band(cast, u, ticks)) foehn_console_sparks(cast, u, n, original);
    }
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const Unit* u = g.enemy_units[i];
    if (in_wall_band(cast, u, ticks)) foehn_console_sparks(cast, u, n, original);
  }
  // In original mode the console sparks already carry their real scale, so a second pass would
  // show and sound everything twice.
  if (original) return;
  // Visible pass: the side the spell hits.
  if (side == 0) {
    for (const Unit* u : g.enemy_units) {
      if (in_wall_band(cast, u, ticks)) foehn_visible_sparks(cast, u, n);
    }
  } else {
    for (const Unit* u : g.party_units) {
      if (in_wall_band(cast, u, ticks)) foehn_visible_sparks(cast, u, n);
    }
  }
}

// Spawns one particle per call, not per tick, so a slow frame rate gives fewer gusts. The sprite
// starts around the caster and is driven upward, as both its vertical velocity and acceleration
// are negative.
void foehn_gust(SpellCast* cast) {
  Sprite* s = spell_spawn_particle(cast, 3 + static_cast<std::int32_t>(runtime::rng_below(2)));
  if (s == nullptr) return;
  Vec4 point{};
  random_point_in_circle(point, position_w_or_zero(cast->caster), 1000);
  Sprite::set_position_v(s, point);
  s->velocity[1] = -8192;
  s->accel[1] = -1024;
  Sprite::set_fade(s, 128, -2, 8);
  s->scale_x = random_between(0x800, 0x2000);
  s->scale_y = random_between(0x800, 0x2000);
  // Two bits of the random number must both be zero, so about one gust in four makes a sound.
  if ((runtime::rng_next() & 0x6000u) == 0) play_battle_se(33, s);
}

// ---- starlight ----

void starlight_rising_stars(SpellCast* cast) {
  // Power 64 gives 12 stars and 128 or more gives 16. Besides spawning them, this leaves two
  // results on the cast for phase 3: count_a, the code that decides whether stars dive, and
  // second_point, from which they start.
  const Unit* caster = cast->caster;
  const std::int32_t count = std::min(cast->power / 16 + 8, 16);
  for (std::int32_t i = 0; i < count; ++i) {
    Shot* star = shot_spawn_33(starlight_rise_step);
    if (star != nullptr && caster != nullptr) {
      // The start point is scattered over the caster's body: six whole units per count of
      // half_width to either side, up to four per count of height above the feet, and four per
      // count of half_depth along the depth axis.
      const std::int32_t dx = random_between(-caster->half_width * 0x6000, caster->half_width * 0x6000);
      const auto dy = static_cast<std::int32_t>(runtime::rng_below(static_cast<std::uint32_t>(caster->height * 0x4000)));
      const std::int32_t dz = random_between(-caster->half_depth * 0x4000, caster->half_depth * 0x4000);
      star->x = wrap_add(caster->x, dx);
      star->y = wrap_sub(caster->y, dy);
      star->z = wrap_add(caster->z, dz);
      cast->count_a = spell_aim_point(cast, cast->second_point);
      // On code 0 the destination is set here, 1600 units straight above this star. As the field
      // is rewritten for each star, the divers later start above the last one that was spawned.
      if (cast->count_a == 0) {
        cast->second_point[0] = star->x;
        cast->second_point[1] = wrap_sub(star->y, 1600 * kFx12One);
        cast->second_point[2] = star->z;
      }
      star->param0 = cast->second_point[0];
      star->param1 = cast->second_point[1];
      star->param2 = cast->second_point[2];
      // The map stores a view, not a copy, so the cast's model files must outlive the star. Phase
      // 2 ensures this by waiting until no rising star is left.
      const SpellBytes& file = cast->model_files[runtime::rng_below(7)];
      starlight_rise_models.get(star) = std::span<const std::uint8_t>(file.data(), file.size());
      // work3 serves as both the star's turning angle and its speed, so the random start value
      // varies the two together.
      star->work3 = static_cast<std::int32_t>(runtime::rng_below(0x2000));
    }
    // After the first number the slot-0 cast's camera follows the first star (without it, just the caster).
    if (i == 0 && cast->slot == 0) {
      if (Camera* camera = battle_camera(); camera != nullptr) {
        camera->clear_mode();
        camera->request_mode(7, cast->caster);
        camera->set_follow_data_alt(cast->caster, star);
      }
    }
  }
}

// Needs count_a and second_point from starlight_rising_stars. Units that are out get no star, and
// a star that cannot be spawned is skipped without affecting the hit, which the handler deals
// later to the whole side.
void starlight_dive_stars(SpellCast* cast) {
  const auto& g = battle_globals();
  std::int32_t side = spell_unit_side(cast->caster);
  if (cast->count_a == 3) side ^= 1;
  auto spawn_on = [cast](Unit* u) {
    if (unit_is_out(u)) return;
    Shot* star = shot_spawn_33(starlight_dive_step);
    if (star == nullptr) return;
    star->x = cast->second_point[0];
    star->y = cast->second_point[1];
    star->z = cast->second_point[2];
    star->position_w = cast->second_point[3];
    // The destination is the body centre at this moment; a unit that moves afterwards is not
    // followed. The unit pointer is kept as well, for the sound of the impact.
    const Vec4 centre = body_centre(u);
    star->param0 = centre[0];
    star->param1 = centre[1];
    star->param2 = centre[2];
    star->target = u;
    star->aux = static_cast<std::uint16_t>(cast->power);
    star->aux2 = static_cast<std::int16_t>(cast->count_a);
  };
  if (side == 1) {
    for (Unit* u : g.party_units) spawn_on(u);
  } else {
    for (Unit* u : g.enemy_units) spawn_on(u);
  }
}

}  // namespace

// Runs once per frame as a phase machine. Aim point and strength are refreshed before the hold
// check, so they stay current while the phases stand still; magic 200 with power 100 gives 200 +
// 50 + 750 = 1000.
void foehn(SpellCast* cast) {
  const auto& g = battle_globals();
  const std::int32_t ticks = g.ticks;
  cast->aim_point = body_centre(cast->target);
  cast->strength = spell_caster_magic(cast) + cast->power / 2 + 750;
  // Drawn ahead of the hold check so that the wall stays on screen while the handler is held.
  if (cast->phase == 3 || cast->phase == 4) foehn_draw_wall(cast);
  if (spell_handler_holds(cast)) return;
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 72, 48, 48);
      if (spell_owns_camera(cast)) spell_camera_orbit(position_w_or_zero(cast->caster), 3413, 341, 3072, 60);
      spell_next_phase(cast, 30);
      break;
    case 1:
      // Stays here until data_commands is null; the sprites and sounds of the spell start after
      // that.
      if (cast->data_commands == nullptr) cast->phase = 2;
      break;
    case 2:
      cast->count_a = wrap_add(cast->count_a, ticks);
      if (cast->count_a <= 60) foehn_gust(cast);
      if (cast->count_a > 60) {
        cast->phase = 3;
        if (spell_owns_camera(cast)) {
          // One random draw picks both angles, so the opening view and the slow move after it
          // belong to the same pair.
          const bool r = runtime::rng_below(2) != 0;
          spell_camera_orbit({}, r ? 682 : 1251, 170, 6144, 0);
          spell_camera_orbit({}, r ? 3413 : 2616, 227, 4096, 180);
        }
        // The returned handle is kept in count_e because phase 3 needs it to fade this sound out.
        cast->count_e = play_battle_se(45, &cast->anchor);
      }
      cast->count_d = kWallStart;
      break;
    case 3:
      // The order matters: first the units in the coming strip, then the step that moves the wall
      // across it.
      foehn_sweep(cast);
      cast->count_d = wrap_sub(cast->count_d, wrap_mul(kWallSweepStep, ticks));
      cast->anchor.z = cast->count_d;
      cast->count_c = std::min(cast->count_c + 4 * ticks, 128);
      if (cast->count_d < kWallEnd) {
        cast->phase = 4;
        battle_se_fade(cast->count_e, 60, 0);
      }
      break;
    case 4:
      cast->count_d = wrap_sub(cast->count_d, wrap_mul(kWallLeaveStep, ticks));
      cast->count_c -= 2 * ticks;
      if (cast->count_c < 0) cast->phase = 5;
      break;
    case 5:
      // Holds back the hit until the cast's own particles have ended.
      if (spell_effects_done(cast)) cast->phase = 6;
      break;
    case 6:
      spell_filter_end(cast);
      spell_hit_all(cast, 8, 16);
      cast->done = 1;
      break;
    default:
      break;
  }
}

// Strength is lower than foehn's and each part is divided separately: magic 200 with power 100
// gives 25 + 25 + 130 = 180. Without a target the previous aim point is kept.
void starlight(SpellCast* cast) {
  Unit* target = cast->target;
  if (target != nullptr) {
    cast->aim_point[0] = target->x;
    cast->aim_point[1] = target->y;
    cast->aim_point[2] = target->z;
  }
  cast->strength = spell_caster_magic(cast) / 8 + cast->power / 4 + 130;
  if (spell_handler_holds(cast)) return;
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 64, 64, 64);
      if (spell_owns_camera(cast)) {
        if (Camera* camera = battle_camera(); camera != nullptr) camera->request_mode(7, cast->caster);
      }
      spell_next_phase(cast, 30);
      break;
    case 1:
      if (cast->data_commands == nullptr) {
        starlight_rising_stars(cast);
        play_battle_se(38, nullptr);
        cast->phase = 2;
      }
      break;
    case 2:
      if (no_shot_33_with(starlight_rise_step)) cast->phase = 3;
      break;
    case 3: {
      play_battle_se(63, nullptr);
      play_battle_se(34, nullptr);
      // Codes 0 and 3 send the stars down and wait before the hit; any other code goes straight to
      // phase 4. Both branches change the phase, so the sounds and the spawning happen once.
      if (cast->count_a == 0 || cast->count_a == 3) {
        starlight_dive_stars(cast);
        spell_next_phase(cast, 60);
      } else {
        cast->phase = 4;
      }
      if (spell_owns_camera(cast)) {
        const Vec4 at = position_w_or_zero(target);
        spell_camera_orbit(at, 3072, 455, 2048, 0);
        // Mode 7 was requested when the cast began and may still follow the caster, so it is
        // cleared before the timed orbit around the target starts.
        if (Camera* camera = battle_camera(); camera != nullptr) camera->clear_mode();
        spell_camera_orbit(at, runtime::rng_below(2) != 0 ? 3299 : 2844, 170, 4096, 60);
      }
      break;
    }
    case 4:
      spell_hit_all(cast, 32, 16);
      cast->done = 1;
      break;
    default:
      break;
  }
}

void starlight_rise_step(Shot* star) {
  const auto& g = battle_globals();
  if (star->fade_out() != 0) return;
  // An untinted star is drawn at the neutral level 128; a tinted one takes its first tint byte for
  // all three channels.
  const std::int32_t level = star->tint_kind != 0 ? star->tint[0] : 128;
  push_scene_tint(level, level, level);
  psyq::LongVector angles{0, star->work3, 0};
  set_light_direction(angles);
  set_model_transform({star->x, star->y, star->z}, angles, {0x2000, 0x2000, 0x2000});
  if (const auto* model = starlight_rise_models.find(star); model != nullptr && !model->empty()) {
    const BObj* shared = g.anchors[0].get();
    const std::uint16_t page = shared != nullptr && shared->sprite_set != nullptr ? shared->sprite_set->tpage[0] : 0;
    render_effect_model(*model, static_cast<std::uint16_t>(page + 7), 26, 3);
  }
  pop_scene_tint();
  // Everything above is drawing, so a paused star stays visible. The pushed tint has already been
  // popped here, which keeps push and pop balanced on this early return.
  if ((g.flags & kFlagPaused) != 0) return;
  const std::int32_t ticks = g.ticks;
  const Vec4 top = shot_target_point(star);
  Vec4 d{};
  direction_unit(d, position_w_or_zero(star), top);
  // The direction has length 4096, so after the shift the speed equals work3 in raw units: 4096
  // means one whole unit per tick.
  for (std::size_t k = 0; k < 3; ++k) star->velocity[k] = runtime::sra(wrap_mul(d[k], star->work3), 12);
  star->move_by(star->velocity);
  star->work3 = wrap_add(star->work3, wrap_mul(ticks, 2048));
  // The reach grows with speed: at work3 = 0x10000, which is 16 units per tick, the star counts as
  // near within 28 * 16 = 448 units. The check on work1 makes this happen once.
  if (point_distance({star->x, star->y, star->z}, spell_long_of(top)).raw < wrap_mul(star->work3, 28) &&
      star->work1 == 0) {
    star->work1 = 1;
  }
  // Multiplying before dividing keeps the fraction: one tick adds 113, two ticks add 227. Together
  // with the 2048 per tick above, this turns the star and speeds it up.
  star->work3 = wrap_add(star->work3, wrap_mul(ticks, 40960) / 360);
  Sprite* s = spell_shared_sprite(8 + static_cast<std::int32_t>(runtime::rng_below(3)));
  if (s != nullptr) {
    Sprite::set_position(s, runtime::Fx12{wrap_add(star->x, random_between(-0x30000, 0x30000))}, runtime::Fx12{star->y},
                         runtime::Fx12{star->z});
    Sprite::set_fade(s, 128, -4, 0);
    s->accel[1] = 1024;
  }
}

// Works in three stages. While work0 is 0 the beam lengthens by 256 units per tick; once it spans
// the remaining distance, work0 becomes 1 and the star accelerates as the beam shortens; on
// arrival work2 starts the fade, which ends in release.
void starlight_dive_step(Shot* star) {
  const auto& g = battle_globals();
  const std::int32_t ticks = g.ticks;
  const Vec4 target = shot_target_point(star);
  Vec4 d{};
  direction_unit(d, position_w_or_zero(star), target);
  star->velocity = {d[0], d[1], d[2]};
  const std::int32_t dist = point_distance({star->x, star->y, star->z}, spell_long_of(target)).raw;
  // work1 is in whole units and dist in raw ones, hence the shift. The smaller value keeps the
  // beam from being drawn past its target.
  const std::int32_t length = std::min(star->work1, runtime::sra(dist, 12));
  // Falls from 256 at work2 = 0 to 0 at work2 = 32. Higher values release the star below, so the
  // factor does not turn negative.
  const std::int32_t fade = (32 - star->work2) * 8;
  draw_effect_ring(position_w_or_zero(star), d, scale_colour(0x001020, fade), scale_colour(0x0FF0C040, fade), length, 1,
                   24, 3);
  if ((g.flags & (kFlagPaused | kFlagFrozen)) != 0) return;
  if (star->work2 != 0) {
    star->work2 = wrap_add(star->work2, ticks);
    if (star->work2 > 32) shot_release(star);
    return;
  }
  for (std::size_t k = 0; k < 3; ++k) star->velocity[k] = runtime::sra(wrap_mul(d[k], star->work3), 12);
  star->move_by(star->velocity);
  std::int32_t threshold = 0;
  if (star->work0 != 0) {
    // The beam shrinks by the distance flown at the current speed, so its tip stays about on the
    // target; 128 units is the shortest it gets. The speed then rises by 16 units per frame,
    // whatever the tick count, up to 128.
    star->work1 = std::max(star->work1 - runtime::sra(wrap_mul(ticks, star->work3), 12), 128);
    star->work3 = std::min(star->work3 + 0x10000, 0x80000);
    threshold = star->work3 == 0x80000 ? 0x600000 : wrap_mul(star->work3, 12);
  } else {
    star->work1 = wrap_add(star->work1, 256 * ticks);
    threshold = wrap_mul(star->work3, 12);
  }
  if (runtime::sra(dist, 12) <= star->work1) star->work0 = 1;
  // dist was measured before this frame's move. The limit is twelve times the speed, 1536 units at
  // the top speed, so a fast star bursts instead of overshooting.
  if (dist >= threshold) return;
  // Setting this sends later frames into the fade branch above, so the burst below happens once.
  star->work2 = 1;
  const std::int32_t mode = star->aux2;
  if (mode == 2) return;
  if (mode == 0) {
    // The floor is looked up under the star, while x and z come from the target. Subtracting 16
    // units lifts the rings slightly off the ground.
    const runtime::Fx12 floor = star->floor_below();
    const Vec4 foot{target[0], (floor - runtime::from_whole(runtime::Whole{16})).raw, target[2], 0};
    shot_spawn_16(foot, 7, 7, 32, 90, 0xFFC040, 8, 0, 0x1000);
    if (Shot* ring = shot_spawn_17(foot, 18, 160, 380, 36, 120, 4, 1, 32, 0); ring != nullptr) ring->velocity[0] = 11;
    if (Shot* ring = shot_spawn_17(foot, 18, 360, 60, 36, 120, 11, 3, 96, 0); ring != nullptr) ring->velocity[0] = -11;
    spawn_shot_49({target[0], floor.raw, target[2], 0}, 6, 7, 32, 90, 0xFF4020, 0x403010, 120, 20, 0);
  }
  if (mode == 0 || mode == 3) {
    play_battle_se(72, star->target);
    screen_shake(1, 4, 2, 2, 6);
  }
}

}  // namespace kv::game::battle::spell_handlers
