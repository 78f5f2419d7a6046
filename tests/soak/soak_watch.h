// The soak's rules for what must not happen in a long run, kept apart from the game so their thresholds can be
// tested: a state that lasts past its bound, a pool that stays full, memory that keeps growing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::soak {

/// A state that must not last: counts the frames one state key has lasted without a break.
class StuckWatch {
 public:
  explicit StuckWatch(std::uint64_t bound) : bound_(bound) {}
  /// One frame in state `key` (0: no state, which never counts). True on the one frame at which the same key has
  /// lasted `bound` frames in a row.
  bool step(std::int64_t key);
  /// Frames the current key has lasted (0 without a state).
  [[nodiscard]] std::uint64_t frames() const { return frames_; }
  [[nodiscard]] std::uint64_t bound() const { return bound_; }

 private:
  std::uint64_t bound_;
  std::int64_t key_ = 0;
  std::uint64_t frames_ = 0;
};

/// A state that random input must be able to leave (a menu, the title). Once the state has lasted its bound, the
/// soak makes an escape attempt: for `attempt` frames it presses only the buttons that leave such a state. A state
/// left during the attempt was only unlikely for random input; one that outlasts the attempt is a hang.
class EscapeWatch {
 public:
  enum class Step {
    kNone,
    kAttempt,  // the bound was reached on this frame: the escape attempt starts
    kLeft,     // the state was left (or changed) during an attempt
    kHang      // the attempt is over and the state is still there
  };
  EscapeWatch(std::uint64_t bound, std::uint64_t attempt) : bound_(bound), attempt_(attempt) {}
  /// One frame in state `key` (0: no state).
  Step step(std::int64_t key);
  /// Whether an attempt is under way.
  [[nodiscard]] bool escaping() const { return escaping_; }
  /// Frames the current key has lasted (0 without a state).
  [[nodiscard]] std::uint64_t frames() const { return frames_; }
  /// States left during an attempt so far.
  [[nodiscard]] int escapes() const { return escapes_; }

 private:
  std::uint64_t bound_;
  std::uint64_t attempt_;
  std::int64_t key_ = 0;
  std::uint64_t frames_ = 0;
  bool escaping_ = false;
  int escapes_ = 0;
};

/// One pool's use over the run: its high-water mark and the stretches it spent at capacity.
class PoolWatch {
 public:
  PoolWatch(std::string name, int capacity, std::uint64_t full_bound)
      : name_(std::move(name)), capacity_(capacity), full_bound_(full_bound) {}
  /// One frame with `used` slots taken. True on the one frame at which a stretch at capacity reaches the bound.
  bool step(int used);
  /// A frame on which the pool does not exist (outside its program): ends a stretch at capacity.
  void absent() { full_run_ = 0; }

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] int capacity() const { return capacity_; }
  [[nodiscard]] int high_water() const { return high_water_; }
  [[nodiscard]] std::uint64_t frames_full() const { return frames_full_; }
  [[nodiscard]] std::uint64_t longest_full() const { return longest_full_; }
  [[nodiscard]] std::uint64_t full_run() const { return full_run_; }

 private:
  std::string name_;
  int capacity_;
  std::uint64_t full_bound_;
  int high_water_ = 0;
  std::uint64_t full_run_ = 0;
  std::uint64_t frames_full_ = 0;
  std::uint64_t longest_full_ = 0;
};

/// Memory in use, sampled through the run in windows of frames: the lowest sample of each window is its floor
/// (the sanitizer's allocator and the game's loads make single samples jumpy). Memory keeps growing when the last
/// `rising` floors each stand above the one before and the newest is at least `min_growth` bytes above the floor
/// of the first window after the warm-up window.
class MemoryWatch {
 public:
  MemoryWatch(std::uint64_t window_frames, std::size_t min_growth, int rising = 4)
      : window_frames_(window_frames), min_growth_(min_growth), rising_(rising) {}
  /// One sample at `frame`. True once, on the sample that closes the window in which the rule first holds.
  bool sample(std::uint64_t frame, std::size_t bytes);
  /// The floors of the closed windows (the warm-up window first).
  [[nodiscard]] const std::vector<std::size_t>& floors() const { return floors_; }
  [[nodiscard]] std::size_t peak() const { return peak_; }

 private:
  bool growing() const;

  std::uint64_t window_frames_;
  std::size_t min_growth_;
  int rising_;
  std::vector<std::size_t> floors_;
  std::uint64_t window_ = 0;
  bool window_open_ = false;
  std::size_t window_floor_ = 0;
  std::size_t peak_ = 0;
  bool reported_ = false;
};

}  // namespace kv::soak
