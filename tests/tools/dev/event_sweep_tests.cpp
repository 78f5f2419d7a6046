// In-process tests of the field event sweep: its list readers, presses and choice answers, diagnostic texts, entry
// collection and outcomes, playback and route steps, on a FieldHarness (or an ActorHarness for actors).
#include "tools/dev/event_sweep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/script/script_vm.h"
#include "game/field/text/msg_system.h"
#include "game/field/world/actor_system.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "runtime/host/runtime.h"
#include "tests/settings/scoped_env.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/dev/sweep_log_lines.h"

namespace {

using kv::settings::ScopedEnv;
using kv::test::has_message;
using kv::test::has_prefix;
using kv::test::sweep_messages;
using kv::tools::PlayStep;
using kv::tools::RouteStep;
using kv::tools::SweepMode;
using kv::tools::SweepState;
namespace field = kv::game::field;
namespace game = kv::game;

// Every harness variable removed for a test, so the calling shell's never leak in.
constexpr const char* kSweepVariables[] = {
    "KV_EVENT_SWEEP",      "KV_EVENT_SWEEP_FRAMES", "KV_EVENT_SWEEP_SKIP",  "KV_EVENT_SWEEP_DISC",
    "KV_SWEEP_PARTY_DROP", "KV_SWEEP_PARTY",        "KV_SWEEP_PARTY_ASIDE", "KV_SWEEP_CONFIG",
    "KV_SWEEP_FLAGS",      "KV_SWEEP_PLAY",         "KV_SWEEP_GOTO",        "KV_ROUTE",
    "KV_SWEEP_PRESS",      "KV_SWEEP_SHOW",         "KV_SWEEP_ACTORS",      "KV_EVENT_SWEEP_WATCH",
    "KV_ENDING_LOG",       "KV_SWEEP_PLAY_DUMP",    "KV_SWEEP_PLAY_STOP",   "KV_ROUTE_RNG",
    "KV_SWEEP_PLAY_SWEEP", "KV_ROUTE_GOTO",
};

kv::runtime::Runtime& rt() { return kv::runtime::runtime_instance(); }

class SweepTest : public ::testing::Test {
 protected:
  SweepTest() {
    for (const char* name : kSweepVariables) env_.set(name, std::nullopt);
    kv::tools::sweep_reset_for_tests();
  }
  ~SweepTest() override { kv::tools::sweep_reset_for_tests(); }
  ScopedEnv env_;
};

// ---- List readers and numbers ----

TEST(SweepParse, PlayItemsFollowTheScanAndAnswerRules) {
  struct Case {
    const char* text;
    std::vector<PlayStep> steps;
  };
  const std::vector<Case> cases = {
      {"12:T3:1/0/2", {{12, 'T', 3, 1, {1, 0, 2}}}},
      {"12:T3:1", {{12, 'T', 3, 1, {}}}},
      {"12:K40", {{12, 'K', 40, 0, {}}}},
      {"12:K40:2", {{12, 'K', 40, 2, {}}}},
      // Empty items are skipped; an item with two fields or fewer gives no step.
      {",,12:T,7:P1,", {{7, 'P', 1, 0, {}}}},
      {"12", {}},
      {"x:T1", {}},
      // After a number any other character is where the next one is tried; the first failure stops.
      {"5:S2:1/x/3", {{5, 'S', 2, 1, {1}}}},
      {"5:S2:2/3x4", {{5, 'S', 2, 2, {2, 3}}}},
  };
  for (const Case& c : cases) {
    const std::vector<PlayStep> got = kv::tools::parse_sweep_play(c.text);
    ASSERT_EQ(got.size(), c.steps.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].map, c.steps[i].map) << c.text;
      EXPECT_EQ(got[i].kind, c.steps[i].kind) << c.text;
      EXPECT_EQ(got[i].number, c.steps[i].number) << c.text;
      EXPECT_EQ(got[i].option, c.steps[i].option) << c.text;
      EXPECT_EQ(got[i].answers, c.steps[i].answers) << c.text;
    }
  }
}

TEST(SweepParse, RouteWordsAreSubstringTests) {
  struct Case {
    const char* text;
    std::vector<std::pair<int, std::uint16_t>> steps;
  };
  const std::vector<Case> cases = {
      {"3:up+right", {{3, 0x3000}}},
      {"3:upright", {{3, 0x3000}}},
      {"3:up+left,4:down", {{3, 0x9000}, {4, 0x4000}}},
      {"3:u", {{3, 0}}},
      {"3:", {}},
      {"3:UP", {}},
      {"left", {}},
  };
  for (const Case& c : cases) {
    const std::vector<RouteStep> got = kv::tools::parse_route(c.text);
    ASSERT_EQ(got.size(), c.steps.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].map, c.steps[i].first) << c.text;
      EXPECT_EQ(got[i].buttons, c.steps[i].second) << c.text;
    }
  }
}

TEST(SweepParse, NumbersReadAsTheCLibraryReadsThem) {
  EXPECT_EQ(kv::tools::sweep_atoi("0"), 0);
  EXPECT_EQ(kv::tools::sweep_atoi(""), 0);
  EXPECT_EQ(kv::tools::sweep_atoi("abc"), 0);
  EXPECT_EQ(kv::tools::sweep_atoi("  -12x"), -12);
  EXPECT_EQ(kv::tools::sweep_atoi("99999999999"), 2147483647);
  struct Case {
    const char* text;
    int base;
    long value;
    std::size_t used;
  };
  const std::vector<Case> cases = {
      {"0x1f", 0, 31, 4},  {"017", 0, 15, 3}, {"19", 0, 19, 2}, {"8BE:4", 16, 0x8BE, 3},
      {"0x10", 16, 16, 4}, {"-5", 10, -5, 2}, {"q", 10, 0, 0},  {"0x", 0, 0, 1},
  };
  for (const Case& c : cases) {
    std::size_t used = 99;
    EXPECT_EQ(kv::tools::sweep_strtol(c.text, c.base, used), c.value) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
  }
}

// ---- Log ----

TEST_F(SweepTest, LogLinesCarryMapAndVblankAndCutLongMessages) {
  kv::test::FieldHarness h;
  rt().vblank_count = 77;
  kv::test::LogCapture log;
  kv::tools::sweep_log("hello %d", 5);
  kv::tools::sweep_log("%s", std::string(600, 'x').c_str());
  EXPECT_EQ(log.text(), "[sweep] map -1 vblank 77 hello 5\n[sweep] map -1 vblank 77 " + std::string(511, 'x') + "\n");
}

// ---- Presses ----

