// Spell handlers spell40 and curse.
//
// spell40 sets the caster's own double (the cast's anchor, trailed by an afterimage) playing its animation; each
// attack frame of it is a strike with a shout and a blow, and after three strikes a storm of sparks and debris
// shakes the screen, the screen fades to black and every living enemy slot takes one hit. curse closes a ring of
// dark light around its target while cursed motes fall and bounce around it, then clears the target's whole status
// word. State outside the cast: spell40's afterimage per cast and each curse mote's afterimage, both in companion
// maps that the battle's start and end clear.
#include "game/battle/spells/handlers/handlers_spell40_curse.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstdlib>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_shorthand.h"
#include "game/title/window.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// ---- spell40 ----

CastCompanionMap<Afterimage> spell40_trails;

// Where the double strikes: 128 units ahead of the caster, twice its (raw) height up.
Vec4 strike_point(const Unit* caster) {
  return {caster->x_ahead(runtime::Whole{128}).raw, wrap_sub(caster->y, 2 * caster->height), caster->z, 0};
}

// The double and its floor shadow of half-size 4 x the larger footprint value + 32.
void spell40_draw_double(SpellCast* cast) {
  BObj& anchor = cast->anchor;
  anchor.project();
  anchor.draw_sprite(pause_bits());
  spell_draw_footprint_shadow(anchor);
}

void spell40_start_double(SpellCast* cast) {
  BObj& anchor = cast->anchor;
  const Unit* caster = cast->caster;
  anchor.anim = 0;
  anchor.x = caster->x;
  anchor.y = caster->y;
  anchor.z = caster->z;
  anchor.position_w = caster->position_w;
  anchor.facing = caster->facing;
  if (cast->power == 0) return;
  spell40_trails.bind(cast, afterimage_spawn(&anchor, 8, 0x507020, 1));
  cast->count_h = 1;
}

// A strike is counted once per attack frame of the double's animation.
void spell40_count_strike(SpellCast* cast) {
  if ((cast->anchor.box_valid & kAttackBoxBits) == 0) {
    cast->count_a = 0;
    return;
  }
  if (cast->count_a != 0) return;
  cast->count_a = 1;
  if (auto* member = dynamic_cast<PartyUnit*>(cast->caster); member != nullptr) member->random_voice();
  play_battle_se(52, cast->caster);
  ++cast->count_b;
}

// The storm's start: the camera pulls back, twenty sparks burst from the strike point.
void spell40_begin_storm(SpellCast* cast, const Vec4& strike) {
  cast->count_d = 1;
  spell_camera_orbit_xyz(spell_xyz(cast->caster), 3072, 455, 6000, 300, 256);
  for (int i = 0; i < 20; ++i) {
    Sprite* s = sprite_spawn(2, 0, &cast->anchor, nullptr);
    if (s == nullptr) continue;
    Sprite::set_position_v(s, strike);
    Sprite::set_fade(s, 128, -1, 60);
    s->angle = static_cast<std::int16_t>(runtime::rng_below(4096));
    s->spin = static_cast<std::int16_t>(random_between(-30, 30));
    s->depth_bias = 8;
    spell_set_scales(s, 2 * kFx12One);
  }
  play_battle_se(40, cast->caster);
  play_battle_se(41, cast->caster);
}

// One frame of the storm's debris: 4 x power + 4 sprites around the double, each shaking the screen.
void spell40_debris(SpellCast* cast) {
  if (cast->power < 0) return;
  const BObj& anchor = cast->anchor;
  const std::int32_t count = wrap_add(wrap_mul(4, cast->power), 4);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t kind = runtime::rng_below(2) == 0 ? 3 : 5;
    Sprite* s = sprite_spawn(kind, 1, &anchor, nullptr);
    if (s == nullptr) continue;
    const std::int32_t dx = random_between(-1800, 1800);
    const std::int32_t dy = random_between(-300, 1200);
    const std::int32_t dz = random_between(-1200, 1200);
    Sprite::set_position(s, runtime::Fx12{wrap_add(anchor.x, units(dx))}, runtime::Fx12{wrap_sub(anchor.y, units(dy))},
                         runtime::Fx12{wrap_add(anchor.z, units(dz))});
    spell_set_scales(s, random_between(8192, 32000));
    s->facing[0] = runtime::rng_below(2) == 0 ? -kFx12One : kFx12One;
    if ((runtime::rng_next() & 0x7FFF) < 3000) play_battle_se_at(80, {s->x, s->y, s->z});
    screen_shake(6, 6, 4, 4, 10);
  }
}

