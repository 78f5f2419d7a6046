// Tests of the user's folders: SDL's answer, and the home folder's own where the desktop names none.
#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include "tests/settings/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

TEST(UserFolders, HomeFoldersOwnWhereTheDesktopNamesNone) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: the folders come from HOME and the XDG user-dirs file";
#else
  // SDL reads the environment once, at its first use: this is the program's only test, set up before that.
  kv::test::TempDir dir;
  kv::test::write_file(dir / "config" / "user-dirs.dirs", "# no folders named\n");
  kv::settings::ScopedEnv env;
  env.set("HOME", dir.path().string());
  env.set("XDG_CONFIG_HOME", (dir / "config").string());
  struct Case {
    fs::path (*folder)();
    fs::path want;
  };
  // SDL ends its folders with a separator; the home folder's own do not.
  auto text = [](const fs::path& path) {
    std::string t = path.lexically_normal().string();
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return t;
  };
  for (const Case& c : {Case{user_home_folder, dir.path()}, Case{user_documents_folder, dir / "Documents"},
                        Case{user_downloads_folder, dir / "Downloads"}}) {
    EXPECT_EQ(text(c.folder()), text(c.want));
  }
#endif
}

}  // namespace
}  // namespace kv::platform
