// Enemy kinds: three lesser kinds of code slot 0 with their own attacks. The Hounddog leaps at its target (a
// bite leap and a pounce) and fires a shot; monster type 147 chains bite, pounce and shot and trails an
// afterimage. The Salamander breathes a stream of flame shots whose element follows its monster type. The
// Kitty hovers and attacks with a double-hit swipe, a hop-and-dash with doubled attack and a straight dash.
// Each keeps its state in the action counters and ends its actions through begin_action.
#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr int kHounddogChainType = 147;

// A speed along the unit's facing.
std::int32_t forward(const BObj& o, std::int32_t v) { return o.facing[0] < 0 ? -v : v; }

// The shape the three kinds share: going idle and the base contact hits against the party.
class SlotZeroEnemy : public EnemyUnit {
 protected:
  // The contact test: the attacking boxes against the party, power 256, pushed away from this enemy.
  void contact_hits() {
    std::array<Unit*, 8> targets{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(targets.data(), points.data(), 1);
    if (n > 0 && hit_landed == 0) {
      apply_damage(this, n, targets.data(), points.data(), 256, kPushAwayFromAttacker, 0);
    }
  }
  // Sets the velocity and moves by it (no collision test).
  void move_with(std::int32_t vx, std::int32_t vy, std::int32_t vz) {
    velocity = {vx, vy, vz};
    move_by(velocity);
  }
};

// ---- EnemyHounddog ----

class EnemyHounddog final : public SlotZeroEnemy {
 public:
  void choose_target() override {
    const int type = monster_type(*this);
    if (try_attack(1000, 8192, 4, 512) != 0) return;
    if (type >= 48 && try_attack(500, 6144, 2, 256) != 0) return;
    if (type == 49 && try_attack(600, 8192, 3, 256) != 0) return;
    EnemyUnit::choose_target();
  }

  // Bite leap: the contact test while it flies; type 147 pounces next when the bite landed.
  void attack_2() override {
    const bool chain = monster_type(*this) == kHounddogChainType;
    loop_limit = 0;
    anim = 5;
    if (chain) keep_unit_afterimage(*this, 4, 0x208060);
    if (!leap_step()) {
      if (!battle_paused()) contact_hits();
      return;
    }
    if (chain) {
      action = hit_landed != 0 ? 3 : 0;
      begin_action();
      return;
    }
    enemy_go_idle(*this);
    if (!battle_paused()) contact_hits();
  }

  // Pounce: hits on the even frames of its animation, then hangs at its height once it has hit.
  void attack_3() override {
    anim = 6;
    if (action_counter_b == 1) velocity[1] = 0;
    if (leap_step()) {
      action = monster_type(*this) == kHounddogChainType ? 4 : 0;
      begin_action();
      return;
    }
    if (battle_paused()) return;
    if ((signed_frame(*this) & 1) != 0) {
      hit_landed = 0;
      return;
    }
    std::array<Unit*, 8> targets{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(targets.data(), points.data(), 1);
    if (n <= 0 || hit_landed != 0) return;
    action_counter_b = 1;
    for (std::int32_t i = 0; i < n; ++i) targets[static_cast<std::size_t>(i)]->cooldown = 8;
    apply_damage(this, n, targets.data(), points.data(), 256, kPushAwayFromAttacker, 0);
    velocity[0] = 0;
    velocity[2] = 0;
  }

  // Shot: one attack shot from frame 1 on.
  void attack_4() override {
    anim = 7;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused() || signed_frame(*this) < 1 || action_counter_b != 0) return;
    play_battle_se(31, this);
    AttackShotParams& p = shot_params_reset(8);
    p.speed = 36;
    p.life = 30;
    p.flags = static_cast<std::int32_t>(kAttackUsual);
    p.target = target;
    shot_spawn_attack(this, Vec4{x_ahead(runtime::Whole{64}).raw, wrap_sub(y, 60 * kFx12One), z, 0}, p, this);
    action_counter_b = 1;
  }

 private:
  // One frame of the leap shared by the bite and the pounce; true when the leap ended in it (the suspended
  // flag is then cleared, so a leap that bumped into something above falls through the common fall step).
  bool leap_step() {
    if (state_timer == 0) {
      state_timer = 1;
      velocity[1] = -0xE000;
      velocity[0] = forward(*this, 0xC000);
    }
    ground_state = 1;
    launched = 1;
    bool ended = false;
    if (!battle_paused()) {
      const std::array<std::int32_t, 3> across{velocity[0], 0, 0};
      if (test_velocity_move(across, kMoveAll) == nullptr) move_by(across);
      const std::array<std::int32_t, 3> up_down{0, velocity[1], 0};
      if (test_velocity_move(up_down, kMoveAll) != nullptr) {
        ended = true;
      } else {
        move_by(up_down);
        const std::int32_t floor = floor_below().raw;
        if (y > floor) {
          y = floor;
          ground_state = 0;
          ended = true;
        } else {
          velocity[1] = wrap_add(velocity[1], wrap_mul(battle_ticks(), kFx12One));
        }
      }
    }
    if (draw(hit_stop) == -1) ended = true;
    if (ended) launched = 0;
    return ended;
  }
};

// ---- EnemySalamander ----

class EnemySalamander final : public SlotZeroEnemy {
 public:
  void choose_target() override {
    if (try_attack(460, 11000, 2, 460) != 0) {
      action_counter_c = 0;
      return;
    }
    EnemyUnit::choose_target();
  }

