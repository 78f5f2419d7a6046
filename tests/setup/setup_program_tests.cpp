// Whole-program tests of korvane-setup in a window under Xvfb: exit codes, screenshots of every page with both
// renderers, the first-frame states and the header banner read from the pictures, the script actions, Save and
// Save & Play, mods, the tracker job, a real file dialog, and the README's screenshots on request.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "disc/png.h"
#include "setup/file_checks.h"
#include "setup/page_rules.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/disc_builder.h"
#include "tests/support/display_check.h"
#include "tests/support/image_block_builder.h"
#include "tests/support/mods_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zlib_reference.h"
#include "tests/tools/tracker/tracker_fixtures.h"

namespace kv::setup {
namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& text) { return test::ShellQuote(text); }

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs korvane-setup with a private configuration and home folder, so no real settings are touched.
class SetupProgram : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX-only: runs korvane-setup through a POSIX shell (cd, env, timeout, redirections)";
#endif
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "needs a display (the test script runs ctest under xvfb-run)";
  }

  RunResult Start(const std::vector<std::string>& args, const std::string& env = {},
                  const fs::path& program = test::built_program_path("korvane-setup")) {
    std::string command =
        "cd " + Quote(dir_.path().string()) + " && env ASAN_OPTIONS=detect_leaks=0 HOME=" + Quote(home().string()) +
        " XDG_CONFIG_HOME=" + Quote(config().string()) + " KV_SETUP_SCRIPT= " + env + " " +
        (time_limit_ > 0 ? "timeout " + std::to_string(time_limit_) + " " : std::string()) + Quote(program.string());
    for (const std::string& arg : args) command += " " + Quote(arg);
    command += " > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    RunResult run;
#ifdef _WIN32
    run.code = status;
#else
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    run.out = test::read_text_file(dir_ / "out.txt");
    run.err = test::read_text_file(dir_ / "err.txt");
    test::stop_if_display_lost("korvane-setup", run.err);
    return run;
  }

  // The home and configuration folders: the test's own, or a home folder the test chose.
  fs::path home() const { return home_.empty() ? dir_.path() : home_; }
  fs::path config() const { return home_.empty() ? dir_.path() / "config" : home_ / ".config"; }
  fs::path settings_file() const { return config() / "korvane" / "config.ini"; }

  std::string Disc1() {
    const auto files = test::WriteCdImage(test::MakeGameDiscRecipe(0, 1), dir_.path() / "discs-in", "disc1");
    return files.image.string();
  }

  test::TempDir dir_;
  fs::path home_;
  int time_limit_ = 0;  // seconds before a run is ended (exit code 124); 0: none
};

// A screenshot's pixels (red in the lowest byte).
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  [[nodiscard]] std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};

Shot ReadShot(const fs::path& png) {
  const auto decoded = test::decode_png(test::read_file(png));
  EXPECT_TRUE(decoded.has_value()) << png;
  if (!decoded) return {};
  return Shot{static_cast<int>(decoded->width), static_cast<int>(decoded->height), decoded->pixels};
}

// Whether two pixels differ by at most `tolerance` in each colour channel.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > tolerance) return false;
  }
  return true;
}

// The rectangle holding every pixel of rows 0 to `rows` - 1 where two screenshots of one size differ, and how
// many there are.
struct Changes {
  int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
  int count = 0;
};

Changes Compare(const Shot& a, const Shot& b, int rows) {
  Changes c;
  if (a.width != b.width || a.height != b.height) return c;
  for (int y = 0; y < std::min(rows, a.height); ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (Near(a.at(x, y), b.at(x, y), 2)) continue;
      ++c.count;
      c.x0 = std::min(c.x0, x);
      c.y0 = std::min(c.y0, y);
      c.x1 = std::max(c.x1, x);
      c.y1 = std::max(c.y1, y);
    }
  }
  return c;
}

// One run of pixels of one colour along a row: the colour's index and where it starts and ends.
struct ColourRun {
  int colour = -1;
  int begin = 0;
  int end = 0;
};

