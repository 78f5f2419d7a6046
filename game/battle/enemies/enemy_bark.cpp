// Enemy kinds: the bark and its spell routine. The Bark is a rooted boss: it never walks, always faces right,
// shakes instead of being knocked back and glows toward cyan as the damage since its last attack grows. Once
// that damage reaches a tenth of its max HP it starts its one attack, a spell cast of kind 54 whose whole
// effect is enemy_spell_routine_a: an orb charges above it, a flash, a turning textured pillar grows around
// it, and when the pillar fades every party member in the fight is hit.
#include "game/battle/enemies/enemy_bark.h"
#include "game/battle/core/globals_reads.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_shorthand.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// The pillar: six bands of 340 units from 2040 above the caster, sixteen segments around.
constexpr int kPillarBands = 6;
constexpr int kPillarSegments = 16;
constexpr std::int32_t kBandHeight = 340;
constexpr std::int32_t kPillarTop = 2040;
// The charge lasts until its counter passes this many ticks, the pillar grows for this many.
constexpr std::int32_t kBarkChargeTicks = 100;
constexpr std::int32_t kGrowthTicks = 320;

Camera::Vec3 camera_vec_of(const Vec4& v) { return {v[0], v[1], v[2]}; }

// The position plus whole units.
Vec4 offset(const Vec4& p, std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  return {wrap_add(p[0], wrap_mul(dx, kFx12One)), wrap_add(p[1], wrap_mul(dy, kFx12One)),
          wrap_add(p[2], wrap_mul(dz, kFx12One)), 0};
}

// A sprite's velocity toward the point at the speed.
void aim_at(Sprite* s, const Vec4& to, std::int32_t speed) {
  Vec4 v{};
  step_toward(v, position_of(*s), to, runtime::Whole{speed});
  s->velocity = {v[0], v[1], v[2]};
}

// The glow step c of the damage since the last attack: 0 (the neutral colour of the lowest step) when a tenth
// of the max HP is 0, so nothing is divided by it.
std::int32_t glow_step(std::int32_t damage, std::int32_t tenth) {
  if (tenth == 0) return 0;
  return std::min(127, wrap_mul(damage, 128) / tenth);
}

class EnemyBark final : public EnemyUnit {
 public:
  using EnemyUnit::draw;  // keeps the refusal of an i16 hold in sight
  // Slot 21: drawn 20 pixels lower with its hover bob, then its shadow.
  std::int32_t draw(AnimHold hold = AnimHold{}) override {
    const BattleGlobals& g = battle_globals();
    const std::int8_t saved_bias = depth_bias;
    depth_bias = static_cast<std::int8_t>(depth_bias + 8);
    const std::int32_t h = fall_step();
    const std::int32_t saved_y = y;
    y = wrap_add(y, wrap_mul(battle_sin((hover_phase * 128) & 0xFFF), hover_amp));
    if (g.flags == 0) hover_phase = static_cast<std::int16_t>(hover_phase + g.ticks);
    project_shaken();
    y = saved_y;
    sprite_offset_y() = 20;
    const std::int32_t r = draw_sprite(static_cast<std::uint32_t>(hold.value()) | (g.flags & 0xFEu));
    sprite_offset_y() = 0;
    if (r != -1) draw_shadow(h);
    depth_bias = saved_bias;
    return r;
  }

  // Slot 22: it never walks.
  void walk() override { enemy_go_idle(*this); }

  // Slot 23: shakes in place.
  void hit_reaction() override {
    action = 0;
    cooldown = 20;
    shake_amp = static_cast<std::int16_t>(std::min(8, (std::abs(push[0]) >> 12) * 8));
    shake_time = 20;
    begin_action();
  }

  // Slot 24: two sprite fountains once, then the base fade.
  void death_fade() override {
    anim = 14;
    if (state_timer == 0) {
      fountain(offset(position_of(*this), 40, -460, 0), 17);
      fountain(offset(position_of(*this), -120, -460, 0), 16);
      play_battle_se(80, this);
      play_battle_se(34, this);
      state_timer = 1;
    }
    EnemyUnit::death_fade();
  }

  // Slot 25: attacks once the damage since the last attack reaches a tenth of its max HP; no base think.
  void choose_target() override {
    if (wrap_sub(hp_mark, hp_of(*this)) < max_hp_of(*this) / 10) return;
    if (try_attack(100, 0x8000, 1, 320) == 0) return;
    show_battle_message(10011);
    action = 1;
    begin_action();
  }

