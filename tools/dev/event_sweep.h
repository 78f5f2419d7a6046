// The field event sweep: an unattended harness inside the field program that runs every script entry of a map and
// reports each outcome, replays a list of entries or drives a route; with its button presses, choice answers and
// diagnostic texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/log.h"

namespace kv::game::field {
struct Field;
}  // namespace kv::game::field

namespace kv::tools {

/// Installs the sweep's per-frame field hook and the camp menu's press hook (field_hooks()).
void install_event_sweep();

/// The harness's per-frame entry point, called by the field once per field frame before its state dispatch.
void event_sweep_frame(game::field::Field& field);

/// The camp menu's per-frame press: cancel pulses while the sweep settles or runs an entry.
void event_sweep_press();

// ---- Harness state (shared by the sweep, playback, presses and texts) ----

/// The highest field flag number the sweep's variables and show items name (flags 0-2943).
inline constexpr int kSweepLastFlag = 2943;

/// One script entry of a map: 'T' trigger script, 'P' trigger alternate entry, 'K' actor talk, 'S' pickpocket.
struct SweepEntry {
  char kind = 0;
  std::int32_t number = 0;  // trigger index or actor slot
  std::int32_t code = 0;    // code word index of the entry
};

/// One playback step of KV_SWEEP_PLAY.
struct PlayStep {
  std::int32_t map = -1;
  char kind = 0;
  std::int32_t number = -1;
  std::int32_t option = 0;
  std::vector<std::int32_t> answers;
};

/// One route step of KV_ROUTE: the directions held on a map.
struct RouteStep {
  std::int32_t map = -1;
  std::uint16_t buttons = 0;
};

enum class SweepMode { kOff, kSettle, kNextEntry, kRunEntry, kReload, kDone, kPlay, kRoute };
enum class PressMode { kAll, kChoices, kWait, kNone };

/// What sweep_press_choice is asked to do.
enum PressCall : int { kPressRelease = 0, kPressAnswer = 1, kPressMenu = 2 };

/// Byte copies of the five blocks the sweep restores before each entry (empty until taken).
struct SweepSnapshot {
  bool taken = false;
  std::vector<std::uint8_t> field_state;    // handoff block 9
  std::vector<std::uint8_t> member_status;  // 8 x 96 bytes
  std::vector<std::uint8_t> member_stats;   // 8 x 208 bytes
  std::vector<std::uint8_t> inventory;      // handoff block 6
  std::vector<std::uint8_t> header;         // handoff block 2
};

/// The harness's process-wide state; the environment it read is kept here too, so one reset puts all back.
struct SweepState {
  // ---- Environment (read once) ----
  bool env_read = false;
  bool diag_env_read = false;
  std::int32_t actors_every = 0;  // KV_SWEEP_ACTORS
  std::int32_t watch_every = 0;   // KV_EVENT_SWEEP_WATCH
  bool ending_log = false;        // KV_ENDING_LOG
  int show_set = -1;              // KV_SWEEP_SHOW: -1 not tested yet, else 0 or 1

  // ---- Sweep ----
  SweepMode mode = SweepMode::kOff;
  std::int32_t sweep_map = -1;
  std::int32_t frame_limit = 3600;
  std::int32_t skip = 0;
  std::int32_t goto_map = -1;
  std::int32_t frames_in_mode = 0;
  std::int32_t free_play_frames = 0;
  std::int32_t idle_frames = 0;
  bool free_play = false;  // this frame's evaluation
  bool idle = false;
  std::vector<SweepEntry> entries;
  std::int32_t entry_index = 0;
  bool entries_collected = false;
  std::int32_t unchanged_frames = 0;
  std::uint64_t last_fingerprint = 0;
  std::uint32_t start_not_wired = 0;
  std::uint32_t start_unknown_ops = 0;
  std::int32_t choices_answered = 0;
  std::int32_t reloads_in_a_row = 0;
  std::int32_t last_map_seen = -1;
  SweepSnapshot snapshot;

  // ---- Playback and route ----
  std::vector<PlayStep> play_steps;
  std::size_t play_index = 0;
  std::vector<RouteStep> route_steps;
  bool route_synced = false;
  std::uint64_t sync_vblank = 0;
  std::int32_t route_field_state = -1;
  std::int32_t control_frames = 0;
  std::int32_t streak = 0;
  std::int32_t confirm_wait_frames = 0;
  std::int32_t confirm_frames_left = 0;

