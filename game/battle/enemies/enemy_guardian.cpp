// Enemy kinds: the code-slot A guardian in its three phases. It fights in melee and with bolts, fires twin orbs
// and changes its look below two thirds of its HP, transforms (invulnerable, then airborne) below one third,
// and from then on uses a spinning blade and a ring shot. Its look per phase is its base animation table moved
// by 27 or 54 entries. Every one-time effect of an action is guarded by action counter B.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <span>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_guardian.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::size_t kHpMaxAt = 24;
constexpr std::size_t kHpAt = 28;
constexpr std::int32_t kPhase1Table = 27;      // animation-table entries of the second look
constexpr std::int32_t kPhase2Table = 54;      // and of the third
constexpr std::uint8_t kBoxBitsAttack = 0x0C;  // box bits 2 and 3: the two attack boxes are live
constexpr std::uint32_t kRingOuter = 4128;
constexpr std::uint32_t kRingInner = 12543;
constexpr std::int32_t kRecoil = 0x6000;

// A random point on the sphere of radius r around the centre (the free function, which Unit's member hides).
Vec4 point_near(const Vec4& centre, runtime::Whole r) {
  Vec4 p{};
  kv::game::battle::random_point_near(p, centre, r);
  return p;
}
bool faces_left(const BObj& o) { return o.facing[0] < 0; }

// A sprite of kind 15 + rng_below(3) and the sub-kind taken for `owner` (a unit's effect or a shot's sprite).
Sprite* dust_sprite(BObj* owner, Unit* unit, std::int32_t sub_kind) {
  const std::int32_t kind = 15 + static_cast<std::int32_t>(runtime::rng_below(3));
  return unit != nullptr ? take_unit_effect(unit, kind, sub_kind) : sprite_spawn_sub(owner, kind, sub_kind);
}

void scale_both(Sprite* s, std::int32_t v) {
  s->scale_x = v;
  s->scale_y = v;
}

// The dust of the death and of the blade's release: sub-kind 0 inside the circle r around the floor point,
// a fade and a start delay; the position, scale and delay draws only for a sprite the pool gave.
void circle_dust(Unit* unit, std::int32_t r, std::int32_t lo, std::int32_t hi) {
  Sprite* s = dust_sprite(unit, unit, 0);
  if (s == nullptr) return;
  Vec4 p{};
  random_point_in_circle(p, floor_point_of(*unit), r);
  Sprite::set_position_v(s, p);
  scale_both(s, random_between(lo, hi));
  s->depth_bias = 3;
  Sprite::set_fade(s, 128, -4, 16);
  s->half_depth = static_cast<std::int16_t>(runtime::rng_below(12));  // start delay
}

class EnemyGuardian final : public EnemyUnit {
 public:
  void choose_target() override {
    const std::int32_t hp = stats != nullptr ? stats->s32(kHpAt) : 0;
    const std::int32_t max_hp = stats != nullptr ? stats->s32(kHpMaxAt) : 0;
    if (phase_ == 0) {
      if (hp < wrap_add(max_hp, max_hp) / 3 && try_attack(600, 0x8000, 5, 240) != 0) {
        show_battle_message(10008);
      } else if (something_behind() && try_attack(300, 28000, 2, 48) != 0) {
      } else if (try_attack(600, 0x2000, 4, 800) != 0) {
      } else if (try_attack(300, 0x2000, 3, 120) != 0) {
        show_battle_message(10007);
      } else {
        try_attack(200, 0x8000, 1, 80);
      }
      return;
    }
    if (phase_ == 1) {
      if (hp < max_hp / 3) {
        action = 5;
        show_battle_message(10009);
        phase_ = 2;
        restart();
      } else if (!(something_behind() && try_attack(300, 28000, 2, 48) != 0)) {
        try_attack(200, 0x8000, 1, 80);
      }
      return;
    }
    if (try_attack(600, 0x2000, 2, 80) != 0) {
      action = 2;
      show_battle_message(10010);
      restart();
    } else if (try_attack(600, 0x8000, 1, 80) != 0) {
      action = 1;
      restart();
    }
  }

