// Enemy kinds: the splitting gelatin and the quillam.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/enemies/enemy_split.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/spell_cache.h"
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

// ---- EnemyGelatin ----

class EnemyGelatin final : public EnemyUnit {
 public:
  // Set for units from the factory as well, since the type runs of this kind are routed and bring
  // no sounds of their own.
  EnemyGelatin() {
    hit_se[0] = 76;
    hit_se[1] = 78;
  }

  // Each hit reaction rolls once (counter A): a light one may burst, a first roll may split, a heavy one strikes
  // back with kind 2.
  void hit_reaction() override {
    // While the battle is paused the base reaction runs alone: no random number is drawn and no
    // action can start.
    if (battle_paused()) {
      EnemyUnit::hit_reaction();
      return;
    }
    if (state == kEnemyKnockback) {
      // A nonzero timer means this reaction has already had its roll, so the remaining frames
      // belong to the base class.
      if (state_timer != 0) {
        EnemyUnit::hit_reaction();
        return;
      }
      const std::uint32_t r = runtime::rng_next();
      std::uint8_t* trigger = spell_trigger_flag();
      // The mask covers five bits, so the burst comes one time in 32. With the trigger flag set
      // there is a second chance of 12000 in 32768, about 37 percent; that number is drawn only
      // when the first test fails and the flag is set, so reordering the tests would shift the
      // random sequence.
      if ((r & 0x7C00u) == 0 || (trigger != nullptr && *trigger != 0 && (runtime::rng_next() & 0x7FFFu) < 12000)) {
        // Cleared on either way into the burst, so one trigger cannot set off a second blob.
        if (trigger != nullptr) *trigger = 0;
        enemy_start_action(*this, 4);
        return;
      }
    }
    if (state_timer == 0) {
      // Marked before the split roll, so a failed roll is not repeated on the next frame of the
      // same reaction.
      state_timer = 1;
      // One bit decides, an even chance. The sides are checked only after a lucky roll, with the
      // same 128 that attack_3 passes to split_enemy.
      if ((runtime::rng_next() & 0x4000u) == 0 && split_sides_clear(*this, 128)) {
        enemy_start_action(*this, 3);
        return;
      }
    }
    // A heavy reaction that did not split ends here on its first frame, so the base reaction is
    // not played for it outside a pause.
    if (state == kEnemyKnockback + 1) {
      enemy_start_action(*this, 2);
      return;
    }
    EnemyUnit::hit_reaction();
  }

  // A blob 64 units ahead at the target, once per action from frame 3 on.
  void attack() override {
    anim = 4;
    if (draw(hit_stop) == -1) {
      enemy_go_idle(*this);
      return;
    }
    if (battle_paused() || action_counter_b != 0 || signed_frame(*this) < 3) return;
    play_battle_se(60, this);
    AttackShotParams& p = shot_params_reset(7);
    p.speed = 32;
    p.life = 40;
    p.flags = static_cast<std::int32_t>(kAttackUsual);
    p.target = target;
    // Height grows downward, so subtracting 80 units starts the blob above the unit's own
    // position.
    shot_spawn_attack(this, {x_ahead(runtime::Whole{64}).raw, wrap_sub(y, 80 * kFx12One), z, 0}, p, this);
    action_counter_b = 1;
  }

  void attack_2() override {
    anim = 3;
    play_action_to_end();
  }

  // The split: when the animation has played, it goes idle and, with a free enemy slot, makes the other half.
  void attack_3() override {
    anim = 5;
    if (draw(AnimHold{battle_globals().flags}) != -1) return;
    // Idle comes before the slot search, so the action ends properly even when no slot is free; in
    // that case neither the sound nor the second half appears.
    enemy_go_idle(*this);
    const int n = split_free_enemy_slot();
    if (n < 0) return;
    play_battle_se(15, this);
    split_enemy<EnemyGelatin>(*this, &EnemyGelatin::own_stats, n, 128);
  }

  // The burst: a shock ring and 32 shots flying outward, then it leaves the fight without the knock-out fall.
  void attack_4() override {
    anim = 6;
    if (draw(hit_stop) == -1) {
      // The end of the animation, not the shots, takes the unit out: the next state is requested
      // and its HP is set to zero so that both agree.
      pending_state = 2;
      if (stats != nullptr) stats->set_s32(kStatsHpNow, 0);
      return;
    }
    if (battle_paused() || action_counter_b != 0 || signed_frame(*this) < 4) return;
    action_counter_b = 1;
    play_battle_se(80, this);
    play_battle_se(52, this);
    play_battle_se(41, this);
    const Vec4 c = centre_of(*this);
    particle_spawn_3(c, 24, 96, 12, 448, 0x800040, 0xFF00FF, 0, 0);
    // A full turn is 4096, so steps of 128 give 32 directions, 11.25 degrees apart. Every aim
    // point uses the centre's height, which keeps the ring level.
    for (std::int32_t a = 0; a < 4096; a += 128) {
      AttackShotParams& p = shot_params_reset(7);
      p.speed = 8;
      p.aim = {wrap_add(x, wrap_mul(battle_cos(a), 256)), c[1], wrap_add(z, wrap_mul(battle_sin(a), 256)), 0};
      p.life = 512;
      p.flags = static_cast<std::int32_t>(kAttackUsual);
      p.target = nullptr;
      shot_spawn_attack(this, c, p, this);
    }
  }

