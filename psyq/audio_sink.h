// Audio sinks: where the audio output puts rendered 44,100 Hz stereo 16-bit samples. The console layer declares
// the interface; the host gives it a device (an SDL audio stream, runtime/host/audio_stream.h), headless runs and
// tests the null sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::psyq {

/// A device-bound queue of interleaved stereo signed 16-bit samples at 44,100 Hz, with the gain and frequency
/// ratio applied as it plays.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  /// Sets the factor applied to every sample put from now on (0 silences, 1 leaves samples as they are).
  virtual void set_gain(float gain) = 0;
  /// Plays the queue faster (above 1) or slower (below 1) than 44,100 Hz.
  virtual void set_frequency_ratio(float ratio) = 0;
  /// Bytes waiting in the queue (4 per sample frame).
  virtual std::size_t queued_bytes() const = 0;
  /// Drops everything queued.
  virtual void clear() = 0;
  /// Appends `frames` sample frames (2 values each); false when the device refused them.
  virtual bool put(const std::int16_t* samples, std::size_t frames) = 0;
  /// Pauses or resumes the device.
  virtual void pause(bool paused) = 0;
};

/// A sink with no device: it keeps count of what is queued so callers and tests can drain it by hand.
class NullAudioSink : public AudioSink {
 public:
  void set_gain(float gain) override { gain_ = gain; }
  void set_frequency_ratio(float ratio) override { ratio_ = ratio; }
  std::size_t queued_bytes() const override { return queued_frames_ * 4; }
  void clear() override {
    queued_frames_ = 0;
    ++clears_;
  }
  bool put(const std::int16_t* samples, std::size_t frames) override;
  void pause(bool paused) override { paused_ = paused; }

  /// Takes up to `frames` frames off the queue, as a device playing them would.
  void consume(std::size_t frames) { queued_frames_ -= frames < queued_frames_ ? frames : queued_frames_; }
  float gain() const { return gain_; }
  float ratio() const { return ratio_; }
  bool paused() const { return paused_; }
  int clears() const { return clears_; }
  /// Every value put so far, as put (the gain is the device's to apply; tests read `gain()`).
  const std::vector<std::int16_t>& history() const { return history_; }

 private:
  float gain_ = 1.0f;
  float ratio_ = 1.0f;
  bool paused_ = false;
  int clears_ = 0;
  std::size_t queued_frames_ = 0;
  std::vector<std::int16_t> history_;
};

}  // namespace kv::psyq
