// The hero's combatant class (character 1): the party-class pattern with its own sprite-set palettes, the costs
// of its killer moves, the self-heal choice of the tactics AI and its eleven killer moves with the per-frame
// behaviours of the shots they throw.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/hud/popups.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

// The shot behaviours of the hero's killer moves (kind-51 callbacks). External so tests can tell the shots

namespace {

using runtime::rng_below;
using runtime::rng_next;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Table address handed to killer_cost_from_table by killer_move_cost; the code here never reads it
// directly.
constexpr std::uint32_t kTavenCostTable = 0x8006B213;
constexpr std::uint32_t kTavenAfterimage = 0x602008;
// Stands in for an angle in apply_damage calls that give no direction of their own. Angles in this
// file run 4096 to the turn and the real ones passed lie between -910 and 2958, so 9999 cannot be
// mistaken for one.
constexpr std::int32_t kAngleAway = 9999;
// overlap_units receives bare pointers and no capacity, so this has to cover the largest number of
// units it can report.
constexpr int kTavenOverlapRoom = 8;

/// A new afterimage trailing the object whose end clears `slot`.
Afterimage* spawn_trailing(Afterimage*& slot, BObj* source, std::int32_t count) {
  // The address of the slot itself is stored in back_ref, so the slot must outlive the afterimage
  // or be detached first, as leap() does when it ends. When no afterimage is to be had the slot
  // stays null, and callers that test for null try again on the next frame.
  slot = afterimage_spawn(source, count, kTavenAfterimage, 1);
  if (slot != nullptr) slot->back_ref = &slot;
  return slot;
}

/// The enemies the member's attack boxes overlap, with their hit points.
struct Overlap {
  // units and points run in parallel: points[i] belongs to units[i], and entries from count upward
  // carry nothing.
  std::array<Unit*, kTavenOverlapRoom> units{};
  std::array<Vec4, kTavenOverlapRoom> points{};
  std::int32_t count = 0;
};

// One method serves each killer move and is called again every frame while the move runs. The
// moves keep their progress in the shared unit fields move_phase, move_timer and move_clock, whose
// meaning changes from move to move, so a value must be read in the light of the method that sets
// it. The methods below rely on these fields being zero when a move starts.
class TavenUnit final : public PartyUnit {
 public:
  TavenUnit() {
    MemberClassConstants constants;
    constants.palette_row = 1;
    apply_member_class_constants(*this, constants);
  }

  void use_main_sprite_set() override {
    // The palette is chosen before the base class makes the switch, so that it is already in place
    // while the switch runs.
    palette_match = 1;
    PartyUnit::use_main_sprite_set();
  }

  void use_alt_sprite_set(std::int32_t n) override {
    // States named in neither test keep whatever palette_match an earlier call left behind, and
    // the base call comes last for the same reason as in use_main_sprite_set.
    if (state == 17 || state == 20 || state == 22 || state == 23 || state == 25) palette_match = 1;
    if (state == 18) palette_match = 17;
    PartyUnit::use_alt_sprite_set(n);
  }

  std::int32_t killer_set_cost(std::int32_t s) override { return killer_chain_cost(*this, s); }
  std::int32_t killer_move_cost(std::int32_t s) override { return killer_cost_from_table(*this, kTavenCostTable, s); }

  std::int32_t pick_killer_set() override {
    // Returns the set to use, or -1 for none. The only reason to pick a set here is a heal in it
    // together with low hit points.
    if (claim_timer != 0) return -1;
    const std::int32_t mp = stats != nullptr ? stats->s16(kStatsMp) : 0;
    // Below a quarter, not at it: with a maximum of 1000, 249 counts as low and 250 does not.
    // Without stats this is false, so the method ends in -1 on every path.
    const bool low = stats != nullptr && stats->s32(kStatsHpNow) < stats->s32(kStatsHpMax) / 4;
    // A set is made of two slots, 0 and 2 for set 0, 1 and 3 for set 1. Move ids count from one,
    // so id 6 is the heal that killer_move_update runs as case 5.
    const auto holds_heal = [this](std::int32_t a, std::int32_t b) {
      return killer_move_id(*this, a) == 6 || killer_move_id(*this, b) == 6;
    };
    // Set 0 is tried first. If it is too dear or holds no heal, set 1 still gets its chance with
    // its own cost.
    if (mp >= killer_set_cost(0) && holds_heal(0, 2) && low) return 0;
    if (mp < killer_set_cost(1)) return -1;
    return holds_heal(1, 3) && low ? 1 : -1;
  }

  void killer_move_update(std::int32_t k) override {
    // k counts from zero while the comments on the moves count from one, so case 0 is move 1. An
    // unknown k does nothing at all, not even the end check.
    switch (k) {
      case 0:
        spreading_waves();
        break;
      case 1:
        thrusts_or_wave();
        break;
      case 2:
        ground_blow();
        break;
      case 3:
        leap();
        break;
      case 4:
        rising_slash();
        break;
      case 5:
        self_heal();
        break;
      case 6:
        pillar_rings();
        break;
      case 7:
        blade();
        break;
      case 8:
        spinner();
        break;
      case 9:
        hovering_volley();
        break;
      case 10:
        combo();
        break;
      default:
        break;
    }
  }

 private:
  std::int32_t level() { return killer_level(*this); }
  std::int32_t sign() const { return facing_sign(*this); }
  bool facing_left() const { return facing[0] < 0; }
  // Callers that look at the result take 1 to mean that the move is over, and return without
  // touching the unit's fields again, since those may already belong to the next action.
  std::int32_t end_check() { return interrupt_action(); }
  void hit_flag_rearm() { rearm_hit(*this); }
  Overlap overlap() {
    Overlap o;
    o.count = overlap_units(o.units.data(), o.points.data(), 0);
    return o;
  }
  void scatter_on_landing(std::int32_t landed, std::int32_t speed) {
    // Other landing codes raise no dust. leap() ends its fall on any non-zero code, yet passes the
    // code here, so dust still needs exactly 2.
    if (landed != 2) return;
    for (int i = 0; i < 8; ++i) spawn_scatter_sprite(long_of(*this), speed);
  }

