// Tests of the sound library layer: transfers, voice attribute encodings, masks, reverb modes, root counter 2.
#include "psyq/spu_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "tests/support/log_capture.h"
#include "tests/support/sound_builder.h"

namespace kv::psyq {
namespace {

class SpuLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spu_reset();
    spu_library_reset();
    boot_.fill_sound_tables();
    set_boot_data_resolver(boot_.resolver());
    spu_library_init();
  }
  void TearDown() override {
    set_boot_data_resolver(nullptr);
    spu_reset();
    spu_library_reset();
  }
  test::FakeBootImage boot_;
};

TEST_F(SpuLibraryTest, TransferStartIsRaisedOrRefused) {
  // Addresses from 0x1010 to 0x7FFF8 are raised to the next multiple of 8; any other is refused with 0 and keeps
  // the start set before it.
  struct Case {
    std::uint32_t address, result, start;
  };
  spu_set_transfer_start(0x2000);
  for (const Case& c : {Case{0x1001, 0, 0x2000}, Case{0x100F, 0, 0x2000}, Case{0x1000, 0, 0x2000},
                        Case{0, 0, 0x2000}, Case{0x7FFF9, 0, 0x2000}, Case{0xFFFFFFFF, 0, 0x2000},
                        Case{0x1010, 0x1010, 0x1010}, Case{0x1011, 0x1018, 0x1018}, Case{0x7FFF1, 0x7FFF8, 0x7FFF8},
                        Case{0x7FFF8, 0x7FFF8, 0x7FFF8}}) {
    spu_set_transfer_start(0x2000);
    EXPECT_EQ(spu_set_transfer_start(c.address), c.result) << std::hex << c.address;
    EXPECT_EQ(spu_library().transfer_start * 8, c.start) << std::hex << c.address;
  }
}

