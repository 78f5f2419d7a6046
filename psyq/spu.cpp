// The emulated sound processor: register side effects, ADPCM voices, envelopes, noise, capture, reverb, mixing.
//
// Index: Registers, Envelopes, Voices (decoder, voice tick, noise, a voice through a run with SIMD forms), Reverb,
// Mixing (per-sample path, runs rendered voice by voice).
#include "psyq/spu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv::psyq {

namespace {

constexpr std::int32_t clamp16(std::int32_t v) { return std::clamp<std::int32_t>(v, -0x8000, 0x7FFF); }

// Reverb configuration word indexes (register order from 0x1C0).
enum ReverbWord {
  dAPF1,
  dAPF2,
  vIIR,
  vCOMB1,
  vCOMB2,
  vCOMB3,
  vCOMB4,
  vWALL,
  vAPF1,
  vAPF2,
  mLSAME,
  mRSAME,
  mLCOMB1,
  mRCOMB1,
  mLCOMB2,
  mRCOMB2,
  dLSAME,
  dRSAME,
  mLDIFF,
  mRDIFF,
  mLCOMB3,
  mRCOMB3,
  mLCOMB4,
  mRCOMB4,
  dLDIFF,
  dRDIFF,
  mLAPF1,
  mRAPF1,
  mLAPF2,
  mRAPF2,
  vLIN,
  vRIN
};

// The 39-tap half-band filter of the reverb's 22,050 Hz stage.
constexpr std::array<std::int32_t, 39> kReverbFir = {
    -1,    0, 2,     0, -10,  0, 35,   0, -103, 0, 266,  0, -616, 0, 1332, 0, -2960, 0, 10246, 16384,
    10246, 0, -2960, 0, 1332, 0, -616, 0, 266,  0, -103, 0, 35,   0, -10,  0, 2,     0, -1};

constexpr std::array<std::array<std::int32_t, 2>, 5> kAdpcmFilters = {
    {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}}};

std::uint16_t reg(const SpuState& s, std::uint32_t offset) { return s.regs[(offset & 0x3FE) >> 1]; }
std::uint16_t control(const SpuState& s) { return reg(s, kSpuRegControl); }
std::uint32_t voice_mask_reg(const SpuState& s, std::uint32_t lo) {
  return static_cast<std::uint32_t>(reg(s, lo)) | (static_cast<std::uint32_t>(reg(s, lo + 2)) << 16);
}
std::int32_t reverb_word(const SpuState& s, int w) { return reg(s, kSpuRegReverbConfig + 2 * w); }

void write_ram16(SpuState& s, std::uint32_t address, std::uint16_t value) {
  address &= kSpuRamSize - 2;
  s.ram[address] = static_cast<std::uint8_t>(value);
  s.ram[address + 1] = static_cast<std::uint8_t>(value >> 8);
}

void fire_irq(SpuState& s) {
  s.status |= kSpuStatusIrq;
  if (s.irq_callback) s.irq_callback();
}

// The step constants of each rate, worked out once: the level change and the counter increment per sample, for
// rising and falling steps, and the slower pair a rising exponential step uses above level 0x5FFF.
struct EnvelopeRate {
  std::int32_t delta_up, delta_up_high, delta_down;
  std::uint32_t increment, increment_up_high;
};

constexpr std::array<EnvelopeRate, 128> make_envelope_rates() {
  std::array<EnvelopeRate, 128> t{};
  for (int r = 0; r < 128; ++r) {
    const int index = r & 3;
    const int shift = r >> 2;
    EnvelopeRate& e = t[static_cast<std::size_t>(r)];
    e.delta_down = index - 8;
    e.delta_up = 7 - index;
    if (shift <= 10) {
      e.delta_down *= 1 << (11 - shift);
      e.delta_up *= 1 << (11 - shift);
      e.increment = 0x8000;
      e.delta_up_high = r >= 40 ? e.delta_up >> 1 : e.delta_up >> 2;
      e.increment_up_high = r >= 40 ? 0x4000 : 0x8000;
    } else {
      e.increment = 0x8000u >> std::min(shift - 11, 16);
      e.delta_up_high = e.delta_up;
      e.increment_up_high = e.increment >> 2;
    }
  }
  return t;
}

constexpr std::array<EnvelopeRate, 128> kEnvelopeRates = make_envelope_rates();

// One envelope or sweep step (the rate's constants from the table); see spu_envelope_step.
inline void envelope_step(SpuSweep& st, std::int32_t& level) {
  const EnvelopeRate& e = kEnvelopeRates[st.rate & 0x7F];
  std::int32_t delta;
  std::uint32_t increment;
  if (st.decrease) {
    delta = st.exponential ? (e.delta_down * level) >> 15 : e.delta_down;
    increment = e.increment;
  } else if (st.exponential && level > 0x5FFF) {
    delta = e.delta_up_high;
    increment = e.increment_up_high;
  } else {
    delta = e.delta_up;
    increment = e.increment;
  }
  st.counter += increment;
  if (st.counter & 0x8000) {
    level = std::clamp<std::int32_t>(level + delta, 0, 0x7FFF);
    st.counter = 0;
  }
}

inline void sweep_tick(SpuSweep& sw) {
  if (!sw.active) return;
  envelope_step(sw, sw.level);
  sw.active = sw.decrease ? sw.level > 0 : sw.level < 0x7FFF;
}

bool& simd_enabled() {
  static bool enabled = true;
  return enabled;
}

// The reverb filter's taps in the order of a ring's stretch (oldest entry first; the filter is symmetric, so the
// order is the same), padded with zeros to 40 for 8-wide reads. The output filter leaves the centre tap out.
struct FirTaps {
  alignas(16) std::array<std::int16_t, 40> w;
};
constexpr FirTaps make_fir_taps(bool centre) {
  FirTaps t{};
  for (std::size_t k = 0; k < kReverbFir.size(); ++k)
    t.w[k] = static_cast<std::int16_t>((k == 19 && !centre) ? 0 : kReverbFir[k]);
  return t;
}
constexpr FirTaps kFirInputTaps = make_fir_taps(true);
constexpr FirTaps kFirOutputTaps = make_fir_taps(false);

// Stores a reverb ring entry and its mirror 64 entries on, so a filter reads its taps as one stretch.
inline void ring_store(std::array<std::int16_t, kSpuReverbRingSize>& ring, std::uint32_t index, std::int16_t value) {
  ring[index] = value;
  ring[index + 64] = value;
}

// The filter sum over the 39 entries up to ring index `index` (the entry 38 back first). Every product and
// partial sum fits in 32 bits (the taps' magnitudes add up to 47,526, times at most 32,768), so the order of the
// additions does not change the sum.
std::int32_t fir_sum(const std::array<std::int16_t, kSpuReverbRingSize>& ring, std::uint32_t index,
                     const FirTaps& taps) {
  const std::int16_t* x = ring.data() + index + 64 - 38;
#if defined(__SSE2__)
  if (simd_enabled()) {
    __m128i acc = _mm_setzero_si128();
    for (std::size_t j = 0; j < 40; j += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
      const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(taps.w.data() + j));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(a, b));
    }
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
    return _mm_cvtsi128_si32(acc);
  }
#endif
  std::int32_t sum = 0;
  for (std::size_t j = 0; j < 39; ++j) sum += x[j] * taps.w[j];
  return sum;
}

// An ADSR word written while a phase runs takes effect at once, but the envelope keeps its step counter while
// the phase's rate is unchanged: the driver rewrites the same words on every voice update, and a slow envelope
// whose step takes longer than the update interval would otherwise never step.
void reload_envelope_step(SpuVoice& v) {
  const SpuSweep before = v.env_step;
  spu_set_envelope_phase(v, v.phase);
  if (v.env_step.rate == before.rate) v.env_step.counter = before.counter;
}

