// Tests of the battle voice streams: a line read from the disc through the background load queue, played when
// its data has arrived and freed while the driver plays on; the trace; reuse and refusal of the two streams;
// the stop; a long clip streamed by the driver after its stream is gone; lines that cannot be read.
#include "game/battle/sound/voice_streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/sound/bload_queue.h"
#include "psyq/sound_driver.h"
#include "psyq/spu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/runtime.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_sound_probe.h"
#include "tests/support/battle/voice_clip_builder.h"
#include "tests/support/disc_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

constexpr std::uint64_t kStreamStartVblank = 1000;
constexpr std::int32_t kShort = 50, kShortToo = 52, kLong = 51, kBroken = 53, kEmpty = 60;

// Entries 50 and 52 hold short clips, 51 a long (streamed) one; 53's table row lies past the end of the disc.
class VoiceStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    bload_reset();
    bload_set_drive_time(false);
    voice_streams_reset();
    voice_set_trace(false);
    harness_ = std::make_unique<test::BattleHarness>();
    harness_->set_up_party_and_math();
    probe_ = std::make_unique<test::BattleSoundProbe>();
    runtime::runtime_instance().vblank_count = kStreamStartVblank;
    test::BuildVoiceClipEntry(disc_, kShort, false);
    test::BuildVoiceClipEntry(disc_, kShortToo, false);
    test::BuildVoiceClipEntry(disc_, kLong, true);
    disc_.table_rows[kBroken] = disc::ArchiveEntry{900000, 1};
    built_ = test::OpenBuiltDisc(disc_);
    loader_.archive = &built_->archive;
    battle_globals().disc_loader = &loader_;
  }
  void TearDown() override {
    voice_streams_reset();
    bload_reset();
    voice_set_trace(false);
    battle_globals().disc_loader = nullptr;
    probe_.reset();
    harness_.reset();
  }

  // One battle frame of the voices: the streams, the queue and the sound table, then a field of sound output.
  void Frame() {
    voice_update();
    bload_service();
    battle_se_update();
    std::vector<std::int16_t> out(2 * 735);
    psyq::spu_render_samples(out.data(), 735);
    ++runtime::runtime_instance().vblank_count;
  }
  // Frames until the predicate holds, at most `limit`; whether it held.
  template <typename Pred>
  bool RunUntil(Pred pred, int limit) {
    for (int i = 0; i < limit; ++i) {
      if (pred()) return true;
      Frame();
    }
    return pred();
  }
  static VoiceStream& Stream(int i) { return voice_streams()[static_cast<std::size_t>(i)]; }
  psyq::SoundDriver& driver() { return probe_->driver(); }
  bool AnyChannelBusy() {
    for (const auto& c : driver().channels)
      if (c.busy) return true;
    return false;
  }

  std::unique_ptr<test::BattleHarness> harness_;
  std::unique_ptr<test::BattleSoundProbe> probe_;
  test::DiscRecipe disc_;
  std::unique_ptr<test::BuiltDisc> built_;
  DiscLoader loader_;
};

