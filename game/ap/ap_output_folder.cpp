// Finding the output folder of an Archipelago installation through its host.yaml.
#include "game/ap/ap_output_folder.h"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "game/ap/ap_files.h"
#include "runtime/base/text_convert.h"

namespace kv::game::ap {

namespace {

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec) && !ec;
}

bool is_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_trim_byte(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_trim_byte(text.back())) text.remove_suffix(1);
  return text;
}

// The folder that holds the Archipelago installation's data: the machine-wide program-data folder where it is
// set (Windows), else on other systems the user's data folder (XDG_DATA_HOME, else ~/.local/share).
std::filesystem::path data_root() {
  const std::optional<std::string> program_data = runtime::getenv_utf8("ProgramData");
  if (program_data && !program_data->empty()) return runtime::utf8_to_path(*program_data);
#ifdef _WIN32
  return {};
#else
  const std::optional<std::string> xdg = runtime::getenv_utf8("XDG_DATA_HOME");
  // The XDG rule: a relative value is ignored.
  if (xdg && !xdg->empty() && runtime::utf8_to_path(*xdg).is_absolute()) return runtime::utf8_to_path(*xdg);
  const std::optional<std::string> home = runtime::getenv_utf8("HOME");
  if (home && !home->empty()) return runtime::utf8_to_path(*home) / ".local" / "share";
  return {};
#endif
}

// The output_path value of host.yaml's general_options, or "output".
std::string output_value(std::string_view text) {
  std::string section;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (line.front() != ' ' && line.front() != '\t') {
      section = std::string(trimmed.substr(0, trimmed.find(':')));
      continue;
    }
    constexpr std::string_view kKey = "output_path:";
    if (section != "general_options" || trimmed.substr(0, kKey.size()) != kKey) continue;
    std::string_view value = trim(trimmed.substr(kKey.size()));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    } else {
      const std::size_t comment = value.find(" #");
      if (comment != std::string_view::npos) value = trim(value.substr(0, comment));
    }
    if (value.empty() || value == "~" || value == "null") return "output";
    return std::string(value);
  }
  return "output";
}

}  // namespace

std::filesystem::path archipelago_folder() {
  const std::filesystem::path root = data_root();
  if (root.empty()) return {};
  std::filesystem::path candidate = root / "Archipelago";
  return is_folder(candidate) ? candidate : std::filesystem::path();
}

std::filesystem::path host_yaml_output_path(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::string text;
  const std::string value = read_whole_file(folder / "host.yaml", text) ? output_value(text) : "output";
  const std::filesystem::path named = runtime::utf8_to_path(value);
  // An absolute value names the folder itself; a relative one names a folder inside the installation.
  std::filesystem::path result = named.is_absolute() ? named : folder / named;
  return is_folder(result) ? result : std::filesystem::path();
}

std::filesystem::path archipelago_output_folder() { return host_yaml_output_path(archipelago_folder()); }

}  // namespace kv::game::ap