  // Slot 26 (kind 1): starts the cast of kind 54, which runs on by itself; the action lasts one frame.
  void attack() override {
    if (battle_paused() || state_timer != 0 || !fighting()) {
      enemy_go_idle(*this);
      return;
    }
    state_timer = 1;
    enemy_cast_flag() = 1;
    start_spell_cast(54, this, target, 0, nullptr);
    hp_mark = hp_of(*this);
    anim = 4;
    loop_limit = 0;
    draw();
  }

  // Slot 31: the glow by damage taken, facing right, and floating sparks while idle.
  std::int32_t frame_hook() override {
    if (hp_mark == -1) hp_mark = hp_of(*this);
    tint_kind = 1;
    facing[0] = 1000 * kFx12One;
    const std::int32_t c = glow_step(wrap_sub(hp_mark, hp_of(*this)), max_hp_of(*this) / 10);
    tint = {static_cast<std::uint8_t>(128 - c), static_cast<std::uint8_t>(128 + c), static_cast<std::uint8_t>(128 + c)};
    if (state == kEnemyIdle && !battle_paused() && fighting()) {
      if (Sprite* s = sprite_spawn(6, 0, this, nullptr)) {
        Vec4 p{};
        random_point_in_circle(p, position_of(*this), 600);
        Sprite::set_position_v(s, p);
        Sprite::set_fade(s, 128, -4, 8);
        s->depth_bias = 8;
      }
    }
    return 0;
  }

  std::int32_t hp_mark = -1;  // the HP at the last attack; -1 until the first frame

 private:
  // A flash of kind 11 and a tumbling sprite of the kind at the point, then 24 falling streaks from it.
  void fountain(const Vec4& point, std::int32_t kind) {
    if (Sprite* s = sprite_spawn(11, 0, this, nullptr)) {
      s->depth_bias = 17;
      Sprite::set_fade(s, 128, -2, 8);
      s->scale_x = s->scale_y = 6144;
      Sprite::set_position_v(s, point);
    }
    if (Sprite* s = sprite_spawn(kind, 0, this, nullptr)) {
      Sprite::set_fade(s, 128, -2, 8);
      s->depth_bias = 16;
      s->accel[1] = 256;
      s->velocity[0] = 4096;
      s->spin = 91;
      Sprite::set_position_v(s, point);
    }
    for (int i = 0; i < 24; ++i) {
      Vec4 motion{};
      kv::game::battle::random_point_near(motion, Vec4{}, runtime::Whole{16});  // not Unit::random_point_near
      particle_spawn_2(point, motion, 0x400080, 0xA000FF, 8, 60);
    }
  }
};

// The pillar's segment edge angle a(s) (a(0) = 0, a(16) = 4096).
std::int32_t edge_angle(std::int32_t s) { return ((360 * s * 32) & ~0x1FF) / 45; }

// The point of the pillar circle of radius r (whole units) at the angle and height y.
Vec4 ring_point(const Unit& c, std::int32_t r, std::int32_t angle, std::int32_t y) {
  return {wrap_add(c.x, wrap_mul(r, battle_cos(angle))), y, wrap_add(c.z, wrap_mul(r, battle_sin(angle))), 0};
}

void draw_light_pillar(SpellCast& cast, const Unit& c) {
  BObj& orb = cast.anchor;
  orb.anim = 8;
  orb.draw_sprite(0x9800u);
  const FrameRect rect = last_frame_rect();
  const std::uint32_t k = unit_quad_colour_word(&orb, rect.tpage);
  const std::int32_t r = cast.count_c * 2400 / 256;
  for (std::int32_t b = 0; b < kPillarBands; ++b) {
    const std::int32_t top = wrap_add(c.y, wrap_mul(kBandHeight * b - kPillarTop, kFx12One));
    const std::int32_t bottom = wrap_add(top, wrap_mul(kBandHeight, kFx12One));
    const std::int32_t v = cast.count_a + 24 * b;
    for (std::int32_t s = 0; s < kPillarSegments; ++s) {
      const std::int32_t a0 = edge_angle(s) + v;
      const std::int32_t a1 = edge_angle(s + 1) + v;
      draw_effect_mesh({rect.u0, rect.v0, rect.u1, rect.v1},
                       {ring_point(c, r, a0, top), ring_point(c, r, a1, top), ring_point(c, r, a0 + 24, bottom),
                        ring_point(c, r, a1 + 24, bottom)},
                       static_cast<std::uint16_t>(rect.palette), static_cast<std::uint16_t>(rect.tpage), 12, k, 1);
    }
  }
  if ((battle_globals().flags & 0x0C) == 0) cast.count_a = (cast.count_a + 8 * battle_ticks()) & 0xFFF;
}

