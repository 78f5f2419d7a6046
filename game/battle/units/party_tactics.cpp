/*
 * Decides what computer-driven party members do next in a fight. The three ai_tactics routines
 * share one flow: prologue rejects the call or sends the member aside, a random gate drops most
 * calls, and the tactics setting picks the target and the kind of action. The choosers below them
 * return a target, a killer-move set or a spell, and order_attack, order_spell or the killer order
 * writes the result into the member. Members coordinate through each other's claim, target and
 * state, and through the leader's unreachable note. Spell numbers are 1-based here, with 0 for no
 * choice; only choose_attack_spell returns them one lower.
 */
#include "game/battle/units/party_tactics.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <span>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/player_control.h"
#include "game/battle/units/unit_shorthand.h"
#include "psyq/gte_library.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::wrap_mul;
using runtime::wrap_sub;

// A killer move's 8-byte hit record (file offsets 16 and 24, near and far): power word, attribute word, the
// scaled byte (power x attack), hit count, air byte (0 cannot reach a flying target, 1 only a low one) and the
// closes-in byte (the move ends next to the target).
constexpr std::size_t kTacticHitPower = 0;
constexpr std::size_t kHitAttribute = 2;
constexpr std::size_t kHitScaled = 4;
constexpr std::size_t kHitCount = 5;
constexpr std::size_t kHitAir = 6;
constexpr std::size_t kHitClosesIn = 7;
constexpr std::size_t kHitRecordSize = 8;
// The level record (file offset 32): step and maximum of the use-counter levels, then the level bonus word.
constexpr std::size_t kLevelBonus = 4;
constexpr std::size_t kLevelRecordSize = 6;

// Stats words read by the estimates.
constexpr std::size_t kStatsLevel = 38;

// Console addresses of the spell tables in the battle program image.
constexpr std::uint32_t kSpellListLengths = 0x8006B1AB;  // + AI class
constexpr std::uint32_t kSpellPower = 0x8006B5B6;        // + spell x 6: base, caster factor, record factor
constexpr std::uint32_t kSpellElement = 0x8006B173;      // + spell
constexpr std::uint32_t kAffinityFactor = 0x8006CDC0;    // + affinity (signed byte)

// Distances carry 12 fraction bits, so this is 480 whole units and the keep-away range below is
// 512.
constexpr std::int32_t kProtectRange = 0x1E0000;
constexpr std::int32_t kKeepAwayRange = 0x200000;

// The gates compare this draw with fixed limits. Over 0..32767, a test such as draw15() > 3072
// turns away roughly nine calls in ten.
std::int32_t draw15() { return low15(runtime::rng_next()); }

psyq::LongVector pos(const BObj& o) { return {o.x, o.y, o.z}; }
// Raw fixed-point value with 12 fraction bits; compare it only with values scaled the same way,
// such as half_width times 0x2000.
std::int32_t distance(const BObj& a, const BObj& b) { return point_distance(pos(a), pos(b)).raw; }

std::int32_t stat_s16(const Unit* u, std::size_t off) {
  return u != nullptr && u->stats != nullptr ? u->stats->s16(off) : 0;
}
std::int32_t s32(const Unit* u, std::size_t off) {
  return u != nullptr && u->stats != nullptr ? u->stats->s32(off) : 0;
}
std::uint8_t u8(const Unit* u, std::size_t off) { return u != nullptr && u->stats != nullptr ? u->stats->u8(off) : 0; }
std::uint8_t ai_class(const Unit* u) { return u8(u, 3); }

// Member-record reads; bytes outside the 208-byte record read as 0.
std::int32_t record_u8(const PartyUnit& m, std::size_t off) {
  return m.member != nullptr && off < m.member->bytes.size() ? m.member->bytes[off] : 0;
}
// Signed on purpose: a byte of 0x80 or more turns negative and so fails the "greater than 0"
// learned test in choose_attack_spell.
std::int32_t record_s8(const PartyUnit& m, std::size_t off) { return static_cast<std::int8_t>(record_u8(m, off)); }
std::int32_t record_s16(const PartyUnit& m, std::size_t off) {
  if (m.member == nullptr || off + 1 >= m.member->bytes.size()) return 0;
  return static_cast<std::int16_t>(m.member->bytes[off] | (m.member->bytes[off + 1] << 8));
}

// Little-endian and without a bounds check; the caller must have tested the span's size first, as
// choose_killer_set does.
std::int32_t span_s16(std::span<const std::uint8_t> s, std::size_t off) {
  return static_cast<std::int16_t>(s[off] | (s[off + 1] << 8));
}

// The mask keeps the index inside the array but wraps it: slot 4 would read slot 0. That is why
// callers test controlled_slot > 3 before coming here.
Unit* party_unit(int slot) { return battle_globals().party_units[static_cast<std::size_t>(slot & 3)]; }
Unit* enemy_unit(int slot) { return battle_globals().enemy_units[static_cast<std::size_t>(slot & 7)]; }

