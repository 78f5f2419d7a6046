// The soak's rules for what must not happen in a long run, kept apart from the game so their thresholds can be
// tested: a state that lasts past its bound, a pool that stays full, memory that keeps growing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/log.h"

namespace kv::soak {

/// Whether a line of the game's log at `level` reports a fault: every error line (something the game could not
/// do) and every warning (something wrong it carried on past). The soak provokes none of them on purpose: its
/// faults show in the game's state, not in its log.
bool log_level_is_finding(runtime::LogLevel level);

/// The game's log as the soak reads it: the pieces its sink receives, gathered into whole lines with their levels.
/// A line written in several pieces takes the most severe level among them.
class LogLines {
 public:
  struct Line {
    runtime::LogLevel level;
    std::string text;  // without its newline
  };
  /// One piece of logged text at `level`.
  void take(runtime::LogLevel level, std::string_view piece);
  /// The lines ended since the last call, oldest first; a line not ended yet waits for its newline.
  std::vector<Line> finished();

 private:
  std::string open_;  // the line being written
  runtime::LogLevel open_level_ = runtime::LogLevel::kInfo;
  std::vector<Line> lines_;
};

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

/// Progress while input flows: the watched state (map, program, menu page, battle state, the controlled leader and
/// where it stands) must change within `bound` vblanks during which the pad pressed something in the last
/// `input_window` vblanks. Key 0 is a state outside the watch (one that has a watch of its own): it starts again.
class ProgressWatch {
 public:
  ProgressWatch(std::uint64_t bound, std::uint64_t input_window) : bound_(bound), input_window_(input_window) {}
  /// One vblank in state `key` with the pad's mask `pressed`. True on the one vblank at which the same key has
  /// lasted `bound` vblanks of flowing input.
  bool step(std::uint64_t key, std::uint16_t pressed);
  /// Vblanks of flowing input the current key has lasted.
  [[nodiscard]] std::uint64_t frames() const { return frames_; }

 private:
  std::uint64_t bound_;
  std::uint64_t input_window_;
  std::uint64_t key_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t since_press_ = UINT64_MAX;
};

/// A leader who cannot walk: counts the vblanks of free play with a direction pressed while the leader stays on
/// one spot of one map. Only a move or another map starts the count again: menus, script waits and other programs
/// in between neither count nor start it again, so a leader who can still talk and open menus is found too.
class WalkWatch {
 public:
  explicit WalkWatch(std::uint64_t bound) : bound_(bound) {}
  /// One vblank. `free` whether the leader may walk (the field, no menu, no script wait); `place` the leader's map
  /// and spot then; `walking` whether a direction is pressed. True on the one vblank the count reaches the bound.
  bool step(bool free, std::uint64_t place, bool walking);
  /// Vblanks counted on the current spot.
  [[nodiscard]] std::uint64_t frames() const { return frames_; }

