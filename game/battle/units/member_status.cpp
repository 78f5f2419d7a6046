/*
 * Runs one frame of a battle unit: status effects, then the pose, movement and contact hits of a
 * party member's current state. PartyUnit::status_step calls Unit::update_status first, which
 * rebuilds the values in force from the base values, and then stacks the member's own flag effects
 * on that result. The state slots share state, action, velocity, ground_state and launched; a slot
 * that finishes usually clears action or tries a retreat and then calls begin_action. walk and
 * close_in set up the velocity that jump and air_move later spend frame by frame. Positions and
 * speeds are fixed point with 4096 as 1.0, and y grows downward, so upward motion is negative.
 */
#include "game/battle/units/member_status.h"

#include <algorithm>
#include <cstdlib>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/battle_talk.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/party_unit.h"
#include "game/battle/units/unit_base.h"
#include "psyq/gte_library.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

// The low 15 bits of one raw draw.
std::uint32_t raw15() { return runtime::rng_next() & 0x7FFFu; }

// A unit without stats reads as 0 and ignores writes, which lets update_status run its whole
// course for one.
std::int32_t stat16(const UnitStats* s, std::size_t off) { return s != nullptr ? s->s16(off) : 0; }
void set_stat16(UnitStats* s, std::size_t off, std::int32_t v) {
  // Keeps the low 16 bits without clamping, so a result above 32767 turns negative; callers that
  // need a ceiling apply it themselves.
  if (s != nullptr) s->set_s16(off, static_cast<std::int16_t>(static_cast<std::uint16_t>(v)));
}

// A hit of `amount` shown first, then taken (damage over time).
void timed_hit(Unit& unit, std::int32_t amount) {
  // A positive amount takes HP; the regeneration in PartyUnit::status_step passes negative amounts
  // to the same two calls to give it back.
  unit.show_popup(amount, 0, 0);
  unit.change_hp(amount);
}

// The status mark of kind k beside the unit, drawn over the scene.
Sprite* spawn_status_mark(Unit& unit, std::int32_t kind, std::int32_t dx, std::int32_t y) {
  Sprite* s = scene_sprite_spawn_36(kind, 1, nullptr);
  if (s == nullptr) return nullptr;
  s->draw_flags = 2;
  s->draw_list = battle_globals().overlay_list;
  // The x sum is done unsigned, so it wraps at the edge of the range instead of being a signed
  // overflow.
  Sprite::set_position(
      s, runtime::Fx12{static_cast<std::int32_t>(static_cast<std::uint32_t>(unit.x) + static_cast<std::uint32_t>(dx))},
      runtime::Fx12{y}, runtime::Fx12{unit.z});
  return s;
}

}  // namespace

// Starts from the base values and changes just those that a bit touches. The bonuses are fractions
// of the base value, so they do not compound with each other. With attack 100 and defence 60, the
// half and quarter bits together give attack 150 (the quarter is not added), defence 70, evasion
// +64 and accuracy +48.
StatsInForce stats_in_force(std::int32_t a, std::int32_t d, std::int32_t e, std::int32_t c, std::uint32_t ts) {
  StatsInForce f{a, d, e, c};
  const bool defence_up = (ts & (kTimedDefenceUpA | kTimedDefenceUpB)) != 0;
  const bool accuracy_up = (ts & kTimedAccuracyUp) != 0;
  if ((ts & kTimedAttackHalf) != 0) {
    f.attack = a + a / 2;
    // A defence-up bit takes the place of the smaller bonus of one sixth; the two are not added
    // together.
    if (defence_up) {
      f.defence = d + d / 4;
    } else if ((ts & kTimedAttackQuarter) != 0) {
      f.defence = d + d / 6;
    }
    if ((ts & kTimedAttackQuarter) != 0) {
      f.evasion = e + 64;
      // The accuracy-up bit replaces the +48 with +96 and does not add to it.
      f.accuracy = accuracy_up ? c + 96 : c + 48;
    } else if (accuracy_up) {
      f.accuracy = c + 96;
    }
  } else if ((ts & kTimedAttackQuarter) != 0) {
    f.attack = a + a / 4;
    f.defence = defence_up ? d + d / 4 : d + d / 6;
    f.evasion = e + 64;
    f.accuracy = accuracy_up ? c + 96 : c + 48;
  } else {
    if (defence_up) f.defence = d + d / 4;
    if (accuracy_up) f.accuracy = c + 96;
  }
  // The reductions come last and so cut the raised values: evasion 40 with the quarter bit becomes
  // 104, then 104 - 26 = 78.
  if ((ts & kTimedEvasionDown) != 0) f.evasion -= f.evasion / 4;
  if ((ts & kTimedDefenceHalf) != 0) f.defence /= 2;
  return f;
}

