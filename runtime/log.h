// The thread-safe writer of the program's message lines: the error stream plus one optional sink.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace kv::runtime {

/// A receiver of every piece of logged text (not terminated). Runs with the log mutex held: it must not log.
using LogSink = void (*)(const char* text, std::size_t length);

/// Writes the text unchanged to the error stream, then hands it to the sink.
void log_write(std::string_view text);

/// Writes the text followed by a newline.
void log_line(std::string_view text);

/// Formats with the C library's printf rules and writes the whole result (never cut).
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Formats with the C library's printf rules into a string (never cut); `args` is consumed.
std::string vformat_text(const char* format, va_list args);

/// Formats with the C library's printf rules into a string (never cut).
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Installs the sink, replacing any earlier one; null removes it.
void log_set_sink(LogSink sink);

}  // namespace kv::runtime
