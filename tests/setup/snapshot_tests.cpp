// Tests of the page values: reading them from the settings store and merging them back key by key.
#include "setup/snapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/base/text_convert.h"
#include "settings/config_paths.h"
#include "tests/support/temp_dir.h"

namespace kv::setup {
namespace {

using settings::Settings;

// Points the configuration folder at a temporary folder for the test's life.
class SnapshotTest : public ::testing::Test {
 protected:
  // The final argument 1 replaces a value already in the environment. dir_ is built with the
  // fixture, before SetUp runs, so its path is ready here.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", runtime::path_to_utf8(dir_.path()).c_str(), 1); }
  // Runs before the fixture's destructor removes dir_, so the variable never names a folder that
  // is already gone. It is unset, not put back to an earlier value.
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

  // Parses the text in memory; no settings file is read, so each test states its whole starting
  // content in the string.
  static Settings Store(std::string_view text) {
    Settings store;
    store.lines = settings::settings_parse(text);
    return store;
  }
  // Gives back the whole file text, so a test can check comments and line order, which a lookup by
  // key cannot show.
  static std::string Text(const Settings& store) { return settings::settings_serialize(store); }
  std::string Config(std::string_view name) const { return settings::path_utf8(settings::config_folder() / name); }

  test::TempDir dir_;
};

TEST_F(SnapshotTest, KeepsCommentsUnknownKeysAndOrder) {
  const Settings base = Store("# mine\n[section]\nfoo=bar\nvolume=10\nunknown=1\nvolume=20\n; note\n");
  // The two volume lines, 10 and 20, are deliberate: they show which one is read here and which
  // one survives the merge below.
  SettingsSnapshot snap = load_settings(base);
  EXPECT_EQ(snap.volume, 20);  // the last definition wins
  snap.disc1 = "/d/disc1.cue";
  snap.volume = 40;
  // base goes in a second time because the snapshot has no field for the comments, foo or unknown;
  // those lines can only come from the old store.
  const std::string text = Text(assemble_settings(snap, base));
  // The store keeps one definition of a key it sets: the last one, in its place.
  EXPECT_EQ(text.rfind("# mine\n[section]\nfoo=bar\nunknown=1\nvolume=40\n; note\n", 0), 0u) << text;
  // disc1 had no line in base, so it has no old place to keep and may stand anywhere after the
  // lines checked above.
  EXPECT_NE(text.find("disc1=/d/disc1.cue\n"), std::string::npos);
}

TEST_F(SnapshotTest, WritesOnlyWhatDiffersFromDefaults) {
  // Five keys start away from their defaults, so setting the fields back below has lines to
  // remove.
  const Settings base = Store("disc2=/old.cue\ninstant_text=1\nkey_cross=x\nap_enabled=0\nap_server=host:1\n");
  SettingsSnapshot snap = load_settings(base);
  snap.disc2.clear();
  snap.messages.instant_text = false;
  snap.bindings = settings::input_bindings_defaults();
  snap.ap_enabled = true;
  snap.ap_server.clear();
  const Settings out = assemble_settings(snap, base);
  // The first five keys were in base and must be taken out; the other eight were not and must not
  // be added.
  for (const char* gone :
       {"disc2", "instant_text", "key_cross", "ap_enabled", "ap_server", "auto_advance", "auto_advance_delay",
        "stick_deadzone", "stick_dpad", "mods", "mod_order", "memcard1", "memcard2"}) {
    EXPECT_FALSE(settings::settings_has(out, gone)) << gone;
  }
  // Display and audio keys are always written, and Disc 1 even when empty.
  for (const char* kept :
       {"disc1", "window", "window_scale", "resolution", "monitor", "vsync", "dither", "audio", "volume"}) {
    EXPECT_TRUE(settings::settings_has(out, kept)) << kept;
  }
  // Off is the value that differs from the default, so the line comes back as "0", where true left
  // no line at all.
  snap.ap_enabled = false;
  snap.messages.auto_advance_delay = 2500;
  const Settings off = assemble_settings(snap, base);
  EXPECT_EQ(settings::settings_get(off, "ap_enabled", ""), "0");
  EXPECT_EQ(settings::settings_get(off, "auto_advance_delay", ""), "2500");
}

TEST_F(SnapshotTest, MemoryCardKeys) {
  const std::string card1 = Config("memcard1.mcd");
  // file is the store's text, slot2_on is set after loading, and the last two are the values
  // expected after the merge.
  struct Case {
    const char* file;
    bool slot2_on;
    const char* memcard1;  // nullptr: absent
    const char* memcard2;
  };
  const Case cases[] = {
      {"", false, nullptr, nullptr},                           // default card 1, no line: stays absent
      {"memcard2=/x/two.mcd\n", false, nullptr, "none"},       // slot 2 off with a line: "none"
      {"memcard2=/x/two.mcd\n", true, nullptr, "/x/two.mcd"},  // slot 2 on keeps its path
  };
  for (const Case& c : cases) {
    const Settings base = Store(c.file);
    SettingsSnapshot snap = load_settings(base);
    EXPECT_EQ(snap.card_path[0], card1);
    EXPECT_TRUE(snap.card_inserted[0]);
    // Only the flag changes. In the third row the path /x/two.mcd therefore comes from the load,
    // not from the test.
    snap.card_inserted[1] = c.slot2_on;
    const Settings out = assemble_settings(snap, base);
    EXPECT_EQ(settings::settings_has(out, "memcard1"), c.memcard1 != nullptr) << c.file;
    EXPECT_EQ(settings::settings_has(out, "memcard2"), c.memcard2 != nullptr) << c.file;
    if (c.memcard2 != nullptr) {
      EXPECT_EQ(settings::settings_get(out, "memcard2", ""), c.memcard2);
    }
  }
  // A file that named the default card keeps the line; slot 1 out writes "none".
  const Settings named = Store("memcard1=" + card1 + "\n");
  // The loaded path equals the default, as in the first row above, yet here the line stays because
  // base already had one.
  SettingsSnapshot snap = load_settings(named);
  EXPECT_EQ(settings::settings_get(assemble_settings(snap, named), "memcard1", ""), card1);
  // The path is left in the snapshot; the flag alone makes the merge write "none".
  snap.card_inserted[0] = false;
  EXPECT_EQ(settings::settings_get(assemble_settings(snap, named), "memcard1", ""), "none");
}

TEST_F(SnapshotTest, ModsFolderInAnotherSpellingOfTheDefault) {
  const Settings base = Store("mods=/elsewhere\n");
  SettingsSnapshot snap = load_settings(base);
  EXPECT_EQ(snap.mods_folder, "/elsewhere");
  // The "." part makes the text differ from the default path while naming the same folder. The old
  // mods line must go, which a plain comparison of the two strings would not achieve.
  snap.mods_folder = settings::path_utf8(settings::config_folder() / "." / "mods");
  EXPECT_FALSE(settings::settings_has(assemble_settings(snap, base), "mods"));
  snap.mods_folder = "/other";
  EXPECT_EQ(settings::settings_get(assemble_settings(snap, base), "mods", ""), "/other");
}

TEST_F(SnapshotTest, DefaultsAndComparison) {
  const SettingsSnapshot a = load_settings(Store(""));
  EXPECT_EQ(a.display.scale, 3);
  EXPECT_TRUE(a.audio_on);
  EXPECT_EQ(a.volume, 100);
  EXPECT_TRUE(a.card_inserted[0]);
  EXPECT_FALSE(a.card_inserted[1]);
  EXPECT_TRUE(a.ap_enabled);
  EXPECT_EQ(a.mods_folder, Config("mods"));
  // Each change below starts from a fresh copy of a, so an unequal result can come only from the
  // one field just changed.
  SettingsSnapshot b = a;
  EXPECT_TRUE(snapshots_equal(a, b));
  b.display.refresh = 59.94f;
  EXPECT_FALSE(snapshots_equal(a, b));
  b = a;
  // A single changed array element must count. This relies on the default at index 3 not being 0.
  b.bindings.keys[3] = 0;
  EXPECT_FALSE(snapshots_equal(a, b));
  b = a;
  b.ap_password = "x";
  EXPECT_FALSE(snapshots_equal(a, b));
  // 400 is out of range and loads as 100; the unreadable ap_enabled value beside it does not upset
  // the load.
  EXPECT_EQ(load_settings(Store("volume=400\nap_enabled=maybe\n")).volume, 100);
}

TEST_F(SnapshotTest, SameFile) {
  test::write_file(dir_ / "a.mcd", "x");
  const std::string a = settings::path_utf8(dir_ / "a.mcd");
  // The folder "sub" is never created, so the ".." has to be resolved without it being on disk.
  const std::string a_other = settings::path_utf8(dir_.path() / "sub" / ".." / "a.mcd");
  EXPECT_TRUE(same_file(a, a));
  EXPECT_TRUE(same_file(a, a_other));
  // Neither file exists, so only the cleaned-up spelling can show that they match.
  EXPECT_TRUE(same_file("/no/such/x.mcd", "/no/such/./x.mcd"));
  EXPECT_FALSE(same_file("/no/such/x.mcd", "/no/such/y.mcd"));
  // Two empty paths do not count as one file, although their texts are equal.
  EXPECT_FALSE(same_file("", ""));
}

}  // namespace
}  // namespace kv::setup
