// Spell handlers shadow_flare and light_cross: projectiles rain onto points of the stage (random points, or the
// clash point when two casts meet), then every living opponent on the stage is hit once.
//
// shadow_flare: the scene turns deep blue, a dark sun hangs over the stage centre, burning bolts fall from it for
// 120 ticks and the sun collapses in a warped flash before the hit.
// light_cross: the caster glows, three symbols circle it, the screen goes black briefly, then spinning crosses of
// light fall for 280 ticks, each bursting where it lands, before the hit.
#include "game/battle/spells/handlers/handlers_shadow_flare_light_cross.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/shot_pool.h"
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
#include "game/battle/spells/screen_fade.h"
#include "game/battle/units/movement.h"
#include "game/title/window.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
// Twelve-bit fixed point, 4096 to a unit; y grows downward, so a negative value is above the
// floor. The sun sprite and its glow both take their height from here and stay together.
constexpr std::int32_t kSunY = -3000 * kFx12One;

/// light_cross: the model each cross draws (the cast's first model file; null when not loaded).
ShotParamMap<const SpellBytes*> light_cross_cross_models;

std::uint8_t battle_flags() { return battle_globals().flags; }

/// The target point of a new projectile: the clash point, or without a clash a random stage point; the clash
/// mode (spell_aim_point's result).
std::int32_t aim_or_random(const SpellCast* cast, Vec4& point) {
  // The result is kept in the projectile's aux2 and steers its end: 0 is a plain fall, 3 sends it
  // on from the clash midpoint to a new random point.
  const std::int32_t role = spell_aim_point(cast, point);
  if (role == 0) random_stage_point(point, 1);
  return role;
}

// ---- shadow_flare ----

void draw_anchor_at(BObj& anchor, std::uint16_t anim, std::int32_t scale) {
  // The cast's anchor is reused as a drawing stand, so its position and scale are overwritten on
  // each call. Both must be set before project(), whose result draw_sprite() uses.
  anchor.anim = anim;
  anchor.x = 0;
  anchor.y = kSunY;
  anchor.z = 0;
  anchor.scale_x = anchor.scale_y = scale;
  anchor.project();
  anchor.draw_sprite(battle_flags() & 0x0Cu);
}

/// The dark sun high over the stage centre: its dark core at the tint level count_d, its corona, then the glow.
void draw_sun(SpellCast* cast) {
  BObj& anchor = cast->anchor;
  anchor.tint_kind = 2;
  // count_d stays 0 until tick 60 and then rises by 2 per tick, to about 120 when the rain ends.
  // The clamp keeps the byte from wrapping should that ramp ever be lengthened.
  anchor.tint[0] = static_cast<std::uint8_t>(std::clamp(cast->count_d, 0, 255));
  draw_anchor_at(anchor, 1, kFx12One);
  anchor.tint_kind = 0;
  draw_anchor_at(anchor, 0, 2 * kFx12One);
  push_scene_tint(256, 256, 256);
  draw_stage_glow({0, kSunY, 0}, 1024, 0x600000, 128, 70);
  pop_scene_tint();
}