TEST_F(VoiceStreamsTest, RequestedLineIsReadPlayedAndFreedAsTheTraceShows) {
  voice_set_trace(true);
  test::LogCapture log;
  // The long clip: the driver stays busy for a few ticks after it starts, so the playing state lasts a frame.
  const std::int32_t handle = voice_stream_request(kLong, nullptr, 0);
  EXPECT_EQ(handle, 0x40000000 | kLong);
  EXPECT_EQ(Stream(0).flags, kVoiceWanted);
  EXPECT_EQ(Stream(0).data->size(), loader_.entry_size(kLong));
  EXPECT_TRUE(voice_stream_active(handle));  // waiting for the disc
  EXPECT_EQ(voice_stream_channel(handle), 0);

  ASSERT_TRUE(RunUntil([] { return Stream(0).entry == 0; }, 600));
  const int channel = (Stream(0).play_handle >> 16) & 0xFF;
  ASSERT_GE(channel, 1);
  ASSERT_LE(channel, 8);
  EXPECT_EQ(Stream(0).play_handle & 0xFF00FFFF, 0);  // a clip's handle: the channel over sound id 0
  EXPECT_TRUE(driver().channels[static_cast<std::size_t>(channel - 1)].busy);
  EXPECT_TRUE(voice_stream_active(handle));  // freed, but the clip plays on
  EXPECT_EQ(voice_stream_channel(handle), channel);

  ASSERT_TRUE(RunUntil([&] { return !AnyChannelBusy(); }, 900));
  EXPECT_FALSE(voice_stream_active(handle));
  Frame();  // prints the free state

  // Requested at vblank 1000 and read at once; the running read ends at the next service (1001), the stream
  // sees it done and plays at 1002, which the trace prints at 1003.
  const std::string& text = log.text();
  const auto requested = text.find("[voice] vblank 1000 slot 0 entry 51 flags 2\n");
  const auto playing = text.find("[voice] vblank 1003 slot 0 entry 51 flags 5\n");
  const auto freed = text.find("slot 0 entry 0 flags 0\n");
  ASSERT_NE(requested, std::string::npos) << text;
  ASSERT_NE(playing, std::string::npos) << text;
  ASSERT_NE(freed, std::string::npos) << text;
  EXPECT_LT(requested, playing);
  EXPECT_LT(playing, freed);
  EXPECT_EQ(text.find("slot 1"), std::string::npos) << text;  // stream 1 never changed
}

TEST_F(VoiceStreamsTest, DriveTimeDelaysTheLoadedStepByTheDrivesTime) {
  // The long clip's entry: 12 sectors 1,000 sectors from the head: 2.038 + 12 x 0.7992 = 11.63 -> 11 vblanks
  // of drive time; without it the read ends at the next service.
  ASSERT_EQ(loader_.entry_size(kLong), 12u * 2048u);
  struct Case {
    bool model;
    std::uint64_t playing_line;
  };
  for (const Case& c : {Case{false, kStreamStartVblank + 3}, Case{true, kStreamStartVblank + 11 + 2}}) {
    voice_streams_reset();
    bload_reset();
    probe_->clear();
    bload_set_drive_time(c.model);
    voice_set_trace(true);
    runtime::runtime_instance().vblank_count = kStreamStartVblank;
    loader_.next_sector = built_->archive.entries()[kLong].lba + 1000;
    test::LogCapture log;
    ASSERT_NE(voice_stream_request(kLong, nullptr, 0), -1);
    ASSERT_TRUE(RunUntil([] { return (Stream(0).flags & kVoicePlaying) != 0; }, 40)) << c.model;
    Frame();
    const std::string line = "[voice] vblank " + std::to_string(c.playing_line) + " slot 0 entry 51 flags 5\n";
    EXPECT_NE(log.text().find(line), std::string::npos) << c.model << "\n" << log.text();
    // Let the clip end before the next case.
    ASSERT_TRUE(RunUntil([&] { return !AnyChannelBusy() && driver().streamed_mask == 0; }, 900)) << c.model;
  }
}

TEST_F(VoiceStreamsTest, LongClipStreamsToItsEndAfterItsStreamIsFreed) {
  const std::int32_t handle = voice_stream_request(kLong, nullptr, 0);
  ASSERT_NE(handle, -1);
  ASSERT_TRUE(RunUntil([] { return (Stream(0).flags & kVoicePlaying) != 0; }, 20));
  const int channel = (Stream(0).play_handle >> 16) & 0xFF;
  const psyq::EffectChannel& c = driver().channels[static_cast<std::size_t>(channel - 1)];
  ASSERT_FALSE(c.external.empty());  // streamed straight from the clip's bytes

  // The stream lets go of its buffer once the driver is no longer busy, while the clip's channel still plays;
  // the sound table keeps that very buffer.
  const std::vector<std::uint8_t>* bytes = Stream(0).data.get();
  bool streamed = false;
  ASSERT_TRUE(RunUntil(
      [&] {
        streamed = streamed || driver().streamed_mask != 0;
        return Stream(0).entry == 0;
      },
      600));
  EXPECT_TRUE(streamed);  // the driver's stream engine read the clip's bytes
  EXPECT_EQ(Stream(0).data, nullptr);
  ASSERT_TRUE(c.busy);
  bool held = false;
  for (const auto& clip : battle_se_slots().clip) held = held || clip.get() == bytes;
  EXPECT_TRUE(held);
  EXPECT_TRUE(voice_stream_active(handle));

  // Played to its end (the sanitizers watch every read of the bytes), then the table lets the bytes go.
  ASSERT_TRUE(RunUntil(
      [&] { return !AnyChannelBusy() && driver().streamed_mask == 0 && driver().stream_wait_mask == 0; }, 900));
  Frame();
  EXPECT_FALSE(voice_stream_active(handle));
  for (const auto& clip : battle_se_slots().clip) EXPECT_EQ(clip, nullptr);
  EXPECT_TRUE(battle_se_slots().retired.empty());
}

