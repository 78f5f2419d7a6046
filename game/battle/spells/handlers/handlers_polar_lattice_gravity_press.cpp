// Spell handlers polar_lattice and gravity_press: two attack spells whose hit lands on the opposing side.
//
// polar_lattice: the scene goes dark and time stands still for everything but the spell; five pillars of light
// appear at the places of a constellation and sink (the view follows the last one), a white flash, then up to ten
// comets strike random points of the stage and finally every opponent on the stage is hit. Each cast slot has
// its own pillar count and release state (two casts of it may run at once), and each slot its own copy of the
// pillar and comet callbacks, which read that slot's state and cast.
// gravity_press: sparks swirl out around the aim point, boulders drop in a circle around it, every opponent in a
// square around it is marked by three circling sprites and then hit.
#include "game/battle/spells/handlers/handlers_polar_lattice_gravity_press.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/spells/poly_shards.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/units/movement.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// ---- polar_lattice ----

// Console addresses (in the spell's code module) of the constellation's pillar places (five s16 x, five s16 y,
// in steps of 2.0) and of the comets' two beam colour tables (five u32 each).
constexpr std::uint32_t kPillarXs = 0x8008dbd0u;
// The x table takes ten of the twelve bytes before this address; the last two are not read.
constexpr std::uint32_t kPillarYs = 0x8008dbdcu;
constexpr std::uint32_t kCometColoursA = 0x8008dbe8u;
// Starts right after the five entries of the first colour table, so an index of 5 there would
// already read from this one.
constexpr std::uint32_t kCometColoursB = 0x8008dbfcu;
constexpr std::int32_t kPillars = 5;
constexpr std::int32_t kLastPillar = 4;  // the view follows this one

/// One cast slot's pillar state.
struct PolarSlot {
  std::int16_t pillars = 0;  // pillars alive
  std::uint8_t release = 0;  // 0 pillars hold still, 1 they sink, 2 they are removed at once
};

// Shared between the handler and its pillar callbacks, which only receive a Shot*. Phase 0 resets
// a slot's entry, spawning raises its count and pillar_step lowers it.
SpellSlotValues<PolarSlot> polar_lattice_slots;
// Keyed by the comet's Shot and shared by both cast slots. The entry is erased when a comet is
// spawned and when it lands, so a Shot that is used again does not find the trail of an earlier
// comet.
ShotCompanionMap<Afterimage> polar_lattice_comet_trails;

/// Palette and texture page of bank `bank` of the object's sprite set (0 and 0 without one).
struct BankWords {
  std::uint16_t palette = 0;
  std::uint16_t tpage = 0;
};
// Only the two pointers are checked; `bank` must be a valid index into the sprite set's palette
// and tpage arrays.
BankWords bank_words(const BObj* object, std::size_t bank) {
  if (object == nullptr || object->sprite_set == nullptr) return {};
  return {object->sprite_set->palette[bank], object->sprite_set->tpage[bank]};
}

// No rotation and one scale for all three axes, in 1/4096 steps: 14336 is 3.5 times the model's
// size.
void model_transform_at_origin(std::int32_t scale) {
  psyq::LongVector angles{0, 0, 0};
  set_model_transform({0, 0, 0}, angles, {scale, scale, scale});
}

// Runs before the hold check in polar_lattice, so the scene stays visible while the spell is held.
// It uses the cast's anchor as a scratch sprite: anim, position and scale are overwritten on each
// call.
void polar_lattice_draw_constellation(SpellCast* cast) {
  BObj& anchor = cast->anchor;
  push_scene_tint(160, 160, 160);
  set_light_direction({0, 0, 0});
  model_transform_at_origin(14336);
  if (!cast->model_files[0].empty() && anchor.sprite_set != nullptr) {
    const BankWords w = bank_words(&anchor, 1);
    render_effect_model(cast->model_files[0], w.palette, w.tpage, 4);
  }
  pop_scene_tint();
  // polar_backdrop raises count_c from phase 5 on, which makes it the grey level of a fade-in.
  // From phase 6 the model is no longer drawn here, because the shard burst spawned from the same
  // model has taken its place.
  if (cast->count_c != 0 && cast->phase <= 5) {
    push_scene_tint(cast->count_c, cast->count_c, cast->count_c);
    model_transform_at_origin(2 * kFx12One);
    const BObj* stage_anchor = battle_globals().anchors[0].get();
    if (stage_anchor != nullptr && stage_anchor->sprite_set != nullptr && !cast->model_files[1].empty()) {
      const BankWords w = bank_words(stage_anchor, 0);
      render_effect_model(cast->model_files[1], w.palette, w.tpage, 4);
    }
    pop_scene_tint();
  }
  const auto draw_at = [&](std::uint16_t anim, const Vec4& p, std::int32_t scale) {
    anchor.anim = anim;
    spell_place(&anchor, p);
    spell_set_scales(&anchor, scale);
    anchor.project();
    anchor.draw_sprite(pause_bits());
  };
  draw_at(3, {0, 5000 * kFx12One, 0, 0}, 2 * kFx12One);
  // Must stay the last draw_at call: the glow below is placed at the anchor's position, which is
  // the one this call leaves behind.
  draw_at(2, {-10000 * kFx12One, -1000 * kFx12One, 0, 0}, 4 * kFx12One);
  push_scene_tint(256, 256, 256);
  draw_stage_glow({anchor.x, anchor.y, anchor.z}, 2048, 0x708088, 32, 45);
  pop_scene_tint();
}

