// Spell handlers blood_sucker and fairy_heal: two spells that work on one unit.
//
// blood_sucker drains HP (or MP, in its MP variant) from the victim and gives it to the receiver: rings of light
// close around the victim, the victim is hit, sparks stream from around the receiver into it, the receiver
// glows, and the receiver gains what was taken (in the HP variant exactly the HP the hit removed).
// fairy_heal heals its target: a column of light rises around it, fairies spiral down onto it, sparkles fall and
// the target recovers HP.
#include "game/battle/spells/handlers/handlers_blood_sucker_fairy_heal.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/title/window.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Runs two spells as phase machines: a call does one step of the phase held in the SpellCast, and
// the cast's counters carry timers, amounts and flags over to the next call. The drain notes the
// victim's HP or MP in phase 0, strikes in phase 3 and pays the receiver in phase 6, so the phases
// between must leave count_e and count_g alone. The heal grows a column, sends out fairies and
// sparkles, and pays in phase 5. Fairies live on as pooled shots with their own callback; this map
// ties a fairy to its trail, and the heal's phase 6 waits until no such shot is left.
ShotCompanionMap<Afterimage> fairy_heal_fairy_trails;

// A missing unit or missing stats reads as 0 HP, which heal_target treats like a unit with no HP
// left and does not heal.
std::int32_t hp_or_zero(const Unit* unit) {
  return unit != nullptr && unit->stats != nullptr ? unit->stats->s32(kStatsHpNow) : 0;
}
// MP is read as a 16-bit field, unlike the 32-bit HP above; a read of the wrong width would mix in
// neighbouring data.
std::int32_t mp_or_zero(const Unit* unit) {
  return unit != nullptr && unit->stats != nullptr ? unit->stats->s16(kStatsMp) : 0;
}

// ---- blood_sucker ----

/// The two units of a drain: the victim loses, the receiver gains (swapped with clash role 3).
struct Drain {
  Unit* victim = nullptr;
  Unit* receiver = nullptr;
};
Drain drain_of(const SpellCast* cast) {
  if (cast->combo == 3) return {cast->caster, cast->target};
  return {cast->target, cast->caster};
}

// The drain reads count_h but does not write it, so the value must be set before the cast starts
// and stay the same to its end; a change midway would mix HP and MP steps.
bool mp_variant(const SpellCast* cast) { return cast->count_h != 0; }

std::int32_t drain_strength(const SpellCast* cast) {
  const std::int32_t magic = spell_caster_magic(cast);
  const bool mp = mp_variant(cast);
  const std::int32_t s = mp ? cast->power / 16 + magic / 16 + 50 : cast->power / 4 + magic / 4 + 300;
  // Caps the drain at what the victim had in phase 0. With power 400 and magic 200 the HP variant
  // gives 100 + 50 + 300 = 450, and a victim that had 300 HP lowers it to 300; the MP variant
  // gives 25 + 12 + 50 = 87.
  std::int32_t strength = std::min(s, cast->count_e);
  if (cast->combo == 4) {
    if (const SpellCast* partner = spell_cast_in_slot(cast->slot == 0 ? 1 : 0); partner != nullptr) {
      // The partner's share is added after the cap, so with combo 4 the sum can exceed count_e.
      // The MP variant takes a tenth of it, in line with its smaller amounts.
      strength += mp ? partner->strength / 10 : partner->strength;
    }
  }
  // Combo 1 leaves nothing to drain; drain_hit also turns it into a miss, so neither the hit nor
  // the gain is reached.
  if (cast->combo == 1) strength = 0;
  return strength;
}

/// The receiver's glow (phase 5): the anchor at the receiver, at the height the aim point uses for a unit
/// (y - 2 x its height).
void drain_draw_glow(SpellCast* cast, const Unit* receiver) {
  BObj& glow = cast->anchor;
  const Vec4 at = spell_body_centre(receiver);
  glow.x = at[0];
  glow.y = at[1];
  glow.z = at[2];
  glow.tint_kind = 2;
  // count_c fits the byte here: drain_glow folds it back to 128 above 192, and the call that takes
  // it below 0 also leaves phase 5, after which the glow is no longer drawn.
  glow.tint[0] = static_cast<std::uint8_t>(cast->count_c);
  glow.depth_bias = 1;
  glow.anim = 0;
  glow.project();
  glow.draw_sprite(pause_bits());
}

