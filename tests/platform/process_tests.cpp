// Tests of starting child programs, waiting for their exit codes and leaving them running.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/temp_dir.h"

namespace kv::platform {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using kv::test::read_text_file;
using kv::test::TempDir;
using kv::test::write_file;

// Runs small shell scripts as child programs and checks what start_process and wait report about
// them. Each test writes its script into its own temporary folder, starts it through run or
// start_process, and reads the result from the exit code or from a file the script wrote. The
// scripts need a POSIX shell, so on Windows the same test names exist but skip.
fs::path write_script(const TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

int run(const fs::path& program, const std::vector<std::string>& args, std::string* error = nullptr) {
  auto process = start_process(program, args, false, error);
  // The failure values lie outside 0 to 255, the range of a POSIX exit code, so a failed start or
  // wait can't pass for a child's own code.
  if (!process) return -1000;
  int code = -1;
  if (!process->wait(code, error)) return -2000;
  return code;
}

TEST(Process, WaitGivesTheExitCode) {
  TempDir dir;
  for (int code : {0, 3, 255}) {
    const auto script = write_script(dir, "exit" + std::to_string(code) + ".sh", "exit " + std::to_string(code));
    EXPECT_EQ(run(script, {}), code);
  }
}

TEST(Process, ChildSeesItsPathThenTheArgumentsInOrder) {
  TempDir dir;
  const auto out = dir / "args.txt";
  // The shell's printf repeats its format for each argument, giving one line apiece. The quoted
  // "$@" keeps "two words" whole and turns the empty argument into a blank line, so a split,
  // dropped or reordered argument changes the file.
  const auto script = write_script(dir, "args.sh", "printf '%s\\n' \"$0\" \"$@\" > '" + out.string() + "'");
  EXPECT_EQ(run(script, {"--from-game", "two words", "", "quote\"d"}), 0);
  EXPECT_EQ(read_text_file(out), script.string() + "\n--from-game\ntwo words\n\nquote\"d\n");
}

TEST(Process, ForegroundChildReadsNoInput) {
  TempDir dir;
  const auto out = dir / "read.txt";
  // read fails at once on end of input, which takes the else branch. A child that inherited the
  // terminal would wait here for a typed line instead.
  const auto script =
      write_script(dir, "read.sh",
                   "if read line; then echo got > '" + out.string() + "'; else echo eof > '" + out.string() + "'; fi");
  EXPECT_EQ(run(script, {}), 0);
  EXPECT_EQ(read_text_file(out), "eof\n");
}

TEST(Process, AProgramThatCannotStartIsReported) {
  TempDir dir;
  write_file(dir / "plain.txt", "not a program");
  // Three different reasons to fail: no such file, a file given no execute permission here, and a
  // folder.
  for (const fs::path& program : {dir / "missing", dir / "plain.txt", dir.path()}) {
    std::string error;
    EXPECT_EQ(start_process(program, {}, false, &error), nullptr) << program;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the system's reason after the colon is left open.
    EXPECT_EQ(error.rfind("cannot start " + program.string() + ": ", 0), 0u) << error;
    EXPECT_EQ(start_process(program, {}, true), nullptr);  // no error text asked for
  }
}

TEST(Process, AChildEndedByASignalHasNoExitCode) {
  TempDir dir;
  // $$ is the shell's own process number, and signal 9 can't be caught, so the script never
  // reaches a normal exit.
  const auto script = write_script(dir, "kill.sh", "kill -9 $$");
  auto process = start_process(script, {}, false);
  ASSERT_NE(process, nullptr);
  // Starts at 0 so that the -1 checked below must have been written by wait.
  int code = 0;
  std::string error;
  EXPECT_FALSE(process->wait(code, &error));
  EXPECT_EQ(code, -1);
  EXPECT_EQ(error, "the program was ended by signal 9");
  EXPECT_FALSE(process->wait(code));  // a second wait gives the same answer
}

TEST(Process, BackgroundChildRunsOnAfterTheHandleIsDropped) {
  TempDir dir;
  const auto out = dir / "done.txt";
  // The text goes to a .part file that is then renamed, so once the final name exists its content
  // is complete and the polling loop can't read a half-written file.
  const auto script = write_script(
      dir, "bg.sh",
      "sleep 0.2; echo done > '" + out.string() + ".part'; mv '" + out.string() + ".part' '" + out.string() + "'");
  {
    // The handle dies at the end of this block, while the script is normally still in its 0.2 s
    // sleep.
    auto process = start_process(script, {"x"}, true);
    ASSERT_NE(process, nullptr);
  }
  // Bounds the polling, so a child that died with its handle fails the read below instead of
  // hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_text_file(out), "done\n");
  // Starting another child reaps the finished one; this must not disturb the new child's wait.
  const auto quick = write_script(dir, "quick.sh", "exit 4");
  EXPECT_EQ(run(quick, {}), 4);
}

#else
TEST(Process, WaitGivesTheExitCode) {
  GTEST_SKIP() << "POSIX-only: the children are shell scripts (#!/bin/sh) and a signal ends one";
}
TEST(Process, ChildSeesItsPathThenTheArgumentsInOrder) {
  GTEST_SKIP() << "POSIX-only: the children are shell scripts (#!/bin/sh) and a signal ends one";
}
TEST(Process, ForegroundChildReadsNoInput) {
  GTEST_SKIP() << "POSIX-only: the children are shell scripts (#!/bin/sh) and a signal ends one";
}
TEST(Process, AProgramThatCannotStartIsReported) {
  GTEST_SKIP() << "POSIX-only: the children are shell scripts (#!/bin/sh) and a signal ends one";
}
TEST(Process, AChildEndedByASignalHasNoExitCode) {
  GTEST_SKIP() << "POSIX-only: the children are shell scripts (#!/bin/sh) and a signal ends one";
}
TEST(Process, BackgroundChildRunsOnAfterTheHandleIsDropped) {
  GTEST_SKIP() << "POSIX-only: the children are shell scripts (#!/bin/sh) and a signal ends one";
}
#endif

}  // namespace
}  // namespace kv::platform
