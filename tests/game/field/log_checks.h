// The log text and the warn-once reports that the field tests read back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "runtime/base/log.h"

namespace kv::game::field {

/// The log text captured by capture_log (a test clears it before it sets the sink).
inline std::string& captured_log() {
  static std::string text;
  return text;
}

/// A log sink that appends each line to captured_log().
inline void capture_log(kv::runtime::LogLevel /*level*/, const char* text, std::size_t length) {
  captured_log().append(text, length);
}

/// The log lines captured one by one by capture_log_line (a test clears them before it sets the sink).
inline std::vector<std::string>& captured_lines() {
  static std::vector<std::string> lines;
  return lines;
}

/// A log sink that keeps each line apart in captured_lines().
inline void capture_log_line(kv::runtime::LogLevel /*level*/, const char* text, std::size_t length) {
  captured_lines().emplace_back(text, length);
}

/// How many of the captured lines contain `needle`.
inline int captured_line_count(const std::string& needle) {
  return static_cast<int>(std::count_if(captured_lines().begin(), captured_lines().end(), [&](const std::string& line) {
    return line.find(needle) != std::string::npos;
  }));
}

/// Whether a warn-once report with `key` was made since the warn-once keys were last reset.
inline bool warned(const std::string& key) { return kv::runtime::warned_keys().count(key) != 0; }

/// How often `needle` occurs in `text`.
inline int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace kv::game::field