void reset_state(SpuState& s) {
  auto callback = std::move(s.irq_callback);
  s.ram.fill(0);
  s.regs.fill(0);
  s.voices.fill(SpuVoice{});
  s.main_left = SpuSweep{};
  s.main_right = SpuSweep{};
  s.endx = 0;
  s.transfer_address = 0;
  s.status = 0;
  s.capture_pos = 0;
  s.noise_counter = 0;
  s.noise_shift = 1;
  s.reverb_address = 0;
  s.reverb_ring_index = 0;
  s.rev_in_left.fill(0);
  s.rev_in_right.fill(0);
  s.rev_out_left.fill(0);
  s.rev_out_right.fill(0);
  s.irq_callback = std::move(callback);
}

}  // namespace

SpuState& spu() {
  // The state is large (sound RAM): allocated once, destroyed at exit with its callback.
  static const std::unique_ptr<SpuState> state = [] {
    auto st = std::make_unique<SpuState>();
    reset_state(*st);
    return st;
  }();
  return *state;
}

void spu_reset() { reset_state(spu()); }

// ---- Registers ----

void spu_volume_register(SpuSweep& sweep, std::uint16_t value) {
  sweep.raw = value;
  if ((value & 0x8000) == 0) {
    sweep.active = false;
    sweep.level = static_cast<std::int16_t>(static_cast<std::uint16_t>(value << 1));
    return;
  }
  sweep.counter = 0;
  sweep.rate = value & 0x7F;
  sweep.exponential = (value & 0x4000) != 0;
  sweep.decrease = (value & 0x2000) != 0;
  if (sweep.level < 0) sweep.level = 0;
  sweep.active = true;
}

std::uint16_t spu_read_register(std::uint32_t offset) {
  SpuState& s = spu();
  offset &= 0x3FE;
  if (offset < 0x180) {
    const SpuVoice& v = s.voices[offset >> 4];
    if ((offset & 0xF) == 12) return static_cast<std::uint16_t>(v.env_level);
    return s.regs[offset >> 1];
  }
  if (offset >= kSpuRegVoiceCurrentVolume && offset < kSpuRegVoiceCurrentVolume + 4 * kSpuVoiceCount) {
    const SpuVoice& v = s.voices[(offset - kSpuRegVoiceCurrentVolume) >> 2];
    return static_cast<std::uint16_t>((offset & 2) ? v.vol_right.level : v.vol_left.level);
  }
  switch (offset) {
    case kSpuRegEndxLo:
      return static_cast<std::uint16_t>(s.endx);
    case kSpuRegEndxHi:
      return static_cast<std::uint16_t>(s.endx >> 16);
    case kSpuRegStatus:
      return static_cast<std::uint16_t>((control(s) & 0x3F) | (s.status & 0xFFC0));
    case kSpuRegCurMainVolLeft:
      return static_cast<std::uint16_t>(s.main_left.level);
    case kSpuRegCurMainVolRight:
      return static_cast<std::uint16_t>(s.main_right.level);
    default:
      return s.regs[offset >> 1];
  }
}

void spu_write_register(std::uint32_t offset, std::uint16_t value) {
  SpuState& s = spu();
  offset &= 0x3FE;
  s.regs[offset >> 1] = value;
  if (offset < 0x180) {
    SpuVoice& v = s.voices[offset >> 4];
    const std::uint32_t r = (offset & 0xF) >> 1;
    v.regs[r] = value;
    switch (r) {
      case 0:
        spu_volume_register(v.vol_left, value);
        break;
      case 1:
        spu_volume_register(v.vol_right, value);
        break;
      case 4:
      case 5:
        if (v.phase != kPhaseOff) reload_envelope_step(v);
        break;
      case 6:
        v.env_level = static_cast<std::int16_t>(value);
        break;
      case 7:
        v.repeat_set_by_software = true;
        break;
      default:
        break;
    }
    return;
  }
  switch (offset) {
    case kSpuRegMainVolLeft:
      spu_volume_register(s.main_left, value);
      break;
    case kSpuRegMainVolRight:
      spu_volume_register(s.main_right, value);
      break;
    case kSpuRegKeyOnLo:
    case kSpuRegKeyOnHi:
    case kSpuRegKeyOffLo:
    case kSpuRegKeyOffHi: {
      const int base = (offset == kSpuRegKeyOnHi || offset == kSpuRegKeyOffHi) ? 16 : 0;
      const bool on = offset == kSpuRegKeyOnLo || offset == kSpuRegKeyOnHi;
      for (int bit = 0; bit < 16 && base + bit < kSpuVoiceCount; ++bit) {
        if ((value & (1u << bit)) == 0) continue;
        if (on) {
          spu_key_on_voice(s, base + bit);
        } else {
          spu_key_off_voice(s, base + bit);
        }
      }
      break;
    }
    case kSpuRegReverbStart:
      s.reverb_address = (static_cast<std::uint32_t>(value) * 4) & 0x3FFFF;
      break;
    case kSpuRegTransferAddress:
      s.transfer_address = (static_cast<std::uint32_t>(value) * 8) & (kSpuRamSize - 1);
      break;
    case kSpuRegTransferData:
      spu_irq_check_range(s, s.transfer_address, 2);
      write_ram16(s, s.transfer_address, value);
      s.transfer_address = (s.transfer_address + 2) & (kSpuRamSize - 1);
      break;
    case kSpuRegControl:
      if ((value & kSpuCtrlIrqEnable) == 0) s.status &= static_cast<std::uint16_t>(~kSpuStatusIrq);
      break;
    default:
      break;
  }
}

void spu_irq_check_range(SpuState& s, std::uint32_t address, std::uint32_t length) {
  if ((control(s) & kSpuCtrlIrqEnable) == 0 || (s.status & kSpuStatusIrq) != 0) return;
  const std::uint32_t irq = static_cast<std::uint32_t>(reg(s, kSpuRegIrqAddress)) * 8;
  if (irq - address < length) fire_irq(s);
}

void spu_transfer_write(const std::uint16_t* words, std::size_t count) {
  SpuState& s = spu();
  spu_irq_check_range(s, s.transfer_address, static_cast<std::uint32_t>(std::min<std::size_t>(count, kSpuRamSize) * 2));
  for (std::size_t i = 0; i < count; ++i) {
    write_ram16(s, s.transfer_address, words[i]);
    s.transfer_address = (s.transfer_address + 2) & (kSpuRamSize - 1);
  }
}

void spu_transfer_read(std::uint16_t* words, std::size_t count) {
  SpuState& s = spu();
  spu_irq_check_range(s, s.transfer_address, static_cast<std::uint32_t>(std::min<std::size_t>(count, kSpuRamSize) * 2));
  for (std::size_t i = 0; i < count; ++i) {
    words[i] = static_cast<std::uint16_t>(spu_ram_read16(s, s.transfer_address));
    s.transfer_address = (s.transfer_address + 2) & (kSpuRamSize - 1);
  }
}

std::int16_t spu_ram_read16(const SpuState& s, std::uint32_t address) {
  address &= kSpuRamSize - 2;
  return static_cast<std::int16_t>(s.ram[address] | (s.ram[address + 1] << 8));
}

// ---- Envelopes ----

void spu_envelope_step(SpuSweep& st, std::int32_t& level) { envelope_step(st, level); }

