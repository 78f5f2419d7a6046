// Character 10, the fighter with a whip and light magic: eight killer moves, among them a throw along a key-frame
// path read from the character's data file and a self-buff that raises the evasion once per battle. The moves
// run in slot 38 (one frame per call, index = move id - 1); their shots are pooled kind-51 shots with the plain
// behaviours below.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/effect_draw.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/members/member_classes.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/members/party_factory.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

constexpr std::int32_t kHalricId = 10;
constexpr std::uint32_t kHalricCostTable = 0x8006B327;
constexpr std::uint32_t kHalricAfterimage = 0x207080;
// Move ids count from 1 while killer_move_update takes an index from 0, so this id is the one
// handled by case 1 there.
constexpr std::int32_t kBuffMove = 2;
// Character 10's data file: the throw path (dx, dy per key frame 0..8), the anchor bytes and the beam heights.
constexpr std::uint32_t kThrowPath = 0x801F0594;
constexpr std::uint32_t kThrowAnchor = 0x801F059C;
constexpr std::uint32_t kBeamHeights = 0x801F05A8;

// One byte of the data file read as signed, so 0xFC gives -4. Offsets in the file can thus point
// either way.
std::int32_t data_signed(std::uint32_t address) {
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(load_member_data(kHalricId, address)));
}

// A shot's hit on the enemies it overlaps (hit flag set); the count and the points.
std::int32_t shot_overlap_damage(Shot& s, std::int32_t power, std::int32_t angle, std::array<Vec4, kHitRoom>& points) {
  // The shared hit test for the lash, wave and bolt shots. A miss returns 0 and leaves hit_landed
  // alone, so the shot may still hit on a later frame. A nonzero result also tells the caller that
  // owner is not null.
  std::array<Unit*, kHitRoom> units{};
  const std::int32_t count = s.overlap_units(units.data(), points.data(), 0);
  if (count == 0 || s.owner == nullptr) return 0;
  s.hit_landed = 1;
  apply_damage(s.owner, count, units.data(), points.data(), power, angle, 0);
  return count;
}

// Positions are raw fixed-point values with 12 fractional bits, so 0x30000 is 48 whole units.
// Returns null when no sprite could be had, and callers add their fade only after testing for
// that.
Sprite* simple_sprite_at(const Shot& s, std::int32_t kind, std::int32_t px, std::int32_t py, std::int32_t pz,
                         std::int32_t depth) {
  Sprite* sp = sprite_spawn_simple(&s, kind);
  if (sp == nullptr) return nullptr;
  Sprite::set_position(sp, runtime::Fx12{px}, runtime::Fx12{py}, runtime::Fx12{pz});
  sp->depth_bias = static_cast<std::int8_t>(depth);
  return sp;
}

/// The frame of a shot that strikes at the target once while its animation runs: draws it (released at the
/// animation's end) and, unpaused, not fading and not yet hit, runs its hit test; true when it hit, with the
/// hit points in points.
bool strike_at_target(Shot& s, std::array<Vec4, kHitRoom>& points) {
  s.loop_limit = 1;
  s.anim = 1;
  if (s.owner != nullptr) s.half_depth = s.owner->half_depth;
  // The shot is drawn before the pause test, so it stays visible while the battle is paused. After
  // the release it must not be touched again, hence the immediate return.
  if (s.draw_with_shadow(5, 0xFFFFFFFF) == -1) {
    shot_release(&s);
    return false;
  }
  if (battle_paused() || s.fade_out() != 0 || s.hit_landed != 0) return false;
  return shot_overlap_damage(s, 256, s.facing[0] >= 0 ? 2048 : 0, points) != 0;
}

}  // namespace

// ---- Shot behaviours ----

/// A lash of move 1 at the target: hits once while its animation runs.
void halric_lash_shot(Shot* shot) {
  Shot& s = *shot;
  std::array<Vec4, kHitRoom> points{};
  if (!strike_at_target(s, points)) return;
  const Vec4& p = points[0];
  for (int i = 0; i < 2; ++i) {
    // The offsets are drawn in separate statements because C++ leaves the order in which function
    // arguments are evaluated open. This way dx takes the earlier random number and dy the later
    // one.
    const std::int32_t dx = random_between(-0x30000, 0x30000);
    const std::int32_t dy = random_between(-0x30000, 0x30000);
    if (Sprite* sp = simple_sprite_at(s, 4, wrap_add(p[0], dx), wrap_add(p[1], dy), p[2], 3)) {
      Sprite::set_fade(sp, 128, -4, 12);
    }
  }
  // Two further sprites frame the hit point, 0x60000 (96 units) to either side of it.
  if (Sprite* sp = simple_sprite_at(s, 3, wrap_sub(p[0], 0x60000), p[1], p[2], 3)) Sprite::set_fade(sp, 128, -4, 8);
  if (Sprite* sp = simple_sprite_at(s, 5, wrap_add(p[0], 0x60000), p[1], p[2], 3)) Sprite::set_fade(sp, 128, -4, 8);
}

