// The field event sweep: its state, its log, the per-frame entry point with the settle, entry, outcome and reload
// steps, and the number reading that the harness's environment variables use.
#include "tools/dev/event_sweep.h"

#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "game/field/core/field_context.h"
#include "game/field/core/field_hooks.h"
#include "game/field/core/field_program.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/party/party_data.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/msg_system.h"
#include "game/field/world/actor_system.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/runtime.h"

namespace kv::tools {

namespace field = kv::game::field;

namespace {

// Bits and limits the sweep reads from the actors, the VM and the script globals.
constexpr std::uint32_t kActorNoEntries = 0x20000;        // an actor with this flag offers no entries
constexpr std::uint32_t kLeaderRunningMask = 0xFFBFFFFF;  // clears the leader's bit 22 when an entry starts
constexpr std::size_t kControlLock = 0x26;                // script-global byte: 1 while a script holds control
constexpr std::size_t kHeaderBytes = 672;
constexpr std::int32_t kReloadSleepFrames = 1048576;  // keeps the old map's scripts still until the reload
// Reloads 1 to 5 are carried out; when the count reaches 6, settle_step gives up the current entry
// instead.
constexpr int kMaxReloadsInARow = 5;
constexpr std::uint64_t kFingerprintBasis = 0x14650FB0739D0383ull;
constexpr std::uint64_t kFingerprintPrime = 0x100000001B3ull;

field::FieldContext& fc() { return field::field_context(); }

std::optional<std::string> env(const char* name) { return runtime::getenv_utf8(name); }

// A default SweepEntry may have kind 0. Printed with %c that would put a terminator inside the
// message and cut the log line short, so '?' stands in.
char entry_kind_char(char kind) { return kind == 0 ? '?' : kind; }

// Turns a byte position into a word index from the start of the code, the unit the log and
// SweepEntry::code use. With code_base 0x100 and code_pos 0x120 the result is 8; entry_matches
// goes back the other way through code_offset_of.
std::int32_t trigger_code_words(const field::ScriptCtx& vm, const field::TriggerEntry& t) {
  return static_cast<std::int32_t>((t.code_pos - vm.code_base) / 4);
}

bool trigger_has_script(const field::TriggerEntry& t) { return t.code_pos != 0; }

// The bytes are copied because the view only points at the live block, which running entries go on
// changing.
void snapshot_copy(std::vector<std::uint8_t>& to, const field::BlockView& from) {
  to.assign(from.bytes.begin(), from.bytes.end());
}

void snapshot_restore(const std::vector<std::uint8_t>& from, const field::BlockView& to) {
  // A view that changed size since the snapshot (a block made again) is left alone rather than overrun.
  if (to.valid() && to.size() == from.size()) std::memcpy(to.data(), from.data(), from.size());
}

// Called once, at the first settle and before any entry runs, so later restores go back to the
// state after the environment's changes and the map's opening scripts.
void take_snapshot(SweepSnapshot& s) {
  const field::FieldContext& c = fc();
  snapshot_copy(s.field_state, c.state_block);
  snapshot_copy(s.member_status, c.member_status);
  snapshot_copy(s.member_stats, c.member_stats);
  snapshot_copy(s.inventory, c.inventory_block);
  snapshot_copy(s.header, c.header_block);
  s.taken = true;
}

// Writes back in place through the current views. Without a snapshot it returns early, leaving the
// live blocks as they are.
void restore_snapshot(const SweepSnapshot& s) {
  if (!s.taken) return;
  const field::FieldContext& c = fc();
  snapshot_restore(s.field_state, c.state_block);
  snapshot_restore(s.member_status, c.member_status);
  snapshot_restore(s.member_stats, c.member_stats);
  snapshot_restore(s.inventory, c.inventory_block);
  snapshot_restore(s.header, c.header_block);
}

// Restarting the frame count here matters: the settle and entry time limits, and the frame numbers
// in the log, are measured from the last mode change.
void enter_mode(SweepState& s, SweepMode mode) {
  s.mode = mode;
  s.frames_in_mode = 0;
}

// The logged number is the length of the entry list, so entries passed over by the skip setting
// are included.
void finish(SweepState& s) {
  enter_mode(s, SweepMode::kDone);
  sweep_log("done entries %zu", s.entries.size());
  sweep_press_choice(kPressRelease);
  sweep_end_run();
}

// Also used for entries that end without having been started, so that their "end" line still has a
// "start" line before it.
void log_entry_start_plain(const SweepState& s, const SweepEntry& e) {
  sweep_log("entry %d %c%d code %d start", s.entry_index, entry_kind_char(e.kind), e.number, e.code);
}

// ---- First call: the environment ----

void apply_party_and_state_variables() {
  // The order counts: characters are dropped before others are added, and added before being set
  // aside. Raw header bytes and flags come last, so they win over anything the party calls wrote
  // to the same place.
  const field::FieldContext& c = fc();
  if (const auto drop = env("KV_SWEEP_PARTY_DROP")) {
    for (std::string_view item : sweep_list_items(*drop)) {
      const std::int32_t n = sweep_atoi(item);
      // A member record's first word holds n + 1 or, in its other form, the complement of n. For
      // character 3 these are 4 and 0xFFFC; a record with either word is cleared to 0.
      const auto present = static_cast<std::uint16_t>(static_cast<std::uint32_t>(n) + 1u);
      const auto aside = static_cast<std::uint16_t>(~static_cast<std::uint32_t>(n));
      for (std::size_t m = 0; m < 8; ++m) {
        const std::uint16_t w = c.member_status.u16(m * 96);
        if (w == present || w == aside) c.member_status.set_u16(m * 96, 0);
      }
    }
  }
  if (const auto add = env("KV_SWEEP_PARTY")) {
    for (std::string_view item : sweep_list_items(*add)) field::party_add_character(sweep_atoi(item));
  }
  if (const auto aside = env("KV_SWEEP_PARTY_ASIDE")) {
    for (std::string_view item : sweep_list_items(*aside)) field::party_remove_character(sweep_atoi(item));
  }
  if (const auto config = env("KV_SWEEP_CONFIG")) {
    for (std::string_view item : sweep_list_items(*config)) {
      std::size_t used = 0;
      const long index = sweep_strtol(item, 16, used);
      // An item is a hexadecimal index, '=', then a value whose prefix picks its base: "1F=10"
      // writes 10 to byte 31. Items with no index, or with something other than '=' right after
      // it, are passed over.
      if (used == 0 || used >= item.size() || item[used] != '=') continue;
      // Bounds the index to the 672 header bytes, since it comes straight from the environment.
      if (index < 0 || index >= static_cast<long>(kHeaderBytes)) continue;
      std::size_t value_used = 0;
      const long value = sweep_strtol(item.substr(used + 1), 0, value_used);
      c.header_block.set_u8(static_cast<std::size_t>(index), static_cast<std::uint32_t>(value) & 0xFFu);
    }
  }
  if (const auto flags = env("KV_SWEEP_FLAGS")) {
    for (std::string_view item : sweep_list_items(*flags)) {
      // "!12" clears flag 12 and "12" sets it. Reading front() needs no length test because
      // sweep_list_items never returns an empty item.
      const bool clear = item.front() == '!';
      std::size_t used = 0;
      const long n = sweep_strtol(clear ? item.substr(1) : item, 0, used);
      // A lone "!" reads no digits and is skipped here, as is a number outside 0 to
      // kSweepLastFlag.
      if (used == 0 || n < 0 || n > kSweepLastFlag) continue;
      field::set_field_flag(static_cast<int>(n), !clear);
    }
  }
}

// Reads the environment on the first call; false when the sweep stays off.
bool first_call(SweepState& s) {
  // Only the presence of the variable is tested; its value is not used.
  if (!env("KV_EVENT_SWEEP")) return false;
  if (const auto v = env("KV_EVENT_SWEEP_FRAMES")) s.frame_limit = sweep_atoi(*v);
  if (const auto v = env("KV_EVENT_SWEEP_SKIP")) s.skip = sweep_atoi(*v);
  s.mode = SweepMode::kSettle;
  s.frames_in_mode = 0;
  // The map at this moment becomes the one under test: reloads go back to it, and ending up
  // elsewhere counts as leaving.
  s.sweep_map = sweep_current_map();
  // The header's disc byte counts from 0, so disc 2 is stored as 1 and the start line adds 1 back.
  // The byte is set before the disc is inserted and stays set if that fails.
  if (const auto v = env("KV_EVENT_SWEEP_DISC"); v && sweep_atoi(*v) == 2) {
    fc().header_block.set_u8(field::header::kDisc, 1);
    kv::game::DiscLoader* disc = fc().disc;
    if (disc == nullptr || !disc->insert_disc(2)) sweep_log("disc 2 is not available (set KV_DISC2)");
  }
  // Must come before the first settle: the snapshot is taken there, so changes made now to the
  // blocks it covers come back with each restore.
  apply_party_and_state_variables();
  sweep_log("start (frame limit %d, skip %d, disc %d)", s.frame_limit, s.skip,
            fc().header_block.u8(field::header::kDisc) + 1);
  if (const auto v = env("KV_SWEEP_PLAY")) {
    s.play_steps = parse_sweep_play(*v);
    // An empty step list leaves the sweep in its settle mode.
    if (!s.play_steps.empty()) s.mode = SweepMode::kPlay;
  }
  if (const auto v = env("KV_SWEEP_GOTO")) s.goto_map = sweep_atoi(*v);
  if (const auto v = env("KV_ROUTE")) {
    s.route_steps = parse_route(*v);
    // Comes after the play steps, so when both variables give steps the route wins.
    if (!s.route_steps.empty()) s.mode = SweepMode::kRoute;
  }
  return true;
}

// ---- Mode steps ----

void settle_step(SweepState& s, field::Field& f) {
  // Outside free play a script may be waiting for an answer, so one is pressed; in free play the
  // buttons are released.
  sweep_press_choice(s.free_play ? kPressRelease : kPressAnswer);
  const std::int32_t map = sweep_current_map();
  bool settled = false;
  // Another map is acted on once it reaches free play itself. Until then the settle counts are
  // held at zero, so frames spent there do not count towards settling.
  if (map != s.sweep_map) {
    if (f.state == field::kStateWalk && s.free_play) {
      sweep_log("main script left for map %d; settle %s", map, s.entries_collected ? "(reload)" : "failed");
      // With no entries listed there is nothing to come back for, so the run ends at once with a
      // count of 0.
      if (!s.entries_collected) {
        enter_mode(s, SweepMode::kDone);
        sweep_log("done (left the map) entries 0");
        sweep_end_run();
        return;
      }
      // Counts settles in a row that ended on another map; a successful settle sets it back to 0.
      // This stops a map whose main script leaves each time from being reloaded without end.
      s.reloads_in_a_row += 1;
      if (s.reloads_in_a_row <= kMaxReloadsInARow) {
        sweep_reload_map(f);
        return;
      }
      s.reloads_in_a_row = 0;
      // The entry waiting to start is logged as ended and skipped, and the next one begins with a
      // fresh reload count.
      if (s.entry_index >= 0 && static_cast<std::size_t>(s.entry_index) < s.entries.size()) {
        const SweepEntry e = s.entries[static_cast<std::size_t>(s.entry_index)];
        log_entry_start_plain(s, e);
        sweep_log("entry %d %c%d end loop frames %d standins 0 unknown_ops 0 | %d reloads in a row left for map %d",
                  s.entry_index, entry_kind_char(e.kind), e.number, s.frames_in_mode, kMaxReloadsInARow + 1, map);
        s.entry_index += 1;
      }
      // The game is still on the wrong map here, so the next entry needs a reload before it can
      // settle.
      if (s.entry_index >= 0 && static_cast<std::size_t>(s.entry_index) < s.entries.size()) {
        sweep_reload_map(f);
      } else {
        finish(s);
      }
      return;
    }
    s.free_play_frames = 0;
    s.idle_frames = 0;
  } else {
    settled = sweep_advance_settle_counts(s.free_play, s.idle);
  }

  if (map == s.sweep_map && settled) {
    s.reloads_in_a_row = 0;
    // Going to another map replaces the sweep: the mode becomes done, but sweep_end_run is not
    // called, so the game carries on after the load.
    if (s.goto_map >= 0) {
      sweep_log("settled after %d frames; goto map %d; %s", s.frames_in_mode, s.goto_map, rng_state_text().c_str());
      sweep_press_choice(kPressRelease);
      enter_mode(s, SweepMode::kDone);
      f.target_map = s.goto_map;
      f.state = field::kStateLoadMap;
      return;
    }
    // Done at the first settle only. The list and the snapshot then stay fixed while later
    // settles, after reloads, just go on to the next entry.
    if (!s.entries_collected) {
      sweep_log("settled after %d frames", s.frames_in_mode);
      if (sweep_show_on()) sweep_log("settled state%s", sweep_show_text().c_str());
      take_snapshot(s.snapshot);
      s.entries_collected = true;
      sweep_collect_entries();
      // A skip of 3 begins with the fourth listed entry. A skip below 0 or past the end makes
      // next_entry_step finish straight away.
      s.entry_index = s.skip;
    }
    enter_mode(s, SweepMode::kNextEntry);
    return;
  }

  // frames_in_mode restarts whenever settling does, so the limit applies to one attempt and not to
  // the whole run.
  if (s.frames_in_mode > s.frame_limit) {
    sweep_log("settle timeout | %s", sweep_state_text().c_str());
    const bool entry_left = s.entry_index >= 0 && static_cast<std::size_t>(s.entry_index) < s.entries.size();
    // A map that never reached its first settle has no list to continue with, so the run ends.
    if (!s.entries_collected) {
      enter_mode(s, SweepMode::kDone);
      sweep_log("done (no free play) entries 0");
      sweep_end_run();
      return;
    }
    // The entry that was waiting for free play takes the blame: it is logged as ended and passed
    // over, so one bad settle cannot hold up the rest of the list.
    if (entry_left) {
      const SweepEntry e = s.entries[static_cast<std::size_t>(s.entry_index)];
      log_entry_start_plain(s, e);
      sweep_log("entry %d %c%d end no free play frames %d standins 0 unknown_ops 0 | %s", s.entry_index,
                entry_kind_char(e.kind), e.number, s.frames_in_mode, sweep_state_text().c_str());
      s.entry_index += 1;
    }
    if (s.entry_index >= 0 && static_cast<std::size_t>(s.entry_index) < s.entries.size()) {
      sweep_reload_map(f);
    } else {
      finish(s);
    }
  }
}

// Whether a listed entry still matches the live map.
bool entry_matches(const SweepEntry& e) {
  // The map has usually been reloaded since the list was made, and its scripts may have set up
  // actors and triggers differently. Starting a stale entry would run the wrong code, so the live
  // values are compared with the listed ones first.
  const field::ScriptCtx* vm = field::script_vm();
  switch (e.kind) {
    case 'K':
    case 'S': {
      if (field::actor_exists(e.number) == 0) return false;
      if ((field::actor_get_flags(e.number) & kActorNoEntries) != 0) return false;
      const int live =
          e.kind == 'K' ? field::actor_get_talk_entry(e.number) : field::actor_get_pickpocket_entry(e.number);
      // Both sides are cut to 16 bits because the list stores actor codes that way; a live -1,
      // meaning no entry, compares as 65535.
      return static_cast<std::uint16_t>(live) == static_cast<std::uint16_t>(e.code);
    }
    case 'T':
    case 'P': {
      if (vm == nullptr || e.number < 0 || e.number >= field::kTriggerEntries) return false;
      const field::TriggerEntry& t = vm->triggers[static_cast<std::size_t>(e.number)];
      if (t.active == 0) return false;
      if (e.kind == 'T')
        return trigger_has_script(t) && t.code_pos == vm->code_offset_of(static_cast<std::uint32_t>(e.code));
      // The alternate entry is listed as an entry number and compared directly, unlike a 'T' code,
      // which is a word index and has to be turned into a position first.
      return t.alternate_entry == static_cast<std::uint16_t>(e.code);
    }
    default:
      return false;
  }
}

void next_entry_step(SweepState& s) {
  // Also the normal end of the sweep: the index has moved past the last entry.
  if (s.entry_index < 0 || static_cast<std::size_t>(s.entry_index) >= s.entries.size()) {
    finish(s);
    return;
  }
  const SweepEntry e = s.entries[static_cast<std::size_t>(s.entry_index)];
  if (entry_matches(e)) {
    sweep_start_entry(e);
    enter_mode(s, SweepMode::kRunEntry);
    // The counts left from settling are already high enough to pass; kept, they would let the
    // entry end as "ok" on its first free-play frame.
    s.free_play_frames = 0;
    s.idle_frames = 0;
    s.unchanged_frames = 0;
    sweep_press_choice(kPressAnswer);
    return;
  }
  sweep_log_entry_gone(e);
  // The mode stays the same, so the following entry is tried on the next frame. No reload is
  // needed because nothing was run.
  s.entry_index += 1;
}

// A third of the frame limit, but never below 1200: a limit of 900 gives 1200, 3603 gives 1201 and
// 6000 gives 2000.
std::int32_t stuck_limit(std::int32_t frame_limit) { return frame_limit <= 3602 ? 1200 : frame_limit / 3; }

void run_entry_step(SweepState& s, field::Field& f) {
  sweep_press_choice(s.free_play ? kPressRelease : kPressAnswer);
  sweep_watch_step();

  const std::int32_t map = sweep_current_map();
  std::string outcome;
  // Outcomes are tried in order of precedence: game over, then a settled return to the map, then
  // free play on another map. Stuck and timeout are considered only if none of these applied.
  if (f.state == field::kStateGameOverStart || f.state == field::kStateGameOver) {
    outcome = "game over";
  } else if (map == s.sweep_map && s.free_play) {
    // Free play alone is not enough for "ok", since a script may take control again after a short
    // gap; the settle counts must be reached first.
    if (sweep_advance_settle_counts(true, s.idle)) outcome = "ok";
  } else if (s.free_play) {
    // Free play on a different map ends the entry at once, without waiting for that map to settle.
    outcome = "map " + std::to_string(map);
  } else {
    s.free_play_frames = 0;
    s.idle_frames = 0;
  }

  const std::uint64_t print = sweep_fingerprint(f);
  // Widened before multiplying, because the frame limit can be as large as a 32-bit number allows.
  // A limit of 3600 gives 36000 frames.
  const std::int64_t timeout = 10 * static_cast<std::int64_t>(s.frame_limit);
  // An unchanged fingerprint means that neither the script position nor the message windows moved
  // since the last frame. Any change restarts the stuck count but not the timeout, which also ends
  // entries that loop forever.
  if (print == s.last_fingerprint) {
    s.unchanged_frames += 1;
    if (outcome.empty()) {
      if (s.unchanged_frames > stuck_limit(s.frame_limit)) {
        outcome = "stuck";
      } else if (s.frames_in_mode > timeout) {
        outcome = "timeout";
      }
    }
  } else {
    s.last_fingerprint = print;
    s.unchanged_frames = 0;
    if (outcome.empty() && s.frames_in_mode > timeout) outcome = "timeout";
  }
  if (outcome.empty()) return;

  // The running entry (a state set up without one reports an empty kind rather than reading past the list).
  const bool listed = s.entry_index >= 0 && static_cast<std::size_t>(s.entry_index) < s.entries.size();
  const SweepEntry e = listed ? s.entries[static_cast<std::size_t>(s.entry_index)] : SweepEntry{};
  // Both counters are running totals, so the values saved by sweep_start_entry are subtracted to
  // leave what this entry caused.
  const std::uint32_t standins = field::service_not_wired_count() - s.start_not_wired;
  const std::uint32_t unknown = field::script_vm_counters().unknown_ops - s.start_unknown_ops;
  const char* last = field::service_last_not_wired();
  const bool long_form = outcome == "stuck" || outcome == "timeout";
  const std::string state = long_form ? " | " + sweep_state_text() : std::string();
  sweep_log("entry %d %c%d end %s frames %d standins %u%s%s unknown_ops %u%s", s.entry_index, entry_kind_char(e.kind),
            e.number, outcome.c_str(), s.frames_in_mode, standins, standins != 0 ? " last " : "",
            standins != 0 && last != nullptr ? last : "", unknown, state.c_str());
  if (sweep_show_on()) sweep_log("entry %d state%s", s.entry_index, sweep_show_text().c_str());
  // Moved on before the reload, so if the map then fails to settle, the failure is logged against
  // the next entry and not the one just reported.
  s.entry_index += 1;
  if (f.state == field::kStateGameOverStart || f.state == field::kStateGameOver) f.state = field::kStateWalk;
  sweep_reload_map(f);
}

void reload_step(SweepState& s, field::Field& f) {
  sweep_press_choice(kPressRelease);
  // If something moved the field to another state during the fade, the map load is asked for again
  // and checked on the next frame.
  if (f.state != field::kStateLoadMap) {
    f.state = field::kStateLoadMap;
    return;
  }
  const field::ScreenFade* fade = field::screen_fade();
  // While the fade is busy the mode stays kReload.
  if (fade != nullptr && fade->busy(-1)) return;
  // Restoring after the fade also undoes whatever was written to the blocks while it ran;
  // restoring when the reload was first asked for would miss those changes.
  restore_snapshot(s.snapshot);
  enter_mode(s, SweepMode::kSettle);
}

}  // namespace

// ---- State and log ----

SweepState& sweep_state() {
  // One state for the whole process, made on first use. The helpers fetch it here instead of
  // taking it as a parameter, so they and the mode steps see the same counts.
  static SweepState state;
  return state;
}

// Clears env_read with the rest, so the next frame call reads the environment again.
void sweep_reset_for_tests() { sweep_state() = SweepState{}; }

void sweep_log(const char* format, ...) {
  // Messages are cut at 511 characters. A long entry list can lose its tail in the log, while the
  // list itself stays whole.
  std::array<char, 512> message{};
  va_list args;
  va_start(args, format);
  std::vsnprintf(message.data(), message.size(), format, args);
  va_end(args);
  const unsigned long long vblank = runtime::runtime_instance().vblank_count;
  runtime::log_line(
      runtime::format_text("[sweep] map %d vblank %llu %s", sweep_state().sweep_map, vblank, message.data()));
  std::fflush(stderr);
}

void sweep_end_run() {
  runtime::Runtime& rt = runtime::runtime_instance();
  // The limit lies two vblanks ahead, so the call returns normally and the current frame is
  // completed: at vblank 1000 the limit becomes 1002.
  rt.frame_limit = rt.vblank_count + 2;
}

// ---- Field views ----

std::int32_t sweep_current_map() { return fc().leader.s16(field::leader::kCurrentMap); }

std::int32_t sweep_control_slot() { return fc().script_globals.s16(field::fs::kControlSlot); }

// The value -1 means that no actor has control; it is stored as the word 0xFFFF, which the signed
// read turns back into -1.
void sweep_set_control_slot(std::int32_t slot) {
  fc().script_globals.set_u16(field::fs::kControlSlot, static_cast<std::uint32_t>(slot));
}

// Tells whether the player could act now: the field is walking and no script, talk, wait, music
// request, fade or message window is in the way. It only reads state, and event_sweep_frame keeps
// the answer for the mode steps.
bool sweep_in_free_play(const field::Field& f) {
  if (f.state != field::kStateWalk) return false;
  const field::ScriptCtx* vm = field::script_vm();
  if (vm == nullptr) return false;
  // The idle values differ: -1 for the trigger and the music request, 0 for the talk and wait
  // fields.
  if (vm->trigger_running != -1 || vm->talk_active != 0 || vm->wait_state != 0 || vm->music_request != -1) {
    return false;
  }
  // sweep_start_entry and sweep_reload_map set the slot to -1, so a started entry or a pending
  // reload does not count as free play until the slot is given back.
  if (sweep_control_slot() == -1 || fc().script_globals.u8(kControlLock) != 0) return false;
  if (const field::ScreenFade* fade = field::screen_fade(); fade != nullptr && fade->busy(-1)) return false;
  // Without a message system there can be no open window, so the test is passed over.
  if (field::msg_system() != nullptr) {
    const int w = field::msg_window_state(-1);
    if (w != -1 && w != field::kMsgIdle) return false;
  }
  return true;
}

bool sweep_vm_idle() {
  const field::ScriptCtx* vm = field::script_vm();
  // The return that ends the map's first frame leaves the depth at -1: no entry runs at 0 or below.
  return vm != nullptr && vm->call_depth <= 0;
}

bool sweep_advance_settle_counts(bool free_play, bool idle) {
  SweepState& s = sweep_state();
  if (!free_play) {
    s.free_play_frames = 0;
    s.idle_frames = 0;
    return false;
  }
  // Free-play frames keep adding up while the script machine is busy, but idle frames must be
  // consecutive. A map with a script that always runs in the background can therefore still
  // settle, only later.
  s.free_play_frames += 1;
  if (idle) {
    s.idle_frames += 1;
  } else {
    s.idle_frames = 0;
  }
  // True from the 20th idle frame in a row, or from the 600th free-play frame.
  return s.idle_frames > 19 || s.free_play_frames > 599;
}

std::uint64_t sweep_fingerprint(const field::Field& f) {
  std::uint64_t h = kFingerprintBasis;
  // Each value is mixed in by an exclusive-or and a multiplication that wraps at 64 bits, so the
  // order of the calls is part of the result.
  const auto take = [&h](std::int64_t v) { h = (h ^ static_cast<std::uint64_t>(v)) * kFingerprintPrime; };
  take(static_cast<std::int16_t>(sweep_current_map()));
  take(f.state);
  if (const field::ScriptCtx* vm = field::script_vm()) {
    take((vm->code_pos - vm->code_base) / 4);
    take(vm->wait_state);
    take(vm->call_depth);
  }
  for (int i = 0; i < field::kMsgWindowCount; ++i) {
    const field::MsgWindow* w = field::msg_window(i);
    if (w == nullptr) continue;
    // The window number sits above the low eight bits, so equal states in different windows give
    // different values: state 3 in window 2 gives 0x203.
    take(static_cast<std::int64_t>(w->window_state) | (static_cast<std::int64_t>(i) << 8));
    const auto page = static_cast<std::uint8_t>(w->current_line);
    take((static_cast<std::int64_t>(page) << 16) | w->cursor);
  }
  return h;
}

// ---- Entries ----

void sweep_collect_entries() {
  // The order is fixed: triggers by number, 'T' before 'P', then actors by slot, 'K' before 'S'.
  // The skip setting and the logged indexes count in this order, so changing it changes which
  // entries they mean.
  SweepState& s = sweep_state();
  s.entries.clear();
  std::string items;
  if (const field::ScriptCtx* vm = field::script_vm()) {
    for (int i = 0; i < field::kTriggerEntries; ++i) {
      const field::TriggerEntry& t = vm->triggers[static_cast<std::size_t>(i)];
      if (t.active != 0 && trigger_has_script(t)) {
        const SweepEntry e{'T', i, trigger_code_words(*vm, t)};
        s.entries.push_back(e);
        // The box holds x low, z low, x high and z high; printing 0, 2, 1, 3 turns it into two
        // ranges.
        items += runtime::format_text(" T%d@%d[%d..%d,%d..%d]", i, e.code, t.box[0], t.box[2], t.box[1], t.box[3]);
      }
      // An alternate entry is listed whether or not its trigger is active; one that is inactive when its turn
      // comes is reported as gone.
      if (t.alternate_entry != 0xFFFF) {
        s.entries.push_back(SweepEntry{'P', i, t.alternate_entry});
        items += runtime::format_text(" P%d@%d", i, t.alternate_entry);
      }
    }
  }
  // Read in free play, when the slot names a real actor. That actor is left out of the list.
  const std::int32_t control = sweep_control_slot();
  for (int slot = 0; slot < field::kActorSlots; ++slot) {
    if (slot == control || field::actor_exists(slot) == 0) continue;
    if ((field::actor_get_flags(slot) & kActorNoEntries) != 0) continue;
    if (const int talk = field::actor_get_talk_entry(slot); talk != -1) {
      const SweepEntry e{'K', slot, static_cast<std::uint16_t>(talk)};
      s.entries.push_back(e);
      items += runtime::format_text(" K%d@%d", slot, e.code);
    }
    if (const int pick = field::actor_get_pickpocket_entry(slot); pick != -1) {
      const SweepEntry e{'S', slot, static_cast<std::uint16_t>(pick)};
      s.entries.push_back(e);
      items += runtime::format_text(" S%d@%d", slot, e.code);
    }
  }
  sweep_log("entries %zu:%s", s.entries.size(), items.c_str());
}

void sweep_start_entry(const SweepEntry& e) {
  SweepState& s = sweep_state();
  s.choices_answered = 0;
  // Taken before any code of the entry runs, so the differences in run_entry_step belong to this
  // entry alone.
  s.start_not_wired = field::service_not_wired_count();
  s.start_unknown_ops = field::script_vm_counters().unknown_ops;
  field::ScriptCtx* vm = field::script_vm();
  const bool trigger = e.kind == 'T' || e.kind == 'P';
  if (trigger && vm != nullptr && e.number >= 0 && e.number < field::kTriggerEntries) {
    const field::TriggerEntry& t = vm->triggers[static_cast<std::size_t>(e.number)];
    sweep_log("entry %d %c%d code %d start | region x %d..%d z %d..%d y %d..%d", s.entry_index, e.kind, e.number,
              e.code, t.box[0], t.box[2], t.box[1], t.box[3], t.height_low, t.height_high);
  } else {
    log_entry_start_plain(s, e);
  }
  if (vm == nullptr) return;
  if (trigger) {
    if (e.number < 0 || e.number >= field::kTriggerEntries) return;
    const field::TriggerEntry& t = vm->triggers[static_cast<std::size_t>(e.number)];
    // Pushed before code_pos is replaced; afterwards the frame would be made from the entry's
    // position and not from that of the interrupted script.
    vm->push_frame();
    if (e.kind == 'P') {
      field::set_field_flag(2, true);
      vm->code_pos = vm->code_offset_of(t.alternate_entry);
    } else {
      vm->code_pos = t.code_pos;
    }
    // A depth of 1 keeps sweep_vm_idle false, and the trigger number keeps sweep_in_free_play
    // false, so the entry cannot pass as finished before it has run.
    vm->call_depth = 1;
    vm->trigger_running = e.number;
    vm->trigger_inside = e.number;
    // Saved before the slot is overwritten; the other way round, -1 would be saved and the
    // controlled actor lost.
    vm->saved_control_slot = sweep_control_slot();
    sweep_set_control_slot(-1);
    field::actor_and_flags(fc().leader.u8(field::leader::kSlot), 0, kLeaderRunningMask);
  } else if (e.kind == 'K' || e.kind == 'S') {
    if (e.kind == 'S') {
      // No party member has really tried to steal here, so the values that describe the attempt
      // are filled in with fixed ones before the script starts.
      vm->pick_wears_second = 0;
      vm->pick_level = 1;
      vm->pick_member = 0;
    }
    // The second argument selects the script: 1 for the talk entry, 0 for the pickpocket entry.
    vm->start_talk(e.number, e.kind == 'K' ? 1 : 0);
    vm->talk_active = 1;
    vm->saved_control_slot = sweep_control_slot();
    sweep_set_control_slot(-1);
  }
}

void sweep_log_entry_gone(const SweepEntry& e) {
  const SweepState& s = sweep_state();
  log_entry_start_plain(s, e);
  // Actor entries show the live talk and pickpocket codes, to tell a vanished actor from one whose
  // entry changed. Triggers print -1 for both, which keeps the line in the same shape.
  if (e.kind == 'K' || e.kind == 'S') {
    sweep_log("entry %d %c%d end gone frames 0 standins 0 unknown_ops 0 | now %s talk %d pick %d", s.entry_index,
              entry_kind_char(e.kind), e.number, field::actor_exists(e.number) != 0 ? "exists" : "absent",
              field::actor_get_talk_entry(e.number), field::actor_get_pickpocket_entry(e.number));
  } else {
    sweep_log("entry %d %c%d end gone frames 0 standins 0 unknown_ops 0 | now %s talk %d pick %d", s.entry_index,
              entry_kind_char(e.kind), e.number, "trigger", -1, -1);
  }
}

void sweep_reload_map(field::Field& f) {
  // This only requests the reload. The game's own map load does the work, and reload_step restores
  // the snapshot once the fade is over.
  SweepState& s = sweep_state();
  if (field::ScriptCtx* vm = field::script_vm()) vm->sleep_frames = kReloadSleepFrames;
  sweep_set_control_slot(-1);
  // The target is the map under test, even when the entry ended on another one.
  f.target_map = s.sweep_map;
  // A fade to black that the map load's own fade-in follows.
  if (field::ScreenFade* fade = field::screen_fade()) fade->push(3, 16, 0, 0);
  f.state = field::kStateLoadMap;
  enter_mode(s, SweepMode::kReload);
  s.free_play_frames = 0;
  s.idle_frames = 0;
}

// ---- Per-frame entry point ----

void event_sweep_frame(field::Field& f) {
  SweepState& s = sweep_state();
  if (!s.env_read) {
    // Set before reading, so a sweep that is switched off does not read the environment again on
    // later frames.
    s.env_read = true;
    // Without KV_EVENT_SWEEP the first call only reads the environment; the diagnostics start with the next.
    if (!first_call(s)) return;
  }
  sweep_diagnostics_step();
  if (s.mode == SweepMode::kOff || s.mode == SweepMode::kDone) {
    sweep_idle_map_line();
    return;
  }
  // The count and both flags are brought up to date before the mode step runs, so the steps can
  // rely on them for this frame.
  s.frames_in_mode += 1;
  s.free_play = sweep_in_free_play(f);
  s.idle = sweep_vm_idle();
  const std::int32_t map = sweep_current_map();
  if (map != s.last_map_seen) {
    // The first map seen replaces -1 without a log line; only later changes are reported.
    if (s.last_map_seen != -1) sweep_log("now on map %d", map);
    s.last_map_seen = map;
  }
  switch (s.mode) {
    case SweepMode::kSettle:
      settle_step(s, f);
      break;
    case SweepMode::kNextEntry:
      next_entry_step(s);
      break;
    case SweepMode::kRunEntry:
      run_entry_step(s, f);
      break;
    case SweepMode::kReload:
      reload_step(s, f);
      break;
    case SweepMode::kPlay:
      sweep_play_step(f);
      break;
    case SweepMode::kRoute:
      sweep_route_step(f);
      break;
    default:
      break;
  }
}

void event_sweep_press() {
  const SweepMode mode = sweep_state().mode;
  // Limited to the two modes in which scripts may be waiting for input; during a reload or after
  // the end no press is made.
  if (mode == SweepMode::kSettle || mode == SweepMode::kRunEntry) sweep_press_choice(kPressMenu);
}

void install_event_sweep() {
  field::FieldHooks& hooks = field::field_hooks();
  hooks.event_sweep_frame = event_sweep_frame;
  hooks.event_sweep_press = event_sweep_press;
}

// ---- Number reading ----

long sweep_strtol(std::string_view text, int base, std::size_t& used) {
  // Follows the C library's strtol, but on a view that need not end in a terminator. A count of 0
  // in used tells "no number" apart from a real 0.
  used = 0;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const auto hex_prefix = [&](std::size_t at) {
    // The prefix counts only when a hexadecimal digit follows. "0x" alone is therefore read as the
    // number 0, with one character used.
    return at + 2 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
           std::isxdigit(static_cast<unsigned char>(text[at + 2])) != 0;
  };
  // With base 0 the text decides: "0x1F" is 31, "017" is 15 and "17" is 17. The leading 0 of an
  // octal number is not skipped, so a plain "0" still has a digit to read.
  if (base == 0) {
    if (hex_prefix(i)) {
      base = 16;
      i += 2;
    } else if (i < text.size() && text[i] == '0') {
      base = 8;
    } else {
      base = 10;
    }
  } else if (base == 16 && hex_prefix(i)) {
    i += 2;
  }
  // Copies base, so it has to be created after the base has been settled. A character that is no
  // digit in that base gives -1 and ends the number.
  const auto digit = [base](char ch) -> int {
    int d = 99;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    if (ch >= 'a' && ch <= 'z') d = ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'Z') d = ch - 'A' + 10;
    return d < base ? d : -1;
  };
  const std::size_t first = i;
  unsigned long long value = 0;
  // A negative number may be one larger in size, because the lowest long lies one further from
  // zero than the highest.
  const unsigned long long cap = static_cast<unsigned long long>(std::numeric_limits<long>::max()) + (negative ? 1 : 0);
  bool over = false;
  for (; i < text.size() && digit(text[i]) >= 0; ++i) {
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit(text[i]));
    if (value > cap) {
      over = true;
      value = cap;
    }
  }
  if (i == first) return 0;
  used = i;
  (void)over;
  // The lowest value is returned directly: its size does not fit in a long, so it could not be
  // converted first and negated afterwards.
  if (negative) return value == cap ? std::numeric_limits<long>::min() : -static_cast<long>(value);
  return static_cast<long>(value);
}

std::int32_t sweep_atoi(std::string_view text) {
  std::size_t used = 0;
  const long v = sweep_strtol(text, 10, used);
  // Where long has 64 bits, 3000000000 becomes 2147483647 instead of wrapping to a negative
  // number. Text without a number gives 0.
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// The items point into the caller's text, which must outlive them. Empty items are left out, so
// "a,,b," gives "a" and "b"; spaces are kept.
std::vector<std::string_view> sweep_list_items(std::string_view text) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    if (end > start) items.push_back(text.substr(start, end - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

}  // namespace kv::tools
