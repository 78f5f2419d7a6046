// Spell handlers dispel and silence: status spells that change unit flags directly. dispel opens a glowing
// circle under its target and then clears the target's lasting flags and status bits 1-3; silence bursts a light
// over the caster and then silences every unit in action on the opposing side that fails its magic roll.
#include "game/battle/spells/handlers/handlers_dispel_silence.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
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
#include "psyq/sound_driver.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::uint32_t kSilenced = 0x4;      // unit flag word: silence
constexpr std::uint32_t kHeldBits = 0x48;     // unit flag word: bits that keep a unit from acting
constexpr std::uint8_t kStatusBits1To3 = 0xF1;  // stats status AND mask that clears bits 1, 2 and 3

// silence: a seal shot -> the model it draws (the cast's first model file, null when empty). Written when a
// seal is spawned; never erased by the handler (a reused shot's entry is overwritten).
ShotParamMap<const std::vector<std::uint8_t>*> silence_seal_models;

// A unit kept from acting may act again: a party member clears its talking byte (the others do nothing).
void resume_control(Unit* unit) {
  if (auto* member = dynamic_cast<PartyUnit*>(unit); member != nullptr) member->talking = 0;
}

// ---- dispel ----

void dispel_circle(SpellCast* cast, Unit* t) {
  BObj& anchor = cast->anchor;
  const FrameRect r = spell_measure_frame(anchor, 3);
  // Positions hold 4096 per unit, so a shift by 14 gives four times the value in units: a half
  // width of 32 makes (32 + 128) * 4 = 640 units from the centre to each side.
  const std::int32_t d = (t->half_width + 128) << 14;
  const std::int32_t s = battle_sin(view_globals().pitch & 0xFFF);
  // Negative y is up. The circle lies 16 units above the target's origin, and a positive pitch
  // sine lifts it further: a sine of 2048 shifted by 4 adds 8 units, 24 in total. A negative sine
  // adds nothing.
  const std::int32_t y0 = wrap_sub(wrap_sub(t->y, 16 * kFx12One), s > 0 ? s << 4 : 0);
  const std::array<Vec4, 4> corners{Vec4{t->x - d, y0, t->z - d, 0}, Vec4{t->x + d, y0, t->z - d, 0},
                                    Vec4{t->x - d, y0, t->z + d, 0}, Vec4{t->x + d, y0, t->z + d, 0}};
  // Depth bias 4, an 8 x 8 mesh.
  draw_effect_mesh({r.u0, r.v0, r.u1, r.v1}, corners, static_cast<std::uint16_t>(r.palette),
                   static_cast<std::uint16_t>(r.tpage), 4, unit_quad_colour_word(&anchor, 0), 8);
  // Set again on each call that draws the circle. Phase 4 puts 256 back after its last draw, and
  // from phase 5 on the circle is not drawn, so that value stays.
  t->shadow_scale = 0;
}

// Starts a spark 512 units from the target's body centre and aims it back at that centre at a
// speed of 12 units. A failed spawn drops the spark without a retry.
void gathering_spark(SpellCast* cast, const Unit* t) {
  Sprite* s = spell_spawn_particle(cast, 2);
  if (s == nullptr) return;
  const auto a = static_cast<std::int32_t>(runtime::rng_below(4096));
  const std::int32_t b = random_between(0, 1024);
  const Vec4 centre = spell_body_centre(t);
  const Vec4 p = spell_sphere_point({t->x, centre[1], t->z, 0}, a, b, 512);
  Sprite::set_position(s, runtime::Fx12{p[0]}, runtime::Fx12{p[1]}, runtime::Fx12{p[2]});
  Vec4 v{};
  step_toward(v, p, centre, runtime::Whole{12});
  s->velocity = {v[0], v[1], v[2]};
  Sprite::set_fade(s, 128, -6, 10);
  s->depth_bias = 3;
}

