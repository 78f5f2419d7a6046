// The sixteen common enemy classes and the two shared target routines of EnemyUnit. Each class overrides a few
// slots of the enemy contract; every action body draws through slot 21 with the animation hold, returns to
// idle (or starts its follow-up action) when the animation has played out, and runs its one-time effects
// (guarded by action counter B unless noted) only while the battle is not paused.
#include "game/battle/enemies/common_enemies.h"

#include <algorithm>
#include <array>
#include <span>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "game/title/window.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::wrap_add;
using runtime::wrap_sub;

// Byte offset into the stats block, as is the constant below. The thief clears a 32-bit value here
// when it flees.
constexpr std::size_t kStatsExpAt = 16;
// The wolf rebuilds its current attack from the 16-bit value here on each frame_hook, so it must
// keep the undoubled figure.
constexpr std::size_t kStatsAttackLoaded = 42;
// Set by the knight's attack_2 after its last blade and cleared by its frame_hook once counter B
// is 0. Both read and rewrite the whole byte, so its other bits must be kept.
constexpr std::uint32_t kStatusBlades = 0x80;  // stats status bit: the knight's blades are out
// Colour words of the knights' afterimages, one per monster type, in the battle program image.
constexpr std::uint32_t kKnightColours = 0x8006D2F8u;
// Rows of the sandglass's animation tables.
constexpr std::size_t kSandglassTableBytes = 28;

// Both ends count: 68, 69 and 70. The beastmaster uses this to find the units it may heal or call.
bool is_wolf_type(int t) { return t >= 68 && t <= 70; }

// The enemy kinds' shared shape: draw, return to idle or go on with `next` at the end of the animation.
class CommonEnemy : public EnemyUnit {
 protected:
  void se(std::uint32_t id) { play_battle_se(id, this); }
  // Draws with the animation hold; true (after action kind `next` and slot 12) when the animation ended.
  bool draw_or_end(std::uint8_t next) {
    // A draw result of -1 marks the end of the animation. On true the next action has already
    // begun, so callers return at once instead of running effects that belong to the finished one.
    if (draw(hit_stop) != -1) return false;
    action = next;
    begin_action();
    return true;
  }
  // The one-time effect guard of an action: true the first time from the frame index on, unpaused.
  bool once_from(int from_frame) {
    // The test is "at or past" the frame, because a frame index can be skipped when several ticks
    // pass at once. A paused frame leaves the guard unused, so the effect still comes later.
    // try_attack_nearest clears counter B, which arms the guard again.
    if (battle_paused() || signed_frame(*this) < from_frame || action_counter_b != 0) return false;
    action_counter_b = 1;
    return true;
  }
  // The attack shot of params from start with the enemy as owner and sprite giver.
  Shot* fire(const Vec4& start, const AttackShotParams& params) { return shot_spawn_attack(this, start, params, this); }
  // The base contact hits of an action against the party.
  void contact_hits() {
    // Overlaps are collected first and damage is applied only while hit_landed is 0. An action
    // that should hit again has to clear hit_landed itself, as the kobold's attack_2 does when its
    // animation wraps.
    std::array<Unit*, 8> targets{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(targets.data(), points.data(), 1);
    if (n > 0 && hit_landed == 0) {
      apply_damage(this, n, targets.data(), points.data(), 256, kPushAwayFromAttacker, 0);
    }
  }
  // A slot 25 of the form "tries t(a, b, c, d)".
  void tries(std::int32_t reach, std::int32_t chance, std::int32_t kind, std::int32_t approach) {
    // Any result other than 0 keeps what try_attack has set up; the base choice runs only after a
    // refusal.
    if (try_attack(reach, chance, kind, approach) == 0) EnemyUnit::choose_target();
  }
};

// ---- EnemyKnight ----

class EnemyKnight final : public CommonEnemy {
 public:
  void choose_target() override {
    // Counter C tells attack whether its follow-up strike was already used, so each new choice
    // starts from 0.
    action_counter_c = 0;
    tries(1000, 8192, 2, 512);
  }

  void attack() override {
    const int type = monster_type(*this);
    // Types other than 122 to 124 get the plain base attack, without afterimage or follow-up.
    if (type < 122 || type > 124) {
      EnemyUnit::attack();
      return;
    }
    if (afterimage == nullptr) {
      // The table is indexed by the monster type itself, 4 bytes per entry: type 122 reads 488
      // bytes past the start. A missing table gives one warning and colour 0.
      const std::uint8_t* p = battle_image_ptr(kKnightColours + 4u * static_cast<std::uint32_t>(type));
      std::uint32_t colour = 0;
      if (p == nullptr) {
        runtime::warn_once("battle-enemy-knight-colours",
                           "battle: knight afterimage colours missing from the "
                           "program image");
      } else {
        // Assembles the word from little-endian bytes: 10 20 80 00 gives 0x00802010. The top byte
        // is widened to unsigned before the shift so that it cannot land in the sign bit of an
        // int.
        colour = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
      }
      // Spawned only while the pointer is null, so repeated frames do not stack afterimages.
      // back_ref holds the address of this member, which stays valid only as long as the enemy
      // lives.
      afterimage = afterimage_spawn(this, 3, colour, 1);
      if (afterimage != nullptr) afterimage->back_ref = &afterimage;
    }
    EnemyUnit::attack();
    if (hit_landed != 0) {
      // Tested after the base attack, which runs the strike. Type 122 goes to the blades after its
      // first hit. Types 123 and 124 repeat action 1 after the first hit, when counter C is 0, and
      // go to the blades after the second.
      action = (action_counter_c != 0 || type == 122) ? 2 : 1;
      begin_action();
      action_counter_c = 1;
    }
  }

