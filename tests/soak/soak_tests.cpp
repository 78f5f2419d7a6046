// Tests of the soak's random pad and of its rules for hangs, full pools, a leader who cannot walk, growing memory
// and the log lines that report a fault.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/base/log.h"
#include "tests/soak/soak_pad.h"
#include "tests/soak/soak_route.h"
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

// Bound 100 fight ticks, whole-fight bound 50. Each side's count runs from its last act; a side that cannot act
// (all out or held) starts it again; a paused stretch (the same tick seen again) adds nothing; a side is found once a
// fight; a new fight starts every count again. At a fight's end a side that could act and never did is found when
// the fight lasted the whole-fight bound, unless the count found it already.
TEST(LivenessWatch, FindsASideThatCanActButDoesNotWithinTheBoundOrInAWholeFight) {
  using Side = LivenessWatch::Side;
  const Side acts{true, true};
  const Side idle{true, false};
  const Side held{false, false};
  const Side none{};
  struct Look {
    std::uint64_t fight, ticks;
    Side party, enemies;
    unsigned found;
    bool ended;
    std::uint64_t party_idle, enemies_idle;
  };
  const std::vector<Look> looks = {
      {1, 0, idle, idle, 0, false, 0, 0},
      {1, 60, acts, idle, 0, false, 0, 60},     // the party acts at 60
      {1, 99, idle, idle, 0, false, 39, 99},    // the enemies one tick short of the bound
      {1, 99, idle, idle, 0, false, 39, 99},    // paused: the tick stands still
      {1, 100, idle, held, 0, false, 40, 0},    // every enemy held: their count starts again
      {1, 150, idle, idle, 0, false, 90, 50},   //
      {1, 160, idle, idle, 1, false, 100, 60},  // the party found at 100 ticks since its act
      {1, 400, idle, idle, 2, false, 340, 300}, // the enemies found; the party not again
      {1, 500, acts, acts, 0, false, 0, 0},     // acting does not find a side again in this fight
      {0, 0, none, none, 0, false, 0, 0},       // the end: both sides found already
      {2, 0, idle, idle, 0, false, 0, 0},       // a new fight: both counted afresh
      {2, 100, idle, acts, 1, false, 100, 0},   // and found again
      {0, 0, none, none, 0, false, 0, 0},       // the enemies acted, the party was found: nothing at the end
      {3, 20, idle, acts, 0, false, 0, 0},      // a short fight the party never acts in
      {3, 70, idle, idle, 0, false, 50, 50},
      {0, 0, none, none, 1, true, 50, 50},      // found at its end: 50 ticks long
      {4, 0, held, acts, 0, false, 0, 0},       // a fight the party could never act in
      {4, 80, held, idle, 0, false, 0, 80},
      {0, 0, none, none, 0, false, 0, 0},       // is not judged; the enemies acted
      {5, 10, idle, idle, 0, false, 0, 0},      // a fight shorter than the whole-fight bound
      {5, 59, acts, idle, 0, false, 0, 49},
      {0, 0, none, none, 0, false, 0, 0},       // is not judged either
  };
  LivenessWatch watch(100, 50, 0);  // no approach rule
  for (std::size_t i = 0; i < looks.size(); ++i) {
    const Look& l = looks[i];
    EXPECT_EQ(watch.step(l.fight, l.ticks, l.party, l.enemies), l.found) << i;
    EXPECT_EQ(watch.ended(), l.ended) << i;
    EXPECT_EQ(watch.idle(LivenessWatch::kParty), l.party_idle) << i;
    EXPECT_EQ(watch.idle(LivenessWatch::kEnemies), l.enemies_idle) << i;
  }
  EXPECT_EQ(watch.longest(), 340u);
  EXPECT_EQ(watch.longest_side(), LivenessWatch::kParty);
  EXPECT_EQ(watch.longest_quiet_fight(), 100u);  // fight 2, whose party was found by the count
}

