// Typed views of the display, sound and message keys and of the mods' load order.
#include "settings/display_settings.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kv::settings {
namespace {

// A scanf "%d" conversion at `pos`: leading whitespace, optional sign, digits. Saturates instead of the
// undefined behaviour scanf has on overflow.
bool scan_int(std::string_view text, std::size_t& pos, std::int32_t& out) {
  // Works on a copy of the cursor, so a failed scan leaves both `pos` and `out` as the caller had
  // them.
  std::size_t p = pos;
  while (p < text.size() && is_c_space(text[p])) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  std::int64_t magnitude = 0;
  bool digits = false;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
    digits = true;
    // Growth stops once the magnitude passes the 32-bit maximum, but the remaining digits are
    // still consumed so the cursor ends after the whole number. "99999999999" stops at 9999999999
    // and is clamped to 2147483647 below.
    if (magnitude <= std::numeric_limits<std::int32_t>::max()) magnitude = magnitude * 10 + (text[p] - '0');
  }
  if (!digits) return false;
  const std::int64_t value = negative ? -magnitude : magnitude;
  out = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max()));
  pos = p;
  return true;
}

// A scanf "%f" conversion in the C locale's form (a '.' decimal point whatever the process locale is).
bool scan_float(std::string_view text, std::size_t& pos, float& out) {
  std::size_t p = pos;
  while (p < text.size() && is_c_space(text[p])) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  // One sign at most, as scanf reads it (from_chars would take a second '-').
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) return false;
  float value = 0.0f;
  // Parsing ends at the first character that cannot continue the number, and `end` marks that
  // place. Text after it is left unread.
  const auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), value);
  // A number out of the float range counts as no number: the refresh then means "any".
  if (end == text.data() + p || ec != std::errc()) return false;
  out = negative ? -value : value;
  pos = static_cast<std::size_t>(end - text.data());
  return true;
}

std::string decimal(std::int32_t value) { return std::to_string(value); }

const char* flag(bool on) { return on ? "1" : "0"; }

}  // namespace

std::string_view window_mode_name(WindowMode mode) {
  if (mode == kBorderless) return "borderless";
  if (mode == kFullscreen) return "fullscreen";
  return "windowed";
}

std::string resolution_text(std::int32_t width, std::int32_t height, float refresh) {
  if (width < 1 || height < 1) return "desktop";
  std::string out = decimal(width) + "x" + decimal(height);
  if (refresh > 0.0f) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(refresh), std::chars_format::general, 6);
    out += "@";
    // to_chars writes no terminating zero, so the end of the text comes from `result.ptr`.
    out.append(buffer, result.ptr);
  }
  return out;
}

DisplaySettings read_display_settings(const Settings& store) {
  DisplaySettings d;
  const std::string window = settings_get(store, "window", "windowed");
  // An unrecognised name falls back to windowed, as a missing key does.
  d.mode = window == "borderless" ? kBorderless : window == "fullscreen" ? kFullscreen : kWindowed;
  d.scale = std::clamp(store.get_int("window_scale", 3), 1, 8);

  // "%dx%d@%f": width, 'x', height, '@', refresh.
  const std::string res = settings_get(store, "resolution", "desktop");
  std::size_t pos = 0;
  // Counts the conversions that succeeded, as sscanf's return value would: "desktop" gives 0,
  // "1920x1080" gives 2, and "1920x1080@fast" also stays at 2.
  int fields = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  float r = 0.0f;
  if (scan_int(res, pos, w)) {
    fields = 1;
    if (pos < res.size() && res[pos] == 'x') {
      ++pos;
      if (scan_int(res, pos, h)) {
        fields = 2;
        if (pos < res.size() && res[pos] == '@') {
          ++pos;
          if (scan_float(res, pos, r)) fields = 3;
        }
      }
    }
  }
  // Width and height are taken together or not at all. "1920" alone or "0x1080" keeps the 0 by 0
  // that means the desktop's mode.
  if (fields >= 2 && w > 0 && h > 0) {
    d.width = w;
    d.height = h;
    d.refresh = fields == 3 && r > 0.0f ? r : 0.0f;
  }

  const std::int32_t monitor = store.get_int("monitor", 1);
  // Monitor numbers start at 1. There is no upper limit here, so a stored number may exceed the
  // monitors attached.
  d.monitor = monitor <= 0 ? 1 : monitor;
  d.vsync = store.get_bool("vsync", true);
  d.dither = store.get_bool("dither", true);
  return d;
}

// Changes the store in memory only; settings_write puts it on disk. Scale and monitor go in as
// given, since the limits are applied on reading.
void write_display_settings(Settings& store, const DisplaySettings& d) {
  settings_set(store, "window", window_mode_name(d.mode));
  settings_set(store, "window_scale", decimal(d.scale));
  settings_set(store, "resolution", resolution_text(d.width, d.height, d.refresh));
  settings_set(store, "monitor", decimal(d.monitor));
  settings_set(store, "vsync", flag(d.vsync));
  settings_set(store, "dither", flag(d.dither));
}

AudioSettings read_audio_options(const Settings& store) {
  AudioSettings a;
  a.audio = store.get_bool("audio", true);
  a.volume = std::clamp(store.get_int("volume", 100), 0, 100);
  return a;
}

void write_audio_options(Settings& store, const AudioSettings& a) {
  settings_set(store, "audio", flag(a.audio));
  settings_set(store, "volume", decimal(a.volume));
}

MessageOptions read_message_options(const Settings& store) {
  MessageOptions m;
  m.instant_text = store.get_bool("instant_text", false);
  m.auto_advance = store.get_bool("auto_advance", false);
  m.auto_advance_delay = std::clamp(store.get_int("auto_advance_delay", 1000), 100, 10000);
  return m;
}

// An absent key reads back as its default, so removing it is how a default is stored.
void write_message_options(Settings& store, const MessageOptions& m) {
  if (m.instant_text) {
    settings_set(store, "instant_text", "1");
  } else {
    settings_remove(store, "instant_text");
  }
  if (m.auto_advance) {
    settings_set(store, "auto_advance", "1");
  } else {
    settings_remove(store, "auto_advance");
  }
  // This number must equal the fallback in read_message_options, or removing the key would change
  // the player's delay.
  if (m.auto_advance_delay == 1000) {
    settings_remove(store, "auto_advance_delay");
  } else {
    settings_set(store, "auto_advance_delay", decimal(std::clamp(m.auto_advance_delay, 100, 10000)));
  }
}

// Limits the delay again because a caller may have filled the record itself. An enabled delay
// gives at least 6 vblanks, so 0 can only mean off.
std::uint32_t auto_advance_vblanks(const MessageOptions& m) {
  if (!m.auto_advance) return 0;
  const auto ms = static_cast<std::uint32_t>(std::clamp(m.auto_advance_delay, 100, 10000));
  // Adding 500 before dividing rounds to the nearest vblank: 1025 ms is 61.5 vblanks, and 62000 /
  // 1000 gives 62. The largest sum, 600500, fits easily in 32 bits.
  return (ms * 60u + 500u) / 1000u;
}

std::string read_mod_order(const Settings& store) { return settings_get(store, "mod_order", ""); }

bool write_mod_order(Settings& store, std::string_view order, std::string* error) {
  // Removing cannot fail, so `error` is left untouched on this path.
  if (order.empty()) {
    settings_remove(store, "mod_order");
    return true;
  }
  return settings_set(store, "mod_order", order, error);
}

}  // namespace kv::settings
