// Character 4's battle class: the PartyUnit subclass with its ten killer moves (thrown arrows, bombs, a
// healing flask, a leap onto the enemy, a jumping kick, a homing bolt, crows, fire bombs, a whirlwind and a
// charge) and the plain per-frame behaviours of the pooled kind-51 shots those moves throw.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// Cost bytes of the killer moves in the battle program (byte of move id at table + id).
constexpr std::uint32_t kDufreyCostTable = 0x8006B24B;
// Key frames of move 5's three arrows in the character's data file.
constexpr std::uint32_t kKickArrowFrames = 0x801F1F94;
// A distance in the 12-bit fixed point used for positions: 0x40000 / 4096 = 64 whole units. The
// leap, the kick and the crow move pass it to face_target.
constexpr std::int32_t kDufreyFacing = 0x40000;
constexpr std::int32_t kDufreyId = 4;
// Moves run while the battle is in its fight state.
constexpr std::uint8_t kFight = 2;
// Move 7 keeps the member in this state while the crows fly.
constexpr std::uint8_t kCrowState = 22;
constexpr std::uint32_t kDufreyAfterimage = 0x83060;
// The whirlwind reaches enemies up to this height above the floor origin.
constexpr std::int32_t kWhirlTop = -0x1DFFFF;

BattleGlobals& bg() { return battle_globals(); }

// The key-frame index of the running animation; the byte holds 0xFF (-1) right after a reset.
std::int32_t anim_frame(const BObj& object) { return static_cast<std::int8_t>(object.frame); }

// Turns a value written for a member facing right into one for its real facing: 0x18000 stays as
// it is to the right and becomes -0x18000 to the left.
std::int32_t mirrored(const BObj& object, std::int32_t v) { return facing_sign(object) < 0 ? -v : v; }

// The attack in force of a unit's stats record (0 without one).
std::int32_t attack_of(const Unit* unit) {
  if (unit == nullptr || unit->stats == nullptr) return 0;
  // Read as unsigned, so a stored value above 32767 does not turn negative. move_leap raises this
  // same field for the length of one damage call, and a read in between sees the raised number.
  return static_cast<std::uint16_t>(unit->stats->s16(kStatsAttack + 4));
}

void set_blend_tint(BObj& object, std::uint8_t mode, std::int32_t level) {
  object.blend = mode;
  object.tint_kind = mode;
  // Keeps the low byte only, which callers with negative levels count on: -128 becomes 128, -192
  // becomes 64 and -256 becomes 0.
  const auto l = static_cast<std::uint8_t>(level);
  object.tint = {l, l, l};
}

// Eight dust sprites around the object.
void scatter_dust(const BObj& object, std::int32_t speed) {
  for (int i = 0; i < 8; ++i) spawn_scatter_sprite({object.x, object.y, object.z}, speed);
}

// The class adds no fields. Each move is a function run once a frame that keeps its progress in
// the inherited move_phase, move_timer and hit_landed, so a move counts on finding these at zero
// when it starts. A move that throws something fills in a pooled shot and hands it over; from then
// on the shot's own behaviour function runs it.
class DufreyUnit final : public PartyUnit {
 public:
  DufreyUnit() {
    MemberClassConstants constants;
    constants.hit_sounds = {76, 78, 79};
    constants.reach_height = -0x46000;
    apply_member_class_constants(*this, constants);
  }

  std::int32_t killer_set_cost(std::int32_t slot) override { return killer_chain_cost(*this, slot); }
  // The table address is offset so that adding a move id, and not a slot number, gives the cost
  // byte.
  std::int32_t killer_move_cost(std::int32_t slot) override {
    return killer_cost_from_table(*this, kDufreyCostTable, slot);
  }

  // Offers a killer set only to heal. Set 0 is made of slots 0 and 2, set 1 of slots 1 and 3, and
  // a set counts only when one of its slots holds move id 3, the flask, and its cost is covered.
  // The answer -1 means no set.
  std::int32_t pick_killer_set() override {
    // move_flask sets this timer to 120, so no second flask is picked until it is back at zero.
    if (claim_timer != 0) return -1;
    const std::int32_t mp = stats != nullptr ? stats->s16(kStatsMp) : 0;
    const std::int32_t hp = stats != nullptr ? stats->s32(kStatsHpBase + 8) : 0;
    const std::int32_t max_hp = stats != nullptr ? stats->s32(kStatsHpBase + 4) : 0;
    // Whole-number division and a strict comparison: with a maximum of 403 the limit is 100, so 99
    // HP is low and 100 is not. Without a stats record both values are 0, low is false and the
    // function answers -1.
    const bool low = hp < max_hp / 4;
    const bool flask_a = killer_move_id(*this, 0) == 3 || killer_move_id(*this, 2) == 3;
    const bool flask_b = killer_move_id(*this, 1) == 3 || killer_move_id(*this, 3) == 3;
    // Set 0 is tested first, so it wins when both sets hold a flask that can be paid for.
    if (mp >= killer_set_cost(0) && flask_a && low) return 0;
    if (mp < killer_set_cost(1) || !flask_b) return -1;
    return low ? 1 : -1;
  }

  // The number n counts from 0 while move ids count from 1, so case 2 runs move 3, the flask. An
  // unknown number still calls interrupt_action, as the moves do at their end.
  void killer_move_update(std::int32_t n) override {
    switch (n) {
      case 0:
        move_arrows();
        break;
      case 1:
        move_bombs();
        break;
      case 2:
        move_flask();
        break;
      case 3:
        move_leap();
        break;
      case 4:
        move_kick();
        break;
      case 5:
        move_bolt();
        break;
      case 6:
        move_crows();
        break;
      case 7:
        move_firebombs();
        break;
      case 8:
        move_whirlwind();
        break;
      case 9:
        move_charge();
        break;
      default:
        interrupt_action();
        break;
    }
  }

 private:
  // Guards the moments at which the moves release something. The animation itself runs on outside
  // the fight state, but no new shot leaves the member.
  bool fighting() const { return bg().state == kFight; }

  // Sends a placed arrow or flash shot forward at 0x18000, hands it to the member, has the camera follow it for
  // 24 frames and plays its release sound.
  void loose_shot(Shot* shot, std::int32_t level) {
    // Only the x component is written here; a caller that wants the shot to rise or drift must set
    // the other two itself.
    shot->velocity[0] = mirrored(*this, 0x18000);
    take_shot(shot, level);
    camera_follow_target(24);
    play_battle_se(35, shot);
  }

  // Move 1: three arrows at key frames 3, 7 and 11.
  void move_arrows() {
    const std::int32_t level = killer_level(*this);
    loop_limit = 1;
    // The level picks the animation, so each level needs its own entry in the sprite data.
    anim = static_cast<std::uint16_t>(level);
    if (!battle_paused()) {
      camera_follow_member();
      static constexpr std::array<std::int32_t, 3> kFrames{3, 7, 11};
      // move_phase counts the arrows already loosed and indexes kFrames, so the test against 3
      // must come first. The frame test uses >= because a key frame can be stepped over: a jump
      // from frame 2 to 7 looses the first arrow now and the second on the next frame.
      if (move_phase < 3 && anim_frame(*this) >= kFrames[static_cast<std::size_t>(move_phase)] && fighting()) {
        const std::int32_t volley = move_phase;
        // Advanced before a shot is requested, so when none is to be had that arrow is dropped and
        // not tried again on the next frame.
        move_phase += 1;
        if (Shot* shot = take_move_shot(dufrey_arrow_shot)) {
          // The x component of the facing vector serves directly as the forward offset of the bow
          // hand.
          shot->x = wrap_add(x, facing[0]);
          // Positions grow downward, so subtracting lifts the arrow: the middle one starts 120
          // units above the member's y, the other two 80.
          shot->y = wrap_sub(y, volley == 1 ? 0x78000 : 0x50000);
          shot->z = z;
          shot->anim = static_cast<std::uint16_t>(3 + volley);
          loose_shot(shot, level);
        }
      }
    }
    interrupt_action();
  }

