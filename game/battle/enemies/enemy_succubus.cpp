// Enemy kinds: three kinds of code slot 0. The Succubus fires a shot or rises into the air and dives at where
// its target will be, bouncing off. The Ghost touches, fires a burst of 16 shots, or fades out while a bolt
// strikes the top of its target, stays invisible for 60 ticks and fades back in. The Pellick tackles (and may
// chain into a strike), strikes, or raises a barrier that makes it invulnerable for 480 ticks, shown by a red
// ring; it bursts into shards when knocked out.
#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/thrown_shots.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "game/title/window.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::kFx12One;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::int32_t kDiveAimCeiling = -350 * kFx12One;  // a dive aims no higher than 350 units up
constexpr std::int16_t kBarrierTicks = 480;

// The top of a unit is 4 x its body height above its position, its centre 2 x its body height.
std::int32_t top_y(const Unit& u) { return wrap_sub(u.y, wrap_mul(u.height, 4 * kFx12One)); }

// The shape the three kinds share: going idle and the afterimage the unit keeps between actions.
class SlotZeroFlier : public EnemyUnit {
 protected:
};

// ---- EnemySuccubus ----

class EnemySuccubus final : public SlotZeroFlier {
 public:
  EnemySuccubus() {
    hit_se[0] = 76;
    hit_se[1] = 77;
  }

  void choose_target() override {
    if (try_attack(400, 8192, 2, 600) != 0 || try_attack(600, 12000, 3, 512) != 0) return;
    EnemyUnit::choose_target();
  }

  // Kind 2: the dive; counter A is the phase (0 rise, 1 dive, 2 fall back), counter B the rise clock.
  void attack_2() override {
    if (state_timer == 0) {
      rise();
    } else if (state_timer == 1) {
      dive();
    } else {
      fall_back();
    }
  }

  // Kind 3: one aimed shot from 32 ahead and 100 up.
  void attack_3() override {
    anim = 6;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused() || action_counter_b != 0) return;
    AttackShotParams& p = shot_params_reset(7);
    p.speed = 24;
    p.life = 30;
    p.flags = static_cast<std::int32_t>(kAttackUsual);
    p.hit_sprite = 9;
    p.target = target;
    shot_spawn_attack(this, {x_ahead(runtime::Whole{32}).raw, wrap_sub(y, 100 * kFx12One), z, 0}, p, this);
    action_counter_b = 1;
  }

 private:
  void rise() {
    ground_state = 1;
    launched = 1;
    anim = 6;
    draw(hit_stop);
    if (battle_paused()) return;
    velocity = {0, -16 * kFx12One, 0};
    loop_limit = 0;
    move_by(velocity);
    action_counter_b = wrap_add(action_counter_b, battle_ticks());
    if (action_counter_b <= 16) return;
    state_timer = 1;
    action_counter_b = 0;
    if (const Unit* t = target; t != nullptr) {
      // Where the target will be in 24 ticks, never higher than 350 units up.
      std::int32_t aim_y = wrap_add(centre_y(*t), wrap_mul(24, t->velocity[1]));
      if (aim_y < kDiveAimCeiling) aim_y = kDiveAimCeiling;
      const Vec4 aim{wrap_add(t->x, wrap_mul(24, t->velocity[0])), aim_y, wrap_add(t->z, wrap_mul(24, t->velocity[2])),
                     0};
      Vec4 dir{};
      direction_unit(dir, position_of(*this), aim);
      // The direction's fourth word has no place in the three-word velocity.
      velocity = {wrap_mul(32, dir[0]), wrap_mul(32, dir[1]), wrap_mul(32, dir[2])};
    } else {
      velocity[1] = 32 * kFx12One;
    }
    reset_animation();
  }

  // The dive ends in a bounce on the stage edge, the floor, the end of its animation or a hit.
  void dive() {
    bool bounce = false;
    if (!battle_paused()) {
      bounce = true;
      if (test_velocity_move(velocity, kMoveAll) != stage_wall()) {
        move_by(velocity);
        bounce = false;
      }
    }
    loop_limit = 1;
    anim = 5;
    if (const std::int32_t f = floor_below().raw; f < y) {
      y = f;
      bounce = true;
    }
    const bool ended = draw(hit_stop) == -1;
    if (battle_paused()) {
      if (ended || bounce) bounce_off();
      return;
    }
    if (ended) bounce = true;
    if (enemy_contact_test(*this)) bounce = true;
    if (bounce) bounce_off();
  }

  void bounce_off() {
    state_timer = 2;
    velocity[1] = -16 * kFx12One;
    velocity[0] = facing[0] > 0 ? -8 * kFx12One : 8 * kFx12One;
    reset_animation();
    anim = 11;
    draw(hit_stop);
  }

  // Falls back under gravity until the floor; blocked by the stage edge, or by a unit below it, it ends at once
  // and the common fall step brings it down.
  void fall_back() {
    const Unit* in_way = test_velocity_move(velocity, kMoveAll);
    if (in_way != stage_wall() && (in_way == nullptr || velocity[1] <= 0)) {
      loop_limit = 0;
      velocity[1] = wrap_add(velocity[1], wrap_mul(kFx12One, battle_ticks()));
      draw(hit_stop);
      if (battle_paused()) return;
      move_by(velocity);
      if (y <= floor_below().raw) return;
      ground_state = 0;
    }
    action = 0;
    launched = 0;
    begin_action();
  }
};