// The count rises only when a shot was really obtained, since only a living pillar can lower it
// again in pillar_step. Counting a failed spawn would keep polar_release waiting forever.
void polar_spawn_pillar(SpellCast* cast, PolarSlot& slot) {
  Shot* shot = shot_spawn_33(cast->slot == 0 ? polar_lattice_pillar_step<0> : polar_lattice_pillar_step<1>);
  if (shot == nullptr) return;
  play_battle_se(40, nullptr);
  play_battle_se(41, nullptr);
  // Runs from 0 to 4, as the emitter leaves phase 4 once count_b reaches kPillars.
  const auto index = static_cast<std::uint32_t>(cast->count_b);
  // The table is read as unsigned words, so the cast to s16 restores the sign of places left of
  // the centre. An entry of -100 becomes -200.0.
  const std::int32_t px = static_cast<std::int16_t>(spell_module_u16(cast, kPillarXs + 2 * index));
  const std::int32_t py = static_cast<std::int16_t>(spell_module_u16(cast, kPillarYs + 2 * index));
  const Vec4 at{wrap_mul(px, 2 * kFx12One), wrap_mul(py, 2 * kFx12One), 0, 0};
  spell_place(shot, at);
  cast->anchor.share_sprite_set(shot);
  const Vec4 goal{0, 5000 * kFx12One, 0, 0};
  // The goal is kept in the shot so that pillar_step can measure how near the pillar has come.
  shot->param0 = goal[0];
  shot->param1 = goal[1];
  shot->param2 = goal[2];
  // Remaining life: the way to the point at 32 units a tick, kept to 15 bits.
  shot->work3 = static_cast<std::int16_t>(
      runtime::to_whole_toward_zero(point_distance(spell_long_of(at), spell_long_of(goal))).value / 32);
  Vec4 v{};
  step_toward(v, at, goal, runtime::Whole{32});
  shot->velocity = {v[0], v[1], v[2]};
  slot.pillars = static_cast<std::int16_t>(slot.pillars + 1);
  // The pillar's number, by which pillar_step recognises the one the view follows.
  shot->work1 = cast->count_b;
}

// Spawns at most one pillar a call. The threshold is 31 but only 30 is taken off, so with single
// ticks from 0 the first pillar comes after 31 ticks and the next ones every 30 (31 leaves 1, and
// 30 more make 31 again).
void polar_pillar_emitter(SpellCast* cast, PolarSlot& slot) {
  cast->count_a += battle_ticks();
  if (cast->count_a < 31) return;
  cast->count_a -= 30;
  polar_spawn_pillar(cast, slot);
  // Advances even if the spawn failed: that place stays empty, and the phase still ends after five
  // attempts.
  cast->count_b += 1;
  if (cast->count_b >= kPillars) {
    cast->phase += 1;
    play_battle_se(38, nullptr);
    play_battle_se(52, nullptr);
  }
}

