// Spell handlers lunar_light and extinction.
//
// lunar_light: three sky images hang over the stage while a ring of comets falls from far above and spirals into
// the middle; their landing sets off a white flash, domes, rings, particle bursts and a long quake, then every
// living unit of the opposing side is hit. extinction: a tunnel of three bands glows in the sky while meteors
// rain onto random points of the stage for 300 ticks; a dark fade, a burst of sparks and a barrage of exploding
// particles follow, then every living unit of the opposing side is hit.
#include "game/battle/spells/handlers/handlers_lunar_light_extinction.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/units/movement.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;

// Both spells run as state machines: a handler call refreshes the cast's strength, draws the sky
// in the middle phases, returns early while the cast holds, and then works on the phase stored in
// the cast. Falling shots move in their own step callbacks and report nothing back, so the
// handlers time the rest with counters kept on the cast. These file-level maps tie a shot to its
// ribbon trail outside the cast. A leftover entry must be erased when a shot slot is reused, or
// the new shot would take the old trail for its own.
ShotCompanionMap<RibbonTrail> lunar_light_trails;
ShotCompanionMap<RibbonTrail> extinction_trails;

/// Ends a falling shot: its trail stops and fades, its entry goes and the shot is freed.
void end_with_trail(ShotCompanionMap<RibbonTrail>& trails, Shot* shot) {
  // The trail has to be told to stop while the map can still find it, and the entry has to go
  // before the shot is released because the shot pointer is its key. Callers must not touch the
  // shot afterwards.
  if (RibbonTrail* trail = trails.find(shot); trail != nullptr) trail->stop = 1;
  trails.erase(shot);
  shot_release(shot);
}

/// Gives the shot a ribbon trail when its entry holds none.
void keep_trail(ShotCompanionMap<RibbonTrail>& trails, Shot* shot, std::int32_t length, std::int32_t colour) {
  // An entry that holds null counts as missing here, so a spawn that yielded no trail is tried
  // again on the next frame.
  if (trails.find(shot) != nullptr) return;
  trails.bind(shot, ribbon_trail_spawn(shot, length, colour, colour));
}

// ---- lunar_light ----

/// One image of the anchor's sequence `anim` at (x, y, z) whole units with both scales.
void lunar_sky_image(SpellCast* cast, std::uint16_t anim, std::int32_t x, std::int32_t y, std::int32_t z,
                     std::int32_t scale) {
  BObj& anchor = cast->anchor;
  anchor.anim = anim;
  anchor.x = x * kFx12One;
  anchor.y = y * kFx12One;
  anchor.z = z * kFx12One;
  anchor.scale_x = anchor.scale_y = scale;
  anchor.project();
  anchor.draw_sprite(0);
}

void lunar_sky(SpellCast* cast) {
  // Only this image moves: with count_a at 60 it stands at x -740 and y -4040, having started from
  // -800 and -4100. Negative y is up.
  lunar_sky_image(cast, 3, cast->count_a - 800, cast->count_a - 4100, 1500, 5120);
  lunar_sky_image(cast, 0, -700, -4100, 3500, kFx12One);
  lunar_sky_image(cast, 1, 800, -4400, 3500, kFx12One);
}

