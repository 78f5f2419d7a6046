// Tests of the run log file (replaced at each start, header, size cap with its marker) and fatal messages.
#include "settings/console_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/base/log.h"
#include "tests/settings/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace kv::settings {
namespace {

namespace fs = std::filesystem;
using kv::test::read_text_file;
using kv::test::TempDir;
using kv::test::write_file;

// Each test leaves the log state as it found it: no sink, no file, default cap, a console attached.
class RunLog : public ::testing::Test {
 protected:
  void SetUp() override { set_console_attached(true); }
  void TearDown() override {
    close_log_file();
    set_console_attached(true);
  }
};

// Message number n: 50 bytes with its line feed.
std::string message(int n) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "m%04d %s\n", n, std::string(43, 'x').c_str());
  return buffer;
}

void sink(const std::string& text) { log_file_sink(text.data(), text.size()); }

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++count;
  return count;
}

TEST_F(RunLog, ReplacesTheFileAtEachStartAndBeginsWithTheHeader) {
  TempDir dir;
  const auto path = dir / "cfg" / "korvane.log";
  write_file(path, "an older run\n");
  open_log_file(path);
  runtime::log_line("first message");
  print_message("%s %d\n", "second", 2);
  const std::string long_text(1500, 'y');
  print_message("%s\n", long_text.c_str());  // longer than the first format buffer: still whole
  close_log_file();
  EXPECT_EQ(read_text_file(path), std::string(kLogHeader) + "first message\nsecond 2\n" + long_text + "\n");
  runtime::log_line("after close");  // no sink any more
  EXPECT_EQ(count_of(read_text_file(path), "after close"), 0u);
}

TEST_F(RunLog, ALogThatCannotBeCreatedLeavesNoSink) {
  TempDir dir;
  fs::create_directories(dir / "korvane.log");  // a folder in its place
  open_log_file(dir / "korvane.log");
  runtime::log_line("nowhere to go");
  EXPECT_TRUE(fs::is_directory(dir / "korvane.log"));
}

TEST_F(RunLog, FirstTrimKeepsAHeadAMarkerAndTheLatestHalf) {
  TempDir dir;
  const auto path = dir / "korvane.log";
  ASSERT_EQ(kLogHeader.size(), 68u);
  set_log_cap(2048);
  open_log_file(path);
  // 68 + 50 * 40 = 2068 bytes passes the cap at message 39. The head ends at the last line end within the
  // first 512 bytes (after m0007, 468 bytes); of the 1600 bytes after it, 576 must go, rounded up to the
  // line end: m0008..m0019, 600 bytes.
  for (int n = 0; n < 40; ++n) sink(message(n));
  std::string expected(kLogHeader);
  for (int n = 0; n < 8; ++n) expected += message(n);
  expected +=
      "[log] ... 600 bytes of this run's messages left out here (the log keeps its first and last part, 2 KB at "
      "most) ...\n";
  for (int n = 20; n < 40; ++n) expected += message(n);
  EXPECT_EQ(read_text_file(path), expected);

  // Later trims keep the same head and one marker whose total grows.
  for (int n = 40; n < 200; ++n) {
    sink(message(n));
    ASSERT_LE(fs::file_size(path), 2048u) << n;
  }
  const std::string text = read_text_file(path);
  std::string head(kLogHeader);
  for (int n = 0; n < 8; ++n) head += message(n);
  EXPECT_EQ(text.rfind(head, 0), 0u);
  EXPECT_EQ(count_of(text, "[log] ... "), 1u);
  EXPECT_EQ(count_of(text, "m0020"), 0u);
  EXPECT_EQ(text.substr(text.size() - 50), message(199));
  // Every message is either in the file or counted in the marker.
  std::size_t kept = 0;
  for (int n = 0; n < 200; ++n) kept += count_of(text, message(n));
  const std::string marker = "[log] ... " + std::to_string((200 - kept) * 50) + " bytes";
  EXPECT_EQ(count_of(text, marker), 1u) << text;
}

TEST_F(RunLog, DefaultCapIsFourMebibytes) {
  TempDir dir;
  const auto path = dir / "korvane.log";
  open_log_file(path);
  const std::string line = std::string(1023, 'z') + "\n";
  for (int n = 0; n < 5000; ++n) sink(line);  // about 4.9 MiB
  ASSERT_LE(fs::file_size(path), kDefaultLogCap);
  const std::string text = read_text_file(path);
  EXPECT_EQ(text.rfind(kLogHeader, 0), 0u);
  EXPECT_EQ(count_of(text, "[log] ... "), 1u);
  EXPECT_EQ(count_of(text, "(the log keeps its first and last part, 4 MB at most) ...\n"), 1u);
  EXPECT_EQ(text.substr(text.size() - line.size()), line);
}

#ifndef _WIN32
TEST_F(RunLog, WithoutAConsoleBothStreamsBecomeTheFile) {
  TempDir dir;
  const auto path = dir / "korvane.log";
  EXPECT_EXIT(
      {
        set_console_attached(false);
        open_log_file(path);
        runtime::log_line("through the log writer");
        std::fputs("straight to stdout\n", stdout);
        std::fputs("straight to stderr\n", stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_text_file(path),
            std::string(kLogHeader) + "through the log writer\nstraight to stdout\nstraight to stderr\n");
}
#endif

TEST_F(RunLog, FatalMessageEndsWithOneLineFeedAndShowsNoBoxHeadless) {
  TempDir dir;
  const auto path = dir / "korvane.log";
  open_log_file(path);
  fatal_message_box("no newline");
  fatal_message_box("one newline\n");
  // Without a console but with the dummy video driver there is no box either: the call returns.
  ScopedEnv env;
  env.set("SDL_VIDEO_DRIVER", "dummy");
  set_console_attached(false);
  fatal_message_box("headless");
  env.set("SDL_VIDEO_DRIVER", "offscreen");
  fatal_message_box("offscreen");
  EXPECT_EQ(read_text_file(path), std::string(kLogHeader) + "no newline\none newline\nheadless\noffscreen\n");
}

TEST_F(RunLog, AttachConsoleSeesAnOpenErrorStream) { EXPECT_TRUE(attach_console(false)); }

}  // namespace
}  // namespace kv::settings
