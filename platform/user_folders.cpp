// The user's home and documents folders from the environment and the XDG user-dirs file.
#include "platform/user_folders.h"

#include <fstream>
#include <sstream>
#include <string>

#include "runtime/base/text_convert.h"

namespace kv::platform {

namespace {

std::filesystem::path env_path(const char* name) {
  const auto value = kv::runtime::getenv_utf8(name);
  if (!value || value->empty()) return {};
  return kv::runtime::utf8_to_path(*value);
}

// Expands a leading "$HOME" and keeps only absolute results, as the XDG user-dirs rules ask.
std::filesystem::path expand_home(std::string_view value, const std::filesystem::path& home) {
  constexpr std::string_view kHome = "$HOME";
  std::filesystem::path result;
  if (value.substr(0, kHome.size()) == kHome) {
    if (home.empty()) return {};
    std::string_view rest = value.substr(kHome.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    result = rest.empty() ? home : home / kv::runtime::utf8_to_path(rest);
  } else {
    result = kv::runtime::utf8_to_path(value);
  }
  return result.is_absolute() ? result : std::filesystem::path{};
}

}  // namespace

std::filesystem::path user_home_folder() {
#ifdef _WIN32
  return env_path("USERPROFILE");
#else
  return env_path("HOME");
#endif
}

std::filesystem::path parse_user_dirs_documents(std::string_view text, const std::filesystem::path& home) {
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  std::filesystem::path found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.substr(0, kKey.size()) != kKey) continue;
    std::string_view value = line.substr(kKey.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    found = expand_home(value, home);  // a later line overrides an earlier one
  }
  return found;
}

std::filesystem::path user_documents_folder() {
  const std::filesystem::path home = user_home_folder();
#ifndef _WIN32
  if (const auto direct = env_path("XDG_DOCUMENTS_DIR"); !direct.empty()) {
    const auto expanded = expand_home(kv::runtime::path_to_utf8(direct), home);
    if (!expanded.empty()) return expanded;
  }
  std::filesystem::path config = env_path("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home / ".config";
  if (!config.empty()) {
    std::ifstream file(config / "user-dirs.dirs", std::ios::binary);
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      const auto documents = parse_user_dirs_documents(text.str(), home);
      if (!documents.empty()) return documents;
    }
  }
#endif
  if (home.empty()) return {};
  return home / "Documents";
}

}  // namespace kv::platform
