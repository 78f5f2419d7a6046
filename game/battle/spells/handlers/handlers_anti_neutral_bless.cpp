// Spell handlers anti, neutral and bless: the status spells that take hold without a chance roll.
//
// anti turns a glyph under the caster, raises rings around every living unit of the caster's side and gives each
// of them status bit 0x8000. neutral spirals sparks up around its target, spreads three shock rings and clears
// the target's whole status word. bless gathers motes and widening rings over its target and gives it 0x4000.
// None keeps state outside the cast: the work values count frames and the spawned shots carry their own angle
// and age (work0, work1) and the unit they circle (target).
#include "game/battle/spells/handlers/handlers_anti_neutral_bless.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "game/battle/commands/item_use.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/units/movement.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::uint32_t kAntiBit = 0x8000;       // status bit anti gives
constexpr std::uint32_t kBlessBit = 0x4000;      // status bit bless gives

void sound_from(std::uint32_t id, const BObj* object) { play_battle_se(id, object); }

// Sound `id` at the object, faded out over `frames` after `delay`, with a rising pitch over `ramp` when non-zero.
void sound_fading(std::uint32_t id, const BObj* object, std::int32_t frames, std::int32_t delay, std::int32_t ramp) {
  const std::int32_t handle = play_battle_se(id, object);
  battle_se_fade(handle, frames, delay);
  if (ramp != 0) battle_se_ramp_up(handle, ramp);
}

// The caster's side: the four party slots for a party caster, the eight enemy slots for an enemy caster.
std::span<Unit* const> side_units(const Unit* caster) {
  BattleGlobals& g = battle_globals();
  if (caster->is_enemy != 0) return {g.enemy_units.data(), g.enemy_units.size()};
  return {g.party_units.data(), g.party_units.size()};
}

// The unit's position offset by whole units (dx, dy, dz).
void place_near(Sprite* s, const Unit* u, std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  Sprite::set_position(s, runtime::Fx12{wrap_add(u->x, wrap_mul(dx, kFx12One))},
                       runtime::Fx12{wrap_add(u->y, wrap_mul(dy, kFx12One))},
                       runtime::Fx12{wrap_add(u->z, wrap_mul(dz, kFx12One))});
}

// ---- anti ----

// The rings and the kind-1 particle of phase 3's start, one per living unit of the caster's side.
void anti_raise_rings(SpellCast* cast) {
  for (Unit* u : side_units(cast->caster)) {
    if (unit_is_out(u)) continue;
    if (Shot* ring = shot_spawn_33(anti_ring_step); ring != nullptr) {
      ring->target = u;
      ring->work0 = 512;
      cast->anchor.share_sprite_set(ring);
    }
    if (Sprite* p = spell_spawn_particle(cast, 1); p != nullptr) {
      Sprite::set_position(p, runtime::Fx12{u->x}, runtime::Fx12{u->y}, runtime::Fx12{u->z});
      Sprite::set_fade(p, 128, -2, 120);
      p->depth_bias = 8;
    }
  }
}

// Phase 3's end: the camera turns to another living unit of the caster's side when there is one.
void anti_look_at_ally(SpellCast* cast) {
  const std::span<Unit* const> side = side_units(cast->caster);
  const auto living = std::count_if(side.begin(), side.end(), [](const Unit* u) { return !unit_is_out(u); });
  if (living <= 1) return;
  Unit* chosen = nullptr;
  for (int draw = 0; draw < 50; ++draw) {
    chosen = side[runtime::rng_below(static_cast<std::uint32_t>(side.size()))];
    if (chosen != cast->caster && !unit_is_out(chosen)) break;
  }
  if (unit_is_out(chosen) || !spell_owns_camera(cast)) return;
  spell_camera_orbit_xyz(spell_xyz(chosen), runtime::rng_below(2) == 1 ? 3299 : 2844, 227, 2048, 160);
}

