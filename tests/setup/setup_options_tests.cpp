// Tests of setup's command line: pre-scan, options, page names and action lists.
#include "setup/setup_options.h"

#include <gtest/gtest.h>

namespace kv::setup {
namespace {

// These tests run setup's command-line parser and the small helpers around it on fixed inputs,
// opening no window. Parse passes one argument list and an optional script text to the parser, and
// the tests check both the returned result and the fields left in the output structure. The
// remaining tests call the comma splitter, the page-name lookup, the usage text and the
// window-size rule directly.
CommandLineResult Parse(std::vector<std::string> args, ParsedCommandLine& out, std::string script = {}) {
  return parse_command_line(args, script, out);
}

TEST(SetupOptions, PreScanFindsHelpAndVersionAnywhere) {
  ParsedCommandLine out;
  EXPECT_EQ(Parse({"--frames", "3", "--version"}, out), CommandLineResult::version);
  // The pre-scan looks at option values too.
  EXPECT_EQ(Parse({"--state", "--help"}, out), CommandLineResult::help);
  // Both words are present and help is the answer; an unknown option before --version, as in the
  // next check, does not turn the result into bad.
  EXPECT_EQ(Parse({"--help", "--version"}, out), CommandLineResult::help);
  EXPECT_EQ(Parse({"--bogus", "--version"}, out), CommandLineResult::version);
}

TEST(SetupOptions, BadCommandLines) {
  // Three ways to fail: an unknown option, a value that does not fit (page names are
  // case-sensitive, --set needs an equals sign), and a last option with its value missing.
  const std::vector<std::vector<std::string>> bad = {{"--bogus"},         {"--page"},   {"--page", "Discs"},
                                                     {"--set", "volume"}, {"--frames"}, {"--do"}};
  for (const auto& args : bad) {
    ParsedCommandLine out;
    EXPECT_EQ(Parse(args, out), CommandLineResult::bad) << args.front();
  }
}

TEST(SetupOptions, OptionsAreRead) {
  ParsedCommandLine out;
  ASSERT_EQ(Parse({"--from-game", "--page", "mods", "--set", "=1", "--set", "volume=40=x", "--state", "a", "--state",
                   "quit-confirm", "--do", "save; ,quit", "--renderer", "sdl", "--screenshot", "shot.png"},
                  out, "close"),
            CommandLineResult::run);
  EXPECT_TRUE(out.options.from_game);
  EXPECT_TRUE(out.options.test_run);
  EXPECT_EQ(out.options.page, 6);
  ASSERT_EQ(out.options.sets.size(), 2u);
  // The key ends at the first equals sign, so "=1" has an empty key and "volume=40=x" keeps "40=x"
  // as its value.
  EXPECT_EQ(out.options.sets[0], (std::pair<std::string, std::string>{"", "1"}));
  EXPECT_EQ(out.options.sets[1], (std::pair<std::string, std::string>{"volume", "40=x"}));
  // A repeated --state replaces the earlier one, whereas --set adds up.
  EXPECT_EQ(out.options.state, "quit-confirm");
  // The script's actions follow those of --do.
  EXPECT_EQ(out.options.actions, (std::vector<std::string>{"save", "quit", "close"}));
  EXPECT_EQ(out.renderer, "sdl");
  EXPECT_EQ(out.frames, 6);  // a screenshot without --frames captures the 6th counted frame
}

TEST(SetupOptions, FramesAndScreenshot) {
  ParsedCommandLine out;
  ASSERT_EQ(Parse({"--screenshot", "a.png", "--frames", "-2"}, out), CommandLineResult::run);
  // A negative count falls back to 6 with a screenshot, as if --frames were absent.
  EXPECT_EQ(out.frames, 6);
  ASSERT_EQ(Parse({"--screenshot", "a.png", "--frames", "9"}, out), CommandLineResult::run);
  EXPECT_EQ(out.frames, 9);
  ASSERT_EQ(Parse({"--frames", "0"}, out), CommandLineResult::run);
  EXPECT_EQ(out.frames, 0);
  // The same structure took screenshot runs just before, so nothing from an earlier parse may
  // linger.
  EXPECT_FALSE(out.options.test_run);
  ASSERT_EQ(Parse({"--screenshot", ""}, out), CommandLineResult::run);
  EXPECT_TRUE(out.options.test_run);
  // An empty screenshot path still makes a test run but does not bring in the 6-frame default.
  EXPECT_EQ(out.frames, 0);
}

TEST(SetupOptions, SplitCommasAndPageNames) {
  EXPECT_EQ(split_commas("save; ,quit"), (std::vector<std::string>{"save", "quit"}));
  // Outer spaces are trimmed and inner ones kept; empty pieces vanish.
  EXPECT_EQ(split_commas(" a b ;;c,"), (std::vector<std::string>{"a b", "c"}));
  EXPECT_TRUE(split_commas("").empty());
  const char* names[8] = {"discs", "display", "sound", "controls", "gameplay", "memcards", "mods", "archipelago"};
  for (int i = 0; i < 8; ++i) {
    // Starting from -1 keeps a lookup that writes nothing from passing for page 0.
    int page = -1;
    EXPECT_TRUE(page_from_name(names[i], page));
    EXPECT_EQ(page, i);
    EXPECT_EQ(page_name(i), names[i]);
  }
  int page = 0;
  EXPECT_FALSE(page_from_name("Discs", page));
  EXPECT_FALSE(page_from_name("memory cards", page));
}

TEST(SetupOptions, UsageLinesUp) {
  const std::string text = usage_text();
  EXPECT_EQ(text.rfind("Korvane Setup 0.03.00\nusage: korvane-setup [--help]", 0), 0u);
  // The 21 spaces match the width of "usage: korvane-setup ", so continued options align under the
  // first.
  EXPECT_NE(text.find("\n                     [--set KEY=VALUE]"), std::string::npos);
}

TEST(SetupOptions, WindowSizeFollowsTheContentScaleAndTheUsableArea) {
  const struct {
    float content_scale;
    int usable_w, usable_h;
    int w, h;
  } cases[] = {
      {1.0f, 1280, 720, 920, 660},   // below 95 % and 92 %
      {2.0f, 1280, 720, 1216, 662},  // held to 95 % of 1280 and 92 % of 720
      {1.5f, 0, 0, 1380, 990},       // no usable bounds: the scaled size
      {0.5f, 0, 0, 920, 660},        // 0.5 and 8 are taken as 1
      {8.0f, 0, 0, 920, 660},       {0.0f, 1920, 1080, 920, 660}, {7.5f, 0, 0, 6900, 4950},
  };
  for (const auto& c : cases) {
    int w = 0;
    int h = 0;
    // At scale 2 the base 920 by 660 becomes 1840 by 1320, then is cut to 1216 by 662 (662.4
    // rounded down).
    setup_window_size(window_content_scale(c.content_scale), c.usable_w, c.usable_h, w, h);
    EXPECT_EQ(w, c.w) << c.content_scale << " " << c.usable_w;
    EXPECT_EQ(h, c.h) << c.content_scale << " " << c.usable_w;
  }
}

}  // namespace
}  // namespace kv::setup
