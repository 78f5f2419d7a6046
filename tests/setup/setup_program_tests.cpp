// Whole-program tests of korvane-setup in a window under Xvfb: exit codes, screenshots of every page with both
// renderers, the script actions, Save and Save & Play, mods and the tracker job.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "tests/support/disc_builder.h"
#include "tests/support/image_block_builder.h"
#include "tests/support/mods_builder.h"
#include "tests/support/seed_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/zip_builder.h"

namespace kv::setup {
namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs korvane-setup with a private configuration and home folder, so no real settings are touched.
class SetupProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "needs a display (the test script runs ctest under xvfb-run)";
  }

  RunResult Start(const std::vector<std::string>& args, const std::string& env = {}) {
    std::string command = "cd " + Quote(dir_.path().string()) +
                          " && env ASAN_OPTIONS=detect_leaks=0 HOME=" + Quote(dir_.path().string()) +
                          " XDG_CONFIG_HOME=" + Quote(config().string()) + " KV_SETUP_SCRIPT= " + env + " " +
                          Quote(test::built_program_path("korvane-setup").string());
    for (const std::string& arg : args) command += " " + Quote(arg);
    command += " > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    RunResult run;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = test::read_text_file(dir_ / "out.txt");
    run.err = test::read_text_file(dir_ / "err.txt");
    return run;
  }

  fs::path config() const { return dir_.path() / "config"; }
  fs::path settings_file() const { return config() / "korvane" / "config.ini"; }

  std::string Disc1() {
    const auto files = test::WriteCdImage(test::MakeGameDiscSpec(0, 1), dir_.path() / "discs-in", "disc1");
    return files.image.string();
  }

  test::TempDir dir_;
};

// A screenshot is not blank when it holds many different byte values (the PNG's rows are stored unpacked).
bool LooksDrawn(const fs::path& png) {
  const std::vector<std::uint8_t> bytes = test::read_file(png);
  if (bytes.size() < 10000) return false;
  std::set<std::uint8_t> values(bytes.begin(), bytes.end());
  return values.size() > 64;
}

