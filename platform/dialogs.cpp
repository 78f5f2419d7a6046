// File and folder dialogs: zenity as a child process (the system's file dialog on Windows), the answer
// delivered through a callback.
#include "platform/dialogs.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <shobjidl.h>

#include <cstdio>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
extern char** environ;
#endif

#include "runtime/base/text_convert.h"

namespace kv::platform {
namespace fs = std::filesystem;

// The chosen path is one line; more than this is not a path the dialog gave.
constexpr std::size_t kMaxAnswerBytes = 65536;
// The options that attach the dialog to the program's window, and zenity's exit code for options it refuses.
constexpr std::string_view kAttachOption = "--attach=";
constexpr std::string_view kModalOption = "--modal";
constexpr int kOptionsRefused = 255;

fs::path find_dialog_program() {
#ifdef _WIN32
  return {};
#else
  // POSIX only: PATH is a list of native byte paths handed to access() as they are, which the C library's
  // copy gives exactly (no text conversion is wanted, and Windows never reaches here).
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(std::string(dir)) / "zenity";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
#endif
}

std::vector<std::string> dialog_program_arguments(const FileDialogRequest& request) {
  std::vector<std::string> args = {"--file-selection"};
  if (!request.title.empty()) args.push_back("--title=" + request.title);
  if (request.parent_window != 0) {
    args.push_back(std::string(kAttachOption) + std::to_string(request.parent_window));
    args.push_back(std::string(kModalOption));
  }
  if (request.folder) args.push_back("--directory");
  for (const DialogFilter& filter : request.filters) {
    std::string patterns;
    std::string_view rest(filter.pattern);
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      const std::string_view ext = rest.substr(0, semi);
      if (!ext.empty()) {
        if (!patterns.empty()) patterns += ' ';
        patterns += ext == "*" ? std::string("*") : "*." + std::string(ext);
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    args.push_back("--file-filter=" + filter.name + " | " + patterns);
  }
  if (!request.start.empty()) {
    // A trailing separator makes the dialog open inside the folder rather than select it.
    args.push_back("--filename=" + runtime::path_to_utf8(request.start / ""));
  }
  return args;
}

namespace {

#ifndef _WIN32
// One run of the dialog program: its exit code and what it printed, or the reason it gave none.
struct DialogRun {
  std::string error;  // not empty: no exit code
  int code = 0;
  std::string output;
};

DialogRun run_program(const fs::path& program, const std::vector<std::string>& args) {
  DialogRun run;
  int fds[2];
  if (::pipe(fds) != 0) {
    run.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
  std::vector<std::string> full = {program.string()};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : full) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    run.error = "cannot start " + runtime::path_to_utf8(program) + ": " + std::strerror(spawned);
    return run;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got > 0) {
      if (run.output.size() < kMaxAnswerBytes) run.output.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) {
    run.error = "the dialog program was ended";
    return run;
  }
  run.code = WEXITSTATUS(status);
  return run;
}

// Removes the options that attach the dialog to a window; false when there were none.
bool drop_attach_options(std::vector<std::string>& args) {
  const auto end = std::remove_if(args.begin(), args.end(), [](const std::string& arg) {
    return arg.rfind(kAttachOption, 0) == 0 || arg == kModalOption;
  });
  const bool dropped = end != args.end();
  args.erase(end, args.end());
  return dropped;
}

void run_dialog(fs::path program, std::vector<std::string> args, DialogCallback callback) {
  DialogRun run = run_program(program, args);
  // A zenity that does not know --attach refuses the whole command line before it shows anything: the dialog
  // is shown again, unattached.
  if (run.error.empty() && run.code == kOptionsRefused && drop_attach_options(args)) run = run_program(program, args);
  if (!run.error.empty()) {
    callback(std::nullopt, run.error);
    return;
  }
  if (run.code == 1) {
    callback(std::vector<std::string>{}, {});
    return;
  }
  if (run.code != 0) {
    callback(std::nullopt, "the dialog program ended with code " + std::to_string(run.code));
    return;
  }
  std::string& output = run.output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (output.empty()) {
    callback(std::vector<std::string>{}, {});
    return;
  }
  callback(std::vector<std::string>{output.substr(0, output.find('\n'))}, {});
}
#endif

#ifdef _WIN32
std::wstring wide(const std::string& utf8) {
  std::u16string units;
  runtime::utf8_to_utf16(utf8, units);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* text) {
  std::u16string units;
  for (; *text != 0; ++text) units.push_back(static_cast<char16_t>(*text));
  return runtime::utf16_to_utf8(units);
}

std::string hresult_text(const char* what, HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(what) + " failed (" + code + ")";
}

// Releases a COM object at the end of a scope.
template <typename T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p != nullptr) p->Release();
  }
};

