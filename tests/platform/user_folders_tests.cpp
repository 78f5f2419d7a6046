// Tests of the user's folders: the user-dirs file's lines and the order of the environment, the file and the
// home folder.
#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include "tests/settings/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

TEST(UserFolders, UserDirsLinesByKey) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: the XDG user-dirs file, read only off Windows (its absolute paths have no drive)";
#endif
  const fs::path home = "/home/u";
  const std::string text =
      "# written by xdg-user-dirs-update\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\r\n"
      "XDG_DOWNLOAD_DIRS=\"/not/this\"\n"
      "XDG_MUSIC_DIR=\"relative\"\n";
  const struct {
    const char* key;
    const char* want;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR", "/home/u/Incoming"},  // a longer key with the same start is another key
      {"XDG_DOCUMENTS_DIR", "/home/u/Docs"},
      {"XDG_MUSIC_DIR", ""},  // relative paths are not used
      {"XDG_PICTURES_DIR", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_user_dirs(text, c.key, home), fs::path(c.want)) << c.key;
  EXPECT_EQ(parse_user_dirs("XDG_DOWNLOAD_DIR=/a\nXDG_DOWNLOAD_DIR=/b\n", "XDG_DOWNLOAD_DIR", home), fs::path("/b"));
  EXPECT_EQ(parse_user_dirs_documents(text, home), fs::path("/home/u/Docs"));
}

#ifndef _WIN32
TEST(UserFolders, DownloadsFromTheEnvironmentThenTheFileThenHome) {
  test::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path config = dir / "config";
  settings::ScopedEnv env;
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", config.string());
  env.set("XDG_DOWNLOAD_DIR", std::nullopt);
  env.set("XDG_DOCUMENTS_DIR", std::nullopt);
  EXPECT_EQ(user_downloads_folder(), home / "Downloads");
  EXPECT_EQ(user_documents_folder(), home / "Documents");

  test::write_file(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_DOCUMENTS_DIR=\"/papers\"\n");
  EXPECT_EQ(user_downloads_folder(), home / "Fetched");
  EXPECT_EQ(user_documents_folder(), fs::path("/papers"));

  env.set("XDG_DOWNLOAD_DIR", "$HOME/FromEnv");
  EXPECT_EQ(user_downloads_folder(), home / "FromEnv");
  env.set("XDG_DOWNLOAD_DIR", "relative/path");  // not absolute: the file decides
  EXPECT_EQ(user_downloads_folder(), home / "Fetched");

  env.set("HOME", std::nullopt);
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("XDG_DOWNLOAD_DIR", std::nullopt);
  EXPECT_EQ(user_downloads_folder(), fs::path());
}
#else
TEST(UserFolders, DownloadsFromTheEnvironmentThenTheFileThenHome) {
  GTEST_SKIP() << "POSIX-only: the XDG download folder rules (HOME, XDG_CONFIG_HOME, user-dirs.dirs)";
}
#endif

}  // namespace
}  // namespace kv::platform
