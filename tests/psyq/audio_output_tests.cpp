// Tests of the audio output: frames per vblank, priming, the depth control, clears, gain and the WAV dump.
#include "psyq/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "psyq/spu.h"
#include "psyq/spu_library.h"
#include "runtime/host/runtime.h"
#include "tests/support/sound_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::psyq {
namespace {

// Feeds the audio output one field at a time and checks what reaches a null sink or a WAV file.
// The output, the sound processor, its library and the runtime keep global state, so the fixture
// resets all four before and after each test. A test opens the output with a sink, a dump path or
// both absent in turn, feeds fields directly or through the runtime's hook, then reads the sink,
// the statistics or the finished file. Tests that read the file close the output first.
class AudioOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::runtime_reset();
    spu_reset();
    spu_library_reset();
    audio_output_reset();
  }
  void TearDown() override {
    audio_output_reset();
    spu_reset();
    spu_library_reset();
    runtime::runtime_reset();
  }

  // The output takes ownership of the sink; the returned pointer only observes it and must not be
  // used once the output has let the sink go. EXPECT is used because ASSERT can't appear in a
  // function that returns a value.
  NullAudioSink* open_null(int volume = 100) {
    auto sink = std::make_unique<NullAudioSink>();
    NullAudioSink* raw = sink.get();
    AudioOptions options;
    options.volume = volume;
    std::string error;
    EXPECT_TRUE(audio_open_with_sink(options, std::move(sink), &error)) << error;
    return raw;
  }
};

// Reads little-endian. The top byte is widened to unsigned before its shift, since a byte of 0x80
// or more shifted by 24 as an int would overflow the sign bit.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::int16_t s16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
}

TEST_F(AudioOutputTest, FramesPerFieldCarryTheRemainder) {
  test::TempDir dir;
  AudioOptions options;
  options.audio_on = false;
  options.wav_path = (dir / "out.wav").string();
  std::string error;
  ASSERT_TRUE(audio_open_with_sink(options, nullptr, &error)) << error;
  // floor(k * 44,144,100 / 60,000) frames after k fields.
  const std::vector<std::pair<int, std::uint64_t>> expected = {{1, 735}, {2, 1471}, {3, 2207}, {4, 2942}, {10, 7357}};
  // Kept across the rows, because k and the expected frames are both totals since the output was
  // opened.
  int fed = 0;
  for (const auto& [k, frames] : expected) {
    while (fed < k) {
      runtime::runtime_instance().audio_feed();  // the hook the runtime calls once per vblank
      ++fed;
    }
    EXPECT_EQ(audio_wav_frames(), frames) << k;
  }
}

TEST_F(AudioOutputTest, PrimingRatioClearAndRestart) {
  NullAudioSink* sink = open_null();
  audio_feed_field();  // unprimed: 2,208 silent frames, then the field; the depth measured was 0
  EXPECT_TRUE(audio_primed());
  EXPECT_EQ(sink->queued_bytes(), 4u * (2208 + 735));
  EXPECT_FLOAT_EQ(sink->ratio(), 0.995f);
  // The priming field is left out of the statistics, so its depth of 0 doesn't become the minimum.
  EXPECT_EQ(audio_stats().fields, 0u);

  struct Step {
    std::size_t depth;
    float ratio;
  };
  // The ratio moves in a straight line around 2208 frames, by 0.005 for each 2208 away: at 1104 it
  // is 1 - 0.005 / 2 = 0.9975.
  for (const Step& s : {Step{2208, 1.0f}, Step{4416, 1.005f}, Step{1104, 0.9975f}}) {
    // Drains or fills the queue to exactly the wanted depth, in frames of 4 bytes, because the
    // feed measures the depth before adding its own field.
    const std::size_t now = sink->queued_bytes() / 4;
    if (now > s.depth) {
      sink->consume(now - s.depth);
    } else {
      const std::vector<std::int16_t> fill(2 * (s.depth - now), 0);
      sink->put(fill.data(), s.depth - now);
    }
    audio_feed_field();
    EXPECT_FLOAT_EQ(sink->ratio(), s.ratio) << s.depth;
  }
  EXPECT_EQ(audio_stats().fields, 3u);
  EXPECT_EQ(audio_stats().min_depth, 1104u);
  EXPECT_EQ(audio_stats().max_depth, 4416u);

  // Overfull (more than 35,331 bytes): cleared, counted as a drop, and the next field primes again.
  while (sink->queued_bytes() <= 35331) audio_feed_field();
  // The loop ends with the queue just over the limit; the limit is checked on entry to a feed, so
  // the next call is the one that clears.
  const std::size_t before = sink->history().size();
  audio_feed_field();
  EXPECT_EQ(audio_stats().drops, 1);
  EXPECT_FALSE(audio_primed());
  EXPECT_EQ(sink->clears(), 1);
  // The history counts samples, two per frame, so at most one field of 736 frames was added;
  // priming would have added 2208 frames more.
  EXPECT_LE(sink->history().size() - before, 2u * 736);  // no silence with the clear
  audio_feed_field();
  EXPECT_TRUE(audio_primed());

  // Empty while primed: a restart, answered with silence.
  sink->consume(sink->queued_bytes() / 4);
  audio_feed_field();
  EXPECT_EQ(audio_stats().restarts, 1);
  // A lower bound, since the field after the silence may hold 735 or 736 frames.
  EXPECT_GE(sink->queued_bytes(), 4u * (2208 + 735));
}