// Drop bound 3: approaches ended without an act add up until the side acts; at three in a row the side is found
// (once a fight), and a new fight starts the count again.
TEST(LivenessWatch, FindsASideWhoseApproachesEndWithoutAnActionInARow) {
  using Side = LivenessWatch::Side;
  LivenessWatch watch(1000, 1000, 3);
  EXPECT_EQ(watch.step(1, 0, {true, false, 0}, {true, false, 2}), 0u);
  EXPECT_EQ(watch.drops(LivenessWatch::kEnemies), 2);
  EXPECT_EQ(watch.step(1, 10, {true, false, 0}, {true, true, 0}), 0u);  // an attack starts: the count is 0 again
  EXPECT_EQ(watch.drops(LivenessWatch::kEnemies), 0);
  EXPECT_EQ(watch.step(1, 20, {true, false, 1}, {true, false, 1}), 0u);
  EXPECT_EQ(watch.step(1, 30, {true, false, 0}, {true, false, 2}), 2u);  // the enemies: three in a row
  EXPECT_TRUE(watch.by_drops(LivenessWatch::kEnemies));
  EXPECT_FALSE(watch.ended());
  EXPECT_EQ(watch.step(1, 40, {true, false, 2}, {true, false, 5}), 1u);  // the party's third; the enemies not again
  EXPECT_EQ(watch.most_drops(), 8);
  EXPECT_EQ(watch.step(2, 0, Side{true, false, 2}, Side{true, false, 2}), 0u);  // a new fight counts afresh
  EXPECT_EQ(watch.drops(LivenessWatch::kParty), 2);
}

