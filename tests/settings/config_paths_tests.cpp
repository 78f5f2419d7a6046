// Tests of the configuration folder and the settings path chosen from the environment.
#include "settings/config_paths.h"

#include <gtest/gtest.h>

#include "tests/settings/scoped_env.h"

namespace kv::settings {
namespace {

namespace fs = std::filesystem;

// An empty variable counts as unset, and the order is XDG_CONFIG_HOME, APPDATA, HOME. When none is
// usable the folder is "." and the file is korvane.ini, not config.ini.
TEST(ConfigFolder, FirstNonEmptyVariableWins) {
  struct Case {
    std::optional<std::string> xdg, appdata, home;
    fs::path folder;
    fs::path settings;
  };
  // In the second row the empty first value is skipped and "/a" beats "/h", which gives
  // /a/Korvane/config.ini.
  const Case cases[] = {
      {"/x", "/a", "/h", fs::path("/x") / "korvane", fs::path("/x") / "korvane" / "config.ini"},
      {"", "/a", "/h", fs::path("/a") / "Korvane", fs::path("/a") / "Korvane" / "config.ini"},
      {std::nullopt, std::nullopt, "/h", fs::path("/h") / ".config" / "korvane",
       fs::path("/h") / ".config" / "korvane" / "config.ini"},
      {std::nullopt, "rel", "", fs::path("rel") / "Korvane", fs::path("rel") / "Korvane" / "config.ini"},
      {std::nullopt, std::nullopt, std::nullopt, fs::path("."), fs::path("korvane.ini")},
      {"", "", "", fs::path("."), fs::path("korvane.ini")},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    // All three are set for each case, so values from the machine running the tests cannot decide
    // the result.
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("APPDATA", c.appdata);
    env.set("HOME", c.home);
    EXPECT_EQ(config_folder(), c.folder);
    EXPECT_EQ(settings_path(), c.settings);
  }
}

TEST(ConfigFolder, EnvPathIsUsedAsGiven) {
  ScopedEnv env;
  env.set("KV_TEST_PATH", "some/../rel");
  // Path equality compares element by element, so collapsing "some/.." to give "rel" would fail
  // here.
  EXPECT_EQ(env_path("KV_TEST_PATH"), fs::path("some/../rel"));
  env.set("KV_TEST_PATH", "");
  EXPECT_TRUE(env_path("KV_TEST_PATH").empty());
  env.set("KV_TEST_PATH", std::nullopt);
  EXPECT_TRUE(env_path("KV_TEST_PATH").empty());
  // Two-byte UTF-8 letters must survive the round trip, also where native paths use wide
  // characters.
  EXPECT_EQ(path_utf8(utf8_path("d\xC3\xA9j\xC3\xA0")), "d\xC3\xA9j\xC3\xA0");
}

}  // namespace
}  // namespace kv::settings