  // Move 2: L + 2 bombs in a fan.
  void move_bombs() {
    const std::int32_t level = killer_level(*this);
    loop_limit = 1;
    anim = 0;
    if (!battle_paused()) {
      camera_follow_member();
      if (move_phase == 0 && anim_frame(*this) >= 3 && fighting()) {
        move_phase = 1;
        // The capped level sets the bomb count: one thrown here and n + 1 in the loop below, which
        // makes 2 bombs at level 0 and 5 at level 3.
        const std::int32_t n = std::min(level, 2000);
        if (Shot* shot = take_move_shot(dufrey_bomb_shot)) {
          shot->place_at_unit(this, 64, 80, 0);
          shot->velocity[0] = mirrored(*this, 0x10000);
          // An upward start speed between 9 and 5 units; dufrey_bomb_shot then adds gravity until
          // the bomb meets the floor.
          shot->velocity[1] = random_between(-0x9000, -20480);
          // Chooses the burst, since dufrey_bomb_shot plays animation work0 + 2 after landing. The
          // first bomb gets 2 or 3, the second 2 to 4 and the later ones 2 to 5.
          shot->work0 = static_cast<std::int32_t>(runtime::rng_below(2));
          shot->anim = 1;
          take_shot(shot, n);
          play_battle_se(31, shot);
        }
        for (std::int32_t i = 1; i <= n + 1; ++i) {
          Shot* shot = take_move_shot(dufrey_bomb_shot);
          // A missing shot skips this bomb only; the loop goes on with the rest.
          if (shot == nullptr) continue;
          shot->place_at_unit(this, 64, 80, 0);
          shot->velocity[1] = random_between(-0x9000, -20480);
          if (i == 1) {
            shot->velocity[0] = mirrored(*this, 0x10000);
            shot->work0 = static_cast<std::int32_t>(runtime::rng_below(3));
          } else {
            // A full turn is 4096, so 2048 points left and 341 is about 30 degrees. The bomb
            // leaves within that angle to either side of straight ahead, and a facing of exactly 0
            // counts as left.
            const std::int32_t a = (facing[0] < 1 ? 2048 : 0) + random_between(-341, 341);
            // Sine and cosine are scaled to 4096, so the factor 16 gives 0x10000, the speed of the
            // two bombs thrown straight ahead.
            shot->velocity[0] = wrap_mul(battle_cos(a), 16);
            shot->velocity[2] = wrap_mul(battle_sin(a), 16);
            shot->work0 = static_cast<std::int32_t>(runtime::rng_below(4));
          }
          shot->anim = 1;
          take_shot(shot, n);
        }
        camera_follow_target(24);
      }
    }
    interrupt_action();
  }

  // Move 3: the healing flask.
  void move_flask() {
    const std::int32_t level = killer_level(*this);
    loop_limit = 1;
    anim = 0;
    if (!battle_paused()) {
      camera_follow_member();
      if (move_phase == 0 && anim_frame(*this) >= 3 && fighting()) {
        move_phase = 1;
        // Blocks pick_killer_set while it is not zero. It is set even if no shot can be taken on
        // the next line.
        claim_timer = 120;
        if (Shot* shot = take_move_shot(dufrey_flask_shot)) {
          shot->velocity[1] = -0x18000;
          // The flask's position follows its owner every frame, so it keeps the facing at the
          // throw to know which side to stay on.
          shot->work2 = facing[0];
          shot->x = x;
          shot->y = wrap_sub(y, 0x50000);
          shot->z = z;
          take_shot(shot, level);
          play_battle_se(31, shot);
        }
      }
    }
    interrupt_action();
  }

