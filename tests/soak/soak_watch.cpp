// The soak's rules: states that last, pools that stay full, memory that keeps growing.
#include "tests/soak/soak_watch.h"

#include <algorithm>

namespace kv::soak {

bool StuckWatch::step(std::int64_t key) {
  if (key == 0) {
    key_ = 0;
    frames_ = 0;
    return false;
  }
  if (key != key_) {
    key_ = key;
    frames_ = 0;
  }
  ++frames_;
  return frames_ == bound_;
}

EscapeWatch::Step EscapeWatch::step(std::int64_t key) {
  Step result = Step::kNone;
  if (key != key_ || key == 0) {
    if (escaping_) {
      escaping_ = false;
      ++escapes_;
      result = Step::kLeft;
    }
    key_ = key;
    frames_ = 0;
    if (key == 0) return result;
  }
  ++frames_;
  if (frames_ == bound_) {
    escaping_ = true;
    return Step::kAttempt;
  }
  if (escaping_ && frames_ == bound_ + attempt_) {
    escaping_ = false;
    return Step::kHang;
  }
  return result;
}

bool PoolWatch::step(int used) {
  high_water_ = std::max(high_water_, used);
  if (used < capacity_) {
    full_run_ = 0;
    return false;
  }
  ++full_run_;
  ++frames_full_;
  longest_full_ = std::max(longest_full_, full_run_);
  return full_run_ == full_bound_;
}

bool MemoryWatch::sample(std::uint64_t frame, std::size_t bytes) {
  peak_ = std::max(peak_, bytes);
  const std::uint64_t window = window_frames_ == 0 ? 0 : frame / window_frames_;
  bool found = false;
  if (window_open_ && window != window_) {
    floors_.push_back(window_floor_);
    if (!reported_ && growing()) {
      reported_ = true;
      found = true;
    }
    window_open_ = false;
  }
  if (!window_open_) {
    window_open_ = true;
    window_ = window;
    window_floor_ = bytes;
  }
  window_floor_ = std::min(window_floor_, bytes);
  return found;
}

bool MemoryWatch::growing() const {
  // The warm-up window, the first window after it and `rising` windows that each rose.
  const std::size_t needed = static_cast<std::size_t>(rising_) + 2;
  if (floors_.size() < needed) return false;
  const std::size_t last = floors_.size() - 1;
  for (std::size_t i = last + 1 - static_cast<std::size_t>(rising_); i <= last; ++i) {
    if (floors_[i] <= floors_[i - 1]) return false;
  }
  return floors_[last] >= floors_[1] + min_growth_;
}

}  // namespace kv::soak
