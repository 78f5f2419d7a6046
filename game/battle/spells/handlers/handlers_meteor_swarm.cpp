// Spell handler meteor_swarm: the battle stands still while a swarm of small meteors streaks down from far above
// the stage (the camera rides the first one); after a white flash a swarm of large burning meteors crashes onto
// random points of the stage; then the whole opposing side is hit once.
//
// Each cast slot has its own count of small meteors still falling and its own pair of meteor callbacks, so two
// casts running at once wait only for their own meteors.
#include "game/battle/spells/handlers/handlers_meteor_swarm.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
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
#include "game/battle/units/movement.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Whole units a tick. Both the velocity and the flight time of a small meteor are worked out from
// this one value; if they differed, the shot would be released before or after it reaches its
// target.
constexpr std::int32_t kMeteorSpeed = 40;
// At 40 units a tick, 512 units are nearly 13 ticks of flight, so a small meteor has that long to
// burst and fade before its flight time runs out.
constexpr std::int32_t kNearTarget = 512 * kFx12One;
// Both limits follow from swarm_size, whose division drops the fraction: power -319 gives -15 + 16
// = 1 meteor and -320 gives 0, while -299 gives -14 + 16 = 2 and -300 gives 1. Change them
// together with that formula.
constexpr std::int32_t kLowestSwarmPower = -319;  // below it no meteor falls
constexpr std::int32_t kLowestFullPower = -299;   // below it only the lead meteor of a swarm falls

// Small meteors of each slot's cast still falling.
SpellSlotValues<std::int32_t> meteor_swarm_pending;
// A large meteor -> the afterimage trail that follows it.
ShotCompanionMap<Afterimage> meteor_swarm_trails;

// While set, the battle stands still: only kind-33 shots and marked shots run.
void hold_battle(std::uint8_t on) {
  // These flags belong to the whole battle, not to a slot. Phase 3 raises them and phase 4 lowers
  // them, so a way out of phase 4 that skipped the second call would leave the battle standing
  // still.
  g().cut_in = on;
  g().unit_freeze = on;
}

// Power 0 gives 16 meteors, 100 gives 21, and from 320 on the count stays at 32. Both swarms of a
// cast use the same count.
std::int32_t swarm_size(const SpellCast* cast) { return std::min(cast->power / 20 + 16, 32); }

// Odd slots get the second callback. The callback is how a small meteor knows which slot's pending
// count to lower, since the shot itself carries no slot number.
void (*small_step_of(std::int32_t slot))(Shot*) {
  return (slot & 1) != 0 ? &meteor_swarm_small_step_2 : &meteor_swarm_small_step;
}
// The two functions do the same work but differ as pointers, and phase 7 searches the shots by
// that pointer.
void (*big_step_of(std::int32_t slot))(Shot*) {
  return (slot & 1) != 0 ? &meteor_swarm_big_step_2 : &meteor_swarm_big_step;
}

// Where every small meteor falls to: 5000 units below the stage origin.
constexpr Vec4 kSmallTarget{0, 5000 * kFx12One, 0, 0};

// ---- The sky of phase 4 ----

void meteor_swarm_sky(SpellCast* cast) {
  // Each push of a tint needs its pop before the function returns, or the tint would stay on what
  // is drawn next.
  push_scene_tint(160, 160, 160);
  set_light_direction({0, 0, 0});
  psyq::LongVector angles{0, 0, 0};
  // The scale 14336 is 3.5 in fixed point, where 4096 is one.
  set_model_transform({0, 0, 0}, angles, {14336, 14336, 14336});
  const SpriteSet* set = cast->anchor.sprite_set;
  // The model takes its palette and texture page from the anchor's sprite set, so without a set it
  // is skipped and just the sprites and the glow are drawn.
  if (!cast->model_files[0].empty() && set != nullptr) {
    render_effect_model(cast->model_files[0], set->palette[0], set->tpage[0], 4);
  }
  pop_scene_tint();
  BObj& anchor = cast->anchor;
  // The anchor serves as a scratch sprite here: it is placed, scaled and drawn twice a frame, so
  // animation, position and scale have to be set again before each draw.
  anchor.anim = 7;
  spell_place(anchor, {0, 5000 * kFx12One, 0, 0});
  spell_set_scales(anchor, 2 * kFx12One);
  anchor.project();
  anchor.draw_sprite(0);
  anchor.anim = 6;
  spell_place(anchor, {-10000 * kFx12One, -1000 * kFx12One, 0, 0});
  spell_set_scales(anchor, 4 * kFx12One);
  anchor.project();
  anchor.draw_sprite(0);
  push_scene_tint(256, 256, 256);
  // The glow is centred on the anchor's second place, 10000 units to the side and 1000 up, so it
  // must come after that spell_place.
  draw_stage_glow(spell_long_of(anchor), 2048, 0x708088, 32, 45);
  pop_scene_tint();
}

