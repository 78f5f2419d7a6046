// The soak's seeded random pad.
#include "tests/soak/soak_pad.h"

#include <array>

namespace kv::soak {
namespace {

// The eight directions: the four straight ones, then the diagonals.
constexpr std::array<std::uint16_t, 8> kDirectionMasks{
    pad::kUp,           pad::kRight,          pad::kDown,          pad::kLeft,
    pad::kUp | pad::kRight, pad::kDown | pad::kRight, pad::kDown | pad::kLeft, pad::kUp | pad::kLeft};

}  // namespace

// The state moves by a fixed odd step and the output is mixed from a copy, so the unsigned
// wrap-around is intended and a seed of 0 works too.
std::uint64_t SoakRandom::next() {
  state_ += 0x9E3779B97F4A7C15u;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Both ends are included: between(4, 7) has span 4 and adds a remainder of 0 to 3. Each call uses
// one draw, so adding or reordering calls changes what a seed replays.
int SoakRandom::between(int low, int high) {
  const auto span = static_cast<std::uint64_t>(high - low) + 1;
  return low + static_cast<int>(next() % span);
}

RandomPad::RandomPad(std::uint64_t seed, PressWeights weights) : random_(seed), weights_(weights) {}

std::uint16_t RandomPad::choose() {
  int roll = random_.between(0, kPressWeightTotal - 1);
  // Walks the weights as adjoining ranges: with the default weights a roll of 80 leaves 32 after
  // direction, 2 after confirm, and falls below 0 at cancel.
  const auto take = [&roll](int weight) {
    roll -= weight;
    return roll < 0;
  };
  if (take(weights_.direction)) {
    frames_left_ = random_.between(kHoldMin, kHoldMax);
    // Straight directions three times out of four.
    const int pick = random_.between(0, 3) != 0 ? random_.between(0, 3) : random_.between(4, 7);
    return kDirectionMasks[static_cast<std::size_t>(pick)];
  }
  frames_left_ = random_.between(kTapMin, kTapMax);
  if (take(weights_.confirm)) return buttons_[0];
  if (take(weights_.cancel)) return buttons_[1];
  if (take(weights_.menu)) return buttons_[2];
  if (take(weights_.square)) return buttons_[3];
  if (take(weights_.start)) return pad::kStart;
  if (take(weights_.select)) return pad::kSelect;
  return buttons_[static_cast<std::size_t>(random_.between(4, 7))];
}

std::uint16_t RandomPad::next() {
  if (frames_left_ <= 0) {
    // The first call starts a press. Every press is followed by a gap of at least one frame, so
    // the same button chosen twice still reads as two presses.
    if (pressing_) {
      held_ = 0;
      frames_left_ = random_.between(kGapMin, kGapMax);
    } else {
      held_ = choose();
      ++presses_;
    }
    pressing_ = !pressing_;
  }
  --frames_left_;
  return held_;
}

}  // namespace kv::soak