// The runs along row y (from x 0 to `width`) of pixels within a few levels of one of `colours`; other pixels end
// a run.
std::vector<ColourRun> ColourRuns(const Shot& shot, int y, int width, const std::vector<std::uint32_t>& colours) {
  std::vector<ColourRun> runs;
  for (int x = 0; x < std::min(width, shot.width); ++x) {
    int found = -1;
    for (std::size_t i = 0; i < colours.size(); ++i) {
      if (Near(shot.at(x, y), colours[i], 4)) found = static_cast<int>(i);
    }
    if (found >= 0 && !runs.empty() && runs.back().colour == found && runs.back().end == x) {
      runs.back().end = x + 1;
    } else if (found >= 0) {
      runs.push_back(ColourRun{found, x, x + 1});
    }
  }
  return runs;
}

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
  EXPECT_EQ(unwritable.code, 3) << unwritable.out << unwritable.err;
  EXPECT_NE(unwritable.out.find("setup: could not write"), std::string::npos);
}

// A run that finds no display (here one that does not exist) ends the test with a failure that says the display
// could not be opened, not with setup's exit code as if setup had done something wrong.
TEST_F(SetupProgram, ARunThatFindsNoDisplayIsReportedAsALostDisplay) {
  try {
    Start({"--frames", "3"}, "DISPLAY=:4095 WAYLAND_DISPLAY=no-such-display");
    ADD_FAILURE() << "a run without a display was taken for a run of setup";
  } catch (const test::DisplayLost& lost) {
    const std::string what = lost.what();
    EXPECT_NE(what.find("korvane-setup could not open the test display"), std::string::npos) << what;
    EXPECT_NE(what.find("xvfb-clients.log"), std::string::npos) << what;
    EXPECT_NE(what.find("No available video device"), std::string::npos) << what;
  }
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
  test::WriteCdImage(test::MakeGameDiscRecipe(0, 1), config() / "korvane" / "discs", "disc1");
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
  auto shot = [&](const std::string& page, std::vector<std::string> extra, const std::string& name) {
    std::vector<std::string> args = {
        "--page", page, "--set", "disc1=" + disc1, "--screenshot", (dir_ / name).string(), "--frames", "3"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult run = Start(args);
    EXPECT_EQ(run.code, 0) << page << "\n" << run.err;
    return std::make_pair(run, ReadShot(dir_ / name));
  };

  // A binding waiting for its key or button draws that box (Cross: the right half's first row) as "Press now"
  // in the accent colour; the keyboard's box is left of the gamepad's. Only the window's upper part is compared:
  // the test display's pointer rests in the middle, where a hover tooltip may come in one run and not another.
  const Shot controls = shot("controls", {}, "controls.png").second;
  const int rows = controls.height / 2 - 20;
  const Changes key = Compare(controls, shot("controls", {"--state", "capture-key"}, "key.png").second, rows);
  const Changes pad = Compare(controls, shot("controls", {"--state", "capture-pad"}, "pad.png").second, rows);
  ASSERT_GT(key.count, 100);
  ASSERT_GT(pad.count, 100);
  EXPECT_LT(key.x1, pad.x0);
  EXPECT_GT(key.x0, controls.width / 2);                          // the right half of the table
  EXPECT_LT(key.y1 - key.y0, 60);                                 // one box, not the page
  EXPECT_LT(std::max(key.y0, pad.y0), std::min(key.y1, pad.y1));  // the same row

  // The unsaved-changes question and the game-missing message are modal dialogs: their panel, in the popup
  // background colour, covers the middle of the window (a page shows that colour only in a small tooltip; the
  // dimming behind the dialog fades in over time, so it is not measured).
  constexpr std::uint32_t kPopupBackground = 0xFF2A1D18u;  // (24, 29, 42)
  auto panel_pixels = [&](const Shot& image) {
    return std::count_if(image.pixels.begin(), image.pixels.end(),
                         [&](std::uint32_t p) { return Near(p, kPopupBackground, 1); });
  };
  for (const char* state : {"quit-confirm", "game-missing"}) {
    const auto [run, modal] = shot("discs", {"--state", state}, std::string(state) + ".png");
    EXPECT_GT(panel_pixels(modal), 20000) << state;
    if (std::string(state) == "game-missing") {
      EXPECT_NE(run.err.find("setup: message: " + game_missing_text()), std::string::npos) << run.err;
    }
  }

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
      {"archipelago", {"--set", "ap_seed=" + zip}},
      {"archipelago", {"--set", "ap_seed=" + zip, "--set", "ap_seed_entry=b.apav2", "--set", "ap_password=secret"}},
      {"memcards", {"--set", "ap_seed=" + zip, "--set", "ap_seed_entry=a.apav2"}},
  };
  for (const Case& c : cases) {
    const RunResult run = shot(c.page, c.extra, "s.png").first;
    EXPECT_EQ(run.out.find("secret"), std::string::npos);
    EXPECT_EQ(run.err.find("secret"), std::string::npos);
  }
}

