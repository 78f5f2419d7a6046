// Spell handler tractor_beam: a coloured beam widens around the focus unit, lifts every grounded unit of its side
// standing inside it, drops them to bounce on the floor, and hits them all together.
#include "game/battle/spells/handlers/handlers_tractor_beam.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/globals_reads.h"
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
#include "game/battle/units/unit_shorthand.h"
#include "game/title/window.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;

// The code sits in the top byte of a quad's first colour word, so draw_beam ORs it into the first
// of the four colours only.
constexpr std::uint32_t kSemiQuadCode = 0x3A000000;  // shaded semi-transparent quad
// At 4 units per tick this raises a unit 480 units, plus one further step on the frame that ends
// phase 3.
constexpr std::int32_t kLiftTicks = 120;
// In 1/4096 units this is just over 12 units per tick. Quartered on landing, 49156 gives a rebound
// of -12289, the first one beyond 3 units (12288); 49155 gives exactly -12288 and the unit stays
// down.
constexpr std::int32_t kBounceSpeed = 49156;  // a rebound needs a landing faster than 3 units per tick

// The units one cast lifted. Kept per cast slot: two casts at once each drop what they lifted.
struct TractorBeamLift {
  // Entries 0 to count - 1 are valid; list_units fills them without gaps.
  std::int32_t count = 0;
  std::array<Unit*, 8> units{};
  // 1 while the unit still falls or bounces; phase 4 cannot end until each listed entry is 0.
  std::array<std::uint8_t, 8> active{};
  // Height at the moment of listing; a landing puts the unit back on exactly this value.
  std::array<std::int32_t, 8> base_y{};
  // Added to y, which grows downward, so a negative speed carries the unit up.
  std::array<std::int32_t, 8> fall_speed{};
  // The lifted mark, set when the lift ends and cleared at the unit's first landing.
  std::array<std::uint8_t, 8> lifted{};
};

// Whatever a slot holds from before, list_units resets count in phase 2, ahead of the phases that
// read the entries.
SpellSlotValues<TractorBeamLift> lifts;

// The unit the beam centres on: the caster under clash role 3, else the target.
Unit* focus_of(const SpellCast* cast) { return cast->combo == 3 ? cast->caster : cast->target; }

// Triangle wave of period 8192 rising 0..4096 and back.
std::int32_t triangle(std::int32_t g) {
  // The mask also folds negative input, which draw_beam's falling count_d produces: -1024 becomes
  // 7168 and yields 1024, while 5120 yields 3072.
  const std::int32_t t = g & 0x1FFF;
  return t > 4096 ? 8192 - t : t;
}

// Draws an open cylinder of 6 bands by 16 quads and a ring at its foot. count_a is the radius,
// count_b the height scale, count_c the spin and count_d the phase of the blue wave. Only the last
// two advance here, and not while the battle is held.
void draw_beam(SpellCast* cast, const Unit* u) {
  if (!spell_battle_held()) {
    cast->count_c += (16 * battle_ticks()) & 0xFFF;
    cast->count_d -= (96 * battle_ticks()) & 0xFE0;
  }
  // The focus unit may itself be lifted, so the beam stands on the floor below it and not at its
  // y.
  const std::int32_t floor = u->floor_below().raw;
  const std::int32_t r = cast->count_a;
  const std::int32_t cx = u->x / kFx12One;
  const std::int32_t cz = u->z / kFx12One;
  load_battle_view_gte();
  for (std::int32_t i = 0; i < 6; ++i) {
    // At the full count_b of 4096 each band is 128 units high and the whole beam 768. A band's top
    // uses the same formula as the next band's bottom, so no gap opens while the beam grows or
    // closes.
    const std::int32_t low = (floor - (wrap_mul(i * cast->count_b, 128) & ~0xFFF)) / kFx12One;
    const std::int32_t high = (floor - (wrap_mul((i + 1) * cast->count_b, 128) & ~0xFFF)) / kFx12One;
    const std::int32_t blue_low = triangle(cast->count_d + 4096 * i / 6);
    const std::int32_t blue_high = triangle(cast->count_d + 4096 * (i + 1) / 6);
    for (std::int32_t k = 0; k < 16; ++k) {
      const std::int32_t a0 = 256 * k + cast->count_c;
      const std::int32_t a1 = 256 * (k + 1) + cast->count_c;
      const auto point = [&](std::int32_t a, std::int32_t y) {
        return psyq::ShortVector{static_cast<std::int16_t>(cx + ((r * battle_cos(a)) >> 12)), static_cast<std::int16_t>(y),
                                 static_cast<std::int16_t>(cz + ((r * battle_sin(a)) >> 12))};
      };
      // The 16 segments step the wave by 512 each, 8192 in total and so one full period; the last
      // segment ends in the colour the first one starts with, which hides the seam.
      const std::uint32_t c0 = colour_lerp(0x0000FF, 0x00FF00, triangle((i + 1) * 512 + 512 * k));
      const std::uint32_t c1 = colour_lerp(0x0000FF, 0x00FF00, triangle((i + 1) * 512 + 512 * (k + 1)));
      const std::array<psyq::ShortVector, 4> quad{point(a0, low), point(a1, low), point(a0, high), point(a1, high)};
      const std::array<std::uint32_t, 4> colours{colour_lerp(c0, 0xFF0000, blue_low) | kSemiQuadCode,
                                                 colour_lerp(c1, 0xFF0000, blue_low),
                                                 colour_lerp(c0, 0xFF0000, blue_high),
                                                 colour_lerp(c1, 0xFF0000, blue_high)};
      spell_gte_point(quad, colours);
    }
  }
  psyq::LongVector angles{0, cast->count_c, 0};
  set_model_transform({u->x, floor, u->z}, angles, {4096, 4096, 4096});
  spell_ring_polys(16, r + 8, scale_colour(0xA02070, cast->count_b / 16), scale_colour(0x10C000, cast->count_b / 16),
                   2, 11);
}

