// Spell handlers energy_net, deep_mist and forget: the spells whose effect has to win a magic chance roll
// (Unit::evade_roll of kind 1) against each unit.
//
// energy_net drops a glowing net from high above the stage; when it lands, every living unit of the opposing side
// that loses its roll is knocked back sideways and wrapped in its follower aura. deep_mist lays a wavering mist
// band over the screen and gives every opposing unit that loses its roll status bit 0x200. forget gathers glyphs
// and sparks on its single target and gives it status bit 0x02 when the roll goes its way.
// None keeps state outside the cast: the work values count frames and hold sound handles, the anchor carries the
// net's position and the mist's fade.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>

#include "game/battle/commands/item_use.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/units/movement.h"
#include "game/title/window.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::uint32_t kMistBit = 0x200;         // status bit deep_mist gives
constexpr std::uint32_t kForgetBit = 0x02;        // status bit forget gives
constexpr std::int32_t kMagicRoll = 1;            // evade_roll kind of a magic chance roll

// The living units of the side opposing the caster, in slot order; the count.
std::int32_t opposing_units(const SpellCast* cast, std::array<Unit*, 8>& out) {
  const std::int32_t n = spell_units_in_area(spell_stage_area(), out.data(), spell_unit_side(cast->caster));
  return std::clamp(n, 0, 8);
}

// ---- energy_net ----

constexpr std::int32_t kNetStartHeight = -6000 * kFx12One;  // where the net starts its fall
constexpr std::int32_t kNetLanded = -400 * kFx12One;        // at or below this height the net has landed

// The net: two bands around the anchor's upward axis, darkening to black as count_d reaches 128.
void energy_net_draw(const SpellCast* cast) {
  const psyq::LongVector position{cast->anchor.x, cast->anchor.y, cast->anchor.z};
  Vec4 direction{};
  vector_angles(direction, Vec4{0, -kFx12One, 0, 0});
  psyq::LongVector angles{direction[0], direction[1], direction[2]};
  set_model_transform(position, angles, {kFx12One, kFx12One, kFx12One});
  const std::int32_t k = (128 - cast->count_d) * 2;
  EffectBandShape band;
  band.profile = 16384;
  band.count = 10;
  band.segments = 8;
  band.colour_b = scale_colour(0x000000, k);
  band.phase_span = 4;
  band.wave_freq = 1;
  band.wave_amp = 4096;
  band.blend = 2;
  band.depth_bias = 5;

  band.base_x = -768;
  band.radius_scale = 1900;
  band.step_x = 96;
  band.colour_a = scale_colour(0x4060A0, k);
  band.phase_start = 0x1FFF - 256 * (cast->count_c & 31);
  draw_effect_band(band);

  band.base_x = -672;
  band.radius_scale = 1400;
  band.step_x = 220;
  band.colour_a = scale_colour(0xFFC080, k);
  band.phase_start = 0x1FFF - (wrap_mul(384, cast->count_c) & 0x1F80);
  draw_effect_band(band);
}

// Phase 1: twenty drifting motes over the stage before the fall.
void energy_net_motes(SpellCast* cast) {
  for (int i = 0; i < 20; ++i) {
    const auto kind = 3 + static_cast<std::int32_t>(runtime::rng_below(5));
    Sprite* p = spell_spawn_particle(cast, kind);
    if (p == nullptr) continue;
    const std::int32_t x = random_between(-4000, 5000);
    const std::int32_t y = random_between(-8000, -2500);
    const std::int32_t z = random_between(4000, 6000);
    Sprite::set_position(p, runtime::Fx12{units(x)}, runtime::Fx12{units(y)}, runtime::Fx12{units(z)});
    p->velocity[0] = units(random_between(-8, -1));
    spell_set_scales(p, 24000);
    Sprite::set_fade(p, 128, -4, 180);
  }
}

// The landing: shock waves and rings at the stage origin.
void energy_net_land(SpellCast* cast) {
  screen_shake(6, 3, 2, 2, 16);
  spell_camera_clear_mode();
  spell_camera_orbit_xyz(spell_xyz(cast->target), 3072, 227, 3072, 120);
  cast->phase = 3;
  const psyq::LongVector origin_sound{0, 0, 0};
  play_battle_se_at(80, origin_sound);
  play_battle_se_at(33, origin_sound);
  play_battle_se_at(34, origin_sound);
  const Vec4 origin{};
  shot_spawn_16(origin, 8, 8, 12, 100, 0xC07020, 320, 0, 4096);
  shot_spawn_16(origin, 10, 10, 20, 100, 0x204080, 400, 0, 4096);
  struct Ring {
    std::int32_t width, height, growth, radius;
  };
  constexpr std::array<Ring, 3> kRings{{{480, 240, 40, 480}, {320, 400, 28, 400}, {128, 960, 20, 320}}};
  for (const Ring& r : kRings) {
    Shot* ring = shot_spawn_17(origin, 16, r.width, r.height, r.growth, 100, 1, 2, r.radius, 0);
    if (ring == nullptr) continue;
    ring->velocity[0] = 22;
    ring->anim = 8;
    cast->anchor.share_sprite_set(ring);
  }
}

