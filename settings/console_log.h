// Where a run's messages go: the console, the per-run log file with its size cap, and the fatal message box.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv::settings {

/// The run log's first line.
inline constexpr std::string_view kLogHeader = "# Korvane: this run's messages (the file is replaced at each start)\n";
/// The size above which the run log is trimmed.
inline constexpr std::uint64_t kDefaultLogCap = 4u * 1024u * 1024u;

/// Joins the parent's console (or, with `force` and no usable input, opens one) on Windows; elsewhere the
/// streams stay as they are. Returns whether the error stream reaches a console or a file.
bool attach_console(bool force);

/// Reopens the chosen standard streams on the process's console (Windows; nothing elsewhere).
void reopen_console_streams(bool output, bool error, bool input);

/// Replaces the run log at `path` (creating its folders), writes its header line and installs the sink.
/// With a console the file is separate; without one the error and output streams become the file.
void open_log_file(const std::filesystem::path& path);

/// Removes the sink, closes a separate log file, and restores the default cap.
void close_log_file();

/// Sets whether a console is attached.
void set_console_attached(bool attached);

/// Whether a console is attached.
bool console_attached();

/// Sets the trim cap in bytes; 0 restores 4 MiB.
void set_log_cap(std::uint64_t bytes);

/// The log writer's sink: appends to a separate log file and trims the file when it grows past the cap.
void log_file_sink(const char* text, std::size_t length);

/// Rewrites the log file as its head, a "[log] ... " marker line and its latest part when it exceeds the cap.
void trim_log_file(std::FILE* stream);

/// Formats with printf rules (never cut) and hands the text to the log writer; no newline is added.
void print_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Prints the text (with a final newline) and, when nobody would see a console and SDL_VIDEO_DRIVER is not
/// "offscreen" or "dummy", shows it in an error message box titled "Korvane".
void fatal_message_box(std::string_view text);

}  // namespace kv::settings
