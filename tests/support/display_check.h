// Window tests and a display that could not be opened: a window test whose program found no display says so,
// instead of failing as if the behaviour it checks were wrong.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv::test {

/// Whether a program's output (or an error text) says it found no display to open a window on: SDL found no
/// video driver that could connect ("No available video device"), or X refused the connection ("Can't open
/// display").
inline bool display_lost(std::string_view output) {
  return output.find("No available video device") != std::string_view::npos ||
         output.find("Can't open display") != std::string_view::npos;
}

/// What stop_if_display_lost throws: GoogleTest reports its text as the reason the test failed.
class DisplayLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Ends the current test, when `output` shows that `program` found no display, with a failure that says so and
/// where the test script keeps the virtual X server's own output and client count; returns otherwise. A window
/// test calls it on every program run (or window opened) before it checks anything else.
inline void stop_if_display_lost(std::string_view program, std::string_view output) {
  if (!display_lost(output)) return;
  const char* display = std::getenv("DISPLAY");
  throw DisplayLost(std::string(program) + " could not open the test display (DISPLAY=" +
                    (display != nullptr ? display : "") +
                    "), so this run says nothing of what the test checks; the test script keeps the virtual X "
                    "server's output and its clients over time in build/asan/test-logs/xvfb.log and "
                    "xvfb-clients.log. The program said: " +
                    std::string(output.substr(0, 800)));
}

}  // namespace kv::test