void polar_backdrop(SpellCast* cast, PolarSlot& slot) {
  // Four levels a tick, so the fade from 0 to the full 256 takes 64 ticks.
  cast->count_c += battle_ticks() * 4;
  if (cast->count_c < 256) return;
  cast->count_c = 256;
  cast->phase = 6;
  push_scene_tint(256, 256, 256);
  const BankWords w = bank_words(battle_globals().anchors[0].get(), 0);
  // Takes the same model, palette and texture page, at the same 2.0 scale, as the backdrop drawn
  // until now, so the shards replace it without a visible jump.
  spawn_shard_burst(cast->model_files[1], Vec4{}, Vec4{}, Vec4{2 * kFx12One, 2 * kFx12One, 2 * kFx12One, 0}, w.palette,
                    w.tpage, 2, 0, 4, 0, 32);
  pop_scene_tint();
  // Until this is set, pillar_step only draws the pillars; from now on they move and their life
  // runs down.
  slot.release = 1;
  play_battle_se(44, nullptr);
  play_battle_se(56, nullptr);
}

void polar_comet_rain(SpellCast* cast) {
  // Power 60 gives 7 comets, and 150 or more gives the full 10. The division drops the remainder,
  // so power 29 still gives 5.
  const std::int32_t n = std::min(5 + cast->power / 30, 10);
  auto* step = cast->slot == 0 ? polar_lattice_comet_step<0> : polar_lattice_comet_step<1>;
  for (std::int32_t i = 0; i < n; ++i) {
    Shot* comet = shot_spawn_33(step);
    if (comet == nullptr) continue;
    polar_lattice_comet_trails.erase(comet);
    Vec4 from{};
    random_stage_point(from, 1);
    // y grows downwards, so these negative values start the comets 11000 to 14000 units above the
    // zero level.
    from[1] = random_between(-14000 * kFx12One, -11000 * kFx12One);
    Vec4 to{};
    random_stage_point(to, 1);
    spell_place(comet, from);
    comet->param0 = to[0];
    comet->param1 = to[1];
    comet->param2 = to[2];
    // The comet's number, from which comet_step picks its beam colours.
    comet->work1 = i;
    Vec4 v{};
    // The speed of 40 is repeated in comet_step, which divides the velocity by 40 to get a
    // direction; change both together.
    step_toward(v, from, to, runtime::Whole{40});
    comet->velocity = {v[0], v[1], v[2]};
    cast->anchor.share_sprite_set(comet);
    if (i == 0) {
      // One pair of sounds serves the whole rain. The handles are kept so that phase 8 can fade
      // them out.
      cast->count_h = play_battle_se(45, comet);
      cast->count_g = play_battle_se(46, comet);
    }
  }
}

// Works in two steps: the flash starts once at most one pillar is left, and the scene changes only
// when none is left. As the flash step returns, the change comes at the earliest one call later,
// even if no pillar was ever spawned.
void polar_release(SpellCast* cast, PolarSlot& slot) {
  if (slot.pillars > 1) return;
  if (cast->count_d == 0) {
    create_screen_fade(0xFFFFFF, 32, 4, 36);
    cast->count_d = 1;
    play_battle_se(40, nullptr);
    play_battle_se(41, nullptr);
    return;
  }
  if (slot.pillars != 0) return;
  slot.release = 2;
  // Undoes the two globals set in phase 3. Each way out of the dark scene has to pass here, or the
  // units would stay frozen.
  battle_globals().unit_freeze = 0;
  battle_globals().cut_in = 0;
  spell_next_phase(cast, 420);
  spell_set_scene_tint(cast, 64, 32, 32);
  // Angles count 4096 to a full turn, so the choice is between about 320 and 230 degrees.
  const std::int32_t high_yaw = runtime::rng_below(2) == 0 ? 3640 : 2616;
  spell_camera_orbit({0, -8000 * kFx12One, 0, 0}, high_yaw, 910, 10240, 0);
  // One draw decides both the sideways offset and the yaw, which belong together as a pair.
  const bool right = runtime::rng_below(2) == 0;
  spell_camera_orbit({(right ? 1200 : -1200) * kFx12One, 0, -100 * kFx12One, 0}, right ? 3982 : 2161, 261, 5120, 640);
  polar_comet_rain(cast);
}

