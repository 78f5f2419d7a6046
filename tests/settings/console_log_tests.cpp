// Tests of the run log file (replaced at each start, header, size cap with its marker) and fatal messages.
#include "settings/console_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

void sink(const std::string& text) { log_file_sink(runtime::LogLevel::kInfo, text.data(), text.size()); }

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

// What the recording sink received.
std::string& recorded() {
  static std::string text;
  return text;
}
void record(kv::runtime::LogLevel /*level*/, const char* text, std::size_t length) { recorded().append(text, length); }

TEST_F(RunLog, ALogThatCannotBeCreatedLeavesNoSink) {
  TempDir dir;
  fs::create_directories(dir / "korvane.log");  // a folder in its place
  // The sink in place before stays: the log file's sink was not installed.
  recorded().clear();
  runtime::log_set_sink(&record);
  open_log_file(dir / "korvane.log");
  runtime::log_line("nowhere to go");
  EXPECT_EQ(recorded(), "nowhere to go\n");
  EXPECT_TRUE(fs::is_directory(dir / "korvane.log"));
#ifndef _WIN32
  // Without a console the error stream stays open where it was, not lost to the reopen that failed.
  EXPECT_EXIT(
      {
        set_console_attached(false);
        runtime::log_set_sink(nullptr);
        open_log_file(dir / "korvane.log");
        runtime::log_line("still on the error stream");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "still on the error stream");
#endif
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
#else
TEST_F(RunLog, WithoutAConsoleBothStreamsBecomeTheFile) {
  GTEST_SKIP() << "POSIX-only: a death test that reopens the standard streams onto the log file";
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
  EXPECT_FALSE(fatal_message_shows_box());
  fatal_message_box("headless");
  env.set("SDL_VIDEO_DRIVER", "offscreen");
  EXPECT_FALSE(fatal_message_shows_box());
  fatal_message_box("offscreen");
  EXPECT_EQ(read_text_file(path), std::string(kLogHeader) + "no newline\none newline\nheadless\noffscreen\n");
}

TEST_F(RunLog, TheBoxShowsOnlyWithoutAConsoleAndWithARealVideoDriver) {
  struct Case {
    bool console;
    std::optional<std::string> driver;
    bool box;
  };
  const Case cases[] = {
      {true, std::nullopt, false}, {false, "dummy", false}, {false, "offscreen", false},
      {false, std::nullopt, true}, {false, "x11", true},    {true, "x11", false},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("SDL_VIDEO_DRIVER", c.driver);
    set_console_attached(c.console);
    EXPECT_EQ(fatal_message_shows_box(), c.box) << c.console << " " << c.driver.value_or("(unset)");
  }
}

#ifndef _WIN32
// A descriptor closed when the test ends.
struct Descriptor {
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// A terminal's far side, when the system can make one (posix_openpt); -1 otherwise.
int open_terminal(const Descriptor& master) {
  if (master.fd < 0 || ::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0) return -1;
  const char* name = ::ptsname(master.fd);
  return name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY);
}

TEST(ConsoleStream, OnlyATerminalARegularFileOrAPipeCountsAsAConsole) {
  TempDir dir;
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const Descriptor pipe_read(pipe_ends[0]);
  const Descriptor pipe_write(pipe_ends[1]);
  int socket_ends[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, socket_ends), 0);
  const Descriptor socket_one(socket_ends[0]);
  const Descriptor socket_two(socket_ends[1]);
  const Descriptor file(::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT, 0600));
  const Descriptor null(::open("/dev/null", O_WRONLY));
  ASSERT_GE(file.fd, 0);
  ASSERT_GE(null.fd, 0);
  const Descriptor master(::posix_openpt(O_RDWR | O_NOCTTY));
  const Descriptor terminal(open_terminal(master));
  // Opened last, so no other descriptor of the test takes its number once it is closed.
  const int closed = ::dup(null.fd);
  ASSERT_GE(closed, 0);
  ::close(closed);

  struct Case {
    const char* name;
    int fd;
    StreamKind kind;
    bool reader;
  };
  std::vector<Case> cases = {
      {"regular file", file.fd, StreamKind::regular_file, true},
      {"pipe", pipe_write.fd, StreamKind::pipe, true},
      {"/dev/null", null.fd, StreamKind::character_device, false},
      {"socket", socket_one.fd, StreamKind::socket, false},
      {"closed", closed, StreamKind::closed, false},
  };
  if (terminal.fd >= 0) {
    cases.push_back({"terminal", terminal.fd, StreamKind::terminal, true});
  } else {
    std::printf("no terminal could be made here: the terminal case is not checked\n");
  }
  for (const Case& c : cases) {
    EXPECT_EQ(stream_kind(c.fd), c.kind) << c.name;
    EXPECT_EQ(stream_has_reader(stream_kind(c.fd)), c.reader) << c.name;
  }
}