  // Move 1: a wave toward a far target, or a fan of five waves on the facing side of a near one.
  void spreading_waves() {
    loop_limit = 3;
    anim = 0;
    if (end_check() == 1 || battle_paused()) return;
    const std::int32_t L = level();
    // An afterimage that is already there is switched to capture kind 1 at any level, but a new
    // one is made only above level 0.
    if (afterimage != nullptr) {
      afterimage->capture_kind = 1;
    } else if (L > 0 && spawn_trailing(afterimage, this, 4) != nullptr) {
      afterimage->capture_kind = 1;
    }
    camera_follow_member();
    if (far_flag != 0) {
      // Frame 0xFF has to be ruled out by itself in all these moves, because it would pass a test
      // such as frame >= 4. move_phase is the latch that keeps the throw to one.
      if (move_phase != 0 || frame == 0xFF || frame < 4 || !fighting() || target == nullptr) return;
      if (Shot* shot = take_move_shot(taven_wave_shot); shot != nullptr) {
        shot->x = x;
        shot->y = y;
        shot->z = z;
        Vec4 v{};
        direction_flat(v, position_of(*this), position_of(*target), runtime::Whole{20});
        shot->velocity = {v[0], v[1], v[2]};
        // Power and look both follow the level: level 0 gives 256 and look 3, level 1 gives 384
        // and look 5. A look of 3 or more also makes taven_wave_shot leave a trail and vanish on
        // its first hit.
        shot->work2 = (L + 2) * 128;
        shot->work3 = 2 * L + 3;
        camera_follow_target(20);
        take_shot(shot, L);
        play_battle_se(52, shot);
      }
      // Set even when no shot was to be had, so a failed throw is dropped and not tried again on
      // later frames.
      move_phase = 1;
      return;
    }
    // In the near form move_phase holds the last animation frame that was served. Frame 0 never
    // passes, and frames 1 to 5 throw one wave apiece however many game frames they stay on show.
    if (frame == 0xFF || move_phase >= frame || frame > 5 || !fighting()) return;
    const std::int32_t m = frame;
    move_phase = m;
    // The waves lie an eighth of a turn apart. Facing right, frames 1 to 5 give 512, 0, -512,
    // -1024 and -1536; facing left they give 1536, 2048, 2560, 3072 and 3584, the mirror image.
    const std::int32_t a = facing_left() ? (m + 2) * 512 : (2 - m) * 512;
    Shot* shot = take_move_shot(taven_wave_shot);
    if (shot == nullptr) return;
    // Cosine and sine are scaled by 4096, the same scale as positions, so multiplying by 224 puts
    // the wave 224 whole units from the member.
    shot->x = wrap_add(x, battle_cos(a) * 224);
    shot->y = y;
    shot->z = wrap_add(z, battle_sin(a) * 224);
    shot->loop_limit = 1;
    shot->work3 = L + 1;
    shot->work2 = (L + 1) * 128;
    take_shot(shot, L);
    play_battle_se(52, shot);
  }

  // Move 2: thrusts with flying chips at a near target, a rising wave at a far one; its level is the use
  // count / 100 (at most 3).
  void thrusts_or_wave() {
    const std::int32_t uses = move_proficiency[static_cast<std::size_t>(move_index & 3)];
    // A negative count is treated as 0. For example 250 uses give level 2, and 1000 uses are held
    // at 3.
    const std::int32_t n = std::min<std::int32_t>(std::max<std::int32_t>(uses, 0) / 100, 3);
    face_target(*this, 0x40000);
    loop_limit = 1;
    if (far_flag == 0) {
      // Levels 0 and 2 share one animation, levels 1 and 3 the other.
      anim = static_cast<std::uint16_t>(n & 1);
      const bool running = !battle_paused() && hit_stop == 0;
      // Kept from before end_check, which can move the animation on. The comparison after that
      // call tells whether a new frame began.
      const std::uint8_t f = frame;
      if (running) {
        camera_follow_member();
        hit_units(128, 0);
        // Chips fly on even frames only, with a chance of n * 7000 in 32768: none at level 0,
        // about 21% at level 1 and about 64% at level 3.
        if ((f & 1) == 0 && static_cast<std::int32_t>(rng_next() & 0x7FFF) < n * 7000) {
          // Either range reaches about 40 degrees to both sides of straight ahead, which is 2048
          // when facing left and 0 when facing right.
          const std::int32_t t = facing[0] < 1 ? random_between(1592, 2503) : random_between(-455, 455);
          if (Sprite* s = sprite_spawn(3, 2, this, nullptr); s != nullptr) {
            s->velocity[0] = battle_cos(t) * 16;
            // The sine is negated because y grows downward, so a positive angle flies up.
            s->velocity[1] = -battle_sin(t) * 16;
            // The chip starts three steps along its path: 3 times the x velocity here, and the 48
            // used for y on the next line is 3 times 16. Changing one factor without the other
            // would start it off its line of flight.
            Sprite::set_position(s, runtime::Fx12{wrap_add(wrap_add(x, facing[0]), 3 * s->velocity[0])},
                                 runtime::Fx12{wrap_sub(wrap_sub(y, battle_sin(t) * 48), 0x50000)}, runtime::Fx12{z});
            s->angle = static_cast<std::int16_t>(t + 2048);
          }
        }
      }
      end_check();
      // Clearing the mark whenever an even frame begins is what lets every thrust of the series
      // land its own hit. Doing it without the frame comparison would let one thrust hit on every
      // game frame.
      if (!battle_paused() && hit_stop == 0 && frame != f && hit_landed != 0 && (frame & 1) == 0) hit_landed = 0;
      return;
    }
    anim = 3;
    if (battle_paused()) {
      // The end check still runs in a paused frame; only the camera and the throw are left out.
      end_check();
      return;
    }
    camera_follow_member();
    if (move_phase == 0 && frame != 0xFF && frame >= 4 && fighting()) {
      if (Shot* shot = take_move_shot(taven_rising_wave_shot); shot != nullptr) {
        shot->x = wrap_add(x, facing[0]);
        shot->y = wrap_sub(y, 0x50000);
        shot->z = z;
        shot->velocity[0] = facing[0] < 1 ? -0x18000 : 0x18000;
        // Power rises by 32 a level from 256, so level 3 gives 352.
        shot->work2 = (n + 8) * 32;
        camera_follow_target(24);
        take_shot(shot, n);
        play_battle_se(35, shot);
      }
      move_phase = 1;
    }
    end_check();
  }

