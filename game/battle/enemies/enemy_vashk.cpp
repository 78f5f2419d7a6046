// Enemy kinds: the hovering flier that swoops, grabs and drains. While idle the Vashk hovers at its home
// height; from there it swoops at a party member, holds it, drains up to an eighth of its HP and MP, throws it
// off and flies back up. A light hit may knock it out of the air; once grounded it lies until its knock-back
// ends, then dashes at an attacker that is near or climbs back to its home height. It also fires a shot.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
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

constexpr std::size_t kStatsMpMaxAt = 34;
constexpr std::size_t kStatsMpAt = 36;
// Farther than this (about 400 units) from its last attacker, a grounded Vashk climbs instead of dashing.
constexpr std::int32_t kCounterDashReach = 0x18FFFF;
constexpr int kFastShotType = 162;

// The point 4 x (top) or 2 x (centre) the unit's body height above its position.
Vec4 above(const Unit& u, std::int32_t k) { return {u.x, wrap_sub(u.y, wrap_mul(u.height, k * kFx12One)), u.z, 0}; }

class EnemyVashk final : public EnemyUnit {
 public:
  EnemyVashk() { hover_amp = 8; }

  // Slot 5: a light hit knocks it out of the air in 12000 of 32768 cases; no draw for other reactions.
  void pre_action_hook() override {
    if (pending_knockback != 1) return;
    if ((runtime::rng_next() & 0x7FFFu) < 12000) {
      ground_state = 1;
      hovering = 0;
    }
  }

  // Slot 31: idle, it keeps floating at its home height with the bob.
  std::int32_t frame_hook() override {
    if (state == kEnemyIdle) {
      hovering = 1;
      hover_amp = 8;
      ground_state = 0;
    }
    return 0;
  }

  // Slot 23: knocked back in the air as usual; on the ground it lies until the knock-back ends, then dashes
  // at an attacker within reach or climbs back up.
  void hit_reaction() override {
    if (hovering != 0) {
      anim = static_cast<std::uint16_t>(anim + state - 3);
    } else {
      anim = 13;
    }
    if (battle_paused() || !knockback_step()) {
      draw();
      return;
    }
    if (hovering != 0) {
      state = kEnemyIdle;
      draw();
      return;
    }
    if (y < floor_below().raw && ground_state != 2) {
      draw();  // still falling
      return;
    }
    state = kEnemyIdle;
    const Unit* attacker = last_attacker;
    if (attacker == nullptr || unit_is_out(attacker) ||
        point_distance(long_of(*attacker), long_of(*this)).raw > kCounterDashReach) {
      play_battle_se(30, this);
      hovering = 1;
      ground_state = 0;
      action = 3;
    } else {
      play_battle_se(52, this);
      action = 4;
      velocity[0] = x < attacker->x ? 0x18000 : -0x18000;
      facing[0] = velocity[0];
      velocity[1] = 0;
      velocity[2] = 0;
    }
    begin_action();
    state_timer = 0;
  }

  // Slot 25: only from its exact home height does it try the swoop.
  void choose_target() override {
    if (y == hover_height && try_attack(400, 6144, 2, 0) != 0) {
      show_battle_message(10006);
      return;
    }
    EnemyUnit::choose_target();
  }

