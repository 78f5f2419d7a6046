// Finding the other program beside this one, starting it, and waiting for its exit code.
#include "settings/child_programs.h"

#include <SDL.h>

#include "settings/config_paths.h"

namespace kv::settings {

std::filesystem::path program_folder() {
  char* base = SDL_GetBasePath();
  if (base == nullptr) return {};
  std::filesystem::path folder = utf8_path(base);
  SDL_free(base);
  return folder;
}

std::filesystem::path program_in_folder(const std::filesystem::path& folder, const std::string& name) {
  if (folder.empty()) return {};
  std::filesystem::path candidate = folder / utf8_path(name);
  std::error_code ec;
  return std::filesystem::is_regular_file(candidate, ec) ? candidate : std::filesystem::path();
}

std::filesystem::path sibling_program(const std::string& name) { return program_in_folder(program_folder(), name); }

std::unique_ptr<platform::Process> start_process(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args, bool background,
                                                 std::string* error) {
  return platform::start_process(program, args, background, error);
}

int run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args, std::string* error) {
  auto process = start_process(program, args, false, error);
  if (!process) return -1;
  int code = -1;
  if (!process->wait(code, error)) return -1;
  return code;
}

bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args, std::string* error) {
  return start_process(program, args, true, error) != nullptr;
}

}  // namespace kv::settings
