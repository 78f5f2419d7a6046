// Enemy kinds: four kinds, the guardbox throwing commands to its wards.
//   Vethrix: approaches and fires one aimed shot.
//   Guardbox: never moves, faces left and throws a command object (a kind-39 shot) at an idle magichand (monster
//     types 84-86); the object that comes down on it starts the magichand's action 1 with the command.
//   Lover: places a multi-hit spark at its target and heals itself by a quarter when below half its HP.
//   Brisa: a straight shot (a fan of seven for the stronger types), and once a merging zerith has switched its
//     animation table also a claw and a triple spread shot; type 150 hits MP instead of HP.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/thrown_shots.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// A hit that shakes the unit in place for 20 ticks instead of knocking it back.
void shake_in_place(EnemyUnit& u, std::int32_t most) {
  u.action = 0;
  u.cooldown = 20;
  u.shake_amp = static_cast<std::int16_t>(std::min(most, (std::abs(u.push[0]) >> 12) * 8));
  u.shake_time = 20;
  u.begin_action();
}

// ---- EnemyVethrix ----

class EnemyVethrix final : public EnemyUnit {
 public:
  // Slot 25: the shot when a member is near enough, else the base choice.
  void choose_target() override {
    if (try_attack(440, 12000, 2, 440) == 0) EnemyUnit::choose_target();
  }

  // Slot 27: one aimed shot from frame 2 on.
  void attack_2() override {
    anim = 5;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused() || action_counter_b != 0 || signed_frame(*this) < 2) return;
    play_battle_se(31, this);
    AttackShotParams& p = shot_params_reset(6);
    p.speed = 26;
    p.life = 56;
    p.flags = static_cast<std::int32_t>(kAttackUsual);
    p.target = target;
    shot_spawn_attack(this, Vec4{x_ahead(runtime::Whole{32}).raw, wrap_sub(y, 184 * kFx12One), z, 0}, p, this);
    action_counter_b = 1;
  }
};

// ---- EnemyGuardbox ----

constexpr int kWardTypeFirst = 84;
constexpr int kWardTypeLast = 86;
constexpr std::int32_t kFaceLeft = -100 * kFx12One;

class EnemyGuardbox final : public EnemyUnit {
 public:
  // Slot 23: shakes in place.
  void hit_reaction() override { shake_in_place(*this, 16); }

  // Slot 25: a random idle ward of types 84-86 in the fight, else nothing at all.
  void choose_target() override {
    std::array<Unit*, 8> wards{};
    std::uint32_t count = 0;
    for (Unit* u : battle_globals().enemy_units) {
      if (u == nullptr || unit_is_out(u) || u->state != kEnemyIdle) continue;
      const int type = monster_type(*u);
      if (type < kWardTypeFirst || type > kWardTypeLast) continue;
      wards[count++] = u;
    }
    if (count == 0) return;
    const std::uint32_t k = runtime::rng_below(count);
    action = 1;
    action_counter_d = 1;
    ward = wards[k];
    begin_action();
  }

  // Slot 26: throws one command object (5 + 0..3) toward the ward, or toward the world origin without one.
  void attack() override {
    if (action_counter_b == 0 && !battle_paused()) {
      action_counter_b = 1;
      if (Shot* shot = shot_spawn(kShotThrown)) throw_command(*shot);
    }
    anim = 4;
    play_action_to_end();
  }

  // Slot 31: always faces left.
  std::int32_t frame_hook() override {
    facing[0] = kFaceLeft;
    return 0;
  }

  Unit* ward = nullptr;

 private:
  void throw_command(Shot& shot) {
    Vec4 aim{};
    if (action_counter_d != 0) {
      shot.target = ward;
      if (ward != nullptr) aim = position_w_of(*ward);
    } else {
      // No ward chosen: the object lands as any kind-39 object without a target, on the floor.
      shot.target = nullptr;
    }
    shot.x = x;
    shot.y = y;
    shot.z = z;
    shot.position_w = position_w;
    shot.work0 = 5 + static_cast<std::int32_t>(runtime::rng_below(4));
    shot.scale_x = 0;
    shot.scale_y = 0;
    const Vec4 from = position_w_of(*this);
    const std::int32_t d = point_distance({aim[0], aim[1], aim[2]}, long_of(*this)).raw;
    Vec4 v{};
    step_toward(v, from, aim, runtime::Whole{12});
    const std::int32_t h = (wrap_add(d, 0x20000) / 2) / 16;
    shot.velocity = {v[0], -(h / 2), v[2]};
    shot.extra_word = v[3];
    play_battle_se(32, this);
    share_sprite_set(&shot);
  }
};

