// Spell handler black_saber: dark spikes spin up around the caster's head while energy gathers there; two dark
// ribbons then stretch from the caster through the target and beyond, and a flat dark blade flies from the
// caster along them, hitting each unit of the tested side it touches once. In clash role 3 the blade turns back
// at the meeting point toward the caster.
#include "game/battle/spells/handlers/handlers_black_saber.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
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

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// live_blade compares a remembered shot's kind with this value, together with its callback, before
// the shot is used again.
constexpr std::uint16_t kCallbackShotKind = 33;
constexpr std::int32_t kBlackSaberSpeed = 40;
// Ticks a spike burns at full colour. Its counter then runs on below zero for another 64 ticks,
// during which black_saber_spike_step dims it.
constexpr std::int32_t kSpikeLife = 120;
constexpr std::int32_t kSpikeTurn = 11;
constexpr std::int32_t kBladeFade = 32;

// The cast -> its blade (not owned; null when the blade could not be spawned).
CastStateMap<Shot*> black_saber_blades;

// Up is negative y. Positions are world units x 4096, so height * 16384 is four units per height
// step: a height of 50 puts the point 200 units above the unit's position.
Vec4 head_top(const Unit* unit) {
  return {unit->x, wrap_sub(unit->y, wrap_mul(unit->height, 16384)), unit->z, 0};
}

// The blade's work words (the landed Shot has no hit mask of its own: the free work word e keeps it; shot_spawn_33
// clears it).
std::int32_t& blade_strength(Shot* s) { return s->work0; }
std::int32_t& blade_turn_word(Shot* s) { return s->work1; }
// The side whose units blade_hits tests, fixed when the blade is spawned.
std::int32_t& blade_side(Shot* s) { return s->work2; }
// Zero while the blade flies at full strength. Any other value is the running fade count, which
// also stops hit tests and camera tracking.
std::int32_t& blade_fade(Shot* s) { return s->work3; }
// One bit per unit slot already hit, so slot 3 is bit 8. It lives as long as the shot does, which
// keeps a slow pass through a unit from hitting it on every step.
std::int32_t& blade_hit_mask(Shot* s) { return s->work4; }
// The power as the blade keeps it in its 16-bit param word.
std::int32_t blade_power(const Shot* s) { return static_cast<std::int16_t>(s->aux); }

// One dark ribbon pair from the caster's head line to the target's and beyond it, drawn with the anchor's
// frame 2 at brightness count_c.
void draw_ribbons(SpellCast* cast) {
  const Unit* c = cast->caster;
  const Unit* t = cast->target;
  BObj& anchor = cast->anchor;
  anchor.tint_kind = 2;
  // count_c is held within 0..128 by black_saber, so the narrowing to a byte loses nothing.
  anchor.tint[0] = static_cast<std::uint8_t>(cast->count_c);
  const FrameRect rect = spell_measure_frame(anchor, 2);
  const std::uint32_t page = rect.tpage | kSemiTransparent;
  const std::uint32_t colour = unit_quad_colour_word(&anchor, page);

  const std::int32_t lift = 80 * kFx12One;
  // The line runs two units per height step above each unit's position, half of what head_top
  // uses, plus the fixed 80-unit lift.
  const Vec4 pc = {c->x, wrap_sub(wrap_sub(c->y, wrap_mul(c->height, 8192)), lift), c->z, 0};
  const Vec4 pt = {t->x, wrap_sub(wrap_sub(t->y, wrap_mul(t->height, 8192)), lift), t->z, 0};
  Vec4 pb{};
  // Mirrors the caster's point through the target's, so the second stretch is as long as the
  // first. With the caster at x 100 and the target at x 300, the far end is at x 500.
  for (std::size_t i = 0; i < 3; ++i) pb[i] = wrap_sub(wrap_mul(pt[i], 2), pc[i]);

  // A full turn is 4096, so adding 1024 gives the floor direction at right angles to the line from
  // caster to target. The ribbons are widened along it.
  const std::int32_t a = battle_atan2(wrap_sub(t->z, c->z), wrap_sub(t->x, c->x)) + 1024;
  const std::int32_t cs = battle_cos(a);
  const std::int32_t sn = battle_sin(a);
  // len is in whole units and the cosine is scaled by 4096, so their product is already a position
  // offset and needs no shift.
  const auto shifted = [](const Vec4& p, std::int32_t k, std::int32_t len, std::int32_t cs, std::int32_t sn) {
    return Vec4{wrap_add(p[0], k * len * cs), p[1], wrap_add(p[2], k * len * sn), 0};
  };
  const EffectTexRect tex = {rect.u0, rect.v0, rect.u1, rect.v1};
  // k picks the side of the centre line. Each ribbon covers 250 to 700 units out, which leaves a
  // 500-unit lane between the two for the blade.
  for (const std::int32_t k : {1, -1}) {
    const std::array<Vec4, 4> quad1 = {shifted(pt, k, 250, cs, sn), shifted(pt, k, 700, cs, sn),
                                       shifted(pc, k, 250, cs, sn), shifted(pc, k, 700, cs, sn)};
    draw_effect_mesh(tex, quad1, static_cast<std::uint16_t>(rect.palette), static_cast<std::uint16_t>(page), 0,
                     colour, 8);
    const std::array<Vec4, 4> quad2 = {shifted(pb, k, 250, cs, sn), shifted(pb, k, 700, cs, sn),
                                       shifted(pt, k, 250, cs, sn), shifted(pt, k, 700, cs, sn)};
    draw_effect_mesh(tex, quad2, static_cast<std::uint16_t>(rect.palette), static_cast<std::uint16_t>(page), 0,
                     colour, 8);
  }
}