  // Throwing blades: one (or two, 8 ticks apart) returning blades at the target from frame 10 on.
  void attack_2() override {
    anim = 5;
    draw();
    if (battle_paused()) return;
    if (signed_frame(*this) < 10) {
      // Holding the countdown at 0 until frame 10 lets the first blade leave on the first unpaused
      // frame that reaches it.
      action_counter_d = 0;
      return;
    }
    // The countdown may go below 0 and the overshoot is kept when 8 is added. With 3 ticks a frame
    // it goes 0, -3 (throw, now 5), 2, -1 (throw, now 7), so the spacing does not drift.
    action_counter_d = wrap_sub(action_counter_d, battle_globals().ticks);
    if (action_counter_d > 0) return;
    const int type = monster_type(*this);
    // n is the index of the last blade, and state_timer counts the blades thrown. Types 121, 123
    // and 124 have n = 1 and throw two; the others throw one.
    const std::int32_t n = (type == 121 || type == 123 || type == 124) ? 1 : 0;
    if (state_timer > n || target == nullptr) return;
    // Charged before the spawn, so when no shot is free the knight waits another 8 ticks and tries
    // again. state_timer goes up only after a successful spawn, so no blade is lost from the
    // count.
    action_counter_d = wrap_add(action_counter_d, 8);
    Shot* s = shot_spawn(2);
    if (s == nullptr) return;
    state_timer = wrap_add(state_timer, 1);
    s->owner = this;
    s->place_at_unit(this, 0, 2 * height, 0);
    const Vec4 me = position_of(*this);
    const Vec4 there = position_of(*target);
    Vec4 d{};
    // The same aim is computed at two lengths: 1 for the direction kept in the three parameters,
    // 24 for the velocity.
    step_toward(d, me, there, runtime::Whole{1});
    s->param0 = d[0];
    s->param1 = d[1];
    s->param2 = d[2];
    step_toward(d, me, there, runtime::Whole{24});
    s->velocity = {d[0], d[1], d[2]};
    s->depth_bias = 1;
    // The distance to the target in whole units, taken once at the throw; later movement of either
    // unit does not change it.
    s->work0 = runtime::to_whole(point_distance(long_of(*this), long_of(*target))).value;
    se(31);
    share_sprite_set(s);
    if (state_timer > n) {
      if (stats != nullptr) stats->set_u8(kStatsStatus, stats->u8(kStatsStatus) | kStatusBlades);
      // A counter B other than 0 hands the following frames to frame_hook, which holds the pose
      // while the blades are out. This must happen together with the return to idle, after the
      // last blade only.
      action_counter_b = wrap_add(action_counter_b, 1);
      action = 0;
      begin_action();
    }
  }

  // While blades are out the knight holds its throwing pose and takes the frame.
  std::int32_t frame_hook() override {
    // With no blades out the status bit is dropped and 0 lets the normal frame run. Clearing it
    // every time also covers a bit left over from an earlier throw.
    if (action_counter_b == 0) {
      if (stats != nullptr) stats->set_u8(kStatsStatus, stats->u8(kStatsStatus) & ~kStatusBlades);
      return 0;
    }
    if (state == 3 || state == 4) {
      counter_countdown = 6;
      anim = 6;
      // Returning 1 takes the frame, so the reaction to a hit has to be run from here or it would
      // stall while the blades are out.
      EnemyUnit::hit_reaction();
    } else if (stats == nullptr || (stats->u8(kStatsStatus) & 0x40) == 0) {
      // Pins the animation to the same frame from which attack_2 starts throwing, so the pose
      // carries on without a jump.
      frame = 10;
      anim = 5;
      draw(AnimHold{1});
    } else {
      anim = 6;
      draw();
    }
    return 1;
  }
};

// ---- EnemyGuard ----

class EnemyGuard final : public CommonEnemy {
 public:
  std::int32_t apply_hit_reaction() override {
    // Checked before the base call, while the pending value is still as it came in. The burst may
    // add nothing when the shot pool is low.
    if (pending_knockback == 2 && monster_type(*this) == 127) spawn_debris_burst(this, 0);
    return EnemyUnit::apply_hit_reaction();
  }

  void choose_target() override {
    const int type = monster_type(*this);
    if (type != 125 && type != 127) {
      EnemyUnit::choose_target();
    } else if (try_attack(300, 8192, 2, 256) != 0) {
      // try_attack may return 1 without setting an action, when ground_state is 1, so the action
      // is set here in both cases. Beginning it at once replaces the walk that was just prepared.
      action = 2;  // the guard takes its stance where it stands
      begin_action();
    } else {
      EnemyUnit::choose_target();
    }
  }

  // The guard stance: blinking tint, no damage taken, for 300 ticks.
  void attack_2() override {
    // Counter B flips between 0 and 1 on each unpaused frame, so the two tints alternate. The
    // value is read before the flip, and a pause freezes the colour.
    const bool lit = action_counter_b == 1;
    loop_limit = 0;
    anim = 3;
    tint_kind = 1;
    tint = lit ? std::array<std::uint8_t, 3>{255, 144, 64} : std::array<std::uint8_t, 3>{192, 96, 128};
    draw();
    // Renewed on every frame of the stance, ahead of the pause test, so a pause does not let it
    // lapse.
    untouchable = 4;
    if (battle_paused()) return;
    action_counter_b ^= 1;
    state_timer = wrap_add(state_timer, battle_globals().ticks);
    // The elapsed ticks end the stance, not the animation. The test is strict: counting from 0 at
    // 2 ticks a frame, 300 still holds and 302 ends it.
    if (state_timer > 300) {
      // The stance switched the tint on and this method will not run again to remove it, so it is
      // cleared before leaving.
      tint_kind = 0;
      action = 0;
      begin_action();
    }
  }
};

// ---- EnemyPlant ----

class EnemyPlant final : public CommonEnemy {
 public:
  void choose_target() override { tries(700, 12000, 2, 320); }

