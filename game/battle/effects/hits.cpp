// Hit tests and the fixed-power hit resolution.
#include "game/battle/effects/hits.h"

#include <algorithm>
#include <array>

#include "game/battle/core/battle_globals.h"
#include "game/battle/hud/popups.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/movement.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::wrap_add;
using runtime::wrap_mul;

/// Room of the overlap lists (8 enemies; the party uses the first 4).
constexpr std::size_t kOverlapRoom = 8;
using runtime::kFx12One;

std::int32_t roll_below(std::uint32_t n) { return static_cast<std::int32_t>(runtime::rng_below(n)); }

std::int32_t stat_u16(const Unit* u, std::size_t off) {
  return u->stats == nullptr ? 0 : static_cast<std::uint16_t>(u->stats->s16(off));
}

/// power + 3 x power / 10.
std::int32_t plus_30_percent(std::int32_t power) { return wrap_add(power, wrap_mul(3, power) / 10); }

/// The owner's attack bonuses, each on the current power, in their fixed order.
std::int32_t owner_bonuses(Unit* o, std::int32_t power, std::uint16_t attr) {
  if (o->flag_test(0, 0x8000)) power = wrap_add(power, power / 10);
  if (o->flag_test(1, 0x2) && (attr & 0x2) != 0) power = plus_30_percent(power);
  if (o->flag_test(1, 0x4) && (attr & 0x4) != 0) power = plus_30_percent(power);
  if (o->flag_test(1, 0x8) && (attr & 0x10) != 0) power = plus_30_percent(power);
  if (o->flag_test(1, 0x8000000) || o->flag_test(2, 0x80)) power = wrap_add(power, power >> 1);
  if (o->flag_test(3, 0x80)) power = wrap_mul(14, power) / 10;
  if (o->flag_test(3, 0x1000)) power = wrap_add(power, power >> 1);
  return power;
}

/// The target turns part of the blow into MP (shown as an MP popup).
void gain_mp(Unit* t, std::int32_t v) {
  t->change_mp(v);
  t->show_popup(v, 0, 1);
}

/// A draw below 100 that is at most `at_most`, made only after the unit's flag test held.
bool chance(Unit* t, std::int32_t word, std::uint32_t bits, std::int32_t at_most) {
  return t->flag_test(word, bits) && roll_below(100) <= at_most;
}

/// The cover search: up to 100 draws of a party slot; a candidate is refused when it is hit-list entry j (none
/// once j reaches count) or out of the fight. The accepted one, or null.
Unit* find_cover(Unit* const* units, std::int32_t count) {
  const auto& party = battle_globals().party_units;
  for (std::int32_t j = 0; j < 100; ++j) {
    Unit* c = party[static_cast<std::size_t>(roll_below(4))];
    if (j < count && c == units[j]) continue;
    if (unit_is_out(c)) continue;
    return c;
  }
  return nullptr;
}

/// Step 9 of one target: its abilities turn d into a heal, a reflection, a cover or nothing. The final d; the
/// target may change (cover).
std::int32_t target_abilities(Unit* o, Unit*& t, Unit** units, std::int32_t i, std::int32_t count, std::int32_t d) {
  if (t->flag_test(0, 0x100000)) {
    d = -d;
    t->ability_proc(101, 0, 0x100000, 8);
  }
  if (t->flag_test(0, 0x4000000)) t->ability_proc(111, 0, 0x4000000, 5);
  if (d == 0) {
    if (t->flag_test(1, 0x40)) (void)roll_below(100);
    return 0;
  }
  if (t->flag_test(0, 0x20000000)) {
    t->ability_proc(114, 0, 0x20000000, 10);
    d /= 10;
    if (chance(t, 1, 0x40, 9)) d = -d;
    if (d == 0) return 0;
  } else if (chance(t, 1, 0x40, 9)) {
    d = -d;
  }
  if (chance(t, 1, 0x4000, 9) || chance(t, 1, 0x10000, 4)) {
    o->show_popup(d, 0, 0);
    o->change_hp(d);
    return 0;
  }
  if (chance(t, 1, 0x20000, 9)) {
    if (Unit* c = find_cover(units, count)) {
      units[i] = c;
      t = c;
    }
  }
  if (t->flag_test(2, 0x10000)) {
    t->clear_flags(2, 0x10000);
    return 0;
  }
  return std::clamp(d, -kHitDamageLimit, kHitDamageLimit);
}

}  // namespace

