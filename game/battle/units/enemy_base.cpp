/*
 * Runs an enemy's frame and holds the helpers that enemy kinds share. common_update passes a
 * ladder of gates (voice line, pending hits, knock-out, statuses, holds), and a gate that claims
 * the frame returns before state selects walking, an attack, a cast or idling. While idle, think
 * rolls for a target, spell, counter or stroll and sets up a walk; on arrival begin_action turns
 * action into an attack or cast state. A finished attack clears action and calls begin_action
 * again, which leads back to idle. The later functions handle contact blows, animation tables,
 * afterimages and effect shots.
 */
#include "game/battle/units/enemy_base.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "game/battle/core/battle_flow.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/unit_draw.h"
#include "game/battle/enemies/enemy_contract.h"
#include "game/battle/enemies/enemy_split.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/party_helpers.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "psyq/gte_library.h"
#include "runtime/base/fault_hook.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

// Facing x of a unit that looks to +x (plus 100.0).
constexpr std::int32_t kFacingRight = 409600;
// Game header bytes read by the enemies.
constexpr std::size_t kHeaderDefeats = 28;       // i32 enemies defeated
constexpr std::size_t kHeaderMatchedMode = 386;  // 1: enemies are matched to the party every frame
constexpr std::size_t kHeaderGatherMode = 385;   // 2: enemies walk to the gathering point
constexpr std::size_t kHeaderBytes = 672;
// The gathering point of header byte 385 (1600.0, 300.0).
constexpr std::int32_t kGatherX = 0x640000;
constexpr std::int32_t kGatherZ = 0x12C000;
// Nearest-party search limit (40,000.0).
constexpr std::int32_t kEnemyNearestLimit = 163840000;

psyq::LongVector position(const BObj& o) { return {o.x, o.y, o.z}; }

// Gives 0 without a header or past its 672 bytes, so the mode comparisons for 1 and 2 simply fail.
std::uint8_t header_u8_checked(std::size_t off) {
  const std::uint8_t* h = battle_globals().game_header;
  return (h == nullptr || off >= kHeaderBytes) ? 0 : h[off];
}

std::uint16_t stats_u16_or_zero(const UnitStats* s, std::size_t off) {
  return s == nullptr ? 0 : static_cast<std::uint16_t>(s->s16(off));
}

// Header byte 386 = 1: the enemy's stats follow the strongest party values every frame.
void match_to_party(EnemyUnit& e) {
  if (e.stats == nullptr) return;
  std::int32_t best_hp = 0;
  std::int32_t s46 = 0, s52 = 0, s58 = 0, s64 = 0;
  for (Unit* u : battle_globals().party_units) {
    // Only members in action count, so the enemy's values drop when the strongest member is
    // knocked out.
    if (!in_action(u) || u->stats == nullptr) continue;
    best_hp = std::max(best_hp, u->stats->s32(24));
    s46 = std::max<std::int32_t>(s46, stats_u16_or_zero(u->stats, 46));
    s52 = std::max<std::int32_t>(s52, stats_u16_or_zero(u->stats, 52));
    s58 = std::max<std::int32_t>(s58, stats_u16_or_zero(u->stats, 58));
    s64 = std::max<std::int32_t>(s64, stats_u16_or_zero(u->stats, 64));
  }
  UnitStats& s = *e.stats;
  const auto set16 = [&s](std::size_t off, std::int32_t v) { s.set_s16(off, static_cast<std::int16_t>(v)); };
  // A best value of 100 gives 192. Each pair of neighbouring fields receives the same number, so
  // neither keeps an older value.
  set16(50, 2 * s46 - 8);
  set16(52, 2 * s46 - 8);
  s.set_s32(28, s.s32(24));
  set16(62, s64 + 256);
  set16(64, s64 + 256);
  set16(56, s58 + 224);
  set16(58, s58 + 224);
  // With the word at offset 12 this fills the ten resistance bytes, one per element, that
  // compute_damage uses as table indices.
  for (std::size_t i = 4; i < 12; ++i) s.set_u8(i, 4);
  set16(12, 0x0404);
  // A quarter of the best HP plus twice the best value at 52: 400 and 50 give 200.
  set16(44, best_hp / 4 + 2 * s52);
  set16(46, best_hp / 4 + 2 * s52);
  // Both resistance bytes at 255 cancel even a chance of 255 in evade_roll_direct, so its status
  // and instant knock-out rolls fail against this enemy.
  s.set_u8(14, 255);
  s.set_u8(15, 255);
}