  // Move 4: a leap onto the enemy (ends itself through action 18).
  void move_leap() {
    const std::int32_t level = killer_level(*this);
    // Read once and kept for the whole call, so the movement in phases 1 and 4 sees the same
    // answer.
    const bool paused = battle_paused();
    camera_follow_15();
    // Defaults for the phases that do not choose for themselves; several cases below overwrite
    // them.
    anim = 0;
    loop_limit = 0;
    switch (move_phase) {
      case 0: {
        // The afterimage starts at level 6, and its size argument grows by one for every six
        // levels: 1 at level 6, 2 at level 12. The null test keeps a second one from being made.
        if (level > 5 && afterimage == nullptr) afterimage = afterimage_spawn(this, level / 6, kDufreyAfterimage, 1);
        face_target(*this, kDufreyFacing);
        if (far_flag != 0) {
          loop_limit = 1;
          anim = 3;
          // A far target is reached in two steps: the wind-up animation plays to its end on the
          // spot, then the member is moved above the enemy. This path draws for itself and
          // returns, because the shared draw at the end of the function would draw again and could
          // advance the phase.
          if (draw(hit_stop) != -1) return;
          play_battle_se(52, this);
          if (target != nullptr) {
            x = target->x;
            // A unit's height times 0x4000 is its full height in fixed point, so this is 384 units
            // above the target's head. The velocity is zeroed below, and the gravity of phase 1
            // makes the fall.
            y = wrap_sub(wrap_sub(target->y, wrap_mul(target->height, 0x4000)), 0x180000);
            z = target->z;
          }
          trail_sprite = 1;
          velocity = {0, 0, 0};
          move_phase = 1;
          ground_state = 1;
          return;
        }
        if (trail_sprite == 0) shot_spawn_17(position_of(*this), 16, 12, 48, 24, 40, 1, 1, 32, 0);
        scatter_dust(*this, 2);
        play_battle_se(38, this);
        Vec4 v{};
        runtime::Fx12 d{};
        // Fills v with the launch velocity and answers the flight time. Without a target v stays
        // zero, so the member rises nowhere and phase 1 settles the landing.
        if (target != nullptr) d = aim_at_unit(v, *this, *target, runtime::Whole{10}, 2);
        ground_state = 1;
        move_phase = 1;
        move_timer = runtime::to_whole(d).value;
        trail_sprite = 1;
        // Upward speeds are negative, so std::max limits the rise: a launch at -0x70000 is cut to
        // -0x60000, which is 96 units.
        velocity = {v[0], std::max(v[1], -0x60000), v[2]};
        break;
      }
      case 1: {
        move_timer = wrap_sub(move_timer, battle_ticks());
        anim = far_flag != 0 ? 4 : 0;
        if (!paused) {
          // Sideways and vertical movement are tested apart, so a member stopped by something
          // beside it can still rise or fall.
          if (test_velocity_move({velocity[0], 0, velocity[2]}, kMoveAll) == nullptr) {
            move_by({velocity[0], 0, velocity[2]});
          }
          Unit* blocker = test_velocity_move({0, velocity[1], 0}, kMoveAll);
          // Contact counts as a landing only at a speed of at least 4 units. A slower contact
          // neither moves the member nor changes the phase; gravity goes on adding speed until the
          // test passes.
          if (blocker != nullptr && std::abs(velocity[1]) > 0x3FFF) {
            trail_sprite = 2;
            if (target == nullptr) {
              move_phase = 3;
            } else if (blocker != null_unit() && blocker->is_enemy != 0) {
              move_phase = 2;
              // The unit really landed on becomes the target, even when the leap was aimed at
              // another one.
              target = blocker;
              // Puts the key frame back to -1, so the test for frame 4 in phase 2 cannot pass on a
              // frame left from the flight.
              reset_animation();
            } else {
              move_phase = 3;
            }
            velocity[1] = wrap_sub(velocity[1], 8192);
          } else if (blocker == nullptr) {
            move_by({0, velocity[1], 0});
          }
          velocity[1] = wrap_add(velocity[1], wrap_mul(battle_ticks(), 4096));
          const std::int32_t floor = floor_below().raw;
          // A floor value below y means the member has sunk through it. It is set back on the
          // floor, and phase 5 overrides any phase chosen above, so reaching the floor ends the
          // move through the default case.
          if (floor < y) {
            y = floor;
            play_battle_se(30, this);
            scatter_dust(*this, 4);
            trail_sprite = 0;
            move_phase = 5;
          }
        }
        break;
      }
      case 2: {
        loop_limit = 1;
        anim = 1;
        // The strike is done once hit_landed is set. The phase then waits for the animation to
        // finish, and the draw at the end of the function moves it on to 3.
        if (target == nullptr || hit_landed != 0) break;
        // Held still through its busy countdown while the member stands on it.
        if (target->stats == nullptr || target->stats->s16(kStatsType) != 205) target->cooldown = 2;
        if (anim_frame(*this) >= 4) {
          // A won roll, at 20 plus 2 per level, replaces the damage. hit_landed is set by hand
          // because this branch does not go through apply_damage; without it the roll would repeat
          // on the next frame.
          if (target->evade_roll(0, 2 * level + 20)) {
            target->pending_state = 1;
            play_battle_se(51, target);
            play_battle_se(83, target);
            hit_landed = 1;
          } else if (stats != nullptr) {
            // The member's attack is raised for one call and must be put back right after, as this
            // is the live stats record. The factor is (level + 48) / 32: an attack of 40 strikes
            // as 60 at level 0 and as 80 at level 16.
            const std::int16_t saved = stats->s16(kStatsAttack + 4);
            stats->set_s16(kStatsAttack + 4, static_cast<std::int16_t>((level + 48) * attack_of(this) / 32));
            std::array<Unit*, 1> units{target};
            std::array<Vec4, 1> points{
                Vec4{target->x, wrap_sub(target->y, wrap_mul(target->height, 0x4000)), target->z, 0}};
            apply_damage(this, 1, units.data(), points.data(), 256, kPushAwayFromAttacker, 0);
            stats->set_s16(kStatsAttack + 4, saved);
          }
          if (Sprite* s = take_unit_effect(this, 6, 1)) {
            Sprite::set_position(s, runtime::Fx12{target->x},
                                 runtime::Fx12{wrap_add(wrap_sub(target->y, wrap_mul(height, 0x4000)), 0x50000)},
                                 runtime::Fx12{target->z});
          }
        }
        break;
      }
      case 3: {
        // The bounce keeps the direction of the flight. After a straight drop there is none, so a
        // random bit picks the side.
        std::int32_t sign = velocity[0] < 0 ? -1 : 1;
        if (velocity[0] == 0) sign = runtime::rng_below(2) != 0 ? 1 : -1;
        velocity = {sign * 40960, -0x9000, 0};
        move_phase = 4;
        break;
      }
      case 4: {
        anim = 2;
        if (!paused) {
          // Falls with the same gravity as the leap. The move ends only when land_step reports
          // contact and ground_state is back at 0; a result of 2 also raises dust.
          const std::int32_t r = land_step(4096);
          if (r != 0 && ground_state == 0) {
            move_phase = 5;
            if (r == 2) scatter_dust(*this, 4);
          }
        }
        break;
      }
      default: {
        // The afterimage is told to stop and its back reference is cleared before the pointer is
        // dropped, so it no longer refers to this member's field.
        if (afterimage != nullptr) {
          afterimage->stop = 1;
          afterimage->back_ref = nullptr;
          afterimage = nullptr;
        }
        ground_state = 0;
        // Starts the closing action at once and returns, so the shared draw below does not run for
        // a move that has already ended.
        action = kActionMoveEnd;
        begin_action();
        return;
      }
    }
    if (bg().state != kFight) {
      use_main_sprite_set();
      anim = 2;
    }
    // The end of an animation advances the phase. This is the only way out of phase 2, since that
    // case sets no next phase itself.
    if (draw(hit_stop) == -1) move_phase += 1;
  }

  // Move 5: the jumping kick (with three arrows from level 1).
  void move_kick() {
    const std::int32_t level = killer_level(*this);
    const bool paused = battle_paused();
    // move_timer serves as a flag here: the jump starts once, at key frame 1, after the member has
    // turned to its target.
    if (move_timer == 0 && anim_frame(*this) >= 1) {
      face_target(*this, kDufreyFacing);
      move_timer = 1;
      velocity[1] = -14000;
      ground_state = 1;
      trail_sprite = 1;
    }
    loop_limit = 1;
    velocity[2] = 0;
    camera_follow_member();
    anim = level > 0 ? 1 : 0;
    if (afterimage == nullptr) afterimage = afterimage_spawn(this, level > 0 ? 4 : 1, kDufreyAfterimage, 1);
    if (!paused) {
      std::array<Unit*, 8> units{};
      std::array<Vec4, 8> points{};
      const std::int32_t count = overlap_units(units.data(), points.data(), 0);
      if (count > 0 && hit_landed == 0) {
        std::int32_t angle = kPushAwayFromAttacker;
        // While the member is rising the push has a fixed angle of about 40 degrees. 2503 is -455
        // mirrored to the left (2048 + 455). On the way down the push goes away from the attacker
        // instead.
        if (velocity[1] < 0) angle = facing[0] < 0 ? 2503 : -455;
        apply_damage(this, count, units.data(), points.data(), 256, angle, 0);
        sprite_scatter(long_of(points[0]), {0x10000, 0x10000, 0x8000}, 3, 2, 0, 4096, 5);
        if (on_screen(this)) bg().hit_stop = 4;
      }
      // Once neither attack box bit is set, the swing is over and hit_landed is cleared, so the
      // next swing of the same kick can hit again. Clearing it while a box is live would let one
      // swing strike on every frame.
      if (hit_landed != 0 && (frame_flags() & 0x0C) == 0) {
        random_voice();
        hit_landed = 0;
      }
    }
    // Set anew each frame: 10 units forward in the air and nothing on the ground, so the slide
    // stops with the landing.
    velocity[0] = ground_state != 0 ? mirrored(*this, 40960) : 0;
    if (land_step(224) == 2) scatter_dust(*this, 4);
    if (level > 0 && !paused && move_phase <= 2) {
      // The release frames come from the character's data, one entry per arrow, with move_phase as
      // the index. The test for move_phase <= 2 above keeps the read within the three entries.
      const std::int32_t w = load_member_data(kDufreyId, kKickArrowFrames + static_cast<std::uint32_t>(move_phase));
      if (anim_frame(*this) >= w && fighting()) {
        move_phase += 1;
        if (Shot* shot = take_move_shot(dufrey_arrow_shot)) {
          // Marks the arrow as one from the kick; dufrey_arrow_shot reads it to choose the look of
          // the impact.
          shot->work2 = 1;
          shot->place_at_unit(this, 64, 80, 0);
          shot->anim = 2;
          loose_shot(shot, level);
        }
      }
    }
    interrupt_action();
  }

