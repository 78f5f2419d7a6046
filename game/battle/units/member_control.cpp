/*
 * Runs a party member for one frame and turns its orders into actions. PartyUnit::control first
 * takes in hits and timers, then lets the down, knockback and status conditions claim the frame,
 * and only a member free of those and of its cooldown runs the step of its state. An idle member
 * goes to idle_decision, which uses up the pending order or, without one, asks the tactics AI.
 * begin_action then starts whatever `action` holds and sets the matching state, and idle_reset is
 * the common way back to idle. The state, action, order and target fields link these steps from
 * one frame to the next.
 */
#include "game/battle/units/member_control.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/frame_director.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/members/party_classes.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/voice_streams.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/party_helpers.h"
#include "game/battle/units/party_tactics.h"
#include "game/battle/units/party_unit.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/fault_hook.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

// Collision flags of the sidestep (volumes only; the blocked probe tests kMoveAll).
constexpr std::uint32_t kSidestepFlags = kMoveVolumes;
// A sidestep moves 64.0 units.
constexpr std::int32_t kSidestep = 0x40000;
// A member standing this close to either end of the stage's x range does not back away.
constexpr std::int32_t kRetreatEdge = 0x17FFFF;
// The automatic revivals wait this many ticks in the down state.
constexpr std::int32_t kReviveTicks = 60;
// The status record's character id (i16).
constexpr std::size_t kStatusCharacterId = 0;

// The facing of a member that looks at `target` from `x`.
std::int32_t facing_toward(std::int32_t x, const Unit& target) { return x < target.x ? kMemberFacing : -kMemberFacing; }

// A killer move ends when its animation has played, but an animation that cannot be drawn never plays: the move's
// file did not load (the move set has no animation or sequence data), or a damaged level record picked an
// animation the file does not hold. Such a move would hold the member for the rest of the fight, so it is cut off
// (the class's cut-off hook lets go of what the move holds) and ended as the end check ends a move, reported once
// for each move of each character; the member goes back to its idle control.
void end_undrawable_killer_move(PartyUnit& u, std::int32_t index) {
  const std::int32_t character = u.stats != nullptr ? u.stats->s16(kStatusCharacterId) : 0;
  const std::string which = std::to_string(index + 1) + " of character " + std::to_string(character);
  const std::string message =
      "battle: killer move " + which + " has no animation to draw (its file is missing or damaged); the move ends";
  // The key holds both the move and the character, so the same failure is logged once for each
  // pair and not on each use.
  runtime::warn_once("battle-killer-undrawable-" + which, message);
  u.pre_action_hook();
  u.action = kActionEndOfMove;
  u.begin_action();
  u.ground_state = 0;
  u.stop_effects();
  const BattleGlobals& g = battle_globals();
  if (u.camera_follow != 0 && g.camera != nullptr) g.camera->set_focus_point({0, 0, 0});
}

}  // namespace

// A missing member or object counts as near, so idle_decision then uses the near distance of a
// killer move.
bool is_far_from(const BObj* member, const BObj* object) {
  if (member == nullptr || object == nullptr) return false;
  return point_distance({member->x, member->y, member->z}, {object->x, object->y, object->z}).raw > kFarDistance;
}

void PartyUnit::lower_action_counter(std::int32_t n) {
  if (member == nullptr) return;
  member_set_s16(member, kMemberActionCounter,
                 static_cast<std::int16_t>(std::max(member_s16(member, kMemberActionCounter) - n, 0)));
}

// Clearing camera_follow at the end makes a second call harmless: idle_reset can run after a
// knockout has already released the camera.
void PartyUnit::camera_release() {
  if (camera_follow == 1) camera_request(7, this, 60);
  if (camera_follow == 2) camera_request(15, this, 60);
  camera_follow = 0;
}

void PartyUnit::idle_reset() {
  cancel_spell_request();
  talking = 0;
  state = kMemberIdle;
  camera_release();
  reset_animation();
  anim = 0;
  draw(0);
}

