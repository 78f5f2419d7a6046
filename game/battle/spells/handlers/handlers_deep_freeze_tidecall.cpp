// Spell handlers deep_freeze and tidecall.
//
// deep_freeze: snow falls over the stage while five volleys of ice shards drop onto every unit of the opposing
// side within a radius of the aim point; the shards shatter into ice chunks, the targets may be frozen and take
// one hit of the cast's strength. tidecall: a wall of water rolls across the stage from the back to the front,
// splashing every unit of the opposing side it passes; at the end every unit of that side takes one hit.
#include "game/battle/spells/handlers/handlers_deep_freeze_tidecall.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/handlers/spell_handlers.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "runtime/host/rng.h"

namespace kv::game::battle::spell_handlers {

namespace {

using runtime::kFx12One;
// Also the length of FreezeTargets::units: the index k into that list picks the row in spawned and
// shards, so the two sizes have to agree.
constexpr std::int32_t kShardTargets = 8;
// freeze_drop_shard and freeze_volley treat volley 4 as the last one by a literal 4, so a change
// here means a change there too.
constexpr std::int32_t kVolleys = 5;

/// deep_freeze's record of one cast: the shards spawned per target slot and the shards themselves by volley.
struct DeepFreezeState {
  // Counts successful spawns only. A slot is a position in the frame's target list, not a fixed
  // unit, because the list is rebuilt on every call.
  std::array<std::int32_t, kShardTargets> spawned{};
  // Indexed [target slot][volley], null where no shard was spawned. The pointers do not own their
  // shots; test them with shard_is_live before releasing one.
  std::array<std::array<Shot*, kVolleys>, kShardTargets> shards{};
};

// An entry is fetched on each deep_freeze call, reset in phase 0 and erased in phase 6 after the
// hit.
CastStateMap<DeepFreezeState> deep_freeze_states;
// Keyed by the shard's address, so an entry has to be erased before its shot goes back to the
// pool.
ShotCompanionMap<Afterimage> deep_freeze_trails;

/// The units deep_freeze acts on this frame, rebuilt on every call.
struct FreezeTargets {
  // Only the first count entries are meaningful.
  std::array<Unit*, 8> units{};
  std::int32_t count = 0;
  std::int32_t side = 0;  // 1: the party was scanned, 0: the enemies
  // Set even when no unit is listed, since the camera moves in phases 0 and 3 look at it.
  Vec4 centre{};
};

void camera_orbit(const Vec4& point, std::int32_t yaw, std::int32_t pitch, std::int32_t distance,
                  std::int32_t frames, bool clear_first) {
  Camera* camera = battle_globals().camera;
  if (camera == nullptr) return;
  if (clear_first) camera->clear_mode();
  camera->orbit_point(spell_xyz(point), yaw, pitch, distance, frames, 128, 5);
}

// A released pool slot can hold another shot, so a non-null pointer proves nothing by itself; kind
// and callback have to match as well.
bool shard_is_live(const Shot* shot) {
  return shot != nullptr && shot->kind == 33 && shot->callback == deep_freeze_shard_step;
}

/// Erases the shard's trail entry (its Afterimage gets stop set and fades out); nothing without an entry.
void deep_freeze_release_shard(const Shot* shot) { deep_freeze_trails.erase(shot); }

// ---- deep_freeze ----

void freeze_snow(SpellCast* cast) {
  // count_a is a spawn accumulator: each 0x8000 in it is worth one flake and the remainder carries
  // over. With power 400 and 2 ticks it gains 40400, which gives one flake and leaves 7632. The
  // charge is taken before the spawn, so the loop still ends when sprite_spawn returns null.
  const std::int32_t ticks = battle_globals().ticks;
  cast->count_a += cast->power + ticks * 20000;
  while (cast->count_a > 0x7FFF) {
    cast->count_a -= 0x8000;
    const std::int32_t kind = random_between(8, 22);
    Sprite* flake = sprite_spawn(kind, 0, &cast->anchor, nullptr);
    if (flake == nullptr) continue;
    Vec4 p{};
    random_stage_point(p, 1);
    // Replaces the height from random_stage_point, so flakes appear at mixed heights, from far
    // above the stage to just below height zero; negative y is up.
    p[1] = random_between(-768 * kFx12One, 32 * kFx12One);
    Sprite::set_position_v(flake, p);
    Sprite::set_fade(flake, 128, -2, 60);
    flake->velocity[0] = random_between(-16 * kFx12One, 16 * kFx12One);
    flake->velocity[2] = random_between(-16 * kFx12One, 16 * kFx12One);
    flake->velocity[1] = random_between(-4 * kFx12One, 4 * kFx12One);
    flake->spin = static_cast<std::int16_t>(random_between(-113, 113));
  }
}

// Picks the side and the circle to search. Combos 1 and 2 get an empty list, combo 3 turns the
// spell on the caster's own side around the caster, and other casts search the opposing side
// around the aim point. A cast without a caster counts as the party's.
FreezeTargets freeze_targets(const SpellCast* cast) {
  FreezeTargets list;
  const std::int32_t half = cast->power / 2;
  // The radius grows with half the power and stops at 2048: power 400 gives 968, power 2560 gives
  // 1280 + 768 = 2048, and anything above stays there.
  const std::int32_t radius = (half <= 1280 ? half + 768 : 2048) * kFx12One;
  const Unit* caster = cast->caster;
  const std::int32_t caster_side = caster != nullptr ? caster->is_enemy : 0;
  list.centre = cast->aim_point;
  if (cast->combo == 1 || cast->combo == 2) return list;
  std::int32_t scan = 0;  // 0 party, 1 enemies
  if (cast->combo == 3) {
    if (caster != nullptr) list.centre = spell_body_centre(caster);
    scan = caster_side;
  } else {
    scan = caster_side == 0 ? 1 : 0;
  }
  // The flag runs opposite to scan: scanning the party (0) gives side 1. freeze_effect hands it to
  // spell_hit_units.
  list.side = scan == 0 ? 1 : 0;
  list.count = spell_units_within(scan, list.centre, radius, list.units);
  return list;
}

// Spawns one shard above the target and gives it its goal. A failed spawn leaves both the pointer
// and the count untouched, so spawned matches the number of pointers stored in the row.
void freeze_drop_shard(SpellCast* cast, DeepFreezeState& state, std::int32_t k, std::int32_t volley, Unit* target) {
  Shot* shot = shot_spawn_33(deep_freeze_shard_step);
  if (shot == nullptr) return;
  state.shards[static_cast<std::size_t>(k)][static_cast<std::size_t>(volley)] = shot;
  state.spawned[static_cast<std::size_t>(k)] += 1;
  if (volley < 4) {
    // Volleys 0 to 3 start at x offsets -512, -256, 0 and 256 with animations 2 to 5; the last one
    // starts straight above the unit with animation 6.
    shot->x = target->x + volley * 256 * kFx12One - 512 * kFx12One;
    shot->depth_bias = 2;
    shot->anim = static_cast<std::uint16_t>(volley + 2);
  } else {
    shot->x = target->x;
    shot->depth_bias = 3;
    shot->anim = 6;
  }
  shot->y = -512 * kFx12One;
  shot->z = target->z;
  Vec4 point{};
  const std::int32_t role = spell_aim_point(cast, point);
  // Role 0 means the shard goes to the unit itself; any other role keeps the point from
  // spell_aim_point.
  if (role == 0) point = spell_position_of(target);
  shot->param0 = point[0];
  shot->param1 = point[1];
  shot->param2 = point[2];
  // The role decides in deep_freeze_shard_step what happens on arrival: 0 sticks, 2 vanishes
  // silently, 3 flies on to the unit, others strike and vanish.
  shot->aux2 = static_cast<std::int16_t>(role);
  shot->target = target;
  cast->anchor.share_sprite_set(shot);
}

// Fires a volley when count_b reaches 0x8000, which takes 17 calls at one tick each (17 * 2000 =
// 34000). The excess is dropped, so a call fires at most one volley.
void freeze_volley(SpellCast* cast, DeepFreezeState& state, const FreezeTargets& list) {
  cast->count_b += battle_globals().ticks * 2000;
  if (cast->count_b < 0x8000) return;
  cast->count_b = 0;
  const std::int32_t volley = cast->count_c;
  if (list.count > 0 && volley < kVolleys) {
    for (std::int32_t k = 0; k < list.count; ++k) {
      freeze_drop_shard(cast, state, k, volley, list.units[static_cast<std::size_t>(k)]);
    }
  }
  // Advances even when nobody is in range, so an empty target list still gets through the five
  // volleys and into phase 2.
  cast->count_c += 1;
  if (volley >= 4) cast->phase += 1;
}

bool freeze_shards_settled(const DeepFreezeState& state) {
  for (std::size_t k = 0; k < kShardTargets; ++k) {
    std::int32_t settled = 0;
    for (const Shot* shot : state.shards[k]) {
      if (shot == nullptr) continue;
      if (shot->work3 != 0 || shard_is_live(shot)) settled += 1;
    }
    if (settled < state.spawned[k]) return false;
  }
  return true;
}

// Clears the shards, then throws bursts and chunks for each unit now in the list. All stored
// pointers end up null, whether or not their shots were still live.
void freeze_shatter(SpellCast* cast, DeepFreezeState& state, const FreezeTargets& list) {
  for (auto& row : state.shards) {
    for (Shot*& shot : row) {
      if (shot == nullptr) continue;
      // A shard that ended by itself may have left its pool slot to another shot: release only our own.
      if (shard_is_live(shot)) {
        deep_freeze_release_shard(shot);
        shot_release(shot);
      }
      shot = nullptr;
    }
  }
  BObj* debris_owner = battle_globals().anchors[0].get();
  for (std::int32_t k = 0; k < list.count; ++k) {
    Unit* target = list.units[static_cast<std::size_t>(k)];
    Vec4 p{};
    const std::int32_t role = spell_aim_point(cast, p);
    // With role 3 the aim point is only a stop on the way and the shards end at their units, so
    // the debris belongs there too.
    if (role == 0 || role == 3) p = spell_position_of(target);
    for (const auto& [kind, bias] : {std::pair{1, 2}, std::pair{2, -1}}) {
      Sprite* burst = sprite_spawn(kind, 0, &cast->anchor, nullptr);
      if (burst == nullptr) continue;
      Sprite::set_position_v(burst, p);
      burst->depth_bias = static_cast<std::int8_t>(bias);
      Sprite::set_fade(burst, 255, -4, 60);
      burst->scale_speed = {-8, -8};
    }
    // At -240 the chunk formula reaches zero: -240 / 30 + 8 = 0, while -239 still gives 1. Power 0
    // gives 8 chunks, and 240 or more gives the cap of 16.
    if (cast->power < -239) continue;
    const std::int32_t chunks = std::min(cast->power / 30 + 8, 16);
    for (std::int32_t i = 0; i < chunks; ++i) {
      static constexpr std::array<std::int32_t, 3> kChunkKinds = {9, 10, 3};
      const std::int32_t kind = kChunkKinds[runtime::rng_below(3)];
      Sprite* chunk = sprite_spawn(kind, 0, debris_owner, nullptr);
      if (chunk == nullptr) continue;
      Sprite::set_position_v(chunk, p);
      Sprite::set_fade(chunk, 128, -2, 30);
      chunk->velocity[0] = random_between(-8 * kFx12One, 8 * kFx12One);
      chunk->velocity[1] = random_between(-8 * kFx12One, 1 * kFx12One);
      chunk->depth_bias = 1;
    }
  }
  if (spell_owns_camera(cast)) camera_orbit(list.centre, 3072, 341, 4096, 90, true);
  spell_next_phase(cast, 60);
}

// Applies the result once, in phase 6. Combos 1 and 2 do no damage here.
void freeze_effect(SpellCast* cast, const FreezeTargets& list) {
  if (cast->combo == 1 || cast->combo == 2) return;
  if (cast->combo == 4) {
    const SpellCast* other = spell_cast_in_slot(cast->slot == 0 ? 1 : 0);
    // deep_freeze sets strength afresh at the start of each call, so the other slot's share counts
    // for this one hit and does not build up.
    if (other != nullptr) cast->strength += other->strength;
  }
  if (list.count == 0) return;
  Vec4 point{};
  const std::int32_t role = spell_aim_point(cast, point);
  // list is const, so the hit call gets a writable copy of the pointers.
  std::array<Unit*, 8> units = list.units;
  // The freezing status needs the shards to have reached the units (roles 0 and 3); the hit below
  // does not depend on the role.
  if (role == 0 || role == 3) {
    for (std::int32_t k = 0; k < list.count; ++k) {
      Unit* unit = units[static_cast<std::size_t>(k)];
      // The roll's second argument rises with power, for example 25 at power 0 and 30 at power
      // 250.
      if (unit->evade_roll(1, cast->power / 50 + 25)) unit->timed_status |= 0x08u;
    }
  }
  spell_hit_units(cast, list.count, units.data(), cast->strength, 2, 16, list.side);
}

// ---- tidecall ----

constexpr std::uint32_t kTideRowHeights = 0x8008D544u;  // 13 u16 heights, one per z line 1000.0 apart
constexpr std::uint32_t kTideColumnHeights = 0x8008D560u;  // 6 u16 heights, one per x line 2000.0 apart

/// The wall corner's y (1.12) at z line `row` (0..12) and x line `column` (0..5).
std::int32_t tide_corner_y(const SpellCast* cast, std::int32_t row, std::int32_t column) {
  // Row and column heights add up, less 100: 60 and 30 give -10. Neighbouring quads ask for the
  // same corners, so the wall has no gaps. The index is doubled because the table entries are two
  // bytes wide.
  const std::int32_t h = spell_module_u16(cast, kTideRowHeights + static_cast<std::uint32_t>(row) * 2) +
                         spell_module_u16(cast, kTideColumnHeights + static_cast<std::uint32_t>(column) * 2) - 100;
  return h * kFx12One;
}

/// One row of the wall (two strips of five quads) textured with the rectangle of the last measuring draw.
void tide_draw_row(SpellCast* cast, std::int32_t row) {
  // Reads the rectangle left by the latest draw_sprite, so the caller has to draw the wanted
  // animation just before. An empty rectangle draws nothing.
  const FrameRect rect = last_frame_rect();
  if (rect.v1 == rect.v0) return;
  const std::uint32_t tpage = rect.tpage | 0x20u;
  const std::uint32_t colour = unit_quad_colour_word(&cast->anchor, tpage);
  // The upper half of the picture goes on the strip nearer the leading edge, the lower half on the
  // one behind it.
  const std::int32_t v_mid = (rect.v0 + rect.v1) / 2;
  for (std::int32_t strip = 0; strip < 2; ++strip) {
    const EffectTexRect tex = strip == 0 ? EffectTexRect{rect.u0, rect.v0, rect.u1, v_mid}
                                         : EffectTexRect{rect.u0, v_mid, rect.u1, rect.v1};
    const std::int32_t line = row * 2 + strip;
    const std::int32_t z0 = cast->count_d + line * 1000 * kFx12One;
    const std::int32_t z1 = z0 + 1000 * kFx12One;
    for (std::int32_t c = 0; c < 5; ++c) {
      const std::int32_t x0 = (-4000 + c * 2000) * kFx12One;
      const std::int32_t x1 = x0 + 2000 * kFx12One;
      const std::array<Vec4, 4> corners = {Vec4{x0, tide_corner_y(cast, line, c), z0, 0},
                                           Vec4{x1, tide_corner_y(cast, line, c + 1), z0, 0},
                                           Vec4{x0, tide_corner_y(cast, line + 1, c), z1, 0},
                                           Vec4{x1, tide_corner_y(cast, line + 1, c + 1), z1, 0}};
      // Depth bias 4, each quad a 3 x 3 mesh.
      draw_effect_mesh(tex, corners, static_cast<std::uint16_t>(rect.palette), static_cast<std::uint16_t>(tpage), 4,
                       colour, 3);
    }
  }
}

// Draws the leading row with animation 2 and the other five with animation 0, both through the one
// anchor. Each draw_sprite call has to come directly before the rows that use its rectangle.
void tide_draw_wall(SpellCast* cast) {
  BObj& anchor = cast->anchor;
  const std::uint8_t flags = battle_globals().flags;
  // Animation 2 keeps its own cell and timer in count_f and count_g (the anchor also plays animation 0).
  anchor.tint_kind = 2;
  anchor.anim = 2;
  anchor.frame = static_cast<std::uint8_t>(cast->count_f);
  anchor.frame_timer = static_cast<std::int16_t>(cast->count_g);
  anchor.draw_sprite(0x9800u | flags);
  cast->count_f = anchor.frame;
  cast->count_g = anchor.frame_timer;
  tide_draw_row(cast, 0);
  anchor.anim = 0;
  anchor.tint_kind = 2;
  // count_c is the wall's fade level: tide_sweep raises it and tidecall's phase 3 lowers it.
  anchor.tint[0] = static_cast<std::uint8_t>(std::clamp(cast->count_c, 0, 255));
  anchor.draw_sprite(0x9800u | flags);
  for (std::int32_t row = 1; row < 6; ++row) tide_draw_row(cast, row);
  // The wall stays visible while the battle is paused or frozen, but no new spray is added.
  if ((flags & (kFlagPaused | kFlagFrozen)) != 0) return;
  for (int i = 0; i < 12; ++i) {
    const std::int32_t x = random_between(-4000 * kFx12One, 4000 * kFx12One);
    const std::int32_t z = cast->count_d + random_between(0, 200 * kFx12One);
    Vec4 motion{};
    random_point_near(motion, Vec4{}, runtime::Whole{24});
    particle_spawn_2(Vec4{x, -400 * kFx12One, z, 0}, motion, 0x606060, 0xFFFFFF, 16, 90);
  }
}

// Moves the wall one step and splashes the units it crosses. The damage comes later, from
// tidecall's phase 5.
void tide_sweep(SpellCast* cast) {
  const BattleGlobals& g = battle_globals();
  const std::int32_t ticks = g.ticks;
  const std::int32_t caster_side = cast->caster != nullptr ? cast->caster->is_enemy : 0;
  // Combo 3 swaps the side: a party cast then runs over the party, an enemy cast over the enemies.
  const bool party = (caster_side == 1 && cast->combo != 3) || (caster_side == 0 && cast->combo == 3);
  const std::int32_t front = cast->count_d;
  const std::int32_t back = front - ticks * 60 * kFx12One;
  const auto splash = [&](Unit* unit) {
    if (unit == nullptr || unit_is_out(unit)) return;
    // The range includes back and excludes front. This call's back is the next call's front, so a
    // standing unit is splashed once: with 2 ticks the steps cover 4880 to 5000, then 4760 to
    // 4880.
    if (unit->z < back || unit->z >= front) return;
    play_battle_se(76, unit);
    play_battle_se(52, unit);
    shot_spawn_17(Vec4{unit->x, unit->floor_below().raw, unit->z, 0}, 12, 120, 240, 32, 60, 4, 1, 192, 0);
    screen_shake(4, 6, 4, 4, 30);
  };
  if (party) {
    for (Unit* u : g.party_units) splash(u);
  } else {
    for (Unit* u : g.enemy_units) splash(u);
  }
  // Has to be the same step as in back above, or units would be missed or splashed twice.
  cast->count_d -= ticks * 60 * kFx12One;
  cast->anchor.z = cast->count_d;
  // Full strength comes after 32 ticks.
  cast->count_c = std::min(cast->count_c + 4 * ticks, 128);
  // From 5000 at 60 per tick, the edge passes -3200 after 137 ticks.
  if (cast->count_d < -3200 * kFx12One) {
    cast->phase += 1;
    for (const std::int32_t handle : {cast->count_e, cast->count_a, cast->count_h}) battle_se_fade(handle, 60, 0);
    screen_shake_vertical(2, 2, 30);
  }
}

}  // namespace

// Flies a shard to the goal in param0 to param2, then acts on the role in aux2. work2 marks the
// trail as made, work3 marks a shard that has landed and waits for freeze_shatter.
void deep_freeze_shard_step(Shot* shot) {
  if (!spell_shot_frame_begin(shot)) return;
  const std::int32_t ticks = battle_globals().ticks;
  if (shot->work2 == 0) {
    deep_freeze_trails.bind(shot, afterimage_spawn(shot, 6, 0x808080, 2));
    shot->work2 = 1;
  }
  if (shot->work3 != 0) {
    shot->tint_kind = 2;
    // Landing sets the tint to 128, so it takes 32 ticks to reach 255; the cap keeps the byte from
    // wrapping.
    shot->tint[0] = static_cast<std::uint8_t>(std::min(shot->tint[0] + 4 * ticks, 255));
    return;
  }
  const Vec4 here = spell_position_of(shot);
  const Vec4 goal{shot->param0, shot->param1, shot->param2, 0};
  const std::int32_t d = point_distance(spell_long_of(here), spell_long_of(goal)).raw;
  Vec4 dir{};
  direction_unit(dir, here, goal);
  shot->velocity = {dir[0] * 24, dir[1] * 24, dir[2] * 24};
  shot->move_by(shot->velocity);
  // d was measured before the move, and the limit is twice the speed factor of 24, so the shard is
  // caught near its goal instead of flying past it. At 2 ticks the limit is 96.
  if (d >= ticks * 48 * kFx12One) return;
  switch (shot->aux2) {
    case 3: {
      // From the clash point the shard flies on to its own unit.
      shot->aux2 = 0;
      shot->work1 = 0;
      const Unit* unit = shot->target;
      if (unit != nullptr) {
        shot->param0 = unit->x;
        shot->param1 = unit->y;
        shot->param2 = unit->z;
      }
      return;
    }
    case 2:
      shot->tint[0] = 128;
      deep_freeze_release_shard(shot);
      shot_release(shot);
      return;
    default:
      shot->x = goal[0];
      shot->y = goal[1];
      shot->z = goal[2];
      screen_shake(3, 1, 2, 2, 10);
      play_battle_se(40, shot);
      shot->tint[0] = 128;
      // Only a role 0 shard stays in place for the shatter; others go at once, trail first.
      if (shot->aux2 == 0) {
        shot->work3 = 1;
      } else {
        deep_freeze_release_shard(shot);
        shot_release(shot);
      }
      return;
  }
}

bool deep_freeze_has_state(const SpellCast* cast) { return deep_freeze_states.contains(cast); }
std::size_t deep_freeze_trail_count() { return deep_freeze_trails.size(); }

void deep_freeze(SpellCast* cast) {
  DeepFreezeState& state = deep_freeze_states.get(cast);
  // Has to come before freeze_targets, which centres its search on the aim point. Once the target
  // is gone, the last point stays in use.
  if (cast->target != nullptr) cast->aim_point = spell_body_centre(cast->target);
  // For example, magic 400 and power 200 give 100 + 50 + 320 = 470.
  cast->strength = spell_caster_magic(cast) / 4 + cast->power / 4 + 320;
  if ((battle_globals().flags & kFlagPaused) != 0) return;
  // Runs ahead of the wait below, so snow keeps falling during the pauses between phases.
  if (cast->data_commands == nullptr && cast->phase <= 3) freeze_snow(cast);
  const FreezeTargets list = freeze_targets(cast);
  if (cast->wait_step()) return;
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, cast->caster != nullptr ? cast->caster->is_enemy : 0);
      spell_set_scene_tint(cast, 48, 48, 144);
      if (spell_owns_camera(cast)) camera_orbit(list.centre, 3072, 113, 2048, 30, true);
      spell_next_phase(cast, 30);
      state = DeepFreezeState{};
      cast->count_g = play_battle_se(45, nullptr);
      break;
    case 1:
      freeze_volley(cast, state, list);
      break;
    case 2: {
      cast->count_e += battle_globals().ticks;
      if (!freeze_shards_settled(state)) return;
      Vec4 unused{};
      const std::int32_t role = spell_aim_point(cast, unused);
      // Shards of roles 1 and 2 release themselves on arrival, so these casts go from phase 2
      // straight to 4, past the shatter.
      cast->phase += role == 1 || role == 2 ? 2 : 1;
      break;
    }
    case 3:
      freeze_shatter(cast, state, list);
      break;
    case 4:
      // Undoes what phase 0 set up: the looping handle in count_g, the scene tint and the filter.
      stop_battle_se(cast->count_g);
      spell_set_scene_tint(cast, 128, 128, 128);
      spell_filter_end(cast);
      cast->phase += 1;
      break;
    case 5:
      if (spell_effects_done(cast)) cast->phase += 1;
      break;
    case 6:
      freeze_effect(cast, list);
      cast->done = 1;
      // No case handles phase 7, so the hit cannot be applied a second time.
      cast->phase = 7;
      deep_freeze_states.erase(cast);
      break;
    default:
      break;
  }
}