// Two independent coin flips per call, not per tick, each adding at most one particle: one at the
// target's origin height within four half widths and half depths, the other on an upright circle
// around that origin.
void charge_effects(SpellCast* cast, const Unit* t) {
  if ((runtime::rng_next() & 0x4000) == 0) {
    if (Sprite* s = spell_spawn_particle(cast, 1); s != nullptr) {
      const std::int32_t w = t->half_width << 14;
      const std::int32_t dx = random_between(-w, w);
      const std::int32_t dz = random_between(-(t->half_depth << 14), t->half_depth << 14);
      Sprite::set_position(s, runtime::Fx12{wrap_add(t->x, dx)}, runtime::Fx12{t->y},
                           runtime::Fx12{wrap_add(t->z, dz)});
      Sprite::set_fade(s, 128, -4, 12);
      s->depth_bias = 3;
    }
  }
  if ((runtime::rng_next() & 0x4000) == 0) {
    if (Sprite* s = spell_spawn_particle(cast, 3); s != nullptr) {
      const auto a = static_cast<std::int32_t>(runtime::rng_below(4096));
      // 0x6000 is 6 * 4096, so the depth offset reaches six half depths either way, matching the
      // circle radius of six half widths used for x and y.
      const std::int32_t dz = random_between(-t->half_depth * 0x6000, t->half_depth * 0x6000);
      Sprite::set_position(s, runtime::Fx12{wrap_add(t->x, battle_cos(a) * 6 * t->half_width)},
                           runtime::Fx12{wrap_add(t->y, battle_sin(a) * 6 * t->half_width)},
                           runtime::Fx12{wrap_add(t->z, dz)});
      Sprite::set_fade(s, 128, -4, 8);
      s->depth_bias = 3;
      s->velocity[1] = random_between(0, 12 * kFx12One);
      s->scale_x = s->scale_y = random_between(4096, 8192);
    }
  }
}

// Clears the status in two stages and then compares the unit before and after, because a unit that
// the stats byte kept out needs its action restarted, while one that was merely held needs just
// its control back. A unit that is still out afterwards gets neither.
void dispel_effect(Unit* t) {
  // Kept because the held-bits test at the end needs the flags as they were before the clearing.
  const std::uint32_t old = t->timed_status;
  t->timed_status = 0;
  // Taken after the timed flags are cleared but before the stats byte is, so a change seen below
  // comes from the stats byte alone. A byte of 0x0F becomes 0x01.
  const bool was_out = unit_is_out(t);
  if (t->stats != nullptr) {
    t->stats->set_u8(kStatsStatus, static_cast<std::uint8_t>(t->stats->u8(kStatsStatus) & kStatusBits1To3));
  }
  if (was_out && !unit_is_out(t)) {
    resume_control(t);
    t->action = 0;
    t->begin_action();
  }
  if (!unit_is_out(t) && (old & kHeldBits) != 0) resume_control(t);
}

// Runs once, on the call that leaves phase 3. The sparks leave the body centre with a random point
// around zero as their velocity, which gives a random direction. The status change comes last,
// together with the ring at floor height and the sounds.
void dispel_release(SpellCast* cast, Unit* t) {
  const Vec4 centre = spell_body_centre(t);
  for (int n = 0; n < 24; ++n) {
    Sprite* s = spell_spawn_particle(cast, 3);
    if (s == nullptr) continue;
    Sprite::set_position(s, runtime::Fx12{centre[0]}, runtime::Fx12{centre[1]}, runtime::Fx12{centre[2]});
    Sprite::set_fade(s, 128, -2, 8);
    Vec4 v{};
    random_point_near(v, Vec4{}, runtime::Whole{24});
    s->velocity = {v[0], v[1], v[2]};
    s->depth_bias = 3;
    s->scale_x = s->scale_y = random_between(4096, 8192);
  }
  shot_spawn_17({t->x, t->floor_below().raw, t->z, 0}, 12, 0, 240, 16, 60, 4, 0, t->half_width * 4, 0);
  battle_se_ramp_up(play_battle_se(40, t), 60);
  play_battle_se(22, t);
  dispel_effect(t);
}

// ---- silence ----

std::int32_t burst_count(std::int32_t power) {
  // Reaches the cap of 96 at power 768; power 0 gives 48.
  if (power >= 0) return std::min(power / 16 + 48, 96);
  if (power + 15 < -752) return 0;
  // Adding 15 before the shift rounds toward zero, as the division does for positive power: -20
  // gives -5 >> 4 = -1 and so 47. At -767 one sprite is left, and lower values have already
  // returned 0.
  return ((power + 15) >> 4) + 48;
}