/// The collapse: the anchor's frame 2 drawn over the screen in eight wave-bent pieces, four mirrored quadrants
/// meeting at (160, 120) and four fainter ones meeting at (160, 200).
void draw_collapse(SpellCast* cast) {
  BObj& anchor = cast->anchor;
  // Measuring the frame yields the texture corners, page and palette that the pieces are cut from,
  // so the sprite set must be loaded by now.
  const FrameRect rect = spell_measure_frame(anchor, 2, battle_flags());
  const std::int32_t w = rect.u1 - rect.u0;
  const std::int32_t h = rect.v1 - rect.v0;
  const auto tpage = static_cast<std::uint16_t>(rect.tpage | 0x20u);
  const auto clut = static_cast<std::uint16_t>(rect.palette);
  // The two sets of pieces differ just in centre height, brightness and wave phases; everything
  // else is shared here.
  const auto pieces = [&](std::int32_t cy, std::int32_t level, std::int32_t row_phase, std::int32_t column_phase) {
    const std::uint32_t colour = 0x2E000000u | scale_colour(0x808080u, level);
    const EffectWave rows{0x18000, row_phase, 0x4000};
    const EffectWave columns{0x4000, column_phase, 8192};
    // Each quadrant shows the frame turned so that its outer corner lies at the meeting point's far side.
    const std::array<std::array<std::int32_t, 4>, 4> textures = {{{rect.u0, rect.v0, rect.u1, rect.v1},
                                                                  {rect.u1, rect.v0, rect.u0, rect.v1},
                                                                  {rect.u0, rect.v1, rect.u1, rect.v0},
                                                                  {rect.u1, rect.v1, rect.u0, rect.v0}}};
    // Entry i of this table belongs to entry i of the textures. In each pair the frame's (u1, v1)
    // corner lands on (160, cy), which is what makes the four pieces mirror each other around that
    // point.
    const std::array<std::array<std::int32_t, 4>, 4> screens = {{{160 - w, cy - h, 160, cy},
                                                                 {160, cy - h, 160 + w, cy},
                                                                 {160 - w, cy, 160, cy + h},
                                                                 {160, cy, 160 + w, cy + h}}};
    for (std::size_t i = 0; i < 4; ++i) {
      spell_wave_grid(textures[i], screens[i], rows, columns, clut, tpage, 4, colour, 6);
    }
  };
  // count_f falls from 256 during phase 4, so this set fades out with it. The second set runs at
  // half that level, 128 when this one is at 256, and its waves are shifted by 1024 and 512 so
  // that the two do not ripple in step.
  pieces(120, cast->count_f, cast->count_b, cast->count_e);
  pieces(200, cast->count_f / 2, cast->count_b + 1024, cast->count_e + 512);
  // Drawing happens ahead of the handler's hold check, so this code also runs in paused frames.
  // The phases must stand still then, or the picture would go on rippling during a pause.
  if ((battle_flags() & kFlagPaused) == 0) {
    cast->count_b += battle_ticks() * 20;
    cast->count_e += battle_ticks() * 40;
  }
}

// Aims once at launch and gives the bolt a fixed velocity; its step only moves it along that line.
// When the pool has no shot left, this bolt is dropped and not made up later.
void flare_bolt(SpellCast* cast) {
  Shot* bolt = shot_spawn_33(shadow_flare_bolt_step);
  if (bolt == nullptr) return;
  Vec4 target{};
  // The step needs the clash mode later, when the bolt comes near its target, so it travels with
  // the shot.
  bolt->aux2 = static_cast<std::int16_t>(aim_or_random(cast, target));
  spell_set_target_point(bolt, target);
  // Straight above the stage centre and 1000 units higher than the sun, so the bolts come down
  // from behind it.
  const Vec4 start{0, -4000 * kFx12One, 0, 0};
  bolt->x = start[0];
  bolt->y = start[1];
  bolt->z = start[2];
  Vec4 vel{};
  step_toward(vel, start, target, runtime::Whole{30});
  bolt->velocity = {vel[0], vel[1], vel[2]};
  play_battle_se(56, bolt);
}

void flare_bolts(SpellCast* cast) {
  const std::int32_t t = battle_ticks();
  cast->count_a += t;
  // Tick 61 gives 2, tick 90 gives 60 and tick 120 gives 120.
  if (cast->count_a > 60) cast->count_d = 2 * cast->count_a - 120;  // the sun darkens in
  // In this phase count_f is only a latch that lets the three sounds play once. Phase 3 overwrites
  // it with the brightness of the collapse.
  if (cast->count_a > 103 && cast->count_f == 0) {
    cast->count_f = 1;
    for (const std::uint32_t id : {41u, 33u, 34u}) play_battle_se(id, nullptr);
  }
  cast->count_g += t;
  // More power shortens the gap between bolts: power 0 gives 12 ticks, power 100 gives 7, and from
  // 160 on it stays at 4.
  const std::int32_t period = std::max(12 - cast->power / 20, 4);
  // Subtracting the period instead of clearing the counter carries leftover ticks over, and the
  // loop releases several bolts when one frame spans several periods. The rate therefore does not
  // depend on the frame rate.
  while (cast->count_g > period) {
    cast->count_g -= period;
    flare_bolt(cast);
  }
  if (cast->count_a > 120) spell_next_phase(cast, 4);
}

