/*
 * Measures draws by difference: construction saves the generator's state and draw count, and later
 * calls count or replay from there. Scripting replaces the state before the log starts, so the
 * scripted values come first in it.
 */
#include "tests/support/battle/rng_draw_log.h"

#include <stdexcept>

namespace kv::test {

RngDrawLog::RngDrawLog() : start_(runtime::rng_save()), start_count_(runtime::rng_draw_count()) {}

RngDrawLog RngDrawLog::Scripted(const std::vector<std::uint32_t>& values, std::uint32_t fill) {
  if (values.size() > 55) throw std::invalid_argument("RngDrawLog::Scripted: at most 55 values");
  runtime::RngSnapshot s{};
  s.words.fill(fill);
  // With the index at 0, value i belongs in entry i + 1; 55 values end at entry 55.
  for (std::size_t i = 0; i < values.size(); ++i) s.words[i + 1] = values[i];
  s.index = 0;  // the next draw hands out entry 1
  runtime::rng_restore(s);
  return RngDrawLog{};
}

RngDrawLog RngDrawLog::Scripted(std::initializer_list<std::uint32_t> values, std::uint32_t fill) {
  return Scripted(std::vector<std::uint32_t>(values), fill);
}

std::uint32_t RngDrawLog::count() const { return runtime::rng_draw_count() - start_count_ - replayed_; }

std::vector<std::uint32_t> RngDrawLog::values() const {
  const std::uint32_t n = count();
  const runtime::RngSnapshot now = runtime::rng_save();
  runtime::rng_restore(start_);
  std::vector<std::uint32_t> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(runtime::rng_next());
  runtime::rng_restore(now);
  // Restoring the state does not rewind the draw count, so the replayed draws are noted here;
  // otherwise, after 3 draws, a second call would report 6.
  replayed_ += n;
  return out;
}

std::vector<std::uint32_t> RngDrawLog::Peek(std::uint32_t n) {
  const runtime::RngSnapshot now = runtime::rng_save();
  std::vector<std::uint32_t> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(runtime::rng_next());
  runtime::rng_restore(now);
  return out;
}

}  // namespace kv::test