  // Move 6: the homing bolt.
  void move_bolt() {
    const std::int32_t level = killer_level(*this);
    loop_limit = 1;
    anim = 0;
    if (!battle_paused()) {
      camera_follow_member();
      // The target is part of the condition, so without one move_phase stays 0 and the release can
      // still happen on a later frame of the animation.
      if (move_phase == 0 && anim_frame(*this) >= 31 && fighting() && target != nullptr) {
        move_phase = 1;
        if (Shot* shot = take_move_shot(dufrey_bolt_shot)) {
          shot->place_at_unit(this, 64, 80, 0);
          Vec4 dir{};
          // Aims at the middle of the target: height times 8192 is half of the full height in
          // fixed point. The direction is taken once here, and dufrey_bolt_shot does not change it
          // afterwards.
          direction_unit(dir, position_of(*shot),
                         Vec4{target->x, wrap_sub(target->y, wrap_mul(target->height, 8192)), target->z, 0});
          shot->velocity = {wrap_mul(dir[0], 24), wrap_mul(dir[1], 24), wrap_mul(dir[2], 24)};
          take_shot(shot, level);
          camera_follow_target(30);
          play_battle_se(52, shot);
          play_battle_se(35, shot);
        }
      }
    }
    interrupt_action();
  }

  // Move 7: the member hops back, fades out while L + 2 crows strike, and fades in again.
  void move_crows() {
    const std::int32_t level = killer_level(*this);
    const bool paused = battle_paused();
    loop_limit = 0;
    switch (move_phase) {
      case 0:
        face_target(*this, kDufreyFacing);
        use_main_sprite_set();
        trail_sprite = 1;
        anim = 2;
        ground_state = 1;
        move_phase = 1;
        // Hops away from the facing side, 10 units back with an upward start of 9.
        velocity = {facing[0] < 0 ? 40960 : -40960, -0x9000, 0};
        break;
      case 1:
        if (!paused) camera_follow_member();
        // The byte cast in set_blend_tint turns this into a falling level: timer 0 gives 128, 64
        // gives 64 and 128 gives 0. The cap on the next line stops the level from wrapping round
        // to bright again.
        set_blend_tint(*this, 2, -move_timer - 128);
        move_timer = std::min(move_timer + 4 * battle_ticks(), 128);
        use_main_sprite_set();
        // The crows leave when the hop lands, not when the fade is complete. The timer keeps its
        // value, and phase 2 counts on from there.
        if (!paused && land_step(4096) != 0 && ground_state == 0) {
          if (target != nullptr) send_crows(level);
          move_phase = 2;
          play_battle_se(52, this);
        }
        break;
      case 2:
        invalidate_frame_cache();
        if (!paused) move_timer += battle_ticks();
        if (move_timer > 110) move_phase = 3;
        ground_state = 0;
        // Clears the box bits while the member is hidden. This phase also returns before
        // interrupt_action, unlike the others.
        set_frame_flags(0);
        return;
      default:
        use_main_sprite_set();
        anim = 0;
        // The timer is now the tint level itself, so the member grows brighter as it counts up.
        // Past 128 the closing action starts and the blend mode goes back to 0.
        set_blend_tint(*this, tint_kind, move_timer);
        if (!paused) {
          move_timer += 4 * battle_ticks();
          camera_follow_member();
        }
        if (move_timer >= 129) {
          action = kActionMoveEnd;
          set_blend_tint(*this, 0, move_timer);
          begin_action();
        }
        break;
    }
    // An interrupted move would leave the member tinted, so the plain blend and level 128 are
    // restored here.
    if (interrupt_action() != 0) set_blend_tint(*this, 0, 128);
  }

  // Uses target without a test of its own; move_crows calls it only when there is one.
  void send_crows(std::int32_t level) {
    // The corners around the target; a fifth crow and more (level 3 and up) take the last corner.
    static constexpr std::array<std::array<std::int32_t, 2>, 4> kCorners{
        {{0x180000, 0x180000}, {-0x180000, -0x180000}, {0x180000, -0x180000}, {-0x180000, 0x180000}}};
    for (std::int32_t i = 0; i <= level + 1; ++i) {
      Shot* shot = take_move_shot(dufrey_crow_shot);
      if (shot == nullptr) continue;
      const auto& corner = kCorners[static_cast<std::size_t>(std::min(i, 3))];
      shot->x = wrap_add(target->x, corner[0]);
      shot->y = target->y;
      shot->z = wrap_add(target->z, corner[1]);
      // The crow's number picks its strike animation, work0 + 1, in dufrey_crow_shot.
      shot->work0 = i;
      Vec4 dir{};
      direction_unit(dir, position_of(*shot), position_of(*target));
      // The crows are as fast as the member: its speed in whole units times a direction scaled to
      // 4096 gives a fixed-point velocity again.
      const std::int32_t sp = speed >> 12;
      shot->velocity = {wrap_mul(sp, dir[0]), wrap_mul(sp, dir[1]), wrap_mul(sp, dir[2])};
      take_shot(shot, level);
    }
    BattleGlobals& g = bg();
    // The camera changes only for the member being controlled, and only if it is in mode 0, so a
    // camera already busy with something else is left alone.
    if (slot == g.controlled_slot && g.camera != nullptr && g.camera->mode == 0) {
      g.camera->clear_mode();
      camera_set_mode(g.camera, 7, target);
      camera_follow = 0;
    }
  }

  // Move 8: L + 2 fire bombs.
  void move_firebombs() {
    const std::int32_t level = killer_level(*this);
    loop_limit = 1;
    anim = 0;
    if (!battle_paused()) {
      camera_follow_member();
      if (move_phase == 0 && anim_frame(*this) >= 3 && fighting()) {
        move_phase = 1;
        // Runs level + 2 times, so level 0 throws two fire bombs and level 3 throws five.
        for (std::int32_t i = 0; i <= level + 1; ++i) {
          Shot* shot = take_move_shot(dufrey_firebomb_shot);
          if (shot == nullptr) continue;
          shot->place_at_unit(this, 64, 80, 0);
          shot->velocity[1] = -0x8000;
          shot->velocity[0] = mirrored(*this, 81920);
          // The first bomb keeps the straight throw at 20 units. The others get an angle within
          // about 30 degrees at the same speed, and the odd ones a further change of up to 8 units
          // in x, which spreads the landing points in depth of throw.
          if (i > 0) {
            const std::int32_t a = (facing[0] < 1 ? 2048 : 0) + random_between(-341, 341);
            shot->velocity[0] = wrap_mul(battle_cos(a), 20);
            shot->velocity[2] = wrap_mul(battle_sin(a), 20);
            if ((i & 1) != 0) shot->velocity[0] = wrap_add(shot->velocity[0], random_between(-0x8000, 0x8000));
          }
          shot->anim = 1;
          take_shot(shot, level);
          if (i == 0) play_battle_se(31, shot);
        }
        camera_follow_target(24);
      }
    }
    reset_texture_entry();
    interrupt_action();
  }

  // Move 9: the whirlwind.
  void move_whirlwind() {
    const std::int32_t level = killer_level(*this);
    loop_limit = 6;
    anim = 0;
    if (!battle_paused()) {
      camera_follow_member();
      // Released once at key frame 25. The shot then travels, grows and deals its damage by itself
      // in dufrey_whirlwind_shot.
      if (move_phase == 0 && anim_frame(*this) >= 25 && fighting()) {
        move_phase = 1;
        if (Shot* shot = take_move_shot(dufrey_whirlwind_shot)) {
          shot->place_at_unit(this, 64, 0, 0);
          shot->anim = 5;
          shot->velocity[0] = mirrored(*this, 0x8000);
          take_shot(shot, level);
          play_battle_se(31, shot);
          camera_follow_target(90);
        }
      }
    }
    reset_texture_entry();
    interrupt_action();
  }