// ---- EnemyLover ----

// The spark at the Lover's target: one play of its animation with falling sparkles, hitting the party at most
// once every 4 ticks.
void lover_spark_step(Shot* shot) {
  shot->loop_limit = 1;
  shot->half_depth = 96;
  shot->anim = 8;
  shot->depth_bias = 2;
  if (shot->draw_with_shadow(5, 0xFFFFFFFFu) == -1 || battle_globals().state != kStateFight) {
    shot_release(shot);
    return;
  }
  if (battle_paused()) return;
  const std::int32_t kind = random_between(10, 12);
  if (Sprite* s = sprite_spawn_simple(shot, kind)) {
    Sprite::set_position_v(s, position_w_of(*shot));
    Sprite::set_motion(s, static_cast<std::int32_t>(runtime::rng_below(4096)), 0, runtime::Whole{64}, runtime::Whole{0},
                       runtime::Whole{64}, 45, 0, runtime::Whole{4});
    s->depth_bias = 2;
    Sprite::set_fade(s, 128, -4, 12);
  }
  if (shot->work2 > 0) {
    shot->work2 = std::max(0, wrap_sub(shot->work2, battle_ticks()));
    return;
  }
  Unit* owner = shot->owner;
  if (owner == nullptr) return;  // nobody to hit for
  std::array<Unit*, 8> hits{};
  std::array<Vec4, 8> points{};
  const std::int32_t n = shot->overlap_units(hits.data(), points.data(), 1);
  if (n <= 0) return;
  shot->work2 = 4;
  apply_damage(owner, n, hits.data(), points.data(), 256, kPushAwayFromAttacker, 0);
}

class EnemyLover final : public EnemyUnit {
 public:
  // Slot 25: the spark from where it stands, else a heal below half its HP (r <= 19999), else the base.
  void choose_target() override {
    if (try_attack(440, 0x4000, 2, 440) != 0) {
      action = 2;
      begin_action();
      return;
    }
    const std::uint32_t r = runtime::rng_next() & 0x7FFFu;
    const std::int32_t hp = stats != nullptr ? stats->s32(kStatsHpNow) : 0;
    const std::int32_t max_hp = stats != nullptr ? stats->s32(kStatsHpMax) : 0;
    if (r <= 19999 && hp < max_hp / 2) {
      action = 3;
      begin_action();
      return;
    }
    EnemyUnit::choose_target();
  }

  // Slot 27: the animation three times; from frame 18 of the first play one spark at the target.
  void attack_2() override {
    loop_limit = 3;
    anim = 5;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (action_counter_b != 0 || battle_paused() || signed_frame(*this) < 18) return;
    action_counter_b = 1;
    if (target == nullptr) return;
    Shot* shot = shot_spawn_51(lover_spark_step);
    if (shot == nullptr) return;
    shot->x = target->x;
    shot->y = target->y;
    shot->z = target->z;
    shot->position_w = target->position_w;
    shot->owner = this;
    play_battle_se(38, shot);
    share_sprite_set(shot);
  }

  // Slot 28: rising sparkles from frame 9; a quarter of its max HP back when the animation ends.
  void attack_3() override {
    anim = 6;
    if (draw(hit_stop) == -1) {
      const std::int32_t max_hp = stats != nullptr ? stats->s32(kStatsHpMax) : 0;
      const std::int32_t v = max_hp / -4;
      show_popup(v, -8192, 0);
      change_hp(v);
      play_battle_se(19, this);
      enemy_go_idle(*this);
      return;
    }
    if (action_counter_b != 0 || battle_paused() || signed_frame(*this) < 9) return;
    for (int i = 0; i < 3; ++i) {
      Sprite* s = sprite_spawn(8, 0, this, nullptr);
      if (s == nullptr) continue;
      Vec4 p{};
      random_point_in_circle(p, position_w_of(*this), 64);
      Sprite::set_position_v(s, p);
      Sprite::set_fade(s, 128, -4, 12);
      s->depth_bias = 1;
      s->accel[1] = -2048;
    }
  }
};

