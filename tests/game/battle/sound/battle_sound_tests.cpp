// Tests of the battle sound effects: handles and table entries, volume and pan of followed sounds, anchors, and
// the heard-sound record of the game header.
#include "game/battle/sound/battle_sound.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/title/memcard_manager.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_sound_probe.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;

class BattleSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<test::BattleHarness>();
    harness_->set_up_party_and_math();
    // Effects 1..4 in group 0 (they never replace each other), heard numbers 291, 1280, 1281 and 0.
    probe_ = std::make_unique<test::BattleSoundProbe>(std::vector<std::uint32_t>{291, 1280, 1281, 0});
  }
  void TearDown() override {
    probe_.reset();
    harness_.reset();
  }

  std::span<std::uint8_t> header() { return {harness_->header(), test::kHarnessHeaderBytes}; }
  std::uint32_t stored_check() { return runtime::load_u32le(header(), title::kHeaderHeardCheck).value_or(0); }
  const psyq::EffectChannel& channel(std::int32_t handle) {
    return driver().channels[static_cast<std::size_t>(((handle >> 16) & 0xFF) - 1)];
  }

  psyq::SoundDriver& driver() { return probe_->driver(); }

  std::unique_ptr<test::BattleHarness> harness_;
  std::unique_ptr<test::BattleSoundProbe> probe_;
};

TEST(BattleSoundPlacement, VolumeFallsWithDistanceAndPanFollowsTheAngle) {
  struct Case {
    std::int32_t distance, volume;
  };
  for (const Case& c : {Case{0, 127}, Case{2559, 127}, Case{2560, 127}, Case{2623, 127}, Case{2624, 126},
                        Case{6420, 67}, Case{9663, 17}, Case{9664, 16}, Case{40000, 16}})
    EXPECT_EQ(battle_se_volume(c.distance), c.volume) << c.distance;
  struct PanCase {
    std::int32_t angle, pan;
  };
  for (const PanCase& c : {PanCase{0, 127}, PanCase{2047, 1}, PanCase{-2047, 1}, PanCase{1024, 64}, PanCase{-1024, 64},
                           PanCase{16, 127}, PanCase{17, 126}})
    EXPECT_EQ(battle_se_pan(c.angle), c.pan) << c.angle;
}

TEST_F(BattleSoundTest, FollowedSoundIsPlacedFromTheEyeAndTheViewYaw) {
  struct Case {
    std::int32_t dx, dz;  // whole world units from the eye
    std::int16_t yaw;
    std::uint8_t volume, pan, left_side;
  };
  // atan2(dz, dx): 0 along +x, 1024 along +z; the side flag is set for negative relative angles only.
  const Case cases[] = {
      {1000, 0, 0, 127, 127, 0}, {6420, 0, 0, 67, 127, 0},    {0, 2000, 0, 127, 64, 0},
      {0, -2000, 0, 127, 64, 1}, {1000, 0, 1024, 127, 64, 1}, {0, 20000, 0, 16, 64, 0},
      // Relative angles past a half turn wrap: -1024 - 1536 = -2560 -> 1536, pan 127 - (1536 x 127 >> 11) = 32,
      // on the right. Just behind on the left: atan2(-1, -2000) = -2048; with yaw 2031 -2048 - 2031 = -4079 -> 17,
      // pan 127 - (17 x 127 >> 11) = 126; with yaw 2032 it is 16, pan 127.
      {0, -2000, 1536, 127, 32, 0}, {-2000, -1, 2031, 127, 126, 0}, {-2000, -1, 2032, 127, 127, 0},
  };
  ViewGlobals& view = view_globals();
  view.eye = {-7 * kUnit, 3 * kUnit, 11 * kUnit};
  for (const Case& c : cases) {
    view.yaw = c.yaw;
    BObj source;
    source.x = view.eye.x + c.dx * kUnit;
    source.y = view.eye.y;
    source.z = view.eye.z + c.dz * kUnit;
    const std::int32_t handle = play_battle_se(1, &source);
    ASSERT_NE(handle, kNoSound);
    const psyq::EffectChannel& ch = channel(handle);
    EXPECT_EQ(ch.start_volume, c.volume) << c.dx << "," << c.dz;
    EXPECT_EQ(ch.start_pan, c.pan) << c.dx << "," << c.dz;
    EXPECT_EQ(ch.invert_left, c.left_side) << c.dx << "," << c.dz;
    EXPECT_EQ(ch.pitch_scale, 8192);
    psyq::snd_release_channel(driver(), (handle >> 16) & 0xFF);
    battle_se_update();
  }
}