// The member walks to the destination random_point_near left.
void walk_to_point(PartyUnit& m) {
  // Both callers come here only after random_point_near returned 0, because the walk needs the
  // destination it leaves behind.
  m.fixed_destination = 1;
  m.state = kMemberCloseIn;
  m.walk();
  m.action = 0;
}

// Whether a party member in action has claimed the spell family on the unit.
bool claimed(std::int32_t family, const Unit* on) {
  // A claim counts only together with the claimer's target, so it becomes visible for a unit once
  // order_spell has stored that target. The scan includes the asking member, whose own standing
  // claim blocks a repeat too.
  for (int i = 0; i < 4; ++i) {
    const auto* p = dynamic_cast<const PartyUnit*>(party_unit(i));
    if (unit_is_out(p)) continue;
    if (p->claim == family && p->target == on) return true;
  }
  return false;
}

// A claimed choice: the spell when it is affordable and its family is unclaimed on the unit.
bool try_claim(PartyUnit& m, std::int32_t spell, std::int32_t family, Unit* on, SpellChoice& out) {
  // The claim is written only on success, so a failed try leaves the member's earlier claim as it
  // was and the caller can go on to the next spell.
  if (!has_affordable_spell(&m, spell) || claimed(family, on)) return false;
  m.claim = static_cast<std::uint8_t>(family);
  out = {on, spell};
  return true;
}

// An unclaimed choice on an enemy: the spell when it is affordable.
bool try_spell(PartyUnit& m, std::int32_t spell, Unit* on, SpellChoice& out) {
  if (!has_affordable_spell(&m, spell)) return false;
  out = {on, spell};
  return true;
}

// The distance goes back to the base value because an earlier killer-move order may have replaced
// it.
void order_attack(PartyUnit& m, Unit* target) {
  m.target = target;
  m.order = kOrderMove;
  m.keep_distance = m.base_keep_distance;
}

// Takes the 1-based spell number; callers must keep 0 out, since it means no choice. Clearing
// claim_timer lets the heal and support choosers run again, as both refuse while it is nonzero.
void order_spell(PartyUnit& m, Unit* target, std::int32_t spell) {
  m.target = target;
  m.order = kOrderSpell;
  m.spell = static_cast<std::uint8_t>(spell);
  m.claim_timer = 0;
}

// Steps 1-3 of every routine: paused or not fighting, the setting (5 stands by), the step aside.
bool prologue(PartyUnit& m, std::int32_t& setting) {
  // A false result ends the caller's turn, but not always without effect: step_aside_for_leader
  // may just have started a walk, which a later order would override.
  const BattleGlobals& g = battle_globals();
  if (g.flags != 0 || g.state != kStateFight) return false;
  setting = tactics_setting(m);
  if (setting == 5) return false;
  return !step_aside_for_leader(m);
}

// The enemy the leader could not reach, while its failed order still stands.
Unit* excluded_enemy() {
  const BattleGlobals& g = battle_globals();
  // Any nonzero note counts here as long as its timer runs, whereas step_aside_for_leader acts
  // only on a note of exactly 1.
  if (g.unreachable_note == 0 || g.unreachable_timer == 0 || g.controlled_slot > 3) return nullptr;
  const Unit* leader = party_unit(g.controlled_slot);
  return leader != nullptr ? leader->target : nullptr;
}

// Whether a party member in action and busy with an action (state above 8) targets the enemy.
bool taken(const Unit* enemy) {
  for (int i = 0; i < 4; ++i) {
    const Unit* p = party_unit(i);
    // The asking member is not left out, so its own target counts as taken while its state is
    // above 8.
    if (!unit_is_out(p) && p->state > 8 && p->target == enemy) return true;
  }
  return false;
}

}  // namespace

// The scripted header byte and the member's flag both override the player's choice and force
// setting 0.
std::int32_t tactics_setting(PartyUnit& m) {
  const BattleGlobals& g = battle_globals();
  const std::uint8_t scripted = g.game_header != nullptr ? g.game_header[kHeaderAutoBattle] : 0;
  if (scripted == 1 || m.flag_test(3, 0x2000)) return 0;
  return record_u8(m, kMemberTactics);
}

