// Tests of the SDL audio stream as the console layer's audio sink, on SDL's dummy audio driver.
#include "runtime/host/audio_stream.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/leak_check.h"

namespace kv::runtime {
namespace {

TEST(AudioStream, QueuesClearsAndTakesGainAndRatio) {
  kv::test::ignore_leaks_begin();  // the audio driver keeps a few allocations until exit
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
  std::string error;
  {
    std::unique_ptr<psyq::AudioSink> sink = open_sdl_audio_sink(error);
    ASSERT_NE(sink, nullptr) << error;
    // Paused, so nothing plays the queue away while it is counted.
    sink->pause(true);
    SDL_AudioStream* stream = sdl_audio_stream(*sink);
    ASSERT_NE(stream, nullptr);
    // The stream starts at gain 1 and ratio 1; each call hands its value on unchanged.
    sink->set_gain(0.25f);
    sink->set_frequency_ratio(1.005f);
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(stream), 0.25f);
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamFrequencyRatio(stream), 1.005f);
    sink->set_gain(0.0f);
    sink->set_frequency_ratio(0.995f);
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamGain(stream), 0.0f);
    EXPECT_FLOAT_EQ(SDL_GetAudioStreamFrequencyRatio(stream), 0.995f);
    const std::vector<std::int16_t> frames(2 * 735, 1000);
    ASSERT_TRUE(sink->put(frames.data(), 735));
    ASSERT_TRUE(sink->put(frames.data(), 0));
    EXPECT_EQ(sink->queued_bytes(), 4u * 735);
    sink->clear();
    EXPECT_EQ(sink->queued_bytes(), 0u);
    sink->pause(false);
    EXPECT_TRUE(sink->put(frames.data(), 735));
  }
  psyq::NullAudioSink other;
  EXPECT_EQ(sdl_audio_stream(other), nullptr);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);  // the sink's end quits the audio subsystem it started
  SDL_Quit();
  kv::test::ignore_leaks_end();
}

}  // namespace
}  // namespace kv::runtime