TEST_F(SetupProgram, HeaderBannerFromDiscOneWithBothRenderers) {
  // A banner of four coloured bands across the title picture of entry 12.
  constexpr std::uint16_t kBands[4] = {0x001F, 0x03E0, 0x7C00, 0x03FF};  // red, green, blue, yellow
  test::DiscRecipe fixture = test::MakeGameDiscRecipe(0, 1);
  fixture.entries[12] = test::BuildImageBlockEntry(
      {test::MakeDrawnImageBlock(640, 240, [&](int x, int) { return kBands[std::min(x / 160, 3)]; })});
  const fs::path disc1 = test::WriteCdImage(fixture, dir_.path() / "banner", "disc1").image;

  // What the header should show: the part of the picture setup crops, read back from the fixture disc; its
  // middle row gives each band's colour and width.
  const auto picture = read_banner_image(disc1);
  ASSERT_TRUE(picture);
  const BannerImage banner = crop_banner(*picture, 20, 106, 600, 110);
  ASSERT_GT(banner.height, 0);
  std::vector<std::uint32_t> colours;
  std::vector<int> widths;
  for (int x = 0; x < banner.width; ++x) {
    const std::uint32_t p = banner.pixels[static_cast<std::size_t>(banner.height / 2 * banner.width + x)];
    if (colours.empty() || colours.back() != p) {
      colours.push_back(p);
      widths.push_back(0);
    }
    ++widths.back();
  }
  ASSERT_EQ(colours.size(), 4u);

  for (const char* renderer : {"gl", "sdl"}) {
    for (const bool with_banner : {true, false}) {
      const fs::path shot = dir_.path() / (std::string("banner-") + renderer + (with_banner ? "" : "-none") + ".png");
      const std::string disc = with_banner ? disc1.string() : Disc1();
      const RunResult run =
          Start({"--renderer", renderer, "--set", "disc1=" + disc, "--screenshot", shot.string(), "--frames", "3"});
      EXPECT_EQ(run.code, 0) << renderer << "\n" << run.err;
      const Shot image = ReadShot(shot);
      ASSERT_GT(image.height, 60) << shot;
      // The banner fills the header's height from its left edge, scaled to it: along a row through its middle
      // the bands follow in the picture's order, at the picture's proportions (the last band fades out).
      const std::vector<ColourRun> runs = ColourRuns(image, 40, image.width / 2, colours);
      std::vector<ColourRun> long_runs;
      for (const ColourRun& r : runs) {
        if (r.end - r.begin >= 20) long_runs.push_back(r);
      }
      if (!with_banner) {
        EXPECT_TRUE(long_runs.empty()) << renderer << ": a banner without a banner picture";
        continue;
      }
      ASSERT_GE(long_runs.size(), 3u) << renderer;
      EXPECT_LT(long_runs[0].begin, 20) << renderer;
      for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(long_runs[i].colour, static_cast<int>(i)) << renderer;
      const double scale = static_cast<double>(long_runs[1].end - long_runs[1].begin) / widths[1];
      EXPECT_GT(scale, 0.5) << renderer;
      EXPECT_NEAR(long_runs[2].end - long_runs[2].begin, widths[2] * scale, 4) << renderer;
      EXPECT_NEAR(long_runs[1].begin, widths[0] * scale, 4) << renderer;
    }
  }
}

