// Running shell command lines from tests: quoting a word, and a command's exit code with what it printed.
#pragma once

#include <string>
#include <string_view>

namespace kv::test {

/// The text as one single-quoted word of a shell command line.
std::string ShellQuote(std::string_view text);

/// What a command line did: its exit code (-1 when it did not exit normally) and its standard output.
struct ShellRun {
  int exit_code = -1;
  std::string output;
};

/// Runs a command line through the shell and collects its standard output (add "2>&1" for both streams).
ShellRun RunShell(const std::string& command);

}  // namespace kv::test
