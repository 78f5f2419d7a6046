// Spell handler eruption: a glowing ring opens on the floor around the target, a shock bursts out of the ground,
// a wall of lava light wavers on the screen and molten rocks rain down inside the ring for 280 ticks; then the
// ring closes and every living unit of the opposing side standing inside the ring's radius is hit once.
#include "game/battle/spells/handlers/handlers_eruption.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/units/movement.h"
#include "game/title/window.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::int32_t kRainTicks = 280;
constexpr std::int32_t kRockSpeed = 32;
constexpr std::uint32_t kWallColourCode = 0x2E000000;

// The ring radius R in whole units. Below power -1536 it is negative: no ring is drawn, the rocks fall on the
// target's own x and z (a circle of radius 0) and no unit is in range.
std::int32_t ring_radius(const SpellCast* cast) { return std::min(cast->power / 2 + 768, 2048); }
// A random point of the circle of radius r (whole units, 0 when negative) around the centre, on the floor there.
Vec4 floor_point_in_circle(const Vec4& centre, std::int32_t r) {
  Vec4 p{};
  random_point_in_circle(p, centre, std::max(r, 0));
  p[1] = stage_floor_under(runtime::Fx12{p[0]}, runtime::Fx12{p[2]}).raw;
  return p;
}
Vec4 target_position(const SpellCast* cast) {
  const Unit* t = cast->target;
  return t != nullptr ? spell_position_of(*t) : Vec4{};
}
Vec4 target_floor(const SpellCast* cast) {
  const Unit* t = cast->target;
  return t != nullptr ? Vec4{t->x, t->floor_below().raw, t->z, 0} : Vec4{};
}

// ---- Drawn every frame ----

void draw_ring(SpellCast* cast, std::int32_t radius) {
  if (radius >= 0) {
    psyq::LongVector angles{0, 0, 0};
    set_model_transform(spell_long_of(target_floor(cast)), angles, {kFx12One, kFx12One, kFx12One});
    spell_ring_polys(32, cast->count_a, 0x80FFFF, 0x000820, 2, 5);
  }
  if (spell_battle_paused()) return;
  const std::int32_t limit = std::max(radius, 0);
  if (cast->count_e == 0) {
    cast->count_a = std::min(wrap_add(cast->count_a, 16 * battle_ticks()), limit);
  } else {
    cast->count_a = std::max(wrap_sub(cast->count_a, 16 * battle_ticks()), 0);
  }
}

// One pass of the lava wall: the anchor's frame measured, then bent over a screen strip left or right of the
// middle.
void wall_pass(SpellCast* cast, std::uint16_t anim, bool left, std::int32_t phase, std::int32_t level) {
  BObj& anchor = cast->anchor;
  const SpriteSet* set = anchor.sprite_set;
  if (set == nullptr) return;
  const FrameRect rect = spell_measure_frame(anchor, anim);
  const std::int32_t w = rect.u1 - rect.u0;
  const std::int32_t h = rect.v1 - rect.v0;
  const std::array<std::int32_t, 4> screen =
      left ? std::array<std::int32_t, 4>{160 - w, 0, 160, h} : std::array<std::int32_t, 4>{160, 0, 160 + w, h};
  const std::uint32_t colour = scale_colour(0x808080, level) | kWallColourCode;
  spell_wave_grid({rect.u0, rect.v0, rect.u1, rect.v1}, screen, EffectWave{65536, phase, 8192}, EffectWave{},
                  set->palette[0], static_cast<std::uint16_t>(set->tpage[0] | 0x20), 8, colour, 10);
}