// Two monster types show another look of their kind's sprite data: every frame the animation table in use
// becomes the kind's own table from entry 17 (type 148) or entry 48 (type 207) on.
void keep_form_table(EnemyUnit& e) {
  if (e.stats == nullptr || e.sprite_set == nullptr || e.own_sprite_data[0] == nullptr) return;
  const int type = static_cast<std::uint16_t>(e.stats->s16(kStatsType));
  std::size_t entries = 0;
  if (type == 148) {
    entries = 17;
  } else if (type == 207) {
    entries = 48;
  } else {
    return;
  }
  // The entries are counted from the kind's own table and not from the one in use, so repeating
  // this every frame does not move the table further.
  if (!use_animation_table_from(e, entries)) {
    runtime::warn_once("battle-enemy-form-table-" + std::to_string(type),
                       "battle: the animation table of monster type " + std::to_string(type) +
                           " lies past its sprite data; its look stays");
  }
}

int enemies_in_action() {
  int n = 0;
  for (const Unit* u : battle_globals().enemy_units) {
    if (in_action(u)) ++n;
  }
  return n;
}

}  // namespace

// ---- Slots ----

std::int32_t EnemyUnit::apply_hit_reaction() { return apply_hit_reaction_direct(); }

// As in Unit::evade_roll_direct, false means that the effect does not take hold. This return comes
// before a random number is drawn.
bool EnemyUnit::evade_roll(std::int32_t kind, std::int32_t chance) {
  // Physical attacks (kind 0) are never evaded by an enemy whose placement says so.
  if (kind == 0 && no_evade != 0) return false;
  return Unit::evade_roll(kind, chance);
}

