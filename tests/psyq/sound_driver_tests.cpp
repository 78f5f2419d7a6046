// Tests of the sound driver's sequencer: note timing, tempo, loops, stops, voice allocation and fades.
#include "psyq/sound_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "psyq/sound_driver_internal.h"
#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "runtime/base/log.h"
#include "runtime/host/runtime.h"
#include "tests/support/sound_builder.h"

namespace kv::psyq {
namespace {

using KeyEvent = std::tuple<std::uint32_t, long, std::uint32_t>;  // tick, on, mask

class SoundDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::runtime_reset();
    spu_reset();
    spu_library_reset();
    boot_.fill_sound_tables();
    set_boot_data_resolver(boot_.resolver());
    d_ = std::make_unique<SoundDriver>();
    snd_init(*d_);
    spu_library().trace.key = [this](long on, std::uint32_t mask) {
      if (mask != 0) keys_.emplace_back(d_->tick_count, on, mask);
    };
  }
  void TearDown() override {
    spu_library().trace = SpuTraceHooks{};
    snd_shutdown(*d_);
    set_boot_data_resolver(nullptr);
    spu_library_reset();
    spu_reset();
    runtime::runtime_reset();
  }

  // Instrument 1 in bank slot 6: one zone over every note, its sample at the slot's start.
  void load_instrument() {
    test::InstrumentSpec ins;
    ins.id = 1;
    ins.adsr1 = 0x000F;
    ins.zones.push_back(test::ZoneSpec{});
    bank_ = test::BuildBank(0, {ins}, test::BuildAdpcmBlock(0, 0, 7, {1}));
    snd_load_bank(*d_, bank_, false);
  }

  void play(std::vector<test::SeqTrackSpec> tracks, std::uint8_t tempo = 80) {
    song_ = test::BuildSequence(0x1234, tempo, tracks);
    snd_play_sequence(*d_, song_);
  }

  void ticks(int n) {
    for (int i = 0; i < n; ++i) snd_tick(*d_);
  }

  test::FakeBootImage boot_;
  std::unique_ptr<SoundDriver> d_;
  std::vector<std::uint8_t> bank_, song_;
  std::vector<KeyEvent> keys_;
};

TEST_F(SoundDriverTest, TempoGivesCounterTarget) {
  struct Case {
    std::uint8_t base;
    std::int8_t adjust;
    std::uint16_t target;
  };
  // 125,000,000 / (tempo * 24); tempos 40-79 use * 48, tempos below 40 are taken four times.
  // Below 20 the tempo is taken 8, 16, ... times, so the target stays within one effect frame (65,104).
  for (const Case& c :
       {Case{80, 0, 65104}, Case{100, 0, 52083}, Case{30, 0, 43402}, Case{60, 0, 43402},
        Case{80, 40, 40064} /* 80 + (40 * 1024 * 80 >> 16) = 130 */,
        Case{80, -112, 65104} /* tempo 10, taken 8 times */, Case{80, -104, 43402} /* tempo 15, taken 8 times */}) {
    d_->tempo_base = c.base;
    d_->tempo_adjust = c.adjust;
    snd_apply_tempo(*d_);
    EXPECT_EQ(d_->counter_target, c.target) << int(c.base);
    EXPECT_EQ(counter2_target(), c.target);
  }
}

TEST_F(SoundDriverTest, NotesStartAndStopOnTheRightTicks) {
  load_instrument();
  test::SeqTrackSpec t;
  t.patterns = {{0x83, 0, 1, 0, 60, 4, 2, 100, 62, 2, 2, 100, 0x80}};
  play({t});
  ticks(1);
  // Pitch table entry 60 (64 * 60), the zone's sample at slot 6's base 0x1010, volumes from the formulas:
  // track 124, music 121, voice 121 * 96 * 100 * 127 / 0x200000 = 70, pan 64 gives weights 63 and 64.
  EXPECT_EQ(spu_read_register(4), 3840);
  EXPECT_EQ(spu_read_register(6), 0x202);
  EXPECT_EQ(spu_read_register(0), 63 * 70);
  EXPECT_EQ(spu_read_register(2), 64 * 70);
  ticks(7);
  const std::vector<KeyEvent> expected = {{1, 1, 0x1}, {3, 0, 0x1}, {5, 1, 0x2}, {7, 0, 0x2}};
  EXPECT_EQ(keys_, expected);
  EXPECT_EQ(spu_read_register(16 + 4), 64 * 62);
  EXPECT_FALSE(snd_is_playing(*d_));  // the order list ended: the song is over
}

