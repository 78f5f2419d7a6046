// Spell handlers growth and protection: two support spells on the cast's target that end by setting one bit of the
// target's status word.
//
// growth: light spirals up around the target inside a glowing sphere while the target swells; the sphere bursts
// outward, the target shrinks back to its size and gains status 0x1000.
// protection: a barrier model descends from high above the target, spins up and bursts into light; the target
// gains status 0x400.
// A target that already holds the bit only shows the no-effect marker.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/units/movement.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
// The effect functions test these bits in the target's timed_status before they OR them in, so a
// second cast on a holder changes no status and the other bits of the word stay as they were.
constexpr std::uint32_t kGrowthBit = 0x1000;
constexpr std::uint32_t kProtectionBit = 0x400;

Vec4 point_of(const BObj& object) { return {object.x, object.y, object.z, 0}; }

void set_velocity(BObj& object, const Vec4& v) { object.velocity = {v[0], v[1], v[2]}; }

// ---- growth ----

// The glowing sphere of radius count_a around the target's upper body, in the anchor's tint.
void draw_growth_sphere(SpellCast* cast) {
  const Unit* t = cast->target;
  const FrameRect rect = spell_measure_frame(cast->anchor, 8, battle_globals().flags & 0x0Cu);
  const std::uint32_t colour = unit_quad_colour_word(&cast->anchor, 0);
  const std::int32_t cx = t->x;
  // Positions carry 12 fraction bits and y grows downward, so 12288 (3 x 4096) lifts the centre by
  // three whole units for each unit of height.
  const std::int32_t cy = t->y - t->height * 12288;
  const std::int32_t cz = t->z;
  const std::int32_t r = cast->count_a;
  auto corner = [&](std::int32_t a, std::int32_t b) { return spell_sphere_point({cx, cy, cz, 0}, a, b, r); };
  for (std::int32_t k = 0; k < 10; ++k) {
    // Angles count 4096 to the turn: a runs from -1024 to 1024, pole to pole, and b once around.
    // Edges are computed from their index rather than by adding a rounded step, so neighbouring
    // cells share exact corners and the last edge closes: k = 0 spans -1024 to -820, and k = 9
    // ends on 1024.
    const std::int32_t a0 = 2048 * k / 10 - 1024;
    const std::int32_t a1 = 2048 * (k + 1) / 10 - 1024;
    for (std::int32_t j = 0; j < 10; ++j) {
      const std::int32_t b0 = 4096 * j / 10;
      const std::int32_t b1 = 4096 * (j + 1) / 10;
      draw_effect_mesh({rect.u0, rect.v0, rect.u1, rect.v1}, {corner(a0, b0), corner(a0, b1), corner(a1, b0), corner(a1, b1)},
                       static_cast<std::uint16_t>(rect.palette), static_cast<std::uint16_t>(rect.tpage), 8, colour, 1);
    }
  }
}

