// Spell handlers dark_circle (a vortex that swallows and knocks out weakened opponents) and earth_grave (rock
// spikes under the opposing side, then one hit on all of it), with their shot callbacks.
#include "game/battle/spells/handlers/handlers_dark_circle_earth_grave.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/effect_tasks.h"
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
#include "game/battle/spells/screen_fade.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// ---- Shared helpers ----

std::int32_t body_centre_y(const Unit* unit) { return wrap_sub(unit->y, wrap_mul(unit->height, 8192)); }

// ---- dark_circle ----

struct DarkCircleState {
  // The four arrays run in parallel: slot i of each belongs to the same captured unit, and a null
  // pointer here marks the slot as free, whatever the other arrays still hold.
  std::array<Unit*, 8> units{};
  // Distance to the vortex centre in whole units, not in 12-bit fixed point; dark_circle_whirl
  // multiplies it by fixed-point factors.
  std::array<std::int32_t, 8> radius{};
  // Angles with 4096 to the full turn; azimuth keeps its captured value while elevation advances.
  std::array<std::int16_t, 8> azimuth{};
  std::array<std::int16_t, 8> elevation{};
  // Set in phase 3, null when the pool had no shot. The core does not release itself before
  // dark_circle writes 2 to its work0, so the pointer holds good until then.
  Shot* core = nullptr;
};

// Keeps the captured units apart per cast; started afresh in phase 0 and erased in phase 7.
CastStateMap<DarkCircleState> dark_circle_states;
ShotCompanionMap<Afterimage> dark_circle_mote_trails;

// A fixed world height: the vortex takes x and z from the anchor but ignores how high the anchor
// stands.
constexpr std::int32_t kVortexHeight = -800 * kFx12One;

// The vortex centre: above the anchor, which stands at the target from phase 1 on.
Vec4 vortex_centre(const SpellCast* cast) { return {cast->anchor.x, kVortexHeight, cast->anchor.z, 0}; }

void dark_circle_spawn_mote(SpellCast* cast, const Vec4& gather) {
  Shot* mote = shot_spawn_33(dark_circle_mote_step);
  if (mote == nullptr) return;
  // A pooled shot may carry the entry of an earlier mote.
  dark_circle_mote_trails.erase(mote);
  Vec4 pos{};
  random_point_near(pos, gather, runtime::Whole{1280});
  spell_place(*mote, pos);
  Vec4 vel{};
  // The speed of 32 units must match the 32 units a tick that dark_circle_mote_step takes off
  // work0, or motes would vanish short of the gathering point or far past it.
  step_toward(vel, pos, gather, runtime::Whole{32});
  mote->velocity = {vel[0], vel[1], vel[2]};
  // The raw distance to the gathering point, in 12-bit fixed point, is the mote's remaining path
  // and serves as its countdown.
  mote->work0 = point_distance(spell_long_of(pos), spell_long_of(gather)).raw;
  mote->anim = 0;
  mote->owner = cast->caster;
  cast->anchor.share_sprite_set(mote);
}

// Phase 3: the units of the side opposite the caster inside the stage, below a quarter of their HP and failing
// their escape roll, are captured on a sphere around the vortex centre.
void dark_circle_capture(SpellCast* cast, DarkCircleState& state, const Vec4& centre) {
  std::array<Unit*, 8> found{};
  const std::int32_t n =
      std::min(spell_units_in_area(spell_stage_area(), found.data(), spell_unit_side(cast->caster)), 8);
  for (std::int32_t k = 0; k < 8; ++k) {
    const auto i = static_cast<std::size_t>(k);
    // Cleared before the count is checked, so slots past the units found also end up null and
    // whirl passes over them.
    state.units[i] = nullptr;
    if (k >= n) continue;
    Unit* unit = found[i];
    const std::int32_t hp = unit->stats != nullptr ? unit->stats->s32(kStatsHpNow) : 0;
    const std::int32_t max_hp = unit->stats != nullptr ? unit->stats->s32(kStatsHpMax) : 0;
    // The HP test comes first, so the roll is made for weakened units alone. With 1000 maximum HP
    // a unit qualifies at 249 and not at 250; a unit without stats compares 0 with 0 and is left
    // out.
    if (!(hp < max_hp / 4 && unit->evade_roll(0, 512))) continue;
    state.units[i] = unit;
    state.radius[i] = runtime::to_whole(point_distance(spell_long_of(*unit), spell_long_of(centre))).value;
    state.elevation[i] =
        static_cast<std::int16_t>(battle_atan2(wrap_sub(unit->y, centre[1]), wrap_sub(unit->x, centre[0])));
    state.azimuth[i] =
        static_cast<std::int16_t>(battle_atan2(wrap_sub(unit->z, centre[2]), wrap_sub(unit->x, centre[0])));
    if (unit->afterimage == nullptr) afterimage_spawn(unit, 6, 0x305000, 1);
  }
}