  // Slot 26: one shot after frame 2 (twice as fast for type 162).
  void attack() override {
    anim = 4;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused() || action_counter_b != 0 || signed_frame(*this) <= 2) return;
    play_battle_se(33, this);
    play_battle_se(52, this);
    AttackShotParams& p = shot_params_reset(6);
    p.trail_colour = 0x408080;
    p.life = 56;
    p.hit_sprite = 13;
    p.flags = static_cast<std::int32_t>(kAttackUsual);
    p.speed = monster_type(*this) == kFastShotType ? 64 : 32;
    p.target = target;
    if (Shot* s = shot_spawn_attack(this, Vec4{x_ahead(runtime::Whole{64}).raw, wrap_sub(y, 128 * kFx12One), z, 0}, p,
                                    this)) {
      s->half_width = 24;
      s->height = 16;
    }
    action_counter_b = 1;
  }

  // Slot 27: swoop (phase 0), hold and drain (phase 1), fly off (phase 2); counter A is the phase.
  void attack_2() override {
    loop_limit = 0;
    hover_amp = 0;
    anim = state_timer != 0 ? 7 : 5;
    if (draw(hit_stop) == -1 || target == nullptr || unit_is_out(target)) {
      enemy_go_idle(*this);
      return;
    }
    velocity[2] = 0;
    if (battle_paused()) return;
    switch (state_timer) {
      case 0:
        reach();
        return;
      case 1:
        hold_and_drain();
        return;
      default:
        if (test_velocity_move(velocity, kMoveAll) != stage_wall()) move_by(velocity);
        velocity[1] = wrap_add(velocity[1], wrap_mul(kFx12One, battle_ticks()));
        if (velocity[1] >= 0) enemy_go_idle(*this);
        return;
    }
  }

  // Slot 28: gets up (animation 14, phase 0), then climbs to its home height (phase 1).
  void attack_3() override {
    hover_amp = 0;
    anim = state_timer != 0 ? 11 : 14;
    loop_limit = state_timer == 0 ? 1 : 0;
    const std::int32_t r = draw();
    if (state_timer == 0) {
      if (r != -1) return;
      reset_animation();
      state_timer = 1;
      anim = 11;
      loop_limit = 0;
      draw();
    }
    if (battle_paused()) return;
    const std::int32_t step = wrap_mul(battle_ticks(), speed) / 2;
    bool arrived = false;
    if (y >= hover_height) {
      y = wrap_sub(y, step);
      arrived = y < hover_height;
    } else {
      y = wrap_add(y, step);
      arrived = hover_height < y;
    }
    if (!arrived) return;
    y = hover_height;
    enemy_go_idle(*this);
  }

  // Slot 29: the counter-dash with an afterimage, braking to a stop, then the climb without the get-up.
  void attack_4() override {
    loop_limit = 0;
    anim = 8;
    keep_unit_afterimage(*this, 4, 0x802000);
    if (play_action_to_end() != 0) drop_unit_afterimage(*this);
    if (battle_paused()) return;
    for (int i = 0; i < 4; ++i) spawn_scatter_sprite(long_of(*this), 2);
    if (test_velocity_move(velocity, kMoveAll) == nullptr) move_by(velocity);
    const std::int32_t brake = wrap_mul(2048, battle_ticks());
    if (velocity[0] > 0) {
      velocity[0] = wrap_sub(velocity[0], brake);
      if (velocity[0] > 0) return;
    } else if (velocity[0] < 0) {
      velocity[0] = wrap_add(velocity[0], brake);
      if (velocity[0] < 0) return;
    }
    drop_unit_afterimage(*this);
    hovering = 1;
    ground_state = 0;
    action = 3;
    begin_action();
    state_timer = 1;
  }

 private:

  // Phase 0: 4 units a tick toward the target (and up to its top); a touch grabs it, 25 ticks without one end
  // the swoop.
  void reach() {
    velocity[1] = wrap_sub(target->y, wrap_mul(target->height, 4 * kFx12One)) < y ? -0x4000 : 0;
    velocity[0] = target->x > x ? 0x4000 : -0x4000;
    if (test_velocity_move(velocity, kMoveAll) != stage_wall()) move_by(velocity);
    std::array<Unit*, 8> touched{};
    std::array<Vec4, 8> points{};
    if (overlap_units(touched.data(), points.data(), 1) > 0) {
      state_timer = 1;
      reset_animation();
      action_counter_b = 0;
      action_counter_c = 0;
      x = target->x;
      return;
    }
    action_counter_b = wrap_add(action_counter_b, battle_ticks());
    if (action_counter_b > 24) enemy_go_idle(*this);
  }

  // Phase 1: holds the target 30 ticks, then drains it, throws it off and starts flying off.
  void hold_and_drain() {
    Unit& t = *target;
    t.cooldown = 12;
    action_counter_b = wrap_add(action_counter_b, battle_ticks());
    if (action_counter_b <= 30) return;
    velocity[1] = -0x10000;
    state_timer = 2;
    velocity[0] = facing[0] < 0 ? 0x9000 : -0x9000;
    battle_se_ramp_down(play_battle_se(51, this), 60);

    std::int32_t h = 0;
    std::int32_t m = 0;
    if (t.stats != nullptr) {
      h = std::min(t.stats->s32(kStatsHpNow), t.stats->s32(kStatsHpMax) / 8);
      m = std::min<std::int32_t>(t.stats->s16(kStatsMpAt), t.stats->s16(kStatsMpMaxAt) / 8);
    }
    show_popup(-h, -8192, 0);
    change_hp(-h);
    show_popup(-m, 8192, 1);
    change_mp(-m);
    t.show_popup(h, -8192, 0);
    t.change_hp(h);
    t.show_popup(m, 8192, 1);
    t.change_mp(m);

    t.pending_knockback = 1;
    t.push = {facing[0] < 0 ? -0x8000 : 0x8000, 0, 0, 0};
    if (Shot* ring = shot_spawn_17(above(t, 4), 20, 240, -64, 16, 90, 8, 4, 64, 0)) ring->velocity[0] = 22;
    const Vec4 centre = above(t, 2);
    const Vec4 top = above(t, 4);
    for (int i = 0; i < 18; ++i) {
      Vec4 end{};
      kv::game::battle::random_point_near(end, top, runtime::Whole{600});  // not Unit::random_point_near
      shot_spawn_50(centre, end, 9, 280, 20, 0x8000, 1024, 0);
    }
  }
};

}  // namespace

std::unique_ptr<EnemyUnit> create_enemy_vashk() { return std::make_unique<EnemyVashk>(); }

}  // namespace kv::game::battle