// Draws first and checks for a hold afterwards, so a pillar stays visible while the battle is held
// or before its release. Movement, fading and ageing happen only past that check.
template <int kSlot>
void pillar_step(Shot* shot) {
  spell_set_scales(shot, 4 * kFx12One);
  shot->anim = 0;
  shot->project();
  shot->draw_sprite(pause_bits());
  PolarSlot& slot = polar_lattice_slots[kSlot];
  if (spell_battle_held() || slot.release == 0) return;
  shot->move_by(shot->velocity);
  const Vec4 goal{shot->param0, shot->param1, shot->param2, 0};
  if (point_distance(spell_long_of(spell_position_of(shot)), spell_long_of(goal)).raw < 512 * kFx12One) {
    shot->tint_kind = 2;
    // The cast to a byte turns this into a falling level: work2 at 0 gives 128, at 32 gives 96. It
    // starts only within 512 units of the goal.
    shot->tint[0] = static_cast<std::uint8_t>(-shot->work2 - 128);
    shot->work2 += battle_ticks() * 2;
  }
  shot->work3 -= battle_ticks();
  if (shot->work3 <= 0 || slot.release == 2) {
    // Each way a pillar ends runs through this one decrement, just before the release, as
    // polar_release waits for the count to reach 0.
    slot.pillars = static_cast<std::int16_t>(slot.pillars - 1);
    shot_release(shot);
    return;
  }
  // Reached only after the release and while the pillar lives, so the view stops at its last
  // position when the pillar goes.
  if (shot->work1 == kLastPillar) view_globals().look_at = {shot->x, shot->y, shot->z};
}

void comet_impact(Shot* comet) {
  // Lifts the comet before its position is copied, so the sprites, the scatter and the sounds
  // start from this height; the ground effects below take the floor height instead.
  comet->y = -200 * kFx12One;
  screen_shake(12, 6, 4, 6, 20);
  const Vec4 here = spell_position_of(comet);
  for (int i = 0; i < 8; ++i) {
    Sprite* s = sprite_spawn_simple(comet, 2);
    if (s == nullptr) continue;
    Vec4 p{};
    const auto r = static_cast<std::int32_t>(runtime::rng_below(384));
    random_point_near(p, here, runtime::Whole{r});
    Sprite::set_position_v(s, p);
    spell_set_scales(s, random_between(20000, 30000));
    // Random start frames keep the eight sprites from playing in step.
    s->frame = static_cast<std::uint8_t>(runtime::rng_below(12));
    Sprite::set_fade(s, 128, -2, 20);
    s->depth_bias = 6;
  }
  sprite_scatter(spell_long_of(here), {640, 256, 640}, 6, 2, 2, 0x8000, 4);
  for (const std::uint32_t id : {80u, 82u, 34u}) play_battle_se_at(id, spell_long_of(here));
  const Vec4 ground{comet->x, comet->floor_below().raw, comet->z, 0};
  shot_spawn_17(ground, 20, 560, 320, 18, 160, 7, 1, 240, 0);
  shot_spawn_17(ground, 20, 440, 120, 96, 100, 13, 1, 320, 0);
  shot_spawn_16(ground, 7, 8, 16, 160, 0xFF2000, 480, 0, 4096);
  particle_spawn_3({ground[0], wrap_sub(ground[1], 100 * kFx12One), ground[2], 0}, 20, 256, 96, 60, 0x401010, 0xC040A0,
                   300, 0);
  // Unbinds the trail while the pointer still belongs to this comet; after the release the Shot
  // may be handed out again.
  polar_lattice_comet_trails.erase(comet);
  shot_release(comet);
}

// Sprite and beam are drawn on each call; the trail, the flight and the landing test follow only
// when the battle is not held.
template <int kSlot>
void comet_step(Shot* comet) {
  spell_set_scales(comet, 12000);
  comet->anim = 0;
  comet->project();
  comet->draw_sprite(pause_bits());
  // The beam behind it: along the reversed flight direction (the velocity is 40.0 long).
  Vec4 angles{};
  // Dividing by the speed of 40 leaves a vector about 1.0 long, and the minus signs point it back
  // along the path.
  const Vec4 back{-comet->velocity[0] / 40, -comet->velocity[1] / 40, -comet->velocity[2] / 40, 0};
  vector_angles(angles, back);
  psyq::LongVector turn{angles[0], angles[1], angles[2]};
  set_model_transform({comet->x, comet->y, comet->z}, turn, {kFx12One, kFx12One, kFx12One});
  const SpellCast* cast = spell_cast_in_slot(kSlot);
  // Up to ten comets share five colour pairs: comet 7 takes entry 2.
  const auto index = static_cast<std::uint32_t>(comet->work1 % 5);
  EffectBandShape band;
  band.profile = 16384;
  band.base_x = -256;
  band.radius_scale = 1024;
  band.step_x = 256;
  band.count = 6;
  band.segments = 6;
  // The tables are read through the cast, so with no cast in the slot both colours fall back to 0.
  band.colour_a = cast != nullptr ? spell_module_u32(cast, kCometColoursA + 4 * index) : 0;
  band.colour_b = cast != nullptr ? spell_module_u32(cast, kCometColoursB + 4 * index) : 0;
  band.phase_span = 4;
  // Counts down by 128 a tick within 0 to 8191: 8191 at work0 0, 8063 at 1, and back to 8191 at
  // 64.
  band.phase_start = ~wrap_mul(comet->work0, 128) & 0x1FFF;
  band.wave_freq = 1;
  band.wave_amp = 4096;
  band.blend = 2;
  band.depth_bias = 5;
  draw_effect_band(band);
  if (spell_battle_held()) return;
  comet->work0 += battle_ticks();
  Afterimage* trail = polar_lattice_comet_trails.find(comet);
  // The trail is made on the first step that is not held, and later steps find it in the map.
  if (trail == nullptr) {
    trail = afterimage_spawn(comet, 8, 0x400000, 2);
    polar_lattice_comet_trails.bind(comet, trail);
  }
  if (trail != nullptr) trail->capture_kind = 3;
  comet->move_by(comet->velocity);
  // y grows downwards, so a smaller value means the comet is still above the floor.
  if (comet->y < comet->floor_below().raw) return;
  comet_impact(comet);
}