// ---- EnemyBrisa ----

constexpr int kBrisaMpType = 150;
constexpr int kBrisaFanAbove = 148;

class EnemyBrisa final : public EnemyUnit {
 public:
  EnemyBrisa() {
    hit_se[0] = 76;
    hit_se[1] = 78;
  }

  // Slot 25: one move with its base animation table, three once a zerith has switched it.
  void choose_target() override {
    if (monster_type(*this) == kBrisaMpType) mp_damage = 1;
    if (!switched_table()) {
      try_attack(300, 24000, 1, 320);
      return;
    }
    if (try_attack(240, 8192, 2, 240) != 0) return;
    if (try_attack(500, 8192, 3, 640) != 0) return;
    try_attack(300, 24000, 1, 320);
  }

  // Slot 26: the straight shot from frame 1, a fan of seven for types above 148.
  void attack() override {
    anim = 4;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused() || action_counter_b != 0 || signed_frame(*this) == 0) return;
    const int n = monster_type(*this) > kBrisaFanAbove ? 7 : 1;
    play_battle_se(31, this);
    fire_straight(0);
    action_counter_b = 1;
    for (int i = 1; i < n; ++i) fire_straight(random_between(-796, 796));
  }

  // Slot 27: the claw, with a sparkle ring at each point hit.
  void attack_2() override {
    anim = 6;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused()) return;
    const ContactBlow blow = enemy_contact_blow(*this);
    for (std::int32_t i = 0; i < blow.count; ++i) {
      const Vec4& p = blow.points[static_cast<std::size_t>(i)];
      spawn_sprite_22({p[0], p[1], p[2]}, 6);
    }
  }

  // Slot 28: three shots 30 degrees apart from frame 1.
  void attack_3() override {
    anim = 5;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused() || action_counter_b != 0 || signed_frame(*this) == 0) return;
    play_battle_se(31, this);
    play_battle_se(52, this);
    AttackShotParams& p = shot_params_reset(8);
    for (const std::int32_t angle : {-341, 0, 341}) {
      p.speed = 24;
      p.flags = static_cast<std::int32_t>(kAttackUsual);
      p.trail_sprite = 12;
      p.effect_kind = 1;
      p.effect_table = 2;
      p.effect_colour = 0;
      p.effect_size = 1;
      p.hit_sprite_count = 6;
      p.hit_sprite_spread = 1;
      p.hit_sprite_owner = 3;
      p.hit_sprite_scale = 8192;
      p.angle = angle;
      p.sound = 80;
      p.life = 40;
      p.power = 256;
      p.hit_sprite = 2;
      p.target = target;
      shot_spawn_attack(this, Vec4{x_ahead(runtime::Whole{64}).raw, wrap_sub(y, 88 * kFx12One), z, 0}, p, this);
    }
    action_counter_b = 1;
  }

 private:
  // Its animation table no longer starts at the animation block it was given (a zerith merged into it).
  bool switched_table() const {
    if (sprite_set == nullptr || own_sprite_data[0] == nullptr) return false;
    return sprite_set->animations.data() != own_sprite_data[0];
  }

  void fire_straight(std::int32_t angle) {
    AttackShotParams& p = shot_params_reset(7);
    p.trail_colour = 0xC08080;
    p.life = 40;
    p.flags = static_cast<std::int32_t>(kAttackUsual);
    p.target = target;
    p.angle = angle;
    p.speed = 24;
    if (Shot* s =
            shot_spawn_attack(this, Vec4{x_ahead(runtime::Whole{64}).raw, wrap_sub(y, 80 * kFx12One), z, 0}, p, this)) {
      s->half_width = 16;
      s->height = 8;
    }
  }
};

}  // namespace

std::unique_ptr<EnemyUnit> create_enemy_vethrix() { return std::make_unique<EnemyVethrix>(); }
std::unique_ptr<EnemyUnit> create_enemy_guardbox() { return std::make_unique<EnemyGuardbox>(); }
std::unique_ptr<EnemyUnit> create_enemy_lover() { return std::make_unique<EnemyLover>(); }
std::unique_ptr<EnemyUnit> create_enemy_brisa() { return std::make_unique<EnemyBrisa>(); }

}  // namespace kv::game::battle