void spawn_spikes(SpellCast* cast) {
  // Power may be negative. The division truncates toward zero, so -159 gives -7 + 8 = 1 spike and
  // -160 gives none, which is why black_saber calls this only from -159 up. The cap of 16 is
  // reached at power 160.
  const std::int32_t count = std::min(cast->power / 20 + 8, 16);
  const Vec4 top = head_top(cast->caster);
  for (std::int32_t i = 0; i < count; ++i) {
    Shot* spike = shot_spawn_33(&spell_handlers::black_saber_spike_step);
    if (spike == nullptr) continue;
    spike->x = top[0];
    spike->y = top[1];
    spike->z = top[2];
    // work0 and work1 are the spike's two sphere angles; param0 and param2 turn them in opposite
    // senses. work2 is the radius it grows to, work3 its colour and aux2 its remaining life.
    spike->work0 = static_cast<std::int32_t>(runtime::rng_below(4096));
    spike->work1 = random_between(-1024, 1024);
    spike->param0 = kSpikeTurn;
    spike->work2 = random_between(300, 400);
    spike->param2 = -kSpikeTurn;
    spike->work3 = 0xC0FFFF;
    spike->aux2 = kSpikeLife;
    // Shared so that the cast's drain waits for the spikes too.
    cast->anchor.share_sprite_set(spike);
  }
}

Shot* spawn_blade(SpellCast* cast) {
  Shot* blade = shot_spawn_33(&spell_handlers::black_saber_blade_step);
  if (blade == nullptr) return nullptr;
  Unit* c = cast->caster;
  Unit* t = cast->target;
  // Set only once a blade exists. If the spawn failed, phase 3 skips the camera tracking and just
  // waits for the remaining effects to drain.
  cast->count_h = 1;
  black_saber_blades.get(cast) = blade;
  const Vec4 from = spell_body_centre(c);
  blade->x = from[0];
  blade->y = from[1];
  blade->z = from[2];
  Vec4 point = spell_body_centre(t);
  // In a clash this replaces the target's centre with the meeting point and returns the role,
  // which later decides how the blade ends in black_saber_blade_step.
  const std::int32_t role = spell_aim_point(cast, point);
  if (role == 0) point = spell_body_centre(t);
  blade->param0 = point[0];
  blade->param1 = point[1];
  blade->param2 = point[2];
  std::int32_t side = spell_unit_side(c);
  // With combo 3 the blade tests the opposite side from the one it would otherwise test.
  if (cast->combo == 3) side ^= 1;
  blade_side(blade) = side;
  // Combo 4 adds the strength of the cast in the other slot. black_saber recomputes cast->strength
  // on every call, so the sum lasts only in the copy the blade takes below.
  if (cast->combo == 4) {
    const SpellCast* partner = spell_cast_in_slot(cast->slot == 0 ? 1 : 0);
    if (partner != nullptr) cast->strength = wrap_add(cast->strength, partner->strength);
  }
  // Sharing the anchor's sprite data makes spell_effects_done count the blade, so phase 3 cannot
  // end while it is in flight.
  cast->anchor.share_sprite_set(blade);
  Vec4 d{};
  direction_unit(d, spell_position_of(c), point);
  for (std::size_t i = 0; i < 3; ++i) blade->velocity[i] = wrap_mul(kBlackSaberSpeed, d[i]);
  // For the blade aux2 holds the clash role, 0 outside a clash; for the spikes the same field is
  // the life counter.
  blade->aux2 = static_cast<std::int16_t>(role);
  blade_strength(blade) = cast->strength;
  blade->owner = c;
  blade->target = t;
  // Negative power survives the unsigned field because blade_power sign-extends it: -159 is stored
  // as 0xFF61 and reads back as -159.
  blade->aux = static_cast<std::uint16_t>(cast->power);
  return blade;
}