void orbit_pillar(const Vec4& point, std::int32_t yaw, std::int32_t pitch, std::int32_t distance, std::int32_t t) {
  if (Camera* camera = battle_globals().camera)
    camera->orbit_point(camera_vec_of(point), yaw, pitch, distance, t, 128, 5);
}

// Phase 1: the orb swells, rays and sparks gather; after 100 ticks the white flash.
void charge(SpellCast& cast, Unit& c, const Vec4& p) {
  BObj& orb = cast.anchor;
  orb.scale_x = wrap_add(orb.scale_x, 96 * battle_ticks());
  orb.scale_y = wrap_add(orb.scale_y, 96 * battle_ticks());
  cast.count_a += battle_ticks();
  if (cast.count_a > 5) {
    cast.count_a -= 6;
    const auto elevation = static_cast<std::int32_t>(runtime::rng_below(4096));
    const auto azimuth = static_cast<std::int32_t>(runtime::rng_below(4096));
    const std::int32_t elevation_speed = random_between(-30, 30);
    const std::int32_t azimuth_speed = random_between(-30, 30);
    particle_spawn_4(p, elevation, azimuth, 960, elevation_speed, azimuth_speed, 0xC020FF, 20);
  }
  Vec4 t = p;
  if (runtime::rng_below(2) == 0) t = offset(t, 160, 0, 0);
  if (Sprite* s = sprite_spawn(12, 0, &c, nullptr)) {
    Sprite::set_position(s, runtime::Fx12{wrap_add(t[0], 512 * kFx12One)},
                         runtime::Fx12{wrap_add(t[1], wrap_mul(random_between(-128, 128), kFx12One))},
                         runtime::Fx12{t[2]});
    aim_at(s, t, 16);
    Sprite::set_fade(s, 128, -8, (point_distance(long_of(position_of(*s)), long_of(t)).raw >> 16) - 8);
    s->depth_bias = 12;
  }
  cast.count_b += battle_ticks();
  if (cast.count_b <= kBarkChargeTicks) return;
  spell_next_phase(&cast, 60);
  play_battle_se(33, nullptr);
  play_battle_se(34, nullptr);
  create_screen_fade(0xFFFFFF, 32, 4, 8);
}

// Phase 2: the burst under the orb, the camera pulls back, the screen shakes.
void burst_blast(SpellCast& cast, Unit& c, const Vec4& p) {
  // The burst sounds at the Bark (only the flash before it is heard from no position).
  play_battle_se(80, &c);
  play_battle_se(42, &c);
  play_battle_se(41, &c);
  shot_spawn_17(p, 24, 384, 0, 96, 90, 3, 3, 256, 0);
  if (Sprite* s = sprite_spawn(8, 0, &c, nullptr)) {
    Sprite::set_position_v(s, p);
    s->depth_bias = 16;
    Sprite::set_fade(s, 128, -2, 120);
    s->scale_x = s->scale_y = 8192;
  }
  if (Sprite* s = sprite_spawn_sub(&c, 14, 1)) {
    Sprite::set_position_v(s, p);
    s->depth_bias = 16;
    s->scale_speed = {256, 256};
    Sprite::set_fade(s, 128, -2, 120);
  }
  cast.count_a = 0;
  orbit_pillar(position_of(c), 3640, 227, 4096, 0);
  orbit_pillar(offset(position_of(c), 1000, 0, -500), 3868, 227, 8192, 320);
  screen_shake(3, 6, 4, 6, 360);
  battle_se_fade(play_battle_se(45, &c), 60, 400);
  cast.phase += 1;
}

