// The console sound library over the sound processor: transfers, voices, reverb, streaming, root counter 2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace kv::psyq {

using SpuCallback = std::function<void()>;
using SpuStreamCallback = std::function<void(std::uint32_t mask, int code)>;

struct SpuVoiceSettings {
  std::uint32_t voice_mask = 0;
  std::uint32_t attr_mask = 0;
  std::int16_t volume_left = 0, volume_right = 0;
  std::int16_t volume_mode_left = 0, volume_mode_right = 0;
  std::int16_t volume_x_left = 0, volume_x_right = 0;
  std::uint16_t pitch = 0;
  std::uint16_t note = 0;
  std::uint16_t sample_note = 0;
  std::int16_t envelope_x = 0;
  std::uint32_t start_address = 0;
  std::uint32_t loop_address = 0;
  std::int32_t attack_mode = 0, sustain_mode = 0, release_mode = 0;
  std::uint16_t attack_rate = 0, decay_rate = 0, sustain_rate = 0, release_rate = 0, sustain_level = 0;
  std::uint16_t adsr1 = 0, adsr2 = 0;
};

// Voice attribute mask bits.
inline constexpr std::uint32_t kSpuAttrVolLeft = 0x1, kSpuAttrVolRight = 0x2, kSpuAttrVolModeLeft = 0x4,
                               kSpuAttrVolModeRight = 0x8, kSpuAttrPitch = 0x10, kSpuAttrNote = 0x20,
                               kSpuAttrSampleNote = 0x40, kSpuAttrStart = 0x80, kSpuAttrAttackMode = 0x100,
                               kSpuAttrSustainMode = 0x200, kSpuAttrReleaseMode = 0x400, kSpuAttrAttackRate = 0x800,
                               kSpuAttrDecayRate = 0x1000, kSpuAttrSustainRate = 0x2000, kSpuAttrReleaseRate = 0x4000,
                               kSpuAttrSustainLevel = 0x8000, kSpuAttrLoop = 0x10000, kSpuAttrAdsr1 = 0x20000,
                               kSpuAttrAdsr2 = 0x40000;

struct SpuInputVolume {
  std::int16_t left = 0, right = 0;
  std::int32_t reverb = 0, mix = 0;
};

struct SpuCommonSettings {
  std::uint32_t attr_mask = 0;
  std::int16_t main_left = 0, main_right = 0;
  std::int16_t main_mode_left = 0, main_mode_right = 0;
  std::int16_t main_x_left = 0, main_x_right = 0;
  SpuInputVolume cd, ext;
};

struct SpuReverbSettings {
  std::uint32_t attr_mask = 0;
  std::uint32_t mode = 0;
  std::int16_t depth_left = 0, depth_right = 0;
  std::int32_t delay = 0, feedback = 0;
};

struct SpuStreamVoice {
  std::uint8_t status = 6;  // 6 normal, 2 the data holds the final part
  std::int32_t last_size = 0;
  std::uint32_t buffer_address = 0;
  std::span<const std::uint8_t> data;  // the next part of the sound's ADPCM data (a shorter span is padded with 0)
};

struct SpuStreamSetup {
  std::int32_t size = 0;
  std::int32_t second_word = 0;
  std::array<SpuStreamVoice, 24> voices{};
};

struct SpuReservedEntry {
  std::uint32_t address_word = 0;
  std::uint32_t size = 0;
};

/// Trace hooks (unset unless the sound trace is on).
struct SpuTraceHooks {
  std::function<void(const char* name, std::uint32_t mask, int code)> stream;
  std::function<void(const SpuVoiceSettings&)> voice;
  std::function<void(long on, std::uint32_t mask)> key;
};

inline constexpr std::uint32_t kRootCounter2Class = 0xF2000002;