// Returns all four party slots, highest priority first. Units out of action keep priority 0 but
// stay in the list, so callers must test each slot again. The member itself has a fixed 8 and
// leads unless an ally's average is higher.
std::array<std::int32_t, 4> rank_allies(const PartyUnit& m) {
  const BattleGlobals& g = battle_globals();
  std::array<std::int32_t, 4> order{0, 1, 2, 3};
  std::array<std::int32_t, 4> priority{};
  const std::int32_t row = stat_s16(&m, 0) - 1;
  for (int i = 0; i < 4; ++i) {
    const Unit* p = party_unit(i);
    if (unit_is_out(p)) continue;
    if (p == &m) {
      priority[static_cast<std::size_t>(i)] = 8;
      continue;
    }
    const std::int32_t col = stat_s16(p, 0) - 1;
    // Relationship tables of 12 x 12 bytes; characters outside 1..12 have no entry and rank 0.
    if (g.game_header == nullptr || row < 0 || row > 11 || col < 0 || col > 11) continue;
    // Characters are numbered from 1, and the second table follows the first 144 bytes later. For
    // character 2 looking at character 5 the cell is 1 x 12 + 4 = 16, so bytes 104 and 248 are
    // averaged; 7 and 4 give 5.
    const std::size_t cell = static_cast<std::size_t>(row * 12 + col);
    priority[static_cast<std::size_t>(i)] = (g.game_header[88 + cell] + g.game_header[232 + cell]) / 2;
  }
  // Six compare-and-swap steps sort four entries in descending order: the first three bring the
  // largest to the front, the next two settle second place, the last one the rest. Priority and
  // slot must be swapped together.
  static constexpr std::array<std::array<int, 2>, 6> kExchanges = {{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}};
  for (const auto& [a, b] : kExchanges) {
    const auto ia = static_cast<std::size_t>(a);
    const auto ib = static_cast<std::size_t>(b);
    if (priority[ib] > priority[ia]) {
      std::swap(priority[ia], priority[ib]);
      std::swap(order[ia], order[ib]);
    }
  }
  return order;
}

// Lets one member clear the way when the leader cannot reach its target. The leader takes part in
// the distance scan, so if it is itself the nearest, nobody moves.
bool step_aside_for_leader(PartyUnit& m) {
  BattleGlobals& g = battle_globals();
  if (g.unreachable_note != 1 || g.controlled_slot > 3) return false;
  const Unit* leader = party_unit(g.controlled_slot);
  if (leader == nullptr || leader->target == nullptr) return false;
  const Unit* goal = leader->target;
  const Unit* nearest = nullptr;
  std::int32_t best = kNearestAllyStart;
  for (int i = 0; i < 4; ++i) {
    const Unit* p = party_unit(i);
    if (unit_is_out(p)) continue;
    const std::int32_t d = distance(*p, *goal);
    if (d < best) {
      best = d;
      nearest = p;
    }
  }
  // The order of the tests matters: a destination is drawn only for the member that is really the
  // nearest. If no point is found the note stays set and a later call can try again.
  if (nearest != &m || m.random_point_near(runtime::Whole{320}, runtime::Fx12{0}) != 0) return false;
  walk_to_point(m);
  // Clearing the note keeps the other members from stepping aside for the same failure.
  g.unreachable_note = 0;
  return true;
}

// Tries each enemy in action with approach and keeps the closest that passes. The excluded enemy
// is tried as well but cannot win.
Unit* nearest_reachable_enemy(PartyUnit& m, Unit* excluded, bool skip_taken) {
  Unit* winner = nullptr;
  std::int32_t best = kNearestEnemyStart;
  for (int i = 0; i < 8; ++i) {
    Unit* e = enemy_unit(i);
    if (unit_is_out(e) || (skip_taken && taken(e))) continue;
    // The candidate is stored as the member's target before approach runs, so target changes
    // during the scan and must be set to the winner afterwards. With no winner it stays on the
    // last candidate tried.
    m.target = e;
    if (!m.approach(e, 1)) continue;
    const std::int32_t d = distance(m, *e);
    if (d < best && e != excluded) {
      best = d;
      winner = e;
    }
  }
  if (winner != nullptr) m.target = winner;
  return winner;
}

Unit* keep_or_choose_target(PartyUnit& m) {
  m.keep_distance = m.base_keep_distance;
  // A living target is kept in about two calls of three (22,000 of 32,768 draws); otherwise the
  // search runs, which may pick the same enemy again.
  if (m.target != nullptr && !unit_is_out(m.target) && draw15() <= 21999) return m.target;
  return nearest_reachable_enemy(m, excluded_enemy());
}

Unit* spread_target(PartyUnit& m) {
  m.keep_distance = m.base_keep_distance;
  Unit* excluded = excluded_enemy();
  Unit* winner = nearest_reachable_enemy(m, excluded, true);
  // When every reachable enemy is already taken, sharing one is better than standing idle, so the
  // second pass ignores the claims of others.
  if (winner == nullptr) winner = nearest_reachable_enemy(m, excluded, false);
  return winner;
}

// Returns the enemy pressing the first ally, in slot order, that needs help, or null so that the
// caller falls back to its usual choice.
Unit* protect_ally_target(PartyUnit& m) {
  const std::int32_t body = wrap_mul(m.half_width, 0x2000);
  for (int i = 0; i < 4; ++i) {
    Unit* ally = party_unit(i);
    if (unit_is_out(ally) || ally == &m) continue;
    // Allies of class 8 or lower are guarded only below a quarter of their HP: with a maximum of
    // 200, 49 qualifies and 50 does not. Higher classes are guarded at any HP.
    if (ai_class(ally) <= 8 && s32(ally, kStatsHpNow) >= s32(ally, kStatsHpMax) / 4) continue;
    // With no enemy in action there is nothing near the ally to measure.
    const int index = nearest_enemy_index(ally);
    if (index < 0) continue;
    Unit* e = enemy_unit(index);
    // The member's own full width (twice half_width) is taken off the distance before the range
    // test.
    if (wrap_sub(distance(*e, *ally), body) < kProtectRange) {
      m.target = e;
      return e;
    }
  }
  return nullptr;
}

