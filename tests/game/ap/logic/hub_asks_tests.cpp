// Tests of the door asks: the question and yes/no windows, the stages across the held transfer, scripted yes, no
// and cancel answers, quiet visits and the doors a chamber does not ask at.
#include <gtest/gtest.h>

#include <string>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/hub.h"
#include "game/field/text/field_text.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/field/field_font_builder.h"
#include "tests/support/field/field_harness.h"

namespace {

namespace logic = kv::game::ap::logic;
namespace fld = kv::game::field;
using kv::test::ApFixture;
using kv::test::FieldHarness;
using kv::test::J;
using kv::test::SeedBuilder;

// Chamber 0 "Seer" (encounter 18, maps 60 and 61) asks at every door, quiet for the visit after a no; chamber 1
// "Oracle" (encounter 19, map 70) asks only at door 9, and asks again at every door.
SeedBuilder asks_seed() {
  SeedBuilder b(3);
  b.option("world_mode", SeedBuilder::Json::from_string("hub"));
  b.boss(J(R"({"encounter": 18, "name": "Seer", "map": 60, "maps": [61], "view": {"chapter": 20, "step": 5},
               "ask": {"text": "Enter?"}})"));
  b.boss(J(R"({"encounter": 19, "name": "Oracle", "map": 70, "view": {"chapter": 21, "step": 6},
               "ask": {"text": "One\nTwo\nThree", "answers": ["Go.", "Stay."], "doors": [9], "again": "always"}})"));
  return b;
}

fld::ScriptCtx& vm() { return *fld::script_vm(); }

class HubAsks : public ::testing::Test {
 protected:
  HubAsks() : field_(kv::test::field_with_subsystems()) {}
  void SetUp() override {
    seed_ = kv::test::read_ok(asks_seed());
    logic::hub_state_apply(&seed_);
    map(50);
    ap_.clear_log();
  }
  void TearDown() override { logic::hub_state_apply(nullptr); }
  static void map(int n) { kv::test::set_current_map(n); }
  static logic::HubState& hub() { return logic::hub_state(); }
  // Runs the transfer operation until the ask lets it go, answering the yes/no choice with `answer`. As the door
  // hook does, the operations after the first pass the script's own transfer as both targets.
  bool ask_through(std::int64_t door, const logic::HubTransfer& own, logic::HubTransfer& target, int answer) {
    if (!logic::hub_door_ask(door, own, target)) return false;
    EXPECT_TRUE(logic::hub_ask_pending(door));
    target = own;
    EXPECT_TRUE(logic::hub_door_ask(door, own, target)) << "the yes/no choice";
    EXPECT_EQ(vm().wait_state, fld::kWaitChoice);
    vm().set_accumulator(answer);
    target = own;
    EXPECT_TRUE(logic::hub_door_ask(door, own, target)) << "the windows close";
    target = own;
    EXPECT_FALSE(logic::hub_door_ask(door, own, target)) << "the transfer runs";
    return true;
  }

