// The thread-safe writer of the program's message lines: the error stream plus one optional sink.
#include "runtime/base/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>

#include "runtime/base/text_convert.h"
#include "runtime/base/warn_once_site.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#endif

namespace kv::runtime {
namespace {

std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink g_sink = nullptr;  // read and written only under log_mutex()

// The keys of the one-time reports; read and written only under log_mutex(). Hashed: a fuzz input or a long
// soak asks for thousands of keys, most of them already there, and an ordered set compares each one's text with
// a dozen others.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};
using KeySet = std::unordered_set<std::string, KeyHash, std::equal_to<>>;

KeySet& reported_keys() {
  static KeySet keys;
  return keys;
}

// Counts the resets of the one-time reports, from 1: a site that claimed its key in the current generation knows
// the key is in the set without looking.
std::atomic<std::uint64_t> g_warn_generation{1};

std::atomic<TraceClock> g_trace_clock{nullptr};

#ifdef _WIN32
// In an interactive console the text goes out as UTF-16 so non-ASCII letters show correctly.
bool write_console(std::string_view text) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  std::u16string units;
  if (!utf8_to_utf16(text, units)) return false;
  std::fflush(stderr);
  DWORD written = 0;
  return WriteConsoleW(handle, units.data(), static_cast<DWORD>(units.size()), &written, nullptr) != 0;
}

// Into a file or pipe the text goes out with one system write, its line ends made "\r\n" as the C runtime's
// text mode makes them: the runtime writes an unbuffered stream in pieces, so a line could be split by what
// another stream (the program's standard output, on the same pipe) writes meanwhile.
bool write_redirected(std::string_view text) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  std::string out;
  out.reserve(text.size() + 16);
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  std::fflush(stderr);
  const char* at = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
    if (WriteFile(handle, at, chunk, &written, nullptr) == 0 || written == 0) return at != out.data();
    at += written;
    left -= written;
  }
  return true;
}
#endif

}  // namespace

void log_write(LogLevel level, std::string_view text) {
  std::lock_guard<std::mutex> lock(log_mutex());
  bool done = false;
#ifdef _WIN32
  done = !text.empty() && (write_console(text) || write_redirected(text));
#endif
  if (!done && !text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
  if (g_sink != nullptr) g_sink(level, text.data(), text.size());
}

void log_write(std::string_view text) { log_write(LogLevel::kInfo, text); }

void log_line(LogLevel level, std::string_view text) {
  std::string copy;
  copy.reserve(text.size() + 1);
  copy.append(text);
  copy.push_back('\n');
  log_write(level, copy);
}

void log_line(std::string_view text) { log_line(LogLevel::kInfo, text); }

void log_error(std::string_view text) { log_line(LogLevel::kError, text); }

void log_warning(std::string_view text) { log_line(LogLevel::kWarning, text); }

std::string vformat_text(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  char stack[1024];
  const int length = std::vsnprintf(stack, sizeof stack, format, args);
  std::string out;
  if (length > 0 && static_cast<std::size_t>(length) < sizeof stack) {
    out.assign(stack, static_cast<std::size_t>(length));
  } else if (length > 0) {
    // Long lines are formatted a second time into a buffer of the exact size, so nothing is cut.
    out.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return out;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vformat_text(format, args);
  va_end(args);
  return out;
}

namespace {

// Formats the arguments (consumed) and writes the whole result at the level.
void log_vprintf(LogLevel level, const char* format, va_list args) { log_write(level, vformat_text(format, args)); }

}  // namespace

void log_printf(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vprintf(level, format, args);
  va_end(args);
}

void log_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vprintf(LogLevel::kInfo, format, args);
  va_end(args);
}

void log_error_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vprintf(LogLevel::kError, format, args);
  va_end(args);
}

void log_warning_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_vprintf(LogLevel::kWarning, format, args);
  va_end(args);
}

std::string log_safe(std::string_view text) {
  constexpr unsigned char kDelete = 0x7F;
  // U+0080 to U+009F in UTF-8: 0xC2 followed by 0x80 to 0x9F.
  constexpr unsigned char kC1Lead = 0xC2;
  constexpr unsigned char kC1First = 0x80;
  constexpr unsigned char kC1Last = 0x9F;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == kDelete) {
      out += ' ';
    } else if (c == kC1Lead && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= kC1First &&
               static_cast<unsigned char>(text[i + 1]) <= kC1Last) {
      // The C1 controls steer terminals as much as ESC does.
      out += ' ';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void log_set_sink(LogSink sink) {
  std::lock_guard<std::mutex> lock(log_mutex());
  g_sink = sink;
}

bool warn_once_claim(std::string_view key) {
  std::lock_guard<std::mutex> lock(log_mutex());
  KeySet& keys = reported_keys();
  if (keys.find(key) != keys.end()) return false;
  keys.emplace(key);
  return true;
}

void warn_once(std::string_view key, std::string_view message) {
  if (!warn_once_claim(key)) return;
  std::string line = "[port] ";
  line += message;
  log_warning(line);
}

bool WarnOnceSite::claim() {
  const std::uint64_t generation = g_warn_generation.load(std::memory_order_acquire);
  if (claimed_in_.load(std::memory_order_relaxed) == generation) return false;
  // A reset between the load and the claim only makes the next call look the key up again.
  const bool first = warn_once_claim(key_);
  claimed_in_.store(generation, std::memory_order_relaxed);
  return first;
}

void warn_once(WarnOnceSite& site, std::string_view message) {
  if (!site.claim()) return;
  std::string line = "[port] ";
  line += message;
  log_warning(line);
}

std::set<std::string> warned_keys() {
  std::lock_guard<std::mutex> lock(log_mutex());
  const KeySet& keys = reported_keys();
  return std::set<std::string>(keys.begin(), keys.end());
}

void warn_once_reset() {
  std::lock_guard<std::mutex> lock(log_mutex());
  reported_keys().clear();
  g_warn_generation.fetch_add(1, std::memory_order_acq_rel);
}

void log_set_trace_clock(TraceClock clock) { g_trace_clock.store(clock); }

bool trace_on() {
  static const bool on = getenv_utf8("KV_TRACE").has_value();
  return on;
}

void trace(const char* name) {
  if (!trace_on()) return;
  const TraceClock clock = g_trace_clock.load();
  const std::uint64_t now = clock != nullptr ? clock() : 0;
  log_printf("[trace] %s at vblank %llu\n", name, static_cast<unsigned long long>(now));
}

}  // namespace kv::runtime