// Phase 5: every captured unit is placed on its sphere, turned and drawn in; at radius 0 it is knocked out.
// True when no slot held a unit at the start of the call.
bool dark_circle_whirl(SpellCast* cast, DarkCircleState& state, const Vec4& centre) {
  // The call that knocks out the last unit still returns false, so dark_circle moves on one call
  // later. If phase 3 captured no unit, the first call returns true at once.
  bool empty = true;
  const std::int32_t t = battle_ticks();
  for (std::size_t i = 0; i < 8; ++i) {
    Unit* unit = state.units[i];
    if (unit == nullptr) continue;
    empty = false;
    const std::int32_t az = state.azimuth[i];
    const std::int32_t el = state.elevation[i];
    const std::int32_t r = state.radius[i];
    // Two factors with 4096 for one are multiplied, so the shift by 12 brings the product back to
    // that scale before the radius applies: 4096 * 2048 >> 12 = 2048, and with r = 100 that is
    // 204800, or 50 units.
    unit->x = wrap_add(centre[0], wrap_mul((battle_cos(az) * battle_cos(el)) >> 12, r));
    unit->y = wrap_add(centre[1], wrap_mul(battle_sin(el), r));
    unit->z = wrap_add(centre[2], wrap_mul((battle_sin(az) * battle_cos(el)) >> 12, r));
    // While the battle is held, the units are still put at their places, but angle, radius and
    // size stand still.
    if (spell_battle_held()) continue;
    // 40 a tick is a full turn in about 103 ticks, and the mask keeps the angle within 0 to 4095.
    // Over the same time the radius shrinks by 4 a tick, so a unit captured at 400 units takes 100
    // ticks to reach the centre.
    state.elevation[i] = static_cast<std::int16_t>((el + 40 * t) & 0xFFF);
    state.radius[i] = r - 4 * t;
    // The last stretch also shrinks the unit. At one tick a call the radius goes 60, 56 and so on
    // down to 0, which is 16 steps of 128, or 2048 off both scales.
    if (state.radius[i] < 64) {
      unit->scale_x = wrap_sub(unit->scale_x, 128 * t);
      unit->scale_y = wrap_sub(unit->scale_y, 128 * t);
    }
    if (state.radius[i] <= 0) {
      play_battle_se(52, &cast->anchor);
      play_battle_se(36, &cast->anchor);
      play_battle_se(75, &cast->anchor);
      // HP is written to 0 directly, without resolving a hit, so no damage amount is worked out
      // and cast->strength plays no part.
      if (unit->stats != nullptr) unit->stats->set_s32(kStatsHpNow, 0);
      unit->pending_state = 2;
      // Frees the slot, so later calls no longer move or shrink this unit; once the slots are all
      // empty the whirl is over.
      state.units[i] = nullptr;
      battle_globals().deciding_unit = cast->caster;
    }
  }
  return empty;
}