void spu_set_envelope_phase(SpuVoice& v, std::uint8_t phase) {
  const std::uint16_t lo = v.regs[4];
  const std::uint16_t hi = v.regs[5];
  v.phase = phase;
  v.env_step.counter = 0;
  switch (phase) {
    case kPhaseAttack:
      v.env_step.rate = (lo >> 8) & 0x7F;
      v.env_step.exponential = (lo & 0x8000) != 0;
      v.env_step.decrease = false;
      v.phase_target = 0x7FFF;
      break;
    case kPhaseDecay:
      v.env_step.rate = static_cast<std::uint8_t>(((lo >> 4) & 0xF) * 4);
      v.env_step.decrease = true;
      v.env_step.exponential = true;
      v.phase_target = ((lo & 0xF) + 1) * 0x800;
      break;
    case kPhaseSustain:
      v.env_step.rate = (hi >> 6) & 0x7F;
      v.env_step.exponential = (hi & 0x8000) != 0;
      v.env_step.decrease = (hi & 0x4000) != 0;
      v.phase_target = 0;
      break;
    case kPhaseRelease:
      v.env_step.rate = static_cast<std::uint8_t>((hi & 0x1F) * 4);
      v.env_step.exponential = (hi & 0x20) != 0;
      v.env_step.decrease = true;
      v.phase_target = 0;
      break;
    default:
      break;
  }
}

void spu_key_on_voice(SpuState& s, int voice) {
  SpuVoice& v = s.voices[voice];
  v.pitch_counter = 0;
  v.block_decoded = false;
  v.repeat_set_by_software = false;
  v.env_level = 0;
  v.current_address = static_cast<std::uint16_t>(v.regs[3] & ~1u);
  v.hist1 = v.hist2 = 0;
  v.buffer.fill(0);
  spu_set_envelope_phase(v, kPhaseAttack);
  s.endx &= ~(1u << voice);
}

void spu_key_off_voice(SpuState& s, int voice) {
  SpuVoice& v = s.voices[voice];
  if (v.phase == kPhaseAttack || v.phase == kPhaseDecay || v.phase == kPhaseSustain)
    spu_set_envelope_phase(v, kPhaseRelease);
}

// ---- Voices ----

namespace {

#if defined(__GNUC__) || defined(__clang__)
#define KV_SPU_INLINE inline __attribute__((always_inline))
#define KV_SPU_LAMBDA_INLINE __attribute__((always_inline))
#else
#define KV_SPU_INLINE inline
#define KV_SPU_LAMBDA_INLINE
#endif

// Decodes a block's 28 samples with filter kFilter. The history lives in locals: the caller's history and output
// buffer sit in the same voice, so writing through the references would force a reload every sample.
template <int kFilter>
KV_SPU_INLINE void decode_samples(const std::uint8_t* block, int shift, std::int16_t* out, std::int32_t& hist1_ref,
                                  std::int32_t& hist2_ref) {
  // The filter's weights as constants, so the compiler can multiply by shifts and adds where that is shorter
  // (and filter 0 has no chain from sample to sample at all).
  constexpr std::int32_t pos = kAdpcmFilters[kFilter][0];
  constexpr std::int32_t neg = kAdpcmFilters[kFilter][1];
  std::int32_t hist1 = hist1_ref, hist2 = hist2_ref;
  // s = clamp16((raw >> shift) + ((pos * h1 + neg * h2 + 32) >> 6)) is computed as
  // clamp16((pos * h1 + (neg * h2 + 32 + (raw >> shift) * 64)) >> 6): adding a multiple of 64 before the shift
  // is the same as adding its quotient after it, and only pos * h1 waits on the previous sample. The clamp is a
  // rarely taken branch, which keeps it off that chain too.
  auto one = [&](int nibble, std::int16_t* o) KV_SPU_LAMBDA_INLINE {
    const std::int32_t raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(nibble << 12));
    const std::int32_t rest = neg * hist2 + 32 + (raw >> shift) * 64;
    std::int32_t sample = (pos * hist1 + rest) >> 6;
    if (static_cast<std::uint32_t>(sample + 0x8000) > 0xFFFFu) [[unlikely]]
      sample = clamp16(sample);
    hist2 = hist1;
    hist1 = sample;
    *o = static_cast<std::int16_t>(sample);
  };
  for (int i = 0; i < 14; ++i) {
    const std::uint8_t byte = block[2 + i];
    one(byte & 0xF, out + 2 * i);
    one(byte >> 4, out + 2 * i + 1);
  }
  hist1_ref = hist1;
  hist2_ref = hist2;
}

// Decodes 28 samples of a block (shift and filter from its header); returns its flag byte.
std::uint8_t decode_block(const std::uint8_t* block, std::int16_t* out, std::int16_t& hist1_ref,
                          std::int16_t& hist2_ref) {
  int shift = block[0] & 0xF;
  if (shift > 12) shift = 9;  // the hardware treats shifts 13-15 as 9
  int filter = (block[0] >> 4) & 7;
  if (filter > 4) filter = 4;
  std::int32_t hist1 = hist1_ref, hist2 = hist2_ref;
  switch (filter) {
    case 0:
      decode_samples<0>(block, shift, out, hist1, hist2);
      break;
    case 1:
      decode_samples<1>(block, shift, out, hist1, hist2);
      break;
    case 2:
      decode_samples<2>(block, shift, out, hist1, hist2);
      break;
    case 3:
      decode_samples<3>(block, shift, out, hist1, hist2);
      break;
    default:
      decode_samples<4>(block, shift, out, hist1, hist2);
      break;
  }
  hist1_ref = static_cast<std::int16_t>(hist1);
  hist2_ref = static_cast<std::int16_t>(hist2);
  return block[1];
}

KV_SPU_INLINE void voice_decode(SpuState& s, SpuVoice& v) {
  const std::uint32_t address = (static_cast<std::uint32_t>(v.current_address) * 8) & 0x7FFF8;
  spu_irq_check_range(s, address, 16);
  v.buffer[0] = v.buffer[28];
  v.buffer[1] = v.buffer[29];
  v.buffer[2] = v.buffer[30];
  if (address <= kSpuRamSize - 16) {
    v.block_flags = decode_block(s.ram.data() + address, &v.buffer[3], v.hist1, v.hist2);
    return;
  }
  // A block at 0x7FFF8 would pass the end of sound RAM: its second half wraps to 0.
  std::array<std::uint8_t, 16> block;
  for (std::uint32_t i = 0; i < 16; ++i) block[i] = s.ram[(address + i) & (kSpuRamSize - 1)];
  v.block_flags = decode_block(block.data(), &v.buffer[3], v.hist1, v.hist2);
}

// One sample of voice n. `noise` and `pitch_mod` are its bits of the mask registers (pitch modulation never
// applies to voice 0), `noise_value` the noise generator's output for this sample and `previous_output` the
// output voice n - 1 produced on this sample.
KV_SPU_INLINE void voice_tick(SpuState& s, SpuVoice& v, int n, bool noise, bool pitch_mod, std::int16_t noise_value,
                              std::int32_t previous_output, std::int32_t& left, std::int32_t& right) {
  if (v.phase == kPhaseOff) {
    v.last_output = 0;
    left = right = 0;
    return;
  }
  if (!v.block_decoded) {
    voice_decode(s, v);
    v.block_decoded = true;
    // A loop-start flag sets the repeat address unless the software has written it since key on.
    if ((v.block_flags & 4) && !v.repeat_set_by_software) {
      v.regs[7] = v.current_address;
      s.regs[static_cast<std::size_t>(n * 8 + 7)] = v.current_address;
    }
  }
  std::int32_t source;
  if (noise) {
    source = noise_value;
  } else {
    // Four-point Gaussian interpolation at the pitch counter's fraction.
    const std::uint32_t i = v.pitch_counter >> 12;
    const std::uint32_t row = (v.pitch_counter >> 4) & 0xFF;
    const std::int16_t* b = &v.buffer[i];
    const std::int32_t sum = kSpuGaussTable[255 - row] * b[0] + kSpuGaussTable[511 - row] * b[1] +
                             kSpuGaussTable[256 + row] * b[2] + kSpuGaussTable[row] * b[3];
    source = sum >> 15;
  }
  const std::int32_t output = (v.env_level * source) >> 15;
  v.last_output = output;

  envelope_step(v.env_step, v.env_level);
  if (v.phase == kPhaseDecay) {
    if (v.env_level < v.phase_target) spu_set_envelope_phase(v, kPhaseSustain);
  } else if (v.phase == kPhaseAttack || v.phase == kPhaseRelease) {
    const bool reached = v.env_step.decrease ? v.env_level <= v.phase_target : v.env_level >= v.phase_target;
    if (reached) spu_set_envelope_phase(v, v.phase == kPhaseAttack ? kPhaseDecay : kPhaseOff);
  }

  std::uint32_t step = v.regs[2];
  if (pitch_mod) {
    const std::int32_t factor = clamp16(previous_output) + 0x8000;
    step = static_cast<std::uint16_t>((factor * static_cast<std::int16_t>(step)) >> 15);
  }
  step = std::min<std::uint32_t>(step, 0x4000);
  v.pitch_counter += step;
  if (v.pitch_counter >= 0x1C000) {
    v.pitch_counter -= 0x1C000;
    v.block_decoded = false;
    const std::uint8_t flags = v.block_flags;
    v.current_address = static_cast<std::uint16_t>(v.current_address + 2);
    if (flags & 1) {
      // End flag: jump to the repeat address; without the repeat flag the voice stops (noise voices play on).
      s.endx |= 1u << n;
      v.current_address = static_cast<std::uint16_t>(v.regs[7] & ~1u);
      if ((flags & 2) == 0 && !noise) {
        v.phase = kPhaseOff;
        v.env_level = 0;
      }
    }
  }

  left = (output * v.vol_left.level) >> 15;
  right = (output * v.vol_right.level) >> 15;
  sweep_tick(v.vol_left);
  sweep_tick(v.vol_right);
}