// Phase 3's sparks around each living unit: one rising mote and one streak drawn in toward the body centre.
void anti_sparks(SpellCast* cast, bool first_frame) {
  for (Unit* u : side_units(cast->caster)) {
    if (unit_is_out(u)) continue;
    if (first_frame) sound_from(34, u);
    if (Sprite* p = spell_spawn_particle(cast, 2); p != nullptr) {
      const std::int32_t dx = random_between(-6 * u->half_width, 6 * u->half_width);
      const std::int32_t dz = random_between(-4 * u->half_depth, 4 * u->half_depth);
      place_near(p, u, dx, 0, dz);
      Sprite::set_fade(p, 128, -2, 8);
      p->depth_bias = 6;
      spell_set_scales(p, random_between(4096, 8192));
      p->accel[1] = -224;
    }
    if (Sprite* p = spell_spawn_particle(cast, 3); p != nullptr) {
      const Vec4 c = spell_body_centre(u);
      const std::int32_t d = static_cast<std::int32_t>(runtime::rng_below(4096));
      const std::int32_t e = random_between(0, 1024);
      const std::int32_t flat = sra(wrap_mul(800, battle_cos(d)), 12);  // 800 cos d, whole units
      const Vec4 at = {wrap_add(c[0], wrap_mul(flat, battle_cos(e))), wrap_sub(c[1], wrap_mul(800, battle_sin(d))),
                       wrap_add(c[2], wrap_mul(flat, battle_sin(e))), 0};
      Sprite::set_position_v(p, at);
      Vec4 v{};
      step_toward(v, at, c, runtime::Whole{14});
      p->velocity = {v[0], v[1], v[2]};
      Sprite::set_fade(p, 128, -6, 10);
      p->depth_bias = 6;
    }
  }
}

// Phase 4's motes over each living unit.
void anti_motes(SpellCast* cast) {
  for (Unit* u : side_units(cast->caster)) {
    if (unit_is_out(u)) continue;
    const std::int32_t kind = 4 + static_cast<std::int32_t>(runtime::rng_below(3));
    Sprite* p = spell_spawn_particle(cast, kind);
    if (p == nullptr) continue;
    const std::int32_t dx = random_between(-8 * u->half_width, 8 * u->half_width);
    const std::int32_t dy = random_between(-6 * u->height, 0);
    const std::int32_t dz = random_between(-4 * u->half_depth, 4 * u->half_depth);
    place_near(p, u, dx, dy, dz);
    Sprite::set_fade(p, 128, -2, 8);
    p->depth_bias = 8;
    spell_set_scales(p, random_between(6144, 10000));
  }
}

// The game effect: every living unit of the caster's side gains 0x8000 (the no-effect sprite for those that had it).
void anti_apply(SpellCast* cast) {
  bool gained = false;
  for (Unit* u : side_units(cast->caster)) {
    if (unit_is_out(u)) continue;
    if ((u->timed_status & kAntiBit) != 0) {
      u->spawn_rising_sprite(0);
    } else {
      unit_spawn_status_sprite(u);
      u->timed_status |= kAntiBit;
      gained = true;
    }
  }
  if (gained) play_battle_se(10, nullptr);
}

// ---- neutral ----

// The three shock rings spreading from the target's feet.
void neutral_rings(SpellCast* cast) {
  struct Ring {
    std::int32_t height, growth, spin;
  };
  constexpr std::array<Ring, 3> kRings{{{192, 6, 34}, {224, 3, -11}, {256, 2, 22}}};
  const Unit* t = cast->target;
  const Vec4 foot = {t->x, t->floor_below().raw, t->z, 0};
  for (std::size_t i = 0; i < kRings.size(); ++i) {
    const Ring& r = kRings[i];
    Shot* ring = shot_spawn_17(foot, 10, i == 2 ? 64 : 48, r.height, r.growth, 150, 1, 2, 6 * t->half_width, 0);
    if (ring == nullptr) continue;
    ring->velocity[0] = r.spin;
    ring->anim = 3;
    cast->anchor.share_sprite_set(ring);
  }
}

void neutral_spawn_spark(SpellCast* cast) {
  Shot* spark = shot_spawn_33(neutral_spark_step);
  if (spark == nullptr) return;
  const Unit* t = cast->target;
  spark->target = cast->target;
  spark->x = t->x;
  spark->y = t->y;
  spark->z = t->z;
  spark->position_w = t->position_w;
  spark->work0 = static_cast<std::int32_t>(runtime::rng_below(4096));
  cast->anchor.share_sprite_set(spark);
}

// Phase 3's periodic motes at the target's feet.
void neutral_motes(SpellCast* cast) {
  const Unit* t = cast->target;
  for (int i = 0; i < 3; ++i) {
    Sprite* p = spell_spawn_particle(cast, 2);
    if (p == nullptr) continue;
    const std::int32_t dx = random_between(-6 * t->half_width, 6 * t->half_width);
    const std::int32_t dz = random_between(-4 * t->half_depth, 4 * t->half_depth);
    place_near(p, t, dx, 0, dz);
    Sprite::set_fade(p, 128, -2, 16);
    p->depth_bias = 2;
    spell_set_scales(p, 4096);
  }
}