void dark_circle_phase_3(SpellCast* cast, DarkCircleState& state, bool camera_owner) {
  const Vec4 centre = vortex_centre(cast);
  const Camera::Vec3 c{centre[0], centre[1], centre[2]};
  if (camera_owner) {
    spell_camera_orbit_xyz(c, runtime::rng_below(2) != 0 ? 2048 : 0, 56, 3072, 0);
    spell_camera_orbit_xyz(c, 3072, 227, 4096, 60);
  }
  // Both handles come from phase 1. They must be faded before count_h is overwritten below with
  // the new sound, which phase 5 fades in its turn.
  battle_se_fade(cast->count_h, 30, 0);
  battle_se_fade(cast->count_g, 30, 0);
  cast->count_h = play_battle_se(45, nullptr);
  play_battle_se(40, &cast->anchor);
  play_battle_se(41, &cast->anchor);
  play_battle_se(34, &cast->anchor);
  create_screen_fade(0xFFFFFF, 64, 4, 30);
  state.core = shot_spawn_33(dark_circle_core_step);
  // Without a core the vortex is not drawn, but the capture below goes ahead and the spell runs
  // on.
  if (state.core != nullptr) {
    spell_place(*state.core, centre);
    cast->anchor.share_sprite_set(state.core);
  }
  spell_set_scene_tint(cast, 96, 96, 96);
  dark_circle_capture(cast, state, centre);
  spell_next_phase(cast, 90);
}

// ---- earth_grave ----

ShotParamMap<const SpellBytes*> earth_grave_spike_models;

constexpr std::int32_t kSpikeDepth = 400 * kFx12One;  // the spike's start and end, below the floor

// The side the spikes rise under: the party when the caster's side XOR (combo 3) is 1, else the enemies.
bool earth_grave_hits_party(const SpellCast* cast) {
  return (spell_unit_side(cast->caster) ^ (cast->combo == 3 ? 1 : 0)) == 1;
}

// The masks keep the index inside the 4 party or 8 enemy entries; a larger index wraps, for
// instance 5 becomes 1 for the party. Callers draw from the matching count, so the picks are
// spread evenly over the side.
Unit* side_unit(bool party, std::uint32_t index) {
  const BattleGlobals& g = battle_globals();
  return party ? g.party_units[index & 3] : g.enemy_units[index & 7];
}

// Phase 1: when two or more units of the target side are in action, up to 50 picks look for one that is not the
// excluded unit; the camera turns to it.
void earth_grave_phase_1(SpellCast* cast) {
  const bool party = earth_grave_hits_party(cast);
  const std::uint32_t count = party ? 4 : 8;
  std::int32_t in_action = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!unit_is_out(side_unit(party, i))) ++in_action;
  }
  // With fewer than two units in action there may be no other one to show, so the camera stays
  // where phase 0 put it.
  if (in_action < 2) return;
  // The same choice as focus in earth_grave: the unit the camera framed in phase 0, so the new
  // shot shows a different one.
  const Unit* excluded = cast->combo == 3 ? cast->caster : cast->target;
  Unit* pick = nullptr;
  for (int tries = 0; tries < 50; ++tries) {
    pick = side_unit(party, runtime::rng_below(count));
    if (pick != excluded && !unit_is_out(pick)) break;
  }
  // The loop can run out of tries on an unsuitable unit, so the last pick is tested again before
  // the camera turns to it.
  if (pick == excluded || unit_is_out(pick) || !spell_owns_camera(cast)) return;
  spell_camera_orbit_xyz(spell_xyz(*pick), runtime::rng_below(2) != 0 ? 3299 : 2844, 227, 3072, 160);
}

