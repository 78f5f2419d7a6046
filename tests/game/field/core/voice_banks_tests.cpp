// Tests of the party voice banks over fixture tables of the field program image and an initialised sound
// driver: the budget, the bank list with its copy markers, the fixed bank tables, the clip choice and its
// KV_FIELD_CLIP_RNG preset, and the streaming on the load queue's idle pumps.
#include "game/field/core/voice_banks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disc/archive.h"
#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/resident_entries.h"
#include "psyq/sound_driver.h"
#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "psyq/spu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/game/field/core/loader_fixture.h"
#include "tests/game/field/log_checks.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/sound_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::field {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::test::FieldProgramImage;

// The field program's voice tables.
constexpr std::uint32_t kFixedBankTable = 0x8007BF0E;
constexpr std::uint32_t kPairTableCharacter1 = 0x8007BF26;
constexpr std::uint32_t kPairTableCharacter4 = 0x8007BF3E;
constexpr std::uint32_t kClipSizesCharacter1 = 0x8007B444;
constexpr std::uint32_t kClipSizesCharacter3 = 0x8007B498;
constexpr std::uint32_t kClipSizesCharacter5 = 0x8007B4F0;
constexpr std::uint32_t kClipSizesCharacter7 = 0x8007B56C;
constexpr std::uint32_t kClipSizesCharacter9 = 0x8007B5C8;
constexpr std::uint32_t kFirstClipTable = 0x8007B692;
constexpr std::uint32_t kSlotBankSize = 0xF400;  // a member bank slot's room in sound memory

// Disc entries: voice banks and clip sets (effect files), and entry 600 whose row runs past the image's end.
constexpr std::int32_t kBankShared = 710, kBankOther = 705, kBankFixed = 715, kClipFirst = 720;
constexpr std::int32_t kPlainEntry = 500;

// An effect file of one short effect: what a member bank or a clip set holds for the driver.
Bytes effect_file(std::uint8_t note) {
  test::EffectRecipe effect;
  effect.header_word = 0x05000000;
  effect.sequence = {note, 10, 5, 100, 0x80};
  return test::BuildEffectFile({1}, {effect}, {}, {});
}

struct Member {
  std::int16_t character = 0;  // status word 0
  std::uint8_t byte3 = 0;
  std::array<std::uint8_t, 4> pairs{};
  bool slot_valid = false;  // the driver's bank slot already holds the member's voices
};

void reset_voice_parts() {
  unsetenv("KV_FIELD_CLIP_RNG");
  field_tasks_reset();
  resident_entries_clear();
  voice_banks_reset_for_tests();
  field_context_reset_for_tests();
  kv::test::ResetRuntimeParts();
  disc::file_image_reset();
  runtime::rng_reset();
  runtime::warn_once_reset();
  runtime::log_set_sink(nullptr);
  captured_log().clear();
}

class VoiceBanksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_voice_parts();
    runtime::log_set_sink(capture_log);
    psyq::spu_reset();
    psyq::spu_library_reset();
    boot_.fill_sound_tables();
    psyq::set_boot_data_resolver(boot_.resolver());
    GameContext* game = game_context();
    ASSERT_TRUE(game->handoffs.put_owned(new GameHeaderBlock, kHandoffGameHeader));
    ASSERT_TRUE(game->handoffs.put_owned(new MemberStatusBlock, kHandoffMemberStatus));
    ASSERT_TRUE(game->handoffs.put_owned(new MemberStatsBlock, kHandoffMemberStats));
    image_.put_u16(kPairTableCharacter1 + 2 * 1, kBankShared);
    image_.put_u16(kPairTableCharacter4 + 2 * 2, kBankShared);
    image_.put_u16(kPairTableCharacter4 + 2 * 3, kBankOther);
    image_.put_u16(kFixedBankTable + 2 * 9, kBankFixed);
    image_.put_u16(kClipSizesCharacter1, 3000);
    image_.put_u16(kFirstClipTable + 2 * 1, kClipFirst);
    // Clip sizes and first clips of characters 3, 5, 7 and 9.
    struct ClipList {
      std::uint32_t address;
      std::uint32_t character;
      std::uint16_t first;
      std::vector<std::uint16_t> sizes;
    };
    const ClipList lists[] = {
        {kClipSizesCharacter3, 3, 800, {30000, 20000, 5000}},
        {kClipSizesCharacter5, 5, 810, {30000, 29000, 28000, 5000}},
        {kClipSizesCharacter7, 7, 820, {40000, 35000}},
        {kClipSizesCharacter9, 9, 830, {100, 200, 300}},
    };
    for (const ClipList& list : lists) {
      for (std::size_t i = 0; i < list.sizes.size(); ++i) {
        image_.put_u16(list.address + 2 * static_cast<std::uint32_t>(i), list.sizes[i]);
      }
      image_.put_u16(kFirstClipTable + 2 * list.character, list.first);
    }
  }
  void TearDown() override {
    if (queue_ != nullptr) load_queue_destroy(queue_);
    if (driver_started_) psyq::snd_shutdown(game_context()->sound);
    psyq::set_boot_data_resolver(nullptr);
    game_context()->loader.archive = nullptr;
    psyq::spu_library_reset();
    psyq::spu_reset();
    reset_voice_parts();
  }

  // The image as the field program of a disc with the bank entries, the context bound, the driver started.
  void install() {
    test::DiscRecipe fixture = test::MakeGameDiscRecipe(0, 1);
    fixture.entries[3100] = image_.entry();
    fixture.entries[kPlainEntry] = Bytes(2048, 5);
    for (const std::int32_t e : {kBankShared, kBankOther, kBankFixed, kClipFirst}) {
      fixture.entries[static_cast<std::uint32_t>(e)] = effect_file(static_cast<std::uint8_t>(e & 0x7F));
    }
    const auto sectors = static_cast<std::uint32_t>(test::BuildDiscSectors(fixture).size() / 2048);
    fixture.table_rows[kTruncated] = disc::ArchiveEntry{sectors - 1, 3};
    disc_ = test::OpenBuiltDisc(fixture);
    ASSERT_TRUE(disc_->archive_open);
    game_context()->loader.archive = &disc_->archive;
    install_file_image_source();
    bind_field_context(*game_context());
    field_state_block_create();
    bind_field_state_views(*field_state_block());
    psyq::snd_init(game_context()->sound);
    driver_started_ = true;
  }

  static psyq::SoundDriver& driver() { return game_context()->sound; }

  static void set_members(const std::vector<Member>& members) {
    const FieldContext& c = field_context();
    std::fill(c.member_status.bytes.begin(), c.member_status.bytes.end(), 0);
    std::fill(c.member_stats.bytes.begin(), c.member_stats.bytes.end(), 0);
    for (std::size_t j = 0; j < 4; ++j) {
      const Member m = j < members.size() ? members[j] : Member{};
      const BlockView status = c.member_status.sub(j * kMemberStatusSize, kMemberStatusSize);
      const BlockView stats = c.member_stats.sub(j * kMemberStatsSize, kMemberStatsSize);
      status.set_u16(0, static_cast<std::uint16_t>(m.character));
      status.set_u8(3, m.byte3);
      for (std::size_t k = 0; k < 4; ++k) stats.set_u8(204 + k, m.pairs[k]);
      psyq::snd_set_bank_flag(driver(), static_cast<int>(j), m.slot_valid ? 1 : 0);
    }
  }

  // Gives member bank slot j this many free bytes.
  static void set_space(int j, std::uint32_t space) {
    psyq::BankSlot& slot = driver().slots[static_cast<std::size_t>(j)];
    slot.ram_current = slot.ram_base + (kSlotBankSize - space);
  }

  static std::vector<std::int16_t> banks() {
    const VoiceBankLists& lists = voice_bank_lists();
    std::vector<std::int16_t> out;
    for (const std::int16_t b : lists.bank) {
      if (b == 0) break;
      out.push_back(b);
    }
    return out;
  }

  static std::vector<std::uint16_t> infos() {
    const VoiceBankLists& lists = voice_bank_lists();
    return std::vector<std::uint16_t>(lists.info.begin(),
                                      lists.info.begin() + static_cast<std::ptrdiff_t>(banks().size()));
  }

  test::FakeBootImage boot_;
  FieldProgramImage image_;
  std::unique_ptr<test::BuiltDisc> disc_;
  LoadQueue* queue_ = nullptr;
  bool driver_started_ = false;
};

