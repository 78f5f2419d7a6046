// Fuzz target: UTF-8 to UTF-16 and back must agree for every valid input and never misbehave on others.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/base/text_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::u16string units;
  if (kv::runtime::utf8_to_utf16(text, units)) {
    if (kv::runtime::utf16_to_utf8(units) != text) std::abort();
  }
  // Any unit string converts to UTF-8, and that converts back.
  std::u16string raw(size / 2, u'\0');
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const std::string utf8 = kv::runtime::utf16_to_utf8(raw);
  std::u16string back;
  if (!kv::runtime::utf8_to_utf16(utf8, back)) std::abort();
  return 0;
}
