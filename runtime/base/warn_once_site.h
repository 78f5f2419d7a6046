// One-time reports with a key fixed where the report is made: the fast form of warn_once for hot checks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/base/log.h"

namespace kv::runtime {

/// A one-time report key fixed where the report is made, kept in a static there. After its first claim it
/// answers with one atomic load, without the log's lock or a lookup, until warn_once_reset: for checks that
/// damaged data can reach on every step of a loop (a script popping an empty stack thousands of times a frame).
class WarnOnceSite {
 public:
  explicit constexpr WarnOnceSite(std::string_view key) : key_(key) {}
  WarnOnceSite(const WarnOnceSite&) = delete;
  WarnOnceSite& operator=(const WarnOnceSite&) = delete;

  /// warn_once_claim of the key.
  bool claim();
  std::string_view key() const { return key_; }

 private:
  std::string_view key_;
  // The reset generation in which the key was last claimed here (0: never).
  std::atomic<std::uint64_t> claimed_in_{0};
};

/// warn_once with the site's key.
void warn_once(WarnOnceSite& site, std::string_view message);

/// warn_once with the site's key, the message made only the first time.
template <typename MakeMessage>
  requires std::is_invocable_r_v<std::string, MakeMessage>
void warn_once(WarnOnceSite& site, MakeMessage&& make_message) {
  if (site.claim()) log_warning("[port] " + std::forward<MakeMessage>(make_message)());
}

}  // namespace kv::runtime