// The game effect: every opposing unit that loses its roll is knocked back and wrapped in its aura.
void energy_net_apply(SpellCast* cast) {
  std::array<Unit*, 8> list{};
  const std::int32_t n = opposing_units(cast, list);
  for (std::int32_t i = 0; i < n; ++i) {
    Unit* u = list[static_cast<std::size_t>(i)];
    if (!u->evade_roll(kMagicRoll, cast->power / 16 + 160)) {
      u->spawn_rising_sprite(0);
      continue;
    }
    u->pending_knockback = 1;
    u->push = {units(random_between(-4, 4)), 0, 0, 0};
    keep_aura_shot(u);
    // A fan of sparks opening upward from four body heights above the feet.
    for (std::int32_t k = 0; k < 7; ++k) {
      Sprite* p = spell_spawn_particle(cast, 1);
      if (p == nullptr) continue;
      Sprite::set_position(p, runtime::Fx12{u->x}, runtime::Fx12{wrap_sub(u->y, units(4 * u->height))},
                           runtime::Fx12{u->z});
      p->velocity[0] = units(-18 + 6 * k);
      p->velocity[1] = wrap_mul(-8, battle_sin(k * 122880 / 360));
      p->accel[1] = 1024;
      spell_set_scales(p, 12000);
      p->spin = -113;
      Sprite::set_fade(p, 128, -2, 16);
      p->motion |= 0x08;
      p->depth_bias = 2;
    }
    // The push is drawn again; this second draw is the one the knock-back takes.
    u->pending_knockback = 1;
    u->push = {units(random_between(-4, 4)), 0, 0, 0};
    play_battle_se(28, u);
  }
}

// ---- deep_mist ----

// One pass of the mist band: the anchor's animation `anim` measured, then its frame bent over the screen strip.
void deep_mist_band(SpellCast* cast, std::uint16_t anim, bool left) {
  BObj& anchor = cast->anchor;
  const FrameRect rect = spell_measure_frame(anchor, anim);
  const std::int32_t w = rect.u1 - rect.u0;
  const std::int32_t h = rect.v1 - rect.v0;
  const std::uint32_t colour = unit_quad_colour_word(&anchor, rect.tpage);
  const std::array<std::int32_t, 4> screen = left ? std::array<std::int32_t, 4>{238 - w, 0, 254, h}
                                                  : std::array<std::int32_t, 4>{254, 0, 270 + w, h};
  spell_wave_grid({rect.u0, rect.v0, rect.u1, rect.v1}, screen, EffectWave{16384, cast->count_b, 8192},
                  EffectWave{}, static_cast<std::uint16_t>(rect.palette), static_cast<std::uint16_t>(rect.tpage), 8,
                  colour, 10);
}

// Phase 2: a mote drifting near the target.
void deep_mist_mote(SpellCast* cast) {
  const auto kind = 1 + static_cast<std::int32_t>(runtime::rng_below(2));
  Sprite* p = spell_spawn_particle(cast, kind);
  if (p == nullptr) return;
  const Unit* t = cast->target;
  const std::int32_t dx = random_between(-1024, 1024);
  const std::int32_t dy = random_between(64, 800);
  const std::int32_t dz = random_between(-1024, 1024);
  Sprite::set_position(p, runtime::Fx12{wrap_add(t->x, units(dx))}, runtime::Fx12{wrap_sub(t->y, units(dy))},
                       runtime::Fx12{wrap_add(t->z, units(dz))});
  Sprite::set_fade(p, 128, -2, 8);
  p->depth_bias = 1;
  p->velocity[0] = units(random_between(-8, 8));
  spell_set_scales(p, 2 * kFx12One);
}