void keep_away(PartyUnit& m) {
  const std::int32_t body = wrap_mul(m.half_width, 0x2000);
  for (int i = 0; i < 8; ++i) {
    const Unit* e = enemy_unit(i);
    if (unit_is_out(e)) continue;
    const std::int32_t d = distance(*e, m);
    // The first enemy in slot order that is close enough decides, not the nearest; after it the
    // scan ends, whether or not a point to walk to was found.
    if (wrap_sub(d, body) >= kKeepAwayRange) continue;
    if (m.random_point_near(runtime::Whole{768}, runtime::Fx12{d}) == 0) walk_to_point(m);
    return;
  }
}

// Result: 0 or 1 for a killer-move set, 2 for a plain attack, -1 for no order. It estimates the
// damage of both sets and of the plain attack and weighs them against the target's HP. A null
// target gives -1, so callers may pass a failed search straight in.
std::int32_t choose_killer_set(PartyUnit& m, Unit* target, std::int32_t mode) {
  if (target == nullptr) return -1;
  if (m.flag_test(2, 0x80000000u)) return 2;
  const std::int32_t own = m.pick_killer_set();
  if (own != -1) return own;

  // The active flag is 0 while killer moves are estimated and goes back to 1 before the plain
  // attack is; no return may be placed between the two.
  m.active = 0;
  std::array<std::int32_t, 2> value{};
  const std::int32_t mp = stat_s16(&m, kStatsMp);
  for (int s = 0; s < 2; ++s) {
    auto& v = value[static_cast<std::size_t>(s)];
    if (mp < m.killer_set_cost(s)) {
      // Two clamped gains cannot fall below -19998, so this marks an unaffordable set as worse
      // than any computed one.
      v = -99999;
      continue;
    }
    // Used as an index despite its name: 0 selects the near hit record, 1 the far one.
    int near = is_far_from(&m, target) ? 1 : 0;
    // A set chains move slots s and s + 2. A break ends the chain, so a second move never counts
    // without a usable first, while the gain already added remains.
    for (const int i : {s, s + 2}) {
      const auto slot = static_cast<std::size_t>(i);
      if (record_u8(m, kMemberKillerSlots + slot) == 0) break;
      const std::span<const std::uint8_t> hit = m.move_params[slot][static_cast<std::size_t>(near)];
      const std::span<const std::uint8_t> level = m.move_growth[slot];
      if (hit.size() < kHitRecordSize || level.size() < kLevelRecordSize) break;
      const std::int32_t lv = m.counter_level(i);
      if (target->hovering != 0) {
        const std::uint8_t air = hit[kHitAir];
        // Height is negative y, so a move with air byte 1 fails once the target is at or above the
        // member's own height.
        if (air == 0 || (air == 1 && target->y <= -wrap_mul(m.height, 0x1000))) break;
      }
      const std::int32_t power = span_s16(hit, kTacticHitPower);
      std::int32_t e = 700;
      // Power 8192 skips the damage formula and counts as a flat 700 per hit.
      if (power != 8192) {
        const std::int32_t scaled = hit[kHitScaled];
        const std::int32_t p = scaled != 0 ? wrap_mul(power, stat_s16(&m, kStatsAttackNow)) : power;
        e = PartyUnit::hit_check(&m, target, p, scaled, static_cast<std::uint16_t>(span_s16(hit, kHitAttribute)));
      }
      std::int32_t gain = wrap_mul(hit[kHitCount], e) / 2;
      const std::int32_t bonus = span_s16(level, kLevelBonus);
      // Three hits of 200 give 300. With bonus 16 and level 2, mode 0 adds 300 x 16 x 2 / 256 = 37
      // for a gain of 337; the other mode adds the undivided 9,600 for 9,900.
      gain = mode == 0 ? runtime::wrap_add(gain, wrap_mul(wrap_mul(gain, bonus), lv) / 256)
                       : runtime::wrap_add(gain, wrap_mul(wrap_mul(gain, bonus), lv));
      v += std::clamp(gain, -9999, 9999);
      // After a move that ends next to the target, the second move is estimated with its near
      // record.
      if (hit[kHitClosesIn] == 1) near = 0;
    }
  }
  m.active = 1;
  const std::int32_t a = PartyUnit::hit_check(&m, target, 256, 0, 0);

  const std::int32_t hp = s32(target, kStatsHpNow);
  std::int32_t t = 0;
  std::int32_t f = 4096;
  bool tail = false;
  if (mode == 0) {
    // Mode 0 wants to finish the target with a fifth to spare: HP 500 gives a goal of 600. The
    // other mode is content with a quarter of the HP. A plain attack above the goal wins at once,
    // saving MP.
    t = wrap_mul(hp, 6) / 5;
    if (t < a) return 2;
  } else {
    t = hp / 4;
    if (t < a) return 2;
    f = 1024;
    // About a quarter of the calls skip the comparison and go directly to the random choice at the
    // end.
    tail = draw15() > 23999;
  }
  if (!tail) {
    std::int32_t k0 = value[0];
    bool z = false;
    if (k0 < t) {
      if (k0 < 1) {
        k0 = 0;
        z = true;
      }
    } else if (t < 1 && k0 >= 0) {
      k0 = 0;
      z = true;
    }
    const std::int32_t k1 = value[1];
    // Below the goal the larger value wins; once both sets reach it the smaller does, to avoid
    // waste. With goal 600 and plain attack 80, values 400 and 900 choose set 1, while 700 and 900
    // choose set 0.
    if (k1 < t && k0 < k1) return a >= t ? 2 : (k1 < a ? 2 : 1);
    if (k1 >= t && (k0 < t || k1 < k0)) return a < t ? (k1 < a ? 2 : 1) : (a < k1 ? 2 : 1);
    if (a >= t && (a < k0 || k0 < t)) return 2;
    if (a < t && k0 < a) return 2;
    // Set 0 is refused here when its value was zero or negative; such a case falls through to the
    // random choice.
    if (!z) return 0;
  }
  // Mostly a plain attack; about one draw in eight for mode 0, or one in 32 otherwise, goes on to
  // a coin toss for each set with a positive value. Losing every toss gives -1.
  if (draw15() >= f) return 2;
  std::int32_t r = -1;
  if (value[0] > 0) r = (runtime::rng_next() & 0x4000) != 0 ? -1 : 0;
  if (value[1] > 0) return (runtime::rng_next() & 0x4000) == 0 ? 1 : r;
  return r;
}

