// Tests of the debug console channel: the reader's line splitting, replies, the overlay and the 5x7 font.
#include "runtime/host/debug_console.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "tests/runtime/host/runtime_parts_reset.h"

namespace kv::runtime {
namespace {

using kv::test::RuntimePartsTest;

#ifndef _WIN32
// The reader on a pipe, as it reads a console.
std::deque<std::string> read_through_pipe(const std::string& typed) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  close(fds[1]);
  console_take_lines();
  console_reader_thread(fds[0]);
  close(fds[0]);
  return console_take_lines();
}

TEST(DebugConsole, ReaderSplitsLinesAndStopsAtCtrlZ) {
  EXPECT_EQ(read_through_pipe("heal\r\n\nwhere"), (std::deque<std::string>{"heal", "", "where"}));
  EXPECT_EQ(read_through_pipe("a\nb\x1a"
                              "c\nd\n"),
            (std::deque<std::string>{"a", "b"}));
  EXPECT_EQ(read_through_pipe(""), (std::deque<std::string>{}));
  // An unfinished last line loses its carriage return as a finished one does.
  EXPECT_EQ(read_through_pipe("heal\r\nwhere\r"), (std::deque<std::string>{"heal", "where"}));
  // Lines longer than one read block arrive whole.
  const std::string long_line(1300, 'x');
  EXPECT_EQ(read_through_pipe(long_line + "\n"), (std::deque<std::string>{long_line}));
}

#else
TEST(DebugConsole, ReaderSplitsLinesAndStopsAtCtrlZ) {
  GTEST_SKIP() << "POSIX-only: the reader thread is fed through a POSIX pipe";
}
#endif

using DebugConsoleReply = RuntimePartsTest;

TEST_F(DebugConsoleReply, RepliesArePrintedAndOnlyTheLastSixLinesKept) {
  Runtime& rt = runtime_instance();
  ::testing::internal::CaptureStderr();
  runtime_console_reply(rt, "one\ntwo\nthree");
  rt.console_lines.push_back("> cmd");
  runtime_console_reply(rt, "four\nfive\nsix\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[debug] one\n[debug] two\n[debug] three\n[debug] four\n[debug] five\n[debug] six\n[debug] \n");
  EXPECT_EQ(rt.console_lines, (std::deque<std::string>{"three", "> cmd", "four", "five", "six", ""}));
  ::testing::internal::CaptureStderr();
  runtime_console_reply(rt, "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[debug] \n");
}

TEST(DebugConsole, OverlayDarkensABandSizedByTheLines) {
  const struct {
    int width;
    int height;
    int band;
  } cases[] = {{320, 240, 29}, {640, 480, 58}, {320, 20, 20}};
  for (const auto& c : cases) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(c.width * c.height), 0xFFFFFFFFu);
    draw_console_overlay(pixels, c.width, c.height, "", {"a", "b"});
    const int x = c.width - 1;  // right edge: no text there
    EXPECT_EQ(pixels[static_cast<std::size_t>((c.band - 1) * c.width + x)], 0xFF3F3F3Fu) << c.width;
    if (c.band < c.height) {
      EXPECT_EQ(pixels[static_cast<std::size_t>(c.band * c.width + x)], 0xFFFFFFFFu) << c.width;
    }
  }
  // A picture smaller than its size says is left alone.
  std::vector<std::uint32_t> short_picture(10, 0xFFFFFFFFu);
  draw_console_overlay(short_picture, 320, 240, "status", {});
  EXPECT_EQ(short_picture[0], 0xFFFFFFFFu);
}

}  // namespace
}  // namespace kv::runtime