  // Kind 1: the melee blow, or in the last phase the ring shot.
  void attack() override {
    loop_limit = 1;
    anim = 4;
    if (phase_ == 2) use_table(kPhase2Table);
    if (draw_or_end()) return;
    if (phase_ != 2) {
      contact_hit();
      return;
    }
    if (signed_frame(*this) < 2 || action_counter_b != 0 || target == nullptr) return;
    action_counter_b = 1;
    play_battle_se(52, this);
    play_battle_se(60, this);
    Shot* shot = fire(guardian_ring_step, 136, 224, 40);
    if (shot == nullptr) return;
    const Vec4 at = position_of(*shot);
    particle_spawn_3(at, 16, 80, 5, 60, 8320, 12543, 32, 1024);
    for (int i = 0; i < 12; ++i) {
      const Vec4 end = point_near(at, runtime::Whole{800});
      shot_spawn_50(at, end, 14, 192, 16, 64, 1024, 1);
    }
  }

  // Kind 2: the melee blow, or in the last phase the spinning blade and its blast.
  void attack_2() override {
    loop_limit = 1;
    anim = 5;
    if (phase_ == 2) use_table(kPhase2Table);
    if (draw_or_end()) return;
    if (phase_ != 2) {
      contact_hit();
      rearm();
      return;
    }
    const int f = signed_frame(*this);
    if (f >= 4 && f <= 8) {
      spin_blade();
    } else if (action_counter_b == 1) {
      release_blade();
    }
  }

  // Kind 3: the dash behind an afterimage, pushing harder than usual.
  void attack_3() override {
    const std::int16_t push = stats != nullptr ? stats->s16(kStatsKnockback) : 0;
    if (stats != nullptr) stats->set_s16(kStatsKnockback, static_cast<std::int16_t>(push + 10));
    keep_unit_afterimage(*this, 3, 12416);
    if (afterimage != nullptr) afterimage->capture_kind = 1;
    loop_limit = 1;
    anim = 6;
    if (draw(hit_stop) == -1) {
      action = 0;
      begin_action();
      drop_unit_afterimage(*this);
    } else {
      contact_hit();
      rearm();
    }
    if (stats != nullptr) stats->set_s16(kStatsKnockback, push);
  }

  // Kind 4: the bolt, fired with a recoil backward.
  void attack_4() override {
    anim = 7;
    play_action_to_end();
    if (battle_paused()) return;
    velocity[1] = 0;
    velocity[2] = 0;
    if (signed_frame(*this) < 6) return;
    if (action_counter_b == 0) {
      action_counter_b = 1;
      play_battle_se(52, this);
      play_battle_se(35, this);
      if (target != nullptr) {
        if (Shot* shot = fire(guardian_bolt_step, 350, 200, 24)) sparks_around(*shot);
        if (Shot* ring = shot_spawn_17({x_ahead(runtime::Whole{360}).raw, wrap_sub(y, 200 * 4096), z, 0}, 16, 96, 0, 4,
                                       60, 14, 3, 0, 1)) {
          ring->velocity[2] = 1024;
        }
      }
      velocity[0] = faces_left(*this) ? kRecoil : -kRecoil;
      return;
    }
    recoil_step();
  }

  // Kind 5: the twin orbs and the first change of look, or in the last phase the transformation.
  void attack_5() override {
    if (phase_ == 2) {
      transform();
      return;
    }
    anim = 8;
    play_action_to_end();
    if (!battle_paused()) {
      velocity[1] = 0;
      velocity[2] = 0;
      if (signed_frame(*this) >= 16) {
        if (action_counter_b == 0) {
          fire_orbs();
        } else {
          recoil_step();
        }
      }
    }
    contact_hit();
    rearm();
  }

  void hit_reaction() override {
    if (phase_ != 2) {
      EnemyUnit::hit_reaction();
      return;
    }
    action = 0;
    cooldown = 20;
    shake_amp = static_cast<std::int16_t>(std::min(8, (std::abs(push[0]) >> 12) * 8));
    shake_time = 20;
    begin_action();
  }

  void death_fade() override {
    if (state_timer == 0) {
      for (int i = 0; i < 8; ++i) circle_dust(this, 100, 4096, 8192);
      const Vec4 c = aim_centre_of(*this);
      for (int i = 0; i < 16; ++i) {
        const Vec4 end = point_near(c, runtime::Whole{1280});
        shot_spawn_50(c, end, 14, 320, 48, 0xc000, 1024, 0);
      }
      particle_spawn_3(c, 24, 224, 56, 90, 0, 0x8000ff, 256, 0);
      play_battle_se(80, this);
      play_battle_se(33, this);
      play_battle_se(34, this);
      state_timer = 1;
    }
    EnemyUnit::death_fade();
  }