// One emission: a spike under a random living unit of the target side, four rocks and six puffs of dust.
void earth_grave_emit(SpellCast* cast) {
  const bool party = earth_grave_hits_party(cast);
  const std::uint32_t count = party ? 4 : 8;
  Unit* unit = nullptr;
  for (int tries = 0; tries < 20; ++tries) {
    unit = side_unit(party, runtime::rng_below(count));
    if (!unit_is_out(unit)) break;
  }
  // After 20 failed picks this emission is dropped; the check is needed because the loop leaves
  // its last pick in place either way.
  if (unit_is_out(unit)) return;

  if (Shot* spike = shot_spawn_33(earth_grave_spike_step); spike != nullptr) {
    const SpellBytes& file = cast->model_files[runtime::rng_below(2)];
    // The assignment replaces whatever a pooled shot's earlier use left here. The map stores a
    // pointer into cast->model_files and no copy, so the files must stay unchanged while the spike
    // is alive. An empty file becomes null, and the spike then moves without being drawn.
    earth_grave_spike_models.get(spike) = file.empty() ? nullptr : &file;
    spike->target = unit;
    // 8192 is 2.0 in 12-bit fixed point, so the spike lands within twice (half_width + 100) on
    // either side: half_width 50 gives 300 units, the same as the fixed spread in z.
    const std::int32_t spread = wrap_mul(unit->half_width + 100, 8192);
    spike->x = wrap_add(unit->x, random_between(-spread, spread));
    spike->y = kSpikeDepth;
    spike->z = wrap_add(unit->z, random_between(-300 * kFx12One, 300 * kFx12One));
    play_battle_se(52, spike);
  }

  const std::int32_t floor = unit->floor_below().raw;
  BObj* shared = battle_globals().anchors[0].get();
  for (int i = 0; i < 4; ++i) {
    const std::int32_t kind = 27 + static_cast<std::int32_t>(runtime::rng_below(2));
    Sprite* rock = sprite_spawn(kind, 16, shared, nullptr);
    if (rock == nullptr) continue;
    Sprite::set_position(rock, runtime::Fx12{unit->x}, runtime::Fx12{floor}, runtime::Fx12{unit->z});
    rock->velocity[0] = random_between(-16 * kFx12One, 16 * kFx12One);
    // Upwards at 12 to just under 16 units a step; the downward pull of one unit set below then
    // turns the rock back after 12 to 16 steps.
    rock->velocity[1] = -0xC000 - static_cast<std::int32_t>(runtime::rng_below(0x4000));
    rock->depth_bias = 3;
    rock->accel[1] = kFx12One;
    rock->spin = 256;
  }
  const Vec4 origin{};
  for (int i = 0; i < 6; ++i) {
    Sprite* dust = spell_spawn_particle(cast, 1);
    if (dust == nullptr) continue;
    Sprite::set_position(dust, runtime::Fx12{unit->x}, runtime::Fx12{floor}, runtime::Fx12{unit->z});
    Vec4 vel{};
    // The random point in a circle around the zero origin serves as a velocity. Its y is set to 0
    // in the next statement, so the dust spreads flat along the floor.
    random_point_in_circle(vel, origin, 20);
    dust->velocity = {vel[0], 0, vel[2]};
    Sprite::set_fade(dust, 128, -2, 8);
    dust->depth_bias = 3;
    const std::int32_t scale = random_between(0x2000, 0x4000);
    dust->scale_x = scale;
    dust->scale_y = scale;
  }
}

}  // namespace

// ---- dark_circle ----

