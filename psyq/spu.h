// The emulated sound processor: sound RAM, registers, 24 ADPCM voices, envelopes, noise, capture and reverb.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kv::psyq {

inline constexpr std::uint32_t kSpuRamSize = 0x80000;
inline constexpr int kSpuVoiceCount = 24;
/// Entries of each reverb filter ring: 64, stored twice, and 8 of zero padding.
inline constexpr std::size_t kSpuReverbRingSize = 136;

// Register byte offsets (console layout; of each low/high pair the first holds voices 0-15).
inline constexpr std::uint32_t kSpuRegMainVolLeft = 0x180;
inline constexpr std::uint32_t kSpuRegMainVolRight = 0x182;
inline constexpr std::uint32_t kSpuRegReverbVolLeft = 0x184;
inline constexpr std::uint32_t kSpuRegReverbVolRight = 0x186;
inline constexpr std::uint32_t kSpuRegKeyOnLo = 0x188;
inline constexpr std::uint32_t kSpuRegKeyOnHi = 0x18A;
inline constexpr std::uint32_t kSpuRegKeyOffLo = 0x18C;
inline constexpr std::uint32_t kSpuRegKeyOffHi = 0x18E;
inline constexpr std::uint32_t kSpuRegPitchModLo = 0x190;
inline constexpr std::uint32_t kSpuRegPitchModHi = 0x192;
inline constexpr std::uint32_t kSpuRegNoiseLo = 0x194;
inline constexpr std::uint32_t kSpuRegNoiseHi = 0x196;
inline constexpr std::uint32_t kSpuRegReverbOnLo = 0x198;
inline constexpr std::uint32_t kSpuRegReverbOnHi = 0x19A;
inline constexpr std::uint32_t kSpuRegEndxLo = 0x19C;
inline constexpr std::uint32_t kSpuRegEndxHi = 0x19E;
inline constexpr std::uint32_t kSpuRegReverbStart = 0x1A2;
inline constexpr std::uint32_t kSpuRegIrqAddress = 0x1A4;
inline constexpr std::uint32_t kSpuRegTransferAddress = 0x1A6;
inline constexpr std::uint32_t kSpuRegTransferData = 0x1A8;
inline constexpr std::uint32_t kSpuRegControl = 0x1AA;
inline constexpr std::uint32_t kSpuRegTransferControl = 0x1AC;
inline constexpr std::uint32_t kSpuRegStatus = 0x1AE;
inline constexpr std::uint32_t kSpuRegCdVolLeft = 0x1B0;
inline constexpr std::uint32_t kSpuRegCurMainVolLeft = 0x1B8;
inline constexpr std::uint32_t kSpuRegCurMainVolRight = 0x1BA;
inline constexpr std::uint32_t kSpuRegReverbConfig = 0x1C0;
inline constexpr std::uint32_t kSpuRegVoiceCurrentVolume = 0x200;

// Control register bits.
inline constexpr std::uint16_t kSpuCtrlEnable = 0x8000;
inline constexpr std::uint16_t kSpuCtrlUnmute = 0x4000;
inline constexpr std::uint16_t kSpuCtrlReverbWrites = 0x0080;
inline constexpr std::uint16_t kSpuCtrlIrqEnable = 0x0040;
inline constexpr std::uint16_t kSpuStatusIrq = 0x0040;

/// The 512-entry Gaussian interpolation table of the console's sound processor.
extern const std::array<std::int16_t, 512> kSpuGaussTable;

/// A volume sweep, or (without raw value and active flag) an envelope step.
struct SpuSweep {
  std::uint16_t raw = 0;
  std::int32_t level = 0;
  bool active = false;
  std::uint8_t rate = 0;
  bool decrease = false;
  bool exponential = false;
  std::uint32_t counter = 0;
};

enum SpuPhase : std::uint8_t { kPhaseOff = 0, kPhaseAttack = 1, kPhaseDecay = 2, kPhaseSustain = 3, kPhaseRelease = 4 };

struct SpuVoice {
  std::array<std::uint16_t, 8> regs{};  // vol L, vol R, pitch, start, ADSR1, ADSR2, ADSR level, repeat
  SpuSweep vol_left, vol_right;
  std::uint16_t current_address = 0;  // 8-byte units
  std::uint32_t pitch_counter = 0;
  std::uint8_t phase = kPhaseOff;
  std::int32_t env_level = 0;
  std::int32_t phase_target = 0;
  SpuSweep env_step;
  bool block_decoded = false;
  bool repeat_set_by_software = false;
  std::uint8_t block_flags = 0;
  std::array<std::int16_t, 31> buffer{};
  std::int16_t hist1 = 0, hist2 = 0;
  std::int32_t last_output = 0;
};