void drain_rings(SpellCast* cast) {
  cast->count_a += battle_ticks() * 48;
  set_light_direction({0, 0, 0});
  psyq::LongVector angles{cast->count_a, cast->count_a, cast->count_a};
  // draw_effect_rings takes no position, so the transform set here has to come first: it puts the
  // rings at the aim point and turns them by the same angle on the three axes.
  set_model_transform(spell_long_of(cast->aim_point), angles, {kFx12One, kFx12One, kFx12One});
  const std::uint32_t c = mp_variant(cast) ? 0x4060FFu : 0x70FFA0u;
  draw_effect_rings(11, 11, cast->count_a, c, 256, 0, 2, 4096);
  draw_effect_rings(8, 8, cast->count_a / 2, c, 128, 0, 2, 2048);
  draw_effect_rings(8, 8, cast->count_a / 4, c, 128, 0, 2, 6144);
  // count_a is both the angle and the clock of this phase. From 0 at one tick a call it reaches
  // 3600 after 75 calls, which is not yet enough, and ends the phase on the 76th with 3648.
  if (cast->count_a > 3600) cast->phase += 1;
}

void drain_hit(SpellCast* cast, const Drain& d) {
  const bool mp = mp_variant(cast);
  bool miss = false;
  // The roll is made in the MP variant alone, and a false result is the miss; the chance argument
  // grows with power, for instance 160 / 16 + 220 = 230.
  if (mp && !d.victim->evade_roll(1, cast->power / 16 + 220)) miss = true;
  if (cast->combo == 1) miss = true;
  if (miss) {
    spell_set_scene_tint(cast, 128, 128, 128);
    cast->done = 1;
    // A miss jumps over stream, glow and gain. Phase 7 has no case in blood_sucker, so further
    // calls change no phase, and the tint has to be reset here because drain_glow will not run.
    cast->phase = 7;
    d.victim->spawn_rising_sprite(0);
    return;
  }
  play_battle_se(76, d.victim);
  if (mp) {
    d.victim->show_popup(cast->strength, 0, 1);
    d.victim->change_mp(cast->strength);
  } else {
    // A hit of the receiver on the victim alone (the hit's own rules apply); the gain is what it removed.
    cast->count_g = hp_or_zero(d.victim);
    // This shot is a local that exists just to carry the owner and a side to resolve_hits; it does
    // not come from the pool and must not be released to it.
    Shot shot;
    shot.owner = d.receiver;
    shot.x = spell_unit_side(cast->caster) == 1 ? -kSpellHitShotX : kSpellHitShotX;
    Unit* victim = d.victim;
    shot.resolve_hits(1, &victim, nullptr, cast->strength, 0, 64, false, 8);
    // HP before minus HP after: 500 before and 380 after leave 120 in count_g. Measuring the loss,
    // instead of using strength, keeps the gain right when the hit removes another amount.
    cast->count_g -= hp_or_zero(d.victim);
  }
  cast->phase += 1;
  if (spell_owns_camera(cast)) {
    spell_camera_orbit(spell_position_of(d.receiver), runtime::rng_below(2) == 1 ? 3413 : 2730, 398, 2048, 30);
  }
  // The number of sparks still to send: power 240 gives 10 + 24 = 34, and from power 576 on it
  // stays at 48.
  cast->count_b = std::min(cast->power / 24 + 24, 48);
  play_battle_se(44, nullptr);
}

