// The one runtime object: where the emulated console meets the host, with the per-vblank step.
#include "runtime/host/runtime.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "psyq/console_host.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/host/capture.h"
#include "runtime/host/debug_console.h"
#include "runtime/host/input_events.h"
#include "runtime/host/presenter.h"
#include "runtime/host/runtime_host.h"

namespace kv::runtime {
namespace {

// One vblank of the console's field rate, about 59.94 per second.
constexpr std::int64_t kVblankNs = 16'683'333;
// A lag longer than this restarts the pacing schedule instead of being caught up.
constexpr std::int64_t kMaxLagNs = 100'000'000;

// The window title gets the console's status line every this many vblanks.
constexpr std::uint64_t kStatusEveryVblanks = 30;

bool pace_requested() {
  static const bool present = getenv_utf8("KV_PACE").has_value();
  return present;
}

// KV_DEBUG_INPUT, read at the first console step and kept for the run.
struct DebugInputState {
  bool loaded = false;
  std::string value;
};

DebugInputState& debug_input_state() {
  static DebugInputState state;
  return state;
}

const std::string& debug_input() {
  DebugInputState& state = debug_input_state();
  if (!state.loaded) {
    state.loaded = true;
    state.value = getenv_utf8("KV_DEBUG_INPUT").value_or(std::string());
  }
  return state.value;
}

// Appends the commands of the "N:command;N:command" entries whose vblank number is `vblank`. Scanning stops at
// the first entry whose number is missing or not followed by ':'.
void append_scripted_commands(std::string_view text, std::uint64_t vblank, std::deque<std::string>& queue) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::uint64_t number = 0;
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end == last || *end != ':') return;
    const std::size_t command_start = static_cast<std::size_t>(end - text.data()) + 1;
    std::size_t command_end = text.find(';', command_start);
    if (command_end == std::string_view::npos) command_end = text.size();
    if (number == vblank) queue.emplace_back(text.substr(command_start, command_end - command_start));
    pos = command_end + 1;
  }
}

}  // namespace

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Runtime::trace(const char* name) const { runtime::trace(name); }

void Runtime::warn_once(const std::string& key, const std::string& message) { runtime::warn_once(key, message); }

void Runtime::display_pixels(std::vector<std::uint32_t>& out, int& width, int& height) const {
  const psyq::GpuState& gpu = psyq::gpu_state();
  if (psyq::display_enabled()) {
    psyq::gpu_display_pixels(gpu, out, width, height);
    return;
  }
  // Black of the display's size, no larger than video memory can show (a bad display setting could ask for
  // gigabytes).
  width = std::min(gpu.disp_w, gpu.rgb24 != 0 ? psyq::kMaxDisplayWidth24 : psyq::kMaxDisplayWidth15);
  height = std::min(gpu.disp_h, psyq::kMaxDisplayHeight);
  // A size never set (0 or less) is the console's default picture size, each side on its own.
  if (width < 1) width = 320;
  if (height < 1) height = 240;
  out.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0xFF000000u);
}

void Runtime::present_frame() { runtime_present_frame(*this); }

void Runtime::pump_events() { runtime_pump_events(*this); }

void Runtime::start_console() { runtime_start_console(*this); }

void Runtime::console_reply(std::string_view reply) { runtime_console_reply(*this, reply); }

void Runtime::step_vblank() {
  if (console_started) {
    // Typed lines first (one swap under the queue's mutex), then this vblank's scripted commands.
    std::deque<std::string> commands = console_take_lines();
    append_scripted_commands(debug_input(), vblank_count, commands);
    for (const std::string& line : commands) {
      if (console_on && !line.empty()) {
        console_lines.push_back("> " + line);
        while (console_lines.size() > kConsoleLinesKept) console_lines.pop_front();
      }
      if (console_command) {
        console_command(line);
      } else {
        log_write("[debug] no game state to act on yet\n");
      }
    }
  }

  Presenter* window = runtime_presenter(*this);
  if (window != nullptr && console_status && vblank_count % kStatusEveryVblanks == 0) {
    window->set_title("Korvane - " + console_status());
  }

  if (vblank_observer != nullptr) vblank_observer();
  if (audio_feed != nullptr) audio_feed();
  if (ap_poll != nullptr) ap_poll();
  if (vblank_callback != nullptr) vblank_callback();

  // A headless run presents only on its capture and screenshot vblanks.
  if (window != nullptr || capture_frames.contains(vblank_count) ||
      (runtime_shot_presenter(*this) != nullptr && shots.contains(vblank_count))) {
    present_frame();
  }

  pump_events();

  if (window != nullptr || pace_requested()) {
    std::int64_t now = monotonic_ns();
    if (pace_deadline == 0 || now - pace_deadline > kMaxLagNs) pace_deadline = now;
    pace_deadline += kVblankNs;
    now = monotonic_ns();
    if (now < pace_deadline) std::this_thread::sleep_for(std::chrono::nanoseconds(pace_deadline - now));
  }

  ++vblank_count;
  // Unsigned: a limit of 0 never ends the run.
  if (vblank_count > frame_limit - 1) throw QuitRequested();
}

// The console layer's view of the runtime: its vblank clock and step, and where the hooks are kept.
class RuntimeConsoleHost final : public psyq::ConsoleHost {
 public:
  std::uint64_t vblank_count() const override { return runtime_instance().vblank_count; }
  void step_vblank() override { runtime_instance().step_vblank(); }
  void set_vblank_callback(void (*callback)()) override { runtime_instance().vblank_callback = callback; }
  void set_audio_hooks(void (*feed)(), void (*pause)(bool)) override {
    Runtime& runtime = runtime_instance();
    runtime.audio_feed = feed;
    runtime.audio_pause = pause;
  }
};

Runtime& runtime_instance() {
  static Runtime& runtime = []() -> Runtime& {
    static Runtime made;
    static RuntimeConsoleHost host;
    psyq::set_console_host(&host);
    // Trace lines count time in this runtime's vblanks.
    log_set_trace_clock([] { return runtime_instance().vblank_count; });
    return made;
  }();
  return runtime;
}

void runtime_reset() {
  runtime_instance() = Runtime{};
  psyq::gpu_state_reset();
  warn_once_reset();
  debug_input_state() = DebugInputState{};
}

}  // namespace kv::runtime
