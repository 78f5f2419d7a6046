// Enemy kinds: the two bosses with charge and teleport. The zelphine winds up and rushes straight at its
// target, hitting whatever it runs into once per contact, and kicks up dust while it walks; the ondrake fires
// an aimed shot, strikes twice in one swing and teleports by fading out and back in at a free place.
#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// A fading sprite of `kind` owned by the unit at the point, growing by `growth` per tick.
Sprite* fading_sprite(const Unit* owner, std::int32_t kind, const Vec4& at, std::int32_t step, std::int32_t delay,
                      std::int32_t growth) {
  Sprite* s = sprite_spawn_simple(owner, kind);
  if (s == nullptr) return nullptr;
  Sprite::set_position_v(s, at);
  Sprite::set_fade(s, 128, step, delay);
  s->scale_speed = {growth, growth};
  return s;
}

// ---- EnemyZelphine ----

class EnemyZelphine final : public EnemyUnit {
 public:
  EnemyZelphine() {
    shadow_scale = 512;
    hit_se[0] = 76;
    hit_se[1] = 77;
  }

  void choose_target() override {
    if (try_attack(1000, 12000, 2, 768) != 0) {
      state_timer = 0;
      action_counter_b = 0;
      action_counter_c = 0;
      action_counter_d = 0;
      show_battle_message(10000);
      return;
    }
    EnemyUnit::choose_target();
    if (state == kEnemyWalk && action == 1 && (runtime::rng_next() & 0x6000u) == 0) {
      action = 3;
      keep_distance = 32;
      return;
    }
    keep_distance = 2;
  }

  // Dust under its feet on every walking frame spent at animation frame 3.
  std::int32_t frame_hook() override {
    if (state != kEnemyWalk || battle_paused() || signed_frame(*this) != 3 || unit_cannot_act(this)) return 0;
    const std::int32_t n = random_between(1, 3);
    for (std::int32_t i = 0; i < n; ++i) {
      Sprite* s = sprite_spawn_simple(this, 8);
      if (s == nullptr) continue;
      const auto a = static_cast<std::int32_t>(runtime::rng_below(4096));
      Sprite::set_position(s, runtime::Fx12{wrap_add(x, battle_cos(a) * 32)}, floor_below(),
                           runtime::Fx12{wrap_add(z, battle_sin(a) * 32)});
      s->velocity[0] = battle_cos(a) * 8;
      s->velocity[2] = battle_sin(a) * 8;
      Sprite::set_fade(s, 128, -4, 30);
      s->scale_speed = {128, 128};
    }
    return 0;
  }

  // The charge: a wind-up with rays at its head, then a straight rush that ends at the stage edge, on the
  // floor, or when its distance budget is spent.
  void attack_2() override {
    loop_limit = 0;
    anim = 5;
    const Vec4 head{x_ahead(runtime::Whole{112}).raw, wrap_sub(y, 312 * kFx12One), z, 0};
    if (!battle_paused() && charge_step(head)) return;
    draw(hit_stop);
    if (battle_paused()) return;
    DoubledAttack doubled(*this);
    std::array<Unit*, 8> targets{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(targets.data(), points.data(), 1);
    if (n <= 0) {
      last_hit = nullptr;
      action_counter_c = 0;
      return;
    }
    if (targets[0] == last_hit && action_counter_c != 0) return;
    last_hit = targets[0];
    action_counter_c = 1;
    apply_damage(this, 1, targets.data(), points.data(), 256, kPushAwayFromAttacker, 0);
    fading_sprite(this, 9, points[0], -4, 10, 0);
  }

  void attack_3() override {
    anim = 6;
    DoubledAttack doubled(*this);
    play_action_to_end();
  }

  void death_fade() override {
    if (state_timer == 0) {
      const Vec4 floor{x, floor_below().raw, z, 0};
      shot_spawn_17(floor, 16, 128, 192, 32, 80, 7, 0, 48, 0);
      shot_spawn_17(floor, 16, 64, 128, 24, 95, 9, 0, 32, 0);
      particle_spawn_3({x, wrap_sub(y, wrap_mul(height, 2 * kFx12One)), z, 0}, 16, 128, 48, 60, 0xff0000, 0xff00, 64,
                       0);
      for (int i = 0; i < 48; ++i) {
        const std::int32_t dx = random_between(-1024, 1024);
        const std::int32_t dy = random_between(-192, 192);
        const std::int32_t dz = random_between(-1024, 1024);
        const Vec4 to{wrap_add(floor[0], dx * kFx12One), wrap_add(floor[1], dy * kFx12One),
                      wrap_add(floor[2], dz * kFx12One), 0};
        particle_spawn_1(floor, to, 0, 0xff4060, 140, 81920, 0);
      }
      state_timer = 1;
    }
    EnemyUnit::death_fade();
  }

  Unit* last_hit = nullptr;  // the unit the charge hit last; valid while counter C is 1

 private:
  // The unpaused part of a charge frame; true when the charge ended in it.
  bool charge_step(const Vec4& head) {
    if (state_timer == 0) {
      state_timer = 1;
      fading_sprite(this, 13, head, -4, 20, 256);
      const std::int32_t h = play_battle_se(68, this);
      battle_se_ramp_up(h, 60);
      battle_se_fade(h, 60, 0);
    }
    if (signed_frame(*this) <= 1) {
      const auto elevation = static_cast<std::int32_t>(runtime::rng_below(4096));
      const std::int32_t azimuth = random_between(-1024, 1024);
      particle_spawn_4(head, elevation, azimuth, 960, 22, -22, 0x1080ff, 0);
    }
    if (action_counter_b == 0 && signed_frame(*this) > 2 && target != nullptr) {
      action_counter_b = 1;
      Vec4 d{};
      direction_unit(d, position_of(*this), position_of(*target));
      const std::int64_t twice = 2 * std::int64_t{speed};
      for (int i = 0; i < 3; ++i) velocity[i] = static_cast<std::int32_t>(d[i] * twice / 4096);
      action_counter_d = wrap_add(point_distance(long_of(*target), long_of(*this)).raw, 786432);
      shot_spawn_17({x, floor_below().raw, z, 0}, 12, 64, 192, 32, 60, 0, 1, 48, 0);
      play_battle_se(33, this);
    }
    if (action_counter_b != 1) return false;
    const std::int32_t step = point_distance({0, 0, 0}, {velocity[0], velocity[1], velocity[2]}).raw;
    action_counter_d = wrap_sub(action_counter_d, wrap_mul(step, 2));
    if (test_velocity_move(velocity, kMoveAll) == stage_wall() || action_counter_d < 0) {
      enemy_go_idle(*this);
      return true;
    }
    move_by(velocity);
    const std::int32_t floor_y = floor_below().raw;
    const Vec4 feet{x, floor_y, z, 0};
    fading_sprite(this, 8, feet, -4, 20, 256);
    fading_sprite(this, 12, feet, -2, 0, 0);
    if (y > floor_y) {
      y = floor_y;
      enemy_go_idle(*this);
      return true;
    }
    return false;
  }
};

// ---- EnemyOndrake ----

class EnemyOndrake final : public EnemyUnit {
 public:
  void choose_target() override {
    if ((runtime::rng_next() & 0x7000u) == 0) {
      const std::int32_t i = nearest_party_unit();
      Unit* p = i < 0 ? nullptr : battle_globals().party_units[static_cast<std::size_t>(i & 3)];
      if (p != nullptr && point_distance(long_of(*this), long_of(*p)).raw <= 4095999) {
        play_battle_se(33, this);
        action = 3;
        begin_action();
        return;
      }
    }
    if (try_attack(800, 8192, 2, 640) == 0) EnemyUnit::choose_target();
  }

