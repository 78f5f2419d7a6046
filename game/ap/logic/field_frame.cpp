// The field frame hook: once per field frame the goal flags, the fall for a received DeathLink, and in free play
// the upkeep steps, ambush traps, gifts and joins, then the notices.
#include "game/ap/logic/field_frame.h"

#include <string>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/checks.h"
#include "game/ap/logic/doors.h"
#include "game/ap/logic/game_records.h"
#include "game/ap/logic/give_queue.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/joins.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/new_game.h"
#include "game/ap/logic/notices.h"
#include "game/ap/logic/party_slots.h"
#include "game/ap/logic/tournament.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/resident_entries.h"
#include "game/field/script/script_triggers.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/field_text.h"
#include "runtime/host/runtime.h"

namespace kv::game::ap::logic {

namespace {

namespace fld = kv::game::field;

// Script flags that hold random encounters off.
constexpr std::int32_t kNoEncounterFlagA = 12;
constexpr std::int32_t kNoEncounterFlagB = 14;
// A DeathLink waits at most this many free-play frames for a running script.
constexpr std::int32_t kDeathLinkScriptWait = 30;
// The control word's value while the player has no control.
constexpr std::int16_t kNoControl = -1;
// The field's flag bits hold 384 bytes: flags 0 to 3071 (the script uses 0 to 2943).
constexpr std::int32_t kFlagBitCount = 384 * 8;

void set_goal_flags(ApState& state) {
  fld::FieldContext& field = fld::field_context();
  if (!state.goal_flags_pending || !field.flag_bits.valid()) return;
  state.goal_flags_pending = false;
  for (std::int32_t flag : state.seed.goal_flags) {
    // The seed reader holds the numbers in range; one outside the flag bits is dropped all the same.
    if (flag < 0 || flag >= kFlagBitCount) continue;
    const std::size_t byte = static_cast<std::size_t>(flag) / 8;
    field.flag_bits.set_u8(byte, field.flag_bits.u8(byte) | (1u << (flag % 8)));
  }
  if (!state.seed.goal_flags.empty()) {
    ap_log("goal flags set (" + std::to_string(state.seed.goal_flags.size()) + ")");
  }
}

// Whether an ambush may start here: random encounters on and not held, flags 12 and 14 clear, and the leader
// outside the map's no-encounter zone.
bool ambush_allowed(const fld::FieldContext& field) {
  if (field.field_state.u8(fld::fs::kEncounterRate) == 0 || field.field_state.u8(fld::fs::kEncountersHeld) != 0) {
    return false;
  }
  if (script_flag_set(kNoEncounterFlagA) || script_flag_set(kNoEncounterFlagB)) return false;
  const std::int32_t zone = fld::resident_level2_tag();
  const fld::ScriptCtx* ctx = fld::script_vm();
  return !(zone != -1 && ctx != nullptr && fld::trigger_contains_leader(*ctx, zone));
}

// Starts an encounter of the area's group through the field's forced-encounter state.
void start_ambush(ApState& state, fld::Field& field_program, const fld::FieldContext& field) {
  const std::int16_t group = field.field_state.s16(fld::fs::kEncounterGroup);
  // A negative forced encounter asks for a random formation of that group.
  field.leader.set_u16(fld::leader::kForcedEncounter,
                       static_cast<std::uint16_t>(0u - static_cast<std::uint16_t>(group)));
  field_program.forced_return_slot = field.field_state.s16(fld::fs::kControlSlot);
  field.field_state.set_u16(fld::fs::kControlSlot, 0xFFFF);
  field_program.state = fld::kStateForcedEncounter;
  ap_log("ambush: the area's encounter group " + std::to_string(group) + ", stage " +
         std::to_string(field.field_state.s16(fld::fs::kEncounterStage)));
  --state.progress.ambushes;
}

void measure_door_banners(ApState& state) {
  if (state.door_banners_checked || fld::field_font().empty()) return;
  state.door_banners_checked = true;
  const BannerChecker checker = banner_width_check_all();
  if (checker.measured > 0) {
    ap_log("door banners measured: " + std::to_string(checker.measured) + ", " + std::to_string(checker.too_wide) +
           " too wide");
  }
}

}  // namespace

bool field_free_play() { return field_free_play(fld::field_instance()); }

bool field_free_play(const kv::game::field::Field* field) {
  if (field == nullptr || field->state != fld::kStateWalk) return false;
  const fld::FieldContext& context = fld::field_context();
  return context.field_state.valid() && context.field_state.s16(fld::fs::kControlSlot) != kNoControl;
}

void ap_field_update() { ap_field_frame(fld::field_instance()); }

void ap_field_frame(kv::game::field::Field* field_program) {
  ApState& state = ap_state();
  if (!state.active) return;
  set_goal_flags(state);

  const bool free_play = field_free_play(field_program);
  state.free_play_frames = free_play ? state.free_play_frames + (state.free_play_frames < INT32_MAX ? 1 : 0) : 0;
  const fld::ScriptCtx* ctx = fld::script_vm();
  // The map script's last return leaves the depth at -1: at 0 or below no script runs.
  const bool script_idle = ctx == nullptr || ctx->call_depth <= 0;

  if (state.deathlink_pending) {
    if (state.final_boss_beaten || script_flag_set(kEndingFlag)) {
      ap_log("DeathLink from " + state.deathlink_source + " dropped: the ending");
      state.deathlink_pending = false;
    } else if (free_play &&
               (script_idle || state.free_play_frames >= kDeathLinkScriptWait)) {
      state.deathlink_pending = false;
      state.fell_by_deathlink = true;
      ap_log("DeathLink from " + state.deathlink_source + ": the party falls (vblank " +
             std::to_string(kv::runtime::runtime_instance().vblank_count) + ", script depth " +
             std::to_string(ctx != nullptr ? ctx->call_depth : -1) + ", wait " +
             std::to_string(ctx != nullptr ? ctx->wait_state : -1) + ")");
      fld::field_begin_game_over(*field_program);
      return;
    }
  }

  const bool work = free_play && script_idle;
  if (work) {
    hub_free_play_check();
    measure_door_banners(state);
    ap_give_start();
    soline_received();
    tournament_check();
    end_party_windows();
    restore_hero_slot();
    if (state.battle_ended) {
      state.battle_ended = false;
      check_killer_moves();
    }
    if (kv::runtime::runtime_instance().vblank_count != state.deferred_vblank) flush_deferred_messages();
    if (state.notice_text.empty() && state.notices.empty()) {
      const fld::FieldContext& field = fld::field_context();
      if (state.progress.ambushes > 0 && ambush_allowed(field)) {
        start_ambush(state, *field_program, field);
        return;
      }
      give_step();
    }
  }
  show_notices(work);
}

}  // namespace kv::game::ap::logic
