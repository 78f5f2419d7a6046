// Tests of the emulated sound processor: interpolation table, ADPCM, envelopes, pitch, noise, loops, IRQ, reverb.
#include "psyq/spu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "disc/hash.h"
#include "psyq/spu_library.h"
#include "tests/support/sound_builder.h"

namespace kv::psyq {
namespace {

constexpr std::uint32_t kBlockAddress = 0x1000;

class SpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spu_reset();
    spu_library_reset();
    spu_write_register(kSpuRegControl, kSpuCtrlEnable | kSpuCtrlUnmute);
    spu_write_register(kSpuRegMainVolLeft, 0x3FFF);
    spu_write_register(kSpuRegMainVolRight, 0x3FFF);
  }
  void TearDown() override {
    spu_reset();
    spu_library_reset();
  }

  static void put_block(std::uint32_t address, const std::vector<std::uint8_t>& block) {
    std::copy(block.begin(), block.end(), spu().ram.begin() + address);
  }

  // Voice 0 on a looping block of constant 4096 samples: pitch 0x4000, attack rate 0 (linear), decay rate 0,
  // sustain level 15, sustain rate 0 rising, release rate 0 linear.
  static void setup_constant_voice(int voice, std::uint8_t flags = 7) {
    put_block(kBlockAddress, test::BuildAdpcmBlock(0, 0, flags, {1}));
    const std::uint32_t base = static_cast<std::uint32_t>(voice) * 16;
    spu_write_register(base + 0, 0x3FFF);
    spu_write_register(base + 2, 0x2000);
    spu_write_register(base + 4, 0x4000);
    spu_write_register(base + 6, kBlockAddress / 8);
    spu_write_register(base + 8, 0x000F);
    spu_write_register(base + 10, 0x0000);
  }

  static void key_on(std::uint32_t mask) {
    spu_write_register(kSpuRegKeyOnLo, static_cast<std::uint16_t>(mask));
    spu_write_register(kSpuRegKeyOnHi, static_cast<std::uint16_t>(mask >> 16));
  }
};

TEST(SpuGaussTable, HasTheKnownValuesAndRowSums) {
  ASSERT_EQ(kSpuGaussTable.size(), 512u);
  EXPECT_EQ(kSpuGaussTable[0], -1);
  EXPECT_EQ(kSpuGaussTable[256], 4871);
  EXPECT_EQ(kSpuGaussTable[511], 22963);
  for (int row = 0; row < 256; ++row) {
    const int sum =
        kSpuGaussTable[255 - row] + kSpuGaussTable[511 - row] + kSpuGaussTable[256 + row] + kSpuGaussTable[row];
    EXPECT_GE(sum, 32639) << "row " << row;
    EXPECT_LE(sum, 32641) << "row " << row;
  }
}

TEST(Spu, AdpcmDecodeAppliesShiftFilterAndClamp) {
  struct Case {
    int shift, filter, nibble;
    std::vector<std::int16_t> first;
  };
  const std::vector<Case> cases = {
      {0, 0, 1, {4096, 4096, 4096}},
      {0, 0, 8, {-32768, -32768}},
      {12, 0, 1, {1, 1}},
      {13, 0, 1, {8, 8}},                // shifts 13-15 act as 9: 4096 >> 9
      {12, 1, 1, {1, 2, 3, 4, 5}},       // s + (60 * s1 + 32) >> 6
      {12, 5, 1, {1, 3, 6}},             // filters above 4 act as 4: (122, -60)
      {0, 1, 7, {28672, 32767, 32767}},  // 28672 + 26880 clamps
  };
  for (const Case& c : cases) {
    const auto block = test::BuildAdpcmBlock(c.shift, c.filter, 0x5A, {c.nibble});
    std::int16_t out[28];
    std::int16_t h1 = 0, h2 = 0;
    EXPECT_EQ(adpcm_decode_block(block.data(), out, h1, h2), 0x5A);
    for (std::size_t i = 0; i < c.first.size(); ++i)
      EXPECT_EQ(out[i], c.first[i]) << "shift " << c.shift << " filter " << c.filter << " sample " << i;
  }
}

TEST_F(SpuTest, VoicePlaysBlockWithEnvelopeAndPitch) {
  setup_constant_voice(0);
  key_on(1);
  // Left/right after voice volumes 0x7FFE/0x4000 and main volume 0x7FFE. The envelope goes 0, 14336, 28672,
  // 32767 (attack ends), 16383 (one exponential decay step, below sustain level 15's target), then rises again.
  const std::int16_t expected[][2] = {{0, 0},       {1783, 891},  {3568, 1784}, {4077, 2038}, {2037, 1018},
                                      {3822, 1911}, {4077, 2038}, {4077, 2038}, {4077, 2038}};
  for (const auto& e : expected) {
    std::int16_t l, r;
    spu_mix_sample(l, r);
    EXPECT_EQ(l, e[0]);
    EXPECT_EQ(r, e[1]);
  }
  // Pitch 0x4000 reads four samples per output: the 28-sample block ended after 7 outputs and looped.
  EXPECT_EQ(spu_read_register(kSpuRegEndxLo) & 1, 1);
  EXPECT_EQ(spu().voices[0].phase, kPhaseSustain);
  EXPECT_EQ(spu_read_register(14), kBlockAddress / 8);  // loop start set the repeat address
}