  // Move 10: the charge; a flash shot at a far target, a blow at a near one.
  void move_charge() {
    const std::int32_t level = killer_level(*this);
    reset_texture_entry();
    loop_limit = 1;
    anim = static_cast<std::uint16_t>(level);
    if (!battle_paused()) {
      const std::int32_t f = anim_frame(*this);
      // Three stages of one animation: standing before frame 12, 16 units forward from 12 to 19,
      // and 8 units back from 20 on.
      velocity[0] = f < 12 ? 0 : (f < 20 ? mirrored(*this, 0x10000) : mirrored(*this, -0x8000));
      free_step(*this);
      // far_flag splits the move: the far form sends a single flash shot at frame 19, the near
      // form tests the member's own boxes on each unpaused frame.
      if (far_flag != 0) {
        if (move_phase == 0 && f >= 19 && fighting()) {
          move_phase = 1;
          if (Shot* shot = take_move_shot(dufrey_flash_shot)) {
            shot->place_at_unit(this, 96, 0, 0);
            // One flash animation per level. dufrey_flash_shot uses the animation after this one
            // for its impact sprite, so at level 0 the flash is 3 and the impact 4.
            shot->anim = static_cast<std::uint16_t>(level + 3);
            loose_shot(shot, level);
          }
        }
      } else {
        charge_blow(level);
      }
    }
    interrupt_action();
  }

  void charge_blow(std::int32_t level) {
    std::array<Unit*, 8> units{};
    std::array<Vec4, 8> points{};
    const std::int32_t count = overlap_units(units.data(), points.data(), 0);
    if (count == 0 || hit_landed != 0) return;
    // The power is 512 at level 0, twice the 256 the kick passes, and 128 more per level. When no
    // damage is dealt the effects below are left out.
    if (!apply_damage(this, count, units.data(), points.data(), (level + 4) * 128, kPushAwayFromAttacker, 0)) return;
    const Vec4 hit = points[0];
    particle_spawn_3(hit, 16, 56, 16, 45, 0x103060, 0x2080FF, 0, 1024);
    for (std::int32_t i = 0; i < 4 * level + 4; ++i) {
      Sprite* s = take_unit_effect(this, static_cast<std::int32_t>(runtime::rng_below(4)) + 7, 1);
      if (s == nullptr) continue;
      Sprite::set_position_v(s, hit);
      Vec4 v{};
      battle::random_point_near(v, Vec4{}, runtime::Whole{8});
      s->velocity = {v[0], v[1], v[2]};
    }
    // The second group of sprites starts 32 units above the floor and not at the point of contact,
    // and spreads out in a flat circle.
    const std::int32_t floor = floor_below().raw;
    for (std::int32_t i = 0; i < 2 * level + 2; ++i) {
      Sprite* s = sprite_spawn(static_cast<std::int32_t>(runtime::rng_below(2)) + 11, 0, this, nullptr);
      if (s == nullptr) continue;
      Sprite::set_fade(s, 128, -4, 8);
      Sprite::set_position(s, runtime::Fx12{hit[0]}, runtime::Fx12{wrap_sub(floor, 0x20000)}, runtime::Fx12{hit[2]});
      Vec4 v{};
      random_point_in_circle(v, Vec4{}, 8);
      s->velocity = {v[0], v[1], v[2]};
    }
  }

  // The box bits of the current key frame (4 and 8: the attack boxes are live).
  std::uint8_t frame_flags() const { return box_valid; }
  void set_frame_flags(std::uint8_t v) { box_valid = v; }
};

// Start of a shot's frame: its owner as a party unit, or null.
PartyUnit* owner_party_member(const Shot* shot) {
  // The cast rests on the rule that a unit which is not an enemy is a PartyUnit; there is no check
  // at run time.
  return shot->owner != nullptr && shot->owner->is_enemy == 0 ? static_cast<PartyUnit*>(shot->owner) : nullptr;
}

// The common fade of a shot with "the fade begins once work3 > limit"; true when the fade released the shot.
bool fade_step(Shot* shot) { return shot->fade_out() == 1; }

// Lands a shot that has fallen through the floor; true when it did.
bool reached_floor(Shot* shot) {
  // Height grows downward, so a floor value at or above y means the shot has not passed it yet.
  // Otherwise the shot is set exactly on the floor, and the burst plays there.
  const std::int32_t floor = shot->floor_below().raw;
  if (floor >= shot->y) return false;
  shot->y = floor;
  return true;
}

}  // namespace

void dufrey_arrow_shot(Shot* shot) {
  if (shot->owner != nullptr) shot->half_depth = shot->owner->half_depth;
  // Drawing comes before the pause test so that the arrow stays visible in a pause. An answer of
  // -1 means its animation has ended, and the arrow goes back to the pool.
  if (shot->draw_with_shadow(5, kNoShadowColour) == -1) {
    shot_release(shot);
    return;
  }
  if (battle_paused()) return;
  // A true answer means the shot is already released, so nothing below may touch it. The other
  // shots follow the same rule.
  if (fade_step(shot)) return;
  // work3 counts ticks of flight, and work1 is switched on once more than 20 have passed.
  if (shot->work3 > 20 && shot->work1 == 0) shot->work1 = 1;
  shot->move_by(shot->velocity);
  shot->work3 += battle_ticks();
  // The facing follows the flight, so the arrow is turned the way it moves.
  shot->facing = shot->velocity;
  if (shot->hit_landed == 0 && shot->hit_units(256, 0) != 0) {
    sprite_scatter({shot->x, shot->y, shot->z}, {0x8000, 0x8000, 0x10000}, 3, 2, 0, 4096, shot->work2 != 0 ? 5 : 4);
    shot_release(shot);
  }
}

void dufrey_bomb_shot(Shot* shot) {
  shot->half_depth = 24;
  const bool paused = battle_paused();
  // work2 is the stage: 0 while the bomb flies, 1 once it has landed and bursts. The flying stage
  // returns early, so only the burst can hit.
  if (shot->work2 == 0) {
    shot->draw_with_shadow(5, kNoShadowColour);
    if (paused) return;
    if (fade_step(shot)) return;
    shot->move_by(shot->velocity);
    shot->velocity[1] = wrap_add(shot->velocity[1], wrap_mul(4096, battle_ticks()));
    if (reached_floor(shot)) {
      play_battle_se(35, shot);
      shot->work2 = 1;
      // Starts the burst from its first frame; otherwise the flight animation's position would
      // carry over.
      shot->reset_animation();
    }
    return;
  }
  shot->loop_limit = 1;
  if (shot->draw_with_shadow(5, kNoShadowColour) == -1) {
    shot_release(shot);
    return;
  }
  if (paused) return;
  if (fade_step(shot)) return;
  shot->anim = static_cast<std::uint16_t>(shot->work0 + 2);
  if (shot->hit_landed != 0) return;
  std::array<Unit*, 8> units{};
  std::array<Vec4, 8> points{};
  // The units touched are collected before hit_units, because the roll below needs the list and
  // hit_units answers only whether something was hit.
  const std::int32_t count = shot->overlap_units(units.data(), points.data(), 0);
  if (shot->hit_units(256, 0) == 0) return;
  for (std::int32_t i = 0; i < count; ++i) {
    Unit* u = units[static_cast<std::size_t>(i)];
    // Each unit hit gets its own roll at 50, and a won roll sets status bit 0x08 on top of the
    // bits it already has.
    if (u != nullptr && u->stats != nullptr && u->evade_roll(1, 50)) {
      u->stats->set_u8(kStatsStatus, static_cast<std::uint8_t>(u->stats->u8(kStatsStatus) | 0x08));
    }
  }
  shot_release(shot);
}