TEST_F(AudioOutputTest, VolumeGivesSquaredGainAndPauseReachesTheSink) {
  // Gain is (volume / 100) squared, so 50 gives 0.25; volumes outside 0 to 100 are clamped first.
  EXPECT_FLOAT_EQ(audio_gain_for_volume(50), 0.25f);
  EXPECT_FLOAT_EQ(audio_gain_for_volume(150), 1.0f);
  EXPECT_FLOAT_EQ(audio_gain_for_volume(-5), 0.0f);
  NullAudioSink* sink = open_null(50);
  EXPECT_FLOAT_EQ(sink->gain(), 0.25f);
  runtime::runtime_instance().audio_pause(true);
  EXPECT_TRUE(sink->paused());
  runtime::runtime_instance().audio_pause(false);
  EXPECT_FALSE(sink->paused());
}

TEST_F(AudioOutputTest, UnwritableWavPathIsReported) {
  test::TempDir dir;
  AudioOptions options;
  options.audio_on = false;
  // The folder "missing" is never created, so the file can't be opened.
  options.wav_path = (dir / "missing" / "out.wav").string();
  std::string error;
  EXPECT_FALSE(audio_open_with_sink(options, nullptr, &error));
  EXPECT_EQ(error, "cannot write " + options.wav_path);
  audio_feed_field();  // rendering goes on without the dump
  EXPECT_EQ(audio_wav_frames(), 0u);
}