void PartyUnit::random_voice() {
  depth_bias = 1;
  std::int32_t line = 10;
  if ((kv::runtime::rng_next() & 0x4000) != 0) {
    line = 11;
    if (low15(kv::runtime::rng_next()) > 23999) line = low15(kv::runtime::rng_next()) > 23999 ? 13 : 12;
  }
  voice(line, 0);
}

void PartyUnit::camera_follow_member() {
  BattleGlobals& g = battle_globals();
  // Only the controlled member may take the camera, and not while a caster holds it or the member
  // is already followed.
  if (battle_paused() || slot != g.controlled_slot || camera_follow != 0 || g.camera_caster != nullptr) return;
  camera_cancel_request();
  if (g.camera != nullptr) g.camera->request_mode(7, this);
  camera_follow = 1;
}

void PartyUnit::use_alt_sprite_set(std::int32_t n) {
  if (n < 0 || n > 3) return;
  SpriteSet* set = move_sets[static_cast<std::size_t>(n)];
  if (set == nullptr) return;
  sprite_set = set;
  refresh_sprite_set();
  // The main set's pages and palettes are copied first because the move brings its own data only
  // for row 3; the palette written at the end has to replace the copied one.
  if (main_set != nullptr) {
    for (std::size_t row = 0; row < 4; ++row) {
      set->tpage[row] = main_set->tpage[row];
      set->palette[row] = main_set->palette[row];
    }
  }
  // move_section holds sections 3, 2, 1 and 0, four slots each.
  const auto section = [&](int k) { return move_section[static_cast<std::size_t>((3 - k) * 4 + n)]; };
  // With n = 2, section 3 is in slot 2 and section 0 in slot 14.
  set->animations = section(0);
  set->sequences = section(1);
  set->layouts[3] = section(2);
  set->images[3] = section(3);
  set->palette[3] = static_cast<std::uint16_t>(move_clut[static_cast<std::size_t>(n)]);
}

// Backs away only from a target that faces the member: one that looks the other way is no reason
// to retreat. Once `retreat` is set, further tries are refused until it is cleared, as the move
// order in idle_decision does.
std::int32_t PartyUnit::try_retreat() {
  if (retreat != 0 || target == nullptr) return 0;
  const std::int32_t target_facing = target->facing[0];
  if ((target_facing < 0 && target->x < x) || (target_facing > 0 && target->x > x)) return 0;
  const StageGlobals& stage = stage_globals();
  if (x < stage.area[kAreaXMin] + kRetreatEdge || x > stage.area[kAreaXMax] - kRetreatEdge) return 0;
  // Drawn after the cheaper tests, so a member that could not retreat anyway uses no random
  // number. A data byte of 5 passes for draws 0 to 4 of 20.
  if (static_cast<std::int32_t>(kv::runtime::rng_below(20)) >= data_byte(35)) return 0;
  retreat = 1;
  if (approach(target, 0)) {
    spawn_rising_mark(35);
    return 1;
  }
  retreat = 0;
  return 0;
}

