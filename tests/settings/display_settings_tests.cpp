// Tests of the display, sound and message views and the mods' load order.
#include "settings/display_settings.h"

#include <gtest/gtest.h>

#include "tests/settings/parsed_settings.h"

namespace kv::settings {
namespace {

// Checks the typed views over the settings store in both directions, against literal values. Text
// goes through parsed() into a Settings, and a read function turns that into a struct, filling in
// defaults and limits; a write function puts the struct back as keys, which settings_get or
// settings_serialize then shows. The views differ in what they write: display and audio options
// write their keys even at the defaults, message options drop a key that equals its default, and
// the mod order drops its key when empty.
TEST(DisplaySettings, AbsentKeysGiveTheDefaults) {
  const DisplaySettings d = read_display_settings(Settings{});
  EXPECT_EQ(d.mode, kWindowed);
  EXPECT_EQ(d.scale, 3);
  EXPECT_EQ(d.width, 0);
  EXPECT_EQ(d.height, 0);
  EXPECT_EQ(d.refresh, 0.0f);
  EXPECT_EQ(d.monitor, 1);
  EXPECT_TRUE(d.vsync);
  EXPECT_TRUE(d.dither);
}

TEST(DisplaySettings, ReadsModesAndLimits) {
  struct Case {
    const char* line;
    WindowMode mode;
    std::int32_t scale;
    std::int32_t monitor;
  };
  // Mode words match whole and in lower case; others read as windowed. The scale is held to 1..8,
  // so 0 and -2 give 1 and 12 gives 8, while text without a number gives the default 3. A monitor
  // of 0 becomes 1.
  const Case cases[] = {
      {"window=borderless", kBorderless, 3, 1}, {"window=fullscreen", kFullscreen, 3, 1},
      {"window=Fullscreen", kWindowed, 3, 1},   {"window=full", kWindowed, 3, 1},
      {"window_scale=0", kWindowed, 1, 1},      {"window_scale=-2", kWindowed, 1, 1},
      {"window_scale=12", kWindowed, 8, 1},     {"window_scale=big", kWindowed, 3, 1},
      {"monitor=0", kWindowed, 3, 1},           {"monitor=7", kWindowed, 3, 7},
  };
  for (const Case& c : cases) {
    const DisplaySettings d = read_display_settings(parsed(c.line));
    EXPECT_EQ(d.mode, c.mode) << c.line;
    EXPECT_EQ(d.scale, c.scale) << c.line;
    EXPECT_EQ(d.monitor, c.monitor) << c.line;
  }
}

TEST(DisplaySettings, ReadsTheResolution) {
  struct Case {
    const char* value;
    std::int32_t width, height;
    float refresh;
  };
  // An unusable size clears width and height together, but a bad refresh clears only the refresh.
  // The 'x' must directly follow the first number, so "1920 x 1080" fails, while a space before
  // the second number is skipped. A width too large for 32 bits stops at 2147483647.
  const Case cases[] = {
      {"1920x1080", 1920, 1080, 0.0f},
      {"1920x1080@75", 1920, 1080, 75.0f},
      {"1920x1080@59.94", 1920, 1080, 59.94f},
      {"1920x1080@-5", 1920, 1080, 0.0f},
      {"1920x1080@--5", 1920, 1080, 0.0f},  // one sign at most: the refresh does not read
      {"1920x1080@", 1920, 1080, 0.0f},
      {"1920x 1080", 1920, 1080, 0.0f},
      {"1920 x 1080", 0, 0, 0.0f},
      {"1920X1080", 0, 0, 0.0f},
      {"0x1080", 0, 0, 0.0f},
      {"", 0, 0, 0.0f},
      {"desktop", 0, 0, 0.0f},
      {"-5x10", 0, 0, 0.0f},
      {"99999999999x10", 2147483647, 10, 0.0f},
      {"640x480@1e999", 640, 480, 0.0f},
  };
  for (const Case& c : cases) {
    const DisplaySettings d = read_display_settings(parsed(std::string("resolution=") + c.value));
    EXPECT_EQ(d.width, c.width) << c.value;
    EXPECT_EQ(d.height, c.height) << c.value;
    // 59.94 has no exact float form, so this comparison allows a few units in the last place.
    EXPECT_FLOAT_EQ(d.refresh, c.refresh) << c.value;
  }
}

TEST(DisplaySettings, WritesEveryKeyAlways) {
  Settings s;
  DisplaySettings d;
  write_display_settings(s, d);
  // The store starts with no lines, so the header comes first. The default size of 0 by 0 is
  // written as "desktop".
  EXPECT_EQ(settings_serialize(s),
            std::string(settings_header) +
                "\nwindow=windowed\nwindow_scale=3\nresolution=desktop\nmonitor=1\nvsync=1\ndither=1\n");
  d.mode = kFullscreen;
  d.scale = 12;  // written as it stands
  d.width = 1920;
  d.height = 1080;
  d.refresh = 59.94f;
  d.vsync = false;
  write_display_settings(s, d);
  EXPECT_EQ(settings_get(s, "window", ""), "fullscreen");
  // Writing leaves the range to the reader: 12 goes out as it is, and reading it back would give
  // 8.
  EXPECT_EQ(settings_get(s, "window_scale", ""), "12");
  EXPECT_EQ(settings_get(s, "resolution", ""), "1920x1080@59.94");
  EXPECT_EQ(settings_get(s, "vsync", ""), "0");
}

TEST(DisplaySettings, ResolutionText) {
  EXPECT_EQ(resolution_text(1920, 1080, 60.0f), "1920x1080@60");
  EXPECT_EQ(resolution_text(1920, 1080, 59.94f), "1920x1080@59.94");
  // The refresh is rounded to few digits, so a float just under 144 is written as a whole number.
  EXPECT_EQ(resolution_text(1920, 1080, 143.99999f), "1920x1080@144");
  EXPECT_EQ(resolution_text(1920, 1080, 0.0f), "1920x1080");
  // One side that is zero or negative is enough for "desktop", and the refresh is then dropped.
  EXPECT_EQ(resolution_text(0, 1080, 60.0f), "desktop");
  EXPECT_EQ(resolution_text(1920, -1, 60.0f), "desktop");
  EXPECT_EQ(window_mode_name(7), "windowed");
}

TEST(AudioSettings, ReadsLimitsAndWritesBothKeys) {
  EXPECT_EQ(read_audio_options(parsed("volume=150")).volume, 100);
  EXPECT_EQ(read_audio_options(parsed("volume=-1")).volume, 0);
  EXPECT_FALSE(read_audio_options(parsed("audio=off")).audio);
  Settings s;
  write_audio_options(s, AudioSettings{});
  // Both keys appear although the values are the defaults.
  EXPECT_EQ(settings_get(s, "audio", ""), "1");
  EXPECT_EQ(settings_get(s, "volume", ""), "100");
}

TEST(MessageOptions, ReadsLimitsAndWritesOnlyWhatDiffers) {
  MessageOptions m = read_message_options(parsed("auto_advance_delay=50\nauto_advance=1"));
  EXPECT_EQ(m.auto_advance_delay, 100);
  EXPECT_TRUE(m.auto_advance);
  EXPECT_EQ(read_message_options(parsed("auto_advance_delay=20000")).auto_advance_delay, 10000);

  Settings s = parsed("instant_text=1\nauto_advance=1\nauto_advance_delay=300\n");
  write_message_options(s, MessageOptions{});
  // Writing the defaults removes lines already in the store, so an old auto_advance=1 cannot
  // outlive a return to the default.
  EXPECT_TRUE(s.lines.empty());
  // The delay is limited on writing as well as on reading, unlike the window scale: 50 is stored
  // as 100.
  m = MessageOptions{true, true, 50};
  write_message_options(s, m);
  EXPECT_EQ(settings_get(s, "auto_advance_delay", ""), "100");
  EXPECT_EQ(settings_get(s, "instant_text", ""), "1");
}

TEST(MessageOptions, AutoAdvanceVblanks) {
  // The count is delay * 60 / 1000, rounded to the nearest: 1008 gives 60.48 and so 60. With
  // auto_advance off it is 0, whatever the delay.
  EXPECT_EQ(auto_advance_vblanks({false, true, 1000}), 60u);
  EXPECT_EQ(auto_advance_vblanks({false, true, 100}), 6u);
  EXPECT_EQ(auto_advance_vblanks({false, true, 10000}), 600u);
  EXPECT_EQ(auto_advance_vblanks({false, true, 25}), 6u);  // limited to 100 first
  EXPECT_EQ(auto_advance_vblanks({false, true, 1008}), 60u);
  EXPECT_EQ(auto_advance_vblanks({false, true, 1009}), 61u);  // 60.54 rounds up
  EXPECT_EQ(auto_advance_vblanks({false, false, 1000}), 0u);
}

TEST(ModOrder, ReadsAndWrites) {
  Settings s;
  EXPECT_EQ(read_mod_order(s), "");
  EXPECT_TRUE(write_mod_order(s, "a,b"));
  EXPECT_EQ(read_mod_order(s), "a,b");
  // The line break would end the mod_order line and turn the rest into a mods definition of its
  // own, so the write is refused and the old order stays.
  EXPECT_FALSE(write_mod_order(s, "a\nmods=/elsewhere"));
  EXPECT_EQ(read_mod_order(s), "a,b");
  EXPECT_TRUE(write_mod_order(s, ""));
  EXPECT_FALSE(settings_has(s, "mod_order"));
}

}  // namespace
}  // namespace kv::settings
