// Tests of the sound driver's effects, channel allocation, bank slots, clips and dumps.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "psyq/sound_driver.h"
#include "psyq/sound_driver_internal.h"
#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "runtime/base/log.h"
#include "runtime/host/runtime.h"
#include "tests/support/sound_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::psyq {
namespace {

constexpr std::uint32_t kStartTrack = 0x03000000;  // script word: start an effect track on sequence 0

class SoundEffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::runtime_reset();
    spu_reset();
    spu_library_reset();
    boot_.fill_sound_tables();
    set_boot_data_resolver(boot_.resolver());
    d_ = std::make_unique<SoundDriver>();
    snd_init(*d_);
  }
  void TearDown() override {
    snd_shutdown(*d_);
    set_boot_data_resolver(nullptr);
    spu_library_reset();
    spu_reset();
    runtime::runtime_reset();
  }

  // A resident table whose records 1.. are {header, start track, end}; sequence 0 is one long note.
  void install_resident(const std::vector<std::uint32_t>& headers) {
    std::vector<std::vector<std::uint32_t>> records;
    for (std::uint32_t h : headers) records.push_back({h, kStartTrack, 0});
    resident_ = test::BuildResidentTable({{60, 50, 40, 100, 0x80}}, records);
    snd_install_sequences(*d_, resident_);
  }

  void ticks(int n) {
    for (int i = 0; i < n; ++i) snd_tick(*d_);
  }

  test::FakeBootImage boot_;
  std::unique_ptr<SoundDriver> d_;
  std::vector<std::uint8_t> resident_, file_;
};

TEST_F(SoundEffectsTest, SlotEffectIdsMapThroughTheSlotMap) {
  test::EffectRecipe e;
  e.header_word = 0x05000000;
  e.sequence = {60, 10, 5, 100, 0x80};
  file_ = test::BuildEffectFile({0, 0, 0, 1}, {e}, {}, {});
  snd_load_effect_bank(*d_, file_, false, 0, 0);
  EXPECT_EQ(snd_play_sfx(*d_, 0x01000002, 0, 0x7F40), 0);  // map entry 2 is index 2, which is empty
  const int ch = snd_play_sfx(*d_, 0x01000003, 0, 0x7F40);
  EXPECT_EQ(ch, 8);  // the last free channel
  EXPECT_EQ(snd_channel_sound(*d_, ch), 0x01000003u);
  ticks(1);
  EXPECT_EQ(d_->channels[7].effect_track, 24);
  EXPECT_TRUE(d_->tracks[24].active);
  EXPECT_EQ(d_->tracks[24].priority, 10);
}

TEST_F(SoundEffectsTest, SameGroupReplacesUnlessTheOldOneIsMoreImportant) {
  install_resident({0x04050000, 0x06050000, 0x02050000});
  EXPECT_EQ(snd_play_sfx(*d_, 1, 0, 0x7F40), 8);
  EXPECT_EQ(snd_play_sfx(*d_, 2, 0, 0x7F40), 0);  // the playing effect has the lower priority value (4 < 6)
  EXPECT_EQ(snd_play_sfx(*d_, 3, 0, 0x7F40), 8);  // 2 < 4: replaces it on the same channel
  EXPECT_EQ(snd_channel_sound(*d_, 8), 3u);
  EXPECT_EQ(snd_play_sfx(*d_, 9, 0, 0x7F40), 0);  // no such effect
}

TEST_F(SoundEffectsTest, FullChannelsGiveWayToTheLeastImportantEffect) {
  install_resident({0x05000000});
  for (int i = 0; i < kEffectChannelCount; ++i) EXPECT_EQ(snd_play_sfx(*d_, 1, 0, 0x7F40), 8 - i);
  d_->channels[2].priority = 9;
  EXPECT_EQ(snd_play_sfx(*d_, 1, 0, 0x7F40), 3);
}

TEST_F(SoundEffectsTest, StartWordWithoutFreeEffectTrackEndsAtOnce) {
  install_resident({0x05000000});
  for (int t = kSoundMusicTracks; t < kSoundTrackCount; ++t) d_->tracks[t].active = 1;
  d_->tracks[0].active = 1;
  d_->tracks[0].pos = 1234;
  const int ch = snd_play_sfx(*d_, 1, 0, 0x7F40);
  ASSERT_EQ(ch, 8);
  d_->tracks[0].wait = 200;  // keep the music track still while the tick runs
  ticks(1);
  EXPECT_EQ(snd_channel_sound(*d_, ch), 0u);
  EXPECT_EQ(d_->tracks[0].pos, 1234u);
}