void tidecall(SpellCast* cast) {
  if (cast->target != nullptr) cast->aim_point = spell_body_centre(cast->target);
  cast->strength = spell_caster_magic(cast) + cast->power + 1500;
  // Comes before the hold check so that the wall is still drawn on frames where the handler is
  // held.
  if (cast->phase == 2 || cast->phase == 3) tide_draw_wall(cast);
  if (spell_handler_holds(cast)) return;
  const std::int32_t ticks = battle_globals().ticks;
  switch (cast->phase) {
    case 0:
      spell_filter_begin(cast, cast->caster != nullptr ? cast->caster->is_enemy : 0);
      spell_set_scene_tint(cast, 32, 32, 72);
      spell_next_phase(cast, 10);
      break;
    case 1:
      if (cast->data_commands != nullptr) return;
      if (spell_owns_camera(cast)) {
        const Vec4 origin{};
        // The first move takes 0 frames and sets the starting view; the second swings away from it
        // over 300. Each picks one of two yaws at random.
        camera_orbit(origin, runtime::rng_below(2) != 0 ? 3299 : 2844, 56, 3072, 0, false);
        camera_orbit(origin, runtime::rng_below(2) != 0 ? 568 : 1365, 455, 5120, 300, false);
      }
      // The three sound handles are kept so that tide_sweep can fade them when the wall reaches
      // the front.
      cast->count_e = play_battle_se(45, &cast->anchor);
      cast->count_a = play_battle_se(68, &cast->anchor);
      cast->count_h = play_battle_se(45, nullptr);
      cast->phase += 1;
      cast->count_d = 5000 * kFx12One;
      screen_shake_vertical(2, 2, 90);
      break;
    case 2:
      tide_sweep(cast);
      break;
    case 3:
      // The wall runs out faster than it swept, 96 per tick against 60, and splashes nobody. From
      // 128 at 2 per tick, the level drops below zero after 65 ticks.
      cast->count_d -= ticks * 96 * kFx12One;
      cast->count_c -= 2 * ticks;
      if (cast->count_c < 0) cast->phase = 4;
      break;
    case 4:
      if (spell_effects_done(cast)) cast->phase += 1;
      break;
    case 5:
      spell_filter_end(cast);
      spell_hit_all(cast, 2, 16);
      cast->done = 1;
      break;
    default:
      break;
  }
}

}  // namespace kv::game::battle::spell_handlers
