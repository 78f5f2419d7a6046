/*
 * Turns the pad into the party's orders during a battle. Each frame read_battle_pad fills the
 * button words of one shared PlayerControl record, and player_control_act first runs the timers
 * and marks, then the step of the current mode. In free control the player walks the member,
 * taunts, orders attacks and killer moves or opens the command ring; in target selection a cursor
 * jumps between enemies by their screen positions until a press commits the order or leaves. The
 * controlled member and the target slot live in BattleGlobals, so every step looks them up afresh
 * and sees a change made earlier in the same frame.
 */
#include "game/battle/units/player_control.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "game/battle/commands/command_ring.h"
#include "game/battle/commands/item_use.h"
#include "game/battle/commands/list_menus.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/hud/battle_hud.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/spell_test_hooks.h"
#include "game/battle/units/battle_talk.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/party_helpers.h"
#include "game/battle/units/unit_base.h"
#include "runtime/host/controller.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

// Pause flags that stop orders and the member switch (the menu flag 0x02 does not).
constexpr std::uint8_t kOrderBlockFlags = 0xC5;
// The console address of the cursor zoom-in scale table in the battle program image.
constexpr std::uint32_t kCursorZoomTable = 0x8006CD70u;
// Any direction button.
constexpr std::uint32_t kPadDirections = kPadUp | kPadRight | kPadDown | kPadLeft;
// Collision flags of a hand step: party, enemies and obstacle volumes.
constexpr std::uint32_t kHandStepFlags = kMoveParty | kMoveEnemies | kMoveVolumes;
// No enemy counts as nearest beyond 99,999.0.
constexpr std::int32_t kTargetNearestLimit = 409595904;

// Built on the first call. player_control_reset assigns over this same object, so a pointer from
// player_control_state stays valid across a reset.
PlayerControl& record() {
  static PlayerControl control;
  return control;
}

// Null for an index outside 0..3, which covers the "nobody" value 255, and for a slot whose unit
// is not a PartyUnit.
PartyUnit* party_member(int index) {
  if (index < 0 || index > 3) return nullptr;
  return dynamic_cast<PartyUnit*>(battle_globals().party_units[static_cast<std::size_t>(index)]);
}

PartyUnit* controlled_member() { return party_member(battle_globals().controlled_slot); }

// Null when the slot is above 7, 255 included. The enemy it returns may already be out of action,
// so a caller that needs a living one tests it with unit_is_out.
Unit* cursor_enemy() {
  const std::uint8_t slot = battle_globals().target_slot;
  return slot > 7 ? nullptr : battle_globals().enemy_units[slot];
}

bool enemies_remain() {
  for (Unit* e : battle_globals().enemy_units) {
    if (!unit_is_out(e)) return true;
  }
  return false;
}

// The camera back to its rest mode behind the party.
void camera_reset() {
  Camera* camera = battle_globals().camera;
  if (camera == nullptr) return;
  camera->set_focus_point({});
  camera_set_mode(camera, 2, nullptr);
}

void camera_end(int mode, int type) {
  if (Camera* camera = battle_globals().camera) camera->end_mode(mode, type, nullptr);
}

// Reads 0 without a camera, so the comparisons with mode 14 then simply do not match.
int camera_mode() {
  const Camera* camera = battle_globals().camera;
  return camera == nullptr ? 0 : camera->mode;
}

// Manual movement off: the member is no longer walked by hand and the camera waits 30 ticks before it
// returns to its rest mode.
void manual_off(PlayerControl* c, PartyUnit* member) {
  BattleGlobals& g = battle_globals();
  // free_control calls this on each frame without a walk request. Leaving early when the walk is
  // already off keeps camera_hold from being set back to 30 each time, which would stop it from
  // ever running out.
  if (g.manual_move == 0) return;
  g.manual_move = 0;
  if (member != nullptr) member->member_flags = static_cast<std::uint8_t>(member->member_flags & ~0x04);
  c->camera_hold = 30;
}

// Orders are allowed before nothing else: false before the fight and in automatic battle; true without a
// controlled member; else while the controlled member is not driven by its own effect (3, 0x2000).
bool control_allowed() {
  const BattleGlobals& g = battle_globals();
  if (g.state < kStateFight || header_byte(kHeaderAutoBattle) == 1) return false;
  // 255 and a failed lookup both answer true, so a true result does not promise that there is a
  // member to give orders to.
  if (g.controlled_slot == 255) return true;
  PartyUnit* member = controlled_member();
  return member == nullptr || !member->flag_test(3, 0x2000);
}

// A move order on the target: walk at the base keep distance.
void order_move(PartyUnit* member, Unit* target) {
  member->order = kOrderMove;
  member->retreat = 0;
  member->keep_distance = member->base_keep_distance;
  member->target = target;
}

// Starts an order at once from a combo or a counterattack: rising mark n, a ghost, action 0 and slot 12.
void start_at_once(PartyUnit* member, std::int32_t mark) {
  member->spawn_rising_mark(mark);
  spawn_ghost(member, 0x905050u);
  // begin_action is called with action at 0, so the order and target have to be written before
  // this function is entered.
  member->action = 0;
  member->shake_time = 0;
  member->begin_action();
}