void silence_burst(SpellCast* cast) {
  const Unit* c = cast->caster;
  // 16384 is 4 * 4096, so the burst starts four times the caster's height value above its origin.
  const std::int32_t y = wrap_sub(c->y, wrap_mul(c->height, 16384));
  // The count falls on failed spawns too, so a full sprite pool makes the burst thinner and cannot
  // stall the loop.
  for (std::int32_t n = burst_count(cast->power); n > 0; --n) {
    Sprite* s = sprite_spawn(random_between(3, 23), 0, &cast->anchor, nullptr);
    if (s == nullptr) continue;
    Sprite::set_position(s, runtime::Fx12{c->x}, runtime::Fx12{y}, runtime::Fx12{c->z});
    const auto a = static_cast<std::int32_t>(runtime::rng_below(4096));
    s->velocity = {battle_cos(a) * 12, random_between(-12 * kFx12One, 8 * kFx12One), battle_sin(a) * 12};
    Sprite::set_fade(s, 128, -2, 30);
  }
  play_battle_se(40, nullptr);
  // The music stays lowered until phase 4 of silence fades it in again.
  if (g().sound != nullptr) psyq::snd_fade_music_to(*g().sound, 64, 30);
}

// The roll over the side opposite the caster; true when any unit was silenced.
bool silence_roll(SpellCast* cast) {
  const std::int32_t chance = cast->power / 14 + 130;
  const bool enemies = cast->caster->is_enemy == 0;
  const std::span<Unit* const> side = enemies ? std::span<Unit* const>(g().enemy_units)
                                              : std::span<Unit* const>(g().party_units);
  // The seals keep this pointer into the cast and read it on each draw, so the cast has to outlive
  // them. Phase 4 of silence ensures that by waiting for the last seal before it sets done.
  const std::vector<std::uint8_t>* model = cast->model_files[0].empty() ? nullptr : &cast->model_files[0];
  bool any = false;
  for (Unit* u : side) {
    if (unit_is_out(u)) continue;
    // A true evade_roll means that the silence takes hold. A unit that is already silenced is
    // refused before the roll is made.
    if ((u->timed_status & kSilenced) != 0 || !u->evade_roll(1, chance)) {
      u->spawn_rising_sprite(0);  // the no-effect marker
      continue;
    }
    u->timed_status |= kSilenced;
    any = true;  // silenced even when no shot is free for its seal
    Shot* seal = shot_spawn_33(silence_seal_step);
    if (seal == nullptr) continue;
    seal->x = u->x;
    seal->y = wrap_sub(u->y, wrap_mul(u->height, 16384));
    seal->z = u->z;
    // Stored even when the model is null, since the pool slot may still have an entry from an
    // earlier seal.
    silence_seal_models.get(seal) = model;
  }
  return any;
}

}  // namespace

// Uses work1 as the fade switch, work2 as the age in ticks and work3 as the turn angle. Drawing
// comes before the pause test, so a paused battle still shows the seal but does not move or age
// it.
void silence_seal_step(Shot* seal) {
  if (seal->fade_out() != 0) return;  // released
  const std::int32_t level = seal->tint_kind != 0 ? seal->tint[0] : 128;
  push_scene_tint(level, level, level);
  psyq::LongVector angles{0, seal->work3, 0};
  set_light_direction(angles);
  set_model_transform({seal->x, seal->y, seal->z}, angles, {4096, 4096, 4096});
  const std::vector<std::uint8_t>* const* model = silence_seal_models.find(seal);
  const BObj* common = g().anchors[0].get();
  if (model != nullptr && *model != nullptr) {
    const std::uint16_t page =
        common != nullptr && common->sprite_set != nullptr ? common->sprite_set->tpage[0] : std::uint16_t{0};
    render_effect_model(**model, page, 26, 3);
  }
  pop_scene_tint();
  if ((g().flags & kFlagPaused) != 0) return;
  seal->velocity[1] = -4 * kFx12One;
  seal->move_by(seal->velocity);
  seal->work2 += battle_ticks();
  // 40960 / 360 is ten degrees per tick on a circle of 4096. Multiplying by the ticks first keeps
  // more of the fraction: one tick adds 113, two add 227.
  seal->work3 += battle_ticks() * 40960 / 360;
  // Written only from 0, so a value that is already there is not reset on later frames.
  if (seal->work2 > 40 && seal->work1 == 0) seal->work1 = 1;  // the fade-out begins
}