// Phase 2, once per frame. One ring is tried per call, but particles, radius and scale follow the
// elapsed ticks, so the swelling keeps its speed when frames take longer. From radius 0 at one
// tick per call it passes 600 after 151 ticks, which adds 151 x 64 = 9664 to each scale.
void growth_swell(SpellCast* cast) {
  Unit* t = cast->target;
  const std::int32_t n = battle_ticks();
  // The ring and this frame's particles share one random height, from the target's y up to four
  // whole units per unit of height above it.
  const Vec4 s{t->x, t->y - static_cast<std::int32_t>(runtime::rng_below(static_cast<std::uint32_t>(t->height) << 14)),
               t->z, 0};
  const std::int32_t growth = random_between(4, 12);
  if (Shot* ring = shot_spawn_17(s, 8, 120, 0, growth, 45, 1, 2, cast->count_a / 2 + t->half_width * 4, 0);
      ring != nullptr) {
    ring->velocity[0] = -45;
    ring->anim = 7;
    cast->anchor.share_sprite_set(ring);
  }
  for (std::int32_t i = 0; i < n; ++i) {
    const auto kind = static_cast<std::int32_t>(1 + runtime::rng_below(6));
    Sprite* p = spell_spawn_particle(cast, kind);
    if (p == nullptr) continue;
    Sprite::set_position_v(p, s);
    Sprite::set_fade(p, 128, -2, 8);
    const std::int32_t radius = cast->count_a / 2 + random_between(4 * t->half_width, 6 * t->half_width);
    const auto angle = static_cast<std::int32_t>(runtime::rng_below(4096));
    const std::int32_t rise = random_between(2, 6);
    Sprite::set_motion(p, angle, 0, runtime::Whole{radius}, runtime::Whole{0}, runtime::Whole{radius}, 45, 0,
                       runtime::Whole{rise});
    p->depth_bias = 2;
    p->scale_x = p->scale_y = random_between(4096, 8192);
  }
  cast->count_a += 4 * n;
  t->scale_x += 64 * n;
  t->scale_y += 64 * n;
  if (cast->count_a <= 600) return;
  // Leaving phase 2 here makes the sounds and the 24 sparks below a single event; the next call
  // that is not held goes to the fade.
  cast->phase += 1;
  play_battle_se(40, t);
  play_battle_se(41, t);
  play_battle_se(34, t);
  const Vec4 centre{t->x, t->y - t->height * 2 * kFx12One, t->z, 0};
  for (int i = 0; i < 24; ++i) {
    const auto kind = static_cast<std::int32_t>(1 + runtime::rng_below(6));
    Sprite* p = spell_spawn_particle(cast, kind);
    if (p == nullptr) continue;
    Sprite::set_position_v(p, centre);
    Sprite::set_fade(p, 128, -4, 8);
    Vec4 v{};
    // A random point around the zero vector is used as a velocity, which gives each spark its own
    // direction and speed.
    random_point_near(v, Vec4{}, runtime::Whole{24});
    set_velocity(*p, v);
    p->depth_bias = 3;
    p->scale_x = p->scale_y = random_between(4096, 8192);
  }
}

void growth_shrink(SpellCast* cast) {
  Unit* t = cast->target;
  // Shrinks at twice the swelling rate and clamps to the scale saved in phase 1. The clamp makes
  // the final value exact, which the equality test in phase 4 relies on: with 4096 saved, 4200
  // less two ticks gives 3944 and is raised to 4096.
  t->scale_x = std::max(t->scale_x - 128 * battle_ticks(), cast->count_f);
  t->scale_y = std::max(t->scale_y - 128 * battle_ticks(), cast->count_g);
}

void growth_effect(SpellCast* cast) {
  Unit* t = cast->target;
  if ((t->timed_status & kGrowthBit) != 0) {
    t->spawn_rising_sprite(0);
    play_battle_se(11, nullptr);
    return;
  }
  t->spawn_rising_sprite(1);
  t->timed_status |= kGrowthBit;
  play_battle_se(10, nullptr);
}

void growth_run(SpellCast* cast) {
  Unit* t = cast->target;
  // Drawn before the hold test, so the sphere stays on screen while the handler is held and only
  // its counters stop.
  if (cast->phase > 1) draw_growth_sphere(cast);
  if (spell_handler_holds(cast)) return;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 64, 64, 64);
      if (spell_owns_camera(cast)) spell_camera_orbit_xyz(spell_xyz(*t), 3072, 284, 2048, 10);
      cast->phase += 1;
      return;
    case 1: {
      // Nothing starts until the cast's data commands are gone.
      if (cast->data_commands != nullptr) return;
      cast->phase = 2;
      // The scale has to be saved before phase 2 begins to change it; growth_shrink restores
      // exactly these two values.
      cast->count_f = t->scale_x;
      cast->count_g = t->scale_y;
      const std::int32_t s1 = play_battle_se(69, t);
      battle_se_fade(s1, 60, 150);
      battle_se_ramp_up(s1, 150);
      const std::int32_t s2 = play_battle_se(70, t);
      battle_se_fade(s2, 60, 150);
      battle_se_ramp_up(s2, 180);
      spell_camera_clear_mode();
      spell_camera_orbit_xyz(spell_xyz(*t), 3072, 227, 2560, 120);
      return;
    }
    case 2:
      growth_swell(cast);
      return;
    case 3:
      growth_shrink(cast);
      cast->anchor.tint_kind = 2;
      cast->count_a += 32 * battle_ticks();
      // The cast to a byte turns this into 128 - count_b: 0 gives 128 and 126 gives 2. It cannot
      // drop below zero here, because the phase ends as soon as count_b is above 127.
      cast->anchor.tint[0] = static_cast<std::uint8_t>(-128 - cast->count_b);
      cast->count_b += 2 * battle_ticks();
      if (cast->count_b > 127) {
        spell_camera_orbit_xyz(spell_xyz(*t), 3072, 147, 2048, 60);
        cast->phase += 1;
        spell_set_scene_tint(cast, 128, 128, 128);
        // The status is given when the sphere has faded, not when the target is back to size. At
        // one tick per call the fade lasts 64 ticks, while undoing a growth of 9664 at 128 per
        // tick takes 76, so phase 4 goes on shrinking.
        growth_effect(cast);
      }
      return;
    case 4:
      growth_shrink(cast);
      if (spell_effects_done(cast) && t->scale_x == cast->count_f && t->scale_y == cast->count_g) cast->phase += 1;
      return;
    case 5:
      cast->done = 1;
      cast->phase = 6;
      return;
    default:
      return;
  }
}

