// Spell handlers star_flare and daemons_gate.
//
// star_flare: a star lights up high over the stage and meteors rain onto the stage (or onto the clash point);
// then the spell loads a second set of data, a flare flickers over the screen and every unit of the opposing
// side is hit once.
//
// daemons_gate: a gate of three models grows over the target and its doors swing open; a daemon rises out of it,
// turns to the camera, strikes every unit of the target's side at once and leaves; the doors close and the gate
// shrinks away.
#include "game/battle/spells/handlers/handlers_star_flare_daemons_gate.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/effects/effect_draw.h"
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
#include "game/battle/spells/screen_fade.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/title/window.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;

// star_flare: the data of each cast slot's second load, kept past the cast (the next star_flare cast in that
// slot replaces it).
SpellSlotValues<std::unique_ptr<SpellBytes>> held_data;
// daemons_gate: set by a cast slot's daemon when it has gone.
SpellSlotValues<std::uint8_t> daemon_gone;
// daemons_gate: the daemon's afterimage (its back-pointer is its entry).
ShotCompanionMap<Afterimage> daemon_trails;

psyq::LongVector long_vector(const BObj& object) { return {object.x, object.y, object.z}; }

// ---- star_flare ----

void draw_star(SpellCast* cast) {
  BObj& star = cast->anchor;
  star.x = 0;
  // The same height as in draw_stage_glow below; the two must be changed together.
  star.y = -3000 * kFx12One;
  star.z = 0;
  star.anim = 1;
  star.tint_kind = 2;
  // count_d is 0 until tick 61 and about 120 at the end of phase 2, the only phase that draws the
  // star, so it fits the byte.
  star.tint[0] = static_cast<std::uint8_t>(cast->count_d);
  star.project();
  star.draw_sprite(0);
  star.anim = 0;
  // The tint applies to the first layer only. Clearing it here also leaves the shared anchor
  // untinted for whatever draws it next.
  star.tint_kind = 0;
  star.project();
  star.draw_sprite(0);
  push_scene_tint(256, 256, 256);
  draw_stage_glow({0, -3000 * kFx12One, 0}, 1024, 0x102040, 128, 70);
  pop_scene_tint();
}

// Four wave-bent copies of the flare image meeting at the screen point, in the colour.
void draw_flare_quadrants(const SpellCast* cast, const FrameRect& rect, std::int32_t cx, std::int32_t cy,
                          std::uint32_t colour, std::int32_t row_phase, std::int32_t column_phase) {
  const std::int32_t w = rect.u1 - rect.u0;
  const std::int32_t h = rect.v1 - rect.v0;
  const SpriteSet* set = cast->anchor.sprite_set;
  // Without a sprite set, palette and page fall back to 0 so that the pieces can still be drawn.
  const std::uint16_t clut = set != nullptr ? set->palette[0] : 0;
  const auto tpage = static_cast<std::uint16_t>((set != nullptr ? set->tpage[0] : 0) | 0x20);
  const std::array<std::int32_t, 4> texture = {rect.u0, rect.v0, rect.u1, rect.v1};
  const EffectWave row{0x10000, row_phase, 0x4000};
  const EffectWave column{0xC000, column_phase, 0x2000};
  const std::array<std::array<std::int32_t, 4>, 4> quadrants = {{
      {cx - w, cy - h, cx, cy},
      {cx, cy - h, cx + w, cy},
      {cx - w, cy, cx, cy + h},
      {cx, cy, cx + w, cy + h},
  }};
  // All four pieces take the same texture rectangle unmirrored; only their place on the screen
  // differs.
  for (const auto& screen : quadrants) spell_wave_grid(texture, screen, row, column, clut, tpage, 6, colour, 4);
}

void draw_star_flare(SpellCast* cast) {
  const FrameRect rect = spell_measure_frame(cast->anchor, 0);
  // The level is count_f, which phase 5 holds at 256 and phase 6 lowers, so the flare stands at
  // full brightness first and then fades. The second set gets half of it.
  const std::uint32_t bright = scale_colour(0x808080, cast->count_f) | 0x2E000000u;
  draw_flare_quadrants(cast, rect, 160, 120, bright, cast->count_b, cast->count_e);
  const std::uint32_t dim = scale_colour(0x808080, cast->count_f / 2) | 0x2E000000u;
  draw_flare_quadrants(cast, rect, 160, 200, dim, cast->count_b + 1024, cast->count_b + 512);
  // This runs before the hold check in star_flare_run, so a paused frame must leave the wave
  // phases alone.
  if (!spell_battle_paused()) {
    cast->count_b += 20 * battle_ticks();
    cast->count_e += 40 * battle_ticks();
  }
}