void drain_spark(SpellCast* cast, Unit* receiver) {
  AttackShotParams& params = shot_params_reset(random_between(1, 14));
  params.target = receiver;
  params.speed = 20;
  params.flags = 0x6200000;
  const auto angle = static_cast<std::int32_t>(runtime::rng_below(4096));
  const Vec4 start{wrap_add(receiver->x, wrap_mul(battle_cos(angle), 1200)),
                   wrap_add(receiver->y, random_between(-96 * kFx12One, 16 * kFx12One)),
                   wrap_add(receiver->z, wrap_mul(battle_sin(angle), 1200)), 0};
  // Distance in whole units divided by 20, the same number as params.speed, so that the spark's
  // life ends about where the receiver stands: 1200 units give a life of 60. Change the two
  // together.
  params.life =
      runtime::to_whole_toward_zero(point_distance(spell_long_of(start), spell_long_of(spell_position_of(receiver))))
          .value /
      20;
  shot_spawn_attack(receiver, start, params, &cast->anchor);
}

void drain_stream(SpellCast* cast, const Drain& d) {
  if (cast->count_b >= 1) {
    // Two sparks go out per call, whatever the tick count. An odd count_b is rounded up: 25 takes
    // 13 calls and sends 26 sparks, ending at -1, which the test below accepts as finished.
    cast->count_b -= 2;
    drain_spark(cast, d.receiver);
    drain_spark(cast, d.receiver);
  }
  if (cast->count_b < 1) cast->phase = 5;
}

void drain_glow(SpellCast* cast) {
  const std::int32_t t = battle_ticks();
  if (cast->count_d == 0) {
    // While the cast's effects still run, the glow climbs by 4 a tick and drops back to 128 above
    // 192, so it pulses. count_d then latches the fade-out, so the tint is reset once.
    if (!spell_effects_done(cast)) {
      cast->count_c += t * 4;
      if (cast->count_c > 192) cast->count_c = 128;
      return;
    }
    cast->count_d = 1;
    spell_set_scene_tint(cast, 128, 128, 128);
  }
  // The fade takes 16 a tick: from 192 it reaches 0 after 12 ticks and goes negative on the 13th,
  // which moves the cast on to the gain.
  cast->count_c -= t * 16;
  if (cast->count_c < 0) cast->phase += 1;
}

void drain_gain(SpellCast* cast, const Drain& d) {
  // A receiver that is out gains nothing, yet the cast still ends below; leaving early would keep
  // it in phase 6.
  if (!unit_is_out(d.receiver)) {
    if (mp_variant(cast)) {
      d.receiver->show_popup(-cast->strength, 0, 1);
      // A positive argument takes MP and a negative one gives it. strength is worked out anew on
      // this call, but its cap count_e dates from phase 0, so the MP the victim has lost since
      // does not shrink the gain.
      d.receiver->change_mp(-cast->strength);
    } else {
      d.receiver->show_popup(-cast->count_g, 0, 0);
      d.receiver->change_hp(-cast->count_g);
    }
    play_battle_se(19, d.receiver);
  }
  cast->done = 1;
  cast->phase += 1;
}

// ---- fairy_heal ----

void heal_draw_column(const SpellCast* cast) {
  const Unit* t = cast->target;
  // count_d stays 0 until phase 6 and then climbs to 256, which scales both colours down to black;
  // the column fades this way without being removed.
  const std::uint32_t inner = game::scale_colour(0x80A0C0, 256 - cast->count_d);
  const std::uint32_t outer = game::scale_colour(0x204050, 256 - cast->count_d);
  const std::int32_t r = std::min(cast->count_c, 5 * t->half_width);
  draw_effect_ring({t->x, wrap_sub(t->y, 1280 * kFx12One), t->z, 0}, {0, 0x10000, 0, 0}, inner, outer, cast->count_b, r,
                   r, 8);
}