void lunar_comets(SpellCast* cast) {
  // Power 0 gives 10 comets, 300 or more gives 16, and -449 gives 2. The fallback of 1 keeps n
  // above zero, which the angle division below relies on.
  const std::int32_t n = cast->power >= -449 ? std::min(cast->power / 50 + 10, 16) : 1;
  for (std::int32_t k = 0; k < n; ++k) {
    Shot* comet = shot_spawn_33(lunar_light_comet_step);
    if (comet == nullptr) continue;
    lunar_light_trails.erase(comet);  // an entry left by an earlier shot of this slot
    // The angle is first cut to whole degrees and then scaled to 4096 units a turn. With 16
    // comets, k = 1 gives 22 degrees and theta 250.
    const std::int32_t theta = (360 * k / n) * 4096 / 360;
    comet->x = 6000 * battle_cos(theta);
    // The height sets the fall time: 10000 units at 32 a tick take about 312 ticks, the value
    // lunar_light loads into count_c for the landing.
    comet->y = -10000 * kFx12One;
    comet->z = 6000 * battle_sin(theta);
    Vec4 v{};
    random_point_in_circle(v, Vec4{}, 32);
    comet->velocity = {v[0], v[1], v[2]};
    // One comet starts the sounds for the whole ring, so they are not stacked once per comet. The
    // handles stay on the cast because phase 5 fades them.
    if (k == 0) {
      cast->count_h = play_battle_se(45, comet);
      cast->count_g = play_battle_se(68, comet);
    }
  }
}

void lunar_impact() {
  // Everything here is centred on the stage origin, where the comets converge, and not on the
  // target.
  const Vec4 o{};
  shot_spawn_16(o, 10, 10, 16, 320, 0x3070C0, 600, 0, 4096);
  shot_spawn_16(o, 8, 8, 16, 320, 0x4080FF, 540, 0, 4096);
  shot_spawn_16(o, 6, 8, 14, 320, 0x00C0FF, 360, 0, 2048);
  shot_spawn_16(o, 8, 7, 14, 320, 0xFF0080, 140, 0, 6144);
  // The spawn may return null, so the velocity is written only to a ring that exists. The two
  // large rings get opposite values.
  if (Shot* ring = shot_spawn_17(o, 24, 360, 800, 16, 300, 0, 0, 600, 0); ring != nullptr) ring->velocity[0] = 11;
  if (Shot* ring = shot_spawn_17(o, 24, 640, 640, 16, 300, 5, 0, 680, 0); ring != nullptr) ring->velocity[0] = -11;
  shot_spawn_17(o, 20, 240, 480, 24, 180, 14, 1, 750, 0);
  shot_spawn_17(o, 20, 320, 0, 80, 120, 5, 3, 340, 0);
  shot_spawn_17(o, 20, 480, 0, 64, 120, 4, 4, 340, 0);
  particle_spawn_3(o, 16, 600, 48, 300, 0x303030, 0x3070C0, 0, 0);
  particle_spawn_3(o, 20, 64, 48, 120, 0x000000, 0x0040FF, 600, 0);
  particle_spawn_3(Vec4{0, -300 * kFx12One, 0, 0}, 20, 64, 44, 120, 0x000000, 0x0040FF, 500, 0);
}

void lunar_land(SpellCast* cast) {
  // Only the cast that owns the camera may move it; the sounds, flash and shake below happen
  // either way.
  if (spell_owns_camera(cast)) {
    if (runtime::rng_below(2) == 1) {
      spell_camera_orbit(Vec4{-300 * kFx12One, 0, 0, 0}, 2844, 170, 6144, 300);
    } else {
      spell_camera_orbit(Vec4{300 * kFx12One, 0, 0, 0}, 3527, 113, 7120, 300);
    }
  }
  spell_set_scene_tint(cast, 16, 16, 16);
  play_battle_se(80, nullptr);
  play_battle_se(34, nullptr);
  battle_se_fade(play_battle_se(45, nullptr), 240, 0);
  create_screen_fade(0xFFFFFF, 32, 4, 10);
  lunar_impact();
  screen_shake(6, 8, 6, 4, 300);
  // Leaves phase 4 with a wait of 280, so the effects can play out before the sounds fade and the
  // hit lands.
  spell_next_phase(cast, 280);
}

// ---- extinction ----

struct TunnelBand {
  std::int32_t z;  // whole units
  // Becomes the band's step_x. Over eight steps the values 64, 128 and 192 come to 512, 1024 and
  // 1536.
  std::int32_t ring_step;
  std::uint32_t colour;
  std::int32_t phase_lead;  // added to count_a for the band's phase
};
constexpr TunnelBand kTunnel[3] = {
    {-1300, 64, 0x2020C0, 0},
    {-1200, 128, 0x40C020, 2},
    {-800, 192, 0xC04010, 4},
};