TEST_F(SpuTest, KeyOffReleasesToOff) {
  setup_constant_voice(0);
  key_on(1);
  std::int16_t l, r;
  for (int i = 0; i < 8; ++i) spu_mix_sample(l, r);
  spu_write_register(kSpuRegKeyOffLo, 1);
  EXPECT_EQ(spu().voices[0].phase, kPhaseRelease);
  spu_mix_sample(l, r);  // output at 32767, then -16384
  EXPECT_EQ(l, 4077);
  EXPECT_EQ(spu().voices[0].env_level, 16383);
  spu_mix_sample(l, r);
  EXPECT_EQ(l, 2037);
  EXPECT_EQ(spu().voices[0].phase, kPhaseOff);
  spu_mix_sample(l, r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 0);
}

TEST_F(SpuTest, AttackRate7FNeverRises) {
  setup_constant_voice(0);
  spu_write_register(8, 0x7F0F);
  key_on(1);
  std::int16_t l, r;
  for (int i = 0; i < 100; ++i) {
    spu_mix_sample(l, r);
    ASSERT_EQ(l, 0);
  }
  EXPECT_EQ(spu().voices[0].phase, kPhaseAttack);
  EXPECT_EQ(spu().voices[0].env_level, 0);
}

// Attack rate 0x38 (shift 14, step 0): 0x1000 counts a sample, so +7 every 8 samples; 4,681 steps reach 0x7FFF
// at sample 37,448. The sound library rewrites ADSR every 4 samples, as the driver does on each voice update.
TEST_F(SpuTest, RewritingTheSameAdsrKeepsASlowAttackStepping) {
  setup_constant_voice(0);
  spu_write_register(8, 0x380F);
  key_on(1);
  SpuVoiceSettings same;
  same.voice_mask = 1;
  same.attr_mask = kSpuAttrAdsr1 | kSpuAttrAdsr2;
  same.adsr1 = 0x380F;
  same.adsr2 = 0;
  SpuState& s = spu();
  std::int32_t l, r;
  for (int n = 1; n <= 37448; ++n) {
    if (n % 4 == 0) spu_set_voice_settings(same);
    spu_voice_tick(s, 0, l, r);
    if (n == 8) {
      EXPECT_EQ(s.voices[0].env_level, 7);
    }
    if (n == 37447) {
      EXPECT_EQ(s.voices[0].env_level, 7 * 4680);
      EXPECT_EQ(s.voices[0].phase, kPhaseAttack);
    }
  }
  EXPECT_EQ(s.voices[0].env_level, 0x7FFF);
  EXPECT_EQ(s.voices[0].phase, kPhaseDecay);
}

// A rewrite that changes the running phase's rate starts its step counter again; the same rate keeps it.
TEST_F(SpuTest, RewritingAdsrRestartsTheStepOnlyWhenTheRateChanges) {
  struct Case {
    std::uint16_t rewrite;  // ADSR1 written after 4 samples of attack rate 0x38 (counter at 0x4000)
    int first_step;         // the sample whose envelope step first raises the level
  };
  // 0x380F: the counter goes on (8). 0x388F: the exponential flag alone changes (8). 0x3C0F (shift 15, 0x800 a
  // sample): 16 more samples from 0 (20). 0x340F (shift 13, 0x2000 a sample): 4 more samples from 0 (8).
  for (const Case& c : {Case{0x380F, 8}, Case{0x388F, 8}, Case{0x3C0F, 20}, Case{0x340F, 8}}) {
    SetUp();
    setup_constant_voice(0);
    spu_write_register(8, 0x380F);
    key_on(1);
    SpuState& s = spu();
    std::int32_t l, r;
    int first = 0;
    for (int n = 1; n <= 40 && first == 0; ++n) {
      if (n == 5) spu_write_register(8, c.rewrite);
      spu_voice_tick(s, 0, l, r);
      if (s.voices[0].env_level != 0) first = n;
    }
    EXPECT_EQ(first, c.first_step) << std::hex << c.rewrite;
  }
}

TEST_F(SpuTest, LoopEndWithoutRepeatStopsNormalVoiceButNotNoiseVoice) {
  for (bool noise : {false, true}) {
    SetUp();
    setup_constant_voice(0, 1);  // loop end only
    spu_write_register(kSpuRegNoiseLo, noise ? 1 : 0);
    key_on(1);
    std::int16_t l, r;
    for (int i = 0; i < 7; ++i) spu_mix_sample(l, r);
    EXPECT_EQ(spu().voices[0].phase, noise ? kPhaseSustain : kPhaseOff) << "noise " << noise;
    EXPECT_EQ(spu().endx & 1, 1u);
  }
}

TEST_F(SpuTest, RepeatAddressWrittenBeforeLoopStartIsKeptUntilKeyOn) {
  setup_constant_voice(0);
  key_on(1);
  spu_write_register(14, 0x0300);
  std::int16_t l, r;
  spu_mix_sample(l, r);
  EXPECT_EQ(spu().voices[0].regs[7], 0x0300);
  key_on(1);
  spu_mix_sample(l, r);
  EXPECT_EQ(spu().voices[0].regs[7], kBlockAddress / 8);
}