  // Move 3: a blow into the ground with a burst of sprites and streaks at the first unit hit.
  void ground_blow() {
    BattleGlobals& g = battle_globals();
    face_target(*this, 0x40000);
    // These effects belong to the moment of impact and run once. The hit test further down is
    // separate and goes on every unpaused frame until something is hit.
    if (move_phase == 0 && frame != 0xFF && frame >= 7) {
      if (camera_follow != 0 && g.camera != nullptr) g.camera->set_focus_point({0x140000 * sign(), 0, 0});
      move_phase = 1;
      play_battle_se(60, this);
      impact_flash();
      // The shake and the flash affect the whole screen, so they are held back when the member is
      // not in view.
      if (on_screen(this)) {
        screen_shake(4, 4, 4, 6, 14);
        g.flash_colour = 0xC81450;
      }
      camera_follow_target(20);
    }
    loop_limit = 1;
    anim = 0;
    const std::int16_t saved_attack = stats != nullptr ? stats->s16(kStatsAttackNow) : 0;
    // The attack value is swapped for a fixed 680 while damage is worked out, so this blow does
    // not depend on the member's own attack. It is put back before end_check; a return added
    // between the two writes would leave the member at 680 for good.
    if (stats != nullptr) stats->set_s16(kStatsAttackNow, 680);
    if (!battle_paused()) {
      Overlap o = overlap();
      if (o.count > 0 && hit_landed == 0) {
        apply_damage(this, o.count, o.units.data(), o.points.data(), 256, kAngleAway, 0);
        play_battle_se(52, o.units[0]);
        if (fighting()) {
          const Vec4& hit = o.points[0];
          // Eight sprites on the same spot, from scale 4096 up to 18432. With 4096 as natural size
          // that is 1 to 4.5 times.
          for (std::int32_t size = 4096; size <= 18432; size += 2048) {
            Sprite* s = sprite_spawn(2, 0, this, nullptr);
            if (s == nullptr) continue;
            // Drawn into locals one after the other, since C++ does not fix the order in which
            // arguments are evaluated, and the random sequence would otherwise depend on it.
            const std::int32_t dx = random_between(-0xA0000, 0xA0000);
            const std::int32_t dy = random_between(-32, 32);
            Sprite::set_position(s, runtime::Fx12{wrap_add(hit[0], dx)}, runtime::Fx12{wrap_add(hit[1], dy)},
                                 runtime::Fx12{hit[2]});
            Sprite::set_fade(s, 128, -6, random_between(0, 30));
            s->scale_x = s->scale_y = size;
            s->depth_bias = 6;
            s->spin = static_cast<std::int16_t>(random_between(-64, 64));
            s->scale_speed = {128, 128};
          }
          for (int i = 0; i < 48; ++i) {
            Vec4 to{};
            ::kv::game::battle::random_point_near(to, hit, runtime::Whole{1800});
            particle_spawn_1(hit, to, 0x401000, 0xFF8000, 160, 0x12000, -128);
          }
        }
      }
    }
    if (stats != nullptr) stats->set_s16(kStatsAttackNow, saved_attack);
    end_check();
  }

  // Move 4: a leap onto the target; it draws itself and ends through action 18.
  void leap() {
    const std::int32_t L = level();
    const std::int32_t T = battle_ticks();
    camera_follow_15();
    anim = 0;
    loop_limit = 0;
    // Phase 0 takes off, 1 flies, 2 sets up the rebound, 3 falls from it, and 4 hands over to the
    // next action. A clean landing goes from 1 straight to 4.
    switch (move_phase) {
      case 0:
        leap_take_off(L);
        break;
      case 1: {
        // The timer holds the planned ticks of flight but does not end it; the floor, a blocking
        // unit or a hit does. It only picks the moment for the last pose from level 2 on, while
        // lower levels change pose when the rise turns into a fall.
        move_timer -= T;
        if (L < 2) {
          if (velocity[1] >= 0) anim = static_cast<std::uint16_t>(L + 1);
        } else if (move_timer <= 24) {
          anim = 3;
        }
        if (!battle_paused()) {
          // Sideways and vertical movement are tested apart, so an obstacle at the side stops the
          // approach without stopping the fall.
          if (test_velocity_move({velocity[0], 0, velocity[2]}, kMoveAll) == nullptr)
            move_by({velocity[0], 0, velocity[2]});
          // A unit in the way vertically causes a rebound only above a speed of 4095. At a slower
          // speed the member moves on regardless, which keeps it from hanging at the top of the
          // arc.
          if (test_velocity_move({0, velocity[1], 0}, kMoveAll) != nullptr && std::abs(velocity[1]) > 4095) {
            trail_sprite = 2;
            move_phase = 2;
            velocity[1] /= 2;
          } else {
            move_by({0, velocity[1], 0});
          }
        }
        // Gravity of 4096 a tick. leap_take_off relies on this very number for its arc, so the two
        // must change together.
        velocity[1] = wrap_add(velocity[1], wrap_mul(T, 4096));
        const std::int32_t floor = floor_below().raw;
        // y grows downward, so a floor value smaller than y means the member has sunk below the
        // floor and is set back onto it. This comes after the rebound test, so landing in the same
        // frame replaces phase 2 by 4.
        if (floor < y) {
          y = floor;
          play_battle_se(30, this);
          for (int i = 0; i < 8; ++i) spawn_scatter_sprite(long_of(*this), 4);
          trail_sprite = 0;
          move_phase = 4;
        }
        break;
      }
      case 2:
        // The rebound goes against the direction of flight and upward, at 12 and 9 whole units. A
        // sideways speed of exactly 0 rebounds to the right.
        velocity = {velocity[0] < 1 ? 0xC000 : -0xC000, -0x9000, 0};
        move_phase = 3;
        break;
      case 3:
        anim = 4;
        if (!battle_paused()) {
          const std::int32_t r = land_step(4096);
          if (r != 0 || ground_state == 0) {
            move_phase = 4;
            scatter_on_landing(r, 4);
          }
        }
        break;
      default:
        ground_state = 0;
        action = kActionMoveEnd;
        if (afterimage != nullptr) {
          // The afterimage is stopped and cut loose before the slot is emptied. If back_ref
          // stayed, its later end would clear the slot again and could wipe out an afterimage that
          // a following move had put there.
          afterimage->stop = 1;
          afterimage->back_ref = nullptr;
          afterimage = nullptr;
        }
        // The next action starts here, so the drawing and the hit test below must not run for this
        // frame.
        begin_action();
        return;
    }
    if (!fighting()) {
      palette_match = 1;
      use_main_sprite_set();
      anim = 2;
    }
    draw(hit_stop);
    // Tested after drawing and in flight only. A hit sends the member into the rebound on the next
    // frame. Power is 384 at level 0 and 128 more for every level.
    if (!battle_paused() && move_phase == 1 && hit_units((L + 3) * 128, 0) != 0) move_phase = 2;
  }