  UnitStats own_stats{};  // the stats record of a half made by a split (zero in a unit from the factory)
};

// ---- EnemyQuillam ----

constexpr std::uint32_t kGelatinAfterimage = 0x703000;

// The four strikes share one bound afterimage, renewed through keep_afterimage on each frame.
// Strikes 2 to 4 drop it in end_strike, whereas strike 1 leaves it bound. Strikes 3 and 4 can hit
// repeatedly, because hit_landed is cleared whenever no attack box is active.
class EnemyQuillam final : public EnemyUnit {
 public:
  // The afterimage of its strikes outlives a kind-1 strike, so it is bound to the unit rather than kept as the
  // action's attached effect; the binding goes with the unit.
  ~EnemyQuillam() override { unbind_afterimage(this); }

  // The moves are tried in the order 4, 3, 2 and the first one accepted ends the choice, so a
  // message appears only for a move that really starts.
  void choose_target() override {
    if (try_attack(400, 14384, 4, 24) != 0) {
      action_counter_c = 0;
      show_battle_message(10016);
      return;
    }
    if (try_attack(300, 8192, 3, 64) != 0) {
      show_battle_message(10015);
      return;
    }
    if (try_attack(300, 24000, 2, 92) != 0) return;
    EnemyUnit::choose_target();
  }

  void attack() override {
    keep_afterimage(2);
    loop_limit = 1;
    anim = 4;
    play_action_to_end();
  }