// Headings count 4096 to a full turn, with 0 along +x and 1024 along +z. Headings mostly along z
// give 2 or 3. With a target, sideways headings give 1 when the step leads away from it and 0 when
// it leads toward it: heading 2048 (-x) with the target to the right gives 1. A target in the air
// or hovering rules out a hop.
std::uint8_t walk_hop_class(std::int32_t h, const Unit& member, const Unit* target) {
  if (target != nullptr) {
    if (target->ground_state != 0 || target->hovering != 0) return 0;
    if (h >= 512 && h <= 3584) {
      if (h <= 1535) return 2;
      if (h >= 2447) return 3;
      return member.x < target->x ? 1 : 0;
    }
    return target->x < member.x ? 1 : 0;
  }
  if (h >= 512 && h <= 1535) return 2;
  if (h >= 2447 && h <= 3584) return 3;
  return 0;
}

// ---- Status effects ----

void Unit::status_step() { update_status(); }

// Works in a fixed order: marks, pause check, shake, fight check, damage timers, values in force,
// tints, speed. The marks come before the pause check and so keep following the unit while the
// battle is paused; the timers and values below it stand still.
void Unit::update_status() {
  BattleGlobals& g = battle_globals();
  const std::uint8_t status = stats != nullptr ? stats->u8(kStatsStatus) : 0;
  // 1. The two marks follow the unit's head, bobbing every eight frames.
  if ((status & kStatusMarked) != 0) {
    sprite_release(status_marks[0]);
    sprite_release(status_marks[1]);
    const std::int32_t d = (g.battle_frames & 8) != 0 ? 6 : 0;
    // Heights count in steps of 4.0 units, hence the shift by 14. Height 20 with a bob of 6 puts
    // the marks 26 x 4 = 104.0 above y.
    const std::int32_t top =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(y) + (static_cast<std::uint32_t>(-height - d) << 14));
    status_marks[0] = spawn_status_mark(*this, 37, 0x30000, top);
    status_marks[1] = spawn_status_mark(*this, 38, -0x30000, top);
  } else {
    status_marks = {nullptr, nullptr};
  }
  // 2.
  if (battle_paused()) return;
  shake_time = static_cast<std::int16_t>(std::max(0, shake_time - g.ticks));
  if (!fighting()) return;
  // 3. Bubbles and a hit of max HP / 33 every 180 ticks.
  if ((status & kStatusBubbles) != 0) {
    if (!unit_is_out(this)) {
      // 12000 of the 32768 possible draws pass, so a bubble appears on roughly 37 percent of the
      // calls.
      if (raw15() <= 11999) {
        if (Sprite* s = scene_sprite_spawn_36(36, 1, nullptr); s != nullptr) {
          const std::int32_t w = half_width;
          Sprite::set_position(s, runtime::Fx12{x + random_between(-8192 * w, 8192 * w)},
                               runtime::Fx12{y - height * 0x4000}, runtime::Fx12{z});
          s->velocity = {0, -8192, 0};
          s->draw_list = g.overlay_list;
        }
      }
      status_damage_timer += g.ticks;
      // The timer restarts from 0, so ticks beyond 180 are dropped. While the unit is out, the
      // timer keeps its value; it is cleared once the status ends.
      if (status_damage_timer > 179) {
        // stats needs no null check here, because the status byte reads as 0 without stats and
        // this branch is then not reached. A maximum of 330 gives a hit of 10.
        timed_hit(*this, stats->s32(kStatsHpMax) / 33);
        status_damage_timer = 0;
      }
    }
  } else {
    status_damage_timer = 0;
  }
  // 4. Damage over time: max HP / 20 every 180 ticks.
  if ((timed_status & kTimedDamage) != 0) {
    timed_damage_timer += g.ticks;
    if (timed_damage_timer > 179) {
      timed_hit(*this, stats != nullptr ? stats->s32(kStatsHpMax) / 20 : 0);
      timed_damage_timer = 0;
    }
  } else {
    timed_damage_timer = 0;
  }
  // 5 and 7. The values in force from the base values.
  const StatsInForce f =
      stats_in_force(stat16(stats, kStatsAttackNow - 2), stat16(stats, kStatsDefenceNow - 2),
                     stat16(stats, kStatsEvasionNow - 2), stat16(stats, kStatsAccuracyNow - 2), timed_status);
  // Writing from the base values on each step keeps the bonuses from piling up frame after frame,
  // and an effect vanishes as soon as its bit is cleared.
  set_stat16(stats, kStatsAttackNow, f.attack);
  set_stat16(stats, kStatsDefenceNow, f.defence);
  set_stat16(stats, kStatsEvasionNow, f.evasion);
  set_stat16(stats, kStatsAccuracyNow, f.accuracy);
  set_stat16(stats, kStatsSpellPowerNow, stat16(stats, kStatsSpellPowerNow - 2));
  set_stat16(stats, kStatsLuckNow, stat16(stats, kStatsLuckNow - 2));
  speed = base_speed;
  // 6. Two tinted conditions that wear off at random.
  struct TintedCondition {
    std::uint32_t bit;
    std::array<std::uint8_t, 3> colour;
  };
  // Blue first, then gold: when both hold, gold's colour shows.
  for (const TintedCondition& c :
       {TintedCondition{kTimedTintBlue, {0x00, 0x60, 0xA8}}, TintedCondition{kTimedTintGold, {0x90, 0x70, 0x00}}}) {
    if ((timed_status & c.bit) == 0) continue;
    tint_kind = 1;
    tint = c.colour;
    // 192 of 32768 draws end the condition, about 0.6 percent per call. If blue ends while gold
    // holds, the next pass of the loop sets tint_kind back to 1.
    if (raw15() < 192) {
      tint_kind = 0;
      timed_status &= ~c.bit;
      on_revive();
    }
  }
  // 7 and 8. Speed.
  if ((timed_status & kTimedSlow) != 0) speed >>= 1;
  // The first matching case wins, so these bonuses do not stack; haste counts only when none of
  // the cases above it applies.
  if (flag_test(0, 0x20) || flag_test(3, 0x400)) {
    speed *= 2;
  } else if (flag_test(2, 0x40000000)) {
    speed += speed >> 2;
  } else if (is_enemy == 0 && g.game_header != nullptr && g.game_header[kHeaderSpeedBonusFlag] != 0) {
    // The percentage is a signed 16-bit value stored low byte first. Bytes 25 and 0 mean 25
    // percent and turn a speed of 8192 into 10240; the 64-bit product cannot overflow.
    const auto percent = static_cast<std::int16_t>(g.game_header[kHeaderSpeedBonusPercent] |
                                                   (g.game_header[kHeaderSpeedBonusPercent + 1] << 8));
    speed += static_cast<std::int32_t>(static_cast<std::int64_t>(speed) * percent / 100);
  } else if ((timed_status & kTimedHaste) != 0) {
    speed += speed / 2;
  }
}

