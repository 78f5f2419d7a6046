// The null audio sink.
#include "psyq/audio_sink.h"

namespace kv::psyq {

bool NullAudioSink::put(const std::int16_t* samples, std::size_t frames) {
  history_.insert(history_.end(), samples, samples + 2 * frames);
  queued_frames_ += frames;
  return true;
}

}  // namespace kv::psyq
