// The command ring and the command input of the controlled member.
#include "game/battle/commands/command_ring.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

#include "game/battle/commands/item_use.h"
#include "game/battle/commands/list_menus.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/core/globals_reads.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/member_control.h"
#include "game/battle/units/unit_base.h"

namespace kv::game::battle {

namespace {

// Sprite kinds of the ring.
constexpr std::int32_t kIconKind = 23;      // + slot
constexpr std::int32_t kLabelKind = 27;     // + slot
constexpr std::int32_t kAltLabelKind = 32;  // Spell label of casting classes 9 and 12
constexpr std::int32_t kMarkKind = 22;
// Member cursor kinds: switching members, choosing an ally.
constexpr std::int32_t kSwitchCursorKind = 3;
constexpr std::int32_t kTargetCursorKind = 34;
// Pause flags that keep the menu button and the attack confirm from acting in the member selection.
constexpr std::uint8_t kSelectBlockFlags = 0x01 | 0x04 | 0x40 | 0x80;
constexpr std::uint32_t kCursorScaleTable = 0x8006CD70u;
constexpr std::uint32_t kUpLeft = kPadUp | kPadLeft;
constexpr std::uint32_t kRightDown = kPadRight | kPadDown;
// Equals no slot from 0 to 3, so no icon is drawn as the one being left until the ring has turned
// once.
constexpr std::uint8_t kNoSlot = 0xFF;

// Null means either a slot outside 0 to 3 or an empty one; callers need not tell them apart.
Unit* party_unit_or_null(int slot) {
  if (slot < 0 || slot > 3) return nullptr;
  return battle_globals().party_units[static_cast<std::size_t>(slot)];
}

Unit* controlled_unit() { return party_unit_or_null(battle_globals().controlled_slot); }

void clear_menu_flag() {
  BattleGlobals& g = battle_globals();
  g.flags = static_cast<std::uint8_t>(g.flags & ~kFlagMenu);
}

// A missing unit or missing stats gives 0, which selects the ordinary spell label.
std::uint8_t caster_class(const Unit* unit) {
  return (unit != nullptr && unit->stats != nullptr) ? unit->stats->u8(kStatsCasterClass) : 0;
}

void release_ring_sprites() {
  BattleMenuMemory& memory = battle_menu_memory();
  for (Sprite*& s : memory.ring_icons) release_and_clear(s);
  for (Sprite*& s : memory.ring_marks) release_and_clear(s);
  release_and_clear(memory.ring_label);
}

// Mean spell power over the occupied unit slots of one side (0 over no one).
std::int32_t mean_spell_power(std::span<Unit* const> units, std::span<UnitStats* const> stats) {
  // A unit without stats still counts in the divisor: powers 10 and 20 beside one such unit give
  // 30 / 3 = 10. The divisor is at least 1, so an empty side gives 0.
  std::int32_t sum = 0;
  std::int32_t n = 0;
  for (std::size_t i = 0; i < units.size() && i < stats.size(); ++i) {
    if (units[i] == nullptr) continue;
    if (stats[i] != nullptr) sum += stats[i]->s16(kStatsSpellPowerRecord);
    ++n;
  }
  return sum / std::max<std::int32_t>(n, 1);
}

void set_sprite_scale(Sprite* s, std::int32_t scale) {
  if (s == nullptr) return;
  s->scale_x = scale;
  s->scale_y = scale;
}

// Ends a member selection: free control, the cursor vanishing, and the member chosen last remembered for the
// quick switch.
void end_selection(PlayerControl* c) {
  BattleGlobals& g = battle_globals();
  c->mode = kControlFree;
  clear_menu_flag();
  c->mark_timer = 8;
  if ((g.flags & kFlagSpellCast) == 0) camera_end_2();
  // Nothing is remembered when control ends where it began. Moving from slot 0 to slot 2 stores 0;
  // choosing an ally for a spell or item puts the controlled slot back first and so leaves
  // previous_slot alone.
  if (c->saved_member != g.previous_slot && c->saved_member != g.controlled_slot) g.previous_slot = c->saved_member;
}

// Steps the controlled member by +-1 slot, skipping empty and removed slots (at most three steps).
bool step_by_slot(int direction) {
  BattleGlobals& g = battle_globals();
  const int start = g.controlled_slot;
  for (int step = 1; step <= 3; ++step) {
    // The remainder of a negative number is negative, hence the second one: from slot 0 going
    // back, -1 % 4 is -1, and adding 4 gives slot 3.
    const int slot = ((start + direction * step) % 4 + 4) % 4;
    const Unit* u = party_unit_or_null(slot);
    if (u != nullptr && u->removed == 0) {
      g.controlled_slot = static_cast<std::uint8_t>(slot);
      return true;
    }
  }
  return false;
}

// Steps the controlled member to the next (+2) or previous (-2) present member in depth order.
bool step_by_depth(int direction) {
  BattleGlobals& g = battle_globals();
  std::array<int, 4> order{};
  int n = 0;
  for (int slot = 0; slot < 4; ++slot) {
    const Unit* u = party_unit_or_null(slot);
    // Packs the present members at the front, so the sort below covers only units that exist and
    // its comparison needs no null test.
    if (u != nullptr && u->removed == 0) order[static_cast<std::size_t>(n++)] = slot;
  }
  // The stable sort keeps members of equal depth in slot order, so that repeated steps visit them
  // in the same sequence.
  std::stable_sort(order.begin(), order.begin() + n,
                   [](int a, int b) { return party_unit_or_null(a)->z < party_unit_or_null(b)->z; });
  int at = -1;
  for (int i = 0; i < n; ++i) {
    if (order[static_cast<std::size_t>(i)] == g.controlled_slot) at = i;
  }
  // The controlled member may itself be missing from the list when it is removed, and with a
  // single member there is nowhere to go.
  if (at < 0 || n < 2) return false;
  const int next = ((at + (direction > 0 ? 1 : -1)) % n + n) % n;
  g.controlled_slot = static_cast<std::uint8_t>(order[static_cast<std::size_t>(next)]);
  return true;
}

}  // namespace

// One static instance shared by the ring's functions; destroy_battle_menus sets it back to its
// initial values.
BattleMenuMemory& battle_menu_memory() {
  static BattleMenuMemory memory;
  return memory;
}

// Spawns the four icons and the marks, and starts the ring at radius 0 with no turn. ring_slot is
// left alone, so the ring opens on the command it already pointed at.
void command_ring_build(PlayerControl* c) {
  const BattleGlobals& g = battle_globals();
  BattleMenuMemory& memory = battle_menu_memory();
  release_ring_sprites();
  for (int i = 0; i < 4; ++i)
    memory.ring_icons[static_cast<std::size_t>(i)] = overlay_sprite_spawn_0(kIconKind + i, 0, nullptr);
  Unit* m = controlled_unit();
  const auto* member = dynamic_cast<const PartyUnit*>(m);
  const bool out = unit_is_out(m);
  // One entry for each ring slot. A mark is more than a picture: command_ring_update refuses a
  // command as long as its mark exists. The last slot is never marked.
  const std::array<bool, 4> marked = {
      m == nullptr || !m->can_act_for_spell(),
      g.item_effect_ticks != 0 || g.all_flee != 0 || (member != nullptr && member->talking != 0) || out,
      g.escape_allowed == 0,
      false,
  };
  for (std::size_t i = 0; i < 4; ++i) {
    if (marked[i]) memory.ring_marks[i] = overlay_sprite_spawn_0(kMarkKind, 0, nullptr);
  }
  c->ring_state = 0;
  c->ring_turn = 0;
  c->ring_prev_slot = kNoSlot;
}

// Runs one step of the ring: it places the sprites from the current radius and turn, then advances
// both and reads the input. A turn started here therefore shows on the next call.
void command_ring_update(PlayerControl* c, int closing) {
  BattleGlobals& g = battle_globals();
  BattleMenuMemory& memory = battle_menu_memory();
  Unit* m = controlled_unit();

  // 1. Marks that change while the ring is open.
  if (memory.ring_marks[kRingSpell] != nullptr && m != nullptr && m->can_act_for_spell()) {
    release_and_clear(memory.ring_marks[kRingSpell]);
  }
  if (unit_is_out(m) && memory.ring_marks[kRingItem] == nullptr) {
    memory.ring_marks[kRingItem] = overlay_sprite_spawn_0(kMarkKind, 0, nullptr);
  }

  // 2. and 3. Icon placement and scale: slot (ring_slot - 1 - i) mod 4 at 90 i + turn degrees.
  const std::int32_t radius = c->ring_state;
  const std::int32_t turn = c->ring_turn;
  for (int i = 0; i < 4; ++i) {
    // The selected slot falls on i = 3, at 270 degrees. With ring_slot 0, i = 0 to 3 gives the
    // slots 3, 2, 1, 0.
    const auto slot = static_cast<std::size_t>(((c->ring_slot - 1 - i) % 4 + 4) % 4);
    Sprite* icon = memory.ring_icons[slot];
    if (icon == nullptr) continue;
    // Converts degrees to the 4096 steps of a full circle: 270 degrees become 3072.
    const std::int32_t angle = ((90 * i + turn) * 4096) / 360;
    const std::int32_t dx = (battle_cos(angle) * radius) >> 12;
    // Dividing by 3 flattens the circle into an ellipse, and the 64 moves its centre away from the
    // member's own position.
    const std::int32_t dy = ((-(battle_sin(angle) * radius) / 3) >> 12) - 64;
    Sprite* mark = memory.ring_marks[slot];
    Sprite::attach_data(icon, m, dx, dy);
    // Icons take the even depths and marks the odd ones just after them, so each pair stays
    // together: i = 3 gives 6 and 7. The label's 9 lies beyond them all.
    icon->depth = static_cast<std::uint16_t>(2 * i);
    if (mark != nullptr) {
      Sprite::attach_data(mark, m, dx, dy);
      mark->depth = static_cast<std::uint16_t>(2 * i + 1);
    }
    // At radius 24 a resting icon has the scale 3072, or three quarters of 4096. During a turn the
    // icon being left shrinks from 4096 to 3072 while the new one grows by the same amount; at 45
    // degrees both are at 3584.
    std::int32_t scale = radius * 128;
    if (slot == c->ring_prev_slot) {
      scale = radius * (3072 + std::abs(turn) * 1024 / 90) / 24;
    } else if (slot == c->ring_slot) {
      scale = radius * (3072 + (90 - std::abs(turn)) * 1024 / 90) / 24;
    }
    set_sprite_scale(icon, scale);
    set_sprite_scale(mark, scale);
  }

  // 4. The label of the selected command.
  release_and_clear(memory.ring_label);
  const std::uint8_t cls = caster_class(m);
  const std::int32_t label_kind =
      (c->ring_slot == kRingSpell && (cls == 9 || cls == 12)) ? kAltLabelKind : kLabelKind + c->ring_slot;
  memory.ring_label = overlay_sprite_spawn_0(label_kind, 0, nullptr);
  if (memory.ring_label != nullptr) {
    Sprite::attach_data(memory.ring_label, memory.ring_icons[c->ring_slot & 3], 8, 8);
    memory.ring_label->depth = 9;
  }

  // Brings the turn back to 0 by 18 degrees a tick without overshooting: 90 degrees take five
  // ticks, and with two ticks a call the values run 54, 18, 0.
  auto settle = [&] {
    if (c->ring_turn > 0) {
      c->ring_turn = static_cast<std::int16_t>(std::max(c->ring_turn - 18 * g.ticks, 0));
    } else if (c->ring_turn < 0) {
      c->ring_turn = static_cast<std::int16_t>(std::min(c->ring_turn + 18 * g.ticks, 0));
    }
  };

  // 5. Closing: shrink away.
  if (closing != 0) {
    set_sprite_scale(memory.ring_label, c->ring_state * 4096 / kRingRadius);
    c->ring_state -= 2 * g.ticks;
    if (c->ring_state <= 0) {
      c->ring_state = 0;
      release_ring_sprites();
    }
    settle();
    return;
  }

  // 6. Open: grow and settle.
  c->ring_state = std::min(c->ring_state + 2 * g.ticks, kRingRadius);
  settle();

  // 7. Turning, once the last turn has settled.
  if (c->ring_turn == 0) {
    if ((c->repeat & kUpLeft) != 0) {
      play_se(1);
      // The slot changes at once and the turn of -90 hides the jump. Going from slot 0 to 1, icon
      // 1 stood at 180 degrees; it now belongs at 270, and 270 - 90 draws it at 180 again.
      c->ring_turn = -90;
      c->ring_prev_slot = c->ring_slot;
      c->ring_slot = static_cast<std::uint8_t>((c->ring_slot + 1) & 3);
    } else if ((c->repeat & kRightDown) != 0) {
      play_se(1);
      c->ring_turn = 90;
      c->ring_prev_slot = c->ring_slot;
      // Adding 3 under the mask is a step back by one without going negative: 0 becomes 3.
      c->ring_slot = static_cast<std::uint8_t>((c->ring_slot + 3) & 3);
    }
  }

  // 8. Confirm.
  bool end_quietly = false;
  // A marked command only plays the refusal sound and leaves the ring open. Opening a menu hands
  // control to it with the menu flag still set.
  if (pressed(c, 0) && open_list_menu() == nullptr) {
    if (memory.ring_marks[c->ring_slot & 3] != nullptr) {
      play_se(7);
    } else {
      play_se(2);
      switch (c->ring_slot & 3) {
        case kRingSpell:
          open_spell_menu();
          c->mode = kControlMenu;
          break;
        case kRingItem:
          open_item_menu();
          c->mode = kControlMenu;
          break;
        case kRingEscape:
          command_ring_escape();
          // Leaves the ring through step 9 but without the cancel sound, as the confirm sound has
          // already played.
          end_quietly = true;
          break;
        default:
          open_tactics_menu();
          c->mode = kControlMenu;
          break;
      }
    }
  }

  // 9. Leaving the ring.
  const bool cancel = !fighting() || pressed(c, 1);
  if (end_quietly || cancel) {
    if (!end_quietly) play_se(6);
    c->mode = kControlFree;
    clear_menu_flag();
    camera_end_2();
  }
}

// Gives each member still standing a flee time that grows with the enemies' lead in mean spell
// power. Party 20 against enemies 25 gives (25 - 20 + 2) * 30 = 210; a much stronger party gets
// the lower limit of 60.
void command_ring_escape() {
  BattleGlobals& g = battle_globals();
  const std::int32_t party = mean_spell_power(g.party_units, g.party_stats);
  const std::int32_t enemies = mean_spell_power(g.enemy_units, g.enemy_stats);
  const std::int32_t t_all = std::clamp((enemies - party + 2) * 30, 60, 600);
  for (Unit* u : g.party_units) {
    if (unit_is_out(u)) continue;
    std::int32_t t = t_all;
    // The first two flags combine, while the third replaces the result: 210 becomes 140 with the
    // first, 46 with both, and 4 with the third whatever the others say.
    if (u->flag_test(0, 0x800)) t = 2 * t_all / 3;
    if (u->flag_test(0, 0x1000)) t = t / 3;
    if (u->flag_test(2, 0x20000)) t = 4;
    if (auto* member = dynamic_cast<PartyUnit*>(u)) member->flee_timer = static_cast<std::int16_t>(t);
  }
  // While this is set, the member selection does not open the ring, and a ring built anew has its
  // item command marked.
  g.all_flee = 1;
}

// ring_kind must be set before the call: it picks the cursor here and tells command_input_step
// what the selection is for.
void member_selection_begin(PlayerControl* c) {
  BattleGlobals& g = battle_globals();
  c->mode = kControlCommandInput;
  g.flags = static_cast<std::uint8_t>(g.flags | kFlagMenu);
  if (c->mark_timer > 0) player_control_clear_marks(c);
  release_and_clear(c->member_mark);
  c->member_mark =
      overlay_sprite_spawn_0(c->ring_kind == kSelectSwitch ? kSwitchCursorKind : kTargetCursorKind, 0, nullptr);
  c->zoom_counter = 0;
  c->cursor_cooldown = 0;
  c->camera_hold = 0;
  // The selection moves controlled_slot itself as its cursor, so the starting member has to be
  // kept here to find the way back.
  c->saved_member = g.controlled_slot;
  camera_set_mode(g.camera, 2, controlled_unit());
}

// Runs one step of a member selection, either to choose an ally for a spell or item or to switch
// members. An action that ends the selection returns early, so steps 5 and 6 run only while it
// goes on.
void command_input_step(PlayerControl* c) {
  BattleGlobals& g = battle_globals();

  // 1. Direction.
  int direction = 0;
  bool read = true;
  // Directions are ignored until the pause set by the last move has run out; the call in which it
  // reaches 0 reads them again.
  if (c->cursor_cooldown != 0) {
    c->cursor_cooldown = static_cast<std::int8_t>(c->cursor_cooldown - g.ticks);
    if (c->cursor_cooldown > 0) {
      read = false;
    } else {
      c->cursor_cooldown = 0;
    }
  }
  if (read) {
    const std::uint32_t r = c->repeat;
    // Vertical input comes before horizontal, and down wins over up when both are held. Values of
    // 2 step by depth and values of 1 by slot.
    if ((r & kPadUp) != 0 && (r & kPadDown) == 0) {
      direction = -2;
    } else if ((r & kPadDown) != 0) {
      direction = 2;
    } else if ((r & kPadRight) != 0) {
      direction = 1;
    } else if ((r & kPadLeft) != 0) {
      direction = -1;
    }
  }

  const std::uint8_t purpose = c->ring_kind;
  const bool leave = g.unit_freeze != 0 || !fighting();
  if (purpose != kSelectSwitch) {
    // 2. Back to the list menu.
    if (leave || pressed(c, 1)) {
      // Gives control back to the member who opened the menu before that menu is opened again.
      g.controlled_slot = c->saved_member;
      c->mark_timer = 8;
      play_se(6);
      c->mode = kControlMenu;
      // Relies on the order of the constants: the item purposes start at kSelectItemLiving and the
      // spell purposes lie below it.
      if (purpose >= kSelectItemLiving) {
        open_item_menu();
      } else {
        open_spell_menu();
      }
      return;
    }
    // 3. Confirm the ally.
    if (pressed(c, 0)) {
      Unit* target = controlled_unit();
      const bool knocked = target == nullptr || target->stats == nullptr || (target->stats->u8(kStatsStatus) & 1) != 0;
      // The two tests differ on purpose kind: the living purposes refuse a missing target or one
      // with status bit 1, and the fallen purposes refuse a unit that is not out.
      const bool refused = ((purpose == kSelectSpellLiving || purpose == kSelectItemLiving) && knocked) ||
                           ((purpose == kSelectSpellFallen || purpose == kSelectItemFallen) && !unit_is_out(target));
      if (refused) {
        play_se(7);
      } else {
        // The order matters: the target was read while controlled_slot was the cursor, and only
        // after this line does controlled_unit give the user.
        g.controlled_slot = c->saved_member;
        play_se(2);
        Unit* user = controlled_unit();
        if (purpose >= kSelectItemLiving) {
          use_battle_item(user, target, battle_menu_selected_item());
        } else if (user != nullptr) {
          // A spell is only noted on the user as target, order and spell, whereas an item is used
          // at once.
          user->target = target;
          if (auto* member = dynamic_cast<PartyUnit*>(user)) member->order = kOrderSpell;
          user->spell = battle_menu_selected_spell();
        }
        end_selection(c);
        return;
      }
    }
  } else {
    // 4. Switching members.
    if (leave || pressed(c, 1) || pressed(c, 3)) {
      if (pressed(c, 1)) play_se(6);
      end_selection(c);
      return;
    }
    Unit* m = controlled_unit();
    auto* member = dynamic_cast<PartyUnit*>(m);
    const bool free_flags = (g.flags & kSelectBlockFlags) == 0;
    if (pressed(c, 2) && free_flags && g.all_flee == 0 && (m == nullptr || !m->flag_test(3, 0x2000))) {
      play_se(2);
      // The menu flag is not cleared here, because the ring runs under it too and clears it on
      // leaving.
      c->mode = kControlCommandRing;
      if (c->mark_timer > 0) player_control_clear_marks(c);
      c->mark_timer = 8;
      command_ring_build(c);
      if (c->saved_member != g.previous_slot && c->saved_member != g.controlled_slot) {
        g.previous_slot = c->saved_member;
      }
      return;
    }
    // Attack is confirmed only for an idle member who is neither talking nor out; otherwise the
    // press does nothing and the selection goes on.
    if (pressed(c, 0) && free_flags && member != nullptr && member->talking == 0 && !unit_is_out(member) &&
        member->state == kMemberIdle && (member->timed_status & 0x10) == 0) {
      play_se(3);
      c->command_kind = kCommandAttack;
      player_control_new_cursor(c);
      clear_menu_flag();
      c->mark_timer = 8;
      if ((g.flags & kFlagSpellCast) == 0) camera_end_2();
      if (c->saved_member != g.previous_slot && c->saved_member != g.controlled_slot) {
        g.previous_slot = c->saved_member;
      }
      return;
    }
    // Saved before the step below moves the cursor and loaded again after it, so each member keeps
    // a target of their own.
    if (g.controlled_slot < 4) g.remembered_target[g.controlled_slot] = g.target_slot;
  }

  // 5. Applying the direction.
  bool moved = false;
  if (direction == 1 || direction == -1) moved = step_by_slot(direction);
  if (direction == 2 || direction == -2) moved = step_by_depth(direction);
  if (moved) {
    if ((g.flags & kFlagSpellCast) == 0) camera_set_mode(g.camera, 2, controlled_unit());
    c->cursor_cooldown = 8;
    play_se(1);
    if (purpose == kSelectSwitch && g.controlled_slot < 4) g.target_slot = g.remembered_target[g.controlled_slot];
  }

  // 6. The cursor grows in over the controlled member.
  std::int32_t scale = 4096;
  if (c->zoom_counter < 14) {
    // The mask makes the offset even, as the table holds 16-bit values. Offsets 0 to 12 are read;
    // from 14 on the scale stays at the full 4096.
    scale = battle_image_u16(kCursorScaleTable + (c->zoom_counter & 0xFEu));
    c->zoom_counter = static_cast<std::uint8_t>(c->zoom_counter + g.ticks);
  }
  if (c->member_mark != nullptr) {
    c->member_mark->scale_y = scale;
    // The offset follows the member's drawn height: a draw scale of 4096 gives -36 and 8192 gives
    // -72.
    if (Unit* m = controlled_unit()) Sprite::attach_data(c->member_mark, m, 0, -((36 * m->draw_scale_y) >> 12));
  }
}

void destroy_battle_menus() {
  delete_list_menus();
  battle_menu_memory() = BattleMenuMemory{};
}

}  // namespace kv::game::battle
