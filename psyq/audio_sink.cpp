// The null audio sink, software gain and the ratio resampler of the audio output.
#include "psyq/audio_sink.h"

#include <algorithm>
#include <cmath>

namespace kv::psyq {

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

}  // namespace kv::psyq
