// Spell handlers thunderstorm, thundercloud and acid_rain: three weather spells over the whole stage.
//
// thunderstorm: the scene goes black and lightning flashes at random for 180 ticks (scene and sprites light up,
// thunder sounds, the units show as silhouettes), then every opponent on the stage is struck by lightning and hit.
// thundercloud: a dark cloud canopy spreads over the stage, rain falls, lightning flashes in the cloud, then for
// 181 ticks bolts leave the cloud for random living opponents and burst on them; every opponent is hit at the end.
// acid_rain: a cloud canopy fades in, acid rain falls, and every opponent may be given status bit 0x1.
// thundercloud and acid_rain share the canopy and the rain emitter.
#include "game/battle/spells/handlers/handlers_thunderstorm_thundercloud_acid_rain.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_tasks.h"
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
#include "game/battle/units/movement.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;

// Keyed by the bolt's Shot pointer, so an entry has to go before its Shot is reused. cloud_bolt
// clears a new bolt's key and thundercloud_bolt_step clears it on landing. A null entry marks a
// bolt that flies without an afterimage.
ShotCompanionMap<Afterimage> thundercloud_bolt_trails;

/// The side whose units are the cast's opponents (1: the enemies, 0: the party), turned for clash role 3.
bool opponents_are_enemies(const SpellCast* cast) { return (spell_unit_side(cast->caster) == 0) != (cast->combo == 3); }

/// The scene lights up at level L at once and, 2 ticks later, eases back toward the spell's tint by 16 a tick.
void lightning_flash(std::int32_t level) {
  const auto l = static_cast<std::int16_t>(level);
  view_globals().colour_scale = {l, l, l};
  BattleGlobals& g = battle_globals();
  g.tint_fading = 1;
  g.tint_delay = 2;
  g.tint_speed = 16;
}

/// A slot-0 cast steps the units' tint override back: silhouettes (1) become untinted (2), untinted ends (0).
void step_tint_override(const SpellCast* cast) {
  // The override is one shared value, so only the cast in slot 0 writes it, both here and in
  // storm_flashes. Each call moves it one step, so going from 1 back to 0 takes two calls.
  if (cast->slot != 0) return;
  std::uint8_t& mode = sprite_tint_override();
  if (mode == 1) {
    mode = 2;
  } else if (mode == 2) {
    mode = 0;
  }
}

// ---- thunderstorm ----

void storm_lightning(SpellCast* cast) {
  // Bolts scatter around the camera's look-at point in x and z so that they land in view. Height
  // is absolute, from the ground up to 600 units, since negative y is up.
  const psyq::LongVector& look = view_globals().look_at;
  for (int i = 0; i < 6; ++i) {
    Sprite* bolt = spell_spawn_particle(cast, 5 + static_cast<std::int32_t>(runtime::rng_below(2)));
    if (bolt == nullptr) continue;
    const std::int32_t x = look.x + random_between(-600 * kFx12One, 600 * kFx12One);
    const std::int32_t y = random_between(-600 * kFx12One, 0);
    const std::int32_t z = look.z + random_between(-400 * kFx12One, 400 * kFx12One);
    Sprite::set_position(bolt, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{z});
    Sprite::set_fade(bolt, 128, -2, 12);
    const std::int32_t scale = random_between(12000, 0x4000);
    bolt->scale_x = scale;
    bolt->scale_y = scale;
  }
  for (int i = 0; i < 12; ++i) {
    Sprite* glint = spell_spawn_particle(cast, static_cast<std::int32_t>(runtime::rng_below(4)) + 1);
    if (glint == nullptr) continue;
    const std::int32_t dx = random_between(140, 180);
    const std::int32_t dy = random_between(100, 124);
    // Unlike the bolts above, the glints hang on the cast's anchor at an offset, so they get no
    // world position of their own.
    Sprite::attach_data(glint, &cast->anchor, dx, dy);
    glint->angle = static_cast<std::int16_t>(runtime::rng_below(4096));
    glint->depth = 10;
    Sprite::set_fade(glint, 128, -2, 10);
    const std::int32_t grow = random_between(128, 512);
    glint->scale_speed = {grow, grow};
    const std::int32_t scale = random_between(4096, 6144);
    glint->scale_x = scale;
    glint->scale_y = scale;
    glint->spin = static_cast<std::int16_t>(random_between(10, 40));
  }
}

