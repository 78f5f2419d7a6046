// Stage hazards: the stage-bound shots placed at battle start and spawned during the fight, with their steps.
#include "game/battle/scene/stage_hazards.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/scene/gpu_words.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/poly_shards.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

/// World units to 1.12 world coordinates.
constexpr std::int32_t fx12_units(std::int32_t n) { return n * 4096; }

// Placement tables of the battle program image (i32 whole world units per entry).
constexpr std::uint32_t kSlabHeights = 0x8007999Cu;  // 3 entries: the tilting slabs' y
constexpr std::uint32_t kDropX = 0x800799A8u;        // 3 entries each: the dropping objects' x, y, z
constexpr std::uint32_t kDropY = 0x800799B4u;
constexpr std::uint32_t kDropZ = 0x800799C0u;
constexpr std::uint32_t kHangingX = 0x800799CCu;  // 2 entries: the hanging objects' x

// Battle pause flags that hold the hazards: any flag, or only the pause and freeze bits (0xC).
constexpr std::uint8_t kPauseHold = kFlagPaused | kFlagFrozen;

// Sound effects.
constexpr int kSeRockBounce = 37;
constexpr int kSeHeal = 19;
constexpr int kSeHealBurst = 35;
constexpr int kSeDrop = 57;
constexpr int kSeUnitHit = 76;
constexpr int kSeShatter = 80;
constexpr int kSeSlabLand = 83;

// Collision flags of the moves (kMove* of unit_base.h): 15 = units, volumes and no stage edges; 7 with edges.
constexpr std::uint32_t kMoveAllNoEdges = kMoveParty | kMoveEnemies | kMoveVolumes | kMoveNoEdges;
constexpr std::uint32_t kMoveUnits = kMoveParty | kMoveEnemies;
constexpr std::uint32_t kMoveBlocking = kMoveParty | kMoveEnemies | kMoveVolumes;

// Velocity y limits of the bobbing props and their bob acceleration.
constexpr std::int32_t kBobLimit = 0x4000;
constexpr std::int32_t kBobAccel = 1024;

bool paused_hold() { return (battle_globals().flags & kPauseHold) != 0; }

/// The stage model n, or an empty span when it does not exist.
std::span<const std::uint8_t> stage_model(std::int32_t n) {
  const StageGlobals& g = stage_globals();
  if (n < 0 || static_cast<std::size_t>(n) >= g.models.size()) return {};
  return g.models[static_cast<std::size_t>(n)];
}

/// render_effect_model of a stage model with the stage's CLUT and texture-page offsets; nothing for a missing or
/// empty model.
void render_stage_model(std::int32_t model, std::int32_t bias) {
  const std::span<const std::uint8_t> m = stage_model(model);
  if (m.empty()) return;
  const StageGlobals& g = stage_globals();
  render_effect_model(m, g.palette_words[0], static_cast<std::uint16_t>(g.texture_page_offset), bias);
}

void transform_at(const psyq::LongVector& at, psyq::LongVector angles) {
  const psyq::LongVector scale{4096, 4096, 4096};
  set_model_transform(at, angles, scale);
}

/// Draws a stage prop at `at` under the shot's tint: lights turned with the angles, the model transform, the
/// model.
void draw_prop(const Shot& shot, std::int32_t model, const psyq::LongVector& angles, const psyq::LongVector& at,
               std::int32_t bias) {
  const std::int32_t t = shot.tint_kind != 0 ? shot.tint[0] : 128;
  push_scene_tint(t, t, t);
  set_light_direction(angles);
  transform_at(at, angles);
  render_stage_model(model, bias);
  pop_scene_tint();
}

/// Copies the shot's hit box 2 into the stage volume with the kind.
void volume_from_box(const Shot& shot, int index, std::uint8_t kind) {
  StageVolume& v = stage_globals().volumes[static_cast<std::size_t>(index)];
  const Vec4& lo = shot.boxes[2][0];
  const Vec4& hi = shot.boxes[2][1];
  v = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2], kind};
}

/// The shadow of a rolling prop: half size 16 when far above the floor, else the height (world units, <= 0)
/// plus `add`.
void rolling_shadow(Shot& shot, std::int32_t floor, std::int32_t limit, std::int32_t add) {
  const std::int32_t h = runtime::sra(wrap_sub(shot.y, floor) / 4, 12);
  const std::int32_t s = h < -limit ? 16 : h + add;
  shot.draw_shadow(-s, s, -s, s, 0xFFFFFFFFu);
}

