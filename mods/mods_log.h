// The "[mods] " lines of the log, with text from mod files made safe to print.
#pragma once

#include <string>
#include <string_view>

#include "runtime/base/log.h"

namespace kv::mods {

/// Text from mod files and file names goes into log lines through the log's control-character blanking.
using kv::runtime::log_safe;

/// Formats with the C library's printf rules, blanks control characters in the result and logs it as one line
/// after "[mods] ".
void log_mods_line(const char* format, ...) KV_PRINTF_FORMAT(1, 2);

}  // namespace kv::mods
