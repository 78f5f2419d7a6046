// The audio output: renders each vblank's share of 44,100 Hz stereo samples, dumps them to WAV, queues them.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "psyq/audio_sink.h"

namespace kv::psyq {

/// The most sample frames a WAV dump holds: both of its 32-bit size fields (data bytes, and 36 + data bytes for
/// the whole file) stay exact.
inline constexpr std::uint64_t kWavMaxFrames = (0xFFFFFFFFu - 36u) / 4u;

struct AudioOptions {
  bool audio_on = true;
  std::string wav_path;                          // UTF-8; empty: no dump
  int volume = 100;                              // 0..100
  std::uint64_t wav_max_frames = kWavMaxFrames;  // the dump stops here (at most kWavMaxFrames)
};

struct AudioStats {
  std::uint64_t depth_sum = 0;  // sample frames
  std::uint64_t fields = 0;
  std::uint64_t min_depth = 0x40000000;
  std::uint64_t max_depth = 0;
  std::int32_t restarts = 0;
  std::int32_t drops = 0;
};

inline constexpr std::uint32_t kAudioRate = 44100;
inline constexpr std::uint32_t kFieldRateNumerator = 44144100;  // 44,100 Hz x 1,001 fields per 60,000 s
inline constexpr std::uint32_t kFieldRateDenominator = 60000;
inline constexpr std::uint32_t kTargetDepthFrames = 2208;
inline constexpr std::uint32_t kOverfullBytes = 35331;

/// Opens the WAV dump, takes `sink` as the device (the host's SDL device; the null sink in headless runs and
/// tests; null means none) and hands the console host the audio hooks; false with `error` set when the dump
/// could not be opened (the game then runs without it).
bool audio_open_with_sink(const AudioOptions& options, std::unique_ptr<AudioSink> sink, std::string* error);
/// Renders, dumps and queues one vblank's samples (the host's audio-feed hook).
void audio_feed_field();
/// Pauses or resumes the device (the host's audio-pause hook); returns the flag.
bool audio_pause(bool paused);
/// Prints the statistics when asked, closes the device and finishes the WAV dump.
void audio_close();
/// Writes the 44-byte WAV header for `frames` sample frames at the start of the file.
bool wav_write_header(std::FILE* file, std::uint64_t frames);
/// The 44-byte WAV header for `frames` sample frames (capped at kWavMaxFrames).
std::array<std::uint8_t, 44> wav_header(std::uint64_t frames);

// ---- Inspection for tests ----
const AudioStats& audio_stats();
std::uint64_t audio_wav_frames();
bool audio_primed();
/// Gain for a 0..100 volume: (v / 100) squared, v clamped.
float audio_gain_for_volume(int volume);
/// Closes everything and puts the module back to its start state (tests).
void audio_output_reset();

}  // namespace kv::psyq