  ApFixture ap_;
  FieldHarness field_;
  kv::game::ap::Seed seed_;
};

TEST_F(HubAsks, QuestionAndAnswerWindowsFollowTheQuestionsLines) {
  logic::HubTransfer t{60, 0, 1, 2, 3, 0, 0};
  EXPECT_TRUE(logic::hub_door_ask(7, t, t));
  EXPECT_EQ(hub().ask_stage, 1);
  EXPECT_EQ(vm().wait_state, fld::kWaitWindow);
  // Without a field font the widest line is 0 pixels: the least width, 20 cells, centred.
  EXPECT_EQ(field_.last_service_text("msg_window_open").substr(0, 18), "rect=10,2,20,1 tex");
  EXPECT_TRUE(ap_.logged(R"(hub: ask: Seer, encounter 18: door 7 (map 50 -> map 60): "Enter?" (window 20 cells, its widest line 0 px))"));
  EXPECT_TRUE(logic::hub_door_ask(7, t, t));
  EXPECT_EQ(field_.last_service_text("msg_window_open").substr(0, 18), "rect=11,6,18,2 tex");
  // The yes/no text: the indent, "Yes.", a line break, the indent, "No.", the end.
  std::vector<std::uint8_t> expected;
  for (const auto code : logic::hub_option_indent()) logic::push_font_code(expected, code);
  kv::game::ap::logic::append_field_text(expected, "Yes.");
  logic::push_font_code(expected, 0x4000);
  for (const auto code : logic::hub_option_indent()) logic::push_font_code(expected, code);
  kv::game::ap::logic::append_field_text(expected, "No.");
  expected.push_back(0);
  EXPECT_EQ(hub().answer_text, expected);

  // Three lines: the yes/no window sits below them.
  map(71);
  hub().ask_stage = 0;
  logic::HubTransfer o{70, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(logic::hub_door_ask(9, o, o));
  EXPECT_EQ(field_.last_service_text("msg_window_open").substr(0, 18), "rect=10,2,20,3 tex");
  EXPECT_TRUE(logic::hub_door_ask(9, o, o));
  EXPECT_EQ(field_.last_service_text("msg_window_open").substr(0, 18), "rect=11,9,18,2 tex");
}

// With a font whose glyphs are 9 pixels wide (10 with the gap), a line of n characters is 10 n pixels.
TEST_F(HubAsks, QuestionWindowFitsItsWidestLine) {
  kv::test::FieldFontSpec font;
  for (int code = 1; code <= 400; ++code) font.set_width(code, 9);
  const std::vector<std::uint8_t> block = kv::test::BuildFieldFont(font);
  fld::field_font_set(block);
  struct FontReset {
    ~FontReset() { fld::field_font_set({}); }
  } font_reset;
  struct Case {
    std::vector<std::string> lines;
    const char* question_rect;
    const char* answer_rect;
    const char* log_tail;
  };
  const Case cases[] = {
      {{std::string(20, 'a'), "b", "c"}, "rect=6,2,28,3 ", "rect=7,9,24,2 ", "(window 28 cells, its widest line 200 px)"},
      {{std::string(10, 'a')}, "rect=10,2,20,1 ", "rect=11,6,18,2 ", "(window 20 cells, its widest line 100 px)"},
      {{std::string(30, 'a')}, "rect=1,2,38,1 ", "rect=2,6,24,2 ",
       "(window 38 cells, its widest line 300 px: too wide, it wraps)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question_rect);
    logic::hub_state_apply(&seed_);
    hub().chambers[0].ask.lines = c.lines;
    ap_.clear_log();
    logic::HubTransfer t{60, 0, 1, 2, 3, 0, 0};
    ASSERT_TRUE(logic::hub_door_ask(7, t, t));
    EXPECT_EQ(field_.last_service_text("msg_window_open").rfind(c.question_rect, 0), 0u)
        << field_.last_service_text("msg_window_open");
    EXPECT_TRUE(ap_.logged(c.log_tail)) << testing::PrintToString(ap_.ap_lines());
    ASSERT_TRUE(logic::hub_door_ask(7, t, t));
    EXPECT_EQ(field_.last_service_text("msg_window_open").rfind(c.answer_rect, 0), 0u)
        << field_.last_service_text("msg_window_open");
  }
}

TEST_F(HubAsks, ScriptedAnswers) {
  struct Case {
    int answer;
    int own_map;
    const char* line;
    int target_map;
    bool answered;
    bool quiet;
  };
  const Case cases[] = {
      {0, 30, "hub: ask: Seer, encounter 18: yes: map 60 with its story view", 60, true, false},
      {1, 30, "hub: ask: Seer, encounter 18: no: door 7 goes to its own target (map 30)", 30, false, true},
      {-1, 30, "hub: ask: Seer, encounter 18: no: door 7 goes to its own target (map 30)", 30, false, true},
      {1, 61, "hub: ask: Seer, encounter 18: no: map 60 at the hub's state", 60, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    logic::hub_state_apply(&seed_);
    ap_.clear_log();
    const logic::HubTransfer own{c.own_map, 0, 4, 5, 6, 1, 0};
    logic::HubTransfer t{60, 0, 1, 2, 3, 0, 0};
    ASSERT_TRUE(ask_through(7, own, t, c.answer));
    EXPECT_TRUE(ap_.logged(c.line)) << testing::PrintToString(ap_.ap_lines());
    EXPECT_EQ(t[logic::kTransferMap], c.target_map);
    EXPECT_EQ(hub().answered, c.answered ? 1 : 0);
    EXPECT_EQ(hub().quiet.count(0), c.quiet ? 1u : 0u);
    EXPECT_EQ(hub().ask_stage, 0);
  }
}

TEST_F(HubAsks, YesTurnsTheViewOnAtTheNextLoadAndLetsFurtherDoorsPass) {
  logic::HubTransfer t{60, 0, 1, 2, 3, 0, 0};
  ASSERT_TRUE(ask_through(7, t, t, 0));
  // Another door into the same chamber before the load passes without asking.
  logic::HubTransfer t2{61, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(logic::hub_door_ask(8, t2, t2));
  map(60);
  logic::hub_map_loaded(60);
  EXPECT_TRUE(logic::hub_view_on());
  // Moving inside the chamber never asks.
  EXPECT_FALSE(logic::hub_door_ask(8, t2, t2));
}

TEST_F(HubAsks, NoQuietsTheChamberUntilAWorldMap) {
  const logic::HubTransfer own{30, 0, 4, 5, 6, 1, 0};
  logic::HubTransfer t{60, 0, 1, 2, 3, 0, 0};
  ASSERT_TRUE(ask_through(7, own, t, 1));
  map(30);
  logic::hub_map_loaded(30);
  ap_.clear_log();
  t = {60, 0, 1, 2, 3, 0, 0};
  EXPECT_FALSE(logic::hub_door_ask(7, own, t));
  EXPECT_EQ(t, own);
  EXPECT_TRUE(ap_.logged("hub: ask: Seer, encounter 18: door 7 (map 30 -> map 60): quiet this visit: the door's own "
                         "target (map 30)"));
  map(909);
  logic::hub_map_loaded(909);
  map(30);
  t = {60, 0, 1, 2, 3, 0, 0};
  EXPECT_TRUE(logic::hub_door_ask(7, own, t)) << "asks again after the world map";
}

TEST_F(HubAsks, AlwaysChamberAsksAgainAndOnlyAtItsDoors) {
  logic::HubTransfer t{70, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(logic::hub_door_ask(8, t, t)) << "door 8 is not one of its doors";
  EXPECT_EQ(hub().ask_stage, 0);
  const logic::HubTransfer own{30, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(ask_through(9, own, t, 1));
  EXPECT_TRUE(hub().quiet.empty());
  t = {70, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(logic::hub_door_ask(9, own, t));
}

TEST_F(HubAsks, AnotherDoorOrMapDropsTheAskInProgress) {
  logic::HubTransfer t{60, 0, 1, 2, 3, 0, 0};
  ASSERT_TRUE(logic::hub_door_ask(7, t, t));
  map(51);
  EXPECT_FALSE(logic::hub_ask_pending(7));
  // On the other map the same door starts a fresh ask at stage 1.
  EXPECT_TRUE(logic::hub_door_ask(7, t, t));
  EXPECT_EQ(hub().ask_stage, 1);
  EXPECT_EQ(hub().ask_map, 51);
  // Without hub mode nothing asks.
  logic::hub_state_apply(nullptr);
  EXPECT_FALSE(logic::hub_door_ask(7, t, t));
}

}  // namespace