TEST_F(SoundDriverTest, TempoCommandAndRenderingDriveTheTick) {
  load_instrument();
  test::SeqTrackSpec t;
  t.patterns = {{0x82, 10, 40, 0x80}};
  play({t});
  std::vector<std::int16_t> out(2 * 2000);
  // The first tick comes at sample 679 (65,184 counts) and sets the target to 40,064 from a count of 0; the
  // remaining 1,321 samples (126,816 counts) hold three more ticks.
  spu_render_samples(out.data(), 2000);
  EXPECT_EQ(d_->tick_count, 4u);
  EXPECT_EQ(counter2_target(), 40064);
}

// A song at tempo 80 slowed by its tempo command (80 + (adjust * 512 * 80 >> 16)) steps its music every
// 125,000,000 / (tempo * 24) counts of root counter 2, which the renderer advances by 96 counts a sample.
TEST_F(SoundDriverTest, SlowTempoStepsTheMusicAtItsRate) {
  struct Case {
    std::int8_t adjust;
    int tempo;
  };
  for (const Case& c : {Case{-64, 40}, Case{-104, 15}, Case{-122, 3}, Case{-125, 1}}) {
    test::SeqTrackSpec t;
    t.patterns = {{0x82, 1, static_cast<std::uint8_t>(c.adjust)}};
    for (int i = 0; i < 4; ++i) t.patterns[0].insert(t.patterns[0].end(), {0x8F, 1});  // steps that only wait
    t.patterns[0].push_back(0x80);
    play({t});
    ticks(1);  // runs the tempo command
    ASSERT_EQ(d_->tempo, c.tempo);
    // The sample counts at which the track moves to its next command.
    std::vector<std::uint64_t> steps;
    std::uint32_t pos = d_->tracks[0].pos;
    for (std::uint64_t sample = 0; steps.size() < 3 && sample < 200000; ++sample) {
      counter2_tick(96);
      if (d_->tracks[0].pos != pos) {
        steps.push_back(sample);
        pos = d_->tracks[0].pos;
      }
    }
    ASSERT_EQ(steps.size(), 3u) << c.tempo;
    const double period = 125000000.0 / (c.tempo * 24) / 96;  // samples
    EXPECT_NEAR(static_cast<double>(steps[2] - steps[0]), 2 * period, 1.0) << c.tempo;
    EXPECT_LE(d_->counter_target, 65104u) << c.tempo;
  }
}

TEST_F(SoundDriverTest, LoopPlaysItsCountAndStopTracksEndsIt) {
  load_instrument();
  test::SeqTrackSpec t;
  t.patterns = {{0x83, 0, 1, 0, 0x8D, 60, 1, 1, 100, 0x8E, 3, 0x80}};
  for (bool stop : {false, true}) {
    keys_.clear();
    play({t});
    ticks(1);
    if (stop) snd_stop_tracks(*d_, 1);
    ticks(5);
    int ons = 0;
    for (const auto& k : keys_) ons += std::get<1>(k) == 1;
    EXPECT_EQ(ons, stop ? 1 : 3);
    EXPECT_FALSE(d_->tracks[0].active);
  }
}

TEST_F(SoundDriverTest, EmptySongPlaysNothing) {
  play({});
  ticks(5);
  for (int i = 0; i < kSoundMusicTracks; ++i) EXPECT_FALSE(d_->tracks[i].active);
  EXPECT_TRUE(keys_.empty());
}

TEST_F(SoundDriverTest, UnknownCommandStopsOnlyItsTrack) {
  load_instrument();
  test::SeqTrackSpec bad, good;
  bad.patterns = {{0x8B, 1, 0, 0x80}};
  good.patterns = {{0x83, 0, 1, 0, 60, 8, 2, 100, 0x80}};
  play({bad, good});
  ticks(1);
  EXPECT_FALSE(d_->tracks[0].active);
  EXPECT_TRUE(d_->tracks[1].active);
  EXPECT_EQ(keys_.size(), 1u);
  EXPECT_EQ(runtime::warned_keys().count("sound-op"), 1u);
}

TEST_F(SoundDriverTest, TruncatedPatternStopsTheTrackInsteadOfReadingPastTheEnd) {
  test::SeqTrackSpec t;
  t.patterns = {{0x81, 0}};  // the command needs three bytes; the song ends after two
  play({t});
  ticks(2);
  EXPECT_FALSE(d_->tracks[0].active);
}

TEST_F(SoundDriverTest, FullQueueStealsOnlyALessImportantVoice) {
  load_instrument();
  test::SeqTrackSpec t;
  t.priority = 5;
  t.patterns = {{0x83, 0, 1, 0, 60, 8, 2, 100, 0x80}};
  for (int pass = 0; pass < 2; ++pass) {
    play({t});
    while (d_->queue_count > 0) snd_queue_pop(*d_);
    for (int i = 0; i < kSoundVoiceCount; ++i) {
      d_->voices[i].active = 1;
      d_->voices[i].track = 5;
      d_->voices[i].priority = 3;
    }
    if (pass == 1) d_->voices[7].priority = 9;
    ticks(1);
    int taken = -1;
    for (int i = 0; i < kSoundVoiceCount; ++i)
      if (d_->voices[i].track == 0 && d_->voices[i].active) taken = i;
    EXPECT_EQ(taken, pass == 0 ? -1 : 7);
  }
}