  std::uint8_t phase_ = 0;  // 0 at creation; 1 after the first change of look, 2 after the second

 private:
  // Counters A, B and C cleared and slot 12 at once: the action starts where the guardian stands.
  void restart() {
    state_timer = 0;
    action_counter_b = 0;
    action_counter_c = 0;
    begin_action();
  }

  // Whether a unit stands 240 units behind it (the stage edge and obstacles count as nothing).
  bool something_behind() {
    const std::int32_t dx = faces_left(*this) ? 240 * 4096 : -240 * 4096;
    Unit* u = test_move({dx, 0, 0}, kMoveParty | kMoveEnemies | kMoveVolumes);
    return u != nullptr && u != stage_wall();
  }

  // Draws with the hold; true (after action kind 0 and slot 12) when the animation ended.
  bool draw_or_end() {
    if (draw(hit_stop) != -1) return false;
    action = 0;
    begin_action();
    return true;
  }

  // The look of a phase: the base animation table moved by `entries` entries.
  void use_table(std::int32_t entries) {
    if (sprite_set == nullptr) return;
    if (base_table_.data() == nullptr) base_table_ = sprite_set->animations;
    const std::size_t off = kAnimEntryBytes * static_cast<std::size_t>(entries);
    if (off >= base_table_.size()) {
      runtime::warn_once("battle-enemy-guardian-table", "battle: guardian animation table past its sprite data");
      return;
    }
    sprite_set->animations = base_table_.subspan(off);
  }

  // The melee frames may hit again once both attack boxes have gone out.
  void rearm() {
    if ((box_valid & kBoxBitsAttack) == 0 && !battle_paused()) hit_landed = 0;
  }

  // The contact hit of the melee frames; in phase 1 the blow also carries element bit 0x10.
  void contact_hit() {
    if (battle_paused()) return;
    const std::int16_t kept = stats != nullptr ? stats->s16(kStatsElementBits) : 0;
    if (phase_ == 1 && stats != nullptr) stats->set_s16(kStatsElementBits, static_cast<std::int16_t>(kept | 0x10));
    std::array<Unit*, 12> hits{};
    std::array<Vec4, 12> points{};
    const std::int32_t n = overlap_units(hits.data(), points.data(), 1);
    if (n > 0 && hit_landed == 0) {
      const bool landed = apply_damage(this, n, hits.data(), points.data(), 256, kPushAwayFromAttacker, 0);
      for (std::int32_t i = 0; i < n; ++i) spark(points[static_cast<std::size_t>(i)], landed);
    }
    if (stats != nullptr) stats->set_s16(kStatsElementBits, kept);
  }

  void spark(const Vec4& at, bool landed) {
    const std::int32_t kind = landed ? (phase_ == 1 ? 7 : 12) : 18;
    if (Sprite* s = take_unit_effect(this, kind, 0)) {
      Sprite::set_position_v(s, at);
      Sprite::set_fade(s, 128, -4, 8);
      s->depth_bias = 3;
      s->scale_speed = {256, 256};
    }
    if (landed) {
      if (Sprite* s = take_unit_effect(this, 15, 1)) {
        Sprite::set_position_v(s, at);
        s->depth_bias = 3;
      }
    }
    for (int i = 0; i < 12; ++i) {
      const Vec4 v = point_near(Vec4{}, runtime::Whole{12});
      particle_spawn_2(at, v, 0x3080, 0x80c0ff, 8, 60);
    }
  }

  // A kind-51 shot placed (ahead, up) of the guardian, flying at its target's centre at `speed`.
  Shot* fire(void (*step)(Shot*), std::int32_t ahead, std::int32_t up, std::int32_t speed) {
    Shot* shot = shot_spawn_51(step);
    if (shot == nullptr) return nullptr;
    shot->place_at_unit(this, ahead, up, 0);
    Vec4 v{};
    step_toward(v, position_of(*shot), aim_centre_of(*target), runtime::Whole{speed});
    shot->velocity = {v[0], v[1], v[2]};
    shot->owner = this;
    shot->target = target;
    share_sprite_set(shot);
    return shot;
  }