TEST_F(SpuLibraryTest, WriteCopiesBytesAndCallsTheCallback) {
  int calls = 0;
  spu_set_transfer_callback([&] { ++calls; });
  spu_set_transfer_start(0x2000);
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
  EXPECT_EQ(spu_write(bytes.data(), 5), 5u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(spu().ram[0x2000], 1);
  EXPECT_EQ(spu().ram[0x2004], 5);
  EXPECT_EQ(spu_read_register(kSpuRegControl) & 0x30, 0);
  std::uint8_t back[5] = {};
  EXPECT_EQ(spu_read(back, 5), 5u);
  EXPECT_EQ(back[2], 3);
}

TEST_F(SpuLibraryTest, NoteAttributeGivesPitchFromSampleNote) {
  struct Case {
    std::uint16_t note, sample_note, pitch;
  };
  for (const Case& c : {Case{0x3C00, 0x3C00, 0x1000}, Case{0x4800, 0x3C00, 0x2000}, Case{0x5400, 0x3C00, 0x3FFF},
                        Case{0x3000, 0x3C00, 0x0800}}) {
    SpuVoiceSettings s;
    s.voice_mask = 1u << 5;
    s.attr_mask = kSpuAttrSampleNote | kSpuAttrNote;
    s.note = c.note;
    s.sample_note = c.sample_note;
    spu_set_voice_settings(s);
    EXPECT_EQ(spu_read_register(5 * 16 + 4), c.pitch) << std::hex << c.note;
  }
}

TEST_F(SpuLibraryTest, VolumeModeAndEnvelopeFieldsEncode) {
  SpuVoiceSettings s;
  s.voice_mask = 1;
  s.attr_mask = kSpuAttrVolLeft | kSpuAttrVolModeLeft | kSpuAttrVolRight;
  s.volume_left = 200;
  s.volume_mode_left = 1;
  s.volume_right = 200;
  spu_set_voice_settings(s);
  EXPECT_EQ(spu_read_register(0), 0x807F);
  EXPECT_EQ(spu_read_register(2), 200);

  s = SpuVoiceSettings{};
  s.voice_mask = 1;
  s.attr_mask = kSpuAttrAttackRate | kSpuAttrAttackMode | kSpuAttrDecayRate | kSpuAttrSustainRate |
                kSpuAttrSustainMode | kSpuAttrReleaseRate | kSpuAttrReleaseMode | kSpuAttrSustainLevel;
  s.attack_rate = 200;  // capped at 127
  s.attack_mode = 5;
  s.decay_rate = 20;  // capped at 15
  s.sustain_rate = 3;
  s.sustain_mode = 7;
  s.release_rate = 40;  // capped at 31
  s.release_mode = 7;
  s.sustain_level = 9;
  spu_set_voice_settings(s);
  EXPECT_EQ(spu_read_register(8), 0xFFF9);
  EXPECT_EQ(spu_read_register(10), 0xC000 | (3 << 6) | 0x20 | 31);
}

TEST_F(SpuLibraryTest, VoiceMaskCalls) {
  EXPECT_EQ(spu_set_reverb_voices(8, 0xFF123456), 0x123456);
  EXPECT_EQ(spu_read_register(kSpuRegReverbOnLo), 0x3456);
  EXPECT_EQ(spu_read_register(kSpuRegReverbOnHi), 0x12);
  EXPECT_EQ(spu_set_reverb_voices(2, 0xFFFFFF), -2);
  EXPECT_EQ(spu_read_register(kSpuRegReverbOnLo), 0x3456);
  EXPECT_EQ(spu_set_noise_voices(1, 0x3), 0x3);
  EXPECT_EQ(spu_set_noise_voices(0, 0x1), 0x2);
  EXPECT_EQ(spu_set_noise_clock(70), 63);
  EXPECT_EQ(spu_read_register(kSpuRegControl) & 0x3F00, 0x3F00);
  EXPECT_EQ(spu_set_mute(2), -1);
}

TEST_F(SpuLibraryTest, ReverbModeSevenWithMaskZeroLeavesDepthZero) {
  SpuReverbSettings s;
  s.attr_mask = 0;
  s.mode = 7;
  s.depth_left = 0x3000;
  s.depth_right = 0x3000;
  s.delay = 64;
  s.feedback = 127;
  ASSERT_EQ(spu_set_reverb_mode_params(s), 0);
  SpuReverbSettings got;
  spu_get_reverb_mode_params(got);
  EXPECT_EQ(got.mode, 7u);
  EXPECT_EQ(got.depth_left, 0);
  EXPECT_EQ(got.delay, 64);
  EXPECT_EQ(spu_read_register(kSpuRegReverbVolLeft), 0);
  EXPECT_EQ(spu_read_register(kSpuRegReverbStart), 0xF000);
  // delay 64: d12 = 64 * 4096 / 127 = 2064, so mLCOMB1 = mRCOMB1 (0) + 2064; feedback 127: vWALL = 0x8100.
  EXPECT_EQ(spu_read_register(kSpuRegReverbConfig + 2 * 12), 2064);
  EXPECT_EQ(spu_read_register(kSpuRegReverbConfig + 2 * 7), 0x8100);
  s.mode = 10;
  EXPECT_EQ(spu_set_reverb_mode_params(s), -1);
}

TEST_F(SpuLibraryTest, ClearingAReverbAreaZeroesFromItsStartToTheTopOfSoundRam) {
  struct Case {
    std::uint32_t mode;
    std::uint32_t boot_start;  // the mode's work start in the boot image, in 8-byte units
    int result;
    std::uint32_t cleared_from;  // first byte zeroed (kSpuRamSize: none)
    std::uint32_t cleared_to;
  };
  const Case cases[] = {
      {0, 0xF000, 0, 0x7FF80, 0x7FF90},         // mode 0: only its 16 bytes
      {1, 0xF000, 0, 0x78000, kSpuRamSize},     // a 32 KiB area
      {9, 0xFFC0, 0, 0x7FE00, kSpuRamSize},     // a small area at the top
      {5, 0xFFFF, 0, 0x7FFF8, kSpuRamSize},     // the last eight bytes
      {4, 0x10000, 0, kSpuRamSize, kSpuRamSize},  // a start past the top clears nothing
      {10, 0xF000, -1, kSpuRamSize, kSpuRamSize},  // no such mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    if (c.mode < 10) boot_.put_u32(kBootReverbWorkStarts + 4 * c.mode, c.boot_start);
    spu().ram.fill(0xAA);
    EXPECT_EQ(spu_clear_reverb_work_area(c.mode), c.result);
    std::uint32_t wrong = 0;
    for (std::uint32_t a = 0; a < kSpuRamSize; ++a) {
      const std::uint8_t want = a >= c.cleared_from && a < c.cleared_to ? 0 : 0xAA;
      if (spu().ram[a] != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// Without the boot executable there are no presets, and the report goes through the log (where a sink such as
// the soak's watch sees it), once however often the presets are asked for.
TEST_F(SpuLibraryTest, MissingBootExecutableGivesNoPresetsAndLogsItOnce) {
  set_boot_data_resolver(nullptr);
  test::LogCapture log;
  EXPECT_EQ(spu_reverb_work_start(3), 0xFFFEu);
  EXPECT_EQ(spu_reverb_work_start(5), 0xFFFEu);
  const std::string line = "[port] libspu: no boot executable: reverb presets unavailable\n";
  EXPECT_EQ(log.text(), line);
}

TEST_F(SpuLibraryTest, RootCounterCountsAndCallsHandlers) {
  static int calls = 0;
  calls = 0;
  EXPECT_EQ(counter2_set_target(0x12345672, 100, 0x1000), 1);  // low four bits 2 are accepted
  EXPECT_EQ(counter2_set_target(0x12345673, 100, 0x1000), 0);
  counter2_add_handler(kRootCounter2Class, 2, 0x1000, [] { ++calls; });
  counter2_tick(0x10005);  // not running: the count wraps at 16 bits
  EXPECT_EQ(counter2_read(kRootCounter2Class), 5u);
  EXPECT_EQ(calls, 0);
  counter2_start(kRootCounter2Class);
  counter2_tick(94);
  EXPECT_EQ(calls, 0);
  counter2_tick(1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(counter2_read(kRootCounter2Class), 0u);
  counter2_tick(250);  // two targets passed: the handler runs twice
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(counter2_read(kRootCounter2Class), 50u);
}

TEST_F(SpuLibraryTest, RenderLoopAdvancesCounterAndRunsPendingCallbacks) {
  counter2_set_target(kRootCounter2Class, 0, 0);
  int irqs = 0;
  spu_set_irq_callback([&] { ++irqs; });
  spu_library().irq_pending = true;
  std::int16_t out[4];
  spu_render_samples(out, 2);
  EXPECT_EQ(counter2_read(kRootCounter2Class), 192u);
  EXPECT_EQ(irqs, 1);
}

TEST_F(SpuLibraryTest, StreamFinishesOnTheFirstIrqWhenTheFinalPartIsShort) {
  std::vector<std::pair<std::uint32_t, int>> finished;
  std::vector<std::uint8_t> data(256, 0x11);
  for (std::size_t i = 1; i < data.size(); i += 16) data[i] = 0;  // no block flags of its own
  SpuStreamSetup& setup = spu_stream_init();
  setup.size = 256;
  setup.voices[2].buffer_address = 0x70200;
  setup.voices[2].data = data;
  setup.voices[2].status = 2;  // the first part is the final one
  setup.voices[2].last_size = 8;
  spu_stream_set_prepared_callback([](std::uint32_t mask, int) { spu_stream_transfer(5, mask); });
  // The finished callback runs while the engine is still finishing: its status is 8 and a new stream cannot be
  // started from inside it.
  int status_in_callback = -1, restart_in_callback = 0;
  spu_stream_set_finished_callback([&](std::uint32_t mask, int code) {
    finished.emplace_back(mask, code);
    status_in_callback = spu_stream_status();
    restart_in_callback = spu_stream_transfer(4, 1u << 3);
  });
  spu_write_register(2 * 16 + 6, 0x70200 / 8);
  ASSERT_EQ(spu_stream_transfer(4, 1u << 2), 1);
  EXPECT_EQ(spu_stream_status(), 4);
  EXPECT_EQ(spu_stream_transfer(7, 1u << 2), -2);
  std::vector<std::int16_t> out(2 * 2000);
  spu_render_samples(out.data(), 2000);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].first, 1u << 2);
  EXPECT_EQ(finished[0].second, 8);
  EXPECT_EQ(status_in_callback, 8);
  EXPECT_EQ(restart_in_callback, -3);
  EXPECT_EQ(spu_stream_status(), 3);
  EXPECT_EQ(spu_stream_transfer(4, 1u << 3), 1);  // idle again afterwards
  // The first half went into the buffer with its flags patched: block 0 loop start + repeat; the caller's data
  // itself is left as it was.
  EXPECT_EQ(spu().ram[0x70200 + 1], 6);
  EXPECT_EQ(spu().ram[0x70200 + 2], 0x11);
  std::vector<std::uint8_t> unchanged(256, 0x11);
  for (std::size_t i = 1; i < unchanged.size(); i += 16) unchanged[i] = 0;
  EXPECT_EQ(data, unchanged);
}

// Five 128-byte stream parts whose blocks decode to one value each, (part + 1) * 4096.
std::vector<std::vector<std::uint8_t>> FiveStreamParts() {
  std::vector<std::vector<std::uint8_t>> parts;
  for (int p = 0; p < 5; ++p) {
    std::vector<std::uint8_t> part;
    for (int b = 0; b < 8; ++b) {
      const auto block = test::BuildAdpcmBlock(0, 0, 0, {p + 1});
      part.insert(part.end(), block.begin(), block.end());
    }
    parts.push_back(part);
  }
  return parts;
}

// The stream callbacks of one fed voice: the prepared and transferred callbacks give it the next part (the last
// one final, 64 bytes), and every finished report is kept.
struct StreamFeeder {
  StreamFeeder(SpuStreamVoice& voice, int index, const std::vector<std::vector<std::uint8_t>>& parts)
      : voice(voice), parts(parts) {
    spu_stream_set_prepared_callback([this](std::uint32_t mask, int) {
      give_next();
      spu_stream_transfer(5, mask);
    });
    spu_stream_set_transferred_callback([this, index](std::uint32_t mask, int) {
      if (mask & (1u << index)) give_next();
    });
    spu_stream_set_finished_callback([this](std::uint32_t mask, int code) { finished.emplace_back(mask, code); });
  }
  void give_next() {
    if (next >= parts.size()) return;
    voice.data = parts[next];
    if (++next == parts.size()) {
      voice.status = 2;
      voice.last_size = 64;
    }
  }
  SpuStreamVoice& voice;
  const std::vector<std::vector<std::uint8_t>>& parts;
  std::size_t next = 1;
  std::vector<std::pair<std::uint32_t, int>> finished;
};

// Full volume, four samples an output, the stream buffer as the voice's start address, ADSR 0x000F.
void StartStreamVoice(int voice, std::uint32_t buffer) {
  const auto base = static_cast<std::uint32_t>(voice) * 16;
  spu_write_register(base + 0, 0x3FFF);
  spu_write_register(base + 2, 0x3FFF);
  spu_write_register(base + 4, 0x4000);
  spu_write_register(base + 6, buffer / 8);
  spu_write_register(base + 8, 0x000F);
}

// A stream of five 128-byte parts through a 256-byte buffer: the prepared callback gives part 1 for the second
// half, each transferred callback the next part, and part 4 is the final one (64 bytes). Every part's blocks
// decode to one value, (part + 1) * 4096, so the voice's decoded blocks show which part it played.
TEST_F(SpuLibraryTest, StreamKeepsFeedingHalvesUntilItsFinalPart) {
  constexpr int kVoice = 2;
  constexpr std::uint32_t kBuffer = 0x70200;
  const std::vector<std::vector<std::uint8_t>> parts = FiveStreamParts();
  SpuStreamSetup& setup = spu_stream_init();
  setup.size = 256;
  SpuStreamVoice& sv = setup.voices[kVoice];
  sv.buffer_address = kBuffer;
  sv.data = parts[0];
  StreamFeeder feeder(sv, kVoice, parts);
  const std::size_t& next = feeder.next;
  const auto& finished = feeder.finished;
  StartStreamVoice(kVoice, kBuffer);  // four samples an output: a half (8 blocks) lasts 56 outputs
  ASSERT_EQ(spu_stream_transfer(4, 1u << kVoice), 1);

  std::vector<std::int16_t> played;  // each newly decoded block's first sample
  std::int16_t out[2];
  for (int n = 0; n < 2000 && finished.empty(); ++n) {
    spu_render_samples(out, 1);
    const std::int16_t first = spu().voices[kVoice].buffer[3];
    if (played.empty() || played.back() != first) played.push_back(first);
  }
  const std::vector<std::int16_t> expected = {4096, 8192, 12288, 16384, 20480, 0};
  EXPECT_EQ(played, expected);
  EXPECT_EQ(next, parts.size());
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].first, 1u << kVoice);
  EXPECT_EQ(finished[0].second, 8);
  EXPECT_EQ(spu_stream_status(), 3);
}

// Two voices streamed together: voice 4's first part is its final one, voice 2 goes on for five parts. The voice
// that finished is handed to the finished callback once, with code 6, while voice 2 still streams (the driver
// gives a finished voice back to its free list there, so a second report would free it twice); the end of the
// stream then reports both with code 8.
TEST_F(SpuLibraryTest, AFinishedVoiceIsReportedOnceWhileOthersStream) {
  constexpr int kLong = 2, kShort = 4;
  const std::vector<std::vector<std::uint8_t>> parts = FiveStreamParts();
  SpuStreamSetup& setup = spu_stream_init();
  setup.size = 256;
  SpuStreamVoice& lv = setup.voices[kLong];
  lv.buffer_address = 0x70200;
  lv.data = parts[0];
  SpuStreamVoice& sv = setup.voices[kShort];
  sv.buffer_address = 0x70400;
  sv.data = parts[0];
  sv.status = 2;
  sv.last_size = 64;
  StreamFeeder feeder(lv, kLong, parts);
  const std::size_t& next = feeder.next;
  const auto& finished = feeder.finished;
  for (int v : {kLong, kShort}) StartStreamVoice(v, setup.voices[v].buffer_address);
  ASSERT_EQ(spu_stream_transfer(4, (1u << kLong) | (1u << kShort)), 1);
  std::int16_t out[2];
  for (int n = 0; n < 4000 && spu_stream_status() != 3; ++n) spu_render_samples(out, 1);
  EXPECT_EQ(next, parts.size());
  const std::vector<std::pair<std::uint32_t, int>> expected = {{1u << kShort, 6},
                                                               {(1u << kLong) | (1u << kShort), 8}};
  EXPECT_EQ(finished, expected);
  EXPECT_EQ(spu_stream_status(), 3);
}

// A stream's half is half the buffer size rounded down to whole 16-byte blocks and held to 32..0x20000 bytes; the
// flag bytes of each half (block 0, block 1 and its last block) land in whole blocks of the buffer.
TEST_F(SpuLibraryTest, StreamHalfIsWholeBlocksWithinItsBounds) {
  constexpr std::uint32_t kBuffer = 0x10000;
  struct Case {
    std::int32_t size;
    std::uint32_t half;
  };
  for (const Case& c : {Case{256, 128}, Case{200, 96}, Case{40, 32}, Case{0, 32}, Case{0x100000, 0x20000}}) {
    spu_reset();
    spu_library_reset();
    spu_library_init();
    std::vector<std::uint8_t> data(0x20000, 0x11);
    SpuStreamSetup& setup = spu_stream_init();
    setup.size = c.size;
    setup.voices[0].buffer_address = kBuffer;
    setup.voices[0].data = data;
    spu_stream_set_prepared_callback([](std::uint32_t mask, int) { spu_stream_transfer(5, mask); });
    ASSERT_EQ(spu_stream_transfer(4, 1), 1) << c.size;
    std::int16_t out[2];
    spu_render_samples(out, 1);  // the first half's completion: prepared, then the second half is written
    ASSERT_EQ(spu_stream_status(), 7) << c.size;
    const auto& ram = spu().ram;
    const std::uint32_t h = c.half;
    EXPECT_EQ(ram[kBuffer + 1], 6) << c.size;
    EXPECT_EQ(ram[kBuffer + 17], 2) << c.size;
    EXPECT_EQ(ram[kBuffer + h - 15], 2) << c.size;
    EXPECT_EQ(ram[kBuffer + h + 1], 2) << c.size;
    EXPECT_EQ(ram[kBuffer + 2 * h - 15], 3) << c.size;
    EXPECT_EQ(ram[kBuffer + 2 * h + 1], 0) << c.size;  // nothing past the two halves
  }
}

}  // namespace
}  // namespace kv::psyq
