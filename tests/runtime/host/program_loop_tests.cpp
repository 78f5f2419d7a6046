// Tests of the program dispatcher, the not-ported idle, the battle stub and the two resets of the game context.
#include "runtime/host/program_loop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "psyq/gpu_library.h"
#include "runtime/host/controller.h"
#include "runtime/host/rng.h"
#include "tests/runtime/host/runtime_parts_reset.h"

namespace kv::game {
namespace {

using kv::test::RuntimePartsTest;

// Drives run_program and the two game-context resets with small substitute program entries, and
// reads back what happened from one shared log of strings. The fixture resets the runtime parts,
// empties the log and installs hooks that log program kinds and battle results; a test then adds
// just the entries it needs. Programs leave by throwing ProgramSwitch or QuitRequested, so most
// runs are caught or expected to throw. Comparing the whole log checks the order of events as well
// as their presence.
std::vector<std::string> g_calls;

// The destructor writes to the log, which makes the moment the handoff store frees the block
// visible to a test. The battle stub reports encounter[0] as the encounter number.
struct EncounterBlock {
  std::int32_t encounter[48] = {};
  std::vector<std::uint8_t> buffers[13];
  ~EncounterBlock() { g_calls.push_back("handoff freed"); }
};

class ProgramLoop : public RuntimePartsTest {
 protected:
  void SetUp() override {
    // The base reset also puts the program entries back to their start, so the hooks below have to
    // be installed after it.
    RuntimePartsTest::SetUp();
    g_calls.clear();
    unsetenv("KV_BATTLE_STUB");
    ProgramEntries& e = program_entries();
    e.program_switched = [](int kind) { g_calls.push_back("kind " + std::to_string(kind)); };
    e.battle_ended = [](int encounter, int outcome) {
      g_calls.push_back("ended " + std::to_string(encounter) + " " + std::to_string(outcome));
    };
  }
  void TearDown() override {
    unsetenv("KV_BATTLE_STUB");
    RuntimePartsTest::TearDown();
  }
};

TEST_F(ProgramLoop, CreditsThatReturnGoOnToTheTitle) {
  program_entries().credits = [](GameContext*) { g_calls.push_back("credits"); };
  program_entries().title = [](GameContext* context) {
    EXPECT_EQ(context, game_context());
    g_calls.push_back("title");
  };
  run_program(kProgramCredits);
  // The kind passed to the hook is not the program number: the title is program 1 but reports kind
  // 0. The title entry returns here instead of throwing, and run_program then returns too.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"kind 3", "credits", "kind 0", "title"}));
}

TEST_F(ProgramLoop, EachNumberEntersItsProgram) {
  // Each entry asks for the other program, so the number caught below proves which of the two ran.
  // The switch arrives here as an exception; run_program does not enter the next program itself.
  program_entries().field = [](GameContext* c) { throw_program_switch(c, kProgramBattle); };
  program_entries().battle = [](GameContext* c) { throw_program_switch(c, kProgramField); };
  try {
    run_program(kProgramField);
    FAIL() << "the field returned";
  } catch (const ProgramSwitch& s) {
    EXPECT_EQ(s.next_program, kProgramBattle);
  }
  try {
    run_program(kProgramBattle);
    FAIL() << "the battle returned";
  } catch (const ProgramSwitch& s) {
    EXPECT_EQ(s.next_program, kProgramField);
  }
  EXPECT_EQ(g_calls, (std::vector<std::string>{"kind 1", "kind 2"}));
}

TEST_F(ProgramLoop, AnUnknownProgramIdlesUntilTheFrameLimit) {
  // The limit is what ends the idle: the vblank that reaches 100 throws QuitRequested, and it is
  // already counted when the exception arrives.
  runtime::runtime_instance().frame_limit = 100;
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(run_program(42), runtime::QuitRequested);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[port] program #42 is not ported yet\n");
  EXPECT_EQ(runtime::runtime_instance().vblank_count, 100u);
  // A number the dispatcher does not know reports kind 1, the same as the field.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"kind 1"}));
}

TEST_F(ProgramLoop, ProgramsNotPortedYetIdleTheSameWay) {
  runtime::runtime_instance().frame_limit = 3;
  ::testing::internal::CaptureStderr();
  // No title entry is assigned in this test, so a known program number takes the same idle path as
  // an unknown one.
  EXPECT_THROW(run_program(kProgramTitle), runtime::QuitRequested);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[port] program #1 is not ported yet\n");
}

TEST_F(ProgramLoop, BattleStubWithoutAHandoffStillReturnsToTheField) {
  // Even the value "0" selects the stub: the run waits 60 vblanks and then switches to the field.
  setenv("KV_BATTLE_STUB", "0", 1);
  try {
    run_program(kProgramBattle);
    FAIL() << "the stub returned";
  } catch (const ProgramSwitch& s) {
    EXPECT_EQ(s.next_program, kProgramField);
  }
  EXPECT_EQ(runtime::runtime_instance().vblank_count, 60u);
  // With no battle handoff in the store the encounter is reported as -1, while the outcome is
  // still 0.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"kind 2", "ended -1 0"}));
}

TEST_F(ProgramLoop, BattleStubTakesTheEncounterFreesTheHandoffAndRecordsAVictory) {
  setenv("KV_BATTLE_STUB", "1", 1);
  // Word 1 starts at 0xFFFF so that the outcome 0 written by the stub can be told from a word
  // nobody touched.
  std::uint16_t header[8] = {0xFFFF, 0xFFFF};
  program_entries().set_last_battle_outcome = [](void* h, std::uint16_t outcome) {
    static_cast<std::uint16_t*>(h)[1] = outcome;
  };
  // Ownership passes to the store through put_owned, so the test must not delete the block. The
  // header goes in through plain put and stays on this stack frame.
  auto* block = new EncounterBlock;
  block->encounter[0] = 417;
  HandoffStore& store = game_context()->handoffs;
  ASSERT_TRUE(store.put(header, kHandoffGameHeader));
  ASSERT_TRUE(store.put_owned(block, kHandoffBattle));
  EXPECT_THROW(run_program(kProgramBattle), ProgramSwitch);
  EXPECT_EQ(store.find(kHandoffBattle), nullptr);
  EXPECT_EQ(header[1], 0);
  // The block is freed before the battle is reported, so its encounter number has to be read out
  // first; 417 still reaches the hook.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"kind 2", "handoff freed", "ended 417 0"}));
}

TEST_F(ProgramLoop, NewGameContextResetsEverythingAndSeedsTheGenerator) {
  runtime::Runtime& rt = runtime::runtime_instance();
  // The display, a handoff and the port mask are all moved off their start values first, otherwise
  // the checks after the reset would pass without it doing anything.
  psyq::set_display_enabled(1);
  int block = 0;
  ASSERT_TRUE(game_context()->handoffs.put(&block, 3));
  pad_set_ports(1);
  disc::Archive* archive = reinterpret_cast<disc::Archive*>(&block);  // only stored, never read here
  EXPECT_EQ(new_game_context(false, archive), kProgramTitle);
  EXPECT_EQ(game_context()->loader.archive, archive);
  EXPECT_EQ(game_context()->handoffs.find(3), nullptr);
  EXPECT_FALSE(psyq::display_enabled());
  EXPECT_EQ(rt.vblank_callback, &vsync_pad_callback);
  EXPECT_EQ(pad_state().port_mask, 0);
  // This draw must come before the explicit seeding below. Equal first draws show that the new
  // context seeded the generator with that same value.
  const std::uint32_t first = runtime::rng_next();
  runtime::rng_seed(0x4E421714u);
  EXPECT_EQ(runtime::rng_next(), first);
}

TEST_F(ProgramLoop, BackToTitleKeepsTheGeneratorAndArchiveAndFreesTheBlocks) {
  int archive_stand_in = 0;
  disc::Archive* archive = reinterpret_cast<disc::Archive*>(&archive_stand_in);
  new_game_context(false, archive);
  // One draw moves the index from 55, its value after seeding, to 1, so a second seeding by
  // back_to_title would show up in the snapshot.
  runtime::rng_next();
  const runtime::RngSnapshot before = runtime::rng_save();
  auto* block = new EncounterBlock;
  ASSERT_TRUE(game_context()->handoffs.put_owned(block, kHandoffBattle));
  game_context()->loader.current = 12;
  try {
    back_to_title(game_context());
  } catch (const ProgramSwitch& s) {
    EXPECT_EQ(s.next_program, kProgramTitle);
  }
  const runtime::RngSnapshot after = runtime::rng_save();
  EXPECT_EQ(after.words, before.words);
  EXPECT_EQ(after.index, before.index);
  EXPECT_EQ(game_context()->loader.archive, archive);
  EXPECT_EQ(game_context()->loader.current, 12);
  // The log holds the freed block alone: the switch is caught in this test, so no program is
  // entered and no kind is logged.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"handoff freed"}));
  EXPECT_EQ(runtime::runtime_instance().vblank_callback, &vsync_pad_callback);
}

TEST_F(ProgramLoop, TheVblankCallbackFeedsTheScriptedButtons) {
  runtime::Runtime& rt = runtime::runtime_instance();
  new_game_context(false, nullptr);
  // The ports are set after new_game_context because that call puts the port mask back to 0.
  pad_set_ports(1);
  rt.scripted_pad = {{0, 0x0040}, {2, 0}};
  for (int i = 0; i < 3; ++i) psyq::wait_vblank(0);
  // Cross held for vblanks 0 and 1, released at 2.
  EXPECT_EQ(pad_held_latched(0), 0x0040);
  // The latched values keep the press although the button was released at vblank 2; pad_current
  // shows the state after that release.
  EXPECT_EQ(pad_pressed_latched(0), 0x0040);
  EXPECT_EQ(pad_current(0), 0);
  EXPECT_EQ(pad_analog_present(0), 0);
}

}  // namespace
}  // namespace kv::game
