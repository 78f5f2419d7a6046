// The one runtime object: where the emulated console meets the host, with the per-vblank step.
#include "runtime/runtime.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "runtime/log.h"
#include "runtime/text_convert.h"

namespace kv::runtime {
namespace {

// One vblank of the console's field rate, about 59.94 per second.
constexpr std::int64_t kVblankNs = 16'683'333;
// A lag longer than this restarts the pacing schedule instead of being caught up.
constexpr std::int64_t kMaxLagNs = 100'000'000;

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool pace_requested() {
  static const bool present = getenv_utf8("KV_PACE").has_value();
  return present;
}

}  // namespace

void Runtime::trace(const char* name) const {
  static const bool on = getenv_utf8("KV_TRACE").has_value();
  if (on) std::fprintf(stderr, "[trace] %s at vblank %llu\n", name, static_cast<unsigned long long>(vblank_count));
}

void Runtime::warn_once(const std::string& key, const std::string& message) {
  if (!warned_keys.insert(key).second) return;
  log_line("[port] " + message);
}

void Runtime::display_pixels(std::vector<std::uint32_t>& out, int& width, int& height) const {
  if (display_enabled) {
    psyq::gpu_display_pixels(gpu, out, width, height);
    return;
  }
  width = gpu.disp_w;
  height = gpu.disp_h;
  if (width < 1 || height < 1) {
    width = 320;
    height = 240;
  }
  out.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0xFF000000u);
}

void Runtime::step_vblank() {
  if (audio_feed != nullptr) audio_feed();
  if (ap_poll != nullptr) ap_poll();
  if (vblank_callback != nullptr) vblank_callback();

  if (pace_requested()) {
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

Runtime& runtime_instance() {
  static Runtime runtime;
  return runtime;
}

void runtime_reset() { runtime_instance() = Runtime{}; }

}  // namespace kv::runtime
