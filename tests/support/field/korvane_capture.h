// Driving and reading whole-program korvane runs: the "--input" list of button presses, its captured frames, the
// numbers and counts of its trace lines, and the colour a texel shows on screen through the console's dithering.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/zlib_reference.h"

namespace kv::test {

/// The "--input" argument for button presses: each button held for two frames, from frame `first` on, the next
/// `step` frames after it; "wait" skips a step ("30:cross,32:none,50:down,52:none").
std::string KorvanePresses(int first, int step, const std::vector<std::string>& buttons);

/// The "--input" argument for taps at given vblanks: each button pressed at its vblank and let go two vblanks
/// later ({{30, "cross"}, {50, "down"}} gives "30:cross,32:none,50:down,52:none").
std::string KorvaneTaps(const std::vector<std::pair<int, std::string>>& presses);

/// How often `what` stands in `text` (occurrences that do not overlap).
int CountOf(const std::string& text, const std::string& what);

/// The frame captured at vblank `vblank` in `dir` (--capture), or nothing when it is missing or not a PNG.
std::optional<DecodedPng> ReadCapture(const std::filesystem::path& dir, std::uint64_t vblank);

/// The decimal numbers of a text in order, whatever separates them ("a,b,c", "x=1 y=-2").
std::vector<long> TraceNumbers(const std::string& text);

/// The vblank and position of one "[leader] " trace line (KV_TRACE_LEADER).
struct LeaderSample {
  long vblank = 0;
  long x = 0;
  long y = 0;
  long z = 0;
};

/// The leader's positions from a run's "[leader] " trace lines, in order, taken only while the pad controls
/// actor slot 0 (" control 0 "); a line without its six numbers (vblank, map, state, x, y, z) is left out.
std::vector<LeaderSample> ReadLeaderTrack(const std::string& output);

/// A 15-bit texel drawn through a quad at grey 128 as it lands at screen pixel (x, y) with dithering on: the
/// console's 4 x 4 ordered dither adds -4 to +3 to each 8-bit channel before it is cut to five bits.
std::uint16_t DitheredTexel(std::uint16_t colour, int x, int y);

}  // namespace kv::test
