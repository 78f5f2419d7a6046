// Tests of KV_KEYS parsing, the headless event pump with scripted keys and the prompt, and the pad query.
#include "runtime/host/input_events.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/host/presenter.h"
#include "tests/runtime/host/runtime_parts_reset.h"

namespace kv::runtime {
namespace {

using kv::test::RuntimePartsTest;

// KV_KEYS belongs to the whole process, so a value left by one test or set by the calling shell
// would feed keys into another. It is removed on both sides of each test.
class InputEvents : public RuntimePartsTest {
 protected:
  void SetUp() override {
    RuntimePartsTest::SetUp();
    unsetenv("KV_KEYS");
  }
  void TearDown() override {
    unsetenv("KV_KEYS");
    RuntimePartsTest::TearDown();
  }
};

// The values are, in order, a navigation bit, a button mask, a close flag and a wait flag. Enter
// carries both a navigation bit and a button.
const ScriptedKey kEscape{1, 0, false, false};
const ScriptedKey kEnter{2, 0x0800, false, false};
const ScriptedKey kRight{4, 0x2000, false, false};
const ScriptedKey kClose{0, 0, true, false};
const ScriptedKey kWait{0, 0, false, true};

// An unknown key is reported and dropped while the rest of its entry is kept, and an entry left
// with no keys disappears. An entry with no colon or no valid number ends the parse silently: in
// "1:close;x:escape;3:close" only the first entry survives.
TEST_F(InputEvents, ParsesEntriesUntilOneIsMalformed) {
  const struct {
    const char* text;
    ScriptedKeySchedule want;
    const char* stderr_text;
  } cases[] = {
      {"300:escape,right,enter", {{300, {kEscape, kRight, kEnter}}}, ""},
      {"300:escape,enter;900:close", {{300, {kEscape, kEnter}}, {900, {kClose}}}, ""},
      {"5:wait;5:close", {{5, {kWait, kClose}}}, ""},
      {"7:,escape,,", {{7, {kEscape}}}, ""},
      {"100:Escape", {}, "KV_KEYS: unknown key 'Escape'\n"},
      {"1:bogus,close", {{1, {kClose}}}, "KV_KEYS: unknown key 'bogus'\n"},
      // A name from the environment never steers the terminal: its control characters are printed as blanks.
      {"2:\x1b[2J\rbogus", {}, "KV_KEYS: unknown key ' [2J bogus'\n"},
      {"1:close;x:escape;3:close", {{1, {kClose}}}, ""},
      {"12;3:close", {}, ""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(parse_scripted_keys(c.text), c.want) << c.text;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text) << c.text;
  }
}

// Runs vblanks through the pump the way the per-vblank step does; true when the run was asked to end.
bool pump_until(Runtime& rt, std::uint64_t last) {
  // The last vblank is included, and counting starts from whatever the runtime already holds.
  for (; rt.vblank_count <= last; ++rt.vblank_count) {
    try {
      runtime_pump_events(rt);
    } catch (const QuitRequested&) {
      // Leaving here skips the increment, so vblank_count still names the vblank that ended the
      // run.
      return true;
    }
  }
  return false;
}

// A whole prompt is played within one pump call, so "10:escape,right,enter" quits at vblank 10
// itself. Without right, enter picks the first choice and play goes on, which is why the row with
// "20:close" ends only at 20.
TEST_F(InputEvents, HeadlessScriptedKeysDriveThePrompt) {
  const struct {
    const char* keys;
    bool quits;
    std::uint64_t at;
  } cases[] = {
      {"10:escape", false, 0},
      {"10:escape,right", false, 0},
      {"10:escape,right,enter", true, 10},
      {"10:escape,wait,right,cross", true, 10},
      {"10:escape,circle", false, 0},
      {"10:enter", false, 0},
      {"10:escape,enter;20:close", true, 20},
      {"10:escape,close", true, 10},
  };
  for (const auto& c : cases) {
    // SetUp runs once for the whole table, so each row resets the runtime itself; otherwise it
    // would start from the vblank count the previous row reached.
    kv::test::ResetRuntimeParts();
    setenv("KV_KEYS", c.keys, 1);
    Runtime& rt = runtime_instance();
    ::testing::internal::CaptureStderr();
    const bool quit = pump_until(rt, 30);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(quit, c.quits) << c.keys;
    if (quit) {
      EXPECT_EQ(rt.vblank_count, c.at) << c.keys;
    }
    // Keys that arrive with no prompt open, as in "10:enter", must be used up too.
    EXPECT_TRUE(pending_scripted_keys().empty()) << c.keys;
    if (std::string(c.keys).find("escape") != std::string::npos) {
      EXPECT_NE(log.find("[port] quit prompt: open at vblank 10\n"), std::string::npos) << log;
    }
  }
}

TEST_F(InputEvents, ThePromptPausesTheAudioAndSaysWhatItDecided) {
  setenv("KV_KEYS", "3:escape,right,enter", 1);
  // The lambda below captures nothing, so it can reach this list only because it is static. A
  // static also outlives the test, hence the clear.
  static std::vector<bool> pauses;
  pauses.clear();
  Runtime& rt = runtime_instance();
  rt.audio_pause = [](bool on) { pauses.push_back(on); };
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(pump_until(rt, 5));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[port] quit prompt: open at vblank 3\n[port] quit prompt: quit\n");
  // The audio is resumed once the prompt is decided, even when the decision is to quit.
  EXPECT_EQ(pauses, (std::vector<bool>{true, false}));
}

// Each script entry is a first vblank and a mask that holds until the next entry. Before the first
// entry the mask is 0, not the window's 0x0001.
TEST_F(InputEvents, ButtonScriptHoldsTheLatestMaskAndHidesTheWindow) {
  Runtime& rt = runtime_instance();
  Presenter presenter;
  presenter.key_buttons = 0x0001;
  runtime_presenter(rt) = &presenter;
  EXPECT_EQ(runtime_pad_buttons(rt), 0x0001);
  rt.scripted_pad = {{5, 0x0040}, {8, 0x0800}};
  const struct {
    std::uint64_t vblank;
    std::uint16_t mask;
  } cases[] = {{0, 0}, {4, 0}, {5, 0x0040}, {7, 0x0040}, {8, 0x0800}, {1000, 0x0800}};
  for (const auto& c : cases) {
    rt.vblank_count = c.vblank;
    EXPECT_EQ(runtime_pad_buttons(rt), c.mask) << c.vblank;
  }
  std::uint8_t analog[4];
  EXPECT_FALSE(runtime_pad_analog(rt, analog));
  // The presenter is a local, so the runtime must let go of its address before the test returns.
  runtime_presenter(rt) = nullptr;
  rt.scripted_pad.clear();
  EXPECT_EQ(runtime_pad_buttons(rt), 0);
  EXPECT_FALSE(runtime_pad_analog(rt, analog));
}

// A pad source gives the buttons ahead of the script and the window, and no analog sticks.
TEST_F(InputEvents, PadSourceGoesBeforeTheScriptAndTheWindow) {
  Runtime& rt = runtime_instance();
  Presenter presenter;
  presenter.key_buttons = 0x0001;
  runtime_presenter(rt) = &presenter;
  rt.scripted_pad = {{0, 0x0040}};
  rt.pad_source = [] { return std::uint16_t{0x1020}; };
  EXPECT_EQ(runtime_pad_buttons(rt), 0x1020);
  std::uint8_t analog[4];
  EXPECT_FALSE(runtime_pad_analog(rt, analog));
  // Emptying the source hands the query back to the script, whose entry has been in force since
  // vblank 0.
  rt.pad_source = nullptr;
  EXPECT_EQ(runtime_pad_buttons(rt), 0x0040);
  runtime_presenter(rt) = nullptr;
}

}  // namespace
}  // namespace kv::runtime