// Tries in fixed order: healing, revival and cures of lasting conditions, spell 53, then timed
// conditions. Within each step the allies come in rank_allies order.
SpellChoice choose_heal_spell(PartyUnit& m, bool strict) {
  SpellChoice out{};
  if (m.busy_timer != 0 || m.claim_timer != 0) return out;
  const std::array<std::int32_t, 4> ranked = rank_allies(m);

  int needy = 0;
  Unit* neediest = nullptr;
  std::int32_t lowest = 10000;
  for (const std::int32_t i : ranked) {
    Unit* a = party_unit(i);
    if (unit_is_out(a)) continue;
    const std::int32_t hp = s32(a, kStatsHpNow);
    const std::int32_t max = s32(a, kStatsHpMax);
    // With a maximum of 300 an ally is needy at 150 HP or less when strict, otherwise at 200 or
    // less.
    if (strict ? hp > max / 2 : hp > wrap_mul(max, 2) / 3) continue;
    ++needy;
    // Compares plain HP, not the share of the maximum; equal values go to the ally ranked first.
    // HP of 10,000 or more never gets in, hence the null test below.
    if (hp < lowest) {
      lowest = hp;
      neediest = a;
    }
  }
  if (needy > 0 && neediest != nullptr) {
    const std::int32_t max = s32(neediest, kStatsHpMax);
    // The strength is set by one and a half times the neediest ally's maximum, not by the HP it
    // lacks. Two needy allies and a maximum of 1,600 give 2,400, so 51, 50, 48 and 47 are tried.
    const std::int32_t amount = runtime::wrap_add(max, max / 2);
    // The heals to try, strongest first (0 ends the row).
    std::array<std::int32_t, 5> tries{47};
    if (needy >= 2 && amount >= 2201) {
      tries =
          amount > 2800 ? std::array<std::int32_t, 5>{51, 50, 49, 48, 47} : std::array<std::int32_t, 5>{51, 50, 48, 47};
    } else if (needy >= 2 && amount >= 1201) {
      tries = {50, 48, 47};
    } else if (amount > 2800) {
      tries = {49, 48, 47};
    } else if (amount > 800) {
      tries = {48, 47};
    }
    for (const std::int32_t spell : tries) {
      if (spell == 0) break;
      // Spells 50 and 51 share one claim family and 47 to 49 another, so two members do not both
      // cast from the same family on one ally.
      if (try_claim(m, spell, spell >= 50 ? 50 : 47, neediest, out)) return out;
    }
  }
  for (const std::int32_t i : ranked) {
    Unit* a = party_unit(i);
    if (a == nullptr) continue;
    // A knocked-out member whose revival (52) cannot be cast or is claimed may still have its conditions of
    // bits 1 and 2 cured (54) while it has not left the fight.
    const std::uint8_t status = u8(a, kStatsStatus);
    if ((status & 0x01) != 0 && try_claim(m, 52, 52, a, out)) return out;
    if (a->removed == 0 && (status & 0x06) != 0 && try_claim(m, 54, 54, a, out)) return out;
  }
  for (const std::int32_t i : ranked) {
    Unit* a = party_unit(i);
    if (unit_is_out(a) || (u8(a, kStatsStatus) & 0x08) == 0) continue;
    if (try_claim(m, 53, 53, a, out)) return out;
  }
  for (const std::int32_t i : ranked) {
    Unit* a = party_unit(i);
    if (unit_is_out(a) || (a->timed_status & 0x2A7u) == 0 || claimed(63, a)) continue;
    if (has_affordable_spell(&m, 63)) {
      m.claim = 63;
      return {a, 63};
    }
    if (has_affordable_spell(&m, 54) && !claimed(54, a)) {
      // The fallback cast of 54 also claims family 63, because that is the claim the next healer
      // tests first before it skips this ally.
      m.claim = 63;
      return {a, 54};
    }
  }
  return out;
}