/// The wave of move 7: flies on through the enemies, hitting each overlap once per flight.
void halric_wave_shot(Shot* shot) {
  Shot& s = *shot;
  s.depth_bias = 3;
  s.anim = 1;
  if (s.owner != nullptr) s.half_depth = static_cast<std::int16_t>(2 * s.owner->half_depth);
  s.draw_with_shadow(2, 0xFFFFFFFF);
  if (battle_paused() || s.fade_out() != 0) return;
  if (s.work3 > 24 && s.work1 == 0) s.work1 = 1;
  s.move_by(s.velocity);
  s.work3 = wrap_add(s.work3, battle_ticks());
  s.facing = s.velocity;
  // All enemies overlapped on the first frame with a hit are struck together. After that
  // hit_landed ends the test here, while the wave flies on.
  if (s.hit_landed != 0) return;
  // A wave without horizontal speed takes its direction from the owner, and counts as facing right
  // when it has none.
  const std::int32_t v = s.velocity[0] != 0 ? s.velocity[0] : (s.owner != nullptr ? s.owner->facing[0] : 0);
  std::array<Vec4, kHitRoom> points{};
  if (shot_overlap_damage(s, 128 * s.aux + 384, v < 0 ? 2048 : 0, points) == 0) return;
  sprite_scatter({points[0][0], points[0][1], points[0][2]}, {0x20000, 0x20000, 0x20000}, 3, 1, 2, 8192, 10);
  // The owner needs no null test here, because shot_overlap_damage returns 0 for a shot without
  // one and the function has then already returned.
  s.owner->hit_stop = 0;
}

/// The sphere of move 5: flies and grows up to 64 aux + 384, bursts on its first hit (or when the flight is
/// over) and is released once the burst has faded.
void halric_sphere_shot(Shot* shot) {
  // work0 is the current size, work1 is 0 in flight and 1 in the burst, work2 counts the ticks of
  // flight, work3 counts down to the next pair of sprites, and aux2 is the progress of the burst's
  // fade.
  Shot& s = *shot;
  const BattleGlobals& g = battle_globals();
  // The tint is pushed and popped around the rings before the first possible return, so the two
  // calls stay paired on paused frames and on the frame of the release.
  push_scene_tint(128, 128, 128);
  set_light_direction({0, 0, 0});
  project_point_to_screen(psyq::LongVector{s.x, s.y, s.z});
  draw_effect_rings(7, 7, s.work0 / 2, 0xA06030, 256 - s.aux2 / 2, 0, 1, 4096);
  draw_effect_rings(9, 9, s.work0, 0xA06030, 256 - s.aux2, 0, 2, 4096);
  pop_scene_tint();
  const bool paused = battle_paused();
  if (s.work1 == 0) {
    // The flight ends after more than 128 ticks, or as soon as the battle leaves the fight state.
    // The switch to the burst does not wait for a pause to end.
    if (s.work2 <= 128 && g.state == kStateFight) {
      if (!paused) s.move_by(s.velocity);
    } else {
      s.work1 = 1;
    }
  }
  if (paused) return;
  s.work2 = wrap_add(s.work2, battle_ticks());
  s.work3 = wrap_sub(s.work3, battle_ticks());
  if (s.work3 <= 0) {
    // Adding 4 instead of setting it keeps the ticks that ran over: a counter at -1 goes on from
    // 3, so the average spacing stays at 4 ticks.
    s.work3 += 4;
    if (Sprite* sp = sprite_spawn_simple(&s, 2)) {
      Sprite::set_data_target(sp, &s, runtime::Fx12{0}, runtime::Fx12{0}, runtime::Fx12{0});
      const std::int32_t radius = 64 * s.aux + 384;
      Sprite::set_motion(sp, static_cast<std::int32_t>(runtime::rng_below(4096)), 0, runtime::Whole{radius},
                         runtime::Whole{0}, runtime::Whole{radius}, 56, 0, runtime::Whole{-2});
      Sprite::set_fade(sp, 128, -4, 8);
      sp->depth_bias = 1;
    }
    if (Sprite* sp = simple_sprite_at(s, 3, s.x, s.floor_below().raw, s.z, 1)) Sprite::set_fade(sp, 128, -4, 4);
  }
  std::int32_t r = s.work0;
  if (s.work1 == 0) {
    // Growth is 32 per tick up to the cap. With aux 0 the cap is 384, which is reached 12 ticks
    // after a start from zero; with aux 2 it is 512.
    r = std::min(wrap_add(s.work0, 32 * battle_ticks()), 64 * s.aux + 384);
    s.work0 = r;
  } else {
    // The fade moves by 16 per unpaused call, not per tick. From 0 it reaches 256 on the sixteenth
    // call, just as the ring strength 256 - aux2 would come to zero.
    s.aux2 = static_cast<std::int16_t>(s.aux2 + 16);
    if (s.aux2 >= 256) {
      shot_release(&s);
      return;
    }
  }
  // The box has to follow the new size before the hit test below uses it. A sphere that ran out of
  // flight without a hit still tests during its burst, with the size it had reached.
  s.set_box_around(r / 2, r / 2, r / 2);
  if (s.hit_landed != 0) return;
  const std::int32_t hits = s.hit_units(128 * s.aux + 512, 0);
  if (hits == 0) return;
  if (hits == 1) {  // exactly one unit hit
    sprite_scatter({s.x, s.y, s.z}, {0x40000, 0x20000, 0x20000}, 3, 2, 1, 8192, 4);
    play_battle_se(72, &s);
  }
  s.work1 = 1;
  particle_spawn_3({s.x, s.y, s.z, 0}, 14, 144, 24, 64, 0x402010, 0xC08040, r / 2, 0);
  battle_se_ramp_up(play_battle_se(33, &s), 30);
}

