// A sound driver for battle tests that shows which battle sound effects are playing: effects 1..48 are resident
// (each a short effect track, heard number 0 so the game header's heard record stays as it is; or a given list of
// heard numbers), and the probe lists the sound ids that the eight effect channels hold.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "psyq/sound_driver.h"
#include "tests/support/sound_builder.h"

namespace kv::test {

/// Installs itself as the battle's sound driver (`sound` of the battle globals) for its lifetime. Construct it
/// after the BattleHarness and destroy it before.
class BattleSoundProbe {
 public:
  /// Effects 1..48, each heard number 0.
  BattleSoundProbe();
  /// Effects 1..n, effect i + 1 with heard number `heard[i]` (0 leaves the header's heard record as it is).
  explicit BattleSoundProbe(const std::vector<std::uint32_t>& heard);
  ~BattleSoundProbe();
  BattleSoundProbe(const BattleSoundProbe&) = delete;
  BattleSoundProbe& operator=(const BattleSoundProbe&) = delete;

  /// The sound ids on the busy effect channels, in channel order.
  [[nodiscard]] std::vector<std::uint32_t> playing() const;
  /// Whether sound `id` is on one of the channels.
  [[nodiscard]] bool heard(std::uint32_t id) const;
  /// Frees every effect channel (and the battle's sound table), so the next sounds start on empty channels.
  void clear();
  /// The driver installed as the battle's sound driver.
  [[nodiscard]] psyq::SoundDriver& driver() { return *driver_; }

 private:
  FakeBootImage boot_;
  std::unique_ptr<psyq::SoundDriver> driver_;
  std::vector<std::uint8_t> resident_;
};

}  // namespace kv::test
