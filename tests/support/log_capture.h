// Capturing the log lines (the error stream's) that a test's code writes.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/base/log.h"

namespace kv::test {

/// The text that capture_log has gathered; a test clears it before it captures.
inline std::string& captured_log() {
  static std::string text;
  return text;
}

/// The part of captured_log() logged at one level.
inline std::string& captured_log_at(kv::runtime::LogLevel level) {
  static std::string text[3];
  return text[static_cast<std::size_t>(level) % 3];
}

/// A log sink (runtime::log_set_sink) that appends every line to captured_log() and to its level's text.
inline void capture_log(kv::runtime::LogLevel level, const char* text, std::size_t length) {
  captured_log().append(text, length);
  captured_log_at(level).append(text, length);
}

/// Captures the log lines for the life of the object (one at a time).
class LogCapture {
 public:
  LogCapture() {
    captured_log().clear();
    for (auto level : {runtime::LogLevel::kError, runtime::LogLevel::kWarning, runtime::LogLevel::kInfo})
      captured_log_at(level).clear();
    runtime::log_set_sink(capture_log);
  }
  ~LogCapture() { runtime::log_set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  /// Everything logged since the capture began.
  const std::string& text() const { return captured_log(); }
  /// What was logged at one level since the capture began.
  const std::string& text_at(runtime::LogLevel level) const { return captured_log_at(level); }
};

}  // namespace kv::test