void PartyUnit::status_step() {
  // Has to come first: it rewrites the values in force that the steps below read and raise.
  update_status();
  BattleGlobals& g = battle_globals();
  if (!fighting() || battle_paused() || stats == nullptr) return;
  const std::int32_t t = g.ticks;
  UnitStats& s = *stats;
  // 1 and 2. Attack in force.
  std::int32_t attack = s.s16(kStatsAttackNow);
  if ((s.u8(kStatsStatus) & kStatusFury) != 0) {
    // Fury shuts out the flag that doubles attack, so the two never give four times the value. The
    // factors below still multiply: 100 becomes 200 with fury and 300 with the one-and-a-half
    // bonus.
    attack *= 2;
    fury_timer -= t;
    if (fury_timer < 0) {
      fury_timer = 0;
      // The bit is cleared after the doubling, so the frame on which fury ends still has the
      // raised attack.
      s.set_u8(kStatsStatus, static_cast<std::uint8_t>(s.u8(kStatsStatus) & ~kStatusFury));
    }
  } else if (flag_test(0, 0x08000000)) {
    attack *= 2;
  }
  if (flag_test(2, 0x80000000u) || flag_test(3, 0x40)) {
    attack += attack >> 1;
  } else if (flag_test(3, 0x1)) {
    attack = attack * 14 / 10;
  }
  set_stat16(stats, kStatsAttackNow, attack);
  // 3. The aura.
  if (flag_test(0, 0x04000000)) {
    untouchable = 6;
    keep_aura_shot();
  }
  // 4. MP drain.
  if (s.s16(kStatsMp) > 0 && flag_test(2, 0x100)) {
    untouchable = 6;
    mp_drain_acc = static_cast<std::int16_t>(mp_drain_acc + t);
    // The drain waits until at least 2 ticks have gathered, then takes 2 MP for each of them: two
    // frames of 1 tick each cost 4 MP on the second.
    if (mp_drain_acc > 1) {
      change_mp(2 * mp_drain_acc);
      mp_drain_acc = 0;
    }
  }
  // 5. HP drain.
  if (s.s32(kStatsHpNow) > 0 && flag_test(2, 0x1000)) {
    untouchable = 6;
    change_hp(t * 12);
  }
  // 6 to 8. Luck, evasion and spell power.
  if (flag_test(2, 0x02000000)) {
    const std::int32_t luck = s.s16(kStatsLuckNow);
    // Capped at 255: a luck of 200 would become 300 and stays at 255.
    set_stat16(stats, kStatsLuckNow, std::min(255, luck + (luck >> 1)));
  }
  if (flag_test(2, 0x10000000)) set_stat16(stats, kStatsEvasionNow, s.s16(kStatsEvasionNow) + 64);
  if (flag_test(2, 0x20000000)) {
    const std::int32_t power = s.s16(kStatsSpellPowerNow);
    set_stat16(stats, kStatsSpellPowerNow, power + power / 3);
    effect_timers[0] = static_cast<std::int16_t>(effect_timers[0] + t);
    // The flag is dropped after the bonus was written, so the bonus lasts through this frame. The
    // timer is not reset here; set_param can write it, as kind 1.
    if (effect_timers[0] > 1800) clear_flags(2, 0x20000000);
  }
  set_stat16(stats, kStatsEvasionNow, s.s16(kStatsEvasionNow) + evasion_bonus);
  // 9 and 10. Regeneration every 300 and 600 ticks.
  const auto restore_mp = [this, &s] {
    // A negative change restores MP. A maximum of 200 gives back 4, and one below 50 gives 0.
    const std::int32_t amount = s.s16(kStatsMpMax) / 50;
    change_mp(-amount);
    show_popup(-amount, 0, 1);
  };
  tick_acc_300 = static_cast<std::int16_t>(tick_acc_300 + t);
  if (tick_acc_300 > 300) {
    // Subtracting the period instead of clearing keeps the surplus: 299 plus 3 ticks is 302, which
    // fires and leaves 2.
    tick_acc_300 = static_cast<std::int16_t>(tick_acc_300 - 300);
    if (flag_test(0, 0x80) || flag_test(3, 0x10)) {
      const std::int32_t amount = s.s32(kStatsHpMax) / 33;
      change_hp(-amount);
      show_popup(-amount, 0, 0);
    }
    if (flag_test(0, 0x10000)) restore_mp();
  }
  tick_acc_600 = static_cast<std::int16_t>(tick_acc_600 + t);
  if (tick_acc_600 > 600) {
    tick_acc_600 = static_cast<std::int16_t>(tick_acc_600 - 600);
    // Holding several of these flags still restores MP once per period.
    if (flag_test(1, 0x40000) || flag_test(1, 0x10000000) || flag_test(2, 0x08)) restore_mp();
  }
  // 11 and 12. Effects that run out.
  if (flag_test(3, 0x02)) {
    effect_timers[1] = static_cast<std::int16_t>(effect_timers[1] + t);
    if (effect_timers[1] > 1800) clear_flags(3, 0x02);
  }
  // Both flags share one timer and end together, whichever was set first.
  if (flag_test(3, 0x04) || flag_test(3, 0x800)) {
    effect_timers[2] = static_cast<std::int16_t>(effect_timers[2] + t);
    if (effect_timers[2] >= 1501) {
      clear_flags(3, 0x04);
      clear_flags(3, 0x800);
    }
  }
}

