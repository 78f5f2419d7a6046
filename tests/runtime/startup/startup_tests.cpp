// Tests of the runtime's per-vblank step and of the game's start-up: the disc check, the environment clean-up,
// the tracker progress lines, and whole runs of the korvane program as a child (window runs need a display).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "disc/file_image.h"
#include "runtime/host/controller.h"
#include "runtime/host/debug_console.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/runtime.h"
#include "runtime/startup/command_line.h"
#include "runtime/startup/startup.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/disc_builder.h"
#include "tests/support/display_check.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace kv::runtime {
namespace {

using kv::test::TempDir;

// The start-up reads and removes KV_ variables; ones set by whoever runs the tests (KV_SKIP_FUZZ, say) must
// not change what these tests see, so the process starts without any.
const bool g_kv_environment_cleared = [] {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("KV_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
  return true;
}();

// ---- Helpers ----

std::string quoted(const std::string& text) { return kv::test::ShellQuote(text); }

using RunResult = kv::test::ShellRun;

// Runs a program with only the given variables added to a cleared KV_ environment; both streams collected.
RunResult run_program_with(const std::filesystem::path& program, const std::map<std::string, std::string>& env,
                           const std::string& args, const std::filesystem::path& folder) {
  std::string command = "cd " + quoted(folder.string()) + " && env";
  for (const char* name : {"KV_DISC1", "KV_DISC2", "KV_KEYS", "KV_SHOT", "KV_TRACE", "KV_PACE", "KV_DEBUG_INPUT",
                           "APPDATA", "ProgramData", "USERPROFILE"}) {
    command += std::string(" -u ") + name;
  }
  for (const auto& [name, value] : env) command += " " + name + "=" + quoted(value);
  command += " " + quoted(program.string()) + " " + args + " 2>&1 </dev/null";
  return kv::test::RunShell(command);
}

// The width and height in a PNG file's header; zeros for a file too short to hold them.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& path) {
  const std::string bytes = kv::test::read_text_file(path);
  if (bytes.size() < 24) return {0, 0};
  auto be32 = [&](std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  return {be32(16), be32(20)};
}

bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

// Temporary configuration, data, documents and home folders, a work folder and fixture discs of the first
// release: a run never reads or writes the tester's own folders.
class KorvaneRun : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX-only: runs korvane through a POSIX shell (cd, env -u, redirections), with script stand-ins";
#endif
    config = dir.path() / "config";
    work = dir.path() / "work";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(work);
    disc1 = kv::test::WriteCdImage(kv::test::MakeGameDiscRecipe(0, 1), dir.path() / "images", "Game Disc 1").image;
    disc2 = kv::test::WriteCdImage(kv::test::MakeGameDiscRecipe(0, 2), dir.path() / "images", "Game Disc 2").image;
  }

  RunResult run(const std::string& args, std::map<std::string, std::string> env = {},
                const std::filesystem::path& program = kv::test::built_program_path("korvane")) {
    env["XDG_CONFIG_HOME"] = config.string();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"}) {
      if (env.count(name) == 0) env[name] = (dir.path() / name).string();
    }
    // The system's D-Bus library, which SDL's video start-up loads, keeps a buffer the leak checker reports.
    const std::filesystem::path suppressions = dir.path() / "lsan.supp";
    if (!std::filesystem::exists(suppressions)) kv::test::write_file(suppressions, "leak:libdbus-1.so\n");
    env["LSAN_OPTIONS"] = "suppressions=" + suppressions.string();
    if (env.count("SDL_VIDEO_DRIVER") == 0) env["SDL_AUDIO_DRIVER"] = "dummy";
    RunResult result = run_program_with(program, env, args, work);
    kv::test::stop_if_display_lost(program.filename().string(), result.output);
    return result;
  }

  std::filesystem::path settings_file() const { return config / "korvane" / "config.ini"; }
  std::string settings_text() const {
    return std::filesystem::exists(settings_file()) ? kv::test::read_text_file(settings_file()) : std::string();
  }

  TempDir dir;
  std::filesystem::path config;
  std::filesystem::path work;
  std::filesystem::path disc1;
  std::filesystem::path disc2;
};