// ---- gravity_press ----

constexpr std::int32_t kSwirlMinRadius = 128;
constexpr std::int32_t kSwirlMaxRadius = 1232;
// From 128 to 1232 in steps of 48 makes 24 sparks, one for each radius.
constexpr std::int32_t kSwirlRadiusStep = 48;
constexpr std::int32_t kPressHeight = 1300;  // the aim point's and the boulders' start height
constexpr std::int32_t kPressHalfSide = 900;  // half side of the marked square

// Runs on each call of the handler, so the point follows a moving unit. Roles 1 and 2 get a fixed
// height of -1300, the others 1300 above the unit's own y. Without a unit the previous point is
// kept.
void press_aim(SpellCast* cast) {
  if (cast->combo == 1 || cast->combo == 2) {
    spell_aim_point(cast, cast->aim_point);
    cast->aim_point[1] = -kPressHeight * kFx12One;
    return;
  }
  const Unit* base = cast->combo == 3 ? cast->caster : cast->target;
  if (base == nullptr) return;
  cast->aim_point = {base->x, wrap_sub(base->y, kPressHeight * kFx12One), base->z, 0};
}

void press_swirl(SpellCast* cast) {
  const Vec4& centre = cast->aim_point;
  for (std::int32_t r = kSwirlMinRadius; r <= kSwirlMaxRadius; r += kSwirlRadiusStep) {
    Shot* spark = shot_spawn_33(gravity_press_swirl_step);
    if (spark == nullptr) continue;
    spark->param0 = centre[0];
    spark->param1 = centre[1];
    spark->param2 = centre[2];
    spell_place(spark, centre);
    // The radius this spark may reach. gravity_press_swirl_step widens its circle up to it by 8 a
    // tick, so the outermost spark needs 154 ticks.
    spark->work2 = r;
    spark->work0 = static_cast<std::int32_t>(runtime::rng_below(4096));
    spell_set_scales(spark, random_between(0x2000, 0x3000));
    cast->anchor.share_sprite_set(spark);
  }
  cast->count_c = play_battle_se_at(53, spell_long_of(centre));
  // The number of boulders: power 160 gives 21, and 512 or more gives the limit of 32.
  cast->count_a = std::min(cast->power / 32 + 16, 32);
  spell_next_phase(cast, 120);
}

void press_boulders(SpellCast* cast) {
  // Each boulder costs 0x10000 and each tick adds 4096, so one drops every 16 ticks. The loop
  // catches up when a call covers more ticks than that.
  cast->count_b += battle_ticks() * 4096;
  while (cast->count_b > 0xFFFF) {
    cast->count_b -= 0x10000;
    // A failed spawn still uses up one of the count, so the phase ends even if no shot can be had.
    if (Shot* boulder = shot_spawn_33(gravity_press_boulder_step); boulder != nullptr) {
      Vec4 p{};
      random_point_in_circle(p, cast->aim_point, 1168);
      p[1] = -kPressHeight * kFx12One;
      spell_place(boulder, p);
      cast->anchor.share_sprite_set(boulder);
      play_battle_se(56, boulder);
    }
    // A count of 1 or less is the last boulder, so a cast that starts at 0 or below (power -512 or less)
    // still ends its boulder phase after one.
    const bool last = cast->count_a <= 1;
    cast->count_a -= 1;
    if (last) {
      // The handle is that of the sound press_swirl started.
      battle_se_fade(cast->count_c, 120, 0);
      spell_next_phase(cast, 120);
      // Leaves the loop at once, so that time still stored in count_b cannot drop boulders after
      // the phase has changed.
      return;
    }
  }
}