TEST_F(SoundEffectsTest, LoadingABankInvalidatesTheSlotsItOverwrites) {
  d_->slot_valid.fill(1);
  test::InstrumentSpec ins;
  ins.id = 7;
  test::ZoneSpec z;
  z.start = 0x20;
  ins.zones.push_back(z);
  std::vector<std::uint8_t> samples(0x2E000 - 0x1010, 0);
  samples[0] = 0xAB;
  const auto bank = test::BuildBank(0, {ins}, samples);
  snd_load_bank(*d_, bank, false);
  const std::vector<std::uint8_t> expected = {1, 1, 1, 1, 0, 0, 0, 1};
  EXPECT_EQ(std::vector<std::uint8_t>(d_->slot_valid.begin(), d_->slot_valid.end()), expected);
  EXPECT_EQ(spu().ram[0x1010], 0xAB);
  EXPECT_FALSE(d_->bank_transfer_pending);
  // The zone's sample address was moved to the slot's place in sound RAM.
  const std::uint32_t zone = static_cast<std::uint32_t>(d_->slots[6].instr_start) + 8;
  const std::uint32_t start = d_->tables[zone + 4] | (d_->tables[zone + 5] << 8) | (d_->tables[zone + 6] << 16);
  EXPECT_EQ(start, 0x1030u);
}

// Short-clip slots hold 0x5800 bytes of samples and member slots 0xF400. Samples that run on write into the
// following slots' regions, whose flags must then ask for a reload; they never run into the stream buffers.
TEST_F(SoundEffectsTest, SamplesLargerThanTheirSlotInvalidateTheSlotsTheyReach) {
  struct Case {
    const char* what;
    int slot;  // -1: a clip played from a short-clip slot (the first goes to slot 5 at 0x2D800)
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint8_t> valid;
    std::uint32_t last, beyond;  // the last sample byte written, the first one left alone
  };
  const std::vector<Case> cases = {
      {"48 KiB clip over slot 0", -1, {0xC000}, {0, 1, 1, 1, 1, 0, 1, 1}, 0x397FF, 0x39800},
      {"second row of slot 0 over slot 1", 0, {0xF000, 0x1000}, {0, 0, 1, 1, 1, 1, 1, 1}, 0x42FFF, 0x43000},
      {"row of slot 3 up to the stream buffers", 3, {0x10000}, {1, 1, 1, 0, 1, 1, 1, 1}, 0x6FFFF, 0x70000},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    test::EffectRecipe e;
    e.header_word = 0x05000000;
    e.sequence = {60, 10, 5, 100, 0x80};
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      file_ = test::BuildEffectFile({1}, {e}, {}, std::vector<std::uint8_t>(c.sizes[i], 0x5A));
      if (i + 1 == c.sizes.size()) d_->slot_valid.fill(1);
      if (c.slot < 0) {
        ASSERT_GE(snd_play_clip(*d_, file_, 0, nullptr), 1) << c.what;
      } else {
        snd_load_effect_row(*d_, file_, false, c.slot, static_cast<int>(i));
      }
    }
    EXPECT_EQ(std::vector<std::uint8_t>(d_->slot_valid.begin(), d_->slot_valid.end()), c.valid) << c.what;
    EXPECT_EQ(spu().ram[c.last], 0x5A) << c.what;
    EXPECT_EQ(spu().ram[c.beyond], 0) << c.what;
  }
}

TEST_F(SoundEffectsTest, BankSlotByteChoosesTheFixedRegion) {
  struct Case {
    std::uint8_t slot_byte;
    std::uint32_t address;
  };
  for (const Case& c : {Case{0, 0x1010}, Case{1, 0x12000}, Case{2, 0x34000}, Case{9, 0x34000}}) {
    const auto bank = test::BuildBank(c.slot_byte, {}, std::vector<std::uint8_t>(16, c.slot_byte + 0x40));
    snd_load_bank(*d_, bank, false);
    EXPECT_EQ(spu().ram[c.address], c.slot_byte + 0x40) << int(c.slot_byte);
    EXPECT_EQ(spu().ram[c.address + 16], 0) << int(c.slot_byte);
  }
}