// One run of the system's open dialog (IFileOpenDialog) on this thread: the chosen path, an empty list when the
// player cancelled, or nothing with the reason.
std::optional<std::vector<std::string>> run_system_dialog(const FileDialogRequest& request, std::string& error) {
  ComRef<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(&dialog.p));
  if (FAILED(hr)) {
    error = hresult_text("creating the file dialog", hr);
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog.p->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | FOS_PATHMUSTEXIST;
  options |= request.folder ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
  dialog.p->SetOptions(options);
  if (!request.title.empty()) dialog.p->SetTitle(wide(request.title).c_str());
  // The filter patterns: "cue;bin" becomes "*.cue;*.bin", "*" every file.
  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  if (!request.folder) {
    for (const DialogFilter& filter : request.filters) {
      std::string joined;
      std::string_view rest(filter.pattern);
      while (!rest.empty()) {
        const std::size_t semi = rest.find(';');
        const std::string_view ext = rest.substr(0, semi);
        if (!ext.empty()) {
          if (!joined.empty()) joined += ';';
          joined += ext == "*" ? std::string("*.*") : "*." + std::string(ext);
        }
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
      }
      names.push_back(wide(filter.name));
      patterns.push_back(wide(joined));
    }
  }
  std::vector<COMDLG_FILTERSPEC> filter_types;
  for (std::size_t i = 0; i < names.size(); ++i) filter_types.push_back({names[i].c_str(), patterns[i].c_str()});
  if (!filter_types.empty()) dialog.p->SetFileTypes(static_cast<UINT>(filter_types.size()), filter_types.data());
  if (!request.start.empty()) {
    ComRef<IShellItem> start;
    if (SUCCEEDED(SHCreateItemFromParsingName(request.start.wstring().c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(&start.p)))) {
      dialog.p->SetFolder(start.p);
    }
  }
  HWND owner = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(request.parent_window));
  hr = dialog.p->Show(owner);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::vector<std::string>{};
  if (FAILED(hr)) {
    error = hresult_text("showing the file dialog", hr);
    return std::nullopt;
  }
  ComRef<IShellItem> item;
  hr = dialog.p->GetResult(&item.p);
  PWSTR path = nullptr;
  if (SUCCEEDED(hr)) hr = item.p->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(hr) || path == nullptr) {
    error = hresult_text("reading the chosen path", hr);
    return std::nullopt;
  }
  std::vector<std::string> answer{narrow(path)};
  CoTaskMemFree(path);
  return answer;
}

// The dialog's thread: COM in a single-threaded apartment of its own, as the shell's dialogs need.
void run_system_dialog_thread(FileDialogRequest request, DialogCallback callback) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(init)) {
    callback(std::nullopt, hresult_text("starting COM", init));
    return;
  }
  std::string error;
  std::optional<std::vector<std::string>> paths = run_system_dialog(request, error);
  CoUninitialize();
  callback(std::move(paths), error);
}
#endif

}  // namespace

void show_file_dialog(const FileDialogRequest& request, DialogCallback callback, const fs::path& program) {
#ifdef _WIN32
  // Windows has its own dialog: the program argument names none.
  (void)program;
  try {
    std::thread(run_system_dialog_thread, request, callback).detach();
  } catch (const std::system_error& e) {
    callback(std::nullopt, e.what());
  }
#else
  if (program.empty()) {
    callback(std::nullopt, "no dialog program (zenity) is installed");
    return;
  }
  try {
    std::thread(run_dialog, program, dialog_program_arguments(request), callback).detach();
  } catch (const std::system_error& e) {
    callback(std::nullopt, e.what());
  }
#endif
}

}  // namespace kv::platform
