// The audio output: per-vblank rendering through the sound library, the WAV dump and the queue-depth control.
#include "psyq/audio_output.h"

#include <algorithm>
#include <array>
#include <vector>

#include "psyq/console_host.h"
#include "psyq/spu_library.h"
#include "runtime/base/file_write.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"

namespace kv::psyq {

namespace {

// Turns each vblank into a block of samples that goes to the WAV dump, the sink, or both. One
// static AudioOutput holds the state shared by opening, feeding and closing. audio_open_with_sink
// hands audio_feed_field to the console host, whose calls then drive everything. The sink plays on
// its own clock, so each feed compares the queue's depth with a target and adjusts the playing
// speed slightly, dropping or refilling the queue when it strays too far.
constexpr float kMaxNudge = 0.005f;

struct AudioOutput {
  std::unique_ptr<AudioSink> sink;
  std::FILE* wav = nullptr;
  std::uint64_t wav_frames = 0;
  std::uint64_t wav_max_frames = kWavMaxFrames;
  std::vector<std::int16_t> buffer;
  // The fraction of a sample frame owed to the next field, in units of 1/kFieldRateDenominator.
  std::uint32_t remainder = 0;
  bool primed = false;
  AudioStats stats;
  bool stats_on = false;

  // At program exit a dump still open gets its final header.
  ~AudioOutput() { finish_wav(); }