TEST_F(VoiceBanksTest, CostFollowsTheEligibleFrontMembers) {
  install();
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::int32_t cost;
  };
  const Case cases[] = {
      {"nobody", {}, 226},
      {"three distinct pair values", {{1, 0, {1, 1, 2, 0}}}, 226 + 2 * 120},
      {"one fixed bank", {{1, 9, {1, 2, 3, 4}}}, 346},
      {"a valid slot is not charged", {{1, 0, {1, 0, 0, 0}, true}, {4, 0, {2, 3, 0, 0}}}, 226 + 2 * 120},
      {"a member away", {{-1, 0, {1, 0, 0, 0}}}, 226},
      {"two members", {{1, 0, {1, 0, 0, 0}}, {4, 9, {}}}, 346 + 346},
  };
  for (const Case& c : cases) {
    set_members(c.members);
    EXPECT_EQ(voice_banks_cost(), c.cost) << c.name;
  }
}

TEST_F(VoiceBanksTest, SharedBankIsListedOnceAndItsCopyMarkerSortsFirst) {
  install();
  // Member 0 (character 1) and member 1 (character 4) both map a pair value to bank 710.
  set_members({{1, 0, {1, 0, 0, 0}}, {4, 0, {0, 2, 3, 0}}});
  voice_banks_clear_lists();
  EXPECT_EQ(voice_bank_prepare(voice_banks_cost() - 1), -1);
  EXPECT_TRUE(banks().empty());
  EXPECT_EQ(voice_bank_prepare(1000), 1000 - 2 * 120);  // two banks read, the marker costs nothing
  EXPECT_EQ(banks(), (std::vector<std::int16_t>{kVoiceCopyMarker, kBankOther, kBankShared}));
  // The marker: member 1, pair byte 1, copying what member 0's pair byte 0 (info 0x00) loads.
  EXPECT_EQ(infos(), (std::vector<std::uint16_t>{0x0011, 0x0021, 0x0000}));
  EXPECT_EQ(voice_bank_lists().clip_mode, 0);

  // A member whose status byte 3 is 9 or more takes the one fixed bank of that value.
  set_members({{1, 9, {1, 2, 0, 0}}});
  voice_banks_clear_lists();
  EXPECT_EQ(voice_bank_prepare(500), 500 - 120);
  EXPECT_EQ(banks(), (std::vector<std::int16_t>{kBankFixed}));
}

TEST_F(VoiceBanksTest, FixedBankTablesOfCharacters6And12) {
  install();
  runtime::rng_seed(11);
  struct Case {
    std::int16_t character;
    int value;
    std::set<std::int16_t> banks;
  };
  const Case cases[] = {
      {6, 1, {132}},         {6, 3, {130, 131}}, {6, 8, {133, 134}},       {6, 10, {138}}, {6, 11, {0}},
      {6, 0, {0}},           {12, 1, {249}},     {12, 7, {253, 254, 255}}, {12, 8, {250}}, {12, 9, {0}},
      {1, 1, {kBankShared}}, {2, 1, {0}},  // character 1 reads the image's table; character 2 has none
  };
  const FieldContext& c = field_context();
  for (const Case& k : cases) {
    c.member_status.set_u16(0, static_cast<std::uint16_t>(k.character));
    std::set<std::int16_t> seen;
    for (int i = 0; i < 40; ++i) {
      seen.insert(member_voice_bank(c.member_status.sub(0, kMemberStatusSize), c.member_stats.sub(0, kMemberStatsSize),
                                    k.value));
    }
    EXPECT_EQ(seen, k.banks) << k.character << " " << k.value;
  }
}