// Settles the whole flight at launch: the step only follows the velocity until the floor stops it,
// so a meteor aimed at a clash point passes through it and continues down.
void spawn_meteor(SpellCast* cast) {
  Shot* meteor = shot_spawn_33(star_flare_daemons_gate_detail::star_flare_meteor_step);
  if (meteor == nullptr) return;
  Vec4 point{meteor->param0, meteor->param1, meteor->param2, 0};
  // A result of 0 means that there is no clash, and the point is then replaced by a random one on
  // the stage.
  if (spell_aim_point(cast, point) == 0) random_stage_point(point, 1);
  meteor->param0 = point[0];
  meteor->param1 = point[1];
  meteor->param2 = point[2];
  meteor->x = 0;
  meteor->y = -4000 * kFx12One;
  meteor->z = 0;
  Vec4 velocity{};
  step_toward(velocity, Vec4{0, -4000 * kFx12One, 0, 0}, point, runtime::Whole{30});
  meteor->velocity = {velocity[0], velocity[1], velocity[2]};
  play_battle_se(44, meteor);
}

// The second load: the finished stream is kept in the slot's holder, the stored words become the new command
// stream and the sprite tables of the first load are emptied for it.
void second_load(SpellCast* cast) {
  // The move frees whatever an earlier cast left in this slot and takes the buffer out of the
  // cast, so the data outlives it.
  held_data[cast->slot] = std::move(cast->data_extra);
  // With no stored words data_commands keeps its value. Phase 1 has already waited for it to
  // become null, so phase 4 then goes on at once.
  if (!cast->stored_commands.empty()) {
    cast->data_commands = std::make_unique<SpellBytes>(std::move(cast->stored_commands));
  }
  // A moved-from buffer has no guaranteed content, so it is emptied explicitly. The read position
  // and count are reset next, because the new stream must be read from its beginning.
  cast->stored_commands.clear();
  cast->data_pos = 0;
  cast->data_count_b = 0;
  cast->sprite_data.clear();
  cast->sprite_frames.clear();
  for (SpellBytes& file : cast->anim_files) file.clear();
  for (SpellBytes& file : cast->image_files) file.clear();
  // The sprite set viewed those tables: it views nothing of them until the new stream loads its own. The views keep
  // their start, which is what marks the cast's own effects (spell_effects_done).
  if (SpriteSet* set = cast->anchor.sprite_set; set != nullptr) {
    // The clears above end the life of the elements these views covered, so their length must drop
    // to zero before anything draws with the set again.
    set->animations = set->animations.first(0);
    set->sequences = set->sequences.first(0);
    for (SpriteBlock& b : set->layouts) b = b.first(0);
    for (SpriteBlock& b : set->images) b = b.first(0);
  }
  cast->phase += 1;
}

