// The door asks: a question and a yes/no choice before a door into a chamber. The ask holds the script's
// transfer operation back while its windows are up; each time the operation runs again it moves one stage on.
#include <algorithm>

#include "disc/release.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/checks.h"
#include "game/ap/logic/hub.h"
#include "game/field/core/field_context.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/field_text.h"

namespace kv::game::ap::logic {

namespace fld = kv::game::field;

namespace {

// Message windows of the ask: the question in window 1, the yes/no choice in window 0.
constexpr int kQuestionWindow = 1;
constexpr int kAnswerWindow = 0;

// The settings the script's window-open operation 0x68 gives its window: kept open, frame and background on.
void window_open_settings(int window) {
  fld::msg_window_set_keep_open(window, 1);
  fld::msg_window_set_frame_flags(window, 1, 1);
}

// Mode and extra keep whatever `target` already held; just the map, the position and the direction
// come from the door's own transfer.
void take_own_target(HubTransfer& target, const HubTransfer& own) {
  target[kTransferMap] = own[kTransferMap];
  target[kTransferX] = own[kTransferX];
  target[kTransferY] = own[kTransferY];
  target[kTransferZ] = own[kTransferZ];
  target[kTransferDir] = own[kTransferDir];
}

// Stage 1 done (the question has been read): the yes/no choice below it.
void open_answers(HubState& h, fld::ScriptCtx& vm) {
  // Indexing without a check relies on `ask_chamber` having been set from the chamber loop when
  // stage 1 began.
  const SeedBoss& b = h.chambers[h.ask_chamber];
  const std::vector<std::uint16_t> indent = hub_option_indent();
  h.answer_text.clear();
  for (const std::uint16_t code : indent) push_font_code(h.answer_text, code);
  append_field_text(h.answer_text, b.ask.yes);
  push_font_code(h.answer_text, fld::kTextLineBreak);
  for (const std::uint16_t code : indent) push_font_code(h.answer_text, code);
  append_field_text(h.answer_text, b.ask.no);
  // The zero ends the text, so it must come after both options and their line break.
  h.answer_text.push_back(0);
  const int x = h.ask_window_x + 1;
  // The choice's row follows from the number of question lines: two lines give (26 + 24) / 8 + 2 =
  // 8. The width is two cells less than the question's, at most 24, so 20 becomes 18 and 38
  // becomes 24.
  const int y = (13 * h.ask_lines + 24) / 8 + 2;
  const int width = std::min(h.ask_window_width - 2, 24);
  fld::msg_window_open(x, y, width, 2, h.answer_text, kAnswerWindow, 1);
  window_open_settings(kAnswerWindow);
  fld::msg_window_set_24(kAnswerWindow, 0);
  // As the script's own choice operation: two options, the cursor on the first, cancel allowed (-1).
  vm.choice_count = 2;
  vm.choice_first_line = 0;
  vm.choice_cursor = 0;
  vm.choice_cancel_allowed = 1;
  vm.wait_arg = kAnswerWindow;
  if (fld::msg_window_exists(kAnswerWindow) != 0) {
    fld::msg_window_set_cancel_closes(kAnswerWindow, 1);
    fld::msg_window_set_close_flag(kAnswerWindow, 0);
    // The script now waits on the choice. When the transfer operation runs again, stage 2 takes
    // the result from the accumulator.
    vm.wait_state = fld::kWaitChoice;
    vm.choice_close_window = 0;
    vm.choice_highlight[0][0] = -1;
    vm.choice_input_lock = 0;
  } else {
    // No window to choose in: the answer reads as cancelled, which is a no.
    vm.set_accumulator(-1);
  }
}

}  // namespace

// Puts back the same values as the initialisers in `HubState`, so the two must be changed
// together. The `answered` fields and the quiet set are left alone because they outlive a single
// ask.
void hub_ask_reset(HubState& h) {
  h.ask_stage = 0;
  h.ask_chamber = 0;
  h.ask_door = -1;
  h.ask_map = -1;
  h.ask_answer = 0;
  h.ask_target = HubTransfer{};
  h.ask_window_x = 8;
  h.ask_window_width = 28;
  h.ask_lines = 0;
}

std::vector<std::uint16_t> hub_option_indent() {
  const auto table = disc::release_table();
  // The release's index is its distance from the start of the table, which holds only while
  // `current_release` returns a reference into that same table.
  const std::ptrdiff_t index = &disc::current_release() - table.data();
  if (index == disc::kReleaseFrance || index == disc::kReleaseGermany) return {114, 114, 114, 114, 130};
  return {254, 254, 234};
}

void push_font_code(std::vector<std::uint8_t>& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<std::uint8_t>(code));
    return;
  }
  // The low seven bits go first with the top bit set, then the next eight. Code 254 becomes 0xFE,
  // 0x01, and reads back as (1 << 7) | 0x7E = 254. Bits above the fifteenth are lost.
  out.push_back(static_cast<std::uint8_t>((code & 0x7F) | 0x80));
  out.push_back(static_cast<std::uint8_t>((code >> 7) & 0xFF));
}

