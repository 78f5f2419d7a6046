// Tests of the field music over fixture music entries and an initialised sound driver (install, start and
// release, the bounded bank offset, the bytes kept while the driver plays them), the sound-bank holder's round
// trip over a battle, and the inventory stash.
#include "game/field/core/field_music.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/field/core/battle_handover.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "psyq/console_host.h"
#include "psyq/gpu_library.h"
#include "psyq/sound_driver.h"
#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "psyq/spu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "tests/game/field/field_sound.h"
#include "tests/game/field/log_checks.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/sound_builder.h"

namespace kv::game::field {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kMusicA = 2650, kMusicB = 2651;
constexpr std::uint32_t kInstrumentA = 0x4141, kInstrumentB = 0x4242;

// A bank of one instrument (its id tells which bank was loaded).
Bytes bank_of(std::uint32_t instrument) {
  test::InstrumentSpec one;
  one.id = instrument;
  one.zones.push_back(test::ZoneSpec{});
  return test::BuildBank(0, {one}, Bytes(32, 0));
}

// The first instrument of bank slot 6, where a music block's bank goes.
std::uint32_t loaded_instrument() {
  const psyq::SoundDriver& d = driver();
  return runtime::load_u32le(std::span<const std::uint8_t>(d.tables), static_cast<std::size_t>(d.slots[6].instr_start))
      .value_or(0);
}

void reset_music_parts() {
  psyq::console_host().set_audio_hooks(nullptr, nullptr);
  field_tasks_reset();
  resident_entries_clear();
  field_music_reset();
  field_map_globals_reset();
  item_data_reset();
  field_context_reset_for_tests();
  kv::test::ResetRuntimeParts();
  runtime::warn_once_reset();
}

class FieldMusicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_music_parts();
    psyq::spu_reset();
    psyq::spu_library_reset();
    boot_.fill_sound_tables();
    psyq::set_boot_data_resolver(boot_.resolver());
    GameContext* game = game_context();
    ASSERT_TRUE(game->handoffs.put_owned(new GameHeaderBlock, kHandoffGameHeader));
    ASSERT_TRUE(game->handoffs.put_owned(new InventoryBlock, kHandoffInventory));
    test::FieldDiscOptions options;
    options.entries[kMusicA] = test::BuildMusicEntry(bank_of(kInstrumentA), sequence_of(0xA));
    options.entries[kMusicB] = test::BuildMusicEntry(bank_of(kInstrumentB), sequence_of(0xB));
    disc_ = test::OpenFieldDisc(options);
    ASSERT_TRUE(disc_->archive_open);
    game->loader.archive = &disc_->archive;
    bind_field_context(*game);
    field_state_block_create();
    bind_field_state_views(*field_state_block());
    psyq::snd_init(driver());
  }
  void TearDown() override {
    if (queue_ != nullptr) load_queue_destroy(queue_);
    psyq::snd_shutdown(driver());
    // The driver stops referring to the field's bytes before they go.
    driver().sequence = {};
    driver().song = {};
    driver().saved.reset();
    game_context()->handoffs.free_all();
    reset_music_parts();
    psyq::set_boot_data_resolver(nullptr);
    psyq::spu_library_reset();
    psyq::spu_reset();
  }

  static void put_in_entry_buffer(const Bytes& block) {
    field_entry_buffer().bytes = block;
    field_entry_buffer().size = static_cast<std::uint32_t>(block.size());
  }

  // Installs a block from the entry buffer and plays it, as a map load does.
  void play(const Bytes& block) {
    put_in_entry_buffer(block);
    music_install(field_, 0);
    music_release(true);
  }

  static Bytes music_block(std::uint32_t instrument, std::uint32_t song) {
    return test::BuildMusicEntry(bank_of(instrument), sequence_of(song));
  }

  static Bytes playing() { return Bytes(driver().sequence.begin(), driver().sequence.end()); }

  static SoundBankHolder* stored_holder() {
    return game_context()->handoffs.find_as<SoundBankHolder>(kHandoffSoundBanks);
  }

  Field field_{};
  test::FakeBootImage boot_;
  std::unique_ptr<test::BuiltDisc> disc_;
  LoadQueue* queue_ = nullptr;
};