// ---- Timer, ability and flag-word slots ----

void PartyUnit::set_param(std::int32_t kind, std::int32_t value) {
  // Kind 1 to 3 selects timer 0 to 2; other kinds are ignored. The value is cut to 16 bits.
  if (kind >= 1 && kind <= 3) effect_timers[static_cast<std::size_t>(kind - 1)] = static_cast<std::int16_t>(value);
}

void PartyUnit::clear_flags(std::int32_t word, std::uint32_t bits) {
  // Masking with 3 keeps the index inside the four words, so word 4 would address word 0.
  effect_flags[static_cast<std::size_t>(word & 3)] &= ~bits;
}

void PartyUnit::set_flags(std::int32_t word, std::uint32_t bits) {
  effect_flags[static_cast<std::size_t>(word & 3)] |= bits;
}

// Puts back the saved maximum HP and MP of pair n. The current values are only lowered to fit the
// new maximum, never raised. An n other than 0 or 1 does nothing.
void PartyUnit::restore_saved_pair(int n) {
  if (stats == nullptr || n < 0 || n > 1) return;
  UnitStats& s = *stats;
  const std::int32_t max_hp = hp_steps[static_cast<std::size_t>(n)];
  const std::int16_t max_mp = mp_steps[static_cast<std::size_t>(n)];
  s.set_s32(kStatsHpMax, max_hp);
  s.set_s16(kStatsMpMax, max_mp);
  if (s.s32(kStatsHpNow) > max_hp) s.set_s32(kStatsHpNow, max_hp);
  if (s.s16(kStatsMp) > max_mp) s.set_s16(kStatsMp, max_mp);
}

