// Whole-program runs of the title: korvane started on a fixture title disc plays the boot opening, answers the
// pad on the title screen, runs New Game through its screens and the prologue to the field; --map goes straight
// to the field once per process; a game over comes back to the title; KV_LOAD_SAVE without a save warns.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/title_builder.h"

namespace {

using kv::test::ShellQuote;

// Sizes of the five blocks of a state dump, in file order: block 9, 2, 3, 4 and 6.
constexpr std::size_t kDumpField = 2624;
constexpr std::size_t kDumpHeader = 672;
constexpr std::size_t kDumpStatus = 768;
constexpr std::size_t kDumpStats = 1664;
constexpr std::size_t kDumpInventory = 3112;
constexpr int kFirstMap = 5;

struct Dump {
  std::vector<std::uint8_t> header, status, stats;
};

Dump read_dump(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Dump d;
  if (bytes.size() != kDumpField + kDumpHeader + kDumpStatus + kDumpStats + kDumpInventory) return d;
  auto take = [&](std::size_t at, std::size_t n) {
    return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
  };
  d.header = take(kDumpField, kDumpHeader);
  d.status = take(kDumpField + kDumpHeader, kDumpStatus);
  d.stats = take(kDumpField + kDumpHeader + kDumpStatus, kDumpStats);
  return d;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class TitleRun : public ::testing::Test {
 protected:
  void SetUp() override { make_disc(nullptr); }

  // The title disc with one field map; `image` replaces the title program image.
  void make_disc(const kv::test::TitleProgramImage* image) {
    kv::test::TitleDiscOptions options;
    options.field.maps[kFirstMap] = kv::test::MapEntryBuilder().bytes();
    if (image != nullptr) options.field.title_program = image->entry();
    cue = kv::test::MakeTitleDisc(options, dir.path() / "disc").cue;
  }

  // Runs korvane headless on the fixture disc with its own configuration folders.
  kv::test::ShellRun run(const std::string& args, const std::string& env = "") {
    std::string command = "env -u APPDATA -u ProgramData -u USERPROFILE -u KV_TRACE -u KV_LOAD_SAVE";
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"}) {
      command += std::string(" ") + name + "=" + ShellQuote((dir.path() / name).string());
    }
    command += " SDL_VIDEO_DRIVER=dummy SDL_AUDIODRIVER=dummy " + env + " ";
    command += ShellQuote(kv::test::built_program_path("korvane").string()) + " --headless --no-audio " + args +
               " --disc1 " + ShellQuote(cue.string()) + " 2>&1";
    return kv::test::RunShell(command);
  }

  kv::test::TempDir dir;
  std::filesystem::path cue;
};

// Start through the title menu and the sound, vibration and hero screens; on the naming screen Circle deletes
// the default name's last letter and the keyboard's accept key takes "Rowan"; Cross keeps combat mode 0. The
// prologue starts its movie, Start skips it, the field program is read and the run switches to the field,
// whose first frame dumps the new game's blocks.
TEST_F(TitleRun, BootOpeningThroughNewGameAndThePrologueToTheField) {
  std::string input;
  auto tap = [&](int frame, const char* button) {
    input += std::to_string(frame) + ":" + button + "," + std::to_string(frame + 2) + ":none,";
  };
  for (int frame = 620; frame <= 780; frame += 40) tap(frame, "start");
  tap(810, "circle");
  tap(822, "cross");
  tap(834, "right");
  tap(846, "cross");
  tap(858, "start");
  tap(938, "start");  // skips the prologue's first part, and with it the other two
  input.pop_back();
  const auto dump = dir.path() / "first_field_frame.bin";
  const auto r = run("--frames 1200 --input " + input, "KV_TRACE=1 KV_STATE_DUMP=1:" + ShellQuote(dump.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;

  // The boot opening's two movies play before the title screen, once each.
  EXPECT_EQ(count_of(r.output, "movie_open"), 3) << r.output;  // logo, opening, prologue
  EXPECT_LT(r.output.find("movie_open"), r.output.find("title_screen")) << r.output;
  EXPECT_NE(r.output.find("program image of archive file 3100"), std::string::npos) << r.output;

  const Dump d = read_dump(dump);
  ASSERT_FALSE(d.header.empty()) << r.output;
  EXPECT_EQ(d.header[66], 1);  // the first hero's name differs from the default
  EXPECT_EQ(d.header[67], 0);
  EXPECT_EQ(d.header[68], 0);  // sound mode
  EXPECT_EQ(d.header[69], 0);  // hero 1
  EXPECT_EQ(d.header[70], 0);  // vibration off: the screen offers it on only with an analog pad in port 0
  EXPECT_EQ(d.header[73], 1);  // combat mode 0
  EXPECT_EQ(d.header[74], 0);
  EXPECT_EQ(d.header[75], 0);
  EXPECT_EQ(d.header[79], 0);  // no Battle Rank screen without the sound test's unlock
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.stats.data() + 36)), "Rowan");
  EXPECT_EQ(d.status[0], 1);  // hero 1 in slot 0
}

// --map skips the boot opening, the title and New Game: the first hero keeps the name the title image gives
// it, and without one takes the default name of the naming screen's letters.
TEST_F(TitleRun, StartMapGoesStraightToTheField) {
  struct Case {
    const char* image_name;
    std::string_view expected;
  };
  for (const Case& c : {Case{"Taven", "Taven"}, Case{"", kv::test::kNamingHero1Default}}) {
    kv::test::TitleProgramImage image;
    image.hero_name(1, c.image_name);
    kv::test::TitleImageTables(image);
    make_disc(&image);
    const auto dump = dir.path() / "map.bin";
    const auto r = run("--frames 120 --map " + std::to_string(kFirstMap),
                       "KV_TRACE=1 KV_STATE_DUMP=1:" + ShellQuote(dump.string()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(count_of(r.output, "movie_open"), 0) << r.output;
    EXPECT_EQ(count_of(r.output, "title_screen"), 0) << r.output;
    const Dump d = read_dump(dump);
    ASSERT_FALSE(d.header.empty()) << r.output;
    EXPECT_EQ(d.header[69], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.stats.data() + 36)), c.expected) << c.image_name;
  }
}

// Without the menus no save can be loaded: KV_LOAD_SAVE warns once and the title goes on.
TEST_F(TitleRun, LoadSaveWithoutAValidSaveWarnsAndShowsTheTitle) {
  for (const char* value : {"5", "1:5", "x"}) {
    const auto r = run("--frames 700", std::string("KV_TRACE=1 KV_LOAD_SAVE=") + value);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(count_of(r.output, "KV_LOAD_SAVE: no valid save at that position"), 1) << value << r.output;
    EXPECT_EQ(count_of(r.output, "title_screen"), 1) << value << r.output;
  }
}

}  // namespace