/// A beam of move 8: a box 0x4B0000 long ahead of the shot that hits once with the light element, fading out
/// over 32 frames.
void halric_beam_shot(Shot* shot) {
  Shot& s = *shot;
  s.tint_kind = 2;
  // The byte conversion wraps, so the tint falls as work2 rises: work2 0 gives 128, and work2 62
  // gives -190, stored as 66.
  s.tint[0] = static_cast<std::uint8_t>(-s.work2 - 128);
  s.anim = 3;
  s.half_depth = 64;
  s.project();
  s.draw_sprite(0);
  if (battle_paused()) return;
  s.work2 = wrap_add(s.work2, 2 * battle_ticks());
  // work2 gains 2 per tick, so the limit of 64 is reached after 32 ticks. The return keeps the
  // released shot from building a box or hitting.
  if (s.work2 >= 64) {
    shot_release(&s);
    return;
  }
  // Corner 0 must hold the smaller x. A beam to the left therefore starts its box 0x4B0000 (1200
  // units) before the shot and ends it at the shot, while one to the right starts at the shot.
  const std::int32_t left = s.facing[0] < 0 ? wrap_sub(s.x, 0x4B0000) : s.x;
  s.boxes[2][0] = {left, wrap_sub(s.y, 0xC0000), wrap_sub(s.z, 0x40000), 0};
  s.boxes[2][1] = {wrap_add(left, 0x4B0000), s.y, wrap_add(s.z, 0x40000), 0};
  // Bit 2 marks box 2 as filled in, and the other bits keep their values.
  s.box_valid = static_cast<std::uint8_t>(s.box_valid | 0x4);
  if (s.hit_landed != 0) return;
  // The guard has to be a named local: it then lives until the function returns and covers the hit
  // test, whereas an unnamed temporary would be gone at the end of its own statement.
  const ElementBitsGuard light(s.owner, 0x10);
  s.hit_units(256, 0);
}

/// A light strike of move 6 at the target: hits once while its animation runs.
void halric_bolt_shot(Shot* shot) {
  Shot& s = *shot;
  std::array<Vec4, kHitRoom> points{};
  if (!strike_at_target(s, points)) return;
  const std::int32_t dx = random_between(-0x20000, 0x20000);
  const std::int32_t dy = random_between(-0x20000, 0x20000);
  if (Sprite* sp = sprite_spawn_sub(&s, 3, 1)) {
    Sprite::set_position(sp, runtime::Fx12{wrap_add(points[0][0], dx)}, runtime::Fx12{wrap_add(points[0][1], dy)},
                         runtime::Fx12{points[0][2]});
    sp->depth_bias = 3;
    sp->scale_speed = {64, 64};
  }
}

