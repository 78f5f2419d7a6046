// Spell handlers press and sonic_saber.
//
// press: a heavy block appears high over the target, falls with growing speed and lands on it (on top of a
// large unit, on the floor at a clash point); the landing shakes the screen, raises dust and leaves a ring of
// images turning around the unit, and the cast then hits its single target. sonic_saber: light streaks swirl
// around the caster while sparks gather on it, two bright bands open along the line through the target, and a
// blade of light flies from the caster through the target, hitting every unit of the opposing side it touches
// once.
#include "game/battle/spells/handlers/handlers_press_sonic_saber.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/particles.h"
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
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
// Either flag stops movement and timers. The step functions draw first and test this afterwards,
// so effects stay visible while the battle is held.
constexpr std::uint8_t kHeld = kFlagPaused | kFlagFrozen;
constexpr std::int32_t kBladeSpeed = 40;

// press: the cast -> its block, and the block -> its cast (the landing signal's way back).
CastStateMap<Shot*> press_blocks;
// Keyed by a pool slot that can be reused, so the block's step erases its entry just before it
// releases the shot.
ShotParamMap<SpellCast*> press_block_casts;
// sonic_saber: the cast -> its blade (null when it could not be spawned).
CastStateMap<Shot*> sonic_saber_blades;

/// The unit's position raised by 4 x its height (whole units).
Vec4 raised4(const Unit* unit) { return {unit->x, unit->y - 4 * unit->height * kFx12One, unit->z, 0}; }
Camera* camera() { return battle_globals().camera; }

/// The shot when it still runs `callback` (a released shot's pool slot may have been taken by another shot).
Shot* live(Shot* shot, void (*callback)(Shot*)) {
  // A map entry can outlive its shot, so callers pass stored pointers through here before reading
  // position or velocity.
  return shot != nullptr && shot->kind == 33 && shot->callback == callback ? shot : nullptr;
}

// ---- press ----

void press_drop_block(SpellCast* cast) {
  // Without a block no landing signal could ever arrive in phase 4, so a failed spawn goes
  // straight to phase 5, which ends the cast without a hit.
  Shot* block = shot_spawn_33(press_block_step);
  if (block == nullptr) {
    cast->phase = 5;
    return;
  }
  // These two combos aim at a point rather than a unit. The null target makes the block land on
  // the floor below it and keeps the landing from spawning a ring.
  if (cast->combo == 1 || cast->combo == 2) {
    Vec4 p = spell_position_of(block);
    spell_aim_point(cast, p);
    block->x = p[0];
    // Y grows downward, so a negative value is up. Here the height is absolute, while the branch
    // below measures it from the unit's own y.
    block->y = -1300 * kFx12One;
    block->z = p[2];
    block->target = nullptr;
  } else {
    // With combo 3 the block comes down on the caster instead of the target.
    Unit* base = cast->combo == 3 ? cast->caster : cast->target;
    if (base != nullptr) {
      block->x = base->x;
      block->y = base->y - 1300 * kFx12One;
      block->z = base->z;
    }
    block->target = base;
  }
  // The two maps are filled together: the block finds its cast through one to report the landing,
  // and the cast finds its block through the other to follow it with the aim point.
  press_block_casts.get(block) = cast;
  press_blocks.get(cast) = block;
  cast->anchor.share_sprite_set(block);
  play_battle_se(56, block);
  if (spell_owns_camera(cast)) {
    if (Camera* c = camera(); c != nullptr) {
      c->clear_mode();
      c->orbit_object(block, 3072, -227, 2048, 0, 128, 5);
    }
  }
  // Phase 4 has no time limit of its own here; it waits until the landing sets count_a.
  cast->phase = 4;
}