// Phase 1 of thunderstorm. count_a is the phase clock, count_b the ticks left of the running
// flash, and count_c tells whether that flash has already had its thunder.
void storm_flashes(SpellCast* cast) {
  const std::int32_t before = cast->count_a;
  cast->count_a += battle_ticks();
  // The roll is taken only when no flash is running, so random flashes do not overlap. It compares
  // 15 random bits with 10 * power + 4096: at power 0 that is 4096 of 32768, one frame in eight,
  // and at power 100 it is 5096 of 32768, about 16 percent.
  bool flash = cast->count_b == 0 && static_cast<std::int32_t>(runtime::rng_next() & 0x7FFF) < 10 * cast->power + 4096;
  // The last frame of the phase always flashes once more, whatever the timer and the roll.
  if (before <= 180 && cast->count_a > 180) flash = true;
  if (flash) {
    // The countdown below already runs in this same frame. At one tick a frame the flash goes 19,
    // 18 and so on, and the thunder sounds on the eleventh frame, when 9 is reached. The light
    // therefore comes before the sound.
    cast->count_b = 20;
    screen_shake_vertical(6, 2, 10);
    lightning_flash(384);
    storm_lightning(cast);
    cast->count_c = 0;
  }
  if (cast->count_b > 0) {
    cast->count_b = std::max(cast->count_b - battle_ticks(), 0);
    if (cast->count_b <= 9 && cast->count_c == 0) {
      // Set together with the sound so that the remaining frames of this flash, which also have
      // count_b at 9 or less, do not play it again.
      cast->count_c = 1;
      play_battle_se(82, nullptr);
    }
    if (cast->slot == 0) {
      // Rewritten on each frame of the flash, which holds the silhouettes until count_b has run
      // out. After that the else branch steps them back.
      sprite_tint_override() = 1;
      sprite_tint_level() = 0;
    }
  } else {
    step_tint_override(cast);
  }
  // The closing flash is still running here, so the tint override can be left at 1. Phase 3 of
  // thunderstorm goes on stepping it back.
  if (cast->count_a > 180) cast->phase += 1;
}

// Only the visible strikes and their sound. The damage comes later, from spell_hit_all in phase 4.
// Clash roles 1 and 2 skip the strikes but still advance the phase, otherwise the cast would stay
// here.
void storm_strikes(SpellCast* cast) {
  if (cast->combo != 1 && cast->combo != 2) {
    std::array<Unit*, 8> units{};
    const std::int32_t count =
        spell_units_in_area(spell_stage_area(), units.data(), opponents_are_enemies(cast) ? 0 : 1);
    for (std::int32_t i = 0; i < count; ++i) {
      Unit* unit = units[static_cast<std::size_t>(i)];
      // This effect sits at the floor under the unit rather than at the unit's own y, so it stays
      // on the ground when the two differ. The next one is centred on the body.
      shot_spawn_17(Vec4{unit->x, unit->floor_below().raw, unit->z, 0}, 16, 96, 192, 20, 90, 0, 1, 16, 0);
      shot_spawn_17(spell_body_centre(unit), 24, 320, 0, 60, 60, 0, 3, 0, 0);
      thunderstorm_strike_sparks(unit, cast->power);
    }
    screen_shake(4, 2, 2, 2, 12);
    play_battle_se(76, nullptr);
  }
  cast->phase += 1;
}

// ---- canopy and rain (thundercloud, acid_rain) ----

struct WeatherLook {
  std::int32_t rain_height;  // R: drops start this far above their target (whole units)
  std::array<std::int32_t, 6> drop;  // spawn_orbit_shot's values after the two points
};

// Both looks share the last values except the final one. The cloud's drops start 1000 units higher
// than the acid ones, and the first two entries are passed on as unsigned values.
constexpr WeatherLook kCloudLook{3000, {0x404040, 0x808080, 240, 0x10000, 4096, 3}};
constexpr WeatherLook kAcidLook{2000, {16, 0x4000FF, 240, 0x10000, 4096, 2}};

