// The "[mods] " lines of the log, with text from mod files made safe to print.
#pragma once

#include <string>
#include <string_view>

namespace kv::mods {

/// The text with every control character (C0, DEL and C1) replaced by a blank, so bytes from a mod file or a
/// file name never steer the terminal or split a log line.
std::string log_safe(std::string_view text);

/// Formats with the C library's printf rules, blanks control characters in the result and logs it as one line
/// after "[mods] ".
void log_mods_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kv::mods