void dufrey_flask_shot(Shot* shot) {
  Unit* owner = shot->owner;
  shot->anim = 1;
  if (owner != nullptr) {
    // The flask stays 64 units beside its owner and follows it each frame; only its height comes
    // from its velocity.
    shot->x = wrap_add(owner->x, shot->work2 <= 0 ? -0x40000 : 0x40000);
    shot->z = owner->z;
  }
  shot->draw_with_shadow(4, kNoShadowColour);
  if (battle_paused()) return;
  if (fade_step(shot)) return;
  shot->move_by(shot->velocity);
  shot->velocity[1] = wrap_add(shot->velocity[1], wrap_mul(4096, battle_ticks()));
  if (shot->floor_below().raw >= shot->y) return;
  // The healing happens on landing, so an owner that is gone or has 0 HP by then gets nothing and
  // the flask just disappears.
  if (owner == nullptr || unit_is_out(owner) || owner->stats == nullptr || owner->stats->s32(kStatsHpBase + 8) == 0) {
    shot_release(shot);
    return;
  }
  const std::int32_t a = shot->aux;
  // The sprite count grows by one per 16 of aux and stops at 12: aux 0 gives 4, 32 gives 6, and
  // 143 and 144 both give 12.
  const std::int32_t c = a >= 144 ? 12 : a / 16 + 4;
  const Vec4 here = position_of(*shot);
  for (std::int32_t i = 0; i < c; ++i) {
    Sprite* s = sprite_spawn_sub(shot, 3, 1);
    if (s == nullptr) continue;
    Sprite::set_position_v(s, here);
    Vec4 v{};
    random_point_in_circle(v, Vec4{}, 12);
    s->velocity = {v[0], v[1], v[2]};
  }
  BObj* anchor = bg().anchors[0].get();
  for (std::int32_t i = 0; i < c + 2; ++i) {
    Sprite* s = sprite_spawn(42, 0, anchor, nullptr);
    if (s == nullptr) continue;
    Vec4 p{};
    random_point_in_circle(p, position_of(*owner), 96);
    Sprite::set_position(s, runtime::Fx12{p[0]}, runtime::Fx12{owner->y}, runtime::Fx12{p[2]});
    Sprite::set_fade(s, 128, -2, 10);
    s->scale_x = s->scale_y = 0x1800;
    s->spin = static_cast<std::int16_t>(random_between(-512, -384));
  }
  // Capped as well: 12 at aux 0 and 24 from aux 192 on.
  const std::int32_t bubbles = std::min(a / 16 + 12, 24);
  for (std::int32_t i = 0; i < bubbles; ++i) {
    Sprite* s = sprite_spawn_sub(shot, random_between(4, 8), 3);
    if (s == nullptr) continue;
    Sprite::set_position_v(s, here);
    const std::int32_t vx = random_between(-0x8000, 0x8000);
    const std::int32_t vy = random_between(-0x8000, -0x6000);
    const std::int32_t vz = random_between(-0x8000, 0x8000);
    s->velocity = {vx, vy, vz};
    s->spin = 512;
  }
  shot_spawn_17_owned(owner, 16, 24, 80, 7, 60, 4, 0, 30, 0);
  shot_spawn_17_owned(owner, 16, 8, 128, -8, 55, 7, 0, 240, 0);
  play_battle_se(22, shot);
  // 100 HP plus 2 per point of aux, so aux 10 heals 120. The calls below take losses as positive
  // numbers, hence the minus sign.
  const std::int32_t heal = 2 * a + 100;
  owner->show_popup(-heal, -8192, 0);
  owner->change_hp(-heal);
  shot_release(shot);
}

void dufrey_firebomb_shot(Shot* shot) {
  if (PartyUnit* m = owner_party_member(shot)) m->refresh_timer = 8;
  shot->depth_bias = 1;
  // Widens the reach in depth with the level: 48 at aux 0, 96 at aux 1.
  shot->half_depth = static_cast<std::int16_t>(48 * shot->aux + 48);
  const bool paused = battle_paused();
  // Works in the same two stages as the bomb, with work2 as the switch between flight and fire.
  if (shot->work2 == 0) {
    shot->draw_with_shadow(5, kNoShadowColour);
    if (paused) return;
    if (fade_step(shot)) return;
    shot->move_by(shot->velocity);
    shot->velocity[1] = wrap_add(shot->velocity[1], wrap_mul(4096, battle_ticks()));
    if (reached_floor(shot)) {
      play_battle_se(35, shot);
      battle_se_fade(play_battle_se(45, shot), 60, 30);
      shot->work2 = 1;
      if (Sprite* s = sprite_spawn_simple(shot, 3)) {
        Sprite::set_position_v(s, position_of(*shot));
        Sprite::set_fade(s, 128, -2, 4);
      }
      shot->reset_animation();
    }
    return;
  }
  shot->loop_limit = 1;
  if (shot->draw_with_shadow(5, kNoShadowColour) == -1) {
    shot_release(shot);
    return;
  }
  if (paused) return;
  if (fade_step(shot)) return;
  // Flame sprites rise only in the first key frames. The frame of -1 that follows the reset passes
  // this test too.
  if (anim_frame(*shot) < 2) {
    for (int i = 0; i < 2; ++i) {
      Vec4 v{};
      random_point_in_circle(v, Vec4{}, 12);
      Vec4 p{};
      random_point_in_circle(p, position_of(*shot), (shot->aux + 1) * 128);
      Sprite* s = sprite_spawn_sub(shot, v[0] < 0 ? 5 : 4, 1);
      if (s == nullptr) continue;
      // Places the sprite 100 to 400 units above the fire.
      const std::int32_t lift = random_between(0x64000, 0x190000);
      Sprite::set_position(s, runtime::Fx12{p[0]}, runtime::Fx12{wrap_sub(shot->y, lift)}, runtime::Fx12{p[2]});
      s->velocity = {v[0], -0x8000, v[2]};
      s->spin = 2048;
    }
  }
  shot->anim = static_cast<std::uint16_t>(shot->aux + 5);
  if (shot->hit_landed == 0) {
    // The guard lives to the end of this block, so it covers the hit test and nothing after it.
    // The fire is not released on a hit; it burns until its animation ends.
    ElementBitsGuard fire(shot->owner, 4);
    shot->hit_units(256, 0);
  }
}

void dufrey_bolt_shot(Shot* shot) {
  shot->anim = 1;
  shot->half_depth = 48;
  shot->draw_with_shadow(4, 0x70FF);
  if (battle_paused()) return;
  if (fade_step(shot)) return;
  shot->move_by(shot->velocity);
  Vec4 p{};
  random_point_near(p, position_of(*shot), runtime::Whole{static_cast<std::int32_t>(runtime::rng_below(96))});
  if (Sprite* s = sprite_spawn_simple(shot, 3)) {
    Sprite::set_position_v(s, p);
    Sprite::set_fade(s, 128, -4, 8);
  }
  if (shot->hit_landed != 0) return;
  const std::int32_t aux = shot->aux;
  // Works out to (aux + 2) / 2 of the owner's attack: with an attack of 100, aux 0 gives 100 and
  // aux 1 gives 150. Without an owner or stats the attack is 0.
  const std::int32_t power = (aux + 2) * attack_of(shot->owner) * 128 / 256;
  // Nothing hit means the bolt flies on; after a hit it makes its burst of sprites and is
  // released.
  if (shot->hit_and_resolve(power, 0, aux > 0 ? 80 : 35, 4, false, 16) == 0) return;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 4; ++i) {
      Sprite* s = sprite_spawn_simple(shot, aux + 4);
      if (s == nullptr) continue;
      const std::int32_t dx = random_between(-0x60000, 0x60000);
      const std::int32_t dy = random_between(-0x40000, 0x40000);
      Sprite::set_position(s, runtime::Fx12{wrap_add(shot->x, dx)}, runtime::Fx12{wrap_add(shot->y, dy)},
                           runtime::Fx12{shot->z});
      Sprite::set_fade(s, 128, pass == 0 ? -4 : -2, 8);
      // The first four sprites stand still at random sizes and fade faster; the second four keep
      // their size and drift outward.
      if (pass == 0) {
        const std::int32_t sc = random_between(4096, (aux + 2) * 4096);
        s->scale_x = s->scale_y = sc;
      } else {
        Vec4 v{};
        random_point_near(v, Vec4{}, runtime::Whole{random_between(4, 8)});
        s->velocity = {v[0], v[1], v[2]};
      }
    }
  }
  shot_release(shot);
}