TEST_F(SpuTest, PitchAboveLimitAndModulation) {
  SpuState& s = spu();
  setup_constant_voice(0);
  setup_constant_voice(1);
  spu_write_register(4, 0x5000);  // voice 0 above the limit
  spu_write_register(16 + 4, 0x1000);
  spu_write_register(kSpuRegPitchModLo, 0x3);  // bit 0 is ignored: voice 0 has no voice before it
  key_on(3);
  std::int32_t l, r;
  spu_voice_tick(s, 0, l, r);
  EXPECT_EQ(s.voices[0].pitch_counter, 0x4000u);
  s.voices[0].last_output = 0x4000;  // step = (0x4000 + 0x8000) * 0x1000 >> 15
  spu_voice_tick(s, 1, l, r);
  EXPECT_EQ(s.voices[1].pitch_counter, 0x1800u);
  s.voices[0].last_output = -0x9000;  // clamped to -0x8000: the step becomes 0
  spu_voice_tick(s, 1, l, r);
  EXPECT_EQ(s.voices[1].pitch_counter, 0x1800u);
}

TEST_F(SpuTest, NoiseRegisterSequence) {
  SpuState& s = spu();
  spu_write_register(kSpuRegControl, kSpuCtrlEnable | kSpuCtrlUnmute | 0x3C00);  // shift 15: a step every sample
  for (int i = 0; i < 10; ++i) spu_noise_step(s);
  EXPECT_EQ(s.noise_shift, 0x7FF);
  spu_noise_step(s);
  EXPECT_EQ(s.noise_shift, 0xFFE);  // bit 10 set: the fed-back bit is 0
  spu_noise_step(s);
  EXPECT_EQ(s.noise_shift, 0x1FFD);

  spu_reset();
  spu_write_register(kSpuRegControl, kSpuCtrlEnable);  // shift 0: 0x20000 counts between steps of 4
  spu_noise_step(s);
  EXPECT_EQ(s.noise_shift, 3);
  EXPECT_EQ(s.noise_counter, 0x20000 - 4);
  spu_noise_step(s);
  EXPECT_EQ(s.noise_shift, 3);
}

TEST_F(SpuTest, VolumeRegisterSweepAndFixedLevels) {
  SpuSweep sw;
  spu_volume_register(sw, 0x4000);
  EXPECT_EQ(sw.level, -0x8000);
  EXPECT_FALSE(sw.active);
  spu_volume_register(sw, 0x8000 | 0x7F);  // a sweep: a negative level starts at 0
  EXPECT_EQ(sw.level, 0);
  EXPECT_TRUE(sw.active);
  EXPECT_EQ(sw.rate, 0x7F);
}

// Sweep registers: bit 15 sweep, bit 14 exponential, bit 13 decrease, bits 6-0 the rate (shift << 2 | step).
// Rate 0x20 (shift 8): a step every sample of +56 (7 << 3) or -64 (-8 << 3); an exponential decrease scales the
// step by level / 0x8000 (rounded down). Rate 0x30 (shift 12): +7 every 2 samples, every 8 above 0x6000 when
// exponential. A sweep stops at 0x7FFF or 0.
TEST_F(SpuTest, VolumeSweepsStepToTheirLimits) {
  struct Case {
    const char* what;
    bool voice;                               // voice 0's left volume (read at 0x200); else the main left volume
    std::uint16_t fixed;                      // the fixed volume written first (level = value * 2)
    std::uint16_t sweep;                      // the sweep register value
    std::vector<std::pair<int, int>> levels;  // sample count, level after it
  };
  const std::vector<Case> cases = {
      {"linear increase", false, 0, 0x8020, {{1, 56}, {585, 32760}, {586, 32767}, {700, 32767}}},
      {"voice linear increase", true, 0, 0x8020, {{1, 56}, {585, 32760}, {586, 32767}, {700, 32767}}},
      {"linear decrease", false, 0x3FFF, 0xA020, {{1, 32702}, {511, 62}, {512, 0}, {600, 0}}},
      {"exponential decrease",
       false,
       0x3FFF,
       0xE020,
       {{1, 32702}, {2, 32638}, {100, 26904}, {2426, 1}, {2427, 0}, {2500, 0}}},
      {"exponential increase",
       false,
       0x2FF0,
       0xC030,
       {{2, 24551}, {10, 24579}, {17, 24579}, {18, 24586}, {9362, 32762}, {9370, 32767}, {9400, 32767}}},
  };
  for (const Case& c : cases) {
    SetUp();
    const std::uint32_t reg = c.voice ? 0 : kSpuRegMainVolLeft;
    const std::uint32_t current = c.voice ? kSpuRegVoiceCurrentVolume : kSpuRegCurMainVolLeft;
    if (c.voice) {
      setup_constant_voice(0);
      key_on(1);
    }
    spu_write_register(reg, c.fixed);
    spu_write_register(reg, c.sweep);
    int n = 0;
    for (const auto& [at, level] : c.levels) {
      std::int16_t l, r;
      while (n < at) {
        spu_mix_sample(l, r);
        ++n;
      }
      EXPECT_EQ(spu_read_register(current), level) << c.what << " after " << at;
    }
    const SpuSweep& sw = c.voice ? spu().voices[0].vol_left : spu().main_left;
    EXPECT_FALSE(sw.active) << c.what;
  }
}