// Spawns two motes per tick, so their density does not depend on the frame rate. Each runs from y
// 0 to -768 units, the beam's full height, above a random point within the current radius.
void rising_motes(SpellCast* cast, const Unit* u) {
  const Vec4 centre{u->x, u->y, u->z, 0};
  const std::int32_t n = 2 * battle_ticks();
  for (std::int32_t i = 0; i < n; ++i) {
    Vec4 p{};
    random_point_in_circle(p, centre, cast->count_a);
    const std::int32_t head = spell_coin() ? 0x000080 : 0x800000;
    const std::int32_t tail = spell_coin() ? 0x00FF00 : 0xFF00FF;
    const std::int32_t length = random_between(32, 128);
    particle_spawn_1({p[0], 0, p[2], 0}, {p[0], -768 * kFx12One, p[2], 0}, head, tail, length, 0x2000, 0x1000);
  }
}

// Runs once, in phase 2, when count_a has reached its widest value. Because count is cleared
// before the clash test, a clash passes through the later phases with nobody to raise, drop or
// hit.
void list_units(SpellCast* cast, TractorBeamLift& lift, const Unit* u) {
  lift.count = 0;
  // A clash lifts nobody.
  if (cast->combo == 1 || cast->combo == 2) return;
  const BattleGlobals& g = battle_globals();
  const psyq::LongVector aim{cast->aim_point[0], cast->aim_point[1], cast->aim_point[2]};
  const auto take = [&](Unit* v) {
    if (v == nullptr || unit_is_out(v) || v->ground_state != 0 || v->hovering == 1) return;
    // count_a is in whole units and the distance in 1/4096 units, hence the scaling. A unit
    // exactly on the edge is not taken.
    if (flat_distance(psyq::LongVector{v->x, v->y, v->z}, aim).raw >= cast->count_a * kFx12One) return;
    const auto j = static_cast<std::size_t>(lift.count++);
    lift.units[j] = v;
    lift.active[j] = 1;
    lift.fall_speed[j] = 0;
    lift.base_y[j] = v->y;
    lift.lifted[j] = 0;
  };
  if (spell_unit_side(u) == 0) {
    for (Unit* v : g.party_units) take(v);
  } else {
    for (Unit* v : g.enemy_units) take(v);
  }
}

void raise_listed(TractorBeamLift& lift) {
  for (std::int32_t j = 0; j < lift.count; ++j) {
    Unit* v = lift.units[static_cast<std::size_t>(j)];
    v->y -= 4 * kFx12One * battle_ticks();
  }
}