/// The bounce of a rolling prop on the floor: above the floor it falls, on it the fall speed turns into a third
/// of it upward when faster than `min_bounce`, else stops. True when it bounced.
bool roll_fall(Shot& shot, std::int32_t floor, std::int32_t min_bounce) {
  if (shot.y < floor) {
    shot.velocity[1] = wrap_add(shot.velocity[1], wrap_mul(4096, battle_ticks()));
    return false;
  }
  shot.y = floor;
  const std::int32_t v = std::abs(shot.velocity[1]);
  if (v >= min_bounce) {
    shot.velocity[1] = -(v / 3);
    return true;
  }
  shot.velocity[1] = 0;
  return false;
}

std::int16_t turn_by(std::int32_t angle, std::int32_t by) { return static_cast<std::int16_t>(wrap_add(angle, by)); }

/// A 16.0 x ticks velocity step of the bob: velocity y += a x ticks, and a flips at +-0x4000.
void bob(Shot& shot, std::int32_t& a) {
  shot.velocity[1] = wrap_add(shot.velocity[1], wrap_mul(a, battle_ticks()));
  if (shot.velocity[1] > kBobLimit) {
    a = -kBobAccel;
  } else if (shot.velocity[1] < -kBobLimit) {
    a = kBobAccel;
  }
}

/// Tests the move by velocity x ticks with the shot's own stage volume switched off during the test.
Unit* test_own_move(Shot& shot, const std::array<std::int32_t, 3>& delta, int volume, std::uint8_t kind_after) {
  StageVolume& v = stage_globals().volumes[static_cast<std::size_t>(volume)];
  v.kind = kVolumeUnused;
  Unit* blocker = shot.test_move(delta, kMoveAllNoEdges);
  v.kind = kind_after;
  return blocker;
}

std::array<std::int32_t, 3> velocity_step(const Shot& shot) {
  const std::int32_t t = battle_ticks();
  return {wrap_mul(shot.velocity[0], t), wrap_mul(shot.velocity[1], t), wrap_mul(shot.velocity[2], t)};
}

// ---- Kinds ----

// Kind 24: a rock that rolls down the stage toward the party.
void rolling_rock(Shot& s) {
  std::int32_t& b = s.work1;
  draw_prop(s, 1, {0, 0, s.angle}, long_of(s), 7);
  const std::int32_t floor = (s.floor_below() - runtime::from_whole(runtime::Whole{162})).raw;
  if (b == 0) {
    rolling_shadow(s, floor, 146, 162);
    if (!battle_paused() && s.z < stage_globals().area[kAreaZMin]) b = 1;
  }
  if (battle_paused()) return;
  s.move_by(s.velocity);
  s.velocity[2] = wrap_sub(s.velocity[2], wrap_mul(64, battle_ticks()));
  if (roll_fall(s, floor, 0x6000)) play_battle_se(kSeRockBounce, &s);
  if (s.fade_out() != 0) {
    stage_globals().volumes[kHazardVolume].kind = kVolumeUnused;
    return;
  }
  s.angle = static_cast<std::int16_t>((s.angle - 64 * battle_ticks()) & 0xFFF);
  if (b == 0) {
    s.set_box_around(140, 140, 140);
    if (stage_shot_hit_units(s, 50, 1) == 0) s.hit_landed = 0;
    volume_from_box(s, kHazardVolume, kVolumeSolid);
  }
}

