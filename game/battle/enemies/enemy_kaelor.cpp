// Enemy kinds: the two leaping slashers with marks, trails and waves. Both share one move, a leaping slash that
// takes off part-way through its animation, flies forward while suspended and lands with dust; the numbers
// differ by kind. The Kaelor leaves a mark on the ground where its slash hits, slashes with a trail and sends a
// ground wave forward; the Drouth leaps with an afterimage and sends a wave that runs along the floor one
// segment after another.
#include "game/battle/enemies/enemy_kaelor.h"

#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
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

constexpr std::int32_t kLeapAnim = 6;

// Along the slash: up and away from where the unit faces (12-bit angles).
std::int32_t slash_angle(const Unit& u) { return u.facing[0] < 0 ? 2503 : -455; }

// The numbers of the leaping slash that differ between the kinds.
struct LeapNumbers {
  int takeoff_frame;           // take-off from this frame index on
  std::int32_t takeoff_vy;     // y velocity at take-off (per tick, 1.12)
  std::int32_t forward_speed;  // x speed while suspended
  std::int32_t gravity;        // y velocity gained per tick
  bool slash_angle_early;      // early frames (up to 8) push along the slash angle, late ones straight away
  bool afterimage;             // an afterimage while the action runs
  bool ground_mark;            // a mark on the ground at each hit
};

constexpr LeapNumbers kKaelorLeap{3, -5 * kFx12One, 7 * kFx12One, 768, false, false, true};
constexpr LeapNumbers kDrouthLeap{1, -6 * kFx12One, 6 * kFx12One, 1024, true, true, false};

// A kind-51 shot of the unit: owner, its heading, its target and its sprite set; null when the pool is full.
Shot* own_shot(EnemyUnit& u, void (*step)(Shot*)) {
  Shot* s = shot_spawn_51(step);
  if (s == nullptr) return nullptr;
  s->owner = &u;
  s->facing[0] = u.facing[0];
  s->target = u.target;
  u.share_sprite_set(s);
  return s;
}

class LeapingSlasher : public EnemyUnit {
 protected:
  void leaping_slash(const LeapNumbers& k) {
    if (k.afterimage) keep_unit_afterimage(*this, 3, 0x602008);
    if (action_counter_c == 0 && signed_frame(*this) >= k.takeoff_frame) {
      // Heading 64 units toward the target (the drawing reads a heading in whole units).
      if (target != nullptr) facing[0] = x < target->x ? 64 * kFx12One : -64 * kFx12One;
      action_counter_c = 1;
      velocity[1] = k.takeoff_vy;
      launched = 1;
      ground_state = 1;
    }
    loop_limit = 1;
    velocity[2] = 0;
    anim = kLeapAnim;
    if (!battle_paused()) slash_contact(k);
    velocity[0] = launched != 0 ? (facing[0] > 0 ? k.forward_speed : -k.forward_speed) : 0;
    if (!battle_paused() && launched != 0) flight_step(k);
    if (draw() == -1) {
      enemy_go_idle(*this);
      if (launched != 0) launched = 0;
      if (k.afterimage) drop_unit_afterimage(*this);
    }
  }

