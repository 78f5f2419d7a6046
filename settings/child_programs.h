// Finding the other program beside this one, starting it, and waiting for its exit code.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kv::settings {

/// The running program's folder (SDL's base path); empty when SDL cannot tell.
std::filesystem::path program_folder();

/// `name` in `folder` when it is a regular file there (links followed), else the empty path.
std::filesystem::path program_in_folder(const std::filesystem::path& folder, const std::string& name);

/// The two programs' file names; each finds the other beside itself.
#ifdef _WIN32
inline constexpr const char* kGameProgramName = "korvane.exe";
inline constexpr const char* kSetupProgramName = "setup.exe";
#else
inline constexpr const char* kGameProgramName = "korvane";
inline constexpr const char* kSetupProgramName = "korvane-setup";
#endif

/// `name` beside the running program when it is a regular file there, else the empty path.
std::filesystem::path sibling_program(const std::string& name);

/// Starts the program (foreground or background); null with `error` filled when it cannot be started.
std::unique_ptr<platform::Process> start_process(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args, bool background,
                                                 std::string* error = nullptr);

/// Starts the program in the foreground and waits; its exit code, or -1 with `error` filled.
int run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                 std::string* error = nullptr);

/// Starts the program in the background and leaves it running; false with `error` filled when it cannot start.
bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    std::string* error = nullptr);

}  // namespace kv::settings
