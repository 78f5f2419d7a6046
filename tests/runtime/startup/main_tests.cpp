// Whole-program tests of the game's command line.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using RunResult = kv::test::ShellRun;
using kv::test::ShellQuote;

// Each run gets folders of its own: the program never reads or writes the tester's configuration, data or
// documents.
class KorvaneProgram : public ::testing::Test {
 protected:
#ifdef _WIN32
  void SetUp() override { GTEST_SKIP() << "POSIX-only: runs korvane through a POSIX shell (env -u, redirections)"; }
#endif

  // Runs korvane with the arguments (already shell-quoted) and collects both streams.
  RunResult run_korvane(const std::string& args) {
    std::string command = "env -u APPDATA -u ProgramData -u USERPROFILE";
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"}) {
      command += std::string(" ") + name + "=" + ShellQuote((dir / name).string());
    }
    command += " " + ShellQuote(kv::test::built_program_path("korvane").string()) + " " + args + " 2>&1";
    return kv::test::RunShell(command);
  }

  kv::test::TempDir dir;
};

TEST_F(KorvaneProgram, VersionHelpAndUnknownOptions) {
  const RunResult version = run_korvane("--version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output, "Korvane 0.03.00\n");
  // The run's log went to the test's configuration folder.
  EXPECT_TRUE(std::filesystem::exists(dir / "XDG_CONFIG_HOME" / "korvane" / "korvane.log"));

  const RunResult help = run_korvane("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.output.rfind("Korvane 0.03.00\nusage: ", 0), 0u) << help.output;
  EXPECT_NE(help.output.find("[--ap-seed FILE [--ap-seed-entry NAME]]\n"), std::string::npos);

  for (const char* bad : {"--bogus", "--disc1", "--headless --frames"}) {
    const RunResult r = run_korvane(bad);
    EXPECT_EQ(r.exit_code, 2) << bad;
    EXPECT_NE(r.output.find("usage: "), std::string::npos) << bad;
  }
}

}  // namespace