// The game effect: every opposing unit without the bit that loses its roll gains 0x200.
void deep_mist_apply(SpellCast* cast) {
  std::array<Unit*, 8> list{};
  const std::int32_t n = opposing_units(cast, list);
  bool gained = false;
  for (std::int32_t i = 0; i < n; ++i) {
    Unit* u = list[static_cast<std::size_t>(i)];
    if ((u->timed_status & kMistBit) != 0 || !u->evade_roll(kMagicRoll, cast->power / 16 + 180)) {
      u->spawn_rising_sprite(0);
      continue;
    }
    unit_spawn_status_sprite(u);
    u->timed_status |= kMistBit;
    gained = true;
    if (cast->power < -69) continue;
    const std::int32_t count = std::min(cast->power / 35 + 2, 8);
    for (std::int32_t k = 0; k < count; ++k) {
      Sprite* p = spell_spawn_particle(cast, 3);
      if (p == nullptr) continue;
      const std::int32_t dx = random_between(-3 * u->half_width, 3 * u->half_width);
      const std::int32_t dy = random_between(0, 5 * u->height);
      const std::int32_t dz = random_between(0, 2 * u->half_depth);
      Sprite::set_position(p, runtime::Fx12{wrap_add(u->x, units(dx))}, runtime::Fx12{wrap_sub(u->y, units(dy))},
                           runtime::Fx12{wrap_sub(u->z, units(dz))});
      spell_set_scales(p, 2 * kFx12One);
      Sprite::set_fade(p, 128, -4, 8);
      p->depth_bias = 2;
    }
  }
  play_battle_se(gained ? 10 : 11, nullptr);
}

// ---- forget ----

// Phase 1: a ring of glyphs on the target's body centre and scattered spark bursts around it.
void forget_glyphs(SpellCast* cast) {
  const Vec4 c = spell_body_centre(cast->target);
  const std::int32_t n = std::min(cast->power / 50 + 5, 12);
  for (std::int32_t j = 0; j < n; ++j) {
    Sprite* s = sprite_spawn(1, 0, &cast->anchor, nullptr);
    if (s == nullptr) continue;
    Sprite::set_position_v(s, c);
    Sprite::set_fade(s, 128, -2, 30);
    s->depth_bias = 8;
    s->angle = static_cast<std::int16_t>(j * 4096 / n);
  }
  const psyq::LongVector spread{units(32), units(16), units(32)};
  for (std::int32_t j = 0; j < n; ++j) {
    Vec4 p{};
    random_point_near(p, c, runtime::Whole{300});
    sprite_scatter({p[0], p[1], p[2]}, spread, 2 * n + 2, 2, 0, 6144, 6);
  }
}

// Phase 3: one spark a frame over the target.
void forget_spark(SpellCast* cast) {
  const std::int32_t kind = random_between(2, 11);
  Sprite* s = sprite_spawn(kind, 0, &cast->anchor, nullptr);
  if (s == nullptr) return;
  const Unit* t = cast->target;
  const std::int32_t dx = random_between(-5 * t->half_width, 5 * t->half_width);
  const auto dy = static_cast<std::int32_t>(runtime::rng_below(static_cast<std::uint32_t>(std::max(8 * t->height, 0))));
  Sprite::set_position(s, runtime::Fx12{wrap_add(t->x, units(dx))}, runtime::Fx12{wrap_sub(t->y, units(dy))},
                       runtime::Fx12{t->z});
  Sprite::set_fade(s, 128, -4, 4);
  s->scale_speed = {128, 128};
  s->spin = static_cast<std::int16_t>(random_between(-30, 30));
  s->depth_bias = 2;
}

// The game effect: the target gains 0x02 when it lacks it and loses its roll (then the sparks of phase 3 follow).
void forget_apply(SpellCast* cast) {
  Unit* t = cast->target;
  const bool lands = (t->timed_status & kForgetBit) == 0 && t->evade_roll(kMagicRoll, cast->power / 10 + 180);
  if (lands) {
    t->timed_status |= kForgetBit;
    play_battle_se(58, nullptr);
    cast->phase = 3;
    return;
  }
  t->spawn_rising_sprite(0);
  play_battle_se(11, nullptr);
  cast->phase = 4;
}

}  // namespace

void energy_net(SpellCast* cast) {
  // A cast reaches its handler only with a caster and a target (start_spell_cast gives none otherwise).
  assert(cast->caster != nullptr && cast->target != nullptr);
  if (cast->count_a != 0) {
    energy_net_draw(cast);
    if ((flags() & (kFlagPaused | kFlagFrozen)) == 0) cast->count_c = wrap_add(cast->count_c, battle_ticks());
  }
  if (spell_handler_holds(cast) || cast->phase > 5) return;
  BObj& anchor = cast->anchor;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 64, 64, 64);
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      if (spell_owns_camera(cast)) spell_camera_orbit_xyz({0, units(-3000), units(-2000)}, 3072, -34, 4096, 30);
      cast->phase = 1;
      break;
    case 1: {
      if (cast->data_commands != nullptr) break;
      energy_net_motes(cast);
      cast->phase = 2;
      cast->count_e = 28 * kFx12One;
      anchor.x = 0;
      anchor.y = kNetStartHeight;
      anchor.z = 0;
      play_battle_se(57, &anchor);
      const std::int32_t hum = play_battle_se(46, &anchor);
      battle_se_fade(hum, 240, 0);
      battle_se_ramp_down(hum, 240);
      break;
    }
    case 2:
      cast->count_a = 1;
      anchor.y = wrap_add(anchor.y, wrap_mul(battle_ticks(), cast->count_e));
      cast->count_e = wrap_add(cast->count_e, wrap_mul(battle_ticks(), kFx12One));
      if (anchor.y > units(-3000) && anchor.y < units(-1000)) {
        spell_camera_orbit_xyz({anchor.x, wrap_add(anchor.y, units(1000)), wrap_sub(anchor.z, units(500))}, 3072, 398,
                               4096, 5);
      }
      if (anchor.y >= kNetLanded) energy_net_land(cast);
      break;
    case 3:
      cast->count_d += 4 * battle_ticks();
      if (cast->count_d > 256) {
        cast->count_d = 256;
        cast->phase = 4;
      }
      break;
    case 4:
      energy_net_apply(cast);
      spell_set_scene_tint(cast, 128, 128, 128);
      spell_filter_end(cast);
      spell_next_phase(cast, 10);
      break;
    default:
      if (spell_effects_done(cast)) {
        cast->done = 1;
        cast->phase = 6;
      }
      break;
  }
}