std::int32_t Collider::resolve_hits(Unit* owner, std::int32_t count, Unit** units, const Vec4* points,
                                    std::int32_t power, std::int32_t sound, std::uint16_t attr, bool spark,
                                    std::int32_t push) {
  Unit* const o = owner;
  auto& g = battle_globals();
  power = owner_bonuses(o, power, attr);
  std::int32_t evaded = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    Unit* t = units[i];
    if (t == nullptr) continue;
    // 1. Push direction and strength.
    const std::int32_t s = t->x >= x ? kFx12One : -kFx12One;
    std::int32_t k = push - stat_u16(t, kStatsPushResistance);
    k = wrap_mul(std::max(k, 1), s);
    // 2. Power for this unit.
    const std::int32_t p = (t->spread_hit & kHalfDamageMark) != 0 ? power / 2 : power;
    // 3. MP gain before the hit.
    if (t->flag_test(0, 0x4000) || t->flag_test(1, 0x20)) gain_mp(t, -(p / 10));
    if (t->flag_test(1, 0x100) && (attr & 0x10) != 0) gain_mp(t, -(p / 20));
    // 4-5. The damage and the attacker links.
    std::int32_t d = PartyUnit::hit_check(o, t, p, 1, attr);
    t->last_attacker = o;
    g.deciding_unit = o;
    // 6-8. Nullification, halving, the hit itself with its block.
    if (chance(t, 0, 0x80000000u, 9)) {
      d = 0;
      evaded = 1;
      t->push[1] = t->push[2] = 0;
    } else {
      if (t->flag_test(1, 0x40000000)) d >>= 1;
      t->push[1] = t->push[2] = 0;
      if (d == 0) {
        evaded = 1;
      } else {
        t->pending_knockback = 1;
        t->push[0] = wrap_mul(2, k);
        if (roll_below(1024) < stat_u16(t, kStatsBlockChance)) {
          d /= 2;
          show_lucky_mark(o, t, o->is_enemy != 0);
        }
        screen_shake_vertical(2, 2, 10);
      }
    }
    // 9. The target's abilities.
    d = target_abilities(o, t, units, i, count, d);
    // 10. Showing and applying.
    if (o->mp_damage != 0) {
      t->show_popup(d, k >> 2, 1);
      t->change_mp(d);
    } else {
      t->show_popup(d, k >> 2, 0);
      t->change_hp(d);
    }
    if (t->flag_test(0, 0x8)) gain_mp(t, -(d / 5));
    // 11-12. The owner's record and the spark.
    o->last_damage = d;
    if (spark) {
      hit_landed = 1;
      // Placed through the setter, so the spark goes live: drawn, played to its end and its slot given back.
      if (Sprite* sp = overlay_sprite_spawn_36(17, 1, nullptr)) {
        Sprite::set_position(sp, runtime::Fx12{points[i][0]}, runtime::Fx12{points[i][1]}, runtime::Fx12{points[i][2]});
        sp->depth_bias = 2;
      }
    }
  }
  if (sound != 0) play_battle_se(static_cast<std::uint32_t>(sound), units != nullptr ? units[0] : nullptr);
  return evaded;
}

std::int32_t Collider::hit_and_resolve(Unit* owner, std::int32_t power, std::int32_t side, std::int32_t sound,
                                       std::uint16_t attr, bool spark, std::int32_t push) {
  std::array<Unit*, kOverlapRoom> units{};
  std::array<Vec4, kOverlapRoom> points{};
  const std::int32_t count = overlap_units(units.data(), points.data(), side);
  if (count == 0) return 0;
  hit_landed = 1;
  return resolve_hits(owner, count, units.data(), points.data(), power, sound, attr, spark, push) + 1;
}

std::int32_t Shot::resolve_hits(std::int32_t count, Unit** units, const Vec4* points, std::int32_t power,
                                std::int32_t sound, std::uint16_t attr, bool spark, std::int32_t push) {
  return Collider::resolve_hits(owner, count, units, points, power, sound, attr, spark, push);
}

std::int32_t Shot::hit_and_resolve(std::int32_t power, std::int32_t side, std::int32_t sound, std::uint16_t attr,
                                   bool spark, std::int32_t push) {
  return Collider::hit_and_resolve(owner, power, side, sound, attr, spark, push);
}

std::int32_t Shot::hit_units(std::int32_t power, std::int32_t side) {
  std::array<Unit*, kOverlapRoom> units{};
  std::array<Vec4, kOverlapRoom> points{};
  const std::int32_t count = overlap_units(units.data(), points.data(), side);
  if (count == 0) return 0;
  hit_landed = 1;
  // The push follows the shot's travel along x: 0 toward +x, 2048 toward -x.
  const std::int32_t along = velocity[0] != 0 ? velocity[0] : facing[0];
  const std::int32_t angle = (along >> 20) & 0x800;
  const bool r = apply_damage(owner, count, units.data(), points.data(), power, angle, 0);
  // The owner's animation hold: a guarded blow does not hold its thrower. A shot without an owner has none to
  // clear (its blow hurt nobody).
  if (owner != nullptr) owner->hit_stop = 0;
  return (r ? 1 : 0) + 1;
}

std::int32_t PartyUnit::hit_units(std::int32_t power, std::int32_t attr) {
  std::array<Unit*, kOverlapRoom> units{};
  std::array<Vec4, kOverlapRoom> points{};
  const std::int32_t count = overlap_units(units.data(), points.data(), 0);
  if (count == 0 || hit_landed != 0) return 0;
  const bool r = apply_damage(this, count, units.data(), points.data(), power, kPushAwayFromAttacker,
                              static_cast<std::uint32_t>(attr) & 0xFFFF);
  return (r ? 1 : 0) + 1;
}

std::int32_t PartyUnit::scale_by_flags(std::int32_t a) {
  if (a == 0) return 0;
  if (flag_test(3, 0x2)) return 0;
  if (flag_test(1, 0x10) || flag_test(2, 0x4) || flag_test(2, 0x8)) return std::max(a >> 1, 1);
  if (flag_test(1, 0x1) || flag_test(1, 0x10000000)) return std::max(wrap_mul(2, a) / 3, 1);
  return a;
}

}  // namespace kv::game::battle