namespace {

// Each move method is a small state machine called again every frame. Its progress lives in
// inherited fields such as move_phase, move_timer, move_clock and state_timer, which the methods
// expect to be zero when a move starts. The same field can mean different things in two moves:
// move_phase counts lashes in one and is a mere done flag in another.
class HalricUnit final : public PartyUnit {
 public:
  std::int32_t killer_move_cost(std::int32_t slot) override {
    return killer_cost_from_table(*this, kHalricCostTable, slot);
  }
  std::int32_t killer_set_cost(std::int32_t slot) override { return killer_chain_cost(*this, slot); }
  void killer_move_update(std::int32_t index) override;
  std::int32_t pick_killer_set() override;

  // The origin of the throw path, fixed once when the path begins. Path entries are offsets from
  // it, not from the previous position, so no error builds up and a skipped key frame does no
  // harm.
  std::int32_t throw_anchor_x = 0;
  std::int32_t throw_anchor_y = 0;
  // The last x and y on the path that test_move found free, to which the member goes back when the
  // next place is blocked.
  std::array<std::int32_t, 2> throw_saved_pos{};

 private:
  void lashes(std::int32_t level);
  void self_buff(std::int32_t level);
  void throw_path(std::int32_t level);
  void flurry(std::int32_t level);
  void sphere(std::int32_t level);
  void light_strikes(std::int32_t level);
  void wave(std::int32_t level);
  void beams(std::int32_t level);