// Runs once per frame: refresh aim and strength, draw, stop if held, then advance the phase. It
// needs both a caster and a target, as both are read without a test.
void star_flare_run(SpellCast* cast) {
  Unit* caster = cast->caster;
  Unit* target = cast->target;
  // Only the position follows the target; the fourth component keeps its value.
  cast->aim_point = {target->x, target->y, target->z, cast->aim_point[3]};
  // With a magic of 300 and a power of 50 the strength is 1650.
  cast->strength = spell_unit_magic(caster) + cast->power + 1300;
  if (cast->phase == 2) draw_star(cast);
  if ((cast->phase == 5 || cast->phase == 6) && cast->count_f != 0) draw_star_flare(cast);

  if (spell_handler_holds(cast)) return;
  const std::int32_t t = battle_ticks();
  const bool owner = spell_owns_camera(cast);
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(caster));
      // Read as a signed 16-bit number, 0xFC72 is -910.
      if (owner)
        spell_camera_orbit_xyz({-200 * kFx12One, -1536 * kFx12One, 0}, 3072, static_cast<std::int16_t>(0xFC72), 512, 30,
                               256, 5);
      spell_set_scene_tint(cast, 16, 16, 16);
      spell_next_phase(cast, 20);
      return;
    case 1:
      if (cast->data_commands != nullptr) return;
      cast->phase = 2;
      // Read as a signed 16-bit number, 0xFC00 is -1024.
      if (owner)
        spell_camera_orbit_xyz({0, -1536 * kFx12One, 0}, 3072, static_cast<std::int16_t>(0xFC00), 512, 120, 128, 5);
      return;
    case 2: {
      cast->count_a += t;
      if (cast->count_a >= 61) {
        // Tick 61 gives 2 and tick 110 gives 100.
        cast->count_d = 2 * cast->count_a - 120;
        // count_f serves as a latch here, so the sounds and the screen fade start once although
        // the condition stays true. Phase 4 gives it its second role as the flare's brightness.
        if (cast->count_a > 103 && cast->count_f == 0) {
          cast->count_f = 1;
          play_battle_se(40, nullptr);
          play_battle_se(41, nullptr);
          play_battle_se(42, nullptr);
          create_screen_fade(0, 32, -4, 8);
        }
      }
      // Power 0 gives a meteor every 12 ticks, power 100 every 7, and power 160 or more every 4.
      const std::int32_t period = std::max(4, 12 - cast->power / 20);
      cast->count_g += t;
      // At most one meteor leaves per frame; surplus ticks stay in count_g for the following
      // frames.
      if (cast->count_g > period) {
        cast->count_g -= period;
        spawn_meteor(cast);
      }
      if (cast->count_a > 120) spell_next_phase(cast, 4);
      return;
    }
    case 3:
      second_load(cast);
      return;
    case 4:
      // Waits for the second stream this time: the flare's image comes from it, so drawing before
      // its end would find empty tables.
      if (cast->data_commands != nullptr) return;
      cast->phase = 5;
      if (owner) {
        const std::int32_t yaw = runtime::rng_below(2) == 0 ? 1251 : 796;
        spell_camera_orbit_xyz({0, 0, 0}, yaw, 341, 6144, 0, 128, 5);
        Vec4 unused{};
        spell_aim_point(cast, unused);
        spell_camera_orbit_xyz({cast->aim_point[0], cast->aim_point[1], cast->aim_point[2]}, 3072, 136, 4800, 160, 128,
                               5);
      }
      cast->count_f = 256;
      cast->count_h = play_battle_se(45, nullptr);
      // Phase 2 left count_a above 120; without the reset phase 5 would end on its first frame.
      cast->count_a = 0;
      return;
    case 5:
      cast->count_a += t;
      if (cast->count_a > 60) cast->phase = 6;
      return;
    case 6:
      // From 256 at 2 per tick the flare reaches 0 after 128 ticks, and the phase ends on the
      // first value below that.
      cast->count_f -= 2 * t;
      if (cast->count_f < 0) cast->phase = 7;
      return;
    case 7:
      if (spell_effects_done(cast)) cast->phase += 1;
      return;
    case 8:
      // Ends the sound started in phase 4, whose handle count_h has carried since then.
      stop_battle_se(cast->count_h);
      if (cast->combo != 1 && cast->combo != 4) play_battle_se(75, nullptr);
      spell_hit_all(cast, 128, 16);
      cast->done = 1;
      return;
    default:
      return;
  }
}

// ---- daemons_gate ----

// Erases the daemon's afterimage entry: the afterimage loses its back-pointer and, when asked, stops; nothing
// for a shot without an entry.
void daemon_release(const Shot* shot, bool stop) {
  // The pointer and its stop flag are read before the erase, because the entry can no longer be
  // looked up afterwards. The afterimage itself outlives its entry, which is what allows the flag
  // to be written back.
  Afterimage* trail = daemon_trails.find(shot);
  const bool had = trail != nullptr;
  const std::uint8_t was = had ? trail->stop : 0;
  daemon_trails.erase(shot);
  // The map's erase always stops the companion; a release without stop leaves it as it was.
  if (had && !stop) trail->stop = was;
}

Afterimage* daemon_trail(const Shot* shot) { return daemon_trails.find(shot); }

// The daemon's cast slot rides in its spare work word.
std::int32_t& daemon_slot(Shot* shot) { return shot->work4; }