void dark_circle(SpellCast* cast) {
  if (spell_handler_holds(cast)) return;
  // Besides ending the work, this keeps the get below from making a new entry after phase 7 has
  // erased the state.
  if (cast->phase > 7) return;
  // The map may still hold an entry from before, so phase 0 overwrites it; otherwise old unit
  // pointers could be carried into this cast.
  if (cast->phase == 0) dark_circle_states.get(cast) = DarkCircleState{};
  DarkCircleState& state = dark_circle_states.get(cast);
  const bool camera_owner = spell_owns_camera(cast);
  Unit* caster = cast->caster;
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(caster));
      spell_set_scene_tint(cast, 64, 64, 64);
      if (camera_owner) spell_camera_orbit_xyz(spell_xyz(*caster), 3072, 170, 2048, 15);
      spell_next_phase(cast, 30);
      break;
    case 1:
    case 2: {
      // Phase 1 waits for data_commands to be null, does its one-time setup and then runs straight
      // on into the gathering, so the first motes appear in the same call.
      if (cast->phase == 1) {
        if (cast->data_commands != nullptr) break;
        if (camera_owner) {
          spell_camera_clear_mode();
          spell_camera_orbit_xyz(spell_xyz(*caster), runtime::rng_below(2) != 0 ? 3413 : 2730, 273, 3072, 90);
        }
        cast->phase = 2;
        // Without a target the anchor stays where it is, and the vortex forms above that place.
        if (cast->target != nullptr) {
          cast->anchor.x = cast->target->x;
          cast->anchor.y = cast->target->y;
          cast->anchor.z = cast->target->z;
          cast->anchor.position_w = cast->target->position_w;
        }
        cast->count_h = play_battle_se(69, &cast->anchor);
        cast->count_g = play_battle_se(70, &cast->anchor);
        battle_se_ramp_up(cast->count_h, 120);
        battle_se_ramp_up(cast->count_g, 180);
      }
      // The gathering: motes stream through a point in front of the caster, a glow appears there after 30.
      const Vec4 gather{caster->x_ahead(runtime::Whole{192}).raw, body_centre_y(caster), caster->z, 0};
      cast->count_a += battle_ticks();
      if (cast->count_a > 30 && cast->count_b == 0) {
        // Latched before the spawn is tried, so a failed sprite is not tried again and the glow
        // comes at most once.
        cast->count_b = 1;
        if (Sprite* glow = spell_spawn_particle(cast, 10); glow != nullptr) {
          Sprite::set_position_v(glow, gather);
          Sprite::set_fade(glow, 128, -2, 90);
          glow->depth_bias = 4;
          glow->scale_speed = {128, 128};
          glow->spin = -20;
        }
      }
      if (cast->count_a > 30 && cast->count_a > 90) spell_next_phase(cast, 20);
      // One mote per tick and not per call, so the stream is equally dense at any frame rate. The
      // loop also runs on the call that ends the gathering.
      for (std::int32_t i = 0; i < battle_ticks(); ++i) dark_circle_spawn_mote(cast, gather);
      break;
    }
    case 3:
      dark_circle_phase_3(cast, state, camera_owner);
      break;
    case 4: {
      const Vec4 centre = vortex_centre(cast);
      // Aims at a height of -400 units, halfway between y = 0 and the vortex centre at -800.
      if (camera_owner) spell_camera_orbit_xyz({centre[0], -400 * kFx12One, centre[2]}, 3072, 284, 3072, 120);
      cast->phase += 1;
      break;
    }
    case 5:
      if (dark_circle_whirl(cast, state, vortex_centre(cast))) {
        // Starts the core's fade-out. Phase 6 waits for the core to be gone, and in its states 0
        // and 1 the core does not release itself, so without this write the spell would stay in
        // phase 6.
        if (state.core != nullptr) state.core->work0 = 2;
        cast->phase += 1;
        battle_se_fade(cast->count_h, 90, 0);
        play_battle_se(38, &cast->anchor);
      }
      break;
    case 6:
      if (spell_effects_done(cast) && no_shot_33_with(dark_circle_core_step) && !spell_afterimages_alive(cast)) {
        cast->phase += 1;
      }
      break;
    case 7:
      if (camera_owner) spell_camera_orbit_xyz(spell_xyz(cast->anchor), 3072, 170, 4096, 30);
      spell_set_scene_tint(cast, 128, 128, 128);
      spell_filter_end(cast);
      cast->phase = 8;
      cast->done = 1;
      // The state reference taken above is no longer valid after this, so nothing may use it past
      // this point.
      dark_circle_states.erase(cast);
      break;
    default:
      break;
  }
}

