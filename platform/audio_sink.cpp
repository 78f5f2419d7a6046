// The SDL2 queued-audio device as an audio sink, with software gain and ratio resampling.
#include "platform/audio_sink.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace kv::platform {

namespace {

// Opens an SDL playback device with no callback and wraps it in a sink that pushes sample blocks
// into SDL's queue. Each block is copied, scaled by the gain, resampled if the ratio is not 1,
// then queued. Gain and ratio therefore affect only blocks put afterwards, not audio already
// queued.
constexpr int kRate = 44100;

class SdlAudioSink : public psyq::AudioSink {
 public:
  explicit SdlAudioSink(SDL_AudioDeviceID device) : device_(device) {}
  ~SdlAudioSink() override { SDL_CloseAudioDevice(device_); }

  void set_gain(float gain) override { gain_ = std::clamp(gain, 0.0f, 1.0f); }
  void set_frequency_ratio(float ratio) override { ratio_ = ratio; }
  std::size_t queued_bytes() const override { return SDL_GetQueuedAudioSize(device_); }
  void clear() override {
    SDL_ClearQueuedAudio(device_);
    resampler_.reset();
  }
  bool put(const std::int16_t* samples, std::size_t frames) override {
    // Frames are stereo, so 512 frames copy 1024 samples; working on the copy leaves the caller's
    // buffer unchanged.
    scratch_.assign(samples, samples + 2 * frames);
    psyq::apply_gain(scratch_.data(), scratch_.size(), gain_);
    const std::vector<std::int16_t>* data = &scratch_;
    if (ratio_ != 1.0f) {
      resampled_.clear();
      resampler_.process(scratch_.data(), frames, ratio_, resampled_);
      data = &resampled_;
    } else {
      // Drops state left from an earlier ratio, so it cannot leak into the next resampled block.
      resampler_.reset();
    }
    // A block that yields no samples counts as success, with nothing queued.
    if (data->empty()) return true;
    return SDL_QueueAudio(device_, data->data(), static_cast<Uint32>(data->size() * sizeof(std::int16_t))) == 0;
  }
  void pause(bool paused) override { SDL_PauseAudioDevice(device_, paused ? 1 : 0); }

 private:
  SDL_AudioDeviceID device_;
  float gain_ = 1.0f;
  float ratio_ = 1.0f;
  psyq::RatioResampler resampler_;
  std::vector<std::int16_t> scratch_, resampled_;
};

}  // namespace

std::unique_ptr<psyq::AudioSink> open_sdl_audio_sink(std::string& error) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = std::string("SDL audio: ") + SDL_GetError();
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = kRate;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 1024;
  want.callback = nullptr;
  SDL_AudioSpec have{};
  // Allowing no changes makes SDL convert to the hardware's format itself, so `have` needs no
  // check.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    error = std::string("SDL audio device: ") + SDL_GetError();
    return nullptr;
  }
  // SDL opens devices paused; without this, queued audio would never play.
  SDL_PauseAudioDevice(device, 0);
  return std::make_unique<SdlAudioSink>(device);
}

}  // namespace kv::platform