void EnemyUnit::common_update() {
  BattleGlobals& g = battle_globals();
  enemy_common_update(this);
  split_keep_cache_marks(*this);
  // A freeze stops everything below, drawing included; the two calls above still run.
  if (g.unit_freeze != 0) return;

  if (pending_voice != 0 && g.state != kStateSetup) {
    // The count holds the opening until the sets of the encounter have played; an enemy with an opening voice
    // in an encounter that counts none (a debug start, a changed roster) must not wrap it to 255, which would
    // hold the battle in its opening for good.
    if (g.voice_sets_left > 0) g.voice_sets_left = static_cast<std::uint8_t>(g.voice_sets_left - 1);
    g.voice_gate = 8;
    // Picks one of voice_choices consecutive entries starting at pending_voice.
    const std::int32_t entry = pending_voice + static_cast<std::int32_t>(runtime::rng_below(voice_choices));
    const std::int32_t handle = voice_stream_request(entry, nullptr, 0);
    pending_voice = 0;
    // A line that cannot be streamed leaves no handle.
    voice_handle = handle == -1 ? 0u : static_cast<std::uint32_t>(handle);
  }
  keep_form_table(*this);

  // Until the fight has begun the enemy only shows its standing animation; pending hits are not
  // processed.
  if (g.state <= kStateOpening) {
    anim = 0;
    draw();
    return;
  }
  // While its line plays the enemy neither acts nor reacts, and untouchable is renewed each frame.
  // The frame in which the sound is found finished still ends here.
  if (voice_handle != 0) {
    untouchable = 8;
    if (!battle_se_active(static_cast<std::int32_t>(voice_handle))) voice_handle = 0;
    anim = 0;
    draw();
    return;
  }
  if (header_u8_checked(kHeaderMatchedMode) == 1) match_to_party(*this);

  if (pending_state != 0 || pending_knockback != 0) {
    // Must come before apply_hit_reaction, whose pending-state branch does not cancel the spell
    // request itself.
    cancel_spell_request();
    if (pending_state != 0) {
      if (g.game_header != nullptr) {
        std::uint8_t* d = g.game_header + kHeaderDefeats;
        // The counter is assembled and stored byte by byte, low byte first, independent of
        // alignment and host byte order.
        const std::uint32_t n = (d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<std::uint32_t>(d[3]) << 24)) + 1u;
        for (int i = 0; i < 4; ++i) d[i] = static_cast<std::uint8_t>(n >> (8 * i));
      }
      // This enemy's knocked-out bit is not set yet, as apply_hit_reaction does that below, so the
      // limit is 1 and not 0. During a spell cast the victory is not started from here.
      if (g.state == kStateFight && enemies_in_action() <= 1 && (g.flags & kFlagSpellCast) == 0) {
        battle_begin_victory(last_attacker);
      }
      if (pending_state == 2) {
        // Request 2 removes the enemy at once, without a flight or fade.
        removed = 1;
        g.enemies_present = static_cast<std::uint8_t>(g.enemies_present - 1);
        apply_hit_reaction();
        return;
      }
    } else if (pending_knockback == 1) {
      // Tells the enemy kind that its action was interrupted. A guard slide (2) or a bump (3) does
      // not call it.
      on_begin_action(0);
    }
  }
  apply_hit_reaction();

  if (state == kEnemyKnockedOut) {
    knockout_step();
    draw();
    return;
  }
  if (state == kEnemyFade) {
    death_fade();
    return;
  }
  status_step();
  // A non-zero result means that the enemy kind has handled the frame itself.
  if (frame_hook() != 0) return;

  const std::uint8_t status = stats != nullptr ? stats->u8(kStatsStatus) : 0;
  // The two knock-back states. The countdown renewed here allows the counter-attack in think for
  // the next six decisions after the reaction.
  if (state == 3 || state == 4) {
    counter_countdown = 6;
    hit_stop = 0;  // the animation hold: a guarded attack no longer holds the reaction
    anim = 2;
    hit_reaction();
    return;
  }
  // Status 0x40 shows the hit animation and blocks all action, including the count-down of
  // cooldown.
  if ((status & 0x40) != 0) {
    loop_limit = 0;
    anim = 2;
    draw();
    return;
  }
  // A hold runs down here and again at the end of the enemy's frame (EnemyUnit::update, unless paused): the
  // holds that casts, hits and members' moves set are sized for the two steps.
  if ((status & 0xE6) != 0 || (timed_status & 0x48) != 0 || cooldown > 0) {
    cooldown = static_cast<std::int16_t>(std::max(0, cooldown - g.ticks));
    draw(AnimHold{1});
    return;
  }

  // States 9 to 13 are actions 1 to 5, as begin_action stores 8 + action.
  switch (state) {
    case kEnemyWalk:
      walk();
      return;
    case kEnemySlide:
      if (!battle_paused()) {
        move_by(velocity);
        jump_countdown = runtime::wrap_sub(jump_countdown, g.ticks);
      }
      if (jump_countdown < 1) {
        // Snaps to the exact destination, since the per-frame steps need not add up to it.
        x = destination[0];
        y = destination[1];
        z = destination[2];
        begin_action();
      } else {
        anim = 1;
        draw();
      }
      return;
    case 9:
      attack();
      return;
    case 10:
      attack_2();
      return;
    case 11:
      attack_3();
      return;
    case 12:
      attack_4();
      return;
    case 13:
      attack_5();
      return;
    case kEnemyCharge:
      enemy_charge_step(this);
      return;
    case kEnemyCast:
      cast_wait();
      return;
    default:
      break;
  }

  // The idle logic (states 0, 7, 8 and above 15); only a true idle state drops its spell-data requests.
  if (state == kEnemyIdle) spell_cache_cancel_owner(this);
  // An order is a one-frame request: 1 attacks the current target, 4 starts a spell. It is cleared
  // below whatever its value, so it must be set again to repeat.
  if (order == 1) {
    state = kEnemyWalk;
    action = 1;
    approach_target();
  } else if (order == 4) {
    begin_spell_charge();
    camera_follow = 0;
  }
  order = 0;
  anim = 0;
  if (state == kEnemyIdle) {
    // A move of zero length tests whether the enemy already overlaps something where it stands.
    Unit* other = test_move({0, 0, 0}, kMoveAll);
    if (other != nullptr) {
      blocked_ticks = static_cast<std::int16_t>(blocked_ticks + g.ticks);
      // An overlap is tolerated for 29 ticks; from 30 on the enemy steps aside and thinks again.
      if (blocked_ticks > 29) {
        velocity[1] = 0;
        velocity[2] = 0;
        if (sidestep(other) != 0) {
          // A slide, not a hop: no vertical speed and the step spread over 18 ticks.
          velocity[1] = 0;
          velocity[0] /= 18;
          velocity[2] /= 18;
        }
        blocked_by_unit = 1;
        if (!battle_paused()) think();
      } else if (blocked_by_unit != 0 && !battle_paused()) {
        think();
      }
    } else {
      blocked_by_unit = 0;
      blocked_ticks = 0;
      if (!battle_paused()) think();
    }
  }
  draw();
}