void dark_circle_mote_step(Shot* shot) {
  shot->angle = static_cast<std::int16_t>(battle_atan2(shot->velocity[1], runtime::wrap_neg(shot->velocity[0])));
  shot->project();
  // Drawing comes before the hold check, so motes stay visible while the battle is held.
  shot->draw_sprite(battle_globals().flags & 0x0C);
  shot->depth_bias = 3;
  if (spell_battle_held()) return;
  // A mote whose afterimage could not be made tries again on its next frame.
  if (dark_circle_mote_trails.find(shot) == nullptr) {
    dark_circle_mote_trails.bind(shot, afterimage_spawn(shot, 6, 0x301060, 0));
  }
  shot->move_by(shot->velocity);
  // A tick count shifted by 17 is 32 units a tick in 12-bit fixed point. From 640 units away,
  // work0 reaches 0 after 20 ticks; after 22 it is -262144, just under the limit of -262143, so
  // the mote flies about two ticks past the point before it goes.
  shot->work0 = wrap_sub(shot->work0, runtime::wrap_shl(battle_ticks(), 17));
  if (shot->work0 < -0x3FFFF) {
    // The entry goes before the shot, since the pool may hand the same address to another mote.
    dark_circle_mote_trails.erase(shot);
    shot_release(shot);
  }
}

void dark_circle_core_step(Shot* shot) {
  shot->anim = 1;
  if (!spell_shot_frame_begin(shot)) return;
  const std::int32_t t = battle_ticks();
  shot->angle = static_cast<std::int16_t>((shot->angle + 30 * t) & 0xFFF);
  // One random bit lets about half the calls make a spark, whatever the tick count. Once work1
  // passes 63, halfway through the fade-out, the sparks stop.
  if ((runtime::rng_next() & 0x4000) == 0 && shot->work1 <= 63) {
    if (Sprite* spark = sprite_spawn_simple(shot, 4 + static_cast<std::int32_t>(runtime::rng_below(6)));
        spark != nullptr) {
      Sprite::set_position(spark, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
      spark->depth_bias = static_cast<std::int8_t>(random_between(-2, 3));
      const std::int32_t scale = random_between(4096, 12000);
      spark->scale_x = scale;
      spark->scale_y = scale;
      spark->angle = static_cast<std::int16_t>(runtime::rng_below(4096));
      Sprite::set_fade(spark, 128, -2, 10);
    }
    // Three random bits, tested inside the spark branch: about one spark call in eight makes the
    // sound, so about one call in sixteen overall.
    if ((runtime::rng_next() & 0x7000) == 0) play_battle_se(82, shot);
  }
  // Four random bits must be 0, which gives a flash in about one call in sixteen, during the
  // fade-out as well.
  if ((runtime::rng_next() & 0x7800) == 0) {
    // Lightning: the scene flashes bright and fades back toward the tint target.
    view_globals().colour_scale = {440, 440, 440};
    BattleGlobals& g = battle_globals();
    g.tint_fading = 1;
    g.tint_delay = 2;
    g.tint_speed = 32;
    play_battle_se(31, shot);
  }
  switch (shot->work0) {
    case 0:
      // Width grows twice as fast as height, so the core spreads into a flat oval. From a scale of
      // 4096 it takes 125 ticks to pass 20000; work0 then becomes 1, which has no case below, and
      // the size holds.
      shot->scale_x = wrap_add(shot->scale_x, 128 * t);
      shot->scale_y = wrap_add(shot->scale_y, 64 * t);
      if (shot->scale_x > 20000) shot->work0 = 1;
      break;
    case 2:
      shot->tint_kind = 2;
      // Stored as a byte, -128 - work1 wraps to 128 - work1: 0 gives 128 and 127 gives 1. The
      // release comes as soon as work1 passes 127, so the value does not wrap round to bright
      // again.
      shot->tint[0] = static_cast<std::uint8_t>(-128 - shot->work1);
      shot->work1 += t;
      shot->scale_x = wrap_sub(shot->scale_x, 128 * t);
      shot->scale_y = wrap_sub(shot->scale_y, 64 * t);
      if (shot->work1 > 127) shot_release(shot);
      break;
    default:
      break;
  }
}

// ---- earth_grave ----

void earth_grave(SpellCast* cast) {
  Unit* caster = cast->caster;
  Unit* target = cast->target;
  cast->aim_point = {target->x, body_centre_y(target), target->z, 0};
  // With combo 3 the spell strikes the caster's own side, so the camera frames the caster instead
  // of the target.
  const Unit* focus = cast->combo == 3 ? caster : target;
  const Camera::Vec3 foot{focus->x, focus->floor_below().raw, focus->z};
  // Recomputed on each call, also while held: magic 200 and power 300 give 50 + 75 + 350 = 475.
  cast->strength = spell_unit_magic(caster) / 4 + cast->power / 4 + 350;
  if (spell_handler_holds(cast)) return;
  if (cast->phase > 4) return;
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(caster));
      spell_set_scene_tint(cast, 80, 80, 80);
      if (spell_owns_camera(cast)) {
        spell_camera_clear_mode();
        spell_camera_orbit_xyz(foot, runtime::rng_below(2) != 0 ? 3299 : 2844, 398, 2048, 30);
      }
      spell_next_phase(cast, 30);
      break;
    case 1:
      if (cast->data_commands != nullptr) break;
      cast->phase = 2;
      earth_grave_phase_1(cast);
      break;
    case 2: {
      // Power 90 gives a spike every 9 ticks, and from 180 on every 6. The subtraction keeps the
      // remainder, so a long frame can emit several and the rate stays even; at power 0 the 161
      // ticks of this phase give 13 emissions.
      const std::int32_t interval = std::max(12 - cast->power / 30, 6);
      cast->count_a += battle_ticks();
      while (cast->count_a >= interval) {
        cast->count_a -= interval;
        earth_grave_emit(cast);
      }
      cast->count_b += battle_ticks();
      if (cast->count_b > 160) cast->phase += 1;
      break;
    }
    case 3:
      // The hit waits until the last spike has gone back down, which also ends the use of the
      // pointers into model_files.
      if (spell_effects_done(cast) && no_shot_33_with(earth_grave_spike_step)) cast->phase += 1;
      break;
    case 4:
      spell_hit_all(cast, 1, 16);
      // The phase stays at 4, so done alone marks the end; a further call would strike the side
      // again.
      cast->done = 1;
      break;
    default:
      break;
  }
}

