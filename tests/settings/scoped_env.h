// Sets or clears environment variables for one test and puts the old values back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base/text_convert.h"

namespace kv::settings {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

  /// Sets the variable (an empty text sets it empty); nothing clears it.
  void set(const std::string& name, std::optional<std::string> value) {
    saved_.emplace_back(name, runtime::getenv_utf8(name.c_str()));
    apply(name, value);
  }

 private:
  // On Windows setenv and unsetenv come from the test build's own header, which keeps a variable set to "" in
  // the process environment (the C library's copy drops it).
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kv::settings