TEST_F(VoiceStreamsTest, StreamedClipBytesOutliveTheirCaller) {
  // A caller's buffer that goes away right after the start: the driver streams from the sound table's copy (the
  // sanitizers watch every read).
  {
    const std::vector<std::uint8_t> clip = test::BuildVoiceClip(test::kLongClipBlocks);
    ASSERT_NE(play_battle_se(0, clip, nullptr, kSeClip), kNoSound);
  }
  bool streamed = false;
  ASSERT_TRUE(RunUntil(
      [&] {
        streamed = streamed || driver().streamed_mask != 0;
        return streamed && !AnyChannelBusy() && driver().streamed_mask == 0 && driver().stream_wait_mask == 0;
      },
      900));
  Frame();
  for (const auto& clip : battle_se_slots().clip) EXPECT_EQ(clip, nullptr);

  // An effect that ends (10 ticks) while its clip still streams: the channel is free, but the driver voice still
  // streams from the bytes, so the table keeps them among the retired ones.
  probe_->clear();
  auto shared =
      std::make_shared<const std::vector<std::uint8_t>>(test::BuildVoiceClip(test::kLongClipBlocks, 0x05000000, 10));
  const std::weak_ptr<const std::vector<std::uint8_t>> watch = shared;
  ASSERT_NE(play_battle_clip(std::move(shared), nullptr), kNoSound);
  ASSERT_TRUE(RunUntil([&] { return !AnyChannelBusy(); }, 60));
  Frame();
  ASSERT_NE(driver().streamed_mask | driver().stream_wait_mask, 0u);
  EXPECT_FALSE(watch.expired());
  ASSERT_EQ(battle_se_slots().retired.size(), 1u);
  EXPECT_EQ(battle_se_slots().retired[0].first.get(), watch.lock().get());
}

TEST_F(VoiceStreamsTest, LineThatCannotBeReadIsNeverPlayed) {
  struct Case {
    const char* what;
    bool drop_loader;  // the loader goes away after the request
    std::int32_t entry;
  };
  for (const Case& c :
       {Case{"the disc cannot give the entry", false, kBroken}, Case{"no loader when the read begins", true, kShort}}) {
    voice_streams_reset();
    bload_reset();
    runtime::warn_once_reset();
    battle_globals().disc_loader = &loader_;
    const std::int32_t handle = voice_stream_request(c.entry, nullptr, 0);
    ASSERT_NE(handle, -1) << c.what;
    if (c.drop_loader) battle_globals().disc_loader = nullptr;
    for (int i = 0; i < 10; ++i) {
      Frame();
      EXPECT_FALSE(AnyChannelBusy()) << c.what << " frame " << i;
      EXPECT_EQ(Stream(0).flags & (kVoiceLoaded | kVoicePlaying), 0) << c.what << " frame " << i;
    }
    EXPECT_EQ(Stream(0).entry, 0) << c.what;  // freed itself
    EXPECT_FALSE(voice_stream_active(handle)) << c.what;
    EXPECT_EQ(runtime::warned_keys().count("battle-voice-unread-" + std::to_string(c.entry)), 1u) << c.what;
  }
}

