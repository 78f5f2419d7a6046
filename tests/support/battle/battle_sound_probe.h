// A sound driver for battle tests that shows which battle sound effects are playing: effects 1..48 are resident
// (each a short effect track, heard number 0 so the game header's heard record stays as it is; or a given list of
// heard numbers), and the probe lists the sound ids that the eight effect channels hold. Nothing ticks the driver
// unless a test calls tick(): then the channels run their scripts, and a fade lowers a channel's volume tick by
// tick until the channel ends.
#pragma once

#include <cstddef>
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
  /// The effects the default probe knows (1..48).
  static constexpr std::size_t kDefaultEffects = 48;

  /// Effects 1..48, each heard number 0.
  BattleSoundProbe();
  /// Effects 1..n, effect i + 1 with heard number `heard[i]` (0 leaves the header's heard record as it is).
  explicit BattleSoundProbe(const std::vector<std::uint32_t>& heard);
  /// The same; with `held` every effect's track holds its note for about 1,000 driver ticks (instead of about
  /// 50), so that within a test only a stop or a fade ends it.
  BattleSoundProbe(const std::vector<std::uint32_t>& heard, bool held);
  ~BattleSoundProbe();
  BattleSoundProbe(const BattleSoundProbe&) = delete;
  BattleSoundProbe& operator=(const BattleSoundProbe&) = delete;

  /// The sound ids on the busy effect channels, in channel order.
  [[nodiscard]] std::vector<std::uint32_t> playing() const;
  /// Whether sound `id` is on one of the channels.
  [[nodiscard]] bool heard(std::uint32_t id) const;
  /// Frees every effect channel (and the battle's sound table), so the next sounds start on empty channels.
  void clear();
  /// Runs `n` driver ticks (at the driver's start tempo every tick is one driver frame: the effect channels run
  /// their scripts, fades and ramps once each).
  void tick(int n = 1);
  /// The volume that effect channel 1..8 gives its sound: its effect track's first volume factor (127 unfaded,
  /// lowered by a fade); 0 for a free channel or one whose script has not started its track yet.
  [[nodiscard]] std::int32_t volume(int channel) const;
  /// The driver installed as the battle's sound driver.
  [[nodiscard]] psyq::SoundDriver& driver() { return *driver_; }

 private:
  FakeBootImage boot_;
  std::unique_ptr<psyq::SoundDriver> driver_;
  std::vector<std::uint8_t> resident_;
};

}  // namespace kv::test