KV_SPU_INLINE void noise_step(SpuState& s, std::uint16_t ctrl) {
  s.noise_counter -= 4 + ((ctrl >> 8) & 3);
  if (s.noise_counter < 0) {
    const std::uint16_t r = s.noise_shift;
    const std::uint16_t bit = static_cast<std::uint16_t>(~((r >> 15) ^ (r >> 12) ^ (r >> 11) ^ (r >> 10)) & 1);
    s.noise_shift = static_cast<std::uint16_t>((r << 1) | bit);
    const std::int32_t add = 0x20000 >> ((ctrl >> 10) & 0xF);
    s.noise_counter += add;
    if (s.noise_counter < 0) s.noise_counter += add;
  }
}

// The longest run rendered voice by voice.
constexpr std::size_t kRunLength = 64;

// The Gaussian table interleaved by row: the four weights a fraction row applies to the four buffer samples, in
// buffer order, so one interpolation reads one 8-byte group. Built on first use from the shared table.
struct GaussRow {
  alignas(8) std::array<std::int16_t, 4> w;
};
const std::array<GaussRow, 256>& gauss_rows() {
  static const std::array<GaussRow, 256> rows = [] {
    std::array<GaussRow, 256> t{};
    for (std::size_t row = 0; row < 256; ++row)
      t[row].w = {kSpuGaussTable[255 - row], kSpuGaussTable[511 - row], kSpuGaussTable[256 + row], kSpuGaussTable[row]};
    return t;
  }();
  return rows;
}

// The four-point interpolation of `b[0..3]` with one interleaved row. Each product and each partial sum fits in
// 32 bits (the weights' magnitudes add up to about 0x8000), so any order of the additions gives the same sum.
template <bool kSimd>
KV_SPU_INLINE std::int32_t interpolate(const std::int16_t* b, const GaussRow& row) {
#if defined(__SSE2__)
  if constexpr (kSimd) {
    std::int64_t samples, weights;
    std::memcpy(&samples, b, 8);
    std::memcpy(&weights, row.w.data(), 8);
    const __m128i prod = _mm_madd_epi16(_mm_cvtsi64_si128(samples), _mm_cvtsi64_si128(weights));
    return _mm_cvtsi128_si32(prod) + _mm_cvtsi128_si32(_mm_srli_si128(prod, 4));
  }
#endif
  return row.w[0] * b[0] + row.w[1] * b[1] + row.w[2] * b[2] + row.w[3] * b[3];
}

// Where a run's outputs go: the voice's own output per sample (for capture and the next voice's pitch
// modulation) and the sums it adds to.
struct RunSums {
  std::int32_t* current;
  std::int32_t* dry_left;
  std::int32_t* dry_right;
  std::int32_t* rev_left;
  std::int32_t* rev_right;
};

// Voice n through `count` samples of a run, the same steps as voice_tick sample by sample, with the voice's hot
// state (pitch counter, envelope, volumes) in locals: written through the voice, every store into its sample
// buffer would force the compiler to reload them. The voice plays at the start of the run.
template <bool kSimd>
KV_SPU_INLINE void voice_run(SpuState& s, SpuVoice& v, int n, bool noise, bool pitch_mod, bool to_reverb,
                             const std::int16_t* noise_values, const std::int32_t* previous, const RunSums& sums,
                             std::size_t count) {
  const GaussRow* rows = gauss_rows().data();
  std::uint32_t pitch_counter = v.pitch_counter;
  std::int32_t env_level = v.env_level;
  SpuSweep env = v.env_step;
  SpuSweep vol_left = v.vol_left, vol_right = v.vol_right;
  std::uint8_t phase = v.phase;
  std::int32_t target = v.phase_target;
  const std::uint32_t pitch = v.regs[2];
  auto enter_phase = [&](std::uint8_t next) {
    v.env_step = env;
    spu_set_envelope_phase(v, next);
    env = v.env_step;
    phase = v.phase;
    target = v.phase_target;
  };
  std::size_t t = 0;
  while (t < count) {
    if (!v.block_decoded) {
      voice_decode(s, v);
      v.block_decoded = true;
      // A loop-start flag sets the repeat address unless the software has written it since key on.
      if ((v.block_flags & 4) && !v.repeat_set_by_software) {
        v.regs[7] = v.current_address;
        s.regs[static_cast<std::size_t>(n * 8 + 7)] = v.current_address;
      }
    }
    std::int32_t source;
    if (noise) {
      source = noise_values[t];
    } else {
      source = interpolate<kSimd>(&v.buffer[pitch_counter >> 12], rows[(pitch_counter >> 4) & 0xFF]) >> 15;
    }
    const std::int32_t output = (env_level * source) >> 15;
    sums.current[t] = output;

    envelope_step(env, env_level);
    if (phase == kPhaseDecay) {
      if (env_level < target) enter_phase(kPhaseSustain);
    } else if (phase == kPhaseAttack || phase == kPhaseRelease) {
      const bool reached = env.decrease ? env_level <= target : env_level >= target;
      if (reached) enter_phase(phase == kPhaseAttack ? kPhaseDecay : kPhaseOff);
    }

    std::uint32_t step = pitch;
    if (pitch_mod) {
      const std::int32_t factor = clamp16(previous[t]) + 0x8000;
      step = static_cast<std::uint16_t>((factor * static_cast<std::int16_t>(step)) >> 15);
    }
    step = std::min<std::uint32_t>(step, 0x4000);
    pitch_counter += step;
    if (pitch_counter >= 0x1C000) [[unlikely]] {
      pitch_counter -= 0x1C000;
      v.block_decoded = false;
      const std::uint8_t flags = v.block_flags;
      v.current_address = static_cast<std::uint16_t>(v.current_address + 2);
      if (flags & 1) {
        // End flag: jump to the repeat address; without the repeat flag the voice stops (noise voices play on).
        s.endx |= 1u << n;
        v.current_address = static_cast<std::uint16_t>(v.regs[7] & ~1u);
        if ((flags & 2) == 0 && !noise) {
          phase = kPhaseOff;
          env_level = 0;
        }
      }
    }

    const std::int32_t left = (output * vol_left.level) >> 15;
    const std::int32_t right = (output * vol_right.level) >> 15;
    sweep_tick(vol_left);
    sweep_tick(vol_right);
    sums.dry_left[t] += left;
    sums.dry_right[t] += right;
    if (to_reverb) {
      sums.rev_left[t] += left;
      sums.rev_right[t] += right;
    }
    ++t;
    // A voice that stops outputs 0 for the rest of the run.
    if (phase == kPhaseOff) [[unlikely]]
      break;
  }
  for (std::size_t u = t; u < count; ++u) sums.current[u] = 0;
  v.pitch_counter = pitch_counter;
  v.env_level = env_level;
  v.env_step = env;
  v.vol_left = vol_left;
  v.vol_right = vol_right;
  v.phase = phase;
  v.phase_target = target;
  v.last_output = sums.current[count - 1];
}

