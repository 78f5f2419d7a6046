// Spell handlers magnum_tornado and cure_all.
//
// magnum_tornado: a twisting funnel of ten rings grows out of the ground under the target for four seconds; then
// every living unit of the opposing side within five ring widths of the funnel's foot takes one hit.
// cure_all: sparkles gather on the caster's side, a light orb rises high above the stage while it glows; then
// every living unit of the caster's side whose HP is not 0 is healed.
#include "game/battle/spells/handlers/handlers_magnum_tornado_cure_all.h"

#include <algorithm>
#include <array>
#include <span>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// The orb's afterimage, made once the orb has faded in and stopped when the orb ends.
ShotCompanionMap<Afterimage> cure_all_orb_trails;

// The units of one side in slot order: party units 0..3 for side 0, enemy units 0..7 for side 1.
std::span<Unit* const> units_of_side(std::int32_t side) {
  const BattleGlobals& g = battle_globals();
  // Any side other than 0 selects the enemies. Callers test each entry with unit_is_out before
  // reading from it.
  return side == 0 ? std::span<Unit* const>(g.party_units) : std::span<Unit* const>(g.enemy_units);
}

// ---- magnum_tornado ----

// The funnel's foot: under the target, or under the caster when the clash turns the spell onto its own side.
Vec4 tornado_foot(const SpellCast* cast) {
  // This choice must agree with tornado_strike, which flips the side for the same combo value, or
  // the funnel would stand away from the units it hits.
  const Unit* u = cast->combo == 3 ? cast->caster : cast->target;
  // With no unit to stand under, the foot falls back to the stage origin.
  if (u == nullptr) return {};
  return {u->x, u->floor_below().raw, u->z, 0};
}

// The ring width in whole units.
std::int32_t tornado_ring_width(const SpellCast* cast) { return std::min(cast->power / 2 + 100, 200); }

Vec4 funnel_corner(const Vec4& foot, std::int32_t radius, std::int32_t height, std::int32_t angle) {
  // The cosine is already scaled by 4096, so radius times cosine is a finished fixed-point offset,
  // while the height in whole units still has to be multiplied.
  return {wrap_add(foot[0], wrap_mul(radius, battle_cos(angle))), wrap_add(foot[1], wrap_mul(height, kFx12One)),
          wrap_add(foot[2], wrap_mul(radius, battle_sin(angle))), 0};
}

// Ten rings of ten segments; ring L's inner edge lies at radius L m and rises with the growth counter toward the
// centre (n = 10 - L, height w n^4 / 100 + 100 units above the foot), each edge turned a little further.
void tornado_draw_funnel(SpellCast* cast, const Vec4& foot, std::int32_t m) {
  BObj& anchor = cast->anchor;
  const FrameRect rect = spell_measure_frame(anchor, 1, battle_globals().flags & 0x0Cu);
  const std::uint32_t colour = unit_quad_colour_word(&anchor, rect.tpage);
  // One growth step per 8 ticks. At 240 ticks w is 30, and the inner edge of ring 0 stands at 30 *
  // 10000 / 100 + 100 = 3100 units, while that of ring 9 stays at 100.
  const std::int32_t w = cast->count_a / 8;
  for (std::int32_t ring = 0; ring < 10; ++ring) {
    const std::int32_t n = 10 - ring;
    const std::int32_t n1 = n - 1;
    const std::int32_t inner_h = -(w * n * n * n * n / 100) - 100;
    // Computed with n - 1, which is the next ring's n, so this edge equals the next ring's inner
    // edge and the funnel has no gaps. Radius and turn follow the same pattern.
    const std::int32_t outer_h = -(w * n1 * n1 * n1 * n1 / 100) - 100;
    const std::int32_t inner_r = ring * m;
    const std::int32_t outer_r = (ring + 1) * m;
    // 0xC000 / 360 is 12 degrees in units of 4096 a turn, so each ring edge is turned 12 degrees
    // past the one before. count_b adds the common spin.
    const std::int32_t turn_in = (ring * 0xC000) / 360 + cast->count_b;
    const std::int32_t turn_out = ((ring + 1) * 0xC000) / 360 + cast->count_b;
    for (std::int32_t k = 0; k < 10; ++k) {
      // Ten segments of 36 degrees. Multiplying before dividing makes the last end angle exactly
      // 4096, a full turn, so the ring closes without a seam.
      const std::int32_t a0 = (k * 0x24000) / 360;
      const std::int32_t a1 = ((k + 1) * 0x24000) / 360;
      const std::array<Vec4, 4> corners = {
          funnel_corner(foot, inner_r, inner_h, turn_in + a0), funnel_corner(foot, inner_r, inner_h, turn_in + a1),
          funnel_corner(foot, outer_r, outer_h, turn_out + a0), funnel_corner(foot, outer_r, outer_h, turn_out + a1)};
      draw_effect_mesh({rect.u0, rect.v0, rect.u1, rect.v1}, corners, static_cast<std::uint16_t>(rect.palette),
                       static_cast<std::uint16_t>(rect.tpage), 8, colour, 1);
    }
  }
}

