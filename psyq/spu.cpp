// The emulated sound processor: register side effects, ADPCM voices, envelopes, noise, capture, reverb, mixing.
#include "psyq/spu.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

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
std::int32_t reverb_factor(const SpuState& s, int w) { return static_cast<std::int16_t>(reverb_word(s, w)); }

void write_ram16(SpuState& s, std::uint32_t address, std::uint16_t value) {
  address &= kSpuRamSize - 2;
  s.ram[address] = static_cast<std::uint8_t>(value);
  s.ram[address + 1] = static_cast<std::uint8_t>(value >> 8);
}

void fire_irq(SpuState& s) {
  s.status |= kSpuStatusIrq;
  if (s.irq_callback) s.irq_callback();
}

void sweep_tick(SpuSweep& sw) {
  if (!sw.active) return;
  spu_envelope_step(sw, sw.level);
  sw.active = sw.decrease ? sw.level > 0 : sw.level < 0x7FFF;
}

std::int32_t fir(const std::array<std::int16_t, 64>& ring, std::uint32_t index) {
  std::int32_t sum = 0;
  for (std::uint32_t k = 0; k < kReverbFir.size(); ++k) sum += ring[(index - k) & 63] * kReverbFir[k];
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

void spu_envelope_step(SpuSweep& st, std::int32_t& level) {
  const int r = st.rate & 0x7F;
  const int index = r & 3;
  const int shift = r >> 2;
  std::int32_t delta = 0;
  std::uint32_t increment = 0;
  if (st.decrease) {
    delta = index - 8;
    if (shift <= 10) {
      delta *= 1 << (11 - shift);
      increment = 0x8000;
    } else {
      increment = 0x8000u >> std::min(shift - 11, 16);
    }
    if (st.exponential) delta = (delta * level) >> 15;
  } else {
    delta = 7 - index;
    if (shift <= 10) {
      delta *= 1 << (11 - shift);
      increment = 0x8000;
      if (st.exponential && level > 0x5FFF) {
        if (r >= 40) {
          delta >>= 1;
          increment = 0x4000;
        } else {
          delta >>= 2;
        }
      }
    } else {
      increment = 0x8000u >> std::min(shift - 11, 16);
      if (st.exponential && level > 0x5FFF) increment >>= 2;
    }
  }
  st.counter += increment;
  if (st.counter & 0x8000) {
    level = std::clamp<std::int32_t>(level + delta, 0, 0x7FFF);
    st.counter = 0;
  }
}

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

std::uint8_t adpcm_decode_block(const std::uint8_t* block, std::int16_t* out, std::int16_t& hist1,
                                std::int16_t& hist2) {
  int shift = block[0] & 0xF;
  if (shift > 12) shift = 9;
  int filter = (block[0] >> 4) & 7;
  if (filter > 4) filter = 4;
  const std::int32_t pos = kAdpcmFilters[filter][0];
  const std::int32_t neg = kAdpcmFilters[filter][1];
  for (int i = 0; i < 28; ++i) {
    const std::uint8_t byte = block[2 + i / 2];
    const int nibble = (i & 1) ? (byte >> 4) : (byte & 0xF);
    const std::int32_t raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(nibble << 12));
    std::int32_t sample = (raw >> shift) + ((pos * hist1 + neg * hist2 + 32) >> 6);
    sample = clamp16(sample);
    hist2 = hist1;
    hist1 = static_cast<std::int16_t>(sample);
    out[i] = static_cast<std::int16_t>(sample);
  }
  return block[1];
}

void spu_voice_decode(SpuState& s, int voice) {
  SpuVoice& v = s.voices[voice];
  const std::uint32_t address = (static_cast<std::uint32_t>(v.current_address) * 8) & 0x7FFF8;
  spu_irq_check_range(s, address, 16);
  v.buffer[0] = v.buffer[28];
  v.buffer[1] = v.buffer[29];
  v.buffer[2] = v.buffer[30];
  // A block at 0x7FFF8 would pass the end of sound RAM: its second half wraps to 0.
  std::array<std::uint8_t, 16> block;
  for (std::uint32_t i = 0; i < 16; ++i) block[i] = s.ram[(address + i) & (kSpuRamSize - 1)];
  v.block_flags = adpcm_decode_block(block.data(), &v.buffer[3], v.hist1, v.hist2);
}

