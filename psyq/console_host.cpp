// The installed console host and the do-nothing host used without one.
#include "psyq/console_host.h"

namespace kv::psyq {
namespace {

NullConsoleHost& null_host() {
  static NullConsoleHost host;
  return host;
}

ConsoleHost*& installed_host() {
  static ConsoleHost* host = nullptr;
  return host;
}

}  // namespace

void NullConsoleHost::step_vblank() {
  if (audio_feed_ != nullptr) audio_feed_();
  if (vblank_callback_ != nullptr) vblank_callback_();
  ++vblanks_;
}

ConsoleHost& console_host() {
  ConsoleHost* host = installed_host();
  return host != nullptr ? *host : null_host();
}

void set_console_host(ConsoleHost* host) { installed_host() = host; }

void console_host_reset() {
  installed_host() = nullptr;
  null_host() = NullConsoleHost{};
}

}  // namespace kv::psyq
