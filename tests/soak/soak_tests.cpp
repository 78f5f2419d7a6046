// Tests of the soak's random pad and of its rules for hangs, full pools and growing memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/soak/soak_pad.h"
#include "tests/soak/soak_watch.h"

namespace kv::soak {
namespace {

// The generator is SplitMix64: from state 0 its first outputs are the published reference values, so a seed
// replays the same pad on every machine.
TEST(SoakRandom, FollowsTheSplitMix64Sequence) {
  SoakRandom random(0);
  EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFu);
  EXPECT_EQ(random.next(), 0x6E789E6AA1B965F4u);
  EXPECT_EQ(random.next(), 0x06C45D188009454Fu);
}

// A press is held, then the pad stays still for a gap, then the next press comes: holds of directions last 6-45
// vblanks, taps of other buttons 2-4, gaps 1-6; over a long run the shares follow the weights.
TEST(RandomPad, PressesAndGapsFollowTheirLengthsAndWeights) {
  RandomPad pad(7);
  std::vector<std::pair<std::uint16_t, int>> runs;  // each run of one mask and its length
  for (int i = 0; i < 200000; ++i) {
    const std::uint16_t mask = pad.next();
    if (!runs.empty() && runs.back().first == mask) {
      ++runs.back().second;
    } else {
      runs.emplace_back(mask, 1);
    }
  }
  runs.pop_back();  // the last run may be cut
  int directions = 0, confirms = 0, cancels = 0, starts = 0, selects = 0, presses = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto [mask, length] = runs[i];
    if (mask == 0) {
      EXPECT_GE(length, kGapMin);
      // Two gaps never follow each other, so a gap is never longer than its own range.
      EXPECT_LE(length, kGapMax);
      continue;
    }
    ++presses;
    // Two presses of the same mask with no gap between them are impossible: a press always ends in a gap.
    if (i + 1 < runs.size()) EXPECT_EQ(runs[i + 1].first, 0);
    if ((mask & pad::kDirections) != 0) {
      EXPECT_EQ(mask & ~pad::kDirections, 0);
      EXPECT_GE(length, kHoldMin);
      EXPECT_LE(length, kHoldMax);
      ++directions;
      continue;
    }
    EXPECT_GE(length, kTapMin);
    EXPECT_LE(length, kTapMax);
    confirms += mask == pad::kCross ? 1 : 0;
    cancels += mask == pad::kCircle ? 1 : 0;
    starts += mask == pad::kStart ? 1 : 0;
    selects += mask == pad::kSelect ? 1 : 0;
  }
  ASSERT_GT(presses, 5000);
  // Shares within two points of the weights (48, 30, 10, 3, 2 in 100).
  const auto share = [presses](int n) { return 100.0 * n / presses; };
  EXPECT_NEAR(share(directions), 48, 2);
  EXPECT_NEAR(share(confirms), 30, 2);
  EXPECT_NEAR(share(cancels), 10, 2);
  EXPECT_NEAR(share(starts), 3, 2);
  EXPECT_NEAR(share(selects), 2, 2);
}

// The roles follow the game's assignment: with confirm on triangle and cancel on square (the player changed them),
// the pad presses triangle about as often as it pressed cross before, and never cross.
TEST(RandomPad, ConfirmAndCancelFollowTheButtonAssignment) {
  RandomPad pad(9);
  pad.assign({pad::kTriangle, pad::kSquare, pad::kCross, pad::kCircle, pad::kL1, pad::kR1, pad::kL2, pad::kR2});
  int triangles = 0, squares = 0, crosses = 0, presses = 0;
  std::uint16_t last = 0;
  for (int i = 0; i < 100000; ++i) {
    const std::uint16_t mask = pad.next();
    if (mask != 0 && mask != last) {
      ++presses;
      triangles += mask == pad::kTriangle ? 1 : 0;
      squares += mask == pad::kSquare ? 1 : 0;
      crosses += mask == pad::kCross ? 1 : 0;
    }
    last = mask;
  }
  ASSERT_GT(presses, 3000);
  // Confirm 30, cancel 10, the menu role (now cross) 2 in 100.
  EXPECT_NEAR(100.0 * triangles / presses, 30, 2);
  EXPECT_NEAR(100.0 * squares / presses, 10, 2);
  EXPECT_NEAR(100.0 * crosses / presses, 2, 1);
}

TEST(RandomPad, TheSameSeedGivesTheSameMasksAndAnotherSeedOthers) {
  RandomPad a(42), b(42), c(43);
  int differ = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::uint16_t mask = a.next();
    EXPECT_EQ(mask, b.next()) << i;
    differ += mask != c.next() ? 1 : 0;
  }
  EXPECT_GT(differ, 1000);
}