TEST_F(SweepTest, EveryPressCallDropsLaterEntriesAndReleasesNextVblank) {
  kv::test::FieldHarness h;
  rt().vblank_count = 100;
  kv::tools::schedule_press(101, 0x40);
  EXPECT_EQ(rt().scripted_pad, (std::map<std::uint64_t, std::uint16_t>{{101, 0x40}, {103, 0}}));
  rt().vblank_count = 102;
  kv::tools::sweep_press_choice(kv::tools::kPressRelease);
  // The release at 103 of the earlier press is gone; the pad is released from 103 on.
  EXPECT_EQ(rt().scripted_pad, (std::map<std::uint64_t, std::uint16_t>{{101, 0x40}, {103, 0}}));
  rt().scripted_pad[500] = 0x1000;
  kv::tools::sweep_press_choice(kv::tools::kPressRelease);
  EXPECT_EQ(rt().scripted_pad.count(500), 0u);
}

TEST_F(SweepTest, MenuModeSendsCancelEveryEightVblanks) {
  kv::test::FieldHarness h;
  h.header().set_u16(2, 0x80);  // the game's cancel
  rt().vblank_count = 13;
  kv::tools::sweep_press_choice(kv::tools::kPressMenu);
  const auto& pad = rt().scripted_pad;
  EXPECT_EQ(pad.at(16), 0x80);
  EXPECT_EQ(pad.at(18), 0);
  EXPECT_EQ(pad.at(24), 0x80);
  EXPECT_EQ(pad.at(608), 0x80);
  EXPECT_EQ(pad.count(616), 0u);
  EXPECT_EQ(pad.at(14), 0);
}

TEST_F(SweepTest, ButtonMasksComeFromTheHeaderWithDefaults) {
  kv::test::FieldHarness h;
  h.header().set_u16(0, 0);
  h.header().set_u16(2, 0);
  EXPECT_EQ(kv::tools::game_button_mask(0), 0x40);
  EXPECT_EQ(kv::tools::game_button_mask(1), 0x20);
  h.header().set_u16(0, 0x10);
  EXPECT_EQ(kv::tools::game_button_mask(0), 0x10);
}

// With the default press mode every third choice of an entry is cancelled, the others confirmed.
TEST_F(SweepTest, DefaultAnswersConfirmTwiceThenCancel) {
  kv::test::FieldHarness h;
  h.header().set_u16(0, 0x40);
  h.header().set_u16(2, 0x20);
  h.vm().wait_state = field::kWaitChoice;
  std::vector<std::uint16_t> pressed;
  for (int i = 0; i < 6; ++i) {
    rt().vblank_count = 100 + 6 * static_cast<std::uint64_t>(i);
    kv::tools::sweep_press_choice(kv::tools::kPressAnswer);
    pressed.push_back(rt().scripted_pad.at(rt().vblank_count + 1));
    // A call 5 vblanks later presses nothing (no earlier than 6 after the last press).
    rt().vblank_count += 5;
    kv::tools::sweep_press_choice(kv::tools::kPressAnswer);
    EXPECT_EQ(rt().scripted_pad.at(rt().vblank_count + 1), 0);
    rt().vblank_count -= 5;
  }
  EXPECT_EQ(pressed, (std::vector<std::uint16_t>{0x40, 0x40, 0x20, 0x40, 0x40, 0x20}));
}

// Outside a choice: confirm while a window waits; otherwise only every 64 vblanks while nobody has control.
TEST_F(SweepTest, DefaultAnswersOutsideChoicesConfirmIdleControlEvery64) {
  kv::test::FieldHarness h;
  h.header().set_u16(0, 0x40);
  kv::tools::sweep_set_control_slot(-1);
  rt().vblank_count = 128;
  kv::tools::sweep_press_choice(kv::tools::kPressAnswer);
  EXPECT_EQ(rt().scripted_pad.at(129), 0x40);
  rt().vblank_count = 150;
  kv::tools::sweep_press_choice(kv::tools::kPressAnswer);
  EXPECT_EQ(rt().scripted_pad.at(151), 0);
  kv::tools::sweep_set_control_slot(0);
  rt().vblank_count = 192;
  kv::tools::sweep_press_choice(kv::tools::kPressAnswer);
  EXPECT_EQ(rt().scripted_pad.at(193), 0);
}

// A playback option of 2: down while fewer than 2 downs were pressed (held 4 vblanks, 10 apart, 20 after the
// choice was seen), then confirm.
TEST_F(SweepTest, PlaybackOptionPressesDownThenConfirm) {
  kv::test::FieldHarness h;
  h.header().set_u16(0, 0x40);
  SweepState& s = kv::tools::sweep_state();
  s.mode = SweepMode::kPlay;
  s.play_steps = kv::tools::parse_sweep_play("1:T0:2");
  s.play_index = 1;
  field::ScriptCtx& vm = h.vm();
  vm.wait_state = field::kWaitChoice;
  vm.wait_arg = 0;  // no window object: counts as showing
  vm.choice_input_lock = 0;
  kv::test::LogCapture log;
  std::vector<std::pair<std::uint64_t, std::uint16_t>> presses;
  for (std::uint64_t v = 1000; v < 1060; ++v) {
    rt().vblank_count = v;
    const auto before = s.last_press;
    kv::tools::sweep_press_choice(kv::tools::kPressAnswer);
    if (s.last_press != before) {
      presses.emplace_back(v, rt().scripted_pad.at(v + 1));
      if (rt().scripted_pad.at(v + 1) == 0x4000) vm.choice_cursor = static_cast<std::int16_t>(vm.choice_cursor + 1);
      if (rt().scripted_pad.at(v + 1) == 0x40) vm.wait_state = 0;  // the confirm closes the choice
      // The hold covers the next four vblanks.
      rt().vblank_count = v + 1;
      kv::tools::sweep_press_choice(kv::tools::kPressRelease);
      EXPECT_EQ(rt().scripted_pad.at(v + 2), rt().scripted_pad.at(v + 1));
    }
  }
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[0], (std::pair<std::uint64_t, std::uint16_t>{1020, 0x4000}));
  EXPECT_EQ(presses[1], (std::pair<std::uint64_t, std::uint16_t>{1030, 0x4000}));
  EXPECT_EQ(presses[2], (std::pair<std::uint64_t, std::uint16_t>{1040, 0x40}));
  const auto lines = sweep_messages(log.text());
  EXPECT_TRUE(has_message(lines, "choice on window 0: down (option 2, cursor at 0)"));
  EXPECT_TRUE(has_message(lines, "choice on window 0: confirm (option 2, cursor at 2)"));
}