TEST_F(SoundEffectsTest, StreamedClipPlaysThroughTheStreamEngineAndEnds) {
  test::EffectRecipe e;
  e.header_word = 0x05000000;
  e.sequence = {60, 10, 200, 100, 0x80};
  std::vector<std::uint8_t> samples(1024, 0x22);
  for (std::size_t i = 1; i < samples.size(); i += 16) samples[i] = 0;
  const auto clip = test::BuildEffectFile({1}, {e}, {}, samples);
  std::uint32_t handle = 0;
  const int ch = snd_play_clip(*d_, clip, 2, &handle);
  ASSERT_GE(ch, 1);
  const int voice = d_->channels[ch - 1].stream_voice;
  ASSERT_GE(voice, 0);
  std::vector<std::int16_t> out(2 * 735);
  bool streamed = false;
  for (int field = 0; field < 120 && (d_->channels[ch - 1].busy || d_->streamed_mask != 0); ++field) {
    spu_render_samples(out.data(), 735);
    streamed = streamed || (spu_stream_voices() & (1u << voice)) != 0;
  }
  EXPECT_TRUE(streamed);
  EXPECT_EQ(d_->streamed_mask, 0u);
  EXPECT_FALSE(d_->channels[ch - 1].busy);
  EXPECT_EQ(spu_stream_status(), 3);  // idle again
}

TEST_F(SoundEffectsTest, OversizedInstrumentTableIsTruncatedWithOneReport) {
  std::vector<test::InstrumentSpec> many;
  for (std::uint32_t i = 0; i < 80; ++i) many.push_back({i, 0, {test::ZoneSpec{}}});
  const auto bank = test::BuildBank(0, many, std::vector<std::uint8_t>(32, 0));
  snd_load_bank(*d_, bank, false);
  EXPECT_EQ(runtime::warned_keys().count("sound-bank-size"), 1u);
}

TEST_F(SoundEffectsTest, PitchRampsAndFades) {
  install_resident({0x05000000});
  const int ch = snd_play_sfx(*d_, 1, 0, 0x7F40);
  struct Case {
    bool up;
    int time;
    std::int16_t step, count;
  };
  for (const Case& c : {Case{true, 15, 546, 30}, Case{true, 0, 8192, 2}, Case{false, 15, -273, 30}}) {
    if (c.up) {
      snd_channel_pitch_up(*d_, ch, c.time);
    } else {
      snd_channel_pitch_down(*d_, ch, c.time);
    }
    EXPECT_EQ(d_->channels[ch - 1].ramp_step, c.step);
    EXPECT_EQ(d_->channels[ch - 1].ramp_count, c.count);
    EXPECT_EQ(d_->channels[ch - 1].ramp_value, 8192);
  }
  ticks(2);  // the script starts the effect track; the ramp writes its pitch scale
  EXPECT_EQ(d_->tracks[24].pitch_scale, 8192 - 273 - 273);

  snd_channel_fade(*d_, ch, 1, 0);  // 30720 per frame: 127 -> 7 -> 0, then the channel stops
  ticks(1);
  EXPECT_EQ(d_->tracks[24].volume[0], 7);
  ticks(1);
  EXPECT_EQ(snd_channel_sound(*d_, ch), 0u);
  EXPECT_FALSE(d_->tracks[24].active);
}

TEST_F(SoundEffectsTest, ClipOf128BytesPlaysFromAShortClipSlot) {
  test::EffectRecipe e;
  e.header_word = 0x05000000;
  e.sequence = {60, 10, 5, 100, 0x80};
  for (std::size_t size : {std::size_t{128}, std::size_t{256}}) {
    const auto clip = test::BuildEffectFile({1}, {e}, {}, std::vector<std::uint8_t>(size, 0));
    std::uint32_t handle = 0;
    const int ch = snd_play_clip(*d_, clip, 2, &handle);
    ASSERT_GE(ch, 1) << size;
    const EffectChannel& c = d_->channels[ch - 1];
    if (size == 128) {
      EXPECT_TRUE(c.kind == 5 || c.kind == 6);
      EXPECT_EQ(handle, static_cast<std::uint32_t>(c.kind) << 24);
      EXPECT_TRUE(c.external.empty());
    } else {
      EXPECT_TRUE(c.kind == 9 || c.kind == 10);
      EXPECT_EQ(handle, 0x09000000u + (static_cast<std::uint32_t>(c.kind - 9) << 24));
      EXPECT_EQ(c.external.size(), 256u);
      EXPECT_GE(c.stream_voice, 0);
    }
    snd_release_channel(*d_, ch);
  }
}