// ---- The swarms ----

void small_swarm(SpellCast* cast, std::int32_t x, std::int32_t z) {
  const std::int32_t n = swarm_size(cast);
  for (std::int32_t i = 0; i < n; ++i) {
    // Below the limit the loop ends after its first turn, which leaves just the lead meteor.
    if (i > 0 && cast->power < kLowestFullPower) break;
    Shot* shot = shot_spawn_33(small_step_of(cast->slot));
    if (shot == nullptr) continue;  // the attempt still counts toward n
    shot->run_mark = kShotRunMark;
    cast->anchor.share_sprite_set(shot);
    // Counted after the spawn has succeeded: a failed spawn has no callback to lower the count
    // again, and phase 4 would wait for it forever.
    ++meteor_swarm_pending[cast->slot];
    // The start is up to 1024 units to either side of the point the camera was given, and 26000 to
    // 30000 units up, since negative y is up. The camera's point at 28000 lies in the middle of
    // that range.
    const std::int32_t px = wrap_add(x, wrap_mul(random_between(-1024, 1024), kFx12One));
    const std::int32_t py = -wrap_mul(random_between(26000, 30000), kFx12One);
    const std::int32_t pz = wrap_add(z, wrap_mul(random_between(-1024, 1024), kFx12One));
    const Vec4 pos{px, py, pz, 0};
    spell_place(*shot, pos);
    // Animation 0 doubles as the mark of the lead meteor, which small_step tests, so the others
    // must draw from 1 upward. If the first spawn fails, the swarm has no lead and nothing follows
    // it with the camera.
    shot->anim = static_cast<std::uint16_t>(i == 0 ? 0 : random_between(1, 5));
    spell_set_target_point(*shot, kSmallTarget);
    // The flight time in whole ticks at 40 units a tick.
    shot->work3 = (point_distance(spell_long_of(pos), spell_long_of(kSmallTarget)).raw / kMeteorSpeed) >> 12;
    Vec4 vel{};
    step_toward(vel, pos, kSmallTarget, runtime::Whole{kMeteorSpeed});
    shot->velocity = {vel[0], vel[1], vel[2]};
    // The sound handles are kept in the cast so that phase 4 can fade both sounds when the flash
    // begins.
    if (i == 0) {
      cast->count_h = play_battle_se(45, shot);
      cast->count_g = play_battle_se(68, shot);
    }
  }
}

void big_swarm(SpellCast* cast) {
  const std::int32_t n = swarm_size(cast);
  for (std::int32_t i = 0; i < n; ++i) {
    // The same cut as in small_swarm: a weak cast drops the lead meteor alone.
    if (i > 0 && cast->power < kLowestFullPower) break;
    Shot* shot = shot_spawn_33(big_step_of(cast->slot));
    if (shot == nullptr) continue;
    // A pooled shot may still have the entry of an earlier meteor.
    meteor_swarm_trails.erase(shot);
    cast->anchor.share_sprite_set(shot);
    Vec4 pos{};
    random_stage_point(pos, 1);
    // The height is rolled for the lead too, although it then takes the fixed 24000, so the lead
    // uses as many random numbers as the others.
    const std::int32_t height = random_between(15000, 23500);
    pos[1] = -wrap_mul(i == 0 ? 24000 : height, kFx12One);
    spell_place(*shot, pos);
    Vec4 target{};
    // Start and target are two separate random points, so the meteors come down at different
    // slants.
    random_stage_point(target, 1);
    spell_set_target_point(*shot, target);
    shot->anim = static_cast<std::uint16_t>(i == 0 ? 0 : random_between(1, 5));
    Vec4 vel{};
    step_toward(vel, pos, target, runtime::Whole{kMeteorSpeed});
    shot->velocity = {vel[0], vel[1], vel[2]};
    // These handles replace those of the small swarm, which phase 4 has already faded; phase 8
    // fades the new ones.
    if (i == 0) {
      cast->count_h = play_battle_se(45, shot);
      cast->count_g = play_battle_se(68, shot);
    }
  }
}

// ---- The meteors ----

