// Tests of the party voice banks during camp menus: the callbacks act only while the map's voice banks are on,
// resume and store the loading step across menus, walk the loading steps after the idle delay, and a member
// change restarts the sequence.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "game/field/core/voice_banks.h"
#include "game/menu/camp/camp_menu.h"
#include "game/menu/camp/camp_voice.h"
#include "game/menu/framework/window_list.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::menu {
namespace {

namespace field = kv::game::field;

constexpr std::size_t kVoiceBanksOnByte = 37;

class CampVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camp_menu_state_reset();
    field::voice_banks_reset_for_tests();
  }
  void TearDown() override {
    camp_menu_state_reset();
    field::voice_banks_reset_for_tests();
  }
  kv::test::FieldHarness h;
};

// The loader calls its table's slots at fixed moments: a runtime's start (resume the step the field kept), its
// stop (store the step into the field's record), a read's start (stop the loading, nothing else) and an idle
// frame (count the delay down, then one step). Each slot, called through the table, does its own moment's work.
TEST_F(CampVoiceTest, TheTableHoldsTheFourCallbacksInSlotOrder) {
  const BgLoadCallbacks* table = menu_voice_callbacks();
  ASSERT_NE(table, nullptr);
  ASSERT_NE(table->reset, nullptr);
  ASSERT_NE(table->shutdown, nullptr);
  ASSERT_NE(table->started, nullptr);
  ASSERT_NE(table->idle, nullptr);
  h.globals().set_u8(kVoiceBanksOnByte, 1);
  set_camp_menu_save_word(kCampVoiceBanksOn);

  // Start: the field's step 1 and its bank value come back.
  field::voice_bank_state().load_step = 1;
  field::voice_bank_state().budget = 41;
  menu_voice_state() = MenuVoiceState{0, 0};
  table->reset();
  EXPECT_EQ(menu_voice_state().step, 1);
  EXPECT_EQ(menu_voice_state().budget, 41);

  // A read's start changes neither the step nor the field's record.
  menu_voice_state() = MenuVoiceState{2, 17};
  table->started(nullptr, 1, 0);
  EXPECT_EQ(menu_voice_state().step, 2);
  EXPECT_EQ(menu_voice_state().budget, 17);
  EXPECT_EQ(field::voice_bank_state().load_step, 1);

  // An idle frame with the delay still running counts it down and takes no step.
  std::int32_t delay = 3;
  table->idle(&delay);
  EXPECT_EQ(delay, 2);
  EXPECT_EQ(menu_voice_state().step, 2);

  // Stop: the menu's step and budget go to the field's record.
  table->shutdown();
  EXPECT_EQ(field::voice_bank_state().load_step, 2);
  EXPECT_EQ(field::voice_bank_state().budget, 17);
}

// With byte 37 clear nothing changes and nothing is traced.
TEST_F(CampVoiceTest, WithTheMapsVoiceBanksOffNoCallbackChangesAnything) {
  setenv("KV_MENU_VOICE_TRACE", "1", 1);
  h.globals().set_u8(kVoiceBanksOnByte, 0);
  set_camp_menu_save_word(kCampVoiceBanksOn);
  field::voice_bank_state().load_step = 2;
  field::voice_bank_state().budget = 77;
  menu_voice_state() = MenuVoiceState{1, 9};
  std::int32_t delay = 0;
  testing::internal::CaptureStderr();
  menu_voice_init();
  menu_voice_idle(&delay);
  menu_voice_shutdown();
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("KV_MENU_VOICE_TRACE");
  EXPECT_EQ(menu_voice_state().step, 1);
  EXPECT_EQ(menu_voice_state().budget, 9);
  EXPECT_EQ(field::voice_bank_state().load_step, 2);
  EXPECT_EQ(field::voice_bank_state().budget, 77);
  EXPECT_EQ(err.find("[menu voice]"), std::string::npos) << err;
}

