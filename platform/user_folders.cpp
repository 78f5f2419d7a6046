// The user's home, documents and downloads folders from the environment and the XDG user-dirs file.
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

std::filesystem::path parse_user_dirs(std::string_view text, std::string_view key, const std::filesystem::path& home) {
  std::filesystem::path found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') continue;
    std::string_view value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    found = expand_home(value, home);  // a later line overrides an earlier one
  }
  return found;
}

std::filesystem::path parse_user_dirs_documents(std::string_view text, const std::filesystem::path& home) {
  return parse_user_dirs(text, "XDG_DOCUMENTS_DIR", home);
}

namespace {

// One XDG user folder: the variable from the environment, then from user-dirs.dirs, else `fallback` in the home
// folder (the only rule on Windows).
std::filesystem::path user_folder(const char* key, const char* fallback) {
  const std::filesystem::path home = user_home_folder();
#ifndef _WIN32
  if (const auto direct = env_path(key); !direct.empty()) {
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
      const auto folder = parse_user_dirs(text.str(), key, home);
      if (!folder.empty()) return folder;
    }
  }
#else
  (void)key;
#endif
  if (home.empty()) return {};
  return home / fallback;
}

}  // namespace

std::filesystem::path user_documents_folder() { return user_folder("XDG_DOCUMENTS_DIR", "Documents"); }

std::filesystem::path user_downloads_folder() { return user_folder("XDG_DOWNLOAD_DIR", "Downloads"); }

}  // namespace kv::platform