void small_step(Shot* s, std::int32_t slot) {
  // Drawing comes before the hold test, so a held meteor stays visible while its movement and
  // timers stand still.
  s->project();
  s->draw_sprite(0);
  if (spell_battle_held()) return;
  if (s->anim == 0) {
    // The lead meteor drives the camera.
    s->work1 = wrap_add(s->work1, battle_ticks());
    // work0 is the camera stage and work1 the ticks spent in it. Stages 0 and 1 last a little over
    // 400 and 220 ticks, about 620 together, while the shortest fall of 31000 units takes 775, so
    // stage 2 comes before the landing.
    switch (s->work0) {
      case 0:
        view_globals().look_at = spell_long_of(*s);
        spell_set_scales(*s, 2 * kFx12One);
        if (s->work1 > 400) {
          s->work1 = 0;
          s->work0 = 1;
        }
        break;
      case 1:
        // Called again on each pass, because the centre of the orbit is the moving meteor.
        spell_camera_orbit(spell_position_of(*s), 3868, -568, 6144, 0);
        if (s->work1 > 220) {
          s->work1 = 0;
          s->work0 = 2;
        }
        break;
      // Runs once, as work0 moves on to 3, which has no case. The two random views look at the
      // area the meteors fall to, and the lead shrinks to half size.
      case 2: {
        spell_set_scales(*s, kFx12One / 2);
        const std::int32_t x1 = spell_coin() ? 1000 * kFx12One : -1000 * kFx12One;
        const std::int32_t yaw1 = spell_coin() ? 3299 : 2389;
        const std::int32_t pitch1 = spell_coin() ? 682 : 455;
        spell_camera_orbit({x1, 5000 * kFx12One, 0, 0}, yaw1, pitch1, 12000, 0);
        const std::int32_t x2 = spell_coin() ? 200 * kFx12One : -200 * kFx12One;
        const std::int32_t yaw2 = spell_coin() ? 3299 : 2389;
        const std::int32_t pitch2 = spell_coin() ? 682 : 455;
        spell_camera_orbit({x2, 5000 * kFx12One, 0, 0}, yaw2, pitch2, 10000, 300);
        s->work0 = 3;
        break;
      }
      default:
        break;
    }
  }
  s->move_by(s->velocity);
  // The test has to succeed before work3 runs out, because the pending count is lowered here and
  // not at the release.
  if (point_distance(spell_long_of(*s), spell_long_of(spell_target_point_of(*s))).raw < kNearTarget) {
    // aux2 lets the burst and the count drop happen once, though the meteor stays within range for
    // several more ticks.
    if (s->aux2 == 0) {
      s->aux2 = 1;
      particle_spawn_3(spell_position_of(*s), 22, 32, 24, 60, 0x201010, 0xC0A0A0, 120, 0);
      --meteor_swarm_pending[slot];
    }
    s->tint_kind = 2;
    // The tint is written before work2 grows, so the fade starts at 128 and loses 2 a tick: after
    // 10 ticks it is 108.
    s->tint[0] = static_cast<std::uint8_t>(128 - s->work2);
    s->work2 = wrap_add(s->work2, 2 * battle_ticks());
  }
  s->work3 = wrap_sub(s->work3, battle_ticks());
  // A straight fall from 26000 up to 5000 below is 31000 units, so work3 starts at 775. The
  // release stands last because the shot must not be touched after it.
  if (s->work3 <= 0) shot_release(s);
}

EffectBandShape tail_band(bool lead, std::int32_t age) {
  EffectBandShape band;
  band.profile = 16384;
  band.base_x = lead ? -512 : -256;
  band.radius_scale = lead ? 1536 : 1024;
  band.step_x = lead ? 192 : 128;
  band.count = lead ? 8 : 6;
  band.segments = lead ? 8 : 6;
  band.colour_a = lead ? 0x4080FF : 0xFF8020;
  band.colour_b = lead ? 0x001020 : 0x402010;
  band.phase_span = 2;
  // The phase runs backward by 128 a tick within 0 to 8191: age 0 gives 8191, age 1 gives 8063,
  // and age 64 is back at 8191. Unsigned arithmetic keeps the product defined for large ages.
  band.phase_start = static_cast<std::int32_t>(~(static_cast<std::uint32_t>(age) * 128u) & 0x1FFFu);
  band.wave_freq = 1;
  band.wave_amp = 4096;
  band.blend = 2;
  band.depth_bias = 5;
  return band;
}

