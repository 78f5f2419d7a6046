// The soak's seeded random pad: one button mask a vblank, holding directions for a while and tapping the other
// buttons, weighted to directions and confirm with cancel, the menu button, start and select now and then. The
// same seed gives the same masks on every machine (its own generator, integer arithmetic only).
#pragma once

#include <array>
#include <cstdint>

#include "runtime/host/controller.h"

namespace kv::soak {

/// Console pad bits the pad presses: the controller layer's own, with the four directions together.
namespace pad {
using namespace game::pad_button;
inline constexpr std::uint16_t kDirections = kUp | kRight | kDown | kLeft;
}  // namespace pad

/// The game's button assignment (the game header's eight masks, which the player may change): confirm, cancel,
/// the menu button, then square's place and the four shoulder buttons'. A new game's: cross, circle, triangle,
/// square, L1, R1, L2, R2.
using ButtonAssignment = std::array<std::uint16_t, 8>;
inline constexpr ButtonAssignment kNewGameButtons{pad::kCross, pad::kCircle, pad::kTriangle, pad::kSquare,
                                                  pad::kL1,    pad::kR1,     pad::kL2,       pad::kR2};

/// What the pad chooses when a press ends, out of kPressWeightTotal: confirm, cancel, menu, square and the
/// shoulders are the buttons the assignment gives those roles.
struct PressWeights {
  int direction = 48;
  int confirm = 30;
  int cancel = 10;
  int menu = 2;
  int square = 3;
  int start = 3;
  int select = 2;
  int shoulder = 2;
};
inline constexpr int kPressWeightTotal = 100;
/// In a battle the menu button opens the command ring (spells, items, tactics), and the shoulders pass control
/// to another member (L2 in a new game) and toggle the controlled member's own judgement (R2), as a player does
/// when the member in hand cannot reach the enemy or another stands idle: both are pressed more often there.
inline constexpr PressWeights kBattleWeights{34, 30, 10, 10, 3, 3, 2, 8};
constexpr int WeightSum(const PressWeights& w) {
  return w.direction + w.confirm + w.cancel + w.menu + w.square + w.start + w.select + w.shoulder;
}
static_assert(WeightSum(PressWeights{}) == kPressWeightTotal && WeightSum(kBattleWeights) == kPressWeightTotal);

/// Frames a direction is held, a button is tapped, and the pad stays still between two presses (inclusive).
inline constexpr int kHoldMin = 6;
inline constexpr int kHoldMax = 45;
inline constexpr int kTapMin = 2;
inline constexpr int kTapMax = 4;
inline constexpr int kGapMin = 1;
inline constexpr int kGapMax = 6;

/// The generator: SplitMix64 over a 64-bit state.
class SoakRandom {
 public:
  explicit SoakRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  /// A value in [low, high] (high >= low).
  int between(int low, int high);

 private:
  std::uint64_t state_;
};

class RandomPad {
 public:
  explicit RandomPad(std::uint64_t seed, PressWeights weights = {});
  /// The mask of the next vblank: a press, then a still gap, then the next press.
  std::uint16_t next();
  /// The assignment the next presses follow (a press under way keeps its mask).
  void assign(const ButtonAssignment& buttons) { buttons_ = buttons; }
  /// The weights the next presses follow.
  void weigh(const PressWeights& weights) { weights_ = weights; }
  /// Presses started so far.
  std::uint64_t presses() const { return presses_; }

 private:
  std::uint16_t choose();

  SoakRandom random_;
  PressWeights weights_;
  ButtonAssignment buttons_ = kNewGameButtons;
  std::uint16_t held_ = 0;
  int frames_left_ = 0;
  bool pressing_ = false;
  std::uint64_t presses_ = 0;
};

}  // namespace kv::soak