// ---- protection ----

void draw_barrier(const SpellCast* cast) {
  // The pushed tint keeps the darkened scene from dimming the barrier. It must be popped on each
  // path, so a missing model skips only the drawing and not the rest of the function.
  push_scene_tint(256, 256, 256);
  psyq::LongVector angles{0, cast->count_b, 0};
  set_light_direction(angles);
  const psyq::LongVector at{cast->anchor.x, cast->anchor.y, cast->anchor.z};
  // The model turns by the same angles as the light, and 0x8000 is a scale of eight where 4096 is
  // one.
  set_model_transform(at, angles, {0x8000, 0x8000, 0x8000});
  const SpellBytes& model = cast->model_files[0];
  if (!model.empty()) {
    const SpriteSet* set = cast->anchor.sprite_set;
    render_effect_model(std::span<const std::uint8_t>(model), set != nullptr ? set->palette[0] : 0,
                        set != nullptr ? set->tpage[0] : 0, 6);
  }
  pop_scene_tint();
}

// A falling mote of the battle's shared sprites: kind 42, or one time in two 48 or 49; null when none is free.
Sprite* spawn_growth_mote() {
  const std::int32_t kind = runtime::rng_below(2) != 0 ? static_cast<std::int32_t>(48 + runtime::rng_below(2)) : 42;
  return spell_shared_sprite(kind);
}

// Reads the anchor's current position, so motes placed with it during the descent follow the
// barrier down.
Vec4 near_anchor(const SpellCast* cast) {
  Vec4 p{};
  random_point_near(p, point_of(cast->anchor), runtime::Whole{random_between(50, 300)});
  return p;
}

void protection_descent(SpellCast* cast) {
  const Unit* t = cast->target;
  const std::int32_t n = battle_ticks();
  cast->count_b = (cast->count_b + 30 * n) & 0xFFF;
  cast->anchor.y += 10 * kFx12One * n;
  // 1843199 is 450 x 4096 - 1, so the descent ends once the barrier is less than 450 whole units
  // above the target. From 1300 at 10 per tick it stands at exactly 450 after 85 ticks, which is
  // not enough, and stops at 440 on the next.
  if (cast->anchor.y >= t->y - 1843199) cast->phase = 3;
  for (std::int32_t i = 0; i < 2 * n; ++i) {
    Sprite* mote = spawn_growth_mote();
    if (mote == nullptr) continue;
    Sprite::set_position_v(mote, near_anchor(cast));
    Sprite::set_fade(mote, 128, -2, 8);
    mote->velocity[1] = 2 * kFx12One;
  }
  // Starting speed for protection_spin. Half of 60 is 30 per tick, the rate used above, so the
  // turning carries on without a jump.
  cast->count_d = 60;
}