// An approach counts as ended beside its target within twice the walk's reach (keep distance + 2 x each body's
// half-width): here half-widths 8 and 10, so a reach of 36 and a limit of 72 whole units, or 548 and 1,096 with the
// knights' blade keep distance of 512. One held far off by a body in its way gave up on the way and does not count.
TEST(ApproachEndedBeside, CountsOnlyApproachesThatEndedNearTheirTarget) {
  struct Case {
    const char* name;
    std::int64_t dx, dy, dz;
    int keep;
    bool beside;
  };
  const Case cases[] = {
      {"arrived at the walk's reach and started nothing", 36, 0, 0, 0, true},
      {"arrived at a point a body's depth off the target's z", -36, 0, 40, 0, true},
      {"at twice the reach", 0, 0, -72, 0, true},
      {"one unit past twice the reach", 72, 0, 1, 0, false},
      {"the height counts", 60, 40, 0, 0, false},
      {"held behind an ally across the stage", -94, 0, 536, 0, false},
      {"blades thrown from their keep distance", 530, 0, 40, 512, true},
  };
  for (const Case& c : cases) EXPECT_EQ(approach_ended_beside(c.dx, c.dy, c.dz, c.keep, 8, 10), c.beside) << c.name;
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
      {4, S::kNone, false}, {4, S::kNone, false},   {0, S::kNone, false},  // left before the bound
      {4, S::kNone, false}, {4, S::kNone, false},   {4, S::kAttempt, true},
      {4, S::kNone, true},  {5, S::kLeft, false},  // changed during the attempt
      {5, S::kNone, false}, {5, S::kAttempt, true}, {5, S::kNone, true},
      {5, S::kHang, false}, {5, S::kNone, false},   {0, S::kNone, false},  // a hang, reported once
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

// Bound 3 vblanks of flowing input, input window 2: a vblank counts while the pad pressed something within the
// last 2; a new key or key 0 (a state with its own watch) starts again; the bound is reported once.
TEST(ProgressWatch, ReportsAStateUnchangedForItsBoundOfFlowingInput) {
  struct Step {
    std::uint64_t key;
    std::uint16_t pressed;
    bool reported;
    std::uint64_t frames;
  };
  ProgressWatch watch(3, 2);
  const std::vector<Step> steps = {
      {5, 0, false, 0}, {5, 1, false, 1}, {5, 0, false, 2},  // no press yet, then a press that flows on
      {5, 0, false, 2}, {5, 0, false, 2},                    // input stopped: the frames do not count
      {7, 1, false, 1}, {0, 1, false, 0}, {7, 1, false, 1},  // a new key, then a state with its own watch
      {7, 1, false, 2}, {7, 1, true, 3},  {7, 1, false, 4},  // reported once
      {8, 1, false, 1}, {8, 1, false, 2}, {8, 0, true, 3},   // the next state is reported too
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(watch.step(steps[i].key, steps[i].pressed), steps[i].reported) << i;
    EXPECT_EQ(watch.frames(), steps[i].frames) << i;
  }
}

// Window 100 vblanks, growth 1000 bytes, settle 20: one sample every 10 vblanks. A state's base is its lowest
// settled sample older than the window; its level the lowest of the last window. A state's first rise past the
// growth becomes its base; a second one is flagged, once. A steady leak and a leak in steps are flagged; memory
// that swings between two states, a state's first vblanks of loading, a rise below the growth and one rise that
// stays are not. The steady leak: the base is the sample at 20 (50200), the level at F the sample at F - 90, so
// 10 (F - 90) - 200 >= 1000 first at 210, where the base becomes 51200, and 10 (F - 90) + 50000 - 51200 >= 1000
// first at 310; the steps: the level at F has had (F - 90) / 150 steps, three of them first at 540 (base 51200),
// six first at 990.
TEST(MemoryWatch, FlagsAStatesLowPointRisingPastTheGrowth) {
  struct Case {
    const char* name;
    std::uint64_t (*key)(std::uint64_t frame);
    std::size_t (*bytes)(std::uint64_t frame);
    std::int64_t flagged_at;  // -1: never
  };
  const auto one = [](std::uint64_t) -> std::uint64_t { return 1; };
  const std::vector<Case> cases = {
      {"steady leak of 10 bytes a vblank", one, [](std::uint64_t f) -> std::size_t { return 50000 + 10 * f; }, 310},
      {"steps of 400 bytes every 150 vblanks", one,
       [](std::uint64_t f) -> std::size_t { return 50000 + 400 * (f / 150); }, 990},
      {"flat with a spike every 50 vblanks", one,
       [](std::uint64_t f) -> std::size_t { return f % 50 == 0 ? 90000 : 50000; }, -1},
      {"two states of different size in turn", [](std::uint64_t f) -> std::uint64_t { return 1 + (f / 200) % 2; },
       [](std::uint64_t f) -> std::size_t { return (f / 200) % 2 == 0 ? 50000 : 80000; }, -1},
      {"loading in a state's first vblanks", [](std::uint64_t f) -> std::uint64_t { return 1 + (f / 200) % 2; },
       [](std::uint64_t f) -> std::size_t { return f % 200 < 20 ? 10000 + f % 200 : 50000; }, -1},
      {"a rise below the growth", one, [](std::uint64_t f) -> std::size_t { return f < 300 ? 50000 : 50900; }, -1},
      {"one rise past the growth that stays", one,
       [](std::uint64_t f) -> std::size_t { return f < 300 ? 50000 : 51900; }, -1},
      {"one rise, then a second", one,
       [](std::uint64_t f) -> std::size_t { return f < 300   ? 50000
                                                   : f < 900 ? 51900
                                                             : 53000; }, 990},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryWatch watch(100, 1000, 20);
    std::int64_t flagged = -1;
    int flags = 0;
    for (std::uint64_t frame = 0; frame <= 2000; frame += 10) {
      if (watch.sample(frame, c.key(frame), c.bytes(frame))) {
        ++flags;
        flagged = static_cast<std::int64_t>(frame);
      }
    }
    EXPECT_EQ(flagged, c.flagged_at);
    EXPECT_LE(flags, 1);
  }
}

constexpr RouteButtons kRouteButtons{pad::kUp, pad::kRight, pad::kDown, pad::kLeft, pad::kCross, pad::kTriangle};

// Doors 1 <-> 2 <-> 3 and 4 -> 1: the next spot is the first door on the shortest chain; no chain, no spot.
TEST(Route, NextDoorTakesTheFirstDoorOfTheShortestChain) {
  const std::vector<RouteDoor> doors{{1, 2, 10, 10}, {2, 1, -10, 0}, {2, 3, 0, -10}, {3, 2, -10, 0}, {4, 1, 5, 5}};
  struct Case {
    int from, to;
    int x, z;  // the door's spot; x 99: none
  };
  const std::vector<Case> cases = {{1, 2, 10, 10}, {1, 3, 10, 10}, {3, 1, -10, 0}, {4, 3, 5, 5},
                                   {2, 2, 99, 0},  {1, 4, 99, 0},  {5, 1, 99, 0}};
  for (const Case& c : cases) {
    const std::optional<RouteDoor> door = next_door(doors, c.from, c.to);
    if (c.x == 99) {
      EXPECT_FALSE(door.has_value()) << c.from << " to " << c.to;
      continue;
    }
    ASSERT_TRUE(door.has_value()) << c.from << " to " << c.to;
    EXPECT_EQ(door->x, c.x) << c.from << " to " << c.to;
    EXPECT_EQ(door->z, c.z) << c.from << " to " << c.to;
  }
}

// Up walks +x, right +z: each axis further than `near` from the target adds its direction.
TEST(Route, SteersEachAxisFurtherThanNear) {
  struct Case {
    int x, z, tx, tz;
    std::uint16_t mask;
  };
  const std::vector<Case> cases = {
      {0, 0, 100, 0, pad::kUp},
      {0, 0, -100, 0, pad::kDown},
      {0, 0, 0, 100, pad::kRight},
      {0, 0, 0, -100, pad::kLeft},
      {0, 0, 100, 100, pad::kUp | pad::kRight},
      {0, 0, 10, -10, 0},  // within 24 both ways
      {0, 0, 25, -25, pad::kUp | pad::kLeft},
  };
  for (const Case& c : cases) EXPECT_EQ(steer(kRouteButtons, c.x, c.z, c.tx, c.tz, 24), c.mask) << c.tx << "," << c.tz;
}

// The pair a stand-still breaker sends into the fight: the standing member and standing enemy nearest each other by
// the larger axis distance; fallen members and enemies out of the fight are passed over.
TEST(Route, NearestFightersAreTheClosestStandingPair) {
  struct Case {
    const char* name;
    std::vector<FighterPlace> members;
    std::vector<FighterPlace> enemies;
    std::optional<std::pair<std::size_t, std::size_t>> pair;
  };
  const std::vector<Case> cases = {
      {"the member 80 away, not the one 120 away",
       {{-189, -142, true}, {194, -151, true}},
       {{274, -151, true}},
       std::pair<std::size_t, std::size_t>{1, 0}},
      {"the larger axis decides: 90 along z is nearer than 100 along x",
       {{0, 0, true}},
       {{100, 0, true}, {50, 90, true}},
       std::pair<std::size_t, std::size_t>{0, 1}},
      {"a fallen member is passed over",
       {{270, -150, false}, {0, 0, true}},
       {{274, -151, true}},
       std::pair<std::size_t, std::size_t>{1, 0}},
      {"an enemy out of the fight is passed over",
       {{0, 0, true}},
       {{10, 10, false}, {300, 0, true}},
       std::pair<std::size_t, std::size_t>{0, 1}},
      {"nobody standing on one side", {{0, 0, true}}, {{10, 10, false}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(nearest_fighters(c.members, c.enemies), c.pair) << c.name;
}

// A router rests, then walks to the goal's map through its door, turns to face the goal's side at the spot and
// taps confirm; a goal reached ends the attempt and the next rest starts.
TEST(Route, WalksThroughADoorThenFacesAndConfirms) {
  Router router({{"shop", 2, 100, 0, true, false, -1, 0}}, {{1, 2, 0, 200}});
  bool reached = false;
  const auto is_reached = [&reached](const std::string&) { return reached; };
  for (std::uint64_t i = 1; i < Router::kRest; ++i) EXPECT_FALSE(router.step(kRouteButtons, {1, 0, 0}, is_reached));
  EXPECT_EQ(router.step(kRouteButtons, {1, 0, 0}, is_reached), std::optional<std::uint16_t>(pad::kRight));
  EXPECT_EQ(router.goal(), "shop");
  EXPECT_EQ(router.step(kRouteButtons, {2, 0, 0}, is_reached), std::optional<std::uint16_t>(pad::kUp));
  // At the spot: two vblanks facing down (-x), then confirm on vblanks 6-8 of each 16.
  std::vector<std::uint16_t> masks;
  for (int i = 0; i < 16; ++i) masks.push_back(router.step(kRouteButtons, {2, 100, 0}, is_reached).value_or(0xFFFF));
  const std::vector<std::uint16_t> expected{pad::kDown,  pad::kDown, 0, 0, 0, 0, pad::kCross, pad::kCross,
                                            pad::kCross, 0,          0, 0, 0, 0, 0,           0};
  EXPECT_EQ(masks, expected);
  reached = true;
  EXPECT_FALSE(router.step(kRouteButtons, {2, 100, 0}, is_reached).has_value());
  EXPECT_EQ(router.goal(), "");
  EXPECT_EQ(router.attempts(), 1);
}

// A menu goal taps the menu button once (vblanks 6-8 at the spot) and ends its attempt there, reached or not: the
// router rests, then tries it again.
TEST(Route, AMenuGoalEndsItsAttemptWithItsTap) {
  Router router({{.place = "camp page 15", .map = -1, .menu = true}}, {});
  const auto never = [](const std::string&) { return false; };
  for (std::uint64_t i = 1; i < Router::kRest; ++i) EXPECT_FALSE(router.step(kRouteButtons, {1, 0, 0}, never));
  std::vector<std::uint16_t> masks;
  for (int i = 0; i < 10; ++i) masks.push_back(router.step(kRouteButtons, {1, 0, 0}, never).value_or(0xFFFF));
  const std::vector<std::uint16_t> expected{0, 0, 0, 0, 0, 0, pad::kTriangle, pad::kTriangle, pad::kTriangle, 0xFFFF};
  EXPECT_EQ(masks, expected);
  EXPECT_EQ(router.goal(), "");
  EXPECT_EQ(router.attempts(), 1);
  for (std::uint64_t i = 1; i < Router::kRest; ++i) EXPECT_FALSE(router.step(kRouteButtons, {1, 0, 0}, never));
  EXPECT_TRUE(router.step(kRouteButtons, {1, 0, 0}, never).has_value());
  EXPECT_EQ(router.attempts(), 2);
}

// A goal with an `after` place waits for it: the router rests on while only the goal is missing, and walks to it
// at the first step after that place is reached.
TEST(Route, TriesAGoalOnlyOnceItsAfterPlaceIsReached) {
  Router router({{.place = "a load", .map = 1, .x = 100, .z = 0, .after = "a save"}}, {});
  std::set<std::string> reached;
  const auto is_reached = [&reached](const std::string& place) { return reached.count(place) != 0; };
  for (std::uint64_t i = 1; i < 2 * Router::kRest; ++i) EXPECT_FALSE(router.step(kRouteButtons, {1, 0, 0}, is_reached));
  EXPECT_EQ(router.goal(), "");
  EXPECT_EQ(router.attempts(), 0);
  reached.insert("a save");
  EXPECT_EQ(router.step(kRouteButtons, {1, 0, 0}, is_reached), std::optional<std::uint16_t>(pad::kUp));
  EXPECT_EQ(router.goal(), "a load");
}

// Bound 3: only vblanks of free play with a direction pressed count, on one spot of one map; vblanks outside free
// play (a menu, a script wait) neither count nor start the count again; a new spot does. Reported once.
TEST(WalkWatch, CountsDirectionPressesOnOneSpotWhateverComesBetween) {
  struct Step {
    bool free;
    std::uint64_t place;
    bool walking;
    std::uint64_t frames;  // the count after the step
    bool reported;
  };
  const std::vector<Step> steps = {
      {true, 7, true, 1, false},  {false, 0, true, 1, false},  // a menu opens: not counted, not started again
      {true, 7, false, 1, false},                              // free, no direction pressed
      {true, 7, true, 2, false},  {false, 0, false, 2, false},
      {true, 7, true, 3, true},   {true, 7, true, 4, false},  // reported once
      {true, 8, true, 1, false},                              // the leader moved
      {true, 8, true, 2, false},  {true, 8, true, 3, true},
  };
  WalkWatch watch(3);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    EXPECT_EQ(watch.step(s.free, s.place, s.walking), s.reported) << "step " << i;
    EXPECT_EQ(watch.frames(), s.frames) << "step " << i;
  }
}

// Growth 100, settle 2: the first two samples of a stretch load (a menu's among them); then the stretch's own
// samples, menus skipped, give a level, the lowest of the last three; the climb is the level above the lowest level.
// A steady rise is reported once, when the level stands 100 above 1000; a spike that comes back down is not; a new
// stretch starts from its own lowest.
TEST(ClimbWatch, FindsALevelThatClimbsThroughAStretchAndNotALoadThatComesBack) {
  struct Sample {
    std::uint64_t stretch;
    bool own;
    std::size_t bytes;
    bool reported;
  };
  const std::vector<Sample> samples = {
      {1, true, 1000, false}, {1, false, 5000, false},  // the settle
      {1, true, 1000, false}, {1, false, 9000, false},  // a menu over the stretch: skipped
      {1, true, 1050, false}, {1, true, 1020, false},   // level 1000, the lowest
      {1, true, 1100, false},                           // level 1020
      {1, true, 1150, false},                           // level 1020
      {1, true, 1200, true},                            // level 1100: 100 above 1000
      {1, true, 1300, false},                           // reported once
  };
  ClimbWatch climb(100, 2, 0, 0, 0);  // the climb rule alone
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    EXPECT_EQ(climb.sample(s.stretch, s.own, s.bytes), s.reported) << "sample " << i;
  }
  EXPECT_EQ(climb.found_stretch(), 1u);
  EXPECT_EQ(climb.found_base(), 1000u);
  EXPECT_EQ(climb.found_level(), 1100u);

  ClimbWatch spikes(100, 2, 0, 0, 0);
  // Settle, three samples at 2000 (level 2000), then loads that come and go: the level never leaves 2000. Then a
  // stretch that starts higher (a larger map) is judged from its own lowest.
  const std::vector<std::pair<std::uint64_t, std::size_t>> quiet = {
      {1, 9000}, {1, 9000}, {1, 2000}, {1, 2000}, {1, 2000}, {1, 2600}, {1, 2000}, {1, 2700}, {1, 2000},
      {1, 2000}, {2, 9000}, {2, 9000}, {2, 3000}, {2, 3000}, {2, 3000}, {2, 3050}, {2, 3090}, {2, 3060}};
  for (const auto& [stretch, bytes] : quiet) EXPECT_FALSE(spikes.sample(stretch, true, bytes)) << bytes;
  // Stretch 2's last level is 3050 (of 3050, 3090, 3060), 50 above its own lowest, 3000 (1050 above stretch 1's).
  EXPECT_EQ(spikes.largest(), 50u);
}

// The trend rule (climb bound far away): windows of 2 own samples, 3 in a row, each rising 10 or more. Marks are
// taken at the first level and every 2 own samples after it; a load that stays lifts one window, a leak every one.
TEST(ClimbWatch, FindsALevelThatRisesInEveryWindowOfARunAndNotALoadThatStays) {
  // A load that stays: 100, then 200 from the third mark on. The rises between marks: 0, 100, 0, 0, ...
  ClimbWatch load(1u << 30, 0, 2, 3, 10);
  const std::vector<std::size_t> loaded = {100, 100, 100, 100, 100, 200, 200, 200, 200, 200, 200, 200, 200, 200};
  for (const std::size_t bytes : loaded) EXPECT_FALSE(load.sample(1, true, bytes)) << bytes;
  EXPECT_EQ(load.largest_trend(), 0u);

  // A leak of 6 a sample: the level (lowest of three) rises 12 every two samples. The first level stands at the
  // third sample (1000), the marks at samples 3, 5, 7 and 9 (levels 1000, 1012, 1024, 1036): three windows of 12.
  ClimbWatch leak(1u << 30, 0, 2, 3, 10);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(leak.sample(1, true, 1000 + 6 * static_cast<std::size_t>(i))) << i;
  EXPECT_TRUE(leak.sample(1, true, 1048));
  EXPECT_TRUE(leak.found_by_trend());
  EXPECT_EQ(leak.found_base(), 1000u);
  EXPECT_EQ(leak.found_level(), 1036u);
  EXPECT_EQ(leak.largest_trend(), 12u);

  // A menu's samples are skipped, and a new stretch has marks of its own: the same leak split by a stretch
  // change after its second mark is not found.
  ClimbWatch split(1u << 30, 0, 2, 3, 10);
  const std::vector<std::pair<std::uint64_t, std::size_t>> samples = {
      {1, 1000}, {1, 1006}, {1, 1012}, {1, 1018}, {1, 1024}, {2, 1030}, {2, 1036}, {2, 1042}, {2, 1048}, {2, 1054}};
  for (const auto& [stretch, bytes] : samples) {
    EXPECT_FALSE(split.sample(stretch, true, bytes)) << bytes;
    EXPECT_FALSE(split.sample(stretch, false, 99999)) << bytes;
  }

  // Pages opened one over another in the same stretch (the camp menu's root, a page, a page over that), each
  // loading 100 that it holds while it stands, lift one window each: with the page given, each page's run of
  // windows stands flat and nothing is found; the same samples read as one page are the trend.
  const std::vector<std::pair<std::uint64_t, std::size_t>> pages = {
      {0, 1000}, {0, 1000}, {0, 1000}, {1, 1100}, {1, 1100}, {2, 1200}, {2, 1200},
      {3, 1300}, {3, 1300}, {3, 1300}, {3, 1300}, {3, 1300}, {3, 1300}};
  ClimbWatch nested(1u << 30, 0, 2, 3, 10);
  ClimbWatch unpaged(1u << 30, 0, 2, 3, 10);
  bool unpaged_found = false;
  for (const auto& [page, bytes] : pages) {
    EXPECT_FALSE(nested.sample(1 << 16, true, bytes, page)) << page;
    unpaged_found = unpaged.sample(1, true, bytes) || unpaged_found;
  }
  EXPECT_TRUE(unpaged_found);

  // A leak of 6 a sample through field play that a menu (holding 500 of its own) interrupts every two samples:
  // the field's windows pause while the menu stands and go on when it closes. The field's own samples are those
  // of t = 0, 1, 4, 5, 8, ...; its marks stand at its 3rd, 5th, 7th and 9th (levels 1000, 1024, 1048, 1072), so
  // its 9th sample, at t = 16, finds three windows of 24.
  ClimbWatch visited(1u << 30, 0, 2, 3, 10);
  for (std::size_t t = 0; t < 16; ++t) {
    const std::uint64_t page = t % 4 < 2 ? 0 : 1;
    EXPECT_FALSE(visited.sample(1 << 16, true, (page == 0 ? 1000 : 1500) + 6 * t, page)) << t;
  }
  EXPECT_TRUE(visited.sample(1 << 16, true, 1000 + 6 * 16, 0));
  EXPECT_TRUE(visited.found_by_trend());
  EXPECT_EQ(visited.found_base(), 1000u);
  EXPECT_EQ(visited.found_level(), 1072u);
  EXPECT_EQ(visited.largest_trend(), 24u);

  // A new stretch starts every run again: the same leak through a map that a battle (another stretch, holding
  // 3000) interrupts every two samples is not found by the trend (a map holds more after some visits than before
  // them, which clean 10-minute runs of eight seeds read as growth when a map's run went on through battles).
  ClimbWatch battles(1u << 30, 0, 2, 3, 10);
  for (std::size_t t = 0; t < 40; ++t) {
    const std::uint64_t stretch = t % 4 < 2 ? 1 : 2;
    EXPECT_FALSE(battles.sample(stretch << 16, true, (stretch == 1 ? 1000 : 3000) + 6 * t)) << t;
  }
}

// What the soak's sink gathers from the game's log, written through the log itself.
LogLines g_lines;
void gather(runtime::LogLevel level, const char* text, std::size_t length) {
  g_lines.take(level, std::string_view(text, length));
}

// The lines of the game's log that report a fault are its error and warning lines, whatever their words; an info
// line is none, even one with an error's words.
TEST(LogLines, CountEachErrorAndWarningLineAndNoInfoLine) {
  using runtime::LogLevel;
  struct Case {
    LogLevel level;
    std::string_view line;
    bool finding;
  };
  const std::vector<Case> cases = {
      {LogLevel::kError, "[loader] read of entry 2699 (0 bytes) failed", true},
      {LogLevel::kInfo, "[loader] disc 2 inserted", false},
      {LogLevel::kWarning, "[port] script VM: message 4 is outside the script's 1 messages", true},
      {LogLevel::kError, "CVram::Valloc Error", true},
      {LogLevel::kError, "[movie] cannot read entry 12", true},
      {LogLevel::kInfo, "[movie] entry 12: 300 frames", false},
      {LogLevel::kError, "[credits] program #5 is not readable; back to the field", true},
      {LogLevel::kError, "ERROR ReduceGetItemData 300 77", true},
      {LogLevel::kError, "[menu] window-art TIM 2 does not fit the 100-byte pack; not uploaded", true},
      {LogLevel::kError, "[battle] no config / inventory handoff; back to the field", true},
      {LogLevel::kError, "[item] entry \"1:2:9999:e0\" dropped: inventory slot out of range", true},
      {LogLevel::kWarning, "KV_KEYS: unknown key 'Hyper'", true},
      {LogLevel::kInfo, "[port] quit prompt: keep playing", false},
      {LogLevel::kInfo, "ERROR [loader] failed: cannot read entry, not uploaded, dropped", false},
      {LogLevel::kInfo, "[mods] 0 script, 0 item, 0 shop, 0 enemy patch(es) from /tmp/mods", false},
      {LogLevel::kInfo, "stopped after 3000 vblanks", false},
  };
  g_lines.finished();
  runtime::log_set_sink(gather);
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) runtime::log_line(c.level, c.line);
  ::testing::internal::GetCapturedStderr();
  runtime::log_set_sink(nullptr);
  const std::vector<LogLines::Line> lines = g_lines.finished();
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[i].text, cases[i].line);
    EXPECT_EQ(log_level_is_finding(lines[i].level), cases[i].finding) << cases[i].line;
  }
}

