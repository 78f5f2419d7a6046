// The script VM as a player meets it: sleeping by the frame's ticks, and a choice in a real message window driven
// by the pad, with the cursor's moves, its wraps and the sound effects of each answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::field {
namespace {

using kv::test::ScriptArg;
using kv::test::ScriptBuilder;
using kv::test::ScriptGlobal;
using kv::test::ScriptType;

constexpr std::uint32_t kVmPlayVar = 0x200;
constexpr std::uint32_t kVmPlayMarker = 0x300;
constexpr std::int32_t kVmPlayDone = 77;

std::int32_t vm_play_marker() { return kv::test::FieldHarness::globals().s32(kVmPlayMarker); }

// ---- Sleeping -------------------------------------------------------------------------------------------------

// Sleeping counts down by the frame's ticks: a sleep of 3 at one tick a frame lets the script on in the fourth
// frame (3, then 2, 1, 0 at the ends of frames 1-3); at two ticks a frame in the third (3 -> 1 -> 0).
TEST(ScriptVmPlay, SleepCountsTheFramesTicks) {
  for (const int ticks : {1, 2}) {
    SCOPED_TRACE(ticks);
    kv::test::FieldHarness h;
    field_context().frames_this_tick = ticks;
    ScriptBuilder s;
    s.sleep(3);
    s.store(ScriptType::kS32, ScriptGlobal(kVmPlayMarker), kVmPlayDone);
    s.ret();
    h.bind(s);
    const int frames_asleep = ticks == 1 ? 3 : 2;
    h.run_frames(frames_asleep);
    EXPECT_NE(vm_play_marker(), kVmPlayDone);
    h.run_frames(1);
    EXPECT_EQ(vm_play_marker(), kVmPlayDone);
  }
}

// ---- Choices --------------------------------------------------------------------------------------------------

class ScriptVmChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::test::FieldHarnessOptions options;
    options.subsystems = true;
    h_ = std::make_unique<kv::test::FieldHarness>(options);
  }
  // A window of three lines with a choice of three options (cursor at `cursor`, cancel allowed or not); frames run
  // until the window has shown its text and the choice waits for the pad.
  void open_choice(int cursor, int cancel) {
    ScriptBuilder s;
    const int text = s.message("Yes\nNo\nMaybe");
    s.ext(0x66, {0, ScriptArg::wide(static_cast<std::uint32_t>(text))});
    s.ext(0xDF, {3, 0, cursor, cancel});
    s.op(0x0E).op(0x01, kv::test::VarOperand(ScriptGlobal(kVmPlayVar)));  // keep the answer
    s.store(ScriptType::kS32, ScriptGlobal(kVmPlayMarker), kVmPlayDone);
    s.ret();
    h_->bind(s);
    h_->run_frames(120);
    ASSERT_EQ(h_->vm().wait_state, kWaitChoice);
    h_->clear_services();
  }
  // One frame with the buttons newly pressed (and repeating), or only repeating.
  void press(std::uint16_t latched, std::uint16_t repeat) {
    field_context().pad_latched[0] = latched;
    field_context().pad_repeat[0] = repeat;
    h_->run_frames(1);
    field_context().pad_latched[0] = 0;
    field_context().pad_repeat[0] = 0;
  }
  std::vector<std::string> sounds() const {
    std::vector<std::string> out;
    for (const auto& call : h_->services()) {
      if (call.name == "sound_play_sfx") out.push_back(call.text);
    }
    return out;
  }
  std::uint16_t button(std::size_t word) const { return h_->header().u16(word); }

  std::unique_ptr<kv::test::FieldHarness> h_;
};

constexpr std::uint16_t kVmPlayUp = 0x1000;
constexpr std::uint16_t kVmPlayDown = 0x4000;

// Down moves to the next option and, newly pressed at the last, wraps to the first; up wraps the other way only
// when newly pressed (a held, repeating up stays at the first option, silently). Each move plays effect 1;
// confirm plays effect 2 and leaves the cursor in the accumulator.
TEST_F(ScriptVmChoice, CursorMovesWrapsAndConfirms) {
  open_choice(0, 1);
  press(kVmPlayDown, kVmPlayDown);
  EXPECT_EQ(h_->vm().choice_cursor, 1);
  press(0, kVmPlayDown);
  EXPECT_EQ(h_->vm().choice_cursor, 2);
  press(0, kVmPlayDown);  // held at the last: no wrap
  EXPECT_EQ(h_->vm().choice_cursor, 2);
  press(kVmPlayDown, kVmPlayDown);
  EXPECT_EQ(h_->vm().choice_cursor, 0);
  press(0, kVmPlayUp);  // held at the first: no wrap
  EXPECT_EQ(h_->vm().choice_cursor, 0);
  press(kVmPlayUp, kVmPlayUp);
  EXPECT_EQ(h_->vm().choice_cursor, 2);
  press(button(header::kButtonConfirm), 0);
  EXPECT_EQ(h_->vm().wait_state, kWaitNone);
  const std::string move = "id=1 pan=0 volume=0x7f40";
  EXPECT_EQ(sounds(), (std::vector<std::string>{move, move, move, move, "id=2 pan=0 volume=0x7f40"}));
  h_->run_frames(1);
  EXPECT_EQ(h_->globals().s32(kVmPlayVar), 2);
  EXPECT_EQ(vm_play_marker(), kVmPlayDone);
}

// Cancel ends the choice with -1 (effect 6) when it is allowed; otherwise it plays effect 7 and the choice waits.
TEST_F(ScriptVmChoice, CancelEndsWithMinusOneOnlyWhenAllowed) {
  for (const int allowed : {1, 0}) {
    SCOPED_TRACE(allowed);
    h_.reset();
    SetUp();
    open_choice(1, allowed);
    press(button(header::kButtonCancel), 0);
    if (allowed == 1) {
      EXPECT_EQ(h_->vm().wait_state, kWaitNone);
      EXPECT_EQ(h_->vm().accumulator(), -1);
      EXPECT_EQ(sounds(), (std::vector<std::string>{"id=6 pan=0 volume=0x7f40"}));
    } else {
      EXPECT_EQ(h_->vm().wait_state, kWaitChoice);
      EXPECT_EQ(h_->vm().choice_cursor, 1);
      EXPECT_EQ(sounds(), (std::vector<std::string>{"id=7 pan=0 volume=0x7f40"}));
    }
    h_.reset();
  }
}

}  // namespace
}  // namespace kv::game::field
