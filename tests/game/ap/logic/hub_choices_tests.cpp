// Tests of the extra options in map choices: hooks found at map load (and the "not the shape" refusal), the
// window one line taller, the choice with one more option, the extra option's transfer, and the window text.
#include <gtest/gtest.h>

#include <string>

#include "game/ap/ap_hooks.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/logic_hooks.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/field/field_harness.h"

namespace {

namespace logic = kv::game::ap::logic;
namespace fld = kv::game::field;
using kv::test::ApFixture;
using kv::test::FieldHarness;
using kv::test::J;
using kv::test::ScriptBuilder;
using kv::test::SeedBuilder;

constexpr int kChoiceMap = 50;

// A map script with a two-option choice: the window (0x68), the choice (0xDC, 2 options), the store of the
// result and a store into a local, as the console's choice scripts are built.
ScriptBuilder choice_script(int* text_index) {
  ScriptBuilder s;
  *text_index = s.message("Hello");
  s.label("start").sleep(1);
  s.label("window").ext(0x68, {2, 3, 20, 2, 0, static_cast<std::int16_t>(*text_index), 0});
  s.label("choice").word(0xDC000002u).word(0x0B000000u).word(0x01800000u);
  s.label("after").ret();
  return s;
}

SeedBuilder choices_seed(std::uint32_t window, std::uint32_t choice, int to_map, const std::string& dir = "") {
  SeedBuilder b(3);
  b.option("world_mode", SeedBuilder::Json::from_string("hub"));
  b.boss(J(R"({"encounter": 18, "name": "Seer", "map": 60, "view": {"chapter": 20, "step": 5},
               "ask": {"text": "Enter?", "options": [{"map": 50, "window": )" +
           std::to_string(window) + R"(, "choice": )" + std::to_string(choice) +
           R"(, "text": "To the sanctum", "to": {"map": )" + std::to_string(to_map) +
           R"(, "x": 1, "y": 2, "z": 3)" + dir + R"(}}]}})"));
  return b;
}

class HubChoices : public ::testing::Test {
 protected:
  HubChoices() : field_(kv::test::field_with_subsystems()) {}
  void SetUp() override {
    script_ = choice_script(&text_index_);
    field_.bind(script_);
    kv::test::set_current_map(kChoiceMap);
  }
  void TearDown() override { logic::hub_state_apply(nullptr); }
  // The seed's offset of a label's word: counted from the end of the script header, as the door hooks' are,
  // while the VM counts from its code base behind the message table.
  std::uint32_t offset(const char* label) { return code_base_delta() + 4 * script_.label_index(label); }
  std::uint32_t code_base_delta() {
    const std::vector<std::uint8_t>& block = field_.script();
    return 4u * (block[4] | (block[5] << 8) | (block[6] << 16) | (static_cast<std::uint32_t>(block[7]) << 24));
  }
  void use(const SeedBuilder& b) {
    seed_ = kv::test::read_ok(b);
    logic::hub_state_apply(&seed_);
    logic::hub_hook_choices(kChoiceMap, field_.script());
  }
  bool run_word(const char* label) {
    field_.vm().code_pos = field_.vm().code_offset_of(script_.label_index(label));
    return logic::hub_ask_choice(field_.vm());
  }
  static logic::HubState& hub() { return logic::hub_state(); }

  ApFixture ap_;
  FieldHarness field_;
  ScriptBuilder script_;
  int text_index_ = 0;
  kv::game::ap::Seed seed_;
};

TEST_F(HubChoices, ExtraOptionWidensTheChoiceAndSendsThePartyIntoTheChamber) {
  ASSERT_GT(code_base_delta(), 0u) << "the fixture's code base must lie behind the message table";
  use(choices_seed(offset("window"), offset("choice"), 60));
  ASSERT_EQ(hub().choice_hooks.size(), 1u);
  EXPECT_EQ(hub().choice_hooks[0].count, 2);
  EXPECT_EQ(kv::game::ap::hub_ask_hook_armed(), 1);

  EXPECT_FALSE(run_word("start"));
  EXPECT_TRUE(run_word("window"));
  EXPECT_EQ(field_.last_service_text("msg_window_open").substr(0, 16), "rect=2,3,20,3 te");
  EXPECT_EQ(field_.vm().code_pos, field_.vm().code_offset_of(script_.label_index("choice")));
  EXPECT_EQ(hub().hooked_choice, nullptr);
  EXPECT_TRUE(ap_.logged(R"(hub: ask: Seer, encounter 18: map 50's choice at )" +
                         kv::runtime::format_text("%#x", offset("choice")) +
                         R"(: option 2 "To the sanctum" added)"));

  EXPECT_TRUE(run_word("choice"));
  EXPECT_EQ(field_.vm().choice_count, 3);

  // At the word after the result's stores: one of the choice's own options lets the script go on.
  field_.vm().code_pos = field_.vm().code_offset_of(script_.label_index("after"));
  field_.vm().set_accumulator(1);
  EXPECT_FALSE(logic::hub_ask_choice(field_.vm()));
  // The extra option: controls unlocked and the transfer to the option's target, with direction 0.
  field_.vm().set_accumulator(2);
  EXPECT_TRUE(logic::hub_ask_choice(field_.vm()));
  EXPECT_EQ(field_.vm().wait_state, fld::kWaitMapChange);
  EXPECT_EQ(field_.vm().wait_arg, 60);
  EXPECT_EQ(field_.vm().change_angle, 0);
  EXPECT_EQ(FieldHarness::leader().s32(fld::leader::kPosX), 1);
  EXPECT_EQ(FieldHarness::leader().s32(fld::leader::kPosZ), 3);
  EXPECT_TRUE(ap_.logged(R"(hub: ask: Seer, encounter 18: "To the sanctum" chosen: to map 60 (1, 2, 3), with its story view)"));
  EXPECT_EQ(hub().answered, 1);
  EXPECT_EQ(hub().answered_yes, 1);
}

// The whole path as the map runs: the interpreter offers the words, the window's text comes through the
// message-window text hook, and the choice waits with three options.
TEST_F(HubChoices, RunningScriptShowsTheExtraLineAndThreeOptions) {
  ap_.apply(choices_seed(offset("window"), offset("choice"), 60));
  logic::install_logic_hooks();
  logic::hub_hook_choices(kChoiceMap, field_.script());
  ASSERT_EQ(kv::game::ap::hub_ask_hook_armed(), 1);
  field_.run_frames(4);
  EXPECT_EQ(field_.vm().wait_state, fld::kWaitChoice);
  EXPECT_EQ(field_.vm().choice_count, 3);
  std::vector<std::uint8_t> expected = {'H', 'e', 'l', 'l', 'o', 0x80, 0x80};
  logic::append_field_text(expected, "To the sanctum");
  expected.push_back(0);
  EXPECT_EQ(hub().option_text, expected);
  EXPECT_TRUE(ap_.logged(R"("To the sanctum" added)"));
}

TEST_F(HubChoices, OptionOutOfTheChamberQuietsItsAsk) {
  use(choices_seed(offset("window"), offset("choice"), 70, R"(, "dir": 90)"));
  field_.vm().set_accumulator(2);
  field_.vm().code_pos = field_.vm().code_offset_of(script_.label_index("choice") + 3);
  EXPECT_TRUE(logic::hub_ask_choice(field_.vm()));
  EXPECT_EQ(field_.vm().change_angle, 90);
  EXPECT_TRUE(ap_.logged(", out of the chamber"));
  EXPECT_EQ(hub().quiet.count(0), 1u);
  EXPECT_EQ(hub().answered, 0);
}

TEST_F(HubChoices, OffsetsNotNamingTheShapeAddNoOption) {
  // The window offset names the sleep word instead of the window operation.
  use(choices_seed(offset("start"), offset("choice"), 60));
  EXPECT_TRUE(hub().choice_hooks.empty());
  EXPECT_EQ(kv::game::ap::hub_ask_hook_armed(), 0);
  const std::uint32_t sleep_word = field_.vm().code_word_at(field_.vm().code_offset_of(script_.label_index("start")));
  EXPECT_TRUE(ap_.logged(kv::runtime::format_text(
      "hub: ask: Seer, encounter 18: map 50's choice at %#x (window %#x) is not the shape the seed names (%#010x, "
      "%#010x); no extra option",
      offset("choice"), offset("start"), 0xDC000002u, sleep_word)));
  // A choice offset past the code reads 0 (printf's "%#010x" writes 0 without its "0x").
  ap_.clear_log();
  use(choices_seed(offset("window"), 4000, 60));
  EXPECT_TRUE(hub().choice_hooks.empty());
  EXPECT_TRUE(ap_.logged("(0000000000, 0x68"));
  // Another map's options are not looked at.
  ap_.clear_log();
  logic::hub_hook_choices(51, field_.script());
  EXPECT_TRUE(ap_.ap_lines().empty());
}

TEST_F(HubChoices, HookLeavesTheWordsAloneWhereTheChamberDoesNotApply) {
  use(choices_seed(offset("window"), offset("choice"), 60));
  // Inside the chamber without its view.
  kv::test::set_current_map(60);
  EXPECT_FALSE(run_word("window"));
  // Won chamber.
  kv::test::set_current_map(kChoiceMap);
  ap_.state().active = true;
  ap_.state().progress.goal_won.push_back(18);
  EXPECT_FALSE(run_word("window"));
}

// The window's text gains the option's line, indented like the first two lines.
TEST_F(HubChoices, WindowTextGainsTheIndentedLine) {
  use(choices_seed(offset("window"), offset("choice"), 60));
  hub().hooked_choice = &hub().choice_hooks[0];
  hub().hooked_text_index = 4;
  const auto encode = [](const std::string& t) {
    std::vector<std::uint8_t> out;
    logic::append_field_text(out, t);
    return out;
  };
  const std::vector<std::uint8_t> option = encode("To the sanctum");
  const std::vector<std::uint8_t> indent = {0xFE, 0x01, 0xFE, 0x01};  // two two-byte codes (254)
  struct Case {
    const char* name;
    std::vector<std::uint8_t> text;
    std::vector<std::uint8_t> expected;
  };
  auto cat = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<std::uint8_t> br = {0x80, 0x80};  // 0x4000
  const std::vector<std::uint8_t> end2 = {0x82, 0x80};  // 0x4002
  const Case cases[] = {
      {"shared indent", cat({indent, {'A'}, br, indent, {'B'}, {0}}),
       cat({indent, {'A'}, br, indent, {'B'}, br, indent, option, {0}})},
      {"no common start", cat({{'A'}, br, {'B'}, {0}}), cat({{'A'}, br, {'B'}, br, option, {0}})},
      {"one line", cat({indent, {'A'}, {0}}), cat({indent, {'A'}, br, option, {0}})},
      {"0x4002 ends it", cat({{'A'}, br, {'B'}, end2, {'x', 0}}), cat({{'A'}, br, {'B'}, br, option, end2, {'x', 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = logic::hub_ask_window_text(4, c.text);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), c.expected);
  }
  // A text without an end within 400 codes counts as ending at its start.
  const std::vector<std::uint8_t> runaway(500, 'A');
  const auto out = logic::hub_ask_window_text(4, runaway);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()),
            cat({br, option, std::vector<std::uint8_t>(8, 'A')}));
  // Another text index, or no hooked window: the window's own text.
  EXPECT_TRUE(logic::hub_ask_window_text(5, cases[0].text).empty());
  hub().hooked_choice = nullptr;
  EXPECT_TRUE(logic::hub_ask_window_text(4, cases[0].text).empty());
}

}  // namespace
