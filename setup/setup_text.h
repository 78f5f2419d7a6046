// Small texts of the setup pages: typed-text clean-up, counts, labels and the file-manager URL of a folder.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::setup {

/// The Mods page's opening text: what mods do and what one is made of.
inline constexpr std::string_view kModsPageHelp =
    "Mods change chests, doors, items, shops and enemies as the game loads them; your disc images are never "
    "modified. A mod is a folder with a mod.json and its .patch files (installed here from a .zip); loose .patch "
    "files in the mods folder work too.";

/// Trailing tab/LF/CR/space and leading tab/space removed, then one pair of surrounding double quotes.
std::string clean_typed_text(std::string_view text);

/// "1 save", "0 saves", "12 saves".
std::string count_text(long long count, std::string_view singular, std::string_view plural);

/// "3x   960 x 720  (default)" and the shrunk-to-fit variants.
std::string window_size_label(int scale, int fit);

/// The largest window scale whose window takes at most 95 % of the usable width and 90 % of its height.
int largest_fitting_scale(int usable_width, int usable_height);

/// "%d x %d  @ %.4g Hz", or "%d x %d" without a refresh rate.
std::string mode_text(int width, int height, float refresh);

/// "1 second  (default)", "2.5 seconds".
std::string wait_label(int milliseconds);

/// A gamepad control as the Controls page shows it.
std::string pad_button_label(std::int32_t control);

/// A key as the Controls page shows it ("-" for none, "Enter" for Return).
std::string key_label(std::uint32_t keycode);

/// The file:// URL of a folder, every byte outside [A-Za-z0-9-./:_~] percent-encoded in upper-case hex.
std::string folder_url(std::string_view folder_utf8);

/// The message when a file dialog could not be opened, from SDL's error text. Where SDL found no dialog program
/// at all (its text then names its own driver hint), the message says so and what the player can do instead;
/// otherwise SDL's text is quoted.
std::string dialog_error_text(std::string_view sdl_error);

/// Whether a mod's homepage may be opened: an http:// or https:// address (scheme in any case).
bool is_web_address(std::string_view text);

/// The header's form of the settings path: while it is longer than 12 characters and `too_wide` says it does
/// not fit, its first 4 characters are replaced by "..." (each step drops one more character of the path, and the
/// result begins with "..."). Characters are UTF-8 sequences, never cut in two.
template <typename TooWide>
std::string shorten_settings_path(const std::string& text, TooWide too_wide) {
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  auto characters = [&](const std::string& s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [&](char c) { return !continuation(c); }));
  };
  std::string shown = text;
  while (characters(shown) > 12 && too_wide(shown)) {
    std::size_t cut = 0;
    for (int n = 0; n < 4 && cut < shown.size(); ++n) {
      ++cut;
      while (cut < shown.size() && continuation(shown[cut])) ++cut;
    }
    shown = "..." + shown.substr(cut);
  }
  return shown;
}

/// Shortens `text` from the left to "..." + its end while `too_wide` says it does not fit; never cuts a UTF-8
/// character in two.
template <typename TooWide>
std::string shorten_left(const std::string& text, TooWide too_wide) {
  if (!too_wide(text)) return text;
  std::size_t start = 0;
  std::string shown = "..." + text;
  while (too_wide(shown) && start < text.size()) {
    ++start;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    shown = "..." + text.substr(start);
  }
  return shown;
}

}  // namespace kv::setup