// Counts the hold down by the frame's ticks and then ends camera mode 2. At 2 ticks a frame a hold
// of 30 lasts 15 frames; a directed camera cuts it short.
void step_camera_hold(PlayerControl* c) {
  const BattleGlobals& g = battle_globals();
  if (c->camera_hold == 0) return;
  c->camera_hold = static_cast<std::int8_t>(c->camera_hold - g.ticks);
  if (c->camera_hold < 1 || g.camera_directed != 0) {
    c->camera_hold = 0;
    camera_end(2, 1);
  }
}

void step_tactics_mark(PlayerControl* c) {
  if (c->tactics_mark_timer <= 0) return;
  c->tactics_mark_timer = static_cast<std::int8_t>(c->tactics_mark_timer - battle_globals().ticks);
  // Ticks can carry the timer past zero (75 at 2 ticks a frame goes 3, 1, -1), so it is tested
  // against 1 and set back to 0.
  if (c->tactics_mark_timer < 1) {
    c->tactics_mark_timer = 0;
    release_and_clear(c->tactics_mark);
  }
}

// A removed controlled member hands control to the next party index that still fights.
void pass_control_on() {
  BattleGlobals& g = battle_globals();
  const PartyUnit* member = controlled_member();
  if (member == nullptr || member->removed == 0 || !fighting()) return;
  int index = g.controlled_slot;
  // Three tries with the index wrapped by & 3 visit just the other slots: from slot 2 they are 3,
  // 0 and 1. When all of them are removed or empty, the controlled slot stays as it is.
  for (int tries = 0; tries < 3; ++tries) {
    index = (index + 1) & 3;
    const PartyUnit* next = party_member(index);
    if (next != nullptr && next->removed == 0) {
      g.controlled_slot = static_cast<std::uint8_t>(index);
      return;
    }
  }
}

// Works only on a change of target slot: target_prev is brought level at the end, even when the
// slot holds no enemy, so one change spawns at most one arrow.
void step_target_arrow(PlayerControl* c) {
  BattleGlobals& g = battle_globals();
  if (g.target_slot == g.target_prev || g.target_slot == 255) return;
  // The address of arrow_done is handed over with the spawn. A value of 1 is taken to mean that
  // the arrow has ended by itself, and its pointer is then dropped without a release.
  if (c->target_arrow != nullptr && c->arrow_done != 1) sprite_release(c->target_arrow);
  c->target_arrow = nullptr;
  Unit* enemy = cursor_enemy();
  const PartyUnit* member = controlled_member();
  if (enemy != nullptr) {
    const bool right_of_member = member != nullptr && member->x < enemy->x;
    c->arrow_done = 255;
    c->target_arrow = overlay_sprite_spawn_0(right_of_member ? 54 : 53, 3, &c->arrow_done);
    // Scales are 4096 for 1.0: a half width of 20 gives 20 at scale 4096 and 40 at 8192. The arrow
    // sits on the enemy's side that faces the member.
    const std::int32_t dx = (enemy->half_width * enemy->draw_scale_x) >> 12;
    Sprite::attach_data(c->target_arrow, enemy, right_of_member ? -dx : dx, -8);
  }
  g.target_prev = g.target_slot;
}

void step_cursor_upkeep() {
  BattleGlobals& g = battle_globals();
  PartyUnit* member = controlled_member();
  if (member == nullptr) return;
  // First case: the enemy under the cursor is out, and the cursor moves silently to the nearest
  // one left.
  if (fighting() && unit_is_out(cursor_enemy()) && enemies_remain()) {
    const int nearest = nearest_enemy_index(member);
    if (nearest >= 0) g.target_slot = static_cast<std::uint8_t>(nearest);
  }
  // Second case: while the member is walked by hand the cursor follows the nearest enemy, with a
  // sound at each change. Target mode 1 turns this off.
  if (header_byte(kHeaderTargetMode) != 1 && g.manual_move != 0 && enemies_remain()) {
    const int nearest = nearest_enemy_index(member);
    if (nearest >= 0 && nearest != g.target_slot) {
      g.target_slot = static_cast<std::uint8_t>(nearest);
      play_se(1);
    }
  }
}

// panel_state is 0 hidden, 1 sliding in or resting, 2 sliding out. At 1 tick a frame the panel
// needs 46 frames from -84 to its rest at 8. On the way out the icons are released once x falls
// below -84.
void step_panel(PlayerControl* c) {
  const BattleGlobals& g = battle_globals();
  if (c->panel_state == 0 && fighting()) {
    c->panel_state = 1;
    c->panel_x = -84;
    release_and_clear(c->panel_icon);
    c->panel_icon = overlay_sprite_spawn_0(39, 0, nullptr);
  }
  if (c->panel_state == 0) return;
  if (c->panel_state == 1 && g.state > kStateFight) c->panel_state = 2;
  const std::int32_t x = c->panel_x;
  hud_panel_quads(x);
  Sprite::place_on_screen(c->panel_icon, x + 2, 206);
  // The range icon is released and spawned again each frame, because its sprite depends on whether
  // the enemy is far or near at that moment and it disappears when either unit is out.
  release_and_clear(c->range_icon);
  PartyUnit* member = controlled_member();
  Unit* enemy = cursor_enemy();
  if (enemy != nullptr && !unit_is_out(member) && !unit_is_out(enemy)) {
    const bool far = is_far_from(member, enemy);
    c->range_icon = overlay_sprite_spawn_0(far ? 40 : 41, 0, nullptr);
    Sprite::place_on_screen(c->range_icon, (far ? 48 : 46) + x, 210);
  }
  if (c->panel_state == 1) {
    if (c->panel_x <= 7) c->panel_x = static_cast<std::int16_t>(std::min<std::int32_t>(c->panel_x + 2 * g.ticks, 8));
  } else {
    c->panel_x = static_cast<std::int16_t>(c->panel_x - 2 * g.ticks);
    if (c->panel_x < -84) {
      c->panel_state = 0;
      release_and_clear(c->panel_icon);
      release_and_clear(c->range_icon);
    }
  }
}