void earth_grave_spike_step(Shot* shot) {
  set_light_direction({0, 0, 0});
  psyq::LongVector angles{0, 0, 0};
  set_model_transform(spell_long_of(*shot), angles, {12000, 12000, 12000});
  // find is used so that drawing adds no entry. A spike with no model skips the drawing but still
  // rises, shakes its target and is released.
  if (const SpellBytes* const* model = earth_grave_spike_models.find(shot); model != nullptr && *model != nullptr) {
    render_effect_model(**model, 32197, 26, 3);
  }
  if (spell_battle_held()) return;
  const std::int32_t floor = shot->floor_below().raw;
  switch (shot->work1) {
    case 0:
      shot->velocity[1] = -30 * kFx12One;
      shot->move_by(shot->velocity);
      // y grows downwards, so passing the floor means going below its value, and the clamp stops
      // the spike level with it. With the floor at 0, 14 steps of 30 units from a depth of 400
      // reach -20, which becomes 0.
      if (shot->y < floor) {
        shot->y = floor;
        shot->work1 = 1;
        if (shot->target != nullptr) shot->target->shake_amp = 10;
        screen_shake(4, 3, 2, 2, 8);
        play_battle_se(78, shot);
      }
      break;
    case 1:
      shot->work2 += battle_ticks();
      // The spike stands for 16 ticks before it sinks.
      if (shot->work2 > 15) shot->work1 = 2;
      break;
    default:
      shot->velocity[1] = 30 * kFx12One;
      shot->move_by(shot->velocity);
      // Checked against the starting depth and not the floor, so the spike is fully back down
      // before its entry and the shot are given up, in that order.
      if (shot->y > kSpikeDepth) {
        earth_grave_spike_models.erase(shot);
        shot_release(shot);
      }
      break;
  }
}

}  // namespace kv::game::battle::spell_handlers
