// Tests of finding a program beside this one, running it to its exit code and starting it detached.
#include "settings/child_programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/temp_dir.h"

namespace kv::settings {
namespace {

namespace fs = std::filesystem;
using kv::test::read_text_file;
using kv::test::TempDir;
using kv::test::write_file;

TEST(ChildPrograms, ProgramInFolderTakesOnlyRegularFiles) {
  TempDir dir;
  write_file(dir / "korvane-setup", "x");
  fs::create_directories(dir / "setup.exe");
  EXPECT_EQ(program_in_folder(dir.path(), "korvane-setup"), dir / "korvane-setup");
  EXPECT_TRUE(program_in_folder(dir.path(), "setup.exe").empty());  // a folder of that name
  EXPECT_TRUE(program_in_folder(dir.path(), "missing").empty());
  EXPECT_TRUE(program_in_folder(fs::path(), "korvane-setup").empty());
  EXPECT_FALSE(program_folder().empty());
  EXPECT_TRUE(sibling_program("no-such-program-beside-the-tests").empty());
}

TEST(ChildPrograms, SiblingProgramFindsTheProgramsBesideTheRunningOne) {
  // This test program lies in the folder it runs from, under the system's program file name, as setup and the
  // game lie beside each other.
#ifdef _WIN32
  const std::string self = "settings_tests.exe";
#else
  const std::string self = "settings_tests";
#endif
  const fs::path found = sibling_program(self);
  ASSERT_FALSE(found.empty()) << program_folder();
  EXPECT_EQ(found, program_folder() / self);
  EXPECT_TRUE(fs::is_regular_file(found));
}

#ifndef _WIN32
fs::path write_script(const TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}
#endif

TEST(ChildPrograms, RunAndWaitGivesTheExitCodeOrMinusOne) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: starts shell-script stand-ins (#!/bin/sh), which Windows cannot run";
#else
  TempDir dir;
  const auto out = dir / "args.txt";
  EXPECT_EQ(
      run_and_wait(write_script(dir, "zero.sh", "printf '%s\\n' \"$@\" > '" + out.string() + "'"), {"--from-game"}), 0);
  EXPECT_EQ(read_text_file(out), "--from-game\n");
  EXPECT_EQ(run_and_wait(write_script(dir, "three.sh", "exit 3"), {}), 3);
  std::string error = "old text";
  EXPECT_EQ(run_and_wait(dir / "missing", {"--from-game"}, &error), -1);
  EXPECT_EQ(error.rfind("cannot start ", 0), 0u) << error;
  EXPECT_EQ(run_and_wait(dir / "missing", {}), -1);
#endif
}

TEST(ChildPrograms, StartDetachedLeavesTheProgramRunning) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: starts shell-script stand-ins (#!/bin/sh), which Windows cannot run";
#else
  TempDir dir;
  const auto out = dir / "started.txt";
  ASSERT_TRUE(start_detached(write_script(dir, "game.sh", "echo started > '" + out.string() + "'"), {}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_text_file(out) != "started\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_text_file(out), "started\n");
  std::string error;
  EXPECT_FALSE(start_detached(dir / "missing", {}, &error));
  EXPECT_FALSE(error.empty());
#endif
}

}  // namespace
}  // namespace kv::settings
