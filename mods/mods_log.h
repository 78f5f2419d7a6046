// The "[mods] " lines of the log, with text from mod files made safe to print.
#pragma once

#include <string>
#include <string_view>

#include "runtime/base/log.h"

namespace kv::mods {

/// Text from mod files and file names goes into log lines through the log's control-character blanking.
using kv::runtime::log_safe;

/// Formats with the C library's printf rules, blanks control characters in the result and logs it as one line
/// after "[mods] " at the info level.
void log_mods_line(const char* format, ...) KV_PRINTF_FORMAT(1, 2);

/// log_mods_line at `level`.
void log_mods_line(kv::runtime::LogLevel level, const char* format, ...) KV_PRINTF_FORMAT(2, 3);

}  // namespace kv::mods
