// Capturing the log lines (the error stream's) that a test's code writes.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/base/log.h"

namespace kv::test {

/// Captures the log lines for the life of the object (one at a time).
class LogCapture {
 public:
  LogCapture() {
    text_buffer().clear();
    runtime::log_set_sink(append);
  }
  ~LogCapture() { runtime::log_set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  /// Everything logged since the capture began.
  const std::string& text() const { return text_buffer(); }

 private:
  static std::string& text_buffer() {
    static std::string text;
    return text;
  }
  static void append(kv::runtime::LogLevel /*level*/, const char* text, std::size_t length) {
    text_buffer().append(text, length);
  }
};

}  // namespace kv::test
