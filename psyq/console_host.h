// What the console layer asks of the program it runs in: the vertical-blank clock and the per-vblank hooks.
#pragma once

#include <cstdint>

namespace kv::psyq {

/// The program around the emulated console. The game's runtime installs itself as the host; without one, a
/// do-nothing host counts its vblanks and keeps the hooks it is given, so the console layer runs alone in tests
/// and tools.
class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;
  /// Vertical blanks run so far.
  virtual std::uint64_t vblank_count() const = 0;
  /// Runs one vertical blank; lets through whatever the host's step throws (a quit request ends the run).
  virtual void step_vblank() = 0;
  /// Installs the function the graphics library's callers run once per vblank; null removes it.
  virtual void set_vblank_callback(void (*callback)()) = 0;
  /// Installs the audio output's per-vblank feed and its pause switch; nulls remove them.
  virtual void set_audio_hooks(void (*feed)(), void (*pause)(bool)) = 0;
};

/// A host with no program around it: each step counts one vblank and runs the hooks it was given (the audio
/// feed, then the vblank callback), as the game's step does.
class NullConsoleHost : public ConsoleHost {
 public:
  std::uint64_t vblank_count() const override { return vblanks_; }
  void step_vblank() override;
  void set_vblank_callback(void (*callback)()) override { vblank_callback_ = callback; }
  void set_audio_hooks(void (*feed)(), void (*pause)(bool)) override {
    audio_feed_ = feed;
    audio_pause_ = pause;
  }

  void (*vblank_callback() const)() { return vblank_callback_; }
  void (*audio_feed() const)() { return audio_feed_; }
  void (*audio_pause() const)(bool) { return audio_pause_; }

 private:
  std::uint64_t vblanks_ = 0;
  void (*vblank_callback_)() = nullptr;
  void (*audio_feed_)() = nullptr;
  void (*audio_pause_)(bool) = nullptr;
};

/// The installed host, or the do-nothing host when none is installed.
ConsoleHost& console_host();

/// Installs the host (not owned; it must outlive its use); null goes back to the do-nothing host.
void set_console_host(ConsoleHost* host);

/// Forgets the installed host and puts the do-nothing host back to its start (tests).
void console_host_reset();

}  // namespace kv::psyq
