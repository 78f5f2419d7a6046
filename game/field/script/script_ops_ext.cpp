// The script VM's extended operations (codes 0x00 and 0x64-0xFD; 0xFE and 0xFF go to the operation pages):
// message windows and choices, actors, camera, backgrounds and fades, sound and music, map changes and
// preloads, encounters, party members, skills and money, triggers and the VM's small computations.
//
// Index:
//   ---- Shared helpers ----
//   ---- Message windows, notices and choices ----
//   ---- Actors ----
//   ---- Camera, backgrounds, fades and effects ----
//   ---- Sound and music ----
//   ---- Map changes, preloads and encounters ----
//   ---- Party, skills and money ----
//   ---- Triggers ----
//   ---- VM control and small computations ----
//   ---- Dispatch ----
#include "game/field/script/script_ops_ext.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/core/map_loading.h"
#include "game/field/party/party_data.h"
#include "game/field/script/script_ops_pages.h"
#include "game/field/script/script_triggers.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/world/field_world.h"
#include "psyq/trig.h"
#include "runtime/base/log.h"
#include "runtime/base/wrap.h"
#include "runtime/host/controller.h"

namespace kv::game::field {

// ---- Shared helpers ----

namespace {

/// The leader record's i16 at 0x1E that the door ext 0xA4 writes.
constexpr std::size_t kLeaderDoorWord = 0x1E;
/// The game header bytes that ext 0x72 writes.
constexpr std::size_t kHeaderByte385 = 385;
constexpr std::size_t kHeaderByte386 = 386;
/// Stats record: battle skill slots 204-207 (the learned moves are at kStatsMoves).
constexpr std::size_t kStatsSkillSlots = 204;
constexpr int kStatsSkillSlotCount = 4;
/// The leader actor's flag bit that marks it as walking under the player's control.
constexpr std::uint32_t kLeaderControlFlagMask = 0xFFBFFFFFu;
/// The map entries of the maps' disc entries: map m is entry m + 3207.
constexpr std::int32_t kMapEntryBase = 3207;
/// Arguments of the door operations: 6 for ext 0x7D, 7 for 0xA4 and 0xDA.
constexpr int kDoorArgs = 6;
constexpr int kDoorArgsWide = 7;
/// The prepared encounter names at most 13 entries (ids 0-12).
constexpr int kEncounterEntries = 13;
/// A music number above this is a sequence entry itself; up to it an index into the map-music table.
constexpr std::int32_t kMusicTableLast = 99;
/// Fade mode of the door's own fade (modes 0 and 3 push it).
constexpr int kDoorFadeMode = 3;
constexpr int kDoorFadeFrames = 16;
/// ext 0x66: the default window's y below / above the leader.
constexpr int kDefaultWindowX = 2;
constexpr int kDefaultWindowYLow = 16;
constexpr int kDefaultWindowYHigh = 2;
constexpr int kLeaderHighOnScreen = 96;
/// ext 0xB9: a notice goes to the top when the leader stands this low on the screen.
constexpr int kNoticeLeaderLow = 179;
constexpr int kNoticeWindow = 7;
/// Sound clips take at most five arguments (ext 0xCB).
constexpr int kClipArgs = 5;

}  // namespace

std::int32_t script_join32(std::int32_t low, std::int32_t high) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(low) & 0xFFFFu) |
                                   (static_cast<std::uint32_t>(high) << 16));
}

const std::array<std::int32_t, kScriptArgs>& script_read_args(ScriptCtx& ctx, int n) {
  ctx.read_args(n);
  return script_args();
}

void script_warn_index(const char* what, std::int64_t value) {
  runtime::warn_once_joined("vm_ops_range:", what, [&] {
    return runtime::format_text("field VM: %s: index %lld is out of range; ignored", what,
                                static_cast<long long>(value));
  });
}

bool script_window_ok(int window, const char* what) { return service_index_ok(what, window, kScriptWindows); }
bool script_actor_ok(int slot, const char* what) { return service_index_ok(what, slot, kScriptActorSlots); }
bool script_character_ok(int character, const char* what) {
  return service_index_ok(what, character, kScriptCharacters);
}
bool script_item_ok(int item, const char* what) { return service_index_ok(what, item, kScriptItemIds); }

int script_party_slot(int character) {
  // party_slot_of compares status word 0 with id + 1: an id outside 0-11 can match no member that the game
  // made, so it is not asked (and id + 1 cannot overflow).
  if (character < 0 || character >= kScriptCharacters) return -1;
  return party_slot_of(character);
}

std::span<const std::uint8_t> script_message(const ScriptCtx& ctx, std::int32_t index) {
  if (index < 0 || index >= ctx.message_count) {
    script_warn_index("message", index);
    return {};
  }
  return ctx.message(index);
}

std::uint16_t script_map_music_entry(std::int32_t index) {
  if (index < 0) return 0;
  const std::uint8_t* entry =
      field_image_ptr(kMapMusicTableAddress + 2u * static_cast<std::uint32_t>(index), sizeof(std::uint16_t));
  if (entry == nullptr) return 0;
  return static_cast<std::uint16_t>(entry[0] | (entry[1] << 8));
}

std::int64_t script_op_offset(const ScriptCtx& /*ctx*/) { return script_vm_counters().current_word_offset; }

void script_run_again(ScriptCtx& ctx, std::int64_t word_offset, int popped) {
  ctx.code_pos = ctx.code_base + word_offset;
  const std::int64_t depth =
      static_cast<std::int64_t>(ctx.value_sp) + 4 * static_cast<std::int64_t>(std::max(popped, 0));
  ctx.value_sp = static_cast<std::int32_t>(std::min<std::int64_t>(depth, kValueStackBytes));
}

BlockView script_globals_view() { return field_context().script_globals; }
BlockView script_leader_record() { return field_context().leader; }
BlockView script_game_header() { return field_context().header_block; }

int script_leader_slot() { return script_leader_record().u8(leader::kSlot); }

BlockView script_status_record(int slot) {
  if (slot < 0 || slot >= kScriptPartySlots) return {};
  return field_context().member_status.sub(static_cast<std::size_t>(slot) * kMemberStatusBytes, kMemberStatusBytes);
}

BlockView script_stats_record(int slot) {
  if (slot < 0 || slot >= kScriptPartySlots) return {};
  return field_context().member_stats.sub(static_cast<std::size_t>(slot) * kMemberStatsBytes, kMemberStatsBytes);
}

