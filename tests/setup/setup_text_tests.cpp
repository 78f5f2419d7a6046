// Tests of setup's small texts: typed-text clean-up, counts, labels, URLs and the shortened path text.
#include "setup/setup_text.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>

#include "tests/settings/scoped_env.h"
#include "tests/support/test_paths.h"

namespace kv::setup {
namespace {

TEST(SetupText, CleanTypedText) {
  const std::pair<const char*, const char*> cases[] = {
      {"  \"/games/disc 1.cue\"\r\n", "/games/disc 1.cue"},
      {"\t x \t", "x"},
      {"\"", "\""},  // a lone quote is kept
      {"\"\"", ""},
      {"\"a\"b\"", "a\"b"},
      {" \t\n ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_typed_text(in), out) << in;
}

TEST(SetupText, CountsAndWaits) {
  EXPECT_EQ(count_text(1, "location", "locations"), "1 location");
  EXPECT_EQ(count_text(0, "location", "locations"), "0 locations");
  EXPECT_EQ(count_text(12, "save", "saves"), "12 saves");
  EXPECT_EQ(wait_label(1000), "1 second  (default)");
  EXPECT_EQ(wait_label(500), "0.5 seconds");
  EXPECT_EQ(wait_label(2500), "2.5 seconds");
  EXPECT_EQ(wait_label(2000), "2 seconds");
}

TEST(SetupText, WindowSizes) {
  EXPECT_EQ(largest_fitting_scale(1920, 1040), 3);
  EXPECT_EQ(largest_fitting_scale(1280, 680), 2);
  EXPECT_EQ(largest_fitting_scale(0, 0), 8);
  EXPECT_EQ(largest_fitting_scale(100, 100), 1);
  EXPECT_EQ(window_size_label(3, 8), "3x   960 x 720  (default)");
  EXPECT_EQ(window_size_label(3, 2), "3x   960 x 720  (default, shrunk to fit)");
  EXPECT_EQ(window_size_label(5, 2), "5x   1600 x 1200  (shrunk to fit)");
  EXPECT_EQ(window_size_label(2, 2), "2x   640 x 480");
  EXPECT_EQ(mode_text(1920, 1080, 59.94f), "1920 x 1080  @ 59.94 Hz");
  EXPECT_EQ(mode_text(800, 600, 0.0f), "800 x 600");
}

TEST(SetupText, ControlLabels) {
  EXPECT_EQ(pad_button_label(-1), "-");
  EXPECT_EQ(pad_button_label(0), "A / Cross");
  EXPECT_EQ(pad_button_label(100), "LT / L2");
  EXPECT_EQ(pad_button_label(101), "RT / R2");
  EXPECT_EQ(key_label(0), "-");
  EXPECT_EQ(key_label(0x0D), "Enter");
}

TEST(SetupText, FolderUrls) {
  EXPECT_EQ(folder_url("C:\\My Games"), "file:///C:/My%20Games");
  EXPECT_EQ(folder_url("/home/p/Mods~_.-"), "file:///home/p/Mods~_.-");
  EXPECT_EQ(folder_url("/d/\xC3\xA9"), "file:///d/%C3%A9");
}

TEST(SetupText, OnlyWebAddressesOpen) {
  EXPECT_TRUE(is_web_address("https://example.org/mod"));
  EXPECT_TRUE(is_web_address("HTTP://example.org"));
  EXPECT_FALSE(is_web_address("file:///etc/passwd"));
  EXPECT_FALSE(is_web_address("javascript:alert(1)"));
  EXPECT_FALSE(is_web_address("https://"));
  EXPECT_FALSE(is_web_address("/usr/bin/xterm"));
}

TEST(SetupText, ShortenLeftKeepsUtf8Whole) {
  auto narrower = [](std::size_t max) { return [max](const std::string& s) { return s.size() > max; }; };
  EXPECT_EQ(shorten_left("short", narrower(10)), "short");
  EXPECT_EQ(shorten_left("/a/long/path", narrower(8)), ".../path");
  // "\xC3\xA9" is one character: the start never lands between its two bytes.
  const std::string shown = shorten_left("xy\xC3\xA9z", narrower(4));
  EXPECT_EQ(shown, "...z");
}

TEST(SetupText, SettingsPathDropsOneCharacterAtATime) {
  auto wider_than = [](std::size_t max) {
    return [max](const std::string& s) {
      return static_cast<std::size_t>(std::count_if(
                 s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; })) > max;
    };
  };
  const struct {
    const char* name;
    std::string text;
    std::size_t fits;
    std::string shown;
  } cases[] = {
      {"fits", "Settings: /c/k.ini", 30, "Settings: /c/k.ini"},
      {"its end after dots", "Settings: /home/player/.config/k/config.ini", 20, "...nfig/k/config.ini"},
      // Never shorter than 12 characters, however narrow the room.
      {"12 characters at the least", "Settings: /home/player/config.ini", 1, "...onfig.ini"},
      // Accented letters are one character each: the steps count them whole and never cut one in two.
      {"UTF-8 kept whole", "Settings: /J\xC3\xA9r\xC3\xB4me/config.ini", 18, "...r\xC3\xB4me/config.ini"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shorten_settings_path(c.text, wider_than(c.fits)), c.shown) << c.name;
  }
}

TEST(SetupText, ModsHelpNamesOnlyWhatTheProjectShips) {
  // Every file the text names (a word with a '/' or a script's extension) is in the source tree, and the text
  // speaks of no list of mods: the project keeps none.
  const std::filesystem::path root = test::test_data_path("x").parent_path().parent_path().parent_path();
  std::istringstream words{std::string(kModsPageHelp)};
  for (std::string word; words >> word;) {
    while (!word.empty() && (word.back() == '.' || word.back() == ',' || word.back() == ';')) word.pop_back();
    if (word.find('/') != std::string::npos || word.ends_with(".py")) {
      EXPECT_TRUE(std::filesystem::exists(root / word)) << word;
    }
  }
  EXPECT_EQ(std::string(kModsPageHelp).find("curated"), std::string::npos);
  EXPECT_NE(std::string(kModsPageHelp).find("mod.json"), std::string::npos);
}

// SDL's own error text when it finds no dialog program: its open-file dialog called with no zenity on the path and
// no session bus for the desktop's portal.
std::string NoDialogProgramError() {
  settings::ScopedEnv env;
  env.set("PATH", "/nonexistent");
  env.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  struct Answer {
    std::atomic<bool> done{false};
    std::string error;
  } answer;
  SDL_ShowOpenFileDialog(
      [](void* userdata, const char* const* files, int) {
        auto* a = static_cast<Answer*>(userdata);
        if (files == nullptr) a->error = SDL_GetError();
        a->done = true;
      },
      &answer, nullptr, nullptr, 0, nullptr, false);
  for (int i = 0; i < 500 && !answer.done; ++i) SDL_Delay(10);
  SDL_Quit();
  return answer.error;
}

TEST(SetupText, DialogErrorSpeaksToThePlayer) {
#ifndef __linux__
  GTEST_SKIP() << "the system's own dialogs open elsewhere: there is always a dialog program";
#endif
  // With no dialog program the message says what to do, and quotes none of SDL's hint names.
  const std::string sdl = NoDialogProgramError();
  ASSERT_NE(sdl.find("SDL_HINT_"), std::string::npos) << "SDL's answer: " << sdl;
  const std::string text = dialog_error_text(sdl);
  EXPECT_EQ(text.find("SDL_"), std::string::npos) << text;
  EXPECT_EQ(text.find("hint"), std::string::npos) << text;
  EXPECT_NE(text.find("Type or paste the path into the box instead."), std::string::npos) << text;
  EXPECT_NE(text.find("zenity"), std::string::npos) << text;
  // Any other failure quotes SDL's text between the message's first and last lines.
  EXPECT_EQ(dialog_error_text("Failed to send message to portal"),
            "The file dialog could not be opened:\n\nFailed to send message to portal\n\nYou can type or paste the "
            "path into the box instead.");
}

}  // namespace
}  // namespace kv::setup