  // ---- Presses ----
  bool press_mode_read = false;
  PressMode press_mode = PressMode::kAll;
  std::int32_t wait_threshold = 1;
  std::uint16_t held_buttons = 0;
  std::uint64_t hold_until = 0;
  std::uint64_t last_press = 0;
  std::uint64_t last_wait_press = 0;
  std::uint64_t choice_track_start = 0;
  std::uint64_t choice_seen_since = 0;
  std::int32_t downs_pressed = 0;
  std::int32_t choice_index = 0;
  std::size_t step_seen = 0;
  bool in_choice = false;

  // ---- Ending log ----
  std::vector<std::int32_t> kind_counters;  // 1,024 once the first map change was seen
};

/// The one harness state.
SweepState& sweep_state();
/// Puts the harness back to its start: the state, the environment read again (tests).
void sweep_reset_for_tests();

/// Writes "[sweep] map M vblank V " and the printf-formatted message (cut at 511 characters) to the error stream.
void sweep_log(const char* format, ...) KV_PRINTF_FORMAT(1, 2);
/// Ends the run two vblanks from now (the runtime's frame limit).
void sweep_end_run();

// ---- Sweep (event_sweep.cpp) ----

/// Builds the entry list from the live map and logs it.
void sweep_collect_entries();
/// Starts one entry on the script VM.
void sweep_start_entry(const SweepEntry& entry);
/// Logs an entry that the live map no longer offers: its start line and its "end gone" line.
void sweep_log_entry_gone(const SweepEntry& entry);
/// Sends the field back to the sweep map for a fresh load and enters Reload.
void sweep_reload_map(game::field::Field& field);
/// Whether the game is in free play this frame (field state 0, the VM idle of events, control given, no fade, no
/// window busy) and whether the VM is idle (call depth 0).
bool sweep_in_free_play(const game::field::Field& field);
bool sweep_vm_idle();
/// Advances the free-play and idle counts for this frame's evaluation; true once the game has settled.
bool sweep_advance_settle_counts(bool free_play, bool idle);
/// The current map (leader record) and the control slot (-1 none).
std::int32_t sweep_current_map();
std::int32_t sweep_control_slot();
void sweep_set_control_slot(std::int32_t slot);
/// The fingerprint of the field, VM and window state for the stuck test.
std::uint64_t sweep_fingerprint(const game::field::Field& field);

// ---- Playback and route (sweep_playback.cpp) ----

/// KV_SWEEP_PLAY's step list from its text.
std::vector<PlayStep> parse_sweep_play(std::string_view text);
/// KV_ROUTE's step list from its text.
std::vector<RouteStep> parse_route(std::string_view text);
/// The Play and Route mode steps.
void sweep_play_step(game::field::Field& field);
void sweep_route_step(game::field::Field& field);
/// The 8,840-byte playback dump: block 9, the game header, the member status and stats records, the inventory.
std::vector<std::uint8_t> sweep_play_dump_bytes();

// ---- Presses (sweep_presses.cpp) ----

/// The pad mask of confirm (0) or cancel (1) from the game header's button assignment (0x40 / 0x20 by default).
std::uint16_t game_button_mask(int index);
/// Sets the scripted pad entry at `vblank` to `mask` and the one at vblank + 2 to 0.
void schedule_press(std::uint64_t vblank, std::uint16_t mask);
/// The harness's presses for this frame (release, answer or menu).
void sweep_press_choice(int call);

// ---- Texts and diagnostics (sweep_texts.cpp) ----

/// The field, VM and window state.
std::string sweep_state_text();
/// The KV_SWEEP_SHOW items (flags and script globals).
std::string sweep_show_text();
/// The KV_SWEEP_SHOW items of a given list text.
std::string sweep_show_items(std::string_view items);
/// "rng POS HASH draws N".
std::string rng_state_text();
/// "leader X,Y,Z view VX,VY" for an actor slot.
std::string leader_text(int slot);
/// Whether KV_SWEEP_SHOW is set (tested once).
bool sweep_show_on();
/// The ending log and the actor line of this frame.
void sweep_diagnostics_step();
/// The watch line of a RunEntry frame.
void sweep_watch_step();
/// The "now on map" line of the modes Off and Done.
void sweep_idle_map_line();

// ---- Number reading as the C library reads it, without its locale ----

/// atoi: optional blanks and sign, then the leading decimal digits (0 when none; saturated).
std::int32_t sweep_atoi(std::string_view text);
/// strtol with base 10, 16 or 0 (0x hexadecimal, leading-0 octal); `used` is the number of characters read (0 when
/// no number could be read).
long sweep_strtol(std::string_view text, int base, std::size_t& used);
/// The comma-separated items of a list, empty ones skipped.
std::vector<std::string_view> sweep_list_items(std::string_view text);

}  // namespace kv::tools
