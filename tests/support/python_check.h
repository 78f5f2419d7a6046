// Runs a short python3 script as a child, for checks by an independent implementation (zipfile, zlib).
#pragma once

#include <filesystem>
#include <string>

namespace kv::test {

struct PythonResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error
};

/// Runs `python3 script arg` (the argument is a path inside a test's temporary folder) and collects its output.
PythonResult run_python(const std::string& script, const std::filesystem::path& arg);

}  // namespace kv::test