  // Eight attack shots in a ring from frame 6.
  void attack_2() override {
    anim = 5;
    // The order matters: the end test draws the frame first, and the guard is used up only on a
    // frame that really goes on to fire.
    if (draw_or_end(0) || !once_from(6)) return;
    const Vec4 start{x, wrap_sub(y, 0x30000), z, 0};
    // A full turn is 4096, so steps of 512 are 45 degrees and give eight shots. The cosine is
    // scaled by 4096, so at a = 0 the aim lies 96 whole units along x. Start and aim share the
    // height 48 units above y (0x30000 / 4096), which keeps the ring flat.
    for (std::int32_t a = 0; a < 4096; a += 512) {
      AttackShotParams& p = shot_params_reset(6);
      p.speed = 12;
      p.life = 38;
      p.flags = static_cast<std::int32_t>(kUsualShot);
      p.aim = {wrap_add(x, 96 * battle_cos(a)), wrap_sub(y, 0x30000), wrap_add(z, 96 * battle_sin(a)), 0};
      fire(start, p);
    }
  }
};

// ---- EnemyKobold ----

class EnemyKobold final : public CommonEnemy {
 public:
  void choose_target() override {
    EnemyUnit::choose_target();
    // Only a walk toward action 1 is changed, and the approach already chosen is kept. Two random
    // bits must both be 0, so one such choice in four becomes the looping attack.
    if (state == kEnemyWalk && action == 1 && (runtime::rng_next() & 0x6000u) == 0) action = 2;
  }

  // A looping attack that may hit once per loop, then the second part.
  void attack_2() override {
    loop_limit = 4;
    anim = 5;
    // Taken before drawing, because drawing advances the frame. A drop afterwards, say from 7 to
    // 0, means that the animation has wrapped.
    const int before = signed_frame(*this);
    if (draw_or_end(3)) return;
    // Cleared before the contact test, so the first frame of a new loop can already hit.
    if (signed_frame(*this) < before) hit_landed = 0;
    if (!battle_paused()) contact_hits();
  }

  void attack_3() override {
    anim = 6;
    loop_limit = 4;
    // The result is not needed, since nothing follows the draw; at the end the kobold goes back to
    // action 0.
    draw_or_end(0);
  }
};

// ---- EnemyThief ----

class EnemyThief final : public CommonEnemy {
 public:
  void choose_target() override {
    // 9216 of the 32768 possible values pass, about 28 percent, and the random number is drawn for
    // type 132 only.
    if (monster_type(*this) == 132 && (runtime::rng_next() & 0x7FFFu) <= 9215) {
      show_battle_message(10004);
      facing[0] = -facing[0];
      se(29);
      // Both the experience in the stats and the separate reward are cleared, because the thief
      // leaves the fight undefeated. The early return keeps the base choice from picking an attack
      // over the pending state.
      if (stats != nullptr) stats->set_s32(kStatsExpAt, 0);
      reward = 0;
      pending_state = 5;  // it flies off
      return;
    }
    EnemyUnit::choose_target();
  }

  // The strike; type 133 strikes twice per action behind an afterimage and scatters sprites on a hit.
  void attack() override {
    const int type = monster_type(*this);
    loop_limit = 1;
    anim = 4;
    play_action_to_end();
    if (type == 133 && afterimage == nullptr) {
      afterimage = afterimage_spawn(this, 4, 0x802010, 1);
      if (afterimage != nullptr) afterimage->back_ref = &afterimage;
    }
    if (afterimage != nullptr) afterimage->capture_kind = 1;
    if (draw_or_end(0) || battle_paused()) return;
    // The first landed hit is cleared once, with counter B as the marker, so the overlap test
    // below may land the second. B is then 1, so the clearing does not repeat within the action.
    if (type == 133 && action_counter_b == 0 && hit_landed != 0) {
      action_counter_b = 1;
      hit_landed = 0;
    }
    std::array<Unit*, 8> targets{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(targets.data(), points.data(), 1);
    if (type != 133 || n <= 0 || hit_landed != 0) return;
    // The sprites scatter only when the damage call reports success, at the first contact point.
    if (apply_damage(this, n, targets.data(), points.data(), 256, kPushAwayFromAttacker, 0)) {
      sprite_scatter({points[0][0], points[0][1], points[0][2]}, {0x20000, 0x20000, 0x20000}, 3, 1, 1, 8192, 13);
    }
  }
};

// ---- EnemyMagius ----

class EnemyMagius final : public CommonEnemy {
 public:
  // This replaces the base lookup altogether, so every other index or type reads 0.
  std::int32_t data_byte(std::int32_t n) override { return (n == 39 && monster_type(*this) == 135) ? 9 : 0; }

  void choose_target() override {
    EnemyUnit::choose_target();
    if (state != kEnemyWalk || action != 1) return;
    // Drops the walk that the base routine prepared and starts the attack on the spot. The
    // velocity and the duration are filled in afterwards, for attack to use on the coming frames.
    begin_action();  // bounces from where it stands
    const auto a = static_cast<std::int32_t>(runtime::rng_below(4096));
    // Widened to 64 bits because cosine times speed can pass 32 bits before the shift. The bounce
    // runs at four times the speed: angle 0 and speed 4096 give x = 16384 and z = 0.
    const std::int64_t s = speed;
    velocity = {static_cast<std::int32_t>((battle_cos(a) * s) >> 12) * 4, 0,
                static_cast<std::int32_t>((battle_sin(a) * s) >> 12) * 4};
    action_counter_b = random_between(300, 600);
  }