 private:
  void slash_contact(const LeapNumbers& k) {
    std::array<Unit*, 8> hits{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(hits.data(), points.data(), 1);
    if (n > 0 && hit_landed == 0) {
      const bool late = signed_frame(*this) >= 9;
      const std::int32_t angle = late != k.slash_angle_early ? slash_angle(*this) : kPushAwayFromAttacker;
      apply_damage(this, n, hits.data(), points.data(), 256, angle, 0);
      if (k.ground_mark) ground_mark(points[0]);
    }
    if (hit_landed != 0 && (box_valid & kAttackBoxBits) == 0) hit_landed = 0;
  }

  // The leap meets something above or below: it stops at once in the air and the common fall takes over.
  void flight_step(const LeapNumbers& k) {
    const std::array<std::int32_t, 3> along{velocity[0], 0, 0};
    if (test_velocity_move(along, kMoveAll) == nullptr) move_by(along);
    const std::array<std::int32_t, 3> up_down{0, velocity[1], 0};
    if (test_velocity_move(up_down, kMoveAll) != nullptr) {
      play_battle_se(30, this);
      ground_state = 2;
      launched = 0;
      play_battle_se(30, this);
      return;
    }
    move_by(up_down);
    velocity[1] = wrap_add(velocity[1], wrap_mul(k.gravity, battle_ticks()));
    const std::int32_t floor = floor_below().raw;
    if (floor >= y) return;
    y = floor;
    velocity[1] = 0;
    play_battle_se(30, this);
    ground_state = 0;
    launched = 0;
    play_battle_se(30, this);
    for (int i = 0; i < 8; ++i) spawn_scatter_sprite({x, y, z}, 4);
  }

  void ground_mark(const Vec4& hit_point) {
    Shot* s = own_shot(*this, kaelor_mark_step);
    if (s == nullptr) return;
    s->work0 = signed_frame(*this) > 8 ? 1 : 0;
    s->x = hit_point[0];
    s->z = hit_point[2];
    s->y = s->floor_below().raw;
    s->depth_bias = 1;
  }
};

// ---- EnemyKaelor ----

class EnemyKaelor final : public LeapingSlasher {
 public:
  void choose_target() override {
    if (try_attack(600, 4000, 4, 576) != 0 || try_attack(300, 12000, 3, 96) != 0 ||
        try_attack(400, 8192, 2, 192) != 0) {
      state_timer = 0;
      action_counter_b = 0;
      action_counter_c = 0;
      action_counter_d = 0;
      return;
    }
    EnemyUnit::choose_target();
  }

  void attack_2() override { leaping_slash(kKaelorLeap); }

  // Kind 3: the slash, and once its trail.
  void attack_3() override {
    loop_limit = 1;
    anim = 5;
    play_action_to_end();
    if (battle_paused() || action_counter_b != 0) return;
    action_counter_b = 1;
    if (Shot* s = own_shot(*this, kaelor_trail_step)) {
      s->place_at_unit(this, 0, 0, 0);
      s->depth_bias = 1;
    }
  }

  // Kind 4: the ground wave; counter B 1 while it gathers (from frame 3 on, counter C the delay), 2 once fired.
  void attack_4() override {
    loop_limit = 1;
    anim = 8;
    play_action_to_end();
    if (battle_paused()) return;
    if (action_counter_b == 0) {
      action_counter_b = 1;
      Sprite::set_position_v(take_unit_effect(this, 10, 1), {x, y, z, 0});
    }
    if (action_counter_b > 1 || signed_frame(*this) < 3) return;
    action_counter_c = wrap_sub(action_counter_c, battle_ticks());
    if (action_counter_c > 0) return;
    action_counter_b = wrap_add(action_counter_b, 1);
    action_counter_c = wrap_add(action_counter_c, 8);
    Shot* s = own_shot(*this, kaelor_wave_step);
    if (s == nullptr) return;
    s->velocity[0] = facing[0] < 0 ? -0x18000 : 0x18000;
    s->place_at_unit(this, 0, 0, 0);
    s->depth_bias = 1;
  }

  // Slot 33: the sound record of a roster entry for a light hit (0) and for the action kinds 1 to 4.
  void on_begin_action(std::int32_t kind) override {
    static constexpr std::array<int, 5> kEntry{1, 0, 2, 3, 3};
    play_action_roster_record(*this, kind, kEntry);
  }
};

// ---- EnemyDrouth ----

class EnemyDrouth final : public LeapingSlasher {
 public:
  void choose_target() override {
    if (try_attack(300, 8192, 3, 96) != 0) {
      action_counter_c = 0;
      return;
    }
    if (try_attack(700, 4096, 2, 640) != 0) {
      action_counter_d = 0;
      return;
    }
    EnemyUnit::choose_target();
  }

  // Kind 2: the floor wave's first segment, once from frame 5 on while the fight runs.
  void attack_2() override {
    loop_limit = 1;
    anim = 5;
    play_action_to_end();
    if (battle_paused() || action_counter_b != 0 || signed_frame(*this) < 5 || battle_globals().state != kStateFight ||
        target == nullptr)
      return;
    if (Shot* s = shot_spawn_51(drouth_wave_step)) {
      s->x = x;
      s->y = y;
      s->z = z;
      Vec4 v{};
      direction_flat(v, {x, y, z, 0}, {target->x, target->y, target->z, 0}, runtime::Whole{48});
      s->velocity = {v[0], v[1], v[2]};
      s->owner = this;
      share_sprite_set(s);
      play_battle_se(52, s);
    }
    action_counter_b = 1;
  }

