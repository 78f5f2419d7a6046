// The default playback device as an audio sink of the console layer: an SDL audio stream of 44,100 Hz stereo
// signed 16-bit samples, which applies the gain and the frequency ratio as it plays.
#pragma once

#include <memory>
#include <string>

#include "psyq/audio_sink.h"

struct SDL_AudioStream;

namespace kv::runtime {

/// Starts SDL's audio subsystem when needed and opens a stream on the default playback device, paused; null with
/// `error` set ("SDL audio: ..." or "SDL audio device: ...").
std::unique_ptr<psyq::AudioSink> open_sdl_audio_sink(std::string& error);

/// The SDL stream of a sink that open_sdl_audio_sink made, so the gain and the frequency ratio it was given can
/// be read back; null for any other sink.
SDL_AudioStream* sdl_audio_stream(psyq::AudioSink& sink);

}  // namespace kv::runtime