// A voice on a looping block of constant 4096 samples (see the sound processor tests): the output settles at
// 4077 left and 2038 right after the envelope's first steps.
TEST_F(AudioOutputTest, WavDumpOfAKnownToneHasHeaderAndSamples) {
  spu_write_register(kSpuRegControl, kSpuCtrlEnable | kSpuCtrlUnmute);
  spu_write_register(kSpuRegMainVolLeft, 0x3FFF);
  spu_write_register(kSpuRegMainVolRight, 0x3FFF);
  const auto block = test::BuildAdpcmBlock(0, 0, 7, {1});
  // The sample must be in sound memory, and the voice's registers set, before the key-on write
  // below starts the voice.
  std::copy(block.begin(), block.end(), spu().ram.begin() + 0x1000);
  spu_write_register(0, 0x3FFF);
  // About half the left volume, which is why the right side settles at 2038 against 4077.
  spu_write_register(2, 0x2000);
  spu_write_register(4, 0x4000);
  // The start address register counts in units of 8 bytes.
  spu_write_register(6, 0x1000 / 8);
  spu_write_register(8, 0x000F);
  spu_write_register(kSpuRegKeyOnLo, 1);

  test::TempDir dir;
  AudioOptions options;
  options.audio_on = false;
  options.wav_path = (dir / "tone.wav").string();
  std::string error;
  ASSERT_TRUE(audio_open_with_sink(options, nullptr, &error));
  audio_feed_field();
  audio_feed_field();
  // Closing comes before the read, so that the file is complete with its final sizes.
  audio_close();

  const auto b = test::read_file(dir / "tone.wav");
  ASSERT_EQ(b.size(), 44u + 4u * 1471);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size leaves out its own 8 leading bytes: 44 + data - 8 = data + 36.
  EXPECT_EQ(u32_at(b, 4), 4u * 1471 + 36);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(b, 16), 16u);
  // Two 16-bit fields read as one number: the low half is format 1, the high half the channel
  // count.
  EXPECT_EQ(u32_at(b, 20), 0x00020001u);  // PCM, 2 channels
  EXPECT_EQ(u32_at(b, 24), 44100u);
  EXPECT_EQ(u32_at(b, 28), 176400u);
  EXPECT_EQ(u32_at(b, 32), 0x00100004u);  // 4 bytes a frame, 16 bits
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32_at(b, 40), 4u * 1471);
  const std::int16_t first[][2] = {{0, 0}, {1783, 891}, {3568, 1784}, {4077, 2038}, {2037, 1018}, {3822, 1911}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(s16_at(b, 44 + 4 * i), first[i][0]) << i;
    EXPECT_EQ(s16_at(b, 46 + 4 * i), first[i][1]) << i;
  }
  // Runs across the join between the two fields at frame 735, so a gap or repeat there would show.
  // ASSERT stops at the first bad frame instead of reporting over a thousand.
  for (std::size_t i = 6; i < 1471; ++i) {
    ASSERT_EQ(s16_at(b, 44 + 4 * i), 4077) << i;
    ASSERT_EQ(s16_at(b, 46 + 4 * i), 2038) << i;
  }
}

// Both size fields are 32 bits: the file size (36 + data) must not wrap, so the data stops at the last whole
// frame below 0xFFFFFFFF - 36.
TEST(AudioWav, HeaderCapsBothSizeFields) {
  EXPECT_EQ(kWavMaxFrames, 0x3FFFFFF6u);
  struct Case {
    std::uint64_t frames;
    std::uint32_t data, riff;
  };
  // 0x3FFFFFFC frames are 0xFFFFFFF0 bytes, which still fit the data field, but adding 36 would
  // wrap the RIFF size to 0x14. 0x50000000 frames would overflow the data size itself. Both must
  // give the capped values.
  for (const Case& c :
       {Case{kWavMaxFrames - 1, 0xFFFFFFD4u, 0xFFFFFFF8u}, Case{kWavMaxFrames, 0xFFFFFFD8u, 0xFFFFFFFCu},
        Case{kWavMaxFrames + 1, 0xFFFFFFD8u, 0xFFFFFFFCu}, Case{0x3FFFFFFC, 0xFFFFFFD8u, 0xFFFFFFFCu},
        Case{0x50000000, 0xFFFFFFD8u, 0xFFFFFFFCu}}) {
    const auto h = wav_header(c.frames);
    const std::vector<std::uint8_t> b(h.begin(), h.end());
    EXPECT_EQ(u32_at(b, 40), c.data) << c.frames;
    EXPECT_EQ(u32_at(b, 4), c.riff) << c.frames;
  }
}

TEST_F(AudioOutputTest, FullWavDumpStopsGrowingAndMatchesItsHeader) {
  test::TempDir dir;
  AudioOptions options;
  options.audio_on = false;
  options.wav_path = (dir / "capped.wav").string();
  options.wav_max_frames = 1000;  // a cap inside the second field (735 + 736 frames)
  std::string error;
  ASSERT_TRUE(audio_open_with_sink(options, nullptr, &error)) << error;
  // The first field writes 735 frames, the second only the 265 that still fit, and the third none.
  for (int field = 0; field < 3; ++field) audio_feed_field();
  EXPECT_EQ(audio_wav_frames(), 1000u);
  audio_close();
  const auto b = test::read_file(dir / "capped.wav");
  ASSERT_EQ(b.size(), 44u + 4000u);
  EXPECT_EQ(u32_at(b, 40), 4000u);
  EXPECT_EQ(u32_at(b, 4), 4036u);
}

}  // namespace
}  // namespace kv::psyq