void protection_burst(SpellCast* cast) {
  Unit* t = cast->target;
  cast->count_b = 0;
  play_battle_se(40, t);
  play_battle_se(33, t);
  play_battle_se(38, t);
  // Takes the cast out of phase 3, so the barrier is no longer drawn and this burst runs once.
  spell_next_phase(cast, 30);
  if (Sprite* glow = spell_spawn_particle(cast, 1); glow != nullptr) {
    Sprite::set_position(glow, runtime::Fx12{t->x}, runtime::Fx12{t->y - t->height * 16384}, runtime::Fx12{t->z});
    Sprite::set_fade(glow, 128, -2, 30);
    glow->spin = 113;
  }
  // Picked once, so the 48 particles and 64 sparks below all start from the same point near the
  // barrier.
  const Vec4 p = near_anchor(cast);
  for (int i = 0; i < 48; ++i) {
    Vec4 to{};
    random_point_near(to, point_of(*t), runtime::Whole{1000});
    particle_spawn_1(p, to, 0x301000, 0xFF8000, 160, 0x14000, 0);
  }
  for (int i = 0; i < 64; ++i) {
    Sprite* s = runtime::rng_below(2) != 0 ? spell_spawn_particle(cast, 2) : spawn_growth_mote();
    if (s == nullptr) continue;
    Sprite::set_position_v(s, p);
    Sprite::set_fade(s, 128, -2, 8);
    Vec4 v{};
    random_point_near(v, Vec4{}, runtime::Whole{random_between(16, 40)});
    set_velocity(*s, v);
    s->scale_x = s->scale_y = random_between(4096, 8192);
  }
}

void protection_spin(SpellCast* cast) {
  const std::int32_t n = battle_ticks();
  // The angle is not masked here, since passing 4095 is what triggers the burst. Beyond 3300 the
  // speed falls by one per tick, yet the turn must still complete: from 3301 it needs 795 more,
  // and speeds of 59 down to 1, halved, add up to 870. Changing 60 or 3300 without checking this
  // sum could leave the cast stuck.
  cast->count_b += n * cast->count_d / 2;
  if (cast->count_b <= 3300) return;
  cast->count_d -= n;
  if (cast->count_b > 4095) protection_burst(cast);
}

void protection_effect(SpellCast* cast) {
  Unit* t = cast->target;
  if ((t->timed_status & kProtectionBit) != 0) {
    t->spawn_rising_sprite(0);
    return;
  }
  t->spawn_rising_sprite(3);
  t->timed_status |= kProtectionBit;
  play_battle_se(10, nullptr);
}

// The barrier shows in phases 2 and 3 only, and is drawn before the hold test so that it stays
// visible while held. Phase 1 waits for the data, 2 lowers the barrier, 3 spins it up to the
// burst, 4 gives the status and 5 waits for the remaining effects.
void protection_run(SpellCast* cast) {
  Unit* t = cast->target;
  if (cast->phase == 2 || cast->phase == 3) draw_barrier(cast);
  if (spell_handler_holds(cast)) return;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 64, 64, 64);
      if (spell_owns_camera(cast)) spell_camera_orbit_xyz({t->x, t->y - 700 * kFx12One, t->z}, 3072, 113, 3072, 10);
      cast->phase += 1;
      return;
    case 1: {
      if (cast->data_commands != nullptr) return;
      cast->phase = 2;
      // The anchor has to be in place before the sounds below, which are played from it, and
      // before phase 2 draws the barrier there.
      cast->anchor.x = t->x;
      cast->anchor.y = t->y - 1300 * kFx12One;
      cast->anchor.z = t->z;
      if (spell_owns_camera(cast)) {
        spell_camera_clear_mode();
        spell_camera_orbit_xyz(spell_xyz(*t), 3072, 227, 2200, 110);
      }
      const std::int32_t s = play_battle_se(68, &cast->anchor);
      battle_se_fade(s, 120, 0);
      battle_se_ramp_down(s, 120);
      battle_se_fade(play_battle_se(46, &cast->anchor), 30, 0);
      return;
    }
    case 2:
      protection_descent(cast);
      return;
    case 3:
      protection_spin(cast);
      return;
    case 4:
      protection_effect(cast);
      spell_set_scene_tint(cast, 128, 128, 128);
      cast->phase += 1;
      // The status step runs once; falling through lets a cast with no effects left finish in the
      // same call.
      [[fallthrough]];
    case 5:
      if (spell_effects_done(cast)) {
        cast->done = 1;
        cast->phase += 1;
      }
      return;
    default:
      return;
  }
}

}  // namespace

namespace spell_handlers {

void growth(SpellCast* cast) { growth_run(cast); }
void protection(SpellCast* cast) { protection_run(cast); }

}  // namespace spell_handlers

}  // namespace kv::game::battle