// Phase 3: the pillar widens for 320 ticks with bursts of sprites inside it.
void pillar_growth(SpellCast& cast, Unit& c) {
  cast.count_c += battle_ticks();
  if (cast.count_c > kGrowthTicks) cast.phase = 4;
  Vec4 q{};
  random_point_in_circle(q, position_of(c), cast.count_c * 2400 / 256);
  Sprite* s = sprite_spawn(13, 0, &c, nullptr);
  if (s == nullptr) return;
  if ((runtime::rng_next() & 0x4000u) == 0) play_battle_se(80, s);
  Sprite::set_position_v(s, q);
  s->half_depth = 16;  // start delay
  Sprite::set_fade(s, 128, -4, 24);
  s->depth_bias = 5;
  s->scale_x = s->scale_y = random_between(0x4000, 0x8000);
  for (int i = 0; i < 3; ++i) {
    Sprite* d = sprite_spawn(10, 0, &c, nullptr);
    if (d == nullptr) continue;
    Vec4 from{};
    random_point_in_circle(from, q, 128);
    Sprite::set_position_v(d, from);
    aim_at(d, q, 8);
    Sprite::set_fade(d, 128, -8, 14);
    d->depth_bias = 5;
    d->scale_x = d->scale_y = random_between(0x4000, 0x8000);
  }
}

// Phase 5: every party member in the fight is hit, wherever it stands.
void pillar_strike(SpellCast& cast, Unit& c) {
  std::array<Unit*, 4> targets{};
  std::array<Vec4, 4> points{};
  std::int32_t count = 0;
  for (Unit* u : battle_globals().party_units) {
    if (u == nullptr || unit_is_out(u)) continue;
    targets[static_cast<std::size_t>(count)] = u;
    points[static_cast<std::size_t>(count)] = centre_of(*u);
    ++count;
  }
  if (count > 0) {
    apply_damage(&c, count, targets.data(), points.data(), 256, c.facing[0] < 0 ? 2048 : 0, 0);
    c.hit_stop = 0;  // the animation hold a guarded hit sets
  }
  spell_set_scene_tint(&cast, 128, 128, 128);
  spell_filter_end(&cast);
  cast.phase += 1;
  cast.done = 1;
}

}  // namespace

std::unique_ptr<EnemyUnit> create_enemy_bark() { return std::make_unique<EnemyBark>(); }

// The work counters: count_a the spark timer and then the pillar's twist, count_b the charge ticks, count_c the
// pillar's growth, count_d the fade.
void enemy_spell_routine_a(SpellCast* cast) {
  if (cast->caster == nullptr) {  // every cast of this kind has a caster; one without has nothing to draw
    cast->done = 1;
    return;
  }
  Unit& c = *cast->caster;
  BObj& orb = cast->anchor;
  const Vec4 p = offset(position_of(c), 0, -450, 0);
  c.anim = 4;
  c.facing[0] = 100 * kFx12One;
  if (cast->phase == 1) {
    orb.x = p[0];
    orb.y = p[1];
    orb.z = p[2];
    orb.anim = 6;
    orb.depth_bias = 16;
    orb.project();
    orb.draw_sprite(0);
  }
  if (cast->phase == 3 || cast->phase == 4) draw_light_pillar(*cast, c);
  if ((battle_globals().flags & 0x0C) != 0) return;
  switch (cast->phase) {
    case 0: {
      spell_set_scene_tint(cast, 64, 64, 64);
      const Vec4 q = offset(position_of(c), 200, 0, 0);
      orbit_pillar(q, 3072, 227, 2560, 0);
      orbit_pillar(q, 3072, 284, 3072, 180);
      c.share_sprite_set(&orb);
      spell_next_phase(cast, 18);
      const std::int32_t h = play_battle_se(70, &c);
      battle_se_ramp_up(h, 320);
      battle_se_fade(h, 60, 240);
      return;
    }
    case 1:
      charge(*cast, c, p);
      return;
    case 2:
      burst_blast(*cast, c, p);
      return;
    case 3:
      pillar_growth(*cast, c);
      return;
    case 4:
      orb.tint_kind = 2;
      orb.tint[0] = static_cast<std::uint8_t>(128 - cast->count_d);
      cast->count_d += 4 * battle_ticks();
      cast->count_c += battle_ticks();
      if (cast->count_d >= 128) cast->phase = 5;
      return;
    case 5:
      pillar_strike(*cast, c);
      return;
    default:
      return;
  }
}

}  // namespace kv::game::battle