void deep_mist(SpellCast* cast) {
  // A cast reaches its handler only with a caster and a target (start_spell_cast gives none otherwise).
  assert(cast->caster != nullptr && cast->target != nullptr);
  if (cast->phase == 2 || cast->phase == 3) {
    deep_mist_band(cast, 4, true);
    deep_mist_band(cast, 3, false);
    if ((flags() & kFlagPaused) == 0) cast->count_b = wrap_add(cast->count_b, 40 * battle_ticks());
  }
  // Without the held fixes the phase machine runs on while paused and leaves the phase-0 wait to the cast's tail.
  if (held_fix_enabled("S11") && (flags() & kFlagPaused) != 0) return;
  if (held_fix_enabled("S19") && cast->wait_step()) return;
  if (cast->phase > 5) return;
  BObj& anchor = cast->anchor;
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 64, 64, 64);
      if (spell_owns_camera(cast)) {
        if (Camera* camera = battle_globals().camera; camera != nullptr) {
          camera->frame_units(30, (spell_unit_side(cast->caster) ^ 1) != 0);
        }
      }
      spell_next_phase(cast, 30);
      break;
    case 1:
      if (cast->data_commands != nullptr) break;
      anchor.tint_kind = 2;
      set_tint_level(anchor, 0);
      cast->phase = 2;
      cast->count_g = play_battle_se(68, nullptr);
      break;
    case 2: {
      set_tint_level(anchor, std::min(anchor.tint[0] + 4 * battle_ticks(), 128));
      const std::int32_t interval = std::max(6 - cast->power / 30, 2);
      cast->count_d += battle_ticks();
      if (cast->count_d >= interval) {
        cast->count_d -= interval;
        deep_mist_mote(cast);
      }
      cast->count_a += battle_ticks();
      if (cast->count_a > 120) {
        battle_se_fade(cast->count_g, 60, 0);
        cast->phase = 3;
      }
      break;
    }
    case 3:
      cast->count_c += 4 * battle_ticks();
      set_tint_level(anchor, 128 - cast->count_c);
      if (cast->count_c > 127) cast->phase = 4;
      break;
    case 4:
      spell_set_scene_tint(cast, 128, 128, 128);
      spell_filter_end(cast);
      cast->phase = 5;
      deep_mist_apply(cast);
      break;
    default:
      if (spell_effects_done(cast)) {
        cast->phase = 6;
        cast->done = 1;
      }
      break;
  }
}

void forget(SpellCast* cast) {
  // A cast reaches its handler only with a caster and a target (start_spell_cast gives none otherwise).
  assert(cast->caster != nullptr && cast->target != nullptr);
  if (spell_handler_holds(cast) || cast->phase > 5) return;
  Unit* target = cast->target;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 32, 32, 64);
      spell_camera_orbit_xyz(spell_xyz(target), 3072, 341, 2048, 20);
      spell_next_phase(cast, 30);
      break;
    case 1:
      if (cast->power >= -249) forget_glyphs(cast);
      spell_camera_orbit_xyz(spell_xyz(target), 3072, 170, 2048, 120);
      cast->count_b = play_battle_se(69, nullptr);
      spell_next_phase(cast, 40);
      break;
    case 2:
      forget_apply(cast);
      battle_se_fade(cast->count_b, 60, 0);
      break;
    case 3:
      if (cast->count_a > 60) cast->phase = 4;
      cast->count_a += battle_ticks();
      forget_spark(cast);
      break;
    case 4:
      if (spell_effects_done(cast)) cast->phase = 5;
      break;
    default:
      spell_set_scene_tint(cast, 128, 128, 128);
      cast->done = 1;
      cast->phase = 6;
      break;
  }
}

}  // namespace kv::game::battle::spell_handlers
