// Enemy kinds: the two bosses with breath, blades and the homing orb. The Wyvarn hovers, leaves fading wing
// sprites while it walks, bites with sparks, breathes a stream of piercing flames with three expanding rings and
// bursts when knocked out. The Ysmere charges its spells at a quarter of the time, throws off debris when hit
// hard, dashes around the stage bouncing off its edges, and throws a blade that runs along the floor in segments
// and a homing orb.
#include "game/battle/enemies/enemy_wyvarn.h"
#include "game/battle/core/globals_reads.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/scene/sprite_pool.h"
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

constexpr std::uint32_t kMoveUnitsAndVolumes = kMoveParty | kMoveEnemies | kMoveVolumes;

constexpr std::int32_t kWyvarnFastCharge = 30;  // the spell charge is cut to a quarter (10/40)

class BossUnit : public EnemyUnit {
 protected:
  void go_idle() {
    action = 0;
    begin_action();
  }

  // The unit's own afterimage, made when it has none; it clears the field when it ends.
  void keep_afterimage(std::uint32_t colour) {
    if (afterimage != nullptr) return;
    afterimage = afterimage_spawn(this, 8, colour, 1);
    if (afterimage != nullptr) afterimage->back_ref = &afterimage;
  }

  // The afterimage is told to finish and forgotten (it no longer clears this unit's field when it ends).
  void drop_afterimage() {
    if (afterimage == nullptr) return;
    afterimage->stop = 1;
    afterimage->back_ref = nullptr;
    afterimage = nullptr;
  }
};

// ---- EnemyWyvarn ----

class EnemyWyvarn final : public BossUnit {
 public:
  EnemyWyvarn() { hover_amp = 8; }

  void choose_target() override {
    if (try_attack(500, 12000, 2, 320) != 0) {
      action_counter_c = 0;
      return;
    }
    EnemyUnit::choose_target();
  }

  // Slot 22: the base walk, then a fading wing sprite behind it (seen from the side) or over it.
  void walk() override {
    EnemyUnit::walk();
    if (battle_paused()) return;
    const std::int32_t k = (battle_globals().battle_frames & 2) != 0 ? 10 : 9;
    Sprite* wing = sprite_spawn_simple(this, k);
    if (wing == nullptr) return;
    const std::int32_t dx = std::abs(static_cast<std::int32_t>(screen_dx));
    const std::int32_t dy = std::abs(static_cast<std::int32_t>(screen_dy));
    if (dy < dx) {
      Sprite::place_at_unit(wing, this, runtime::Whole{-224}, runtime::Whole{400}, runtime::Fx12{0});
    } else {
      Sprite::place_at_unit(wing, this, runtime::Whole{0}, runtime::Whole{372}, runtime::Fx12{0});
      // Bias byte 240 is -16: the wing is drawn behind the body while the unit faces away.
      wing->depth_bias = screen_dy < 0 ? 2 : static_cast<std::int8_t>(240 - 256);
    }
    Sprite::set_fade(wing, 128, -8, 16);
  }

  // Slot 24: the burst, once, then the base fade every frame.
  void death_fade() override {
    if (state_timer == 0) {
      const Vec4 centre = centre_of(*this);
      for (int i = 0; i < 20; ++i) {
        Vec4 end{};
        kv::game::battle::random_point_near(end, centre, runtime::Whole{1280});
        shot_spawn_50(centre, end, 11, 320, 16, 0xC000, 1024, 0);
      }
      shot_spawn_17(centre, 24, 224, 0, 64, 60, 7, 4, 256, 0);
      shot_spawn_17(floor_point_of(*this), 24, 320, 48, 24, 90, 9, 0, 128, 0);
      play_battle_se(52, this);
      play_battle_se(33, this);
      play_battle_se(34, this);
      state_timer = 1;
    }
    EnemyUnit::death_fade();
  }

  // Slot 26 (kind 1): the bite; sparks and rays at each hit point when it lands.
  void attack() override {
    loop_limit = 1;
    anim = 4;
    if (draw(hit_stop) == -1) {
      go_idle();
      return;
    }
    if (battle_paused()) return;
    const ContactBlow blow = enemy_contact_blow(*this);
    if (!blow.landed) return;
    for (std::int32_t i = 0; i < blow.count; ++i) {
      const Vec4& p = blow.points[static_cast<std::size_t>(i)];
      if (Sprite* spark = take_unit_effect(this, 8, 1)) {
        Sprite::set_position_v(spark, p);
        spark->depth_bias = 3;
        spark->scale_x = spark->scale_y = 8192;
      }
      for (int j = 0; j < 5; ++j) {
        Vec4 end{};
        kv::game::battle::random_point_near(end, p, runtime::Whole{640});
        shot_spawn_50(p, end, 3, 480, 24, 0x30000, 0, 0);
      }
    }
  }