void extinction_tunnel(const SpellCast* cast) {
  // The direction along negative z is turned into angles once, since the three bands share it.
  Vec4 angles{};
  vector_angles(angles, Vec4{0, 0, -100 * kFx12One, 0});
  for (const TunnelBand& b : kTunnel) {
    psyq::LongVector turn{angles[0], angles[1], angles[2]};
    set_model_transform(psyq::LongVector{0, -500 * kFx12One, b.z * kFx12One}, turn, {kFx12One, kFx12One, kFx12One});
    EffectBandShape band;
    band.profile = 32768;
    band.base_x = -512;
    band.radius_scale = 2048;
    band.step_x = b.ring_step;
    band.count = 8;
    band.segments = 8;
    band.colour_a = b.colour;
    band.colour_b = 0x001020;
    band.phase_span = 2;
    // The phase runs down in steps of 128 and repeats every 64 ticks, because the mask keeps 64
    // distinct steps. With count_a 10 and a lead of 2, 128 * 12 = 1536 and the start is 8191 -
    // 1536 = 6655; at a sum of 64 it is back at 8191.
    band.phase_start = 0x1FFF - ((128 * (cast->count_a + b.phase_lead)) & 0x1F80);
    band.wave_freq = 1;
    band.wave_amp = 4096;
    band.blend = 2;
    band.depth_bias = 5;
    draw_effect_band(band);
  }
}

void extinction_meteor(SpellCast* cast) {
  Shot* meteor = shot_spawn_33(extinction_meteor_step);
  if (meteor == nullptr) return;
  extinction_trails.erase(meteor);  // an entry left by an earlier shot of this slot
  Vec4 from{};
  random_stage_point(from, 1);
  // Start and target are separate random stage points, so meteors come in at varying slants. Only
  // the start is lifted, to 1000 units up.
  from[1] = -1000 * kFx12One;
  Vec4 to{};
  random_stage_point(to, 1);
  meteor->x = from[0];
  meteor->y = from[1];
  meteor->z = from[2];
  meteor->param0 = to[0];
  meteor->param1 = to[1];
  meteor->param2 = to[2];
  Vec4 v{};
  // The velocity is fixed here for the whole flight; the step callback moves the meteor by it and
  // does not steer.
  step_toward(v, from, to, runtime::Whole{64});
  meteor->velocity = {v[0], v[1], v[2]};
  // The step callback draws the meteor itself, so the shot needs the anchor's sprites. Comets are
  // not drawn and go without.
  cast->anchor.share_sprite_set(meteor);
  // 6144 of the 32768 possible values pass, so about 3 meteors in 16 make this sound.
  if ((runtime::rng_next() & 0x7FFFu) <= 6143u) play_battle_se(44, meteor);
}

void extinction_burst(SpellCast* cast) {
  battle_se_fade(play_battle_se(45, nullptr), 30, 180);
  // Set directly and without a wait, so the burst runs once and the barrage starts on the next
  // call that is not held.
  cast->phase = 4;
  const Vec4 c{0, -500 * kFx12One, 0, 0};
  particle_spawn_3(c, 16, 256, 80, 90, 0x001010, 0x2040FF, 0, 0);
  particle_spawn_3(c, 16, 256, 80, 90, 0x001010, 0x2040FF, 0, 1024);
  particle_spawn_3(c, 16, 256, 32, 180, 0x001010, 0xFF4000, 0, 512);
  particle_spawn_3(c, 16, 256, 32, 180, 0x001010, 0xFF4000, 0, 1536);
  for (int i = 0; i < 96; ++i) {
    Vec4 p{};
    random_point_near(p, c, runtime::Whole{1600});
    // The two colours are drawn independently, which gives four possible pairings.
    const std::int32_t head = runtime::rng_below(2) == 1 ? 0x400020 : 0x105010;
    const std::int32_t tail = runtime::rng_below(2) == 1 ? 0x0020FF : 0xFF8020;
    particle_spawn_1(c, p, head, tail, 80, 8, 2048);
  }
  if (spell_owns_camera(cast)) {
    spell_camera_clear_mode();
    if (runtime::rng_below(2) == 1) {
      spell_camera_orbit(Vec4{-500 * kFx12One, 0, 1000 * kFx12One, 0}, 1706, 261, 6144, 360);
    } else {
      spell_camera_orbit(Vec4{500 * kFx12One, 0, 1000 * kFx12One, 0}, 341, 261, 6144, 360);
    }
  }
}

