// Tests of the party voice banks while a camp menu is open, over a menu runtime whose background loader carries
// the camp menu's callback table and a sound driver that takes the banks: the wait of 60 idle frames, the steps
// from the front members' banks to the field clips, what the menu resumes from and hands back to the field,
// reads that pause the loading, the member reload, and the developer trace and sound-memory dump.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/voice_banks.h"
#include "game/menu/camp/camp_menu.h"
#include "game/menu/camp/camp_voice.h"
#include "game/menu/framework/window_list.h"
#include "game/menu/saves/save_page.h"
#include "psyq/sound_driver.h"
#include "psyq/spu.h"
#include "psyq/spu_boot_data.h"
#include "psyq/spu_library.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/menu_test_fixtures.h"
#include "tests/support/sound_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::menu::camp_voice_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The field program's voice tables that the fixture fills (the single bank of a member whose status byte 3 is 9
// or more, character 1's clip sizes and first clip entry).
constexpr std::uint32_t kFixedBankTable = 0x8007BF0E;
constexpr std::uint32_t kClipSizesCharacter1 = 0x8007B444;
constexpr std::uint32_t kFirstClipTable = 0x8007B692;

// Disc entries: the member's bank, character 1's first field clip set, and a plain entry the menu reads.
constexpr std::int32_t kBank = 715;
constexpr std::int32_t kClip = 720;
constexpr std::int32_t kMenuRead = 500;

constexpr int kIdleDelay = 60;
constexpr std::size_t kScriptGlobalVoiceBanks = 37;

// An effect file of one short effect: what a member bank or a clip set holds for the driver.
Bytes effect_file(std::uint8_t note) {
  test::EffectRecipe effect;
  effect.header_word = 0x05000000;
  effect.sequence = {note, 10, 5, 100, 0x80};
  return test::BuildEffectFile({1}, {effect}, {}, {});
}

std::map<std::uint32_t, Bytes> voice_disc() {
  test::FieldProgramImage program;
  program.put_u16(kFixedBankTable + 2 * 9, kBank);
  program.put_u16(kClipSizesCharacter1, 3000);
  program.put_u16(kFirstClipTable + 2 * 1, kClip);
  std::map<std::uint32_t, Bytes> entries;
  entries[3100] = program.entry();
  entries[kBank] = effect_file(0x30);
  entries[kClip] = effect_file(0x31);
  entries[kMenuRead] = Bytes(2048, 5);
  return entries;
}

std::vector<std::int16_t> listed_banks() {
  std::vector<std::int16_t> out;
  for (const std::int16_t b : field::voice_bank_lists().bank) {
    if (b == 0) break;
    out.push_back(b);
  }
  return out;
}

class CampVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KV_MENU_VOICE_TRACE");
    unsetenv("KV_MENU_SOUND_DUMP");
    camp_menu_state_reset();
    menu_voice_reset_for_tests();
    field::voice_banks_reset_for_tests();
    test::MenuHarnessOptions options;
    options.start_runtime = false;
    options.disc = voice_disc();
    h_ = std::make_unique<test::MenuHarness>(options);
    psyq::spu_reset();
    psyq::spu_library_reset();
    boot_.fill_sound_tables();
    psyq::set_boot_data_resolver(boot_.resolver());
    psyq::snd_init(driver());

    // One front member, character 1, whose status byte 3 of 9 gives one fixed bank; the map's voice banks on.
    test::ClearParty();
    test::PutMember(test::PartyRecordBuilder().id(1).status_byte(3, 9), 0);
    test::FieldHarness::globals().set_u8(kScriptGlobalVoiceBanks, 1);
    set_camp_menu_save_word(kCampVoiceBanksOn);
    set_bgload_callbacks(menu_voice_callbacks());
  }
  void TearDown() override {
    h_->stop_runtime();
    set_bgload_callbacks(nullptr);
    psyq::snd_shutdown(driver());
    psyq::set_boot_data_resolver(nullptr);
    psyq::spu_library_reset();
    psyq::spu_reset();
    h_.reset();
    unsetenv("KV_MENU_VOICE_TRACE");
    unsetenv("KV_MENU_SOUND_DUMP");
    field::voice_banks_reset_for_tests();
    menu_voice_reset_for_tests();
    camp_menu_state_reset();
  }

  static psyq::SoundDriver& driver() { return game_context()->sound; }
  static field::VoiceBankState& field_voice() { return field::voice_bank_state(); }
  static std::int16_t step() { return menu_voice_state().step; }

  // Runs menu frames until the menu's step is `want`; the frames it took, or -1 after `limit`.
  int frames_until_step(std::int16_t want, int limit) {
    for (int n = 1; n <= limit; ++n) {
      h_->run_frames(1);
      if (step() == want) return n;
    }
    return -1;
  }

  test::FakeBootImage boot_;
  std::unique_ptr<test::MenuHarness> h_;
};