// Kind 25: one of three slabs that tilt and slide off their ledge once a spell has gone off.
void tilting_slab(Shot& s) {
  const std::int32_t a = s.work0;
  std::int32_t& b = s.work1;
  std::int32_t& d = s.work3;
  std::int32_t& e = s.work4;
  std::int32_t& offset = s.offset[0];
  const int volume = kHazardVolume - std::clamp(a, 0, 2);
  draw_prop(s, 3 - a, {-b, 0, 0}, {wrap_sub(wrap_sub(s.x, offset), fx12_units(165)), s.y, s.z}, 4);
  const std::int32_t sn = battle_sin(b);
  s.lift = 0;
  s.half_depth = 80;
  s.half_width = static_cast<std::int16_t>((sn / 30 + 175) / 2);
  s.height = static_cast<std::int16_t>((642 - sn / 13) / 4);
  StageVolume& v = stage_globals().volumes[static_cast<std::size_t>(volume)];
  v = {wrap_sub(s.x, s.half_width * 8192),
       wrap_sub(s.y, s.height * 16384),
       wrap_sub(s.z, s.half_depth * 8192),
       wrap_add(s.x, s.half_width * 8192),
       s.y,
       wrap_add(s.z, s.half_depth * 8192),
       kVolumeSlab};
  s.draw_shadow(-2 * s.half_width, 2 * s.half_width, -2 * s.half_depth, 2 * s.half_depth, 0xFFFFFFFFu);
  if (battle_paused()) return;
  if (d == 0) {
    if (*spell_trigger_flag() == 0) return;
    d = 1;
    e = static_cast<std::int32_t>(runtime::rng_below(7));
    if (a == 1) s.velocity[0] = -fx12_units(22);
    if (a == 2) s.velocity[0] = -fx12_units(32);
    if (a != 0) s.velocity[2] = random_between(-fx12_units(12), fx12_units(12));
  }
  offset = b * -8192 / 5;
  Unit* blocker = test_own_move(s, velocity_step(s), volume, kVolumeSlab);
  if (blocker == nullptr) {
    s.move_by(s.velocity);
    if (s.y < 0) s.velocity[1] = wrap_add(s.velocity[1], wrap_mul(3072, battle_ticks()));
  }
  b = std::min(wrap_add(b, wrap_mul(e, battle_ticks())), 1024);
  if (e < 10 || d == 2) e = wrap_add(e, battle_ticks());
  const bool landing = blocker == nullptr && s.y > 0;
  if (!landing && blocker == nullptr) return;
  if (landing && s.velocity[1] >= 1) {
    stage_shot_debris(s, s.y, 0);
    play_battle_se(kSeSlabLand, &s);
  }
  if (blocker != nullptr && blocker != stage_wall()) s.velocity[0] = 0;
  if (s.velocity[1] > 0x2FFF) {
    s.velocity[0] /= 2;
    s.velocity[2] /= 2;
    s.velocity[1] = -(s.velocity[1] / 3);
    e /= 2;
    if (s.y > 0) s.y = 0;
  } else {
    s.velocity = {0, 0, 0};
    s.y = 0;
    d = 2;
  }
}

// Kind 26: an object hanging over the stage that drops when a spell goes off.
void dropping_object(Shot& s) {
  const std::int32_t a = s.work0;
  const int volume = kHazardVolume - std::clamp(s.work1, 0, kHazardVolume);
  std::int32_t& c = s.work2;
  set_light_direction({0, 0, 0});
  transform_at(long_of(s), {0, 0, 0});
  if (a >= 0) render_stage_model(a, 1);
  s.half_width = 72;
  s.height = 219;
  s.half_depth = 71;
  StageVolume& v = stage_globals().volumes[static_cast<std::size_t>(volume)];
  v = {wrap_sub(s.x, s.half_width * 4096),
       wrap_sub(s.y, s.height * 16384),
       wrap_sub(s.z, s.half_depth * 4096),
       wrap_add(s.x, s.half_width * 4096),
       s.y,
       wrap_add(s.z, s.half_depth * 8192),
       kVolumeSlab};
  s.draw_shadow(-s.half_width, s.half_width, -s.half_depth, 2 * s.half_depth, 0xFFFFFFFFu);
  if (battle_paused()) return;
  s.lift = 0;
  std::uint8_t* trigger = spell_trigger_flag();
  if (c == 0 && *trigger != 0 && (runtime::rng_next() & 0x4000) == 0 && s.y < 0) {
    *trigger = 0;
    play_battle_se(kSeDrop, &s);
    s.half_width = 145;
    s.height = 438;
    s.half_depth = 143;
    if (test_own_move(s, {0, wrap_sub(s.floor_below().raw, s.y), 0}, volume, kVolumeSolid) == nullptr) c = 1;
  }
  if (c == 1) {
    if (test_own_move(s, velocity_step(s), volume, kVolumeSolid) == nullptr) {
      s.move_by(s.velocity);
      if (s.y < 0) s.velocity[1] = wrap_add(s.velocity[1], wrap_mul(2048, battle_ticks()));
    }
    if (s.y > fx12_units(1280)) {
      s.y = fx12_units(1280);
      stage_shot_debris(s, s.floor_below().raw, 1);
      c = 2;
    }
  }
}