void draw_gate_model(const SpellCast* cast, std::size_t index, const psyq::LongVector& position,
                     std::int32_t turn, std::int32_t bias) {
  const SpellBytes& model = cast->model_files[index];
  // A model that did not load is left out, and the other parts of the gate still draw.
  if (model.empty()) return;
  const SpriteSet* set = cast->anchor.sprite_set;
  psyq::LongVector angles{0, turn, 0};
  set_light_direction(angles);
  // count_a is the scale on all three axes, with 4096 as natural size: the full 10000 is about 2.4
  // times that.
  set_model_transform(position, angles, {cast->count_a, cast->count_a, cast->count_a});
  render_effect_model_unbiased(std::span<const std::uint8_t>(model), set != nullptr ? set->palette[1] : 0,
                               set != nullptr ? set->tpage[1] : 0, bias);
}

void draw_gate(const SpellCast* cast) {
  const BObj& a = cast->anchor;
  // The doors' distance from the centre grows with the scale, so they keep their place in the
  // frame as the gate grows. At 10000 it is 2350000 raw, about 574 units to each side.
  const std::int32_t shift = cast->count_a * 235;
  push_scene_tint(256, 256, 256);
  draw_gate_model(cast, 0, {a.x, a.y, a.z - 145 * kFx12One}, 0, 4);
  // The doors turn by the same angle in opposite directions, so they swing as a mirrored pair.
  draw_gate_model(cast, 1, {a.x - shift, a.y, a.z}, cast->count_b, 8);
  draw_gate_model(cast, 2, {a.x + shift, a.y, a.z}, -cast->count_b, 8);
  pop_scene_tint();
}

void play_stored_record(SpellCast* cast) {
  // Called at the opening and again at the closing, so the words must stay in the cast; moving
  // them out on the first call would silence the second.
  if (cast->stored_commands.empty()) return;
  // A copy shared with the sound effects: the clip stays readable while it streams, even after the cast ends.
  play_battle_clip(std::make_shared<const SpellBytes>(cast->stored_commands), nullptr);
}

void spawn_mist(SpellCast* cast) {
  Sprite* s = spell_spawn_particle(cast, 4);
  if (s == nullptr) return;
  const std::int32_t dx = random_between(-500 * kFx12One, 500 * kFx12One);
  // Subtracted from y below, this puts the mist 300 to 1000 units above the gate's anchor.
  const std::int32_t dy = random_between(300 * kFx12One, 1000 * kFx12One);
  const std::int32_t dz = random_between(200 * kFx12One, 400 * kFx12One);
  Sprite::set_position(s, runtime::Fx12{cast->anchor.x + dx}, runtime::Fx12{cast->anchor.y - dy},
                       runtime::Fx12{cast->anchor.z + dz});
  Sprite::set_fade(s, 128, -2, 16);
  s->scale_x = s->scale_y = random_between(8192, 12000);
  // The range is negative throughout, so each puff shrinks as it fades.
  const std::int32_t grow = random_between(-512, -128);
  s->scale_speed = {grow, grow};
  s->angle = static_cast<std::int16_t>(runtime::rng_below(4096));
  s->spin = static_cast<std::int16_t>(random_between(-40, 40));
  // Five bits must all be zero, which happens for about one puff in 32 and keeps a sound from
  // starting every frame.
  if ((runtime::rng_next() & 0x7C00) == 0) play_battle_se(82, s);
}

void spawn_daemon(SpellCast* cast) {
  Shot* daemon = shot_spawn_33(star_flare_daemons_gate_detail::daemons_gate_daemon_step);
  if (daemon == nullptr) {
    // Without a daemon nothing would ever mark it gone: the gate closes at once instead.
    daemon_gone[cast->slot] = 1;
    return;
  }
  // A pooled shot may still have an entry from an earlier daemon. It is dropped without a stop, so
  // that the old afterimage ends in its own time and the new daemon can get its own.
  daemon_release(daemon, false);
  // The daemon has no pointer to the cast; the slot number is how it reports its departure.
  daemon_slot(daemon) = cast->slot;
  daemon->x = cast->anchor.x;
  daemon->y = cast->anchor.y - 480 * kFx12One;
  daemon->z = cast->anchor.z + 128 * kFx12One;
  // One sixteenth of full size; the daemon's first state grows it from there.
  daemon->scale_x = daemon->scale_y = 256;
  // The strength is fixed at this moment. The blow later uses this copy together with owner and
  // target and never looks at the cast.
  daemon->work3 = cast->strength;
  daemon->owner = cast->caster;
  daemon->target = cast->target;
  cast->anchor.share_sprite_set(daemon);
}