void EnemyUnit::think() {
  BattleGlobals& g = battle_globals();
  keep_distance = base_keep_distance;
  // No decisions are made in the air or outside the fight state; keep_distance has been reset by
  // then.
  if (ground_state == 1 || g.state != kStateFight) return;

  if ((timed_status & 0x80u) != 0) {
    wander();
    // The mask covers six bits, so each pass ends this status with a chance of 1 in 64. Until then
    // the enemy only wanders.
    if ((runtime::rng_next() & 0x7E00u) == 0) timed_status &= ~0x80u;
    return;
  }

  if (header_u8_checked(kHeaderGatherMode) == 2) {
    // A hovering enemy keeps its height; the others aim at the floor under the gathering point.
    const std::int32_t py = hovering != 0 ? y : stage_floor_under(runtime::Fx12{kGatherX}, runtime::Fx12{kGatherZ}).raw;
    for (int i = 0; i < 10; ++i) {
      const std::array<std::int32_t, 3> step = {runtime::wrap_sub(kGatherX, x), runtime::wrap_sub(py, y),
                                                runtime::wrap_sub(kGatherZ, z)};
      if (test_move(step, kMoveAll) == nullptr) {
        destination = {kGatherX, py, kGatherZ, 0};
        state = kEnemyWalk;
        // Action 0 makes the enemy go idle on arrival instead of attacking.
        action = 0;
        fixed_destination = 1;
        approach_target();
        return;
      }
    }
  }

  // Spaces the decisions: ticks add up until the counter passes 7, and only then are the odds
  // drawn.
  if (think_counter <= 7) {
    think_counter = static_cast<std::uint8_t>(think_counter + g.ticks);
    return;
  }
  think_counter = 0;
  for (int branch = 0; branch < 5; ++branch) {
    // Each branch has its own draw out of 1024, and the first success ends the loop. Earlier
    // branches therefore take precedence: with odds of 512 for the first two, the second is chosen
    // in only 25 % of the decisions.
    if (runtime::rng_below(1024) >= ai_odds[static_cast<std::size_t>(branch)]) continue;
    if (branch == kOddsTarget) {
      choose_target();
    } else if (branch == kOddsSpell) {
      // A second draw lets about 63 % of the chosen spell decisions through. The others pass
      // without an action.
      if ((runtime::rng_next() & 0x7FFFu) > 12000) choose_spell();
    } else if (branch == kOddsCounter) {
      // Without a recent hit there is nothing to answer, and the decision ends without trying the
      // later branches.
      if (counter_countdown == 0) {
        think_counter = static_cast<std::uint8_t>(think_counter + g.ticks);
        return;
      }
      counter_countdown = 0;
      state = kEnemyWalk;
      action = 1;
      // The counter goes to the last attacker as a normal attack walk. Clearing the link and the
      // countdown allows one counter per hit.
      target = last_attacker;
      last_attacker = nullptr;
      approach_target();
    } else if (branch == kOddsSight) {
      target_in_sight();
    } else {
      wander();
    }
    break;
  }
  // Falls by one per decision, not per tick, so the 6 set by a hit lasts for six decisions.
  if (counter_countdown != 0) --counter_countdown;
  think_counter = static_cast<std::uint8_t>(think_counter + g.ticks);
}

void EnemyUnit::begin_action() {
  if constexpr (runtime::kFaultsBuilt) {
    if (runtime::fault_on(runtime::Fault::kEnemyNeverActs)) action = 0;
  }
  if (target != nullptr) facing = {x < target->x ? kFacingRight : -kFacingRight, 0, 0};
  // Actions 1 to 5 become states 9 to 13, 6 becomes the cast, and any other value leads to idle.
  if (action >= 1 && action <= 5) {
    state = static_cast<std::uint8_t>(8 + action);
    on_begin_action(action);
    draw();
    reset_animation();
    // One pass of the animation, after which draw reports -1 and play_action_to_end finishes the
    // action.
    loop_limit = 1;
    depth_bias = 1;
    state_timer = 0;
    action_counter_b = 0;
  } else if (action == 6) {
    // Message numbers follow the spell number: spell 1 shows message 1000.
    show_battle_message(999 + spell);
    state = kEnemyCast;
    state_timer = 0;
    action_counter_d = 0;
    draw();
    reset_animation();
  } else {
    cancel_spell_request();
    end_attached_effects(this);
    state = kEnemyIdle;
    reset_animation();
    anim = 0;
    draw();
  }
}

// Returns 0 without a blow, 1 for a blow that did no damage and 2 for one that did. The animation
// is drawn first, so its end takes precedence over a contact in the same frame.
std::int32_t EnemyUnit::play_action_to_end() {
  if (draw(hit_stop) == -1) {
    action = 0;
    begin_action();
    return 0;
  }
  if (battle_paused()) return 0;
  std::array<Unit*, 8> targets{};
  std::array<Vec4, 8> points{};
  const std::int32_t n = overlap_units(targets.data(), points.data(), 1);
  // hit_landed limits the attack to one blow although the shapes may overlap for many frames;
  // apply_damage sets it on a guard as well.
  if (n <= 0 || hit_landed != 0) return 0;
  // Power 256 is a factor of 1 in compute_damage.
  return 1 + (apply_damage(this, n, targets.data(), points.data(), 256, kPushAwayFromAttacker, 0) ? 1 : 0);
}

void EnemyUnit::attack() {
  anim = 4;
  loop_limit = 1;
  play_action_to_end();
}

// This and the following attacks differ only in their animation, 5 to 8. They rely on the loop
// limit of 1 set by begin_action.
void EnemyUnit::attack_2() {
  anim = 5;
  play_action_to_end();
}