/// The block's landing: dust, a burst, a quake, the signal to its cast and the ring around its unit.
void press_land(Shot* block) {
  play_battle_se(37, block);
  play_battle_se(35, block);
  play_battle_se(33, block);
  // A non-zero work1 marks the block as landed and starts its shrink timer. The step tests it
  // before moving, so the landing runs once per block.
  block->work1 = 1;
  struct Dust {
    std::int32_t kind, dx, dz;
    bool mirrored;
  };
  // Offsets are whole units around the block: one pair at z +96 and one at z -96. The image on the
  // +x side of each pair is mirrored so the two sides are symmetrical.
  static constexpr std::array<Dust, 4> kDust = {
      {{2, -32, 96, false}, {2, 32, 96, true}, {3, -32, -96, false}, {3, 32, -96, true}}};
  for (const Dust& d : kDust) {
    Sprite* s = sprite_spawn(d.kind, 1, block, nullptr);
    if (s == nullptr) continue;
    Sprite::set_position(s, runtime::Fx12{block->x + d.dx * kFx12One}, runtime::Fx12{block->y},
                         runtime::Fx12{block->z + d.dz * kFx12One});
    if (d.mirrored) s->facing[0] = -1;  // the sign of facing x mirrors the image
  }
  particle_spawn_3(spell_position_of(block), 16, 48, 48, 30, 0xC0A0A0, 0x302020, 48, 0);
  screen_shake(3, 2, 4, 4, 30);
  // The stored pointer is compared with the two slots before it is written through, because the
  // cast may have ended while its block was still falling.
  if (SpellCast** owner = press_block_casts.find(block); owner != nullptr) {
    SpellCast* cast = *owner;
    // Only a cast still running in one of the two slots hears of the landing.
    if (cast != nullptr && (cast == spell_cast_in_slot(0) || cast == spell_cast_in_slot(1))) cast->count_a = 1;
  }
  // The ring gets the block's sprite set because its step draws animation 4 of that set. If the
  // spawn fails, the landing simply has no ring.
  if (block->target != nullptr) {
    if (Shot* ring = shot_spawn_33(press_ring_step); ring != nullptr) {
      ring->target = block->target;
      block->share_sprite_set(ring);
    }
  }
}

// ---- sonic_saber ----

/// The two pairs of bright bands along the line caster -> target -> as far beyond.
void saber_bands(SpellCast* cast) {
  const Unit* caster = cast->caster;
  const Unit* target = cast->target;
  if (caster == nullptr || target == nullptr) return;
  BObj& anchor = cast->anchor;
  anchor.tint_kind = 2;
  // count_c is the bands' brightness, raised and lowered by sonic_saber. It must be in the
  // anchor's tint before the colour word is built from the anchor below.
  anchor.tint[0] = static_cast<std::uint8_t>(std::clamp(cast->count_c, 0, 255));
  const FrameRect rect = spell_measure_frame(anchor, 2);
  const std::uint32_t page = rect.tpage | kSemiTransparent;
  const std::uint32_t colour = unit_quad_colour_word(&anchor, page);
  Vec4 a = spell_body_centre(caster);
  Vec4 b = spell_body_centre(target);
  a[1] -= 80 * kFx12One;
  b[1] -= 80 * kFx12One;
  // c mirrors a through b, so the bands run as far past the target as the caster stands before it.
  // With a at x 0 and b at x 1000, c is at x 2000.
  const Vec4 c{2 * b[0] - a[0], 2 * b[1] - a[1], 2 * b[2] - a[2], 0};
  // Adding 1024, a quarter of the 4096-step turn, makes the angle perpendicular to the flight
  // line. For a line along +x the cosine is 0 and the sine 4096, so offsets go purely along z.
  const std::int32_t theta = battle_atan2(b[2] - a[2], b[0] - a[0]) + 1024;
  const std::int32_t cs = battle_cos(theta);
  const std::int32_t sn = battle_sin(theta);
  const auto off = [&](const Vec4& p, std::int32_t d) { return Vec4{p[0] + d * cs, p[1], p[2] + d * sn, 0}; };
  const EffectTexRect tex{rect.u0, rect.v0, rect.u1, rect.v1};
  // k picks the side of the line. Each band covers 250 to 700 whole units from it, leaving a
  // 500-unit gap in the middle where the blade flies. The near and far quads share their edge at
  // b, so they join without a seam.
  for (const std::int32_t k : {1, -1}) {
    const std::array<Vec4, 4> near = {off(b, 250 * k), off(b, 700 * k), off(a, 250 * k), off(a, 700 * k)};
    draw_effect_mesh(tex, near, static_cast<std::uint16_t>(rect.palette), static_cast<std::uint16_t>(page), 0, colour,
                     8);
    const std::array<Vec4, 4> far = {off(c, 250 * k), off(c, 700 * k), off(b, 250 * k), off(b, 700 * k)};
    draw_effect_mesh(tex, far, static_cast<std::uint16_t>(rect.palette), static_cast<std::uint16_t>(page), 0, colour,
                     8);
  }
}