TEST_F(BattleSoundTest, HandleCarriesTheChannelAndGoesStaleWhenTheChannelIsReused) {
  const std::int32_t handle = play_battle_se(1, nullptr);
  ASSERT_NE(handle, kNoSound);
  const int c = (handle >> 16) & 0xFF;
  ASSERT_GE(c, 1);
  ASSERT_LE(c, 8);
  EXPECT_EQ(handle, 0x00000001 | (c << 16));  // the id with the channel in bits 16..23
  EXPECT_TRUE(battle_se_active(handle));

  // The channel calls act on the live sound.
  battle_se_fade(handle, 10, 3);
  EXPECT_EQ(channel(handle).fade_state, 255);
  EXPECT_EQ(channel(handle).fade_delay, 3);

  psyq::snd_release_channel(driver(), c);
  EXPECT_FALSE(battle_se_active(handle));
  const std::int32_t next = play_battle_se(2, nullptr);
  ASSERT_EQ((next >> 16) & 0xFF, c);  // the driver hands out the same channel again
  EXPECT_TRUE(battle_se_active(next));
  EXPECT_FALSE(battle_se_active(handle));

  // A stale handle's channel calls leave the new sound alone.
  battle_se_fade(handle, 10, 0);
  battle_se_set_value(handle, 40);
  battle_se_ramp_up(handle, 15);
  EXPECT_EQ(channel(next).fade_state, 0);
  EXPECT_EQ(channel(next).mute_countdown, 0);
  EXPECT_EQ(channel(next).ramp_count, 0);
  battle_se_ramp_down(next, 15);
  EXPECT_EQ(channel(next).ramp_count, 30);

  // Handles that name no channel, and a voice-stream handle while no stream plays.
  for (std::int32_t h : {kNoSound, 0x00000001, 0x00090001, 0x40000123, 0x41000123})
    EXPECT_FALSE(battle_se_active(h)) << std::hex << h;
}

TEST_F(BattleSoundTest, EightHeldSoundsRefuseANinthAndAnEndedChannelKeepsItsEntry) {
  std::vector<std::int32_t> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(play_battle_se(1, nullptr));
  for (std::int32_t h : handles) EXPECT_NE(h, kNoSound);
  EXPECT_EQ(play_battle_se(1, nullptr), kNoSound);

  // The sound of entry 2 ends, and entry 5's: the update frees only those two entries.
  BattleSeTable& t = battle_se_slots();
  const int c2 = t.channel[2];
  psyq::snd_release_channel(driver(), c2);
  psyq::snd_release_channel(driver(), t.channel[5]);
  battle_se_update();
  EXPECT_EQ(t.channel[2], 0);
  EXPECT_EQ(t.channel[5], 0);
  EXPECT_NE(t.channel[4], 0);

  // A new sound takes the first free entry (2). When its channel ends in the same frame as the next sound
  // starts on it, that sound takes the channel's stale entry (2), not the first free one (5).
  const std::int32_t again = play_battle_se(1, nullptr);
  ASSERT_NE(again, kNoSound);
  const int c = (again >> 16) & 0xFF;
  EXPECT_EQ(t.channel[2], c);
  psyq::snd_release_channel(driver(), c);
  const std::int32_t reuse = play_battle_se(1, nullptr);
  ASSERT_EQ((reuse >> 16) & 0xFF, c);
  EXPECT_EQ(t.channel[2], c);
  EXPECT_EQ(t.channel[5], 0);
}

TEST_F(BattleSoundTest, RefusedStartsReturnMinusOne) {
  EXPECT_EQ(play_battle_se(1, {}, nullptr, 3), kNoSound);  // unknown type
  EXPECT_EQ(play_battle_se(9, nullptr), kNoSound);         // no such effect
  battle_globals().sound = nullptr;
  EXPECT_EQ(play_battle_se(1, nullptr), kNoSound);
  EXPECT_EQ(play_battle_se_at(1, {}), kNoSound);
  EXPECT_FALSE(battle_se_active(0x00080001));
}