bool hub_ask_pending(std::int64_t door) {
  const HubState& h = hub_state();
  return h.hub_on != 0 && h.ask_stage > 0 && door == h.ask_door && hub_current_map() == h.ask_map;
}

bool hub_door_answered(std::int64_t door) { return hub_ask_pending(door); }

void hub_ask_quiet(std::uint64_t chamber) {
  HubState& h = hub_state();
  if (chamber >= h.chambers.size() || !h.chambers[chamber].ask.again_visit) return;
  // Inserting a chamber that is already quiet changes nothing, so the log line appears once for
  // each time it becomes quiet.
  if (h.quiet.insert(chamber).second) {
    hub_log("ask: " + hub_chamber_label(chamber) + ": quiet until the party has been on a world map (once per visit)");
  }
}

// Called again on each run of the held transfer. False lets the transfer go ahead with `target`,
// which may have been rewritten here.
bool hub_door_ask(std::int64_t door, const HubTransfer& own, HubTransfer& target) {
  HubState& h = hub_state();
  if (h.hub_on == 0) return false;
  const std::int32_t map = hub_current_map();
  fld::ScriptCtx* vm = fld::script_vm();

  if (h.ask_stage > 0) {
    // An ask left over from another door or map is dropped, and control falls through to the
    // search below, so this same call can start a new ask for the present door.
    if (door != h.ask_door || map != h.ask_map || vm == nullptr) {
      hub_ask_reset(h);
    } else if (h.ask_stage == 1) {
      open_answers(h, *vm);
      h.ask_stage = 2;
      return true;
    } else if (h.ask_stage == 2) {
      // Accumulator 0 is the first option, yes. The second option and a cancel (-1) both count as
      // no.
      h.ask_answer = vm->accumulator() == 0 ? 1 : 0;
      fld::msg_window_close(kAnswerWindow);
      fld::msg_window_close(kQuestionWindow);
      vm->wait_state = fld::kWaitWindow;
      vm->wait_arg = -1;
      h.ask_stage = 3;
      return true;
    } else {
      // The ask fields are copied out first, since the reset clears them before the answer is
      // carried out.
      const std::uint64_t chamber = h.ask_chamber;
      const bool yes = h.ask_answer != 0;
      const HubTransfer saved = h.ask_target;
      hub_ask_reset(h);
      target = saved;
      const SeedBoss& b = h.chambers[chamber];
      const std::string label = hub_chamber_label(chamber);
      if (yes) {
        h.answered = 1;
        h.answered_chamber = chamber;
        h.answered_yes = 1;
        hub_log("ask: " + label + ": yes: map " + std::to_string(target[kTransferMap]) + " with its story view");
      } else if (hub_list_has(b.maps, own[kTransferMap])) {
        h.answered = 1;
        h.answered_chamber = chamber;
        h.answered_yes = 0;
        hub_log("ask: " + label + ": no: map " + std::to_string(target[kTransferMap]) + " at the hub's state");
        hub_ask_quiet(chamber);
      } else {
        take_own_target(target, own);
        hub_log("ask: " + label + ": no: door " + std::to_string(door) + " goes to its own target (map " +
                std::to_string(own[kTransferMap]) + ")");
        hub_ask_quiet(chamber);
      }
      return false;
    }
  }

  // A new ask: only from a script running on its own thread, not from an entry called synchronously.
  if (vm == nullptr || vm->sync_call != 0) return false;
  // The first chamber to pass all the tests decides the call, as each path after them returns.
  for (std::uint64_t c = 0; c < h.chambers.size(); ++c) {
    const SeedBoss& b = h.chambers[c];
    if (!b.ask.present || !hub_chamber_counts(b) || ap_encounter_won(b.encounter)) continue;
    // The transfer must enter the chamber from outside; moving between two of its maps asks
    // nothing.
    if (!hub_list_has(b.maps, target[kTransferMap]) || hub_list_has(b.maps, map)) continue;
    if (h.view.on != 0 && h.view.chamber == c) continue;
    if (!b.ask.any_door && std::find(b.ask.doors.begin(), b.ask.doors.end(), door) == b.ask.doors.end()) continue;

    const std::string label = hub_chamber_label(c);
    // This chamber has already been settled, so the transfer passes with its target unchanged and
    // the question is not repeated.
    if (h.answered != 0 && h.answered_chamber == c) return false;
    const std::string description = "door " + std::to_string(door) + " (map " + std::to_string(map) + " -> map " +
                                    std::to_string(target[kTransferMap]) + ")";
    // A quiet chamber is treated like a fresh no, without opening any window.
    if (h.quiet.count(c) != 0) {
      if (hub_list_has(b.maps, own[kTransferMap])) {
        h.answered = 1;
        h.answered_chamber = c;
        h.answered_yes = 0;
        hub_log("ask: " + label + ": " + description + ": quiet this visit: the chamber at the hub's state");
      } else {
        take_own_target(target, own);
        hub_log("ask: " + label + ": " + description + ": quiet this visit: the door's own target (map " +
                std::to_string(own[kTransferMap]) + ")");
      }
      return false;
    }

    // Clears the fields before filling them in. The target is saved because the answer is acted on
    // in a later run of the operation.
    hub_ask_reset(h);
    h.ask_stage = 1;
    h.ask_chamber = c;
    h.ask_door = door;
    h.ask_map = map;
    h.ask_target = target;
    h.ask_lines = static_cast<std::int32_t>(b.ask.lines.size());
    h.question_text.clear();
    std::int32_t widest = 0;
    std::string joined;
    for (std::size_t i = 0; i < b.ask.lines.size(); ++i) {
      if (i > 0) {
        push_font_code(h.question_text, fld::kTextLineBreak);
        joined += " / ";
      }
      append_field_text(h.question_text, b.ask.lines[i]);
      joined += b.ask.lines[i];
      widest = std::max(widest, field_text_width(b.ask.lines[i]));
    }
    h.question_text.push_back(0);
    std::int32_t width = 20;
    std::int32_t x = 10;
    if (!b.ask.lines.empty()) {
      // Turns pixels into cells of eight, with a margin, and centres the window on 40 cells. A
      // widest line of 200 gives 223 / 8 + 1 = 28 cells and x = 6. A line of 300 would need 41 and
      // is held to 38, whose 288 usable pixels bring the wrap note in the log.
      width = std::clamp((widest + 23) / 8 + 1, 20, 38);
      x = (40 - width) / 2;
    }
    h.ask_window_x = x;
    h.ask_window_width = width;
    fld::msg_window_open(x, 2, width, h.ask_lines, h.question_text, kQuestionWindow, 1);
    window_open_settings(kQuestionWindow);
    // Stage 1 lasts until this wait on the question window is over and the operation runs again.
    vm->wait_state = fld::kWaitWindow;
    vm->wait_arg = kQuestionWindow;
    hub_log("ask: " + label + ": " + description + ": \"" + kv::ap_net::log_safe(joined) + "\" (window " +
            std::to_string(width) + " cells, its widest line " + std::to_string(widest) + " px" +
            (width * 8 - 16 < widest ? ": too wide, it wraps)" : ")"));
    return true;
  }
  // No chamber wants to ask about this door, so the transfer goes on as it was given.
  return false;
}

}  // namespace kv::game::ap::logic
