// The thread-safe writer of the program's message lines: the error stream plus one optional sink.
#pragma once

#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// Checks printf-style arguments. mingw-w64's C++ library uses its own standard printf (with %zu and %lld), which
// g++ checks as "gnu_printf"; plain "printf" there means Microsoft's older rules.
#if defined(__MINGW32__) && !defined(__clang__)
#define KV_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(gnu_printf, format_index, first_arg)))
#else
#define KV_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#endif

namespace kv::runtime {

/// How much a logged line matters. The level travels beside the text to the sink; the text itself never says it.
enum class LogLevel : std::uint8_t {
  kError,    // the game could not do something: a failure, data it cannot read or that is damaged
  kWarning,  // something wrong that the game carries on past (the "[port] " one-time reports)
  kInfo      // what the game does, and traces
};

/// A receiver of every piece of logged text (not terminated) with its level. Runs with the log mutex held: it
/// must not log.
using LogSink = void (*)(LogLevel level, const char* text, std::size_t length);

/// Writes the text unchanged to the error stream, then hands it with its level to the sink.
void log_write(LogLevel level, std::string_view text);

/// log_write at the info level.
void log_write(std::string_view text);

/// Writes the text followed by a newline.
void log_line(LogLevel level, std::string_view text);

/// log_line at the info level.
void log_line(std::string_view text);

/// log_line at the error level.
void log_error(std::string_view text);

/// log_line at the warning level.
void log_warning(std::string_view text);

/// Formats with the C library's printf rules and writes the whole result (never cut).
void log_printf(LogLevel level, const char* format, ...) KV_PRINTF_FORMAT(2, 3);

/// log_printf at the info level.
void log_printf(const char* format, ...) KV_PRINTF_FORMAT(1, 2);

/// log_printf at the error level.
void log_error_printf(const char* format, ...) KV_PRINTF_FORMAT(1, 2);

/// log_printf at the warning level.
void log_warning_printf(const char* format, ...) KV_PRINTF_FORMAT(1, 2);

/// Formats with the C library's printf rules into a string (never cut); `args` is consumed.
std::string vformat_text(const char* format, va_list args);

/// Formats with the C library's printf rules into a string (never cut).
std::string format_text(const char* format, ...) KV_PRINTF_FORMAT(1, 2);

/// Installs the sink, replacing any earlier one; null removes it.
void log_set_sink(LogSink sink);

/// The text with every control character (C0, DEL and the UTF-8 C1 controls) replaced by a blank, so text from
/// outside (a server, a mod file, a file name) never steers the terminal or splits a log line.
std::string log_safe(std::string_view text);

// ---- One-time reports ----

/// Logs "[port] " and the message as a warning the first time a key is seen; later calls with the key are silent.
/// Readers of outside data report a problem they carry on past through this, so a damaged file never floods the log.
void warn_once(std::string_view key, std::string_view message);

/// True the first time `key` is seen (the key is then taken as reported); false after. A key already seen costs
/// a lookup and no allocation.
bool warn_once_claim(std::string_view key);

/// The same as warn_once, with the message made only the first time: for reports on paths that damaged data can
/// run every frame, where building the text on each call would cost more than the work it reports on.
template <typename MakeMessage>
  requires std::is_invocable_r_v<std::string, MakeMessage>
void warn_once(std::string_view key, MakeMessage&& make_message) {
  if (warn_once_claim(key)) log_warning("[port] " + std::forward<MakeMessage>(make_message)());
}

/// warn_once with a key of `prefix` followed by `number` in decimal ("battle-op-" and 7: "battle-op-7"), one key
/// per value, built without an allocation while it is short.
template <typename MakeMessage>
  requires std::is_invocable_r_v<std::string, MakeMessage>
void warn_once(std::string_view prefix, std::uint64_t number, MakeMessage&& make_message) {
  char key[64];
  if (prefix.size() + 20 > sizeof key) {
    warn_once(std::string(prefix) + std::to_string(number), std::forward<MakeMessage>(make_message));
    return;
  }
  prefix.copy(key, prefix.size());
  const auto end = std::to_chars(key + prefix.size(), key + sizeof key, number).ptr;
  warn_once(std::string_view(key, static_cast<std::size_t>(end - key)), std::forward<MakeMessage>(make_message));
}

/// warn_once with a key of `prefix` followed by `suffix` ("vm_svc:" and "fade_push": "vm_svc:fade_push"), built
/// without an allocation while it is short.
template <typename MakeMessage>
  requires std::is_invocable_r_v<std::string, MakeMessage>
void warn_once_joined(std::string_view prefix, std::string_view suffix, MakeMessage&& make_message) {
  char key[128];
  if (prefix.size() + suffix.size() > sizeof key) {
    warn_once(std::string(prefix).append(suffix), std::forward<MakeMessage>(make_message));
    return;
  }
  prefix.copy(key, prefix.size());
  suffix.copy(key + prefix.size(), suffix.size());
  warn_once(std::string_view(key, prefix.size() + suffix.size()), std::forward<MakeMessage>(make_message));
}

/// The keys reported so far (a copy, taken under the log's lock).
std::set<std::string> warned_keys();

/// Forgets every key reported, so each is reported again (tests, and a new run of the runtime).
void warn_once_reset();

// ---- Traces ----

/// What the trace lines count time in: the host installs its vblank counter; without one, traces say 0.
using TraceClock = std::uint64_t (*)();

/// Installs the clock of the trace lines; null removes it.
void log_set_trace_clock(TraceClock clock);

/// Logs "[trace] NAME at vblank N" at the info level when KV_TRACE is present (read once).
void trace(const char* name);

/// True when KV_TRACE is present (read once): callers that build a trace line's text can skip it otherwise.
bool trace_on();

}  // namespace kv::runtime
