// Where the mods folder and the two memory-card files are, with defaults in the configuration folder.
#include "settings/user_paths.h"

#include "settings/config_paths.h"

namespace kv::settings {

std::filesystem::path mods_folder(const Settings& store) {
  const std::string value = settings_get(store, "mods", "");
  if (!value.empty()) return utf8_path(value);
  return config_folder() / "mods";
}

std::filesystem::path default_memcard_path(int card) {
  return config_folder() / ("memcard" + std::to_string(card) + ".mcd");
}

std::string memcard_path(const Settings& store, int card) {
  const std::string key = "memcard" + std::to_string(card);
  if (settings_has(store, key)) {
    std::string value = settings_get(store, key, "");
    return value == "none" ? std::string() : value;
  }
  return card == 1 ? path_utf8(default_memcard_path(1)) : std::string();
}

}  // namespace kv::settings
