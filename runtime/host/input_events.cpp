// The runtime's side of input: the per-vblank event pump, KV_KEYS scripted keys and the per-vblank pad query.
#include "runtime/host/input_events.h"

#include <charconv>
#include <string>

#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/presenter.h"
#include "runtime/host/quit_prompt.h"
#include "runtime/host/runtime.h"
#include "runtime/host/runtime_host.h"

namespace kv::runtime {
namespace {

// Feeds input to the runtime: `runtime_pump_events` drains the presenter's events and the keys due
// from the KV_KEYS schedule, opens the quit prompt on cancel and leaves by throwing
// `QuitRequested`. The schedule, the pending keys and the presenter links are function-local
// statics, so all `Runtime` objects share them until a reset function clears them. The pad
// functions are separate queries that prefer an override or scripted pad to the presenter.
struct NamedKey {
  std::string_view name;
  ScriptedKey key;
};

// The console buttons the scripted keys give: start 0x0800, left 0x8000, right 0x2000, cross 0x0040,
// circle 0x0020, triangle 0x0010.
constexpr NamedKey kScriptedKeyNames[] = {
    {"escape", {kNavCancel, 0, false, false}},   {"enter", {kNavConfirm, 0x0800, false, false}},
    {"left", {kNavLeft, 0x8000, false, false}},  {"right", {kNavRight, 0x2000, false, false}},
    {"cross", {kNavNone, 0x0040, false, false}}, {"circle", {kNavNone, 0x0020, false, false}},
    {"start", {kNavNone, 0x0800, false, false}}, {"triangle", {kNavNone, 0x0010, false, false}},
    {"close", {kNavNone, 0, true, false}},       {"wait", {kNavNone, 0, false, true}},
};

// `loaded` tells an empty schedule from one not read yet, so KV_KEYS is read once even when it is
// unset.
struct ScheduleState {
  bool loaded = false;
  ScriptedKeySchedule schedule;
};

ScheduleState& schedule_state() {
  static ScheduleState state;
  return state;
}

struct HostLinks {
  Presenter* presenter = nullptr;
  Presenter* shot_presenter = nullptr;
};

HostLinks& host_links() {
  static HostLinks links;
  return links;
}

}  // namespace

// Returns a reference so that callers can set the link by assigning to it. The `Runtime` argument
// does not select anything.
Presenter*& runtime_presenter(Runtime&) { return host_links().presenter; }
Presenter*& runtime_shot_presenter(Runtime&) { return host_links().shot_presenter; }
// Drops the links only; the presenters themselves are not destroyed here.
void runtime_host_reset() { host_links() = HostLinks{}; }

std::optional<ScriptedKey> scripted_key_named(std::string_view name) {
  for (const NamedKey& row : kScriptedKeyNames) {
    if (row.name == name) return row.key;
  }
  return std::nullopt;
}

// Parses entries of the form vblank:name,name separated by semicolons. "60:enter;90:left,cross"
// gives one key at 60 and two at 90, in that order; a repeated vblank adds to its list. An unknown
// name is skipped with a warning, while a malformed number ends the parse and keeps what came
// before.
ScriptedKeySchedule parse_scripted_keys(std::string_view text) {
  ScriptedKeySchedule schedule;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::uint64_t vblank = 0;
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, vblank);
    // `end == last` is tested before `*end` is read, since the text may stop right after the
    // digits. `from_chars` skips no spaces, so "60:enter; 90:left" ends after the first entry.
    if (ec != std::errc{} || end == last || *end != ':') break;
    pos = static_cast<std::size_t>(end - text.data()) + 1;
    const std::size_t semicolon = text.find(';', pos);
    const std::string_view names = text.substr(pos, semicolon == std::string_view::npos ? text.npos : semicolon - pos);
    std::size_t start = 0;
    // `start` may equal the size after a trailing comma; `substr` then gives an empty name, which
    // is skipped.
    while (start <= names.size()) {
      const std::size_t comma = names.find(',', start);
      const std::string_view name = names.substr(start, comma == std::string_view::npos ? names.npos : comma - start);
      if (!name.empty()) {
        if (const std::optional<ScriptedKey> key = scripted_key_named(name)) {
          schedule[vblank].push_back(*key);
        } else {
          log_warning_printf("KV_KEYS: unknown key '%s'\n", log_safe(name).c_str());
        }
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (semicolon == std::string_view::npos) break;
    pos = semicolon + 1;
  }
  return schedule;
}

std::deque<ScriptedKey>& pending_scripted_keys() {
  static std::deque<ScriptedKey> pending;
  return pending;
}

// Also clears `loaded`, so the next pump reads KV_KEYS again.
void scripted_keys_reset() {
  schedule_state() = ScheduleState{};
  pending_scripted_keys().clear();
}

void runtime_pump_events(Runtime& runtime) {
  ScheduleState& state = schedule_state();
  if (!state.loaded) {
    state.loaded = true;
    if (const std::optional<std::string> value = getenv_utf8("KV_KEYS")) state.schedule = parse_scripted_keys(*value);
  }
  std::deque<ScriptedKey>& pending = pending_scripted_keys();
  // Matches the exact vblank and leaves the entry in place, so a skipped count never fires its
  // keys and a second pump at the same count queues them again.
  if (const auto due = state.schedule.find(runtime.vblank_count); due != state.schedule.end()) {
    pending.insert(pending.end(), due->second.begin(), due->second.end());
  }

  if (Presenter* presenter = runtime_presenter(runtime); presenter != nullptr) {
    bool running = true;
    bool prompt_wanted = false;
    std::vector<PresenterEvent> after_cancel;
    PresenterEvent event;
    while (presenter->poll_events(running, event)) {
      // After the first cancel the remaining events, further cancels included, are collected for
      // the prompt instead of being handled here.
      if (prompt_wanted) {
        after_cancel.push_back(event);
      } else if (event.down && event.nav == kNavCancel) {
        // Presses from now on are held back from the game.
        presenter->stop_rumble(true);
        prompt_wanted = true;
      }
    }
    // Tested before the prompt, so a close in the same batch quits without asking.
    if (!running) throw QuitRequested();
    if (prompt_wanted && runtime_quit_prompt(runtime, after_cancel)) throw QuitRequested();
  }

  while (!pending.empty()) {
    // The key leaves the queue before it acts, so it is not met again after a throw or during the
    // prompt. Keys that are neither close nor cancel are dropped here without effect.
    const ScriptedKey key = pending.front();
    pending.pop_front();
    if (key.close) throw QuitRequested();
    if (key.nav == kNavCancel) {
      std::vector<PresenterEvent> none;
      if (runtime_quit_prompt(runtime, none)) throw QuitRequested();
    }
  }
}

std::uint16_t runtime_pad_buttons(Runtime& runtime) {
  if (runtime.pad_source != nullptr) return runtime.pad_source();
  if (!runtime.scripted_pad.empty()) {
    // Finds the last entry at or before the current vblank. With entries at 10 and 20, vblank 15
    // gives the first, 20 and later give the second, and 5 gives 0.
    auto it = runtime.scripted_pad.upper_bound(runtime.vblank_count);
    if (it == runtime.scripted_pad.begin()) return 0;
    return (--it)->second;
  }
  if (Presenter* presenter = runtime_presenter(runtime); presenter != nullptr) return presenter->buttons();
  return 0;
}

// Refuses whenever the buttons come from an override or a script, so live stick values never mix
// with them; `out` is then left untouched.
bool runtime_pad_analog(Runtime& runtime, std::uint8_t out[4]) {
  if (runtime.pad_source != nullptr || !runtime.scripted_pad.empty()) return false;
  Presenter* presenter = runtime_presenter(runtime);
  return presenter != nullptr && presenter->analog_state(out);
}

void runtime_rumble(Runtime& runtime, int small, int large) {
  if (Presenter* presenter = runtime_presenter(runtime); presenter != nullptr) presenter->rumble(small, large);
}

}  // namespace kv::runtime
