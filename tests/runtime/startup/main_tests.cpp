// Whole-program tests of the game's command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "tests/support/test_paths.h"

namespace {

struct RunResult {
  int exit_code = -1;
  std::string output;
};

// Runs korvane with the arguments (already shell-quoted) and collects both streams.
RunResult run_korvane(const std::string& args) {
  const std::string command = kv::test::built_program_path("korvane").string() + " " + args + " 2>&1";
  RunResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), got);
  const int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(KorvaneProgram, VersionHelpAndUnknownOptions) {
  const RunResult version = run_korvane("--version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output, "Korvane 0.03.00\n");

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