void tornado_debris(SpellCast* cast, const Unit* u) {
  // Power 0 gives 6 pieces and 240 or more gives 12. The caller's limit of -239 is the lowest
  // power that still gives one, since -239 / 40 is -5.
  const std::int32_t count = std::min(cast->power / 40 + 6, 12);
  for (std::int32_t i = 0; i < count; ++i) {
    Sprite* s = spell_spawn_particle(cast, 1);
    if (s == nullptr) continue;
    const std::int32_t dx = random_between(-0x100000, 0x100000);
    // The range reaches from 256 units above the unit's y down to it, so no piece starts lower
    // than that.
    const std::int32_t dy = random_between(-0x100000, 0);
    const std::int32_t dz = random_between(-0xC000, 0x80000);
    Sprite::set_position(s, runtime::Fx12{wrap_add(u->x, dx)}, runtime::Fx12{wrap_add(u->y, dy)},
                         runtime::Fx12{wrap_add(u->z, dz)});
    for (std::size_t k = 0; k < 3; ++k) s->velocity[k] = random_between(-0x8000, 0x8000);
    Sprite::set_fade(s, 128, -3, 8);
    s->half_depth = static_cast<std::int16_t>(runtime::rng_below(8));  // start delay
    s->depth_bias = 3;
    s->scale_x = s->scale_y = random_between(4096, 8192);
  }
}

void tornado_strike(SpellCast* cast, const Vec4& foot, std::int32_t m) {
  // These two combo values deal no damage; the caller's funnel, fades and later phases go on as
  // usual.
  if (cast->combo == 1 || cast->combo == 2) return;
  std::int32_t side = spell_unit_side(cast->caster);
  // For an enemy target side is the caster's own. With a caster on side 0 and combo 3 it becomes
  // 1, and the search below then picks side 0.
  if (cast->combo == 3) side ^= 1;
  if (cast->combo == 4) {
    // Flipping the lowest bit pairs slots 0 with 1 and 2 with 3. The sum holds for this strike
    // only, because magnum_tornado rebuilds strength on its next call.
    if (const SpellCast* partner = spell_cast_in_slot(cast->slot ^ 1); partner != nullptr) {
      cast->strength = wrap_add(cast->strength, partner->strength);
    }
  }
  // The side hit is the one opposite `side`: enemy units for 0, party units for 1.
  std::array<Unit*, 8> hit{};
  // Eight entries suffice for the larger side. The radius is half the drawn funnel's: with m = 100
  // the rings reach 1000 units and the hit reaches 500.
  const std::int32_t count = spell_units_within(side ^ 1, foot, wrap_mul(5 * m, kFx12One), hit);
  // With nobody in range the strike ends without impact sounds, rings or debris.
  if (count == 0) return;
  const psyq::LongVector at = spell_long_of(foot);
  play_battle_se_at(52, at);
  play_battle_se_at(34, at);
  play_battle_se_at(75, at);
  spell_hit_units(cast, count, hit.data(), cast->strength, 8, 16, side);
  for (std::int32_t i = 0; i < count; ++i) {
    const Unit* u = hit[static_cast<std::size_t>(i)];
    shot_spawn_17(position_w_or_zero(u), 10, 110, 200, 12, 120, 4, 0, 40, 0);
    if (cast->power >= -239) tornado_debris(cast, u);
  }
}

// ---- cure_all ----

void cure_all_gather(SpellCast* cast) {
  // At -60 the count below would be 0, since -60 / 30 + 2 is 0; -59 still gives one sparkle, and
  // 120 or more gives 6.
  if (cast->power < -59) return;
  const std::int32_t count = std::min(cast->power / 30 + 2, 6);
  for (Unit* u : units_of_side(spell_unit_side(cast->caster))) {
    if (unit_is_out(u)) continue;
    for (std::int32_t i = 0; i < count; ++i) {
      Sprite* s = spell_spawn_particle(cast, 2);
      if (s == nullptr) continue;
      const std::int32_t dx = random_between(-u->half_width * 0x2000, u->half_width * 0x2000);
      // Spreads from three heights above the unit's y to one height below it: a height of 100
      // gives -300 to 100.
      const std::int32_t dy = random_between(-3 * u->height * 0x1000, u->height * 0x1000);
      const std::int32_t dz = random_between(-u->half_depth * 0x1000, u->half_depth * 0x1000);
      Sprite::set_position(s, runtime::Fx12{wrap_add(u->x, dx)}, runtime::Fx12{wrap_add(u->y, dy)},
                           runtime::Fx12{wrap_add(u->z, dz)});
      Sprite::set_fade(s, 128, -1, 120);
      s->depth_bias = 3;
      s->scale_x = s->scale_y = random_between(4096, 8192);
    }
  }
}