// Phase 2: strikes, the impact sprite, and once three strikes are in, the storm and the fade to black.
void spell40_strikes(SpellCast* cast) {
  const Vec4 strike = strike_point(cast->caster);
  spell40_count_strike(cast);
  if (cast->anchor.frame > 5 && cast->count_c == 0) {
    cast->count_c = 1;
    if (Sprite* s = sprite_spawn(4, 1, &cast->anchor, nullptr); s != nullptr) {
      Sprite::set_position_v(s, strike);
      s->depth_bias = 2;
    }
  }
  if (cast->count_b < 3) return;
  if (cast->count_d == 0) spell40_begin_storm(cast, strike);
  spell40_debris(cast);
  cast->count_e += battle_ticks();
  if (cast->count_e > 90 && cast->count_f == 0) {
    cast->count_f = 1;
    create_screen_fade(0, 32, -4, 30);
  }
  if (cast->count_e > 140) {
    ++cast->phase;
    spell_set_scene_tint(cast, 128, 128, 128);
  }
}

// Phase 4: one hit on every enemy slot that is not out, whichever side the caster is on.
void spell40_hit(SpellCast* cast) {
  std::array<Unit*, 8> list{};
  std::array<Vec4, 8> points{};
  std::int32_t n = 0;
  for (Unit* u : battle_globals().enemy_units) {
    if (u == nullptr || unit_is_out(u)) continue;
    list[static_cast<std::size_t>(n)] = u;
    points[static_cast<std::size_t>(n)] = {u->x, wrap_sub(u->y, 2 * u->height), u->z, 0};
    ++n;
  }
  if (n == 0) return;
  apply_damage(cast->caster, n, list.data(), points.data(), wrap_mul(wrap_add(cast->power, 3), 128),
               kPushAwayFromAttacker, 0);
  cast->caster->hit_stop = 0;  // the caster does not hold still after the blow
}

// ---- curse ----

ShotCompanionMap<Afterimage> curse_mote_trails;

void curse_draw_ring(const SpellCast* cast) {
  const Unit* t = cast->target;
  const std::int32_t level = 256 - cast->count_d;
  const std::int32_t radius = std::min(cast->count_c, 6 * t->half_width);
  draw_effect_ring({t->x, wrap_sub(t->y, units(1280)), t->z, 0}, {0, 16 * kFx12One, 0, 0},
                   scale_colour(0xC06050, level), scale_colour(0x403010, level), 1280, radius, radius, 8);
}

void curse_spawn_mote(SpellCast* cast) {
  Shot* mote = shot_spawn_33(curse_mote_step);
  if (mote == nullptr) return;
  curse_mote_trails.erase(mote);  // a pooled shot may carry the entry of an earlier mote
  play_battle_se(44, mote);
  Unit* t = cast->target;
  Vec4 at{};
  random_point_in_circle(at, Vec4{t->x, t->y, t->z, 0}, 4 * t->half_width);
  mote->x = at[0];
  mote->z = at[2];
  mote->y = wrap_sub(wrap_sub(t->y, 4 * t->half_width), units(random_between(320, 400)));
  mote->velocity[1] = 2 * kFx12One;
  mote->target = t;
  cast->anchor.share_sprite_set(mote);
}

// Phase 3's end: the target loses every status (a living target kept from acting gets its control back).
void curse_apply(SpellCast* cast) {
  Unit* t = cast->target;
  if (!unit_is_out(t) && (t->timed_status & kHeldStatus) != 0) t->on_revive();
  t->timed_status = 0;
  spell_set_scene_tint(cast, 128, 128, 128);
  play_battle_se(11, t);
}

}  // namespace

Afterimage* spell40_find_trail(const SpellCast* cast) {
  if (cast->count_h == 0) return nullptr;
  return spell40_trails.find(cast);
}

