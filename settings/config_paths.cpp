// The configuration folder, the settings file's path and the text/path conversions subsystem 2 uses.
#include "settings/config_paths.h"

#include "runtime/base/text_convert.h"

namespace kv::settings {

// Works out from the environment where the settings live, with nothing cached between calls.
// settings_path builds on config_folder, which takes the first variable that env_path finds
// non-empty. The text conversions pass straight through to the runtime's.
std::filesystem::path env_path(const char* name) {
  const auto value = runtime::getenv_utf8(name);
  if (!value || value->empty()) return {};
  return runtime::utf8_to_path(*value);
}

std::filesystem::path utf8_path(std::string_view text) { return runtime::utf8_to_path(text); }

std::string path_utf8(const std::filesystem::path& path) { return runtime::path_to_utf8(path); }

std::filesystem::path config_folder() {
  if (auto xdg = env_path("XDG_CONFIG_HOME"); !xdg.empty()) return xdg / "korvane";
  if (auto appdata = env_path("APPDATA"); !appdata.empty()) return appdata / "Korvane";
  if (auto home = env_path("HOME"); !home.empty()) return home / ".config" / "korvane";
  return std::filesystem::path(".");
}

std::filesystem::path settings_path() {
  const std::filesystem::path folder = config_folder();
  // The fallback folder is recognised by its spelling, so this "." must stay the same as the one
  // config_folder returns.
  if (folder != std::filesystem::path(".")) return folder / "config.ini";
  return std::filesystem::path("korvane.ini");
}

}  // namespace kv::settings