// ---- light_cross ----

void cross_caster_glow(SpellCast* cast) {
  Unit* caster = cast->caster;
  // Only the glow needs a caster; the symbols below appear without one.
  if (caster != nullptr) {
    if (Sprite* glow = sprite_spawn(1, 0, &cast->anchor, nullptr); glow != nullptr) {
      Sprite::set_position(glow, runtime::Fx12{caster->x}, runtime::Fx12{caster->y - 4 * caster->height * kFx12One},
                           runtime::Fx12{caster->z});
      Sprite::set_fade(glow, 128, -2, 40);
      glow->spin = 22;
    }
  }
  // The symbols follow their owner, the first screen anchor, on the screen.
  BObj* common = battle_globals().anchors[0].get();
  // Sprites 37, 38 and 39 are attached to the same owner at 16 across and 32, 48 and 64 down. A
  // failed spawn skips just that symbol.
  for (std::int32_t i = 0; i < 3; ++i) {
    Sprite* symbol = sprite_spawn(37 + i, 0, common, nullptr);
    if (symbol == nullptr) continue;
    Sprite::set_fade(symbol, 128, -2, 30);
    Sprite::attach_data(symbol, common, 16, 32 + 16 * i);
    symbol->velocity[0] = i;
    symbol->depth = 10;
  }
}

void cross_screen_bars(SpellCast* cast) {
  // Each row holds the sprite number and its two offsets from the cast's anchor: sprite 2 at 0,
  // sprite 3 at 320, both at 120.
  constexpr std::array<std::array<std::int32_t, 3>, 2> kBars = {{{2, 0, 120}, {3, 320, 120}}};
  for (const auto& bar : kBars) {
    Sprite* s = sprite_spawn(bar[0], 0, &cast->anchor, nullptr);
    if (s == nullptr) continue;
    Sprite::attach_data(s, &cast->anchor, bar[1], bar[2]);
    Sprite::set_fade(s, 128, -2, 240);
    s->depth = 9;
  }
}

void make_cross(SpellCast* cast) {
  Shot* cross = shot_spawn_33(light_cross_cross_step);
  if (cross == nullptr) return;
  Vec4 target{};
  const std::int32_t role = aim_or_random(cast, target);
  spell_set_target_point(cross, target);
  // The map stores a pointer into the cast's own model files, not a copy, so the cast must outlive
  // its crosses. Phase 5 of light_cross ensures that by waiting until no cross is left. A null is
  // stored too, which replaces whatever the pooled shot had before.
  light_cross_cross_models.get(cross) = cast->model_files[0].empty() ? nullptr : &cast->model_files[0];
  Vec4 start{};
  // Only x and z of this random point are used; the starting height is fixed at 700 units up. A
  // cross thus usually falls at a slant, because its target was drawn separately.
  random_stage_point(start, 1);
  cross->x = start[0];
  cross->y = -700 * kFx12One;
  cross->z = start[2];
  cross->aux2 = static_cast<std::int16_t>(role);
  cross->aux = static_cast<std::uint16_t>(cast->power);
}

void cross_rain(SpellCast* cast) {
  // The length of the rain is counted in ticks, while the number of crosses depends on the frames
  // drawn in that time.
  cast->count_a += battle_ticks();
  if (cast->count_a > 280) cast->phase = 5;  // this frame still emits
  // Once per frame, whatever the ticks.
  cast->count_b += 2 * cast->power + 10000;
  // A cross costs 32768. With power 0 the counter goes 10000, 20000, 30000, 40000, so the fourth
  // frame makes a cross and 7232 carries over, about one cross in every 3.3 frames.
  while (cast->count_b > 0x7FFF) {
    cast->count_b -= 0x8000;
    make_cross(cast);
  }
}

}  // namespace

