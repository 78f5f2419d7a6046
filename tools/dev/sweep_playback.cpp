// The harness's playback and route modes: KV_SWEEP_PLAY replays script entries step by step with their choice
// answers and can dump the state at its end; KV_ROUTE holds directions per map and confirms windows, logging the
// timing against a fixed starting point.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/msg_system.h"
#include "runtime/base/file_write.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/controller.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"
#include "tools/dev/event_sweep.h"

namespace kv::tools {

namespace field = kv::game::field;

namespace {

// write_play_dump looks this block up in the handoff store and writes nothing when it is absent.
constexpr std::int32_t kFieldStateBlockId = 9;
constexpr std::size_t kStoryChapter = 0xA0;  // script globals, 32-bit
constexpr std::size_t kStoryStep = 0xA4;
// Combined size of the five blocks that sweep_play_dump_bytes joins; a result of any other length
// is not written.
constexpr std::size_t kPlayDumpBytes = 8840;
constexpr std::int32_t kPlayStateLineEvery = 600;
constexpr std::int32_t kRouteSyncFrames = 20;  // consecutive frames of control before the route starts
constexpr std::int32_t kRouteLogEvery = 30;
constexpr std::int32_t kConfirmAfter = 10;  // frames a window or choice waits before the route confirms
// The frame on which the confirm falls due counts as the first of these.
constexpr std::int32_t kConfirmFrames = 2;

// A flag variable: set whatever its value, even an empty one, as every variable the harness reads.
bool env_flag(const char* name) { return runtime::getenv_utf8(name).has_value(); }

// sscanf's %d: blanks, an optional sign and at least one digit.
bool scan_int(std::string_view text, std::size_t& at, std::int32_t& out) {
  // On failure neither at nor out changes, so a caller keeps its position and its default value.
  // The position may equal the text's length, which scans an empty string, but must not exceed it,
  // because substr would throw.
  std::size_t used = 0;
  const long v = sweep_strtol(text.substr(at), 10, used);
  if (used == 0) return false;
  at += used;
  out = static_cast<std::int32_t>(v);
  return true;
}

bool scan_char(std::string_view text, std::size_t& at, char want) {
  if (at >= text.size() || text[at] != want) return false;
  ++at;
  return true;
}

// The item scanned as "%d:%c%d:%d"; the number of fields assigned.
int scan_play_item(std::string_view item, PlayStep& step) {
  // Fields are stored as they are read, so an item that breaks off leaves the later ones at their
  // defaults. "12:T3:1" returns 4 with map 12, kind T, number 3 and option 1; "12:T3" returns 3
  // and "12:" returns 1.
  std::size_t at = 0;
  int assigned = 0;
  if (!scan_int(item, at, step.map)) return assigned;
  ++assigned;
  if (!scan_char(item, at, ':') || at >= item.size()) return assigned;
  step.kind = item[at++];
  ++assigned;
  if (!scan_int(item, at, step.number)) return assigned;
  ++assigned;
  if (!scan_char(item, at, ':')) return assigned;
  if (!scan_int(item, at, step.option)) return assigned;
  return assigned + 1;
}

// Fills the answer list only when a slash follows the second colon: "12:T3:1/2/0" gives 1, 2, 0.
// Without a slash the list stays empty and answer_all uses the step's single option for all its
// choices. An answer below 1 leaves that choice to the default rules.
void read_answers(std::string_view item, PlayStep& step) {
  const std::size_t first = item.find(':');
  if (first == std::string_view::npos) return;
  const std::size_t second = item.find(':', first + 1);
  if (second == std::string_view::npos || item.find('/', second + 1) == std::string_view::npos) return;
  std::size_t at = second + 1;
  while (at < item.size()) {
    std::int32_t value = 0;
    // Each pass either consumes a number or returns, so the loop ends. The answers read before an
    // unreadable one are kept.
    if (!scan_int(item, at, value)) return;
    step.answers.push_back(value);
    if (at >= item.size()) return;
    if (item[at] == '/') ++at;
  }
}

// The entry that a step names on the live map; false when the trigger is inactive (or has no such entry) or the
// actor is absent (or offers no such entry), so that nothing would start at whatever the map holds there.
bool play_entry(const PlayStep& step, SweepEntry& e) {
  // Filled in even when the result is false, because sweep_play_step then passes it to
  // sweep_log_entry_gone.
  e = SweepEntry{step.kind, step.number, -1};
  const field::ScriptCtx* vm = field::script_vm();
  if (step.kind == 'T' || step.kind == 'P') {
    if (vm == nullptr || step.number < 0 || step.number >= field::kTriggerEntries) return false;
    const field::TriggerEntry& t = vm->triggers[static_cast<std::size_t>(step.number)];
    // P starts the trigger's alternate entry, where 0xFFFF means that there is none; T starts its
    // main code position.
    if (step.kind == 'P') {
      e.code = t.alternate_entry;
      return t.active != 0 && t.alternate_entry != 0xFFFF;
    }
    // Positions are in bytes and entries in 4-byte words: a code_pos 0x40 past code_base is entry
    // 16.
    e.code = static_cast<std::int32_t>((t.code_pos - vm->code_base) / 4);
    return t.active != 0 && t.code_pos != 0;
  }
  const int live =
      step.kind == 'K' ? field::actor_get_talk_entry(step.number) : field::actor_get_pickpocket_entry(step.number);
  // Only -1 means no entry. Other values are cut to unsigned 16 bits, so -2 would become 65534.
  e.code = live == -1 ? -1 : static_cast<std::uint16_t>(live);
  if (step.kind != 'K' && step.kind != 'S') return true;  // logs its start line only
  return field::actor_exists(step.number) != 0 && live != -1;
}

// Writes the state dump to KV_SWEEP_PLAY_DUMP. A path that cannot be written, or blocks that are not all
// there, skip the dump without a message.
void write_play_dump() {
  const auto path = runtime::getenv_utf8("KV_SWEEP_PLAY_DUMP");
  if (!path || path->empty()) return;
  const game::HandoffStore* store = field::field_context().handoff_store;
  if (store == nullptr || store->find(kFieldStateBlockId) == nullptr) return;
  const std::vector<std::uint8_t> bytes = sweep_play_dump_bytes();
  if (bytes.size() != kPlayDumpBytes) return;
  std::string error;
  (void)runtime::write_file_atomic(runtime::utf8_to_path(*path), bytes, error, ".tmp", runtime::FileSync::kNone);
}

// Reached with control settled, either after the last step or when the next step names another
// map. The log's step count therefore shows whether the script led where the list expected.
void end_playback(SweepState& s, std::int32_t map) {
  sweep_log("play: control on map %d after %zu of %zu steps; done", map, s.play_index, s.play_steps.size());
  const field::BlockView g = field::field_context().script_globals;
  sweep_log("play: story chapter %d step %d; %s", g.s32(kStoryChapter), g.s32(kStoryStep), rng_state_text().c_str());
  // Written before the stop request below, so the dump does not depend on what happens once the
  // run is told to end.
  write_play_dump();
  if (env_flag("KV_SWEEP_PLAY_STOP")) sweep_end_run();
  s.mode = SweepMode::kDone;
  s.frames_in_mode = 0;
  // Replaces the done mode just set: the sweep takes over on the current map, with both counts at
  // zero so that it waits for the field to settle afresh.
  if (env_flag("KV_SWEEP_PLAY_SWEEP")) {
    s.sweep_map = map;
    s.mode = SweepMode::kSettle;
    s.free_play_frames = 0;
    s.idle_frames = 0;
  }
}

// Presets the random generator from KV_ROUTE_RNG; a file that cannot be read or holds fewer than 57 words
// leaves it alone without a message.
void restore_route_rng() {
  const auto path = runtime::getenv_utf8("KV_ROUTE_RNG");
  if (!path || path->empty()) return;
  runtime::RngSnapshot snapshot;
  std::string error;
  if (runtime::rng_read_state_file(runtime::utf8_to_path(*path), snapshot, error)) runtime::rng_restore(snapshot);
}

}  // namespace

std::vector<PlayStep> parse_sweep_play(std::string_view text) {
  std::vector<PlayStep> steps;
  for (std::string_view item : sweep_list_items(text)) {
    PlayStep step;
    // Map, kind and number are required and the option is not. A bad item is dropped without
    // affecting the rest of the list.
    if (scan_play_item(item, step) <= 2) continue;
    read_answers(item, step);
    steps.push_back(std::move(step));
  }
  return steps;
}

// Turns items such as "12:up+right" into a map and a button mask. A name is at most 31 characters
// of a to z and plus signs; whatever follows is ignored.
std::vector<RouteStep> parse_route(std::string_view text) {
  std::vector<RouteStep> steps;
  for (std::string_view item : sweep_list_items(text)) {
    RouteStep step;
    std::size_t at = 0;
    if (!scan_int(item, at, step.map) || !scan_char(item, at, ':')) continue;
    std::size_t end = at;
    while (end < item.size() && end - at < 31 && ((item[end] >= 'a' && item[end] <= 'z') || item[end] == '+')) ++end;
    if (end == at) continue;
    const std::string_view word = item.substr(at, end - at);
    // Directions are searched for anywhere in the word, so the separator does not matter. A word
    // that holds none of them still makes a step, one that adds no button, and it can override an
    // earlier step for the same map.
    if (word.find("up") != std::string_view::npos) step.buttons |= game::pad_button::kUp;
    if (word.find("right") != std::string_view::npos) step.buttons |= game::pad_button::kRight;
    if (word.find("down") != std::string_view::npos) step.buttons |= game::pad_button::kDown;
    if (word.find("left") != std::string_view::npos) step.buttons |= game::pad_button::kLeft;
    steps.push_back(step);
  }
  return steps;
}

std::vector<std::uint8_t> sweep_play_dump_bytes() {
  const field::FieldContext& c = field::field_context();
  std::vector<std::uint8_t> out;
  out.reserve(kPlayDumpBytes);
  // This order is the layout of the dump. Nothing marks where one block ends, so a block of the
  // wrong length would shift those after it.
  for (const field::BlockView* v :
       {&c.state_block, &c.header_block, &c.member_status, &c.member_stats, &c.inventory_block}) {
    out.insert(out.end(), v->bytes.begin(), v->bytes.end());
  }
  return out;
}

// One call per frame of playback. While a script runs it answers choices and holds the settle
// counts at zero; once control is back and settled it starts the next step, or ends the playback.
void sweep_play_step(field::Field& f) {
  (void)f;
  SweepState& s = sweep_state();
  // Called in free play too, where it just releases the pad, so a press scheduled for the last
  // window does not reach the walking leader.
  sweep_press_choice(s.free_play ? kPressRelease : kPressAnswer);
  if (s.frames_in_mode % kPlayStateLineEvery == 0) sweep_log("play: %s", sweep_state_text().c_str());
  if (!s.free_play) {
    s.free_play_frames = 0;
    s.idle_frames = 0;
    return;
  }
  if (!sweep_advance_settle_counts(true, s.idle)) return;
  const std::int32_t map = sweep_current_map();
  // The index is tested first, since a finished list has no step to compare. A step for another
  // map is not waited for.
  if (s.play_index >= s.play_steps.size() || s.play_steps[s.play_index].map != map) {
    end_playback(s, map);
    return;
  }
  const PlayStep& step = s.play_steps[s.play_index];
  const std::size_t position = s.play_index;
  // Moved on before the entry starts: answer_all takes the step at play_index - 1 as the running
  // one. A step whose entry is gone is thereby skipped instead of tried again.
  s.play_index += 1;
  sweep_log("play: step %zu on map %d: %c%d", position, map, step.kind, step.number);
  SweepEntry e;
  if (play_entry(step, e)) {
    sweep_start_entry(e);
  } else {
    sweep_log_entry_gone(e);
  }
  s.free_play_frames = 0;
  s.idle_frames = 0;
}

// Drives a route in two phases. Until the sync it just counts frames of control; from then on it
// logs, confirms windows and writes the pad on each call, whether or not there is control.
void sweep_route_step(field::Field& f) {
  SweepState& s = sweep_state();
  runtime::Runtime& rt = runtime::runtime_instance();
  const std::uint64_t now = rt.vblank_count;
  const std::int32_t map = sweep_current_map();
  const int leader = field::field_context().leader.u8(field::leader::kSlot);

  const bool control = f.state == field::kStateWalk && sweep_control_slot() != -1 && field::actor_exists(leader) != 0;
  if (control) {
    s.control_frames += 1;
  } else {
    s.control_frames = 0;
    // After the sync the call goes on without control, as windows that take control away still
    // have to be confirmed.
    if (!s.route_synced) return;
  }
  if (!s.route_synced) {
    if (s.control_frames < kRouteSyncFrames) return;
    // Restored before the sync line is logged, so that line shows the generator state the route
    // starts from.
    restore_route_rng();
    s.route_synced = true;
    s.sync_vblank = now;
    // Noted before KV_ROUTE_GOTO changes the state, so that a later call can log the map load as a
    // change.
    s.route_field_state = f.state;
    sweep_log("route: sync t 0 on map %d; %s; %s", map, leader_text(leader).c_str(), rng_state_text().c_str());
    if (const auto go = runtime::getenv_utf8("KV_ROUTE_GOTO")) {
      f.target_map = sweep_atoi(*go);
      f.state = field::kStateLoadMap;
      s.control_frames = 0;
      return;
    }
  }
  // Vblanks since the sync, cut to 32 bits: a sync at 1000 and a call at 1090 give 90.
  const long t = static_cast<std::int32_t>(static_cast<std::uint32_t>(now - s.sync_vblank));

  if (f.state != s.route_field_state) {
    sweep_log("route: t %ld field state %d -> %d on map %d; %s", t, s.route_field_state, f.state, map,
              rng_state_text().c_str());
    s.route_field_state = f.state;
  }
  // The first frame of a run of control begins a new streak. Without KV_ROUTE_GOTO, the run that
  // reached the sync is already at 20 and is not counted.
  if (s.control_frames == 1) s.streak += 1;

  std::uint16_t buttons = 0;
  // The last step for the map wins, and a map without a step gets no direction.
  for (const RouteStep& step : s.route_steps) {
    if (step.map == map) buttons = step.buttons;
  }
  // Logs at 20, 50, 80 and so on frames of control, beginning with the frame on which the
  // direction is first held.
  if (buttons != 0 && s.control_frames >= kRouteSyncFrames &&
      (s.control_frames - kRouteSyncFrames) % kRouteLogEvery == 0) {
    sweep_log("route: t %ld map %d streak %d c %d %s; %s", t, map, s.streak, s.control_frames,
              leader_text(leader).c_str(), rng_state_text().c_str());
  }

  bool waiting = false;
  if (const field::ScriptCtx* vm = field::script_vm(); vm != nullptr && vm->wait_state == field::kWaitChoice) {
    waiting = true;
  }
  for (int i = 0; i < field::kMsgWindowCount && !waiting; ++i) {
    const field::MsgWindow* w = field::msg_window(i);
    waiting = w != nullptr && (w->window_state == 6 || w->window_state == 7);
  }
  if (waiting) {
    // Restarting the count repeats the confirm while something still waits: it is held on waiting
    // frames 10 and 11, then on 20 and 21.
    s.confirm_wait_frames += 1;
    if (s.confirm_wait_frames >= kConfirmAfter) {
      s.confirm_wait_frames = 0;
      s.confirm_frames_left = kConfirmFrames;
      sweep_log("route: t %ld confirm on map %d", t, map);
    }
  } else {
    s.confirm_wait_frames = 0;
  }

  // Losing control zeroes control_frames, so the direction is dropped at once and returns after 20
  // more frames of control. A confirm is added regardless of control.
  std::uint16_t mask = s.control_frames >= kRouteSyncFrames ? buttons : 0;
  if (s.confirm_frames_left > 0) {
    mask |= game_button_mask(0);
    s.confirm_frames_left -= 1;
  }
  auto& pad = rt.scripted_pad;
  // Later entries go first, so that nothing scheduled earlier overrides the mask set for this
  // vblank.
  pad.erase(pad.upper_bound(now), pad.end());
  pad[now] = mask;
}

}  // namespace kv::tools