// ---- Installing and releasing ----

TEST_F(FieldMusicTest, InstallTakesTheEntryBufferOrTheResidentEntryOnceItIsRead) {
  const Bytes block = music_block(kInstrumentA, 0xA);
  put_in_entry_buffer(block);
  EXPECT_EQ(install_field_music(field_, 0), 1);
  EXPECT_EQ(field_music_sequence(), sequence_of(0xA));
  EXPECT_EQ(music_block_copy(), block);
  EXPECT_EQ(loaded_instrument(), kInstrumentA);
  EXPECT_EQ(driver().req_stop, 1);
  EXPECT_EQ(music_install_state().from_field_entry, 1);
  EXPECT_TRUE(field_entry_buffer().bytes.empty());

  // A resident entry still being read: nothing changes until it is in.
  queue_ = new LoadQueue();
  queue_->reading = 1;
  ASSERT_EQ(resident_entry_request(kMusicB, 2, 0, 0), 1);
  EXPECT_EQ(install_field_music(field_, kMusicB), 0);
  EXPECT_EQ(field_music_sequence(), sequence_of(0xA));
  EXPECT_EQ(loaded_instrument(), kInstrumentA);
  queue_->reading = 0;
  queue_->update();
  EXPECT_EQ(install_field_music(field_, kMusicB), 1);
  EXPECT_EQ(field_music_sequence(), sequence_of(0xB));
  EXPECT_EQ(loaded_instrument(), kInstrumentB);
  EXPECT_EQ(music_install_state().from_field_entry, 0);
}