// Press modes choices and none track the choice; choices answers on the 30th vblank after it opened.
TEST_F(SweepTest, TrackedChoicesAreAnsweredAfterThirtyVblanksOrOnlyLogged) {
  for (const char* mode : {"choices", "none"}) {
    SCOPED_TRACE(mode);
    kv::tools::sweep_reset_for_tests();
    ScopedEnv env;
    env.set("KV_SWEEP_PRESS", mode);
    kv::test::FieldHarness h;
    h.header().set_u16(0, 0x40);
    h.vm().wait_state = field::kWaitChoice;
    h.vm().choice_count = 3;
    kv::test::LogCapture log;
    int answered = 0;
    for (std::uint64_t v = 200; v <= 240; ++v) {
      rt().vblank_count = v;
      kv::tools::sweep_press_choice(kv::tools::kPressAnswer);
      if (rt().scripted_pad.count(v + 1) != 0 && rt().scripted_pad.at(v + 1) == 0x40) {
        EXPECT_EQ(v, 230u);
        ++answered;
      }
    }
    h.vm().wait_state = 0;
    rt().vblank_count = 241;
    kv::tools::sweep_press_choice(kv::tools::kPressAnswer);
    const auto lines = sweep_messages(log.text());
    EXPECT_TRUE(has_message(lines, "choice on window 0: 3 options, window state -1"));
    EXPECT_TRUE(has_message(lines, "choice on window 0 over after 41 frames"));
    EXPECT_EQ(answered, std::string(mode) == "choices" ? 1 : 0);
    EXPECT_EQ(has_message(lines, "choice on window 0: confirm after 30 frames"), std::string(mode) == "choices");
  }
}

// Press mode wait:N confirms the first window waiting on a button once its wait count plus 3 x the frames this
// tick reaches N, at most every 4 vblanks; a window without the button-wait flag is passed over.
TEST_F(SweepTest, WaitModeConfirmsWindowsThatWaitedLongEnough) {
  ScopedEnv env;
  env.set("KV_SWEEP_PRESS", "wait:10");
  kv::test::FieldHarness h({.subsystems = true});
  h.header().set_u16(0, 0x40);
  const std::vector<std::uint8_t> text = {'H', 'i', 0};
  ASSERT_NE(field::msg_window_create(field::msg_system(), 1, 2, 10, 2, text, 3), 0);
  field::MsgWindow* w = field::msg_window(3);
  ASSERT_NE(w, nullptr);
  field::field_context().frames_this_tick = 1;
  struct Case {
    std::uint64_t now;
    std::uint8_t raw;
    std::uint8_t flag;
    std::uint16_t count;
    bool pressed;
  };
  const std::vector<Case> cases = {
      {100, 6, 1, 6, false},                           // 6 + 3 < 10
      {101, 6, 1, 7, true},                            // 7 + 3 reaches 10
      {103, 6, 1, 9, false},                           // 2 vblanks after the last wait press
      {105, 7, 1, 9, true},   {110, 6, 0, 50, false},  // no button-wait flag
      {115, 5, 1, 50, false},                          // not waiting
  };
  for (const Case& c : cases) {
    w->window_state = c.raw;
    w->advance_enabled = c.flag;
    w->auto_advance_counter = c.count;
    rt().vblank_count = c.now;
    kv::tools::sweep_press_choice(kv::tools::kPressAnswer);
    EXPECT_EQ(rt().scripted_pad.at(c.now + 1), c.pressed ? 0x40 : 0) << c.now;
  }
}

// ---- Texts ----

TEST_F(SweepTest, StateTextShowsTheVmWaitAndItsReturns) {
  kv::test::FieldHarness h;
  field::ScriptCtx* keep = field::script_vm();
  ASSERT_NE(keep, nullptr);
  kv::tools::sweep_set_control_slot(-1);
  // The state text with the harness's VM shows its values and the returns list, which a VM with its call stack
  // always has: empty before any call, then one saved position a frame, up to the call depth.
  h.vm().wait_state = 9;
  h.vm().wait_arg = 4;
  std::string text = kv::tools::sweep_state_text();
  EXPECT_NE(text.find("wait_state 9 param 4"), std::string::npos) << text;
  EXPECT_NE(text.find(" returns"), std::string::npos) << text;
  EXPECT_EQ(text.find(" returns w"), std::string::npos) << text;
  h.vm().call_depth = 1;
  EXPECT_TRUE(h.vm().push_frame());
  text = kv::tools::sweep_state_text();
  EXPECT_NE(text.find(" returns w"), std::string::npos) << text;
}