  void leap_take_off(std::int32_t L) {
    if (L >= 2) spawn_trailing(afterimage, this, 4);
    const Vec4 here = position_of(*this);
    if (target != nullptr) face_target(*this, 0x40000);
    // trail_sprite is still 0 only if the member was not already airborne with a trail, so this
    // has to come before it is set at the end.
    if (trail_sprite == 0) particle_spawn_3(here, 16, 32, 18, 60, 0x202040, 0x80C0FF, 32, 0);
    // Without a target the speeds stay 0. The flight phase then has gravity alone, and the member
    // drops to the floor and finishes normally.
    if (target == nullptr) {
      velocity = {0, 0, 0};
      move_timer = 0;
    } else {
      for (int i = 0; i < 8; ++i) spawn_scatter_sprite(long_of(*this), 2);
      play_battle_se(38, this);
      const std::int32_t d = flat_distance(long_of(*target), long_of(*this)).raw;
      // q is the ground speed in whole units a tick, t the ticks needed, and u the distance
      // divided by q, which is t with its fraction kept. All three have to be chosen together.
      std::int32_t t = 1, q = 4, u = 0;
      if (L < 2) {
        if (far_flag != 0) {
          q = 24;
          // A distance of 480 units is 0x1E0000. Divided by 24 that gives u = 81920, and shifting
          // by 12 gives t = 20 ticks, which at 24 units a tick covers the 480.
          u = d / 24;
          t = u >> 12;
        } else if (d > 0xE6000) {
          q = 10;
          t = d / 40960;
          u = d / 10;
        } else {
          q = 4;
          u = d / 4;
          t = u >> 12;
        }
      } else {
        // From level 2 on the leap aims short of the target, by 176 units plus twice its
        // half_width, but never plans for less than 32 units. The distance bands and speeds are
        // the same as for the lower levels.
        std::int32_t dd = wrap_sub(wrap_sub(d, target->half_width * 8192), 0xB0000);
        if (dd < 0x20000) dd = 0x20000;
        if (far_flag != 0) {
          t = dd / 0x18000;
          q = 24;
          u = dd / 24;
        } else if (dd > 0xE6000) {
          t = dd / 40960;
          q = 10;
          u = dd / 10;
        } else {
          t = dd >> 14;
          q = 4;
          u = dd >> 2;
        }
      }
      // t is a divisor below, and a very short distance rounds it down to 0.
      if (t < 1) t = 1;
      move_timer = t;
      std::int32_t h = wrap_sub(target->y, target->height * 0x4000);
      // The aim point is held at 500 units above the zero height, so a tall or high target cannot
      // drag the leap further up.
      if (h < -0x1F4000) h = -0x1F4000;
      Vec4 w{};
      direction_flat_unit(w, here, position_of(*target));
      // The first part covers the height difference in t ticks; the second cancels gravity. With t
      // = 20 and u = 81920 the extra upward speed is 40960, and 20 ticks of 4096 turn it into
      // 40960 downward, so the arc is back at its line on arrival.
      velocity[1] = wrap_sub(wrap_sub(h, y) / t, u / 2);
      velocity[0] = wrap_mul(q, w[0]);
      velocity[2] = wrap_mul(q, w[2]);
    }
    move_phase = 1;
    ground_state = 1;
    trail_sprite = 1;
  }

  // Move 5: a rising slash that carries the member up and forward.
  void rising_slash() {
    const std::int32_t L = level();
    // move_timer is used as a latch, not a clock: the take-off happens once, on the first frame
    // from 1 upward.
    if (move_timer == 0 && frame != 0xFF && frame >= 1) {
      face_target(*this, 0x40000);
      ground_state = 1;
      trail_sprite = 1;
      move_timer = 1;
      velocity[1] = L > 0 ? -20480 : -10240;
    }
    velocity[2] = 0;
    loop_limit = static_cast<std::uint8_t>(L + 1);
    camera_follow_member();
    anim = 0;
    if (afterimage == nullptr && L > 0) spawn_trailing(afterimage, this, 4);
    if (!battle_paused()) {
      Overlap o = overlap();
      if (o.count > 0 && hit_landed == 0) {
        std::int32_t angle = kAngleAway;
        // Up to frame 8 the blow has a fixed direction, 455 off the horizontal on the facing side
        // (2048 + 455 = 2503 for the left). Later frames leave it to kAngleAway.
        if (frame != 0xFF && frame <= 8) angle = facing_left() ? 2503 : -455;
        apply_damage(this, o.count, o.units.data(), o.points.data(), 256, angle, 0);
        if (on_screen(this)) battle_globals().hit_stop = 4;
      }
      hit_flag_rearm();
    }
    // The forward speed is kept up only in the air, so the member stops dead once land_step has
    // put it down.
    velocity[0] = ground_state != 0 ? 0x8000 * sign() : 0;
    // land_step plays the landing sound (30) itself.
    scatter_on_landing(land_step(450), 4);
    end_check();
  }

  // Move 6: the self-heal with falling sparkles and two rings.
  void self_heal() {
    const std::int32_t L = level();
    loop_limit = 3;
    anim = static_cast<std::uint16_t>(L);
    camera_follow_member();
    if (move_phase == 0 && frame != 0xFF && frame >= 8) {
      move_phase = 1;
      BattleGlobals& g = battle_globals();
      // 12 sparkles at level 0 and 12 more for every level. They start 160 units above the
      // member's position and sink, as their y speed is positive.
      for (std::int32_t i = 0; i < 12 * L + 12; ++i) {
        Sprite* s = sprite_spawn(static_cast<std::int32_t>(rng_below(4)) + 44, 0, g.anchors[0].get(), nullptr);
        if (s == nullptr) continue;
        const std::int32_t dx = random_between(-0x60000, 0x60000);
        Sprite::set_position(s, runtime::Fx12{wrap_add(x, dx)}, runtime::Fx12{wrap_sub(y, 0xA0000)}, runtime::Fx12{z});
        s->depth_bias = 2;
        Sprite::set_fade(s, 128, -2, 12);
        s->scale_x = s->scale_y = random_between(6144, 8192);
        s->velocity[1] = random_between(4096, 8192);
        s->spin = 91;
      }
      shot_spawn_17_owned(this, 12, 24, 16 * L + 60, 9, 60, 6, 0, 30, 0);
      shot_spawn_17_owned(this, 12, 8, 32 * L + 76, 5, 60, 7, 1, 40, 0);
      play_battle_se(22, this);
      const std::int32_t max_hp = stats != nullptr ? stats->s32(kStatsHpMax) : 0;
      // A fifth of the maximum for level 0 and another fifth per level: with a maximum of 1000,
      // level 1 heals 400. The product is formed in 64 bits so that it cannot overflow before the
      // division.
      const std::int32_t h = static_cast<std::int32_t>((static_cast<std::int64_t>(L + 1) * max_hp) / 5);
      show_popup(-h, -8192, 0);
      // The amount is negated for both calls, because here a positive number means loss.
      change_hp(-h);
    }
    end_check();
  }