// A short clip of the same group as a playing one takes that clip's channel, whichever channels are free, and
// goes into a free clip slot; with both slots held it replaces the less important holder.
TEST_F(SoundEffectsTest, ShortClipOfTheSameGroupTakesThatChannel) {
  install_resident({0x05000000});
  auto clip = [](std::uint32_t header) {
    test::EffectRecipe e;
    e.header_word = header;
    e.sequence = {60, 10, 5, 100, 0x80};
    return test::BuildEffectFile({1}, {e}, {}, std::vector<std::uint8_t>(64, 0));
  };
  const auto group1 = clip(0x05010000), group2 = clip(0x03020000);
  EXPECT_EQ(snd_play_sfx(*d_, 1, 0, 0x7F40), 8);
  ASSERT_EQ(snd_play_clip(*d_, group1, 0, nullptr), 7);  // the first clip goes into slot 1
  EXPECT_EQ(d_->channels[6].kind, 6);
  snd_release_channel(*d_, 8);  // channels 1-6 and 8 are free
  EXPECT_EQ(snd_play_clip(*d_, group1, 0, nullptr), 7);
  EXPECT_EQ(d_->channels[6].kind, 5);  // slot 0 was the free one

  // Slot 0 held by group 1 (priority 5) on channel 7, slot 1 by group 2 (priority 3) on channel 8.
  ASSERT_EQ(snd_play_clip(*d_, group2, 0, nullptr), 8);
  EXPECT_EQ(d_->channels[7].kind, 6);
  EXPECT_EQ(snd_play_clip(*d_, group1, 0, nullptr), 7);
  EXPECT_EQ(d_->channels[6].kind, 5);
  EXPECT_EQ(snd_channel_sound(*d_, 8), d_->channels[7].sound_id);
  EXPECT_TRUE(d_->channels[7].busy);  // the other group's clip plays on
}

// A channel fades out and ends on its own before its script has started an effect track.
TEST_F(SoundEffectsTest, AFadeEndsAChannelThatHasNoEffectTrackYet) {
  resident_ = test::BuildResidentTable({{60, 50, 40, 100, 0x80}}, {{0x05000000, 0x01000064, kStartTrack, 0}});
  snd_install_sequences(*d_, resident_);
  const int ch = snd_play_sfx(*d_, 1, 0, 0x7F40);
  ASSERT_EQ(ch, 8);
  ticks(1);  // the script waits 100 frames
  snd_channel_fade(*d_, ch, 1, 0);  // 127 -> 7 -> 0
  ticks(1);
  EXPECT_EQ(d_->channels[ch - 1].fade_volume, 7);
  ticks(1);
  EXPECT_EQ(snd_channel_sound(*d_, ch), 0u);
  for (int t = kSoundMusicTracks; t < kSoundTrackCount; ++t) EXPECT_FALSE(d_->tracks[t].active);
}

// Two effect rows into slot 0, the first with 16 bytes of padding between its instrument table and its samples:
// the second row's instruments follow the first's directly and both are found.
TEST_F(SoundEffectsTest, EffectRowsWithPaddingKeepEveryInstrumentReachable) {
  test::EffectRecipe e;
  e.header_word = 0x05000000;
  e.sequence = {60, 10, 5, 100, 0x80};
  auto row = [&](std::uint32_t id, std::size_t padding) {
    test::InstrumentSpec ins;
    ins.id = id;
    ins.zones.push_back(test::ZoneSpec{});
    std::vector<std::uint8_t> file = test::BuildEffectFile({1}, {e}, {ins}, std::vector<std::uint8_t>(32, 0));
    // Move the samples back by the padding and the header's sample offset with them.
    const std::uint32_t header = file[0] | (file[1] << 8);
    const std::uint16_t samples = static_cast<std::uint16_t>(file[header + 4] | (file[header + 5] << 8));
    file.insert(file.begin() + header + samples, padding, 0);
    const std::uint16_t moved = static_cast<std::uint16_t>(samples + padding);
    file[header + 4] = static_cast<std::uint8_t>(moved);
    file[header + 5] = static_cast<std::uint8_t>(moved >> 8);
    const std::uint32_t total = static_cast<std::uint32_t>(file.size() - header);
    for (int k = 0; k < 4; ++k) file[header + k] = static_cast<std::uint8_t>(total >> (8 * k));
    return file;
  };
  const auto first = row(0x21, 16), second = row(0x22, 0);
  snd_load_effect_row(*d_, first, false, 0, 0);
  snd_load_effect_row(*d_, second, false, 0, 1);
  EXPECT_GE(snd_find_instrument(*d_, 0x21), 0);
  EXPECT_GE(snd_find_instrument(*d_, 0x22), 0);
}

