// Reporting a failure through an optional error text, the way the readers and loaders end when they refuse.
#pragma once

#include <string>
#include <utility>

namespace kv::runtime {

/// Puts the message into *error when error is not null.
inline void set_error(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

/// Puts the message into *error when error is not null and returns false.
inline bool fail(std::string* error, std::string message) {
  set_error(error, std::move(message));
  return false;
}

}  // namespace kv::runtime