  // Bouncing off the stage edges, hitting each party member it meets once in a row.
  void attack() override {
    const std::int32_t ticks = battle_globals().ticks;
    loop_limit = 0;
    action_counter_b = wrap_sub(action_counter_b, ticks);
    anim = 4;
    draw();
    // The end of the bounce begins action kind 2, and this frame still moves and tests its hits.
    if (action_counter_b <= 0 && test_move({0, 0, 0}, kMoveParty | kMoveEnemies | kMoveVolumes) == nullptr) {
      // Reached only when the time is up and a zero-length move meets no party member, enemy or
      // volume. While the spot is occupied the bounce goes on past its time.
      action = 2;
      begin_action();
    }
    if (battle_paused()) return;
    // The axes are tested apart, so a side wall turns only x, and a corner turns both. The tests
    // use this frame's distance, velocity times ticks, and come before the move so that the turned
    // velocity is the one applied. Results other than the stage wall are ignored.
    if (test_move({runtime::wrap_mul(velocity[0], ticks), 0, 0}, 0) == stage_wall()) velocity[0] = -velocity[0];
    if (test_move({0, 0, runtime::wrap_mul(velocity[2], ticks)}, 0) == stage_wall()) velocity[2] = -velocity[2];
    move_by(velocity);
    std::array<Unit*, 8> targets{};
    std::array<Vec4, 8> points{};
    const std::int32_t n = overlap_units(targets.data(), points.data(), 1);
    if (n <= 0) {
      // A frame without contact forgets the last victim, so the same member can be hit again after
      // a gap.
      state_timer = 0;
      return;
    }
    // state_timer says whether last_hit counts. At 0 the pointer may be left from an earlier
    // contact and is treated as null.
    const Unit* previous = state_timer == 0 ? nullptr : last_hit;
    // Staying on member A hurts it once, while meeting A, B and A again gives three hits. Only the
    // first overlap is looked at, hence the count of 1 in the damage call.
    if (targets[0] != previous) {
      last_hit = targets[0];
      state_timer = 1;
      apply_damage(this, 1, targets.data(), points.data(), 256, kPushAwayFromAttacker, 0);
    }
  }

  void attack_2() override {
    anim = 5;
    loop_limit = 1;
    draw_or_end(0);
  }

  // Used for comparison only and not followed, so a stale value does no harm while state_timer is
  // 0.
  Unit* last_hit = nullptr;  // the party unit the bouncing attack hit last
};

// ---- EnemyAxe ----

class EnemyAxe final : public CommonEnemy {
 public:
  std::int32_t apply_hit_reaction() override {
    if (pending_knockback == 2 && monster_type(*this) == 137) {
      for (int i = 0; i < 8; ++i) {
        Shot* s = shot_spawn(44);
        // A failed spawn costs one piece of debris, not the rest of the loop, and draws no random
        // numbers.
        if (s == nullptr) continue;
        s->place_at_unit(this, 32, 96, 0);
        // The three draws are separate statements, which fixes their order as x, y, z. The x speed
        // is 8 to 16 whole units and takes the sign of the facing. y runs from -12 to 3 units, and
        // negative is up, so most pieces rise.
        const std::int32_t vx = random_between(8, 16) * 4096;
        const std::int32_t vy = random_between(-0xC000, 0x3000);
        const std::int32_t vz = random_between(-0xC000, 0xC000);
        s->velocity = {facing[0] < 0 ? -vx : vx, vy, vz};
        s->owner = this;
        share_sprite_set(s);
      }
    }
    return EnemyUnit::apply_hit_reaction();
  }
};

// ---- EnemySandglass ----

class EnemySandglass final : public CommonEnemy {
 public:
  // The animation table follows the HP: later tests override earlier ones.
  std::int32_t frame_hook() override {
    // 64-bit values keep 3 * max from overflowing in the last test.
    const std::int64_t hp = hp_of(*this);
    const std::int64_t max = max_hp_of(*this);
    // With a maximum of 1000, 800 HP ends at table 0, 600 at table 1, 300 at table 2 and 100 at
    // table 3. At exactly 250 no test matches, and -1 leaves the current table in place.
    int table = -1;
    if (hp == 0) table = 4;
    if (hp < max / 4) {
      table = 3;
    } else if (hp > max / 4) {
      table = 2;
    }
    if (hp > max / 2) table = 1;
    if (hp > 3 * max / 4) table = 0;
    if (table >= 0) use_table(table);
    return 0;
  }

  void choose_target() override {
    const int type = monster_type(*this);
    if (type != 41) {
      // The random number is drawn before the HP is compared, so it is consumed at full health
      // too. About 30 percent of the draws pass, and the HP must also be below half.
      if ((runtime::rng_next() & 0x7FFFu) <= 9999 && hp_of(*this) < max_hp_of(*this) / 2) {
        action = 2;
        begin_action();
        return;
      }
      // Reached only when the heal was refused; 6144 of 32768 values, or 18.75 percent, start the
      // time stop.
      if (type == 146 && (runtime::rng_next() & 0x7FFFu) <= 6143) {
        show_battle_message(10005);
        action = 3;
        begin_action();
        return;
      }
    }
    EnemyUnit::choose_target();
  }

  // Self-heal by a quarter of the maximum HP.
  void attack_2() override {
    anim = facing[0] > 0 ? 6 : 5;
    if (draw_or_end(0) || !once_from_a(10)) return;
    const std::int32_t heal = max_hp_of(*this) / 4;
    // Positive amounts take HP away, so healing passes a negative one: a maximum of 1000 gives
    // -250.
    change_hp(-heal);
    show_popup(-heal, -8192, 0);
    se(19);
  }