// Looks for a free 64-unit step and prepares the hop. Returns 0 when each tried direction is
// blocked, 1 for a step in x, and 2 or 3 for a step in z. The velocity is left as the whole step;
// idle_decision divides it over the hop's ticks.
std::int32_t Unit::sidestep(Unit* other) {
  velocity[1] = 0;
  velocity[2] = 0;
  std::int32_t hop = 0;
  std::array<std::int32_t, 3> step{};
  const bool wall = other == stage_wall();
  const std::int32_t other_x = other != nullptr ? other->x : x;
  const std::int32_t other_z = other != nullptr ? other->z : z;
  // 8192 is 2.0 units. Closer than that in x there is no clear side to back off to, so only z is
  // tried. A null other unit takes the member's own position and so also goes straight to z.
  if (wall || std::abs(x - other_x) >= 8192) {
    // Away from the other unit in x while still facing it.
    std::int32_t sx = (wall || x < other_x) ? -kSidestep : kSidestep;
    for (int side = 0; side < 2 && hop == 0; ++side) {
      step = {sx, 0, 0};
      if (test_move(step, kSidestepFlags) == nullptr) {
        hop = 1;
        facing = {sx < 0 ? kMemberFacing : -kMemberFacing, 0, 0};
      }
      // The second pass tries the opposite side and turns the member too, so it always faces
      // against the direction of its step.
      sx = -sx;
    }
  }
  if (hop == 0) {
    // Away from the other unit in z first; equal z counts as being on the lower side.
    const std::int32_t sz = other_z < z ? kSidestep : -kSidestep;
    step = {0, 0, sz};
    if (test_move(step, kSidestepFlags) == nullptr) {
      hop = 2;
    } else {
      step = {0, 0, -sz};
      if (test_move(step, kSidestepFlags) == nullptr) hop = 3;
    }
  }
  if (hop == 0) return 0;
  velocity = step;
  state = kMemberHop;
  // Must match the divisor 18 in idle_decision: 0x40000 / 18 is 14563, and 18 such steps make
  // 262134, ten raw units short of the full 262144.
  jump_countdown = 18;
  destination = {x + step[0], y, z + step[2], 0};
  target = nullptr;
  reset_animation();
  blocked_ticks = 0;
  return hop;
}

void PartyUnit::run_tactics() {
  const BattleGlobals& g = battle_globals();
  if ((timed_status & 0x10) != 0) {
    // Cleared before the point is looked for, so the request is used up even when no point is
    // found, and the tactics are skipped for this frame either way.
    timed_status &= ~0x10u;
    if (random_point_near(runtime::Whole{768}, runtime::Fx12{0}) == 0) {
      fixed_destination = 1;
      state = kMemberCloseIn;
      walk();
      action = 0;
    }
    return;
  }
  if (ground_state == 1) return;
  const std::uint8_t automatic = g.game_header != nullptr ? g.game_header[385] : 0;
  // The controlled member decides nothing by itself unless the flag or the header setting hands it
  // to the tactics.
  if (slot == g.controlled_slot && !flag_test(3, 0x2000) && automatic != 1) return;
  const std::uint8_t tactics = stats != nullptr ? stats->u8(3) : 0;
  // A member without a stats record counts as tactics 0 and uses the first group; values above 12
  // do nothing.
  if (tactics <= 8) {
    ai_tactics_a(this);
  } else if (tactics == 9) {
    ai_tactics_b(this);
  } else if (tactics <= 12) {
    ai_tactics_c(this);
  }
}