// A menu resumes the field's step (and its budget at step 1) when the banks were on as it opened, else step 3.
TEST_F(CampVoiceTest, InitResumesTheFieldsStepOnlyWhenTheSaveWordSaysTheBanksWereOn) {
  struct Case {
    int save_word;
    std::int32_t field_step;
    std::int16_t step, budget;
  };
  for (const Case c : {Case{kCampVoiceBanksOn, 1, 1, 55}, Case{kCampVoiceBanksOn, 2, 2, -7},
                       Case{kCampSaveAllowed, 1, 3, -7}, Case{0, 0, 3, -7}}) {
    h.globals().set_u8(kVoiceBanksOnByte, 1);
    set_camp_menu_save_word(c.save_word);
    field::voice_bank_state().load_step = c.field_step;
    field::voice_bank_state().budget = 55;
    menu_voice_state() = MenuVoiceState{0, -7};
    menu_voice_init();
    EXPECT_EQ(menu_voice_state().step, c.step) << c.save_word << " " << c.field_step;
    EXPECT_EQ(menu_voice_state().budget, c.budget) << c.save_word << " " << c.field_step;
  }
}

// Shutdown stores the step and budget in the field's record; a step of 4 or more is not stored.
TEST_F(CampVoiceTest, ShutdownStoresStepsBelowFourAndTheBudget) {
  h.globals().set_u8(kVoiceBanksOnByte, 1);
  struct Case {
    std::int16_t step;
    std::int32_t stored;
  };
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{4, 2}, Case{9, 2}}) {
    field::voice_bank_state().load_step = 2;
    menu_voice_state() = MenuVoiceState{c.step, 123};
    menu_voice_shutdown();
    EXPECT_EQ(field::voice_bank_state().load_step, c.stored) << c.step;
    EXPECT_EQ(field::voice_bank_state().budget, 123) << c.step;
  }
}

// The idle callback counts the delay down first; then each call is one step: 0 queues the battle banks, 1
// switches to the field clips once nothing is pending, 2 ends at 3, 3 stays. Each step is traced.
TEST_F(CampVoiceTest, IdleStepsWalkTheSequenceAfterTheDelay) {
  setenv("KV_MENU_VOICE_TRACE", "1", 1);
  h.globals().set_u8(kVoiceBanksOnByte, 1);
  menu_voice_state() = MenuVoiceState{0, 0};
  std::int32_t delay = 2;
  testing::internal::CaptureStderr();
  menu_voice_idle(&delay);
  menu_voice_idle(&delay);
  EXPECT_EQ(delay, 0);
  EXPECT_EQ(menu_voice_state().step, 0);  // the delay ran, no step yet
  menu_voice_idle(&delay);
  EXPECT_EQ(menu_voice_state().step, 1);
  // The harness's party has no eligible member with banks: nothing is pending, so the next steps move on.
  while (field::voice_bank_pending()) menu_voice_idle(&delay);
  menu_voice_idle(&delay);
  EXPECT_EQ(menu_voice_state().step, 2);
  while (field::voice_bank_pending()) menu_voice_idle(&delay);
  menu_voice_idle(&delay);
  EXPECT_EQ(menu_voice_state().step, 3);
  menu_voice_idle(&delay);
  EXPECT_EQ(menu_voice_state().step, 3);
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("KV_MENU_VOICE_TRACE");
  const std::size_t a = err.find(" battle banks queued state 1 ");
  const std::size_t b = err.find(" field clips queued state 2 ");
  const std::size_t c = err.find(" done state 3 ");
  ASSERT_NE(a, std::string::npos) << err;
  ASSERT_NE(b, std::string::npos) << err;
  ASSERT_NE(c, std::string::npos) << err;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(err.find("[menu voice] vblank "), std::string::npos) << err;
}

// A member change restarts the sequence at step 0 and makes the loader wait its full idle delay again.
TEST_F(CampVoiceTest, MemberReloadRestartsAtStepZeroAfterTheIdleDelay) {
  menu_voice_state() = MenuVoiceState{3, 10};
  bgload_state().idle_delay = 5;
  menu_member_reload(1);
  EXPECT_EQ(menu_voice_state().step, 0);
  EXPECT_EQ(bgload_state().idle_delay, kBgLoadIdleDelay);
}

}  // namespace
}  // namespace kv::game::menu