// Spawns the streaks that turn around a point above the caster. The count grows with power and
// stops at 16: power 0 gives 8, and 160 or more gives 16. A failed spawn just leaves one streak
// out.
void saber_swirls(SpellCast* cast) {
  const std::int32_t n = std::min(cast->power / 20 + 8, 16);
  const Vec4 at = raised4(cast->caster);
  for (std::int32_t i = 0; i < n; ++i) {
    Shot* s = shot_spawn_33(sonic_saber_swirl_step);
    if (s == nullptr) continue;
    s->x = at[0];
    s->y = at[1];
    s->z = at[2];
    // work0 and work1 are the streak's two angles, turned by param0 and param2 per tick. param1 is
    // its radius, growing from 0 to work2, and aux2 is its remaining life in ticks.
    s->work0 = runtime::rng_below(4096);
    s->work1 = random_between(-1024, 1024);
    s->work2 = random_between(300, 400);
    s->param0 = 11;
    s->param1 = 0;
    s->param2 = -11;
    s->work3 = 0xC0FFFF;
    s->aux2 = 120;
  }
}

// Spawns the blade and copies into it what its step needs, so the blade does not read the cast
// again. If the spawn fails, count_h stays 0 and no map entry is made, but the cast still moves on
// to phase 3. The caller has already ruled out a null caster or target.
void saber_throw(SpellCast* cast) {
  Shot* blade = shot_spawn_33(sonic_saber_blade_step);
  if (blade != nullptr) {
    Unit* caster = cast->caster;
    Unit* target = cast->target;
    sonic_saber_blades.get(cast) = blade;
    cast->count_h = 1;
    const Vec4 from = spell_body_centre(caster);
    blade->x = from[0];
    blade->y = from[1];
    blade->z = from[2];
    Vec4 p{};
    const std::int32_t role = spell_aim_point(cast, p);
    // The step reads this role at the end of the flight: 0 fades out past the target, 1 and 2
    // vanish at the aim point, and 3 turns back toward the owner.
    blade->aux2 = static_cast<std::int16_t>(role);
    const Vec4 point = role != 0 ? p : spell_body_centre(target);
    blade->param0 = point[0];
    blade->param1 = point[1];
    blade->param2 = point[2];
    // Combo 3 flips the side bit, 0 to 1 or 1 to 0, so the blade's overlap test picks units from
    // the other side.
    blade->work2 = spell_unit_side(caster) ^ (cast->combo == 3 ? 1 : 0);
    if (cast->combo == 4) {
      if (const SpellCast* partner = spell_cast_in_slot(cast->slot ^ 1); partner != nullptr) {
        // The handler recomputes strength at the start of each call, so this sum lasts for the
        // current call only. It has to be added before strength is copied into the blade's work0.
        cast->strength += partner->strength;
      }
    }
    cast->anchor.share_sprite_set(blade);
    Vec4 d{};
    direction_unit(d, spell_position_of(caster), point);
    blade->velocity = {kBladeSpeed * d[0], kBladeSpeed * d[1], kBladeSpeed * d[2]};
    blade->work0 = cast->strength;
    blade->owner = caster;
    blade->target = target;
    // Power can be negative. It is stored here as 16 bits and cast back to signed when the sparks
    // are counted.
    blade->aux = static_cast<std::uint16_t>(cast->power);
  }
  play_battle_se(52, blade);
  cast->phase = 3;
}