// Starts the action in `action`. Numbers without a case of their own, such as 0, end in
// idle_reset, and control relies on this to free a member by setting action to 0.
void PartyUnit::begin_action() {
  if (!unit_is_out(target)) facing = {facing_toward(x, *target), 0, 0};
  direct_approach = 0;
  const auto start = [this] {
    draw(0);
    reset_animation();
  };
  switch (action) {
    case 1:
    case 4:
      lower_action_counter(1);
      state = action == 1 ? kMemberAttack : kMemberAttack2;
      start();
      loop_limit = 1;
      repeat_count = 0;
      random_voice();
      ++action_count;
      return;
    case 2:
    case 3:
      lower_action_counter(1);
      // Action 2 becomes state 10 and action 3 state 11.
      state = static_cast<std::uint8_t>(action + 8);
      start();
      random_voice();
      return;
    case 6:
      lower_action_counter(3);
      // The same numbering that learn_spells uses for its messages: spell number plus 999.
      show_battle_message(999 + spell);
      state = kMemberCast;
      state_timer = 0;
      start();
      return;
    case 18:
      launched = 0;
      end_attached_effects(this);
      action = 0;
      // A first move can be followed by one alternate. The byte at 206 + move_index allows it,
      // alt_toggle makes idle_decision pick the slot two higher, and the end of that second move
      // lands here again and clears the toggle, so the chain stops at two.
      if (alt_toggle != 0) {
        alt_toggle = 0;
      } else if ((move_index == 0 || move_index == 1) &&
                 member_u8(member, 206 + static_cast<std::size_t>(move_index)) != 0) {
        alt_toggle = 1;
        order = static_cast<std::uint8_t>(move_index + 2);
      }
      idle_reset();
      return;
    default:
      break;
  }
  // Without a target the move is not started and nothing is paid.
  if (action >= 7 && action <= 17 && target != nullptr) {
    lower_action_counter(2);
    killer_voice(move_index, 0);
    const std::int32_t cost = killer_move_cost(move_index);
    velocity = {0, 0, 0};
    const std::int32_t mp = stats != nullptr ? stats->s16(kStatsMp) : 0;
    // The counter has been lowered and the voice started before this test, so a member short of MP
    // still pays those and then goes idle. MP itself is taken only when the cost is covered, so it
    // cannot become negative.
    if (stats != nullptr && mp >= cost) {
      repeat_count = 0;
      move_phase = 0;
      move_timer = 0;
      move_clock = 0;
      stats->set_s16(kStatsMp, static_cast<std::int16_t>(mp - cost));
      // Actions 7 to 17 become states 16 to 26.
      state = static_cast<std::uint8_t>(action + 9);
      const std::size_t proficiency = kMemberProficiencyBase + 2u * action;
      const std::int32_t level = member_s16(member, proficiency);
      // Stops at 999: a level of 998 is raised once more, 999 is left alone.
      if (level <= 998) member_set_s16(member, proficiency, static_cast<std::int16_t>(level + 1));
      start();
      ++action_count;
      state_timer = 0;
      loop_limit = 1;
      depth_bias = 1;
      return;
    }
  }
  idle_reset();
}