TEST_F(FieldMusicTest, DamagedOrEmptyBlocksInstallWhatTheyCan) {
  const Bytes good = music_block(kInstrumentA, 0xA);
  Bytes bank_outside = music_block(kInstrumentB, 0xB);
  ASSERT_TRUE(runtime::store_u32le(bank_outside, 0, static_cast<std::uint32_t>(bank_outside.size())));
  Bytes bank_far = music_block(kInstrumentB, 0xB);
  ASSERT_TRUE(runtime::store_u32le(bank_far, 0, 0xFFFFFFF0u));
  Bytes no_sequence = music_block(kInstrumentB, 0xB);
  no_sequence[4] = 'X';  // the SLZ header's magic
  struct Case {
    const char* name;
    Bytes block;
    std::uint32_t instrument;  // loaded afterwards
    Bytes sequence;            // installed afterwards
    const char* warning;       // nullptr: none
  };
  const Case cases[] = {
      {"seven bytes carry no music", Bytes(7, 1), kInstrumentA, sequence_of(0xA), nullptr},
      {"a bank offset at the block's end", bank_outside, kInstrumentA, sequence_of(0xB), "field-music-bank"},
      {"a bank offset far outside", bank_far, kInstrumentA, sequence_of(0xB), "field-music-bank"},
      {"a sequence that does not unpack", no_sequence, kInstrumentB, sequence_of(0xA), "field-music-seq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::warn_once_reset();
    put_in_entry_buffer(good);
    ASSERT_EQ(install_field_music(field_, 0), 1);
    driver().req_stop = 0;
    put_in_entry_buffer(c.block);
    EXPECT_EQ(install_field_music(field_, 0), 1);
    EXPECT_EQ(loaded_instrument(), c.instrument);
    EXPECT_EQ(field_music_sequence(), c.sequence);
    EXPECT_EQ(runtime::warned_keys().size(), c.warning != nullptr ? 1u : 0u);
    if (c.warning != nullptr) {
      EXPECT_TRUE(warned(c.warning));
    }
  }
}

TEST_F(FieldMusicTest, MusicStartLoadsInstallsAndRemembersTheEntry) {
  field_music_start(field_, kMusicB);
  EXPECT_EQ(music_install_state().busy, 1);
  EXPECT_EQ(field_music_sequence(), sequence_of(0xB));
  EXPECT_EQ(loaded_instrument(), kInstrumentB);
  EXPECT_EQ(field_context().leader.s16(leader::kMapMusic), kMusicB);
}

TEST_F(FieldMusicTest, ReleaseStartsTheSequenceOnceTheDriverIsIdle) {
  // Not installed: nothing starts.
  music_release(true);
  EXPECT_TRUE(driver().sequence.empty());

  put_in_entry_buffer(music_block(kInstrumentA, 0xA));
  music_install(field_, 0);
  ASSERT_EQ(music_install_state().busy, 1);
  driver().clip_countdown = 5;  // the driver is busy
  music_release(false);
  EXPECT_EQ(music_install_state().busy, 1);
  EXPECT_TRUE(driver().sequence.empty());
  driver().clip_countdown = 0;
  music_release(false);
  EXPECT_EQ(music_install_state().busy, 0);
  EXPECT_EQ(driver().sequence.data(), field_music_sequence().data());
  EXPECT_EQ(driver().req_music_fade_in, 0);
  EXPECT_TRUE(music_block_copy().empty());

  // After a battle the music resumes with a fade; a resident block's slot is released.
  queue_ = new LoadQueue();
  ASSERT_EQ(resident_entry_request(kMusicB, 2, 0, 0), 1);
  music_install(field_, kMusicB);
  music_install_state().requested_entry = kMusicB;
  field_context().field_state.set_u8(fs::kAfterBattle, 1);
  music_release(true);
  EXPECT_EQ(driver().req_music_fade_in, 1);
  EXPECT_EQ(playing(), sequence_of(0xB));
  EXPECT_EQ(resident_entry(kMusicB, nullptr, nullptr), nullptr);
}

// The battle keeps the map's entries it read, the map music among them, and hands them back (blocks 10 and 12, as
// its exit leaves them). The field takes them back as resident entries and keeps block 12, whose first word names
// the music: the map load after the battle plays the map's music again, resuming with the fade.
TEST_F(FieldMusicTest, TheMapMusicTheBattleKeptPlaysAgainWhenTheFieldComesBack) {
  constexpr int kMap = 5;
  GameContext* game = game_context();
  test::FieldDiscOptions options;
  options.entries[kMusicB] = test::BuildMusicEntry(bank_of(kInstrumentB), sequence_of(0xB));
  options.maps[kMap] = test::MapEntryBuilder().bytes();
  disc_ = test::OpenFieldDisc(options);
  ASSERT_TRUE(disc_->archive_open);
  game->loader.archive = &disc_->archive;
  const FieldContext& c = field_context();
  c.leader.set_u16(leader::kCurrentMap, kMap);
  c.leader.set_u16(leader::kMapMusic, kMusicB);
  c.field_state.set_u8(fs::kAfterBattle, 1);

  // The battle's list is the map's, built from the leader record; it negates every entry it read.
  MapEntryList list;
  map_entry_list(list, -1, 0, 0);
  ASSERT_EQ(list.entries[0], kMusicB);
  std::vector<std::int16_t> words;
  std::map<std::int32_t, Bytes> contents;
  for (int i = 0; i < list.count; ++i) {
    const std::int16_t id = list.entries[static_cast<std::size_t>(i)];
    if (id <= 0) {
      words.push_back(id);
      continue;
    }
    Bytes bytes(game->loader.entry_size(id));
    if (!bytes.empty()) ASSERT_TRUE(game->loader.read_entry(bytes, id, static_cast<std::uint32_t>(bytes.size())));
    contents[id] = bytes;
    words.push_back(static_cast<std::int16_t>(-id));
  }
  const test::BattleHandBack back = test::MakeBattleHandBack(words, contents);
  for (const auto& [bytes, id] : {std::pair{&back.bytes, kHandoffBattleResult}, {&back.list, kHandoffBattleResult2}}) {
    auto* block = new std::uint8_t[bytes->size() + 1];
    std::copy(bytes->begin(), bytes->end(), block);
    ASSERT_TRUE(game->handoffs.put(block, id, [](void* p) { delete[] static_cast<std::uint8_t*>(p); }));
  }

  field_restore_after_battle();
  const std::span<std::uint8_t> music = resident_entry_bytes(kMusicB);
  EXPECT_EQ(Bytes(music.begin(), music.end()), contents[kMusicB]);
  // The field's subsystems start with no resident entries; the map load then takes the music from block 12.
  resident_slots_reset();
  Field::load_map(field_, kMap, false, 0);
  EXPECT_EQ(game->handoffs.find(kHandoffBattleResult2), nullptr);
  EXPECT_EQ(playing(), sequence_of(0xB));
  EXPECT_EQ(loaded_instrument(), kInstrumentB);
  EXPECT_EQ(driver().req_music_fade_in, 1);
  EXPECT_EQ(c.leader.s16(leader::kMapMusic), kMusicB);
}

TEST_F(FieldMusicTest, NewBlockKeepsTheBytesTheDriverStillPlays) {
  play(music_block(kInstrumentA, 0xA));
  const std::uint8_t* played = driver().sequence.data();
  put_in_entry_buffer(music_block(kInstrumentB, 0xB));
  music_install(field_, 0);
  // The driver plays A until its stop request is taken: A's bytes stay where they are.
  EXPECT_EQ(field_music_kept_count(), 1u);
  EXPECT_EQ(driver().sequence.data(), played);
  EXPECT_EQ(playing(), sequence_of(0xA));
  tick_driver();
  music_release(true);
  EXPECT_EQ(playing(), sequence_of(0xB));
  EXPECT_EQ(field_music_kept_count(), 0u);
  // Emptying the sequence keeps what the driver plays, until it plays something else.
  field_music_sequence_empty();
  EXPECT_TRUE(field_music_sequence().empty());
  EXPECT_EQ(field_music_kept_count(), 1u);
  EXPECT_EQ(playing(), sequence_of(0xB));
  play(music_block(kInstrumentA, 0xA));
  EXPECT_EQ(field_music_kept_count(), 0u);
}

// ---- The sound-bank holder ----

TEST_F(FieldMusicTest, HolderCarriesTheSavedSongOverABattle) {
  psyq::console_host().set_audio_hooks(tick_driver, nullptr);
  play(music_block(kInstrumentA, 0xA));
  // The exit to battle: the holder takes the saved song, the field lets go of its sequence.
  ASSERT_TRUE(bank_holder_store());
  SoundBankHolder* holder = stored_holder();
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(holder->record, nullptr);
  EXPECT_EQ(holder->saved, 1);
  EXPECT_EQ(driver().saved, nullptr);  // one owner: the holder
  EXPECT_EQ(driver().req_save, 0);
  field_music_sequence_empty();
  EXPECT_EQ(holder->sequence, sequence_of(0xA));
  EXPECT_EQ(field_music_kept_count(), 0u);
  EXPECT_EQ(holder->record->sequence.data(), holder->sequence.data());
  // The battle plays its own song.
  const Bytes battle_song = sequence_of(0xBA);
  psyq::snd_play_sequence(driver(), battle_song);
  for (int i = 0; i < 3; ++i) psyq::wait_vblank(0);

  // Back on the field: the record goes back to the driver, which restores the song from the kept bytes.
  bank_holder_restore();
  EXPECT_EQ(stored_holder(), nullptr);
  ASSERT_NE(driver().saved, nullptr);
  EXPECT_EQ(driver().req_restore, 1);
  EXPECT_EQ(field_music_kept_count(), 1u);
  for (int i = 0; i < 4 && driver().req_restore != 0; ++i) psyq::wait_vblank(0);
  EXPECT_EQ(driver().req_restore, 0);
  EXPECT_EQ(driver().saved, nullptr);
  EXPECT_EQ(playing(), sequence_of(0xA));
  // The map's music starts again from its new block: the old bytes go.
  play(music_block(kInstrumentA, 0xA));
  EXPECT_EQ(field_music_kept_count(), 0u);
  bank_holder_restore();  // nothing stored: nothing happens
  EXPECT_EQ(driver().saved, nullptr);
}

TEST_F(FieldMusicTest, SecondStoreGivesTheHeldSongBackFirst) {
  psyq::console_host().set_audio_hooks(tick_driver, nullptr);
  play(music_block(kInstrumentA, 0xA));
  ASSERT_TRUE(bank_holder_store());
  field_music_sequence_empty();  // A's bytes now travel with the holder
  const Bytes event_song = sequence_of(0xE);
  psyq::snd_play_sequence(driver(), event_song);
  ASSERT_TRUE(bank_holder_store());
  // A was restored and saved again: the new holder carries A and its bytes.
  SoundBankHolder* holder = stored_holder();
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(holder->record, nullptr);
  EXPECT_EQ(holder->saved, 1);
  EXPECT_EQ(holder->sequence, sequence_of(0xA));
  EXPECT_EQ(holder->record->sequence.data(), holder->sequence.data());
  EXPECT_FALSE(warned("bank-holder-restore"));
}

TEST_F(FieldMusicTest, HolderThatCannotBeStoredOrIsDroppedLeavesNothingBehind) {
  play(music_block(kInstrumentA, 0xA));
  // Without a driver tick the save is withdrawn: the holder never restores an empty record.
  ASSERT_TRUE(bank_holder_store());
  EXPECT_EQ(stored_holder()->saved, 0);
  EXPECT_TRUE(warned("bank-holder-save"));
  EXPECT_EQ(driver().req_save, 0);
  bank_holder_restore();
  EXPECT_EQ(driver().saved, nullptr);
  EXPECT_EQ(driver().req_restore, 0);

  // A full store refuses the holder.
  psyq::console_host().set_audio_hooks(tick_driver, nullptr);
  HandoffStore& store = game_context()->handoffs;
  std::vector<std::unique_ptr<int>> others;
  for (std::int32_t id = 100; store.put(others.emplace_back(std::make_unique<int>(0)).get(), id); ++id) {
  }
  EXPECT_FALSE(bank_holder_store());
  EXPECT_TRUE(warned("bank-holder-put"));
  EXPECT_EQ(stored_holder(), nullptr);
  EXPECT_EQ(driver().saved, nullptr);
  for (std::int32_t id = 100; id < 100 + static_cast<std::int32_t>(others.size()); ++id) store.release(id);

  // A game over frees the stored holder through its free function: the bytes the driver still plays are kept.
  ASSERT_TRUE(bank_holder_store());
  field_music_sequence_empty();
  void* block = store.find(kHandoffSoundBanks);
  const HandoffStore::FreeBlock free_block = store.free_function(kHandoffSoundBanks);
  ASSERT_NE(free_block, nullptr);
  store.release(kHandoffSoundBanks);
  free_block(block);
  EXPECT_EQ(field_music_kept_count(), 1u);
  EXPECT_EQ(playing(), sequence_of(0xA));
  tick_driver();
}

// ---- The inventory stash ----

class InventoryStashTest : public FieldMusicTest {
 protected:
  static BlockView inventory() { return field_context().inventory_block; }
  static int count_of(int id) {
    const int at = inventory_find(inventory(), id);
    return at < 0 ? 0 : inventory_entry_count(inventory().u16(inv::kEntries + 2 * static_cast<std::size_t>(at)));
  }
  static int stashed_count_of(int id) {
    const BlockView stash{inventory_stash_block()->span()};
    const int at = inventory_find(stash, id);
    return at < 0 ? 0 : inventory_entry_count(stash.u16(inv::kEntries + 2 * static_cast<std::size_t>(at)));
  }
};

TEST_F(InventoryStashTest, InitTakesBlock17BackOrStartsEmpty) {
  inventory_stash_init();
  ASSERT_NE(inventory_stash_block(), nullptr);
  EXPECT_EQ(inventory_stash_state(), 0);
  for (int i = 0; i < kInventoryEntries; ++i) {
    ASSERT_TRUE(inventory_slot_valid(BlockView{inventory_stash_block()->span()}, i)) << i;
  }
  EXPECT_FALSE(inventory_stash_hand_off());  // nothing held: nothing handed over

  ASSERT_EQ(inventory_add(inventory(), 5, 2, 0), 1);
  stash_inventory();
  ASSERT_TRUE(inventory_stash_hand_off());
  EXPECT_EQ(inventory_stash_block(), nullptr);
  inventory_stash_init();
  EXPECT_EQ(game_context()->handoffs.find(kHandoffInventoryStash), nullptr);
  EXPECT_EQ(inventory_stash_state(), 1);
  EXPECT_EQ(stashed_count_of(5), 2);
  inventory_stash_set_state(0);
  EXPECT_EQ(inventory_stash_state(), 0);
}

TEST_F(InventoryStashTest, AStashTheFullStoreRefusesStaysWithTheField) {
  inventory_stash_init();
  ASSERT_EQ(inventory_add(inventory(), 5, 2, 0), 1);
  stash_inventory();
  HandoffStore& store = game_context()->handoffs;
  std::vector<std::unique_ptr<int>> others;
  for (std::int32_t id = 100; store.put(others.emplace_back(std::make_unique<int>(0)).get(), id); ++id) {
  }
  EXPECT_FALSE(inventory_stash_hand_off());
  EXPECT_TRUE(warned("inventory-stash-put"));
  for (std::int32_t id = 100; id < 100 + static_cast<std::int32_t>(others.size()); ++id) store.release(id);
  // The field starts again after the battle: no block 17, and the stash still holds the two items.
  inventory_stash_init();
  EXPECT_EQ(inventory_stash_state(), 1);
  EXPECT_EQ(stashed_count_of(5), 2);
  unstash_inventory();
  EXPECT_EQ(count_of(5), 2);
}

TEST_F(InventoryStashTest, SecondStashWhileOneIsHeldDoesNothing) {
  inventory_stash_init();
  ASSERT_EQ(inventory_add(inventory(), 5, 2, 0), 1);
  stash_inventory();
  EXPECT_EQ(count_of(5), 0);
  EXPECT_EQ(inventory_stash_state(), 1);
  ASSERT_EQ(inventory_add(inventory(), 9, 1, 0), 1);
  stash_inventory();
  EXPECT_TRUE(warned("inventory-stash-held"));
  EXPECT_EQ(stashed_count_of(5), 2);  // the held items are not overwritten
  EXPECT_EQ(count_of(9), 1);
  unstash_inventory();
  EXPECT_EQ(count_of(5), 2);
  EXPECT_EQ(count_of(9), 1);
  EXPECT_EQ(inventory_stash_state(), 0);
}

TEST_F(InventoryStashTest, EntriesThatDoNotFitStayStashed) {
  inventory_stash_init();
  ASSERT_EQ(inventory_add(inventory(), 5, 3, 0), 1);
  ASSERT_EQ(inventory_add(inventory(), 9, 1, 1), 1);
  stash_inventory();
  ASSERT_EQ(inventory_add(inventory(), 5, 18, 0), 1);  // 18 + 3 would pass 20
  unstash_inventory();
  EXPECT_EQ(count_of(9), 1);
  EXPECT_EQ(count_of(5), 18);
  EXPECT_EQ(inventory_stash_state(), 1);
  EXPECT_TRUE(warned("inventory-unstash-kept"));
  EXPECT_EQ(stashed_count_of(5), 3);
  EXPECT_EQ(stashed_count_of(9), 0);  // given back once, never twice
  // Once there is room the rest comes back.
  inventory_take_at(inventory(), inventory_find(inventory(), 5), 18);
  ASSERT_EQ(count_of(5), 0);
  unstash_inventory();
  EXPECT_EQ(count_of(5), 3);
  EXPECT_EQ(count_of(9), 1);
  EXPECT_EQ(inventory_stash_state(), 0);
  clear_inventory();
  EXPECT_EQ(count_of(5), 0);
}

}  // namespace
}  // namespace kv::game::field