void EnemyUnit::attack_3() {
  anim = 6;
  play_action_to_end();
}

void EnemyUnit::attack_4() {
  anim = 7;
  play_action_to_end();
}

void EnemyUnit::attack_5() {
  anim = 8;
  play_action_to_end();
}

void EnemyUnit::walk() {
  if (ground_state == 1 && hovering == 0) {
    draw();
    return;
  }
  launched = 0;
  if (battle_paused()) {
    anim = 1;
    draw();
    return;
  }
  // 0 means still on the way. On 2 the walk ends without its action, which is why action is
  // cleared before begin_action.
  const std::int32_t r = walk_to_target(1);
  if (r == 0) {
    anim = 1;
    draw();
    return;
  }
  // Arrived (1, or 3 next to the target) with an action: the action starts.
  if (r != 2 && action != 0) {
    begin_action();
    return;
  }
  if (r == 2) action = 0;
  begin_action();
  // The spell odds count out of 256 here but out of 1024 in think: a value of 64 is 25 % after a
  // walk and about 6 % there, before the second draw.
  if (ai_odds[kOddsSpell] != 0 && runtime::rng_below(256) < ai_odds[kOddsSpell]) choose_spell();
}

void EnemyUnit::hit_reaction() {
  // common_update has set anim to 2, so a landed blow (state 3) shows 2 and a guard slide (state
  // 4) shows 3.
  anim = static_cast<std::uint16_t>(anim + state - 3);
  if (!battle_paused() && knockback_step()) state = kEnemyIdle;
  draw();
}

void EnemyUnit::death_fade() {
  BattleGlobals& g = battle_globals();
  draw(AnimHold{1});
  // The fade stands still while a flag other than the spell cast is set.
  if ((g.flags & ~kFlagSpellCast) != 0) return;
  blend = 2;
  tint_kind = 1;
  // The fade counts in action counter A, so the trace's counters show it running.
  const std::int32_t t = state_timer;
  const auto level = [](std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  // The first two components reach 0 after 96 ticks, the third only after 192: at tick 48 they are
  // 48, 48 and 72. The clamp must come before the cast, or a negative level would wrap to a bright
  // one.
  tint = {level(t > 96 ? 0 : 96 - t), level(t > 96 ? 0 : 96 - t), level(96 - t / 2)};
  state_timer = runtime::wrap_add(t, g.ticks);
  if (state_timer > 192 || (g.state > kStateFight && g.end_timer <= 7)) {
    removed = 1;
    g.enemies_present = static_cast<std::uint8_t>(g.enemies_present - 1);
  }
  // The enemy grows wider and flatter by a fixed amount per frame, independent of the tick count.
  scale_x = runtime::wrap_add(scale_x, 48);
  scale_y = runtime::wrap_sub(scale_y, 24);
}

void EnemyUnit::choose_target() {
  BattleGlobals& g = battle_globals();
  Vec4 point{};
  // The order of preference is a forced target, a member that draws attacks, then the nearest. For
  // the first two, a failed next_move_point ends the choice without trying anyone else.
  if (g.forced_target != nullptr) {
    target = g.forced_target;
    if (!next_move_point(point)) return;
  } else if (Unit* flagged = party_target_flagged(); flagged != nullptr) {
    target = flagged;
    if (!next_move_point(point)) return;
  } else {
    fixed_destination = 0;
    std::int32_t i = nearest_party_unit();
    if (i == -1) return;
    bool found = false;
    // The nearest member is tried first and then up to three random slots, which may repeat.
    // nearest_party_unit can return a member with flag 0x04 when no other is left, but this loop
    // still refuses it.
    for (int attempt = 0; attempt < 4 && !found; ++attempt) {
      Unit* u = g.party_units[static_cast<std::size_t>(i & 3)];
      target = u;
      if (in_action(u) && !u->flag_test(3, 0x04) && next_move_point(point)) {
        found = true;
      } else {
        i = static_cast<std::int32_t>(runtime::rng_below(4));
      }
    }
    if (!found) return;
  }
  start_approach();
}

void EnemyUnit::approach_target() {
  // Without a usable approach the enemy drops its action and returns to idle, where think can
  // choose again.
  if (approach(target, 0)) {
    head_for_destination();
  } else {
    state = kEnemyIdle;
    action = 0;
  }
}

// ---- Target search ----

std::int32_t EnemyUnit::nearest_party_unit() {
  const auto& g = battle_globals();
  const psyq::LongVector me = position(*this);
  // The first pass skips members with flag 0x04; the second accepts them, so -1 means that nobody
  // in action is within the limit. On equal distances the lower slot wins.
  for (int pass = 0; pass < 2; ++pass) {
    std::int32_t best = -1;
    std::int32_t best_distance = kEnemyNearestLimit;
    for (std::size_t i = 0; i < 4; ++i) {
      Unit* u = g.party_units[i];
      if (!in_action(u)) continue;
      if (pass == 0 && u->flag_test(3, 0x04)) continue;
      const std::int32_t d = point_distance(me, position(*u)).raw;
      if (d < best_distance) {
        best = static_cast<std::int32_t>(i);
        best_distance = d;
      }
    }
    if (best != -1) return best;
  }
  return -1;
}

Unit* EnemyUnit::random_party_target() {
  const auto& g = battle_globals();
  // The bounded number of draws prevents an endless loop when no member qualifies. The nearest
  // member is the fallback, and its -1 masked with 3 selects slot 3.
  for (int i = 0; i < 200; ++i) {
    Unit* u = g.party_units[runtime::rng_below(4)];
    if (in_action(u) && !u->flag_test(3, 0x04)) return u;
  }
  return g.party_units[static_cast<std::size_t>(nearest_party_unit() & 3)];
}

void EnemyUnit::target_in_sight() {
  const auto& g = battle_globals();
  // Computed in 64 bits because a range of 524,288 units or more would overflow 32 bits once
  // multiplied by 4096.
  const std::int64_t range = std::int64_t{sight_range} * 4096;
  for (Unit* u : g.party_units) {
    // A member in range only triggers the choice; choose_target applies its own preferences and
    // may pick someone else.
    if (in_action(u) && point_distance(position(*this), position(*u)).raw < range) choose_target();
  }
}

Unit* party_target_flagged() {
  const auto& g = battle_globals();
  if (g.forced_target != nullptr) return g.forced_target;
  for (Unit* u : g.party_units) {
    if (in_action(u) && u->flag_test(3, 0x800)) return u;
  }
  return nullptr;
}

// Returns 0 on success and 1 after ten failures. The points come from a square around the unit,
// not a circle. destination is overwritten by each attempt, so after a failure it holds a rejected
// point.
std::int32_t Unit::random_point_near(runtime::Whole radius, runtime::Fx12 minimum) {
  const std::int32_t r = runtime::from_whole(radius).raw;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::int32_t dx = random_between(-r, r);
    const std::int32_t dz = random_between(-r, r);
    const std::int32_t px = runtime::wrap_add(x, dx);
    const std::int32_t pz = runtime::wrap_add(z, dz);
    const std::int32_t py = hovering != 0 ? y : stage_floor_under(runtime::Fx12{px}, runtime::Fx12{pz}).raw;
    destination = {px, py, pz, 0};
    if (point_distance(position(*this), {px, py, pz}) < minimum) continue;
    if (test_move({dx, runtime::wrap_sub(py, y), dz}, kMoveAll) == nullptr) return 0;
  }
  return 1;
}