  void attack_3() override { leaping_slash(kDrouthLeap); }
};

}  // namespace

// ---- Shot callbacks ----

void kaelor_mark_step(Shot* shot) {
  Shot& s = *shot;
  s.anim = 12;
  s.depth_bias = 1;
  s.loop_limit = 1;
  const std::int32_t e = s.facing[0] < 0 ? -240 * kFx12One : 240 * kFx12One;
  const std::int32_t ex = s.work0 == 0 ? e : -e;
  const Vec4 p{ex, -220 * kFx12One, 200 * kFx12One, 0};
  const Vec4 q{-ex, 0, -200 * kFx12One, 0};
  if (s.draw_frame_span(p, q, 5, 3) == -1) shot_release(&s);
}

void kaelor_trail_step(Shot* shot) {
  Shot& s = *shot;
  s.anim = 7;
  s.depth_bias = 2;
  s.loop_limit = 1;
  if (s.owner != nullptr) s.half_depth = static_cast<std::int16_t>(2 * s.owner->half_depth);
  if (s.draw_with_shadow(0, 0xFFFFFFFFu) == -1) {
    shot_release(&s);
    return;
  }
  if (!battle_paused()) s.fade_out();
}

void kaelor_wave_step(Shot* shot) {
  Shot& s = *shot;
  s.depth_bias = 2;
  s.anim = 10;
  if (s.owner != nullptr) s.half_depth = static_cast<std::int16_t>(2 * s.owner->half_depth);
  s.draw_with_shadow(2, 8320);
  if (battle_paused()) return;
  if (s.work2 == 0) {
    // The slot's entry is overwritten: a task still bound to it from an earlier wave is cut loose first, so
    // that its end does not clear the entry this wave's task takes.
    unbind_afterimage(&s);
    bind_afterimage(&s, afterimage_spawn(&s, 3, 0x102080, 0));
    s.work2 = 1;
  }
  if (s.fade_out() != 0) {
    unbind_afterimage(&s);
    return;
  }
  if (s.work1 == 0 && s.work3 > 24) s.work1 = 1;
  s.move_by(s.velocity);
  s.work3 = wrap_add(s.work3, battle_ticks());
  s.facing = s.velocity;
  if (s.hit_landed != 0) return;
  std::array<Unit*, 8> hits{};
  std::array<Vec4, 8> points{};
  const std::int32_t n = s.overlap_units(hits.data(), points.data(), 1);
  if (n <= 0) return;
  s.hit_landed = 1;
  Unit* owner = s.owner;
  if (owner != nullptr) {
    const std::int32_t along = s.velocity[0] != 0 ? s.velocity[0] : owner->facing[0];
    const std::int32_t angle = along < 0 ? 2048 : 0;
    if (apply_damage(owner, n, hits.data(), points.data(), 256, angle, 0)) {
      Sprite* spark = sprite_spawn_sub(&s, 12, 1);
      Sprite::set_position_v(spark, {s.x, s.y, s.z, 0});
      if (spark != nullptr) spark->depth_bias = 3;
    }
    owner->hit_stop = 0;  // the owner's animation hold
  }
  unbind_afterimage(&s);
  shot_release(&s);
}

void drouth_wave_step(Shot* shot) {
  // Anim 8, depth bias left alone, successor 2 steps ahead; a segment its fade released stops its frame.
  static constexpr WaveRow kDrouthWave{drouth_wave_step, 8, -1, 6, 0xFFFFFFFFu, 2, true, false, true};
  enemy_wave_step(shot, kDrouthWave);
}

std::unique_ptr<EnemyUnit> create_enemy_kaelor() { return std::make_unique<EnemyKaelor>(); }
std::unique_ptr<EnemyUnit> create_enemy_drouth() { return std::make_unique<EnemyDrouth>(); }

}  // namespace kv::game::battle
