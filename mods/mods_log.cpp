// The "[mods] " lines of the log, with text from mod files made safe to print.
#include "mods/mods_log.h"

#include <cstdarg>

#include "runtime/base/log.h"

namespace kv::mods {

void log_mods_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = kv::runtime::vformat_text(format, args);
  va_end(args);
  kv::runtime::log_line("[mods] " + kv::runtime::log_safe(text));
}

void log_mods_line(kv::runtime::LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = kv::runtime::vformat_text(format, args);
  va_end(args);
  kv::runtime::log_line(level, "[mods] " + kv::runtime::log_safe(text));
}

}  // namespace kv::mods