  [[nodiscard]] std::int32_t sign() const { return facing_sign(*this); }
  // The battle:: prefix is required: without it the name would find this method itself, which
  // hides the free function.
  void keep_afterimage(std::int32_t count) { battle::keep_afterimage(*this, count, kHalricAfterimage); }
  void afterimage_style_1() {
    if (afterimage != nullptr) afterimage->capture_kind = 1;
  }
  // Cuts the link on both sides, so that the afterimage no longer refers to this unit and the unit
  // no longer refers to it. Calling it again is harmless, since the pointer is null by then.
  void drop_afterimage() {
    if (afterimage == nullptr) return;
    afterimage->stop = 1;
    afterimage->back_ref = nullptr;
    afterimage = nullptr;
  }
  void rearm() { rearm_hit(*this); }
  // first receives the first hit point. Callers read it only when the result is true.
  bool strike(std::int32_t power, Vec4* first) { return member_strike(*this, power, kPushAwayFromAttacker, 0, first); }
  Sprite* sprite_here(std::int32_t kind, std::int32_t px, std::int32_t py, std::int32_t pz, std::int32_t depth) {
    Sprite* sp = sprite_spawn(kind, 0, this, nullptr);
    if (sp == nullptr) return nullptr;
    Sprite::set_position(sp, runtime::Fx12{px}, runtime::Fx12{py}, runtime::Fx12{pz});
    sp->depth_bias = static_cast<std::int8_t>(depth);
    return sp;
  }
};

// Returns the killer set to use, 0 or 1, or -1 for none. Set 0 is searched in slots 0 and 2, set 1
// in slots 1 and 3, and the only move looked for is the self-buff. Without stats the MP count as
// 0.
std::int32_t HalricUnit::pick_killer_set() {
  if (claim_timer != 0) return -1;
  const std::int32_t mp = stats != nullptr ? stats->s16(kStatsMp) : 0;
  // Three random bits must all be zero, a chance of 1 in 8. The roll comes after the move id test
  // and before the evasion test, so a number is used up only when the slot holds the buff, but
  // then even if the bonus is already there. Reordering the conditions would shift the random
  // sequence.
  const auto buff_roll = [] { return (runtime::rng_next() & 0x7000) == 0; };
  if (mp >= killer_set_cost(0)) {
    for (const std::int32_t slot : {0, 2}) {
      if (killer_move_id(*this, slot) == kBuffMove && buff_roll() && evasion_bonus == 0) return 0;
    }
  }
  if (mp < killer_set_cost(1)) return -1;
  if (killer_move_id(*this, 1) == kBuffMove && buff_roll() && evasion_bonus == 0) return 1;
  if (killer_move_id(*this, 3) == kBuffMove && buff_roll()) return evasion_bonus == 0 ? 1 : -1;
  return -1;
}

void HalricUnit::killer_move_update(std::int32_t index) {
  const std::int32_t level = killer_level(*this);
  switch (index) {
    case 0:
      lashes(level);
      break;
    case 1:
      self_buff(level);
      break;
    case 2:
      throw_path(level);
      break;
    case 3:
      flurry(level);
      break;
    case 4:
      sphere(level);
      break;
    case 5:
      light_strikes(level);
      break;
    case 6:
      wave(level);
      break;
    case 7:
      beams(level);
      break;
    default:
      // An index outside 0 to 7 has no move of its own, so only the current action is run on.
      interrupt_action();
      break;
  }
}

// Move 1: L + 1 lashes at the target, one per frame from key frame 2.
void HalricUnit::lashes(std::int32_t level) {
  loop_limit = 4;
  anim = 0;
  // The afterimage lasts for the first run of the animation only and is dropped from the second
  // loop on.
  if (loops > 0) {
    drop_afterimage();
  } else {
    keep_afterimage(level + 1);
    afterimage_style_1();
  }
  if (!battle_paused() && key_frame(*this) >= 2 && move_phase <= level) {
    // move_phase counts the lashes and goes up even without a target or a free shot, so such a
    // lash is lost and not tried again later.
    const std::int32_t m = ++move_phase;
    if (target != nullptr) {
      if (Shot* lash = take_move_shot(halric_lash_shot)) {
        // Neighbouring lashes lie 32 apart: at level 2 the three offsets are -64, -32 and 0, at
        // level 0 the single one is -32.
        lash->place_at_unit(target, (2 * m - level - 4) * 16, target->height * 4 + 192, 0);
        lash->facing[0] = -target->facing[0];
        take_shot(lash, level);
      }
    }
  }
  interrupt_action();
}

// Move 2: the self-buff; the evasion bonus is given once per battle, when the move ends during the fight.
void HalricUnit::self_buff(std::int32_t level) {
  loop_limit = 4;
  anim = 0;
  reset_texture_entry();
  if (!battle_paused()) {
    camera_follow_member();
    if (level > 0) keep_afterimage(1);
    if (key_frame(*this) >= 5 && move_phase == 0) {
      move_phase = 1;
      if (Sprite* glow = sprite_here(5, x, wrap_sub(y, 0x60000), z, 2)) Sprite::set_fade(glow, 128, -1, 60);
      // The level raises the number of sprite pairs. A roll of 30000 gives one pass at level 0
      // (30000, then 6000), and three at level 2 (90000, 66000, 42000, then 18000 stops).
      std::int32_t n = (level + 1) * static_cast<std::int32_t>(runtime::rng_next() & 0x7FFF);
      while (n > 24000) {
        n -= 24000;
        const std::int32_t ax = random_between(-0x80000, 0x80000);
        const std::int32_t az = random_between(-0x40000, 0x40000);
        if (Sprite* sp = sprite_here(2, wrap_add(x, ax), y, wrap_add(z, az), 3)) Sprite::set_fade(sp, 128, -2, 4);
        const std::int32_t by = static_cast<std::int32_t>(runtime::rng_below(0xC0000));
        const std::int32_t bz = random_between(-0x40000, 0x40000);
        Sprite* spark = sprite_here(4, x, wrap_sub(y, by), wrap_add(z, bz), 4);
        // Drawn before the null test, so the random sequence does not depend on whether a sprite
        // was available.
        const std::int32_t vx = random_between(-0x4000, 0x4000);
        if (spark != nullptr) {
          Sprite::set_fade(spark, 128, -4, 8);
          spark->velocity[0] = vx;
        }
      }
    }
  }
  // Read before interrupt_action runs, so the test below uses the state in which this frame began,
  // even if that call changes it.
  const std::uint8_t state_before = battle_globals().state;
  if (interrupt_action() != 0 && state_before == kStateFight && evasion_bonus == 0) {
    // Gives 15 at level 0 and 45 at level 2. The nonzero value also blocks a second award and
    // keeps pick_killer_set from choosing the move again.
    evasion_bonus = static_cast<std::uint8_t>(15 * level + 15);
    play_battle_se(10, this);
  }
}

// Move 3: a leap, a throw along the path of the data file (cut short by an obstacle) and a landing strike.
void HalricUnit::throw_path(std::int32_t level) {
  if (move_phase > 4) return;
  if (move_phase == 0) {
    if (level > 0) keep_afterimage(level);
    loop_limit = 2;
    play_battle_se(38, this);
    camera_follow_member();
    trail_sprite = 1;
    velocity[1] = -0x10000;
    ground_state = 1;
    anim = static_cast<std::uint16_t>(level);
    move_phase = 1;
    velocity[0] = -0x8000 * sign();
  }
  if (move_phase == 1) {
    const std::int32_t k = key_frame(*this);
    // The leap lasts until key frame 3 has used up its time, not merely until it is reached.
    if (k < 3 || (k == 3 && frame_timer > 0)) {
      interrupt_action();
      land_step(2800);
      return;
    }
    move_phase = 2;
    velocity[0] = 0;
    velocity[1] = 0;
    // The first anchor byte counts steps of 4 whole units against the facing, the second steps of
    // 0x4000, which is the same 4 units. Bytes 10 and 10 put the anchor 40 units behind the member
    // and add 40 units to y.
    throw_anchor_x = x_ahead(runtime::Whole{-4 * data_signed(kThrowAnchor)}).raw;
    throw_anchor_y = wrap_add(y, data_signed(kThrowAnchor + 1) * 0x4000);
    throw_saved_pos = {x, y};
  }
  if (move_phase == 2) {
    // When the current key frame has no time left, the entry of the following one is used: key
    // frame 4 with timer 0 reads entry 5. Past entry 8 the path is over.
    const std::int32_t e = key_frame(*this) + (frame_timer < 1 ? 1 : 0);
    if (e <= 8) {
      const auto i = static_cast<std::uint32_t>(std::max(e, 0));
      // The member is put on the new place first, because the test has a zero step and so checks
      // where the member stands. A null result means the place is free and becomes the new
      // fallback.
      x = wrap_add(throw_anchor_x, data_signed(kThrowPath + 2 * i) * 0x4000 * sign());
      y = wrap_sub(throw_anchor_y, data_signed(kThrowPath + 2 * i + 1) * 0x4000);
      if (test_move({0, 0, 0}, kMoveParty | kMoveEnemies | kMoveVolumes) == nullptr) {
        throw_saved_pos = {x, y};
        interrupt_action();
        return;
      }
      x = throw_saved_pos[0];
      y = throw_saved_pos[1];
      reset_animation();
      // An obstacle skips the rest of the path by going to frame 9, past its last entry. The frame
      // is written after the reset so that the reset cannot undo it.
      frame = 9;
    }
    random_voice();
    velocity[1] = 0;
    move_phase = 3;
    velocity[0] = 0x8000 * sign();
  }
  std::int32_t value = 128;
  if (move_phase == 3) {
    // move_timer serves as a flag here: once the strike animation is over it becomes 1, which ends
    // the strikes and selects the falling pose below.
    if (move_timer == 0 && interrupt_action() != 0) {
      move_phase = 4;
      move_timer = 1;
    }
    if (move_timer == 0 && !battle_paused()) {
      // These sounds apply to this strike alone. Afterwards 47 and 77 are put back, the first two
      // hit sounds that create_halric_unit sets up.
      hit_se[0] = 76;
      hit_se[1] = 78;
      Vec4 first{};
      if (strike(256, &first)) {
        if (Sprite* fx = take_unit_effect(this, static_cast<std::int32_t>(runtime::rng_below(2)) + 4, 1)) {
          Sprite::set_position(fx, runtime::Fx12{first[0]}, runtime::Fx12{first[1]}, runtime::Fx12{first[2]});
          fx->depth_bias = 3;
        }
      }
      hit_se[0] = 47;
      hit_se[1] = 77;
      // Once the attack box is gone the hit flag is cleared, so that a later attack box in the
      // same animation can hit again.
      if (hit_landed != 0 && (box_valid & kAttackBoxBits) == 0) {
        random_voice();
        hit_landed = 0;
      }
    }
  }
  if (move_timer != 0) {
    use_main_sprite_set();
    anim = 2;
    draw(0);
    value = 1024;
  }
  const std::int32_t landed = land_step(value);
  // The draw's fall step moves the member too while it is in the air, and may put it on the floor before the
  // land step does: it then stands there with its floor contact still 1 and, after an obstacle stop (which
  // leaves the animation endless), would never leave the move. Such a member has landed on the floor.
  if (ground_state == 0 && trail_sprite != 0 && y == floor_below().raw) trail_sprite = 0;
  if (ground_state == 0 && (trail_sprite == 0 || move_timer != 0)) {
    if (landed == 2) {
      for (int i = 0; i < 8; ++i) spawn_scatter_sprite({x, y, z}, 4);
    }
    ground_state = 0;
    drop_afterimage();
    action = kActionMoveEnd;
    begin_action();
  }
}

// Move 4: a flurry; each hit leaves two effects around the first hit point.
void HalricUnit::flurry(std::int32_t level) {
  anim = static_cast<std::uint16_t>(level);
  if (level > 0) reset_texture_entry();
  // A nonzero result means the move has ended, so no hit or effect may follow. The other moves
  // that test this call first rely on the same rule.
  if (interrupt_action() != 0 || battle_paused()) return;
  if (level > 0) keep_afterimage(1);
  afterimage_style_1();
  Vec4 first{};
  if (strike(256, &first)) {
    for (int i = 0; i < 2; ++i) {
      const std::int32_t kind = static_cast<std::int32_t>(runtime::rng_below(3)) + 3;
      const std::int32_t dx = random_between(-0x20000, 0x20000);
      const std::int32_t dy = random_between(-0x20000, 0x20000);
      if (Sprite* fx = take_unit_effect(this, kind, 1)) {
        Sprite::set_position(fx, runtime::Fx12{wrap_add(first[0], dx)}, runtime::Fx12{wrap_add(first[1], dy)},
                             runtime::Fx12{first[2]});
        fx->depth_bias = 3;
      }
    }
  }
  rearm();
}

// Move 5: one sphere thrown from key frame 7.
void HalricUnit::sphere(std::int32_t level) {
  anim = 0;
  if (level > 0) reset_texture_entry();
  if (interrupt_action() != 0 || battle_paused()) return;
  if (level > 0) keep_afterimage(1);
  afterimage_style_1();
  // The test is for key frame 7 or later, with move_phase as the lock, so the throw happens once
  // even if no call sees key frame 7 itself.
  if (key_frame(*this) >= 7 && move_phase == 0) {
    move_phase = 1;
    battle_se_ramp_up(play_battle_se(52, this), 45);
    play_battle_se(31, this);
    if (Shot* orb = take_move_shot(halric_sphere_shot)) {
      orb->place_at_unit(this, 96, 96, 0);
      orb->velocity[0] = 0x10000 * sign();
      take_shot(orb, level);
    }
    camera_follow_target(60);
  }
}

// Move 6: L + 2 light strikes at the target, 12 ticks apart.
void HalricUnit::light_strikes(std::int32_t level) {
  anim = 0;
  loop_limit = static_cast<std::uint8_t>(level + 4);
  reset_texture_entry();
  if (interrupt_action() != 0 || battle_paused()) return;
  move_timer = wrap_sub(move_timer, battle_ticks());
  if (move_timer > 0) return;
  // move_phase runs from 0 to level + 1, which makes level + 2 strikes: three at level 1.
  if (move_phase <= level + 1 && key_frame(*this) >= 2) {
    ++move_phase;
    // Added to the timer and not assigned, so an overrun is carried along: -1 becomes 11.
    move_timer += 12;
    battle_se_ramp_down(play_battle_se(52, this), 30);
    play_battle_se(33, this);
    // Without a target no shot is taken from the pool, but the strike has been counted and its
    // sounds have played.
    Shot* bolt = target != nullptr ? take_move_shot(halric_bolt_shot) : nullptr;
    if (bolt != nullptr) {
      bolt->place_at_unit(target, random_between(-64, 64), 0, 0);
      bolt->facing[0] = facing[0];
      take_shot(bolt, level);
    }
    camera_follow_target(60);
  }
}

// Move 7: a wave thrown from key frame 14 (only at a far target at level 0).
void HalricUnit::wave(std::int32_t level) {
  loop_limit = 1;
  anim = 0;
  reset_texture_entry();
  if (interrupt_action() != 0 || battle_paused()) return;
  afterimage_style_1();
  if (level > 0) keep_afterimage(1);
  camera_follow_member();
  // At level 0 with far_flag clear no wave is thrown, and the move hits only through the member's
  // own hit test below.
  if (key_frame(*this) >= 14 && move_phase == 0 && (far_flag != 0 || level > 0)) {
    move_phase = 1;
    if (Shot* w = take_move_shot(halric_wave_shot)) {
      w->place_at_unit(this, 96, 0, 0);
      w->velocity[0] = 0x10000 * sign();
      w->facing[0] = facing[0];
      take_shot(w, level);
    }
    camera_follow_target(50);
  }
  hit_units(256, 0);
  rearm();
}

// Move 8: a charge of 60 ticks, then L + 1 volleys of L + 1 beams, 8 ticks apart.
void HalricUnit::beams(std::int32_t level) {
  reset_texture_entry();
  if (move_timer == 0) {
    loop_limit = 0;
    anim = 0;
    // The charge only draws and does not ask interrupt_action whether the move is over, so its
    // length depends on move_clock alone.
    draw(0);
  } else {
    loop_limit = 2;
    anim = 1;
    if (interrupt_action() != 0) return;
  }
  if (battle_paused()) return;
  if (level > 0) keep_afterimage(level);
  afterimage_style_1();
  camera_follow_member();
  const std::int32_t s = sign();
  if (move_timer == 0) {
    if (key_frame(*this) >= 3 && move_phase == 0) {
      move_phase = 1;
      if (Sprite* fx = take_unit_effect(this, 3, 2)) {
        Sprite::set_position(fx, x_ahead(runtime::Whole{-64}), runtime::Fx12{wrap_sub(y, 0xA0000)}, runtime::Fx12{z});
        fx->depth_bias = 3;
      }
      play_battle_se(82, this);
    }
    move_clock = wrap_add(move_clock, battle_ticks());
    if (move_clock > 60) {
      move_timer = 1;
      move_clock = 0;
      // A zero here makes the first volley come on the first unpaused call of the next stage.
      state_timer = 0;
      reset_animation();
    }
  } else if (move_timer == 1) {
    const Vec4 p{x_ahead(runtime::Whole{112}).raw, wrap_sub(y, 0x60000), z, 0};
    // This setup runs once: the first volley falls in the same call and raises move_clock to 1.
    if (move_clock == 0) {
      const BattleGlobals& g = battle_globals();
      if (camera_follow != 0 && g.camera != nullptr) g.camera->set_focus_point({0x140000 * s, 0, 0});
      for (int i = 0; i < 40; ++i) {
        const std::int32_t qy = random_between(-0x4B0000, 0x190000);
        const std::int32_t qz = random_between(-0x280000, 0x280000);
        const Vec4 q{wrap_add(p[0], 0x384000 * s), wrap_add(y, qy), wrap_add(z, qz), 0};
        particle_spawn_1(p, q, 0x1020, 0xC0D0, 60, 0xC000, -64);
      }
      battle_se_fade(play_battle_se(45, this), 80, 0);
      if (level > 0) {
        const std::int16_t spin_angle = facing[0] < 0 ? 1024 : -1024;
        for (int i = 0; i < 2; ++i) {
          Sprite* sp = sprite_spawn(4, 0, this, nullptr);
          if (sp == nullptr) continue;
          Sprite::set_position(sp, runtime::Fx12{p[0]}, runtime::Fx12{p[1]}, runtime::Fx12{p[2]});
          Sprite::set_fade(sp, 128, -2, 8);
          sp->angle = spin_angle;
          sp->velocity[1] = i == 0 ? -8192 : 8192;
          // The two sprites turn in opposite directions. Facing left, the first gets -11 and the
          // second 1024 / 90, which integer division cuts to 11; facing right, both signs are
          // reversed.
          sp->spin = static_cast<std::int16_t>(i == 0 ? (facing[0] < 0 ? -11 : 11) : sp->angle / 90);
        }
      }
    }
    state_timer = wrap_sub(state_timer, battle_ticks());
    if (state_timer <= 0) {
      state_timer += 8;
      for (std::int32_t i = 0; i <= level; ++i) {
        const std::int32_t v = data_signed(kBeamHeights + static_cast<std::uint32_t>(i));
        if (Shot* beam = take_move_shot(halric_beam_shot)) {
          // Multiplying by 4096 leaves the low 12 bits clear, also for a negative v, so the OR
          // simply places 96 there: v = 3 gives 0x3060.
          beam->place_at_unit(this, 112, (v * 4096) | 96, 0);
          beam->facing[0] = facing[0];
          beam->angle = facing[0] < 0 ? 1024 : -1024;
          take_shot(beam, level);
        }
      }
      ++move_clock;
      // At level 1 the counter reaches 2 after the second volley, which ends the stage with four
      // beams asked for in all.
      if (move_clock > level) ++move_timer;
    }
  }
  hit_units(256, 0);
}

}  // namespace

// HalricUnit is local to this source, so code elsewhere gets one through this function and handles
// it as a PartyUnit. The class constants are applied before the unit is handed over, and the
// caller owns the result.
std::unique_ptr<PartyUnit> create_halric_unit() {
  auto unit = std::make_unique<HalricUnit>();
  MemberClassConstants constants;
  constants.hit_sounds = {47, 77, 79};
  apply_member_class_constants(*unit, constants);
  return unit;
}

}  // namespace kv::game::battle
