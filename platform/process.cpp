// Child programs: start one with arguments, wait for its exit code, or leave it running on its own.
#include "platform/process.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "runtime/base/text_convert.h"

#ifndef _WIN32
// Starts a child, then hands the caller a Process whose Impl holds the system's hold on it: a
// process handle on Windows, a pid elsewhere. wait() blocks on that and stores the outcome in the
// Impl, so later calls can answer from it. On POSIX an ended child stays a zombie until somebody
// waits for it, so a Process dropped without a wait puts its pid on a shared list, and the next
// start_process call collects those that have finished.
extern char** environ;
#endif

namespace kv::platform {

#ifdef _WIN32

struct Process::Impl {
  HANDLE process = nullptr;
  bool waited = false;
  int code = -1;
};

namespace {

std::string last_error_text() {
  // Read before anything else, since the calls below may replace the thread's last error.
  const DWORD code = GetLastError();
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string units;
  for (DWORD i = 0; i < length; ++i) units.push_back(static_cast<char16_t>(buffer[i]));
  if (buffer != nullptr) LocalFree(buffer);
  std::string text = runtime::utf16_to_utf8(units);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // When the system has no message, length is 0 and the text stays empty, so code 5 would read
  // "error 5".
  return text.empty() ? "error " + std::to_string(code) : text;
}

// One argument quoted by the rules CommandLineToArgvW reads back: backslashes are literal except before a
// quote, where they are doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  // Quoted when it holds white space or a quote, or is empty: without the pair of quotes an empty
  // argument would vanish from the line.
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // The run of backslashes is held back until the next character shows what it means. Before a
    // quote it is doubled, plus one to escape the quote: a\"b is written "a\\\"b".
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

std::wstring wide(const std::string& utf8) {
  std::u16string units;
  runtime::utf8_to_utf16(utf8, units);
  return std::wstring(units.begin(), units.end());
}

}  // namespace

std::unique_ptr<Process> start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       bool background, std::string* error) {
  std::wstring line;
  append_quoted(line, program.wstring());
  for (const std::string& arg : args) {
    line.push_back(L' ');
    append_quoted(line, wide(arg));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // A background child gets neither this program's console nor its process group, so Ctrl+C
  // pressed there does not reach it.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (background ? (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP) : 0);
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  // FALSE keeps inheritable handles from passing to the child.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                      &info)) {
    if (error != nullptr) *error = "cannot start " + runtime::path_to_utf8(program) + ": " + last_error_text();
    return nullptr;
  }
  CloseHandle(info.hThread);
  auto impl = std::make_unique<Process::Impl>();
  impl->process = info.hProcess;
  return std::make_unique<Process>(std::move(impl));
}

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
  if (impl_ && impl_->process != nullptr) CloseHandle(impl_->process);
}

bool Process::wait(int& exit_code, std::string* error) {
  exit_code = -1;
  if (!impl_->waited) {
    DWORD code = 0;
    if (WaitForSingleObject(impl_->process, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(impl_->process, &code)) {
      if (error != nullptr) *error = "cannot wait for the program: " + last_error_text();
      return false;
    }
    // Set only after both calls succeeded, so a failed wait is tried again by the next call.
    impl_->waited = true;
    impl_->code = static_cast<int>(code);
  }
  exit_code = impl_->code;
  return true;
}

#else

struct Process::Impl {
  pid_t pid = -1;
  bool waited = false;
  bool ok = false;
  int code = -1;
  std::string error;
};

namespace {

// Children released without a wait: reaped whenever another child starts, so finished ones do not stay
// behind as zombies for the whole run.
std::mutex& released_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Guarded by released_mutex(). A listed pid has not been waited for, so the system cannot give its
// number to another process meanwhile.
std::vector<pid_t>& released_children() {
  static std::vector<pid_t> pids;
  return pids;
}

void reap_released() {
  std::lock_guard<std::mutex> lock(released_mutex());
  // WNOHANG makes waitpid return 0 for a child still running, which stays listed. A collected
  // child is erased, and so is one the system no longer knows as ours (ECHILD), which could never
  // be collected.
  std::erase_if(released_children(), [](pid_t pid) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    return got == pid || (got < 0 && errno == ECHILD);
  });
}

}  // namespace

std::unique_ptr<Process> start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       bool background, std::string* error) {
  reap_released();
  // The argument vector: the program's own path first, then the arguments, then null.
  std::vector<std::string> strings;
  strings.reserve(args.size() + 1);
  strings.push_back(program.string());
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once the vector is complete, because growing it could move the
  // strings. It must outlive the spawn call.
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The child reads no input: it must not take the terminal's keys from this program.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // A blocked signal mask and ignored signals pass on to a started program. The child therefore
  // begins with nothing blocked and with SIGPIPE and SIGCHLD at their defaults, whatever this
  // program has set.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attributes, &empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
#ifdef POSIX_SPAWN_SETSID
  // A background child gets a session of its own, so closing this program's terminal does not end it.
  if (background) flags |= POSIX_SPAWN_SETSID;
#else
  // Without sessions, group 0 makes the child the leader of a new process group, out of reach of
  // signals the terminal sends to this program's group.
  if (background) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
#endif
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = -1;
  const int result = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so the message is made from result and not from
  // errno.
  if (result != 0) {
    if (error != nullptr) *error = "cannot start " + runtime::path_to_utf8(program) + ": " + std::strerror(result);
    return nullptr;
  }
  auto impl = std::make_unique<Process::Impl>();
  impl->pid = pid;
  return std::make_unique<Process>(std::move(impl));
}

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
  // A pid already waited for must not be listed: its number may belong to another process by now.
  if (!impl_ || impl_->waited || impl_->pid <= 0) return;
  std::lock_guard<std::mutex> lock(released_mutex());
  released_children().push_back(impl_->pid);
}

bool Process::wait(int& exit_code, std::string* error) {
  if (!impl_->waited) {
    int status = 0;
    pid_t got = -1;
    // A signal handled by this program can interrupt the wait, which is then simply repeated.
    do {
      got = ::waitpid(impl_->pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    // Set on failure as well: after a successful waitpid the pid is gone, so later calls must
    // answer from the stored code and error. The code stays -1 unless the child exited by itself.
    impl_->waited = true;
    if (got != impl_->pid) {
      impl_->error = std::string("cannot wait for the program: ") + std::strerror(errno);
    } else if (WIFEXITED(status)) {
      impl_->ok = true;
      impl_->code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      impl_->error = "the program was ended by signal " + std::to_string(WTERMSIG(status));
    } else {
      impl_->error = "the program ended without an exit code";
    }
  }
  exit_code = impl_->code;
  if (!impl_->ok && error != nullptr) *error = impl_->error;
  return impl_->ok;
}

#endif

}  // namespace kv::platform
