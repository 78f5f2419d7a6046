// The configuration folder, the settings file's path and the text/path conversions subsystem 2 uses.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kv::settings {

/// The variable's value as a path, used as given; empty when unset or empty.
std::filesystem::path env_path(const char* name);

/// UTF-8 text to a path.
std::filesystem::path utf8_path(std::string_view text);

/// A path as UTF-8 text (the form every message uses).
std::string path_utf8(const std::filesystem::path& path);

/// XDG_CONFIG_HOME/korvane, else APPDATA/Korvane, else HOME/.config/korvane, else "." (read afresh each call).
std::filesystem::path config_folder();

/// config.ini in the configuration folder, or "korvane.ini" in the current folder when that folder is ".".
std::filesystem::path settings_path();

}  // namespace kv::settings
