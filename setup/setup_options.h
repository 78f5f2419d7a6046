// Setup's command line: the options handed to the App, the page names and the action lists.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::setup {

/// The program version shown by setup and compared with mods' min_port_version.
inline constexpr std::string_view kSetupVersion = "0.03.00";

/// What `main` hands to the App.
struct SetupOptions {
  bool from_game = false;
  bool test_run = false;
  int page = 0;
  std::string state;
  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<std::string> actions;
};

/// Everything the command line says, with the values that stay in `main`.
struct ParsedCommandLine {
  SetupOptions options;
  std::string screenshot;
  int frames = 0;
  std::string renderer = "gl";
};

/// Items separated by "," or ";", each trimmed of spaces; empty items dropped.
std::vector<std::string> split_commas(std::string_view text);

/// Page number for exactly "discs" .. "archipelago"; false for any other text.
bool page_from_name(std::string_view name, int& page);

/// The page's `--page` name (0..7), "" outside.
std::string_view page_name(int page);

/// The version line and the usage text, as printed to the standard error.
std::string usage_text();

/// Outcome of the command line: go on running, or end at once with an exit code.
enum class CommandLineResult { run, version, help, bad };

/// Reads the arguments (argv[0] excluded). `script` is KV_SETUP_SCRIPT's value (empty: none).
CommandLineResult parse_command_line(const std::vector<std::string>& args, std::string_view script,
                                     ParsedCommandLine& out);

/// The display's content scale as setup uses it: the value itself when above 0.5 and below 8, else 1.
float window_content_scale(float content_scale);

/// The window's first size: 920 x 660 times the scale (truncated), held to 95 % of the usable width and 92 % of
/// the usable height when the usable bounds are known (width above 0).
void setup_window_size(float scale, int usable_width, int usable_height, int& width, int& height);

}  // namespace kv::setup