// Handles a member with no running state. An order changes the state, which keeps the tactics
// below from running in the same frame.
void PartyUnit::idle_decision() {
  BattleGlobals& g = battle_globals();
  if constexpr (runtime::kFaultsBuilt) {
    if (runtime::fault_on(runtime::Fault::kMemberOrdersDropped)) order = kOrderNone;
  }
  // Fleeing comes before orders, and the pending order is not cleared here.
  if (g.all_flee != 0) {
    state = kMemberFlee;
    talking = 1;
  } else {
    switch (order) {
      case kOrderMove:
        state = kMemberCloseIn;
        fixed_destination = 0;
        walk();
        talking = 1;
        action = 1;
        attack_phase = 0;
        camera_follow = 0;
        retreat = 0;
        break;
      case kOrderKiller0:
      case kOrderKiller1: {
        const int n = order - kOrderKiller0;
        const int h = alt_toggle != 0 ? 1 : 0;
        const int far = is_far_from(this, target) ? 1 : 0;
        far_flag = static_cast<std::int16_t>(far);
        move_index = static_cast<std::int16_t>(n + 2 * h);
        // Two columns for each move, near then far: n = 1 with the alternate set gives move 3, and
        // a far target makes i = 7, read as [3][1].
        const int i = 2 * (n + 2 * h) + far;
        keep_distance = i >= 0 && i <= 7
                            ? move_distances[static_cast<std::size_t>(i / 2)][static_cast<std::size_t>(i % 2)]
                            : std::int16_t{0};
        action =
            static_cast<std::uint8_t>(6 + member_u8(member, kMemberKillerSlots + static_cast<std::size_t>(n + 2 * h)));
        talking = 1;
        camera_follow = 0;
        // A move with a distance walks up to the target first; one with 0 starts on the spot and
        // needs a target.
        if (keep_distance != 0) {
          state = kMemberCloseIn;
          fixed_destination = 0;
          walk();
        } else if (target != nullptr) {
          // Turned away first: begin_action turns the member back when the target is in action.
          facing[0] = x < target->x ? -kMemberFacing : kMemberFacing;
          begin_action();
        }
        break;
      }
      case kOrderSpell:
        begin_spell_charge();
        talking = 1;
        camera_follow = 0;
        break;
      default:
        break;
    }
    // Cleared once read, so an order acts for one frame only. The victory check follows the switch
    // so that the pose replaces any state the order has just set.
    order = kOrderNone;
    if (g.state > kStateOver && g.outcome == kOutcomeWon) {
      draw(0);
      state = kMemberHitPose;
      blend = 0;
      tint_kind = 0;
      state_timer = 0;
      // The member says the victory line chosen for it when the fight was won (prepared then, played now).
      if (pose_voice != 0) voice_stream_request(pose_voice, this, -1);
      reset_animation();
      if (g.closing_member == slot) camera_set_mode(g.camera, 6, this);
      return;
    }
  }
  use_main_sprite_set();
  if ((member_flags & 0x04) == 0) anim = talk_handle != 0 ? (fury_timer != 0 ? 16 : 15) : 0;
  if (state == kMemberIdle && cooldown == 0) {
    // A zero step asks whether the member already overlaps something where it stands.
    Unit* blocker = test_move({0, 0, 0}, kMoveAll);
    if (blocker != nullptr) {
      blocked_ticks = static_cast<std::int16_t>(blocked_ticks + g.ticks);
      // Only a member blocked for 30 ticks or more hops aside; the count restarts as soon as it
      // stands free, so brief contact causes no hop.
      if (blocked_ticks > 29) {
        const std::int32_t hop = sidestep(blocker);
        if (hop != 0) {
          hop_active = 1;
          hop_class = static_cast<std::uint8_t>(hop);
          facing[1] = 0;
          facing[2] = 0;
          velocity[0] /= 18;
          velocity[2] /= 18;
          // The floor difference is spread over the 18 ticks, so the hop ends at the height of its
          // landing point. On level ground the first term is 0 and only -0x9000 is left.
          velocity[1] =
              (stage_floor_under(runtime::Fx12{destination[0]}, runtime::Fx12{destination[2]}).raw - y) / 18 - 0x9000;
        }
      }
      blocked_by_unit = 1;
    } else {
      blocked_by_unit = 0;
      blocked_ticks = 0;
      run_tactics();
    }
  }
  draw(0);
}