/// The blade's hits on the units it touches that it has not hit before, with sparks on the first of them.
void saber_blade_hits(Shot* blade) {
  blade->set_box_around(200, 200, 200);
  blade->half_depth = 256;
  std::array<Unit*, 8> units{};
  std::array<Vec4, 8> points{};
  // The count is capped at the size of the two arrays, so the loop below cannot read past them.
  const std::int32_t n = std::min(blade->overlap_units(units.data(), points.data(), blade->work2), 8);
  std::array<Unit*, 8> fresh{};
  std::array<Vec4, 8> fresh_points{};
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    Unit* u = units[static_cast<std::size_t>(i)];
    // One bit of work4 per unit slot, so slot 3 uses value 8. The marks are kept when the blade
    // turns back from a clash point, so a unit struck on the way out is not struck again on the
    // way back.
    const std::int32_t bit = 1 << (u->slot & 31);
    if ((blade->work4 & bit) != 0) continue;  // hit before
    blade->work4 |= bit;
    // New units and their contact points are packed together at the front, keeping the same index
    // in both arrays as resolve_hits receives them.
    fresh[static_cast<std::size_t>(count)] = u;
    fresh_points[static_cast<std::size_t>(count)] = points[static_cast<std::size_t>(i)];
    ++count;
  }
  if (count == 0) return;
  blade->resolve_hits(count, fresh.data(), fresh_points.data(), blade->work0, 75, 8, false, 16);
  screen_shake(3, 4, 4, 4, 12);
  const std::int32_t power = static_cast<std::int16_t>(blade->aux);
  // This limit matches the count below: -119 / 30 truncates to -3 and leaves one spark, while -120
  // would leave none. From power 120 upward the count stays at 8.
  if (power < -119) return;
  const Unit* u = fresh[0];
  const std::int32_t sparks = std::min(power / 30 + 4, 8);
  for (std::int32_t i = 0; i < sparks; ++i) {
    Sprite* s = sprite_spawn_sub(blade, 2, 1);
    if (s == nullptr) continue;
    const std::int32_t x = u->x + random_between(-2 * u->half_width, 2 * u->half_width) * kFx12One;
    // Sparks appear 48 to 160 whole units above the unit's y and up to twice its half width to
    // either side.
    const std::int32_t y = u->y - random_between(48 * kFx12One, 160 * kFx12One);
    Sprite::set_position(s, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{u->z - 4 * kFx12One});
    s->scale_x = s->scale_y = 2 * kFx12One;
    s->depth_bias = 2;
  }
}

}  // namespace

// ---- press callbacks and handler ----

void press_block_step(Shot* shot) {
  shot->depth_bias = 2;
  shot->anim = 0;
  shot->project();
  shot->draw_sprite(flags() & 0x0Cu);
  // The floor shadow, from the height above the floor in raw 1.12 and the second footprint value.
  const std::int64_t h = (static_cast<std::int64_t>(shot->y) - shot->floor_below().raw) / 16 +
                         4 * std::abs(static_cast<std::int32_t>(shot->frame_right));
  // Height above the floor makes h smaller, because up is negative y, so the shadow grows as the
  // block comes down. On the floor with frame_right 64 and full scale, e is 256; the lower clamp
  // of 16 keeps the shadow from vanishing or turning inside out.
  const auto e = static_cast<std::int32_t>(std::clamp<std::int64_t>(h * shot->scale_x / 4096, 16, 0x7FFFFFFF));
  shot->draw_shadow(-e, e, -e, e, 0xFFFFFFFFu);
  if ((flags() & kHeld) != 0) return;
  const std::int32_t t = battle_ticks();
  if (shot->work1 != 0) {
    shot->work1 += t;
    // The shrink starts without a jump: 48 ticks after landing the formula would give 64 * 64 =
    // 4096, which is full scale, and 80 gives half of that. Beyond 111 the block is released
    // before the scale can reach zero.
    if (shot->work1 > 48) shot->scale_x = shot->scale_y = (112 - shot->work1) * 64;
    if (shot->work1 > 111) {
      press_block_casts.erase(shot);
      shot_release(shot);
    }
    return;
  }
  shot->move_by(shot->velocity);
  // The position is advanced with the old velocity before gravity is added. Each tick adds a
  // quarter unit of fall speed, up to 64 units.
  shot->velocity[1] = std::min(shot->velocity[1] + 1024 * t, 64 * kFx12One);
  std::int32_t landing = 0;
  if (const Unit* u = shot->target; u != nullptr) {
    // Units with a half width above 56 are landed on at their top, four times their height above
    // y. For narrower ones the block comes down to the unit's own y.
    landing = u->half_width > 56 ? u->y - 4 * u->height * kFx12One : u->y;
  } else {
    landing = shot->floor_below().raw;
  }
  if (shot->y <= landing) return;
  // The block is snapped to the surface first, because the dust, the burst and the sounds in
  // press_land are all placed from its position.
  shot->y = landing;
  press_land(shot);
}