TEST_F(SpuTest, FixedVolumeWriteStopsASweep) {
  spu_write_register(kSpuRegMainVolLeft, 0);
  spu_write_register(kSpuRegMainVolLeft, 0x8020);
  std::int16_t l, r;
  for (int i = 0; i < 10; ++i) spu_mix_sample(l, r);
  EXPECT_EQ(spu_read_register(kSpuRegCurMainVolLeft), 560);
  spu_write_register(kSpuRegMainVolLeft, 0x1000);
  for (int i = 0; i < 10; ++i) spu_mix_sample(l, r);
  EXPECT_EQ(spu_read_register(kSpuRegCurMainVolLeft), 0x2000);
}

TEST_F(SpuTest, IrqFiresOnceOnDecodeUntilCleared) {
  int fired = 0;
  spu().irq_callback = [&] { ++fired; };
  setup_constant_voice(0);
  spu_write_register(kSpuRegIrqAddress, kBlockAddress / 8 + 1);  // inside the block (byte 0x1008)
  spu_write_register(kSpuRegControl, kSpuCtrlEnable | kSpuCtrlUnmute | kSpuCtrlIrqEnable);
  key_on(1);
  std::int16_t l, r;
  for (int i = 0; i < 30; ++i) spu_mix_sample(l, r);  // the looping block is decoded again and again
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(spu_read_register(kSpuRegStatus) & kSpuStatusIrq, kSpuStatusIrq);
  spu_write_register(kSpuRegControl, kSpuCtrlEnable | kSpuCtrlUnmute);
  EXPECT_EQ(spu_read_register(kSpuRegStatus) & kSpuStatusIrq, 0);
  spu_write_register(kSpuRegControl, kSpuCtrlEnable | kSpuCtrlUnmute | kSpuCtrlIrqEnable);
  for (int i = 0; i < 8; ++i) spu_mix_sample(l, r);
  EXPECT_EQ(fired, 2);
  spu().irq_callback = [] { spu_library().irq_pending = true; };
}

TEST_F(SpuTest, TransferAndCaptureWrapAtTheEndOfRam) {
  spu_write_register(kSpuRegTransferAddress, 0xFFFF);  // byte 0x7FFF8
  const std::uint16_t words[6] = {1, 2, 3, 4, 5, 6};
  spu_transfer_write(words, 6);
  EXPECT_EQ(spu_ram_read16(spu(), 0x7FFFE), 4);
  EXPECT_EQ(spu_ram_read16(spu(), 0), 5);
  EXPECT_EQ(spu_ram_read16(spu(), 2), 6);

  // Capture: voice 1's output lands at 0x800 + position * 2; the position wraps at 512.
  setup_constant_voice(1);
  key_on(2);
  std::int16_t l, r;
  for (int i = 0; i < 3; ++i) spu_mix_sample(l, r);
  EXPECT_EQ(spu_ram_read16(spu(), 0x800 + 2), 1785);
  EXPECT_EQ(spu_ram_read16(spu(), 0x800 + 4), 3570);
  for (int i = 0; i < 509; ++i) spu_mix_sample(l, r);
  EXPECT_EQ(spu().capture_pos, 0u);
}

