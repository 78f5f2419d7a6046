// Zip entry names as paths: the name rules shared by the zip writer, the mod installer and seed import.
#include "disc/safe_path.h"

namespace kv::disc {

namespace {

constexpr std::size_t kMaxEntryName = 65535;

}  // namespace

bool zip_entry_name_ok(std::string_view name) noexcept {
  if (name.empty() || name.size() > kMaxEntryName) return false;
  if (name.front() == '/' || name.back() == '/') return false;
  for (char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the control-byte
    // test without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '\\' || c == ':') return false;
  }
  std::size_t start = 0;
  // The last part ends at name.size(), which sets start one past it and ends the loop.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> safe_relative_path(std::string_view entry_name, std::string* error) {
  std::string path(entry_name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Only one slash goes: "a//" still ends in "/" and is refused, and "/" becomes empty and is
  // refused.
  if (!path.empty() && path.back() == '/') path.pop_back();
  bool ok = zip_entry_name_ok(path);
  if (ok) {
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      // The index can't fall before the part, because zip_entry_name_ok has already refused empty
      // parts. In "a/.. /b" the middle part passes that check and fails here on its space.
      const char last = path[end - 1];
      if (last == '.' || last == ' ') ok = false;
      start = end + 1;
    }
  }
  if (!ok) {
    if (error != nullptr) *error = "bad entry name '" + std::string(entry_name) + "'";
    return std::nullopt;
  }
  return path;
}

}  // namespace kv::disc