// Draws three images circling the unit the block landed on. It follows the unit's current position
// each frame and ends after 120 ticks, or at once if it has no target.
void press_ring_step(Shot* shot) {
  shot->anim = 4;
  const Unit* u = shot->target;
  if (shot->work0 >= 120 || u == nullptr) {
    shot_release(shot);
    return;
  }
  // Continuous with full size at 60 ticks, where 64 * 64 is 4096. The scale is still above zero
  // when the 120-tick limit ends the ring.
  if (shot->work0 > 60) shot->scale_x = shot->scale_y = (124 - shot->work0) * 64;
  // The offsets are thirds of a 4096-step turn. The one shot is moved and drawn three times, so
  // its own position ends up at the last image.
  for (const std::int32_t turn : {0, 1365, 2730}) {
    const std::int32_t a = shot->work1 + turn;
    // The sine and cosine are already scaled by 4096, so multiplying by whole units gives
    // fixed-point offsets. A half width of 40 makes an x radius of 96 units.
    shot->x = u->x + (2 * u->half_width + 16) * battle_cos(a);
    shot->y = u->y - 4 * u->height * kFx12One;
    shot->z = u->z + 2 * u->half_depth * battle_sin(a);
    shot->project();
    shot->draw_sprite(0);
  }
  // Freezing stops the rotation, but pausing does not. The lifetime further down stops for both,
  // so the ring can keep turning through a pause without getting older.
  if ((flags() & kFlagFrozen) != 0) return;
  // About 120 ticks make one full turn: a single tick adds 12288 / 360, truncated to 34 of 4096
  // steps.
  shot->work1 = (shot->work1 + 12288 * battle_ticks() / 360) % 4096;
  if ((flags() & kHeld) != 0) return;
  shot->work0 += battle_ticks();
}

bool press_has_block(const SpellCast* cast) { return press_blocks.contains(cast); }
std::size_t press_block_cast_count() { return press_block_casts.size(); }

// Runs one frame of the cast: scene tint and caster camera, a flash ahead of the caster, a second
// sound, the block drop, the wait for its landing, then cleanup. Timed phases pause through
// spell_next_phase, and spell_handler_holds stops the rest while the cast has to wait.
void press(SpellCast* cast) {
  // Truncating integer divisions: magic 80 and power 160 give 10 + 10 + 50 = 70.
  cast->strength = spell_caster_magic(cast) / 8 + cast->power / 16 + 50;
  // Set on each call, even while the cast is held. It points high above the target until phase 4
  // replaces it with the falling block's position.
  if (const Unit* t = cast->target; t != nullptr) cast->aim_point = {t->x, t->y - 1300 * kFx12One, t->z, 0};
  if (spell_handler_holds(cast)) return;
  Unit* caster = cast->caster;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 96, 96, 96);
      if (spell_owns_camera(cast)) {
        if (Camera* c = camera(); c != nullptr) c->request_mode(7, caster);
      }
      cast->phase = 1;
      return;
    case 1:
      // The cast stays in this phase until its data commands are finished.
      if (cast->data_commands != nullptr) return;
      play_battle_se(39, caster);
      if (Sprite* s = sprite_spawn(4, 1, &cast->anchor, nullptr); s != nullptr && caster != nullptr) {
        // Four half widths in front of the caster; the sign of facing x decides which side is the
        // front.
        const std::int32_t ahead = caster->facing[0] < 0 ? -4 * caster->half_width : 4 * caster->half_width;
        Sprite::set_position(s, runtime::Fx12{caster->x + ahead * kFx12One},
                             runtime::Fx12{caster->y - 2 * caster->height * kFx12One}, runtime::Fx12{caster->z});
        s->depth_bias = 1;
      }
      spell_next_phase(cast, 115);
      return;
    case 2:
      play_battle_se(50, caster);
      spell_next_phase(cast, 20);
      return;
    case 3:
      press_drop_block(cast);
      return;
    case 4:
      if (Shot** block = press_blocks.find(cast); block != nullptr) {
        // Once the block is gone the aim point keeps the value set above the target at the start
        // of this call.
        if (const Shot* b = live(*block, press_block_step); b != nullptr) {
          cast->aim_point = {b->x, b->y, b->z, b->position_w};
        }
      }
      // count_a is written by press_land, so the damage falls on or after the landing and not on a
      // fixed timer.
      if (cast->count_a != 0) spell_hit_target(cast, 512, 4);
      return;
    case 5:
      if (!spell_effects_done(cast)) return;
      cast->phase = 6;
      cast->done = 1;
      // Dropped with the end of the cast so that a later cast at the same address does not find an
      // old block.
      press_blocks.erase(cast);
      return;
    default:
      return;
  }
}

