// Reading the event sweep's "[sweep] " lines back out of a log text or a run's output, for the sweep's tests.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace kv::test {

/// The message parts of the "[sweep] " lines in a text ("[sweep] map M vblank V message").
inline std::vector<std::string> sweep_messages(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[sweep] map ", 0) != 0) continue;
    const std::size_t v = line.find(" vblank ");
    const std::size_t msg = v == std::string::npos ? v : line.find(' ', v + 8);
    out.push_back(msg == std::string::npos ? std::string() : line.substr(msg + 1));
  }
  return out;
}

/// Whether one of the messages is `text` exactly.
inline bool has_message(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines) {
    if (l == text) return true;
  }
  return false;
}

/// Whether one of the messages starts with `prefix`.
inline bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace kv::test