void extinction_barrage(SpellCast* cast) {
  cast->count_b += battle_ticks();
  if (cast->count_b > 360) cast->phase = 5;
  // Two particles per tick and not per frame keep the density steady: a frame of 3 ticks spawns 6.
  // The frame that moves on to phase 5 still spawns its share.
  for (std::int32_t i = 0; i < 2 * battle_ticks(); ++i) {
    const std::int32_t kind = 7 + runtime::rng_below(4);
    Sprite* s = spell_spawn_particle(cast, kind);
    // A failed spawn costs only this one particle; the loop goes on.
    if (s == nullptr) continue;
    const std::int32_t x = random_between(-2500 * kFx12One, 2500 * kFx12One);
    const std::int32_t y = random_between(-1300 * kFx12One, 0);
    const std::int32_t z = random_between(-2000 * kFx12One, 2000 * kFx12One);
    Sprite::set_position(s, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{z});
    s->scale_x = s->scale_y = random_between(16384, 40000);
    Sprite::set_fade(s, 128, -4, 8);
    s->depth_bias = 16;
    Vec4 v{};
    random_point_in_circle(v, Vec4{}, 4);
    s->velocity = {v[0], v[1], v[2]};
    // Four random bits must all be zero, a chance of 1 in 16. At two particles a tick that is a
    // blast sound and a shake about every 8 ticks.
    if ((runtime::rng_next() & 0x7800u) == 0) {
      play_battle_se(80, s);
      screen_shake(8, 4, 6, 6, 12);
    }
  }
}

}  // namespace

void lunar_light_comet_step(Shot* shot) {
  shot->half_width = 32;
  shot->height = 32;
  shot->half_depth = 32;
  if (spell_battle_held()) return;
  keep_trail(lunar_light_trails, shot, 24, 0x40C0FF);
  const std::int32_t t = battle_ticks();
  // Written on every frame that is not held, so whatever the spawn put on this axis has no effect
  // and the fall time stays predictable.
  shot->velocity[1] = 32 * kFx12One;
  // Steer toward the middle by 0.5 a tick, at most 24.0 a tick either way.
  for (const std::size_t axis : {std::size_t{0}, std::size_t{2}}) {
    const std::int32_t at = axis == 0 ? shot->x : shot->z;
    std::int32_t& v = shot->velocity[axis];
    // The limit applies to speed toward the middle. From rest it takes 48 ticks to reach 24.0, and
    // a comet that crosses the middle is pulled back, which makes the path swing around it.
    if (at > 0) v = std::max(v - 2048 * t, -24 * kFx12One);
    if (at < 0) v = std::min(v + 2048 * t, 24 * kFx12One);
  }
  shot->move_by(shot->velocity);
  // Positive y lies below the origin's height. The landing effects are not started here: the
  // cast's own countdown does that, even if no comet was spawned.
  if (shot->y > 0) {
    shot->y = 0;
    end_with_trail(lunar_light_trails, shot);
  }
}