TEST_F(SweepTest, ShowItemsGiveFlagsAndGlobalsInRange) {
  kv::test::FieldHarness h;
  h.globals().set_u16(0x10, 0xFFFE);
  h.globals().set_u8(0x20, 0x80);
  h.globals().set_u32(0x8BC, 0x12345678);
  field::set_field_flag(7, true);
  struct Case {
    const char* items;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"G10:2", " G10=-2"}, {"G20:1", " G20=-128"},  {"G8BC", " G8bc=305419896"}, {"G8BE:4", ""},
      {"G10:3", ""},        {"F7,F8", " F7=1 F8=0"}, {"F2944,F-1,X1,,", ""},      {"F2943", " F2943=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(kv::tools::sweep_show_items(c.items), c.text) << c.items;
}

TEST_F(SweepTest, RngTextHashesTheTableWordByWord) {
  kv::test::FieldHarness h;
  std::uint32_t table[56] = {};
  for (std::uint32_t i = 0; i < 56; ++i) table[i] = i * 0x01010101u;
  kv::runtime::rng_restore(table, 17);
  // FNV-1a over the 224 little-endian table bytes, computed here by the slow loop.
  std::uint32_t hash = 0x811C9DC5u;
  for (std::uint32_t w : table) {
    for (int b = 0; b < 4; ++b) hash = (hash ^ ((w >> (8 * b)) & 0xFF)) * 0x01000193u;
  }
  char expected[48];
  std::snprintf(expected, sizeof expected, "rng 17 %08x draws %u", hash, kv::runtime::rng_draw_count());
  EXPECT_EQ(kv::tools::rng_state_text(), expected);
}

// The ending log: a kind shown on 30 frames makes the scene line, one shown on 29 does not; the first map of the
// run and map 581 get no scene line; a complete endings list on map 581 ends the run.
TEST_F(SweepTest, EndingLogCountsShownKindsAndEndsOnCompleteEndings) {
  ScopedEnv env;
  env.set("KV_ENDING_LOG", "");
  kv::test::ActorHarness a({.field = {.subsystems = true}});
  field::Field& f = a.field().field();
  field::Actor* shown = a.spawn(5, 0, {0, 0, 0});
  field::Actor* brief = a.spawn(6, 0, {0, 0, 0});
  field::Actor* hidden = a.spawn(7, 0, {0, 0, 0});
  ASSERT_TRUE(shown && brief && hidden);
  for (field::Actor* x : {shown, brief, hidden}) {
    x->layer = 1;
    x->packet_count = 1;
  }
  shown->kind_word = 12;
  brief->kind_word = 13;
  hidden->kind_word = 14;
  hidden->flags |= 0x10000000;
  const field::BlockView leader = a.field().leader();
  const field::BlockView g = a.field().globals();
  leader.set_u16(field::leader::kCurrentMap, 40);
  kv::test::LogCapture log;
  std::uint64_t v = 10;
  const auto frame = [&] {
    rt().vblank_count = v++;
    kv::tools::event_sweep_frame(f);
  };
  frame();  // the first call reads the environment only (the sweep is off)
  frame();  // map 40 is new: counters made, endings line
  for (int i = 0; i < 30; ++i) {
    if (i == 29) brief->packet_count = 0;
    frame();
  }
  g.set_s32(0x344, 2);
  g.set_u8(0x388, 3);
  g.set_s32(0x348, 70);
  g.set_u8(0x389, 4);
  g.set_u8(0x38A, 255);
  leader.set_u16(field::leader::kCurrentMap, 581);
  frame();
  const auto lines = sweep_messages(log.text());
  EXPECT_FALSE(has_prefix(lines, "scene on map -1"));
  EXPECT_TRUE(has_message(lines, "scene on map 40 shows 12:30")) << log.text();
  EXPECT_TRUE(has_message(lines, "endings index 2: 3@70 4@0 255@0")) << log.text();
  EXPECT_TRUE(has_message(lines, "endings done"));
  EXPECT_EQ(rt().frame_limit, rt().vblank_count + 2);
  EXPECT_TRUE(has_prefix(lines, "now on map 581; rng "));
}

TEST_F(SweepTest, ActorLineListsEveryActorOnItsVblanks) {
  ScopedEnv env;
  env.set("KV_SWEEP_ACTORS", "4");
  kv::test::ActorHarness a({.field = {.subsystems = true}});
  field::Actor* x = a.spawn(3, 0, {5, 0, 7});
  ASSERT_NE(x, nullptr);
  x->kind_word = 9;
  x->flags = 0x21;
  kv::test::LogCapture log;
  for (std::uint64_t v = 20; v < 30; ++v) {
    rt().vblank_count = v;
    kv::tools::event_sweep_frame(a.field().field());
  }
  const auto lines = sweep_messages(log.text());
  int count = 0;
  for (const auto& l : lines) {
    if (l.rfind("actors", 0) != 0) continue;
    ++count;
    EXPECT_NE(l.find(" [3 k9 5,0,7 mv0->0,0 w0 f21]"), std::string::npos) << l;
  }
  EXPECT_EQ(count, 2);  // vblanks 24 and 28 (the first call at 20 only reads the environment)
}

// ---- The sweep ----

// A frame of free play on the harness: field state 0, a VM without events, control given.
void free_play(kv::test::FieldHarness& h) {
  h.field().state = 0;
  field::ScriptCtx& vm = h.vm();
  vm.trigger_running = -1;
  vm.talk_active = 0;
  vm.wait_state = 0;
  vm.music_request = -1;
  vm.call_depth = 0;
  kv::tools::sweep_set_control_slot(0);
  h.globals().set_u8(0x26, 0);
}

// One sweep frame on vblank `v`, which then counts on.
void sweep_frame(kv::test::FieldHarness& h, std::uint64_t& v) {
  rt().vblank_count = v++;
  kv::tools::event_sweep_frame(h.field());
}

// Sweep frames of free play until the sweep is in `mode` or `limit` frames have run.
void play_until(kv::test::FieldHarness& h, std::uint64_t& v, SweepMode mode, int limit) {
  for (int i = 0; i < limit && kv::tools::sweep_state().mode != mode; ++i) {
    free_play(h);
    sweep_frame(h, v);
  }
}

// Map 12 with one entry for the sweep: trigger 0, active, its script at code 3.
void one_trigger_on_map_12(kv::test::FieldHarness& h) {
  h.vm().triggers[0].active = 1;
  h.vm().triggers[0].code_pos = h.vm().code_offset_of(3);
  h.leader().set_u16(field::leader::kCurrentMap, 12);
}

TEST_F(SweepTest, PresentEvenEmptyOrZeroTurnsTheSweepOn) {
  for (const char* value : {"", "0", "1"}) {
    kv::tools::sweep_reset_for_tests();
    ScopedEnv env;
    env.set("KV_EVENT_SWEEP", value);
    kv::test::FieldHarness h;
    h.leader().set_u16(field::leader::kCurrentMap, 12);
    kv::test::LogCapture log;
    kv::tools::event_sweep_frame(h.field());
    EXPECT_EQ(kv::tools::sweep_state().mode, SweepMode::kSettle) << value;
    EXPECT_TRUE(has_message(sweep_messages(log.text()), "start (frame limit 3600, skip 0, disc 1)")) << value;
  }
  kv::tools::sweep_reset_for_tests();
  kv::test::FieldHarness h;
  kv::tools::event_sweep_frame(h.field());
  EXPECT_EQ(kv::tools::sweep_state().mode, SweepMode::kOff);
}

// The party and state variables, read on the first call in the order drop, add, set aside, header bytes, flags.
// Slots before: member 0 (word 1), member 3 set aside (word ~3), member 5 (word 6). Dropping 3 and 5 empties their
// slots (the set-aside form matches the complement); member 7 then takes the first empty slot, 1; member 0 is set
// aside (word -1). The header takes the bytes whose index reads as hexadecimal right before an "=", the values in
// decimal, 0x hexadecimal or leading-0 octal, cut to their low byte; the flags are set or, after "!", cleared.
TEST_F(SweepTest, PartyHeaderAndFlagVariablesApplyOnTheFirstCall) {
  ScopedEnv env;
  env.set("KV_EVENT_SWEEP", "1");
  env.set("KV_EVENT_SWEEP_DISC", "02");
  env.set("KV_SWEEP_PARTY_DROP", "3,,5");
  env.set("KV_SWEEP_PARTY", "7");
  env.set("KV_SWEEP_PARTY_ASIDE", "0");
  env.set("KV_SWEEP_CONFIG", "1c=0x41,1D=0101,2a0=5,29f=300,zz=1,10,4c =1");
  env.set("KV_SWEEP_FLAGS", "5,0x10,012,!7,2944,-1,!x");
  kv::test::FieldHarness h;
  h.leader().set_u16(field::leader::kCurrentMap, 12);
  const field::BlockView status = h.member_status();
  for (std::size_t slot = 0; slot < 8; ++slot) status.set_u16(slot * 96, 0);
  status.set_u16(0 * 96, 1);
  status.set_u16(1 * 96, static_cast<std::uint16_t>(~3u));
  status.set_u16(2 * 96, 6);
  field::set_field_flag(7, true);
  const std::vector<std::uint8_t> header_before(h.header().bytes.begin(), h.header().bytes.end());
  kv::test::LogCapture log;
  kv::tools::event_sweep_frame(h.field());

  const std::vector<std::uint16_t> words = {0xFFFF, 8, 0, 0, 0, 0, 0, 0};
  for (std::size_t slot = 0; slot < 8; ++slot) EXPECT_EQ(status.u16(slot * 96), words[slot]) << slot;

  std::vector<std::uint8_t> header = header_before;
  header[0x1c] = 0x41;
  header[0x1d] = 0101;
  header[0x29f] = 300 & 0xFF;
  header[field::header::kDisc] = 1;  // Disc 2
  EXPECT_EQ(std::vector<std::uint8_t>(h.header().bytes.begin(), h.header().bytes.end()), header);

  for (const auto& [flag, on] : {std::pair{5, true}, std::pair{16, true}, std::pair{10, true}, std::pair{7, false},
                                 std::pair{12, false}, std::pair{2943, false}}) {
    EXPECT_EQ(field::field_flag(flag), on) << flag;
  }
  EXPECT_EQ(h.flags().u8(2944 / 8), 0) << "flag 2944 is past the script's flags";

  const auto lines = sweep_messages(log.text());
  EXPECT_TRUE(has_message(lines, "disc 2 is not available (set KV_DISC2)")) << log.text();
  EXPECT_TRUE(has_message(lines, "start (frame limit 3600, skip 0, disc 2)")) << log.text();
}

// The entry list: active triggers with a script ('T'), every trigger's alternate entry ('P'), then actors' talk
// ('K') and pickpocket ('S') entries, never for the controlled actor nor an actor with flag 0x20000.
TEST_F(SweepTest, CollectsTriggerAndActorEntries) {
  kv::test::ActorHarness a({.field = {.subsystems = true}});
  field::ScriptCtx& vm = a.field().vm();
  field::TriggerEntry& t2 = vm.triggers[2];
  t2.active = 1;
  t2.code_pos = vm.code_offset_of(5);
  t2.box = {10, 20, 30, 40};
  t2.alternate_entry = 9;
  field::TriggerEntry& t3 = vm.triggers[3];  // inactive: no script entry
  t3.code_pos = vm.code_offset_of(7);
  vm.triggers[5].alternate_entry = 11;  // inactive, with an alternate entry: listed all the same
  for (int slot : {0, 4, 6}) {
    field::Actor* x = a.spawn(slot, 0, {0, 0, 0});
    ASSERT_NE(x, nullptr);
    x->talk_entry = static_cast<std::int16_t>(100 + slot);
    x->pickpocket_entry = slot == 4 ? 200 : -1;
  }
  field::actor_by_slot(6)->flags |= 0x20000;
  kv::tools::sweep_set_control_slot(0);
  kv::test::LogCapture log;
  kv::tools::sweep_collect_entries();
  const auto& e = kv::tools::sweep_state().entries;
  ASSERT_EQ(e.size(), 5u);
  EXPECT_TRUE(has_message(sweep_messages(log.text()), "entries 5: T2@5[10..30,20..40] P2@9 P5@11 K4@104 S4@200"))
      << log.text();
}

TEST_F(SweepTest, MapWithoutEntriesEndsTwoVblanksAfterSettling) {
  ScopedEnv env;
  env.set("KV_EVENT_SWEEP", "1");
  kv::test::FieldHarness h;
  h.leader().set_u16(field::leader::kCurrentMap, 12);
  kv::test::LogCapture log;
  std::uint64_t v = 50;
  play_until(h, v, SweepMode::kDone, 22);
  const auto lines = sweep_messages(log.text());
  EXPECT_TRUE(has_message(lines, "settled after 20 frames")) << log.text();
  EXPECT_TRUE(has_message(lines, "entries 0:"));
  EXPECT_TRUE(has_message(lines, "done entries 0"));
  EXPECT_EQ(rt().frame_limit, rt().vblank_count + 2);
}

// A settle that never reaches free play, or whose map's own scripts leave the map, ends the sweep before entries.
TEST_F(SweepTest, TheVmIsIdleWhileNoEntryRunsIncludingAfterTheMapsFirstFrame) {
  kv::test::FieldHarness h;
  // The map's first frame ends with a return that leaves the depth at -1; an entry runs at depth 1 and more.
  for (const auto& [depth, idle] : {std::pair{-1, true}, std::pair{0, true}, std::pair{1, false}, std::pair{3, false}}) {
    h.vm().call_depth = depth;
    EXPECT_EQ(kv::tools::sweep_vm_idle(), idle) << depth;
  }
}

TEST_F(SweepTest, SettleEndsWithoutEntriesOnTimeoutOrLeavingTheMap) {
  ScopedEnv env;
  env.set("KV_EVENT_SWEEP", "1");
  env.set("KV_EVENT_SWEEP_FRAMES", "40");
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave);
    kv::tools::sweep_reset_for_tests();
    kv::test::FieldHarness h;
    h.leader().set_u16(field::leader::kCurrentMap, 12);
    kv::test::LogCapture log;
    SweepState& s = kv::tools::sweep_state();
    int calls = 0;
    for (; calls < 100 && s.mode != SweepMode::kDone; ++calls) {
      if (leave) {
        free_play(h);
        h.vm().call_depth = 1;  // busy: never idle, so the settle waits for 600 frames of free play
        if (calls == 5) h.leader().set_u16(field::leader::kCurrentMap, 13);
      } else {
        kv::tools::sweep_set_control_slot(-1);
      }
      rt().vblank_count = 50 + static_cast<std::uint64_t>(calls);
      kv::tools::event_sweep_frame(h.field());
    }
    const auto lines = sweep_messages(log.text());
    if (leave) {
      EXPECT_EQ(calls, 6);
      EXPECT_TRUE(has_message(lines, "now on map 13"));
      EXPECT_TRUE(has_message(lines, "main script left for map 13; settle failed"));
      EXPECT_TRUE(has_message(lines, "done (left the map) entries 0"));
    } else {
      EXPECT_EQ(calls, 41);  // gives up on the 41st frame with a frame limit of 40
      EXPECT_TRUE(has_prefix(lines, "settle timeout | on map 12 field state -1 wait_state 0")) << log.text();
      EXPECT_TRUE(has_message(lines, "done (no free play) entries 0"));
    }
    EXPECT_EQ(rt().frame_limit, rt().vblank_count + 2);
  }
}