  // Time stop: every party member in action stands still for 180 ticks.
  void attack_3() override {
    anim = facing[0] > 0 ? 6 : 5;
    if (draw_or_end(0) || !once_from_a(10)) return;
    for (Unit* u : battle_globals().party_units) {
      // This overwrites the present cooldown instead of adding to it, so a second time stop
      // restarts the 180 ticks.
      if (in_action(u)) u->cooldown = 180;
    }
    battle_se_ramp_down(play_battle_se(51, this), 30);
  }

  // It vanishes with a ring and four sprites and stays out of action, never drawn again.
  void death_fade() override {
    // state_timer marks the effects as done. While the battle is paused the flag stays 0, so they
    // come on the first unpaused frame.
    if (state_timer != 0 || battle_paused()) return;
    shot_spawn_17({x, floor_below().raw, z, 0}, 16, 32, 48, 16, 60, 5, 1, 16, 0);
    // 8192 is two whole units in 1.12, so the sprites start at twice the height above y, while the
    // ring lies on the floor.
    sprite_scatter({x, wrap_sub(y, height * 8192), z}, {0x10000, 0x10000, 0x10000}, 4, 0, 1, 4096, 0);
    se(80);
    state_timer = 1;
  }

 private:
  // Works like once_from but marks the effect in state_timer, so counter B is left alone.
  bool once_from_a(int from_frame) {
    if (battle_paused() || signed_frame(*this) < from_frame || state_timer != 0) return false;
    state_timer = 1;
    return true;
  }
  void use_table(int k) {
    if (sprite_set == nullptr) return;
    // The original table is kept before the first replacement, and all offsets count from it.
    // Counting from the current table would add up: table 1 and then table 2 would land at byte 84
    // instead of 56.
    if (base_table_.data() == nullptr) base_table_ = sprite_set->animations;
    const std::size_t off = kSandglassTableBytes * static_cast<std::size_t>(k);
    if (off >= base_table_.size()) {
      runtime::warn_once("battle-enemy-sandglass-table", "battle: sandglass animation table past its sprite data");
      return;
    }
    // The sprite set itself is changed, so whatever else draws from the same object sees the new
    // table as well.
    sprite_set->animations = base_table_.subspan(off);
  }

  // A null data pointer means that it has not been captured yet; use_table fills it once.
  std::span<const std::uint8_t> base_table_{};  // the animation table it was given
};

// ---- EnemyOoze ----

class EnemyOoze final : public CommonEnemy {
 public:
  void choose_target() override { tries(900, 8192, 2, 512); }

  void attack_2() override {
    anim = 5;
    if (draw_or_end(0) || !once_from(4)) return;
    se(31);
    AttackShotParams& p = shot_params_reset(6);
    p.speed = 26;
    p.life = 30;
    p.flags = static_cast<std::int32_t>(kUsualShot);
    p.target = target;
    // The shot starts 24 units ahead and 60 units above y (0x3C000 / 4096). It is steered by the
    // target parameter, where the plant sets an aim point instead.
    fire({x_ahead(runtime::Whole{24}).raw, wrap_sub(y, 0x3C000), z, 0}, p);
  }
};

// ---- EnemyBeastmaster ----

class EnemyBeastmaster final : public CommonEnemy {
 public:
  void choose_target() override {
    std::array<EnemyUnit*, 8> wolves{};
    std::size_t count = 0;
    for (Unit* u : battle_globals().enemy_units) {
      // The cast gives null for a unit that is not an EnemyUnit. The wolves found are packed at
      // the front of the array in list order, which decides who is healed first.
      auto* e = dynamic_cast<EnemyUnit*>(u);
      if (in_action(e) && is_wolf_type(monster_type(*e))) wolves[count++] = e;
    }
    if (count > 0) {
      // One random bit: half of the choices look for a hurt wolf. If none is below half HP,
      // control falls through to the call and then to the own attack.
      if ((runtime::rng_next() & 0x4000u) == 0) {
        for (std::size_t i = 0; i < count; ++i) {
          EnemyUnit* w = wolves[i];
          if (hp_of(*w) >= max_hp_of(*w) / 2) continue;
          order = 4;  // charge a healing spell on the hurt wolf
          target = w;
          spell = max_hp_of(*w) <= 1000 ? 47 : 48;
          // The wolf's frame_hook counts this down and begins action 4 when it reaches 2 or less.
          // At 2 ticks a frame that takes 44 frames, as long as the wolf is idle or walking.
          w->action_counter_b = 90;
          return;
        }
      }
      const bool drawn_call = (runtime::rng_next() & 0x6000u) == 0;
      // A wolf counts as free when its doubled attack has run out. With every wolf still boosted
      // there is no new call.
      const bool one_free = std::any_of(wolves.begin(), wolves.begin() + static_cast<std::ptrdiff_t>(count),
                                        [](const EnemyUnit* w) { return w->action_counter_c == 0; });
      if (drawn_call && one_free) {
        action = 3;
        // Arms the once_from guard that attack_3 relies on; a value left from an earlier action
        // would suppress the call.
        action_counter_b = 0;
        begin_action();
        return;
      }
    }
    tries(200, 4096, 2, 96);
  }

  // The call: every wolf attacks at once with its attack doubled for 75 ticks.
  void attack_3() override {
    anim = 6;
    if (draw_or_end(0) || !once_from(2)) return;
    se(77);
    show_battle_message(10001);
    for (Unit* u : battle_globals().enemy_units) {
      auto* e = dynamic_cast<EnemyUnit*>(u);
      if (!in_action(e) || !is_wolf_type(monster_type(*e))) continue;
      // The value 1 makes the wolf's frame_hook begin action 3 the next time it is idle or
      // walking. It also replaces a heal countdown that is still running in the same counter.
      e->action_counter_b = 1;
      e->action_counter_c = 75;
    }
  }
};

// ---- EnemyWolf ----

class EnemyWolf final : public CommonEnemy {
 public:
  void choose_target() override { tries(400, 8192, 2, 48); }