void big_impact(Shot* s, bool lead) {
  // Lifts the meteor to 200 units above height 0, since it has just passed the floor and the dust,
  // the sounds and the flying pieces all start from its position.
  s->y = -200 * kFx12One;
  screen_shake(lead ? 16 : 8, 6, 4, 6, 20);
  for (int k = 0; k < 3; ++k) {
    Sprite* dust = sprite_spawn_simple(s, 6);
    if (dust == nullptr) continue;  // its draws are skipped
    Vec4 at{};
    random_point_near(at, spell_position_of(*s), runtime::Whole{static_cast<std::int32_t>(runtime::rng_below(256))});
    Sprite::set_position_v(dust, at);
    spell_set_scales(*dust, random_between(8192, 20000));
    dust->half_depth = static_cast<std::int16_t>(runtime::rng_below(12));
    Sprite::set_fade(dust, 128, -2, 20);
    dust->depth_bias = 6;
  }
  play_battle_se_at(80, spell_long_of(*s));
  play_battle_se_at(34, spell_long_of(*s));
  // The rings need the floor height under the meteor, not the raised position used for the dust.
  Vec4 ground{s->x, s->floor_below().raw, s->z, 0};
  if (Shot* ring = shot_spawn_17(ground, 16, 240, 320, 11, 160, 0, 2, 480, 0); ring != nullptr) {
    ring->anim = 8;
    s->share_sprite_set(ring);
  }
  shot_spawn_17(ground, 20, 360, 192, 16, 240, 5, 1, 560, 0);
  shot_spawn_17(ground, 20, 480, 128, 48, 240, 0, 0, 640, 0);
  // The last two shots of this kind start 180 units above the floor.
  ground[1] = wrap_sub(ground[1], 180 * kFx12One);
  shot_spawn_17(ground, 20, 480, 0, 90, 220, 4, 3, 320, 0);
  if (Shot* wall = shot_spawn_17(ground, 20, 480, 0, 90, 220, 11, 3, 320, 0); wall != nullptr) {
    wall->velocity[2] = 1024;
  }
  for (int k = 0; k < 8; ++k) {
    Vec4 p{};
    random_point_near(p, spell_position_of(*s), runtime::Whole{2400});
    shot_spawn_50(spell_position_of(*s), p, 11, 640, 48, 0xC000, 2048, 0);
  }
  // Erasing the entry stops the trail.
  meteor_swarm_trails.erase(s);
  // The trail entry is keyed by the shot's address, so it goes before the shot returns to the pool
  // and can be handed out again.
  shot_release(s);
}

void big_step(Shot* s) {
  spell_set_scales(*s, 2 * kFx12One);
  s->project();
  s->draw_sprite(0);
  const bool lead = s->anim == 0;
  Vec4 angles{};
  vector_angles(angles, {-s->velocity[0], -s->velocity[1], s->velocity[2], 0});
  psyq::LongVector a{angles[0], angles[1], angles[2]};
  set_model_transform(spell_long_of(*s), a, {kFx12One, kFx12One, kFx12One});
  draw_effect_band(tail_band(lead, s->work0));
  if (spell_battle_held()) return;
  s->work0 = wrap_add(s->work0, battle_ticks());
  // The trail is made on the first pass that is not held. If the spawn gives null, the next pass
  // tries again.
  Afterimage* trail = meteor_swarm_trails.find(s);
  if (trail == nullptr) {
    trail = afterimage_spawn(s, 5, 0x4060, 2);
    meteor_swarm_trails.bind(s, trail);
  }
  // Each copy the trail records grows while it fades.
  if (trail != nullptr) trail->capture_kind = 1;
  s->move_by(s->velocity);
  if (s->y > s->floor_below().raw) {
    big_impact(s, lead);
    // big_impact has released the shot, so nothing below may use it.
    return;
  }
  // The camera lets go at 400 ticks, a little before the 420 that phase 4 sets ahead of phase 5,
  // which picks its own views.
  if (lead && s->work0 < 400) view_globals().look_at = spell_long_of(*s);
}

// ---- The phases ----