// Kind 27: a sprite that falls from above the stage.
void falling_sprite(Shot& s) {
  BattleGlobals& bg = battle_globals();
  if (bg.anchors[4]) bg.anchors[4]->share_sprite_set(&s);
  s.depth_bias = 1;
  s.anim = 0;
  s.project();
  s.draw_sprite(0);
  if (paused_hold()) return;
  s.velocity[1] = std::min(wrap_add(s.velocity[1], 2048), 61440);
  s.move_by(s.velocity);
  s.half_width = s.height = s.half_depth = 8;
  if (s.y >= 0) shot_release(&s);
}

// Kind 28: an object hanging from above that swings loose and falls after a while.
void hanging_object(Shot& s) {
  const std::int32_t a = s.work0;
  std::int32_t& c = s.work2;
  std::int32_t& d = s.work3;
  if (s.fade_out() != 0) return;
  draw_prop(s, a + 1, {d, 2048, 0}, long_of(s), 1);
  if ((battle_globals().flags & ~kFlagSpellCast) != 0) return;
  s.move_by(s.velocity);
  if (c > 390) {
    d = wrap_add(d, wrap_mul(a == 1 ? 2 : -2, battle_ticks()));
    s.velocity[1] = wrap_add(s.velocity[1], wrap_mul(4096, battle_ticks()));
  }
  c = wrap_add(c, battle_ticks());
  if (c > 420) s.work1 = 1;
}

// Kind 30: a healing object that rolls in; a launched unit it lands on is healed, and it bursts on contact.
void healing_object(Shot& s) {
  std::int32_t& b = s.work1;
  draw_prop(s, 1, {0, 0, s.angle}, long_of(s), 7);
  const std::int32_t floor = (s.floor_below() - runtime::from_whole(runtime::Whole{150})).raw;
  if (b == 0) {
    rolling_shadow(s, floor, 74, 90);
    if (!battle_paused() && s.z < stage_globals().area[kAreaZMin]) b = 1;
  }
  if (battle_paused()) return;
  s.move_by(s.velocity);
  s.velocity[2] = wrap_sub(s.velocity[2], wrap_mul(64, battle_ticks()));
  roll_fall(s, floor, 0x6000);
  if (s.fade_out() != 0) {
    stage_globals().volumes[kHazardVolume].kind = kVolumeUnused;
    return;
  }
  s.angle = static_cast<std::int16_t>((s.angle - 64 * battle_ticks()) & 0xFFF);
  if (b != 0) return;
  stage_globals().volumes[kHazardVolume].kind = kVolumeUnused;
  Unit* under = s.test_move({0, -fx12_units(20), 0}, kMoveUnits);
  if (under != nullptr && under != stage_wall() && under->launched != 0 && s.hit_landed == 0) {
    under->show_popup(-100, -8192, 0);
    under->change_hp(-100);
    play_battle_se(kSeHeal, &s);
    s.hit_landed = 1;
  }
  s.set_box_around(75, 70, 70);
  std::int32_t n = stage_shot_hit_units(s, 50, 0);
  s.half_width = 65;
  s.height = 130;
  s.half_depth = 60;
  if (s.test_move({0, 0, 0}, kMoveBlocking) == stage_wall()) {
    play_battle_se_at(kSeHealBurst, long_of(s));
    n += 1;
  }
  if (n > 0) {
    push_scene_tint(128, 128, 128);
    transform_at(long_of(s), {0, 0, 0});
    const StageGlobals& g = stage_globals();
    spawn_shard_burst(stage_model(1), &s, g.palette_words[0], static_cast<std::uint16_t>(g.texture_page_offset));
    pop_scene_tint();
    shot_release(&s);
  } else {
    volume_from_box(s, kHazardVolume, kVolumeSolid);
  }
}

// Kinds 31 and 32: turning props; 31 also bobs up and down.
void turning_prop(Shot& s) {
  const bool top = s.kind == kShotTurningProp;
  draw_prop(s, top ? 1 : 2, {0, s.angle, top ? 341 : 0}, long_of(s), 1);
  if (paused_hold()) return;
  s.angle = turn_by(s.angle, -4 * battle_ticks());
  if (!top) return;
  s.move_by(s.velocity);
  bob(s, s.work0);
}