// ---- sonic_saber callbacks and handler ----

void sonic_saber_swirl_step(Shot* shot) {
  psyq::LongVector origin{};
  psyq::LongVector angles{};
  // With zero origin and angles and unit scale, the vertices below can be given directly as world
  // positions in whole units.
  set_model_transform(origin, angles, {kFx12One, kFx12One, kFx12One});
  const std::int32_t r = shot->param1;
  std::array<EffectVertex, 3> v{};
  v[0] = {static_cast<std::int16_t>(shot->x >> 12), static_cast<std::int16_t>(shot->y >> 12),
          static_cast<std::int16_t>(shot->z >> 12), 0};
  for (std::size_t i = 0; i < 2; ++i) {
    // The two outer points lie 56 steps apart in both angles, about 5 degrees each, which sets the
    // width of the streak.
    const std::int32_t a = shot->work0 + (i == 0 ? 0 : 56);
    const std::int32_t b = shot->work1 + (i == 0 ? 0 : 56);
    const Vec4 p = spell_sphere_point(spell_position_of(shot), a, b, r);
    v[i + 1] = {static_cast<std::int16_t>(p[0] >> 12), static_cast<std::int16_t>(p[1] >> 12),
                static_cast<std::int16_t>(p[2] >> 12), 0};
  }
  const std::int32_t life = shot->aux2;
  const auto colour = static_cast<std::uint32_t>(shot->work3);
  // Brightness is constant while life is not negative, then falls to zero over 64 ticks. At life
  // -32 the tip factor is 128 of 256 and the base factor 64, so the tip stays twice as bright.
  const std::uint32_t tip = scale_colour(colour, life >= 0 ? 256 : 4 * (life + 64));
  const std::uint32_t base = scale_colour(colour, life >= 0 ? 128 : 2 * (life + 64));
  // The first colour word carries the semi-transparent triangle command.
  draw_effect_triangle(v, {base | 0x32000000u, tip, tip}, true);
  if ((flags() & kHeld) != 0) return;
  const std::int32_t t = battle_ticks();
  shot->work0 = (shot->work0 + shot->param0 * t) & 0xFFF;
  shot->work1 = (shot->work1 + shot->param2 * t) & 0xFFF;
  shot->aux2 = static_cast<std::int16_t>(life - t);
  shot->param1 = std::min(r + 32 * t, shot->work2);
  // A streak lives 120 ticks plus the 64-tick fade and is released on the first step after that.
  if (shot->aux2 < -64) shot_release(shot);
}

