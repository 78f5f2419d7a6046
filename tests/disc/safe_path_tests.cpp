// Tests of the zip entry name rules and of the one function that turns an entry name into a safe path.
#include "disc/safe_path.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::disc {
namespace {

// Covers two treatments of zip entry names. zip_entry_name_ok gives a strict yes or no and refuses
// backslashes and a trailing slash, while safe_relative_path accepts both, turns them into a clean
// relative path, and returns nothing for a name that could lead outside the target folder.
TEST(ZipEntryName, WriterRules) {
  const std::string good[] = {"a", "a/b/c.png", "a..b", ".hidden", "caf\xC3\xA9.txt", "x y", std::string(65535, 'n')};
  for (const auto& name : good) EXPECT_TRUE(zip_entry_name_ok(name)) << name.substr(0, 40);
  // The longest name allowed is 65535 bytes, the most a zip header's 16-bit length field can
  // state, so 65536 is refused.
  const std::string bad[] = {"",
                             "/a",
                             "a/",
                             "a//b",
                             "./a",
                             "a/../b",
                             "C:a",
                             "a\\b",
                             "a\tb",
                             "a\nb",
                             ".",
                             "..",
                             "a/.",
                             "a/..",
                             "x\x7F"
                             "\x01",
                             std::string(65536, 'n')};
  for (const auto& name : bad) EXPECT_FALSE(zip_entry_name_ok(name)) << name.substr(0, 40);
}

TEST(SafeRelativePath, CleansOrRejectsEntryNames) {
  struct Case {
    std::string name;
    std::optional<std::string> path;
  };
  // One trailing slash is dropped as a folder mark, but "a//" still has an empty part and is
  // refused. Parts ending in a dot or space are refused as well. The control character case is
  // split into two literals because "\x01b" would be read as the single character 0x1B.
  const Case cases[] = {
      {"seed.apav2", "seed.apav2"},
      {"mods/my_mod/mod.json", "mods/my_mod/mod.json"},
      {"mods\\my_mod\\a.patch", "mods/my_mod/a.patch"},  // backslashes are separators
      {"folder/", "folder"},                             // a folder entry
      {"../seed.apav2", std::nullopt},
      {"..\\..\\seed.apav2", std::nullopt},
      {"a/../../b", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"C:x.apav2", std::nullopt},
      {"C:\\Windows\\x", std::nullopt},
      {"x.apav2:stream", std::nullopt},
      {"a/.. /b", std::nullopt},  // Windows drops the trailing space: ".." again
      {"a/../", std::nullopt},
      {"a/...", std::nullopt},
      {"a. /b", std::nullopt},
      {"a/\x01"
       "b",
       std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"a//", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto path = safe_relative_path(c.name, &error);
    EXPECT_EQ(path, c.path) << c.name;
    if (!c.path) {
      // The message quotes the name as it was given, before any separator is changed.
      EXPECT_EQ(error, "bad entry name '" + c.name + "'");
    }
  }
}

}  // namespace
}  // namespace kv::disc
