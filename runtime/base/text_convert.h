// UTF-8 <-> UTF-16 conversion, environment variables, paths and program arguments as UTF-8 text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::runtime {

/// The program's arguments as owned UTF-8 strings, with an argv-style pointer array ending in null.
/// Moving keeps the pointers valid (the strings stay where they are); copying is not allowed.
struct Utf8Args {
  Utf8Args() = default;
  Utf8Args(const Utf8Args&) = delete;
  Utf8Args& operator=(const Utf8Args&) = delete;
  Utf8Args(Utf8Args&&) noexcept = default;
  Utf8Args& operator=(Utf8Args&&) noexcept = default;

  std::vector<std::string> strings;
  std::vector<char*> pointers;

  [[nodiscard]] int argc() const noexcept { return static_cast<int>(strings.size()); }
  [[nodiscard]] char** argv() noexcept { return pointers.data(); }
};

/// Converts UTF-8 to UTF-16 strictly; false on the first invalid sequence (out then holds a prefix only).
bool utf8_to_utf16(std::string_view text, std::u16string& out);

/// Appends the UTF-8 form of one code point (1 to 4 bytes). Surrogate values are encoded as they are, as JSON
/// text may carry them; callers that need valid UTF-8 check first.
void append_utf8(std::string& out, std::uint32_t code_point);

/// The byte a one-letter JSON escape stands for ('"', '\\', '/', b, f, n, r, t), or -1 for any other letter.
int json_escape_byte(char letter);

/// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Converts UTF-16 to UTF-8; never fails (an unpaired surrogate becomes U+FFFD).
std::string utf16_to_utf8(std::u16string_view units);

/// An environment variable as UTF-8: no value when unset, an empty text when set to the empty string.
std::optional<std::string> getenv_utf8(const char* name);

/// True when the variable exists and its value is not empty.
bool env_is_set(const char* name);

/// A file-system path made from UTF-8 text (on Windows, text that is not UTF-8 is read in the ANSI code page).
std::filesystem::path utf8_to_path(std::string_view text);

/// A path back as UTF-8 text.
std::string path_to_utf8(const std::filesystem::path& path);

/// The absolute form of a path given as UTF-8; the text unchanged when it cannot be made absolute.
std::string arg_to_path(std::string_view text);

/// Splits a command line into arguments by the Windows command-line rules (quotes and backslashes).
std::vector<std::string> split_command_line(const char16_t* line);

/// The program's arguments as UTF-8 (on Windows taken from the wide command line).
Utf8Args utf8_argv(int argc, char** argv);

}  // namespace kv::runtime