// Draws the blade, moves it, decides what happens once it passes its aim point and otherwise looks
// for hits. work3 is 0 in flight and counts ticks during the fade, aux2 is the role set by
// saber_throw, and param0 to param2 hold the aim point.
void sonic_saber_blade_step(Shot* shot) {
  if (shot->work3 != 0) {
    shot->tint_kind = 2;
    // Goes from 126 on the first fade tick to 64 at tick 32, after which the blade is released.
    shot->tint[0] = static_cast<std::uint8_t>(std::clamp(128 - 2 * shot->work3, 0, 255));
  }
  // The frame laid flat, centred on the blade and turned to its heading, twice the frame's size.
  const FrameRect rect = spell_measure_frame(*shot, 0, flags() & 0x0Cu);
  const std::int32_t w2 = 2 * (rect.u1 - rect.u0);
  const std::int32_t h2 = 2 * (rect.v1 - rect.v0);
  const std::int32_t heading = battle_atan2(shot->velocity[2], shot->velocity[0]);
  const std::int32_t cs = battle_cos(heading);
  const std::int32_t sn = battle_sin(heading);
  // u is the frame's doubled size turned by the heading, and v is the same length at a right angle
  // to it. For heading 0 and a 32 by 32 frame the corners are (64, 64), (64, -64), (-64, 64) and
  // (-64, -64) around the blade, all at its height.
  const std::int32_t ux = w2 * cs - h2 * sn;
  const std::int32_t uz = w2 * sn + h2 * cs;
  const std::int32_t vx = h2 * cs + w2 * sn;
  const std::int32_t vz = h2 * sn - w2 * cs;
  const std::array<Vec4, 4> corners = {Vec4{shot->x + ux, shot->y, shot->z + uz, 0},
                                       Vec4{shot->x + vx, shot->y, shot->z + vz, 0},
                                       Vec4{shot->x - vx, shot->y, shot->z - vz, 0},
                                       Vec4{shot->x - ux, shot->y, shot->z - uz, 0}};
  // Multiplying by 0x010101 copies the grey level into all three colour bytes, so a tint of 128
  // gives the same 0x808080 as the untinted case.
  const std::uint32_t colour = shot->tint_kind != 0 ? 0x2C000000u + shot->tint[0] * 0x010101u : 0x2C808080u;
  draw_effect_mesh({rect.u0, rect.v0, rect.u1, rect.v1}, corners, static_cast<std::uint16_t>(rect.palette),
                   static_cast<std::uint16_t>(rect.tpage | kSemiTransparent), 0, colour, 2);
  if ((flags() & kHeld) != 0) return;

  const Vec4 aim{shot->param0, shot->param1, shot->param2, 0};
  // Measured before the move and again after it. The distance grows once the blade has passed the
  // point, so it need not land on it exactly: at 20 units short, a step of 40 leaves it 20 past,
  // and the next step makes it 60 and triggers the branch below.
  const std::int32_t d0 = point_distance(spell_long_of(spell_position_of(shot)), spell_long_of(aim)).raw;
  shot->move_by(shot->velocity);
  const std::int32_t d1 = point_distance(spell_long_of(spell_position_of(shot)), spell_long_of(aim)).raw;
  if (d1 > d0 && shot->work3 == 0) {
    if (shot->aux2 == 3) {
      // Back from the clash point toward its owner.
      shot->aux2 = 0;
      shot->work1 = 0;
      Vec4 d{};
      if (shot->owner != nullptr) direction_unit(d, spell_position_of(shot), spell_position_of(shot->owner));
      shot->velocity = {kBladeSpeed * d[0], d[1], d[2]};
      if (held_fix_enabled("S5")) {
        shot->velocity[1] *= kBladeSpeed;
        shot->velocity[2] *= kBladeSpeed;
      }
      return;
    }
    if (shot->aux2 == 1 || shot->aux2 == 2) {
      shot_release(shot);
      return;
    }
    // Starts the fade. The blade keeps flying for its remaining ticks, but the return below keeps
    // it from hitting anything.
    shot->work3 = 1;
  }
  if (shot->work3 != 0) {
    shot->work3 += battle_ticks();
    if (shot->work3 > 32) shot_release(shot);
    return;
  }
  // Blades with role 1 or 2 fly to their point without touching units.
  if (shot->aux2 == 0 || shot->aux2 == 3) saber_blade_hits(shot);
}

bool sonic_saber_has_blade(const SpellCast* cast) { return sonic_saber_blades.contains(cast); }

