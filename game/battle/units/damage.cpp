/*
 * Resolves an attack against a list of targets and later plays out the reactions it asked for.
 * apply_damage asks guard_check whether each blow lands, takes the raw value from compute_damage,
 * adjusts it and passes it to change_hp or change_mp, where positive amounts hurt and negative
 * ones heal. The target is not moved at that point: requests are left in pending_state,
 * pending_knockback and push. apply_hit_reaction_direct turns them into a state and a velocity,
 * and knockback_step and knockout_step then advance these by the frame's ticks. The chances share
 * one random generator, so adding, dropping or moving a draw shifts the results that follow.
 */
#include "game/battle/units/damage.h"

#include <algorithm>
#include <cstdlib>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/party_helpers.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"

namespace kv::game::battle {

using runtime::console_div;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

namespace {

// UnitStats offsets of the hit code.
constexpr std::size_t kType = 0;
constexpr std::size_t kStatus = 2;
constexpr std::size_t kResist = 4;
constexpr std::size_t kEvadeBytes = 14;
constexpr std::size_t kKnockPower = 82;
constexpr std::size_t kWeight = 88;
constexpr std::size_t kCritical = 90;
constexpr std::size_t kElements = 92;

constexpr std::uint8_t kStatusKnockedOut = 0x01;
// The bits 0x02, 0x04, 0x20, 0x40 and 0x80; a target with one of them cannot guard. Of the
// statuses set by inflict_status, 0x02 and 0x04 count here and 0x08 does not.
constexpr std::uint8_t kStatusAlwaysHit = 0xE6;
constexpr std::int32_t kDamageLimit = 9999;
using runtime::kFx12One;
constexpr std::size_t kHeaderNoPierce = 386;  // game header byte: 1 turns the defence-ignoring skill off

// Draw states of apply_damage.
constexpr std::int32_t kStunOdds = 16384, kStunOddsResisted = 8192;
// Compared with a 15-bit draw (0..32767): 16384 is 50 %, 8192 is 25 %, 22000 about 67 % and 11000
// about 34 %.
constexpr std::int32_t kStunOddsBoosted = 22000, kStunOddsBoostedResisted = 11000;

// Without a record the unit gets a zeroed scratch record, so reads give 0 and writes are lost. The
// scratch is one shared static that every such fallback wipes, so do not rely on its contents
// across another call.
UnitStats& stats_of(Unit* u) {
  static UnitStats empty{};
  if (u == nullptr || u->stats == nullptr) {
    empty = UnitStats{};
    return empty;
  }
  return *u->stats;
}

// Reads the stat as unsigned: a stored -1 comes back as 65535, so differences of two stats must be
// formed after this widening.
std::int32_t u16(Unit* u, std::size_t off) { return static_cast<std::uint16_t>(stats_of(u).s16(off)); }

// The draw lies in 0..n-1, so random(100) <= 69 is a 70 % chance and random(100) < 10 is 10 %.
std::int32_t random(std::uint32_t n) { return static_cast<std::int32_t>(runtime::rng_below(n)); }

std::int32_t clamp_damage(std::int32_t v) { return std::clamp(v, -kDamageLimit, kDamageLimit); }

void mark(Unit* u, std::int32_t n) {
  if (u != nullptr) spawn_rising_mark(u, n);
}

// A skill test: the unit's data byte n against a draw of random(range); the draw happens for every unit.
bool skill_fires(Unit* u, std::int32_t n, std::uint32_t range, std::int32_t& value) {
  // The byte is handed out even when the test fails, because callers scale their bonus with it. A
  // byte of 0 cannot fire; a byte of 10 against a range of 40 fires in 25 % of the draws.
  value = u->data_byte(n);
  return random(range) < value;
}

// Signed byte of the battle program image; 0 (with a one-time report) when the image does not hold it.
std::int32_t image_s8(std::uint32_t address) {
  const std::uint8_t* p = battle_image_ptr(address);
  if (p == nullptr) {
    runtime::runtime_instance().warn_once("battle-damage-tables",
                                          "battle: damage tables missing from the program image");
    return 0;
  }
  return static_cast<std::int8_t>(*p);
}

// The kind-18 luck sprite above the unit (rising, slowing, in screen space).
Sprite* luck_sprite(Unit* unit) {
  Sprite* s = scene_sprite_spawn_36(18, 16, nullptr);
  if (s == nullptr) return nullptr;
  // Smaller y is higher, so the sprite starts three unit heights above the unit's origin.
  Sprite::set_position(s, runtime::Fx12{unit->x},
                       runtime::Fx12{wrap_sub(unit->y, wrap_mul(unit->height, 3 * kFx12One))}, runtime::Fx12{unit->z});
  s->velocity[1] = -0x4000;
  s->accel[1] = 0x200;
  s->depth_bias = 2;
  s->screen_draw = 1;
  return s;
}

// The spark of a hit or miss at the hit point (spread out for a spread-hit attacker).
Sprite* spark_at(Unit* attacker, const Vec4& point) {
  Sprite* s = scene_sprite_spawn_36(17, 1, nullptr);
  if (s == nullptr) return nullptr;
  Sprite::set_position_v(s, point);
  // Moves the spark by up to 80.0 units (0x50000 / 4096) on each of the two axes.
  if (attacker->spread_hit != 0) {
    s->x = wrap_add(s->x, random_between(-0x50000, 0x50000));
    s->y = wrap_add(s->y, random_between(-0x50000, 0x50000));
  }
  s->depth_bias = 2;
  return s;
}

// Called before the guard test, so a guarded blow also makes the attacker the target's last
// attacker. Enemies use that link for their counter-attack and for the unit credited with the
// victory.
void link_attacker(Unit* attacker, Unit* target) {
  target->last_attacker = attacker;
  battle_globals().deciding_unit = attacker;
}

// Goes through change_hp, so a knocked-out target is ignored and the one-shot survival or luck may
// still leave 1 HP.
void knock_out(Unit* u) { u->change_hp(kKnockOutAmount); }

// The status step of apply_damage (step 14) once the roll went in.
void inflict_status(Unit* attacker, Unit* target) {
  // The two protective abilities are asked first and end the step when they fire: this one with 70
  // %, the next with 50 %. Each flag is tested before its draw, so a unit without it costs no
  // random number.
  if (target->flag_test(0, 0x20000) && random(100) <= 69) {
    target->ability_proc(91, 0, 0x20000, 15);
    return;
  }
  if (target->flag_test(1, 4096) && (runtime::rng_next() & 0x4000u) == 0) {
    target->ability_proc(140, 1, 4096, 10);
    return;
  }
  // This flag refuses all three inflictions without a roll.
  if (target->flag_test(3, 0x4000)) return;
  UnitStats& ts = stats_of(target);
  const auto add_status = [&](std::uint8_t bit) {
    ts.set_u8(kStatus, static_cast<std::uint8_t>(ts.u8(kStatus) | bit));
  };
  const std::uint8_t bits = attacker->inflict_bits;
  if ((bits & 1) != 0 && !target->flag_test(0, 256)) {
    // evade_roll returns true when the effect gets through. Party members take the status without
    // a roll; enemies must fail to resist a chance of 25.
    if (target->is_enemy == 0 || target->evade_roll(0, 25)) add_status(0x08);
  }
  for (const auto& [bit, guard, status] : {std::tuple{2, 512u, std::uint8_t{0x02}}, {4, 1024u, std::uint8_t{0x04}}}) {
    if ((bits & bit) == 0 || target->flag_test(0, guard)) continue;
    // The same two attack bits mean different things by side: a party member gets status 0x02 or
    // 0x04, while an enemy that fails the roll is knocked out.
    if (target->is_enemy != 0) {
      if (target->evade_roll(0, 25)) {
        ts.set_s32(kStatsHpNow, 0);
        // Requests the knock-out directly, without asking the survival rules of change_hp.
        target->pending_state = 1;
      }
    } else {
      add_status(status);
    }
  }
}

}  // namespace

// ---- damage of one hit ----

std::int32_t PartyUnit::compute_damage(Unit* attacker, Unit* target, std::int32_t power, std::int32_t fixed,
                                       std::uint32_t elements) {
  if (attacker == nullptr || target == nullptr) return 0;
  std::int32_t v = 0;
  // 1-3. The target's defence.
  std::int32_t c = u16(target, kStatsDefenceNow);
  // Defence counts one and a half times: 100 becomes 150.
  c = c + (c >> 1);
  if (skill_fires(target, 41, 40, v)) {
    mark(target, 41);
    // The skill byte is a bonus in tenths: with v = 5 a defence of 150 becomes 150 * 15 / 10 =
    // 225.
    c = console_div(wrap_mul(c, v + 10), 10);
  }
  // Defence grows as HP falls, in steps of 10 %. At 250 of 1000 HP the 25 % rounds up to 3 tenths,
  // p is 70, and a defence of 150 gains 105. A maximum of 0 counts as fully weakened and avoids
  // the division.
  if (target->flag_test(0, 4)) {
    const std::int32_t max_hp = stats_of(target).s32(kStatsHpMax);
    const std::int32_t p =
        max_hp == 0
            ? 100
            : 100 - 10 * console_div(console_div(wrap_mul(stats_of(target).s32(kStatsHpNow), 100), max_hp) + 9, 10);
    c = wrap_add(c, console_div(wrap_mul(c, p), 100));
  }
  std::int32_t e = 0;
  // The first threshold that the HP percentage does not exceed selects the bonus at the same
  // index, so the order of the thresholds matters. A maximum of 0 takes entry 0, and a percentage
  // above all eleven leaves the attack unchanged.
  const auto low_hp_bonus = [&](std::int32_t d) {
    if (!attacker->flag_test(0, 1)) return d;
    const std::int32_t max_hp = stats_of(attacker).s32(kStatsHpMax);
    for (std::uint32_t i = 0; i <= 10; ++i) {
      if (max_hp == 0 ||
          console_div(wrap_mul(stats_of(attacker).s32(kStatsHpNow), 100), max_hp) <= image_u8(kLowHpThresholds + i)) {
        return wrap_add(d, console_div(wrap_mul(d, image_u8(kLowHpBonuses + i)), 100));
      }
    }
    return d;
  };
  // With fixed set, power is itself the damage: defence, the attack skills and the attacker's own
  // elements stay out. The elements argument, the random bonus and the later target rules still
  // apply.
  if (fixed != 0) {
    // 4. Fixed damage; the attacker's low-HP test is still asked.
    e = std::max(power, 0);
    (void)attacker->flag_test(0, 1);
  } else {
    std::int32_t d = u16(attacker, kStatsAttackNow);
    // 5-6. Skills that ignore the defence or raise the attack.
    const std::uint8_t* header = battle_globals().game_header;
    const bool pierce_allowed = header == nullptr || header[kHeaderNoPierce] != 1;
    // The skill test stands first so that its draw is taken even when the header turns the skill
    // off; in that case skill 38 still gets its turn. Skill 38 is drawn only while some defence is
    // left.
    if (skill_fires(attacker, 33, 50, v) && pierce_allowed) {
      mark(attacker, 33);
      c = 0;
    } else if (c != 0 && skill_fires(attacker, 38, 40, v)) {
      mark(attacker, 38);
      d = console_div(wrap_mul(d, v + 30), 30);
    }
    // 7-8.
    d = low_hp_bonus(d);
    // Power is a factor in 1/256: attack 200 against defence 120 gives 80 at power 256 and 120 at
    // power 384. A defence above the attack gives 0, not healing.
    e = sra(wrap_mul(wrap_sub(d, c), power), 8);
    if (e < 0) e = 0;
    elements |= static_cast<std::uint16_t>(stats_of(attacker).s16(kElements));
  }
  // 9. The weakened target's floor.
  if (target->flag_test(2, 2048) && stats_of(target).s32(kStatsHpNow) <= 99) e = 10;
  // 10. Elements against the resistance bytes.
  for (std::uint32_t k = 0; k < 10; ++k) {
    if ((elements & (1u << k)) == 0) continue;
    // The resistance byte selects a multiplier in halves, so 2 is neutral. Elements multiply one
    // after another: 100 with entries 3 and 1 goes to 150 and then 75. The entry is signed, so a
    // negative one turns the blow into healing.
    e = console_div(wrap_mul(e, image_s8(kElementTable + stats_of(target).u8(kResist + k))), 2);
  }
  // 11-12. Random bonus and the target's wide spread.
  if (e > 9) e = wrap_add(e, random(static_cast<std::uint32_t>(e / 10)));
  // Adds between -75 % and +100 %, so a value of 100 ends between about 25 and 200.
  if (target->flag_test(1, 0x8000)) e = wrap_add(e, console_div(wrap_mul(e, random_between(-75, 100)), 100));
  // 13. Monster types that always take exactly 1.
  const std::int32_t type = u16(target, kType);
  // Returns ahead of the clamp and overrides everything above, including zero damage and healing.
  if (target->is_enemy == 1 && (type == 132 || type == 165)) return 1;
  return clamp_damage(e);
}

std::int32_t PartyUnit::hit_check(Unit* attacker, Unit* target, std::int32_t power, std::int32_t fixed,
                                  std::uint32_t elements) {
  // A result of 0 can mean an untouchable target, the 5 % dodge below, or a blow that does no
  // damage. apply_damage repeats these two tests itself, since it has to act on a landed zero.
  if (target == nullptr || target->untouchable != 0) return 0;
  if (target->flag_test(0, 0x40000000) && random(100) <= 4) return 0;
  return compute_damage(attacker, target, power, fixed, elements);
}

// True means that the blow lands, false that it was guarded. The certain landings come first and
// return before a random number is drawn.
bool PartyUnit::guard_check(Unit* attacker, Unit* target) {
  if (target == nullptr || attacker == nullptr) return true;
  if (target->untouchable != 0) return true;
  // Equal signs of facing x mean that both look the same way, so the attacker stands behind. A
  // facing of 0 matches neither case.
  if ((target->facing[0] > 0 && attacker->facing[0] > 0) || (target->facing[0] < 0 && attacker->facing[0] < 0)) {
    return true;  // a blow from behind
  }
  // A unit that is off the ground without hovering, as during a knock-back with vertical speed,
  // cannot guard.
  if (target->ground_state != 0 && target->hovering == 0) return true;
  if (attacker->flag_test(1, 0x2000) || attacker->flag_test(2, 64)) return true;
  if ((stats_of(target).u8(kStatus) & kStatusAlwaysHit) != 0 || attacker->immovable != 0) return true;
  const std::int32_t ev = u16(target, kStatsEvasionNow);
  std::int32_t acc = u16(attacker, kStatsAccuracyNow);
  std::int32_t v = 0;
  bool boosted = false;
  if (skill_fires(attacker, 37, 30, v)) {
    acc = console_div(wrap_mul(acc, v + 10), 10);
    boosted = true;
  }
  std::int32_t w = 0;
  if (skill_fires(target, 42, 30, w)) {
    // Evasion 80 with w = 5 rises to 120; against accuracy 50 that guards on 70 of 256 draws. This
    // replaces the plain evasion roll below, so one guard roll is made per blow.
    if (random(256) >= wrap_sub(console_div(wrap_mul(ev, w + 10), 10), acc)) {
      if (boosted) mark(attacker, 37);
      return true;
    }
    mark(target, 42);
    return false;
  }
  // Evasion 80 against accuracy 50 guards on 30 of 256 draws. Accuracy equal to or above evasion
  // always lands.
  if (random(256) < wrap_sub(ev, acc)) return false;
  if (boosted) mark(attacker, 37);
  return true;
}

// ---- status rolls, HP and MP ----

bool Unit::evade_roll(std::int32_t kind, std::int32_t chance) { return evade_roll_direct(kind, chance); }

// Despite the name, true means that the effect takes hold. The unit's resistance byte for the kind
// (offset 14 or 15) is subtracted from the chance: 25 against a byte of 10 leaves 15 of 255. A
// byte of 255 refuses every byte-sized chance.
bool Unit::evade_roll_direct(std::int32_t which, std::int32_t chance) {
  if ((untouchable != 0 && which == 0) || unit_is_out(this)) return false;
  chance = wrap_sub(chance, stats_of(this).u8(kEvadeBytes + static_cast<std::size_t>(which & 1)));
  if (chance <= 0) return false;
  // For kind 0 this flag halves the remaining chance.
  if (which == 0 && flag_test(2, 512) && (runtime::rng_next() & 0x4000u) == 0) return false;
  return random(255) < chance;
}

void Unit::change_hp(std::int32_t amount) {
  if (stats == nullptr) return;  // no record, no HP to change
  if (amount < 0 && flag_test(3, 8)) return;  // heals refused
  UnitStats& st = stats_of(this);
  // A knocked-out unit is not changed at all, so a heal through here cannot revive it.
  if ((st.u8(kStatus) & kStatusKnockedOut) != 0) return;
  const std::int32_t max_hp = st.s32(kStatsHpMax);
  // Only the upper end is capped here; a result of 0 or less is replaced further down by 0 or 1.
  const std::int32_t hp = std::min(wrap_sub(st.s32(kStatsHpNow), amount), max_hp);
  st.set_s32(kStatsHpNow, hp);
  if (hp > 0) return;
  // The one-shot survival answers only to blows of at least a quarter of maximum HP: with 400 HP a
  // final blow of 100 spends it, while one of 99 goes on to the luck test and keeps the flag.
  if (flag_test(2, 1024) && amount >= max_hp / 4) {
    clear_flags(2, 1024);  // the one-shot survival is spent
    st.set_s32(kStatsHpNow, 1);
    return;
  }
  // Luck up to 75 gives no chance. Luck 107 leaves 32 of 256, or 12.5 %, to stay at 1 HP.
  const std::int32_t chance = std::max(u16(this, kStatsLuckNow) - 75, 0);
  if (random(256) >= chance) {
    st.set_s32(kStatsHpNow, 0);
    // Only a request: the state and the knocked-out bit follow in apply_hit_reaction_direct.
    pending_state = 1;
    return;
  }
  play_battle_se(is_enemy != 0 ? 10u : 11u, this);
  luck_sprite(this);
  st.set_s32(kStatsHpNow, 1);
}

void Unit::change_mp(std::int32_t amount) {
  if (stats == nullptr) return;
  UnitStats& st = stats_of(this);
  // The amount is cut to 16 bits and the subtraction wraps in 16 bits before the clamp to
  // 0..maximum. A negative maximum counts as 0, which keeps the clamp's bounds in order.
  const std::int32_t mp = static_cast<std::int16_t>(st.s16(kStatsMp) - static_cast<std::int16_t>(amount));
  st.set_s16(kStatsMp, static_cast<std::int16_t>(
                           std::clamp<std::int32_t>(mp, 0, std::max<std::int32_t>(st.s16(kStatsMpMax), 0))));
}

Sprite* show_lucky_mark(BObj* owner, Unit* unit, bool offence) {
  if (unit == nullptr) return nullptr;
  const bool enemy = unit->is_enemy != 0;
  // Sound 10 belongs to a lucky party attacker or a lucky enemy defender, 11 to the opposite pair.
  // The defending half matches the choice in change_hp.
  const std::uint32_t id = offence ? (enemy ? 11u : 10u) : (enemy ? 10u : 11u);
  play_battle_se(id, owner);
  return luck_sprite(unit);
}

// ---- the attack ----

bool apply_damage(Unit* attacker, std::int32_t count, Unit** targets, const Vec4* points, std::int32_t power,
                  std::int32_t push_angle, std::uint32_t elements) {
  if (attacker == nullptr || targets == nullptr || points == nullptr) return false;
  auto& g = battle_globals();
  // P1, P2: the attacker's own costs.
  if (attacker->flag_test(1, 0x200000)) {
    // This cost is paid once per call, before the target loop and whether or not anything lands,
    // and it can knock the attacker out.
    attacker->show_popup(10, 0, 0);
    attacker->change_hp(10);
  }
  if (attacker->flag_test(1, 0x1000000) || attacker->flag_test(2, 64)) attacker->change_mp(2);
  bool result = false;
  for (std::int32_t i = 0; i < count; ++i) {
    Unit* target = targets[i];
    if (target == nullptr) continue;
    const Vec4& point = points[i];
    // 1-2. Push direction and strength.
    std::int32_t cx = 0, sy = 0;
    if (push_angle == kPushAwayFromAttacker) {
      // Only the side matters here: the push is a full unit along x, and equal x pushes towards
      // +x.
      cx = target->x < attacker->x ? -kFx12One : kFx12One;
    } else {
      cx = battle_cos(push_angle);
      sy = battle_sin(push_angle);
    }
    // Knock power 20 against weight 12 gives strength 8. The minimum of 1 makes even a heavy
    // target slide a little.
    std::int32_t k = wrap_sub(u16(attacker, kKnockPower), u16(target, kWeight));
    if (k <= 0) k = 1;
    // 3. Landing.
    bool landed = false;
    bool crit = false;
    std::int32_t p = power;
    // An untouchable attacker makes no critical or luck draws; its power stays as given.
    if (attacker->untouchable != 0) {
      link_attacker(attacker, target);
      landed = PartyUnit::guard_check(attacker, target);
    } else {
      crit = random(512) < u16(attacker, kCritical);
      if (!crit && random(1024) < u16(attacker, kStatsLuckNow)) {
        show_lucky_mark(attacker, attacker, true);
        crit = true;
      }
      if (attacker->flag_test(2, 0x4000000)) {
        // The guaranteed critical is spent on the first target reached, even if that target then
        // guards.
        attacker->clear_flags(2, 0x4000000);
        crit = true;
      }
      link_attacker(attacker, target);
      landed = PartyUnit::guard_check(attacker, target);
      // A critical adds half the power, 256 becoming 384, which scales what is left after the
      // defence.
      if (landed && crit) p = wrap_add(power, power >> 1);
    }
    // 4-8. The damage and its first adjustments.
    std::int32_t a = 0;
    if (landed) {
      // guard_check lets blows on an untouchable target land, so they must be turned into zero
      // damage here instead of a guard slide.
      if (target->untouchable != 0) {
        a = 0;
      } else if (target->flag_test(0, 0x40000000) && random(100) <= 4) {
        a = 0;
      } else {
        a = PartyUnit::compute_damage(attacker, target, p, 0, elements);
      }
    }
    if (attacker->spread_hit != 0) a = sra(a, 1);
    if (target->flag_test(0, 0x80000) && random(100) < 10) a = wrap_mul(a, 2);
    if (attacker->flag_test(1, 0x2000000)) a = wrap_mul(a, 2);
    // Replaces the value computed so far, so the reductions by 10 and 5 below start from 200.
    if (attacker->flag_test(1, 0x20000000)) a = 200;
    if (target->flag_test(0, 0x4000000)) target->ability_proc(111, 0, 0x4000000, 5);
    if (!landed) {
      // 22. The miss path: a guard slide.
      target->pending_knockback = 2;
      // A guard slide gets half the push of a landed blow, which uses twice cx and sy.
      target->push[0] = wrap_mul(cx, k);
      target->push[1] = wrap_mul(sy, k);
      target->push[2] = 0;
      play_battle_se(static_cast<std::uint16_t>(attacker->hit_se[2]), attacker);
      // Set for a guarded blow too, so an attack that checks hit_landed does not strike again on
      // its next frame.
      attacker->hit_landed = 1;
      attacker->hit_stop = attacker->miss_recoil;
      if (Sprite* s = spark_at(attacker, point)) s->palette_override = 10;
      continue;
    }
    // 9-10. The zero path skips the knock-back, the luck and the statuses.
    bool zero = a == 0;
    if (!zero && target->flag_test(0, 0x10000000)) {
      target->ability_proc(113, 0, 0x10000000, 10);
      // Integer division: a blow of 1 to 9 becomes 0 here and takes the zero path.
      a = console_div(a, 10);
      zero = a == 0;
    }
    if (!zero && target->flag_test(1, 128)) {
      target->ability_proc(129, 1, 128, 5);
      a = console_div(a, 5);
      zero = a == 0;
    }
    // Tracks skill 40 of the target: 0 when it did not fire, 1 when it lowered the stun odds, 2
    // when a status attempt failed as well. It decides at the end of the loop whether mark 40
    // appears.
    std::int32_t f = 0;
    std::int32_t s = kStunOdds;
    if (!zero) {
      // 11. Stun odds.
      std::int32_t v = 0;
      std::int32_t s_resisted = kStunOddsResisted;
      if (skill_fires(attacker, 34, 40, v)) {
        mark(attacker, 34);
        k += 4;
        s = kStunOddsBoosted;
        s_resisted = kStunOddsBoostedResisted;
      }
      if (skill_fires(target, 40, 30, v)) {
        s = s_resisted;
        f = 1;
      }
      // 12. Knock-back request.
      target->pending_knockback = 1;
      target->push[2] = 0;
      target->push[0] = wrap_mul(2 * cx, k);
      target->push[1] = wrap_mul(2 * sy, k);
      // 13. The target's luck halves the blow.
      if (random(1024) < u16(target, kStatsLuckNow)) {
        play_battle_se(target->is_enemy != 0 ? 10u : 11u, attacker);
        luck_sprite(target);
        a = console_div(a, 2);
      }
      // 14. Status infliction.
      if (attacker->inflict_bits != 0) {
        // Doubling the range halves the chance while skill 40 is active: an inflict chance of 64
        // is 25 % of 256 but 12.5 % of 512.
        const std::int32_t r = random(f == 1 ? 512 : 256);
        if (r < attacker->inflict_chance) {
          inflict_status(attacker, target);
        } else {
          f = 2 * f;
        }
      }
    }
    // 15. Screen shake.
    if (PartyUnit::on_screen(target)) screen_shake(0, 2, 0, 2, 10);
    // 16. The final value.
    std::int32_t v = 0;
    if (zero || a == 0) {
      // A blow of 1 that luck halved is 0 here although zero is false; it still counts as a hit in
      // the result.
      if (!zero) result = true;
      // The value is unused, but the draw advances the generator as the non-zero path does for the
      // same flag.
      if (target->flag_test(1, 64)) (void)random(100);
    } else {
      result = true;
      if (target->flag_test(0, 0x200000)) {
        a = -a;  // absorbed
        target->ability_proc(102, 0, 0x200000, 10);
      }
      // Applies after absorption, so an absorbed 80, now -80, can turn back into 80 damage in 10 %
      // of the cases.
      if (target->flag_test(1, 64) && random(100) <= 9) a = -a;
      v = clamp_damage(a);
      const bool reflected =
          (target->flag_test(1, 0x4000) && random(100) < 10) || (target->flag_test(1, 0x10000) && random(100) < 5);
      if (reflected) {
        // The attacker receives the signed value, so reflecting an absorbed blow heals it. The
        // target goes on with 0.
        attacker->show_popup(v, 0, 0);
        attacker->change_hp(v);
        v = 0;
      } else {
        if (target->flag_test(1, 0x20000) && random(100) < 10) {
          // Draws until another party member in action comes up; after 100 failures the original
          // target keeps the blow.
          for (int tries = 0; tries < 100; ++tries) {
            Unit* other = g.party_units[static_cast<std::size_t>(random(4))];
            if (other == target || unit_is_out(other)) continue;
            target = other;
            // The caller's array is changed as well. HP, MP and the later effects go to the new
            // target, while the knock-back and statuses requested above stay with the first.
            targets[i] = other;
            break;
          }
        }
        // Asked of the final target after a redirect: the flag cancels one blow and is then spent.
        if (target->flag_test(2, 0x10000)) {
          target->clear_flags(2, 0x10000);
          v = 0;
        }
      }
    }
    // 17-18. HP or MP damage.
    const std::int32_t drift = console_div(wrap_mul(cx, k), 4);
    if (attacker->mp_damage == 0) {
      bool downed = false;
      // The attacker gains half the value: 81 heals 40. A negative value makes it lose HP instead.
      if (attacker->flag_test(0, 16)) {
        attacker->show_popup(-v / 2, drift, 0);
        attacker->change_hp(-v / 2);
        downed = target->kill_class() == 1;
      }
      // From here the instant knock-outs are tried in order, and the first success stops the
      // chain, so later rolls are neither drawn nor spent.
      if (!downed && attacker->flag_test(2, 0x1000000) && target->kill_class() == 2) downed = true;
      if (!downed && attacker->flag_test(1, 0x400000) && target->evade_roll(0, 15)) downed = true;
      if (!downed && attacker->flag_test(2, 32) && target->evade_roll(0, 255)) {
        // Spent only on success; after a failed roll the attacker keeps the effect for its next
        // blow.
        attacker->clear_flags(2, 32);
        downed = true;
      }
      if (!downed && attacker->flag_test(1, 0x4000000)) {
        if (target->evade_roll(0, 40)) {
          downed = true;
        } else {
          // All or nothing: when this roll fails, the blow does no damage.
          v = 0;
        }
      }
      if (downed) {
        knock_out(target);
      } else {
        target->change_hp(v);
        target->show_popup(v, drift, 0);
      }
    } else {
      target->show_popup(v, drift, 1);
      target->change_mp(v);
    }
    // 19. MP from the blow, and the counter-kill.
    if (target->flag_test(0, 8)) {
      // Gives the target a fifth of the value as MP: a blow of 50 restores 10.
      target->show_popup(-v / 5, 0, 1);
      target->change_mp(-v / 5);
    }
    if (target->flag_test(2, 0x8000) && target->evade_roll(0, 26)) knock_out(attacker);
    // 20. Timed statuses.
    if (attacker->flag_test(1, 0x80000000u) && target->evade_roll(1, 20)) target->timed_status |= 0x20;
    if (attacker->flag_test(2, 1) && target->evade_roll(1, 20)) target->timed_status |= 0x08;
    if (attacker->flag_test(2, 2) && target->evade_roll(1, 20)) target->timed_status |= 0x40;
    // 21. Contact, spark, sound, flash and stun.
    attacker->last_damage = v;
    attacker->hit_landed = 1;
    // The spark also gates what follows: when no sprite is free, the hit sound, the critical flash
    // and the stun roll are left out.
    if (Sprite* spark = spark_at(attacker, point)) {
      if (crit) {
        play_battle_se(static_cast<std::uint16_t>(attacker->hit_se[1]), attacker);
        ViewGlobals& view = view_globals();
        view.colour_scale = {512, 512, 512};
        g.tint_fading = 1;
        g.tint_delay = 2;
        g.tint_speed = 32;
        if (PartyUnit::on_screen(attacker)) {
          screen_shake(4, 4, 4, 6, 14);
          g.pulse_value = 5000;
          g.pulse_speed = 200;
        }
        spark->scale_speed = {96, 96};
        // The stun needs a critical, a draw below the odds s and a non-zero final value.
        if (static_cast<std::int32_t>(runtime::rng_next() & 0x7FFFu) < s && v != 0) {
          keep_aura_shot(target);
        } else if (f == 1) {
          mark(target, 40);
          continue;
        }
      } else {
        play_battle_se(static_cast<std::uint16_t>(attacker->hit_se[0]), attacker);
      }
    }
    if (f == 2) mark(target, 40);
  }
  return result;
}

// ---- reactions after a hit ----

std::int32_t Unit::apply_hit_reaction() { return apply_hit_reaction_direct(); }

// Returns 0 when nothing was pending, 1 after a state change and 20 when an immovable unit only
// shakes. A pending state takes precedence, and the common tail then drops the knock-back
// requested with it.
std::int32_t Unit::apply_hit_reaction_direct() {
  auto& g = battle_globals();
  const auto drop_focus = [&] {
    if (camera_follow != 0 && g.camera != nullptr) g.camera->set_focus_point({0, 0, 0});
    pre_action_hook();
  };
  if (pending_state != 0) {
    const std::uint8_t s = pending_state;
    target = nullptr;
    drop_focus();
    end_attached_effects(this);
    overlap_check = 0;
    if (s == 1) {
      state = 5;
    } else if (s == 2) {
      state = 0;
    } else {
      state = 6;
      knockout_timer = 0;
      // Requests 3, 4 and 5 become modes 0, 1 and 2 of knockout_step: flight, spinning flight and
      // fade.
      knockout_mode = s - 3;
    }
    UnitStats& st = stats_of(this);
    st.set_u8(kStatus, static_cast<std::uint8_t>(st.u8(kStatus) | kStatusKnockedOut));
    st.set_s32(kStatsHpNow, 0);
    pending_state = 0;
  } else if (pending_knockback != 0) {
    drop_focus();
    cancel_spell_request();
    overlap_check = 0;
    target = nullptr;
    knockback_ticks = 0;
    if (immovable != 0) {
      pending_knockback = 0;
      blend = 0;
      tint_kind = 0;
      shake_time = 20;
      // The shake grows by 8 per whole unit of sideways push up to 16, so 2.0 units already reach
      // the limit.
      shake_amp = static_cast<std::int16_t>(std::min((std::abs(push[0]) >> 12) * 8, 16));
      return 20;
    }
    // A landed blow (1) becomes state 3; a guard slide (2) and a bump from another unit (3) both
    // become state 4.
    state = static_cast<std::uint8_t>(pending_knockback == 3 ? 4 : pending_knockback + 2);
    velocity = {push[0], push[1], push[2]};
    const auto part = [](std::int32_t v) { return static_cast<std::int32_t>(static_cast<std::int16_t>(sra(v, 12))); };
    std::int32_t n =
        battle_sqrt(wrap_add(wrap_add(wrap_mul(part(push[0]), part(push[0])), wrap_mul(part(push[1]), part(push[1]))),
                             wrap_mul(part(push[2]), part(push[2]))));
    if (n == 0) n = 1;
    // velocity keeps the full push, while push becomes the braking step of about one unit per
    // tick. A push of 8.0 has length 8, so it brakes by 1.0 and lasts about 8 ticks. The length
    // uses whole units, and the replacement of 0 by 1 protects the division.
    push = {console_div(push[0], n), console_div(push[1], n), console_div(push[2], n), 0};
  } else {
    return 0;
  }
  action = 0;
  reset_animation();
  pending_knockback = 0;
  state_timer = 0;
  launched = 0;
  blend = 0;
  tint_kind = 0;
  return 1;
}

void Unit::cancel_spell_request() {
  // An untouchable unit keeps its spell request.
  if (spell == 0 || untouchable != 0) return;
  spell_cache_cancel_owner(this);
  spell = 0;
}

bool Unit::knockback_step() {
  const std::int32_t ticks = battle_globals().ticks;
  end_attached_effects(this);
  // state_timer separates two phases: 0 while sliding, then a rest that ends with true once it
  // exceeds 12 ticks.
  if (state_timer != 0) {
    state_timer = wrap_add(state_timer, ticks);
    return state_timer > 12;
  }
  launched = 0;
  Unit* hit = test_velocity_move(velocity, kMoveParty | kMoveEnemies | kMoveVolumes);
  if (hit == nullptr) {
    if (velocity[1] != 0 && hovering == 0 && ground_state == 0) ground_state = 1;
    move_by(velocity);
    knockback_ticks = static_cast<std::int16_t>(knockback_ticks + ticks);
    // A limit of 600 ticks ends a slide that never meets the stopping test.
    if (knockback_ticks > 600) {
      state_timer = 1;
      return false;
    }
    const std::int32_t h = battle_atan2(velocity[2], velocity[0]);
    const std::int32_t b = ground_state != 0 ? 2 : 1;
    for (std::size_t c = 0; c < 3; ++c) velocity[c] = wrap_sub(velocity[c], console_div(wrap_mul(ticks, push[c]), b));
    // When braking exceeds the remaining speed, the velocity reverses and its heading jumps by
    // about half a turn (2048 of 4096), which ends the slide. Airborne units brake at half
    // strength. The margin of 32 absorbs rounding.
    if (std::abs(h - battle_atan2(velocity[2], velocity[0])) <= 32) return false;
    state_timer = 1;
    return false;
  }
  if (hit != stage_wall()) {
    Unit& u = *hit;
    const bool pass =
        (push[0] > 512 && x < u.x) ||
        (push[0] <= 512 && push[2] > 512 && (push[0] == 0 || (push[0] > 0 && x < u.x) || (push[0] < 0 && u.x < x)));
    if (pass) {
      // The bumped unit gets a slide request of its own but no damage.
      u.pending_knockback = 3;
      u.push[1] = 0;
      u.push[0] = velocity[0] > 512 ? velocity[0] : 0;
      u.push[2] = velocity[2] > 512 ? velocity[2] : 0;
    }
  }
  state_timer = 1;
  return false;
}

void Unit::knockout_step() {
  auto& g = battle_globals();
  // The knock-out holds still while a battle flag other than 0x40 is set.
  if ((g.flags & ~0x40u) != 0) return;
  const std::int32_t ticks = g.ticks;
  const bool closing = g.state > 2 && g.end_timer <= 7;
  if (knockout_mode == 0 || knockout_mode == 1) {
    // The flight speed grows by 1/8 unit a tick up to 8 units; whole units of it are taken.
    const runtime::Whole speed = runtime::to_whole(runtime::Fx12{std::min(wrap_mul(knockout_timer, 512), 32768)});
    // The whole-unit cut keeps the speed at 0 for timers below 8; timer 8 gives 1 unit, and 64
    // reaches the limit of 8.
    Vec4 v{};
    step_toward(v, {x, y, z, 0}, knockout_point, speed);
    velocity = {v[0], v[1], v[2]};
    ground_state = 1;
    move_by(velocity);
    if (knockout_mode == 1) angle = static_cast<std::int16_t>((angle + ticks * 20) & 0xFFF);
    // Within 16.0 units of the point counts as arrived. closing forces the end, so the battle does
    // not finish with a unit still in flight.
    if (point_distance({x, y, z}, {knockout_point[0], knockout_point[1], knockout_point[2]}).raw < 0x10000 || closing) {
      if (is_enemy != 0) {
        removed = 1;
        // The enemy leaves the count together with removed. A party member stays in the battle in
        // state 5.
        g.enemies_present = static_cast<std::uint8_t>(g.enemies_present - 1);
        state = 0;
      } else {
        state = 5;
      }
      scale_x = scale_y = 4096;
    } else {
      knockout_timer = wrap_add(knockout_timer, ticks);
      // Shrinks to half size (2048) at timer 64 and to nothing at 128.
      scale_x = scale_y = std::max((128 - knockout_timer) * 32, 0);
    }
  } else if (knockout_mode == 2) {
    blend = 2;
    tint_kind = 2;
    tint[0] = static_cast<std::uint8_t>(96 - knockout_timer);
    anim = 1;
    knockout_timer = wrap_add(knockout_timer, ticks);
    if (knockout_timer > 96 || closing) {
      removed = 1;
      g.enemies_present = static_cast<std::uint8_t>(g.enemies_present - 1);
    }
  }
}

}  // namespace kv::game::battle
