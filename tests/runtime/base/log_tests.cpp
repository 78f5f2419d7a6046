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

// Held by the sink while it records a call. The test bodies read the records without it, so they
// do so only when no other thread is logging.
std::mutex g_seen_mutex;
std::string g_seen;
std::vector<std::size_t> g_lengths;
std::vector<LogLevel> g_levels;

// Appends by the given length instead of relying on a terminator, and keeps the length and level
// of each call, so a test can count calls as well as compare text.
void capture_sink(LogLevel level, const char* text, std::size_t length) {
  std::lock_guard<std::mutex> lock(g_seen_mutex);
  g_seen.append(text, length);
  g_lengths.push_back(length);
  g_levels.push_back(level);
}

// Starts each test with empty records and the capturing sink installed, and removes the sink
// afterwards so that later tests do not write into these globals.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_lengths.clear();
    g_levels.clear();
    log_set_sink(capture_sink);
  }
  void TearDown() override { log_set_sink(nullptr); }
};

TEST_F(LogTest, TextGoesToTheStreamAndTheSinkUnchanged) {
  ::testing::internal::CaptureStderr();
  // This form adds no newline, so the next text continues on the same line. The two bytes of the
  // accented letter must pass through unaltered, and the empty log_line still writes its newline.
  log_write("caf\xC3\xA9 ");
  log_line("line");
  log_line("");
  log_printf("[mods] %d %s\n", 7, "x");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "caf\xC3\xA9 line\n\n[mods] 7 x\n");
  EXPECT_EQ(g_seen, err);
}

// Each way of writing hands the sink its level and the text exactly as written: no level word is added, and only
// the line forms add the newline.
TEST_F(LogTest, EachFormHandsTheSinkItsLevelWithTheTextUnchanged) {
  // The lambdas capture nothing, so they convert to plain function pointers and the cases fit in a
  // constant array.
  struct Case {
    const char* form;
    void (*write)();
    LogLevel level;
    const char* text;
  };
  const Case cases[] = {
      {"log_write", [] { log_write("[debug] no game state\n"); }, LogLevel::kInfo, "[debug] no game state\n"},
      {"log_write(level)", [] { log_write(LogLevel::kError, "CVram::Valloc Error\n"); }, LogLevel::kError,
       "CVram::Valloc Error\n"},
      {"log_line", [] { log_line("[loader] disc 2 inserted"); }, LogLevel::kInfo, "[loader] disc 2 inserted\n"},
      {"log_line(level)", [] { log_line(LogLevel::kWarning, "over"); }, LogLevel::kWarning, "over\n"},
      {"log_error", [] { log_error("[movie] cannot read entry 12"); }, LogLevel::kError,
       "[movie] cannot read entry 12\n"},
      {"log_warning", [] { log_warning("KV_KEYS: unknown key 'Hyper'"); }, LogLevel::kWarning,
       "KV_KEYS: unknown key 'Hyper'\n"},
      {"log_printf", [] { log_printf("[cache] frame %d take 0x%x\n", 9, 0x2A); }, LogLevel::kInfo,
       "[cache] frame 9 take 0x2a\n"},
      {"log_printf(level)", [] { log_printf(LogLevel::kError, "[loader] read of entry %d failed\n", 7); },
       LogLevel::kError, "[loader] read of entry 7 failed\n"},
      {"log_error_printf", [] { log_error_printf("GraphicsNo<%d>\nerror\n", 3); }, LogLevel::kError,
       "GraphicsNo<3>\nerror\n"},
      {"log_warning_printf", [] { log_warning_printf("[battle] %s refused", "x"); }, LogLevel::kWarning,
       "[battle] x refused"},
      {"warn_once", [] { warn_once("log_test:level", "script VM: stack empty"); }, LogLevel::kWarning,
       "[port] script VM: stack empty\n"},
      {"warn_once(make)", [] { warn_once("log_test:level-made", [] { return std::string("made"); }); },
       LogLevel::kWarning, "[port] made\n"},
      {"warn_once(number)", [] { warn_once("log_test:level-", 7, [] { return std::string("numbered"); }); },
       LogLevel::kWarning, "[port] numbered\n"},
      {"warn_once(site)",
       [] {
         // Being static, the site is constructed on the first call of this lambda and outlives it.
         static WarnOnceSite site("log_test:level-site");
         warn_once(site, "site");
       },
       LogLevel::kWarning, "[port] site\n"},
      {"warn_once(site, make)",
       [] {
         static WarnOnceSite site("log_test:level-site-made");
         warn_once(site, [] { return std::string("site made"); });
       },
       LogLevel::kWarning, "[port] site made\n"},
  };
  // A key that was already reported would make its case write nothing, so the reports are reset
  // first. The cases also use different keys, so none silences another.
  warn_once_reset();
  for (const Case& c : cases) {
    g_seen.clear();
    g_levels.clear();
    ::testing::internal::CaptureStderr();
    c.write();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.text) << c.form;
    EXPECT_EQ(g_seen, c.text) << c.form;
    // One entry means that the prefix, the text and the newline reached the sink in a single call.
    // The assertion also guards the index below.
    ASSERT_EQ(g_levels.size(), 1u) << c.form;
    EXPECT_EQ(g_levels[0], c.level) << c.form;
  }
  warn_once_reset();
}

TEST_F(LogTest, EmptyTextStillReachesTheSink) {
  ::testing::internal::CaptureStderr();
  log_write("");
  ::testing::internal::GetCapturedStderr();
  // An empty write is not skipped: the sink gets one call with length 0.
  ASSERT_EQ(g_lengths.size(), 1u);
  EXPECT_EQ(g_lengths[0], 0u);
}

TEST_F(LogTest, LinesAroundTheStackBufferSizeAreWrittenWhole) {
  // 1023 characters and their terminator take exactly 1024 bytes, 1024 characters need one byte
  // more, and 5000 go far beyond that.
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
  // Removes the sink while the writers are running, so the sink may have seen none, some or all of
  // the lines.
  threads.emplace_back([] { log_set_sink(nullptr); });
  // All threads must finish before the capture ends and g_seen is read without the lock.
  for (auto& th : threads) th.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::size_t start = 0;
  int lines = 0;
  while (start < err.size()) {
    const std::size_t end = err.find('\n', start);
    // Stopping here matters: with end at npos, end + 1 would wrap to 0 and the loop would start
    // over without end.
    ASSERT_NE(end, std::string::npos);
    const std::string line = err.substr(start, end - start);
    // A line that begins with the thread text and ends in its 60 x's was not cut into by another
    // thread. The count of 4 * 200 = 800 then shows that none was lost.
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
  // Counts how often the text is built, so the three calls below show that a silent report does
  // not build its message.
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
  // This site holds the key that the plain call has just reported, so its own first use writes
  // nothing.
  warn_once(other, "site report for a reported key");
  EXPECT_EQ(g_seen, "[port] site report\n[port] plain report\n");
  warn_once_reset();
  // After the reset the site can claim its key once more. That claim also counts for
  // warn_once_claim with the same key, and claiming writes no text, as the next check of g_seen
  // shows.
  EXPECT_TRUE(site.claim());
  EXPECT_FALSE(site.claim());
  EXPECT_FALSE(warn_once_claim("log_test:site"));
  // The reset freed the shared key as well, so the site that was silent before now writes its
  // first line.
  warn_once(other, "again");
  EXPECT_EQ(g_seen, "[port] site report\n[port] plain report\n[port] again\n");
  warn_once_reset();
}

}  // namespace
}  // namespace kv::runtime