  // A swing that may land a second hit once it is past frame 2.
  void attack() override {
    anim = 4;
    play_action_to_end();
    if (state != kEnemyAttack1 || action_counter_b != 0 || signed_frame(*this) <= 2) return;
    hit_landed = 0;
    action_counter_b = 1;
  }

  // An aimed shot from frame 4.
  void attack_2() override {
    anim = 5;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused() || action_counter_b != 0 || signed_frame(*this) < 4) return;
    play_battle_se(31, this);
    AttackShotParams& p = shot_params_reset(8);
    p.speed = 30;
    p.life = 30;
    p.flags = 0x100006;
    p.target = target;
    shot_spawn_attack(this, {x_ahead(runtime::Whole{32}).raw, wrap_sub(y, 100 * kFx12One), z, 0}, p, this);
    action_counter_b = 1;
  }

  // The teleport: wind-up, fade out, a new free place, fade in, the closing pose.
  void attack_3() override {
    switch (action_counter_b) {
      case 0:
        anim = 6;
        if (draw(hit_stop) != -1) return;
        loop_limit = 0;
        state_timer = 128;
        action_counter_b = 1;
        draw(hit_stop);
        for (int i = 0; i < 32; ++i) {
          Vec4 motion{};
          battle::random_point_near(motion, {0, 0, 0, 0}, runtime::Whole{8});
          particle_spawn_2({x, wrap_sub(y, wrap_mul(height, 4 * kFx12One)), z, 0}, motion, 0x204020, 0xd0ffd0, 48, 90);
        }
        play_battle_se(41, this);
        return;
      case 1:
        grey(state_timer);
        draw(hit_stop);
        if (battle_paused()) return;
        if (wrap_sub(state_timer, 4 * battle_ticks()) < 0) {
          state_timer = 0;
          action_counter_b = 2;
          reset_animation();
          move_to_free_place();
        } else {
          state_timer = wrap_sub(state_timer, 4 * battle_ticks());
        }
        return;
      case 2:
        grey(state_timer);
        anim = 7;
        draw(AnimHold{1});
        if (battle_paused()) return;
        state_timer = wrap_add(state_timer, 4 * battle_ticks());
        if (state_timer >= 128) {
          action_counter_b = 3;
          tint_kind = 0;
          tint = {128, 128, 128};
        }
        return;
      default:
        loop_limit = 1;
        if (draw(hit_stop) == -1) enemy_go_idle(*this);
        return;
    }
  }

 private:
  void grey(std::int32_t level) {
    tint_kind = 2;
    const auto v = static_cast<std::uint8_t>(level);
    tint = {v, v, v};
  }
  // Random places inside the stage area until one is clear; after 200 it stays at the last one tried.
  void move_to_free_place() {
    const auto& area = stage_globals().area;
    for (int i = 0; i < 200; ++i) {
      x = random_between(area[kAreaXMin], area[kAreaXMax]);
      z = random_between(area[kAreaZMin], area[kAreaZMax]);
      y = floor_below().raw;
      if (test_move({0, 0, 0}, kMoveAll) == nullptr) return;
    }
  }
};

}  // namespace

std::unique_ptr<EnemyUnit> create_enemy_zelphine() { return std::make_unique<EnemyZelphine>(); }
std::unique_ptr<EnemyUnit> create_enemy_ondrake() { return std::make_unique<EnemyOndrake>(); }

}  // namespace kv::game::battle
