// Tests of the log writer: the error stream, the sink and long lines.
#include "runtime/base/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/warn_once_site.h"

namespace kv::runtime {
namespace {

std::mutex g_seen_mutex;
std::string g_seen;
std::vector<std::size_t> g_lengths;

void capture_sink(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> lock(g_seen_mutex);
  g_seen.append(text, length);
  g_lengths.push_back(length);
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_lengths.clear();
    log_set_sink(capture_sink);
  }
  void TearDown() override { log_set_sink(nullptr); }
};

TEST_F(LogTest, TextGoesToTheStreamAndTheSinkUnchanged) {
  ::testing::internal::CaptureStderr();
  log_write("caf\xC3\xA9 ");
  log_line("line");
  log_line("");
  log_printf("[mods] %d %s\n", 7, "x");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "caf\xC3\xA9 line\n\n[mods] 7 x\n");
  EXPECT_EQ(g_seen, err);
}

TEST_F(LogTest, EmptyTextStillReachesTheSink) {
  ::testing::internal::CaptureStderr();
  log_write("");
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_lengths.size(), 1u);
  EXPECT_EQ(g_lengths[0], 0u);
}

TEST_F(LogTest, LinesAroundTheStackBufferSizeAreWrittenWhole) {
  for (std::size_t length : {1023u, 1024u, 5000u}) {
    g_seen.clear();
    const std::string body(length, 'a');
    ::testing::internal::CaptureStderr();
    log_printf("%s", body.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, body);
    EXPECT_EQ(g_seen, body);
  }
}

TEST_F(LogTest, LinesFromThreadsNeverInterleaveAndTheSinkCanBeRemoved) {
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log_printf("thread %d line %d %s\n", t, i, std::string(60, 'x').c_str());
    });
  }
  threads.emplace_back([] { log_set_sink(nullptr); });
  for (auto& th : threads) th.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::size_t start = 0;
  int lines = 0;
  while (start < err.size()) {
    const std::size_t end = err.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = err.substr(start, end - start);
    EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 60), std::string(60, 'x'));
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 800);
  // What the sink saw before its removal is a prefix of the stream, line for line.
  EXPECT_EQ(err.compare(0, g_seen.size(), g_seen), 0);
  log_line("after");
  EXPECT_EQ(g_seen.find("after"), std::string::npos);
}

// A report kept at its call site shares its key with warn_once: one line for the key until the reports are
// reset, then one again; the message is made only when it is written.
TEST_F(LogTest, FixedKeySiteReportsOnceForItsKeyUntilTheReportsAreReset) {
  warn_once_reset();
  static WarnOnceSite site("log_test:site");
  static WarnOnceSite other("log_test:shared");
  int made = 0;
  auto message = [&made] {
    ++made;
    return std::string("site report");
  };
  for (int i = 0; i < 3; ++i) warn_once(site, message);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(g_seen, "[port] site report\n");
  EXPECT_EQ(warned_keys().count("log_test:site"), 1u);
  // The key already reported through warn_once: the site stays silent.
  warn_once("log_test:shared", "plain report");
  warn_once(other, "site report for a reported key");
  EXPECT_EQ(g_seen, "[port] site report\n[port] plain report\n");
  warn_once_reset();
  EXPECT_TRUE(site.claim());
  EXPECT_FALSE(site.claim());
  EXPECT_FALSE(warn_once_claim("log_test:site"));
  warn_once(other, "again");
  EXPECT_EQ(g_seen, "[port] site report\n[port] plain report\n[port] again\n");
  warn_once_reset();
}

}  // namespace
}  // namespace kv::runtime