  // The header is rewritten with the final count before closing. Clearing the pointer makes a
  // second call harmless, as when audio_close is followed by the destructor.
  void finish_wav() {
    if (wav == nullptr) return;
    wav_write_header(wav, wav_frames);
    std::fclose(wav);
    wav = nullptr;
  }
};

AudioOutput& output() {
  static AudioOutput out;
  return out;
}

// Lowest byte first, as WAV requires: 44100 (0xAC44) is stored as 44 AC 00 00.
void put_header_u32(std::array<std::uint8_t, 44>& h, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_header_u16(std::array<std::uint8_t, 44>& h, std::size_t at, std::uint16_t v) {
  h[at] = static_cast<std::uint8_t>(v);
  h[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

std::FILE* open_for_writing(const std::string& utf8_path) {
  return runtime::open_file(runtime::utf8_to_path(utf8_path), "wb");
}

void pause_hook(bool paused) { audio_pause(paused); }

}  // namespace

std::array<std::uint8_t, 44> wav_header(std::uint64_t frames) {
  std::array<std::uint8_t, 44> h{};
  // Four bytes per stereo frame: 735 frames give 2940 data bytes and a RIFF size of 2976, which
  // leaves out the first 8 bytes of the file.
  const std::uint32_t data = static_cast<std::uint32_t>(std::min(frames, kWavMaxFrames) * 4);
  const char* riff = "RIFF";
  const char* wavefmt = "WAVEfmt ";
  const char* data_tag = "data";
  std::copy(riff, riff + 4, h.begin());
  put_header_u32(h, 4, data + 36);
  std::copy(wavefmt, wavefmt + 8, h.begin() + 8);
  put_header_u32(h, 16, 16);
  put_header_u16(h, 20, 1);
  put_header_u16(h, 22, 2);
  put_header_u32(h, 24, kAudioRate);
  put_header_u32(h, 28, kAudioRate * 4);
  put_header_u16(h, 32, 4);
  put_header_u16(h, 34, 16);
  std::copy(data_tag, data_tag + 4, h.begin() + 36);
  put_header_u32(h, 40, data);
  return h;
}

bool wav_write_header(std::FILE* file, std::uint64_t frames) {
  if (file == nullptr) return false;
  const auto h = wav_header(frames);
  // The old position is restored only if it lay past the header. In a new file it is 0, and
  // writing must go on right after the 44 bytes.
  const long end = std::ftell(file);
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  const bool ok = std::fwrite(h.data(), 1, h.size(), file) == h.size();
  if (end > static_cast<long>(h.size())) std::fseek(file, end, SEEK_SET);
  return ok;
}

float audio_gain_for_volume(int volume) {
  const float v = static_cast<float>(std::clamp(volume, 0, 100)) / 100.0f;
  // Squaring makes the low end of the scale finer: volume 50 gives a gain of 0.25.
  return v * v;
}

bool audio_open_with_sink(const AudioOptions& options, std::unique_ptr<AudioSink> sink, std::string* error) {
  AudioOutput& out = output();
  bool ok = true;
  if (!options.wav_path.empty()) {
    out.wav = open_for_writing(options.wav_path);
    if (out.wav != nullptr) {
      out.wav_frames = 0;
      out.wav_max_frames = std::min(options.wav_max_frames, kWavMaxFrames);
      // Holds the header's place until finish_wav writes the real count.
      wav_write_header(out.wav, 0);
    } else {
      if (error != nullptr) *error = "cannot write " + options.wav_path;
      ok = false;
    }
  }
  // Rendering drives the sound driver's tick, so the feed runs even without a device.
  console_host().set_audio_hooks(audio_feed_field, pause_hook);
  out.stats_on = runtime::getenv_utf8("KV_AUDIO_STATS").has_value();
  // A failed dump does not stop the device from being set up; ok only carries the failure to the
  // caller.
  if (!options.audio_on || !sink) return ok;
  sink->set_gain(audio_gain_for_volume(options.volume));
  sink->pause(false);
  out.sink = std::move(sink);
  return ok;
}

void audio_feed_field() {
  AudioOutput& out = output();
  // A field is worth 735.735 frames, so the remainder is carried. From 0, the first call gives 735
  // and keeps 44100; the second gives 736 and keeps 28200. Rounding each field instead would let
  // sound drift from the vblanks.
  const std::uint32_t total = out.remainder + kFieldRateNumerator;
  const std::size_t n = total / kFieldRateDenominator;
  out.remainder = total % kFieldRateDenominator;
  out.buffer.resize(2 * n);
  spu_render_samples(out.buffer.data(), n);
  if (out.wav != nullptr) {
    // A full dump stops growing, so the file always matches its header.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(n, out.wav_max_frames - out.wav_frames));
    if (room > 0 && std::fwrite(out.buffer.data(), sizeof(std::int16_t), 2 * room, out.wav) == 2 * room)
      out.wav_frames += room;
  }
  if (!out.sink) return;
  // Measured before this field's samples are added, so it shows what was left over from earlier
  // ones.
  const std::size_t queued = out.sink->queued_bytes();
  const std::uint64_t depth = queued / 4;
  bool refill = !out.primed;
  if (out.primed) {
    out.stats.depth_sum += depth;
    ++out.stats.fields;
    out.stats.min_depth = std::min(out.stats.min_depth, depth);
    out.stats.max_depth = std::max(out.stats.max_depth, depth);
    if (depth > 0) {
      // More than 8832 frames, about 200 ms, are waiting: the queue is emptied to cut the delay.
      // refill is already decided, so the silence goes in with the next call.
      if (queued > kOverfullBytes) {
        out.sink->clear();
        ++out.stats.drops;
        out.primed = false;
      }
    } else {
      // The queue ran dry since the last field.
      ++out.stats.restarts;
      refill = true;
    }
  }
  if (refill) {
    // About 50 ms of silence, or three fields, as a cushion against late calls.
    const std::vector<std::int16_t> silence(2 * kTargetDepthFrames, 0);
    out.sink->put(silence.data(), kTargetDepthFrames);
    out.primed = true;
  }
  // The speed changes in proportion to the distance from the target, by at most 0.5%. A depth of
  // 3312 is half a target too deep and gives 1.0025, draining the queue faster; 0 gives 0.995,
  // letting it grow.
  float x = (static_cast<float>(depth) - static_cast<float>(kTargetDepthFrames)) /
            static_cast<float>(kTargetDepthFrames) * kMaxNudge;
  x = std::clamp(x, -kMaxNudge, kMaxNudge);
  out.sink->set_frequency_ratio(1.0f + x);
  out.sink->put(out.buffer.data(), n);
}

bool audio_pause(bool paused) {
  AudioOutput& out = output();
  if (out.sink) out.sink->pause(paused);
  return paused;
}

void audio_close() {
  AudioOutput& out = output();
  // With no field counted, the mean would divide by zero and the minimum would still be its start
  // value.
  if (out.stats_on && out.stats.fields > 0) {
    const double mean =
        1000.0 * static_cast<double>(out.stats.depth_sum) / static_cast<double>(out.stats.fields) / kAudioRate;
    runtime::log_printf(
        "[audio] stream depth: mean %.1f ms, min %.1f ms, max %.1f ms over %llu fields; %d restarts, %d drops\n", mean,
        static_cast<double>(out.stats.min_depth) * 1000.0 / kAudioRate,
        static_cast<double>(out.stats.max_depth) * 1000.0 / kAudioRate,
        static_cast<unsigned long long>(out.stats.fields), out.stats.restarts, out.stats.drops);
  }
  // Later feeds still render, but queue nothing. The counters stay readable until
  // audio_output_reset.
  out.sink.reset();
  out.finish_wav();
}

const AudioStats& audio_stats() { return output().stats; }
std::uint64_t audio_wav_frames() { return output().wav_frames; }
bool audio_primed() { return output().primed; }

void audio_output_reset() {
  AudioOutput& out = output();
  out.sink.reset();
  out.finish_wav();
  out.wav_frames = 0;
  out.wav_max_frames = kWavMaxFrames;
  out.buffer.clear();
  out.remainder = 0;
  out.primed = false;
  out.stats = AudioStats{};
  out.stats_on = false;
}

}  // namespace kv::psyq