void Unit::start_approach() {
  state = 1;
  action = 1;
  // approach_target exists only for enemies; another unit keeps the walking state and action set
  // here.
  if (auto* e = dynamic_cast<EnemyUnit*>(this); e != nullptr) e->approach_target();
}

void Unit::wander() {
  // Looks up to 512 units away on each axis, with no minimum distance. If no free point is found,
  // the unit's state stays as it was.
  if (random_point_near(runtime::Whole{512}, runtime::Fx12{0}) != 0) return;
  state = 1;
  action = 0;
  fixed_destination = 1;
  if (auto* e = dynamic_cast<EnemyUnit*>(this); e != nullptr) e->approach_target();
}

// ---- Helpers the enemy kinds share ----

void play_roster_record(const EnemyUnit& unit, int entry) {
  const std::span<const std::uint8_t> record = enemy_roster_record(entry);
  if (!record.empty()) play_battle_se(0, record, &unit, 1);
}

void play_action_roster_record(const EnemyUnit& unit, std::int32_t kind, std::span<const int> entry_by_kind) {
  if (kind < 0 || static_cast<std::size_t>(kind) >= entry_by_kind.size()) return;
  const int entry = entry_by_kind[static_cast<std::size_t>(kind)];
  // A negative entry marks an action without a sound; kinds outside the table are ignored as well.
  if (entry >= 0) play_roster_record(unit, entry);
}

void enemy_start_action(Unit& unit, std::uint8_t kind) {
  unit.action = kind;
  unit.begin_action();
}

void enemy_go_idle(Unit& unit) { enemy_start_action(unit, 0); }

void hold_action_sound(EnemyUnit& unit) {
  // Action counter C is used as a sound handle here, the one that enemy_shot_stream stores.
  battle_se_fade(unit.action_counter_c, 60, 8);
  if (battle_paused()) battle_se_set_value(unit.action_counter_c, 6);
}