bool script_stats_pair_offset(std::int32_t row, std::int32_t column, std::size_t& offset, const char* what) {
  // The console adds the script's row and column to the record without a check; here the byte must lie in
  // the 208-byte record so a bad script never reaches the next member's record or past the block.
  const std::int64_t at = static_cast<std::int64_t>(kStatsSkillSlots) + 2 * static_cast<std::int64_t>(row) + column;
  if (at < 0 || at >= static_cast<std::int64_t>(kMemberStatsBytes)) {
    script_warn_index(what, at);
    return false;
  }
  offset = static_cast<std::size_t>(at);
  return true;
}

std::int32_t script_degrees(std::int32_t angle) { return ((angle & 0xFFF) * 360) >> 12; }

std::int32_t script_angle_of_degrees(std::int32_t degrees) {
  // 64-bit so a 32-bit stack value cannot overflow; the sine functions take the angle modulo 4096, which the
  // low 32 bits keep.
  return runtime::low32(static_cast<std::int64_t>(degrees) * 4096 / 360);
}

runtime::Fx12 script_world(runtime::Whole units) { return runtime::from_whole(units); }

namespace {

// ---- Message windows, notices and choices ----

/// Window kinds of the open operations: explicit rectangle or default place; with or without keep-open; frame
/// flags on or off.
struct WindowOpen {
  bool explicit_rect = false;
  bool own_window = false;  // the odd codes name the window
  int keep_open = 0;
  int frame = 1;
};

WindowOpen window_open_kind(std::uint8_t code) {
  WindowOpen kind;
  // 0x64-0x69 and 0x6C-0x6F: bit 1 of the low nibble picks the default place, bit 0 the window argument.
  const int low = code - 0x64;
  kind.own_window = (low & 1) != 0;
  kind.explicit_rect = (low & 2) == 0;
  kind.keep_open = (code >= 0x68 && code <= 0x6B) ? 1 : 0;
  kind.frame = (code >= 0x6C) ? 0 : 1;
  return kind;
}

/// The text of an explicit-rectangle window: the Archipelago banner when one is queued, else the harbour
/// question for that message, else the message itself (through the stand-in rewrite). Empty when the
/// message index is out of range.
ScriptText explicit_window_text(const ScriptCtx& ctx, std::int32_t index) {
  const ScriptText banner = ap::ap_show_banner_text();
  if (!banner.empty()) return banner;
  const ScriptText raw = script_message(ctx, index);
  if (raw.empty()) return {};
  const ScriptText harbour = ap::harbour_ask(index, raw);
  if (!harbour.empty()) return harbour;
  return rewrite_standin_message(raw);
}

ScriptText default_window_text(const ScriptCtx& ctx, std::int32_t index) {
  const ScriptText raw = script_message(ctx, index);
  if (raw.empty()) return {};
  return rewrite_standin_message(raw);
}

void op_window_open(ScriptCtx& ctx, std::uint8_t code) {
  const WindowOpen kind = window_open_kind(code);
  const bool stack = script_stack_form(ctx.op_word);
  int window = 0;
  ScriptText text;
  const char* name = kind.explicit_rect ? "msg_window_open" : "msg_window_open_default";
  if (kind.explicit_rect) {
    // Immediate: x, y, w, h, unused, index low, index high (, window); stack: x, y, w, h, index (, window).
    const int n = (stack ? 5 : 7) + (kind.own_window ? 1 : 0);
    const auto& a = script_read_args(ctx, n);
    const std::int32_t index = stack ? a[4] : script_join32(a[5], a[6]);
    if (kind.own_window) window = a[n - 1];
    if (!script_window_ok(window, name)) return;
    text = explicit_window_text(ctx, index);
    if (text.empty()) return;
    msg_window_open(a[0], a[1], a[2], a[3], text, window, 1);
  } else {
    // Immediate: unused, index low, index high (, window); stack: index (, window).
    const int n = (stack ? 1 : 3) + (kind.own_window ? 1 : 0);
    const auto& a = script_read_args(ctx, n);
    const std::int32_t index = stack ? a[0] : script_join32(a[1], a[2]);
    if (kind.own_window) window = a[n - 1];
    if (!script_window_ok(window, name)) return;
    text = default_window_text(ctx, index);
    if (text.empty()) return;
    const int leader = script_leader_slot();
    if (actor_exists(leader) != 0) {
      msg_set_default_x(kDefaultWindowX);
      msg_set_default_y(actor_get_screen_y(leader) < kLeaderHighOnScreen ? kDefaultWindowYLow : kDefaultWindowYHigh);
    } else {
      msg_set_default_y(kDefaultWindowYHigh);
    }
    msg_window_open_default(text, window, 1);
  }
  msg_window_set_keep_open(window, kind.keep_open);
  msg_window_set_frame_flags(window, kind.frame, kind.frame);
}

/// A window number that may also be -1 (any window).
bool window_or_any_ok(int window, const char* what) { return window == -1 || script_window_ok(window, what); }

void op_notice(ScriptCtx& ctx) {
  // The 32-bit message index comes from a1 and a2 in both forms.
  const auto& a = script_read_args(ctx, 4);
  const ScriptText text = default_window_text(ctx, script_join32(a[1], a[2]));
  if (text.empty()) return;
  const int hold = a[3];
  const int leader = script_leader_slot();
  int top = 0;
  if (actor_exists(leader) != 0) {
    std::int32_t scroll_x = 0;
    std::int32_t scroll_y = 0;
    bg_get_scroll(scroll_x, scroll_y);
    top = runtime::wrap_sub(actor_get_view_y(leader), scroll_y) > kNoticeLeaderLow ? 1 : 0;
  }
  notice_show(text, hold, kNoticeWindow, top);
}

void op_choice(ScriptCtx& ctx, std::uint8_t code) {
  const int n = code - 0xDB;  // 1-5 arguments; the shorter codes take the defaults below
  const auto& a = script_read_args(ctx, n);
  ctx.choice_count = static_cast<std::int16_t>(a[0]);
  ctx.choice_first_line = static_cast<std::int16_t>(n > 1 ? a[1] : 0);
  ctx.choice_cursor = static_cast<std::int16_t>(n > 2 ? a[2] : 0);
  ctx.choice_cancel_allowed = static_cast<std::int16_t>(n > 3 ? a[3] : 1);
  const int window = n > 4 ? a[4] : 0;
  ctx.wait_arg = window;
  if (script_window_ok(window, "choice") && msg_window_exists(window) != 0) {
    msg_window_set_cancel_closes(window, ctx.choice_cancel_allowed != 0 ? 1 : 0);
    msg_window_set_close_flag(window, 0);
    ctx.wait_state = kWaitChoice;
    ctx.choice_close_window = 0;
    ctx.choice_highlight[0][0] = -1;
    ctx.choice_input_lock = 0;
  } else {
    // No window to choose in: the script sees "cancelled" and goes on at once.
    ctx.set_accumulator(-1);
  }
}

bool run_window_op(ScriptCtx& ctx, std::uint8_t code) {
  switch (code) {
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0x68:
    case 0x69:
    case 0x6A:
    case 0x6B:
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F:
      op_window_open(ctx, code);
      return true;
    case 0x7F: {
      const auto& a = script_read_args(ctx, 1);
      if (!window_or_any_ok(a[0], "window_wait")) return true;
      ctx.wait_state = kWaitWindow;
      ctx.wait_arg = a[0];
      return true;
    }
    case 0x80:
      msg_window_close(0);
      return true;
    case 0x81: {
      const auto& a = script_read_args(ctx, 1);
      if (script_window_ok(a[0], "msg_window_close")) msg_window_close(a[0]);
      return true;
    }
    case 0x83: {
      const auto& a = script_read_args(ctx, 1);
      const bool busy = window_or_any_ok(a[0], "msg_window_state_any") && msg_window_state_any(a[0]) != -1;
      ctx.set_accumulator(busy ? 1 : 0);
      return true;
    }
    case 0xAA: {
      const auto& a = script_read_args(ctx, 2);
      if (script_window_ok(a[1], "msg_window_set_24")) msg_window_set_24(a[1], a[0] & 0xFF);
      return true;
    }
    case 0xB9:
      op_notice(ctx);
      return true;
    case 0xD2: {
      const auto& a = script_read_args(ctx, 3);
      msg_window_push_move(0, a[0], a[1], a[2]);
      return true;
    }
    case 0xF5: {
      const auto& a = script_read_args(ctx, 4);
      if (script_window_ok(a[3], "msg_window_push_move")) msg_window_push_move(a[3], a[0], a[1], a[2]);
      return true;
    }
    case 0xFB: {
      const auto& a = script_read_args(ctx, 2);
      msg_set_default_size(a[0], a[1]);
      return true;
    }
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF:
    case 0xE0:
      op_choice(ctx, code);
      return true;
    default:
      return false;
  }
}

// ---- Actors ----

/// Direction in whole degrees of the vector (dx, dz).
std::int32_t direction_degrees(std::int32_t dz, std::int32_t dx) { return script_degrees(field_atan2(dz, dx)); }

bool run_actor_op(ScriptCtx& ctx, std::uint8_t code) {
  const bool stack = script_stack_form(ctx.op_word);
  switch (code) {
    case 0x70: {
      // The talk entry is one 32-bit value: a7, a8 in the immediate form, a7 in the stack form.
      const auto& a = script_read_args(ctx, stack ? 8 : 9);
      const std::int32_t talk = stack ? a[7] : script_join32(a[7], a[8]);
      if (!script_actor_ok(a[0], "actor_create")) return true;
      actor_create(a[0], a[1], a[2], a[3], a[4], a[5], a[6], talk & 0xFFFF, kNoEntry, kScriptActorFlags);
      return true;
    }
    case 0xF3: {
      const auto& a = script_read_args(ctx, stack ? 9 : 11);
      const std::int32_t talk = stack ? a[7] : script_join32(a[7], a[8]);
      const std::int32_t pick = stack ? a[8] : script_join32(a[9], a[10]);
      if (!script_actor_ok(a[0], "actor_create")) return true;
      actor_create(a[0], a[1], a[2], a[3], a[4], a[5], a[6], talk & 0xFFFF, pick & 0xFFFF, kScriptActorFlags);
      return true;
    }
    case 0x71: {
      const auto& a = script_read_args(ctx, 1);
      if (script_actor_ok(a[0], "actor_queue_delete")) actor_queue_delete(a[0]);
      return true;
    }
    case 0x78: {
      const auto& a = script_read_args(ctx, 3);
      if (script_actor_ok(a[0], "actor_set_9c")) actor_set_9c(a[0], a[1], a[2]);
      return true;
    }
    case 0x94:
    case 0x96:
    case 0x98:
    case 0x99:
    case 0x9B:
    case 0x9D:
    case 0x9F:
    case 0xEE: {
      const auto& a = script_read_args(ctx, 4);
      using Cmd = void (*)(int, int, int, int);
      Cmd cmd = nullptr;
      const char* name = nullptr;
      switch (code) {
        case 0x94:
          cmd = actor_cmd_move_to_xz;
          name = "actor_cmd_move_to_xz";
          break;
        case 0x96:
          cmd = actor_cmd_move_by_xz;
          name = "actor_cmd_move_by_xz";
          break;
        case 0x98:
          cmd = actor_cmd_move_dir;
          name = "actor_cmd_move_dir";
          break;
        case 0x99:
          cmd = actor_cmd_move_dir_rel;
          name = "actor_cmd_move_dir_rel";
          break;
        case 0x9B:
          cmd = actor_cmd_turn_to;
          name = "actor_cmd_turn_to";
          break;
        case 0x9D:
          cmd = actor_cmd_turn_by;
          name = "actor_cmd_turn_by";
          break;
        case 0x9F:
          cmd = actor_cmd_turn_to_actor;
          name = "actor_cmd_turn_to_actor";
          break;
        default:
          cmd = actor_cmd_emote;
          name = "actor_cmd_emote";
          break;
      }
      if (script_actor_ok(a[0], name)) cmd(a[0], a[1], a[2], a[3]);
      return true;
    }
    case 0x95:
    case 0x97:
    case 0xEB: {
      const auto& a = script_read_args(ctx, 5);
      using Cmd = void (*)(int, int, int, int, int);
      Cmd cmd = code == 0x95 ? actor_cmd_move_to : code == 0x97 ? actor_cmd_move_by : actor_cmd_turn_to_point;
      const char* name = code == 0x95   ? "actor_cmd_move_to"
                         : code == 0x97 ? "actor_cmd_move_by"
                                        : "actor_cmd_turn_to_point";
      if (script_actor_ok(a[0], name)) cmd(a[0], a[1], a[2], a[3], a[4]);
      return true;
    }
    case 0xA0: {
      const auto& a = script_read_args(ctx, 2);
      if (script_actor_ok(a[0], "actor_cmd_set_anim")) actor_cmd_set_anim(a[0], a[1]);
      return true;
    }
    case 0xC0: {
      const auto& a = script_read_args(ctx, 3);
      if (script_actor_ok(a[0], "actor_cmd_wait_anim")) actor_cmd_wait_anim(a[0], a[1], a[2]);
      return true;
    }
    case 0xCF: {
      const auto& a = script_read_args(ctx, stack ? 2 : 3);
      const std::int32_t value = stack ? a[1] : script_join32(a[1], a[2]);
      if (script_actor_ok(a[0], "actor_cmd_signal")) actor_cmd_signal(a[0], value);
      return true;
    }
    case 0xD0:
    case 0xE9:
    case 0xD1:
    case 0xB3: {
      const auto& a = script_read_args(ctx, 1);
      using Cmd = void (*)(int);
      Cmd cmd = code == 0xD0   ? actor_cmd_wait_move
                : code == 0xE9 ? actor_cmd_wait_move_b
                : code == 0xD1 ? actor_cmd_wait_turn
                               : actor_cmd_clear_emote;
      if (script_actor_ok(a[0], "actor_cmd")) cmd(a[0]);
      return true;
    }
    case 0xEC: {
      const auto& a = script_read_args(ctx, 2);
      if (script_actor_ok(a[0], "actor_cmd_wait")) actor_cmd_wait(a[0], a[1]);
      return true;
    }
    case 0xF0:
    case 0xF4: {
      const auto& a = script_read_args(ctx, 6);
      if (!script_actor_ok(a[0], "actor_queue_move")) return true;
      if (code == 0xF0) {
        actor_queue_move_to(a[0], a[1], a[2], a[3], a[4], a[5]);
      } else {
        actor_queue_move_by(a[0], a[1], a[2], a[3], a[4], a[5]);
      }
      return true;
    }
    case 0xC2:
    case 0xC3:
    case 0xC4: {
      // The flag value is one 32-bit value: a2, a3 in the immediate form, a2 in the stack form.
      const auto& a = script_read_args(ctx, stack ? 3 : 4);
      const auto value = static_cast<std::uint32_t>(stack ? a[2] : script_join32(a[2], a[3]));
      if (!script_actor_ok(a[0], "actor_flags")) return true;
      if (code == 0xC2) {
        actor_set_flags(a[0], a[1], value);
      } else if (code == 0xC3) {
        actor_and_flags(a[0], a[1], value);
      } else {
        actor_or_flags(a[0], a[1], value);
      }
      return true;
    }
    case 0xF1: {
      const auto& a = script_read_args(ctx, 2);
      if (script_actor_ok(a[0], "actor_set_offset48")) actor_set_offset48(a[0], script_world(runtime::Whole{a[1]}).raw);
      return true;
    }
    case 0xF2: {
      const auto& a = script_read_args(ctx, 1);
      if (script_actor_ok(a[0], "actor_get_offset48"))
        ctx.set_accumulator(runtime::to_whole(runtime::Fx12{actor_get_offset48(a[0])}).value);
      return true;
    }
    case 0xA1: {
      const auto& a = script_read_args(ctx, 1);
      ctx.set_accumulator(script_actor_ok(a[0], "actor_busy") ? actor_busy(a[0]) : 0);
      return true;
    }
    case 0xA2: {
      const auto& a = script_read_args(ctx, 1);
      if (!script_actor_ok(a[0], "actor_wait")) return true;
      ctx.wait_state = kWaitActor;
      ctx.wait_arg = a[0];
      return true;
    }
    case 0xD7: {
      const auto& a = script_read_args(ctx, 2);
      if (!script_actor_ok(a[0], "actor_direction") || !script_actor_ok(a[1], "actor_direction")) return true;
      // The direction of the 1.12 difference: the angle does not depend on the unit.
      const FxPoint d = actor_get_position(a[1]) - actor_get_position(a[0]);
      ctx.set_accumulator(direction_degrees(d.z.raw, d.x.raw));
      return true;
    }
    case 0xDB: {
      const auto& a = script_read_args(ctx, 1);
      if (script_actor_ok(a[0], "actor_get_angle")) ctx.set_accumulator(script_degrees(actor_get_angle(a[0])));
      return true;
    }
    case 0xE2: {
      const auto& a = script_read_args(ctx, 3);
      if (!script_actor_ok(a[0], "actor_direction") || actor_exists(a[0]) == 0) return true;
      const FxPoint at = actor_get_position(a[0]);
      ctx.set_accumulator(direction_degrees((runtime::Whole{a[2]} - script_whole_units(at.z)).value,
                                            (runtime::Whole{a[1]} - script_whole_units(at.x)).value));
      return true;
    }
    case 0xE3:
    case 0xE4:
    case 0xE5: {
      const auto& a = script_read_args(ctx, 1);
      if (!script_actor_ok(a[0], "actor_get_position") || actor_exists(a[0]) == 0) return true;
      const FxPoint at = actor_get_position(a[0]);
      const runtime::Fx12 v = code == 0xE3 ? at.x : code == 0xE4 ? at.y : at.z;
      ctx.set_accumulator(script_whole_units(v).value);
      return true;
    }
    case 0x9C:
      overlay_801f9fe8();  // reads its own arguments
      return true;
    case 0x9E:
      overlay_801fa120();
      return true;
    case 0xBF:
      overlay_801f9bb4();
      return true;
    default:
      return false;
  }
}

// ---- Camera, backgrounds, fades and effects ----

/// Before the first fade after a bind the control slot is announced: slot 1, or 0 when global flag 1 is set.
void announce_control_slot(ScriptCtx& ctx) {
  if (ctx.control_pending == 0) return;
  script_globals_view().set_u16(fs::kControlSlot, field_flag(1) ? 0 : 1);
  ctx.control_pending = 0;
}

bool run_camera_op(ScriptCtx& ctx, std::uint8_t code) {
  switch (code) {
    case 0x79: {
      const auto& a = script_read_args(ctx, 4);
      glow_create(a[0], a[1], a[2], a[3]);
      return true;
    }
    case 0x7C: {
      const auto& a = script_read_args(ctx, 2);
      announce_control_slot(ctx);
      fade_push(a[0], a[1], 0, 0);
      return true;
    }
    case 0xB5: {
      const auto& a = script_read_args(ctx, 4);
      announce_control_slot(ctx);
      fade_push(a[0], a[1], a[2], a[3]);
      return true;
    }
    case 0xBD: {
      const auto& a = script_read_args(ctx, 1);
      ctx.wait_state = kWaitFade;
      ctx.wait_arg = a[0];
      return true;
    }
    case 0xBE:
      ctx.wait_state = kWaitCamera;
      return true;
    case 0x85:
    case 0x86:
    case 0x87:
    case 0x88:
    case 0x89: {
      const int n = code - 0x82;  // 3-7; the parameters not read take their defaults
      const auto& a = script_read_args(ctx, n);
      std::array<std::int32_t, 7> p{0, 0, 0, 256, 0, 0, 0x10000};
      std::copy_n(a.begin(), n, p.begin());
      camscript_push_bg(p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
      return true;
    }
    case 0x8A:
    case 0x8B:
    case 0x8C:
    case 0x8D:
    case 0x8E: {
      const int n = code - 0x86;  // 4-8
      const auto& a = script_read_args(ctx, n);
      std::array<std::int32_t, 8> p{0, 0, 0, 0, 256, 0, 0, 0x10000};
      std::copy_n(a.begin(), n, p.begin());
      camscript_push_point(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
      return true;
    }
    case 0x8F:
    case 0x90:
    case 0x91:
    case 0x92:
    case 0x93: {
      const int n = code - 0x8D;  // 2-6
      const auto& a = script_read_args(ctx, n);
      std::array<std::int32_t, 6> p{0, 0, 256, 0, 0, 0x10000};
      std::copy_n(a.begin(), n, p.begin());
      camscript_push_actor(p[0], p[1], p[2], p[3], p[4], p[5]);
      return true;
    }
    case 0xB4: {
      const auto& a = script_read_args(ctx, 2);
      scene_flags_set_words(a[0], a[1]);
      return true;
    }
    case 0xF6: {
      const auto& a = script_read_args(ctx, 1);
      bg_set_121(a[0] & 0xFF);
      return true;
    }
    default:
      return false;
  }
}

// ---- Sound and music ----

/// The field music is set (the leader record's music value is not -1) and no music request is pending.
bool field_music_settled(const ScriptCtx& ctx) {
  return script_leader_record().s16(leader::kMapMusic) != -1 && ctx.music_request == -1;
}

/// Changes the field music to `music` (a sequence entry above 99, else an index into the map-music table),
/// starting it plainly or, with `fade`, with the fade (a, b).
void change_music(ScriptCtx& ctx, std::int32_t music, bool fade, std::int32_t fade_a, std::int32_t fade_b) {
  if (callways_music_kind() != 0) callways_stop_music(1);
  ctx.music_fade = fade ? 1 : 0;
  if (fade) {
    ctx.music_fade_a = fade_a;
    ctx.music_fade_b = static_cast<std::int16_t>(fade_b);
  }
  std::int32_t entry = music;
  if (music <= kMusicTableLast) {
    if (music < 0) {
      // Below the table: there is no entry to read.
      script_warn_index("music", music);
      return;
    }
    if (field_image_ptr(kMapMusicTableAddress + 2u * static_cast<std::uint32_t>(music), 2) == nullptr) {
      script_args()[0] = 0;  // as the console leaves it for a missing table
      return;
    }
    entry = script_map_music_entry(music);
    if (entry == 0) return;
  }
  if (entry == script_leader_record().s16(leader::kMapMusic)) {
    if (fade) sound_play_sequence_fade(fade_a, fade_b);
    return;
  }
  sound_stop();
  script_leader_record().set_u16(leader::kMapMusic, static_cast<std::uint32_t>(entry));
  ctx.music_ready = 0;
  ctx.music_request = static_cast<std::int16_t>(entry);
  field_load_entry(entry, &ctx.music_ready, 0);
  ctx.music_installed = 0;
  ctx.wait_state = kWaitMusic;
}

/// ext 0xCB: in the stack form with fewer than five values on the stack, the values present become the last
/// arguments and the missing first ones are 0.
const std::array<std::int32_t, kScriptArgs>& clip_args(ScriptCtx& ctx) {
  const int held = ctx.value_sp / 4;
  if (!script_stack_form(ctx.op_word) || held >= kClipArgs) return script_read_args(ctx, kClipArgs);
  auto& a = script_args();
  for (int i = kClipArgs - 1; i >= kClipArgs - held; --i) a[i] = ctx.pop_value();
  for (int i = 0; i < kClipArgs - held; ++i) a[i] = 0;
  return a;
}

bool run_sound_op(ScriptCtx& ctx, std::uint8_t code) {
  switch (code) {
    case 0xB8: {
      const auto& a = script_read_args(ctx, 1);
      change_music(ctx, a[0], false, 0, 0);
      return true;
    }
    case 0xC5: {
      const auto& a = script_read_args(ctx, 3);
      change_music(ctx, a[0], true, a[1], a[2]);
      return true;
    }
    case 0xBA: {
      const auto& a = script_read_args(ctx, 1);
      if (field_music_settled(ctx)) sound_fade_out(a[0]);
      return true;
    }
    case 0xC8: {
      const auto& a = script_read_args(ctx, 3);
      ctx.set_accumulator(sound_play_sfx(a[0], static_cast<std::int8_t>(a[1]), a[2] & 0xFFFF));
      return true;
    }
    case 0xC9: {
      const auto& a = script_read_args(ctx, 1);
      sound_release_clip(a[0]);
      return true;
    }
    case 0xCA: {
      const auto& a = script_read_args(ctx, 1);
      ctx.set_accumulator(sound_channel_sound(a[0]));
      return true;
    }
    case 0xCB: {
      const auto& a = clip_args(ctx);
      sound_start_clip(a[0], a[1] & 0xFF, a[2] & 0xFF, a[3] & 0xFFFF, a[4] & 0xFF);
      return true;
    }
    case 0xCC: {
      const auto& a = script_read_args(ctx, 1);
      sound_fade_in(a[0]);
      return true;
    }
    case 0xCD: {
      const auto& a = script_read_args(ctx, 1);
      sound_fade_out_effects(a[0]);
      return true;
    }
    case 0xCE: {
      const auto& a = script_read_args(ctx, 1);
      sound_set_tempo(a[0] & 0xFF);
      return true;
    }
    default:
      return false;
  }
}

// ---- Map changes, preloads and encounters ----

void op_door(ScriptCtx& ctx, std::uint8_t code) {
  const int n = code == 0x7D ? kDoorArgs : kDoorArgsWide;
  const std::int64_t w = script_op_offset(ctx);
  // A copy the Archipelago logic may rewrite (a door the seed sends elsewhere); the transfer below reads it.
  auto a = script_read_args(ctx, n);
  if (ap::ap_door_transfer(w, std::span<std::int32_t>(a.data(), static_cast<std::size_t>(n)))) {
    // The logic decided the door; it may ask for the door word to run again (no loop here: see
    // script_run_again).
    if (ap::ap_door_result()) script_run_again(ctx, w, script_stack_form(ctx.op_word) ? n : 0);
    return;
  }
  ctx.change_param = static_cast<std::uint8_t>(code == 0xDA ? a[6] : 0x80);
  if (code == 0xA4) script_leader_record().set_u16(kLeaderDoorWord, static_cast<std::uint32_t>(a[6]));
  resident_entries_free_service(1);
  const std::int32_t map = a[0];
  ctx.wait_state = kWaitMapChange;
  ctx.wait_arg = map;
  script_leader_record().set_s32(leader::kPosX, a[2]);
  script_leader_record().set_s32(leader::kPosY, a[3]);
  script_leader_record().set_s32(leader::kPosZ, a[4]);
  ctx.change_angle = a[5];
  // Maps 1 and 2 are the world maps, whose entries stay resident.
  if (map != 1 && map != 2) {
    resident_entries_clean(map);
    script_preload_entry(&ctx, runtime::wrap_add(map, kMapEntryBase), false, 0);
  }
  const std::int32_t mode = a[1];
  ctx.change_keep = static_cast<std::uint8_t>((mode >> 7) & 1);
  ctx.change_fade = static_cast<std::uint8_t>(mode & 0x0F);
  if (ctx.change_fade == 0 || ctx.change_fade == 3) fade_push(kDoorFadeMode, kDoorFadeFrames, 0, 0);
  script_globals_view().set_u16(fs::kControlSlot, 0xFFFF);
}

void op_map_preload(ScriptCtx& ctx) {
  const auto& a = script_read_args(ctx, 3);
  const std::int32_t map = a[0];
  const std::int32_t x = a[1];
  const std::int32_t z = a[2];
  MapEntryList list;
  map_resolve_entries(list, map, x, z);
  const int entry2 = list.entries[2];
  const int entry3 = list.entries[3];
  std::int32_t last_x = 0, last_z = 0, requested = 0;
  field_vm_values_get(last_x, last_z, requested);
  if (x == last_x && z == last_z && requested != 0) {
    if (field_vm_flag_get(0) != 0) {
      resident_entries_free_service(1);
      field_vm_flag_set(0, 0);
    }
    // Already resident: the entry now carries this trigger's tag and nothing is read again.
    if (resident_entry_set_tag(entry2, ctx.trigger_running) != 0 ||
        resident_entry_set_tag(entry3, ctx.trigger_running) != 0) {
      return;
    }
  }
  script_preload_entry(&ctx, entry2, true, 0);
  script_preload_entry(&ctx, entry3, true, 0);
  field_vm_values_set(x, z, 1);
}

void encounter_preparation(std::int32_t group, std::int32_t stage, bool free_level2) {
  set_voice_banks_forced(1);
  if (voice_bank_get_step() == 0) {
    // The party's voice banks start loading now, so the battle finds them ready.
    voice_banks_reset_service();
    voice_bank_set_step(1);
    const int bank = voice_bank_pick_service();
    voice_bank_set_current(bank);
    voice_banks_clear_service();
    voice_bank_set_current(voice_bank_prepare_service(bank));
    voice_banks_set_active(1);
  }
  if (free_level2) resident_entries_free_service(2);
  field_prepare_encounter(runtime::wrap_neg(group), stage);
  const int count = encounter_entry_count();
  if (count > kEncounterEntries) script_warn_index("encounter_entry_count", count);
  for (int i = 0; i < std::min(count, kEncounterEntries); ++i) {
    preload_start(encounter_entry_id(i), 1, -1, encounter_entry_extra(i));
  }
}

std::uint16_t sprite_pack_entry(std::int32_t index) {
  if (index < 0) {
    script_warn_index("sprite_pack_table", index);
    return 0;
  }
  const std::uint8_t* entry =
      field_image_ptr(kSpritePackTableAddress + 2u * static_cast<std::uint32_t>(index), sizeof(std::uint16_t));
  if (entry == nullptr) return 0;
  return static_cast<std::uint16_t>(entry[0] | (entry[1] << 8));
}

bool run_map_op(ScriptCtx& ctx, std::uint8_t code) {
  switch (code) {
    case 0x7D:
    case 0xA4:
    case 0xDA:
      op_door(ctx, code);
      return true;
    case 0xA5:
      op_map_preload(ctx);
      return true;
    case 0xBB: {
      const auto& a = script_read_args(ctx, 1);
      const int pack = sprite_pack_entry(a[0]);
      ctx.wait_arg = pack;
      script_preload_entry(&ctx, pack, true, 0);
      ctx.wait_state = kWaitSpritePack;
      return true;
    }
    case 0xB7: {
      const auto& a = script_read_args(ctx, 3);
      script_globals_view().set_u8(fs::kBattleFromField, static_cast<std::uint32_t>(a[2]));
      encounter_preparation(a[0], a[1], false);
      ctx.wait_state = kWaitBattle;
      return true;
    }
    case 0xBC: {
      // a2 is read and not used.
      const auto& a = script_read_args(ctx, 3);
      const std::int32_t saved = ctx.trigger_running;
      ctx.trigger_running = a[1];
      encounter_preparation(a[0], a[1], true);
      ctx.trigger_running = saved;
      return true;
    }
    case 0xED: {
      const auto& a = script_read_args(ctx, 2);
      encounter_preparation(a[0], a[1], true);
      return true;
    }
    case 0xA8: {
      const auto& a = script_read_args(ctx, 1);
      field_special_command(a[0]);
      return true;
    }
    case 0xA9: {
      const auto& a = script_read_args(ctx, 1);
      set_encounter_7535c(a[0]);
      return true;
    }
    default:
      return false;
  }
}

// ---- Party, skills and money ----

/// A front slot's voice is loaded again (the member in it changed).
void refresh_slot_voice(int slot) {
  voice_slot_invalidate(slot);
  voice_banks_set_active(0);
  voice_bank_set_step(0);
}

/// The calling word of the current event: the top call frame's return position minus 4, or -1 at depth 0.
std::int64_t caller_offset(const ScriptCtx& ctx) {
  if (ctx.call_depth <= 0 || ctx.call_sp < kCallFrameBytes) return -1;
  const BlockView stack = field_context().state_block.sub(kCallStackOffset, kCallStackBytes);
  return static_cast<std::int64_t>(stack.s32(static_cast<std::size_t>(ctx.call_sp) - 4)) - 4;
}

void op_learn_skill(ScriptCtx& ctx) {
  const auto& a = script_read_args(ctx, 2);
  const int character = a[0];
  const int move = a[1];
  const int slot = script_party_slot(character);
  if (!script_check_move_index("ext 0x73 learn_skill", character, move)) {
    // An index past the moves is an item placeholder of the Archipelago logic.
    ap::ap_give_item(move);
    return;
  }
  const bool location = ap::skillsanity_learn_point_reached(character + 1, move);
  if (slot < 0 || location) return;
  script_stats_record(slot).set_u8(kStatsMoves + static_cast<std::size_t>(move), 1);
}

void op_forget_skill(ScriptCtx& ctx) {
  const auto& a = script_read_args(ctx, 2);
  const int character = a[0];
  const int move = a[1];
  const int slot = script_party_slot(character);
  if (!script_check_move_index("ext 0xfc forget_skill", character, move) || slot < 0) return;
  const BlockView stats = script_stats_record(slot);
  stats.set_u8(kStatsMoves + static_cast<std::size_t>(move), 0);
  for (int i = 0; i < kStatsSkillSlotCount; ++i) {
    if (stats.u8(kStatsSkillSlots + i) == static_cast<std::uint8_t>(move + 1)) stats.set_u8(kStatsSkillSlots + i, 0);
  }
}

void op_set_skill_slot(ScriptCtx& ctx) {
  const auto& a = script_read_args(ctx, 4);
  const int slot = script_party_slot(a[0]);
  if (slot < 0) return;
  std::size_t offset = 0;
  if (!script_stats_pair_offset(a[1], a[2], offset, "ext 0xab skill slot")) return;
  script_stats_record(slot).set_u8(offset, static_cast<std::uint32_t>(a[3]));
  if (slot < kPartyFrontSlots) refresh_slot_voice(slot);
}

void op_clear_skill_slot(ScriptCtx& ctx) {
  const auto& a = script_read_args(ctx, 2);
  const int slot = script_party_slot(a[0]);
  if (slot < 0) return;
  const BlockView stats = script_stats_record(slot);
  const auto wanted = static_cast<std::uint8_t>(a[1] + 1);
  for (int i = 0; i < kStatsSkillSlotCount; ++i) {
    if (stats.u8(kStatsSkillSlots + i) == wanted) stats.set_u8(kStatsSkillSlots + i, 0);
  }
}

void op_join_or_leave(ScriptCtx& ctx, bool join) {
  const std::int64_t w = script_op_offset(ctx);
  const auto& a = script_read_args(ctx, 1);
  const int character = a[0];
  if (!script_character_ok(character, join ? "party join" : "party leave")) return;
  const std::int64_t caller = caller_offset(ctx);
  if (ap::hub_party_change(join ? 1 : 0, character)) return;
  if (join) {
    if (ap::ap_join_op(character, w, caller)) return;
    party_add_character(character);
  } else {
    // The logic is told of the leave; the game's own leave follows in every case.
    static_cast<void>(ap::ap_member_leaves(character, w, caller));
    party_remove_character(character);
  }
}

void op_add_money(ScriptCtx& ctx) {
  const bool stack = script_stack_form(ctx.op_word);
  const auto& a = script_read_args(ctx, stack ? 1 : 3);
  const std::int32_t amount = stack ? a[0] : script_join32(a[1], a[2]);
  if (ap::ap_add_money(amount)) return;
  const std::int64_t sum = static_cast<std::int64_t>(script_game_header().s32(header::kMoney)) + amount;
  std::int64_t money = sum;
  if (sum < 0) {
    money = 0;
  } else if (sum > kMoneyMax || amount > kMoneyMax) {
    money = kMoneyMax;
  }
  script_game_header().set_s32(header::kMoney, static_cast<std::int32_t>(money));
}

bool run_party_op(ScriptCtx& ctx, std::uint8_t code) {
  switch (code) {
    case 0x72: {
      const auto& a = script_read_args(ctx, 2);
      script_game_header().set_u8(kHeaderByte385, static_cast<std::uint32_t>(a[0]));
      script_game_header().set_u8(kHeaderByte386, static_cast<std::uint32_t>(a[1]));
      return true;
    }
    case 0x73:
      op_learn_skill(ctx);
      return true;
    case 0xFC:
      op_forget_skill(ctx);
      return true;
    case 0xAB:
      op_set_skill_slot(ctx);
      return true;
    case 0xAC:
      op_clear_skill_slot(ctx);
      return true;
    case 0xAE:
      op_join_or_leave(ctx, true);
      return true;
    case 0xAF:
      op_join_or_leave(ctx, false);
      return true;
    case 0xB0: {
      const auto& a = script_read_args(ctx, 2);
      if (script_character_ok(a[0], "party_swap_characters") && script_character_ok(a[1], "party_swap_characters")) {
        party_swap_characters(a[0], a[1]);
      }
      return true;
    }
    case 0xB1: {
      const auto& a = script_read_args(ctx, 1);
      ctx.set_accumulator(script_party_slot(a[0]) >= 0 ? 1 : 0);
      return true;
    }
    case 0xB6: {
      const auto& a = script_read_args(ctx, 2);
      if (script_character_ok(a[0], "party_unequip_item") && script_item_ok(a[1], "party_unequip_item")) {
        party_unequip_item(a[0], a[1]);
      }
      return true;
    }
    case 0xD3:
      ctx.set_accumulator(script_game_header().s32(header::kMoney));
      return true;
    case 0xD4:
      op_add_money(ctx);
      return true;
    case 0xD5:
      ctx.set_accumulator(party_count_present());
      return true;
    case 0xD6:
      ctx.set_accumulator(static_cast<std::int32_t>(party_present_mask()));
      return true;
    default:
      return false;
  }
}

// ---- Triggers ----

/// The adding operations: where the corners, the code word, the heights and the mask sit in the arguments.
void op_add_trigger(ScriptCtx& ctx, std::uint8_t code) {
  const bool stack = script_stack_form(ctx.op_word);
  const bool world = code == 0x76 || code == 0x77;
  const bool button = code == 0xD8 || code == 0xD9;
  const bool heights = code == 0x75 || code == 0x77 || code == 0xD8;
  int n = 0;
  int corners_at = 0;
  std::int32_t code_word = 0;
  std::uint32_t mask = kWalkInMask;
  if (world) {
    // Both forms: eight corners, the code word as one argument, then the heights.
    n = heights ? 11 : 9;
  } else if (button) {
    // Immediate: the word's own half unused, the mask (2), corners (8), the code word (2), heights (2);
    // stack: the mask, corners, the code word, heights.
    n = stack ? (heights ? 12 : 10) : (heights ? 15 : 13);
    corners_at = stack ? 1 : 3;
  } else {
    // Immediate: corners (8), one unused half, the code word (2), heights (2); stack: corners, code, heights.
    n = stack ? (heights ? 11 : 9) : (heights ? 13 : 11);
  }
  const auto& a = script_read_args(ctx, n);
  std::array<std::int32_t, 8> corners{};
  std::copy_n(a.begin() + corners_at, 8, corners.begin());
  int code_at = 0;
  if (world) {
    code_word = a[8];
    code_at = 8;
  } else if (button) {
    mask = static_cast<std::uint32_t>(stack ? a[0] : script_join32(a[1], a[2]));
    code_at = stack ? 9 : 11;
    code_word = stack ? a[9] : script_join32(a[11], a[12]);
  } else {
    code_at = stack ? 8 : 9;
    code_word = stack ? a[8] : script_join32(a[9], a[10]);
  }
  const int height_at = code_at + ((stack || world) ? 1 : 2);
  const std::int32_t low = heights ? a[height_at] : -32768;
  const std::int32_t high = heights ? a[height_at + 1] : 32767;
  const TriggerKind kind = world ? TriggerKind::kWorld : button ? TriggerKind::kButton : TriggerKind::kField;
  // With all 58 entries in use trigger_add writes nothing, reports once and leaves 58 in the accumulator.
  trigger_add(ctx, kind, corners, static_cast<std::uint32_t>(code_word) & 0x7FFFFFu, low, high, mask);
}

bool trigger_index_ok(int n, const char* what) { return service_index_ok(what, n, kTriggerEntries); }

bool run_trigger_op(ScriptCtx& ctx, std::uint8_t code) {
  switch (code) {
    case 0x74:
    case 0x75:
    case 0x76:
    case 0x77:
    case 0xD8:
    case 0xD9:
      op_add_trigger(ctx, code);
      return true;
    case 0x9A: {
      const auto& a = script_read_args(ctx, 2);
      if (trigger_index_ok(a[0], "trigger_hold")) trigger_set_hold(ctx, a[0], a[1]);
      return true;
    }
    case 0xA3: {
      const auto& a = script_read_args(ctx, 1);
      if (trigger_index_ok(a[0], "trigger_clear")) trigger_clear(ctx, a[0]);
      return true;
    }
    default:
      return false;
  }
}

// ---- VM control and small computations ----

bool run_control_op(ScriptCtx& ctx, std::uint8_t code) {
  switch (code) {
    case 0x7A: {
      const auto& a = script_read_args(ctx, 1);
      ctx.sleep_frames = runtime::wrap_add(ctx.sleep_frames, a[0]);
      return true;
    }
    case 0x7B:
      actor_and_flags(script_leader_slot(), 0, kLeaderControlFlagMask);
      script_globals_view().set_u8(fs::kEncountersHeld, 1);
      return true;
    case 0x84: {
      script_globals_view().set_u8(fs::kEncountersHeld, 0);
      const auto slot = static_cast<std::uint32_t>(script_leader_slot());
      script_globals_view().set_u16(fs::kControlSlot, slot);
      script_globals_view().set_u16(fs::kCameraSlot, slot);
      return true;
    }
    case 0xAD: {
      const auto& a = script_read_args(ctx, 1);
      script_globals_view().set_u16(fs::kCameraSlot, static_cast<std::uint32_t>(a[0]));
      return true;
    }
    case 0xE1: {
      const auto& a = script_read_args(ctx, 1);
      scene_flags_set_byte2(a[0] & 0xFF);
      return true;
    }
    case 0xE6: {
      const auto& a = script_read_args(ctx, 1);
      ctx.set_accumulator(psyq::fixed_sin(script_angle_of_degrees(a[0])));
      return true;
    }
    case 0xE7: {
      const auto& a = script_read_args(ctx, 1);
      ctx.set_accumulator(psyq::fixed_cos(script_angle_of_degrees(a[0])));
      return true;
    }
    case 0xEF: {
      const auto& a = script_read_args(ctx, 4);
      ctx.set_accumulator(direction_degrees(runtime::wrap_sub(a[3], a[1]), runtime::wrap_sub(a[2], a[0])));
      return true;
    }
    case 0xF7: {
      const auto& a = script_read_args(ctx, 6);
      const std::int32_t dx = runtime::wrap_sub(a[0], a[3]);
      const std::int32_t dy = runtime::wrap_sub(a[1], a[4]);
      const std::int32_t dz = runtime::wrap_sub(a[2], a[5]);
      const std::int32_t sum = runtime::wrap_add(
          runtime::wrap_add(runtime::wrap_mul(dx, dx), runtime::wrap_mul(dy, dy)), runtime::wrap_mul(dz, dz));
      ctx.set_accumulator(field_sqrt(sum));
      return true;
    }
    case 0xF8:
      ctx.set_accumulator(kv::game::play_seconds());
      return true;
    case 0xF9:
    case 0xFA: {
      const auto& a = script_read_args(ctx, 1);
      if (a[0] < 0 || a[0] >= kScriptTimers) return true;  // timers outside 0-47 are ignored
      const std::size_t at = kLeaderTimersOffset + 4 * static_cast<std::size_t>(a[0]);
      if (code == 0xF9) {
        ctx.set_accumulator(script_leader_record().s32(at));
      } else {
        script_leader_record().set_s32(at, kv::game::play_seconds());
      }
      return true;
    }
    case 0xEA:
      ctx.set_accumulator(overlay_state() != 0 && overlay_value() != -1 ? 1 : 0);
      return true;
    case 0xE8:
      script_read_args(ctx, 1);  // reads one argument and does nothing else
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- Dispatch ----

void ScriptCtx::run_extended_op(std::uint32_t word) {
  op_word = word;
  const auto code = static_cast<std::uint8_t>(word >> 24);
  if (code == 0xFE) {
    run_page_fe(*this, word);
    return;
  }
  if (code == 0xFF) {
    run_page_ff(*this, word);
    return;
  }
  // Codes below 0x64 that reach here (0x00 and the unused interpreter codes) and the unassigned extended
  // codes fall through every family and are counted as unknown.
  if (code >= 0x64 && (run_window_op(*this, code) || run_actor_op(*this, code) || run_camera_op(*this, code) ||
                       run_sound_op(*this, code) || run_map_op(*this, code) || run_party_op(*this, code) ||
                       run_trigger_op(*this, code) || run_control_op(*this, code))) {
    return;
  }
  script_note_unknown(word);
}

}  // namespace kv::game::field