// ---- The main path ----

TEST_F(CampVoiceTest, AfterSixtyIdleFramesTheBanksThenTheClipsAreLoadedAndTheStepGoesBackToTheField) {
  const test::LogCapture log;  // KV_MENU_VOICE_TRACE unset: no trace line
  h_->start_runtime();
  EXPECT_EQ(step(), kMenuVoiceNothing);

  // The loader has been idle since the runtime started: the first step runs on the 61st frame.
  h_->run_frames(kIdleDelay);
  EXPECT_EQ(step(), kMenuVoiceNothing);
  EXPECT_TRUE(listed_banks().empty());
  h_->run_frames(1);
  EXPECT_EQ(step(), kMenuVoiceBanks);
  EXPECT_EQ(listed_banks(), (std::vector<std::int16_t>{kBank}));
  // Cost of one fixed bank 346, of which the bank itself takes 120.
  EXPECT_EQ(menu_voice_state().budget, 346 - 120);

  // One idle step a frame: the bank is read and handed over, then the clips are chosen.
  EXPECT_GT(frames_until_step(kMenuVoiceClips, 20), 1);
  EXPECT_EQ(listed_banks(), (std::vector<std::int16_t>{kClip}));
  EXPECT_EQ(field::voice_bank_lists().transfer_pending, 0);  // one step a frame: the clips are read from the next
  // The one chosen member costs 226 of the 226 left.
  EXPECT_EQ(menu_voice_state().budget, 0);
  EXPECT_GT(frames_until_step(kMenuVoiceDone, 20), 1);
  EXPECT_TRUE(listed_banks().empty());
  EXPECT_EQ(psyq::snd_bank_flag(driver(), 0), 1);  // the clips are in: the member's bank slot is valid

  // Nothing more happens, and the menu's end hands the step and the budget to the field.
  h_->run_frames(100);
  EXPECT_EQ(step(), kMenuVoiceDone);
  field_voice().load_step = 0;
  field_voice().budget = 99;
  h_->stop_runtime();
  EXPECT_EQ(field_voice().load_step, kMenuVoiceDone);
  EXPECT_EQ(field_voice().budget, 0);
  EXPECT_EQ(log.text().find("[menu voice]"), std::string::npos) << log.text();
}

TEST_F(CampVoiceTest, AMenuThatClosesDuringATransferDropsItAndTheFieldGoesOnFromTheBanks) {
  h_->start_runtime();
  h_->run_frames(kIdleDelay + 2);  // the bank's bytes are read and wait to be handed over
  ASSERT_EQ(field::voice_bank_lists().transfer_pending, 1);

  h_->stop_runtime();
  EXPECT_EQ(field::voice_bank_lists().transfer_pending, 0);
  EXPECT_TRUE(field::voice_bank_lists().read_buffer.empty());
  EXPECT_EQ(listed_banks(), (std::vector<std::int16_t>{kBank}));  // read again later
  EXPECT_EQ(field_voice().load_step, kMenuVoiceBanks);
  EXPECT_EQ(field_voice().budget, 346 - 120);
}