// Landing effects of one unit. drop clears the lifted mark right after the call, so later bounces
// of the same unit stay silent.
void impact(SpellCast* cast, Unit* v) {
  screen_shake_vertical(6, 4, 16);
  const std::int32_t floor = v->floor_below().raw;
  if (Shot* ring = shot_spawn_33(&tractor_beam_ring_step)) {
    ring->x = v->x;
    ring->y = floor;
    ring->z = v->z;
    ring->position_w = 0;
    ring->work0 = 128;
    cast->anchor.share_sprite_set(ring);
  }
  // The bound is where the count below reaches 1: power -119 gives -3 + 4 = 1, while -120 would
  // give 0. Power 120 reaches the cap of 8.
  if (cast->power >= -119) {
    const std::int32_t n = std::min(cast->power / 30 + 4, 8);
    for (std::int32_t i = 0; i < n; ++i) {
      Sprite* s = spell_spawn_particle(cast, 1);
      if (s == nullptr) continue;
      const std::int32_t dx = random_between(-v->half_width * 0x6000, v->half_width * 0x6000);
      const std::int32_t dz = random_between(-v->half_depth * 0x3000, v->half_depth * 0x3000);
      Sprite::set_position(s, runtime::Fx12{v->x + dx}, runtime::Fx12{v->y}, runtime::Fx12{v->z + dz});
      Sprite::set_fade(s, 128, -2, 12);
      s->depth_bias = 2;
      const std::int32_t scale = random_between(4096, 12000);
      s->scale_x = scale;
      s->scale_y = scale;
    }
  }
  particle_spawn_3({v->x, floor - 64 * kFx12One, v->z, 0}, 16, 128, 40, 120, 0x401000, 0x0080C0, 128, 0);
  play_battle_se(35, v);
  play_battle_se(33, v);
}

// Phase 4: the beam closes while the lifted units fall and bounce.
void drop(SpellCast* cast, TractorBeamLift& lift) {
  cast->count_a = std::max(cast->count_a - 16 * battle_ticks(), 0);
  cast->count_b = std::max(cast->count_b - 64 * battle_ticks(), 0);
  bool any_active = false;
  for (std::int32_t jj = 0; jj < lift.count; ++jj) {
    const auto j = static_cast<std::size_t>(jj);
    if (lift.active[j] == 0) continue;
    any_active = true;
    Unit* v = lift.units[j];
    // The unit moves by the old speed before gravity adds 1 unit per tick to it, so the landing
    // code below sees the increased speed.
    v->y = wrap_add(v->y, lift.fall_speed[j]);
    lift.fall_speed[j] += 4096 * battle_ticks();
    // The landing zone starts 2 units per unit of height above base_y; from there the unit is
    // snapped down to base_y.
    if (v->y < lift.base_y[j] - v->height * 8192) continue;
    if (lift.lifted[j] != 0) {
      impact(cast, v);
      lift.lifted[j] = 0;
    }
    v->y = lift.base_y[j];
    const std::int32_t s = lift.fall_speed[j];
    if (s > 0) {
      // The shift gives minus a quarter of the speed, cut toward zero: 60000 becomes -15000 and
      // the unit bounces, 40000 becomes -10000 but the entry goes inactive, so that speed is not
      // used.
      lift.fall_speed[j] = (3 - s) >> 2;
      lift.active[j] = s >= kBounceSpeed ? 1 : 0;
    } else {
      // A unit found in the landing zone without downward speed ends its bounce here, at rest on
      // base_y.
      lift.fall_speed[j] = (-s) >> 2;
      lift.active[j] = 0;
    }
  }
  if (any_active) return;
  // With units listed, the phase also waits for the beam to close; with none it ends at once,
  // whatever the radius.
  if (cast->count_a == 0 || lift.count == 0) cast->phase += 1;
}

}  // namespace

// work0 is half the side length, work1 the age in ticks and work2 the fade. It draws before the
// hold test, so a held battle still shows the ring, frozen.
void tractor_beam_ring_step(Shot* ring) {
  const FrameRect rect = spell_measure_frame(*ring, 1);
  const std::int32_t s = ring->work0 * kFx12One;
  // Lifts the square by up to 16 more units as the camera pitch grows; a negative sine adds
  // nothing.
  const std::int32_t pitch_lift = std::max(battle_sin(view_globals().pitch) << 4, 0);
  const std::int32_t y = ring->y - 16 * kFx12One - pitch_lift;
  const std::array<Vec4, 4> corners{Vec4{ring->x - s, y, ring->z - s, 0}, Vec4{ring->x + s, y, ring->z - s, 0},
                                    Vec4{ring->x - s, y, ring->z + s, 0}, Vec4{ring->x + s, y, ring->z + s, 0}};
  // Depth bias 8, a 3 x 3 mesh.
  draw_effect_mesh({rect.u0, rect.v0, rect.u1, rect.v1}, corners, static_cast<std::uint16_t>(rect.palette),
                   static_cast<std::uint16_t>(rect.tpage), 8, unit_quad_colour_word(ring, rect.tpage), 3);
  if (spell_battle_held()) return;
  ring->work1 += battle_ticks();
  ring->work0 += 4 * battle_ticks();
  if (ring->work1 <= 40) return;
  ring->tint_kind = 2;
  // As a byte this is 128 - work2: 128 at first, then 124, and so on. At 4 per tick the fade takes
  // 32 ticks, after which the ring is released.
  ring->tint[0] = static_cast<std::uint8_t>((-128 - ring->work2) & 0xFF);
  ring->work2 += 4 * battle_ticks();
  if (ring->work2 >= 128) shot_release(ring);
}