void daemons_gate_run(SpellCast* cast) {
  Unit* caster = cast->caster;
  // The gate is drawn ahead of the hold check so that it stays visible while the handler is held.
  if (cast->phase >= 2 && cast->phase <= 6) draw_gate(cast);
  // Magic and power count double: 300 and 50 give 2550.
  cast->strength = (spell_unit_magic(caster) + cast->power) * 2 + 1850;
  if (spell_handler_holds(cast)) return;
  const std::int32_t t = battle_ticks();
  // One puff at most per frame, from the opening of the doors until they are shut.
  if (cast->phase >= 3 && cast->phase <= 5) spawn_mist(cast);
  BObj* anchor = &cast->anchor;
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, spell_unit_side(caster));
      spell_set_scene_tint(cast, 48, 48, 48);
      if (spell_owns_camera(cast)) {
        spell_camera_clear_mode();
        const Unit* target = cast->target;
        anchor->x = target->x;
        anchor->y = target->y - 240 * kFx12One;
        anchor->z = target->z + 320 * kFx12One;
        spell_camera_orbit_xyz({anchor->x, anchor->y, anchor->z}, 3072, 113, 4500, 20, 128, 5);
      }
      // The flag belongs to the slot, not the cast. Left at 1 by an earlier daemon, it would make
      // phase 4 close the gate at once.
      daemon_gone[cast->slot] = 0;
      spell_next_phase(cast, 20);
      return;
    case 1:
      if (cast->data_commands != nullptr) return;
      cast->phase = 2;
      play_battle_se(33, anchor);
      play_battle_se(34, anchor);
      return;
    case 2:
      // At one tick per frame the gate needs 79 frames: 78 give 9984, and the next goes over and
      // is cut to 10000.
      cast->count_a += 128 * t;
      if (cast->count_a > 10000) {
        cast->count_a = 10000;
        cast->phase = 3;
      }
      return;
    case 3:
      cast->count_b += 16 * t;
      // 1024 is a quarter turn. At 16 per tick it is reached after 64 ticks and exceeded on the
      // next, which is when the daemon comes out.
      if (cast->count_b <= 1024) return;
      play_stored_record(cast);
      cast->count_b = 1024;
      spawn_daemon(cast);
      cast->phase += 1;
      return;
    case 4:
      // The cast just waits here; the daemon's own step runs its whole appearance and sets the
      // flag at the end.
      if (daemon_gone[cast->slot] == 0) return;
      cast->phase = 5;
      spell_camera_orbit_xyz({anchor->x, anchor->y, anchor->z}, 3072, 227, 4096, 120, 128, 5);
      play_battle_se(38, anchor);
      battle_se_fade(play_battle_se(45, anchor), 30, 30);
      return;
    case 5:
      cast->count_b -= 16 * t;
      if (cast->count_b >= 0) return;
      play_stored_record(cast);
      cast->count_b = 0;
      cast->phase += 1;
      play_battle_se(33, anchor);
      play_battle_se(34, anchor);
      return;
    case 6:
      // Twice the speed of the growth, so the gate is gone after about 40 ticks.
      cast->count_a -= 256 * t;
      if (cast->count_a < 0) {
        cast->count_a = 0;
        cast->phase = 7;
        spell_set_scene_tint(cast, 128, 128, 128);
        spell_filter_end(cast);
      }
      return;
    case 7:
      if (spell_effects_done(cast)) cast->phase += 1;
      return;
    case 8:
      cast->done = 1;
      // Moves on to a phase without a case, so a further call does nothing.
      cast->phase = 9;
      return;
    default:
      return;
  }
}