/// The canopy: a flat grid of textured quads at y = -4,000 with the anchor's frame 0.
void draw_canopy(SpellCast* cast, bool acid) {
  // Both callers draw the canopy before their pause check, so it stays on screen while the battle
  // is paused. The cloud takes palette, page and colour from the anchor, which is how the tint set
  // by cloud_flash reaches it. The acid variant builds its own colour from count_a.
  BObj& anchor = cast->anchor;
  const FrameRect rect = spell_measure_frame(anchor, 0, battle_globals().flags);
  const EffectTexRect tex{rect.u0, rect.v0, rect.u1, rect.v1};
  std::uint16_t clut = 0;
  std::uint16_t tpage = 0;
  std::uint32_t colour = 0;
  // Whole units, for the cloud. Six tiles of 5000 starting at x = -12000 reach x = 18000, and the
  // six rows run from z = -1000 to 29000.
  std::int32_t columns = 6, rows = 6, size = 5000, step = 5000, x_from = -12000, z_from = -1000, cells = 3;
  if (acid) {
    if (anchor.sprite_set != nullptr) {
      clut = anchor.sprite_set->palette[0];
      tpage = anchor.sprite_set->tpage[0];
    }
    // The canopy fades in from black to grey 128 by 4 a tick.
    const std::int32_t c = std::clamp(cast->count_a, 0, 128);
    colour = 0x2C000000u + static_cast<std::uint32_t>(c) * 0x010101u;
    // Advanced after the colour has been taken, so the first drawn frame is black. At one tick a
    // frame, 128 is reached after 32 frames. This uses count_a as the fade level, so acid_rain
    // cannot also use it as a phase clock.
    cast->count_a = std::min(cast->count_a + 4 * battle_ticks(), 128);
    rows = 8;
    // One unit more than the step, so neighbouring tiles overlap by a unit. The grid covers x from
    // -8500 to 6501 and z from -9000 to 11001.
    size = 2501;
    step = 2500;
    x_from = -8500;
    z_from = -9000;
    cells = 2;
  } else {
    clut = static_cast<std::uint16_t>(rect.palette);
    tpage = static_cast<std::uint16_t>(rect.tpage);
    colour = unit_quad_colour_word(&anchor, tpage);
  }
  const std::int32_t y = -4000 * kFx12One;
  for (std::int32_t j = 0; j < rows; ++j) {
    const std::int32_t z0 = (z_from + j * step) * kFx12One;
    const std::int32_t z1 = z0 + size * kFx12One;
    for (std::int32_t i = 0; i < columns; ++i) {
      const std::int32_t x0 = (x_from + i * step) * kFx12One;
      const std::int32_t x1 = x0 + size * kFx12One;
      const std::array<Vec4, 4> corners = {Vec4{x0, y, z0, 0}, Vec4{x1, y, z0, 0}, Vec4{x0, y, z1, 0},
                                           Vec4{x1, y, z1, 0}};
      draw_effect_mesh(tex, corners, clut, tpage, 0, colour, cells);
    }
  }
}

/// The rain while its flag (count_b) is set: up to three drops a frame falling onto random stage points.
void rain(SpellCast* cast, const WeatherLook& look) {
  if (cast->count_b == 0 || spell_battle_paused()) return;
  // Drops per tick in 1/4096ths. Power 10 gives 3372, about 0.82 drops a tick, and from power 35
  // on the cap of 4096 holds it at one drop a tick.
  const std::int32_t rate = std::min(30 * cast->power + 3072, 4096);
  // The fraction carries over between frames. With 1000 stored, power 10 and one tick, the sum is
  // 4372: one drop falls and the mask leaves 276.
  cast->count_d += rate * battle_ticks();
  // A negative rate keeps the accumulator below 4,096 after the mask: no drops.
  const std::int32_t drops = cast->count_d > 0x3FFF ? 3 : cast->count_d >> 12;
  // Keeps the fraction and discards whole drops beyond the three allowed, so a long frame does not
  // cause a burst of rain later.
  cast->count_d &= 0xFFF;
  for (std::int32_t i = 0; i < drops; ++i) {
    Vec4 target{};
    random_stage_point(target, cast->phase < 2 ? 2 : 1);
    Vec4 start = target;
    // Only the height differs from the target, so each drop falls straight down onto its point.
    start[1] -= look.rain_height * kFx12One;
    Shot* drop = spawn_orbit_shot(start, target, static_cast<std::uint32_t>(look.drop[0]),
                                  static_cast<std::uint32_t>(look.drop[1]), look.drop[2], look.drop[3], look.drop[4],
                                  look.drop[5]);
    if (drop != nullptr) cast->anchor.share_sprite_set(drop);
  }
}