// The burst out of the target's body centre when the effect lands.
void neutral_burst(SpellCast* cast) {
  const Vec4 c = spell_body_centre(cast->target);
  for (int i = 0; i < 32; ++i) {
    Sprite* p = spell_spawn_particle(cast, 3);
    if (p == nullptr) continue;
    Sprite::set_position_v(p, c);
    p->depth_bias = 2;
    Sprite::set_fade(p, 128, -4, 8);
    Vec4 v{};
    random_point_near(v, Vec4{}, runtime::Whole{8});
    p->velocity = {v[0], v[1], v[2]};
    spell_set_scales(p, 8192);
  }
}

// The game effect: the whole status word is cleared; a unit kept from acting by it gets its control back.
void neutral_apply(SpellCast* cast) {
  Unit* t = cast->target;
  const std::uint32_t old = t->timed_status;
  t->timed_status = 0;
  if (!unit_is_out(t) && (old & kHeldStatus) != 0) t->on_revive();
}

// ---- bless ----

void bless_floor_mote(SpellCast* cast) {
  Sprite* p = spell_spawn_particle(cast, 1);
  if (p == nullptr) return;
  const Unit* t = cast->target;
  p->facing[0] = wrap_mul(random_between(-4, 4), kFx12One);
  const std::int32_t dx = random_between(-5 * t->half_width, 5 * t->half_width);
  Sprite::set_position(p, runtime::Fx12{wrap_add(t->x, wrap_mul(dx, kFx12One))}, t->floor_below(), runtime::Fx12{t->z});
  Sprite::set_fade(p, 128, -2, 12);
  p->depth_bias = 3;
}

void bless_spawn_ring(SpellCast* cast) {
  sound_from(49, cast->target);
  Shot* ring = shot_spawn_33(bless_ring_step);
  if (ring == nullptr) return;
  const Unit* t = cast->target;
  ring->x = t->x;
  ring->y = t->y;
  ring->z = t->z;
  ring->position_w = t->position_w;
  cast->anchor.share_sprite_set(ring);
  spell_set_scales(ring, 512);
}

// Phase 3: one rising mote per tick of the frame over the target.
void bless_rising_motes(SpellCast* cast) {
  const Unit* t = cast->target;
  for (std::int32_t i = 0; i < battle_ticks(); ++i) {
    Sprite* p = spell_spawn_particle(cast, 3);
    if (p == nullptr) continue;
    const std::int32_t dx = random_between(-8 * t->half_width, 8 * t->half_width);
    const std::int32_t up = random_between(4 * t->height, 7 * t->height);
    const std::int32_t dz = random_between(-2 * t->half_depth, 2 * t->half_depth);
    place_near(p, t, dx, -up, dz);
    Sprite::set_fade(p, 128, -2, 12);
    p->velocity[1] = random_between(0, 4);
    spell_set_scales(p, random_between(4096, 8192));
    p->depth_bias = 3;
  }
}

// The game effect: the target gains 0x4000, or shows the no-effect sprite when it already had it.
void bless_apply(SpellCast* cast) {
  Unit* t = cast->target;
  if (unit_is_out(t)) return;
  if ((t->timed_status & kBlessBit) != 0) {
    t->spawn_rising_sprite(0);
    play_battle_se(11, nullptr);
  } else {
    unit_spawn_status_sprite(t);
    t->timed_status |= kBlessBit;
    play_battle_se(10, nullptr);
  }
}

}  // namespace

void draw_floor_square(BObj* object, std::int32_t frame, const Unit* unit, std::int32_t angle, std::int32_t radius,
                       std::int32_t bias, std::int32_t n) {
  const FrameRect rect = spell_measure_frame(*object, static_cast<std::uint16_t>(frame));
  const std::uint32_t colour = unit_quad_colour_word(object, rect.tpage);
  const std::int32_t tilt = std::max(0, wrap_mul(battle_sin(view_globals().view_angles.x), 16));
  const std::int32_t h = (unit->floor_below() - runtime::from_whole(runtime::Whole{16}) - runtime::Fx12{tilt}).raw;
  std::array<Vec4, 4> corners{};
  constexpr std::array<std::int32_t, 4> kTurns{0, 1024, 3072, 2048};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const std::int32_t a = angle12(angle + kTurns[i]);
    corners[i] = {wrap_add(unit->x, wrap_mul(radius, battle_cos(a))), h,
                  wrap_add(unit->z, wrap_mul(radius, battle_sin(a))), 0};
  }
  draw_effect_mesh({rect.u0, rect.v0, rect.u1, rect.v1}, corners, static_cast<std::uint16_t>(rect.palette),
                   static_cast<std::uint16_t>(rect.tpage), bias, colour, n);
}