// The envelope through samples i..m of a segment: each sample's output from its interpolated source, then one
// step of the envelope (the same step as envelope_step, with the mode fixed for the loop), until the level leaves
// [low, high], where the phase ends. Returns the index after the last sample done.
template <bool kDecrease, bool kExponential>
KV_SPU_INLINE std::size_t envelope_run(const EnvelopeRate& e, std::int32_t& level_ref, std::uint32_t& counter_ref,
                                       std::int32_t low, std::int32_t high, const std::int32_t* source,
                                       std::int32_t* current, std::size_t i, std::size_t m) {
  std::int32_t level = level_ref;
  std::uint32_t counter = counter_ref;
  while (i < m) {
    current[i] = (level * source[i]) >> 15;
    ++i;
    std::int32_t delta;
    std::uint32_t increment;
    if constexpr (kDecrease) {
      delta = kExponential ? (e.delta_down * level) >> 15 : e.delta_down;
      increment = e.increment;
    } else if constexpr (kExponential) {
      const bool upper = level > 0x5FFF;
      delta = upper ? e.delta_up_high : e.delta_up;
      increment = upper ? e.increment_up_high : e.increment;
    } else {
      delta = e.delta_up;
      increment = e.increment;
    }
    counter += increment;
    if (counter & 0x8000) {
      level = std::clamp<std::int32_t>(level + delta, 0, 0x7FFF);
      counter = 0;
    }
    if (level < low || level > high) break;
  }
  level_ref = level;
  counter_ref = counter;
  return i;
}

#if defined(__SSE2__)
// The low 32 bits of four 32 x 32 products (the same for signed and unsigned operands), from SSE2's two 32 x 32
// -> 64 multiplies.
KV_SPU_INLINE __m128i mul32(__m128i p, __m128i q) {
  const __m128i even = _mm_mul_epu32(p, q);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(p, 32), _mm_srli_epi64(q, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}
#endif

// The envelope counter after `n` samples that add `increment` each (at most 0x8000), starting below 0x8000: the
// step that resets it to 0 comes on the first sample that brings it to 0x8000 or more, then every `period`.
constexpr std::uint32_t counter_after(std::uint32_t counter, std::uint32_t increment, std::uint32_t n) {
  if (increment == 0) return counter;
  const std::uint32_t first = (0x8000 - counter + increment - 1) / increment;
  if (n < first) return counter + n * increment;
  const std::uint32_t period = (0x8000 + increment - 1) / increment;
  return ((n - first) % period) * increment;
}

// y[i] = (x[i] * level) >> 15 for i < m (the products fit in 32 bits, as in add_scaled).
template <bool kSimd>
KV_SPU_INLINE void scale_into(std::int32_t* y, const std::int32_t* x, std::int32_t level, std::size_t m) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if constexpr (kSimd) {
    const __m128i w = _mm_set1_epi32(level);
    for (; i + 4 <= m; i += 4) {
      const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), _mm_srai_epi32(mul32(xv, w), 15));
    }
  }
#endif
  for (; i < m; ++i) y[i] = (x[i] * level) >> 15;
}

// a[i] += (x[i] * va) >> 15 and b[i] += (x[i] * vb) >> 15 for i < m. The products fit in 32 bits (|x| is below
// 2^16 and |v| at most 2^15), and the low 32 bits of a product are the same signed or unsigned, so SSE2's
// unsigned 32 x 32 multiply gives them exactly.
template <bool kSimd>
KV_SPU_INLINE void add_scaled(std::int32_t* a, std::int32_t* b, const std::int32_t* x, std::int32_t va,
                              std::int32_t vb, std::size_t m) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if constexpr (kSimd) {
    const __m128i wa = _mm_set1_epi32(va), wb = _mm_set1_epi32(vb);
    for (; i + 4 <= m; i += 4) {
      const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
      __m128i* pa = reinterpret_cast<__m128i*>(a + i);
      __m128i* pb = reinterpret_cast<__m128i*>(b + i);
      _mm_storeu_si128(pa, _mm_add_epi32(_mm_loadu_si128(pa), _mm_srai_epi32(mul32(xv, wa), 15)));
      _mm_storeu_si128(pb, _mm_add_epi32(_mm_loadu_si128(pb), _mm_srai_epi32(mul32(xv, wb), 15)));
    }
  }
#endif
  for (; i < m; ++i) {
    a[i] += (x[i] * va) >> 15;
    b[i] += (x[i] * vb) >> 15;
  }
}