// Picks one random enemy and goes through the rules against it; the first spell that fits is
// returned. Many rules have a random gate, so an empty result is common and the same situation can
// give different answers.
SpellChoice choose_support_spell(PartyUnit& m) {
  SpellChoice out{};
  if (m.busy_timer != 0 || m.claim_timer != 0) return out;
  const std::array<std::int32_t, 4> ranked = rank_allies(m);
  // Drops the member's old claim, which would otherwise make claimed reject the same buff on the
  // same ally.
  m.claim = 0;
  Unit* e = nullptr;
  // The bounded number of draws keeps this from looping forever when no enemy is in action.
  for (int tries = 0; tries < 100 && e == nullptr; ++tries) {
    Unit* pick = enemy_unit(static_cast<int>(runtime::rng_below(8)));
    if (!unit_is_out(pick)) e = pick;
  }
  if (e == nullptr || e->stats == nullptr) return out;
  const auto* ee = dynamic_cast<const EnemyUnit*>(e);
  const bool no_evade = ee != nullptr && ee->no_evade != 0;
  const bool casts = ee != nullptr && ee->ai_odds[1] != 0;

  std::int32_t levels = 0;
  std::int32_t present = 0;
  for (int i = 0; i < 4; ++i) {
    const Unit* p = party_unit(i);
    if (p == nullptr) continue;
    levels += stat_s16(p, kStatsLevel);
    ++present;
  }
  // Averages over all filled slots, including members out of action; levels 10, 12 and 13 give 11.
  const std::int32_t party_level = levels / std::max(present, 1);
  const std::int32_t level = stat_s16(e, kStatsLevel);
  // Each spell tested against this byte has its own ceiling: at 70, spells 46 and 6 still pass
  // while 56, 34, 41 and 61 are ruled out.
  const std::int32_t resist = u8(e, 15);
  const std::uint32_t e_status = e->timed_status;

  // 1. Drain the MP of an enemy that has plenty while the member runs short.
  if ((runtime::rng_next() & 0x6000) == 0 && stat_s16(e, kStatsMp) >= 16 && stat_s16(&m, kStatsMp) < 40 &&
      resist < 96 && try_spell(m, 46, e, out)) {
    return out;
  }
  // 2. A stronger caster: guard the member itself, then silence or weaken the enemy.
  if (casts && level > party_level + 2) {
    if ((m.timed_status & 0x8000) == 0 && try_claim(m, 42, 42, &m, out)) return out;
    if (!no_evade) {
      if ((runtime::rng_next() & 0x7000) == 0 && (e_status & 0x6) == 0) {
        if (try_spell(m, 17, e, out)) return out;
      } else if (try_spell(m, 60, e, out)) {
        return out;
      }
    }
  }
  // 3. Buffs on the allies by what the enemy threatens.
  for (const std::int32_t i : ranked) {
    Unit* a = party_unit(i);
    if (unit_is_out(a)) continue;
    if (no_evade && level > party_level + 5) {
      if (draw15() < 20000 && (a->timed_status & 0x2000) == 0 && try_claim(m, 59, 59, a, out)) return out;
    }
    // Asks whether a hit would cost more than a sixth of the ally's maximum HP. With 600 HP the
    // limit is 100; enemy attack 250 against defence 80 leaves 250 - 120 = 130, so 58 is tried, or
    // 15 if one of its status bits is already set.
    if (s32(a, kStatsHpMax) / 6 < stat_s16(e, kStatsAttackNow) - stat_s16(a, kStatsDefenceNow) * 3 / 2) {
      if ((a->timed_status & 0x500) == 0) {
        if (try_claim(m, 58, 58, a, out)) return out;
      } else if (try_claim(m, 15, 15, a, out)) {
        return out;
      }
    }
    if (ai_class(a) > 8) continue;
    // The ally's hits are weak if they take less than a sixteenth of the enemy's maximum HP: for
    // 3,200 HP the limit is 200, and attack 300 against defence 100 leaves only 150.
    if (stat_s16(a, kStatsAttackNow) - stat_s16(e, kStatsDefenceNow) * 3 / 2 < s32(e, kStatsHpMax) / 16) {
      if ((a->timed_status & 0x1000) == 0 && try_claim(m, 57, 57, a, out)) return out;
      if ((runtime::rng_next() & 0x6000) == 0 && resist < 80 && (e_status & 0x1) == 0 && try_spell(m, 6, e, out)) {
        return out;
      }
    }
    if (e->speed >= a->speed - 1) {
      if ((a->timed_status & 0x800) == 0 && try_claim(m, 55, 55, a, out)) return out;
      if ((runtime::rng_next() & 0x6000) == 0 && resist < 64 && (e_status & 0x20) == 0 && try_spell(m, 56, e, out)) {
        return out;
      }
    }
    if (stat_s16(e, 58) - stat_s16(a, 64) > 128) {
      if ((a->timed_status & 0x4000) == 0 && try_claim(m, 62, 62, a, out)) return out;
      if ((runtime::rng_next() & 0x6000) == 0 && resist < 64 && (e_status & 0x200) == 0 && try_spell(m, 34, e, out)) {
        return out;
      }
    }
  }
  // 4. A strong enemy that can be dodged.
  if ((runtime::rng_next() & 0x7000) == 0 && !no_evade && level > party_level + 3 && resist < 64 &&
      try_spell(m, 41, e, out)) {
    return out;
  }
  // 5. Strip the enemy's own effects.
  if ((e_status & ~0x2A7u) == 0) return out;
  if ((runtime::rng_next() & 0x6000) == 0 && resist < 64 && try_spell(m, 61, e, out)) return out;
  return out;
}