// Runs in two phases: while mark_hold lasts, the mark is placed above the member again each frame,
// then mark_timer shrinks it away. A mark_timer of 0 turns both off, so whoever shows a mark must
// set it too.
void step_member_mark(PlayerControl* c) {
  const BattleGlobals& g = battle_globals();
  if (c->mark_timer <= 0) return;
  PartyUnit* member = controlled_member();
  if (c->mark_hold > 0) {
    c->mark_hold = static_cast<std::int8_t>(c->mark_hold - g.ticks);
    if (member != nullptr) {
      Sprite::attach_data(c->member_mark, member, 0, (member->draw_scale_y * -36) >> 12);
    }
    if (c->mark_hold < 1) c->mark_hold = 0;
    return;
  }
  // A timer of 8 gives 4096, full height, and 4 gives 2048, half height, so the mark flattens as
  // the timer runs out.
  if (c->member_mark != nullptr) c->member_mark->scale_y = c->mark_timer << 9;
  c->mark_timer = static_cast<std::int8_t>(c->mark_timer - g.ticks);
  if (c->mark_timer < 1) player_control_clear_marks(c);
}

// Narrows the two cursors from full width (8 << 9 is 4096) and releases them at the end.
// leave_selection starts it by setting cursor_shrink to 8.
void step_cursor_shrink(PlayerControl* c) {
  if (c->cursor_shrink <= 0) return;
  for (Sprite* s : {c->cursor_left, c->cursor_right}) {
    if (s != nullptr) s->scale_x = c->cursor_shrink << 9;
  }
  c->cursor_shrink = static_cast<std::int8_t>(c->cursor_shrink - battle_globals().ticks);
  if (c->cursor_shrink < 1) player_control_drop_cursor(c);
}

// Button word 6: the controlled member changes between the header's member and the one controlled before;
// each keeps its own cursor.
void switch_member(PlayerControl* c) {
  BattleGlobals& g = battle_globals();
  play_se(2);
  const std::uint8_t current = g.controlled_slot;
  // The cursor is saved under the old slot before controlled_slot changes. The checks against 4
  // keep the value 255 from being used as an index.
  if (current < 4) g.remembered_target[current] = g.target_slot;
  const std::uint8_t leader = header_byte(kHeaderSwitchMember);
  std::uint8_t next = leader;
  // With header member 0 in control and previous_slot 2, a press goes to 2. The next press stores
  // 2 as previous_slot again and goes back to 0.
  if (current == leader) {
    next = g.previous_slot;
  } else {
    g.previous_slot = current;
  }
  g.controlled_slot = next;
  if (next < 4) g.target_slot = g.remembered_target[next];
  // Outside free control only the slots change; the camera move and the member mark are left out.
  if (c->mode != kControlFree) return;
  camera_reset();
  c->camera_hold = 60;
  release_and_clear(c->member_mark);
  c->member_mark = overlay_sprite_spawn_0(3, 0, nullptr);
  c->mark_timer = 8;
  c->mark_hold = 30;
}

// Button word 7: tactics 5 (the member's own judgement) against the tactics it had before.
void toggle_tactics(PlayerControl* c) {
  play_se(2);
  PartyUnit* member = controlled_member();
  std::uint8_t tactics = 0;
  if (member != nullptr && member->member != nullptr) {
    auto& bytes = member->member->bytes;
    // Byte 56 is the setting in force and byte 57 the one to return to. With 2 in both, one press
    // gives 5 and the next gives 2 again. Byte 57 is only read here.
    bytes[56] = bytes[56] == 5 ? bytes[57] : 5;
    tactics = bytes[56];
  }
  if (c->mode == kControlFree) {
    camera_reset();
    c->camera_hold = 60;
  }
  release_and_clear(c->tactics_mark);
  c->tactics_mark = overlay_sprite_spawn_0(tactics == 5 ? 43 : 42, 0, nullptr);
  if (member != nullptr) Sprite::attach_data(c->tactics_mark, member, -32, 4);
  c->tactics_mark_timer = 75;
}

