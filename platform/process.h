// Child programs: start one with arguments, wait for its exit code, or leave it running on its own.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kv::platform {

/// A started child program. Dropping it without waiting releases the handle and leaves the child running.
class Process {
 public:
  struct Impl;
  explicit Process(std::unique_ptr<Impl> impl);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  /// Blocks until the child ends. True with its exit code; false (error filled when given) when the wait
  /// failed or the child was ended by a signal. Waiting twice gives the first result again.
  bool wait(int& exit_code, std::string* error = nullptr);

 private:
  std::unique_ptr<Impl> impl_;
};

/// Starts `program` (a path, not looked up in PATH) with `args` after its own name. A foreground child reads
/// no input and writes to this program's output and error streams; a background child also reads no input
/// and runs in a session of its own. Null with `error` filled when it cannot be started.
std::unique_ptr<Process> start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       bool background, std::string* error = nullptr);

}  // namespace kv::platform
