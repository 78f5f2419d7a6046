// Where a run's messages go: the console, the per-run log file with its size cap, and the fatal message box.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/base/log.h"

namespace kv::settings {

/// The run log's first line.
inline constexpr std::string_view kLogHeader = "# Korvane: this run's messages (the file is replaced at each start)\n";
/// The size above which the run log is trimmed.
inline constexpr std::uint64_t kDefaultLogCap = 4u * 1024u * 1024u;

/// Joins the parent's console (or, with `force` and no usable input, opens one) on Windows; elsewhere the
/// streams stay as they are. Returns whether somebody reads the error stream: elsewhere than Windows, whether
/// `stream_has_reader` holds for descriptor 2.
bool attach_console(bool force);

/// What a standard stream's descriptor leads to.
enum class StreamKind {
  closed,            // not an open descriptor
  terminal,          // a character device that is a terminal
  character_device,  // any other character device, /dev/null among them
  regular_file,
  pipe,
  socket,  // a desktop session's journal, for one
  other,
};

#ifndef _WIN32
/// The kind of the open descriptor `fd` (`closed` when it is not open).
StreamKind stream_kind(int fd);
#endif

/// Whether somebody reads what is written to a stream of this kind: a person at a terminal, or whoever
/// redirected it to a regular file or a pipe. Not /dev/null, a socket or anything else.
bool stream_has_reader(StreamKind kind);

/// Reopens the chosen standard streams on the process's console (Windows; nothing elsewhere).
void reopen_console_streams(bool output, bool error, bool input);

/// Replaces the run log at `path` (creating its folders; the file is owner-only where the system has modes,
/// since it holds seed paths, the slot and the server), writes its header line and installs the sink. With a
/// console the file is separate; without one the error and output streams become the file. A log that cannot
/// be created leaves the streams and the sink as they were.
void open_log_file(const std::filesystem::path& path);

/// Removes the sink, closes a separate log file, and restores the default cap.
void close_log_file();

/// Sets whether a console is attached.
void set_console_attached(bool attached);

/// Whether a console is attached.
bool console_attached();

/// Sets the trim cap in bytes; 0 restores 4 MiB.
void set_log_cap(std::uint64_t bytes);

/// The log writer's sink: appends to a separate log file and trims the file when it grows past the cap. The file
/// holds the text as written, whatever its level.
void log_file_sink(runtime::LogLevel level, const char* text, std::size_t length);

/// Rewrites the log file as its head, a "[log] ... " marker line and its latest part when it exceeds the cap.
void trim_log_file(std::FILE* stream);

/// Formats with printf rules (never cut) and hands the text to the log writer at the info level; no newline is
/// added.
void print_message(const char* format, ...) KV_PRINTF_FORMAT(1, 2);

/// print_message at `level`.
void print_message(runtime::LogLevel level, const char* format, ...) KV_PRINTF_FORMAT(2, 3);

/// Whether `fatal_message_box` shows its box: no console is attached and SDL_VIDEO_DRIVER is not "offscreen" or
/// "dummy".
bool fatal_message_shows_box();

/// Prints the text (with a final newline) and, when `fatal_message_shows_box` holds, shows it in an error
/// message box titled "Korvane".
void fatal_message_box(std::string_view text);

}  // namespace kv::settings