// A write of several lines gives each its level; a line written in pieces takes its most severe piece's level and
// waits for its newline.
TEST(LogLines, LinesAreCutAtTheirNewlinesAndKeepTheMostSevereLevel) {
  using runtime::LogLevel;
  LogLines lines;
  lines.take(LogLevel::kError, "GraphicsNo<3>\nAnimNo<1>\nPtn<2>\nerror\n");
  lines.take(LogLevel::kInfo, "[battle] shots ");
  lines.take(LogLevel::kWarning, "v12 ");
  lines.take(LogLevel::kInfo, "none\n[cache] frame 4");
  const std::vector<LogLines::Line> first = lines.finished();
  const std::vector<std::pair<LogLevel, std::string>> expected = {{LogLevel::kError, "GraphicsNo<3>"},
                                                                  {LogLevel::kError, "AnimNo<1>"},
                                                                  {LogLevel::kError, "Ptn<2>"},
                                                                  {LogLevel::kError, "error"},
                                                                  {LogLevel::kWarning, "[battle] shots v12 none"}};
  ASSERT_EQ(first.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(first[i].level, expected[i].first) << i;
    EXPECT_EQ(first[i].text, expected[i].second) << i;
  }
  // The open line, begun at the info level after a warning line ended, stays info.
  EXPECT_TRUE(lines.finished().empty());
  lines.take(LogLevel::kInfo, " load\n");
  const std::vector<LogLines::Line> second = lines.finished();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].level, LogLevel::kInfo);
  EXPECT_EQ(second[0].text, "[cache] frame 4 load");
}

}  // namespace
}  // namespace kv::soak