TEST_F(SoundDriverTest, FadeOutTimeZeroDrops120PerFrame) {
  load_instrument();
  test::SeqTrackSpec t;
  t.patterns = {{0x83, 0, 1, 0, 60, 100, 50, 100, 0x80}};
  play({t});
  ticks(1);
  snd_fade_out(*d_, 0);
  ticks(1);
  EXPECT_EQ(d_->fades[0].level, 7);
  EXPECT_TRUE(snd_is_playing(*d_));
  ticks(1);
  EXPECT_EQ(d_->fades[0].level, 0);
  EXPECT_FALSE(snd_is_playing(*d_));
}

TEST_F(SoundDriverTest, MissingBootTablesGiveSilencedPitchAndOneReport) {
  load_instrument();
  set_boot_data_resolver(nullptr);
  test::SeqTrackSpec t;
  t.patterns = {{0x83, 0, 1, 0, 60, 4, 2, 100, 0x80}};
  play({t});
  ticks(1);
  EXPECT_EQ(spu_read_register(4), 0);
  EXPECT_EQ(runtime::warned_keys().count("sound-tables"), 1u);
}

// A note keeps the zone it started with when its track changes instrument while it sounds: its volume, pitch and
// sample stay those of instrument 1 (zone volume 127, no transpose, sample at offset 0) until the track's next
// note asks every voice of the track to choose its zone again, from instrument 2 (volume 64, transpose 12,
// sample 32 bytes further on). Every sequencer step sends the sounding voice's settings again, updated or not,
// the sample's start address among them.
TEST_F(SoundDriverTest, ASoundingNoteKeepsItsZoneWhenTheInstrumentChanges) {
  test::InstrumentSpec one, two;
  one.id = 1;
  one.adsr1 = 0x000F;
  one.zones.push_back(test::ZoneSpec{});
  two.id = 2;
  two.adsr1 = 0x000F;
  test::ZoneSpec loud_up;
  loud_up.volume = 64;
  loud_up.transpose = 12;
  loud_up.start = 32;
  two.zones.push_back(loud_up);
  std::vector<std::uint8_t> samples;
  for (int block = 0; block < 3; ++block) {
    const std::vector<std::uint8_t> one_block = test::BuildAdpcmBlock(0, 0, block == 2 ? 7 : 0, {1});
    samples.insert(samples.end(), one_block.begin(), one_block.end());
  }
  bank_ = test::BuildBank(0, {one, two}, samples);
  snd_load_bank(*d_, bank_, false);
  int sent_to_voice0 = 0;
  std::vector<std::uint32_t> starts;  // the start address of every setting sent to voice 0
  spu_library().trace.voice = [&](const SpuVoiceSettings& s) {
    if ((s.voice_mask & 1) == 0) return;
    ++sent_to_voice0;
    starts.push_back((s.attr_mask & kSpuAttrStart) != 0 ? s.start_address : 0xFFFFFFFFu);
  };
  test::SeqTrackSpec t;
  // Note 60 sounds for 8 steps; instrument 2 is chosen at step 3; note 62 starts at step 5 on another voice.
  t.patterns = {{0x83, 0, 1, 0, 60, 2, 8, 100, 0x83, 2, 2, 0, 62, 2, 2, 100, 0x8F, 8, 0x80}};
  play({t});
  ticks(1);
  // Track 124, music 121, voice 121 * 96 * 100 * 127 / 0x200000 = 70, pan weights 63 and 64; entry 60 = 3840.
  EXPECT_EQ(spu_read_register(0), 63 * 70);
  EXPECT_EQ(spu_read_register(4), 3840);
  ticks(3);  // the instrument changes on the third step
  EXPECT_EQ(spu_read_register(0), 63 * 70);
  EXPECT_EQ(spu_read_register(2), 64 * 70);
  EXPECT_EQ(spu_read_register(4), 3840);
  EXPECT_EQ(sent_to_voice0, 4);
  ASSERT_EQ(starts.size(), 4u);
  const std::uint32_t first_sample = starts[0];
  for (std::uint32_t start : starts) EXPECT_EQ(start, first_sample) << "instrument 1's sample plays on";
  ticks(2);
  EXPECT_EQ(starts.back(), first_sample + 32) << "the next note moves the voice to instrument 2's sample";
  // Note 62 + 12 on voice 1: entry 74; volume 121 * 96 * 100 * 64 / 0x200000 = 35. Note 60 now plays as 72.
  EXPECT_EQ(spu_read_register(16 + 4), 64 * 74);
  EXPECT_EQ(spu_read_register(16 + 0), 63 * 35);
  EXPECT_EQ(spu_read_register(4), 64 * 72);
  EXPECT_EQ(spu_read_register(0), 63 * 35);
}