  // Slot 27 (kind 2): the fire breath. Counter A the time, B the flame clock, C the breath sound's handle.
  void attack_2() override {
    loop_limit = 0;
    anim = 5;
    draw(hit_stop);
    if (!battle_paused()) {
      if (signed_frame(*this) >= 1) {
        if (action_counter_c == 0) start_breath();
        action_counter_b = wrap_add(action_counter_b, battle_ticks());
        while (action_counter_b > 1) {
          action_counter_b -= 2;
          flame();
        }
      }
      state_timer = wrap_add(state_timer, battle_ticks());
      if (state_timer > 100) {
        go_idle();
        return;
      }
    }
    if (action_counter_c != 0) {
      battle_se_fade(action_counter_c, 60, 8);
      if (battle_paused()) battle_se_set_value(action_counter_c, 6);
    }
  }

 private:
  void start_breath() {
    action_counter_c = play_battle_se(45, this);
    struct Ring {
      std::int32_t ahead, dy, growth, radius;
    };
    static constexpr std::array<Ring, 3> kRings{{{320, -20, 3, 0}, {480, 12, 5, 30}, {640, 40, 7, 60}}};
    for (const Ring& r : kRings) {
      const Vec4 at{x_ahead(runtime::Whole{r.ahead}).raw, wrap_add(y, r.dy * kFx12One), z, 0};
      if (Shot* ring = shot_spawn_17(at, 20, 128, 0, r.growth, 120, 3, 3, r.radius, 1)) ring->velocity[2] = 1024;
    }
  }

  void flame() {
    AttackShotParams& p = shot_params_reset(6);
    const Vec4 start{x_ahead(runtime::Whole{256}).raw, wrap_sub(y, 24 * kFx12One), z, 0};
    p.speed = 24;
    const std::int32_t dy = random_between(0x60000, 0x80000);
    const std::int32_t dz = random_between(-0x40000, 0x40000);
    p.aim = {x_ahead(runtime::Whole{560}).raw, wrap_add(start[1], dy), wrap_add(z, dz), 0};
    p.pierce = 1;
    p.life = 26;
    p.flags = 6;
    p.power = 256;
    shot_spawn_attack(this, start, p, this);
  }
};

// ---- EnemyYsmere ----

class EnemyYsmere final : public BossUnit {
 public:
  std::int32_t data_byte(std::int32_t n) override { return fast_charge_byte(n, kWyvarnFastCharge); }

  bool flag_test(std::int32_t word, std::uint32_t bits) override { return word == 0 && (bits & 0x1000000u) != 0; }

  // Slot 6: debris thrown off by a heavy hit, then the base reaction.
  std::int32_t apply_hit_reaction() override {
    if (pending_knockback == 2) {
      spawn_debris_burst(this, 0);
      spawn_debris_burst(this, 2);
    }
    return apply_hit_reaction_direct();
  }

  void choose_target() override {
    if (try_attack(900, 8192, 4, 300) != 0) {
      action = 4;
      begin_action();
    } else if (try_attack(600, 8192, 5, 300) != 0) {
      action = 5;
      begin_action();
    } else if (try_attack(400, 8192, 2, 600) != 0) {
      action = 2;
      begin_action();
      const auto a = static_cast<std::int32_t>(runtime::rng_below(4096));
      velocity = {wrap_mul(2, wrap_mul(battle_cos(a), speed) >> 12), 0,
                  wrap_mul(2, wrap_mul(battle_sin(a), speed) >> 12)};
      action_counter_b = random_between(150, 300);
    } else {
      EnemyUnit::choose_target();
    }
  }