void cure_all_heal(SpellCast* cast) {
  // Healing is a negative amount for both the popup and change_hp. Power 100 and magic 50 give
  // -1350.
  const std::int32_t amount = -(1200 + spell_caster_magic(cast) + cast->power);
  const std::int32_t sparkles = std::min(cast->power / 30 + 12, 20);
  for (Unit* u : units_of_side(spell_unit_side(cast->caster))) {
    if (unit_is_out(u)) continue;
    // A unit at 0 HP gets no healing and no popup but still receives the sparkles below.
    if (u->stats != nullptr && u->stats->s32(kStatsHpNow) != 0) {
      u->show_popup(amount, -0x2000, 0);
      u->change_hp(amount);
    }
    // -359 is the lowest power whose sparkle count is above zero: -359 / 30 is -11, which leaves
    // 1.
    if (cast->power < -359) continue;
    for (std::int32_t i = 0; i < sparkles; ++i) {
      Sprite* s = spell_shared_sprite(3 + static_cast<std::int32_t>(runtime::rng_below(5)));
      if (s == nullptr) continue;
      const std::int32_t dx = random_between(-3 * u->half_width * 0x1000, 3 * u->half_width * 0x1000);
      const std::int32_t dz = random_between(-3 * u->half_depth * 0x1000, 3 * u->half_depth * 0x1000);
      // Sparkles start four heights above the unit's y, and their positive y speed of 1.0 to 3.0
      // carries them down over it.
      Sprite::set_position(s, runtime::Fx12{wrap_add(u->x, dx)},
                           runtime::Fx12{wrap_sub(u->y, wrap_mul(u->height, 0x4000))},
                           runtime::Fx12{wrap_add(u->z, dz)});
      Sprite::set_fade(s, 128, -2, 8);
      s->scale_x = s->scale_y = 0x1800;
      s->velocity[1] = random_between(0x1000, 0x3000);
    }
  }
}

}  // namespace