// Kind 34: an object that shatters when a spell goes off.
void shattering_object(Shot& s) {
  transform_at(long_of(s), {0, 0, 0});
  render_stage_model(1, 7);
  if (s.work1 == 0) rolling_shadow(s, (s.floor_below() - runtime::from_whole(runtime::Whole{150})).raw, 74, 90);
  std::uint8_t* trigger = spell_trigger_flag();
  if (battle_paused() || *trigger == 0 || (runtime::rng_next() & 0x4000) != 0) return;
  *trigger = 0;
  play_battle_se(kSeShatter, &s);
  const StageGlobals& g = stage_globals();
  spawn_shard_burst(stage_model(1), &s, g.palette_words[0], static_cast<std::uint16_t>(g.texture_page_offset));
  sprite_scatter(long_of(s), {fx12_units(32), 0, fx12_units(32)}, 8, 3, 0, 4096, 0);
  shot_release(&s);
}

// Kind 35: a roller on four wheels that crosses the stage.
void roller(Shot& s) {
  std::int32_t& b = s.work1;
  const std::int32_t t = s.tint_kind != 0 ? s.tint[0] : 128;
  push_scene_tint(t, t, t);
  const psyq::LongVector wheel_angles{0, 0, s.angle};
  set_light_direction(wheel_angles);
  for (const std::int32_t dx : {-fx12_units(143), fx12_units(143)}) {
    for (const std::int32_t dz : {-fx12_units(100), fx12_units(100)}) {
      transform_at({wrap_add(s.x, dx), s.y, wrap_add(s.z, dz)}, wheel_angles);
      render_stage_model(3, 7);
    }
  }
  transform_at(long_of(s), {0, 0, 0});
  render_stage_model(2, 7);
  pop_scene_tint();
  if (b == 0) {
    rolling_shadow(s, (s.floor_below() - runtime::from_whole(runtime::Whole{246})).raw, 184, 200);
    if (s.z < wrap_sub(stage_globals().area[kAreaZMin], fx12_units(320))) b = 1;
  }
  if (battle_paused()) return;
  s.move_by(s.velocity);
  if (s.fade_out() != 0) {
    stage_globals().volumes[kHazardVolume].kind = kVolumeUnused;
    return;
  }
  s.angle = turn_by(s.angle, -128 * battle_ticks());
  if (b != 0) return;
  s.boxes[2][0] = {wrap_sub(s.x, fx12_units(142)), wrap_sub(s.y, fx12_units(246)), wrap_sub(s.z, fx12_units(200)),
                   s.boxes[2][0][3]};
  s.boxes[2][1] = {wrap_add(s.x, fx12_units(142)), s.y, wrap_add(s.z, fx12_units(200)), s.boxes[2][1][3]};
  s.box_valid = static_cast<std::uint8_t>(s.box_valid | 0x4);
  if (stage_shot_hit_units(s, 100, 1) == 0) s.hit_landed = 0;
  volume_from_box(s, kHazardVolume, kVolumeSolid);
}

// The falling leaf's quad: one textured rectangle of the effect page.
constexpr std::uint32_t kLeafCommand = 0x2C808080u;  // textured quad, colour 0x808080
constexpr std::uint16_t kLeafClut = 0x7804;
constexpr std::uint16_t kLeafTpage = 5;
constexpr std::int32_t kLeafU0 = 40, kLeafU1 = 45, kLeafV0 = 224, kLeafV1 = 229;
constexpr std::int32_t kLeafOtBase = 1560;
constexpr std::int32_t kQuadBytes = 40;

/// Links the leaf quad with its four screen corners at the head of entry `entry` of the list's table.
void link_leaf_quad(DrawList* list, std::int32_t entry, const std::array<std::int32_t, 4>& xs,
                    const std::array<std::int32_t, 4>& ys) {
  if (list == nullptr || list->ot == nullptr || list->ot_slot < 0 || list->ot_slot >= psyq::kOtSlots) return;
  auto& fb = psyq::frame_buffers();
  const auto& table = fb.ot_slots[static_cast<std::size_t>(list->ot_slot)].tables[fb.current];
  if (table.data() != list->ot) return;
  // A depth far beyond the table's reach would index before its start.
  if (entry < 0 || static_cast<std::size_t>(entry) >= table.size()) return;
  if (list == battle_globals().scene_list) scene_packet_bytes() += kQuadBytes;
  if (list->pool_slot < 0) return;
  auto* packet = static_cast<psyq::GpuPacketOf<9>*>(psyq::packet_alloc(list->pool_slot, sizeof(psyq::GpuPacketOf<9>)));
  if (packet == nullptr) return;
  packet->head.count = 9;
  packet->words = {kLeafCommand,
                   xy_word(xs[0], ys[0]),
                   uv_word(kLeafU0, kLeafV0, kLeafClut),
                   xy_word(xs[1], ys[1]),
                   uv_word(kLeafU1, kLeafV0, kLeafTpage),
                   xy_word(xs[2], ys[2]),
                   uv_word(kLeafU0, kLeafV1, 0),
                   xy_word(xs[3], ys[3]),
                   uv_word(kLeafU1, kLeafV1, 0)};
  psyq::GpuPacket* at = list->ot + entry;
  packet->head.next = at->next;
  at->next = &packet->head;
}