// The hand step of movement: x and z tried apart, each moving the member when free.
void hand_step(PlayerControl* c, PartyUnit* m) {
  const BattleGlobals& g = battle_globals();
  if (g.flags == 0 && camera_mode() != 14 && g.camera != nullptr) g.camera->request_mode(2, nullptr);
  // In ground state 1 the pad is not read: the sideways velocity is cleared and a zero step is
  // tested and applied in place of a walk.
  if (m->ground_state == 1) {
    m->velocity[0] = 0;
    m->velocity[2] = 0;
    if (m->test_velocity_move({0, 0, 0}, kHandStepFlags) == nullptr) m->move_by({0, 0, 0});
    m->anim = 0;
    return;
  }
  std::int32_t e = 0;
  std::int32_t h = 0;
  int a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  // A stick value of 80 gives the member's full speed and 40 gives half; the sign of a3 is turned
  // for z. The direction buttons count only when both stick values are 0.
  if (pad_analog(0, a0, a1, a2, a3) && (a2 != 0 || a3 != 0)) {
    e = m->speed * a2 / 80;
    h = -(a3 * m->speed) / 80;
  } else {
    // Later lines overwrite earlier ones, so down wins over up and right wins over left when both
    // are held.
    if (c->held & kPadUp) h = m->speed;
    if (c->held & kPadDown) h = -m->speed;
    if (c->held & kPadLeft) e = -m->speed;
    if (c->held & kPadRight) e = m->speed;
  }
  // The step is three quarters of the speed, while the velocity keeps the full value: a speed of
  // 4096 moves the member by 3072. Trying x and z apart lets the member slide along an obstacle
  // that blocks only one of them.
  const std::array<std::int32_t, 3> step_x{3 * e / 4, 0, 0};
  if (m->test_velocity_move(step_x, kHandStepFlags) == nullptr) {
    m->move_by(step_x);
    m->member_flags = static_cast<std::uint8_t>(m->member_flags | 0x04);
    m->velocity[0] = e;
  } else {
    m->velocity[0] = 0;
  }
  const std::array<std::int32_t, 3> step_z{0, 0, 3 * h / 4};
  if (m->test_velocity_move(step_z, kHandStepFlags) == nullptr) {
    m->move_by(step_z);
    m->member_flags = static_cast<std::uint8_t>(m->member_flags | 0x04);
    m->velocity[2] = h;
  } else {
    m->velocity[2] = 0;
  }
  // Facing and walking pose follow the wanted direction, not the result, so a blocked member still
  // turns and walks on the spot.
  if (e != 0 || h != 0) {
    m->facing = {e, 0, h};
    m->anim = 1;
  } else {
    m->anim = 0;
  }
}

// The select button: one taunt per battle draws the enemies to the member.
void taunt(PartyUnit* m) {
  BattleGlobals& g = battle_globals();
  const std::int32_t value = m->data_byte(45);
  // talk_line stands last so that it is called only once the other conditions hold. When any of
  // them fails, the refusal sound plays and the taunt is not used up.
  if (value > 0 && g.manual_move == 0 && m->talking == 0 && g.taunt_used == 0 && (m->timed_status & 0x10) == 0 &&
      talk_line(m) != -1) {
    m->spawn_rising_mark(45);
    g.taunt_used = 1;
    g.forced_target = m;
    // A skill value of 3 holds the enemies for 540 to 549 ticks. The value is at most 127, so the
    // product fits 16 bits. The random draw is taken only when the taunt succeeds.
    g.forced_target_timer =
        static_cast<std::int16_t>(value * 180 + static_cast<std::int32_t>(kv::runtime::rng_below(10)));
    camera_cancel_request();
    camera_set_mode(g.camera, 5, m);
    m->camera_follow = 1;
    return;
  }
  play_se(7);
}