TEST_F(SpuTest, DisabledOutputIsSilentButStateAdvances) {
  setup_constant_voice(0);
  key_on(1);
  spu_write_register(kSpuRegControl, 0);
  std::int16_t l, r;
  spu_mix_sample(l, r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(spu().capture_pos, 1u);
  EXPECT_EQ(spu().voices[0].pitch_counter, 0u);  // no voice advanced
}

// Reverb with writes off: only vCOMB1, vAPF1 and vAPF2 (all 0.5) and mLCOMB1 are set, and the work area holds
// 0x4000 at every word that mLCOMB1 reads. Each odd sample: comb = 0x2000, L1 = 0x2000, L1' = 0x1000, L2 = 0x1000,
// out = 0x800. The output filter then gives 2048 on even ring indexes (tap 19) and 2047 on odd ones (the even taps
// sum to 16382).
TEST_F(SpuTest, ReverbFollowsTheFormulas) {
  SpuState& s = spu();
  spu_write_register(kSpuRegReverbStart, 0xE000);           // word 0x38000
  spu_write_register(kSpuRegReverbConfig + 2 * 3, 0x4000);  // vCOMB1
  spu_write_register(kSpuRegReverbConfig + 2 * 8, 0x4000);  // vAPF1
  spu_write_register(kSpuRegReverbConfig + 2 * 9, 0x4000);  // vAPF2
  spu_write_register(kSpuRegReverbConfig + 2 * 12, 0x100);  // mLCOMB1: 0x400 words ahead
  for (std::uint32_t w = 0; w < 0x60; ++w) {
    s.ram[(0x38400 + w) * 2] = 0x00;
    s.ram[(0x38400 + w) * 2 + 1] = 0x40;
  }
  std::int32_t wl = 0, wr = 0;
  for (int n = 0; n < 80; ++n) {
    spu_reverb_sample(s, 0, 0, wl, wr);
    if (n >= 40) {
      EXPECT_EQ(wl, (n % 2 == 0) ? 2048 : 2047) << "sample " << n;
      EXPECT_EQ(wr, 0);
    }
  }
  EXPECT_EQ(s.reverb_address, 0x38000u + 40);  // one word per odd sample

  // The address sum that passes the end wraps to the work-area start.
  s.reverb_address = 0x3FFF0;
  EXPECT_EQ(spu_reverb_address(s, 0x20), 0x38010u);
}

// Reverb with writes on and silent inputs: the work area at word 0x38000, every address register times 4 words,
// factors vIIR = vWALL = vCOMB1 = vAPF1 = vAPF2 = 0.5. The first odd sample writes at the current address
//   same-side and diffusion: prev + vIIR * (vWALL * d - prev), prev read one word before the write;
//   all-pass 1: comb - vAPF1 * a1; all-pass 2: (a1 + vAPF1 * that) - vAPF2 * a2,
// and the next odd sample, one word on, reads the same-side values just written back as `prev`.
TEST_F(SpuTest, ReverbWritesItsReflectionsIntoTheWorkArea) {
  // Words from 0x38000: what the first odd sample reads (prev, d, comb, all-pass taps), then what it writes.
  const std::vector<std::pair<std::uint32_t, std::int16_t>> read = {
      {0x3F, 1000},  {0x43, 2000},  {0x47, 3000},   {0x4B, 4000}, {0x80, 8000}, {0x84, 12000}, {0x88, 16000},
      {0x8C, 20000}, {0xC0, 10000}, {0xC4, -10000}, {0xE0, 700},  {0xE4, -700}, {0x110, 300},  {0x114, -300}};
  const std::vector<std::pair<std::uint32_t, std::int16_t>> written = {
      {0x40, 2500},    // left same: 1000 + (4000 - 1000) / 2
      {0x44, 4000},    // right same: 2000 + (6000 - 2000) / 2
      {0x48, 6500},    // left diffusion reads the right d: 3000 + (10000 - 3000) / 2
      {0x4C, 6000},    // right diffusion reads the left d: 4000 + (8000 - 4000) / 2
      {0x100, 4650},   // comb 5000 - 700 / 2
      {0x104, -4650},  // comb -5000 + 700 / 2
      {0x120, 2875},   // (700 + 4650 / 2) - 300 / 2
      {0x124, -2875},  // (-700 - 4650 / 2) + 300 / 2
      {0x41, 1250},    // the next sample: each same-side value halved
      {0x45, 2000},   {0x49, 3250}, {0x4D, 3000}};
  const std::vector<std::pair<int, std::uint16_t>> config = {
      {0, 0x08},  {1, 0x04},  {2, 0x4000}, {3, 0x4000}, {7, 0x4000}, {8, 0x4000}, {9, 0x4000},
      {10, 0x10}, {11, 0x11}, {12, 0x30},  {13, 0x31},  {16, 0x20},  {17, 0x21},  {18, 0x12},
      {19, 0x13}, {24, 0x22}, {25, 0x23},  {26, 0x40},  {27, 0x41},  {28, 0x48},  {29, 0x49}};
  for (bool writes : {true, false}) {
    SetUp();
    SpuState& s = spu();
    spu_write_register(kSpuRegControl, static_cast<std::uint16_t>(kSpuCtrlEnable | kSpuCtrlUnmute |
                                                                  (writes ? kSpuCtrlReverbWrites : 0)));
    spu_write_register(kSpuRegReverbStart, 0xE000);  // word 0x38000
    for (const auto& [word, value] : config) spu_write_register(kSpuRegReverbConfig + 2 * word, value);
    auto at = [&](std::uint32_t offset) { return (0x38000 + offset) * 2; };
    for (const auto& [offset, value] : read) {
      s.ram[at(offset)] = static_cast<std::uint8_t>(value);
      s.ram[at(offset) + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8);
    }
    std::int32_t wl = 0, wr = 0;
    for (int n = 0; n < 4; ++n) spu_reverb_sample(s, 0, 0, wl, wr);
    for (const auto& [offset, value] : written)
      EXPECT_EQ(spu_ram_read16(s, at(offset)), writes ? value : 0) << "word " << std::hex << offset << " " << writes;
    for (const auto& [offset, value] : read) EXPECT_EQ(spu_ram_read16(s, at(offset)), value) << std::hex << offset;
    EXPECT_EQ(s.reverb_address, 0x38002u);
  }
}

TEST_F(SpuTest, MutedOutputStillCarriesReverb) {
  SpuState& s = spu();
  spu_write_register(kSpuRegReverbVolLeft, 0x7FFF);
  spu_write_register(kSpuRegControl, kSpuCtrlEnable);  // muted
  // An odd-index wet output of 0x800 (see above) through tap 0 of the output filter.
  spu_write_register(kSpuRegReverbStart, 0xE000);
  spu_write_register(kSpuRegReverbConfig + 2 * 3, 0x4000);
  spu_write_register(kSpuRegReverbConfig + 2 * 8, 0x4000);
  spu_write_register(kSpuRegReverbConfig + 2 * 9, 0x4000);
  spu_write_register(kSpuRegReverbConfig + 2 * 12, 0x100);
  for (std::uint32_t w = 0; w < 0x60; ++w) s.ram[(0x38400 + w) * 2 + 1] = 0x40;
  std::int16_t l = 0, r = 0;
  bool heard = false;
  for (int n = 0; n < 60; ++n) {
    spu_mix_sample(l, r);
    heard = heard || l != 0;
  }
  EXPECT_TRUE(heard);
  // Steady state 2048 or 2047, times 0x7FFF >> 15 (2047, 2046), times main 0x7FFE >> 15 (2046, 2045).
  EXPECT_TRUE(l == 2046 || l == 2045) << l;
}


// ---- Rendering equivalence over random register-write scripts ----

// One seeded script: random sound RAM (ADPCM blocks with every flag, shift and filter), then rounds of random
// register writes, transfers and register reads, each followed by a render of 1-700 samples through the block
// renderer or the library's renderer. The IRQ callback re-arms the interrupt so it fires again and again.
// Each random draw is its own statement, so the script does not depend on the compiler's order of evaluation.
// Returns the FNV-1a digest of every output sample, every value read back, the IRQ sample times and the final
// sound RAM.
std::uint64_t RenderScriptDigest(std::uint32_t seed, int rounds, bool runs = true, bool simd = true) {
  spu_reset();
  spu_library_reset();
  spu_set_run_rendering(runs);
  spu_set_simd(simd);
  std::mt19937 rng(seed);
  auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  std::uint64_t hash = disc::kFnv1aOffsetBasis;
  auto mix = [&](std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    hash = disc::fnv1a_update(hash, b);
  };
  SpuState& s = spu();
  for (std::uint32_t a = 0; a < kSpuRamSize; a += 16) {
    std::uint8_t* block = s.ram.data() + a;
    for (int i = 0; i < 16; ++i) block[i] = static_cast<std::uint8_t>(rng());
    // Mostly plain blocks, with ends, loops and loop starts often enough to matter.
    const std::uint8_t flags[] = {0, 0, 0, 0, 0, 2, 4, 6, 1, 3, 7};
    block[1] = (rng() % 16 == 0) ? static_cast<std::uint8_t>(rng()) : flags[below(11)];
  }
  // The capture position tells the sample the IRQ was handled after.
  spu_set_irq_callback([&] {
    mix(0x1A000000u | s.capture_pos);
    if (below(2) == 0) {
      const std::uint16_t ctrl = spu_read_register(kSpuRegControl);
      spu_write_register(kSpuRegControl, static_cast<std::uint16_t>(ctrl & ~kSpuCtrlIrqEnable));
      spu_write_register(kSpuRegControl, ctrl);
    }
  });
  // Odd seeds keep the voices out of the capture and reverb areas and rarely arm the IRQ, so that long stretches
  // qualify for rendering voice by voice; even seeds go anywhere.
  const bool tame = (seed & 1) != 0;
  // A voice start address: anywhere, in the capture area or in the reverb work area.
  auto address = [&]() -> std::uint16_t {
    if (tame) return static_cast<std::uint16_t>(0x200 + below(0xB000));
    switch (below(4)) {
      case 0:
        return static_cast<std::uint16_t>(below(0x200));
      case 1:
        return static_cast<std::uint16_t>(0xE000 + below(0x2000));
      default:
        return static_cast<std::uint16_t>(below(0x10000));
    }
  };
  auto reverb_start = [&] { return static_cast<std::uint16_t>(0xC000 + below(tame ? 0x1000 : 0x4000)); };
  spu_write_register(kSpuRegReverbStart, reverb_start());
  for (std::uint32_t i = 0; i < 32; ++i) {
    const std::uint16_t v = i < 2 || (i >= 10 && i < 30 && (tame || (i != 18 && i != 19)))
                                ? static_cast<std::uint16_t>(below(0x800))
                                : static_cast<std::uint16_t>(rng());
    spu_write_register(kSpuRegReverbConfig + 2 * i, v);
  }
  if (tame) {
    for (std::uint32_t v = 0; v < kSpuVoiceCount; ++v) {
      spu_write_register(v * 16 + 6, address());
      spu_write_register(v * 16 + 14, address());
    }
  }
  spu_write_register(kSpuRegControl, 0xC080);
  for (int round = 0; round < rounds; ++round) {
    const int writes = static_cast<int>(below(12));
    for (int w = 0; w < writes; ++w) {
      const std::uint32_t voice = below(kSpuVoiceCount) * 16;
      switch (below(16)) {
        case 0:
        case 1: {
          // Volume: fixed, or a sweep of any mode.
          const std::uint16_t v = below(3) == 0 ? static_cast<std::uint16_t>(0x8000 | rng())
                                                : static_cast<std::uint16_t>(rng() & 0x7FFF);
          spu_write_register(voice + 2 * below(2), v);
          break;
        }
        case 2:
          spu_write_register(voice + 4, static_cast<std::uint16_t>(below(4) == 0 ? rng() : below(0x4800)));
          break;
        case 3:
          spu_write_register(voice + 6, address());
          break;
        case 4:
        case 5: {
          const std::uint32_t which = below(2);
          spu_write_register(voice + 8 + 2 * which, static_cast<std::uint16_t>(rng()));
          break;
        }
        case 6: {
          const std::uint32_t which = below(2);
          const std::uint16_t v = below(2) && !tame ? static_cast<std::uint16_t>(rng()) : address();
          spu_write_register(voice + 12 + 2 * which, v);
          break;
        }
        case 7:
        case 8: {
          const std::uint32_t which = below(2);
          spu_write_register(kSpuRegKeyOnLo + 2 * which, static_cast<std::uint16_t>(rng()));
          break;
        }
        case 9: {
          const std::uint32_t which = below(2);
          spu_write_register(kSpuRegKeyOffLo + 2 * which, static_cast<std::uint16_t>(rng() & rng()));
          break;
        }
        case 10: {
          // Pitch modulation, noise or reverb masks.
          const std::uint32_t which = below(6);
          spu_write_register(kSpuRegPitchModLo + 2 * which, static_cast<std::uint16_t>(rng() & rng()));
          break;
        }
        case 11: {
          const std::uint32_t regs[] = {kSpuRegMainVolLeft, kSpuRegMainVolRight, kSpuRegReverbVolLeft,
                                        kSpuRegReverbVolRight};
          const std::uint32_t which = below(4);
          spu_write_register(regs[which], static_cast<std::uint16_t>(rng()));
          break;
        }
        case 12: {
          // Control: mostly on and unmuted, any noise clock, reverb writes and the IRQ at random.
          std::uint16_t ctrl = static_cast<std::uint16_t>((rng() & 0x3FC0) | 0xC000);
          if (tame && below(16) != 0) ctrl = static_cast<std::uint16_t>(ctrl & ~kSpuCtrlIrqEnable);
          if (below(8) == 0) ctrl = static_cast<std::uint16_t>(rng());
          spu_write_register(kSpuRegControl, ctrl);
          break;
        }
        case 13: {
          // The IRQ address on a voice's block, in the capture area or anywhere.
          const std::uint32_t pick = below(3);
          std::uint16_t a = static_cast<std::uint16_t>(rng());
          if (pick == 0) {
            const std::uint32_t which = below(kSpuVoiceCount);
            a = static_cast<std::uint16_t>(s.voices[which].current_address + below(4));
          } else if (pick == 1) {
            a = static_cast<std::uint16_t>(below(0x200));
          }
          spu_write_register(kSpuRegIrqAddress, a);
          break;
        }
        case 14: {
          spu_write_register(kSpuRegTransferAddress, address());
          std::vector<std::uint16_t> words(below(64));
          for (auto& word : words) word = static_cast<std::uint16_t>(rng());
          if (below(2)) {
            spu_transfer_write(words.data(), words.size());
          } else {
            for (std::uint16_t word : words) spu_write_register(kSpuRegTransferData, word);
          }
          break;
        }
        default:
          if (below(4) == 0) {
            spu_write_register(kSpuRegReverbStart, reverb_start());
          } else {
            const std::uint32_t which = below(32);
            spu_write_register(kSpuRegReverbConfig + 2 * which, static_cast<std::uint16_t>(below(0x1000)));
          }
          break;
      }
    }
    const std::uint32_t count = 1 + (below(4) == 0 ? below(8) : below(700));
    std::vector<std::int16_t> out(2 * count);
    if (below(2)) {
      spu_render_block(out.data(), count);
    } else {
      for (std::uint32_t i = 0; i < count; i += 64) {
        const std::uint32_t n = std::min<std::uint32_t>(64, count - i);
        spu_render_samples(out.data() + 2 * i, n);
      }
    }
    for (std::int16_t v : out) mix(static_cast<std::uint16_t>(v));
    for (std::uint32_t offset = 0; offset < 0x400; offset += 2) {
      if (offset == kSpuRegTransferData) continue;
      mix(spu_read_register(offset));
    }
    mix(s.capture_pos);
    mix(static_cast<std::uint32_t>(s.noise_counter));
    mix(s.noise_shift);
    mix(s.reverb_address);
    mix(s.transfer_address);
  }
  hash = disc::fnv1a_update(hash, std::span<const std::uint8_t>(s.ram.data(), s.ram.size()));
  spu_set_irq_callback(nullptr);
  spu_set_run_rendering(true);
  spu_set_simd(true);
  spu_reset();
  spu_library_reset();
  return hash;
}

// Digests recorded from the straightforward per-sample renderer before the faster one replaced it (the same with
// GCC and Clang); the voice-by-voice runs (with the SIMD forms and with the plain forms every processor runs) and
// the per-sample path must give the same PCM, register reads and sound RAM.
TEST(SpuRender, RandomScriptsMatchTheRecordedDigests) {
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> cases = {
      {1, 0x2a1712bc3c1e8c2aull}, {2, 0x767ac46fc77079cfull}, {3, 0xc599d9e0300abaa6ull}, {4, 0x75d22d98ede14fa4ull},
      {5, 0x99ff3a7bd9f5d92eull}, {6, 0x4b6976c382622a75ull}, {7, 0x7ede5aca954953c8ull}, {8, 0x9a34f107373931cfull},
      {9, 0xbaaede0dfbafb1d9ull}, {10, 0xf52e2f2439cf7518ull}};
  for (const auto& [seed, digest] : cases) {
    const std::uint64_t got = RenderScriptDigest(seed, 300);
    EXPECT_EQ(got, digest) << "seed " << seed << std::hex << " got 0x" << got;
    const std::uint64_t plain = RenderScriptDigest(seed, 300, false);
    EXPECT_EQ(plain, digest) << "seed " << seed << std::hex << " per-sample path got 0x" << plain;
    const std::uint64_t runs_plain = RenderScriptDigest(seed, 300, true, false);
    EXPECT_EQ(runs_plain, digest) << "seed " << seed << std::hex << " runs without SIMD got 0x" << runs_plain;
  }
}

// Sets up all 24 voices looping a four-block sample at different pitches (one with pitch modulation, one of noise
// and one with a volume sweep), with the reverb writing, as a game's busiest moment.
void SetUpFullLoad() {
  spu_reset();
  spu_library_reset();
  for (std::uint32_t b = 0; b < 4; ++b) {
    std::uint8_t* block = spu().ram.data() + 0x1000 + 16 * b;
    block[0] = static_cast<std::uint8_t>(0x10 * (b + 1) | (b + 2));
    block[1] = b == 0 ? 6 : (b == 3 ? 3 : 2);
    for (int i = 2; i < 16; ++i) block[i] = static_cast<std::uint8_t>(0x37 * (i + b) + 11 * b);
  }
  for (std::uint32_t v = 0; v < 24; ++v) {
    spu_write_register(v * 16 + 0, v == 5 ? 0x8040 : 0x3FFF);
    spu_write_register(v * 16 + 2, static_cast<std::uint16_t>(0x0400 + 0x2A0 * v));
    spu_write_register(v * 16 + 4, static_cast<std::uint16_t>(0x0300 + 0x2A5 * v));
    spu_write_register(v * 16 + 6, 0x1000 / 8);
    spu_write_register(v * 16 + 8, static_cast<std::uint16_t>(0x7F00 ^ (0x1357 * v)));
    spu_write_register(v * 16 + 10, static_cast<std::uint16_t>(0x1FC0 ^ (0x0F0F * v)));
  }
  spu_write_register(kSpuRegReverbStart, 0xE000);
  // Write offsets small enough that no write wraps past the top twice (runs stay possible); any factors.
  for (std::uint32_t i = 0; i < 32; ++i) {
    const bool write_offset = i == 10 || i == 11 || i == 18 || i == 19 || (i >= 26 && i <= 29);
    const std::uint32_t value = write_offset ? (0x0101 + 0x0345 * i) & 0x1FFF : 0x0101 + 0x2345 * i;
    spu_write_register(kSpuRegReverbConfig + 2 * i, static_cast<std::uint16_t>(value));
  }
  spu_write_register(kSpuRegReverbVolLeft, 0x3000);
  spu_write_register(kSpuRegReverbVolRight, 0xD000);
  spu_write_register(kSpuRegReverbOnLo, 0xF0F0);
  spu_write_register(kSpuRegReverbOnHi, 0x00FF);
  spu_write_register(kSpuRegPitchModLo, 0x0100);
  spu_write_register(kSpuRegNoiseLo, 0x0400);
  spu_write_register(kSpuRegMainVolLeft, 0x3FFF);
  spu_write_register(kSpuRegMainVolRight, 0x3FFF);
  spu_write_register(kSpuRegControl, kSpuCtrlEnable | kSpuCtrlUnmute | kSpuCtrlReverbWrites | 0x0300);
  spu_write_register(kSpuRegKeyOnLo, 0xFFFF);
  spu_write_register(kSpuRegKeyOnHi, 0x00FF);
}

// The digest of renders of every length 0-20 (the SIMD loops' tails), then of envelope levels written mid-phase,
// then key off and 3,000 samples more, and of the sound RAM.
std::uint64_t ShortRendersDigest(bool runs, bool simd) {
  SetUpFullLoad();
  spu_set_run_rendering(runs);
  spu_set_simd(simd);
  std::uint64_t hash = disc::kFnv1aOffsetBasis;
  std::vector<std::int16_t> out(2 * 3000);
  auto add = [&](std::size_t count) {
    hash = disc::fnv1a_update(hash, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(out.data()),
                                                                   count * 2 * sizeof(std::int16_t)));
  };
  for (int round = 0; round < 3; ++round) {
    for (std::size_t count = 0; count <= 20; ++count) {
      spu_render_block(out.data(), count);
      add(count);
    }
  }
  // Long enough for the envelopes to settle, then levels written mid-phase: the envelopes step from them at
  // times set by their step counters.
  for (int chunk = 0; chunk < 40; ++chunk) {
    spu_render_block(out.data(), 100 + chunk);
    add(100 + chunk);
  }
  for (std::uint32_t v = 0; v < 24; ++v) spu_write_register(v * 16 + 12, static_cast<std::uint16_t>(0x2000 + 0x2B1 * v));
  for (std::size_t count = 1; count <= 300; count += 37) {
    spu_render_block(out.data(), count);
    add(count);
  }
  spu_write_register(kSpuRegKeyOffLo, 0xFFFF);
  spu_write_register(kSpuRegKeyOffHi, 0x00FF);
  spu_render_block(out.data(), 3000);
  add(3000);
  hash = disc::fnv1a_update(hash, std::span<const std::uint8_t>(spu().ram.data(), spu().ram.size()));
  spu_set_run_rendering(true);
  spu_set_simd(true);
  return hash;
}

TEST(SpuRender, ShortRendersAtFullLoadAreTheSameOnEveryPath) {
  const std::uint64_t reference = ShortRendersDigest(false, false);
  EXPECT_EQ(ShortRendersDigest(true, true), reference);
  EXPECT_EQ(ShortRendersDigest(true, false), reference);
  EXPECT_EQ(ShortRendersDigest(false, true), reference);
}

}  // namespace
}  // namespace kv::psyq