TEST_F(SetupProgram, SaveAndPlayStartsTheGameBesideItOrSaysItIsMissing) {
  // Setup copied alone into a folder: Save & Play saves, then says the game is missing and stays open.
  const std::string disc1 = Disc1();
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  const fs::path setup = bin / test::built_program_path("korvane-setup").filename();
  fs::copy_file(test::built_program_path("korvane-setup"), setup);
  const RunResult missing = Start({"--set", "disc1=" + disc1, "--do", "play", "--frames", "6"}, {}, setup);
  EXPECT_EQ(missing.code, 1) << missing.err;  // still open when the frames ran out
  EXPECT_NE(missing.err.find("setup: message: " + game_missing_text()), std::string::npos) << missing.err;
  EXPECT_NE(test::read_text_file(settings_file()).find("disc1=" + disc1), std::string::npos);

  // With a program of the game's name beside it, Save & Play starts it and ends setup.
  const fs::path marker = dir_.path() / "game-started";
  // The mark is written under another name and renamed, so that it is whole once it is there.
  test::write_file(bin / kGameProgram, "#!/bin/sh\necho started > " + Quote(marker.string() + ".part") + " && mv " +
                                           Quote(marker.string() + ".part") + " " + Quote(marker.string()) + "\n");
  fs::permissions(bin / kGameProgram, fs::perms::owner_all);
  const RunResult started = Start({"--set", "volume=30", "--do", "play", "--frames", "20"}, {}, setup);
  EXPECT_EQ(started.code, 0) << started.err;
  // The game runs on after setup ends: wait for its mark. The bound only guards against a hang, generous for a
  // loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(test::read_text_file(marker), "started\n");
  EXPECT_NE(test::read_text_file(settings_file()).find("volume=30"), std::string::npos);
}

