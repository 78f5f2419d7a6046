// The SDL audio stream bound to the default playback device, as an audio sink.
#include "runtime/host/audio_stream.h"

#include <SDL3/SDL.h>

#include <climits>

namespace kv::runtime {

namespace {

// Plays 16-bit stereo samples on the default device through one SDL audio stream, wrapped as a
// sink. open_sdl_audio_sink starts the audio subsystem, opens the stream and hands both over to
// the sink, whose destructor gives them back in the opposite order. Samples pushed with put wait
// in the stream's queue, and SDL opens the device paused, so nothing is heard before pause(false).
class SdlAudioStreamSink : public psyq::AudioSink {
 public:
  explicit SdlAudioStreamSink(SDL_AudioStream* stream) : stream_(stream) {}
  ~SdlAudioStreamSink() override {
    SDL_DestroyAudioStream(stream_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  SdlAudioStreamSink(const SdlAudioStreamSink&) = delete;
  SdlAudioStreamSink& operator=(const SdlAudioStreamSink&) = delete;

  void set_gain(float gain) override { SDL_SetAudioStreamGain(stream_, gain); }
  void set_frequency_ratio(float ratio) override { SDL_SetAudioStreamFrequencyRatio(stream_, ratio); }
  std::size_t queued_bytes() const override {
    const int queued = SDL_GetAudioStreamQueued(stream_);
    // SDL reports a failure as -1, which is passed on as an empty queue.
    return queued > 0 ? static_cast<std::size_t>(queued) : 0;
  }
  void clear() override { SDL_ClearAudioStream(stream_); }
  bool put(const std::int16_t* samples, std::size_t frames) override {
    if (frames == 0) return true;
    // A frame is two 16-bit samples, 4 bytes, and SDL takes the length as an int, so more than
    // 536,870,911 frames are refused before the cast below could overflow.
    if (frames > static_cast<std::size_t>(INT_MAX) / 4) return false;
    return SDL_PutAudioStreamData(stream_, samples, static_cast<int>(frames * 4));
  }
  void pause(bool paused) override {
    if (paused) {
      SDL_PauseAudioStreamDevice(stream_);
    } else {
      SDL_ResumeAudioStreamDevice(stream_);
    }
  }

 SDL_AudioStream* stream() const { return stream_; }

 private:
  SDL_AudioStream* stream_;
};

}  // namespace

std::unique_ptr<psyq::AudioSink> open_sdl_audio_sink(std::string& error) {
  if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
    error = std::string("SDL audio: ") + SDL_GetError();
    return nullptr;
  }
  const SDL_AudioSpec format{SDL_AUDIO_S16LE, 2, 44100};
  SDL_AudioStream* stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &format, nullptr, nullptr);
  if (stream == nullptr) {
    error = std::string("SDL audio device: ") + SDL_GetError();
    // No sink exists yet whose destructor would release the subsystem, so this path does it.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  return std::make_unique<SdlAudioStreamSink>(stream);
}

SDL_AudioStream* sdl_audio_stream(psyq::AudioSink& sink) {
  auto* sdl = dynamic_cast<SdlAudioStreamSink*>(&sink);
  return sdl != nullptr ? sdl->stream() : nullptr;
}

}  // namespace kv::runtime