// Called once per frame. The beam is drawn before the hold test so that it stays visible in a held
// battle, while motes, timers and phases stop. The aim point is refreshed before the switch
// because list_units measures from it.
void tractor_beam(SpellCast* cast) {
  Unit* u = focus_of(cast);
  if (u == nullptr) {
    // Casts that reach a handler have a caster and a target; without them there is nothing to lift.
    cast->done = 1;
    return;
  }
  TractorBeamLift& lift = lifts[cast->slot];
  cast->aim_point = {u->x, -200 * kFx12One, u->z, 0};
  // For example, magic 200 and power 100 give 100 + 50 + 600 = 750.
  cast->strength = magic_of(cast->caster) / 2 + cast->power / 2 + 600;
  if (cast->phase >= 1 && cast->phase <= 4) draw_beam(cast, u);
  if (spell_handler_holds(cast)) return;
  if (cast->phase >= 1 && cast->phase <= 3) rising_motes(cast, u);
  if (cast->phase > 7) return;

  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      spell_set_scene_tint(cast, 80, 80, 80);
      if (spell_owns_camera(cast)) {
        spell_camera_clear_mode();
        spell_camera_orbit_xyz({u->x, u->y, u->z}, 3072, 227, 2048, 20);
        play_battle_se(40, nullptr);
      }
      spell_next_phase(cast, 20);
      break;
    case 1: {
      const std::int32_t widest = cast->power / 2 + 640;
      // At power 100 the widest radius is 690: 57 ticks reach 684, and the next step would pass
      // the limit, so it is clamped. The clamped radius meets this test again on later frames,
      // which keeps the phase waiting until data_commands is null.
      if (cast->count_a + 12 * battle_ticks() > widest) {
        cast->count_a = widest;
        if (cast->data_commands == nullptr) {
          cast->phase = 2;
          spell_camera_orbit_xyz({u->x, u->y - 320 * kFx12One, u->z}, spell_coin() ? 3413 : 2730, 341, 3072, 120);
          const std::int32_t s = play_battle_se(70, nullptr);
          battle_se_fade(s, 60, 180);
          battle_se_ramp_up(s, 180);
        }
      } else {
        cast->count_a += 12 * battle_ticks();
      }
      cast->count_b = std::min(cast->count_b + 128 * battle_ticks(), 4096);
      break;
    }
    case 2:
      list_units(cast, lift, u);
      cast->phase += 1;
      break;
    case 3:
      cast->count_e += battle_ticks();
      // With nobody listed the phase ends on its first frame.
      if (cast->count_e <= kLiftTicks && lift.count > 0) {
        raise_listed(lift);
        break;
      }
      // Marked only now, for the whole list, so that each unit's first landing in drop triggers
      // impact once.
      for (std::int32_t j = 0; j < lift.count; ++j) lift.lifted[static_cast<std::size_t>(j)] = 1;
      cast->phase += 1;
      spell_camera_orbit_xyz({u->x, u->floor_below().raw, u->z}, 3072, 136, 2048, 30);
      play_battle_se(56, nullptr);
      play_battle_se(57, nullptr);
      raise_listed(lift);
      break;
    case 4:
      drop(cast, lift);
      break;
    case 5:
      // The list still holds the units after they have come to rest, so all are hit in one call;
      // an empty list hits nobody.
      if (lift.count > 0)
        spell_hit_units(cast, lift.count, lift.units.data(), cast->strength, 32, 16, spell_unit_side(u));
      cast->phase += 1;
      spell_set_scene_tint(cast, 128, 128, 128);
      spell_filter_end(cast);
      break;
    case 6:
      if (spell_effects_done(cast)) cast->phase += 1;
      break;
    case 7:
      cast->done = 1;
      // Phase 8 is beyond the switch, so a further call does nothing more than refresh the aim
      // point and strength.
      cast->phase = 8;
      break;
    default:
      break;
  }
}

}  // namespace kv::game::battle::spell_handlers