// Returns false once the action has ended and the unit is idle again; a caller should then leave
// the action alone. A pause returns true without advancing the counters.
bool enemy_shot_stream(EnemyUnit& unit, std::int32_t first_frame, std::int32_t ticks, void (*fire)(EnemyUnit&)) {
  if (battle_paused()) return true;
  if (signed_frame(unit) >= first_frame) {
    // The handle doubles as the started mark: as long as it is 0, the sound is requested.
    if (unit.action_counter_c == 0) unit.action_counter_c = play_battle_se(45, &unit);
    unit.action_counter_b = runtime::wrap_add(unit.action_counter_b, battle_ticks());
    // Fires one shot per 2 ticks and carries the remainder: a frame of 3 ticks fires once and
    // leaves 1 for the next.
    while (unit.action_counter_b > 1) {
      unit.action_counter_b -= 2;
      fire(unit);
    }
  }
  unit.state_timer = runtime::wrap_add(unit.state_timer, battle_ticks());
  if (unit.state_timer > ticks) {
    enemy_go_idle(unit);
    return false;
  }
  return true;
}

ContactBlow enemy_contact_blow(EnemyUnit& unit) {
  ContactBlow blow;
  const std::int32_t n = unit.overlap_units(blow.hits.data(), blow.points.data(), 1);
  // The count stays 0 without contact and also after the attack has already struck, so a caller
  // sees each blow once.
  if (n <= 0 || unit.hit_landed != 0) return blow;
  blow.count = n;
  blow.landed = apply_damage(&unit, n, blow.hits.data(), blow.points.data(), 256, kPushAwayFromAttacker, 0);
  return blow;
}

bool enemy_contact_test(EnemyUnit& unit) { return enemy_contact_blow(unit).count > 0; }

std::span<const std::uint8_t> base_animation_table(const Unit& unit) {
  if (unit.sprite_set == nullptr) return {};
  const std::span<const std::uint8_t> cur = unit.sprite_set->animations;
  const std::uint8_t* base = unit.own_sprite_data[0];
  if (base == nullptr || cur.data() == nullptr) return cur;
  // The addresses are compared as integers because the two pointers may belong to different
  // buffers, where pointer arithmetic is not defined.
  const auto b = reinterpret_cast<std::uintptr_t>(base);
  const auto c = reinterpret_cast<std::uintptr_t>(cur.data());
  if (b > c || c - b > kAnimTableReach) return cur;
  // Extends from the own base to the end of the table in use: if that starts 68 bytes in and has
  // 400 bytes, the result is 468 bytes.
  const std::size_t reach = static_cast<std::size_t>(c - b) + cur.size();
  // A base in a kept kind block reaches only as far as that block: a table in use from another buffer that
  // merely lies close after it gives the table in use alone.
  if (const std::span<const std::uint8_t> kept = enemy_kept_bytes_from(base); !kept.empty() && reach > kept.size())
    return cur;
  return {base, reach};
}

bool use_animation_table_from(Unit& unit, std::size_t entries) {
  if (unit.sprite_set == nullptr) return false;
  const std::span<const std::uint8_t> base = base_animation_table(unit);
  // An entry is 4 bytes, so entry 17 starts at byte 68.
  const std::size_t off = entries * 4;
  // Only the unit's own table moves (a table that is not its own has no entries to count from).
  if (base.data() == nullptr || (unit.own_sprite_data[0] != nullptr && base.data() != unit.own_sprite_data[0]) ||
      off >= base.size()) {
    return false;
  }
  // Only the view is changed; no bytes are copied, so the sprite data must stay alive while the
  // table is used.
  unit.sprite_set->animations = base.subspan(off);
  return true;
}

void start_unit_afterimage(Unit& unit, BObj* source, std::int32_t count, std::uint32_t colour) {
  unit.afterimage = afterimage_spawn(source, count, colour, 1);
  // Gives the afterimage the address of the unit's own pointer, so the unit must not move or
  // vanish while that link is set.
  if (unit.afterimage != nullptr) unit.afterimage->back_ref = &unit.afterimage;
}

void keep_unit_afterimage(Unit& unit, std::int32_t count, std::uint32_t colour) {
  if (unit.afterimage == nullptr) start_unit_afterimage(unit, &unit, count, colour);
}

void drop_unit_afterimage(Unit& unit) {
  if (unit.afterimage == nullptr) return;
  unit.afterimage->stop = 1;
  // The link is cut before the unit forgets the afterimage, so the same field can serve a new one
  // while the old one finishes.
  unit.afterimage->back_ref = nullptr;
  unit.afterimage = nullptr;
}

