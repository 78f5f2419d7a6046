// Tests of the settings store and file: reading, classifying, setting, removing and writing lines.
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "runtime/base/log.h"
#include "tests/settings/parsed_settings.h"
#include "tests/support/temp_dir.h"

namespace kv::settings {
namespace {

using kv::test::read_text_file;
using kv::test::TempDir;
using kv::test::write_file;

// Exercises the settings store from text to lines and back to disk. Parsing keeps each line's raw
// text beside its key and value, so lines that define nothing, such as comments, survive a
// rewrite. Lookups take the last definition of a key, and setting a key leaves one definition in
// that place. Writing goes through a temporary file named after the target with ".new" added,
// which then replaces the target, so a failed write leaves the old file as it was. Values or keys
// that would not read back the same are refused before the store changes.
TEST(Settings, HandEditedFileSurvivesARoundTripWithOnlyChangedLinesChanged) {
  TempDir dir;
  const auto path = dir / "config.ini";
  // A byte-order mark, CRLF ends, comments, a section, unknown keys, duplicates and odd lines.
  write_file(path,
             "\xEF\xBB\xBF# my settings\r\n"
             "[display]\r\n"
             "  volume =  80  \r\n"
             "unknown_key=keep me\r\n"
             "; other comment\r\n"
             "\r\n"
             "=x\r\n"
             "no equals sign\r\n"
             "volume=90\r\n"
             "setup_only=a=b#c\r\n"
             "\xEF\xBB\xBFlater=bom stays\r\n"
             "last_line_without_newline=1");
  Settings s = settings_read(path);
  // The two volume lines are both kept in the store until the key is set; only the lookup prefers
  // the later one.
  EXPECT_EQ(settings_get(s, "volume", ""), "90");  // the last definition wins
  EXPECT_EQ(settings_get(s, "setup_only", ""), "a=b#c");
  EXPECT_EQ(settings_get(s, "\xEF\xBB\xBFlater", ""), "bom stays");
  ASSERT_TRUE(settings_set(s, "volume", "30"));
  // The file has no audio key, so this definition goes after the last line.
  ASSERT_TRUE(settings_set(s, "audio", "0"));
  std::string error;
  ASSERT_TRUE(settings_write(s, &error)) << error;
  // The leading byte-order mark is gone, line ends are plain LF and the last line has gained one.
  // The first volume line is removed and the second rewritten in place. The mark further down is
  // part of a key and stays.
  EXPECT_EQ(read_text_file(path),
            "# my settings\n"
            "[display]\n"
            "unknown_key=keep me\n"
            "; other comment\n"
            "\n"
            "=x\n"
            "no equals sign\n"
            "volume=30\n"
            "setup_only=a=b#c\n"
            "\xEF\xBB\xBFlater=bom stays\n"
            "last_line_without_newline=1\n"
            "audio=0\n");
  // After a successful replace no temporary file is left beside the target.
  EXPECT_FALSE(std::filesystem::exists(dir / "config.ini.new"));
}

TEST(Settings, ClassifiesLines) {
  struct Case {
    const char* line;
    const char* key;
    const char* value;
  };
  // The first '=' splits key from value, and spaces and tabs around both are trimmed. An empty key
  // marks a line that defines nothing: comments, sections, blanks and lines with nothing before
  // the '='.
  const Case cases[] = {
      {"  volume =  80  ", "volume", "80"},
      {"a=b=c", "a", "b=c"},
      {"key=", "key", ""},
      {"\tk\t=\tv\t", "k", "v"},
      {"=x", "", ""},
      {"no equals sign", "", ""},
      {"# c=1", "", ""},
      {"; c=1", "", ""},
      {"[s=1]", "", ""},
      {"   ", "", ""},
      {"\vk=v", "\vk", "v"},  // vertical tab is not whitespace
  };
  for (const Case& c : cases) {
    const auto lines = settings_parse(c.line);
    ASSERT_EQ(lines.size(), 1u) << c.line;
    EXPECT_EQ(lines[0].key, c.key) << c.line;
    EXPECT_EQ(lines[0].value, c.value) << c.line;
    // The raw text keeps its spacing even though key and value are trimmed.
    EXPECT_EQ(lines[0].raw, c.line);
  }
  EXPECT_EQ(settings_parse("a=1\n").size(), 1u);  // a final LF makes no extra line
  EXPECT_EQ(settings_parse("").size(), 0u);
  EXPECT_EQ(settings_parse("\n\n").size(), 2u);
}

TEST(Settings, KeysAreCaseSensitiveAndEmptyValuesAreValues) {
  const Settings s = parsed("Volume=5\nkey=\n");
  EXPECT_FALSE(settings_has(s, "volume"));
  EXPECT_TRUE(settings_has(s, "key"));
  EXPECT_EQ(settings_get(s, "key", "fallback"), "");
  EXPECT_EQ(settings_get(s, "missing", "fallback"), "fallback");
  // An empty value counts as present for settings_has and settings_get, but it holds no number or
  // switch word, so the typed getters return their fallback.
  EXPECT_EQ(s.get_int("key", 7), 7);
  EXPECT_TRUE(s.get_bool("key", true));
}

TEST(Settings, GetIntParsesLikeStrtolClampedTo32Bits) {
  struct Case {
    const char* value;
    std::int32_t expected;
  };
  // Reading is in base ten and stops at the first character that is no digit, so "0x10" gives 0.
  // Text without digits gives the fallback 99, and numbers outside 32 bits stop at the nearest
  // limit.
  const Case cases[] = {
      {"12abc", 12},
      {"-3", -3},
      {"+4", 4},
      {"  \t 15", 15},
      {"0x10", 0},
      {"abc", 99},
      {"-", 99},
      {"2147483647", 2147483647},
      {"2147483648", std::numeric_limits<std::int32_t>::max()},
      {"99999999999999999999999999", std::numeric_limits<std::int32_t>::max()},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-99999999999999999999999999", std::numeric_limits<std::int32_t>::min()},
  };
  for (const Case& c : cases) {
    const Settings s = parsed(std::string("n=") + c.value);
    EXPECT_EQ(s.get_int("n", 99), c.expected) << c.value;
  }
  EXPECT_EQ(parsed("").get_int("n", 5), 5);
}

TEST(Settings, GetBoolTakesOnlyTheExactWords) {
  const std::pair<const char*, bool> on_off[] = {{"1", true},  {"on", true},  {"yes", true},  {"true", true},
                                                 {"0", false}, {"no", false}, {"off", false}, {"false", false}};
  for (const auto& [word, value] : on_off) {
    // The fallback is the opposite of the expected value, so a word that was not recognised could
    // not pass.
    EXPECT_EQ(parsed(std::string("b=") + word).get_bool("b", !value), value) << word;
  }
  // Asking with both fallbacks shows that the word itself decides nothing. The single space is
  // trimmed to an empty value.
  for (const char* word : {"TRUE", "On", "2", " ", "yes please"}) {
    EXPECT_TRUE(parsed(std::string("b=") + word).get_bool("b", true)) << word;
    EXPECT_FALSE(parsed(std::string("b=") + word).get_bool("b", false)) << word;
  }
}

TEST(Settings, SetKeepsOneDefinitionWhereTheLastStoodAndRemoveTakesAll) {
  Settings s = parsed("volume=10\n# comment\nvolume=20\nother=1\n");
  EXPECT_EQ(settings_get(s, "volume", ""), "20");
  ASSERT_TRUE(settings_set(s, "volume", "30"));
  // The definition before the comment is dropped and the new value stands where volume=20 was,
  // after the comment.
  EXPECT_EQ(settings_serialize(s), "# comment\nvolume=30\nother=1\n");
  settings_remove(s, "volume");
  EXPECT_EQ(settings_serialize(s), "# comment\nother=1\n");
  settings_remove(s, "absent");
  EXPECT_EQ(settings_serialize(s), "# comment\nother=1\n");
}

TEST(Settings, RefusesValuesAndKeysThatWouldNotReadBack) {
  Settings s = parsed("ap_password=old\n");
  // Written as it is, this value would end its line early and add an ap_server definition to the
  // file.
  const std::string secret = "hunter2\nap_server=evil.example:1";
  std::string error;
  EXPECT_FALSE(settings_set(s, "ap_password", secret, &error));
  EXPECT_NE(error.find("ap_password"), std::string::npos);
  EXPECT_EQ(error.find("hunter2"), std::string::npos);  // the value is never quoted back
  EXPECT_FALSE(settings_set(s, "ap_password", "a\rb"));
  // Each of these would read back differently: no key at all, a split at the first '=', a comment
  // or section line, a trimmed space, or a broken line.
  for (const char* key : {"", "a=b", "#x", ";x", "[x", " x", "x\n"}) {
    EXPECT_FALSE(settings_set(s, key, "v")) << key;
  }
  // A refused set leaves the earlier value in place.
  EXPECT_EQ(settings_serialize(s), "ap_password=old\n");
}

TEST(Settings, NewAndEmptyFilesGetTheHeader) {
  TempDir dir;
  Settings s = settings_read(dir / "missing" / "config.ini");
  EXPECT_TRUE(s.lines.empty());
  // The path is kept although nothing was read, because settings_write uses it as its target.
  EXPECT_EQ(s.path, dir / "missing" / "config.ini");
  ASSERT_TRUE(settings_write(s));  // writing creates the missing folder
  // A store without lines is written as the header alone.
  EXPECT_EQ(read_text_file(s.path), std::string(settings_header) + "\n");
  ASSERT_TRUE(settings_set(s, "volume", "50"));
  ASSERT_TRUE(settings_write(s));
  // The second write still holds the header once, with the new key below it.
  EXPECT_EQ(read_text_file(s.path), std::string(settings_header) + "\nvolume=50\n");
  // A file that already has lines never gets the header added.
  Settings t = parsed("a=1\n");
  settings_set(t, "b", "2");
  EXPECT_EQ(settings_serialize(t), "a=1\nb=2\n");
}

TEST(Settings, AFolderInTheFilesPlaceReadsAsEmpty) {
  TempDir dir;
  std::filesystem::create_directories(dir / "config.ini");
  // A path that cannot be read as a file gives an empty store, not a failure.
  EXPECT_TRUE(settings_read(dir / "config.ini").lines.empty());
}

TEST(Settings, AFileOverTheCapIsRefusedOnceWithAMessage) {
  TempDir dir;
  const auto path = dir / "config.ini";
  // A definition at the front, then comment lines up to the size.
  const auto file_of_size = [](std::size_t size) {
    // The definition takes 9 bytes, the '#' run takes size - 10 and the final newline takes 1, so
    // the file is exactly the requested size.
    std::string text = "volume=3\n";
    text += std::string(size - text.size() - 1, '#');
    return text + "\n";
  };
  const std::string key = "settings-size:" + path.string();

  // The record of warnings already given is shared by the whole process, so it is cleared first
  // and again at the end to keep tests independent.
  runtime::warn_once_reset();
  write_file(path, file_of_size(kSettingsFileCap));
  EXPECT_EQ(settings_read(path).get_int("volume", 0), 3);
  // A file of exactly the cap is still read, without a warning.
  EXPECT_EQ(runtime::warned_keys().count(key), 0u);

  // One byte more and the whole file is refused: even the volume line at its front is not taken.
  write_file(path, file_of_size(kSettingsFileCap + 1));
  ::testing::internal::CaptureStderr();
  const Settings refused = settings_read(path);
  (void)settings_read(path);  // reported once
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[port] the settings file " + path.string() +
                " is over 4 MiB (settings files are a few KiB): it is not read, and the default settings apply\n");
  EXPECT_TRUE(refused.lines.empty());
  EXPECT_EQ(refused.path, path);
  runtime::warn_once_reset();
}

#ifndef _WIN32
TEST(Settings, WriteCreatesTheFileOwnerOnly) {
  TempDir dir;
  const auto path = dir / "config.ini";
  // A leftover temporary file with wider permissions must not pass its mode on to the new settings
  // file.
  write_file(path.string() + ".new", "stale");
  ::chmod((path.string() + ".new").c_str(), 0644);
  Settings s = settings_read(path);
  settings_set(s, "ap_password", "secret");
  ASSERT_TRUE(settings_write(s));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

#else
TEST(Settings, WriteCreatesTheFileOwnerOnly) {
  GTEST_SKIP() << "POSIX-only: POSIX permission bits of the written file";
}
#endif

TEST(Settings, AFailedWriteKeepsTheOldFileAndSaysWhy) {
  TempDir dir;
  const auto path = dir / "cfg" / "config.ini";
  write_file(path, "volume=1\n");
  // A folder where the temporary file should go cannot be opened for writing, by any user.
  write_file(path.string() + ".new/inside", "x");
  Settings s = settings_read(path);
  settings_set(s, "volume", "2");
  std::string error;
  // The write fails on opening the temporary file, before the target is touched.
  EXPECT_FALSE(settings_write(s, &error));
  EXPECT_EQ(error, "cannot write " + (path.string() + ".new"));
  EXPECT_EQ(read_text_file(path), "volume=1\n");
}

TEST(Settings, AFailedReplaceKeepsTheOldFileAndTheNewOne) {
  TempDir dir;
  // A non-empty folder where the file should be cannot be replaced by a file.
  const auto path = dir / "config.ini";
  write_file(path / "inside.txt", "x");
  Settings s;
  // This store does not come from settings_read, so its path is set by hand.
  s.path = path;
  settings_set(s, "volume", "2");
  std::string error;
  EXPECT_FALSE(settings_write(s, &error));
  // rfind with position 0 tests for a prefix; the reason after the colon is left open.
  EXPECT_EQ(error.rfind("cannot replace " + path.string() + ": ", 0), 0u) << error;
  EXPECT_TRUE(std::filesystem::exists(path / "inside.txt"));
  // The complete new file stays beside the target, so the changed settings are still on disk.
  EXPECT_EQ(read_text_file(path.string() + ".new"), std::string(settings_header) + "\nvolume=2\n");
}

TEST(Settings, CopiesAreIndependent) {
  Settings a = parsed("x=1\n");
  // A copy owns its lines, so a caller can change it without touching the first store.
  Settings b = a;
  settings_set(b, "x", "2");
  EXPECT_EQ(settings_get(a, "x", ""), "1");
}

}  // namespace
}  // namespace kv::settings