void meteor_phase(SpellCast* cast) {
  switch (cast->phase) {
    case 0: {
      spell_filter_begin(cast, spell_unit_side(cast->caster));
      if (spell_owns_camera(cast)) {
        spell_camera_clear_mode();
        spell_camera_orbit({0, 0, 0, 0}, 2048, 1024, 16384, 120);
      }
      battle_se_fade(play_battle_se(46, nullptr), 60, 80);
      spell_next_phase(cast, 50);
      break;
    }
    case 1:
      play_battle_se(33, nullptr);
      play_battle_se(34, nullptr);
      create_screen_fade(0x000000, 32, -4, 20);
      cast->phase = 2;
      break;
    case 2:
      // Waits until the cast's data commands are gone before the swarm is set up.
      if (cast->data_commands == nullptr) {
        spell_next_phase(cast, 60);
        // Cleared before the first spawn, so that a count left by an earlier cast in this slot
        // cannot hold up phase 4.
        meteor_swarm_pending[cast->slot] = 0;
      }
      break;
    case 3: {
      spell_set_scene_tint(cast, 0, 0, 0);
      const std::int32_t x = wrap_mul(random_between(-20000, 20000), kFx12One);
      const std::int32_t z = wrap_mul(random_between(-15000, 15000), kFx12One);
      spell_camera_orbit({x, -28000 * kFx12One, z, 0}, 2958, -910, 5120, 0);
      // With too little power nothing spawns, the pending count stays 0, and phase 4 passes
      // straight through and lowers the hold again.
      if (cast->power >= kLowestSwarmPower) small_swarm(cast, x, z);
      hold_battle(1);
      cast->phase = 4;
      break;
    }
    case 4: {
      const std::int32_t pending = meteor_swarm_pending[cast->slot];
      // The flash starts while one meteor is still falling, so that the screen is already turning
      // white when the last one arrives. count_c keeps it to one time.
      if (pending > 1) break;
      if (cast->count_c == 0) {
        create_screen_fade(0xFFFFFF, 32, 4, 36);
        battle_se_fade(cast->count_h, 5, 0);
        battle_se_fade(cast->count_g, 5, 0);
        cast->count_c = 1;
        play_battle_se(40, nullptr);
        play_battle_se(41, nullptr);
        spell_set_scene_tint(cast, 0, 0, 0);
      }
      if (pending > 0) break;
      hold_battle(0);
      spell_next_phase(cast, 420);
      spell_camera_orbit({0, -12000 * kFx12One, 0, 0}, 3072, -910, 2048, 0);
      if (cast->power >= kLowestSwarmPower) big_swarm(cast);
      break;
    }
    case 5: {
      const std::int32_t yaw = spell_coin() ? 2389 : 3868;
      spell_camera_orbit({0, 0, 0, 0}, yaw, 455, 8192, 0);
      // One roll sets both the side and the matching yaw, so the view from the left uses 2616 and
      // the one from the right 3640.
      const bool left = spell_coin();
      const std::int32_t pitch = spell_coin() ? 34 : 341;
      spell_camera_orbit({left ? -1200 * kFx12One : 1200 * kFx12One, 0, -1000 * kFx12One, 0}, left ? 2616 : 3640, pitch,
                         4096, 240);
      spell_next_phase(cast, 180);
      break;
    }
    case 6:
      spell_set_scene_tint(cast, 96, 32, 32);
      cast->phase = 7;
      break;
    case 7:
      // With no large meteor spawned the first test passes at once, and the cast then waits just
      // for its remaining effects.
      if (no_shot_33_with(big_step_of(cast->slot)) && spell_effects_done(cast)) spell_next_phase(cast, 60);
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

}  // namespace

void meteor_swarm_small_step(Shot* shot) { small_step(shot, 0); }
void meteor_swarm_small_step_2(Shot* shot) { small_step(shot, 1); }
// Keep these two apart even though their bodies match: with one shared function, each cast would
// also wait for the other's meteors.
void meteor_swarm_big_step(Shot* shot) { big_step(shot); }
void meteor_swarm_big_step_2(Shot* shot) { big_step(shot); }

std::int32_t meteor_swarm_pending_in(std::int32_t slot) { return meteor_swarm_pending[slot]; }

void meteor_swarm(SpellCast* cast) {
  const Unit* target = cast->target;
  // For example, magic 100 and power 50 give 4 * 150 + 3500 = 4100.
  cast->strength = wrap_add(wrap_mul(4, wrap_add(spell_caster_magic(cast), cast->power)), 3500);
  if (target != nullptr) {
    // 8192 is 2 in fixed point, so the aim point lies twice the height value above the target's
    // position: height 60 gives 120 units. Without a target the old aim point stays.
    cast->aim_point = {target->x, wrap_sub(target->y, wrap_mul(target->height, 8192)), target->z, 0};
  }
  // Drawn ahead of the hold test, so the sky does not vanish while the handler is held.
  if (cast->phase == 4) meteor_swarm_sky(cast);
  if (spell_handler_holds(cast)) return;
  if (cast->phase > 8) return;
  meteor_phase(cast);
}

}  // namespace kv::game::battle::spell_handlers