TEST_F(SetupProgram, RemovesAndReordersMods) {
  const std::string disc1 = Disc1();
  const fs::path mods = dir_.path() / "mods";
  test::BuildModPackage(mods, test::ModPackageSpec("alpha", "1.0.0", {{"a.patch", "# a\n"}}));
  test::BuildModPackage(mods, test::ModPackageSpec("beta", "2.0.0", {{"b.patch", "# b\n"}}));
  test::write_file(settings_file(), "disc1=" + disc1 + "\nmods=" + mods.string() + "\nmod_order=alpha,beta\n");
  auto order = [&]() {
    const std::string text = test::read_text_file(settings_file());
    const std::size_t at = text.find("mod_order=");
    return at == std::string::npos ? std::string() : text.substr(at + 10, text.find('\n', at) - at - 10);
  };

  // Moving down, then past the end (nothing), then up past the top (nothing).
  EXPECT_EQ(Start({"--do", "mods-select:alpha,mods-down,mods-down,save,quit"}).code, 0);
  EXPECT_EQ(order(), "beta,alpha");
  EXPECT_EQ(Start({"--do", "mods-select:beta,mods-up,save,quit"}).code, 0);
  EXPECT_EQ(order(), "beta,alpha");
  EXPECT_EQ(Start({"--do", "mods-select:alpha,mods-up,save,quit"}).code, 0);
  EXPECT_EQ(order(), "alpha,beta");

  // Removing deletes the package's folder and says so; the other stays.
  const RunResult removed = Start({"--do", "mods-select:beta,mods-remove,mods-remove-confirm,quit"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_NE(removed.err.find("setup: removed beta 2.0.0 from " + (mods / "beta").string()), std::string::npos)
      << removed.err;
  EXPECT_FALSE(fs::exists(mods / "beta"));
  EXPECT_TRUE(fs::exists(mods / "alpha" / "mod.json"));
}

TEST_F(SetupProgram, SeedDialogOpensInDownloadsAndAnswers) {
  if (std::system("command -v zenity > /dev/null && command -v xdotool > /dev/null") != 0) {
    GTEST_SKIP() << "zenity and xdotool are not installed (scripts/install-deps.sh installs them)";
  }
  // A real dialog: setup opens it in the downloads folder, a seed's bare file name typed into it is found
  // there, and the answer reaches the settings.
  const std::string disc1 = Disc1();
  const fs::path downloads = dir_.path() / "Downloads";
  test::SeedBuilder seed(4);
  seed.chest(1001, 5, 10);
  test::write_file(downloads / "AP_7.zip", test::BuildZip({test::StoredEntry("a.apav2", seed.text())}));
  test::write_file(settings_file(), "disc1=" + disc1 + "\n");
  // The desktop names the downloads folder in its user-dirs file, where SDL looks for it.
  test::write_file(config() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
  std::thread keys([] {
    const std::string title = "Choose your Archipelago seed";
    // Tests that type into windows of the shared test display take turns through a lock file.
    const std::string keys =
        "timeout 20 xdotool windowfocus --sync \"$w\" && sleep 0.3 && xdotool key --clearmodifiers ctrl+l && "
        "sleep 0.3 && xdotool type --delay 5 AP_7.zip && sleep 0.3 && xdotool key Return";
    const std::string command = "w=$(timeout 30 xdotool search --sync --name '" + title +
                                "' | head -n 1) && export w && flock -w 60 /tmp/korvane-test-keyboard.lock -c " +
                                Quote(keys);
    EXPECT_EQ(std::system(command.c_str()), 0);
  });
  time_limit_ = 90;  // a dialog that never answers ends the run instead of the test
  const RunResult run = Start({"--page", "archipelago", "--do", "browse:seed,wait-dialog,save,quit"},
                              "GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1");
  keys.join();
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(test::read_text_file(settings_file()).find("ap_seed=" + (downloads / "AP_7.zip").string()),
            std::string::npos)
      << test::read_text_file(settings_file());
}

// Quitting while a file dialog is open ends the dialog program SDL started for it. A stand-in zenity, first on
// the path, answers SDL's version question and then waits, as a dialog nobody answers does; setup opens the Disc 1
// dialog and, once the stand-in runs, is asked to close (SIGTERM, which SDL turns into the quit event a window
// close gives).
TEST_F(SetupProgram, QuittingEndsTheOpenFileDialog) {
#ifndef __linux__
  GTEST_SKIP() << "the dialog program is looked for among Linux's processes";
#else
  const fs::path bin = dir_.path() / "bin";
  const fs::path pid_file = dir_.path() / "zenity.pid";
  test::write_file(bin / "zenity",
                   "#!/bin/sh\n"
                   "if [ \"$1\" = --version ]; then echo 3.44.0; exit 0; fi\n"
                   "echo $$ > \"$ZENITY_PID_FILE\"\n"
                   "i=0; while [ $i -lt 60 ]; do sleep 1; i=$((i+1)); done\n");
  const fs::path closer = dir_.path() / "close-when-dialog-up.sh";
  test::write_file(closer,
                   "#!/bin/sh\n"
                   "\"$SETUP\" \"$@\" & setup=$!\n"
                   "i=0; while [ ! -s \"$ZENITY_PID_FILE\" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n"
                   "kill -TERM $setup; wait $setup\n");
  for (const fs::path& script : {bin / "zenity", closer}) {
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
  }
  const char* path = std::getenv("PATH");
  // The waits end as soon as the dialog is up or the run is over: their bounds (2 minutes for the dialog, 3 for
  // the run) only guard against a hang and are generous for a loaded machine.
  time_limit_ = 180;
  const RunResult run = Start({"--do", "browse:disc1"},
                              "PATH=" + Quote(bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")) +
                                  " DBUS_SESSION_BUS_ADDRESS=disabled: ZENITY_PID_FILE=" + Quote(pid_file.string()) +
                                  " SETUP=" + Quote(test::built_program_path("korvane-setup").string()),
                              closer);
  EXPECT_EQ(run.code, 0) << run.err;
  const std::string pid_text = test::read_text_file(pid_file);
  ASSERT_FALSE(pid_text.empty()) << "the stand-in zenity never ran: " << run.err;
  const pid_t dialog = static_cast<pid_t>(std::atoi(pid_text.c_str()));
  ASSERT_GT(dialog, 0);
  // Gone, or a zombie left for the system to reap: either way no dialog is left on the screen.
  auto running = [dialog] {
    const std::string stat = test::read_text_file("/proc/" + std::to_string(dialog) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const bool left_running = running();
  if (left_running) kill(dialog, SIGKILL);
  EXPECT_FALSE(left_running) << "the dialog program outlived setup";
#endif
}

// The README's screenshots of every page (docs/screenshots/setup-<page>.png), taken from a fixture installation
// when KV_SCREENSHOT_DIR names the folder to write them to: a Disc 1 with its banner and a Disc 2, two installed
// mods, and tracker maps rendered from the disc. scripts/screenshots.sh runs it with KV_SCREENSHOT_HOME set to a
// neutral home folder, so that no scratch path shows in the pictures.
TEST_F(SetupProgram, ReadmeScreenshots) {
  const char* out = std::getenv("KV_SCREENSHOT_DIR");
  if (out == nullptr || *out == 0) GTEST_SKIP() << "KV_SCREENSHOT_DIR names no folder (scripts/screenshots.sh)";
  const char* chosen_home = std::getenv("KV_SCREENSHOT_HOME");
  home_ = chosen_home != nullptr && *chosen_home != 0 ? fs::path(chosen_home) : dir_.path() / "home";

  // Disc 1: a dusk sky over hills as the banner, and the field maps and world block the built-in tracker
  // layout draws.
  test::DiscRecipe disc1 = test::MakeGameDiscRecipe(0, 1);
  disc1.entries[12] = test::BuildImageBlockEntry({test::MakeDrawnImageBlock(640, 240, [](int x, int y) {
    const double t = std::clamp((y - 106) / 110.0, 0.0, 1.0);
    const double ridge = 176 + 14 * std::sin(x / 47.0) + 7 * std::sin(x / 13.0 + 1.0);
    int r = static_cast<int>(4 + 26 * t * t);
    int g = static_cast<int>(5 + 11 * t);
    int b = static_cast<int>(14 + 6 * (1 - t));
    if (y > ridge) {
      r = 5;
      g = 3;
      b = 9;
    }
    return static_cast<std::uint16_t>(r | g << 5 | b << 10);
  })});
  tools::AddWorldFixture(disc1);
  tools::AddFieldMapFixture(disc1, 12, 320, 240);
  tools::AddFieldMapFixture(disc1, 13, 320, 240);
  tools::AddFieldMapFixture(disc1, 40, 640, 480);
  const fs::path games = home() / "Games" / "Aruvell";
  const fs::path disc1_path = test::WriteCdImage(disc1, games, "Aruvell (Disc 1)").image;
  const fs::path disc2_path = test::WriteCdImage(test::MakeGameDiscRecipe(0, 2), games, "Aruvell (Disc 2)").image;

  // Two mods, one enabled.
  const fs::path mods = config() / "korvane" / "mods";
  test::write_file(mods / "better_shops" / "mod.json",
                   R"({"format": 1, "id": "better_shops", "name": "Better Shops", "version": "1.2.0",
  "author": "Example Author", "tags": ["shops", "balance"],
  "description": "Cheaper potions and a new item at the end of the harbour shop.",
  "patches": ["shops.patch"]})");
  test::write_file(mods / "better_shops" / "shops.patch",
                   "item 5 price 100 50     # cheaper\nshop 3 3 0 0x20         # a new item at the end of shop 3\n");
  test::write_file(mods / "better_shops" / "README.md", "Better Shops\n\nMakes the harbour shop friendlier.\n");
  test::write_file(mods / "hard_mode" / "mod.json",
                   R"({"format": 1, "id": "hard_mode", "name": "Hard Mode", "version": "0.4.0",
  "author": "Example Author", "tags": ["enemies"], "description": "Tougher enemies.", "patches": ["enemies.patch"]})");
  test::write_file(mods / "hard_mode" / "enemies.patch", "enemy 7 hp 100 200\n");
  test::write_file(settings_file(), "disc1=" + disc1_path.string() + "\ndisc2=" + disc2_path.string() +
                                        "\nmod_order=better_shops,-hard_mode\n");

  for (const char* page : {"discs", "display", "sound", "controls", "gameplay", "memcards", "mods", "archipelago"}) {
    const fs::path shot = dir_.path() / (std::string(page) + ".png");
    std::vector<std::string> args = {"--page", page, "--screenshot", shot.string(), "--frames", "6"};
    if (std::string(page) == "archipelago") {
      args.insert(args.end(), {"--do", "render-tracker-maps,wait-tracker-render"});
    }
    const RunResult run = Start(args);
    ASSERT_EQ(run.code, 0) << page << "\n" << run.err;
    if (std::string(page) == "archipelago") {
      EXPECT_NE(run.out.find("tracker maps: done ("), std::string::npos) << run.out;
    }
    // Stored as compressed RGB, as the README's pictures are kept.
    const Shot image = ReadShot(shot);
    ASSERT_GT(image.width, 0) << page;
    const std::vector<std::uint8_t> png = disc::png_encode_rgb(image.pixels, static_cast<std::uint32_t>(image.width),
                                                               static_cast<std::uint32_t>(image.height));
    const fs::path target = fs::path(out) / ("setup-" + std::string(page) + ".png");
    test::write_file(target, png);
    std::printf("wrote %s (%dx%d)\n", target.string().c_str(), image.width, image.height);
  }
}

}  // namespace
}  // namespace kv::setup
