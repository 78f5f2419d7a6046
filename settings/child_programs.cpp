// Finding the other program beside this one, starting it through SDL's processes, and waiting for its exit code.
#include "settings/child_programs.h"

#include <SDL3/SDL.h>

#include "settings/config_paths.h"

namespace kv::settings {

std::filesystem::path program_folder() {
  const char* base = SDL_GetBasePath();  // owned by SDL
  if (base == nullptr) return {};
  return utf8_path(base);
}

std::filesystem::path program_in_folder(const std::filesystem::path& folder, const std::string& name) {
  if (folder.empty()) return {};
  std::filesystem::path candidate = folder / utf8_path(name);
  std::error_code ec;
  return std::filesystem::is_regular_file(candidate, ec) ? candidate : std::filesystem::path();
}

std::filesystem::path sibling_program(const std::string& name) { return program_in_folder(program_folder(), name); }

SDL_Process* start_process(const std::filesystem::path& program, const std::vector<std::string>& args, bool background,
                           std::string* error) {
  // The argument vector: the program's own path first, the arguments in order, then a null pointer.
  std::vector<std::string> texts;
  texts.reserve(args.size() + 1);
  texts.push_back(path_utf8(program));
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<const char*> argv;
  argv.reserve(texts.size() + 1);
  for (const std::string& text : texts) argv.push_back(text.c_str());
  argv.push_back(nullptr);

  const SDL_PropertiesID props = SDL_CreateProperties();
  if (props == 0) {
    if (error != nullptr) *error = SDL_GetError();
    return nullptr;
  }
  SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ARGS_POINTER, argv.data());
  if (background) {
    SDL_SetBooleanProperty(props, SDL_PROP_PROCESS_CREATE_BACKGROUND_BOOLEAN, true);
  } else {
    SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDIN_NUMBER, SDL_PROCESS_STDIO_NULL);
    SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDOUT_NUMBER, SDL_PROCESS_STDIO_INHERITED);
    SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDERR_NUMBER, SDL_PROCESS_STDIO_INHERITED);
  }
  SDL_Process* process = SDL_CreateProcessWithProperties(props);
  SDL_DestroyProperties(props);
  if (process == nullptr && error != nullptr) *error = SDL_GetError();
  return process;
}

int run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args, std::string* error) {
  SDL_Process* process = start_process(program, args, false, error);
  if (process == nullptr) return -1;
  int code = -1;
  if (!SDL_WaitProcess(process, true, &code)) {
    if (error != nullptr) *error = SDL_GetError();
  } else if (code < 0 && error != nullptr) {
    // SDL reports a child ended by a signal as the negated signal number; the caller prints the program's path
    // before this text.
    *error = "the program was ended by signal " + std::to_string(-code);
  }
  SDL_DestroyProcess(process);
  return code;
}

bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args, std::string* error) {
  SDL_Process* process = start_process(program, args, true, error);
  if (process == nullptr) return false;
  SDL_DestroyProcess(process);  // releases the handle; the child runs on
  return true;
}

}  // namespace kv::settings