  void attack_2() override {
    anim = 5;
    loop_limit = 4;
    const int before = signed_frame(*this);
    play_action_to_end();
    // A lower frame index means that the animation has looped, so the next pass of up to four may
    // hit again.
    if (signed_frame(*this) < before) hit_landed = 0;
  }

  // The beastmaster's call and heal reach the wolf through counters B and C.
  std::int32_t frame_hook() override {
    const std::int32_t ticks = battle_globals().ticks;
    if (stats != nullptr) {
      const std::int32_t base = stats->s16(kStatsAttackLoaded);
      // Recomputed from the loaded attack, never from the current one, so the doubling cannot pile
      // up: a base of 40 gives 80 during the boost and 40 after it.
      stats->set_s16(kStatsAttackNow, static_cast<std::int16_t>(action_counter_c != 0 ? 2 * base : base));
    }
    // Counted down after the attack is set, so the frame that reaches 0 still has the doubled
    // value. The clamp matters because 75 is not a multiple of every tick count, and a value below
    // 0 would keep the boost on.
    if (action_counter_c != 0) action_counter_c = std::max(0, wrap_sub(action_counter_c, ticks));
    // Orders in counter B wait here until the current action is over, while the boost in counter C
    // keeps running out.
    if (state != kEnemyIdle && state != kEnemyWalk) return 0;
    bool start = false;
    if (action_counter_b == 1) {
      action = 3;
      start = true;
    } else if (action_counter_b > 2) {
      action_counter_b = wrap_sub(action_counter_b, ticks);
      // Decided in the same frame as the subtraction. At 2 ticks a frame 3 becomes 1, and leaving
      // it there would make the next frame read it as the beastmaster's call.
      if (action_counter_b <= 2) {
        action = 4;
        start = true;
      }
    } else if (action_counter_b == 2) {
      start = true;
    }
    if (start) {
      // Cleared when the action begins, so one order starts one action.
      action_counter_b = 0;
      begin_action();
    }
    return 0;
  }
};

// ---- EnemyGiant ----

class EnemyGiant final : public CommonEnemy {
 public:
  void choose_target() override { tries(300, 8192, 2, 32); }

  // A heavy blow at twice the attack, with an effect sprite from frame 2.
  void attack_2() override {
    anim = 5;
    const std::int16_t attack_now = stats != nullptr ? stats->s16(kStatsAttackNow) : 0;
    // The attack is doubled only around the call that plays the action and is put back right after
    // it. Without the restore it would double again on each frame.
    if (stats != nullptr) stats->set_s16(kStatsAttackNow, static_cast<std::int16_t>(2 * attack_now));
    play_action_to_end();
    if (stats != nullptr) stats->set_s16(kStatsAttackNow, attack_now);
    // Playing the action may already have left this state, and then the effect no longer belongs.
    // The state test comes first, so the guard is not used up by such a frame.
    if (state != kEnemyAttack1 + 1 || !once_from(2)) return;
    Sprite* s = take_unit_effect(this, 7, 1);
    if (s == nullptr) return;
    Sprite::set_position(s, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{wrap_sub(z, 0x10000)});
    // 255 becomes -1 in the signed byte.
    s->depth_bias = static_cast<std::int8_t>(255);
    s->facing = facing;
  }
};

// ---- EnemyGoat ----

class EnemyGoat final : public CommonEnemy {
 public:
  void choose_target() override { tries(300, 8192, 2, 128); }

  // After a heavy hit a glowing four-sided pyramid surrounds it.
  void hit_reaction() override {
    EnemyUnit::hit_reaction();
    // Tested after the base reaction, which may have moved the enemy on to another state.
    if (state != 4) return;
    action_counter_b = 0;
    // The triangle drawer uses whatever transform is loaded, so the battle view has to be set
    // before the first side is drawn.
    load_battle_view_gte();
    const std::int32_t m = battle_globals().battle_frames;
    const std::int32_t o = m & 31;
    const auto whole = [](std::int32_t v) { return static_cast<std::int16_t>(v / 4096); };
    for (std::int32_t q = 0; q < 4; ++q) {
      const std::int32_t c = 1024 * q;
      // Each side joins two points 256 units from the centre, a quarter turn (1024) apart, to an
      // apex 384 units up. The next side starts at the second point of this one, so the four close
      // without gaps.
      const std::array<EffectVertex, 3> corners{{
          {whole(wrap_add(x, 256 * battle_cos(c))), whole(y), whole(wrap_add(z, 256 * battle_sin(c))), 0},
          {whole(wrap_add(x, 256 * battle_cos(c + 1024))), whole(y), whole(wrap_add(z, 256 * battle_sin(c + 1024))), 0},
          {whole(x), whole(wrap_sub(y, 384 * 4096)), whole(z), 0},
      }};
      // The brightness rises for 16 frames and falls for 16, and each side is 64 brighter than the
      // one before. On side 0, frame 5 gives 20 and frame 20 gives (31 - 20) * 4 = 44. Side 3
      // peaks at (48 + 15) * 4 = 252, so the level stays within a byte.
      const std::int32_t level = (16 * q + ((m & 16) != 0 ? 31 - o : o)) * 4;
      // Only the first colour word carries the command, here 0x32 for semi-transparent, in its top
      // byte. The drawer reads it from there.
      const std::uint32_t a = scale_colour(0x3080FF, level) | 0x32000000u;
      const std::uint32_t b = scale_colour(0x2070E0, level);
      draw_effect_triangle(corners, {a, b, a}, false);
    }
  }
};

// ---- EnemyArcher ----

class EnemyArcher final : public CommonEnemy {
 public:
  void choose_target() override {
    const bool confused = (timed_status & 0x80u) != 0;
    if (monster_type(*this) == 161) {
      // The conditions that try_attack would check are tested here, because this type calls the
      // inner routine directly. With ground_state 1 it shoots without picking a target first.
      if (!confused && battle_globals().state == kStateFight &&
          (ground_state == 1 || try_attack_nearest(320, 0x4000, 3, 512) == 1)) {
        // Set again because the ground_state path chose no action. Beginning it at once lets the
        // archer shoot from where it stands.
        action = 3;
        begin_action();
      }
      return;
    }
    // The volley is tried first, then the single arrow, then the base choice; a success stops the
    // chain. Each attempt makes its own random draws.
    if (confused || (try_attack(640, 8192, 3, 512) == 0 && try_attack(384, 20000, 2, 640) == 0)) {
      EnemyUnit::choose_target();
    }
  }