// The blade still flying for this cast (its pool slot may have been freed and taken by another shot).
Shot* live_blade(Shot* blade) {
  // The pool can reuse a released shot's slot, so the remembered pointer alone proves nothing.
  // Kind and callback must both still match a blade.
  if (blade == nullptr) return nullptr;
  if (blade->kind != kCallbackShotKind || blade->callback != &spell_handlers::black_saber_blade_step) return nullptr;
  return blade;
}

void blade_hits(Shot* blade) {
  blade->set_box_around(200, 200, 200);
  std::array<Unit*, 8> units{};
  std::array<Vec4, 8> points{};
  const std::int32_t n = blade->overlap_units(units.data(), points.data(), blade_side(blade));
  std::array<Unit*, 8> fresh{};
  std::array<Vec4, 8> fresh_points{};
  std::int32_t count = 0;
  // Packs the units not yet hit, with their contact points, to the front of the fresh arrays. The
  // bound of 8 matches the array sizes.
  for (std::int32_t i = 0; i < n && i < 8; ++i) {
    Unit* u = units[static_cast<std::size_t>(i)];
    const auto bit = static_cast<std::int32_t>(1u << (u->slot & 31u));
    if ((blade_hit_mask(blade) & bit) != 0) continue;
    blade_hit_mask(blade) |= bit;
    fresh[static_cast<std::size_t>(count)] = u;
    fresh_points[static_cast<std::size_t>(count)] = points[static_cast<std::size_t>(i)];
    ++count;
  }
  // Units already hit keep overlapping on later steps. Leaving here keeps the shake and the
  // sprites from repeating along with the hit.
  if (count == 0) return;
  blade->resolve_hits(count, fresh.data(), fresh_points.data(), blade_strength(blade), 75, 256, false, 16);
  screen_shake(3, 4, 4, 4, 12);

  // Only the first newly hit unit gets the impact sprites, even when several are struck in the
  // same step.
  const Unit* u = fresh[0];
  const std::int32_t power = blade_power(blade);
  const std::int32_t k = std::min(power / 30 + 4, 8);
  const std::int32_t w = u->half_width;
  const std::int32_t h = u->height;
  const std::int32_t dp = u->half_depth;
  // The bound is where k drops to nothing: -119 / 30 is -3, so k is 1, while -120 gives 0.
  if (power >= -119) {
    for (std::int32_t i = 0; i < k; ++i) {
      Sprite* s = sprite_spawn_sub(blade, 2, 1);
      if (s == nullptr) continue;
      const std::int32_t x = wrap_add(u->x, wrap_mul(random_between(-2 * w, 2 * w), kFx12One));
      // 48 to 160 units above the unit's position; the z offset of 0x4000 below is 4 units.
      const std::int32_t y = wrap_sub(u->y, random_between(0x30000, 0xA0000));
      Sprite::set_position(s, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{wrap_sub(u->z, 0x4000)});
      s->scale_x = s->scale_y = 0x2000;
      s->depth_bias = 2;
    }
  }
  // The second burst has its own bound because of the extra 8: at -239 k is -3 and 2 sprites
  // remain, at -240 the count is 0.
  if (power >= -239) {
    for (std::int32_t i = 0; i < 2 * k + 8; ++i) {
      Sprite* s = sprite_spawn_simple(blade, 4 + static_cast<std::int32_t>(runtime::rng_below(14)));
      if (s == nullptr) continue;
      const std::int32_t dx = random_between(-3 * w * 0x4000, 3 * w * 0x4000);
      const std::int32_t dy = random_between(-10 * h * 0x1000, h * 0x1000);
      const std::int32_t dz = random_between(-3 * dp * 0x4000, 3 * dp * 0x4000);
      Sprite::set_position(s, runtime::Fx12{wrap_add(u->x, dx)}, runtime::Fx12{wrap_add(u->y, dy)},
                           runtime::Fx12{wrap_add(u->z, dz)});
      Sprite::set_fade(s, 128, -2, 16);
      // Spreads the sprites' appearance over 0 to 29 instead of showing the whole burst at once.
      s->half_depth = static_cast<std::int16_t>(runtime::rng_below(30));  // start delay
      s->depth_bias = 3;
      s->scale_x = s->scale_y = random_between(0x2000, 0x4000);
    }
  }
}

}  // namespace