// With a chance of percent in 100, uses up one equipped copy of effect id. When just one slot
// holds it, the slot is emptied and its flag bits go too. When both hold it, the first is emptied
// and the bits stay, since the second copy still grants them. The bits 0x20000 of word 0 also
// bring back saved maxima: pair 0 when no copy is left, pair 1 when one remains.
void PartyUnit::ability_proc(std::int32_t id, std::int32_t word, std::uint32_t bits, std::int32_t percent) {
  if (static_cast<std::int64_t>(runtime::rng_below(100)) >= percent) return;
  play_battle_se(48, this);
  const bool first = member_s16(member, kMemberEffectIds) == id;
  const bool second = member_s16(member, kMemberEffectIds + 2) == id;
  const bool saved_pair = word == 0 && bits == 0x20000;
  if (first != second) {
    member_set_s16(member, first ? kMemberEffectIds : kMemberEffectIds + 2, 0);
    if (saved_pair) restore_saved_pair(0);
    PartyUnit::clear_flags(word, bits);
  } else if (first && second) {
    member_set_s16(member, kMemberEffectIds, 0);
    if (saved_pair) restore_saved_pair(1);
  }
  // The burst of the console's effect spends its draws though its positions are not used here.
  for (int i = 0; i < 32; ++i) {
    if ((i & 1) == 0) {
      random_between(-0x8000, 0x8000);
    } else {
      random_between(-0x10000, -0x8000);
    }
  }
  if (Sprite* s = overlay_sprite_spawn_0(56, 24, nullptr); s != nullptr) {
    Sprite::set_data_target(s, this, runtime::Fx12{0}, -runtime::from_whole(runtime::Whole{24}), runtime::Fx12{0});
    s->draw_flags = 4;
  }
}

// ---- Hit reaction ----

std::int32_t PartyUnit::apply_hit_reaction() {
  // The extra bursts need a pending knock-back of exactly 2, and a member with both flags throws
  // both. The direct reaction runs in every case and supplies the result.
  if (pending_knockback == 2) {
    if (flag_test(2, 0x4000)) {
      talk_trace_member("throw", this, 0);
      spawn_debris_burst(this, 0);
    }
    if (flag_test(2, 0x2000)) {
      talk_trace_member("throw", this, 2);
      spawn_debris_burst(this, 2);
    }
  }
  return apply_hit_reaction_direct();
}

// ---- State slots ----

void PartyUnit::hit_pose() {
  use_main_sprite_set();
  anim = 8;
  draw(0);
}

void PartyUnit::knockback() {
  use_main_sprite_set();
  guard = 0;
  knockback_ticks = static_cast<std::uint8_t>(knockback_ticks + battle_globals().ticks);
  // Taken from state before a finished knock-back resets it, so the last frame still draws the
  // knock-back pose.
  anim = static_cast<std::uint16_t>(state + 2);
  if (!battle_paused() && knockback_step()) {
    state = 0;
    talking = 0;
    camera_release();
  }
  draw(0);
}

void PartyUnit::flee() {
  BattleGlobals& g = battle_globals();
  // Faces the side of the stage the member already stands on, so the run goes outward from the
  // centre.
  facing = {x < 0 ? -409600 : 409600, 0, 0};
  use_main_sprite_set();
  if (!fighting()) {
    action = 0;
    flee_timer = 0;
    begin_action();
  } else if (!battle_paused()) {
    std::int32_t t = flee_timer;
    // While the timer is positive the member stands still; at 0 and below it runs at half speed
    // and fades.
    if (t < 1) {
      const std::int32_t sign = facing[0] < 0 ? -1 : 1;
      velocity = {sign * (speed / 2), 0, 0};
      move_by(velocity);
      blend = 2;
      tint_kind = 2;
      if (t < -46) {
        tint[0] = 0;
        if (t != -47) removed = 2;
      } else {
        // The tint falls by 2 per tick, from 96 at t = 0 to 4 at t = -46. Below that it is 0, and
        // from -48 on the member is marked removed.
        tint[0] = static_cast<std::uint8_t>(2 * t + 96);
      }
    }
    // The line is spoken once, on the first frame with less than 61 ticks left; both branches
    // count the timer down.
    if (flee_line_done != 0 || t >= 61) {
      t -= g.ticks;
    } else {
      flee_line_done = 1;
      talk_extra_line(this);
      t -= g.ticks;
    }
    flee_timer = static_cast<std::int16_t>(t);
  }
  anim = 1;
  draw(0);
}