// ---- EnemyGhost ----

class EnemyGhost final : public SlotZeroFlier {
 public:
  EnemyGhost() {
    hit_se[0] = 76;
    hit_se[1] = 78;
  }

  void choose_target() override {
    if (try_attack(600, 7000, 2, 400) != 0) return;
    if (try_attack(200, 8192, 3, 350) != 0) {
      action_counter_c = 0;
      return;
    }
    EnemyUnit::choose_target();
  }

  // Kind 1: the touch; a landed hit leaves an effect sprite at the position of the first unit hit.
  void attack() override {
    loop_limit = 1;
    anim = 4;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused()) return;
    const ContactBlow blow = enemy_contact_blow(*this);
    if (!blow.landed) return;
    Sprite* s = take_unit_effect(this, 7, 1);
    const Unit* first = blow.hits[0];
    Sprite::set_position(s, runtime::Fx12{first->x}, runtime::Fx12{first->y}, runtime::Fx12{first->z});
    if (s != nullptr) s->depth_bias = 2;
  }

  // Kind 2: once past frame 16, a burst of 16 shots spread up and down and aside.
  void attack_2() override {
    anim = 5;
    play_action_to_end();
    if (battle_paused() || action_counter_b != 0 || signed_frame(*this) <= 16) return;
    action_counter_b = 1;
    battle_se_ramp_up(play_battle_se(52, this), 36);
    for (int i = 0; i < 16; ++i) {
      AttackShotParams& p = shot_params_reset(11);
      const Vec4 start{x_ahead(runtime::Whole{16}).raw, wrap_sub(y, 160 * kFx12One), z, 0};
      p.speed = 16;
      const std::int32_t dy = random_between(-12 * kFx12One, 12 * kFx12One);
      const std::int32_t dz = random_between(-320 * kFx12One, 320 * kFx12One);
      p.aim = {x_ahead(runtime::Whole{384}).raw, wrap_add(start[1], dy), wrap_add(z, dz), 0};
      p.power = 256;
      p.hit_sprite = 13;
      p.life = 96;
      p.flags = 6;
      p.hit_sprite_count = 2;
      p.hit_sprite_spread = 1;
      p.hit_sprite_owner = 0;
      p.hit_sprite_scale = 4096;
      shot_spawn_attack(this, start, p, this);
    }
  }

  // Kind 3: the vanish; counter B is the phase (0 fade out, 1 invisible, 2 fade in), counter C the strike-done
  // mark, counter A the invisible clock.
  void attack_3() override {
    loop_limit = 1;
    anim = action_counter_b == 0 ? 7 : 8;
    if (action_counter_b == 1) {
      state_timer = wrap_add(state_timer, battle_ticks());
      if (state_timer >= 60) action_counter_b = 2;
      return;
    }
    if (draw(hit_stop) == -1) {
      action_counter_b = wrap_add(action_counter_b, 1);
      reset_animation();
      if (action_counter_b == 3) enemy_go_idle(*this);
      return;
    }
    if (action_counter_b != 0 || battle_paused() || action_counter_c != 0 || signed_frame(*this) < 5) return;
    action_counter_c = 1;
    battle_se_ramp_down(play_battle_se(52, this), 15);
    if (target == nullptr) return;
    Shot* strike = shot_spawn(kShotBlow);
    if (strike == nullptr) return;
    strike->x = target->x;
    strike->y = top_y(*target);
    strike->z = target->z;
    strike->owner = this;
    share_sprite_set(strike);
  }
};

