// Finding the other program beside this one, starting it, and waiting for its exit code.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct SDL_Process;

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

/// Starts the program through SDL with its path, then `args`, as the argument vector. A foreground child reads
/// no input and writes to this program's output and error streams; a background child gets SDL's defaults for
/// a background process (no standard streams). The caller owns the handle (SDL_DestroyProcess); null with
/// `error` set to SDL's error text when the program cannot be started.
SDL_Process* start_process(const std::filesystem::path& program, const std::vector<std::string>& args, bool background,
                           std::string* error = nullptr);

/// Starts the program in the foreground and waits; its exit code, or -1 with `error` filled when it cannot be
/// started or waited for. A child ended by a signal gives a negative code with `error` naming the signal.
int run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                 std::string* error = nullptr);

/// Starts the program in the background and leaves it running; false with `error` filled when it cannot start.
bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    std::string* error = nullptr);

}  // namespace kv::settings