  // Move 7: rings of pillars rising around the member, 16 ticks apart.
  void pillar_rings() {
    const std::int32_t L = level();
    loop_limit = 0;
    anim = 0;
    camera_follow_member();
    if (!battle_paused()) {
      // In this move move_phase is a countdown and move_timer the number of rings so far. The
      // countdown starts at 0, so the first ring comes as soon as frame 4 is reached.
      move_phase -= battle_ticks();
      if (frame != 0xFF && frame >= 4 && move_phase < 0) {
        if (move_timer == 0) screen_shake(6, 4, 4, 4, 16);
        // Added, not assigned, so an overrun carries over: at -3 the next ring is 13 ticks away.
        // Time that ran off before frame 4 counts as well, and can bring the first rings closer
        // together.
        move_phase += 16;
        const std::int32_t r = move_timer;
        const std::int32_t radius = 192 * (r + 1);
        // Pillar places are twelfths of a turn with sine on x, so 0 to 6 is the half circle on the
        // right and 6 to 12 the one on the left. Against a near target a single pillar rises
        // straight ahead, at 3 or 9.
        std::int32_t first = 0, last = 6;
        if (far_flag != 0) {
          if (facing_left()) first = 6, last = 12;
        } else {
          first = last = facing_left() ? 9 : 3;
        }
        for (std::int32_t i = first; i <= last; ++i) pillar(i, radius, L);
        move_timer = r + 1;
        // r is the ring just made, counted from 0, so there are level + 2 rings: at level 0, ring
        // 0 passes and ring 1 ends the move.
        if (L < r) {
          // The last ring ends the move; a second end in the same frame would undo a chain the first began.
          action = kActionMoveEnd;
          begin_action();
          return;
        }
      }
    }
    reset_texture_entry();
    end_check();
  }

  void pillar(std::int32_t i, std::int32_t radius, std::int32_t L) {
    Shot* shot = take_move_shot(taven_pillar_shot);
    if (shot == nullptr) return;
    // Place 3 gives 1024, a quarter turn. Places that do not divide evenly are rounded down, as 7
    // gives 2389.
    const std::int32_t angle = i * 4096 / 12;
    shot->x = wrap_add(x, wrap_mul(battle_sin(angle), radius));
    shot->z = wrap_add(z, wrap_mul(battle_cos(angle), radius));
    shot->y = y;
    // floor_below works from the shot's own position, so x, z and a starting height must be set
    // before it is asked.
    shot->y = shot->floor_below().raw;
    const auto row = static_cast<std::uint32_t>(i);
    // Both tables are indexed by place, so they need entries for 0 to 12. The first gives the
    // look, the second only decides which way the pillar faces.
    shot->anim = static_cast<std::uint16_t>(load_member_data(1, 0x801F1904 + row));
    shot->facing[0] = load_member_data(1, 0x801F1914 + row) != 0 ? 0x40000 : -0x40000;
    take_shot(shot, L);
  }

  // Move 8: a thrown blade at a far target, a thrust at a near one.
  void blade() {
    const std::int32_t L = level();
    face_target(*this, 0x80000);
    loop_limit = 1;
    if (far_flag != 0) {
      anim = 1;
      if (battle_paused()) {
        end_check();
        return;
      }
      camera_follow_member();
      if (move_phase == 0 && frame != 0xFF && frame >= 8 && fighting()) {
        if (Shot* shot = take_move_shot(taven_blade_shot); shot != nullptr) {
          shot->x = wrap_add(x, facing[0]);
          shot->y = wrap_sub(y, 0x20000);
          shot->z = z;
          shot->velocity[0] = facing[0] < 1 ? -0x18000 : 0x18000;
          shot->work2 = (L + 2) * 128;
          camera_follow_target(24);
          take_shot(shot, L);
          play_battle_se(52, shot);
        }
        // The latch closes whether or not a shot was found, as in the other throws.
        move_phase = 1;
      }
    } else {
      anim = 0;
      if (!battle_paused()) {
        camera_follow_member();
        Overlap o = overlap();
        // apply_damage sits last in the condition, so it runs only with an enemy in reach and no
        // earlier hit. The sound and sparks need it to report success.
        if (o.count > 0 && hit_landed == 0 &&
            apply_damage(this, o.count, o.units.data(), o.points.data(), L > 0 ? 512 : 384, kAngleAway, 4)) {
          play_battle_se(35, this);
          // Three sparks at the contact point of every enemy hit, and not just the first one as in
          // ground_blow.
          for (std::int32_t u = 0; u < o.count; ++u) {
            for (int i = 0; i < 3; ++i) {
              Sprite* s = sprite_spawn(3, 0, this, nullptr);
              if (s == nullptr) continue;
              const std::int32_t dx = random_between(-0x40000, 0x40000);
              const std::int32_t dy = random_between(-0x40000, 0x40000);
              Sprite::set_position(s, runtime::Fx12{wrap_add(o.points[u][0], dx)},
                                   runtime::Fx12{wrap_add(o.points[u][1], dy)}, runtime::Fx12{o.points[u][2]});
              Sprite::set_fade(s, 128, -4, 16);
              s->depth_bias = 2;
              s->scale_x = s->scale_y = 2048 * L + random_between(4096, 6144);
            }
          }
        }
      }
    }
    end_check();
  }

  // Move 9: a spinning blade thrown from behind the member.
  void spinner() {
    const std::int32_t L = level();
    face_target(*this, 0x80000);
    loop_limit = 1;
    anim = 0;
    reset_texture_entry();
    if (battle_paused()) {
      end_check();
      return;
    }
    camera_follow_member();
    if (move_phase == 0 && frame != 0xFF && frame >= 3 && fighting()) {
      if (Shot* shot = take_move_shot(taven_spinner_shot); shot != nullptr) {
        // Starts 80 units behind the member and 192 up. The shot flies by the sign of its own
        // facing, so it needs the copy made below.
        shot->x = wrap_sub(x, 0x50000 * sign());
        shot->y = wrap_sub(y, 0xC0000);
        shot->z = z;
        shot->facing = facing;
        // Lends the near or far choice to the shot, which reads it when it sets off and afterwards
        // uses the same field as its clock.
        shot->work2 = far_flag;
        take_shot(shot, L);
      }
      play_battle_se(41, this);
      move_phase = 1;
      camera_follow_target(60);
    }
    end_check();
  }