// ---- thundercloud ----

void cloud_flash(SpellCast* cast) {
  lightning_flash(512);
  // Restarts the count of ticks without a flash that cloud_storm uses to force one.
  cast->count_e = 0;
  // Brightens the canopy at once. thundercloud then lowers the value by 4 a tick until it is back
  // at 64, which takes 48 ticks from 255.
  cast->anchor.tint[0] = 255;
  play_battle_se(82, nullptr);
  battle_se_fade(play_battle_se(45, nullptr), 50, 0);
  const std::int32_t n = random_between(3, 6);
  for (std::int32_t i = 0; i < n; ++i) {
    Sprite* bolt = spell_spawn_particle(cast, static_cast<std::int32_t>(runtime::rng_below(3)) + 2);
    if (bolt == nullptr) continue;
    const std::int32_t x = random_between(-2000 * kFx12One, 2000 * kFx12One);
    const std::int32_t z = random_between(-1000 * kFx12One, 4000 * kFx12One);
    // Placed at a fixed height 500 units under the canopy, so the lightning appears just below the
    // cloud.
    Sprite::set_position(bolt, runtime::Fx12{x}, runtime::Fx12{-3500 * kFx12One}, runtime::Fx12{z});
    const std::int32_t scale = random_between(12000, 20000);
    bolt->scale_x = scale;
    bolt->scale_y = scale;
    // Angles run 4096 to the turn, so this tilts the bolt by up to about 30 degrees either way.
    bolt->angle = static_cast<std::int16_t>(random_between(-341, 341));
    Sprite::set_fade(bolt, 128, -2, 10);
  }
}

/// A random living opponent: up to 50 draws of a slot; null when the last one drawn is out.
Unit* cloud_pick_opponent(const SpellCast* cast) {
  const BattleGlobals& g = battle_globals();
  const bool enemies = opponents_are_enemies(cast);
  Unit* unit = nullptr;
  // The draws are bounded because all opponents may be out. With one living enemy among the eight
  // slots, all 50 draws miss with a chance of about 0.13 percent, and cloud_bolt then just
  // launches nothing.
  for (int draw = 0; draw < 50; ++draw) {
    unit = enemies ? g.enemy_units[runtime::rng_below(8)] : g.party_units[runtime::rng_below(4)];
    if (!unit_is_out(unit)) return unit;
  }
  return nullptr;
}

// Launches one bolt and fills in the fields thundercloud_bolt_step reads: param0 to param2 hold
// the goal, aux2 the clash role and target the unit to burst on.
void cloud_bolt(SpellCast* cast) {
  Unit* unit = cloud_pick_opponent(cast);
  if (unit == nullptr) return;
  Shot* bolt = shot_spawn_33(thundercloud_bolt_step);
  if (bolt == nullptr) return;
  // The pool can hand out a Shot whose address still has an entry from an earlier use. Without
  // this the new bolt would inherit that trail instead of getting its own.
  thundercloud_bolt_trails.erase(bolt);
  // Three random bits must all be zero, so one bolt in eight plays this sound. The next line tests
  // two bits, one in four. With bolts only a few ticks apart, this thins out the noise.
  if ((runtime::rng_next() & 0x7000) == 0) play_battle_se(82, bolt);
  if ((runtime::rng_next() & 0x6000) == 0) play_battle_se(52, bolt);
  Vec4 start{};
  random_stage_point(start, 1);
  start[1] = -3000 * kFx12One;
  bolt->x = start[0];
  bolt->y = start[1];
  bolt->z = start[2];
  Vec4 target{};
  const std::int32_t role = spell_aim_point(cast, target);
  // Only role 0 aims straight at the chosen unit. For other roles the point filled in by
  // spell_aim_point stands, and the unit is kept in bolt->target for later.
  if (role == 0) target = spell_body_centre(unit);
  bolt->param0 = target[0];
  bolt->param1 = target[1];
  bolt->param2 = target[2];
  bolt->aux2 = static_cast<std::int16_t>(role);
  bolt->target = unit;
  Vec4 vel{};
  step_toward(vel, start, target, runtime::Whole{48});
  bolt->velocity = {vel[0], vel[1], vel[2]};
  bolt->scale_x = 2 * kFx12One;
  bolt->scale_y = 2 * kFx12One;
  // cloud_sparks spawns its sprites with the bolt as owner, so the bolt needs the spell's sprite
  // set until it bursts.
  cast->anchor.share_sprite_set(bolt);
}

