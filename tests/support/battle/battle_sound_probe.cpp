/*
 * Sets up a sound driver with a small table of effects and reads back which of them its channels
 * hold. The shorter constructors delegate to the one taking `held`, which resets the SPU, starts
 * the driver, installs the table and only then hands the driver to the battle globals. The queries
 * read the driver's channels directly, so they show the state left by the latest sound call or
 * tick.
 */
#include "tests/support/battle/battle_sound_probe.h"

#include <algorithm>

#include "game/battle/core/battle_globals.h"
#include "game/battle/sound/battle_sound.h"
#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "psyq/spu_library.h"

namespace kv::test {

namespace {
constexpr std::uint32_t kStartTrack = 0x03000000;  // effect script word: start an effect track on sequence 0
constexpr int kChannels = 8;
}  // namespace

BattleSoundProbe::BattleSoundProbe() : BattleSoundProbe(std::vector<std::uint32_t>(kDefaultEffects, 0)) {}

BattleSoundProbe::BattleSoundProbe(const std::vector<std::uint32_t>& heard) : BattleSoundProbe(heard, false) {}

BattleSoundProbe::BattleSoundProbe(const std::vector<std::uint32_t>& heard, bool held) {
  psyq::spu_reset();
  psyq::spu_library_reset();
  boot_.fill_sound_tables();
  psyq::set_boot_data_resolver(boot_.resolver());
  driver_ = std::make_unique<psyq::SoundDriver>();
  psyq::snd_init(*driver_);
  std::vector<std::vector<std::uint32_t>> records;
  // Word 0 of a record: 0x05 in the top byte, the effect's heard number below.
  for (std::uint32_t number : heard) records.push_back({0x05000000u | number, kStartTrack, 0});
  // The effect track: note 60 (wait 50, duration 40, velocity 100), then the pattern's end, which stops it. Held:
  // the note waits and lasts 255 steps and three rests of 255 follow before the end.
  const std::vector<std::uint8_t> track =
      held ? std::vector<std::uint8_t>{60, 255, 255, 100, 0x8F, 255, 0x8F, 255, 0x8F, 255, 0x80}
           : std::vector<std::uint8_t>{60, 50, 40, 100, 0x80};
  // Every record starts the same single track. Held, it waits 255 + 3 * 255 = 1020 steps before
  // its end, otherwise 50.
  resident_ = BuildResidentTable({track}, records);
  psyq::snd_install_sequences(*driver_, resident_);
  game::battle::battle_globals().sound = driver_.get();
  game::battle::battle_se_reset();
}

BattleSoundProbe::~BattleSoundProbe() {
  // The battle globals let go of the driver before it is shut down, and the boot data resolver is
  // removed while boot_, which supplied it, still exists: members are destroyed after this body.
  game::battle::battle_se_reset();
  game::battle::battle_globals().sound = nullptr;
  psyq::snd_shutdown(*driver_);
  psyq::set_boot_data_resolver(nullptr);
  psyq::spu_library_reset();
  psyq::spu_reset();
}

std::vector<std::uint32_t> BattleSoundProbe::playing() const {
  std::vector<std::uint32_t> ids;
  for (int channel = 1; channel <= kChannels; ++channel) {
    const std::uint32_t id = psyq::snd_channel_sound(*driver_, channel);
    // Id 0 marks a free channel; a sound held by two channels is listed twice.
    if (id != 0) ids.push_back(id);
  }
  return ids;
}

bool BattleSoundProbe::heard(std::uint32_t id) const {
  const std::vector<std::uint32_t> ids = playing();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void BattleSoundProbe::tick(int n) {
  for (int i = 0; i < n; ++i) psyq::snd_tick(*driver_);
}

std::int32_t BattleSoundProbe::volume(int channel) const {
  if (psyq::snd_channel_sound(*driver_, channel) == 0) return 0;
  // Channels count from 1, the array from 0. The effect tracks follow the music tracks, and an
  // index outside them means there is no effect volume to read.
  const psyq::EffectChannel& c = driver_->channels[static_cast<std::size_t>(channel - 1)];
  if (c.effect_track < psyq::kSoundMusicTracks || c.effect_track >= psyq::kSoundTrackCount) return 0;
  return driver_->tracks[c.effect_track].volume[0];
}

void BattleSoundProbe::clear() {
  for (int channel = 1; channel <= kChannels; ++channel) psyq::snd_release_channel(*driver_, channel);
  game::battle::battle_se_reset();
}

}  // namespace kv::test