  // Move 10: the member rises, hovers firing energy balls 12 ticks apart, and falls back.
  void hovering_volley() {
    const std::int32_t L = level();
    const std::int32_t T = battle_ticks();
    // Tested with the speed left over from the previous frame, before any phase changes it. The
    // result also serves the landing check in phase 3.
    const Unit* blocked = test_velocity_move(velocity, kMoveAll);
    if (!battle_paused() && move_phase >= 1 && move_phase <= 3 && blocked == nullptr) move_by(velocity);
    if (move_phase == 0) {
      loop_limit = 0;
      play_battle_se(38, this);
      camera_follow_member();
      anim = 0;
      // Against the 2048 a tick added below, a start of 0x14000 (20 units) lasts 40 ticks, which
      // lifts the member by roughly 400 units.
      velocity[1] = -0x14000;
      ground_state = 1;
      trail_sprite = 1;
      move_phase = 1;
    }
    if (move_phase == 1) {
      if (!battle_paused()) {
        velocity[1] = wrap_add(velocity[1], T * 2048);
        if (velocity[1] >= 0) move_phase = 2;
      }
    } else if (move_phase == 2) {
      anim = 1;
      if (!battle_paused()) {
        velocity[1] = wrap_add(velocity[1], T * 2048);
        // Makes the member bob: once it sinks faster than one unit it is thrown back to the same
        // speed upward, so it hovers instead of falling.
        if (velocity[1] > 4096) velocity[1] = -4096;
        const std::int32_t step = T * 2048;
        // The recoil fades to 0 and is clamped there so that it cannot swing to the other side.
        // From 0x4000 it takes 8 ticks, which fits within the 12 between shots.
        if (velocity[0] > 0) velocity[0] = std::max(0, velocity[0] - step);
        if (velocity[0] < 0) velocity[0] = std::min(0, velocity[0] + step);
        if (frame != 0xFF && frame >= 1) {
          move_timer -= T;
          if (move_timer < 0) {
            // Adding the interval carries the overrun into the next wait, so long frames do not
            // stretch the rhythm.
            move_timer += 12;
            velocity[0] = facing_left() ? 0x4000 : -0x4000;
            play_battle_se(35, this);
            if (Shot* shot = take_move_shot(taven_energy_ball_shot); shot != nullptr) {
              shot->place_at_unit(this, 128, 0, 0);
              shot->velocity[1] = 0xC000;
              shot->velocity[0] = 0x18000 * sign();
              shot->facing[0] = facing[0];
              take_shot(shot, L);
            }
            camera_follow_target(36);
            // The value before counting decides, so level + 2 shots are fired: at level 0, c = 0
            // goes on and c = 1 starts the fall. A ball that found no room in the pool still
            // counts.
            const std::int32_t c = move_clock;
            move_clock = c + 1;
            if (L < c) move_phase = 3;
          }
        }
      }
    } else if (move_phase == 3) {
      anim = 2;
      if (!battle_paused()) {
        velocity[1] = wrap_add(velocity[1], T * 2048);
        const std::int32_t floor = floor_below().raw;
        const bool landed = floor < y;
        if (landed) y = floor;
        // A unit below ends the fall like the floor does, only without setting y.
        if (landed || blocked != nullptr) {
          for (int i = 0; i < 8; ++i) spawn_scatter_sprite(long_of(*this), 2);
          play_battle_se(30, this);
          // Phase 4 lies outside the range that moves the member above, so it stays put while the
          // landing animation plays.
          move_phase = 4;
          anim = 3;
          reset_animation();
          // The limit has been 0 since the start of the move. With the animation restarted, a
          // limit of 1 gives the landing pose an end that end_check can act on.
          loop_limit = 1;
        }
      }
    }
    end_check();
  }

  // Move 11: a running combo that ends in a jumping cut.
  void combo() {
    const std::int32_t L = level();
    loop_limit = 1;
    camera_follow_member();
    if (move_phase == 0) {
      anim = static_cast<std::uint16_t>(L);
      if (fighting()) {
        // While fighting, the opening run draws itself and -1 tells that its animation is through.
        // Everything the closing cut depends on is reset at that point, including the hit mark, so
        // the cut can strike again.
        if (draw(0) == -1) {
          hit_landed = 0;
          move_clock = 0;
          move_phase = 1;
          move_timer = 0;
          reset_animation();
          random_voice();
        }
      } else if (end_check() == 1) {
        return;
      }
    } else {
      anim = 3;
      if (end_check() == 1) return;
    }
    if (afterimage == nullptr) spawn_trailing(afterimage, this, 2 * L + 2);
    if (battle_paused()) return;
    Overlap o = overlap();
    if (o.count > 0 && hit_landed == 0) {
      const std::int16_t knock = stats != nullptr ? stats->s16(kStatsKnockback) : 0;
      std::int32_t angle = kAngleAway;
      std::int16_t lowered = knock;
      const std::int32_t f = frame == 0xFF ? 0 : frame;
      // The closing cut, and frames 0 to 7, 13 to 15 and 28 onward of the run, strike in a fixed
      // direction with knockback 5 lower. The other frames lower it by 2 and use kAngleAway. A
      // value of 10 thus becomes 5 or 8.
      if (move_phase == 1 || f < 8 || f > 27 || (f >= 13 && f <= 15)) {
        lowered = static_cast<std::int16_t>(lowered - 3);
        angle = facing_left() ? 2958 : -910;
      }
      lowered = static_cast<std::int16_t>(lowered - 2);
      if (stats != nullptr) stats->set_s16(kStatsKnockback, lowered);
      if (afterimage != nullptr) afterimage->capture_kind = 1;
      apply_damage(this, o.count, o.units.data(), o.points.data(), 256, angle, 0);
      // The lowered knockback is meant for this one apply_damage call, so the saved value goes
      // back at once.
      if (stats != nullptr) stats->set_s16(kStatsKnockback, knock);
      if (Sprite* s = sprite_spawn(static_cast<std::int32_t>(rng_below(2)) + 5, 0, this, nullptr); s != nullptr) {
        s->facing[0] = facing[0];
        Sprite::set_position_v(s, o.points[0]);
        Sprite::set_fade(s, 128, -4, 4);
        s->depth_bias = 3;
      }
    }
    hit_flag_rearm();
    if (move_phase == 0) {
      velocity = {8192 * sign(), 0, 0};
    } else {
      // The jump happens once, on frame 1 or later, with move_timer as the latch.
      if (move_timer == 0 && frame != 0xFF && frame >= 1) {
        velocity[1] = -0x8000;
        move_timer = 1;
        trail_sprite = 1;
        ground_state = 1;
        velocity[0] = 0x4000 * sign();
      }
      // Once the jump has begun move_timer keeps this going, even if the frame reads 0 or 0xFF, so
      // the member is not left in the air.
      if ((frame != 0xFF && frame > 0) || move_timer != 0) land_step(3072);
    }
    free_step(*this);
  }
};

/// Ends a shot's frame with its release.
void release_shot(Shot* shot) { shot_release(shot); }

}  // namespace

// ---- Shot behaviours ----