void dufrey_crow_shot(Shot* shot) {
  auto* owner = owner_party_member(shot);
  // A crow lives only as long as its owner stays in the crow move. A missing owner also makes this
  // false, so the code past the release can use owner without a test.
  const bool in_move = owner != nullptr && owner->state == kCrowState;
  if (!in_move || shot->work2 > 96) {
    // The trail holds a reference to this shot's trail field. It is stopped and the reference
    // cleared first, because the shot is about to go back to the pool.
    if (shot->trail != nullptr) {
      shot->trail->stop = 1;
      shot->trail->back_ref = nullptr;
      shot->trail = nullptr;
    }
    shot_release(shot);
    return;
  }
  if (shot->trail == nullptr && shot->work4 == 0) {
    // Set even if no trail can be made, so the request is made once per crow.
    shot->work4 = 1;
    shot->trail = ribbon_trail_spawn(shot, 24, 0x2080FF, 0x4080);
    if (shot->trail != nullptr) shot->trail->back_ref = &shot->trail;
  }
  shot->half_width = owner->half_width;
  shot->height = owner->height;
  shot->half_depth = owner->half_depth;
  const bool paused = battle_paused();
  // work1 is the stage: 0 flies towards the target, 1 plays the strike, and 2 or more flies on
  // while fading. The strike uses the shared sprite set, the flight the owner's main set.
  switch (shot->work1) {
    case 0:
      shot->loop_limit = 0;
      shot->depth_bias = 0;
      shot->anim = 1;
      shot->sprite_set = owner->main_set;
      break;
    case 1:
      shot->depth_bias = 4;
      shot->loop_limit = 1;
      owner->share_sprite_set(shot);
      shot->anim = static_cast<std::uint16_t>(shot->work0 + 1);
      break;
    default:
      set_blend_tint(*shot, 2, 96 - shot->work2);
      // The level falls from 96 by 4 a tick, and the test at the top releases the crow once work2
      // is past 96.
      if (!paused) shot->work2 += 4 * battle_ticks();
      shot->loop_limit = 0;
      shot->depth_bias = 0;
      shot->anim = 1;
      shot->sprite_set = owner->main_set;
      break;
  }
  // The end of an animation moves to the next stage; this is how a finished strike turns into the
  // fading flight.
  if (shot->draw_with_shadow(4, kNoShadowColour) == -1) shot->work1 += 1;
  if (paused) return;
  // The crow stands still during the strike.
  if (shot->work1 != 1) {
    Vec4 before{};
    std::int32_t old_distance = 0;
    if (shot->target != nullptr) {
      before = position_of(*shot);
      old_distance = flat_distance({before[0], before[1], before[2]}, {shot->target->x, 0, shot->target->z}).raw;
    }
    shot->move_by(shot->velocity);
    shot->y = shot->floor_below().raw;
    shot->facing = shot->velocity;
    // The strike begins when a step takes the crow farther away than it was, that is, just after
    // its closest point: distances of 40, 16 and then 20 units start it at the 20.
    if (shot->work1 == 0 && shot->target != nullptr &&
        flat_distance({shot->x, shot->y, shot->z}, {shot->target->x, 0, shot->target->z}).raw > old_distance) {
      shot->work1 = 1;
      shot->reset_animation();
    }
  }
  // When the fight state is over, the approach and the strike are cut short and the crow goes
  // straight to fading.
  if (bg().state > kFight && shot->work1 <= 1) shot->work1 = 2;
  // Tested in every stage, but hit_landed allows one hit per crow. The crow flies on afterwards.
  if (shot->hit_landed == 0 && shot->hit_units(256, 0) != 0) {
    sprite_scatter({shot->x, shot->y, shot->z}, {0x10000, 0x10000, 0x18000}, 3, 1, 1, 8192, 13);
  }
}

namespace {

// The whirlwind's funnel: the measured frame's texture over two passes of six rings each, 0x50000 tall from
// the shot's y upward. Pass 1 has 8 quads per ring around base radius r / 2, pass 2 has 12 around r; ring l
// widens from base + l x l x pass to base + (l + 1) x (l + 1) x pass, and each pass is turned by pass x work0.
// Corners A, B lie on the ring's lower edge and C, D on its upper edge (A, C at the earlier angle).
void draw_whirlwind_funnel(const Shot& shot, std::int32_t r, const FrameRect& rect) {
  const EffectTexRect tex{rect.u0, rect.v0, rect.u1, rect.v1};
  const std::uint32_t colour = unit_quad_colour_word(&shot, rect.tpage);
  const auto clut = static_cast<std::uint16_t>(rect.palette);
  const auto page = static_cast<std::uint16_t>(rect.tpage);
  // The radius is in whole units; times a sine or cosine scaled to 4096 it becomes a fixed-point
  // offset from the shot.
  auto point = [&shot](std::int32_t radius, std::int32_t angle, std::int32_t y) {
    return Vec4{wrap_add(shot.x, wrap_mul(radius, battle_cos(angle))), y,
                wrap_add(shot.z, wrap_mul(radius, battle_sin(angle))), 0};
  };
  for (std::int32_t pass = 1; pass <= 2; ++pass) {
    const std::int32_t quads = pass == 1 ? 8 : 12;
    const std::int32_t step = 4096 / quads;
    const std::int32_t base = pass == 1 ? r / 2 : r;
    const std::int32_t turn = wrap_mul(pass, shot.work0);
    for (std::int32_t l = 0; l < 6; ++l) {
      const std::int32_t low_y = wrap_sub(shot.y, wrap_mul(l, 0x50000));
      const std::int32_t high_y = wrap_sub(low_y, 0x50000);
      // The upper radius of a ring equals the lower radius of the next, so the rings join. With r
      // = 160 in pass 2, ring 5 goes from 210 to 232.
      const std::int32_t low_r = base + l * l * pass;
      const std::int32_t high_r = base + (l + 1) * (l + 1) * pass;
      for (std::int32_t j = 0; j < quads; ++j) {
        const std::int32_t a0 = turn + j * step;
        const std::int32_t a1 = a0 + step;
        draw_effect_mesh(
            tex,
            {point(low_r, a0, low_y), point(low_r, a1, low_y), point(high_r, a0, high_y), point(high_r, a1, high_y)},
            clut, page, shot.depth_bias, colour, 1);
      }
    }
  }
}

}  // namespace