// A state counts while its key stays the same; a new key or no state starts again; the bound is reported on the
// one frame it is reached.
TEST(StuckWatch, ReportsOnceWhenOneStateLastsItsBound) {
  struct Step {
    std::int64_t key;
    bool reported;
    std::uint64_t frames;
  };
  StuckWatch watch(3);
  const std::vector<Step> steps = {
      {0, false, 0}, {5, false, 1}, {5, false, 2}, {7, false, 1},  // a new key starts again
      {7, false, 2}, {0, false, 0}, {7, false, 1}, {7, false, 2},  // no state starts again
      {7, true, 3},  {7, false, 4}, {7, false, 5},                 // reported once
      {9, false, 1}, {9, false, 2}, {9, true, 3},                  // the next stretch is reported too
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(watch.step(steps[i].key), steps[i].reported) << i;
    EXPECT_EQ(watch.frames(), steps[i].frames) << i;
  }
}

// Bound 3, attempt 2: the attempt starts on the frame the bound is reached; a state left during it counts as an
// escape; one still there when the attempt ends is a hang, reported once; a state left before the bound is neither.
TEST(EscapeWatch, AttemptsAnEscapeAtTheBoundAndReportsAStateThatOutlastsIt) {
  using S = EscapeWatch::Step;
  struct Step {
    std::int64_t key;
    S result;
    bool escaping;
  };
  EscapeWatch watch(3, 2);
  const std::vector<Step> steps = {
      {4, S::kNone, false},    {4, S::kNone, false},    {0, S::kNone, false},  // left before the bound
      {4, S::kNone, false},    {4, S::kNone, false},    {4, S::kAttempt, true},
      {4, S::kNone, true},     {5, S::kLeft, false},                           // changed during the attempt
      {5, S::kNone, false},    {5, S::kAttempt, true},  {5, S::kNone, true},
      {5, S::kHang, false},    {5, S::kNone, false},    {0, S::kNone, false},  // a hang, reported once
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(watch.step(steps[i].key), steps[i].result) << i;
    EXPECT_EQ(watch.escaping(), steps[i].escaping) << i;
  }
  EXPECT_EQ(watch.escapes(), 1);
}

// The high-water mark keeps the most slots seen; a stretch at capacity is reported once when it reaches the bound;
// a frame below capacity or without the pool ends the stretch.
TEST(PoolWatch, KeepsTheHighWaterMarkAndFlagsAPoolHeldFull) {
  PoolWatch watch("pool", 4, 3);
  EXPECT_FALSE(watch.step(2));
  EXPECT_FALSE(watch.step(4));
  EXPECT_FALSE(watch.step(4));
  EXPECT_FALSE(watch.step(3));  // two frames full, then a slot free
  EXPECT_EQ(watch.high_water(), 4);
  EXPECT_FALSE(watch.step(4));
  EXPECT_FALSE(watch.step(4));
  watch.absent();  // the battle ended
  EXPECT_FALSE(watch.step(4));
  EXPECT_FALSE(watch.step(4));
  EXPECT_TRUE(watch.step(4));  // three frames in a row
  EXPECT_FALSE(watch.step(4));
  EXPECT_EQ(watch.longest_full(), 4u);
  EXPECT_EQ(watch.frames_full(), 8u);
  EXPECT_FALSE(watch.step(1));
  EXPECT_EQ(watch.high_water(), 4);
}

// Windows of 10 frames, one sample a frame; each window's floor is its lowest sample. Growth is flagged when the
// last two floors each rose and the newest stands 100 bytes or more above the floor of window 1 (window 0 warms
// up), on the sample that closes that window, and only once.
TEST(MemoryWatch, FlagsFloorsThatKeepRisingOnlyPastTheGrowth) {
  struct Case {
    const char* name;
    std::vector<std::size_t> window_floors;  // each window: floor + 500 on its other frames
    int flagged_window;                      // the window whose closing sample flags; -1 none
  };
  const std::vector<Case> cases = {
      {"rising past the growth", {5000, 1000, 1050, 1100}, 3},
      {"rising too little", {5000, 1000, 1040, 1080, 1090}, -1},
      {"a fall breaks the rise", {5000, 1000, 1200, 1100, 1150}, -1},
      {"flat", {1000, 1000, 1000, 1000, 1000, 1000}, -1},
      {"the warm-up window is not the base", {100, 1000, 1020, 1040}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryWatch watch(10, 100, 2);
    int flagged = -1;
    int flags = 0;
    const int windows = static_cast<int>(c.window_floors.size());
    // One more window than listed, so that the last listed window closes.
    for (int w = 0; w <= windows; ++w) {
      const std::size_t floor = w < windows ? c.window_floors[static_cast<std::size_t>(w)] : 99999;
      for (int f = 0; f < 10; ++f) {
        const std::uint64_t frame = static_cast<std::uint64_t>(w) * 10 + static_cast<std::uint64_t>(f);
        if (watch.sample(frame, f == 4 ? floor : floor + 500)) {
          ++flags;
          flagged = w - 1;  // the sample opening window w closes window w - 1
        }
      }
    }
    EXPECT_EQ(flagged, c.flagged_window);
    EXPECT_LE(flags, 1);
  }
}

}  // namespace
}  // namespace kv::soak
