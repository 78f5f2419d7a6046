// Audio sinks: the SDL2 queued-audio device with software gain and ratio resampling, and the null sink.
#include "platform/audio_sink.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace kv::platform {

void apply_gain(std::int16_t* samples, std::size_t count, float gain) {
  if (gain == 1.0f) return;
  for (std::size_t i = 0; i < count; ++i) {
    const float v = std::nearbyint(static_cast<float>(samples[i]) * gain);
    samples[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
  }
}

bool NullAudioSink::put(const std::int16_t* samples, std::size_t frames) {
  const std::size_t start = history_.size();
  history_.insert(history_.end(), samples, samples + 2 * frames);
  apply_gain(history_.data() + start, 2 * frames, gain_);
  queued_frames_ += frames;
  return true;
}

void RatioResampler::process(const std::int16_t* in, std::size_t frames, double ratio, std::vector<std::int16_t>& out) {
  if (frames == 0) return;
  ratio = std::clamp(ratio, 0.5, 2.0);
  // Frame -1 is the last frame of the previous call, so interpolation runs across call boundaries.
  auto frame = [&](std::ptrdiff_t i, int c) -> double {
    if (i < 0) return have_last_ ? last_[c] : in[c];
    return in[2 * static_cast<std::size_t>(i) + c];
  };
  double pos = position_ - 1.0;
  const double end = static_cast<double>(frames) - 1.0;
  while (pos <= end) {
    const double base = std::floor(pos);
    const double frac = pos - base;
    const auto i = static_cast<std::ptrdiff_t>(base);
    for (int c = 0; c < 2; ++c) {
      const double a = frame(i, c);
      const double b = i + 1 <= static_cast<std::ptrdiff_t>(end) ? frame(i + 1, c) : a;
      out.push_back(static_cast<std::int16_t>(std::lround(a + (b - a) * frac)));
    }
    pos += ratio;
  }
  position_ = pos - end;
  last_[0] = in[2 * (frames - 1)];
  last_[1] = in[2 * (frames - 1) + 1];
  have_last_ = true;
}

namespace {

constexpr int kRate = 44100;

class SdlAudioSink : public AudioSink {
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
    scratch_.assign(samples, samples + 2 * frames);
    apply_gain(scratch_.data(), scratch_.size(), gain_);
    const std::vector<std::int16_t>* data = &scratch_;
    if (ratio_ != 1.0f) {
      resampled_.clear();
      resampler_.process(scratch_.data(), frames, ratio_, resampled_);
      data = &resampled_;
    } else {
      resampler_.reset();
    }
    if (data->empty()) return true;
    return SDL_QueueAudio(device_, data->data(), static_cast<Uint32>(data->size() * sizeof(std::int16_t))) == 0;
  }
  void pause(bool paused) override { SDL_PauseAudioDevice(device_, paused ? 1 : 0); }

 private:
  SDL_AudioDeviceID device_;
  float gain_ = 1.0f;
  float ratio_ = 1.0f;
  RatioResampler resampler_;
  std::vector<std::int16_t> scratch_, resampled_;
};

}  // namespace

std::unique_ptr<AudioSink> open_sdl_audio_sink(std::string& error) {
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
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    error = std::string("SDL audio device: ") + SDL_GetError();
    return nullptr;
  }
  SDL_PauseAudioDevice(device, 0);
  return std::make_unique<SdlAudioSink>(device);
}

}  // namespace kv::platform