void dufrey_whirlwind_shot(Shot* shot) {
  // The radius in whole units, used both to draw and to hit. aux2 grows from 0 to 256: half grown
  // at aux 3 it is 80 + 30 = 110, and fully grown 190.
  const std::int32_t r = shot->aux2 * 160 / 256 + 10 * shot->aux;
  shot->project();
  if (shot->draw_sprite(0x9800u | bg().flags) != -1) {
    // Reads back the frame just drawn, so it must follow draw_sprite. A frame without height has
    // no texture to wrap and is skipped.
    const FrameRect rect = last_frame_rect();
    if (rect.v0 != rect.v1) draw_whirlwind_funnel(*shot, r, rect);
  }
  if (battle_paused()) return;
  if (fade_step(shot)) return;
  shot->move_by(shot->velocity);
  const std::int32_t t = battle_ticks();
  // Full size is reached after 32 ticks, at 8 a tick.
  shot->aux2 = static_cast<std::int16_t>(std::min(shot->aux2 + 8 * t, 256));
  shot->work0 = (shot->work0 + 20 * t) & 0xFFF;
  shot->work2 += t;
  if (shot->work2 > 90 && shot->work1 == 0) shot->work1 = 1;
  // work3 holds the sound's handle in this shot, not a flight time. The sound starts on the first
  // unpaused frame, and its fade is set again on each later one.
  if (shot->work3 == 0) {
    shot->work3 = play_battle_se(45, shot);
  } else {
    battle_se_fade(shot->work3, 30, 8);
  }
  // param0 counts the blows dealt, so the whirlwind calls apply_damage at most four times, however
  // many enemies each call covers.
  if (shot->param0 <= 3 && shot->owner != nullptr) {
    std::array<Unit*, 8> units{};
    std::array<Vec4, 8> points{};
    std::int32_t count = 0;
    for (Unit* u : bg().enemy_units) {
      if (u == nullptr || unit_is_out(u) || u->y < kWhirlTop) continue;
      // Measures in the floor plane only; r is multiplied by 4096 to match the fixed-point
      // distance.
      if (flat_distance({shot->x, 0, shot->z}, {u->x, 0, u->z}).raw >= wrap_mul(r, 4096)) continue;
      units[static_cast<std::size_t>(count)] = u;
      points[static_cast<std::size_t>(count)] = {u->x, wrap_sub(u->y, wrap_mul(u->height, 8192)), u->z, 0};
      ++count;
    }
    if (count > 0) {
      shot->param0 += 1;
      Unit* owner = shot->owner;
      std::int16_t saved = 0;
      if (owner->stats != nullptr) {
        // The owner's knockback is raised by 7 for this one call and put back after it, as the
        // record is shared with the owner's other attacks.
        saved = owner->stats->s16(kStatsKnockback);
        owner->stats->set_s16(kStatsKnockback, static_cast<std::int16_t>(saved + 7));
      }
      // A steep push of about 80 degrees; 2958 is -910 mirrored to the left (2048 + 910).
      apply_damage(owner, count, units.data(), points.data(), 128, shot->facing[0] < 0 ? 2958 : -910, 0);
      if (owner->stats != nullptr) owner->stats->set_s16(kStatsKnockback, saved);
    }
  }
  // One random bit decides whether a piece of debris appears this frame, and none are added once
  // the 90 ticks have passed.
  if (shot->work1 == 0 && (runtime::rng_next() & 0x4000) == 0) {
    Shot* debris = shot_spawn_51(dufrey_debris_shot);
    if (debris != nullptr) {
      debris->anim = static_cast<std::uint16_t>(runtime::rng_below(4) + 1);
      debris->work0 = static_cast<std::int32_t>(runtime::rng_below(4096));
      // The orbit radius lies below the present radius of the funnel. The limit at 0 keeps a
      // negative radius from becoming a huge unsigned number.
      debris->work1 = static_cast<std::int32_t>(runtime::rng_below(static_cast<std::uint32_t>(std::max(r, 0))));
      debris->velocity = {shot->velocity[0], -0x4000, 0};
      // param0 and param2 keep the centre of the orbit, because x and z are worked out from it
      // anew on each frame in dufrey_debris_shot.
      debris->param0 = shot->x;
      debris->x = shot->x;
      debris->y = wrap_sub(shot->y, static_cast<std::int32_t>(runtime::rng_below(0x190000)));
      debris->param2 = shot->z;
      debris->z = shot->z;
      debris->owner = shot->owner;
      shot->share_sprite_set(debris);
    }
  }
}

void dufrey_debris_shot(Shot* shot) {
  shot->loop_limit = 4;
  shot->project();
  const BattleGlobals& g = bg();
  // Goes when its animation ends, or once the fight is over and end_timer has dropped below 20.
  if (shot->draw_sprite(g.flags) == -1 || (g.state > kFight && g.end_timer < 20)) {
    shot_release(shot);
    return;
  }
  if (battle_paused()) return;
  const std::int32_t t = battle_ticks();
  // The centre drifts with the velocity copied from the whirlwind, so the circle travels along
  // with the funnel.
  shot->param0 = wrap_add(shot->param0, wrap_mul(t, shot->velocity[0]));
  // Above the top the debris leaves its circle and is pulled down; below it, it circles and is
  // pushed up, to at most 4 units. It therefore lingers around the top edge.
  if (shot->y < kWhirlTop) {
    shot->velocity[1] = wrap_add(shot->velocity[1], 256 * t);
  } else {
    shot->velocity[1] = std::max(shot->velocity[1] - 256 * t, -0x4000);
    shot->x = wrap_add(shot->param0, wrap_mul(battle_cos(shot->work0), shot->work1));
    shot->z = wrap_add(shot->param2, wrap_mul(battle_sin(shot->work0), shot->work1));
    shot->work0 = (shot->work0 + 20 * t) & 0xFFF;
  }
  shot->y = wrap_add(shot->y, wrap_mul(t, shot->velocity[1]));
}

void dufrey_flash_shot(Shot* shot) {
  const std::int32_t aux = shot->aux;
  shot->height = 48;
  // The depth of the hit grows with the level: 32 at aux 0, 96 at aux 2.
  shot->half_depth = static_cast<std::int16_t>((aux + 1) * 32);
  if (shot->draw_with_shadow(5, kNoShadowColour) == -1) {
    shot_release(shot);
    return;
  }
  if (battle_paused()) return;
  if (fade_step(shot)) return;
  if (shot->work3 > 20 && shot->work1 == 0) shot->work1 = 1;
  shot->move_by(shot->velocity);
  shot->work3 += battle_ticks();
  shot->facing = shot->velocity;
  // The same power formula as charge_blow, so the far form of the charge strikes as hard as the
  // near one.
  if (shot->hit_landed != 0 || shot->hit_units((aux + 4) * 128, 0) == 0) return;
  if (Sprite* s = sprite_spawn_simple(shot, shot->anim + 1)) {
    Sprite::set_position_v(s, position_of(*shot));
    Sprite::set_fade(s, 128, -4, 8);
    s->scale_speed = {128, 128};
  }
  const Vec4 point{shot->x, wrap_sub(shot->y, wrap_mul(shot->height, 8192)), shot->z, 0};
  particle_spawn_3(point, 16, 56, 16, 45, 0x103060, 0x2080FF, 0, 1024);
  // The counts grow with the level as in charge_blow: 4 sprites here and 2 at the floor for aux 0,
  // then 8 and 4 for aux 1.
  for (std::int32_t i = 0; i < 4 * aux + 4; ++i) {
    Sprite* s = sprite_spawn_sub(shot, static_cast<std::int32_t>(runtime::rng_below(2)) + 7, 1);
    if (s == nullptr) continue;
    Sprite::set_position_v(s, point);
    Vec4 v{};
    battle::random_point_near(v, Vec4{}, runtime::Whole{8});
    s->velocity = {v[0], v[1], v[2]};
  }
  const std::int32_t floor = shot->floor_below().raw;
  for (std::int32_t i = 0; i < 2 * aux + 2; ++i) {
    Sprite* s = sprite_spawn_simple(shot, 11);
    if (s == nullptr) continue;
    Sprite::set_fade(s, 128, -4, 8);
    Sprite::set_position(s, runtime::Fx12{shot->x}, runtime::Fx12{wrap_sub(floor, 0x20000)}, runtime::Fx12{shot->z});
    Vec4 v{};
    random_point_in_circle(v, Vec4{}, 8);
    s->velocity = {v[0], v[1], v[2]};
  }
  shot_release(shot);
}

std::unique_ptr<PartyUnit> create_dufrey_unit() { return std::make_unique<DufreyUnit>(); }

}  // namespace kv::game::battle
