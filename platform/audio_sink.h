// The SDL2 audio device as an audio sink of the console layer: queued 44,100 Hz stereo 16-bit samples.
#pragma once

#include <memory>
#include <string>

#include "psyq/audio_sink.h"

namespace kv::platform {

/// Opens the default playback device through SDL2's queued audio (44,100 Hz, stereo, signed 16-bit), starting
/// the SDL audio subsystem when needed; null with `error` set ("SDL audio: ..." or "SDL audio device: ...").
std::unique_ptr<psyq::AudioSink> open_sdl_audio_sink(std::string& error);

}  // namespace kv::platform
