// The settings store shared by the game and setup: the file's lines in order, with typed lookups.
#include "settings/settings.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#ifdef _WIN32
#include <cstdio>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"

namespace kv::settings {
namespace {

// The size of the pieces a settings file is read in.
constexpr std::size_t kReadPiece = 64 * 1024;

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

SettingsLine classify(std::string line) {
  SettingsLine out;
  const std::string_view trimmed = trim_space(line);
  if (!trimmed.empty() && trimmed.front() != '#' && trimmed.front() != ';' && trimmed.front() != '[') {
    const std::size_t eq = trimmed.find('=');
    if (eq != std::string_view::npos && eq != 0) {
      out.key = std::string(trim_space(trimmed.substr(0, eq)));
      out.value = std::string(trim_space(trimmed.substr(eq + 1)));
    }
  }
  out.raw = std::move(line);
  return out;
}

// Index of the last line defining `key`, or npos.
std::size_t find_last(const Settings& store, std::string_view key) {
  for (std::size_t i = store.lines.size(); i > 0; --i) {
    if (!store.lines[i - 1].key.empty() && store.lines[i - 1].key == key) return i - 1;
  }
  return std::string::npos;
}

bool write_all(std::FILE* file, std::string_view bytes) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// Opens the temporary file truncated; on POSIX it is readable and writable by the owner only, since the
// file holds the Archipelago room password.
std::FILE* open_temp(const std::filesystem::path& temp) {
#ifdef _WIN32
  return _wfopen(temp.c_str(), L"wb");
#else
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // An older temporary file keeps its mode through O_TRUNC: narrow it as well.
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
#endif
}

}  // namespace

std::string_view trim_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::vector<SettingsLine> settings_parse(std::string_view bytes) {
  std::vector<SettingsLine> lines;
  std::size_t pos = 0;
  bool first = true;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end == std::string_view::npos) end = bytes.size();
    std::string line(bytes.substr(pos, end - pos));
    if (first && line.size() > 2 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(classify(std::move(line)));
    pos = next;
  }
  return lines;
}

std::string settings_serialize(const Settings& store) {
  std::string out;
  if (store.lines.empty()) {
    out.append(settings_header);
    out.push_back('\n');
    return out;
  }
  for (const SettingsLine& line : store.lines) {
    if (line.key.empty()) {
      out.append(line.raw);
    } else {
      out.append(line.key);
      out.push_back('=');
      out.append(line.value);
    }
    out.push_back('\n');
  }
  return out;
}

Settings settings_read(const std::filesystem::path& path) {
  Settings store;
  store.path = path;
  std::error_code ec;
  // A folder in the file's place reads as an empty store, like a missing file.
  if (!std::filesystem::is_regular_file(path, ec)) return store;
  std::ifstream in(path, std::ios::binary);
  if (!in) return store;
  // Read in pieces up to one byte past the cap, so an oversized file (or one growing meanwhile) is never held
  // whole.
  std::string bytes;
  char piece[kReadPiece];
  while (bytes.size() <= kSettingsFileCap && in.read(piece, sizeof piece).gcount() > 0) {
    bytes.append(piece, static_cast<std::size_t>(in.gcount()));
  }
  if (bytes.size() > kSettingsFileCap) {
    const std::string name = runtime::path_to_utf8(path);
    runtime::warn_once("settings-size:" + name, "the settings file " + name + " is over " +
                                                    std::to_string(kSettingsFileCap / (1024 * 1024)) +
                                                    " MiB (settings files are a few KiB): it is not read, and the "
                                                    "default settings apply");
    return store;
  }
  store.lines = settings_parse(bytes);
  return store;
}

std::string settings_get(const Settings& store, std::string_view key, std::string_view fallback) {
  const std::size_t i = find_last(store, key);
  return i == std::string::npos ? std::string(fallback) : store.lines[i].value;
}

bool settings_has(const Settings& store, std::string_view key) { return find_last(store, key) != std::string::npos; }

std::int32_t Settings::get_int(std::string_view key, std::int32_t fallback) const {
  const std::size_t i = find_last(*this, key);
  if (i == std::string::npos) return fallback;
  const std::string& text = lines[i].value;
  std::size_t pos = 0;
  while (pos < text.size() && is_c_space(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  // Accumulate the magnitude in 64 bits, stopping its growth just past the 32-bit range, so any number of
  // digits saturates without overflow.
  constexpr std::int64_t kLimit = std::int64_t{1} << 32;
  std::int64_t magnitude = 0;
  bool digits = false;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    digits = true;
    if (magnitude < kLimit) magnitude = magnitude * 10 + (text[pos] - '0');
  }
  if (!digits) return fallback;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

bool Settings::get_bool(std::string_view key, bool fallback) const {
  const std::size_t i = find_last(*this, key);
  if (i == std::string::npos) return fallback;
  const std::string& v = lines[i].value;
  if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "no" || v == "off" || v == "false") return false;
  return fallback;
}

bool settings_set(Settings& store, std::string_view key, std::string_view value, std::string* error) {
  // A line break would end the definition early and let the rest of the value become lines of its own
  // (other keys); a key that does not read back as itself would leave a line no reader finds.
  const bool bad_value = value.find_first_of("\r\n") != std::string_view::npos;
  const bool bad_key = key.empty() || key.find_first_of("=\r\n") != std::string_view::npos ||
                       trim_space(key).size() != key.size() || key.front() == '#' || key.front() == ';' ||
                       key.front() == '[';
  if (bad_value || bad_key) {
    // The value itself is never quoted back: it may be a password.
    if (error != nullptr) {
      *error = bad_key ? "cannot store the setting \"" + std::string(key) + "\": not a usable key"
                       : "cannot store the setting " + std::string(key) + ": the value holds a line break";
    }
    return false;
  }
  const std::size_t last = find_last(store, key);
  if (last == std::string::npos) {
    if (store.lines.empty()) store.lines.push_back(SettingsLine{{}, {}, std::string(settings_header)});
    store.lines.push_back(SettingsLine{std::string(key), std::string(value), {}});
    return true;
  }
  store.lines[last].value = std::string(value);
  std::vector<SettingsLine> kept;
  kept.reserve(store.lines.size());
  for (std::size_t i = 0; i < store.lines.size(); ++i) {
    if (i < last && store.lines[i].key == key) continue;
    kept.push_back(std::move(store.lines[i]));
  }
  store.lines = std::move(kept);
  return true;
}

void settings_remove(Settings& store, std::string_view key) {
  std::erase_if(store.lines, [&](const SettingsLine& line) { return !line.key.empty() && line.key == key; });
}

bool settings_write(const Settings& store, std::string* error) {
  const std::filesystem::path& path = store.path;
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path temp = path;
  temp += ".new";
  const std::string bytes = settings_serialize(store);
  std::FILE* file = open_temp(temp);
  bool ok = file != nullptr && write_all(file, bytes) && std::fflush(file) == 0;
#ifndef _WIN32
  // The bytes reach the disk before the rename makes them the player's file.
  if (ok && ::fsync(::fileno(file)) != 0 && errno != EINVAL) ok = false;
#endif
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok) {
    if (error != nullptr) *error = "cannot write " + runtime::path_to_utf8(temp);
    return false;
  }
  // One rename replaces the file; the old one stays whole until then and stays whole when this fails.
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    if (error != nullptr) *error = "cannot replace " + runtime::path_to_utf8(path) + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace kv::settings
