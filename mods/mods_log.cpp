// The "[mods] " lines of the log, with text from mod files made safe to print.
#include "mods/mods_log.h"

#include <cstdarg>

#include "runtime/base/log.h"

namespace kv::mods {

std::string log_safe(std::string_view text) {
  constexpr unsigned char kDelete = 0x7F;
  // U+0080 to U+009F in UTF-8: 0xC2 followed by 0x80 to 0x9F.
  constexpr unsigned char kC1Lead = 0xC2;
  constexpr unsigned char kC1First = 0x80;
  constexpr unsigned char kC1Last = 0x9F;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == kDelete) {
      out += ' ';
    } else if (c == kC1Lead && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= kC1First &&
               static_cast<unsigned char>(text[i + 1]) <= kC1Last) {
      // The C1 controls steer terminals as much as ESC does.
      out += ' ';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void log_mods_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = kv::runtime::vformat_text(format, args);
  va_end(args);
  kv::runtime::log_line("[mods] " + log_safe(text));
}

}  // namespace kv::mods