TEST_F(VoiceBanksTest, ClipChoiceKeepsToTheSlotsRoom) {
  install();
  struct Case {
    const char* name;
    std::int16_t character;
    std::set<std::int16_t> clips;
  };
  const Case cases[] = {
      // 30,000, 20,000 and 5,000 with 32,000 bytes free: the first pass (sizes from 21,760 up) keeps only
      // 30,000, too few, so the retry from 0 keeps all three.
      {"too few large clips", 3, {800, 801, 802}},
      {"enough large clips", 5, {810, 811, 812}},  // 5,000 is never taken
      {"nothing fits", 7, {}},
  };
  for (const Case& c : cases) {
    set_members({{c.character, 0, {}}});
    set_space(0, 32000);
    std::set<std::int16_t> seen;
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
      runtime::rng_seed(seed);
      voice_banks_clear_lists();
      EXPECT_EQ(voice_clip_choose(1000), 1000 - 226) << c.name;
      EXPECT_EQ(voice_bank_lists().clip_mode, 1);
      for (const std::int16_t b : banks()) seen.insert(b);
    }
    EXPECT_EQ(seen, c.clips) << c.name;
  }
  // A budget below one member's clips chooses nothing.
  voice_banks_clear_lists();
  EXPECT_EQ(voice_clip_choose(225), -1);
  EXPECT_TRUE(banks().empty());
}