// The daemon's blow: every living unit of its target's side at once.
void daemon_strike(Shot* daemon) {
  const Unit* target = daemon->target;
  if (target == nullptr || daemon->owner == nullptr) return;
  const bool enemies = target->is_enemy != 0;
  // The struck side must not have more than eight living units, the room in this array.
  std::array<Unit*, 8> units{};
  std::int32_t count = 0;
  auto& g = battle_globals();
  const std::span<Unit* const> side = enemies ? std::span<Unit* const>(g.enemy_units)
                                              : std::span<Unit* const>(g.party_units);
  for (Unit* unit : side) {
    if (unit_is_out(unit)) continue;
    units[static_cast<std::size_t>(count++)] = unit;
    play_battle_se(75, unit);
    // The height is in whole units and is scaled here; twice the height up is where flash and
    // sparks appear.
    const psyq::LongVector centre{unit->x, unit->y - unit->height * 2 * kFx12One, unit->z};
    if (Sprite* s = sprite_spawn_simple(daemon, 3); s != nullptr) {
      Sprite::set_position(s, runtime::Fx12{centre.x}, runtime::Fx12{centre.y}, runtime::Fx12{centre.z});
      Sprite::set_fade(s, 128, -2, 16);
      s->depth_bias = 8;
    }
    const psyq::LongVector spread{unit->half_width * 4 * kFx12One, unit->height * 4 * kFx12One,
                                  unit->half_depth * kFx12One};
    sprite_scatter(centre, spread, 3, 1, 2, 0x8000, 13);
    sprite_scatter(centre, spread, 3, 2, 2, 0x8000, 5);
  }
  if (count == 0) return;
  // A temporary shot stands in for the daemon as the source of the blow. It is placed 10000 units
  // out along x, on the negative side for enemies and on the positive for the party, and carries
  // the caster as its owner.
  Shot blow;
  blow.owner = daemon->owner;
  blow.x = enemies ? -10000 * kFx12One : 10000 * kFx12One;
  blow.y = 0;
  blow.resolve_hits(count, units.data(), nullptr, daemon->work3, 0, 512, false, 16);
}

void daemon_gone_now(Shot* daemon) { daemon_gone[daemon_slot(daemon)] = 1; }

}  // namespace

