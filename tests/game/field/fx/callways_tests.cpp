// Tests of the Callways task over a field harness and an initialised sound driver: a song saves the field music
// and hands it back, the song kinds' effects and the effect slots, the money items per play second, the
// walking-step effects, the healing songs, stopping and ending a song, the battle modifiers, the refused empty
// song entry, the member bytes the equipment scan sets, and a whole-program run whose map script carries the money
// items over play time.
#include "game/field/fx/callways.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_music.h"
#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/party_records.h"
#include "game/field/script/script_ops_ext.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/stat_windows.h"
#include "psyq/console_host.h"
#include "psyq/sound_driver.h"
#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "psyq/spu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "tests/game/field/field_sound.h"
#include "tests/game/field/log_checks.h"
#include "tests/game/field/party/items_fixture.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/sound_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::field {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::test::PartyRecordBuilder;
using kv::test::ScriptArg;
using kv::test::ScriptBuilder;
using kv::test::ShellQuote;

namespace h = callways_header;

// The game header words that songs and the battle modifiers write, in order 388, 390, ..., 406.
constexpr std::array<std::size_t, 10> kHeaderWords = {h::kMaxHpPercent, h::kMaxMpPercent, h::kSlot2, h::kSlot3,
                                                      h::kSlot4,        h::kSlot5,        h::kSlot6, h::kSlot7,
                                                      h::kSlot8,        h::kSlot9};
using HeaderWords = std::array<std::int16_t, 10>;

// Script globals: the encounter-rate byte songs set, the map's encounter rate. Leader record: the called
// encounter.
constexpr std::size_t kRateByte = 132;
constexpr std::size_t kMapEncounters = 37;
constexpr std::size_t kCalledEncounter = 612;
constexpr std::size_t kMoney = 24;
constexpr std::uint32_t kDetuneBit = 0x8;

// The field program image: specialty 8 is skill 30 alone, specialty 9 skill 31 alone; super specialty 3 pairs
// them (experts in 8, someone knowing 9).
kv::test::FieldProgramImage callways_image() {
  kv::test::FieldProgramImage image;
  image.party_field_flags().specialty(8, 30, 0, 0).specialty(9, 31, 0, 0).super_specialty(3, 8, 9);
  return image;
}

// A song entry as the camp menu hands it over: 4 bytes, then the sequence as SLZ block 0. A sequence without
// tracks plays until it is stopped.
Bytes song_entry(std::uint32_t id) {
  kv::test::InstrumentSpec one;
  one.id = 0x4141;
  one.zones.push_back(kv::test::ZoneSpec{});
  return kv::test::BuildMusicEntry(kv::test::BuildBank(0, {one}, Bytes(32, 0)), kv::test::BuildSequence(id, 100, {}));
}

std::uint32_t playing_id() {
  const std::span<const std::uint8_t> s = driver().sequence;
  return s.size() >= 8 ? static_cast<std::uint32_t>(s[4] | s[5] << 8 | s[6] << 16 | s[7] << 24) : 0;
}

// The scheduler priority a task was added with, -1 when no slot holds it.
int scheduled_at(const Task* task) {
  for (int slot = 0; slot < field_task_count(); ++slot) {
    if (field_task_at(slot) == task) return field_task_priority_at(slot);
  }
  return -1;
}

class CallwaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<kv::test::FieldHarness>();
    psyq::spu_reset();
    psyq::spu_library_reset();
    boot_.fill_sound_tables();
    psyq::set_boot_data_resolver(boot_.resolver());
    psyq::snd_init(driver());
    psyq::console_host().set_audio_hooks(tick_driver, nullptr);
    disc_ = std::make_unique<kv::test::InstalledDisc>(kv::test::InstalledDiscEntries{{3100, callways_image().entry()}});
    play_seconds_set(0);
    task_ = callways_create();
  }

  void TearDown() override {
    psyq::console_host().set_audio_hooks(nullptr, nullptr);
    psyq::snd_shutdown(driver());
    // The driver stops referring to the field's bytes before they go.
    driver().sequence = {};
    driver().song = {};
    driver().saved.reset();
    callways_reset_for_tests();
    std::vector<std::uint8_t>().swap(field_music_sequence());
    disc_.reset();
    harness_.reset();
    psyq::set_boot_data_resolver(nullptr);
    psyq::spu_library_reset();
    psyq::spu_reset();
    play_seconds_reset();
  }

  // The field music plays (as map loading leaves it).
  static void play_field_music() {
    field_music_sequence() = kv::test::BuildSequence(0xF1, 100, {});
    psyq::snd_play_sequence(driver(), field_music_sequence());
  }
  // The song ends by itself: the driver stops playing at its next tick.
  static void song_ends() {
    psyq::snd_stop(driver());
    tick_driver();
    ASSERT_FALSE(psyq::snd_is_playing(driver()));
  }

  static HeaderWords header_words() {
    HeaderWords words{};
    for (std::size_t i = 0; i < kHeaderWords.size(); ++i) words[i] = header().s16(kHeaderWords[i]);
    return words;
  }
  static void set_header_words(const HeaderWords& words) {
    for (std::size_t i = 0; i < kHeaderWords.size(); ++i)
      header().set_u16(kHeaderWords[i], static_cast<std::uint16_t>(words[i]));
  }
  static BlockView header() { return field_context().header_block; }
  static BlockView globals() { return field_context().script_globals; }
  static std::int8_t rate() { return globals().s8(kRateByte); }
  static void set_flag(int n, bool on) {
    const BlockView flags = field_context().flag_bits;
    const auto byte = static_cast<std::size_t>(n / 8);
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (n % 8));
    flags.set_u8(byte, on ? (flags.u8(byte) | bit) : (flags.u8(byte) & ~bit));
  }
  static void write_member(const PartyRecordBuilder& member, int slot) {
    const BlockView status = field_context().member_status;
    const BlockView stats = field_context().member_stats;
    std::copy(member.status().begin(), member.status().end(), status.data() + 96 * slot);
    std::copy(member.stats().begin(), member.stats().end(), stats.data() + 208 * slot);
  }
  static void empty_party() {
    for (int slot = 0; slot < kPartySlots; ++slot) write_member(PartyRecordBuilder(), slot);
  }
  static BlockView status(int slot) {
    return field_context().member_status.sub(96 * static_cast<std::size_t>(slot), 96);
  }
  static void give(int item, int count) { inventory_add(field_context().inventory_block, item, count, 0); }

  std::unique_ptr<kv::test::FieldHarness> harness_;
  kv::test::FakeBootImage boot_;
  std::unique_ptr<kv::test::InstalledDisc> disc_;
  Callways* task_ = nullptr;
};

// ---- The task ----