// ---- EnemyPellick ----

class EnemyPellick final : public SlotZeroFlier {
 public:
  // The barrier ring: an upright red tube around it while it is invulnerable, fading over the last 32 ticks.
  std::int32_t frame_hook() override {
    const std::int32_t t = untouchable;
    if (t == 0) return 0;
    const std::int32_t k = t >= 33 ? 256 : 8 * t;
    const std::int32_t length = 5 * height;
    const std::int32_t radius = 5 * half_width;
    draw_effect_ring({x, wrap_sub(y, wrap_mul(length, kFx12One)), z, 0}, {0, 16, 0, 0}, scale_colour(0xFF4000, k),
                     scale_colour(0x600000, k), length, radius, radius, 12);
    return 0;
  }

  void choose_target() override {
    if (try_attack(600, 4096, 3, 96) != 0 && untouchable == 0) {
      show_battle_message(10013);
      play_battle_se(10, this);
      action = 3;
      begin_action();
      return;
    }
    // A barrier chosen while the last one is still up is replaced by this try.
    if (try_attack(300, 0x4000, 2, 96) == 0) EnemyUnit::choose_target();
  }

  // Kind 1: the strike with its afterimage, which a landed hit finishes.
  void attack() override {
    loop_limit = 1;
    anim = 4;
    keep_unit_afterimage(*this, 4, 96);
    if (play_action_to_end() != 0) drop_unit_afterimage(*this);
  }

  // Kind 2: the tackle; once it has hit, each frame has an even chance to chain into the strike.
  void attack_2() override {
    loop_limit = 1;
    anim = 5;
    keep_unit_afterimage(*this, 4, 96);
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      drop_unit_afterimage(*this);
      return;
    }
    if (!battle_paused()) {
      const ContactBlow blow = enemy_contact_blow(*this);
      if (blow.landed) {
        for (std::int32_t i = 0; i < blow.count; ++i) {
          Sprite* s = take_unit_effect(this, 8, 1);
          Sprite::set_position_v(s, blow.points[static_cast<std::size_t>(i)]);
        }
      }
    }
    if (hit_landed != 0 && (runtime::rng_next() & 0x4000u) == 0) {
      show_battle_message(10012);
      action = 1;
      begin_action();
    }
  }

  // Kind 3: the barrier.
  void attack_3() override {
    untouchable = kBarrierTicks;
    loop_limit = 3;
    anim = 6;
    play_action_to_end();
  }

  // Knocked out: 48 shards fly from its centre once, then the common fade.
  void death_fade() override {
    if (state_timer == 0) {
      const Vec4 c{x, centre_y(*this), z, 0};
      for (int i = 0; i < 48; ++i) {
        Vec4 end{};
        battle::random_point_near(end, c, runtime::Whole{1280});
        shot_spawn_50(c, end, 5, 320, 24, 40960, 1024, 0);
      }
      play_battle_se(33, this);
      play_battle_se(34, this);
      state_timer = 1;
    }
    EnemyUnit::death_fade();
  }
};

}  // namespace

std::unique_ptr<EnemyUnit> create_enemy_succubus() { return std::make_unique<EnemySuccubus>(); }
std::unique_ptr<EnemyUnit> create_enemy_ghost() { return std::make_unique<EnemyGhost>(); }
std::unique_ptr<EnemyUnit> create_enemy_pellick() { return std::make_unique<EnemyPellick>(); }

}  // namespace kv::game::battle