  // The muzzle sparks of a bolt or an orb.
  void sparks_around(const Shot& shot) {
    for (int i = 0; i < 8; ++i) {
      Sprite* s = take_unit_effect(this, 14, 1);
      if (s == nullptr) continue;
      const Vec4 p = point_near(position_of(shot), runtime::Whole{60});
      Sprite::set_position_v(s, p);
      scale_both(s, random_between(4096, 6144));
      s->depth_bias = 3;
    }
  }

  // The recoil slide after a shot: move while the way is free, brake to a stop.
  void recoil_step() {
    if (test_velocity_move(velocity, kMoveParty | kMoveEnemies | kMoveVolumes) == nullptr) move_by(velocity);
    const std::int32_t brake = wrap_mul(battle_ticks(), 2048);
    velocity[0] = velocity[0] > 0 ? std::max(0, velocity[0] - brake) : std::min(0, velocity[0] + brake);
  }

  void fire_orbs() {
    action_counter_b = 1;
    play_battle_se(52, this);
    play_battle_se(35, this);
    if (target != nullptr) {
      if (Shot* orb = fire(guardian_orb_step, 350, 270, 28)) {
        orb->anim = 19;
        sparks_around(*orb);
      }
      if (Shot* orb = fire(guardian_orb_step, 160, 270, 28)) {
        orb->anim = 22;
        sparks_around(*orb);
      }
    }
    phase_ = 1;
    velocity[0] = faces_left(*this) ? kRecoil : -kRecoil;
    use_table(kPhase1Table);
  }

  void spin_blade() {
    if (action_counter_b == 0) {
      action_counter_b = 1;
      play_battle_se(52, this);
      const std::int32_t h = play_battle_se(69, this);
      battle_se_fade(h, 10, 20);
      battle_se_ramp_down(h, 40);
    }
    const std::int32_t a = faces_left(*this) ? wrap_add(state_timer, 2048) : state_timer;
    const std::int32_t c = battle_cos(a), s = battle_sin(a);
    const Vec4 centre{wrap_add(x_ahead(runtime::Whole{96}).raw, wrap_mul(c, 32)), wrap_sub(y, 200 * 4096),
                      wrap_add(z, wrap_mul(s, 136)), 0};
    draw_effect_ring(centre, {c, 800, s, 0}, kRingOuter, kRingInner, 1024, 8, 0, 3);
    if (!battle_paused()) {
      const std::int64_t step = static_cast<std::int64_t>(battle_ticks()) * 163840 / 360;
      state_timer = wrap_sub(state_timer, static_cast<std::int32_t>(step));
    }
  }

  void release_blade() {
    action_counter_b = 0;
    set_box_around(800, 256, 800);
    contact_hit();
    play_battle_se(80, this);
    battle_se_fade(play_battle_se(45, this), 60, 20);
    play_battle_se(80, target);
    shot_spawn_17(aim_centre_of(*this), 20, 192, 0, 64, 60, 14, 3, 256, 1);
    shot_spawn_17(floor_point_of(*this), 20, 128, 256, 24, 90, 5, 1, 128, 1);
    for (int i = 0; i < 32; ++i) circle_dust(this, 1024, 12000, 16384);
  }

  void transform() {
    untouchable = 8;
    if (state_timer == 0 && action_counter_b == 0) {
      use_table(kPhase2Table);
      loop_limit = 0;
      speed = 0;
      base_speed = 0;
      reset_animation();
    }
    if (!battle_paused()) state_timer = wrap_add(state_timer, battle_ticks());
    switch (action_counter_b) {
      case 0:
        anim = 9;
        if ((runtime::rng_next() & 0x6000) == 0) play_battle_se(80, this);
        for (int i = 0; i < 2; ++i) {
          Sprite* s = dust_sprite(this, this, 1);
          if (s == nullptr) continue;
          const Vec4 p = point_near(floor_point_of(*this), runtime::Whole{100});
          Sprite::set_position_v(s, p);
          scale_both(s, random_between(4096, 8192));
          s->depth_bias = 3;
        }
        if (state_timer > 60) {
          ground_state = 1;
          state_timer = 0;
          action_counter_b = 1;
          reset_animation();
        }
        break;
      case 1:
        anim = 6;
        if (state_timer > 300) {
          state_timer = 0;
          action_counter_b = 2;
          play_battle_se(15, this);
          reset_animation();
        }
        break;
      default:
        anim = 7;
        if (state_timer > 150) {
          action = 0;
          begin_action();
          return;
        }
        break;
    }
    draw();
  }