void PartyUnit::play_state_animation() {
  const BattleGlobals& g = battle_globals();
  use_main_sprite_set();
  anim = static_cast<std::uint16_t>(state + 2);
  // A result of -1 means the animation has ended; the next action starts at once and the hit
  // bookkeeping below is skipped.
  if (draw(0) == -1) {
    action = 0;
    begin_action();
    return;
  }
  // Clearing hit_landed lets contact_hits strike again within the same attack. The first flag
  // allows two more hits and the second allows one more; held together they still stop at two.
  if (hit_landed != 0 &&
      ((flag_test(0, 0x02000000) && repeat_count < 2) || (flag_test(1, 0x200) && repeat_count == 0))) {
    hit_landed = 0;
    ++repeat_count;
  }
  // attack_phase is 0 until the hit boxes open and 1 from then on. Once a hit has landed it counts
  // up by the frame's ticks until it reaches 10 or more. With 2 ticks, a phase of 1 whose boxes
  // have closed after a hit becomes 4.
  const bool boxes_active = (box_valid & 0x0C) != 0;
  std::int32_t c = attack_phase;
  if (boxes_active && c == 0) {
    c = 1;
  } else if (!boxes_active && c == 1 && hit_landed != 0) {
    c = 2 + g.ticks;
  } else if (!boxes_active && c == 0) {
    // stays 0
  } else if (hit_landed != 0 && c < 10) {
    c += g.ticks;
  }
  attack_phase = static_cast<std::uint8_t>(c);
}

// Does not look at hit_landed itself; air_move checks it before calling, so that one jump does not
// strike on each frame of overlap.
void PartyUnit::contact_hits_with(std::int32_t push_angle) {
  std::array<Unit*, 8> targets{};
  std::array<Vec4, 8> points{};
  const std::int32_t n = overlap_units(targets.data(), points.data(), 0);
  if (n <= 0) return;
  apply_damage(this, n, targets.data(), points.data(), 256, push_angle, 0);
  if (flag_test(1, 0x800000)) {
    talk_trace_member("throw", this, 0);
    spawn_debris_burst(this, 0);
  }
}

void PartyUnit::contact_hits() {
  if (battle_paused()) return;
  std::array<Unit*, 8> targets{};
  std::array<Vec4, 8> points{};
  const std::int32_t n = overlap_units(targets.data(), points.data(), 0);
  // The overlap test runs before hit_landed is checked, and the random draw below is spent only
  // when a fresh hit is about to be dealt.
  if (n <= 0 || hit_landed != 0) return;
  std::int32_t push = kPushAwayFromAttacker;
  // The data byte is a chance out of 25: 0 never passes, 5 passes one time in five, and 25 or more
  // passes always.
  if (static_cast<std::int32_t>(runtime::rng_below(25)) < data_byte(46)) {
    // The two angles mirror each other for the two facings: 2048 + 910 = 2958 in units of 4096 to
    // the turn.
    push = facing[0] < 0 ? 2958 : -910;
    spawn_rising_mark(46);
  }
  apply_damage(this, n, targets.data(), points.data(), 256, push, 0);
  if (flag_test(1, 0x800000)) {
    talk_trace_member("throw", this, 0);
    spawn_debris_burst(this, 0);
  }
}

void PartyUnit::attack() {
  play_state_animation();
  contact_hits();
}

void PartyUnit::air_move() {
  const BattleGlobals& g = battle_globals();
  use_main_sprite_set();
  anim = static_cast<std::uint16_t>(state + 2);
  const std::int32_t h = state == 10 ? air_frames[0] : air_frames[1];
  // The opening frames play on the ground; the flight starts when frame reaches h. The same exit
  // also holds the member in place during a pause.
  if (static_cast<std::int32_t>(frame) < h || battle_paused()) {
    draw(0);
    shake_time = 0;
    return;
  }
  ground_state = 1;
  launched = 1;
  // An obstacle in the vertical path ends the attack, whereas one in the horizontal path merely
  // leaves out the sideways part of the move further down.
  if (test_velocity_move({0, velocity[1], 0}, kMoveAll) != nullptr) {
    launched = 0;
    action = 0;
    begin_action();
    return;
  }
  move_by({0, velocity[1], 0});
  velocity[1] += g.ticks * 4096;
  if (test_velocity_move({velocity[0], 0, velocity[2]}, kMoveAll) == nullptr) move_by({velocity[0], 0, velocity[2]});
  const std::int32_t floor = floor_below().raw;
  // Landing snaps y to the floor and clears both air marks before begin_action, so the next action
  // starts from the ground.
  if (y >= floor) {
    y = floor;
    ground_state = 0;
    launched = 0;
    action = 0;
    begin_action();
    return;
  }
  if (hit_landed == 0) contact_hits_with(kPushAwayFromAttacker);
  // Show the air frame that matches the vertical speed: the first while rising fast, the last while falling.
  const std::int64_t reach = reach_height;
  const std::int64_t vy = velocity[1];
  // Maps the vertical speed from launch to the same speed downward onto the animation. With reach
  // 10 and a duration of 12, vy = -40960 gives timer 1, vy = 0 gives 1 - 6 = -5 and vy = 40960
  // gives -11. The minimum holds the last value in a longer fall.
  const std::int64_t t = std::min(reach * 4096 + vy, reach * 8192);
  const std::int64_t p = static_cast<std::int64_t>(anim_duration(h, 1000)) * t;
  std::int64_t timer = 0;
  // A reach of 0 would make the divisor below 0.
  if (reach == 0) {
    timer = p >= 0 ? 2 : 0;
  } else {
    timer = 1 - p / (reach * 8192);
  }
  frame_timer = static_cast<std::int16_t>(timer);
  frame = static_cast<std::uint8_t>(std::max(h - 1, 0));
  draw(0);
  shake_time = 0;
}