// Returns the spell number less one, or -1 for none, so callers add 1 and get 0 for no choice. The
// threshold is the percentage of the target's current HP that a spell should reach.
std::int32_t choose_attack_spell(PartyUnit& m, Unit* target, std::int32_t threshold) {
  const std::uint32_t list = spell_list(&m);
  if (target == nullptr || m.busy_timer != 0 || list == 0) return -1;
  const std::int32_t length = std::min(image_u8(kSpellListLengths + ai_class(&m)), 64);
  if (length == 0) return -1;

  const std::int32_t mp = stat_s16(&m, kStatsMp);
  const std::int32_t hp = s32(target, kStatsHpNow);
  const std::int32_t max_hp = s32(target, kStatsHpMax);
  std::int32_t best = 0;
  std::int32_t index = -1;
  const std::int32_t limit = wrap_mul(hp, threshold) / 100;
  for (std::int32_t i = 1; i <= length; ++i) {
    const std::int32_t c = image_u8(list + static_cast<std::uint32_t>(i - 1));
    std::int32_t estimate = 0;
    // Positions past the record's end (long lists) read as not learned.
    if (record_s8(m, static_cast<std::size_t>(59 + i)) > 0 && c <= 46 && mp >= spell_mp_cost(&m, c - 1)) {
      const auto row = kSpellPower + static_cast<std::uint32_t>(c * 6);
      std::int32_t power = image_s16(row);
      if (power == -1 && u8(target, 14) < 64) power = 1000;
      if (power == -2 && u8(target, 14) < 96 && hp < max_hp / 4) power = 2000;
      if (power != 0) {
        power += wrap_mul(image_s16(row + 2), stat_s16(&m, kStatsSpellPowerNow)) / 256;
        power += wrap_mul(image_s16(row + 4), record_s16(m, static_cast<std::size_t>(138 + 2 * i))) / 256;
        const std::int32_t element = image_u8(kSpellElement + static_cast<std::uint32_t>(c));
        const std::int32_t affinity = u8(target, static_cast<std::size_t>(4 + element));
        const auto factor = static_cast<std::int8_t>(image_u8(kAffinityFactor + static_cast<std::uint32_t>(affinity)));
        estimate = wrap_mul(factor, power) / 2;
        if (target->untouchable != 0) estimate = 0;
        // A caster factor above 32 makes the estimate depend on every enemy in action: one with
        // affinity 4 to the element rules the spell out, even if it is not the target.
        if (image_s16(row + 2) > 32) {
          for (int k = 0; k < 8; ++k) {
            const Unit* e = enemy_unit(k);
            if (!unit_is_out(e) && u8(e, static_cast<std::size_t>(4 + element)) == 4) estimate = 0;
          }
        }
      }
    }
    if (estimate == 0) continue;
    // Below the limit a larger estimate wins; once reached, a smaller one does. With HP 1,000 and
    // threshold 50 the limit is 500: estimates 300, 900 and 600 in list order move the choice to
    // 300, 900 and then 600.
    if (best < limit ? estimate > best : estimate < best) {
      best = estimate;
      index = i;
    }
  }
  if (index < 0) return -1;
  return image_u8(list + static_cast<std::uint32_t>(index - 1)) - 1;
}