void enemy_wave_step(Shot* segment, const WaveRow& row) {
  if (segment == nullptr) return;
  Shot& s = *segment;
  s.anim = row.anim;
  s.loop_limit = 1;
  if (row.depth_bias >= 0) s.depth_bias = row.depth_bias;
  if (s.owner != nullptr) s.half_depth = s.owner->half_depth;
  // The animation has ended: the segment goes back to the pool and must not be used after this.
  if (s.draw_with_shadow(row.shadow, row.shadow_colour) == -1) {
    shot_release(&s);
    return;
  }
  if (battle_paused()) return;
  // A segment whose fade released it either stops here or still finishes this frame (it is then fading, so it
  // makes no successor).
  if (s.fade_out() != 0 && row.stop_when_faded) return;
  // Work value 3 is a latch, so a segment makes at most one successor, and only after 4 ticks,
  // before a marked hit and before fading. Work value 0 holds the age, work value 1 the fading.
  if (s.hit_landed == 0 && s.work1 == 0 && s.work0 >= 4 && s.work3 == 0) {
    s.work3 = 1;
    if (Shot* next = shot_spawn_51(row.step); next != nullptr) {
      // The successor starts a number of velocity steps ahead: at 8.0 per step and ahead = 4 it
      // appears 32.0 units further on.
      next->x = runtime::wrap_add(s.x, runtime::wrap_mul(row.ahead, s.velocity[0]));
      next->y = s.y;
      next->z = runtime::wrap_add(s.z, runtime::wrap_mul(row.ahead, s.velocity[2]));
      next->velocity = s.velocity;
      if (row.carry_work2_aux) {
        next->work2 = s.work2;
        next->aux = s.aux;
      }
      next->work1 = s.work1;
      next->owner = s.owner;
      next->hit_landed = s.hit_landed;
      s.share_sprite_set(next);
    }
  }
  if (s.work1 == 0) {
    if (s.outside_stage()) {
      // Leaving the stage starts the fade and skips the floor and hit steps for this frame.
      s.work1 = 1;
      return;
    }
    s.work0 = runtime::wrap_add(s.work0, battle_ticks());
  }
  s.y = s.floor_below().raw;
  if (s.hit_landed == 0 && s.owner != nullptr && s.hit_units(256, 1) != 0 && row.mark_hit) s.hit_landed = 1;
}

void draw_pillar_band(const Shot& s, const FrameRect& rect, std::uint32_t colour, std::int32_t bottom,
                      std::int32_t top) {
  const std::int32_t r = s.work2;
  // The radius is in whole units: multiplied by the 12-bit cosine it gives a fixed-point offset
  // that can be added to x and z.
  const auto ring_point = [&](std::int32_t angle, std::int32_t level) {
    return Vec4{runtime::wrap_add(s.x, runtime::wrap_mul(r, battle_cos(angle))), level,
                runtime::wrap_add(s.z, runtime::wrap_mul(r, battle_sin(angle))), 0};
  };
  // Eight quads of 512 angle units close the full circle of 4096. Work value 0 turns the ring, and
  // each quad ends exactly where the next begins.
  for (std::int32_t j = 0; j < 8; ++j) {
    const std::int32_t a = runtime::wrap_add(s.work0, 512 * j);
    const std::int32_t b = runtime::wrap_add(a, 512);
    draw_effect_mesh({rect.u0, rect.v0, rect.u1, rect.v1},
                     {ring_point(a, bottom), ring_point(b, bottom), ring_point(a, top), ring_point(b, top)},
                     static_cast<std::uint16_t>(rect.palette), static_cast<std::uint16_t>(rect.tpage), s.depth_bias,
                     colour, 1);
  }
}

bool pillar_fade(Shot& s) {
  s.tint_kind = 2;
  s.tint[0] = static_cast<std::uint8_t>(128 - s.work1);
  s.work1 = runtime::wrap_add(s.work1, 4 * battle_ticks());
  // With 4 per tick the limit is passed after 33 ticks. Releasing here keeps the tint subtraction
  // above from going below 0 on another call.
  if (s.work1 > 128) {
    shot_release(&s);
    return false;
  }
  s.work0 = runtime::wrap_add(s.work0, 20 * battle_ticks());
  return true;
}

namespace {}  // namespace

// Doubles the attack for the lifetime of this object. It keeps the record pointer, so the record
// must outlive it; a unit without stats makes both ends do nothing.
DoubledAttack::DoubledAttack(Unit& unit) : stats_(unit.stats) {
  if (stats_ == nullptr) return;
  saved_ = stats_->s16(kStatsAttackNow);
  stats_->set_s16(kStatsAttackNow, static_cast<std::int16_t>(2 * saved_));
}

DoubledAttack::~DoubledAttack() {
  // Writes back the saved value instead of halving, which stays exact even if the doubled value
  // did not fit 16 bits. Other changes to the attack made in between are lost.
  if (stats_ != nullptr) stats_->set_s16(kStatsAttackNow, saved_);
}

}  // namespace kv::game::battle