TEST_F(VoiceBanksTest, ClipRngFilePresetsTheGeneratorOnce) {
  install();
  set_members({{9, 0, {}}});
  test::TempDir dir;
  runtime::rng_seed(4242);
  const runtime::RngSnapshot preset = runtime::rng_save();
  std::string error;
  ASSERT_TRUE(runtime::rng_write_state_file(dir.path() / "exact.rng", preset, error)) << error;
  std::ifstream exact(dir.path() / "exact.rng", std::ios::binary);
  const Bytes words((std::istreambuf_iterator<char>(exact)), std::istreambuf_iterator<char>());
  ASSERT_EQ(words.size(), 57u * 4);
  auto write = [&dir](const char* name, const Bytes& bytes) {
    std::ofstream(dir.path() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return (dir.path() / name).string();
  };
  Bytes longer = words;
  longer.resize(words.size() + 12, 0x77);
  const Bytes shorter(words.begin(), words.end() - 4);

  // The generator's state after one clip choice, from a seed and with KV_FIELD_CLIP_RNG naming `file`.
  auto choose_from = [](std::uint32_t seed, const std::string& file) {
    voice_banks_reset_for_tests();
    if (file.empty()) {
      unsetenv("KV_FIELD_CLIP_RNG");
    } else {
      setenv("KV_FIELD_CLIP_RNG", file.c_str(), 1);
    }
    runtime::rng_seed(seed);
    voice_banks_clear_lists();
    voice_clip_choose(1000);
    return runtime::rng_save();
  };
  runtime::rng_restore(preset);
  voice_banks_reset_for_tests();
  voice_banks_clear_lists();
  voice_clip_choose(1000);
  const runtime::RngSnapshot from_preset = runtime::rng_save();
  const runtime::RngSnapshot from_seed = choose_from(9, "");

  struct Case {
    const char* name;
    std::string file;
    const runtime::RngSnapshot* expected;
  };
  const Case cases[] = {
      {"57 words", write("exact.rng", words), &from_preset},
      {"a longer file's first 57 words", write("longer.rng", longer), &from_preset},
      {"a short file is ignored", write("short.rng", shorter), &from_seed},
  };
  for (const Case& c : cases) {
    const runtime::RngSnapshot after = choose_from(9, c.file);
    EXPECT_EQ(after.words, c.expected->words) << c.name;
    EXPECT_EQ(after.index, c.expected->index) << c.name;
    // The file is read once per run: a second choice draws on from where the first left off.
    voice_banks_clear_lists();
    voice_clip_choose(1000);
    EXPECT_NE(runtime::rng_save().index, c.expected->index) << c.name;
  }
}

TEST_F(VoiceBanksTest, EnableFollowsTheMapRateTheOverrideAndTheStep) {
  install();
  struct Case {
    const char* name;
    std::uint8_t rate, forced;
    std::int32_t step;
    bool on;
    std::uint8_t enabled;
  };
  const Case cases[] = {
      {"no rate, no override", 0, 0, 1, true, 0},
      {"a rate", 10, 0, 1, true, 1},
      {"the override", 0, 1, 2, true, 1},
      {"done", 10, 0, 3, true, 0},
      {"off", 10, 0, 1, false, 0},
  };
  for (const Case& c : cases) {
    field_context().field_state.set_u8(fs::kEncounterRate, c.rate);
    field_context().voice_banks_forced = c.forced;
    voice_bank_state() = VoiceBankState{1, c.step, 0};
    voice_banks_enable(nullptr, c.on);
    EXPECT_EQ(voice_bank_state().enabled, c.enabled) << c.name;
    EXPECT_EQ(voice_bank_state().load_step, c.step) << c.name;
  }
}

TEST_F(VoiceBanksTest, BanksStreamOnIdlePumpsAndQueuedReadsGoFirst) {
  install();
  set_members({{1, 0, {1, 0, 0, 0}}});
  field_context().field_state.set_u8(fs::kEncounterRate, 10);
  queue_ = new LoadQueue();
  voice_banks_start_load();
  VoiceBankState& state = voice_bank_state();
  EXPECT_EQ(state.load_step, kVoiceBanksStarted);
  EXPECT_EQ(state.enabled, 1);
  EXPECT_EQ(state.budget, 226);  // the cost (226 + 120) less the bank listed
  EXPECT_EQ(banks(), (std::vector<std::int16_t>{kBankShared}));

  queue_->update();  // the bank is read
  VoiceBankLists& lists = voice_bank_lists();
  EXPECT_EQ(lists.transfer_pending, 1);
  EXPECT_FALSE(lists.read_buffer.empty());
  // A disc read queued now goes first: the transfer is abandoned, the bank stays listed.
  Bytes buffer(2048, 0);
  std::uint8_t done = 0;
  ASSERT_TRUE(queue_->push(kPlainEntry, buffer, &done, 0));
  EXPECT_EQ(done, kLoadDone);
  EXPECT_EQ(lists.transfer_pending, 0);
  EXPECT_TRUE(lists.read_buffer.empty());
  EXPECT_EQ(banks(), (std::vector<std::int16_t>{kBankShared}));
  queue_->update();  // read again on the next idle pump
  EXPECT_EQ(lists.transfer_pending, 1);

  for (int pump = 0; pump < 20 && state.load_step != kVoiceBanksLoaded; ++pump) queue_->update();
  EXPECT_EQ(state.load_step, kVoiceBanksLoaded);
  EXPECT_EQ(state.enabled, 0);
  EXPECT_EQ(state.budget, 0);  // the clips of the one member took what was left
  EXPECT_TRUE(voice_banks_loaded());
  EXPECT_TRUE(banks().empty());
  EXPECT_TRUE(lists.held_buffer.empty());
  EXPECT_EQ(psyq::snd_bank_flag(driver(), 0), 1);  // the clips are in: the member's slot is valid
  EXPECT_EQ(psyq::snd_bank_flag(driver(), 1), 0);
}

TEST_F(VoiceBanksTest, BankThatCannotBeReadIsSkipped) {
  image_.put_u16(kPairTableCharacter1 + 2 * 1, kTruncated);
  install();
  set_members({{1, 0, {1, 0, 0, 0}}});
  voice_banks_clear_lists();
  ASSERT_GE(voice_bank_prepare(1000), 0);
  ASSERT_EQ(banks(), (std::vector<std::int16_t>{kTruncated}));
  voice_bank_load_step();
  EXPECT_TRUE(warned("voice-bank-read"));
  EXPECT_TRUE(voice_bank_lists().read_buffer.empty());
  voice_bank_load_step();  // nothing is handed to the driver; the list moves on
  EXPECT_TRUE(banks().empty());
  EXPECT_EQ(psyq::snd_bank_flag(driver(), 0), 0);
}

TEST_F(VoiceBanksTest, SlotReleaseClearsOnlyFrontSlots) {
  install();
  for (int slot = 0; slot < 6; ++slot) psyq::snd_set_bank_flag(driver(), slot, 1);
  for (const int slot : {-1, 2, 4}) voice_slot_release(slot);
  EXPECT_EQ(psyq::snd_bank_flag(driver(), 2), 0);
  EXPECT_EQ(psyq::snd_bank_flag(driver(), 4), 1);
  EXPECT_EQ(psyq::snd_bank_flag(driver(), 0), 1);
}

}  // namespace
}  // namespace kv::game::field