// make_cross adds an entry and the cross's step erases it at its end, so the count falls back as
// crosses land.
std::size_t light_cross_model_count() { return light_cross_cross_models.size(); }

// Draws the bolt first, then moves it, then handles either the clash redirection or the landing. A
// paused frame ends after the drawing, so the bolt hangs visibly in the air.
void shadow_flare_bolt_step(Shot* bolt) {
  const std::int32_t level = bolt->tint_kind != 0 ? bolt->tint[0] : 128;
  push_scene_tint(level, level, level);
  set_light_direction({0, 0, 0});
  psyq::LongVector angles{0, 0, 0};
  set_model_transform({bolt->x, bolt->y, bolt->z}, angles, {kFx12One, kFx12One, kFx12One});
  draw_effect_rings(3, 4, 160, 0xC04000, 255, 0, 2, 4096);
  pop_scene_tint();
  if ((battle_flags() & kFlagPaused) != 0) return;
  const std::int32_t t = battle_ticks();
  const Vec4 here = spell_position_of(bolt);
  // Measured before the move, so the test below asks whether this frame's travel can cover what
  // was left.
  const std::int32_t d = point_distance(spell_long_of(here), spell_long_of(spell_target_point_of(bolt))).raw;
  bolt->move_by(bolt->velocity);
  // The reach grows with the ticks, 48 units for one and 96 for two, so a long frame cannot step
  // past the midpoint unnoticed. Bolts with another mode ignore their target here and fall until
  // they meet the floor.
  if (d < t * 48 * kFx12One && bolt->aux2 == 3) {
    // From the clash midpoint the bolt flies on to a random stage point.
    bolt->aux2 = 0;
    bolt->work1 = 0;
    Vec4 next{};
    random_stage_point(next, 1);
    spell_set_target_point(bolt, next);
    Vec4 vel{};
    step_toward(vel, spell_position_of(bolt), next, runtime::Whole{30});
    bolt->velocity = {vel[0], vel[1], vel[2]};
    return;
  }
  // Since y grows downward, a smaller y is still in the air. After an overshoot y is set back to
  // the floor, so that the burst appears on it and not below.
  const std::int32_t floor = bolt->floor_below().raw;
  if (bolt->y < floor) return;
  bolt->y = floor;
  const psyq::LongVector p{bolt->x, bolt->y, bolt->z};
  screen_shake(4, 6, 4, 6, 14);
  play_battle_se_at(80, p);
  sprite_scatter(p, {48, 48, 24}, 2, 2, 1, 0x4000, 4);
  // The scorch mark may fail to spawn without affecting the rest of the burst.
  if (Sprite* scorch = spell_shared_sprite(52); scorch != nullptr) {
    Sprite::set_position(scorch, runtime::Fx12{p.x}, runtime::Fx12{p.y}, runtime::Fx12{p.z});
    Sprite::set_fade(scorch, 128, -2, 12);
    const std::int32_t scale = random_between(12000, 0x4000);
    scorch->scale_x = scale;
    scorch->scale_y = scale;
    scorch->depth_bias = 3;
    scorch->palette_override = 4;
  }
  // The burst reads the bolt's position, so the bolt may be given back to the pool only
  // afterwards.
  shot_spawn_17(spell_position_of(bolt), 16, 400, 200, 18, 120, 7, 1, 32, 0);
  shot_release(bolt);
}