// Kind 40: a leaf that drifts down, drawn as one turning quad on screen.
void falling_leaf(Shot& s) {
  s.project();
  const auto sx16 = static_cast<std::uint16_t>(s.screen_x + 47);
  const auto sy16 = static_cast<std::uint16_t>(s.screen_y + 47);
  if (s.depth > 7 && sx16 <= 406 && sy16 <= 346) {
    const ViewGlobals& v = view_globals();
    const std::int32_t per_depth = 65536 / s.depth;
    const std::int32_t sx = runtime::sra(wrap_mul(v.zoom, runtime::sra(wrap_mul(s.scale_x, per_depth), 12)), 10);
    const std::int32_t sy = runtime::sra(wrap_mul(v.zoom, runtime::sra(wrap_mul(s.scale_y, per_depth), 12)), 10);
    s.draw_scale_x = sx;
    s.draw_scale_y = sy;
    const std::int32_t r = s.angle - v.view_roll;
    const std::int32_t c = battle_cos(r), n = battle_sin(r);
    // Corner offsets of the leaf (its 2-pixel-left, 3-pixel-right shape) turned by r, then scaled.
    const std::array<std::int32_t, 4> ox = {runtime::sra(-2 * n - 2 * c, 8), runtime::sra(3 * c - 2 * n, 8),
                                            runtime::sra(-2 * c + 3 * n, 8), runtime::sra(3 * c + 3 * n, 8)};
    const std::array<std::int32_t, 4> oy = {runtime::sra(-2 * c + 2 * n, 8), runtime::sra(-2 * c - 3 * n, 8),
                                            runtime::sra(3 * c + 2 * n, 8), runtime::sra(3 * c - 3 * n, 8)};
    std::array<std::int32_t, 4> xs{}, ys{};
    for (std::size_t i = 0; i < 4; ++i) {
      xs[i] = s.screen_x + runtime::sra(wrap_mul(ox[i], sx), 16);
      ys[i] = s.screen_y + runtime::sra(wrap_mul(oy[i], sy), 16);
    }
    DrawList* list = s.draw_list != nullptr ? s.draw_list : battle_globals().scene_list;
    link_leaf_quad(list, kLeafOtBase - s.depth, xs, ys);
  }
  if (paused_hold()) return;
  s.velocity[1] = std::min(wrap_add(s.velocity[1], 2048), 61440);
  s.move_by(s.velocity);
  if (s.y >= 0) shot_release(&s);
}

Shot* spawn_at(std::int32_t kind, std::int32_t x, std::int32_t y, std::int32_t z) {
  Shot* s = shot_spawn(kind);
  if (s == nullptr) return nullptr;
  s->x = x;
  s->y = y;
  s->z = z;
  return s;
}

/// Stages whose random hazard rolls along the floor: at most one at a time (stage volume 23), only in the fight.
// The tests run in their order and stop at the first that fails: a paused frame draws no random value.
bool rolling_hazard_due() {
  const BattleGlobals& bg = battle_globals();
  return !battle_paused() && (runtime::rng_next() & 0x7FFF) <= 143 &&
         stage_globals().volumes[kHazardVolume].kind == kVolumeUnused && bg.state == kStateFight;
}

}  // namespace

// ---- Placement and per-frame spawns ----