void anti_ring_step(Shot* shot) {
  draw_floor_square(shot, 6, shot->target, shot->work0, 800, 15, 3);
  if (spell_battle_held()) return;
  shot->work0 = angle12(shot->work0 + 20 * battle_ticks());
  shot->work1 += battle_ticks();
  if (shot->work1 > 150) {
    shot->tint_kind = 2;
    set_tint_level(*shot, (182 - shot->work1) * 4);
  }
  if (shot->work1 > 180) shot_release(shot);
}

void neutral_spark_step(Shot* shot) {
  const Unit* u = shot->target;
  spell_set_scales(shot, 8192);
  shot->anim = 0;
  const std::int32_t r = 6 * u->half_width;
  shot->x = wrap_add(u->x, wrap_mul(r, battle_cos(shot->work0)));
  shot->z = wrap_add(u->z, wrap_mul(r, battle_sin(shot->work0)));
  if (!spell_shot_frame_begin(shot)) return;
  shot->y = wrap_sub(shot->y, 4 * kFx12One * battle_ticks());
  shot->work0 = angle12(shot->work0 + 20 * battle_ticks());
  shot->work1 += battle_ticks();
  if (shot->work1 <= 80) return;
  if (Sprite* s = sprite_spawn_simple(shot, shot->anim + 1); s != nullptr) {
    Sprite::set_position(s, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
    s->depth_bias = 2;
    Sprite::set_fade(s, 128, -4, 0);
    s->blend = 130;
  }
  shot_release(shot);
}

void bless_ring_step(Shot* shot) {
  shot->depth_bias = 3;
  shot->anim = 4;
  sprite_offset_x() = 32;
  sprite_offset_y() = 32;
  const bool moves = spell_shot_frame_begin(shot);
  sprite_offset_x() = 0;
  sprite_offset_y() = 0;
  if (!moves) return;
  shot->scale_x += 56 * battle_ticks();
  shot->scale_y += 56 * battle_ticks();
  shot->work0 += battle_ticks();
  if (shot->work0 > 80) shot_release(shot);
}

void anti(SpellCast* cast) {
  // A cast reaches its handler only with a caster and a target (start_spell_cast gives none otherwise).
  assert(cast->caster != nullptr && cast->target != nullptr);
  if (cast->phase >= 2 && cast->phase <= 4 && cast->count_a > 0) {
    draw_floor_square(&cast->anchor, 7, cast->caster, cast->count_d, 1536, 7, 8);
    if (!spell_battle_held()) cast->count_d = angle12(cast->count_d - 2 * battle_ticks());
  }
  if (spell_handler_holds(cast) || cast->phase > 6) return;
  Unit* caster = cast->caster;
  Unit* target = cast->target;
  switch (cast->phase) {
    case 0:
      cast->count_f = runtime::rng_below(2) == 1 ? 2730 : 3413;
      spell_filter_begin(cast, caster->is_enemy ^ 1);
      spell_set_scene_tint(cast, 48, 48, 48);
      if (spell_owns_camera(cast)) spell_camera_orbit_xyz(spell_xyz(caster), cast->count_f, 341, 3072, 18);
      spell_next_phase(cast, 20);
      break;
    case 1:
      if (cast->data_commands != nullptr) break;
      cast->anchor.tint_kind = 2;
      set_tint_level(cast->anchor, 0);
      cast->phase = 2;
      sound_from(50, target);
      sound_from(50, target);
      sound_from(36, target);
      break;
    case 2:
      cast->count_a += 2 * battle_ticks();
      if (cast->count_a <= 127) {
        set_tint_level(cast->anchor, cast->count_a);
        break;
      }
      sound_from(52, target);
      sound_fading(45, caster, 90, 0, 0);
      sound_fading(68, caster, 90, 180, 0);
      cast->phase = 3;
      cast->count_a = 128;
      anti_raise_rings(cast);
      if (spell_owns_camera(cast)) spell_camera_orbit_xyz(spell_xyz(caster), cast->count_f, 170, 2560, 90);
      set_tint_level(cast->anchor, 128);
      break;
    case 3: {
      cast->count_b += battle_ticks();
      const bool ending = cast->count_b > 120;
      if (ending) {
        cast->phase = 4;
        sound_from(33, caster);
        sound_from(42, caster);
        anti_look_at_ally(cast);
      }
      anti_sparks(cast, ending);
      break;
    }
    case 4:
      anti_motes(cast);
      set_tint_level(cast->anchor, cast->count_a);
      if (cast->count_a - battle_ticks() > 0) {
        cast->count_a -= battle_ticks();
        break;
      }
      cast->phase = 5;
      cast->count_a = 0;
      anti_apply(cast);
      spell_set_scene_tint(cast, 128, 128, 128);
      spell_filter_end(cast);
      break;
    case 5:
      if (spell_effects_done(cast)) cast->phase = 6;
      break;
    default:
      cast->done = 1;
      cast->phase = 7;
      break;
  }
}

void neutral(SpellCast* cast) {
  // A cast reaches its handler only with a caster and a target (start_spell_cast gives none otherwise).
  assert(cast->caster != nullptr && cast->target != nullptr);
  if (spell_handler_holds(cast) || cast->phase > 4) return;
  Unit* target = cast->target;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 48, 48, 48);
      if (spell_owns_camera(cast))
        spell_camera_orbit_xyz(spell_xyz(target), runtime::rng_below(2) == 1 ? 2844 : 3299, 341, 2560, 20);
      spell_next_phase(cast, 30);
      break;
    case 1:
      if (cast->data_commands != nullptr) break;
      cast->phase = 2;
      spell_camera_orbit_xyz(spell_xyz(target), 3072, 170, 2048, 120);
      sound_from(33, target);
      sound_from(52, target);
      sound_fading(59, target, 60, 80, 180);
      neutral_rings(cast);
      break;
    case 2:
      neutral_spawn_spark(cast);
      cast->count_b += battle_ticks();
      if (cast->count_b > 60) cast->phase = 3;
      break;
    case 3:
      cast->count_a += battle_ticks();
      if (cast->count_a > 7) {
        cast->count_a -= 8;
        neutral_motes(cast);
      }
      cast->count_c += battle_ticks();
      if (cast->count_c >= 61) {
        sound_from(34, target);
        sound_from(40, target);
        sound_from(48, target);
        play_battle_se(10, nullptr);
        cast->phase = 4;
        neutral_apply(cast);
        neutral_burst(cast);
        spell_set_scene_tint(cast, 128, 128, 128);
      }
      break;
    default:
      if (spell_effects_done(cast)) {
        cast->done = 1;
        cast->phase = 5;
      }
      break;
  }
}