// Handles the parts below in order, and a return in one of them skips the rest for this frame. The
// walk switch must come before the hand step, so that a walk begun or ended now counts at once.
void free_control(PlayerControl* c) {
  BattleGlobals& g = battle_globals();
  PartyUnit* m = controlled_member();
  if (m == nullptr) return;
  const bool allowed = control_allowed();
  const std::uint8_t scheme = header_byte(kHeaderMoveScheme);
  const bool stick = allowed && g.flags == 0 && g.all_flee == 0 && fighting();

  // 1. Manual movement on and off.
  if (stick) {
    // Scheme 0 walks only while button word 3 is held; the other schemes walk on any direction
    // button. That leaves button word 3 free for the look-around camera of scheme 1.
    const bool request = scheme == 0 ? (c->held & battle_button(3)) != 0 : (c->held & kPadDirections) != 0;
    if (request) {
      // A member that talks or has timed status 0x10 is stopped even while the button stays held.
      // The walk starts again only from the idle state in ground state 0.
      if (m->talking != 0 || (m->timed_status & 0x10) != 0) {
        manual_off(c, m);
      } else if (g.manual_move == 0 && m->ground_state == 0 && m->state == kMemberIdle) {
        g.manual_move = 1;
        // A return of the camera that is still pending from the last walk is called off.
        c->camera_hold = 0;
        if (camera_mode() != 14) camera_reset();
        m->lower_action_counter(1);
      }
    } else {
      manual_off(c, m);
    }
  }

  // 2. Look-around camera.
  if (scheme == 1 && allowed) {
    if ((c->held & battle_button(3)) != 0 && (g.flags & kFlagSpellCast) == 0) {
      camera_set_mode(g.camera, 14, nullptr);
      if (g.camera != nullptr) g.camera->set_focus_point({});
    } else if (camera_mode() == 14 && c->mode != kControlTargetSelect) {
      camera_end(14, 1);
    }
  }

  // 3. The hand step.
  bool stepped = false;
  if (g.manual_move != 0 && m->talking == 0 && !unit_is_out(m) && m->state == kMemberIdle &&
      (m->timed_status & 0x10) == 0 && fighting() && allowed) {
    hand_step(c, m);
    stepped = true;
  }

  // 4. Taunt.
  if ((c->pressed & kPadSelect) != 0 && (!stepped || g.flags == 0)) {
    // Ends the whole frame's handling here when there is no fight or the party flees. After a
    // taunt the code goes on to the orders below.
    if (!fighting() || g.all_flee != 0) return;
    if (allowed) taunt(m);
  }

  // 5. Orders.
  if ((g.flags & kOrderBlockFlags) != 0 || !fighting() || g.all_flee != 0) return;
  if (header_byte(kHeaderAutoBattle) == 1) return;
  // Stands before the self_driven test, so the player can still open member selection while an
  // effect drives the controlled member.
  if (g.manual_move == 0 && pressed(c, 1)) {
    play_se(2);
    c->ring_kind = 0;
    member_selection_begin(c);
    return;
  }
  const bool self_driven = m->flag_test(3, 0x2000);
  if (!self_driven) {
    // Opening the ring also ends the hand walk and sets the menu flag, which leave_selection or
    // the menus must clear again.
    if (pressed(c, 2)) {
      manual_off(c, m);
      play_se(2);
      c->mode = kControlCommandRing;
      g.flags = static_cast<std::uint8_t>(g.flags | kFlagMenu);
      player_control_clear_marks(c);
      command_ring_build(c);
      camera_set_mode(g.camera, 2, nullptr);
      return;
    }
    if (!unit_is_out(m) && m->state == kMemberAttack && !unit_is_out(m->target)) {
      // Each attack gives one chance. A press in the wrong phase still sets combo_request, and the
      // following frames then return here, so an early press cannot be repeated until the attack
      // is over.
      if (c->combo_request != 0) return;
      if (pressed(c, 5)) {
        c->combo_request = 2;
      } else if (pressed(c, 4)) {
        c->combo_request = 1;
      }
      // The window runs from phase 2 to skill byte 43: a value of 3 allows phases 2 and 3, while 0
      // or 1 allows none. Request 1 or 2 becomes order slot 0 or 1.
      if (c->combo_request != 0 && m->attack_phase > 1 && m->attack_phase <= m->data_byte(43) &&
          player_start_killer_move(c->combo_request - 1) != 0) {
        start_at_once(m, 43);
      }
      return;
    }
    // Reached only outside an attack on a living target, which makes the next attack's chance
    // available again.
    c->combo_request = 0;
  }
  if (!unit_is_out(m) && m->state == kMemberKnockback2 && !unit_is_out(m->last_attacker) && !self_driven) {
    // One chance per knockback, as with the combo: the press is judged on the frame it is made.
    // With skill byte 36 at 12 it must come while knockback_ticks is 1 to 12.
    if (c->counter_request != 0) return;
    if (pressed(c, 0)) c->counter_request = 1;
    if (c->counter_request != 0 && m->knockback_ticks > 0 && m->knockback_ticks <= m->data_byte(36)) {
      order_move(m, m->last_attacker);
      start_at_once(m, 36);
    }
    return;
  }
  c->counter_request = 0;
  if (self_driven || m->talking != 0 || m->state != kMemberIdle || unit_is_out(m) || (m->timed_status & 0x10) != 0) {
    return;
  }
  if (!pressed(c, 0) && !pressed(c, 4) && !pressed(c, 5)) return;
  manual_off(c, m);
  // Target mode 2 skips target selection: the order goes straight to the enemy under the cursor.
  // In the other modes each of the three buttons only opens the cursor, and the killer move is
  // chosen there.
  if (header_byte(kHeaderTargetMode) == 2) {
    if (pressed(c, 0)) {
      order_move(m, cursor_enemy());
      play_se(2);
    } else {
      player_start_killer_move(pressed(c, 4) ? 0 : 1);
    }
    return;
  }
  play_se(3);
  c->command_kind = kCommandAttack;
  player_control_new_cursor(c);
}

// Leaves target selection: back to free control (or to the menu the selection came from).
void leave_selection(PlayerControl* c, bool committed) {
  BattleGlobals& g = battle_globals();
  c->mode = kControlFree;
  g.flags = static_cast<std::uint8_t>(g.flags & ~kFlagMenu);
  // The cursors are not released here; step_cursor_shrink narrows them over the next frames and
  // then drops them.
  c->cursor_shrink = 8;
  camera_end(4, 1);
  release_and_clear(c->blink_left);
  release_and_clear(c->blink_right);
  if (committed) {
    play_se(2);
    return;
  }
  play_se(6);
  // Undoes the free mode and the cleared menu flag set above, so a cancelled spell or item returns
  // to its list. A killer move started from the cursor also arrives uncommitted, but its kind is
  // attack, so it ends in free control.
  if (c->command_kind == kCommandSpell || c->command_kind == kCommandItem) {
    g.flags = static_cast<std::uint8_t>(g.flags | kFlagMenu);
    c->mode = kControlMenu;
    if (c->command_kind == kCommandSpell) {
      open_spell_menu();
    } else {
      open_item_menu();
    }
  }
}

}  // namespace

