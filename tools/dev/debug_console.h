// The debug console: typed one-line commands that inspect and change a running game, and the status line shown in
// the window title.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tools {

/// Installs the console's command and status hooks on the runtime (start-up's install_debug_console slot).
void install_debug_console();

/// The one-line status: "not in the field" outside the field, else map, field state, leader position and Dren.
std::string debug_status_line();

/// Runs one typed command line against the live game; every answer goes out through Runtime::console_reply.
void debug_console_command(const std::string& line);

/// Runs an Archipelago command (words[0] begins "ap_"); true when the words formed one (it has replied), false
/// when they did not (nothing was replied).
bool debug_ap_command(const std::vector<std::string>& words);

/// A console number: optional sign, then "0x"/"0X" hexadecimal, a leading "0" octal, else decimal; the whole word
/// must be read. Magnitudes beyond 64 bits saturate. Nothing when the word is not a number.
std::optional<std::int64_t> console_number(std::string_view word);

/// The help text (lines joined by newlines, none at the end).
std::string debug_console_help();

}  // namespace kv::tools