// A member slot takes effect rows until its scripts fill more than 120 bytes (ten effects of 12 bytes): a row of
// eleven effects still goes in whole, the row after it is refused and leaves the slot as it was.
TEST_F(SoundEffectsTest, AMemberSlotRefusesRowsOnceItsScriptsPass120Bytes) {
  test::EffectRecipe e;
  e.header_word = 0x05000000;
  e.sequence = {60, 10, 5, 100, 0x80};
  auto row = [&](int effects) {
    std::vector<std::int16_t> list;
    for (int i = 1; i <= effects; ++i) list.push_back(static_cast<std::int16_t>(i));
    return test::BuildEffectFile(list, std::vector<test::EffectRecipe>(static_cast<std::size_t>(effects), e), {},
                                 std::vector<std::uint8_t>(16, 0));
  };
  const auto eleven = row(11), one = row(1);
  snd_load_effect_row(*d_, eleven, false, 0, 0);
  const BankSlot before = d_->slots[0];
  EXPECT_EQ(before.script_write - before.script_start, 132);
  EXPECT_GE(snd_play_sfx(*d_, 0x0100000A, 0, 0x7F40), 1);  // effect 10, the row's last
  snd_load_effect_row(*d_, one, false, 0, 11);
  EXPECT_EQ(d_->slots[0].script_write, before.script_write);
  EXPECT_EQ(d_->slots[0].ram_current, before.ram_current);
  EXPECT_EQ(snd_play_sfx(*d_, 0x0100000B, 0, 0x7F40), 0);  // effect 11 never came in
}

TEST_F(SoundEffectsTest, HeardNumberIsTheLowHalfOfTheEntryOrClipHeaderWord) {
  install_resident({0x05000123, 0x0500FFFF});
  const int ch = snd_play_sfx(*d_, 1, 0, 0x7F40);
  ASSERT_GE(ch, 1);
  EXPECT_EQ(snd_channel_heard(*d_, ch), 0x123);
  const int other = snd_play_sfx(*d_, 2, 0, 0x7F40);
  ASSERT_GE(other, 1);
  EXPECT_EQ(snd_channel_heard(*d_, other), 0xFFFF);  // the whole low half, unsigned

  test::EffectRecipe e;
  e.header_word = 0x05000456;
  e.sequence = {60, 10, 5, 100, 0x80};
  const auto clip = test::BuildEffectFile({1}, {e}, {}, std::vector<std::uint8_t>(128, 0));
  const int clip_ch = snd_play_clip(*d_, clip, 1, nullptr);
  ASSERT_GE(clip_ch, 1);
  EXPECT_EQ(snd_channel_sound(*d_, clip_ch), 0u);  // a clip carries no sound id ...
  EXPECT_EQ(snd_channel_heard(*d_, clip_ch), 0x456);  // ... but its header word's heard number

  snd_release_channel(*d_, ch);
  EXPECT_EQ(snd_channel_heard(*d_, ch), 0);  // idle channel
  for (int outside : {0, -1, kEffectChannelCount + 1}) EXPECT_EQ(snd_channel_heard(*d_, outside), 0) << outside;
}

TEST_F(SoundEffectsTest, BankDumpHasTheFixedLayout) {
  test::TempDir dir;
  const auto path = dir / "bank.bin";
  ASSERT_TRUE(snd_dump_bank(*d_, path.string()));
  const auto bytes = test::read_file(path);
  ASSERT_EQ(bytes.size(), 7888u);
  auto word = [&](std::size_t i) {
    return static_cast<std::uint32_t>(bytes[4 * i] | (bytes[4 * i + 1] << 8) | (bytes[4 * i + 2] << 16) |
                                      (static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24));
  };
  EXPECT_EQ(word(0), kSoundDumpTableOffset);  // slot 0's instrument write position at the table's start
  EXPECT_EQ(word(2), 0x33000u);
  EXPECT_EQ(word(3), 0x33000u);
  EXPECT_EQ(word(11), kSoundDumpMapOffset);
  EXPECT_EQ(word(12 + 11), kSoundDumpMapOffset + 20);
  EXPECT_EQ(bytes[7888 - 80 + 5], 5);  // slot 0's map starts as 0..19
}

}  // namespace
}  // namespace kv::psyq