 private:
  std::uint64_t bound_;
  std::uint64_t place_ = 0;
  bool placed_ = false;
  std::uint64_t frames_ = 0;
};

/// Whether a fighter's approach that ended (dx, dy, dz) whole units from its target ended beside the target: within
/// twice the reach at which the battle's walk ends next to it, the fighter's keep distance plus both bodies'
/// half-widths at two whole units a step. An approach that ends farther off gave up on the way.
bool approach_ended_beside(std::int64_t dx, std::int64_t dy, std::int64_t dz, int keep_distance, int half_width,
                           int target_half_width);

/// Each side of a fight that can act does act. A side's count runs, in fight ticks (which stand still while the
/// battle is paused), from its last act: a fighter of the side starting an action, or a blow of the side landing.
/// It starts again at each new fight and while the side cannot act (every fighter of it out or held by a status).
/// A side whose count reaches the bound is found; so is a side that never acted in a whole fight of `quiet_bound`
/// ticks or more (a fight the other side wins or flees quickly), and a side whose fighters ended `drop_bound`
/// approaches in a row without acting (walked up to a target and started nothing). Each side is found once a fight.
class LivenessWatch {
 public:
  enum SideIndex { kParty = 0, kEnemies = 1 };
  struct Side {
    bool can_act = false;
    bool acted = false;
    int dropped = 0;  // approaches of the side's fighters that ended beside their target at this look, actionless
  };
  LivenessWatch(std::uint64_t bound, std::uint64_t quiet_bound, int drop_bound)
      : bound_(bound), quiet_bound_(quiet_bound), drop_bound_(drop_bound) {}
  /// One look at fight `fight` (0: no fight under way, which ends the fight before) at its fight tick `ticks`. The
  /// sides found at this look: bit 0 the party, bit 1 the enemies. When `ended()` then says so, they were found at
  /// the end of the fight before, by the whole-fight rule.
  unsigned step(std::uint64_t fight, std::uint64_t ticks, Side party, Side enemies);
  /// Whether the last step's findings were made at the end of a fight, or by the approaches dropped in a row.
  [[nodiscard]] bool ended() const { return ended_; }
  [[nodiscard]] bool by_drops(int side) const { return by_drops_[static_cast<std::size_t>(side & 1)]; }
  /// Approaches the side has dropped in a row in the fight under way; the most of the run.
  [[nodiscard]] int drops(int side) const { return drops_[static_cast<std::size_t>(side & 1)]; }
  [[nodiscard]] int most_drops() const { return most_drops_; }
  /// Fight ticks since the side last acted (or since it could), in the fight under way; at a fight's end, the
  /// length of the fight that ended.
  [[nodiscard]] std::uint64_t idle(int side) const;
  /// The longest count of the run so far, of either side, and the side.
  [[nodiscard]] std::uint64_t longest() const { return longest_; }
  [[nodiscard]] int longest_side() const { return longest_side_; }
  /// The longest whole fight of the run in which a side that could act never did.
  [[nodiscard]] std::uint64_t longest_quiet_fight() const { return longest_quiet_; }
  [[nodiscard]] std::uint64_t bound() const { return bound_; }

 private:
  unsigned end_fight();

  std::uint64_t bound_;
  std::uint64_t quiet_bound_;
  int drop_bound_;
  std::uint64_t fight_ = 0;
  std::uint64_t ticks_ = 0;
  std::uint64_t first_ticks_ = 0;         // the fight's first look
  std::array<std::uint64_t, 2> since_{};  // the fight tick each side's count runs from
  std::array<bool, 2> found_{};
  std::array<bool, 2> acted_{};      // the side acted in the fight
  std::array<bool, 2> could_act_{};  // the side could act at some look of the fight
  std::array<int, 2> drops_{};       // approaches dropped in a row since the side last acted
  std::array<bool, 2> by_drops_{};   // the side's finding at the last step came from its drops
  int most_drops_ = 0;
  bool ended_ = false;
  std::uint64_t ended_length_ = 0;
  std::uint64_t longest_ = 0;
  int longest_side_ = kParty;
  std::uint64_t longest_quiet_ = 0;
};

/// Memory in use, sampled through the run, judged state by state (the same program, map, menu or battle uses about
/// the same memory each time): a state's base is its lowest sample once it has settled, taken from samples older
/// than `window` vblanks; its recent level is its lowest sample of the last `window` vblanks, when it was sampled
/// through most of them. A state may rise once by `min_growth` or more and stay there (the title's menu over its
/// opening, a map whose second visit keeps more of its scenes): that first rise becomes the state's new base.
/// Memory keeps growing when the recent level then stands `min_growth` bytes or more above that base too: a steady
/// leak and a leak in steps lift every later low point again and again, while loads come and go.
class MemoryWatch {
 public:
  MemoryWatch(std::uint64_t window, std::size_t min_growth, std::uint64_t settle)
      : window_(window), min_growth_(min_growth), settle_(settle) {}
  /// One sample at `frame` in state `key`. True once, on the sample at which the rule first holds.
  bool sample(std::uint64_t frame, std::uint64_t key, std::size_t bytes);
  [[nodiscard]] std::size_t peak() const { return peak_; }
  /// The most a state's recent level has stood above its base, and that state.
  [[nodiscard]] std::size_t largest_growth() const { return largest_growth_; }
  [[nodiscard]] std::uint64_t largest_growth_key() const { return largest_key_; }
  /// The base and recent level of the state that tripped the rule (or of the largest growth).
  [[nodiscard]] std::size_t found_base() const { return found_base_; }
  [[nodiscard]] std::size_t found_level() const { return found_level_; }