// A saved song comes back where it was: the song played meanwhile is keyed off and the saved track plays on
// with its next note.
TEST_F(SoundDriverTest, RestoreBringsTheSavedSongBackWhereItWas) {
  load_instrument();
  test::SeqTrackSpec first;
  first.patterns = {{0x83, 0, 1, 0, 60, 4, 2, 100, 62, 4, 2, 100, 0x80}};
  play({first});
  ticks(1);  // note 60
  d_->saved = std::make_unique<SoundSavedSong>();
  d_->req_save = 1;
  ticks(1);
  const std::uint32_t saved_pos = d_->saved->tracks[0].pos;

  test::SeqTrackSpec other;
  other.patterns = {{0x83, 0, 1, 0, 64, 40, 40, 100, 0x80}};
  const std::vector<std::uint8_t> other_song = test::BuildSequence(0x5678, 80, {other});
  // The pitch register of the voice that plays track 0 (-1 when none does).
  auto track0_pitch = [&] {
    for (int i = 0; i < kSoundVoiceCount; ++i)
      if (d_->voices[i].active && d_->voices[i].track == 0) return static_cast<int>(spu_read_register(16 * i + 4));
    return -1;
  };
  snd_play_sequence(*d_, other_song);
  ticks(1);
  ASSERT_EQ(track0_pitch(), 64 * 64);
  keys_.clear();
  d_->req_restore = 1;
  ticks(2);  // the first pass stops the playing song, the next one restores
  EXPECT_EQ(d_->req_restore, 0);
  EXPECT_TRUE(snd_is_playing(*d_));
  ASSERT_TRUE(d_->tracks[0].active);
  EXPECT_EQ(d_->tracks[0].pos, saved_pos);
  ASSERT_FALSE(keys_.empty());
  EXPECT_EQ(std::get<1>(keys_.front()), 0);  // note 64 keyed off
  ticks(4);
  // Note 62 of the saved song.
  EXPECT_EQ(track0_pitch(), 64 * 62);
  EXPECT_EQ(std::get<1>(keys_.back()), 1);
}

// A song whose bytes the caller is about to free (the battle's music, freed when the next battle starts)
// stops, and the driver keeps no view into them: the field's resume of its own song afterwards compares against
// no song instead of reading freed bytes. Bytes the driver does not play from change nothing.
TEST_F(SoundDriverTest, ForgettingTheBytesOfThePlayingSongStopsItAndDropsTheView) {
  load_instrument();
  test::SeqTrackSpec track;
  track.patterns = {{0x83, 0, 1, 0, 64, 40, 40, 100, 0x80}};
  play({track});
  ticks(1);
  ASSERT_TRUE(snd_is_playing(*d_));
  const std::vector<std::uint8_t> elsewhere(64, 0);
  snd_forget_sequence(*d_, elsewhere);
  EXPECT_TRUE(snd_is_playing(*d_));
  EXPECT_EQ(d_->song.data(), song_.data());

  // The song saved over a battle and held apart from the driver (the field's holder) is kept as no song.
  d_->saved = std::make_unique<SoundSavedSong>();
  d_->req_save = 1;
  ticks(1);
  ASSERT_EQ(d_->saved->sequence.data(), song_.data());
  SoundSavedSong held = *d_->saved;
  snd_forget_saved_sequence(held, elsewhere);
  EXPECT_TRUE(held.playing);
  snd_forget_saved_sequence(held, song_);
  EXPECT_TRUE(held.sequence.empty());
  EXPECT_FALSE(held.playing);
  EXPECT_FALSE(held.tracks[0].active);

  snd_forget_sequence(*d_, song_);
  EXPECT_TRUE(d_->saved->sequence.empty());
  EXPECT_FALSE(snd_is_playing(*d_));
  EXPECT_TRUE(d_->song.empty());
  EXPECT_TRUE(d_->sequence.empty());
  std::vector<std::uint8_t>().swap(song_);
  // The field's song comes back with the same-song test, which now has no song to read.
  const std::vector<std::uint8_t> field_song = test::BuildSequence(0x1234, 80, {track});
  snd_play_sequence_fade(*d_, field_song, 30, true);
  ticks(1);
  EXPECT_TRUE(snd_is_playing(*d_));
  EXPECT_EQ(d_->song.data(), field_song.data());
}

}  // namespace
}  // namespace kv::psyq