TEST_F(BattleSoundTest, DestroyedObjectLeavesItsSoundAtItsLastPlace) {
  BattleSeTable& t = battle_se_slots();
  auto unit = std::make_unique<BObj>();
  unit->x = 5 * kUnit;
  unit->y = -2 * kUnit;
  unit->z = 9 * kUnit;
  const std::int32_t handle = play_battle_se(1, unit.get());
  const int c = (handle >> 16) & 0xFF;
  std::size_t entry = 0;
  while (t.channel[entry] != c) ++entry;
  unit.reset();
  const BObj& anchor = *t.anchor[static_cast<std::size_t>(c - 1)];
  EXPECT_EQ(t.follow[entry], &anchor);
  EXPECT_EQ(anchor.x, 5 * kUnit);
  EXPECT_EQ(anchor.y, -2 * kUnit);
  EXPECT_EQ(anchor.z, 9 * kUnit);
  EXPECT_TRUE(battle_se_active(handle));

  // An anchored start moves the channel's anchor; the next update places the sound there (far off: volume 16).
  const std::int32_t at = play_battle_se_at(2, {30000 * kUnit / 2, 0, 0});
  ASSERT_NE(at, kNoSound);
  const int n = (at >> 16) & 0xFF;
  EXPECT_EQ(t.anchor[static_cast<std::size_t>(n - 1)]->x, 30000 * kUnit / 2);
  battle_se_update();
  EXPECT_EQ(driver().channels[static_cast<std::size_t>(n - 1)].start_volume, 16);
}

TEST_F(BattleSoundTest, NewGameHeaderRecordsHeardSounds) {
  // A New Game header is all zero, check word 0 included.
  ASSERT_EQ(stored_check(), 0u);
  ASSERT_NE(play_battle_se(1, nullptr), kNoSound);  // heard number 291: bit 290 = word 9, bit 2
  EXPECT_EQ(runtime::load_u32le(header(), title::kHeaderHeardTable + 36), 0x4u);
  const auto table = header().subspan<title::kHeaderHeardTable, title::kHeaderHeardTableSize>();
  EXPECT_EQ(stored_check(), title::header_check_word(table));
  EXPECT_NE(stored_check(), 0u);
  EXPECT_EQ(battle_globals().header_check_failed, 0);

  // Heard numbers 1280 (the last bit), 1281 (beyond the table) and 0 (not recorded).
  ASSERT_NE(play_battle_se(2, nullptr), kNoSound);
  EXPECT_EQ(runtime::load_u32le(header(), title::kHeaderHeardTable + 4 * 39), 0x80000000u);
  const std::vector<std::uint8_t> before(header().begin(), header().end());
  ASSERT_NE(play_battle_se(3, nullptr), kNoSound);
  ASSERT_NE(play_battle_se(4, nullptr), kNoSound);
  // A sound already heard leaves the header and its check word as they are.
  ASSERT_NE(play_battle_se(1, nullptr), kNoSound);
  EXPECT_EQ(std::vector<std::uint8_t>(header().begin(), header().end()), before);
}

TEST_F(BattleSoundTest, BrokenCheckWordRefusesTheBitButTheSoundPlays) {
  ASSERT_TRUE(runtime::store_u32le(header(), title::kHeaderHeardCheck, 0x12345678u));
  EXPECT_NE(play_battle_se(1, nullptr), kNoSound);
  EXPECT_EQ(runtime::load_u32le(header(), title::kHeaderHeardTable + 36), 0u);
  EXPECT_EQ(stored_check(), 0x12345678u);
  EXPECT_EQ(battle_globals().header_check_failed, 1);

  // Without a game header the record is skipped.
  battle_globals().game_header = nullptr;
  battle_globals().header_check_failed = 0;
  EXPECT_NE(play_battle_se(2, nullptr), kNoSound);
  EXPECT_EQ(battle_globals().header_check_failed, 0);
}

}  // namespace
}  // namespace kv::game::battle