// ---- What a menu resumes from ----

TEST_F(CampVoiceTest, AMenuResumesTheStepTheFieldKeptAndItsBudgetOnlyAtStepOne) {
  struct Case {
    const char* name;
    bool voice_word;  // bit 1 of the save word
    std::int32_t field_step;
    std::int16_t start_step;  // after the runtime starts
    std::int16_t start_budget;
    std::int32_t end_budget;  // handed back to the field once done
  };
  // The field kept a budget of 500; the menu's own budget is -7 from the menu before.
  const Case cases[] = {
      // Step 1 goes on with the clips within the kept budget: one member at 226, 274 left.
      {"banks queued", true, 1, kMenuVoiceBanks, 500, 274},
      {"clips queued", true, 2, kMenuVoiceClips, -7, -7},
      {"done", true, 3, kMenuVoiceDone, -7, -7},
      {"voice banks off in menus", false, 1, kMenuVoiceDone, -7, -7},
  };
  for (const Case& c : cases) {
    menu_voice_reset_for_tests();
    field::voice_banks_reset_for_tests();
    menu_voice_state().budget = -7;
    set_camp_menu_save_word(c.voice_word ? kCampVoiceBanksOn : 0);
    field_voice().load_step = c.field_step;
    field_voice().budget = 500;

    h_->start_runtime();
    EXPECT_EQ(step(), c.start_step) << c.name;
    EXPECT_EQ(menu_voice_state().budget, c.start_budget) << c.name;
    h_->run_frames(kIdleDelay + 40);
    EXPECT_EQ(step(), kMenuVoiceDone) << c.name;
    h_->stop_runtime();
    EXPECT_EQ(field_voice().load_step, kMenuVoiceDone) << c.name;
    EXPECT_EQ(field_voice().budget, c.end_budget) << c.name;
  }
}

TEST_F(CampVoiceTest, WithTheMapsVoiceBanksOffNothingChangesAndNothingIsTraced) {
  setenv("KV_MENU_VOICE_TRACE", "1", 1);
  menu_voice_reset_for_tests();
  test::FieldHarness::globals().set_u8(kScriptGlobalVoiceBanks, 0);
  field_voice().load_step = 1;
  field_voice().budget = 77;
  test::LogCapture log;

  h_->start_runtime();
  h_->run_frames(200);
  EXPECT_EQ(step(), kMenuVoiceNothing);
  EXPECT_TRUE(listed_banks().empty());
  h_->stop_runtime();

  EXPECT_EQ(field_voice().load_step, 1);
  EXPECT_EQ(field_voice().budget, 77);
  EXPECT_EQ(psyq::snd_bank_flag(driver(), 0), 0);
  EXPECT_EQ(log.text().find("[menu voice]"), std::string::npos);
}

TEST_F(CampVoiceTest, AStepOfFourOrMoreIsNotHandedBackButTheBudgetIs) {
  set_camp_menu_save_word(0);  // the menu starts at step 3 and loads nothing
  struct Case {
    std::int16_t step;
    std::int32_t stored;
  };
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{4, 2}, Case{9, 2}}) {
    field_voice().load_step = 2;
    field_voice().budget = 10;
    h_->start_runtime();
    menu_voice_state().step = c.step;
    menu_voice_state().budget = 123;
    h_->stop_runtime();
    EXPECT_EQ(field_voice().load_step, c.stored) << c.step;
    EXPECT_EQ(field_voice().budget, 123) << c.step;
  }
}

// ---- Menu reads ----