// KV_SWEEP_GOTO: settle once, log the goto line with the shown state, hand the game to the goto map, and go on.
TEST_F(SweepTest, GotoMapHandsTheGameOnWithoutSweeping) {
  ScopedEnv env;
  env.set("KV_EVENT_SWEEP", "1");
  env.set("KV_SWEEP_GOTO", "33");
  kv::test::FieldHarness h;
  one_trigger_on_map_12(h);
  kv::test::LogCapture log;
  std::uint64_t v = 50;
  play_until(h, v, SweepMode::kDone, 40);
  const auto lines = sweep_messages(log.text());
  EXPECT_TRUE(has_prefix(lines, "settled after 20 frames; goto map 33; rng ")) << log.text();
  EXPECT_FALSE(has_prefix(lines, "entries "));
  EXPECT_EQ(h.field().target_map, 33);
  EXPECT_EQ(h.field().state, field::kStateLoadMap);
  EXPECT_EQ(rt().frame_limit, 0u);
}

// KV_SWEEP_SHOW adds its items after settling and after each entry; KV_EVENT_SWEEP_WATCH logs the state every N
// frames of a running entry.
TEST_F(SweepTest, ShowAndWatchLinesFollowTheirVariables) {
  ScopedEnv env;
  env.set("KV_EVENT_SWEEP", "1");
  env.set("KV_SWEEP_SHOW", "F3,G10:2");
  env.set("KV_EVENT_SWEEP_WATCH", "5");
  kv::test::FieldHarness h;
  one_trigger_on_map_12(h);
  kv::test::LogCapture log;
  std::uint64_t v = 50;
  play_until(h, v, SweepMode::kRunEntry, 25);
  ASSERT_EQ(kv::tools::sweep_state().mode, SweepMode::kRunEntry);
  for (int i = 0; i < 12; ++i) sweep_frame(h, v);
  h.field().state = field::kStateGameOver;
  sweep_frame(h, v);
  const auto lines = sweep_messages(log.text());
  EXPECT_TRUE(has_message(lines, "settled state F3=0 G10=0")) << log.text();
  EXPECT_TRUE(has_message(lines, "entry 0 state F3=0 G10=-1")) << log.text();
  int watches = 0;
  for (const auto& l : lines) watches += l.rfind("watch | on map 12 ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(watches, 2);  // frames 5 and 10 of the entry
}

// One entry through its outcomes: started on the VM, answered, then ended by the frame's outcome, each followed by
// a reload to the sweep map that restores the snapshot.
TEST_F(SweepTest, EntryOutcomesEndEntriesAndReload) {
  ScopedEnv env;
  env.set("KV_EVENT_SWEEP", "1");
  kv::test::FieldHarness h;
  field::ScriptCtx& vm = h.vm();
  for (int i = 0; i < 3; ++i) {
    vm.triggers[static_cast<std::size_t>(i)].active = 1;
    vm.triggers[static_cast<std::size_t>(i)].code_pos = vm.code_offset_of(static_cast<std::uint32_t>(3 + i));
  }
  h.leader().set_u16(field::leader::kCurrentMap, 12);
  kv::test::LogCapture log;
  std::uint64_t v = 50;
  const auto frame = [&] { sweep_frame(h, v); };
  SweepState& s = kv::tools::sweep_state();
  // Settle and start entry 0.
  for (int i = 0; i < 25 && s.mode != SweepMode::kRunEntry; ++i) {
    free_play(h);
    if (s.mode == SweepMode::kNextEntry) h.globals().set_u8(0x100, 0x5A);  // changed after the snapshot
    frame();
  }
  ASSERT_EQ(s.mode, SweepMode::kRunEntry);
  EXPECT_EQ(vm.trigger_running, 0);
  EXPECT_EQ(vm.call_depth, 1);
  EXPECT_EQ(kv::tools::sweep_control_slot(), -1);
  EXPECT_EQ(vm.code_pos, vm.code_offset_of(3));

  // Entry 0: the game-over sequence.
  h.field().state = field::kStateGameOverStart;
  frame();
  EXPECT_EQ(s.mode, SweepMode::kReload);
  EXPECT_EQ(h.field().state, field::kStateLoadMap);
  EXPECT_EQ(h.field().target_map, 12);
  frame();  // the load request stands and no fade is queued: restore and settle again
  EXPECT_EQ(s.mode, SweepMode::kSettle);
  EXPECT_EQ(h.globals().u8(0x100), 0);

  // Entry 1: free play on another map.
  play_until(h, v, SweepMode::kRunEntry, 25);
  ASSERT_EQ(s.mode, SweepMode::kRunEntry);
  free_play(h);
  h.leader().set_u16(field::leader::kCurrentMap, 13);
  frame();
  h.leader().set_u16(field::leader::kCurrentMap, 12);
  frame();
  frame();
  // Entry 2: nothing changes while the script waits: stuck after 1,200 unchanged frames.
  play_until(h, v, SweepMode::kRunEntry, 25);
  ASSERT_EQ(s.mode, SweepMode::kRunEntry);
  vm.wait_state = 2;
  for (int i = 0; i < 1300 && s.mode == SweepMode::kRunEntry; ++i) frame();
  // The sweep ends once the list is done.
  frame();  // the reload restores
  play_until(h, v, SweepMode::kDone, 30);
  const auto lines = sweep_messages(log.text());
  EXPECT_TRUE(has_message(lines, "entries 3: T0@3[0..0,0..0] T1@4[0..0,0..0] T2@5[0..0,0..0]")) << log.text();
  EXPECT_TRUE(has_message(lines, "entry 0 T0 code 3 start | region x 0..0 z 0..0 y -32768..32767"));
  // (The harness has no actor system: clearing the leader's flag is a stand-in call, counted as such.)
  EXPECT_TRUE(has_message(lines, "entry 0 T0 end game over frames 1 standins 1 last actor_and_flags unknown_ops 0"));
  EXPECT_TRUE(has_message(lines, "entry 1 T1 end map 13 frames 1 standins 1 last actor_and_flags unknown_ops 0"));
  EXPECT_TRUE(
      has_prefix(lines, "entry 2 T2 end stuck frames 1202 standins 1 last actor_and_flags unknown_ops 0 | on map 12 "))
      << log.text();
  EXPECT_TRUE(has_message(lines, "done entries 3"));
}

// With a frame limit of 30 an entry times out on its 301st frame (10 x the limit), before the stuck limit of 1,200.
TEST_F(SweepTest, EntryTimesOutAtTenTimesTheFrameLimit) {
  ScopedEnv env;
  env.set("KV_EVENT_SWEEP", "1");
  env.set("KV_EVENT_SWEEP_FRAMES", "30");
  kv::test::FieldHarness h;
  one_trigger_on_map_12(h);
  kv::test::LogCapture log;
  const SweepState& s = kv::tools::sweep_state();
  std::uint64_t v = 50;
  play_until(h, v, SweepMode::kRunEntry, 25);
  ASSERT_EQ(s.mode, SweepMode::kRunEntry);
  h.vm().wait_state = 2;
  for (int i = 0; i < 400 && s.mode == SweepMode::kRunEntry; ++i) sweep_frame(h, v);
  EXPECT_TRUE(has_prefix(sweep_messages(log.text()), "entry 0 T0 end timeout frames 301 standins ")) << log.text();
}

// An entry that the live map no longer offers is logged as gone and skipped.
TEST_F(SweepTest, EntriesGoneFromTheLiveMapAreSkipped) {
  kv::test::ActorHarness a({.field = {.subsystems = true}});
  field::ScriptCtx& vm = a.field().vm();
  SweepState& s = kv::tools::sweep_state();
  s.mode = SweepMode::kNextEntry;
  s.entries = {{'T', 4, 8}, {'K', 9, 30}};
  s.entry_index = 0;
  s.env_read = true;
  kv::test::LogCapture log;
  rt().vblank_count = 5;
  kv::tools::event_sweep_frame(a.field().field());
  kv::tools::event_sweep_frame(a.field().field());
  const auto lines = sweep_messages(log.text());
  EXPECT_TRUE(
      has_message(lines, "entry 0 T4 end gone frames 0 standins 0 unknown_ops 0 | now trigger talk -1 pick -1"));
  EXPECT_TRUE(has_message(lines, "entry 1 K9 end gone frames 0 standins 0 unknown_ops 0 | now absent talk -1 pick -1"));
  EXPECT_EQ(vm.call_depth, 0);
  EXPECT_EQ(s.entry_index, 2);
}

// ---- Playback and route ----

// Playback steps start entries where the game settles on their map; a step naming an inactive trigger starts
// nothing and logs the gone line; the end reports the story globals and writes the dump.
TEST_F(SweepTest, PlaybackStepsStartEntriesAndEndWithTheStoryLineAndDump) {
  kv::test::TempDir dir;
  const auto dump = dir.path() / "state.bin";
  ScopedEnv env;
  env.set("KV_EVENT_SWEEP", "1");
  env.set("KV_SWEEP_PLAY", "12:T1,12:T5:2,12:K3");
  env.set("KV_SWEEP_PLAY_DUMP", dump.string());
  env.set("KV_SWEEP_PLAY_STOP", "1");
  kv::test::FieldHarness h;
  field::ScriptCtx& vm = h.vm();
  vm.triggers[1].active = 1;
  vm.triggers[1].code_pos = vm.code_offset_of(6);
  h.leader().set_u16(field::leader::kCurrentMap, 12);
  h.globals().set_s32(0xA0, 4);
  h.globals().set_s32(0xA4, 9);
  kv::test::LogCapture log;
  std::uint64_t v = 50;
  play_until(h, v, SweepMode::kDone, 1);
  EXPECT_EQ(kv::tools::sweep_state().mode, SweepMode::kPlay);
  play_until(h, v, SweepMode::kDone, 99);
  const auto lines = sweep_messages(log.text());
  EXPECT_TRUE(has_message(lines, "play: step 0 on map 12: T1")) << log.text();
  EXPECT_TRUE(has_message(lines, "play: step 1 on map 12: T5"));
  EXPECT_TRUE(
      has_message(lines, "entry 0 T5 end gone frames 0 standins 0 unknown_ops 0 | now trigger talk -1 pick -1"));
  EXPECT_TRUE(has_message(lines, "play: step 2 on map 12: K3"));
  EXPECT_TRUE(has_message(lines, "play: control on map 12 after 3 of 3 steps; done"));
  EXPECT_TRUE(has_prefix(lines, "play: story chapter 4 step 9; rng "));
  EXPECT_EQ(std::filesystem::file_size(dump), 8840u);
  EXPECT_EQ(rt().frame_limit, rt().vblank_count + 2);
}

// KV_SWEEP_PLAY_STOP and KV_SWEEP_PLAY_SWEEP count as set whatever their value, even "0" or an empty one.
TEST_F(SweepTest, PlaybackEndFlagsCountAsSetWhateverTheirValue) {
  for (const char* value : {"1", "0", ""}) {
    for (const bool stop : {true, false}) {
      SCOPED_TRACE(std::string(stop ? "stop=" : "sweep=") + "'" + value + "'");
      kv::tools::sweep_reset_for_tests();
      rt().frame_limit = 0;
      ScopedEnv env;
      env.set("KV_EVENT_SWEEP", "1");
      env.set("KV_SWEEP_PLAY", "99:T1");
      env.set(stop ? "KV_SWEEP_PLAY_STOP" : "KV_SWEEP_PLAY_SWEEP", value);
      kv::test::FieldHarness h;
      h.leader().set_u16(field::leader::kCurrentMap, 12);
      kv::test::LogCapture log;
      std::uint64_t v = 50;
      play_until(h, v, stop ? SweepMode::kDone : SweepMode::kSettle, 30);
      ASSERT_TRUE(has_message(sweep_messages(log.text()), "play: control on map 12 after 0 of 1 steps; done"));
      if (stop) {
        EXPECT_EQ(rt().frame_limit, rt().vblank_count + 2);
        EXPECT_EQ(kv::tools::sweep_state().mode, SweepMode::kDone);
      } else {
        EXPECT_EQ(rt().frame_limit, 0u);
        EXPECT_EQ(kv::tools::sweep_state().mode, SweepMode::kSettle);
        EXPECT_EQ(kv::tools::sweep_state().sweep_map, 12);
      }
    }
  }
}

// A dump path that cannot be written skips the dump without a message; the run goes on.
TEST_F(SweepTest, PlaybackDumpThatCannotBeWrittenIsSkippedWithoutAMessage) {
  kv::test::TempDir dir;
  const auto dump = dir.path() / "missing" / "state.bin";
  ScopedEnv env;
  env.set("KV_EVENT_SWEEP", "1");
  env.set("KV_SWEEP_PLAY", "99:T1");
  env.set("KV_SWEEP_PLAY_DUMP", dump.string());
  kv::test::FieldHarness h;
  h.leader().set_u16(field::leader::kCurrentMap, 12);
  kv::test::LogCapture log;
  std::uint64_t v = 50;
  play_until(h, v, SweepMode::kDone, 30);
  const auto lines = sweep_messages(log.text());
  EXPECT_TRUE(has_message(lines, "play: control on map 12 after 0 of 1 steps; done"));
  EXPECT_TRUE(has_prefix(lines, "play: story chapter "));
  EXPECT_EQ(log.text().find("dump"), std::string::npos) << log.text();
  EXPECT_FALSE(std::filesystem::exists(dump));
  EXPECT_EQ(rt().frame_limit, 0u);  // no KV_SWEEP_PLAY_STOP: the run goes on
}

// The dump is the five state blocks as the field state block holds them: without the handoff store, without the
// field state block in it, or with a block cut short, the playback ends as usual and no dump is written.
TEST_F(SweepTest, PlaybackDumpNeedsTheFieldStateBlockAndEveryBlockWhole) {
  using Change = void (*)(field::FieldContext&, game::HandoffStore&);
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"no handoff store", [](field::FieldContext& c, game::HandoffStore&) { c.handoff_store = nullptr; }},
      {"a store without the field state block",
       [](field::FieldContext& c, game::HandoffStore& empty) { c.handoff_store = &empty; }},
      {"the inventory block one byte short",
       [](field::FieldContext& c, game::HandoffStore&) {
         c.inventory_block.bytes = c.inventory_block.bytes.first(c.inventory_block.bytes.size() - 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kv::tools::sweep_reset_for_tests();
    rt().frame_limit = 0;
    kv::test::TempDir dir;
    const auto dump = dir.path() / "state.bin";
    ScopedEnv env;
    env.set("KV_EVENT_SWEEP", "1");
    env.set("KV_SWEEP_PLAY", "99:T1");
    env.set("KV_SWEEP_PLAY_DUMP", dump.string());
    kv::test::FieldHarness h;
    h.leader().set_u16(field::leader::kCurrentMap, 12);
    field::FieldContext& context = field::field_context();
    game::HandoffStore* const store = context.handoff_store;
    const field::BlockView inventory = context.inventory_block;
    game::HandoffStore empty;
    c.change(context, empty);
    kv::test::LogCapture log;
    std::uint64_t v = 50;
    play_until(h, v, SweepMode::kDone, 30);
    context.handoff_store = store;
    context.inventory_block = inventory;
    EXPECT_TRUE(has_message(sweep_messages(log.text()), "play: control on map 12 after 0 of 1 steps; done"));
    EXPECT_FALSE(std::filesystem::exists(dump));
  }
}

// The route: sync on the 20th frame of control with the generator restored (a file of fewer than 57 words leaves
// it alone without a message), then the map's directions every frame with control and a confirm pulse of two
// frames after ten frames of a waiting window.
TEST_F(SweepTest, RouteSyncsRestoresTheGeneratorAndHoldsDirections) {
  kv::test::TempDir dir;
  std::uint32_t table[56] = {};
  for (std::uint32_t i = 0; i < 56; ++i) table[i] = 1000 + i;
  kv::runtime::RngSnapshot snap;
  for (std::size_t i = 0; i < 56; ++i) snap.words[i] = table[i];
  snap.index = 21;
  std::string error;
  const auto good = dir.path() / "good.rng";
  ASSERT_TRUE(kv::runtime::rng_write_state_file(good, snap, error)) << error;
  const auto short_file = dir.path() / "short.rng";
  std::ofstream(short_file, std::ios::binary) << "abcd";

  for (const bool use_good : {true, false}) {
    SCOPED_TRACE(use_good);
    kv::tools::sweep_reset_for_tests();
    ScopedEnv env;
    env.set("KV_EVENT_SWEEP", "1");
    env.set("KV_ROUTE", "12:left,12:up,13:down");
    env.set("KV_ROUTE_RNG", (use_good ? good : short_file).string());
    kv::test::ActorHarness a({.field = {.subsystems = true}});
    kv::test::FieldHarness& h = a.field();
    ASSERT_NE(a.spawn(0, 0, {0, 0, 0}), nullptr);
    h.leader().set_u8(field::leader::kSlot, 0);
    h.leader().set_u16(field::leader::kCurrentMap, 12);
    kv::test::LogCapture log;
    std::uint64_t v = 100;
    std::vector<std::uint16_t> masks;
    for (int i = 0; i < 40; ++i) {
      free_play(h);
      if (i >= 30) h.vm().wait_state = field::kWaitChoice;
      rt().vblank_count = v;
      kv::tools::event_sweep_frame(h.field());
      masks.push_back(rt().scripted_pad.count(v) != 0 ? rt().scripted_pad.at(v) : 0);
      ++v;
    }
    const auto lines = sweep_messages(log.text());
    EXPECT_TRUE(has_prefix(lines, "route: sync t 0 on map 12; leader 0,0,0 view ")) << log.text();
    std::int32_t index = 0;
    std::uint32_t words[56] = {};
    kv::runtime::rng_save(words, index);
    if (use_good) {
      EXPECT_EQ(index, 21);
      EXPECT_EQ(words[55], 1055u);
    } else {
      EXPECT_NE(index, 21);
    }
    EXPECT_EQ(log.text().find("KV_ROUTE_RNG"), std::string::npos) << log.text();
    // Frames 0-18 before control counts 20: nothing; from the 20th frame of control the later step's up.
    for (int i = 0; i < 19; ++i) EXPECT_EQ(masks[static_cast<std::size_t>(i)], 0) << i;
    EXPECT_EQ(masks[19], 0x1000);
    EXPECT_TRUE(has_prefix(lines, "route: t 0 map 12 streak 0 c 20 leader 0,0,0"));
    // Ten frames of a waiting choice (frames 30-39): the confirm joins on the 10th.
    EXPECT_EQ(masks[38], 0x1000);
    EXPECT_EQ(masks[39], 0x1000 | kv::tools::game_button_mask(0));
    EXPECT_TRUE(has_message(lines, "route: t 20 confirm on map 12"));
  }
}

}  // namespace