  // One arrow.
  void attack_2() override {
    anim = 5;
    if (draw_or_end(0) || !once_from(4)) return;
    se(31);
    se(60);
    AttackShotParams& p = shot_params_reset(7);
    p.life = 40;
    p.flags = static_cast<std::int32_t>(kUsualShot);
    p.hit_sprite = 9;
    p.speed = arrow_speed();
    p.target = target;
    fire(arrow_start(), p);
  }

  // A fanned volley (type 161: every arrow turned at random).
  void attack_3() override {
    anim = 6;
    if (draw_or_end(0) || !once_from(4)) return;
    se(31);
    se(60);
    const int type = monster_type(*this);
    // Type 96 shoots 3 arrows, type 98 shoots 7 and the others 5.
    const int n = type == 96 ? 3 : type == 98 ? 7 : 5;
    for (int i = 0; i < n; ++i) {
      // Reset for every arrow. The first one of a fan sets no angle below and relies on the reset
      // value.
      AttackShotParams& p = shot_params_reset(7);
      p.trail_colour = 0x408080;
      p.speed = arrow_speed();
      p.life = 48;
      p.hit_sprite = 9;
      p.flags = static_cast<std::int32_t>(kUsualShot);
      p.target = target;
      if (type == 161) {
        p.angle = random_between(-1024, 1024);
      } else if (i > 0) {
        // Arrows come in pairs 15 degrees further out, where 4096 is a full turn: i = 1 and 2 give
        // 170 and -170, i = 3 and 4 give 341 and -341. Multiplying before dividing keeps the
        // precision.
        const std::int32_t a = 4096 * 15 * ((i + 1) / 2) / 360;
        p.angle = (i % 2) != 0 ? a : -a;
      }
      // These sizes are set on the shot itself, so they have to wait until it exists; a failed
      // spawn just leaves a gap in the volley.
      if (Shot* s = fire(arrow_start(), p); s != nullptr) {
        s->half_width = 24;
        s->height = 10;
      }
    }
  }