// Runs one frame of the cast. Phase 0 dims the scene and starts the streaks, phase 1 gathers
// sparks, phase 2 throws the blade, phase 3 waits for the effects to end, and phases 4 and 5
// restore the scene and finish. The bands are drawn from phase 2 on, ahead of the pause test, so
// they stay on screen during a pause.
void sonic_saber(SpellCast* cast) {
  Unit* caster = cast->caster;
  Unit* target = cast->target;
  // Magic 80 and power 160 give 20 + 40 + 350 = 410. saber_throw adds a partner's strength on top
  // of this and passes the sum to the blade.
  cast->strength = spell_caster_magic(cast) / 4 + cast->power / 4 + 350;
  if (target != nullptr) cast->aim_point = spell_body_centre(target);
  if (cast->phase > 1) saber_bands(cast);
  if ((flags() & kFlagPaused) != 0) return;
  const std::int32_t t = battle_ticks();
  if (cast->phase == 2 || cast->phase == 3) {
    // Reaches full brightness after 64 ticks. This runs before wait_step, so the bands go on
    // fading during the timed wait after phase 4.
    cast->count_c = std::min(cast->count_c + 2 * t, 128);
  } else if (cast->phase > 3) {
    cast->count_c = std::max(cast->count_c - 2 * t, 0);
  }
  if (cast->wait_step()) return;
  if (caster == nullptr || target == nullptr) {
    cast->done = 1;  // nothing to fly between
    return;
  }
  switch (cast->phase) {
    case 0: {
      spell_filter_begin(cast, spell_unit_side(caster));
      spell_set_scene_tint(cast, 48, 48, 48);
      if (spell_owns_camera(cast)) {
        if (Camera* c = camera(); c != nullptr) c->clear_mode();
        const std::int32_t theta = battle_atan2(caster->z - target->z, caster->x - target->x);
        const std::int32_t d = runtime::to_whole(point_distance(spell_long_of(spell_position_of(caster)),
                                                                spell_long_of(spell_position_of(target))))
                                   .value;
        spell_camera_orbit(spell_position_of(target), theta + 2048, 113, d + 2048, 0);
        spell_camera_orbit(spell_position_of(target), theta + 1024, 227, 1024, 30);
      }
      // The limit matches the count in saber_swirls: -159 / 20 truncates to -7 and leaves one
      // streak, while -160 would leave none.
      if (cast->power >= -159) saber_swirls(cast);
      cast->phase = 1;
      play_battle_se(38, nullptr);
      return;
    }
    case 1: {
      cast->count_a += t;
      if (cast->count_a > 120) {
        cast->phase = 2;
        particle_spawn_3(raised4(caster), 16, 64, 64, 30, 0x402080, 0x8040FF, 0, 0);
      }
      // count_b makes this camera move happen once, on the first frame past 30 ticks.
      if (cast->count_a > 30 && cast->count_b == 0) {
        cast->count_b = 1;
        if (spell_owns_camera(cast)) {
          spell_camera_orbit(spell_position_of(caster), battle_atan2(caster->z - target->z, caster->x - target->x), 341,
                             2048, 30);
        }
      }
      const Vec4 c = raised4(caster);
      Vec4 p{};
      // One spark per frame is spawned near the point above the caster and given that point as its
      // destination, including on the frame that moves to phase 2.
      random_point_near(p, c, runtime::Whole{800});
      particle_spawn_1(p, c, 0x406060, 0xC0FFFF, 96, 0x6000, 4096);
      return;
    }
    case 2:
      // Called for one frame only, since it sets phase 3 itself. Falling through lets the camera
      // pick up the new blade in the same frame.
      saber_throw(cast);
      [[fallthrough]];
    case 3: {
      if (cast->count_h != 0 && spell_owns_camera(cast)) {
        if (Shot** entry = sonic_saber_blades.find(cast); entry != nullptr) {
          // The camera follows the blade in flight and lets go once it fades or is released, while
          // the cast may still be waiting for other effects.
          if (const Shot* blade = live(*entry, sonic_saber_blade_step); blade != nullptr && blade->work3 == 0) {
            spell_camera_orbit(spell_position_of(blade), battle_atan2(-blade->velocity[2], -blade->velocity[0]), 341,
                               2048, 10);
          }
        }
      }
      if (spell_effects_done(cast)) cast->phase = 4;
      return;
    }
    case 4:
      spell_set_scene_tint(cast, 128, 128, 128);
      // Pairs with spell_filter_begin in phase 0, so this phase must not be skipped once the cast
      // has started.
      spell_filter_end(cast);
      spell_next_phase(cast, 30);
      return;
    case 5:
      if (spell_owns_camera(cast)) {
        if (Camera* c = camera(); c != nullptr) c->end_mode(c->mode, 0, nullptr);
      }
      cast->phase = 6;
      cast->done = 1;
      // Cleared as the cast ends, so sonic_saber_has_blade no longer reports one for it.
      sonic_saber_blades.erase(cast);
      return;
    default:
      return;
  }
}

}  // namespace kv::game::battle::spell_handlers
