// Tests of the emulated sound processor: interpolation table, ADPCM, envelopes, pitch, noise, loops, IRQ, reverb.
#include "psyq/spu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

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

}  // namespace
}  // namespace kv::psyq
