// The soak's rules: states that last, pools that stay full, memory that keeps growing.
#include "tests/soak/soak_watch.h"

#include <algorithm>

namespace kv::soak {

bool log_level_is_finding(runtime::LogLevel level) { return level != runtime::LogLevel::kInfo; }

void LogLines::take(runtime::LogLevel level, std::string_view piece) {
  while (!piece.empty()) {
    // The levels run from the most severe (error) up.
    open_level_ = std::min(open_level_, level);
    const std::size_t end = piece.find('\n');
    if (end == std::string_view::npos) {
      open_.append(piece);
      return;
    }
    open_.append(piece.substr(0, end));
    lines_.push_back(Line{open_level_, std::move(open_)});
    open_.clear();
    open_level_ = runtime::LogLevel::kInfo;
    piece.remove_prefix(end + 1);
  }
}

std::vector<LogLines::Line> LogLines::finished() {
  std::vector<Line> out;
  out.swap(lines_);
  return out;
}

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

bool approach_ended_beside(std::int64_t dx, std::int64_t dy, std::int64_t dz, int keep_distance, int half_width,
                           int target_half_width) {
  const std::int64_t reach =
      std::int64_t{keep_distance} + 2 * std::int64_t{half_width} + 2 * std::int64_t{target_half_width};
  return dx * dx + dy * dy + dz * dz <= 4 * reach * reach;
}

unsigned LivenessWatch::end_fight() {
  unsigned out = 0;
  const std::uint64_t length = ticks_ - first_ticks_;
  for (std::size_t i = 0; i < 2; ++i) {
    if (acted_[i] || !could_act_[i]) continue;
    longest_quiet_ = std::max(longest_quiet_, length);
    if (length >= quiet_bound_ && !found_[i]) out |= 1u << i;
  }
  fight_ = 0;
  ended_ = out != 0;
  ended_length_ = length;
  return out;
}

unsigned LivenessWatch::step(std::uint64_t fight, std::uint64_t ticks, Side party, Side enemies) {
  ended_ = false;
  by_drops_ = {false, false};
  unsigned ended = 0;
  if (fight_ != 0 && fight != fight_) ended = end_fight();
  if (fight == 0) return ended;
  if (fight != fight_) {
    fight_ = fight;
    first_ticks_ = ticks;
    since_ = {ticks, ticks};
    found_ = {false, false};
    acted_ = {false, false};
    could_act_ = {false, false};
    drops_ = {0, 0};
  }
  // A fight that ended is reported on its own look; the next fight is judged from its next look on.
  if (ended != 0) {
    ticks_ = ticks;
    return ended;
  }
  ticks_ = ticks;
  unsigned out = 0;
  const std::array<Side, 2> sides{party, enemies};
  for (std::size_t i = 0; i < sides.size(); ++i) {
    acted_[i] = acted_[i] || sides[i].acted;
    could_act_[i] = could_act_[i] || sides[i].can_act;
    drops_[i] = sides[i].acted ? 0 : drops_[i] + std::max(0, sides[i].dropped);
    most_drops_ = std::max(most_drops_, drops_[i]);
    if (drops_[i] >= drop_bound_ && drop_bound_ > 0 && !found_[i]) {
      found_[i] = true;
      by_drops_[i] = true;
      out |= 1u << i;
    }
    if (!sides[i].can_act || sides[i].acted || ticks < since_[i]) {
      since_[i] = ticks;
      continue;
    }
    const std::uint64_t idle = ticks - since_[i];
    if (idle > longest_) {
      longest_ = idle;
      longest_side_ = static_cast<int>(i);
    }
    if (idle >= bound_ && !found_[i]) {
      found_[i] = true;
      out |= 1u << i;
    }
  }
  return out;
}

std::uint64_t LivenessWatch::idle(int side) const {
  if (ended_) return ended_length_;
  if (fight_ == 0 || side < 0 || side > 1) return 0;
  const std::uint64_t since = since_[static_cast<std::size_t>(side)];
  return ticks_ > since ? ticks_ - since : 0;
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

bool ProgressWatch::step(std::uint64_t key, std::uint16_t pressed) {
  since_press_ = pressed != 0 ? 0 : (since_press_ == UINT64_MAX ? since_press_ : since_press_ + 1);
  if (key == 0 || key != key_) {
    key_ = key;
    frames_ = 0;
    if (key == 0) return false;
  }
  if (since_press_ >= input_window_) return false;
  ++frames_;
  return frames_ == bound_;
}

bool WalkWatch::step(bool free, std::uint64_t place, bool walking) {
  if (!free) return false;
  if (!placed_ || place != place_) {
    placed_ = true;
    place_ = place;
    frames_ = 0;
  }
  if (!walking) return false;
  ++frames_;
  return frames_ == bound_;
}

bool MemoryWatch::sample(std::uint64_t frame, std::uint64_t key, std::size_t bytes) {
  peak_ = std::max(peak_, bytes);
  if (!started_ || key != key_) {
    started_ = true;
    key_ = key;
    entered_ = frame;
  }
  // The first vblanks of a state load and unpack what it needs.
  if (frame - entered_ < settle_) return false;
  State& state = states_[key];
  state.recent.push_back({frame, bytes});
  // Samples older than the window leave the recent level for the base.
  std::size_t old = 0;
  while (old < state.recent.size() && state.recent[old].frame + window_ <= frame) {
    state.base = std::min(state.base, state.recent[old].bytes);
    ++old;
  }
  state.recent.erase(state.recent.begin(), state.recent.begin() + static_cast<std::ptrdiff_t>(old));
  if (state.base == SIZE_MAX) return false;
  // The state must have been sampled through most of the window: one stray sample is no level.
  const std::uint64_t covered = frame - state.recent.front().frame;
  if (covered * 4 < window_ * 3) return false;
  std::size_t level = SIZE_MAX;
  for (const Sample& s : state.recent) level = std::min(level, s.bytes);
  const std::size_t growth = level > state.base ? level - state.base : 0;
  if (growth > largest_growth_) {
    largest_growth_ = growth;
    largest_key_ = key;
    if (!reported_) {
      found_base_ = state.base;
      found_level_ = level;
    }
  }
  if (reported_ || growth < min_growth_) return false;
  if (!state.rose) {
    state.rose = true;
    state.base = level;
    return false;
  }
  reported_ = true;
  found_base_ = state.base;
  found_level_ = level;
  return true;
}

bool ClimbWatch::sample(std::uint64_t stretch, bool own, std::size_t bytes, std::uint64_t page) {
  if (!started_ || stretch != stretch_) {
    started_ = true;
    stretch_ = stretch;
    samples_ = 0;
    own_ = 0;
    base_ = SIZE_MAX;
    runs_.clear();
  }
  // The first samples of the stretch, its own or a menu's, load what it needs.
  if (++samples_ <= settle_ || !own) return false;
  // The trend: a mark every window of the page's own samples from its first level on (the lowest of its last
  // three); each of the last `windows_` windows rose by the least of their rises.
  PageRun& run = runs_[page];
  run.recent[run.own % run.recent.size()] = bytes;
  ++run.own;
  bool trend = false;
  if (window_ > 0 && windows_ > 0 && run.own >= run.recent.size() && (run.own - run.recent.size()) % window_ == 0) {
    run.marks.push_back(*std::min_element(run.recent.begin(), run.recent.end()));
    if (run.marks.size() > windows_ + 1) run.marks.erase(run.marks.begin());
    if (run.marks.size() == windows_ + 1) {
      std::size_t least = SIZE_MAX;
      for (std::size_t i = 1; i < run.marks.size(); ++i) {
        least = std::min(least, run.marks[i] > run.marks[i - 1] ? run.marks[i] - run.marks[i - 1] : std::size_t{0});
      }
      largest_trend_ = std::max(largest_trend_, least);
      trend = least >= step_;
    }
  }
  // The climb: the lowest of the stretch's last three own samples, whatever page, above its lowest such level.
  recent_[own_ % recent_.size()] = bytes;
  bool climbed = false;
  std::size_t level = 0;
  if (++own_ >= recent_.size()) {
    level = *std::min_element(recent_.begin(), recent_.end());
    base_ = std::min(base_, level);
    largest_ = std::max(largest_, level - base_);
    climbed = level - base_ >= min_growth_;
  }
  if (reported_ || (!climbed && !trend)) return false;
  reported_ = true;
  found_by_trend_ = !climbed;
  found_stretch_ = stretch_;
  found_base_ = found_by_trend_ ? run.marks.front() : base_;
  found_level_ = found_by_trend_ ? run.marks.back() : level;
  return true;
}

}  // namespace kv::soak