TEST_F(CallwaysTest, CreatedOnceAtPriorityOneWithClearedEffectsAndPartyBound) {
  EXPECT_EQ(callways(), task_);
  EXPECT_EQ(scheduled_at(task_), kCallwaysPriority);
  EXPECT_EQ(party_access().game_header.data(), header().data());
  EXPECT_EQ(party_access().status_base.data(), field_context().member_status.data());
  EXPECT_EQ(task_->music_kind(), 0);
  EXPECT_EQ(callways_music_kind(), 0);

  // A new instance clears what a song left: the header words, and the rate byte to a - c (flag 38 alone: -10).
  const Callways* old = task_;
  callways_destroy();
  EXPECT_EQ(callways(), nullptr);
  EXPECT_EQ(scheduled_at(old), -1);
  set_header_words({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  globals().set_u8(kRateByte, 40);
  set_flag(38, true);
  task_ = callways_create();
  EXPECT_EQ(header_words(), HeaderWords{});
  EXPECT_EQ(rate(), -10);

  // Without an instance every caller does nothing.
  callways_destroy();
  callways_step(callways());
  callways_stop_music(1);
  EXPECT_EQ(callways_music_kind(), 0);
  task_ = callways_create();
}

TEST_F(CallwaysTest, RateFlagsAreClearedAndRefreshed) {
  // Flags 36 and 38 are bits 4 and 6 of flag byte 4; the other bits stay.
  field_context().flag_bits.set_u8(4, 0xFF);
  callways_clear_rate_flags();
  EXPECT_EQ(field_context().flag_bits.u8(4), 0xAF);

  struct Case {
    bool up, down;
    std::int8_t rate;
  };
  for (const Case& c : {Case{false, false, 0}, Case{true, false, 10}, Case{false, true, -10}, Case{true, true, 0}}) {
    set_flag(36, c.up);
    set_flag(38, c.down);
    globals().set_u8(kRateByte, 33);
    callways_refresh_rate();
    EXPECT_EQ(rate(), c.rate) << c.up << c.down;
  }
}

// ---- Songs ----

TEST_F(CallwaysTest, SongSavesTheFieldMusicAndHandsItBackWhenItEnds) {
  play_field_music();
  const Bytes entry = song_entry(0x51);
  task_->play_music(entry, 3, 4);
  EXPECT_EQ(task_->music_kind(), 3);
  EXPECT_EQ(playing_id(), 0x51u);
  EXPECT_EQ(driver().sequence.data(), callways_song_buffer().data());
  ASSERT_NE(task_->saved_music, nullptr);
  EXPECT_EQ(task_->saved_music->sequence.data(), field_music_sequence().data()) << "the field music's state";
  EXPECT_TRUE(task_->saved_music->playing);
  EXPECT_EQ(driver().saved, nullptr) << "the task holds the record while the song plays";
  EXPECT_EQ(header().s16(h::kSlot4), 4);

  // A second song while one plays replaces it without saving again.
  const psyq::SoundSavedSong* record = task_->saved_music.get();
  task_->play_music(song_entry(0x52), 12, 2);
  EXPECT_EQ(task_->saved_music.get(), record);
  EXPECT_EQ(playing_id(), 0x52u);
  EXPECT_EQ(task_->music_kind(), 12);
  EXPECT_EQ(header().s16(h::kSlot4), 0) << "the first song's effect is cleared";
  EXPECT_EQ(header().s16(h::kSlot3), 10);

  // While it plays, updates change nothing.
  task_->update();
  EXPECT_EQ(task_->music_kind(), 12);

  // It ends by itself: the next update hands the field music back and restarts it with a fade.
  song_ends();
  task_->update();
  EXPECT_EQ(task_->music_kind(), 0);
  EXPECT_EQ(task_->saved_music, nullptr);
  EXPECT_EQ(driver().saved, nullptr) << "the driver took the record back and freed it";
  EXPECT_EQ(driver().sequence.data(), field_music_sequence().data());
  EXPECT_TRUE(psyq::snd_is_playing(driver()));
  EXPECT_EQ(driver().req_music_fade_in, 1);
  EXPECT_EQ(header_words(), HeaderWords{});
  EXPECT_FALSE(warned("callways-error"));
}

TEST_F(CallwaysTest, SongKindsApplyTheirEffects) {
  struct Case {
    int kind, value;
    bool flag36, flag38, encounters;
    HeaderWords words;  // 388, 390, 392, ..., 406
    std::int8_t rate;
    std::int16_t called;
    std::uint8_t sure, creation, success;
  };
  const Case cases[] = {
      {2, 3, false, false, false, {0, 0, 15, 15, 3, 15, 15, 0, 0, 0}, 0, 0, 0, 0, 0},
      {2, -2, false, false, false, {0, 0, -10, -10, -2, -10, -10, 0, 0, 0}, 0, 0, 0, 0, 0},
      {3, 7, false, false, false, {0, 0, 0, 0, 7, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0},
      {4, 4, false, false, false, {0, 0, 0, 0, 0, 20, 0, 0, 0, 0}, 0, 0, 0, 0, 0},
      {5, 4, false, false, false, {0, 0, 0, 0, 0, 0, 20, 0, 0, 0}, 0, 0, 0, 0, 0},
      {6, 6, false, false, false, {30, 30, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0},
      {7, 1, false, false, true, {}, 0, 0, 0, 0, 0},
      {7, 3, false, false, false, {}, 0, 0, 0, 0, 0},
      {7, 3, false, false, true, {}, 0, 554, 0, 0, 0},
      {8, 1, false, false, false, {}, 0, 0, 1, 0, 0},
      {8, -1, false, false, false, {}, 0, 0, 0, 0, 0},
      {9, 10, true, false, false, {}, 50, 0, 0, 0, 0},  // 60 limited to 50
      {9, 2, false, false, false, {}, 10, 0, 0, 0, 0},
      {10, 3, false, true, false, {}, -25, 0, 0, 0, 0},
      {10, 20, false, false, false, {}, -50, 0, 0, 0, 0},  // -100 limited to -50
      {11, 5, false, false, false, {0, 0, 25, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0},
      {12, 5, false, false, false, {0, 0, 0, 25, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0},
      {14, 4, false, false, false, {}, 0, 0, 0, 20, 0},
      {17, 3, false, false, false, {}, 0, 0, 1, 15, 15},
      {17, -2, false, false, false, {}, 0, 0, 0, 246, 246},  // -10 in a byte
      {1, 9, true, false, false, {}, 10, 0, 0, 0, 0},        // the clear leaves a - c
      {15, 9, false, false, false, {}, 0, 0, 0, 0, 0},
      {16, 9, false, true, false, {}, -10, 0, 0, 0, 0},
      {0, 9, false, false, false, {}, 0, 0, 0, 0, 0},
      {18, 9, false, false, false, {}, 0, 0, 0, 0, 0},
  };
  play_field_music();
  const Bytes entry = song_entry(0x60);
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " value " + std::to_string(c.value));
    set_flag(36, c.flag36);
    set_flag(38, c.flag38);
    globals().set_u8(kMapEncounters, c.encounters ? 1 : 0);
    field_context().leader.set_u16(kCalledEncounter, 0);
    set_header_words({11, 11, 11, 11, 11, 11, 11, 11, 11, 11});
    task_->play_music(entry, c.kind, c.value);
    EXPECT_EQ(task_->song_value, c.value);
    EXPECT_EQ(header_words(), c.words);
    EXPECT_EQ(rate(), c.rate);
    EXPECT_EQ(field_context().leader.s16(kCalledEncounter), c.called);
    EXPECT_EQ(task_->sure_sign, c.sure);
    EXPECT_EQ(task_->creation_bonus, c.creation);
    EXPECT_EQ(task_->success_bonus, c.success);
    EXPECT_EQ((driver().state_bits & kDetuneBit) != 0, c.value < 0) << "a negative value detunes the song";
  }
}

TEST_F(CallwaysTest, KindThirteenCallsAnEncounterDrawnFromTheImageTable) {
  // Entries 0-7 of the table are 1000-1007; entry 8 onward is never drawn for value 11 ((11 - 1) x 7 / 9 + 1 = 8).
  kv::test::FieldProgramImage image = callways_image();
  for (int k = 0; k < 8; ++k) image.called_encounter(k, static_cast<std::uint16_t>(1000 + k));
  image.called_encounter(8, 2000);
  disc_.reset();
  disc_ = std::make_unique<kv::test::InstalledDisc>(kv::test::InstalledDiscEntries{{3100, image.entry()}});
  play_field_music();
  const Bytes entry = song_entry(0x61);
  globals().set_u8(kMapEncounters, 1);
  runtime::rng_seed(5);
  std::set<int> called;
  for (int i = 0; i < 64; ++i) {
    field_context().leader.set_u16(kCalledEncounter, 0);
    task_->play_music(entry, 13, 11);
    called.insert(field_context().leader.s16(kCalledEncounter));
  }
  EXPECT_EQ(*called.begin(), 1000);
  EXPECT_EQ(*called.rbegin(), 1007);

  // Value 2 draws from entry 0 alone; value 1 draws nothing; a zero entry or a map without encounters calls none.
  struct Case {
    int value;
    std::uint16_t entry0;
    bool encounters;
    std::int16_t called;
  };
  for (const Case& c :
       {Case{2, 1234, true, 1234}, Case{1, 1234, true, 0}, Case{2, 0, true, 0}, Case{2, 1234, false, 0}}) {
    kv::test::FieldProgramImage one = callways_image();
    one.called_encounter(0, c.entry0);
    disc_.reset();
    disc_ = std::make_unique<kv::test::InstalledDisc>(kv::test::InstalledDiscEntries{{3100, one.entry()}});
    globals().set_u8(kMapEncounters, c.encounters ? 1 : 0);
    field_context().leader.set_u16(kCalledEncounter, 0);
    task_->play_music(entry, 13, c.value);
    EXPECT_EQ(field_context().leader.s16(kCalledEncounter), c.called) << c.value << " " << c.entry0;
  }
  // Without the field program image the table reads nothing.
  disc_.reset();
  disc::file_image_reset();
  field_context().leader.set_u16(kCalledEncounter, 0);
  task_->play_music(entry, 13, 2);
  EXPECT_EQ(field_context().leader.s16(kCalledEncounter), 0);
}

TEST_F(CallwaysTest, EffectSlotsWriteTheirPlaces) {
  struct Case {
    int slot, value;
    bool flag36, flag38;
    HeaderWords words;
    std::int8_t rate;
    std::uint8_t sure, creation, success;
  };
  const Case cases[] = {
      {1, 7, false, false, {7, 7, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0},
      {2, -3, false, false, {0, 0, -3, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0},
      {3, 9, false, false, {0, 0, 0, 9, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0},
      {4, 12, false, false, {0, 0, 0, 0, 2, 0, 0, 0, 0, 0}, 0, 0, 0, 0},
      {4, -7, false, false, {0, 0, 0, 0, -1, 0, 0, 0, 0, 0}, 0, 0, 0, 0},  // toward zero
      {5, 1, false, false, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 0, 0, 0, 0},
      {6, 2, false, false, {0, 0, 0, 0, 0, 0, 2, 0, 0, 0}, 0, 0, 0, 0},
      {7, 3, false, false, {0, 0, 0, 0, 0, 0, 0, 3, 0, 0}, 0, 0, 0, 0},
      {8, 4, false, false, {0, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 0, 0, 0, 0},
      {9, 7, false, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 0, 0, 0, 0},    // 105 / 50
      {9, -7, false, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, -2}, 0, 0, 0, 0},  // -105 / 50
      {10, 45, true, false, {}, 50, 0, 0, 0},                              // 55 limited
      {10, 5, false, true, {}, -5, 0, 0, 0},
      {11, 45, false, true, {}, -50, 0, 0, 0},  // -55 limited
      {11, -5, false, false, {}, 5, 0, 0, 0},
      {12, 3, false, false, {}, 0, 1, 0, 0},
      {12, 0, false, false, {}, 0, 0, 0, 0},
      {13, 300, false, false, {}, 0, 0, 44, 0},  // 300 in a byte
      {14, -5, false, false, {}, 0, 0, 0, 251},
      {0, 9, false, false, {}, 0, 0, 0, 0},
      {15, 9, false, false, {}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot) + " value " + std::to_string(c.value));
    set_flag(36, c.flag36);
    set_flag(38, c.flag38);
    set_header_words({});
    globals().set_u8(kRateByte, 0);
    task_->sure_sign = task_->creation_bonus = task_->success_bonus = 0;
    task_->set_effect(c.slot, c.value);
    EXPECT_EQ(header_words(), c.words);
    EXPECT_EQ(rate(), c.rate);
    EXPECT_EQ(task_->sure_sign, c.sure);
    EXPECT_EQ(task_->creation_bonus, c.creation);
    EXPECT_EQ(task_->success_bonus, c.success);
  }
  // Clearing sets every slot to 0 in order: the rate byte is left at a - c.
  set_flag(36, true);
  set_flag(38, false);
  set_header_words({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  task_->sure_sign = task_->creation_bonus = task_->success_bonus = 9;
  task_->clear_effects();
  EXPECT_EQ(header_words(), HeaderWords{});
  EXPECT_EQ(rate(), 10);
  EXPECT_EQ(task_->sure_sign + task_->creation_bonus + task_->success_bonus, 0);
}

TEST_F(CallwaysTest, EmptyOrBrokenSongEntryChangesNothingAndReportsOnce) {
  play_field_music();
  Bytes broken = song_entry(0x70);
  broken[4] ^= 0xFF;  // the SLZ block header no longer reads
  broken.resize(16);
  for (const Bytes& entry : {Bytes{}, Bytes{1, 2, 3, 4}, broken}) {
    set_header_words({5, 5, 5, 5, 5, 5, 5, 5, 5, 5});
    task_->play_music(entry, 3, 4);
    EXPECT_EQ(task_->music_kind(), 0);
    EXPECT_EQ(task_->saved_music, nullptr);
    EXPECT_EQ(driver().sequence.data(), field_music_sequence().data()) << "the field music goes on";
    EXPECT_TRUE(psyq::snd_is_playing(driver()));
    EXPECT_EQ(header_words(), (HeaderWords{5, 5, 5, 5, 5, 5, 5, 5, 5, 5}));
  }
  EXPECT_TRUE(warned("callways-song"));
  // While a song plays, an empty entry leaves that song, its kind and its saved field music as they were.
  task_->play_music(song_entry(0x71), 4, 2);
  task_->play_music(Bytes{1, 2}, 9, 9);
  EXPECT_EQ(task_->music_kind(), 4);
  EXPECT_EQ(playing_id(), 0x71u);
  EXPECT_NE(task_->saved_music, nullptr);
  EXPECT_EQ(header().s16(h::kSlot5), 10);
}

TEST_F(CallwaysTest, StopHandsTheFieldMusicBackOrReportsWhenTheDriverKeepsPlaying) {
  struct Case {
    bool finished;  // the song ended before the stop
    bool restart;
  };
  for (const Case& c : {Case{false, true}, Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.finished) + std::to_string(c.restart));
    play_field_music();
    task_->play_music(song_entry(0x80), 11, 2);
    if (c.finished) song_ends();
    task_->stop_music(c.restart);
    EXPECT_EQ(task_->music_kind(), 0);
    EXPECT_EQ(task_->saved_music, nullptr);
    EXPECT_EQ(driver().sequence.data(), field_music_sequence().data());
    EXPECT_EQ(driver().req_music_fade_in, c.restart ? 1 : 0) << "restarted with a fade";
    EXPECT_EQ(header().s16(h::kSlot2), 0);
  }
  EXPECT_FALSE(warned("callways-error"));
  task_->stop_music(true);  // without a song: nothing

  // A driver that never ticks keeps playing: the hand-back does not happen, reported once, the song stays.
  play_field_music();
  task_->play_music(song_entry(0x81), 11, 2);
  psyq::console_host().set_audio_hooks(nullptr, nullptr);
  task_->stop_music(true);
  EXPECT_TRUE(warned("callways-error"));
  EXPECT_EQ(task_->music_kind(), 11);
  EXPECT_NE(task_->saved_music, nullptr);
  EXPECT_EQ(header().s16(h::kSlot2), 10);
}

TEST_F(CallwaysTest, EndMusicKeepsTheEffectsForTheBattle) {
  play_field_music();
  task_->play_music(song_entry(0x90), 6, 4);
  task_->end_music();
  EXPECT_EQ(task_->music_kind(), 0);
  EXPECT_EQ(task_->saved_music, nullptr);
  EXPECT_EQ(driver().sequence.data(), field_music_sequence().data());
  EXPECT_EQ(driver().req_music_fade_in, 1);
  EXPECT_EQ(header().s16(h::kMaxHpPercent), 20);
  EXPECT_EQ(header().s16(h::kMaxMpPercent), 20);
  task_->end_music();  // without a song: nothing
  EXPECT_EQ(header().s16(h::kMaxHpPercent), 20);
}

// ---- Per second and per step ----

TEST_F(CallwaysTest, MoneyItemsChargeEverySecondAndPayEveryMinute) {
  struct Case {
    int charge_items, pay_items;
    std::int32_t money;
    std::vector<std::int32_t> seconds;  // one update at each
    std::int32_t after;
  };
  const Case cases[] = {
      {3, 0, 1000, {0, 1, 1, 2, 3, 4, 5}, 985},   // second 0 was seen at creation; 1-5 cost 3 each
      {0, 2, 1000, {59, 60, 60, 61, 120}, 1004},  // once at 60 and once at 120
      {3, 2, 1000, {60}, 999},                    // -3 then +2
      {3, 0, 2, {1}, 0},                          // money stops at 0
      {0, 2, 999999999, {60}, 999999999},         // and at 999999999
      {0, 0, 500, {1, 2, 60}, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.charge_items) + " " + std::to_string(c.pay_items));
    clear_inventory();
    if (c.charge_items > 0) give(kItemMoneyCharge, c.charge_items);
    if (c.pay_items > 0) give(kItemMoneyPay, c.pay_items);
    header().set_s32(kMoney, c.money);
    task_->last_second = 0;
    for (const std::int32_t second : c.seconds) {
      play_seconds_set(second);
      task_->update();
    }
    EXPECT_EQ(header().s32(kMoney), c.after);
  }
}

TEST_F(CallwaysTest, WalkingStepsRegainHpEveryFifthStepAndEarnExp) {
  empty_party();
  write_member(PartyRecordBuilder().id(1).hp(1000, 1000, 100), 0);
  write_member(PartyRecordBuilder().id(2).exp(999999997).hp(500, 500, 100), 2);
  write_member(PartyRecordBuilder().id(3).exp(10).hp(500, 500, 500), 3);
  task_->member_flags = {kMemberRegainsHp, kMemberRegainsHp | kMemberGainsExp, kMemberGainsExp, kMemberGainsExp};
  select_member(3);

  // An update without a step changes nothing.
  task_->update();
  EXPECT_EQ(task_->step_count, 0);

  struct Step {
    int steps;  // walking steps taken so far
    std::int32_t hp0, exp2;
    std::uint8_t count;
  };
  // Steps whose count (after the step) is 5, 10, ..., 95 and 0 regain 3 % of 1000.
  const Step checks[] = {{4, 100, 999999999, 4},
                         {5, 130, 999999999, 5},
                         {99, 670, 999999999, 99},
                         {100, 700, 999999999, 0},
                         {101, 700, 999999999, 1}};
  int taken = 0;
  for (const Step& s : checks) {
    while (taken < s.steps) {
      callways_step(task_);
      task_->update();
      ++taken;
    }
    EXPECT_EQ(status(0).s32(member::kHp), s.hp0) << s.steps;
    EXPECT_EQ(status(2).s32(member::kExp), s.exp2) << s.steps;
    EXPECT_EQ(task_->step_count, s.count) << s.steps;
    EXPECT_EQ(task_->stepped, 0);
  }
  EXPECT_EQ(status(2).s32(member::kHp), 100) << "slot 2 has no HP-regain bit";
  EXPECT_EQ(status(0).s32(member::kExp), 0) << "slot 0 has no EXP bit";
  EXPECT_EQ(status(3).s32(member::kExp), 10 + 101) << "one EXP for each of the 101 steps";
  EXPECT_EQ(status(1).s32(member::kExp), 0) << "an empty slot gets nothing";
  EXPECT_EQ(current_slot(), 3) << "the selection is left as found";
}

TEST_F(CallwaysTest, HealingSongsHealEachStepWhileTheyPlay) {
  struct Case {
    int kind;
    std::int32_t hp, mp;  // slot 0 after one step (from 100 HP and 10 MP)
  };
  play_field_music();
  for (const Case& c : {Case{15, 120, 10}, Case{16, 100, 30}, Case{1, 120, 30}, Case{3, 100, 10}}) {
    SCOPED_TRACE(c.kind);
    empty_party();
    write_member(PartyRecordBuilder().id(1).hp(1000, 1000, 100).mp(100, 100, 10), 0);
    write_member(PartyRecordBuilder().id(2).conditions(0x01).hp(1000, 1000, 100).mp(100, 100, 10), 1);
    task_->play_music(song_entry(0xA0), c.kind, 20);
    callways_step(task_);
    task_->update();
    EXPECT_EQ(status(0).s32(member::kHp), c.hp);
    EXPECT_EQ(status(0).s16(member::kMp), c.mp);
    EXPECT_EQ(status(1).s32(member::kHp), 100) << "out of action";
    // After the song has ended, steps heal nothing.
    song_ends();
    task_->update();
    EXPECT_EQ(task_->music_kind(), 0);
    callways_step(task_);
    task_->update();
    EXPECT_EQ(status(0).s32(member::kHp), c.hp);
    EXPECT_EQ(status(0).s16(member::kMp), c.mp);
  }
}

// ---- Battle modifiers ----

TEST_F(CallwaysTest, MemberEffectsWriteTheBattleModifiers) {
  constexpr std::uint8_t kInBattle = 0x04;
  struct Member {
    int slot;
    std::int8_t skill30, skill31;  // the levels of specialties 8 and 9
    bool flagged;
  };
  struct Case {
    const char* name;
    std::vector<Member> members;
    bool song, flag37;
    HeaderWords words;  // from 100 each
    std::uint8_t in_effect;
  };
  const Case cases[] = {
      {"nothing", {{0, 5, 0, false}}, false, false, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, 0},
      {"a song", {}, true, false, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, 1},
      // Levels 5 and 4: a = 9 / 4 = 2.
      {"two specialists",
       {{0, 5, 0, true}, {3, 4, 0, true}, {1, 9, 0, false}},
       false,
       false,
       {100, 100, 98, 98, 100, 100, 100, 100, 102, 100},
       1},
      // Levels 5 and 6: a = 11 / 4 = 2, the sum counted from 0.
      {"eleven levels",
       {{0, 5, 0, true}, {3, 6, 0, true}},
       false,
       false,
       {100, 100, 98, 98, 100, 100, 100, 100, 102, 100},
       1},
      // A flagged member without the specialty counts -1: a = 0, yet it is in effect.
      {"unlearned", {{2, 0, 0, true}}, false, false, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, 1},
      // Two experts at 6 and someone knowing specialty 9: level 12 / 3 = 4. 398-402 -16, 396 -3, 406 +4.
      {"super level 4",
       {{0, 6, 0, false}, {1, 6, 1, false}},
       false,
       true,
       {100, 100, 100, 100, 97, 84, 84, 84, 100, 104},
       1},
      // Three experts at 9: level 27 / 3 = 9. 398-402 -36, 396 -7, 406 + 9 x 60 / 50 = 10 (10.8 cut to whole points).
      {"super level 9",
       {{0, 9, 0, false}, {1, 9, 1, false}, {2, 9, 0, false}},
       false,
       true,
       {100, 100, 100, 100, 93, 64, 64, 64, 100, 110},
       1},
      // Nobody knows 9 and one expert: level -1. 398-402 +4, 396 -0, 406 -1.
      {"super level -1", {{0, 6, 0, false}}, false, true, {100, 100, 100, 100, 100, 104, 104, 104, 100, 99}, 1},
  };
  play_field_music();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    empty_party();
    for (const Member& m : c.members) {
      write_member(PartyRecordBuilder()
                       .id(static_cast<std::int16_t>(m.slot + 1))
                       .skill(30, m.skill30)
                       .skill(31, m.skill31)
                       .stats_flags(m.flagged ? kInBattle : 0),
                   m.slot);
    }
    if (c.song) {
      task_->play_music(song_entry(0xB0), 3, 1);
    } else {
      task_->stop_music(false);
    }
    set_flag(37, c.flag37);
    set_header_words({100, 100, 100, 100, 100, 100, 100, 100, 100, 100});
    header().set_u8(h::kBattleEffect, 7);
    select_member(5);
    task_->member_effects();
    EXPECT_EQ(header_words(), c.words);
    EXPECT_EQ(header().u8(h::kBattleEffect), c.in_effect);
    EXPECT_EQ(current_slot(), 5);
  }
  // An empty slot whose stats record still carries the battle flag and the specialty counts for nothing.
  empty_party();
  write_member(PartyRecordBuilder().id(0).skill(30, 8).stats_flags(kInBattle), 6);
  task_->stop_music(false);
  set_flag(37, false);
  set_header_words({100, 100, 100, 100, 100, 100, 100, 100, 100, 100});
  task_->member_effects();
  EXPECT_EQ(header_words(), (HeaderWords{100, 100, 100, 100, 100, 100, 100, 100, 100, 100}));
  EXPECT_EQ(header().u8(h::kBattleEffect), 0);
}

// ---- The equipment scan ----

// The equipment check finds the per-member bytes again: effect 132 sets bit 0, 139 bit 1, only for members with
// an id; what the bytes held before is cleared.
class CallwaysEquipmentTest : public items_test::ItemsFixture {};

TEST_F(CallwaysEquipmentTest, EquipmentScanSetsTheMemberBytes) {
  kv::test::ItemRecordBuilder items;
  items.item(1).effect(132);
  items.item(2).effect(139);
  items.item(3).effect(121);
  InstallImage(Image(&items));
  Member(0, PartyRecordBuilder().id(1).equipment(0, 1));
  Member(2, PartyRecordBuilder().id(3).equipment(1, 2).equipment(6, 1));
  Member(4, PartyRecordBuilder().id(5).equipment(2, 3));
  Member(5, PartyRecordBuilder().id(0).equipment(0, 2));
  Callways* task = callways_create();
  task->member_flags.fill(0xFF);
  EXPECT_EQ(scan_equipment_effects(), 1) << "effect 121 is a party-wide flag";
  EXPECT_EQ(task->member_flags,
            (std::array<std::uint8_t, 8>{kMemberRegainsHp, 0, kMemberRegainsHp | kMemberGainsExp, 0, 0, 0, 0, 0}));
  callways_destroy();
  // Without the task the scan still gives the party-wide flags.
  EXPECT_EQ(scan_equipment_effects(), 1);
}

// ---- Whole program ----

// A map script gives three of item 474 and two of item 480 and some money, then stores the play-time second
// into a leader timer every frame. Two state dumps six seconds apart around the first minute of play: the money
// between them went down by 3 for every second and up by 2 at the whole minute, as the timers say.
TEST(CallwaysRun, MoneyItemsChargeAndPayOverPlayTimeInKorvane) {
  constexpr int kMap = 5;
  constexpr std::size_t kLeaderRecord = 544;
  ScriptBuilder script;
  script
      .ext(0xD4, {0, ScriptArg::wide(5000)})  // add money
      .page(0xFF, 0x60, {kItemMoneyCharge})
      .page(0xFF, 0x60, {kItemMoneyCharge})
      .page(0xFF, 0x60, {kItemMoneyCharge})
      .page(0xFF, 0x60, {kItemMoneyPay})
      .page(0xFF, 0x60, {kItemMoneyPay})
      .label("tick")
      .ext(0xFA, {0})  // leader timer 0 = the play-time second
      .sleep(1)
      .jump("tick");
  kv::test::TempDir dir;
  kv::test::FieldDiscOptions options;
  options.maps[kMap] = kv::test::MapEntryBuilder().script(script).bytes();
  const auto cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;

  const auto first = dir.path() / "first.bin";
  const auto second = dir.path() / "second.bin";
  const std::string env = "KV_STATE_DUMP=" + ShellQuote("3300:" + first.string() + ",3660:" + second.string());
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 3670 --map " + std::to_string(kMap), env);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const kv::test::StateDump a = kv::test::ReadStateDump(first);
  const kv::test::StateDump b = kv::test::ReadStateDump(second);
  ASSERT_FALSE(a.field.empty()) << r.output;
  ASSERT_FALSE(b.field.empty()) << r.output;

  const auto s32 = [](const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                     static_cast<std::uint32_t>(bytes[at + 3]) << 24);
  };
  const std::int32_t second_a = s32(a.field, kLeaderRecord + kLeaderTimersOffset);
  const std::int32_t second_b = s32(b.field, kLeaderRecord + kLeaderTimersOffset);
  // 3300 and 3660 vblanks are 55 and 61 seconds of 60 vblanks: the minute lies between.
  ASSERT_LT(second_a, 60);
  ASSERT_GE(second_b, 60);
  ASSERT_LT(second_b, 120);
  const std::int32_t money_a = s32(a.header, kMoney);
  const std::int32_t money_b = s32(b.header, kMoney);
  // The items came in the first second of play: every second since has cost 3.
  EXPECT_EQ(money_a, 5000 - 3 * second_a);
  EXPECT_EQ(money_b - money_a, -3 * (second_b - second_a) + 2)
      << "seconds " << second_a << " to " << second_b << ", money " << money_a << " to " << money_b;
}

}  // namespace
}  // namespace kv::game::field