void heal_rings(SpellCast* cast) {
  Unit* t = cast->target;
  const Vec4 ground{t->x, t->floor_below().raw, t->z, 0};
  for (const auto& [width, height, radius] : {std::array<std::int32_t, 3>{48, 192, 6 * t->half_width},
                                              std::array<std::int32_t, 3>{32, 128, 7 * t->half_width}}) {
    Shot* ring = shot_spawn_17(ground, 10, width, height, 0, 180, 1, 2, radius, 0);
    // A ring that gets no pool slot is skipped, and the sounds and the phase step below still
    // happen, so a full pool costs the picture and not the heal.
    if (ring == nullptr) continue;
    ring->velocity[0] = 34;
    ring->anim = 3;
    cast->anchor.share_sprite_set(ring);
  }
  play_battle_se(52, t);
  play_battle_se(33, t);
  cast->phase += 1;
}

void heal_column_rises(SpellCast* cast) {
  const std::int32_t t = battle_ticks();
  cast->count_b += t * 16;
  cast->count_c += t * 4;
  // The column is not drawn during this phase, so it appears already part grown. From 0 at 16 a
  // tick, count_b passes 640 on tick 41 with 656, and count_c stands at 164 by then.
  if (cast->count_b <= 640) return;
  cast->phase = 3;
  const std::int32_t h = play_battle_se(46, cast->target);
  battle_se_ramp_down(h, 120);
  battle_se_fade(h, 180, 0);
  if (spell_owns_camera(cast)) spell_camera_orbit(spell_position_of(cast->target), 3072, 147, 2048, 240);
}

void heal_spawn_fairy(SpellCast* cast) {
  Shot* fairy = shot_spawn_33(fairy_heal_fairy_step);
  if (fairy == nullptr) return;
  // The pool can hand back a shot whose earlier use left an entry here. Without the erase, the
  // fairy's step would find that old trail and make no new one.
  fairy_heal_fairy_trails.erase(fairy);
  Unit* t = cast->target;
  fairy->x = t->x;
  fairy->y = wrap_sub(t->y, 600 * kFx12One);
  fairy->z = t->z;
  fairy->target = t;
  fairy->anim = 0;
  fairy->work0 = static_cast<std::int32_t>(runtime::rng_below(4096));
  play_battle_se(48, fairy);
  cast->anchor.share_sprite_set(fairy);
}

void heal_fairies(SpellCast* cast) {
  const std::int32_t t = battle_ticks();
  cast->count_b = std::min(cast->count_b + t * 16, 1280);
  cast->count_c += t * 4;
  cast->count_a += t;
  // Stronger casts send fairies faster: power 90 gives one per 9 ticks, and from 180 on one per 6.
  // The remainder stays in count_a, so long frames lose no fairy, and it carries over into
  // heal_sparkles.
  const std::int32_t period = std::max(12 - cast->power / 30, 6);
  while (cast->count_a >= period) {
    cast->count_a -= period;
    heal_spawn_fairy(cast);
  }
  cast->count_e += t;
  if (cast->count_e > 90) cast->phase += 1;
}

void heal_sparkles(SpellCast* cast) {
  const std::int32_t t = battle_ticks();
  const Unit* target = cast->target;
  cast->count_f += t;
  // The call that ends this phase still emits its particles and sparkles below.
  if (cast->count_f > 90) spell_next_phase(cast, 60);
  for (int i = 0; i < 3; ++i) {
    Vec4 p{};
    random_point_in_circle(p, spell_position_of(target), 4 * target->half_width);
    // The end point keeps the start's x and z, so the particle travels straight up; its end height
    // is a fixed world y, not one relative to the target.
    particle_spawn_1(p, {p[0], -960 * kFx12One, p[2], 0}, 0x804020, 0xFF8040, 180, 0x4000, 4096);
  }
  cast->count_a += t;
  const std::int32_t period = std::max(6 - cast->power / 30, 2);
  while (cast->count_a >= period) {
    cast->count_a -= period;
    play_battle_se(58, target);
    for (int i = 0; i < 3; ++i) {
      Sprite* s = spell_spawn_particle(cast, 3);
      if (s == nullptr) continue;
      const std::int32_t w = 6 * target->half_width;
      const std::int32_t d = 4 * target->half_depth;
      const std::int32_t x = wrap_add(target->x, random_between(-w * kFx12One, w * kFx12One));
      const std::int32_t z = wrap_add(target->z, random_between(-d * kFx12One, d * kFx12One));
      Sprite::set_position(s, runtime::Fx12{x}, runtime::Fx12{target->y}, runtime::Fx12{z});
      Sprite::set_fade(s, 128, -2, 50);
      s->depth_bias = 2;
      // Negative y is up here (a fairy starts at y minus 600 units and sinks by adding), so the
      // sparkles accelerate upwards.
      s->accel[1] = -224;
      const std::int32_t scale = random_between(4096, 8192);
      s->scale_x = scale;
      s->scale_y = scale;
    }
  }
}