// Voice n through `count` samples of a run when its pitch is not modulated, so the pitch step is the same on
// every sample: the same result as voice_run, in segments that end where the voice finishes a block. Within a
// segment the interpolation, the envelope and the volumes each run as their own loop over the segment, which
// keeps the state in registers and the branches few.
template <bool kSimd>
KV_SPU_INLINE void voice_run_fixed_pitch(SpuState& s, SpuVoice& v, int n, bool noise, bool to_reverb,
                                         const std::int16_t* noise_values, const RunSums& sums, std::size_t count) {
  const GaussRow* rows = gauss_rows().data();
  std::uint32_t pitch_counter = v.pitch_counter;
  std::int32_t env_level = v.env_level;
  SpuSweep env = v.env_step;
  std::uint8_t phase = v.phase;
  std::int32_t target = v.phase_target;
  const std::uint32_t step = std::min<std::uint32_t>(v.regs[2], 0x4000);
  std::array<std::int32_t, kRunLength> source;
  std::size_t t = 0;
  while (t < count) {
    if (!v.block_decoded) {
      voice_decode(s, v);
      v.block_decoded = true;
      // A loop-start flag sets the repeat address unless the software has written it since key on.
      if ((v.block_flags & 4) && !v.repeat_set_by_software) {
        v.regs[7] = v.current_address;
        s.regs[static_cast<std::size_t>(n * 8 + 7)] = v.current_address;
      }
    }
    // The samples up to and including the one whose pitch step finishes the block (the counter stays below
    // 0x1C000 between samples, so the buffer index stays within the block's 28 samples and 3 carried ones).
    const std::size_t to_block_end = step == 0 ? count + 1 : (0x1C000 - pitch_counter + step - 1) / step;
    std::size_t m = std::min(to_block_end, count - t);
    if (noise) {
      for (std::size_t i = 0; i < m; ++i) source[i] = noise_values[t + i];
    } else {
      std::uint32_t pc = pitch_counter;
      for (std::size_t i = 0; i < m; ++i) {
        source[i] = interpolate<kSimd>(&v.buffer[pc >> 12], rows[(pc >> 4) & 0xFF]) >> 15;
        pc += step;
      }
    }
    std::int32_t* current = sums.current + t;
    bool stopped = false;
    std::size_t i = 0;
    while (i < m) {
      // The levels at which the current phase ends: decay below its target, attack and release on reaching it;
      // sustain runs on.
      std::int32_t low = INT32_MIN, high = INT32_MAX;
      if (phase == kPhaseDecay) {
        low = target;
      } else if (phase == kPhaseAttack || phase == kPhaseRelease) {
        if (env.decrease) {
          low = target + 1;
        } else {
          high = target - 1;
        }
      }
      const EnvelopeRate& e = kEnvelopeRates[env.rate & 0x7F];
      if (env_level >= low && env_level <= high) {
        // A level that cannot move for the rest of the segment (at the bound it steps towards, or a rate whose
        // counter never advances): only the counter moves, and its value after the segment has a closed form.
        const bool upper = !env.decrease && env.exponential && env_level > 0x5FFF;
        const std::uint32_t increment = upper ? e.increment_up_high : e.increment;
        if (increment == 0 || env_level == (env.decrease ? 0 : 0x7FFF)) {
          scale_into<kSimd>(current + i, source.data() + i, env_level, m - i);
          env.counter = counter_after(env.counter, increment, static_cast<std::uint32_t>(m - i));
          i = m;
          continue;
        }
      }
      if (env.decrease) {
        i = env.exponential ? envelope_run<true, true>(e, env_level, env.counter, low, high, source.data(), current, i, m)
                            : envelope_run<true, false>(e, env_level, env.counter, low, high, source.data(), current, i, m);
      } else {
        i = env.exponential ? envelope_run<false, true>(e, env_level, env.counter, low, high, source.data(), current, i, m)
                            : envelope_run<false, false>(e, env_level, env.counter, low, high, source.data(), current, i, m);
      }
      if (env_level >= low && env_level <= high) continue;
      v.env_step = env;
      spu_set_envelope_phase(v, phase == kPhaseDecay ? kPhaseSustain : phase == kPhaseAttack ? kPhaseDecay : kPhaseOff);
      env = v.env_step;
      phase = v.phase;
      target = v.phase_target;
      if (phase == kPhaseOff) {
        // The voice finishes this sample (pitch and volumes included) and outputs 0 after it.
        m = i;
        stopped = true;
      }
    }
    if (!v.vol_left.active && !v.vol_right.active) {
      const std::int32_t vl = v.vol_left.level, vr = v.vol_right.level;
      add_scaled<kSimd>(sums.dry_left + t, sums.dry_right + t, current, vl, vr, m);
      if (to_reverb) add_scaled<kSimd>(sums.rev_left + t, sums.rev_right + t, current, vl, vr, m);
    } else {
      SpuSweep vol_left = v.vol_left, vol_right = v.vol_right;
      for (std::size_t i = 0; i < m; ++i) {
        const std::int32_t left = (current[i] * vol_left.level) >> 15;
        const std::int32_t right = (current[i] * vol_right.level) >> 15;
        sweep_tick(vol_left);
        sweep_tick(vol_right);
        sums.dry_left[t + i] += left;
        sums.dry_right[t + i] += right;
        if (to_reverb) {
          sums.rev_left[t + i] += left;
          sums.rev_right[t + i] += right;
        }
      }
      v.vol_left = vol_left;
      v.vol_right = vol_right;
    }
    pitch_counter += static_cast<std::uint32_t>(m) * step;
    t += m;
    if (m == to_block_end) {
      pitch_counter -= 0x1C000;
      v.block_decoded = false;
      const std::uint8_t flags = v.block_flags;
      v.current_address = static_cast<std::uint16_t>(v.current_address + 2);
      if (flags & 1) {
        // End flag: jump to the repeat address; without the repeat flag the voice stops (noise voices play on).
        s.endx |= 1u << n;
        v.current_address = static_cast<std::uint16_t>(v.regs[7] & ~1u);
        if ((flags & 2) == 0 && !noise) {
          phase = kPhaseOff;
          env_level = 0;
          stopped = true;
        }
      }
    }
    if (stopped) break;
  }
  for (std::size_t u = t; u < count; ++u) sums.current[u] = 0;
  v.pitch_counter = pitch_counter;
  v.env_level = env_level;
  v.env_step = env;
  v.phase = phase;
  v.phase_target = target;
  v.last_output = sums.current[count - 1];
}

}  // namespace

std::uint8_t adpcm_decode_block(const std::uint8_t* block, std::int16_t* out, std::int16_t& hist1,
                                std::int16_t& hist2) {
  return decode_block(block, out, hist1, hist2);
}

void spu_voice_decode(SpuState& s, int voice) { voice_decode(s, s.voices[static_cast<std::size_t>(voice)]); }

void spu_voice_tick(SpuState& s, int n, std::int32_t& left, std::int32_t& right) {
  const bool pitch_mod = n > 0 && ((voice_mask_reg(s, kSpuRegPitchModLo) >> n) & 1);
  voice_tick(s, s.voices[static_cast<std::size_t>(n)], n, (voice_mask_reg(s, kSpuRegNoiseLo) >> n) & 1, pitch_mod,
             static_cast<std::int16_t>(s.noise_shift), pitch_mod ? s.voices[static_cast<std::size_t>(n - 1)].last_output : 0,
             left, right);
}

void spu_noise_step(SpuState& s) { noise_step(s, control(s)); }

// ---- Reverb ----