  // Flame breath: one flame shot per two ticks from frame 10 on, for 100 ticks; the flame sound (counter C)
  // fades out every frame and is held quiet while the battle is paused.
  void attack_2() override {
    loop_limit = 0;
    anim = 5;
    draw(hit_stop);
    reset_texture_entry();
    if (!enemy_shot_stream(*this, 10, 100, [](EnemyUnit& u) { static_cast<EnemySalamander&>(u).flame_shot(); })) {
      return;
    }
    if (action_counter_c != 0) hold_action_sound(*this);
  }

 private:
  std::int16_t flame_element() const {
    switch (monster_type(*this)) {
      case 113:
      case 114:
      case 163:
        return 4;
      case 115:
      case 116:
        return 2;
      case 164:
      case 165:
        return 0x100;
      default:
        return 0;
    }
  }

  void flame_shot() {
    AttackShotParams& p = shot_params_reset(6);
    const Vec4 start{x_ahead(runtime::Whole{256}).raw, wrap_sub(y, 64 * kFx12One), z, 0};
    p.speed = 18;
    // The two draws in this order: the height spread, then the depth spread.
    const std::int32_t dy = random_between(-0x8000, 0x20000);
    const std::int32_t dz = random_between(-0x40000, 0x40000);
    p.aim = {x_ahead(runtime::Whole{560}).raw, wrap_add(start[1], dy), wrap_add(start[2], dz), 0};
    p.life = 54;
    p.flags = 6;
    p.pierce = 1;
    p.power = 256;
    p.hit_sprite = 2;
    p.hit_sprite_count = 6;
    p.hit_sprite_spread = 1;
    p.hit_sprite_owner = 3;
    p.hit_sprite_scale = 16384;
    p.attr = flame_element();
    p.target = nullptr;
    shot_spawn_attack(this, start, p, this);
  }
};

// ---- EnemyKitty ----

class EnemyKitty final : public SlotZeroEnemy {
 public:
  EnemyKitty() { hover_amp = 8; }

  void choose_target() override {
    if (try_attack(700, 8192, 3, 384) != 0) return;
    if (monster_type(*this) != 90 && try_attack(400, 8192, 2, 256) != 0) return;
    EnemyUnit::choose_target();
  }

  // Swipe: from frame 6 on the hit-done flag is cleared once, so a second hit may land.
  void attack() override {
    anim = 4;
    play_action_to_end();
    if (state != kEnemyAttack1) return;
    if (signed_frame(*this) >= 6 && action_counter_b == 0) {
      action_counter_b = 1;
      hit_landed = 0;
    }
  }

  // Hop and dash with the attack doubled: a hop of 8 ticks, a dash of 24; a landed hit ends it.
  void attack_2() override {
    loop_limit = 0;
    anim = 5;
    play_doubled();
    if (state != kEnemyAttack1 + 1) return;
    if (!battle_paused()) {
      action_counter_b = wrap_add(action_counter_b, battle_ticks());
      if (state_timer == 0) {
        move_with(forward(*this, 0x1000), -0x8000, 0);
        if (action_counter_b > 8) {
          state_timer = 1;
          action_counter_b = 0;
        }
      } else {
        move_with(forward(*this, 0x10000), kFx12One, 0);
        if (action_counter_b > 24) {
          enemy_go_idle(*this);
          return;
        }
      }
    }
    if (hit_landed != 0) enemy_go_idle(*this);
  }

  // Dash: 32 ticks straight ahead, ended at once by a landed hit.
  void attack_3() override {
    loop_limit = 0;
    anim = 6;
    play_action_to_end();
    if (state != kEnemyAttack1 + 2 || battle_paused()) return;
    move_with(forward(*this, 0x10000), 0, 0);
    action_counter_b = wrap_add(action_counter_b, battle_ticks());
    if (action_counter_b > 32 || hit_landed != 0) enemy_go_idle(*this);
  }

 private:
  // play_action_to_end with the attack in force doubled for the call.
  void play_doubled() {
    if (stats == nullptr) {
      play_action_to_end();
      return;
    }
    const std::int16_t attack_in_force = stats->s16(kStatsAttackNow);
    stats->set_s16(kStatsAttackNow, static_cast<std::int16_t>(wrap_mul(attack_in_force, 2)));
    play_action_to_end();
    stats->set_s16(kStatsAttackNow, attack_in_force);
  }
};

}  // namespace

std::unique_ptr<EnemyUnit> create_enemy_hounddog() { return std::make_unique<EnemyHounddog>(); }
std::unique_ptr<EnemyUnit> create_enemy_salamander() { return std::make_unique<EnemySalamander>(); }
std::unique_ptr<EnemyUnit> create_enemy_kitty() { return std::make_unique<EnemyKitty>(); }

}  // namespace kv::game::battle