void spell40(SpellCast* cast) {
  // A cast reaches its handler only with a caster and a target (start_spell_cast gives none otherwise).
  assert(cast->caster != nullptr && cast->target != nullptr);
  if (cast->data_commands != nullptr) return;
  if (cast->phase == 2 || cast->phase == 3) spell40_draw_double(cast);
  if (Afterimage* trail = spell40_find_trail(cast); trail != nullptr) trail->capture_kind = 1;
  if (spell_handler_holds(cast) || cast->phase > 4) return;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 64, 64, 64);
      spell_camera_orbit_xyz(spell_xyz(cast->caster), 3072, 227, 2048, 25, 256);
      spell_next_phase(cast, 18);
      break;
    case 1:
      cast->phase = 2;
      spell40_start_double(cast);
      break;
    case 2:
      spell40_strikes(cast);
      break;
    case 3:
      if (spell_effects_done(cast)) ++cast->phase;
      if (spell40_find_trail(cast) != nullptr) {
        spell40_trails.erase(cast);  // stops the trail
        cast->count_h = 0;
      }
      break;
    default:
      spell40_hit(cast);
      ++cast->phase;
      cast->done = 1;
      spell40_trails.erase(cast);
      break;
  }
}

void curse(SpellCast* cast) {
  // A cast reaches its handler only with a caster and a target (start_spell_cast gives none otherwise).
  assert(cast->caster != nullptr && cast->target != nullptr);
  if (cast->phase >= 1 && cast->phase <= 6) curse_draw_ring(cast);
  if (spell_handler_holds(cast) || cast->phase > 5) return;
  Unit* target = cast->target;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 56, 64, 72);
      if (spell_owns_camera(cast)) spell_camera_orbit_xyz(spell_xyz(target), 3072, 341, 2048, 20, 128);
      spell_next_phase(cast, 30);
      break;
    case 1:
      if (cast->data_commands != nullptr) break;
      cast->phase = 2;
      spell_camera_orbit_xyz(spell_xyz(target), 3072, 147, 2048, 120, 128);
      break;
    case 2:
      cast->count_b += battle_ticks();
      cast->count_c += 4 * battle_ticks();
      if (cast->count_b > 90) cast->phase = 3;
      cast->count_a += battle_ticks();
      if (cast->count_a > 11) {
        cast->count_a -= 12;
        curse_spawn_mote(cast);
      }
      break;
    case 3:
      cast->count_d += 4 * battle_ticks();
      if (cast->count_d >= 256) {
        cast->phase = 4;
        curse_apply(cast);
      }
      break;
    case 4:
      if (spell_effects_done(cast)) cast->phase = 5;
      break;
    default:
      cast->done = 1;
      cast->phase = 6;
      break;
  }
}

void curse_mote_step(Shot* shot) {
  shot->anim = 1;
  shot->depth_bias = 2;
  if (!spell_shot_frame_begin(shot)) return;
  if (curse_mote_trails.find(shot) == nullptr) curse_mote_trails.bind(shot, afterimage_spawn(shot, 3, 0x400050, 2));
  shot->move_by(shot->velocity);
  shot->velocity[1] = wrap_add(shot->velocity[1], wrap_mul(battle_ticks(), kFx12One));
  const std::int32_t floor = shot->floor_below().raw;
  if (shot->y < floor) return;
  shot->y = floor;
  if (shot->velocity[0] == 0) shot->velocity[0] = random_between(-0x8000, 0x8000);
  const std::int32_t landing = shot->velocity[1];
  shot->velocity[1] = -landing / 2;
  if (landing > 65537) {
    play_battle_se(83, shot);
    return;
  }
  // A slow landing: the mote bursts.
  for (int i = 0; i < 4; ++i) {
    Sprite* s = sprite_spawn_simple(shot, 1);
    if (s == nullptr) continue;
    Vec4 at{};
    random_point_near(at, Vec4{shot->x, wrap_sub(shot->y, units(64)), shot->z, 0}, runtime::Whole{128});
    Sprite::set_position_v(s, at);
    Sprite::set_fade(s, 128, -2, 8);
    s->depth_bias = 3;
    spell_set_scales(s, random_between(4096, 8192));
  }
  play_battle_se(49, shot);
  curse_mote_trails.erase(shot);
  shot_release(shot);
}

}  // namespace kv::game::battle::spell_handlers