void taven_wave_shot(Shot* shot) {
  // work3 is the look handed over by the move and also splits the waves in two kinds: up to 2 they
  // are plain, from 3 on they leave a trail and break up on a hit.
  shot->anim = static_cast<std::uint16_t>(shot->work3);
  if (shot->owner != nullptr) shot->half_depth = shot->owner->half_depth;
  const std::uint32_t colour = shot->aux != 0 ? 0x2010C0FFu : 0x20FFC020u;
  // -1 means the animation has run out. After a release the shot must not be touched again, hence
  // the return directly after it here and in the other behaviours.
  if (shot->draw_with_shadow(8, colour) == -1) {
    release_shot(shot);
    return;
  }
  if (battle_paused()) return;
  // A result of 1 ends the shot's frame in the same way as a release.
  if (shot->fade_out() == 1) return;
  if (shot->work3 > 2 && shot->work1 == 0) {
    // work0 collects ticks and every 6 of them pay for one trail sprite. The loop catches up after
    // long frames: 13 ticks make two sprites and leave 1.
    while (shot->work0 >= 6 && fighting()) {
      Sprite* s = sprite_spawn(shot->work3 == 3 ? 2 : 3, 1, shot, nullptr);
      Sprite::set_position(s, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
      sprite_set_life(s, shot_scale(*shot) * 8, static_cast<std::int32_t>(colour));
      shot->work0 -= 6;
    }
    if (shot->outside_stage()) {
      // Marks the wave for its end. From then on it leaves no more trail, and the rest is up to
      // fade_out.
      shot->work1 = 1;
      return;
    }
    shot->work0 += battle_ticks();
  }
  shot->move_by(shot->velocity);
  // Set after moving, so the wave follows the ground at its new place.
  shot->y = shot->floor_below().raw;
  // Plain waves stay after a hit and play on, with hit_landed closing this test. The others are
  // replaced by a burst sprite, kind 5 for look 3 and kind 7 for look 5.
  if (shot->hit_landed == 0 && shot->hit_units(shot->work2, 0) != 0 && shot->work3 >= 3) {
    Sprite* s = sprite_spawn(shot->work3 + 2, 1, shot, nullptr);
    Sprite::set_position(s, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
    sprite_set_life(s, shot_scale(*shot) * 4, -1);
    release_shot(shot);
  }
}

void taven_rising_wave_shot(Shot* shot) {
  shot->anim = 4;
  if (shot->owner != nullptr) shot->half_depth = shot->owner->half_depth;
  if (shot->draw_with_shadow(5, 0xFFFFFFFFu) == -1) {
    release_shot(shot);
    return;
  }
  if (battle_paused()) return;
  if (shot->fade_out() == 1) return;
  // After more than 20 ticks of flight the fade is started. max leaves a higher work1 alone, so
  // one that is further on is not set back.
  if (shot->work3 > 20) shot->work1 = std::max(shot->work1, 1);
  shot->move_by(shot->velocity);
  shot->work3 += battle_ticks();
  // The shot faces the way it flies, and the burst sprite below takes over that facing.
  shot->facing = shot->velocity;
  if (shot->hit_landed == 0 && shot->hit_units(shot->work2, 0) != 0) {
    Sprite* s = sprite_spawn(6, 1, shot, nullptr);
    Sprite::set_position(s, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
    sprite_set_life(s, shot_scale(*shot) * 4, -1);
    Sprite::set_fade(s, 128, -4, 8);
    if (s != nullptr) s->facing = shot->facing;
    release_shot(shot);
  }
}

void taven_pillar_shot(Shot* shot) {
  shot->loop_limit = 1;
  shot->half_depth = 64;
  shot->project();
  if (shot->draw_sprite(battle_globals().flags) == -1) {
    release_shot(shot);
    return;
  }
  if (battle_paused()) return;
  if (shot->fade_out() == 1) return;
  if (shot->hit_landed == 0) {
    std::int32_t hit = 0;
    {
      // The inner block keeps the guard on the owner for the hit test only; the effects that
      // follow run outside it.
      ElementBitsGuard guard(shot->owner, 1);
      hit = shot->hit_units(256, 0);
    }
    // A pillar is not released when it hits. It stands where it was placed until its animation
    // runs out.
    if (hit != 0) {
      sprite_scatter(long_of(*shot), {0x20000, 0x20000, 0x20000}, 3, 0, 1, 6144, 0);
      play_battle_se(80, shot);
    }
  }
}

void taven_blade_shot(Shot* shot) {
  shot->depth_bias = 2;
  shot->anim = 3;
  if (shot->owner != nullptr) shot->half_depth = shot->owner->half_depth;
  if (shot->draw_with_shadow(5, 0x2050) == -1) {
    release_shot(shot);
    return;
  }
  if (battle_paused()) return;
  if (shot->fade_out() == 1) return;
  if (shot->work3 > 24) shot->work1 = std::max(shot->work1, 1);
  shot->move_by(shot->velocity);
  shot->work3 += battle_ticks();
  shot->facing = shot->velocity;
  if (shot->hit_landed != 0) return;
  std::int32_t hit = 0;
  {
    ElementBitsGuard guard(shot->owner, 4);
    hit = shot->hit_units(shot->work2, 0);
  }
  if (hit == 0) return;
  // One additional burst sprite for shots with a non-zero aux; the three small ones below come
  // with every hit.
  if (shot->aux != 0) {
    Sprite* s = sprite_spawn(5, 1, shot, nullptr);
    Sprite::set_position(s, runtime::Fx12{shot->x}, runtime::Fx12{shot->y}, runtime::Fx12{shot->z});
    if (s != nullptr) {
      s->depth_bias = 4;
      s->facing[0] = shot->facing[0];
    }
    Sprite::set_fade(s, 128, -2, 20);
  }
  for (int i = 0; i < 3; ++i) {
    Sprite* s = sprite_spawn(3, 1, shot, nullptr);
    if (s == nullptr) continue;
    const std::int32_t dx = random_between(-0x20000, 0x20000);
    const std::int32_t dy = random_between(-0x60000, -0x20000);
    Sprite::set_position(s, runtime::Fx12{wrap_add(shot->x, dx)}, runtime::Fx12{wrap_add(shot->y, dy)},
                         runtime::Fx12{shot->z});
    s->depth_bias = 2;
    Sprite::set_fade(s, 128, -4, 16);
  }
  // Played at a position and not on the shot, because the shot is released on the very next line.
  play_battle_se_at(35, long_of(*shot));
  release_shot(shot);
}

void taven_spinner_shot(Shot* shot) {
  const std::int32_t T = battle_ticks();
  const bool paused = battle_paused();
  const std::int32_t s = facing_sign(*shot);
  shot->depth_bias = 1;
  // Renewed on every call, paused or not, for as long as the shot lives. An owner that is missing
  // or is not a party member gives null from the cast and is passed over.
  if (auto* owner = dynamic_cast<PartyUnit*>(shot->owner); owner != nullptr) owner->refresh_timer = 4;
  // work0 is the stage: 0 drifts upward for more than 15 ticks, 1 flies ahead throwing sparks, 2
  // only fades. The meaning of work2 and work3 changes with it, so work3 is cleared on the way
  // from 0 to 1.
  if (shot->work0 == 0) {
    shot->velocity[1] = -8192;
    shot->anim = 3;
    if (!paused) {
      shot->work3 += T;
      if (shot->work3 > 15) {
        shot->velocity[0] = 0x10000 * s;
        // Last use of work2 as the near or far flag: a far throw sinks slightly. In stage 1 the
        // field counts ticks up from that same 0 or 1.
        shot->velocity[1] = shot->work2 != 0 ? 256 : 0;
        shot->work3 = 0;
        shot->work0 = 1;
      }
    }
  } else if (shot->work0 == 1) {
    shot->anim = 2;
    if (!paused) {
      shot->work2 += T;
      if (shot->work2 > 26) {
        shot->work0 = 2;
        shot->work1 = std::max(shot->work1, 1);
      }
      // In stage 1 work3 holds what the sound call returned. As long as that is 0 the sound is
      // tried again; afterwards the running one is adjusted every frame.
      if (shot->work3 == 0) {
        shot->work3 = play_battle_se(45, shot);
      } else {
        battle_se_fade(shot->work3, 30, 8);
      }
      shot->aux2 = static_cast<std::int16_t>(shot->aux2 - T);
      const std::int32_t px = wrap_add(shot->x, 0xA0000 * s);
      const std::int32_t py = wrap_sub(shot->y, 0x40000);
      if (shot->aux2 <= 0 && fighting()) {
        // The wait shrinks with aux: 10 ticks at 0, 6 at 2. At most one spark leaves per frame,
        // and the remainder is carried over.
        shot->aux2 = static_cast<std::int16_t>(shot->aux2 + 10 - 2 * shot->aux);
        if (Shot* spark = shot_spawn_51(taven_spark_shot); spark != nullptr) {
          spark->x = px;
          spark->y = py;
          spark->z = shot->z;
          // The spark gets the shot's own speed on top of its 16 units, so it moves ahead of the
          // shot.
          spark->velocity[0] = wrap_add(0x10000 * s, shot->velocity[0]);
          spark->velocity[1] = random_between(8192, 0x8000);
          spark->owner = shot->owner;
          spark->target = shot->target;
          shot->share_sprite_set(spark);
        }
      }
      if (Sprite* sp = sprite_spawn(static_cast<std::int32_t>(rng_below(2)) + 5, 0, shot, nullptr); sp != nullptr) {
        Sprite::set_position(sp, runtime::Fx12{px}, runtime::Fx12{py}, runtime::Fx12{shot->z});
        sp->velocity[0] = wrap_add(0x10000 * s, shot->velocity[0]);
        sp->velocity[1] = random_between(0, 0xC000);
        Sprite::set_fade(sp, 128, -2, 8);
      }
    }
  }
  // The result is not looked at: unlike the waves, this shot does not end with its animation but
  // through fade_out.
  shot->draw_with_shadow(4, 0xFFFFFFFFu);
  if (paused) return;
  if (shot->work1 != 0) {
    shot->scale_x = wrap_add(shot->scale_x, 256 * T);
    shot->scale_y = wrap_add(shot->scale_y, 256 * T);
  }
  if (shot->fade_out() == 1) return;
  shot->move_by(shot->velocity);
}

void taven_spark_shot(Shot* shot) {
  shot->depth_bias = 2;
  shot->half_depth = 32;
  shot->anim = 6;
  shot->project();
  shot->draw_sprite(battle_globals().flags);
  if (shot->fade_out() == 1) return;
  if (battle_paused()) return;
  // The spark flies a little over 20 ticks before it starts to fade. A hit does not end it; it
  // only closes the hit test.
  if (shot->work0 > 20) shot->work1 = std::max(shot->work1, 1);
  shot->move_by(shot->velocity);
  shot->work0 += battle_ticks();
  if (shot->hit_landed == 0 && shot->hit_units(128, 0) != 0)
    sprite_scatter(long_of(*shot), {0x40000, 0x20000, 0x20000}, 3, 2, 1, 8192, 4);
}

void taven_energy_ball_shot(Shot* shot) {
  shot->anim = 4;
  shot->half_depth = 48;
  shot->draw_with_shadow(3, 0xFFFFFFFFu);
  if (shot->fade_out() == 1) return;
  {
    // The reversed velocity gives the direction of the tail, so the band drawn below trails behind
    // the ball. This comes before the pause check, which keeps the ball and its tail visible in a
    // paused battle.
    Vec4 back{-shot->velocity[0], -shot->velocity[1], -shot->velocity[2], 0};
    Vec4 unit{};
    direction_unit(unit, Vec4{}, back);
    Vec4 angles{};
    vector_angles(angles, unit);
    psyq::LongVector rotation{angles[0], angles[1], angles[2]};
    set_model_transform(long_of(*shot), rotation, {4096, 4096, 4096});
    draw_effect_band(shot_trail_band(0x4080FF, 0x1020, shot->work0));
    draw_stage_flare(long_of(*shot), 1024, 0x3090E0, 24, 70);
  }
  if (battle_paused()) return;
  shot->work0 += battle_ticks();
  shot->move_by(shot->velocity);
  if (shot->hit_landed != 0) return;
  std::int32_t hit = 0;
  {
    ElementBitsGuard guard(shot->owner, 4);
    shot->hit_units(256, 0);
    hit = shot->hit_units(256, 0);
  }
  const std::int32_t floor = shot->floor_below().raw;
  const bool owner_seen = shot->owner != nullptr && PartyUnit::on_screen(shot->owner);
  if (hit == 0) {
    // Nothing hit and still above the floor: the ball flies on. Past this point it bursts, either
    // on a unit or on the ground.
    if (!(floor < shot->y)) return;
    if (owner_seen) screen_shake_vertical(2, 2, 10);
  } else {
    if (owner_seen) screen_shake(4, 4, 4, 6, 14);
    sprite_scatter(long_of(*shot), {0x80000, 0x80000, 0x80000}, 3, 2, 1, 6144, 5);
  }
  play_battle_se_at(80, long_of(*shot));
  // -1228800 is 300 whole units above the zero height. A ball that bursts at that height or higher
  // makes no rings.
  if (shot->y >= -1228799) {
    struct Ring {
      std::int32_t segments, width, height, growth, life, radius;
    };
    constexpr std::array<Ring, 3> kRings{
        {{10, 64, 224, 20, 70, 48}, {12, 48, 256, 32, 60, 32}, {8, 56, 320, 10, 90, 16}}};
    // The rings spread on the floor under the ball, not at the point of the hit.
    const Vec4 at{shot->x, floor, shot->z, 0};
    for (const Ring& r : kRings) {
      Shot* ring = shot_spawn_17(at, r.segments, r.width, r.height, r.growth, r.life, 0, 2, r.radius, 0);
      if (ring == nullptr) continue;
      ring->anim = 5;
      // The rings draw from the ball's sprite set, so it has to be shared before the ball is
      // released below.
      shot->share_sprite_set(ring);
    }
  }
  release_shot(shot);
}

// The class sits in the unnamed namespace, so other files can reach it only through this function
// and the PartyUnit interface.
std::unique_ptr<PartyUnit> create_taven_unit() { return std::make_unique<TavenUnit>(); }

}  // namespace kv::game::battle