void extinction_meteor_step(Shot* shot) {
  // Drawing comes before the held check so that the meteor stays visible, though frozen, while the
  // battle is held.
  shot->anim = 5;
  shot->scale_x = shot->scale_y = 2 * kFx12One;
  shot->project();
  shot->draw_sprite(0);
  if (spell_battle_held()) return;
  shot->half_width = 64;
  shot->height = 64;
  shot->half_depth = 64;
  shot->work0 += battle_ticks();
  keep_trail(extinction_trails, shot, 8, 0x400030);
  shot->move_by(shot->velocity);
  // y grows downward, so a value at or below the floor's means the meteor is still in the air. The
  // floor is looked up each frame because it depends on where the meteor is.
  if (shot->y <= shot->floor_below().raw) return;
  // Landing.
  shot->y = -200 * kFx12One;
  screen_shake(4, 6, 4, 6, 20);
  for (int i = 0; i < 3; ++i) {
    Sprite* dust = sprite_spawn_simple(shot, 4);
    if (dust == nullptr) continue;
    const std::int32_t x = shot->x + random_between(-96 * kFx12One, 96 * kFx12One);
    const std::int32_t z = shot->z + random_between(-96 * kFx12One, 96 * kFx12One);
    Sprite::set_position(dust, runtime::Fx12{x}, shot->floor_below(), runtime::Fx12{z});
    dust->scale_x = 2 * kFx12One;
    // The dust starts flat and grows upward: at 256 a step, 16 steps bring it to a vertical scale
    // of 1.0.
    dust->scale_y = 0;
    dust->scale_speed[1] = 256;
    Sprite::set_fade(dust, 128, -2, 8);
    dust->depth_bias = 4;
  }
  // Taken after the shot was lifted to 200 units up, so sparks, sounds and particles centre there,
  // while the dust above was set on the floor.
  const Vec4 here = spell_position_of(shot);
  for (int i = 0; i < 3; ++i) {
    const std::int32_t kind = 1 + runtime::rng_below(2);
    Sprite* spark = sprite_spawn_sub(shot, kind, 1);
    if (spark == nullptr) continue;
    Vec4 p{};
    const std::int32_t r = runtime::rng_below(256);
    random_point_near(p, here, runtime::Whole{r});
    Sprite::set_position_v(spark, p);
    spark->scale_x = spark->scale_y = random_between(8192, 16384);
    spark->depth_bias = 8;
    spark->half_depth = static_cast<std::int16_t>(runtime::rng_below(8));  // the sprite's start delay
  }
  play_battle_se_at(80, spell_long_of(here));
  play_battle_se_at(34, spell_long_of(here));
  particle_spawn_3(here, 12, 128, 128, 60, 0x001030, 0x20F0A0, 120, 0);
  end_with_trail(extinction_trails, shot);
}

std::size_t lunar_light_trail_count() { return lunar_light_trails.size(); }
std::size_t extinction_trail_count() { return extinction_trails.size(); }

