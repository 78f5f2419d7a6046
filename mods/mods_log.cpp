// The "[mods] " lines of the log, with text from mod files made safe to print.
#include "mods/mods_log.h"

#include <cstdarg>

#include "runtime/base/log.h"

namespace kv::mods {

namespace {

// Formats the arguments (consumed) and logs them as one "[mods] " line at the level, made safe to print.
void log_mods_vline(kv::runtime::LogLevel level, const char* format, va_list args) {
  kv::runtime::log_line(level, "[mods] " + kv::runtime::log_safe(kv::runtime::vformat_text(format, args)));
}

}  // namespace

void log_mods_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_mods_vline(kv::runtime::LogLevel::kInfo, format, args);
  va_end(args);
}

void log_mods_line(kv::runtime::LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_mods_vline(level, format, args);
  va_end(args);
}

}  // namespace kv::mods