// Effects only; no damage is dealt here. The ground effects start at the floor under the unit, and
// the twelve arcs run from its body centre to random points around it.
void cloud_strike(const Unit* unit) {
  const Vec4 p{unit->x, unit->floor_below().raw, unit->z, 0};
  shot_spawn_17(p, 12, 140, 320, 64, 90, 5, 1, 256, 0);
  shot_spawn_17(p, 16, 320, 0, 32, 90, 4, 3, 256, 0);
  if (Shot* ring = shot_spawn_17(p, 32, 320, 0, 16, 90, 4, 3, 256, 0); ring != nullptr) ring->velocity[2] = 1024;
  shot_spawn_17(p, 20, 240, 0, 16, 60, 11, 4, 256, 0);
  screen_shake(4, 6, 4, 4, 10);
  const Vec4 from = spell_body_centre(unit);
  for (int i = 0; i < 12; ++i) {
    Vec4 to{};
    random_point_near(to, from, runtime::Whole{1000});
    shot_spawn_50(from, to, 13, 320, 24, 81920, 2048, 0);
  }
  play_battle_se(75, unit);
}

void cloud_sparks(Shot* bolt, const Unit* unit) {
  // The spark box grows with the unit. A half width of 10 gives 100 units to either side, and a
  // height of 20 gives up to 160 units above the unit's y.
  const std::int32_t w = unit->half_width, h = unit->height, d = unit->half_depth;
  for (int i = 0; i < 4; ++i) {
    Sprite* spark = sprite_spawn_simple(bolt, 6);
    if (spark == nullptr) continue;
    const std::int32_t x = unit->x + random_between(-10 * w * kFx12One, 10 * w * kFx12One);
    const std::int32_t y = unit->y + random_between(-8 * h * kFx12One, 0);
    const std::int32_t z = unit->z + random_between(-6 * d * kFx12One, 6 * d * kFx12One);
    Sprite::set_position(spark, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{z});
    Sprite::set_fade(spark, 128, -2, random_between(4, 12));
    spark->depth_bias = 3;
    const std::int32_t scale = random_between(8192, 20000);
    spark->scale_x = scale;
    spark->scale_y = scale;
  }
}

// Phase 3 of thundercloud. count_a is its clock and count_e the ticks since the last flash. The
// final frame can still flash, as the roll comes after the phase change.
void cloud_storm(SpellCast* cast) {
  const std::int32_t t = battle_ticks();
  cast->count_a += t;
  if (cast->count_a > 300) cast->phase = 4;
  cast->count_e += t;
  // Same odds as in thunderstorm, but rolled on each call, so a new flash may start while the last
  // one is still fading. More than 120 ticks without one forces it.
  const bool roll = static_cast<std::int32_t>(runtime::rng_next() & 0x7FFF) < 10 * cast->power + 4096;
  if (roll || cast->count_e > 120) cloud_flash(cast);
}

void cloud_bolts(SpellCast* cast) {
  const std::int32_t t = battle_ticks();
  cast->count_g += t;
  // Ticks between bolts: 8 at power 0, 5 at power 90, and 2 from power 180 on. The lower bound
  // also keeps the loop below finite, since a period of zero would never use up count_g.
  const std::int32_t period = std::max(8 - cast->power / 30, 2);
  // A frame of several ticks can launch more than one bolt, and the remainder carries over. The
  // bolt rate thus follows ticks rather than frames.
  while (cast->count_g >= period) {
    cast->count_g -= period;
    cloud_bolt(cast);
  }
  cast->count_f += t;
  if (cast->count_f >= 181) {
    cast->phase += 1;
    // count_h is the handle of the sound started in phase 2. It fades here while the rain itself
    // goes on until phase 6 clears its flag.
    battle_se_fade(cast->count_h, 60, 0);
  }
}

}  // namespace