namespace star_flare_daemons_gate_detail {

// Draws, and unless paused moves along the launch velocity until the floor is reached. There is no
// target test, so landing is the only way it ends itself.
void star_flare_meteor_step(Shot* shot) {
  const std::int32_t level = shot->tint_kind != 0 ? shot->tint[0] : 128;
  push_scene_tint(level, level, level);
  psyq::LongVector angles{};
  set_light_direction(angles);
  set_model_transform(long_vector(*shot), angles, {kFx12One, kFx12One, kFx12One});
  draw_effect_rings(3, 3, 160, 0x4060C0, 255, 0, 2, 4096);
  pop_scene_tint();
  if (spell_battle_paused()) return;
  shot->move_by(shot->velocity);
  // A smaller y is higher up. On landing y is set to the floor, so that all parts of the burst
  // share one point even after an overshoot.
  const std::int32_t floor = shot->floor_below().raw;
  if (shot->y < floor) return;
  shot->y = floor;
  screen_shake(4, 6, 4, 6, 14);
  const psyq::LongVector at = long_vector(*shot);
  play_battle_se_at(80, at);
  sprite_scatter(at, {48 * kFx12One, 48 * kFx12One, 24 * kFx12One}, 2, 2, 1, 20000, 5);
  if (Sprite* s = spell_shared_sprite(52); s != nullptr) {
    Sprite::set_position(s, runtime::Fx12{at.x}, runtime::Fx12{at.y}, runtime::Fx12{at.z});
    Sprite::set_fade(s, 128, -2, 12);
    s->depth_bias = 3;
    s->scale_x = s->scale_y = random_between(12000, 0x4000);
    s->palette_override = 3;
  }
  // The position was copied beforehand, and the shot goes back to the pool as the very last step.
  shot_spawn_17(Vec4{at.x, at.y, at.z, 0}, 16, 360, 240, 32, 100, 13, 1, 32, 0);
  shot_release(shot);
}

// A small state machine: 0 emerge, 1 stand, 2 strike, 3 hold after the blow, 4 leave. The gate
// stays open until this routine sets the slot's gone flag, so every path that ends the daemon has
// to set it.
void daemons_gate_daemon_step(Shot* shot) {
  const std::int32_t t = battle_ticks();
  // State and timer are references into the shot and persist between calls. spawn_daemon does not
  // set them, so the sequence relies on a new shot starting with both at 0.
  std::int32_t& state = shot->work0;
  std::int32_t& timer = shot->work1;
  shot->anim = state == 2 ? 1 : 0;
  shot->project();
  shot->draw_sprite(0);
  // Placed after the drawing, so a held daemon stays visible but neither moves nor counts time.
  if (spell_battle_held()) return;
  auto next_state = [&](std::int32_t n) {
    state = n;
    timer = 0;
  };
  switch (state) {
    case 0:
      // From 256 at 256 per tick full size takes 15 ticks; later frames pin the scale at 4096
      // while the daemon keeps moving forward.
      if (shot->scale_x > 4095) {
        shot->scale_x = shot->scale_y = 4096;
      } else {
        shot->scale_x += 256 * t;
        shot->scale_y += 256 * t;
      }
      shot->velocity[2] = -4 * kFx12One;
      timer += t;
      shot->move_by(shot->velocity);
      if (timer > 80) next_state(1);
      return;
    case 1:
      timer += t;
      if (timer < 31) return;
      next_state(2);
      play_battle_se(52, shot);
      play_battle_se(33, shot);
      {
        const std::int32_t floor = shot->floor_below().raw;
        if (runtime::rng_below(2) != 0) {
          spell_camera_orbit_xyz({shot->x - 300 * kFx12One, floor, 0}, 2958, 341, 5120, 0, 128, 5);
        } else {
          spell_camera_orbit_xyz({shot->x + 300 * kFx12One, floor, 0}, 3185, 341, 5120, 0, 128, 5);
        }
      }
      // The strike animation is selected at the top of the next call and has to begin at its first
      // frame.
      shot->reset_animation();
      // An afterimage is bound once. If none could be created the strike goes on without it, as
      // the later uses test for null.
      if (daemon_trail(shot) == nullptr) {
        if (Afterimage* trail = afterimage_spawn(shot, 5, 0x400060, 2); trail != nullptr) {
          daemon_trails.bind(shot, trail);
        }
      }
      return;
    case 2:
      if (Afterimage* trail = daemon_trail(shot); trail != nullptr) trail->capture_kind = 1;
      timer += t;
      // Adding the coming frame's ticks makes the blow land on tick 30 instead of after it: at two
      // ticks per frame 28 + 2 is not enough, 30 + 2 is.
      if (timer + t > 30) {
        next_state(3);
        daemon_strike(shot);
      }
      return;
    case 3:
      if (Afterimage* trail = daemon_trail(shot); trail != nullptr) trail->capture_kind = 1;
      // The wait counts like the strike's: without it the daemon would never leave.
      timer += t;
      if (timer + t > 30) {
        next_state(4);
        spell_camera_orbit_xyz({shot->x, shot->y, shot->z}, 3072, 170, 2560, 30, 128, 5);
        // The afterimage is stopped here because the daemon leaves without one.
        daemon_release(shot, true);
      }
      return;
    case 4:
      // Full size shrinks to nothing in 64 ticks. scale_x is the one tested, and below zero both
      // are set to 0 so that the sprite never turns inside out.
      shot->scale_x -= 64 * t;
      if (shot->scale_x < 0) {
        shot->scale_x = shot->scale_y = 0;
      } else {
        shot->scale_y -= 64 * t;
      }
      // Opposite to the entrance and twice as fast, back towards the gate.
      shot->velocity[2] = 8 * kFx12One;
      timer += t;
      shot->move_by(shot->velocity);
      if (timer > 120) {
        // The slot number is read from the shot, so the flag must be set before the shot is
        // released.
        daemon_gone_now(shot);
        shot_release(shot);
      }
      return;
    default:
      // An unknown state ends the daemon properly, flag included; otherwise phase 4 of the gate
      // would wait forever.
      daemon_release(shot, true);
      daemon_gone_now(shot);
      shot_release(shot);
      return;
  }
}

// Null until a star_flare in this slot has reached its second load; the pointer is good until the
// next one there replaces the data.
const SpellBytes* star_flare_held_data(std::int32_t slot) { return held_data[slot].get(); }
std::uint8_t daemons_gate_daemon_gone(std::int32_t slot) { return daemon_gone[slot]; }
std::size_t daemons_gate_trail_count() { return daemon_trails.size(); }

}  // namespace star_flare_daemons_gate_detail

namespace spell_handlers {

void star_flare(SpellCast* cast) { star_flare_run(cast); }
void daemons_gate(SpellCast* cast) { daemons_gate_run(cast); }

}  // namespace spell_handlers

}  // namespace kv::game::battle