void heal_target(SpellCast* cast) {
  Unit* t = cast->target;
  play_battle_se(19, t);
  play_battle_se(22, t);
  // A target at 0 HP is not healed, so the spell does not revive it; the phase, tint and filter
  // steps still run.
  if (hp_or_zero(t) != 0) {
    // With magic 200 and power 300 this is 2 * (200 + 600 + 1400) = 4400. The cap of 9999 takes
    // over once the bracket reaches 5000.
    const std::int32_t amount = std::min(2 * (spell_caster_magic(cast) + 2 * cast->power + 1400), 9999);
    t->show_popup(-amount, -8192, 0);
    t->change_hp(-amount);
  }
  cast->phase += 1;
  spell_set_scene_tint(cast, 128, 128, 128);
  spell_filter_end(cast);
}

}  // namespace

std::size_t fairy_heal_trail_count() { return fairy_heal_fairy_trails.size(); }

void blood_sucker(SpellCast* cast) {
  const Drain d = drain_of(cast);
  if (d.victim == nullptr || d.receiver == nullptr) {
    cast->done = 1;
    return;
  }
  cast->aim_point = spell_body_centre(d.victim);
  cast->strength = drain_strength(cast);
  // Drawn ahead of the hold check, so the glow stays on screen while the handler is held; its
  // brightness then stands still, since drain_glow is not reached.
  if (cast->phase == 5) drain_draw_glow(cast, d.receiver);
  if (spell_handler_holds(cast)) return;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 64, 64, 64);
      if (spell_owns_camera(cast)) spell_camera_orbit(cast->aim_point, 3072, 170, 2048, 25);
      spell_next_phase(cast, 30);
      // This snapshot limits drain_strength for the rest of the cast. strength was computed above
      // before it is stored, so the cap counts from the next call on.
      cast->count_e = mp_variant(cast) ? mp_or_zero(d.victim) : hp_or_zero(d.victim);
      break;
    case 1: {
      // The cast stays in phase 1, repeating this test, until data_commands is null.
      if (cast->data_commands != nullptr) break;
      if (spell_owns_camera(cast)) spell_camera_orbit(cast->aim_point, 3072, 341, 4096, 60);
      play_battle_se(33, nullptr);
      play_battle_se(34, nullptr);
      const std::int32_t m = mp_variant(cast) ? 5 : 3;
      for (const std::int32_t ring_angle : {0, 1024}) {
        Shot* ring = shot_spawn_17(cast->aim_point, 20, 480, 0, 60, 120, m, 3, 0, 0);
        // velocity[2] carries an angle for these rings: 0 and 1024 of 4096 to the turn set them a
        // quarter turn apart.
        if (ring != nullptr) ring->velocity[2] = ring_angle;
      }
      cast->phase += 1;
      break;
    }
    case 2:
      drain_rings(cast);
      break;
    case 3:
      drain_hit(cast, d);
      break;
    case 4:
      drain_stream(cast, d);
      break;
    case 5:
      drain_glow(cast);
      break;
    case 6:
      drain_gain(cast, d);
      break;
    default:
      break;
  }
}

