// A battle's music outlives the fight: when the field after it starts no music of its own, the game's sound
// driver goes on playing the battle's song (or its closing song) from the battle's own copy of it. The next
// battle's start frees that copy, so it must first stop the driver playing from it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "psyq/sound_driver.h"
#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "psyq/spu_library.h"
#include "runtime/host/game_context.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/sound_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleHarness;

// A battle from sealed party blocks and a plain encounter (nothing loads), started through the program's start.
void StartHandoverBattle(BattleHarness& h) {
  h.put_party_blocks();
  h.seal_inventory();
  h.install_program_image(kv::test::BattleProgramImage().math_tables());
  std::array<std::int32_t, 48> config{};
  config[0] = 100;
  config[1] = 3;
  h.put_battle_handoff(config);
  ASSERT_FALSE(h.start().has_value());
}

TEST(BattleMusicHandover, TheNextBattleStartStopsTheLastBattlesSongBeforeFreeingIt) {
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "the closing song" : "the battle song");
    BattleHarness h;
    StartHandoverBattle(h);
    // The game's driver, the battle's when no other is installed, with one instrument.
    psyq::spu_reset();
    psyq::spu_library_reset();
    kv::test::FakeBootImage boot;
    boot.fill_sound_tables();
    psyq::set_boot_data_resolver(boot.resolver());
    psyq::SoundDriver& driver = game_context()->sound;
    psyq::snd_init(driver);
    kv::test::InstrumentSpec instrument;
    instrument.id = 1;
    instrument.adsr1 = 0x000F;
    instrument.zones.push_back(kv::test::ZoneSpec{});
    const std::vector<std::uint8_t> bank =
        kv::test::BuildBank(0, {instrument}, kv::test::BuildAdpcmBlock(0, 0, 7, {1}));
    psyq::snd_load_bank(driver, bank, false);
    // The fight is over and its song plays on from the battle's copy.
    kv::test::SeqTrackSpec track;
    track.patterns = {{0x83, 0, 1, 0, 64, 40, 40, 100, 0x80}};
    Bytes& song = closing ? h.g().closing_sequence : h.g().music_sequence;
    song = kv::test::BuildSequence(0x1234, 80, {track});
    psyq::snd_play_sequence(driver, song);
    psyq::snd_tick(driver);
    ASSERT_TRUE(psyq::snd_is_playing(driver));

    StartHandoverBattle(h);  // the next encounter
    EXPECT_FALSE(psyq::snd_is_playing(driver));
    EXPECT_TRUE(driver.song.empty());
    // The driver runs on through the new battle without reading the freed song.
    for (int i = 0; i < 4; ++i) psyq::snd_tick(driver);

    psyq::snd_shutdown(driver);
    psyq::set_boot_data_resolver(nullptr);
    psyq::spu_library_reset();
    psyq::spu_reset();
  }
}

}  // namespace
}  // namespace kv::game::battle