// ---- Whole runs without a window ----

TEST_F(KorvaneRun, HeadlessRunOnAFixtureDiscReachesTheProgramLoopAndEndsAtTheFrameLimit) {
  const RunResult r = run("--headless --frames 120 --no-dither --disc1 " + quoted(disc1.string()));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The loop checks the title program's image before it enters the title (a bare fixture disc has none).
  EXPECT_NE(r.output.find("archive file 1 of disc 1 gives no program image"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("stopped after 120 vblanks\n"), std::string::npos) << r.output;
  // A headless run saves no option and opens no log file.
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
  EXPECT_FALSE(std::filesystem::exists(config / "korvane" / "korvane.log"));
}

TEST_F(KorvaneRun, TheTitleReadsItsProgramImageFromTheDiscAndAMissingOneIsReportedOnce) {
  const std::string missing = "[port] loader: archive file 1 of disc 1 gives no program image";
  kv::test::DiscRecipe titled = kv::test::MakeGameDiscRecipe(0, 1);
  titled.entries[1] = kv::test::ConsoleImageBuilder(kv::disc::kProgramImageBase, 64).entry();
  const std::filesystem::path with_title = kv::test::WriteCdImage(titled, dir.path() / "titled", "Game Disc 1").image;
  const RunResult present = run("--headless --frames 3 --disc1 " + quoted(with_title.string()), {{"KV_TRACE", "1"}});
  EXPECT_EQ(present.exit_code, 0) << present.output;
  EXPECT_NE(present.output.find("[trace] loader: program image of archive file 1 of disc 1, 64 bytes at vblank 0\n"),
            std::string::npos)
      << present.output;
  EXPECT_EQ(present.output.find(missing), std::string::npos) << present.output;

  const RunResult absent = run("--headless --frames 3 --disc1 " + quoted(disc1.string()));
  EXPECT_EQ(absent.exit_code, 0) << absent.output;
  std::size_t reports = 0;
  for (std::size_t at = absent.output.find(missing); at != std::string::npos;
       at = absent.output.find(missing, at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 1u) << absent.output;
}

TEST_F(KorvaneRun, MapStartsANewGameStraightInTheField) {
  const RunResult r = run("--headless --frames 5 --map 0 --disc1 " + quoted(disc1.string()));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The field runs: this disc holds no map 0, so map loading reports the missing script.
  EXPECT_EQ(r.output.find("program #3100 is not ported yet"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("map loading: a map entry without script section"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("program #1 is not ported yet"), std::string::npos) << r.output;
}

TEST_F(KorvaneRun, Disc2OfAnotherReleaseIsNotUsed) {
  const std::filesystem::path other =
      kv::test::WriteCdImage(kv::test::MakeGameDiscRecipe(1, 2), dir.path() / "other", "Other Disc 2").image;
  const RunResult r =
      run("--headless --frames 2 --disc1 " + quoted(disc1.string()) + " --disc2 " + quoted(other.string()));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find(" Disc 2 is not used.\n"), std::string::npos) << r.output;
}

TEST_F(KorvaneRun, NoUsableDisc1InARunThatMayNotStartSetupExplainsAndEndsWith2) {
  const std::string missing = (dir.path() / "nowhere.cue").string();
  struct Case {
    std::string args;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  const Case cases[] = {
      {"--headless --frames 5", {}, "No disc image yet: run korvane-setup, put your disc images in a \"discs\" folder"},
      {"--headless --disc1 " + quoted(missing), {}, "disc 1 image expected, " + missing + ": "},
      {"--frames 5", {{"KV_DISC1", missing}}, "disc 1 image expected, " + missing + ": "},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = c.env;
    env["SDL_VIDEO_DRIVER"] = "dummy";
    const RunResult r = run(c.args, env);
    EXPECT_EQ(r.exit_code, 2) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Korvane 0.03.00\nusage: "), std::string::npos) << r.output;
  }
}

// The button names of --input are checked once the discs are open, after the options were saved: the run ends
// with 2 and the message alone (no usage), before any window opens.
TEST_F(KorvaneRun, UnknownInputButtonEndsWith2AfterTheOptionsAreSaved) {
  const RunResult r = run("--no-dither --input 30:cross+Start --frames 5 --disc1 " + quoted(disc1.string()),
                          {{"SDL_VIDEO_DRIVER", "dummy"}});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_NE(r.output.find("unknown button 'Start' in --input\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("usage: "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("could not be opened"), std::string::npos) << r.output;
  EXPECT_NE(settings_text().find("dither=0\n"), std::string::npos) << settings_text();
}

TEST_F(KorvaneRun, SettingOptionsAreSavedButEnvironmentOverridesNever) {
  // A dump run (a tool run that saves options) with Disc 1 from the environment.
  const RunResult dump = run("--no-dither --memcard1 none --dump out --entry 6",
                             {{"KV_DISC1", disc1.string()}, {"SDL_VIDEO_DRIVER", "dummy"}});
  EXPECT_NE(dump.exit_code, 2) << dump.output;
  std::string text = settings_text();
  EXPECT_NE(text.find("dither=0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("memcard1=none\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("disc1="), std::string::npos) << text;

  // An option naming the disc is saved as an absolute path.
  const RunResult named =
      run("--disc1 " + quoted(disc1.string()) + " --dump out --entry 6", {{"SDL_VIDEO_DRIVER", "dummy"}});
  EXPECT_NE(named.exit_code, 2) << named.output;
  text = settings_text();
  EXPECT_NE(text.find("disc1=" + disc1.string() + "\n"), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::exists(config / "korvane" / "korvane.log"));

  // A tracker run applies its options to the run only.
  std::filesystem::remove(settings_file());
  run("--render-tracker-maps " + quoted((dir.path() / "maps").string()) + " --no-ut-zip --dither --disc1 " +
          quoted(disc1.string()),
      {{"SDL_VIDEO_DRIVER", "dummy"}});
  EXPECT_EQ(settings_text(), "");
}

TEST_F(KorvaneRun, ACommandLineValueTheSettingsRefuseEndsWith2AndIsNeverSaved) {
  std::filesystem::create_directories(settings_file().parent_path());
  kv::test::write_file(settings_file(), "memcard1=/cards/kept.mcd\n");
  const RunResult r = run("--no-dither --memcard1 " + quoted("/cards/one\n.mcd") + " --dump out --entry 6",
                          {{"KV_DISC1", disc1.string()}, {"SDL_VIDEO_DRIVER", "dummy"}});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_NE(r.output.find("--memcard1: cannot store the setting memcard1: the value holds a line break\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Korvane 0.03.00\nusage: "), std::string::npos) << r.output;
  EXPECT_EQ(settings_text(), "memcard1=/cards/kept.mcd\n");
}

TEST_F(KorvaneRun, KvVramPngWritesVideoMemoryAndReportsAPictureThatCannotBeWritten) {
  const std::string args = "--headless --frames 2 --disc1 " + quoted(disc1.string());
  const std::filesystem::path picture = dir.path() / "vram.png";
  const RunResult written = run(args, {{"KV_VRAM_PNG", picture.string()}});
  EXPECT_EQ(written.exit_code, 0) << written.output;
  EXPECT_EQ(png_size(picture), (std::pair<std::uint32_t, std::uint32_t>{1024, 512}));

  // A regular file where the picture's folder should be: no user can write there.
  kv::test::write_file(dir.path() / "a file", "x");
  const std::filesystem::path unwritable = dir.path() / "a file" / "vram.png";
  const RunResult failed = run(args, {{"KV_VRAM_PNG", unwritable.string()}});
  EXPECT_EQ(failed.exit_code, 1) << failed.output;
  EXPECT_NE(failed.output.find("could not write " + unwritable.string() + "\n"), std::string::npos) << failed.output;
  EXPECT_NE(failed.output.find("stopped after 2 vblanks\n"), std::string::npos) << failed.output;
}

TEST_F(KorvaneRun, AFailedSettingsWriteIsReportedAndTheRunGoesOn) {
  // A folder where the settings file should be: the file cannot be replaced.
  std::filesystem::create_directories(settings_file() / "blocked");
  const RunResult r =
      run("--no-dither --dump out --entry 6", {{"KV_DISC1", disc1.string()}, {"SDL_VIDEO_DRIVER", "dummy"}});
  EXPECT_NE(r.output.find("cannot "), std::string::npos) << r.output;
  EXPECT_NE(r.exit_code, 2) << r.output;
  EXPECT_TRUE(std::filesystem::is_directory(settings_file() / "blocked"));
}

// The discs an interactive start finds in the configuration folder's "discs" folder are written back without a
// report when the settings file cannot be written: the found discs still serve this run.
TEST_F(KorvaneRun, DiscsFoundByTheSearchAreUsedWhenTheirWriteBackFails) {
  const std::filesystem::path discs = config / "korvane" / "discs";
  kv::test::WriteCdImage(kv::test::MakeGameDiscRecipe(0, 1), discs, "Game Disc 1");
  std::filesystem::create_directories(settings_file() / "blocked");
  const RunResult r = run("--dump out --entry 6", {{"SDL_VIDEO_DRIVER", "dummy"}});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("cannot "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("No disc image yet"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::is_directory(settings_file() / "blocked"));
}

TEST_F(KorvaneRun, HeadlessArchipelagoSeedKeepsDebuggingAndUsesItsOwnCardOnlyWhenAsked) {
  const std::filesystem::path seed = dir.path() / "game.apav2";
  kv::test::write_file(seed, kv::test::SeedBuilder(4).text());
  const std::string args =
      "--headless --frames 3 --debug --disc1 " + quoted(disc1.string()) + " --ap-seed " + quoted(seed.string());
  const RunResult own = run(args, {{"KV_AP_SEED_CARD", "1"}, {"KV_AP_SERVER", "localhost:1"}});
  EXPECT_EQ(own.exit_code, 0) << own.output;
  EXPECT_NE(
      own.output.find("[ap] the seed plays on its own memory card: " + (config / "korvane" / "archipelago").string()),
      std::string::npos)
      << own.output;
  EXPECT_EQ(own.output.find("plays without debugging"), std::string::npos) << own.output;
  // A headless run never saves the client id it makes.
  EXPECT_EQ(settings_text().find("ap_uuid"), std::string::npos);

  const RunResult plain = run(args);
  EXPECT_EQ(plain.exit_code, 0) << plain.output;
  EXPECT_EQ(plain.output.find("own memory card"), std::string::npos) << plain.output;

  kv::test::write_file(seed, "{\"format\": \"apav2\", \"version\": 99}");
  const RunResult bad = run(args, {{"SDL_VIDEO_DRIVER", "dummy"}});
  EXPECT_EQ(bad.exit_code, 1) << bad.output;
  EXPECT_NE(bad.output.find("Archipelago seed: "), std::string::npos) << bad.output;
}

// rwxr-xr-x: what a stand-in program needs to be started.
constexpr auto kExecutable = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                             std::filesystem::perms::others_exec;

// A copy of korvane in its own folder with a stand-in setup program beside it.
class KorvaneWithSetup : public KorvaneRun {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX-only: runs korvane through a POSIX shell (cd, env -u, redirections), with script stand-ins";
#endif
    KorvaneRun::SetUp();
    bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    program = bin / "korvane";
    std::filesystem::copy_file(kv::test::built_program_path("korvane"), program);
  }

  // The stand-in records its arguments, optionally writes Disc 1 into the settings file and exits with `code`.
  void write_setup(int code, bool writes_disc1) {
    std::string script = "#!/bin/sh\necho \"$@\" > " + quoted((dir.path() / "setup-args").string()) + "\n";
    if (writes_disc1) {
      script += "mkdir -p \"$XDG_CONFIG_HOME/korvane\"\nprintf 'disc1=%s\\n' " + quoted(disc1.string()) +
                " >> \"$XDG_CONFIG_HOME/korvane/config.ini\"\n";
    }
    script += "exit " + std::to_string(code) + "\n";
    kv::test::write_file(bin / "korvane-setup", script);
    std::filesystem::permissions(bin / "korvane-setup", kExecutable);
  }

  std::filesystem::path bin;
  std::filesystem::path program;
};

TEST_F(KorvaneWithSetup, InteractiveStartWithoutDiscEndsWith1WhenSetupIsClosedWithoutPlaying) {
  write_setup(1, false);
  const RunResult r = run("--frames 5", {{"SDL_VIDEO_DRIVER", "dummy"}}, program);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_EQ(kv::test::read_text_file(dir.path() / "setup-args"), "--from-game\n");
  EXPECT_NE(r.output.find("No usable Disc 1 image yet: opening korvane-setup.\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("No disc image yet: run korvane-setup"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("disc 1 image expected"), std::string::npos) << r.output;
}

TEST_F(KorvaneWithSetup, ASetupThatFailsIsNamedOnceWithTheReason) {
  // A setup that cannot be started (its interpreter does not exist) and one ended by a signal: either way the
  // message names the program's path once, then the reason, and the start ends after explaining the disc.
  const std::filesystem::path setup = bin / "korvane-setup";
  struct Case {
    const char* script;
    const char* reason;  // the start of the text after "<path>: "; empty: any
  };
  for (const Case& c : {Case{"#!/nonexistent/interpreter\n", ""},
                        Case{"#!/bin/sh\nkill -9 $$\n", "the program was ended by signal 9\n"}}) {
    kv::test::write_file(setup, c.script);
    std::filesystem::permissions(setup, kExecutable);
    const RunResult r = run("--frames 5", {{"SDL_VIDEO_DRIVER", "dummy"}}, program);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    const std::size_t first = r.output.find("\n" + setup.string() + ": ");
    ASSERT_NE(first, std::string::npos) << r.output;
    const std::string after = r.output.substr(first + setup.string().size() + 3);
    EXPECT_EQ(after.rfind(c.reason, 0), 0u) << r.output;
    EXPECT_GT(after.find('\n'), 0u) << r.output;  // a reason is given
    EXPECT_EQ(r.output.find(setup.string(), first + 2), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("No disc image yet: run korvane-setup"), std::string::npos) << r.output;
  }
}

TEST_F(KorvaneWithSetup, InteractiveStartWithoutDiscGoesOnWithTheDiscSetupSaved) {
  if (!has_display()) GTEST_SKIP() << "needs a display (the test script runs it under Xvfb)";
  write_setup(0, true);
  const RunResult r = run("--frames 5 --no-audio", {}, program);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(kv::test::read_text_file(dir.path() / "setup-args"), "--from-game\n");
  EXPECT_NE(r.output.find("stopped after 5 vblanks\n"), std::string::npos) << r.output;
}

// A capture folder that cannot be made: in a headless run the file-system error is passed on out of the program
// loop and ends the run with the file-or-folder message and exit code 1.
TEST_F(KorvaneRun, ACaptureFolderThatCannotBeMadeEndsAHeadlessRunWith1) {
  kv::test::write_file(dir.path() / "file", "x");
  const std::filesystem::path captures = dir.path() / "file" / "captures";
  const RunResult r = run("--headless --frames 7 --capture " + quoted(captures.string()) + " --capture-frames 5",
                          {{"KV_DISC1", disc1.string()}});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("A file or folder could not be used: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("captures"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("stopped after"), std::string::npos) << r.output;
}

// ---- Whole runs with a window (under Xvfb) ----

TEST_F(KorvaneRun, WindowRunCapturesTheAskedFramesAtTheDisplaySize) {
  if (!has_display()) GTEST_SKIP() << "needs a display (the test script runs it under Xvfb)";
  const std::filesystem::path captures = dir.path() / "captures";
  const RunResult r = run("--frames 7 --no-audio --capture " + quoted(captures.string()) + " --capture-frames 1,5",
                          {{"KV_DISC1", disc1.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char* name : {"frame00001.png", "frame00005.png"}) {
    ASSERT_TRUE(std::filesystem::exists(captures / name)) << name;
    // The console's display is off until a program switches it on: the picture is the 320 x 240 default.
    EXPECT_EQ(png_size(captures / name), (std::pair<std::uint32_t, std::uint32_t>{320, 240})) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(captures / "frame00002.png"));
}

// Inside the program loop of a run with a window, a file-system error is one error like any other: the error
// message with its text, exit code 3, and neither the video-memory picture nor the vblank count. The card of
// port 1 lies in a folder that cannot be made (a link to nowhere stands in its place).
TEST_F(KorvaneRun, AFileSystemErrorInTheProgramLoopOfAWindowRunStopsTheGame) {
  if (!has_display()) GTEST_SKIP() << "needs a display (the test script runs it under Xvfb)";
  std::filesystem::create_symlink("nowhere/at/all", dir.path() / "cards");
  const std::filesystem::path card = dir.path() / "cards" / "card1.mcd";
  const std::filesystem::path picture = dir.path() / "vram.png";
  const RunResult r = run("--frames 2400 --no-audio --memcard1 " + quoted(card.string()),
                          {{"KV_DISC1", disc1.string()}, {"KV_VRAM_PNG", picture.string()}});
  EXPECT_EQ(r.exit_code, 3) << r.output;
  EXPECT_NE(r.output.find("The game stopped because of an error:\n\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cards"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("A file or folder could not be used"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("stopped after"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(picture));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
}

// A window run that finds no display (here one that does not exist) ends the test with a failure that says the
// display could not be opened, not with the game's exit code as if the game had done something wrong.
TEST_F(KorvaneRun, AWindowRunThatFindsNoDisplayIsReportedAsALostDisplay) {
  try {
    run("--frames 5 --no-audio", {{"KV_DISC1", disc1.string()}, {"DISPLAY", ":4095"},
                                  {"WAYLAND_DISPLAY", "no-such-display"}});
    ADD_FAILURE() << "a run without a display was taken for a run of the game";
  } catch (const kv::test::DisplayLost& lost) {
    const std::string what = lost.what();
    EXPECT_NE(what.find("korvane could not open the test display"), std::string::npos) << what;
    EXPECT_NE(what.find("No available video device"), std::string::npos) << what;
  }
}

TEST_F(KorvaneRun, EscapeOpensTheQuitPromptAndScriptedKeysAnswerIt) {
  if (!has_display()) GTEST_SKIP() << "needs a display (the test script runs it under Xvfb)";
  const RunResult r =
      run("--frames 600 --no-audio", {{"KV_DISC1", disc1.string()}, {"KV_KEYS", "10:escape,right,enter"}});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("stopped after 10 vblanks\n"), std::string::npos) << r.output;
}

TEST_F(KorvaneRun, InteractiveArchipelagoGameDropsDebuggingAndKeepsTheKeepList) {
  if (!has_display()) GTEST_SKIP() << "needs a display (the test script runs it under Xvfb)";
  const std::filesystem::path seed = dir.path() / "game.apav2";
  kv::test::write_file(seed, kv::test::SeedBuilder(4).text());
  std::filesystem::create_directories(settings_file().parent_path());
  kv::test::write_file(settings_file(), "ap_seed=" + seed.string() + "\n");
  const RunResult r = run("--frames 3 --no-audio --debug --map 4 --disc1 " + quoted(disc1.string()),
                          {{"KV_TRACE", "1"}, {"KV_MODS_DIR", (dir.path() / "mods").string()}});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("[ap] an Archipelago game plays without debugging; ignored: --debug, --map, KV_TRACE\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("[ap] the seed plays on its own memory card: "), std::string::npos) << r.output;

  // With Archipelago switched off in the settings the same start keeps its options.
  kv::test::write_file(settings_file(), "ap_enabled=0\nap_seed=" + seed.string() + "\n");
  const RunResult off = run("--frames 3 --no-audio --map 4 --disc1 " + quoted(disc1.string()), {{"KV_TRACE", "1"}});
  EXPECT_EQ(off.exit_code, 0) << off.output;
  EXPECT_EQ(off.output.find("[ap]"), std::string::npos) << off.output;
}

// ---- In-process parts ----

class StartupParts : public kv::test::RuntimePartsTest {
 protected:
  void TearDown() override {
    ::unsetenv("KV_DEBUG_INPUT");
    kv::test::RuntimePartsTest::TearDown();
  }
};

TEST_F(StartupParts, ScriptedConsoleCommandsRunAtTheirVblanksAndAreEchoed) {
  ::setenv("KV_DEBUG_INPUT", "0:where;2:heal;x:bad;3:never", 1);
  runtime_reset();
  Runtime& rt = runtime_instance();
  rt.console_started = true;  // the channel without its reader thread
  rt.console_on = true;
  static std::vector<std::pair<std::uint64_t, std::string>> seen;
  seen.clear();
  rt.console_command = [](const std::string& line) { seen.emplace_back(runtime_instance().vblank_count, line); };
  for (int i = 0; i < 5; ++i) rt.step_vblank();
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::string>>{{0, "where"}, {2, "heal"}}));
  EXPECT_EQ(rt.console_lines, (std::deque<std::string>{"> where", "> heal"}));
}

TEST_F(StartupParts, ConsoleWithoutHandlerAnswersAndAThrowingCommandSkipsTheRestOfTheStep) {
  ::setenv("KV_DEBUG_INPUT", "0:look;1:boom;1:after", 1);
  runtime_reset();
  Runtime& rt = runtime_instance();
  rt.console_started = true;
  ::testing::internal::CaptureStderr();
  rt.step_vblank();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[debug] no game state to act on yet\n");
  EXPECT_TRUE(rt.console_lines.empty());  // no echo while the console is off

  static int hooks = 0;
  hooks = 0;
  rt.audio_feed = [] { ++hooks; };
  rt.console_command = [](const std::string& line) {
    if (line == "boom") throw std::runtime_error("boom");
  };
  EXPECT_THROW(rt.step_vblank(), std::runtime_error);
  EXPECT_EQ(rt.vblank_count, 1u);
  EXPECT_EQ(hooks, 0);
}

TEST_F(StartupParts, HeadlessStepPresentsOnlyOnCaptureVblanks) {
  TempDir dir;
  Runtime& rt = runtime_instance();
  rt.capture_dir = dir.path() / "cap";
  rt.capture_frames = {2};
  for (int i = 0; i < 4; ++i) rt.step_vblank();
  EXPECT_TRUE(std::filesystem::exists(rt.capture_dir / "frame00002.png"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rt.capture_dir), {}), 1);
}

TEST_F(StartupParts, InputScriptDrivesTheControllerLayer) {
  Runtime& rt = runtime_instance();
  ASSERT_TRUE(parse_input_script("2:cross,4:cross+start,6:none", rt.scripted_pad, nullptr));
  rt.vblank_callback = game::vsync_pad_callback;
  game::pad_set_ports(1);
  std::vector<std::uint16_t> held;
  std::vector<std::uint16_t> pressed;
  for (int i = 0; i < 8; ++i) {
    rt.step_vblank();
    held.push_back(game::pad_current(0));
    pressed.push_back(game::pad_pressed_latched(0));
    game::pad_clear_latched(0);
  }
  // The mask holds from its vblank on; a press is the new bits only.
  EXPECT_EQ(held, (std::vector<std::uint16_t>{0, 0, 64, 64, 2112, 2112, 0, 0}));
  EXPECT_EQ(pressed, (std::vector<std::uint16_t>{0, 0, 64, 0, 2048, 0, 0, 0}));
}

TEST(StartupEnvironment, CleanEnvironmentRemovesKvVariablesOutsideTheKeepList) {
  ::setenv("KV_TRACE", "0", 1);
  ::setenv("kv_lower_case", "1", 1);
  ::setenv("KV_MODS_DIR", "/m", 1);
  ::setenv("KV_EMPTY", "", 1);
  ::setenv("KVX_OTHER", "1", 1);
  const std::vector<std::string_view> keep(std::begin(kKeptVariables), std::end(kKeptVariables));
  std::vector<std::string> removed = clean_environment(keep);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"KV_EMPTY", "KV_TRACE", "kv_lower_case"}));
  EXPECT_EQ(std::getenv("KV_TRACE"), nullptr);
  EXPECT_EQ(std::getenv("KV_EMPTY"), nullptr);  // removed, not left set to an empty value
  EXPECT_EQ(std::getenv("kv_lower_case"), nullptr);
  EXPECT_STREQ(std::getenv("KV_MODS_DIR"), "/m");
  EXPECT_STREQ(std::getenv("KVX_OTHER"), "1");
  ::unsetenv("KV_MODS_DIR");
  ::unsetenv("KVX_OTHER");
}

TEST(StartupTracker, ProgressPrinterLines) {
  const std::filesystem::path folder = "/packs/av2";
  const TrackerProgressPrinter printer(folder);
  struct Case {
    tools::TrackerRenderProgress progress;
    std::string expected;
  };
  const Case cases[] = {
      {{0, 350, "maps/world.png", "world", "", 0}, "tracker maps: rendering 350 image(s) into /packs/av2\n"},
      {{200, 350, "maps/a.png", "area", "", 0}, "tracker maps: 200 of 350 done\n"},
      {{150, 350, "maps/a.png", "area", "", 0}, ""},
      {{200, 350, "", "area", "", 0}, ""},
      {{0, 12, "/packs/av2_korvane_ut.zip", "zip", "", 0},
       "tracker maps: writing the Universal Tracker zip /packs/av2_korvane_ut.zip (12 files)\n"},
      {{100, 12, "/packs/av2_korvane_ut.zip", "zip", "", 0}, ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(printer(c.progress));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected) << c.progress.done << " " << c.progress.stage;
  }
}

TEST(StartupDiscs, Disc1CheckAndExplanation) {
  TempDir dir;
  const std::string one = kv::test::WriteCdImage(kv::test::MakeGameDiscRecipe(0, 1), dir.path(), "One").image.string();
  const std::string two = kv::test::WriteCdImage(kv::test::MakeGameDiscRecipe(0, 2), dir.path(), "Two").image.string();
  EXPECT_TRUE(check_disc1(one, false));
  EXPECT_FALSE(check_disc1(two, false));
  EXPECT_TRUE(check_disc1(two, true));  // an explicit choice lets a Disc 2 stand as Disc 1
  EXPECT_FALSE(check_disc1("", true));

  // The setup program's name is the system's: "setup.exe" on Windows.
#ifdef _WIN32
  const std::string setup = "setup.exe";
#else
  const std::string setup = "korvane-setup";
#endif
  const std::string tail = "No disc image yet: run " + setup +
                           ", put your disc images in a \"discs\" folder next to the game, or\n"
                           "run once with --disc1 \"/path/to/Disc 1.cue\" (both are remembered).\n";
  EXPECT_EQ(missing_disc1_text(""), tail);
  EXPECT_EQ(missing_disc1_text(two), "disc 1 image expected, " + two + " is disc 2\n" + tail);
}

TEST(StartupUuid, MadeOf32LowerCaseHexDigits) {
  const std::string a = make_ap_uuid();
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, make_ap_uuid());
}

}  // namespace
}  // namespace kv::runtime