// The circle is drawn before the hold test, so it stays on screen while the handler waits. Phase 1
// waits for the cast's data, 2 brightens the circle, 3 charges and releases, 4 fades it and 5
// waits for the effects to end.
void dispel(SpellCast* cast) {
  Unit* t = cast->target;
  if (cast->phase >= 2 && cast->phase <= 4) dispel_circle(cast, t);
  if (spell_handler_holds(cast) || cast->phase > 5) return;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 48, 48, 48);
      if (spell_owns_camera(cast)) spell_camera_orbit_xyz(spell_xyz(*t), t->facing[0] < 0 ? 2048 : 0, 284, 2048, 30);
      ++cast->phase;
      break;
    case 1: {
      if (cast->data_commands != nullptr) break;
      cast->anchor.tint_kind = 2;
      cast->anchor.tint[0] = 0;
      cast->phase = 2;
      const std::int32_t s = play_battle_se(64, t);
      battle_se_fade(s, 60, 90);
      battle_se_ramp_up(s, 180);
      break;
    }
    case 2: {
      // The circle brightens; the level is kept as a byte, the test is on the sum.
      const std::int32_t sum = cast->anchor.tint[0] + 2 * battle_ticks();
      cast->anchor.tint[0] = static_cast<std::uint8_t>(sum);
      if (sum > 128) {
        cast->anchor.tint[0] = 128;
        cast->phase = 3;
        play_battle_se(52, t);
        if (spell_owns_camera(cast)) spell_camera_orbit_xyz(spell_xyz(*t), 3072, 170, 2048, 90);
      }
      // One spark per elapsed tick, so the density does not depend on how many ticks a frame
      // covers.
      for (std::int32_t n = 0; n < battle_ticks(); ++n) gathering_spark(cast, t);
      break;
    }
    case 3:
      charge_effects(cast, t);
      cast->count_a += 2 * battle_ticks();
      if (cast->count_a > 90) {
        dispel_release(cast, t);
        ++cast->phase;
        spell_set_scene_tint(cast, 128, 128, 128);
      }
      break;
    case 4:
      // As a byte this equals 128 - count_e: 0 gives 128, and 100 gives -228, which is stored as
      // 28. count_e is below 128 on entry to this phase, so the level does not wrap back to
      // bright.
      cast->anchor.tint[0] = static_cast<std::uint8_t>(-128 - cast->count_e);
      cast->count_e += 2 * battle_ticks();
      if (cast->count_e >= 128) {
        cast->phase = 5;
        t->shadow_scale = 256;
      }
      break;
    case 5:
      if (spell_effects_done(cast)) {
        cast->done = 1;
        ++cast->phase;
      }
      break;
    default:
      break;
  }
}

// From phase 1 on the handler draws the anchor sprite itself, after the hold test, so nothing is
// drawn on a held call.
void silence(SpellCast* cast) {
  if (spell_handler_holds(cast) || cast->phase > 4) return;
  Unit* c = cast->caster;
  if (cast->phase > 0) {
    cast->anchor.depth_bias = static_cast<std::int8_t>(-1);  // 255 as a byte
    cast->anchor.project();
    cast->anchor.draw_sprite(0);
  }
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 64, 64, 64);
      if (g().camera != nullptr) {
        camera_set_mode(g().camera, 7, c);
        g().camera->set_follow_data(c, cast->target);
      }
      spell_next_phase(cast, 30);
      cast->anchor.x = c->x;
      cast->anchor.y = wrap_add(wrap_sub(c->y, wrap_mul(c->height, 16384)), 48 * kFx12One);
      cast->anchor.z = c->z;
      cast->anchor.anim = 1;
      play_battle_se(50, c);
      break;
    case 1:
      cast->count_a += battle_ticks();
      // One unit up per tick. The sprite starts 48 units below the burst height and has climbed
      // about 33 when count_a passes 32.
      cast->anchor.y = wrap_sub(cast->anchor.y, 4096 * battle_ticks());
      if (cast->count_a > 32) cast->phase = 2;
      break;
    case 2:
      cast->anchor.anim = 0;
      silence_burst(cast);
      ++cast->phase;
      break;
    case 3:
      if (!spell_effects_done(cast)) break;
      // Flipping is_enemy selects the side opposite the caster, the same one silence_roll goes
      // through.
      if (spell_owns_camera(cast) && g().camera != nullptr) g().camera->frame_units(30, (c->is_enemy ^ 1) != 0);
      play_battle_se(silence_roll(cast) ? 10 : 11, nullptr);
      spell_set_scene_tint(cast, 128, 128, 128);
      ++cast->phase;
      break;
    case 4:
      // Passes at once when nobody was silenced. Otherwise the cast stays alive until the last
      // seal is released, as the seals draw from its model file.
      if (!no_shot_33_with(silence_seal_step)) break;
      if (g().sound != nullptr) psyq::snd_fade_music_in(*g().sound, 30);
      ++cast->phase;
      cast->done = 1;
      break;
    default:
      break;
  }
}

}  // namespace kv::game::battle::spell_handlers