// Button word n is stored low byte first at header byte 2n: bytes 0x40 and 0x00 give 0x0040.
// Without a header or for n outside 0..7 it is 0, which matches no button.
std::uint16_t battle_button(int n) {
  const std::uint8_t* header = battle_globals().game_header;
  if (header == nullptr || n < 0 || n > 7) return 0;
  return static_cast<std::uint16_t>(header[2 * n] | (header[2 * n + 1] << 8));
}

PlayerControl* player_control_state() { return &record(); }

void player_control_reset() { record() = PlayerControl{}; }

void party_marker_reset() {}

// Compares distances in all three axes. The strict comparison gives a tie to the lower slot. The
// result can be -1 even with enemies left, when they lie beyond the limit, so callers check it
// before storing it as a slot.
int nearest_enemy_index(const BObj* object) {
  if (object == nullptr) return -1;
  const BattleGlobals& g = battle_globals();
  int best = -1;
  std::int32_t best_distance = kTargetNearestLimit;
  for (int i = 0; i < 8; ++i) {
    const Unit* enemy = g.enemy_units[static_cast<std::size_t>(i)];
    if (unit_is_out(enemy)) continue;
    const std::int32_t d = point_distance({object->x, object->y, object->z}, {enemy->x, enemy->y, enemy->z}).raw;
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

void read_battle_pad(PlayerControl* c) {
  c->held = kv::game::pad_held_latched(0);
  c->repeat = kv::game::pad_pressed_repeat(0);
  c->pressed = kv::game::pad_pressed_latched(0);
  // The latches are cleared only after all three words are read; clearing them earlier would lose
  // presses.
  kv::game::pad_clear_latched(0);
  if ((battle_globals().flags & kFlagPaused) != 0) {
    // A pause empties the words but does not skip player_control_act, so the marks, panel and
    // timers still get their step.
    c->held = 0;
    c->repeat = 0;
    c->pressed = 0;
  }
  battle_spell_test_hooks();
  battle_item_test_hook();
  player_control_act(c);
}

// Passing control on comes before the steps that use the member, so they already work with the new
// one. The arrow step runs before the cursor upkeep, so an arrow for a target changed there
// appears on the next frame.
void player_control_act(PlayerControl* c) {
  BattleGlobals& g = battle_globals();
  step_camera_hold(c);
  step_tactics_mark(c);
  pass_control_on();
  step_target_arrow(c);
  step_cursor_upkeep();
  hud_charge_gauge(controlled_member());
  step_panel(c);
  step_member_mark(c);
  step_cursor_shrink(c);
  // A ring that is still open after the mode has moved on keeps getting its update, marked by the
  // argument 1; the ring mode itself passes 0.
  if (c->ring_state > 0 && c->mode != kControlCommandRing) command_ring_update(c, 1);

  const bool allowed = control_allowed();
  if ((g.flags & kOrderBlockFlags) == 0 && g.all_flee == 0 && fighting() && allowed) {
    // Changing the member is possible only in the modes before target selection and not during a
    // hand walk. Like the tactics button below, it uses up the frame, so the same press cannot
    // also act in the mode step.
    if (pressed(c, 6) && c->mode < kControlTargetSelect && g.manual_move == 0) {
      switch_member(c);
      return;
    }
    if (pressed(c, 7) && c->mode != kControlMenu) {
      toggle_tactics(c);
      return;
    }
  }
  switch (c->mode) {
    case kControlFree:
      free_control(c);
      break;
    case kControlCommandInput:
      command_input_step(c);
      break;
    case kControlTargetSelect:
      player_control_update(c);
      break;
    case kControlCommandRing:
      command_ring_update(c, 0);
      break;
    default:
      break;
  }
}

void player_control_new_cursor(PlayerControl* c) {
  // Dropping the old pair first also zeroes cursor_shrink; a shrink still running would otherwise
  // release the new cursors when it ends.
  player_control_drop_cursor(c);
  c->mode = kControlTargetSelect;
  c->cursor_left = overlay_sprite_spawn_0(6, 0, nullptr);
  c->cursor_right = overlay_sprite_spawn_0(7, 0, nullptr);
  release_and_clear(c->blink_left);
  release_and_clear(c->blink_right);
  c->cursor_cooldown = 0;
  // A pending camera return is completed now, so that its timer cannot end a camera mode in the
  // middle of the selection.
  if (c->camera_hold != 0) {
    camera_end(2, 1);
    c->camera_hold = 0;
  }
  c->zoom_counter = 0;
  c->blink_timer = 0;
  c->camera_wait = 0;
}

void player_control_update(PlayerControl* c) {
  BattleGlobals& g = battle_globals();
  c->cursor_cooldown = static_cast<std::int8_t>(std::max<std::int32_t>(c->cursor_cooldown - g.ticks, 0));

  PartyUnit* m = controlled_member();
  // The target camera starts after 18 ticks, or at once when the member is off the screen. 0xFFFF
  // marks it as started and stops the count.
  if (c->camera_wait != 0xFFFF) {
    c->camera_wait = static_cast<std::uint16_t>(c->camera_wait + g.ticks);
    if (c->camera_wait >= 18 || (m != nullptr && !PartyUnit::on_screen(m))) {
      camera_set_mode(g.camera, 4, nullptr);
      c->camera_wait = 0xFFFF;
    }
  }
  // Worked out again each frame, since enemies and camera move and the codes are relative to the
  // cursor enemy's screen position.
  if (Unit* enemy = cursor_enemy()) player_control_directions(c, enemy->screen_x, enemy->screen_y);

  if ((c->repeat & kPadDirections) != 0) {
    // 50 is past the limit of 18, so the camera changes on the next frame. A blink timer of 1 runs
    // out further down with the first tick, which takes away the marks of an earlier refusal.
    if (c->camera_wait != 0xFFFF) c->camera_wait = 50;
    c->blink_timer = 1;
    const std::uint8_t before = g.target_slot;
    if (c->cursor_cooldown == 0) {
      // Each pair names the two direction codes of one side. With two buttons held the calls run
      // in turn on the same codes, and a later hit replaces an earlier one.
      if (c->repeat & kPadLeft) player_control_target(c, 7, 8, 0);
      if (c->repeat & kPadRight) player_control_target(c, 4, 3, 1);
      if (c->repeat & kPadUp) player_control_target(c, 2, 1, 2);
      if ((c->repeat & kPadDown) != 0 && (c->held & kPadUp) == 0) player_control_target(c, 6, 5, 3);
    }
    if (g.target_slot != before) play_se(1);
  }

  Unit* enemy = cursor_enemy();
  if (pressed(c, 0) && m != nullptr) {
    bool committed = false;
    switch (c->command_kind) {
      case kCommandSpell:
        m->target = enemy;
        m->order = kOrderSpell;
        m->spell = static_cast<std::uint8_t>(battle_menu_selected_spell());
        committed = true;
        break;
      case kCommandItem:
        use_battle_item(m, enemy, battle_menu_selected_item());
        committed = true;
        break;
      case kCommandAttack:
        m->target = enemy;
        m->retreat = 0;
        m->keep_distance = m->base_keep_distance;
        // The order is written only when the approach is accepted. On a refusal the member keeps
        // its old order, the blink marks run for 32 ticks and the selection stays open.
        if (!m->approach(enemy, 1)) {
          play_se(7);
          c->blink_timer = 32;
          g.unreachable_note = 1;
          g.unreachable_timer = 180;
        } else {
          m->order = kOrderMove;
          committed = true;
        }
        break;
      default:
        break;
    }
    if (committed) {
      leave_selection(c, true);
      return;
    }
  }

  // Short-circuiting matters here: the killer moves are tried only for an attack selection, and
  // the second only when the first was not started.
  const bool killer_left = c->command_kind == kCommandAttack && ((pressed(c, 4) && player_start_killer_move(0) != 0) ||
                                                                 (pressed(c, 5) && player_start_killer_move(1) != 0));
  if (killer_left || pressed(c, 1) || pressed(c, 3) || !enemies_remain() || g.state > kStateFight || unit_is_out(m) ||
      g.unit_freeze != 0) {
    leave_selection(c, false);
    return;
  }

  // The cursor: zooms in, then bobs beside the enemy; the blink marks flash after a move or a refusal.
  if (enemy == nullptr) return;
  std::int32_t scale = 4096;
  if (c->zoom_counter < 14) {
    // The mask makes an even byte offset into a table of 16-bit scales, so each of the seven
    // entries lasts two ticks: counter 5 reads offset 4, the third entry.
    scale = battle_image_u16(kCursorZoomTable + (c->zoom_counter & 0xFEu));
    c->zoom_counter = static_cast<std::uint8_t>(c->zoom_counter + g.ticks);
  }
  for (Sprite* s : {c->cursor_left, c->cursor_right}) {
    if (s != nullptr) s->scale_x = scale;
  }
  const std::int32_t f = g.battle_frames;
  const std::int32_t half = enemy->half_width;
  // Height 40 at scale 4096 gives -32 after the shift, which lifts the cursor 32 pixels before the
  // bob is added.
  const std::int32_t lift = (8 - enemy->height) * enemy->draw_scale_y;
  // The bob repeats every 64 frames, and the right cursor runs 32 frames, half a round, ahead of
  // the left. The minus applies before the shift, so a fraction rounds outward on the left: 7.5
  // becomes -8 here and 7 on the right.
  Sprite::attach_data(c->cursor_left, enemy, -(half * enemy->draw_scale_x) >> 12,
                      (lift + 2 * battle_sin((f << 6) & 0xFC0)) >> 12);
  Sprite::attach_data(c->cursor_right, enemy, (half * enemy->draw_scale_x) >> 12,
                      (2 * battle_sin(((f & 0x3F) + 32) << 6) + lift) >> 12);
  if (c->blink_timer <= 0) return;
  c->blink_timer = static_cast<std::int16_t>(c->blink_timer - g.ticks);
  if (c->blink_timer <= 0) {
    c->blink_timer = 0;
    release_and_clear(c->blink_left);
    release_and_clear(c->blink_right);
    return;
  }
  if (c->blink_left == nullptr) c->blink_left = overlay_sprite_spawn_0(22, 0, nullptr);
  if (c->blink_right == nullptr) c->blink_right = overlay_sprite_spawn_0(22, 0, nullptr);
  Sprite::attach_data(c->blink_left, c->cursor_left, -2, -4);
  Sprite::attach_data(c->blink_right, c->cursor_right, 2, -4);
  for (Sprite* s : {c->blink_left, c->blink_right}) {
    if (s == nullptr) continue;
    if (g.overlay_list != nullptr) s->draw_list = g.overlay_list;
    // The marks darken over the last 15 ticks: the tint goes from 124 at 15 down to 68 at 1.
    if (c->blink_timer <= 15) {
      s->tint_kind = 1;
      s->tint[0] = static_cast<std::uint8_t>(4 * c->blink_timer + 64);
    }
  }
}

// Gives each enemy a code for its side of the point: 1 and 2 above, 3 and 4 right, 5 and 6 below,
// 7 and 8 left. The larger offset picks the side, and equal offsets count as above or below. From
// (100, 100), an enemy at (160, 120) gets code 4 with major 60 and minor 20.
void player_control_directions(PlayerControl* c, std::int32_t x, std::int32_t y) {
  const BattleGlobals& g = battle_globals();
  for (std::size_t i = 0; i < 8; ++i) {
    // Code 0 means out of action or exactly on the point, as the cursor enemy itself is. Its major
    // and minor keep old values and must not be read.
    c->direction[i] = 0;
    const Unit* enemy = g.enemy_units[i];
    if (unit_is_out(enemy)) continue;
    const std::int32_t sx = enemy->screen_x;
    const std::int32_t sy = enemy->screen_y;
    const std::int32_t dy = std::abs(sy - y);
    const std::int32_t dx = std::abs(sx - x);
    if (dy < dx) {
      c->major[i] = static_cast<std::uint16_t>(dx);
      c->minor[i] = static_cast<std::uint16_t>(dy);
      c->direction[i] = static_cast<std::uint8_t>((y < sy ? 1 : 0) + (sx < x ? 7 : 3));
    } else if (dx != 0 || dy != 0) {
      c->major[i] = static_cast<std::uint16_t>(dy);
      c->minor[i] = static_cast<std::uint16_t>(dx);
      c->direction[i] = static_cast<std::uint8_t>((x < sx ? 1 : 0) + (sy < y ? 1 : 5));
    }
  }
}

// Looks first for an enemy whose code is one of the two given, taking the smallest major offset
// and then the smallest minor. Only when there is none does it take the closest enemy anywhere on
// that side, and without one the target stays.
std::uint8_t player_control_target(PlayerControl* c, int code_a, int code_b, int side) {
  BattleGlobals& g = battle_globals();
  int best = -1;
  for (int i = 0; i < 8; ++i) {
    const int code = c->direction[static_cast<std::size_t>(i)];
    if (code == 0 || (code != code_a && code != code_b)) continue;
    const auto u = static_cast<std::size_t>(i);
    if (best < 0) {
      best = i;
      continue;
    }
    const auto b = static_cast<std::size_t>(best);
    if (c->major[u] < c->major[b] || (c->major[u] == c->major[b] && c->minor[u] < c->minor[b])) best = i;
  }
  if (best >= 0) {
    g.target_slot = static_cast<std::uint8_t>(best);
    return g.target_slot;
  }
  const Unit* cursor = cursor_enemy();
  if (cursor == nullptr) return g.target_slot;
  std::int32_t best_distance = 0x7FFF;
  for (int i = 0; i < 8; ++i) {
    if (i == g.target_slot) continue;
    const Unit* enemy = g.enemy_units[static_cast<std::size_t>(i)];
    if (unit_is_out(enemy)) continue;
    // Wider than the codes: from (100, 100) an enemy at (110, 160) has code 6 and is missed by the
    // first search for right, but counts here because 110 is not left of 100.
    const bool on_side =
        (side == 0 && enemy->screen_x <= cursor->screen_x) || (side == 1 && enemy->screen_x >= cursor->screen_x) ||
        (side == 2 && enemy->screen_y <= cursor->screen_y) || (side == 3 && enemy->screen_y >= cursor->screen_y);
    if (!on_side) continue;
    // The squares are summed in 64 bits: two far-apart screen points would overflow 32.
    const std::int64_t dx = enemy->screen_x - cursor->screen_x;
    const std::int64_t dy = enemy->screen_y - cursor->screen_y;
    const std::int64_t square = std::min<std::int64_t>(dx * dx + dy * dy, std::numeric_limits<std::int32_t>::max());
    const std::int32_t d = battle_sqrt(static_cast<std::int32_t>(square));
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  if (best >= 0) g.target_slot = static_cast<std::uint8_t>(best);
  return g.target_slot;
}

void player_control_clear_marks(PlayerControl* c) {
  // With mark_timer at 0, step_member_mark leaves at once and does not touch the released mark.
  c->mark_timer = 0;
  c->mark_hold = 0;
  release_and_clear(c->member_mark);
  // The HUD's copy of the mark goes with it, so the next command input grows a fresh mark of its own kind.
  if (BattleHud* hud = battle_hud()) release_and_clear(hud->mark_sprite);
}

void player_control_drop_cursor(PlayerControl* c) {
  // Ends a running shrink too, so step_cursor_shrink has nothing left to do for this pair.
  c->cursor_shrink = 0;
  release_and_clear(c->cursor_left);
  release_and_clear(c->cursor_right);
}

}  // namespace kv::game::battle
