// UTF-8 <-> UTF-16 conversion, environment variables, paths and program arguments as UTF-8 text.
#include "runtime/base/text_convert.h"

#include <cstdint>
#include <cstdlib>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
// windows.h comes first: shellapi.h needs its definitions.
#include <windows.h>
#include <shellapi.h>
#endif

namespace kv::runtime {

bool utf8_to_utf16(std::string_view text, std::u16string& out) {
  out.clear();
  // UTF-16 never needs more units than UTF-8 needs bytes, so this one reservation covers the whole
  // text.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;  // a continuation byte or 11111xxx where a sequence should start
    }
    // A sequence cut off by the end of the text is rejected before its missing bytes are read; i
    // is below n here, so the subtraction cannot wrap.
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const std::uint8_t c = bytes[i + k];
      if ((c & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
      value = (value << 6) | (c & 0x3F);
    }
    // Overlong forms, values beyond U+10FFFF and encoded surrogates are not UTF-8.
    if ((length == 2 && value < 0x80) || (length == 3 && value < 0x800) ||
        (length == 4 && (value <= 0xFFFF || value > 0x10FFFF)))
      return false;
    if (value >= 0xD800 && value <= 0xDFFF) return false;
    if (value <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(value));
    } else {
      // A surrogate pair carries the value less 0x10000, ten bits in each half: U+1F600 gives D83D
      // DE00. The low half can mask the value directly, because subtracting 0x10000 leaves the low
      // ten bits unchanged.
      out.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (value & 0x3FF)));
    }
    i += length;
  }
  return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int json_escape_byte(char letter) {
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      return letter;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    // The letter u ends here too: its value depends on the hex digits after it, so the caller has
    // to handle that escape itself.
    default:
      return -1;
  }
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    if (u < 0xD800 || u > 0xDFFF) {
      append_utf8(out, u);
    } else if (u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600. The extra increment then skips
      // the low half, which would otherwise be read as a lone surrogate.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      // A lone surrogate: only this unit is replaced; the next one is converted on its own.
      append_utf8(out, 0xFFFD);
    }
  }
  return out;
}

std::optional<std::string> getenv_utf8(const char* name) {
#ifdef _WIN32
  std::wstring wname;
  for (const char* p = name; *p; ++p) wname.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
  std::wstring buffer(256, L'\0');
  for (;;) {
    // The call returns 0 both for a missing variable and for an empty one; only the last error
    // tells them apart, so a stale code must be cleared first.
    SetLastError(0);
    DWORD got = GetEnvironmentVariableW(wname.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success the count leaves out the terminator; when the buffer is too small it is the size
    // needed with it. A value of 300 units first returns 301, then 300 once the buffer has grown.
    // The loop repeats because the value may grow between two calls.
    if (got < buffer.size()) {
      buffer.resize(got);
      return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), buffer.size()));
    }
    buffer.assign(got, L'\0');
  }
#else
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

bool env_is_set(const char* name) {
  auto value = getenv_utf8(name);
  return value && !value->empty();
}

std::filesystem::path utf8_to_path(std::string_view text) {
#ifdef _WIN32
  std::u16string units;
  if (utf8_to_utf16(text, units)) return std::filesystem::path(units);
  // Not UTF-8: a path typed in the local code page still opens.
  int count = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (count <= 0) return {};
  // The first call only measures. As the text length is passed explicitly, the count includes no
  // terminator and the string fits exactly.
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), count);
  return std::filesystem::path(wide);
#else
  // POSIX paths are byte strings: the text is the path, whatever its encoding.
  return std::filesystem::path(std::string(text));
#endif
}

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
#else
  // The bytes come back as they are, so on POSIX a name that is not UTF-8 survives the trip
  // through utf8_to_path and back.
  return path.native();
#endif
}