TEST_F(VoiceStreamsTest, StreamsAreReusedPreparedOrRefused) {
  // A prepared line is read but not played until it is requested.
  const std::int32_t prepared = voice_stream_prepare(kShort);
  EXPECT_EQ(prepared, 0x40000000 | kShort);
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_FALSE(AnyChannelBusy());
  EXPECT_EQ(Stream(0).entry, kShort);
  EXPECT_EQ(Stream(0).flags, 0);
  EXPECT_TRUE(voice_stream_active(prepared));

  // The request for the prepared entry wants play on the same stream and refreshes the unit followed ...
  Unit follower;
  EXPECT_EQ(voice_stream_request(kShort, &follower, 0), prepared);
  EXPECT_EQ(Stream(0).flags, kVoiceWanted);
  EXPECT_EQ(Stream(0).follow, &follower);
  // ... one more, now that play is wanted, takes the other stream for the same entry; then both are busy.
  EXPECT_EQ(voice_stream_request(kShort, nullptr, 0), 0x41000000 | kShort);
  EXPECT_EQ(voice_stream_request(kShortToo, nullptr, 0), -1);
  // Stream 0's data is there, but a read of its entry (stream 1's) waits in the queue, and a request matches by id
  // alone: stream 0 counts as loaded once that read has run too.
  Frame();
  EXPECT_EQ(Stream(0).flags, kVoiceWanted);
  EXPECT_TRUE(RunUntil([&] { return AnyChannelBusy(); }, 3));

  voice_streams_reset();
  bload_reset();
  struct Refusal {
    const char* what;
    std::int32_t entry, priority;
    bool loader, spell_data_queued;
    std::int32_t expected;
  };
  const Refusal refusals[] = {
      {"low priority while spell data waits", kShort, -1, true, true, -1},
      {"priority 0 while spell data waits", kShort, 0, true, true, 0x40000000 | kShort},
      {"low priority with only voices queued", kShort, -1, true, false, 0x40000000 | kShort},
      {"empty entry", kEmpty, 0, true, false, -1},
      {"no loader", kShort, 0, false, false, -1},
  };
  std::vector<std::uint8_t> spell_data(2048);
  for (const Refusal& r : refusals) {
    voice_streams_reset();
    bload_reset();
    battle_globals().disc_loader = r.loader ? &loader_ : nullptr;
    if (r.spell_data_queued) bload_request(kShortToo, spell_data, kBloadTagEnemyData, 0);
    EXPECT_EQ(voice_stream_request(r.entry, nullptr, r.priority), r.expected) << r.what;
    EXPECT_EQ(Stream(0).entry, r.expected == -1 ? 0 : r.entry) << r.what;
  }
}

TEST_F(VoiceStreamsTest, StopCancelsReadsAndSoundsAndForgottenUnitsAreNotFollowed) {
  auto follower = std::make_unique<Unit>();
  // Stream 0 plays the long clip (the driver stays busy while it starts streaming); stream 1 waits for its read.
  const std::int32_t playing = voice_stream_request(kLong, nullptr, 0);
  ASSERT_TRUE(RunUntil([] { return (Stream(0).flags & kVoicePlaying) != 0; }, 10));
  const std::int32_t waiting = voice_stream_request(kShortToo, follower.get(), 0);
  ASSERT_EQ(waiting, 0x41000000 | kShortToo);
  follower.reset();  // a unit going away is no longer followed
  EXPECT_EQ(Stream(1).follow, nullptr);
  std::vector<std::uint8_t> spell_data(2048);
  bload_request(kShort, spell_data, kBloadTagEnemyData, 0);
  ASSERT_TRUE(AnyChannelBusy());

  voice_streams_stop();
  EXPECT_FALSE(voice_stream_active(playing));
  EXPECT_FALSE(voice_stream_active(waiting));
  EXPECT_FALSE(AnyChannelBusy());
  for (const VoiceStream& s : voice_streams()) {
    EXPECT_EQ(s.entry, 0);
    EXPECT_EQ(s.flags, 0);
    EXPECT_EQ(s.data, nullptr);
  }
  EXPECT_TRUE(bload_done(kShortToo));
  EXPECT_FALSE(bload_other_tags(kBloadTagEnemyData));  // only the spell data is left
  EXPECT_FALSE(bload_done(kShort));
  // The clip's bytes stay with the sound table until the driver's stream voice has let go of them.
  ASSERT_TRUE(RunUntil([&] { return driver().streamed_mask == 0 && driver().stream_wait_mask == 0; }, 900));
  Frame();
  EXPECT_TRUE(battle_se_slots().retired.empty());
}

}  // namespace
}  // namespace kv::game::battle