void magnum_tornado(SpellCast* cast) {
  const BattleGlobals& g = battle_globals();
  const std::int32_t ticks = g.ticks;
  if (const Unit* t = cast->target; t != nullptr) {
    cast->aim_point = {t->x, wrap_sub(t->y, wrap_mul(t->height, 8192)), t->z, 0};
  }
  // Looked up on every call, so the funnel follows its unit as it moves.
  const Vec4 foot = tornado_foot(cast);
  // Power 0 gives a width of 100 and 200 or more gives 200. Drawing, particles and strike share
  // this value, so their sizes stay in proportion.
  const std::int32_t m = tornado_ring_width(cast);
  // The two quarters are cut separately: magic 50 and power 100 give 12 + 25 + 400 = 437.
  cast->strength = spell_caster_magic(cast) / 4 + cast->power / 4 + 400;
  // Drawn before the hold check, so the funnel stays on screen while the handler holds.
  if (cast->phase >= 2 && cast->phase <= 4) tornado_draw_funnel(cast, foot, m);
  if (spell_handler_holds(cast)) return;
  const bool owner = spell_owns_camera(cast);
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 48, 48, 48);
      if (owner) {
        if (g.camera != nullptr) g.camera->clear_mode();
        spell_camera_orbit(foot, 3072, 227, 2048, 20);
      }
      spell_next_phase(cast, 20);
      break;
    case 1: {
      if (cast->data_commands != nullptr) break;
      if (owner) spell_camera_orbit(foot, runtime::rng_below(2) != 0 ? 2730 : 3413, 113, 3072, 60);
      cast->phase = 2;
      cast->anchor.tint_kind = 2;
      // The funnel starts unlit and is faded in by phase 2.
      cast->anchor.tint[0] = 0;
      const psyq::LongVector at = spell_long_of(foot);
      // Both handles are kept because phase 3 fades these sounds out when the funnel has struck.
      cast->count_h = play_battle_se_at(45, at);
      cast->count_g = play_battle_se_at(46, at);
      battle_se_ramp_up(cast->count_g, 240);
      shot_spawn_16(foot, 6, 8, 5, 300, 0xA06020, 20, 0, 0x1000);
      shot_spawn_16(foot, 6, 8, 8, 300, 0xC06040, 20, 0, 0x1000);
      play_battle_se_at(34, at);
      screen_shake_vertical(3, 4, 240);
      break;
    }
    case 2: {
      cast->count_a = wrap_add(cast->count_a, ticks);
      // Rises by 2 a tick and reaches 96 after 48 ticks. The limit is applied before the narrowing
      // to a byte, and phase 4 starts its fade from the same 96, so the brightness does not jump.
      cast->anchor.tint[0] = static_cast<std::uint8_t>(std::min(cast->anchor.tint[0] + 2 * ticks, 96));
      // count_e makes the camera change happen once, halfway through the 240 ticks of growth.
      if (cast->count_a > 120 && cast->count_e == 0) {
        cast->count_e = 1;
        if (owner) spell_camera_orbit(foot, runtime::rng_below(2) != 0 ? 2275 : 3868, 455, 4096, 180);
      }
      if (Sprite* s = spell_spawn_particle_sub(cast, 3, 1); s != nullptr) {
        Vec4 point{};
        random_point_in_circle(point, foot, 5 * m);
        Sprite::set_position_v(s, point);
      }
      if (cast->count_a > 240) cast->phase = 3;
      // 20480 / 360 is 5 degrees a tick, cut to whole units: one tick adds 56, two ticks add 113.
      // Phase 4 repeats the step so that the spin does not stop.
      cast->count_b = wrap_add(cast->count_b, wrap_mul(ticks, 20480) / 360);
      break;
    }
    case 3:
      // The phase changes right below, so the strike happens once per cast.
      tornado_strike(cast, foot, m);
      if (owner) spell_camera_orbit(foot, 3072, 227, 2048, 180);
      cast->phase = 4;
      cast->count_f = 96;
      battle_se_fade(cast->count_h, 60, 0);
      battle_se_fade(cast->count_g, 60, 0);
      // The fade starts in the same call, which takes the first ticks off count_f at once.
      [[fallthrough]];
    case 4:
      cast->count_f -= ticks;
      cast->count_b = wrap_add(cast->count_b, wrap_mul(ticks, 20480) / 360);
      if (cast->count_f < 0) {
        cast->phase = 5;
        spell_set_scene_tint(cast, 128, 128, 128);
        // Closes the filter opened in phase 0, together with bringing the scene tint up to 128.
        spell_filter_end(cast);
      }
      // In the frame that ends the phase count_f is negative and -1 would give 255, but the funnel
      // is no longer drawn from phase 5 on.
      cast->anchor.tint[0] = static_cast<std::uint8_t>(cast->count_f & 0xFF);
      break;
    case 5:
      if (spell_effects_done(cast)) {
        cast->phase = 6;
        cast->done = 1;
      }
      break;
    default:
      break;
  }
}

void cure_all(SpellCast* cast) {
  const BattleGlobals& g = battle_globals();
  if (spell_handler_holds(cast)) return;
  Unit* caster = cast->caster;
  switch (cast->phase) {
    case 0:
      spell_set_scene_tint(cast, 64, 64, 64);
      // The opposite side is passed here, unlike in magnum_tornado, because this spell acts on the
      // caster's own side.
      spell_filter_begin(cast, spell_unit_side(caster) ^ 1);
      if (spell_owns_camera(cast)) spell_camera_orbit(position_w_or_zero(caster), 3072, 227, 2048, 12);
      spell_next_phase(cast, 15);
      break;
    case 1:
      if (cast->data_commands != nullptr) break;
      play_battle_se(33, caster);
      if (spell_owns_camera(cast) && g.camera != nullptr) g.camera->frame_units(120, spell_unit_side(caster) != 0);
      shot_spawn_16(position_w_or_zero(caster), 10, 10, 24, 60, 0xFF6020, 100, 0, 0x1000);
      cast->phase = 2;
      break;
    case 2:
      cure_all_gather(cast);
      spell_next_phase(cast, 10);
      break;
    case 3: {
      // The orb runs by itself once spawned. If no shot is available, the hum, the wait and the
      // healing go on without it.
      if (Shot* orb = shot_spawn_33(cure_all_orb_step); orb != nullptr) {
        const psyq::LongVector& look = view_globals().look_at;
        orb->x = look.x;
        orb->y = -700 * kFx12One;
        orb->z = look.z;
        orb->scale_x = orb->scale_y = 0x800;
        // Shot slots are reused, and an entry left from an earlier orb would make the step take
        // that afterimage for this one's.
        cure_all_orb_trails.erase(orb);
        cast->anchor.share_sprite_set(orb);
        play_battle_se(41, orb);
      }
      const std::int32_t hum = play_battle_se(68, caster);
      battle_se_fade(hum, 240, 0);
      // The orb needs about 32 ticks to fade in and 121 to hold, so the healing after 180 falls
      // into its fade-out.
      spell_next_phase(cast, 180);
      break;
    }
    case 4:
      play_battle_se(19, caster);
      play_battle_se(22, caster);
      play_battle_se(23, caster);
      cure_all_heal(cast);
      cast->phase = 5;
      spell_set_scene_tint(cast, 128, 128, 128);
      spell_filter_end(cast);
      break;
    case 5:
      if (spell_effects_done(cast)) cast->phase = 6;
      break;
    case 6:
      cast->done = 1;
      // Moving on to 7 leaves nothing for later calls to do, so done is set once.
      cast->phase = 7;
      break;
    default:
      break;
  }
}

