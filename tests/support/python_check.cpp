// Runs a short python3 script as a child, for checks by an independent implementation.
#include "tests/support/python_check.h"

#include <cstdio>

#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace kv::test {

PythonResult run_python(const std::string& script, const std::filesystem::path& arg) {
  PythonResult result;
  // The script goes through a file and the argument is a temporary path of ours: nothing is quoted by hand
  // except the two paths, which hold no quote characters.
  TempDir dir;
  const auto script_path = dir / "check.py";
  write_file(script_path, script);
  const std::string command = "python3 '" + script_path.string() + "' '" + arg.string() + "' 2>&1";
#ifdef _WIN32
  std::FILE* pipe = _popen(command.c_str(), "r");
#else
  std::FILE* pipe = popen(command.c_str(), "r");
#endif
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
#ifdef _WIN32
  result.exit_code = _pclose(pipe);
#else
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return result;
}

}  // namespace kv::test