TEST_F(CampVoiceTest, AMenuThatKeepsReadingNeverLoadsVoiceBanks) {
  h_->start_runtime();
  BgLoadClient client;
  for (int frame = 0; frame < 200; ++frame) {
    const int read = bgload_queue(&client, kMenuRead, 0, {}, 0, 0);
    h_->run_frames(1);
    ASSERT_TRUE(bgload_done(read));
    bgload_cancel(read);
  }
  EXPECT_EQ(step(), kMenuVoiceNothing);
  EXPECT_TRUE(listed_banks().empty());

  // Once the reads stop, the loading begins after another 60 idle frames.
  h_->run_frames(kIdleDelay);
  EXPECT_EQ(step(), kMenuVoiceNothing);
  h_->run_frames(1);
  EXPECT_EQ(step(), kMenuVoiceBanks);
}

TEST_F(CampVoiceTest, AReadDuringATransferStopsItAndTheSameBankIsReadAgainSixtyFramesLater) {
  h_->start_runtime();
  h_->run_frames(kIdleDelay + 1);
  ASSERT_EQ(listed_banks(), (std::vector<std::int16_t>{kBank}));
  h_->run_frames(1);  // the bank's bytes are read and wait to be handed over
  ASSERT_EQ(field::voice_bank_lists().transfer_pending, 1);
  ASSERT_FALSE(field::voice_bank_lists().read_buffer.empty());

  BgLoadClient client;
  const int read = bgload_queue(&client, kMenuRead, 0, {}, 0, 0);
  h_->run_frames(1);
  ASSERT_TRUE(bgload_done(read));
  bgload_cancel(read);
  EXPECT_EQ(field::voice_bank_lists().transfer_pending, 0);
  EXPECT_TRUE(field::voice_bank_lists().read_buffer.empty());
  EXPECT_EQ(listed_banks(), (std::vector<std::int16_t>{kBank}));
  EXPECT_EQ(step(), kMenuVoiceBanks);

  h_->run_frames(kIdleDelay);
  EXPECT_EQ(field::voice_bank_lists().transfer_pending, 0);
  h_->run_frames(1);
  EXPECT_EQ(field::voice_bank_lists().transfer_pending, 1);
  EXPECT_EQ(listed_banks(), (std::vector<std::int16_t>{kBank}));
  EXPECT_GT(frames_until_step(kMenuVoiceDone, 20), 0);
  EXPECT_EQ(psyq::snd_bank_flag(driver(), 0), 1);
}

// ---- A member change ----

TEST_F(CampVoiceTest, AMemberChangeReleasesItsSlotAndRestartsTheLoadingAfterSixtyFrames) {
  h_->start_runtime();
  ASSERT_GT(frames_until_step(kMenuVoiceDone, kIdleDelay + 40), 0);
  psyq::snd_set_bank_flag(driver(), 2, 1);
  h_->run_frames(5);

  menu_member_reload(2);
  EXPECT_EQ(psyq::snd_bank_flag(driver(), 2), 0);
  EXPECT_EQ(psyq::snd_bank_flag(driver(), 0), 1);  // only the changed member's slot
  EXPECT_EQ(step(), kMenuVoiceNothing);
  EXPECT_EQ(bgload_state().idle_delay, kIdleDelay);
  h_->run_frames(kIdleDelay);
  EXPECT_EQ(step(), kMenuVoiceNothing);
  h_->run_frames(1);
  EXPECT_EQ(step(), kMenuVoiceBanks);
}

TEST_F(CampVoiceTest, AMemberChangeDuringTheClipsDropsTheirTransferAndListsTheBanksAfresh) {
  h_->start_runtime();
  ASSERT_GT(frames_until_step(kMenuVoiceClips, kIdleDelay + 20), 0);
  h_->run_frames(1);  // the clip set's bytes are read
  ASSERT_EQ(listed_banks(), (std::vector<std::int16_t>{kClip}));
  ASSERT_EQ(field::voice_bank_lists().transfer_pending, 1);

  menu_member_reload(1);
  EXPECT_EQ(field::voice_bank_lists().transfer_pending, 0);
  EXPECT_TRUE(field::voice_bank_lists().read_buffer.empty());
  h_->run_frames(kIdleDelay + 1);
  // The lists start empty: only the member's bank again (its slot is still not valid), no clip left over.
  EXPECT_EQ(step(), kMenuVoiceBanks);
  EXPECT_EQ(listed_banks(), (std::vector<std::int16_t>{kBank}));
  EXPECT_EQ(menu_voice_state().budget, 346 - 120);
}