// Fighter routine: killer moves or plain attacks. Roughly one call in eleven passes the gate,
// which spaces out the member's decisions.
void ai_tactics_a(PartyUnit* member) {
  if (member == nullptr) return;
  PartyUnit& m = *member;
  std::int32_t setting = 0;
  if (!prologue(m, setting) || draw15() > 3072) return;
  Unit* target = nullptr;
  std::int32_t mode = 0;
  switch (setting) {
    case 0:
      target = keep_or_choose_target(m);
      break;
    case 1:
      target = protect_ally_target(m);
      if (target == nullptr) target = keep_or_choose_target(m);
      break;
    case 2:
      target = keep_or_choose_target(m);
      mode = 1;
      break;
    case 3:
      target = spread_target(m);
      mode = 1;
      break;
    case 4:
      keep_away(m);
      return;
    default:
      return;
  }
  // Mode 1, used by settings 2 and 3, aims at a quarter of the target's HP instead of finishing
  // it. A result of -1 matches neither branch below and leaves the present order standing.
  const std::int32_t set = choose_killer_set(m, target, mode);
  if (set == 0 || set == 1) {
    const int far = is_far_from(&m, target) ? 1 : 0;
    m.target = target;
    m.order = static_cast<std::uint8_t>(kOrderKiller0 + set);
    m.far_flag = static_cast<std::int16_t>(far);
    // The target searches put the base distance in place, so the killer move's own distance has to
    // be written after them.
    m.keep_distance = m.move_distances[static_cast<std::size_t>(set)][static_cast<std::size_t>(far)];
    m.alt_toggle = 0;
  } else if (set == 2) {
    order_attack(m, target);
  }
}

// Healer routine, passing its gate in about one call of eight. Setting 2 heals only at half HP or
// less, setting 1 adds support and a rare attack spell, and setting 4 fights with plain attacks.
void ai_tactics_b(PartyUnit* member) {
  if (member == nullptr) return;
  PartyUnit& m = *member;
  std::int32_t setting = 0;
  if (!prologue(m, setting) || draw15() > 4096) return;
  SpellChoice choice{};
  switch (setting) {
    case 2:
      choice = choose_heal_spell(m, true);
      break;
    case 0:
      choice = choose_heal_spell(m, false);
      break;
    case 1:
      choice = choose_heal_spell(m, false);
      if (choice.spell == 0) choice = choose_support_spell(m);
      if (choice.spell == 0 && (runtime::rng_next() & 0x7C00) == 0) {
        Unit* target = keep_or_choose_target(m);
        // Adding 1 turns the chooser's -1 into 0, so a failed search for a spell counts as no
        // choice below.
        if (target != nullptr) choice = {target, choose_attack_spell(m, target, 100) + 1};
      }
      break;
    case 4:
      if (Unit* target = keep_or_choose_target(m); target != nullptr) order_attack(m, target);
      return;
    default:
      break;
  }
  if (choice.spell != 0) {
    order_spell(m, choice.target, choice.spell);
  } else if (m.order == kOrderNone) {
    keep_away(m);
  }
}

// Caster routine: attack spells first, with heals and support now and then. Settings 0, 1 and 2
// differ in how often they attack and in the share of the target's HP a spell should take.
void ai_tactics_c(PartyUnit* member) {
  if (member == nullptr) return;
  PartyUnit& m = *member;
  std::int32_t setting = 0;
  if (!prologue(m, setting)) return;
  std::int32_t occupied = 0;
  std::int32_t out = 0;
  for (int i = 0; i < 8; ++i) {
    const Unit* e = enemy_unit(i);
    if (e == nullptr) continue;
    ++occupied;
    if (unit_is_out(e)) ++out;
  }
  const std::int32_t gate = draw15();
  // The more enemies are out, the less often the member acts: with one of four out the limit is
  // 3,072 instead of 4,096. Testing occupied first avoids a division by zero.
  if (occupied > 0 && (occupied - out) * 4096 / occupied < gate) return;

  if (setting == 4) {
    if (Unit* target = keep_or_choose_target(m); target != nullptr) order_attack(m, target);
    return;
  }
  if (setting == 3) {
    keep_away(m);
    return;
  }
  if (setting > 2) return;
  // Class 12 looks for a heal or support spell every time, other classes in about one call of 32.
  if ((runtime::rng_next() & 0x7C00) == 0 || ai_class(&m) == 12) {
    SpellChoice choice = choose_heal_spell(m, true);
    if (choice.spell == 0) choice = choose_support_spell(m);
    if (choice.spell != 0) {
      order_spell(m, choice.target, choice.spell);
      return;
    }
  }
  Unit* target = nullptr;
  std::int32_t threshold = 0;
  if (setting == 2) {
    if (draw15() > 3072) {
      keep_away(m);
      return;
    }
    target = spread_target(m);
    threshold = 50;
  } else if (setting == 0) {
    if (draw15() > 4096) {
      keep_away(m);
      return;
    }
    target = keep_or_choose_target(m);
    threshold = 100;
  } else {
    // The sparing setting: about one call in 21 attacks, and with threshold 15 a weak spell is
    // enough. The remaining calls heal or keep away.
    if (draw15() > 1536) {
      const SpellChoice heal = choose_heal_spell(m, true);
      if (heal.spell != 0) {
        order_spell(m, heal.target, heal.spell);
      } else {
        keep_away(m);
      }
      return;
    }
    target = keep_or_choose_target(m);
    threshold = 15;
  }
  // A null target is allowed and gives -1, which leads to keeping away when no order stands.
  const std::int32_t spell = choose_attack_spell(m, target, threshold);
  if (spell != -1) {
    order_spell(m, target, spell + 1);
  } else if (m.order == kOrderNone) {
    keep_away(m);
  }
}

}  // namespace kv::game::battle
