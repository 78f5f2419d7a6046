// The one runtime object: where the emulated console meets the host, with the per-vblank step.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kv::runtime {

/// Ends the program loop; an empty plain class (not a std::exception), so a program's own error handlers
/// never catch it and it passes every console program unchanged.
class QuitRequested {};

/// The host side of the emulated console: the run settings, the per-vblank hooks and step, the window's
/// picture. The console layer reaches it through the console host it installs on first use; the emulated GPU
/// and its display switch belong to the console layer (psyq::gpu_state, psyq::display_enabled).
class Runtime {
 public:
  // ---- Run settings ----
  std::uint64_t frame_limit = 0;  // 0: no limit
  std::filesystem::path capture_dir;
  std::set<std::uint64_t> capture_frames;
  std::map<std::uint64_t, std::filesystem::path> shots;

  // ---- Per-vblank hooks, run in this order: audio feed, Archipelago poll, controller callback. The console
  // layer sets the audio hooks and the controller callback through the console host. ----
  void (*vblank_callback)() = nullptr;
  void (*ap_poll)() = nullptr;
  void (*audio_feed)() = nullptr;
  void (*audio_pause)(bool) = nullptr;

  // ---- Scripted input and start position ----
  std::map<std::uint64_t, std::uint16_t> scripted_pad;
  /// A program that runs the game under its own control (the random-input soak) gives the console buttons of
  /// each vblank here; it goes before the --input script and the window. The game leaves it unset.
  std::uint16_t (*pad_source)() = nullptr;
  /// Called once a vblank before the hooks above, by the same kind of program; it may throw QuitRequested to end
  /// the run. The game leaves it unset.
  void (*vblank_observer)() = nullptr;
  int start_map = -1;
  bool has_start_pos = false;
  std::array<int, 5> start_pos{};

  // ---- Mods ----
  std::string mods_dir;
  std::string mod_order;

  // ---- Debug console ----
  std::function<void(const std::string&)> console_command;
  std::function<std::string()> console_status;
  bool console_on = false;
  bool console_started = false;
  std::deque<std::string> console_lines;

  // ---- Clock ----
  std::uint64_t vblank_count = 0;
  std::int64_t pace_deadline = 0;

  /// Prints "[trace] NAME at vblank N" when KV_TRACE is present (read once); the log's trace.
  void trace(const char* name) const;

  /// Logs "[port] " and the message the first time a key is seen; the log's warn_once.
  void warn_once(const std::string& key, const std::string& message);

  /// The picture to present: the GPU's display area while the display is enabled, else opaque black of the
  /// display size (320 x 240 when that size is below 1).
  void display_pixels(std::vector<std::uint32_t>& out, int& width, int& height) const;

  /// One emulated vertical blank: debug-console commands, the status title, the observer, the hooks, the frame,
  /// the events, pacing, then the count and the frame limit. Throws QuitRequested (frame limit, quit prompt,
  /// window close) and lets through whatever a console command, the observer or a hook throws.
  void step_vblank();

  /// The picture of this vblank to the window, the capture folder and the KV_SHOT window.
  void present_frame();
  /// Window and input events with the quit prompt and scripted keys; may throw QuitRequested.
  void pump_events();
  /// Starts the debug console's channel once.
  void start_console();
  /// Prints a console reply line by line as "[debug] ..." and keeps it for the overlay.
  void console_reply(std::string_view reply);
};

/// The one runtime object, created on first use; it then installs itself as the console layer's host.
Runtime& runtime_instance();

/// Puts the runtime object back to its defaults, the emulated GPU and the one-time reports to their start, and
/// forgets the KV_DEBUG_INPUT value read (tests).
void runtime_reset();

/// The steady clock's time in nanoseconds: the time base of the frame pacing and the quit prompt.
std::int64_t monotonic_ns();

}  // namespace kv::runtime