 private:
  struct Sample {
    std::uint64_t frame;
    std::size_t bytes;
  };
  struct State {
    std::size_t base = SIZE_MAX;
    bool rose = false;           // the state's one rise has been taken as its new base
    std::vector<Sample> recent;  // settled samples of the last window, oldest first
  };

  std::uint64_t window_;
  std::size_t min_growth_;
  std::uint64_t settle_;
  std::map<std::uint64_t, State> states_;
  std::uint64_t key_ = 0;
  std::uint64_t entered_ = 0;
  bool started_ = false;
  std::size_t peak_ = 0;
  std::size_t largest_growth_ = 0;
  std::uint64_t largest_key_ = 0;
  std::size_t found_base_ = 0;
  std::size_t found_level_ = 0;
  bool reported_ = false;
};

/// Memory that climbs through one stretch of play, found as soon as the stretch is long enough, whatever the seed
/// did before: a stretch is one program on one map or in one battle, with the menus opened over it. After its first
/// `settle` samples, which load what it needs, its own samples (none while a menu stands over it) are one series,
/// menus or not in between; its level is the lowest of its last three own samples. Two rules judge the level:
/// - the climb: it must not stand `min_growth` above the lowest level the stretch had;
/// - the trend: it must not rise by `step` or more in each of `windows` windows of `window` own samples in a row.
/// A leak, steady or in steps, lifts every window whatever the seed does meanwhile, while play without one comes
/// back to where it was once menus close and scripts end, and a load that stays lifts one window only.
class ClimbWatch {
 public:
  ClimbWatch(std::size_t min_growth, std::size_t settle, std::size_t window, std::size_t windows, std::size_t step)
      : min_growth_(min_growth), settle_(settle), window_(window), windows_(windows), step_(step) {}
  /// One sample in stretch `stretch`; `own` false while a menu stands over it; `page` what the stretch shows (its
  /// menu and page, say). The climb rule judges the stretch whatever its page. For the trend, each page of the
  /// stretch keeps a run of windows of its own, counted in its own samples: a page opened over another loads and
  /// holds its own data for as long as it stands and gives it back when it closes. So the field's windows pause
  /// while a menu stands over it and go on when it closes, and a leak that runs through both lifts the field's
  /// windows all the same. A new stretch starts every run again. True once, on the sample at which either rule
  /// first holds.
  bool sample(std::uint64_t stretch, bool own, std::size_t bytes, std::uint64_t page = 0);
  /// The stretch that was found, its level before (its lowest, or the level `windows` windows back for the trend)
  /// and its level then; which rule found it.
  [[nodiscard]] std::uint64_t found_stretch() const { return found_stretch_; }
  [[nodiscard]] std::size_t found_base() const { return found_base_; }
  [[nodiscard]] std::size_t found_level() const { return found_level_; }
  [[nodiscard]] bool found_by_trend() const { return found_by_trend_; }
  /// The most any stretch climbed so far, and the most that every one of `windows` windows in a row rose (the
  /// least rise among them).
  [[nodiscard]] std::size_t largest() const { return largest_; }
  [[nodiscard]] std::size_t largest_trend() const { return largest_trend_; }

 private:
  std::size_t min_growth_;
  std::size_t settle_;
  std::size_t window_;
  std::size_t windows_;
  std::size_t step_;
  // One page's run of windows: its own samples, the last three of them and the level at its last window marks,
  // oldest first.
  struct PageRun {
    std::size_t own = 0;
    std::array<std::size_t, 3> recent{};
    std::vector<std::size_t> marks;
  };
  bool started_ = false;
  std::uint64_t stretch_ = 0;
  std::size_t samples_ = 0;  // the stretch's samples so far
  std::size_t own_ = 0;      // its own samples after the settle
  std::array<std::size_t, 3> recent_{};
  std::size_t base_ = SIZE_MAX;
  std::map<std::uint64_t, PageRun> runs_;  // the stretch's pages
  std::size_t largest_ = 0;
  std::size_t largest_trend_ = 0;
  bool reported_ = false;
  bool found_by_trend_ = false;
  std::uint64_t found_stretch_ = 0;
  std::size_t found_base_ = 0;
  std::size_t found_level_ = 0;
};

}  // namespace kv::soak