void PartyUnit::walk() {
  head_for_destination();
  Vec4 point{};
  const bool found = next_move_point(point);
  if (found) destination = point;
  const std::int32_t h = battle_atan2(destination[2] - z, destination[0] - x) & 0xFFF;
  heading = static_cast<std::int16_t>(h);
  lower_action_counter(1);
  const psyq::LongVector here{x, y, z};
  const psyq::LongVector there{destination[0], destination[1], destination[2]};
  const std::int32_t d = point_distance(here, there).raw;
  // A hop is considered only for distances above 10.0 and below 384.0; otherwise the member just
  // keeps its new heading and destination.
  if (!found || d < 40961 || d > 1572863) return;
  const std::uint8_t e = walk_hop_class(h, *this, target);
  hop_class = e;
  if (e == 0) return;
  const std::int32_t c = battle_cos(h);
  const std::int32_t s = battle_sin(h);
  // This velocity serves the probe of the path; if the way is free, it is replaced by the velocity
  // of the hop below.
  velocity[0] = static_cast<std::int32_t>((static_cast<std::int64_t>(c) * speed) >> 12);
  velocity[2] = static_cast<std::int32_t>((static_cast<std::int64_t>(s) * speed) >> 12);
  Vec4 probe{};
  unit_move_on_stage(probe, *this, runtime::Fx12{velocity[0]}, runtime::Fx12{velocity[2]}, runtime::Fx12{d});
  if (!way_is_free(probe)) return;
  state = 2;
  hop_active = 0;
  jump_countdown = 14;
  // The hop lasts 14 ticks. The floor difference is spread over them, and the extra -9.0 gives the
  // upward start that jump wears down by 1.0 per tick.
  velocity[1] = (stage_floor_under(runtime::Fx12{destination[0]}, runtime::Fx12{destination[2]}).raw - y) / 14 - 0x9000;
  // Dropping the fraction of d first keeps the product within 32 bits. A distance of 140.0
  // straight along +x gives 140 x 4096 / 14 = 40960, or 10.0 per tick.
  velocity[0] = (d >> 12) * c / 14;
  velocity[2] = (d >> 12) * s / 14;
  reset_animation();
}

