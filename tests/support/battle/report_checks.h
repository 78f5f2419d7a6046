// Reading what a battle reported: how often a text stands in its log or output, and its one-time warnings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/base/log.h"

namespace kv::test {

/// How often `what` stands in `text`, overlapping occurrences included.
inline std::size_t Occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

/// Whether the one-time warning `key` has been given since the last reset.
inline bool Warned(const std::string& key) { return runtime::warned_keys().count(key) != 0; }

}  // namespace kv::test
