// Small texts of the setup pages: typed-text clean-up, counts, labels and the file-manager URL of a folder.
#include "setup/setup_text.h"

#include <algorithm>
#include <cstdio>

#include "settings/input_bindings.h"

namespace kv::setup {

// Builds the short strings setup shows and cleans or checks the text it is given. The functions
// share no state and can be called in any order; most return a new string, and the key and gamepad
// labels fall back on the settings library's names. In this one, the ends are trimmed before the
// quotes are looked at, so spaces inside the quotes survive. Only one pair of quotes goes, and a
// lone quote character stays because the size must be at least 2.
std::string clean_typed_text(std::string_view text) {
  while (!text.empty() && (text.back() == '\t' || text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == '\t' || text.front() == ' ')) text.remove_prefix(1);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return std::string(text);
}

// Only exactly 1 takes the singular; 0 and negative counts take the plural.
std::string count_text(long long count, std::string_view singular, std::string_view plural) {
  return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

// Here fit is the largest scale the screen holds: scale 4 with fit 3 gives "4x   1280 x 960
// (shrunk to fit)", with fit 4 no suffix.
std::string window_size_label(int scale, int fit) {
  std::string text = std::to_string(scale) + "x   " + std::to_string(scale * 320) + " x " + std::to_string(scale * 240);
  if (scale == 3) {
    text += fit < 3 ? "  (default, shrunk to fit)" : "  (default)";
  } else if (fit < scale) {
    text += "  (shrunk to fit)";
  }
  return text;
}

int largest_fitting_scale(int usable_width, int usable_height) {
  // With unknown usable bounds the top scale is returned, so no scale up to 8 is labelled as
  // shrunk.
  if (usable_width < 1) return 8;
  // Combines the 95 % with the 320-pixel base width (95 / 100 / 320), and the next line does the
  // same for 90 % and 240. A usable 1920 x 1080 gives 5 by width and 4 by height, so 4. The wide
  // type keeps the products from overflowing int.
  const long long by_width = static_cast<long long>(usable_width) * 95 / 32000;
  const long long by_height = static_cast<long long>(usable_height) * 90 / 24000;
  return static_cast<int>(std::clamp<long long>(std::min(by_width, by_height), 1, 8));
}

std::string mode_text(int width, int height, float refresh) {
  char buffer[96];
  if (refresh > 0.0f) {
    // Four significant digits: 59.94 stays "59.94", 60 prints as "60" and 143.856 as "143.9".
    std::snprintf(buffer, sizeof buffer, "%d x %d  @ %.4g Hz", width, height, static_cast<double>(refresh));
  } else {
    std::snprintf(buffer, sizeof buffer, "%d x %d", width, height);
  }
  return buffer;
}

std::string wait_label(int milliseconds) {
  char buffer[48];
  // The default is also the one value that reads as singular, so this flag decides both the "s"
  // and the suffix.
  const bool is_default = milliseconds == 1000;
  std::snprintf(buffer, sizeof buffer, "%g second%s%s", milliseconds / 1000.0, is_default ? "" : "s",
                is_default ? "  (default)" : "");
  return buffer;
}

std::string pad_button_label(std::int32_t control) {
  switch (control) {
    case 0:
      return "A / Cross";
    case 1:
      return "B / Circle";
    case 2:
      return "X / Square";
    case 3:
      return "Y / Triangle";
    case 4:
      return "Back";
    case 5:
      return "Guide";
    case 6:
      return "Start";
    case 7:
      return "L-stick click";
    case 8:
      return "R-stick click";
    case 9:
      return "LB / L1";
    case 10:
      return "RB / R1";
    case 11:
      return "D-pad Up";
    case 12:
      return "D-pad Down";
    case 13:
      return "D-pad Left";
    case 14:
      return "D-pad Right";
    case 20:
      return "Touchpad";
    case 100:
      return "LT / L2";
    case 101:
      return "RT / R2";
    case -1:
      return "-";
    default:
      return settings::pad_control_name(control);
  }
}

std::string key_label(std::uint32_t keycode) {
  if (keycode == 0) return "-";
  std::string name = settings::key_name(keycode);
  return name == "Return" ? "Enter" : name;
}

std::string folder_url(std::string_view folder_utf8) {
  std::string path(folder_utf8);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string url = !path.empty() && path.front() == '/' ? "file://" : "file:///";
  static const char kHex[] = "0123456789ABCDEF";
  for (const char c : path) {
    // Plain char may be signed; without the cast, bytes above 127 could index kHex with a negative
    // number.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '.' || byte == '/' || byte == ':' || byte == '_' || byte == '~';
    if (plain) {
      url += c;
    } else {
      url += '%';
      // High half first, then low: a space (0x20) becomes "%20".
      url += kHex[byte >> 4];
      url += kHex[byte & 15];
    }
  }
  return url;
}

std::string dialog_error_text(std::string_view sdl_error) {
  // SDL's answer when it finds neither the desktop's file chooser portal nor zenity names the hint that picks
  // between them: a text for programmers, which the player cannot act on.
  if (sdl_error.find("SDL_HINT_") != std::string_view::npos) {
    return "No file dialog could be opened: setup found neither the desktop's file chooser nor the zenity "
           "program.\n\nType or paste the path into the box instead. Installing zenity lets Browse... open a "
           "dialog.";
  }
  return "The file dialog could not be opened:\n\n" + std::string(sdl_error) +
         "\n\nYou can type or paste the path into the box instead.";
}

bool is_web_address(std::string_view text) {
  auto starts = [&](std::string_view prefix) {
    if (text.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = text[i];
      // Folds only the text, so the prefixes passed in must be lower case.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

}  // namespace kv::setup
