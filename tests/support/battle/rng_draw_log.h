// Records the draws a step makes from the console game's random generator, so a test can state the draws of a
// branch in order: from a saved generator state it replays the values handed out since then. It can also
// script the next draws (up to 55 values handed out as given) to steer a step down a chosen branch.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "runtime/host/rng.h"

namespace kv::test {

class RngDrawLog {
 public:
  /// Starts the log at the generator's current state.
  RngDrawLog();
  /// Sets the generator so that its next draws hand out `values` in order (at most 55; the remaining entries of
  /// the pass hand out `fill`), and starts the log there.
  static RngDrawLog Scripted(std::initializer_list<std::uint32_t> values, std::uint32_t fill = 0);
  static RngDrawLog Scripted(const std::vector<std::uint32_t>& values, std::uint32_t fill = 0);

  /// Draws made since the log started.
  [[nodiscard]] std::uint32_t count() const;
  /// The raw values of the draws since the log started, in order (replayed from the saved state; the generator
  /// is left where it was; the replay is not counted by count()).
  [[nodiscard]] std::vector<std::uint32_t> values() const;
  /// The next n raw values the generator will hand out from now, without using them up.
  [[nodiscard]] static std::vector<std::uint32_t> Peek(std::uint32_t n);

 private:
  runtime::RngSnapshot start_{};
  std::uint32_t start_count_ = 0;
  mutable std::uint32_t replayed_ = 0;
};

}  // namespace kv::test