namespace {

// The input filter at an odd ring index: the even taps and the centre tap (the other odd taps are zero).
KV_SPU_INLINE std::int32_t fir_input(const std::array<std::int16_t, kSpuReverbRingSize>& ring, std::uint32_t index) {
  return fir_sum(ring, index, kFirInputTaps);
}

// The output filter. The output rings hold zero at every even index (the reverb runs on odd samples only), so at
// an odd index only the even taps meet non-zero entries, and at an even index only the centre tap does, where
// 16384 >> 14 passes the entry through unchanged.
KV_SPU_INLINE std::int32_t fir_output(const std::array<std::int16_t, kSpuReverbRingSize>& ring, std::uint32_t index) {
  if ((index & 1) == 0) return ring[((index - 19) & 63)];
  return clamp16(fir_sum(ring, index, kFirOutputTaps) >> 14);
}

KV_SPU_INLINE void reverb_sample(SpuState& s, std::uint16_t ctrl, std::int32_t in_left, std::int32_t in_right,
                                 std::int32_t& out_left, std::int32_t& out_right) {
  const std::uint32_t index = s.reverb_ring_index;
  ring_store(s.rev_in_left, index, static_cast<std::int16_t>(clamp16(in_left)));
  ring_store(s.rev_in_right, index, static_cast<std::int16_t>(clamp16(in_right)));
  std::int32_t wet_left = 0, wet_right = 0;
  if (index & 1) {
    // The work area is addressed from the current address; a sum that passes the end wraps to the area's start.
    const std::uint32_t base = s.reverb_address;
    const std::uint32_t start = static_cast<std::uint32_t>(reg(s, kSpuRegReverbStart)) * 4;
    const std::uint16_t* cfg = &s.regs[kSpuRegReverbConfig >> 1];
    std::uint8_t* ram = s.ram.data();
    auto address = [&](std::int32_t off) KV_SPU_LAMBDA_INLINE {
      std::uint32_t a = base + static_cast<std::uint32_t>(off);
      if (off >= 0 && a >= 0x40000) a = start + (a - 0x40000);
      return (a & 0x3FFFF) * 2;
    };
    auto rd = [&](std::int32_t off) KV_SPU_LAMBDA_INLINE -> std::int32_t {
      const std::uint32_t b = address(off);
      return static_cast<std::int16_t>(ram[b] | (ram[b + 1] << 8));
    };
    auto wr = [&](std::int32_t off, std::int32_t value) KV_SPU_LAMBDA_INLINE {
      const std::uint32_t b = address(off);
      const std::uint16_t v = static_cast<std::uint16_t>(clamp16(value));
      ram[b] = static_cast<std::uint8_t>(v);
      ram[b + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto w = [&](int word) KV_SPU_LAMBDA_INLINE { return static_cast<std::int32_t>(cfg[word]) * 4; };
    auto f = [&](int word) KV_SPU_LAMBDA_INLINE { return static_cast<std::int32_t>(static_cast<std::int16_t>(cfg[word])); };
    const std::int32_t lin = (clamp16(fir_input(s.rev_in_left, index) >> 15) * f(vLIN)) >> 15;
    const std::int32_t rin = (clamp16(fir_input(s.rev_in_right, index) >> 15) * f(vRIN)) >> 15;
    const bool writes = (ctrl & kSpuCtrlReverbWrites) != 0;
    if (writes) {
      const std::int32_t iir = f(vIIR), wall = f(vWALL);
      auto same = [&](std::int32_t in, int d, int m) KV_SPU_LAMBDA_INLINE {
        const std::int32_t prev = rd(w(m) - 1);
        return clamp16(prev + ((iir * (in + ((wall * rd(w(d))) >> 15) - prev)) >> 15));
      };
      const std::int32_t ls = same(lin, dLSAME, mLSAME), rs = same(rin, dRSAME, mRSAME);
      const std::int32_t ld = same(lin, dRDIFF, mLDIFF), rdf = same(rin, dLDIFF, mRDIFF);
      wr(w(mLSAME), ls);
      wr(w(mRSAME), rs);
      wr(w(mLDIFF), ld);
      wr(w(mRDIFF), rdf);
    }
    const std::int32_t c1 = f(vCOMB1), c2 = f(vCOMB2), c3 = f(vCOMB3), c4 = f(vCOMB4);
    const std::int32_t apf1 = f(vAPF1), apf2 = f(vAPF2);
    auto side = [&](int m1, int m2, int m3, int m4, int ma1, int ma2, std::int32_t& l1, std::int32_t& l2)
                    KV_SPU_LAMBDA_INLINE {
      const std::int32_t comb = ((c1 * rd(w(m1))) >> 15) + ((c2 * rd(w(m2))) >> 15) + ((c3 * rd(w(m3))) >> 15) +
                                ((c4 * rd(w(m4))) >> 15);
      const std::int32_t a1 = rd((static_cast<std::int32_t>(cfg[ma1]) - static_cast<std::int32_t>(cfg[dAPF1])) * 4);
      l1 = clamp16(comb - ((apf1 * a1) >> 15));
      const std::int32_t l1b = clamp16(a1 + ((apf1 * l1) >> 15));
      const std::int32_t a2 = rd((static_cast<std::int32_t>(cfg[ma2]) - static_cast<std::int32_t>(cfg[dAPF2])) * 4);
      l2 = clamp16(l1b - ((apf2 * a2) >> 15));
      return clamp16(a2 + ((apf2 * l2) >> 15));
    };
    std::int32_t l1, l2, r1, r2;
    wet_left = side(mLCOMB1, mLCOMB2, mLCOMB3, mLCOMB4, mLAPF1, mLAPF2, l1, l2);
    wet_right = side(mRCOMB1, mRCOMB2, mRCOMB3, mRCOMB4, mRAPF1, mRAPF2, r1, r2);
    if (writes) {
      wr(w(mLAPF1), l1);
      wr(w(mRAPF1), r1);
      wr(w(mLAPF2), l2);
      wr(w(mRAPF2), r2);
    }
    s.reverb_address = address(1) / 2;
  }
  ring_store(s.rev_out_left, index, static_cast<std::int16_t>(wet_left));
  ring_store(s.rev_out_right, index, static_cast<std::int16_t>(wet_right));
  out_left = fir_output(s.rev_out_left, index);
  out_right = fir_output(s.rev_out_right, index);
  s.reverb_ring_index = (index + 1) & 63;
}

}  // namespace

std::uint32_t spu_reverb_address(const SpuState& s, std::int32_t offset_words) {
  std::uint32_t a = s.reverb_address + static_cast<std::uint32_t>(offset_words);
  if (offset_words >= 0 && a >= 0x40000) a = static_cast<std::uint32_t>(reg(s, kSpuRegReverbStart)) * 4 + (a - 0x40000);
  return a & 0x3FFFF;
}

std::int16_t spu_reverb_read(const SpuState& s, std::int32_t offset_words) {
  return spu_ram_read16(s, spu_reverb_address(s, offset_words) * 2);
}

void spu_reverb_write(SpuState& s, std::int32_t offset_words, std::int32_t value) {
  write_ram16(s, spu_reverb_address(s, offset_words) * 2, static_cast<std::uint16_t>(clamp16(value)));
}

void spu_reverb_sample(SpuState& s, std::int32_t in_left, std::int32_t in_right, std::int32_t& out_left,
                       std::int32_t& out_right) {
  reverb_sample(s, control(s), in_left, in_right, out_left, out_right);
}

// ---- Mixing ----

namespace {

// Everything of a sample after the voices: capture of voices 1 and 3, the noise step, the reverb, the main volume
// sweeps and the output. `dry_*` and `rev_*` are the voice sums (the reverb sums already clamped).
KV_SPU_INLINE void finish_sample(SpuState& s, std::uint16_t ctrl, std::int32_t dry_left, std::int32_t dry_right,
                                 std::int32_t rev_left, std::int32_t rev_right, std::int32_t capture1,
                                 std::int32_t capture3, std::int16_t& out_left, std::int16_t& out_right) {
  // Voices 1 and 3 are captured into the first 4 KiB of sound RAM (the two CD-audio quarters hold silence).
  const std::array<std::int32_t, 4> captured = {0, 0, clamp16(capture1), clamp16(capture3)};
  const bool irq_armed = (ctrl & kSpuCtrlIrqEnable) != 0 && (s.status & kSpuStatusIrq) == 0;
  for (std::uint32_t j = 0; j < 4; ++j) {
    const std::uint32_t address = s.capture_pos * 2 + j * 1024;
    if (irq_armed) spu_irq_check_range(s, address, 2);
    write_ram16(s, address, static_cast<std::uint16_t>(captured[j]));
  }
  s.capture_pos = (s.capture_pos + 1) & 511;
  s.status = static_cast<std::uint16_t>((s.status & ~0x800u) | (((s.capture_pos >> 8) & 1) << 11));

  noise_step(s, ctrl);
  std::int32_t wet_left, wet_right;
  reverb_sample(s, ctrl, rev_left, rev_right, wet_left, wet_right);

  const std::int32_t main_left = s.main_left.level, main_right = s.main_right.level;
  sweep_tick(s.main_left);
  sweep_tick(s.main_right);

  const bool unmuted = (ctrl & kSpuCtrlUnmute) != 0;
  const std::int32_t left =
      (unmuted ? dry_left : 0) + ((wet_left * static_cast<std::int16_t>(reg(s, kSpuRegReverbVolLeft))) >> 15);
  const std::int32_t right =
      (unmuted ? dry_right : 0) + ((wet_right * static_cast<std::int16_t>(reg(s, kSpuRegReverbVolRight))) >> 15);
  if (ctrl & kSpuCtrlEnable) {
    out_left = static_cast<std::int16_t>(std::min(0x7FFF, (clamp16(left) * main_left) >> 15));
    out_right = static_cast<std::int16_t>(std::min(0x7FFF, (clamp16(right) * main_right) >> 15));
  } else {
    out_left = out_right = 0;
  }
}

// One sample, voice by voice: the path that serves every case.
KV_SPU_INLINE void mix_sample(SpuState& s, std::int16_t& out_left, std::int16_t& out_right) {
  const std::uint16_t ctrl = control(s);
  std::int32_t dry_left = 0, dry_right = 0, rev_left = 0, rev_right = 0;
  if (ctrl & kSpuCtrlEnable) {
    // The voice masks are read once for the sample.
    const std::uint32_t reverb_on = voice_mask_reg(s, kSpuRegReverbOnLo);
    const std::uint32_t noise_mask = voice_mask_reg(s, kSpuRegNoiseLo);
    const std::uint32_t pitch_mod_mask = voice_mask_reg(s, kSpuRegPitchModLo) & ~1u;
    const std::int16_t noise_value = static_cast<std::int16_t>(s.noise_shift);
    std::int32_t previous_output = 0;
    for (int n = 0; n < kSpuVoiceCount; ++n) {
      std::int32_t l, r;
      SpuVoice& v = s.voices[static_cast<std::size_t>(n)];
      voice_tick(s, v, n, (noise_mask >> n) & 1, (pitch_mod_mask >> n) & 1, noise_value, previous_output, l, r);
      previous_output = v.last_output;
      dry_left += l;
      dry_right += r;
      if ((reverb_on >> n) & 1) {
        rev_left += l;
        rev_right += r;
      }
    }
    rev_left = clamp16(rev_left);
    rev_right = clamp16(rev_right);
  }
  finish_sample(s, ctrl, dry_left, dry_right, rev_left, rev_right, s.voices[1].last_output, s.voices[3].last_output,
                out_left, out_right);
}

bool in_ranges(std::uint32_t address, std::uint32_t capture_end, std::uint32_t reverb_begin) {
  return address < capture_end || address >= reverb_begin;
}

// True when `count` samples may be rendered voice by voice with the same result as sample by sample: the IRQ
// cannot fire, the voices play, and no voice can read a block that the capture or the reverb writes during the
// run. A voice reads blocks onward from its current address and, after a loop, onward from its repeat address
// (a loop-start flag can only move the repeat address to a block the voice has reached), at most count / 7 + 2
// blocks at the highest pitch.
bool run_is_safe(const SpuState& s, std::uint16_t ctrl, std::size_t count) {
  if ((ctrl & kSpuCtrlEnable) == 0) return false;
  if ((ctrl & kSpuCtrlIrqEnable) != 0 && (s.status & kSpuStatusIrq) == 0) return false;
  constexpr std::uint32_t kCaptureEnd = 0x1000;
  std::uint32_t reverb_begin = kSpuRamSize;
  if (ctrl & kSpuCtrlReverbWrites) {
    // The reverb writes from the lower of the work-area start and the current address to the top of RAM, as long
    // as no write offset can carry a wrapped address past the top again (then it could land anywhere).
    const std::uint32_t start_words = static_cast<std::uint32_t>(reg(s, kSpuRegReverbStart)) * 4;
    reverb_begin = std::min(start_words, s.reverb_address) * 2;
    for (int word : {mLSAME, mRSAME, mLDIFF, mRDIFF, mLAPF1, mRAPF1, mLAPF2, mRAPF2}) {
      if (start_words + reverb_word(s, word) * 4u > 0x40000) return false;
    }
  }
  const std::uint32_t blocks = static_cast<std::uint32_t>(count / 7 + 2);
  for (const SpuVoice& v : s.voices) {
    if (v.phase == kPhaseOff) continue;
    const std::uint32_t from[2] = {static_cast<std::uint32_t>(v.current_address) * 8,
                                   static_cast<std::uint32_t>(v.regs[7] & ~1u) * 8};
    for (std::uint32_t start : from) {
      for (std::uint32_t b = 0; b < blocks; ++b) {
        const std::uint32_t address = (start + 16 * b) & 0x7FFF8;
        // Both ends of the block, as a block at the top of RAM wraps to 0.
        if (in_ranges(address, kCaptureEnd, reverb_begin) ||
            in_ranges((address + 15) & (kSpuRamSize - 1), kCaptureEnd, reverb_begin))
          return false;
      }
    }
  }
  return true;
}

// Renders `count` (at most kRunLength) samples voice by voice: each voice runs through the whole run with its
// state at hand, then the capture, noise, reverb and output run sample by sample. Valid when run_is_safe.
void render_run(SpuState& s, std::uint16_t ctrl, std::int16_t* out, std::size_t count, bool simd) {
  std::array<std::int32_t, kRunLength> dry_left{}, dry_right{}, rev_left{}, rev_right{};
  // Each voice writes its outputs into one buffer, which the next voice reads as its modulator; voices 1 and 3
  // write straight into the capture buffers, the others alternate between two scratch buffers, so no buffer is
  // copied or swapped (only the first `count` entries of each are written and read).
  std::array<std::int32_t, kRunLength> scratch_a{}, scratch_b{}, capture1{}, capture3{};
  const std::int32_t* previous = scratch_b.data();
  std::array<std::int16_t, kRunLength> noise_values;
  // The noise generator's output on each sample of the run (it steps after the voices).
  {
    const std::int32_t saved_counter = s.noise_counter;
    const std::uint16_t saved_shift = s.noise_shift;
    for (std::size_t t = 0; t < count; ++t) {
      noise_values[t] = static_cast<std::int16_t>(s.noise_shift);
      noise_step(s, ctrl);
    }
    s.noise_counter = saved_counter;
    s.noise_shift = saved_shift;
  }
  const std::uint32_t reverb_on = voice_mask_reg(s, kSpuRegReverbOnLo);
  const std::uint32_t noise_mask = voice_mask_reg(s, kSpuRegNoiseLo);
  const std::uint32_t pitch_mod_mask = voice_mask_reg(s, kSpuRegPitchModLo) & ~1u;
  for (int n = 0; n < kSpuVoiceCount; ++n) {
    SpuVoice& v = s.voices[static_cast<std::size_t>(n)];
    std::int32_t* const current = n == 1   ? capture1.data()
                                  : n == 3 ? capture3.data()
                                  : previous == scratch_a.data() ? scratch_b.data()
                                                                 : scratch_a.data();
    if (v.phase == kPhaseOff) {
      // A voice that is off stays off for the run (only a key on starts it) and outputs 0.
      v.last_output = 0;
      std::fill_n(current, count, 0);
    } else {
      const bool noise = (noise_mask >> n) & 1;
      const bool pitch_mod = (pitch_mod_mask >> n) & 1;
      const bool to_reverb = (reverb_on >> n) & 1;
      const RunSums sums{current, dry_left.data(), dry_right.data(), rev_left.data(), rev_right.data()};
      if (!pitch_mod) {
        if (simd) {
          voice_run_fixed_pitch<true>(s, v, n, noise, to_reverb, noise_values.data(), sums, count);
        } else {
          voice_run_fixed_pitch<false>(s, v, n, noise, to_reverb, noise_values.data(), sums, count);
        }
      } else if (simd) {
        voice_run<true>(s, v, n, noise, pitch_mod, to_reverb, noise_values.data(), previous, sums, count);
      } else {
        voice_run<false>(s, v, n, noise, pitch_mod, to_reverb, noise_values.data(), previous, sums, count);
      }
    }
    previous = current;
  }
  for (std::size_t t = 0; t < count; ++t)
    finish_sample(s, ctrl, dry_left[t], dry_right[t], clamp16(rev_left[t]), clamp16(rev_right[t]), capture1[t],
                  capture3[t], out[2 * t], out[2 * t + 1]);
}

bool& run_rendering_enabled() {
  static bool enabled = true;
  return enabled;
}


}  // namespace

void spu_mix_sample(std::int16_t& out_left, std::int16_t& out_right) { mix_sample(spu(), out_left, out_right); }

std::size_t spu_render_until_irq(std::int16_t* out, std::size_t count) {
  SpuState& s = spu();
  std::size_t done = 0;
  while (done < count) {
    const std::uint16_t ctrl = control(s);
    const std::size_t n = std::min(count - done, kRunLength);
    if (run_rendering_enabled() && run_is_safe(s, ctrl, n)) {
      render_run(s, ctrl, out + 2 * done, n, simd_enabled());
      done += n;
      continue;
    }
    const bool irq_before = (s.status & kSpuStatusIrq) != 0;
    mix_sample(s, out[2 * done], out[2 * done + 1]);
    ++done;
    if (!irq_before && (s.status & kSpuStatusIrq) != 0) break;
  }
  return done;
}

void spu_render_block(std::int16_t* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) done += spu_render_until_irq(out + 2 * done, count - done);
}

void spu_set_run_rendering(bool enabled) { run_rendering_enabled() = enabled; }

void spu_set_simd(bool enabled) { simd_enabled() = enabled; }

}  // namespace kv::psyq

// This file's own macros end here: in a unity build the next file follows in the same translation unit.
#undef KV_SPU_INLINE
#undef KV_SPU_LAMBDA_INLINE