void bless(SpellCast* cast) {
  // A cast reaches its handler only with a caster and a target (start_spell_cast gives none otherwise).
  assert(cast->caster != nullptr && cast->target != nullptr);
  if (spell_handler_holds(cast) || cast->phase > 6) return;
  Unit* target = cast->target;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 56, 64, 72);
      if (spell_owns_camera(cast)) spell_camera_orbit_xyz(spell_xyz(target), 3072, 398, 2400, 20);
      spell_next_phase(cast, 30);
      break;
    case 1:
      if (cast->data_commands != nullptr) break;
      cast->phase = 2;
      spell_camera_orbit_xyz(spell_xyz(target), 3072, 147, 2048, 180);
      sound_fading(46, target, 90, 180, 120);
      break;
    case 2:
      bless_floor_mote(cast);
      cast->count_a += battle_ticks();
      if (cast->count_a <= 30) break;
      cast->count_c += battle_ticks();
      if (cast->count_c > 11) {
        cast->count_c -= 12;
        bless_spawn_ring(cast);
      }
      if (cast->count_a > 90) {
        cast->phase = 3;
        sound_from(52, target);
        sound_from(33, target);
        sound_from(34, target);
      }
      break;
    case 3:
      bless_rising_motes(cast);
      cast->count_b += battle_ticks();
      if (cast->count_b > 60) cast->phase = 4;
      break;
    case 4:
      bless_apply(cast);
      cast->phase = 5;
      spell_set_scene_tint(cast, 128, 128, 128);
      [[fallthrough]];
    case 5:
      if (spell_effects_done(cast)) cast->phase = 6;
      break;
    default:
      cast->done = 1;
      cast->phase = 7;
      break;
  }
}

}  // namespace kv::game::battle::spell_handlers
