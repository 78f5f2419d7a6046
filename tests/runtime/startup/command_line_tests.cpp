// Tests of the game's command line: the option loop, the saved keys, and the option text readers.
#include "runtime/startup/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/host/runtime.h"
#include "settings/settings.h"

namespace kv::runtime {
namespace {

// Checks how an argument list is turned into start options, and what the standalone text readers
// return for odd input. The fixture's tests all go through parse(), which writes to three places:
// options, run_copy and the process-wide runtime instance. GoogleTest builds a new fixture for
// each test, so the first two start fresh, while the runtime outlives a test and is reset before
// and after it. Within a test nothing is reset by itself, so loops over cases assign new objects
// before each parse.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime_reset(); }
  void TearDown() override { runtime_reset(); }

  // The list holds the options alone, without the program's name in front.
  ParseResult parse(const std::vector<std::string>& args) {
    return parse_command_line(args, options, run_copy, runtime_instance());
  }

  StartOptions options;
  settings::Settings run_copy;
};

TEST_F(CommandLineTest, SettingOptionsGoIntoTheRunCopyAndListTheirKeysInOrder) {
  const ParseResult r = parse({"--no-dither", "--dither", "--memcard1", "none", "--no-audio", "--headless"});
  ASSERT_EQ(r.outcome, ParseOutcome::kRun);
  EXPECT_TRUE(options.settings_changed);
  // A key is appended for each setting option without removing duplicates, so dither stands twice
  // while its stored value is that of the later option. --headless is not a setting and adds no
  // key.
  EXPECT_EQ(options.saved_keys, (std::vector<std::string>{"dither", "dither", "memcard1", "audio"}));
  EXPECT_EQ(settings::settings_get(run_copy, "dither", ""), "1");
  EXPECT_EQ(settings::settings_get(run_copy, "memcard1", ""), "none");
  EXPECT_EQ(settings::settings_get(run_copy, "audio", ""), "0");
  // Index 0 is card 1. The value "none" still counts as given.
  EXPECT_TRUE(options.memcard_given[0]);
  EXPECT_FALSE(options.memcard_given[1]);
  EXPECT_TRUE(options.headless);
  EXPECT_FALSE(options.forced_audio);
}

TEST_F(CommandLineTest, PathOptionsAreMadeAbsoluteOrKeptPlain) {
  // --disc stores under the same key as --disc1. The dump folder stays relative as typed, while
  // the disc, mods and seed paths are made absolute.
  ASSERT_EQ(parse({"--disc", "game/one.cue", "--dump", "out", "--mods", "m", "--ap-seed", "s.apav2"}).outcome,
            ParseOutcome::kRun);
  const std::string disc1 = settings::settings_get(run_copy, "disc1", "");
  EXPECT_TRUE(std::filesystem::path(disc1).is_absolute()) << disc1;
#ifdef _WIN32
  EXPECT_TRUE(disc1.ends_with("game\\one.cue")) << disc1;  // made absolute with the system's separators
#else
  EXPECT_TRUE(disc1.ends_with("game/one.cue")) << disc1;
#endif
  EXPECT_TRUE(options.disc1_given);
  EXPECT_EQ(options.dump_dir, std::filesystem::path("out"));
  EXPECT_TRUE(std::filesystem::path(runtime_instance().mods_dir).is_absolute());
  EXPECT_TRUE(options.ap_seed_given);
  EXPECT_TRUE(std::filesystem::path(options.ap_seed).is_absolute());
}

TEST_F(CommandLineTest, EndsAtVersionHelpAndBadArguments) {
  struct Case {
    std::vector<std::string> args;
    ParseOutcome outcome;
  };
  // Reading stops at the first argument that decides the outcome: --version wins over the unknown
  // option behind it. An option whose value is missing, a single dash and a wrong letter case are
  // all usage errors.
  const Case cases[] = {
      {{"--version", "--bogus"}, ParseOutcome::kVersion},
      {{"--disc1", "x.cue", "--help"}, ParseOutcome::kHelp},
      {{"--bogus"}, ParseOutcome::kUsageError},
      {{"--disc1"}, ParseOutcome::kUsageError},
      {{"--headless", "--frames"}, ParseOutcome::kUsageError},
      {{"-headless"}, ParseOutcome::kUsageError},
      {{"--Headless"}, ParseOutcome::kUsageError},
      {{"--input", "30:Cross"}, ParseOutcome::kRun},  // the button names are checked later in the start-up
  };
  for (const Case& c : cases) {
    options = StartOptions{};
    run_copy = settings::Settings{};
    EXPECT_EQ(parse(c.args).outcome, c.outcome) << c.args.front();
  }
}

TEST_F(CommandLineTest, AValueTheSettingsRefuseEndsTheLineAndIsNeverListedForSaving) {
  struct Case {
    std::string option;
    // Kept apart from the option because --disc and --disc1 share the key disc1.
    std::string key;
    std::string value;
  };
  const Case cases[] = {
      {"--disc1", "disc1", "/discs/one\n.cue"},         {"--disc", "disc1", "/discs/one\r.cue"},
      {"--disc2", "disc2", "/discs/two\n.cue"},         {"--memcard1", "memcard1", "/cards/one\n.mcd"},
      {"--memcard2", "memcard2", "/cards/two\r\n.mcd"},
  };
  for (const Case& c : cases) {
    options = StartOptions{};
    run_copy = settings::Settings{};
    // An earlier value is stored first, so the test can tell a refusal that leaves the setting
    // alone from one that clears it.
    settings::settings_set(run_copy, c.key, "/kept/before");
    // The refused option stands between two good ones: the one before it must stay listed, the one
    // after it must not be read.
    const ParseResult r = parse({"--no-dither", c.option, c.value, "--no-audio"});
    EXPECT_EQ(r.outcome, ParseOutcome::kRefusedValue) << c.option;
    // The message names the option and the key, never the refused value.
    EXPECT_EQ(r.refusal, c.option + ": cannot store the setting " + c.key + ": the value holds a line break");
    EXPECT_EQ(options.saved_keys, (std::vector<std::string>{"dither"})) << c.option;
    EXPECT_EQ(settings::settings_get(run_copy, c.key, ""), "/kept/before") << c.option;
    EXPECT_EQ(settings::settings_get(run_copy, "audio", "unset"), "unset") << c.option;  // the line ended there
  }
}

TEST_F(CommandLineTest, TrackerFolderIsTakenOnlyWhenItIsNoOption) {
  // The folder is optional: the next argument here is an option, so it is left for the loop and
  // still sets headless.
  ASSERT_EQ(parse({"--render-tracker-maps", "--headless"}).outcome, ParseOutcome::kRun);
  EXPECT_TRUE(options.tracker);
  EXPECT_TRUE(options.tracker_dir.empty());
  EXPECT_TRUE(options.headless);

  options = StartOptions{};
  ASSERT_EQ(parse({"--render-tracker-maps", "out", "--headless"}).outcome, ParseOutcome::kRun);
  EXPECT_EQ(options.tracker_dir, std::filesystem::path("out"));

  options = StartOptions{};
  // The later --no-ut-zip also clears the path that --ut-zip has just stored.
  ASSERT_EQ(parse({"--ut-zip", "out.zip", "--no-ut-zip"}).outcome, ParseOutcome::kRun);
  EXPECT_TRUE(options.ut_zip.empty());
  EXPECT_TRUE(options.no_ut_zip);
}

TEST_F(CommandLineTest, NumbersMapAndMapPosition) {
  // Number readers skip leading blanks and stop at the first character that does not fit, so "
  // -12abc" gives -12 and "x7" gives 0. Two position numbers fill the front of the array and leave
  // zeros behind them, but are too few to set has_start_pos.
  ASSERT_EQ(parse({"--entry", "  -12abc", "--frames", "0", "--map", "x7", "--map-pos", "10,20"}).outcome,
            ParseOutcome::kRun);
  EXPECT_EQ(options.entry, -12);
  EXPECT_EQ(options.frames, 0u);
  EXPECT_EQ(runtime_instance().start_map, 0);
  EXPECT_FALSE(runtime_instance().has_start_pos);
  EXPECT_EQ(runtime_instance().start_pos, (std::array<int, 5>{10, 20, 0, 0, 0}));

  // Four numbers are enough for a start position; the fifth stays 0.
  ASSERT_EQ(parse({"--map-pos", "1,-2,3,4"}).outcome, ParseOutcome::kRun);
  EXPECT_TRUE(runtime_instance().has_start_pos);
  EXPECT_EQ(runtime_instance().start_pos, (std::array<int, 5>{1, -2, 3, 4, 0}));
}

TEST(CommandLineNumbers, PrefixReadersSaturateAndStopAtOtherCharacters) {
  EXPECT_EQ(read_int_prefix(""), 0);
  EXPECT_EQ(read_int_prefix(" +42x"), 42);
  EXPECT_EQ(read_int_prefix("99999999999"), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
  // would give a wider type.
  EXPECT_EQ(read_int_prefix("-99999999999"), -2147483647 - 1);
  EXPECT_EQ(read_u64_prefix("120frames"), 120u);
  EXPECT_EQ(read_u64_prefix("abc"), 0u);
  EXPECT_EQ(read_u64_prefix("99999999999999999999999"), 18446744073709551615u);
}

TEST(CommandLineTexts, CaptureFramesShotsAndInputScripts) {
  // The empty piece between the commas is skipped, not read as frame 0.
  EXPECT_EQ(parse_capture_frames("1,,3"), (std::set<std::uint64_t>{1, 3}));
  EXPECT_EQ(parse_capture_frames(""), (std::set<std::uint64_t>{}));

  // Pieces without a number before the colon, or without a colon, are dropped. Both remaining
  // pieces name frame 5 and the later one wins, which leaves one entry.
  const auto shots = parse_shots(":a.png,5:b.png,nocolon,5:c.png");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots.at(5), std::filesystem::path("c.png"));

  std::map<std::uint64_t, std::uint16_t> script;
  ASSERT_TRUE(
      parse_input_script("30:cross+start,90:none,45,60:l2+r2+l1+r1+triangle+circle+square+select", script, nullptr));
  // Button bits are added up: cross 64 and start 2048 make 2112. The eight buttons at 60 fill the
  // low nine bits except cross, 511 - 64 = 447. "none" stores an explicit 0, and "45" has no colon
  // and leaves no entry.
  EXPECT_EQ(script, (std::map<std::uint64_t, std::uint16_t>{{30, 2112}, {60, 447}, {90, 0}}));

  std::map<std::uint64_t, std::uint16_t> directions;
  ASSERT_TRUE(parse_input_script("1:up+right+down+left,1:up", directions, nullptr));
  EXPECT_EQ(directions.at(1), 4096);  // a later piece with the same vblank replaces it

  std::string bad;
  std::map<std::uint64_t, std::uint16_t> empty_part;
  // The trailing plus leaves an empty button name, which fails the script like an unknown one.
  EXPECT_FALSE(parse_input_script("5:cross+", empty_part, &bad));
  EXPECT_EQ(bad, "");
  std::map<std::uint64_t, std::uint16_t> wrong_case;
  // Names are case-sensitive, and the failing name is handed back as typed, without its vblank or
  // the valid name before it.
  EXPECT_FALSE(parse_input_script("10:cross,30:cross+Start", wrong_case, &bad));
  EXPECT_EQ(bad, "Start");
}

TEST(CommandLineTexts, UsageNamesTheProgram) {
  const std::string usage = usage_text("./korvane");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(usage.rfind("usage: ./korvane [--help] [--version] [--disc1 IMAGE]", 0), 0u);
  EXPECT_TRUE(usage.ends_with("[--debug] [--ap-seed FILE [--ap-seed-entry NAME]]\n"));
}

}  // namespace
}  // namespace kv::runtime