// The order of the tests is the priority of the conditions: each one that returns keeps the later
// ones from acting this frame. Moving a block therefore changes which condition wins.
void PartyUnit::control() {
  BattleGlobals& g = battle_globals();
  if (g.unit_freeze != 0 || (member_flags & 0x01) != 0) return;
  if ((member_flags & 0x02) != 0) {
    entry_step();
    status_step();
    return;
  }
  if (refresh_timer != 0) {
    reset_texture_entry();
    if (!battle_paused()) refresh_timer = static_cast<std::int16_t>(std::max<std::int32_t>(refresh_timer - g.ticks, 0));
  }

  // A hit or state change the damage code left for this frame.
  if (pending_state != 0 || pending_knockback != 0) {
    knockback_ticks = 0;
    cancel_spell_request();
    // Any other knockback value only resets the knockback ticks and cancels the spell request; it
    // costs no action counter and plays no voice.
    if (pending_state != 0 || pending_knockback == 1) {
      if (slot < 4) g.member_values[slot] = 255;
      lower_action_counter(1);
      if (pending_state == 1) {
        state_timer = 0;
        Sprite* burst = overlay_sprite_spawn_0(20, 1, nullptr);
        Sprite::set_position(burst, runtime::Fx12{x}, runtime::Fx12{y}, runtime::Fx12{z});
        if (burst != nullptr && g.overlay_list != nullptr) burst->draw_list = g.overlay_list;
      }
      if (pending_state != 0) {
        voice(19, 0);
        ally_talk();
        // The mask leaves out 0x08000000, the bit the down state tests for the full revival, so a
        // knockout does not erase it.
        effect_flags[2] &= ~(0x06000000u | 0xF0000000u);
        timed_status = 0;
        camera_release();
      } else {
        const std::int32_t hp = stats != nullptr ? stats->s32(28) : 0;
        const std::int32_t quarter = stats != nullptr ? stats->s32(24) / 4 : 0;
        if (quarter < last_hit_hp && quarter >= hp) {
          voice(18, 0);
        } else {
          std::int32_t line = 14;
          if ((kv::runtime::rng_next() & 0x4000) != 0) {
            line = 15;
            if (low15(kv::runtime::rng_next()) > 21999) line = low15(kv::runtime::rng_next()) > 19999 ? 17 : 16;
          }
          voice(line, 0);
        }
        last_hit_hp = static_cast<std::int16_t>(hp);
      }
    }
  }

  // The spell timers of the tactics AI; the claim ends with its timer.
  if (!battle_paused()) {
    busy_timer = static_cast<std::int16_t>(std::max<std::int32_t>(busy_timer - g.ticks, 0));
    if (claim_timer > 0) {
      claim_timer = static_cast<std::int16_t>(std::max<std::int32_t>(claim_timer - g.ticks, 0));
      // The claim is dropped only in the frame its timer runs out, so a claim set without a timer
      // is left alone.
      if (claim_timer == 0) claim = 0;
    }
  }
  // Guard does not run down in the wait state. Elsewhere a guard with no time left is dropped in
  // the next unpaused frame.
  if (!battle_paused() && state != kMemberWait) {
    guard_timer = static_cast<std::int16_t>(guard_timer - g.ticks);
    if (guard_timer < 1) {
      guard_timer = 0;
      guard = 0;
    }
  }
  // Placed before the state tests, so a state it sets is acted on in this same frame.
  apply_hit_reaction();

  if (state == kMemberDown) {
    if (attached_sprite != nullptr) sprite_release(attached_sprite);
    attached_sprite = nullptr;
    const std::int32_t max_hp = stats != nullptr ? stats->s32(24) : 0;
    const bool auto_revive = flag_test(2, 0x08000000);
    if (auto_revive || flag_test(0, 0x40)) {
      if (fighting() && !battle_paused()) state_timer += g.ticks;
      if (state_timer > kReviveTicks) {
        std::int32_t heal = max_hp;
        // With both revivals ready the full one is used first, and its flag is cleared so it works
        // once. The other restores a tenth: 350 maximum HP gives 35.
        if (auto_revive) {
          play_battle_se(23u, nullptr);
          clear_flags(2, 0x08000000);
        } else {
          ability_proc(61, 0, 0x40, 99);
          heal = max_hp / 10;
        }
        if (stats != nullptr) stats->set_u8(kStatsStatus, static_cast<std::uint8_t>(stats->u8(kStatsStatus) & ~1u));
        // change_hp takes damage as positive, so healing is passed as a negative amount.
        change_hp(-heal);
        show_popup(-heal, 0, 0);
        action = 0;
        begin_action();
      }
      return;
    }
    use_main_sprite_set();
    anim = 7;
    facing[1] = 0;
    facing[2] = 0;
    guard = 0;
    // Keeps the facing at 1.0 or more in size, so the down pose has a definite side; values near
    // zero become -4096.
    if (facing[0] > -4096 && facing[0] < 4096) facing[0] = -4096;
    draw(0);
    return;
  }
  if (state == kMemberKnockedOut) {
    if (attached_sprite != nullptr) sprite_release(attached_sprite);
    attached_sprite = nullptr;
    knockout_step();
    draw(0);
    return;
  }

  // The danger pointer: a pulsing green arrow at the screen edge toward a member in danger off screen.
  const std::int32_t hp = stats != nullptr ? stats->s32(28) : 0;
  const std::int32_t max_hp = stats != nullptr ? stats->s32(24) : 0;
  if (hp < max_hp / 4 && !on_screen(this) && fighting()) {
    const std::int32_t f = g.battle_frames;
    // Counts 0 to 63 and back down over 128 battle frames: frame 80 gives 127 - 80 = 47. The
    // colour swings between 0x008000 and 0x3FFE1F, with green always the strongest part.
    std::uint32_t c = static_cast<std::uint32_t>(f & 0x7F);
    if ((f & 0x40) != 0) c = 127 - c;
    draw_edge_pointer(&attached_sprite, screen_x, screen_y, ((c + 64) << 9) | (c >> 1) | (c << 16), 33);
  } else if (attached_sprite != nullptr) {
    sprite_release(attached_sprite);
    attached_sprite = nullptr;
  }
  status_step();
  if (state == kMemberKnockback || state == kMemberKnockback2) {
    talking = 1;
    shake_time = 0;
    knockback();
    return;
  }
  const std::uint8_t status = stats != nullptr ? stats->u8(kStatsStatus) : 0;
  // Returns before the cooldown is counted, so a running cooldown stands still for as long as this
  // status lasts.
  if ((status & 0x40) != 0) {
    use_main_sprite_set();
    loop_limit = 0;
    talking = 1;
    anim = 5;
    draw(0);
    return;
  }
  bool held = false;
  // These conditions bar the member from acting, but a cooldown already running still counts down
  // below; after it ends the member is just drawn.
  if ((status & 0xE6) != 0 || (timed_status & 0x48) != 0) {
    if (!fighting()) anim = 0;
    talking = 1;
    if (cooldown == 0) {
      draw(1);
      return;
    }
    held = true;
  }
  if (!held) {
    if (cooldown == 0) {
      // Chosen again each frame before the state's step, because the idle and down paths switch
      // back to the main set.
      if (state >= kMemberKillerFirst && state <= kMemberKillerLast) use_alt_sprite_set(move_index);
      switch (state) {
        case kMemberCloseIn:
          close_in();
          break;
        case kMemberHop:
          jump();
          break;
        case kMemberHitPose:
          hit_pose();
          break;
        case kMemberFlee:
          flee();
          break;
        case kMemberAttack:
        case kMemberAttack2:
          attack();
          break;
        case kMemberAirAttack:
        case kMemberAirAttack2:
          air_move();
          break;
        case kMemberWait:
          wait_pose();
          break;
        case kMemberCast:
          cast();
          break;
        default:
          if (state >= kMemberKillerFirst && state <= kMemberKillerLast) {
            // Taken before the update, which may change the state; the report below then still
            // names the move that ran.
            const std::int32_t index = state - kMemberKillerFirst;
            killer_move_update(index);
            // A move still running from its move set on an animation with no frame to show ends.
            const bool from_move_set =
                sprite_set != nullptr && sprite_set == move_sets[static_cast<std::size_t>(move_index & 3)];
            // The state is tested again because the update may have ended the move already, and
            // ending it twice would run the end steps on an idle member.
            if (state >= kMemberKillerFirst && state <= kMemberKillerLast && from_move_set &&
                anim_duration(0, 1) == 0) {
              end_undrawable_killer_move(*this, index);
            }
          } else {
            idle_decision();
          }
          break;
      }
      return;
    }
    if (!fighting()) anim = 0;
    talking = 1;
  }

  // The busy countdown: when it runs out the member is free again.
  cooldown = static_cast<std::int16_t>(cooldown - g.ticks);
  // Ends at 1, not 0, so the last tick is not waited out. Action 0 sends begin_action to
  // idle_reset, and the target is dropped only afterwards because begin_action still turns the
  // member toward it.
  if (cooldown <= 1) {
    pre_action_hook();
    launched = 0;
    cooldown = 0;
    talking = 0;
    action = 0;
    begin_action();
    blocked_by_unit = 0;
    target = nullptr;
    end_attached_effects(this);
  }
  draw(1);
}

}  // namespace kv::game::battle
