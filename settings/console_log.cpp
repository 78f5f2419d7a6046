// Where a run's messages go: the console, the per-run log file with its size cap, and the fatal message box.
#include "settings/console_log.h"

#include <SDL3/SDL.h>

#include <cstdarg>
#include <fstream>
#include <iterator>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "runtime/base/file_write.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"

namespace kv::settings {
namespace {

// The process's one log-file state. The sink touches it under the log writer's lock; the other functions
// run on the main thread before other threads start (or, for close, after they stop).
struct LogState {
  bool console_attached = true;
  std::filesystem::path path;
  bool redirected = false;
  std::FILE* file = nullptr;  // the separate log file beside a console
  std::uint64_t cap = kDefaultLogCap;
  std::string kept_head;
  std::uint64_t left_out = 0;
  std::uint64_t marker_length = 0;
};

LogState& log_state() {
  static LogState state;
  return state;
}

std::string cap_text(std::uint64_t cap) {
  if (cap >= 1024u * 1024u) return std::to_string(cap / (1024u * 1024u)) + " MB";
  return std::to_string(cap / 1024u) + " KB";
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool truncate_stream(std::FILE* stream) {
#ifdef _WIN32
  return _chsize(_fileno(stream), 0) == 0;
#else
  return ::ftruncate(::fileno(stream), 0) == 0;
#endif
}

#ifndef _WIN32
// Creates the log, or empties an older one, owner-only before the C library opens it by name: the log holds
// seed paths, the slot and the server. An older log keeps its mode through O_TRUNC, so it is narrowed too.
bool create_owner_only(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool narrowed = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  return narrowed;
}
#endif

#ifdef _WIN32
bool handle_usable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}
#endif

}  // namespace

bool attach_console(bool force) {
  LogState& state = log_state();
#ifdef _WIN32
  const bool out_ok = handle_usable(STD_OUTPUT_HANDLE);
  const bool err_ok = handle_usable(STD_ERROR_HANDLE);
  const bool in_ok = handle_usable(STD_INPUT_HANDLE);
  if (!in_ok && force) {
    FreeConsole();
    if (AllocConsole()) reopen_console_streams(!out_ok, !err_ok, true);
  } else if (!out_ok || !err_ok) {
    if (AttachConsole(ATTACH_PARENT_PROCESS)) reopen_console_streams(!out_ok, !err_ok, false);
  }
  state.console_attached = handle_usable(STD_ERROR_HANDLE) || GetConsoleWindow() != nullptr;
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#else
  // A POSIX program started from a terminal already writes there, and one started otherwise writes where
  // its starter sent the streams: nothing to attach. A desktop start always has descriptor 2 open, to
  // /dev/null or a journal socket nobody watches, so only a stream somebody reads counts as a console.
  (void)force;
  state.console_attached = stream_has_reader(stream_kind(STDERR_FILENO));
#endif
  return state.console_attached;
}

#ifndef _WIN32
StreamKind stream_kind(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return StreamKind::closed;
  if (S_ISCHR(info.st_mode)) return ::isatty(fd) != 0 ? StreamKind::terminal : StreamKind::character_device;
  if (S_ISREG(info.st_mode)) return StreamKind::regular_file;
  if (S_ISFIFO(info.st_mode)) return StreamKind::pipe;
  if (S_ISSOCK(info.st_mode)) return StreamKind::socket;
  return StreamKind::other;
}
#endif

bool stream_has_reader(StreamKind kind) {
  return kind == StreamKind::terminal || kind == StreamKind::regular_file || kind == StreamKind::pipe;
}

void reopen_console_streams(bool output, bool error, bool input) {
#ifdef _WIN32
  if (output && std::freopen("CONOUT$", "w", stdout) != nullptr) std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (error && std::freopen("CONOUT$", "w", stderr) != nullptr) std::setvbuf(stderr, nullptr, _IONBF, 0);
  if (input) std::freopen("CONIN$", "r", stdin);
#else
  (void)output;
  (void)error;
  (void)input;
#endif
}

void open_log_file(const std::filesystem::path& path) {
  LogState& state = log_state();
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  state.path = path;
  state.kept_head.clear();
  state.left_out = 0;
  state.marker_length = 0;
#ifndef _WIN32
  // Checked before the error stream is reopened: a failed reopen would close it.
  if (!create_owner_only(path)) return;
#endif
  if (state.console_attached) {
    std::FILE* file = runtime::open_file(path, "wb");
    if (file == nullptr) return;
    state.file = file;
    std::fwrite(kLogHeader.data(), 1, kLogHeader.size(), file);
    std::fflush(file);
  } else {
#ifdef _WIN32
    if (_wfreopen(path.c_str(), L"wb", stderr) == nullptr) return;
    _dup2(_fileno(stderr), _fileno(stdout));
#else
    if (std::freopen(path.c_str(), "wb", stderr) == nullptr) return;
    ::dup2(::fileno(stderr), ::fileno(stdout));
#endif
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    state.redirected = true;
    std::fwrite(kLogHeader.data(), 1, kLogHeader.size(), stderr);
  }
  runtime::log_set_sink(&log_file_sink);
}

void close_log_file() {
  runtime::log_set_sink(nullptr);
  LogState& state = log_state();
  if (state.file != nullptr) std::fclose(state.file);
  state.file = nullptr;
  state.redirected = false;
  state.cap = kDefaultLogCap;
}

void set_console_attached(bool attached) { log_state().console_attached = attached; }

bool console_attached() { return log_state().console_attached; }

void set_log_cap(std::uint64_t bytes) { log_state().cap = bytes == 0 ? kDefaultLogCap : bytes; }

void log_file_sink(runtime::LogLevel /*level*/, const char* text, std::size_t length) {
  LogState& state = log_state();
  std::FILE* file = state.redirected ? stderr : state.file;
  if (file == nullptr) return;
  if (!state.redirected && length > 0) std::fwrite(text, 1, length, file);
  std::fflush(file);
  const long size = std::ftell(file);
  if (size > 0 && static_cast<std::uint64_t>(size) > state.cap) trim_log_file(file);
}

void trim_log_file(std::FILE* stream) {
  LogState& state = log_state();
  std::fflush(stream);
  const std::string data = read_whole(state.path);
  const std::uint64_t size = data.size();
  if (size <= state.cap) return;

  std::size_t start = 0;
  if (state.kept_head.empty()) {
    // First trim: keep up to a quarter of the cap, ending at a line end when there is one.
    const std::uint64_t quarter = state.cap / 4;
    std::uint64_t head = quarter;
    for (std::uint64_t i = std::min<std::uint64_t>(size - 1, quarter) + 1; i > 0; --i) {
      if (data[i - 1] == '\n') {
        head = i;
        break;
      }
    }
    state.kept_head = data.substr(0, static_cast<std::size_t>(std::min(head, size)));
    start = static_cast<std::size_t>(std::min(head, size));
  } else {
    // Later trims: the file begins with the kept head and the previous marker line.
    start = static_cast<std::size_t>(std::min<std::uint64_t>(state.kept_head.size() + state.marker_length, size));
  }

  // Keep at most half the cap of the latest messages, beginning after a line end.
  const std::string_view rest = std::string_view(data).substr(start);
  const std::uint64_t half = state.cap / 2;
  std::size_t cut = 0;
  if (rest.size() > half) {
    cut = static_cast<std::size_t>(rest.size() - half);
    const std::size_t newline = rest.find('\n', cut);
    if (newline != std::string_view::npos) cut = newline + 1;
  }
  state.left_out += cut;
  const std::string marker = "[log] ... " + std::to_string(state.left_out) +
                             " bytes of this run's messages left out here (the log keeps its first and last part, " +
                             cap_text(state.cap) + " at most) ...\n";
  state.marker_length = marker.size();

  std::string content;
  content.reserve(state.kept_head.size() + marker.size() + rest.size() - cut);
  content += state.kept_head;
  content += marker;
  content += rest.substr(cut);
  if (!truncate_stream(stream)) return;
  std::fseek(stream, 0, SEEK_SET);
  std::fwrite(content.data(), 1, content.size(), stream);
  std::fflush(stream);
}

void print_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  runtime::log_write(runtime::vformat_text(format, args));
  va_end(args);
}

void print_message(runtime::LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  runtime::log_write(level, runtime::vformat_text(format, args));
  va_end(args);
}

bool fatal_message_shows_box() {
  if (log_state().console_attached) return false;
  const auto driver = runtime::getenv_utf8("SDL_VIDEO_DRIVER");
  return !(driver && (*driver == "offscreen" || *driver == "dummy"));
}

void fatal_message_box(std::string_view text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  print_message(runtime::LogLevel::kError, "%s", line.c_str());
  if (!fatal_message_shows_box()) return;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Korvane", line.c_str(), nullptr);
}

}  // namespace kv::settings