namespace spell_handlers {

void black_saber_blade_step(Shot* blade) {
  const BattleGlobals& g = battle_globals();
  const std::int32_t ticks = g.ticks;
  // The byte cast wraps the negative product into a falling grey level: a fade count of 3 gives
  // -134, stored as 122, and 32 gives -192, stored as 64. That continues down from the neutral
  // 128.
  if (blade_fade(blade) != 0) {
    blade->tint_kind = 2;
    blade->tint[0] = static_cast<std::uint8_t>((-64 - blade_fade(blade)) * 2);
  }

  // A flat quad along the heading, sized from the frame's texture rectangle.
  const FrameRect rect = spell_measure_frame(*blade, 0, g.flags & 0x0Cu);
  const std::int32_t w2 = 2 * (rect.u1 - rect.u0);
  const std::int32_t h2 = 2 * (rect.v1 - rect.v0);
  const std::int32_t a = battle_atan2(blade->velocity[2], blade->velocity[0]);
  const std::int32_t cs = battle_cos(a);
  const std::int32_t sn = battle_sin(a);
  // (2W e + 2H p) and (2H e - 2W p) with e = (cos, sin), p = (-sin, cos), as 1.12 offsets.
  const std::int32_t ux = w2 * cs - h2 * sn;
  const std::int32_t uz = w2 * sn + h2 * cs;
  const std::int32_t vx = h2 * cs + w2 * sn;
  const std::int32_t vz = h2 * sn - w2 * cs;
  const std::int32_t bx = blade->x;
  const std::int32_t by = blade->y;
  const std::int32_t bz = blade->z;
  // All corners share the blade's y, so the quad lies flat. The two offsets are equally long and
  // at right angles, which makes it a square; for a frame with W = H its first two corners form
  // the edge facing the heading.
  const std::array<Vec4, 4> corners = {Vec4{wrap_add(bx, ux), by, wrap_add(bz, uz), 0},
                                       Vec4{wrap_add(bx, vx), by, wrap_add(bz, vz), 0},
                                       Vec4{wrap_sub(bx, vx), by, wrap_sub(bz, vz), 0},
                                       Vec4{wrap_sub(bx, ux), by, wrap_sub(bz, uz), 0}};
  const std::uint32_t colour =
      blade->tint_kind != 0 ? 0x2C000000u | (blade->tint[0] * 0x010101u) : 0x2C808080u;
  draw_effect_mesh({rect.u0, rect.v0, rect.u1, rect.v1}, corners, static_cast<std::uint16_t>(rect.palette),
                   static_cast<std::uint16_t>(rect.tpage | kSemiTransparent), 0, colour, 2);

  // The quad is drawn before this test, so a held battle still shows the blade but neither moves
  // nor ages it.
  if (spell_battle_held()) return;

  const psyq::LongVector aim = {blade->param0, blade->param1, blade->param2};
  // Measuring the distance to the aim before and after the move detects the pass: once it grows,
  // the nearest point is behind. An exact hit on the aim is never needed, which matters as the
  // blade moves in large steps.
  const std::int32_t d0 = point_distance({blade->x, blade->y, blade->z}, aim).raw;
  blade->move_by(blade->velocity);
  const std::int32_t d1 = point_distance({blade->x, blade->y, blade->z}, aim).raw;

  if (blade_fade(blade) == 0 && d0 < d1) {
    // Role 3 reverses here. Clearing the role lets this happen only once, and from then on the
    // blade follows the path of one outside a clash.
    if (blade->aux2 == 3) {
      // The turn at the meeting point, back toward the caster.
      blade_turn_word(blade) = 0;
      blade->aux2 = 0;
      Vec4 u{};
      if (blade->owner != nullptr) direction_unit(u, spell_position_of(blade), spell_position_of(blade->owner));
      blade->velocity = {wrap_mul(kBlackSaberSpeed, u[0]), u[1], u[2]};
      if (held_fix_enabled("S5")) {
        blade->velocity[1] = kBlackSaberSpeed * u[1];
        blade->velocity[2] = kBlackSaberSpeed * u[2];
      }
      return;
    }
    // In roles 1 and 2 the blade vanishes at the meeting point. It made no hit tests on the way
    // either, since the last line of this function admits only 0 and 3.
    if (blade->aux2 == 1 || blade->aux2 == 2) {
      shot_release(blade);
      return;
    }
    blade_fade(blade) = 1;
  }
  // A fading blade still moves, but this return keeps it from hitting anything.
  if (blade_fade(blade) != 0) {
    blade_fade(blade) += ticks;
    if (blade_fade(blade) > kBladeFade) shot_release(blade);
    return;
  }
  if (blade->aux2 == 0 || blade->aux2 == 3) blade_hits(blade);
}

void black_saber_spike_step(Shot* spike) {
  const BattleGlobals& g = battle_globals();
  psyq::LongVector origin{};
  psyq::LongVector angles{};
  // Unit scale with zero origin and angles, so the vertices below can be given directly as whole
  // world units.
  set_model_transform(origin, angles, {kFx12One, kFx12One, kFx12One});
  const std::int32_t radius = spike->param1;

  std::array<EffectVertex, 3> vertices{};
  // Two outer corners 56 angle steps apart on the sphere and a third at its centre make a thin
  // spike pointing in to the caster's head.
  for (std::size_t i = 0; i < 2; ++i) {
    const std::int32_t j = i == 0 ? 0 : 56;
    const std::int32_t e = spike->work0 + j;
    const std::int32_t f = spike->work1 + j;
    const Vec4 p = spell_sphere_point(spell_position_of(spike), e, f, radius);
    vertices[i] = {static_cast<std::int16_t>(p[0] >> 12), static_cast<std::int16_t>(p[1] >> 12),
                   static_cast<std::int16_t>(p[2] >> 12), 0};
  }
  vertices[2] = {static_cast<std::int16_t>(spike->x >> 12), static_cast<std::int16_t>(spike->y >> 12),
                 static_cast<std::int16_t>(spike->z >> 12), 0};
  const std::int32_t life = spike->aux2;
  const auto tip = static_cast<std::uint32_t>(spike->work3);
  // Once life is below zero the factor falls from 252 at -1 to 0 at -64, and the inner corner
  // keeps half of the outer one's factor. The release below -64 means no negative factor is ever
  // drawn.
  const std::uint32_t outer = game::scale_colour(tip, life < 0 ? (life + 64) * 4 : 256) | 0x32000000u;
  const std::uint32_t inner = game::scale_colour(tip, life < 0 ? (life + 64) * 2 : 128);
  draw_effect_triangle(vertices, {outer, outer, inner}, true);

  if (spell_battle_held()) return;
  const std::int32_t ticks = g.ticks;
  spike->work0 = (spike->work0 + ticks * spike->param0) & 0xFFF;
  spike->aux2 = static_cast<std::int16_t>(spike->aux2 - ticks);
  spike->work1 = (spike->work1 + ticks * spike->param2) & 0xFFF;
  // The spike lengthens by 32 units per tick until it reaches its own limit of 300 to 400, so it
  // is full size after about 13 ticks when starting from zero.
  spike->param1 = std::min(spike->work2, radius + 32 * ticks);
  if (spike->aux2 < -64) shot_release(spike);
}

void black_saber(SpellCast* cast) {
  Unit* c = cast->caster;
  Unit* t = cast->target;
  // Without both units there is nothing to aim or draw, so the cast is marked done at once.
  if (c == nullptr || t == nullptr) {
    cast->done = 1;
    return;
  }
  cast->aim_point = spell_body_centre(t);
  cast->strength = spell_unit_magic(c) / 2 + cast->power / 4 + 500;
  // Drawn ahead of the pause and wait tests, since the ribbons are redrawn by each call and would
  // vanish from the screen whenever the handler returned early.
  if (cast->phase > 1) draw_ribbons(cast);

  const BattleGlobals& g = battle_globals();
  if ((g.flags & kFlagPaused) != 0) return;
  // Brightness moves by 2 per tick, 64 ticks from 0 to 128. It is updated before wait_step so that
  // the ribbons go on dimming during the 30-frame wait set in phase 4.
  if (cast->phase == 2 || cast->phase == 3) {
    cast->count_c = std::min(cast->count_c + 2 * g.ticks, 128);
  } else if (cast->phase > 3) {
    cast->count_c = std::max(cast->count_c - 2 * g.ticks, 0);
  }
  if (cast->wait_step()) return;
  if (cast->phase > 5) return;

  const bool camera_owner = spell_owns_camera(cast);
  Camera* camera = g.camera;
  switch (cast->phase) {
    case 0: {
      spell_filter_begin(cast, spell_unit_side(c));
      spell_set_scene_tint(cast, 48, 48, 48);
      if (camera_owner && camera != nullptr) {
        camera->clear_mode();
        // This angle points from the target to the caster. Adding 2048, half a turn, gives the
        // opposite side, and the second call's 1024 a quarter turn.
        const std::int32_t b = battle_atan2(wrap_sub(c->z, t->z), wrap_sub(c->x, t->x));
        const std::int32_t distance = point_distance({c->x, c->y, c->z}, {t->x, t->y, t->z}).raw;
        spell_camera_orbit(spell_position_of(t), b + 2048, 113, (distance >> 12) + 2048, 0);
        spell_camera_orbit(spell_position_of(t), b + 1024, 227, 1024, 30);
      }
      if (cast->power >= -159) spawn_spikes(cast);
      cast->phase = 1;
      play_battle_se(38, nullptr);
      break;
    }
    case 1: {
      cast->count_a += g.ticks;
      // The charge lasts just over 120 ticks. The rest of this case still runs on that last call;
      // the blade appears on the next one.
      if (cast->count_a > 120) {
        cast->phase = 2;
        particle_spawn_3(head_top(c), 16, 64, 64, 30, 0x402080, 0x8040FF, 0, 0);
      }
      // count_b is a latch that lets the camera turn to the caster once, after 30 ticks.
      if (cast->count_a > 30 && cast->count_b == 0) {
        cast->count_b = 1;
        if (camera_owner)
          spell_camera_orbit(spell_position_of(c), battle_atan2(wrap_sub(c->z, t->z), wrap_sub(c->x, t->x)), 341, 2048,
                             30);
      }
      Vec4 from{};
      const Vec4 top = head_top(c);
      // One particle per call, not per tick, starting at a random point around the head and given
      // the head as its second point.
      random_point_near(from, top, runtime::Whole{800});
      particle_spawn_1(from, top, 0x406060, 0xC0FFFF, 96, 0x6000, 0x1000);
      break;
    }
    case 2:
    case 3: {
      // Phase 2 lasts a single call and runs on into the phase 3 code. The blade must be spawned
      // before the spell_effects_done test below so that the test can see it.
      if (cast->phase == 2) {
        Shot* blade = spawn_blade(cast);
        play_battle_se(52, blade);
        cast->phase = 3;
      }
      if (cast->count_h == 1) {
        Shot* blade = live_blade(black_saber_blades.get(cast));
        if (blade != nullptr && camera_owner && blade_fade(blade) == 0) {
          // Negating both velocity parts gives the direction back along the blade's path, so the
          // orbit angle follows from behind it, and swings round if the blade turns.
          spell_camera_orbit(spell_position_of(blade), battle_atan2(-blade->velocity[2], -blade->velocity[0]), 341,
                             2048, 10);
        }
      }
      // Waits for the spikes as well as the blade, since both share the anchor's sprite data.
      if (spell_effects_done(cast)) cast->phase = 4;
      break;
    }
    case 4:
      spell_set_scene_tint(cast, 128, 128, 128);
      spell_filter_end(cast);
      spell_next_phase(cast, 30);
      break;
    default:  // 5
      if (camera_owner && camera != nullptr) camera->end_mode(camera->mode, 0, camera->focus);
      cast->phase = 6;
      cast->done = 1;
      // The map is keyed by the cast, so the entry is dropped here; a later cast at the same
      // address would otherwise find this blade.
      black_saber_blades.erase(cast);
      break;
  }
}

}  // namespace spell_handlers

}  // namespace kv::game::battle
