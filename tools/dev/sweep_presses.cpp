// The harness's button presses: confirming message windows, answering choices (playback options or the default
// confirm, confirm, cancel turn), the KV_SWEEP_PRESS modes and the cancel pulses that close camp menus.
#include <cstdint>
#include <string_view>

#include "game/field/core/field_context.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/msg_system.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/controller.h"
#include "runtime/host/runtime.h"
#include "tools/dev/event_sweep.h"

namespace kv::tools {

namespace field = kv::game::field;

namespace {

// Used by game_button_mask when the header block is not valid or its word for the button is zero.
constexpr std::uint16_t kDefaultConfirm = 0x40;
constexpr std::uint16_t kDefaultCancel = 0x20;
constexpr std::uint64_t kMenuPulseSpan = 600;  // vblanks of cancel pulses a camp menu frame schedules
constexpr std::uint64_t kMenuPulseEvery = 8;
// Leaves room for the release that schedule_press puts two vblanks after a press.
constexpr std::uint64_t kDefaultPressGap = 6;
// Longer than kOptionHold, so the menu sees the button released between two downs.
constexpr std::uint64_t kOptionPressGap = 10;
constexpr std::uint64_t kOptionSeenDelay = 20;
constexpr std::uint64_t kOptionHold = 5;
constexpr std::uint64_t kChoiceAnswerDelay = 30;
constexpr std::uint64_t kWaitPressGap = 4;
constexpr std::uint64_t kIdleConfirmEvery = 64;

// A choice window that shows (or has no window object): the states the harness answers in.
bool choice_window_showing(int state) { return state == -1 || state == field::kMsgIdle || state == 6 || state == 7; }

int choice_window_state(const field::ScriptCtx& vm) { return field::MsgWindow::state(field::msg_window(vm.wait_arg)); }

void read_press_mode(SweepState& s) {
  s.press_mode_read = true;
  // Stays in force when the variable is unset or holds an unknown word.
  s.press_mode = PressMode::kAll;
  const auto value = runtime::getenv_utf8("KV_SWEEP_PRESS");
  if (!value) return;
  const std::string_view v = *value;
  if (v == "choices") {
    s.press_mode = PressMode::kChoices;
  } else if (v == "none") {
    s.press_mode = PressMode::kNone;
  } else if (v.starts_with("wait:")) {
    s.press_mode = PressMode::kWait;
    s.wait_threshold = sweep_atoi(v.substr(5));
    // "wait:30" sets 30; zero and negative numbers are raised to 1.
    if (s.wait_threshold < 1) s.wait_threshold = 1;
  }
}

// The answer mode with press mode all: playback options, then the default rules.
void answer_all(SweepState& s, std::uint64_t now) {
  runtime::Runtime& rt = runtime::runtime_instance();
  field::ScriptCtx* vm = field::script_vm();
  const bool choice = vm != nullptr && vm->wait_state == field::kWaitChoice;
  // During playback this is one past the running step, because sweep_play_step has already moved
  // play_index on. Zero stands for no step.
  const std::size_t step_index = s.mode == SweepMode::kPlay ? s.play_index : 0;

  // Which choice of the running step this is.
  if (choice) {
    if (step_index != s.step_seen) {
      s.step_seen = step_index;
      s.choice_index = 0;
    }
    s.in_choice = true;
  } else {
    // The choice index advances when a choice is seen to be gone, not when one opens: the first
    // choice has index 0 and the next has 1. If the step changes in that same call, the choice
    // just closed counts as the new step's first.
    if (step_index != s.step_seen) {
      s.step_seen = step_index;
      s.choice_index = 0;
      if (s.in_choice) {
        s.choice_index = 1;
        s.in_choice = false;
      }
    } else if (s.in_choice) {
      s.choice_index += 1;
      s.in_choice = false;
    }
    // Cleared between choices, so the next one gets its own delay and its own count of downs.
    s.downs_pressed = 0;
    s.choice_seen_since = 0;
  }

  // The playback's option for this choice, when the step gives one.
  std::int32_t option = 0;
  if (choice && s.mode == SweepMode::kPlay && step_index >= 1 && step_index <= s.play_steps.size()) {
    const PlayStep& step = s.play_steps[step_index - 1];
    if (step.answers.empty()) {
      option = step.option;
    } else {
      // Choices beyond the end of the list repeat its last answer: with 1/2, the third choice gets
      // 2 again.
      const auto at = static_cast<std::size_t>(s.choice_index < 0 ? 0 : s.choice_index);
      option = at < step.answers.size() ? step.answers[at] : step.answers.back();
    }
  }
  if (option >= 1) {
    // Zero means not yet seen. The delay runs from the first sight of the choice, even while its
    // window is still opening or its input is locked.
    if (s.choice_seen_since == 0) s.choice_seen_since = now;
    if (!choice_window_showing(choice_window_state(*vm))) return;
    if (vm->choice_input_lock != 0) return;
    if (now < s.choice_seen_since + kOptionSeenDelay) return;
    if (now < s.last_press + kOptionPressGap) return;
    // The option is a cursor row counted from 0. With the cursor at 0 and option 2, two downs are
    // pressed and the third press confirms.
    const bool down = s.downs_pressed < option;
    const std::uint16_t button = down ? game::pad_button::kDown : game_button_mask(0);
    // sweep_press_choice clears the schedule on its next call, so these fields carry the press on.
    // Pressed at vblank 100, the button is down from 101 and goes up at 105.
    s.held_buttons = button;
    s.hold_until = now + kOptionHold;
    rt.scripted_pad[now + 1] = button;
    sweep_log("choice on window %d: %s (option %d, cursor at %d)", vm->wait_arg, down ? "down" : "confirm", option,
              vm->choice_cursor);
    // A down pressed while the cursor is already at or past the option is not counted.
    if (down && vm->choice_cursor < option) s.downs_pressed += 1;
    s.last_press = now;
    return;
  }

  // The default rules.
  if (now < s.last_press + kDefaultPressGap) return;
  std::uint16_t button = 0;
  if (choice) {
    // Counts presses, not windows, so a choice that stays open after two confirms gets a cancel on
    // the third press.
    s.choices_answered += 1;
    button = s.choices_answered % 3 == 0 ? game_button_mask(1) : game_button_mask(0);
  } else {
    bool waiting = false;
    for (int i = 0; i < field::kMsgWindowCount && !waiting; ++i) {
      const field::MsgWindow* w = field::msg_window(i);
      if (w == nullptr) continue;
      const int st = field::MsgWindow::state(w);
      waiting = st == 6 || st == 7 || st == 8;
    }
    // With no window waiting and nobody in control, a confirm on vblanks divisible by 64 moves on
    // whatever else waits for a button.
    if (waiting || (now % kIdleConfirmEvery == 0 && sweep_control_slot() == -1)) button = game_button_mask(0);
  }
  if (button == 0) return;
  schedule_press(now + 1, button);
  s.last_press = now;
}

// The answer mode with press modes choices, wait and none.
void answer_tracked(SweepState& s, std::uint64_t now) {
  const field::ScriptCtx* vm = field::script_vm();
  const int state = vm != nullptr ? choice_window_state(*vm) : -1;
  const bool open = vm != nullptr && vm->wait_state == field::kWaitChoice && choice_window_showing(state);
  if (open) {
    if (s.choice_track_start == 0) {
      s.choice_track_start = now;
      sweep_log("choice on window %d: %d options, window state %d", vm->wait_arg, vm->choice_count, state);
    }
    if (s.press_mode == PressMode::kNone) return;
    // The equality gives one press per tracked choice: opened at 1000, it is answered at 1030 and
    // the button goes down at 1031.
    if (now == s.choice_track_start + kChoiceAnswerDelay) {
      s.choices_answered += 1;
      const bool cancel = s.choices_answered % 3 == 0;
      sweep_log("choice on window %d: %s after 30 frames", vm->wait_arg, cancel ? "cancel" : "confirm");
      schedule_press(now + 1, game_button_mask(cancel ? 1 : 0));
    }
    return;
  }
  if (s.choice_track_start != 0) {
    sweep_log("choice on window %d over after %llu frames", vm != nullptr ? vm->wait_arg : -1,
              static_cast<unsigned long long>(now - s.choice_track_start));
    s.choice_track_start = 0;
  }
  if (s.press_mode != PressMode::kWait || now < s.last_wait_press + kWaitPressGap) return;
  const std::int32_t tick = field::field_context().frames_this_tick;
  // An estimate of how far the counter moves by the next step, with a tick below 1 taken as 1. For
  // a threshold of 30 and a tick of 2, the press comes once the counter reaches 24.
  const std::int64_t step = 3 * static_cast<std::int64_t>(tick < 1 ? 1 : tick);
  for (int i = 0; i < field::kMsgWindowCount; ++i) {
    const field::MsgWindow* w = field::msg_window(i);
    if (w == nullptr || (w->window_state != 6 && w->window_state != 7) || w->advance_enabled == 0) continue;
    if (w->auto_advance_counter + step < s.wait_threshold) continue;
    schedule_press(now + 1, game_button_mask(0));
    s.last_wait_press = now;
    // One press serves one window per call; others wait at least kWaitPressGap vblanks.
    return;
  }
}

}  // namespace

std::uint16_t game_button_mask(int index) {
  const field::BlockView header = field::field_context().header_block;
  const std::uint16_t fallback = index == 0 ? kDefaultConfirm : kDefaultCancel;
  if (!header.valid()) return fallback;
  // The header block starts with 16-bit button words, confirm at byte 0 and cancel at byte 2.
  const std::uint16_t word = header.u16(static_cast<std::size_t>(index) * 2);
  return word != 0 ? word : fallback;
}

void schedule_press(std::uint64_t vblank, std::uint16_t mask) {
  auto& pad = runtime::runtime_instance().scripted_pad;
  pad[vblank] = mask;
  // The zero entry is the release. When sweep_press_choice runs on the next vblank it replaces
  // this with an earlier one, so such a press then lasts a single vblank.
  pad[vblank + 2] = 0;
}

void sweep_press_choice(int call) {
  SweepState& s = sweep_state();
  runtime::Runtime& rt = runtime::runtime_instance();
  const std::uint64_t now = rt.vblank_count;

  // Every call cancels what was scheduled before and releases the pad from the next vblank, keeping only a hold
  // that still runs.
  auto& pad = rt.scripted_pad;
  // Keeps the entry for the current vblank, which is the press that the previous call put at its
  // now + 1.
  pad.erase(pad.upper_bound(now), pad.end());
  pad[now + 1] = now + 1 < s.hold_until ? s.held_buttons : 0;

  if (call == kPressMenu) {
    // The camp menu runs its own loop inside one field frame: keep cancel going until it closes.
    const std::uint16_t cancel = game_button_mask(1);
    for (std::uint64_t v = now + 1; v <= now + kMenuPulseSpan; ++v) {
      // At vblank 1000 this schedules 75 pulses, from 1008 to 1600. The gap of 8 leaves each
      // release in place before the next press.
      if (v % kMenuPulseEvery == 0) schedule_press(v, cancel);
    }
    return;
  }
  // A plain release is complete at this point; only the answering call goes on to press.
  if (call != kPressAnswer) return;
  if (!s.press_mode_read) read_press_mode(s);
  if (s.press_mode == PressMode::kAll) {
    answer_all(s, now);
  } else {
    answer_tracked(s, now);
  }
}

}  // namespace kv::tools