void stage_setup_hazards() {
  switch (battle_globals().stage) {
    case 14:
      for (std::int32_t a = 0; a < 3; ++a) {
        Shot* s = spawn_at(kShotTiltingSlab, fx12_units(1575), wrap_mul(battle_image_s32(kSlabHeights + 4 * a), 4096),
                           -fx12_units(154));
        if (s == nullptr) return;
        s->work0 = a;
      }
      break;
    case 16:
      for (std::int32_t i = 0; i < 3; ++i) {
        Shot* s = spawn_at(kShotDroppingObject, wrap_mul(battle_image_s32(kDropX + 4 * i), 4096),
                           wrap_mul(battle_image_s32(kDropY + 4 * i), 4096),
                           wrap_mul(battle_image_s32(kDropZ + 4 * i), 4096));
        if (s == nullptr) return;
        s->work0 = i < 2 ? 1 : 2;
        s->work1 = i < 2 ? i : 2;
      }
      break;
    case 23:
      for (const std::int32_t x : {-fx12_units(1200), fx12_units(1200)}) {
        Sprite* sp = sprite_spawn_anchor5(1, 16, nullptr);
        Sprite::set_position(sp, runtime::Fx12{x}, runtime::Fx12{-fx12_units(1000)}, runtime::Fx12{fx12_units(1500)});
        if (sp != nullptr) sp->pause_class = 2;  // runs through every pause but the full stop (bit 0x04)
      }
      for (std::int32_t a = 0; a < 2; ++a) {
        Shot* s = spawn_at(kShotHangingObject, wrap_mul(battle_image_s32(kHangingX + 4 * a), 4096), -fx12_units(1000),
                           fx12_units(300));
        if (s == nullptr) return;
        s->work0 = a;
      }
      break;
    case 31: {
      Shot* s = spawn_at(kShotTurningProp, 0, -fx12_units(1200), 0);
      if (s == nullptr) return;
      s->work0 = 1024;
      spawn_at(kShotTurningBase, 0, -fx12_units(450), 0);
      break;
    }
    case 36:
      for (const std::int32_t x : {-fx12_units(150), -fx12_units(450)}) {
        if (spawn_at(kShotShatteringObject, x, 0, fx12_units(1081)) == nullptr) return;
      }
      break;
    case 51:
      if (spawn_at(kShotSpinPropA, 0, -fx12_units(2500), fx12_units(5400)) == nullptr) return;
      spawn_at(kShotSpinPropB, 0, -fx12_units(2500), fx12_units(5400));
      break;
    default:
      break;
  }
}

void stage_update_hazards() {
  const BattleGlobals& bg = battle_globals();
  switch (bg.stage) {
    case 13:
    case 56:
    case 57: {
      if (!rolling_hazard_due()) break;
      Shot* s = spawn_at(kShotRollingRock, 0, -fx12_units(2000), fx12_units(8000));
      if (s == nullptr) break;
      s->x = static_cast<std::int32_t>(runtime::rng_below(0x20000));
      s->velocity = {random_between(-4096, 4096), fx12_units(4), -fx12_units(16)};
      break;
    }
    case 21:
    case 40: {
      const std::uint32_t r = runtime::rng_next();
      if ((r & 0x7FFF) >= (bg.stage == 21 ? 4096u : 8192u)) break;
      Shot* s = spawn_at(kShotFallingSprite, 0, -fx12_units(3000), 0);
      if (s == nullptr) break;
      s->x = random_between(-fx12_units(2000), fx12_units(2000));
      s->z = random_between(-fx12_units(3000), fx12_units(2000));
      break;
    }
    case 26: {
      if (battle_paused() || stage_globals().volumes[kHazardVolume].kind != kVolumeUnused || bg.state != kStateFight)
        break;
      Shot* s = spawn_at(kShotHealingObject, 0, -fx12_units(970), fx12_units(1050));
      if (s == nullptr) break;
      static constexpr std::array<std::int32_t, 3> kXs = {fx12_units(150), -fx12_units(1050), fx12_units(1050)};
      s->x = kXs[runtime::rng_below(3)];
      s->velocity = {0, fx12_units(4), -fx12_units(8)};
      break;
    }
    case 36: {
      if (!rolling_hazard_due()) break;
      Shot* s = spawn_at(kShotRoller, fx12_units(300), -fx12_units(30), fx12_units(4361));
      if (s == nullptr) break;
      s->velocity = {0, 0, -fx12_units(16)};
      break;
    }
    case 41: {
      if ((runtime::rng_next() & 0x7000) != 0) break;
      Shot* s = spawn_at(kShotFallingLeaf, 0, -fx12_units(2500), 0);
      if (s == nullptr) break;
      s->x = random_between(-fx12_units(3000), fx12_units(3000));
      s->z = random_between(-fx12_units(1750), fx12_units(1800));
      break;
    }
    default:
      break;
  }
}