void lunar_light(SpellCast* cast) {
  // Without a target the aim point keeps its last value.
  if (cast->target != nullptr) {
    cast->aim_point = {cast->target->x, cast->target->y - 320 * kFx12One, cast->target->z, 0};
  }
  // Rebuilt from scratch on each call, so later changes of power or magic count. Power 100 and
  // magic 50 give 100 + 100 + 1600 = 1800.
  cast->strength = cast->power + 2 * spell_caster_magic(cast) + 1600;
  // The sky is drawn before the hold check; otherwise it would vanish on held frames.
  if (cast->phase == 2 || cast->phase == 3) lunar_sky(cast);
  if (spell_handler_holds(cast)) return;
  const std::int32_t t = battle_ticks();
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 32, 32, 32);
      cast->phase = 1;
      return;
    case 1:
      if (cast->data_commands != nullptr) return;
      if (spell_owns_camera(cast)) {
        spell_camera_orbit(Vec4{0, -3072 * kFx12One, 0, 0}, 3072, -56, 6144, 30);
        if (Camera* camera = battle_globals().camera; camera != nullptr) camera->set_zoom(15536, 384);
      }
      play_battle_se(33, nullptr);
      play_battle_se(34, nullptr);
      play_battle_se(41, nullptr);
      // Below -499 no comets fall, but the countdown still starts and the landing comes at the
      // same time.
      if (cast->power >= -499) lunar_comets(cast);
      cast->phase = 2;
      // This countdown spans phases 2 to 4. At one tick a frame, phase 2 ends with 171 left, phase
      // 3 with 110, and phase 4 waits out the rest.
      cast->count_c = 312;
      return;
    case 2:
      cast->count_c -= t;
      cast->count_b += t;
      cast->count_a += t;
      if (cast->count_b > 140) {
        cast->count_b = 0;
        cast->phase = 3;
        if (spell_owns_camera(cast)) {
          if (Camera* camera = battle_globals().camera; camera != nullptr) camera->set_zoom(4096, 192);
          spell_camera_orbit(Vec4{0, -2048 * kFx12One, 0, 0}, 3413, 398, 8192, 30);
        }
        // count_a becomes the timer of phase 3, so it must restart; the drifting sky image jumps
        // back to its starting place with it.
        cast->count_a = 0;
      }
      return;
    case 3:
      cast->count_a += t;
      cast->count_c -= t;
      if (cast->count_a > 60) {
        spell_set_scene_tint(cast, 64, 64, 64);
        cast->phase = 4;
        if (spell_owns_camera(cast)) spell_camera_orbit(Vec4{}, 2503, 341, 6144, 200);
      }
      return;
    case 4:
      cast->count_c -= t;
      if (cast->count_c > 0) return;
      lunar_land(cast);
      return;
    case 5:
      screen_shake(2, 2, 4, 4, 60);
      battle_se_fade(cast->count_g, 60, 0);
      battle_se_fade(cast->count_h, 60, 0);
      spell_next_phase(cast, 30);
      return;
    case 6:
      spell_hit_all(cast, 128, 16);
      cast->done = 1;
      return;
    default:
      return;
  }
}

void extinction(SpellCast* cast) {
  if (cast->target != nullptr) {
    // The aim point lies two heights above the target's y: 8192 is 2.0, so a height of 100 lifts
    // it by 200 units.
    cast->aim_point = {cast->target->x, cast->target->y - cast->target->height * 8192, cast->target->z, 0};
  }
  cast->strength = 2 * cast->power + 4 * spell_caster_magic(cast) + 3000;
  if (cast->phase == 2 || cast->phase == 3) extinction_tunnel(cast);
  if (spell_handler_holds(cast)) return;
  // Counts in every phase once the hold check is passed, and also drives the tunnel's phase, so
  // the tunnel stands still on held frames.
  cast->count_a += battle_ticks();
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 64, 64, 64);
      if (spell_owns_camera(cast)) {
        spell_camera_clear_mode();
        spell_camera_orbit(Vec4{}, runtime::rng_below(2) == 1 ? 2730 : 3413, 455, 6144, 0);
        spell_camera_orbit(Vec4{}, 3072, 113, 4096, 300);
      }
      spell_next_phase(cast, 30);
      return;
    case 1:
      if (cast->data_commands == nullptr) cast->phase = 2;
      return;
    case 2:
      extinction_meteor(cast);
      // count_a has been running since phase 0, so time spent waiting in phase 1 for the data
      // commands shortens the rain. One meteor is tried per call, whatever the tick count.
      if (cast->count_a > 300) {
        create_screen_fade(0x000000, 32, -4, 12);
        spell_next_phase(cast, 50);
        play_battle_se(40, nullptr);
        play_battle_se(41, nullptr);
      }
      return;
    case 3:
      extinction_burst(cast);
      return;
    case 4:
      extinction_barrage(cast);
      return;
    case 5:
      // Delays the hit until the remaining effects are reported done.
      if (spell_effects_done(cast)) cast->phase = 6;
      return;
    case 6:
      spell_hit_all(cast, 512, 16);
      cast->done = 1;
      return;
    default:
      return;
  }
}

}  // namespace kv::game::battle::spell_handlers