// Smallest x and z first, then the largest: a square 1800 units wide. The height of the aim point
// plays no part.
SpellArea press_area(const SpellCast* cast) {
  const std::int32_t x = cast->aim_point[0];
  const std::int32_t z = cast->aim_point[2];
  const std::int32_t h = kPressHalfSide * kFx12One;
  return {wrap_sub(x, h), wrap_sub(z, h), wrap_add(x, h), wrap_add(z, h)};
}

void press_mark(SpellCast* cast, const SpellArea& area) {
  if (cast->combo != 1 && cast->combo != 2) {
    std::array<Unit*, 8> units{};
    // The opponents: the enemies for a party caster, the party for an enemy caster (its own side with role 3).
    const std::int32_t party = spell_unit_side(cast->caster) ^ (cast->combo == 3 ? 1 : 0);
    const std::int32_t n = spell_units_in_area(area, units.data(), party);
    for (std::int32_t i = 0; i < n; ++i) {
      Shot* marker = shot_spawn_33(gravity_press_marker_step);
      if (marker == nullptr) continue;
      Unit* unit = units[static_cast<std::size_t>(i)];
      // The marker follows this unit by pointer, and gravity_press_marker_step reads its position
      // and size anew on each call.
      marker->target = unit;
      spell_place(marker, spell_position_of(unit));
      cast->anchor.share_sprite_set(marker);
    }
  }
  spell_next_phase(cast, 60);
}

}  // namespace

// One function per slot gives each slot its own callback address. That address also identifies the
// shots: phase 7 waits only for comets carrying its own slot's callback.
template <int kSlot>
void polar_lattice_pillar_step(Shot* shot) {
  pillar_step<kSlot>(shot);
}
template <int kSlot>
void polar_lattice_comet_step(Shot* shot) {
  comet_step<kSlot>(shot);
}
// The template bodies exist only in this source file, so these instantiations are what other files
// link against. Another cast slot would need its own pair here.
template void polar_lattice_pillar_step<0>(Shot* shot);
template void polar_lattice_pillar_step<1>(Shot* shot);
template void polar_lattice_comet_step<0>(Shot* shot);
template void polar_lattice_comet_step<1>(Shot* shot);

std::int32_t polar_lattice_pillars_alive(int slot) { return polar_lattice_slots[slot].pillars; }
std::size_t polar_lattice_comet_trail_count() { return polar_lattice_comet_trails.size(); }

void polar_lattice(SpellCast* cast) {
  if (cast->target != nullptr) cast->aim_point = spell_body_centre(cast->target);
  // Magic 100 and power 50 give 150 * 2 + 1800 = 2100. It is worked out anew on each call, also
  // while the spell is held.
  cast->strength = (spell_caster_magic(cast) + cast->power) * 2 + 1800;
  if (cast->phase >= 4 && cast->phase <= 6) polar_lattice_draw_constellation(cast);
  if (spell_handler_holds(cast)) return;
  PolarSlot& slot = polar_lattice_slots[cast->slot];
  switch (cast->phase) {
    case 0: {
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      if (spell_owns_camera(cast)) {
        spell_camera_clear_mode();
        spell_camera_orbit(Vec4{}, 2048, 1024, 16384, 120);
      }
      // An earlier cast in this slot leaves release at 2; without the reset, new pillars would be
      // removed on their first step.
      slot = PolarSlot{};
      battle_se_fade(play_battle_se(46, nullptr), 60, 80);
      spell_next_phase(cast, 50);
      break;
    }
    case 1:
      play_battle_se(33, nullptr);
      play_battle_se(34, nullptr);
      create_screen_fade(0x000000, 32, -4, 20);
      cast->phase += 1;
      break;
    case 2:
      // Waits for the signal, so the scene is changed only after the fade to black has been
      // started in phase 1.
      if (cast->signal != 0) spell_next_phase(cast, 60);
      break;
    case 3: {
      spell_set_scene_tint(cast, 0, 0, 0);
      battle_globals().unit_freeze = 1;
      battle_globals().cut_in = 1;
      cast->phase += 1;
      // Drawn in degrees and converted to 4096 a turn: 270 becomes 3072.
      const std::int32_t r = random_between(180, 360);
      spell_camera_orbit(Vec4{}, r * 4096 / 360, 455, 9216, 0);
      break;
    }
    case 4:
      polar_pillar_emitter(cast, slot);
      break;
    case 5:
      polar_backdrop(cast, slot);
      break;
    case 6:
      polar_release(cast, slot);
      break;
    case 7:
      if (no_shot_33_with(cast->slot == 0 ? polar_lattice_comet_step<0> : polar_lattice_comet_step<1>) &&
          spell_effects_done(cast)) {
        cast->phase += 1;
      }
      break;
    case 8:
      battle_se_fade(cast->count_h, 60, 0);
      battle_se_fade(cast->count_g, 60, 0);
      spell_hit_all(cast, 32, 16);
      cast->done = 1;
      break;
    default:
      break;
  }
}