// Spawns three groups of sprites whose sizes grow with power. Each power check skips its group
// exactly when the count would be zero or less, because integer division rounds toward zero.
void thunderstorm_strike_sparks(Unit* unit, std::int32_t power) {
  if (unit == nullptr) return;
  // The sparks take their sprite set from the first screen anchor, which outlives them.
  const BObj* owner = battle_globals().anchors[0].get();
  if (power >= -99) {
    // Power -99 gives -1 + 2 = 1 spark, while -100 would give none. The cap of 8 is reached at
    // power 300.
    const std::int32_t n = std::min(power / 50 + 2, 8);
    for (std::int32_t i = 0; i < n; ++i) {
      Sprite* spark = sprite_spawn_sub(owner, 20 + static_cast<std::int32_t>(runtime::rng_below(2)), 2);
      if (spark == nullptr) continue;
      const std::int32_t x = unit->x + random_between(-64 * kFx12One, 64 * kFx12One);
      // Between 64 and just under 192 units above the unit's y, because the random part stays
      // below 128 units.
      const std::int32_t y = unit->y - static_cast<std::int32_t>(runtime::rng_below(0x7FFFF)) - 64 * kFx12One;
      Sprite::set_position(spark, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{unit->z});
      spark->depth_bias = 1;
      spark->spin = 128;
      spark->blink = 224;
    }
  }
  const Vec4 p = spell_body_centre(unit);
  if (power >= -159) {
    // One chip at power -159, four at 0, and the cap of 12 from power 320.
    const std::int32_t n = std::min(power / 40 + 4, 12);
    for (std::int32_t i = 0; i < n; ++i) {
      Sprite* chip = sprite_spawn_simple(owner, 9 + static_cast<std::int32_t>(runtime::rng_below(2)));
      if (chip == nullptr) continue;
      Sprite::set_position_v(chip, p);
      Sprite::set_fade(chip, 128, -4, 0);
      chip->depth_bias = 1;
      // Up to 8 units in either direction on each axis, so the chips fly apart from the body
      // centre.
      for (auto& v : chip->velocity) v = random_between(-0x8000, 0x8000);
    }
  }
  if (power >= -79) {
    const std::int32_t n = std::min(power / 40 + 2, 8);
    for (std::int32_t i = 0; i < n; ++i) {
      Sprite* ray = sprite_spawn_simple(owner, 22 + static_cast<std::int32_t>(runtime::rng_below(2)));
      if (ray == nullptr) continue;
      Sprite::set_position_v(ray, p);
      Sprite::set_fade(ray, 128, -4, 0);
      ray->depth_bias = 1;
      // One random angle sets both the ray's rotation and its heading, so the two match. With no z
      // velocity it stays at the body's depth.
      const auto a = static_cast<std::int32_t>(runtime::rng_below(4096));
      ray->angle = static_cast<std::int16_t>(a);
      ray->velocity = {4 * battle_cos(a), 4 * battle_sin(a), 0};
    }
  }
}

std::size_t thundercloud_trail_count() { return thundercloud_bolt_trails.size(); }