// Puts /dev/null or a pipe in the place of the error stream and ends with 1 when attach_console counts it as
// a console, 0 when not (3 when the stream could not be replaced). Runs in a death test's child.
[[noreturn]] void exit_with_attachment(bool to_null, bool force) {
  int target = -1;
  int pipe_ends[2] = {-1, -1};
  if (to_null) {
    target = ::open("/dev/null", O_WRONLY);
  } else if (::pipe(pipe_ends) == 0) {
    target = pipe_ends[1];
  }
  if (target < 0 || ::dup2(target, STDERR_FILENO) < 0) std::_Exit(3);
  std::_Exit(attach_console(force) ? 1 : 0);
}

TEST(ConsoleStream, AttachConsoleDecidesOnTheErrorStream) {
  struct Case {
    const char* name;
    bool to_null;
    bool force;
    bool attached;
  };
  const Case cases[] = {
      {"/dev/null", true, false, false},
      {"/dev/null, forced", true, true, false},
      {"pipe", false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(exit_with_attachment(c.to_null, c.force), ::testing::ExitedWithCode(c.attached ? 1 : 0), "") << c.name;
  }
}

// The run log holds seed paths, the slot and the server: only its owner reads it, also when an older log
// was readable by everyone and also when it takes the place of the error stream.
TEST_F(RunLog, TheLogIsOwnerOnly) {
  TempDir dir;
  const mode_t old_mask = ::umask(022);
  const auto mode_of = [](const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0777u;
  };
  const auto fresh = dir / "fresh" / "korvane.log";
  open_log_file(fresh);
  close_log_file();
  EXPECT_EQ(mode_of(fresh), 0600u);

  const auto older = dir / "older.log";
  write_file(older, "an older run\n");
  EXPECT_EQ(::chmod(older.c_str(), 0644), 0);
  open_log_file(older);
  close_log_file();
  EXPECT_EQ(mode_of(older), 0600u);
  EXPECT_EQ(read_text_file(older), std::string(kLogHeader));

  const auto redirected = dir / "redirected.log";
  EXPECT_EXIT(
      {
        set_console_attached(false);
        open_log_file(redirected);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(mode_of(redirected), 0600u);
  ::umask(old_mask);
}
#else
TEST(ConsoleStream, OnlyATerminalARegularFileOrAPipeCountsAsAConsole) {
  GTEST_SKIP() << "POSIX-only: POSIX terminals, pipes, descriptors and permission bits";
}
TEST(ConsoleStream, AttachConsoleDecidesOnTheErrorStream) {
  GTEST_SKIP() << "POSIX-only: POSIX terminals, pipes, descriptors and permission bits";
}
TEST_F(RunLog, TheLogIsOwnerOnly) {
  GTEST_SKIP() << "POSIX-only: POSIX terminals, pipes, descriptors and permission bits";
}
#endif

}  // namespace
}  // namespace kv::settings
