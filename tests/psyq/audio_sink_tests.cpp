// Tests of the audio sinks: software gain, the null sink's queue and the ratio resampler.
#include "psyq/audio_sink.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::psyq {
namespace {

TEST(AudioSink, GainRoundsAndClamps) {
  struct Case {
    std::int16_t in;
    float gain;
    std::int16_t out;
  };
  for (const Case& c : {Case{10, 0.3f, 3}, Case{30000, 1.5f, 32767}, Case{-30000, 1.5f, -32768}, Case{1234, 1.0f, 1234},
                        Case{1234, 0.0f, 0}}) {
    std::int16_t v = c.in;
    apply_gain(&v, 1, c.gain);
    EXPECT_EQ(v, c.out) << c.in << " x " << c.gain;
  }
}

TEST(AudioSink, NullSinkQueuesAndDrains) {
  NullAudioSink sink;
  sink.set_gain(0.25f);
  const std::vector<std::int16_t> frames = {400, -400, 800, -800, 1200, -1200};
  EXPECT_TRUE(sink.put(frames.data(), 3));
  EXPECT_EQ(sink.queued_bytes(), 12u);
  EXPECT_EQ(sink.history(), (std::vector<std::int16_t>{100, -100, 200, -200, 300, -300}));
  sink.consume(2);
  EXPECT_EQ(sink.queued_bytes(), 4u);
  sink.consume(10);
  EXPECT_EQ(sink.queued_bytes(), 0u);
  sink.put(frames.data(), 3);
  sink.clear();
  EXPECT_EQ(sink.queued_bytes(), 0u);
  EXPECT_EQ(sink.clears(), 1);
}

TEST(AudioSink, ResamplerKeepsRatioOneExactAndInterpolates) {
  RatioResampler r;
  std::vector<std::int16_t> in = {0, 0, 100, -100, 200, -200};
  std::vector<std::int16_t> out;
  r.process(in.data(), 3, 1.0, out);
  r.process(in.data(), 3, 1.0, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 0, 100, -100, 200, -200, 0, 0, 100, -100, 200, -200}));

  RatioResampler half;
  out.clear();
  half.process(in.data(), 3, 0.5, out);  // two outputs per input frame: midpoints in between
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 0, 50, -50, 100, -100, 150, -150, 200, -200}));
}

TEST(AudioSink, ResamplerNudgeChangesTheFrameCount) {
  for (double ratio : {1.005, 0.995}) {
    RatioResampler r;
    std::vector<std::int16_t> in(2 * 735, 1000);
    std::vector<std::int16_t> out;
    for (int field = 0; field < 100; ++field) r.process(in.data(), 735, ratio, out);
    const double expected = 73500.0 / ratio;
    EXPECT_NEAR(static_cast<double>(out.size() / 2), expected, 2.0) << ratio;
    for (std::int16_t v : out) ASSERT_EQ(v, 1000);
  }
}

}  // namespace
}  // namespace kv::psyq