  std::span<const std::uint8_t> base_table_{};  // the animation table it was given
};

// The shared frame of the three kind-51 shots: heading along the velocity, bias 2, the owner's depth, and the
// advance (unless paused).
void shot_common(Shot* shot) {
  shot->facing = shot->velocity;
  shot->depth_bias = 2;
  if (shot->owner != nullptr) shot->half_depth = shot->owner->half_depth;
  if (!battle_paused()) {
    shot->move_by(shot->velocity);
    shot->age = wrap_add(shot->age, battle_ticks());
  }
}

bool dying(const Shot* shot) { return shot->work1 != 0; }

}  // namespace

void guardian_shot_hit(Shot* shot, std::int32_t power) {
  if (shot->hit_landed != 0) return;
  std::array<Unit*, 12> hits{};
  std::array<Vec4, 12> points{};
  const std::int32_t n = shot->overlap_units(hits.data(), points.data(), 1);
  if (n <= 0) return;
  shot->hit_landed = 1;
  Unit* owner = shot->owner;
  const std::int32_t vx = shot->velocity[0] != 0 ? shot->velocity[0] : (owner != nullptr ? owner->facing[0] : 0);
  const std::int32_t angle = vx < 0 ? 2048 : 0;
  // A shot whose owner has gone deals no damage (apply_damage needs an attacker).
  if (owner != nullptr && apply_damage(owner, n, hits.data(), points.data(), power, angle, 0)) {
    const psyq::LongVector at{shot->x, shot->y, shot->z};
    play_battle_se_at(80, at);
    play_battle_se_at(33, at);
    for (int i = 0; i < 8; ++i) {
      Sprite* s = dust_sprite(shot, nullptr, 1);
      if (s == nullptr) continue;
      const Vec4 p = point_near(points[0], runtime::Whole{100});
      Sprite::set_position_v(s, p);
      s->depth_bias = 3;
      scale_both(s, random_between(4096, 8192));
    }
    if (power == 513 && hits[0] != nullptr) shot_spawn_17(floor_point_of(*hits[0]), 16, 240, 64, 20, 90, 4, 1, 64, 1);
  }
  if (owner != nullptr) owner->hit_stop = 0;  // the owner's animation hold
  shot_release(shot);
}

void guardian_bolt_step(Shot* shot) {
  shot->anim = 24;
  shot_common(shot);
  shot->draw_with_shadow(4, 0xFFFFFFFFu);
  if (battle_paused() || shot->fade_out() != 0) return;
  if (!dying(shot) && shot->age > 24) shot->work1 = 1;
  if (Sprite* s = sprite_spawn_sub(shot, 13, 0)) {
    const std::int32_t behind = shot->facing[0] < 0 ? 32 * 4096 : -32 * 4096;
    Sprite::set_position(s, runtime::Fx12{wrap_add(shot->x, behind)}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
    Sprite::set_fade(s, 128, -4, 8);
    s->scale_speed = {64, 64};
    s->depth_bias = 3;
  }
  guardian_shot_hit(shot, 384);
}

void guardian_orb_step(Shot* shot) {
  shot_common(shot);
  shot->draw_with_shadow(4, 0xFFFFFFFFu);
  if (battle_paused() || shot->fade_out() != 0) return;
  if (!dying(shot) && (shot->age > 24 || shot->y >= shot->floor_below().raw)) shot->work1 = 1;
  guardian_shot_hit(shot, 513);
}

void guardian_ring_step(Shot* shot) {
  shot_common(shot);
  Vec4 axis{};
  normalise_vector(axis, {shot->velocity[0], shot->velocity[1], shot->velocity[2], 0});
  draw_effect_ring(position_of(*shot), axis, kRingOuter, kRingInner, 192, 8, 0, 3);
  if (battle_paused() || shot->fade_out() != 0) return;
  if (!dying(shot) && (shot->age > 128 || shot->y >= shot->floor_below().raw)) shot->work1 = 1;
  shot->set_box_around(192, 24, 24);
  guardian_shot_hit(shot, 512);
}

std::uint8_t* guardian_phase(EnemyUnit* unit) {
  auto* g = dynamic_cast<EnemyGuardian*>(unit);
  return g != nullptr ? &g->phase_ : nullptr;
}

std::unique_ptr<EnemyUnit> create_enemy_guardian() { return std::make_unique<EnemyGuardian>(); }

}  // namespace kv::game::battle