  // Slot 27 (kind 2): the bouncing dash. Counter B the time left, A set while touching last_hit.
  void attack_2() override {
    loop_limit = 0;
    action_counter_b = wrap_sub(action_counter_b, battle_ticks());
    anim = 5;
    untouchable = 8;
    draw();
    if (action_counter_b <= 0 && test_move({0, 0, 0}, kMoveUnitsAndVolumes) == nullptr) {
      action = 3;
      begin_action();
      return;
    }
    if (battle_paused()) return;
    keep_afterimage(0x602010);
    if (test_move({wrap_mul(velocity[0], battle_ticks()), 0, 0}, kMoveUnitsAndVolumes) == stage_wall())
      velocity[0] = wrap_sub(0, velocity[0]);
    if (test_move({0, 0, wrap_mul(velocity[2], battle_ticks())}, kMoveUnitsAndVolumes) == stage_wall())
      velocity[2] = wrap_sub(0, velocity[2]);
    move_by(velocity);
    std::array<Unit*, 8> hits{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(hits.data(), points.data(), 1);
    if (n <= 0) {
      action_counter_a() = 0;
      return;
    }
    if (hits[0] != last_hit || action_counter_a() == 0) {
      last_hit = hits[0];
      action_counter_a() = 1;
      apply_damage(this, 1, hits.data(), points.data(), 256, kPushAwayFromAttacker, 0);
    }
  }

  // Slot 28 (kind 3): the end of the dash.
  void attack_3() override {
    anim = 8;
    loop_limit = 1;
    if (draw(hit_stop) == -1) {
      drop_afterimage();
      go_idle();
    }
  }

  void attack_4() override { throw_shot(0x602010, 1, ysmere_blade_step, 24); }
  void attack_5() override { throw_shot(0x204080, 3, ysmere_orb_step, 16); }

  Unit* last_hit = nullptr;

 private:
  std::int32_t& action_counter_a() { return state_timer; }

  // Slots 29 and 30: one kind-51 shot thrown at the target on the first frame with a live attack box.
  void throw_shot(std::uint32_t colour, std::uint8_t capture, void (*step)(Shot*), std::int32_t shot_speed) {
    anim = 4;
    loop_limit = 1;
    keep_afterimage(colour);
    if (afterimage != nullptr) afterimage->capture_kind = capture;
    if (action_counter_b == 0 && (box_valid & kAttackBoxBits) != 0 && target != nullptr) {
      if (Shot* s = shot_spawn_51(step)) {
        s->x = x;
        s->y = y;
        s->z = z;
        Vec4 v{};
        direction_flat(v, {x, y, z, 0}, {target->x, target->y, target->z, 0}, runtime::Whole{shot_speed});
        s->velocity = {v[0], v[1], v[2]};
        s->owner = this;
        s->depth_bias = 1;
        s->target = target;
        share_sprite_set(s);
        play_battle_se(52, s);
      }
      action_counter_b = 1;
    }
    if (draw() == -1) {
      drop_afterimage();
      go_idle();
    }
  }
};

}  // namespace

// ---- Shot callbacks ----

void ysmere_blade_step(Shot* shot) {
  // Anim 7, depth bias 2, shadow 4, successor 4 steps ahead with work2 and aux; a segment its fade released stops
  // its frame; the hit test marks the segment itself, so it hits once and makes no successor after a hit.
  static constexpr WaveRow kBladeWave{ysmere_blade_step, 7, 2, 4, kNoShadowColour, 4, true, true, false};
  enemy_wave_step(shot, kBladeWave);
}

namespace {

// The orb's afterimage (bound to the shot's slot, when it made one) is told to finish; the orb is released.
void end_orb(Shot& s) {
  if (s.work3 != 0) unbind_afterimage(&s);
  shot_release(&s);
}

std::int32_t home_axis(std::int32_t v, std::int32_t at, std::int32_t goal) {
  const std::int32_t dv = wrap_mul(kFx12One, battle_ticks());
  return at < goal ? wrap_add(v, dv) : wrap_sub(v, dv);
}

}  // namespace

void ysmere_orb_step(Shot* shot) {
  Shot& s = *shot;
  s.loop_limit = 0;
  s.anim = 6;
  s.depth_bias = 2;
  if (s.owner != nullptr) s.half_depth = s.owner->half_depth;
  if (s.draw_with_shadow(4, kNoShadowColour) == -1) {
    end_orb(s);
    return;
  }
  if (battle_paused()) return;
  if (s.work3 == 0) {
    // The slot's entry is overwritten: a task still bound to it from an earlier orb is cut loose first, so
    // that its end does not clear the entry this orb's task takes.
    unbind_afterimage(&s);
    bind_afterimage(&s, afterimage_spawn(&s, 8, 0x208040, 1));
    s.work3 = 1;
  }
  s.move_by(s.velocity);
  if (s.fade_out() != 0) {
    unbind_afterimage(&s);
    return;
  }
  if (s.work1 == 0) {
    s.work0 = wrap_add(s.work0, battle_ticks());
    if (s.work0 > 720) s.work1 = 1;
  }
  if (s.target != nullptr) {
    s.velocity[0] = home_axis(s.velocity[0], s.x, s.target->x);
    s.velocity[1] = home_axis(s.velocity[1], s.y, s.target->y);
    s.velocity[2] = home_axis(s.velocity[2], s.z, s.target->z);
  }
  if (s.hit_landed != 0 || s.owner == nullptr || s.hit_units(384, 1) == 0) return;
  // Extents in whole units, as the other scatters of the enemy kinds.
  const psyq::LongVector extents{128 * kFx12One, 128 * kFx12One, 64 * kFx12One};
  sprite_scatter({s.x, s.y, s.z}, extents, 3, 2, 1, 0x2000, 4);
  sprite_scatter({s.x, s.y, s.z}, extents, 3, 2, 1, 0x3000, 4);
  end_orb(s);
}

std::unique_ptr<EnemyUnit> create_enemy_wyvarn() { return std::make_unique<EnemyWyvarn>(); }
std::unique_ptr<EnemyUnit> create_enemy_ysmere() { return std::make_unique<EnemyYsmere>(); }

}  // namespace kv::game::battle