TEST_F(CampVoiceTest, TheCampMenuMakesTheReloadThePartyChangeHook) {
  install_camp_menu();
  EXPECT_EQ(party_change_hook(), &menu_member_reload);
  set_party_change_hook(nullptr);
}

// ---- Developer trace and dump ----

TEST_F(CampVoiceTest, TraceLinesFollowEachStepWithTheStateTheFieldsAndTheBankSlots) {
  setenv("KV_MENU_VOICE_TRACE", "1", 1);
  menu_voice_reset_for_tests();
  test::LogCapture log;
  const std::uint64_t vblank = runtime::runtime_instance().vblank_count;
  const std::uint32_t draws = runtime::rng_draw_count();

  h_->start_runtime();
  // A fresh driver: no slot valid, no bytes in use.
  EXPECT_EQ(log.text(), "[menu voice] vblank " + std::to_string(vblank) + " rng " + std::to_string(draws) +
                            " init state 0 budget 0 (field 0 0) banks 0:0 0:0 0:0 0:0\n");
  // The variable is read once: the trace goes on without it.
  unsetenv("KV_MENU_VOICE_TRACE");
  ASSERT_GT(frames_until_step(kMenuVoiceDone, kIdleDelay + 40), 0);
  menu_member_reload(1);
  h_->stop_runtime();

  std::vector<std::string> lines;
  std::istringstream in(log.text());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::regex shape(
      R"(\[menu voice\] vblank \d+ rng \d+ ([a-z ]+) state (\d) budget (-?\d+) \(field (\d) (-?\d+)\) banks( [01]:[0-9a-f]+){4})");
  const std::vector<std::string> want = {
      "init state 0 budget 0 (field 0 0)",
      "battle banks queued state 1 budget 226 (field 0 0)",
      "field clips queued state 2 budget 0 (field 0 0)",
      "done state 3 budget 0 (field 0 0)",
      "reload member state 0 budget 0 (field 0 0)",
      "shutdown state 0 budget 0 (field 0 0)",
  };
  ASSERT_EQ(lines.size(), want.size()) << log.text();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
    EXPECT_EQ(m[1].str() + " state " + m[2].str() + " budget " + m[3].str() + " (field " + m[4].str() + " " +
                  m[5].str() + ")",
              want[i]);
  }
  // By "done" the member's slot holds its bank and clips.
  EXPECT_NE(lines[3].find("banks 1:"), std::string::npos) << lines[3];
}

TEST_F(CampVoiceTest, SoundDumpWritesTheDriversBanksNamedByVblankAndEvent) {
  test::TempDir dir;
  const std::string prefix = (dir / "s").string();
  setenv("KV_MENU_SOUND_DUMP", prefix.c_str(), 1);
  const std::uint64_t vblank = runtime::runtime_instance().vblank_count;

  h_->start_runtime();

  const std::filesystem::path reference = dir / "reference.bin";
  ASSERT_TRUE(psyq::snd_dump_bank(driver(), reference.string()));
  const std::filesystem::path dumped = prefix + "_" + std::to_string(vblank) + "_i.bin";
  ASSERT_TRUE(std::filesystem::exists(dumped));
  EXPECT_EQ(test::read_file(dumped), test::read_file(reference));

  // Empty: nothing is written.
  setenv("KV_MENU_SOUND_DUMP", "", 1);
  h_->stop_runtime();
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace kv::game::menu::camp_voice_test
