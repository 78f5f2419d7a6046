// Setup's command line: pre-scan for --help/--version, the options table, and the script lists.
#include "setup/setup_options.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace kv::setup {
namespace {

// Turns the command line and an optional script into a ParsedCommandLine, and works out the first
// window size. A first pass over the arguments answers --version and --help; a second fills the
// options, checking page names against this table and cutting action lists with split_commas.
// Script actions are appended last. The position in this table is the page number, so reordering
// it renumbers the pages for both lookup functions.
constexpr std::array<std::string_view, 8> kPageNames = {"discs",    "display",  "sound", "controls",
                                                        "gameplay", "memcards", "mods",  "archipelago"};

// Strips only the space character, not tabs; the result is a view into the caller's text.
std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // The bound includes size() so that empty text makes one harmless pass; after the last item,
  // start becomes size() + 1 and ends the loop. "a, b;;c" gives "a", "b" and "c".
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(",;", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = trim_spaces(text.substr(start, end - start));
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  }
  return items;
}

// Leaves page unchanged when no name matches; the comparison is case-sensitive.
bool page_from_name(std::string_view name, int& page) {
  for (std::size_t i = 0; i < kPageNames.size(); ++i) {
    if (kPageNames[i] == name) {
      page = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

std::string_view page_name(int page) {
  if (page < 0 || page >= static_cast<int>(kPageNames.size())) return {};
  return kPageNames[static_cast<std::size_t>(page)];
}

std::string usage_text() {
  std::string text = "Korvane Setup " + std::string(kSetupVersion) + "\n";
  const std::string first = "usage: korvane-setup ";
  text += first + "[--help] [--version] [--from-game] [--screenshot FILE] [--frames N] [--page NAME]\n";
  // Indents by the 21 characters of the first line's prefix so the options line up.
  text += std::string(first.size(), ' ') + "[--set KEY=VALUE] [--state NAME] [--do A,B,...] [--renderer gl|sdl]\n";
  return text;
}

CommandLineResult parse_command_line(const std::vector<std::string>& args, std::string_view script,
                                     ParsedCommandLine& out) {
  // The pre-scan looks at every argument, option values included: the first of the two wins.
  for (const std::string& arg : args) {
    // An early return here leaves out untouched, whereas a bad result from the loop below can
    // leave it partly filled.
    if (arg == "--version") return CommandLineResult::version;
    if (arg == "--help") return CommandLineResult::help;
  }
  out = ParsedCommandLine{};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--from-game") {
      out.options.from_game = true;
      continue;
    }
    const bool takes_value = arg == "--screenshot" || arg == "--frames" || arg == "--page" || arg == "--set" ||
                             arg == "--state" || arg == "--do" || arg == "--renderer";
    // The next argument is taken as the value whatever it looks like: "--state --from-game" stores
    // "--from-game" as the state.
    if (!takes_value || i + 1 >= args.size()) return CommandLineResult::bad;
    const std::string& value = args[++i];
    if (arg == "--screenshot") {
      out.screenshot = value;
      out.options.test_run = true;
    } else if (arg == "--frames") {
      // Text without a leading number gives 0, which the screenshot default below then replaces.
      out.frames = std::atoi(value.c_str());
    } else if (arg == "--page") {
      if (!page_from_name(value, out.options.page)) return CommandLineResult::bad;
    } else if (arg == "--set") {
      const std::size_t eq = value.find('=');
      if (eq == std::string::npos) return CommandLineResult::bad;
      // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". Repeated keys are kept
      // in order.
      out.options.sets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (arg == "--state") {
      out.options.state = value;
    } else if (arg == "--do") {
      for (std::string& item : split_commas(value)) out.options.actions.push_back(std::move(item));
    } else {
      // Catches what is left of takes_value, so a new option with a value needs its own branch
      // above.
      out.renderer = value;
    }
  }
  for (std::string& item : split_commas(script)) out.options.actions.push_back(std::move(item));
  if (!out.screenshot.empty() && out.frames <= 0) out.frames = 6;
  return CommandLineResult::run;
}

float window_content_scale(float content_scale) {
  // NaN fails both comparisons and so also gives 1.
  return content_scale > 0.5f && content_scale < 8.0f ? content_scale : 1.0f;
}

void setup_window_size(float scale, int usable_width, int usable_height, int& width, int& height) {
  width = static_cast<int>(920 * scale);
  height = static_cast<int>(660 * scale);
  if (usable_width > 0) {
    // Scale 1.5 asks for 1380 x 990; on a usable 1280 x 720 that becomes 1216 x 662.
    width = std::min(width, usable_width * 95 / 100);
    height = std::min(height, usable_height * 92 / 100);
  }
}

}  // namespace kv::setup