TEST_F(SetupProgram, ExitCodes) {
  EXPECT_EQ(Start({"--version"}).code, 0);
  const RunResult bad = Start({"--bogus"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("usage: korvane-setup"), std::string::npos);
  EXPECT_EQ(Start({"--page", "Discs"}).code, 2);
  EXPECT_EQ(Start({"--frames", "3"}).code, 1);
  EXPECT_EQ(Start({"--do", "quit"}).code, 0);
  EXPECT_EQ(Start({"--from-game", "--do", "quit"}).code, 1);
  EXPECT_EQ(Start({"--frames", "3"}, "KV_SETUP_SCRIPT=quit").code, 0);
  const RunResult unwritable = Start({"--screenshot", (dir_.path() / "no" / "such" / "shot.png").string()});
  EXPECT_EQ(unwritable.code, 3);
  EXPECT_NE(unwritable.out.find("setup: could not write"), std::string::npos);
}

TEST_F(SetupProgram, ScreenshotsOfEveryPageWithBothRenderers) {
  const std::string disc1 = Disc1();
  for (const char* renderer : {"gl", "sdl"}) {
    for (const char* page : {"discs", "display", "sound", "controls", "gameplay", "memcards", "mods", "archipelago"}) {
      const fs::path shot = dir_.path() / (std::string(page) + "-" + renderer + ".png");
      const RunResult run = Start({"--renderer", renderer, "--page", page, "--set", "disc1=" + disc1, "--screenshot",
                                   shot.string(), "--frames", "4"});
      EXPECT_EQ(run.code, 0) << page << " " << renderer << "\n" << run.err;
      EXPECT_NE(run.out.find("setup: wrote " + shot.string()), std::string::npos) << run.out;
      EXPECT_NE(run.out.find(std::string(renderer) == "sdl" ? "SDL renderer)" : "OpenGL)"), std::string::npos)
          << run.out;
      EXPECT_TRUE(LooksDrawn(shot)) << shot;
    }
  }
}

TEST_F(SetupProgram, SaveWritesPageKeysAndKeepsTheRest) {
  const std::string disc1 = Disc1();
  test::write_file(settings_file(), "# my notes\nfoo=bar\ndisc1=" + disc1 + "\ndisc2=\ninstant_text=0\nvolume=90\n");
  const RunResult run = Start({"--do", "set:volume=40,bogus-action,save,quit"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("setup: unknown action 'bogus-action'"), std::string::npos);
  const std::string text = test::read_text_file(settings_file());
  EXPECT_EQ(text.rfind("# my notes\nfoo=bar\ndisc1=" + disc1 + "\nvolume=40\n", 0), 0u) << text;
  EXPECT_EQ(text.find("disc2"), std::string::npos);
  EXPECT_EQ(text.find("instant_text"), std::string::npos);
  EXPECT_NE(text.find("window=windowed\n"), std::string::npos);
}

TEST_F(SetupProgram, SaveIsRefusedWithoutADiscOne) {
  const RunResult run = Start({"--do", "set:volume=40,save,quit"});
  EXPECT_EQ(run.code, 0);
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SetupProgram, SaveAndPlayFromTheGameReturnsZero) {
  const std::string disc1 = Disc1();
  const RunResult run = Start({"--from-game", "--set", "disc1=" + disc1, "--do", "play"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(test::read_text_file(settings_file()).find("disc1=" + disc1), std::string::npos);
  // Closing with unsaved changes asks first; the frame limit then ends the run.
  EXPECT_EQ(Start({"--from-game", "--set", "volume=5", "--do", "close", "--frames", "5"}).code, 1);
}

TEST_F(SetupProgram, InstallsAndOrdersModPackages) {
  const std::string disc1 = Disc1();
  const fs::path mods = dir_.path() / "mods";
  const test::ModPackageSpec fixture("better_shops", "1.2.0", {{"shops.patch", "# nothing yet\n"}});
  test::write_file(dir_ / "pkg.zip", test::BuildZip({test::StoredEntry("mod.json", test::BuildModJson(fixture)),
                                                     test::StoredEntry("shops.patch", "# nothing yet\n")}));
  test::write_file(settings_file(), "disc1=" + disc1 + "\nmods=" + mods.string() + "\n");
  const RunResult run = Start({"--do", "mods-install:" + (dir_ / "pkg.zip").string() + ",save,quit"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("setup: installed better_shops 1.2.0 into"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(mods / "better_shops" / "mod.json"));
  EXPECT_NE(test::read_text_file(settings_file()).find("mod_order=better_shops"), std::string::npos);

  const RunResult toggled = Start({"--do", "mods-toggle:better_shops,save,quit"});
  EXPECT_EQ(toggled.code, 0);
  EXPECT_NE(test::read_text_file(settings_file()).find("mod_order=-better_shops"), std::string::npos);

  // A screenshot run never removes a mod, even through the Remove dialog.
  const RunResult shot = Start({"--page", "mods", "--do", "mods-select:better_shops,mods-remove", "--screenshot",
                                (dir_ / "m.png").string(), "--frames", "5"});
  EXPECT_EQ(shot.code, 0) << shot.err;
  EXPECT_TRUE(fs::exists(mods / "better_shops"));

  const RunResult broken = Start({"--do", "mods-install:" + (dir_ / "missing.zip").string(), "--frames", "4"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(broken.err.find("setup: installed"), std::string::npos);
}

TEST_F(SetupProgram, TrackerJobRunsAndReports) {
  const RunResult refused = Start({"--do", "render-tracker-maps,wait-tracker-render,quit"});
  EXPECT_EQ(refused.code, 0);
  EXPECT_EQ(refused.out.find("rendering into"), std::string::npos);

  const std::string disc1 = Disc1();
  const RunResult run = Start({"--set", "disc1=" + disc1, "--do", "render-tracker-maps,wait-tracker-render,quit"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("setup: tracker maps: rendering into " + dir_.path().string()), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" images; "), std::string::npos) << run.out;
}

TEST_F(SetupProgram, AutodetectFindsDiscsInTheDiscsFolder) {
  test::WriteCdImage(test::MakeGameDiscSpec(0, 1), config() / "korvane" / "discs", "disc1");
  const RunResult found = Start({"--set", "volume=50", "--do", "autodetect,quit"});
  EXPECT_EQ(found.code, 0);
  EXPECT_NE(found.err.find("setup: autodetect: Found Disc 1 (no Disc 2 there)."), std::string::npos) << found.err;
  // Without --set the first frame finds it quietly; Save then keeps it.
  const RunResult quiet = Start({"--do", "save,quit"});
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_NE(test::read_text_file(settings_file()).find("disc1=" + (config() / "korvane" / "discs").string()),
            std::string::npos);
}

TEST_F(SetupProgram, FirstFrameStatesAndSeedPages) {
  const std::string disc1 = Disc1();
  test::SeedBuilder seed(4);
  seed.chest(1001, 5, 10);
  test::write_file(dir_ / "AP_1.zip", test::BuildZip({test::StoredEntry("a.apav2", seed.text()),
                                                      test::StoredEntry("b.apav2", seed.text())}));
  const std::string zip = (dir_ / "AP_1.zip").string();
  struct Case {
    const char* page;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"discs", {"--state", "quit-confirm"}},
      {"controls", {"--state", "capture-key"}},
      {"controls", {"--state", "capture-pad"}},
      {"discs", {"--state", "game-missing"}},
      {"archipelago", {"--set", "ap_seed=" + zip}},
      {"archipelago", {"--set", "ap_seed=" + zip, "--set", "ap_seed_entry=b.apav2", "--set", "ap_password=secret"}},
      {"memcards", {"--set", "ap_seed=" + zip, "--set", "ap_seed_entry=a.apav2"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {
        "--page", c.page, "--set", "disc1=" + disc1, "--screenshot", (dir_ / "s.png").string(), "--frames", "3"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult run = Start(args);
    EXPECT_EQ(run.code, 0) << c.page << "\n" << run.err;
    EXPECT_EQ(run.out.find("secret"), std::string::npos);
    EXPECT_EQ(run.err.find("secret"), std::string::npos);
  }
}

TEST_F(SetupProgram, HeaderBannerFromDiscOneWithBothRenderers) {
  test::DiscSpec fixture = test::MakeGameDiscSpec(0, 1);
  fixture.entries[12] = test::BuildImageBlockEntry({test::MakeImageBlock(2, 640, 240, 0, 11)});
  const std::string disc1 = test::WriteCdImage(fixture, dir_.path() / "banner", "disc1").image.string();
  for (const char* renderer : {"gl", "sdl"}) {
    const fs::path shot = dir_.path() / (std::string("banner-") + renderer + ".png");
    const RunResult run =
        Start({"--renderer", renderer, "--set", "disc1=" + disc1, "--screenshot", shot.string(), "--frames", "3"});
    EXPECT_EQ(run.code, 0) << renderer << "\n" << run.err;
    EXPECT_TRUE(LooksDrawn(shot)) << shot;
  }
}

}  // namespace
}  // namespace kv::setup