std::int32_t Shot::update_stage_kinds() {
  switch (kind) {
    case kShotRollingRock:
      rolling_rock(*this);
      return 1;
    case kShotTiltingSlab:
      tilting_slab(*this);
      return 1;
    case kShotDroppingObject:
      dropping_object(*this);
      return 1;
    case kShotFallingSprite:
      falling_sprite(*this);
      return 1;
    case kShotHangingObject:
      hanging_object(*this);
      return 1;
    case kShotHealingObject:
      healing_object(*this);
      return 1;
    case kShotTurningProp:
    case kShotTurningBase:
      turning_prop(*this);
      return 1;
    case kShotShatteringObject:
      shattering_object(*this);
      return 1;
    case kShotRoller:
      roller(*this);
      return 1;
    case kShotFallingLeaf:
      falling_leaf(*this);
      return 1;
    case kShotSpinPropA:
      stage_prop_spin(*this, 1, 4);
      return 1;
    case kShotSpinPropB:
      stage_prop_spin(*this, 2, -4);
      return 1;
    default:
      return 0;
  }
}

// ---- Shared steps ----

std::int32_t stage_shot_hit_units(Shot& shot, std::int32_t damage, std::uint8_t hit_flag) {
  std::int32_t total = 0;
  for (const std::int32_t party : {0, 1}) {
    std::array<Unit*, 8> targets{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = shot.overlap_units(targets.data(), points.data(), party);
    if (n <= 0) continue;
    shot.hit_landed = hit_flag;
    for (std::int32_t i = 0; i < n; ++i) {
      Unit* u = targets[static_cast<std::size_t>(i)];
      u->show_popup(damage, 0, 0);
      u->change_hp(damage);
      // Knocked away from the shot on x, and back along z.
      const auto push = static_cast<std::int32_t>(runtime::rng_below(65536));
      u->push = {u->x < shot.x ? -push : push, 0, -131072, u->push[3]};
      u->pending_knockback = 1;
      play_battle_se(kSeUnitHit, u);
      if (Sprite* sp = scene_sprite_spawn_36(17, 16, nullptr)) {
        Sprite::set_position_v(sp, points[static_cast<std::size_t>(i)]);
        sp->depth_bias = 2;
      }
    }
    total += n;
  }
  return total;
}

void stage_shot_debris(Shot& shot, std::int32_t height, std::int32_t mode) {
  for (std::uint32_t i = 0; i < 3; ++i) {
    const auto kind = static_cast<std::int32_t>(3 + runtime::rng_below(3));
    Sprite* sp = scene_sprite_spawn_32(kind, 16, nullptr);
    if (sp == nullptr) continue;
    const std::int32_t x = wrap_add(shot.x, random_between(-fx12_units(128), fx12_units(128)));
    const std::int32_t z = wrap_add(shot.z, random_between(-fx12_units(32), fx12_units(32)));
    Sprite::set_position(sp, runtime::Fx12{x}, runtime::Fx12{height},
                         runtime::Fx12{z});  // live, so the pool moves, fades and ends it
    sp->pause_class = 1;
    sp->velocity[0] = random_between(-fx12_units(12), fx12_units(12));
    sp->velocity[2] = random_between(-fx12_units(4), fx12_units(4));
    Sprite::set_fade(sp, 128, -4, 30);
    sp->palette_override = 11;
    const std::int32_t scale =
        mode == 1 ? 0x3000 + static_cast<std::int32_t>(runtime::rng_below(4096)) : random_between(4096, 0x4000);
    sp->scale_x = sp->scale_y = scale;
    sp->half_depth = static_cast<std::int16_t>(runtime::rng_below(8 * (i + 1)));  // the start delay
  }
}

void stage_prop_spin(Shot& shot, std::int32_t model, std::int32_t speed) {
  const psyq::LongVector angles{0, shot.angle, 0};
  set_light_direction(angles);
  transform_at(long_of(shot), angles);
  render_stage_model(model, 1);
  if (paused_hold()) return;
  shot.angle = static_cast<std::int16_t>((shot.angle + speed * battle_ticks()) & 0xFFF);
  shot.move_by(shot.velocity);
  bob(shot, shot.work0);
}

}  // namespace kv::game::battle