struct SpuState {
  std::function<void()> irq_callback;
  std::array<std::uint8_t, kSpuRamSize> ram{};
  std::array<std::uint16_t, 512> regs{};
  std::array<SpuVoice, kSpuVoiceCount> voices{};
  SpuSweep main_left, main_right;
  std::uint32_t endx = 0;
  std::uint32_t transfer_address = 0;
  std::uint16_t status = 0;
  std::uint32_t capture_pos = 0;
  std::int32_t noise_counter = 0;
  std::uint16_t noise_shift = 1;
  std::uint32_t reverb_address = 0;
  std::uint32_t reverb_ring_index = 0;
  // 64-entry rings of the reverb's filters, each entry stored twice (at i and i + 64) so a filter reads its taps
  // as one stretch; the last 8 entries stay zero, padding for 8-wide reads.
  std::array<std::int16_t, kSpuReverbRingSize> rev_in_left{}, rev_in_right{}, rev_out_left{}, rev_out_right{};
};

/// The one sound processor (created on first use, reset, IRQ callback installed).
SpuState& spu();

/// Zeroes sound RAM, registers, voices and every piece of mixer state; the noise register becomes 1.
void spu_reset();

/// Reads a register (offset masked to an even value below 0x400).
std::uint16_t spu_read_register(std::uint32_t offset);
/// Writes a register with its side effects (offset masked to an even value below 0x400).
void spu_write_register(std::uint32_t offset, std::uint16_t value);

/// Writes `count` words at the transfer address (one IRQ check for the range), wrapping in sound RAM.
void spu_transfer_write(const std::uint16_t* words, std::size_t count);
/// Reads `count` words from the transfer address (one IRQ check for the range), wrapping in sound RAM.
void spu_transfer_read(std::uint16_t* words, std::size_t count);

/// Produces one stereo output sample pair.
void spu_mix_sample(std::int16_t& left, std::int16_t& right);
/// Produces `count` interleaved stereo pairs, the same as `count` calls of spu_mix_sample.
void spu_render_block(std::int16_t* out, std::size_t count);
/// Produces up to `count` interleaved stereo pairs as spu_render_block does, stopping after the first sample in
/// which the IRQ fires; returns the number produced (at least 1 when `count` > 0).
std::size_t spu_render_until_irq(std::int16_t* out, std::size_t count);
/// Chooses whether stretches without events are rendered voice by voice (the default) or every sample through
/// the per-sample path; both give the same output. For tests and the benchmark's reference.
void spu_set_run_rendering(bool enabled);
/// Chooses whether the SIMD forms (SSE2 on x86-64) are used where the processor has them (the default) or the
/// plain forms every processor runs; both give the same output. For tests and the benchmark's reference.
void spu_set_simd(bool enabled);

// ---- Voice-level steps ----
void spu_key_on_voice(SpuState& s, int voice);
void spu_key_off_voice(SpuState& s, int voice);
/// Enters an envelope phase, loading its step parameters from the voice's ADSR words.
void spu_set_envelope_phase(SpuVoice& v, std::uint8_t phase);
/// One sample of a sweep or envelope step on `level`.
void spu_envelope_step(SpuSweep& step, std::int32_t& level);
/// Decodes one 16-byte ADPCM block into 28 samples using and updating the history; returns the flag byte.
std::uint8_t adpcm_decode_block(const std::uint8_t* block, std::int16_t* out, std::int16_t& hist1, std::int16_t& hist2);
/// Decodes the voice's current block into its sample buffer (IRQ check included).
void spu_voice_decode(SpuState& s, int voice);
/// One sample of voice `voice`; fills its output after the volumes.
void spu_voice_tick(SpuState& s, int voice, std::int32_t& left, std::int32_t& right);
/// One step of the noise generator.
void spu_noise_step(SpuState& s);
/// One sample of the reverb with the given inputs; fills the reverb outputs.
void spu_reverb_sample(SpuState& s, std::int32_t in_left, std::int32_t in_right, std::int32_t& out_left,
                       std::int32_t& out_right);
/// The work-area word address `offset_words` from the reverb current address, with the console's wrap.
std::uint32_t spu_reverb_address(const SpuState& s, std::int32_t offset_words);
std::int16_t spu_reverb_read(const SpuState& s, std::int32_t offset_words);
void spu_reverb_write(SpuState& s, std::int32_t offset_words, std::int32_t value);
/// Reads a 16-bit word of sound RAM at a byte address (wrapped into 512 KiB).
std::int16_t spu_ram_read16(const SpuState& s, std::uint32_t address);
/// The IRQ check for an access of `length` bytes starting at `address` (fires at most once).
void spu_irq_check_range(SpuState& s, std::uint32_t address, std::uint32_t length);
/// Loads a volume sweep from a volume register value.
void spu_volume_register(SpuSweep& sweep, std::uint16_t value);

}  // namespace kv::psyq