// Runs for each bolt launched by cloud_bolt: it gives the bolt a trail once, then moves it until
// it is near its goal. There it either turns toward its unit or bursts and releases itself.
void thundercloud_bolt_step(Shot* bolt) {
  bolt->anim = 6;
  if (!spell_shot_frame_begin(bolt)) return;
  if (thundercloud_bolt_trails.find(bolt) == nullptr) {
    if (bolt->blend == 0) {
      thundercloud_bolt_trails.bind(bolt, afterimage_spawn(bolt, 3, 0x600000, 2));
    } else if (!thundercloud_bolt_trails.contains(bolt)) {
      // A bolt with a nonzero blend gets an empty entry in place of an afterimage. The contains
      // check keeps it from being bound anew each frame.
      thundercloud_bolt_trails.bind(bolt, nullptr);
    }
  }
  Unit* unit = bolt->target;
  const Vec4 here = spell_position_of(bolt);
  const Vec4 goal{bolt->param0, bolt->param1, bolt->param2, 0};
  // Arrival means within 0x9FFFF in 1/4096 units, just under 160 whole units. A radius is needed
  // because a bolt moving in steps would rarely hit the exact point.
  if (unit != nullptr && point_distance(spell_long_of(here), spell_long_of(goal)).raw <= 0x9FFFF) {
    if (bolt->aux2 == 3) {
      // From the clash midpoint the bolt flies on to its own unit.
      bolt->aux2 = 0;
      const Vec4 next = spell_body_centre(unit);
      bolt->param0 = next[0];
      bolt->param1 = next[1];
      bolt->param2 = next[2];
      Vec4 vel{};
      step_toward(vel, here, next, runtime::Whole{48});
      bolt->velocity = {vel[0], vel[1], vel[2]};
      // Leaves before the move, so the new course takes effect on the next step. With aux2 now 0,
      // the next arrival runs the full strike.
      return;
    }
    // Erased while the pointer still belongs to this bolt. The sparks below use the bolt as owner,
    // so shot_release has to stay last.
    thundercloud_bolt_trails.erase(bolt);
    // Roles other than 0 and 3 end at the clash point, with the sound and sparks but without the
    // strike on the unit.
    if (bolt->aux2 == 0) cloud_strike(unit);
    play_battle_se(80, unit);
    cloud_sparks(bolt, unit);
    shot_release(bolt);
    return;
  }
  bolt->move_by(bolt->velocity);
}

// Strength is recomputed on each call, before any hold: magic 300 and power 100 give 300 + 50 +
// 700 = 1050. The phases then run from setup through flashes, strikes and a wait to the hit.
void thunderstorm(SpellCast* cast) {
  if (cast->target != nullptr) cast->aim_point = spell_position_of(cast->target);
  cast->strength = spell_caster_magic(cast) + cast->power / 2 + 700;
  if (spell_handler_holds(cast)) return;
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 0, 0, 0);
      if (spell_owns_camera(cast) && battle_globals().camera != nullptr) {
        battle_globals().camera->frame_units(30, spell_unit_side(cast->caster) == 0);
      }
      spell_next_phase(cast, 30);
      break;
    case 1:
      if (cast->data_commands != nullptr) return;
      storm_flashes(cast);
      break;
    case 2:
      storm_strikes(cast);
      break;
    case 3:
      step_tint_override(cast);
      if (spell_effects_done(cast)) cast->phase += 1;
      break;
    case 4:
      // Phase 3 can end after a single step, with the override at 2. Clearing it here keeps the
      // units from being left in that state after the cast.
      if (cast->slot == 0 && sprite_tint_override() == 2) sprite_tint_override() = 0;
      spell_hit_all(cast, 16, 16);
      cast->done = 1;
      break;
    default:
      break;
  }
}