void fairy_heal_fairy_step(Shot* fairy) {
  const Unit* unit = fairy->target;
  if (unit == nullptr) {
    // Drop the map entry before the release in both exits of this step; once released, the shot
    // may be handed out again under the same address.
    fairy_heal_fairy_trails.erase(fairy);
    shot_release(fairy);
    return;
  }
  const std::int32_t x0 = fairy->x;
  const std::int32_t z0 = fairy->z;
  const std::int32_t r = 6 * unit->half_width;
  // x and z come from the angle and the unit's present place, so the fairy follows a target that
  // moves. The two old values give the direction of travel for facing, and must be saved before
  // this line.
  fairy->x = wrap_add(unit->x, wrap_mul(battle_cos(fairy->work0), r));
  fairy->z = wrap_add(unit->z, wrap_mul(battle_sin(fairy->work0), r));
  fairy->facing[0] = wrap_sub(fairy->x, x0);
  fairy->facing[2] = wrap_sub(fairy->z, z0);
  if (!spell_shot_frame_begin(fairy)) return;
  const std::int32_t t = battle_ticks();
  Afterimage* trail = fairy_heal_fairy_trails.find(fairy);
  if (trail == nullptr) {
    trail = afterimage_spawn(fairy, 8, 0x2050, 2);
    fairy_heal_fairy_trails.bind(fairy, trail);
  }
  if (trail != nullptr) trail->capture_kind = 1;
  fairy->work2 += t;
  if (fairy->work2 >= 4) {
    // At most one sprite is spawned per call, even when a long frame adds more than 4 ticks.
    fairy->work2 -= 4;
    if (Sprite* s = sprite_spawn_sub(fairy, 2, 1); s != nullptr) {
      Sprite::set_position(s, runtime::Fx12{fairy->x}, runtime::Fx12{fairy->y}, runtime::Fx12{fairy->z});
      s->velocity[1] = kFx12One;
    }
  }
  fairy->y = wrap_add(fairy->y, t * 6 * kFx12One);
  fairy->work0 += t * 20;
  // The fairy sinks 6 units a tick from 600 above the unit and bursts at twice the unit's height
  // above it. For height 100 that is 400 units, or 67 ticks, in which work0 turns by 1340 of 4096.
  if (fairy->y < wrap_sub(unit->y, wrap_mul(unit->height, 2 * kFx12One))) return;
  if (Sprite* burst = sprite_spawn_simple(fairy, 1); burst != nullptr) {
    Sprite::set_position(burst, runtime::Fx12{fairy->x}, runtime::Fx12{fairy->y}, runtime::Fx12{fairy->z});
    burst->depth_bias = 2;
    Sprite::set_fade(burst, 128, -4, 0);
    burst->blend = 130;
  }
  fairy_heal_fairy_trails.erase(fairy);
  shot_release(fairy);
}

void fairy_heal(SpellCast* cast) {
  if (cast->target == nullptr) {
    cast->done = 1;
    return;
  }
  if (cast->phase >= 3 && cast->phase <= 6) heal_draw_column(cast);
  if (spell_handler_holds(cast)) return;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 64, 64, 64);
      // Ended by spell_filter_end in heal_target, so a change to the phase order must still pass
      // through phase 5.
      spell_filter_begin(cast, spell_unit_side(cast->caster) ^ 1);
      if (spell_owns_camera(cast)) {
        spell_camera_orbit(spell_position_of(cast->target), runtime::rng_below(2) == 1 ? 2730 : 3413, 398, 2560, 30);
      }
      cast->phase += 1;
      break;
    case 1:
      if (cast->data_commands == nullptr) heal_rings(cast);
      break;
    case 2:
      heal_column_rises(cast);
      break;
    case 3:
      heal_fairies(cast);
      break;
    case 4:
      heal_sparkles(cast);
      break;
    case 5:
      heal_target(cast);
      break;
    case 6:
      cast->count_d = std::min(cast->count_d + battle_ticks() * 4, 256);
      // no_shot_33_with takes the callback and no cast, so fairies from another cast that still
      // fly would also delay the end.
      if (spell_effects_done(cast) && no_shot_33_with(fairy_heal_fairy_step)) cast->phase += 1;
      break;
    case 7:
      cast->done = 1;
      cast->phase = 8;
      break;
    default:
      break;
  }
}

}  // namespace kv::game::battle::spell_handlers
