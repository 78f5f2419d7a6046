// Tests of the mods folder and the memory-card paths.
#include "settings/user_paths.h"

#include <gtest/gtest.h>

#include "settings/config_paths.h"
#include "tests/settings/parsed_settings.h"
#include "tests/settings/scoped_env.h"

namespace kv::settings {
namespace {

namespace fs = std::filesystem;

// Checks how the mods folder and memory-card paths are resolved from settings, with defaults under
// a config folder. The fixture points XDG_CONFIG_HOME at /cfg before each test, and its ScopedEnv
// member restores the old value when the fixture is destroyed. The last test runs without the
// fixture.
class UserPaths : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("XDG_CONFIG_HOME", "/cfg"); }
  ScopedEnv env_;
};

TEST_F(UserPaths, MemoryCards) {
  const fs::path folder = fs::path("/cfg") / "korvane";
  struct Case {
    const char* text;
    std::string card1;
    std::string card2;
  };
  // Card 1 has a default file, card 2 has none. Only lower-case "none" or an empty value means no
  // card; "None" is taken as a path.
  const Case cases[] = {
      {"", path_utf8(folder / "memcard1.mcd"), ""},
      {"memcard1=none", "", ""},
      {"memcard1=", "", ""},
      {"memcard1=None", "None", ""},
      {"memcard2=D:/cards/b.mcd", path_utf8(folder / "memcard1.mcd"), "D:/cards/b.mcd"},
      {"memcard2=none", path_utf8(folder / "memcard1.mcd"), ""},
  };
  for (const Case& c : cases) {
    const Settings s = parsed(c.text);
    EXPECT_EQ(memcard_path(s, 1), c.card1) << c.text;
    EXPECT_EQ(memcard_path(s, 2), c.card2) << c.text;
  }
  EXPECT_EQ(default_memcard_path(2), folder / "memcard2.mcd");
}

TEST_F(UserPaths, ModsFolder) {
  EXPECT_EQ(mods_folder(parsed("")), fs::path("/cfg") / "korvane" / "mods");
  // An empty value means the default here, unlike memcard1.
  EXPECT_EQ(mods_folder(parsed("mods=")), fs::path("/cfg") / "korvane" / "mods");
  EXPECT_EQ(mods_folder(parsed("mods=/my/mods")), fs::path("/my/mods"));
}

TEST(UserPathsWithoutConfigFolder, UseTheCurrentFolder) {
  ScopedEnv env;
  // With all three variables unset, paths start at "." without the korvane folder.
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("APPDATA", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(default_memcard_path(1), fs::path(".") / "memcard1.mcd");
  EXPECT_EQ(mods_folder(Settings{}), fs::path(".") / "mods");
}

}  // namespace
}  // namespace kv::settings