void spu_voice_tick(SpuState& s, int n, std::int32_t& left, std::int32_t& right) {
  SpuVoice& v = s.voices[n];
  if (v.phase == kPhaseOff) {
    v.last_output = 0;
    left = right = 0;
    return;
  }
  if (!v.block_decoded) {
    spu_voice_decode(s, n);
    v.block_decoded = true;
    if ((v.block_flags & 4) && !v.repeat_set_by_software) {
      v.regs[7] = v.current_address;
      s.regs[(n * 16 + 14) >> 1] = v.current_address;
    }
  }
  const bool noise = (voice_mask_reg(s, kSpuRegNoiseLo) >> n) & 1;
  std::int32_t source;
  if (noise) {
    source = static_cast<std::int16_t>(s.noise_shift);
  } else {
    const std::uint32_t i = v.pitch_counter >> 12;
    const std::uint32_t row = (v.pitch_counter >> 4) & 0xFF;
    const std::int32_t sum = kSpuGaussTable[255 - row] * v.buffer[i] + kSpuGaussTable[511 - row] * v.buffer[i + 1] +
                             kSpuGaussTable[256 + row] * v.buffer[i + 2] + kSpuGaussTable[row] * v.buffer[i + 3];
    source = sum >> 15;
  }
  const std::int32_t output = v.env_level == 0 ? 0 : (v.env_level * source) >> 15;
  v.last_output = output;

  spu_envelope_step(v.env_step, v.env_level);
  if (v.phase == kPhaseDecay) {
    if (v.env_level < v.phase_target) spu_set_envelope_phase(v, kPhaseSustain);
  } else if (v.phase == kPhaseAttack || v.phase == kPhaseRelease) {
    const bool reached = v.env_step.decrease ? v.env_level <= v.phase_target : v.env_level >= v.phase_target;
    if (reached) spu_set_envelope_phase(v, v.phase == kPhaseAttack ? kPhaseDecay : kPhaseOff);
  }

  std::uint32_t step = v.regs[2];
  if (n > 0 && ((voice_mask_reg(s, kSpuRegPitchModLo) >> n) & 1)) {
    const std::int32_t factor = clamp16(s.voices[n - 1].last_output) + 0x8000;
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

void spu_noise_step(SpuState& s) {
  const std::uint16_t ctrl = control(s);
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

// ---- Reverb ----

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
  const std::uint32_t index = s.reverb_ring_index;
  s.rev_in_left[index] = static_cast<std::int16_t>(clamp16(in_left));
  s.rev_in_right[index] = static_cast<std::int16_t>(clamp16(in_right));
  std::int32_t wet_left = 0, wet_right = 0;
  if (index & 1) {
    auto w = [&](int word) { return reverb_word(s, word) * 4; };
    auto f = [&](int word) { return reverb_factor(s, word); };
    auto rd = [&](std::int32_t off) -> std::int32_t { return spu_reverb_read(s, off); };
    const std::int32_t lin = (clamp16(fir(s.rev_in_left, index) >> 15) * f(vLIN)) >> 15;
    const std::int32_t rin = (clamp16(fir(s.rev_in_right, index) >> 15) * f(vRIN)) >> 15;
    if (control(s) & kSpuCtrlReverbWrites) {
      const std::int32_t iir = f(vIIR), wall = f(vWALL);
      auto same = [&](std::int32_t in, int d, int m) {
        const std::int32_t prev = rd(w(m) - 1);
        return clamp16(prev + ((iir * (in + ((wall * rd(w(d))) >> 15) - prev)) >> 15));
      };
      const std::int32_t ls = same(lin, dLSAME, mLSAME), rs = same(rin, dRSAME, mRSAME);
      const std::int32_t ld = same(lin, dRDIFF, mLDIFF), rdf = same(rin, dLDIFF, mRDIFF);
      spu_reverb_write(s, w(mLSAME), ls);
      spu_reverb_write(s, w(mRSAME), rs);
      spu_reverb_write(s, w(mLDIFF), ld);
      spu_reverb_write(s, w(mRDIFF), rdf);
    }
    auto side = [&](int c1, int c2, int c3, int c4, int apf1, int apf2, std::int32_t& l1, std::int32_t& l2) {
      const std::int32_t comb = ((f(vCOMB1) * rd(w(c1))) >> 15) + ((f(vCOMB2) * rd(w(c2))) >> 15) +
                                ((f(vCOMB3) * rd(w(c3))) >> 15) + ((f(vCOMB4) * rd(w(c4))) >> 15);
      const std::int32_t a1 = rd((reverb_word(s, apf1) - reverb_word(s, dAPF1)) * 4);
      l1 = clamp16(comb - ((f(vAPF1) * a1) >> 15));
      const std::int32_t l1b = clamp16(a1 + ((f(vAPF1) * l1) >> 15));
      const std::int32_t a2 = rd((reverb_word(s, apf2) - reverb_word(s, dAPF2)) * 4);
      l2 = clamp16(l1b - ((f(vAPF2) * a2) >> 15));
      return clamp16(a2 + ((f(vAPF2) * l2) >> 15));
    };
    std::int32_t l1, l2, r1, r2;
    wet_left = side(mLCOMB1, mLCOMB2, mLCOMB3, mLCOMB4, mLAPF1, mLAPF2, l1, l2);
    wet_right = side(mRCOMB1, mRCOMB2, mRCOMB3, mRCOMB4, mRAPF1, mRAPF2, r1, r2);
    if (control(s) & kSpuCtrlReverbWrites) {
      spu_reverb_write(s, w(mLAPF1), l1);
      spu_reverb_write(s, w(mRAPF1), r1);
      spu_reverb_write(s, w(mLAPF2), l2);
      spu_reverb_write(s, w(mRAPF2), r2);
    }
    s.reverb_address = spu_reverb_address(s, 1);
  }
  s.rev_out_left[index] = static_cast<std::int16_t>(wet_left);
  s.rev_out_right[index] = static_cast<std::int16_t>(wet_right);
  out_left = clamp16(fir(s.rev_out_left, index) >> 14);
  out_right = clamp16(fir(s.rev_out_right, index) >> 14);
  s.reverb_ring_index = (index + 1) & 63;
}

// ---- Mixing ----

void spu_mix_sample(std::int16_t& out_left, std::int16_t& out_right) {
  SpuState& s = spu();
  const std::uint16_t ctrl = control(s);
  std::int32_t dry_left = 0, dry_right = 0, rev_left = 0, rev_right = 0;
  if (ctrl & kSpuCtrlEnable) {
    const std::uint32_t reverb_on = voice_mask_reg(s, kSpuRegReverbOnLo);
    for (int n = 0; n < kSpuVoiceCount; ++n) {
      std::int32_t l, r;
      spu_voice_tick(s, n, l, r);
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
  const std::array<std::int32_t, 4> captured = {0, 0, clamp16(s.voices[1].last_output),
                                                clamp16(s.voices[3].last_output)};
  for (std::uint32_t j = 0; j < 4; ++j) {
    const std::uint32_t address = s.capture_pos * 2 + j * 1024;
    spu_irq_check_range(s, address, 2);
    write_ram16(s, address, static_cast<std::uint16_t>(captured[j]));
  }
  s.capture_pos = (s.capture_pos + 1) & 511;
  s.status = static_cast<std::uint16_t>((s.status & ~0x800u) | (((s.capture_pos >> 8) & 1) << 11));

  spu_noise_step(s);
  std::int32_t wet_left, wet_right;
  spu_reverb_sample(s, rev_left, rev_right, wet_left, wet_right);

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

void spu_render_block(std::int16_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) spu_mix_sample(out[2 * i], out[2 * i + 1]);
}

}  // namespace kv::psyq
