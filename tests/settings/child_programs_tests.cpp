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
  for (int code : {0, 3, 255}) {
    EXPECT_EQ(run_and_wait(write_script(dir, "exit" + std::to_string(code) + ".sh", "exit " + std::to_string(code)), {}),
              code);
  }
  // The child sees its own path, then the arguments in order, and reads no input.
  const auto out = dir / "args.txt";
  const auto args = write_script(dir, "args.sh",
                                 "printf '%s\\n' \"$0\" \"$@\" > '" + out.string() +
                                     "'; if read line; then echo input >> '" + out.string() + "'; fi");
  EXPECT_EQ(run_and_wait(args, {"--from-game", "two words", "", "quote\"d"}), 0);
  EXPECT_EQ(read_text_file(out), args.string() + "\n--from-game\ntwo words\n\nquote\"d\n");
  // A program that cannot be started: -1, the error text replaced by SDL's; without an error text only -1.
  write_file(dir / "plain.txt", "not a program");
  for (const fs::path& program : {dir / "missing", dir / "plain.txt", dir.path()}) {
    std::string error = "old text";
    EXPECT_EQ(run_and_wait(program, {"--from-game"}, &error), -1) << program;
    EXPECT_NE(error, "old text") << program;
    EXPECT_FALSE(error.empty()) << program;
    EXPECT_EQ(run_and_wait(program, {}), -1) << program;
  }
  // A child ended by a signal has no exit code: a negative result and a text naming the signal.
  std::string error;
  EXPECT_LT(run_and_wait(write_script(dir, "kill.sh", "kill -9 $$"), {}, &error), 0);
  EXPECT_EQ(error, "the program was ended by signal 9");
#endif
}

TEST(ChildPrograms, StartDetachedLeavesTheProgramRunningWithoutStandardStreams) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: starts shell-script stand-ins (#!/bin/sh), which Windows cannot run";
#else
  TempDir dir;
  const auto out = dir / "started.txt";
  // The child outlives the call, then records where its standard streams lead.
  // (Each link is read in a subshell, so no redirection of the shell's own streams is seen.)
  std::string record = "sleep 0.2; ";
#ifdef __linux__
  record += "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2); ";
#else
  record += "a=/dev/null; b=/dev/null; c=/dev/null; ";
#endif
  record += "printf '%s\\n' \"$a\" \"$b\" \"$c\" > '" + out.string() + ".part'; mv '" + out.string() + ".part' '" +
            out.string() + "'";
  ASSERT_TRUE(start_detached(write_script(dir, "game.sh", record), {}));
  // The wait ends when the file is there; the bound only guards against a hang, generous for a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_text_file(out), "/dev/null\n/dev/null\n/dev/null\n");
  std::string error;
  EXPECT_FALSE(start_detached(dir / "missing", {}, &error));
  EXPECT_FALSE(error.empty());
  // A foreground child started after the background one has ended is waited for as usual.
  EXPECT_EQ(run_and_wait(write_script(dir, "quick.sh", "exit 4"), {}), 4);
#endif
}

}  // namespace
}  // namespace kv::settings
