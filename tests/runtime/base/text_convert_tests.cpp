// Tests of UTF-8/UTF-16 conversion, environment reads, paths and arguments.
#include "runtime/base/text_convert.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace kv::runtime {
namespace {

// Exercises the conversions between UTF-8 and UTF-16 in both directions, then the environment,
// path and argument helpers that hand out UTF-8 text. Tables of cases drive the conversion and
// command-line tests. The environment and path tests work on process-wide state, one variable and
// the working directory, so the order of their steps matters.
TEST(TextConvert, Utf8ToUtf16AcceptsValidAndRejectsMalformedSequences) {
  struct Case {
    std::string bytes;
    bool ok;
    // Compared only when ok is true, so the rejected rows leave it empty.
    std::u16string units;
  };
  // A code point above U+FFFF becomes two units: F0 9F 98 80 is U+1F600, and 0x1F600 - 0x10000 =
  // 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200 give DE00. F4 8F BF BF is
  // U+10FFFF, the last code point allowed, and F4 90 80 80 is one past it.
  const Case cases[] = {
      {"", true, u""},
      {"abc", true, u"abc"},
      {"\xC3\xA9", true, u"\u00E9"},
      {"\xE2\x82\xAC", true, u"\u20AC"},
      {"\xF0\x9F\x98\x80", true, std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
      {"\xF4\x8F\xBF\xBF", true, std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}},
      {"\xC0\xA9", false, {}},          // overlong 2-byte
      {"\xE0\x80\xAF", false, {}},      // overlong 3-byte
      {"\xF0\x8F\xBF\xBF", false, {}},  // overlong 4-byte
      {"\xF4\x90\x80\x80", false, {}},  // above U+10FFFF
      {"\xA9", false, {}},              // lone continuation byte
      {"\xF8\x88\x80\x80\x80", false, {}},
      {"\xED\xA0\x80", false, {}},  // an encoded surrogate
      {"\xE2\x82", false, {}},      // ends inside a 3-byte sequence
      {"\xC3(", false, {}},         // a continuation byte is missing
  };
  for (const Case& c : cases) {
    // A new string for each row, so the units of an earlier row cannot make a later one pass.
    std::u16string out;
    EXPECT_EQ(utf8_to_utf16(c.bytes, out), c.ok) << testing::PrintToString(c.bytes);
    if (c.ok) {
      EXPECT_EQ(out, c.units);
    }
  }
}

TEST(TextConvert, Utf16ToUtf8ReplacesLoneSurrogates) {
  struct Case {
    std::u16string units;
    std::string bytes;
  };
  // A lone surrogate becomes U+FFFD, the bytes EF BF BD. In the last row the first D83D is
  // followed by another high surrogate and is replaced alone, while the second still pairs with
  // DE00. The literal before "A" is split because A is a hex digit and would join the escape.
  const Case cases[] = {
      {u"", ""},
      {u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
      {std::u16string{char16_t(0xD83D), char16_t(0xDE00)}, "\xF0\x9F\x98\x80"},
      {std::u16string{char16_t(0xD83D), u'A'},
       "\xEF\xBF\xBD"
       "A"},
      {std::u16string{char16_t(0xDE00)}, "\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xD83D)}, "\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_to_utf8(c.units), c.bytes);
}

TEST(TextConvert, EnvironmentDistinguishesUnsetEmptyAndLong) {
  ::unsetenv("KV_TEST_VARIABLE");
  EXPECT_FALSE(getenv_utf8("KV_TEST_VARIABLE").has_value());
  EXPECT_FALSE(env_is_set("KV_TEST_VARIABLE"));

  ::setenv("KV_TEST_VARIABLE", "", 1);
  ASSERT_TRUE(getenv_utf8("KV_TEST_VARIABLE").has_value());
  EXPECT_EQ(*getenv_utf8("KV_TEST_VARIABLE"), "");
  // An empty value exists for getenv_utf8 but counts as not set here.
  EXPECT_FALSE(env_is_set("KV_TEST_VARIABLE"));

  // Long enough to expose a result cut at a fixed size such as 256.
  const std::string long_value(300, 'x');
  ::setenv("KV_TEST_VARIABLE", long_value.c_str(), 1);
  EXPECT_EQ(*getenv_utf8("KV_TEST_VARIABLE"), long_value);
  EXPECT_TRUE(env_is_set("KV_TEST_VARIABLE"));
  ::unsetenv("KV_TEST_VARIABLE");
}

TEST(TextConvert, PathsRoundTripAndNonUtf8NamesStillOpen) {
  kv::test::TempDir dir;
  const std::string name = "caf\xC3\xA9.txt";
  const std::filesystem::path p = dir.path() / utf8_to_path(name);
  kv::test::write_file(p, "x");
  EXPECT_TRUE(std::filesystem::exists(p));
  // Only the tail is compared, since the temporary folder's own path varies.
  EXPECT_EQ(path_to_utf8(p).substr(path_to_utf8(p).size() - name.size()), name);

  // A name with a byte that is not UTF-8 is still the same file.
  const std::string latin1 = "caf\xE9.txt";
  kv::test::write_file(dir.path() / latin1, "y");
  // The file was written under its raw bytes, so utf8_to_path must keep the stray E9 for this
  // lookup to find it.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / utf8_to_path(latin1)));
}

TEST(TextConvert, ArgToPathMakesRelativePathsAbsolute) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: the expected texts are POSIX paths (Windows turns separators and adds a drive)";
#endif
  kv::test::TempDir dir;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // The expected text reads the working directory back, because the system may spell it
  // differently from dir.path(), for example with links resolved.
  EXPECT_EQ(arg_to_path("discs/a.cue"), path_to_utf8(std::filesystem::current_path() / "discs/a.cue"));
  EXPECT_EQ(arg_to_path("/abs/x.bin"), "/abs/x.bin");
  // An empty argument stays empty and does not turn into the working directory.
  EXPECT_EQ(arg_to_path(""), "");
  std::filesystem::current_path(before);
}

TEST(TextConvert, SplitCommandLineFollowsTheWindowsRules) {
  struct Case {
    std::u16string line;
    std::vector<std::string> args;
  };
  // Backslashes are special only before a quote: three and a quote give one backslash and a
  // literal quote, two and a quote give one backslash and open a quoted part, which keeps "b c"
  // together.
  const Case cases[] = {
      {u"prog a b", {"prog", "a", "b"}},
      {u"\"C:\\Program Files\\k.exe\" --disc1 x", {"C:\\Program Files\\k.exe", "--disc1", "x"}},
      {u"p \"a b\" c", {"p", "a b", "c"}},
      {u"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {u"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {u"p a\\b", {"p", "a\\b"}},
      {u"p \"\"", {"p", ""}},
      {u"p   \t  ", {"p"}},
      {u"p \"caf\u00E9\"", {"p", "caf\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_command_line(c.line.c_str()), c.args) << testing::PrintToString(utf16_to_utf8(c.line));
  }
  EXPECT_TRUE(split_command_line(nullptr).empty());
}

TEST(TextConvert, Utf8ArgvCopiesTheArgumentsWithATerminatingNull) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: on Windows utf8_argv reads the process's own UTF-16 command line, not argv";
#endif
  char a0[] = "korvane";
  char a1[] = "--help";
  char* argv[] = {a0, a1, nullptr};
  Utf8Args args = utf8_argv(2, argv);
  // The reads below go through the moved-to object, so the pointers from argv() must stay valid
  // across a move.
  Utf8Args moved = std::move(args);
  ASSERT_EQ(moved.argc(), 2);
  EXPECT_STREQ(moved.argv()[0], "korvane");
  EXPECT_STREQ(moved.argv()[1], "--help");
  EXPECT_EQ(moved.argv()[2], nullptr);
}

}  // namespace
}  // namespace kv::runtime