/// The library's state (tests read it).
struct SpuLibrary {
  int transfer_mode = 0;
  std::uint32_t transfer_start = 512;
  bool busy = false;
  SpuCallback transfer_callback;
  bool drop_transfer_callback_once = false;
  SpuCallback irq_callback;
  bool irq_pending = false;
  bool stream_transfer_pending = false;
  std::array<std::uint16_t, 24> sample_note{};
  std::uint32_t keyed_mask = 0;
  bool reverb_on = false;
  std::uint32_t reverb_work_start = 0;
  std::uint32_t reverb_mode = 0;
  std::int16_t depth_left = 0, depth_right = 0;
  std::int32_t delay = 0, feedback = 0;
  SpuReservedEntry* reserved = nullptr;
  int reserved_count = 0;
  SpuTraceHooks trace;
};

/// The library's state.
SpuLibrary& spu_library();
/// Puts the library, the stream engine and root counter 2 back to their start values (tests).
void spu_library_reset();

// ---- Initialisation and transfers ----
void spu_library_init();
void spu_clear_transfer_callback();
int spu_init_reserved_table(int count, SpuReservedEntry* table);
bool spu_area_reserved(std::uint32_t start);
int spu_set_transfer_mode(int mode);
std::uint32_t spu_set_transfer_start(std::uint32_t address);
/// Writes `length` bytes (capped at 0x7EFF0) at the transfer start; returns the bytes written.
std::uint32_t spu_write(const std::uint8_t* source, std::uint32_t length);
/// Reads `length` bytes (capped at 0x7EFF0) from the transfer start; returns the bytes read.
std::uint32_t spu_read(std::uint8_t* destination, std::uint32_t length);
int spu_transfer_done();
SpuCallback spu_set_transfer_callback(SpuCallback callback);

// ---- Voices and common settings ----
void spu_set_key(int on, std::uint32_t voice_mask);
void spu_set_voice_settings(const SpuVoiceSettings& settings);
void spu_set_common_settings(const SpuCommonSettings& settings);
int spu_set_mute(int on);
int spu_set_reverb_voices(int how, std::uint32_t mask);
int spu_set_noise_voices(int how, std::uint32_t mask);
int spu_set_pitch_mod_voices(int how, std::uint32_t mask);
int spu_set_noise_clock(int n);
int spu_set_irq(int how);
std::uint32_t spu_set_irq_address(std::uint32_t address);
SpuCallback spu_set_irq_callback(SpuCallback callback);

// ---- Reverb ----
std::uint32_t spu_reverb_work_start(std::uint32_t mode);
int spu_set_reverb(int how);
int spu_set_reverb_mode_params(const SpuReverbSettings& settings);
void spu_get_reverb_mode_params(SpuReverbSettings& settings);
void spu_set_reverb_depth(const SpuReverbSettings& settings);
int spu_clear_reverb_work_area(std::uint32_t mode);

// ---- Streaming ----
SpuStreamSetup& spu_stream_init();
int spu_stream_quit();
int spu_stream_transfer(int flag, std::uint32_t voice_mask);
int spu_stream_status();
std::uint32_t spu_stream_voices();
int spu_stream_state_code();
SpuStreamCallback spu_stream_set_prepared_callback(SpuStreamCallback callback);
SpuStreamCallback spu_stream_set_transferred_callback(SpuStreamCallback callback);
SpuStreamCallback spu_stream_set_finished_callback(SpuStreamCallback callback);

// ---- Rendering ----
/// Renders `count` interleaved stereo pairs, running pending callbacks and root counter 2 per sample.
void spu_render_samples(std::int16_t* out, std::size_t count);

// ---- Root counter 2 ----
int counter2_set_target(std::uint32_t cls, std::uint32_t target, std::uint32_t mode);
std::uint32_t counter2_read(std::uint32_t cls);
int counter2_start(std::uint32_t cls);
int counter2_stop(std::uint32_t cls);
int counter2_clear(std::uint32_t cls);
std::uint32_t counter2_add_handler(std::uint32_t cls, std::uint32_t specifier, std::uint32_t mode, void (*handler)());
void counter2_tick(std::uint32_t n);
void counter2_reset();
std::uint32_t counter2_target();

}  // namespace kv::psyq
