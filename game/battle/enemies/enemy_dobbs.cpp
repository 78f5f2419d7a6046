// Enemy kinds: three lesser kinds with their own attacks. The dobbs hovers, marks each unit its four-play flurry
// hits and hops at its target; the ogre's second move hits twice as hard; the snowman knocks units up and away
// at alternating angles and throws a snowball.
#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// The shape the three kinds share: an action ends by returning to idle.
class LesserEnemy : public EnemyUnit {
 protected:
  // Draws with the animation hold; true (after the action ended) when the animation has played out.
  bool draw_or_end() {
    if (draw(hit_stop) != -1) return false;
    enemy_go_idle(*this);
    return true;
  }
};

// ---- EnemyDobbs ----

class EnemyDobbs final : public LesserEnemy {
 public:
  EnemyDobbs() {
    hover_amp = 8;
    hit_se[0] = 75;
    hit_se[1] = 73;
  }

  void choose_target() override {
    if (try_attack(512, 8192, 2, 512) == 0) EnemyUnit::choose_target();
  }

  // The flurry: four plays of the strike; every unit a landed hit reaches gets a mark that follows it.
  void attack() override {
    loop_limit = 4;
    anim = 4;
    if (draw_or_end() || battle_paused()) return;
    std::array<Unit*, 8> targets{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(targets.data(), points.data(), 1);
    if (n <= 0 || hit_landed != 0) return;
    if (!apply_damage(this, n, targets.data(), points.data(), 256, kPushAwayFromAttacker, 0)) return;
    for (std::int32_t i = 0; i < n; ++i) {
      Unit* u = targets[static_cast<std::size_t>(i)];
      if (u == nullptr) continue;
      Sprite* s = take_unit_effect(this, 7, 8);
      if (s == nullptr) continue;
      Sprite::set_data_target(s, u, runtime::Fx12{0}, -runtime::from_whole(runtime::Whole{2 * u->height}),
                              runtime::Fx12{0});
      s->depth_bias = static_cast<std::int8_t>(254);
    }
  }

  // The hop: a rise of 17 ticks, then a lunge at the target's feet until the 25th tick or a landed hit.
  void attack_2() override {
    loop_limit = 0;
    anim = 5;
    bool ended = false;
    {
      DoubledAttack doubled(*this);
      play_action_to_end();
    }
    if (hit_landed != 0) {
      enemy_go_idle(*this);
      ended = true;
    }
    if (battle_paused()) return;
    action_counter_b = wrap_add(action_counter_b, battle_globals().ticks);
    if (state_timer == 0) {
      velocity = {wrap_sub(x_ahead(runtime::Whole{1}).raw, x), -16384, 0};
      move_by(velocity);
      if (action_counter_b >= 17) {
        state_timer = 1;
        action_counter_b = 0;
        if (target != nullptr) {
          Vec4 v{};
          step_toward(v, position_of(*this), position_of(*target), runtime::Whole{24});
          velocity = {v[0], v[1], v[2]};
        }
      }
      return;
    }
    move_by(velocity);
    if (action_counter_b > 24 && !ended) enemy_go_idle(*this);
  }
};

// ---- EnemyOgre ----

class EnemyOgre final : public LesserEnemy {
 public:
  void choose_target() override {
    if (try_attack(240, 0x4000, 2, 120) == 0) EnemyUnit::choose_target();
  }

  void attack_2() override {
    anim = 5;
    DoubledAttack doubled(*this);
    play_action_to_end();
  }
};

// ---- EnemySnowman ----

class EnemySnowman final : public LesserEnemy {
 public:
  void choose_target() override {
    if (try_attack(512, 8192, 3, 512) == 0 && try_attack(256, 8192, 2, 96) == 0) EnemyUnit::choose_target();
  }

  // The shove: the knock-back angle swaps between up-and-back and low-and-forward with every frame.
  void attack_2() override {
    anim = 5;
    if (draw_or_end() || battle_paused()) return;
    std::array<Unit*, 8> targets{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(targets.data(), points.data(), 1);
    if (n <= 0 || hit_landed != 0) return;
    const bool even = (signed_frame(*this) & 1) == 0;
    const bool left = facing[0] < 0;
    const std::int32_t angle = (left == even) ? 2389 : -341;
    apply_damage(this, n, targets.data(), points.data(), 256, angle, 0);
  }

  // The snowball, once per action from frame 3.
  void attack_3() override {
    anim = 6;
    if (draw_or_end() || battle_paused() || action_counter_b != 0 || signed_frame(*this) < 3) return;
    play_battle_se(31, this);
    AttackShotParams& p = shot_params_reset(7);
    p.speed = 24;
    p.life = 48;
    p.flags = 0x100006;
    p.target = target;
    shot_spawn_attack(this, {x_ahead(runtime::Whole{9}).raw, wrap_sub(y, 192 * kFx12One), z, 0}, p, this);
    action_counter_b = 1;
  }
};

}  // namespace

std::unique_ptr<EnemyUnit> create_enemy_dobbs() { return std::make_unique<EnemyDobbs>(); }
std::unique_ptr<EnemyUnit> create_enemy_ogre() { return std::make_unique<EnemyOgre>(); }
std::unique_ptr<EnemyUnit> create_enemy_snowman() { return std::make_unique<EnemySnowman>(); }

}  // namespace kv::game::battle
