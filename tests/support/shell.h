// Running shell command lines from tests: quoting a word, and a command's exit code with what it printed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

/// Splits a command line fragment into its words the way a POSIX shell does for the plain words tests write:
/// words are separated by spaces, and a word is made of plain characters and single-quoted parts (ShellQuote's
/// '\'' for a quote inside). True with `words` filled; false with `error` naming the fragment when it holds any
/// other shell syntax (double quotes, $, backquotes, other backslashes, redirects, pipes, ;, &, globs, ...).
bool SplitShellWords(std::string_view fragment, std::vector<std::string>& words, std::string& error);

#ifdef _WIN32
/// Starts `program` directly (no shell) with `args` after its own name, reading no input, its environment being
/// this program's without the variables named in `unset` and with `set` added (replacing any of the same name);
/// returns its exit code and what it wrote to its output and error streams together. Texts are UTF-8.
ShellRun RunProgramDirectly(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& set,
                            const std::vector<std::string>& unset);
#endif

}  // namespace kv::test