std::string arg_to_path(std::string_view text) {
  if (text.empty()) return {};
  std::error_code ec;
  // The error_code form reports failure through ec instead of a filesystem exception, which allows
  // the fallback to the original text.
  std::filesystem::path absolute = std::filesystem::absolute(utf8_to_path(text), ec);
  if (ec) return std::string(text);
  return path_to_utf8(absolute);
}

std::vector<std::string> split_command_line(const char16_t* line) {
  std::vector<std::string> out;
  if (line == nullptr) return out;
#ifdef _WIN32
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(reinterpret_cast<LPCWSTR>(line), &count);
  if (list == nullptr) return out;
  for (int i = 0; i < count; ++i) {
    std::wstring_view arg(list[i]);
    out.push_back(utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(arg.data()), arg.size())));
  }
  // The pointer array and its strings are one allocation, released only after every argument has
  // been copied out.
  LocalFree(list);
  return out;
#else
  // The same rules as the Windows parser: the program name ends at white space or its closing quote; in the
  // arguments, 2n backslashes before a quote give n backslashes and toggle quoting, 2n+1 give n and a quote,
  // and "" inside quotes gives one quote.
  std::u16string_view rest(line);
  std::size_t i = 0;
  auto is_space = [](char16_t c) { return c == u' ' || c == u'\t'; };
  std::u16string current;
  // Backslashes are ordinary characters in the program name, so a quoted name ending in a
  // backslash still closes at its quote. The name is added even when empty, so the first entry is
  // always the program.
  if (i < rest.size() && rest[i] == u'"') {
    ++i;
    while (i < rest.size() && rest[i] != u'"') current.push_back(rest[i++]);
    if (i < rest.size()) ++i;
  } else {
    while (i < rest.size() && !is_space(rest[i])) current.push_back(rest[i++]);
  }
  out.push_back(utf16_to_utf8(current));
  for (;;) {
    while (i < rest.size() && is_space(rest[i])) ++i;
    // Trailing white space adds no argument, while a bare pair of quotes does add an empty one,
    // since the push after the inner loop is unconditional.
    if (i >= rest.size()) break;
    current.clear();
    bool quoted = false;
    while (i < rest.size() && (quoted || !is_space(rest[i]))) {
      std::size_t slashes = 0;
      while (i < rest.size() && rest[i] == u'\\') {
        ++slashes;
        ++i;
      }
      if (i < rest.size() && rest[i] == u'"') {
        // Three backslashes and a quote give one backslash and a literal quote; two give one
        // backslash, and the quote is then handled as a delimiter.
        current.append(slashes / 2, u'\\');
        if (slashes % 2 == 1) {
          current.push_back(u'"');
          ++i;
        } else if (quoted && i + 1 < rest.size() && rest[i + 1] == u'"') {
          // Quoting stays on after the doubled quote, so "a""b" is the single argument a"b.
          current.push_back(u'"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        // Backslashes not followed by a quote are kept as they are. The end and white space are
        // tested again because the run may have been the last thing in the argument.
        current.append(slashes, u'\\');
        if (i < rest.size() && (quoted || !is_space(rest[i]))) current.push_back(rest[i++]);
      }
    }
    out.push_back(utf16_to_utf8(current));
  }
  return out;
#endif
}

Utf8Args utf8_argv(int argc, char** argv) {
  Utf8Args args;
#ifdef _WIN32
  args.strings = split_command_line(reinterpret_cast<const char16_t*>(GetCommandLineW()));
#endif
  // Used on systems other than Windows, and on Windows when the split gave nothing. A null entry
  // becomes an empty string, so positions still match argv.
  if (args.strings.empty()) {
    for (int i = 0; i < argc; ++i) args.strings.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  args.pointers.reserve(args.strings.size() + 1);
  // Pointers are taken only once the list is complete: adding a string could move the others, and
  // short ones may hold their text inside the object itself.
  for (std::string& s : args.strings) args.pointers.push_back(s.data());
  args.pointers.push_back(nullptr);
  return args;
}

}  // namespace kv::runtime