void draw_lava_wall(SpellCast* cast) {
  bool drawn = true;
  if (!spell_battle_paused()) {
    if (cast->count_e == 0) {
      cast->count_f = std::min(wrap_add(cast->count_f, 6 * battle_ticks()), 256);
    } else {
      cast->count_f = wrap_sub(cast->count_f, 6 * battle_ticks());
      if (cast->count_f < 0) {
        cast->count_f = 0;
        drawn = false;
      }
    }
  }
  if (drawn && cast->count_f != 0) {
    wall_pass(cast, 5, true, cast->count_b, cast->count_f);
    wall_pass(cast, 6, false, wrap_add(cast->count_b, 1024), cast->count_f / 2 + 128);
  }
  if (!spell_battle_paused()) cast->count_b = wrap_add(cast->count_b, 40 * battle_ticks());
}

// ---- The rocks ----

void throw_rock(SpellCast* cast, std::int32_t radius) {
  const Vec4 centre = target_position(cast);
  // The floor glow where the rock is aimed; its point is the rock's aim even when no sprite is free.
  const Vec4 glow_point = floor_point_in_circle(centre, radius);
  if (Sprite* glow = spell_spawn_particle(cast, 1); glow != nullptr) {
    Sprite::set_position_v(glow, glow_point);
    Sprite::set_fade(glow, 128, -4, 30);
    glow->scale_speed[1] = -32;
  }
  Shot* rock = shot_spawn_33(eruption_rock_step);
  if (rock == nullptr) return;
  Vec4 start{};
  random_point_in_circle(start, centre, std::max(radius, 0));
  rock->x = start[0];
  rock->y = -768 * kFx12One;
  rock->z = start[2];
  Vec4 aim = glow_point;
  const std::int32_t role = spell_aim_point(cast, aim);
  rock->aux2 = static_cast<std::int16_t>(role);
  spell_set_target_point(*rock, role != 0 ? aim : floor_point_in_circle(centre, radius));
  const auto r = static_cast<std::int32_t>(runtime::rng_below(5));
  if (r > 2) {
    rock->anim = static_cast<std::uint16_t>(r + 23);
    anchor_share_sprite_set(rock);
  } else {
    rock->anim = static_cast<std::uint16_t>(r + 2);
    cast->anchor.share_sprite_set(rock);
  }
  rock->work0 = radius;
  rock->target = cast->target;
}

// ---- The hit ----

void apply_effect(SpellCast* cast, std::int32_t radius) {
  if (cast->combo == 1 || cast->combo == 2) return;
  std::int32_t side = spell_unit_side(cast->caster);
  if (cast->combo == 3) side ^= 1;
  if (cast->combo == 4) cast->strength = wrap_add(cast->strength, spell_partner_strength(cast));
  std::array<Unit*, 8> list{};
  // Side 0 hits the enemies, side 1 the party; the kit counts 0 as the party.
  const std::int32_t count = spell_units_within(side == 0 ? 1 : 0, cast->aim_point, wrap_mul(radius, kFx12One), list);
  if (count > 0) spell_hit_units(cast, count, list.data(), cast->strength, 4, 16, side);
}