// Walks toward the target and picks the moment to leave the ground. A walk answer of 2 drops the
// action, 0 means keep walking, and other answers start the action, unless action 1 faces a lifted
// target, which calls for a jump instead. A member still in the air is merely drawn until it has
// come down.
void PartyUnit::close_in() {
  use_main_sprite_set();
  if (ground_state == 1) {
    draw(0);
    return;
  }
  launched = 0;
  Unit* const t = target;
  // Lifted means the target is off the ground and higher than lift_height above the floor under
  // this member, while the member itself is no higher than 400.0.
  bool lifted = t != nullptr && (t->hovering != 0 || t->ground_state != 0) &&
                t->y < (runtime::Fx12{lift_height} + floor_below()).raw && action <= 6 && y >= -0x190000;
  const auto stand = [this] {
    anim = 1;
    draw(0);
  };
  const auto retreat_or_next = [this] {
    if (try_retreat() == 0) begin_action();
  };
  if (battle_paused()) {
    stand();
    return;
  }
  camera_follow_member();
  const std::int32_t answer = walk_to_target(1);
  if (answer == 2) {
    action = 0;
    retreat_or_next();
    return;
  }
  if (answer == 0) {
    if (!lifted) {
      stand();
      return;
    }
    // The walk is not done yet, so the target's height alone no longer forces a jump; the distance
    // tests below must allow it.
    lifted = false;
  } else if (!(lifted && action == 1)) {
    retreat_or_next();
    return;
  }
  if (t == nullptr) {
    stand();
    return;
  }
  const Vec4 at{t->x, t->y, t->z, 0};
  const Vec4 here{x, y, z, 0};
  const std::int32_t r = reach_speed(runtime::Whole{reach_height}, &at) - 0x18000;
  Vec4 dir{};
  direction_flat_unit(dir, here, at);
  Vec4 point{};
  if (!next_move_point(point)) point = at;
  const std::int32_t e = flat_distance({x, y, z}, {point[0], point[1], point[2]}).raw;
  // A jump along the unit direction scaled by speed / divisor, when the probed path is free.
  const auto try_jump = [&](std::int32_t divisor, std::uint8_t jump_action, bool need_approach) {
    // A divisor of 16384 gives a quarter of the sideways speed that 4096 gives. velocity keeps
    // these values even when the jump is then refused.
    velocity = {static_cast<std::int32_t>(std::int64_t{dir[0]} * speed / divisor), 0,
                static_cast<std::int32_t>(std::int64_t{dir[2]} * speed / divisor)};
    const std::int16_t saved_height = height;
    // The path probe runs with height temporarily set from the target's y; it must be restored
    // before any of the returns below.
    height = static_cast<std::int16_t>(t->y >> 12);
    Vec4 probe{};
    unit_move_on_stage(probe, *this, runtime::Fx12{velocity[0]}, runtime::Fx12{velocity[2]}, runtime::Fx12{e});
    height = saved_height;
    if (need_approach && !approach(t, 0)) return false;
    if (!way_is_free(probe)) return false;
    action = jump_action;
    // This launch speed is the one air_move assumes when it matches frames to the vertical speed.
    velocity[1] = -(reach_height << 12);
    begin_action();
    return true;
  };
  // approach_memory holds the distance of the previous frame, so a jump is tried on the frame that
  // crosses into range. With a reach of 300.0, going from 310.0 to 295.0 triggers it; on the next
  // frame 295.0 is below the reach, and a refused jump is not tried again.
  if (e > 0x80000 && r >= e && approach_memory >= r && direct_approach == 0 && try_jump(4096, 2, true)) return;
  const std::int32_t f = jump_reach(reach_height, at);
  if ((lifted || (e <= f && approach_memory >= f && direct_approach == 0)) && try_jump(16384, 3, false)) return;
  // A target in reach, low enough and with nothing in between is approached on foot:
  // direct_approach then blocks both distance-triggered jumps. For height 20 the limit is 32 x 4.0
  // = 128.0 above zero.
  if (e < f && t->y > -((height + 12) << 14) && test_move({t->x - x, 0, t->z - z}, kMoveAll) == nullptr) {
    direct_approach = 1;
    action = 4;
  }
  approach_memory = e;
  stand();
}

void PartyUnit::jump() {
  const BattleGlobals& g = battle_globals();
  use_main_sprite_set();
  launched = 1;
  ground_state = 1;
  // A hop whose step is blocked ends where it is: the member goes back to closing in, no longer carried by the
  // hop, so its draw's fall brings it down to the floor. Closing in waits while the member is in the air, and a
  // member left carried there would hang above the floor for good, taking no more orders.
  const auto land = [this] {
    state = 1;
    launched = 0;
    head_for_destination();
    talking = 1;
    camera_follow = 0;
    anim = 1;
    draw(0);
  };
  if (!battle_paused()) {
    camera_follow_member();
    if (test_velocity_move(velocity, kMoveAll) != nullptr && hop_active == 0) {
      land();
      return;
    }
    move_by(velocity);
    velocity[1] += g.ticks * 4096;
    jump_countdown -= g.ticks;
    if (jump_countdown <= 0) {
      ground_state = 0;
      launched = 0;
      y = floor_below().raw;
      play_battle_se(30, this);
      for (int i = 0; i < 8; ++i) spawn_scatter_sprite({x, y, z}, 4);
      if (target != nullptr) {
        Vec4 point{};
        const std::int32_t half = speed / 2;
        // A landing within half a step of the way point on both axes is moved exactly onto it. A
        // wider miss, or no way point, sends the member back to closing in.
        if (next_move_point(point) && std::abs(point[0] - x) < half && std::abs(point[2] - z) < half) {
          x = point[0];
          z = point[2];
        } else {
          land();
          return;
        }
      }
      if (try_retreat() == 0) begin_action();
      return;
    }
  }
  // The member keeps facing the target during the hop, even when hop class 1 carries it away from
  // it.
  if (target != nullptr) facing = {target->x < x ? -409600 : 409600, 0, 0};
  anim = static_cast<std::uint16_t>(hop_class + 1);
  draw(0);
}

}  // namespace kv::game::battle