// count_b switches the rain and count_c the canopy, which is drawn only at value 1. Rain and the
// fading canopy tint are handled before wait_step, so they carry on through the timed waits
// between phases.
void thundercloud(SpellCast* cast) {
  if (cast->target != nullptr) {
    cast->aim_point = spell_position_of(cast->target);
    // Negative y is up, so the aim point lies 320 units above the target's position.
    cast->aim_point[1] -= 320 * kFx12One;
  }
  cast->strength = spell_caster_magic(cast) + cast->power + 1200;
  if (cast->count_c == 1 && cast->data_commands == nullptr) draw_canopy(cast, false);
  if (spell_battle_paused()) return;
  rain(cast, kCloudLook);
  if (cast->anchor.tint[0] > 64)
    cast->anchor.tint[0] = static_cast<std::uint8_t>(std::max(cast->anchor.tint[0] - 4 * battle_ticks(), 64));
  if (cast->wait_step()) return;
  Camera* camera = battle_globals().camera;
  const bool owner = spell_owns_camera(cast) && camera != nullptr;
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 32, 48, 64);
      cast->phase += 1;
      cast->anchor.tint_kind = 2;
      cast->anchor.tint[0] = 64;
      break;
    case 1:
      if (cast->data_commands != nullptr) return;
      if (owner) {
        camera->orbit_point({0, -1024 * kFx12One, 0}, 3072, -796, 512, 25, 256, 0);
        camera->set_zoom(2048, 128);  // the view zooms out
      }
      cast->count_c = 1;
      spell_next_phase(cast, 12);
      break;
    case 2:
      cast->count_b = 1;
      if (owner)
        camera->orbit_point({-1000 * kFx12One, -1120 * kFx12One, -400 * kFx12One}, 2730, -284, 768, 300, 64, 5);
      cast->count_h = play_battle_se(46, nullptr);
      cast->phase += 1;
      break;
    case 3:
      cloud_storm(cast);
      break;
    case 4:
      if (owner) {
        camera->set_zoom(4096, 64);
        spell_camera_orbit(Vec4{}, 3413, 341, 6144, 0);
        const Unit* focus = cast->combo == 3 ? cast->caster : cast->target;
        spell_camera_orbit(focus != nullptr ? spell_position_of(focus) : Vec4{}, 2730, 170, 2560, 240);
      }
      cast->phase += 1;
      // Any value other than 1 hides the canopy. The rain flag stays set, so rain keeps falling
      // while the bolts strike.
      cast->count_c = 2;
      break;
    case 5:
      cloud_bolts(cast);
      break;
    case 6:
      cast->count_b = 0;
      // Waits for the last bolt as well as the other effects, so the hit in phase 7 comes after
      // the final burst. The rain is switched off first so that no new drops are added during the
      // wait.
      if (no_shot_33_with(thundercloud_bolt_step) && spell_effects_done(cast)) cast->phase += 1;
      break;
    case 7:
      spell_hit_all(cast, 16, 16);
      cast->done = 1;
      break;
    default:
      break;
  }
}

// Here count_a is the canopy's fade level, count_b the rain switch and count_c the canopy switch.
// The canopy stays up until the cast is done, and timed waits alone pace phases 0 to 3.
void acid_rain(SpellCast* cast) {
  if (cast->count_c != 0 && cast->data_commands == nullptr) draw_canopy(cast, true);
  if (spell_battle_paused()) return;
  rain(cast, kAcidLook);
  if (cast->wait_step()) return;
  Camera* camera = battle_globals().camera;
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 32, 32, 64);
      if (camera != nullptr) {
        camera->orbit_point({0, -1024 * kFx12One, 0}, 3072, -910, 512, 25, 256, 5);
        camera->set_zoom(2048, 128);
      }
      spell_next_phase(cast, 18);
      break;
    case 1:
      cast->count_c = 1;
      spell_next_phase(cast, 12);
      break;
    case 2:
      cast->count_b = 1;
      if (camera != nullptr) camera->orbit_point({-200 * kFx12One, -1120 * kFx12One, 0}, 2958, -1024, 768, 90, 64, 5);
      cast->count_h = play_battle_se(46, nullptr);
      spell_next_phase(cast, 90);
      break;
    case 3: {
      // A random yaw between 210 and 330 degrees, turned into 4096 units a turn: 270 degrees
      // becomes 3072, and the ends become 2389 and 3754.
      const std::int32_t yaw = ((random_between(-60, 60) + 270) * 4096) / 360;
      if (camera != nullptr) {
        camera->set_zoom(4096, 4096);  // back at once
        spell_camera_orbit(cast->target != nullptr ? spell_position_of(cast->target) : Vec4{}, yaw, 398, 4096, 0);
        camera->clear_mode();
        camera->frame_units(90, spell_unit_side(cast->caster) == 0);
      }
      spell_next_phase(cast, 90);
      break;
    }
    case 4:
      cast->count_b = 0;
      if (spell_effects_done(cast)) cast->phase += 1;
      break;
    case 5:
      // The rain sound's handle was kept in phase 2. It is stopped at once here, where
      // thundercloud fades it out.
      stop_battle_se(cast->count_h);
      // The third argument grows slowly with power: 200 at power 0 and 206 at power 100.
      spell_status_all(cast, 0x1u, cast->power / 16 + 200, 4);
      cast->done = 1;
      break;
    default:
      break;
  }
}

}  // namespace kv::game::battle::spell_handlers