void eruption_phase(SpellCast* cast, std::int32_t radius) {
  const Vec4 at = target_position(cast);
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 48, 48, 48);
      if (spell_owns_camera(cast)) {
        spell_camera_clear_mode();
        spell_camera_orbit(at, 3072, 113, 2048, 0);
        spell_camera_orbit(at, spell_coin() ? 2844 : 3299, 341, 3072, 60);
      }
      spell_next_phase(cast, 30);
      break;
    case 1: {
      cast->count_h = play_battle_se(45, nullptr);
      const Vec4 floor = target_floor(cast);
      if (Sprite* burst = spell_spawn_particle_sub(cast, 2, 5); burst != nullptr) {
        Sprite::set_position_v(burst, floor);
        burst->depth_bias = 2;
        play_battle_se(80, burst);
      }
      Vec4 p{floor[0], wrap_sub(floor[1], 32 * kFx12One), floor[2], 0};
      shot_spawn_16(p, 8, 8, 38, 120, 0x4080FF, 0, 0, 4096);
      if (Shot* ring = shot_spawn_17(p, 32, 480, 0, 40, 120, 5, 3, 16, 0); ring != nullptr) ring->velocity[0] = 22;
      shot_spawn_17(p, 32, 0, 480, 48, 120, 0, 1, 128, 0);
      p[1] = wrap_sub(p[1], 200 * kFx12One);
      shot_spawn_17(p, 32, 480, 0, 39, 120, 2, 3, 16, 0);
      create_screen_fade(0x000000, 32, -4, 30);
      spell_set_scene_tint(cast, 64, 24, 24);
      screen_shake_vertical(4, 2, 110);
      spell_next_phase(cast, 60);
      break;
    }
    case 2:
      if (spell_owns_camera(cast)) {
        spell_camera_orbit(at, spell_coin() ? 3299 : 2844, 341, 3072, 0);
        spell_camera_orbit(at, spell_coin() ? 3527 : 2616, 113, 2048, 400);
      }
      cast->phase = 3;
      break;
    case 3:
      cast->count_c = wrap_add(cast->count_c, battle_ticks());
      if (cast->count_c > kRainTicks) cast->phase = 4;
      // 3000 x ticks + 2 x power a frame; one rock per 0x8000, at most one a frame.
      cast->count_d = wrap_add(cast->count_d, wrap_mul(2, wrap_add(wrap_mul(1500, battle_ticks()), cast->power)));
      if (cast->count_d > 0x7FFF) {
        cast->count_d -= 0x8000;
        throw_rock(cast, radius);
      }
      break;
    case 4:
      if (cast->count_e == 0) {
        cast->count_e = 1;
        spell_set_scene_tint(cast, 128, 128, 128);
        spell_filter_end(cast);
      }
      if (spell_effects_done(cast)) cast->phase = 5;
      break;
    case 5:
      apply_effect(cast, radius);
      battle_se_fade(cast->count_h, 60, 0);
      cast->done = 1;
      cast->phase = 6;
      break;
    default:
      break;
  }
}

}  // namespace

void eruption_rock_step(Shot* s) {
  if (!spell_shot_frame_begin(s)) return;
  const Vec4 target = spell_target_point_of(*s);
  Vec4 dir{};
  direction_unit(dir, spell_position_of(*s), target);
  s->velocity = {wrap_mul(kRockSpeed, dir[0]), wrap_mul(kRockSpeed, dir[1]), wrap_mul(kRockSpeed, dir[2])};
  const std::int32_t d = point_distance(spell_long_of(*s), spell_long_of(target)).raw;
  s->move_by(s->velocity);
  if (d >= wrap_mul(48 * kFx12One, battle_ticks())) return;
  if (s->aux2 == 3) {
    // First the clash point, then on to a point near the target.
    s->aux2 = 0;
    s->work1 = 0;
    const Unit* t = s->target;
    spell_set_target_point(*s, floor_point_in_circle(t != nullptr ? spell_position_of(*t) : Vec4{}, s->work0));
    return;
  }
  if (s->aux2 == 2) {
    shot_release(s);
    return;
  }
  s->y = (s->floor_below() - runtime::from_whole(runtime::Whole{16})).raw;
  sprite_scatter(spell_long_of(*s), {0, 0, 0}, 1, 0, 1, 8192, 0);
  play_battle_se_at(35, spell_long_of(*s));
  screen_shake(3, 2, 2, 2, 10);
  shot_release(s);
}

void eruption(SpellCast* cast) {
  if (const Unit* t = cast->target; t != nullptr) {
    cast->aim_point[0] = t->x;
    cast->aim_point[1] = wrap_sub(t->y, 512 * kFx12One);
    cast->aim_point[2] = t->z;
  }
  cast->strength = wrap_add(wrap_add(cast->power / 2, spell_caster_magic(cast)), 800);
  const std::int32_t radius = ring_radius(cast);
  if (cast->phase > 1) {
    draw_ring(cast, radius);
    if (cast->phase > 2) draw_lava_wall(cast);
  }
  if (spell_handler_holds(cast)) return;
  if (cast->phase > 5) return;
  eruption_phase(cast, radius);
}

}  // namespace kv::game::battle::spell_handlers