void cure_all_orb_step(Shot* orb) {
  const BattleGlobals& g = battle_globals();
  orb->anim = 0;
  orb->tint_kind = 2;
  orb->tint[0] = static_cast<std::uint8_t>(orb->work0);
  // The orb is drawn before the pause check, so it stays visible while the battle is paused or
  // frozen.
  orb->project();
  orb->draw_sprite(0);
  if ((g.flags & (kFlagPaused | kFlagFrozen)) != 0) return;
  const std::int32_t ticks = g.ticks;
  orb->velocity[1] = -0x800;
  // From 0.5 the scale grows by 256 a tick and stops at 1.5 after 16 ticks, well before the
  // fade-in ends.
  orb->scale_x = orb->scale_y = std::min(wrap_add(orb->scale_x, wrap_mul(256, ticks)), 0x1800);
  orb->move_by(orb->velocity);
  // The afterimage: made once the orb holds; every frame after, its next copy drifts.
  if (!cure_all_orb_trails.contains(orb)) cure_all_orb_trails.bind(orb, nullptr);
  Afterimage* trail = cure_all_orb_trails.find(orb);
  // Only the holding stage creates an afterimage. If the spawn gives null, the entry still holds
  // null and the next holding frame tries again.
  if (orb->work1 == 1 && trail == nullptr) {
    cure_all_orb_trails.bind(orb, afterimage_spawn(orb, 4, 0x802000, 0));
  } else if (trail != nullptr) {
    trail->capture_kind = 1;
  }
  orb->work3 = wrap_add(orb->work3, ticks);
  if (orb->work3 > 7) {
    // Subtracting 8 instead of clearing keeps the remainder: at 3 ticks a frame the counter goes
    // 3, 6, 9, spawns and continues from 1, so the average rate holds.
    orb->work3 -= 8;
    if (Sprite* s = sprite_spawn_simple(orb, 3); s != nullptr) {
      const std::int32_t dx = random_between(-0x168000, 0x168000);
      const std::int32_t dy = random_between(-0x180000, 0x280000);
      const std::int32_t dz = random_between(-0x100000, 0x100000);
      Sprite::set_position(s, runtime::Fx12{wrap_add(orb->x, dx)}, runtime::Fx12{wrap_add(orb->y, dy)},
                           runtime::Fx12{wrap_add(orb->z, dz)});
      Sprite::set_fade(s, 128, -2, 20);
      s->depth_bias = 3;
    }
  }
  switch (orb->work1) {
    case 0:
      orb->work0 = wrap_add(orb->work0, 4 * ticks);
      // work0 doubles as the tint written at the top, so it is pinned to 128 before the hold
      // begins.
      if (orb->work0 > 127) {
        orb->work0 = 128;
        orb->work1 = 1;
      }
      break;
    case 1:
      orb->aux2 = static_cast<std::int16_t>(orb->aux2 + ticks);
      if (orb->aux2 > 120) orb->work1 = 2;
      break;
    case 2:
      // Fades at half the speed of the fade-in: 128 down to 0 takes 64 ticks. The tint was written
      // earlier in the frame, so a value below zero is not drawn.
      orb->work0 -= 2 * ticks;
      if (orb->work0 <= 0) {
        // The entry must go while the orb is still valid as its key; after the release nothing
        // here touches the orb again.
        cure_all_orb_trails.erase(orb);  // stops the afterimage
        shot_release(orb);
      }
      break;
    default:
      break;
  }
}

}  // namespace kv::game::battle::spell_handlers