 private:
  std::int32_t arrow_speed() const { return monster_type(*this) == 162 ? 64 : 32; }
  // 64 units ahead and 128 units above y (0x80000 / 4096), shared by both bow attacks.
  Vec4 arrow_start() const { return {x_ahead(runtime::Whole{64}).raw, wrap_sub(y, 0x80000), z, 0}; }
};

// ---- EnemyShout ----

class EnemyShout final : public CommonEnemy {
 public:
  // Drains the target's MP through a stream of shots flowing to the enemy.
  void attack() override {
    const std::int32_t ticks = battle_globals().ticks;
    loop_limit = 0;
    anim = 4;
    draw(hit_stop);
    if (battle_paused()) return;
    state_timer = wrap_add(state_timer, ticks);
    action_counter_b = wrap_add(action_counter_b, ticks);
    // The stream runs for the first 60 ticks, and the transfer waits until 90 have passed. The
    // action is ended in the same frame, so the MP moves once.
    if (state_timer > 90) {
      action = 0;
      begin_action();
      if (target != nullptr) {
        const std::int32_t mp = target->stats != nullptr ? target->stats->s16(kStatsMp) : 0;
        const std::int32_t cap = stats != nullptr ? stats->s16(kStatsAttackNow) : 0;
        // Limited by both what the target has and the attacker's attack: 5 MP against an attack of
        // 12 moves 5. Missing stats on either side give 0. change_mp takes MP for a positive
        // amount and gives it for a negative one, so both sides change by the same amount.
        const std::int32_t m = std::min(mp, cap);
        target->change_mp(m);
        target->show_popup(m, 0, 1);
        change_mp(-m);
        show_popup(-m, 0, 1);
      }
      return;
    }
    if (state_timer >= 60 || target == nullptr) return;
    // Subtracting 4 instead of clearing keeps the remainder, so the sound holds its average pace
    // whatever the ticks per frame.
    if (action_counter_b > 4) {
      se(58);
      action_counter_b = wrap_sub(action_counter_b, 4);
    }
    AttackShotParams& p = shot_params_reset(random_between(5, 9));
    p.speed = 12;
    p.flags = 2;  // no hit test
    p.target = this;
    // Distance divided by the speed of 12, so a shot ends about when it reaches the enemy: 240
    // units give 20 ticks. The random start offset makes this approximate.
    p.life = (runtime::to_whole(point_distance(long_of(*this), long_of(*target))).value) / 12;
    // Spreads the starts over 64 units to either side, up to 192 units above and 32 in depth
    // around the target.
    const std::int32_t dx = random_between(-0x40000, 0x40000);
    const std::int32_t dy = random_between(-0xC0000, 0);
    const std::int32_t dz = random_between(-0x20000, 0x20000);
    fire({wrap_add(target->x, dx), wrap_add(target->y, dy), wrap_add(target->z, dz), 0}, p);
  }
};

// ---- EnemyWizard ----

class EnemyWizard final : public CommonEnemy {
 public:
  void attack() override {
    anim = 4;
    if (draw_or_end(0) || !once_from(4)) return;
    AttackShotParams& p = shot_params_reset(7);
    p.speed = 24;
    p.life = 30;
    p.flags = static_cast<std::int32_t>(kUsualShot);
    p.hit_sprite = 7;
    p.target = target;
    se(52);
    // Starts 64 units ahead and 160 units above y (0xA0000 / 4096), the same offsets as the glow
    // sprite below, so the two appear together.
    fire({x_ahead(runtime::Whole{64}).raw, wrap_sub(y, 0xA0000), z, 0}, p);
    Sprite* s = sprite_spawn_simple(this, 6);
    // Without a free sprite only the glow is missing; the shot has already been fired.
    if (s == nullptr) return;
    Sprite::place_at_unit(s, this, runtime::Whole{64}, runtime::Whole{160}, runtime::Fx12{0});
    Sprite::set_fade(s, 128, -2, 8);
    s->depth_bias = static_cast<std::int8_t>(254);
    s->scale_speed = {0x80, 0x80};
    s->spin = 40;
  }
};

// A hit sound of 0 leaves both sound slots as constructed, even if a critical sound is given. The
// caller owns the enemy returned.
template <typename T>
std::unique_ptr<EnemyUnit> make(std::int16_t hit = 0, std::int16_t critical = 0) {
  auto u = std::make_unique<T>();
  if (hit != 0) {
    u->hit_se[0] = hit;
    u->hit_se[1] = critical;
  }
  return u;
}

}  // namespace

// ---- Shared target routines ----

std::int32_t EnemyUnit::try_attack(std::int32_t reach, std::int32_t chance, std::int32_t kind,
                                   std::int32_t approach_reach) {
  if ((timed_status & 0x80u) != 0 || battle_globals().state != kStateFight) return 0;
  // Returns success without choosing a target or an action. Callers that need an action to start
  // must set it themselves, as the guard and the archer do.
  if (ground_state == 1) return 1;
  return try_attack_nearest(reach, chance, kind, approach_reach);
}

std::int32_t EnemyUnit::try_attack_nearest(std::int32_t reach, std::int32_t chance, std::int32_t kind,
                                           std::int32_t approach_reach) {
  const std::int32_t i = nearest_party_unit();
  if (i < 0) return 0;
  Unit* p = battle_globals().party_units[static_cast<std::size_t>(i & 3)];
  if (p == nullptr) return 0;
  // Widened to 64 bits before scaling to 1.12, so a large reach cannot overflow.
  const std::int64_t within = std::int64_t{reach} * 4096;
  // The chance applies only inside the reach: 8192 lets one draw in four pass. Farther away the
  // second half is skipped, no number is drawn, and the attempt goes on.
  if (point_distance(long_of(*this), long_of(*p)).raw < within &&
      static_cast<std::int32_t>(runtime::rng_next() & 0x7FFFu) >= chance) {
    return 0;
  }
  // A second roll for every attempt, passed about 76 percent of the time. Up to here nothing has
  // been written, so a refusal leaves the enemy's target and action as they were.
  if ((runtime::rng_next() & 0x7FFFu) >= 25000) return 0;
  target = p;
  keep_distance = static_cast<std::int16_t>(approach_reach);
  // A flagged party unit takes precedence over the nearest one, although the distance test was
  // made against the nearest.
  if (Unit* flagged = party_target_flagged(); flagged != nullptr) target = flagged;
  state = kEnemyWalk;
  fixed_destination = 0;
  action = static_cast<std::uint8_t>(kind);
  approach_target();
  // Arms the one-time guard for the coming action, whose effects wait for counter B to be 0.
  action_counter_b = 0;
  return 1;
}

// ---- Creation ----

std::unique_ptr<EnemyUnit> create_enemy_knight() { return make<EnemyKnight>(); }
std::unique_ptr<EnemyUnit> create_enemy_guard() { return make<EnemyGuard>(); }
std::unique_ptr<EnemyUnit> create_enemy_plant() { return make<EnemyPlant>(); }
std::unique_ptr<EnemyUnit> create_enemy_kobold() { return make<EnemyKobold>(); }
std::unique_ptr<EnemyUnit> create_enemy_thief() { return make<EnemyThief>(); }
std::unique_ptr<EnemyUnit> create_enemy_magius() { return make<EnemyMagius>(); }
std::unique_ptr<EnemyUnit> create_enemy_axe() { return make<EnemyAxe>(); }
std::unique_ptr<EnemyUnit> create_enemy_sandglass() { return make<EnemySandglass>(); }
std::unique_ptr<EnemyUnit> create_enemy_ooze() { return make<EnemyOoze>(76, 77); }
std::unique_ptr<EnemyUnit> create_enemy_beastmaster() { return make<EnemyBeastmaster>(77, 78); }
std::unique_ptr<EnemyUnit> create_enemy_wolf() { return make<EnemyWolf>(76, 78); }
std::unique_ptr<EnemyUnit> create_enemy_giant() { return make<EnemyGiant>(76, 78); }
std::unique_ptr<EnemyUnit> create_enemy_goat() {
  auto u = make<EnemyGoat>();
  // make takes only the sounds, so the hover is set on the finished unit.
  u->hover_amp = 8;
  return u;
}
std::unique_ptr<EnemyUnit> create_enemy_archer() { return make<EnemyArcher>(75, 73); }
std::unique_ptr<EnemyUnit> create_enemy_shout() { return make<EnemyShout>(); }
std::unique_ptr<EnemyUnit> create_enemy_wizard() { return make<EnemyWizard>(76, 78); }

}  // namespace kv::game::battle