// Steers anew in each frame instead of keeping a launch velocity, and ends the cross by its
// distance to the target, not by touching the floor.
void light_cross_cross_step(Shot* cross) {
  psyq::LongVector angles{0, cross->work2, 0};
  set_light_direction(angles);
  set_model_transform({cross->x, cross->y, cross->z}, angles, {4 * kFx12One, 4 * kFx12One, 4 * kFx12One});
  const BObj* common = battle_globals().anchors[0].get();
  // find() adds no entry. When the model or the common sprite set is absent the cross is merely
  // not drawn; it still flies, lands and is released, which phase 5 of light_cross depends on.
  if (const SpellBytes* const* model = light_cross_cross_models.find(cross);
      model != nullptr && *model != nullptr && common != nullptr && common->sprite_set != nullptr) {
    render_effect_model(**model, common->sprite_set->palette[0], 26, 3);
  }
  if ((battle_flags() & 0x0Cu) != 0) return;
  const std::int32_t t = battle_ticks();
  const Vec4 here = spell_position_of(cross);
  const Vec4 goal = spell_target_point_of(cross);
  const std::int32_t d = point_distance(spell_long_of(here), spell_long_of(goal)).raw;
  Vec4 dir{};
  direction_unit(dir, here, goal);
  // A unit direction times 48 gives 48 units per tick straight at the goal.
  cross->velocity = {dir[0] * 48, dir[1] * 48, dir[2] * 48};
  cross->move_by(cross->velocity);
  // With 4096 to a full turn, 100 per tick is one turn in about 41 ticks.
  cross->work2 += t * 100;
  // The distance was taken before the move, so passing this line means that the goal was within
  // this frame's travel, for example within 96 units at two ticks.
  if (d >= t * 48 * kFx12One) return;
  if (cross->aux2 == 3) {
    // From the clash midpoint the cross flies on to a random stage point.
    cross->aux2 = 0;
    cross->work1 = 0;
    Vec4 next{};
    random_stage_point(next, 1);
    spell_set_target_point(cross, next);
    return;
  }
  // Mode 2 ends without burst, sound or shake. Mode 0, which a redirected cross has as well, gets
  // the full burst; any other mode gets only the sparks, the sound and the shake.
  if (cross->aux2 != 2) {
    // The burst sits 16 units above the floor under the cross, whatever height the cross itself
    // ended at.
    const Vec4 p{cross->x, (cross->floor_below() - runtime::from_whole(runtime::Whole{16})).raw, cross->z, 0};
    if (cross->aux2 == 0) {
      shot_spawn_17(p, 12, 128, 384, 32, 90, 1, 1, 8, 0);
      shot_spawn_17(p, 16, 480, 48, 48, 80, 11, 1, 16, 0);
    }
    for (int i = 0; i < 2; ++i) sprite_scatter(spell_long_of(p), {0, 0, 0}, 2, 2, 1, 24000, 4);
    play_battle_se_at(80, {cross->x, cross->y, cross->z});
    screen_shake(4, 2, 2, 2, 6);
  }
  // The map is keyed by the shot, and shots are pooled: the entry has to go before the release, or
  // the next user of this shot could find it.
  light_cross_cross_models.erase(cross);
  shot_release(cross);
}