  void attack_2() override {
    keep_afterimage(2);
    loop_limit = 1;
    anim = 5;
    if (draw(hit_stop) == -1) {
      end_strike();
      return;
    }
    if (battle_paused()) return;
    std::array<Unit*, 8> hit{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(hit.data(), points.data(), 1);
    // Facing right the angle is -455, about 40 degrees upward; facing left it is 2503, which is
    // the half turn 2048 plus 455, the mirror image.
    if (n > 0 && hit_landed == 0) apply_damage(this, n, hit.data(), points.data(), 256, up_and_away(), 0);
  }

  void attack_3() override {
    keep_afterimage(3);
    loop_limit = 1;
    anim = 6;
    if (draw(hit_stop) == -1) {
      end_strike();
      return;
    }
    if (battle_paused()) return;
    std::array<Unit*, 8> hit{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(hit.data(), points.data(), 1);
    if (n > 0) {
      if (hit_landed != 0) {
        if ((box_valid & kAttackBoxBits) == 0) hit_landed = 0;
      } else {
        // The first four frames push away along the ground line of the attacker; from frame 4 on
        // the blow lifts.
        apply_damage(this, n, hit.data(), points.data(), 256,
                     signed_frame(*this) < 4 ? kPushAwayFromAttacker : up_and_away(), 0);
      }
    }
    // Frames without an attack box separate the blows. Clearing the mark there, even when nothing
    // overlaps, lets the next stretch of box frames land again.
    if ((box_valid & kAttackBoxBits) == 0 && hit_landed != 0) hit_landed = 0;
  }

  // The leap and slam.
  void attack_4() override {
    keep_afterimage(6);
    loop_limit = 1;
    anim = 7;
    if (draw(hit_stop) == -1) {
      end_strike();
      // Cleared here too, in case the animation runs out while the unit is still in the air.
      launched = 0;
      return;
    }
    if (battle_paused()) return;
    const std::int32_t ticks = battle_globals().ticks;
    // The counter makes the launch happen once, on the first unpaused frame past 12; the frame
    // number alone would relaunch it on each later frame.
    if (action_counter_b == 0 && signed_frame(*this) > 12) {
      velocity[1] = -40960;
      velocity[0] = facing[0] < 0 ? -0x6000 : 0x6000;
      action_counter_b = 1;
      ground_state = 1;
      launched = 1;
    }
    if (launched == 1) {
      // The two axes are tested and moved separately, so an obstacle ahead stops only the forward
      // part and the leap goes on rising or falling.
      if (test_velocity_move({velocity[0], 0, 0}, kProbeAll) == nullptr) move_by({velocity[0], 0, 0});
      if (test_velocity_move({0, velocity[1], 0}, kProbeAll) != nullptr) {
        play_battle_se(30, this);
        ground_state = 2;
        launched = 0;
      } else {
        move_by({0, velocity[1], 0});
      }
      // Gravity adds 3072 per tick to a start of -40960: after 13 ticks the speed is -1024, after
      // 14 it is +2048, and the fall begins.
      velocity[1] = wrap_add(velocity[1], wrap_mul(ticks, 3072));
      const std::int32_t floor = floor_below().raw;
      // A larger y is lower, so this means the step went through the floor; the unit is put back
      // on it and the leap ends.
      if (y > floor) {
        y = floor;
        velocity[1] = 0;
        play_battle_se(30, this);
        ground_state = 0;
        launched = 0;
        for (int i = 0; i < 8; ++i) spawn_scatter_sprite({x, y, z}, 3);
      }
    }
    // Called after the movement, so contact is judged at this frame's new position, and also
    // outside the leap for the earlier blows.
    slam_contact();
    if ((box_valid & kAttackBoxBits) == 0 && hit_landed != 0) hit_landed = 0;
  }

  void death_fade() override {
    // The outward shots and sounds belong to the first frame only; the base fade runs on every
    // frame.
    if (state_timer == 0) {
      const Vec4 c = centre_of(*this);
      for (int i = 0; i < 48; ++i) {
        Vec4 end{};
        battle::random_point_near(end, c, runtime::Whole{1280});
        shot_spawn_50(c, end, 7, 320, 24, 40960, 1024, 0);
      }
      play_battle_se(33, this);
      play_battle_se(34, this);
      state_timer = 1;
    }
    EnemyUnit::death_fade();
  }

 private:
  static constexpr std::uint32_t kProbeAll = 7;

  // Up and away from the unit: 455 above the horizontal, away from where it faces.
  [[nodiscard]] std::int32_t up_and_away() const { return facing[0] < 0 ? 2503 : -455; }

  void keep_afterimage(std::int32_t count) {
    // An image still bound is kept with its old count: one left by strike 1 with 2 stays at 2 even
    // if the leap asks for 6.
    if (bound_afterimage(this) == nullptr) bind_afterimage(this, afterimage_spawn(this, count, kGelatinAfterimage, 1));
  }

  // Idle, then the afterimage told to finish and forgotten.
  void end_strike() {
    enemy_go_idle(*this);
    unbind_afterimage(this);
  }

  void slam_contact() {
    std::array<Unit*, 8> hit{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(hit.data(), points.data(), 1);
    if (n <= 0) return;
    if (hit_landed != 0) {
      if ((box_valid & kAttackBoxBits) == 0) hit_landed = 0;
      return;
    }
    const int f = signed_frame(*this);
    std::int32_t power = 256;
    std::int32_t angle = kPushAwayFromAttacker;
    std::int32_t spark = 0;
    // Three phases: frames below 5 push plainly without a spark, 5 to 12 lift the target, and from
    // 13, the frame the leap starts, the power doubles to 512.
    if (f >= 5 && f <= 12) {
      angle = up_and_away();
      spark = 9;
    } else if (f >= 13) {
      power = 512;
      spark = 10;
    }
    const bool landed = apply_damage(this, n, hit.data(), points.data(), power, angle, 0);
    if (spark == 0 || !landed) return;
    for (std::int32_t i = 0; i < n; ++i) {
      Sprite* s = sprite_spawn(spark, 1, this, nullptr);
      // A sprite that could not be made is skipped alone; the damage is already done and the other
      // sparks still appear.
      if (s == nullptr) continue;
      Sprite::set_position_v(s, points[static_cast<std::size_t>(i)]);
      s->depth_bias = 3;
      s->scale_x = 8192;
      s->scale_y = 8192;
    }
    if (spark != 10 || hit[0] == nullptr) return;
    // Taken from the floor under the first unit hit, so the shock stays on the ground even when
    // that unit is in the air.
    const Vec4 ground{hit[0]->x, hit[0]->floor_below().raw, hit[0]->z, 0};
    play_battle_se(80, this);
    play_battle_se(33, this);
    for (std::int32_t k = 0; k < 24; ++k) {
      Sprite* s = sprite_spawn(13, 1, this, nullptr);
      if (s == nullptr) continue;
      Sprite::set_position_v(s, ground);
      Sprite::set_fade(s, 128, -2, 8);
      s->depth_bias = 3;
      // Multiplying before dividing keeps the circle even: 24 steps of about 170.67 fill 4096,
      // with k = 1 giving 170 and k = 23 giving 3925. A rounded step of 170 would leave a wider
      // last gap.
      const std::int32_t a = k * 61440 / 360;
      s->velocity[0] = wrap_mul(battle_cos(a), 10);
      s->velocity[2] = wrap_mul(battle_sin(a), 10);
    }
    if (Shot* ring = shot_spawn_17(ground, 20, 24, 320, 8, 60, 0, 2, 96, 1); ring != nullptr) {
      share_sprite_set(ring);
      ring->velocity[0] = 11;
      ring->anim = 10;
    }
    shot_spawn_17(ground, 20, 96, 224, 24, 90, 0, 1, 64, 1);
  }
};
}  // namespace

std::unique_ptr<EnemyUnit> create_enemy_gelatin() { return std::make_unique<EnemyGelatin>(); }
std::unique_ptr<EnemyUnit> create_enemy_quillam() { return std::make_unique<EnemyQuillam>(); }

}  // namespace kv::game::battle