void gravity_press_swirl_step(Shot* shot) {
  const std::int32_t age = shot->aux2;
  if (age > 240) {
    shot->tint_kind = 2;
    // Joins on to the full level without a jump: age 241 gives 127 and age 320 gives 48, after the
    // wrap to a byte.
    shot->tint[0] = static_cast<std::uint8_t>(112 - age);
  }
  shot->anim = 3;
  if (!spell_shot_frame_begin(shot)) return;
  const std::int32_t t = battle_ticks();
  const std::int32_t radius = shot->work1;
  // The cosine carries 12 fraction bits and the radius is whole, so the product is already a
  // fixed-point distance.
  shot->x = wrap_add(shot->param0, wrap_mul(battle_cos(shot->work0), radius));
  shot->y = shot->param1;
  shot->z = wrap_add(shot->param2, wrap_mul(battle_sin(shot->work0), radius));
  shot->work1 = std::min(radius + t * 8, shot->work2);
  // At 32 a tick one turn takes 128 ticks, so a spark circles about two and a half times in its
  // life.
  shot->work0 += t * 32;
  shot->work3 += t;
  if (shot->work3 >= 4) {
    // Keeps the remainder, so the trail sprites stay on a four-tick rhythm, with at most one a
    // call.
    shot->work3 -= 4;
    if (Sprite* s = sprite_spawn(5, 1, shot, nullptr); s != nullptr) {
      Sprite::set_position(s, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
      Sprite::set_fade(s, 128, -8, 0);
      s->scale_x = shot->scale_x;
      s->scale_y = shot->scale_y;
    }
  }
  shot->aux2 = static_cast<std::int16_t>(age + t);
  if (shot->aux2 > 320) shot_release(shot);
}

void gravity_press_boulder_step(Shot* shot) {
  shot->anim = 0;
  shot->project();
  shot->draw_sprite(pause_bits());
  const std::int32_t rest = (shot->floor_below() - runtime::from_whole(runtime::Whole{16})).raw;
  // The difference is negative while the boulder is in the air, so the shadow is smaller up there
  // and grows as it falls. The lower limit of 16 keeps the width from vanishing or turning
  // negative.
  const std::int32_t size = wrap_sub(shot->y, rest) / 16 + std::abs(std::int32_t{shot->frame_right}) * 4;
  const auto half = static_cast<std::int32_t>(std::max<std::int64_t>(
      static_cast<std::int64_t>(size) * shot->scale_x / 4096, 16));
  shot->draw_shadow(-half, half, -half, half, 0xFFFFFFFFu);
  if (spell_battle_held()) return;
  const std::int32_t t = battle_ticks();
  // work1 is 0 during the fall and counts ticks after landing. The boulder lies for 32 ticks, then
  // shrinks (33 gives 3968, 63 gives 128) and is released at 64.
  if (shot->work1 != 0) {
    shot->work1 += t;
    if (shot->work1 > 32) spell_set_scales(shot, (64 - shot->work1) * 128);
    if (shot->work1 >= 64) shot_release(shot);
    return;
  }
  shot->move_by(shot->velocity);
  // Gains 0.25 a tick after the move, up to 64.0, which a fall from rest would reach after 256
  // ticks.
  shot->velocity[1] = std::min(shot->velocity[1] + t * 1024, 64 * kFx12One);
  if (shot->y < rest) return;
  shot->y = rest;
  play_battle_se(35, shot);
  play_battle_se(37, shot);
  // Ends the fall, so the sounds, dust and shake of the landing happen once.
  shot->work1 = 1;
  struct Dust {
    std::int32_t kind, dx, dz;
    bool mirrored;
  };
  for (const Dust d : {Dust{2, -32, 96, false}, Dust{2, 32, 96, true}, Dust{3, -32, -96, false},
                       Dust{3, 32, -96, true}}) {
    Sprite* s = sprite_spawn_sub(shot, d.kind, 1);
    if (s == nullptr) continue;
    Sprite::set_position(s, runtime::Fx12{wrap_add(shot->x, d.dx * kFx12One)}, runtime::Fx12{shot->y},
                         runtime::Fx12{wrap_add(shot->z, d.dz * kFx12One)});
    if (d.mirrored) s->facing[0] = -1;
  }
  particle_spawn_3(spell_position_of(shot), 12, 144, 56, 60, 0xD0B090, 0x301010, 96, 0);
  screen_shake(2, 8, 4, 4, 16);
}

void gravity_press_marker_step(Shot* shot) {
  shot->anim = 6;
  const std::int32_t age = shot->work0;
  if (age >= 120) {
    shot_release(shot);
    return;
  }
  // Shrinks from just under 1.0 (age 61 gives 4032) to 320 at age 119, the last one drawn.
  if (age >= 61) spell_set_scales(shot, (124 - age) * 64);
  const Unit* unit = shot->target;
  if (unit != nullptr) {
    const std::int32_t rx = 2 * unit->half_width + 16;
    const std::int32_t rz = 2 * unit->half_depth;
    // Thirds of a 4096 turn. The one shot is moved and drawn three times, so the three sprites
    // share its scale and age.
    for (const std::int32_t step : {0, 1365, 2730}) {
      const std::int32_t a = shot->work1 + step;
      shot->x = wrap_add(unit->x, wrap_mul(battle_cos(a), rx));
      shot->z = wrap_add(unit->z, wrap_mul(battle_sin(a), rz));
      shot->y = wrap_sub(unit->y, wrap_mul(unit->height, 4 * kFx12One));
      shot->project();
      shot->draw_sprite(pause_bits());
    }
  }
  const std::uint8_t flags = battle_globals().flags;
  // Circling goes on during a pause and stops only when frozen, while the age below stops for
  // both. One tick adds 34, about 3 degrees.
  if ((flags & kFlagFrozen) == 0) shot->work1 += battle_ticks() * 12288 / 360;
  if ((flags & (kFlagPaused | kFlagFrozen)) == 0) shot->work0 += battle_ticks();
}

void gravity_press(SpellCast* cast) {
  press_aim(cast);
  // Magic 100 and power 40 give 50 + 10 + 550 = 610.
  cast->strength = spell_caster_magic(cast) / 2 + cast->power / 4 + 550;
  if (spell_handler_holds(cast)) return;
  if (cast->phase > 7) return;
  // Taken from the current aim point on each call, so marking and hitting use the square where the
  // unit stands at that moment.
  const SpellArea area = press_area(cast);
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 64, 64, 64);
      if (spell_owns_camera(cast)) {
        spell_camera_orbit(cast->aim_point, runtime::rng_below(2) == 1 ? 3527 : 2617, -341, 2048, 90);
      }
      cast->phase += 1;
      break;
    case 1:
      // Holds the spell back until the cast has no data commands pending.
      if (cast->data_commands == nullptr) cast->phase = 2;
      break;
    case 2:
      press_swirl(cast);
      break;
    case 3:
      if (spell_owns_camera(cast)) {
        spell_camera_clear_mode();
        // Looks at height 0 below the aim point, where the boulders come down, instead of at the
        // raised point used in phase 0.
        spell_camera_orbit({cast->aim_point[0], 0, cast->aim_point[2], 0}, 3072, 284, 4096, 600);
      }
      cast->phase += 1;
      break;
    case 4:
      press_boulders(cast);
      break;
    case 5:
      press_mark(cast, area);
      break;
    case 6:
      spell_hit_area(cast, area, 512, 8);
      break;
    case 7:
      if (spell_effects_done(cast)) {
        cast->done = 1;
        // Phase 8 makes later calls return early, so the end is reported once.
        cast->phase += 1;
      }
      break;
    default:
      break;
  }
}

}  // namespace kv::game::battle::spell_handlers