void shadow_flare(SpellCast* cast) {
  // Followed every frame while there is a target; without one the last known point stays in use.
  if (cast->target != nullptr) cast->aim_point = spell_position_of(cast->target);
  // For a caster magic of 300 and a power of 50 this gives 1900.
  cast->strength = spell_caster_magic(cast) + cast->power + 1550;
  // Both drawings come before the hold check, so the picture stays on screen while the handler is
  // held.
  if (cast->phase == 2 || cast->phase == 3) draw_sun(cast);
  if (cast->phase == 4 && cast->count_f != 0) draw_collapse(cast);
  if (spell_handler_holds(cast)) return;
  Camera* camera = battle_globals().camera;
  const bool owner = spell_owns_camera(cast) && camera != nullptr;
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      if (owner) camera->orbit_point({800 * kFx12One, -1536 * kFx12One, -400 * kFx12One}, 2730, -1137, 512, 30, 256, 5);
      spell_set_scene_tint(cast, 8, 16, 64);
      spell_next_phase(cast, 20);
      break;
    case 1:
      // The sprites drawn from phase 2 on come from the cast's data stream, so nothing proceeds
      // until it has been consumed.
      if (cast->data_commands != nullptr) return;
      cast->phase = 2;
      if (owner) spell_camera_orbit(Vec4{0, -1536 * kFx12One, 0, 0}, 3072, -1024, 512, 120);
      break;
    case 2:
      flare_bolts(cast);
      break;
    case 3:
      spell_set_scene_tint(cast, 32, 32, 80);
      if (owner) {
        spell_camera_orbit(Vec4{}, runtime::rng_below(2) == 1 ? 1251 : 796, 341, 6144, 0);
        spell_camera_orbit(cast->aim_point, 3072, 136, 4800, 160);
      }
      // From here on count_f is the collapse's brightness, no longer the latch of the bolt phase.
      cast->count_f = 256;
      cast->count_a = 0;
      // The sound's handle is kept so that phase 6 can fade exactly this sound.
      cast->count_h = play_battle_se(45, nullptr);
      spell_next_phase(cast, 90);
      break;
    case 4:
      // At one tick per frame 256 reaches 0 after 128 frames. That frame draws nothing, and the
      // next one goes below zero and ends the phase.
      cast->count_f -= battle_ticks() * 2;
      if (cast->count_f < 0) cast->phase = 5;
      break;
    case 5:
      // The hit waits until the bolts' remaining effects are over.
      if (spell_effects_done(cast)) cast->phase += 1;
      break;
    case 6:
      battle_se_fade(cast->count_h, 30, 0);
      if (cast->combo != 1 && cast->combo != 4) play_battle_se(75, nullptr);
      spell_hit_all(cast, 256, 16);
      cast->done = 1;
      break;
    default:
      break;
  }
}

void light_cross(SpellCast* cast) {
  if (cast->target != nullptr) {
    cast->aim_point = spell_position_of(cast->target);
    // Lifts the aim point 768 units above the target's position.
    cast->aim_point[1] -= 768 * kFx12One;
  }
  // Each quotient is truncated on its own: magic 403 and power 50 give 100 + 12 + 250 = 362.
  cast->strength = spell_caster_magic(cast) / 4 + cast->power / 4 + 250;
  // Nothing is drawn before this check because the crosses draw themselves in their own step.
  if (spell_handler_holds(cast)) return;
  Camera* camera = battle_globals().camera;
  const bool owner = spell_owns_camera(cast) && camera != nullptr;
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 64, 64, 64);
      if (owner) camera->request_mode(7, cast->caster);
      spell_next_phase(cast, 30);
      break;
    case 1:
      cross_caster_glow(cast);
      play_battle_se(40, nullptr);
      play_battle_se(41, nullptr);
      if (owner) {
        // Ends the camera mode requested in phase 0 before the orbit is set.
        camera->clear_mode();
        if (cast->caster != nullptr) {
          spell_camera_orbit(spell_position_of(cast->caster), runtime::rng_below(2) == 1 ? 3299 : 2844, 455, 4096, 60);
        }
      }
      spell_next_phase(cast, 30);
      break;
    case 2:
      create_screen_fade(0, 32, -8, 20);
      spell_next_phase(cast, 30);
      break;
    case 3:
      if (owner) {
        spell_camera_orbit(Vec4{}, runtime::rng_below(2) == 1 ? 3413 : 2730, 398, 5000, 0);
        camera->frame_units(360, spell_unit_side(cast->caster) == 0);
      }
      cross_screen_bars(cast);
      cast->phase += 1;
      break;
    case 4:
      cross_rain(cast);
      break;
    case 5:
      // The test goes by callback and not by cast, so crosses of another light_cross cast delay
      // this one too. It keeps the hit after the last landing and the model pointers valid.
      if (no_shot_33_with(light_cross_cross_step)) cast->phase += 1;
      break;
    case 6:
      spell_hit_all(cast, 128, 16);
      cast->done = 1;
      break;
    default:
      break;
  }
}

}  // namespace kv::game::battle::spell_handlers
